// Appending to and reading back the JSON Lines journal, and keeping it within
// its limit.
#include "corvane_hub/store/event_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "core/text/json_values.h"
#include "corvane_hub/store/private_file.h"

namespace corvane {
namespace {

constexpr std::size_t kReadPiece = 64 * 1024;

std::error_code lastError() {
    // A failure that left no reason still counts as one.
    return std::error_code(errno != 0 ? errno : EIO, std::generic_category());
}

// Reads exactly `count` bytes at `offset`; false on an error or a short file.
bool readAt(int fd, char* into, std::size_t count, off_t offset) {
    while (count > 0) {
        ssize_t got = ::pread(fd, into, count, offset);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        into += got;
        count -= static_cast<std::size_t>(got);
        offset += got;
    }
    return true;
}

// Where the last complete line of the first `size` bytes ends (just past its
// line feed); 0 when there is none, none when the file cannot be read.
std::optional<off_t> endOfLastCompleteLine(int fd, off_t size) {
    std::vector<char> piece(kReadPiece);
    off_t end = size;
    while (end > 0) {
        off_t start = end > static_cast<off_t>(kReadPiece) ? end - static_cast<off_t>(kReadPiece) : 0;
        auto count = static_cast<std::size_t>(end - start);
        if (!readAt(fd, piece.data(), count, start)) return std::nullopt;
        for (std::size_t i = count; i > 0; --i) {
            if (piece[i - 1] == '\n') return start + static_cast<off_t>(i);
        }
        end = start;
    }
    return 0;
}

// A line begun by a write that failed, or by a crash, is dropped, so the
// next line starts on a line of its own. False when that cannot be done.
bool dropTornLastLine(int fd, off_t& size) {
    if (size == 0) return true;
    char last = 0;
    if (!readAt(fd, &last, 1, size - 1)) return false;
    if (last == '\n') return true;
    auto end = endOfLastCompleteLine(fd, size);
    if (!end || ::ftruncate(fd, *end) != 0) return false;
    size = *end;
    return true;
}

// Whether a line without its line feed is nonetheless whole: a write that
// stopped just before the feed, or an edit by hand.
bool isWholeObject(std::string_view line) {
    auto json = parseJson(line);
    return json && json->is_object();
}

// `tail` without its first line, which is taken to be partial; all of it
// when it holds no line feed.
std::string_view withoutFirstLine(std::string_view tail) {
    auto firstFeed = tail.find('\n');
    return firstFeed == std::string_view::npos ? tail : tail.substr(firstFeed + 1);
}

// Splits what is read into lines and hands each non-empty one on; a line
// that spans pieces is gathered first.
class LineSplitter {
public:
    explicit LineSplitter(const std::function<void(std::string_view)>& visit) : visit_(visit) {}

    void feed(std::string_view piece) {
        while (!piece.empty()) {
            auto feed = piece.find('\n');
            if (feed == std::string_view::npos) {
                partial_.append(piece);
                return;
            }
            if (partial_.empty()) {
                if (feed > 0) visit_(piece.substr(0, feed));
            } else {
                partial_.append(piece.substr(0, feed));
                visit_(partial_);
                partial_.clear();
            }
            piece.remove_prefix(feed + 1);
        }
    }
    // What follows the last line feed: a line without its own.
    const std::string& unfinished() const { return partial_; }

private:
    const std::function<void(std::string_view)>& visit_;
    std::string partial_;
};

}  // namespace

EventLog::EventLog(std::filesystem::path file, std::size_t maxBytes, std::size_t keptBytes)
    : file_(std::move(file)), maxBytes_(maxBytes), keptBytes_(keptBytes) {}

std::string_view journalTail(std::string_view content, std::size_t kept) {
    if (content.size() <= kept) return content;
    return withoutFirstLine(content.substr(content.size() - kept));
}

// The journal is kept open: opening it for every line cost more than the
// write. It is opened again when it has been removed or replaced (by a cut,
// or by hand), so no line goes to a file that is no longer there.
bool EventLog::openForAppend(struct stat& info) {
    if (appendFile_.valid() && ::fstat(appendFile_.get(), &info) == 0 && info.st_nlink > 0) return true;
    endsWithOwnLine_ = false;
    appendFile_ = FileDescriptor(::open(file_.c_str(), O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC, kOwnerReadWrite));
    return appendFile_.valid() && ::fstat(appendFile_.get(), &info) == 0;
}

JournalAppend EventLog::append(std::string_view line) {
    JournalAppend result;
    struct stat info {};
    if (!openForAppend(info)) {
        result.error = lastError();
        return result;
    }
    off_t size = info.st_size;
    const bool endsWithOwnLine = endsWithOwnLine_ && static_cast<std::uint64_t>(size) == bytes_;
    endsWithOwnLine_ = false;
    if (!endsWithOwnLine && !dropTornLastLine(appendFile_.get(), size)) {
        result.error = lastError();
        return result;
    }

    // One buffer, so the line goes out in one write unless the disk cuts it short.
    std::string withFeed;
    withFeed.reserve(line.size() + 1);
    withFeed.append(line);
    withFeed.push_back('\n');
    if (!writeAll(appendFile_.get(), withFeed)) {
        result.error = lastError();
        // Back to the last complete line. Should this fail too, the next
        // append drops the torn line before it writes.
        [[maybe_unused]] int cutBack = ::ftruncate(appendFile_.get(), size);
        bytes_ = static_cast<std::uint64_t>(size);
        return result;
    }
    bytes_ = static_cast<std::uint64_t>(size) + withFeed.size();
    endsWithOwnLine_ = true;
    result.cut = cutIfOverLimit(bytes_);
    if (result.cut) bytes_ = result.cut->after;
    return result;
}

std::optional<JournalCut> EventLog::cutIfOverLimit(std::uint64_t size) {
    if (size <= maxBytes_ || size < nextCutAt_) return std::nullopt;
    JournalCut cut{.before = size, .after = size};
    std::string tail(keptBytes_ < size ? keptBytes_ : size, '\0');
    errno = 0;
    FileDescriptor file(::open(file_.c_str(), O_RDONLY | O_CLOEXEC));
    if (!file.valid() || !readAt(file.get(), tail.data(), tail.size(), static_cast<off_t>(size - tail.size()))) {
        cut.failure = "cannot read " + file_.string() + ": " + lastError().message();
    }
    std::string_view kept = withoutFirstLine(tail);
    // Temporary file, then rename: a crash mid-cut leaves the old journal whole.
    if (cut.failure.empty()) cut.failure = replaceFileAtomically(file_, kept).failure;
    if (!cut.failure.empty()) {
        nextCutAt_ = size + keptBytes_;
        return cut;
    }
    nextCutAt_ = 0;
    cut.after = kept.size();
    appendFile_ = FileDescriptor(-1);  // the old file, gone from the folder: its space is freed now
    return cut;
}

JournalRead EventLog::forEachLine(const std::function<void(std::string_view line)>& visit) {
    JournalRead read;
    endsWithOwnLine_ = false;  // reading may cut a torn line off the end
    struct stat info {};
    if (::stat(file_.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return read;
    restrictToOwner(file_);
    auto size = static_cast<std::uint64_t>(info.st_size);
    read.cut = cutIfOverLimit(size);
    const std::optional<JournalCut>& cut = read.cut;

    FileDescriptor file(::open(file_.c_str(), O_RDONLY | O_CLOEXEC));
    if (!file.valid()) return read;
    // A cut that could not be written back still bounds the replay: only the
    // lines within the kept part are read, and the next start tries again.
    off_t offset = 0;
    bool skipFirstLine = false;
    if (cut && !cut->failure.empty() && size > keptBytes_) {
        offset = static_cast<off_t>(size - keptBytes_);
        skipFirstLine = true;
    }

    LineSplitter lines(visit);
    std::vector<char> piece(kReadPiece);
    for (;;) {
        ssize_t got = ::pread(file.get(), piece.data(), piece.size(), offset);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return read;  // unreadable from here: what came so far stands
        if (got == 0) break;
        offset += got;
        std::string_view bytes(piece.data(), static_cast<std::size_t>(got));
        if (skipFirstLine) {
            auto feed = bytes.find('\n');
            if (feed == std::string_view::npos) continue;
            bytes.remove_prefix(feed + 1);
            skipFirstLine = false;
        }
        lines.feed(bytes);
    }
    bytes_ = static_cast<std::uint64_t>(offset);
    const std::string& unfinished = lines.unfinished();
    if (unfinished.empty()) return read;
    if (isWholeObject(unfinished)) {
        visit(unfinished);
        if (appendToFile(file_, "\n")) ++bytes_;
    } else {
        // Otherwise every later start would skip it again; a failure here
        // leaves it to the next append, which drops it before writing.
        read.tornBytes = unfinished.size();
        const off_t whole = offset - static_cast<off_t>(unfinished.size());
        if (::truncate(file_.c_str(), whole) == 0) bytes_ = static_cast<std::uint64_t>(whole);
    }
    return read;
}

}  // namespace corvane
