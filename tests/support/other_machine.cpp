// The other machine: made and removed with `ip`, entered with setns(2).
#include "tests/support/other_machine.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <sched.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace corvane::test {
namespace {

struct IpRun {
    int status = 127;
    std::string output;  // standard output and error together
};

const char* ipProgram() {
    for (const char* path : {"/usr/sbin/ip", "/sbin/ip", "/usr/bin/ip", "/bin/ip"}) {
        if (::access(path, X_OK) == 0) return path;
    }
    return nullptr;
}

std::string readBack(int fd) {
    std::string text;
    ::lseek(fd, 0, SEEK_SET);
    char buffer[4096];
    for (ssize_t got; (got = ::read(fd, buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<std::size_t>(got));
    return text;
}

// `ip` with these arguments, started directly (no shell to quote for).
IpRun runIp(const std::vector<std::string>& arguments) {
    const char* ip = ipProgram();
    if (!ip) return {.output = "no `ip` (iproute2) on this machine"};
    std::vector<char*> argv{const_cast<char*>("ip")};
    for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    char* noEnvironment[] = {nullptr};

    int output = ::memfd_create("ip-output", MFD_CLOEXEC);
    posix_spawn_file_actions_t streams;
    ::posix_spawn_file_actions_init(&streams);
    ::posix_spawn_file_actions_adddup2(&streams, output, STDOUT_FILENO);
    ::posix_spawn_file_actions_adddup2(&streams, output, STDERR_FILENO);
    pid_t child = 0;
    const int failed = ::posix_spawn(&child, ip, &streams, nullptr, argv.data(), noEnvironment);
    ::posix_spawn_file_actions_destroy(&streams);
    IpRun run;
    if (failed) {
        run.output = std::string("cannot start ") + ip + ": " + std::strerror(failed);
    } else {
        int status = 0;
        while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
        }
        run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        run.output = readBack(output);
    }
    ::close(output);
    return run;
}

// The links' block, 10.213.0.0/16, in /30 slots: .1 this machine, .2 the other.
constexpr std::uint32_t kBlock = (10u << 24) | (213u << 16);
constexpr unsigned kSlots = 1u << 14;
// Slots tried before giving up: far more than tests ever run side by side.
constexpr unsigned kTries = 256;

struct Prefix {
    std::uint32_t address;
    int length;
};

std::string dotted(std::uint32_t address) {
    in_addr raw{.s_addr = htonl(address)};
    char text[INET_ADDRSTRLEN];
    return ::inet_ntop(AF_INET, &raw, text, sizeof text) ? text : "";
}

// "10.213.4.0/30" or "10.213.4.1" (a /32); none for anything else ("default").
std::optional<Prefix> prefixIn(const std::string& word) {
    const auto slash = word.find('/');
    in_addr raw{};
    if (::inet_pton(AF_INET, word.substr(0, slash).c_str(), &raw) != 1) return std::nullopt;
    const int length = slash == std::string::npos ? 32 : std::atoi(word.c_str() + slash + 1);
    return Prefix{ntohl(raw.s_addr), length};
}

// The types `ip route` may print before a route's destination.
const std::set<std::string> kRouteTypes = {"unicast", "local", "broadcast", "multicast", "throw",
                                           "unreachable", "prohibit", "blackhole", "nat", "anycast"};

bool overlap(Prefix a, Prefix b) {
    const int shared = std::min(a.length, b.length);
    const std::uint32_t mask = shared == 0 ? 0 : ~std::uint32_t{0} << (32 - shared);
    return (a.address & mask) == (b.address & mask);
}

// Whether a route here already covers part of `slot`: a link of another
// test, or of something else, that would take the other machine's replies.
// Wide routes (a /8 LAN, the default) are more general than the /30 and
// lose to it, so only those as narrow as the block count.
bool routedAlready(Prefix slot) {
    std::istringstream routes(runIp({"-4", "route", "show", "table", "all"}).output);
    for (std::string line; std::getline(routes, line);) {
        // The destination leads, after the route's type when it has one ("local 10.213.4.1 dev …").
        std::istringstream words(line);
        std::string destination;
        words >> destination;
        if (kRouteTypes.contains(destination)) words >> destination;
        auto prefix = prefixIn(destination);
        if (prefix && prefix->length >= 16 && overlap(*prefix, slot)) return true;
    }
    return false;
}

bool says(const IpRun& run, std::string_view what) { return run.output.find(what) != std::string::npos; }

}  // namespace

OtherMachine::OtherMachine() {
    // Tests run side by side as processes of their own; the process id spreads
    // them over the slots, and a slot taken (by a test here or in another
    // process) passes them on to the next.
    const unsigned first = static_cast<unsigned>(::getpid()) % kSlots;
    for (unsigned tried = 0; tried < kTries && !made_ && problem_.empty(); ++tried) take((first + tried) % kSlots);
    if (!made_ && problem_.empty()) problem_ = "no free slot for a link in 10.213.0.0/16";
}

bool OtherMachine::take(unsigned slot) {
    const Prefix link{kBlock + slot * 4, 30};
    if (routedAlready(link)) return false;
    const std::string name = "corvane-other-" + std::to_string(slot);
    // The namespace's name is the slot's lock: `ip netns add` refuses a name
    // that exists, so of two tests trying one slot, one goes on to the next.
    IpRun reserved = runIp({"netns", "add", name});
    if (reserved.status != 0) {
        if (!says(reserved, "File exists")) problem_ = reserved.output.empty() ? "`ip netns add` failed" : reserved.output;
        return false;
    }
    name_ = name;
    hubEnd_ = "cvo" + std::to_string(slot) + "h";
    const std::string otherEnd = "cvo" + std::to_string(slot) + "o";
    hubAddress_ = dotted(link.address + 1);
    address_ = dotted(link.address + 2);
    const std::vector<std::vector<std::string>> steps = {
        {"link", "add", hubEnd_, "type", "veth", "peer", "name", otherEnd, "netns", name_},
        {"addr", "add", hubAddress_ + "/30", "dev", hubEnd_},
        {"link", "set", hubEnd_, "up"},
        {"-n", name_, "addr", "add", address_ + "/30", "dev", otherEnd},
        {"-n", name_, "link", "set", otherEnd, "up"},
        {"-n", name_, "link", "set", "lo", "up"},
    };
    for (const auto& step : steps) {
        IpRun run = runIp(step);
        if (run.status == 0) continue;
        // A link left by a test that died: the slot is not free after all.
        const bool taken = &step == &steps.front() && says(run, "File exists");
        if (!taken) problem_ = run.output.empty() ? "`ip` failed" : run.output;
        runIp({"link", "delete", hubEnd_});
        runIp({"netns", "delete", name_});
        return false;
    }
    made_ = true;
    return true;
}

OtherMachine::~OtherMachine() {
    if (!made_) return;
    // The link first: it goes at once, while a deleted namespace takes its
    // links down later, when the kernel gets to it.
    runIp({"link", "delete", hubEnd_});
    runIp({"netns", "delete", name_});
}

void OtherMachine::run(const std::function<void()>& work) const {
    std::thread inside([&] {
        int ns = ::open(("/run/netns/" + name_).c_str(), O_RDONLY | O_CLOEXEC);
        if (ns < 0 || ::setns(ns, CLONE_NEWNET) != 0) {
            ADD_FAILURE() << "cannot enter the namespace " << name_ << ": " << std::strerror(errno);
            if (ns >= 0) ::close(ns);
            return;
        }
        ::close(ns);
        work();
    });
    inside.join();
}

}  // namespace corvane::test
