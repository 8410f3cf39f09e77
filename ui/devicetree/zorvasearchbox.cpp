/*
 * Builds the search box in one call: a framed row of fixed size, filled from left to right with
 * the search button, the field and the clear button. The widgets are created as children of the
 * frame and handed back as plain pointers, with no signals connected. Names, spacing and field
 * background come from the caller, and the rest of the look is fixed here.
 */
#include "ui/devicetree/zorvasearchbox.h"

#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QWidget>

ZorvaSearchBox MakeZorvaSearchBox(QWidget* parent, const char* frameName, const char* clearName,
                                  int spacing, const char* fieldBackground) {
    ZorvaSearchBox box;
    const QString name = QString::fromLatin1(frameName);
    box.frame = new QWidget(parent);
    box.frame->setObjectName(name);
    box.frame->setAttribute(Qt::WA_StyledBackground);
    box.frame->setFixedSize(176, 24);
    // Selecting by object name keeps the border off the child widgets. One arg call replaces both
    // %1 marks, so the name must be usable as a style sheet id.
    box.frame->setStyleSheet(
        QStringLiteral("QWidget#%1{background:#FFFFFF;border:1px solid #CCCCCC;border-radius:2px;}"
                       "QWidget#%1:hover{border:1px solid #1785E6;}")
            .arg(name));
    auto* layout = new QHBoxLayout(box.frame);
    // Of the 176 px, the margins take 16 and the buttons 32, leaving 128 for the field and two
    // gaps. A spacing of 4 leaves exactly the field's minimum of 120.
    layout->setContentsMargins(8, 0, 8, 0);
    layout->setSpacing(spacing);

    box.search = new QPushButton(box.frame);
    box.search->setObjectName(QStringLiteral("btnSearch"));
    box.search->setFixedSize(16, 16);
    box.search->setAutoDefault(false);
    box.search->setDefault(false);
    box.search->setStyleSheet(QStringLiteral(
        "QPushButton{border-image:url(:/ZorvaUtility/Resources/search_nor.png);}"
        "QPushButton:hover,QPushButton:pressed{"
        "border-image:url(:/ZorvaUtility/Resources/search_hover.png);}"
        "QPushButton:disabled{border-image:url(:/ZorvaUtility/Resources/search_dis.png);}"));
    layout->addWidget(box.search);

    box.field = new QLineEdit(box.frame);
    box.field->setObjectName(QStringLiteral("searchLineEdit"));
    box.field->setMinimumSize(120, 20);
    box.field->setMaximumSize(136, 20);
    box.field->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    // Qt's built-in clear button stays off because the row has its own.
    box.field->setClearButtonEnabled(false);
    box.field->setPlaceholderText(QStringLiteral("搜索"));
    // The background text goes into the style sheet unchanged, so it must be a valid value there,
    // such as "transparent" or "#FFFFFF".
    box.field->setStyleSheet(
        QStringLiteral("QLineEdit{border:none;background:%1;font-size:13px;}")
            .arg(QString::fromLatin1(fieldBackground)));
    layout->addWidget(box.field);

    box.clear = new QPushButton(box.frame);
    box.clear->setObjectName(QString::fromLatin1(clearName));
    box.clear->setFixedSize(16, 16);
    // Return in the field searches; it must not press the clear button of a dialog.
    box.clear->setAutoDefault(false);
    box.clear->setDefault(false);
    box.clear->setStyleSheet(
        QStringLiteral("QPushButton{border-image:url(:/ZorvaUtility/Resources/clear.png);}"));
    layout->addWidget(box.clear);
    // Copying the struct copies only pointers. The frame owns the three controls and the parent
    // owns the frame; with a null parent the caller must place or delete it.
    return box;
}
