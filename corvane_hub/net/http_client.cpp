// The client on Beast: resolve, connect, write, read, close; for https the
// module shakes hands on the connected stream and converses over TLS. A
// watchdog covers every step, the resolver included.
#include "corvane_hub/net/http_client.h"

// GCC 12 takes Asio's aligned coroutine-frame allocation for a mismatched
// new/delete pair once it inlines the frame's operator new; it is not one.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <algorithm>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/beast/core/tcp_stream.hpp>

#include "corvane_hub/net/http_conversation.h"
#include "corvane_hub/net/tls_module.h"

namespace corvane {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using asio::awaitable;
using asio::ip::tcp;
constexpr auto kNoThrow = asio::as_tuple(asio::use_awaitable);

// One connection. Touched only on the exchange's executor.
struct Line {
    explicit Line(const asio::any_io_executor& executor) : resolver(executor), stream(executor) {}

    // Ends whatever step is running, saying why; the steps after it are not taken.
    void cut(std::string why) {
        if (!cutBecause.empty()) return;
        cutBecause = std::move(why);
        resolver.cancel();
        stream.close();
    }

    // A cut outranks the failure it caused.
    HttpOutcome failed(const std::string& step, const boost::system::error_code& error) const {
        if (!cutBecause.empty()) return {std::nullopt, cutBecause};
        return stepFailed(step, error);
    }

    tcp::resolver resolver;
    beast::tcp_stream stream;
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

}  // namespace

HttpClient::HttpClient(std::size_t maxReplyBytes) : maxReplyBytes_(maxReplyBytes) {}

HttpClient::~HttpClient() = default;

const TlsModule* HttpClient::tlsModule() {
    // Loaded on the first https call: OpenSSL and the system's authorities
    // cost megabytes that a hub speaking plain http never needs.
    std::call_once(tlsTried_, [this] { tls_ = TlsModule::loadForExchange(tlsMissing_); });
    return tls_.get();
}

awaitable<HttpOutcome> HttpClient::exchange(const HttpUrl& url, HttpCall call, Deadline deadline) {
    for (const auto& [name, value] : call.headers) {
        if (name.empty() || hasControl(name) || name.find(':') != std::string::npos || hasControl(value)) {
            co_return HttpOutcome{std::nullopt, "a header that cannot be sent as it is"};
        }
    }
    const TlsModule* tls = url.tls ? tlsModule() : nullptr;
    if (url.tls && !tls) co_return HttpOutcome{std::nullopt, tlsMissing_};

    auto executor = co_await asio::this_coro::executor;
    auto line = std::make_shared<Line>(executor);
    std::weak_ptr<Line> weak = line;
    auto added = exchanges_.add([executor, weak](ConnectionRegistry::StopReason) {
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
    // The stream's own expiry shares the deadline with the watchdog; either may come first.
    line->stream.expires_at(deadline);

    auto [resolveError, endpoints] = co_await line->resolver.async_resolve(url.host, url.port, kNoThrow);
    if (resolveError || !line->cutBecause.empty()) co_return line->failed("cannot resolve " + url.host, resolveError);
    auto [connectError, connected] = co_await line->stream.async_connect(endpoints, kNoThrow);
    if (connectError || !line->cutBecause.empty()) co_return line->failed("cannot connect", connectError);

    HttpRequestMessage request{call.method == "POST" ? http::verb::post : http::verb::get, call.target, 11};
    request.set(http::field::host, url.hostField);
    request.set(http::field::user_agent, "corvane-hub/" CORVANE_VERSION);
    for (const auto& [name, value] : call.headers) request.set(name, value);
    if (call.method == "POST") request.body() = std::move(call.body);
    request.keep_alive(false);
    request.prepare_payload();

    // Not one conditional expression: GCC 12 miscompiles co_await in one.
    HttpOutcome outcome;
    if (tls) {
        outcome = co_await tls->converse(line->stream, url.host, request, maxReplyBytes_);
    } else {
        outcome = co_await converseOver(line->stream, request, maxReplyBytes_);
    }
    if (!line->cutBecause.empty()) outcome = {std::nullopt, line->cutBecause};
    watchdog.cancel();
    // One request per connection, closed at once.
    beast::error_code ignored;
    line->stream.socket().shutdown(tcp::socket::shutdown_both, ignored);
    line->stream.close();
    co_return outcome;
}

}  // namespace corvane
