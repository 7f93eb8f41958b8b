// ISO 8601 formatting and parsing on the proleptic Gregorian calendar, in UTC.
#include "core/text/iso_time.h"

#include <cmath>
#include <cstdint>

namespace corvane {
namespace {

constexpr double kFirstSecond = -62135596800.0;       // 0001-01-01T00:00:00Z
constexpr double kLastSecond = 253402300799.999;      // 9999-12-31T23:59:59.999Z

// Days since 1970-01-01 for a civil date (H. Hinnant's algorithm).
std::int64_t daysFromCivil(std::int64_t y, unsigned m, unsigned d) {
    y -= m <= 2;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

struct CivilDate {
    std::int64_t year;
    unsigned month;
    unsigned day;
};

CivilDate civilFromDays(std::int64_t z) {
    z += 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::int64_t y = static_cast<std::int64_t>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    const unsigned d = doy - (153 * mp + 2) / 5 + 1;
    const unsigned m = mp < 10 ? mp + 3 : mp - 9;
    return {y + (m <= 2), m, d};
}

bool isLeap(std::int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

unsigned daysInMonth(std::int64_t y, unsigned m) {
    static constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && isLeap(y) ? 29 : kDays[m - 1];
}

// Reads exactly `count` ASCII digits at `pos`, advancing it.
std::optional<int> digits(std::string_view s, std::size_t& pos, int count) {
    if (pos + count > s.size()) return std::nullopt;
    int value = 0;
    for (int i = 0; i < count; ++i) {
        char c = s[pos + i];
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + (c - '0');
    }
    pos += count;
    return value;
}

bool expect(std::string_view s, std::size_t& pos, char c) {
    if (pos >= s.size() || s[pos] != c) return false;
    ++pos;
    return true;
}

// The fields of an ISO 8601 time as written, before any range check.
struct IsoFields {
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    double fraction = 0;
    int offsetSeconds = 0;
};

// Adds one fraction digit; both readers go through here so they agree to the last bit.
void addFractionDigit(IsoFields& f, char digit, double& scale) {
    f.fraction += (digit - '0') * scale;
    scale /= 10;
}

// Two ASCII digits at `p`; sets `bad` when either is not a digit.
int twoDigits(const char* p, bool& bad) {
    const unsigned tens = static_cast<unsigned char>(p[0]) - unsigned{'0'};
    const unsigned ones = static_cast<unsigned char>(p[1]) - unsigned{'0'};
    bad |= (tens > 9) | (ones > 9);
    return static_cast<int>(tens * 10 + ones);
}

// "2026-01-05T14:05:00.123Z", the form the hub writes itself, read in one
// pass: every build reads the times of every session several times.
std::optional<IsoFields> readOwnForm(std::string_view s) {
    if (s.size() != 24 || s[4] != '-' || s[7] != '-' || s[10] != 'T' || s[13] != ':' || s[16] != ':' ||
        s[19] != '.' || s[23] != 'Z') {
        return std::nullopt;
    }
    const char* p = s.data();
    bool bad = false;
    IsoFields f{.year = twoDigits(p, bad) * 100 + twoDigits(p + 2, bad), .month = twoDigits(p + 5, bad),
                .day = twoDigits(p + 8, bad), .hour = twoDigits(p + 11, bad), .minute = twoDigits(p + 14, bad),
                .second = twoDigits(p + 17, bad)};
    const unsigned lastDigit = static_cast<unsigned char>(p[22]) - unsigned{'0'};
    twoDigits(p + 20, bad);
    if (bad || lastDigit > 9) return std::nullopt;
    double scale = 0.1;
    for (int i = 20; i < 23; ++i) addFractionDigit(f, p[i], scale);
    return f;
}

// Any internet date-time: fraction of any length or none, "Z" or an offset.
std::optional<IsoFields> readAnyForm(std::string_view s) {
    std::size_t pos = 0;
    IsoFields f;
    auto field = [&](int& out, int count, std::optional<char> then) {
        auto value = digits(s, pos, count);
        if (!value || (then && !expect(s, pos, *then))) return false;
        out = *value;
        return true;
    };
    if (!field(f.year, 4, '-') || !field(f.month, 2, '-') || !field(f.day, 2, 'T') || !field(f.hour, 2, ':') ||
        !field(f.minute, 2, ':') || !field(f.second, 2, std::nullopt)) {
        return std::nullopt;
    }
    if (pos < s.size() && s[pos] == '.') {
        ++pos;
        double scale = 0.1;
        std::size_t start = pos;
        while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') addFractionDigit(f, s[pos++], scale);
        if (pos == start) return std::nullopt;
    }
    if (pos < s.size() && s[pos] == 'Z') {
        ++pos;
    } else if (pos < s.size() && (s[pos] == '+' || s[pos] == '-')) {
        int sign = s[pos] == '-' ? -1 : 1;
        ++pos;
        auto oh = digits(s, pos, 2);
        if (!oh || !expect(s, pos, ':')) return std::nullopt;
        auto om = digits(s, pos, 2);
        if (!om || *oh > 23 || *om > 59) return std::nullopt;
        f.offsetSeconds = sign * (*oh * 3600 + *om * 60);
    } else {
        return std::nullopt;
    }
    if (pos != s.size()) return std::nullopt;
    return f;
}

// `value`, from 0 to below 10^width, as `width` digits at `at`.
void putDigits(std::string& text, std::size_t at, std::int64_t value, std::size_t width) {
    for (std::size_t i = width; i > 0; --i) {
        text[at + i - 1] = static_cast<char>('0' + value % 10);
        value /= 10;
    }
}

}  // namespace

std::string isoTimeText(double secondsSince1970) {
    double t = secondsSince1970;
    if (std::isnan(t)) t = 0;
    if (t < kFirstSecond) t = kFirstSecond;
    if (t > kLastSecond) t = kLastSecond;
    const auto totalMs = static_cast<std::int64_t>(std::round(t * 1000.0));
    std::int64_t days = totalMs / 86400000;
    std::int64_t msOfDay = totalMs % 86400000;
    if (msOfDay < 0) {
        msOfDay += 86400000;
        days -= 1;
    }
    const CivilDate date = civilFromDays(days);
    const auto secondOfDay = msOfDay / 1000;
    // Every field is in range (the year clamped to 1 to 9999): fixed widths,
    // written directly, since every board change stamps one.
    std::string text = "0000-00-00T00:00:00.000Z";
    putDigits(text, 0, date.year, 4);
    putDigits(text, 5, date.month, 2);
    putDigits(text, 8, date.day, 2);
    putDigits(text, 11, secondOfDay / 3600, 2);
    putDigits(text, 14, secondOfDay / 60 % 60, 2);
    putDigits(text, 17, secondOfDay % 60, 2);
    putDigits(text, 20, msOfDay % 1000, 3);
    return text;
}

std::optional<double> parseIsoTime(std::string_view s) {
    auto fields = readOwnForm(s);
    if (!fields) fields = readAnyForm(s);
    if (!fields) return std::nullopt;
    const IsoFields& f = *fields;
    if (f.year < 1 || f.month < 1 || f.month > 12 || f.day < 1 ||
        static_cast<unsigned>(f.day) > daysInMonth(f.year, f.month) || f.hour > 23 || f.minute > 59 || f.second > 59) {
        return std::nullopt;
    }
    const std::int64_t days = daysFromCivil(f.year, f.month, f.day);
    const std::int64_t whole = days * 86400 + f.hour * 3600 + f.minute * 60 + f.second - f.offsetSeconds;
    return static_cast<double>(whole) + f.fraction;
}

std::optional<double> parseIsoTimeIfAny(const std::optional<std::string>& text) {
    return text ? parseIsoTime(*text) : std::nullopt;
}

}  // namespace corvane
