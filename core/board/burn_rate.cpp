// The burn window and the burn history.
#include "core/board/burn_rate.h"

#include <algorithm>
#include <cmath>

#include "core/text/numbers.h"

namespace corvane {
namespace {

double slotOf(double at) { return std::floor(at / BurnWindow::kSpacing); }

}  // namespace

std::optional<BurnWindow> BurnWindow::restored(std::vector<BurnSample> samples, std::int64_t lastReading,
                                               BurnSource source) {
    if (samples.size() > kMaxSamples) return std::nullopt;
    for (std::size_t i = 0; i < samples.size(); ++i) {
        if (!std::isfinite(samples[i].at)) return std::nullopt;
        if (i > 0 && (!(samples[i].at > samples[i - 1].at) || samples[i].out < samples[i - 1].out)) {
            return std::nullopt;
        }
    }
    BurnWindow window;
    window.samples_ = std::move(samples);
    window.lastReading_ = lastReading;
    window.source_ = source;
    return window;
}

void BurnWindow::add(double at, std::int64_t reading, BurnSource source) {
    if (!std::isfinite(at)) return;
    if (samples_.empty()) {
        samples_.push_back({at, reading});
        lastReading_ = reading;
        source_ = source;
        return;
    }
    // A counter that went back, or another source's, continues from the newest reading.
    const bool sameCounter = source == source_ && reading >= lastReading_;
    const std::int64_t produced = sameCounter ? saturatingSub(reading, lastReading_) : 0;
    lastReading_ = reading;
    source_ = source;
    BurnSample& newest = samples_.back();
    const BurnSample next{at, saturatingAdd(newest.out, produced)};
    if (!(at > newest.at)) {
        newest.out = next.out;
    } else if (samples_.size() >= 2 && slotOf(at) == slotOf(newest.at)) {
        newest = next;
    } else {
        samples_.push_back(next);
    }
    dropWhatNoWindowReaches();
}

void BurnWindow::dropWhatNoWindowReaches() {
    // Every later window starts at or after newest - kSeconds: a reading whose
    // successor is no later than that is never read again.
    const double earliestStart = samples_.back().at - kSeconds;
    std::size_t drop = 0;
    while (samples_.size() - drop >= 2 && samples_[drop + 1].at <= earliestStart) ++drop;
    if (samples_.size() - drop > kMaxSamples) drop = samples_.size() - kMaxSamples;
    samples_.erase(samples_.begin(), samples_.begin() + static_cast<std::ptrdiff_t>(drop));
}

std::optional<std::int64_t> BurnWindow::perMinuteAt(double now) const {
    if (samples_.size() < 2) return std::nullopt;
    const double end = std::max(now, samples_.back().at);
    const double from = end - kSeconds;
    double tokens = 0;
    for (std::size_t i = 1; i < samples_.size(); ++i) {
        const BurnSample& before = samples_[i - 1];
        const BurnSample& reading = samples_[i];
        if (reading.at <= from) continue;
        // Tokens after a long pause came within the window before their
        // reading, not over the whole pause. Times rise strictly, so the
        // interval is never empty.
        const double start = std::max(before.at, reading.at - kSeconds);
        const double share = (reading.at - std::max(start, from)) / (reading.at - start);
        tokens += static_cast<double>(saturatingSub(reading.out, before.out)) * share;
    }
    const double covered = end - std::max(from, samples_.front().at);
    return roundClampToInt64(tokens / covered * 60);
}

double BurnWindow::quietFrom() const {
    return samples_.empty() ? 0 : std::ceil((samples_.back().at + kSeconds) / kSpacing) * kSpacing;
}

bool BurnWindow::settledAt(double now) const { return samples_.size() < 2 || now > quietFrom(); }

bool fillBurnHistory(Tokens& tokens, const BurnWindow& window, double until) {
    const auto& samples = window.samples();
    if (samples.size() < 2 || !std::isfinite(until)) return false;
    // Boundaries as whole slot numbers, so no sum of tens drifts off the grid.
    auto slotAtOrAfter = [](double at) { return std::ceil(at / BurnWindow::kSpacing); };
    double first = slotAtOrAfter(samples.back().at);
    if (tokens.hist && !tokens.hist->empty()) {
        first = std::max(first, std::floor(tokens.hist->back()[0] / BurnWindow::kSpacing) + 1);
    }
    // Before `until`, and no further than the quiet boundary's own point.
    const double end = std::min(slotAtOrAfter(until), window.quietFrom() / BurnWindow::kSpacing + 1);
    // Counted, not stepped to `end`: far from 1970 a slot number plus one is itself.
    const double count = std::min(end - first, static_cast<double>(kMaxBurnHistory));
    if (!(count >= 1)) return false;
    if (!tokens.hist) tokens.hist.emplace();
    auto& hist = *tokens.hist;
    for (int i = 0; i < static_cast<int>(count); ++i) {
        const double boundary = (end - count + i) * BurnWindow::kSpacing;
        hist.push_back({boundary, static_cast<double>(window.perMinuteAt(boundary).value_or(0))});
    }
    if (hist.size() > kMaxBurnHistory) hist.erase(hist.begin(), hist.end() - kMaxBurnHistory);
    return true;
}

void addBurnPoint(Tokens& tokens, double at, std::int64_t perMinute) {
    if (!tokens.hist) tokens.hist.emplace();
    auto& hist = *tokens.hist;
    const BurnPoint point{roundToDecimals(at, 1), static_cast<double>(perMinute)};
    if (hist.empty() || point[0] - hist.back()[0] >= kBurnPointGap) {
        hist.push_back(point);
    } else if (point[0] > hist.back()[0]) {
        hist.back() = point;
    } else {
        hist.back()[1] = point[1];  // no later than the newest point: only its value
    }
    if (hist.size() > kMaxBurnHistory) hist.erase(hist.begin(), hist.end() - kMaxBurnHistory);
}

}  // namespace corvane
