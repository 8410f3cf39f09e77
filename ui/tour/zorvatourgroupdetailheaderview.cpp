/*
 * Draws a check-all box over section 0 and turns a release inside it into signalCheckChange. The
 * state changes in two ways: a click flips it and emits, while slotCheckboxStatusChanged takes a
 * state from outside and emits nothing, so the two directions cannot feed each other endlessly.
 * Hit tests use the rectangle of the last paint.
 */
#include "ui/tour/zorvatourgroupdetailheaderview.h"

#include <QCheckBox>
#include <QCursor>
#include <QMouseEvent>
#include <QPainter>

#include "ui/tour/zorvatourgroupcheckbox.h"

ZorvaTourGroupDetailHeaderView::ZorvaTourGroupDetailHeaderView(Qt::Orientation orientation,
                                                               QWidget* view)
    : QHeaderView(orientation, view), m_checkBox(new QCheckBox(this)) {
    m_checkBox->hide();
}

void ZorvaTourGroupDetailHeaderView::initSections() {
    setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    setStretchLastSection(true);
    setSectionResizeMode(QHeaderView::ResizeToContents);
    // count() is 0 until the header has a model, so call this after the view's setModel or the
    // fixed widths are skipped. Section 0's 40 px leave 12 px on either side of the 16 px box.
    if (count() > 0) {
        setSectionResizeMode(0, QHeaderView::Fixed);
        resizeSection(0, 40);
    }
    if (count() > 1) {
        setSectionResizeMode(1, QHeaderView::Fixed);
        resizeSection(1, 46);
    }
}

void ZorvaTourGroupDetailHeaderView::paintSection(QPainter* painter, const QRect& rect,
                                                  int logicalIndex) const {
    painter->save();
    QHeaderView::paintSection(painter, rect, logicalIndex);
    painter->restore();
    if (logicalIndex != 0) {
        return;
    }
    painter->save();
    auto* self = const_cast<ZorvaTourGroupDetailHeaderView*>(this);
    m_checkRect =
        zorvaDrawTourGroupCheckBox(painter, rect, m_state, self, self->style(), m_checkBox);
    painter->restore();
}

void ZorvaTourGroupDetailHeaderView::mouseMoveEvent(QMouseEvent* event) {
    const bool over = isEnabled() && m_checkRect.contains(event->pos());
    setCursor(over ? Qt::PointingHandCursor : Qt::ArrowCursor);
    QHeaderView::mouseMoveEvent(event);
}

void ZorvaTourGroupDetailHeaderView::mouseReleaseEvent(QMouseEvent* event) {
    if (isEnabled() && m_checkRect.contains(event->pos())) {
        m_state = m_state == 2 ? 0 : 2;
        updateSection(0);
        emit signalCheckChange(m_state);
        // Returning here keeps the base class from handling the release as a section click.
        return;
    }
    QHeaderView::mouseReleaseEvent(event);
}

void ZorvaTourGroupDetailHeaderView::slotCheckboxStatusChanged(int iStatus) {
    m_state = iStatus;
    updateSection(0);
}
