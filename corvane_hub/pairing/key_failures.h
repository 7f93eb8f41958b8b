// Wrong screen keys, told without flooding the log. 64 random bits are past
// guessing over a network, so a wrong key is no danger and needs no delay;
// but someone should learn that a screen keeps giving an old key, or that
// something is guessing. The first wrong key from an address is said at once;
// then the failures of each window (a minute, which the caller times) are
// said in one line, with the busiest addresses. Never the key tried.
//
// Memory stays bounded however many addresses try: past `maxAddresses`,
// newcomers are counted together as "other addresses", and an address that
// gave no wrong key for a whole window is forgotten (told afresh when it
// comes back).
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace corvane {

class KeyFailureTally {
public:
    explicit KeyFailureTally(std::size_t maxAddresses = 256);

    struct Noted {
        std::optional<std::string> line;  // the first wrong key from this address: say it now
        bool windowOpened = false;        // the first of a window: its summary is due a window later
    };
    Noted record(std::string_view address);

    // Closes the window: its line when it held wrong keys not said one by
    // one already; none otherwise.
    std::optional<std::string> closeWindow();

    std::size_t addressesKept() const { return addresses_.size(); }

private:
    const std::size_t maxAddresses_;
    std::map<std::string, std::uint64_t, std::less<>> addresses_;  // wrong keys in this window, by address
    std::uint64_t others_ = 0;  // this window's from addresses past the cap
    std::uint64_t inWindow_ = 0;
    std::uint64_t saidInWindow_ = 0;  // the first from an address, said at once
};

}  // namespace corvane
