/*
 * Paints a list entry in three layers: the hover band, the text over it, and the tick last.
 */
#include "ui/kit/kxselectlistdelegate.h"

#include <QColor>
#include <QFont>
#include <QPainter>
#include <QPixmap>

namespace {

const QColor kHoverBand(0xE5, 0xF3, 0xFF);
const QColor kText(0x33, 0x33, 0x33);
const int kTextIndent = 11;
const int kTickSize = 16;
const int kTickFromRight = 24;

}  // namespace

KXSelectListDelegate::KXSelectListDelegate(QObject* parent) : QStyledItemDelegate(parent) {}

void KXSelectListDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                 const QModelIndex& index) const {
    if (option.state.testFlag(QStyle::State_MouseOver)) {
        painter->fillRect(option.rect, kHoverBand);
    }
    // The view goes on using this painter, so the font and pen set here must not leak into what it
    // draws next.
    painter->save();
    QFont font;
    font.setPixelSize(12);
    painter->setFont(font);
    painter->setPen(kText);
    painter->drawText(option.rect.adjusted(kTextIndent, 0, 0, 0), Qt::AlignLeft | Qt::AlignVCenter,
                      index.data(Qt::DisplayRole).toString());
    painter->restore();
    if (index.data(kRoleChosen).toBool()) {
        // Centres the tick vertically: a row at 40 with height 24 puts it at 44. Across, a row
        // from 0 to 199 has right() 199, so the tick covers 175 to 190.
        const int top =
            static_cast<int>(option.rect.top() + (option.rect.height() - kTickSize) * 0.5);
        painter->drawPixmap(QRect(option.rect.right() - kTickFromRight, top, kTickSize, kTickSize),
                            QPixmap(QStringLiteral(":/ZorvaUtility/Resources/sure.png")));
    }
}
