// The message list's delegate on the dialog's own list: the alarm icon by name and source kind,
// the elided name, the inactive cells, the hit areas of the text buttons, the check box and the
// tooltip.
#include "message/message_fixture.h"

#include <QFontMetrics>
#include <QHelpEvent>
#include <QMouseEvent>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QToolTip>
#include <QTreeView>

namespace {

using messagetest::alarm;
using messagetest::tr;
using Roles = ZorvaMessageListDelegate;

class MessageListDelegateTest : public messagetest::MessageDialogTest {
protected:
    void SetUp() override {
        messagetest::MessageDialogTest::SetUp();
        setCloud(false);
        const std::string offline = tr("ALARM_NAME_DEVICE_OFFLINE").toStdString();
        // Newest first: row 0 read, row 1 unread with a long name, row 2 offline.
        ASSERT_EQ(0, manager->mergeAlertMessages(
                         {alarm("P", 1, 1000, false, "Recorder", offline, "t", "", "NVR"),
                          alarm("P", 2, 2000, false, std::string(80, 'W'), "", "t", "", "IPC"),
                          alarm("P", 3, 3000, true, "Read one")}));
        open();
        QTest::mouseClick(child<QPushButton>("btnAllMessage"), Qt::LeftButton);
        view()->resize(764, 400);
        // Paint once, so the delegate holds the buttons' hit areas.
        testenv::grabWidget(view()->viewport());
    }
    QTreeView* view() { return dialog->messageTreeView(); }
    Roles* delegate() { return dialog->listDelegate(); }
    QModelIndex at(int row, int column) { return model()->index(row, column); }
    QStyleOptionViewItem optionFor(const QModelIndex& index) {
        QStyleOptionViewItem option;
        option.rect = view()->visualRect(index);
        return option;
    }
    bool send(QEvent::Type type, const QModelIndex& index, QPoint pos) {
        QMouseEvent event(type, pos, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
        return delegate()->editorEvent(&event, model(), optionFor(index), index);
    }
};

TEST_F(MessageListDelegateTest, IconsBySourceKind) {
    // Device offline: "NVR" and "DECODER" the recorder icon, "IPC" the camera icon, any other
    // kind none; another name looks itself up in the table.
    const QString offline = tr("ALARM_NAME_DEVICE_OFFLINE");
    struct Case {
        QString name;
        const char* kind;
        const char* icon;
    };
    const Case cases[] = {
        {offline, "NVR", ":/ZorvaUtility/Resources/Msg/nvr_offline.png"},
        {offline, "DECODER", ":/ZorvaUtility/Resources/Msg/nvr_offline.png"},
        {offline, "IPC", ":/ZorvaUtility/Resources/Msg/ipc_offline.png"},
        {offline, "SERVER", ""},
        {tr("ALARM_NAME_RAID_DEGRADE"), "SERVER", ":/ZorvaUtility/Resources/Msg/disk_abnormal.png"},
        {tr("ALARM_NAME_VIDEO_LOSS"), "IPC", ":/ZorvaUtility/Resources/Msg/video_lost.png"},
        {QStringLiteral("no such alarm"), "IPC", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Roles::iconPathFor(c.name, QLatin1String(c.kind)), QLatin1String(c.icon))
            << c.name.toStdString() << " " << c.kind;
    }
}

TEST_F(MessageListDelegateTest, LongSourceNameIsElided) {
    // The source name is elided to 204 - width(" " + alarm); the alarm name stays whole.
    QFont font;
    font.setPixelSize(12);
    const QFontMetrics metrics(font);
    const QString alarmName = tr("ALARM_NAME_VIDEO_MOTION_DETECTION");
    const QString text = Roles::nameText(metrics, QString(80, QLatin1Char('W')), alarmName);
    EXPECT_TRUE(text.endsWith(QLatin1Char(' ') + alarmName));
    const QString elided = text.left(text.size() - alarmName.size() - 1);
    EXPECT_LT(elided.size(), 80);
    EXPECT_LE(metrics.horizontalAdvance(elided),
              204 - metrics.horizontalAdvance(QLatin1Char(' ') + alarmName));
    EXPECT_EQ(Roles::nameText(metrics, QStringLiteral("Gate"), alarmName),
              QStringLiteral("Gate ") + alarmName);
}

TEST_F(MessageListDelegateTest, InactiveCellsConsumeWithArrow) {
    // A read row's check box and any column without a control consume the event with the arrow.
    QSignalSpy checks(delegate(), &Roles::signalCheckboxClick);
    view()->setCursor(Qt::PointingHandCursor);
    const QModelIndex readCheck = at(0, 0);
    ASSERT_FALSE(readCheck.data(Roles::kRoleActive).toBool());
    EXPECT_TRUE(send(QEvent::MouseButtonRelease, readCheck, optionFor(readCheck).rect.center()));
    EXPECT_EQ(view()->cursor().shape(), Qt::ArrowCursor);
    EXPECT_FALSE(readCheck.data(Roles::kRoleChecked).toBool());
    view()->setCursor(Qt::PointingHandCursor);
    EXPECT_TRUE(send(QEvent::MouseMove, at(1, 4), optionFor(at(1, 4)).rect.center()));
    EXPECT_EQ(view()->cursor().shape(), Qt::ArrowCursor);
    EXPECT_EQ(checks.count(), 0);
}

TEST_F(MessageListDelegateTest, CheckBoxTogglesAnywhereInItsCell) {
    // A release anywhere in an active column-0 cell toggles role 258 and reports the row.
    QSignalSpy checks(delegate(), &Roles::signalCheckboxClick);
    const QModelIndex check = at(1, 0);
    const QRect rect = optionFor(check).rect;
    EXPECT_FALSE(send(QEvent::MouseButtonRelease, check, rect.topLeft() + QPoint(1, 1)));
    EXPECT_TRUE(check.data(Roles::kRoleChecked).toBool());
    send(QEvent::MouseButtonRelease, check, rect.bottomRight() - QPoint(1, 1));
    EXPECT_FALSE(check.data(Roles::kRoleChecked).toBool());
    ASSERT_EQ(checks.count(), 2);
    EXPECT_EQ(checks.at(0).at(0).toInt(), 1);
    send(QEvent::MouseMove, check, rect.center());
    EXPECT_EQ(view()->cursor().shape(), Qt::PointingHandCursor);
}

TEST_F(MessageListDelegateTest, DetailsButtonActsOnlyInsideItsRectangle) {
    // The details button is 24 px wide from the cell's left + 8: a release right of it does
    // nothing and a move there shows the arrow; inside it reports the row.
    QSignalSpy details(delegate(), &Roles::signalBtnDetailedInfoClick);
    QSignalSpy records(delegate(), &Roles::signalBtnCheckRecordClick);
    const QModelIndex cell = at(1, 6);
    const QRect rect = optionFor(cell).rect;
    const QRect button = delegate()->buttonRect(cell);
    ASSERT_FALSE(button.isNull());
    EXPECT_EQ(button.left(), rect.left() + 8);
    EXPECT_EQ(button.width(), 24);
    const QPoint right(button.right() + 3, rect.center().y());
    ASSERT_TRUE(rect.contains(right));
    send(QEvent::MouseButtonRelease, cell, right);
    EXPECT_EQ(details.count(), 0);
    send(QEvent::MouseMove, cell, right);
    EXPECT_EQ(view()->cursor().shape(), Qt::ArrowCursor);
    send(QEvent::MouseMove, cell, button.center());
    EXPECT_EQ(view()->cursor().shape(), Qt::PointingHandCursor);
    // The message centre runs the detail dialog modally on that signal.
    messagetest::closeNextModal();
    send(QEvent::MouseButtonRelease, cell, button.center());
    ASSERT_EQ(details.count(), 1);
    EXPECT_EQ(details.at(0).at(0).toInt(), 1);
    EXPECT_EQ(records.count(), 0);
}

TEST_F(MessageListDelegateTest, TooltipOfTheNameColumn) {
    // Column 2's tooltip is "source alarm"; elsewhere no tooltip shows.
    const QModelIndex name = at(2, 2);
    const QRect rect = optionFor(name).rect;
    QHelpEvent tip(QEvent::ToolTip, rect.center(), view()->viewport()->mapToGlobal(rect.center()));
    EXPECT_TRUE(delegate()->helpEvent(&tip, view(), optionFor(name), name));
    EXPECT_TRUE(QToolTip::isVisible());
    EXPECT_EQ(QToolTip::text(), QStringLiteral("Recorder ") + tr("ALARM_NAME_DEVICE_OFFLINE"));
    const QModelIndex other = at(2, 4);
    QHelpEvent away(QEvent::ToolTip, optionFor(other).rect.center(),
                    view()->viewport()->mapToGlobal(optionFor(other).rect.center()));
    EXPECT_TRUE(delegate()->helpEvent(&away, view(), optionFor(other), other));
    EXPECT_TRUE(QTest::qWaitFor([] { return !QToolTip::isVisible(); }, 5000));
    EXPECT_FALSE(delegate()->helpEvent(&tip, nullptr, optionFor(name), name));
}

}  // namespace
