/*
 * Prepares the style options that row delegates hand to QStyle; nothing is painted here. Each
 * helper changes only the option it is given and does nothing for a null pointer, and the
 * two-state check box is a special case of the three-state one.
 */
#include "ui/setting/settingtreedelegate.h"

#include <QPalette>
#include <QStyleOptionButton>

namespace {

// A style picks the colour group from the widget's state, so all three are set to keep the text
// the same in each.
void setTextColour(QStyleOptionButton* option, const QColor& colour) {
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        option->palette.setColor(group, QPalette::ButtonText, colour);
    }
}

}  // namespace

SettingTreeDelegate::SettingTreeDelegate(QObject* parent) : QStyledItemDelegate(parent) {}

// Whatever pointer the caller's variable held is overwritten, not freed.
void SettingTreeDelegate::makeButtonOption(QStyleOptionButton** option, const QString& text,
                                           const QColor& colour) {
    if (option == nullptr) {
        return;
    }
    auto* button = new QStyleOptionButton;
    button->text = text;
    button->state |= QStyle::State_Enabled;
    button->features |= QStyleOptionButton::Flat;
    setTextColour(button, colour);
    *option = button;
}

void SettingTreeDelegate::setButtonEnabled(QStyleOptionButton* option, bool enabled,
                                           const QColor& colour) {
    if (option == nullptr) {
        return;
    }
    // Enabling leaves the palette alone; the colour matters only when disabling.
    if (enabled) {
        option->state |= QStyle::State_Enabled;
        option->state &= ~QStyle::State_ReadOnly;
        return;
    }
    option->state &= ~QStyle::State_Enabled;
    option->state |= QStyle::State_ReadOnly;
    setTextColour(option, colour);
}

void SettingTreeDelegate::setTriState(QStyleOptionButton* option, bool enabled, int state) {
    if (option == nullptr) {
        return;
    }
    // Clearing first lets an option be reused: going from 2 to 1 must not leave On set beside
    // NoChange.
    option->state &= ~(QStyle::State_On | QStyle::State_Off | QStyle::State_NoChange |
                       QStyle::State_Enabled | QStyle::State_ReadOnly);
    if (!enabled) {
        option->state |= QStyle::State_Off | QStyle::State_ReadOnly;
        return;
    }
    option->state |= QStyle::State_Enabled;
    if (state == 2) {
        option->state |= QStyle::State_On;
    } else if (state == 1) {
        option->state |= QStyle::State_NoChange;
    } else {
        option->state |= QStyle::State_Off;
    }
}

void SettingTreeDelegate::setCheckState(QStyleOptionButton* option, bool enabled, bool checked) {
    // Checked and enabled gives 2, everything else 0, so the partly state never arises here.
    setTriState(option, enabled, enabled && checked ? 2 : 0);
}
