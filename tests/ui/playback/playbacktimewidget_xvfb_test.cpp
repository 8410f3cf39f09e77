// The playback day strip on an X server with openbox, driven with xdotool: five rows with the
// fifth selected (scrolled into view, framed and filled), real presses on a row and on the time
// area, the wheel over the rows, and the one-row edit mode with both handles, one of them dragged
// past the other. Every state is kept as a screenshot.
#include <QEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include "support/qt_screenshots.h"
#include "tests/ui/client_resources.h"
#include "tests/ui/xdotool_drive.h"
#include "ui/kit/kxtimelinewidget.h"
#include "ui/kit/kxtimescaleview.h"
#include "ui/playback/playbacktimewidget.h"

namespace {

const QColor kFrame(23, 133, 230);
const QColor kFill(229, 243, 255);
const QColor kHandle(0xFF, 0xC4, 0x00);
const QColor kType1(51, 160, 255);
const QColor kType2(25, 182, 143);

KXTimelineDeviceRow makeRow(const QString& id, const QString& name,
                            const QList<KXTimelineSection>& sections) {
    KXTimelineDeviceRow row;
    row.name = KXTimelineWidget::elideName(name);
    row.toolTip = name;
    row.setDeviceId(id.toUtf8().constData());
    row.sections = sections;
    return row;
}

// Counts the wheel events that reach a widget.
class WheelCount : public QObject {
public:
    int count = 0;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Wheel) {
            ++count;
        }
        return QObject::eventFilter(watched, event);
    }
};

class PlaybackTimeWidgetScreenTest : public testing::Test {
protected:
    void SetUp() override { initClientResources(); }
    qint64 at(int h, int m = 0) const { return QDateTime(day, QTime(h, m)).toSecsSinceEpoch(); }
    void showAt(QPoint topLeft) {
        strip.resize(1045, 148);
        strip.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&strip));
        ASSERT_TRUE(uidrive::settleAt(&strip, topLeft));
        strip.activateWindow();
        (void)QTest::qWaitForWindowActive(&strip, 3000);
    }
    // The strip as the screen shows it, once the screen shows what the strip paints: a grab
    // taken while a repaint is still on its way would read the pixels of the state before.
    QImage shot() {
        QImage image;
        const bool painted = uidrive::waitUntil(
            [&] {
                const QImage own = strip.grab().toImage().convertToFormat(QImage::Format_RGB32);
                const QPoint origin = strip.mapToGlobal(QPoint(0, 0));
                image = testenv::grabScreen()
                            .copy(QRect(origin, strip.size()))
                            .convertToFormat(QImage::Format_RGB32);
                return image == own;
            },
            10000);
        EXPECT_TRUE(painted) << "the screen does not show the strip as it paints itself";
        return image;
    }
    // A timeline point in the strip's coordinates.
    QPoint inStrip(QPoint timelinePoint) const {
        return strip.timeline()->mapTo(&strip, timelinePoint);
    }
    QPoint global(QPoint timelinePoint) const {
        return strip.timeline()->mapToGlobal(timelinePoint);
    }

    const QDate day = QDate::currentDate();
    PlaybackTimeWidget strip;
};

// Five rows, the fifth selected from code and then rows and times pressed with the real mouse.
TEST_F(PlaybackTimeWidgetScreenTest, FiveRowsWithSelectedRow) {
    const QStringList names = {QStringLiteral("Front gate"), QStringLiteral("Hall"),
                               QStringLiteral("Loading yard, east corner camera"),
                               QString::fromUtf8("停车场入口"), QStringLiteral("Server room")};
    strip.setDate(QDateTime(day, QTime(0, 0)));
    for (int i = 0; i < 5; ++i) {
        strip.addRow(makeRow(
            QStringLiteral("cam-%1").arg(i + 1), names.at(i),
            {{at(1 + 4 * i), at(3 + 4 * i), 1, 0}, {at(2 + 4 * i, 30), at(4 + 4 * i), 2, 0}}));
    }
    strip.setCurrentTime(at(14), nullptr);
    showAt(QPoint(100, 200));
    strip.selectRow("cam-5");
    QScrollBar* vertical = strip.scrollArea()->verticalScrollBar();
    ASSERT_TRUE(uidrive::waitUntil([&] { return vertical->value() == 18; }));

    QImage image = shot();
    testenv::saveShot(image, QStringLiteral("selected"));
    // The fifth row (timeline y 96..120) shows at strip y 40 + 96 - 18: framed in blue at its top
    // line, filled light blue inside; the fourth row is neither.
    const int top = 4 * 24 + 1;
    EXPECT_TRUE(testenv::hasColorAt(image, inStrip(QPoint(140, top)), kFrame, 2));
    EXPECT_TRUE(testenv::hasColorAt(image, inStrip(QPoint(140, top + 12)), kFill, 2));
    EXPECT_TRUE(testenv::hasColorAt(image, inStrip(QPoint(0, top + 12)), kFrame, 2));
    EXPECT_FALSE(testenv::hasColorAt(image, inStrip(QPoint(140, 3 * 24 + 12)), kFill, 2));
    // Its sections in both colours, and the ruler's grey above.
    const int x1 = int(strip.timeline()->timeToX(at(18)));
    const int x2 = int(strip.timeline()->timeToX(at(19, 30)));
    EXPECT_TRUE(testenv::hasColorAt(image, inStrip(QPoint(x1, top + 11)), kType1, 2));
    EXPECT_TRUE(testenv::hasColorAt(image, inStrip(QPoint(x2, top + 11)), kType2, 2));
    EXPECT_TRUE(testenv::hasColorAt(image, QPoint(20, 10), QColor(0xF5, 0xF5, 0xF5), 2));

    // The wheel over the rows (label column and time area) never scrolls them. Both notches
    // are checked once the timeline has had them.
    WheelCount wheels;
    strip.timeline()->installEventFilter(&wheels);
    const QPoint label = global(QPoint(60, 100));
    uidrive::xdotool({"mousemove", QString::number(label.x()), QString::number(label.y())});
    uidrive::xdotool({"click", "4"});
    uidrive::xdotool({"click", "4"});
    EXPECT_TRUE(uidrive::waitUntil([&] { return wheels.count >= 2; })) << wheels.count;
    EXPECT_EQ(vertical->value(), 18);
    const QPoint area = global(QPoint(500, 100));
    uidrive::xdotool({"mousemove", QString::number(area.x()), QString::number(area.y())});
    uidrive::xdotool({"click", "4"});
    // Over the time area it zooms the day instead.
    EXPECT_TRUE(uidrive::waitUntil([&] { return strip.horizontalBar()->maximum() > 0; }));
    EXPECT_EQ(vertical->value(), 18);

    // A real press on the third row's label selects it; one in the time area seeks.
    QSignalSpy selects(&strip, &PlaybackTimeWidget::signalCurrentSelectTimeline);
    QSignalSpy seeks(&strip, &PlaybackTimeWidget::signalTimelineSeekTo);
    ASSERT_TRUE(uidrive::clickUntil([&] { return global(QPoint(60, 2 * 24 + 12)); },
                                    [&] { return selects.count() > 0; }));
    EXPECT_EQ(selects.at(0).at(0).toString(), QStringLiteral("cam-3"));
    EXPECT_EQ(seeks.count(), 0);
    const int x = 600;
    ASSERT_TRUE(uidrive::clickUntil([&] { return global(QPoint(x, 3 * 24 + 12)); },
                                    [&] { return seeks.count() > 0; }));
    EXPECT_EQ(selects.last().at(0).toString(), QStringLiteral("cam-4"));
    EXPECT_EQ(seeks.at(0).at(0).toLongLong(), strip.timeline()->xToTime(float(x)));
    EXPECT_EQ(QDateTime::fromSecsSinceEpoch(seeks.at(0).at(0).toLongLong()).date(), day);
    image = shot();
    testenv::saveShot(image, QStringLiteral("pressed"));
    EXPECT_TRUE(testenv::hasColorAt(image, inStrip(QPoint(140, 3 * 24 + 12)), kFill, 2));
    // The strip kept the width it was shown at, and the ruler spans it exactly.
    EXPECT_EQ(strip.width(), 1045);
    EXPECT_EQ(strip.timescale()->width(), strip.width());
}

// Edit mode as the clip dialog sets it up, then the start handle dragged past the end one.
TEST_F(PlaybackTimeWidgetScreenTest, EditModeWithBothHandles) {
    strip.setEditMode(true);
    strip.setSelectionVisible(false);
    strip.addRow(makeRow(QStringLiteral("cam-1"), QStringLiteral("Front gate"),
                         {{at(9), at(9, 30), 1, 0}, {at(9, 40), at(11), 1, 0}}));
    strip.selectRow("cam-1");
    strip.setDate(QDateTime(day, QTime(0, 0)));
    strip.setCurrentTime(at(10), nullptr);
    strip.setEditStart(at(9, 50));
    strip.setEditEnd(at(10, 10));
    showAt(QPoint(100, 500));
    strip.updateScrollRange();
    ASSERT_TRUE(uidrive::waitUntil([&] { return strip.horizontalBar()->maximum() > 0; }));

    QImage image = shot();
    testenv::saveShot(image, QStringLiteral("edit"));
    EXPECT_EQ(strip.scrollArea()->height(), 24);
    EXPECT_EQ(strip.horizontalBar()->geometry().top(), strip.scrollArea()->geometry().bottom() + 1);
    const int a = int(strip.timeline()->timeToX(at(9, 50)));
    const int b = int(strip.timeline()->timeToX(at(10, 10)));
    for (const int x : {a, b}) {
        const QPoint p = inStrip(QPoint(x - 3, 2));
        EXPECT_GT(testenv::colorShare(image, QRect(p, QSize(6, 20)), kHandle, 10), 0.5) << x;
    }
    // No highlight with the selection hidden: the row's label column stays white.
    EXPECT_TRUE(testenv::hasColorAt(image, inStrip(QPoint(140, 12)), Qt::white, 2));
    // The bar, 6 px of white with the grey handle, right under the row.
    const QRect bar = strip.horizontalBar()->geometry();
    EXPECT_GT(testenv::colorShare(image, QRect(bar.left(), bar.top() + 1, bar.width(), 4),
                                  QColor(0xCC, 0xCC, 0xCC), 4),
              0.0);

    QSignalSpy edits(&strip, &PlaybackTimeWidget::signalEditTimeSeekTo);
    QSignalSpy seeks(&strip, &PlaybackTimeWidget::signalTimelineSeekTo);
    uidrive::drag(global(QPoint(a, 12)), global(QPoint(b + 60, 12)));
    ASSERT_TRUE(uidrive::waitUntil([&] { return seeks.count() == 1; }));
    ASSERT_GE(edits.count(), 1);
    // While dragging the start passed the end; on release the bounds were swapped.
    EXPECT_GT(edits.last().at(0).toLongLong(), edits.last().at(1).toLongLong());
    EXPECT_EQ(strip.timeline()->editStart(), at(10, 10));
    EXPECT_EQ(strip.timeline()->editEnd(), seeks.at(0).at(0).toLongLong());
    image = shot();
    testenv::saveShot(image, QStringLiteral("dragged"));
    const int c = int(strip.timeline()->timeToX(strip.timeline()->editEnd()));
    EXPECT_GT(
        testenv::colorShare(image, QRect(inStrip(QPoint(c - 3, 2)), QSize(6, 20)), kHandle, 10),
        0.5);
}

}  // namespace
