// A certificate authority made for one test, and a server certificate it
// signed for 127.0.0.1 (and no host name), by OpenSSL's command line. Clients
// trust the authority through SSL_CERT_FILE, as OpenSSL's default paths do.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "tests/support/temp_folder.h"

namespace corvane {

class TestCertificates {
public:
    TestCertificates() {
        const std::string dir = folder_.path().string();
        std::ofstream(folder_.path() / "server.ext")
            << "subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\n"
               "keyUsage=digitalSignature\nextendedKeyUsage=serverAuth\n";
        const std::string key = " -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";
        made_ = run("openssl req -x509" + key + " -keyout " + dir + "/ca.key -out " + dir +
                    "/ca.pem -days 2 -subj '/CN=Corvane Test CA'"
                    " -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign") &&
                run("openssl req" + key + " -keyout " + dir + "/server.key -out " + dir +
                    "/server.csr -subj /CN=127.0.0.1") &&
                run("openssl x509 -req -in " + dir + "/server.csr -CA " + dir + "/ca.pem -CAkey " + dir +
                    "/ca.key -CAcreateserial -out " + dir + "/server.pem -days 2 -extfile " + dir + "/server.ext");
    }

    // False when the openssl command failed.
    bool made() const { return made_; }
    std::string authority() const { return (folder_.path() / "ca.pem").string(); }
    std::string certificate() const { return (folder_.path() / "server.pem").string(); }
    std::string privateKey() const { return (folder_.path() / "server.key").string(); }

private:
    static bool run(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

    TempFolder folder_;
    bool made_ = false;
};

}  // namespace corvane
