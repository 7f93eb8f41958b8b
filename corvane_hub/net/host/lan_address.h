// Where screens on the local network can reach this machine, for the banner.
#pragma once

#include <optional>
#include <string>

namespace corvane {

// The first IPv4 address of an interface that is up and not a loopback
// ("192.168.1.20"); none when the machine has no such address.
std::optional<std::string> firstLanAddress();

}  // namespace corvane
