// The playback search context against the python management-server peer over HTTPS on
// loopback: what goes on the wire for the year search, searchVideo pages and v3/searchVideo
// pages, and what the context makes of the replies, on a machine in Asia/Tokyo (the search
// day is a date of the UTC+8 calendar).

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "comm/server/kxwcommhlzorva.h"
#include "comm/server/zorva_peer_fixture.h"
#include "core/app/zorvaappcontextinternal.h"
#include "core/playback/zorvaplaybackcontext.h"
#include "records/zorvaresultmessage.h"
#include "comm/engine/engine_fixture.h"
#include "playback_fakes.h"

namespace {

using playbacktest::midnight;
using playbacktest::TimeZone;
using zorvapeer::Reply;
using zorvapeer::ServerPeer;

// Builds the comma-separated inside of a JSON array from make(0) to make(n - 1). With n of 0 the
// result is empty, so the caller's brackets still close a valid "[]". The make callback has to
// return a std::string, since the separator is a plain character pointer that can't be added to
// another one; that is why constant columns below wrap their text in std::string.
template <typename Make>
std::string joined(int n, Make make) {
    std::string out;
    for (int i = 0; i < n; ++i) {
        out += (i ? "," : "") + make(i);
    }
    return out;
}

// A searchVideo page of `n` recordings from `from` on.
std::string videoPage(int n, int64_t from, int userId) {
    // Recording i runs from from + 60 * i to 59 seconds later, so recordings never overlap. A page
    // of 99 ends at from + 5939, which leaves a second page starting at from + 7000 clear of it.
    return R"({"error_code":0,"result":{"userId":)" + std::to_string(userId) + R"(,"videos":[)" +
           joined(n,
                  [&](int i) {
                      // Two types per recording let the test check that the second one reaches
                      // eventTypes[1].
                      return R"({"startTime":)" + std::to_string(from + 60 * i) + R"(,"endTime":)" +
                             std::to_string(from + 60 * i + 59) +
                             R"(,"size":10,"videoType":[1,2],"sourceType":1,)"
                             R"("sourceName":"Gate","sourceId":"g1"})";
                  }) +
           "]}}";
}

// A v3/searchVideo page: per device (id, storage, error code, count).
std::string v3Page(int total,
                   const std::vector<std::tuple<std::string, std::string, int, int>>& devices,
                   int64_t from) {
    // The total is written as given and not summed from the devices, so a page can announce more
    // recordings than it carries, as paging needs.
    std::string body =
        R"({"error_code":0,"result":{"total":)" + std::to_string(total) + R"(,"videos":[)";
    bool first = true;
    for (const auto& [video, storage, code, n] : devices) {
        body += (first ? "" : ",");
        first = false;
        // Each device holds parallel columns instead of one object per recording: entry i of every
        // array belongs to recording i, so all four are built with the same n. Times and types are
        // quoted strings here, while sizes are bare numbers.
        body += R"({"videoDevId":")" + video + R"(","storageDevId":")" + storage +
                R"(","errorCode":)" + std::to_string(code) + R"(,"startTime":[)" +
                joined(n, [&](int i) { return "\"" + std::to_string(from + 60 * i) + "\""; }) +
                R"(],"endTime":[)" +
                joined(n, [&](int i) { return "\"" + std::to_string(from + 60 * i + 30) + "\""; }) +
                R"(],"size":[)" + joined(n, [](int) { return std::string("5"); }) +
                R"(],"videoType":[)" + joined(n, [](int) { return std::string("\"33\""); }) + "]}";
    }
    return body + "]}}";
}

class PlaybackPeerTest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(zorvapeer::certs().made);
        KXWMsgQueueInit(1, 1, 256, 512, &results_);
    }
    void TearDown() override {
        // The context goes before the queue, because requests were given &results_ as their
        // receiver.
        context_.CleanupPlaybackContext();
        KXWMsgQueueDestroy(&results_);
    }
    void connect(int port) {
        auto schema = std::make_unique<CommConfig>();
        ASSERT_EQ(0, CommConfigLoadFromText(schema.get(), commschema::zorvaServerSchema(),
                                            commschema::zorvaServerMessages()));
        // The comm takes the raw schema pointer first and the context takes ownership afterwards.
        // Moving the unique_ptr doesn't move the CommConfig, so the comm's pointer keeps its
        // target.
        context_.SetPrivateComm(
            std::make_unique<KXWCOMMHLZORVA>(schema.get(), "127.0.0.1", port, zorvapeer::kDomain));
        context_.SetSchema(ZORVA_SCHEMA_PRIVATE_MANAGEMENT, std::move(schema));
        ASSERT_EQ(0, context_.SetupPlaybackContext());
        playback_ = context_.GetPlaybackContext();
    }
    // Polls for messages of one request id until count have been found or the time is up. On a
    // timeout the vector is shorter than count, so callers assert its size before indexing.
    std::vector<ZorvaResultMessage> messages(int32_t id, size_t count, int waitMs = 60000) {
        std::vector<ZorvaResultMessage> found;
        const uint64_t deadline = KXWGetTickCount() + static_cast<uint64_t>(waitMs);
        while (found.size() < count && KXWGetTickCount() < deadline) {
            ZorvaResultMessage m{};
            if (KXWMsgQueueFindById(id, &m.msg, 1, &results_) == 0) {
                found.push_back(m);
            } else {
                KXWSleep(2);
            }
        }
        return found;
    }
    std::string text(const ZorvaResultMessage& m) {
        char out[KXW_STASH_TEXT_SIZE] = {};
        context_.GetErrorMessageStash()->GetMessage(nullptr, nullptr, out, m.msg.iParam1);
        return out;
    }

    ZorvaAppContextInternal context_;
    ZorvaPlaybackContext* playback_ = nullptr;
    KXWMsgQueue results_{};
};

// Year, searchVideo and v3/searchVideo searches end to end: the storage id goes out only when
// set, "searchDay" is the UTC+8 date of the local midnight (2024-01-01 in Tokyo is
// "20231231"), a 99-recording page asks for 100-199, and v3 pages on while the total is 499 or
// more and the page is full.
TEST_F(PlaybackPeerTest, SearchesOnTheWire) {
    // Set before any midnight is computed, since those follow the local zone. Midnight of
    // 2024-01-01 in Tokyo is 15:00Z on 2023-12-31, which is 23:00 at UTC+8 and so still the 31st
    // there.
    TimeZone zone("Asia/Tokyo");
    const int64_t day = midnight(2024, 1, 1);
    // 2023-12-31 on the UTC+8 calendar: 2023-12-30T16:00Z to 2023-12-31T16:00Z.
    const int64_t from = 1703952000 + 3600;
    // Where a path has several replies, the last field holds a piece of the request body that
    // belongs to each. The v3 pages show both paging conditions: the first carries 300 + 200 = 500
    // recordings with a total of 600, so another is asked for; the second carries 10, which ends
    // the search although the total is still 600.
    ServerPeer peer({
        {"/vurn/playback/v1/searchYear",
         R"({"error_code":0,"result":[{"videoDevId":"101","dates":["0101","1231"]},)"
         R"({"videoDevId":"102","dates":[]}]})"},
        {"/vurn/playback/v2/searchVideo", videoPage(99, from, 0), {}, R"("startIdx":0)"},
        {"/vurn/playback/v2/searchVideo", videoPage(3, from + 7000, 0), {}, R"("startIdx":100)"},
        {"/vurn/playback/v2/searchVideo",
         R"({"error_code":-20003,"result":{}})",
         {},
         R"("videoDevId":"102")"},
        {"/vurn/playback/v3/searchVideo",
         v3Page(600, {{"101", "900", 0, 300}, {"102", "", -7, 200}}, from),
         {},
         R"("startIdx":0)"},
        {"/vurn/playback/v3/searchVideo",
         v3Page(600, {{"101", "900", 0, 10}}, from + 20000),
         {},
         R"("startIdx":500)"},
    });
    ASSERT_TRUE(peer.started());
    connect(peer.port());
    // One channel with a storage id and one without, so both request forms are sent.
    const ZorvaPlaybackID ids[] = {ZorvaPlaybackID("101", "900"), ZorvaPlaybackID("102")};

    int32_t id = 0;
    ASSERT_EQ(0, playback_->RequestSearchYear(&id, ids, 2, 2024, 1, &results_));
    // A year search posts one message for both channels.
    std::vector<ZorvaResultMessage> got = messages(id, 1);
    ASSERT_EQ(1u, got.size());
    EXPECT_EQ(0, got[0].msg.iParam0);
    EXPECT_TRUE(playback_->HasRecordOnDay(midnight(2024, 12, 31), ids[0]));
    EXPECT_FALSE(playback_->HasRecordOnDay(midnight(2024, 12, 30), ids[0]));

    ASSERT_EQ(0, playback_->RequestSearch(&id, ids, 2, day, 1, &results_));
    // Without v3 each channel is searched on its own and posts its own message, with the channel's
    // id as data.
    got = messages(id, 2);
    ASSERT_EQ(2u, got.size());
    EXPECT_EQ("101", std::string(got[0].data, static_cast<size_t>(got[0].msg.iDataLen)));
    EXPECT_EQ(0, got[0].msg.iParam0);
    // The second channel's error reply: the server's code and text.
    EXPECT_EQ("102", std::string(got[1].data, static_cast<size_t>(got[1].msg.iDataLen)));
    EXPECT_EQ(ZORVA_EC_PEER_ERROR, got[1].msg.iParam0);
    EXPECT_EQ(-20003, got[1].msg.llParam);
    EXPECT_EQ("服务器繁忙", text(got[1]));
    KXArrayList<ZorvaPlaybackEventInfo> events;
    playback_->GetDayEvents(&events, ids[0], day);
    // 99 + 3 recordings from two pages; index 101 is the third of the second page, at offset 60 *
    // 2.
    ASSERT_EQ(102, events.GetCount());
    EXPECT_EQ(from + 7000 + 120, events.Get(101)->startTime);
    EXPECT_EQ(2, events.Get(0)->eventTypes[1]);
    EXPECT_STREQ("g1", events.Get(0)->sourceId);

    // Switches later day searches to v3, so one context is taken through both paths.
    context_.GetPlatformModuleSpec()->iSearchVideoCount = 3;
    context_.GetPlatformModuleSpec()->aiSearchVideo[2] = 3;
    ASSERT_EQ(0, playback_->RequestSearch(&id, ids, 2, day, 1, &results_));
    // The v3 search covers both channels in one request and posts a single message.
    got = messages(id, 1);
    ASSERT_EQ(1u, got.size());
    EXPECT_EQ(0, got[0].msg.iParam0);
    events.Clear();
    playback_->GetDayEvents(&events, ids[0], day);
    // 300 + 10 from the two v3 pages; the 102 recordings of the earlier search of this day are
    // replaced, not added to.
    EXPECT_EQ(310, events.GetCount());
    events.Clear();
    // A channel's own error code comes back from the read, yet its 200 recordings are kept and the
    // request's message still reports 0.
    EXPECT_EQ(-7, playback_->GetDayEvents(&events, ids[1], day));
    EXPECT_EQ(200, events.GetCount());

    const std::vector<zorvapeer::Seen> seen = peer.requests();
    // One year request, three searchVideo requests (two pages for 101, one for 102) and two v3
    // pages, in that order.
    ASSERT_EQ(6u, seen.size());
    EXPECT_TRUE(commtest::sameJson(
        seen[0].body, R"({"id":[{"videoDevId":"101","storageDevId":"900"},{"videoDevId":"102"}],)"
                      R"("year":"2024"})"));
    EXPECT_TRUE(commtest::sameJson(seen[1].body,
                                   R"({"videoDevId":"101","storageDevId":"900",)"
                                   R"("searchDay":"20231231","startIdx":0,"endIdx":99})"));
    EXPECT_TRUE(commtest::sameJson(seen[2].body,
                                   R"({"videoDevId":"101","storageDevId":"900",)"
                                   R"("searchDay":"20231231","startIdx":100,"endIdx":199})"));
    EXPECT_TRUE(commtest::sameJson(
        seen[3].body, R"({"videoDevId":"102","searchDay":"20231231","startIdx":0,"endIdx":99})"));
    EXPECT_EQ("/vurn/playback/v3/searchVideo", seen[4].path);
    // The second v3 page still names both channels, including the one that reported -7, and moves
    // the window on by 500.
    EXPECT_TRUE(commtest::sameJson(
        seen[5].body, R"({"id":[{"videoDevId":"101","storageDevId":"900"},{"videoDevId":"102"}],)"
                      R"("searchDay":"20231231","startIdx":500,"endIdx":999})"));
}

}  // namespace
