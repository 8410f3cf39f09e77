/*
 * Prepares the style options with which row buttons and check boxes are painted.
 * createButtonOption makes a button's option, and the two state setters switch an existing option
 * between enabled and disabled, ignoring a null one.
 */
#include "ui/kit/kxtreedelegate.h"

#include <QBrush>
#include <QPalette>
#include <QStyle>
#include <QStyleOptionButton>

namespace {

void setButtonTextBrush(QStyleOptionButton* option, const QColor& color) {
    // Covers the active, inactive and disabled groups, so the colour holds whichever of them the
    // style reads.
    option->palette.setBrush(QPalette::All, QPalette::ButtonText, QBrush(color, Qt::SolidPattern));
}

}  // namespace

KXTreeDelegate::KXTreeDelegate(QObject* parent) : QStyledItemDelegate(parent) {}

void KXTreeDelegate::createButtonOption(QStyleOptionButton*& option, const QString& text,
                                        const QColor& color) {
    // Overwrites the pointer passed in without deleting what it held.
    option = new QStyleOptionButton;
    option->text = text;
    option->state |= QStyle::State_Enabled;
    option->features |= QStyleOptionButton::Flat;
    setButtonTextBrush(option, color);
}

void KXTreeDelegate::setButtonOptionEnabled(QStyleOptionButton* option, bool enabled,
                                            const QColor& disabledColor) {
    if (option == nullptr) {
        return;
    }
    if (enabled) {
        // Touches the state bits only; the text keeps the brush it was last given.
        option->state |= QStyle::State_Enabled;
        option->state &= ~QStyle::State_ReadOnly;
        return;
    }
    option->state &= ~QStyle::State_Enabled;
    option->state |= QStyle::State_ReadOnly;
    setButtonTextBrush(option, disabledColor);
}

void KXTreeDelegate::setCheckOptionState(QStyleOption* option, bool enabled, bool checked) {
    if (option == nullptr) {
        return;
    }
    if (!enabled) {
        option->state = QStyle::State_Off | QStyle::State_ReadOnly;
        return;
    }
    // Assigned, not merged, so flags such as hover or focus set earlier are dropped too.
    option->state = (checked ? QStyle::State_On : QStyle::State_Off) | QStyle::State_Enabled;
}
