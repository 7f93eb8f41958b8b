// The WebSocket session on Beast, over the bytes the HTTP side already read.
#include "corvane_hub/server/ws_session.h"

#include <chrono>
#include <memory>
#include <optional>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/uuid/random_generator.hpp>
#include <boost/uuid/uuid_io.hpp>

#include "corvane_hub/net/prefixed_stream.h"

namespace corvane {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using boost::asio::awaitable;
using boost::asio::use_awaitable;
using namespace boost::asio::experimental::awaitable_operators;

// Wait for the peer's answer to our close frame, and for the opening handshake.
constexpr auto kHandshakeTimeout = std::chrono::seconds(15);
// With keep-alive pings on, Beast pings after half of this without traffic,
// so a screen that went away unannounced is dropped within a minute.
constexpr auto kIdleTimeout = std::chrono::seconds(60);
// Each screen deflates its own frames, so the cost is per screen: the fastest
// level takes a snapshot to a fifth of its size at about a quarter of level
// 6's time, which would save only another fifth of the bytes.
constexpr int kCompressionLevel = 1;
// A board of 50 sessions with a day of quota history deflates to about 14 KB.
constexpr std::size_t kDeflatedFrameBytes = 32 * 1024;

using WakeSignal = asio::experimental::concurrent_channel<void(boost::system::error_code)>;

// Snapshots are JSON that repeats its keys and shrinks to a fraction, which a
// screen on Wi-Fi needs during a burst; every browser offers the extension.
// Each screen compresses on its own: Beast cannot send a message compressed
// elsewhere. Texts too small to gain are sent as they are.
websocket::permessage_deflate snapshotCompression() {
    websocket::permessage_deflate deflate;
    deflate.server_enable = true;
    deflate.client_enable = false;
    deflate.compLevel = kCompressionLevel;
    deflate.msg_size_threshold = 256;
    return deflate;
}
using WebSocket = websocket::stream<PrefixedStream<beast::tcp_stream>>;

class WsSession : public std::enable_shared_from_this<WsSession> {
public:
    WsSession(beast::tcp_stream stream, std::string leftover, HubAccess& hub, ConnectionRegistry& registry,
              std::uint64_t registration, ScreenPass* pairedBy, DevicePage device)
        : ws_(PrefixedStream<beast::tcp_stream>(std::move(stream), std::move(leftover))),
          wake_(std::make_shared<WakeSignal>(ws_.get_executor(), 1)),
          hub_(hub),
          registry_(registry),
          registration_(registration),
          pairedBy_(pairedBy),
          device_(std::move(device)) {}

    void start(beast::http::request<beast::http::empty_body> upgrade, std::uint64_t generation) {
        auto self = shared_from_this();
        std::weak_ptr<WsSession> weak = self;
        auto stopFromAnywhere = [weak](ConnectionRegistry::StopReason reason) {
            if (auto session = weak.lock()) {
                asio::post(session->ws_.get_executor(), [session, reason] { session->stop(reason); });
            }
        };
        bool kept = registry_.replaceStop(registration_, stopFromAnywhere);
        // A key renewed since this screen's was checked ends it as well.
        if (kept && pairedBy_) {
            held_ = pairedBy_->holdScreen(
                generation, [stopFromAnywhere] { stopFromAnywhere(ConnectionRegistry::StopReason::serverStopping); });
            kept = held_.has_value();
        }
        // So does unpairing the device whose key it gave.
        if (kept && device_.devices) {
            deviceHeld_ = device_.devices->holdPage(
                device_.deviceKey, [stopFromAnywhere] { stopFromAnywhere(ConnectionRegistry::StopReason::serverStopping); });
            kept = deviceHeld_.has_value();
        }
        if (!kept) {
            if (held_) pairedBy_->releaseScreen(*held_);
            // The server is stopping, or the key is no longer the one: the stream closes with us.
            registry_.remove(registration_);
            return;
        }
        // One connection's failure must not end the hub: anything it throws is dropped here.
        asio::co_spawn(ws_.get_executor(), run(self, std::move(upgrade)), [](std::exception_ptr) {});
    }

private:
    static awaitable<void> run(std::shared_ptr<WsSession> self,
                               beast::http::request<beast::http::empty_body> upgrade) {
        self->configure();
        auto [acceptError] = co_await self->ws_.async_accept(upgrade, asio::as_tuple(use_awaitable));
        if (!acceptError && !self->stopping_) {
            self->id_ = newConnectionId();
            std::string id = self->id_;
            auto subscribe = self->hub_.call([id](HubState& state) { return state.subscribe(id); }, use_awaitable);
            self->channel_ = co_await std::move(subscribe);
            std::weak_ptr<WakeSignal> wake = self->wake_;
            self->channel_->setWakeUp([wake] {
                if (auto signal = wake.lock()) signal->try_send(boost::system::error_code());
            });
            if (self->stopping_) self->channel_->finish();
            auto bothJobs = readLoop(self) && writeLoop(self);
            co_await std::move(bothJobs);
            self->channel_->setWakeUp({});
            self->hub_.post([id](HubState& state) {
                state.unsubscribe(id);
                return true;
            });
        }
        if (self->held_) self->pairedBy_->releaseScreen(*self->held_);
        if (self->deviceHeld_) self->device_.devices->releasePage(*self->deviceHeld_);
        self->registry_.remove(self->registration_);
    }

    void configure() {
        websocket::stream_base::timeout timeouts{};
        timeouts.handshake_timeout = kHandshakeTimeout;
        timeouts.idle_timeout = kIdleTimeout;
        timeouts.keep_alive_pings = true;
        ws_.set_option(timeouts);
        ws_.set_option(snapshotCompression());
        ws_.read_message_max(kWebSocketFrameLimit);
        // One snapshot, one frame; a deflated one is cut where Beast's write
        // buffer fills, so that buffer holds a deflated snapshot whole.
        ws_.auto_fragment(false);
        ws_.write_buffer_bytes(kDeflatedFrameBytes);
        ws_.text(true);
        beast::get_lowest_layer(ws_).expires_never();
    }

    // Discards every inbound message; Beast answers pings and the close
    // handshake only while a read is pending, so one always is.
    static awaitable<void> readLoop(std::shared_ptr<WsSession> self) {
        beast::flat_buffer inbound;
        for (;;) {
            auto [error, size] = co_await self->ws_.async_read(inbound, asio::as_tuple(use_awaitable));
            if (error) break;
            inbound.clear();
        }
        self->readerDone_ = true;
        self->wake_->close();
    }

    static awaitable<void> writeLoop(std::shared_ptr<WsSession> self) {
        for (;;) {
            while (!self->readerDone_) {
                auto text = self->channel_->take();
                if (!text) break;
                auto [error, size] = co_await self->ws_.async_write(asio::buffer(**text), asio::as_tuple(use_awaitable));
                if (error) {
                    // The reader may be waiting on a dead socket: end it too.
                    beast::get_lowest_layer(self->ws_).close();
                    co_return;
                }
                self->channel_->markSent();
            }
            if (self->readerDone_) co_return;
            if (self->channel_->exhausted()) {
                // Unsubscribed, the server is stopping or the slot went to another: say goodbye properly.
                co_await self->ws_.async_close(self->closeCode_, asio::as_tuple(use_awaitable));
                co_return;
            }
            auto [signalError] = co_await self->wake_->async_receive(asio::as_tuple(use_awaitable));
            if (signalError) co_return;
        }
    }

    // On the session's executor.
    void stop(ConnectionRegistry::StopReason reason) {
        // A screen that made room for another may come back later; one of a
        // stopping server should not.
        if (reason == ConnectionRegistry::StopReason::makeRoom) closeCode_ = websocket::close_code::try_again_later;
        stopping_ = true;
        if (channel_) channel_->finish();
    }

    WebSocket ws_;
    std::shared_ptr<WakeSignal> wake_;
    HubAccess& hub_;
    ConnectionRegistry& registry_;
    std::uint64_t registration_ = 0;
    ScreenPass* pairedBy_ = nullptr;
    std::optional<std::uint64_t> held_;  // this screen's place in pairedBy_
    DevicePage device_;
    std::optional<std::uint64_t> deviceHeld_;  // this page's place in device_.devices
    std::string id_;
    std::shared_ptr<SubscriberChannel> channel_;
    bool readerDone_ = false;
    bool stopping_ = false;
    websocket::close_code closeCode_ = websocket::close_code::going_away;
};

}  // namespace

std::string newConnectionId() { return boost::uuids::to_string(boost::uuids::random_generator()()); }

void startWebSocketSession(boost::beast::tcp_stream stream, const HttpRequest& request, std::string leftover,
                           HubAccess& hub, ConnectionRegistry& registry, std::uint64_t registration,
                           ScreenPass* pairedBy, std::uint64_t generation, DevicePage device) {
    beast::http::request<beast::http::empty_body> upgrade;
    upgrade.method(beast::http::verb::get);
    upgrade.target(request.target);
    upgrade.version(11);
    for (const auto& [name, value] : request.headers) upgrade.insert(name, value);
    std::make_shared<WsSession>(std::move(stream), std::move(leftover), hub, registry, registration, pairedBy,
                                std::move(device))
        ->start(std::move(upgrade), generation);
}

}  // namespace corvane
