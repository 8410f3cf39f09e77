// The message centre on the stand-in of the application API with the core's alert-message
// manager: the cells of a page, the two login modes, the filters, the dates, the empty-list hint
// and the list height, paging, sorting, the search, the counts and the badge.
#include "message/message_fixture.h"

#include <QComboBox>
#include <QDateTime>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPointer>
#include <QPushButton>
#include <QStandardItemModel>
#include <QTest>
#include <QTreeView>
#include <cstdlib>
#include <ctime>

#include "ui/kit/kxbackgroundtextwidget.h"
#include "ui/kit/kxbadgebutton.h"
#include "ui/kit/kxcombobox.h"
#include "ui/kit/kxdateedit.h"
#include "ui/kit/kxheaderview.h"
#include "ui/kit/kxlistpagecontrolwidget.h"

namespace {

using messagetest::alarm;
using messagetest::api;
using messagetest::deviceLog;
using messagetest::tr;
using Roles = ZorvaMessageListDelegate;

constexpr int kChosen = Qt::UserRole + 1;

// Restores TZ when it goes.
class ZoneGuard {
public:
    explicit ZoneGuard(const char* zone) {
        const char* old = std::getenv("TZ");
        m_had = old != nullptr;
        m_old = m_had ? old : "";
        setenv("TZ", zone, 1);
        tzset();
    }
    ~ZoneGuard() {
        if (m_had) {
            setenv("TZ", m_old.c_str(), 1);
        } else {
            unsetenv("TZ");
        }
        tzset();
    }

private:
    bool m_had = false;
    std::string m_old;
};

class MessageDialogTest : public messagetest::MessageDialogTest {
protected:
    // 45 messages of P (12 unread, times 1..45 s, ids 1..45, sources "p1".."p45") and 5 of Q
    // (3 unread).
    void seedProjects() {
        std::vector<AlertMessage> all;
        for (int i = 1; i <= 45; ++i) {
            all.push_back(alarm("P", i, i * 1000LL, i > 12, "p" + std::to_string(i)));
        }
        for (int i = 1; i <= 5; ++i) {
            all.push_back(alarm("Q", 100 + i, i * 1000LL, i > 3, "q" + std::to_string(i)));
        }
        ASSERT_EQ(0, manager->mergeAlertMessages(all));
    }
    void seedCount(int count, bool read) {
        std::vector<AlertMessage> all;
        for (int i = 1; i <= count; ++i) {
            all.push_back(alarm("P", i, i * 1000LL, read, "p" + std::to_string(i)));
        }
        ASSERT_EQ(0, manager->mergeAlertMessages(all));
    }
    void clickAllTab() { QTest::mouseClick(child<QPushButton>("btnAllMessage"), Qt::LeftButton); }
    void choose(const char* comboName, int index) {
        auto* combo = child<KXComboBox>(comboName);
        combo->setCurrentIndex(index);
        emit combo->activated(index);
    }
    void confirmFilter() {
        QTest::mouseClick(child<QPushButton>("btnConfirmFilter"), Qt::LeftButton);
    }
    KXBackgroundTextWidget* listWidget() {
        return child<KXBackgroundTextWidget>("messageListWidget");
    }
};

TEST_F(MessageDialogTest, PrivateCellsOnTheFixedCalendar) {
    // The alarm time shows on UTC+8 whatever the machine's zone; role 271 holds whole seconds;
    // the recording button follows the alarm source type; every cell carries its roles.
    setCloud(false);
    ASSERT_EQ(0, manager->mergeAlertMessages(
                     {alarm("P", 7, 1700000000123LL, false, "Gate", "ALARM_X",
                            tr("MESSAGE_VIDEO_POINT_ALARM").toStdString(), "sysA", "NVR"),
                      alarm("P", 8, 1700000001000LL, true, "Door", "ALARM_Y", "other")}));
    for (const char* zone : {"Asia/Shanghai", "America/New_York"}) {
        ZoneGuard guard(zone);
        open();
        clickAllTab();
        ASSERT_EQ(rows(), 2) << zone;
        // Newest first: id 8, then id 7.
        EXPECT_EQ(cell(1, 5, Qt::DisplayRole).toString(), QStringLiteral("2023-11-15 06:13:20"))
            << zone;
        EXPECT_EQ(cell(1, 5, Roles::kRoleAlarmSeconds).toLongLong(), 1700000000LL);
        EXPECT_EQ(cell(1, 0, Roles::kRoleMessageId).toLongLong(), 7);
        EXPECT_TRUE(cell(1, 0, Roles::kRoleActive).toBool());
        EXPECT_FALSE(cell(0, 0, Roles::kRoleActive).toBool());
        EXPECT_EQ(cell(1, 1, Qt::DisplayRole).toString(), tr("MESSAGE_UNREAD"));
        EXPECT_EQ(cell(0, 1, Qt::DisplayRole).toString(), tr("MESSAGE_READ"));
        EXPECT_EQ(cell(1, 1, Qt::TextAlignmentRole).toInt(), 0x81);
        EXPECT_EQ(cell(1, 2, Roles::kRoleSourceName).toString(), QStringLiteral("Gate"));
        EXPECT_EQ(cell(1, 2, Roles::kRoleAlarmName).toString(), QStringLiteral("ALARM_X"));
        EXPECT_EQ(cell(1, 2, Roles::kRoleSourceKind).toString(), QStringLiteral("NVR"));
        EXPECT_EQ(cell(1, 2, Roles::kRoleSourceId).toString(), QStringLiteral("src7"));
        EXPECT_EQ(cell(1, 3, Roles::kRoleProjectId).toString(), QStringLiteral("P"));
        EXPECT_EQ(cell(1, 4, Qt::DisplayRole).toString(), QStringLiteral("sysA"));
        EXPECT_TRUE(cell(1, 6, Roles::kRoleActive).toBool());
        EXPECT_TRUE(cell(1, 7, Roles::kRoleActive).toBool());
        EXPECT_FALSE(cell(0, 7, Roles::kRoleActive).toBool());
        dialog.reset();
    }
}

TEST_F(MessageDialogTest, CloudCellsAndNames) {
    // A cloud log's name comes from the table of its category; an unknown type has no name; only
    // events (type 1) have a recording button; the system is always the monitor text.
    setCloud(true);
    ASSERT_EQ(
        0, manager->mergePBMessages({deviceLog("P", 1, 1000, 1, 19), deviceLog("P", 2, 2000, 2, 5),
                                     deviceLog("P", 3, 3000, 9, 42)}));
    open();
    ASSERT_EQ(rows(), 3);
    EXPECT_EQ(cell(2, 2, Roles::kRoleAlarmName).toString(), tr("ALARM_NAME_VIDEO_LOSS"));
    EXPECT_EQ(cell(1, 2, Roles::kRoleAlarmName).toString(), tr("ALARM_NAME_DEVICE_OFFLINE"));
    EXPECT_EQ(cell(0, 2, Roles::kRoleAlarmName).toString(), QString());
    EXPECT_TRUE(cell(2, 7, Roles::kRoleActive).toBool());
    EXPECT_FALSE(cell(1, 7, Roles::kRoleActive).toBool());
    EXPECT_EQ(cell(0, 4, Qt::DisplayRole).toString(), tr("MESSAGE_SYSTEM_TYPE_MONITOR"));
    EXPECT_EQ(cell(0, 0, Roles::kRoleMessageId).toLongLong(), 3);
    struct Case {
        int type;
        int subType;
        const char* key;
    };
    for (const Case& c :
         {Case{1, 2, "ALARM_NAME_VIDEO_MOTION_DETECTION"}, Case{1, 17, "ALARM_NAME_FACE_DETECTION"},
          Case{2, 7, "ALARM_NAME_DISK_ABNORMAL"}, Case{3, 3, "ALARM_NAME_DISK_MISSING"},
          Case{1, 5, "ALARM_NAME_INTRUSION_DETECTION"}, Case{2, 2, ""}}) {
        EXPECT_EQ(ZorvaMessageDialog::cloudAlarmName(c.type, c.subType),
                  *c.key ? tr(c.key) : QString())
            << c.type << "/" << c.subType;
    }
}

TEST_F(MessageDialogTest, ColumnsAndHeader) {
    // Column 3 is hidden, the widths are fixed per column, and only the alarm time sorts,
    // through the states 0 -> 1 -> 2 -> 0 with ascending only in 1.
    setCloud(false);
    seedCount(3, false);
    open();
    QTreeView* view = dialog->messageTreeView();
    EXPECT_TRUE(view->isColumnHidden(3));
    const int widths[] = {40, 64, 240, 160, 92, 160, 40, 80};
    for (int column = 0; column < 8; ++column) {
        if (column != 3) {
            EXPECT_EQ(view->columnWidth(column), widths[column]) << column;
        }
    }
    EXPECT_EQ(model()->headerData(5, Qt::Horizontal).toString(), tr("MESSAGE_LIST_ALARM_TIME"));
    EXPECT_EQ(model()->headerData(2, Qt::Horizontal).toString(), tr("MESSAGE_LIST_MESSAGE_TYPE"));
    KXHeaderView* header = dialog->headerView();
    // The sort arrow sits right of the painted title: found where a move turns the list's cursor
    // into the pointing hand.
    testenv::grabWidget(header->viewport());
    auto arrowOf = [&](int column) {
        const int left = header->sectionViewportPosition(column);
        for (int x = left; x < left + header->sectionSize(column); ++x) {
            for (int y = 0; y < header->height(); y += 2) {
                QMouseEvent move(QEvent::MouseMove, QPoint(x, y), Qt::NoButton, Qt::NoButton,
                                 Qt::NoModifier);
                QApplication::sendEvent(header->viewport(), &move);
                if (view->cursor().shape() == Qt::PointingHandCursor) {
                    return QPoint(x, y);
                }
            }
        }
        return QPoint(-1, -1);
    };
    auto clickSection = [&](int column) {
        const QPoint at = column == 5 ? arrowOf(5)
                                      : QPoint(header->sectionViewportPosition(column) + 20,
                                               header->height() / 2);
        ASSERT_GE(at.x(), 0);
        QTest::mouseClick(header->viewport(), Qt::LeftButton, Qt::NoModifier, at);
    };
    EXPECT_EQ(sources(), (QStringList{"p3", "p2", "p1"}));
    clickSection(4);
    EXPECT_EQ(dialog->sortType(), 0);
    const int expected[] = {1, 2, 0};
    const QStringList orders[] = {{"p1", "p2", "p3"}, {"p3", "p2", "p1"}, {"p3", "p2", "p1"}};
    for (int i = 0; i < 3; ++i) {
        clickSection(5);
        EXPECT_EQ(dialog->sortType(), expected[i]) << i;
        EXPECT_EQ(sources(), orders[i]) << i;
    }
}

TEST_F(MessageDialogTest, ModesOfTheFilters) {
    // Cloud: 8 type entries and no system filter; private: 19 type entries, the three system
    // entries and no subscription button; mark-all needs the message permission.
    setCloud(true);
    open();
    EXPECT_EQ(child<KXComboBox>("comboBoxMsgType")->count(), 8);
    EXPECT_TRUE(child<KXComboBox>("comboBoxMsgSystem")->isHidden());
    EXPECT_TRUE(child<QLabel>("labelMsgSystem")->isHidden());
    EXPECT_FALSE(child<QPushButton>("btnMsgSubscribe")->isHidden());
    EXPECT_FALSE(child<QPushButton>("btnMarkAllAsRead")->isHidden());
    dialog.reset();

    setCloud(false);
    for (int permission : {0, 1}) {
        api().coreObjects().anyClientPermission = permission;
        open();
        auto* types = child<KXComboBox>("comboBoxMsgType");
        ASSERT_EQ(types->count(), 19);
        EXPECT_EQ(types->itemText(18), tr("ALARM_NAME_INSUFFICIENT_QUOTA"));
        auto* systems = child<KXComboBox>("comboBoxMsgSystem");
        ASSERT_EQ(systems->count(), 3);
        EXPECT_EQ(systems->itemText(0), tr("ZORVAAPP_ALL"));
        EXPECT_EQ(systems->itemText(1), tr("MESSAGE_SYSTEM_TYPE_MONITOR"));
        EXPECT_EQ(systems->itemText(2), QStringLiteral("--"));
        EXPECT_FALSE(systems->isHidden());
        EXPECT_TRUE(child<QPushButton>("btnMsgSubscribe")->isHidden());
        EXPECT_EQ(child<QPushButton>("btnMarkAllAsRead")->isHidden(), permission == 0);
        EXPECT_TRUE(child<QPushButton>("btnFilter")->isEnabled());
        dialog.reset();
    }
}

TEST_F(MessageDialogTest, CloudTypeEntriesBecomeTypePairs) {
    // Each cloud type entry asks the manager for its (category, subtype) pair; entry 0 for none.
    setCloud(true);
    ASSERT_EQ(0, manager->mergePBMessages({deviceLog("P", 1, 1000, 1, 2, false, "motion"),
                                           deviceLog("P", 2, 2000, 1, 3, false, "occlusion"),
                                           deviceLog("P", 3, 3000, 2, 5, false, "offline"),
                                           deviceLog("P", 4, 4000, 2, 3, false, "missing"),
                                           deviceLog("P", 5, 5000, 1, 5, false, "intrusion")}));
    open();
    struct Case {
        const char* key;
        QStringList expected;
    };
    const Case cases[] = {
        {"ALARM_NAME_VIDEO_MOTION_DETECTION", {"motion"}},
        {"ALARM_NAME_VIDEO_OCCLUSION", {"occlusion"}},
        {"ALARM_NAME_DEVICE_OFFLINE", {"offline"}},
        {"ALARM_NAME_DISK_MISSING", {"missing"}},
        {"ZORVAAPP_ALL", {"intrusion", "missing", "offline", "occlusion", "motion"}},
    };
    auto* types = child<KXComboBox>("comboBoxMsgType");
    for (const Case& c : cases) {
        const int index = types->findText(tr(c.key));
        ASSERT_GE(index, 0) << c.key;
        choose("comboBoxMsgType", index);
        confirmFilter();
        EXPECT_EQ(sources(), c.expected) << c.key;
    }
}

TEST_F(MessageDialogTest, ChosenEntryMovesWithoutRefreshAndTabApplies) {
    // Choosing an entry moves role 257 at once but asks nothing; the next tab switch applies it.
    setCloud(false);
    ASSERT_EQ(0, manager->mergeAlertMessages(
                     {alarm("P", 1, 1000, false, "a", tr("ALARM_NAME_VIDEO_LOSS").toStdString()),
                      alarm("P", 2, 2000, false, "b")}));
    open();
    auto* types = child<KXComboBox>("comboBoxMsgType");
    auto* items = qobject_cast<QStandardItemModel*>(types->model());
    ASSERT_NE(items, nullptr);
    EXPECT_TRUE(items->item(0)->data(kChosen).toBool());
    ASSERT_EQ(rows(), 2);
    const int loss = types->findText(tr("ALARM_NAME_VIDEO_LOSS"));
    choose("comboBoxMsgType", loss);
    EXPECT_TRUE(items->item(loss)->data(kChosen).toBool());
    EXPECT_FALSE(items->item(0)->data(kChosen).toBool());
    EXPECT_EQ(dialog->currentTypeIndex(), loss);
    EXPECT_EQ(rows(), 2);
    clickAllTab();
    EXPECT_EQ(sources(), (QStringList{"a"}));
    // Reset puts entry 0 back, with its mark.
    QTest::mouseClick(child<QPushButton>("btnFilterReset"), Qt::LeftButton);
    EXPECT_EQ(types->currentIndex(), 0);
    EXPECT_TRUE(items->item(0)->data(kChosen).toBool());
    EXPECT_FALSE(items->item(loss)->data(kChosen).toBool());
    EXPECT_EQ(rows(), 2);
}

TEST_F(MessageDialogTest, DateRangeUsesLocalDays) {
    // A start date counts from its local 00:00:00, an end date up to its local 23:59:59; an end
    // before the start shows the alert and leaves the list, pager and badge alone.
    setCloud(false);
    const QDate day(2024, 3, 10);
    const qint64 dayStart = QDateTime(day, QTime(0, 0, 0), Qt::LocalTime).toMSecsSinceEpoch();
    const qint64 dayEnd = QDateTime(day, QTime(23, 59, 59), Qt::LocalTime).toMSecsSinceEpoch();
    ASSERT_EQ(0, manager->mergeAlertMessages({alarm("P", 1, dayStart - 1000, false, "before"),
                                              alarm("P", 2, dayStart, false, "first"),
                                              alarm("P", 3, dayEnd, false, "last"),
                                              alarm("P", 4, dayEnd + 1000, false, "after")}));
    open();
    auto* start = child<KXDateEdit>("dateEditStartTime");
    auto* end = child<KXDateEdit>("dateEditEndTime");
    start->setDate(day);
    confirmFilter();
    EXPECT_EQ(sources(), (QStringList{"after", "last", "first"}));
    start->clear();
    end->setDate(day);
    confirmFilter();
    EXPECT_EQ(sources(), (QStringList{"last", "first", "before"}));

    const int badge = dialog->unreadButton()->badgeNum();
    start->setDate(day.addDays(1));
    confirmFilter();
    auto* alert = child<QLabel>("labelAlertInfo");
    EXPECT_FALSE(alert->isHidden());
    EXPECT_EQ(alert->text(), QStringLiteral("结束日期不能早于开始日期"));
    EXPECT_EQ(sources(), (QStringList{"last", "first", "before"}));
    EXPECT_EQ(dialog->unreadButton()->badgeNum(), badge);
    EXPECT_EQ(dialog->pageControl()->currentPage(), 1);
    // The mouse entering a date edit hides it.
    QEvent enter(QEvent::Enter);
    QApplication::sendEvent(end, &enter);
    EXPECT_TRUE(alert->isHidden());
}

TEST_F(MessageDialogTest, EmptyHintsAndHeights) {
    // 0 rows: height 104 and the hint that fits the state; 3 rows: 160; 12 rows: 440; the width
    // is always 764.
    setCloud(false);
    struct Case {
        bool allTab;
        const char* search;
        int typeIndex;
        const char* key;
    };
    for (const Case& c :
         {Case{false, "", 0, "MESSAGE_LIST_NO_UNREAD_LOG"},
          Case{true, "", 0, "MESSAGE_LIST_NO_LOG"}, Case{false, "zzz", 0, "MESSAGE_LIST_NO_RESULT"},
          Case{true, "", 2, "MESSAGE_LIST_NO_RESULT"}}) {
        open();
        if (c.allTab) {
            clickAllTab();
        }
        if (*c.search) {
            auto* edit = child<QLineEdit>("searchLineEdit");
            edit->setFocus();
            QTest::keyClicks(edit, QString::fromLatin1(c.search));
            QTest::keyClick(edit, Qt::Key_Return);
        }
        if (c.typeIndex != 0) {
            choose("comboBoxMsgType", c.typeIndex);
            confirmFilter();
        }
        EXPECT_EQ(rows(), 0);
        EXPECT_EQ(listWidget()->height(), 104) << c.key;
        EXPECT_EQ(listWidget()->width(), 764);
        EXPECT_EQ(dialog->emptyHintText(), tr(c.key));
        dialog.reset();
    }
    struct Size {
        int count;
        int height;
    };
    int seeded = 0;
    for (const Size& s : {Size{3, 160}, Size{12, 440}}) {
        std::vector<AlertMessage> more;
        for (; seeded < s.count; ++seeded) {
            more.push_back(alarm("P", 1000 + seeded, 1000LL * (seeded + 1), false));
        }
        ASSERT_EQ(0, manager->mergeAlertMessages(more));
        open();
        EXPECT_EQ(rows(), s.count);
        EXPECT_EQ(listWidget()->height(), s.height);
        EXPECT_EQ(listWidget()->width(), 764);
        EXPECT_EQ(dialog->emptyHintText(), QString());
        dialog.reset();
    }
}

TEST_F(MessageDialogTest, StartStateAndPaging) {
    // A new dialog: the unread tab, newest first, 20 a page, the filter panel closed. Tabs and
    // confirm go to page 1 with none selected; a page switch keeps its page.
    setCloud(false);
    seedProjects();
    open();
    EXPECT_TRUE(dialog->unreadButton()->isChecked());
    EXPECT_EQ(dialog->sortType(), 0);
    EXPECT_EQ(dialog->pageControl()->itemsPerPage(), 20);
    EXPECT_EQ(dialog->pageControl()->currentPage(), 1);
    EXPECT_TRUE(child<QWidget>("filterWidget")->isHidden());
    EXPECT_EQ(rows(), 12);
    EXPECT_EQ(sources().first(), QStringLiteral("p12"));
    QTest::mouseClick(child<QPushButton>("btnFilter"), Qt::LeftButton);
    EXPECT_FALSE(child<QWidget>("filterWidget")->isHidden());

    clickAllTab();
    EXPECT_EQ(rows(), 20);
    dialog->pageControl()->setCurrentPage(3);
    dialog->slotSwitchPageIndex();
    EXPECT_EQ(dialog->pageControl()->currentPage(), 3);
    EXPECT_EQ(rows(), 5);
    EXPECT_EQ(sources(), (QStringList{"p5", "p4", "p3", "p2", "p1"}));
    confirmFilter();
    EXPECT_EQ(dialog->pageControl()->currentPage(), 1);
    EXPECT_EQ(sources().first(), QStringLiteral("p45"));
    dialog->pageControl()->setCurrentPage(2);
    QTest::mouseClick(child<QPushButton>("btnUnreadMessage"), Qt::LeftButton);
    EXPECT_EQ(dialog->pageControl()->currentPage(), 1);
    EXPECT_EQ(rows(), 12);
}

TEST_F(MessageDialogTest, CountsAndBadge) {
    // 45 of P (12 unread) and 5 of Q (3 unread): the all tab finds 45 of P over three pages; the
    // badge counts the unread messages of every project, 15; 150 unread show as 100.
    setCloud(false);
    seedProjects();
    open();
    EXPECT_EQ(dialog->unreadButton()->badgeNum(), 15);
    clickAllTab();
    int total = rows();
    for (int page = 2; page <= 3; ++page) {
        dialog->pageControl()->setCurrentPage(page);
        dialog->slotSwitchPageIndex();
        total += rows();
    }
    EXPECT_EQ(total, 45);
    dialog.reset();
    manager = std::make_unique<AlertMessageManager>();
    api().coreObjects().alerts = manager.get();
    seedCount(150, false);
    open();
    EXPECT_EQ(dialog->unreadButton()->badgeNum(), 100);
}

TEST_F(MessageDialogTest, BadgeCountsOtherProjectsWhileTheProjectHasNoUnread) {
    // The shown project P has only read messages and Q has 3 unread, in both login modes: the
    // unread tab is empty with its own hint while the badge still reads Q's 3, and the all tab
    // lists P's 4 without moving the badge.
    for (const bool cloud : {false, true}) {
        SCOPED_TRACE(cloud ? "cloud" : "private");
        dialog.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        manager = std::make_unique<AlertMessageManager>();
        api().coreObjects().alerts = manager.get();
        setCloud(cloud);
        if (cloud) {
            std::vector<AlertMessagePB> logs;
            for (int i = 1; i <= 4; ++i) {
                logs.push_back(deviceLog("P", i, i * 1000LL, 1, 2, true));
            }
            for (int i = 1; i <= 3; ++i) {
                logs.push_back(deviceLog("Q", 100 + i, i * 1000LL, 1, 2, false));
            }
            ASSERT_EQ(0, manager->mergePBMessages(logs));
        } else {
            std::vector<AlertMessage> all;
            for (int i = 1; i <= 4; ++i) {
                all.push_back(alarm("P", i, i * 1000LL, true, "p" + std::to_string(i)));
            }
            for (int i = 1; i <= 3; ++i) {
                all.push_back(alarm("Q", 100 + i, i * 1000LL, false, "q" + std::to_string(i)));
            }
            ASSERT_EQ(0, manager->mergeAlertMessages(all));
        }
        open();
        EXPECT_EQ(rows(), 0);
        EXPECT_EQ(dialog->emptyHintText(), tr("MESSAGE_LIST_NO_UNREAD_LOG"));
        EXPECT_EQ(dialog->unreadButton()->badgeNum(), 3);
        clickAllTab();
        EXPECT_EQ(rows(), 4);
        EXPECT_EQ(dialog->unreadButton()->badgeNum(), 3);
    }
}

TEST_F(MessageDialogTest, SearchOnReturnOnly) {
    // Return in the field searches (a case-sensitive substring of the source name); losing the
    // focus does not; the clear button empties the text and stays visible.
    setCloud(false);
    ASSERT_EQ(0, manager->mergeAlertMessages({alarm("P", 1, 1000, false, "Front Gate"),
                                              alarm("P", 2, 2000, false, "front yard"),
                                              alarm("P", 3, 3000, false, "Garage")}));
    open();
    auto* edit = child<QLineEdit>("searchLineEdit");
    auto* clear = child<QPushButton>("btnClearSearch");
    EXPECT_TRUE(clear->isHidden());
    edit->setFocus();
    QTest::keyClicks(edit, QStringLiteral("Front"));
    // Focus goes elsewhere: editingFinished fires, but no search runs.
    child<QPushButton>("btnMarkAsRead")->setFocus();
    QApplication::processEvents();
    EXPECT_EQ(rows(), 3);
    EXPECT_TRUE(clear->isHidden());
    edit->setFocus();
    QTest::keyClick(edit, Qt::Key_Return);
    EXPECT_EQ(sources(), (QStringList{"Front Gate"}));
    EXPECT_FALSE(clear->isHidden());
    QTest::mouseClick(clear, Qt::LeftButton);
    EXPECT_EQ(edit->text(), QString());
    EXPECT_EQ(rows(), 3);
    EXPECT_FALSE(clear->isHidden());
    edit->setFocus();
    QTest::keyClick(edit, Qt::Key_Return);
    EXPECT_TRUE(clear->isHidden());
}

TEST_F(MessageDialogTest, BadgeLooksAndScreens) {
    // The unread tab with 12 rows and the badge "12" in white on a red 10-px pill at (75, 4),
    // 5 px per digit plus 2 + 2; then the all tab with the filter panel open.
    setCloud(false);
    seedProjects();
    open();
    dialog->unreadButton()->setBadgeNum(12);
    QApplication::processEvents();
    const QImage tab = testenv::grabWidget(dialog->unreadButton());
    EXPECT_TRUE(testenv::colorNear(testenv::colorAt(tab, QPoint(77, 9)), QColor("#EB5E54"), 24));
    EXPECT_TRUE(testenv::colorNear(testenv::colorAt(tab, QPoint(82, 6)), QColor("#EB5E54"), 24));
    EXPECT_FALSE(testenv::colorNear(testenv::colorAt(tab, QPoint(92, 9)), QColor("#EB5E54"), 24));
    EXPECT_FALSE(testenv::saveShot(testenv::grabWidget(dialog.get()), "unread").isEmpty());
    clickAllTab();
    QTest::mouseClick(child<QPushButton>("btnFilter"), Qt::LeftButton);
    QApplication::processEvents();
    EXPECT_FALSE(testenv::saveShot(testenv::grabWidget(dialog.get()), "all-filter").isEmpty());
    auto* start = child<KXDateEdit>("dateEditStartTime");
    auto* end = child<KXDateEdit>("dateEditEndTime");
    start->setDate(QDate(2024, 3, 11));
    end->setDate(QDate(2024, 3, 10));
    confirmFilter();
    QApplication::processEvents();
    EXPECT_FALSE(testenv::saveShot(testenv::grabWidget(dialog.get()), "date-alert").isEmpty());
    dialog.reset();
    for (bool allTab : {false, true}) {
        manager = std::make_unique<AlertMessageManager>();
        api().coreObjects().alerts = manager.get();
        open();
        if (allTab) {
            clickAllTab();
        }
        QApplication::processEvents();
        EXPECT_FALSE(testenv::saveShot(testenv::grabWidget(dialog.get()),
                                       allTab ? "empty-all" : "empty-unread")
                         .isEmpty());
        dialog.reset();
    }
    open();
    auto* edit = child<QLineEdit>("searchLineEdit");
    edit->setFocus();
    QTest::keyClicks(edit, QStringLiteral("zzz"));
    QTest::keyClick(edit, Qt::Key_Return);
    QApplication::processEvents();
    EXPECT_FALSE(testenv::saveShot(testenv::grabWidget(dialog.get()), "empty-result").isEmpty());
    dialog.reset();
    setCloud(true);
    manager->mergePBMessages(
        {deviceLog("P", 1, 1700000000000LL, 1, 2), deviceLog("P", 2, 1700000100000LL, 2, 5)});
    open();
    QTest::mouseClick(child<QPushButton>("btnFilter"), Qt::LeftButton);
    QApplication::processEvents();
    EXPECT_FALSE(testenv::saveShot(testenv::grabWidget(dialog.get()), "cloud").isEmpty());
}

TEST_F(MessageDialogTest, OldDelegateOutlivesARefreshFromItsOwnSignal) {
    // A refresh that arrives while a slot of the delegate's signal still runs (a broadcast during
    // the modal details dialog) must not destroy the delegate under that slot.
    setCloud(false);
    seedCount(2, false);
    open();
    QPointer<ZorvaMessageListDelegate> first = dialog->listDelegate();
    ASSERT_FALSE(first.isNull());
    bool aliveAfterRefresh = false;
    QObject::connect(first.data(), &ZorvaMessageListDelegate::signalBtnDetailedInfoClick,
                     dialog.get(), [&](int) {
                         dialog->refreshMessageList();
                         aliveAfterRefresh = !first.isNull();
                     });
    // The dialog's own slot runs the detail dialog modally first.
    messagetest::closeNextModal();
    emit first->signalBtnDetailedInfoClick(0);
    EXPECT_TRUE(aliveAfterRefresh);
    EXPECT_NE(dialog->listDelegate(), first.data());
    EXPECT_EQ(dialog->messageTreeView()->itemDelegate(), dialog->listDelegate());
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(first.isNull());
}

TEST_F(MessageDialogTest, ClosingWithTheSearchFocusedRunsNoSlot) {
    // Destroying the dialog while its search field holds the focus: the field's focus loss comes
    // from QDialog's destructor and must not reach this dialog's slots (the sanitizers catch it).
    setCloud(false);
    seedCount(2, false);
    open();
    auto* edit = child<QLineEdit>("searchLineEdit");
    edit->setFocus();
    QTest::keyClicks(edit, QStringLiteral("p1"));
    ASSERT_TRUE(edit->hasFocus());
    const size_t asked = api().callsOf("ZorvaAppGetAlertMessageManager").size();
    dialog.reset();
    EXPECT_EQ(api().callsOf("ZorvaAppGetAlertMessageManager").size(), asked);
}

}  // namespace
