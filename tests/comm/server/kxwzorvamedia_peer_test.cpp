/*
 * Runs the media calls of KXWCOMMHLZORVA against a local HTTPS peer with canned replies: live
 * preview, playback, recording search and the devices of a region. The order inside a session
 * matters, since the session id read from the add reply is passed to the calls that follow. Two
 * helpers build playback ids and long JSON lists for these tests. Wait times are read between
 * sending a request and finishing it, and the bodies the peer recorded are compared at the end in
 * call order.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "comm/engine/engine_fixture.h"
#include "comm/server/kxwcommhlzorva.h"
#include "comm/server/zorva_peer_fixture.h"
#include "support/log_capture.h"
#include "util/base/kxwlog.h"

using commtest::sameJson;
using zorvapeer::certs;
using zorvapeer::Client;
using zorvapeer::Seen;
using zorvapeer::ServerPeer;

namespace {

// Returns a heap object that the callers hand straight to a list, keeping no pointer to delete. An
// empty storage or session text means the key is left out of the request, as the expected bodies
// show. The texts are copied without a length check, so they have to fit their fields.
KXWZorvaPlaybackID_s* playbackId(const char* video, const char* storage, const char* session) {
    auto* id = new KXWZorvaPlaybackID_s();
    std::strcpy(id->videoDevId, video);
    std::strcpy(id->storageDevId, storage);
    std::strcpy(id->sessionId, session);
    return id;
}

// Puts a comma before each item but the first, so the result can stand between JSON brackets:
// three items 1, 2 and 3 give "1,2,3", and n = 0 gives an empty text.
std::string joined(int n, const std::function<std::string(int)>& item) {
    std::string out;
    for (int i = 0; i < n; ++i) {
        out += (i ? "," : "") + item(i);
    }
    return out;
}

}  // namespace

// A live-video session as the player runs it (channel, URL, delete), the multitrans URL of the
// live and the playback stream (same method, module by flag), and the two-way audio stream
// with its 20 000 ms wait and its reply.
TEST(ZorvaMediaPeer, PreviewSession) {
    ASSERT_TRUE(certs().made);
    ServerPeer peer({
        {"/vurn/preview/v1/addPreviewChn", R"({"error_code":0,"result":{"sessionId":"live-7"}})"},
        {"/vurn/preview/v1/getPreviewUrl",
         R"({"error_code":0,"result":{"url":"rtsp://127.0.0.1:554/live-7"}})"},
        {"/vurn/preview/v1/delPreviewChn", R"({"error_code":0})"},
        {"/vurn/preview/v1/getMultitransUrl",
         R"({"error_code":0,"result":{"rtspUrl":"rtsp://m/live","serverType":"mediaServerX"}})"},
        {"/vurn/playback/v1/getMultitransUrl",
         R"({"error_code":0,"result":{"rtspUrl":"rtsp://m/pb","serverType":"relay"}})"},
        {"/vurn/preview/v1/requestBidirectionStream",
         R"({"error_code":0,"result":{"port":7443,"connectionId":"conn-1","serverUrl":"127.0.0.1",)"
         R"("token":"tok-9","protocol":"wss","channel":1,"deviceType":"IPC"}})"},
    });
    ASSERT_TRUE(peer.started());
    Client c(peer.port());
    KXWCOMMHLZORVA& z = *c.client;

    int id = z.AddPreviewChn("1001", 1, &c.queue);
    ASSERT_EQ(c.finish(id).iParam0, 0);
    char session[KXWZORVA_SESSION_ID_SIZE] = {};
    // ASSERT, because the session id read here is an argument of the URL and delete calls below.
    ASSERT_EQ(z.OnAddPreviewChn(id, session), 0);
    EXPECT_STREQ(session, "live-7");
    id = z.GetPreviewUrl("1001", session, &c.queue);
    ASSERT_EQ(c.finish(id).iParam0, 0);
    char url[KXWZORVA_URL_SIZE] = {};
    ASSERT_EQ(z.OnGetPreviewUrl(id, url), 0);
    EXPECT_STREQ(url, "rtsp://127.0.0.1:554/live-7");
    id = z.DelPreviewChn("1001", session, &c.queue);
    ASSERT_EQ(c.finish(id).iParam0, 0);
    EXPECT_EQ(z.OnDelPreviewChn(id), 0);

    char rtsp[KXWZORVA_URL_SIZE] = {};
    char type[KXWZORVA_SERVER_TYPE_SIZE] = {};
    id = z.GetMultitransUrl("1001", 0, &c.queue);
    ASSERT_EQ(c.finish(id).iParam0, 0);
    // The buffer sizes are passed along, and the type reply is chosen to overflow: mediaServerX
    // has 12 letters and would need 13 bytes with its terminator, so the last letter is dropped.
    ASSERT_EQ(z.OnGetMultitransUrl(id, rtsp, sizeof(rtsp), type, sizeof(type)), 0);
    EXPECT_STREQ(rtsp, "rtsp://m/live");
    EXPECT_STREQ(type, "mediaServer");  // cut to the 12-byte buffer
    // Flag 1 sends the same call to the playback module instead of preview. rtsp is reused, so the
    // new URL also shows that the first one was overwritten.
    id = z.GetMultitransUrl("1001", 1, &c.queue);
    ASSERT_EQ(c.finish(id).iParam0, 0);
    ASSERT_EQ(z.OnGetMultitransUrl(id, rtsp, sizeof(rtsp), type, sizeof(type)), 0);
    EXPECT_STREQ(rtsp, "rtsp://m/pb");

    id = z.RequestBidirectionStream("1001", "voiceIntercom", &c.queue);
    // This wait is longer than the 5000 ms a plain region query gets in the last test, and is
    // asked for while the request is still open.
    EXPECT_EQ(c.timeoutOf(id), 20000);
    ASSERT_EQ(c.finish(id).iParam0, 0);
    KXWZorvaBidirectionStream_s stream{};
    ASSERT_EQ(z.OnRequestBidirectionStream(id, &stream), 0);
    EXPECT_EQ(stream.port, 7443);
    EXPECT_STREQ(stream.connectionId, "conn-1");
    EXPECT_STREQ(stream.token, "tok-9");
    EXPECT_STREQ(stream.deviceType, "IPC");

    const std::vector<Seen> seen = peer.requests();
    // Six calls were made. The preview calls name the camera "id", while the multitrans and audio
    // calls name it "devId", which the bodies below pin down.
    ASSERT_EQ(seen.size(), 6u);
    EXPECT_TRUE(sameJson(seen[0].body, R"({"id":"1001","streamType":1})"));
    EXPECT_TRUE(sameJson(seen[1].body, R"({"id":"1001","sessionId":"live-7"})"));
    EXPECT_EQ(seen[2].path, "/vurn/preview/v1/delPreviewChn");
    EXPECT_TRUE(sameJson(seen[2].body, R"({"id":"1001","sessionId":"live-7"})"));
    EXPECT_EQ(seen[3].path, "/vurn/preview/v1/getMultitransUrl");
    EXPECT_EQ(seen[4].path, "/vurn/playback/v1/getMultitransUrl");
    EXPECT_TRUE(sameJson(seen[4].body, R"({"devId":"1001"})"));
    EXPECT_EQ(seen[5].path, "/vurn/preview/v1/requestBidirectionStream");
    EXPECT_TRUE(sameJson(seen[5].body, R"({"devId":"1001","requestType":"voiceIntercom"})"));
}

// A playback session as the player runs it: the channel added with version 2 and a 30 000 ms
// wait ("storageDevId" only where an entry has one, negative times left out, the scale "1/2"),
// a refused entry without a session id, the URL, pause, seek with a new speed, delete; and the
// storages of two devices.
TEST(ZorvaMediaPeer, PlaybackSession) {
    ASSERT_TRUE(certs().made);
    ServerPeer peer({
        {"/vurn/playback/v2/addPlaybackChn",
         R"({"error_code":0,"result":[{"videoDevId":"101","errorCode":0,"sessionId":"pb-1"},)"
         R"({"videoDevId":"102","errorCode":-80703}]})"},
        {"/vurn/playback/v1/getPlaybackUrl",
         R"({"error_code":0,"result":[{"videoDevId":"101","errorCode":0,"url":"rtsp://p/1"}]})"},
        {"/vurn/playback/v1/suspendPlayback",
         R"({"error_code":0,"result":[{"videoDevId":"101","errorCode":0}]})"},
        {"/vurn/playback/v1/setPlaybackCfg",
         R"({"error_code":0,"result":[{"videoDevId":"101","errorCode":0}]})"},
        {"/vurn/playback/v1/deletePlaybackChn",
         R"({"error_code":0,"result":[{"videoDevId":"101","errorCode":0}]})"},
        {"/vurn/playback/v1/getStoragesById",
         R"({"error_code":0,"result":[{"devId":101,"storages":[{"storageType":1,)"
         R"("storageDevId":900,"storageDevName":"Recorder","protocol":"private"}]},)"
         R"({"devId":102,"storages":[]}]})"},
    });
    ASSERT_TRUE(peer.started());
    Client c(peer.port());
    KXWCOMMHLZORVA& z = *c.client;

    KXWZorvaPlaybackAddChanReq_s add;
    add.ids.Add(playbackId("101", "", ""));
    // The second id names a storage device and the first does not, which covers both forms of an
    // entry in one request.
    add.ids.Add(playbackId("102", "900", ""));
    add.videoType[0] = 1;
    add.videoType[1] = 2;
    // The count says how many slots of videoType are sent; the expected body holds exactly [1,2].
    add.videoTypeCount = 2;
    add.startTime = 1704038400;
    // A negative time means not set: the expected body has startTime but no endTime.
    add.endTime = -1;
    // Numerator and denominator become the text "1/2", half speed; the later 2 and 1 become "2/1",
    // double speed.
    KXWZorvaFormatScale(add.scale, 1, 2);
    int id = z.AddPlaybackChn(&add, &c.queue);
    EXPECT_EQ(c.timeoutOf(id), 30000);
    ASSERT_EQ(c.finish(id).iParam0, 0);
    KXArrayList<KXWZorvaPlaybackAddChanResp_s> added;
    ASSERT_EQ(z.OnAddPlaybackChn(id, &added), 0);
    // The refused entry keeps its place in the list with its error code and an empty session id,
    // so a caller has to check errorCode for each entry before using the session.
    ASSERT_EQ(added.Count(), 2);
    EXPECT_STREQ(added.Get(0)->sessionId, "pb-1");
    EXPECT_EQ(added.Get(1)->errorCode, -80703);
    EXPECT_STREQ(added.Get(1)->sessionId, "");

    KXArrayList<KXWZorvaPlaybackID_s> ids;
    // From here on the entry carries the session id from the add reply, and the expected bodies of
    // the URL, pause and speed calls contain it.
    ids.Add(playbackId("101", "", added.Get(0)->sessionId));
    id = z.GetPlaybackUrl(&ids, &c.queue);
    ASSERT_EQ(c.finish(id).iParam0, 0);
    KXArrayList<KXWZorvaPlaybackUrlResp_s> urls;
    ASSERT_EQ(z.OnGetPlaybackUrl(id, &urls), 0);
    ASSERT_EQ(urls.Count(), 1);
    EXPECT_STREQ(urls.Get(0)->url, "rtsp://p/1");

    // One list serves three calls on purpose: pause, new speed and delete append one entry each,
    // so the count at the end is 1 + 1 + 1 = 3. The On... methods do not empty the list first, and
    // a caller wanting a single reply has to pass a fresh one.
    KXArrayList<KXWZorvaPlaybackOptResp_s> options;
    id = z.SuspendPlayback(&ids, 1, &c.queue);
    ASSERT_EQ(c.finish(id).iParam0, 0);
    EXPECT_EQ(z.OnSuspendPlayback(id, &options), 0);
    KXWZorvaPlaybackCfgReq_s cfg;
    cfg.ids.Add(playbackId("101", "", "pb-1"));
    // The two times lie 3600 seconds apart, so the seek asks for one hour. Both are set and both
    // appear in the body, unlike the negative end time of the add request.
    cfg.startTime = 1704040000;
    cfg.endTime = 1704043600;
    KXWZorvaFormatScale(cfg.scale, 2, 1);
    id = z.SetPlaybackCfg(&cfg, &c.queue);
    ASSERT_EQ(c.finish(id).iParam0, 0);
    EXPECT_EQ(z.OnSetPlaybackCfg(id, &options), 0);
    id = z.DeletePlaybackChn(&ids, &c.queue);
    ASSERT_EQ(c.finish(id).iParam0, 0);
    EXPECT_EQ(z.OnDeletePlaybackChn(id, &options), 0);
    EXPECT_EQ(options.Count(), 3);

    // Device ids are 64-bit numbers in this call and go out as numbers, [101,102], whereas the
    // playback calls send them as texts.
    const int64_t devices[] = {101, 102};
    id = z.GetStoragesById(devices, 2, &c.queue);
    ASSERT_EQ(c.finish(id).iParam0, 0);
    KXArrayList<KXWZorvaStorages_s> storages;
    ASSERT_EQ(z.OnGetStoragesById(id, &storages), 0);
    ASSERT_EQ(storages.Count(), 2);
    ASSERT_EQ(storages.Get(0)->storages.Count(), 1);
    EXPECT_EQ(storages.Get(0)->storages.Get(0)->storageDevId, 900);
    EXPECT_STREQ(storages.Get(0)->storages.Get(0)->storageDevName, "Recorder");
    // A device without storages still gets an entry with an empty inner list, so the result keeps
    // one entry for each device in the reply.
    EXPECT_EQ(storages.Get(1)->storages.Count(), 0);

    const std::vector<Seen> seen = peer.requests();
    ASSERT_EQ(seen.size(), 6u);
    EXPECT_TRUE(sameJson(
        seen[0].body, R"({"id":[{"videoDevId":"101"},{"videoDevId":"102","storageDevId":"900"}],)"
                      R"("videoType":[1,2],"startTime":1704038400,"scale":"1/2"})"));
    EXPECT_TRUE(sameJson(seen[1].body, R"({"id":[{"videoDevId":"101","sessionId":"pb-1"}]})"));
    EXPECT_TRUE(sameJson(seen[2].body,
                         R"({"suspendOrNot":1,"id":[{"videoDevId":"101","sessionId":"pb-1"}]})"));
    EXPECT_TRUE(sameJson(seen[3].body, R"({"startTime":1704040000,"endTime":1704043600,)"
                                       R"("scale":"2/1","id":[{"videoDevId":"101",)"
                                       R"("sessionId":"pb-1"}]})"));
    EXPECT_EQ(seen[4].path, "/vurn/playback/v1/deletePlaybackChn");
    EXPECT_TRUE(sameJson(seen[5].body, R"({"devIds":[101,102]})"));
}

// Recording search as the playback context pages it: the year of two devices; one device's day
// in pages of 100; several devices' day in pages of 500, where a first page of 600 recordings
// keeps 500 (one log line) with the type texts as numbers, and a short second page ends it.
TEST(ZorvaMediaPeer, RecordingSearch) {
    ASSERT_TRUE(certs().made);
    // The reply is laid out in columns: index i of startTime, endTime, size and videoType together
    // describes one recording. Recordings start 60 seconds apart and last 59, and types alternate
    // between "12" at even and "3" at odd indices, so a shifted column would show. Times and types
    // are texts here, sizes are numbers.
    const std::string firstPage =
        R"({"error_code":0,"result":{"total":600,"videos":[{"videoDevId":"101",)"
        R"("storageDevId":"900","errorCode":0,"startTime":[)" +
        joined(600, [](int i) { return "\"" + std::to_string(1704038400 + 60 * i) + "\""; }) +
        R"(],"endTime":[)" +
        joined(600, [](int i) { return "\"" + std::to_string(1704038459 + 60 * i) + "\""; }) +
        R"(],"size":[)" + joined(600, [](int) { return std::string("1024"); }) +
        R"(],"videoType":[)" +
        joined(600, [](int i) { return i % 2 ? std::string("\"3\"") : std::string("\"12\""); }) +
        "]}]}}";
    // Pages of one path are told apart by their startIdx text. "startIdx":0 does not occur within
    // "startIdx":100 or "startIdx":500, because the digit after the colon differs, so the entries
    // cannot be mixed up.
    ServerPeer peer({
        {"/vurn/playback/v1/searchYear",
         R"({"error_code":0,"result":[{"videoDevId":"101","dates":["0101","0102"]},)"
         R"({"videoDevId":"102","dates":["1130"]}]})"},
        {"/vurn/playback/v2/searchVideo",
         R"({"error_code":0,"result":{"userId":5,"videos":[)" +
             joined(100,
                    [](int i) {
                        // Each recording starts a minute after the one before, so its start time
                        // identifies its index; the end time is the same for all of them.
                        return R"({"startTime":)" + std::to_string(1704038400 + 60 * i) +
                               R"(,"endTime":1704042000,"size":10,"videoType":[1,2],)"
                               R"("sourceType":1,"sourceName":"Gate","sourceId":"g1"})";
                    }) +
             "]}}",
         {},
         R"("startIdx":0)"},
        {"/vurn/playback/v2/searchVideo",
         R"({"error_code":0,"result":{"userId":5,"videos":[]}})",
         {},
         R"("startIdx":100)"},
        {"/vurn/playback/v3/searchVideo", firstPage, {}, R"("startIdx":0)"},
        {"/vurn/playback/v3/searchVideo",
         R"({"error_code":0,"result":{"total":100,"videos":[{"videoDevId":"101",)"
         R"("storageDevId":"900","errorCode":0,"startTime":["1704074400"],)"
         R"("endTime":["1704074459"],"size":[1],"videoType":["7"]}]}})",
         {},
         R"("startIdx":500)"},
    });
    ASSERT_TRUE(peer.started());
    // The capture has to be in place before the page of 600 recordings is read, since the log
    // check further down looks for the line written then.
    testenv::LogCapture log;
    KXWLogSetLevel(2);
    KXWLogSetModule(1, 1);
    Client c(peer.port());
    KXWCOMMHLZORVA& z = *c.client;

    KXArrayList<KXWZorvaPlaybackID_s> ids;
    ids.Add(playbackId("101", "900", ""));
    ids.Add(playbackId("102", "", ""));
    int id = z.SearchYear(&ids, 2024, 1, &c.queue);
    EXPECT_EQ(c.timeoutOf(id), 30000);
    ASSERT_EQ(c.finish(id).iParam0, 0);
    KXArrayList<ZorvaSearchYearResult> years;
    ASSERT_EQ(z.OnSearchYear(id, &years), 0);
    // The result is a list of lists: the outer one follows the devices in the reply, the inner one
    // holds that device's dates as month and day, so "1130" is 30 November.
    ASSERT_EQ(years.Count(), 2);
    EXPECT_EQ(years.Get(0)->Count(), 2);
    ASSERT_EQ(years.Get(1)->Count(), 1);
    EXPECT_STREQ(years.Get(1)->Get(0)->date, "1130");

    // Row 0 is the video device and row 1 the storage device, as the request body shows.
    const char pair[2][64] = {"101", "900"};
    KXArrayList<ZorvaSearchVideoResult> videos;
    for (int start = 0;; start += 100) {
        // Both indices are inclusive, so start + 99 asks for 100 recordings: 0 to 99, then 100 to
        // 199. 1704038400 is 16:00 UTC on 31 December 2023, which is midnight of 1 January 2024 at
        // UTC+8; the expected searchDay 20240101 therefore depends on the day being taken in such
        // a zone, as UTC would give 20231231.
        id = z.SearchVideo(pair, 1704038400, 1, start, start + 99, &c.queue);
        EXPECT_EQ(c.timeoutOf(id), 30000);
        ASSERT_EQ(c.finish(id).iParam0, 0);
        // New recordings are appended to videos, so the size of a page is the growth of the list.
        // The first page adds 100 and the loop goes on; the second adds 0, which is under 100, and
        // ends it.
        const int before = videos.Count();
        // Declared anew for each page, so the 5 has to come from that page's reply, even from the
        // one without recordings.
        int32_t userId = 0;
        ASSERT_EQ(z.OnSearchVideo(id, &videos, &userId), 0);
        EXPECT_EQ(userId, 5);
        if (videos.Count() - before < 100) {
            break;
        }
    }
    ASSERT_EQ(videos.Count(), 100);
    // The last recording starts 60 * 99 = 5940 seconds after the first, at 1704044340.
    EXPECT_EQ(videos.Get(99)->startTime, 1704038400 + 60 * 99);
    EXPECT_EQ(videos.Get(0)->videoTypes[1], 2);
    EXPECT_STREQ(videos.Get(0)->sourceName, "Gate");

    KXArrayList<ZorvaSearchMultiDevVideoResult> days;
    int pages = 0;
    for (int start = 0;; start += 500) {
        // Here a page covers 500 inclusive indices, 0 to 499 and then 500 to 999, and one request
        // spans all the devices in ids.
        id = z.SearchVideoV3(&ids, 1704038400, 1, start, start + 499, &c.queue);
        EXPECT_EQ(c.timeoutOf(id), 30000);
        ASSERT_EQ(c.finish(id).iParam0, 0);
        int32_t total = 0;
        ASSERT_EQ(z.OnSearchVideoV3(id, &days, &total), 0);
        ++pages;
        // The loop ends on the total in the reply, not on the number of recordings kept: 600 goes
        // on, 100 stops. The count kept would mislead, as it is capped.
        if (total < 499) {
            break;
        }
    }
    EXPECT_EQ(pages, 2);
    // Entries gather over the pages and are not merged: both belong to device 101, one from each
    // page. Device 102 has no entry because neither reply mentions it.
    ASSERT_EQ(days.Count(), 2);
    const ZorvaSearchMultiDevVideoResult* first = days.Get(0);
    // The page holds 600 recordings but the struct has room for a fixed number, so reading stops
    // at index 499 and the rest of the page is dropped.
    ASSERT_EQ(first->count, KXWZORVA_MAX_DAY_VIDEOS);
    // The last recording kept starts 60 * 499 = 29940 seconds after the first, at 1704068340, and
    // ends 59 seconds later.
    EXPECT_EQ(first->videos[499].startTime, 1704038400 + 60 * 499);
    EXPECT_EQ(first->videos[499].endTime, 1704038459 + 60 * 499);
    EXPECT_EQ(first->videos[0].videoType, 12);
    EXPECT_EQ(first->videos[1].videoType, 3);
    EXPECT_EQ(first->videos[7].size, 1024);
    EXPECT_STREQ(first->storageDevId, "900");
    EXPECT_EQ(days.Get(1)->count, 1);
    EXPECT_EQ(days.Get(1)->videos[0].videoType, 7);
    EXPECT_TRUE(log.contains("device has too many recordings in one day\n")) << log.text();

    const std::vector<Seen> seen = peer.requests();
    // One year search, two pages for the single device and two for the several devices make five
    // requests.
    ASSERT_EQ(seen.size(), 5u);
    EXPECT_TRUE(sameJson(
        seen[0].body, R"({"id":[{"videoDevId":"101","storageDevId":"900"},{"videoDevId":"102"}],)"
                      R"("year":"2024"})"));
    EXPECT_TRUE(sameJson(seen[1].body, R"({"videoDevId":"101","storageDevId":"900",)"
                                       R"("searchDay":"20240101","startIdx":0,"endIdx":99})"));
    EXPECT_TRUE(sameJson(seen[2].body, R"({"videoDevId":"101","storageDevId":"900",)"
                                       R"("searchDay":"20240101","startIdx":100,"endIdx":199})"));
    EXPECT_EQ(seen[3].path, "/vurn/playback/v3/searchVideo");
    EXPECT_TRUE(sameJson(
        seen[4].body, R"({"id":[{"videoDevId":"101","storageDevId":"900"},{"videoDevId":"102"}],)"
                      R"("searchDay":"20240101","startIdx":500,"endIdx":999})"));
}

// The devices of a region as the tree loader reads them: with permissions (a 15 000 ms wait, 33
// codes keep 32, an entry without capabilities still appended) and without.
TEST(ZorvaMediaPeer, DevicesInRegions) {
    ASSERT_TRUE(certs().made);
    // Gives the codes 1 to 33, one more than a device can hold, so code i + 1 is expected at index
    // i and the last one is dropped.
    const std::string codes = joined(33, [](int i) { return std::to_string(i + 1); });
    ServerPeer peer({
        {"/vurn/regionDevice/v1/getDeviceInRegionWithPermission",
         R"({"error_code":0,"result":[{"devId":"21","devName":"Dock","deviceStatus":1,)"
         R"("parentId":"9","permissionList":[)" +
             codes +
             R"(],"previewCapabilityVo":{"preview":["local","p2p"],"playback":["local"],)"
             R"("download":["video"],"exstreams":["jpegStream"]}},)"
             R"({"devId":"22","devName":"Yard","deviceStatus":0,"parentId":"9",)"
             R"("permissionList":[2]}]})"},
        {"/vurn/regionDevice/v1/getDeviceInRegion",
         R"({"error_code":0,"result":[{"devInfoId":"31","devName":"Hall","parentId":"4"}]})"},
    });
    ASSERT_TRUE(peer.started());
    Client c(peer.port());
    KXWCOMMHLZORVA& z = *c.client;

    const int32_t wanted[] = {1, 2};
    int id = z.GetDeviceInRegionWithPermission(4, wanted, 2, &c.queue);
    EXPECT_EQ(c.timeoutOf(id), 15000);
    ASSERT_EQ(c.finish(id).iParam0, 0);
    KXArrayList<KXWZorvaDevice_s> devices;
    ASSERT_EQ(z.OnGetDeviceInRegionWithPermission(id, &devices), 0);
    ASSERT_EQ(devices.Count(), 2);
    // Index 31 holds code 32, so the first 32 codes are kept in order and 33 is cut without
    // failing the call.
    EXPECT_EQ(devices.Get(0)->iPermissionCount, 32);
    EXPECT_EQ(devices.Get(0)->aiPermissions[31], 32);
    // The ways are bits in a mask: "local" counts 1, as the playback value shows, and "p2p" adds
    // 2, so the preview list gives 3.
    EXPECT_EQ(devices.Get(0)->uPreviewWays, 3u);
    EXPECT_EQ(devices.Get(0)->uPlaybackWays, 1u);
    EXPECT_EQ(devices.Get(0)->uDownloadKinds, 1u);
    // Extra streams are stored as a list of codes instead of a mask; "jpegStream" becomes 2.
    EXPECT_EQ(devices.Get(0)->iExstreamCount, 1);
    EXPECT_EQ(devices.Get(0)->aiExstreams[0], 2);
    EXPECT_STREQ(devices.Get(1)->szDeviceName, "Yard");
    // The second device has no previewCapabilityVo, so its masks have to be 0 and not carry over
    // from the first.
    EXPECT_EQ(devices.Get(1)->uPreviewWays, 0u);

    id = z.GetDeviceInRegion(4, &c.queue);
    EXPECT_EQ(c.timeoutOf(id), 5000);
    ASSERT_EQ(c.finish(id).iParam0, 0);
    KXArrayList<KXWZorvaDevice_s> plain;
    ASSERT_EQ(z.OnGetDeviceInRegion(id, &plain), 0);
    // This reply names the id devInfoId instead of devId and has neither status nor permissions,
    // yet the device is still added to the same struct type.
    ASSERT_EQ(plain.Count(), 1);
    EXPECT_STREQ(plain.Get(0)->szParentId, "4");

    const std::vector<Seen> seen = peer.requests();
    ASSERT_EQ(seen.size(), 2u);
    // The region id goes out as a number in both calls, unlike the device move in the management
    // tests, which sends it as text.
    EXPECT_TRUE(sameJson(seen[0].body, R"({"regionId":4,"permissionList":[1,2]})"));
    EXPECT_TRUE(sameJson(seen[1].body, R"({"regionId":4})"));
}
