#include "ui/account/accountpasswordlevelwidget.h"

#include <QLabel>

#include "ui/account/zorvastringconstant.h"

namespace {

struct Level {
    const char* fill;
    const char* key;
    const char* colour;
};

// Weak, normal and strong; any other level shows as strong.
constexpr Level kLevels[] = {
    {":/ZorvaUtility/Resources/password_level_low.png", "ZORVAAPP_ACCOUNT_PASSWORD_LEVEL_STR_WEAK",
     "#FF3E20"},
    {":/ZorvaUtility/Resources/password_level_mid.png",
     "ZORVAAPP_ACCOUNT_PASSWORD_LEVEL_STR_NORMAL", "#FAB844"},
    {":/ZorvaUtility/Resources/password_level_high.png",
     "ZORVAAPP_ACCOUNT_PASSWORD_LEVEL_STR_STRONG", "#0CAC88"},
};

}  // namespace

AccountPasswordLevelWidget::AccountPasswordLevelWidget(QWidget* parent) : QWidget(parent) {
    setMinimumSize(60, 32);
    setStyleSheet(QStringLiteral("QLabel{\n\tfont: 12px;}"));
    // The word stands centred above the 60-pixel bar.
    m_word = new QLabel(this);
    m_word->setObjectName(QStringLiteral("stMessage"));
    m_word->setAlignment(Qt::AlignCenter);
    m_word->setGeometry(0, 0, 60, 16);
    m_bar = new QLabel(this);
    m_bar->setObjectName(QStringLiteral("stImage"));
    m_bar->setGeometry(0, 20, 60, 8);
    m_bar->setFixedSize(60, 8);
}

void AccountPasswordLevelWidget::setLevel(int level) {
    const Level& shown = level == 0 ? kLevels[0] : level == 1 ? kLevels[1] : kLevels[2];
    m_bar->setStyleSheet(
        QStringLiteral("QLabel{border-image: url(:/ZorvaUtility/Resources/password_level_bg.png); "
                       "image: url(%1);}")
            .arg(QLatin1String(shown.fill)));
    m_word->setText(ZorvaStringConstant::tr(shown.key));
    m_word->setStyleSheet(QStringLiteral("QLabel{color: %1}").arg(QLatin1String(shown.colour)));
}
