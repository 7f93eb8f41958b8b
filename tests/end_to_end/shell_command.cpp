// fork/exec of /bin/sh with in-memory files for the three standard streams.
#include "tests/end_to_end/shell_command.h"

#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <vector>

namespace corvane::test {
namespace {

int memoryFile(const char* name) { return ::memfd_create(name, MFD_CLOEXEC); }

std::string readBack(int fd) {
    std::string text;
    ::lseek(fd, 0, SEEK_SET);
    char buffer[65536];
    for (ssize_t got; (got = ::read(fd, buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<std::size_t>(got));
    ::close(fd);
    return text;
}

// Waits for the child's exit until `deadline`; its status, or none.
std::optional<int> waitUntil(pid_t child, std::chrono::steady_clock::time_point deadline) {
    int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, child, 0));
    for (;;) {
        int status = 0;
        if (::waitpid(child, &status, WNOHANG) == child) {
            if (pidfd >= 0) ::close(pidfd);
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        pollfd exited{pidfd, POLLIN, 0};
        // Without a pid file descriptor, look again every few milliseconds.
        if (pidfd >= 0) {
            ::poll(&exited, 1, static_cast<int>(left.count()));
        } else {
            ::usleep(5000);
        }
    }
    if (pidfd >= 0) ::close(pidfd);
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    return std::nullopt;
}

}  // namespace

ShellResult runShell(const std::string& command, const std::string& input,
                     const std::map<std::string, std::string>& environment, std::chrono::milliseconds timeout) {
    int in = memoryFile("stdin");
    int out = memoryFile("stdout");
    int err = memoryFile("stderr");
    ::write(in, input.data(), input.size());
    ::lseek(in, 0, SEEK_SET);

    std::vector<std::string> entries;
    for (const auto& [name, value] : environment) entries.push_back(name + "=" + value);
    std::vector<char*> envp;
    for (auto& entry : entries) envp.push_back(entry.data());
    envp.push_back(nullptr);
    const char* argv[] = {"/bin/sh", "-c", command.c_str(), nullptr};

    const auto start = std::chrono::steady_clock::now();
    pid_t child = ::fork();
    if (child == 0) {
        ::dup2(in, STDIN_FILENO);
        ::dup2(out, STDOUT_FILENO);
        ::dup2(err, STDERR_FILENO);
        ::execve("/bin/sh", const_cast<char* const*>(argv), envp.data());
        ::_exit(127);
    }
    ShellResult result;
    result.exitStatus = waitUntil(child, start + timeout);
    result.elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    ::close(in);
    result.out = readBack(out);
    result.err = readBack(err);
    return result;
}

}  // namespace corvane::test
