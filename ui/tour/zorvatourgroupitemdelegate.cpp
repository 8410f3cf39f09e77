/*
 * Paints group rows by hand and maps the mouse to two signals, one for the play icon and one for
 * the rest of the row. paint records each row's icon rectangle and editorEvent tests the pointer
 * against it, so both use one geometry. What a click then does is left to the receivers of the
 * signals.
 */
#include "ui/tour/zorvatourgroupitemdelegate.h"

#include <QAbstractItemView>
#include <QCursor>
#include <QEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>

namespace {

constexpr int kRoleName = 257;
constexpr int kRoleDeviceCount = 259;

QWidget* viewOf(const QStyleOptionViewItem& option) {
    return const_cast<QWidget*>(option.widget);
}

}  // namespace

ZorvaTourGroupItemDelegate::ZorvaTourGroupItemDelegate(QObject* parent)
    : QStyledItemDelegate(parent) {}

void ZorvaTourGroupItemDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                       const QModelIndex& index) const {
    const QRect r = option.rect;
    painter->save();
    const bool hovered = (option.state & QStyle::State_MouseOver) != 0;
    if (option.state & QStyle::State_Selected) {
        painter->fillRect(r, QColor(0xD1, 0xE7, 0xFA));
        painter->fillRect(QRect(r.left(), r.top(), 3, r.height()), QColor(0x17, 0x85, 0xE6));
    } else if (hovered) {
        painter->fillRect(r, QColor(0xE6, 0xE6, 0xE6));
    }
    painter->drawPixmap(QRect(12, r.top() + 8, 16, 16),
                        QPixmap(QStringLiteral(":/ZorvaUtility/Resources/Device/group.png")));
    // Horizontal positions start at the view's edge, not at r.left(), so the tree's indentation
    // does not shift them. For a row ending at x 239 the text gets 168 px, from 32 to 199, and the
    // icon below covers 216 to 231.
    const QRect textRect(32, r.top() + 7, r.right() - 40 - 32 + 1, 18);
    QFont font = painter->font();
    font.setPixelSize(12);
    painter->setFont(font);
    painter->setPen(QColor(0x33, 0x33, 0x33));
    const QString text = index.data(kRoleName).toString() +
                         QStringLiteral("(%1)").arg(index.data(kRoleDeviceCount).toInt());
    painter->drawText(textRect, Qt::AlignLeft | Qt::AlignVCenter,
                      painter->fontMetrics().elidedText(text, Qt::ElideRight, textRect.width()));
    const QRect playRect(48 + textRect.width(), r.top() + 8, 16, 16);
    if (hovered) {
        painter->drawPixmap(
            playRect,
            QPixmap(QStringLiteral(":/ZorvaUtility/Resources/Device/tour_round_normal.png")));
    }
    // Stored even when the icon is not drawn, so that the hit test does not depend on the hover
    // state at the last paint.
    m_playRects[index] = playRect;
    painter->restore();
}

bool ZorvaTourGroupItemDelegate::editorEvent(QEvent* event, QAbstractItemModel* model,
                                             const QStyleOptionViewItem& option,
                                             const QModelIndex& index) {
    Q_UNUSED(model);
    const QEvent::Type type = event->type();
    if (type != QEvent::MouseButtonRelease && type != QEvent::MouseButtonDblClick &&
        type != QEvent::MouseMove) {
        return false;
    }
    auto* mouse = static_cast<QMouseEvent*>(event);
    if (!option.rect.contains(mouse->pos())) {
        return false;
    }
    const auto found = m_playRects.constFind(index);
    const bool overPlay = found != m_playRects.constEnd() && found->contains(mouse->pos());
    // Moves are handled before the button test, because a move event reports no button.
    if (type == QEvent::MouseMove) {
        if (QWidget* view = viewOf(option)) {
            view->setCursor(overPlay ? Qt::PointingHandCursor : Qt::ArrowCursor);
        }
        return false;
    }
    if (mouse->button() != Qt::LeftButton) {
        return false;
    }
    if (overPlay) {
        emit signalPlayClick(index);
    } else {
        // A double click also brings the releases around it, so receivers get plain clicks as
        // well.
        emit signalItemClick(index, type == QEvent::MouseButtonDblClick);
    }
    return false;
}
