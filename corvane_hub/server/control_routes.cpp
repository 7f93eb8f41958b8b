// The routes that steer the hub or report on it: the controls, status, the
// scrape, each in one turn of the hub, and health from the figures it publishes.
#include "corvane_hub/server/routes.h"

#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "core/metrics/exposition.h"
#include "core/text/json_values.h"
#include "corvane_hub/hub/hub_control.h"
#include "corvane_hub/hub/ingest_times.h"

namespace corvane {

HubAnswer answerControl(RequestContext& context) {
    std::vector<ControlChange> changes;
    if (context.request.method == "POST") {
        auto checked = checkControlBody(context.request.body);
        if (const auto* refusal = std::get_if<std::string>(&checked)) return answerNow(errorAnswer(400, *refusal));
        changes = std::move(std::get<std::vector<ControlChange>>(checked));
    }
    return answerFromHub(context.server, kJson, [changes = std::move(changes)](HubState& state) {
        applyControl(state, changes);
        state.catchUp();  // the status read is the newest board's
        return compactJson(readControl(state));
    });
}

HubAnswer answerStatus(RequestContext& context) {
    return answerFromHub(context.server, kJson, [](HubState& state) {
        return statusBody(state.ingestTimes(), state.now(),
                          state.requests().refusals().recent(state.now(), RefusalTally::kRecentSeconds));
    });
}

HubAnswer answerScrape(RequestContext& context) {
    return answerFromHub(context.server, kExpositionContentType, [](HubState& state) {
        state.catchUp();
        return state.metricsText();
    });
}

Answer answerHealth(RequestContext& context) {
    HealthFigures figures = context.server.hub.healthFigures();
    return Answer{200, kJson, healthBody(figures.sessions, figures.clients, figures.journalDegraded,
                                              figures.historyDegraded)};
}

}  // namespace corvane
