// The styled label: font flags, subclassing, and what it paints in each mode.
#include <QApplication>
#include <QFontMetrics>
#include <QLabel>
#include <QPainter>
#include <QPixmap>
#include <QScreen>
#include <QTest>
#include <memory>

#include <cstdio>
#include <string>

#include <gtest/gtest.h>

#include "installer/skin/dlgitem.h"
#include "installer/skin/kxstatic.h"
#include "installer/skin/pngresource.h"
#include "ink.h"
#include "support/qt_screenshots.h"

namespace {

const QColor kGround(240, 240, 240);
constexpr COLORREF kText = RGB(51, 51, 51);
constexpr COLORREF kBack = RGB(255, 255, 255);

StaticStyle style(unsigned flags, int pngId = 0) {
    StaticStyle s;
    s.textColor = kText;
    s.bkColor = kBack;
    s.fontHeight = 18;
    s.fontFace = QStringLiteral("微软雅黑");
    s.fontFlags = flags;
    s.pngId = pngId;
    return s;
}

// A dialog with a plain ground and the template controls of its labels.
class KXStaticTest : public testing::Test {
protected:
    void SetUp() override {
        dialog_ = std::make_unique<QWidget>(nullptr, Qt::Window | Qt::FramelessWindowHint);
        dialog_->setAutoFillBackground(true);
        QPalette palette = dialog_->palette();
        palette.setColor(QPalette::Window, kGround);
        dialog_->setPalette(palette);
        dialog_->setGeometry(0, 0, 480, 334);
    }

    QLabel* addTemplate(int id, const QRect& rect, const QString& text) {
        auto* control = new QLabel(text, dialog_.get());
        control->setGeometry(rect);
        SetDlgItemId(control, id);
        return control;
    }

    // A label on template `id` at `rect` with the style.
    CKXStatic* attach(int id, const QRect& rect, const QString& text, const StaticStyle& s) {
        addTemplate(id, rect, text);
        auto* label = new CKXStatic;
        EXPECT_TRUE(label->SubclassDlgItemWithStyle(id, dialog_.get(), s));
        return label;
    }

    std::unique_ptr<QWidget> dialog_;
};

struct FlagsCase {
    unsigned flags;
    unsigned format;
};

class KXStaticFlagsTest : public testing::TestWithParam<FlagsCase> {};

TEST_P(KXStaticFlagsTest, FlagsChangeTheDefaultFormat) {
    // One ApplyFontFlags call on the default format 0x8A24.
    CKXStatic label;
    EXPECT_EQ(label.textFormat(), 0x8A24u);
    label.ApplyFontFlags(GetParam().flags);
    EXPECT_EQ(label.textFormat(), GetParam().format) << std::hex << GetParam().flags;
}

INSTANTIATE_TEST_SUITE_P(
    Flags, KXStaticFlagsTest,
    testing::Values(FlagsCase{0x120, 0x8A25}, FlagsCase{0x140, 0x8A24}, FlagsCase{0x240, 0xAA14},
                    FlagsCase{0x241, 0xAA14}, FlagsCase{0x020, 0x8A25},
                    // Right only without centre; single line wins over word break.
                    FlagsCase{0x080, 0x8A26}, FlagsCase{0x0A0, 0x8A25}, FlagsCase{0x300, 0x8A24},
                    // Bit 6 and the bits above 9 do nothing.
                    FlagsCase{0x040, 0x8A24}, FlagsCase{0xFC00, 0x8A24}),
    [](const testing::TestParamInfo<FlagsCase>& info) {
        char name[32];
        std::snprintf(name, sizeof name, "Flags%X", info.param.flags);
        return std::string(name);
    });

TEST(KXStaticFontFlagsTest, SecondCallAddsToTheFirst) {
    // Alignment and italic only ever go on; weight and quality are assigned on every call.
    CKXStatic centreThenRight;
    centreThenRight.ApplyFontFlags(0x020);
    centreThenRight.ApplyFontFlags(0x080);
    EXPECT_EQ(centreThenRight.textFormat() & 0x3u, 0x3u);

    CKXStatic italic;
    italic.ApplyFontFlags(0x002);
    italic.ApplyFontFlags(0);
    EXPECT_TRUE(italic.italic());

    CKXStatic bold;
    bold.ApplyFontFlags(0x001);
    EXPECT_EQ(bold.fontWeight(), 700);
    bold.ApplyFontFlags(0);
    EXPECT_EQ(bold.fontWeight(), 400);

    CKXStatic marks;
    marks.ApplyFontFlags(0x01C);
    EXPECT_TRUE(marks.underline());
    EXPECT_TRUE(marks.strikeOut());
    EXPECT_TRUE(marks.fontAntialiased());
    marks.ApplyFontFlags(0);
    EXPECT_TRUE(marks.underline());
    EXPECT_TRUE(marks.strikeOut());
    EXPECT_FALSE(marks.fontAntialiased());

    // The word-wrapped format goes back to one line.
    CKXStatic wrap;
    wrap.ApplyFontFlags(0x200);
    wrap.ApplyFontFlags(0x100);
    EXPECT_EQ(wrap.textFormat(), 0x8A24u);
}

TEST_F(KXStaticTest, SubclassingTakesTheTemplatesPlaceTextAndFont) {
    // The label replaces its template control: same geometry, the template's text, the font
    // made from the style (bold for 0x241), the style's colours and styled on.
    CKXStatic* label =
        attach(1040, QRect(20, 30, 200, 40), QStringLiteral("版本 2.3"), style(0x241));
    EXPECT_EQ(FindDlgItem(dialog_.get(), 1040), label);
    EXPECT_EQ(dialog_->findChildren<QLabel*>().size(), 0);
    EXPECT_EQ(label->geometry(), QRect(20, 30, 200, 40));
    EXPECT_EQ(label->text(), QStringLiteral("版本 2.3"));
    EXPECT_TRUE(label->textFont().bold());
    EXPECT_NEAR(QFontMetrics(label->textFont()).height(), 18, 1);
    EXPECT_EQ(label->textColor(), kText);
    EXPECT_EQ(label->bkColor, kBack);
    EXPECT_TRUE(label->styled);
    EXPECT_FALSE(label->imageMode);

    // A style set after subclassing changes the stored values, not the font in use.
    label->SetFontInfo(QStringLiteral("微软雅黑"), 30, 0);
    EXPECT_EQ(label->fontHeight(), 30);
    EXPECT_TRUE(label->textFont().bold());
}

TEST_F(KXStaticTest, MissingTemplateFailsWithTheStyleApplied) {
    // No control 77: false, but the style is stored all the same.
    CKXStatic label;
    EXPECT_FALSE(label.SubclassDlgItemWithStyle(77, dialog_.get(), style(0x120)));
    EXPECT_EQ(label.textFormat(), 0x8A25u);
    EXPECT_EQ(label.fontHeight(), 18);
    EXPECT_EQ(label.parentWidget(), nullptr);
}

TEST_F(KXStaticTest, CreatedLabelMakesItsFontFromTheMembers) {
    // A label that never got a style still has a font and paints its text.
    CKXStatic label;
    label.fillBackground = true;
    label.bkColor = RGB(36, 38, 42);
    label.styled = true;
    ASSERT_TRUE(label.Create(QString(), WS_VISIBLE, QRect(0, 0, 480, 32), dialog_.get(), 103));
    EXPECT_FALSE(label.isHidden());
    EXPECT_EQ(GetDlgItemId(&label), 103);
    const QImage shot = testenv::grabWidget(&label);
    EXPECT_DOUBLE_EQ(testenv::colorShare(shot, shot.rect(), QColor(36, 38, 42)), 1.0);
}

TEST_F(KXStaticTest, CentredSingleLineWithEllipsis) {
    // 0x120: one line centred both ways; a text too long ends in an ellipsis inside the label.
    CKXStatic* label = attach(1, QRect(10, 10, 300, 40), QStringLiteral("安装完成"), style(0x120));
    QImage shot = testenv::grabWidget(label);
    testenv::saveShot(shot, QStringLiteral("short"));
    const QColor back = ColorRefToQColor(kBack);
    QRect ink = skintest::inkBounds(shot, back);
    ASSERT_FALSE(ink.isEmpty());
    EXPECT_NEAR(ink.left(), 300 - 1 - ink.right(), 3);
    EXPECT_NEAR(ink.top(), 40 - 1 - ink.bottom(), 4);

    label->SetText(QString(60, QLatin1Char('W')));
    shot = testenv::grabWidget(label);
    testenv::saveShot(shot, QStringLiteral("long"));
    ink = skintest::inkBounds(shot, back);
    EXPECT_GT(ink.left(), 0);
    EXPECT_LT(ink.right(), 299);
    // The last character cell holds the three dots of the ellipsis: far less ink than a "W".
    const int cell = QFontMetrics(label->textFont()).horizontalAdvance(QLatin1Char('W'));
    const double dots = skintest::inkShare(
        shot, back, QRect(ink.right() - cell + 1, ink.top(), cell, ink.height()));
    const double letter =
        skintest::inkShare(shot, back, QRect(ink.left(), ink.top(), cell, ink.height()));
    EXPECT_LT(dots, letter * 0.6);
}

TEST_F(KXStaticTest, AmpersandIsDrawnAsItStands) {
    // The label's formats carry DT_NOPREFIX: "A&B" is wider than "AB".
    CKXStatic* label = attach(1, QRect(0, 0, 200, 30), QStringLiteral("AB"), style(0x140));
    const QColor back = ColorRefToQColor(kBack);
    const int plain = skintest::inkBounds(testenv::grabWidget(label), back).width();
    label->SetText(QStringLiteral("A&B"));
    const int withAmpersand = skintest::inkBounds(testenv::grabWidget(label), back).width();
    EXPECT_GT(withAmpersand, plain + 5);
}

TEST_F(KXStaticTest, WordBreakWrapsFromTheTop) {
    // 0x240: the text wraps at words and starts at the top of the control.
    CKXStatic* label =
        attach(1, QRect(0, 0, 120, 120),
               QStringLiteral("The installer needs an empty folder on a local disk to continue"),
               style(0x240));
    const QImage shot = testenv::grabWidget(label);
    testenv::saveShot(shot);
    const QRect ink = skintest::inkBounds(shot, ColorRefToQColor(kBack));
    const int line = QFontMetrics(label->textFont()).height();
    EXPECT_LT(ink.top(), line / 2);
    EXPECT_GT(ink.height(), 2 * line);
    EXPECT_LE(ink.right(), 119);
    EXPECT_LT(ink.bottom(), 119 - line);  // a few lines, not centred
}

TEST_F(KXStaticTest, BottomLineOnlyWithFillBackground) {
    // The RGB(222,220,218) line along the bottom row comes with fill background only.
    CKXStatic* label = attach(1, QRect(0, 0, 100, 20), QString(), style(0x120));
    label->bottomLine = true;
    const QColor line(222, 220, 218);
    QImage shot = testenv::grabWidget(label);
    EXPECT_DOUBLE_EQ(testenv::colorShare(shot, QRect(0, 19, 100, 1), line), 0.0);
    label->fillBackground = true;
    shot = testenv::grabWidget(label);
    EXPECT_DOUBLE_EQ(testenv::colorShare(shot, QRect(0, 19, 100, 1), line), 1.0);
    EXPECT_DOUBLE_EQ(testenv::colorShare(shot, QRect(0, 0, 100, 19), ColorRefToQColor(kBack)), 1.0);
}

TEST_F(KXStaticTest, ImageModeWithoutPictureDrawsNoText) {
    // A style naming a missing PNG turns image mode on; nothing but the fill is drawn.
    CKXStatic* label = attach(1, QRect(0, 0, 120, 30), QStringLiteral("text"), style(0x120, 9));
    EXPECT_TRUE(label->imageMode);
    EXPECT_TRUE(label->picture.isNull());
    const QImage shot = testenv::grabWidget(label);
    EXPECT_DOUBLE_EQ(testenv::colorShare(shot, shot.rect(), ColorRefToQColor(kBack)), 1.0);
}

TEST_F(KXStaticTest, PictureCentredStretchedOrClipped) {
    // The wordmark is centred at its own size in an 89 x 12 logo; stretched it fills the
    // label; a page picture larger than the label is centred and clipped.
    CKXStatic* logo = attach(1, QRect(25, 9, 89, 12), QString(), style(0, 103));
    ASSERT_FALSE(logo->picture.isNull());
    logo->bkColor = RGB(36, 38, 42);
    QImage shot = testenv::grabWidget(logo);
    testenv::saveShot(shot.scaled(89 * 6, 12 * 6), QStringLiteral("logo"));
    // Every pixel of the picture composed over the ground, shifted by ((89-78)/2, (12-10)/2).
    QImage expected(89, 12, QImage::Format_ARGB32_Premultiplied);
    expected.fill(QColor(36, 38, 42));
    {
        QPainter painter(&expected);
        painter.drawImage(5, 1, logo->picture);
    }
    EXPECT_EQ(shot.convertToFormat(QImage::Format_RGB32),
              expected.convertToFormat(QImage::Format_RGB32));

    logo->stretchImage = true;
    shot = testenv::grabWidget(logo);
    EXPECT_NE(skintest::inkBounds(shot, QColor(36, 38, 42), QRect(), 20).width(),
              skintest::inkBounds(expected, QColor(36, 38, 42), QRect(), 20).width());

    CKXStatic* page = attach(2, QRect(0, 100, 100, 50), QString(), style(0, 11100));
    shot = testenv::grabWidget(page);
    EXPECT_EQ(shot.pixelColor(0, 0), page->picture.pixelColor(190, 142));
    EXPECT_EQ(shot.pixelColor(99, 49), page->picture.pixelColor(289, 191));
}

TEST_F(KXStaticTest, ShorterDirectTextLeavesNoTrace) {
    // Direct mode over the dialog: after a long text, a short one shows exactly what a label
    // that only ever had the short text shows, in the dialog's own backing store.
    CKXStatic* label = attach(1, QRect(20, 20, 300, 30), QString(), style(0x140));
    label->styled = false;  // transparent: the dialog's ground shows around the text
    CKXStatic* fresh = attach(2, QRect(20, 80, 300, 30), QStringLiteral("完成"), style(0x140));
    fresh->styled = false;
    dialog_->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog_.get()));
    label->SetText(QStringLiteral("复制程序文件夹时出现错误复制程序文件夹"));
    QTest::qWait(50);
    const auto screenShot = [this] {
        return dialog_->screen()
            ->grabWindow(dialog_->winId())
            .toImage()
            .convertToFormat(QImage::Format_RGB32);
    };
    const QImage longShot = screenShot();
    label->SetText(QStringLiteral("完成"));
    QTest::qWait(50);
    const QImage shortShot = screenShot();
    testenv::saveShot(longShot, QStringLiteral("long"));
    testenv::saveShot(shortShot, QStringLiteral("short"));
    EXPECT_FALSE(label->isHidden());
    const QImage& freshShot = shortShot;
    EXPECT_NE(longShot.copy(20, 20, 300, 30), shortShot.copy(20, 20, 300, 30));
    EXPECT_EQ(shortShot.copy(20, 20, 300, 30), freshShot.copy(20, 80, 300, 30));
    EXPECT_GT(skintest::inkShare(longShot, kGround, QRect(120, 20, 200, 30)), 0.02);
    EXPECT_DOUBLE_EQ(skintest::inkShare(shortShot, kGround, QRect(120, 20, 200, 30), 0), 0.0);
}

TEST_F(KXStaticTest, BufferedLabelShowsTheCacheUnderIt) {
    // Buffered mode copies the part of the background cache under the label (not what the
    // dialog painted) and draws the text over it.
    QPixmap cache(480, 334);
    {
        QPainter painter(&cache);
        for (int x = 0; x < 480; ++x) {
            painter.setPen(QColor(x % 256, (x * 7) % 256, 128));
            painter.drawLine(x, 0, x, 333);
        }
    }
    CKXStatic* label = attach(1, QRect(100, 40, 200, 30), QStringLiteral("W"), style(0x140));
    label->styled = false;
    label->directDrawing = false;
    label->parentBkDC = &cache;
    label->SetText(QStringLiteral("W"));
    const QImage shot = testenv::grabWidget(label);
    testenv::saveShot(shot);
    const QImage cacheImage = cache.toImage();
    // Right of the text the label is the cache, pixel for pixel; on the left the text covers
    // some of it.
    int textPixels = 0;
    for (int y = 0; y < 30; ++y) {
        for (int x = 0; x < 200; ++x) {
            const bool same = !skintest::differs(shot.pixelColor(x, y),
                                                 cacheImage.pixelColor(100 + x, 40 + y), 0);
            if (x >= 40) {
                ASSERT_TRUE(same) << x << "," << y;
            } else if (!same) {
                ++textPixels;
            }
        }
    }
    EXPECT_GT(textPixels, 20);
}

TEST_F(KXStaticTest, PressesGoToTheDialogUnderTheLabel) {
    // The dialog, not the label, is the widget at the label's place for the mouse.
    CKXStatic* label = attach(1, QRect(50, 50, 100, 20), QStringLiteral("x"), style(0x120));
    EXPECT_TRUE(label->testAttribute(Qt::WA_TransparentForMouseEvents));
    EXPECT_EQ(dialog_->childAt(60, 55), nullptr);
}

}  // namespace
