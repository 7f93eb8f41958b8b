// Files only this user may read (mode 0600): the settings file holds the shared
// token and the journal holds commands and file paths. Whole-file reads, appends,
// and replacement through a temporary file so a crash never leaves half a file.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace corvane {

// Read and write for this user only.
inline constexpr mode_t kOwnerReadWrite = 0600;

// Owns a file descriptor and closes it when it leaves scope.
class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    FileDescriptor(FileDescriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    FileDescriptor& operator=(FileDescriptor&& other) noexcept;
    ~FileDescriptor();
    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    // Closes now and reports whether the close succeeded (it can report write errors).
    bool close();

private:
    int fd_;
};

// Writes all of `content`, going on after short writes. False on the first
// failed write, with errno telling why (EIO for a write that made no progress).
bool writeAll(int fd, std::string_view content);

// The whole content, or none when the file is missing or unreadable.
std::optional<std::string> readWholeFile(const std::filesystem::path& path);

// How a write went: true when done; otherwise why not, in the system's words
// ("cannot create a file in /x: Permission denied").
struct FileWrite {
    std::string failure;  // empty when the write succeeded

    explicit operator bool() const { return failure.empty(); }
    bool operator==(const FileWrite&) const = default;
};

// Writes `content` to a temporary file beside `path` (mode 0600, or `mode`),
// flushes it to the disk and renames it over `path`. On any error `path` is
// left untouched. With Flush::no it is not waited for on the disk: for a
// file whose loss in a crash costs nothing that matters, written often from
// the network thread.
enum class Flush { toDisk, no };
FileWrite replaceFileAtomically(const std::filesystem::path& path, std::string_view content,
                                mode_t mode = kOwnerReadWrite, Flush flush = Flush::toDisk);

// Appends `content` at the end of `path`, creating it with mode 0600. False on error.
bool appendToFile(const std::filesystem::path& path, std::string_view content);

// Creates `folder` with its parents and gives it mode 0700, then checks that
// a file can be created in it: a read-only mount, a folder of another user or
// a file in the way fails, with the system's reason. A full disk does not
// (an empty file needs no room), so that stays the writers' own failure.
FileWrite makePrivateFolder(const std::filesystem::path& folder);

// Gives an existing file mode 0600 (files made by earlier versions may be wider).
void restrictToOwner(const std::filesystem::path& path);

}  // namespace corvane
