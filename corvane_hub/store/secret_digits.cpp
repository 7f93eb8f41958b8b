// Random hexadecimal digits from getrandom(2).
#include "corvane_hub/store/secret_digits.h"

#include <sys/random.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

namespace corvane {

std::string randomHexDigits(std::size_t count) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::vector<unsigned char> bytes(count);
    std::size_t filled = 0;
    while (filled < bytes.size()) {
        ssize_t got = ::getrandom(bytes.data() + filled, bytes.size() - filled, 0);
        if (got < 0) {
            if (errno == EINTR) continue;
            std::abort();
        }
        filled += static_cast<std::size_t>(got);
    }
    std::string digits;
    digits.reserve(count);
    for (unsigned char byte : bytes) digits += kDigits[byte & 0x0f];
    return digits;
}

}  // namespace corvane
