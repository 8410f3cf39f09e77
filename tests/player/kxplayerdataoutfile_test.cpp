#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "player/codec/kxplayermux.h"
#include "player/engine/kxplayermsg.h"
#include "player/io/kxplayerdataoutfile.h"
#include "tests/support/eventually.h"
#include "tests/support/test_env.h"
#include "util/container/mbuffersys.h"

// The data output base and the file output, driven as the engine drives them: commands on the
// command queue, replies and events read back from the reply queue, a scripted muxer in front.
namespace {

// A muxer whose results and reports the test sets.
class ScriptMux : public KXPlayerMux {
public:
    int Process(int* /*didWork*/) override {
        ++steps;
        if (m_state == 6 && finishOnStop) {
            EndStop();
            return 2;
        }
        const int r = next;
        next = 0;
        return r;
    }
    int Stop(int reset) override {
        ++stops;
        KXPlayerMux::Stop(reset);
        return stopResult;
    }
    int SetCodecs(int32_t audio, int32_t video) override {
        audioCodec = audio;
        videoCodec = video;
        return 0;
    }
    int SetAudioFormat(const KXPlayerMuxAudioFormat* format) override {
        ++formats;
        lastFormat = *format;
        return 0;
    }
    int SetFile(KXWFile* file) override {
        hasFile = file != nullptr;
        return 0;
    }
    int Close() override { return closeResult; }
    int HasWritten() override { return written; }
    int64_t GetStartTime(int32_t) override { return startTime; }
    int GetMarkSeen() override { return markSeen; }
    // A frame written at `ms` of stream time.
    void SetPosition(int64_t ms) { KXPlayerMux::SetPosition(ms); }

    int next = 0;
    int steps = 0;
    int stops = 0;
    int stopResult = 0;
    int closeResult = 0;
    int written = 1;
    bool finishOnStop = false;
    bool hasFile = false;
    int32_t audioCodec = -2;
    int32_t videoCodec = -2;
    int formats = 0;
    KXPlayerMuxAudioFormat lastFormat{};
    int64_t startTime = 0;
    int markSeen = 0;
};

struct Rig {
    explicit Rig(const std::string& url, KXPlayerDataOut* made = nullptr)
        : out(made != nullptr ? made : new KXPlayerDataOutFile(url.c_str())) {
        commands.Init(0, 0, kKXPlayerMsgQueueCapacity, kKXPlayerMsgPayloadMax);
        replies.Init(0, 0, kKXPlayerMsgQueueCapacity, kKXPlayerMsgPayloadMax);
        MBUFFERSYSBufferInit(nullptr, 0, 0, 1 << 20, &ring);
        out->SetQueues(&commands, &replies);
        out->SetInputBuffer(&ring);
        mux = new ScriptMux();
        mux->SetReportProgress(1);
        out->SetMux(mux);
    }
    ~Rig() {
        delete out;
        MBUFFERSYSBufferReset(1, &ring);
    }
    void send(uint32_t id, uint32_t sequence, int32_t param = 0, int64_t value = 0) {
        commands.Post(id, sequence, param, 0, value);
    }
    void step(int n = 1) {
        for (int i = 0; i < n; ++i) {
            int work = 0;
            out->Process(&work);
        }
    }
    std::vector<KXPlayerMsg> drain() {
        std::vector<KXPlayerMsg> all;
        KXPlayerMsg msg;
        while (replies.Take(&msg) == 0) {
            all.push_back(msg);
        }
        return all;
    }
    void feed(size_t bytes) {
        std::vector<uint8_t> data(bytes, 0x5A);
        MBUFFERSYSBufferWrite(data.data(), static_cast<int32_t>(bytes), &ring);
    }
    KXPlayerMsgQueue commands;
    KXPlayerMsgQueue replies;
    MBUFFERSYS ring{};
    KXPlayerDataOut* out;
    ScriptMux* mux;
};

std::string dirFor(const char* stem) {
    return testenv::makeTempDir(stem);
}

int64_t g_free = -1;
int g_freeQueries = 0;
int64_t fakeFree(const char*) {
    ++g_freeQueries;
    return g_free;
}

class FileOut : public ::testing::Test {
protected:
    void SetUp() override {
        g_free = int64_t{1} << 40;
        g_freeQueries = 0;
        KXPlayerDataOutFile::SetFreeSpaceQuery(fakeFree);
    }
    void TearDown() override { KXPlayerDataOutFile::SetFreeSpaceQuery(nullptr); }
};

}  // namespace

// The container comes from a case-sensitive search of the URL.
TEST(DataOut, ContainerFromURL) {
    const struct {
        const char* url;
        int32_t container;
    } rows[] = {
        {"file:///r/x.ts", 1},  {"file:///r/x.TS", 0},   {"file:///r/x.mpg", 1},
        {"file:///r/x.mp4", 2}, {"file:///r/x.alaw", 4}, {"file:///r/x.a", 3},
        {"file:///r/x.v", 3},   {"http://h/up", 0},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(KXPlayerDataOut::ContainerOf(row.url), row.container) << row.url;
        KXPlayerDataOutFile out(row.url);
        EXPECT_EQ(out.GetContainer(), row.container) << row.url;
    }
}

// The index packet: tag, rounded duration, start stamp and flag, big-endian, then zeros.
TEST(DataOut, IndexPacketLayout) {
    const struct {
        int64_t ms;
        uint8_t seconds;
    } rows[] = {{90400, 90}, {90500, 91}, {0, 0}, {499, 0}, {500, 1}};
    for (const auto& row : rows) {
        uint8_t p[188];
        KXPlayerDataOutFile::BuildIndexPacket(row.ms, 0x0102030405060708LL, 0x11223344, p);
        const uint8_t head[] = {0x47, 0x1F, 0xFF, 0x10,        0xF1, 0,    0,   0, 0,
                                0,    0,    0,    row.seconds, 1,    2,    3,   4, 5,
                                6,    7,    8,    0x11,        0x22, 0x33, 0x44};
        EXPECT_EQ(std::memcmp(p, head, sizeof(head)), 0) << row.ms;
        for (int i = 25; i < 188; ++i) {
            ASSERT_EQ(p[i], 0) << i;
        }
    }
}

// A graceful close is answered (type 4, same sequence) only once the muxer finished and the
// file is closed; the output is busy until then. Sequence -1 gets no reply.
TEST_F(FileOut, GracefulCloseRepliesAfterTheFileIsClosed) {
    const std::string dir = dirFor("graceful");
    Rig rig("file://" + dir + "/cam.ts");
    rig.send(3, 0xFFFFFFFFu);
    rig.step(2);
    EXPECT_TRUE(rig.drain().empty());
    ASSERT_EQ(rig.out->GetState(), 1);
    rig.feed(4000);
    // Positions are stream times: the first frame written sets the base.
    rig.mux->SetPosition(5000);
    rig.step();
    rig.drain();
    rig.mux->SetPosition(5000 + 90400);
    rig.send(4, 77, 1);
    rig.step();
    EXPECT_TRUE(rig.drain().empty());
    EXPECT_EQ(rig.out->IsIdle(), 0);
    rig.mux->finishOnStop = true;
    std::vector<KXPlayerMsg> replies;
    for (int i = 0; i < 10 && replies.empty(); ++i) {
        EXPECT_EQ(rig.out->IsIdle(), 0);
        rig.step();
        for (const KXPlayerMsg& m : rig.drain()) {
            if (m.id == 4) {
                replies.push_back(m);
            }
        }
    }
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies[0].arg, 77u);
    EXPECT_EQ(rig.out->GetState(), 0);
    EXPECT_EQ(rig.out->IsIdle(), 1);
    const std::string file = testenv::readFile(dir + "/cam.ts");
    ASSERT_EQ(file.size(), 188u + 4000u);
    EXPECT_EQ(static_cast<uint8_t>(file[4]), 0xF1);
    EXPECT_EQ(static_cast<uint8_t>(file[12]), 90);
}

// Stream information: bit 1 gives the codecs; bit 5 gives an audio format only with bit 1.
TEST_F(FileOut, StreamInformationAudioFormatNeedsCodecs) {
    Rig rig("file:///nowhere/x.ts");
    KXPlayerMsg info;
    KXPlayerMsgInit(&info, 14, 5, 0x20, 0, 0);
    const uint8_t formatOnly[] = {0, 0, 0, 2, 0, 0, 0x1F, 0x40, 0, 0, 0, 16};
    std::memcpy(info.payload, formatOnly, sizeof(formatOnly));
    info.length = sizeof(formatOnly);
    rig.commands.Put(&info);
    rig.step();
    EXPECT_EQ(rig.mux->formats, 0);
    EXPECT_EQ(rig.mux->audioCodec, -2);

    KXPlayerMsgInit(&info, 14, 6, 0x22, 0, 0);
    const uint8_t both[] = {0, 0, 0, 210, 0, 0, 0, 100, 0, 0, 0, 1, 0, 0, 0x1F, 0x40, 0, 0, 0, 16};
    std::memcpy(info.payload, both, sizeof(both));
    info.length = sizeof(both);
    rig.commands.Put(&info);
    rig.step();
    EXPECT_EQ(rig.mux->audioCodec, 210);
    EXPECT_EQ(rig.mux->videoCodec, 100);
    ASSERT_EQ(rig.mux->formats, 1);
    EXPECT_EQ(rig.mux->lastFormat.channels, 1);
    EXPECT_EQ(rig.mux->lastFormat.sampleRate, 8000);
    EXPECT_EQ(rig.mux->lastFormat.bits, 16);
    // Both commands were answered with 0.
    const auto replies = rig.drain();
    ASSERT_EQ(replies.size(), 2u);
    EXPECT_EQ(replies[0].param, 0);
    EXPECT_EQ(replies[1].arg, 6u);
}

// -69 reaches an output without splits: nothing happens.
TEST_F(FileOut, SizeLimitOnTheBaseDoesNothing) {
    Rig rig("", new KXPlayerDataOut("http://127.0.0.1:1/up"));
    rig.mux->next = kKXMuxNextFile;
    rig.step();
    EXPECT_TRUE(rig.drain().empty());
    EXPECT_EQ(rig.out->GetState(), 0);
}

// Splits continue in cam-1.ts and cam-2.ts, each finished file announced with 16/14.
TEST_F(FileOut, SplitsNumberTheFiles) {
    const std::string dir = dirFor("splits");
    Rig rig("file://" + dir + "/cam.ts");
    rig.send(3, 1);
    rig.step(2);
    rig.drain();
    std::vector<std::string> finished;
    for (int split = 0; split < 2; ++split) {
        rig.feed(1000);
        rig.step();
        rig.mux->next = kKXMuxNextFile;
        rig.step();
        for (const KXPlayerMsg& m : rig.drain()) {
            if (m.id == 16 && m.param == 14) {
                EXPECT_EQ(m.type, split);
                finished.emplace_back(reinterpret_cast<const char*>(m.payload),
                                      static_cast<size_t>(m.length));
            }
        }
    }
    ASSERT_EQ(finished.size(), 2u);
    EXPECT_EQ(finished[0], "file://" + dir + "/cam.ts");
    EXPECT_EQ(finished[1], "file://" + dir + "/cam-1.ts");
    EXPECT_STREQ(rig.out->GetURL(), ("file://" + dir + "/cam-2.ts").c_str());
    for (const char* name : {"/cam.ts", "/cam-1.ts", "/cam-2.ts"}) {
        EXPECT_TRUE(testenv::pathExists(dir + name)) << name;
    }
    EXPECT_EQ(testenv::readFile(dir + "/cam-1.ts").size(), 188u + 1000u);
}

// A numbered name that does not fit the 512-character URL refuses the split with -68.
TEST_F(FileOut, SplitNameTooLongIsRefused) {
    const std::string dir = dirFor("longname");
    std::string name(505 - dir.size() - 7, 'n');
    Rig rig("file://" + dir + "/" + name + ".ts");
    ASSERT_LT(std::strlen(rig.out->GetURL()), 512u);
    rig.send(3, 1);
    rig.step(2);
    rig.drain();
    rig.mux->next = kKXMuxNextFile;
    rig.step();
    bool failed = false;
    for (const KXPlayerMsg& m : rig.drain()) {
        failed |= m.id == 13 && m.param == 2 && m.type == -68;
    }
    EXPECT_TRUE(failed);
    EXPECT_EQ(rig.out->GetState(), 0);
}

// Free space at 40 MiB minus one byte stops with -66 and keeps the file; one byte more goes on.
TEST_F(FileOut, LowDiskStopsAndKeepsTheFile) {
    const std::string dir = dirFor("lowdisk");
    Rig rig("file://" + dir + "/cam.ts");
    g_free = 41943040;
    rig.send(3, 1);
    rig.step(2);
    rig.feed(2000);
    rig.step();
    EXPECT_EQ(rig.out->GetState(), 1);
    rig.drain();
    g_free = 41943039;
    rig.step();
    const auto events = rig.drain();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].id, 13u);
    EXPECT_EQ(events[0].param, 2);
    EXPECT_EQ(events[0].type, -66);
    EXPECT_EQ(rig.out->GetState(), 0);
    EXPECT_EQ(testenv::readFile(dir + "/cam.ts").size(), 188u + 2000u);
}

// Far from the low-disk limit the free space is not read on every pass, yet the limit is still
// met: by the recording's own bytes (the reading less what was written since comes near it and
// every pass reads it again) and by another program filling the volume (read at least once a
// second).
TEST_F(FileOut, FreeSpaceReadWhenItMayBeLow) {
    constexpr int64_t kSlack = int64_t{64} << 20;
    const struct {
        const char* name;
        bool ownBytes;
    } cases[] = {{"own", true}, {"other", false}};
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        const std::string dir = dirFor(k.name);
        Rig rig("file://" + dir + "/cam.ts");
        g_free = KXPlayerDataOutFile::kLowDiskBytes + kSlack + 5000;
        g_freeQueries = 0;
        rig.send(3, 1);
        rig.step(2);
        ASSERT_EQ(rig.out->GetState(), 1);
        const int first = g_freeQueries;
        EXPECT_GE(first, 1);
        rig.feed(3000);
        rig.step(20);
        EXPECT_EQ(g_freeQueries, first) << "read on passes that could not be near the limit";
        rig.drain();
        if (k.ownBytes) {
            // 6000 bytes written since the reading bring it within the slack: this pass reads.
            g_free = KXPlayerDataOutFile::kLowDiskBytes;
            rig.feed(3000);
            rig.step();
        } else {
            g_free = KXPlayerDataOutFile::kLowDiskBytes;
            ASSERT_TRUE(testenv::eventually(
                [&] {
                    rig.step();
                    return rig.out->GetState() == 0;
                },
                3000))
                << "a volume filled by another program went unnoticed";
        }
        const auto events = rig.drain();
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0].id, 13u);
        EXPECT_EQ(events[0].type, -66);
        EXPECT_EQ(rig.out->GetState(), 0);
        EXPECT_EQ(testenv::readFile(dir + "/cam.ts").size(), 188u + (k.ownBytes ? 6000u : 3000u));
    }
}

// A recording without data is deleted; an unwritable folder gives -68.
TEST_F(FileOut, EmptyRecordingDeletedAndUnwritableFolderRefused) {
    const std::string dir = dirFor("empty");
    {
        Rig rig("file://" + dir + "/cam.ts");
        rig.mux->written = 0;
        rig.send(3, 1);
        rig.step(2);
        ASSERT_TRUE(testenv::pathExists(dir + "/cam.ts"));
        rig.send(4, 2, 0);
        rig.step();
        EXPECT_FALSE(testenv::pathExists(dir + "/cam.ts"));
    }
    Rig rig("file://" + dir + "/missing/cam.ts");
    rig.send(3, 1);
    rig.step(2);
    bool failed = false;
    for (const KXPlayerMsg& m : rig.drain()) {
        failed |= m.id == 13 && m.param == 2 && m.type == -68;
    }
    EXPECT_TRUE(failed);
    EXPECT_EQ(rig.out->GetState(), 0);
}
