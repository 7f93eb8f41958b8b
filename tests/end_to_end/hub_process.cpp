// fork/exec of the hub with a prepared environment.
#include "tests/end_to_end/hub_process.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <thread>
#include <vector>

extern char** environ;

namespace corvane::test {

std::uint16_t freeLoopbackPort() {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    return ntohs(address.sin_port);
}

namespace {

// The hub's environment: this process's, with the test's entries (see HubProcess).
std::vector<std::string> hubEnvironment(const std::filesystem::path& dataHome,
                                        std::map<std::string, std::string> environment) {
    environment["XDG_DATA_HOME"] = dataHome.string();
    environment["HOME"] = dataHome.string();
    // A model server that happens to run on this machine must not phrase the
    // tests' verdicts: unless a test names one, point at a closed port.
    environment.try_emplace("CC_LLM_URL", "http://127.0.0.1:9/v1");
    std::vector<std::string> entries;
    for (char** e = environ; *e; ++e) {
        std::string entry = *e;
        std::string name = entry.substr(0, entry.find('='));
        if (name == "CC_PORT" || name == "CC_TOKEN" || name == "CC_CONTROL_TOKEN" || name == "CC_NOTIFY_URL" ||
            environment.count(name)) {
            continue;
        }
        entries.push_back(entry);
    }
    for (const auto& [name, value] : environment) entries.push_back(name + "=" + value);
    return entries;
}

// Null-terminated pointers into `texts`, which must outlive them.
std::vector<char*> pointersTo(std::vector<std::string>& texts) {
    std::vector<char*> pointers;
    for (auto& text : texts) pointers.push_back(text.data());
    pointers.push_back(nullptr);
    return pointers;
}

}  // namespace

HubProcess::HubProcess(const std::filesystem::path& dataHome, std::map<std::string, std::string> environment,
                       std::vector<std::string> arguments, std::optional<DescriptorLimits> descriptors,
                       const std::filesystem::path& binary) {
    std::vector<std::string> entries = hubEnvironment(dataHome, std::move(environment));
    std::vector<char*> envp = pointersTo(entries);
    arguments.insert(arguments.begin(), binary.string());
    std::vector<char*> argv = pointersTo(arguments);

    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
        if (descriptors) {
            rlimit limit{};
            ::getrlimit(RLIMIT_NOFILE, &limit);
            limit.rlim_cur = descriptors->soft;
            if (descriptors->hard) limit.rlim_max = *descriptors->hard;
            if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) ::_exit(126);
        }
        ::dup2(pipeFds[1], STDERR_FILENO);
        ::execve(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }
    ::close(pipeFds[1]);
    stderrPipe_ = pipeFds[0];
}

HubProcess::~HubProcess() {
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    if (stderrPipe_ >= 0) ::close(stderrPipe_);
}

bool HubProcess::waitUntilListening(std::uint16_t port, std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        if (pid_ <= 0 || ::waitpid(pid_, nullptr, WNOHANG) != 0) return false;
        int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(port);
        bool connected = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        ::close(fd);
        if (connected) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

std::optional<int> HubProcess::stop(int signal, std::chrono::milliseconds timeout) {
    if (pid_ <= 0) return std::nullopt;
    ::kill(pid_, signal);
    return waitForExit(timeout);
}

std::optional<int> HubProcess::waitForExit(std::chrono::milliseconds timeout) {
    if (pid_ <= 0) return std::nullopt;
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        int status = 0;
        pid_t done = ::waitpid(pid_, &status, WNOHANG);
        if (done == pid_) {
            pid_ = -1;
            if (WIFEXITED(status)) return WEXITSTATUS(status);
            if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
            return std::nullopt;
        }
        if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

std::string HubProcess::standardError() {
    if (stderrPipe_ < 0) return stderrText_;
    char buffer[4096];
    for (;;) {
        pollfd ready{stderrPipe_, POLLIN, 0};
        if (::poll(&ready, 1, pid_ > 0 ? 0 : 1000) <= 0) break;
        ssize_t got = ::read(stderrPipe_, buffer, sizeof buffer);
        if (got <= 0) break;
        stderrText_.append(buffer, static_cast<std::size_t>(got));
    }
    return stderrText_;
}

}  // namespace corvane::test

namespace corvane::test {

CommandRun runHubCommand(const std::filesystem::path& dataHome, std::vector<std::string> arguments,
                         std::map<std::string, std::string> environment, std::chrono::milliseconds timeout) {
    std::vector<std::string> entries = hubEnvironment(dataHome, std::move(environment));
    std::vector<char*> envp = pointersTo(entries);
    arguments.insert(arguments.begin(), CORVANE_HUB_BINARY);
    std::vector<char*> argv = pointersTo(arguments);

    CommandRun run;
    int outPipe[2], errPipe[2];
    if (::pipe2(outPipe, O_CLOEXEC) != 0) return run;
    if (::pipe2(errPipe, O_CLOEXEC) != 0) return run;
    pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(outPipe[1], STDOUT_FILENO);
        ::dup2(errPipe[1], STDERR_FILENO);
        ::execve(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }
    ::close(outPipe[1]);
    ::close(errPipe[1]);
    // Both pipes are read until they close, so neither can fill up and stall the child.
    auto deadline = std::chrono::steady_clock::now() + timeout;
    pollfd pipes[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
    std::string* texts[2] = {&run.out, &run.err};
    int open = 2;
    while (open > 0 && std::chrono::steady_clock::now() < deadline) {
        if (::poll(pipes, 2, 100) <= 0) continue;
        for (int i = 0; i < 2; ++i) {
            if (pipes[i].fd < 0 || !(pipes[i].revents & (POLLIN | POLLHUP))) continue;
            char buffer[4096];
            ssize_t got = ::read(pipes[i].fd, buffer, sizeof buffer);
            if (got > 0) {
                texts[i]->append(buffer, static_cast<std::size_t>(got));
            } else {
                ::close(pipes[i].fd);
                pipes[i].fd = -1;
                --open;
            }
        }
    }
    for (const auto& p : pipes) {
        if (p.fd >= 0) ::close(p.fd);
    }
    if (open > 0) ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (open == 0 && WIFEXITED(status)) run.exitCode = WEXITSTATUS(status);
    return run;
}

}  // namespace corvane::test
