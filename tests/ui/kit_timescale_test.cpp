// The ruler above the playback timeline offscreen: ticks and labels per zoom level, read from
// its pixels, and the "choose time" popover under the pointer.
#include <QCursor>
#include <QLabel>
#include <QPainter>
#include <QScrollBar>
#include <QTest>

#include <cmath>
#include <memory>

#include <gtest/gtest.h>

#include "support/qt_screenshots.h"
#include "tests/ui/client_resources.h"
#include "ui/kit/kxtimelinewidget.h"
#include "ui/kit/kxtimescaleview.h"

namespace {

// The ruler as the timeline sets it up: 1014 px wide (the timeline's 1000 and the host's
// vertical bar), margins (144, 44), a time area of 826 px.
class TimescaleTest : public testing::Test {
protected:
    void SetUp() override {
        initClientResources();
        bar = std::make_unique<QScrollBar>(Qt::Horizontal);
        bar->setPageStep(826);
        bar->setRange(0, 0);
        ruler = std::make_unique<KXTimescaleView>();
        ruler->setScrollBar(bar.get());
        ruler->setMargins(144, 44);
        ruler->setFixedSize(1014, 40);
        ruler->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(ruler.get()));
    }

    // The x of every tick: runs of #CCCCCC on the row 4 px above the bottom.
    QList<int> tickXs(const QImage& shot) const {
        QList<int> xs;
        bool inRun = false;
        for (int x = 0; x < shot.width(); ++x) {
            const bool tick = testenv::colorNear(testenv::colorAt(shot, QPoint(x, 36)),
                                                 QColor(0xCC, 0xCC, 0xCC), 8);
            if (tick && !inRun) {
                xs.append(x);
            }
            inRun = tick;
        }
        return xs;
    }

    std::unique_ptr<QScrollBar> bar;
    std::unique_ptr<KXTimescaleView> ruler;
};

TEST_F(TimescaleTest, WholeDayHasThirteenLabels) {
    ruler->setLevel(0);
    const QImage shot = testenv::grabWidget(ruler.get());
    testenv::saveShot(shot);
    const QList<int> xs = tickXs(shot);
    // 00:00 at the left edge of the page (d = 0) and 24:00 at its right edge (d = page step).
    ASSERT_EQ(xs.size(), 13);
    EXPECT_EQ(xs.first(), 144);
    EXPECT_NEAR(xs.last(), 144 + 826, 1);
    for (int i = 0; i < xs.size(); ++i) {
        EXPECT_NEAR(xs.at(i), 144 + 826.0 / 12 * i, 1) << i;
    }
    // The labels are drawn above the ticks, dark grey, around each tick.
    EXPECT_GT(
        1.0 - testenv::colorShare(shot, QRect(144 - 20, 8, 40, 18), shot.pixelColor(300, 2), 30),
        0.03);
}

TEST_F(TimescaleTest, LevelsSpaceTheTicks) {
    const struct {
        int level;
        int ticks;
    } cases[] = {{0, 13}, {1, 25}, {2, 49}, {7, 13}, {-1, 13}};
    bar->setRange(0, 0);
    // The whole day in one page; at level 2 the ticks are 17 px apart and all fit.
    for (const auto& c : cases) {
        ruler->setLevel(c.level);
        EXPECT_EQ(tickXs(testenv::grabWidget(ruler.get())).size(), c.ticks) << c.level;
    }
}

TEST_F(TimescaleTest, FullZoomShowsOnlyTheVisibleFiveMinuteMarks) {
    bar->setRange(0, 23 * 826);
    ruler->setLevel(4);
    const double s = 24.0 * 826 / 86400;
    for (const int value : {0, 9499, 23 * 826}) {
        SCOPED_TRACE(value);
        bar->setValue(value);
        const QImage shot = testenv::grabWidget(ruler.get());
        testenv::saveShot(shot, QStringLiteral("v%1").arg(value));
        // The five-minute marks whose time lies in the page [value, value + 826] px.
        int expected = 0;
        for (int m = 0; m <= 24 * 60; m += 5) {
            const double d = m * 60 * s - value;
            if (d >= -0.01 && d <= 826.01) {
                ++expected;
            }
        }
        const QList<int> xs = tickXs(shot);
        EXPECT_EQ(xs.size(), expected);
        EXPECT_GE(expected, 12);
        for (int x : xs) {
            EXPECT_GE(x, 144);
            EXPECT_LE(x, 144 + 826);
        }
    }
}

TEST_F(TimescaleTest, PopoverFollowsThePointer) {
    bar->setRange(0, 23 * 826);
    bar->setValue(23 * 826);
    ruler->setLevel(4);
    ruler->setHover(true);
    QLabel* popover = ruler->popover();
    EXPECT_TRUE(popover->isVisible());
    const double s = float(24.0 * 826 / 86400);
    // In the middle: centred on the pointer.
    QCursor::setPos(ruler->mapToGlobal(QPoint(500, 20)));
    testenv::grabWidget(ruler.get());
    EXPECT_EQ(popover->x(), 500 - 30);
    EXPECT_EQ(popover->y(), 40 - 16);
    const int t = int((500 - 144 + 23 * 826) / s);
    EXPECT_EQ(popover->text(),
              QString::asprintf("%02d:%02d:%02d", t / 3600, t % 3600 / 60, t % 60));
    // Near the right edge: 8 px further left, and the very end of the day reads 24:00:00.
    QCursor::setPos(ruler->mapToGlobal(QPoint(970, 20)));
    const QImage shot = testenv::grabWidget(ruler.get());
    testenv::saveShot(shot);
    EXPECT_EQ(popover->x(), 970 - 30 - 8);
    EXPECT_EQ(popover->text(), QStringLiteral("24:00:00"));
    // Hover off hides it.
    ruler->setHover(false);
    EXPECT_FALSE(popover->isVisible());
}

TEST_F(TimescaleTest, TimeTextStaysInsideTheMargins) {
    QImage canvas(1014, 40, QImage::Format_ARGB32);
    const QColor blank(Qt::white);
    const auto draw = [&](float x, qlonglong time) {
        canvas.fill(blank);
        QPainter painter(&canvas);
        ruler->drawTimeText(&painter, x, time);
        painter.end();
        return 1.0 - testenv::colorShare(canvas, canvas.rect(), blank);
    };
    EXPECT_EQ(draw(100, 1), 0.0);
    EXPECT_EQ(draw(980, 1), 0.0);
    EXPECT_GT(draw(500, 0), 0.0);
    EXPECT_GT(draw(965, 1686744000), 0.0);
}

}  // namespace
