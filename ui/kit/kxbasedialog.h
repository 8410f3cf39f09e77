#pragma once

#include <QDialog>

#include "ui/kit/kxabstractbaseimpl.h"

// The base of every dialog of the client: a loading overlay and toasts, and a place centred
// over its parent on every show and resize.
class KXBaseDialog : public QDialog, public KXAbstractBaseImpl {
    Q_OBJECT

public:
    explicit KXBaseDialog(QWidget* parent);

    // Centres the dialog over its parent, kept inside the parent screen's available area
    // (its top-left corner wins when the dialog is larger). No parent, no move.
    void centerOnParent();

protected:
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
};
