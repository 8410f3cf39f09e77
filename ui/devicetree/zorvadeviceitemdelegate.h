#pragma once

#include <QHash>
#include <QMap>
#include <QModelIndex>
#include <QPixmap>
#include <QPointer>
#include <QRect>
#include <QStyledItemDelegate>

#include "ui/devicetree/zorvahighlightkeyworddelegate.h"

class QAbstractItemModel;
class QTimer;

// Paints every row of a device tree from the model's roles and turns left-button releases on a
// row into four signals: the drop arrow, the check box (or radio button), the name of a device
// with several storages, anywhere else. Shows the storage tooltip. The owning panel tells it the
// tree mode, its enabled state, whether counts show and whether the login is a cloud login.
// GUI thread only.
class ZorvaDeviceItemDelegate : public QStyledItemDelegate, public ZorvaHighlightKeywordDelegate {
    Q_OBJECT

public:
    static constexpr int kFrameCount = 12;
    static constexpr int kFrameMs = 166;

    explicit ZorvaDeviceItemDelegate(QObject* parent = nullptr);

    void setTreeMode(int mode);
    int treeMode() const { return m_treeMode; }
    void setEnabled(bool enabled);
    bool isEnabled() const { return m_enabled; }
    void setShowDeviceCount(bool show);
    bool showDeviceCount() const { return m_showDeviceCount; }
    void setLoginCloud(bool cloud);
    bool loginCloud() const { return m_loginCloud; }

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    bool editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                     const QModelIndex& index) override;
    bool helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                   const QModelIndex& index) override;

    // The rectangles the last paint of the index drew; null when it drew none.
    QRect dropRect(const QModelIndex& index) const { return m_dropRects.value(index); }
    QRect checkRect(const QModelIndex& index) const { return m_checkRects.value(index); }
    QRect textRect(const QModelIndex& index) const { return m_textRects.value(index); }
    int rectCount() const { return m_dropRects.size() + m_checkRects.size() + m_textRects.size(); }
    int frame() const { return m_frame; }
    QTimer* timer() const { return m_timer; }
    // The count text that a row shows, empty when none.
    QString countText(const QModelIndex& index) const;
    // The tooltip lines of a device row, joined, before escaping.
    QString tooltipText(const QModelIndex& index) const;

signals:
    void signalClickDeviceItem(QModelIndex modelIndex);
    void signalClickDrop(QModelIndex index);
    void signalClickCheck(QModelIndex index);
    void signalClickStorage(QModelIndex index);

public slots:
    void slotTimeOut();

private:
    // Forget the rectangles when the rows they belong to go: an index's place is taken by
    // another row afterwards.
    void watchModel(const QAbstractItemModel* model) const;
    void clearRects() const;
    // Rows repaint on every scroll and spinner tick: each picture is read once.
    QPixmap image(const QString& name) const;
    void storeRect(QMap<QModelIndex, QRect>& map, const QModelIndex& index,
                   const QRect& rect) const;

    // Paint is const in the toolkit, but its rectangles are the hit areas of the next release.
    mutable QMap<QModelIndex, QRect> m_dropRects;
    mutable QMap<QModelIndex, QRect> m_checkRects;
    mutable QMap<QModelIndex, QRect> m_textRects;
    int m_treeMode = -1;
    QTimer* m_timer = nullptr;
    int m_frame = 0;
    QPixmap m_busySprite;
    bool m_enabled = true;
    bool m_showDeviceCount = true;
    bool m_loginCloud = false;
    mutable QPointer<const QAbstractItemModel> m_watched;
    mutable QHash<QString, QPixmap> m_images;
};
