#pragma once

#include <string>

// A network namespace of the test's own, for tests whose programs must see a machine address
// that is known in advance and must reach nothing outside: the namespace has its loopback up
// and one veth pair, whose first end holds kNetnsAddress/24. Everything stays inside it.
namespace peers {

constexpr const char* kNetnsAddress = "10.77.0.1";

// Moves the calling thread into a fresh network namespace (as root `unshare -n`, otherwise a
// user namespace too, as `unshare -rn` does) and sets it up; threads and programs started from
// this thread afterwards are inside it too. Call it before the test starts any thread. Once per
// process: later calls return the first one's result. The address, or an empty text when the
// namespace cannot be made (the caller skips).
std::string enterNetworkNamespace();

}  // namespace peers

#include <vector>

#include "support/peer_process.h"

namespace peers {

// Named network namespaces of one test, linked by veth pairs, with addresses, routes, sysctls
// and nftables rules, and programs run inside with `ip netns exec`. Every name gets a suffix of
// the test process's id, so parallel tests never meet. Nothing links a namespace to the host's:
// the namespaces reach only each other. Everything is removed when the object goes out of
// scope, also when the test fails. Needs root; every call returns false when a step fails.
class NetnsLab {
public:
    NetnsLab() = default;
    ~NetnsLab();
    NetnsLab(const NetnsLab&) = delete;
    NetnsLab& operator=(const NetnsLab&) = delete;

    // Makes a namespace with its loopback up.
    bool add(const std::string& ns);
    // The system-wide name of one of our namespaces.
    std::string name(const std::string& ns) const;
    // A veth pair, one end (interface name up to 15 characters) in each namespace, both up.
    bool link(const std::string& nsA, const std::string& ifA, const std::string& nsB,
              const std::string& ifB);
    // "ip addr add <cidr> dev <interface>" inside the namespace.
    bool address(const std::string& ns, const std::string& interface, const std::string& cidr);
    // "ip route add <words...>" inside the namespace.
    bool route(const std::string& ns, const std::vector<std::string>& words);
    // "sysctl -w key=value" inside the namespace.
    bool sysctl(const std::string& ns, const std::string& key, const std::string& value);
    // Loads an nftables ruleset ("nft -f -") inside the namespace.
    bool nft(const std::string& ns, const std::string& ruleset);
    // Runs a program inside the namespace to its end.
    testenv::ProcessResult run(const std::string& ns, const std::vector<std::string>& argv,
                               int timeoutMs = 10000);
    // The argument list that starts the program inside the namespace (for peers::Process).
    std::vector<std::string> execArgv(const std::string& ns,
                                      const std::vector<std::string>& argv) const;
    // Moves the calling thread into the namespace (setns): what it creates afterwards, and the
    // threads it starts, live there. The thread should be one the test started for this.
    bool enter(const std::string& ns);

private:
    bool ip(const std::vector<std::string>& args);
    std::vector<std::string> m_namespaces;
};

}  // namespace peers
