// https as a module loaded at run time (corvane-hub-tls.so): OpenSSL costs a
// hub that never speaks https nearly 2 MiB of resident memory, so the binary
// keeps plain HTTP and hands a connected stream to the module for the TLS part
// of an https exchange. The module and the binary are built together (same
// compiler, same Boost), so Asio and Beast types cross the boundary as they
// are; the stream stays the caller's, which can close it to cut the exchange.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include <boost/asio/awaitable.hpp>
#include <boost/beast/core/tcp_stream.hpp>

#include "corvane_hub/net/http_conversation.h"

namespace corvane {

// The module's client context: the system's trusted authorities, peers
// verified, TLS 1.2 at least. Opaque to the binary.
struct TlsContext;

// What the module offers.
struct TlsModuleEntry {
    // A new context, or null when OpenSSL cannot make one.
    TlsContext* (*makeContext)();
    void (*freeContext)(TlsContext* context);
    // Shakes hands over `connection` (connected, expiry set) with a server
    // that must prove to be `host`, then sends `request` and reads the reply
    // (a body up to `maxReplyBytes`). Runs on the connection's executor and
    // leaves the connection open. `context`, `connection`, `host` and
    // `request` outlive the awaitable.
    boost::asio::awaitable<HttpOutcome> (*converse)(TlsContext& context, boost::beast::tcp_stream& connection,
                                                    const std::string& host, HttpRequestMessage& request,
                                                    std::size_t maxReplyBytes);
};

// The file name of the module and the name of its one exported function.
inline constexpr const char* kTlsModuleFile = "corvane-hub-tls.so";
inline constexpr const char* kTlsModuleEntryName = "corvane_tls_module_entry";

class TlsModule {
public:
    // Loads the module and makes a context; none, with the reason in `whyNot`,
    // when either fails.
    static std::unique_ptr<TlsModule> load(std::string& whyNot);
    // The same for an https exchange: `failure` is what the exchange then
    // fails with, "https needs corvane-hub-tls.so: …".
    static std::unique_ptr<TlsModule> loadForExchange(std::string& failure);
    ~TlsModule() { entry_->freeContext(context_); }
    TlsModule(const TlsModule&) = delete;
    TlsModule& operator=(const TlsModule&) = delete;

    // As TlsModuleEntry::converse, with this module's context.
    boost::asio::awaitable<HttpOutcome> converse(boost::beast::tcp_stream& connection, const std::string& host,
                                                 HttpRequestMessage& request, std::size_t maxReplyBytes) const {
        return entry_->converse(*context_, connection, host, request, maxReplyBytes);
    }

private:
    TlsModule(const TlsModuleEntry* entry, TlsContext* context) : entry_(entry), context_(context) {}

    const TlsModuleEntry* entry_;
    TlsContext* context_;
};

}  // namespace corvane
