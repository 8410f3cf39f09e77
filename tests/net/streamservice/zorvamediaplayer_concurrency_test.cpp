// The application player's media thread against its owner, and the data source's read thread
// against a session thread that writes its receive buffer and reply queue. Also run under
// ThreadSanitizer.

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>

#include "net/streamservice/zorvamediaplayer.h"
#include "net/streamservice/zorvanetservicedatasource.h"
#include "source_fixture.h"
#include "support/eventually.h"
#include "stub_player.h"

namespace streamtest {
namespace {

class ThreadPlayer : public StubPlayer {
public:
    int IsIdle() override { return 0; }
    int CaptureSnapshot(int key) override {
        if (key == 0) {
            ++fired;
        }
        return ZorvaMediaPlayer::CaptureSnapshot(key);
    }
    void setStage(int stage) { m_stage.store(stage); }
    std::atomic<int> fired{0};
};

// The media thread runs the timer passes and the wait time-outs while the owner sets and kills
// another timer and reads the play information: timer 0 keeps firing every 20 ms.
TEST(ZorvaMediaPlayerThreads, TimersWhileTheOwnerChangesThem) {
    ThreadPlayer player;
    player.SetWorkMode(2);
    ASSERT_EQ(player.SetTimer(0, 20, true, 0), 0);
    ASSERT_EQ(player.KXPlayerCondThread::Start(), 0);
    for (int i = 0; i < 300; ++i) {
        player.SetTimer(1, 5, true, i % 3);
        player.setStage(i % 4);
        ZorvaPlayInfo info{};
        player.GetPlayInfo(&info);
        player.KillTimer(1);
        std::this_thread::sleep_for(std::chrono::microseconds(300));
    }
    EXPECT_TRUE(testenv::eventually([&] { return player.fired.load() >= 3; }, 5000));
    player.KXPlayerCondThread::Stop();
    player.Join();
    EXPECT_EQ(player.FindTimer(0), 0);
    EXPECT_EQ(player.FindTimer(1), -1);
}

// A session thread writes 2 MB into the receive buffer in uneven pieces and posts notices
// meanwhile; the read thread's steps hand every byte to the track in order.
TEST(ZorvaNetServiceDataSourceThreads, ReceiveBufferToTrackWhileTheSessionWrites) {
    ZorvaNetServiceDataSource source(nullptr, "1001", "0", ZORVA_PIPE_KIND_PLAYBACK, 1);
    TrackRing track(1 << 18);
    attach(&source, 0, &track);
    source.Start(-1, -1, 0, 0, nullptr, 0);
    int didWork = 0;
    ASSERT_EQ(source.Process(&didWork), kKXSourceTextAndValue);

    constexpr size_t kTotal = 2 << 20;
    auto byteAt = [](size_t i) { return static_cast<char>((i * 131 + (i >> 9)) & 0xFF); };
    std::thread session([&] {
        std::string piece;
        size_t sent = 0;
        int round = 0;
        while (sent < kTotal) {
            const size_t n = std::min(kTotal - sent, size_t{1000} + (round * 977) % 30000);
            piece.resize(n);
            for (size_t i = 0; i < n; ++i) {
                piece[i] = byteAt(sent + i);
            }
            if (MBUFFERSYSBufferWrite(piece.data(), static_cast<int32_t>(n),
                                      source.GetReceiveBuffer()) == 0) {
                sent += n;
                if (++round % 16 == 0) {
                    KXWMsgRecord record{};
                    record.msg.iID = NETSERVICE_EVT_NOTICE;
                    record.msg.iParam0 = 4;
                    KXWMsgQueuePut(&record.msg, source.GetReplyQueue());
                }
            } else {
                std::this_thread::yield();
            }
        }
    });
    std::string received;
    received.reserve(kTotal);
    bool ordered = true;
    ASSERT_TRUE(testenv::eventually(
        [&] {
            source.Process(&didWork);
            const std::string piece = track.drain();
            for (size_t i = 0; i < piece.size() && ordered; ++i) {
                ordered = piece[i] == byteAt(received.size() + i);
            }
            received += piece;
            return received.size() >= kTotal;
        },
        20000));
    session.join();
    EXPECT_TRUE(ordered);
    EXPECT_EQ(received.size(), kTotal);
    EXPECT_EQ(source.GetTotalBytes(), static_cast<int64_t>(kTotal));
}

}  // namespace
}  // namespace streamtest
