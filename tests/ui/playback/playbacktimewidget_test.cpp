// The playback day strip offscreen: ruler, rows and bar wired to one timeline, the relayed
// signals, vertical scrolling of the rows and the one-row edit layout.
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include "tests/ui/client_resources.h"
#include "ui/kit/kxtimelinewidget.h"
#include "ui/kit/kxtimescaleview.h"
#include "ui/playback/playbacktimewidget.h"

namespace {

KXTimelineDeviceRow makeRow(const QString& id) {
    KXTimelineDeviceRow row;
    row.name = id;
    row.toolTip = id;
    row.setDeviceId(id.toUtf8().constData());
    return row;
}

TEST(PlaybackTimeWidgetTest, FiveRowsScrollAndSignalsRelay) {
    initClientResources();
    PlaybackTimeWidget strip;
    strip.resize(1045, 148);
    strip.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&strip));
    EXPECT_EQ(strip.height(), 148);
    EXPECT_EQ(strip.scrollArea()->height(), 102);
    const QDate day(2023, 6, 14);
    strip.setDate(QDateTime(day, QTime(0, 0)));
    strip.setCurrentTime(QDateTime(day, QTime(12, 0)).toSecsSinceEpoch(), nullptr);
    for (int i = 1; i <= 5; ++i) {
        strip.addRow(makeRow(QStringLiteral("cam-%1").arg(i)));
    }
    QCoreApplication::processEvents();
    // The timeline spans the viewport and the ruler shares its bar.
    EXPECT_EQ(strip.timeline()->width(), strip.scrollArea()->viewport()->width());
    EXPECT_EQ(strip.horizontalBar()->pageStep(), strip.timeline()->width() - 30 - 144);

    QSignalSpy selects(&strip, &PlaybackTimeWidget::signalCurrentSelectTimeline);
    QSignalSpy seeks(&strip, &PlaybackTimeWidget::signalTimelineSeekTo);
    // From code: a scroll, no signal. The fifth row asks for 96 px, limited to the 18 px range.
    strip.selectRow("cam-5");
    EXPECT_EQ(strip.scrollArea()->verticalScrollBar()->value(), 18);
    strip.selectRow("nobody");
    EXPECT_EQ(strip.scrollArea()->verticalScrollBar()->value(), 18);
    strip.setCurrentTime(QDateTime(day, QTime(13, 0)).toSecsSinceEpoch(), nullptr);
    EXPECT_EQ(selects.count(), 0);
    EXPECT_EQ(seeks.count(), 0);
    // A press by the user relays both.
    QTest::mouseClick(strip.timeline(), Qt::LeftButton, Qt::NoModifier, QPoint(400, 30));
    ASSERT_EQ(selects.count(), 1);
    EXPECT_EQ(selects.at(0).at(0).toString(), QStringLiteral("cam-2"));
    ASSERT_EQ(seeks.count(), 1);
    EXPECT_EQ(seeks.at(0).at(0).toLongLong(), strip.timeline()->xToTime(400.0f));

    // The wheel over the rows' area never scrolls the rows.
    QWidget* viewport = strip.scrollArea()->viewport();
    QWheelEvent wheel(QPointF(60, 50), viewport->mapToGlobal(QPoint(60, 50)), QPoint(),
                      QPoint(0, 120), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(viewport, &wheel);
    EXPECT_EQ(strip.scrollArea()->verticalScrollBar()->value(), 18);

    KXTimelineDeviceRow found;
    strip.getRow("cam-3", found);
    EXPECT_STREQ(found.deviceId, "cam-3");
}

TEST(PlaybackTimeWidgetTest, EditModeIsOneRowWithTheBarUnderIt) {
    initClientResources();
    // In the order of the clip dialog: edit mode at once, then the one row, then shown.
    PlaybackTimeWidget strip;
    strip.resize(960, 148);
    strip.setEditMode(true);
    strip.setSelectionVisible(false);
    strip.addRow(makeRow(QStringLiteral("cam-1")));
    strip.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&strip));
    QCoreApplication::processEvents();
    EXPECT_EQ(strip.scrollArea()->height(), 24);
    EXPECT_EQ(strip.scrollArea()->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    EXPECT_EQ(strip.horizontalBar()->y(), strip.scrollArea()->y() + strip.scrollArea()->height());
    EXPECT_EQ(strip.timeline()->rightMargin(), 16);
    EXPECT_EQ(strip.timescale()->rightMargin(), 16);
    QSignalSpy edits(&strip, &PlaybackTimeWidget::signalEditTimeSeekTo);
    const QDate day(2023, 6, 14);
    strip.setCurrentTime(QDateTime(day, QTime(10, 0)).toSecsSinceEpoch(), nullptr);
    strip.setEditStart(QDateTime(day, QTime(10, 0)).toSecsSinceEpoch());
    strip.setEditEnd(QDateTime(day, QTime(10, 20)).toSecsSinceEpoch());
    strip.updateScrollRange();
    KXTimelineWidget* timeline = strip.timeline();
    const int xe = int(timeline->timeToX(QDateTime(day, QTime(10, 20)).toSecsSinceEpoch()));
    QTest::mousePress(timeline, Qt::LeftButton, Qt::NoModifier, QPoint(xe, 12));
    QMouseEvent move(QEvent::MouseMove, QPointF(xe - 40, 12), Qt::LeftButton, Qt::LeftButton,
                     Qt::NoModifier);
    QCoreApplication::sendEvent(timeline, &move);
    QTest::mouseRelease(timeline, Qt::LeftButton, Qt::NoModifier, QPoint(xe - 40, 12));
    ASSERT_EQ(edits.count(), 1);
    EXPECT_LT(edits.at(0).at(1).toLongLong(), QDateTime(day, QTime(10, 20)).toSecsSinceEpoch());
}

}  // namespace
