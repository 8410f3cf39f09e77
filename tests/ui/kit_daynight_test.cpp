// The day/night schedule bar offscreen: range, labels, colours, switch and drags.
#include <QMouseEvent>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include "support/qt_screenshots.h"
#include "ui/kit/kxdaynightswitchtimelinewidget.h"
#include "tests/ui/client_resources.h"

namespace {

using Bar = KXDayNightSwitchTimelineWidget;

void moveTo(Bar& bar, QPoint at) {
    QMouseEvent move(QEvent::MouseMove, at, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&bar, &move);
}

TEST(KitDayNightTest, RangeAcrossMidnightAndItsColours) {
    initClientResources();
    Bar bar(nullptr);
    bar.resize(248, 52);
    bar.setRange(64800, 21600, false);
    qlonglong start = 0;
    qlonglong end = 0;
    bar.range(start, end);
    EXPECT_EQ(start, 64800);
    EXPECT_EQ(end, 21600);
    // 06:00-18:00 is the day part in #FFC400 over the night's #6666FF.
    const QImage shot = testenv::grabWidget(&bar);
    testenv::saveShot(shot);
    const auto x = [](qint64 t) { return static_cast<int>(Bar::pixelsOf(t)) + Bar::kOriginX; };
    EXPECT_TRUE(testenv::hasColorAt(shot, QPoint(x(43200), 21), QColor(0xFF, 0xC4, 0x00), 2));
    EXPECT_TRUE(testenv::hasColorAt(shot, QPoint(x(30000), 21), QColor(0xFF, 0xC4, 0x00), 2));
    EXPECT_TRUE(testenv::hasColorAt(shot, QPoint(x(7200), 21), QColor(0x66, 0x66, 0xFF), 2));
    EXPECT_TRUE(testenv::hasColorAt(shot, QPoint(x(80000), 21), QColor(0x66, 0x66, 0xFF), 2));

    // Equal times: no crossing, each rounded down to the half hour.
    bar.setRange(5000, 5000, false);
    bar.range(start, end);
    EXPECT_EQ(start, 3600);
    EXPECT_EQ(end, 3600);
}

TEST(KitDayNightTest, LabelsAndTheirPlaces) {
    const struct {
        qint64 seconds;
        const char* label;
    } labels[] = {{0, "00:00"},     {1799, "00:00"},  {1800, "00:30"},
                  {86399, "23:30"}, {86400, "24:00"}, {45000, "12:30"}};
    for (const auto& row : labels) {
        EXPECT_EQ(Bar::timeLabel(row.seconds), QString::fromLatin1(row.label)) << row.seconds;
    }
    // The labels keep 36 px apart between x = 10 and 206, wherever the handles are.
    Bar bar(nullptr);
    const qint64 ranges[][2] = {{0, 0},    {86400, 86400}, {86000, 86400},
                                {0, 1000}, {40000, 41000}, {0, 86400}};
    for (const auto& r : ranges) {
        bar.setRange(r[0], r[1], false);
        int a = 0;
        int b = 0;
        bar.labelPositions(a, b);
        EXPECT_GE(b - a, 36) << r[0] << "-" << r[1];
        EXPECT_GE(a, 10) << r[0] << "-" << r[1];
        EXPECT_LE(b, 206) << r[0] << "-" << r[1];
    }
    // Both handles near 24:00: the right label stays at 206, the left one 36 px to its left.
    bar.setRange(86400, 86400, false);
    int a = 0;
    int b = 0;
    bar.labelPositions(a, b);
    EXPECT_EQ(b, 206);
    EXPECT_EQ(a, 170);
}

TEST(KitDayNightTest, SwitchSwapsTheRange) {
    initClientResources();
    Bar bar(nullptr);
    bar.resize(260, 56);
    bar.setRange(3600, 7200, true);
    QSignalSpy updates(&bar, &Bar::signalTimelineUpdate);
    const QImage before = testenv::grabWidget(&bar);
    const QPoint switchPoint(248, 43);
    QTest::mouseClick(&bar, Qt::LeftButton, Qt::NoModifier, switchPoint);
    const QImage swapped = testenv::grabWidget(&bar);
    QTest::mouseClick(&bar, Qt::LeftButton, Qt::NoModifier, switchPoint);
    const QImage after = testenv::grabWidget(&bar);
    testenv::saveShot(swapped, QStringLiteral("swapped"));
    ASSERT_EQ(updates.count(), 2);
    EXPECT_EQ(updates.at(0).at(0).toLongLong(), 7200);
    EXPECT_EQ(updates.at(0).at(1).toLongLong(), 3600);
    EXPECT_EQ(updates.at(1).at(0).toLongLong(), 3600);
    EXPECT_EQ(updates.at(1).at(1).toLongLong(), 7200);
    // With the switch shown the range is always blue: first between the handles, then outside.
    const QPoint inside(static_cast<int>(Bar::pixelsOf(5400)) + 10, 21);
    const QPoint outside(static_cast<int>(Bar::pixelsOf(50000)) + 10, 21);
    EXPECT_TRUE(testenv::hasColorAt(before, inside, QColor(0x14, 0x92, 0xFF), 2));
    EXPECT_TRUE(testenv::hasColorAt(before, outside, QColor(0xD9, 0xD9, 0xD9), 2));
    EXPECT_TRUE(testenv::hasColorAt(swapped, inside, QColor(0xD9, 0xD9, 0xD9), 2));
    EXPECT_TRUE(testenv::hasColorAt(swapped, outside, QColor(0x14, 0x92, 0xFF), 2));
    EXPECT_EQ(testenv::colorAt(after, inside), testenv::colorAt(before, inside));
    EXPECT_EQ(testenv::colorAt(after, outside), testenv::colorAt(before, outside));
}

TEST(KitDayNightTest, DragsStopAtTheOtherHandleAndReportUnroundedSeconds) {
    Bar bar(nullptr);
    bar.resize(248, 52);
    bar.setRange(30000, 60000, false);
    QSignalSpy updates(&bar, &Bar::signalTimelineUpdate);

    // A press outside both handles starts no drag; its release reports nothing.
    QTest::mousePress(&bar, Qt::LeftButton, Qt::NoModifier, QPoint(30, 40));
    moveTo(bar, QPoint(60, 40));
    QTest::mouseRelease(&bar, Qt::LeftButton, Qt::NoModifier, QPoint(60, 40));
    EXPECT_EQ(updates.count(), 0);

    // The right handle follows the pointer while over it, one pixel at a time.
    QRect left;
    QRect right;
    bar.handleRects(left, right);
    QPoint at = right.center();
    QTest::mousePress(&bar, Qt::LeftButton, Qt::NoModifier, at);
    for (int i = 0; i < 7; ++i) {
        at += QPoint(1, 0);
        moveTo(bar, at);
    }
    QTest::mouseRelease(&bar, Qt::LeftButton, Qt::NoModifier, at);
    ASSERT_EQ(updates.count(), 1);
    const qlonglong newEnd = updates.at(0).at(1).toLongLong();
    EXPECT_EQ(updates.at(0).at(0).toLongLong(), 30000);
    EXPECT_GT(newEnd, 60000);
    EXPECT_NE(newEnd % 1800, 0);
    qlonglong start = 0;
    qlonglong end = 0;
    bar.range(start, end);
    EXPECT_EQ(end, newEnd - newEnd % 1800);

    // The left handle dragged right stops at the right handle's time (the pointer still over
    // it: past it, the pointer is over the right handle, which then moves instead).
    bar.setRange(20000, 40000, false);
    bar.handleRects(left, right);
    at = left.center();
    QTest::mousePress(&bar, Qt::LeftButton, Qt::NoModifier, at);
    for (int i = 0; i < 80; ++i) {
        at += QPoint(1, 0);
        moveTo(bar, at);
        QRect l;
        QRect r;
        bar.handleRects(l, r);
        if (l.x() + 2 >= r.x() - 6) {
            break;
        }
    }
    for (int i = 0; i < 3; ++i) {
        at += QPoint(1, 0);
        moveTo(bar, at);
    }
    QTest::mouseRelease(&bar, Qt::LeftButton, Qt::NoModifier, at);
    EXPECT_EQ(updates.last().at(0).toLongLong(), 40000);
    EXPECT_EQ(updates.last().at(1).toLongLong(), 40000);

    // The right handle past 24:00 stops at 86400.
    bar.setRange(0, 86000, false);
    bar.handleRects(left, right);
    at = right.center();
    QTest::mousePress(&bar, Qt::LeftButton, Qt::NoModifier, at);
    for (int i = 0; i < 20; ++i) {
        at += QPoint(1, 0);
        moveTo(bar, at);
    }
    QTest::mouseRelease(&bar, Qt::LeftButton, Qt::NoModifier, at);
    EXPECT_EQ(updates.last().at(1).toLongLong(), 86400);
}

}  // namespace
