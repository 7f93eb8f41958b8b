// Rounding and saturating integer arithmetic.
#include "core/text/numbers.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <system_error>

namespace corvane {
namespace {

constexpr double kMaxFinite = std::numeric_limits<double>::max();
// 2^63 is exactly representable; every double below it in magnitude fits.
constexpr double kTwoPow63 = 9223372036854775808.0;
constexpr double kTwoPow53 = 9007199254740992.0;

}  // namespace

int hexDigitValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

double roundHalfAway(double x) { return std::round(x); }

double roundToDecimals(double x, int decimals) {
    if (!std::isfinite(x)) return clampFinite(x);
    double scale = std::pow(10.0, decimals);
    double scaled = x * scale;
    // Past 2^53 a double has no fractional part left to round.
    if (!std::isfinite(scaled) || std::fabs(scaled) >= kTwoPow53) return x;
    return std::round(scaled) / scale;
}

double clampFinite(double x) {
    if (std::isnan(x)) return 0.0;
    if (x == std::numeric_limits<double>::infinity()) return kMaxFinite;
    if (x == -std::numeric_limits<double>::infinity()) return -kMaxFinite;
    return x;
}

std::optional<std::int64_t> truncToInt64(double x) {
    if (!std::isfinite(x)) return std::nullopt;
    double t = std::trunc(x);
    if (t < -kTwoPow63 || t >= kTwoPow63) return std::nullopt;
    return static_cast<std::int64_t>(t);
}

std::int64_t truncClampToInt64(double x) {
    if (std::isnan(x)) return 0;
    double t = std::trunc(x);
    if (t >= kTwoPow63) return std::numeric_limits<std::int64_t>::max();
    if (t <= -kTwoPow63) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(t);
}

std::int64_t roundClampToInt64(double x) { return truncClampToInt64(std::round(x)); }

std::int64_t saturatingAdd(std::int64_t a, std::int64_t b) {
    std::int64_t r;
    if (__builtin_add_overflow(a, b, &r)) {
        return b > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
    }
    return r;
}

std::int64_t saturatingSub(std::int64_t a, std::int64_t b) {
    std::int64_t r;
    if (__builtin_sub_overflow(a, b, &r)) {
        return b < 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
    }
    return r;
}

double finiteSum(double a, double b) { return clampFinite(a + b); }

std::optional<double> numberFromText(std::string_view text) {
    if (text.empty()) return std::nullopt;
    const auto first = static_cast<unsigned char>(text.front());
    if (first <= ' ' || first == 0x7f) return std::nullopt;
    // from_chars reads the same way in every locale (strtod would take a
    // decimal comma, and refuse "0.25", in a process whose locale has one).
    // It knows no "+" and no "0x", so those are taken off first.
    std::string_view rest = text;
    const bool negative = rest.front() == '-';
    if (rest.front() == '+' || rest.front() == '-') rest.remove_prefix(1);
    auto format = std::chars_format::general;
    if (rest.size() >= 2 && rest[0] == '0' && (rest[1] == 'x' || rest[1] == 'X')) {
        rest.remove_prefix(2);
        format = std::chars_format::hex;
    }
    // A second sign ("+-5", "0x-1") is not a number.
    if (rest.empty() || rest.front() == '+' || rest.front() == '-') return std::nullopt;
    double value = 0;
    const auto [end, error] = std::from_chars(rest.data(), rest.data() + rest.size(), value, format);
    if (error != std::errc() || end != rest.data() + rest.size()) return std::nullopt;
    return negative ? -value : value;
}

}  // namespace corvane
