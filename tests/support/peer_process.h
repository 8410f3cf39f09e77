#pragma once

// Runs an outside program to its end, for tests that compare our results with a real tool's
// (long-running peers such as servers use peers::Process of tests/peers/process.h).

#include <string>
#include <vector>

namespace testenv {

struct ProcessResult {
    bool started = false;   // the program could be run at all
    bool timedOut = false;  // killed at the deadline
    int exitCode = -1;      // exit status, or -1 when it did not exit normally
    std::string out;        // everything it wrote to standard output
    std::string err;        // everything it wrote to standard error
};

// Runs a program found on PATH with exactly these arguments (no shell between), feeds it
// `input` on standard input and collects its outputs. Killed when it runs longer than
// timeoutMs.
ProcessResult runProcess(const std::vector<std::string>& argv, const std::string& input = {},
                         int timeoutMs = 30000);

// Told when a test starts and ends waiting for an outside program: the Qt test main sets it so
// that its GUI stall detector does not take the test's wait for the product's time (null
// elsewhere).
extern void (*g_ownWaitHook)(bool started);

// The test's own wait or work while it lives (for an outside program or a child process, for
// the threads it set going, on its own pictures), told to g_ownWaitHook: no product code of
// the GUI thread runs inside it. Nests.
struct OwnWait {
    OwnWait() {
        if (g_ownWaitHook != nullptr) {
            g_ownWaitHook(true);
        }
    }
    ~OwnWait() {
        if (g_ownWaitHook != nullptr) {
            g_ownWaitHook(false);
        }
    }
    OwnWait(const OwnWait&) = delete;
    OwnWait& operator=(const OwnWait&) = delete;
};

}  // namespace testenv
