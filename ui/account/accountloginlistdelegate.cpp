/*
 * Keeps the pointer position and the last event type from two sources, the view's viewport through
 * eventFilter() and the delegate events through editorEvent(), and paint() turns them into the
 * look of the delete square. deleteButtonRect() serves both the drawing and the hit test, so a
 * press counts exactly where the square is drawn. Without a button from setDeleteButton() no
 * square is drawn and no delete is reported.
 */
#include "ui/account/accountloginlistdelegate.h"

#include <QAbstractItemView>
#include <QEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QStyle>
#include <QStyleOptionButton>

AccountLoginListDelegate::AccountLoginListDelegate(QObject* parent) : QStyledItemDelegate(parent) {
    if (auto* view = qobject_cast<QAbstractItemView*>(parent)) {
        view->viewport()->installEventFilter(this);
    }
}

// The whole viewport is repainted, since the square has to vanish from the row the pointer left as
// well as appear on the one it entered. The event still goes on to the base class.
bool AccountLoginListDelegate::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::MouseMove && m_deleteButton != nullptr) {
        m_lastEventType = event->type();
        m_lastMousePos = static_cast<QMouseEvent*>(event)->pos();
        if (auto* viewport = qobject_cast<QWidget*>(watched)) {
            viewport->update();
        }
    }
    return QStyledItemDelegate::eventFilter(watched, event);
}

AccountLoginListDelegate::~AccountLoginListDelegate() = default;

// QRect::right() is the last pixel inside the row, hence the + 1. A row at (0, 0) of 200x30 gives
// left 199 + 1 - 24 = 176 and top (30 - 16) / 2 = 7, which leaves 8 px free to the right of the
// square.
QRect AccountLoginListDelegate::deleteButtonRect(const QRect& rowRect) {
    return QRect(rowRect.right() + 1 - kDeleteRightOffset,
                 rowRect.top() + (rowRect.height() - kDeleteSide) / 2, kDeleteSide, kDeleteSide);
}

void AccountLoginListDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                     const QModelIndex& index) const {
    painter->save();
    const QRect row = option.rect;
    if (option.state & QStyle::State_MouseOver) {
        painter->fillRect(row, QColor(20, 146, 255, 38));
    }
    QColor pen(51, 51, 51, 255);
    // Grey wins when a row carries both colour roles.
    if (index.data(kGreyTextRole).toBool()) {
        pen = QColor(153, 153, 153, 255);
    } else if (index.data(kBlueTextRole).toBool()) {
        pen = QColor(20, 146, 255, 255);
    }
    painter->setPen(pen);

    QRect textRect = row;
    textRect.setLeft(m_textMargin);
    textRect.setRight(row.width() - m_textMargin);
    if (m_deleteButton != nullptr && !index.data(kNoDeleteRole).toBool() &&
        row.contains(m_lastMousePos)) {
        const QRect square = deleteButtonRect(row);
        QStyleOptionButton button;
        button.rect = square;
        button.features = QStyleOptionButton::Flat;
        button.state = QStyle::State_Enabled;
        // Over the square the last event picks the picture: hover after a move, pressed after a
        // press, plain after anything else.
        if (square.contains(m_lastMousePos)) {
            if (m_lastEventType == QEvent::MouseMove) {
                button.state |= QStyle::State_MouseOver;
            } else if (m_lastEventType == QEvent::MouseButtonPress) {
                button.state |= QStyle::State_Sunken;
            }
        }
        // The hidden button's style sheet supplies the pictures: its own style is the one that
        // reads that sheet, whatever style the view has.
        m_deleteButton->style()->drawControl(QStyle::CE_PushButton, &button, painter,
                                             m_deleteButton);
        // The text ends 8 px before the square: for a 200 px row at x = 0 it is cut at 168 and the
        // square starts at 176.
        textRect.setRight(row.width() - 32);
    }
    const QString text = painter->fontMetrics().elidedText(index.data(Qt::DisplayRole).toString(),
                                                           Qt::ElideRight, textRect.width());
    painter->drawText(textRect, Qt::AlignLeft | Qt::AlignVCenter, text);
    painter->restore();
}

bool AccountLoginListDelegate::editorEvent(QEvent* event, QAbstractItemModel* model,
                                           const QStyleOptionViewItem& option,
                                           const QModelIndex& index) {
    if (m_deleteButton == nullptr || event == nullptr) {
        return QStyledItemDelegate::editorEvent(event, model, option, index);
    }
    m_lastEventType = event->type();
    switch (event->type()) {
        case QEvent::MouseMove:
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
            m_lastMousePos = static_cast<QMouseEvent*>(event)->pos();
            break;
        default:
            break;
    }
    // Other events end here as handled, once their type and position are recorded; the base class
    // sees only presses outside the square.
    if (event->type() != QEvent::MouseButtonPress) {
        return true;
    }
    if (deleteButtonRect(option.rect).contains(m_lastMousePos)) {
        // Moved off the square before the signal, so that a row sliding up into this place is not
        // painted with a pressed square.
        m_lastMousePos = QPoint(0, 0);
        emit deleteItem(index.row());
        return true;
    }
    return QStyledItemDelegate::editorEvent(event, model, option, index);
}
