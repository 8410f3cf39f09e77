#pragma once

#include <QFont>
#include <QHash>
#include <QMap>
#include <QModelIndex>
#include <QPixmap>
#include <QPointer>
#include <QRect>
#include <QStyledItemDelegate>

class QAbstractItemModel;
class QTimer;

// Paints a project row from the project tree's roles (indent by level, the arrow or the
// spinner, the name with the path in blue or the search keyword highlighted, the check mark of
// the selected project) and turns left-button mouse events on a row into clicks on the arrow,
// clicks on the row and double clicks. Shows the full name as a tooltip over the name.
// GUI thread only.
class ZorvaProjectTreeDelegate : public QStyledItemDelegate {
    Q_OBJECT

public:
    static constexpr int kFrameCount = 12;
    static constexpr int kFrameMs = 166;
    // Indent per level, and the offsets of the arrow and the name inside the indented row.
    static constexpr int kLevelIndent = 12;
    static constexpr int kArrowLeft = 8;
    static constexpr int kArrowTop = 6;
    static constexpr int kArrowSize = 16;
    static constexpr int kTextLeft = 24;
    static constexpr int kTextTop = 3;
    static constexpr int kTextHeight = 20;
    // The check mark's distance from the view's right edge, and the gap cleared before it.
    static constexpr int kMarkFromRight = 25;
    static constexpr int kMarkGap = 8;

    explicit ZorvaProjectTreeDelegate(QObject* parent = nullptr);

    // The font of a row's name (13 pixels), also what the view measures names with.
    static const QFont& nameFont();

    void setSearchMode(bool searchMode) { m_searchMode = searchMode; }
    bool searchMode() const { return m_searchMode; }

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    bool editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                     const QModelIndex& index) override;
    bool helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                   const QModelIndex& index) override;

    // The rectangles the last paint of the index drew; null when it drew none.
    QRect arrowRect(const QModelIndex& index) const { return m_arrowRects.value(index); }
    QRect textRect(const QModelIndex& index) const { return m_textRects.value(index); }
    int rectCount() const { return m_arrowRects.size() + m_textRects.size(); }
    int frame() const { return m_frame; }
    QTimer* timer() const { return m_timer; }

signals:
    void signalClickProjectItem(const QModelIndex& index);
    void signalClickDrop(const QModelIndex& index);
    void signalMouseButtonDblClick(const QModelIndex& index);

public slots:
    void slotTimeOut();

private:
    // The rectangles go with the rows they were painted for: after a reset or a removal another
    // row takes a removed index's place.
    void watchModel(const QAbstractItemModel* model) const;
    void clearRects() const;
    QPixmap image(const QString& name) const;

    // Paint is const in the toolkit, but its rectangles are the hit areas of the next event.
    mutable QMap<QModelIndex, QRect> m_arrowRects;
    mutable QMap<QModelIndex, QRect> m_textRects;
    mutable QPointer<const QAbstractItemModel> m_watched;
    mutable QHash<QString, QPixmap> m_images;
    bool m_searchMode = false;
    QTimer* m_timer = nullptr;
    int m_frame = 0;
    QPixmap m_busySprite;
};
