// The downloads popup offscreen: where progress records route rows, merging, the signals of
// start all, stop all, the row buttons and the clear buttons, the confirmations, the tab texts,
// the bubble and hiding on deactivation.
#include <QApplication>
#include <QPointer>
#include <QSignalSpy>
#include <QStackedWidget>

#include <gtest/gtest.h>

#include "tests/ui/playback/downloadpopup_support.h"
#include "ui/playback/zorvamultivideodownloaddelegate.h"

namespace {

using downloadtest::DialogAnswer;
using downloadtest::feed;
using downloadtest::Parts;
using downloadtest::record;
using downloadtest::text;
using Model = ZorvaVideoDownloadModel;

enum { kDownloading = 0, kFailed = 1, kSucceeded = 2 };

class DownloadPopupTest : public testing::Test {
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
    // Shows the popup (which rebuilds every list) and paints it, so the delegates know their
    // buttons.
    void showPainted(int page = kDownloading) {
        m_popup->showAndActivate();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(m_popup.get()));
        QTest::mouseClick(m_parts->tab(page), Qt::LeftButton);
        QApplication::processEvents();
        m_popup->grab();
        m_parts->view(page)->viewport()->grab();
    }
    // Clicks a row's button through the view as a user does.
    void clickButton(int list, int row, int x) {
        QTreeView* view = m_parts->view(list);
        const QRect rect = view->visualRect(m_parts->model(list)->index(row, 0));
        ASSERT_TRUE(rect.isValid());
        const QPoint at(rect.x() + x + 5, rect.y() + 33);
        QTest::mouseMove(view->viewport(), at);
        QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::NoModifier, at);
    }
    QStringList stopPaths(int call) const { return m_log->stop.at(call).paths; }
    bool stopFlag(int call) const { return m_log->stop.at(call).flag; }
    QStringList restartPaths(int call) const { return m_log->restart.at(call).paths; }
    int stops() const { return int(m_log->stop.size()); }
    int restarts() const { return int(m_log->restart.size()); }
    int deleteSuccesses() const { return int(m_log->deleteSuccess.size()); }

    downloadtest::Texts m_texts;
    std::unique_ptr<ZorvaMultiVideoDownloadWidget> m_popup;
    std::unique_ptr<Parts> m_parts;
    std::unique_ptr<downloadtest::SignalLog> m_log;
};

TEST_F(DownloadPopupTest, FormAtStart) {
    // Hidden, 400x668, a translucent frameless popup titled "KXDownloadWidget", on page 0 with
    // the form's "(0)" tab texts.
    EXPECT_FALSE(m_popup->isVisible());
    EXPECT_EQ(m_popup->size(), QSize(400, 668));
    EXPECT_TRUE(m_popup->testAttribute(Qt::WA_TranslucentBackground));
    EXPECT_TRUE(m_popup->windowFlags().testFlag(Qt::FramelessWindowHint));
    EXPECT_EQ(m_popup->windowType(), Qt::Popup);
    EXPECT_EQ(m_popup->windowTitle(), QStringLiteral("KXDownloadWidget"));
    EXPECT_EQ(m_parts->tab(kDownloading)->text(), QString::fromUtf8("正在下载(0)"));
    EXPECT_EQ(m_parts->tab(kFailed)->text(), QString::fromUtf8("下载失败(0)"));
    EXPECT_EQ(m_parts->tab(kSucceeded)->text(), QString::fromUtf8("下载成功(0)"));
    EXPECT_TRUE(m_parts->tab(kDownloading)->isChecked());
    EXPECT_EQ(m_parts->part<QStackedWidget>("stackedWidget")->currentIndex(), 0);
    EXPECT_EQ(m_popup->downloadingCount(), 0);
    for (int list = 0; list < 3; ++list) {
        EXPECT_EQ(m_parts->model(list)->columnCount(), 1);
        EXPECT_TRUE(m_parts->view(list)->hasMouseTracking());
        EXPECT_TRUE(m_parts->view(list)->isHeaderHidden());
    }
}

TEST_F(DownloadPopupTest, RoutingOfRecordsForNewPaths) {
    // A path in no list lands in downloading unless its status is 3 (succeeded); a status-5
    // record for a new path also lands in downloading.
    feed(*m_popup, {record("/v/a.mp4", 2, 10), record("/v/b.mp4", 3, -1, "b", "", "", "", 1048576),
                    record("/v/c.mp4", 5, -1, "", "", "", "timeout"), record("/v/d.mp4", 1)});
    m_popup->showAndActivate();
    EXPECT_EQ(m_parts->paths(kDownloading), QStringList({"/v/a.mp4", "/v/c.mp4", "/v/d.mp4"}));
    EXPECT_EQ(m_parts->paths(kSucceeded), QStringList({"/v/b.mp4"}));
    EXPECT_TRUE(m_parts->paths(kFailed).isEmpty());
    EXPECT_EQ(m_parts->role(kSucceeded, 0, Model::kTotalSizeRole).toString(),
              QStringLiteral("1.00MB"));
    EXPECT_EQ(m_popup->downloadingCount(), 3);
    EXPECT_EQ(m_parts->tab(kDownloading)->text(), text("VIDEO_DOWNLOADING_NUM_TEXT").arg(3));
    EXPECT_EQ(m_parts->tab(kSucceeded)->text(), text("VIDEO_DOWNLOAD_SUCCESS_NUM_TEXT").arg(1));
    EXPECT_EQ(m_parts->tab(kFailed)->text(), QString::fromUtf8("下载失败(0)"));
    EXPECT_EQ(m_parts->tab(kDownloading)->text(), QString::fromUtf8("正在下载(3)"));
}

TEST_F(DownloadPopupTest, MovesBetweenLists) {
    // Downloading with 3 goes to succeeded with progress 0; with 5 to failed; a record for a
    // failed path brings it back to downloading as waiting with progress 0, then merges.
    feed(*m_popup, {record("/v/a.mp4", 2, 50), record("/v/b.mp4", 2, 60)});
    feed(*m_popup, {record("/v/a.mp4", 3, 99, "", "", "", "", 13107200)});
    EXPECT_EQ(m_parts->paths(kSucceeded), QStringList({"/v/a.mp4"}));
    EXPECT_EQ(m_parts->role(kSucceeded, 0, Model::kProgressRole).toInt(), 0);
    EXPECT_EQ(m_parts->role(kSucceeded, 0, Model::kStatusRole).toInt(), 3);
    EXPECT_EQ(m_parts->role(kSucceeded, 0, Model::kTotalSizeRole).toString(),
              QStringLiteral("12.50MB"));
    feed(*m_popup, {record("/v/b.mp4", 5, -1, "", "", "", "disk full")});
    EXPECT_EQ(m_parts->paths(kFailed), QStringList({"/v/b.mp4"}));
    EXPECT_EQ(m_parts->role(kFailed, 0, Model::kProgressRole).toInt(), 0);
    EXPECT_EQ(m_parts->role(kFailed, 0, Model::kErrorTextRole).toString(), "disk full");
    EXPECT_EQ(m_popup->downloadingCount(), 0);

    // Any record for the failed path: back to downloading, waiting, progress 0, then merged.
    feed(*m_popup, {record("/v/b.mp4", -1, -1, "renamed")});
    EXPECT_TRUE(m_parts->paths(kFailed).isEmpty());
    EXPECT_EQ(m_parts->paths(kDownloading), QStringList({"/v/b.mp4"}));
    EXPECT_EQ(m_parts->role(kDownloading, 0, Model::kStatusRole).toInt(), 1);
    EXPECT_EQ(m_parts->role(kDownloading, 0, Model::kProgressRole).toInt(), 0);
    EXPECT_EQ(m_parts->role(kDownloading, 0, Model::kNameRole).toString(), "renamed");
    feed(*m_popup, {record("/v/b.mp4", 5), record("/v/b.mp4", 2, 30)});
    EXPECT_EQ(m_parts->role(kDownloading, 0, Model::kStatusRole).toInt(), 2);
    EXPECT_EQ(m_parts->role(kDownloading, 0, Model::kProgressRole).toInt(), 30);
    // Paths compare exactly: another case is another row.
    feed(*m_popup, {record("/v/B.mp4", 3)});
    EXPECT_EQ(m_parts->paths(kDownloading), QStringList({"/v/b.mp4"}));
}

TEST_F(DownloadPopupTest, MergeLeavesUnsetFieldsAndNeverMergesTaskOrReceivedBytes) {
    // -1 and empty fields leave the row as it was; the task id and the received byte count are
    // never merged; the other fields are.
    ZorvaVideoDownloadItem first = record("/v/a.mp4", 2, 40, "first", "1MB/2MB", "0MB/2MB", "", 2);
    first.iTaskID = 7;
    first.llDownloadedSize = 100;
    feed(*m_popup, {first});
    ZorvaVideoDownloadItem next = record("/v/a.mp4", -1, -1);
    next.iTaskID = 9;
    next.llDownloadedSize = 5000;
    feed(*m_popup, {next});
    EXPECT_EQ(m_parts->role(kDownloading, 0, Model::kNameRole).toString(), "first");
    EXPECT_EQ(m_parts->role(kDownloading, 0, Model::kProgressRole).toInt(), 40);
    EXPECT_EQ(m_parts->role(kDownloading, 0, Model::kStatusRole).toInt(), 2);
    EXPECT_EQ(m_parts->role(kDownloading, 0, Model::kSizeTextRole).toString(), "1MB/2MB");

    // The kept item (seen through a stop signal's restore and a move) keeps its own values.
    feed(*m_popup, {record("/v/a.mp4", 2, 55, "", "1.5MB/2MB", "", "", 13107200)});
    EXPECT_EQ(m_parts->role(kDownloading, 0, Model::kProgressRole).toInt(), 55);
    EXPECT_EQ(m_parts->role(kDownloading, 0, Model::kTotalSizeRole).toString(), "12.50MB");
    m_popup->showAndActivate();  // rebuild from the items
    EXPECT_EQ(m_parts->role(kDownloading, 0, Model::kProgressRole).toInt(), 55);
    EXPECT_EQ(m_parts->role(kDownloading, 0, Model::kSizeTextRole).toString(), "1.5MB/2MB");
    EXPECT_EQ(m_parts->role(kDownloading, 0, Model::kInitialSizeTextRole).toString(), "0MB/2MB");
    EXPECT_EQ(m_parts->role(kDownloading, 0, Model::kThumbnailRole).toString(),
              QStringLiteral(":/ZorvaUtility/Resources/illustration/download video.png"));
    EXPECT_EQ(m_parts->role(kDownloading, 0, Model::kStartTimeRole).toLongLong(), -1);

    // The task id (9) and the byte count (5000) of the later record reach no role of the row,
    // neither by the merge nor by a rebuild from the kept item.
    feed(*m_popup, {next});
    m_popup->hide();
    m_popup->showAndActivate();
    for (int role = 0; role < 512; ++role) {
        const QVariant value = m_parts->role(kDownloading, 0, role);
        EXPECT_NE(value, QVariant(9)) << role;
        EXPECT_NE(value, QVariant(qint64(9))) << role;
        EXPECT_NE(value, QVariant(qint64(5000))) << role;
        EXPECT_NE(value, QVariant(5000)) << role;
    }
}

TEST_F(DownloadPopupTest, AppendedRowsShowAtTheNextRebuild) {
    // Rows appended while the popup is open are in the model but not announced to the view:
    // no rowsInserted; the next show rebuilds (a model reset).
    m_popup->showAndActivate();
    QSignalSpy inserted(m_parts->model(kDownloading), &QAbstractItemModel::rowsInserted);
    QSignalSpy reset(m_parts->model(kDownloading), &QAbstractItemModel::modelReset);
    feed(*m_popup, {record("/v/a.mp4", 2, 5)});
    EXPECT_EQ(inserted.count(), 0);
    EXPECT_EQ(reset.count(), 0);
    m_popup->hide();
    m_popup->showAndActivate();
    EXPECT_EQ(reset.count(), 1);
    EXPECT_EQ(m_parts->paths(kDownloading), QStringList({"/v/a.mp4"}));
}

TEST_F(DownloadPopupTest, EveryShowRebuildsTheThreeListsWithNewDelegates) {
    // Each show clears the three models and gives each view a new delegate; the old one goes
    // later, from the event loop.
    QSignalSpy resets[3] = {QSignalSpy(m_parts->model(0), &QAbstractItemModel::modelReset),
                            QSignalSpy(m_parts->model(1), &QAbstractItemModel::modelReset),
                            QSignalSpy(m_parts->model(2), &QAbstractItemModel::modelReset)};
    QPointer<QAbstractItemDelegate> before = m_parts->view(kFailed)->itemDelegate();
    m_popup->showAndActivate();
    m_popup->hide();
    m_popup->showAndActivate();
    for (auto& spy : resets) {
        EXPECT_EQ(spy.count(), 2);
    }
    EXPECT_NE(m_parts->view(kFailed)->itemDelegate(), before.data());
    EXPECT_NE(before.data(), nullptr) << "deleted at once";
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(before.data(), nullptr);
}

TEST_F(DownloadPopupTest, StopAllAndStartAll) {
    // Stop all turns 1 and 2 into 4 with progress 0 and the initial size line, then emits the
    // paths with false; start all turns 4 into 1 and emits theirs; neither touches a tab text
    // or the count signal.
    feed(*m_popup, {record("/v/a.mp4", 2, 40, "a", "1MB/2MB", "0MB/2MB"),
                    record("/v/b.mp4", 1, 0, "b", "0MB/3MB", "0MB/3MB"),
                    record("/v/c.mp4", 4, 0, "c", "0MB/4MB", "0MB/4MB")});
    const QString tabText = m_parts->tab(kDownloading)->text();
    m_popup->showAndActivate();
    m_log->numChanged = 0;
    QTest::mouseClick(m_parts->part<QPushButton>("btnPauseAll"), Qt::LeftButton);
    ASSERT_EQ(stops(), 1);
    EXPECT_EQ(stopPaths(0), QStringList({"/v/a.mp4", "/v/b.mp4"}));
    EXPECT_FALSE(stopFlag(0));
    for (int row = 0; row < 3; ++row) {
        EXPECT_EQ(m_parts->role(kDownloading, row, Model::kStatusRole).toInt(), 4) << row;
        EXPECT_EQ(m_parts->role(kDownloading, row, Model::kProgressRole).toInt(), 0) << row;
    }
    EXPECT_EQ(m_parts->role(kDownloading, 0, Model::kSizeTextRole).toString(), "0MB/2MB");
    m_popup->hide();
    m_popup->showAndActivate();  // the items were stopped too
    EXPECT_EQ(m_parts->role(kDownloading, 0, Model::kSizeTextRole).toString(), "0MB/2MB");
    EXPECT_EQ(m_parts->role(kDownloading, 0, Model::kStatusRole).toInt(), 4);

    QTest::mouseClick(m_parts->part<QPushButton>("btnStartAll"), Qt::LeftButton);
    ASSERT_EQ(restarts(), 1);
    EXPECT_EQ(restartPaths(0), QStringList({"/v/a.mp4", "/v/b.mp4", "/v/c.mp4"}));
    for (int row = 0; row < 3; ++row) {
        EXPECT_EQ(m_parts->role(kDownloading, row, Model::kStatusRole).toInt(), 1) << row;
    }
    EXPECT_EQ(m_parts->tab(kDownloading)->text(), tabText);
    EXPECT_EQ(m_log->numChanged, 0);

    // Both emit with an empty list when nothing qualifies.
    QTest::mouseClick(m_parts->part<QPushButton>("btnStartAll"), Qt::LeftButton);
    ASSERT_EQ(restarts(), 2);
    EXPECT_TRUE(restartPaths(1).isEmpty());
    m_popup->clearAll();
    QTest::mouseClick(m_parts->part<QPushButton>("btnPauseAll"), Qt::LeftButton);
    ASSERT_EQ(stops(), 2);
    EXPECT_TRUE(stopPaths(1).isEmpty());
}

TEST_F(DownloadPopupTest, CountSignalOnEveryDownloadingChange) {
    // The count signal follows every append, move or removal touching the downloading list and
    // clearAll, but not a merge or a succeeded append.
    feed(*m_popup, {record("/v/a.mp4", 2)});
    EXPECT_EQ(m_log->numChanged, 1);
    feed(*m_popup, {record("/v/a.mp4", 2, 50)});
    EXPECT_EQ(m_log->numChanged, 1);
    feed(*m_popup, {record("/v/s.mp4", 3)});
    EXPECT_EQ(m_log->numChanged, 1);
    feed(*m_popup, {record("/v/a.mp4", 5)});
    EXPECT_EQ(m_log->numChanged, 2);
    feed(*m_popup, {record("/v/a.mp4", 2)});
    EXPECT_EQ(m_log->numChanged, 3);
    m_popup->clearAll();
    EXPECT_EQ(m_log->numChanged, 4);
    EXPECT_EQ(m_popup->downloadingCount(), 0);
    EXPECT_EQ(m_parts->tab(kSucceeded)->text(), QString::fromUtf8("下载成功(0)"));
    EXPECT_EQ(m_parts->model(kSucceeded)->rowCount(), 0);
    EXPECT_EQ(stops() + restarts() + deleteSuccesses(), 0);
}

TEST_F(DownloadPopupTest, ControlButtonsOfRows) {
    // Running row: stop signal with false, row stopped; stopped row: restart signal, waiting;
    // waiting row and a failed row in the downloading list: nothing; failed list: retry.
    feed(*m_popup,
         {record("/v/run.mp4", 2, 40, "", "1MB/2MB", "0MB/2MB"), record("/v/stop.mp4", 4, 0),
          record("/v/wait.mp4", 1, 0), record("/v/odd.mp4", 5, -1, "", "", "", "gone")});
    feed(*m_popup, {record("/v/fail.mp4", 2), record("/v/fail.mp4", 5, -1, "", "", "", "x")});
    showPainted();
    clickButton(kDownloading, 0, 344);
    ASSERT_EQ(stops(), 1);
    EXPECT_EQ(stopPaths(0), QStringList({"/v/run.mp4"}));
    EXPECT_FALSE(stopFlag(0));
    EXPECT_EQ(m_parts->role(kDownloading, 0, Model::kStatusRole).toInt(), 4);
    EXPECT_EQ(m_parts->role(kDownloading, 0, Model::kProgressRole).toInt(), 0);
    EXPECT_EQ(m_parts->role(kDownloading, 0, Model::kSizeTextRole).toString(), "0MB/2MB");

    clickButton(kDownloading, 1, 344);
    ASSERT_EQ(restarts(), 1);
    EXPECT_EQ(restartPaths(0), QStringList({"/v/stop.mp4"}));
    EXPECT_EQ(m_parts->role(kDownloading, 1, Model::kStatusRole).toInt(), 1);

    clickButton(kDownloading, 2, 344);
    clickButton(kDownloading, 3, 344);
    EXPECT_EQ(stops(), 1);
    EXPECT_EQ(restarts(), 1);
    EXPECT_EQ(m_parts->role(kDownloading, 2, Model::kStatusRole).toInt(), 1);
    EXPECT_EQ(m_parts->role(kDownloading, 3, Model::kStatusRole).toInt(), 5);

    showPainted(kFailed);
    clickButton(kFailed, 0, 344);
    ASSERT_EQ(restarts(), 2);
    EXPECT_EQ(restartPaths(1), QStringList({"/v/fail.mp4"}));
    EXPECT_TRUE(m_parts->paths(kFailed).isEmpty());
    EXPECT_EQ(m_parts->paths(kDownloading).last(), QStringLiteral("/v/fail.mp4"));
    EXPECT_EQ(m_parts->role(kDownloading, 4, Model::kStatusRole).toInt(), 1);
    EXPECT_EQ(m_parts->role(kDownloading, 4, Model::kProgressRole).toInt(), 0);
}

TEST_F(DownloadPopupTest, ConfirmationLookAndAnswers) {
    // The delete confirmation: no icon, OK and Cancel with their texts, the title, the popup as
    // parent; only 1 confirms, 0 and 2 change nothing and emit nothing.
    feed(*m_popup, {record("/v/a.mp4", 2, 10), record("/v/b.mp4", 4)});
    showPainted();
    for (int answer : {0, 2}) {
        DialogAnswer user(answer, m_popup.get());
        clickButton(kDownloading, 0, 368);
        ASSERT_TRUE(user.seen().seen) << answer;
        EXPECT_EQ(stops(), 0) << answer;
        EXPECT_EQ(m_popup->downloadingCount(), 2) << answer;
        if (!m_popup->isVisible()) {
            showPainted();
        }
    }
    QStringList seenAtStop;
    QObject::connect(m_popup.get(), &ZorvaMultiVideoDownloadWidget::signalStopDownloadItem,
                     [&](QList<QString>&, bool) { seenAtStop = m_parts->paths(kDownloading); });
    DialogAnswer user(1, m_popup.get());
    clickButton(kDownloading, 0, 368);
    const downloadtest::Confirmation& seen = user.seen();
    ASSERT_TRUE(seen.seen);
    EXPECT_TRUE(seen.iconHidden);
    EXPECT_TRUE(seen.cancelVisible);
    EXPECT_TRUE(seen.parentIsPopup);
    EXPECT_EQ(seen.title, text("VIDEO_DOWNLOAD_WARNING_TITLE"));
    EXPECT_EQ(seen.text, text("VIDEO_DOWNLOAD_DELETE_TASK_TEXT"));
    EXPECT_TRUE(seen.detail.isEmpty());
    EXPECT_EQ(seen.okText, text("VIDEO_DOWNLOAD_ACCEPT"));
    EXPECT_EQ(seen.cancelText, text("VIDEO_DOWNLOAD_REJECT"));
    EXPECT_NE(seen.okText, QStringLiteral("VIDEO_DOWNLOAD_ACCEPT"));
    // The stop signal with true comes before the row goes.
    ASSERT_EQ(stops(), 1);
    EXPECT_EQ(stopPaths(0), QStringList({"/v/a.mp4"}));
    EXPECT_TRUE(stopFlag(0));
    EXPECT_EQ(seenAtStop, QStringList({"/v/a.mp4", "/v/b.mp4"}));
    EXPECT_EQ(m_parts->paths(kDownloading), QStringList({"/v/b.mp4"}));
    EXPECT_EQ(m_parts->tab(kDownloading)->text(), QString::fromUtf8("正在下载(1)"));
}

TEST_F(DownloadPopupTest, DeleteAFailedRow) {
    // A failed row's delete, confirmed: stop signal with true, then the row leaves the failed
    // list; the click's own delegate outlives the rebuild it caused.
    feed(*m_popup, {record("/v/f.mp4", 2), record("/v/f.mp4", 5, -1, "", "", "", "x"),
                    record("/v/g.mp4", 2), record("/v/g.mp4", 5)});
    showPainted(kFailed);
    QPointer<QAbstractItemDelegate> clicked = m_parts->view(kFailed)->itemDelegate();
    DialogAnswer user(1, m_popup.get());
    clickButton(kFailed, 1, 368);
    ASSERT_EQ(stops(), 1);
    EXPECT_EQ(stopPaths(0), QStringList({"/v/g.mp4"}));
    EXPECT_TRUE(stopFlag(0));
    EXPECT_EQ(m_parts->paths(kFailed), QStringList({"/v/f.mp4"}));
    EXPECT_EQ(m_parts->tab(kFailed)->text(), QString::fromUtf8("下载失败(1)"));
    EXPECT_FALSE(clicked.isNull());
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(clicked.isNull());
}

TEST_F(DownloadPopupTest, ClearTabs) {
    // Clearing an empty tab opens no dialog; each filled tab asks with its own text and, when
    // confirmed, emits its signal with every path before emptying the list.
    struct Case {
        int list;
        const char* textKey;
    };
    const Case cases[] = {{kDownloading, "VIDEO_DOWNLOAD_DELETE_DOWNLOADING_TASK_TEXT"},
                          {kFailed, "VIDEO_DOWNLOAD_DELETE_FAIL_TASK_TEXT"},
                          {kSucceeded, "VIDEO_DOWNLOAD_DELETE_HISTORY_TEXT"}};
    for (const Case& c : cases) {
        showPainted(c.list);
        DialogAnswer none(1, m_popup.get());
        QTest::mouseClick(m_parts->clearButton(c.list), Qt::LeftButton);
        QTest::qWait(100);
        EXPECT_FALSE(none.seen().seen) << c.list;
    }
    EXPECT_EQ(stops() + deleteSuccesses(), 0);

    feed(*m_popup, {record("/v/a.mp4", 2), record("/v/b.mp4", 4), record("/v/s1.mp4", 3),
                    record("/v/s2.mp4", 3), record("/v/f.mp4", 1), record("/v/f.mp4", 5)});
    for (const Case& c : cases) {
        showPainted(c.list);
        {
            DialogAnswer decline(0, m_popup.get());
            QTest::mouseClick(m_parts->clearButton(c.list), Qt::LeftButton);
            ASSERT_TRUE(decline.seen().seen);
            EXPECT_EQ(decline.seen().text, text(c.textKey));
        }
        EXPECT_FALSE(m_parts->paths(c.list).isEmpty());
        showPainted(c.list);
        DialogAnswer accept(1, m_popup.get());
        QTest::mouseClick(m_parts->clearButton(c.list), Qt::LeftButton);
        ASSERT_TRUE(accept.seen().seen);
        EXPECT_TRUE(m_parts->paths(c.list).isEmpty()) << c.list;
    }
    ASSERT_EQ(stops(), 2);
    EXPECT_EQ(stopPaths(0), QStringList({"/v/a.mp4", "/v/b.mp4"}));
    EXPECT_TRUE(stopFlag(0));
    EXPECT_EQ(stopPaths(1), QStringList({"/v/f.mp4"}));
    ASSERT_EQ(deleteSuccesses(), 1);
    EXPECT_EQ(m_log->deleteSuccess.at(0).paths, QStringList({"/v/s1.mp4", "/v/s2.mp4"}));
    EXPECT_EQ(m_parts->tab(kSucceeded)->text(), QString::fromUtf8("下载成功(0)"));
}

TEST_F(DownloadPopupTest, RowsWhoseRequestTheReceiverRefusedStay) {
    // The receiver takes /v/b.mp4 out of every stop and delete list, as the playback page does
    // for a request the core refused: that row keeps its list and status, the rows left in the
    // list are stopped or removed.
    const QString refused = QStringLiteral("/v/b.mp4");
    auto refuse = [&refused](QList<QString>& paths) { paths.removeAll(refused); };
    QObject::connect(m_popup.get(), &ZorvaMultiVideoDownloadWidget::signalStopDownloadItem,
                     m_popup.get(), [&](QList<QString>& paths, bool) { refuse(paths); });
    QObject::connect(m_popup.get(), &ZorvaMultiVideoDownloadWidget::signalDeleteSuccessItem,
                     m_popup.get(), refuse);
    enum Action { kStopOne, kStopAll, kDeleteOne, kClear };
    struct Case {
        const char* name;
        int list;
        Action action;         // on row 1 (/v/b.mp4) or on the whole tab
        QStringList leftRows;  // paths of the list afterwards
        QList<int> leftStatus;
    };
    const Case cases[] = {
        {"stop one", kDownloading, kStopOne, {"/v/a.mp4", "/v/b.mp4"}, {2, 2}},
        {"stop all", kDownloading, kStopAll, {"/v/a.mp4", "/v/b.mp4"}, {4, 2}},
        {"delete one", kDownloading, kDeleteOne, {"/v/a.mp4", "/v/b.mp4"}, {2, 2}},
        {"clear downloading", kDownloading, kClear, {"/v/b.mp4"}, {2}},
        {"clear failed", kFailed, kClear, {"/v/b.mp4"}, {5}},
        {"clear succeeded", kSucceeded, kClear, {"/v/b.mp4"}, {3}},
    };
    const auto act = [this](const Case& c) {
        if (c.action == kStopOne) {
            clickButton(c.list, 1, 344);
        } else if (c.action == kStopAll) {
            QTest::mouseClick(m_parts->part<QPushButton>("btnPauseAll"), Qt::LeftButton);
        } else {
            DialogAnswer accept(1, m_popup.get());
            if (c.action == kDeleteOne) {
                clickButton(c.list, 1, 368);
            } else {
                QTest::mouseClick(m_parts->clearButton(c.list), Qt::LeftButton);
            }
            EXPECT_TRUE(accept.seen().seen);
        }
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_popup->clearAll();
        const int status = c.list == kFailed ? 5 : c.list == kSucceeded ? 3 : 2;
        for (const char* path : {"/v/a.mp4", "/v/b.mp4"}) {
            if (status == 5) {
                feed(*m_popup, {record(path, 2)});
            }
            feed(*m_popup, {record(path, status, 10, "", "1MB/2MB", "0MB/2MB")});
        }
        showPainted(c.list);
        act(c);
        EXPECT_EQ(m_parts->paths(c.list), c.leftRows);
        QList<int> statuses;
        for (int row = 0; row < m_parts->model(c.list)->rowCount(); ++row) {
            statuses << m_parts->role(c.list, row, Model::kStatusRole).toInt();
        }
        EXPECT_EQ(statuses, c.leftStatus);
        m_popup->hide();
        m_popup->showAndActivate();  // the items agree with the rows
        EXPECT_EQ(m_parts->paths(c.list), c.leftRows);
    }
}

TEST_F(DownloadPopupTest, TabButtonsSwitchPages) {
    // Each tab button shows its page.
    m_popup->showAndActivate();
    auto* stack = m_parts->part<QStackedWidget>("stackedWidget");
    for (int page : {2, 1, 0}) {
        QTest::mouseClick(m_parts->tab(page), Qt::LeftButton);
        EXPECT_EQ(stack->currentIndex(), page);
        EXPECT_TRUE(m_parts->tab(page)->isChecked());
    }
}

TEST_F(DownloadPopupTest, BubbleAndDeactivation) {
    // The bubble: white panel below y 6 with a 10x6 pointer at the top middle, transparent
    // elsewhere; a deactivation event (type 25) hides the popup.
    feed(*m_popup, {record("/v/a.mp4", 2, 40)});
    m_popup->showAndActivate();
    const QImage image = m_popup->grab().toImage();
    ASSERT_EQ(image.size(), QSize(400, 668));
    EXPECT_EQ(qAlpha(image.pixel(2, 2)), 0);
    EXPECT_EQ(qAlpha(image.pixel(190, 3)), 0);
    EXPECT_EQ(qAlpha(image.pixel(210, 3)), 0);
    EXPECT_EQ(qAlpha(image.pixel(398, 4)), 0);
    EXPECT_EQ(image.pixel(200, 4), qRgb(255, 255, 255));
    EXPECT_EQ(image.pixel(197, 5), qRgb(255, 255, 255));
    EXPECT_EQ(image.pixel(100, 7) | 0xFF000000u, qRgb(255, 255, 255));
    EXPECT_EQ(QEvent::WindowDeactivate, 25);
    QEvent deactivate(QEvent::WindowDeactivate);
    QApplication::sendEvent(m_popup.get(), &deactivate);
    EXPECT_FALSE(m_popup->isVisible());
}

TEST_F(DownloadPopupTest, FolderButtonOfAMissingFileDoesNothing) {
    // A succeeded row whose file is gone: the folder click neither crashes nor emits.
    feed(*m_popup, {record("/nonexistent/zorva/a.mp4", 3)});
    showPainted(kSucceeded);
    clickButton(kSucceeded, 0, 368);
    EXPECT_EQ(stops() + restarts() + deleteSuccesses(), 0);
    EXPECT_EQ(m_parts->paths(kSucceeded), QStringList({"/nonexistent/zorva/a.mp4"}));
}

}  // namespace
