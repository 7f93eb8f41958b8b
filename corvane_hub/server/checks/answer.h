// What a route answers (status, type, body, extra headers) before it becomes
// response bytes, and the bodies more than one route gives.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace corvane {

struct Answer {
    int status = 200;
    std::string_view contentType;
    std::string body;
    std::string headers;  // extra header lines, each ending in CRLF
};

inline constexpr std::string_view kJson = "application/json";
inline constexpr std::string_view kHtml = "text/html; charset=utf-8";
// What shows or carries the screen key is never kept by a cache.
inline constexpr std::string_view kNoStore = "Cache-Control: no-store\r\n";

inline Answer emptyAnswer(int status) { return {status, {}, {}}; }

// {"error": message}, for a request the route cannot take.
Answer errorAnswer(int status, std::string_view message);

// Why the parser or the clock refused a request: 400 (not HTTP/1.1), 408
// (too slow), 431 (too long a head), 501, 505.
std::string_view protocolRefusalReason(int status);
// The reason an answer of `status` gives: its JSON's "error" or "message",
// its text, else the status's own phrase (a page).
std::string refusalReason(int status, std::string_view contentType, std::string_view body);

// The reply bodies.
inline constexpr std::string_view kAcceptedBody = R"({"ok":true})";
inline constexpr std::string_view kOtlpAcceptedBody = R"({"partialSuccess":{}})";
// An OTLP status for a refused OTLP request: {"code":3,"message":…}
// (3: invalid argument), which exporters log.
std::string otlpRefusalBody(std::string_view message);
// "journal":"degraded" only while journal lines cannot be written, and
// "history":"degraded" while the usage history cannot be opened or written;
// the body is otherwise unchanged.
std::string healthBody(std::size_t sessions, std::size_t clients, bool journalDegraded = false,
                       bool historyDegraded = false);

}  // namespace corvane
