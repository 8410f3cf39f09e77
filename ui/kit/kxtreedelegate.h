#pragma once

#include <QColor>
#include <QString>
#include <QStyledItemDelegate>

class QStyleOption;
class QStyleOptionButton;

// The base of the list delegates that paint row buttons and check boxes: it prepares the style
// options they hand to the style. It changes nothing of QStyledItemDelegate's own painting.
class KXTreeDelegate : public QStyledItemDelegate {
    Q_OBJECT

public:
    explicit KXTreeDelegate(QObject* parent = nullptr);

    // A new flat, enabled button option with the text in the colour; the caller owns it.
    virtual void createButtonOption(QStyleOptionButton*& option, const QString& text,
                                    const QColor& color);
    // Enabled, or disabled and read-only with its text in the disabled colour.
    virtual void setButtonOptionEnabled(QStyleOptionButton* option, bool enabled,
                                        const QColor& disabledColor);
    // Replaces the whole state: a disabled check box always shows unchecked.
    virtual void setCheckOptionState(QStyleOption* option, bool enabled, bool checked);
};
