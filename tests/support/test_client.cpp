// POSIX sockets with poll() timeouts; just enough HTTP and WebSocket for tests.
#include "tests/support/test_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace corvane::test {
namespace {

std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

int remainingMillis(std::chrono::steady_clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    return static_cast<int>(std::max<long long>(0, left.count()));
}

}  // namespace

TestConnection::TestConnection(std::uint16_t port, const std::string& to) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    if (::inet_pton(AF_INET, to.c_str(), &address.sin_addr) != 1 ||
        ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd_);
        fd_ = -1;
        return;
    }
    int one = 1;
    ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

TestConnection::~TestConnection() {
    if (fd_ >= 0) ::close(fd_);
}

TestConnection::TestConnection(TestConnection&& other) noexcept : fd_(other.fd_), buffer_(std::move(other.buffer_)) {
    other.fd_ = -1;
}

bool TestConnection::send(std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t sent = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (sent < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
    return true;
}

void TestConnection::shutdownWrite() { ::shutdown(fd_, SHUT_WR); }

// Reads what is available into the buffer; false on close, error or timeout.
bool TestConnection::fill(std::chrono::steady_clock::time_point deadline) {
    pollfd ready{fd_, POLLIN, 0};
    int polled = ::poll(&ready, 1, remainingMillis(deadline));
    if (polled <= 0) return false;
    char chunk[65536];
    ssize_t got = ::recv(fd_, chunk, sizeof chunk, 0);
    if (got <= 0) return false;
    buffer_.append(chunk, static_cast<std::size_t>(got));
    return true;
}

std::optional<HttpResponse> TestConnection::readResponse(std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    std::size_t headEnd;
    while ((headEnd = buffer_.find("\r\n\r\n")) == std::string::npos) {
        if (!fill(deadline)) return std::nullopt;
    }
    HttpResponse response;
    std::string head = buffer_.substr(0, headEnd);
    std::size_t lineEnd = head.find("\r\n");
    std::string statusLine = head.substr(0, lineEnd);
    // "HTTP/1.1 200 OK"
    auto firstSpace = statusLine.find(' ');
    auto secondSpace = statusLine.find(' ', firstSpace + 1);
    response.status = std::stoi(statusLine.substr(firstSpace + 1, secondSpace - firstSpace - 1));
    response.reason = secondSpace == std::string::npos ? "" : statusLine.substr(secondSpace + 1);
    std::size_t at = lineEnd == std::string::npos ? head.size() : lineEnd + 2;
    while (at < head.size()) {
        std::size_t end = head.find("\r\n", at);
        if (end == std::string::npos) end = head.size();
        std::string line = head.substr(at, end - at);
        auto colon = line.find(':');
        std::string value = line.substr(colon + 1);
        value.erase(0, value.find_first_not_of(' '));
        response.headers[lower(line.substr(0, colon))] = value;
        at = end + 2;
    }
    buffer_.erase(0, headEnd + 4);
    std::size_t length = 0;
    if (auto it = response.headers.find("content-length"); it != response.headers.end()) length = std::stoul(it->second);
    while (buffer_.size() < length) {
        if (!fill(deadline)) return std::nullopt;
    }
    response.body = buffer_.substr(0, length);
    buffer_.erase(0, length);
    return response;
}

bool TestConnection::buffer(std::size_t count, std::chrono::steady_clock::time_point deadline) {
    while (buffer_.size() < count) {
        if (!fill(deadline)) return false;
    }
    return true;
}

std::optional<std::string> TestConnection::readBytes(std::size_t count, std::chrono::milliseconds timeout) {
    if (!buffer(count, std::chrono::steady_clock::now() + timeout)) return std::nullopt;
    std::string bytes = buffer_.substr(0, count);
    buffer_.erase(0, count);
    return bytes;
}

bool TestConnection::closedByPeer(std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        pollfd ready{fd_, POLLIN, 0};
        if (::poll(&ready, 1, remainingMillis(deadline)) <= 0) return false;
        char chunk[65536];
        ssize_t got = ::recv(fd_, chunk, sizeof chunk, 0);
        if (got <= 0) return true;
        buffer_.append(chunk, static_cast<std::size_t>(got));
    }
}

HttpResponse httpRequest(std::uint16_t port, std::string_view method, std::string_view target,
                         const std::map<std::string, std::string>& headers, std::optional<std::string> body) {
    TestConnection connection(port);
    std::string request = std::string(method) + " " + std::string(target) + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    for (const auto& [name, value] : headers) request += name + ": " + value + "\r\n";
    if (body) request += "Content-Length: " + std::to_string(body->size()) + "\r\n";
    request += "Connection: close\r\n\r\n";
    if (body) request += *body;
    connection.send(request);
    return connection.readResponse().value_or(HttpResponse{});
}

int TestWebSocket::Frame::closeCode() const {
    if (opcode != 8 || payload.size() < 2) return 0;
    return (static_cast<unsigned char>(payload[0]) << 8) | static_cast<unsigned char>(payload[1]);
}

TestWebSocket::TestWebSocket(std::uint16_t port, std::string_view target, std::string_view extraHeaders,
                             std::string_view trailing, std::string_view host, const std::string& address)
    : connection_(port, address) {
    std::string request = "GET " + std::string(target) + " HTTP/1.1\r\nHost: " + std::string(host) +
                          "\r\nConnection: Upgrade\r\nUpgrade: websocket\r\n"
                          "Sec-WebSocket-Version: 13\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n" +
                          std::string(extraHeaders) + "\r\n" + std::string(trailing);
    connection_.send(request);
    handshake_ = connection_.readResponse().value_or(HttpResponse{});
    accepted_ = handshake_.status == 101 && handshake_.headers["sec-websocket-accept"] == "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=";
}

std::optional<TestWebSocket::Frame> TestWebSocket::readFrame(std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    if (!connection_.buffer(2, deadline)) return std::nullopt;
    auto byteAt = [&](std::size_t i) { return static_cast<unsigned char>(connection_.buffered()[i]); };
    std::size_t headerSize = 2;
    std::uint64_t length = byteAt(1) & 0x7f;
    if (length >= 126) {
        std::size_t extended = length == 126 ? 2 : 8;
        headerSize += extended;
        if (!connection_.buffer(headerSize, deadline)) return std::nullopt;
        length = 0;
        for (std::size_t i = 2; i < headerSize; ++i) length = (length << 8) | byteAt(i);
    }
    if (!connection_.buffer(headerSize + length, deadline)) return std::nullopt;
    Frame frame;
    frame.fin = (byteAt(0) & 0x80) != 0;
    frame.opcode = byteAt(0) & 0x0f;
    frame.payload = std::string(connection_.buffered().substr(headerSize, length));
    connection_.consume(headerSize + length);
    return frame;
}

std::string TestWebSocket::encodeFrame(int opcode, std::string_view payload) {
    std::string frame;
    frame.push_back(static_cast<char>(0x80 | opcode));
    if (payload.size() < 126) {
        frame.push_back(static_cast<char>(0x80 | payload.size()));
    } else if (payload.size() < 65536) {
        frame.push_back(static_cast<char>(0x80 | 126));
        frame.push_back(static_cast<char>(payload.size() >> 8));
        frame.push_back(static_cast<char>(payload.size() & 0xff));
    } else {
        frame.push_back(static_cast<char>(0x80 | 127));
        for (int shift = 56; shift >= 0; shift -= 8) frame.push_back(static_cast<char>((payload.size() >> shift) & 0xff));
    }
    const unsigned char mask[4] = {0x12, 0x34, 0x56, 0x78};
    frame.append(reinterpret_cast<const char*>(mask), 4);
    for (std::size_t i = 0; i < payload.size(); ++i) frame.push_back(static_cast<char>(payload[i] ^ mask[i % 4]));
    return frame;
}

void TestWebSocket::sendFrame(int opcode, std::string_view payload) { connection_.send(encodeFrame(opcode, payload)); }

void TestWebSocket::sendClose(int code) {
    std::string payload = {static_cast<char>(code >> 8), static_cast<char>(code & 0xff)};
    sendFrame(8, payload);
}

}  // namespace corvane::test
