// Another machine on the network, for a test: a network namespace of its own,
// joined to this machine's by a pair of virtual Ethernet links. To the hub a
// client there is a peer on the network, as an agent's computer, a TV or a
// script on another host is. Making one takes root (or CAP_NET_ADMIN) and `ip`.
#pragma once

#include <functional>
#include <string>

namespace corvane::test {

class OtherMachine {
public:
    // Makes the namespace and the link; made() says whether that worked. Any
    // number may stand side by side, in one test process or in many: each
    // takes a slot (names and a /30) that no other link here has.
    OtherMachine();
    // Removes the link and the namespace.
    ~OtherMachine();
    OtherMachine(const OtherMachine&) = delete;
    OtherMachine& operator=(const OtherMachine&) = delete;

    bool made() const { return made_; }
    // Why the namespace could not be made.
    const std::string& problem() const { return problem_; }
    // This machine's address on the link, where the other one reaches the hub.
    const std::string& hubAddress() const { return hubAddress_; }
    // The other machine's address: the peer the hub sees its requests come from.
    const std::string& address() const { return address_; }

    // Runs `work` on a thread inside the namespace and waits for it: the
    // sockets it opens and the processes it starts are the other machine's.
    // A socket stays the other machine's when it is used outside afterwards.
    void run(const std::function<void()>& work) const;

private:
    // Takes `slot` if it is free; false when it is taken (problem_ is then
    // empty) or when the link cannot be made at all (problem_ says why).
    bool take(unsigned slot);

    std::string name_;
    std::string hubEnd_;
    std::string hubAddress_;
    std::string address_;
    std::string problem_;
    bool made_ = false;
};

}  // namespace corvane::test
