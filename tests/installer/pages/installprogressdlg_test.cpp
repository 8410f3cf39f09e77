// The progress page with fake install steps behind the real worker, offscreen: its layout, the
// timer, the error box, the two end states, and the close button and close event during and
// after the install.
#include <QApplication>
#include <QTest>
#include <QTimer>
#include <atomic>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/case_scope.h"
#include "installer/app/installworker.h"
#include "installer/app/precheck.h"
#include "installer/app/setupstate.h"
#include "installer/pages/installprogressdlg.h"
#include "installer/skin/msgdlg.h"

namespace {

// Fake steps: each reports nothing of its own; `failing` fails; `gate`, when set, holds the
// step of that name until it is opened.
struct FakeSteps {
    std::string failing;
    std::string gated;
    std::shared_ptr<std::promise<void>> gate = std::make_shared<std::promise<void>>();
    std::shared_future<void> opened = gate->get_future().share();

    InstallSteps make() const {
        InstallSteps steps;
        const auto step = [this](const std::string& name) {
            const std::string failing = this->failing;
            const std::string gated = this->gated;
            const std::shared_future<void> opened = this->opened;
            return [name, failing, gated, opened]() {
                if (name == gated) {
                    opened.wait();
                }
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
        steps.rollbackRegistry = []() {};
        steps.rollbackShortcuts = []() { return true; };
        steps.deleteDirectory = [](const std::string&) {};
        steps.isUpgrade = []() { return false; };
        return steps;
    }
};

// Answers message boxes as they open: records the text, then presses OK or Cancel.
class BoxAnswerer {
public:
    explicit BoxAnswerer(std::function<bool(CMsgDlg*)> pressOk) : pressOk_(std::move(pressOk)) {
        timer_.setInterval(20);
        QObject::connect(&timer_, &QTimer::timeout, [this]() {
            auto* box = qobject_cast<CMsgDlg*>(QApplication::activeModalWidget());
            // Boxes are locals that may reuse an address: each is marked once answered.
            if (box == nullptr || !box->isVisible() || box->property("answered").toBool()) {
                return;
            }
            box->setProperty("answered", true);
            texts.push_back(box->m_strText);
            modes.push_back(box->m_nMode);
            if (pressOk_(box)) {
                box->m_btnOK.click();
            } else {
                box->m_btnCancel.click();
            }
        });
        timer_.start();
    }
    std::vector<QString> texts;
    std::vector<int> modes;

private:
    std::function<bool(CMsgDlg*)> pressOk_;
    QTimer timer_;
};

// Runs the page modally; `during` runs in its loop; the page is ended after `limitMs` if still
// open.
int runPage(CInstallProgressDlg* page, const std::function<void()>& during, int limitMs = 5000) {
    QTimer::singleShot(0, during);
    // Bound to the page, so that it never fires once the page is gone.
    QTimer::singleShot(limitMs, page, [page]() {
        if (page->isVisible()) {
            page->EndDialog(99);
        }
    });
    const int result = page->DoModal();
    StopInstallWorker();
    return result;
}

void waitFor(const std::function<bool()>& condition, int ms = 30000) {
    for (int waited = 0; waited < ms && !condition(); waited += 10) {
        QTest::qWait(10);
    }
}

class InstallProgressDlgTest : public ::testing::Test {
protected:
    void SetUp() override { SetProgress(0, ""); }
    void TearDown() override { StopInstallWorker(); }
};

TEST_F(InstallProgressDlgTest, LayoutTimerAndSuccess) {
    FakeSteps fake;
    fake.gated = "kill";
    CInstallProgressDlg page;
    page.SetInstallSteps(fake.make());
    bool checkedBefore = false;
    int result = runPage(&page, [&]() {
        // Before the first tick the template's texts show.
        EXPECT_EQ(page.m_status.text(), QStringLiteral("正在安装..."));
        EXPECT_EQ(page.m_percent.text(), QStringLiteral("0%"));
        EXPECT_EQ(page.m_progress.geometry(), QRect(24, 248, 432, 8));
        EXPECT_EQ(page.m_status.geometry(), QRect(24, 220, 68, 20));
        EXPECT_EQ(page.m_percent.geometry(), QRect(92, 220, 48, 20));
        EXPECT_EQ(page.m_btnOpen.geometry(), QRect(356, 278, 100, 32));
        EXPECT_EQ(page.m_successIcon.geometry(), QRect(191, 216, 24, 24));
        EXPECT_EQ(page.m_success.geometry(), QRect(223, 218, 65, 20));
        EXPECT_EQ(page.m_lblVersion.geometry(), QRect(16, 12, 100, 16));
        EXPECT_EQ(page.m_lblVersion.text(),
                  QStringLiteral("Version") + QString::fromStdString(GetInstallerVersion()));
        for (QWidget* hidden :
             std::vector<QWidget*>{&page.m_btnOpen, &page.m_successIcon, &page.m_success}) {
            EXPECT_FALSE(hidden->isVisible());
        }
        // The worker waits in the second step: the timer shows its percent.
        waitFor([&]() { return page.m_percent.text() == QStringLiteral("(5%)"); });
        EXPECT_EQ(page.m_percent.text(), QStringLiteral("(5%)"));
        EXPECT_EQ(page.m_status.text(), QStringLiteral("关闭相关联程序…"));
        EXPECT_EQ(page.m_progress.value(), 5);
        checkedBefore = true;
        fake.gate->set_value();
        waitFor([&]() { return page.m_bInstallFinished; });
        EXPECT_FALSE(page.m_progress.isVisible());
        EXPECT_FALSE(page.m_status.isVisible());
        EXPECT_FALSE(page.m_percent.isVisible());
        EXPECT_TRUE(page.m_successIcon.isVisible());
        EXPECT_TRUE(page.m_success.isVisible());
        EXPECT_TRUE(page.m_btnOpen.isVisible());
        EXPECT_EQ(page.m_btnOpen.text(), QStringLiteral("立即打开"));
        page.m_btnOpen.click();
    });
    EXPECT_TRUE(checkedBefore);
    EXPECT_EQ(result, IDOK);
}

TEST_F(InstallProgressDlgTest, FailedStepShowsItsStringThenTheFailedState) {
    struct Case {
        const char* failing;
        unsigned string;
    };
    for (const Case& c : {Case{"extract", 143}, Case{"copy", 144}, Case{"driver", 145},
                          Case{"links", 146}, Case{"url", 147}}) {
        SCOPED_TRACE(c.failing);
        FakeSteps fake;
        fake.failing = c.failing;
        CInstallProgressDlg page;
        page.SetInstallSteps(fake.make());
        // While the error box is open the worker reports nothing new.
        std::atomic<int> reports{0};
        gProgress.setObserver([&](const ProgressRecord&) { reports.fetch_add(1); });
        int atBox = -1;
        BoxAnswerer answerer([&](CMsgDlg*) {
            atBox = reports.load();
            QTest::qWait(150);
            EXPECT_EQ(reports.load(), atBox);
            return true;
        });
        const int result = runPage(&page, [&]() {
            waitFor([&]() { return page.m_bInstallFinished; });
            EXPECT_EQ(page.m_progress.value(), 0);
            EXPECT_EQ(page.m_status.text(), QStringLiteral("安装失败，回滚完成。"));
            EXPECT_EQ(page.m_percent.text(), QStringLiteral("(0%)"));
            EXPECT_EQ(page.m_btnOpen.text(), QStringLiteral("关 闭"));
            EXPECT_TRUE(page.m_btnOpen.isVisible());
            page.m_btnOpen.click();
        });
        gProgress.setObserver(nullptr);
        EXPECT_EQ(result, IDCANCEL);
        ASSERT_EQ(answerer.texts.size(), 1u);
        EXPECT_EQ(answerer.texts[0], LoadInstallerString(c.string));
        EXPECT_EQ(answerer.modes[0], 1);
        EXPECT_GT(reports.load(), atBox);  // the rollback reported after the box closed
    }
}

TEST_F(InstallProgressDlgTest, CloseButtonDuringAndAfterTheInstall) {
    FakeSteps fake;
    fake.gated = "copy";
    CInstallProgressDlg page;
    page.SetInstallSteps(fake.make());
    int boxes = 0;
    BoxAnswerer answerer([&](CMsgDlg*) { return ++boxes == 2; });  // cancel, then OK
    const int result = runPage(&page, [&]() {
        page.m_btnClose.click();  // asked, cancelled: nothing changes
        waitFor([&]() { return answerer.texts.size() == 1; });
        EXPECT_TRUE(page.isVisible());
        EXPECT_FALSE(page.isMinimized());
        page.m_btnClose.click();  // asked, OK: minimised, the install goes on
        waitFor([&]() { return answerer.texts.size() == 2; });
        QTest::qWait(50);
        EXPECT_TRUE(page.isMinimized());
        EXPECT_TRUE(page.isVisible());
        fake.gate->set_value();
        waitFor([&]() { return page.m_bInstallFinished; });
        EXPECT_TRUE(page.m_successIcon.isVisibleTo(&page));
        page.m_btnClose.click();  // after the end: no question
    });
    EXPECT_EQ(result, IDCANCEL);
    ASSERT_EQ(answerer.texts.size(), 2u);
    EXPECT_EQ(answerer.texts[0], LoadInstallerString(158));
    EXPECT_EQ(answerer.modes[0], 0);
}

TEST_F(InstallProgressDlgTest, CloseEventDuringTheInstallEndsThePageAndFreesTheWorker) {
    // The worker is held in the copy step; the page is closed; afterwards the worker fails a
    // step and ends, and neither of its calls waits for the page.
    FakeSteps fake;
    fake.gated = "copy";
    fake.failing = "copy";
    CInstallProgressDlg page;
    page.SetInstallSteps(fake.make());
    QTimer::singleShot(0, testenv::caseScope(), [&]() {
        waitFor([&]() { return gProgress.read().percent == 23; });
        page.close();
    });
    QTimer::singleShot(5000, &page, [&page]() {
        if (page.isVisible()) {
            page.EndDialog(99);
        }
    });
    EXPECT_EQ(page.DoModal(), IDCANCEL);
    EXPECT_NE(gWorkerThread.load(), nullptr);
    fake.gate->set_value();
    for (int i = 0; i < 500 && gWorkerThread.load() != nullptr; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));  // no event loop runs here
    }
    EXPECT_EQ(gWorkerThread.load(), nullptr);
    EXPECT_FALSE(page.m_bInstallFinished);
    StopInstallWorker();
}

}  // namespace
