/*
 * Stacks a ruler, a scroll area holding the rows and a separate horizontal bar, and passes calls
 * on to one KXTimelineWidget inside that area. The timeline is handed both the ruler and the bar,
 * so panning needs no more here than a repaint request when the bar moves. Width travels inwards:
 * resizeEvent fixes the area's width, the viewport's resize then reaches eventFilter, and that
 * sets the timeline's width. Signals travel the other way, re-emitted from the timeline. The
 * viewport filter reads the area and the timeline, so both must exist before it is installed.
 */
#include "ui/playback/playbacktimewidget.h"

#include <QEvent>
#include <QResizeEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include "ui/kit/kxtimelinewidget.h"
#include "ui/kit/kxtimescaleview.h"

PlaybackTimeWidget::PlaybackTimeWidget(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("PlaybackTimeWidget"));
    setWindowTitle(QStringLiteral("PlaybackTimeWidget"));
    resize(1045, 148);
    // Only the width follows the parent. With no spacing or margins the ruler takes 40 of the 148
    // pixels and the bar's style asks for 6, which leaves the 102 given to the content widget
    // below.
    setFixedHeight(148);

    auto* layout = new QVBoxLayout(this);
    layout->setObjectName(QStringLiteral("verticalLayout"));
    layout->setSpacing(0);
    layout->setContentsMargins(0, 0, 0, 0);

    m_timescale = new KXTimescaleView(this);
    m_timescale->setObjectName(QStringLiteral("timescaleWidget"));
    m_timescale->setFixedHeight(40);
    m_timescale->setStyleSheet(QStringLiteral("QWidget{\n\tbackground: #F5F5F5;\n}"));
    layout->addWidget(m_timescale);

    m_scrollArea = new QScrollArea(this);
    m_scrollArea->setObjectName(QStringLiteral("scrollArea"));
    m_scrollArea->setFocusPolicy(Qt::WheelFocus);
    m_scrollArea->setFrameShape(QFrame::NoFrame);
    // Shown even when the rows fit, so the viewport's width does not change as rows are added or
    // removed. The style sheet makes the bar 6 wide, hence 1045 - 6 = 1039 for the contents.
    m_scrollArea->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    m_scrollArea->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scrollArea->setSizeAdjustPolicy(QAbstractScrollArea::AdjustIgnored);
    m_scrollArea->setWidgetResizable(true);
    m_scrollArea->setStyleSheet(
        // The scroll area fills its content widget with the palette's window colour; the rows
        // are drawn on white.
        QStringLiteral("QScrollArea,QWidget#scrollAreaWidgetContents{background:#FFFFFF;}"
                       "QScrollBar:horizontal{height:14px;background:transparent;}"
                       "QScrollBar:vertical{width:6px;background:transparent;}"
                       "QScrollBar::handle{background:#CCCCCC;min-width:20px;min-height:20px;}"
                       "QScrollBar::add-line,QScrollBar::sub-line{width:0px;height:0px;}"
                       "QScrollBar::add-page,QScrollBar::sub-page{background:transparent;}"));
    // Made without a parent because setWidget() below hands it to the scroll area, which then owns
    // and deletes it together with the timeline inside.
    m_contents = new QWidget();
    m_contents->setObjectName(QStringLiteral("scrollAreaWidgetContents"));
    m_contents->setGeometry(0, 0, 1039, 102);
    auto* contentLayout = new QVBoxLayout(m_contents);
    contentLayout->setObjectName(QStringLiteral("verticalLayout_2"));
    contentLayout->setSpacing(0);
    contentLayout->setContentsMargins(0, 0, 0, 0);
    m_timeline = new KXTimelineWidget(m_contents);
    m_timeline->setObjectName(QStringLiteral("timelineWidget"));
    m_timeline->setMouseTracking(true);
    m_timeline->setStyleSheet(QStringLiteral(
        ".QWidget\n{\n\tbackground-color: #FFFFFF;\n\tborder: 1px solid #E6E6E6;\n}"));
    contentLayout->addWidget(m_timeline);
    m_scrollArea->setWidget(m_contents);
    layout->addWidget(m_scrollArea);

    m_horizontalBar = new QScrollBar(Qt::Horizontal, this);
    m_horizontalBar->setObjectName(QStringLiteral("horizontalScrollBar"));
    m_horizontalBar->setStyleSheet(QStringLiteral(
        "QScrollBar:horizontal{height:6px;background:#FFFFFF;border:1px solid #E6E6E6;"
        "border-top:none;}"
        "QScrollBar::handle:horizontal{background:#CCCCCC;min-width:20px;margin:0px 1px;}"
        "QScrollBar::add-line:horizontal,QScrollBar::sub-line:horizontal{width:0px;}"
        "QScrollBar::add-page:horizontal,QScrollBar::sub-page:horizontal{background:none;}"));
    layout->addWidget(m_horizontalBar);

    // The filter sits on the viewport, not on the area, because that is where wheel events over
    // the rows arrive and whose size already excludes the vertical bar.
    m_scrollArea->viewport()->installEventFilter(this);
    m_timeline->setTimescaleView(m_timescale);
    m_timeline->setScrollBar(m_horizontalBar);
    m_timescale->raise();
    m_timeline->raise();

    connect(m_timeline, &KXTimelineWidget::signalCurrentTimeSeekTo, this,
            &PlaybackTimeWidget::signalTimelineSeekTo);
    // A direct connection runs the relay inside the timeline's own emit, so listeners connected
    // directly have finished before the timeline goes on.
    connect(m_timeline, &KXTimelineWidget::signalEditTimeSeekTo, this,
            &PlaybackTimeWidget::signalEditTimeSeekTo, Qt::DirectConnection);
    connect(m_timeline, &KXTimelineWidget::signalCurrentSelectIndex, this,
            &PlaybackTimeWidget::signalCurrentSelectTimeline, Qt::DirectConnection);
    connect(m_horizontalBar, &QScrollBar::valueChanged, this,
            &PlaybackTimeWidget::slotHorSliderValueChanged, Qt::DirectConnection);
    connect(m_timeline, &KXTimelineWidget::signalCurrentDeviceIndex, this,
            &PlaybackTimeWidget::slotVericalScrollbarValueChange);
}

void PlaybackTimeWidget::addRow(const KXTimelineDeviceRow& row) {
    m_timeline->addRow(row);
}

void PlaybackTimeWidget::clearRows() {
    m_timeline->clearRows();
}

void PlaybackTimeWidget::removeRow(const char* deviceId) {
    m_timeline->removeRow(deviceId);
}

void PlaybackTimeWidget::getRow(const char* deviceId, KXTimelineDeviceRow& out) const {
    m_timeline->findRow(deviceId, out);
}

void PlaybackTimeWidget::selectRow(const char* deviceId) {
    m_timeline->selectRow(deviceId);
}

// Seconds since the epoch. The playback page passes a device's key with a time that its window
// reported, and null when a seek moves the time for the whole strip.
void PlaybackTimeWidget::setCurrentTime(qlonglong time, const char* deviceId) {
    m_timeline->setCurrentTime(time, deviceId);
}

qlonglong PlaybackTimeWidget::currentTime() const {
    return m_timeline->currentTime();
}

void PlaybackTimeWidget::setDate(const QDateTime& date) {
    m_timeline->setDate(date);
}

void PlaybackTimeWidget::setEditStart(qlonglong time) {
    m_timeline->setEditStart(time);
}

void PlaybackTimeWidget::setEditEnd(qlonglong time) {
    m_timeline->setEditEnd(time);
}

void PlaybackTimeWidget::updateScrollRange() {
    m_timeline->updateScrollRange();
}

void PlaybackTimeWidget::setSelectionVisible(bool visible) {
    m_timeline->setHighlightSelectedRow(visible);
}

void PlaybackTimeWidget::setRecordTypeFilter(int filter) {
    m_timeline->setRecordTypeFilter(filter);
}

void PlaybackTimeWidget::setEditMode(bool editMode) {
    m_timeline->setEditMode(editMode);
    // Read after the timeline has switched mode, since the area copies whatever height the
    // timeline has at this moment.
    m_scrollArea->setFixedHeight(m_timeline->height());
    m_scrollArea->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The strip keeps its height; the space left below the bar stays empty, so the layout
    // keeps the bar right under the one row instead of spreading the gap around it. The form
    // holds ruler, area and bar; a fourth item is that stretch, added by an earlier call.
    auto* box = static_cast<QVBoxLayout*>(layout());
    if (box->count() == 3) {
        box->addStretch(1);
    }
    // Places the bar at once instead of waiting for the next layout pass: with the area at y = 40
    // and h pixels high, the bar goes to 40 + h.
    m_horizontalBar->move(m_scrollArea->x(), m_scrollArea->y() + m_scrollArea->height());
}

void PlaybackTimeWidget::slotHorSliderValueChanged(int /*iValue*/) {
    m_timeline->update();
}

// Turns a row index into pixels, which works because rows share one height: index 3 scrolls to 3 *
// kRowHeight. The bar limits the value to its range, so an index near the end stops at the bottom.
void PlaybackTimeWidget::slotVericalScrollbarValueChange(int iIndex) {
    m_scrollArea->verticalScrollBar()->setValue(iIndex * KXTimelineWidget::kRowHeight);
}

bool PlaybackTimeWidget::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_scrollArea->viewport()) {
        if (event->type() == QEvent::Wheel) {
            // The rows never scroll with the wheel: over the time area it zooms the timeline.
            event->ignore();
            return true;
        }
        if (event->type() == QEvent::Resize) {
            // Example: an area 1045 wide whose viewport is 1039 tells the timeline of a 6 pixel
            // bar and makes it 1039 wide. The resize event itself is not consumed, so the viewport
            // still handles it.
            const int width = static_cast<QResizeEvent*>(event)->size().width();
            // The ruler spans the timeline and the vertical bar beside it: the bar's own width
            // (the style sheet's), so that the ruler never outgrows the strip.
            m_timeline->setHostScrollBarWidth(m_scrollArea->width() - width);
            m_timeline->setFixedWidth(width);
        }
    }
    return QWidget::eventFilter(watched, event);
}

void PlaybackTimeWidget::resizeEvent(QResizeEvent* event) {
    m_scrollArea->setFixedWidth(event->size().width());
    QWidget::resizeEvent(event);
}
