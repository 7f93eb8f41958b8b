// POSIX file work for owner-only files.
#include "corvane_hub/store/private_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <system_error>

namespace corvane {
namespace {

constexpr mode_t kOwnerOnlyFolder = 0700;

// What failed and the system's reason.
std::string failureText(int error, const std::string& what) { return what + ": " + std::strerror(error); }

}  // namespace

FileDescriptor::~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
}

FileDescriptor& FileDescriptor::operator=(FileDescriptor&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

bool FileDescriptor::close() {
    int fd = fd_;
    fd_ = -1;
    return ::close(fd) == 0;
}

bool writeAll(int fd, std::string_view content) {
    while (!content.empty()) {
        ssize_t written = ::write(fd, content.data(), content.size());
        if (written < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (written == 0) {
            errno = EIO;  // no progress and no reason: going on would spin
            return false;
        }
        content.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

std::optional<std::string> readWholeFile(const std::filesystem::path& path) {
    FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!file.valid()) return std::nullopt;
    struct stat info {};
    if (::fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
    std::string content;
    content.reserve(static_cast<std::size_t>(info.st_size));
    char buffer[1 << 16];
    for (;;) {
        ssize_t got = ::read(file.get(), buffer, sizeof buffer);
        if (got < 0) {
            if (errno == EINTR) continue;
            return std::nullopt;
        }
        if (got == 0) break;
        content.append(buffer, static_cast<std::size_t>(got));
    }
    return content;
}

FileWrite replaceFileAtomically(const std::filesystem::path& path, std::string_view content, mode_t mode,
                                Flush flush) {
    // A fixed pattern in the same folder, so the rename stays on one file system.
    std::string temporary = path.string() + ".tmp-XXXXXX";
    FileDescriptor file(::mkostemp(temporary.data(), O_CLOEXEC));
    if (!file.valid()) return {failureText(errno, "cannot create a file in " + path.parent_path().string())};
    bool ok = ::fchmod(file.get(), mode) == 0 && writeAll(file.get(), content) &&
              (flush == Flush::no || ::fsync(file.get()) == 0);
    int error = ok ? 0 : errno;
    if (!file.close() && ok) {
        ok = false;
        error = errno;
    }
    FileWrite result;
    if (!ok) {
        result.failure = failureText(error, "cannot write " + path.string());
    } else if (::rename(temporary.c_str(), path.c_str()) != 0) {
        result.failure = failureText(errno, "cannot replace " + path.string());
    } else {
        return result;
    }
    ::unlink(temporary.c_str());
    return result;
}

bool appendToFile(const std::filesystem::path& path, std::string_view content) {
    FileDescriptor file(::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, kOwnerReadWrite));
    if (!file.valid()) return false;
    bool ok = writeAll(file.get(), content);
    return file.close() && ok;
}

FileWrite makePrivateFolder(const std::filesystem::path& folder) {
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (error) return {"cannot create " + folder.string() + ": " + error.message()};
    // A folder that keeps a wider mode still works; whether it takes files is what counts.
    ::chmod(folder.c_str(), kOwnerOnlyFolder);
    std::string probe = (folder / ".write-check-XXXXXX").string();
    FileDescriptor file(::mkostemp(probe.data(), O_CLOEXEC));
    if (!file.valid()) return {failureText(errno, "cannot create a file in " + folder.string())};
    file.close();
    ::unlink(probe.c_str());
    return {};
}

void restrictToOwner(const std::filesystem::path& path) { ::chmod(path.c_str(), kOwnerReadWrite); }

}  // namespace corvane
