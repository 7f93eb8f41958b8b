// Floods of slow requests from other machines against the real hub, while
// this machine's hooks and probes go on. A network namespace joined to this
// one by a veth pair stands for the network, with eight addresses of its own;
// the flood's sockets are made in a thread that joined it. Needs root and
// iproute2; skipped without them.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "tests/end_to_end/running_hub.h"
#include "tests/end_to_end/shell_command.h"

namespace corvane::test {
namespace {

// Past the hub's 1,024 slots, from more addresses than one.
constexpr int kFloodConnections = 1040;
constexpr int kFloodAddresses = 8;

ShellResult runIp(const std::string& arguments) {
    return runShell("ip " + arguments, "", {{"PATH", "/usr/sbin:/usr/bin:/sbin:/bin"}});
}

// A network namespace with a veth pair to this one: 10.213.77.1 here, and
// .2 to .9 there. One at a time on this machine (a lock file, which other
// checkouts' runs take too); removed again in every case, also when only
// part of it could be made.
class VethNetwork {
public:
    VethNetwork() : lock_(::open("/tmp/corvane-network-flood.lock", O_RDWR | O_CREAT | O_CLOEXEC, 0600)) {
        if (lock_ < 0 || ::flock(lock_, LOCK_EX) != 0) {
            failure_ = "cannot take /tmp/corvane-network-flood.lock";
            return;
        }
        locked_ = true;
        const std::string thereLink = "cvflood-n";
        remove();  // what a run that was killed may have left
        std::vector<std::string> steps = {
            "netns add " + name_,
            "link add " + hereLink_ + " type veth peer name " + thereLink,
            "link set " + thereLink + " netns " + name_,
            "addr add " + hubAddress() + "/24 dev " + hereLink_,
            "link set " + hereLink_ + " up",
            "-n " + name_ + " link set lo up",
            "-n " + name_ + " link set " + thereLink + " up",
        };
        for (const auto& address : peerAddresses()) {
            steps.push_back("-n " + name_ + " addr add " + address + "/24 dev " + thereLink);
        }
        for (const auto& step : steps) {
            ShellResult run = runIp(step);
            if (run.exitStatus != 0) {
                failure_ = "`ip " + step + "` failed: " + run.err;
                remove();
                return;
            }
        }
        namespaceFd_ = ::open(("/run/netns/" + name_).c_str(), O_RDONLY | O_CLOEXEC);
        if (namespaceFd_ < 0) failure_ = "cannot open /run/netns/" + name_;
    }
    ~VethNetwork() {
        if (namespaceFd_ >= 0) ::close(namespaceFd_);
        if (locked_) remove();
        if (lock_ >= 0) ::close(lock_);
    }
    VethNetwork(const VethNetwork&) = delete;
    VethNetwork& operator=(const VethNetwork&) = delete;

    const std::optional<std::string>& failure() const { return failure_; }
    int namespaceFd() const { return namespaceFd_; }
    std::string hubAddress() const { return subnet_ + "1"; }
    std::vector<std::string> peerAddresses() const {
        std::vector<std::string> addresses;
        for (int i = 0; i < kFloodAddresses; ++i) addresses.push_back(subnet_ + std::to_string(2 + i));
        return addresses;
    }

private:
    // The namespace takes its end of the pair along, and that end its peer.
    void remove() {
        runIp("netns del " + name_);
        runIp("link del " + hereLink_);
    }

    const int lock_;
    bool locked_ = false;
    const std::string name_ = "corvane-flood";
    const std::string hereLink_ = "cvflood-h";
    const std::string subnet_ = "10.213.77.";
    int namespaceFd_ = -1;
    std::optional<std::string> failure_;
};

// Connections from the namespace's addresses in turn, each sending `head` and
// then one byte a second of a body it never finishes. One that is answered or
// closed comes back at once, as an attacker's would.
class SlowFlood {
public:
    SlowFlood(const VethNetwork& network, std::uint16_t port, std::string head)
        : namespaceFd_(network.namespaceFd()),
          from_(network.peerAddresses()),
          to_(network.hubAddress()),
          port_(port),
          head_(std::move(head)),
          slots_(kFloodConnections) {
        thread_ = std::thread([this] { run(); });
    }
    ~SlowFlood() {
        stop_ = true;
        thread_.join();
        for (auto& slot : slots_) {
            if (slot.fd >= 0) ::close(slot.fd);
        }
    }
    SlowFlood(const SlowFlood&) = delete;
    SlowFlood& operator=(const SlowFlood&) = delete;

    // Heads sent, reconnections included.
    int heads() const { return heads_; }
    // Connections the hub answered or closed.
    int cut() const { return cut_; }
    int answered(int status) const {
        std::lock_guard lock(mutex_);
        auto found = answers_.find(status);
        return found == answers_.end() ? 0 : found->second;
    }
    std::string failure() const {
        std::lock_guard lock(mutex_);
        return failure_;
    }

private:
    struct Slot {
        int fd = -1;
        bool sent = false;  // its head is out
    };

    void run() {
        if (::setns(namespaceFd_, CLONE_NEWNET) != 0) {
            std::lock_guard lock(mutex_);
            failure_ = "setns: " + std::string(std::strerror(errno));
            return;
        }
        auto nextByte = std::chrono::steady_clock::now() + 1s;
        while (!stop_) {
            for (std::size_t i = 0; i < slots_.size(); ++i) {
                if (slots_[i].fd < 0) open(slots_[i], from_[i % from_.size()]);
            }
            auto now = std::chrono::steady_clock::now();
            if (now >= nextByte) {
                for (auto& slot : slots_) {
                    if (slot.fd >= 0 && slot.sent && !sendAll(slot, "x")) end(slot);
                }
                nextByte += 1s;
            }
            auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(nextByte - now);
            serve(static_cast<int>(std::clamp<long long>(wait.count(), 0, 50)));
        }
    }

    // Waits up to `milliseconds` for the hub: a connection that is up sends
    // its head, one answered or closed ends (and comes back on the next turn).
    void serve(int milliseconds) {
        std::vector<pollfd> ready;
        std::vector<std::size_t> of;
        for (std::size_t i = 0; i < slots_.size(); ++i) {
            if (slots_[i].fd < 0) continue;
            ready.push_back({slots_[i].fd, static_cast<short>(POLLIN | (slots_[i].sent ? 0 : POLLOUT)), 0});
            of.push_back(i);
        }
        if (::poll(ready.data(), ready.size(), milliseconds) <= 0) return;
        for (std::size_t k = 0; k < ready.size(); ++k) {
            Slot& slot = slots_[of[k]];
            if (ready[k].revents & (POLLIN | POLLERR | POLLHUP)) {
                end(slot);
            } else if ((ready[k].revents & POLLOUT) && !slot.sent) {
                slot.sent = sendAll(slot, head_ + "{");
                if (slot.sent) ++heads_;
            }
        }
    }

    void open(Slot& slot, const std::string& from) {
        slot = {::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0), false};
        sockaddr_in source{.sin_family = AF_INET};
        sockaddr_in target{.sin_family = AF_INET, .sin_port = htons(port_)};
        ::inet_pton(AF_INET, from.c_str(), &source.sin_addr);
        ::inet_pton(AF_INET, to_.c_str(), &target.sin_addr);
        if (slot.fd < 0 || ::bind(slot.fd, reinterpret_cast<sockaddr*>(&source), sizeof source) != 0 ||
            (::connect(slot.fd, reinterpret_cast<sockaddr*>(&target), sizeof target) != 0 && errno != EINPROGRESS)) {
            if (slot.fd >= 0) ::close(slot.fd);
            slot.fd = -1;
        }
    }

    bool sendAll(Slot& slot, const std::string& bytes) {
        return ::send(slot.fd, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT) ==
               static_cast<ssize_t>(bytes.size());
    }

    // The hub answered (its status is counted) or closed: close our end too.
    void end(Slot& slot) {
        char reply[512];
        ssize_t got = ::recv(slot.fd, reply, sizeof reply, MSG_DONTWAIT);
        if (got >= 12 && std::string_view(reply, 9) == "HTTP/1.1 ") {
            std::lock_guard lock(mutex_);
            ++answers_[std::atoi(std::string(reply + 9, 3).c_str())];
        }
        ::close(slot.fd);
        slot = {};
        ++cut_;
    }

    const int namespaceFd_;
    const std::vector<std::string> from_;
    const std::string to_;
    const std::uint16_t port_;
    const std::string head_;
    std::vector<Slot> slots_;  // the flood's thread alone touches these
    std::atomic<bool> stop_ = false;
    std::atomic<int> heads_ = 0;
    std::atomic<int> cut_ = 0;
    mutable std::mutex mutex_;  // guards answers_, failure_
    std::map<int, int> answers_;
    std::string failure_;
    std::thread thread_;
};

// Loopback requests timed one by one.
struct Tally {
    int sent = 0;
    int succeeded = 0;
    std::vector<double> milliseconds;

    void add(int status, std::chrono::steady_clock::duration took) {
        ++sent;
        if (status == 200) ++succeeded;
        milliseconds.push_back(std::chrono::duration<double, std::milli>(took).count());
    }
    double share() const { return sent == 0 ? 0 : static_cast<double>(succeeded) / sent; }
    double percentile(double p) {
        if (milliseconds.empty()) return 0;
        std::sort(milliseconds.begin(), milliseconds.end());
        return milliseconds[std::min(milliseconds.size() - 1, static_cast<std::size_t>(p * milliseconds.size()))];
    }
};

class NetworkFlood : public RunningHub {
protected:
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "making a network namespace needs root";
        if (runShell("command -v ip", "", {{"PATH", "/usr/sbin:/usr/bin:/sbin:/bin"}}).exitStatus != 0) {
            GTEST_SKIP() << "no `ip` (iproute2) to make a network namespace with";
        }
        rlimit files{};
        ::getrlimit(RLIMIT_NOFILE, &files);
        if (files.rlim_max != RLIM_INFINITY && files.rlim_max < kFloodConnections + 256) {
            GTEST_SKIP() << "the open-file limit " << files.rlim_max << " leaves no room for the flood";
        }
        files.rlim_cur = files.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &files);
        network_ = std::make_unique<VethNetwork>();
        if (network_->failure()) GTEST_SKIP() << "no network namespace could be made: " << *network_->failure();
        RunningHub::SetUp();
    }
    void TearDown() override {
        if (hub_) stop();
        network_.reset();
    }

    // Standard error once `done` holds for it; what it holds at a long deadline otherwise.
    template <class Done>
    std::string errorOnce(Done done) {
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        std::string text = hub_->standardError();
        while (!done(text) && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(20ms);
            text = hub_->standardError();
        }
        return text;
    }

    // Hooks and probes from this machine, one after the other, until the hub
    // has answered the flood `status` as often as the flood has connections
    // (every slot it held was taken back once) and at least `rounds` of each
    // went out.
    void measureUntilAnswered(const SlowFlood& flood, int status, const char* name, int rounds = 500) {
        Tally hooks;
        Tally probes;
        const int answeredBefore = flood.answered(status);
        auto turnedOver = [&] { return flood.answered(status) - answeredBefore >= kFloodConnections; };
        const auto guard = std::chrono::steady_clock::now() + 60s;
        for (int i = 0; (i < rounds || !turnedOver()) && std::chrono::steady_clock::now() < guard; ++i) {
            std::string body = R"({"session_id":"local-)" + std::to_string(i % 20) + R"(","hook_event_name":"PreToolUse",)"
                               R"("tool_name":"Bash","tool_input":{"command":"make"}})";
            auto started = std::chrono::steady_clock::now();
            int hook = post("/webhooks/claude", body).status;
            auto posted = std::chrono::steady_clock::now();
            int probe = get("/healthz").status;
            hooks.add(hook, posted - started);
            probes.add(probe, std::chrono::steady_clock::now() - posted);
            // Read what the hub says, as a terminal would.
            if (i % 100 == 0) hub_->standardError();
        }
        std::cout << "flood (" << name << "): " << hooks.sent << " hooks, " << 100 * hooks.share()
                  << " % answered 200, p50 " << hooks.percentile(0.5) << " ms, p99 " << hooks.percentile(0.99) << " ms, max "
                  << hooks.percentile(1.0) << " ms; " << probes.sent << " probes, " << 100 * probes.share()
                  << " % answered 200, p99 " << probes.percentile(0.99) << " ms; the flood sent " << flood.heads()
                  << " heads and was cut " << flood.cut() << " times (408: " << flood.answered(408)
                  << ", 400: " << flood.answered(400) << ")\n";
        RecordProperty("hookP99Milliseconds", std::to_string(hooks.percentile(0.99)));
        EXPECT_EQ(flood.failure(), "");
        EXPECT_TRUE(turnedOver()) << "the hub answered " << status << " " << flood.answered(status) - answeredBefore
                                  << " times while hooks were posted";
        EXPECT_GE(hooks.share(), 0.99) << hooks.succeeded << " of " << hooks.sent;
        EXPECT_GE(probes.share(), 0.99) << probes.succeeded << " of " << probes.sent;
    }

    std::unique_ptr<VethNetwork> network_;
};

// A probe announcing a body, which it sends a byte a second: once the way to
// hold every slot without the token. GET takes no body, so each is refused at
// its head.
TEST_F(NetworkFlood, ProbesAnnouncingBodiesHoldNoSlot) {
    SlowFlood flood(*network_, port_,
                    "GET /healthz HTTP/1.1\r\nHost: " + network_->hubAddress() + "\r\nContent-Length: 64000\r\n\r\n");
    // Refused at once, the flood comes back as fast as it can and keeps the
    // hub's thread busy: each round takes longer, so there are fewer.
    measureUntilAnswered(flood, 400, "GET with a body", 200);
    EXPECT_EQ(flood.answered(408), 0) << "refused at the head, never awaited";
}

// The worst the network can do: machines that hold the token and trickle the
// body of a hook into every slot they can get.
TEST_F(NetworkFlood, SlowBodiesFromOtherMachinesLeaveRoomForThisMachinesHooks) {
    SlowFlood flood(*network_, port_,
                    "POST /webhooks/claude HTTP/1.1\r\nHost: " + network_->hubAddress() +
                        "\r\nx-cc-token: test-token\r\nContent-Length: 64000\r\n\r\n");
    // Every address holds its share: all of the hub's slots are the flood's.
    const auto addresses = network_->peerAddresses();
    std::string log = errorOnce([&](const std::string& text) {
        return std::all_of(addresses.begin(), addresses.end(), [&](const std::string& address) {
            return text.find(address + " holds its share") != std::string::npos;
        });
    });
    for (const auto& address : addresses) {
        ASSERT_NE(log.find(address + " holds its share"), std::string::npos) << log;
    }
    // Bodies that fall behind are cut (408), and meanwhile hooks take the
    // slots of the slowest.
    measureUntilAnswered(flood, 408, "slow hook bodies");
}

}  // namespace
}  // namespace corvane::test
