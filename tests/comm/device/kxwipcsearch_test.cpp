/*
 * Checks both directions of the client's search, playback, recorder and upkeep traffic: how
 * replies become values in caller-owned outputs, and which JSON requests the calls produce. In the
 * reply tests fileGetReply files a canned JSON text under two names and returns an id, which the
 * OnGet methods then read from. The request tests put calls and expected JSON in tables and hand
 * them to ipcgolden::run, except the relay test, which inspects the queues itself. Many outputs
 * are seeded with marker values first, so a kept value can be told from a written one. Date checks
 * set the process's time zone before the call, because reply dates follow local time while request
 * dates follow UTC+8.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "comm/device/ipc_fixture.h"
#include "comm/device/ipc_golden.h"
#include "comm/device/kxwcommhlipc.h"
#include "support/log_capture.h"
#include "util/base/kxwlog.h"
#include "support/scoped_timezone.h"

namespace {

using ipcgolden::Case;
using ipctest::IpcClient;

// The zones every date check runs under: a machine without the zone database would read the
// named ones as UTC, which the offset check below catches.
constexpr const char* kZones[] = {"UTC", "Asia/Shanghai", "America/Los_Angeles"};

using testenv::ScopedTimeZone;

using ipctest::fileGetReply;
using ipctest::instances;

// gtest builds a new fixture for each TEST_F, so a reply test works with its own client and its
// own log capture. A reply id belongs to the ipc_ it was filed through and must be read through
// the same one.
class SearchReplies : public ::testing::Test {
protected:
    SearchReplies() {
        // Both members are already built when this body runs, so the capture exists before the log
        // settings change. The scale capability test depends on this, because it searches the
        // captured text for a message.
        KXWLogSetLevel(4);
        KXWLogSetModule(1, 1);
    }
    IpcClient ipc_;
    testenv::LogCapture log_;
};

TEST_F(SearchReplies, SearchDateIsNoonLocalUnderEveryZone) {
    // 2024-03-01 12:00 of the machine's zone, whichever it is; a bad text leaves the time.
    struct Row {
        const char* zone;
        // Unix seconds of 12:00 on 2024-03-01 in that zone. Midnight UTC is 1709251200, so noon
        // UTC is 43200 later. Shanghai is 8 hours ahead, which takes off 28800, and Los Angeles is
        // 8 hours behind in winter, which adds 28800.
        int64_t noon;
    };
    const Row rows[] = {
        {"UTC", 1709294400}, {"Asia/Shanghai", 1709265600}, {"America/Los_Angeles", 1709323200}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.zone);
        // The zone must be in force before the date is read, since the expected noon is local
        // time. The object lives until the end of the iteration and so covers all the reads below.
        ScopedTimeZone zone(row.zone);
        const int id = fileGetReply(
            ipc_, "playback", "search_results",
            R"("search_results":{"date":["20240301","2024xx01","20241301","20240230"]})");
        int64_t t = 7;
        const int companion = 0;
        EXPECT_EQ(ipc_.client->OnGetSearchResultDate(id, 0, &t, &companion), 0);
        EXPECT_EQ(t, row.noon);
        // The marker is set once, before the loop, so a write caused by one bad element would also
        // show up in the checks after it. These reads still return 0, so a caller can notice a bad
        // date only by the unchanged time.
        t = 7;
        for (int32_t element : {1, 2, 3}) {
            EXPECT_EQ(ipc_.client->OnGetSearchResultDate(id, element, &t, &companion), 0);
            EXPECT_EQ(t, 7) << element;  // no day, month 13, 30 February
        }
        // A null pointer is refused with -1, unlike an unreadable date, which gives 0.
        EXPECT_EQ(ipc_.client->OnGetSearchResultDate(id, 0, &t, nullptr), -1);
        EXPECT_EQ(ipc_.client->OnGetSearchResultDate(id, 0, nullptr, &companion), -1);
    }
}

// The reply holds parallel arrays, and the element index picks the same position from each.
// Hexadecimal text, decimal text and bare numbers may be mixed within one array and must all give
// plain integers.
TEST_F(SearchReplies, MediaFileTimesStayWhole) {
    // Hexadecimal and millisecond times, one record per call; a missing element keeps fields.
    const int id =
        fileGetReply(ipc_, "media", "get_media_list",
                     R"("file_id":["f1","f2"],"start_time":["0x10","1700000000000"],)"
                     R"("end_time":["4102444800",1700000000123],"size":[10,20],)"
                     R"("event_type":[1,2],"media_type":[0,1],"channel":[1,2],"index":[5,6],)"
                     R"("rest_num":3,"total_num":9)");
    KXWMediaFileInfo_s file{};
    EXPECT_EQ(ipc_.client->OnGetMediaFile(id, 0, &file), 0);
    EXPECT_STREQ(file.file_id, "f1");
    EXPECT_EQ(file.start_time, 16);
    // 4102444800 is above 2147483647, the top of a signed 32-bit integer, and the thirteen-digit
    // times of the second record do not fit 32 bits at all. Narrowing them at any step between the
    // JSON and the struct would break these checks.
    EXPECT_EQ(file.end_time, 4102444800);
    EXPECT_EQ(file.size, 10);
    EXPECT_EQ(file.index, 5);
    EXPECT_EQ(ipc_.client->OnGetMediaFile(id, 1, &file), 0);
    EXPECT_STREQ(file.file_id, "f2");
    EXPECT_EQ(file.start_time, 1700000000000);
    EXPECT_EQ(file.end_time, 1700000000123);
    EXPECT_EQ(file.channel, 2);
    EXPECT_EQ(file.media_type, 1);
    KXWMediaFileInfo_s kept{};
    kept.start_time = 99;
    // Only indexes 0 and 1 exist, yet index 2 returns 0 as well. The result therefore cannot be
    // used to find the end of the list; the untouched 99 is what shows that nothing was read.
    EXPECT_EQ(ipc_.client->OnGetMediaFile(id, 2, &kept), 0);
    EXPECT_EQ(kept.start_time, 99);
    int32_t rest = 0;
    int32_t total = 0;
    EXPECT_EQ(ipc_.client->OnGetMediaRestNum(id, &rest), 0);
    EXPECT_EQ(ipc_.client->OnGetMediaTotalNum(id, &total), 0);
    EXPECT_EQ(rest, 3);
    EXPECT_EQ(total, 9);
    EXPECT_EQ(ipc_.client->OnGetMediaRestNum(id, nullptr), -1);
    EXPECT_EQ(ipc_.client->OnGetMediaFile(id, 0, nullptr), -1);
}

TEST_F(SearchReplies, EventsOfSpanAndDeviceList) {
    const int span = fileGetReply(ipc_, "playback", "event_list",
                                  R"("event_list":{"start_time":[100,200],"end_time":[150,260],)"
                                  R"("event_type":[1,4],"channel":[1,3]})");
    int32_t start = 0, end = 0, type = 0, channel = 0;
    // Index 1 takes the second position of the four arrays, which gives 200, 260, 4 and 3.
    EXPECT_EQ(ipc_.client->OnGetEventListItem(span, 1, &start, &end, &type, &channel), 0);
    EXPECT_EQ(start, 200);
    EXPECT_EQ(end, 260);
    EXPECT_EQ(type, 4);
    EXPECT_EQ(channel, 3);
    // One null output is enough to refuse the whole call, even though the other three are valid.
    EXPECT_EQ(ipc_.client->OnGetEventListItem(span, 0, &start, nullptr, &type, &channel), -1);

    // An event id of the schema's full 64 characters is kept whole in its 65 bytes.
    const std::string id64(64, 'e');
    const int events = fileGetReply(
        ipc_, "event_push", "events",
        instances("events", {R"("event_id":")" + id64 +
                             R"(","event_time":1700000000,"event_type":64,"if_read":1)"}) +
            R"(,"event_cnt":1)");
    KXWDeviceEvent_s event{};
    EXPECT_EQ(ipc_.client->OnGetDeviceEvent(events, 0, &event), 0);
    EXPECT_EQ(std::string(event.event_id), id64);
    EXPECT_EQ(event.event_time, 1700000000);
    EXPECT_EQ(event.event_type, 64);
    EXPECT_EQ(event.if_read, 1);
    // Here an index past the end is a failure, whereas OnGetMediaFile returns 0 for a missing
    // record. Callers may rely on either behaviour, so the two must not be made alike by accident.
    EXPECT_NE(ipc_.client->OnGetDeviceEvent(events, 1, &event), 0);
    int32_t count = 0;
    EXPECT_EQ(ipc_.client->OnGetDeviceEventCount(events, &count), 0);
    EXPECT_EQ(count, 1);
}

TEST_F(SearchReplies, ScaleCapabilityKeepsSixteen) {
    std::vector<std::string> speeds;
    for (int i = 0; i < 17; ++i) {
        // Entry i carries the text of i followed by "x", and i % 2 as change_pts, so neighbours
        // differ in both. Entry 15 must therefore read "15x" and 1, which would expose a shifted
        // or swapped copy.
        speeds.push_back(R"("value":")" + std::to_string(i) + R"(x","change_pts":)" +
                         std::to_string(i % 2));
    }
    const int id =
        fileGetReply(ipc_, "playback", "scale_capability", instances("scale_capability", speeds));
    // The element behind the sixteen usable ones is a guard filled with 0x5a. If the seventeenth
    // entry were stored, it would land in out[16], which is still inside this array, so the
    // overrun is detected without damaging other memory.
    KXWScaleCapability_s out[KXW_SCALE_CAPABILITY_COUNT + 1];
    std::memset(out, 0x5a, sizeof out);
    int32_t count = 0;
    EXPECT_EQ(ipc_.client->OnGetPlaybackScaleCapability(id, out, &count), 0);
    EXPECT_EQ(count, 16);
    EXPECT_STREQ(out[15].value, "15x");
    EXPECT_EQ(out[15].change_pts, 1);
    const unsigned char* guard = reinterpret_cast<const unsigned char*>(&out[16]);
    for (size_t i = 0; i < sizeof out[16]; ++i) {
        ASSERT_EQ(guard[i], 0x5a) << i;
    }
    // A result of 0 and a count of 16 do not tell the caller that an entry was dropped. The log
    // message does, so its wording is part of what this test fixes.
    EXPECT_NE(log_.text().find("reply list scale_capability holds 17 entries, 16 kept"),
              std::string::npos);
    EXPECT_EQ(ipc_.client->OnGetPlaybackScaleCapability(id, nullptr, &count), -1);
}

TEST_F(SearchReplies, FaceMediaListSortsFacesAndKeepsRoom) {
    // family_face_3 and 12 become one family and one stranger record, x is skipped; the
    // thirteen-digit times stay whole.
    const int id = fileGetReply(
        ipc_, "face_gallery", "face_media",
        R"("rest_num":2,"face_media":{"start_time":["1700000000000"],"end_time":["0x20"],)"
        R"("thumbnail_path":["/t/1.jpg"],"face_list":["family_face_3","12","x"],)"
        R"("face_path":["/f/3.jpg","/s/12.jpg","/x.jpg"]})");
    KXWFaceMediaInfo_s media[1] = {};
    KXWFaceInfo_s family[2] = {};
    KXWFaceInfo_s strangers[2] = {};
    // No real count is -1, so a counter the method failed to set cannot pass for a valid one.
    int32_t families = -1, others = -1, rest = -1, mediaCount = -1;
    // Each array is followed by its room, and the reply id comes last. face_list and face_path are
    // matched by position: "family_face_3" goes with "/f/3.jpg" and "12" with "/s/12.jpg", while
    // "x" is dropped together with "/x.jpg".
    EXPECT_EQ(ipc_.client->OnGetFaceMediaList(&families, &others, &rest, media, 1, &mediaCount,
                                              family, 2, strangers, 2, id),
              0);
    EXPECT_EQ(rest, 2);
    EXPECT_EQ(mediaCount, 1);
    EXPECT_EQ(media[0].start_time, 1700000000000);
    EXPECT_EQ(media[0].end_time, 32);
    EXPECT_STREQ(media[0].thumbnail_path, "/t/1.jpg");
    // These two stop the test on a mismatch, because the records read below mean nothing when the
    // counts are wrong.
    ASSERT_EQ(families, 1);
    ASSERT_EQ(others, 1);
    EXPECT_EQ(family[0].face_id, 3);
    EXPECT_STREQ(family[0].path, "/f/3.jpg");
    EXPECT_EQ(strangers[0].face_id, 12);
    EXPECT_STREQ(strangers[0].path, "/s/12.jpg");

    // Five family faces and three videos into room for two each.
    const int many = fileGetReply(
        ipc_, "face_gallery", "face_media",
        R"("rest_num":0,"face_media":{"start_time":["1","2","3"],"end_time":["1","2","3"],)"
        R"("thumbnail_path":["a","b","c"],)"
        R"("face_list":["family_face_1","family_face_2","family_face_3","family_face_4",)"
        R"("family_face_5"],"face_path":["1","2","3","4","5"]})");
    // Both arrays have three elements, but the call is told there is room for two. The third stays
    // filled with 0x5a and serves as a guard against writing past the stated room.
    KXWFaceMediaInfo_s twoMedia[3];
    KXWFaceInfo_s twoFamily[3];
    std::memset(twoMedia, 0x5a, sizeof twoMedia);
    std::memset(twoFamily, 0x5a, sizeof twoFamily);
    EXPECT_EQ(ipc_.client->OnGetFaceMediaList(&families, &others, &rest, twoMedia, 2, &mediaCount,
                                              twoFamily, 2, strangers, 2, many),
              0);
    // The counts give what was stored, not what the device sent: five faces and three videos both
    // come back as 2, and the call still succeeds. Entries are taken from the front, so the second
    // family slot holds face 2.
    EXPECT_EQ(families, 2);
    EXPECT_EQ(others, 0);
    EXPECT_EQ(mediaCount, 2);
    EXPECT_EQ(twoFamily[1].face_id, 2);
    const unsigned char* guards[] = {reinterpret_cast<const unsigned char*>(&twoMedia[2]),
                                     reinterpret_cast<const unsigned char*>(&twoFamily[2])};
    const size_t sizes[] = {sizeof twoMedia[2], sizeof twoFamily[2]};
    for (int g = 0; g < 2; ++g) {
        for (size_t i = 0; i < sizes[g]; ++i) {
            ASSERT_EQ(guards[g][i], 0x5a) << g << " " << i;
        }
    }

    // The times alone (a reply's values are read once: a fresh reply).
    const int times =
        fileGetReply(ipc_, "face_gallery", "face_media",
                     R"("rest_num":0,"face_media":{"start_time":["1700000000000"],)"
                     R"("end_time":["1700000000999"],"thumbnail_path":["/t/1.jpg"]})");
    KXWFaceMediaInfo_s one[1] = {};
    EXPECT_EQ(ipc_.client->OnGetFaceMediaTimes(&rest, one, 1, &mediaCount, times), 0);
    // The end is 999 above the start, so a time rounded or divided down to whole seconds would
    // fail here.
    EXPECT_EQ(one[0].end_time, 1700000000999);
    EXPECT_EQ(one[0].start_time, 1700000000000);
    EXPECT_EQ(ipc_.client->OnGetFaceMediaTimes(&rest, nullptr, 1, &mediaCount, times), -1);
}

TEST_F(SearchReplies, PeopleGalleryDays) {
    const int list = fileGetReply(ipc_, "people_gallery", "date_list",
                                  R"("date_list":{"date":["20240101","20240102","20240103"],)"
                                  R"("total_num":3,"rest_num":1})");
    char a[16] = {};
    char b[16] = {};
    // The method fills separate caller-owned buffers through an array of pointers; the 2 passed
    // below is the number of buffers and the 16 is the size of each. The third date has no buffer
    // and is left out without an error, while total and rest are taken from the reply's own
    // members.
    char* dates[] = {a, b};
    int32_t total = 0;
    int32_t rest = 0;
    EXPECT_EQ(ipc_.client->OnGetPeopleDateList(dates, 2, 16, &total, &rest, list), 0);
    EXPECT_STREQ(a, "20240101");
    EXPECT_STREQ(b, "20240102");
    EXPECT_EQ(total, 3);
    EXPECT_EQ(rest, 1);
    // A date longer than its buffer fails that read instead of being cut.
    char small[4] = "old";
    char* tiny[] = {small};
    EXPECT_NE(ipc_.client->OnGetPeopleDateList(tiny, 1, 4, &total, &rest, list), 0);
    EXPECT_STREQ(small, "old");
    EXPECT_EQ(ipc_.client->OnGetPeopleDateList(nullptr, 1, 16, &total, &rest, list), -1);

    struct Row {
        const char* members;
        int result;
        int32_t total;
        const char* day;
    };
    // A total of 0 means the day is not copied even though the reply contains one, so the buffer
    // keeps its text. A total of 4 copies it. Without total_num the read fails and writes neither
    // output, which leaves -9 and "kept".
    const Row rows[] = {
        {R"("latest_day":{"total_num":0,"day":"20240105"})", 0, 0, "kept"},
        {R"("latest_day":{"total_num":4,"day":"20240105"})", 0, 4, "20240105"},
        {R"("latest_day":{"day":"20240105"})", -1, -9, "kept"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.members);
        const int id = fileGetReply(ipc_, "people_gallery", "latest_day", row.members);
        char day[32] = "kept";
        int32_t count = -9;
        const int r = ipc_.client->OnGetPeopleLatestDay(day, sizeof day, &count, id);
        // Only success against failure is compared, so the -1 in a row stands for any nonzero
        // result.
        EXPECT_EQ(r == 0, row.result == 0);
        EXPECT_EQ(count, row.total);
        EXPECT_STREQ(day, row.day);
    }
}

// The same golden text must come out in all three zones, so the machine's zone may not leak into
// the dates. 1704040200 plus 8 hours is 00:30 on 1 January, sent as 20240101. 1706745599 is 31
// January 23:59:59 UTC, which becomes 07:59:59 on 1 February and is sent as 20240201.
TEST(IpcSearchRequests, YearSearchDaysAreUtcPlus8UnderEveryZone) {
    // 2023-12-31 16:30 UTC is already 1 January 2024 in the device's calendar.
    for (const char* zoneName : kZones) {
        SCOPED_TRACE(zoneName);
        ScopedTimeZone zone(zoneName);
        const Case cases[] = {
            Case{
                "two channels",
                [](IpcClient& c, KXWIPCRoute_s r) {
                    const int32_t channels[] = {1, 2};
                    // This call takes the route by address, while the other calls in these tables
                    // take it by value.
                    return c.client->SearchYearUtility(channels, 2, 1704040200, 1706745599,
                                                       &c.queue, &r);
                },
                5000,
                R"({"method":"do","playback":{"search_year_utility":{"start_date":"20240101","end_date":"20240201","channel":["1","2"]}}})"}
                .sends("search_year_utility ( channel start_date end_date )"),
            Case{
                "no channels",
                [](IpcClient& c, KXWIPCRoute_s r) {
                    const int32_t channels[] = {1};
                    // A count of 0 with a valid array leaves the channel key out and searches
                    // without it. The next case also passes 0 but with a null array, and expects
                    // no JSON, so the pointer decides the refusal and not the count. The double
                    // space in the text below is where "channel" would stand.
                    return c.client->SearchYearUtility(channels, 0, 1704040200, 1704040200,
                                                       &c.queue, &r);
                },
                5000,
                R"({"method":"do","playback":{"search_year_utility":{"start_date":"20240101","end_date":"20240101"}}})"}
                .sends("search_year_utility (  start_date end_date )"),
            {"null channels",
             [](IpcClient& c, KXWIPCRoute_s r) {
                 return c.client->SearchYearUtility(nullptr, 0, 0, 0, &c.queue, &r);
             },
             5000, nullptr},
        };
        ipcgolden::run(cases, sizeof cases / sizeof cases[0]);
    }
}

// Rows with nullptr in place of the JSON are the calls expected to be refused. Where such a row
// ends in a number, that number is the result the refusal has to return.
TEST(IpcSearchRequests, PlaybackControlGolden) {
    const Case cases[] = {
        Case{"resume",
             [](IpcClient& c, KXWIPCRoute_s r) {
                 return c.client->SuspendPlayback(0, "pb-1", &c.queue, r);
             },
             5000, R"({"method":"do","playback":{"suspend":{"suspend":"0","id":"pb-1"}}})"}
            .sends("suspend ( suspend id )"),
        Case{"suspend",
             [](IpcClient& c, KXWIPCRoute_s r) {
                 return c.client->SuspendPlayback(1, "pb-1", &c.queue, r);
             },
             5000, R"({"method":"do","playback":{"suspend":{"suspend":"1","id":"pb-1"}}})"}
            .sends("suspend ( suspend id )"),
        {"suspend -1",
         [](IpcClient& c, KXWIPCRoute_s r) {
             return c.client->SuspendPlayback(-1, "pb-1", &c.queue, r);
         },
         5000, nullptr},
        {"suspend 2 is no word",
         [](IpcClient& c, KXWIPCRoute_s r) {
             // 2 and -1 are both refused, but not alike: this row spells out -2 as its result,
             // while the row for -1 leaves the table's default.
             return c.client->SuspendPlayback(2, "pb-1", &c.queue, r);
         },
         5000, nullptr, nullptr, nullptr, -2},
        {"suspend without id",
         [](IpcClient& c, KXWIPCRoute_s r) {
             return c.client->SuspendPlayback(1, nullptr, &c.queue, r);
         },
         5000, nullptr},
        Case{
            "seconds",
            [](IpcClient& c, KXWIPCRoute_s r) {
                const int32_t channels[] = {1, 4};
                // The first 2 is the number of channels and the second is the type, which is sent
                // as "003". The seconds and the channel numbers go out as text too.
                return c.client->SetPlaybackSeconds(3600, channels, 2, 2, "pb-2", &c.queue, r);
            },
            5000,
            R"({"method":"do","playback":{"seconds":{"seconds":"3600","type":"003","id":"pb-2","channel":["1","4"]}}})"}
            .sends("seconds ( seconds type id channel )"),
        {"seconds of no channel",
         [](IpcClient& c, KXWIPCRoute_s r) {
             const int32_t channels[] = {1};
             // A count of 0 is refused here, although the year search accepts it and simply omits
             // the channel key.
             return c.client->SetPlaybackSeconds(10, channels, 0, 0, "pb-2", &c.queue, r);
         },
         5000, nullptr},
        {"negative seconds",
         [](IpcClient& c, KXWIPCRoute_s r) {
             const int32_t channels[] = {1};
             return c.client->SetPlaybackSeconds(-1, channels, 1, 0, "pb-2", &c.queue, r);
         },
         5000, nullptr},
        {"an id of 64 characters",
         [](IpcClient& c, KXWIPCRoute_s r) {
             const int32_t channels[] = {1};
             const std::string id(64, 'p');
             // An id that is too long must be refused and not shortened, because a cut id would
             // name another playback. The string outlives the call, so the pointer from c_str()
             // stays valid throughout it.
             return c.client->SetPlaybackSeconds(10, channels, 1, 0, id.c_str(), &c.queue, r);
         },
         // The schema's code for a text over its maximum.
         5000, nullptr, nullptr, nullptr, -4},
    };
    ipcgolden::run(cases, sizeof cases / sizeof cases[0]);
}

TEST_F(SearchReplies, RecorderSearchResultsKeepOutsWhenMissing) {
    // "vedio_type" is read as the device spells it; a missing instance returns 0, outs kept.
    const int id = fileGetReply(
        ipc_, "playback", "search_video_results",
        instances("search_video_results", {R"("startTime":100,"endTime":200,"vedio_type":3)"}));
    int32_t start = -1, end = -1, type = -1;
    EXPECT_EQ(ipc_.client->OnGetSearchVideoResult(id, 0, &start, &end, &type), 0);
    EXPECT_EQ(start, 100);
    EXPECT_EQ(end, 200);
    EXPECT_EQ(type, 3);
    // Index 5 is past the single instance filed above. Setting the outputs to -7 after the good
    // read makes leftovers of that read distinguishable from values that were truly left alone.
    start = end = type = -7;
    EXPECT_EQ(ipc_.client->OnGetSearchVideoResult(id, 5, &start, &end, &type), 0);
    EXPECT_EQ(start, -7);
    EXPECT_EQ(type, -7);
    EXPECT_EQ(ipc_.client->OnGetSearchVideoResult(id, 0, &start, nullptr, &type), -1);
}

TEST_F(SearchReplies, RecorderLteAndImageReplies) {
    // Eight condensed-video intervals fill the six slots; the seventh stays.
    const int condense = fileGetReply(ipc_, "download_capability", "condense_video",
                                      R"("condense_video":{"interval":[1,2,4,8,16,32,64,128]})");
    int32_t intervals[KXW_CONDENSE_INTERVAL_COUNT + 1] = {0, 0, 0, 0, 0, 0, -5};
    EXPECT_EQ(ipc_.client->OnGetCondenseVideoCapability(intervals, condense), 0);
    // 32 is the sixth interval and takes the last slot, index 5. The 64 and 128 that follow are
    // dropped while the call still returns 0, and the -5 behind the slots shows that they were not
    // written anywhere.
    EXPECT_EQ(intervals[5], 32);
    EXPECT_EQ(intervals[6], -5);

    // Without "internet_wired_enable" the switch reads 0 and the result stays 0.
    const int lte =
        fileGetReply(ipc_, "lte_manager", "info_data",
                     R"("info_data":{"data_switch":"on","con_reboot":"off","debuger":"off",)"
                     R"("apn_enable":"on","data_roaming":"off","nat_switch":"on"})");
    KXWLteDataInfo_s info{};
    // 9 is no switch value, so the 0 expected below proves that the field was written and not
    // merely left at its initial zero.
    info.internet_wired_enable = 9;
    EXPECT_EQ(ipc_.client->OnGetLteDataInfo(&info, lte), 0);
    EXPECT_EQ(info.data_switch, 1);
    EXPECT_EQ(info.apn_enable, 1);
    EXPECT_EQ(info.nat_switch, 1);
    EXPECT_EQ(info.internet_wired_enable, 0);
    const int wired =
        fileGetReply(ipc_, "lte_manager", "info_data",
                     R"("info_data":{"data_switch":"on","internet_wired_enable":"on"})");
    // This reply lacks five of the switches, apn_enable among them, so the call fails. The struct
    // is still filled in part: internet_wired_enable moves from 0 to 1. A caller must not assume
    // that a failed read left the struct as it was.
    EXPECT_NE(ipc_.client->OnGetLteDataInfo(&info, wired), 0);
    EXPECT_EQ(info.internet_wired_enable, 1);
    EXPECT_EQ(ipc_.client->OnGetLteDataInfo(nullptr, wired), -1);

    // Image upload state: the full 64-character id and 256-character URL fit their buffers.
    const std::string id64(64, 'i');
    const std::string url(256, 'u');
    const int images =
        fileGetReply(ipc_, "event_push", "images",
                     instances("images", {R"("event_id":")" + id64 + R"(","status":2,)" +
                                          R"("url":")" + url + R"(","progress":40)"}));
    char eventId[KXW_IMAGES_EVENT_ID_SIZE] = {};
    char urlOut[KXW_IMAGES_URL_SIZE] = {};
    int32_t status = -1, progress = -1;
    EXPECT_EQ(ipc_.client->OnGetImagesUploadStatus(images, 0, eventId, urlOut, &status, &progress),
              0);
    // Comparing whole strings covers the terminator as well: 64 characters need 65 bytes and 256
    // need 257, so a buffer constant reduced by one would no longer hold them.
    EXPECT_EQ(std::string(eventId), id64);
    EXPECT_EQ(std::string(urlOut), url);
    EXPECT_EQ(status, 2);
    EXPECT_EQ(progress, 40);

    // The recorder's discovery state and recovery string.
    const int chm = fileGetReply(ipc_, "chm", "get_recover_string_result",
                                 R"("discover_finished":1,"bandwidth":300,)"
                                 R"("get_recover_string_result":{"status":5,"recover_string":")" +
                                     std::string(128, 'r') + R"("})");
    int32_t bandwidth = 0, finished = 0;
    // One reply serves two getters. This one reads the members that stand beside the section, and
    // OnGetRecoverStringResult reads those inside it.
    EXPECT_EQ(ipc_.client->OnGetChmDiscoverStatus(chm, &bandwidth, &finished), 0);
    EXPECT_EQ(bandwidth, 300);
    EXPECT_EQ(finished, 1);
    char recover[KXW_RECOVER_STRING_SIZE] = {};
    EXPECT_EQ(ipc_.client->OnGetRecoverStringResult(chm, &status, recover), 0);
    // status still held 2 from the image check, so 5 can only come from this reply.
    EXPECT_EQ(status, 5);
    EXPECT_EQ(std::strlen(recover), 128u);
    EXPECT_EQ(ipc_.client->OnGetRecoverStringResult(chm, &status, nullptr), -1);
}

TEST(IpcSearchRequests, RecorderSearchDayIsUtcPlus8UnderEveryZone) {
    // 2024-01-01 22:13:20 UTC is 2 January in the device's calendar, in every machine zone.
    for (const char* zoneName : kZones) {
        SCOPED_TRACE(zoneName);
        ScopedTimeZone zone(zoneName);
        const Case cases[] = {
            Case{
                "search video",
                [](IpcClient& c, KXWIPCRoute_s r) {
                    // After the search id and the time come the channel, the start index and the
                    // end index, all sent as text. 1704147200 plus 8 hours is 06:13:20 on 2
                    // January, hence 20240102. The last argument is an optional output for the id
                    // and may be null.
                    return c.client->SearchVideoUtility(7, 1704147200, 2, 0, 99, &c.queue, r,
                                                        nullptr);
                },
                5000,
                R"({"method":"do","playback":{"search_video_utility":{"id":"7","date":"20240102","channel":"2","start_index":"0","end_index":"99"}}})"}
                .sends("search_video_utility ( id date channel start_index end_index )"),
            {"search id 64",
             [](IpcClient& c, KXWIPCRoute_s r) {
                 // Only the search id differs from the case above, so the -2 is due to the 64
                 // alone.
                 return c.client->SearchVideoUtility(64, 1704147200, 2, 0, 99, &c.queue, r,
                                                     nullptr);
             },
             5000, nullptr, nullptr, nullptr, -2},
        };
        ipcgolden::run(cases, sizeof cases / sizeof cases[0]);
    }
}

TEST(IpcSearchRequests, RecorderSearchThroughTheRelayFillsItsOutId) {
    // Through the forwarding context the caller learns the wrapper's comm id.
    IpcClient ipc;
    ipc.client->SetDeviceID("dev-7");
    KXWIPCRoute_s route = KXWDirectRoute();
    // With this mode set, the request travels through ipc.forward and not through the client's own
    // comm. That is why the client's queue must be empty below and the one queued id is looked up
    // on the forwarding side.
    route.iPassthroughMode = 1;
    // Starting at -1 matters: the wrapper's id is checked to be 0 or more, so an output that was
    // never written cannot match it.
    int out = -1;
    const int id = ipc.client->SearchVideoUtility(1, 1704147200, 1, 0, 9, &ipc.queue, route, &out);
    ASSERT_GE(id, 0);
    EXPECT_EQ(IpcClient::queued(ipc.client->GetComm()), 0);
    const int wrapper = IpcClient::onlyQueuedId(ipc.forward.get());
    ASSERT_GE(wrapper, 0);
    EXPECT_EQ(out, wrapper);
}

// ConfigRecovery does not refuse an unfamiliar kind: 9 still produces a request, with "image" as
// its name. The reboot and upload calls below do refuse bad values.
TEST(IpcSearchRequests, RecoveryRebootAndUploadGolden) {
    const Case cases[] = {
        Case{"recover video",
             [](IpcClient& c, KXWIPCRoute_s r) { return c.client->ConfigRecovery(2, &c.queue, r); },
             5000, R"({"method":"do","system":{"config_recovery":{"config_name":"video"}}})"}
            .sends("config_recovery ( config_name )"),
        Case{"an unknown kind recovers the image",
             [](IpcClient& c, KXWIPCRoute_s r) { return c.client->ConfigRecovery(9, &c.queue, r); },
             5000, R"({"method":"do","system":{"config_recovery":{"config_name":"image"}}})"}
            .sends("config_recovery ( config_name )"),
        Case{
            "timed reboot",
            [](IpcClient& c, KXWIPCRoute_s r) {
                // The switch 1 becomes "on" and the day becomes text. The colons of the time are
                // percent-encoded with lower-case hex digits, so "02:30:00" is sent as
                // "02%3a30%3a00".
                const KXWRebootPlan_s plan{1, 3, "02:30:00"};
                return c.client->SetTimingReboot(&plan, &c.queue, r);
            },
            15000,
            R"({"method":"set","timing_reboot":{"reboot":{"enabled":"on","day":"3","time":"02%3a30%3a00"}}})"}
            .sends("reboot ( enabled day time )"),
        Case{
            "channel reboot 1",
            [](IpcClient& c, KXWIPCRoute_s r) {
                const KXWRebootPlan_s plan{0, 7, "23:00:00"};
                // The channel number becomes part of the section name, so 1 gives "chn1_reboot"
                // and the plan's values go inside that section.
                return c.client->SetChannelAutoReboot(&plan, 1, &c.queue, r);
            },
            15000,
            R"({"method":"set","system_auto_reboot":{"chn1_reboot":{"enabled":"off","day":"7","time":"23%3a00%3a00"}}})",
            // A channel addressed directly names its own section, and the values follow it.
            R"({"method":"set","system_auto_reboot":{"chn3_reboot":{"enabled":"off","day":"7","time":"23%3a00%3a00"}}})"}
            .sends("chn1_reboot ( enabled day time )"),
        {"channel reboot -1",
         [](IpcClient& c, KXWIPCRoute_s r) {
             const KXWRebootPlan_s plan{0, 7, "23:00:00"};
             return c.client->SetChannelAutoReboot(&plan, -1, &c.queue, r);
         },
         15000, nullptr},
        Case{
            "upload strategy, idle hours, no channels",
            [](IpcClient& c, KXWIPCRoute_s r) {
                KXWPlan_s days[7] = {};
                // Hours and minutes are joined as four digits each, so 22, 0 and 6, 30 give
                // "2200-0630". A span that ends earlier in the day than it starts is sent as it
                // stands, without being split or refused.
                days[0] = {0, 22, 0, 6, 30, 0};
                return c.client->SetUploadStrategy(days, 1, nullptr, 0, &c.queue, r);
            },
            15000,
            R"({"method":"do","cloud_storage":{"set_upload_strategy":{"upload_mode":"1","idle_hours":["2200-0630","0000-0000","0000-0000","0000-0000","0000-0000","0000-0000","0000-0000"]}}})"}
            .sends("set_upload_strategy ( upload_mode idle_hours )"),
        Case{
            "upload strategy with channels",
            [](IpcClient& c, KXWIPCRoute_s r) {
                // Days left at zero are still sent, as "0000-0000", so the list has seven entries
                // whatever the plan holds. The channel key appears only because an array is
                // passed; the null array in the case above leaves it out and is no error.
                KXWPlan_s days[7] = {};
                const int32_t channels[] = {1, 2};
                return c.client->SetUploadStrategy(days, 0, channels, 2, &c.queue, r);
            },
            15000,
            R"({"method":"do","cloud_storage":{"set_upload_strategy":{"upload_mode":"0","idle_hours":["0000-0000","0000-0000","0000-0000","0000-0000","0000-0000","0000-0000","0000-0000"],"channel":["1","2"]}}})"}
            .sends("set_upload_strategy ( upload_mode idle_hours channel )"),
        {"upload strategy with a negative minute",
         [](IpcClient& c, KXWIPCRoute_s r) {
             KXWPlan_s days[7] = {};
             // Only the fifth day is wrong, yet the whole strategy is refused, so the check has to
             // cover the entire week before anything is sent.
             days[4].start_minute = -1;
             return c.client->SetUploadStrategy(days, 1, nullptr, 0, &c.queue, r);
         },
         15000, nullptr},
        {"upload strategy with an hour of three digits",
         [](IpcClient& c, KXWIPCRoute_s r) {
             KXWPlan_s days[7] = {};
             // An hour has two digits in the text, so 100 would turn "0000-0000" into "0000-10000"
             // and spoil the fixed width.
             days[2].end_hour = 100;
             return c.client->SetUploadStrategy(days, 1, nullptr, 0, &c.queue, r);
         },
         15000, nullptr},
    };
    ipcgolden::run(cases, sizeof cases / sizeof cases[0]);
}

}  // namespace
