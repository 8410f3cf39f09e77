#pragma once

#include <QMap>
#include <QModelIndex>
#include <QPointer>
#include <QRect>

#include "ui/setting/settingtreedelegate.h"

class QCheckBox;
class QTreeView;

// The row painter of the scanned-device and device-ID lists: the check box of column 0, and in
// column 5 the row's "add" button or, once the row is bound, the bind's result. A release in an
// enabled column-0 cell toggles the row; a release on the add button asks to bind the row.
class SettingScanningDeviceDelegate : public SettingTreeDelegate {
    Q_OBJECT

public:
    static constexpr int kButtonWidth = 35;
    static constexpr int kCheckOffset = 6;
    static constexpr int kBoxSize = 16;
    static constexpr int kResultTextLeft = 28;
    static constexpr int kResultTextDrop = 4;

    explicit SettingScanningDeviceDelegate(QTreeView* view);
    ~SettingScanningDeviceDelegate() override;

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;

    // The add button's rectangle as last painted; empty when none was painted for that cell.
    QRect addButtonRect(const QModelIndex& index) const;
    QString addButtonText(const QModelIndex& index) const;

signals:
    void signalBtnAddClick(int);
    void signalBtnForgetPasswordClick(int);
    void signalCheckboxClick(int);

protected:
    bool editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                     const QModelIndex& index) override;

private:
    void paintAddButton(QPainter* painter, const QModelIndex& index, int flag,
                        const QRect& cell) const;
    void paintResult(QPainter* painter, const QRect& cell, const QString& resultText) const;

    QTreeView* m_view;
    QPointer<QCheckBox> m_checkBox;
    // Made when first painted so that the click test sees what the user sees.
    mutable QMap<QModelIndex, QStyleOptionButton*> m_buttons;
};
