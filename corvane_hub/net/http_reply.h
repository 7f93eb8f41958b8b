// An HTTP/1.1 answer as the bytes that go on the wire.
#pragma once

#include <string>
#include <string_view>

#include "corvane_hub/net/http_request.h"

namespace corvane {

// "HTTP/1.1 <status> <reason>" with Content-Length always, Content-Type when
// given, `extraHeaders` (whole lines, each ending in CRLF), and the Connection
// header the connection's fate needs; the body itself unless the request was
// a HEAD.
std::string httpReply(int status, std::string_view contentType, std::string_view body, const HttpRequest& request,
                      bool keepOpen, std::string_view extraHeaders = {});
std::string_view reasonText(int status);

}  // namespace corvane
