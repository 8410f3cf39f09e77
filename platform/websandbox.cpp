#include "platform/websandbox.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <string_view>

namespace platform {

namespace {

// The engine's own switch, also taken in its "--no-sandbox=value" form. The engine splits the
// text at spaces only: a switch after a tab is no switch to it.
bool hasNoSandboxSwitch(const char* flags) {
    if (flags == nullptr) {
        return false;
    }
    constexpr std::string_view kSwitch = "--no-sandbox";
    std::string_view rest(flags);
    while (!rest.empty()) {
        const size_t start = rest.find_first_not_of(' ');
        if (start == std::string_view::npos) {
            break;
        }
        rest.remove_prefix(start);
        const size_t end = std::min(rest.find(' '), rest.size());
        const std::string_view word = rest.substr(0, end);
        if (word == kSwitch ||
            (word.size() > kSwitch.size() && word.substr(0, kSwitch.size()) == kSwitch &&
             word[kSwitch.size()] == '=')) {
            return true;
        }
        rest.remove_prefix(end);
    }
    return false;
}

}  // namespace

WebEngineStart webEngineStartFor(bool disableSandboxSet, const char* chromiumFlags, uid_t uid) {
    if (disableSandboxSet || hasNoSandboxSwitch(chromiumFlags)) {
        return WebEngineStart::kSandboxOffByUser;
    }
    // The engine's zygote exits at its start for root, whatever the kernel offers.
    if (uid == 0) {
        return WebEngineStart::kRefusedAsRoot;
    }
    return WebEngineStart::kSandboxed;
}

WebEngineStart webEngineStart() {
    const uid_t uid = getuid() == 0 || geteuid() == 0 ? 0 : getuid();
    return webEngineStartFor(std::getenv("QTWEBENGINE_DISABLE_SANDBOX") != nullptr,
                             std::getenv("QTWEBENGINE_CHROMIUM_FLAGS"), uid);
}

bool webEngineCanStart() {
    return webEngineStart() != WebEngineStart::kRefusedAsRoot;
}

}  // namespace platform
