/*
 * Paints one day of recordings as device rows over a pixel axis and turns mouse input on that axis
 * into times. The scroll bar holds zoom and position; the conversions read it afresh for drawing
 * and hit tests, so zooming means changing the bar's range and value. Mouse handlers store a
 * selection, a seek time or a clip end, emit a signal and ask for a repaint, and paintEvent()
 * draws from that state and places the popover. The red cursors follow setCurrentTime(), not the
 * seek itself. Set the ruler before the bar, because setScrollBar() hands the bar to the ruler
 * known by then.
 */
#include "ui/kit/kxtimelinewidget.h"

#include <QCursor>
#include <QFont>
#include <QFontMetrics>
#include <QHelpEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOption>
#include <QToolTip>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "ui/kit/kxtimescaleview.h"

namespace {

// elideName() measures with this family at 12 px and drawRows() paints with the same; if one
// changes alone, elided names no longer fit the label column.
const QString kFontFamily = QString::fromUtf8("微软雅黑");
// Qt reports wheel turns in eighths of a degree, and a usual wheel step is 15 degrees: 15 * 8 =
// 120.
constexpr int kWheelNotch = 120;
// An x far beyond the right edge: a child widget is clipped to its parent, so the popover can be
// shown there without being seen.
constexpr int kPopoverOutOfSight = 99999;

// Seconds since local midnight of a time: only the time of day places a time on the axis.
qint64 secondOfDay(qint64 time) {
    return QDateTime::fromSecsSinceEpoch(time).time().msecsSinceStartOfDay() / 1000;
}

// Builds the time from the wall clock instead of adding seconds to midnight, so it mirrors
// secondOfDay() even on days when the clocks change. The second must lie in 0..86399: 86400 would
// make an invalid QTime. The largest product, 86,399,000 ms, fits an int.
qint64 atSecondOfDay(const QDate& date, qint64 second) {
    return QDateTime(date, QTime::fromMSecsSinceStartOfDay(static_cast<int>(second) * 1000))
        .toSecsSinceEpoch();
}

}  // namespace

KXTimelineWidget::KXTimelineWidget(QWidget* parent) : QWidget(parent) {
    m_typeColors.insert(1, QColor(51, 160, 255));
    m_typeColors.insert(2, QColor(25, 182, 143));
    // Gives xToTime() a day to work on before the first setCurrentTime().
    m_currentTime = QDateTime(QDate::currentDate(), QTime(0, 0)).toSecsSinceEpoch();

    m_popover = new QLabel(this);
    m_popover->setStyleSheet(QString::fromUtf8(
        "QLabel{image:url(:/ZorvaUtility/Resources/popover_play time.png);font-family:"
        "MicrosoftYaHei;font-size:10px;color:#FFFFFF;line-height:14px;background:transparent}"));
    m_popover->setFixedSize(52, 16);
    m_popover->setAlignment(Qt::AlignCenter);
    m_popover->setText(QStringLiteral("00:00:00"));
    m_popover->move(kPopoverOutOfSight, 4);
    m_popover->hide();
    // Without tracking, moves would arrive only while a button is held, and the hover line, the
    // handle cursor and m_hoverTime would not follow the pointer.
    setAttribute(Qt::WA_MouseTracking);
}

void KXTimelineWidget::setTimescaleView(KXTimescaleView* view) {
    m_ruler = view;
    if (m_ruler != nullptr) {
        // The ruler is wider than the timeline by the host's scroll bar, so its right margin grows
        // by the same width. With a timeline of 1174 px and a bar of 14 px, the ruler's time area
        // ends at 1188 - 44 = 1144, just as the timeline's does at 1174 - 30.
        m_ruler->setMargins(kLabelWidth, m_rightMargin + m_hostScrollBarWidth);
    }
}

void KXTimelineWidget::setHostScrollBarWidth(int width) {
    width = std::max(width, 0);
    if (width == m_hostScrollBarWidth) {
        return;
    }
    m_hostScrollBarWidth = width;
    // In edit mode the ruler spans the timeline alone.
    if (m_ruler != nullptr && !m_editMode) {
        m_ruler->setMargins(kLabelWidth, m_rightMargin + m_hostScrollBarWidth);
        m_ruler->setFixedWidth(this->width() + m_hostScrollBarWidth);
    }
}

void KXTimelineWidget::setScrollBar(QScrollBar* scrollBar) {
    m_scrollBar = scrollBar;
    if (m_scrollBar != nullptr) {
        // An empty range until updateScrollRange() or rescaleToWidth() gives the bar a page step.
        m_scrollBar->setRange(0, 0);
        m_scrollBar->setValue(0);
        m_scrollBar->setTracking(true);
    }
    if (m_ruler != nullptr) {
        m_ruler->setScrollBar(m_scrollBar);
    }
}

void KXTimelineWidget::hidePopoverOutOfSight() {
    m_popover->move(kPopoverOutOfSight, 4);
}

void KXTimelineWidget::addRow(const KXTimelineDeviceRow& row) {
    if (m_rows.isEmpty()) {
        // The next paint places the popover at the cursor or hides it.
        hidePopoverOutOfSight();
        m_popover->show();
    }
    m_rows.append(row);
    // -1 means no play time yet: timeToX() turns it into -1, left of the time area, so no cursor
    // is drawn. The map is keyed by id, so rows with the same id share one time, and adding an id
    // again resets it.
    m_rowTimes.insert(row.deviceIdText(), -1);
    adjustHeight();
    update();
}

void KXTimelineWidget::clearRows() {
    if (m_rows.isEmpty()) {
        return;
    }
    // The entries of m_rowTimes stay. addRow() resets the time of an id that comes back, whereas a
    // row brought back by setRows() shows its former time.
    m_rows.clear();
    adjustHeight();
    m_popover->hide();
    update();
}

void KXTimelineWidget::removeRow(const char* deviceId) {
    // Goes backwards so that a removal does not shift the rows still to be checked; each row with
    // this id goes, not just the first.
    for (int i = m_rows.size() - 1; i >= 0; --i) {
        if (m_rows.at(i).hasDeviceId(deviceId)) {
            m_rows.removeAt(i);
        }
    }
    adjustHeight();
    if (m_rows.isEmpty()) {
        m_popover->hide();
    }
    update();
}

// Leaves out untouched when no row matches, so the caller must fill it beforehand or check its id
// afterwards.
void KXTimelineWidget::findRow(const char* deviceId, KXTimelineDeviceRow& out) const {
    // When a key was added twice the latest row wins, as it does for the key's play time.
    for (int i = m_rows.size() - 1; i >= 0; --i) {
        if (m_rows.at(i).hasDeviceId(deviceId)) {
            out = m_rows.at(i);
            return;
        }
    }
}

// An unknown id keeps the present selection. If several rows carry the id, the signal is sent for
// each of them and the last one stays selected.
void KXTimelineWidget::selectRow(const char* deviceId) {
    for (int i = 0; i < m_rows.size(); ++i) {
        if (m_rows.at(i).hasDeviceId(deviceId)) {
            m_selectedRow = i;
            emit signalCurrentDeviceIndex(i);
        }
    }
    update();
}

// Play times are not touched: an id already in m_rowTimes keeps its cursor, and a new one has none
// until setCurrentTime() names it or passes null.
void KXTimelineWidget::setRows(const QList<KXTimelineDeviceRow>& rows) {
    m_rows = rows;
    adjustHeight();
}

// Moves the red cursor of one device, or of all present rows when deviceId is null. m_currentTime
// changes in both cases, and with it the day that xToTime() answers in.
void KXTimelineWidget::setCurrentTime(qlonglong time, const char* deviceId) {
    m_currentTime = time;
    if (deviceId != nullptr) {
        // Goes through a row so that the map key is converted exactly as in addRow() and
        // drawPlayCursors().
        KXTimelineDeviceRow key;
        key.setDeviceId(deviceId);
        m_rowTimes.insert(key.deviceIdText(), time);
    } else {
        for (const KXTimelineDeviceRow& row : m_rows) {
            m_rowTimes.insert(row.deviceIdText(), time);
        }
    }
    update();
}

void KXTimelineWidget::setEditStart(qlonglong time) {
    m_editStart = time;
    update();
}

void KXTimelineWidget::setEditEnd(qlonglong time) {
    m_editEnd = time;
    update();
}

void KXTimelineWidget::setEditMode(bool editMode) {
    m_editMode = editMode;
    m_rightMargin = kEditRightMargin;
    setFixedHeight(kRowHeight);
    if (m_ruler != nullptr) {
        m_ruler->setMargins(kLabelWidth, kEditRightMargin);
        m_ruler->setFixedWidth(width());
    }
    update();
}

void KXTimelineWidget::setRecordTypeFilter(int filter) {
    m_recordTypeFilter = filter;
    update();
}

void KXTimelineWidget::setHover(bool hover) {
    m_hover = hover;
    setRulerHover(hover);
}

void KXTimelineWidget::setRulerHover(bool hover) {
    if (m_ruler != nullptr) {
        m_ruler->setHover(hover);
    }
}

// The height found on the first call becomes the lower limit for good. With a first height of 100,
// three rows (72 px) leave the widget at 100 and five rows make it 120.
void KXTimelineWidget::adjustHeight() {
    if (m_firstHeight < 0) {
        m_firstHeight = height();
    }
    setFixedHeight(std::max(kRowHeight * static_cast<int>(m_rows.size()), m_firstHeight));
}

// The limit of 120 px belongs to the text start at x = 12 in drawRows(): a name ends by 132,
// before the time area at 144.
QString KXTimelineWidget::elideName(const QString& name) {
    QFont font(kFontFamily);
    font.setPixelSize(12);
    return QFontMetrics(font).elidedText(name, Qt::ElideRight, 120);
}

// The ratio is the whole day's width over the visible width, and the result indexes the ruler's
// tick table. At a ratio of 3 a page shows 8 hours, and level 1 gives hourly ticks.
int KXTimelineWidget::zoomLevelForRatio(double ratio) {
    if (ratio < 2.0) {
        return 0;
    }
    if (ratio < 4.0) {
        return 1;
    }
    if (ratio < 8.0) {
        return 2;
    }
    if (ratio < 12.0) {
        return 3;
    }
    return 4;
}

// This and the next two read 0 without a bar, which makes scale() 0 as well; code that divides by
// the scale must check for that.
int KXTimelineWidget::scrollValue() const {
    return m_scrollBar ? m_scrollBar->value() : 0;
}

int KXTimelineWidget::pageStep() const {
    return m_scrollBar ? m_scrollBar->pageStep() : 0;
}

int KXTimelineWidget::scrollMaximum() const {
    return m_scrollBar ? m_scrollBar->maximum() : 0;
}

// Pixels per second. A page of 1000 and a maximum of 23000 give 24000 / 86400, about 0.28, so one
// hour fills the page.
float KXTimelineWidget::scale() const {
    return static_cast<float>(static_cast<double>(pageStep() + scrollMaximum()) /
                              static_cast<double>(kDaySeconds));
}

// A date set by the host wins over the day of the current time. It decides which day's part of a
// section sectionRect() shows.
QDate KXTimelineWidget::shownDay() const {
    return m_date.isValid() ? m_date.date() : QDateTime::fromSecsSinceEpoch(m_currentTime).date();
}

// An unset time (0 or less) gives -1, which lies left of the label column's end and so fails the
// range checks of the drawing code. Other times may also land outside the time area when scrolled
// out of view; callers check.
float KXTimelineWidget::timeToX(qlonglong time) const {
    if (time <= 0) {
        return -1.0f;
    }
    return static_cast<float>(secondOfDay(time)) * scale() - static_cast<float>(scrollValue()) +
           static_cast<float>(kLabelWidth);
}

qlonglong KXTimelineWidget::xToTime(float x) const {
    const float s = scale();
    qint64 second = 0;
    // A time area of 0 px has no scale; everything then reads midnight.
    if (s > 0.0f) {
        second = static_cast<qint64>((static_cast<float>(scrollValue()) + (x - kLabelWidth)) / s);
    }
    // Left of the time area (a handle dropped over the labels) reads 00:00:00, the right edge
    // 23:59:59: the result always stays on the current day.
    second = std::clamp<qint64>(second, 0, kDaySeconds - 1);
    return atSecondOfDay(QDateTime::fromSecsSinceEpoch(m_currentTime).date(), second);
}

// Returns the scroll value that puts a time offset pixels right of the time area's left edge, as
// far as the range allows. It reads the bar's maximum, so the new range must be set first.
int KXTimelineWidget::timeToScrollValue(qlonglong time, int offset) const {
    const int value = static_cast<int>(scale() * static_cast<float>(secondOfDay(time)) -
                                       static_cast<float>(offset));
    return std::clamp(value, 0, std::max(scrollMaximum(), 0));
}

QRectF KXTimelineWidget::sectionRect(const KXTimelineSection& section, int row) const {
    const QDate day = shownDay();
    const qint64 dayStart = QDateTime(day, QTime(0, 0)).toSecsSinceEpoch();
    // The last second, not the next midnight: midnight has second of day 0 and would put the end
    // of the bar left of its start.
    const qint64 dayLast = QDateTime(day, QTime(23, 59, 59)).toSecsSinceEpoch();
    // Cuts the section to the shown day. One from 23:00 the day before to 01:00 is drawn from
    // 00:00 to 01:00.
    const qint64 start = std::max<qint64>(section.start, dayStart);
    const qint64 end = std::min<qint64>(section.end, dayLast);
    // A section wholly on another day would otherwise be drawn at its time of day.
    if (end < start) {
        return QRectF();
    }
    const float s = scale();
    const float value = static_cast<float>(scrollValue());
    const float page = static_cast<float>(pageStep());
    const float xs = static_cast<float>(secondOfDay(start)) * s;
    const float xe = static_cast<float>(secondOfDay(end)) * s;
    // From here on xs and xe are pixels from the start of the day. A section wholly left or right
    // of the visible page is dropped; one that crosses an edge is cut there, so it never runs into
    // the labels or the right margin.
    if (xe - value <= 0.0f || xs - value >= page) {
        return QRectF();
    }
    const float left = (xs - value <= 0.0f) ? kLabelWidth : xs - value + kLabelWidth;
    const float right = (xe - value >= page) ? timeAreaRight() : xe - value + kLabelWidth;
    return QRectF(QPointF(left, kRowHeight * row + 8), QPointF(right, kRowHeight * row + 16));
}

// A colour set for the section's own type wins, also for type 3. Without one, type 3 takes the
// colour of type 1 while the filter is 1; everything else falls back to that of type 2.
QColor KXTimelineWidget::sectionColor(const KXTimelineSection& section) const {
    const auto found = m_typeColors.constFind(section.type);
    if (found != m_typeColors.constEnd()) {
        return found.value();
    }
    if (section.type == 3 && m_recordTypeFilter == 1) {
        return m_typeColors.value(1);
    }
    return m_typeColors.value(2);
}

// Zooms in fully and centres the current time. For a width of 1174 the page is 1174 - 30 - 144 =
// 1000 and the maximum 23000, so the day is 24 pages wide; noon lies at 12000 and the value
// becomes 11500.
void KXTimelineWidget::updateScrollRange() {
    if (m_scrollBar == nullptr) {
        return;
    }
    const int page = std::max(width() - m_rightMargin - kLabelWidth, 0);
    m_scrollBar->setPageStep(page);
    m_scrollBar->setRange(0, 23 * page);
    m_scrollBar->setValue(timeToScrollValue(m_currentTime, static_cast<int>(page * 0.5)));
    if (m_ruler != nullptr) {
        m_ruler->setLevel(4);
    }
    update();
}

// Keeps zoom and position when the width changes, by scaling maximum and value with the page. From
// page 1000, maximum 1000 and value 400, a page of 500 leads to 500 and 200: the day is still two
// pages wide.
void KXTimelineWidget::rescaleToWidth() {
    if (m_scrollBar == nullptr) {
        return;
    }
    const int old = m_scrollBar->pageStep();
    m_scrollBar->setFixedWidth(width());
    const int page = std::max(width() - m_rightMargin - kLabelWidth, 0);
    // Both are read before the range changes, because setRange() pulls the value into the new
    // range and the old position would be lost.
    const int maximum = m_scrollBar->maximum();
    const int value = m_scrollBar->value();
    m_scrollBar->setPageStep(page);
    // Without an earlier time area there is no ratio to scale by: the zoom stays as it was.
    if (old <= 0) {
        return;
    }
    m_scrollBar->setRange(0, static_cast<int>(static_cast<float>(maximum) * page / old));
    m_scrollBar->setValue(static_cast<int>(static_cast<float>(value) * page / old));
}

bool KXTimelineWidget::event(QEvent* event) {
    if (event->type() != QEvent::ToolTip) {
        return QWidget::event(event);
    }
    auto* help = static_cast<QHelpEvent*>(event);
    // floor() keeps a y above the widget at row -1; a plain cast would round it up to row 0.
    const int row = static_cast<int>(std::floor(help->pos().y() / double(kRowHeight)));
    if (row < 0 || row >= m_rows.size()) {
        return true;
    }
    const int x = help->pos().x();
    if (x >= kLabelWidth && x <= timeAreaRight()) {
        // Over the time area no tip is wanted, so an open one is closed and the ignored event
        // tells Qt that none was shown.
        QToolTip::hideText();
        event->ignore();
        return true;
    }
    // The text is shown as rich text for its line breaks and spacing, so it is escaped first; a
    // "<" in a name would otherwise be read as markup.
    QToolTip::showText(help->globalPos(), QStringLiteral("<p style='white-space:pre'>") +
                                              m_rows.at(row).toolTip.toHtmlEscaped());
    return true;
}

void KXTimelineWidget::mousePressEvent(QMouseEvent* event) {
    const double x = event->localPos().x();
    const double y = event->localPos().y();
    const int rows = m_rows.size();
    // The strict bounds on y keep the index within 0..rows - 1. A press on the labels selects the
    // row as well, but goes no further than the check below.
    if (y > 0 && y < kRowHeight * rows && x <= width()) {
        m_selectedRow = static_cast<int>(std::floor(y / kRowHeight));
        emit signalCurrentSelectIndex(m_rows.at(m_selectedRow).deviceIdText());
    }
    if (rows == 0 || x <= kLabelWidth || x >= timeAreaRight()) {
        return;
    }
    m_pressed = true;
    // The start is tested first, so it is the one taken when both handles overlap. With the start
    // at x = 300, a press at 304 grabs it and one at 305 seeks. Unset ends lie at -1, out of reach
    // of a press in the time area.
    if (std::abs(x - timeToX(m_editStart)) <= kHandleReach) {
        m_dragMode = 1;
    } else if (std::abs(x - timeToX(m_editEnd)) <= kHandleReach) {
        m_dragMode = 2;
    } else {
        m_dragMode = 0;
        m_currentTime = xToTime(static_cast<float>(x));
        m_hover = false;
        setRulerHover(false);
        update();
        emit signalCurrentTimeSeekTo(m_currentTime);
    }
    update();
}

void KXTimelineWidget::mouseMoveEvent(QMouseEvent* event) {
    const float x = static_cast<float>(event->localPos().x());
    const bool nearHandle = std::abs(x - timeToX(m_editStart)) <= kHandleReach ||
                            std::abs(x - timeToX(m_editEnd)) <= kHandleReach;
    if ((m_pressed && m_dragMode != 0) || nearHandle) {
        setCursor(Qt::SizeHorCursor);
    } else {
        unsetCursor();
    }
    // Kept even outside the time area, where xToTime() clamps it; wheelEvent() uses it as the time
    // to hold still.
    m_hoverTime = xToTime(x);
    if (!m_rows.isEmpty() && x >= kLabelWidth && x <= timeAreaRight()) {
        m_hover = true;
        setRulerHover(true);
        if (m_pressed && m_dragMode == 1) {
            // The dragged end may pass the other one, so the signal can carry a start later than
            // the end until the button is released. Outside the time area the end keeps its last
            // value.
            m_editStart = xToTime(x);
            emit signalEditTimeSeekTo(m_editStart, m_editEnd);
        } else if (m_pressed && m_dragMode == 2) {
            m_editEnd = xToTime(x);
            emit signalEditTimeSeekTo(m_editStart, m_editEnd);
        }
    } else {
        m_hover = false;
        setRulerHover(false);
    }
    update();
}

void KXTimelineWidget::mouseReleaseEvent(QMouseEvent* event) {
    m_pressed = false;
    // Letting go of a handle also seeks to that spot. A plain click has already sent its seek on
    // the press and sends none here.
    if (m_dragMode != 0) {
        m_dragMode = 0;
        m_currentTime = xToTime(static_cast<float>(event->localPos().x()));
        m_hover = false;
        setRulerHover(false);
        update();
        emit signalCurrentTimeSeekTo(m_currentTime);
    }
    if (m_editStart > m_editEnd) {
        std::swap(m_editStart, m_editEnd);
    }
    update();
}

void KXTimelineWidget::wheelEvent(QWheelEvent* event) {
    const float x = static_cast<float>(event->position().x());
    if (!(x > kLabelWidth && x < timeAreaRight()) || m_scrollBar == nullptr) {
        return;
    }
    // The factor below works on the bar's page step, so that must match the present width first.
    if (width() - kLabelWidth - m_rightMargin != m_scrollBar->pageStep()) {
        rescaleToWidth();
    }
    // Touchpads send parts of a notch; they are summed until they make whole notches, so that a
    // slow scroll zooms like a wheel instead of never (or by a factor of 0).
    const int delta = event->angleDelta().y();
    if ((delta > 0) != (m_wheelRemainder > 0) && m_wheelRemainder != 0) {
        m_wheelRemainder = 0;
    }
    m_wheelRemainder += delta;
    // Division and remainder both truncate towards zero, so this works in either direction: three
    // deltas of 50 make one notch and leave 30, three of -50 make -1 and leave -30. A change of
    // direction drops what was left.
    const int notches = m_wheelRemainder / kWheelNotch;
    m_wheelRemainder %= kWheelNotch;
    if (notches == 0) {
        return;
    }
    const int page = m_scrollBar->pageStep();
    const int total = m_scrollBar->maximum() + page;
    // Notches multiply the factor rather than compound it: one gives 1.125, two in one event give
    // 2.25.
    const float factor = static_cast<float>(std::abs(notches)) * 1.125f;
    int zoomed = 0;
    if (notches > 0) {
        zoomed = static_cast<int>(static_cast<float>(total) * factor);
        // Zooming in stops when a page shows one hour, zooming out when it shows the whole day.
        if (static_cast<int>(zoomed / 24.0) >= page) {
            zoomed = 24 * page;
        }
    } else {
        zoomed = std::max(static_cast<int>(static_cast<float>(total) / factor), page);
    }
    m_scrollBar->setRange(0, std::max(zoomed - page, 0));
    // A wheel that comes before any move takes the time under the wheel itself.
    const qint64 anchor = m_hoverTime >= 0 ? m_hoverTime : xToTime(x);
    // Puts the anchor back under the pointer. With page 1000, maximum 0 and noon at x = 644, one
    // notch makes the day 1125 px wide; noon moves to 562 and the value becomes 62, so noon stays
    // 500 px into the area.
    m_scrollBar->setValue(timeToScrollValue(anchor, static_cast<int>(x - kLabelWidth)));
    if (m_ruler != nullptr) {
        const double ratio =
            page > 0 ? static_cast<double>(m_scrollBar->maximum() + page) / page : 0.0;
        m_ruler->setLevel(zoomLevelForRatio(ratio));
    }
    update();
}

void KXTimelineWidget::enterEvent(QEvent* event) {
    QWidget::enterEvent(event);
    m_hover = !m_rows.isEmpty();
    setRulerHover(m_hover);
}

void KXTimelineWidget::leaveEvent(QEvent* event) {
    QWidget::leaveEvent(event);
    m_hover = false;
    setRulerHover(false);
}

void KXTimelineWidget::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    rescaleToWidth();
    if (m_ruler != nullptr) {
        m_ruler->setFixedWidth(m_editMode ? width() : width() + m_hostScrollBarWidth);
    }
    adjustHeight();
}

void KXTimelineWidget::paintEvent(QPaintEvent* event) {
    QStyleOption option;
    option.initFrom(this);
    QPainter painter(this);
    // A QWidget subclass with its own paintEvent() has to draw this primitive itself for style
    // sheet backgrounds and borders to appear.
    style()->drawPrimitive(QStyle::PE_Widget, &option, &painter, this);
    QWidget::paintEvent(event);

    drawRowSeparators(painter);
    // Drawn before the rows because its brush fills the whole row and would cover names and
    // section bars.
    if (m_highlightSelectedRow && !m_rows.isEmpty()) {
        drawSelectedRow(painter);
    }
    drawRows(painter);
    drawPlayCursors(painter);
    if (m_editMode) {
        drawEditRange(painter);
    }
    if (m_hover) {
        drawHoverLine(painter);
    }
    drawHoverRow(painter);
    // The ruler reads the same bar but does not watch it here, so it is repainted along with the
    // timeline to stay in step.
    if (m_ruler != nullptr) {
        m_ruler->update();
    }
}

void KXTimelineWidget::drawRowSeparators(QPainter& painter) {
    painter.setPen(QColor(0xE6, 0xE6, 0xE6));
    for (int i = 0; i < m_rows.size(); ++i) {
        const int y = kRowHeight * i + kRowHeight;
        painter.drawLine(0, y, width(), y);
    }
}

void KXTimelineWidget::drawSelectedRow(QPainter& painter) {
    painter.setPen(QColor(0x17, 0x85, 0xE6));
    painter.setBrush(QColor(0xE5, 0xF3, 0xFF));
    painter.drawRect(QRect(QPoint(0, kRowHeight * m_selectedRow + 1),
                           QPoint(width(), kRowHeight * m_selectedRow + kRowHeight)));
    painter.setBrush(Qt::NoBrush);
}

void KXTimelineWidget::drawRows(QPainter& painter) {
    QFont font(kFontFamily);
    font.setPixelSize(12);
    const int h = QFontMetrics(font).height();
    for (int i = 0; i < m_rows.size(); ++i) {
        painter.setFont(font);
        painter.setPen(QColor(0x66, 0x66, 0x66));
        // The y is the text's baseline: with a font height of 16, row 0 gets 24 - 6 = 18.
        painter.drawText(QPoint(12, kRowHeight * (i + 1) - (28 - h) / 2), m_rows.at(i).name);
        drawSections(painter, i);
    }
}

// Filter 0 hides all sections, 1 hides type 2 and 2 hides type 1. Type 3 passes both, since it
// stands for both kinds.
void KXTimelineWidget::drawSections(QPainter& painter, int row) {
    if (m_recordTypeFilter == 0) {
        return;
    }
    for (const KXTimelineSection& section : m_rows.at(row).sections) {
        if ((section.type == 2 && m_recordTypeFilter == 1) ||
            (section.type == 1 && m_recordTypeFilter == 2)) {
            continue;
        }
        const QRectF rect = sectionRect(section, row);
        if (rect.isEmpty()) {
            continue;
        }
        painter.fillRect(rect, sectionColor(section));
    }
}

void KXTimelineWidget::drawPlayCursors(QPainter& painter) {
    painter.setPen(QColor(255, 84, 71));
    for (int i = 0; i < m_rows.size(); ++i) {
        // An id without an entry reads 0, which timeToX() places out of view like the -1 from
        // addRow().
        const qint64 t = m_rowTimes.value(m_rows.at(i).deviceIdText(), 0);
        const float x = timeToX(t);
        if (x >= kLabelWidth && x <= timeAreaRight()) {
            painter.drawLine(QPointF(x, kRowHeight * i), QPointF(x, kRowHeight * i + kRowHeight));
            if (i == m_selectedRow) {
                m_popover->setText(
                    QDateTime::fromSecsSinceEpoch(t).toString(QStringLiteral("hh:mm:ss")));
                // The popover's right edge touches the cursor line. It belongs to the selected row
                // alone and is hidden when that row's cursor is out of view.
                m_popover->move(static_cast<int>(x - m_popover->width()), kRowHeight * i + 4);
                if (m_popover->isHidden()) {
                    m_popover->show();
                }
            }
        } else if (i == m_selectedRow) {
            m_popover->hide();
        }
    }
}

void KXTimelineWidget::drawEditRange(QPainter& painter) {
    if (m_rows.isEmpty()) {
        return;
    }
    // The ends may be crossed during a drag, so they are ordered for drawing alone. With a = 100
    // and b = 400 the shade runs from 144 to 400, and just the right handle is drawn.
    const float a = timeToX(std::min(m_editStart, m_editEnd));
    const float b = timeToX(std::max(m_editStart, m_editEnd));
    const int right = timeAreaRight();
    if (b <= kLabelWidth || a >= right) {
        return;
    }
    const int bottom = kRowHeight * m_rows.size();
    painter.fillRect(QRectF(QPointF(std::max(a, float(kLabelWidth)), 0),
                            QPointF(std::min(b, float(right)), bottom)),
                     QColor(51, 51, 51, 76));
    if (a >= kLabelWidth) {
        painter.drawPixmap(
            QRect(static_cast<int>(a - 4), 0, 8, bottom),
            QPixmap(QStringLiteral(":/ZorvaUtility/Resources/Tool/video_editing_left_light.png")));
    }
    if (b <= right) {
        painter.drawPixmap(
            QRect(static_cast<int>(b - 4), 0, 8, bottom),
            QPixmap(QStringLiteral(":/ZorvaUtility/Resources/Tool/video_editing_right_light.png")));
    }
}

void KXTimelineWidget::drawHoverLine(QPainter& painter) {
    // Takes the live pointer position, so the line is right even if the repaint had another cause
    // than a mouse move.
    const int x = mapFromGlobal(QCursor::pos()).x();
    if (x >= kLabelWidth && x <= timeAreaRight()) {
        painter.setPen(QPen(QColor(0x99, 0x99, 0x99), 1));
        painter.drawLine(x, 0, x, height());
    }
}

// Checks the pointer itself instead of m_hover, which is false over the labels, so a row is framed
// there too. The selected row already has its own frame.
void KXTimelineWidget::drawHoverRow(QPainter& painter) {
    const QPoint at = mapFromGlobal(QCursor::pos());
    if (at.x() < 0 || at.x() > width() || at.y() < 0 || at.y() > kRowHeight * m_rows.size()) {
        return;
    }
    const int r = at.y() / kRowHeight;
    if (r == m_selectedRow) {
        return;
    }
    painter.setPen(QPen(QColor(0x17, 0x85, 0xE6), 1));
    painter.setBrush(Qt::NoBrush);
    painter.drawRect(QRect(QPoint(0, kRowHeight * r + 1), QPoint(width(), kRowHeight * r + 24)));
}
