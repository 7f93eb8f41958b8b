// Test-only clients over real loopback sockets: raw HTTP/1.1 bytes in and out,
// and a minimal WebSocket client (handshake, masked frames out, frames in).
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace corvane::test {

using namespace std::chrono_literals;

struct HttpResponse {
    int status = 0;
    std::string reason;
    std::map<std::string, std::string> headers;  // names in lower case
    std::string body;
};

class TestConnection {
public:
    // Connects to `address` (an IPv4 literal), loopback unless told.
    explicit TestConnection(std::uint16_t port, const std::string& address = "127.0.0.1");
    ~TestConnection();
    TestConnection(const TestConnection&) = delete;
    TestConnection& operator=(const TestConnection&) = delete;
    TestConnection(TestConnection&& other) noexcept;

    bool connected() const { return fd_ >= 0; }
    int nativeHandle() const { return fd_; }
    // True when bytes already received wait in the buffer.
    bool hasBuffered() const { return !buffer_.empty(); }
    // False when the peer is gone.
    bool send(std::string_view bytes);
    // One response (status line, headers, Content-Length body); none when the
    // connection closed or nothing complete came in time.
    std::optional<HttpResponse> readResponse(std::chrono::milliseconds timeout = 5s);
    // True when the peer closed (or reset) the connection within `timeout`.
    bool closedByPeer(std::chrono::milliseconds timeout = 5s);
    // Exactly `count` bytes, or none (then nothing is consumed).
    std::optional<std::string> readBytes(std::size_t count, std::chrono::milliseconds timeout = 5s);
    // Waits until at least `count` bytes are buffered; false on close or timeout.
    bool buffer(std::size_t count, std::chrono::steady_clock::time_point deadline);
    std::string_view buffered() const { return buffer_; }
    void consume(std::size_t count) { buffer_.erase(0, count); }
    // Half-closes our side: the peer reads the end of our bytes.
    void shutdownWrite();

private:
    bool fill(std::chrono::steady_clock::time_point deadline);

    int fd_ = -1;
    std::string buffer_;  // received, not yet consumed
};

// A request with Content-Length (when `body` is given) and Connection: close.
HttpResponse httpRequest(std::uint16_t port, std::string_view method, std::string_view target,
                         const std::map<std::string, std::string>& headers = {}, std::optional<std::string> body = {});

class TestWebSocket {
public:
    struct Frame {
        int opcode = 0;  // 1 text, 2 binary, 8 close, 9 ping, 10 pong
        std::string payload;
        bool fin = true;
        // For a close frame: the status code, 0 when none.
        int closeCode() const;
    };

    // Sends the upgrade request with `host` in its Host header (plus
    // `extraHeaders` lines and then `trailing` bytes in the same write) to
    // `address` and reads the answer. `accepted` is true on 101.
    TestWebSocket(std::uint16_t port, std::string_view target = "/ws", std::string_view extraHeaders = "",
                  std::string_view trailing = "", std::string_view host = "127.0.0.1",
                  const std::string& address = "127.0.0.1");

    bool accepted() const { return accepted_; }
    // For poll(): readable, or a frame's bytes already buffered.
    int nativeHandle() const { return connection_.nativeHandle(); }
    bool hasBuffered() const { return connection_.hasBuffered(); }
    const HttpResponse& handshake() const { return handshake_; }

    // The next whole frame; none on close or timeout, and then nothing is consumed.
    std::optional<Frame> readFrame(std::chrono::milliseconds timeout = 5s);
    void sendFrame(int opcode, std::string_view payload);
    void sendText(std::string_view text) { sendFrame(1, text); }
    void sendClose(int code);
    bool closedByPeer(std::chrono::milliseconds timeout = 5s) { return connection_.closedByPeer(timeout); }
    // Half-closes the TCP connection, as a client does after the close handshake.
    void finishSending() { connection_.shutdownWrite(); }

    // A masked client frame, as bytes.
    static std::string encodeFrame(int opcode, std::string_view payload);

private:
    TestConnection connection_;
    HttpResponse handshake_;
    bool accepted_ = false;
};

}  // namespace corvane::test
