// The playback timeline with its ruler and bar on a real X server, laid out as the playback
// page's time widget lays them out: kept as screenshots at the whole day, fully zoomed and in
// edit mode.
#include <QScrollBar>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include "support/qt_screenshots.h"
#include "tests/ui/client_resources.h"
#include "ui/kit/kxtimelinewidget.h"
#include "ui/kit/kxtimescaleview.h"

namespace {

// Shows a timeline, ruler and scroll bar in one real window and checks pixels taken from the X
// screen. Each test builds a Host, gives the timeline a date, rows and a current time, and only
// then shows the window. Screenshots start at the window's top-left corner, so positions asked of
// the timeline serve as image coordinates once its y offset is added. The zoom goes from whole day
// to full across updateScrollRange(), so x positions have to be read again after that call.
qint64 at(const QDate& day, int h, int m = 0) {
    return QDateTime(day, QTime(h, m)).toSecsSinceEpoch();
}

// The row shows the elided name while the tooltip keeps the full one, as for the long "Loading
// yard" name. Each section begins with its start and end in epoch seconds.
KXTimelineDeviceRow makeRow(const char* id, const QString& name,
                            const QList<KXTimelineSection>& sections) {
    KXTimelineDeviceRow row;
    row.name = KXTimelineWidget::elideName(name);
    row.toolTip = name;
    row.setDeviceId(id);
    row.sections = sections;
    return row;
}

// Crops the screen capture instead of rendering the widget, so the widget must be exposed, painted
// and uncovered by then.
QImage grabOnScreen(QWidget* widget) {
    const QPoint origin = widget->mapToGlobal(QPoint(0, 0));
    return testenv::grabScreen().copy(QRect(origin, widget->size()));
}

// The child widgets are parented to window and destroyed with it, so the raw pointers must not be
// deleted or outlive the Host.
struct Host {
    explicit Host(bool editMode) {
        // The id selector keeps the white on the window itself; a bare QWidget rule would cascade
        // to the children.
        window.setStyleSheet(QStringLiteral("QWidget#host{background:#FFFFFF;}"));
        window.setObjectName(QStringLiteral("host"));
        window.setAttribute(Qt::WA_StyledBackground);
        auto* layout = new QVBoxLayout(&window);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(0);
        ruler = new KXTimescaleView(&window);
        ruler->setFixedHeight(40);
        ruler->setObjectName(QStringLiteral("ruler"));
        ruler->setStyleSheet(QStringLiteral("QWidget{\n\tbackground: #F5F5F5;\n}"));
        timeline = new KXTimelineWidget(&window);
        bar = new QScrollBar(Qt::Horizontal, &window);
        layout->addWidget(ruler);
        layout->addWidget(timeline);
        layout->addWidget(bar);
        timeline->setTimescaleView(ruler);
        timeline->setScrollBar(bar);
        if (editMode) {
            timeline->setEditMode(true);
        }
        // The expected positions depend on this width: 1000 - 30 - 144 leaves 826 px of time area,
        // with its middle at 144 + 413 = 557.
        window.setFixedWidth(1000);
    }
    QWidget window;
    KXTimescaleView* ruler = nullptr;
    KXTimelineWidget* timeline = nullptr;
    QScrollBar* bar = nullptr;
};

TEST(KitTimelineXvfbTest, ThreeRowsWholeDayAndFullyZoomed) {
    initClientResources();
    Host host(false);
    // Read once, so that a run passing midnight still has all its times on one day.
    const QDate day = QDate::currentDate();
    host.timeline->setDate(QDateTime(day, QTime(0, 0)));
    host.timeline->addRow(
        makeRow("cam-1", "Front gate",
                {{at(day, 1), at(day, 5), 1, 0}, {at(day, 11, 40), at(day, 12, 10), 2, 0}}));
    host.timeline->addRow(
        makeRow("cam-2", "Loading yard, east corner camera", {{at(day, 10), at(day, 14), 3, 0}}));
    host.timeline->addRow(
        makeRow("cam-3", "Hall",
                {{at(day, 11, 50), at(day, 12, 20), 1, 0}, {at(day, 15), at(day, 20), 2, 0}}));
    host.timeline->setCurrentTime(at(day, 12), nullptr);
    host.window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&host.window));
    ASSERT_EQ(host.ruler->level(), 0);
    // Exposure does not mean the last paint has reached the screen, so events run a little longer
    // before the grab.
    QTest::qWait(50);
    QImage shot = grabOnScreen(&host.window);
    testenv::saveShot(shot, QStringLiteral("level0"));
    // The three rows' cursors in #FF5447 at noon.
    const int x = int(host.timeline->timeToX(at(day, 12)));
    const int top = host.timeline->y();
    for (int row = 0; row < 3; ++row) {
        // Rows are 24 px apart, so the probes lie 21, 45 and 69 px below the timeline's top.
        EXPECT_TRUE(
            testenv::hasColorAt(shot, QPoint(x, top + 24 * row + 21), QColor(0xFF, 0x54, 0x47), 2));
    }

    host.timeline->updateScrollRange();
    ASSERT_EQ(host.ruler->level(), 4);
    QTest::qWait(50);
    shot = grabOnScreen(&host.window);
    testenv::saveShot(shot, QStringLiteral("level4"));
    // Fully zoomed, noon sits in the middle of the time area.
    EXPECT_NEAR(host.timeline->timeToX(at(day, 12)), 144 + (1000 - 30 - 144) / 2, 1.0);
    // 12:05 is inside the first row's 11:40 to 12:10 section and to the right of the noon cursor,
    // so the section's own colour is found there.
    EXPECT_TRUE(testenv::hasColorAt(shot,
                                    QPoint(int(host.timeline->timeToX(at(day, 12, 5))), top + 12),
                                    QColor(0x19, 0xB6, 0x8F), 2));
}

TEST(KitTimelineXvfbTest, EditModeWithBothHandles) {
    initClientResources();
    Host host(true);
    const QDate day = QDate::currentDate();
    host.timeline->setDate(QDateTime(day, QTime(0, 0)));
    host.timeline->addRow(
        makeRow("cam-1", "Front gate",
                {{at(day, 9), at(day, 9, 30), 1, 0}, {at(day, 9, 40), at(day, 11), 1, 0}}));
    host.timeline->setCurrentTime(at(day, 10), nullptr);
    host.timeline->setEditStart(at(day, 9, 45));
    host.timeline->setEditEnd(at(day, 10, 15));
    host.window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&host.window));
    // Must come before a and b are computed. At whole-day scale, 826 px for 24 hours, the half
    // hour between the handles would span only about 17 px.
    host.timeline->updateScrollRange();
    QTest::qWait(50);
    const QImage shot = grabOnScreen(&host.window);
    testenv::saveShot(shot);
    const int top = host.timeline->y();
    const int a = int(host.timeline->timeToX(at(day, 9, 45)));
    const int b = int(host.timeline->timeToX(at(day, 10, 15)));
    // A 6 by 20 px strip centred on the handle must be more than half yellow, which leaves room
    // for other pixels within it.
    EXPECT_GT(testenv::colorShare(shot, QRect(a - 3, top + 2, 6, 20), QColor(0xFF, 0xC4, 0x00), 10),
              0.5);
    EXPECT_GT(testenv::colorShare(shot, QRect(b - 3, top + 2, 6, 20), QColor(0xFF, 0xC4, 0x00), 10),
              0.5);
}

}  // namespace
