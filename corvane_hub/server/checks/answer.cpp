// The bodies of answers, in JSON.
#include "corvane_hub/server/checks/answer.h"

#include "core/text/json_values.h"
#include "corvane_hub/net/http_reply.h"

namespace corvane {

// Builds the small bodies that routes send back and, in the other direction, recovers a readable
// reason from an answer already built. The error member written here is the first one
// refusalReason looks for, so the two must keep the same key.
Answer errorAnswer(int status, std::string_view message) {
    return Answer{status, kJson, compactJson(Json{{"error", message}})};
}

// The default covers 400 and also any status without a case of its own.
std::string_view protocolRefusalReason(int status) {
    switch (status) {
        case 408: return "the request did not arrive in time";
        case 431: return "the request's head is over 16 KiB";
        case 501: return "the method or transfer coding is not one this hub takes";
        case 505: return "this hub speaks HTTP/1.0 and HTTP/1.1";
        default: return "the request is not well-formed HTTP/1.1";
    }
}

std::string refusalReason(int status, std::string_view contentType, std::string_view body) {
    // This is an exact match: a JSON type with parameters added falls through to the status
    // phrase, as does a body that does not parse or is not an object.
    if (contentType == kJson) {
        if (auto json = parseJson(body); json && json->is_object()) {
            if (auto error = readLenientMember(*json, "error", readText)) return *error;
            // Reached for OTLP refusals, which carry "message" and no "error".
            if (auto message = readLenientMember(*json, "message", readText)) return *message;
        }
    } else if (contentType.starts_with("text/plain") && !body.empty()) {
        return std::string(body);
    }
    return std::string(reasonText(status));
}

std::string otlpRefusalBody(std::string_view message) {
    return compactJson(Json{{"code", 3}, {"message", message}});
}

std::string healthBody(std::size_t sessions, std::size_t clients, bool journalDegraded, bool historyDegraded) {
    // Only numbers and fixed text are joined, so nothing needs escaping. With 2 sessions, 1 client
    // and a degraded journal it gives {"ok":true,"sessions":2,"clients":1,"journal":"degraded"};
    // "ok" stays true.
    return R"({"ok":true,"sessions":)" + std::to_string(sessions) + R"(,"clients":)" + std::to_string(clients) +
           (journalDegraded ? R"(,"journal":"degraded")" : "") + (historyDegraded ? R"(,"history":"degraded")" : "") +
           "}";
}

}  // namespace corvane
