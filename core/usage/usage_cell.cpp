// Adding figures up.
#include "core/usage/usage_cell.h"

namespace corvane {

void UsageFigures::add(const UsageFigures& more) {
    cost += more.cost;
    inputTokens += more.inputTokens;
    outputTokens += more.outputTokens;
    cacheReadTokens += more.cacheReadTokens;
    cacheCreationTokens += more.cacheCreationTokens;
    sessions += more.sessions;
    turns += more.turns;
    toolCalls += more.toolCalls;
    failedCalls += more.failedCalls;
    apiErrorStops += more.apiErrorStops;
    waitSeconds += more.waitSeconds;
}

}  // namespace corvane
