// The client's texts on screen: the warning that a second copy of the program shows, with the
// translator and the application font installed as main() installs them.
#include <QApplication>
#include <QFont>
#include <QLabel>
#include <QSet>
#include <QTranslator>

#include <gtest/gtest.h>

#include "client_resources.h"
#include "support/qt_screenshots.h"
#include "ui/account/zorvastringconstant.h"
#include "ui/kit/kxwarningdialog.h"

namespace {

TEST(UiTextXvfbTest, SecondCopyWarningShowsTheChineseTexts) {
    // The title and the text of the warning come from the table and are drawn in the CJK face:
    // the text row holds dark ink, and the dialog does not show the key names.
    initClientResources();
    initClientTranslations();
    QTranslator translator;
    ASSERT_TRUE(translator.load(QStringLiteral("ZorvaUtility_zh.qm"),
                                QStringLiteral(":/ZorvaUtility"), QString(), QString()));
    QCoreApplication::installTranslator(&translator);
    const QFont saved = QApplication::font();
    QApplication::setFont(QFont(ZorvaStringConstant::tr("ZORVAAPP_FONT_NAME"), 10, -1, false));

    KXWarningDialog warning(nullptr, KXWarningWidget::kWarning, false);
    warning.setTexts(ZorvaStringConstant::tr("ZORVAAPP_TITLE_TIPS"),
                     ZorvaStringConstant::tr("ZORVAAPP_APP_RUNNING"), QString());
    warning.show();
    QApplication::processEvents();
    const QImage shot = testenv::grabWidget(&warning);
    testenv::saveShot(testenv::grabScreen(), QStringLiteral("screen"));
    testenv::saveShot(shot);
    ASSERT_FALSE(shot.isNull());
    EXPECT_GT(testenv::colorShare(shot, shot.rect(), QColor(0x33, 0x33, 0x33), 90), 0.002);
    QSet<QString> labels;
    for (const QLabel* label : warning.findChildren<QLabel*>()) {
        labels.insert(label->text());
    }
    EXPECT_TRUE(labels.contains(QStringLiteral("提示")));
    EXPECT_TRUE(labels.contains(QStringLiteral("程序正在运行，请不要重复启动")));

    QApplication::setFont(saved);
    QCoreApplication::removeTranslator(&translator);
}

}  // namespace
