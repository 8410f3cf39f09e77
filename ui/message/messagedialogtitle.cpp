/*
 * Builds a fixed-size bar around a caller's label and a new close button, and returns both so that
 * the caller can place the bar and connect the button.
 */
#include "ui/message/messagedialogtitle.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSpacerItem>
#include <QWidget>

namespace {

const char kCloseButtonStyle[] =
    "QPushButton { border-image: url(:/ZorvaUtility/Resources/Common/Close_nor.png); }"
    "QPushButton:hover, QPushButton:pressed {"
    " border-image: url(:/ZorvaUtility/Resources/Common/Close_act.png); }"
    "QPushButton:disabled { border-image: url(:/ZorvaUtility/Resources/Common/Close_dis.png); }";

}  // namespace

MessageDialogTitle makeMessageDialogTitle(QWidget* parent, int width, QLabel* title) {
    auto* bar = new QWidget(parent);
    bar->setObjectName(QStringLiteral("titleWidget"));
    bar->setFixedSize(width, 40);
    bar->setAttribute(Qt::WA_StyledBackground);
    // The border is bound to the object name; a bare QWidget rule would also reach the label and
    // button inside.
    bar->setStyleSheet(QStringLiteral("QWidget#titleWidget { border-bottom: 1px solid #CCCCCC; }"));
    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    row->addSpacerItem(new QSpacerItem(24, 20, QSizePolicy::Fixed, QSizePolicy::Minimum));
    row->addWidget(title);
    // Takes the width left over: of a 480 px bar, 424 remain for title and stretch after 24 + 16 +
    // 16.
    row->addSpacerItem(new QSpacerItem(0, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    auto* exit = new QPushButton(bar);
    exit->setObjectName(QStringLiteral("btnExit"));
    exit->setFixedSize(16, 16);
    exit->setCursor(Qt::PointingHandCursor);
    // Keeps Return in the dialog from pressing the close button.
    exit->setAutoDefault(false);
    exit->setStyleSheet(QLatin1String(kCloseButtonStyle));
    row->addWidget(exit);
    row->addSpacerItem(new QSpacerItem(16, 20, QSizePolicy::Fixed, QSizePolicy::Minimum));
    return {bar, exit};
}
