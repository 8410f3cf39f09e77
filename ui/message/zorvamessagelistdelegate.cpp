/*
 * Draws the rows of the message list on top of Qt's standard cell painting and turns mouse input
 * on them into signals that carry the row number. Painting and input share state: while a link or
 * button is painted, its rectangle is stored under the cell's model index, and the mouse handling
 * tests the pointer against that stored rectangle. A link or button therefore reacts only after it
 * has been painted at least once. Cells whose active role is false get no buttons and no mouse
 * reaction. Icons are looked up by the translated alarm name, in a table shared by all delegates
 * of the process.
 */
#include "ui/message/zorvamessagelistdelegate.h"

#include <QApplication>
#include <QCheckBox>
#include <QFontMetrics>
#include <QHelpEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#include <QStyle>
#include <QStyleOptionButton>
#include <QToolTip>
#include <QTreeView>

#include "ui/account/zorvastringconstant.h"

namespace {

const QColor kTextColor("#333333");
const QColor kLineColor("#E6E6E6");
const QColor kAccentColor("#1785E6");
constexpr int kIconSize = 16;
// Button widths in pixels. They also set the hit areas, because editorEvent() tests the pointer
// against the rectangles built from them.
constexpr int kDetailsWidth = 24;
constexpr int kRecordWidth = 48;

// Holds the untranslated key, so the table can be constexpr; fillIconTable() translates it at run
// time.
struct IconEntry {
    const char* key;
    const char* path;
};

// Alarm name (text key) -> icon. Device-offline icons are chosen by source kind when painting.
constexpr IconEntry kIconTable[] = {
    {"ALARM_NAME_VIDEO_MOTION_DETECTION", ":/ZorvaUtility/Resources/Msg/vmd.png"},
    {"ALARM_NAME_VIDEO_OCCLUSION", ":/ZorvaUtility/Resources/Msg/occlusion_detect.png"},
    {"ALARM_NAME_VIDEO_LOSS", ":/ZorvaUtility/Resources/Msg/video_lost.png"},
    {"ALARM_NAME_DEVICE_OFFLINE", ":/ZorvaUtility/Resources/Msg/ipc_offline.png"},
    {"ALARM_NAME_FACE_DETECTION", ":/ZorvaUtility/Resources/Msg/face_detect.png"},
    {"ALARM_NAME_INTRUSION_DETECTION", ":/ZorvaUtility/Resources/Msg/intrusion_detect.png"},
    {"ALARM_NAME_LINE_DETECTION", ":/ZorvaUtility/Resources/Msg/line_detect.png"},
    {"ALARM_NAME_DISK_MISSING", ":/ZorvaUtility/Resources/Msg/disk_missing.png"},
    {"ALARM_NAME_DISK_FULL", ":/ZorvaUtility/Resources/Msg/disk_full.png"},
    {"ALARM_NAME_DISK_ABNORMAL", ":/ZorvaUtility/Resources/Msg/disk_abnormal.png"},
    {"ALARM_NAME_SERVER_OFFLINE", ":/ZorvaUtility/Resources/Msg/server_offline.png"},
    {"ALARM_NAME_SERVER_BUSY", ":/ZorvaUtility/Resources/Msg/server_busy.png"},
    {"ALARM_NAME_RAID_INVALID", ":/ZorvaUtility/Resources/Msg/disk_abnormal.png"},
    {"ALARM_NAME_RAID_DEGRADE", ":/ZorvaUtility/Resources/Msg/disk_abnormal.png"},
    {"ALARM_NAME_RAID_DISK_ABNORMAL", ":/ZorvaUtility/Resources/Msg/disk_abnormal.png"},
    {"ALARM_NAME_RAID_SPARE_DISK_ABNORMAL", ":/ZorvaUtility/Resources/Msg/disk_abnormal.png"},
    {"ALARM_NAME_RAID_ALL_SPARE_DISK_ABNORMAL", ":/ZorvaUtility/Resources/Msg/disk_abnormal.png"},
    {"ALARM_NAME_INSUFFICIENT_QUOTA", ":/ZorvaUtility/Resources/Msg/disk_full.png"},
};

const char kIpcOfflineIcon[] = ":/ZorvaUtility/Resources/Msg/ipc_offline.png";
const char kNvrOfflineIcon[] = ":/ZorvaUtility/Resources/Msg/nvr_offline.png";

// Filled once per process, with the texts of the language active then.
QMap<QString, QString>& iconTable() {
    static QMap<QString, QString> table;
    return table;
}

void fillIconTable() {
    QMap<QString, QString>& table = iconTable();
    // A filled table marks the work as done, so each later delegate returns here and reuses the
    // first one's texts.
    if (!table.isEmpty()) {
        return;
    }
    for (const IconEntry& entry : kIconTable) {
        // Should two keys translate to the same text, the later entry replaces the earlier one.
        table.insert(ZorvaStringConstant::tr(entry.key), QString::fromLatin1(entry.path));
    }
}

// A cell without this role yields an invalid variant, which reads as false, so it counts as
// inactive.
bool isActive(const QModelIndex& index) {
    return index.data(ZorvaMessageListDelegate::kRoleActive).toBool();
}

}  // namespace

ZorvaMessageListDelegate::ZorvaMessageListDelegate(QObject* parent, QTreeView* view)
    : KXTreeDelegate(parent), m_view(view) {
    // The style paints check indicators for this widget, so the list's style sheet applies.
    m_checkBox = new QCheckBox(view);
    // The box only lends its style to the painting; shown, it would sit as a real child widget on
    // top of the list.
    m_checkBox->hide();
    fillIconTable();
}

ZorvaMessageListDelegate::~ZorvaMessageListDelegate() {
    // The map holds raw pointers to the options made in paintButton(), and they live until the
    // delegate goes.
    qDeleteAll(m_buttons);
    // The check box belongs to the view; a delegate replaced on every refresh must not leave
    // one behind each time.
    delete m_checkBox;
}

// Compares translated texts, not keys. The offline alarm is settled before the table is consulted:
// "IPC" gives the camera icon, "NVR" and "DECODER" share the recorder icon, and any other kind
// gives an empty path. An alarm name the table lacks also gives an empty path, which paintName()
// draws as no icon.
QString ZorvaMessageListDelegate::iconPathFor(const QString& alarmName, const QString& sourceKind) {
    if (alarmName == ZorvaStringConstant::tr("ALARM_NAME_DEVICE_OFFLINE")) {
        if (sourceKind == QLatin1String("IPC")) {
            return QString::fromLatin1(kIpcOfflineIcon);
        }
        if (sourceKind == QLatin1String("NVR") || sourceKind == QLatin1String("DECODER")) {
            return QString::fromLatin1(kNvrOfflineIcon);
        }
        return QString();
    }
    return iconTable().value(alarmName);
}

// Shortens only the source name, so the alarm name stays whole. If the space plus alarm name takes
// 60 pixels, the source name gets kNameWidth - 60 and ends in an ellipsis when it is longer.
QString ZorvaMessageListDelegate::nameText(const QFontMetrics& metrics, const QString& sourceName,
                                           const QString& alarmName) {
    const QString tail = QLatin1Char(' ') + alarmName;
    const int tailWidth = metrics.horizontalAdvance(tail);
    return metrics.elidedText(sourceName, Qt::ElideRight, kNameWidth - tailWidth) + tail;
}

// Gives the rectangle of the last paint, or a null one for a cell whose button has not been
// painted yet.
QRect ZorvaMessageListDelegate::buttonRect(const QModelIndex& index) const {
    QStyleOptionButton* button = m_buttons.value(index, nullptr);
    return button != nullptr ? button->rect : QRect();
}

void ZorvaMessageListDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                     const QModelIndex& index) const {
    QStyleOptionViewItem cell(option);
    initStyleOption(&cell, index);
    QStyledItemDelegate::paint(painter, cell, index);

    // The view paints all cells with one painter, so the font and pen set below must not leak into
    // the next cell.
    painter->save();
    QFont font = painter->font();
    // Must come before paintName(), which measures its text with this painter's font.
    font.setPixelSize(12);
    painter->setFont(font);
    painter->setPen(kTextColor);
    const bool active = isActive(index);
    // These column numbers recur in paintButton(), editorEvent() and helpEvent(); moving a column
    // means changing them all. Columns not listed keep the standard painting and gain only the
    // separator line.
    switch (index.column()) {
        case 0: {
            QStyleOptionButton check;
            if (m_view != nullptr) {
                check.initFrom(m_view);
            }
            // Has to follow initFrom(), which fills in the view's own rectangle.
            check.rect = option.rect;
            const_cast<ZorvaMessageListDelegate*>(this)->setCheckOptionState(
                &check, active, index.data(kRoleChecked).toBool());
            QStyle* style = m_view != nullptr ? m_view->style() : QApplication::style();
            style->drawPrimitive(QStyle::PE_IndicatorCheckBox, &check, painter, m_checkBox);
            break;
        }
        case 2:
            paintName(painter, option, index);
            break;
        case 3:
            paintProjectLink(painter, option, index, active);
            break;
        case 6:
        case 7:
            if (active) {
                paintButton(painter, option, index);
            }
            break;
        default:
            break;
    }
    painter->setPen(kLineColor);
    // Starts at x 0 rather than at the cell's left edge, so the separator runs unbroken across
    // indentation. bottom() is the cell's last pixel row: top 48 and height 48 give y 95.
    painter->drawLine(0, option.rect.bottom(), option.rect.right(), option.rect.bottom());
    painter->restore();
}

void ZorvaMessageListDelegate::paintName(QPainter* painter, const QStyleOptionViewItem& option,
                                         const QModelIndex& index) const {
    const QString alarmName = index.data(kRoleAlarmName).toString();
    const QString sourceName = index.data(kRoleSourceName).toString();
    const QString sourceKind = index.data(kRoleSourceKind).toString();
    const QString text = nameText(painter->fontMetrics(), sourceName, alarmName);
    // Centres the icon vertically. For a cell at left 100, top 0 and height 48, the icon covers x
    // 108 to 123 and y 16 to 31, and the text starts at x 127.
    const QRect iconRect(option.rect.left() + 8,
                         option.rect.top() + (option.rect.height() - kIconSize) / 2, kIconSize,
                         kIconSize);
    const QString path = iconPathFor(alarmName, sourceKind);
    painter->drawPixmap(iconRect, path.isEmpty() ? QPixmap() : QPixmap(path));
    // The point is the text's baseline, fixed at 24 pixels below the cell top whatever the row
    // height. The text keeps its place when there is no icon.
    painter->drawText(QPoint(iconRect.right() + 4, option.rect.top() + 24), text);
}

void ZorvaMessageListDelegate::paintProjectLink(QPainter* painter,
                                                const QStyleOptionViewItem& option,
                                                const QModelIndex& index, bool active) const {
    QString text = index.data(kRoleProjectName).toString();
    const QString sub = index.data(kRoleSubProject).toString();
    if (!sub.isEmpty()) {
        text += QLatin1Char('>') + sub;
    }
    painter->save();
    QFont font = painter->font();
    font.setPixelSize(12);
    painter->setFont(font);
    // The whole rectangle becomes the clickable area, not just the text. A cell at left 200, top
    // 48 and height 48 gives a link area at 208, 59 that is 144 wide and 37 high.
    const QRect rect(option.rect.left() + 8, option.rect.top() + 11, 144,
                     option.rect.height() - 11);
    if (active) {
        painter->setPen(kAccentColor);
        // Stored anew at each paint, so the hit area follows scrolling and resizing.
        m_linkRects.insert(index, rect);
    } else {
        painter->setPen(kTextColor);
    }
    // The default text option wraps at word boundaries, so a long project path can continue on a
    // second line.
    painter->drawText(rect, text, QTextOption());
    painter->restore();
}

void ZorvaMessageListDelegate::paintButton(QPainter* painter, const QStyleOptionViewItem& option,
                                           const QModelIndex& index) const {
    auto* self = const_cast<ZorvaMessageListDelegate*>(this);
    const bool details = index.column() == 6;
    QStyleOptionButton* button = m_buttons.value(index, nullptr);
    // One option per cell is created at its first paint and reused by later ones; the destructor
    // frees it.
    if (button == nullptr) {
        self->createButtonOption(button,
                                 ZorvaStringConstant::tr(details ? "MESSAGE_LIST_DETAILED_INFO"
                                                                 : "MESSAGE_LIST_CHECK_RECORD"),
                                 kAccentColor);
        m_buttons.insert(index, button);
    }
    self->setButtonOptionEnabled(button, true, kAccentColor);
    // Refreshed at each paint because buttonRect() hands it to the hit test. With a cell left of
    // 500, the details button covers x 508 to 531 and the record button x 508 to 555.
    button->rect = QRect(option.rect.left() + 8, option.rect.top(),
                         details ? kDetailsWidth : kRecordWidth, option.rect.height());
    QStyle* style = m_view != nullptr ? m_view->style() : QApplication::style();
    // Draws the label alone, without a button frame, so it looks like a link.
    style->drawControl(QStyle::CE_PushButtonLabel, button, painter, m_view);
}

// Reacts on release, not on press. Returning true tells the view the event is dealt with, so it
// opens no editor; returning false leaves the view to its own handling.
bool ZorvaMessageListDelegate::editorEvent(QEvent* event, QAbstractItemModel* model,
                                           const QStyleOptionViewItem& option,
                                           const QModelIndex& index) {
    const int column = index.column();
    const bool liveColumn = column == 0 || column == 3 || column == 6 || column == 7;
    if (!liveColumn || !isActive(index)) {
        if (m_view != nullptr) {
            // Without this reset the hand cursor would stay after the pointer leaves a live cell
            // for a dead one.
            m_view->setCursor(Qt::ArrowCursor);
        }
        return true;
    }
    const QEvent::Type type = event->type();
    // Key events arrive here as well, and the cast below is valid only for mouse events.
    if (type != QEvent::MouseButtonPress && type != QEvent::MouseButtonRelease &&
        type != QEvent::MouseButtonDblClick && type != QEvent::MouseMove) {
        return false;
    }
    const QPoint pos = static_cast<QMouseEvent*>(event)->pos();
    // The whole cell toggles the check box, not just the drawn indicator.
    const bool onCheck = column == 0;
    const bool onProject =
        column == 3 && m_linkRects.contains(index) && m_linkRects.value(index).contains(pos);
    const QRect button = buttonRect(index);
    const bool onDetails = column == 6 && !button.isNull() && button.contains(pos);
    const bool onRecord = column == 7 && !button.isNull() && button.contains(pos);
    const bool inCell = option.rect.contains(pos);

    if (type == QEvent::MouseButtonRelease && inCell) {
        const int row = index.row();
        if (onCheck) {
            // The model is written before the signal goes out, so a receiver that reads the row
            // finds the new state.
            model->setData(index, !index.data(kRoleChecked).toBool(), kRoleChecked);
            emit signalCheckboxClick(row);
        } else if (onProject) {
            emit signalBtnProjectClick(row);
        } else if (onDetails) {
            emit signalBtnDetailedInfoClick(row);
        } else if (onRecord) {
            emit signalBtnCheckRecordClick(row);
        }
    } else if (type == QEvent::MouseMove && inCell && m_view != nullptr) {
        const bool hand = onCheck || onProject || onDetails || onRecord;
        m_view->setCursor(hand ? Qt::PointingHandCursor : Qt::ArrowCursor);
    }
    return false;
}

// Shows the full source and alarm name, since the painted text may be shortened. Other cells hide
// a tip left over from a name cell, and the true result keeps the view from treating the event as
// unhandled.
bool ZorvaMessageListDelegate::helpEvent(QHelpEvent* event, QAbstractItemView* view,
                                         const QStyleOptionViewItem& option,
                                         const QModelIndex& index) {
    if (event == nullptr || view == nullptr) {
        return false;
    }
    if (event->type() != QEvent::ToolTip) {
        return true;
    }
    if (index.column() == 2 && option.rect.contains(event->pos())) {
        QToolTip::showText(event->globalPos(), index.data(kRoleSourceName).toString() +
                                                   QLatin1Char(' ') +
                                                   index.data(kRoleAlarmName).toString());
    } else {
        QToolTip::hideText();
    }
    return true;
}
