// The playback search context shared between the executor and the GUI thread: the day list is
// read while the executor fills it page by page, and searches are submitted while the task
// ends and starts again.

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "playback_fakes.h"
#include "support/eventually.h"

namespace {

using playbacktest::midnight;
using playbacktest::PlaybackCore;
using playbacktest::Recording;
using playbacktest::Reply;

constexpr int kPages = 40;

// A GUI-thread loop reads the day while the executor fills 40 pages of 100 recordings: every
// read is a whole number of pages in order (recording i starts at day + 10 i), never a page in
// the making; at the end all 4 000 are there.
TEST(PlaybackContextConcurrency, DayReadsSeeWholePages) {
    PlaybackCore core;
    const int64_t day = midnight(2024, 4, 9);
    for (int page = 0; page < kPages; ++page) {
        Reply reply;
        for (int i = 0; i < 100; ++i) {
            const int64_t start = day + 10 * (page * 100 + i);
            reply.videos.push_back(Recording{start, start + 5, {}});
        }
        core.privateComm->script("searchVideo", reply);
    }
    core.privateComm->script("searchVideo", Reply{});
    const ZorvaPlaybackID id("A");
    int32_t requestId = 0;
    ASSERT_EQ(0, core.playback->RequestSearch(&requestId, &id, 1, day, 1, &core.results));

    std::atomic<bool> done{false};
    int reads = 0;
    int partial = 0;
    std::string broken;
    std::thread gui([&] {
        while (!done.load()) {
            KXArrayList<ZorvaPlaybackEventInfo> events;
            core.playback->GetDayEvents(&events, id, day);
            ++reads;
            if (events.GetCount() % 100 != 0) {
                ++partial;
            }
            for (int32_t i = 0; i < events.GetCount() && broken.empty(); ++i) {
                if (events.Get(i)->startTime != day + 10 * i) {
                    broken = "recording " + std::to_string(i) + " out of place";
                }
            }
            core.playback->GetDayFirstRecordTime(id, day);
            core.playback->GetSearchVideoUserId(id);
        }
    });
    const std::vector<ZorvaResultMessage> got = core.messages(requestId, 1, 60000);
    done.store(true);
    gui.join();
    ASSERT_EQ(1u, got.size());
    EXPECT_EQ(0, partial) << reads << " reads";
    EXPECT_EQ("", broken);
    EXPECT_GT(reads, 0);
    KXArrayList<ZorvaPlaybackEventInfo> events;
    core.playback->GetDayEvents(&events, id, day);
    EXPECT_EQ(kPages * 100, events.GetCount());
    EXPECT_EQ(day + 10 * (kPages * 100 - 1) + 5, core.playback->GetDayLastRecordTime(id, day));
}

// A year-search thread and a day-search thread keep submitting while the task ends on idle
// passes and restarts: every search posts its message (searches of one type cancel each
// other, so each thread keeps to its own type) and the task is gone once all are served.
TEST(PlaybackContextConcurrency, SubmissionsRaceTheIdleTask) {
    PlaybackCore core;
    constexpr int kRounds = 30;
    // The days are made before the threads start: the C library's time-zone reading is locked
    // inside the library, where the race detector does not see the lock.
    std::vector<int64_t> days;
    for (int r = 0; r < kRounds; ++r) {
        days.push_back(midnight(2024, 1, 1 + r));
    }
    auto submit = [&](int k) {
        const ZorvaPlaybackID channel(("dev" + std::to_string(k)).c_str());
        for (int r = 0; r < kRounds; ++r) {
            int32_t id = -1;
            if (k == 0) {
                EXPECT_EQ(0, core.playback->RequestSearchYear(&id, &channel, 1, 1990 + r, 1,
                                                              &core.results));
            } else {
                EXPECT_EQ(0, core.playback->RequestSearch(
                                 &id, &channel, 1, days[static_cast<size_t>(r)], 1, &core.results));
            }
            EXPECT_EQ(1u, core.messages(id, 1, 30000).size()) << k << " " << r;
        }
    };
    std::thread a(submit, 0);
    std::thread b(submit, 1);
    a.join();
    b.join();
    EXPECT_TRUE(testenv::eventually([&] { return core.idle(); }, 10000));
    EXPECT_EQ(2u * kRounds, core.privateComm->sent().size());
}

// A core destroyed without its clean-up while a search awaits its reply: the playback context
// goes first, and the running task ends without reaching it or the comms (the sanitizers
// watch).
TEST(PlaybackContextConcurrency, CoreDestroyedWithASearchInFlight) {
    for (int round = 0; round < 5; ++round) {
        auto context = std::make_unique<ZorvaAppContextInternal>();
        auto schema = std::make_unique<CommConfig>();
        ASSERT_EQ(0, CommConfigLoadFromText(schema.get(), commschema::zorvaServerSchema(),
                                            commschema::zorvaServerMessages()));
        auto comm = std::make_unique<playbacktest::ScriptedComm>(schema.get());
        playbacktest::ScriptedComm* scripted = comm.get();
        Reply never;
        never.hold = true;
        scripted->script("searchYear", never);
        context->SetPrivateComm(std::move(comm));
        context->SetSchema(ZORVA_SCHEMA_PRIVATE_MANAGEMENT, std::move(schema));
        ASSERT_EQ(0, context->SetupPlaybackContext());
        const ZorvaPlaybackID id("A");
        int32_t requestId = 0;
        ASSERT_EQ(0, context->GetPlaybackContext()->RequestSearchYear(&requestId, &id, 1, 2024, 1,
                                                                      nullptr));
        ASSERT_TRUE(testenv::eventually([&] { return scripted->sent().size() == 1; }, 10000));
        context.reset();
    }
}

}  // namespace
