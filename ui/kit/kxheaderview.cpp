/*
 * Draws a check box and sort arrows on top of the standard header sections and turns presses on
 * them into signals. Painting feeds the mouse handling: paintSection records where each arrow
 * landed, and the press and move handlers test the pointer against that record. The box is painted
 * from m_checkState, while presses flip m_checked, and the methods differ in which of the two they
 * change. Columns have no arrow until setSortColumns names them, and that call also prepares the
 * font used to place the arrows.
 */
#include "ui/kit/kxheaderview.h"

#include <QCheckBox>
#include <QFontMetrics>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#include <QStyle>
#include <QStyleOptionButton>

namespace {

const int kSortArrowGap = 12;
const int kSortArrowTop = 12;
const int kSortArrowSize = 16;

// A state outside the three gives an empty path, which paintSection turns into a null pixmap, so
// no arrow is drawn.
QString sortArrowImage(int state) {
    switch (state) {
        case KXHeaderView::kSortNone:
            return QStringLiteral(":/ZorvaUtility/Resources/Common/gradedown_normal.png");
        case KXHeaderView::kSortUp:
            return QStringLiteral(":/ZorvaUtility/Resources/Common/gradeup_active.png");
        case KXHeaderView::kSortDown:
            return QStringLiteral(":/ZorvaUtility/Resources/Common/gradedown_active.png");
        default:
            return {};
    }
}

}  // namespace

KXHeaderView::KXHeaderView(int checkColumn, Qt::Orientation orientation, QWidget* parent)
    : QHeaderView(orientation, parent), m_checkColumn(checkColumn) {
    // The style draws the box for this hidden check box, so style sheets that address check
    // boxes apply to the header's box too.
    m_checkBox = new QCheckBox(this);
    // Hidden explicitly, because a child left alone would appear together with the header.
    m_checkBox->setVisible(false);
    // The pointer's shape follows it over the box and the arrows, not only while pressed.
    viewport()->setMouseTracking(true);
}

void KXHeaderView::setCheckBoxLeft(int x) {
    m_checkBoxLeft = x;
}

// Puts the listed columns back to no sorting. Entries of columns no longer listed stay in the map
// without effect, since the handlers and the painting check m_sortColumns first.
void KXHeaderView::setSortColumns(const QList<int>& columns) {
    m_sortColumns = columns;
    for (int column : columns) {
        m_sortStates.insert(column, kSortNone);
    }
    // Only measures the text for the arrow's position. QHeaderView draws the text in its own font,
    // so the two fonts must match for the arrow to sit right behind the text.
    m_measureFont.setPixelSize(12);
    m_measureFont.setFamily(QStringLiteral("Microsoft YaHei"));
}

int KXHeaderView::checkState() const {
    return m_checkState;
}

// The flag decides, not the picture: with m_checked false and 32 painted through setCheckEx(int),
// a press sets the flag to true, leaves 32 painted and emits true.
void KXHeaderView::toggleCheck() {
    m_checked = !m_checked;
    m_checkState = m_checked ? QStyle::State_On : QStyle::State_Off;
    updateSection(m_checkColumn);
    emit signalStateChanged(m_checked);
}

// Compares with the flag, so a call with the flag's present value returns early and leaves a state
// painted by setCheckEx(int). Emits nothing, unlike toggleCheck.
void KXHeaderView::setCheckEx(bool bCheck) {
    if (bCheck == m_checked) {
        return;
    }
    m_checked = bCheck;
    m_checkState = bCheck ? QStyle::State_On : QStyle::State_Off;
    updateSection(m_checkColumn);
}

// The number is later cast to QStyle::State, so it must be one of the style's state flags.
void KXHeaderView::setCheckEx(int iCheckStatus) {
    m_checkState = iCheckStatus;
    updateSection(m_checkColumn);
}

void KXHeaderView::mousePressEvent(QMouseEvent* event) {
    // The section under the pointer by its logical number: the check and sort columns are
    // logical sections, and a moved section must still answer for itself.
    const int section = logicalIndexAt(event->pos());
    // Outside the sections logicalIndexAt returns -1; the first test stops that from matching a
    // check column of -1.
    if (section >= 0 && section == m_checkColumn) {
        toggleCheck();
    }
    if (m_sortColumns.contains(section)) {
        const auto found = m_sortRects.constFind(section);
        if (found != m_sortRects.constEnd() && found.value().contains(event->pos())) {
            // Computed before the loop below, which clears this column as well. From 2 (down) the
            // next state is (2 + 1) % 3 = 0, no sorting. After the loop at most one column carries
            // a direction.
            const int state = (m_sortStates.value(section) + 1) % 3;
            for (int column : qAsConst(m_sortColumns)) {
                m_sortStates.insert(column, kSortNone);
            }
            m_sortStates.insert(section, state);
            viewport()->update();
            emit signalSortClicked(section, state);
        }
    }
    QHeaderView::mousePressEvent(event);
}

void KXHeaderView::mouseMoveEvent(QMouseEvent* event) {
    const int section = logicalIndexAt(event->pos());
    if (QWidget* owner = parentWidget()) {
        Qt::CursorShape shape =
            section >= 0 && section == m_checkColumn ? Qt::PointingHandCursor : Qt::ArrowCursor;
        if (m_sortColumns.contains(section)) {
            // A column not painted yet yields a null rectangle that contains no point, so the
            // plain arrow cursor stays. For a sort column this result replaces the check column's
            // hand.
            const QRect arrow = m_sortRects.value(section);
            shape = arrow.contains(event->pos()) ? Qt::PointingHandCursor : Qt::ArrowCursor;
        }
        owner->setCursor(shape);
    }
    QHeaderView::mouseMoveEvent(event);
}

void KXHeaderView::paintSection(QPainter* painter, const QRect& rect, int logicalIndex) const {
    // The base class may change the painter's font or brushes; the box and arrow below need the
    // state as it was passed in.
    painter->save();
    QHeaderView::paintSection(painter, rect, logicalIndex);
    painter->restore();

    QStyleOptionButton option;
    option.initFrom(this);
    option.rect = rect;
    if (logicalIndex == m_checkColumn) {
        option.rect.setLeft(m_checkBoxLeft);
        // The box takes the style's indicator size at the left edge, centred in the section's
        // height; given the whole section, a style would stretch the box over it.
        QStyleOptionButton box = option;
        const int width = style()->pixelMetric(QStyle::PM_IndicatorWidth, &option, m_checkBox);
        const int height = style()->pixelMetric(QStyle::PM_IndicatorHeight, &option, m_checkBox);
        // With a section 40 high and an indicator of 16, the box starts (40 - 16) / 2 = 12 below
        // the top.
        box.rect = QRect(option.rect.left(),
                         option.rect.top() + (option.rect.height() - height) / 2, width, height);
        box.state = QStyle::State(m_checkState) | QStyle::State_Enabled;
        style()->drawPrimitive(QStyle::PE_IndicatorCheckBox, &box, painter, m_checkBox);
    }
    if (m_sortColumns.contains(logicalIndex)) {
        const QString text =
            model() != nullptr
                ? model()->headerData(logicalIndex, Qt::Horizontal, Qt::DisplayRole).toString()
                : QString();
        const QFontMetrics metrics(m_measureFont);
        // A section at x = 100 with text 48 wide gets its arrow at 100 + 48 + 12 = 160. The
        // vertical offset is fixed and does not follow the header's height.
        const QRect arrow(option.rect.x() + metrics.horizontalAdvance(text) + kSortArrowGap,
                          option.rect.y() + kSortArrowTop, kSortArrowSize, kSortArrowSize);
        // Overwritten at each paint, so the clickable area follows resized and moved sections.
        m_sortRects.insert(logicalIndex, arrow);
        const QString image = sortArrowImage(m_sortStates.value(logicalIndex));
        const QPixmap pixmap = image.isEmpty() ? QPixmap() : QPixmap(image);
        painter->drawPixmap(arrow, pixmap);
    }
}
