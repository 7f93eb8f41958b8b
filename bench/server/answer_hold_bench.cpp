// What held prompts cost the real hub: 1,000 hooks held at once over
// loopback (each its own connection, as each is its own hook process), the
// hub's resident memory before and with them, its processor time while they
// wait, and how long an answer takes to reach its waiting hook.
//
//   build/bench/answer_hold_bench [PROMPTS]
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/end_to_end/hub_process.h"
#include "tests/support/temp_folder.h"
#include "tests/support/test_client.h"

namespace corvane::test {
namespace {

constexpr const char* kToken = "bench-token";

std::string procField(pid_t pid, const char* file) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/" + file);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

long residentKiB(pid_t pid) {
    std::smatch found;
    const std::string status = procField(pid, "status");
    return std::regex_search(status, found, std::regex("VmRSS:\\s+(\\d+)")) ? std::stol(found[1]) : -1;
}

// User and system time in clock ticks.
long processorTicks(pid_t pid) {
    std::string stat = procField(pid, "stat");
    std::istringstream fields(stat.substr(stat.rfind(')') + 2));
    std::string field;
    long utime = 0, stime = 0;
    for (int i = 3; fields >> field; ++i) {
        if (i == 14) utime = std::stol(field);
        if (i == 15) {
            stime = std::stol(field);
            break;
        }
    }
    return utime + stime;
}

std::string permissionRequest(int n) {
    std::string body = R"({"session_id":"bench-)" + std::to_string(n % 50) +
                       R"(","hook_event_name":"PermissionRequest","cwd":"/work/shop","tool_name":"Bash",)"
                       R"("tool_input":{"command":"npm publish --tag t)" + std::to_string(n) +
                       R"("},"_prompt":{"subject":"npm publish --tag t)" + std::to_string(n) + R"(","suggestions":[]}})";
    return "POST /webhooks/claude/permission HTTP/1.1\r\nHost: 127.0.0.1\r\nx-cc-token: " + std::string(kToken) +
           "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

std::vector<std::string> heldPromptIDs(std::uint16_t port, std::size_t count) {
    for (int tries = 0; tries < 400; ++tries) {
        TestWebSocket screen(port);
        auto frame = screen.readFrame();
        if (frame) {
            std::vector<std::string> ids;
            std::regex id("\"id\":\"([0-9a-f]{32})\"");
            for (auto it = std::sregex_iterator(frame->payload.begin(), frame->payload.end(), id);
                 it != std::sregex_iterator(); ++it) {
                ids.push_back((*it)[1]);
            }
            if (ids.size() >= count) return ids;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return {};
}

int run(int prompts) {
    rlimit files{};
    ::getrlimit(RLIMIT_NOFILE, &files);
    files.rlim_cur = files.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &files);
    TempFolder data;
    const std::uint16_t port = freeLoopbackPort();
    HubProcess hub(data.path(), {{"CC_PORT", std::to_string(port)}, {"CC_TOKEN", kToken}});
    if (!hub.waitUntilListening(port)) {
        std::cerr << hub.standardError();
        return 1;
    }
    auto paired = httpRequest(port, "POST", "/control/devices", {{"x-cc-token", kToken}}, R"({"pair":"bench"})");
    std::smatch found;
    if (!std::regex_search(paired.body, found, std::regex("\"key\":\"([0-9a-f]+)\""))) return 1;
    const std::string key = found[1];

    const long before = residentKiB(hub.pid());
    std::vector<std::unique_ptr<TestConnection>> held;
    for (int n = 0; n < prompts; ++n) {
        held.push_back(std::make_unique<TestConnection>(port));
        held.back()->send(permissionRequest(n));
    }
    std::vector<std::string> ids = heldPromptIDs(port, static_cast<std::size_t>(prompts));
    if (ids.size() < static_cast<std::size_t>(prompts)) {
        std::cerr << "only " << ids.size() << " prompts held\n";
        return 1;
    }
    const long with = residentKiB(hub.pid());
    const long ticksBefore = processorTicks(hub.pid());
    std::this_thread::sleep_for(std::chrono::seconds(5));
    const long ticksWaiting = processorTicks(hub.pid()) - ticksBefore;

    // The newest prompt's hook is the last connection.
    std::vector<double> latencies;
    for (int i = 0; i < 20 && !held.empty(); ++i) {
        const std::string id = ids[ids.size() - 1 - static_cast<std::size_t>(i)];
        const auto start = std::chrono::steady_clock::now();
        httpRequest(port, "POST", "/answer", {{"Authorization", "Bearer " + key}},
                    R"({"prompt":")" + id + R"(","choice":"allow"})");
        // Which connection holds it is the hub's business: the one that answers first.
        bool reached = false;
        while (!reached) {
            for (auto& connection : held) {
                if (connection && connection->readResponse(std::chrono::milliseconds(0))) {
                    connection.reset();
                    reached = true;
                    break;
                }
            }
        }
        latencies.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    std::sort(latencies.begin(), latencies.end());
    std::printf("held prompts: %d\n", prompts);
    std::printf("resident memory: %ld KiB before, %ld KiB holding them (%.1f KiB a prompt)\n", before, with,
                static_cast<double>(with - before) / prompts);
    std::printf("processor time while they wait 5 s: %ld ticks (%ld a second)\n", ticksWaiting,
                sysconf(_SC_CLK_TCK));
    std::printf("answer to its hook: median %.2f ms, worst %.2f ms of %zu\n", latencies[latencies.size() / 2],
                latencies.back(), latencies.size());
    hub.stop(SIGTERM);
    return 0;
}

}  // namespace
}  // namespace corvane::test

int main(int argc, char** argv) { return corvane::test::run(argc > 1 ? std::atoi(argv[1]) : 1000); }
