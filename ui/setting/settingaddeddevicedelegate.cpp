/*
 * Paints the cells of a device tree view and turns mouse events on them into signals. No real
 * widgets sit in the cells: the checkbox, the status icons and the operation button are drawn by
 * paint, which also records where the button and the alert icon landed. editorEvent tests the
 * pointer against those recorded rectangles, so a cell must have been painted before its button or
 * icon can be hit.
 */
#include "ui/setting/settingaddeddevicedelegate.h"

#include <QApplication>
#include <QCheckBox>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTreeView>

#include "ui/setting/settingdevicetreemodel.h"

namespace {

constexpr int kButtonWidth = 35;
constexpr int kButtonLeftOfCentre = 19;
constexpr int kIconSize = 16;

}  // namespace

SettingAddedDeviceDelegate::SettingAddedDeviceDelegate(bool wideRows, QTreeView* view)
    : SettingTreeDelegate(view),
      m_view(view),
      m_checkBox(new QCheckBox(view)),
      m_operationColumn(wideRows ? 6 : 5) {
    m_checkBox->hide();
}

SettingAddedDeviceDelegate::~SettingAddedDeviceDelegate() {
    qDeleteAll(m_buttons);
    delete m_checkBox;
}

// Takes ownership of the option and deletes the one it replaces. Passing null just removes the
// button, after which the cell is neither drawn with one nor clickable.
void SettingAddedDeviceDelegate::setOperationButton(const QModelIndex& index,
                                                    QStyleOptionButton* option) {
    delete m_buttons.take(index);
    if (option != nullptr) {
        m_buttons.insert(index, option);
    }
}

void SettingAddedDeviceDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                       const QModelIndex& index) const {
    QStyleOptionViewItem item(option);
    initStyleOption(&item, index);
    // Qt's own delegate is named explicitly, so a paint override in SettingTreeDelegate would not
    // run here.
    QStyledItemDelegate::paint(painter, item, index);
    QStyle* style = m_view != nullptr ? m_view->style() : QApplication::style();
    const QRect cell = option.rect;

    if (index.column() == 0) {
        QStyleOptionButton box;
        box.initFrom(m_view);
        // paint is const but the inherited helper is not, hence the cast.
        const_cast<SettingAddedDeviceDelegate*>(this)->setCheckState(
            &box, true, index.data(SettingDeviceTreeModel::kRoleChecked).toBool());
        box.rect = cell.translated(6, 0);
        style->drawPrimitive(QStyle::PE_IndicatorCheckBox, &box, painter, m_checkBox);
    } else if (index.column() == kStatusColumn) {
        const bool failed = index.data(kRoleStatusFailed).toInt() != 0;
        const QRect dot(cell.left() + 32, cell.top() + 13, kIconSize, kIconSize);
        painter->drawPixmap(dot, QPixmap(failed ? ":/Orvessa/Resources/status_dot_fail.png"
                                                : ":/Orvessa/Resources/status_dot_success.png"));
        if (failed) {
            const QRect alert(cell.left() + 96, cell.top() + 14, kIconSize, kIconSize);
            painter->drawPixmap(alert, QPixmap(":/Orvessa/Resources/alert_middle.png"));
            m_alertRects.insert(index, alert);
        } else {
            // A row that has recovered must lose its rectangle, or clicks there would still raise
            // the warning.
            m_alertRects.remove(index);
        }
    } else if (index.column() == m_operationColumn) {
        QStyleOptionButton* button = m_buttons.value(index, nullptr);
        if (button != nullptr) {
            // The rectangle is stored in the option itself for the later hit test. With the cell's
            // centre at x 100, the button covers 81 to 115.
            button->rect = QRect(cell.center().x() - kButtonLeftOfCentre, cell.top(), kButtonWidth,
                                 cell.height());
            style->drawControl(QStyle::CE_PushButton, button, painter, nullptr);
        }
    }

    painter->save();
    // Starts at x 0, not at the cell's left edge, so the separator also runs under the tree's
    // indentation.
    painter->drawLine(QPoint(0, cell.bottom()), cell.bottomRight());
    painter->restore();
}

// Handles releases and pointer moves inside the cell. It returns false even after acting on one,
// so the view carries on with its own processing.
bool SettingAddedDeviceDelegate::editorEvent(QEvent* event, QAbstractItemModel* model,
                                             const QStyleOptionViewItem& option,
                                             const QModelIndex& index) {
    const QEvent::Type type = event->type();
    if (type != QEvent::MouseButtonRelease && type != QEvent::MouseMove) {
        return false;
    }
    const QPoint pos = static_cast<QMouseEvent*>(event)->pos();
    if (!option.rect.contains(pos)) {
        return false;
    }
    const int column = index.column();
    QStyleOptionButton* button = m_buttons.value(index, nullptr);
    const bool buttonHit =
        column == m_operationColumn && button != nullptr && button->rect.contains(pos);
    const bool alertHit = column == kStatusColumn && m_alertRects.value(index).contains(pos);
    if (type == QEvent::MouseButtonRelease) {
        if (column == 0) {
            const bool checked = index.data(SettingDeviceTreeModel::kRoleChecked).toBool();
            // The model is updated before the signal goes out, so a directly connected slot reads
            // the new state.
            model->setData(index, !checked, SettingDeviceTreeModel::kRoleChecked);
            emit signalCheckboxClick(index.row());
        } else if (buttonHit) {
            emit signalDeviceSettingClick(index.row());
        } else if (alertHit) {
            emit signalConnectWarningShow(index.row());
        }
    } else if (m_view != nullptr) {
        // The hand cursor marks the checkbox column and the button; the alert icon keeps the arrow
        // although it can be clicked.
        m_view->setCursor(column == 0 || buttonHit ? Qt::PointingHandCursor : Qt::ArrowCursor);
    }
    return false;
}
