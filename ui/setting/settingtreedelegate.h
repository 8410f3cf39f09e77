#pragma once

#include <QColor>
#include <QString>
#include <QStyledItemDelegate>

class QStyleOptionButton;

// The base of the add-device lists' row delegates: helpers that set up the options of painted
// check boxes and row buttons. It keeps no data.
class SettingTreeDelegate : public QStyledItemDelegate {
    Q_OBJECT

public:
    explicit SettingTreeDelegate(QObject* parent = nullptr);

    // A new enabled, flat button option with that text in that colour in every colour group;
    // the caller owns it.
    virtual void makeButtonOption(QStyleOptionButton** option, const QString& text,
                                  const QColor& colour);
    // Disabled buttons are read-only and take the colour.
    virtual void setButtonEnabled(QStyleOptionButton* option, bool enabled, const QColor& colour);
    // State 2 on, 1 partly, 0 off; a disabled box is off and read-only.
    virtual void setTriState(QStyleOptionButton* option, bool enabled, int state);
    // A disabled box is drawn off whatever its checked flag says.
    virtual void setCheckState(QStyleOptionButton* option, bool enabled, bool checked);
};
