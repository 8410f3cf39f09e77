#pragma once

#include <QStyledItemDelegate>

// The item delegate of the kit's drop-down lists: plain text 11 px from the left, a light-blue
// band under the pointer and a tick on the entry whose Qt::UserRole + 1 data is true. Selection
// and focus are not drawn.
class KXSelectListDelegate : public QStyledItemDelegate {
    Q_OBJECT

public:
    // The role that marks the chosen entry.
    static constexpr int kRoleChosen = Qt::UserRole + 1;

    explicit KXSelectListDelegate(QObject* parent = nullptr);

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
};
