#include "platform/qt/fontsubstitutes.h"

#include <QFont>
#include <QFontInfo>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>

#include <gtest/gtest.h>

#include "support/qt_screenshots.h"

namespace {

// Built twice: offscreen and on an X server of its own; the answers must not differ.

TEST(PlatformFontSubstitutesTest, WindowsFaceNamesResolveToNotoSansCjk) {
    // Both spellings of the face, in any letter case, resolve to Noto Sans CJK SC.
    for (const char* family :
         {"微软雅黑", "Microsoft YaHei", "microsoft yahei", "Microsoft Yahei"}) {
        const QFont font(QString::fromUtf8(family), 10);
        EXPECT_EQ(QFontInfo(font).family().toStdString(), platform::kCjkFontFamily)
            << family << " on " << QGuiApplication::platformName().toStdString();
    }
}

TEST(PlatformFontSubstitutesTest, ChineseTextDrawnInTheFaceLeavesInk) {
    // "预览" drawn black on white in the substituted face leaves dark pixels, and more of them
    // than the same text in a face without CJK glyphs would (boxes or nothing).
    QImage image(120, 60, QImage::Format_ARGB32);
    image.fill(Qt::white);
    {
        QPainter painter(&image);
        painter.setPen(Qt::black);
        painter.setFont(QFont(QStringLiteral("微软雅黑"), 24));
        painter.drawText(image.rect(), Qt::AlignCenter, QStringLiteral("预览"));
    }
    testenv::saveShot(image, QGuiApplication::platformName());
    const double dark = testenv::colorShare(image, image.rect(), QColor(0, 0, 0), 100);
    EXPECT_GT(dark, 0.03);
    EXPECT_LT(dark, 0.6);
}

}  // namespace
