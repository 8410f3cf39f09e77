#include "player/codec/kxplayermux.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "player/engine/kxplayermakers.h"

// The progress a muxer reports to the output that drives it.
namespace {

// A muxer whose written position the test moves.
class PositionMux : public KXPlayerMux {
public:
    void Write(int64_t ms) { SetPosition(ms); }
};

// Moves the position in 40 ms steps from `from` to `to` and returns every progress reported.
std::vector<int64_t> reports(KXPlayerMux* mux, PositionMux* writer, int64_t from, int64_t to) {
    std::vector<int64_t> out;
    for (int64_t ms = from; ms <= to; ms += 40) {
        writer->Write(ms);
        int64_t progress = -1;
        if (mux->GetProgress(&progress, 0) == 0) {
            out.push_back(progress);
        }
    }
    return out;
}

// Progress counts from the first frame written, whatever time the source starts at: the first
// report comes after a second of media and says so.
TEST(PlayerMux, ProgressCountsFromTheFirstFrameWritten) {
    struct Case {
        int64_t start;
    };
    for (const Case c : {Case{0}, Case{40}, Case{10000}, Case{3600000}}) {
        SCOPED_TRACE(c.start);
        PositionMux mux;
        mux.SetReportProgress(1);
        EXPECT_EQ(reports(&mux, &mux, c.start, c.start + 3000), (std::vector<int64_t>{1040, 2080}));
        int64_t forced = -1;
        EXPECT_EQ(mux.GetProgress(&forced, 1), 0);
        EXPECT_EQ(forced, 3000);
        // Writing switched off and on again: the next frame written is the new base.
        mux.SetEnabled(0);
        mux.SetEnabled(1);
        EXPECT_EQ(reports(&mux, &mux, c.start + 5000, c.start + 6100),
                  (std::vector<int64_t>{1040}));
    }
}

// Without the report flag the output hears nothing, but a forced read still gives the length
// written (the transport-stream file's index packet).
TEST(PlayerMux, ReportFlag) {
    PositionMux mux;
    EXPECT_TRUE(reports(&mux, &mux, 0, 3000).empty());
    int64_t forced = -1;
    EXPECT_EQ(mux.GetProgress(&forced, 1), -1);
    EXPECT_EQ(forced, 3000);
}

// The engine's muxers report their progress.
TEST(PlayerMux, EngineMuxersReportProgress) {
    for (const int32_t format : {1, 2, 5}) {
        SCOPED_TRACE(format);
        std::unique_ptr<KXPlayerMux> mux(KXPlayerMakeMux(format, 1));
        ASSERT_NE(mux, nullptr);
        int64_t forced = -1;
        EXPECT_EQ(mux->GetProgress(&forced, 1), 0);
        EXPECT_EQ(forced, 0);
    }
}

}  // namespace
