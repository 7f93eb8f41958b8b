// Inflates the messages of one permessage-deflate WebSocket connection, the
// way a browser does: one raw deflate stream for the whole connection (the
// server may refer back to earlier messages), each message ending in the
// empty block the sender left off.
#pragma once

#include <zlib.h>

#include <optional>
#include <string>
#include <string_view>

namespace corvane::test {

class MessageInflater {
public:
    MessageInflater() { ok_ = inflateInit2(&stream_, -MAX_WBITS) == Z_OK; }
    ~MessageInflater() {
        if (ok_) inflateEnd(&stream_);
    }
    MessageInflater(const MessageInflater&) = delete;
    MessageInflater& operator=(const MessageInflater&) = delete;

    // The message's text; none when it does not inflate.
    std::optional<std::string> inflate(std::string_view payload) {
        if (!ok_) return std::nullopt;
        std::string input(payload);
        input.append("\x00\x00\xff\xff", 4);
        stream_.next_in = reinterpret_cast<Bytef*>(input.data());
        stream_.avail_in = static_cast<uInt>(input.size());
        std::string out;
        char chunk[16384];
        // A full chunk may mean more output is waiting.
        do {
            stream_.next_out = reinterpret_cast<Bytef*>(chunk);
            stream_.avail_out = sizeof chunk;
            int status = ::inflate(&stream_, Z_SYNC_FLUSH);
            if (status != Z_OK && status != Z_BUF_ERROR) return std::nullopt;
            out.append(chunk, sizeof chunk - stream_.avail_out);
        } while (stream_.avail_out == 0);
        if (stream_.avail_in != 0) return std::nullopt;
        return out;
    }

private:
    z_stream stream_{};
    bool ok_ = false;
};

}  // namespace corvane::test
