// The hub's one door to the network: an HTTP/1.1 server on 0.0.0.0 that takes
// hook webhooks, statusline payloads and OTLP metrics, serves the two pages and
// the health probe, and upgrades /ws to a WebSocket for each screen. It holds
// no board state: a connection checks each request's head, reads its body and
// hands it to its route (routes.h), which decodes it on the network thread and
// enters the hub state only for the call. Screens on the network read the
// board only with the screen key (pairing/screen_access.h).
//
// Limits: 16 KiB of request head (431), bodies per route (413, checked from
// Content-Length before reading, from each chunk's size for chunked bodies,
// and after inflating a gzip body; none at all on GET and HEAD, 400), the
// times, the body rate and the connection cap of ServerLimits. A screen past
// the screens' share is answered 503.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/strand.hpp>

#include "corvane_hub/hub/hub_access.h"
#include "corvane_hub/hub/hub_state.h"
#include "corvane_hub/base/logger.h"
#include "corvane_hub/net/allowed_hosts.h"
#include "corvane_hub/net/connection_registry.h"
#include "corvane_hub/pairing/answer_devices.h"
#include "corvane_hub/pairing/screen_access.h"
#include "corvane_hub/pairing/screen_pass.h"
#include "corvane_hub/server/checks/credentials.h"
#include "corvane_hub/server/checks/key_failure_log.h"

namespace corvane {

// The times and counts the server keeps to; tests shorten them.
struct ServerLimits {
    // A request must arrive whole within this time of its first byte; else 408.
    std::chrono::milliseconds requestTimeout = std::chrono::seconds(30);
    // Its head (request line and headers) within this time, as nginx's
    // client_header_timeout: every client sends a head at once, and one that
    // dribbles it must not hold a slot for the whole request time.
    std::chrono::milliseconds headTimeout = std::chrono::seconds(5);
    // Its body at this rate at least from when the head is in, as Apache's
    // mod_reqtimeout MinRate: each byte earns 1/minBodyRate s more, on top of
    // bodyGrace for the first ones; a body that falls behind gets 408. A body
    // that trickles in must not hold a slot for the whole request time.
    std::size_t minBodyRate = 500;  // bytes a second; 0: no rate, only the request's time
    std::chrono::milliseconds bodyGrace = std::chrono::seconds(2);
    // A new connection that sends nothing within this time is closed: it must
    // not hold a slot for the keep-alive time.
    std::chrono::milliseconds firstRequestIdle = std::chrono::seconds(10);
    // Longer than a once-a-minute exporter's interval, so it keeps its connection.
    std::chrono::milliseconds keepAliveIdle = std::chrono::seconds(120);
    // Open connections, HTTP and WebSocket together (see connectionCapFor);
    // screens and each address get their shares of it (see sharesFor).
    std::size_t maxConnections = 768;
    // Wrong screen keys are told one line per this long (key_failure_log.h).
    std::chrono::milliseconds keyFailureWindow = std::chrono::minutes(1);

    bool operator==(const ServerLimits&) const = default;
};

// Who on the network may read the board (pairing/screen_access.h).
struct ScreenOptions {
    ScreensMode mode = ScreensMode::paired;
    std::string key;  // empty: no screen on the network is admitted while paired
    std::optional<std::filesystem::path> keyFile;  // where a new key is stored
    FileWrite keyStored;  // failed: `key` is not in `keyFile` yet
};

// How long a held prompt waits for a device when the settings say nothing:
// ten minutes, inside the agent's own default hook timeout.
inline constexpr double kDefaultAnswerHold = 600;

struct ServerOptions {
    // What scripts and Prometheus give to steer and read the hub from another
    // machine (request_rights.h); empty: only this machine does.
    std::string controlToken;
    AllowedHosts allowedHosts;  // Host names screens may use
    ServerLimits limits;
    Logger log;
    ScreenOptions screens;
    // Where the answering devices are kept (none: in memory only), and how
    // long a prompt waits for one of them (seconds).
    std::optional<std::filesystem::path> devicesFile;
    double answerHold = kDefaultAnswerHold;
};

// What every connection reads; fixed once the server listens, but for the
// screen key, which `control pair --new` renews.
struct ServerContext {
    HubAccess& hub;
    HubTokens tokens;         // an empty ingest token: ingest routes need none
    HubState::Clock clock;    // stamps hook bodies with their receive time
    std::string glancePage;   // with its build tag filled in
    AllowedHosts allowedHosts;
    ServerLimits limits;
    ConnectionRegistry registry;
    Logger log;
    ScreensMode screensMode;
    ScreenPass screenPass;
    KeyFailureLog keyFailures;  // wrong screen keys, counted and told
    std::uint16_t port = 0;   // the port bound, for the pairing address
    AnswerDevices devices;    // who may answer the agent's prompts
    double answerHold = kDefaultAnswerHold;  // seconds a prompt waits for an answer
};

class HubServer {
public:
    // Serves on the threads that run `io`. `hub` and this server must outlive
    // those threads' run() calls.
    HubServer(boost::asio::io_context& io, HubAccess& hub, std::string token, HubState::Clock clock,
              ServerOptions options = {});
    HubServer(const HubServer&) = delete;
    HubServer& operator=(const HubServer&) = delete;

    // Why listen() could not: the system's words, and whether another
    // program holds the port.
    struct ListenFailure {
        std::string reason;
        bool portTaken = false;
    };
    // Binds 0.0.0.0:`port` with address reuse and a backlog of 4096 and starts
    // accepting. The failure when it cannot (a taken port, one outside 0..65535).
    std::optional<ListenFailure> listen(std::int64_t port);
    // The port bound (the one chosen by the system when 0 was asked).
    std::uint16_t boundPort() const { return boundPort_; }
    // The screen key in effect, for a last try at writing it when the hub stops.
    ScreenPass& screenPass() { return context_.screenPass; }
    // SIGTERM and SIGINT stop the server gracefully.
    void stopOnSignals();
    // Stops accepting; requests in progress finish, idle connections close and
    // screens get a "going away" close. When all are gone, `io` runs out of work.
    // Safe from any thread.
    void stop();

private:
    boost::asio::io_context& io_;
    ServerContext context_;
    // The acceptor and the signals share one strand: a stop from a signal must
    // not race the accept loop.
    boost::asio::strand<boost::asio::io_context::executor_type> acceptStrand_;
    boost::asio::ip::tcp::acceptor acceptor_;
    boost::asio::signal_set signals_;
    std::uint16_t boundPort_ = 0;
};

}  // namespace corvane
