// The names a browser may use for this hub in the Host header of a request
// that reads or steers the board. A page served from some other name that
// merely resolves to this machine (DNS rebinding) passes the same-origin check,
// since its Origin and Host agree; only the name itself gives it away.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace corvane {

class AllowedHosts {
public:
    // IP literals and localhost only.
    AllowedHosts() = default;
    // Those plus `names` (compared without regard to case).
    explicit AllowedHosts(std::vector<std::string> names);

    // IP literals, localhost, this machine's own names (its host name, the
    // short form, the canonical name the resolver gives, and the short form
    // under .local as mDNS publishes it), plus `listed` from the settings.
    static AllowedHosts forThisMachine(const std::vector<std::string>& listed);

    // True when `host`, a Host header ("name", "name:port", "1.2.3.4:8787",
    // "[::1]:8787"), names an IPv4 or bracketed IPv6 literal, localhost, or one
    // of the names. False for anything malformed or empty.
    bool allows(std::string_view host) const;

    const std::vector<std::string>& names() const { return names_; }

    bool operator==(const AllowedHosts&) const = default;

private:
    std::vector<std::string> names_;  // lower case
};

// The names in a settings text, separated by spaces, tabs or commas, in lower
// case; empty pieces are dropped.
std::vector<std::string> splitHostNames(std::string_view text);

}  // namespace corvane
