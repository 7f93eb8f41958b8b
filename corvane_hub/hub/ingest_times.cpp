// The status route's body.
#include "corvane_hub/hub/ingest_times.h"

#include "core/text/json_values.h"

namespace corvane {

std::string statusBody(const IngestTimes& times, double now, const std::vector<RefusalCount>& refusals) {
    Json body = {{"ok", true}, {"now", now}};
    if (times.hook) body["lastHookAt"] = *times.hook;
    if (times.statusline) body["lastStatuslineAt"] = *times.statusline;
    if (times.metrics) body["lastMetricsAt"] = *times.metrics;
    if (times.events) body["lastEventsAt"] = *times.events;
    if (!refusals.empty()) body["refusals"] = refusalsJson(refusals);
    return compactJson(body);
}

}  // namespace corvane
