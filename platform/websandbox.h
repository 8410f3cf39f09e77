#pragma once

#include <sys/types.h>

namespace platform {

// Whether the web engine (Qt WebEngine 5, Chromium inside) can start in this process, asked
// before any web view, page or profile is made: the engine does not report a refusal, it ends
// the whole program.
//
// Debian 12's engine refuses one case only: a process of root, unless the user turned the
// sandbox off himself. An ordinary user without user namespaces still gets a page: the engine
// then keeps its system-call filter and starts. (A program whose real and effective ids differ
// never gets this far: Qt itself ends it at QApplication.)
enum class WebEngineStart {
    // The engine starts with its sandbox.
    kSandboxed,
    // The user turned the sandbox off: the engine starts without it.
    kSandboxOffByUser,
    // The sandbox does not run as root, and the engine would end the program.
    kRefusedAsRoot,
};

// The decision from its inputs: whether QTWEBENGINE_DISABLE_SANDBOX is set (to any value, even
// empty or "0": the engine reads only that it is set), the text of QTWEBENGINE_CHROMIUM_FLAGS
// (null: unset; the engine takes "--no-sandbox" there, not on the program's command line) and
// the process's user id.
WebEngineStart webEngineStartFor(bool disableSandboxSet, const char* chromiumFlags, uid_t uid);

// The decision for this process, from its environment and its real and effective user ids.
WebEngineStart webEngineStart();

// True unless webEngineStart() is kRefusedAsRoot.
bool webEngineCanStart();

}  // namespace platform
