// The owner of a loopback connection's other end, as the kernel's table and a real connection tell it.
#include "corvane_hub/net/host/peer_user.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <boost/asio/io_context.hpp>

namespace corvane {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;

TEST(PeerUser, FindsTheSocketOfTheOtherEndInTheKernelsTable) {
    const std::string table =
        "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n"
        "   0: 00000000:2253 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1000        0 101 1\n"
        "   1: 0100007F:2253 0100007F:D431 01 00000000:00000000 00:00000000 00000000  1000        0 102 1\n"
        "   2: 0100007F:D431 0100007F:2253 01 00000000:00000000 00:00000000 00000000  1001        0 103 1\n";
    const tcp::endpoint hub(asio::ip::make_address("127.0.0.1"), 0x2253);
    const tcp::endpoint browser(asio::ip::make_address("127.0.0.1"), 0xD431);
    EXPECT_EQ(procEndText(browser, false), "0100007F:D431");
    EXPECT_EQ(procEndText(browser, true), "0000000000000000FFFF00000100007F:D431");
    EXPECT_EQ(socketOwnerIn(table, procEndText(browser, false), procEndText(hub, false)), 1001u)
        << "the browser's socket, not the hub's end of it";
    EXPECT_EQ(socketOwnerIn(table, procEndText(hub, false), procEndText(browser, false)), 1000u);
    EXPECT_EQ(socketOwnerIn(table, "0100007F:0001", procEndText(hub, false)), std::nullopt);
}

TEST(PeerUser, AConnectionOfThisProcessIsItsOwnUsers) {
    asio::io_context io;
    tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    tcp::socket client(io);
    client.connect(acceptor.local_endpoint());
    tcp::socket accepted = acceptor.accept();
    EXPECT_TRUE(peerIsThisUser(accepted));
    tcp::socket unconnected(io);
    EXPECT_FALSE(peerIsThisUser(unconnected));
}

}  // namespace
}  // namespace corvane
