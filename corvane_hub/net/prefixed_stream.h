// The byte stream under a screen's WebSocket. It first hands out bytes already
// read from the socket, then reads the socket itself: the HTTP side may have
// read past the upgrade request's headers, and those bytes are the first
// WebSocket frames. Its first write, the handshake answer, goes out without
// the Server line that Beast always adds (it names the library and version).
#pragma once

#include <algorithm>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/bind_handler.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/core/role.hpp>
#include <boost/beast/core/stream_traits.hpp>
#include <boost/beast/websocket/teardown.hpp>

namespace corvane {

template <class NextLayer>
class PrefixedStream {
public:
    using executor_type = typename NextLayer::executor_type;

    PrefixedStream(NextLayer next, std::string prefix) : next_(std::move(next)), prefix_(std::move(prefix)) {}

    executor_type get_executor() noexcept { return next_.get_executor(); }
    NextLayer& next_layer() noexcept { return next_; }
    const NextLayer& next_layer() const noexcept { return next_; }

    template <class MutableBuffers, class Handler>
    auto async_read_some(const MutableBuffers& buffers, Handler&& handler) {
        return boost::asio::async_initiate<Handler, void(boost::beast::error_code, std::size_t)>(
            [this](auto completion, const MutableBuffers& buffers) {
                if (prefix_.empty()) {
                    next_.async_read_some(buffers, std::move(completion));
                    return;
                }
                std::size_t copied = boost::asio::buffer_copy(buffers, boost::asio::buffer(prefix_));
                prefix_.erase(0, copied);
                // Complete through the executor, never inside the initiating call.
                auto executor = boost::asio::get_associated_executor(completion, next_.get_executor());
                boost::asio::post(executor, boost::beast::bind_front_handler(std::move(completion),
                                                                             boost::beast::error_code(), copied));
            },
            handler, buffers);
    }

    template <class ConstBuffers, class Handler>
    auto async_write_some(const ConstBuffers& buffers, Handler&& handler) {
        return boost::asio::async_initiate<Handler, void(boost::beast::error_code, std::size_t)>(
            [this](auto completion, const ConstBuffers& buffers) {
                if (handshakeWritten_) {
                    next_.async_write_some(buffers, std::move(completion));
                    return;
                }
                handshakeWritten_ = true;
                std::size_t size = boost::asio::buffer_size(buffers);
                auto answer = std::make_shared<std::string>(size, '\0');
                boost::asio::buffer_copy(boost::asio::buffer(*answer), buffers);
                withoutServerLine(*answer);
                // All of it is written, so all of the caller's bytes count as written.
                auto executor = boost::asio::get_associated_executor(completion, next_.get_executor());
                boost::asio::async_write(
                    next_, boost::asio::buffer(*answer),
                    boost::asio::bind_executor(
                        executor, [answer, size, completion = std::move(completion)](
                                      boost::beast::error_code error, std::size_t) mutable {
                            std::move(completion)(error, error ? 0 : size);
                        }));
            },
            handler, buffers);
    }

private:
    // Removes the head's "Server:" line, if any, from an HTTP answer.
    static void withoutServerLine(std::string& answer) {
        std::string_view text = answer;
        auto headEnd = text.find("\r\n\r\n");
        auto line = text.find("\r\nServer:");
        if (line == std::string_view::npos || headEnd == std::string_view::npos || line >= headEnd) return;
        auto lineEnd = text.find("\r\n", line + 2);
        answer.erase(line, lineEnd - line);
    }

    NextLayer next_;
    std::string prefix_;
    bool handshakeWritten_ = false;
};

// The WebSocket close handshake tears down the stream underneath.
template <class NextLayer>
void teardown(boost::beast::role_type role, PrefixedStream<NextLayer>& stream, boost::beast::error_code& ec) {
    using boost::beast::websocket::teardown;
    teardown(role, stream.next_layer(), ec);
}

template <class NextLayer, class TeardownHandler>
void async_teardown(boost::beast::role_type role, PrefixedStream<NextLayer>& stream, TeardownHandler&& handler) {
    using boost::beast::websocket::async_teardown;
    async_teardown(role, stream.next_layer(), std::forward<TeardownHandler>(handler));
}

}  // namespace corvane
