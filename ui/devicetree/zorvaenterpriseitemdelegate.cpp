/*
 * Paints one enterprise card by hand and turns a left-button release into a signal with the
 * enterprise's id. Each paint reads the roles from the index and places the boxes from the item's
 * top-left corner, so no layout is kept between calls. The layers go down in order: selection,
 * thumbnail, badge, then the two texts to the right.
 */
#include "ui/devicetree/zorvaenterpriseitemdelegate.h"

#include <QColor>
#include <QFont>
#include <QFontMetrics>
#include <QImage>
#include <QImageReader>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

#include "ui/account/zorvastringconstant.h"

namespace {

// Built on the first call and shared by measuring and painting, so that a name cut to 128 pixels
// by elidedName also fits when drawn.
const QFont& cardFont() {
    static const QFont font = [] {
        QFont f;
        f.setPixelSize(12);
        return f;
    }();
    return font;
}

}  // namespace

ZorvaEnterpriseItemDelegate::ZorvaEnterpriseItemDelegate(QObject* parent)
    : QStyledItemDelegate(parent) {}

QString ZorvaEnterpriseItemDelegate::elidedName(const QString& name) {
    return QFontMetrics(cardFont()).elidedText(name, Qt::ElideRight, kTextWidth);
}

void ZorvaEnterpriseItemDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                        const QModelIndex& index) const {
    QStyleOptionViewItem opt(option);
    opt.state &= ~QStyle::State_HasFocus;
    const QRect r = opt.rect;
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing, true);

    const QRect card = r.adjusted(kCardInset, kCardInset, -kCardInset, -kCardInset);
    if (opt.state.testFlag(QStyle::State_Selected)) {
        QPainterPath path;
        // Half a pixel in, so that the 1-pixel outline lies on the card's own edge pixels.
        path.addRoundedRect(QRectF(card).adjusted(0.5, 0.5, -0.5, -0.5), 2, 2);
        painter->fillPath(path, QColor(QStringLiteral("#E5F3FF")));
        painter->setPen(QColor(QStringLiteral("#1785E6")));
        painter->drawPath(path);
    }

    const QRect thumb(r.x() + kThumbLeft, r.y() + kThumbTop, kThumbWidth, kThumbHeight);
    const QString file = index.data(kEnterpriseThumb).toString();
    if (!file.isEmpty()) {
        QImageReader reader(file);
        // Set before the read, so the picture is decoded at 72 x 54 whatever its proportions. A
        // file that cannot be read gives a null image and the box stays empty.
        reader.setScaledSize(thumb.size());
        const QImage image = reader.read();
        if (!image.isNull()) {
            painter->drawImage(thumb, image);
        }
    }

    // Drawn after the thumbnail because it lies on top of it, in the lower left corner.
    if (index.data(kEnterpriseOwner).toBool()) {
        const QPixmap badge(QStringLiteral(":/ZorvaUtility/Resources/Common/binding.png"));
        painter->drawPixmap(QRect(r.x() + kBadgeLeft, r.y() + kBadgeTop, kBadgeSize, kBadgeSize),
                            badge);
    }

    // QRect's right() and bottom() are the last pixels inside, hence the + 1 here and below. For
    // an item at 0, 0 the texts start at x = 87 + 1 + 8 = 96, and the domain box at y = 27 + 1 + 8
    // = 36.
    const int textLeft = thumb.right() + 1 + kTextGap;
    const QRect nameBox(textLeft, r.y() + kTextTop, kTextWidth, kNameHeight);
    painter->setFont(cardFont());
    painter->setPen(QColor(QStringLiteral("#333333")));
    painter->drawText(nameBox, Qt::AlignLeft | Qt::AlignVCenter,
                      elidedName(index.data(kEnterpriseName).toString()));

    const QRect domainBox(textLeft, nameBox.bottom() + 1 + kTextGap, kTextWidth, kDomainHeight);
    painter->setPen(QColor(QStringLiteral("#666666")));
    painter->drawText(
        domainBox, Qt::AlignLeft | Qt::AlignTop,
        ZorvaStringConstant::tr("ENTERPRISE_DOMAIN_NAME") + index.data(kEnterpriseCode).toString());
    painter->restore();
}

bool ZorvaEnterpriseItemDelegate::editorEvent(QEvent* event, QAbstractItemModel* model,
                                              const QStyleOptionViewItem& option,
                                              const QModelIndex& index) {
    // The type is tested first, as the cast holds only for a mouse event.
    if (event->type() == QEvent::MouseButtonRelease &&
        static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton && index.isValid()) {
        emit signalEnterpriseClick(index.data(kEnterpriseId).toInt());
    }
    // Never consumed: the view still makes the card current.
    return QStyledItemDelegate::editorEvent(event, model, option, index);
}
