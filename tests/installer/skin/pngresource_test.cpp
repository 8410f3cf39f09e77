// The installer's pictures by resource id.
#include <QIcon>
#include <QImage>

#include <cstdio>
#include <string>

#include <gtest/gtest.h>

#include "installer/skin/pngresource.h"
#include "support/qt_screenshots.h"

namespace {

struct PictureCase {
    unsigned short id;
    int width;
    int height;
};

class PngResourceSizeTest : public testing::TestWithParam<PictureCase> {};

TEST_P(PngResourceSizeTest, LoadsAtTheSizeTheLayoutNeeds) {
    // Each picture loads into the slot at its size.
    QImage slot;
    ASSERT_TRUE(LoadPngImage(&slot, GetParam().id));
    EXPECT_EQ(slot.size(), QSize(GetParam().width, GetParam().height));
}

INSTANTIATE_TEST_SUITE_P(Pictures, PngResourceSizeTest,
                         testing::Values(PictureCase{139, 480, 334}, PictureCase{11100, 480, 334},
                                         PictureCase{142, 16, 16}, PictureCase{100, 10, 9},
                                         PictureCase{159, 24, 24}, PictureCase{103, 78, 10}),
                         [](const testing::TestParamInfo<PictureCase>& info) {
                             return "Png" + std::to_string(info.param.id);
                         });

TEST(PngResourceTest, BannerColourOverTheUpperRows) {
    // PNG 11100: the banner colour in the upper 180 rows (the close button's corner at
    // (470, 5) among them), white in the lower 154.
    QImage page;
    ASSERT_TRUE(LoadPngImage(&page, 11100));
    testenv::saveShot(page);
    const QColor banner(212, 242, 254);
    EXPECT_TRUE(testenv::hasColorAt(page, QPoint(470, 5), banner));
    EXPECT_TRUE(testenv::hasColorAt(page, QPoint(0, 179), banner));
    EXPECT_TRUE(testenv::hasColorAt(page, QPoint(479, 179), banner));
    EXPECT_DOUBLE_EQ(testenv::colorShare(page, QRect(0, 180, 480, 154), Qt::white), 1.0);
    EXPECT_GT(testenv::colorShare(page, QRect(0, 0, 480, 180), banner), 0.8);
    EXPECT_LT(testenv::colorShare(page, QRect(0, 0, 480, 180), banner), 1.0);  // the name
}

TEST(PngResourceTest, MarksLieOnTransparentGround) {
    // The crosses and the tick are drawn in their colour on a transparent ground.
    QImage cross;
    ASSERT_TRUE(LoadPngImage(&cross, 100));
    EXPECT_TRUE(cross.hasAlphaChannel());
    EXPECT_EQ(cross.pixelColor(0, 8).alpha(), 0);
    EXPECT_GT(cross.pixelColor(1, 1).alpha(), 0);
    QImage tick;
    ASSERT_TRUE(LoadPngImage(&tick, 159));
    EXPECT_EQ(tick.pixelColor(0, 0).alpha(), 0);
}

TEST(PngResourceTest, ProgramIconHasSevenSizes) {
    // Icon 128 carries seven sizes from 16 to 256.
    const QIcon icon(QStringLiteral(":/installer/icon/128.ico"));
    EXPECT_EQ(icon.availableSizes().size(), 7);
    EXPECT_TRUE(icon.availableSizes().contains(QSize(16, 16)));
    EXPECT_TRUE(icon.availableSizes().contains(QSize(256, 256)));
}

TEST(PngResourceTest, MissingOrEmptyResourceLeavesTheSlot) {
    // An id that is no PNG resource, or an empty one, gives false and the slot keeps what it
    // held; so does a null slot.
    QImage slot(4, 4, QImage::Format_ARGB32);
    slot.fill(Qt::red);
    const QImage before = slot;
    for (unsigned short id : {0, 1, 128, 65001, 65535}) {
        EXPECT_FALSE(LoadPngImage(&slot, id)) << id;
        EXPECT_EQ(slot, before) << id;
    }
    EXPECT_FALSE(LoadPngImage(nullptr, 142));
}

TEST(PngResourceTest, UndecodableResourceIsStoredAndDrawsNothing) {
    // Bytes that are no picture still replace the slot, with an image that draws nothing.
    QImage slot(4, 4, QImage::Format_ARGB32);
    slot.fill(Qt::red);
    EXPECT_TRUE(LoadPngImage(&slot, 65000));
    EXPECT_TRUE(slot.isNull());
}

}  // namespace
