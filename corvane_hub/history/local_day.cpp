// Local days through the C library's time zone rules.
#include "corvane_hub/history/local_day.h"

#include <cmath>
#include <cstdio>
#include <ctime>

namespace corvane {
namespace {

std::tm localTimeOf(double secondsSince1970) {
    const std::time_t t = static_cast<std::time_t>(std::floor(secondsSince1970));
    std::tm local{};
    localtime_r(&t, &local);
    return local;
}

// The day of a broken-down time, normalised by mktime (a 32nd of January is the 1st of February).
std::string dayText(std::tm local) {
    local.tm_hour = 12;  // midday: a shift of days never lands on a skipped hour
    local.tm_min = local.tm_sec = 0;
    local.tm_isdst = -1;
    std::mktime(&local);
    char text[48];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d", local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
    return text;
}

bool readDay(const std::string& text, int& year, int& month, int& day) {
    if (text.size() != 10 || text[4] != '-' || text[7] != '-') return false;
    for (std::size_t i : {0, 1, 2, 3, 5, 6, 8, 9}) {
        if (text[i] < '0' || text[i] > '9') return false;
    }
    year = std::stoi(text.substr(0, 4));
    month = std::stoi(text.substr(5, 2));
    day = std::stoi(text.substr(8, 2));
    return month >= 1 && month <= 12 && day >= 1 && day <= 31;
}

}  // namespace

std::string localDayOf(double secondsSince1970) {
    const std::tm local = localTimeOf(secondsSince1970);
    char text[48];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d", local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
    return text;
}

std::string localDayShifted(double secondsSince1970, int days) {
    std::tm local = localTimeOf(secondsSince1970);
    local.tm_mday += days;
    return dayText(local);
}

std::string localWeekStart(double secondsSince1970) {
    const std::tm local = localTimeOf(secondsSince1970);
    return localDayShifted(secondsSince1970, -((local.tm_wday + 6) % 7));
}

std::string localMonthStart(double secondsSince1970) {
    std::tm local = localTimeOf(secondsSince1970);
    local.tm_mday = 1;
    return dayText(local);
}

std::optional<double> localDayStart(const std::string& day) {
    int year = 0, month = 0, date = 0;
    if (!readDay(day, year, month, date)) return std::nullopt;
    std::tm local{};
    local.tm_year = year - 1900;
    local.tm_mon = month - 1;
    local.tm_mday = date;
    local.tm_isdst = -1;
    const std::time_t start = std::mktime(&local);
    if (start == static_cast<std::time_t>(-1)) return std::nullopt;
    return static_cast<double>(start);
}

bool isDayText(const std::string& text) {
    int year = 0, month = 0, day = 0;
    if (!readDay(text, year, month, day)) return false;
    auto start = localDayStart(text);
    return start && localDayOf(*start + 3600 * 12) == text;
}

}  // namespace corvane
