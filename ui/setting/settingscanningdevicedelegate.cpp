/*
 * Draws the rows of a tree list and turns mouse input on them into model changes and signals.
 * Painting starts with the base look, adds a check box or a button or result depending on the
 * column, and ends with a line under the cell. Painting a button also stores its option and
 * rectangle in the shared map, and the mouse handling tests clicks against that map, so a button
 * that was never painted cannot be hit. The enabled role of a cell decides both what is drawn and
 * whether the mouse has an effect.
 */
#include "ui/setting/settingscanningdevicedelegate.h"

#include <QApplication>
#include <QCheckBox>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#include <QStyle>
#include <QStyleOptionButton>
#include <QToolTip>
#include <QTreeView>

#include "ui/account/zorvastringconstant.h"
#include "ui/setting/settingdevicetreemodel.h"

namespace {

const QColor kAddColour("#33A0FF");

// Cells of any other column count as inactive, so editorEvent answers their events without looking
// at them.
bool isActiveColumn(int column) {
    return column == 0 || column == 5 || column == 6 || column == 7;
}

}  // namespace

SettingScanningDeviceDelegate::SettingScanningDeviceDelegate(QTreeView* view)
    : SettingTreeDelegate(view), m_view(view), m_checkBox(new QCheckBox(view)) {
    // The box never appears itself; it is handed to the style as the widget for which an indicator
    // is drawn.
    m_checkBox->hide();
}

SettingScanningDeviceDelegate::~SettingScanningDeviceDelegate() {
    // The options are plain structs without a QObject parent, so the map's owner has to free them.
    qDeleteAll(m_buttons);
    // The box belongs to the view, which outlives a replaced delegate.
    delete m_checkBox;
}

QString SettingScanningDeviceDelegate::addButtonText(const QModelIndex& index) const {
    // A lookup with constFind adds nothing, whereas operator[] on the mutable map would leave a
    // null entry behind.
    auto found = m_buttons.constFind(index);
    return found != m_buttons.constEnd() ? found.value()->text : QString();
}

QRect SettingScanningDeviceDelegate::addButtonRect(const QModelIndex& index) const {
    auto found = m_buttons.constFind(index);
    return found != m_buttons.constEnd() ? found.value()->rect : QRect();
}

void SettingScanningDeviceDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                          const QModelIndex& index) const {
    QStyleOptionViewItem item(option);
    initStyleOption(&item, index);
    // The base goes first so that the box, button or result ends up on top of the background and
    // selection.
    QStyledItemDelegate::paint(painter, item, index);

    const bool enabled = index.data(SettingDeviceTreeModel::kRoleEnabled).toBool();
    const QString resultText = index.data(SettingDeviceTreeModel::kRoleResultText).toString();
    QStyle* style = m_view != nullptr ? m_view->style() : QApplication::style();

    if (index.column() == 0) {
        QStyleOptionButton box;
        // This overwrites the option's state and rectangle with the view's, so the check state and
        // the box's own rectangle must be set after it.
        box.initFrom(m_view);
        const_cast<SettingScanningDeviceDelegate*>(this)->setCheckState(
            &box, enabled, index.data(SettingDeviceTreeModel::kRoleChecked).toBool());
        // The styles stretch an indicator over the whole rectangle they are given, so the box
        // gets the list's 16-px indicator size, 6 px into the cell and centred in its height.
        box.rect = QRect(option.rect.left() + kCheckOffset, option.rect.center().y() - kBoxSize / 2,
                         kBoxSize, kBoxSize);
        // For a cell at 0,0 that is 40 px high the centre is y 19, so the box covers x 6 to 21 and
        // y 11 to 26.
        style->drawPrimitive(QStyle::PE_IndicatorCheckBox, &box, painter, m_checkBox);
    } else if (index.column() == 5) {
        // An enabled cell shows the button even if it carries a result text; the outcome appears
        // only once the enabled role is off.
        if (enabled) {
            paintAddButton(painter, index, 0, option.rect);
        } else {
            paintResult(painter, option.rect, resultText);
        }
    }

    painter->save();
    // Starting at x 0 instead of the cell's left edge makes the line run unbroken across the
    // columns to the left.
    painter->drawLine(QPoint(0, option.rect.bottom()), option.rect.bottomRight());
    painter->restore();
}

void SettingScanningDeviceDelegate::paintResult(QPainter* painter, const QRect& cell,
                                                const QString& resultText) const {
    // An empty text stands for success, so the model must supply a text for every failure.
    const bool failed = !resultText.isEmpty();
    const QPixmap icon(failed ? QStringLiteral(":/ZorvaUtility/Resources/Msg/Warning.png")
                              : QStringLiteral(":/ZorvaUtility/Resources/Msg/Suc.png"));
    const int middle = cell.top() + cell.height() / 2;
    // The text's y is its baseline, hence the small drop. With a cell top of 100 and a height of
    // 40 the middle is 120: a 16-px icon starts at 112 and the baseline lies at 124.
    painter->drawPixmap(cell.left(), middle - icon.height() / 2, icon);
    painter->drawText(QPoint(cell.left() + kResultTextLeft, middle + kResultTextDrop),
                      failed ? resultText : QStringLiteral("success"));
}

void SettingScanningDeviceDelegate::paintAddButton(QPainter* painter, const QModelIndex& index,
                                                   int flag, const QRect& cell) const {
    const QString text = flag == 0 ? ZorvaStringConstant::tr("ZORVAAPP_SETTING_ADD") : QString();
    auto* self = const_cast<SettingScanningDeviceDelegate*>(this);
    QStyleOptionButton* button = m_buttons.value(index, nullptr);
    // The option is made once per index and reused, so its text stays as it was at the first
    // paint.
    if (button == nullptr) {
        self->makeButtonOption(&button, text, kAddColour);
        m_buttons.insert(index, button);
    }
    self->setButtonEnabled(button, true, kAddColour);
    // Renewed at every paint, so the clickable area follows scrolling and resizing.
    button->rect = QRect(cell.topLeft(), QSize(flag == 0 ? kButtonWidth : 0, cell.height()));
    QStyle* style = m_view != nullptr ? m_view->style() : QApplication::style();
    style->drawControl(QStyle::CE_PushButton, button, painter, nullptr);
}

bool SettingScanningDeviceDelegate::editorEvent(QEvent* event, QAbstractItemModel* model,
                                                const QStyleOptionViewItem& option,
                                                const QModelIndex& index) {
    const int column = index.column();
    const bool active =
        isActiveColumn(column) && index.data(SettingDeviceTreeModel::kRoleEnabled).toBool();
    if (!active) {
        if (m_view != nullptr) {
            m_view->setCursor(Qt::ArrowCursor);
        }
        // True reports the event as handled, and the arrow replaces a hand left over from an
        // active cell.
        return true;
    }
    const QEvent::Type type = event->type();
    // Only these types may be cast to QMouseEvent below; others, such as key presses, are left to
    // the view.
    if (type != QEvent::MouseButtonPress && type != QEvent::MouseButtonRelease &&
        type != QEvent::MouseButtonDblClick && type != QEvent::MouseMove) {
        return false;
    }
    const QPoint pos = static_cast<QMouseEvent*>(event)->pos();
    QStyleOptionButton* button = m_buttons.value(index, nullptr);
    const bool buttonHit = button != nullptr && button->rect.contains(pos);
    const bool addHit = column == 5 && buttonHit;
    const bool forgetHit = column == 6 && buttonHit;
    if (!option.rect.contains(pos)) {
        return false;
    }
    if (type == QEvent::MouseButtonRelease) {
        if (column == 0) {
            const bool checked = index.data(SettingDeviceTreeModel::kRoleChecked).toBool();
            // The model is written before the signal goes out, so a directly connected slot runs
            // after the toggle.
            model->setData(index, !checked, SettingDeviceTreeModel::kRoleChecked);
            emit signalCheckboxClick(index.row());
        } else if (addHit) {
            emit signalBtnAddClick(index.row());
        } else if (forgetHit) {
            emit signalBtnForgetPasswordClick(index.row());
        }
    } else if (type == QEvent::MouseMove) {
        QToolTip::hideText();
        if (m_view != nullptr) {
            // In column 5 the hand shows only over the button's 35 px, not over the rest of the
            // cell.
            m_view->setCursor(column == 0 || addHit || forgetHit ? Qt::PointingHandCursor
                                                                 : Qt::ArrowCursor);
        }
    }
    return false;
}
