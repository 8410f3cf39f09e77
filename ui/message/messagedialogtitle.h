#pragma once

class QLabel;
class QPushButton;
class QWidget;

// The title bar of the message centre's own dialogs: 40 px high with a grey line under it, the
// title 24 px in, a stretch, and the 16x16 close button 16 px from the right.
struct MessageDialogTitle {
    QWidget* widget;
    QPushButton* exit;
};

// Makes the bar, `width` wide, with `title` (styled by the caller) laid into it.
MessageDialogTitle makeMessageDialogTitle(QWidget* parent, int width, QLabel* title);
