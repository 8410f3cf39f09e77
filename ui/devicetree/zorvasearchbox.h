#pragma once

class QLineEdit;
class QPushButton;
class QWidget;

// The search box the project and device trees share: a framed row of the search button, the
// field and the clear button. The owners connect and lay it out; only the frame's and the clear
// button's object names, the gap between the three and the field's background differ.
struct ZorvaSearchBox {
    QWidget* frame = nullptr;
    QPushButton* search = nullptr;
    QLineEdit* field = nullptr;
    QPushButton* clear = nullptr;
};

ZorvaSearchBox MakeZorvaSearchBox(QWidget* parent, const char* frameName, const char* clearName,
                                  int spacing, const char* fieldBackground);
