// getrlimit and setrlimit on RLIMIT_NOFILE.
#include "corvane_hub/net/host/descriptor_limit.h"

#include <sys/resource.h>

#include <algorithm>

namespace corvane {
namespace {

constexpr rlim_t kUnlimitedTarget = 1 << 20;
constexpr std::uint64_t kLeastReserve = 64;
constexpr std::size_t kLeastConnections = 8;

}  // namespace

DescriptorLimit raiseDescriptorLimit() {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return {};
    DescriptorLimit result{.before = limit.rlim_cur, .now = limit.rlim_cur};
    rlim_t target = limit.rlim_max == RLIM_INFINITY ? kUnlimitedTarget : limit.rlim_max;
    if (limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur < target) {
        rlimit raised{.rlim_cur = target, .rlim_max = limit.rlim_max};
        if (setrlimit(RLIMIT_NOFILE, &raised) == 0) result.now = target;
    }
    return result;
}

std::size_t connectionCapFor(std::uint64_t descriptors) {
    std::uint64_t reserve = std::max(kLeastReserve, descriptors / 4);
    std::uint64_t room = descriptors > reserve ? descriptors - reserve : 0;
    return static_cast<std::size_t>(std::clamp<std::uint64_t>(room, kLeastConnections, kMostConnections));
}

}  // namespace corvane
