/*
 * Builds isolated network namespaces for tests by running the `ip` tool and calling unshare and
 * setns directly. There are two independent ways in: enterNetworkNamespace moves the calling
 * thread into one fresh namespace with a veth pair, while NetnsLab creates named namespaces that
 * programs or threads join later. In a lab, add has to come before the calls that name that
 * namespace, and link before address or route can use its interfaces. The lab remembers the full
 * names it created, and its destructor deletes them.
 */
#include "peers/netns.h"

#include <fcntl.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <sched.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "support/peer_process.h"

namespace peers {

namespace {

// Without O_CREAT a missing file is a failure, and so is a short write: the kernel takes an id map
// in a single write, so the rest could not follow in a second one.
bool writeFile(const std::string& path, const std::string& text) {
    const int fd = open(path.c_str(), O_WRONLY);
    if (fd < 0) {
        return false;
    }
    const bool ok = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    close(fd);
    return ok;
}

bool ip(const std::vector<std::string>& args) {
    std::vector<std::string> argv{"ip"};
    argv.insert(argv.end(), args.begin(), args.end());
    const testenv::ProcessResult result = testenv::runProcess(argv, {}, 10000);
    if (result.exitCode != 0) {
        std::fprintf(stderr, "netns: ip failed: %s\n", result.err.c_str());
        return false;
    }
    return true;
}

// Whether the interface is up and has its carrier. A veth pair's carrier comes up a moment
// after both ends are set up (the kernel reports it asynchronously): code that lists the
// machine's running addresses must not look before then.
bool running(const char* name) {
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) {
        return false;
    }
    // getifaddrs gives an interface one entry per address, so the name can occur several times;
    // one entry with both flags is enough.
    bool found = false;
    for (ifaddrs* item = list; item != nullptr; item = item->ifa_next) {
        if (item->ifa_name != nullptr && std::strcmp(item->ifa_name, name) == 0 &&
            (item->ifa_flags & IFF_UP) != 0 && (item->ifa_flags & IFF_RUNNING) != 0) {
            found = true;
            break;
        }
    }
    freeifaddrs(list);
    return found;
}

std::string enter() {
    // Read before unshare: inside a new user namespace without a map, these calls return the
    // overflow id instead of the caller's own.
    const uid_t uid = geteuid();
    const gid_t gid = getegid();
    if (uid == 0) {
        if (unshare(CLONE_NEWNET) != 0) {
            return {};
        }
    } else {
        // As `unshare -rn`: root inside a user namespace that owns the new network namespace.
        if (unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0) {
            return {};
        }
        // The kernel refuses an unprivileged gid_map write until setgroups is denied, so this goes
        // first. The maps then turn the caller into root inside: uid 1000 writes "0 1000 1", one
        // id long.
        writeFile("/proc/self/setgroups", "deny");
        if (!writeFile("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1\n") ||
            !writeFile("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1\n")) {
            return {};
        }
    }
    // zv1 needs no address, but it must be up, since a veth end has carrier only while its peer is
    // up too.
    if (!ip({"link", "set", "lo", "up"}) ||
        !ip({"link", "add", "zv0", "type", "veth", "peer", "name", "zv1"}) ||
        !ip({"addr", "add", std::string(kNetnsAddress) + "/24", "dev", "zv0"}) ||
        !ip({"link", "set", "zv0", "up"}) || !ip({"link", "set", "zv1", "up"})) {
        return {};
    }
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!running("zv0")) {
        if (std::chrono::steady_clock::now() > end) {
            std::fprintf(stderr, "netns: zv0 never got its carrier\n");
            return {};
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return kNetnsAddress;
}

}  // namespace

std::string enterNetworkNamespace() {
    // The static's initializer runs once, even with concurrent callers, and an empty result from a
    // failure is kept as well, so there is no second attempt.
    static const std::string address = enter();
    return address;
}

}  // namespace peers

namespace peers {

NetnsLab::~NetnsLab() {
    // Deleting a namespace takes its veth ends with it, and their peers too.
    for (auto it = m_namespaces.rbegin(); it != m_namespaces.rend(); ++it) {
        testenv::runProcess({"ip", "netns", "del", *it}, {}, 10000);
    }
}

// For process 4321, "a" becomes "zt4321-a".
std::string NetnsLab::name(const std::string& ns) const {
    return "zt" + std::to_string(getpid()) + "-" + ns;
}

bool NetnsLab::ip(const std::vector<std::string>& args) {
    // The qualifier matters: a plain ip(args) would find this member and recurse.
    return peers::ip(args);
}

bool NetnsLab::add(const std::string& ns) {
    const std::string full = name(ns);
    // Clears a leftover from an earlier process that had the same id; normally there is none, so
    // the result is ignored.
    testenv::runProcess({"ip", "netns", "del", full}, {}, 10000);
    if (!ip({"netns", "add", full})) {
        return false;
    }
    // Recorded before loopback is set up, so the destructor removes the namespace even if that
    // last step fails.
    m_namespaces.push_back(full);
    return ip({"-n", full, "link", "set", "lo", "up"});
}

bool NetnsLab::link(const std::string& nsA, const std::string& ifA, const std::string& nsB,
                    const std::string& ifB) {
    // Both ends are created directly inside their namespaces, so the interface names, which get no
    // process prefix, cannot clash with the host's.
    return ip({"link", "add", ifA, "netns", name(nsA), "type", "veth", "peer", "name", ifB, "netns",
               name(nsB)}) &&
           ip({"-n", name(nsA), "link", "set", ifA, "up"}) &&
           ip({"-n", name(nsB), "link", "set", ifB, "up"});
}

bool NetnsLab::address(const std::string& ns, const std::string& interface,
                       const std::string& cidr) {
    return ip({"-n", name(ns), "addr", "add", cidr, "dev", interface});
}

bool NetnsLab::route(const std::string& ns, const std::vector<std::string>& words) {
    std::vector<std::string> args{"-n", name(ns), "route", "add"};
    args.insert(args.end(), words.begin(), words.end());
    return ip(args);
}

bool NetnsLab::sysctl(const std::string& ns, const std::string& key, const std::string& value) {
    return run(ns, {"sysctl", "-q", "-w", key + "=" + value}).exitCode == 0;
}

bool NetnsLab::nft(const std::string& ns, const std::string& ruleset) {
    // The ruleset travels on standard input, which "-f -" reads, so no temporary file is needed.
    const testenv::ProcessResult result =
        testenv::runProcess(execArgv(ns, {"nft", "-f", "-"}), ruleset, 10000);
    if (result.exitCode != 0) {
        std::fprintf(stderr, "netns: nft failed: %s\n", result.err.c_str());
        return false;
    }
    return true;
}

testenv::ProcessResult NetnsLab::run(const std::string& ns, const std::vector<std::string>& argv,
                                     int timeoutMs) {
    return testenv::runProcess(execArgv(ns, argv), {}, timeoutMs);
}

std::vector<std::string> NetnsLab::execArgv(const std::string& ns,
                                            const std::vector<std::string>& argv) const {
    std::vector<std::string> full{"ip", "netns", "exec", name(ns)};
    full.insert(full.end(), argv.begin(), argv.end());
    return full;
}

bool NetnsLab::enter(const std::string& ns) {
    const std::string path = "/var/run/netns/" + name(ns);
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    // setns moves just the calling thread, and CLONE_NEWNET makes it fail if the file is not a
    // network namespace. The descriptor can be closed afterwards, as membership does not depend on
    // it.
    const bool ok = setns(fd, CLONE_NEWNET) == 0;
    close(fd);
    return ok;
}

}  // namespace peers
