// Writing metric families in the text exposition format.
#include "core/metrics/exposition.h"

#include <charconv>
#include <cmath>
#include <cstdint>

namespace corvane {
namespace {

std::string_view typeText(MetricType type) {
    switch (type) {
        case MetricType::counter: return "counter";
        case MetricType::gauge: return "gauge";
    }
    return "untyped";
}

void appendSample(std::string& out, const std::string& name, const MetricSample& sample) {
    out += name;
    if (!sample.labels.empty()) {
        out += '{';
        bool first = true;
        for (const auto& [label, value] : sample.labels) {
            if (!first) out += ',';
            first = false;
            out += label;
            out += "=\"";
            out += escapedLabelValue(value);
            out += '"';
        }
        out += '}';
    }
    out += ' ';
    out += sampleValueText(sample.value);
    out += '\n';
}

}  // namespace

std::string escapedLabelValue(std::string_view value) {
    std::string escaped;
    escaped.reserve(value.size());
    for (char c : value) {
        switch (c) {
            case '\\': escaped += "\\\\"; break;
            case '"': escaped += "\\\""; break;
            case '\n': escaped += "\\n"; break;
            default: escaped += c;
        }
    }
    return escaped;
}

std::string escapedHelp(std::string_view help) {
    std::string escaped;
    escaped.reserve(help.size());
    for (char c : help) {
        switch (c) {
            case '\\': escaped += "\\\\"; break;
            case '\n': escaped += "\\n"; break;
            default: escaped += c;
        }
    }
    return escaped;
}

std::string sampleValueText(double value) {
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value > 0 ? "+Inf" : "-Inf";
    // Whole numbers that a double holds exactly are written out (1900000000,
    // not 1.9e+09); others in the shortest form that reads back the same.
    constexpr double kExactIntegers = 9007199254740992.0;  // 2^53
    if (value == std::trunc(value) && std::fabs(value) <= kExactIntegers) {
        return std::to_string(static_cast<std::int64_t>(value));
    }
    char text[32];
    auto written = std::to_chars(text, text + sizeof text, value);
    return std::string(text, written.ptr);
}

std::string expositionText(const std::vector<MetricFamily>& families) {
    std::string out;
    for (const MetricFamily& family : families) {
        out += "# HELP ";
        out += family.name;
        out += ' ';
        out += escapedHelp(family.help);
        out += "\n# TYPE ";
        out += family.name;
        out += ' ';
        out += typeText(family.type);
        out += '\n';
        for (const MetricSample& sample : family.samples) appendSample(out, family.name, sample);
    }
    return out;
}

}  // namespace corvane
