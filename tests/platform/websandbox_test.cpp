#include "platform/websandbox.h"

#include <gtest/gtest.h>

namespace {

using platform::WebEngineStart;

// Root gets the engine only with a switch of the user's own; anyone else always gets it. The
// flags are split at spaces only, as the engine splits them.
TEST(WebSandboxTest, RootNeedsTheUsersOwnSwitch) {
    struct Case {
        bool disableSet;
        const char* flags;
        uid_t uid;
        WebEngineStart start;
    };
    const Case cases[] = {
        {false, nullptr, 0, WebEngineStart::kRefusedAsRoot},
        {false, "", 0, WebEngineStart::kRefusedAsRoot},
        {false, "--disable-gpu", 0, WebEngineStart::kRefusedAsRoot},
        {false, "--no-sandboxes", 0, WebEngineStart::kRefusedAsRoot},
        {false, "--disable-gpu\t--no-sandbox", 0, WebEngineStart::kRefusedAsRoot},
        {false, "--no-sandbox", 0, WebEngineStart::kSandboxOffByUser},
        {false, "--disable-gpu  --no-sandbox", 0, WebEngineStart::kSandboxOffByUser},
        {false, "--no-sandbox=1 --disable-gpu", 0, WebEngineStart::kSandboxOffByUser},
        {true, nullptr, 0, WebEngineStart::kSandboxOffByUser},
        {true, "--disable-gpu", 0, WebEngineStart::kSandboxOffByUser},
        {false, nullptr, 1000, WebEngineStart::kSandboxed},
        {false, "--disable-gpu", 65534, WebEngineStart::kSandboxed},
        {true, nullptr, 1000, WebEngineStart::kSandboxOffByUser},
        {false, "--no-sandbox", 1000, WebEngineStart::kSandboxOffByUser},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.start, platform::webEngineStartFor(c.disableSet, c.flags, c.uid))
            << c.disableSet << " [" << (c.flags == nullptr ? "unset" : c.flags) << "] " << c.uid;
    }
}

}  // namespace
