/*
 * Exercises the media requests and replies of KXWCOMMHLZORVA without a network connection. A
 * builder call such as AddPreviewChn returns a request id; the offline fixture then shows the
 * request's URL, body and timeout under that id, or takes a canned JSON reply for it, and the
 * matching On... reader copies the reply into records or caller buffers. The order is therefore
 * builder, reply, reader, with the id as the only link between them. Most tests walk a table of
 * rows and check both the reader's result and what was kept, because a negative result can still
 * come with filled records. Limits on nested lists are checked through the kept count and, where
 * an ErrorLog is in place, through the number of log lines.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

#include "comm/engine/engine_fixture.h"
#include "comm/server/kxwcommhlzorva.h"
#include "comm/server/zorva_fixture.h"
#include "support/log_capture.h"
#include "util/base/kxwlog.h"

using commtest::sameJson;
using zorvatest::OfflineClient;

namespace {

// One row of the builder table: the call to make and the request it must produce. The body is
// written as JSON text and compared through sameJson, not as a raw string.
struct BuilderCase {
    const char* what;
    // Makes exactly one request on the client it is given and returns that request's id, which the
    // loop uses to look the request up again.
    std::function<int(KXWCOMMHLZORVA&)> build;
    const char* url;
    std::string body;
    int timeout;
};

// Builds one id record on the heap, because KXArrayList::Add is handed a pointer. An empty text
// stands for a value that is not there: with storage "" the expected bodies have no "storageDevId"
// key. The copies are unbounded, so the arguments must be shorter than the record's fields.
KXWZorvaPlaybackID_s* playbackId(const char* video, const char* storage, const char* session) {
    auto* id = new KXWZorvaPlaybackID_s();
    std::strcpy(id->videoDevId, video);
    std::strcpy(id->storageDevId, storage);
    std::strcpy(id->sessionId, session);
    return id;
}

// Two channels, only the second recorded on a storage device, both in a session.
void fillIds(KXArrayList<KXWZorvaPlaybackID_s>* ids) {
    // The empty storage text of the first record and the filled one of the second make each
    // request built from this list show both forms of an id object.
    ids->Add(playbackId("101", "", "sa"));
    ids->Add(playbackId("102", "900", "sb"));
}

// The JSON for the fillIds list in requests that name a session. The search requests leave
// "sessionId" out for the same list, so their rows spell out their own body.
const char kTwoIdsWithSession[] = R"([{"videoDevId":"101","sessionId":"sa"},)"
                                  R"({"videoDevId":"102","sessionId":"sb","storageDevId":"900"}])";

// 5000 characters, far beyond the 63 and 127 characters that the session and URL buffers keep in
// the oversized test.
const std::string kHuge(5000, 'h');

// Makes the log of the management client visible to a capture at the error level.
struct ErrorLog {
    // Constructed before the constructor body runs, so the capture is already in place when the
    // log level and module are set. The tests declare the ErrorLog ahead of the client, which
    // means it is also destroyed after the client.
    testenv::LogCapture capture;
    ErrorLog() {
        KXWLogSetLevel(2);
        KXWLogSetModule(1, 1);
    }
    // Counts whole lines, so the expected text must include its trailing newline. The cast to int
    // lets the result be compared with plain int literals without mixing signed and unsigned.
    int count(const std::string& line) const { return static_cast<int>(capture.count(line)); }
};

// Joins the texts of item(0) to item(n - 1) with commas, which is the inside of a JSON array; the
// caller adds the brackets. The comma goes in front of every item but the first, so three items
// that print their index give "0,1,2" and n = 0 gives an empty text.
std::string repeatJoined(int n, const std::function<std::string(int)>& item) {
    std::string out;
    for (int i = 0; i < n; ++i) {
        out += (i ? "," : "") + item(i);
    }
    return out;
}

}  // namespace

// Each media builder goes to its method's URL (module and version), with exactly its keys, and
// waits its method's timeout.
TEST(ZorvaMedia, BuildersUrlBodyAndTimeout) {
    // The three multitrans rows show how the flag picks the module: 0 goes to the preview URL,
    // while both 1 and -3 go to the playback URL, so the choice is zero against non-zero and not a
    // comparison with 1. Timeouts differ by method too: most rows expect 5000, two-way audio
    // 20000, the region list with permissions 15000, and adding playback channels and the searches
    // 30000.
    const std::vector<BuilderCase> cases = {
        {"add preview channel",
         [](KXWCOMMHLZORVA& c) { return c.AddPreviewChn("1001", 1, nullptr); },
         "/vurn/preview/v1/addPreviewChn", R"({"id":"1001","streamType":1})", 5000},
        {"preview URL", [](KXWCOMMHLZORVA& c) { return c.GetPreviewUrl("1001", "s-9", nullptr); },
         "/vurn/preview/v1/getPreviewUrl", R"({"id":"1001","sessionId":"s-9"})", 5000},
        {"delete preview channel",
         [](KXWCOMMHLZORVA& c) { return c.DelPreviewChn("1001", "s-9", nullptr); },
         "/vurn/preview/v1/delPreviewChn", R"({"id":"1001","sessionId":"s-9"})", 5000},
        {"multitrans flag 0",
         [](KXWCOMMHLZORVA& c) { return c.GetMultitransUrl("1001", 0, nullptr); },
         "/vurn/preview/v1/getMultitransUrl", R"({"devId":"1001"})", 5000},
        {"multitrans flag 1",
         [](KXWCOMMHLZORVA& c) { return c.GetMultitransUrl("1001", 1, nullptr); },
         "/vurn/playback/v1/getMultitransUrl", R"({"devId":"1001"})", 5000},
        {"multitrans flag -3",
         [](KXWCOMMHLZORVA& c) { return c.GetMultitransUrl("1001", -3, nullptr); },
         "/vurn/playback/v1/getMultitransUrl", R"({"devId":"1001"})", 5000},
        {"thumbnails of two devices",
         [](KXWCOMMHLZORVA& c) {
             // The three texts after the device list do not show up in the expected body; only the
             // ids are sent.
             return c.RequestThumbnail({"a1", "b2"}, "u", "t", "x", nullptr);
         },
         "/vurn/preview/v1/requestThumbnail", R"({"devId":["a1","b2"]})", 5000},
        {"thumbnails without devices",
         [](KXWCOMMHLZORVA& c) {
             // An empty device list is a valid request and goes out as an empty array, and the
             // three texts may be null.
             return c.RequestThumbnail({}, nullptr, nullptr, nullptr, nullptr);
         },
         "/vurn/preview/v1/requestThumbnail", R"({"devId":[]})", 5000},
        {"thumbnail locations",
         [](KXWCOMMHLZORVA& c) { return c.GetThumbnailUri({"a1"}, nullptr); },
         "/vurn/preview/v1/getThumbnailUri", R"({"devId":["a1"]})", 5000},
        {"two-way audio",
         [](KXWCOMMHLZORVA& c) {
             return c.RequestBidirectionStream("1001", "voiceIntercom", nullptr);
         },
         "/vurn/preview/v1/requestBidirectionStream",
         R"({"devId":"1001","requestType":"voiceIntercom"})", 20000},
        {"preview devices of a region",
         [](KXWCOMMHLZORVA& c) { return c.GetPreviewDeviceInRegion(4, nullptr); },
         "/vurn/regionDevice/v1/getPreviewDeviceInRegion", R"({"regionId":4})", 5000},
        {"playback devices of a region",
         [](KXWCOMMHLZORVA& c) { return c.GetPlaybackDeviceInRegion(4, nullptr); },
         "/vurn/regionDevice/v1/getPlaybackDeviceInRegion", R"({"regionId":4})", 5000},
        {"devices of a region", [](KXWCOMMHLZORVA& c) { return c.GetDeviceInRegion(4, nullptr); },
         "/vurn/regionDevice/v1/getDeviceInRegion", R"({"regionId":4})", 5000},
        {"devices of a region with permissions",
         [](KXWCOMMHLZORVA& c) {
             // The codes are deliberately out of numeric order: the body must list them as given,
             // 3, 1, 2, without sorting. The 3 passed after the array is its length.
             const int32_t codes[] = {3, 1, 2};
             return c.GetDeviceInRegionWithPermission(4, codes, 3, nullptr);
         },
         "/vurn/regionDevice/v1/getDeviceInRegionWithPermission",
         R"({"regionId":4,"permissionList":[3,1,2]})", 15000},
        {"add playback channel, all options",
         [](KXWCOMMHLZORVA& c) {
             KXWZorvaPlaybackAddChanReq_s request;
             // The session text is set here to show that adding a channel does not send it: the
             // expected id objects have no "sessionId" key.
             request.ids.Add(playbackId("101", "", "ignored"));
             request.ids.Add(playbackId("102", "900", ""));
             request.videoType[0] = 1;
             // A negative type is an ordinary value inside the counted range and is sent as -1,
             // unlike a negative time, which drops its key.
             request.videoType[1] = -1;
             request.videoType[2] = 77;  // beyond the count: not sent
             request.videoTypeCount = 2;
             // 2023-12-31 16:00:00 UTC, sent as the plain number of seconds.
             request.startTime = 1704038400;
             // A negative time means not set, so the expected body has "startTime" but no
             // "endTime".
             request.endTime = -1;
             KXWZorvaFormatScale(request.scale, 1, 2);
             return c.AddPlaybackChn(&request, nullptr);
         },
         "/vurn/playback/v2/addPlaybackChn",
         R"({"id":[{"videoDevId":"101"},{"videoDevId":"102","storageDevId":"900"}],)"
         R"("videoType":[1,-1],"startTime":1704038400,"scale":"1/2"})",
         30000},
        {"add playback channel, nothing optional",
         [](KXWCOMMHLZORVA& c) {
             // The counterpart of the row above: a negative start time and an empty scale text
             // both drop their keys. The video type list is different, since with a count of 0 it
             // is still sent as an empty array.
             KXWZorvaPlaybackAddChanReq_s request;
             request.ids.Add(playbackId("101", "", ""));
             request.startTime = -5;
             // A numerator of 0 makes the scale text empty, which is how the request comes to have
             // no "scale" key.
             KXWZorvaFormatScale(request.scale, 0, 2);
             return c.AddPlaybackChn(&request, nullptr);
         },
         "/vurn/playback/v2/addPlaybackChn", R"({"id":[{"videoDevId":"101"}],"videoType":[]})",
         30000},
        {"playback URL",
         [](KXWCOMMHLZORVA& c) {
             KXArrayList<KXWZorvaPlaybackID_s> ids;
             // Here the session ids of the list are sent, so the expected body can use
             // kTwoIdsWithSession.
             fillIds(&ids);
             return c.GetPlaybackUrl(&ids, nullptr);
         },
         "/vurn/playback/v1/getPlaybackUrl", (std::string(R"({"id":)") + kTwoIdsWithSession + "}"),
         5000},
        {"pause",
         [](KXWCOMMHLZORVA& c) {
             KXArrayList<KXWZorvaPlaybackID_s> ids;
             ids.Add(playbackId("101", "", "sa"));
             // The flag goes out unchanged as "suspendOrNot". The table of refused requests shows
             // that 2 is not accepted.
             return c.SuspendPlayback(&ids, 1, nullptr);
         },
         "/vurn/playback/v1/suspendPlayback",
         R"({"suspendOrNot":1,"id":[{"videoDevId":"101","sessionId":"sa"}]})", 5000},
        {"seek and speed",
         [](KXWCOMMHLZORVA& c) {
             KXWZorvaPlaybackCfgReq_s request;
             request.ids.Add(playbackId("101", "900", "sa"));
             request.videoType[0] = 5;  // kept by the player, not sent
             // Both times are non-negative, so both keys are expected here, next to the scale text
             // "4/1".
             request.startTime = 10;
             request.endTime = 20;
             KXWZorvaFormatScale(request.scale, 4, 1);
             return c.SetPlaybackCfg(&request, nullptr);
         },
         "/vurn/playback/v1/setPlaybackCfg",
         R"({"startTime":10,"endTime":20,"scale":"4/1",)"
         R"("id":[{"videoDevId":"101","sessionId":"sa","storageDevId":"900"}]})",
         5000},
        {"seek without times",
         [](KXWCOMMHLZORVA& c) {
             // Neither times nor scale are touched, and only the ids are expected in the body, so
             // the defaults of a new record must count as not set.
             KXWZorvaPlaybackCfgReq_s request;
             request.ids.Add(playbackId("101", "", "sa"));
             return c.SetPlaybackCfg(&request, nullptr);
         },
         "/vurn/playback/v1/setPlaybackCfg", R"({"id":[{"videoDevId":"101","sessionId":"sa"}]})",
         5000},
        {"flow rate",
         [](KXWCOMMHLZORVA& c) {
             KXArrayList<KXWZorvaPlaybackID_s> ids;
             fillIds(&ids);
             // This method takes the scale as finished text and sends it as it is, whereas the add
             // and configure requests carry it in a field of their record.
             return c.SetPlaybackFlowRate(&ids, "1/4", nullptr);
         },
         "/vurn/playback/v1/setPlaybackFlowRate",
         (std::string(R"({"scale":"1/4","id":)") + kTwoIdsWithSession + "}"), 5000},
        {"delete playback channel",
         [](KXWCOMMHLZORVA& c) {
             KXArrayList<KXWZorvaPlaybackID_s> ids;
             fillIds(&ids);
             return c.DeletePlaybackChn(&ids, nullptr);
         },
         "/vurn/playback/v1/deletePlaybackChn",
         (std::string(R"({"id":)") + kTwoIdsWithSession + "}"), 5000},
        {"delete with an empty list",
         [](KXWCOMMHLZORVA& c) {
             // Deleting with an empty list still sends a request with an empty "id" array.
             // SearchVideoV3 refuses the same list, so the rule for empty lists belongs to each
             // method.
             KXArrayList<KXWZorvaPlaybackID_s> ids;
             return c.DeletePlaybackChn(&ids, nullptr);
         },
         "/vurn/playback/v1/deletePlaybackChn", R"({"id":[]})", 5000},
        {"storages of two devices",
         [](KXWCOMMHLZORVA& c) {
             // The second id does not fit in 32 bits (1234567890123 is far above 2147483647), so a
             // narrowing anywhere on the way to the body would change the number and fail the row.
             const int64_t devices[] = {11, 1234567890123LL};
             return c.GetStoragesById(devices, 2, nullptr);
         },
         "/vurn/playback/v1/getStoragesById", R"({"devIds":[11,1234567890123]})", 5000},
        {"storages of no device",
         [](KXWCOMMHLZORVA& c) { return c.GetStoragesById(nullptr, 0, nullptr); },
         "/vurn/playback/v1/getStoragesById", R"({"devIds":[]})", 5000},
        {"year of two devices",
         [](KXWCOMMHLZORVA& c) {
             KXArrayList<KXWZorvaPlaybackID_s> ids;
             fillIds(&ids);
             // The year is passed as a number but sent as the text "2024". The 3 after it has no
             // key in the expected body, and neither do the session ids that fillIds put in the
             // list.
             return c.SearchYear(&ids, 2024, 3, nullptr);
         },
         "/vurn/playback/v1/searchYear",
         R"({"id":[{"videoDevId":"101"},{"videoDevId":"102","storageDevId":"900"}],"year":"2024"})",
         30000},
        {"year without devices",
         [](KXWCOMMHLZORVA& c) {
             // With no devices the "id" key is left out altogether, which differs from the delete
             // request and its empty array.
             KXArrayList<KXWZorvaPlaybackID_s> ids;
             return c.SearchYear(&ids, 2023, 0, nullptr);
         },
         "/vurn/playback/v1/searchYear", R"({"year":"2023"})", 30000},
        {"day of one device",
         [](KXWCOMMHLZORVA& c) {
             // The first text of the pair is the video device and the second the storage device;
             // an empty second text leaves "storageDevId" out.
             const char pair[2][64] = {"101", ""};
             // 1704038400 is 2023-12-31 16:00:00 UTC, which is midnight on 1 January at UTC+8,
             // hence the day "20240101". The 3 is not part of the expected body; 0 and 99 become
             // the first and last index.
             return c.SearchVideo(pair, 1704038400, 3, 0, 99, nullptr);
         },
         "/vurn/playback/v2/searchVideo",
         R"({"videoDevId":"101","searchDay":"20240101","startIdx":0,"endIdx":99})", 30000},
        {"day of one recorded device, second page",
         [](KXWCOMMHLZORVA& c) {
             const char pair[2][64] = {"101", "900"};
             // One second before the row above, so the day falls back to "20231231". The index
             // range 100 to 199 is passed through unchanged.
             return c.SearchVideo(pair, 1704038399, 3, 100, 199, nullptr);
         },
         "/vurn/playback/v2/searchVideo",
         R"({"videoDevId":"101","storageDevId":"900","searchDay":"20231231","startIdx":100,)"
         R"("endIdx":199})",
         30000},
        {"day of several devices",
         [](KXWCOMMHLZORVA& c) {
             KXArrayList<KXWZorvaPlaybackID_s> ids;
             fillIds(&ids);
             // 1704067199 is 2023-12-31 23:59:59 UTC but already 07:59:59 on 1 January at UTC+8.
             // Taking the UTC date would give "20231231", so this row tells the two calendars
             // apart.
             return c.SearchVideoV3(&ids, 1704067199, 0, 500, 999, nullptr);
         },
         "/vurn/playback/v3/searchVideo",
         R"({"id":[{"videoDevId":"101"},{"videoDevId":"102","storageDevId":"900"}],)"
         R"("searchDay":"20240101","startIdx":500,"endIdx":999})",
         30000},
    };
    for (const BuilderCase& c : cases) {
        SCOPED_TRACE(c.what);
        // A new client for each row, so no request or id of an earlier row can affect this one.
        OfflineClient offline;
        const int id = c.build(*offline.client);
        // Builders report refusal with a negative number. The checks below use the id as a key, so
        // the row stops here if there is none.
        ASSERT_GE(id, 0);
        ASSERT_NE(offline.method(id), nullptr);
        EXPECT_EQ(offline.method(id)->iTimeout, c.timeout);
        // No reply is ever delivered in this test; the head and body are those of the request as
        // built.
        const KXWRequestHead head = offline.head(id);
        EXPECT_STREQ(head.szURL, c.url);
        EXPECT_TRUE(sameJson(offline.body(id), c.body));
    }
}

// Missing or refused input sends nothing: null lists and records, an empty multi-device list,
// more video types than the record holds, a negative start of the project-tree list (and that
// method is not declared by this server's schema at all), empty required texts.
TEST(ZorvaMedia, RefusedRequestsSendNothing) {
    OfflineClient offline;
    KXWCOMMHLZORVA& c = *offline.client;
    // An empty list is not null, so rows using it test something other than the null check: the
    // pause value, the missing scale or the rule that a multi-device search needs a device.
    KXArrayList<KXWZorvaPlaybackID_s> empty;
    KXWZorvaPlaybackAddChanReq_s tooManyTypes;
    // The record has a valid device, so the type count is the only reason left to refuse it. The
    // count is one above the limit, 33 against 32.
    tooManyTypes.ids.Add(playbackId("101", "", ""));
    tooManyTypes.videoTypeCount = KXWZORVA_MAX_VIDEO_TYPES + 1;
    KXWZorvaPlaybackAddChanReq_s noDevice;
    // The list holds one entry, but its video device is empty; an entry without a device is
    // refused just like a missing request.
    noDevice.ids.Add(playbackId("", "", ""));
    struct Case {
        const char* what;
        std::function<int()> build;
    };
    // Each row breaks one rule and keeps its other arguments plausible. Several sit right at a
    // boundary: texts of 65 characters for an id and an audio type, a page start of -1, and a null
    // array with a count of 2, where the builder table accepts the same null array with a count of
    // 0. The lambdas capture the client and records by reference, so those must stay declared
    // ahead of the table.
    const Case cases[] = {
        {"null add request", [&] { return c.AddPlaybackChn(nullptr, nullptr); }},
        {"33 video types", [&] { return c.AddPlaybackChn(&tooManyTypes, nullptr); }},
        {"empty video device", [&] { return c.AddPlaybackChn(&noDevice, nullptr); }},
        {"null URL ids", [&] { return c.GetPlaybackUrl(nullptr, nullptr); }},
        {"null pause ids", [&] { return c.SuspendPlayback(nullptr, 1, nullptr); }},
        {"pause value 2", [&] { return c.SuspendPlayback(&empty, 2, nullptr); }},
        {"null configuration", [&] { return c.SetPlaybackCfg(nullptr, nullptr); }},
        {"null flow-rate scale", [&] { return c.SetPlaybackFlowRate(&empty, nullptr, nullptr); }},
        {"null delete ids", [&] { return c.DeletePlaybackChn(nullptr, nullptr); }},
        {"storages without array", [&] { return c.GetStoragesById(nullptr, 2, nullptr); }},
        {"null year ids", [&] { return c.SearchYear(nullptr, 2024, 0, nullptr); }},
        {"null day pair", [&] { return c.SearchVideo(nullptr, 0, 0, 0, 99, nullptr); }},
        {"empty multi-device list",
         [&] { return c.SearchVideoV3(&empty, 1704038400, 0, 0, 499, nullptr); }},
        {"null multi-device list",
         [&] { return c.SearchVideoV3(nullptr, 1704038400, 0, 0, 499, nullptr); }},
        {"negative page start",
         [&] {
             // The pair and the time are valid, which leaves the start index of -1 as the cause of
             // the refusal.
             const char pair[2][64] = {"101", ""};
             return c.SearchVideo(pair, 1704038400, 0, -1, 99, nullptr);
         }},
        {"empty preview device", [&] { return c.AddPreviewChn("", 0, nullptr); }},
        {"null preview session", [&] { return c.GetPreviewUrl("1", nullptr, nullptr); }},
        {"empty preview session", [&] { return c.DelPreviewChn("1", "", nullptr); }},
        {"null multitrans device", [&] { return c.GetMultitransUrl(nullptr, 0, nullptr); }},
        {"two-way audio type too long",
         [&] { return c.RequestBidirectionStream("1", std::string(65, 'v').c_str(), nullptr); }},
        {"thumbnail id too long",
         [&] {
             // The first id is fine and only the second is too long, so one bad entry must refuse
             // the whole list rather than be skipped.
             return c.GetThumbnailUri({"ok", std::string(65, 'd')}, nullptr);
         }},
        {"permissions without array",
         [&] { return c.GetDeviceInRegionWithPermission(1, nullptr, 2, nullptr); }},
        {"tree list start -1",
         [&] { return c.GetAllDeviceInfoWithPermission("p1", "preview", -1, 10, nullptr); }},
        {"tree list without project",
         [&] { return c.GetAllDeviceInfoWithPermission("", "preview", 0, 10, nullptr); }},
        {"tree list on this server",
         [&] { return c.GetAllDeviceInfoWithPermission("p1", "preview", 0, 10, nullptr); }},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        // Any negative value counts as a refusal; the tests do not fix a particular code for it.
        EXPECT_LT(k.build(), 0);
        // All rows share one client, so this check after each row also shows that none of the
        // earlier refused calls left a request behind.
        EXPECT_EQ(offline.comm()->IsIdle(), 1);
    }
}

// The search day is the date of the fixed UTC+8 calendar, whatever zone the machine is set to.
TEST(ZorvaMedia, SearchDayIsUtcPlus8) {
    const char* saved = std::getenv("TZ");
    // The text is copied at once because a later setenv may change or invalidate what getenv
    // returned. After this the pointer is only used to tell an unset variable from a set one.
    const std::string before = saved != nullptr ? saved : "";
    struct Case {
        int64_t time;
        const char* day;
    };
    // The values lie on or close to day changes at UTC+8. Time 0 is 08:00 on 1 January 1970 there,
    // and 1735660799 is 2024-12-31 15:59:59 UTC, the last second of the year at UTC+8.
    const Case cases[] = {
        {1704038400, "20240101"},  // 2023-12-31 16:00:00 UTC
        {1704038399, "20231231"},  // one second earlier
        {0, "19700101"},
        {1709136000, "20240229"},  // 2024-02-28 16:00 UTC: the leap day at +8
        {1735660799, "20241231"},
    };
    // Zones on both sides of UTC+8, from New York, behind UTC, to Kiritimati at UTC+14. Code that
    // used the machine's local time would give different days across this list.
    for (const char* zone : {"UTC", "America/New_York", "Pacific/Kiritimati", "Asia/Shanghai"}) {
        setenv("TZ", zone, 1);
        // Makes the C library take over the TZ value just set; without it, conversions to local
        // time could go on using the previous zone.
        tzset();
        for (const Case& k : cases) {
            SCOPED_TRACE(std::string(zone) + " " + std::to_string(k.time));
            char text[16];
            ASSERT_EQ(KXWZorvaSearchDayText(text, sizeof(text), k.time), 0);
            EXPECT_STREQ(text, k.day);
        }
    }
    // A day text needs eight digits and a terminating NUL, nine bytes in all, so this buffer is
    // one byte short. The helper must then return -1 and leave an empty string, not a shortened
    // date that could pass for a real one.
    char small[8];
    EXPECT_EQ(KXWZorvaSearchDayText(small, sizeof(small), 0), -1);
    EXPECT_STREQ(small, "");
    // Puts the environment back for the tests that follow in the same process. An unset TZ has to
    // be removed again rather than set to an empty text, because the C library treats the two
    // differently.
    if (saved != nullptr) {
        setenv("TZ", before.c_str(), 1);
    } else {
        unsetenv("TZ");
    }
    // Needed after the restore as well, or the last zone of the loop could stay in effect inside
    // the C library.
    tzset();
}

// The scale text of the player: "%d/%d", empty when either part is 0.
TEST(ZorvaMedia, ScaleText) {
    struct Case {
        int numerator, denominator;
        const char* text;
    };
    // A zero on either side gives an empty text, which the requests treat as no scale. A negative
    // part is not filtered: -1 and 8 give "-1/8".
    const Case cases[] = {{1, 2, "1/2"}, {16, 1, "16/1"}, {0, 4, ""}, {4, 0, ""}, {-1, 8, "-1/8"}};
    for (const Case& k : cases) {
        // The buffer starts with other text so that the two empty results prove the helper clears
        // it and does not merely return early.
        char scale[KXWZORVA_SCALE_SIZE] = "junk";
        KXWZorvaFormatScale(scale, k.numerator, k.denominator);
        EXPECT_STREQ(scale, k.text);
    }
}

// Preview replies: session id and URL into their buffers, the multitrans URL and server type
// bounded by the sizes given, the delete reply read as nothing; null outputs refused.
TEST(ZorvaMedia, PreviewReaders) {
    OfflineClient offline;
    KXWCOMMHLZORVA& c = *offline.client;
    // The pattern for all readers: the builder's id first receives a canned reply and is then
    // handed to the matching reader.
    int id = c.AddPreviewChn("1001", 0, nullptr);
    ASSERT_EQ(offline.reply(id, R"({"error_code":0,"result":{"sessionId":"sess-42"}})"), 0);
    char session[KXWZORVA_SESSION_ID_SIZE] = "old";
    // The null output is refused before the reply is used up, since the next call with the same id
    // still succeeds.
    EXPECT_EQ(c.OnAddPreviewChn(id, nullptr), -1);
    EXPECT_EQ(c.OnAddPreviewChn(id, session), 0);
    EXPECT_STREQ(session, "sess-42");
    EXPECT_LT(c.OnAddPreviewChn(id, session), 0);  // read once

    id = c.GetPreviewUrl("1001", "sess-42", nullptr);
    ASSERT_EQ(offline.reply(id, R"({"error_code":0,"result":{"url":"rtsp://10.0.0.5:554/s"}})"), 0);
    char url[KXWZORVA_URL_SIZE] = {};
    EXPECT_EQ(c.OnGetPreviewUrl(id, nullptr), -1);
    EXPECT_EQ(c.OnGetPreviewUrl(id, url), 0);
    EXPECT_STREQ(url, "rtsp://10.0.0.5:554/s");

    id = c.DelPreviewChn("1001", "sess-42", nullptr);
    // The reply reports an error code and an unrelated result, yet the reader returns 0: nothing
    // in a delete reply is looked at.
    ASSERT_EQ(offline.reply(id, R"({"error_code":-1,"result":{"whatever":1}})"), 0);
    EXPECT_EQ(c.OnDelPreviewChn(id), 0);

    id = c.GetMultitransUrl("1001", 1, nullptr);
    // The server type sent here has 17 characters and the buffer keeps 11, so "mediaServer-relay"
    // is expected back as "mediaServer".
    ASSERT_EQ(offline.reply(id, R"({"error_code":0,"result":{"rtspUrl":"rtsp://h/p",)"
                                R"("serverType":"mediaServer-relay"}})"),
              0);
    char rtsp[KXWZORVA_URL_SIZE] = {};
    char type[KXWZORVA_SERVER_TYPE_SIZE] = {};
    // A single null output among valid ones is enough for -1, and the reply remains readable for
    // the complete call that follows.
    EXPECT_EQ(c.OnGetMultitransUrl(id, rtsp, sizeof(rtsp), nullptr, sizeof(type)), -1);
    EXPECT_EQ(c.OnGetMultitransUrl(id, rtsp, sizeof(rtsp), type, sizeof(type)), 0);
    EXPECT_STREQ(rtsp, "rtsp://h/p");
    EXPECT_STREQ(type, "mediaServer");

    id = c.GetMultitransUrl("1001", 0, nullptr);
    ASSERT_EQ(offline.reply(id, R"({"error_code":0,"result":{"rtspUrl":"rtsp://h/q"}})"), 0);
    // Without "serverType" the result is negative, but the URL that was present has still been
    // written, so a caller must not take a negative result to mean that its buffers are unchanged.
    EXPECT_LT(c.OnGetMultitransUrl(id, rtsp, sizeof(rtsp), type, sizeof(type)), 0);
    EXPECT_STREQ(rtsp, "rtsp://h/q");
}

// Thumbnails, the two-way audio stream and the preview and playback device lists: entries
// appended zero-filled, only the counted reads make the result negative.
TEST(ZorvaMedia, ListAndStreamReaders) {
    OfflineClient offline;
    KXWCOMMHLZORVA& c = *offline.client;
    // Used for two replies in a row. The readers append, so the count goes from 2 after the first
    // to 3 after the second.
    KXArrayList<KXWZorvaThumbnailResult_s> thumbs;
    int id = c.GetThumbnailUri({"a1", "b2"}, nullptr);
    ASSERT_EQ(offline.reply(id, R"({"error_code":0,"result":[{"devId":"a1","errorCode":0,)"
                                R"("uri":"/t/a1.jpg"},{"devId":"b2","errorCode":-80703}]})"),
              0);
    EXPECT_EQ(c.OnGetThumbnailUri(id, nullptr), -1);
    // The second entry has no "uri" and the result is still 0, so that key is optional; the field
    // then reads as an empty text.
    EXPECT_EQ(c.OnGetThumbnailUri(id, &thumbs), 0);
    ASSERT_EQ(thumbs.Count(), 2);
    EXPECT_STREQ(thumbs.Get(0)->uri, "/t/a1.jpg");
    EXPECT_EQ(thumbs.Get(1)->errorCode, -80703);
    EXPECT_STREQ(thumbs.Get(1)->uri, "");

    id = c.RequestThumbnail({"a1"}, nullptr, nullptr, nullptr, nullptr);
    ASSERT_EQ(offline.reply(id, R"({"error_code":0,"result":[{"devId":"a1"}]})"), 0);
    EXPECT_LT(c.OnRequestThumbnail(id, &thumbs), 0);  // "errorCode" missing
    ASSERT_EQ(thumbs.Count(), 3);
    EXPECT_STREQ(thumbs.Get(2)->devId, "a1");

    struct StreamCase {
        const char* what;
        const char* reply;
        bool ok;
    };
    // The rows separate optional keys from required ones: "channel" and "deviceType" may be
    // missing, while a missing "token" makes the result negative.
    const StreamCase streams[] = {
        {"complete",
         R"({"port":7000,"connectionId":"c-1","serverUrl":"10.0.0.9","token":"tk","protocol":"tcp",)"
         R"("channel":2,"deviceType":"IPC"})",
         true},
        {"without channel and type",
         R"({"port":7000,"connectionId":"c-1","serverUrl":"10.0.0.9","token":"tk","protocol":"tcp"})",
         true},
        {"without token",
         R"({"port":7000,"connectionId":"c-1","serverUrl":"10.0.0.9","protocol":"tcp"})", false},
    };
    for (const StreamCase& k : streams) {
        SCOPED_TRACE(k.what);
        id = c.RequestBidirectionStream("1001", "voiceIntercom", nullptr);
        ASSERT_EQ(offline.reply(id, std::string(R"({"error_code":0,"result":)") + k.reply + "}"),
                  0);
        // Cleared for every row, so a connection id found afterwards can only come from this row's
        // reply.
        KXWZorvaBidirectionStream_s stream{};
        EXPECT_EQ(c.OnRequestBidirectionStream(id, nullptr), -1);
        const int rc = c.OnRequestBidirectionStream(id, &stream);
        EXPECT_EQ(rc == 0, k.ok) << rc;
        // Checked for the failing row as well: the keys that were present are filled in even when
        // the overall result is negative.
        EXPECT_STREQ(stream.connectionId, "c-1");
    }

    using Builder = int (KXWCOMMHLZORVA::*)(int, KXWMsgQueue*);
    using Reader = int (KXWCOMMHLZORVA::*)(int, KXArrayList<KXWZorvaDevice_s>*);
    // Both readers take the same arguments and expect the same reply format, so pointers to member
    // functions let one body of checks cover each builder together with its reader.
    const std::pair<Builder, Reader> regionLists[] = {
        {&KXWCOMMHLZORVA::GetPreviewDeviceInRegion, &KXWCOMMHLZORVA::OnGetPreviewDeviceInRegion},
        {&KXWCOMMHLZORVA::GetPlaybackDeviceInRegion, &KXWCOMMHLZORVA::OnGetPlaybackDeviceInRegion},
    };
    for (const auto& [build, read] : regionLists) {
        id = (c.*build)(7, nullptr);
        ASSERT_EQ(
            offline.reply(id, R"({"error_code":0,"result":[{"devInfoId":"11","devName":"Gate",)"
                              R"("parentId":"3"},{"devInfoId":"12"}]})"),
            0);
        KXArrayList<KXWZorvaDevice_s> devices;
        EXPECT_EQ((c.*read)(id, nullptr), -1);
        // A negative result does not empty the list: the nameless entry is appended after the good
        // one and keeps its id.
        EXPECT_LT((c.*read)(id, &devices), 0);  // the second entry has no name
        ASSERT_EQ(devices.Count(), 2);
        EXPECT_STREQ(devices.Get(0)->szDevId, "11");
        EXPECT_STREQ(devices.Get(0)->szDeviceName, "Gate");
        EXPECT_STREQ(devices.Get(0)->szParentId, "");  // only id and name are written
        EXPECT_STREQ(devices.Get(1)->szDevId, "12");
        EXPECT_EQ(devices.Get(1)->channels.Count(), 0);
    }
}

// Devices of a region with permissions and capabilities: 33 permissions keep 32 (one log line),
// capability words become bits (unknown words add none), nine extra streams keep eight, nine
// versions keep eight; an entry without the capability object is still appended and counts as
// read; a missing tested key makes the result negative but keeps the entry.
TEST(ZorvaMedia, DevicesWithPermission) {
    ErrorLog log;
    OfflineClient offline;
    KXWCOMMHLZORVA& c = *offline.client;
    // The codes run from 100 to 132, so each value shows the position it was sent at: index 31
    // must hold 131, and 132 is the one that is dropped.
    const std::string permissions =
        "[" + repeatJoined(33, [](int i) { return std::to_string(100 + i); }) + "]";
    // Nine texts from "v0" to "v8", one more than is kept.
    const std::string versions =
        "[" + repeatJoined(9, [](int i) { return "\"v" + std::to_string(i) + "\""; }) + "]";
    // One device that has every list and goes over three of the limits at once: 33 permissions,
    // nine streaming versions and nine extra streams. The word "bogus" is there to show that an
    // unknown capability sets no bit.
    const std::string full =
        R"({"devId":"21","devName":"Dock","deviceStatus":1,"channel":3,"parentId":"9",)"
        R"("permissionList":)" +
        permissions +
        R"(,"cloudStorageVersion":"2.1","previewCapabilityVo":{"mediaEncrypt":1,"authEncrypt":1,)"
        R"("msgPush":0,"streamingSupportVersions":)" +
        versions +
        R"(,"relaySupportVersions":["r1"],"p2pSupportVersions":[],)"
        R"("download":["video","thumbnail","Video","bogus"],"playback":["relay"],)"
        R"("preview":["local","localRtspNetAdapt"],"exstreams":["thirdStream","jpegStream",)"
        R"("singleStream","iveStream","forthStream","thirdStream","jpegStream","iveStream",)"
        R"("singleStream"]}})";
    // No "channel", no cloud version and no capability object. Further down this same entry is
    // read alone with result 0, which shows that all three are optional.
    const std::string bare =
        R"({"devId":"22","devName":"Yard","deviceStatus":0,"parentId":"9","permissionList":[4]})";
    // Lacks "devName", which is a counted key, and so is the one entry here that turns the result
    // negative.
    const std::string unnamed = R"({"devId":"23","deviceStatus":1,"parentId":"9"})";
    const int32_t codes[] = {1, 2};
    const int id = c.GetDeviceInRegionWithPermission(5, codes, 2, nullptr);
    ASSERT_EQ(offline.reply(
                  id, R"({"error_code":0,"result":[)" + full + "," + bare + "," + unnamed + "]}"),
              0);
    KXArrayList<KXWZorvaDevice_s> devices;
    EXPECT_EQ(c.OnGetDeviceInRegionWithPermission(id, nullptr), -1);
    // The result covers the whole reply, so the single incomplete entry makes it negative although
    // all three entries are appended.
    EXPECT_LT(c.OnGetDeviceInRegionWithPermission(id, &devices), 0);
    ASSERT_EQ(devices.Count(), 3);

    const KXWZorvaDevice_s* d = devices.Get(0);
    EXPECT_STREQ(d->szDevId, "21");
    EXPECT_EQ(d->iStatus, 1);
    EXPECT_EQ(d->iChannel, 3);
    ASSERT_EQ(d->iPermissionCount, KXWZORVA_MAX_PERMISSIONS);
    EXPECT_EQ(d->aiPermissions[0], 100);
    EXPECT_EQ(d->aiPermissions[31], 131);
    // The list was one code too long and exactly one line is expected. The permissions test
    // further down drops five codes and also expects one line, so the message is written per list
    // and not per dropped element.
    EXPECT_EQ(log.count("device has too many permissions\n"), 1);
    EXPECT_EQ(d->iMediaEncrypt, 1);
    EXPECT_EQ(d->iAuthEncrypt, 1);
    EXPECT_STREQ(d->szCloudStorageVersion, "2.1");
    EXPECT_EQ(d->uDownloadKinds, KXWZORVA_DOWNLOAD_VIDEO | KXWZORVA_DOWNLOAD_THUMBNAIL);
    // The only word in the list is "relay", and it stands for the value 4.
    EXPECT_EQ(d->uPlaybackWays, 4u);
    // The two words "local" and "localRtspNetAdapt" each add a bit of their own, and together they
    // make 9, which is 8 + 1.
    EXPECT_EQ(d->uPreviewWays, 9u);
    ASSERT_EQ(d->iExstreamCount, KXWZORVA_MAX_EXSTREAMS);
    // The stream words as numbers, in the order sent: thirdStream 0, jpegStream 2, singleStream 4,
    // iveStream 3, forthStream 1, then thirdStream, jpegStream and iveStream again. Repeats are
    // kept, and the ninth word, singleStream, falls outside the limit of eight.
    const int32_t kinds[] = {0, 2, 4, 3, 1, 0, 2, 3};
    for (int j = 0; j < KXWZORVA_MAX_EXSTREAMS; ++j) {
        EXPECT_EQ(d->aiExstreams[j], kinds[j]) << j;
    }
    EXPECT_EQ(log.count("device has too many exstreams\n"), 1);
    ASSERT_EQ(d->iStreamingVersionCount, KXWZORVA_MAX_VERSIONS);
    // Index 7 is the last place and holds "v7", so the first eight versions are kept and "v8" is
    // dropped.
    EXPECT_STREQ(d->aszStreamingVersions[7], "v7");
    EXPECT_EQ(d->iRelayVersionCount, 1);
    EXPECT_EQ(d->iP2pVersionCount, 0);

    const KXWZorvaDevice_s* b = devices.Get(1);
    EXPECT_STREQ(b->szDeviceName, "Yard");
    EXPECT_EQ(b->iPermissionCount, 1);
    // Without a capability object, the bits, counts and flags read as zero, the same as a device
    // that reports no capability.
    EXPECT_EQ(b->uPreviewWays, 0u);
    EXPECT_EQ(b->iExstreamCount, 0);
    EXPECT_EQ(b->iMediaEncrypt, 0);
    EXPECT_STREQ(devices.Get(2)->szDevId, "23");
    EXPECT_STREQ(devices.Get(2)->szDeviceName, "");

    // The first two entries alone read cleanly: the capability object is optional.
    const int again = c.GetDeviceInRegionWithPermission(5, codes, 2, nullptr);
    ASSERT_EQ(offline.reply(again, R"({"error_code":0,"result":[)" + bare + "]}"), 0);
    KXArrayList<KXWZorvaDevice_s> clean;
    EXPECT_EQ(c.OnGetDeviceInRegionWithPermission(again, &clean), 0);
    EXPECT_EQ(clean.Count(), 1);

    const int plain = c.GetDeviceInRegion(5, nullptr);
    ASSERT_EQ(offline.reply(plain, R"({"error_code":0,"result":[{"devInfoId":"31",)"
                                   R"("devName":"Hall","parentId":"2"}]})"),
              0);
    KXArrayList<KXWZorvaDevice_s> listed;
    EXPECT_EQ(c.OnGetDeviceInRegion(plain, nullptr), -1);
    EXPECT_EQ(c.OnGetDeviceInRegion(plain, &listed), 0);
    ASSERT_EQ(listed.Count(), 1);
    // This reader does fill in the parent id, unlike the preview and playback region readers,
    // which write only id and name.
    EXPECT_STREQ(listed.Get(0)->szParentId, "2");
    // The null output is turned down first: the result is -1 even though the id belongs to a
    // request of another method.
    EXPECT_EQ(c.OnGetAllDeviceInfoWithPermission(plain, nullptr), -1);
}

// Playback replies: an entry with an error code keeps its code and leaves session id and URL
// empty even when the reply carries them; no entries give 0 and an untouched list; the option
// replies; storages of each device in their own list.
TEST(ZorvaMedia, PlaybackReaders) {
    OfflineClient offline;
    KXWCOMMHLZORVA& c = *offline.client;
    KXWZorvaPlaybackAddChanReq_s add;
    add.ids.Add(playbackId("101", "", ""));
    int id = c.AddPlaybackChn(&add, nullptr);
    // The second entry carries both an error code and a session id, to show that the session of a
    // failed channel is not passed on.
    ASSERT_EQ(offline.reply(id, R"({"error_code":0,"result":[)"
                                R"({"videoDevId":"101","errorCode":0,"sessionId":"ps-1"},)"
                                R"({"videoDevId":"102","errorCode":-80703,"sessionId":"leak"}]})"),
              0);
    KXArrayList<KXWZorvaPlaybackAddChanResp_s> added;
    EXPECT_EQ(c.OnAddPlaybackChn(id, nullptr), -1);
    // An error code inside an entry is data for the caller and does not count as a failed read, so
    // the result stays 0.
    EXPECT_EQ(c.OnAddPlaybackChn(id, &added), 0);
    ASSERT_EQ(added.Count(), 2);
    EXPECT_STREQ(added.Get(0)->sessionId, "ps-1");
    EXPECT_EQ(added.Get(1)->errorCode, -80703);
    EXPECT_STREQ(added.Get(1)->sessionId, "");

    KXArrayList<KXWZorvaPlaybackID_s> ids;
    fillIds(&ids);
    id = c.GetPlaybackUrl(&ids, nullptr);
    // Here the failed entry comes first, so the good one after it also shows that a failure does
    // not stop the reading.
    ASSERT_EQ(offline.reply(id, R"({"error_code":0,"result":[)"
                                R"({"videoDevId":"101","errorCode":-1,"url":"rtsp://no"},)"
                                R"({"videoDevId":"102","errorCode":0,"url":"rtsp://yes"}]})"),
              0);
    KXArrayList<KXWZorvaPlaybackUrlResp_s> urls;
    EXPECT_EQ(c.OnGetPlaybackUrl(id, &urls), 0);
    ASSERT_EQ(urls.Count(), 2);
    EXPECT_STREQ(urls.Get(0)->url, "");
    EXPECT_STREQ(urls.Get(1)->url, "rtsp://yes");

    id = c.GetPlaybackUrl(&ids, nullptr);
    ASSERT_EQ(offline.reply(id, R"({"error_code":0,"result":[]})"), 0);
    EXPECT_EQ(c.OnGetPlaybackUrl(id, &urls), 0);
    // The list still holds the two entries of the previous reply: the reader does not clear it,
    // and an empty "result" adds nothing.
    EXPECT_EQ(urls.Count(), 2);

    using Reader = int (KXWCOMMHLZORVA::*)(int, KXArrayList<KXWZorvaPlaybackOptResp_s>*);
    // Pairs a request with its reader. The four option methods take different arguments, so the
    // request is wrapped in a function object, while the readers share one signature and can be
    // plain member pointers.
    struct OptionCase {
        const char* what;
        std::function<int()> build;
        Reader read;
    };
    // Captured by reference in the table below, so it has to be complete before the loop runs the
    // "configure" row.
    KXWZorvaPlaybackCfgReq_s cfg;
    cfg.ids.Add(playbackId("101", "", "sa"));
    const OptionCase options[] = {
        {"pause", [&] { return c.SuspendPlayback(&ids, 1, nullptr); },
         &KXWCOMMHLZORVA::OnSuspendPlayback},
        {"configure", [&] { return c.SetPlaybackCfg(&cfg, nullptr); },
         &KXWCOMMHLZORVA::OnSetPlaybackCfg},
        {"flow rate", [&] { return c.SetPlaybackFlowRate(&ids, "2/1", nullptr); },
         &KXWCOMMHLZORVA::OnSetPlaybackFlowRate},
        {"delete", [&] { return c.DeletePlaybackChn(&ids, nullptr); },
         &KXWCOMMHLZORVA::OnDeletePlaybackChn},
    };
    for (const OptionCase& k : options) {
        SCOPED_TRACE(k.what);
        id = k.build();
        ASSERT_EQ(
            offline.reply(id, R"({"error_code":0,"result":[{"videoDevId":"101","errorCode":0},)"
                              R"({"videoDevId":"102"}]})"),
            0);
        KXArrayList<KXWZorvaPlaybackOptResp_s> results;
        EXPECT_EQ((c.*k.read)(id, nullptr), -1);
        // The reader returns a negative value for the missing "errorCode", but the entry is
        // appended with its device id, so callers can still see which device it concerns.
        EXPECT_LT((c.*k.read)(id, &results), 0);  // the second entry lacks its code
        ASSERT_EQ(results.Count(), 2);
        EXPECT_STREQ(results.Get(1)->videoDevId, "102");
    }

    const int64_t devices[] = {11, 12};
    id = c.GetStoragesById(devices, 2, nullptr);
    // The device id comes once as a number and once as the text "12", and both must end up as
    // integers. The storage id 9007199254740993 is 2^53 + 1, which a double cannot hold exactly,
    // so a detour through floating point would change it.
    ASSERT_EQ(offline.reply(id, R"({"error_code":0,"result":[{"devId":11,"storages":[)"
                                R"({"storageType":1,"storageDevId":900,"storageDevName":"NVR A",)"
                                R"("protocol":"private"},{"storageType":2,"storageDevId":)"
                                R"(9007199254740993,"storageDevName":"Cloud"}]},)"
                                R"({"devId":"12","storages":[]}]})"),
              0);
    KXArrayList<KXWZorvaStorages_s> storages;
    EXPECT_EQ(c.OnGetStoragesById(id, nullptr), -1);
    EXPECT_EQ(c.OnGetStoragesById(id, &storages), 0);  // "protocol" is not counted
    ASSERT_EQ(storages.Count(), 2);
    EXPECT_EQ(storages.Get(0)->devId, 11);
    ASSERT_EQ(storages.Get(0)->storages.Count(), 2);
    EXPECT_EQ(storages.Get(0)->storages.Get(0)->storageDevId, 900);
    EXPECT_STREQ(storages.Get(0)->storages.Get(0)->protocol, "private");
    EXPECT_EQ(storages.Get(0)->storages.Get(1)->storageType, 2);
    EXPECT_EQ(storages.Get(0)->storages.Get(1)->storageDevId, 9007199254740993LL);
    EXPECT_STREQ(storages.Get(0)->storages.Get(1)->storageDevName, "Cloud");
    EXPECT_EQ(storages.Get(1)->devId, 12);
    EXPECT_EQ(storages.Get(1)->storages.Count(), 0);
}

// The storages of each device are the elements of its nested "storages" table, whatever keys
// an element carries: the engine counts them per "result" entry and the reader keeps each one.
TEST(ZorvaMedia, NestedStorageLists) {
    // What is expected of one storage element. A key missing from the reply is expected to read as
    // 0.
    struct Storage {
        int32_t type;
        int64_t devId;
    };
    struct Case {
        const char* what;
        const char* result;                          // the reply's "result" array
        std::vector<std::vector<Storage>> expected;  // per device, its storages in order
        bool allRead;                                // every counted key was present
    };
    // An empty list and a missing list both give one device with no storages and a clean result.
    // An element that lacks keys keeps its place: without "storageType" it becomes {0, 81}, and
    // the empty object becomes {0, 0}. In the last row the empty second device stands between two
    // others, so a count carried over from a neighbour would show.
    const Case cases[] = {
        {"empty list", R"([{"devId":11,"storages":[]}])", {{}}, true},
        {"no list", R"([{"devId":11}])", {{}}, true},
        {"one element without storageType",
         R"([{"devId":11,"storages":[{"storageDevId":81,)"
         R"("storageDevName":"a"}]}])",
         {{{0, 81}}},
         false},
        {"first element without storageType",
         R"([{"devId":11,"storages":[{"storageDevId":81,"storageDevName":"a"},)"
         R"({"storageType":2,"storageDevId":82,"storageDevName":"b"}]}])",
         {{{0, 81}, {2, 82}}},
         false},
        {"several devices, an element without any key",
         R"([{"devId":11,"storages":[{"storageType":1,"storageDevId":1,"storageDevName":"a"},)"
         R"({"storageType":1,"storageDevId":2,"storageDevName":"b"},)"
         R"({"storageType":2,"storageDevId":3,"storageDevName":"c"}]},)"
         R"({"devId":12,"storages":[]},{"devId":13,"storages":[{}]}])",
         {{{1, 1}, {1, 2}, {2, 3}}, {}, {{0, 0}}},
         false},
    };
    OfflineClient offline;
    KXWCOMMHLZORVA& c = *offline.client;
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        // Each row asks for three devices, but the replies describe one or three. The expected
        // number of entries follows the reply and not the request.
        const int64_t devices[] = {11, 12, 13};
        const int id = c.GetStoragesById(devices, 3, nullptr);
        ASSERT_EQ(offline.reply(id, std::string(R"({"error_code":0,"result":)") + k.result + "}"),
                  0);
        for (size_t i = 0; i < k.expected.size(); ++i) {
            // Asks the engine itself for the length of the nested array, with i as the index of
            // the "result" entry. This comes before the reader runs, while the reply is still
            // unread, and tells an error in counting apart from an error in the reader's loop.
            EXPECT_EQ(offline.comm()->GetArrayCountAt(static_cast<int>(i), "storages", "result", id,
                                                      "getStoragesById"),
                      static_cast<int>(k.expected[i].size()))
                << "device " << i;
        }
        KXArrayList<KXWZorvaStorages_s> storages;
        const int rc = c.OnGetStoragesById(id, &storages);
        EXPECT_EQ(rc == 0, k.allRead) << rc;
        // Must stop the row on a mismatch, because the loop below uses the expected sizes as
        // indexes into this list.
        ASSERT_EQ(storages.Count(), static_cast<int>(k.expected.size()));
        for (size_t i = 0; i < k.expected.size(); ++i) {
            const KXWZorvaStorages_s* entry = storages.Get(static_cast<int>(i));
            ASSERT_EQ(entry->storages.Count(), static_cast<int>(k.expected[i].size()))
                << "device " << i;
            for (size_t j = 0; j < k.expected[i].size(); ++j) {
                EXPECT_EQ(entry->storages.Get(static_cast<int>(j))->storageType,
                          k.expected[i][j].type);
                EXPECT_EQ(entry->storages.Get(static_cast<int>(j))->storageDevId,
                          k.expected[i][j].devId);
            }
        }
    }
}

namespace {

// One row of the nested-list tables below. The lists inside a reply entry count every element
// they hold: an element that cannot be read (a null where a number or text belongs) fails the
// entry's result but hides none of the elements after it, and each list keeps at most its
// stated number of elements, logging the rest. One table per reader: absent or empty, first
// element unreadable, many, over the limit.
struct NestedCase {
    // Names the row in the trace, so a failure inside the shared loop can be told apart from the
    // other rows.
    const char* what;
    std::string list;             // the list as sent; empty: absent
    std::vector<int64_t> values;  // what the reader keeps, in order
    bool allRead;
    // True only for the rows that go over the limit; exactly one log line is then expected, and
    // none otherwise.
    bool dropLogged;
};

// A JSON array of n consecutive numbers: numberList(3, 100) gives [100,101,102].
std::string numberList(int n, int first) {
    return "[" + repeatJoined(n, [first](int i) { return std::to_string(first + i); }) + "]";
}

// The same as numberList but with quoted elements, for arrays that carry numbers as text:
// textList(2, 5000) gives ["5000","5001"].
std::string textList(int n, int first) {
    return "[" +
           repeatJoined(n, [first](int i) { return "\"" + std::to_string(first + i) + "\""; }) +
           "]";
}

// The values a reader should keep from numberList or textList with the same arguments. Passing the
// limit as n gives the expectation for a list that was cut.
std::vector<int64_t> valueRange(int n, int first) {
    std::vector<int64_t> out;
    for (int i = 0; i < n; ++i) {
        out.push_back(first + i);
    }
    return out;
}

}  // namespace

// Permission codes of a device: an unreadable code takes no place among them.
TEST(ZorvaMedia, NestedPermissionsCountEveryCode) {
    // The null in [null,7,9] is dropped and the others move up, so the device has two codes, 7 and
    // 9. The last row sends 37 codes and keeps the first 32; cutting a list is logged but does not
    // make the result negative, whereas an unreadable element does.
    const NestedCase cases[] = {
        {"absent", "", {}, true, false},
        {"empty", "[]", {}, true, false},
        {"first element unreadable", "[null,7,9]", {7, 9}, false, false},
        {"many", numberList(20, 100), valueRange(20, 100), true, false},
        {"over the limit", numberList(KXWZORVA_MAX_PERMISSIONS + 5, 100),
         valueRange(KXWZORVA_MAX_PERMISSIONS, 100), true, true},
    };
    for (const NestedCase& k : cases) {
        SCOPED_TRACE(std::string("permissions: ") + k.what);
        // A new capture for every row, so the line count at the end belongs to this row alone.
        ErrorLog log;
        OfflineClient offline;
        KXWCOMMHLZORVA& c = *offline.client;
        const int32_t codes[] = {1};
        const int id = c.GetDeviceInRegionWithPermission(5, codes, 1, nullptr);
        // An empty list text leaves the whole key out of the reply, which is a different case from
        // sending "[]".
        const std::string list = k.list.empty() ? "" : R"(,"permissionList":)" + k.list;
        ASSERT_EQ(offline.reply(id, R"({"error_code":0,"result":[{"devId":"21",)"
                                    R"("devName":"Gate","deviceStatus":1,"parentId":"9")" +
                                        list + "}]}"),
                  0);
        KXArrayList<KXWZorvaDevice_s> devices;
        const int rc = c.OnGetDeviceInRegionWithPermission(id, &devices);
        EXPECT_EQ(rc == 0, k.allRead) << rc;
        ASSERT_EQ(devices.Count(), 1);
        const KXWZorvaDevice_s* d = devices.Get(0);
        // The loop below reads one place for each expected value, so a wrong count has to end the
        // row first.
        ASSERT_EQ(d->iPermissionCount, static_cast<int>(k.values.size()));
        for (size_t j = 0; j < k.values.size(); ++j) {
            EXPECT_EQ(d->aiPermissions[j], k.values[j]) << j;
        }
        EXPECT_EQ(log.count("device has too many permissions\n"), k.dropLogged ? 1 : 0);
    }
}

// The capability lists of a device: an unreadable extra stream or version takes no place (a
// zero stream kind would read as "thirdStream"), and those after it are kept.
TEST(ZorvaMedia, NestedCapabilityListsSkipUnreadableElements) {
    // Each row fills two lists of one device: the extra streams, which are turned into numbers,
    // and the versions, which stay text. Their expected contents are listed separately.
    struct Case {
        const char* what;
        const char* exstreams;
        std::vector<int32_t> kinds;
        const char* versions;
        std::vector<std::string> kept;
    };
    // The unreadable element is a null or, in the last row, an object where a word belongs. There
    // the streams "iveStream" and "singleStream" on either side of it end up next to each other as
    // 3 and 4.
    const Case cases[] = {
        {"empty", "[]", {}, "[]", {}},
        {"first element unreadable", R"([null,"jpegStream"])", {2}, R"([null,"v2"])", {"v2"}},
        {"unreadable in the middle",
         R"(["iveStream",{},"singleStream"])",
         {3, 4},
         R"(["v1",null,"v3"])",
         {"v1", "v3"}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        OfflineClient offline;
        KXWCOMMHLZORVA& c = *offline.client;
        const int32_t codes[] = {1};
        const int id = c.GetDeviceInRegionWithPermission(5, codes, 1, nullptr);
        ASSERT_EQ(
            offline.reply(id, std::string(R"({"error_code":0,"result":[{"devId":"21",)"
                                          R"("devName":"Gate","deviceStatus":1,)"
                                          R"("parentId":"9","previewCapabilityVo":{)"
                                          R"("exstreams":)") +
                                  k.exstreams + R"(,"p2pSupportVersions":)" + k.versions + "}}]}"),
            0);
        KXArrayList<KXWZorvaDevice_s> devices;
        // The result is not examined here; this test is about which elements are kept and in what
        // order.
        c.OnGetDeviceInRegionWithPermission(id, &devices);
        ASSERT_EQ(devices.Count(), 1);
        const KXWZorvaDevice_s* d = devices.Get(0);
        ASSERT_EQ(d->iExstreamCount, static_cast<int>(k.kinds.size()));
        for (size_t j = 0; j < k.kinds.size(); ++j) {
            EXPECT_EQ(d->aiExstreams[j], k.kinds[j]) << j;
        }
        ASSERT_EQ(d->iP2pVersionCount, static_cast<int>(k.kept.size()));
        for (size_t j = 0; j < k.kept.size(); ++j) {
            EXPECT_EQ(std::string(d->aszP2pVersions[j]), k.kept[j]) << j;
        }
    }
}

// The recordings of one device in a multi-device day: counted by the positions of the
// "startTime" array, so an unreadable start keeps its recording's place.
TEST(ZorvaMedia, NestedRecordingsCountEveryStart) {
    // In contrast to the permission codes, an unreadable start is kept as 0 and does not close the
    // gap, because the index ties it to the entries of the other arrays. With [null,"2000"] the
    // day has two recordings, starting at 0 and 2000.
    const NestedCase cases[] = {
        {"absent", "", {}, true, false},
        {"empty", "[]", {}, true, false},
        {"first element unreadable", R"([null,"2000"])", {0, 2000}, false, false},
        {"many", textList(30, 1000), valueRange(30, 1000), true, false},
        {"over the limit", textList(KXWZORVA_MAX_DAY_VIDEOS + 3, 1000),
         valueRange(KXWZORVA_MAX_DAY_VIDEOS, 1000), true, true},
    };
    for (const NestedCase& k : cases) {
        SCOPED_TRACE(std::string("recordings: ") + k.what);
        ErrorLog log;
        OfflineClient offline;
        KXWCOMMHLZORVA& c = *offline.client;
        KXArrayList<KXWZorvaPlaybackID_s> ids;
        fillIds(&ids);
        const int id = c.SearchVideoV3(&ids, 1704038400, 0, 0, 499, nullptr);
        // The number of recordings expected to be kept, which is also the length of the three
        // companion arrays. In the row over the limit only "startTime" is longer than that.
        const int n = static_cast<int>(k.values.size());
        // The other arrays always have an element for every recording kept.
        const std::string rest = R"(,"endTime":)" + textList(n, 5000) + R"(,"size":)" +
                                 numberList(n, 1) + R"(,"videoType":)" + textList(n, 1);
        // When the start times are absent the companion arrays are left out too, so that row
        // describes a device with no recordings at all.
        const std::string list = k.list.empty() ? "" : R"(,"startTime":)" + k.list + rest;
        ASSERT_EQ(offline.reply(id, R"({"error_code":0,"result":{"total":1,"videos":[)"
                                    R"({"videoDevId":"101","storageDevId":"",)"
                                    R"("errorCode":0)" +
                                        list + "}]}}"),
                  0);
        KXArrayList<ZorvaSearchMultiDevVideoResult> days;
        int32_t total = 0;
        const int rc = c.OnSearchVideoV3(id, &days, &total);
        EXPECT_EQ(rc == 0, k.allRead) << rc;
        ASSERT_EQ(days.Count(), 1);
        const ZorvaSearchMultiDevVideoResult* day = days.Get(0);
        ASSERT_EQ(day->count, n);
        for (int j = 0; j < n; ++j) {
            EXPECT_EQ(day->videos[j].startTime, k.values[static_cast<size_t>(j)]) << j;
            // The end times run 5000, 5001 and so on by position. In the row with the unreadable
            // start, recording 0 must still end at 5000 and recording 1 at 5001, which would fail
            // if the starts had moved up.
            EXPECT_EQ(day->videos[j].endTime, 5000 + j) << j;
            EXPECT_EQ(day->videos[j].size, 1 + j) << j;
        }
        EXPECT_EQ(log.count("device has too many recordings in one day\n"), k.dropLogged ? 1 : 0);
    }
}

// The storages of a device: counted by their table, at most 32 kept.
TEST(ZorvaMedia, NestedStoragesStayWithinTheirLimit) {
    // Builds n complete storage objects with ids 80, 81 and so on, so valueRange(n, 80) gives the
    // ids expected back.
    auto storages = [](int n) {
        return "[" +
               repeatJoined(n,
                            [](int i) {
                                return R"({"storageType":1,"storageDevId":)" +
                                       std::to_string(80 + i) + R"(,"storageDevName":"s"})";
                            }) +
               "]";
    };
    // An element without "storageType" still counts as a storage: both 80 and 81 are kept and only
    // the result turns negative. The last row sends 36 storages, of which the first 32 stay.
    const NestedCase cases[] = {
        {"absent", "", {}, true, false},
        {"empty", "[]", {}, true, false},
        {"first element without storageType",
         R"([{"storageDevId":80,"storageDevName":"s"},)"
         R"({"storageType":1,"storageDevId":81,"storageDevName":"s"}])",
         {80, 81},
         false,
         false},
        {"many", storages(10), valueRange(10, 80), true, false},
        {"over the limit", storages(KXWZORVA_MAX_STORAGES + 4),
         valueRange(KXWZORVA_MAX_STORAGES, 80), true, true},
    };
    for (const NestedCase& k : cases) {
        SCOPED_TRACE(std::string("storages: ") + k.what);
        ErrorLog log;
        OfflineClient offline;
        KXWCOMMHLZORVA& c = *offline.client;
        const int64_t devices[] = {11};
        const int id = c.GetStoragesById(devices, 1, nullptr);
        const std::string list = k.list.empty() ? "" : R"(,"storages":)" + k.list;
        ASSERT_EQ(offline.reply(id, R"({"error_code":0,"result":[{"devId":11)" + list + "}]}"), 0);
        KXArrayList<KXWZorvaStorages_s> results;
        const int rc = c.OnGetStoragesById(id, &results);
        EXPECT_EQ(rc == 0, k.allRead) << rc;
        ASSERT_EQ(results.Count(), 1);
        const KXWZorvaStorages_s* entry = results.Get(0);
        // Also protects the loop below, which takes one storage from the list for each expected
        // id.
        ASSERT_EQ(entry->storages.Count(), static_cast<int>(k.values.size()));
        for (size_t j = 0; j < k.values.size(); ++j) {
            EXPECT_EQ(entry->storages.Get(static_cast<int>(j))->storageDevId, k.values[j]);
        }
        EXPECT_EQ(log.count("device has too many storages\n"), k.dropLogged ? 1 : 0);
    }
}

// The days of a device in a year search: an unreadable date keeps its place (empty), at
// most a year's days are kept.
TEST(ZorvaMedia, NestedYearDaysCountEveryDate) {
    // Texts of the form "d0", "d1" and so on. The number after the letter is what the table
    // stores, so the rows can share the integer type of NestedCase.
    auto dates = [](int n) {
        return "[" + repeatJoined(n, [](int i) { return "\"d" + std::to_string(i) + "\""; }) + "]";
    };
    // The value -1 stands for a date that could not be read and is expected as an empty text in
    // its own place, while the date behind it stays at index 1.
    const NestedCase cases[] = {
        {"absent", "", {}, true, false},
        {"empty", "[]", {}, true, false},
        {"first element unreadable", R"([null,"d1"])", {-1, 1}, false, false},
        {"many", dates(40), valueRange(40, 0), true, false},
        {"over the limit", dates(KXWZORVA_MAX_YEAR_DAYS + 2), valueRange(KXWZORVA_MAX_YEAR_DAYS, 0),
         true, true},
    };
    for (const NestedCase& k : cases) {
        SCOPED_TRACE(std::string("days: ") + k.what);
        ErrorLog log;
        OfflineClient offline;
        KXWCOMMHLZORVA& c = *offline.client;
        KXArrayList<KXWZorvaPlaybackID_s> ids;
        fillIds(&ids);
        const int id = c.SearchYear(&ids, 2024, 0, nullptr);
        const std::string list = k.list.empty() ? "" : R"(,"dates":)" + k.list;
        ASSERT_EQ(
            offline.reply(id, R"({"error_code":0,"result":[{"videoDevId":"101")" + list + "}]}"),
            0);
        KXArrayList<ZorvaSearchYearResult> years;
        const int rc = c.OnSearchYear(id, &years);
        EXPECT_EQ(rc == 0, k.allRead) << rc;
        ASSERT_EQ(years.Count(), 1);
        // A year result is itself the list of its days and is counted and indexed directly; it
        // carries the device id alongside.
        ASSERT_EQ(years.Get(0)->Count(), static_cast<int>(k.values.size()));
        for (size_t j = 0; j < k.values.size(); ++j) {
            // Turns the table's number back into the text that was sent: 1 becomes "d1", and a
            // negative value becomes the empty text.
            const std::string expected = k.values[j] < 0 ? "" : "d" + std::to_string(k.values[j]);
            EXPECT_EQ(std::string(years.Get(0)->Get(static_cast<int>(j))->date), expected) << j;
        }
        EXPECT_EQ(log.count("device has too many days\n"), k.dropLogged ? 1 : 0);
    }
}

// Search replies: each device of a year reply gets exactly its own days; a day's recordings of
// one device with their types (40 types keep 32, one log line) and the user id; the
// multi-device day with text times and types converted, 600 recordings keeping 500 (one log
// line), the error code of a device and the total.
TEST(ZorvaMedia, SearchReaders) {
    // One capture for the whole test. The two messages checked below have different texts, so each
    // can be counted on its own.
    ErrorLog log;
    OfflineClient offline;
    KXWCOMMHLZORVA& c = *offline.client;
    KXArrayList<KXWZorvaPlaybackID_s> ids;
    fillIds(&ids);

    int id = c.SearchYear(&ids, 2024, 0, nullptr);
    // Three devices with three, one and no days. The uneven lengths would reveal days counted
    // across devices or given to the wrong one.
    ASSERT_EQ(offline.reply(id, R"({"error_code":0,"result":[)"
                                R"({"videoDevId":"101","dates":["0101","0229","1231"]},)"
                                R"({"videoDevId":"102","dates":["0704"]},)"
                                R"({"videoDevId":"103","dates":[]}]})"),
              0);
    KXArrayList<ZorvaSearchYearResult> years;
    EXPECT_EQ(c.OnSearchYear(id, nullptr), -1);
    EXPECT_EQ(c.OnSearchYear(id, &years), 0);
    ASSERT_EQ(years.Count(), 3);
    ASSERT_EQ(years.Get(0)->Count(), 3);
    EXPECT_STREQ(years.Get(0)->Get(1)->date, "0229");
    ASSERT_EQ(years.Get(1)->Count(), 1);
    EXPECT_STREQ(years.Get(1)->videoDevId, "102");
    EXPECT_STREQ(years.Get(1)->Get(0)->date, "0704");
    EXPECT_EQ(years.Get(2)->Count(), 0);

    const char pair[2][64] = {"101", ""};
    id = c.SearchVideo(pair, 1704038400, 0, 0, 99, nullptr);
    // The types are 1 to 40, each one more than its index, so after cutting to 32 the last place
    // must hold 32.
    const std::string types =
        "[" + repeatJoined(40, [](int i) { return std::to_string(i + 1); }) + "]";
    // The first recording's second type is 4294967298, which is 2^32 + 2 and is expected back as
    // 2. The second recording has the long type list.
    ASSERT_EQ(offline.reply(id, R"({"error_code":0,"result":{"userId":77,"videos":[)"
                                R"({"startTime":1704038400,"endTime":1704042000,"size":512,)"
                                R"("videoType":[1,4294967298],"sourceType":2,"sourceName":"Cam",)"
                                R"("sourceId":"s9"},{"startTime":1704042000,"endTime":1704045600,)"
                                R"("size":1,"videoType":)" +
                                    types + R"(,"sourceType":0,"sourceName":"","sourceId":""}]}})"),
              0);
    KXArrayList<ZorvaSearchVideoResult> videos;
    int32_t userId = 0;
    EXPECT_EQ(c.OnSearchVideo(id, nullptr, &userId), -1);
    EXPECT_EQ(c.OnSearchVideo(id, &videos, &userId), 0);
    EXPECT_EQ(userId, 77);
    ASSERT_EQ(videos.Count(), 2);
    const ZorvaSearchVideoResult* v = videos.Get(0);
    EXPECT_EQ(v->endTime, 1704042000);
    EXPECT_EQ(v->size, 512);
    EXPECT_EQ(v->videoTypes[0], 1);
    EXPECT_EQ(v->videoTypes[1], 2);  // the low 32 bits of the 64-bit element
    // Only two types were sent and the places after them are zero; the test knows of no separate
    // count for this array.
    EXPECT_EQ(v->videoTypes[2], 0);
    EXPECT_STREQ(v->sourceName, "Cam");
    EXPECT_STREQ(v->sourceId, "s9");
    EXPECT_EQ(videos.Get(1)->videoTypes[31], 32);
    EXPECT_EQ(log.count("recording has too many video types\n"), 1);

    id = c.SearchVideoV3(&ids, 1704038400, 0, 0, 499, nullptr);
    // 600 start times, each one second after the last; the reply uses the same array for the end
    // times. Value and position differ only by a fixed offset, so any shift is visible.
    const std::string times =
        "[" +
        repeatJoined(600, [](int i) { return "\"" + std::to_string(1704038400 + i) + "\""; }) + "]";
    const std::string sizes =
        "[" + repeatJoined(600, [](int i) { return std::to_string(i); }) + "]";
    // The types are sent as text and repeat every seven recordings, so number 13 must have type 6
    // (13 = 7 + 6).
    const std::string kinds =
        "[" + repeatJoined(600, [](int i) { return "\"" + std::to_string(i % 7) + "\""; }) + "]";
    // The second device has an error code and none of the recording arrays. That is a complete
    // entry: the overall result stays 0 and its count is 0.
    ASSERT_EQ(offline.reply(id, R"({"error_code":0,"result":{"total":600,"videos":[)"
                                R"({"videoDevId":"101","storageDevId":"","errorCode":0,)"
                                R"("startTime":)" +
                                    times + R"(,"endTime":)" + times + R"(,"size":)" + sizes +
                                    R"(,"videoType":)" + kinds +
                                    R"(},{"videoDevId":"102","storageDevId":"900",)"
                                    R"("errorCode":-80703}]}})"),
              0);
    KXArrayList<ZorvaSearchMultiDevVideoResult> days;
    int32_t total = 0;
    EXPECT_EQ(c.OnSearchVideoV3(id, nullptr, &total), -1);
    EXPECT_EQ(c.OnSearchVideoV3(id, &days, &total), 0);
    // The total is the figure stated in the reply and is not reduced to the 500 recordings that
    // were kept.
    EXPECT_EQ(total, 600);
    ASSERT_EQ(days.Count(), 2);
    const ZorvaSearchMultiDevVideoResult* day = days.Get(0);
    ASSERT_EQ(day->count, KXWZORVA_MAX_DAY_VIDEOS);
    EXPECT_EQ(day->videos[0].startTime, 1704038400);
    // Index 499 is the last place in the array, so this checks that the kept recordings are the
    // first 500 in order.
    EXPECT_EQ(day->videos[499].endTime, 1704038400 + 499);
    EXPECT_EQ(day->videos[499].size, 499);
    EXPECT_EQ(day->videos[13].videoType, 6);
    EXPECT_EQ(log.count("device has too many recordings in one day\n"), 1);
    EXPECT_EQ(days.Get(1)->count, 0);
    EXPECT_EQ(days.Get(1)->errorCode, -80703);
    EXPECT_STREQ(days.Get(1)->storageDevId, "900");
}

// Oversized replies to every reader: texts far over their fields are cut and NUL-terminated,
// long lists stay within their arrays. The sanitizer build checks that nothing is written past
// a record or a caller's buffer.
TEST(ZorvaMediaOversized, EveryReader) {
    OfflineClient offline;
    KXWCOMMHLZORVA& c = *offline.client;
    const std::string h = kHuge;
    // Wraps a bare "result" value in a successful reply, so the long texts below only have to
    // describe the result itself.
    auto reply = [&](int id, const std::string& result) {
        return offline.reply(id, R"({"error_code":0,"result":)" + result + "}");
    };
    // A caller's buffers, each followed by a guard that must stay untouched.
    struct Guarded {
        // All members are char arrays, which need no padding between them, so each guard starts
        // right behind its buffer and the first byte written too far lands in it.
        char session[KXWZORVA_SESSION_ID_SIZE];
        char guard1[8];
        char url[KXWZORVA_URL_SIZE];
        char guard2[8];
        char type[KXWZORVA_SERVER_TYPE_SIZE];
        char guard3[8];
    } g;
    // Fills the buffers as well as the guards. The buffers therefore contain no NUL of their own,
    // and the lengths checked below are right only if each reader writes the terminator itself.
    std::memset(&g, 0x5A, sizeof(g));
    int id = c.AddPreviewChn("1", 0, nullptr);
    // 250 characters are cut to 63 plus the NUL. This differs from the 5000-character ids further
    // down, where the field is expected to stay empty.
    ASSERT_EQ(reply(id, R"({"sessionId":")" + std::string(250, 's') + R"("})"), 0);
    c.OnAddPreviewChn(id, g.session);
    EXPECT_EQ(std::strlen(g.session), 63u);
    id = c.GetPreviewUrl("1", "s", nullptr);
    ASSERT_EQ(reply(id, R"({"url":")" + std::string(280, 'u') + R"("})"), 0);
    c.OnGetPreviewUrl(id, g.url);
    EXPECT_EQ(std::strlen(g.url), 127u);
    id = c.GetMultitransUrl("1", 0, nullptr);
    ASSERT_EQ(reply(id, R"({"rtspUrl":")" + std::string(280, 'r') + R"(","serverType":")" +
                            std::string(200, 't') + R"("})"),
              0);
    c.OnGetMultitransUrl(id, g.url, sizeof(g.url), g.type, sizeof(g.type));
    EXPECT_EQ(std::strlen(g.type), 11u);
    // The guards hold no NUL, so each string is built with an explicit length of 8. The loop looks
    // at all 24 guard bytes after the three readers have run.
    for (char byte :
         std::string(g.guard1, 8) + std::string(g.guard2, 8) + std::string(g.guard3, 8)) {
        EXPECT_EQ(byte, 0x5A);
    }

    id = c.RequestBidirectionStream("1", "voiceIntercom", nullptr);
    ASSERT_EQ(reply(id, R"({"port":1,"connectionId":")" + h + R"(","serverUrl":")" + h +
                            R"(","token":")" + h + R"(","protocol":")" + h + R"(","deviceType":")" +
                            h + R"("})"),
              0);
    KXWZorvaBidirectionStream_s stream{};
    // Texts of 5000 characters in the required fields make the reading fail, in contrast to the
    // moderately long ones above, which were only cut.
    EXPECT_LT(c.OnRequestBidirectionStream(id, &stream), 0);

    id = c.GetThumbnailUri({"1"}, nullptr);
    ASSERT_EQ(reply(id, "[" +
                            repeatJoined(300,
                                         [&](int) {
                                             return R"({"devId":")" + h +
                                                    R"(","errorCode":0,"uri":")" + h + R"("})";
                                         }) +
                            "]"),
              0);
    KXArrayList<KXWZorvaThumbnailResult_s> thumbs;
    c.OnGetThumbnailUri(id, &thumbs);
    // All 300 entries are appended although their texts are far too long: neither the number of
    // entries nor an unusable field drops one here.
    EXPECT_EQ(thumbs.Count(), 300);

    id = c.GetPreviewDeviceInRegion(1, nullptr);
    ASSERT_EQ(reply(id, "[" +
                            repeatJoined(100,
                                         [&](int) {
                                             return R"({"devInfoId":")" + h + R"(","devName":")" +
                                                    h + R"("})";
                                         }) +
                            "]"),
              0);
    KXArrayList<KXWZorvaDevice_s> devices;
    c.OnGetPreviewDeviceInRegion(id, &devices);
    EXPECT_EQ(devices.Count(), 100);

    id = c.RequestThumbnail({"1"}, nullptr, nullptr, nullptr, nullptr);
    ASSERT_EQ(reply(id, R"([{"devId":")" + h + R"(","errorCode":0}])"), 0);
    c.OnRequestThumbnail(id, &thumbs);
    // Appends to the list filled above, hence 300 + 1.
    EXPECT_EQ(thumbs.Count(), 301);
    using RegionBuilder = int (KXWCOMMHLZORVA::*)(int, KXWMsgQueue*);
    using RegionReader = int (KXWCOMMHLZORVA::*)(int, KXArrayList<KXWZorvaDevice_s>*);
    // The two region readers not yet covered in this test, run through the same oversized entry.
    const std::pair<RegionBuilder, RegionReader> regionLists[] = {
        {&KXWCOMMHLZORVA::GetPlaybackDeviceInRegion, &KXWCOMMHLZORVA::OnGetPlaybackDeviceInRegion},
        {&KXWCOMMHLZORVA::GetDeviceInRegion, &KXWCOMMHLZORVA::OnGetDeviceInRegion},
    };
    for (const auto& [build, read] : regionLists) {
        id = (c.*build)(1, nullptr);
        ASSERT_EQ(reply(id, R"([{"devInfoId":")" + h + R"(","devName":")" + h +
                                R"(","parentId":")" + h + R"("}])"),
                  0);
        KXArrayList<KXWZorvaDevice_s> listed;
        (c.*read)(id, &listed);
        ASSERT_EQ(listed.Count(), 1);
        EXPECT_STREQ(listed.Get(0)->szDevId, "");  // longer than the schema allows: not copied
    }

    const int32_t codes[] = {1};
    id = c.GetDeviceInRegionWithPermission(1, codes, 1, nullptr);
    // A lambda called on the spot, giving the numbers 0 to 999 as an array many times longer than
    // a device's permission list.
    const std::string many = [&] {
        return "[" + repeatJoined(1000, [](int i) { return std::to_string(i); }) + "]";
    }();
    // Alternates the valid word "video" at even places with a 5000-character text at odd ones, 200
    // elements in all. The same array serves for the three version lists and the download list.
    const std::string words =
        "[" + repeatJoined(200, [&](int i) { return i % 2 ? "\"" + h + "\"" : "\"video\""; }) + "]";
    ASSERT_EQ(
        reply(id, R"([{"devId":")" + h + R"(","devName":")" + h +
                      R"(","deviceStatus":1,"parentId":")" + h + R"(","permissionList":)" + many +
                      R"(,"cloudStorageVersion":")" + h +
                      R"(","previewCapabilityVo":{"streamingSupportVersions":)" + words +
                      R"(,"relaySupportVersions":)" + words + R"(,"p2pSupportVersions":)" + words +
                      R"(,"download":)" + words + R"(,"exstreams":[)" +
                      repeatJoined(200, [](int) { return std::string("\"iveStream\""); }) + "]}}]"),
        0);
    KXArrayList<KXWZorvaDevice_s> permitted;
    c.OnGetDeviceInRegionWithPermission(id, &permitted);
    ASSERT_EQ(permitted.Count(), 1);
    EXPECT_EQ(permitted.Get(0)->iPermissionCount, KXWZORVA_MAX_PERMISSIONS);
    EXPECT_EQ(permitted.Get(0)->iExstreamCount, KXWZORVA_MAX_EXSTREAMS);
    // Only the upper bound is checked, because this test does not settle how many of the mixed
    // short and oversized texts count as versions.
    EXPECT_LE(permitted.Get(0)->iStreamingVersionCount, KXWZORVA_MAX_VERSIONS);
    // A hundred repetitions of "video" set the same single bit, and the oversized words between
    // them add none.
    EXPECT_EQ(permitted.Get(0)->uDownloadKinds, KXWZORVA_DOWNLOAD_VIDEO);

    KXArrayList<KXWZorvaPlaybackID_s> ids;
    fillIds(&ids);
    KXWZorvaPlaybackAddChanReq_s add;
    add.ids.Add(playbackId("1", "", ""));
    id = c.AddPlaybackChn(&add, nullptr);
    ASSERT_EQ(reply(id, "[" +
                            repeatJoined(200,
                                         [&](int) {
                                             return R"({"videoDevId":")" + h +
                                                    R"(","errorCode":0,"sessionId":")" + h +
                                                    R"("})";
                                         }) +
                            "]"),
              0);
    KXArrayList<KXWZorvaPlaybackAddChanResp_s> added;
    c.OnAddPlaybackChn(id, &added);
    // Like the thumbnails, the added channels are all kept; the limits concern the lists inside an
    // entry and not the number of entries.
    EXPECT_EQ(added.Count(), 200);
    id = c.GetPlaybackUrl(&ids, nullptr);
    ASSERT_EQ(reply(id, R"([{"videoDevId":")" + h + R"(","errorCode":0,"url":")" + h + R"("}])"),
              0);
    KXArrayList<KXWZorvaPlaybackUrlResp_s> urls;
    c.OnGetPlaybackUrl(id, &urls);
    ASSERT_EQ(urls.Count(), 1);
    id = c.DeletePlaybackChn(&ids, nullptr);
    ASSERT_EQ(reply(id, R"([{"videoDevId":")" + h + R"(","errorCode":0}])"), 0);
    KXArrayList<KXWZorvaPlaybackOptResp_s> options;
    c.OnDeletePlaybackChn(id, &options);
    ASSERT_EQ(options.Count(), 1);
    using OptionReader = int (KXWCOMMHLZORVA::*)(int, KXArrayList<KXWZorvaPlaybackOptResp_s>*);
    KXWZorvaPlaybackCfgReq_s cfg;
    cfg.ids.Add(playbackId("1", "", "s"));
    // The remaining option requests, each with its reader. The function objects refer to ids and
    // cfg above by reference.
    const std::pair<std::function<int()>, OptionReader> optionReaders[] = {
        {[&] { return c.SuspendPlayback(&ids, 0, nullptr); }, &KXWCOMMHLZORVA::OnSuspendPlayback},
        {[&] { return c.SetPlaybackCfg(&cfg, nullptr); }, &KXWCOMMHLZORVA::OnSetPlaybackCfg},
        {[&] { return c.SetPlaybackFlowRate(&ids, "1/1", nullptr); },
         &KXWCOMMHLZORVA::OnSetPlaybackFlowRate},
    };
    for (const auto& [build, read] : optionReaders) {
        id = build();
        ASSERT_EQ(reply(id, R"([{"videoDevId":")" + h + R"(","errorCode":0}])"), 0);
        KXArrayList<KXWZorvaPlaybackOptResp_s> results;
        (c.*read)(id, &results);
        ASSERT_EQ(results.Count(), 1);
        // The entry is there, but its 5000-character device id is not copied in part: the field
        // stays empty, so a caller never sees a shortened id.
        EXPECT_STREQ(results.Get(0)->videoDevId, "");
    }
    const int64_t one[] = {1};
    id = c.GetStoragesById(one, 1, nullptr);
    ASSERT_EQ(
        reply(id, R"([{"devId":1,"storages":[)" +
                      repeatJoined(
                          300,
                          [&](int) {
                              return R"({"storageType":1,"storageDevId":2,"storageDevName":")" + h +
                                     R"(","protocol":")" + h + R"("})";
                          }) +
                      "]}]"),
        0);
    KXArrayList<KXWZorvaStorages_s> storages;
    c.OnGetStoragesById(id, &storages);
    ASSERT_EQ(storages.Count(), 1);
    // 300 storages were sent, each with oversized texts, and the list still fills up to its limit
    // and stops there.
    EXPECT_EQ(storages.Get(0)->storages.Count(), KXWZORVA_MAX_STORAGES);

    id = c.SearchYear(&ids, 2024, 0, nullptr);
    // 400 dates are more than a year has days, and each one is also far too long, so the count
    // limit and the text limit are tested together.
    ASSERT_EQ(reply(id, R"([{"videoDevId":")" + h + R"(","dates":[)" +
                            repeatJoined(400, [&](int) { return "\"" + h + "\""; }) + "]}]"),
              0);
    KXArrayList<ZorvaSearchYearResult> years;
    c.OnSearchYear(id, &years);
    ASSERT_EQ(years.Count(), 1);
    const char pair[2][64] = {"1", ""};
    id = c.SearchVideo(pair, 0, 0, 0, 99, nullptr);
    ASSERT_EQ(reply(id, R"({"videos":[{"startTime":1,"endTime":2,"size":3,"sourceType":1,)"
                        R"("sourceName":")" +
                            h + R"(","sourceId":")" + h + R"(","videoType":[)" +
                            repeatJoined(1000, [](int i) { return std::to_string(i); }) + "]}]}"),
              0);
    KXArrayList<ZorvaSearchVideoResult> videos;
    // The user id output may be null, whereas a null list is refused; the reply has no "userId"
    // either.
    c.OnSearchVideo(id, &videos, nullptr);
    ASSERT_EQ(videos.Count(), 1);
    // The types sent are 0 to 999, so the last place holds its own index.
    EXPECT_EQ(videos.Get(0)->videoTypes[31], 31);
    id = c.SearchVideoV3(&ids, 0, 0, 0, 499, nullptr);
    // Every third text, starting with the first, is 5000 characters long and the rest are "12".
    // The 1200 elements are also more than the 500 recordings a day can hold.
    const std::string longTimes =
        "[" + repeatJoined(1200, [&](int i) { return i % 3 ? "\"12\"" : "\"" + h + "\""; }) + "]";
    // The same array is used for starts, ends and types, while "size" and "total" are missing, so
    // the reader has to cope with absent arrays next to overlong ones.
    ASSERT_EQ(reply(id, R"({"videos":[{"videoDevId":")" + h + R"(","storageDevId":")" + h +
                            R"(","errorCode":0,"startTime":)" + longTimes + R"(,"endTime":)" +
                            longTimes + R"(,"videoType":)" + longTimes + "}]}"),
              0);
    KXArrayList<ZorvaSearchMultiDevVideoResult> days;
    // The total output is optional, like the user id of the single-device search.
    c.OnSearchVideoV3(id, &days, nullptr);
    ASSERT_EQ(days.Count(), 1);
    // Checks the bound only, which is what keeps the writes inside the fixed array of recordings.
    EXPECT_LE(days.Get(0)->count, KXWZORVA_MAX_DAY_VIDEOS);
}
