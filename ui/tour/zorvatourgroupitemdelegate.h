#pragma once

#include <QMap>
#include <QModelIndex>
#include <QRect>
#include <QStyledItemDelegate>

// Paints a row of the tour-group list (name, device count, a play icon under the mouse) and
// turns its clicks into signals. GUI thread only.
class ZorvaTourGroupItemDelegate : public QStyledItemDelegate {
    Q_OBJECT

public:
    explicit ZorvaTourGroupItemDelegate(QObject* parent = nullptr);

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    bool editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                     const QModelIndex& index) override;

signals:
    void signalPlayClick(QModelIndex index);
    void signalItemClick(QModelIndex index, bool bDoubleClick);

private:
    mutable QMap<QModelIndex, QRect> m_playRects;
};
