/*
 * Runs the install on its own thread as a table of rows, each reporting progress and then running
 * its step if it has one, and undoes the work when a step fails or a stop is seen in time.
 * StartInstallWorker moves the steps into the thread, which reaches Worker::run through
 * InstallThreadProc. StopInstallWorker raises gStopRequest, which run reads between rows, and
 * joins the thread. gWorkerMutex guards the thread object, while a non-null gWorkerThread marks a
 * running worker and makes a second start fail.
 */
#include "installer/app/installworker.h"

#include <future>
#include <memory>
#include <mutex>
#include <vector>

#include "installer/app/payload.h"
#include "installer/app/precheck.h"
#include "installer/app/programfiles.h"
#include "installer/app/registry.h"
#include "installer/app/rollback.h"
#include "installer/app/setupstate.h"
#include "installer/app/shortcuts.h"
#include "installer/app/upgradejournal.h"

std::atomic<std::thread*> gWorkerThread{nullptr};

// ::delTempFile names the free function, since inside the constructor the bare name means the
// member.
InstallSteps::InstallSteps()
    : killClientProcesses(KillClientProcesses),
      extractSetupFiles(ExtractSetupFiles),
      readSetupConfig(ReadSetupConfig),
      copyAppFiles(CopyAppFiles),
      installDriver(InstallDriver),
      createShortcuts(CreateShortcuts),
      writeUninstallInfo(WriteUninstallInfo),
      writeUrlProtocolInfo(WriteUrlProtocolInfo),
      delTempFile(::delTempFile),
      rollbackRegistry(RollbackRegistry),
      rollbackShortcuts(RollbackShortcuts),
      deleteDirectory(DeleteDirectory),
      isUpgrade(IsInstalled) {}

namespace {

// The rollback rows, run from the failed step's row down to the end.
enum RollbackRow { kRegistryRow = 1, kLinksRow, kDriverRow, kFilesRow, kEndRow, kNoRow };

// One row of the install: its report, then its step. A failing step gives `code` and rolls back
// from `rollbackFrom`; a stop seen before the row rolls back from `stopFrom` (kNoRow: the
// registry step is done, so the install finishes).
struct InstallRow {
    int32_t percent;
    const char* text;
    std::function<bool()> step;
    int code;
    RollbackRow rollbackFrom;
    RollbackRow stopFrom;
};

// The slash test keeps neighbours out: with gInstallPath "/opt/App", the path "/opt/App/x" is
// inside, while "/opt/App2/x" and "/opt/App" itself are not.
bool underInstallPath(const std::string& path) {
    return path.size() > gInstallPath.size() &&
           path.compare(0, gInstallPath.size(), gInstallPath) == 0 &&
           path[gInstallPath.size()] == '/';
}

// Keeps only a reference to the steps, so the caller's object must outlive run().
class Worker {
public:
    Worker(InstallSink* sink, const InstallSteps& steps) : sink_(sink), steps_(steps) {}

    void run(const std::atomic<bool>* stopRequest) {
        // Asked once, before any step: the registry step writes the uninstall entry that marks an
        // installation, so a later answer could take a first install for an upgrade.
        upgrade_ = steps_.isUpgrade && steps_.isUpgrade();
        if (upgrade_) {
            gUpgradeJournal.begin();
        }
        // Gives true even when the step fails or is not set, so its row cannot start a rollback.
        const auto ignoring = [](const std::function<bool()>& step) {
            return [step]() {
                if (step) {
                    step();
                }
                return true;
            };
        };
        // stopFrom follows what the earlier rows have done: before the 23 percent row nothing is
        // copied, so a stop starts at kEndRow; before the 40 percent row the files are there, so
        // it starts at kDriverRow and goes on to them.
        const std::vector<InstallRow> rows = {
            {0, "开始安装…", nullptr, 0, kNoRow, kEndRow},
            {5, "关闭相关联程序…", ignoring(steps_.killClientProcesses), 0, kNoRow, kEndRow},
            {10, "开始解压缩…", steps_.extractSetupFiles, INSTALL_ERR_EXTRACT, kEndRow, kEndRow},
            {15, "解压缩软件完毕…", nullptr, 0, kNoRow, kEndRow},
            {17, "读取配置文件…", ignoring(steps_.readSetupConfig), 0, kNoRow, kEndRow},
            {22, "读取配置文件结束…", nullptr, 0, kNoRow, kEndRow},
            {23, "安装Zorva…", steps_.copyAppFiles, INSTALL_ERR_COPY, kFilesRow, kEndRow},
            {40, "安装Zorva完成…", nullptr, 0, kNoRow, kDriverRow},
            {45, "安装驱动…", steps_.installDriver, INSTALL_ERR_DRIVER, kDriverRow, kDriverRow},
            {50, "安装驱动完成…", nullptr, 0, kNoRow, kLinksRow},
            {55, "正在创建快捷方式…", steps_.createShortcuts, INSTALL_ERR_SHORTCUT, kLinksRow,
             kLinksRow},
            {65, "创建快捷方式完毕…", nullptr, 0, kNoRow, kRegistryRow},
            {66, "写入注册表信息…", [this]() { return writeRegistry(); }, INSTALL_ERR_REGISTRY,
             kRegistryRow, kRegistryRow},
            {70, "写入注册表信息…", nullptr, 0, kNoRow, kNoRow},
            {95, "删除临时文件…", ignoring(steps_.delTempFile), 0, kNoRow, kNoRow},
            {98, "删除临时文件…", nullptr, 0, kNoRow, kNoRow},
            {100, "安装完成…", nullptr, 0, kNoRow, kNoRow},
        };
        for (const InstallRow& row : rows) {
            if (row.stopFrom != kNoRow && stopRequest != nullptr && stopRequest->load()) {
                rollback(row.stopFrom);
                return;
            }
            SetProgress(row.percent, row.text);
            if (row.step && !row.step()) {
                sink_->InstallError(row.code);
                rollback(row.rollbackFrom);
                sink_->InstallFinished(0);
                return;
            }
        }
        sink_->InstallFinished(1);
    }

private:
    bool writeRegistry() {
        if (upgrade_) {
            // Taken before the first write, so that a failed write can be undone from it.
            snapshot_ = TakeUninstallSnapshot();
        }
        // When the uninstall entry fails, the URL protocol step is not run, and the journal stays
        // uncommitted for the rollback.
        const bool written = steps_.writeUninstallInfo() && steps_.writeUrlProtocolInfo();
        if (written && upgrade_) {
            // The last step that can fail has succeeded: the backups can go.
            gUpgradeJournal.commit();
        }
        return written;
    }

    // The rows are numbered in the order of undoing, and each test lets the later ones through. A
    // failed driver step passes kDriverRow (3): registry (1) and links (2) are skipped, driver (3)
    // and files (4) run. kEndRow (5) skips all four and leaves only the journal's end and the last
    // report.
    void rollback(RollbackRow from) {
        if (from <= kRegistryRow) {
            SetProgress(66, "安装失败，回滚中：删除注册表信息...");
            // An upgrade keeps the user's settings and autostart entry, and gets its earlier
            // uninstall entry back.
            if (upgrade_) {
                RestoreUninstallSnapshot(snapshot_);
            } else if (steps_.rollbackRegistry) {
                steps_.rollbackRegistry();
            }
        }
        if (from <= kLinksRow) {
            SetProgress(55, "安装失败，回滚中：删除快捷方式...");
            if (upgrade_) {
                // The journal is undone in two parts with opposite filters: here the paths outside
                // the install folder, under kFilesRow those inside it.
                gUpgradeJournal.rollback([](const std::string& p) { return !underInstallPath(p); });
            } else if (steps_.rollbackShortcuts) {
                steps_.rollbackShortcuts();
            }
        }
        if (from <= kDriverRow) {
            // The capture-service records stay: another program may use the service.
            SetProgress(45, "安装失败，回滚中：删除驱动...");
        }
        if (from <= kFilesRow) {
            SetProgress(23, "安装失败，回滚中：删除安装文件夹...");
            if (upgrade_) {
                // The earlier installation's files come back; only what this install added goes.
                gUpgradeJournal.rollback(underInstallPath, [](const std::string& p) {
                    const std::string text = "正在删除文件" + p.substr(p.rfind('/') + 1);
                    gProgress.setText(text.c_str());
                });
            } else if (steps_.deleteDirectory) {
                steps_.deleteDirectory(gInstallPath);
            }
        }
        if (upgrade_) {
            // A journal opened by begin() is closed by commit() after the registry step or by this
            // call after a rollback.
            gUpgradeJournal.end();
        }
        SetProgress(0, "安装失败，回滚完成。");
    }

    InstallSink* sink_;
    const InstallSteps& steps_;
    bool upgrade_ = false;
    UninstallSnapshot snapshot_;
};

std::mutex gWorkerMutex;
std::unique_ptr<std::thread> gWorkerObject;  // the thread object, joined by the next start or stop
std::atomic<bool> gStopRequest{false};

}  // namespace

uint32_t InstallThreadProc(InstallSink* sink, const InstallSteps& steps,
                           const std::atomic<bool>* stopRequest) {
    if (sink != nullptr) {
        Worker(sink, steps).run(stopRequest);
    }
    gWorkerThread.store(nullptr);
    return 1;
}

bool StartInstallWorker(InstallSink* sink, InstallSteps steps) {
    std::unique_ptr<std::thread> previous;
    {
        std::lock_guard<std::mutex> lock(gWorkerMutex);
        if (gWorkerThread.load() != nullptr || sink == nullptr) {
            return false;
        }
        previous = std::move(gWorkerObject);
    }
    if (previous && previous->joinable()) {
        previous->join();  // it has cleared gWorkerThread: only its last instructions remain
    }
    // Held to the end, so that StopInstallWorker cannot take gWorkerObject away between its
    // creation and the get() below.
    std::lock_guard<std::mutex> lock(gWorkerMutex);
    // Reset only after the earlier thread is joined, so that the new worker does not inherit a
    // stop meant for that one.
    gStopRequest.store(false);
    // The worker may end before the thread object is stored: it waits until it is.
    auto started = std::make_shared<std::promise<void>>();
    std::shared_future<void> go = started->get_future().share();
    gWorkerObject = std::make_unique<std::thread>([sink, steps = std::move(steps), go]() {
        go.wait();
        InstallThreadProc(sink, steps, &gStopRequest);
    });
    // Must come before set_value(): a worker that had already ended would have cleared the
    // pointer, and this store would then leave it set and block later starts.
    gWorkerThread.store(gWorkerObject.get());
    started->set_value();
    return true;
}

void StopInstallWorker() {
    std::unique_ptr<std::thread> worker;
    {
        std::lock_guard<std::mutex> lock(gWorkerMutex);
        gStopRequest.store(true);
        worker = std::move(gWorkerObject);
    }
    // Joined without the lock, and not from the worker itself, since a thread cannot join itself.
    // Without a thread object there is nothing to wait for.
    if (worker && worker->joinable()) {
        worker->join();
    }
}
