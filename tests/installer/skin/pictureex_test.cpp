// The GIF block walker and the picture control, against gifsicle and ImageMagick.
#include <QByteArray>
#include <QFile>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "installer/skin/gifblocks.h"
#include "installer/skin/pictureex.h"
#include "installer/skin/pngresource.h"
#include "support/peer_process.h"
#include "support/test_env.h"

namespace {

QByteArray bytes(std::initializer_list<int> values) {
    QByteArray out;
    for (int v : values) {
        out.append(char(v));
    }
    return out;
}

// A 1 x 1 GIF89a with a 2-entry global table, and its blocks.
const QByteArray kHeader =
    QByteArray("GIF89a", 6) + bytes({1, 0, 1, 0, 0x80, 0, 0}) + bytes({0xFF, 0xFF, 0xFF, 0, 0, 0});
// Graphic control: disposal 1 (packed 0x04), delay 10.
const QByteArray kControl = bytes({0x21, 0xF9, 4, 0x04, 10, 0, 0, 0});
const QByteArray kImage = bytes({0x2C, 0, 0, 0, 0, 1, 0, 1, 0, 0, 2, 2, 0x44, 1, 0});
const QByteArray kComment = bytes({0x21, 0xFE, 3, 'a', 'b', 'c', 0});
const QByteArray kLoop =
    bytes({0x21, 0xFF, 11}) + QByteArray("NETSCAPE2.0", 11) + bytes({3, 1, 0, 0, 0});
const QByteArray kTrailer = bytes({0x3B});

QByteArray resource105() {
    InitSkinResources();
    QFile file(QStringLiteral(":/installer/gif/105.gif"));
    EXPECT_TRUE(file.open(QIODevice::ReadOnly));
    return file.readAll();
}

bool load(CPictureEx& picture, const QByteArray& data) {
    return picture.LoadFromGlobal(data.constData(), static_cast<unsigned>(data.size()));
}

TEST(PictureExTest, Resource105MatchesGifsicle) {
    // GIF 105: 14 frames of 32 x 32 at (0, 0), delay 10, disposal 1, a 32 x 32 window; gifsicle
    // reads the same file the same way.
    const QByteArray gif = resource105();
    const std::string path = testenv::makeTempDir("gif") + "/105.gif";
    std::ofstream(path, std::ios::binary).write(gif.constData(), gif.size());
    const std::string info = testenv::runProcess({"gifsicle", "--info", path}).out;
    EXPECT_NE(info.find("14 images"), std::string::npos) << info;
    EXPECT_NE(info.find("logical screen 32x32"), std::string::npos) << info;
    EXPECT_NE(info.find("global color table [128]"), std::string::npos) << info;
    EXPECT_NE(info.find("loop forever"), std::string::npos) << info;

    CPictureEx picture;
    ASSERT_TRUE(picture.LoadFromResource(105, "GIF"));
    EXPECT_TRUE(picture.isGif());
    EXPECT_TRUE(picture.picture().isNull());
    ASSERT_EQ(picture.frames().size(), 14u);
    for (const GifFrame& frame : picture.frames()) {
        EXPECT_EQ(frame.frameWidth, 32);
        EXPECT_EQ(frame.frameHeight, 32);
        EXPECT_EQ(frame.frameLeft, 0);
        EXPECT_EQ(frame.frameTop, 0);
        EXPECT_EQ(frame.delay, 10);
        EXPECT_EQ(frame.disposal, 1);
        EXPECT_EQ(frame.picture.size(), QSize(32, 32));
    }
    EXPECT_EQ(picture.size(), QSize(32, 32));
    EXPECT_EQ(picture.canvas().size(), QSize(32, 32));
    EXPECT_EQ(picture.canvas().pixelColor(5, 5), picture.palette().color(QPalette::Window));
    // The frames differ: the square walks along the bottom edge.
    EXPECT_NE(picture.frames().front().picture, picture.frames().back().picture);
}

TEST(PictureExTest, SingleImageGifIsOnePicture) {
    // ImageMagick's one-image GIF: one picture of the whole data, no frames, the window of the
    // logical screen.
    const std::string dir = testenv::makeTempDir("gif");
    const auto made =
        testenv::runProcess({"convert", "-size", "20x10", "xc:#1785E6", dir + "/one.gif"});
    ASSERT_EQ(made.exitCode, 0) << made.err;
    QFile file(QString::fromStdString(dir + "/one.gif"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    CPictureEx picture;
    ASSERT_TRUE(load(picture, file.readAll()));
    EXPECT_TRUE(picture.frames().empty());
    EXPECT_EQ(picture.picture().size(), QSize(20, 10));
    EXPECT_EQ(picture.size(), QSize(20, 10));
}

TEST(PictureExTest, OtherFormatsLoadThroughQImage) {
    // A PNG is no GIF: read whole and sized by its pixels.
    QFile file(PngResourcePath(142));
    InitSkinResources();
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    CPictureEx picture;
    ASSERT_TRUE(load(picture, file.readAll()));
    EXPECT_FALSE(picture.isGif());
    EXPECT_EQ(picture.size(), QSize(16, 16));
    EXPECT_FALSE(load(picture, QByteArray("not a picture")));
}

TEST(PictureExTest, UnrecognisedFirstBlockFails) {
    // A block of kind 0x99 right after the colour table, or a GIF cut inside its header.
    CPictureEx picture;
    EXPECT_FALSE(load(picture, kHeader + bytes({0x99}) + kImage + kTrailer));
    EXPECT_FALSE(load(picture, kHeader + kTrailer));
    EXPECT_FALSE(load(picture, kHeader.left(15)));
    EXPECT_FALSE(picture.LoadFromGlobal(nullptr, 10));
}

TEST(PictureExTest, FrameWithoutControlBlockIsHeaderTableImageTrailer) {
    // Second frame without graphic control: delay -1, disposal 0, and its stand-alone GIF is
    // exactly header, table, image and 0x3B; the looping block is walked over, not copied.
    const QByteArray gif = kHeader + kLoop + kControl + kImage + kImage + kTrailer;
    GifCursor cursor;
    ASSERT_TRUE(
        GifBegin(reinterpret_cast<const std::uint8_t*>(gif.constData()), gif.size(), &cursor));
    GifFrameBlock first, second, none;
    ASSERT_TRUE(ExtractFrame(&cursor, &first));
    EXPECT_EQ(first.gif, kHeader + kControl + kImage + kTrailer);
    EXPECT_EQ(first.delay, 10);
    EXPECT_EQ(first.disposal, 1);
    ASSERT_TRUE(ExtractFrame(&cursor, &second));
    EXPECT_EQ(second.gif, kHeader + kImage + kTrailer);
    EXPECT_EQ(second.delay, -1);
    EXPECT_EQ(second.disposal, 0);
    EXPECT_EQ(second.width, 1);
    EXPECT_FALSE(ExtractFrame(&cursor, &none));

    CPictureEx picture;
    ASSERT_TRUE(load(picture, gif));
    ASSERT_EQ(picture.frames().size(), 2u);
    EXPECT_EQ(picture.frames()[1].delay, -1);
    EXPECT_EQ(picture.frames()[1].picture.size(), QSize(1, 1));
}

TEST(PictureExTest, CommentBetweenControlAndImageIsKeptInOrder) {
    // A comment between a graphic control block and its image stays in the frame, in file
    // order; a comment before a frame's control block is walked over.
    const QByteArray gif = kHeader + kComment + kControl + kComment + kImage + kImage + kTrailer;
    GifCursor cursor;
    ASSERT_TRUE(
        GifBegin(reinterpret_cast<const std::uint8_t*>(gif.constData()), gif.size(), &cursor));
    GifFrameBlock frame;
    ASSERT_TRUE(ExtractFrame(&cursor, &frame));
    EXPECT_EQ(frame.gif, kHeader + kControl + kComment + kImage + kTrailer);
}

TEST(PictureExTest, BlockKindsAndLengths) {
    // Kinds by their first bytes and lengths by the table, sub-block chains included.
    const QByteArray gif = kHeader + kLoop + kComment + kControl + kImage + bytes({0x21, 0x01}) +
                           QByteArray(13, 0) + bytes({2, 7, 7, 0}) + bytes({0x21, 0x42, 0}) +
                           kTrailer;
    GifCursor cursor;
    ASSERT_TRUE(
        GifBegin(reinterpret_cast<const std::uint8_t*>(gif.constData()), gif.size(), &cursor));
    const std::vector<std::pair<GifBlockKind, int>> expected = {{GIF_BLOCK_APPLICATION, 19},
                                                                {GIF_BLOCK_COMMENT, 7},
                                                                {GIF_BLOCK_GRAPHIC_CONTROL, 8},
                                                                {GIF_BLOCK_IMAGE, 15},
                                                                {GIF_BLOCK_PLAIN_TEXT, 19}};
    for (const auto& [kind, length] : expected) {
        EXPECT_EQ(BlockKindAt(cursor), kind);
        EXPECT_EQ(BlockLength(cursor), length);
        ASSERT_TRUE(SkipBlock(&cursor));
    }
    EXPECT_EQ(BlockKindAt(cursor), GIF_BLOCK_UNRECOGNISED);
    EXPECT_EQ(BlockLength(cursor), -1);
    EXPECT_FALSE(SkipBlock(&cursor));
    cursor.offset += 3;
    EXPECT_EQ(BlockKindAt(cursor), GIF_BLOCK_TRAILER);
    EXPECT_EQ(BlockLength(cursor), 1);
    // Past the end nothing is recognised and no chain ends.
    cursor.offset = gif.size();
    EXPECT_EQ(BlockKindAt(cursor), GIF_BLOCK_UNRECOGNISED);
    EXPECT_EQ(SubBlocksLength(cursor, gif.size()), -1);
    EXPECT_EQ(SubBlocksLength(cursor, -5), -1);
}

// Runs the walk and the load over an exact-size copy, so that any read past the end is a heap
// overflow for AddressSanitizer.
int walkCopy(const QByteArray& data, bool load) {
    std::vector<std::uint8_t> copy(data.begin(), data.end());
    const std::uint8_t* p = copy.empty() ? nullptr : copy.data();
    GifCursor cursor;
    int frames = 0;
    if (GifBegin(p, static_cast<std::int32_t>(copy.size()), &cursor)) {
        GifCursor again = cursor;
        while (SkipGraphicBlock(&cursor)) {
        }
        GifFrameBlock frame;
        while (ExtractFrame(&again, &frame)) {
            ++frames;
        }
    }
    if (load && !copy.empty()) {
        CPictureEx picture;
        picture.LoadFromGlobal(copy.data(), static_cast<unsigned>(copy.size()));
    }
    return frames;
}

TEST(PictureExTest, TruncatedAndMutatedDataStaysInside) {
    // GIF 105 cut at every length, and 10 000 random mutations of it: the walk stays inside the
    // data (ASan), a cut file yields fewer frames, and the whole file all 14.
    const QByteArray gif = resource105();
    ASSERT_GT(gif.size(), 1000);
    int previous = 0;
    for (int length = 0; length <= gif.size(); ++length) {
        const int frames = walkCopy(gif.left(length), length % 97 == 0);
        EXPECT_GE(frames, previous) << length;
        previous = frames;
    }
    EXPECT_EQ(previous, 14);
    std::mt19937 random(20261214);
    for (int round = 0; round < 10000; ++round) {
        QByteArray mutated = gif;
        const int changes = 1 + static_cast<int>(random() % 8);
        for (int i = 0; i < changes; ++i) {
            mutated[static_cast<int>(random() % gif.size())] = char(random() & 0xFF);
        }
        if (round % 3 == 0) {
            mutated.truncate(static_cast<int>(random() % gif.size()));
        }
        walkCopy(mutated, round % 500 == 0);
    }
}

TEST(PictureExTest, LoadingAgainReplacesTheFirstLoad) {
    // A second load drops the first one's frames and canvas; ClearPicture keeps the size.
    CPictureEx picture;
    ASSERT_TRUE(picture.LoadFromResource(105, "GIF"));
    ASSERT_TRUE(picture.LoadFromResource(105, "GIF"));
    EXPECT_EQ(picture.frames().size(), 14u);
    ASSERT_TRUE(load(picture, kHeader + kControl + kImage + kTrailer));
    EXPECT_TRUE(picture.frames().empty());
    EXPECT_EQ(picture.picture().size(), QSize(1, 1));
    EXPECT_EQ(picture.size(), QSize(1, 1));
    picture.ClearPicture();
    EXPECT_TRUE(picture.picture().isNull());
    EXPECT_TRUE(picture.canvas().isNull());
    EXPECT_EQ(picture.pictureWidth(), 1);
    EXPECT_FALSE(picture.LoadFromResource(106, "GIF"));
    EXPECT_FALSE(picture.exitSignalled());
    picture.StopPlayback();
    EXPECT_FALSE(picture.exitSignalled());
}

}  // namespace
