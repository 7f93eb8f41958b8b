// Who can see the board: the real hub reached through this machine's network
// address, as a TV or phone reaches it, and through loopback as before.
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/stat.h>

#include <arpa/inet.h>

#include "tests/end_to_end/running_hub.h"

namespace corvane::test {
namespace {

// The first IPv4 address of an interface that is up and not loopback.
std::optional<std::string> networkAddress() {
    ifaddrs* interfaces = nullptr;
    if (::getifaddrs(&interfaces) != 0) return std::nullopt;
    std::optional<std::string> found;
    for (ifaddrs* entry = interfaces; entry && !found; entry = entry->ifa_next) {
        if (!entry->ifa_addr || entry->ifa_addr->sa_family != AF_INET) continue;
        if (!(entry->ifa_flags & IFF_UP) || (entry->ifa_flags & IFF_LOOPBACK)) continue;
        char text[INET_ADDRSTRLEN];
        auto* address = reinterpret_cast<sockaddr_in*>(entry->ifa_addr);
        if ((ntohl(address->sin_addr.s_addr) >> 24) == 127) continue;
        if (::inet_ntop(AF_INET, &address->sin_addr, text, sizeof text)) found = text;
    }
    ::freeifaddrs(interfaces);
    return found;
}

// The key in a pairing address: what follows "?key=" up to the end of the word.
std::string keyIn(const std::string& text) {
    auto at = text.find("?key=");
    if (at == std::string::npos) return "";
    auto end = text.find_first_of(" \n", at);
    return text.substr(at + 5, end == std::string::npos ? std::string::npos : end - at - 5);
}

class ScreenPairing : public RunningHub {
protected:
    void SetUp() override {
        auto address = networkAddress();
        if (!address) GTEST_SKIP() << "this machine has no network address besides loopback to reach the hub through";
        lan_ = *address;
        RunningHub::SetUp();
    }

    std::string host() const { return lan_ + ":" + std::to_string(port_); }

    // A GET as a browser on another device sends it.
    HttpResponse fromNetwork(const std::string& target, const std::string& extraHeaders = "") {
        TestConnection connection(port_, lan_);
        connection.send("GET " + target + " HTTP/1.1\r\nHost: " + host() + "\r\n" + extraHeaders +
                        "Connection: close\r\n\r\n");
        return connection.readResponse().value_or(HttpResponse{});
    }
    std::unique_ptr<TestWebSocket> screenFromNetwork(const std::string& extraHeaders = "") {
        return std::make_unique<TestWebSocket>(port_, "/ws", extraHeaders, "", host(), lan_);
    }
    std::string pair(bool renew = false) {
        std::vector<std::string> arguments = {"control", "pair"};
        if (renew) arguments.push_back("--new");
        CommandRun run = command(arguments);
        EXPECT_EQ(run.exitCode, 0) << run.err;
        EXPECT_NE(run.out.find("http://" + host() + "/?key="), std::string::npos) << run.out;
        EXPECT_NE(run.out.find("http://" + host() + "/classic?key="), std::string::npos) << run.out;
        EXPECT_NE(run.out.find("\xE2\x96\x88"), std::string::npos) << "a QR code of blocks";
        return keyIn(run.out);
    }

    std::string lan_;
};

TEST_F(ScreenPairing, AScreenOnTheNetworkPairsWithTheKeyAndANewKeyUnpairsIt) {
    // Without the key: the pages say how to pair, /ws and /api/… answer 401.
    for (const char* page : {"/", "/classic?view=detail&pin=1"}) {
        SCOPED_TRACE(page);
        HttpResponse answer = fromNetwork(page);
        EXPECT_EQ(answer.status, 401);
        EXPECT_NE(answer.body.find("Pair this screen"), std::string::npos);
        EXPECT_NE(answer.body.find("corvane-hub control pair"), std::string::npos);
        EXPECT_EQ(answer.headers["www-authenticate"].rfind("Bearer", 0), 0u);
    }
    EXPECT_EQ(fromNetwork("/api/sessions").status, 401);
    EXPECT_EQ(fromNetwork("/api/sessions/7f3c/timeline?hours=24").status, 401);
    auto refused = screenFromNetwork();
    EXPECT_FALSE(refused->accepted());
    EXPECT_EQ(refused->handshake().status, 401);
    EXPECT_EQ(fromNetwork("/pair").status, 404) << "the key is shown on this machine only";
    EXPECT_EQ(fromNetwork("/healthz").status, 200);

    // With the key: the board, and a cookie that keeps it.
    const std::string key = pair();
    ASSERT_EQ(key.size(), 16u);
    HttpResponse paired = fromNetwork("/?key=" + key);
    EXPECT_EQ(paired.status, 200);
    const std::string cookie = paired.headers["set-cookie"];
    EXPECT_EQ(cookie.rfind("corvane_screen=" + key + ";", 0), 0u) << cookie;
    EXPECT_NE(cookie.find("HttpOnly"), std::string::npos);
    EXPECT_NE(cookie.find("SameSite=Strict"), std::string::npos);
    const std::string sendsCookie = "Cookie: corvane_screen=" + key + "\r\n";
    EXPECT_EQ(fromNetwork("/", sendsCookie).status, 200) << "a reload stays paired";
    EXPECT_EQ(fromNetwork("/classic", sendsCookie).status, 200);
    EXPECT_EQ(fromNetwork("/api/sessions", sendsCookie).status, 200) << "past the key, on to the sessions";
    HttpResponse wrong = fromNetwork("/?key=0000000000000000");
    EXPECT_EQ(wrong.status, 401);
    EXPECT_NE(wrong.body.find("not the hub's"), std::string::npos);

    auto screen = screenFromNetwork(sendsCookie);
    ASSERT_TRUE(screen->accepted());
    ASSERT_TRUE(screen->readFrame()) << "the first snapshot";
    auto script = screenFromNetwork("Authorization: Bearer " + key + "\r\n");
    ASSERT_TRUE(script->accepted());
    ASSERT_TRUE(script->readFrame());
    auto byQuery = std::make_unique<TestWebSocket>(port_, "/ws?key=" + key, "", "", host(), lan_);
    ASSERT_TRUE(byQuery->accepted()) << "a script may give the key in the address";
    ASSERT_TRUE(byQuery->readFrame());
    auto local = std::make_unique<TestWebSocket>(port_);
    ASSERT_TRUE(local->accepted());
    ASSERT_TRUE(local->readFrame());

    // A new key: the paired screens are told to go, this machine's stays.
    const std::string renewed = pair(/*renew=*/true);
    ASSERT_EQ(renewed.size(), 16u);
    EXPECT_NE(renewed, key);
    for (TestWebSocket* gone : {screen.get(), script.get(), byQuery.get()}) {
        std::optional<TestWebSocket::Frame> frame;
        do {
            frame = gone->readFrame(10s);
        } while (frame && frame->opcode != 8);
        ASSERT_TRUE(frame) << "a close frame";
        EXPECT_EQ(frame->closeCode(), 1001);
    }
    ASSERT_EQ(post("/webhooks/claude", R"({"session_id":"after-new-key","hook_event_name":"SessionStart"})").status, 200);
    auto frame = local->readFrame(10s);
    ASSERT_TRUE(frame);
    EXPECT_NE(frame->payload.find("after-new-key"), std::string::npos);
    EXPECT_EQ(fromNetwork("/", sendsCookie).status, 401);
    EXPECT_EQ(screenFromNetwork(sendsCookie)->handshake().status, 401);
    EXPECT_EQ(fromNetwork("/?key=" + renewed).status, 200);

    // The key is the hub's own file, for its user alone, and outlives a restart.
    EXPECT_EQ(readFile(folder() / "screen-key"), renewed + "\n");
    struct stat info {};
    ASSERT_EQ(::stat((folder() / "screen-key").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_EQ(readFile(folder() / "config.json").find(renewed), std::string::npos) << "apart from the token";
    // Screens that never answer a close would hold the stop up.
    screen.reset();
    script.reset();
    byQuery.reset();
    local.reset();
    restart();
    EXPECT_EQ(fromNetwork("/", "Cookie: corvane_screen=" + renewed + "\r\n").status, 200);
}

TEST_F(ScreenPairing, LoopbackReadsAsBeforeAndSeesThePairingPage) {
    EXPECT_EQ(get("/").status, 200);
    EXPECT_EQ(get("/classic").status, 200);
    EXPECT_TRUE(firstSnapshot().is_object());
    HttpResponse page = get("/pair");
    EXPECT_EQ(page.status, 200);
    EXPECT_NE(page.body.find("<svg"), std::string::npos);
    EXPECT_NE(page.body.find("http://" + host() + "/?key=" + readFile(folder() / "screen-key").substr(0, 16)),
              std::string::npos);
    HttpResponse pairing = httpRequest(port_, "GET", "/control/pair");
    EXPECT_EQ(pairing.status, 403) << "the key in JSON needs the token";
}

TEST_F(ScreenPairing, OpenScreensNeedNoKeyAndTheBannerSaysWhich) {
    ASSERT_EQ(stop(), 0);
    EXPECT_NE(hub_->standardError().find("screens need the screen key; `"), std::string::npos) << hub_->standardError();
    EXPECT_NE(hub_->standardError().find("corvane-hub control pair` shows it with a QR code"), std::string::npos)
        << hub_->standardError();
    Json settings = parseJson(readFile(folder() / "config.json")).value_or(Json::object());
    settings["screens"] = "open";
    writeFile(folder() / "config.json", settings.dump());
    start();

    EXPECT_EQ(fromNetwork("/").status, 200);
    EXPECT_EQ(fromNetwork("/classic").status, 200);
    EXPECT_TRUE(screenFromNetwork()->accepted());
    EXPECT_EQ(fromNetwork("/pair").status, 404);
    CommandRun run = command({"control", "pair"});
    EXPECT_NE(run.out.find("Screens are open"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("http://" + host() + "/\n"), std::string::npos) << run.out;
    ASSERT_EQ(stop(), 0);
    EXPECT_NE(hub_->standardError().find("open to every device on it"), std::string::npos);
    EXPECT_NE(readFile(folder() / "config.json").find(R"("screens":"open")"), std::string::npos) << "kept";
}

}  // namespace
}  // namespace corvane::test
