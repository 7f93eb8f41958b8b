// One request and its reply over a stream that is ready to carry them (plain
// TCP, or TLS after the handshake): shared by the HTTP client and the https
// module, so both speak HTTP alike.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>

#include "corvane_hub/net/http_client.h"

namespace corvane {

using HttpRequestMessage = boost::beast::http::request<boost::beast::http::string_body>;

// The failure of one step of an exchange. The stream's own expiry ends a step
// with Beast's timeout, which reads "timed out".
inline HttpOutcome stepFailed(const std::string& step, const boost::system::error_code& error) {
    if (error == boost::beast::error::timeout) return {std::nullopt, "timed out"};
    return {std::nullopt, step + ": " + error.message()};
}

// Writes `request` and reads the whole reply; a reply body past
// `maxReplyBytes` is refused.
template <class Stream>
boost::asio::awaitable<HttpOutcome> converseOver(Stream& stream, HttpRequestMessage& request,
                                                 std::size_t maxReplyBytes) {
    namespace http = boost::beast::http;
    constexpr auto noThrow = boost::asio::as_tuple(boost::asio::use_awaitable);
    auto [writeError, written] = co_await http::async_write(stream, request, noThrow);
    if (writeError) co_return stepFailed("cannot send", writeError);

    boost::beast::flat_buffer buffer;
    http::response_parser<http::string_body> parser;
    parser.body_limit(maxReplyBytes);
    auto [readError, read] = co_await http::async_read(stream, buffer, parser, noThrow);
    if (readError) co_return stepFailed("no reply", readError);
    co_return HttpOutcome{HttpReply{parser.get().result_int(), std::move(parser.get().body())}, ""};
}

}  // namespace corvane
