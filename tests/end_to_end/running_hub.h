// A fixture that starts the real hub on a free loopback port with a fresh data
// folder and the token "test-token", and stops it after the test.
#pragma once

#include <chrono>
#include <fstream>
#include <memory>
#include <sstream>
#include <string_view>
#include <thread>

#include <gtest/gtest.h>

#include "core/text/json_values.h"
#include "tests/end_to_end/hub_process.h"
#include "tests/support/temp_folder.h"
#include "tests/support/test_client.h"

namespace corvane::test {

inline constexpr const char* kToken = "test-token";

// `body` in chunked transfer coding, in pieces of `pieceSize` bytes.
inline std::string chunkedBody(std::string_view body, std::size_t pieceSize) {
    std::string out;
    for (std::size_t at = 0; at < body.size(); at += pieceSize) {
        std::string_view piece = body.substr(at, pieceSize);
        std::ostringstream size;
        size << std::hex << piece.size();
        out += size.str() + "\r\n" + std::string(piece) + "\r\n";
    }
    return out + "0\r\n\r\n";
}

class RunningHub : public ::testing::Test {
protected:
    void SetUp() override { start(); }

    // Starts the hub; `environment` adds to CC_PORT and CC_TOKEN. A long
    // journal takes a while to replay, above all in the sanitizer build.
    // `binary` is the hub's program.
    void start(std::map<std::string, std::string> environment = {},
               std::chrono::milliseconds startUpTime = std::chrono::seconds(10),
               std::vector<std::string> arguments = {},
               const std::filesystem::path& binary = CORVANE_HUB_BINARY) {
        port_ = freeLoopbackPort();
        environment.emplace("CC_PORT", std::to_string(port_));
        environment.emplace("CC_TOKEN", kToken);
        hub_ = std::make_unique<HubProcess>(data_.path(), environment, std::move(arguments), std::nullopt, binary);
        ASSERT_TRUE(hub_->waitUntilListening(port_, startUpTime)) << hub_->standardError();
    }
    std::optional<int> stop(int signal = SIGTERM) { return hub_->stop(signal); }
    void restart() {
        ASSERT_EQ(stop(), 0);
        start();
    }

    std::filesystem::path folder() const { return data_.path() / "CorvaneHub"; }
    std::filesystem::path journalFile() const { return folder() / "events.jsonl"; }
    std::string readFile(const std::filesystem::path& path) const {
        std::ifstream in(path, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    void writeFile(const std::filesystem::path& path, const std::string& content) const {
        std::filesystem::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << content;
    }

    HttpResponse post(std::string_view target, std::string body, std::optional<std::string> token = kToken) {
        std::map<std::string, std::string> headers;
        if (token) headers["x-cc-token"] = *token;
        return httpRequest(port_, "POST", target, headers, std::move(body));
    }
    HttpResponse get(std::string_view target) { return httpRequest(port_, "GET", target); }
    // /healthz's body once it reads `expected`, or the last one after a long
    // deadline: a screen that just closed leaves the count a moment later.
    std::string healthOnceItIs(std::string_view expected) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        std::string body = get("/healthz").body;
        while (body != expected && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            body = get("/healthz").body;
        }
        return body;
    }

    // A verb run to its end against this hub: it finds the hub, as `hook`
    // does, through the settings file the hub wrote.
    CommandRun command(std::vector<std::string> arguments, std::map<std::string, std::string> environment = {}) {
        return runHubCommand(data_.path(), std::move(arguments), std::move(environment));
    }

    // The first snapshot a new screen receives.
    Json firstSnapshot() {
        TestWebSocket screen(port_);
        EXPECT_TRUE(screen.accepted());
        auto frame = screen.readFrame();
        if (!frame) return Json();
        return parseJson(frame->payload).value_or(Json());
    }

    TempFolder data_;
    std::uint16_t port_ = 0;
    std::unique_ptr<HubProcess> hub_;
};

}  // namespace corvane::test
