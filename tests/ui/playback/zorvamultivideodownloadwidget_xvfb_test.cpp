// The downloads popup on an X server with openbox: screenshots of its three tabs with rows in
// every status, an empty tab and the clear confirmation, probed where the rows put their text
// and buttons; a real delete click confirmed through the dialog; hiding when the user clicks
// elsewhere; and the folder button opening the folder through the desktop's URL opener when no
// file manager answers on the session bus.
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QScreen>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "support/qt_screenshots.h"
#include "tests/ui/playback/downloadpopup_support.h"
#include "tests/ui/playback/file_manager_peer.h"
#include "tests/ui/xdotool_drive.h"

namespace {

using downloadtest::DialogAnswer;
using downloadtest::feed;
using downloadtest::Parts;
using downloadtest::record;

const QColor kRed(255, 59, 48);
const QColor kButtonGrey(0x99, 0x99, 0x99);
const QColor kBlue(0x17, 0x85, 0xE6);
const QColor kChunk(0x14, 0x92, 0xFF);

class DownloadPopupScreenTest : public testing::Test {
protected:
    void SetUp() override {
        m_popup = std::make_unique<ZorvaMultiVideoDownloadWidget>();
        m_parts = std::make_unique<Parts>(*m_popup);
        m_log = std::make_unique<downloadtest::SignalLog>(*m_popup);
    }
    void TearDown() override {
        m_parts.reset();
        m_popup.reset();
    }
    void fill() {
        feed(*m_popup, {record("/v/wait.mp4", 1, 0, "20240101080000-20240101080500", "0MB/25.00MB",
                               "0MB/25.00MB"),
                        record("/v/run.mp4", 2, 40, "20240101090000-20240101091000",
                               "10.00MB/25.00MB", "0MB/25.00MB"),
                        record("/v/stop.mp4", 4, 0, "20240101100000-20240101101000", "0MB/12.00MB",
                               "0MB/12.00MB"),
                        record("/v/fail.mp4", 2, 10, "20240101110000-20240101111000",
                               "1.00MB/9.00MB", "0MB/9.00MB"),
                        record("/v/fail.mp4", 5, -1, "", "", "", QString::fromUtf8("网络异常"))});
        feed(*m_popup,
             {record(m_donePath, 3, -1, "20240101120000-20240101121000", "", "", "", 13107200)});
    }
    void open(int page) {
        m_popup->move(400, 100);
        m_popup->showAndActivate();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(m_popup.get()));
        uidrive::xdotool({"mousemove", "410", "130"});
        QTest::mouseClick(m_parts->tab(page), Qt::LeftButton);
        settle();
    }
    static void settle() {
        for (int i = 0; i < 5; ++i) {
            QApplication::processEvents();
        }
        QTest::qWait(300);
    }
    QImage shot(const QString& tag) {
        settle();
        const QImage image = testenv::grabScreen().copy(m_popup->frameGeometry());
        EXPECT_FALSE(testenv::saveShot(image, tag).isEmpty());
        return image;
    }
    // A row's rectangle in the popup's shot.
    QRect rowInShot(int list, int row) const {
        QTreeView* view = m_parts->view(list);
        const QRect rect = view->visualRect(m_parts->model(list)->index(row, 0));
        return QRect(view->viewport()->mapTo(m_popup.get(), rect.topLeft()), rect.size());
    }
    // A row's point on the screen.
    QPoint onScreen(int list, int row, QPoint inRow) const {
        QTreeView* view = m_parts->view(list);
        const QRect rect = view->visualRect(m_parts->model(list)->index(row, 0));
        return view->viewport()->mapToGlobal(rect.topLeft() + inRow);
    }
    static void click(QPoint at) {
        uidrive::xdotool({"mousemove", QString::number(at.x()), QString::number(at.y())});
        QTest::qWait(150);
        uidrive::xdotool({"click", "1"});
        QTest::qWait(150);
    }
    // The share of the 16x16 button at x in the row (y 27) that is button grey.
    static double buttonShare(const QImage& image, const QRect& row, int x) {
        return testenv::colorShare(image, QRect(row.x() + x, row.y() + 27, 16, 16), kButtonGrey,
                                   30);
    }

    downloadtest::Texts m_texts;
    QString m_donePath = QStringLiteral("/v/done.mp4");
    std::unique_ptr<ZorvaMultiVideoDownloadWidget> m_popup;
    std::unique_ptr<Parts> m_parts;
    std::unique_ptr<downloadtest::SignalLog> m_log;
};

TEST_F(DownloadPopupScreenTest, ThreeTabsWithEveryStatus) {
    // The downloading tab with a waiting, a 40 % and a stopped row; the failed tab with its red
    // reason; the succeeded tab with its size line and folder button; each probed on the shot.
    fill();
    open(0);
    const QImage downloading = shot(QStringLiteral("downloading"));
    ASSERT_EQ(m_parts->model(0)->rowCount(), 3);
    for (int row = 0; row < 3; ++row) {
        const QRect r = rowInShot(0, row);
        EXPECT_GT(buttonShare(downloading, r, 344), 0.8) << row;
        EXPECT_GT(buttonShare(downloading, r, 368), 0.8) << row;
        EXPECT_LT(buttonShare(downloading, r, 384), 0.1) << row;
    }
    // 40 %: the chunk fills the bar's left part and not its right end.
    const QRect run = rowInShot(0, 1);
    EXPECT_GT(
        testenv::colorShare(downloading, QRect(run.x() + 84, run.y() + 35, 90, 4), kChunk, 30),
        0.8);
    EXPECT_LT(
        testenv::colorShare(downloading, QRect(run.x() + 200, run.y() + 35, 120, 4), kChunk, 30),
        0.05);
    EXPECT_GT(
        testenv::colorShare(downloading, QRect(run.x() + 231, run.y() + 44, 97, 18), kBlue, 40),
        0.02);
    EXPECT_EQ(
        testenv::colorShare(downloading, QRect(run.x() + 328, run.y() + 44, 16, 18), kBlue, 40),
        0.0);

    QTest::mouseClick(m_parts->tab(1), Qt::LeftButton);
    const QImage failed = shot(QStringLiteral("failed"));
    const QRect fail = rowInShot(1, 0);
    EXPECT_GT(testenv::colorShare(failed, QRect(fail.x() + 231, fail.y() + 44, 97, 18), kRed, 30),
              0.03);
    EXPECT_EQ(testenv::colorShare(failed, QRect(fail.x() + 328, fail.y() + 44, 16, 18), kRed, 30),
              0.0);
    EXPECT_GT(buttonShare(failed, fail, 344), 0.8);
    EXPECT_GT(buttonShare(failed, fail, 368), 0.8);

    QTest::mouseClick(m_parts->tab(2), Qt::LeftButton);
    const QImage done = shot(QStringLiteral("succeeded"));
    const QRect ok = rowInShot(2, 0);
    EXPECT_GT(buttonShare(done, ok, ok.width() - 32), 0.8);
    EXPECT_LT(buttonShare(done, ok, 344), 0.1);
    EXPECT_LT(testenv::colorShare(done, QRect(ok.x() + 84, ok.y() + 35, 240, 4),
                                  QColor(0xE6, 0xE6, 0xE6), 10),
              0.1);
    EXPECT_EQ(m_parts->role(2, 0, ZorvaVideoDownloadModel::kTotalSizeRole).toString(),
              QStringLiteral("12.50MB"));
}

TEST_F(DownloadPopupScreenTest, ClearConfirmationThenEmptyTab) {
    // Clearing the failed tab asks first (shot of the question), then the tab is empty (shot).
    fill();
    open(1);
    QImage question;
    {
        DialogAnswer user(1, m_popup.get(), [&](KXWarningDialog* dialog) {
            // The question is on screen once its blue button is: on a loaded machine the X
            // server and the window manager may show and place it seconds after it was asked to.
            // Where the screen never shows it at the place Qt reports, the dialog's own drawing
            // is taken instead.
            (void)QTest::qWaitForWindowExposed(dialog, 10000);
            const QColor blue(0x17, 0x85, 0xE6);
            for (int i = 0; i < 20; ++i) {
                settle();
                question =
                    testenv::grabScreen().copy(dialog->frameGeometry().adjusted(-20, -20, 20, 20));
                if (testenv::colorShare(question, question.rect(), blue, 30) > 0.01) {
                    break;
                }
            }
            if (testenv::colorShare(question, question.rect(), blue, 30) <= 0.01) {
                question = dialog->grab().toImage();
            }
            EXPECT_FALSE(testenv::saveShot(question, QStringLiteral("clear-question")).isEmpty());
        });
        QTest::mouseClick(m_parts->clearButton(1), Qt::LeftButton);
        ASSERT_TRUE(user.seen().seen);
    }
    ASSERT_FALSE(question.isNull());
    EXPECT_GT(testenv::colorShare(question, question.rect(), QColor(0x17, 0x85, 0xE6), 30), 0.01);
    ASSERT_EQ(m_log->stop.size(), 1u);
    EXPECT_EQ(m_log->stop[0].paths, QStringList({"/v/fail.mp4"}));
    open(1);
    const QImage empty = shot(QStringLiteral("failed-empty"));
    EXPECT_EQ(m_parts->model(1)->rowCount(), 0);
    EXPECT_EQ(m_parts->tab(1)->text(), QString::fromUtf8("下载失败(0)"));
    EXPECT_EQ(testenv::colorShare(empty, QRect(10, 120, 380, 500), kButtonGrey, 10), 0.0);
}

TEST_F(DownloadPopupScreenTest, RealDeleteClickConfirmedRemovesTheRow) {
    // xdotool clicks a downloading row's delete button and then the dialog's OK: the stop
    // signal with true, the row gone, and nothing touches the replaced delegate afterwards.
    fill();
    open(0);
    const QPoint del = onScreen(0, 1, QPoint(376, 35));
    bool clicked = false;
    DialogAnswer user(1, m_popup.get(), [&](KXWarningDialog* dialog) {
        QPushButton* okButton = dialog->findChild<QPushButton*>(QStringLiteral("btnOK"));
        settle();
        click(okButton->mapToGlobal(okButton->rect().center()));
        clicked = true;
    });
    click(del);
    ASSERT_TRUE(uidrive::waitUntil([&] { return !m_log->stop.empty(); }, 10000));
    EXPECT_TRUE(clicked);
    EXPECT_EQ(m_log->stop[0].paths, QStringList({"/v/run.mp4"}));
    EXPECT_TRUE(m_log->stop[0].flag);
    QTest::qWait(300);
    EXPECT_EQ(m_parts->paths(0), QStringList({"/v/wait.mp4", "/v/stop.mp4"}));
    EXPECT_EQ(m_popup->downloadingCount(), 2);
    QTest::qWait(200);
}

TEST_F(DownloadPopupScreenTest, ClickElsewhereHidesThePopup) {
    // A click outside the popup, on another window, hides it.
    QWidget other;
    other.setGeometry(1000, 700, 300, 200);
    other.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&other));
    fill();
    open(0);
    ASSERT_TRUE(m_popup->isVisible());
    click(QPoint(1100, 800));
    EXPECT_TRUE(uidrive::waitUntil([&] { return !m_popup->isVisible(); }, 5000));
}

TEST_F(DownloadPopupScreenTest, FolderOpensThroughTheUrlOpenerWithoutFileManager) {
    // With no file manager on the session bus, the folder button hands the folder's file:// URL
    // to xdg-open (a stub first in PATH).
    QTemporaryDir tools(QDir::tempPath() + QStringLiteral("/zorvatoolsXXXXXX"));
    const QString opened = tools.filePath(QStringLiteral("opened"));
    QFile stub(tools.filePath(QStringLiteral("xdg-open")));
    ASSERT_TRUE(stub.open(QIODevice::WriteOnly));
    stub.write(QStringLiteral("#!/bin/sh\nprintf '%s\\n' \"$@\" >> '%1'\n").arg(opened).toUtf8());
    stub.close();
    stub.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    const QByteArray path = qgetenv("PATH");
    qputenv("PATH", tools.path().toUtf8() + ':' + path);

    QTemporaryDir media(QDir::tempPath() + QStringLiteral("/zorvamediaXXXXXX"));
    ASSERT_TRUE(QDir(media.path()).mkdir(QStringLiteral("my clips")));
    m_donePath = media.filePath(QStringLiteral("my clips/clip 1.mp4"));
    QFile file(m_donePath);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();

    downloadtest::FileManagerPeer bus(false);
    ASSERT_TRUE(bus.ready());
    fill();
    open(2);
    const QRect row = m_parts->view(2)->visualRect(m_parts->model(2)->index(0, 0));
    click(onScreen(2, 0, QPoint(row.width() - 32 + 8, 35)));
    const bool seen = uidrive::waitUntil([&] { return QFile::exists(opened); }, 10000);
    qputenv("PATH", path);
    ASSERT_TRUE(seen);
    QTest::qWait(300);
    QFile record(opened);
    ASSERT_TRUE(record.open(QIODevice::ReadOnly));
    QString expected = QStringLiteral("file://") + media.filePath(QStringLiteral("my clips"));
    expected.replace(QLatin1Char(' '), QStringLiteral("%20"));
    EXPECT_EQ(QString::fromUtf8(record.readAll()).trimmed(), expected);
    EXPECT_TRUE(bus.calls().isEmpty());
}

}  // namespace
