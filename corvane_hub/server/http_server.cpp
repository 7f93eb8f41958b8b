// The accept loop and one coroutine per HTTP connection: read, parse with
// llhttp, decide at the head, read the body, hand it to the hub, answer.
#include "corvane_hub/server/http_server.h"

#include <array>
#include <chrono>
#include <csignal>
#include <memory>
#include <tuple>
#include <string_view>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/tcp_stream.hpp>

#include "core/board/otlp.h"
#include "core/board/otlp_logs.h"
#include "core/records/quota.h"
#include "core/text/json_values.h"
#include "corvane_hub/hub/hub_control.h"
#include "corvane_hub/net/gzip_body.h"
#include "corvane_hub/net/http_request.h"
#include "corvane_hub/pages/page_texts.h"
#include "corvane_hub/server/api_target.h"
#include "corvane_hub/server/hub_routes.h"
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
constexpr int kListenBacklog = 256;
constexpr std::size_t kReadChunk = 16 * 1024;
// Waiting before accepting again when the process is out of descriptors.
constexpr auto kAcceptRetryDelay = std::chrono::milliseconds(100);

constexpr std::string_view kJson = "application/json";
constexpr std::string_view kHtml = "text/html; charset=utf-8";
constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";

struct Answer {
    int status = 200;
    std::string_view contentType;
    std::string body;
};

Answer emptyAnswer(int status) { return {status, {}, {}}; }

class HttpConnection : public std::enable_shared_from_this<HttpConnection> {
public:
    HttpConnection(tcp::socket socket, ServerContext& context)
        : stream_(std::move(socket)), context_(context), deadline_(stream_.get_executor()) {}

    // Registers and serves the connection; when refused (stopping, or no room)
    // the socket closes with us.
    ConnectionRegistry::Added start() {
        auto self = shared_from_this();
        std::weak_ptr<HttpConnection> weak = self;
        auto added = context_.registry.add([weak] {
            if (auto connection = weak.lock()) {
                asio::post(connection->stream_.get_executor(), [connection] { connection->stop(); });
            }
        });
        if (!added.id) return added;
        registration_ = *added.id;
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
        if (next == Next::close) {
            beast::error_code ignored;
            self->stream_.socket().shutdown(tcp::socket::shutdown_both, ignored);
            self->stream_.close();
        }
        // A screen keeps the registration it was handed.
        if (next != Next::handedOver) self->context_.registry.remove(self->registration_);
    }

    // Parses what is buffered and acts on the parser's next step.
    awaitable<Next> step() {
        auto result = parser_.feed(buffer_);
        buffer_.erase(0, result.consumed);
        switch (result.step) {
            case RequestParser::Step::needMore: co_return co_await readMore();
            case RequestParser::Step::headers: co_return co_await onHead();
            case RequestParser::Step::message: co_return co_await onMessage();
            case RequestParser::Step::upgrade: co_return co_await onUpgrade();
            case RequestParser::Step::failed: co_return co_await refuseAndClose(result.status);
        }
        co_return Next::close;
    }

    awaitable<Next> readMore() {
        if (requestStarted_) co_return co_await readRequestBytes();
        if (stopRequested_) co_return Next::close;
        // Between requests: a quiet connection simply closes when its time is up.
        stream_.expires_after(answered_ == 0 ? context_.limits.firstRequestIdle : context_.limits.keepAliveIdle);
        idle_ = true;
        context_.registry.markIdle(registration_);
        std::array<char, kReadChunk> chunk;
        auto [error, size] = co_await stream_.async_read_some(asio::buffer(chunk), asio::as_tuple(use_awaitable));
        idle_ = false;
        context_.registry.markBusy(registration_);
        if (error) co_return Next::close;
        startRequestClock();
        buffer_.append(chunk.data(), size);
        co_return Next::keepGoing;
    }

    // Within a request the deadline timer, not the stream's own expiry, ends
    // the wait: the stream would close the socket before the 408 is written.
    awaitable<Next> readRequestBytes() {
        if (std::chrono::steady_clock::now() >= requestDeadline_) co_return co_await refuseAndClose(408);
        stream_.expires_never();
        reading_ = true;
        std::array<char, kReadChunk> chunk;
        auto [error, size] = co_await stream_.async_read_some(asio::buffer(chunk), asio::as_tuple(use_awaitable));
        reading_ = false;
        // Cancelled by the deadline (the clock check above answers), or by a
        // stale timer of an earlier request (the read starts again).
        if (error == asio::error::operation_aborted) co_return Next::keepGoing;
        if (error) co_return Next::close;
        buffer_.append(chunk.data(), size);
        co_return Next::keepGoing;
    }

    void startRequestClock() {
        if (requestStarted_) return;
        requestStarted_ = true;
        requestStartedAt_ = std::chrono::steady_clock::now();
        requestDeadline_ = requestStartedAt_ + context_.limits.requestTimeout;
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
        deadline_.cancel();
    }

    awaitable<Next> onHead() {
        const HttpRequest& head = parser_.request();
        decision_ = decideHead(head, context_.token, context_.allowedHosts);
        if (decision_.refusal != 0) {
            // Without a body the refusal can wait for the (empty) message and
            // keep the connection; with one, the body is never read.
            if (head.hasBody()) co_return co_await refuseAndClose(decision_.refusal, decision_.refusalBody);
            parser_.continueWithBody(0);
            co_return Next::keepGoing;
        }
        parser_.continueWithBody(decision_.bodyLimit);
        if (head.expectsContinue()) {
            outgoing_ = kContinue;
            bool written = co_await writeOutgoing();
            if (!written) co_return Next::close;
        }
        co_return Next::keepGoing;
    }

    awaitable<Next> onMessage() {
        request_ = parser_.takeRequest();
        endRequestClock();
        Answer answer = refusalAnswer();
        if (decision_.refusal == 0) answer = co_await handle();
        bool keepOpen = request_.keepAlive && !request_.upgrade && !stopRequested_;
        outgoing_ = httpReply(answer.status, answer.contentType, answer.body, request_, keepOpen);
        // Idle from the moment the answer leaves: making room then costs
        // nothing, since a stop only closes after the write.
        if (keepOpen && buffer_.empty()) context_.registry.markIdle(registration_);
        bool written = co_await writeOutgoing();
        logRequest(request_, answer.status, answer.body.size());
        if (!written || !keepOpen) co_return Next::close;
        ++answered_;
        if (!buffer_.empty()) startRequestClock();
        co_return Next::keepGoing;
    }

    awaitable<Next> onUpgrade() {
        request_ = parser_.takeRequest();
        endRequestClock();
        decision_ = decideHead(request_, context_.token, context_.allowedHosts);
        if (decision_.refusal == 0 && decision_.route == Route::webSocket) {
            stream_.expires_never();
            logRequest(request_, 101, 0);
            // The screen keeps this connection's slot in the registry.
            startWebSocketSession(std::move(stream_), request_, std::move(buffer_), context_.hub, context_.registry,
                                  registration_);
            co_return Next::handedOver;
        }
        // Not ours to upgrade: answer as a plain request, then close, since the
        // bytes after it belong to another protocol.
        Answer answer = refusalAnswer();
        if (decision_.refusal == 0) answer = co_await handle();
        outgoing_ = httpReply(answer.status, answer.contentType, answer.body, request_, false);
        co_await writeOutgoing();
        logRequest(request_, answer.status, answer.body.size());
        co_return Next::close;
    }

    // Runs the route of `request_`.
    awaitable<Answer> handle() {
        switch (decision_.route) {
            case Route::hook: co_return co_await ingestHook();
            case Route::statusline: co_return co_await ingestStatusline();
            case Route::metrics: co_return co_await ingestMetrics();
            case Route::logs: co_return co_await ingestLogs();
            case Route::glancePage: co_return Answer{200, kHtml, context_.glancePage};
            case Route::detailPage: co_return Answer{200, kHtml, std::string(detailPageText())};
            case Route::health: co_return health();
            case Route::control: co_return co_await control();
            case Route::status: co_return co_await status();
            case Route::apiSessions: co_return co_await sessions();
            case Route::apiTimeline: co_return co_await timeline();
            case Route::webSocket:  // an upgrade that carried a body
                co_return emptyAnswer(400);
            case Route::notFound: break;
        }
        co_return emptyAnswer(404);
    }

    awaitable<Answer> ingestHook() {
        auto stamped = stampHookBody(request_.body, context_.clock());
        if (!stamped) co_return emptyAnswer(400);
        auto apply = context_.hub.call(
            [hook = std::move(*stamped)](HubState& state) mutable {
                state.applyHook(std::move(hook.event), hook.line);
                return true;
            },
            use_awaitable);
        co_await std::move(apply);
        co_return Answer{200, kJson, std::string(kAcceptedBody)};
    }

    awaitable<Answer> ingestStatusline() {
        auto payload = decodeStatuslinePayload(request_.body);
        if (!payload) co_return emptyAnswer(400);
        auto apply = context_.hub.call(
            [payload = std::move(*payload)](HubState& state) {
                state.applyStatusline(payload);
                return true;
            },
            use_awaitable);
        co_await std::move(apply);
        co_return Answer{200, kJson, std::string(kAcceptedBody)};
    }

    // Inflates a gzip OTLP body in place, within the route's limit; the
    // answer to give instead when it cannot be.
    std::optional<Answer> inflateOtlpBody() {
        if (!decision_.gzipBody) return std::nullopt;
        auto inflated = inflateGzip(request_.body, decision_.bodyLimit);
        if (auto* failure = std::get_if<InflateFailure>(&inflated)) {
            if (*failure == InflateFailure::tooLarge) return emptyAnswer(413);
            return Answer{400, kJson, otlpRefusalBody("the gzip body cannot be inflated")};
        }
        request_.body = std::move(std::get<std::string>(inflated));
        return std::nullopt;
    }

    awaitable<Answer> ingestMetrics() {
        if (auto refusal = inflateOtlpBody()) co_return std::move(*refusal);
        auto points = OTLPDecode::points(request_.body);
        if (!points) co_return Answer{400, kJson, otlpRefusalBody("the body is not an OTLP/HTTP JSON metrics request")};
        if (!points->empty()) {
            auto apply = context_.hub.call(
                [points = std::move(*points)](HubState& state) {
                    state.applyMetrics(points);
                    return true;
                },
                use_awaitable);
            co_await std::move(apply);
        }
        co_return Answer{200, kJson, std::string(kMetricsAcceptedBody)};
    }

    // The agent's events. Every request reaches the hub, even one with no
    // event it reads: `doctor` tells when the exporter last sent.
    awaitable<Answer> ingestLogs() {
        if (auto refusal = inflateOtlpBody()) co_return std::move(*refusal);
        auto events = OTLPLogsDecode::events(request_.body);
        if (!events) co_return Answer{400, kJson, otlpRefusalBody("the body is not an OTLP/HTTP JSON logs request")};
        auto apply = context_.hub.call(
            [events = std::move(*events)](HubState& state) mutable {
                state.applyAgentEvents(std::move(events));
                return true;
            },
            use_awaitable);
        co_await std::move(apply);
        co_return Answer{200, kJson, std::string(kMetricsAcceptedBody)};
    }

    // The answer of a request refused at its head, with its reason when it has one.
    Answer refusalAnswer() const {
        if (decision_.refusalBody.empty()) return emptyAnswer(decision_.refusal);
        return Answer{decision_.refusal, kJson, decision_.refusalBody};
    }

    // Off the strand: a probe must not queue behind ingest.
    Answer health() {
        HealthFigures figures = context_.hub.healthFigures();
        return Answer{200, kJson, healthBody(figures.sessions, figures.clients, figures.journalDegraded)};
    }

    // GET reads the controls; POST checks the whole body first, then sets
    // every key in one turn of the hub and reads them back.
    awaitable<Answer> control() {
        std::vector<ControlChange> changes;
        if (request_.method == "POST") {
            auto checked = checkControlBody(request_.body);
            if (const auto* refusal = std::get_if<std::string>(&checked)) {
                co_return Answer{400, kJson, compactJson(Json{{"error", *refusal}})};
            }
            changes = std::move(std::get<std::vector<ControlChange>>(checked));
        }
        auto apply = context_.hub.call(
            [changes = std::move(changes)](HubState& state) {
                applyControl(state, changes);
                return compactJson(readControl(state));
            },
            use_awaitable);
        std::string controls = co_await std::move(apply);
        co_return Answer{200, kJson, std::move(controls)};
    }

    // --verbose: one line per request with what it asked and how it went;
    // never its body, its query or its headers.
    void logRequest(const HttpRequest& request, int status, std::size_t answerBytes) const {
        if (!context_.log.verbose()) return;
        auto elapsed = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - requestStartedAt_);
        context_.log.info(requestLogText(request.method, request.target, status, request.body.size(), answerBytes,
                                         elapsed.count()));
    }

    awaitable<Answer> status() {
        auto read = context_.hub.call([](HubState& state) { return statusBody(state.ingestTimes(), state.now()); },
                                      use_awaitable);
        // Awaited on its own: g++ 12 mishandles temporaries around a co_await.
        std::string body = co_await std::move(read);
        co_return Answer{200, kJson, std::move(body)};
    }

    awaitable<Answer> sessions() {
        auto read = context_.hub.call([](HubState& state) { return state.sessionsJSON(); }, use_awaitable);
        std::string body = co_await std::move(read);
        co_return Answer{200, kJson, std::move(body)};
    }

    // 404 for a session the hub keeps no timeline of.
    awaitable<Answer> timeline() {
        auto target = readTimelineTarget(request_.target);
        if (const auto* refusal = std::get_if<std::string>(&target)) {
            co_return Answer{400, kJson, compactJson(Json{{"error", *refusal}})};
        }
        auto read = context_.hub.call(
            [asked = std::move(std::get<TimelineTarget>(target))](HubState& state) {
                return state.timelineJSON(asked.sessionID, asked.since);
            },
            use_awaitable);
        std::optional<std::string> body = co_await std::move(read);
        if (!body) co_return Answer{404, kJson, compactJson(Json{{"error", "no such session"}})};
        co_return Answer{200, kJson, std::move(*body)};
    }

    // Answers `status` (with `body`, JSON, when given) and closes without
    // reading the rest of the request.
    awaitable<Next> refuseAndClose(int status, std::string_view body = {}) {
        endRequestClock();
        outgoing_ = httpReply(status, body.empty() ? std::string_view() : kJson, body, parser_.request(), false);
        bool written = co_await writeOutgoing();
        logRequest(parser_.request(), status, body.size());
        if (written) co_await linger();
        co_return Next::close;
    }

    // Half-closes and drops what the peer still sends for a moment: closing
    // with unread bytes would reset the connection and could lose the answer.
    awaitable<void> linger() {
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

    // Writes `outgoing_` whole. (g++ 12 mishandles non-trivial temporaries
    // inside co_await expressions, so the bytes live in a member.)
    awaitable<bool> writeOutgoing() {
        stream_.expires_after(kWriteTimeout);
        auto write = asio::async_write(stream_, asio::buffer(outgoing_), asio::as_tuple(use_awaitable));
        auto [error, size] = co_await std::move(write);
        co_return !error;
    }

    // On the connection's executor: an idle connection closes now, a busy one
    // after its answer.
    void stop() {
        stopRequested_ = true;
        if (idle_) stream_.cancel();
    }

    beast::tcp_stream stream_;
    ServerContext& context_;
    asio::steady_timer deadline_;  // the request's deadline, while one is arriving
    RequestParser parser_;
    std::string buffer_;  // read but not yet parsed
    HttpRequest request_;   // the request being answered
    std::string outgoing_;  // the answer being written
    HeadDecision decision_;
    std::uint64_t registration_ = 0;
    std::chrono::steady_clock::time_point requestStartedAt_;
    std::chrono::steady_clock::time_point requestDeadline_;
    std::uint64_t answered_ = 0;  // requests answered on this connection
    bool requestStarted_ = false;
    bool reading_ = false;  // a read of request bytes is pending
    bool idle_ = false;
    bool stopRequested_ = false;
};

awaitable<void> acceptLoop(tcp::acceptor& acceptor, asio::io_context& io, ServerContext& context) {
    asio::steady_timer retry(acceptor.get_executor());
    bool refusing = false;  // said once per streak of refusals, not per connection
    while (acceptor.is_open()) {
        auto [error, socket] = co_await acceptor.async_accept(asio::make_strand(io), asio::as_tuple(use_awaitable));
        if (error == asio::error::operation_aborted || !acceptor.is_open()) break;
        if (error) {
            // Out of descriptors or a connection reset before accept: try again shortly.
            retry.expires_after(kAcceptRetryDelay);
            co_await retry.async_wait(asio::as_tuple(use_awaitable));
            continue;
        }
        beast::error_code ignored;
        socket.set_option(tcp::no_delay(true), ignored);
        auto added = std::make_shared<HttpConnection>(std::move(socket), context)->start();
        if (added.full && !refusing) {
            context.log.warn("connections: all " + std::to_string(context.registry.capacity()) +
                             " slots are busy; refusing new ones until one is free");
        } else if (added.id && refusing) {
            context.log.info("connections: accepting again");
        }
        if (added.full || added.id) refusing = added.full;
    }
}

}  // namespace

HubServer::HubServer(asio::io_context& io, HubAccess& hub, std::string token, HubState::Clock clock,
                     ServerOptions options)
    : io_(io),
      context_{hub,
               std::move(token),
               std::move(clock),
               glancePageBody(),
               std::move(options.allowedHosts),
               options.limits,
               ConnectionRegistry(options.limits.maxConnections),
               std::move(options.log)},
      acceptStrand_(asio::make_strand(io)),
      acceptor_(acceptStrand_),
      signals_(acceptStrand_) {}

std::optional<std::string> HubServer::listen(std::int64_t port) {
    if (port < 0 || port > 65535) return "port " + std::to_string(port) + " is outside 0..65535";
    tcp::endpoint endpoint(asio::ip::address_v4::any(), static_cast<std::uint16_t>(port));
    beast::error_code error;
    acceptor_.open(endpoint.protocol(), error);
    if (!error) acceptor_.set_option(asio::socket_base::reuse_address(true), error);
    if (!error) acceptor_.bind(endpoint, error);
    if (!error) acceptor_.listen(kListenBacklog, error);
    if (error) {
        beast::error_code ignored;
        acceptor_.close(ignored);
        return error.message();
    }
    boundPort_ = acceptor_.local_endpoint(error).port();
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
    });
}

}  // namespace corvane
