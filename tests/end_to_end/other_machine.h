// Another machine on the network, for a test: a network namespace of its own,
// joined to this machine's by a pair of virtual Ethernet links. To the hub a
// client there is a peer on the network, as an agent's computer or a script on
// another host is. Making one takes root (or CAP_NET_ADMIN) and `ip`.
#pragma once

#include <functional>
#include <string>

namespace corvane::test {

class OtherMachine {
public:
    // Makes the namespace and the link; made() says whether that worked.
    OtherMachine();
    // Removes the namespace, and with it both ends of the link.
    ~OtherMachine();
    OtherMachine(const OtherMachine&) = delete;
    OtherMachine& operator=(const OtherMachine&) = delete;

    bool made() const { return made_; }
    // Why the namespace could not be made.
    const std::string& problem() const { return problem_; }
    // This machine's address on the link, where the other one reaches the hub.
    const std::string& hubAddress() const { return hubAddress_; }

    // Runs `work` on a thread inside the namespace and waits for it: the
    // sockets it opens and the processes it starts are the other machine's.
    void run(const std::function<void()>& work) const;

private:
    std::string name_;
    std::string hubAddress_;
    std::string problem_;
    bool made_ = false;
};

}  // namespace corvane::test
