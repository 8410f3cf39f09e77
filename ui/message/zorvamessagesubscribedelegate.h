#pragma once

#include <QPointer>

#include "ui/kit/kxtreedelegate.h"

class QCheckBox;
class QTreeView;

// Paints the subscription dialog's type list (the check box, the type's icon and name, a row
// separator) and turns releases on a row's check box into check changes. GUI thread only.
class ZorvaMessageSubscribeDelegate : public KXTreeDelegate {
    Q_OBJECT
public:
    // Item-data roles of the type list.
    enum Role {
        kRoleEnabled = Qt::UserRole + 1,      // 257, column 0
        kRoleChecked = Qt::UserRole + 2,      // 258, column 0: subscribed
        kRoleTypeNumber = Qt::UserRole + 18,  // 274, column 1
    };

    ZorvaMessageSubscribeDelegate(QObject* parent, QTreeView* view);
    ~ZorvaMessageSubscribeDelegate() override;

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    bool editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                     const QModelIndex& index) override;

    // The name text and icon path of a type number (1 to 8); empty for another number.
    static QString typeName(int type);
    static QString typeIcon(int type);

signals:
    void signalCheckboxClick(int iIndex);

private:
    QTreeView* m_view = nullptr;
    // Owned by the view as well: whichever goes first, the other must not delete it again.
    QPointer<QCheckBox> m_checkBox;
};
