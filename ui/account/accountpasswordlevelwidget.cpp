/*
 * Draws a small strength indicator: a word above a bar, both taken from one row of a table indexed
 * by level. The constructor builds the fixed layout and leaves a provisional look; setLevel then
 * swaps the bar image, the word and the word's colour together, so the three stay in step. The
 * labels and the layout belong to the widget through Qt's parent-child ownership and go with it.
 */
#include "ui/account/accountpasswordlevelwidget.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QSpacerItem>

#include "ui/account/zorvastringconstant.h"

namespace {

// One look of the indicator. The key is turned into the shown word when the level is set. setLevel
// picks rows by position, so the order weak, normal, strong must stay.
struct Level {
    const char* barStyle;
    const char* key;
    const char* wordStyle;
};

// Weak, normal and strong; any other level shows as strong.
constexpr Level kLevels[] = {
    {"QLabel{border-image: url(:/ZorvaUtility/Resources/password_level_bg.png); image: "
     "url(:/ZorvaUtility/Resources/password_level_low.png);}",
     "ZORVAAPP_ACCOUNT_PASSWORD_LEVEL_STR_WEAK", "QLabel{color: #FF3E20}"},
    {"QLabel{border-image: url(:/ZorvaUtility/Resources/password_level_bg.png); image: "
     "url(:/ZorvaUtility/Resources/password_level_mid.png);}",
     "ZORVAAPP_ACCOUNT_PASSWORD_LEVEL_STR_NORMAL", "QLabel{color: #FAB844}"},
    {"QLabel{border-image: url(:/ZorvaUtility/Resources/password_level_bg.png); image: "
     "url(:/ZorvaUtility/Resources/password_level_high.png);}",
     "ZORVAAPP_ACCOUNT_PASSWORD_LEVEL_STR_STRONG", "QLabel{color: #0CAC88}"},
};

}  // namespace

AccountPasswordLevelWidget::AccountPasswordLevelWidget(QWidget* parent) : QWidget(parent) {
    // A form that places the bar names it afterwards; this is the name of the bar's own form.
    setObjectName(QStringLiteral("AccountPasswordLevelWidget"));
    setWindowTitle(QStringLiteral("PasswordStrengthWidget"));
    resize(92, 32);
    setMinimumSize(60, 32);
    setMaximumSize(94, 32);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setStyleSheet(QStringLiteral("QLabel{\n\tfont: 12px;}"));

    stImage = new QLabel(this);
    stImage->setObjectName(QStringLiteral("stImage"));
    // The bar covers y 20 to 28 of the 32-pixel height, clear of the word's box, which ends at 16.
    stImage->setGeometry(0, 20, 60, 8);
    stImage->setFixedSize(60, 8);
    // Until a level is set the form shows the middle fill under the strong word.
    stImage->setStyleSheet(QString::fromLatin1(kLevels[1].barStyle));

    // The word stands centred above the 60-pixel bar: 23 + 14 + 23 pixels.
    layoutWidget = new QWidget(this);
    layoutWidget->setObjectName(QStringLiteral("layoutWidget"));
    layoutWidget->setGeometry(0, 0, 62, 16);
    horizontalLayout = new QHBoxLayout(layoutWidget);
    horizontalLayout->setObjectName(QStringLiteral("horizontalLayout"));
    horizontalLayout->setSpacing(0);
    horizontalLayout->setContentsMargins(0, 0, 0, 0);
    horizontalLayout->addItem(new QSpacerItem(23, 14, QSizePolicy::Fixed, QSizePolicy::Minimum));
    stMessage = new QLabel(layoutWidget);
    stMessage->setObjectName(QStringLiteral("stMessage"));
    stMessage->setFixedSize(14, 14);
    stMessage->setText(QString::fromUtf8("强"));
    horizontalLayout->addWidget(stMessage);
    horizontalLayout->addItem(new QSpacerItem(23, 14, QSizePolicy::Fixed, QSizePolicy::Minimum));
}

// Levels 0 and 1 pick their own rows; 2, 7 or -1 fall through to the last one, so no value can
// index outside the table.
void AccountPasswordLevelWidget::setLevel(int level) {
    const Level& shown = level == 0 ? kLevels[0] : level == 1 ? kLevels[1] : kLevels[2];
    stImage->setStyleSheet(QString::fromLatin1(shown.barStyle));
    stMessage->setText(ZorvaStringConstant::tr(shown.key));
    // The word's style sets just the colour; its 12-pixel font still comes from the widget's own
    // style sheet.
    stMessage->setStyleSheet(QString::fromLatin1(shown.wordStyle));
}
