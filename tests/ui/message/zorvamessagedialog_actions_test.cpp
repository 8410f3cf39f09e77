// The message centre's row actions on the stand-in of the application API with the core's
// alert-message manager: the check boxes and the selected count, marking read with nothing
// checked or a request that does not go out, marking the project read and its answers, the
// broadcasts, the details and recording dialogs with their previous/next walk, the
// subscription dialog and the project jump.
#include "message/message_fixture.h"

#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QTreeView>
#include <functional>

#include "support/eventually.h"
#include "support/toasts.h"
#include "ui/kit/kxheaderview.h"
#include "ui/kit/kxlistpagecontrolwidget.h"
#include "ui/message/messagecheckrecorddialog.h"
#include "ui/message/messagedetailedinfodialog.h"
#include "ui/message/zorvamessagesubscribedialog.h"

namespace {

using messagetest::alarm;
using messagetest::api;
using messagetest::deviceLog;
using messagetest::tr;
using Roles = ZorvaMessageListDelegate;

constexpr uint32_t kBroadcast = 0xFF000003u;
constexpr uint32_t kTaskResult = 0x01000005u;
// A source id longer than the 11 characters of the old fixed fields.
const char kLongId[] = "1234567890ABCDEF";

class MessageActionsTest : public messagetest::MessageDialogTest {
protected:
    void TearDown() override {
        uitest::dropToasts();
        messagetest::MessageDialogTest::TearDown();
    }
    // Rows newest first: ids 6..1; 2, 4 and 6 read; 1, 3 and 5 carry a recording button; id 3's
    // source id is kLongId.
    void seedMixed() {
        std::vector<AlertMessage> all;
        const std::string video = tr("MESSAGE_VIDEO_POINT_ALARM").toStdString();
        for (int i = 1; i <= 6; ++i) {
            AlertMessage m = alarm("P", i, i * 1000LL, i % 2 == 0, "m" + std::to_string(i), "",
                                   i % 2 == 1 ? video : "other");
            if (i == 3) {
                m.AlarmSourceId = kLongId;
            }
            all.push_back(m);
        }
        ASSERT_EQ(0, manager->mergeAlertMessages(all));
    }
    void openAllTab() {
        open();
        QTest::mouseClick(child<QPushButton>("btnAllMessage"), Qt::LeftButton);
        QTreeView* view = dialog->messageTreeView();
        view->resize(764, 400);
        // Painted once, so the delegate holds the buttons' hit areas.
        testenv::grabWidget(view->viewport());
    }
    QTreeView* view() { return dialog->messageTreeView(); }
    void clickCheck(int row) {
        const QRect rect = view()->visualRect(model()->index(row, 0));
        QTest::mouseClick(view()->viewport(), Qt::LeftButton, Qt::NoModifier, rect.center());
    }
    void clickButton(int row, int column) {
        const QRect rect = dialog->listDelegate()->buttonRect(model()->index(row, column));
        ASSERT_FALSE(rect.isNull()) << row << "," << column;
        QTest::mouseClick(view()->viewport(), Qt::LeftButton, Qt::NoModifier, rect.center());
    }
    QString pagerText() {
        return dialog->pageControl()->findChild<QLabel*>(QStringLiteral("pageInfoLabel"))->text();
    }
    QString summary(int total, int page, int pages, int selected) {
        return tr("LIST_PAGE_CONTROL_SELECTED_NUM_TIPS")
            .arg(total)
            .arg(page)
            .arg(pages)
            .arg(selected);
    }
    // Posts on the bus and waits until its slots have run.
    void post(uint32_t id, int code) { ASSERT_TRUE(messagetest::deliver(id, code)); }
    // Runs `inside` from the event loop of the next modal run, once it has started.
    void whileModal(std::function<void()> inside) {
        QTimer::singleShot(10, dialog.get(), [this, inside] {
            if (QApplication::activeModalWidget() == nullptr) {
                whileModal(inside);
                return;
            }
            inside();
            // A failed check inside must not leave the run waiting for a close.
            if (auto* modal = qobject_cast<QDialog*>(QApplication::activeModalWidget())) {
                modal->done(0);
            }
        });
    }
    std::vector<int64_t> rowIds() {
        std::vector<int64_t> ids;
        for (int row = 0; row < rows(); ++row) {
            ids.push_back(cell(row, 0, Roles::kRoleMessageId).toLongLong());
        }
        return ids;
    }
};

TEST_F(MessageActionsTest, CheckBoxesAndTheSelectedCount) {
    // Clicking the boxes of three unread rows selects three; a read row's box does nothing; the
    // header box on the all tab checks only the unread rows, and clearing it shows 0.
    setCloud(false);
    seedMixed();
    openAllTab();
    ASSERT_EQ(rowIds(), (std::vector<int64_t>{6, 5, 4, 3, 2, 1}));
    for (int row : {1, 3, 5}) {
        clickCheck(row);
    }
    EXPECT_EQ(dialog->checkedMessages(), (QMap<int, qint64>{{1, 5}, {3, 3}, {5, 1}}));
    EXPECT_EQ(pagerText(), summary(6, 1, 1, 3));
    clickCheck(0);
    EXPECT_FALSE(cell(0, 0, Roles::kRoleChecked).toBool());
    EXPECT_EQ(pagerText(), summary(6, 1, 1, 3));
    clickCheck(3);
    EXPECT_EQ(pagerText(), summary(6, 1, 1, 2));

    KXHeaderView* header = dialog->headerView();
    const QPoint box(header->sectionViewportPosition(0) + 10, header->height() / 2);
    QTest::mouseClick(header->viewport(), Qt::LeftButton, Qt::NoModifier, box);
    EXPECT_EQ(dialog->checkedMessages().keys(), (QList<int>{1, 3, 5}));
    for (int row : {0, 2, 4}) {
        EXPECT_FALSE(cell(row, 0, Roles::kRoleChecked).toBool()) << row;
    }
    EXPECT_EQ(pagerText(), summary(6, 1, 1, 3));
    QTest::mouseClick(header->viewport(), Qt::LeftButton, Qt::NoModifier, box);
    EXPECT_TRUE(dialog->checkedMessages().isEmpty());
    EXPECT_EQ(pagerText(), summary(6, 1, 1, 0));
}

TEST_F(MessageActionsTest, MarkAsReadWithoutSelectionOrWithoutSubmit) {
    // Nothing checked: the warning toast and no request. Checked rows whose request does not go
    // out (the stand-in's manager has no core): the failure toast, nothing pending, rows kept.
    for (const bool cloud : {false, true}) {
        SCOPED_TRACE(cloud ? "cloud" : "private");
        dialog.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        manager = std::make_unique<AlertMessageManager>();
        api().coreObjects().alerts = manager.get();
        setCloud(cloud);
        if (cloud) {
            ASSERT_EQ(0, manager->mergePBMessages(
                             {deviceLog("P", 1, 1000, 1, 2), deviceLog("P", 2, 2000, 1, 2)}));
        } else {
            seedMixed();
        }
        openAllTab();
        QTest::mouseClick(child<QPushButton>("btnMarkAsRead"), Qt::LeftButton);
        EXPECT_TRUE(uitest::toastShows(tr("MESSAGE_LIST_SELECT_LOG_HINT")));
        EXPECT_EQ(dialog->markReadRequestId(), 0);
        uitest::dropToasts();

        clickCheck(1);
        QTest::mouseClick(child<QPushButton>("btnMarkAsRead"), Qt::LeftButton);
        EXPECT_TRUE(uitest::toastShows(tr("MESSAGE_OPERATION_FAILED")));
        EXPECT_EQ(dialog->markReadRequestId(), 0);
        EXPECT_TRUE(dialog->markReadIds().isEmpty());
        EXPECT_TRUE(cell(1, 0, Roles::kRoleChecked).toBool());
        EXPECT_TRUE(cell(1, 0, Roles::kRoleActive).toBool());
        uitest::dropToasts();
    }
}

TEST_F(MessageActionsTest, MarkAllAnswers) {
    // Mark all asks for the selected project without its children; 0 goes to page 1, another
    // code shows the failure toast and keeps the page; both refresh with none selected. A
    // refused submit shows the failure toast at once. An answer that came before the call had
    // returned (a quick server on a busy machine) is taken as well.
    setCloud(false);
    std::vector<AlertMessage> all;
    for (int i = 1; i <= 25; ++i) {
        all.push_back(alarm("P", i, i * 1000LL, false, "p" + std::to_string(i)));
    }
    ASSERT_EQ(0, manager->mergeAlertMessages(all));
    api().coreObjects().anyClientPermission = 1;
    openAllTab();
    struct Case {
        int code;
        int page;
        bool toast;
        bool early;
    };
    // The early answer first, while the dialog's slot is not bound yet.
    for (const Case& c : {Case{0, 1, false, true}, Case{0, 1, false, false},
                          Case{-3, 2, true, false}, Case{-3, 2, true, true}}) {
        SCOPED_TRACE(testing::Message() << c.code << (c.early ? " early" : ""));
        dialog->pageControl()->setCurrentPage(2);
        dialog->slotSwitchPageIndex();
        clickCheck(0);
        ASSERT_EQ(pagerText(), summary(25, 2, 2, 1));
        api().clearCalls();
        if (c.early) {
            api().scriptEarlyAnswer("ZorvaAppAlertMessageReadStatus", c.code);
        }
        QTest::mouseClick(child<QPushButton>("btnMarkAllAsRead"), Qt::LeftButton);
        const auto calls = api().callsOf("ZorvaAppAlertMessageReadStatus");
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].arguments, (std::vector<std::string>{"P", "0"}));
        if (c.early) {
            const bool taken = testenv::eventually(
                [&] {
                    QApplication::processEvents();
                    return dialog->markAllRequestId() == 0;
                },
                10000);
            ASSERT_TRUE(taken) << "the answer to request " << api().lastRequestId()
                               << " never reached the dialog; still waiting for "
                               << dialog->markAllRequestId();
        } else {
            ASSERT_NE(dialog->markAllRequestId(), 0);
            // The answer of another request changes nothing.
            post(api().lastRequestId() + 7, 0);
            EXPECT_EQ(pagerText(), summary(25, 2, 2, 1));
            post(api().lastRequestId(), c.code);
        }
        EXPECT_EQ(dialog->markAllRequestId(), 0);
        EXPECT_EQ(dialog->pageControl()->currentPage(), c.page);
        EXPECT_EQ(pagerText(), summary(25, c.page, 2, 0));
        EXPECT_EQ(rows(), c.page == 1 ? 20 : 5);
        if (c.toast) {
            EXPECT_TRUE(uitest::toastShows(tr("MESSAGE_OPERATION_FAILED")));
            uitest::dropToasts();
        }
    }
    api().scriptSubmit("ZorvaAppAlertMessageReadStatus", -2);
    QTest::mouseClick(child<QPushButton>("btnMarkAllAsRead"), Qt::LeftButton);
    EXPECT_EQ(dialog->markAllRequestId(), 0);
    EXPECT_TRUE(uitest::toastShows(tr("MESSAGE_OPERATION_FAILED")));
}

TEST_F(MessageActionsTest, FailedProjectLoadOfTheOpeningSaysSo) {
    // Opening the centre reloads the project list: a load answered with a failure or refused
    // at its submit shows the failure toast, and the list still shows what the client holds; a
    // load that ends well shows none.
    struct Case {
        const char* name;
        int submitted;  // what the submit returns
        int answered;   // the load's result, when one comes
        bool toast;
    };
    setCloud(false);
    ASSERT_EQ(0, manager->mergeAlertMessages({alarm("P", 1, 1000LL, false, "p1")}));
    for (const Case& c : {Case{"answered -2", 0, -2, true}, Case{"refused -4", -4, 0, true},
                          Case{"answered 0", 0, 0, false}}) {
        SCOPED_TRACE(c.name);
        uitest::dropToasts();
        api().clearCalls();
        if (c.submitted != 0) {
            api().scriptSubmit("ZorvaAppLoadProjects", c.submitted);
        }
        openAllTab();
        ASSERT_EQ(api().callsOf("ZorvaAppLoadProjects").size(), 1u);
        if (c.submitted == 0) {
            // The last message of the load (0x10), a failure's with its text id.
            ASSERT_TRUE(messagetest::deliver(api().lastRequestId(), c.answered,
                                             c.answered < 0 ? 41 : 0x10, -1));
        }
        EXPECT_EQ(rows(), 1);
        if (c.toast) {
            EXPECT_TRUE(uitest::toastShows(tr("MESSAGE_OPERATION_FAILED")));
        } else {
            QApplication::processEvents();
            EXPECT_FALSE(KXToastDialog::instance()->isVisible());
            EXPECT_EQ(KXToastDialog::instance()->queuedCount(), 0);
        }
        dialog.reset();
    }
}

TEST_F(MessageActionsTest, BroadcastsRefreshKeepingThePage) {
    // A core broadcast refreshes the list on the page it shows, with none selected; a task's
    // result (top byte 1) does not.
    setCloud(false);
    std::vector<AlertMessage> all;
    for (int i = 1; i <= 25; ++i) {
        all.push_back(alarm("P", i, i * 1000LL, false, "p" + std::to_string(i)));
    }
    ASSERT_EQ(0, manager->mergeAlertMessages(all));
    openAllTab();
    dialog->pageControl()->setCurrentPage(2);
    dialog->slotSwitchPageIndex();
    ASSERT_EQ(rows(), 5);
    clickCheck(0);
    ASSERT_EQ(0, manager->mergeAlertMessages({alarm("P", 26, 26000, false, "p26")}));
    post(kTaskResult, 0);
    EXPECT_EQ(rows(), 5);
    EXPECT_EQ(pagerText(), summary(25, 2, 2, 1));
    post(kBroadcast, 4);
    EXPECT_EQ(dialog->pageControl()->currentPage(), 2);
    EXPECT_EQ(rows(), 6);
    EXPECT_EQ(pagerText(), summary(26, 2, 2, 0));
}

TEST_F(MessageActionsTest, ListShrunkUnderTheLastPageMovesToThePageLeft) {
    // On the unread tab's second page, the five messages shown leave the store and a broadcast
    // refreshes: the pager never says "page 2 of 1"; it goes to page 1 and the list
    // shows that page's twenty rows.
    setCloud(false);
    std::vector<AlertMessage> all;
    for (int i = 1; i <= 25; ++i) {
        all.push_back(alarm("P", i, i * 1000LL, false, "p" + std::to_string(i)));
    }
    ASSERT_EQ(0, manager->mergeAlertMessages(all));
    open();
    dialog->pageControl()->setCurrentPage(2);
    dialog->slotSwitchPageIndex();
    ASSERT_EQ(rows(), 5);
    ASSERT_EQ(pagerText(), summary(25, 2, 2, 0));
    // The store now holds the twenty newer ones only; the dialog reads it on each refresh.
    std::unique_ptr<AlertMessageManager> before = std::move(manager);
    manager = std::make_unique<AlertMessageManager>();
    api().coreObjects().alerts = manager.get();
    ASSERT_EQ(0,
              manager->mergeAlertMessages(std::vector<AlertMessage>(all.begin() + 5, all.end())));
    post(kBroadcast, 4);
    EXPECT_TRUE(testenv::eventually([&] {
        QApplication::processEvents();
        return rows() == 20;
    })) << "rows "
        << rows() << ", pager " << pagerText().toStdString();
    EXPECT_EQ(dialog->pageControl()->currentPage(), 1);
    EXPECT_EQ(pagerText(), summary(20, 1, 1, 0));
    EXPECT_FALSE(dialog->pageControl()->findChild<QPushButton*>("btnNextPage")->isEnabled());
    EXPECT_EQ(rowIds().front(), 25);
}

TEST_F(MessageActionsTest, ExpandAllKeyOnTheListEndsAndOpensNothing) {
    // Down, then '*' (expand all) on a list of two alarms: the rows have no children, so the
    // key ends at once; the list shows its two rows alone.
    setCloud(false);
    ASSERT_EQ(0, manager->mergeAlertMessages(
                     {alarm("P", 1, 1000, false, "p1"), alarm("P", 2, 2000, false, "p2")}));
    openAllTab();
    ASSERT_EQ(rows(), 2);
    for (int row = 0; row < 2; ++row) {
        // A row with rows below it would make '*' walk the table under every row, for ever.
        ASSERT_EQ(model()->rowCount(model()->index(row, 0)), 0) << row;
    }
    view()->setFocus();
    view()->setCurrentIndex(model()->index(0, 1));
    QTest::keyClick(view(), Qt::Key_Down);
    QTest::keyClick(view(), Qt::Key_Asterisk);
    QApplication::processEvents();
    EXPECT_EQ(rows(), 2);
    // The view shows the two rows and nothing below either.
    EXPECT_EQ(view()->indexBelow(model()->index(0, 0)).row(), 1);
    EXPECT_FALSE(view()->indexBelow(model()->index(1, 0)).isValid());
    EXPECT_EQ(view()->currentIndex().row(), 1);
}

TEST_F(MessageActionsTest, DetailsGetTheWholeSourceAndABroadcastRefreshesMeanwhile) {
    // The details button of a row opens the detail dialog with the row's whole source id and
    // kind; a broadcast while it runs refreshes the list; afterwards the pointer is cleared.
    setCloud(false);
    seedMixed();
    openAllTab();
    QByteArray sourceId;
    int kind = -1;
    int rowsDuring = -1;
    QPointer<MessageDetailedInfoDialog> ran;
    whileModal([&] {
        MessageDetailedInfoDialog* detail = dialog->detailDialog();
        ASSERT_NE(detail, nullptr);
        ran = detail;
        EXPECT_EQ(detail->parentWidget(), dialog.get());
        EXPECT_EQ(QApplication::activeModalWidget(), detail);
        sourceId = detail->sourceId();
        kind = detail->sourceKind();
        ASSERT_EQ(0, manager->mergeAlertMessages({alarm("P", 7, 7000, false, "m7")}));
        post(kBroadcast, 4);
        rowsDuring = rows();
        QTest::mouseClick(detail->findChild<QPushButton*>(QStringLiteral("btnOk")), Qt::LeftButton);
    });
    clickButton(3, 6);
    EXPECT_EQ(sourceId, QByteArray(kLongId));
    EXPECT_EQ(kind, MessageDetailedInfoDialog::kCamera);
    EXPECT_EQ(rowsDuring, 7);
    // It deleted itself as its run ended, and the pointer went with it.
    EXPECT_TRUE(ran.isNull());
    EXPECT_EQ(dialog->detailDialog(), nullptr);
    const auto asked = api().callsOf("ZorvaAppLoadDeviceInfo");
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].arguments.at(0), kLongId);
}

TEST_F(MessageActionsTest, RecordingWalksTheRowsWithRecordingsOnly) {
    // The recording button opens the player on its row; on the first row with a recording the
    // previous button is disabled; next skips rows without one and hands over the whole source
    // id; on the last such row next is disabled; a broadcast meanwhile does not refresh.
    setCloud(false);
    seedMixed();
    openAllTab();
    // Rows with a recording: 1 (id 5), 3 (id 3, the long source id), 5 (id 1).
    struct Step {
        bool previous;
        bool next;
        QByteArray device;
    };
    std::vector<Step> steps;
    int rowsAfterBroadcast = -1;
    whileModal([&] {
        MessageCheckRecordDialog* record = dialog->recordDialog();
        ASSERT_NE(record, nullptr);
        auto* previous = record->findChild<QPushButton*>(QStringLiteral("btnPrevious"));
        auto* next = record->findChild<QPushButton*>(QStringLiteral("btnNext"));
        auto note = [&] {
            steps.push_back({previous->isEnabled(), next->isEnabled(), record->deviceId()});
        };
        note();
        QTest::mouseClick(next, Qt::LeftButton);
        note();
        QTest::mouseClick(next, Qt::LeftButton);
        note();
        QTest::mouseClick(previous, Qt::LeftButton);
        note();
        ASSERT_EQ(0, manager->mergeAlertMessages({alarm("P", 7, 7000, false, "m7")}));
        post(kBroadcast, 4);
        rowsAfterBroadcast = rows();
        record->done(0);
    });
    clickButton(1, 7);
    ASSERT_EQ(steps.size(), 4u);
    EXPECT_FALSE(steps[0].previous);
    EXPECT_TRUE(steps[0].next);
    EXPECT_EQ(steps[0].device, QByteArray("src5"));
    EXPECT_TRUE(steps[1].previous);
    EXPECT_TRUE(steps[1].next);
    EXPECT_EQ(steps[1].device, QByteArray(kLongId));
    EXPECT_TRUE(steps[2].previous);
    EXPECT_FALSE(steps[2].next);
    EXPECT_EQ(steps[2].device, QByteArray("src1"));
    EXPECT_EQ(steps[3].device, QByteArray(kLongId));
    EXPECT_EQ(rowsAfterBroadcast, 6);
    EXPECT_EQ(dialog->recordDialog(), nullptr);
    // Once the player is gone a broadcast refreshes again.
    post(kBroadcast, 4);
    EXPECT_EQ(rows(), 7);
}

TEST_F(MessageActionsTest, SubscriptionDialogAndProjectJump) {
    // The subscription button runs the subscription dialog over the list and the list is not
    // refreshed afterwards; the project jump emits the row's project and closes with 1.
    setCloud(true);
    ASSERT_EQ(0, manager->mergePBMessages({deviceLog("P", 1, 1000, 1, 2)}));
    openAllTab();
    bool ran = false;
    whileModal([&] {
        auto* subscribe = dialog->findChild<ZorvaMessageSubscribeDialog*>();
        ASSERT_NE(subscribe, nullptr);
        ran = subscribe->isVisible();
        ASSERT_EQ(0, manager->mergePBMessages({deviceLog("P", 2, 2000, 1, 2)}));
        QTest::mouseClick(subscribe->findChild<QPushButton*>(QStringLiteral("btnExit")),
                          Qt::LeftButton);
    });
    QTest::mouseClick(child<QPushButton>("btnMsgSubscribe"), Qt::LeftButton);
    EXPECT_TRUE(ran);
    EXPECT_EQ(dialog->findChild<ZorvaMessageSubscribeDialog*>(), nullptr);
    EXPECT_EQ(rows(), 1);

    QString jumped;
    QObject::connect(dialog.get(), &ZorvaMessageDialog::signalJumpToConfigurePage,
                     [&](const QString& project) { jumped = project; });
    int result = -1;
    QObject::connect(dialog.get(), &QDialog::finished, [&](int r) { result = r; });
    dialog->slotBtnProjectClick(0);
    EXPECT_EQ(jumped, QStringLiteral("P"));
    EXPECT_EQ(result, 1);
}

}  // namespace
