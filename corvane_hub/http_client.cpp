// The client on Beast: resolve, connect, TLS handshake for https, write, read,
// close. A watchdog covers every step, the resolver included.
#include "corvane_hub/http_client.h"

// GCC 12 takes Asio's aligned coroutine-frame allocation for a mismatched
// new/delete pair once it inlines the frame's operator new; it is not one.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <algorithm>

#include <openssl/ssl.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/host_name_verification.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>

namespace corvane {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace ssl = asio::ssl;
using asio::awaitable;
using asio::ip::tcp;
using Request = http::request<http::string_body>;
constexpr auto kNoThrow = asio::as_tuple(asio::use_awaitable);

// One connection. Touched only on the exchange's executor.
struct Line {
    Line(const asio::any_io_executor& executor, ssl::context* tls) : resolver(executor) {
        if (tls) {
            secure.emplace(executor, *tls);
        } else {
            plain.emplace(executor);
        }
    }

    beast::tcp_stream& lowest() { return secure ? beast::get_lowest_layer(*secure) : *plain; }

    // Ends whatever step is running, saying why; the steps after it are not taken.
    void cut(std::string why) {
        if (!cutBecause.empty()) return;
        cutBecause = std::move(why);
        resolver.cancel();
        lowest().close();
    }

    tcp::resolver resolver;
    std::optional<beast::tcp_stream> plain;
    std::optional<beast::ssl_stream<beast::tcp_stream>> secure;
    std::string cutBecause;  // empty while not cut
};

// Removes an exchange from the registry however the coroutine leaves.
struct Registration {
    ConnectionRegistry& registry;
    std::uint64_t id;
    ~Registration() { registry.remove(id); }
};

bool hasControl(std::string_view text) {
    return std::any_of(text.begin(), text.end(), [](unsigned char c) { return c < 0x20 || c == 0x7F; });
}

bool isIpAddress(const std::string& host) {
    boost::system::error_code error;
    asio::ip::make_address(host, error);
    return !error;
}

HttpOutcome failed(const Line& line, const std::string& step, const boost::system::error_code& error) {
    if (!line.cutBecause.empty()) return {std::nullopt, line.cutBecause};
    // The stream's own expiry and the watchdog share the deadline; either may come first.
    if (error == beast::error::timeout) return {std::nullopt, "timed out"};
    return {std::nullopt, step + ": " + error.message()};
}

// Writes the request and reads the reply on a connected (and, for TLS,
// handshaken) stream.
template <class Stream>
awaitable<HttpOutcome> converse(Stream& stream, Line& line, Request& request, std::size_t maxReplyBytes) {
    auto [writeError, written] = co_await http::async_write(stream, request, kNoThrow);
    if (writeError || !line.cutBecause.empty()) co_return failed(line, "cannot send", writeError);

    beast::flat_buffer buffer;
    http::response_parser<http::string_body> parser;
    parser.body_limit(maxReplyBytes);
    auto [readError, read] = co_await http::async_read(stream, buffer, parser, kNoThrow);
    if (readError || !line.cutBecause.empty()) co_return failed(line, "no reply", readError);
    co_return HttpOutcome{HttpReply{parser.get().result_int(), std::move(parser.get().body())}, ""};
}

}  // namespace

HttpClient::HttpClient(std::size_t maxReplyBytes) : maxReplyBytes_(maxReplyBytes) {}

ssl::context& HttpClient::tlsContext() {
    // Made on the first https call: reading the system's authorities costs a
    // few megabytes that a hub speaking plain http never needs.
    std::call_once(tlsMade_, [this] {
        tls_ = std::make_unique<ssl::context>(ssl::context::tls_client);
        boost::system::error_code ignored;
        // Without the system's authorities every certificate fails to verify,
        // which the exchanges then report.
        tls_->set_default_verify_paths(ignored);
        tls_->set_verify_mode(ssl::verify_peer, ignored);
        SSL_CTX_set_min_proto_version(tls_->native_handle(), TLS1_2_VERSION);
    });
    return *tls_;
}

HttpClient::~HttpClient() = default;

awaitable<HttpOutcome> HttpClient::exchange(const HttpUrl& url, HttpCall call, Deadline deadline) {
    for (const auto& [name, value] : call.headers) {
        if (name.empty() || hasControl(name) || name.find(':') != std::string::npos || hasControl(value)) {
            co_return HttpOutcome{std::nullopt, "a header that cannot be sent as it is"};
        }
    }
    auto executor = co_await asio::this_coro::executor;
    auto line = std::make_shared<Line>(executor, url.tls ? &tlsContext() : nullptr);
    std::weak_ptr<Line> weak = line;
    auto added = exchanges_.add([executor, weak] {
        asio::post(executor, [weak] {
            if (auto l = weak.lock()) l->cut(HttpOutcome::kStopped);
        });
    });
    if (!added.id) co_return HttpOutcome{std::nullopt, HttpOutcome::kStopped};
    Registration registration{exchanges_, *added.id};

    asio::steady_timer watchdog(executor, deadline);
    watchdog.async_wait([weak](const boost::system::error_code& error) {
        if (auto l = weak.lock(); l && !error) l->cut("timed out");
    });
    line->lowest().expires_at(deadline);

    auto [resolveError, endpoints] = co_await line->resolver.async_resolve(url.host, url.port, kNoThrow);
    if (resolveError || !line->cutBecause.empty()) co_return failed(*line, "cannot resolve " + url.host, resolveError);
    auto [connectError, connected] = co_await line->lowest().async_connect(endpoints, kNoThrow);
    if (connectError || !line->cutBecause.empty()) co_return failed(*line, "cannot connect", connectError);

    Request request{call.method == "POST" ? http::verb::post : http::verb::get, call.target, 11};
    request.set(http::field::host, url.hostField);
    request.set(http::field::user_agent, "corvane-hub/" CORVANE_VERSION);
    for (const auto& [name, value] : call.headers) request.set(name, value);
    if (call.method == "POST") request.body() = std::move(call.body);
    request.keep_alive(false);
    request.prepare_payload();

    HttpOutcome outcome;
    if (line->secure) {
        auto& stream = *line->secure;
        // Server Name Indication names a host, never an address.
        if (!isIpAddress(url.host)) SSL_set_tlsext_host_name(stream.native_handle(), url.host.c_str());
        stream.set_verify_mode(ssl::verify_peer);
        stream.set_verify_callback(ssl::host_name_verification(url.host));
        auto [handshakeError] = co_await stream.async_handshake(ssl::stream_base::client, kNoThrow);
        if (handshakeError || !line->cutBecause.empty()) {
            co_return failed(*line, "TLS handshake failed", handshakeError);
        }
        outcome = co_await converse(stream, *line, request, maxReplyBytes_);
    } else {
        outcome = co_await converse(*line->plain, *line, request, maxReplyBytes_);
    }
    watchdog.cancel();
    // One request per connection: closed without TLS's closing exchange,
    // which a peer that has answered need not take part in.
    beast::error_code ignored;
    line->lowest().socket().shutdown(tcp::socket::shutdown_both, ignored);
    line->lowest().close();
    co_return outcome;
}

}  // namespace corvane
