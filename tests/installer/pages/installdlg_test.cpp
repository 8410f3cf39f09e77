// The install-path page: its layout, the path checks in their order, the browser and the
// licence link, offscreen.
#include <QApplication>
#include <QMessageBox>
#include <QTest>
#include <QTimer>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "support/gui_stall_detector.h"
#include "support/case_scope.h"
#include "installer/app/installscope.h"
#include "installer/app/payload.h"
#include "installer/app/precheck.h"
#include "installer/app/setupstate.h"
#include "installer/pages/installdlg.h"
#include "installer/skin/msgdlg.h"
#include "support/test_env.h"

namespace fs = std::filesystem;

namespace {

using testenv::pathExists;
using testenv::writeFile;

// Answers the message boxes that open while `run` goes on, recording their texts.
class BoxAnswerer {
public:
    // The click that opens a box does not return until the box is closed, so the answer has to
    // come from a timer. The box's own event loop keeps delivering the ticks, every 20 ms.
    BoxAnswerer() {
        timer_.setInterval(20);
        QObject::connect(&timer_, &QTimer::timeout, [this]() {
            if (auto* box = qobject_cast<CMsgDlg*>(QApplication::activeModalWidget())) {
                if (box->isVisible() && !box->property("answered").toBool()) {
                    // Marked before the click, so that a later tick which still finds this box
                    // active neither records its text twice nor presses OK again.
                    box->setProperty("answered", true);
                    texts.push_back(box->m_strText);
                    box->m_btnOK.click();
                }
            }
        });
        timer_.start();
    }
    std::vector<QString> texts;

private:
    QTimer timer_;
};

// Gives each test a temporary folder as its file system root and a PathSystem whose network and
// free-space answers are injected. The install path is a global that outlives the page, so
// TearDown clears it for the next test.
class InstallDlgTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Run as root, the tests pass user id 1000 instead, so the scope is set up for an ordinary
        // user either way.
        InitInstallScope(geteuid() == 0 ? 1000 : geteuid());
        sandbox_ = testenv::makeTempDir("pathpage");
        gProgramFilesPath = sandbox_ + "/opt";
        system_.onNetworkMount = [this](const std::string& folder) {
            return folder.rfind(sandbox_ + "/nfs", 0) == 0;  // an injected NFS mount
        };
        // The callbacks hold the fixture, not copies of its values: a test can change freeBytes
        // between checks, and a page given a copy of system_ still sees it. A missing folder
        // answers -1, so a check passes only if the folder was made before the query.
        system_.freeBytes = [this](const std::string& folder) -> int64_t {
            seenByFreeQuery.push_back(folder);
            return fs::exists(folder) ? freeBytes : -1;
        };
    }
    void TearDown() override { gInstallPath.clear(); }
    unsigned check(const std::string& typed, std::string* qualified) {
        return ValidateInstallPath(QString::fromStdString(typed), system_, qualified);
    }

    std::string sandbox_;
    PathSystem system_;
    int64_t freeBytes = 200LL * 1024 * 1024;
    std::vector<std::string> seenByFreeQuery;
};

TEST_F(InstallDlgTest, PathChecksInTheirOrder) {
    writeFile(sandbox_ + "/full/file.txt", "x");
    writeFile(sandbox_ + "/plain", "x");
    fs::create_directories(sandbox_ + "/empty");
    struct Case {
        std::string typed;
        unsigned id;
    };
    // Blanks alone count as empty (153), and a double leading slash gives the same id as the
    // injected mount (155). A file gives 149 like a non-empty folder, but a path below a file
    // cannot be created and gives 148, as does a single name of 5000 characters.
    const std::vector<Case> cases = {
        {"", 153},
        {"   ", 153},
        {"foo/bar", 154},
        {"//srv/share", 155},
        {sandbox_ + "/nfs/here", 155},
        {"/" + std::string(5000, 'a'), 148},
        {"/", 157},
        {"/./", 157},
        {sandbox_ + "/full", 149},
        {sandbox_ + "/plain", 149},
        {sandbox_ + "/plain/below", 148},
        {sandbox_ + "/empty", 0},
    };
    for (const Case& c : cases) {
        std::string qualified;
        EXPECT_EQ(check(c.typed, &qualified), c.id) << c.typed.substr(0, 80);
    }
    // The empty folder was accepted untouched; a missing path three levels deep is made before
    // the space query looks at it.
    EXPECT_TRUE(fs::is_empty(sandbox_ + "/empty"));
    std::string qualified;
    seenByFreeQuery.clear();
    // The blanks around the path and its trailing slash are gone from the qualified result, and
    // the space query runs exactly once.
    EXPECT_EQ(check("  " + sandbox_ + "/a/b/c/  ", &qualified), 0u);
    EXPECT_EQ(qualified, sandbox_ + "/a/b/c");
    ASSERT_EQ(seenByFreeQuery.size(), 1u);
    EXPECT_TRUE(fs::is_directory(sandbox_ + "/a/b/c"));
    // One byte short of the need: 152, and the folder made stays.
    freeBytes = 104857599;
    EXPECT_EQ(check(sandbox_ + "/short/space", &qualified), 152u);
    EXPECT_TRUE(fs::is_directory(sandbox_ + "/short/space"));
    // The need is 100 * 1024 * 1024 = 104857600 bytes, and having exactly that much is enough.
    freeBytes = 104857600;
    EXPECT_EQ(check(sandbox_ + "/exact", &qualified), 0u);
}

TEST_F(InstallDlgTest, LayoutAndProposal) {
    CInstallDlg page;
    page.InitDialog();
    EXPECT_EQ(page.size(), QSize(480, 334));
    EXPECT_EQ(page.m_lblVersion.geometry(), QRect(16, 12, 100, 16));
    EXPECT_EQ(page.m_lblVersion.text(),
              QStringLiteral("Version") + QString::fromStdString(GetInstallerVersion()));
    EXPECT_EQ(page.m_btnInstall.geometry(), QRect(356, 278, 100, 32));
    EXPECT_EQ(page.m_btnInstall.text(), QStringLiteral("安 装"));
    ASSERT_NE(page.m_editPath.frame(), nullptr);
    EXPECT_EQ(page.m_editPath.frame()->geometry(), QRect(24, 222, 340, 32));
    page.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&page));
    QTest::qWait(50);
    // The edit sits inside its frame with 10 pixels free at each side and 7 above and below: 24 +
    // 10 = 34, 340 - 20 = 320, 222 + 7 = 229, 32 - 14 = 18.
    EXPECT_EQ(page.m_editPath.geometry(), QRect(34, 229, 320, 18));
    EXPECT_EQ(page.m_btnChange.geometry(), QRect(376, 222, 80, 32));
    EXPECT_EQ(page.m_lblPath.geometry(), QRect(24, 196, 72, 18));
    EXPECT_EQ(page.m_lblLicense.geometry(), QRect(24, 282, 107, 20));
    // The link starts where the label before it ends, 24 + 107 = 131, so the two read as one line.
    EXPECT_EQ(page.m_btnLicense.geometry(), QRect(131, 282, 78, 20));
    EXPECT_EQ(page.m_editPath.text(),
              QString::fromStdString(gProgramFilesPath + "/Quendra/ZorvaUtility"));
    // InitDialog stores the proposal in the global as well as in the box, before the user presses
    // anything.
    EXPECT_EQ(gInstallPath, gProgramFilesPath + "/Quendra/ZorvaUtility");
}

TEST_F(InstallDlgTest, InstallButtonShowsTheStringOrAccepts) {
    testenv::allowStall(1000, "the folder chooser is made, reading the file system, as it opens",
                        "CInstallDlg::OnBnClickedChange");
    writeFile(sandbox_ + "/full/file.txt", "x");
    CInstallDlg page;
    page.pathSystem = system_;
    page.InitDialog();
    BoxAnswerer answerer;
    int result = 0;
    int browserStart = 0;
    QString startedAt;
    // Stands in for running the folder chooser: it notes the start folder and reports a cancel, so
    // no second modal window needs answering.
    page.runBrowser = [&](FolderBrowser* browser) {
        ++browserStart;
        startedAt = browser->directory().absolutePath();
        return static_cast<int>(QDialog::Rejected);
    };
    // Queued before DoModal, so the body runs inside the page's loop. Each rejected click returns
    // only after the answerer has closed its box, which is why the next line can already rely on
    // the outcome.
    QTimer::singleShot(0, testenv::caseScope(), [&]() {
        page.m_editPath.setText(QStringLiteral("foo"));
        page.m_btnInstall.click();
        page.m_editPath.setText(QString::fromStdString(sandbox_ + "/full/"));
        page.m_btnInstall.click();
        // Past the qualifying step the rejected path is kept, and the browser starts from it
        // less the product sub-folder's length; cancelling puts it back in the box.
        EXPECT_EQ(gInstallPath, sandbox_ + "/full");
        page.m_btnChange.click();
        EXPECT_EQ(page.m_editPath.text(), QString::fromStdString(sandbox_ + "/full"));
        page.m_editPath.setText(QString::fromStdString("  " + sandbox_ + "/x/y  "));
        page.m_btnInstall.click();
        // If the last path were refused, DoModal would never return. This ends the page with 99
        // after half a second, so the test fails on the result and does not hang. Bound to the
        // page, it cannot fire after the page is gone.
        QTimer::singleShot(500, &page, [&page]() {
            if (page.isVisible()) {
                page.EndDialog(99);
            }
        });
    });
    result = page.DoModal();
    EXPECT_EQ(result, IDOK);
    ASSERT_EQ(answerer.texts.size(), 2u);
    EXPECT_EQ(answerer.texts[0], LoadInstallerString(154));
    EXPECT_EQ(answerer.texts[1], LoadInstallerString(149));
    EXPECT_EQ(browserStart, 1);
    const std::string full = sandbox_ + "/full";
    // 20 is the length of "Quendra/ZorvaUtility" without a leading slash, so a proposal of
    // /opt/Quendra/ZorvaUtility would open the browser at /opt/. The cut goes by length alone:
    // "/full" does not end in the sub-folder and still loses 20 characters.
    EXPECT_EQ(startedAt.toStdString(), full.substr(0, full.size() - 20));
    // The global receives the qualified path while the box keeps what was typed, blanks included.
    EXPECT_EQ(gInstallPath, sandbox_ + "/x/y");
    EXPECT_EQ(page.m_editPath.text(), QString::fromStdString("  " + sandbox_ + "/x/y  "));
    EXPECT_TRUE(fs::is_directory(sandbox_ + "/x/y"));
}

TEST_F(InstallDlgTest, BrowserChoosesValidatesAndCancels) {
    CInstallDlg page;
    page.InitDialog();
    const std::string proposal = gInstallPath;
    struct Case {
        const char* name;
        std::function<int(FolderBrowser*)> run;
        std::string expected;
    };
    // The order of the cases matters: the cancelled one expects the path that the root case left
    // in gInstallPath. Choosing "/" must not yield a double slash before the sub-folder.
    const std::vector<Case> cases = {
        {"the root",
         [](FolderBrowser* b) {
             b->setDirectory(QStringLiteral("/"));
             b->setNameText(QStringLiteral("/"));
             b->accept();
             return b->result();
         },
         "/Quendra/ZorvaUtility"},
        {"cancelled", [](FolderBrowser*) { return static_cast<int>(QDialog::Rejected); },
         "/Quendra/ZorvaUtility"},
        {"a sandbox folder",
         [this](FolderBrowser* b) {
             b->setNameText(QString::fromStdString(sandbox_));
             b->accept();
             return b->result();
         },
         sandbox_ + "/Quendra/ZorvaUtility"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        page.runBrowser = c.run;
        // This text must vanish in every case, even after a cancel, because the box is refilled
        // from gInstallPath.
        page.m_editPath.setText(QStringLiteral("typed and not accepted"));
        page.m_btnChange.click();
        EXPECT_EQ(gInstallPath, c.expected);
        EXPECT_EQ(page.m_editPath.text(), QString::fromStdString(c.expected));
    }
    // The start folder: the proposal less the sub-folder; a name naming no folder is reported
    // and disables OK until the selection changes.
    gInstallPath = proposal;
    FolderBrowser browser(&page, QStringLiteral("请选择安装目录："),
                          QString::fromStdString(gProgramFilesPath + "/"));
    fs::create_directories(gProgramFilesPath);
    EXPECT_EQ(browser.windowTitle(), QStringLiteral("请选择安装目录："));
    browser.show();
    QTest::qWait(50);
    QString warning;
    // Armed before accept(), which stays inside the warning box until someone closes it. The box
    // is a plain QMessageBox here, so BoxAnswerer, which looks for CMsgDlg, would not see it.
    QTimer::singleShot(100, testenv::caseScope(), [&]() {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            warning = box->text();
            box->accept();
        }
    });
    browser.setNameText(QString::fromStdString(sandbox_ + "/does/not/exist"));
    browser.accept();
    EXPECT_EQ(warning, QStringLiteral("指定的文件夹不正确"));
    EXPECT_TRUE(browser.isVisible());
    EXPECT_FALSE(browser.okEnabled());
    EXPECT_EQ(browser.result(), 0);
}

TEST_F(InstallDlgTest, LicenceLinkRunsXdgOpenWithTheLicencePage) {
    // A fake xdg-open first on PATH records its argument.
    const std::string bin = testenv::makeTempDir("fakebin");
    const std::string record = sandbox_ + "/opened";
    // The script prints its first argument without a newline, so the record can be compared with
    // the expected path as it is.
    writeFile(bin + "/xdg-open", "#!/bin/sh\nprintf '%s' \"$1\" > '" + record + "'\n");
    chmod((bin + "/xdg-open").c_str(), 0755);
    const std::string oldPath = getenv("PATH") ? getenv("PATH") : "";
    setenv("PATH", (bin + ":" + oldPath).c_str(), 1);
    gUnPackDirPath = sandbox_ + "/Quendra_Zorva_TEMP";
    CInstallDlg page;
    page.InitDialog();
    page.m_btnLicense.click();
    // The link starts another process, so the record is polled for up to 200 * 10 ms = 2 s.
    for (int i = 0; i < 200 && !fs::exists(record); ++i) {
        QTest::qWait(10);
    }
    // The shell creates the file for the redirection before printf fills it, so its existence
    // alone does not mean that the path has been written.
    QTest::qWait(50);
    setenv("PATH", oldPath.c_str(), 1);
    EXPECT_EQ(testenv::readFile(record), gUnPackDirPath + "/Quendra_Zorva_EULA.html");
    // Opening the licence must leave the page without a result: it is a side action, not an
    // answer.
    EXPECT_EQ(page.result(), 0);
    gUnPackDirPath.clear();
}

}  // namespace
