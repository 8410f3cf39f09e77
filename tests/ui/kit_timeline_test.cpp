// The playback day timeline offscreen: conversions, wheel zoom, presses and handle drags, and
// what it paints, read back from its pixels.
#include <QCursor>
#include <QLabel>
#include <QMouseEvent>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QWheelEvent>

#include <cstring>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "support/qt_screenshots.h"
#include "support/scoped_timezone.h"
#include "tests/ui/client_resources.h"
#include "ui/kit/kxtimelinewidget.h"
#include "ui/kit/kxtimescaleview.h"

namespace {

qint64 at(const QDate& day, int h, int m = 0, int s = 0) {
    return QDateTime(day, QTime(h, m, s)).toSecsSinceEpoch();
}

KXTimelineDeviceRow makeRow(const char* id, const QString& name,
                            const QList<KXTimelineSection>& sections = {}) {
    KXTimelineDeviceRow row;
    row.name = name;
    row.toolTip = name;
    row.setDeviceId(id);
    row.sections = sections;
    return row;
}

// A timeline 1000 px wide with the ruler and the bar of its host: with the normal right margin
// of 30 the time area (the page step) is 826 px and the whole day fits one page (maximum 0).
class TimelineTest : public testing::Test {
protected:
    void SetUp() override {
        initClientResources();
        day = QDate(2023, 6, 14);
        ruler = std::make_unique<KXTimescaleView>();
        ruler->setFixedHeight(40);
        bar = std::make_unique<QScrollBar>(Qt::Horizontal);
        timeline = std::make_unique<KXTimelineWidget>();
        timeline->setTimescaleView(ruler.get());
        timeline->setScrollBar(bar.get());
        timeline->setDate(QDateTime(day, QTime(0, 0)));
        timeline->setCurrentTime(at(day, 12), nullptr);
    }

    // Lays the widget out at its width; edit mode must be set before, as the clip dialog does.
    void showAt(int width = 1000, int height = 72) {
        timeline->resize(width, height);
        timeline->show();
        ruler->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(timeline.get()));
    }

    void addThreeRows() {
        timeline->addRow(makeRow("cam-1", "Gate",
                                 {{at(day, 1), at(day, 5), 1, 0}, {at(day, 6), at(day, 9), 2, 0}}));
        timeline->addRow(makeRow("cam-2", "Yard", {{at(day, 10), at(day, 14), 3, 0}}));
        timeline->addRow(makeRow("cam-3", "Hall", {{at(day, 15), at(day, 20), 1, 0}}));
    }

    void wheel(float x, int delta) {
        QWheelEvent event(QPointF(x, 10), timeline->mapToGlobal(QPoint(int(x), 10)), QPoint(),
                          QPoint(0, delta), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(timeline.get(), &event);
    }

    void move(QPointF pos, Qt::MouseButtons buttons) {
        QMouseEvent event(QEvent::MouseMove, pos,
                          buttons & Qt::LeftButton ? Qt::LeftButton : Qt::NoButton, buttons,
                          Qt::NoModifier);
        QCoreApplication::sendEvent(timeline.get(), &event);
    }

    QDate day;
    std::unique_ptr<KXTimescaleView> ruler;
    std::unique_ptr<QScrollBar> bar;
    std::unique_ptr<KXTimelineWidget> timeline;
};

TEST_F(TimelineTest, ConversionsStayOnTheDay) {
    showAt();
    ASSERT_EQ(bar->pageStep(), 826);
    ASSERT_EQ(bar->maximum(), 0);
    // The right edge of the time area reads 23:59:59, never the next midnight.
    EXPECT_EQ(timeline->xToTime(970.0f), at(day, 23, 59, 59));
    EXPECT_EQ(timeline->xToTime(999.0f), at(day, 23, 59, 59));
    EXPECT_EQ(timeline->xToTime(144.0f), at(day, 0));
    // Left of the time area (a handle dropped over the labels) reads midnight of the same day.
    EXPECT_EQ(timeline->xToTime(20.0f), at(day, 0));
    EXPECT_NEAR(timeline->timeToX(at(day, 12)), 144 + 413, 0.01);
    // No time has no place.
    EXPECT_EQ(timeline->timeToX(0), -1.0f);
    EXPECT_EQ(timeline->timeToX(-86400), -1.0f);

    // Sections are clipped to the shown day; one wholly on another day shows nothing.
    const float s = 826.0f / 86400.0f;
    const QRectF across = timeline->sectionRect({at(day.addDays(-1), 22), at(day, 2), 1, 0}, 1);
    EXPECT_FLOAT_EQ(across.left(), 144.0f);
    EXPECT_NEAR(across.right(), 144 + 7200 * s, 0.01);
    EXPECT_FLOAT_EQ(across.top(), 32.0f);
    EXPECT_FLOAT_EQ(across.bottom(), 40.0f);
    const QRectF toMorning = timeline->sectionRect({at(day, 23), at(day.addDays(1), 3), 2, 0}, 0);
    EXPECT_NEAR(toMorning.left(), 144 + 82800 * s, 0.01);
    EXPECT_NEAR(toMorning.right(), 144 + 86399 * s, 0.01);
    EXPECT_TRUE(
        timeline->sectionRect({at(day.addDays(-1), 3), at(day.addDays(-1), 9), 1, 0}, 0).isEmpty());
    EXPECT_TRUE(
        timeline->sectionRect({at(day.addDays(1), 3), at(day.addDays(1), 9), 1, 0}, 0).isEmpty());
}

TEST_F(TimelineTest, DaylightSavingDayStillSpansADay) {
    // 2023-03-26 is 23 hours long in Berlin and 24 in Shanghai; the axis is 86,400 s in both.
    for (const char* zone : {"Europe/Berlin", "Asia/Shanghai"}) {
        SCOPED_TRACE(zone);
        testenv::ScopedTimeZone tz(zone);
        const QDate spring(2023, 3, 26);
        // The zone took effect: Berlin's day is an hour short.
        EXPECT_EQ(at(spring, 23, 59, 59) - at(spring, 0),
                  std::string(zone) == "Europe/Berlin" ? 82799 : 86399);
        timeline->setDate(QDateTime(spring, QTime(0, 0)));
        timeline->setCurrentTime(at(spring, 12), nullptr);
        showAt();
        const float s = 826.0f / 86400.0f;
        EXPECT_EQ(timeline->xToTime(970.0f), at(spring, 23, 59, 59));
        EXPECT_EQ(timeline->xToTime(144.0f), at(spring, 0));
        EXPECT_NEAR(timeline->timeToX(at(spring, 12)), 144 + 43200 * s, 0.01);
        EXPECT_NEAR(timeline->timeToX(at(spring, 23, 59, 59)), 144 + 86399 * s, 0.01);
        const QRectF whole =
            timeline->sectionRect({at(spring, 0), at(spring, 23, 59, 59), 1, 0}, 0);
        EXPECT_NEAR(whole.width(), 86399 * s, 0.01);
    }
}

TEST_F(TimelineTest, WheelZoomsByWholeNotches) {
    showAt();
    addThreeRows();
    // One notch: ×1.125, truncated.
    wheel(500, 120);
    EXPECT_EQ(bar->maximum() + bar->pageStep(), int(826 * 1.125f));
    // Two notches in one event: ×2.25 of the total as it stands.
    const int before = bar->maximum() + bar->pageStep();
    wheel(500, 240);
    EXPECT_EQ(bar->maximum() + bar->pageStep(), int(before * 2.25f));
    // Zooming in stops at 24 pages (one hour per page), level 4.
    for (int i = 0; i < 40; ++i) {
        wheel(500, 120);
    }
    EXPECT_EQ(bar->maximum(), 23 * 826);
    EXPECT_EQ(ruler->level(), 4);
    // Zooming out stops at one page, level 0.
    for (int i = 0; i < 60; ++i) {
        wheel(500, -120);
    }
    EXPECT_EQ(bar->maximum(), 0);
    EXPECT_EQ(bar->value(), 0);
    EXPECT_EQ(ruler->level(), 0);
    // Outside the time area the wheel does nothing.
    wheel(100, 120);
    wheel(980, 120);
    EXPECT_EQ(bar->maximum(), 0);
}

TEST_F(TimelineTest, PartNotchesAddUpToOneNotch) {
    showAt();
    // Seven eighths of a notch change nothing; the eighth makes exactly one notch.
    for (int i = 0; i < 7; ++i) {
        wheel(500, 15);
        EXPECT_EQ(bar->maximum(), 0) << i;
    }
    wheel(500, 15);
    EXPECT_EQ(bar->maximum() + bar->pageStep(), int(826 * 1.125f));
    // A turn back drops what was left of the other direction.
    wheel(500, 60);
    wheel(500, -60);
    EXPECT_EQ(bar->maximum() + bar->pageStep(), int(826 * 1.125f));
    wheel(500, -60);
    EXPECT_EQ(bar->maximum(), 0);
}

TEST_F(TimelineTest, WheelKeepsTheTimeUnderThePointer) {
    showAt();
    addThreeRows();
    move(QPointF(600, 30), Qt::NoButton);
    const qlonglong under = timeline->hoverTime();
    for (int i = 0; i < 10; ++i) {
        wheel(600, 120);
    }
    EXPECT_NEAR(timeline->xToTime(600.0f), under, 10 / (bar->maximum() + 826.0) * 86400 + 1);
}

TEST(TimelineZoomTest, LevelOfRatio) {
    const struct {
        double ratio;
        int level;
    } cases[] = {{1.0, 0}, {1.9, 0},  {2, 1},  {3.99, 1}, {4, 2},
                 {8, 3},   {11.9, 3}, {12, 4}, {24, 4}};
    for (const auto& c : cases) {
        EXPECT_EQ(KXTimelineWidget::zoomLevelForRatio(c.ratio), c.level) << c.ratio;
    }
}

TEST_F(TimelineTest, ResetZoomCentresTheCurrentTime) {
    showAt();
    timeline->updateScrollRange();
    EXPECT_EQ(bar->maximum(), 23 * 826);
    EXPECT_EQ(ruler->level(), 4);
    EXPECT_NEAR(timeline->timeToX(at(day, 12)), 144 + 413, 1.0);
    // Near midnight the view cannot scroll past the day's start.
    timeline->setCurrentTime(at(day, 0, 5), nullptr);
    timeline->updateScrollRange();
    EXPECT_EQ(bar->value(), 0);
    // A new width keeps the ratio and the position.
    timeline->setCurrentTime(at(day, 12), nullptr);
    timeline->updateScrollRange();
    timeline->resize(574, 72);  // page step 400
    QCoreApplication::processEvents();
    EXPECT_EQ(bar->pageStep(), 400);
    EXPECT_EQ(bar->maximum(), int(float(23 * 826) * 400 / 826));
    EXPECT_NEAR(timeline->timeToX(at(day, 12)), 144 + 200, 2.0);
}

TEST_F(TimelineTest, ZeroWidthTimeAreaDividesNothing) {
    showAt(144 + 30);
    EXPECT_EQ(bar->pageStep(), 0);
    // Everything reads midnight rather than dividing by a zero scale.
    EXPECT_EQ(timeline->xToTime(150.0f), at(day, 0));
    timeline->addRow(makeRow("cam-1", "Gate"));
    const QImage shot = testenv::grabWidget(timeline.get());
    EXPECT_FALSE(shot.isNull());
    // Growing from no time area keeps the zoom as it was instead of dividing by 0.
    timeline->resize(1000, 72);
    QCoreApplication::processEvents();
    EXPECT_EQ(bar->pageStep(), 826);
    EXPECT_EQ(bar->maximum(), 0);
}

TEST_F(TimelineTest, PressesSelectAndSeek) {
    QSignalSpy seeks(timeline.get(), &KXTimelineWidget::signalCurrentTimeSeekTo);
    QSignalSpy selects(timeline.get(), &KXTimelineWidget::signalCurrentSelectIndex);
    showAt(1000, 100);
    // With no rows a press does nothing.
    QTest::mouseClick(timeline.get(), Qt::LeftButton, Qt::NoModifier, QPoint(500, 10));
    EXPECT_EQ(seeks.count(), 0);
    EXPECT_EQ(selects.count(), 0);

    addThreeRows();
    ASSERT_EQ(timeline->height(), 100);
    // The label column selects without seeking.
    QTest::mouseClick(timeline.get(), Qt::LeftButton, Qt::NoModifier, QPoint(60, 30));
    ASSERT_EQ(selects.count(), 1);
    EXPECT_EQ(selects.takeFirst().at(0).toString(), QStringLiteral("cam-2"));
    EXPECT_EQ(timeline->selectedRow(), 1);
    EXPECT_EQ(seeks.count(), 0);
    // Below the rows in the time area: a seek, the selection stays.
    QTest::mouseClick(timeline.get(), Qt::LeftButton, Qt::NoModifier, QPoint(557, 90));
    EXPECT_EQ(selects.count(), 0);
    EXPECT_EQ(timeline->selectedRow(), 1);
    ASSERT_EQ(seeks.count(), 1);
    EXPECT_EQ(seeks.takeFirst().at(0).toLongLong(), timeline->xToTime(557.0f));
    EXPECT_EQ(timeline->currentTime(), timeline->xToTime(557.0f));
    // On a row in the time area: both.
    QTest::mouseClick(timeline.get(), Qt::LeftButton, Qt::NoModifier, QPoint(300, 60));
    EXPECT_EQ(selects.count(), 1);
    EXPECT_EQ(timeline->selectedRow(), 2);
    EXPECT_EQ(seeks.count(), 1);
    // The right margin does neither seek.
    QTest::mouseClick(timeline.get(), Qt::LeftButton, Qt::NoModifier, QPoint(985, 90));
    EXPECT_EQ(seeks.count(), 1);
}

TEST_F(TimelineTest, HandlesDragAndSwapOnRelease) {
    timeline->setEditMode(true);
    showAt();
    EXPECT_EQ(timeline->rightMargin(), 16);
    EXPECT_EQ(bar->pageStep(), 840);
    EXPECT_EQ(ruler->leftMargin(), 144);
    EXPECT_EQ(ruler->rightMargin(), 16);
    timeline->addRow(makeRow("cam-1", "Gate", {{at(day, 8), at(day, 16), 1, 0}}));
    // Two minutes apart: both handles are within 4 px of a press at the start, which wins.
    timeline->setEditStart(at(day, 10));
    timeline->setEditEnd(at(day, 10, 2));
    QSignalSpy edits(timeline.get(), &KXTimelineWidget::signalEditTimeSeekTo);
    QSignalSpy seeks(timeline.get(), &KXTimelineWidget::signalCurrentTimeSeekTo);
    const float xs = timeline->timeToX(at(day, 10));
    QTest::mousePress(timeline.get(), Qt::LeftButton, Qt::NoModifier, QPoint(int(xs + 1), 12));
    EXPECT_EQ(timeline->dragMode(), 1);
    EXPECT_EQ(seeks.count(), 0);
    // Past the end handle: the start is reported later than the end while dragging.
    const float drop = timeline->timeToX(at(day, 13));
    move(QPointF(drop, 12), Qt::LeftButton);
    ASSERT_EQ(edits.count(), 1);
    const qlonglong dragged = edits.at(0).at(0).toLongLong();
    EXPECT_EQ(dragged, timeline->xToTime(drop));
    EXPECT_GT(dragged, edits.at(0).at(1).toLongLong());
    EXPECT_EQ(edits.at(0).at(1).toLongLong(), at(day, 10, 2));
    // The release seeks to the drop point and swaps the bounds.
    QTest::mouseRelease(timeline.get(), Qt::LeftButton, Qt::NoModifier, QPoint(int(drop), 12));
    ASSERT_EQ(seeks.count(), 1);
    EXPECT_EQ(seeks.at(0).at(0).toLongLong(), timeline->xToTime(float(int(drop))));
    EXPECT_EQ(timeline->editStart(), at(day, 10, 2));
    EXPECT_EQ(timeline->editEnd(), dragged);
    EXPECT_EQ(timeline->dragMode(), 0);

    // The end handle alone is hit within 4 px, and never beyond.
    const float xe = timeline->timeToX(timeline->editEnd());
    QTest::mousePress(timeline.get(), Qt::LeftButton, Qt::NoModifier, QPoint(int(xe) - 3, 12));
    EXPECT_EQ(timeline->dragMode(), 2);
    QTest::mouseRelease(timeline.get(), Qt::LeftButton, Qt::NoModifier, QPoint(int(xe) - 3, 12));
    QTest::mousePress(timeline.get(), Qt::LeftButton, Qt::NoModifier, QPoint(int(xe) + 6, 12));
    EXPECT_EQ(timeline->dragMode(), 0);
    QTest::mouseRelease(timeline.get(), Qt::LeftButton, Qt::NoModifier, QPoint(int(xe) + 6, 12));
}

TEST_F(TimelineTest, LongDeviceIdsAreKeptWhole) {
    // Ids longer than the device records' 64 characters (a recorder's channel behind a relay
    // names its parent too) keep rows of their own and are found by their own text.
    showAt();
    const std::string stem(70, 'R');
    const std::string first = stem + "-CH-0001";
    const std::string second = stem + "-CH-0002";
    timeline->addRow(makeRow(first.c_str(), "one", {{at(day, 1), at(day, 2), 1, 7}}));
    timeline->addRow(makeRow(second.c_str(), "two", {{at(day, 3), at(day, 4), 2, 9}}));
    KXTimelineDeviceRow found;
    timeline->findRow(second.c_str(), found);
    EXPECT_EQ(found.name, QStringLiteral("two"));
    EXPECT_EQ(found.deviceIdText(), QString::fromStdString(second));
    timeline->findRow(first.c_str(), found);
    EXPECT_EQ(found.name, QStringLiteral("one"));
    // The 64-character prefix that a cut copy would have kept names neither row.
    KXTimelineDeviceRow none;
    timeline->findRow(first.substr(0, 64).c_str(), none);
    EXPECT_TRUE(none.name.isEmpty());
}

TEST_F(TimelineTest, RowsByWholeDeviceId) {
    showAt();
    // Two channels of one recorder share their first 11 characters.
    const char* first = "REC-00042-CH-0001-AB";
    const char* second = "REC-00042-CH-0002-AB";
    ASSERT_EQ(std::strlen(first), 20u);
    timeline->addRow(makeRow(first, "one", {{at(day, 1), at(day, 2), 1, 7}}));
    timeline->addRow(makeRow(second, "two", {{at(day, 3), at(day, 4), 2, 9}}));
    KXTimelineDeviceRow found;
    timeline->findRow(second, found);
    EXPECT_EQ(found.name, QStringLiteral("two"));
    EXPECT_EQ(found.deviceId, second);
    ASSERT_EQ(found.sections.size(), 1);
    EXPECT_EQ(found.sections.at(0).size, 9);
    timeline->findRow(first, found);
    EXPECT_EQ(found.name, QStringLiteral("one"));
    // An unknown id leaves the output as it was.
    timeline->findRow("REC-00042-C", found);
    EXPECT_EQ(found.name, QStringLiteral("one"));

    QSignalSpy index(timeline.get(), &KXTimelineWidget::signalCurrentDeviceIndex);
    timeline->selectRow(second);
    ASSERT_EQ(index.count(), 1);
    EXPECT_EQ(index.at(0).at(0).toInt(), 1);
    // Each row keeps its own play time.
    timeline->setCurrentTime(at(day, 3, 30), second);
    timeline->removeRow(first);
    EXPECT_EQ(timeline->rowCount(), 1);
    EXPECT_EQ(timeline->selectedRow(), 1);
}

TEST_F(TimelineTest, SectionColoursFollowTheFilter) {
    showAt();
    timeline->setHighlightSelectedRow(false);
    timeline->addRow(makeRow("cam-1", "Gate",
                             {{at(day, 2), at(day, 6), 1, 0},
                              {at(day, 10), at(day, 14), 2, 0},
                              {at(day, 18), at(day, 22), 3, 0}}));
    const QColor blue(0x33, 0xA0, 0xFF);
    const QColor green(0x19, 0xB6, 0x8F);
    const int y = 12;
    const QPoint type1(int(timeline->timeToX(at(day, 4))), y);
    const QPoint type2(int(timeline->timeToX(at(day, 12))), y);
    const QPoint type3(int(timeline->timeToX(at(day, 20))), y);
    const struct {
        int filter;
        const QColor* one;
        const QColor* two;
        const QColor* three;
    } cases[] = {{3, &blue, &green, &green},
                 {1, &blue, nullptr, &blue},
                 {2, nullptr, &green, &green},
                 {0, nullptr, nullptr, nullptr}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.filter);
        timeline->setRecordTypeFilter(c.filter);
        const QImage shot = testenv::grabWidget(timeline.get());
        testenv::saveShot(shot, QStringLiteral("filter%1").arg(c.filter));
        const std::pair<QPoint, const QColor*> probes[] = {
            {type1, c.one}, {type2, c.two}, {type3, c.three}};
        for (const auto& probe : probes) {
            const QColor actual = testenv::colorAt(shot, probe.first);
            if (probe.second != nullptr) {
                EXPECT_TRUE(testenv::hasColorAt(shot, probe.first, *probe.second));
            } else {
                EXPECT_FALSE(testenv::colorNear(actual, blue, 8) ||
                             testenv::colorNear(actual, green, 8))
                    << actual.name().toStdString();
            }
        }
    }
}

TEST_F(TimelineTest, CursorAndItsPopover) {
    showAt();
    addThreeRows();
    timeline->setCurrentTime(at(day, 12), nullptr);
    const int x = int(timeline->timeToX(at(day, 12)));
    QImage shot = testenv::grabWidget(timeline.get());
    testenv::saveShot(shot);
    const QColor red(0xFF, 0x54, 0x47);
    for (int row = 0; row < 3; ++row) {
        EXPECT_TRUE(testenv::hasColorAt(shot, QPoint(x, 24 * row + 21), red)) << row;
    }
    // The popover ends at the selected row's cursor and reads its time.
    QLabel* popover = timeline->popover();
    EXPECT_TRUE(popover->isVisible());
    EXPECT_EQ(popover->text(), QStringLiteral("12:00:00"));
    EXPECT_EQ(popover->geometry().right() + 1, int(timeline->timeToX(at(day, 12))));
    EXPECT_EQ(popover->y(), 4);
    timeline->selectRow("cam-3");
    testenv::grabWidget(timeline.get());
    EXPECT_EQ(popover->y(), 48 + 4);

    // Scrolled out of view the popover hides, and comes back with the cursor.
    timeline->updateScrollRange();
    bar->setValue(0);
    shot = testenv::grabWidget(timeline.get());
    EXPECT_TRUE(popover->isHidden());
    EXPECT_FALSE(testenv::hasColorAt(shot, QPoint(x, 21), red));
    bar->setValue(bar->maximum() / 2);
    testenv::grabWidget(timeline.get());
    EXPECT_FALSE(popover->isHidden());
    EXPECT_EQ(popover->geometry().right() + 1, int(timeline->timeToX(at(day, 12))));

    // A newly added row has no cursor until a time is set for it.
    timeline->addRow(makeRow("cam-4", "Dock"));
    shot = testenv::grabWidget(timeline.get());
    const int cx = int(timeline->timeToX(at(day, 12)));
    EXPECT_TRUE(testenv::hasColorAt(shot, QPoint(cx, 21), red));
    EXPECT_FALSE(testenv::hasColorAt(shot, QPoint(cx, 72 + 21), red));
}

TEST_F(TimelineTest, EditRangeIsVeiledBetweenHandles) {
    timeline->setEditMode(true);
    showAt();
    timeline->addRow(makeRow("cam-1", "Gate", {{at(day, 6), at(day, 18), 1, 0}}));
    timeline->setEditStart(at(day, 9));
    timeline->setEditEnd(at(day, 13));
    const QImage shot = testenv::grabWidget(timeline.get());
    testenv::saveShot(shot);
    const int a = int(timeline->timeToX(at(day, 9)));
    const int b = int(timeline->timeToX(at(day, 13)));
    // The handles (8 px, centred on their times) and a darker section between them.
    EXPECT_GT(testenv::colorShare(shot, QRect(a - 3, 2, 6, 20), QColor(0xFF, 0xC4, 0x00), 10), 0.5);
    EXPECT_GT(testenv::colorShare(shot, QRect(b - 3, 2, 6, 20), QColor(0xFF, 0xC4, 0x00), 10), 0.5);
    const QColor inside = testenv::colorAt(shot, QPoint((a + b) / 2, 12));
    const QColor outside = testenv::colorAt(shot, QPoint(int(timeline->timeToX(at(day, 16))), 12));
    EXPECT_TRUE(testenv::colorNear(outside, QColor(0x33, 0xA0, 0xFF), 0));
    EXPECT_LT(inside.lightness(), outside.lightness() - 10);
}

}  // namespace
