/*
 * Draws each tree row from the model's roles and remembers where the arrow, the check box and the
 * text landed. The mouse and tooltip handlers look up those rectangles, so a row must have been
 * painted before a click on one of its parts can be told from a click on the row. The tree mode
 * decides which parts a row has and where they sit, and changing it drops the stored rectangles. A
 * timer advances the spinner's frame number, which shows at the next repaint. The model is only
 * read here; acting on a click is left to the receivers of the signals.
 */
#include "ui/devicetree/zorvadeviceitemdelegate.h"

#include <QAbstractItemModel>
#include <QAbstractItemView>
#include <QColor>
#include <QEvent>
#include <QFont>
#include <QFontMetrics>
#include <QHash>
#include <QHelpEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QStringList>
#include <QTimer>
#include <QToolTip>

#include "ui/account/zorvastringconstant.h"
#include "ui/devicetree/zorvadevicetreemodel.h"

namespace {

constexpr int kTypeProject = 1;
constexpr int kTypeRegion = 2;
constexpr int kTypeDevice = 3;
// Compared with the model's check role. Any other value, such as the 0 that a missing role
// converts to, draws no box.
constexpr int kUnchecked = 1;
constexpr int kPartlyChecked = 2;
constexpr int kChecked = 3;
constexpr int kIconSize = 16;
const QString kResources = QStringLiteral(":/ZorvaUtility/Resources/");

bool enabledLook(const QStyleOptionViewItem& option, bool enabled) {
    return enabled && option.state.testFlag(QStyle::State_Enabled);
}

// The "hover", "nor" and "dis" variants of an image set, by the row's look.
QString variant(const QStyleOptionViewItem& option, bool enabled, const QString& hover,
                const QString& normal, const QString& disabled) {
    // Tested before the mouse state, so a disabled row under the pointer does not get the hover
    // picture.
    if (!enabledLook(option, enabled)) {
        return disabled;
    }
    return option.state.testFlag(QStyle::State_MouseOver) ? hover : normal;
}

const QFont& rowFont(bool underline) {
    static const QFont plain = [] {
        QFont font(QStringLiteral("Microsoft YaHei"));
        font.setPixelSize(12);
        return font;
    }();
    static const QFont underlined = [] {
        QFont font = plain;
        font.setUnderline(true);
        return font;
    }();
    return underline ? underlined : plain;
}

}  // namespace

ZorvaDeviceItemDelegate::ZorvaDeviceItemDelegate(QObject* parent)
    : QStyledItemDelegate(parent),
      m_timer(new QTimer(this)),
      m_busySprite(kResources + QStringLiteral("device group_loading_all.png")) {
    connect(m_timer, &QTimer::timeout, this, &ZorvaDeviceItemDelegate::slotTimeOut);
    m_timer->start(kFrameMs);
}

// The check box is at the left in mode 0, at the right in mode 2 and on device rows alone in mode
// 3. Rectangles from the old mode would misdirect clicks until the next paint, so they are
// dropped.
void ZorvaDeviceItemDelegate::setTreeMode(int mode) {
    m_treeMode = mode;
    clearRects();
}

void ZorvaDeviceItemDelegate::setEnabled(bool enabled) {
    m_enabled = enabled;
}

void ZorvaDeviceItemDelegate::setShowDeviceCount(bool show) {
    m_showDeviceCount = show;
}

void ZorvaDeviceItemDelegate::setLoginCloud(bool cloud) {
    m_loginCloud = cloud;
}

// Frames run from 0 to 11 and wrap: (11 + 1) % 12 = 0. At 166 ms each, one turn takes about two
// seconds.
void ZorvaDeviceItemDelegate::slotTimeOut() {
    m_frame = (m_frame + 1) % kFrameCount;
    m_timer->start(kFrameMs);
}

// A picture that cannot be loaded is kept as a null pixmap as well, so the file is not tried again
// on each paint.
QPixmap ZorvaDeviceItemDelegate::image(const QString& name) const {
    auto found = m_images.constFind(name);
    if (found == m_images.constEnd()) {
        found = m_images.insert(name, QPixmap(kResources + name));
    }
    return found.value();
}

void ZorvaDeviceItemDelegate::clearRects() const {
    m_dropRects.clear();
    m_checkRects.clear();
    m_textRects.clear();
}

// Called from each paint, so the usual case returns at once. The guarded pointer reads null once
// the old model is destroyed, so a new model at the same address is still connected.
void ZorvaDeviceItemDelegate::watchModel(const QAbstractItemModel* model) const {
    if (model == nullptr || m_watched == model) {
        return;
    }
    if (m_watched != nullptr) {
        disconnect(m_watched, nullptr, this, nullptr);
    }
    clearRects();
    m_watched = model;
    auto clear = [this] { clearRects(); };
    connect(model, &QAbstractItemModel::modelReset, this, clear);
    connect(model, &QAbstractItemModel::rowsRemoved, this, clear);
}

void ZorvaDeviceItemDelegate::storeRect(QMap<QModelIndex, QRect>& map, const QModelIndex& index,
                                        const QRect& rect) const {
    // A part that was not drawn this time must lose its old entry, or a click would still hit an
    // arrow that has gone.
    if (rect.isNull()) {
        map.remove(index);
    } else {
        map.insert(index, rect);
    }
}

// Mode 3 takes its numbers from a separate pair of roles, chosen by the kind of login. A region
// with 5 device rows and a total of 0 shows "(5)", or "(0/0)" in mode 3 if those counters are
// zero; with 2 online of 5 it shows "(2/5)". Device rows show no count.
QString ZorvaDeviceItemDelegate::countText(const QModelIndex& index) const {
    if (!m_showDeviceCount) {
        return QString();
    }
    const int type = index.data(kDeviceTreeType).toInt();
    int online = index.data(kDeviceTreeOnline).toInt();
    int total = index.data(kDeviceTreeTotal).toInt();
    if (m_treeMode == 3) {
        online = index.data(m_loginCloud ? kDeviceTreeCloudOnline : kDeviceTreeType4Online).toInt();
        total = index.data(m_loginCloud ? kDeviceTreeCloudTotal : kDeviceTreeType4Total).toInt();
    }
    if (type == kTypeProject) {
        return QStringLiteral("(%1/%2)").arg(online).arg(total);
    }
    if (type == kTypeRegion) {
        const int rows = index.data(kDeviceTreeDeviceRowCount).toInt();
        if (rows > 0 && total <= 0 && m_treeMode != 3) {
            return QStringLiteral("(%1)").arg(rows);
        }
        return QStringLiteral("(%1/%2)").arg(online).arg(total);
    }
    return QString();
}

void ZorvaDeviceItemDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                    const QModelIndex& index) const {
    if (painter == nullptr || !index.isValid()) {
        return;
    }
    // Must run before any rectangle is stored, because a change of model clears all of them.
    watchModel(index.model());
    painter->save();

    const int type = index.data(kDeviceTreeType).toInt();
    const bool hasChildren = index.data(kDeviceTreeHasChildren).toBool();
    const int deviceRows = index.data(kDeviceTreeDeviceRowCount).toInt();
    const int check = index.data(kDeviceTreeCheckState).toInt();
    const bool opened = index.data(kDeviceTreeOpened).toBool();
    const int status = index.data(kDeviceTreeDeviceStatus).toInt();
    const QStringList storages = index.data(kDeviceTreeStorageIds).toStringList();
    const QString name = index.data(kDeviceTreeName).toString();
    const bool enabled = enabledLook(option, m_enabled);
    const bool hovered = option.state.testFlag(QStyle::State_MouseOver);

    const QString count = countText(index);

    QString icon;
    QColor pen(QStringLiteral("#333333"));
    int level = index.data(kDeviceTreeDepth).toInt();
    if (type == kTypeProject) {
        icon = QStringLiteral("Device/project.png");
    } else if (type == kTypeRegion) {
        icon = QStringLiteral("group.png");
    } else {
        if (m_treeMode == 1 && status == 0) {
            icon = QStringLiteral("ipc_offline.png");
            pen = QColor(QStringLiteral("#999999"));
        } else {
            icon = QStringLiteral("ipc_nor.png");
        }
        // A device is placed one step below its parent's depth; its own depth role is not used.
        level = index.parent().data(kDeviceTreeDepth).toInt() + 1;
    }

    QRect row = option.rect;
    // Each level indents by 12 pixels: level 1 starts at 0 and level 3 at 24. The background goes
    // back to 0, so the highlight covers the full width whatever the indent.
    row.setLeft(12 * level - 12);
    QRect background = row;
    background.setLeft(0);
    if (option.state.testFlag(QStyle::State_Selected)) {
        painter->fillRect(background, QColor(QStringLiteral("#D1E7FA")));
        painter->fillRect(QRect(background.left(), background.top(), 3, background.height()),
                          QColor(QStringLiteral("#1785E6")));
    } else if (hovered) {
        painter->fillRect(background, QColor(QStringLiteral("#E6E6E6")));
    }

    QRect drop;
    if (hasChildren || deviceRows > 0) {
        drop = QRect(row.left() + 8, row.top() + 6, kIconSize, kIconSize);
        // The sprite holds 12 frames side by side. A strip 192 pixels wide would give frames of
        // 16, and frame 3 would be cut out from x = 48. Without the sprite, a loading row falls
        // back to the triangle.
        if (index.data(kDeviceTreeLoading).toBool() && !m_busySprite.isNull()) {
            const int width = m_busySprite.width() / kFrameCount;
            const int height = m_busySprite.height();
            const QRect target(drop.left() + (drop.width() - width) / 2,
                               drop.top() + (drop.height() - height) / 2, width, height);
            painter->drawPixmap(target, m_busySprite, QRect(width * m_frame, 0, width, height));
        } else {
            const QString base = option.state.testFlag(QStyle::State_Open)
                                     ? QStringLiteral("triangle bottom_")
                                     : QStringLiteral("triangle right_");
            painter->drawPixmap(
                drop, image(base + variant(option, m_enabled, "act.png", "nor.png", "dis.png")));
        }
    }
    storeRect(m_dropRects, index, drop);

    QRect checkArea;
    // Offset of the type icon from the indented left edge. A check box or radio button takes the
    // place at 24 and moves the icon to 44.
    int x = 24;
    if (m_treeMode == 0) {
        checkArea = QRect(row.left() + 24, row.top() + 6, kIconSize, kIconSize);
        QString base;
        if (check == kUnchecked) {
            base = QStringLiteral("checkbox_uncheck_");
        } else if (check == kPartlyChecked) {
            base = QStringLiteral("checkbox_halfcheck_");
        } else if (check == kChecked) {
            base = QStringLiteral("checkbox_check_");
        }
        if (!base.isEmpty()) {
            painter->drawPixmap(checkArea, image(base + variant(option, m_enabled, "hover.png",
                                                                "nor.png", "dis.png")));
        }
        x = 44;
    }
    // Projects and regions get no radio button in this mode; their check area stays null, so a
    // click there counts as a click on the row.
    if (m_treeMode == 3 && type == kTypeDevice) {
        checkArea = QRect(row.left() + x, row.top() + 6, kIconSize, kIconSize);
        QString radio;
        if (check == kUnchecked) {
            radio = variant(option, m_enabled, "Common/radio_uncheck_hover.png",
                            "Common/radio_uncheck_nor.png", "Common/radio_uncheck_disa.png");
        } else if (check == kChecked) {
            radio = variant(option, m_enabled, "Common/radio_check_hover.png",
                            "Common/radio_check_nor.png", "Common/radio_check_dis.png");
        }
        if (!radio.isEmpty()) {
            painter->drawPixmap(checkArea, image(radio));
        }
        x += 20;
    }

    painter->drawPixmap(QRect(row.left() + x, row.top() + 6, kIconSize, kIconSize), image(icon));

    int right = row.right();
    if (m_treeMode == 1 && type == kTypeDevice && opened) {
        painter->drawPixmap(QRect(row.right() - 24, row.top() + 6, kIconSize, kIconSize),
                            image(QStringLiteral("previewing.png")));
        // Ends the text before the preview icon.
        right = row.right() - 24;
    }

    const int entryCountWidth = painter->fontMetrics().horizontalAdvance(count);
    QRect text;
    // The height is set last, as it derives the bottom from the top. In mode 0 at level 2 the row
    // starts at 12, the icon at 56 and the text at 76.
    text.setTop(row.top() + 5);
    text.setLeft(row.left() + x + 20);
    text.setRight(right - entryCountWidth);
    text.setHeight(20);
    storeRect(m_textRects, index, text);

    // The underline marks a name with several storages, under the same mode and storage count that
    // editorEvent() requires for signalClickStorage().
    painter->setFont(rowFont(m_treeMode == 0 && storages.size() > 1));
    painter->setPen(pen);
    const QFontMetrics metrics = painter->fontMetrics();
    if (!m_keyword.isEmpty() && name.contains(m_keyword, Qt::CaseInsensitive)) {
        paintKeywordText(painter, name, text);
    } else {
        painter->drawText(text, Qt::AlignLeft | Qt::AlignVCenter,
                          metrics.elidedText(name, Qt::ElideRight, text.width()));
    }

    if (m_showDeviceCount && !count.isEmpty()) {
        QRect countArea = text;
        // The count follows the name directly, but starts no further right than the text area's
        // edge. With text from 76 to 200, a name 50 wide puts it at 126 and a name 300 wide at
        // 200.
        countArea.setLeft(qMin(text.left() + metrics.horizontalAdvance(name), text.right()));
        countArea.setWidth(metrics.horizontalAdvance(count));
        painter->drawText(countArea, Qt::AlignLeft | Qt::AlignVCenter, count);
    }

    // An enabled row shows an unchecked box only under the pointer. The check area is stored
    // either way.
    if (m_treeMode == 2) {
        checkArea = QRect(row.right() - 30, row.top() + 8, kIconSize, kIconSize);
        QString box;
        if (check == kUnchecked) {
            if (!enabled) {
                box = QStringLiteral("checkbox_uncheck_dis.png");
            } else if (hovered) {
                box = QStringLiteral("checkbox_uncheck_hover.png");
            }
        } else if (check == kChecked) {
            box = variant(option, m_enabled, "checkbox_check_hover.png", "checkbox_check_nor.png",
                          "checkbox_check_dis.png");
        }
        if (!box.isEmpty()) {
            painter->drawPixmap(checkArea, image(box));
        }
    }
    storeRect(m_checkRects, index, checkArea);

    painter->restore();
}

// The order of the tests decides which signal goes out, and each accepted release sends exactly
// one. The arrow works even when the delegate is disabled, while a disabled check box or storage
// name reports a plain row click. Other events return false and stay with the view.
bool ZorvaDeviceItemDelegate::editorEvent(QEvent* event, QAbstractItemModel* model,
                                          const QStyleOptionViewItem& option,
                                          const QModelIndex& index) {
    Q_UNUSED(model);
    if (event == nullptr || event->type() != QEvent::MouseButtonRelease) {
        return false;
    }
    auto* mouse = static_cast<QMouseEvent*>(event);
    if (mouse->button() != Qt::LeftButton || !option.rect.contains(mouse->pos())) {
        return false;
    }
    const QPoint pos = mouse->pos();
    if (m_dropRects.value(index).contains(pos)) {
        emit signalClickDrop(index);
    } else if (m_checkRects.value(index).contains(pos)) {
        if (m_enabled) {
            emit signalClickCheck(index);
        } else {
            emit signalClickDeviceItem(index);
        }
    } else if (m_textRects.value(index).contains(pos) &&
               index.data(kDeviceTreeStorageIds).toStringList().size() > 1 && m_enabled &&
               m_treeMode == 0) {
        emit signalClickStorage(index);
    } else {
        emit signalClickDeviceItem(index);
    }
    return true;
}

// In mode 0 a checked device adds only its current storage, and nothing more if that ID is not in
// the list. Otherwise each storage gets a line numbered from 1, so two storages make three lines
// with the name. A missing storage name reads as empty.
QString ZorvaDeviceItemDelegate::tooltipText(const QModelIndex& index) const {
    QStringList lines;
    lines << index.data(kDeviceTreeName).toString();
    if (m_treeMode == 0) {
        const QStringList ids = index.data(kDeviceTreeStorageIds).toStringList();
        const QStringList names = index.data(kDeviceTreeStorageNames).toStringList();
        const bool checked = index.data(kDeviceTreeCheckState).toInt() == kChecked;
        const QString current = index.data(kDeviceTreeCurrentStorage).toString();
        for (int i = 0; i < ids.size(); ++i) {
            const QString storageName = names.value(i);
            if (checked) {
                if (ids.at(i) == current) {
                    lines << ZorvaStringConstant::tr("CURRENT_STORAGE_POSITION_TEXT") + storageName;
                    break;
                }
            } else {
                lines << ZorvaStringConstant::tr("STORAGE_NVR_TEXT").arg(i + 1) + storageName;
            }
        }
    }
    return lines.join(QStringLiteral("\n"));
}

bool ZorvaDeviceItemDelegate::helpEvent(QHelpEvent* event, QAbstractItemView* view,
                                        const QStyleOptionViewItem& option,
                                        const QModelIndex& index) {
    Q_UNUSED(option);
    if (event == nullptr || view == nullptr) {
        return false;
    }
    if (event->type() != QEvent::ToolTip) {
        return true;
    }
    // The stored rectangle spans the whole text area, so the tooltip also appears to the right of
    // a short name. Escaping shows characters such as "<" literally, and the pre style keeps the
    // line breaks.
    if (m_textRects.value(index).contains(event->pos())) {
        const QString html =
            QStringLiteral("<p style='white-space:pre'>") + tooltipText(index).toHtmlEscaped();
        QToolTip::showText(event->globalPos(), html, view);
    } else {
        QToolTip::hideText();
    }
    return true;
}
