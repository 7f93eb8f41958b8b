// The Prometheus text exposition format (version 0.0.4): metric families,
// each with its HELP and TYPE lines and its samples, written for a scrape.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace corvane {

enum class MetricType { counter, gauge };

// Label names and values; the values may hold any text (escaped when written).
using MetricLabels = std::vector<std::pair<std::string, std::string>>;

struct MetricSample {
    MetricLabels labels;
    double value = 0;

    bool operator==(const MetricSample&) const = default;
};

struct MetricFamily {
    std::string name;  // [a-zA-Z_:][a-zA-Z0-9_:]*; counters end in _total
    std::string help;  // one line of prose
    MetricType type = MetricType::gauge;
    std::vector<MetricSample> samples;  // a family without samples still gets its HELP and TYPE

    bool operator==(const MetricFamily&) const = default;
};

// The media type a scrape is answered with.
inline constexpr std::string_view kExpositionContentType = "text/plain; version=0.0.4; charset=utf-8";

// The families in the given order: "# HELP", "# TYPE", then one line per
// sample, every line ending in a line feed.
std::string expositionText(const std::vector<MetricFamily>& families);

// A label value as written between the quotes: backslash, double quote and
// line feed escaped as \\, \" and \n.
std::string escapedLabelValue(std::string_view value);
// A HELP text: backslash and line feed escaped.
std::string escapedHelp(std::string_view help);
// A sample value: integers without a fraction ("42"), other numbers in their
// shortest exact form, and "NaN", "+Inf", "-Inf".
std::string sampleValueText(double value);

}  // namespace corvane
