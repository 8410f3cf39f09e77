/*
 * Drives InstallThreadProc on the test's own thread, and in the last test StartInstallWorker on a
 * separate one, with steps that only log a name and return a chosen result. Progress arrives
 * through the observer of the global gProgress, while steps and sink calls log themselves, and
 * both streams end up in a Recorder. The tests compare these lists with expected ones built from
 * the kForward table and the rollback rows. The install path and the observer are global too, so
 * the fixture sets and resets them around each test.
 */
#include "installer/app/installworker.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "installer/app/setupstate.h"

// The worker driven with fake steps: the order of its reports, its codes, which rollback rows
// run after which failure or stop, and that the error call holds the worker.

namespace {

using Report = std::pair<int, std::string>;

// Records every report and every call, in order, from whichever thread.
struct Recorder : InstallSink {
    // One lock guards the four lists, and the fixture's observer takes it too. It is not
    // recursive, so code that holds it must not call log() or the sink methods.
    std::mutex mutex;
    std::vector<Report> reports;
    std::vector<std::string> calls;
    std::vector<int> errors;
    // Holds 1 after a full install and 0 after a failure that was rolled back; a stop that leads
    // to a rollback adds nothing.
    std::vector<int> finished;

    void log(const std::string& call) {
        std::lock_guard<std::mutex> lock(mutex);
        calls.push_back(call);
    }
    void InstallError(int code) override {
        std::lock_guard<std::mutex> lock(mutex);
        errors.push_back(code);
        calls.push_back("error");
    }
    void InstallFinished(int success) override {
        std::lock_guard<std::mutex> lock(mutex);
        finished.push_back(success);
        calls.push_back("finished");
    }
};

// Fake steps that log their names and fail where asked.
InstallSteps fakeSteps(Recorder* r, const std::string& failing = "") {
    InstallSteps steps;
    // The name is logged before the result is given, so a failing step still shows in `calls`. The
    // names are captured by value because the returned functions outlive this call; the Recorder
    // is held by pointer and must outlive them.
    const auto step = [r, failing](const std::string& name) {
        return [r, failing, name]() {
            r->log(name);
            return name != failing;
        };
    };
    steps.killClientProcesses = step("kill");
    steps.extractSetupFiles = step("extract");
    steps.readSetupConfig = step("config");
    steps.copyAppFiles = step("copy");
    steps.installDriver = step("driver");
    steps.createShortcuts = step("links");
    steps.writeUninstallInfo = step("uninstall");
    steps.writeUrlProtocolInfo = step("url");
    steps.delTempFile = step("temp");
    steps.rollbackRegistry = [r]() { r->log("undo registry"); };
    // Returns false, yet the expected tables go on to the driver and file rows: a failed shortcut
    // rollback does not end the rollback.
    steps.rollbackShortcuts = [r]() {
        r->log("undo links");
        return false;
    };
    steps.deleteDirectory = [r](const std::string& folder) {
        r->log("undo files " + folder);
    };
    steps.isUpgrade = []() { return false; };
    return steps;
}

class InstallWorkerTest : public ::testing::Test {
protected:
    void SetUp() override {
        gInstallPath = "/nonexistent/target";
        // Reset before the observer is set, so that this row does not head the recorded reports.
        SetProgress(0, "");
        gProgress.setObserver([this](const ProgressRecord& record) {
            std::lock_guard<std::mutex> lock(recorder_.mutex);
            recorder_.reports.emplace_back(record.percent, record.text);
        });
    }
    void TearDown() override {
        // The observer goes first, since it may refer to locals of a test body that has already
        // returned.
        gProgress.setObserver(nullptr);
        StopInstallWorker();
        gInstallPath.clear();
    }
    Recorder recorder_;
};

// The copy lies between the rows 23 and 40, the driver between 45 and 50. Texts repeat at 66 and
// 70 and at 95 and 98, where only the percent tells the rows apart. Counted from 1, row 7 is 23
// and row 13 is 66.
const std::vector<Report> kForward = {
    {0, "开始安装…"},           {5, "关闭相关联程序…"},     {10, "开始解压缩…"},
    {15, "解压缩软件完毕…"},    {17, "读取配置文件…"},      {22, "读取配置文件结束…"},
    {23, "安装Zorva…"},         {40, "安装Zorva完成…"},     {45, "安装驱动…"},
    {50, "安装驱动完成…"},      {55, "正在创建快捷方式…"},  {65, "创建快捷方式完毕…"},
    {66, "写入注册表信息…"},    {70, "写入注册表信息…"},    {95, "删除临时文件…"},
    {98, "删除临时文件…"},      {100, "安装完成…"},
};
// The four rows that undo a step reuse the percent of the forward row that starts it, so a
// shortcut step that fails at 55 counts back 55, 45, 23, 0.
const Report kUndoRegistry{66, "安装失败，回滚中：删除注册表信息..."};
const Report kUndoLinks{55, "安装失败，回滚中：删除快捷方式..."};
const Report kUndoDriver{45, "安装失败，回滚中：删除驱动..."};
const Report kUndoFiles{23, "安装失败，回滚中：删除安装文件夹..."};
const Report kUndone{0, "安装失败，回滚完成。"};

std::vector<Report> forwardUpTo(size_t rows) {
    return std::vector<Report>(kForward.begin(), kForward.begin() + static_cast<long>(rows));
}

TEST_F(InstallWorkerTest, SuccessReportsEveryRowInOrder) {
    const InstallSteps steps = fakeSteps(&recorder_);
    EXPECT_EQ(InstallThreadProc(&recorder_, steps, nullptr), 1u);
    EXPECT_EQ(recorder_.reports, kForward);
    const std::vector<std::string> calls = {"kill",      "extract", "config", "copy",
                                            "driver",    "links",   "uninstall", "url",
                                            "temp",      "finished"};
    EXPECT_EQ(recorder_.calls, calls);
    EXPECT_EQ(recorder_.finished, std::vector<int>{1});
    EXPECT_TRUE(recorder_.errors.empty());
    EXPECT_EQ(gWorkerThread.load(), nullptr);
}

TEST_F(InstallWorkerTest, EachFailingStepGivesItsCodeAndRollsBackFromItsRow) {
    struct Case {
        std::string failing;
        int code;
        // The row before the failing step counts, the one after it does not: a failed copy ends at
        // 23, the 7th row.
        size_t rowsRun;  // forward reports made, the failing step's included
        std::vector<std::string> undo;
        std::vector<Report> undoReports;
    };
    const std::string files = "undo files /nonexistent/target";
    // The driver's rollback row is reported without a logged call, as the fake steps set no action
    // for it. Both registry writes lie between 66 and 70, so a failure of either gives the same 13
    // rows and the same rollback.
    const std::vector<Case> cases = {
        {"extract", INSTALL_ERR_EXTRACT, 3, {}, {kUndone}},
        {"copy", INSTALL_ERR_COPY, 7, {files}, {kUndoFiles, kUndone}},
        {"driver", INSTALL_ERR_DRIVER, 9, {files}, {kUndoDriver, kUndoFiles, kUndone}},
        {"links",
         INSTALL_ERR_SHORTCUT,
         11,
         {"undo links", files},
         {kUndoLinks, kUndoDriver, kUndoFiles, kUndone}},
        {"uninstall",
         INSTALL_ERR_REGISTRY,
         13,
         {"undo registry", "undo links", files},
         {kUndoRegistry, kUndoLinks, kUndoDriver, kUndoFiles, kUndone}},
        {"url",
         INSTALL_ERR_REGISTRY,
         13,
         {"undo registry", "undo links", files},
         {kUndoRegistry, kUndoLinks, kUndoDriver, kUndoFiles, kUndone}},
    };
    const std::vector<std::string> order = {"kill",  "extract",   "config", "copy",
                                            "driver", "links", "uninstall", "url"};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.failing);
        recorder_.reports.clear();
        recorder_.calls.clear();
        recorder_.errors.clear();
        recorder_.finished.clear();
        const InstallSteps steps = fakeSteps(&recorder_, c.failing);
        InstallThreadProc(&recorder_, steps, nullptr);

        std::vector<Report> reports = forwardUpTo(c.rowsRun);
        reports.insert(reports.end(), c.undoReports.begin(), c.undoReports.end());
        EXPECT_EQ(recorder_.reports, reports);
        // The steps up to the failing one (the URL protocol not tried after the uninstall
        // entry failed), the error, the rollback actions, then the end.
        std::vector<std::string> calls;
        for (const std::string& step : order) {
            calls.push_back(step);
            if (step == c.failing) {
                break;
            }
        }
        calls.push_back("error");
        calls.insert(calls.end(), c.undo.begin(), c.undo.end());
        calls.push_back("finished");
        EXPECT_EQ(recorder_.calls, calls);
        EXPECT_EQ(recorder_.errors, std::vector<int>{c.code});
        EXPECT_EQ(recorder_.finished, std::vector<int>{0});
    }
}

TEST_F(InstallWorkerTest, StopAtEachRowBoundaryEndsAsTheNextFailureWouldWithoutCalls) {
    // A stop seen before row `r` (1-based): before the copy nothing is undone but the final
    // report; later, the rollback of the next step that can fail; after the registry step the
    // install finishes.
    const std::string files = "undo files /nonexistent/target";
    for (size_t row = 1; row <= kForward.size(); ++row) {
        SCOPED_TRACE(row);
        recorder_.reports.clear();
        recorder_.calls.clear();
        recorder_.errors.clear();
        recorder_.finished.clear();
        // Row 1 has no report before it, so the flag is already set when the run starts. For a
        // later row the observer raises it during report row - 1: for row 8 that is the report of
        // 23, so 40 is never reported and the rollback begins at the driver row.
        std::atomic<bool> stop{row == 1};
        size_t seen = 0;
        gProgress.setObserver([&](const ProgressRecord& record) {
            recorder_.reports.emplace_back(record.percent, record.text);
            if (++seen == row - 1) {
                stop.store(true);
            }
        });
        const InstallSteps steps = fakeSteps(&recorder_);
        InstallThreadProc(&recorder_, steps, &stop);

        std::vector<std::string> undo;
        std::vector<Report> undoReports;
        // The groups end at the rows that start a step able to fail: 23, 45, 55 and 66. A stop at
        // row 11, before 55 is reported, still undoes the shortcuts, because the rollback is that
        // of the step about to start.
        if (row <= 7) {
            undoReports = {kUndone};
        } else if (row <= 9) {
            undo = {files};
            undoReports = {kUndoDriver, kUndoFiles, kUndone};
        } else if (row <= 11) {
            undo = {"undo links", files};
            undoReports = {kUndoLinks, kUndoDriver, kUndoFiles, kUndone};
        } else if (row <= 13) {
            undo = {"undo registry", "undo links", files};
            undoReports = {kUndoRegistry, kUndoLinks, kUndoDriver, kUndoFiles, kUndone};
        }
        EXPECT_TRUE(recorder_.errors.empty());
        // A flag raised at 66 or later comes too late: every forward row follows and the run ends
        // as a success.
        if (row >= 14) {
            EXPECT_EQ(recorder_.reports, kForward);
            EXPECT_EQ(recorder_.finished, std::vector<int>{1});
            continue;
        }
        std::vector<Report> reports = forwardUpTo(row - 1);
        reports.insert(reports.end(), undoReports.begin(), undoReports.end());
        EXPECT_EQ(recorder_.reports, reports);
        EXPECT_TRUE(recorder_.finished.empty());
        // Without this check the iterator below could step back past the start of `calls`. Only
        // the tail is compared, since the steps that ran before the stop come first.
        ASSERT_GE(recorder_.calls.size(), undo.size());
        EXPECT_EQ(std::vector<std::string>(recorder_.calls.end() - static_cast<long>(undo.size()),
                                           recorder_.calls.end()),
                  undo);
        // No step of the stopped row or after it ran.
        for (const std::string& call : recorder_.calls) {
            if (row <= 7) {
                EXPECT_NE(call, "copy");
            }
            if (row <= 13) {
                EXPECT_NE(call, "uninstall");
            }
        }
    }
}

TEST_F(InstallWorkerTest, ErrorCallHoldsTheWorkerUntilTheBoxIsClosed) {
    // While the error box is open, nothing more is reported; once it returns the rollback
    // follows. The worker runs on its own thread and clears gWorkerThread at its end.
    struct BlockingSink : Recorder {
        // Set once the worker is inside the error call. A promise takes a value only once, so one
        // sink serves one failing run.
        std::promise<void> entered;
        std::shared_future<void> close;
        void InstallError(int code) override {
            // The base call takes and releases the mutex before the wait; waiting with it held
            // would block the test when it locks the sink to read the reports.
            Recorder::InstallError(code);
            entered.set_value();
            close.wait();
        }
    } sink;
    std::promise<void> closeBox;
    sink.close = closeBox.get_future().share();
    gProgress.setObserver([&sink](const ProgressRecord& record) {
        std::lock_guard<std::mutex> lock(sink.mutex);
        sink.reports.emplace_back(record.percent, record.text);
    });
    ASSERT_TRUE(StartInstallWorker(&sink, fakeSteps(&sink, "links")));
    EXPECT_FALSE(StartInstallWorker(&sink, fakeSteps(&sink)));  // one at a time
    sink.entered.get_future().wait();
    size_t before = 0;
    {
        std::lock_guard<std::mutex> lock(sink.mutex);
        before = sink.reports.size();
        EXPECT_EQ(sink.reports.back(), kForward[10]);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    {
        std::lock_guard<std::mutex> lock(sink.mutex);
        EXPECT_EQ(sink.reports.size(), before);
        EXPECT_TRUE(sink.finished.empty());
    }
    EXPECT_NE(gWorkerThread.load(), nullptr);
    closeBox.set_value();
    for (int i = 0; i < 500 && gWorkerThread.load() != nullptr; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(gWorkerThread.load(), nullptr);
    StopInstallWorker();
    std::lock_guard<std::mutex> lock(sink.mutex);
    EXPECT_EQ(sink.finished, std::vector<int>{0});
    EXPECT_EQ(sink.reports.back(), kUndone);
    // The failed shortcut step adds four rows: 55, 45, 23 and 0.
    EXPECT_EQ(sink.reports.size(), before + 4);
}

}  // namespace
