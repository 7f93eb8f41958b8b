// zlib's inflate in gzip mode, fed the whole body at once and drained in
// pieces into a string that never grows past the cap.
#include "corvane_hub/net/gzip_body.h"

#include <zlib.h>

#include <array>
#include <climits>

namespace corvane {
namespace {

// 16 + the largest window: gzip framing only (no raw or zlib streams).
constexpr int kGzipWindowBits = 16 + MAX_WBITS;
constexpr std::size_t kPieceSize = 64 * 1024;

class Inflater {
public:
    Inflater() { ready_ = inflateInit2(&stream_, kGzipWindowBits) == Z_OK; }
    ~Inflater() {
        if (ready_) inflateEnd(&stream_);
    }
    Inflater(const Inflater&) = delete;
    Inflater& operator=(const Inflater&) = delete;

    std::variant<std::string, InflateFailure> run(std::string_view body, std::size_t maxSize) {
        // zlib counts input in 32-bit units; a larger body is over any cap we use anyway.
        if (!ready_ || body.empty() || body.size() > UINT_MAX) return InflateFailure::corrupt;
        stream_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(body.data()));
        stream_.avail_in = static_cast<uInt>(body.size());
        std::string out;
        std::array<unsigned char, kPieceSize> piece;
        for (;;) {
            stream_.next_out = piece.data();
            stream_.avail_out = static_cast<uInt>(piece.size());
            int status = inflate(&stream_, Z_NO_FLUSH);
            std::size_t produced = piece.size() - stream_.avail_out;
            if (out.size() + produced > maxSize) return InflateFailure::tooLarge;
            out.append(reinterpret_cast<const char*>(piece.data()), produced);
            if (status == Z_STREAM_END) {
                if (stream_.avail_in == 0) return out;
                // Another member follows (gzip allows several one after the other).
                if (inflateReset(&stream_) != Z_OK) return InflateFailure::corrupt;
                continue;
            }
            if (status == Z_BUF_ERROR && stream_.avail_in == 0) return InflateFailure::corrupt;  // cut short
            if (status != Z_OK && status != Z_BUF_ERROR) return InflateFailure::corrupt;
        }
    }

private:
    z_stream stream_{};
    bool ready_ = false;
};

}  // namespace

std::variant<std::string, InflateFailure> inflateGzip(std::string_view body, std::size_t maxSize) {
    Inflater inflater;
    return inflater.run(body, maxSize);
}

}  // namespace corvane
