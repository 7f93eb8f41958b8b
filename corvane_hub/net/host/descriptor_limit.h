// The process's limit on open descriptors, and how many connections fit
// under it. Many systems start services with a soft limit of 1024 and a much
// higher hard limit; every connection costs one descriptor.
#pragma once

#include <cstddef>
#include <cstdint>

namespace corvane {

struct DescriptorLimit {
    std::uint64_t before = 0;  // the soft limit found
    std::uint64_t now = 0;     // the soft limit in effect
};

// Raises the soft limit to the hard one (to 1,048,576 when the hard one is
// unlimited). When the system refuses, the limit stays as it was.
DescriptorLimit raiseDescriptorLimit();

// Connections to serve at once under `descriptors`: a quarter (at least 64)
// stays free for the journal, the settings file, the model client and the
// runtime, and no more than kMostConnections, far more than a desk of agents
// and screens needs, bound the memory they can take.
inline constexpr std::size_t kMostConnections = 1024;
std::size_t connectionCapFor(std::uint64_t descriptors);

}  // namespace corvane
