// Which user the other end of a connection over loopback belongs to, as the
// kernel tells it in /proc/net/tcp: on a machine that several people use,
// something only the hub's own user may do must not be done for another
// user's browser or script just because it runs on the same machine.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/ip/tcp.hpp>

namespace corvane {

// The user id that owns the socket whose ends are `localEnd` and `remoteEnd`
// in `table` (the text of /proc/net/tcp or tcp6); none when no line has them.
std::optional<unsigned> socketOwnerIn(std::string_view table, std::string_view localEnd, std::string_view remoteEnd);

// An endpoint as such a table writes it: "0100007F:1F90" for 127.0.0.1:8080
// (the address as the machine reads its bytes), in tcp6 an IPv4 one as
// "0000000000000000FFFF00000100007F:1F90".
std::string procEndText(const boost::asio::ip::tcp::endpoint& end, bool inTcp6Table);

// Whether the peer of `socket`, a connection this process accepted, runs as
// this process's user. False when the kernel does not say (not on loopback).
bool peerIsThisUser(const boost::asio::ip::tcp::socket& socket);

}  // namespace corvane
