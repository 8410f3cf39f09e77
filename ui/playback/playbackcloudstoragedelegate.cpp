/*
 * Painting and mouse handling meet here through two rectangle maps and the model's roles. paint()
 * draws a tile from the cell's roles and stores where the tile and its check box landed;
 * editorEvent() looks those rectangles up, so a cell that has not been painted yet cannot be hit.
 * A mouse move writes the hovered role and emits signalNeedUpdate, and the next paint() reads that
 * role to draw the veil. Clicks act on release, through the checked role and the click signals.
 */
#include "ui/playback/playbackcloudstoragedelegate.h"

#include <algorithm>

#include <QAbstractItemView>
#include <QCheckBox>
#include <QFontMetrics>
#include <QImageReader>
#include <QMouseEvent>
#include <QPainter>

#include "ui/playback/playbackcloudstoragemodel.h"

namespace {

using Model = PlaybackCloudStorageModel;

const QString kResources = QStringLiteral(":/ZorvaUtility/Resources/");
const QColor kThumbnailGrey(245, 245, 245);
const QColor kTimeGrey(102, 102, 102);
const QColor kPlayingBlue(0x33, 0xA0, 0xFF);
// Alpha 127 of 255 lets about half of the thumbnail show through.
const QColor kHoverVeil(51, 51, 51, 127);

}  // namespace

PlaybackCloudStorageDelegate::PlaybackCloudStorageDelegate(QAbstractItemView* view)
    : QStyledItemDelegate(view), m_view(view) {
    m_checkBox = new QCheckBox(view);
    m_checkBox->hide();
    m_playIcon.load(kResources + QStringLiteral("frame_play_small_normal.png"));
    m_pauseIcon.load(kResources + QStringLiteral("pause24_normal.png"));
    // The order is fixed by downloadIcon(), which reads entry state - 1: the first name belongs to
    // state 1, the last to state 5.
    const char* const downloadFiles[] = {"download waiting.png", "downloading.png",
                                         "download success.png", "download paused.png",
                                         "downloading failed.png"};
    for (int i = 0; i < 5; ++i) {
        m_downloadIcons[i].load(kResources + QLatin1String(downloadFiles[i]));
    }
}

// The QPointer turns null once the view has destroyed the box, and deleting null does nothing. If
// the view lives on, the box is freed here instead of piling up among its children.
PlaybackCloudStorageDelegate::~PlaybackCloudStorageDelegate() {
    // The view may be going first, taking its children along.
    delete m_checkBox.data();
}

QSize PlaybackCloudStorageDelegate::sizeHint(const QStyleOptionViewItem& option,
                                             const QModelIndex& index) const {
    QSize size = QStyledItemDelegate::sizeHint(option, index);
    size.setHeight(kRowHeight);
    return size;
}

// An absent role reads as false or 0, so a cell without data holds no tile. paint() and
// editorEvent() both ask here, which keeps the mouse off cells that show nothing.
bool PlaybackCloudStorageDelegate::holdsTile(const QModelIndex& index) {
    return index.data(Model::kHasEventRole).toBool() &&
           index.data(Model::kStartMsRole).toLongLong() > 0;
}

// State 3 gives m_downloadIcons[2]. State 0, which an unset role also yields, and values above 5
// give null, and paint() then draws no icon.
const QPixmap* PlaybackCloudStorageDelegate::downloadIcon(int state) const {
    return state >= 1 && state <= 5 ? &m_downloadIcons[state - 1] : nullptr;
}

void PlaybackCloudStorageDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                         const QModelIndex& index) const {
    QStyleOptionViewItem base = option;
    initStyleOption(&base, index);
    // The base paints every cell, so one without a tile still gets its ordinary item look before
    // the early return. That return comes before save(), which keeps save() and restore() paired.
    QStyledItemDelegate::paint(painter, base, index);
    if (!holdsTile(index)) {
        return;
    }
    const QRect cell = option.rect;
    // In a row of 120 the 12 above and the 90 of the thumbnail leave 18 below for the start time
    // and the play mark.
    const QRect thumbnail(cell.x(), cell.y() + 12, kThumbnailWidth, kThumbnailHeight);
    painter->save();
    painter->fillRect(thumbnail, kThumbnailGrey);
    painter->drawRect(thumbnail);

    // Read anew on every paint, by content: the cloud snapshots arrive under names whose
    // extension need not match what the file holds.
    QImageReader reader(index.data(Model::kThumbnailRole).toString());
    reader.setDecideFormatFromContent(true);
    const QImage image = reader.read();
    // An image that cannot be read leaves the grey rectangle standing as the placeholder.
    if (!image.isNull()) {
        // Stretched to exactly 160x90 whatever its proportions, so the centred target covers the
        // same pixels as the thumbnail rectangle.
        const QImage scaled = image.scaled(thumbnail.size(), Qt::IgnoreAspectRatio);
        QRect target(QPoint(), scaled.size());
        target.moveCenter(thumbnail.center());
        painter->drawImage(target, scaled);
    }
    // Must come before the hover block below, which reads the rectangle back. A repaint at another
    // position replaces the old entry.
    m_tileRects.insert(index, thumbnail);

    if (const QPixmap* icon = downloadIcon(index.data(Model::kDownloadStateRole).toInt())) {
        painter->drawPixmap(QRect(thumbnail.x() + 4, thumbnail.y(), 16, 16), *icon);
    }
    // The start time takes the room its font needs, between the thumbnail's frame and the
    // cell's end: a fixed box cuts the last digit off in wider fonts.
    const QString startText = index.data(Model::kStartTimeTextRole).toString();
    const QFontMetrics metrics(option.font);
    // The extra 1 skips the frame's bottom line, which drawRect puts just outside the rectangle.
    // For a cell at y 0 and 120 high the thumbnail covers 12 to 101, the frame line is 102 and the
    // text gets 103 to 119.
    const int textTop = thumbnail.y() + thumbnail.height() + 1;
    painter->setFont(option.font);
    painter->setPen(kTimeGrey);
    painter->drawText(
        QRect(thumbnail.x() + 56, textTop, std::max(56, metrics.horizontalAdvance(startText) + 2),
              cell.y() + cell.height() - textTop),
        Qt::AlignLeft | Qt::AlignVCenter | Qt::TextDontClip, startText);

    const int playState = index.data(Model::kPlayStateRole).toInt();
    if (playState == 1 || playState == 2) {
        painter->setPen(kPlayingBlue);
        // Without a brush the two rectangles stay hollow; the second, one pixel further in, makes
        // the frame two pixels wide.
        painter->setBrush(Qt::NoBrush);
        painter->drawRect(thumbnail);
        painter->drawRect(thumbnail.adjusted(1, 1, -1, -1));
        const QPixmap mark(kResources + (playState == 1 ? QStringLiteral("playback_blue.png")
                                                        : QStringLiteral("playback_B60.png")));
        // Covers x 38 to 53 of the tile, just left of the start time at 56.
        painter->drawPixmap(QRect(thumbnail.x() + 38, cell.y() + cell.height() - 16, 16, 16), mark);
    }

    if (index.data(Model::kHoveredRole).toBool()) {
        const QRect tile = m_tileRects.value(index);
        painter->fillRect(tile, kHoverVeil);
        painter->setPen(Qt::white);
        painter->drawText(QRect(tile.x() + 4, tile.y() + tile.height() - 19, 55, 16),
                          Qt::AlignCenter, index.data(Model::kDurationTextRole).toString());
        // Centred on the tile: 68 + 12 is half of 160, and 33 + 12 is half of 90. Only play state
        // 1 shows the pause icon; state 2 shows the play icon like the rest.
        painter->drawPixmap(QRect(tile.x() + 68, tile.y() + 33, 24, 24),
                            playState == 1 ? m_pauseIcon : m_playIcon);
    }

    if (index.data(Model::kCheckBoxShownRole).toBool()) {
        QStyleOptionButton box;
        // Ends 4 pixels before the thumbnail's right edge (140 + 16 = 156). Drawn after the veil,
        // so hovering does not dim it.
        box.rect = QRect(thumbnail.x() + 140, thumbnail.y() + 4, 16, 16);
        box.state =
            QStyle::State_Enabled |
            (index.data(Model::kCheckedRole).toBool() ? QStyle::State_On : QStyle::State_Off);
        // The hidden box's own style reads the style sheet that governs check boxes, whatever
        // style the view itself has.
        m_checkBox->style()->drawPrimitive(QStyle::PE_IndicatorCheckBox, &box, painter, m_checkBox);
        m_checkBoxRects.insert(index, box.rect);
    }
    painter->restore();
}

bool PlaybackCloudStorageDelegate::editorEvent(QEvent* event, QAbstractItemModel* model,
                                               const QStyleOptionViewItem& option,
                                               const QModelIndex& index) {
    const QEvent::Type type = event->type();
    // Only these four types go on, which is what makes the cast to QMouseEvent below valid.
    if (type != QEvent::MouseButtonPress && type != QEvent::MouseButtonRelease &&
        type != QEvent::MouseButtonDblClick && type != QEvent::MouseMove) {
        return false;
    }
    if (!holdsTile(index)) {
        return false;
    }
    const auto* mouse = static_cast<QMouseEvent*>(event);
    const QPoint at = mouse->pos();
    const auto box = m_checkBoxRects.constFind(index);
    // The stored rectangle outlives the box when the boxes are switched off, so the role has to be
    // asked as well.
    const bool boxHit = index.data(Model::kCheckBoxShownRole).toBool() &&
                        box != m_checkBoxRects.cend() && box.value().contains(at);
    const auto tile = m_tileRects.constFind(index);
    const bool tileHit = tile != m_tileRects.cend() && tile.value().contains(at);
    // The stored rectangles date from the last paint; the position must also lie in the cell as it
    // is laid out now.
    if (!option.rect.contains(at)) {
        return false;
    }

    if (type == QEvent::MouseButtonRelease) {
        // The box lies inside the tile, so it is tested first; otherwise ticking it would also
        // count as a click on the record. The role is written before the signal, so a directly
        // connected slot reads the new state.
        if (boxHit) {
            model->setData(index, !index.data(Model::kCheckedRole).toBool(), Model::kCheckedRole);
            emit signalCheckboxClick(index);
        } else if (tileHit && mouse->button() == Qt::LeftButton) {
            emit signalRecordLeftClick(index);
        } else if (tileHit && mouse->button() == Qt::RightButton) {
            emit signalRecordRightClick(at);
        }
    } else if (type == QEvent::MouseMove) {
        if (tileHit) {
            m_view->setCursor(Qt::PointingHandCursor);
            model->setData(index, true, Model::kHoveredRole);
            // Going from tile A to tile B sets B hovered, clears A, asks for a repaint of A and
            // remembers B; the signal at the end of the branch repaints B.
            if (m_hovered != index) {
                // A stale index (the grid was rebuilt under it) is only cleared where a tile
                // still stands, so the silent model never grows for it.
                if (m_hovered.isValid() && m_hovered.model() == model &&
                    model->data(m_hovered, Model::kHasEventRole).toBool()) {
                    model->setData(m_hovered, false, Model::kHoveredRole);
                }
                if (m_hovered.isValid()) {
                    emit signalNeedUpdate(m_hovered);
                }
                m_hovered = index;
            }
        } else {
            m_view->setCursor(Qt::ArrowCursor);
            // m_hovered keeps this index, which does no harm on return: the role is set again
            // before the comparison with m_hovered.
            model->setData(index, false, Model::kHoveredRole);
        }
        emit signalNeedUpdate(index);
    }
    return false;
}
