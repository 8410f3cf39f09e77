// The preview page's tour round under Xvfb with openbox, driven with xdotool: the control bar on
// the bottom edge of the wall, its "2/3" tooltip, folding when the pointer leaves the wall, the
// main window dragged by a press on the bar, and full screen with its toast, the bar folding
// after 2 s and the Escape key; each state kept as a screenshot.
#include "tests/ui/preview/previewpage_wall_fixture.h"

#include <QHBoxLayout>
#include <QProgressBar>
#include <QTest>
#include <QToolTip>

#include "support/qt_screenshots.h"
#include "tests/ui/xdotool_drive.h"

namespace previewwalltest {
namespace {

QPoint centreOf(const QWidget* widget) {
    return widget->mapToGlobal(widget->rect().center());
}

void moveTo(QPoint at) {
    uidrive::xdotool({"mousemove", QString::number(at.x()), QString::number(at.y())});
}

void screenShot(const char* tag) {
    QTest::qWait(150);
    EXPECT_FALSE(testenv::saveShot(testenv::grabScreen(), QString::fromLatin1(tag)).isEmpty())
        << tag;
}

class PreviewTourRoundXvfbTest : public PreviewWallTest {
protected:
    // The page inside a frameless main window, as the application holds it.
    void hostPage() {
        host = std::make_unique<QWidget>(nullptr, Qt::FramelessWindowHint);
        auto* layout = new QHBoxLayout(host.get());
        layout->setContentsMargins(0, 0, 0, 0);
        page->hide();
        layout->addWidget(page.get());
        host->resize(1345, 767);
        host->move(20, 20);
        page->show();
        host->show();
    }
    void TearDown() override {
        if (host) {
            page->setParent(nullptr);
            host.reset();
        }
        PreviewWallTest::TearDown();
    }
    // Where the bar belongs: centred on the wall's bottom edge.
    QPoint barPlace() {
        PreviewTourRoundControlWidget* bar = page->tourRoundControlWidget();
        return grid->mapToGlobal(
            QPoint(grid->width() / 2 - bar->width() / 2, grid->height() - bar->height()));
    }
    std::unique_ptr<QWidget> host;
};

TEST_F(PreviewTourRoundXvfbTest, ControlBarOnScreen) {
    grid->setLayoutByWindowCount(4, false);
    openIn(0, "a");
    openIn(4, "b");
    openIn(8, "c");
    grid->setPage(1);
    hostPage();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(host.get(), 10000));
    ASSERT_TRUE(uidrive::settleAt(host.get(), QPoint(20, 20)));
    host->raise();
    host->activateWindow();
    (void)QTest::qWaitForWindowActive(host.get(), 3000);
    settle();

    PreviewTourRoundControlWidget* bar = page->tourRoundControlWidget();
    auto* tourButton = child<QPushButton>(page.get(), "btnTourRound");
    ASSERT_TRUE(tourButton->isEnabled());
    ASSERT_TRUE(uidrive::clickUntil([&] { return centreOf(tourButton); },
                                    [&] { return bar->isVisible(); }));
    EXPECT_EQ(1, grid->currentPage());
    ASSERT_TRUE(uidrive::waitUntil([&] { return bar->pos() == barPlace(); }, 10000))
        << bar->pos().x() << "," << bar->pos().y();

    // Hovering the progress bar on the second of three pages.
    QProgressBar* progress = bar->progressBarTourRound;
    moveTo(centreOf(progress) + QPoint(-40, 0));
    moveTo(centreOf(progress));
    ASSERT_TRUE(uidrive::waitUntil(
        [&] { return QToolTip::isVisible() && QToolTip::text() == QStringLiteral("2/3"); }, 10000));
    screenShot("tourround_bar_expanded_tooltip");

    // The pointer leaves the wall for the device panel: the bar folds to its progress bar;
    // back on the wall it opens again.
    auto* panel = child<QWidget>(page.get(), "deviceListFrame");
    EXPECT_FALSE(panel->isVisible());
    // A loaded machine may report the pointer's crossing late: in and out again until it shows.
    for (int attempt = 0; attempt < 5 && !bar->controlWidget->isHidden(); ++attempt) {
        moveTo(centreOf(grid));
        QTest::qWait(200);
        moveTo(QPoint(host->frameGeometry().right() + 30, host->frameGeometry().bottom() + 30));
        uidrive::waitUntil([&] { return bar->controlWidget->isHidden(); }, 3000);
    }
    ASSERT_TRUE(bar->controlWidget->isHidden());
    EXPECT_EQ(24, bar->height());
    screenShot("tourround_bar_collapsed");
    moveTo(centreOf(grid));
    ASSERT_TRUE(uidrive::waitUntil([&] { return bar->controlWidget->isVisible(); }, 10000));
    EXPECT_EQ(64, bar->height());
    ASSERT_TRUE(uidrive::waitUntil([&] { return bar->pos() == barPlace(); }, 10000));

    // A press on the bar outside its buttons drags the main window, and the bar follows.
    QPoint moved;
    // The window manager may still be busy with the freshly shown bar: a drag then moves nothing.
    for (int attempt = 0; attempt < 4 && moved == QPoint(); ++attempt) {
        const QPoint before = host->frameGeometry().topLeft();
        const QPoint from = bar->btnExit->mapToGlobal(QPoint(bar->btnExit->width() + 60, 12));
        uidrive::drag(from, from + QPoint(60, 40));
        uidrive::waitUntil([&] { return host->frameGeometry().topLeft() != before; }, 3000);
        moved = host->frameGeometry().topLeft() - before;
    }
    EXPECT_LE(std::abs(moved.x() - 60), 3) << moved.x();
    EXPECT_LE(std::abs(moved.y() - 40), 3) << moved.y();
    EXPECT_TRUE(uidrive::waitUntil([&] { return bar->pos() == barPlace(); }, 10000));
    EXPECT_TRUE(page->isTourRoundMode());

    // A point of the wall both windowed and full screen.
    const QPoint wallPoint = centreOf(grid);

    // Full screen: the toast, the bar on the screen's bottom edge, folded after 2 s.
    ASSERT_TRUE(uidrive::clickUntil([&] { return centreOf(bar->btnFullScreen); },
                                    [&] { return grid->isFullScreen(); }));
    EXPECT_TRUE(
        uidrive::waitUntil([] { return uitest::toastShows(QStringLiteral("ESC 退出全屏")); }));
    screenShot("tourround_fullscreen_toast");
    EXPECT_EQ(2000, page->controlBarCollapseTimer()->interval());
    ASSERT_TRUE(uidrive::waitUntil([&] { return bar->pos() == barPlace(); }, 10000));
    screenShot("tourround_fullscreen");
    ASSERT_TRUE(uidrive::waitUntil([&] { return bar->controlWidget->isHidden(); }, 15000));
    screenShot("tourround_fullscreen_collapsed");

    // Escape leaves full screen and opens the bar again.
    moveTo(wallPoint);
    grid->activateWindow();
    (void)QTest::qWaitForWindowActive(grid, 3000);
    ASSERT_TRUE(uidrive::waitUntil(
        [&] {
            if (grid->isFullScreen()) {
                uidrive::xdotool({"key", "Escape"});
            }
            return !grid->isFullScreen();
        },
        10000));
    EXPECT_TRUE(bar->controlWidget->isVisible());
    EXPECT_TRUE(page->isTourRoundMode());
    ASSERT_TRUE(uidrive::waitUntil([&] { return bar->pos() == barPlace(); }, 10000));
}

}  // namespace
}  // namespace previewwalltest
