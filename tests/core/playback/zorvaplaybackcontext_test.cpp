// The playback search context on a running core with a scripted management comm: the year
// search and its held sections, searchVideo paging per channel, v3/searchVideo paging, the
// result texts, the clipping of recordings to the day, and the playback task's life.

#include <gtest/gtest.h>

#include <ctime>
#include <string>
#include <vector>

#include "core/app/zorvamessagetexts.h"
#include "playback_fakes.h"
#include "support/eventually.h"

namespace {

using playbacktest::midnight;
using playbacktest::PlaybackCore;
using playbacktest::Recording;
using playbacktest::Reply;
using playbacktest::TimeZone;

std::vector<Recording> recordings(int n, int64_t from, int types = 1) {
    std::vector<Recording> out;
    for (int i = 0; i < n; ++i) {
        out.push_back({from + 60 * i, from + 60 * i + 30, {types}});
    }
    return out;
}

std::string payload(const ZorvaResultMessage& m) {
    return std::string(m.data, static_cast<size_t>(m.msg.iDataLen));
}

// A year search for channels of which one already has days of that year completes at once with
// result 0 and sends nothing; the days of a reply are the local midnights of their "MMDD"
// texts, and a calendar day counts when any of the shown channels has it.
TEST(PlaybackContext, YearSearchKeepsDaysAndAnswersFromThem) {
    TimeZone zone("Asia/Shanghai");
    PlaybackCore core;
    Reply reply;
    reply.years = {{"A", {"0101", "0315", "1340", "02"}}, {"B", {}}};
    core.privateComm->script("searchYear", reply);
    const ZorvaPlaybackID ids[] = {ZorvaPlaybackID("A", "S1"), ZorvaPlaybackID("B")};
    int32_t id = 0;
    ASSERT_EQ(0, core.playback->RequestSearchYear(&id, ids, 2, 2024, 1, &core.results));
    ASSERT_EQ(3, KXWIdGetPrefix(id));
    std::vector<ZorvaResultMessage> got = core.messages(id, 1);
    ASSERT_EQ(1u, got.size());
    EXPECT_EQ(0, got[0].msg.iParam0);
    EXPECT_EQ(ZorvaMessageText(ZORVA_TEXT_SUCCESS), core.text(got[0]));
    const std::vector<playbacktest::Sent> sent = core.privateComm->sent();
    ASSERT_EQ(1u, sent.size());
    EXPECT_EQ(2024, sent[0].year);
    EXPECT_EQ("A", sent[0].ids[0].first);
    EXPECT_EQ("S1", sent[0].ids[0].second);
    EXPECT_EQ("", sent[0].ids[1].second);

    ZorvaPlaybackDataList* years = core.playback->GetYearResults();
    years->Lock();
    ZorvaPlaybackSection* a = years->FindOrAddSection(ids[0], midnight(2024, 6, 1), 1);
    ASSERT_EQ(2, a->GetCount());  // "1340" and "02" are no dates
    EXPECT_EQ(midnight(2024, 3, 15), static_cast<ZorvaPlaybackDateInfo*>(a->Get(1)->info)->time);
    years->Unlock();

    EXPECT_TRUE(core.playback->HasRecordOnDay(midnight(2024, 3, 15), ids[0]));
    EXPECT_FALSE(core.playback->HasRecordOnDay(midnight(2024, 3, 16), ids[0]));
    const ZorvaPlaybackID three[] = {ZorvaPlaybackID("C"), ids[1], ids[0]};
    EXPECT_TRUE(core.playback->HasRecordOnDayAny(midnight(2024, 1, 1), three, 3));
    EXPECT_FALSE(core.playback->HasRecordOnDayAny(midnight(2024, 1, 1), three, 2));
    EXPECT_FALSE(core.playback->HasRecordOnDayAny(midnight(2024, 1, 1), nullptr, 3));

    // B has nothing, A has days of 2024: answered from what is held.
    const ZorvaPlaybackID again[] = {ids[1], ids[0]};
    ASSERT_EQ(0, core.playback->RequestSearchYear(&id, again, 2, 2024, 1, &core.results));
    got = core.messages(id, 1);
    ASSERT_EQ(1u, got.size());
    EXPECT_EQ(0, got[0].msg.iParam0);
    EXPECT_EQ(1u, core.privateComm->sent().size());

    // After the calendar is cleared the server is asked again.
    core.playback->ClearYearResults();
    EXPECT_EQ(0, years->GetCount());
    ASSERT_EQ(0, core.playback->RequestSearchYear(&id, again, 2, 2024, 1, &core.results));
    EXPECT_EQ(1u, core.messages(id, 1).size());
    EXPECT_EQ(2u, core.privateComm->sent().size());

    int32_t untouched = 5;
    EXPECT_EQ(-1, core.playback->RequestSearchYear(&untouched, ids, 2, 0, 1, nullptr));
    EXPECT_EQ(-1, core.playback->RequestSearchYear(&untouched, ids, 0, 2024, 1, nullptr));
    EXPECT_EQ(-1, core.playback->RequestSearchYear(nullptr, ids, 2, 2024, 1, nullptr));
    EXPECT_EQ(5, untouched);
}

// Result texts of a finished search: a peer code gives -10 with the server's text (the
// unknown-code text when no table knows it), -2 the network text, another failure the failure
// text, success the success text.
TEST(PlaybackContext, ResultTexts) {
    struct Row {
        int32_t code;
        int32_t detail;
        int32_t result;
        std::string text;
    };
    const Row rows[] = {
        {0, -20003, -10, "服务器繁忙"},
        {0, -12345, -10, "未知错误: -12345"},
        {-2, 0, -2, ZorvaMessageText(ZORVA_TEXT_NETWORK_TIMEOUT)},
        {-1, 0, -1, ZorvaMessageText(ZORVA_TEXT_FAILURE)},
        {0, 0, 0, ZorvaMessageText(ZORVA_TEXT_SUCCESS)},
    };
    PlaybackCore core;
    int n = 0;
    for (const Row& row : rows) {
        Reply reply;
        reply.code = row.code;
        reply.detail = row.detail;
        core.privateComm->script("searchYear", reply);
        const ZorvaPlaybackID ids[] = {ZorvaPlaybackID(("dev" + std::to_string(n++)).c_str())};
        int32_t id = 0;
        ASSERT_EQ(0, core.playback->RequestSearchYear(&id, ids, 1, 2024, 1, &core.results));
        const std::vector<ZorvaResultMessage> got = core.messages(id, 1);
        ASSERT_EQ(1u, got.size()) << row.detail;
        EXPECT_EQ(row.result, got[0].msg.iParam0) << row.detail;
        EXPECT_EQ(row.detail, got[0].msg.llParam);
        EXPECT_EQ(row.text, core.text(got[0]));
    }
    // A send that fails reports its own code.
    Reply refused;
    refused.sendResult = -6;
    core.privateComm->script("searchYear", refused);
    const ZorvaPlaybackID ids[] = {ZorvaPlaybackID("devX")};
    int32_t id = 0;
    ASSERT_EQ(0, core.playback->RequestSearchYear(&id, ids, 1, 2024, 1, &core.results));
    const std::vector<ZorvaResultMessage> got = core.messages(id, 1);
    ASSERT_EQ(1u, got.size());
    EXPECT_EQ(-6, got[0].msg.iParam0);
}

// searchVideo: a page of exactly 99 recordings asks for the next page; two channels post two
// messages, each with its channel's video device id, and no final one; a channel whose send
// fails is skipped; the day's recordings replace what an earlier search left.
TEST(PlaybackContext, SearchVideoPagesEachChannel) {
    TimeZone zone("Asia/Shanghai");
    PlaybackCore core;
    core.offerV3(false);
    const int64_t day = midnight(2024, 5, 2);
    Reply first;
    first.videos = recordings(99, day + 3600);
    Reply second;
    second.videos = recordings(5, day + 7200);
    Reply empty;
    core.privateComm->script("searchVideo", first);
    core.privateComm->script("searchVideo", second);
    core.privateComm->script("searchVideo", empty);
    const ZorvaPlaybackID ids[] = {ZorvaPlaybackID("A", "S"), ZorvaPlaybackID("B")};
    int32_t id = 0;
    ASSERT_EQ(0, core.playback->RequestSearch(&id, ids, 2, day, 1, &core.results));
    const std::vector<ZorvaResultMessage> got = core.messages(id, 3, 1500);
    ASSERT_EQ(2u, got.size());
    EXPECT_EQ("A", payload(got[0]));
    EXPECT_EQ("B", payload(got[1]));
    EXPECT_EQ(0, got[0].msg.iParam0);
    const std::vector<playbacktest::Sent> sent = core.privateComm->sent();
    ASSERT_EQ(3u, sent.size());
    EXPECT_EQ("S", sent[0].ids[0].second);
    EXPECT_EQ(0, sent[0].start);
    EXPECT_EQ(99, sent[0].end);
    EXPECT_EQ(100, sent[1].start);
    EXPECT_EQ(199, sent[1].end);
    EXPECT_EQ("B", sent[2].ids[0].first);
    EXPECT_EQ(0, sent[2].start);
    EXPECT_EQ(day, sent[0].day);

    KXArrayList<ZorvaPlaybackEventInfo> events;
    EXPECT_EQ(0, core.playback->GetDayEvents(&events, ids[0], day));
    ASSERT_EQ(104, events.GetCount());
    EXPECT_EQ(day + 7200 + 60 * 4, events.Get(103)->startTime);
    EXPECT_STREQ("Gate", events.Get(0)->sourceName);
    EXPECT_TRUE(testenv::eventually([&] { return core.idle(); }, 10000));

    // A new search of the day: the first page replaces the channel's recordings; the failed
    // send of A skips it without a message.
    Reply refused;
    refused.sendResult = -1;
    core.privateComm->script("searchVideo", refused);
    Reply three;
    three.videos = recordings(3, day + 60);
    core.privateComm->script("searchVideo", three);
    ASSERT_EQ(0, core.playback->RequestSearch(&id, ids, 2, day, 1, &core.results));
    const std::vector<ZorvaResultMessage> later = core.messages(id, 2, 1500);
    ASSERT_EQ(1u, later.size());
    EXPECT_EQ("B", payload(later[0]));
    events.Clear();
    core.playback->GetDayEvents(&events, ids[1], day);
    EXPECT_EQ(3, events.GetCount());
}

// With a cloud account the reply's user id lands in the map under the channel; a channel never
// searched reads 0 and gains an entry. With the server's third searchVideo version 3 the
// search is a v3/searchVideo.
TEST(PlaybackContext, CloudUserIdAndSearchType) {
    PlaybackCore core;
    core.account()->SetCloudLogin(1, "user", 2);
    Reply reply;
    reply.userId = 42;
    core.cloudComm->script("searchVideo", reply);
    const ZorvaPlaybackID ids[] = {ZorvaPlaybackID("A")};
    int32_t id = 0;
    ASSERT_EQ(0, core.playback->RequestSearch(&id, ids, 1, midnight(2024, 5, 2), 1, &core.results));
    ASSERT_EQ(1u, core.messages(id, 1).size());
    EXPECT_EQ(42, core.playback->GetSearchVideoUserId(ZorvaPlaybackID("A", "other storage")));
    EXPECT_EQ(0, core.playback->GetSearchVideoUserId(ZorvaPlaybackID("Z")));
    core.playback->SetSearchVideoUserId(ZorvaPlaybackID("Z"), 9);
    EXPECT_EQ(9, core.playback->GetSearchVideoUserId(ZorvaPlaybackID("Z")));
    EXPECT_TRUE(core.privateComm->sent().empty());

    EXPECT_EQ(ZORVA_PLAYBACK_SEARCH_VIDEO, core.playback->SearchVideoType());
    core.offerV3(true);
    EXPECT_EQ(ZORVA_PLAYBACK_SEARCH_VIDEO_V3, core.playback->SearchVideoType());
}

// v3/searchVideo: pages 0-499 then 500-999 while the total is 499 or more, until a short
// page; the channel's error code becomes its section's state word; video type 33 is bit 0 of
// word 1. One message when the search ends.
TEST(PlaybackContext, SearchVideoV3Pages) {
    TimeZone zone("Asia/Shanghai");
    PlaybackCore core;
    core.offerV3(true);
    const int64_t day = midnight(2024, 5, 2);
    Reply first;
    first.total = 600;
    first.channels = {{"A", "S", 0, recordings(300, day + 60, 33)},
                      {"B", "", -7, recordings(200, day + 60, 2)}};
    Reply second;
    second.total = 600;
    second.channels = {{"A", "S", 0, recordings(100, day + 30000, 33)}};
    core.privateComm->script("v3/searchVideo", first);
    core.privateComm->script("v3/searchVideo", second);
    const ZorvaPlaybackID ids[] = {ZorvaPlaybackID("A", "S"), ZorvaPlaybackID("B")};
    int32_t id = 0;
    ASSERT_EQ(0, core.playback->RequestSearch(&id, ids, 2, day, 1, &core.results));
    const std::vector<ZorvaResultMessage> got = core.messages(id, 2, 1500);
    ASSERT_EQ(1u, got.size());
    EXPECT_EQ(0, got[0].msg.iDataLen);
    const std::vector<playbacktest::Sent> sent = core.privateComm->sent();
    ASSERT_EQ(2u, sent.size());
    EXPECT_EQ(0, sent[0].start);
    EXPECT_EQ(499, sent[0].end);
    EXPECT_EQ(500, sent[1].start);
    EXPECT_EQ(999, sent[1].end);
    ASSERT_EQ(2u, sent[1].ids.size());

    KXArrayList<ZorvaPlaybackEventInfo> events;
    EXPECT_EQ(0, core.playback->GetDayEvents(&events, ids[0], day));
    ASSERT_EQ(400, events.GetCount());
    EXPECT_EQ(0, events.Get(0)->eventTypes[0]);
    EXPECT_EQ(1, events.Get(0)->eventTypes[1]);
    events.Clear();
    EXPECT_EQ(-7, core.playback->GetDayEvents(&events, ids[1], day));
    EXPECT_EQ(200, events.GetCount());

    // A total that says more but a short page: the search ends all the same.
    Reply shortPage;
    shortPage.total = 5000;
    shortPage.channels = {{"A", "S", 0, recordings(20, day + 60)}};
    core.privateComm->script("v3/searchVideo", shortPage);
    ASSERT_EQ(0, core.playback->RequestSearch(&id, ids, 2, day, 1, &core.results));
    EXPECT_EQ(1u, core.messages(id, 1).size());
    EXPECT_TRUE(testenv::eventually([&] { return core.idle(); }, 10000));
    EXPECT_EQ(3u, core.privateComm->sent().size());
}

// A year search submitted while another awaits its reply cancels the older one: the new one is
// sent once the old entry is released, and only the new one posts a message.
TEST(PlaybackContext, NewYearSearchCancelsTheAwaitingOne) {
    PlaybackCore core;
    Reply never;
    never.hold = true;
    core.privateComm->script("searchYear", never);
    core.privateComm->script("searchYear", Reply{});
    const ZorvaPlaybackID ids[] = {ZorvaPlaybackID("A")};
    int32_t older = 0;
    ASSERT_EQ(0, core.playback->RequestSearchYear(&older, ids, 1, 2023, 1, &core.results));
    ASSERT_TRUE(testenv::eventually([&] { return core.privateComm->sent().size() == 1; }, 10000));
    int32_t newer = 0;
    ASSERT_EQ(0, core.playback->RequestSearchYear(&newer, ids, 1, 2024, 1, &core.results));
    const std::vector<ZorvaResultMessage> got = core.messages(newer, 1);
    ASSERT_EQ(1u, got.size());
    EXPECT_EQ(0, got[0].msg.iParam0);
    EXPECT_TRUE(testenv::eventually([&] { return core.idle(); }, 10000));
    EXPECT_TRUE(core.messages(older, 1, 300).empty());
    const std::vector<playbacktest::Sent> sent = core.privateComm->sent();
    ASSERT_EQ(2u, sent.size());
    EXPECT_EQ(2024, sent[1].year);
}

// The playback task ends on the first pass that finds the table idle, and the next
// submission starts a new one.
TEST(PlaybackContext, TaskEndsWhenIdleAndRestarts) {
    PlaybackCore core;
    EXPECT_FALSE(core.playback->HasTask());
    const ZorvaPlaybackID ids[] = {ZorvaPlaybackID("A")};
    for (int round = 0; round < 3; ++round) {
        core.privateComm->script("searchYear", Reply{});
        int32_t id = 0;
        ASSERT_EQ(0, core.playback->RequestSearchYear(&id, ids, 1, 2020 + round, 1, &core.results));
        EXPECT_EQ(1u, core.messages(id, 1).size());
        EXPECT_TRUE(testenv::eventually([&] { return core.idle(); }, 10000)) << round;
    }
    EXPECT_EQ(3u, core.privateComm->sent().size());
}

// A playback task that the executor refuses: the submission returns the executor's code, no
// task is kept, and the request stays in the table for a later task.
TEST(PlaybackContext, RefusedTaskReturnsTheExecutorCode) {
    PlaybackCore core;
    core.context.GetExecutor()->Stop();
    core.context.GetExecutor()->Join();
    const ZorvaPlaybackID ids[] = {ZorvaPlaybackID("A")};
    int32_t id = 0;
    ASSERT_EQ(0, core.playback->RequestSearchYear(&id, ids, 1, 2024, 1, &core.results));
    EXPECT_EQ(ZORVA_EC_STOPPED, id);
    EXPECT_FALSE(core.playback->HasTask());
    EXPECT_EQ(0, core.playback->IsIdle());
    EXPECT_TRUE(core.privateComm->sent().empty());
}

// Local wall-clock fields of a time.
std::string wallClock(int64_t t) {
    const time_t value = static_cast<time_t>(t);
    struct tm local {};
    localtime_r(&value, &local);
    char text[32];
    std::strftime(text, sizeof(text), "%Y-%m-%d %H:%M:%S", &local);
    return text;
}

// The true local midnight of a date, daylight saving included.
int64_t wallMidnight(int year, int month, int day) {
    struct tm date {};
    date.tm_year = year - 1900;
    date.tm_mon = month - 1;
    date.tm_mday = day;
    date.tm_isdst = -1;
    return static_cast<int64_t>(mktime(&date));
}

// Clipping on a UTC+8 machine: 22:00 of the day before to 01:00 becomes 00:00:00-01:00; a
// recording that ends before the day or starts after it is dropped, as is one whose start is
// after its end.
TEST(PlaybackContext, ClipEventToDayOnUtc8) {
    TimeZone zone("Asia/Shanghai");
    const int64_t day = wallMidnight(2024, 1, 2);
    ZorvaSearchVideoResult r{};
    r.startTime = day - 2 * 3600;
    r.endTime = day + 3600;
    ASSERT_TRUE(ZorvaPlaybackContext::ClipEventToDay(&r, day));
    EXPECT_EQ("2024-01-02 00:00:00", wallClock(r.startTime));
    EXPECT_EQ("2024-01-02 01:00:00", wallClock(r.endTime));
    r.startTime = day + 3600;
    r.endTime = day + 30 * 3600;
    ASSERT_TRUE(ZorvaPlaybackContext::ClipEventToDay(&r, day));
    EXPECT_EQ("2024-01-02 23:59:59", wallClock(r.endTime));
    struct Row {
        int64_t start;
        int64_t end;
    };
    const Row dropped[] = {{day - 30 * 3600, day - 3600},
                           {day + 25 * 3600, day + 26 * 3600},
                           {day + 7200, day + 3600}};
    for (const Row& row : dropped) {
        r.startTime = row.start;
        r.endTime = row.end;
        EXPECT_FALSE(ZorvaPlaybackContext::ClipEventToDay(&r, day)) << row.start - day;
    }
}

// A recording spanning the whole day clips to the day's local 00:00:00 and 23:59:59, also on
// the daylight-saving change days of Europe/Berlin and on a UTC machine.
TEST(PlaybackContext, ClipEventToDayAcrossZones) {
    struct Row {
        const char* zone;
        int month;
        int mday;
    };
    const Row rows[] = {{"Europe/Berlin", 3, 31},
                        {"Europe/Berlin", 10, 27},
                        {"Europe/Berlin", 7, 1},
                        {"UTC", 3, 31}};
    for (const Row& row : rows) {
        TimeZone zone(row.zone);
        const int64_t day = wallMidnight(2024, row.month, row.mday);
        ZorvaSearchVideoResult r{};
        r.startTime = day - 30 * 3600;
        r.endTime = day + 50 * 3600;
        ASSERT_TRUE(ZorvaPlaybackContext::ClipEventToDay(&r, day)) << row.zone;
        char date[16];
        std::snprintf(date, sizeof(date), "2024-%02d-%02d", row.month, row.mday);
        EXPECT_EQ(std::string(date) + " 00:00:00", wallClock(r.startTime))
            << row.zone << " " << date;
        EXPECT_EQ(std::string(date) + " 23:59:59", wallClock(r.endTime)) << row.zone << " " << date;
    }
}

// Outside UTC+8 a recording is kept, clipped or dropped by the local day whose bounds it is
// clipped to: an evening recording (after the UTC+8 date has turned) stays whole, one that
// runs past midnight ends at 23:59:59, one within the day keeps its end, and recordings of the
// local days before and after are dropped.
TEST(PlaybackContext, ClipEventToDayKeepsTheLocalDay) {
    struct Row {
        const char* zone;
        int64_t start;  // seconds from the local midnight of 2024-03-05
        int64_t end;
        const char* shownStart;  // empty when the recording is dropped
        const char* shownEnd;
    };
    const Row rows[] = {
        {"UTC", 18 * 3600 + 20 * 60 + 30, 19 * 3600 + 5 * 60, "2024-03-05 18:20:30",
         "2024-03-05 19:05:00"},
        {"UTC", 10 * 3600, 17 * 3600, "2024-03-05 10:00:00", "2024-03-05 17:00:00"},
        {"UTC", 23 * 3600, 25 * 3600, "2024-03-05 23:00:00", "2024-03-05 23:59:59"},
        {"UTC", 26 * 3600, 27 * 3600, "", ""},
        {"America/New_York", 20 * 3600, 21 * 3600, "2024-03-05 20:00:00", "2024-03-05 21:00:00"},
        {"Europe/Berlin", -2 * 3600, -3600, "", ""},
        {"Europe/Berlin", -3600, 3600, "2024-03-05 00:00:00", "2024-03-05 01:00:00"},
    };
    for (const Row& row : rows) {
        TimeZone zone(row.zone);
        const int64_t day = wallMidnight(2024, 3, 5);
        ZorvaSearchVideoResult r{};
        r.startTime = day + row.start;
        r.endTime = day + row.end;
        const bool kept = ZorvaPlaybackContext::ClipEventToDay(&r, day);
        EXPECT_EQ(row.shownStart[0] != '\0', kept) << row.zone << " " << row.start;
        if (kept && row.shownStart[0] != '\0') {
            EXPECT_EQ(row.shownStart, wallClock(r.startTime)) << row.zone << " " << row.start;
            EXPECT_EQ(row.shownEnd, wallClock(r.endTime)) << row.zone << " " << row.start;
        }
    }
}

}  // namespace
