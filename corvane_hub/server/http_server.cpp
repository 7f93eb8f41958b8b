// The accept loop and one coroutine per HTTP connection: read, parse with
// llhttp, decide at the head, read the body, hand it to the hub, answer.
#include "corvane_hub/server/http_server.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <csignal>
#include <memory>
#include <optional>
#include <set>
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
#include "core/metrics/exposition.h"
#include "core/records/quota.h"
#include "core/text/json_values.h"
#include "corvane_hub/hub/hub_control.h"
#include "corvane_hub/net/gzip_body.h"
#include "corvane_hub/net/http_request.h"
#include "corvane_hub/net/lan_address.h"
#include "corvane_hub/pages/page_texts.h"
#include "corvane_hub/pairing/pairing_pages.h"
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
    std::string headers;  // extra header lines, each ending in CRLF
};

Answer emptyAnswer(int status) { return {status, {}, {}}; }

// What shows or carries the screen key is never kept by a cache.
constexpr const char* kNoStore = "Cache-Control: no-store\r\n";
// The challenge a 401 must carry; a bearer scheme, so no browser asks for a password.
constexpr std::string_view kScreenChallenge =
    "WWW-Authenticate: Bearer realm=\"Corvane Hub screens\"\r\nCache-Control: no-store\r\n";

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
        if (std::chrono::steady_clock::now() >= requestDeadline_) co_return co_await refuseAndClose(408);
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
        if (deadlineArmedFor_) deadline_.cancel();
        deadlineArmedFor_.reset();
    }

    awaitable<Next> onHead() {
        if (evicted_) co_return Next::close;
        headArrived();
        const HttpRequest& head = parser_.request();
        decision_ = decideHead(head, context_.token, context_.allowedHosts);
        judgeScreen(head);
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
        bool written = co_await sendAnswer(request_, answer.status, answer.contentType, answer.body, keepOpen,
                                           answer.headers);
        if (!written || !keepOpen) co_return Next::close;
        ++answered_;
        if (!buffer_.empty()) startRequestClock();
        co_return Next::keepGoing;
    }

    awaitable<Next> onUpgrade() {
        request_ = parser_.takeRequest();
        endRequestClock();
        decision_ = decideHead(request_, context_.token, context_.allowedHosts);
        judgeScreen(request_);
        if (decision_.refusal == 0 && decision_.route == Route::webSocket) {
            // Screens have a share of their own, so they never crowd out ingest.
            if (!context_.registry.admitScreen(registration_)) decision_.refusal = 503;
        }
        if (decision_.refusal == 0 && decision_.route == Route::webSocket) {
            stream_.expires_never();
            // Not counted as an answer: the hub counts the screen as it subscribes.
            logRequest(request_, 101, 0);
            // The screen keeps this connection's slot in the registry, and one
            // that came in with the key is held until the key changes.
            bool paired = screen_.outcome == ScreenDecision::Outcome::admitted;
            startWebSocketSession(std::move(stream_), request_, std::move(buffer_), context_.hub, context_.registry,
                                  registration_, paired ? &context_.screenPass : nullptr, screen_.generation);
            co_return Next::handedOver;
        }
        // Not ours to upgrade: answer as a plain request, then close, since the
        // bytes after it belong to another protocol.
        Answer answer = refusalAnswer();
        if (decision_.refusal == 0) answer = co_await handle();
        co_await sendAnswer(request_, answer.status, answer.contentType, answer.body, false, answer.headers);
        co_return Next::close;
    }

    // Runs the route of `request_`.
    awaitable<Answer> handle() {
        switch (decision_.route) {
            case Route::hook: co_return co_await ingestHook();
            case Route::statusline: co_return co_await ingestStatusline();
            case Route::otlpMetrics: co_return co_await ingestOtlpMetrics();
            case Route::otlpLogs: co_return co_await ingestOtlpLogs();
            case Route::glancePage: co_return boardPage(context_.glancePage);
            case Route::detailPage: co_return boardPage(std::string(detailPageText()));
            case Route::health: co_return health();
            case Route::control: co_return co_await control();
            case Route::status: co_return co_await status();
            case Route::apiSessions: co_return co_await sessions();
            case Route::apiTimeline: co_return co_await timeline();
            case Route::pairing: co_return pairing();
            case Route::pairingPage: co_return Answer{200, kHtml, pairingPage(pairingFacts()), kNoStore};
            case Route::scrape: co_return co_await scrape();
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

    awaitable<Answer> ingestOtlpMetrics() {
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
        co_return Answer{200, kJson, std::string(kOtlpAcceptedBody)};
    }

    // The agent's events. Every request reaches the hub, even one with no
    // event it reads: `doctor` tells when the exporter last sent.
    awaitable<Answer> ingestOtlpLogs() {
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
        co_return Answer{200, kJson, std::string(kOtlpAcceptedBody)};
    }

    // The answer of a request refused at its head, with its reason when it has one.
    Answer refusalAnswer() const {
        if (screen_.outcome == ScreenDecision::Outcome::refused) return screenRefusal();
        if (decision_.refusalBody.empty()) return emptyAnswer(decision_.refusal);
        return Answer{decision_.refusal, kJson, decision_.refusalBody};
    }

    // Who may read the board: a screen on the network without the key is
    // refused (401, also for paths under /api/ that have no route), and the
    // pairing page is not there for it at all.
    void judgeScreen(const HttpRequest& head) {
        screen_ = decideScreen(head, fromLoopback_, context_.screensMode, context_.screenPass);
        if (screen_.outcome == ScreenDecision::Outcome::refused) decision_.refusal = 401;
        if (screen_.outcome == ScreenDecision::Outcome::hidden) decision_.refusal = 404;
    }

    // A page says how to pair; /ws and /api/… say why in one line.
    Answer screenRefusal() const {
        std::string headers(kScreenChallenge);
        if (screen_.resource == ScreenResource::page) {
            return Answer{401, kHtml, pairThisScreenPage(screen_.wrongKey), std::move(headers)};
        }
        Json reason = {{"error", "this screen is not paired: run `corvane-hub control pair` on the hub's computer"}};
        return Answer{401, kJson, compactJson(reason), std::move(headers)};
    }

    // A board page; a screen that came in with the key keeps it in a cookie.
    Answer boardPage(std::string page) const {
        Answer answer{200, kHtml, std::move(page)};
        if (screen_.outcome == ScreenDecision::Outcome::admitted) {
            // The key it gave: a key renewed meanwhile must not reach a screen with the old one.
            answer.headers = screenCookieHeader(screen_.key) + "Referrer-Policy: no-referrer\r\n";
        }
        return answer;
    }

    PairingFacts pairingFacts() const {
        return {.mode = context_.screensMode,
                .lanAddress = firstLanAddress(),
                .port = context_.port,
                .key = context_.screenPass.key()};
    }

    // GET: where screens pair. POST: a new key, which unpairs every screen.
    Answer pairing() {
        Json reply = Json::object();
        if (request_.method == "POST") {
            ScreenPass::Renewal renewal = context_.screenPass.renew();
            context_.log.info("pairing: a new screen key; every screen on the network must pair again");
            if (!renewal.stored) {
                context_.log.warn("pairing: the new screen key could not be stored (" + renewal.stored.failure +
                                  "): the old one comes back at the next start");
                reply["stored"] = false;
                reply["error"] = renewal.stored.failure;
            }
            reply["renewed"] = true;
        }
        reply.update(pairingJson(pairingFacts()));
        return Answer{200, kJson, compactJson(reply), kNoStore};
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
        auto read = context_.hub.call([](HubState& state) { return state.sessionsBody(); }, use_awaitable);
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
                return state.timelineBody(asked.sessionID, asked.since);
            },
            use_awaitable);
        std::optional<std::string> body = co_await std::move(read);
        if (!body) co_return Answer{404, kJson, compactJson(Json{{"error", "no such session"}})};
        co_return Answer{200, kJson, std::move(*body)};
    }

    // The board as of the last change, for a Prometheus scrape.
    awaitable<Answer> scrape() {
        auto read = context_.hub.call([](HubState& state) { return state.metricsText(); }, use_awaitable);
        std::string body = co_await std::move(read);
        co_return Answer{200, kExpositionContentType, std::move(body)};
    }

    // Answers `status` (with `body`, JSON, when given) and closes without
    // reading the rest of the request.
    awaitable<Next> refuseAndClose(int status, std::string_view body = {}) {
        endRequestClock();
        bool written =
            co_await sendAnswer(parser_.request(), status, body.empty() ? std::string_view() : kJson, body, false);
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

    // Every answer of the server goes out here: counted first (so a scrape
    // that follows it sees it, and a new route is counted with no code of its
    // own), then written, then logged.
    awaitable<bool> sendAnswer(const HttpRequest& request, int status, std::string_view contentType,
                               std::string_view body, bool keepOpen, std::string_view headers = {}) {
        context_.hub.requests().answered(request.method, request.target, status);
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
    // after its answer; a half-sent head asked to make room closes now.
    void stop(ConnectionRegistry::StopReason reason) {
        stopRequested_ = true;
        if (reason == ConnectionRegistry::StopReason::makeRoom && headArriving_ && !idle_) {
            evicted_ = true;
            beast::error_code ignored;
            if (reading_) stream_.socket().cancel(ignored);
            return;
        }
        if (idle_) stream_.cancel();
    }

    const bool fromLoopback_;  // a client on this machine
    beast::tcp_stream stream_;
    ServerContext& context_;
    asio::steady_timer deadline_;  // the request's deadline, while one is arriving
    RequestParser parser_;
    std::string buffer_;  // read but not yet parsed
    HttpRequest request_;   // the request being answered
    std::string outgoing_;  // the answer being written
    HeadDecision decision_;
    ScreenDecision screen_;
    std::uint64_t registration_ = 0;
    std::chrono::steady_clock::time_point requestStartedAt_;
    std::chrono::steady_clock::time_point requestDeadline_;
    std::optional<std::chrono::steady_clock::time_point> deadlineArmedFor_;
    std::uint64_t answered_ = 0;  // requests answered on this connection
    bool requestStarted_ = false;
    bool headArriving_ = false;  // the request's first bytes are in, its head not yet whole
    bool reading_ = false;       // a read of request bytes is pending
    bool idle_ = false;
    bool stopRequested_ = false;
    bool evicted_ = false;  // asked to make room while its head arrived
};

// The peer of a new connection, for admission.
template <class Socket>
Peer peerOf(const Socket& socket) {
    beast::error_code error;
    auto endpoint = socket.remote_endpoint(error);
    if (error) return {};
    return {.address = endpoint.address().to_string(), .loopback = endpoint.address().is_loopback()};
}

awaitable<void> acceptLoop(tcp::acceptor& acceptor, asio::io_context& io, ServerContext& context) {
    asio::steady_timer retry(acceptor.get_executor());
    bool refusing = false;  // said once per streak of refusals, not per connection
    std::set<std::string> refusedAddresses;  // over their share, said once each per streak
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
        Peer peer = peerOf(socket);
        auto added = std::make_shared<HttpConnection>(std::move(socket), context)->start(peer);
        if (added.full && !refusing) {
            context.log.warn("connections: all " + std::to_string(context.registry.capacity()) +
                             " slots are busy; refusing new ones until one is free");
        } else if (added.id && refusing) {
            context.log.info("connections: accepting again");
        }
        if (added.full || added.id) refusing = added.full;
        // Bounded: a streak is said for the first few addresses only.
        if (added.overShare && refusedAddresses.size() < 16 && refusedAddresses.insert(peer.address).second) {
            context.log.warn("connections: " + peer.address + " holds its share of slots, all busy; refusing more "
                             "from it");
        } else if (added.id) {
            refusedAddresses.erase(peer.address);
        }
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
               ConnectionRegistry(sharesFor(options.limits.maxConnections)),
               std::move(options.log),
               options.screens.mode,
               ScreenPass(std::move(options.screens.key), std::move(options.screens.keyFile))},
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
    });
}

}  // namespace corvane
