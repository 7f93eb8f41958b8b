// A locale that writes decimals with a comma, for tests that numbers are read
// the C way whatever the process's locale. An installed one is used when there
// is one; otherwise de_DE is compiled from the `locales` package's sources
// into a folder of the test's, which LOCPATH then names.
#pragma once

#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace corvane::test {

struct CommaLocale {
    std::string name;                    // for setlocale, LC_ALL, LANG
    std::optional<std::string> locPath;  // the LOCPATH it needs, when compiled here
};

// Tried with setlocale and put back: glibc's newlocale leaks its search path
// when LOCPATH is set, which the leak checker reports.
inline bool writesDecimalComma(const char* name) {
    const std::string previous = std::setlocale(LC_NUMERIC, nullptr);
    bool comma = std::setlocale(LC_NUMERIC, name) && std::string_view(std::localeconv()->decimal_point) == ",";
    std::setlocale(LC_NUMERIC, previous.c_str());
    return comma;
}

// Sets LOCPATH in this process when it compiles the locale into `scratch`.
// None, with the reason in `why`, when no comma locale can be had.
inline std::optional<CommaLocale> findCommaLocale(const std::filesystem::path& scratch, std::string& why) {
    for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "nl_NL.UTF-8", "it_IT.UTF-8", "es_ES.UTF-8"}) {
        if (writesDecimalComma(name)) return CommaLocale{name, std::nullopt};
    }
    if (!std::filesystem::exists("/usr/bin/localedef") || !std::filesystem::exists("/usr/share/i18n/locales/de_DE")) {
        why = "no comma-decimal locale is installed, and localedef or the locales package's sources are missing";
        return std::nullopt;
    }
    const std::filesystem::path compiled = scratch / "de_DE.UTF-8";
    const std::string command =
        "/usr/bin/localedef -c -i de_DE -f UTF-8 '" + compiled.string() + "' >/dev/null 2>&1";
    [[maybe_unused]] int status = std::system(command.c_str());  // warnings give a non-zero status
    ::setenv("LOCPATH", scratch.c_str(), 1);
    if (!writesDecimalComma("de_DE.UTF-8")) {
        ::unsetenv("LOCPATH");
        why = "localedef could not compile de_DE.UTF-8";
        return std::nullopt;
    }
    return CommaLocale{"de_DE.UTF-8", scratch.string()};
}

}  // namespace corvane::test
