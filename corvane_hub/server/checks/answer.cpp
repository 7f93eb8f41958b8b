// The bodies of answers, in JSON.
#include "corvane_hub/server/checks/answer.h"

#include "core/text/json_values.h"

namespace corvane {

Answer errorAnswer(int status, std::string_view message) {
    return Answer{status, kJson, compactJson(Json{{"error", message}})};
}

std::string otlpRefusalBody(std::string_view message) {
    return compactJson(Json{{"code", 3}, {"message", message}});
}

std::string healthBody(std::size_t sessions, std::size_t clients, bool journalDegraded, bool historyDegraded) {
    return R"({"ok":true,"sessions":)" + std::to_string(sessions) + R"(,"clients":)" + std::to_string(clients) +
           (journalDegraded ? R"(,"journal":"degraded")" : "") + (historyDegraded ? R"(,"history":"degraded")" : "") +
           "}";
}

}  // namespace corvane
