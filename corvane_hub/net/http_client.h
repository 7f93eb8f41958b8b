// The hub's one HTTP client, for the model server and for pushed
// notifications: one request per connection, over plain TCP or TLS, cut at a
// deadline or when the client stops. TLS comes from the https module
// (net/tls_module.h), loaded on the first https exchange: it checks the
// server's certificate against the system's trusted authorities (OpenSSL's
// default paths, so SSL_CERT_FILE and SSL_CERT_DIR apply) and its name against
// the URL's host.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "corvane_hub/net/connection_registry.h"
#include "corvane_hub/net/http_url.h"

namespace corvane {

class TlsModule;

// What to send. Host, User-Agent, Content-Length and Connection are the
// client's own; `headers` adds to them.
struct HttpCall {
    std::string method = "GET";
    std::string target = "/";
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
};

struct HttpReply {
    unsigned status = 0;
    std::string body;
};

// The reply, or why there is none ("cannot connect: Connection refused",
// "timed out", "TLS handshake failed: certificate verify failed", "https needs
// corvane-hub-tls.so: …").
struct HttpOutcome {
    std::optional<HttpReply> reply;
    std::string failure;

    // The failure of an exchange ended by HttpClient::stop().
    static constexpr const char* kStopped = "stopped";
    bool stopped() const { return !reply && failure == kStopped; }
};

// Each exchange runs on the executor of the coroutine that awaits it, which
// must be a strand (or a single-threaded context): the exchange and the cut at
// its deadline share it.
class HttpClient {
public:
    using Deadline = std::chrono::steady_clock::time_point;

    // Reply bodies past `maxReplyBytes` are refused.
    explicit HttpClient(std::size_t maxReplyBytes);
    ~HttpClient();
    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;

    // Sends `call` to `url`'s host and reads the whole reply by `deadline`.
    // A header name or value with a control character is refused unsent: it
    // would change the request itself.
    boost::asio::awaitable<HttpOutcome> exchange(const HttpUrl& url, HttpCall call, Deadline deadline);

    // Ends every exchange in progress (each then fails) and makes later ones
    // fail at once. Safe from any thread.
    void stop() { exchanges_.stopAll(); }

private:
    // The https module, loaded on first use; null, with the reason in
    // tlsMissing_, when it cannot be.
    const TlsModule* tlsModule();

    const std::size_t maxReplyBytes_;
    std::once_flag tlsTried_;  // guards tls_, tlsMissing_: written once, then only read
    std::unique_ptr<TlsModule> tls_;
    std::string tlsMissing_;
    ConnectionRegistry exchanges_;  // thread-safe by itself
};

}  // namespace corvane
