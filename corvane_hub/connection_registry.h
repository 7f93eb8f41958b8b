// The server's open connections, so that a graceful stop can reach each one:
// an idle keep-alive connection closes, a request in progress finishes first,
// and a screen's WebSocket is closed with "going away". Thread-safe.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>

namespace corvane {

class ConnectionRegistry {
public:
    // Asks one connection to stop; must be safe to call from any thread.
    using Stop = std::function<void()>;

    // Registers a connection; none once the server is stopping (the caller
    // then ends the connection at once).
    std::optional<std::uint64_t> add(Stop stop);
    void remove(std::uint64_t id);
    // Marks the server stopping and asks every registered connection to stop.
    void stopAll();
    bool stopping() const;
    std::size_t size() const;

private:
    mutable std::mutex mutex_;
    std::map<std::uint64_t, Stop> connections_;
    std::uint64_t nextId_ = 1;
    bool stopping_ = false;
};

}  // namespace corvane
