#pragma once

#include <QMap>
#include <QModelIndex>
#include <QRect>
#include <QStyledItemDelegate>

class QCheckBox;

// Paints the check box and the order number of a row of the tour-group editor's added list,
// and toggles the check box on a click. GUI thread only.
class ZorvaTourGroupDetailDelegate : public QStyledItemDelegate {
    Q_OBJECT

public:
    explicit ZorvaTourGroupDetailDelegate(QWidget* view);

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    bool editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                     const QModelIndex& index) override;

signals:
    void signalCheckBoxClick(QModelIndex index);

private:
    mutable QMap<QModelIndex, QRect> m_checkRects;
    // Only the style source of the drawn boxes, so the style sheet's indicator images apply.
    QCheckBox* m_checkBox;
};
