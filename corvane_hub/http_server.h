// The hub's one door to the network: an HTTP/1.1 server on 0.0.0.0 that takes
// hook webhooks, statusline payloads and OTLP metrics, serves the two pages and
// the health probe, and upgrades /ws to a WebSocket for each screen. It holds
// no board state: requests are parsed and decoded on the network threads and
// enter the hub state only for the call.
//
// Limits: 16 KiB of request head (431), bodies per route (413, checked from
// Content-Length before reading and counted for chunked bodies), 30 s for a
// request to arrive whole (408), 120 s idle on a keep-alive connection.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/strand.hpp>

#include "corvane_hub/connection_registry.h"
#include "corvane_hub/hub_access.h"
#include "corvane_hub/hub_state.h"
#include "corvane_hub/logger.h"

namespace corvane {

// What every connection reads; fixed once the server listens.
struct ServerContext {
    HubAccess& hub;
    std::string token;        // empty: ingest routes need no token
    HubState::Clock clock;    // stamps hook bodies with their receive time
    std::string glancePage;   // with its build tag filled in
    ConnectionRegistry registry;
    Logger log;
};

class HubServer {
public:
    // Serves on the threads that run `io`. `hub` and this server must outlive
    // those threads' run() calls.
    HubServer(boost::asio::io_context& io, HubAccess& hub, std::string token, HubState::Clock clock, Logger log = {});
    HubServer(const HubServer&) = delete;
    HubServer& operator=(const HubServer&) = delete;

    // Binds 0.0.0.0:`port` with address reuse and a backlog of 256 and starts
    // accepting. The reason when it cannot (a taken port, one outside 0..65535).
    std::optional<std::string> listen(std::int64_t port);
    // The port bound (the one chosen by the system when 0 was asked).
    std::uint16_t boundPort() const { return boundPort_; }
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
