// The other machine: made and removed with `ip`, entered with setns(2).
#include "tests/end_to_end/other_machine.h"

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <cstring>
#include <map>
#include <thread>

#include <gtest/gtest.h>

#include "tests/end_to_end/shell_command.h"

namespace corvane::test {
namespace {

const std::map<std::string, std::string> kAdminPath = {{"PATH", "/usr/sbin:/usr/bin:/sbin:/bin"}};

}  // namespace

OtherMachine::OtherMachine() {
    // Tests run as processes of their own, side by side: the names and the
    // link's /30 come from this process's id, so they never meet.
    const unsigned id = static_cast<unsigned>(::getpid());
    name_ = "corvane-other-" + std::to_string(id);
    const std::string hubEnd = "cvo" + std::to_string(id) + "h";
    const std::string otherEnd = "cvo" + std::to_string(id) + "o";
    const std::string prefix = "10.213." + std::to_string((id / 64) % 256) + ".";
    hubAddress_ = prefix + std::to_string((id % 64) * 4 + 1);
    const std::string otherAddress = prefix + std::to_string((id % 64) * 4 + 2);
    const std::string script = "ip netns add " + name_ + " && ip link add " + hubEnd + " type veth peer name " +
                               otherEnd + " netns " + name_ + " && ip addr add " + hubAddress_ + "/30 dev " + hubEnd +
                               " && ip link set " + hubEnd + " up && ip -n " + name_ + " addr add " + otherAddress +
                               "/30 dev " + otherEnd + " && ip -n " + name_ + " link set " + otherEnd +
                               " up && ip -n " + name_ + " link set lo up";
    ShellResult made = runShell(script, "", kAdminPath);
    made_ = made.exitStatus == 0;
    if (!made_) {
        problem_ = made.err.empty() ? "`ip` failed" : made.err;
        runShell("ip netns delete " + name_, "", kAdminPath);
    }
}

OtherMachine::~OtherMachine() {
    if (made_) runShell("ip netns delete " + name_, "", kAdminPath);
}

void OtherMachine::run(const std::function<void()>& work) const {
    std::thread inside([&] {
        int ns = ::open(("/run/netns/" + name_).c_str(), O_RDONLY | O_CLOEXEC);
        if (ns < 0 || ::setns(ns, CLONE_NEWNET) != 0) {
            ADD_FAILURE() << "cannot enter the namespace " << name_ << ": " << std::strerror(errno);
            if (ns >= 0) ::close(ns);
            return;
        }
        ::close(ns);
        work();
    });
    inside.join();
}

}  // namespace corvane::test
