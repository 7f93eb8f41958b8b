// Host headers read with Boost.URL, and this machine's names from the resolver.
#include "corvane_hub/net/allowed_hosts.h"

#include <netdb.h>
#include <unistd.h>

#include <algorithm>
#include <array>

#include <boost/url/parse.hpp>

#include "core/text/ascii_text.h"

namespace corvane {
namespace {

void addName(std::vector<std::string>& names, std::string_view name) {
    std::string lower = asciiLowerCase(name);
    if (!lower.empty() && std::find(names.begin(), names.end(), lower) == names.end()) names.push_back(lower);
}

// The resolver's canonical name for `host` (often its fully qualified name);
// empty when it has none. Answered from /etc/hosts on most machines.
std::string canonicalName(const std::string& host) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_flags = AI_CANONNAME;
    addrinfo* found = nullptr;
    if (getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0 || !found) return {};
    std::string name = found->ai_canonname ? found->ai_canonname : "";
    freeaddrinfo(found);
    return name;
}

}  // namespace

AllowedHosts::AllowedHosts(std::vector<std::string> names) {
    for (const auto& name : names) addName(names_, name);
}

AllowedHosts AllowedHosts::forThisMachine(const std::vector<std::string>& listed) {
    std::vector<std::string> names;
    std::array<char, 256> buffer{};
    if (gethostname(buffer.data(), buffer.size() - 1) == 0 && buffer[0] != '\0') {
        std::string host = buffer.data();
        std::string shortName = host.substr(0, host.find('.'));
        names.push_back(host);
        names.push_back(shortName);
        names.push_back(shortName + ".local");
        names.push_back(canonicalName(host));
    }
    names.insert(names.end(), listed.begin(), listed.end());
    return AllowedHosts(std::move(names));
}

bool AllowedHosts::allows(std::string_view host) const {
    auto authority = boost::urls::parse_authority(trimmedBlanks(host));
    if (!authority || authority->has_userinfo()) return false;
    if (authority->has_port() && (authority->port().empty() || authority->port().size() > 5)) return false;
    switch (authority->host_type()) {
        case boost::urls::host_type::ipv4:
        case boost::urls::host_type::ipv6: return true;
        case boost::urls::host_type::name: {
            std::string name = asciiLowerCase(authority->encoded_host());
            return !name.empty() &&
                   (name == "localhost" || std::find(names_.begin(), names_.end(), name) != names_.end());
        }
        default: return false;
    }
}

std::vector<std::string> splitHostNames(std::string_view text) {
    std::vector<std::string> names;
    while (!text.empty()) {
        auto end = text.find_first_of(" \t,");
        addName(names, text.substr(0, end));
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return names;
}

}  // namespace corvane
