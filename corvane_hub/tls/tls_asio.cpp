// The module's own compiled Asio (with its TLS layer) and Beast. The binary's
// copy leaves TLS out: including Asio's TLS sources anywhere in the binary
// would link OpenSSL into it. Hidden in the module, so neither copy can bind
// to the other's symbols.
#include <boost/asio/impl/src.hpp>
#include <boost/asio/ssl/impl/src.hpp>
#include <boost/beast/src.hpp>
