// One https request from a verb: an Asio stream around the connected socket,
// the module's handshake and conversation, all on this thread.
#include "corvane_hub/cli/client/hub_tls_exchange.h"

#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/tcp_stream.hpp>

#include "corvane_hub/net/http_conversation.h"
#include "corvane_hub/net/tls_module.h"

namespace corvane {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using asio::ip::tcp;

// The protocol of a connected socket, for handing it to Asio.
tcp protocolOf(int fd) {
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    return address.ss_family == AF_INET6 ? tcp::v6() : tcp::v4();
}

}  // namespace

HubExchange tlsHubExchange(int fd, const HubTarget& hub, std::string_view method, std::string_view path,
                           std::string_view body, std::chrono::steady_clock::time_point deadline,
                           std::size_t maxReplyBytes) {
    HubExchange exchange;
    auto module = TlsModule::loadForExchange(exchange.failure);
    if (!module) {
        ::close(fd);
        return exchange;
    }
    asio::io_context io;
    tcp::socket socket(io);
    boost::system::error_code error;
    socket.assign(protocolOf(fd), fd, error);
    if (error) {
        ::close(fd);
        exchange.failure = "cannot use the connection: " + error.message();
        return exchange;
    }
    beast::tcp_stream stream(std::move(socket));
    stream.expires_at(deadline);

    HttpRequestMessage request{method == "POST" ? http::verb::post : http::verb::get,
                               hub.url.basePath + std::string(path), 11};
    request.set(http::field::host, hub.url.hostField);
    if (!hub.token.empty()) request.set("x-cc-token", hub.token);
    if (!hub.controlToken.empty()) request.set(http::field::authorization, "Bearer " + hub.controlToken);
    if (!body.empty() || method == "POST") {
        request.set(http::field::content_type, "application/json");
        request.body() = std::string(body);
    }
    request.keep_alive(false);
    request.prepare_payload();

    // Everything the exchange uses outlives the io_context's run.
    HttpOutcome outcome;
    asio::co_spawn(io, module->converse(stream, hub.url.host, request, maxReplyBytes),
                   [&outcome](const std::exception_ptr&, HttpOutcome done) { outcome = std::move(done); });
    io.run();
    stream.close();
    if (outcome.reply) {
        exchange.reply = HubReply{static_cast<int>(outcome.reply->status), std::move(outcome.reply->body)};
    } else {
        exchange.failure = outcome.failure + " (" + hub.urlText + ")";
    }
    return exchange;
}

}  // namespace corvane
