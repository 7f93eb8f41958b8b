// Load helpers for the hub service benchmark (bench/server/run.sh):
//   free-port                         print a free loopback port
//   seed <port> <token> <sessions>    post one hook for each of N sessions
//   quota <port> <token> <rows>       post N statusline payloads, filling the
//                                     quota history as a day of work does
//   post <port> <token> <sessions> <count>
//                                     post N realistic PreToolUse hooks in turn
//   calls <port> <token> <sessions> <count>
//                                     post N whole tool calls (PreToolUse, then PostToolUse) in turn
//   burst <port> <token> <sessions> <count> <connections>
//                                     post N hooks over that many connections at once
//   screens <port> <count> <seconds>  hold N screens open (offering
//                                     permessage-deflate, as browsers do), draining frames
//   latency <port> <token> <screens> <samples> [deflate] [back-to-back]
//                                     POST-to-frame latency at every screen, one
//                                     isolated event at a time; screens offer
//                                     permessage-deflate when asked; back to
//                                     back, each event follows the last frame
//                                     at once (for a hub whose pace is 0)
//   answer <port> <token> <screens> <samples> [deflate]
//                                     the hook's own HTTP answer (send to
//                                     response), one isolated event at a time,
//                                     while N screens read every frame (0: a
//                                     plain round trip, for nginx)
//   journal <file> <bytes>            write a journal of realistic hook lines
#include <poll.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "tests/end_to_end/hub_process.h"
#include "tests/support/message_inflater.h"
#include "tests/support/test_client.h"

namespace {

using namespace corvane::test;
using Clock = std::chrono::steady_clock;

std::string hookBody(int session, int sequence, const char* event) {
    return R"({"session_id":"bench-)" + std::to_string(session) + R"(","hook_event_name":")" + event +
           R"(","cwd":"/work/project-)" + std::to_string(session) +
           R"(","model":"claude-opus-5","tools":{"calls":)" + std::to_string(sequence) + R"(,"errors":0}})";
}

// The agent's own body of a tool call's hook (AGENT_FORMATS.md), with a
// session id of the agent's length so that every body has the same size.
std::string toolHookBody(int session, int sequence, const char* event) {
    char id[40];
    std::snprintf(id, sizeof id, "7f3c2a9e-5b1d-4e8a-9c0f-%012d", session);
    char body[512];
    std::snprintf(body, sizeof body,
                  R"({"session_id":"%s","transcript_path":"/home/dev/.claude/projects/-home-dev-shop-api/%s.jsonl",)"
                  R"("cwd":"/home/dev/shop-api","permission_mode":"default","hook_event_name":"%s",)"
                  R"("tool_name":"Bash","tool_input":{"command":"npm test -- checkout","description":"Run checkout tests"},)"
                  R"("tool_use_id":"toolu_01HQ8mZ3vT6kPq2Rx9Y%05d"})",
                  id, id, event, sequence % 100000);
    return body;
}

std::string preToolUseBody(int session, int sequence) { return toolHookBody(session, sequence, "PreToolUse"); }

bool post(TestConnection& connection, const std::string& path, const std::string& token, const std::string& body) {
    connection.send("POST " + path + " HTTP/1.1\r\nHost: bench\r\nx-cc-token: " + token +
                    "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
                    "\r\n\r\n" + body);
    auto response = connection.readResponse();
    return response && response->status == 200;
}

bool postHook(TestConnection& connection, const std::string& token, const std::string& body) {
    return post(connection, "/webhooks/claude", token, body);
}

// Rows as a long day of status line updates leaves them: both windows, slowly climbing.
int fillQuota(std::uint16_t port, const std::string& token, int rows) {
    TestConnection connection(port);
    const double resets = static_cast<double>(std::time(nullptr)) + 3 * 3600;
    for (int i = 0; i < rows; ++i) {
        char body[256];
        std::snprintf(body, sizeof body,
                      R"({"session_id":"7f3c2a9e-5b1d-4e8a-9c0f-%012d","rate_limits":{)"
                      R"("five_hour":{"used_percentage":%.1f,"resets_at":%.0f},)"
                      R"("seven_day":{"used_percentage":%.1f,"resets_at":%.0f}}})",
                      i % 50, 20.0 + 60.0 * i / rows, resets, 10.0 + 30.0 * i / rows, resets + 4 * 86400);
        if (!post(connection, "/statusline", token, body)) {
            std::cerr << "quota: statusline " << i << " refused\n";
            return 1;
        }
    }
    return 0;
}

int postHooks(std::uint16_t port, const std::string& token, int sessions, int count) {
    TestConnection connection(port);
    for (int i = 0; i < count; ++i) {
        if (!postHook(connection, token, preToolUseBody(i % sessions, i))) {
            std::cerr << "post: hook " << i << " refused\n";
            return 1;
        }
    }
    return 0;
}

// N whole tool calls in turn, each its PreToolUse and its PostToolUse: a
// timeline item each, as a working day leaves them.
int postCalls(std::uint16_t port, const std::string& token, int sessions, int count) {
    TestConnection connection(port);
    for (int i = 0; i < count; ++i) {
        if (!postHook(connection, token, toolHookBody(i % sessions, i, "PreToolUse")) ||
            !postHook(connection, token, toolHookBody(i % sessions, i, "PostToolUse"))) {
            std::cerr << "calls: call " << i << " refused\n";
            return 1;
        }
    }
    return 0;
}

// Like wrk: every connection posts its share back to back, all at once.
int burst(std::uint16_t port, const std::string& token, int sessions, int count, int connections) {
    std::vector<std::thread> posters;
    std::atomic<int> failures = 0;
    for (int c = 0; c < connections; ++c) {
        posters.emplace_back([&, c] {
            TestConnection connection(port);
            for (int i = c; i < count; i += connections) {
                if (!postHook(connection, token, preToolUseBody(i % sessions, i))) ++failures;
            }
        });
    }
    for (auto& poster : posters) poster.join();
    if (failures > 0) std::cerr << "burst: " << failures << " hooks refused\n";
    return failures > 0 ? 1 : 0;
}

int seed(std::uint16_t port, const std::string& token, int sessions) {
    TestConnection connection(port);
    for (int i = 0; i < sessions; ++i) {
        if (!postHook(connection, token, preToolUseBody(i, 0))) {
            std::cerr << "seed: hook " << i << " refused\n";
            return 1;
        }
    }
    return 0;
}

constexpr const char* kOfferDeflate = "Sec-WebSocket-Extensions: permessage-deflate; client_max_window_bits\r\n";

// The next whole message of a data opcode (its fragments joined; control
// frames between them skipped), or none on close or time-out.
std::optional<TestWebSocket::Frame> readMessage(TestWebSocket& screen) {
    std::optional<TestWebSocket::Frame> message;
    while (auto frame = screen.readFrame()) {
        if (frame->opcode >= 8) continue;
        if (!message) {
            message = std::move(*frame);
        } else {
            message->payload += frame->payload;
            message->fin = frame->fin;
        }
        if (message->fin) return message;
    }
    return std::nullopt;
}

// Screens that have each read their first snapshot, which `first` receives
// when given (a deflating screen's later messages refer back to it).
std::vector<std::unique_ptr<TestWebSocket>> openScreens(std::uint16_t port, int count, bool deflate = false,
                                                        std::vector<TestWebSocket::Frame>* first = nullptr) {
    std::vector<std::unique_ptr<TestWebSocket>> screens;
    for (int i = 0; i < count; ++i) {
        auto screen = std::make_unique<TestWebSocket>(port, "/ws", deflate ? kOfferDeflate : "");
        auto message = screen->accepted() ? readMessage(*screen) : std::nullopt;
        if (!message) {
            std::cerr << "screen " << i << " was not accepted\n";
            return {};
        }
        if (first) first->push_back(std::move(*message));
        screens.push_back(std::move(screen));
    }
    return screens;
}

// A frame's size on the wire: the server's unmasked header and the payload.
double wireSize(const TestWebSocket::Frame& frame) {
    std::size_t length = frame.payload.size();
    return static_cast<double>(2 + (length >= 126 ? (length >= 65536 ? 8 : 2) : 0) + length);
}

// Per screen: frames, and frames and bytes per second over the span from its
// first frame after the opening one to its last.
int holdScreens(std::uint16_t port, int count, int seconds) {
    std::vector<TestWebSocket::Frame> firstMessages;
    auto screens = openScreens(port, count, true, &firstMessages);
    if (screens.empty()) return 1;
    struct Tally {
        long frames = 0;
        double wire = 0;
        double text = 0;
        Clock::time_point first;
        Clock::time_point last;
        // A message still arriving in fragments.
        std::string pending;
        bool pendingCompressed = false;
        double pendingWire = 0;
    };
    std::vector<Tally> tallies(screens.size());
    std::vector<std::unique_ptr<MessageInflater>> inflaters;
    for (std::size_t i = 0; i < screens.size(); ++i) {
        inflaters.push_back(std::make_unique<MessageInflater>());
        if (firstMessages[i].compressed && !inflaters[i]->inflate(firstMessages[i].payload)) {
            std::cerr << "screen " << i << ": the first snapshot does not inflate\n";
            return 1;
        }
    }
    auto end = Clock::now() + std::chrono::seconds(seconds);
    while (Clock::now() < end) {
        std::vector<pollfd> readable;
        for (const auto& screen : screens) readable.push_back({screen->nativeHandle(), POLLIN, 0});
        ::poll(readable.data(), readable.size(), 10);
        for (std::size_t i = 0; i < screens.size(); ++i) {
            // Whole frames only: a frame still arriving is left for the next round.
            while (auto frame = screens[i]->readFrame(std::chrono::milliseconds(0))) {
                Tally& tally = tallies[i];
                if (frame->opcode >= 8) continue;  // pings and the like, even between fragments
                if (frame->opcode != 0) {
                    tally.pending.clear();
                    tally.pendingCompressed = frame->compressed;
                    tally.pendingWire = 0;
                }
                tally.pending += frame->payload;
                tally.pendingWire += wireSize(*frame);
                if (!frame->fin) continue;
                auto text = tally.pendingCompressed ? inflaters[i]->inflate(tally.pending) : tally.pending;
                if (!text) {
                    std::cerr << "screen " << i << ": a frame that does not inflate\n";
                    return 1;
                }
                if (tally.frames == 0) tally.first = Clock::now();
                tally.last = Clock::now();
                ++tally.frames;
                tally.wire += tally.pendingWire;
                tally.text += static_cast<double>(text->size());
            }
        }
    }
    for (std::size_t i = 0; i < tallies.size(); ++i) {
        const Tally& t = tallies[i];
        double span = std::chrono::duration<double>(t.last - t.first).count();
        double perSecond = span > 0 ? static_cast<double>(t.frames - 1) / span : 0.0;
        double frames = t.frames > 0 ? static_cast<double>(t.frames) : 1.0;
        std::printf("screen %zu: %ld frames, %.1f frames/s, %.0f bytes per frame on the wire (%.0f as text), "
                    "%.0f KB/s on the wire (%.0f KB/s as text)\n",
                    i, t.frames, perSecond, t.wire / frames, t.text / frames, perSecond * t.wire / frames / 1000,
                    perSecond * t.text / frames / 1000);
    }
    return 0;
}

double percentile(std::vector<double> values, double p) {
    std::sort(values.begin(), values.end());
    std::size_t index = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1) + 0.5);
    return values[std::min(index, values.size() - 1)];
}

struct LatencyOptions {
    bool deflate = false;
    // No pause between events: how the hub was measured before frames were paced.
    bool backToBack = false;
};

// Per sample: send one hook, then wait until every screen has its frame; each
// screen's arrival time is one latency value.
int latency(std::uint16_t port, const std::string& token, int screenCount, int samples, LatencyOptions options) {
    auto screens = openScreens(port, screenCount, options.deflate);
    if (screens.empty()) return 1;
    TestConnection poster(port);
    std::vector<double> millis;
    for (int sample = 0; sample < samples; ++sample) {
        std::string body = preToolUseBody(sample % 50, sample);
        std::string request = "POST /webhooks/claude HTTP/1.1\r\nHost: bench\r\nx-cc-token: " + token +
                              "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
        auto start = Clock::now();
        poster.send(request);
        std::vector<bool> done(screens.size(), false);
        std::size_t remaining = screens.size();
        auto arrived = [&](std::size_t i) {
            if (!readMessage(*screens[i])) return false;
            millis.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
            done[i] = true;
            --remaining;
            return true;
        };
        while (remaining > 0) {
            std::vector<pollfd> waiting;
            std::vector<std::size_t> which;
            for (std::size_t i = 0; i < screens.size(); ++i) {
                if (done[i]) continue;
                if (screens[i]->hasBuffered()) {
                    if (!arrived(i)) return 1;
                    continue;
                }
                waiting.push_back({screens[i]->nativeHandle(), POLLIN, 0});
                which.push_back(i);
            }
            if (waiting.empty()) continue;
            if (::poll(waiting.data(), waiting.size(), 5000) <= 0) {
                std::cerr << "latency: no frame within 5 s\n";
                return 1;
            }
            for (std::size_t k = 0; k < waiting.size(); ++k) {
                if ((waiting[k].revents & POLLIN) && !arrived(which[k])) return 1;
            }
        }
        if (!poster.readResponse()) return 1;
        // Past the screens' frame pace, so the next event is an isolated one again.
        if (!options.backToBack) std::this_thread::sleep_for(std::chrono::milliseconds(60));
    }
    std::printf("POST-to-frame latency, %d screens%s, %d posts%s: median %.3f ms, p99 %.3f ms, max %.3f ms\n",
                screenCount, options.deflate ? " offering deflate" : "", samples,
                options.backToBack ? " back to back" : "", percentile(millis, 0.5), percentile(millis, 0.99),
                *std::max_element(millis.begin(), millis.end()));
    return 0;
}

// Reads every screen's frames on a thread of its own until stopped, so the
// screens never hold the hub back.
class Drain {
public:
    explicit Drain(std::vector<std::unique_ptr<TestWebSocket>>& screens)
        : thread_([this, &screens] { run(screens); }) {}
    Drain(const Drain&) = delete;
    Drain& operator=(const Drain&) = delete;
    ~Drain() {
        stop_ = true;
        thread_.join();
    }

private:
    void run(std::vector<std::unique_ptr<TestWebSocket>>& screens) {
        while (!stop_) {
            std::vector<pollfd> readable;
            for (const auto& screen : screens) readable.push_back({screen->nativeHandle(), POLLIN, 0});
            ::poll(readable.data(), readable.size(), 10);
            for (auto& screen : screens) {
                while (screen->readFrame(std::chrono::milliseconds(0))) {
                }
            }
        }
    }

    std::atomic<bool> stop_ = false;
    std::thread thread_;
};

int answerTime(std::uint16_t port, const std::string& token, int screenCount, int samples, bool deflate) {
    auto screens = openScreens(port, screenCount, deflate);
    if (screenCount > 0 && screens.empty()) return 1;
    Drain drain(screens);
    TestConnection poster(port);
    std::vector<double> millis;
    for (int sample = 0; sample < samples; ++sample) {
        std::string body = preToolUseBody(sample % 50, sample);
        std::string request = "POST /webhooks/claude HTTP/1.1\r\nHost: bench\r\nx-cc-token: " + token +
                              "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
        auto start = Clock::now();
        poster.send(request);
        if (!poster.readResponse()) return 1;
        millis.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        // Past the screens' frame pace, so the next event is an isolated one again.
        std::this_thread::sleep_for(std::chrono::milliseconds(60));
    }
    std::printf("hook answer, %d screens%s, %d posts: median %.3f ms, p99 %.3f ms\n", screenCount,
                deflate ? " deflating" : "", samples, percentile(millis, 0.5), percentile(millis, 0.99));
    return 0;
}

// Lines as the hook endpoint journals them, for 200 sessions over the last half hour.
int journal(const std::string& path, long bytes) {
    std::ofstream out(path, std::ios::binary);
    double now = static_cast<double>(std::time(nullptr));
    const char* events[] = {"UserPromptSubmit", "PreToolUse", "PostToolUse", "Notification", "Stop"};
    long written = 0;
    for (int i = 0; written < bytes; ++i) {
        std::string line = hookBody(i % 200, i, events[i % 5]);
        line.pop_back();
        char rx[64];
        std::snprintf(rx, sizeof rx, R"(,"_rx":%.6f})", now - 1800.0 + 1800.0 * written / static_cast<double>(bytes));
        line += rx;
        line += '\n';
        out << line;
        written += static_cast<long>(line.size());
    }
    return out ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    auto port = [&](std::size_t i) { return static_cast<std::uint16_t>(std::stoi(args.at(i))); };
    try {
        if (args.size() == 1 && args[0] == "free-port") {
            std::cout << freeLoopbackPort() << "\n";
            return 0;
        }
        if (args.size() == 4 && args[0] == "seed") return seed(port(1), args[2], std::stoi(args[3]));
        if (args.size() == 4 && args[0] == "quota") return fillQuota(port(1), args[2], std::stoi(args[3]));
        if (args.size() == 5 && args[0] == "post") {
            return postHooks(port(1), args[2], std::stoi(args[3]), std::stoi(args[4]));
        }
        if (args.size() == 5 && args[0] == "calls") {
            return postCalls(port(1), args[2], std::stoi(args[3]), std::stoi(args[4]));
        }
        if (args.size() == 6 && args[0] == "burst") {
            return burst(port(1), args[2], std::stoi(args[3]), std::stoi(args[4]), std::stoi(args[5]));
        }
        if (args.size() == 4 && args[0] == "screens") return holdScreens(port(1), std::stoi(args[2]), std::stoi(args[3]));
        if (args.size() >= 5 && args.size() <= 7 && args[0] == "latency") {
            LatencyOptions options;
            for (std::size_t i = 5; i < args.size(); ++i) {
                if (args[i] == "deflate") {
                    options.deflate = true;
                } else if (args[i] == "back-to-back") {
                    options.backToBack = true;
                } else {
                    throw std::invalid_argument("latency: unknown option " + args[i]);
                }
            }
            return latency(port(1), args[2], std::stoi(args[3]), std::stoi(args[4]), options);
        }
        if ((args.size() == 5 || args.size() == 6) && args[0] == "answer") {
            const bool deflate = args.size() == 6 && args[5] == "deflate";
            if (args.size() == 6 && !deflate) throw std::invalid_argument("answer: unknown option " + args[5]);
            return answerTime(port(1), args[2], std::stoi(args[3]), std::stoi(args[4]), deflate);
        }
        if (args.size() == 3 && args[0] == "journal") return journal(args[1], std::stol(args[2]));
    } catch (const std::exception& error) {
        std::cerr << error.what() << "\n";
        return 1;
    }
    std::cerr << "usage: hub_bench_client free-port | seed PORT TOKEN N | quota PORT TOKEN ROWS |"
                 " post PORT TOKEN SESSIONS COUNT | calls PORT TOKEN SESSIONS COUNT | burst PORT TOKEN SESSIONS COUNT CONNECTIONS |"
                 " screens PORT N SECONDS |"
                 " latency PORT TOKEN SCREENS SAMPLES [deflate] [back-to-back] |"
                 " answer PORT TOKEN SCREENS SAMPLES [deflate] | journal FILE BYTES\n";
    return 2;
}
