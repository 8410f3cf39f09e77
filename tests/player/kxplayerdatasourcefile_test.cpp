// The file and memory sources: media types by extension, seeks, the loop packet, the end of the
// file and the memory block's steps.

#include <gtest/gtest.h>

#include <string>

#include "player/io/kxplayerdatasourcechar.h"
#include "player/io/kxplayerdatasourcefile.h"
#include "source_fixtures.h"
#include "support/test_env.h"

using namespace sourcefx;

namespace {

// A file source with one output ring, stepped until it runs (or fails).
struct FileRig {
    FileRig(const std::string& url, int32_t forced = 0, int32_t ringSize = 1 << 20)
        : ring(ringSize), source(url.c_str(), forced) {
        source.outputs[0] = KXPlayerOutputSlot{nullptr, nullptr, &ring.ring, 1, 0};
    }
    int step() {
        int work = 0;
        return source.Process(&work);
    }
    Ring ring;
    KXPlayerDataSourceFile source;
};

}  // namespace

// The media type comes from the upper-cased URL; a forced type wins.
TEST(KXPlayerDataSourceFileTest, MediaTypeFromTheUrl) {
    struct Row {
        const char* url;
        int32_t forced;
        int32_t type;
        int32_t codec;
    };
    const Row rows[] = {
        {"file:///rec/a.ts", 0, 1, -1},      {"file:///rec/a.mpg", 0, 1, -1},
        {"file:///rec/a.mp4", 0, 2, -1},     {"file:///rec/SNAP.JPG", 0, 3, 102},
        {"file:///rec/talk.alaw", 0, 4, -1}, {"file:///rec/x.v", 0, 3, -1},
        {"file:///rec/song.mp3", 0, 6, -1},  {"file:///rec/none", 0, 0, -1},
        {"file:///rec/a.mp4", 1, 1, -1},
    };
    for (const Row& row : rows) {
        KXPlayerDataSourceFile source(row.url, row.forced);
        EXPECT_EQ(source.mediaType, row.type) << row.url;
        EXPECT_EQ(source.videoCodec, row.codec) << row.url;
        EXPECT_EQ(source.sourceKind, kKXSourceKindFile);
        EXPECT_EQ(source.bytePosition, 0);
        EXPECT_EQ(source.HasCodecInfo(), row.codec != -1 ? 1 : 0) << row.url;
    }
}

// An elementary-stream file whose name gives no codec takes it from its first bytes: H.264 and
// H.265 Annex B streams by their first unit (after leading zeros), a JPEG picture; bytes that
// show no codec leave it unknown, and a name that gives one keeps it.
TEST(KXPlayerDataSourceFileTest, ElementaryStreamCodecFromTheFirstBytes) {
    struct Row {
        const char* name;
        Bytes head;
        int32_t codec;
    };
    const Row rows[] = {
        {"sps.v", {0, 0, 0, 1, 0x67, 0x42, 0xC0, 0x1E}, 100},
        {"aud.v", {0, 0, 0, 0, 1, 0x09, 0xF0, 0, 0, 0, 1, 0x67}, 100},
        {"idr.v", {0, 0, 1, 0x65, 0x88, 0x84, 0x00, 0x10}, 100},
        {"vps.v", {0, 0, 0, 1, 0x40, 0x01, 0x0C, 0x01}, 101},
        {"aud265.v", {0, 0, 0, 1, 0x46, 0x01, 0x10, 0x00}, 101},
        {"jpeg.v", {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 0x4A, 0x46}, 102},
        {"noise.v", {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE, 0xF0}, -1},
        {"forbidden.v", {0, 0, 0, 1, 0xE7, 0x42, 0xC0, 0x1E}, -1},
        {"short.v", {0, 0, 1}, -1},
        // The name's MJPEG stands, whatever the bytes say.
        {"named.jpg", {0, 0, 0, 1, 0x67, 0x42, 0xC0, 0x1E}, 102},
    };
    const std::string dir = testenv::makeTempDir("escodec");
    for (const Row& row : rows) {
        writeFile(dir + "/" + row.name, row.head);
        KXPlayerDataSourceFile source(("file://" + dir + "/" + row.name).c_str(), 0);
        EXPECT_EQ(source.mediaType, 3) << row.name;
        EXPECT_EQ(source.videoCodec, row.codec) << row.name;
        EXPECT_EQ(source.HasCodecInfo(), row.codec != -1 ? 1 : 0) << row.name;
    }
}

// A file that cannot be opened gives -4 and stays in state 0.
TEST(KXPlayerDataSourceFileTest, MissingFile) {
    FileRig rig("file:///nowhere/missing.ts");
    rig.source.Start(-1, -1, 0, 0, nullptr, 0);
    EXPECT_EQ(rig.step(), kKXSourceNotFound);
    EXPECT_EQ(rig.source.state, KX_SOURCE_IDLE);
    EXPECT_EQ(MBUFFERSYSBufferDataSize(&rig.ring.ring), 0);
}

// Seeks: seconds in an indexed recording start 12 s early, percent of the size, byte offsets.
TEST(KXPlayerDataSourceFileTest, SeekPositions) {
    const std::string dir = testenv::makeTempDir("seeks");
    Bytes indexed = offsetPattern(2000000);
    const Bytes head = indexPacket(200, 900, 1);
    std::copy(head.begin(), head.end(), indexed.begin());
    writeFile(dir + "/rec.ts", indexed);
    writeFile(dir + "/small.ts", offsetPattern(1000));
    writeFile(dir + "/clip.mp4", offsetPattern(100000));
    struct Row {
        const char* name;
        int64_t position;
        int32_t mode;
        uint32_t offset;
    };
    const Row rows[] = {
        {"rec.ts", 100, 0, 880000}, {"small.ts", 50, 1, 500}, {"clip.mp4", 4096, 2, 4096},
        {"clip.mp4", 40, 0, 40},    {"small.ts", 3, 0, 0},
    };
    for (const Row& row : rows) {
        FileRig rig("file://" + dir + "/" + row.name);
        rig.source.Start(row.position, -1, row.mode, 1, nullptr, 0);
        EXPECT_EQ(rig.step(), kKXSourceMediaKnown) << row.name;
        EXPECT_EQ(rig.step(), kKXSourceNothing);
        EXPECT_EQ(rig.source.state, KX_SOURCE_RUNNING);
        EXPECT_EQ(rig.source.startPosition, -1);
        EXPECT_EQ(rig.step(), kKXSourceNothing);
        const Bytes got = rig.ring.drain();
        ASSERT_GE(got.size(), 4u) << row.name;
        EXPECT_EQ(be32(got.data()), row.offset) << row.name << " " << row.position;
    }
    // 10 s into the indexed recording is its beginning: the index packet comes first.
    FileRig rig("file://" + dir + "/rec.ts");
    rig.source.Start(10, -1, 0, 0, nullptr, 0);
    EXPECT_EQ(rig.step(), kKXSourceMediaKnown);
    EXPECT_EQ(rig.step(), kKXSourceNothing);
    EXPECT_EQ(rig.source.state, KX_SOURCE_SEEK) << "resume-after-seek 0 stays in the seek state";
    rig.source.Start(-1, -1, 0, 0, nullptr, 0);
    rig.step();
    rig.step();
    const Bytes got = rig.ring.drain();
    ASSERT_GE(got.size(), 5u);
    EXPECT_EQ(got[0], 0x47);
    EXPECT_EQ(got[4], 0xF1);
    int64_t duration = -1;
    int64_t stamp = -1;
    rig.source.GetTimeInfo(&duration, &stamp);
    EXPECT_EQ(duration, 200);
    EXPECT_EQ(stamp, 900);
}

// Positions whose product with the file size does not fit 64 bits seek past the end (the
// sanitizers catch an overflow on the way), so the next read ends the file.
TEST(KXPlayerDataSourceFileTest, HugePositionsEndTheFile) {
    const std::string dir = testenv::makeTempDir("hugeseek");
    Bytes indexed = offsetPattern(5000);
    const Bytes head = indexPacket(1, 0, 1);
    std::copy(head.begin(), head.end(), indexed.begin());
    writeFile(dir + "/rec.ts", indexed);
    for (int32_t mode : {0, 1}) {
        FileRig rig("file://" + dir + "/rec.ts");
        rig.source.Start(INT64_MAX / 4, -1, mode, 1, nullptr, 0);
        EXPECT_EQ(rig.step(), kKXSourceMediaKnown);
        EXPECT_EQ(rig.step(), kKXSourceNothing);
        EXPECT_EQ(rig.step(), kKXSourceEnd) << mode;
        EXPECT_EQ(rig.ring.drain().size(), 0u);
    }
}

// A malformed index packet leaves -1/-1/0 and a seek in seconds does nothing.
TEST(KXPlayerDataSourceFileTest, NoIndexPacket) {
    const std::string dir = testenv::makeTempDir("noindex");
    Bytes bytes = offsetPattern(10000);
    writeFile(dir + "/rec.ts", bytes);
    FileRig rig("file://" + dir + "/rec.ts");
    int64_t duration = 5;
    int64_t stamp = 5;
    rig.source.GetTimeInfo(&duration, &stamp);
    EXPECT_EQ(duration, -1);
    EXPECT_EQ(stamp, -1);
    EXPECT_EQ(rig.source.GetIndexFlag(), 0);
    rig.source.Start(60, -1, 0, 1, nullptr, 0);
    rig.step();
    rig.step();
    rig.step();
    const Bytes got = rig.ring.drain();
    ASSERT_GE(got.size(), 4u);
    EXPECT_EQ(be32(got.data()), 0u);
}

// With loop set, the end of a transport stream writes the loop packet and starts again at 0;
// the byte position counts file bytes only.
TEST(KXPlayerDataSourceFileTest, LoopPacket) {
    const std::string dir = testenv::makeTempDir("looping");
    Bytes file(376);
    for (size_t i = 0; i < file.size(); ++i) {
        file[i] = static_cast<uint8_t>(i);
    }
    writeFile(dir + "/loop.ts", file);
    FileRig rig("file://" + dir + "/loop.ts");
    rig.source.SetLoop(1);
    rig.source.Start(-1, -1, 0, 0, nullptr, 0);
    ASSERT_EQ(rig.step(), kKXSourceMediaKnown);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(rig.step(), kKXSourceNothing);
    }
    const Bytes got = rig.ring.drain();
    ASSERT_GE(got.size(), 376u + 188u + 376u);
    EXPECT_TRUE(std::equal(file.begin(), file.end(), got.begin()));
    const Bytes head(got.begin() + 376, got.begin() + 381);
    EXPECT_EQ(head, (Bytes{0x47, 0x1F, 0xFF, 0x10, 0xF2}));
    EXPECT_TRUE(std::equal(file.begin(), file.end(), got.begin() + 376 + 188));
    const int64_t loops = static_cast<int64_t>(got.size() / (376 + 188));
    EXPECT_EQ(rig.source.bytePosition, static_cast<int64_t>(got.size()) - 188 * loops);
    EXPECT_EQ(rig.source.state, KX_SOURCE_RUNNING);
}

// The loop packet waits until the ring has room for it and is written across the ring's end
// when the write position sits near it (the contiguous room there never grows by waiting).
TEST(KXPlayerDataSourceFileTest, LoopPacketWrapsAroundTheRing) {
    const std::string dir = testenv::makeTempDir("loopwait");
    writeFile(dir + "/loop.ts", Bytes(300, 0x11));
    FileRig rig("file://" + dir + "/loop.ts", 0, 400);
    rig.source.SetLoop(1);
    rig.source.Start(-1, -1, 0, 0, nullptr, 0);
    rig.step();
    rig.step();  // 300 bytes in, 99 free
    EXPECT_EQ(rig.step(), kKXSourceNothing);
    EXPECT_EQ(MBUFFERSYSBufferDataSize(&rig.ring.ring), 300) << "no room for the loop packet";
    MBUFFERSYSBufferSkip(300, &rig.ring.ring);
    EXPECT_EQ(rig.step(), kKXSourceNothing);
    const Bytes got = rig.ring.drain();
    ASSERT_EQ(got.size(), 188u);
    EXPECT_EQ(Bytes(got.begin(), got.begin() + 5), (Bytes{0x47, 0x1F, 0xFF, 0x10, 0xF2}));
    EXPECT_EQ(rig.source.bytePosition, 300);
    EXPECT_EQ(rig.step(), kKXSourceNothing);
    EXPECT_EQ(rig.ring.drain(), Bytes(300, 0x11)) << "reading starts again at 0";
}

// 100,000 bytes of memory with 40,960 contiguous free bytes each time: three calls, the third
// answers 2.
TEST(KXPlayerDataSourceCharTest, ThreeBlocks) {
    Bytes block(100000);
    for (size_t i = 0; i < block.size(); ++i) {
        block[i] = static_cast<uint8_t>(i * 13);
    }
    Ring ring(1 << 20);
    KXPlayerDataSourceChar source(kKXMediaTs);
    source.outputs[0] = KXPlayerOutputSlot{nullptr, nullptr, &ring.ring, 1, 0};
    source.Start(-1, -1, 0, 0, nullptr, 0);
    int work = 0;
    EXPECT_EQ(source.Process(&work), kKXSourceNotFound) << "no block yet";
    source.SetBuffer(block.data(), static_cast<int64_t>(block.size()));
    EXPECT_EQ(source.Process(&work), kKXSourceMediaKnown);
    Bytes got;
    std::vector<int> results;
    for (int i = 0; i < 3; ++i) {
        results.push_back(source.Process(&work));
        const Bytes part = ring.drain();
        got.insert(got.end(), part.begin(), part.end());
        MBUFFERSYSBufferReset(0, &ring.ring);
    }
    EXPECT_EQ(results, (std::vector<int>{0, 0, 2}));
    EXPECT_EQ(got, block);
    EXPECT_EQ(source.state, KX_SOURCE_IDLE);
    EXPECT_EQ(source.bytePosition, 100000);
}
