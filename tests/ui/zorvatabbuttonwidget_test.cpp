// The main window's tab bar, offscreen.
#include <QCoreApplication>
#include <QDir>
#include <QImage>
#include <QSignalSpy>
#include <QTest>
#include <QTranslator>

#include <gtest/gtest.h>

#include "support/qt_screenshots.h"
#include "ui/kit/zorvatabbuttonwidget.h"

namespace {

// Gives two of the tab keys their texts, as the installed translation does.
class KeyTranslator : public QTranslator {
public:
    QString translate(const char* context, const char* sourceText, const char* disambiguation,
                      int n) const override {
        (void)disambiguation;
        (void)n;
        if (QByteArray(context) != "ZorvaStringConstant") {
            return QString();
        }
        if (QByteArray(sourceText) == "PREVIEW_BUTTON") {
            return QStringLiteral("预览");
        }
        if (QByteArray(sourceText) == "PLAYBACK_BUTTON") {
            return QStringLiteral("回放");
        }
        if (QByteArray(sourceText) == "TOUR_ROUND_BUTTON") {
            return QStringLiteral("轮巡");
        }
        if (QByteArray(sourceText) == "TVWALL_BUTTON") {
            return QStringLiteral("电视墙");
        }
        return QString();
    }
    bool isEmpty() const override { return false; }
};

// A bar over four visible tabs whose icons are plain test pictures.
class TabBarTest : public testing::Test {
protected:
    void SetUp() override {
        const char* keys[] = {"PREVIEW_BUTTON", "PLAYBACK_BUTTON", "TOUR_ROUND_BUTTON",
                              "TVWALL_BUTTON"};
        for (int i = 0; i < 4; ++i) {
            ZorvaTabInfo info;
            info.iPageIndex = i;
            info.strTextKey = QString::fromLatin1(keys[i]);
            m_tabs.insert(i, info);
        }
        m_bar.setTabs(&m_tabs);
    }
    void click(int x) { QTest::mouseClick(&m_bar, Qt::LeftButton, Qt::NoModifier, QPoint(x, 16)); }
    QImage paint() {
        m_bar.show();
        return testenv::grabWidget(&m_bar);
    }

    QMap<int, ZorvaTabInfo> m_tabs;
    ZorvaTabButtonWidget m_bar;
};

TEST_F(TabBarTest, SizeFollowsTheVisibleTabs) {
    // Four tabs make 352x32; hiding tab 2 gives 264, and the third box then selects tab 3.
    EXPECT_EQ(m_bar.size(), QSize(352, 32));
    paint();
    m_bar.setTabVisible(2, false);
    EXPECT_FALSE(m_tabs.value(2).bVisible);
    EXPECT_EQ(m_bar.size(), QSize(264, 32));
    paint();
    QSignalSpy spy(&m_bar, &ZorvaTabButtonWidget::signalCurrentTabPage);
    click(2 * 88 + 44);
    ASSERT_EQ(spy.count(), 1);
    EXPECT_EQ(spy.at(0).at(0).toInt(), 3);
    EXPECT_TRUE(m_bar.isCurrentTab(3));
    // A tab the map lacks changes nothing.
    m_bar.setTabVisible(9, false);
    EXPECT_EQ(m_bar.size(), QSize(264, 32));
    // No visible tab: a bar 0 px wide.
    for (int i = 0; i < 4; ++i) {
        m_bar.setTabVisible(i, false);
    }
    EXPECT_EQ(m_bar.width(), 0);
}

TEST_F(TabBarTest, ClickOnTheCurrentTabEmitsNothing) {
    // A press on the current tab or outside every tab is ignored; setCurrentTab emits always.
    paint();
    QSignalSpy spy(&m_bar, &ZorvaTabButtonWidget::signalCurrentTabPage);
    click(44);
    EXPECT_EQ(spy.count(), 0);
    click(88 + 44);
    ASSERT_EQ(spy.count(), 1);
    EXPECT_EQ(spy.at(0).at(0).toInt(), 1);
    m_bar.setCurrentTab(1);
    EXPECT_EQ(spy.count(), 2);
}

// The first column of a box, from its left edge, that holds a pixel of the colour.
int firstColumnOf(const QImage& image, int left, int right, QRgb rgb, int tolerance) {
    for (int x = left; x < right; ++x) {
        for (int y = 0; y < image.height(); ++y) {
            if (testenv::colorNear(image.pixelColor(x, y), QColor(rgb), tolerance)) {
                return x - left;
            }
        }
    }
    return -1;
}

TEST_F(TabBarTest, IconAndTextPlacedByTextLength) {
    // Icons start 16 px into the box for two characters and 12 px for three; the text 40 and
    // 36 px.
    KeyTranslator translator;
    QCoreApplication::installTranslator(&translator);
    // Distinct icon colours, so that icon and text can be told apart.
    QImage red(20, 20, QImage::Format_RGB32);
    red.fill(QColor(255, 0, 0));
    const QString iconPath = QDir::temp().filePath(QStringLiteral("tabicon.png"));
    ASSERT_TRUE(red.save(iconPath));
    for (auto it = m_tabs.begin(); it != m_tabs.end(); ++it) {
        it.value().strNormalIcon = iconPath;
        it.value().strActiveIcon = iconPath;
    }
    m_bar.setCurrentTab(1);
    const QImage shot = paint();
    testenv::saveShot(shot);
    // Tab 0 (two characters, first box drawn 1 px inside) and tab 3 (three characters, last
    // box, also 1 px inside).
    EXPECT_EQ(firstColumnOf(shot, 1, 88, qRgb(255, 0, 0), 10), 16);
    EXPECT_EQ(firstColumnOf(shot, 3 * 88 + 1, 4 * 88, qRgb(255, 0, 0), 10), 12);
    // Text: the first dark pixel after the icon.
    const int text0 = firstColumnOf(shot, 1 + 37, 88, qRgb(0x66, 0x66, 0x66), 60);
    const int text3 = firstColumnOf(shot, 3 * 88 + 1 + 33, 4 * 88, qRgb(0x66, 0x66, 0x66), 60);
    EXPECT_GE(text0 + 37, 40);
    EXPECT_LE(text0 + 37, 42);
    EXPECT_GE(text3 + 33, 36);
    EXPECT_LE(text3 + 33, 38);
    QCoreApplication::removeTranslator(&translator);
}

TEST_F(TabBarTest, CurrentTabFilledAccentOthersWhite) {
    // The current tab's box is #1785E6, the others white, and no separator touches blue.
    KeyTranslator translator;
    QCoreApplication::installTranslator(&translator);
    m_bar.setCurrentTab(2);
    const QImage shot = paint();
    testenv::saveShot(shot);
    EXPECT_TRUE(testenv::hasColorAt(shot, QPoint(2 * 88 + 4, 29), QColor(0x17, 0x85, 0xE6)));
    EXPECT_TRUE(testenv::hasColorAt(shot, QPoint(4, 29), QColor(Qt::white)));
    // The separator between tabs 0 and 1 exists (the first box is drawn 1 px inside); the ones
    // next to tab 2 do not.
    EXPECT_TRUE(testenv::hasColorAt(shot, QPoint(86, 16), QColor(0xCC, 0xCC, 0xCC)));
    EXPECT_FALSE(testenv::hasColorAt(shot, QPoint(2 * 88 - 1, 16), QColor(0xCC, 0xCC, 0xCC)));
    EXPECT_FALSE(testenv::hasColorAt(shot, QPoint(3 * 88 - 1, 16), QColor(0xCC, 0xCC, 0xCC)));
    QCoreApplication::removeTranslator(&translator);
}

}  // namespace
