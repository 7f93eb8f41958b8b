// Who can see the board: the real hub reached from another machine (a network
// namespace of the test's own), as a TV or phone reaches it, and through
// loopback as before.
#include <arpa/inet.h>
#include <sys/stat.h>

#include "tests/end_to_end/running_hub.h"
#include "tests/support/full_disk.h"
#include "tests/support/other_machine.h"

namespace corvane::test {
namespace {

// The key in a pairing address: what follows "?key=" up to the end of the word.
std::string keyIn(const std::string& text) {
    auto at = text.find("?key=");
    if (at == std::string::npos) return "";
    auto end = text.find_first_of(" \n", at);
    return text.substr(at + 5, end == std::string::npos ? std::string::npos : end - at - 5);
}

// The "address:port" of the first http:// address in `text`.
std::string hostIn(const std::string& text) {
    auto at = text.find("http://");
    if (at == std::string::npos) return "";
    at += 7;
    return text.substr(at, text.find_first_of("/ \n", at) - at);
}

class ScreenPairing : public RunningHub {
protected:
    void SetUp() override {
        skipWithoutOtherMachine();
        if (!IsSkipped()) RunningHub::SetUp();
    }
    void skipWithoutOtherMachine() {
        if (!other_.made()) {
            GTEST_SKIP() << "no network namespace to play another machine in (it takes root and `ip`): "
                         << other_.problem();
        }
    }

    // Where the other machine reaches the hub: this machine's end of the link.
    std::string host() const { return other_.hubAddress() + ":" + std::to_string(port_); }

    // A GET as a browser on another device sends it.
    HttpResponse fromNetwork(const std::string& target, const std::string& extraHeaders = "") {
        HttpResponse answer;
        other_.run([&] {
            TestConnection connection(port_, other_.hubAddress());
            connection.send("GET " + target + " HTTP/1.1\r\nHost: " + host() + "\r\n" + extraHeaders +
                            "Connection: close\r\n\r\n");
            answer = connection.readResponse().value_or(HttpResponse{});
        });
        return answer;
    }
    // A screen opened on the other machine: it stays the other machine's when read here.
    std::unique_ptr<TestWebSocket> screenFromNetwork(const std::string& extraHeaders = "",
                                                     const std::string& target = "/ws") {
        std::unique_ptr<TestWebSocket> screen;
        other_.run([&] {
            screen = std::make_unique<TestWebSocket>(port_, target, extraHeaders, "", host(), other_.hubAddress());
        });
        return screen;
    }
    // Which of this machine's addresses the hub names is its own choice; it is
    // one on the network, with the hub's port.
    void expectOnTheNetwork(const std::string& printedHost) const {
        const std::string port = ":" + std::to_string(port_);
        ASSERT_GT(printedHost.size(), port.size()) << printedHost;
        EXPECT_EQ(printedHost.substr(printedHost.size() - port.size()), port) << printedHost;
        in_addr address{};
        ASSERT_EQ(::inet_pton(AF_INET, printedHost.substr(0, printedHost.size() - port.size()).c_str(), &address), 1)
            << printedHost;
        EXPECT_NE(ntohl(address.s_addr) >> 24, 127u) << printedHost << " is loopback";
    }
    std::string pair(bool renew = false) {
        std::vector<std::string> arguments = {"control", "pair"};
        if (renew) arguments.push_back("--new");
        CommandRun run = command(arguments);
        pairNote_ = run.err;
        EXPECT_EQ(run.exitCode, 0) << run.err;
        printedHost_ = hostIn(run.out);
        expectOnTheNetwork(printedHost_);
        EXPECT_NE(run.out.find("http://" + printedHost_ + "/?key="), std::string::npos) << run.out;
        EXPECT_NE(run.out.find("http://" + printedHost_ + "/classic?key="), std::string::npos) << run.out;
        EXPECT_NE(run.out.find("\xE2\x96\x88"), std::string::npos) << "a QR code of blocks";
        return keyIn(run.out);
    }

    OtherMachine other_;
    std::string pairNote_;     // what the last `control pair` said on standard error
    std::string printedHost_;  // the "address:port" it named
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
    auto byQuery = screenFromNetwork("", "/ws?key=" + key);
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

// The settings folder on a small disk that fills up and frees again.
class ScreenKeyOnAFullDisk : public ScreenPairing {
protected:
    void SetUp() override {
        skipWithoutOtherMachine();
        if (IsSkipped()) return;
        std::filesystem::create_directories(folder());
        disk_ = std::make_unique<FullDisk>(FullDisk::Kind::tmpfs, folder());
        if (!disk_->ready()) GTEST_SKIP() << "a small tmpfs needs root and the right to mount";
        start();
    }
    void TearDown() override {
        if (hub_) stop();
    }
    std::filesystem::path keyFile() const { return folder() / "screen-key"; }
    // On the port the settings file names: a full disk keeps the file from
    // taking a new one, and `control pair` finds the hub by it.
    void startAgain() {
        hub_ = std::make_unique<HubProcess>(
            data_.path(), std::map<std::string, std::string>{{"CC_PORT", std::to_string(port_)}, {"CC_TOKEN", kToken}});
        ASSERT_TRUE(hub_->waitUntilListening(port_)) << hub_->standardError();
    }

    std::unique_ptr<FullDisk> disk_;
};

TEST_F(ScreenKeyOnAFullDisk, ARevokedKeyStaysRevokedThroughRestartsFullOrFreed) {
    const std::string old = pair();
    ASSERT_EQ(fromNetwork("/?key=" + old).status, 200);
    disk_->fill(keyFile());

    // The new key holds in memory; the old one's file is gone, so no start takes it back.
    const std::string renewed = pair(/*renew=*/true);
    ASSERT_EQ(renewed.size(), 16u);
    EXPECT_NE(pairNote_.find("the screen key could not be written to its file (cannot write " + keyFile().string()),
              std::string::npos)
        << pairNote_;
    EXPECT_NE(pairNote_.find("refuses any old key, also after a restart"), std::string::npos) << pairNote_;
    EXPECT_EQ(fromNetwork("/?key=" + old).status, 401);
    EXPECT_EQ(fromNetwork("/?key=" + renewed).status, 200);
    EXPECT_FALSE(std::filesystem::exists(keyFile()));

    // Still full (the old key's room taken again): neither key survives the restart.
    disk_->fill(folder() / "filler");
    ASSERT_EQ(stop(), 0);
    EXPECT_NE(hub_->standardError().find("pairing: the screen key could not be written at shutdown either ("),
              std::string::npos)
        << hub_->standardError();
    startAgain();
    EXPECT_EQ(fromNetwork("/?key=" + old).status, 401);
    EXPECT_EQ(fromNetwork("/?key=" + renewed).status, 401) << "a fresh key: screens pair again";
    const std::string fresh = pair();
    EXPECT_NE(pairNote_.find("could not be written"), std::string::npos) << "said again while the disk is full";
    EXPECT_EQ(fromNetwork("/?key=" + fresh).status, 200);

    // Room again: the key is written on the way out and outlives the restart.
    disk_->free();
    ASSERT_EQ(stop(), 0);
    EXPECT_NE(hub_->standardError().find("pairing: the screen key is written to its file now"), std::string::npos)
        << hub_->standardError();
    startAgain();
    EXPECT_EQ(readFile(keyFile()), fresh + "\n");
    EXPECT_EQ(fromNetwork("/?key=" + fresh).status, 200);
    for (const std::string& refused : {old, renewed}) EXPECT_EQ(fromNetwork("/?key=" + refused).status, 401);
}

TEST_F(ScreenPairing, LoopbackReadsAsBeforeAndSeesThePairingPage) {
    EXPECT_EQ(get("/").status, 200);
    EXPECT_EQ(get("/classic").status, 200);
    EXPECT_TRUE(firstSnapshot().is_object());
    const std::string key = pair();
    EXPECT_EQ(readFile(folder() / "screen-key"), key + "\n");
    HttpResponse page = get("/pair");
    EXPECT_EQ(page.status, 200);
    EXPECT_NE(page.body.find("<svg"), std::string::npos);
    EXPECT_NE(page.body.find("http://" + printedHost_ + "/?key=" + key), std::string::npos) << "as `control pair` says";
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
    expectOnTheNetwork(hostIn(run.out));
    EXPECT_NE(run.out.find("http://" + hostIn(run.out) + "/\n"), std::string::npos) << run.out;
    ASSERT_EQ(stop(), 0);
    EXPECT_NE(hub_->standardError().find("open to every device on it"), std::string::npos);
    EXPECT_NE(readFile(folder() / "config.json").find(R"("screens":"open")"), std::string::npos) << "kept";
}

}  // namespace
}  // namespace corvane::test
