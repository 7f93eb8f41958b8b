// A full disk, for real: a 64 KiB tmpfs where the test runs as root and may
// mount, or a file-size limit on the test's own process, with which the
// kernel cuts writes short the same way (EFBIG instead of ENOSPC) and which
// needs no rights.
#pragma once

#include <sys/mount.h>
#include <sys/resource.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <string>

namespace corvane::test {

class FullDisk {
public:
    enum class Kind { tmpfs, fileSizeLimit };

    FullDisk(Kind kind, const std::filesystem::path& folder) : kind_(kind), folder_(folder) {
        if (kind == Kind::tmpfs) {
            ready_ = ::geteuid() == 0 && ::mount("tmpfs", folder.c_str(), "tmpfs", 0, "size=64k,mode=0700") == 0;
        } else {
            ready_ = ::getrlimit(RLIMIT_FSIZE, &saved_) == 0;
            // Past the limit the kernel would end the process instead of failing the write.
            previousHandler_ = std::signal(SIGXFSZ, SIG_IGN);
        }
    }
    ~FullDisk() {
        if (kind_ == Kind::tmpfs) {
            if (ready_) ::umount2(folder_.c_str(), MNT_DETACH);
        } else {
            ::setrlimit(RLIMIT_FSIZE, &saved_);
            std::signal(SIGXFSZ, previousHandler_);
        }
    }
    FullDisk(const FullDisk&) = delete;
    FullDisk& operator=(const FullDisk&) = delete;

    bool ready() const { return ready_; }
    // Leaves `file` room to grow by room() bytes, and nothing more.
    void fill(const std::filesystem::path& file) {
        auto used = std::filesystem::file_size(file);
        if (kind_ == Kind::tmpfs) {
            std::ofstream filler(folder_ / "filler", std::ios::binary);
            const std::string block(4096, 'f');
            while (filler.write(block.data(), static_cast<std::streamsize>(block.size()))) {
            }
            room_ = used % 4096 == 0 ? 0 : 4096 - used % 4096;  // the rest of the file's last page
        } else {
            rlimit limit = saved_;
            room_ = 100;
            limit.rlim_cur = used + room_;
            ::setrlimit(RLIMIT_FSIZE, &limit);
        }
    }
    void free() {
        if (kind_ == Kind::tmpfs) {
            std::filesystem::remove(folder_ / "filler");
        } else {
            ::setrlimit(RLIMIT_FSIZE, &saved_);
        }
    }
    std::size_t room() const { return room_; }

private:
    Kind kind_;
    std::filesystem::path folder_;
    bool ready_ = false;
    rlimit saved_{};
    void (*previousHandler_)(int) = SIG_DFL;
    std::size_t room_ = 0;
};

}  // namespace corvane::test
