// The one translation unit of the binary that holds the compiled parts of Asio
// and Beast. TLS is left out: it lives in the https module (tls/), and its
// sources would link OpenSSL into the binary.
#include <boost/asio/impl/src.hpp>
#include <boost/beast/src.hpp>
