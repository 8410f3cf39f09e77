#pragma once

#include <QMap>
#include <QModelIndex>
#include <QPointer>
#include <QRect>

#include "ui/setting/settingtreedelegate.h"

class QCheckBox;
class QTreeView;

// The row painter meant for the added-device list: an always-enabled check box in column 0, a
// connection status dot (with an alert icon on failure) in column 3 and a settings button in
// the operation column. The panel does not install it yet: nothing fills the added list, and
// the operation buttons only exist once their owner stores them (setOperationButton).
class SettingAddedDeviceDelegate : public SettingTreeDelegate {
    Q_OBJECT

public:
    static constexpr int kStatusColumn = 3;
    // Int role whose non-zero value marks a failed connection.
    static constexpr int kRoleStatusFailed = Qt::UserRole + 20;

    SettingAddedDeviceDelegate(bool wideRows, QTreeView* view);
    ~SettingAddedDeviceDelegate() override;

    int operationColumn() const { return m_operationColumn; }
    // Takes the option; the delegate frees it.
    void setOperationButton(const QModelIndex& index, QStyleOptionButton* option);

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;

signals:
    void signalCheckboxClick(int);
    void signalDeviceSettingClick(int);
    void signalConnectWarningShow(int);

protected:
    bool editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                     const QModelIndex& index) override;

private:
    QTreeView* m_view;
    QPointer<QCheckBox> m_checkBox;
    int m_operationColumn;
    QMap<QModelIndex, QStyleOptionButton*> m_buttons;
    mutable QMap<QModelIndex, QRect> m_alertRects;
};
