#pragma once

#include <QObject>

// The owner of the UI text keys: its meta-object's tr looks a key up in the translation context
// "ZorvaStringConstant" of the installed translation, and gives the key itself back when the
// key has no translation.
class ZorvaStringConstant : public QObject {
    Q_OBJECT
};
