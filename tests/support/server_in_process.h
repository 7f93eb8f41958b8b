// The hub's HTTP server in this process, on a free loopback port, for a
// test: a hub state with the token "test-token" and a settings folder of its
// own, the event loop on two threads, and every line the server logs kept.
#pragma once

#include <algorithm>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "corvane_hub/base/wall_clock.h"
#include "corvane_hub/server/http_server.h"
#include "tests/support/temp_folder.h"

namespace corvane::test {

class ServerInProcess : public ::testing::Test {
protected:
    // Starts listening with `options`; its log is the test's.
    void startServer(ServerOptions options) {
        options.log = Logger([this](std::string_view line) {
            std::lock_guard lock(logMutex_);
            logLines_.emplace_back(line);
        }, secondsSince1970);
        server_ = std::make_unique<HubServer>(io_, hub_, "test-token", secondsSince1970, std::move(options));
        ASSERT_FALSE(server_->listen(0));
        for (int i = 0; i < 2; ++i) threads_.emplace_back([this] { io_.run(); });
    }
    void stopServer() {
        if (server_) server_->stop();
        for (auto& thread : threads_) thread.join();
        threads_.clear();
    }
    void TearDown() override { stopServer(); }

    std::uint16_t port() const { return server_->boundPort(); }
    std::vector<std::string> logLines() {
        std::lock_guard lock(logMutex_);
        return logLines_;
    }
    std::vector<std::string> linesWith(std::string_view part) {
        std::vector<std::string> found;
        for (auto& line : logLines()) {
            if (line.find(part) != std::string::npos) found.push_back(std::move(line));
        }
        return found;
    }

    TempFolder temp_;
    HubState state_{HubConfig(), "test-token", secondsSince1970, SettingsFile(temp_.path())};
    boost::asio::io_context io_;
    HubAccess hub_{state_, boost::asio::make_strand(io_)};
    std::unique_ptr<HubServer> server_;
    std::vector<std::thread> threads_;

private:
    std::mutex logMutex_;  // guards logLines_
    std::vector<std::string> logLines_;
};

}  // namespace corvane::test
