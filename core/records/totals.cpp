// JSON form of the fleet totals.
#include "core/records/totals.h"

namespace corvane {

Json toJson(const Totals& t) {
    return Json{{"working", t.working},       {"blocked", t.blocked},       {"idle", t.idle},
                {"burnPerMin", t.burnPerMin}, {"sessionOut", t.sessionOut}, {"costUSD", t.costUSD}};
}

std::optional<Totals> totalsFromJson(const Json& json) {
    if (!json.is_object()) return std::nullopt;
    Totals t;
    bool ok = readRequiredMember(json, "working", t.working, readInt64) &&
              readRequiredMember(json, "blocked", t.blocked, readInt64) &&
              readRequiredMember(json, "idle", t.idle, readInt64) &&
              readRequiredMember(json, "burnPerMin", t.burnPerMin, readInt64) &&
              readRequiredMember(json, "sessionOut", t.sessionOut, readInt64) &&
              readRequiredMember(json, "costUSD", t.costUSD, readNumber);
    if (!ok) return std::nullopt;
    return t;
}

}  // namespace corvane
