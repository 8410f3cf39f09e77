#pragma once

#include <QMap>
#include <QModelIndex>
#include <QPixmap>
#include <QPointer>
#include <QRect>
#include <QStyledItemDelegate>

class QAbstractItemView;
class QCheckBox;

// Paints each cell of the cloud event grid as a 160x90 tile (thumbnail, download state, start
// time, play state, hover veil, batch check box) and turns mouse actions on a tile into
// signals. The rectangles it painted are remembered per index, since the mouse handling hits
// against what was drawn, not against a fresh layout.
class PlaybackCloudStorageDelegate : public QStyledItemDelegate {
    Q_OBJECT

public:
    static constexpr int kThumbnailWidth = 160;
    static constexpr int kThumbnailHeight = 90;
    // Every row of the grid: the page works out the visible rows from it.
    static constexpr int kRowHeight = 120;

    explicit PlaybackCloudStorageDelegate(QAbstractItemView* view);
    // The hidden check box is the view's child; a refill makes a new delegate each time.
    ~PlaybackCloudStorageDelegate() override;

    // The base's width at the fixed row height.
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    // Always false, so the view handles every event as well.
    bool editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                     const QModelIndex& index) override;

signals:
    void signalCheckboxClick(QModelIndex modelIndex);
    void signalRecordLeftClick(QModelIndex modelIndex);
    void signalRecordRightClick(QPoint ptMouse);
    void signalNeedUpdate(QModelIndex modelIndex);

private:
    static bool holdsTile(const QModelIndex& index);
    const QPixmap* downloadIcon(int state) const;

    QAbstractItemView* m_view = nullptr;
    // Never shown: only the widget whose style sheet governs the painted check box.
    QPointer<QCheckBox> m_checkBox;
    QPixmap m_playIcon;
    QPixmap m_pauseIcon;
    QPixmap m_downloadIcons[5];
    mutable QMap<QModelIndex, QRect> m_checkBoxRects;
    mutable QMap<QModelIndex, QRect> m_tileRects;
    QModelIndex m_hovered;
};
