// The https module: the TLS part of an exchange on Asio's OpenSSL stream. The
// binary has connected the stream and cuts it at the deadline or on stop.
#include "corvane_hub/net/tls_module.h"

// GCC 12 takes Asio's aligned coroutine-frame allocation for a mismatched
// new/delete pair once it inlines the frame's operator new; it is not one.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <exception>

#include <openssl/ssl.h>

#include <boost/asio/ip/address.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/host_name_verification.hpp>
#include <boost/asio/ssl/stream.hpp>

namespace corvane {

struct TlsContext {
    boost::asio::ssl::context context{boost::asio::ssl::context::tls_client};
};

namespace {

namespace asio = boost::asio;
namespace ssl = asio::ssl;

bool isIpAddress(const std::string& host) {
    boost::system::error_code error;
    asio::ip::make_address(host, error);
    return !error;
}

TlsContext* makeContext() {
    try {
        auto made = std::make_unique<TlsContext>();
        boost::system::error_code ignored;
        // Without the system's authorities every certificate fails to verify,
        // which the exchanges then report.
        made->context.set_default_verify_paths(ignored);
        made->context.set_verify_mode(ssl::verify_peer, ignored);
        SSL_CTX_set_min_proto_version(made->context.native_handle(), TLS1_2_VERSION);
        return made.release();
    } catch (const std::exception&) {
        return nullptr;
    }
}

void freeContext(TlsContext* context) { delete context; }

asio::awaitable<HttpOutcome> converse(TlsContext& context, boost::beast::tcp_stream& connection,
                                      const std::string& host, HttpRequestMessage& request,
                                      std::size_t maxReplyBytes) {
    // Over the caller's stream, which stays open: the caller closes it
    // without TLS's closing exchange, which a peer that has answered need not
    // take part in.
    ssl::stream<boost::beast::tcp_stream&> stream(connection, context.context);
    // Server Name Indication names a host, never an address.
    if (!isIpAddress(host)) SSL_set_tlsext_host_name(stream.native_handle(), host.c_str());
    stream.set_verify_mode(ssl::verify_peer);
    stream.set_verify_callback(ssl::host_name_verification(host));
    auto [handshakeError] = co_await stream.async_handshake(ssl::stream_base::client,
                                                            asio::as_tuple(asio::use_awaitable));
    if (handshakeError) co_return stepFailed("TLS handshake failed", handshakeError);
    co_return co_await converseOver(stream, request, maxReplyBytes);
}

}  // namespace
}  // namespace corvane

// The module's one way in, looked up by name when the hub loads it.
extern "C" __attribute__((visibility("default"))) const corvane::TlsModuleEntry* corvane_tls_module_entry() {
    static constexpr corvane::TlsModuleEntry kEntry{&corvane::makeContext, &corvane::freeContext,
                                                    &corvane::converse};
    return &kEntry;
}
