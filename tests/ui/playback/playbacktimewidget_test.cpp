// The playback day strip offscreen: ruler, rows and bar wired to one timeline, the relayed
// signals (only the mouse makes them), vertical scrolling of the rows, rows keyed by whole
// device ids and the one-row edit layout.
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include "support/qt_screenshots.h"
#include "tests/ui/client_resources.h"
#include "tests/ui/xdotool_drive.h"
#include "ui/kit/kxtimelinewidget.h"
#include "ui/kit/kxtimescaleview.h"
#include "ui/playback/playbacktimewidget.h"

namespace {

const QColor kPlayMark(0xFF, 0x54, 0x47);

KXTimelineDeviceRow makeRow(const QString& id, const QString& name = QString(),
                            const QList<KXTimelineSection>& sections = {}) {
    KXTimelineDeviceRow row;
    row.name = name.isEmpty() ? id : name;
    row.toolTip = row.name;
    row.setDeviceId(id.toUtf8().constData());
    row.sections = sections;
    return row;
}

class PlaybackTimeWidgetFixture : public testing::Test {
protected:
    void SetUp() override {
        initClientResources();
        strip.resize(1045, 148);
        strip.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&strip));
        strip.setDate(QDateTime(day, QTime(0, 0)));
        strip.setCurrentTime(at(12), nullptr);
    }
    qint64 at(int h, int m = 0, const QDate& on = QDate()) const {
        return QDateTime(on.isValid() ? on : day, QTime(h, m)).toSecsSinceEpoch();
    }
    // Whether the row's play mark is painted at the time (the red line down the row).
    bool playMarkAt(int row, qint64 time) {
        const QImage shot = testenv::grabWidget(strip.timeline());
        const int x = int(strip.timeline()->timeToX(time));
        return testenv::colorNear(testenv::colorAt(shot, QPoint(x, 24 * row + 20)), kPlayMark, 2);
    }
    QScrollBar* vertical() const { return strip.scrollArea()->verticalScrollBar(); }

    const QDate day{2023, 6, 14};
    PlaybackTimeWidget strip;
};

TEST(PlaybackTimeWidgetTest, FiveRowsScrollAndSignalsRelay) {
    initClientResources();
    PlaybackTimeWidget strip;
    strip.resize(1045, 148);
    strip.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&strip));
    // 148 = the 40-px ruler, the 102-px rows' area and the 6-px bar.
    EXPECT_EQ(strip.height(), 148);
    EXPECT_EQ(strip.timescale()->height(), 40);
    EXPECT_EQ(strip.scrollArea()->height(), 102);
    EXPECT_EQ(strip.horizontalBar()->height(), 6);
    EXPECT_EQ(strip.horizontalBar()->y(), 142);
    const QDate day(2023, 6, 14);
    strip.setDate(QDateTime(day, QTime(0, 0)));
    strip.setCurrentTime(QDateTime(day, QTime(12, 0)).toSecsSinceEpoch(), nullptr);
    for (int i = 1; i <= 5; ++i) {
        strip.addRow(makeRow(QStringLiteral("cam-%1").arg(i)));
    }
    // The rows' area takes the new height only after the content's and the scroll area's layouts
    // have each had their pass.
    ASSERT_TRUE(uidrive::waitUntil(
        [&] { return strip.scrollArea()->verticalScrollBar()->maximum() > 0; }, 10000));
    // The timeline spans the viewport and the ruler shares its bar. The ruler spans the strip
    // and no more, so the strip keeps the width it was given.
    EXPECT_EQ(strip.width(), 1045);
    EXPECT_EQ(strip.timescale()->width(), strip.width());
    EXPECT_EQ(strip.timeline()->width(), strip.scrollArea()->viewport()->width());
    EXPECT_EQ(strip.horizontalBar()->pageStep(), strip.timeline()->width() - 30 - 144);

    QSignalSpy selects(&strip, &PlaybackTimeWidget::signalCurrentSelectTimeline);
    QSignalSpy seeks(&strip, &PlaybackTimeWidget::signalTimelineSeekTo);
    // From code: a scroll, no signal. The fifth row asks for 96 px, limited to the 18 px range.
    strip.selectRow("cam-5");
    EXPECT_EQ(strip.scrollArea()->verticalScrollBar()->value(), 18);
    EXPECT_EQ(strip.timeline()->selectedRow(), 4);
    strip.scrollArea()->verticalScrollBar()->setValue(5);
    QSignalSpy indexes(strip.timeline(), &KXTimelineWidget::signalCurrentDeviceIndex);
    strip.selectRow("nobody");
    EXPECT_EQ(indexes.count(), 0);
    EXPECT_EQ(strip.scrollArea()->verticalScrollBar()->value(), 5);
    EXPECT_EQ(strip.timeline()->selectedRow(), 4);
    strip.selectRow("cam-5");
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
    EXPECT_EQ(found.deviceId, "cam-3");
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
    EXPECT_FALSE(strip.scrollArea()->verticalScrollBar()->isVisible());
    EXPECT_EQ(strip.horizontalBar()->y(), strip.scrollArea()->y() + strip.scrollArea()->height());
    EXPECT_EQ(strip.timeline()->rightMargin(), 16);
    EXPECT_EQ(strip.timescale()->rightMargin(), 16);
    // A second call (and a resize) keeps the bar where it is.
    strip.setEditMode(true);
    strip.resize(900, 148);
    QCoreApplication::processEvents();
    EXPECT_EQ(strip.horizontalBar()->y(), strip.scrollArea()->y() + 24);
    EXPECT_EQ(strip.height(), 148);

    QSignalSpy edits(&strip, &PlaybackTimeWidget::signalEditTimeSeekTo);
    QSignalSpy seeks(&strip, &PlaybackTimeWidget::signalTimelineSeekTo);
    const QDate day(2023, 6, 14);
    const qint64 start = QDateTime(day, QTime(10, 0)).toSecsSinceEpoch();
    const qint64 end = QDateTime(day, QTime(10, 20)).toSecsSinceEpoch();
    strip.setCurrentTime(start, nullptr);
    strip.setEditStart(start);
    strip.setEditEnd(end);
    strip.updateScrollRange();
    KXTimelineWidget* timeline = strip.timeline();
    // The end handle dragged past the start: ranges with start after end while dragging, the
    // bounds swapped on release and one seek to the release position.
    const int xe = int(timeline->timeToX(end));
    const int xs = int(timeline->timeToX(start));
    QTest::mousePress(timeline, Qt::LeftButton, Qt::NoModifier, QPoint(xe, 12));
    EXPECT_EQ(seeks.count(), 0);
    for (const int x : {xe - 40, xs - 30}) {
        QMouseEvent move(QEvent::MouseMove, QPointF(x, 12), Qt::LeftButton, Qt::LeftButton,
                         Qt::NoModifier);
        QCoreApplication::sendEvent(timeline, &move);
    }
    ASSERT_EQ(edits.count(), 2);
    EXPECT_LT(edits.at(0).at(1).toLongLong(), end);
    EXPECT_GT(edits.at(1).at(0).toLongLong(), edits.at(1).at(1).toLongLong());
    QTest::mouseRelease(timeline, Qt::LeftButton, Qt::NoModifier, QPoint(xs - 30, 12));
    ASSERT_EQ(seeks.count(), 1);
    EXPECT_EQ(seeks.at(0).at(0).toLongLong(), timeline->xToTime(float(xs - 30)));
    EXPECT_EQ(timeline->editEnd(), start);
    EXPECT_LT(timeline->editStart(), timeline->editEnd());
}

// Calls from code move the play marks but never produce the strip's signals.
TEST_F(PlaybackTimeWidgetFixture, CallsMovePlayMarksWithoutSignals) {
    QSignalSpy selects(&strip, &PlaybackTimeWidget::signalCurrentSelectTimeline);
    QSignalSpy seeks(&strip, &PlaybackTimeWidget::signalTimelineSeekTo);
    QSignalSpy edits(&strip, &PlaybackTimeWidget::signalEditTimeSeekTo);
    // A mark remembered for a key without a row is cleared when the row comes.
    strip.setCurrentTime(at(9), "cam-3");
    for (int i = 1; i <= 3; ++i) {
        strip.addRow(makeRow(QStringLiteral("cam-%1").arg(i)));
    }
    QCoreApplication::processEvents();
    EXPECT_FALSE(playMarkAt(2, at(9)));

    strip.setCurrentTime(at(15), nullptr);
    EXPECT_EQ(strip.currentTime(), at(15));
    for (int row = 0; row < 3; ++row) {
        EXPECT_TRUE(playMarkAt(row, at(15))) << row;
    }
    // A key moves its own row's mark only.
    strip.setCurrentTime(at(6), "cam-2");
    EXPECT_TRUE(playMarkAt(1, at(6)));
    EXPECT_FALSE(playMarkAt(1, at(15)));
    EXPECT_TRUE(playMarkAt(0, at(15)));
    EXPECT_TRUE(playMarkAt(2, at(15)));
    // Adding a row whose key has a mark clears that mark.
    strip.addRow(makeRow(QStringLiteral("cam-2"), QStringLiteral("again")));
    EXPECT_FALSE(playMarkAt(1, at(6)));
    EXPECT_FALSE(playMarkAt(3, at(6)));

    strip.selectRow("cam-1");
    strip.updateScrollRange();
    strip.setRecordTypeFilter(1);
    strip.setSelectionVisible(false);
    EXPECT_EQ(selects.count(), 0);
    EXPECT_EQ(seeks.count(), 0);
    EXPECT_EQ(edits.count(), 0);
}

// Presses: a row gives its key (label column included), the time area the time of day under the
// mouse on the current time's date, whatever the date set for the day shown.
TEST_F(PlaybackTimeWidgetFixture, OnlyPressesEmit) {
    QSignalSpy selects(&strip, &PlaybackTimeWidget::signalCurrentSelectTimeline);
    QSignalSpy seeks(&strip, &PlaybackTimeWidget::signalTimelineSeekTo);
    KXTimelineWidget* timeline = strip.timeline();

    // No rows: neither a seek nor a selection.
    QTest::mouseClick(timeline, Qt::LeftButton, Qt::NoModifier, QPoint(500, 10));
    QTest::mouseClick(timeline, Qt::LeftButton, Qt::NoModifier, QPoint(40, 10));
    EXPECT_EQ(selects.count(), 0);
    EXPECT_EQ(seeks.count(), 0);

    strip.addRow(makeRow(QStringLiteral("cam-1")));
    strip.addRow(makeRow(QStringLiteral("cam-2")));
    const QDate nextDay = day.addDays(1);
    strip.setCurrentTime(at(3, 0, nextDay), nullptr);

    QTest::mouseClick(timeline, Qt::LeftButton, Qt::NoModifier, QPoint(40, 36));
    ASSERT_EQ(selects.count(), 1);
    EXPECT_EQ(selects.at(0).at(0).toString(), QStringLiteral("cam-2"));
    EXPECT_EQ(seeks.count(), 0);

    const int x = 144 + (timeline->width() - 30 - 144) / 2;
    QTest::mouseClick(timeline, Qt::LeftButton, Qt::NoModifier, QPoint(x, 10));
    ASSERT_EQ(seeks.count(), 1);
    ASSERT_EQ(selects.count(), 2);
    EXPECT_EQ(selects.at(1).at(0).toString(), QStringLiteral("cam-1"));
    const QDateTime sought = QDateTime::fromSecsSinceEpoch(seeks.at(0).at(0).toLongLong());
    EXPECT_EQ(sought.date(), nextDay);
    // The whole day fits the width: the middle of the time area is about noon.
    EXPECT_NEAR(sought.time().msecsSinceStartOfDay() / 1000, 12 * 3600, 120);
    EXPECT_EQ(strip.currentTime(), seeks.at(0).at(0).toLongLong());

    // Below the rows, in the time area: a seek, but no row.
    QTest::mouseClick(timeline, Qt::LeftButton, Qt::NoModifier, QPoint(x, 80));
    EXPECT_EQ(seeks.count(), 2);
    EXPECT_EQ(selects.count(), 2);
}

// Two ids that share their first 11 characters keep rows of their own.
TEST_F(PlaybackTimeWidgetFixture, RowsKeyedByWholeIds) {
    const char* first = "REC-00042-CH-0001";
    const char* second = "REC-00042-CH-0002";
    const QString longId = QString(64, QLatin1Char('z'));
    strip.addRow(
        makeRow(QString::fromLatin1(first), QStringLiteral("one"), {{at(1), at(2), 1, 7}}));
    strip.addRow(
        makeRow(QString::fromLatin1(second), QStringLiteral("two"), {{at(3), at(4), 2, 9}}));
    strip.addRow(makeRow(longId, QStringLiteral("long")));

    KXTimelineDeviceRow found;
    strip.getRow(second, found);
    EXPECT_EQ(found.name, QStringLiteral("two"));
    ASSERT_EQ(found.sections.size(), 1);
    EXPECT_EQ(found.sections.at(0).size, 9);
    strip.getRow(first, found);
    EXPECT_EQ(found.name, QStringLiteral("one"));
    strip.getRow(longId.toLatin1().constData(), found);
    EXPECT_EQ(found.deviceIdText(), longId);
    // The 11-character prefix alone is no key; the record stays as it was.
    strip.getRow("REC-00042-C", found);
    EXPECT_EQ(found.name, QStringLiteral("long"));

    // Selecting the second scrolls and highlights it, not the first.
    strip.selectRow(second);
    EXPECT_EQ(strip.timeline()->selectedRow(), 1);

    strip.removeRow(first);
    EXPECT_EQ(strip.timeline()->rowCount(), 2);
    KXTimelineDeviceRow left;
    strip.getRow(second, left);
    EXPECT_EQ(left.name, QStringLiteral("two"));
    KXTimelineDeviceRow gone;
    strip.getRow(first, gone);
    EXPECT_TRUE(gone.name.isEmpty());

    // When a key was added twice, the last row is the one given back.
    strip.addRow(makeRow(QString::fromLatin1(second), QStringLiteral("two again")));
    strip.getRow(second, found);
    EXPECT_EQ(found.name, QStringLiteral("two again"));
    // removeRow takes every row of the key, then the play-time label goes with the last row.
    strip.removeRow(second);
    EXPECT_EQ(strip.timeline()->rowCount(), 1);
    EXPECT_FALSE(strip.timeline()->popover()->isHidden());
    strip.removeRow(longId.toLatin1().constData());
    EXPECT_EQ(strip.timeline()->rowCount(), 0);
    EXPECT_TRUE(strip.timeline()->popover()->isHidden());
}

// clearRows empties the strip and lets the area shrink back; with no rows it does nothing.
TEST_F(PlaybackTimeWidgetFixture, ClearRows) {
    for (int i = 1; i <= 6; ++i) {
        strip.addRow(makeRow(QStringLiteral("cam-%1").arg(i)));
    }
    EXPECT_TRUE(uidrive::waitUntil([&] { return vertical()->maximum() > 0; }, 10000));
    EXPECT_EQ(strip.timeline()->height(), 6 * 24);
    EXPECT_EQ(vertical()->maximum(), 6 * 24 - 102);
    strip.clearRows();
    EXPECT_TRUE(uidrive::waitUntil([&] { return vertical()->maximum() != 6 * 24 - 102; }, 10000));
    EXPECT_EQ(strip.timeline()->rowCount(), 0);
    EXPECT_TRUE(strip.timeline()->popover()->isHidden());
    EXPECT_EQ(vertical()->maximum(), 0);
    strip.clearRows();
    EXPECT_EQ(strip.timeline()->rowCount(), 0);
}

// The bar's value pans the timeline: the strip repaints at the new position.
TEST_F(PlaybackTimeWidgetFixture, HorizontalBarPans) {
    strip.addRow(makeRow(QStringLiteral("cam-1"), QString(), {{at(11, 50), at(12, 10), 1, 0}}));
    strip.setCurrentTime(at(12), nullptr);
    strip.updateScrollRange();
    QCoreApplication::processEvents();
    const int page = strip.horizontalBar()->pageStep();
    EXPECT_EQ(page, strip.timeline()->width() - 30 - 144);
    EXPECT_EQ(strip.horizontalBar()->maximum(), 23 * page);
    EXPECT_EQ(strip.timescale()->level(), 4);
    // Noon in the middle of the time area, then one page further it is out of sight.
    EXPECT_NEAR(strip.timeline()->timeToX(at(12)), 144 + page / 2, 1.0);
    EXPECT_TRUE(playMarkAt(0, at(12)));
    strip.horizontalBar()->setValue(strip.horizontalBar()->value() + page);
    EXPECT_LT(strip.timeline()->timeToX(at(12)), 144);
    const QImage shot = testenv::grabWidget(strip.timeline());
    EXPECT_EQ(testenv::colorShare(shot, QRect(144, 8, page, 8), QColor(51, 160, 255), 2), 0.0);
}

}  // namespace
