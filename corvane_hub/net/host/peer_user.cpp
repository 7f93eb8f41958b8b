// The owner of a loopback connection's other end, from /proc/net/tcp.
#include "corvane_hub/net/host/peer_user.h"

#include <arpa/inet.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>

namespace corvane {
namespace {

std::string hexWord(std::uint32_t word) {
    char text[9];
    std::snprintf(text, sizeof text, "%08X", word);
    return text;
}

std::string wholeFile(const char* path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// An IPv4 address as a v4-mapped IPv6 one, which is how a tcp6 table holds it.
boost::asio::ip::address_v4 asIpv4(const boost::asio::ip::address& address) {
    if (address.is_v6() && address.to_v6().is_v4_mapped()) {
        return boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, address.to_v6());
    }
    return address.is_v4() ? address.to_v4() : boost::asio::ip::address_v4();
}

}  // namespace

std::optional<unsigned> socketOwnerIn(std::string_view table, std::string_view localEnd, std::string_view remoteEnd) {
    std::istringstream lines{std::string(table)};
    std::string line;
    while (std::getline(lines, line)) {
        // sl local_address rem_address st tx:rx tr:when retrnsmt uid ...
        std::istringstream fields(line);
        std::string slot, local, remote, state, queues, timer, retransmits;
        unsigned uid = 0;
        if (!(fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid)) continue;
        if (local == localEnd && remote == remoteEnd) return uid;
    }
    return std::nullopt;
}

std::string procEndText(const boost::asio::ip::tcp::endpoint& end, bool inTcp6Table) {
    // The kernel prints each 32-bit word of the address as this machine reads its bytes.
    std::string text = hexWord(htonl(asIpv4(end.address()).to_uint()));
    if (inTcp6Table) text = hexWord(0) + hexWord(0) + hexWord(htonl(0x0000FFFF)) + text;
    char port[6];
    std::snprintf(port, sizeof port, "%04X", static_cast<unsigned>(end.port()));
    return text + ":" + port;
}

bool peerIsThisUser(const boost::asio::ip::tcp::socket& socket) {
    boost::system::error_code error;
    const auto peer = socket.remote_endpoint(error);
    if (error) return false;
    const auto ours = socket.local_endpoint(error);
    if (error || !asIpv4(peer.address()).is_loopback()) return false;
    // The peer's own socket: its local end is our remote one, and the other way round.
    for (bool tcp6 : {false, true}) {
        auto owner = socketOwnerIn(wholeFile(tcp6 ? "/proc/net/tcp6" : "/proc/net/tcp"), procEndText(peer, tcp6),
                                   procEndText(ours, tcp6));
        if (owner) return *owner == ::geteuid();
    }
    return false;
}

}  // namespace corvane
