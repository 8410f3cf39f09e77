#pragma once

#include <QWidget>

#include "ui/kit/kxabstractbaseimpl.h"

// The base of every page and panel of the client: a loading overlay and toasts, and the
// background of its style sheet painted (a plain QWidget subclass ignores it).
class KXBaseWidget : public QWidget, public KXAbstractBaseImpl {
    Q_OBJECT

public:
    // Pages take their parent from the layout they go into; forms that promote a widget to
    // this class pass theirs.
    explicit KXBaseWidget(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
};
