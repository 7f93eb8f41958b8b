// fork/exec of the hub with a prepared environment.
#include "tests/server/hub_process.h"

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

HubProcess::HubProcess(const std::filesystem::path& dataHome, std::map<std::string, std::string> environment,
                       std::optional<DescriptorLimits> descriptors) {
    environment["XDG_DATA_HOME"] = dataHome.string();
    environment["HOME"] = dataHome.string();
    // A model server that happens to run on this machine must not phrase the
    // tests' verdicts: unless a test names one, point at a closed port.
    environment.try_emplace("CC_LLM_URL", "http://127.0.0.1:9/v1");
    std::vector<std::string> entries;
    for (char** e = environ; *e; ++e) {
        std::string entry = *e;
        std::string name = entry.substr(0, entry.find('='));
        if (name == "CC_PORT" || name == "CC_TOKEN" || environment.count(name)) continue;
        entries.push_back(entry);
    }
    for (const auto& [name, value] : environment) entries.push_back(name + "=" + value);
    std::vector<char*> envp;
    for (auto& entry : entries) envp.push_back(entry.data());
    envp.push_back(nullptr);

    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) return;
    std::string binary = CORVANE_HUB_BINARY;
    char* argv[] = {binary.data(), nullptr};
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
        ::execve(binary.c_str(), argv, envp.data());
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
