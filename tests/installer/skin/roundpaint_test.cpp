// The rounded painters: their parts as lists, what they put on pixels, and the window region.
#include <QImage>
#include <QPainter>
#include <QRegion>

#include <gtest/gtest.h>

#include "installer/skin/roundpaint.h"
#include "support/qt_screenshots.h"

namespace {

constexpr ARGB kBlue = 0xFF1785E6;
const QColor kWhite(255, 255, 255);

QImage whiteImage(int width, int height) {
    QImage image(width, height, QImage::Format_ARGB32_Premultiplied);
    image.fill(kWhite);
    return image;
}

// The columns and rows of the pixels that are not white.
QRect inkBounds(const QImage& image) {
    QRect bounds;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if (image.pixelColor(x, y) != kWhite) {
                bounds |= QRect(x, y, 1, 1);
            }
        }
    }
    return bounds;
}

RoundPart rect(int x, int y, int w, int h) {
    RoundPart part;
    part.kind = RoundPart::Rect;
    part.box = QRect(x, y, w, h);
    return part;
}

RoundPart curve(RoundPart::Kind kind, int x, int y, int side, int start) {
    RoundPart part;
    part.kind = kind;
    part.box = QRect(x, y, side, side);
    part.startAngle = start;
    part.sweepAngle = 90;
    return part;
}

RoundPart line(int x1, int y1, int x2, int y2) {
    RoundPart part;
    part.kind = RoundPart::Line;
    part.from = QPoint(x1, y1);
    part.to = QPoint(x2, y2);
    return part;
}

TEST(RoundPaintTest, ColorRefBecomesOpaqueArgb) {
    // COLORREF 0x00BBGGRR turns into 0xFFRRGGBB, whatever its unused high byte holds.
    EXPECT_EQ(ColorRefToArgb(0x00E68517), 0xFF1785E6u);
    EXPECT_EQ(ColorRefToArgb(0xAAE68517), 0xFF1785E6u);
    EXPECT_EQ(RGB(23, 133, 230), 0x00E68517u);
    EXPECT_EQ(ColorRefToQColor(RGB(212, 242, 254)), QColor(212, 242, 254));
}

TEST(RoundPaintTest, RadiusZeroFillWidensTheMiddleBandAndHasEmptyPies) {
    // Radius 0: the middle band runs from x - 1 with width + 2, the side bands and the pies are
    // empty.
    const std::vector<RoundPart> expected = {
        rect(10, 9, 0, 10),
        rect(9, 10, 22, 8),
        rect(30, 9, 0, 10),
        curve(RoundPart::Pie, 10, 10, 0, 180),
        curve(RoundPart::Pie, 30, 10, 0, 270),
        curve(RoundPart::Pie, 30, 18, 0, 0),
        curve(RoundPart::Pie, 10, 18, 0, 90),
    };
    EXPECT_EQ(RoundRectangleFillParts(10, 10, 20, 8, 0), expected);
}

TEST(RoundPaintTest, RadiusZeroOutlineLinesStopOneShortOfTheCorners) {
    // Radius 0: 1 x 1 corner arcs, and lines from x + 1 to right - 1 and y + 1 to bottom - 1.
    const std::vector<RoundPart> expected = {
        curve(RoundPart::Arc, 10, 10, 1, 180),
        curve(RoundPart::Arc, 28, 10, 1, 270),
        curve(RoundPart::Arc, 28, 16, 1, 0),
        curve(RoundPart::Arc, 10, 16, 1, 90),
        line(11, 10, 28, 10),
        line(11, 17, 28, 17),
        line(10, 11, 10, 16),
        line(29, 11, 29, 16),
    };
    EXPECT_EQ(RoundRectangleOutlineParts(10, 10, 20, 8, 0), expected);
}

TEST(RoundPaintTest, RadiusIsCutToHalfTheHeightButNotToTheWidth) {
    // Height 9 with radius 6 draws with radius 4 (outline squares 9, pie squares 8); a width of
    // 6 is below twice that radius and is left as it is, so the middle band is empty.
    const auto outline = RoundRectangleOutlineParts(0, 0, 40, 9, 6);
    EXPECT_EQ(outline[0], curve(RoundPart::Arc, 0, 0, 9, 180));
    EXPECT_EQ(outline[4], line(5, 0, 34, 0));
    const auto fill = RoundRectangleFillParts(0, 0, 6, 9, 6);
    EXPECT_EQ(fill[0], rect(0, 3, 4, 3));
    EXPECT_EQ(fill[1], rect(3, 0, 0, 9));
    EXPECT_EQ(fill[2], rect(2, 3, 4, 3));
    EXPECT_EQ(fill[4], curve(RoundPart::Pie, -2, 0, 8, 270));
    // Twice the radius equal to the height is kept.
    EXPECT_EQ(RoundRectangleFillParts(0, 0, 40, 8, 4)[3], curve(RoundPart::Pie, 0, 0, 8, 180));
}

TEST(RoundPaintTest, RadiusZeroFillCoversOneColumnMoreOnEachSide) {
    // Rendered: (10, 10, 20, 8) at radius 0 covers columns 9-30 and rows 10-17 in the colour.
    QImage image = whiteImage(40, 30);
    {
        QPainter painter(&image);
        GraphicsFillRoundRectangle(&painter, 10, 10, 20, 8, 0, kBlue);
    }
    testenv::saveShot(image.scaled(320, 240));
    EXPECT_EQ(inkBounds(image), QRect(QPoint(9, 10), QPoint(30, 17)));
    EXPECT_DOUBLE_EQ(
        testenv::colorShare(image, QRect(QPoint(9, 10), QPoint(30, 17)), QColor::fromRgba(kBlue)),
        1.0);
}

TEST(RoundPaintTest, FillIgnoresAlphaAndOutlineKeepsIt) {
    // A fill with alpha 0 is opaque; an outline at the origin with alpha 0 changes no pixel.
    QImage image = whiteImage(30, 20);
    {
        QPainter painter(&image);
        GraphicsFillRoundRectangle(&painter, 2, 2, 20, 10, 3, 0x001785E6);
    }
    EXPECT_TRUE(testenv::hasColorAt(image, QPoint(12, 7), QColor(0x17, 0x85, 0xE6)));

    QImage before = whiteImage(30, 20);
    {
        QPainter painter(&before);
        painter.fillRect(5, 5, 10, 10, Qt::red);
    }
    QImage after = before.copy();
    {
        QPainter painter(&after);
        DrawRoundRectangleAtOrigin(&painter, 30, 20, 4, 0x00FF00FF);
    }
    EXPECT_EQ(after, before);
    {
        QPainter painter(&after);
        DrawRoundRectangleAtOrigin(&painter, 30, 20, 4, 0xFFFF00FF);
    }
    EXPECT_NE(after, before);
    EXPECT_TRUE(testenv::hasColorAt(after, QPoint(15, 0), QColor(255, 0, 255)));
}

TEST(RoundPaintTest, OutlineLiesOnThePixelRowsAndColumnsItNames) {
    // A 1-pixel outline of (5, 5, 20, 10) at radius 0 lights row 5, row 14, column 5 and
    // column 24 and leaves the inside and the outside white.
    QImage image = whiteImage(30, 20);
    {
        QPainter painter(&image);
        DrawRoundRectangle(&painter, 5, 5, 20, 10, 0, RGB(23, 133, 230));
    }
    testenv::saveShot(image.scaled(300, 200));
    const QColor blue(0x17, 0x85, 0xE6);
    for (QPoint p : {QPoint(15, 5), QPoint(15, 14), QPoint(5, 10), QPoint(24, 10)}) {
        EXPECT_TRUE(testenv::hasColorAt(image, p, blue)) << p.x() << "," << p.y();
    }
    for (QPoint p : {QPoint(15, 4), QPoint(15, 6), QPoint(15, 13), QPoint(15, 15), QPoint(4, 10),
                     QPoint(6, 10), QPoint(23, 10), QPoint(25, 10)}) {
        EXPECT_TRUE(testenv::hasColorAt(image, p, kWhite)) << p.x() << "," << p.y();
    }
    EXPECT_EQ(inkBounds(image), QRect(QPoint(5, 5), QPoint(24, 14)));
}

TEST(RoundPaintTest, RoundedCornersAreCutAndRendered) {
    // At radius 6 the corner pixel stays white while the middle of each edge is drawn, for the
    // fill and for the outline; the shot shows both.
    QImage image = whiteImage(120, 40);
    {
        QPainter painter(&image);
        FillRoundRectangle(&painter, 5, 5, 50, 30, 6, RGB(23, 133, 230));
        DrawRoundRectangle(&painter, 65, 5, 50, 30, 6, RGB(23, 133, 230));
    }
    testenv::saveShot(image.scaled(480, 160));
    const QColor blue(0x17, 0x85, 0xE6);
    EXPECT_TRUE(testenv::hasColorAt(image, QPoint(5, 5), kWhite));
    EXPECT_TRUE(testenv::hasColorAt(image, QPoint(30, 5), blue));
    EXPECT_TRUE(testenv::hasColorAt(image, QPoint(30, 20), blue));
    EXPECT_TRUE(testenv::hasColorAt(image, QPoint(65, 5), kWhite));
    EXPECT_TRUE(testenv::hasColorAt(image, QPoint(90, 5), blue));
    EXPECT_TRUE(testenv::hasColorAt(image, QPoint(90, 20), kWhite));
}

TEST(RoundPaintTest, NullOrInactivePainterDrawsNothing) {
    // No painter, or a painter on no device, is a no-op; the caller's painter keeps its state.
    FillRoundRectangle(nullptr, 0, 0, 10, 10, 2, 0);
    DrawRoundRectangle(nullptr, 0, 0, 10, 10, 2, 0);
    DrawRoundRectangleAtOrigin(nullptr, 10, 10, 2, kBlue);
    GraphicsFillRoundRectangle(nullptr, 0, 0, 10, 10, 2, kBlue);
    GraphicsDrawRoundRectangle(nullptr, 0, 0, 10, 10, 2, kBlue);
    QPainter idle;
    FillRoundRectangle(&idle, 0, 0, 10, 10, 2, 0);
    GraphicsDrawRoundRectangle(&idle, 0, 0, 10, 10, 2, kBlue);

    QImage image = whiteImage(20, 20);
    QPainter painter(&image);
    painter.setPen(QPen(Qt::red, 3));
    painter.setBrush(Qt::green);
    FillRoundRectangle(&painter, 0, 0, 10, 10, 2, 0);
    DrawRoundRectangle(&painter, 0, 0, 10, 10, 2, 0);
    EXPECT_EQ(painter.pen(), QPen(Qt::red, 3));
    EXPECT_EQ(painter.brush(), QBrush(Qt::green));
    EXPECT_FALSE(painter.testRenderHint(QPainter::Antialiasing));
    GraphicsFillRoundRectangle(&painter, 0, 0, 10, 10, 2, kBlue);
    EXPECT_TRUE(painter.testRenderHint(QPainter::Antialiasing));
}

TEST(RoundPaintTest, RoundRectRegionCutsItsCorners) {
    // The button's region (-2, -2, 103, 35) with a 12 x 12 ellipse: bounded by the rectangle
    // (right and bottom excluded), corners cut symmetrically, edges and middle kept.
    const QRegion region = RoundRectRegion(-2, -2, 103, 35, 12, 12);
    EXPECT_EQ(region.boundingRect(), QRect(QPoint(-2, -2), QPoint(102, 34)));
    for (QPoint corner : {QPoint(-2, -2), QPoint(102, -2), QPoint(-2, 34), QPoint(102, 34)}) {
        EXPECT_FALSE(region.contains(corner)) << corner.x() << "," << corner.y();
    }
    for (QPoint kept : {QPoint(4, -2), QPoint(96, -2), QPoint(-2, 16), QPoint(102, 16),
                        QPoint(50, 34), QPoint(50, 16), QPoint(0, 0)}) {
        EXPECT_TRUE(region.contains(kept)) << kept.x() << "," << kept.y();
    }
    for (int row = -2; row <= 34; ++row) {
        // Mirrored left to right and top to bottom.
        for (int col = -2; col <= 102; ++col) {
            ASSERT_EQ(region.contains(QPoint(col, row)), region.contains(QPoint(100 - col, row)));
            ASSERT_EQ(region.contains(QPoint(col, row)), region.contains(QPoint(col, 32 - row)));
        }
    }
    // No ellipse: the plain rectangle; nothing for an empty rectangle.
    EXPECT_EQ(RoundRectRegion(-2, -2, 103, 35, 0, 0), QRegion(-2, -2, 105, 37));
    EXPECT_TRUE(RoundRectRegion(5, 5, 5, 10, 4, 4).isEmpty());
}

}  // namespace
