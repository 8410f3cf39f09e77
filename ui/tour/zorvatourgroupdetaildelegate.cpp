/*
 * Shows and toggles the check state and order number that column 0 holds for a row. Painting
 * records where each box was drawn, and a later mouse event is tested against that record, so a
 * row answers clicks once it has been painted. A click writes the new state to the model first and
 * then emits signalCheckBoxClick.
 */
#include "ui/tour/zorvatourgroupdetaildelegate.h"

#include <QAbstractItemModel>
#include <QCheckBox>
#include <QCursor>
#include <QEvent>
#include <QMouseEvent>
#include <QPainter>

#include "ui/tour/zorvatourgroupcheckbox.h"

namespace {

constexpr int kRoleCheck = 260;
constexpr int kRoleOrder = 261;

}  // namespace

ZorvaTourGroupDetailDelegate::ZorvaTourGroupDetailDelegate(QWidget* view)
    : QStyledItemDelegate(view), m_checkBox(new QCheckBox(view)) {
    m_checkBox->hide();
}

void ZorvaTourGroupDetailDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                         const QModelIndex& index) const {
    QStyledItemDelegate::paint(painter, option, index);
    if (index.column() == 0) {
        QWidget* view = const_cast<QWidget*>(option.widget);
        QStyle* style = view != nullptr ? view->style() : m_checkBox->style();
        painter->save();
        // The box's rectangle is kept in the view's coordinates, the ones the mouse events for the
        // row also use.
        m_checkRects[index] =
            zorvaDrawTourGroupCheckBox(painter, option.rect, index.data(kRoleCheck).toInt(),
                                       view != nullptr ? view : m_checkBox, style, m_checkBox);
        painter->restore();
    } else if (index.column() == 1) {
        // The order lives in column 0's item, so column 1 reads it from its sibling.
        const int order = index.sibling(index.row(), 0).data(kRoleOrder).toInt();
        painter->save();
        painter->drawText(option.rect.adjusted(8, 0, 0, 0), Qt::AlignLeft | Qt::AlignVCenter,
                          QString::number(order));
        painter->restore();
    }
}

bool ZorvaTourGroupDetailDelegate::editorEvent(QEvent* event, QAbstractItemModel* model,
                                               const QStyleOptionViewItem& option,
                                               const QModelIndex& index) {
    const QEvent::Type type = event->type();
    if (type != QEvent::MouseButtonRelease && type != QEvent::MouseMove) {
        return false;
    }
    auto* mouse = static_cast<QMouseEvent*>(event);
    if (!option.rect.contains(mouse->pos())) {
        return false;
    }
    const auto found = m_checkRects.constFind(index);
    const bool overBox = found != m_checkRects.constEnd() && found->contains(mouse->pos());
    if (type == QEvent::MouseMove) {
        if (QWidget* view = const_cast<QWidget*>(option.widget)) {
            view->setCursor(overBox ? Qt::PointingHandCursor : Qt::ArrowCursor);
        }
        return false;
    }
    if (overBox && model != nullptr) {
        const int state = index.data(kRoleCheck).toInt();
        // A partly checked box becomes checked, as an unchecked one does; only state 2 goes back
        // to 0.
        model->setData(index, state == 2 ? 0 : 2, kRoleCheck);
        emit signalCheckBoxClick(index);
    }
    // False leaves the event unclaimed, so the view goes on with its own handling.
    return false;
}
