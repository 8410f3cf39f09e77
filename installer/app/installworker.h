#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>

// The install worker: runs every install step in its fixed order on a thread of its own,
// reporting through the shared progress (gProgress) and two calls to the progress page; on a
// failed step it waits until the user has closed the error box, then undoes the earlier steps,
// newest first. No window is touched from here.

// Error codes of a failed step (the page shows strings 143..147 for them).
enum InstallErrorCode {
    INSTALL_ERR_EXTRACT = 1,
    INSTALL_ERR_COPY = 2,
    INSTALL_ERR_DRIVER = 3,
    INSTALL_ERR_REGISTRY = 4,
    INSTALL_ERR_SHORTCUT = 5,
};

// The page's event numbers for the two calls below (inside the user range of event types).
constexpr int WM_INSTALL_ERROR = 5160;
constexpr int WM_INSTALL_FINISHED = 5161;

// What the worker reports to. Both calls block the worker until the page has handled them; once
// the page is gone they must return at once.
class InstallSink {
public:
    virtual ~InstallSink() = default;
    // A step failed with `code`; returns when the user has closed the error box.
    virtual void InstallError(int code) = 0;
    // The worker has ended: 1 installed, 0 failed and rolled back.
    virtual void InstallFinished(int success) = 0;
};

// The steps the worker runs; tests replace some. Results of the first, the fifth and the
// temporary-folder deletion are not read.
struct InstallSteps {
    std::function<bool()> killClientProcesses;
    std::function<bool()> extractSetupFiles;
    std::function<bool()> readSetupConfig;
    std::function<bool()> copyAppFiles;
    std::function<bool()> installDriver;
    std::function<bool()> createShortcuts;
    std::function<bool()> writeUninstallInfo;
    std::function<bool()> writeUrlProtocolInfo;
    std::function<bool()> delTempFile;
    std::function<void()> rollbackRegistry;
    std::function<bool()> rollbackShortcuts;
    std::function<void(const std::string&)> deleteDirectory;
    // True when an earlier installation is there to upgrade (its uninstall entry exists).
    std::function<bool()> isUpgrade;

    // The real steps.
    InstallSteps();
};

// The worker's thread while it runs; null otherwise. Set when StartInstallWorker starts it,
// cleared by the worker as its last act.
extern std::atomic<std::thread*> gWorkerThread;

// The worker's body: the steps in order, then InstallFinished. `stopRequest`, when set, is looked
// at between the steps. Before the registry step has succeeded, a stop ends the install as the
// next step that can fail would on its failure, without either call: only the final report while
// nothing has been copied, else the rollback from that step. After the registry step the worker
// finishes. Returns 1.
uint32_t InstallThreadProc(InstallSink* sink, const InstallSteps& steps,
                           const std::atomic<bool>* stopRequest);

// Starts the worker on its thread (the page's start-up does); false while one still runs.
bool StartInstallWorker(InstallSink* sink, InstallSteps steps = InstallSteps());
// Asks a running worker to stop at its next step and waits for its thread to end (the flow does
// so when the page ended during the install). The sink must return at once by then.
void StopInstallWorker();
