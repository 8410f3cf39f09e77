/*
 * Draws a tree's cells from item roles instead of real widgets: a type number is looked up in two
 * shared tables for its text and icon, and a check state is drawn with the look of a hidden check
 * box. The first delegate constructed fills both tables, so the static lookups give empty strings
 * until then. Mouse events come in through editorEvent, which writes the flipped state into the
 * model before it emits the signal, so a receiver that reads the model sees the new value.
 */
#include "ui/message/zorvamessagesubscribedelegate.h"

#include <QApplication>
#include <QCheckBox>
#include <QMap>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTreeView>

#include "ui/account/zorvastringconstant.h"

namespace {

const QColor kTextColor("#333333");
const QColor kLineColor("#E6E6E6");
constexpr int kIconSize = 16;

struct TypeEntry {
    int type;
    const char* nameKey;
    const char* icon;
};
// The eight subscription types with their names and icons.
constexpr TypeEntry kTypes[] = {
    {1, "MESSAGE_TYPE_MOTION_DETECTION", ":/ZorvaUtility/Resources/Msg/vmd.png"},
    {2, "MESSAGE_TYPE_VIDEO_OCCLUSION", ":/ZorvaUtility/Resources/Msg/occlusion_detect.png"},
    {3, "MESSAGE_TYPE_VIDEO_LOSS", ":/ZorvaUtility/Resources/Msg/video_lost.png"},
    {4, "MESSAGE_TYPE_DEVICE_OFFLINE", ":/ZorvaUtility/Resources/Msg/ipc_offline.png"},
    {5, "MESSAGE_TYPE_DISK_FULL", ":/ZorvaUtility/Resources/Msg/disk_full.png"},
    {6, "MESSAGE_TYPE_DISK_MISSING", ":/ZorvaUtility/Resources/Msg/disk_missing.png"},
    {7, "MESSAGE_TYPE_DISK_ABNORMAL", ":/ZorvaUtility/Resources/Msg/disk_abnormal.png"},
    {8, "MESSAGE_TYPE_DEVICE_OFFLINE", ":/ZorvaUtility/Resources/Msg/nvr_offline.png"},
};

// The process-wide tables, filled by the first delegate with the texts of that moment.
QMap<int, QString>& nameTable() {
    static QMap<int, QString> table;
    return table;
}
QMap<int, QString>& iconTable() {
    static QMap<int, QString> table;
    return table;
}

}  // namespace

ZorvaMessageSubscribeDelegate::ZorvaMessageSubscribeDelegate(QObject* parent, QTreeView* view)
    : KXTreeDelegate(parent), m_view(view) {
    // Never shown: paint hands it to the style as the widget, so that style sheet rules written
    // for QCheckBox apply to the drawn indicator.
    m_checkBox = new QCheckBox(view);
    m_checkBox->hide();
    if (nameTable().isEmpty()) {
        for (const TypeEntry& entry : kTypes) {
            nameTable().insert(entry.type, ZorvaStringConstant::tr(entry.nameKey));
            iconTable().insert(entry.type, QString::fromLatin1(entry.icon));
        }
    }
}

ZorvaMessageSubscribeDelegate::~ZorvaMessageSubscribeDelegate() {
    // The pointer is null when the view has already destroyed its child, and deleting null does
    // nothing.
    delete m_checkBox.data();
}

QString ZorvaMessageSubscribeDelegate::typeName(int type) {
    return nameTable().value(type);
}

QString ZorvaMessageSubscribeDelegate::typeIcon(int type) {
    return iconTable().value(type);
}

void ZorvaMessageSubscribeDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                          const QModelIndex& index) const {
    QStyleOptionViewItem cell(option);
    initStyleOption(&cell, index);
    // Calls Qt's delegate directly, past KXTreeDelegate::paint. Column 2 has no branch below, so
    // its text comes from here.
    QStyledItemDelegate::paint(painter, cell, index);

    painter->save();
    QFont font = painter->font();
    font.setPixelSize(12);
    painter->setFont(font);
    painter->setPen(kTextColor);
    if (index.column() == 0) {
        QStyleOptionButton check;
        if (m_view != nullptr) {
            check.initFrom(m_view);
        }
        check.rect = option.rect;
        const_cast<ZorvaMessageSubscribeDelegate*>(this)->setCheckOptionState(
            &check, index.data(kRoleEnabled).toBool(), index.data(kRoleChecked).toBool());
        QStyle* style = m_view != nullptr ? m_view->style() : QApplication::style();
        style->drawPrimitive(QStyle::PE_IndicatorCheckBox, &check, painter, m_checkBox);
    } else if (index.column() == 1) {
        const int type = index.data(kRoleTypeNumber).toInt();
        // In a 40 pixel row the icon starts (40 - 16) / 2 = 12 below the top. QRect::right() is
        // the last pixel inside, so the name starts at left + 8 + 15 + 1 + 4 = left + 28.
        const QRect icon(option.rect.left() + 8,
                         option.rect.top() + (option.rect.height() - kIconSize) / 2, kIconSize,
                         kIconSize);
        const QString path = typeIcon(type);
        if (!path.isEmpty()) {
            painter->drawPixmap(icon, QPixmap(path));
        }
        // With a point, drawText takes y as the baseline, so the text sits 24 below the row's top
        // whatever the row height.
        painter->drawText(QPoint(icon.right() + 1 + 4, option.rect.top() + 24), typeName(type));
    }
    painter->setPen(kLineColor);
    painter->drawLine(0, option.rect.bottom(), option.rect.right(), option.rect.bottom());
    painter->restore();
}

bool ZorvaMessageSubscribeDelegate::editorEvent(QEvent* event, QAbstractItemModel* model,
                                                const QStyleOptionViewItem& option,
                                                const QModelIndex& index) {
    // Returning true reports the event as handled where there is no live check box, and the arrow
    // undoes the hand cursor set below.
    if (index.column() != 0 || !index.data(kRoleEnabled).toBool()) {
        if (m_view != nullptr) {
            m_view->setCursor(Qt::ArrowCursor);
        }
        return true;
    }
    const QEvent::Type type = event->type();
    // Must come before the cast, which is valid only for mouse events.
    if (type != QEvent::MouseButtonPress && type != QEvent::MouseButtonRelease &&
        type != QEvent::MouseButtonDblClick && type != QEvent::MouseMove) {
        return false;
    }
    const QPoint pos = static_cast<QMouseEvent*>(event)->pos();
    if (!option.rect.contains(pos)) {
        return false;
    }
    if (type == QEvent::MouseButtonRelease) {
        model->setData(index, !index.data(kRoleChecked).toBool(), kRoleChecked);
        emit signalCheckboxClick(index.row());
    } else if (type == QEvent::MouseMove && m_view != nullptr) {
        m_view->setCursor(Qt::PointingHandCursor);
    }
    return false;
}
