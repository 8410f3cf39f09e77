// The alarm recording player on an X server with a window manager, over the stand-in of the
// application API with recording players: full screen driven with xdotool and checked with
// xprop and xwininfo, the control bar's auto-hide, Escape, and screenshots of each state.
#include "support/peer_process.h"
#include "tests/ui/message/messagecheckrecord_fixture.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QMouseEvent>
#include <QProcess>
#include <QRegularExpression>
#include <QScreen>
#include <QTest>
#include <QWindow>

#include "platform/media/windowparent.h"
#include "tests/support/qt_screenshots.h"
#include "tests/ui/xdotool_drive.h"

namespace {

using alarmtest::AlarmDialogTest;

QString run(const QString& program, const QStringList& arguments) {
    // The outside program's run is the test's own wait.
    const testenv::OwnWait ownWait;
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForFinished(10000)) {
        return QString();
    }
    return QString::fromLocal8Bit(process.readAllStandardOutput());
}

// The value after "<key>:" in xwininfo's output.
int xwininfoValue(const QString& output, const QString& key) {
    for (const QString& line : output.split(QLatin1Char('\n'))) {
        const QString trimmed = line.trimmed();
        if (trimmed.startsWith(key + QLatin1Char(':'))) {
            return trimmed.mid(key.size() + 1).trimmed().toInt();
        }
    }
    return -1;
}

// Stamps the full-screen cell's last pointer move above the control bar's band as the move
// reaches the cell: each such move restarts the dialog's hide timer, so the bar's hiding is
// measured from the move that started the timer and not from when the test's driver returned.
// Installed after the dialog's own filter, it sees each move just before the dialog does.
class MoveAboveBandStamp : public QObject {
public:
    MoveAboveBandStamp(QWidget* cell, QWidget* bar) : m_cell(cell), m_bar(bar) {
        m_cell->installEventFilter(this);
    }
    ~MoveAboveBandStamp() override { m_cell->removeEventFilter(this); }
    // Milliseconds since the last such move; -1 before the first.
    qint64 sinceLast() const { return m_last.isValid() ? m_last.elapsed() : -1; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == m_cell && event->type() == QEvent::MouseMove &&
            static_cast<QMouseEvent*>(event)->pos().y() <= m_cell->height() - m_bar->height()) {
            m_last.start();
        }
        return false;
    }

private:
    QWidget* m_cell;
    QWidget* m_bar;
    QElapsedTimer m_last;
};

class AlarmDialogXvfbTest : public AlarmDialogTest {
protected:
    void SetUp() override {
        AlarmDialogTest::SetUp();
        alarm = QDateTime(QDate(2024, 6, 3), QTime(14, 30)).toSecsSinceEpoch();
        dialog->setMessageTitle(QStringLiteral("Gate camera"), QStringLiteral("Motion"));
        dialog->setPrevNextEnabled(true, true);
        dialog->show();
        ASSERT_TRUE(uidrive::settleAt(dialog.get(), QPoint(200, 150)));
    }
    // Lets the window paint, then keeps what the screen shows of the dialog.
    void shot(const QString& tag) {
        QTest::qWait(300);
        const QImage screen = testenv::grabScreen();
        ASSERT_FALSE(testenv::saveShot(screen.copy(dialog->frameGeometry()), tag).isEmpty());
    }
    void playing() {
        playback.addRecording(kDevice, "2001", alarm, alarm - 600, alarm + 900);
        loadAndAnswer(alarm);
        report(2, alarm - 10 + 75);
    }
    qint64 alarm = 0;
};

// Loading, playing, no recording and the replay offer, each on the cell as the user sees it.
TEST_F(AlarmDialogXvfbTest, StatesOnScreen) {
    dialog->loadAlarmRecord(alarm, QString::fromLatin1(kDevice), false, 0, QString());
    EXPECT_EQ(VideoCellWidget::StatusLoading, ui->videoWidget->status());
    shot(QStringLiteral("loading"));

    loadAndAnswer(alarm);
    EXPECT_EQ(VideoCellWidget::StatusNoRecord, ui->videoWidget->status());
    shot(QStringLiteral("no-record"));

    playing();
    EXPECT_EQ(QStringLiteral("01:15/05:00"), ui->labelDuration->text());
    EXPECT_TRUE(ui->btnPlay->isChecked());
    shot(QStringLiteral("playing"));

    report(2, alarm - 10 + 300);
    report(3, alarm - 10 + 300);
    EXPECT_EQ(VideoCellWidget::StatusFailed, ui->videoWidget->status());
    EXPECT_EQ(ZorvaStringConstant::tr("MESSAGE_VIDEO_REPLAY"),
              alarmtest::cellMessage(ui->videoWidget));
    shot(QStringLiteral("replay"));
}

// The storage chooser opens under its button when clicked, and hides when it loses activation.
TEST_F(AlarmDialogXvfbTest, StorageChooserOpensUnderItsButton) {
    playing();
    SelectStoragePositionDialog* chooser = dialog->storageChooser();
    ASSERT_NE(nullptr, chooser);
    QPushButton* button = ui->btnSelectStorageDevice;
    ASSERT_TRUE(uidrive::clickUntil(
        [&] { return button->mapToGlobal(QPoint(button->width() / 2, button->height() / 2)); },
        [&] { return chooser->isVisible(); }));
    EXPECT_EQ(button->mapToGlobal(QPoint(0, button->height() + 4)), chooser->pos());
    QTest::qWait(300);
    const QRect area = dialog->frameGeometry().united(chooser->frameGeometry());
    ASSERT_FALSE(
        testenv::saveShot(testenv::grabScreen().copy(area), QStringLiteral("chooser")).isEmpty());
    // A click back on the dialog deactivates the chooser, which then hides.
    EXPECT_TRUE(uidrive::clickUntil([&] { return ui->labelDuration->mapToGlobal(QPoint(5, 5)); },
                                    [&] { return !chooser->isVisible(); }));
}

// Full screen: the cell fills the screen one pixel taller, the bar sits across its bottom, the
// bar hides 2 s after the mouse leaves the bottom band and comes back inside it, and Escape on
// the cell or on the bar ends full screen and unchecks the button.
TEST_F(AlarmDialogXvfbTest, FullScreenWithAutoHidingBar) {
    playing();
    VideoCellWidget* cell = ui->videoWidget;
    QWidget* bar = ui->controlWidget;
    const QRect screen = dialog->screen()->geometry();
    QCheckBox* button = ui->btnFullScreen;
    ASSERT_TRUE(uidrive::clickUntil([&] { return button->mapToGlobal(QPoint(12, 12)); },
                                    [&] { return cell->isWindow(); }));
    EXPECT_TRUE(button->isChecked());
    EXPECT_EQ(0x801, static_cast<int>(cell->windowFlags()));
    EXPECT_EQ(0x80B, static_cast<int>(bar->windowFlags()));
    // The window manager holds a full-screen window to the screen, so the extra pixel the
    // dialog asks for (checked offscreen) shows here as the whole screen.
    EXPECT_EQ(QPoint(0, 0), cell->geometry().topLeft());
    EXPECT_EQ(screen.width(), cell->geometry().width());
    EXPECT_GE(cell->geometry().height(), screen.height());
    EXPECT_EQ(QRect(screen.x(), screen.height() - bar->height(), screen.width(), bar->height()),
              bar->geometry());
    EXPECT_TRUE(bar->isVisible());

    // Full screen started the bar's hide timer, and on a loaded machine the window checks and the
    // screenshot below can outlast it. So the bar is first put in a known state: hidden by a move
    // above the bottom band (or already by that first timer), then shown by a move into the
    // band, which stops the timer. With the pointer left in the band nothing hides it again.
    const QString middle = QString::number(screen.width() / 2);
    const QString above = QString::number(screen.height() / 3);
    const QString inBand = QString::number(screen.height() - 10);
    auto showBarWithTimerStopped = [&] {
        uidrive::xdotool({"mousemove", middle, above});
        ASSERT_TRUE(uidrive::waitUntil([&] { return !bar->isVisible(); }, 15000));
        uidrive::xdotool({"mousemove", middle, inBand});
        ASSERT_TRUE(uidrive::waitUntil([&] { return bar->isVisible(); }, 10000));
        EXPECT_FALSE(dialog->isControlTimerActive());
        QTest::qWait(300);
        ASSERT_TRUE(bar->isVisible()) << "the bar hid with the pointer in the bottom band";
    };
    ASSERT_NO_FATAL_FAILURE(showBarWithTimerStopped());

    // What the X server and the window manager hold of the cell's window.
    ASSERT_TRUE(uidrive::waitUntil(
        [&] {
            return run(QStringLiteral("xprop"),
                       {QStringLiteral("-id"), QString::number(cell->winId()),
                        QStringLiteral("_NET_WM_STATE")})
                .contains(QStringLiteral("_NET_WM_STATE_FULLSCREEN"));
        },
        10000));
    const QString info =
        run(QStringLiteral("xwininfo"), {QStringLiteral("-id"), QString::number(cell->winId())});
    EXPECT_GE(xwininfoValue(info, QStringLiteral("Width")), screen.width());
    EXPECT_GE(xwininfoValue(info, QStringLiteral("Height")), screen.height());
    const WId barWindow = bar->winId();
    const QString barInfo =
        run(QStringLiteral("xwininfo"), {QStringLiteral("-id"), QString::number(barWindow)});
    EXPECT_EQ(screen.width(), xwininfoValue(barInfo, QStringLiteral("Width")));
    EXPECT_EQ(screen.height() - bar->height(),
              xwininfoValue(barInfo, QStringLiteral("Absolute upper-left Y")));
    QTest::qWait(300);
    // The bar is on screen above the cell: its groove's blue shows in the screen's bottom band.
    const QImage shown = testenv::grabScreen();
    ASSERT_FALSE(testenv::saveShot(shown, QStringLiteral("fullscreen")).isEmpty());
    EXPECT_GT(testenv::colorShare(
                  shown, QRect(0, screen.height() - bar->height(), screen.width(), bar->height()),
                  QColor(0x18, 0x88, 0xFF), 8),
              0.002);

    // The window checks and the screenshot took their time with the pointer in the band: the bar
    // is still there and its timer still stopped.
    EXPECT_TRUE(bar->isVisible());
    EXPECT_FALSE(dialog->isControlTimerActive());

    // Above the bottom band the timer runs; the bar hides about 2 s after the move reached the
    // cell. The driver keeps the event loop running until xdotool has ended, so the move may be
    // handled long before the driver returns: the measure starts at the move's arrival.
    MoveAboveBandStamp moved(cell, bar);
    uidrive::xdotool({"mousemove", middle, above});
    ASSERT_TRUE(uidrive::waitUntil([&] { return !bar->isVisible(); }, 15000));
    ASSERT_GE(moved.sinceLast(), 0) << "the bar hid with no move above the band";
    EXPECT_GE(moved.sinceLast(), 1500);
    // Into the bottom band: the bar is back and stays.
    uidrive::xdotool({"mousemove", middle, inBand});
    ASSERT_TRUE(uidrive::waitUntil([&] { return bar->isVisible(); }, 10000));
    EXPECT_FALSE(dialog->isControlTimerActive());

    // Escape on the cell, as pressed on the keyboard.
    ASSERT_TRUE(uidrive::clickUntil([&] { return QPoint(screen.width() / 2, screen.height() / 3); },
                                    [&] { return cell->isActiveWindow(); }));
    uidrive::xdotool({"key", "Escape"});
    ASSERT_TRUE(uidrive::waitUntil([&] { return !cell->isWindow(); }, 10000));
    EXPECT_FALSE(button->isChecked());
    EXPECT_FALSE(bar->isWindow());
    EXPECT_TRUE(bar->isVisible());
    EXPECT_FALSE(dialog->isControlTimerActive());
    EXPECT_TRUE(dialog->isAncestorOf(cell));

    // Escape on the bar. Full screen starts the hide timer again, and a bar that it hid before
    // its window was exposed would never be: the bar is held shown as above, then waited on.
    ASSERT_TRUE(uidrive::clickUntil([&] { return button->mapToGlobal(QPoint(12, 12)); },
                                    [&] { return cell->isWindow(); }));
    ASSERT_NO_FATAL_FAILURE(showBarWithTimerStopped());
    ASSERT_TRUE(uidrive::waitUntil(
        [&] { return bar->windowHandle() != nullptr && bar->windowHandle()->isExposed(); }, 10000));
    QTest::keyClick(bar, Qt::Key_Escape);
    EXPECT_FALSE(cell->isWindow());
    EXPECT_FALSE(button->isChecked());
    QTest::qWait(1000);
    shot(QStringLiteral("back-in-dialog"));
    // The bar's full-screen window is not left behind on screen as a window of its own (the
    // window manager would frame it): shown, it is where the bar is in the dialog. A manager
    // still busy with the full-screen window may move it to the root after it is a child again
    // (seen on a loaded machine); the first check is the same as a second one after that move,
    // done here on purpose: both wait until the bar's window is back in place.
    const QString rootInfo = run(QStringLiteral("xwininfo"), {QStringLiteral("-root")});
    const QRegularExpressionMatch root =
        QRegularExpression(QStringLiteral("Window id: (0x[0-9a-f]+)")).match(rootInfo);
    ASSERT_TRUE(root.hasMatch()) << rootInfo.toStdString();
    const unsigned long rootId = root.captured(1).toULong(nullptr, 16);
    for (const bool movedAway : {false, true}) {
        SCOPED_TRACE(movedAway ? "after the window was moved to the root" : "as left");
        if (movedAway) {
            ASSERT_EQ(0, platform::reparentWindow(barWindow, rootId, 0, screen.height() - 60));
        }
        const QPoint inDialog = bar->mapToGlobal(QPoint());
        QString after;
        const bool inPlace = uidrive::waitUntil(
            [&] {
                after = run(QStringLiteral("xwininfo"),
                            {QStringLiteral("-id"), QString::number(barWindow)});
                return !after.contains(QStringLiteral("IsViewable")) ||
                       (xwininfoValue(after, QStringLiteral("Absolute upper-left X")) ==
                            inDialog.x() &&
                        xwininfoValue(after, QStringLiteral("Absolute upper-left Y")) ==
                            inDialog.y() &&
                        xwininfoValue(after, QStringLiteral("Width")) == bar->width());
            },
            10000);
        EXPECT_TRUE(inPlace) << "waited 10 s for the bar's window at " << inDialog.x() << ","
                             << inDialog.y() << "; xwininfo: " << after.toStdString();
        EXPECT_TRUE(bar->isVisible());
    }
    shot(QStringLiteral("bar-back-after-moved-away"));
    // Nothing of full screen is left on screen: the dialog is the only window shown.
    QStringList windows;
    for (QWidget* top : QApplication::topLevelWidgets()) {
        if (top->isVisible() && top != dialog.get() && top->objectName() != "KXToastDialog") {
            windows << top->metaObject()->className() + QStringLiteral(":") + top->objectName();
        }
    }
    EXPECT_TRUE(windows.isEmpty()) << windows.join(QLatin1Char(' ')).toStdString();
}

}  // namespace
