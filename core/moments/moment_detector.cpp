// Blocked episodes with their grace, escalations, quota crossings.
#include "core/moments/moment_detector.h"

#include <algorithm>
#include <cmath>

#include "core/assessment/status_rollup.h"
#include "core/quota/quota_projection.h"
#include "core/text/iso_time.h"
#include "core/text/numbers.h"

namespace corvane {
namespace {

// What a blocked session waits for: the pending tool, else the notification text.
std::string waitingFor(const Session& session) {
    if (session.blockDetail && !session.blockDetail->empty()) return *session.blockDetail;
    if (session.note && !session.note->empty()) return *session.note;
    return "waiting for you";
}

Moment needsYou(const Session& session) {
    return {.kind = Moment::Kind::needsYou,
            .title = session.label + " needs you",
            .message = waitingFor(session),
            .status = OverallStatus::watch,
            .session = session.id};
}

// Reset times closer than this (seconds) name one window.
constexpr double kSameReset = 600;

std::string percentText(double pct) { return std::to_string(roundClampToInt64(pct)) + "%"; }

// The highest threshold that `pct` reached and `previous` had not.
std::optional<OverallStatus> crossing(double previous, double pct, double watchPct, double alertPct) {
    if (previous < alertPct && alertPct <= pct) return OverallStatus::alert;
    if (previous < watchPct && watchPct <= pct) return OverallStatus::watch;
    return std::nullopt;
}

Moment quotaMoment(const char* name, const QuotaWindow& window, OverallStatus level, double threshold, double now) {
    std::string message = std::string("Past the ") + percentText(threshold) +
                          (level == OverallStatus::alert ? " alert line" : " watch line");
    if (window.resetsAt && *window.resetsAt > now) {
        message += "; resets in " + StatusRollup::hoursMinutes(*window.resetsAt - now);
    }
    return {.kind = Moment::Kind::quota,
            .title = std::string(name) + " quota at " + percentText(window.pct),
            .message = message + ".",
            .status = level};
}

// "At this pace the 5-hour window is full in 1h10m, 40m before it resets."
Moment projectionMoment(const char* name, const QuotaProjection& projection, double now) {
    const std::string message = std::string("At this pace the ") + name + " window is full in " +
                                StatusRollup::hoursMinutes(std::max(0.0, projection.fullAt - now)) + ", " +
                                StatusRollup::hoursMinutes(*projection.resetsAt - projection.fullAt) +
                                " before it resets.";
    return {.kind = Moment::Kind::quota,
            .title = std::string(name) + " quota full before its reset",
            .message = message,
            .status = OverallStatus::watch};
}

}  // namespace

std::string_view toText(Moment::Kind kind) {
    switch (kind) {
        case Moment::Kind::needsYou: return "needsYou";
        case Moment::Kind::fleet: return "fleet";
        case Moment::Kind::quota: return "quota";
        case Moment::Kind::budget: return "budget";
    }
    return "needsYou";
}

MomentDetector::MomentDetector(const HubConfig& config, double grace)
    : grace_(grace), quotaWatchPct_(config.quotaWatchPct), quotaAlertPct_(config.quotaAlertPct) {}

std::vector<Moment> MomentDetector::observe(const FleetView& view, double now, bool quiet) {
    std::vector<Moment> found;
    watchEpisodes(view, now, quiet, found);
    watchFleet(view, quiet, found);
    watchQuota(view, now, quiet, found);
    watchProjections(view, now, quiet, found);
    return found;
}

void MomentDetector::watchEpisodes(const FleetView& view, double now, bool quiet, std::vector<Moment>& found) {
    // An episode ends when its session is no longer blocked, or blocked anew.
    std::erase_if(episodes_, [&view](const auto& entry) {
        auto it = std::lower_bound(view.blocked.begin(), view.blocked.end(), entry.first,
                                   [](const Session* session, const std::string& id) { return session->id < id; });
        return it == view.blocked.end() || (*it)->id != entry.first ||
               (*it)->since.value_or("") != entry.second.since;
    });
    for (const Session* blocked : view.blocked) {
        const Session& session = *blocked;
        auto [it, isNew] = episodes_.try_emplace(session.id);
        Episode& episode = it->second;
        if (isNew) {
            episode.since = session.since.value_or("");
            // The grace counts from when the block began, or from now for a time that is unreadable or ahead.
            double began = parseIsoTimeIfAny(session.since).value_or(now);
            episode.dueAt = std::min(began, now) + grace_;
        }
        if (episode.settled) continue;
        if (quiet) {
            episode.settled = true;
        } else if (episode.dueAt <= now) {
            episode.settled = true;
            found.push_back(needsYou(session));
        }
    }
}

void MomentDetector::watchFleet(const FleetView& view, bool quiet, std::vector<Moment>& found) {
    const bool escalated = view.shown == OverallStatus::alert && lastShown_ != OverallStatus::alert;
    lastShown_ = view.shown;
    if (escalated) {
        alertTold_ = !quiet;
        if (!quiet) {
            found.push_back({.kind = Moment::Kind::fleet,
                             .title = "Fleet alert",
                             .message = view.headline,
                             .status = OverallStatus::alert});
        }
    } else if (view.shown == OverallStatus::healthy && alertTold_) {
        alertTold_ = false;
        if (!quiet) {
            found.push_back({.kind = Moment::Kind::fleet,
                             .title = "All clear",
                             .message = view.headline,
                             .status = OverallStatus::healthy});
        }
    }
}

void MomentDetector::watchQuota(const FleetView& view, double now, bool quiet, std::vector<Moment>& found) {
    if (!view.quota) return;
    auto watchWindow = [&](const char* name, const std::optional<QuotaWindow>& window, std::optional<double>& last) {
        if (!window) return;
        // The first reading is where the hub starts from, not a crossing.
        if (last && !quiet) {
            if (auto level = crossing(*last, window->pct, quotaWatchPct_, quotaAlertPct_)) {
                double threshold = *level == OverallStatus::alert ? quotaAlertPct_ : quotaWatchPct_;
                found.push_back(quotaMoment(name, *window, *level, threshold, now));
            }
        }
        last = window->pct;
    };
    watchWindow("5-hour", view.quota->fiveHour, lastFiveHourPct_);
    watchWindow("7-day", view.quota->sevenDay, lastSevenDayPct_);
}

void MomentDetector::watchProjections(const FleetView& view, double now, bool quiet, std::vector<Moment>& found) {
    if (!view.quota) return;
    for (int column : {1, 2}) {
        auto projection = projectQuota(*view.quota, column, now);
        if (!projection || !projection->fullBeforeReset) continue;
        std::optional<double>& toldFor = projectedFullFor_[column - 1];
        // A reset time reported a little differently is still the same window.
        if (toldFor && std::fabs(*toldFor - *projection->resetsAt) < kSameReset) continue;
        toldFor = projection->resetsAt;
        if (!quiet) found.push_back(projectionMoment(column == 1 ? "5-hour" : "7-day", *projection, now));
    }
}

std::optional<double> MomentDetector::nextCheckAt() const {
    std::optional<double> next;
    for (const auto& [id, episode] : episodes_) {
        if (!episode.settled && (!next || episode.dueAt < *next)) next = episode.dueAt;
    }
    return next;
}

}  // namespace corvane
