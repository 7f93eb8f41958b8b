// Status line and headers written by hand: a reply is a handful of fixed lines.
#include "corvane_hub/net/http_reply.h"

namespace corvane {

std::string_view reasonText(int status) {
    switch (status) {
        case 100: return "Continue";
        case 200: return "OK";
        case 400: return "Bad Request";
        case 403: return "Forbidden";
        case 404: return "Not Found";
        case 405: return "Method Not Allowed";
        case 408: return "Request Timeout";
        case 413: return "Content Too Large";
        case 401: return "Unauthorized";
        case 415: return "Unsupported Media Type";
        case 431: return "Request Header Fields Too Large";
        case 501: return "Not Implemented";
        case 503: return "Service Unavailable";
        case 505: return "HTTP Version Not Supported";
        default: return "Internal Server Error";
    }
}

std::string httpReply(int status, std::string_view contentType, std::string_view body, const HttpRequest& request,
                      bool keepOpen, std::string_view extraHeaders) {
    std::string reply;
    reply.reserve(160 + body.size());
    reply += "HTTP/1.1 ";
    reply += std::to_string(status);
    reply += ' ';
    reply += reasonText(status);
    reply += "\r\n";
    if (!contentType.empty()) {
        reply += "Content-Type: ";
        reply += contentType;
        reply += "\r\n";
    }
    reply += "Content-Length: ";
    reply += std::to_string(body.size());
    reply += "\r\n";
    reply += extraHeaders;
    if (!keepOpen) {
        reply += "Connection: close\r\n";
    } else if (request.versionMajor == 1 && request.versionMinor == 0) {
        reply += "Connection: keep-alive\r\n";
    }
    reply += "\r\n";
    // The answer to HEAD says how long the body would be, and leaves it out.
    if (!request.headOnly) reply += body;
    return reply;
}

}  // namespace corvane
