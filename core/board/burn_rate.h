// The output-token burn rate that hook counts and OTLP counters share: the
// output tokens of a window ending now, from a bounded set of readings of the
// session's counter, and one bounded history of the rate.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "core/records/session.h"

namespace corvane {

// One reading of a session's output-token counter.
struct BurnSample {
    double at = 0;          // seconds since 1970
    std::int64_t out = 0;   // output tokens, continued across counters that went back

    bool operator==(const BurnSample&) const = default;
};

// Where a session's output count comes from.
enum class BurnSource { hooks, otlp };

// The readings of one session's output counter over the last window, enough
// to tell the tokens of any window ending now or later. Each reading's tokens
// count as spread over the time since the reading before (at most a window),
// so the rate falls smoothly to 0 once the counter stops.
class BurnWindow {
public:
    // The window the rate is taken over, in seconds.
    static constexpr double kSeconds = 180;
    // Time is cut into slots this long: a reading in the newest reading's slot
    // takes its place, so a burst of hooks keeps one reading a slot.
    static constexpr double kSpacing = 10;
    // The slots a window reaches into, the reading before them, and a first
    // reading that shares its slot with the next.
    static constexpr std::size_t kMaxSamples = static_cast<std::size_t>(kSeconds / kSpacing) + 3;

    BurnWindow() = default;
    // A window as a checkpoint kept it; none unless the readings are in time
    // order, finite, never falling, and at most kMaxSamples.
    static std::optional<BurnWindow> restored(std::vector<BurnSample> samples, std::int64_t lastReading,
                                              BurnSource source);

    // Adds a reading of `source`'s counter at `at`. The tokens since the last
    // reading are the difference; a counter that went back, or the first
    // reading of another source, counts as no tokens. A reading no later than
    // the newest, or in its slot, is folded into it (the first reading stays).
    void add(double at, std::int64_t reading, BurnSource source);

    // Output tokens per minute over the window ending at `now` (not before the
    // newest reading), over the part of it since the first reading; none
    // before two readings.
    std::optional<std::int64_t> perMinuteAt(double now) const;
    // The first slot boundary from which the rate is 0 until the next reading.
    double quietFrom() const;
    // Whether neither the rate nor its history (fillBurnHistory) changes
    // after `now` until the next reading: `now` is past quietFrom(), or no
    // rate can be told yet.
    bool settledAt(double now) const;

    const std::vector<BurnSample>& samples() const { return samples_; }
    std::int64_t lastReading() const { return lastReading_; }
    BurnSource source() const { return source_; }

    bool operator==(const BurnWindow&) const = default;

private:
    void dropWhatNoWindowReaches();

    std::vector<BurnSample> samples_;  // oldest first, times rising
    std::int64_t lastReading_ = 0;     // the counter as last read, before continuing
    BurnSource source_ = BurnSource::hooks;
};

// The burn history (Tokens::hist) is the rate as the board knew it: a point
// at each reading, and one at each slot boundary since the newest point, up
// to the one from which the window is quiet. So it is the same however often
// and whenever the rate is worked out, and a restart gives back the same one.
// It keeps its newest kMaxBurnHistory points.

// Points at readings closer than this to the newest point take its place.
inline constexpr double kBurnPointGap = 2;

// Adds the points of the slot boundaries before `until` since the newest
// point, each the rate `window` gives with the readings up to it: call it
// before a reading is added, and before the rate is shown. True when a point
// was added.
bool fillBurnHistory(Tokens& tokens, const BurnWindow& window, double until);
// Adds the point [at, perMinute] of a reading at `at`, or puts it in place of
// a newest point less than kBurnPointGap older.
void addBurnPoint(Tokens& tokens, double at, std::int64_t perMinute);

}  // namespace corvane
