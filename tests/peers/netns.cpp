#include "peers/netns.h"

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "support/peer_process.h"

namespace peers {

namespace {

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

std::string enter() {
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
        writeFile("/proc/self/setgroups", "deny");
        if (!writeFile("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1\n") ||
            !writeFile("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1\n")) {
            return {};
        }
    }
    if (!ip({"link", "set", "lo", "up"}) ||
        !ip({"link", "add", "zv0", "type", "veth", "peer", "name", "zv1"}) ||
        !ip({"addr", "add", std::string(kNetnsAddress) + "/24", "dev", "zv0"}) ||
        !ip({"link", "set", "zv0", "up"}) || !ip({"link", "set", "zv1", "up"})) {
        return {};
    }
    return kNetnsAddress;
}

}  // namespace

std::string enterNetworkNamespace() {
    static const std::string address = enter();
    return address;
}

}  // namespace peers
