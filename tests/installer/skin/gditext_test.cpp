// Fonts by cell height and the text-format bits.
#include <QFontInfo>
#include <QFontMetrics>

#include <cstdio>
#include <string>

#include <gtest/gtest.h>

#include "installer/skin/gditext.h"
#include "platform/qt/fontsubstitutes.h"

namespace {

TEST(GdiTextTest, CellHeightPicksTheNearestLineHeight) {
    // A positive height is the line height: no other pixel size comes nearer to it. The face
    // resolves to the CJK family through the substitutes.
    for (int height : {12, 18, 19, 20, 32}) {
        GdiFontSpec spec;
        spec.height = height;
        spec.face = QStringLiteral("微软雅黑");
        const QFont font = MakeGdiFont(spec);
        const int distance = std::abs(QFontMetrics(font).height() - height);
        EXPECT_LE(distance, 1) << height;
        for (int other : {font.pixelSize() - 1, font.pixelSize() + 1}) {
            QFont near = font;
            near.setPixelSize(other);
            EXPECT_GE(std::abs(QFontMetrics(near).height() - height), distance) << height;
        }
        EXPECT_EQ(QFontInfo(font).family(), QString::fromLatin1(platform::kCjkFontFamily));
    }
}

TEST(GdiTextTest, NegativeHeightIsTheCharacterHeightAndFlagsCarryOver) {
    // -14 is a 14-pixel em; weight, italic, underline and strike-out reach the font.
    GdiFontSpec spec;
    spec.height = -14;
    spec.weight = 700;
    spec.italic = true;
    spec.underline = true;
    spec.strikeOut = true;
    const QFont font = MakeGdiFont(spec);
    EXPECT_EQ(font.pixelSize(), 14);
    EXPECT_TRUE(font.bold());
    EXPECT_TRUE(font.italic());
    EXPECT_TRUE(font.underline());
    EXPECT_TRUE(font.strikeOut());
    spec.weight = 400;
    EXPECT_FALSE(MakeGdiFont(spec).bold());
}

struct FormatCase {
    unsigned format;
    int flags;
};

class GdiFormatTest : public testing::TestWithParam<FormatCase> {};

TEST_P(GdiFormatTest, FormatBitsBecomeQtFlags) {
    // Alignment, line mode, wrapping and the mnemonic prefix of each format.
    EXPECT_EQ(GdiFormatToQtFlags(GetParam().format), GetParam().flags)
        << std::hex << GetParam().format;
}

INSTANTIATE_TEST_SUITE_P(
    Formats, GdiFormatTest,
    testing::Values(
        // The label's default and its flag results.
        FormatCase{0x8A24, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine},
        FormatCase{0x8A25, Qt::AlignHCenter | Qt::AlignVCenter | Qt::TextSingleLine},
        FormatCase{0xAA14, Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap},
        // Centre wins over right when both are set.
        FormatCase{0x8A27, Qt::AlignHCenter | Qt::AlignVCenter | Qt::TextSingleLine},
        FormatCase{0x8A26, Qt::AlignRight | Qt::AlignVCenter | Qt::TextSingleLine},
        // The button's caption: "&" is a prefix.
        FormatCase{0xA5,
                   Qt::AlignHCenter | Qt::AlignVCenter | Qt::TextSingleLine | Qt::TextShowMnemonic},
        // Vertical centring and bottom apply to single lines only.
        FormatCase{0x0804, Qt::AlignLeft | Qt::AlignTop},
        FormatCase{0x0828, Qt::AlignLeft | Qt::AlignBottom | Qt::TextSingleLine},
        FormatCase{0x0940, Qt::AlignLeft | Qt::AlignTop | Qt::TextExpandTabs | Qt::TextDontClip}),
    [](const testing::TestParamInfo<FormatCase>& info) {
        char name[32];
        std::snprintf(name, sizeof name, "Format%X", info.param.format);
        return std::string(name);
    });

}  // namespace
