// The accept loop and one coroutine per HTTP connection: read, parse with
// llhttp, check the head, read the body, let its route answer (routes.h),
// write; linger after a refusal; hand an upgrade to its WebSocket session.
#include "corvane_hub/server/http_server.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <memory>
#include <optional>
#include <string_view>
#include <tuple>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/tcp_stream.hpp>

#include "corvane_hub/net/http_reply.h"
#include "corvane_hub/net/http_request.h"
#include "corvane_hub/server/checks/answer.h"
#include "corvane_hub/server/checks/refusal_notices.h"
#include "corvane_hub/server/checks/request_head.h"
#include "corvane_hub/server/request_log.h"
#include "corvane_hub/server/routes.h"
#include "corvane_hub/server/ws_session.h"

namespace corvane {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
using asio::awaitable;
using asio::use_awaitable;
using asio::ip::tcp;

// Writing an answer to a peer that does not read.
constexpr auto kWriteTimeout = std::chrono::seconds(30);
// After refusing a request whose body we will not read, keep reading (and
// dropping) for a moment so the peer sees the answer instead of a reset.
constexpr auto kLingerTime = std::chrono::seconds(2);
constexpr std::size_t kLingerBytes = 4 * 1024 * 1024;
// As deep as the system lets a queue be by default (net.core.somaxconn): a
// flood of connections that come back at once must not fill it, or a hook's
// SYN is dropped and its client sends it again only a second later.
constexpr int kListenBacklog = 4096;
constexpr std::size_t kReadChunk = 16 * 1024;
// Waiting before accepting again when the process is out of descriptors.
constexpr auto kAcceptRetryDelay = std::chrono::milliseconds(100);

constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";

// On the network unless the peer's address is a loopback one (also as an IPv4-mapped IPv6 address).
bool fromLoopback(const tcp::socket& socket) {
    beast::error_code error;
    auto peer = socket.remote_endpoint(error);
    if (error) return false;
    auto address = peer.address();
    if (address.is_v6() && address.to_v6().is_v4_mapped()) {
        return asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6()).is_loopback();
    }
    return address.is_loopback();
}

class HttpConnection : public std::enable_shared_from_this<HttpConnection> {
public:
    HttpConnection(tcp::socket socket, ServerContext& context)
        : fromLoopback_(fromLoopback(socket)),
          stream_(std::move(socket)),
          context_(context),
          deadline_(stream_.get_executor()) {}

    // Registers and serves the connection; when refused (stopping, or no room)
    // the socket closes with us.
    ConnectionRegistry::Added start(const Peer& peer) {
        auto self = shared_from_this();
        std::weak_ptr<HttpConnection> weak = self;
        auto added = context_.registry.add(peer, [weak](ConnectionRegistry::StopReason reason) {
            if (auto connection = weak.lock()) {
                asio::post(connection->stream_.get_executor(), [connection, reason] { connection->stop(reason); });
            }
        });
        if (!added.id) return added;
        registration_ = *added.id;
        peerAddress_ = peer.address;
        // One connection's failure must not end the hub: anything it throws is dropped here.
        asio::co_spawn(stream_.get_executor(), serve(self), [](std::exception_ptr) {});
        return added;
    }

private:
    enum class Next { keepGoing, close, handedOver };

    static awaitable<void> serve(std::shared_ptr<HttpConnection> self) {
        Next next = Next::keepGoing;
        while (next == Next::keepGoing) next = co_await self->step();
        self->endRequestClock();
        // A screen keeps the registration it was handed. The slot is free
        // before the peer sees the close.
        if (next != Next::handedOver) self->context_.registry.remove(self->registration_);
        if (next == Next::close) {
            beast::error_code ignored;
            self->stream_.socket().shutdown(tcp::socket::shutdown_both, ignored);
            self->stream_.close();
        }
    }

    // Parses what is buffered and acts on the parser's next step.
    awaitable<Next> step() {
        auto result = parser().feed(buffer_);
        buffer_.erase(0, result.consumed);
        switch (result.step) {
            case RequestParser::Step::needMore: co_return co_await readMore();
            case RequestParser::Step::headers: co_return co_await onHead();
            case RequestParser::Step::message: co_return co_await onMessage();
            case RequestParser::Step::upgrade: co_return co_await onUpgrade();
            case RequestParser::Step::failed: {
                const Answer refusal = protocolRefusal(result.status);
                co_return co_await refuseAndClose(refusal);
            }
        }
        co_return Next::close;
    }

    awaitable<Next> readMore() {
        if (requestStarted_) co_return co_await readRequestBytes();
        if (stopRequested_) co_return Next::close;
        // Between requests: a quiet connection simply closes when its time is up.
        stream_.expires_after(answered_ == 0 ? context_.limits.firstRequestIdle : context_.limits.keepAliveIdle);
        idle_ = true;
        // A new connection's request counts as begun (see ConnectionRegistry::add).
        if (answered_ > 0) context_.registry.markIdle(registration_);
        std::array<char, kReadChunk> chunk;
        auto [error, size] = co_await stream_.async_read_some(asio::buffer(chunk), asio::as_tuple(use_awaitable));
        idle_ = false;
        if (error) co_return Next::close;
        startRequestClock();
        buffer_.append(chunk.data(), size);
        co_return Next::keepGoing;
    }

    // Within a request the deadline timer, not the stream's own expiry, ends
    // the wait: the stream would close the socket before the 408 is written.
    awaitable<Next> readRequestBytes() {
        if (evicted_) co_return Next::close;
        if (std::chrono::steady_clock::now() >= requestDeadline_) {
            const Answer refusal = protocolRefusal(408);
            co_return co_await refuseAndClose(refusal);
        }
        stream_.expires_never();
        armDeadline();
        reading_ = true;
        std::array<char, kReadChunk> chunk;
        auto [error, size] = co_await stream_.async_read_some(asio::buffer(chunk), asio::as_tuple(use_awaitable));
        reading_ = false;
        // A half-sent head whose slot went to a newcomer ends without an answer.
        if (evicted_) co_return Next::close;
        // Cancelled by the deadline (the clock check above answers), or by a
        // stale timer of an earlier request (the read starts again).
        if (error == asio::error::operation_aborted) co_return Next::keepGoing;
        if (error) co_return Next::close;
        buffer_.append(chunk.data(), size);
        if (bodyArriving_) bodyReceived(size);
        co_return Next::keepGoing;
    }

    // A request's first byte is in: its head must follow within the head's
    // time, and until it has, a newcomer may take the slot.
    void startRequestClock() {
        if (requestStarted_) return;
        requestStarted_ = true;
        headArriving_ = true;
        context_.registry.markHeadArriving(registration_);
        requestStartedAt_ = std::chrono::steady_clock::now();
        requestDeadline_ = requestStartedAt_ + std::min(context_.limits.headTimeout, context_.limits.requestTimeout);
    }

    // The head is whole: the rest of the request has the request's time.
    void headArrived() {
        headArriving_ = false;
        context_.registry.markBusy(registration_);
        requestDeadline_ = requestStartedAt_ + context_.limits.requestTimeout;
    }

    // A body is to follow (after the 100 Continue, when one was asked for):
    // from now on it must keep earning its time. One that came whole with its
    // head has nothing left to earn.
    void startBodyClock(const HttpRequest& head) {
        if (!head.chunked && buffer_.size() >= head.contentLength.value_or(0)) return;
        bodyArriving_ = true;
        bodyStartedAt_ = std::chrono::steady_clock::now();
        bodyBytes_ = buffer_.size();
        noteBodyProgress();
    }

    void bodyReceived(std::size_t size) {
        bodyBytes_ += size;
        noteBodyProgress();
    }

    // The body's deadline: the grace and a share of time for every byte in so
    // far, within the request's time. The registry ranks bodies by it.
    void noteBodyProgress() {
        const ServerLimits& limits = context_.limits;
        auto requestEnd = requestStartedAt_ + limits.requestTimeout;
        requestDeadline_ = requestEnd;
        if (limits.minBodyRate > 0) {
            auto earned = std::chrono::microseconds(bodyBytes_ * 1'000'000 / limits.minBodyRate);
            requestDeadline_ = std::min(requestEnd, bodyStartedAt_ + limits.bodyGrace + earned);
        }
        context_.registry.markBodyArriving(registration_, requestDeadline_);
    }

    // The timer runs only while more of a request is awaited. Most requests
    // arrive whole in their first read and never set it: a timer that became
    // the reactor's earliest cost a system call to re-arm the reactor's own.
    void armDeadline() {
        if (deadlineArmedFor_ == requestDeadline_) return;
        deadlineArmedFor_ = requestDeadline_;
        deadline_.expires_at(requestDeadline_);
        deadline_.async_wait([self = shared_from_this()](const beast::error_code& error) {
            if (error || !self->reading_) return;
            beast::error_code ignored;
            self->stream_.socket().cancel(ignored);
        });
    }

    // The request is in (or the connection ends): its deadline no longer applies.
    void endRequestClock() {
        requestStarted_ = false;
        headArriving_ = false;
        bodyArriving_ = false;
        if (deadlineArmedFor_) deadline_.cancel();
        deadlineArmedFor_.reset();
    }

    awaitable<Next> onHead() {
        if (evicted_) co_return Next::close;
        headArrived();
        const HttpRequest& head = parser().request();
        checks_ = checkHead(head, fromLoopback_, peerAddress_, context_);
        if (checks_.head.refusal != 0) {
            // Without a body the refusal can wait for the (empty) message and
            // keep the connection; with one, the body is never read.
            if (head.hasBody()) {
                const Answer refusal = refusalAnswer(checks_);
                co_return co_await refuseAndClose(refusal);
            }
            parser().continueWithBody(0);
            co_return Next::keepGoing;
        }
        parser().continueWithBody(checks_.head.bodyLimit);
        if (head.expectsContinue()) {
            outgoing_ = kContinue;
            bool written = co_await writeOutgoing();
            if (!written) co_return Next::close;
        }
        if (head.hasBody()) startBodyClock(head);
        co_return Next::keepGoing;
    }

    awaitable<Next> onMessage() {
        request_ = parser().takeRequest();
        // A hook held for a person's answer may wait many minutes: meanwhile
        // it keeps neither read buffer nor parser, and they come back after.
        if (checks_.head.route == Route::permission && buffer_.empty()) {
            std::string().swap(buffer_);
            parser_.reset();
        }
        // Its body is in: no longer one a newcomer may cut short.
        if (bodyArriving_) context_.registry.markBusy(registration_);
        endRequestClock();
        Answer answer = co_await answerRequest();
        bool keepOpen = request_.keepAlive && !request_.upgrade && !stopRequested_;
        bool written = co_await sendAnswer(request_, answer.status, answer.contentType, answer.body, keepOpen,
                                           answer.headers);
        if (!written || !keepOpen) co_return Next::close;
        ++answered_;
        if (!buffer_.empty()) startRequestClock();
        co_return Next::keepGoing;
    }

    awaitable<Next> onUpgrade() {
        request_ = parser().takeRequest();
        endRequestClock();
        checks_ = checkHead(request_, fromLoopback_, peerAddress_, context_);
        if (checks_.head.refusal == 0 && checks_.head.route == Route::webSocket) {
            // Screens have a share of their own, so they never crowd out ingest.
            if (!context_.registry.admitScreen(registration_)) checks_.head.refusal = 503;
        }
        if (checks_.head.refusal == 0 && checks_.head.route == Route::webSocket) {
            stream_.expires_never();
            // Not counted as an answer: the hub counts the screen as it subscribes.
            logRequest(request_, 101, 0);
            // The screen keeps this connection's slot in the registry, and one
            // that came in with the key is held until the key changes.
            bool paired = checks_.screen.outcome == ScreenDecision::Outcome::admitted;
            // A page of an answering device ends when the device is unpaired.
            DevicePage device;
            if (auto key = answeringKeyOf(request_, context_)) device = {&context_.devices, std::move(*key)};
            startWebSocketSession(std::move(stream_), request_, std::move(buffer_), context_.hub, context_.registry,
                                  registration_, paired ? &context_.screenPass : nullptr, checks_.screen.generation,
                                  std::move(device));
            co_return Next::handedOver;
        }
        // Not ours to upgrade: answer as a plain request, then close, since the
        // bytes after it belong to another protocol.
        Answer answer = co_await answerRequest();
        co_await sendAnswer(request_, answer.status, answer.contentType, answer.body, false, answer.headers);
        co_return Next::close;
    }

    // The refusal decided at the head, or what the route answers.
    HubAnswer answerRequest() {
        if (checks_.head.refusal != 0) return answerNow(refusalAnswer(checks_));
        routed_.emplace(RequestContext{request_, checks_.head, checks_.screen, context_, &stream_.socket()});
        return answerRoute(*routed_);
    }

    // --verbose: one line per request with what it asked and how it went;
    // never its body, its query or its headers.
    void logRequest(const HttpRequest& request, int status, std::size_t answerBytes) const {
        if (!context_.log.verbose()) return;
        auto elapsed = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - requestStartedAt_);
        std::string_view method = request.headOnly ? "HEAD" : std::string_view(request.method);
        context_.log.info(requestLogText(method, request.target, status, request.body.size(), answerBytes,
                                         elapsed.count()));
    }

    // A request the parser or the clock refused, saying why in the form of
    // its route (once its head is in; before, no route is known).
    Answer protocolRefusal(int status) const {
        Route route = headArriving_ || !requestStarted_ ? Route::notFound : checks_.head.route;
        std::string why = status == 413 ? bodyTooLargeReason(checks_.head.bodyLimit)
                                        : std::string(protocolRefusalReason(status));
        return Answer{status, kJson, refusalBody(route, why)};
    }

    // Answers `refusal` and closes without reading the rest of the request.
    awaitable<Next> refuseAndClose(const Answer& refusal) {
        endRequestClock();
        bool written = co_await sendAnswer(parser().request(), refusal.status, refusal.contentType, refusal.body,
                                           false, refusal.headers);
        if (written) co_await linger();
        co_return Next::close;
    }

    // The first refusal of each kind in a minute is a line of the log, with or
    // without --verbose; `doctor` reads them all.
    void noteRefusal(const HttpRequest& request, int status, std::string_view contentType,
                     std::string_view body) const {
        std::string_view method = request.headOnly ? "HEAD" : std::string_view(request.method);
        std::string_view path = routePathOf(request);
        // A method is a short word of capitals; anything else is no request at all.
        bool readable = !method.empty() && method.size() <= 16 &&
                        std::all_of(method.begin(), method.end(), [](char c) { return c >= 'A' && c <= 'Z'; });
        RefusalKind kind{.route = !readable ? std::string("(a request that does not parse)")
                                            : std::string(method) + " " +
                                                  (path.empty() ? std::string("(no such path)") : std::string(path)),
                         .status = status};
        auto line = context_.hub.requests().refusals().noted(kind, refusalReason(status, contentType, body),
                                                             context_.clock());
        if (line) context_.log.warn(*line);
    }

    // Half-closes and drops what the peer still sends for a moment: closing
    // with unread bytes would reset the connection and could lose the answer.
    // A newcomer that needs the slot ends it at once.
    awaitable<void> linger() {
        lingering_ = true;
        beast::error_code ignored;
        stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
        stream_.expires_after(kLingerTime);
        std::array<char, kReadChunk> sink;
        std::size_t dropped = 0;
        while (dropped < kLingerBytes) {
            auto [error, size] = co_await stream_.async_read_some(asio::buffer(sink), asio::as_tuple(use_awaitable));
            if (error) break;
            dropped += size;
        }
    }

    // Every answer of the server goes out here: counted first (so a scrape
    // that follows it sees it, and a new route is counted with no code of its
    // own), then written, then logged.
    awaitable<bool> sendAnswer(const HttpRequest& request, int status, std::string_view contentType,
                               std::string_view body, bool keepOpen, std::string_view headers = {}) {
        context_.hub.requests().answered(request.method, request.target, status);
        if (status >= 400 && status < 500) noteRefusal(request, status, contentType, body);
        outgoing_ = httpReply(status, contentType, body, request, keepOpen, headers);
        // Idle from the moment the answer leaves: making room then costs
        // nothing, since a stop only closes after the write.
        if (keepOpen && buffer_.empty()) context_.registry.markIdle(registration_);
        bool written = co_await writeOutgoing();
        logRequest(request, status, body.size());
        co_return written;
    }

    // Writes `outgoing_` whole. (g++ 12 mishandles non-trivial temporaries
    // inside co_await expressions, so the bytes live in a member.)
    awaitable<bool> writeOutgoing() {
        stream_.expires_after(kWriteTimeout);
        auto write = asio::async_write(stream_, asio::buffer(outgoing_), asio::as_tuple(use_awaitable));
        auto [error, size] = co_await std::move(write);
        co_return !error;
    }

    // On the connection's executor: an idle connection closes now, a busy one
    // after its answer; a half-sent head or body asked to make room closes
    // now, without an answer, and so does one lingering after a refusal.
    void stop(ConnectionRegistry::StopReason reason) {
        stopRequested_ = true;
        bool makeRoom = reason == ConnectionRegistry::StopReason::makeRoom;
        if (makeRoom && (headArriving_ || bodyArriving_) && !idle_) {
            evicted_ = true;
            beast::error_code ignored;
            if (reading_) stream_.socket().cancel(ignored);
            return;
        }
        if (idle_ || (makeRoom && lingering_)) stream_.cancel();
    }

    // The parser, made again when a held hook let it go.
    RequestParser& parser() {
        if (!parser_) parser_ = std::make_unique<RequestParser>();
        return *parser_;
    }

    const bool fromLoopback_;  // a client on this machine
    std::string peerAddress_;  // its IP address, for the log of wrong screen keys
    beast::tcp_stream stream_;
    ServerContext& context_;
    asio::steady_timer deadline_;  // the request's deadline, while one is arriving
    std::unique_ptr<RequestParser> parser_;  // see parser()
    std::string buffer_;  // read but not yet parsed
    HttpRequest request_;   // the request being answered
    std::string outgoing_;  // the answer being written
    HeadChecks checks_;
    std::optional<RequestContext> routed_;  // what the route of request_ reads while it answers
    std::uint64_t registration_ = 0;
    std::chrono::steady_clock::time_point requestStartedAt_;
    std::chrono::steady_clock::time_point requestDeadline_;
    std::chrono::steady_clock::time_point bodyStartedAt_;
    std::size_t bodyBytes_ = 0;  // read since the body's clock started
    std::optional<std::chrono::steady_clock::time_point> deadlineArmedFor_;
    std::uint64_t answered_ = 0;  // requests answered on this connection
    bool requestStarted_ = false;
    bool headArriving_ = false;  // the request's first bytes are in, its head not yet whole
    bool bodyArriving_ = false;  // the head is in, its body not yet whole
    bool reading_ = false;       // a read of request bytes is pending
    bool idle_ = false;
    bool lingering_ = false;  // refused; dropping what the peer still sends
    bool stopRequested_ = false;
    bool evicted_ = false;  // asked to make room while its head or body arrived
};

// The peer of a new connection, for admission.
template <class Socket>
Peer peerOf(const Socket& socket) {
    beast::error_code error;
    auto endpoint = socket.remote_endpoint(error);
    if (error) return {};
    return {.address = endpoint.address().to_string(), .loopback = endpoint.address().is_loopback()};
}

// Out of descriptors (the process's or the system's) or of memory for one more socket.
bool outOfResources(const beast::error_code& error) {
    return error == asio::error::no_descriptors || error == beast::error_code(ENFILE, beast::system_category()) ||
           error == asio::error::no_buffer_space || error == asio::error::no_memory;
}

awaitable<void> acceptLoop(tcp::acceptor& acceptor, asio::io_context& io, ServerContext& context) {
    asio::steady_timer retry(acceptor.get_executor());
    RefusalNotices notices;
    while (acceptor.is_open()) {
        auto [error, socket] = co_await acceptor.async_accept(asio::make_strand(io), asio::as_tuple(use_awaitable));
        if (error == asio::error::operation_aborted || !acceptor.is_open()) break;
        if (outOfResources(error)) {
            // Try again shortly: a busy loop would not free any.
            retry.expires_after(kAcceptRetryDelay);
            co_await retry.async_wait(asio::as_tuple(use_awaitable));
            continue;
        }
        // A connection reset before it was accepted: the next one waits in the queue.
        if (error) continue;
        beast::error_code ignored;
        socket.set_option(tcp::no_delay(true), ignored);
        Peer peer = peerOf(socket);
        auto added = std::make_shared<HttpConnection>(std::move(socket), context)->start(peer);
        auto now = std::chrono::steady_clock::now();
        if (added.full) {
            if (auto notice = notices.full(context.registry.capacity(), now)) context.log.warn(*notice);
        } else if (added.overShare) {
            if (auto notice = notices.overShare(peer.address, now)) context.log.warn(*notice);
        } else if (added.id) {
            if (auto notice = notices.admitted()) context.log.info(*notice);
        }
    }
}

}  // namespace

HubServer::HubServer(asio::io_context& io, HubAccess& hub, std::string token, HubState::Clock clock,
                     ServerOptions options)
    : io_(io),
      context_{hub,
               HubTokens{.ingest = std::move(token), .control = std::move(options.controlToken)},
               std::move(clock),
               glancePageBody(),
               std::move(options.allowedHosts),
               options.limits,
               ConnectionRegistry(sharesFor(options.limits.maxConnections)),
               options.log,
               options.screens.mode,
               ScreenPass(std::move(options.screens.key), std::move(options.screens.keyFile),
                          std::move(options.screens.keyStored)),
               KeyFailureLog(io, options.log, hub.requests(), options.limits.keyFailureWindow),
               0,
               AnswerDevices(std::move(options.devicesFile)),
               options.answerHold},
      acceptStrand_(asio::make_strand(io)),
      acceptor_(acceptStrand_),
      signals_(acceptStrand_) {}

std::optional<HubServer::ListenFailure> HubServer::listen(std::int64_t port) {
    if (port < 0 || port > 65535) return ListenFailure{.reason = "port " + std::to_string(port) + " is outside 0..65535"};
    tcp::endpoint endpoint(asio::ip::address_v4::any(), static_cast<std::uint16_t>(port));
    beast::error_code error;
    acceptor_.open(endpoint.protocol(), error);
    if (!error) acceptor_.set_option(asio::socket_base::reuse_address(true), error);
    if (!error) acceptor_.bind(endpoint, error);
    if (!error) acceptor_.listen(kListenBacklog, error);
    if (error) {
        beast::error_code ignored;
        acceptor_.close(ignored);
        return ListenFailure{.reason = error.message(), .portTaken = error == asio::error::address_in_use};
    }
    boundPort_ = acceptor_.local_endpoint(error).port();
    context_.port = boundPort_;
    asio::co_spawn(acceptStrand_, acceptLoop(acceptor_, io_, context_), [](std::exception_ptr) {});
    return std::nullopt;
}

void HubServer::stopOnSignals() {
    signals_.add(SIGTERM);
    signals_.add(SIGINT);
    signals_.async_wait([this](const beast::error_code& error, int) {
        if (!error) stop();
    });
}

void HubServer::stop() {
    asio::post(acceptStrand_, [this] {
        beast::error_code ignored;
        acceptor_.close(ignored);
        signals_.cancel(ignored);
        context_.registry.stopAll();
        context_.keyFailures.stop();
        // A hook held for an answer is a request in progress: it goes now, with no decision.
        context_.hub.post([](HubState& state) {
            state.releasePrompts();
            return true;
        });
    });
}

}  // namespace corvane
