// The preview page over a wall with recording players under Xvfb with openbox, driven with
// xdotool: the 13-window layout with its page list, a failed cell with its text, the
// "already playing" tip, full screen with its bar (hidden after 2 s, back on a pointer move near
// the bottom, left with the Escape key) and the close-all question, each kept as a screenshot.
#include "tests/ui/preview/previewpage_wall_fixture.h"
#include "tests/ui/preview/previewpage_layout_list.h"

#include <QDialog>
#include <QElapsedTimer>
#include <QScreen>
#include <QTest>

#include "support/qt_screenshots.h"
#include "tests/ui/xdotool_drive.h"
#include "support/gui_stall_detector.h"

namespace previewwalltest {
namespace {

QPoint centreOf(const QWidget* widget) {
    return widget->mapToGlobal(widget->rect().center());
}

void shot(QWidget* widget, const char* tag) {
    EXPECT_FALSE(testenv::saveShot(testenv::grabWidget(widget), QString::fromLatin1(tag)).isEmpty())
        << tag;
}

TEST_F(PreviewWallTest, WallStatesOnScreen) {
    ASSERT_TRUE(QTest::qWaitForWindowExposed(page.get(), 10000));
    page->activateWindow();
    settle();

    // The 13-window layout from the layout list, then its page list from the page button.
    ASSERT_TRUE(pickFromLayoutList(page.get(), 0, [&] { return grid->layoutIndex() == 4; }));
    auto* pageNum = child<QPushButton>(page.get(), "btnPageNum");
    EXPECT_EQ(QStringLiteral("1/5"), pageNum->text());
    KXListSelectDialog* pages = page->pageListDialog();
    ASSERT_TRUE(
        uidrive::clickUntil([&] { return centreOf(pageNum); }, [&] { return pages->isVisible(); }));
    EXPECT_EQ(5, pages->itemCount());
    // The list floats 12 px above its button.
    EXPECT_EQ(pageNum->mapToGlobal(QPoint(0, 0)).y() - 12, pages->geometry().bottom() + 1);
    QTest::qWait(200);
    EXPECT_FALSE(
        testenv::saveShot(testenv::grabScreen(), QStringLiteral("layout13_page_list")).isEmpty());
    // The third page from the list.
    ASSERT_TRUE(uidrive::clickUntil(
        [&] {
            return pages->rowButton(2)->mapToGlobal(QPoint(20, pages->rowButton(2)->height() / 2));
        },
        [&] { return grid->currentPage() == 2; }));

    // Back to 4 windows: a failed window shows its reason's text.
    child<QAbstractButton>(page.get(), "radioButtonCell4")->click();
    settle();
    openIn(1, "cam-failed");
    openIn(2, "cam-shown");
    settle();
    windowStatus(1, 5, 1, -1);
    ASSERT_TRUE(page->retryTimer(1)->isActive());
    EXPECT_EQ(VideoCellWidget::StatusFailed, cell(1)->status());
    settle();
    shot(page.get(), "failed_cell");

    // The device already shown: its window is pointed at with the tip.
    emit tree->signalClickDevice(QStringLiteral("cam-shown"));
    settle();
    EXPECT_EQ(2, grid->focusWindow());
    QTest::qWait(100);
    shot(page.get(), "already_playing_tip");

    // Full screen: the bar at the screen's bottom; it hides after 2 s; Escape leaves.
    auto* full = child<QPushButton>(page.get(), "btnFullScreen");
    auto* bar = child<QWidget>(page.get(), "controlMenuWidget");
    ASSERT_TRUE(
        uidrive::clickUntil([&] { return centreOf(full); }, [&] { return grid->isFullScreen(); }));
    ASSERT_TRUE(uidrive::waitUntil([&] { return bar->isVisible() && bar->isWindow(); }));
    const QRect screen = bar->screen()->geometry();
    EXPECT_EQ(screen.left(), bar->geometry().left());
    EXPECT_EQ(screen.width(), bar->width());
    EXPECT_EQ(screen.bottom() + 1, bar->geometry().bottom() + 1);
    QTest::qWait(300);
    EXPECT_FALSE(
        testenv::saveShot(testenv::grabScreen(), QStringLiteral("full_screen_bar")).isEmpty());
    EXPECT_TRUE(uidrive::waitUntil([&] { return !bar->isVisible(); }, 15000));

    // The pointer moved near the bottom brings the bar back; moved up again, the bar stays for
    // 2 s from that move and then hides. Each try moves the pointer, so a move always happens.
    const QPoint high = grid->mapToGlobal(QPoint(grid->width() / 2, grid->height() / 3));
    const QPoint low = grid->mapToGlobal(QPoint(grid->width() / 2, grid->height() - 3));
    const auto moveTo = [](QPoint at) {
        uidrive::xdotool({"mousemove", QString::number(at.x()), QString::number(at.y())});
    };
    moveTo(high);
    QTest::qWait(100);
    EXPECT_FALSE(bar->isVisible());
    int step = 0;
    EXPECT_TRUE(uidrive::waitUntil(
        [&] {
            moveTo(low + QPoint(step++ % 2, 0));
            return bar->isVisible();
        },
        15000));
    EXPECT_FALSE(page->toolBarHideTimer()->isActive());
    QTest::qWait(300);
    EXPECT_FALSE(
        testenv::saveShot(testenv::grabScreen(), QStringLiteral("full_screen_bar_back")).isEmpty());
    QElapsedTimer sinceMove;
    sinceMove.start();
    moveTo(high);
    EXPECT_TRUE(uidrive::waitUntil([&] { return !bar->isVisible(); }, 15000));
    EXPECT_GE(sinceMove.elapsed(), 1900);
    grid->activateWindow();
    ASSERT_TRUE(uidrive::waitUntil([&] {
        uidrive::xdotool({"key", "Escape"});
        return !grid->isFullScreen();
    }));
    EXPECT_FALSE(bar->isWindow());
    settle();

    // Close all: the question, then Cancel keeps both windows. The question runs its own loop:
    // a timer answers it from there, and gives up after 30 s so that nothing waits for ever.
    auto* closeAll = child<QPushButton>(page.get(), "btnCloseAll");
    bool asked = false;
    bool answered = false;
    QElapsedTimer waited;
    waited.start();
    QTimer answer;
    answer.setInterval(100);
    QObject::connect(&answer, &QTimer::timeout, [&] {
        QWidget* modal = QApplication::activeModalWidget();
        if (modal == nullptr || !modal->isVisible()) {
            if (waited.elapsed() > 30000) {
                answer.stop();
            }
            return;
        }
        answer.stop();
        QTest::qWait(300);
        EXPECT_FALSE(testenv::saveShot(testenv::grabScreen(), QStringLiteral("close_all_question"))
                         .isEmpty());
        for (const QLabel* label : modal->findChildren<QLabel*>()) {
            asked = asked || label->text() == QStringLiteral("确定要关闭全部预览画面吗？");
        }
        auto* cancel = modal->findChild<QPushButton*>(QStringLiteral("btnCancel"));
        if (cancel == nullptr ||
            !uidrive::clickUntil(
                [&] { return uidrive::serverPointOf(cancel, cancel->rect().center()); },
                [&] { return QApplication::activeModalWidget() == nullptr; })) {
            // Never left open: the test would wait for ever.
            const QPoint server = uidrive::serverTopLeft(modal);
            ADD_FAILURE() << "the question did not take the Cancel click; the X server has it at "
                          << server.x() << "," << server.y() << ", Qt at "
                          << modal->frameGeometry().x() << "," << modal->frameGeometry().y();
            static_cast<QDialog*>(modal)->reject();
        }
        answered = true;
    });
    answer.start();
    const QPoint at = centreOf(closeAll);
    uidrive::xdotool({"mousemove", QString::number(at.x()), QString::number(at.y())});
    QTest::qWait(100);
    uidrive::xdotool({"click", "1"});
    EXPECT_TRUE(uidrive::waitUntil([&] { return answered; }, 40000));
    answer.stop();
    settle();
    EXPECT_TRUE(asked);
    EXPECT_EQ(2, usedWindows());
}

// Sixteen windows picked from the layout list as a user picks them, right after the page came
// up: the twelve cells never shown before appear without holding the window (the stall detector
// fails the test on any delivery over 200 ms), in their order, each with its own state.
TEST_F(PreviewWallTest, SixteenWindowsFromTheLayoutListComeWithoutAStall) {
    ASSERT_TRUE(QTest::qWaitForWindowExposed(page.get(), 10000));
    page->activateWindow();
    settle();
    openIn(9, "cam-nine");
    windowStatus(9, 5, 1, -1);
    ASSERT_EQ(VideoCellWidget::StatusFailed, cell(9)->status());

    ASSERT_TRUE(pickFromLayoutList(page.get(), 1, [&] { return grid->layoutIndex() == 5; }));
    EXPECT_EQ(16, grid->windowCount());
    EXPECT_EQ(QStringLiteral("1/4"), child<QPushButton>(page.get(), "btnPageNum")->text());
    ASSERT_TRUE(uidrive::waitUntil([&] {
        for (int w = 0; w < 16; ++w) {
            if (!cell(w)->isVisible() || cell(w)->width() < 20) {
                return false;
            }
        }
        return true;
    }));
    // Row by row, four to a row, every one of them on screen and nothing of the next page.
    for (int w = 0; w < 16; ++w) {
        const QRect at = cell(w)->geometry();
        const QRect first = cell(w - w % 4)->geometry();
        const QRect top = cell(w % 4)->geometry();
        EXPECT_EQ(first.top(), at.top()) << w;
        EXPECT_EQ(top.left(), at.left()) << w;
        if (w % 4 != 0) {
            EXPECT_GT(at.left(), cell(w - 1)->geometry().left()) << w;
        }
        if (w >= 4) {
            EXPECT_GT(at.top(), cell(w - 4)->geometry().top()) << w;
        }
        EXPECT_EQ(w, cell(w)->windowIndex()) << w;
        EXPECT_EQ(w == 9 ? VideoCellWidget::StatusFailed : VideoCellWidget::StatusIdle,
                  cell(w)->status())
            << w;
    }
    for (int w = 16; w < 64; ++w) {
        EXPECT_FALSE(cell(w)->isVisible()) << w;
    }
    settle();
    QTest::qWait(200);
    shot(page.get(), "layout16_from_the_list");
}

TEST_F(PreviewWallTest, EveryToolBarButtonDrawsItsPicture) {
    // Each shown button of the tool bar draws its picture over the bar's white, in every state
    // it is in here (enabled, disabled, checked); none is left blank.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(page.get(), 10000));
    openIn(0, "cam-bar");
    settle();
    auto* bar = child<QWidget>(page.get(), "controlMenuWidget");
    QTest::qWait(200);
    const QImage image = testenv::grabWidget(bar);
    ASSERT_FALSE(image.isNull());
    shot(bar, "tool_bar");
    const QRgb white = qRgb(255, 255, 255);
    int checked = 0;
    for (QAbstractButton* button : bar->findChildren<QAbstractButton*>()) {
        if (!button->isVisible()) {
            continue;
        }
        const QRect area(button->mapTo(bar, QPoint(0, 0)), button->size());
        int drawn = 0;
        for (int y = area.top(); y <= area.bottom(); ++y) {
            for (int x = area.left(); x <= area.right(); ++x) {
                drawn += (image.pixel(x, y) & 0xFFFFFF) != (white & 0xFFFFFF) ? 1 : 0;
            }
        }
        // A 24x24 picture, of which some pixels may be its letter.
        EXPECT_GT(drawn, 300) << button->objectName().toStdString() << " draws nothing";
        ++checked;
    }
    EXPECT_GE(checked, 10);
}

}  // namespace
}  // namespace previewwalltest
