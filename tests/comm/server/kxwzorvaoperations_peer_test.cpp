/*
 * Drives a client object against a local HTTPS peer loaded with scripted replies and checks both
 * directions: the values read out of the replies and the JSON the client sent. Each operation runs
 * in the same cycle: a request method returns an id, finish(id) gives a result whose iParam0 must
 * be 0, and where a reply carries data the matching On method reads it by that id. Values from one
 * reply feed later requests, such as a session id or a paging position. At the end peer.requests()
 * returns what arrived in order of arrival, so adding or moving a call in a test shifts the
 * indexes used on seen.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "comm/engine/engine_fixture.h"
#include "comm/server/kxwcommhlzorva.h"
#include "comm/server/zorva_peer_fixture.h"

using commtest::sameJson;
using zorvapeer::certs;
using zorvapeer::Client;
using zorvapeer::Reply;
using zorvapeer::Seen;
using zorvapeer::ServerPeer;

namespace {

// The comma goes in front of each item except the one at from, so a range of 0 to 3 gives three
// items and two commas, with no trailing comma to break the JSON array. When from is not below to,
// the loop never runs and the result is an empty string.
std::string joined(int from, int to, const std::function<std::string(int)>& item) {
    std::string out;
    for (int i = from; i < to; ++i) {
        out += (i > from ? "," : "") + item(i);
    }
    return out;
}

// One page of a 23-device group: devices from+1 … to, and the group's last position.
std::string groupPage(int from, int to) {
    // currentOrderId is 23 on whichever page is built, because it describes the group and not the
    // page; the paging loop compares its position with it to know when to stop.
    return R"({"error_code":0,"result":{"currentOrderId":23,"deviceList":[)" +
           joined(from, to,
                  [](int i) {
                      // i counts from zero while devId and orderId are i + 1, so groupPage(10, 20)
                      // holds d11 to d20 with orders 11 to 20.
                      return R"({"devId":"d)" + std::to_string(i + 1) +
                             R"(","deviceName":"cam","orderId":)" + std::to_string(i + 1) +
                             R"(,"projectName":"p","regionName":"r"})";
                  }) +
           "]}}";
}

}  // namespace

// Tour groups against the python HTTPS peer: a group added without devices, the list, and a
// 23-device group read page by page (10 at a time) by the paging rule.
TEST(ZorvaOperationsPeer, TourGroups) {
    ASSERT_TRUE(certs().made);
    // The three paging entries share one path, so each also carries the piece of request body that
    // belongs to its page: orderId 0, 10 and 20, which is the last order of the page before it.
    ServerPeer peer({
        {"/vurn/account/v1/addDeviceGroup",
         R"({"error_code":0,"result":{"deviceGroupId":17},"failList":[]})"},
        {"/vurn/account/v1/getDeviceGroupList",
         R"({"error_code":0,"result":{"deviceGroupList":[{"deviceGroupId":17,)"
         R"("deviceGroupName":"hall","screenCount":4,"touringInterval":30,"deviceGroupSize":23}]}})"},
        {"/vurn/account/v1/getDeviceListInGroup", groupPage(0, 10), {}, R"("orderId":0,)"},
        {"/vurn/account/v1/getDeviceListInGroup", groupPage(10, 20), {}, R"("orderId":10,)"},
        {"/vurn/account/v1/getDeviceListInGroup", groupPage(20, 23), {}, R"("orderId":20,)"},
        {"/vurn/account/v1/deleteDeviceGroup", R"({"error_code":0})"},
    });
    ASSERT_TRUE(peer.started());
    Client c(peer.port());
    KXWCOMMHLZORVA& z = *c.client;

    // A null device array with count 0 is accepted and stands for a group without devices; the
    // request still carries devIdList as an empty array, as the check on seen[0] shows.
    int id = z.AddDeviceGroup("hall", 4, 30, nullptr, 0, &c.queue);
    ASSERT_EQ(c.finish(id).iParam0, 0);
    int32_t groupId = 0;
    EXPECT_EQ(z.OnAddDeviceGroup(id, &groupId), 0);
    EXPECT_EQ(groupId, 17);

    id = z.GetDeviceGroupList(&c.queue);
    ASSERT_EQ(c.finish(id).iParam0, 0);
    KXArrayList<KXWZorvaTourGroup_s> groups;
    ASSERT_EQ(z.OnGetDeviceGroupList(id, &groups), 0);
    ASSERT_EQ(groups.Count(), 1);
    // The pointer goes to the record held by groups, so it is valid only while that list keeps the
    // record; the pages read below are collected in this record's own device list.
    KXWZorvaTourGroup_s* group = groups.Get(0);
    EXPECT_EQ(group->deviceGroupSize, 23);

    int32_t position = 0;
    int32_t current = 0;
    int pages = 0;
    // Position runs 0, 10, 20 and then 23, where 23 < 23 ends the loop after three pages. The
    // limit of five pages keeps a position that stops advancing from looping forever.
    do {
        id = z.GetDeviceListInGroup(group->deviceGroupId, position, 10, &c.queue);
        ASSERT_EQ(c.finish(id).iParam0, 0);
        // The same device list is passed for each page and the reader adds to it, which is why 23
        // devices are there at the end and not just the last three.
        ASSERT_EQ(z.OnGetDeviceListInGroup(id, &group->devices, &current), 0);
        // The next position comes from the devices gathered so far, not from pages times 10, so
        // this must run after the page has been read into the list.
        position = KXWZorvaTourGroupNextOrderId(group->devices);
        ++pages;
    } while (position < current && pages < 5);
    EXPECT_EQ(pages, 3);
    ASSERT_EQ(group->devices.Count(), 23);
    EXPECT_STREQ(group->devices.Get(22)->devId, "d23");
    // Index 10 is the first device of the second page; order 11 there shows that pages join
    // without a gap or a repeat.
    EXPECT_EQ(group->devices.Get(10)->orderId, 11);

    id = z.DeleteDeviceGroup(17, &c.queue);
    ASSERT_EQ(c.finish(id).iParam0, 0);
    EXPECT_EQ(z.OnDeleteDeviceGroup(id), 0);

    const std::vector<Seen> seen = peer.requests();
    // One add, one list, three pages and one delete make six requests, so seen[4] is the third
    // page and seen[5] the delete.
    ASSERT_EQ(seen.size(), 6u);
    EXPECT_TRUE(sameJson(seen[0].body, R"({"deviceGroupName":"hall","screenCount":4,)"
                                       R"("touringInterval":30,"devIdList":[]})"));
    EXPECT_TRUE(sameJson(seen[1].body, "{}"));
    EXPECT_TRUE(sameJson(seen[4].body, R"({"deviceGroupId":17,"orderId":20,"limit":10})"));
    EXPECT_TRUE(sameJson(seen[5].body, R"({"deviceGroupId":17})"));
}

// The alarm log against the peer: a page with its filters and sort, a read mark by id and the
// recording device of an alarm (version 2, top-level list).
TEST(ZorvaOperationsPeer, AlarmLog) {
    ASSERT_TRUE(certs().made);
    // The second log entry leaves out iconId and alarmContent on purpose of the checks below,
    // which need one entry with the optional keys and one without.
    ServerPeer peer({
        {"/vurn/logManager/v1/queryAlarmLog",
         R"({"error_code":0,"result":{"total":2,"list":[{"logId":5,"logTime":1700000000200,)"
         R"("screenWarningMark":0,"readMark":0,"videoMark":1,"projectId":"p1","sourceId":"s1",)"
         R"("alarmObj":"cam","alarmName":"door","alarmSourceType":"ipc","systemType":"video",)"
         R"("triggerSourceType":"motion","iconId":2,"alarmContent":"opened"},)"
         R"({"logId":6,"logTime":1700000000300,"screenWarningMark":1,"readMark":0,"videoMark":0,)"
         R"("projectId":"p1","sourceId":"s2","alarmObj":"cam2","alarmName":"door",)"
         R"("alarmSourceType":"ipc","systemType":"video","triggerSourceType":"motion"}]}})"},
        {"/vurn/logManager/v1/setLogRead", R"({"error_code":0})"},
        {"/vurn/logManager/v2/getRecordUnionDeviceInfo",
         R"({"error_code":0,"result":[{"unionDevId":"nvr-1","unionDevName":"Recorder"}]})"},
    });
    ASSERT_TRUE(peer.started());
    Client c(peer.port());
    KXWCOMMHLZORVA& z = *c.client;

    // The filters come in three groups by value type (text, int, 64-bit time) followed by the
    // sort. The request merges the three groups into a single filterAnd object and keeps the sort
    // apart.
    int id = z.CommReqToGetAlertMessages(0, 20, {{"projectId", "p1"}, {"alarmName", "door"}},
                                         {{"readMark", 0}, {"containChildProject", 1}},
                                         {{"logTimeGe", 1700000000100LL}}, {{"logTime", "desc"}},
                                         &c.queue);
    ASSERT_EQ(c.finish(id).iParam0, 0);
    std::vector<AlertMessageData> messages;
    int32_t count = 0;
    int32_t total = 0;
    EXPECT_EQ(z.OnQueryAlarmLog(&messages, &count, &total, id), 0);
    ASSERT_EQ(count, 2);
    EXPECT_EQ(total, 2);
    EXPECT_EQ(messages[0].iconId, 2);
    EXPECT_EQ(messages[0].alarmContent, "opened");
    // The entry has no iconId, and -1 marks that, so a missing icon stays distinct from an icon
    // numbered 0.
    EXPECT_EQ(messages[1].iconId, -1);
    EXPECT_TRUE(messages[1].screenWarningMark);

    // The ids come from the parsed messages, so the body's idList of 5 and 6 also proves that
    // logId was read correctly. The readMark of 1 is added by the client.
    id = z.CommReqToSetReadForMessages({messages[0].logId, messages[1].logId}, "p1", &c.queue);
    ASSERT_EQ(c.finish(id).iParam0, 0);

    id = z.GetRecordUnionDeviceInfo("p1", 5, &c.queue);
    ASSERT_EQ(c.finish(id).iParam0, 0);
    KXArrayList<KXWZorvaRecordUnionDevice_s> devices;
    EXPECT_EQ(z.OnGetRecordUnionDeviceInfo(id, &devices), 0);
    ASSERT_EQ(devices.Count(), 1);
    EXPECT_STREQ(devices.Get(0)->unionDevId, "nvr-1");
    EXPECT_STREQ(devices.Get(0)->unionDevName, "Recorder");

    const std::vector<Seen> seen = peer.requests();
    ASSERT_EQ(seen.size(), 3u);
    // The time bound is passed in as 1700000000100 and appears in the body as 1700000000101, one
    // higher; the other filter values go out unchanged.
    EXPECT_TRUE(sameJson(seen[0].body,
                         R"({"start":0,"limit":20,"filterAnd":{"projectId":"p1","alarmName":"door",)"
                         R"("readMark":0,"containChildProject":1,"logTimeGe":1700000000101},)"
                         R"("sort":{"logTime":"desc"}})"));
    EXPECT_TRUE(sameJson(seen[1].body, R"({"idList":[5,6],"projectId":"p1","readMark":1})"));
    // The path is compared explicitly because this method lives under v2, unlike the two log
    // requests before it.
    EXPECT_EQ(seen[2].path, "/vurn/logManager/v2/getRecordUnionDeviceInfo");
    EXPECT_TRUE(sameJson(seen[2].body, R"({"projectId":"p1","logId":5})"));
}

// A download session as the player runs it (channel, URL by its session id, delete) and an
// upload as the upload task runs it (start, progress until 1000, cancel), against the peer.
TEST(ZorvaOperationsPeer, DownloadAndUpload) {
    ASSERT_TRUE(certs().made);
    // The peer hands out 100 characters and the client gives back the first 63, leaving room for
    // the terminator. The later requests are expected to carry the cut id, since the caller has no
    // other.
    const std::string longSession(100, 'q');
    const std::string cutSession(63, 'q');
    ServerPeer peer({
        {"/vurn/playback/v2/addDownloadFileChn",
         R"({"error_code":0,"result":{"sessionId":")" + longSession + R"("}})"},
        {"/vurn/playback/v1/getDownLoadUrl",
         R"({"error_code":0,"result":{"url":"rtsp://127.0.0.1:554/dl-1"}})", {}, cutSession},
        {"/vurn/playback/v1/deleteDownloadFileChn", R"({"error_code":0})"},
        {"/vurn/playback/v1/uploadToServer", R"({"error_code":0,"result":{"sessionId":"up-5"}})"},
        {"/vurn/playback/v1/getUploadToServerProcess",
         R"({"error_code":0,"result":{"process":400}})"},
        {"/vurn/playback/v1/getUploadToServerProcess",
         R"({"error_code":0,"result":{"process":1000}})"},
        {"/vurn/playback/v1/cancelUploadToServer", R"({"error_code":0})"},
    });
    ASSERT_TRUE(peer.started());
    Client c(peer.port());
    KXWCOMMHLZORVA& z = *c.client;

    KXWZorvaDownloadChanReq_s download;
    std::strcpy(download.videoDevId, "101");
    std::strcpy(download.storageDevId, "900");
    // The count of 3 covers the -1 in the middle as well. Negative types are skipped when the body
    // is built, so 1, -1, 3 is sent as [1,3].
    download.videoType[0] = 1;
    download.videoType[1] = -1;
    download.videoType[2] = 3;
    download.videoTypeCount = 3;
    download.startTime = 1704038400;
    // An end time of -1 means the key is left out: the expected body has startTime but no endTime.
    download.endTime = -1;
    int id = z.AddDownloadFileChn(&download, &c.queue);
    ASSERT_EQ(c.finish(id).iParam0, 0);
    char session[KXWZORVA_SESSION_ID_SIZE] = "";
    EXPECT_EQ(z.OnAddDownloadFileChn(id, session), 0);
    EXPECT_EQ(std::string(session), cutSession);
    id = z.GetDownLoadUrl("101", "900", "", session, &c.queue);
    ASSERT_EQ(c.finish(id).iParam0, 0);
    char url[KXWZORVA_URL_SIZE] = "";
    EXPECT_EQ(z.OnGetDownLoadUrl(id, url), 0);
    EXPECT_STREQ(url, "rtsp://127.0.0.1:554/dl-1");
    id = z.DeleteDownloadFileChn("101", "900", "", session, &c.queue);
    ASSERT_EQ(c.finish(id).iParam0, 0);

    KXWZorvaUploadToServerReq_s upload;
    std::strcpy(upload.videoDevId, "101");
    std::strcpy(upload.username, "ftp");
    std::strcpy(upload.password, "Up#Load77");
    // For an upload the type is a single value, and -1 again drops the key from the body instead
    // of sending a negative number.
    upload.videoType = -1;
    upload.startTime = 1704038400;
    upload.endTime = 1704042000;
    id = z.UploadToServer(&upload, &c.queue);
    ASSERT_EQ(c.finish(id).iParam0, 0);
    char uploadSession[KXWZORVA_SESSION_ID_SIZE] = "";
    EXPECT_EQ(z.OnUploadToServer(id, uploadSession), 0);
    EXPECT_STREQ(uploadSession, "up-5");
    std::vector<int32_t> progress;
    int32_t process = 0;
    // The two process replies share a path and are used up in order: 400 keeps the loop going and
    // 1000 ends it. The size limit of five bounds the polling if 1000 is never reported.
    do {
        id = z.GetUploadToServerProcess(uploadSession, &c.queue);
        ASSERT_EQ(c.finish(id).iParam0, 0);
        ASSERT_EQ(z.OnGetUploadToServerProcess(id, &process), 0);
        progress.push_back(process);
    } while (process < 1000 && progress.size() < 5);
    EXPECT_EQ(progress, (std::vector<int32_t>{400, 1000}));
    id = z.CancelUploadToServer(uploadSession, &c.queue);
    ASSERT_EQ(c.finish(id).iParam0, 0);

    const std::vector<Seen> seen = peer.requests();
    // Three download requests, the upload start, two progress polls and the cancel make seven,
    // which puts the cancel at index 6.
    ASSERT_EQ(seen.size(), 7u);
    EXPECT_TRUE(sameJson(seen[0].body, R"({"videoDevId":"101","storageDevId":"900",)"
                                       R"("videoType":[1,3],"startTime":1704038400})"));
    EXPECT_TRUE(sameJson(seen[1].body, R"({"videoDevId":"101","storageDevId":"900",)"
                                       R"("sessionId":")" + cutSession + R"("})"));
    EXPECT_TRUE(sameJson(seen[2].body, R"({"videoDevId":"101","storageDevId":"900",)"
                                       R"("sessionId":")" + cutSession + R"("})"));
    // The two login fields are nested under downloadInfo, while the device and times stay at the
    // top level.
    EXPECT_TRUE(sameJson(seen[3].body,
                         R"({"videoDevId":"101","startTime":1704038400,"endTime":1704042000,)"
                         R"("downloadInfo":{"username":"ftp","password":"Up#Load77"}})"));
    EXPECT_TRUE(sameJson(seen[6].body, R"({"sessionId":"up-5"})"));
}

// Server-side PTZ, presets and record configuration against the peer.
TEST(ZorvaOperationsPeer, PtzPresetsAndRecording) {
    ASSERT_TRUE(certs().made);
    // One motionCtrl entry, with true as its last field, answers both the start and the stop
    // request. In the record list, device d1 has two expand entries and d2 has one, which matters
    // for the count checked below.
    ServerPeer peer({
        {"/vurn/ptz/v1/motionCtrl", R"({"error_code":0})", {}, "", "reply", true},
        {"/vurn/ptz/v1/getAllPresets",
         R"({"error_code":0,"result":{"ids":["1","12"],"presetNames":["door","gate"]}})"},
        {"/vurn/record/v1/getRecordCfgs",
         R"({"error_code":0,"result":{"total":3,"list":[{"devId":"d1","devName":"cam",)"
         R"("parentId":"","ip":"10.0.0.2","storageNum":1,"devStorageType":0,"expand":[{"id":1,)"
         R"("isParent":0,"recordSwitch":1,"streamType":0,"recordPlanId":2,)"
         R"("recordPlanName":"all day","storageType":1,"storageDevId":"st","storageDevName":"s"},)"
         R"({"id":2,"recordPlanName":"second"}]},{"devId":"d2","devName":"cam2","parentId":"",)"
         R"("ip":"","storageNum":1,"devStorageType":1,"expand":[{"id":3,"isParent":0,)"
         R"("recordSwitch":0,"streamType":1,"recordPlanId":4,"recordPlanName":"night",)"
         R"("storageType":0,"storageDevId":"","storageDevName":""}]}]}})"},
        {"/vurn/record/v1/addRecordCfgs", R"({"error_code":0})"},
        {"/vurn/record/v1/getAllRecordPlans", R"({"error_code":0,"result":{}})"},
    });
    ASSERT_TRUE(peer.started());
    Client c(peer.port());
    KXWCOMMHLZORVA& z = *c.client;

    // Speed travels as text with six decimals: 4/7 is 0.5714285..., sent as "0.571429". The stop
    // request that follows still carries a speed, "0.000000".
    int id = z.MotionCtrl("cam-1", 3, 1, 4.0f / 7.0f, &c.queue);
    ASSERT_EQ(c.finish(id).iParam0, 0);
    id = z.MotionCtrl("cam-1", 0, 0, 0.0f, &c.queue);
    ASSERT_EQ(c.finish(id).iParam0, 0);
    id = z.GetAllPresets("cam-1", &c.queue);
    ASSERT_EQ(c.finish(id).iParam0, 0);
    KXArrayList<KXWZorvaPreset_s> presets;
    // The reply holds no maximum, so the -1 set here must survive the read; a caller has to preset
    // this value to recognise that case.
    int32_t maxNumber = -1;
    EXPECT_EQ(z.OnGetAllPresets(id, &presets, &maxNumber), 0);
    ASSERT_EQ(presets.Count(), 2);
    // The peer sends ids as strings and names in a separate array; the reader turns "12" into a
    // number and pairs both arrays by index.
    EXPECT_EQ(presets.Get(1)->presetId, 12);
    EXPECT_STREQ(presets.Get(0)->presetName, "door");
    EXPECT_EQ(maxNumber, -1);

    id = z.GetRecordCfgs(0, 2, "p1", 3, &c.queue);
    ASSERT_EQ(c.finish(id).iParam0, 0);
    KXArrayList<KXWZorvaRecordCfg_s> configs;
    EXPECT_EQ(z.OnGetRecordCfgs(id, &configs), 0);
    // One record is made per device, from its first expand entry. The entry with id 2 under d1 is
    // therefore not in the list, and index 1 is d2's entry with id 3.
    ASSERT_EQ(configs.Count(), 2);
    EXPECT_STREQ(configs.Get(0)->recordPlanName, "all day");
    EXPECT_EQ(configs.Get(1)->id, 3);
    EXPECT_EQ(configs.Get(1)->streamType, 1);

    // The numbers 1, 0, 2, 1 become recordSwitch, streamType, recordPlanId and storageType in that
    // order. As they are plain integers, swapped arguments would compile and only show in the body
    // check.
    id = z.AddRecordCfgs({}, 1, 0, 2, 1, "st", &c.queue);
    ASSERT_EQ(c.finish(id).iParam0, 0);
    id = z.GetAllRecordPlans(&c.queue);
    ASSERT_EQ(c.finish(id).iParam0, 0);
    KXArrayList<KXWZorvaRecordPlan_s> plans;
    // A result object without a plan list counts as success with zero plans, not as a failed read.
    EXPECT_EQ(z.OnGetAllRecordPlans(id, &plans), 0);
    EXPECT_EQ(plans.Count(), 0);

    const std::vector<Seen> seen = peer.requests();
    ASSERT_EQ(seen.size(), 6u);
    EXPECT_TRUE(sameJson(seen[0].body,
                         R"({"id":"cam-1","direction":3,"startOrNot":1,"speed":"0.571429"})"));
    EXPECT_TRUE(sameJson(seen[1].body,
                         R"({"id":"cam-1","direction":0,"startOrNot":0,"speed":"0.000000"})"));
    EXPECT_TRUE(sameJson(seen[2].body, R"({"id":"cam-1"})"));
    EXPECT_TRUE(sameJson(seen[3].body,
                         R"({"start":0,"limit":2,"filterAnd":{"projectId":"p1","regionId":3}})"));
    EXPECT_TRUE(sameJson(seen[4].body, R"({"devIds":[],"storageList":[{"recordSwitch":1,)"
                                       R"("streamType":0,"recordPlanId":2,"storageType":1,)"
                                       R"("storageDevId":"st"}]})"));
    EXPECT_EQ(seen[5].path, "/vurn/record/v1/getAllRecordPlans");
    EXPECT_TRUE(sameJson(seen[5].body, "{}"));
}
