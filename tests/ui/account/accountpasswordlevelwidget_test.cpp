// The password strength bar: its form before any level, the word, colour and bar of each level
// with the style sheets exactly as the bar's description gives them, a hidden bar left hidden,
// and a screenshot of each level on the X server.
#include <QHBoxLayout>
#include <QLabel>
#include <QTest>
#include <QTranslator>
#include <QWidget>

#include <gtest/gtest.h>

#include "support/qt_screenshots.h"
#include "tests/ui/client_resources.h"
#include "ui/account/accountpasswordlevelwidget.h"

namespace {

const char kBarStyle[] =
    "QLabel{border-image: url(:/ZorvaUtility/Resources/password_level_bg.png); image: "
    "url(:/ZorvaUtility/Resources/password_level_%1.png);}";

QString barStyle(const char* fill) {
    return QString::fromLatin1(kBarStyle).arg(QLatin1String(fill));
}

class PasswordLevelTest : public testing::Test {
protected:
    static void SetUpTestSuite() {
        initClientResources();
        initClientTranslations();
        translator().load(QStringLiteral("ZorvaUtility_zh.qm"), QStringLiteral(":/ZorvaUtility"),
                          QString(), QString());
        QCoreApplication::installTranslator(&translator());
    }
    static void TearDownTestSuite() { QCoreApplication::removeTranslator(&translator()); }
    static QTranslator& translator() {
        static QTranslator t;
        return t;
    }
    QLabel* label(const AccountPasswordLevelWidget& bar, const char* name) {
        QLabel* found = bar.findChild<QLabel*>(QString::fromLatin1(name));
        EXPECT_NE(found, nullptr) << name;
        return found;
    }
};

// Before any level the form shows the middle bar under the strong word, the word centred above
// the 60-pixel bar, in the sizes of the form.
TEST_F(PasswordLevelTest, FormBeforeAnyLevel) {
    AccountPasswordLevelWidget bar(nullptr);
    EXPECT_EQ(QSize(92, 32), bar.size());
    EXPECT_EQ(QSize(60, 32), bar.minimumSize());
    EXPECT_EQ(QSize(94, 32), bar.maximumSize());
    EXPECT_EQ(QSizePolicy::Fixed, bar.sizePolicy().horizontalPolicy());
    EXPECT_EQ(QSizePolicy::Fixed, bar.sizePolicy().verticalPolicy());
    EXPECT_EQ(QStringLiteral("QLabel{\n\tfont: 12px;}"), bar.styleSheet());
    EXPECT_EQ(QStringLiteral("PasswordStrengthWidget"), bar.windowTitle());

    QLabel* image = label(bar, "stImage");
    QLabel* word = label(bar, "stMessage");
    ASSERT_NE(nullptr, image);
    ASSERT_NE(nullptr, word);
    EXPECT_EQ(QRect(0, 20, 60, 8), image->geometry());
    EXPECT_EQ(QSize(60, 8), image->minimumSize());
    EXPECT_EQ(QSize(60, 8), image->maximumSize());
    EXPECT_EQ(barStyle("mid"), image->styleSheet());
    EXPECT_TRUE(image->text().isEmpty());
    EXPECT_EQ(QString::fromUtf8("强"), word->text());
    EXPECT_EQ(QSize(14, 14), word->minimumSize());
    EXPECT_EQ(QSize(14, 14), word->maximumSize());

    auto* row = bar.findChild<QWidget*>(QStringLiteral("layoutWidget"));
    ASSERT_NE(nullptr, row);
    EXPECT_EQ(QRect(0, 0, 62, 16), row->geometry());
    auto* layout = qobject_cast<QHBoxLayout*>(row->layout());
    ASSERT_NE(nullptr, layout);
    EXPECT_EQ(0, layout->spacing());
    layout->activate();
    // 23 + 14 + 23: the word's box stands over the middle of the bar (the row's two spare
    // pixels may fall on either side).
    EXPECT_NEAR(23, word->x(), 1);
    EXPECT_EQ(word->parentWidget(), row);
}

// Each level's word, colour and bar, byte for byte; everything but 0 and 1 is strong; the
// visibility stays as it was; a screenshot of each level.
TEST_F(PasswordLevelTest, LevelsAndVisibility) {
    struct Row {
        int level;
        const char* word;
        const char* colour;
        const char* fill;
    };
    const Row rows[] = {
        {0, "弱", "#FF3E20", "low"},  {1, "中", "#FAB844", "mid"},   {2, "强", "#0CAC88", "high"},
        {3, "强", "#0CAC88", "high"}, {-1, "强", "#0CAC88", "high"},
    };
    QWidget window;
    window.setStyleSheet(QStringLiteral("background: #FFFFFF;"));
    window.resize(120, 48);
    auto* bar = new AccountPasswordLevelWidget(&window);
    bar->move(20, 8);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    QLabel* word = label(*bar, "stMessage");
    QLabel* image = label(*bar, "stImage");
    ASSERT_NE(nullptr, word);
    ASSERT_NE(nullptr, image);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.level);
        bar->setLevel(row.level);
        EXPECT_EQ(QString::fromUtf8(row.word), word->text());
        EXPECT_EQ(QStringLiteral("QLabel{color: %1}").arg(QLatin1String(row.colour)),
                  word->styleSheet());
        EXPECT_EQ(barStyle(row.fill), image->styleSheet());
        EXPECT_TRUE(bar->isVisible());
        QTest::qWait(30);
        const QImage wordShot = testenv::grabWidget(word);
        EXPECT_GT(
            testenv::colorShare(wordShot, wordShot.rect(), QColor(QLatin1String(row.colour)), 60),
            0.02);
        testenv::saveShot(
            testenv::grabWidget(&window),
            QStringLiteral("level_%1")
                .arg(row.level < 0 ? QStringLiteral("minus1") : QString::number(row.level)));
    }
    // A hidden bar is restyled and stays hidden.
    bar->hide();
    bar->setLevel(0);
    EXPECT_FALSE(bar->isVisible());
    EXPECT_FALSE(bar->isVisibleTo(&window));
    EXPECT_EQ(QString::fromUtf8("弱"), word->text());
    EXPECT_EQ(barStyle("low"), image->styleSheet());
}

}  // namespace
