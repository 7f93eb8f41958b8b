// The compiled parts of Asio's TLS layer, for the test servers that speak
// https themselves; the hub's own https goes through its module.
#include <boost/asio/ssl/impl/src.hpp>
