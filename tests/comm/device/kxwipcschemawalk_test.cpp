/*
 * Checks the IPC client's request builders and reply readers against the schema the client itself
 * holds. builders() returns a table of labelled calls; the main test runs them with a fresh client
 * on two routes, takes the one queued request, builds its text and hands that text to
 * expectDeclared. The reply side is a second table, kReadPaths, whose rows are looked up in the
 * schema without queuing a request. A last test covers the two ways an oversized text fails:
 * refused at the call, or queued and then built as an empty string. A new builder or reader key is
 * covered by adding a row to the matching table, since the loops visit whatever the tables hold.
 */
#include <cjson/cJSON.h>
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "comm/device/ipc_fixture.h"
#include "comm/device/schema_walk.h"

namespace {

using ipctest::channelRoute;
using ipctest::IpcClient;
using ipcwalk::expectDeclared;

using Call = std::function<int(IpcClient&, KXWIPCRoute_s)>;

// One row of the builder table: a label and a callable that makes one request. The arguments live
// inside the callable, so the test loop can treat builders with quite different signatures alike
// and supplies just the client and the route.
struct Builder {
    // Printed in failure traces, and also compared by EveryBuilderSendsOnlyDeclaredMembers to pick
    // out four rows that need special handling. Renaming GetImageList, GetSmartWhiteLamp,
    // GetSupplementLamp or AddRoiRegions here without changing the test would make that handling
    // silently stop applying. Where one builder has two rows, an added word keeps the labels
    // apart, as in "ModifyGreeterAudio user".
    const char* name;
    // Takes the client by reference because the request stays in that client's queue after the
    // call, where the test looks for it. The result is the builder's own return value: a comm id
    // of zero or more, or a negative code when the request was refused.
    Call call;
};

// Every builder of the user, PTZ, plan, tour, preset, storage, image, video and OSD requests
// with typical arguments.
std::vector<Builder> builders() {
    // The sample arguments are static because the lambdas below run after builders() has returned.
    // Static locals can be named in a lambda without a capture and stay alive until the program
    // ends; an ordinary local array would have to be captured, and a reference to it would dangle
    // by the time the test makes the call.
    static const int stays[] = {10, 20};
    static const int spots[] = {3, 5};
    static const float pans[] = {1.0f, 2.0f};
    static const float tilts[] = {0.5f, 0.25f};
    static const int numbers[] = {1, 2};
    // Getters such as GetMsgPushInfo pass a count of 3 and so offer the whole array, -1 included.
    // Setters such as SetMsgPushInfo pass 2, which limits them to -1 and 0 and matches the two
    // entries of kFamily. Keep -1 and 0 in front if entries are added.
    static const int kPush[] = {-1, 0, 2};
    static const int kChannels[] = {1, 2};
    static const char* const kIds[] = {"a", "b"};
    // Holds one 1 and one 0, so a builder that takes a list of flags sees both values in a single
    // request. It is passed beside kPush or kNumbers with a count of 2; the arrays are parallel
    // and must not become shorter than that count.
    static const int32_t kFamily[] = {1, 0};
    static const int32_t kNumbers[] = {1, 2};
    static const int32_t kTypes[] = {1, 2};
    // Rows of exactly 64 bytes, because the event builders take a pointer to char[64] rows. kIds
    // is an array of pointers and has a different type, so the two cannot be exchanged even though
    // both hold short strings.
    static const char kEvents[2][64] = {"e1", "e2"};
    // Every position gets a distinct value inside its own group of four, with negative numbers in
    // the first group, so the setter has to cope with signed values as well as positive ones.
    static const KXWFisheyeSettings_s kFisheye = {
        1, 90, 90, {-1, -2, -3, -4}, {1, 2, 3, 4}, {40, 50, 60, 70}};
    static const KXWAudioAlarmClockPlan_s kClock = {1, 0, "c", "0800", "lib", "bell"};
    static const KXWPlan_s kPlan = {1, 8, 0, 9, 0, 1};
    static const KXWRegion_s kRegion = {1, 2, 3, 4};
    // Three separate mask words. The first combines to 0x4000000B, that is bits 0, 1, 3 and 30;
    // the other two have one bit each, 17 and 13. Several event builders receive this same object
    // by pointer, so a change here alters the requests of all those rows.
    static const KXWEventKindMasks_s kMasks = {{0x1 | 0x2 | 0x8 | 0x40000000, 0x20000, 0x2000}};
    // Nineteen kinds: with the push plan module a request names at most 20 modules.
    static const KXWNotifyListFlags_s kFlags = {
        {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0}};
    // The lambda is called on the spot, which lets a const object be filled field by field. The
    // empty braces set every member to zero first, so just the three members assigned here differ
    // from zero, and a member added to the struct later starts at zero too.
    static const KXWPeopleAttrFilter_s kFilter = [] {
        KXWPeopleAttrFilter_s f{};
        f.gender_count = 1;
        f.lower_cloth_type_count = 2;
        f.accessory = 1;
        return f;
    }();
    // Each lambda has a type of its own, and std::function hides that difference so that they fit
    // in one vector. The rows are independent: the test gives each call a new client, so their
    // order has no effect on the result.
    return {
        {"ChangeUserInfo",
         [](IpcClient& c, KXWIPCRoute_s r) {
             // The strings differ from one another where they could be confused, such as "old" and
             // "new" or "c", "ct" and "nn", which makes the built text easy to read when this row
             // fails.
             return c.client->ChangeUserInfo("admin", "old", "new", "root", "c", "ct", "nn", 2, 1,
                                             1, "123456", &c.queue, r);
         }},
        {"CheckUserInfo",
         [](IpcClient& c, KXWIPCRoute_s r) {
             // The same builder is used in OversizedTextsAreRefused with a 65-character user name
             // and otherwise equal arguments. The five characters of "admin" show the accepted
             // case, the longer name the refused one.
             return c.client->CheckUserInfo("admin", "secret1", 2, &c.queue, r, nullptr);
         }},
        {"CheckFwVersion",
         [](IpcClient& c, KXWIPCRoute_s r) { return c.client->CheckFwVersion(&c.queue, r); }},
        {"CheckPluginsVer",
         [](IpcClient& c, KXWIPCRoute_s r) { return c.client->CheckPluginsVer(&c.queue, r); }},
        {"FwDownload",
         [](IpcClient& c, KXWIPCRoute_s r) { return c.client->FwDownload(&c.queue, r); }},
        {"MotorMove",
         [](IpcClient& c, KXWIPCRoute_s r) {
             return c.client->MotorMove(1, 2, &c.queue, r, nullptr);
         }},
        {"MotorMoveStep",
         [](IpcClient& c, KXWIPCRoute_s r) {
             return c.client->MotorMoveStep(3, &c.queue, r, nullptr);
         }},
        {"MotorMoveTo",
         [](IpcClient& c, KXWIPCRoute_s r) { return c.client->MotorMoveTo(1, 2, &c.queue, r); }},
        {"MotorSetConfig",
         [](IpcClient& c, KXWIPCRoute_s r) {
             return c.client->MotorSetConfig(1, 2, 3, &c.queue, r);
         }},
        {"MotorStop",
         [](IpcClient& c, KXWIPCRoute_s r) { return c.client->MotorStop(&c.queue, r); }},
        {"ManualCalibrate",
         [](IpcClient& c, KXWIPCRoute_s r) { return c.client->ManualCalibrate(&c.queue, r); }},
        {"GetMotorCapability",
         [](IpcClient& c, KXWIPCRoute_s r) { return c.client->GetMotorCapability(&c.queue, r); }},
        {"GetMotorStatus",
         [](IpcClient& c, KXWIPCRoute_s r) { return c.client->GetMotorStatus(&c.queue, r); }},
        {"GetPtzStatus",
         [](IpcClient& c, KXWIPCRoute_s r) { return c.client->GetPtzStatus(&c.queue, r); }},
        {"GotoHomePosition",
         [](IpcClient& c, KXWIPCRoute_s r) {
             return c.client->GotoHomePosition(1, 2, 3, &c.queue, r);
         }},
        {"StartFocus",
         [](IpcClient& c, KXWIPCRoute_s r) { return c.client->StartFocus(1, &c.queue, r); }},
        {"StartIris",
         [](IpcClient& c, KXWIPCRoute_s r) { return c.client->StartIris(1, &c.queue, r); }},
        {"StopFocus",
         [](IpcClient& c, KXWIPCRoute_s r) { return c.client->StopFocus(&c.queue, r); }},
        {"StopIris", [](IpcClient& c, KXWIPCRoute_s r) { return c.client->StopIris(&c.queue, r); }},
        {"AddAiPlan",
         [](IpcClient& c, KXWIPCRoute_s r) {
             // The plan is a local of this lambda and is gone when the call returns, whereas the
             // test builds the request text afterwards. The row therefore relies on the builder
             // having finished with the pointer before it returns.
             const KXWPlan_s plan{1, 8, 0, 12, 30, 1};
             return c.client->AddAiPlan(&plan, &c.queue, r);
         }},
        {"DeleteAiPlans",
         [](IpcClient& c, KXWIPCRoute_s r) {
             // The count must not exceed the length of the array, since the builder receives a
             // bare pointer and has no other way to know where the list ends. The same holds for
             // the other pointer and count pairs in this table.
             return c.client->DeleteAiPlans(numbers, 2, &c.queue, r);
         }},
        {"AddAudioAlarmClockPlan",
         [](IpcClient& c, KXWIPCRoute_s r) {
             // Starts from an all-zero plan, so text members that are not set are empty strings
             // and numbers are 0. ModifyAudioAlarmClock below uses kClock instead, where all the
             // listed members have a value, so the pair covers a sparse and a filled plan.
             KXWAudioAlarmClockPlan_s plan{};
             plan.enabled = 1;
             // Copies four characters and the terminator into the plan's own buffer. A longer
             // sample has to fit that buffer, because strcpy does not check the size.
             std::strcpy(plan.time, "0700");
             return c.client->AddAudioAlarmClockPlan(&plan, &c.queue, r);
         }},
        {"DeleteAudioAlarmClockPlans",
         [](IpcClient& c, KXWIPCRoute_s r) {
             return c.client->DeleteAudioAlarmClockPlans(numbers, 2, &c.queue, r);
         }},
        {"AddTour",
         [](IpcClient& c, KXWIPCRoute_s r) { return c.client->AddTour(2, &c.queue, r, 1); }},
        {"DeleteTour",
         [](IpcClient& c, KXWIPCRoute_s r) { return c.client->DeleteTour(1, 2, &c.queue, r); }},
        {"ClearPreset",
         [](IpcClient& c, KXWIPCRoute_s r) { return c.client->ClearPreset(&c.queue, r); }},
        {"OperateTour",
         [](IpcClient& c, KXWIPCRoute_s r) { return c.client->OperateTour(1, 2, 1, &c.queue, r); }},
        {"GetTour",
         [](IpcClient& c, KXWIPCRoute_s r) {
             KXWPTZTourInfo_s tour{};
             tour.id = 1;
             KXArrayList<KXWPTZTourInfo_s> tours;
             // The list is given the address of a local object, so no list code may delete the
             // element. Free is called with false below, and the tour is declared before the list
             // so that it outlives it.
             tours.Add(&tour);
             // The id is kept in a local because the list has to be released after the request is
             // queued and before the lambda returns. Returning the call directly would skip the
             // Free.
             const int id = c.client->GetTour(&tours, 2, &c.queue, r);
             tours.Free(false);
             return id;
         }},
        {"GetTourStatus",
         [](IpcClient& c, KXWIPCRoute_s r) {
             KXWPTZTourInfo_s tour{};
             tour.id = 1;
             KXArrayList<KXWPTZTourInfo_s> tours;
             tours.Add(&tour);
             // Same handling as in GetTour: the element belongs to this lambda, the list is
             // released after the call, and the saved id is what the test checks. Keep both rows
             // in step if the list's ownership rules change.
             const int id = c.client->GetTourStatus(&tours, 2, &c.queue, r);
             tours.Free(false);
             return id;
         }},
        {"GetPresetInfo",
         [](IpcClient& c, KXWIPCRoute_s r) { return c.client->GetPresetInfo(&c.queue, r); }},
        {"GetParkConfig",
         [](IpcClient& c, KXWIPCRoute_s r) { return c.client->GetParkConfig(2, &c.queue, r); }},
        {"GetPreset",
         [](IpcClient& c, KXWIPCRoute_s r) { return c.client->GetPreset(0, 32, &c.queue, r); }},
        {"GotoPreset",
         [](IpcClient& c, KXWIPCRoute_s r) {
             return c.client->GotoPreset(1, 1, 2, 3, &c.queue, r);
         }},
        {"GetTourTable",
         [](IpcClient& c, KXWIPCRoute_s r) { return c.client->GetTourTable(2, &c.queue, r); }},
        {"GetTourInfo",
         [](IpcClient& c, KXWIPCRoute_s r) { return c.client->GetTourInfo(1, 1, &c.queue, r); }},
        {"ModifyTour",
         [](IpcClient& c, KXWIPCRoute_s r) {
             // The first 2 is the length shared by stays, spots, pans and tilts, so the four
             // arrays are parallel and need at least two entries each. The name and the last two
             // arrays may be null: OversizedTextsAreRefused calls the same builder that way.
             return c.client->ModifyTour(stays, spots, 2, 2, &c.queue, r, 1, "t", pans, tilts);
         }},
        {"GetScanTour",
         [](IpcClient& c, KXWIPCRoute_s r) { return c.client->GetScanTour(&c.queue, r); }},
        {"GetTourInfoSection",
         [](IpcClient& c, KXWIPCRoute_s r) { return c.client->GetTourInfoSection(&c.queue, r); }},
        {"FormatHd",
         [](IpcClient& c, KXWIPCRoute_s r) { return c.client->FormatHd("sda", &c.queue, r); }},
        {"FormatSd",
         [](IpcClient& c, KXWIPCRoute_s r) { return c.client->FormatSd("sd0", &c.queue, r); }},
        {"FormatUsbDisk",
         [](IpcClient& c, KXWIPCRoute_s r) { return c.client->FormatUsbDisk(1, &c.queue, r); }},
        {"GetFormatStatus",
         [](IpcClient& c, KXWIPCRoute_s r) {
             return c.client->GetFormatStatus("sda", &c.queue, r);
         }},
        {"GetHardDiskConfig",
         [](IpcClient& c, KXWIPCRoute_s r) { return c.client->GetHardDiskConfig(&c.queue, r); }},
        {"GetHardDiskInfo",
         [](IpcClient& c, KXWIPCRoute_s r) { return c.client->GetHardDiskInfo(&c.queue, r); }},
        {"GetSdInfo",
         [](IpcClient& c, KXWIPCRoute_s r) { return c.client->GetSdInfo(&c.queue, r); }},
        {"GetSdConfig",
         [](IpcClient& c, KXWIPCRoute_s r) { return c.client->GetSdConfig(&c.queue, r); }},
        {"GetSdLifetimeInfo",
         [](IpcClient& c, KXWIPCRoute_s r) { return c.client->GetSdLifetimeInfo(&c.queue, r); }},
        {"GetUsbDiskInfo",
         [](IpcClient& c, KXWIPCRoute_s r) { return c.client->GetUsbDiskInfo(&c.queue, r); }},
        {"GetStorageCapability",
         [](IpcClient& c, KXWIPCRoute_s r) { return c.client->GetStorageCapability(&c.queue, r); }},
        {"GetRecordControl",
         [](IpcClient& c, KXWIPCRoute_s r) {
             return c.client->GetRecordControl(numbers, 2, &c.queue, r);
         }},
        {"GetRecordPlan",
         [](IpcClient& c, KXWIPCRoute_s r) {
             return c.client->GetRecordPlan(numbers, 2, &c.queue, r);
         }},
        {"GetAreaCompensation",
         [](IpcClient& c, KXWIPCRoute_s r) {
             return c.client->GetAreaCompensation(4, &c.queue, r, 1);
         }},
        {"GetImageSwitch",
         [](IpcClient& c, KXWIPCRoute_s r) { return c.client->GetImageSwitch(&c.queue, r); }},
        {"GetImageList",
         [](IpcClient& c, KXWIPCRoute_s r) { return c.client->GetImageList(&c.queue, r); }},
        {"GetSmartWhiteLamp",
         [](IpcClient& c, KXWIPCRoute_s r) { return c.client->GetSmartWhiteLamp(&c.queue, r); }},
        {"GetSupplementLamp",
         [](IpcClient& c, KXWIPCRoute_s r) { return c.client->GetSupplementLamp(&c.queue, r); }},
        {"GetVideoStreams",
         [](IpcClient& c, KXWIPCRoute_s r) { return c.client->GetVideoStreams(1, &c.queue, r); }},
        {"EnableCover",
         [](IpcClient& c, KXWIPCRoute_s r) { return c.client->EnableCover(1, &c.queue, r); }},
        {"GetCoverRegions",
         [](IpcClient& c, KXWIPCRoute_s r) { return c.client->GetCoverRegions(&c.queue, r); }},
        {"GetCoverInfo",
         [](IpcClient& c, KXWIPCRoute_s r) { return c.client->GetCoverInfo(&c.queue, r); }},
        {"GetLensMaskInfo",
         [](IpcClient& c, KXWIPCRoute_s r) { return c.client->GetLensMaskInfo(&c.queue, r); }},
        {"GetLedConfig",
         [](IpcClient& c, KXWIPCRoute_s r) { return c.client->GetLedConfig(&c.queue, r); }},
        {"GetVideoEncode",
         [](IpcClient& c, KXWIPCRoute_s r) {
             return c.client->GetVideoEncode(&c.queue, r, nullptr);
         }},
        {"GetVideoConf",
         [](IpcClient& c, KXWIPCRoute_s r) {
             return c.client->GetVideoConf(&c.queue, r, nullptr);
         }},
        {"GetVideoCapability",
         [](IpcClient& c, KXWIPCRoute_s r) { return c.client->GetVideoCapability(&c.queue, r); }},
        {"ManualMsgAlarm",
         [](IpcClient& c, KXWIPCRoute_s r) { return c.client->ManualMsgAlarm(1, &c.queue, r); }},
        {"GetMsgAlarmInfo",
         [](IpcClient& c, KXWIPCRoute_s r) { return c.client->GetMsgAlarmInfo(&c.queue, r); }},
        {"GetAudioConfig",
         [](IpcClient& c, KXWIPCRoute_s r) { return c.client->GetAudioConfig(1, 1, &c.queue, r); }},
        {"GetMsgAlarmPlan",
         [](IpcClient& c, KXWIPCRoute_s r) { return c.client->GetMsgAlarmPlan(&c.queue, r); }},
        {"GetMsgPushInfo",
         [](IpcClient& c, KXWIPCRoute_s r) {
             // Passes all three entries of kPush, including -1. Adding entries to the array has no
             // effect here until the count is raised as well.
             return c.client->GetMsgPushInfo(1, kPush, 3, &c.queue, r);
         }},
        {"GetMsgPushPlan",
         [](IpcClient& c, KXWIPCRoute_s r) {
             return c.client->GetMsgPushPlan(1, kPush, 3, &c.queue, r);
         }},
        {"GetAiPlan",
         [](IpcClient& c, KXWIPCRoute_s r) { return c.client->GetAiPlan(&c.queue, r); }},
        {"GetAiPlanCapability",
         [](IpcClient& c, KXWIPCRoute_s r) { return c.client->GetAiPlanCapability(&c.queue, r); }},
        {"GetMultiSensorLinkage",
         [](IpcClient& c, KXWIPCRoute_s r) {
             return c.client->GetMultiSensorLinkage(3, &c.queue, r);
         }},
        {"GetHeatmap",
         [](IpcClient& c, KXWIPCRoute_s r) {
             return c.client->GetHeatmap(1, 100, 200, &c.queue, r);
         }},
        {"GetHeatmapInfo",
         [](IpcClient& c, KXWIPCRoute_s r) {
             return c.client->GetHeatmapInfo(kPush, 3, &c.queue, r);
         }},
        {"GetEventList",
         [](IpcClient& c, KXWIPCRoute_s r) {
             return c.client->GetEventList("c", 1, 2, kChannels, 2, 0, 10, 5, &c.queue, r, nullptr);
         }},
        {"GetEvents",
         [](IpcClient& c, KXWIPCRoute_s r) {
             return c.client->GetEvents("e1", 10, 0, &c.queue, r);
         }},
        {"GetMediaList",
         [](IpcClient& c, KXWIPCRoute_s r) {
             // One array serves as all three lists, each followed by its own count of 2. The
             // counts are separate arguments, so a list can be lengthened alone as long as its own
             // count follows it.
             return c.client->GetMediaList(1, 1, 2, 0, 10, kChannels, 2, kChannels, 2, kChannels, 2,
                                           &c.queue, r);
         }},
        {"GetAudioAlarmClockPlan",
         [](IpcClient& c, KXWIPCRoute_s r) {
             return c.client->GetAudioAlarmClockPlan(&c.queue, r);
         }},
        {"GetAudioCommandInfo",
         [](IpcClient& c, KXWIPCRoute_s r) { return c.client->GetAudioCommandInfo(&c.queue, r); }},
        {"GetAudioLibDevPre",
         [](IpcClient& c, KXWIPCRoute_s r) { return c.client->GetAudioLibDevPre(&c.queue, r); }},
        {"GetAudioLibUsrDef",
         [](IpcClient& c, KXWIPCRoute_s r) { return c.client->GetAudioLibUsrDef(&c.queue, r); }},
        {"GetMusicLibrary",
         [](IpcClient& c, KXWIPCRoute_s r) {
             return c.client->GetMusicLibrary(1, 5, &c.queue, r);
         }},
        {"GetMusicSheet",
         [](IpcClient& c, KXWIPCRoute_s r) { return c.client->GetMusicSheet(&c.queue, r); }},
        {"GetMusicPlayerInfo",
         [](IpcClient& c, KXWIPCRoute_s r) {
             return c.client->GetMusicPlayerInfo(1, &c.queue, r);
         }},
        {"GetBroadcastAssistant",
         [](IpcClient& c, KXWIPCRoute_s r) {
             return c.client->GetBroadcastAssistant(1, &c.queue, r);
         }},
        {"GetBluetoothInfo",
         [](IpcClient& c, KXWIPCRoute_s r) { return c.client->GetBluetoothInfo(1, &c.queue, r); }},
        {"GetIotDeviceInfo",
         [](IpcClient& c, KXWIPCRoute_s r) { return c.client->GetIotDeviceInfo(&c.queue, r); }},
        {"GetDlnaConfig",
         [](IpcClient& c, KXWIPCRoute_s r) { return c.client->GetDlnaConfig(&c.queue, r); }},
        {"GetGreeterCtrl",
         [](IpcClient& c, KXWIPCRoute_s r) { return c.client->GetGreeterCtrl(&c.queue, r); }},
        {"GetGreeterUsrDef",
         [](IpcClient& c, KXWIPCRoute_s r) { return c.client->GetGreeterUsrDef(&c.queue, r); }},
        {"GetDoorbellRing",
         [](IpcClient& c, KXWIPCRoute_s r) { return c.client->GetDoorbellRing(&c.queue, r); }},
        {"GetDoorbellRingSchedule",
         [](IpcClient& c, KXWIPCRoute_s r) {
             return c.client->GetDoorbellRingSchedule(&c.queue, r);
         }},
        {"GetMotionDetection",
         [](IpcClient& c, KXWIPCRoute_s r) { return c.client->GetMotionDetection(&c.queue, r); }},
        {"GetIntrusionDetection",
         [](IpcClient& c, KXWIPCRoute_s r) {
             return c.client->GetIntrusionDetection(&c.queue, r);
         }},
        {"GetLineCrossingDetection",
         [](IpcClient& c, KXWIPCRoute_s r) {
             return c.client->GetLineCrossingDetection(&c.queue, r);
         }},
        {"GetLoiteringDetection",
         [](IpcClient& c, KXWIPCRoute_s r) {
             return c.client->GetLoiteringDetection(&c.queue, r);
         }},
        {"GetGatheringDetection",
         [](IpcClient& c, KXWIPCRoute_s r) {
             return c.client->GetGatheringDetection(&c.queue, r);
         }},
        {"GetFastMovingDetection",
         [](IpcClient& c, KXWIPCRoute_s r) {
             return c.client->GetFastMovingDetection(&c.queue, r);
         }},
        {"GetParkingDetection",
         [](IpcClient& c, KXWIPCRoute_s r) { return c.client->GetParkingDetection(&c.queue, r); }},
        {"GetObjectRemoveDetection",
         [](IpcClient& c, KXWIPCRoute_s r) {
             return c.client->GetObjectRemoveDetection(&c.queue, r);
         }},
        {"GetAbandonAndTakenDetection",
         [](IpcClient& c, KXWIPCRoute_s r) {
             return c.client->GetAbandonAndTakenDetection(&c.queue, r);
         }},
        {"GetDefocusDetection",
         [](IpcClient& c, KXWIPCRoute_s r) { return c.client->GetDefocusDetection(&c.queue, r); }},
        {"GetAudioExceptionDetection",
         [](IpcClient& c, KXWIPCRoute_s r) {
             return c.client->GetAudioExceptionDetection(&c.queue, r);
         }},
        {"GetFaceDetection",
         [](IpcClient& c, KXWIPCRoute_s r) { return c.client->GetFaceDetection(&c.queue, r); }},
        {"GetIntrusionDetectionRegion",
         [](IpcClient& c, KXWIPCRoute_s r) {
             return c.client->GetIntrusionDetectionRegion(&c.queue, r);
         }},
        {"GetLoiteringDetectionRegion",
         [](IpcClient& c, KXWIPCRoute_s r) {
             return c.client->GetLoiteringDetectionRegion(&c.queue, r);
         }},
        {"GetGatheringDetectionRegion",
         [](IpcClient& c, KXWIPCRoute_s r) {
             return c.client->GetGatheringDetectionRegion(&c.queue, r);
         }},
        {"GetFastMovingDetectionRegion",
         [](IpcClient& c, KXWIPCRoute_s r) {
             return c.client->GetFastMovingDetectionRegion(&c.queue, r);
         }},
        {"GetObjectRemoveDetectionRegion",
         [](IpcClient& c, KXWIPCRoute_s r) {
             return c.client->GetObjectRemoveDetectionRegion(&c.queue, r);
         }},
        {"GetAbandonAndTakenDetectionRegion",
         [](IpcClient& c, KXWIPCRoute_s r) {
             return c.client->GetAbandonAndTakenDetectionRegion(&c.queue, r);
         }},
        {"GetPeopleDetectionCapability",
         [](IpcClient& c, KXWIPCRoute_s r) {
             return c.client->GetPeopleDetectionCapability(&c.queue, r);
         }},
        {"GetPeopleDetection",
         [](IpcClient& c, KXWIPCRoute_s r) { return c.client->GetPeopleDetection(&c.queue, r); }},
        {"GetParkingDetectionRegion",
         [](IpcClient& c, KXWIPCRoute_s r) {
             return c.client->GetParkingDetectionRegion(&c.queue, r);
         }},
        {"GetRegionEntranceDetection",
         [](IpcClient& c, KXWIPCRoute_s r) {
             return c.client->GetRegionEntranceDetection(&c.queue, r);
         }},
        {"GetRegionEntranceRegion",
         [](IpcClient& c, KXWIPCRoute_s r) {
             return c.client->GetRegionEntranceRegion(&c.queue, r);
         }},
        {"GetRegionExitingDetection",
         [](IpcClient& c, KXWIPCRoute_s r) {
             return c.client->GetRegionExitingDetection(&c.queue, r);
         }},
        {"GetRegionExitingRegion",
         [](IpcClient& c, KXWIPCRoute_s r) {
             return c.client->GetRegionExitingRegion(&c.queue, r);
         }},
        {"GetSceneChangeDetection",
         [](IpcClient& c, KXWIPCRoute_s r) {
             return c.client->GetSceneChangeDetection(&c.queue, r);
         }},
        {"GetUnattendedBaggageDetection",
         [](IpcClient& c, KXWIPCRoute_s r) {
             return c.client->GetUnattendedBaggageDetection(&c.queue, r);
         }},
        {"GetUnattendedBaggageRegion",
         [](IpcClient& c, KXWIPCRoute_s r) {
             return c.client->GetUnattendedBaggageRegion(&c.queue, r);
         }},
        {"GetVehicleDetection",
         [](IpcClient& c, KXWIPCRoute_s r) { return c.client->GetVehicleDetection(&c.queue, r); }},
        {"GetVehicleDetectionRegion",
         [](IpcClient& c, KXWIPCRoute_s r) {
             return c.client->GetVehicleDetectionRegion(&c.queue, r);
         }},
        {"GetTamperDetection",
         [](IpcClient& c, KXWIPCRoute_s r) { return c.client->GetTamperDetection(&c.queue, r); }},
        {"GetTargetTrackInfo",
         [](IpcClient& c, KXWIPCRoute_s r) { return c.client->GetTargetTrackInfo(&c.queue, r); }},
        {"GetSmartMsgPushCapability",
         [](IpcClient& c, KXWIPCRoute_s r) {
             return c.client->GetSmartMsgPushCapability(&c.queue, r);
         }},
        {"GetPeopleAttrCapability",
         [](IpcClient& c, KXWIPCRoute_s r) {
             return c.client->GetPeopleAttrCapability(&c.queue, r);
         }},
        {"GetPeopleGallery",
         [](IpcClient& c, KXWIPCRoute_s r) { return c.client->GetPeopleGallery(&c.queue, r); }},
        {"GetPeopleLatestDay",
         [](IpcClient& c, KXWIPCRoute_s r) { return c.client->GetPeopleLatestDay(&c.queue, r); }},
        {"GetFaceComparison",
         [](IpcClient& c, KXWIPCRoute_s r) { return c.client->GetFaceComparison(&c.queue, r); }},
        {"GetFaceGallery",
         [](IpcClient& c, KXWIPCRoute_s r) { return c.client->GetFaceGallery(&c.queue, r); }},
        {"GetArmingSchedule",
         [](IpcClient& c, KXWIPCRoute_s r) {
             return c.client->GetArmingSchedule(19, &c.queue, r);
         }},
        {"GetSmartDetectionConfig",
         [](IpcClient& c, KXWIPCRoute_s r) {
             // This row and the next differ in the first argument alone, 0 here and 2 there, while
             // the masks and flags are the same objects. The second label has an extra word so
             // that a failure shows which of the two values caused it.
             return c.client->GetSmartDetectionConfig(0, 1, &kMasks, &kFlags, &c.queue, r);
         }},
        {"GetSmartDetectionConfig intrusion",
         [](IpcClient& c, KXWIPCRoute_s r) {
             return c.client->GetSmartDetectionConfig(2, 1, &kMasks, &kFlags, &c.queue, r);
         }},
        {"GetNotifyLists",
         [](IpcClient& c, KXWIPCRoute_s r) {
             return c.client->GetNotifyLists(1, &kMasks, &c.queue, r);
         }},
        {"GetMsgPushPlanAndNotifyLists",
         [](IpcClient& c, KXWIPCRoute_s r) {
             // The flags fill the request to its limit: nineteen flags are set, the push plan
             // module makes one more, and 19 + 1 = 20 is the most a request may name. Setting the
             // last flag in kFlags to 1 as well would give 21 and go over the limit.
             return c.client->GetMsgPushPlanAndNotifyLists(1, &kFlags, &kMasks, &c.queue, r);
         }},
        {"GetMsgAlarmPlanSchedules",
         [](IpcClient& c, KXWIPCRoute_s r) {
             return c.client->GetMsgAlarmPlanSchedules(1, 1, &c.queue, r);
         }},
        {"GetPassengerFlowInfo",
         [](IpcClient& c, KXWIPCRoute_s r) {
             return c.client->GetPassengerFlowInfo(kPush, 3, &c.queue, r);
         }},
        {"GetPassengerFlow",
         [](IpcClient& c, KXWIPCRoute_s r) {
             return c.client->GetPassengerFlow(1, 1, 1, 2, &c.queue, r);
         }},
        {"GetDateByPeopleDetected",
         [](IpcClient& c, KXWIPCRoute_s r) {
             return c.client->GetDateByPeopleDetected(1, 2, 0, 5, &c.queue, r);
         }},
        {"GetDateByPeopleId",
         [](IpcClient& c, KXWIPCRoute_s r) {
             return c.client->GetDateByPeopleId(1, 2, "p", 0, 5, &c.queue, r);
         }},
        {"GetPeopleById",
         [](IpcClient& c, KXWIPCRoute_s r) {
             return c.client->GetPeopleById(1, 2, "p", 0, 5, &c.queue, r);
         }},
        {"GetPeopleListByAttr",
         [](IpcClient& c, KXWIPCRoute_s r) {
             // Passes the shared filter by address. Since just three of its members are set, this
             // row covers a filter in which the remaining criteria are left at zero.
             return c.client->GetPeopleListByAttr(&kFilter, 1, 2, 0, 5, &c.queue, r);
         }},
        {"MergeVideoListById",
         [](IpcClient& c, KXWIPCRoute_s r) {
             return c.client->MergeVideoListById(kIds, 2, &c.queue, r);
         }},
        {"GetFaceGroupInfo",
         [](IpcClient& c, KXWIPCRoute_s r) { return c.client->GetFaceGroupInfo(1, &c.queue, r); }},
        {"GetGroupFace",
         [](IpcClient& c, KXWIPCRoute_s r) { return c.client->GetGroupFace(0, &c.queue, r); }},
        {"GetFamilyFaceSection",
         [](IpcClient& c, KXWIPCRoute_s r) {
             return c.client->GetFamilyFaceSection(1, &c.queue, r);
         }},
        {"GetFamilyFace",
         [](IpcClient& c, KXWIPCRoute_s r) { return c.client->GetFamilyFace(1, 5, &c.queue, r); }},
        {"GetStrangeFace",
         [](IpcClient& c, KXWIPCRoute_s r) { return c.client->GetStrangeFace(1, 5, &c.queue, r); }},
        {"GetFaceVideoList",
         [](IpcClient& c, KXWIPCRoute_s r) {
             return c.client->GetFaceVideoList(1, 5, 1, 2, &c.queue, r);
         }},
        {"GetFaceVideoListOfFace",
         [](IpcClient& c, KXWIPCRoute_s r) {
             return c.client->GetFaceVideoListOfFace(1, 2, 1, 5, 1, 2, &c.queue, r);
         }},
        {"GetFaceVideoListOfFace stranger",
         [](IpcClient& c, KXWIPCRoute_s r) {
             // Repeats the row above with 0 instead of 1 as the first argument and nothing else
             // changed, so a difference between the two results can come from that argument alone.
             return c.client->GetFaceVideoListOfFace(0, 2, 1, 5, 1, 2, &c.queue, r);
         }},
        {"GetStrangeFaceByFaceId",
         [](IpcClient& c, KXWIPCRoute_s r) {
             return c.client->GetStrangeFaceByFaceId(3, &c.queue, r);
         }},
        {"MergeFaceGalleryByFaceId",
         [](IpcClient& c, KXWIPCRoute_s r) {
             // Takes its ids as a braced list, which carries its own length, so there is no
             // separate count to keep in step as there is for the pointer arguments of
             // MergeVideoListById.
             return c.client->MergeFaceGalleryByFaceId({"a", "b"}, &c.queue, r);
         }},
        {"AddComparisonFace",
         [](IpcClient& c, KXWIPCRoute_s r) {
             // kFamily and kNumbers are read in parallel under the one count of 2, giving the
             // pairs (1, 1) and (0, 2). Both arrays have to be extended together if the count is
             // raised.
             return c.client->AddComparisonFace(1, "n", "3", "male", 1, kFamily, kNumbers, 2,
                                                &c.queue, r);
         }},
        {"DeleteComparisonFaces",
         [](IpcClient& c, KXWIPCRoute_s r) {
             return c.client->DeleteComparisonFaces(0, kNumbers, 2, &c.queue, r);
         }},
        {"DeleteFamilyFaces",
         [](IpcClient& c, KXWIPCRoute_s r) {
             return c.client->DeleteFamilyFaces(kNumbers, 2, &c.queue, r);
         }},
        {"StrangeToFamily",
         [](IpcClient& c, KXWIPCRoute_s r) {
             return c.client->StrangeToFamily(kNumbers, 2, 1, 1, &c.queue, r);
         }},
        {"UploadEventImages",
         [](IpcClient& c, KXWIPCRoute_s r) {
             return c.client->UploadEventImages(kEvents, 2, &c.queue, r);
         }},
        {"SetMsgAlarmEnabled",
         [](IpcClient& c, KXWIPCRoute_s r) {
             return c.client->SetMsgAlarmEnabled(1, &c.queue, r);
         }},
        {"SetMsgAlarmInfo",
         [](IpcClient& c, KXWIPCRoute_s r) {
             return c.client->SetMsgAlarmInfo(1, 1, 1, 0, &c.queue, r);
         }},
        {"SetMsgAlarmTypeMode type",
         [](IpcClient& c, KXWIPCRoute_s r) {
             // The two SetMsgAlarmTypeMode rows swap the first two arguments, 1 and 0 here against
             // 0 and 1 below, so that either switch is exercised while the other is off. A single
             // row with both set would not show which one added an undeclared member.
             return c.client->SetMsgAlarmTypeMode(1, 0, 0, 2, &c.queue, r);
         }},
        {"SetMsgAlarmTypeMode mode",
         [](IpcClient& c, KXWIPCRoute_s r) {
             return c.client->SetMsgAlarmTypeMode(0, 1, 1, 3, &c.queue, r);
         }},
        {"SetMsgAlarmPlan",
         [](IpcClient& c, KXWIPCRoute_s r) {
             // Six copies of the same plan, with a count that matches the array length exactly.
             // The array is local, so the builder has to be done with it when the call returns.
             const KXWPlan_s plans[6] = {kPlan, kPlan, kPlan, kPlan, kPlan, kPlan};
             return c.client->SetMsgAlarmPlan(1, plans, 6, &c.queue, r);
         }},
        {"SetArmingSchedule",
         [](IpcClient& c, KXWIPCRoute_s r) {
             // The braces zero all seven days, so a day counts as empty unless its count is
             // raised. Index 1 gets one slot and the other six stay empty, which puts both kinds
             // of day in one request. A slot is meaningful only when count covers it, so set both
             // together.
             KXWScheduleDay_s days[7] = {};
             days[1].count = 1;
             days[1].slots[0] = {8, 0, 9, 30};
             // The same seven days are passed for both schedule arguments. No day count is given,
             // so the array has to keep all seven elements.
             return c.client->SetArmingSchedule(1, 1, days, days, &c.queue, r);
         }},
        {"SetMsgPushInfo",
         [](IpcClient& c, KXWIPCRoute_s r) {
             // With a count of 2 the entries pair up as (-1, 1) and (0, 0); the third entry of
             // kPush is not used. kFamily has just two elements, so raising the count to 3 would
             // read past its end.
             return c.client->SetMsgPushInfo(kPush, kFamily, 2, 1, &c.queue, r);
         }},
        {"SetMsgPushPlan",
         [](IpcClient& c, KXWIPCRoute_s r) {
             // The counts below put 6 + 1 = 7 plans in use, but the array has 2 x 6 = 12, enough
             // for six plans in each of the two entries. Shrinking it to the number in use would
             // depend on how the builder steps from one entry to the next.
             const KXWPlan_s plans[12] = {kPlan, kPlan, kPlan, kPlan, kPlan, kPlan,
                                          kPlan, kPlan, kPlan, kPlan, kPlan, kPlan};
             // One count for each of the two entries: 6 for the first and 1 for the second, so a
             // full and a nearly empty entry appear in the same request. The 2 passed to the
             // builder is the length of this array, not the number of plans.
             const int32_t counts[2] = {6, 1};
             return c.client->SetMsgPushPlan(kPush, kFamily, plans, counts, 2, 1, &c.queue, r);
         }},
        {"SetMsgPushAndAlarm",
         [](IpcClient& c, KXWIPCRoute_s r) {
             // kFamily is passed for two flag lists at once, both read alongside kPush under the
             // count of 2. Separate arrays are needed if the lists are ever to hold different
             // values.
             return c.client->SetMsgPushAndAlarm(1, 1, kPush, kFamily, kFamily, 2, 0, &c.queue, r);
         }},
        {"SetFaceGroupMsgPush",
         [](IpcClient& c, KXWIPCRoute_s r) {
             return c.client->SetFaceGroupMsgPush(0, 1, &c.queue, r);
         }},
        {"SetMultiSensorLinkage",
         [](IpcClient& c, KXWIPCRoute_s r) {
             return c.client->SetMultiSensorLinkage(1, 2, 3, &c.queue, r);
         }},
        {"TestUsrDefAudioAlarm",
         [](IpcClient& c, KXWIPCRoute_s r) {
             return c.client->TestUsrDefAudioAlarm(2, 0, &c.queue, r);
         }},
        {"CancelImagesUpload",
         [](IpcClient& c, KXWIPCRoute_s r) {
             return c.client->CancelImagesUpload(kEvents, 2, &c.queue, r);
         }},
        {"CheckImagesUploadStatus",
         [](IpcClient& c, KXWIPCRoute_s r) {
             return c.client->CheckImagesUploadStatus(kEvents, 2, &c.queue, r);
         }},
        {"DeleteEventsList",
         [](IpcClient& c, KXWIPCRoute_s r) {
             return c.client->DeleteEventsList(kEvents, 2, &c.queue, r);
         }},
        {"DeleteEventsAll",
         [](IpcClient& c, KXWIPCRoute_s r) {
             return c.client->DeleteEventsAll("a", "b", &c.queue, r);
         }},
        {"ScreenSaverDeletePictures",
         [](IpcClient& c, KXWIPCRoute_s r) {
             return c.client->ScreenSaverDeletePictures(kNumbers, 2, &c.queue, r);
         }},
        {"GetFisheye",
         [](IpcClient& c, KXWIPCRoute_s r) { return c.client->GetFisheye(1, &c.queue, r); }},
        {"SetFisheye",
         [](IpcClient& c, KXWIPCRoute_s r) {
             return c.client->SetFisheye(1, &kFisheye, &c.queue, r);
         }},
        {"ControlUpload",
         [](IpcClient& c, KXWIPCRoute_s r) {
             return c.client->ControlUpload(1, kNumbers, 2, &c.queue, r);
         }},
        {"BluetoothDeviceDiscover",
         [](IpcClient& c, KXWIPCRoute_s r) {
             return c.client->BluetoothDeviceDiscover(1, 10, &c.queue, r);
         }},
        {"AddMusicSheet",
         [](IpcClient& c, KXWIPCRoute_s r) { return c.client->AddMusicSheet("s", &c.queue, r); }},
        {"AddMusicToSheet",
         [](IpcClient& c, KXWIPCRoute_s r) {
             // The target sheet comes first and the music ids follow as a braced list. The ids 2
             // and 3 differ from the sheet id 1, so the two kinds of number can be told apart in
             // the built text.
             return c.client->AddMusicToSheet(1, {2, 3}, &c.queue, r);
         }},
        {"DelLibraryMusic",
         [](IpcClient& c, KXWIPCRoute_s r) {
             return c.client->DelLibraryMusic({2, 3}, &c.queue, r);
         }},
        {"DelMusicFromSheet",
         [](IpcClient& c, KXWIPCRoute_s r) {
             return c.client->DelMusicFromSheet(1, {2, 3}, &c.queue, r);
         }},
        {"DelMusicSheet",
         [](IpcClient& c, KXWIPCRoute_s r) {
             return c.client->DelMusicSheet({2, 3}, &c.queue, r);
         }},
        {"DeleteAudioLibAudio",
         [](IpcClient& c, KXWIPCRoute_s r) {
             // Types and ids are parallel lists under one count: type 1 goes with "a" and type 2
             // with "b".
             return c.client->DeleteAudioLibAudio(kTypes, kIds, 2, &c.queue, r);
         }},
        {"DeleteGreeterAudio",
         [](IpcClient& c, KXWIPCRoute_s r) {
             return c.client->DeleteGreeterAudio(kNumbers, 2, &c.queue, r);
         }},
        {"DeleteUsrDefAudio",
         [](IpcClient& c, KXWIPCRoute_s r) {
             return c.client->DeleteUsrDefAudio(kNumbers, 2, &c.queue, r);
         }},
        {"MusicPlayerPlay",
         [](IpcClient& c, KXWIPCRoute_s r) {
             return c.client->MusicPlayerPlay(1, 2, &c.queue, r);
         }},
        {"MusicPlayerPause",
         [](IpcClient& c, KXWIPCRoute_s r) { return c.client->MusicPlayerPause(&c.queue, r); }},
        {"MusicPlayerResume",
         [](IpcClient& c, KXWIPCRoute_s r) { return c.client->MusicPlayerResume(&c.queue, r); }},
        {"MusicPlayerStop",
         [](IpcClient& c, KXWIPCRoute_s r) { return c.client->MusicPlayerStop(&c.queue, r); }},
        {"MusicPlayerSwitch",
         [](IpcClient& c, KXWIPCRoute_s r) { return c.client->MusicPlayerSwitch(1, &c.queue, r); }},
        {"GetSheetMusic",
         [](IpcClient& c, KXWIPCRoute_s r) { return c.client->GetSheetMusic(1, &c.queue, r); }},
        {"ModifyAudioLib",
         [](IpcClient& c, KXWIPCRoute_s r) {
             return c.client->ModifyAudioLib(kNumbers, kIds, 2, &c.queue, r);
         }},
        {"ModifyAudioLibEntries",
         [](IpcClient& c, KXWIPCRoute_s r) {
             return c.client->ModifyAudioLibEntries(kIds, kIds, 2, &c.queue, r);
         }},
        {"ModifyGreeterAudio",
         [](IpcClient& c, KXWIPCRoute_s r) {
             // The two ModifyGreeterAudio rows differ in the first argument alone, 1 here and 0 in
             // the row labelled "user", so both values of that switch are built and checked.
             return c.client->ModifyGreeterAudio(1, kNumbers, kIds, 2, &c.queue, r);
         }},
        {"ModifyGreeterAudio user",
         [](IpcClient& c, KXWIPCRoute_s r) {
             return c.client->ModifyGreeterAudio(0, kNumbers, kIds, 2, &c.queue, r);
         }},
        {"ModifyAudioAlarmClock",
         [](IpcClient& c, KXWIPCRoute_s r) {
             return c.client->ModifyAudioAlarmClock(&kClock, &c.queue, r);
         }},
        {"ModifyAiPlan",
         [](IpcClient& c, KXWIPCRoute_s r) { return c.client->ModifyAiPlan(&kPlan, &c.queue, r); }},
        {"GetRingtone",
         [](IpcClient& c, KXWIPCRoute_s r) { return c.client->GetRingtone(&c.queue, r); }},
        {"GetVoiceControl",
         [](IpcClient& c, KXWIPCRoute_s r) { return c.client->GetVoiceControl(&c.queue, r); }},
        {"GetVideoMessage",
         [](IpcClient& c, KXWIPCRoute_s r) { return c.client->GetVideoMessage(&c.queue, r); }},
        {"DoorbellHangup",
         [](IpcClient& c, KXWIPCRoute_s r) { return c.client->DoorbellHangup(&c.queue, r); }},
        {"AddMdRegions",
         [](IpcClient& c, KXWIPCRoute_s r) {
             // A single region is passed as a list of length 1, so its address takes the place of
             // an array. Raising the count needs a real array, because kRegion is one object.
             return c.client->AddMdRegions(1, &kRegion, &c.queue, r);
         }},
        {"AddRoiRegions",
         [](IpcClient& c, KXWIPCRoute_s r) {
             // Takes two independent lists, each a count followed by a pointer, and both are
             // filled here. The test runs this row on the camera route alone, as it skips it for
             // channel 2.
             return c.client->AddRoiRegions(1, &kRegion, 1, &kRegion, &c.queue, r);
         }},
        {"AddTdRegions",
         [](IpcClient& c, KXWIPCRoute_s r) {
             return c.client->AddTdRegions(1, &kRegion, &c.queue, r);
         }},
        {"GetOsd", [](IpcClient& c,
                      KXWIPCRoute_s r) { return c.client->GetOsd(true, 1, &c.queue, r, nullptr); }},
        {"SetStorageLoop sd",
         [](IpcClient& c, KXWIPCRoute_s r) {
             return c.client->SetStorageLoop(1, 0, 1, &c.queue, r);
         }},
        {"SetHardDiskConfig",
         [](IpcClient& c, KXWIPCRoute_s r) {
             return c.client->SetHardDiskConfig(1, 0, 1, &c.queue, r);
         }},
        {"SetHardDiskPropertyAndGroup",
         [](IpcClient& c, KXWIPCRoute_s r) {
             // The disk number is handed over by address, so it needs a named variable; a literal
             // would not do. The variable ends with the lambda, before the request text is built.
             const int32_t disk = 3;
             return c.client->SetHardDiskPropertyAndGroup(&disk, "record", "g", &c.queue, r);
         }},
        {"RemoveUsbDiskFromRecording",
         [](IpcClient& c, KXWIPCRoute_s r) {
             return c.client->RemoveUsbDiskFromRecording(4, &c.queue, r);
         }},
        {"SetRecordControl",
         [](IpcClient& c, KXWIPCRoute_s r) {
             // Declared here as uint32_t because this builder takes unsigned channel numbers. A
             // pointer to the int32_t array kNumbers does not convert to a pointer to uint32_t,
             // although the values are the same.
             const uint32_t channels[] = {1, 2};
             return c.client->SetRecordControl(channels, 2, &c.queue, r, 1);
         }},
        {"SetRecordPlan",
         [](IpcClient& c, KXWIPCRoute_s r) {
             // All members but the enable flag stay zero, so the row covers a plan that is
             // switched on with nothing else filled in. The plan is passed once, with a list of
             // indexes and its length saying what it applies to.
             KXWRecordPlan_s plan{};
             plan.iEnabled = 1;
             const int32_t indexes[] = {1};
             return c.client->SetRecordPlan(&plan, indexes, 1, &c.queue, r);
         }},
        {"SetRecordPlanAllDay",
         [](IpcClient& c, KXWIPCRoute_s r) {
             const KXWRecordPlanAllDayEntry_s entries[] = {{0, 0}, {1, 1}};
             return c.client->SetRecordPlanAllDay(entries, 2, &c.queue, r);
         }},
        {"SetPlanAdvance",
         [](IpcClient& c, KXWIPCRoute_s r) {
             // No count goes with this array, so its length is part of the builder's contract.
             // Both values must be present, as the builder cannot tell a shorter array from a full
             // one.
             const int32_t values[] = {10, 60};
             return c.client->SetPlanAdvance(values, &c.queue, r);
         }},
        {"SearchYearUtility",
         [](IpcClient& c, KXWIPCRoute_s r) {
             // Unlike the other rows, the route is passed by address. r is this lambda's own copy
             // of the route, so the pointer is valid for the length of the call and no longer.
             return c.client->SearchYearUtility(kNumbers, 2, 1704040200, 1706745599, &c.queue, &r);
         }},
        {"SuspendPlayback",
         [](IpcClient& c, KXWIPCRoute_s r) {
             return c.client->SuspendPlayback(1, "pb", &c.queue, r);
         }},
        {"SetPlaybackSeconds",
         [](IpcClient& c, KXWIPCRoute_s r) {
             return c.client->SetPlaybackSeconds(60, kNumbers, 2, 1, "pb", &c.queue, r);
         }},
        {"SearchVideoUtility",
         [](IpcClient& c, KXWIPCRoute_s r) {
             return c.client->SearchVideoUtility(1, 1704147200, 1, 0, 10, &c.queue, r, nullptr);
         }},
        {"ConfigRecovery",
         [](IpcClient& c, KXWIPCRoute_s r) { return c.client->ConfigRecovery(7, &c.queue, r); }},
        {"SetTimingReboot",
         [](IpcClient& c, KXWIPCRoute_s r) {
             const KXWRebootPlan_s plan{1, 0, "03:00:00"};
             return c.client->SetTimingReboot(&plan, &c.queue, r);
         }},
        {"SetChannelAutoReboot",
         [](IpcClient& c, KXWIPCRoute_s r) {
             // Uses the same plan values as SetTimingReboot and adds a channel argument, so the
             // two rows can be compared directly when just one of them fails.
             const KXWRebootPlan_s plan{1, 0, "03:00:00"};
             return c.client->SetChannelAutoReboot(&plan, 1, &c.queue, r);
         }},
        {"SetUploadStrategy",
         [](IpcClient& c, KXWIPCRoute_s r) {
             // Seven plans are passed with no 7 beside them, so the array must keep that length.
             // The count of 2 later in the call belongs to kNumbers.
             const KXWPlan_s days[7] = {kPlan, kPlan, kPlan, kPlan, kPlan, kPlan, kPlan};
             return c.client->SetUploadStrategy(days, 1, kNumbers, 2, &c.queue, r);
         }},
    };
}

// Every (module, section, key) the storage, recording and search readers read; a null section
// is the module's top level.
struct ReadPath {
    const char* module;
    // Decides which lookup the test uses: null sends the row to GetEntryByName, anything else to
    // GetSubkeyByName. Use null and not an empty string for a top-level key, since the test
    // compares the pointer and does not look at the text.
    const char* section;
    const char* key;
};
// Names are looked up exactly as written, so spellings such as vedio_type, or startTime beside
// start_time, have to match the schema and must not be tidied here alone. Sections that carry a
// channel number are listed for sample channels, for example chn1_record, chn7_channel and
// chn2_reboot; the rows do not cover the remaining channels.
constexpr ReadPath kReadPaths[] = {
    {"harddisk_manage", "hd_info", "disk_name"},
    {"harddisk_manage", "hd_info", "uuid"},
    {"harddisk_manage", "hd_info", "record_duration"},
    {"harddisk_manage", "harddisk", "sleep"},
    {"harddisk_manage", "capability", "harddisk_capability"},
    {"harddisk_manage", "pack_config", "pack_num_limit"},
    {"harddisk_manage", "sd_lifetime_info", "percentage"},
    {"harddisk_manage", "usb_disk_info_list", "ud_id"},
    {"harddisk_manage", "usb_disk_info_list", "ud4rec_status"},
    {"harddisk_manage", "usb_disk_info_list", "uuid"},
    {"sd_manage", "sd_info", "disk_name"},
    {"sd_manage", "sd", "loop"},
    {"record_control", "chn1_record", "mode"},
    {"record_plan", "chn1_channel", "sunday"},
    {"record_plan", "chn7_channel", "enabled"},
    {"plan_advance", "plan_advance", "pre_record"},
    {"cloud_storage", "upload_strategy", "upload_mode"},
    {"cloud_storage", "upload_strategy", "idle_hours"},
    {"storage_capability", "capability", "smart_playback_capability"},
    {"playback", "search_results", "date"},
    {"playback", "event_list", "start_time"},
    {"playback", "event_list", "channel"},
    {"playback", "scale_capability", "value"},
    {"playback", "scale_capability", "change_pts"},
    {"playback", "search_video_results", "startTime"},
    {"playback", "search_video_results", "vedio_type"},
    {"media", nullptr, "file_id"},
    {"media", nullptr, "start_time"},
    {"media", nullptr, "index"},
    {"media", nullptr, "rest_num"},
    {"media", nullptr, "total_num"},
    {"event_push", nullptr, "event_cnt"},
    {"event_push", "events", "event_id"},
    {"event_push", "events", "if_read"},
    {"event_push", "images", "url"},
    {"event_push", "images", "progress"},
    {"face_gallery", nullptr, "rest_num"},
    {"face_gallery", "face_media", "start_time"},
    {"face_gallery", "face_media", "thumbnail_path"},
    {"face_gallery", "face_media", "face_list"},
    {"face_gallery", "face_media", "face_path"},
    {"people_gallery", "date_list", "date"},
    {"people_gallery", "date_list", "rest_num"},
    {"people_gallery", "latest_day", "total_num"},
    {"people_gallery", "latest_day", "day"},
    {"download_capability", "condense_video", "interval"},
    {"lte_manager", "info_data", "data_switch"},
    {"lte_manager", "info_data", "internet_wired_enable"},
    {"chm", nullptr, "discover_finished"},
    {"chm", nullptr, "bandwidth"},
    {"chm", "get_recover_string_result", "status"},
    {"chm", "get_recover_string_result", "recover_string"},
    {"system", "config_recovery", "config_name"},
    {"timing_reboot", "reboot", "time"},
    {"system_auto_reboot", "chn2_reboot", "day"},
};

// Walks kReadPaths and asks the schema for each name. One client is enough for the whole loop,
// because nothing is queued and the lookups do not depend on one another.
TEST(IpcBuilderSchema, EveryStorageAndSearchReadPathResolves) {
    // A reader's key that the schema lacks would read as missing on every reply.
    IpcClient ipc;
    // The schema is reached through the client's comm object and is not released here. It is used
    // while ipc is in scope, so keep the client declared outside the loop.
    const CommConfig* schema = ipc.client->GetComm()->GetCommConfig();
    for (const ReadPath& p : kReadPaths) {
        // Builds the label that gtest prints with a failure in this pass. The conditional is
        // needed because adding a null char pointer to a std::string is undefined behaviour; a
        // top-level row such as media file_id is shown as "media - file_id".
        SCOPED_TRACE(std::string(p.module) + " " + (p.section ? p.section : "-") + " " + p.key);
        // An unknown module ends the whole test here, so later rows are not looked at. The two key
        // checks below use EXPECT instead, so that several missing keys can be reported in one
        // run.
        ASSERT_GE(schema->GetCommIndex(p.module), 0);
        // The lookups take their names from the innermost outwards: key, then section, then
        // module, the reverse of the order in ReadPath. All are plain strings, so the compiler
        // would not notice a swap.
        if (p.section == nullptr) {
            EXPECT_NE(schema->GetEntryByName(p.key, p.module), nullptr);
        } else {
            EXPECT_NE(schema->GetSubkeyByName(p.key, p.section, p.module), nullptr);
        }
    }
}

// Runs the rows of builders() twice, once per route, and follows each request from the call
// through the queue to its text. The ASSERT checks come in that order because each step needs the
// result of the one before; a failed one ends the test, so rows after it are not run.
TEST(IpcBuilderSchema, EveryBuilderSendsOnlyDeclaredMembers) {
    // On a camera and on channel 2 of a recorder addressed directly: a comm id, no setter
    // refused, and every member of the request declared.
    for (const Builder& b : builders()) {
        // The route is a copy, not a reference, because it may be replaced below for some rows.
        // Elements of a braced list are const and could not be assigned to.
        for (KXWIPCRoute_s route : {channelRoute(-1, 0), channelRoute(2, 0)}) {
            SCOPED_TRACE(std::string(b.name) + " channel " + std::to_string(route.iChannel));
            // A new client for every row and route, so that exactly one request is waiting when
            // onlyQueuedId is called. Moving this out of the loops would leave the requests of
            // earlier rows in the queue.
            IpcClient ipc;
            // These three rows use channel 2 in both passes, so the camera route is not exercised
            // for them. The trace label is made before the change, so a failure in the first pass
            // is still shown with the channel of the original route.
            if (std::strcmp(b.name, "GetImageList") == 0 ||
                std::strcmp(b.name, "GetSmartWhiteLamp") == 0 ||
                std::strcmp(b.name, "GetSupplementLamp") == 0) {
                route = channelRoute(2, 0);  // named for the route's own channel
            }
            // Skips the recorder pass alone. The camera pass has a different channel, so the
            // condition is false there and AddRoiRegions is still built and checked once.
            if (std::strcmp(b.name, "AddRoiRegions") == 0 && route.iChannel == 2) {
                continue;  // no per-channel minor region section: refused by design
            }
            const int id = b.call(ipc, route);
            ASSERT_GE(id, 0);
            // The text is built from the id found in the queue, which proves that the call left a
            // request behind. The id returned by the builder alone would not show that, and the
            // two are not compared with each other.
            const int queued = IpcClient::onlyQueuedId(ipc.client->GetComm());
            ASSERT_GE(queued, 0);
            const std::string text = IpcClient::build(ipc.client->GetComm(), queued);
            // An empty text is how build reports a request it could not produce, as
            // OversizedTextsAreRefused shows. Checking it first keeps a failed build from being
            // passed on to expectDeclared as if it were a request.
            ASSERT_FALSE(text.empty());
            expectDeclared(ipc.client->GetComm(), text);
        }
    }
}

// Both cases share one client, so their order matters: the refused call must come first, while the
// queue is still empty, because the second case leaves a request in it.
TEST(IpcBuilderSchema, OversizedTextsAreRefused) {
    // A text over its key's maximum is refused before anything is queued; a request whose
    // text reaches 64 KiB is queued but cannot be built.
    IpcClient ipc;
    // One character more than 64. The test needs a name longer than the schema allows for that
    // key, so if the allowed length is ever raised this number has to grow with it.
    const std::string longName(65, 'u');
    // The name is the only unusual argument; the password, the number and the route are ordinary,
    // so the refusal can be put down to the length of the name. The exact code -4 is expected, not
    // just a negative value.
    EXPECT_EQ(ipc.client->CheckUserInfo(longName.c_str(), "secret1", 2, &ipc.queue,
                                        channelRoute(-1, 0), nullptr),
              -4);
    // Shows that the refusal left nothing behind. A builder that queued first and checked
    // afterwards could still return -4, and this line is what would catch it.
    EXPECT_EQ(IpcClient::queued(ipc.client->GetComm()), 0);
    // Sized to pass 64 KiB, which is 65,536 bytes, on digits alone. Each 300 takes three
    // characters, so one list gives 12,000 x 3 = 36,000 and the two lists together 72,000, before
    // any separators. One list on its own would not be enough by this count, so the vector is
    // passed twice.
    std::vector<int> many(12000, 300);
    // The name and the last two arrays are null, so no further arrays of 12,000 entries are
    // needed. The vector stays in scope until the end of the test, past the build below.
    const int id = ipc.client->ModifyTour(many.data(), many.data(), 12000, 1, &ipc.queue,
                                          channelRoute(-1, 0), 1, nullptr, nullptr, nullptr);
    // A valid id is required here because the total size is not judged when the request is queued.
    // If the call itself were to refuse the request, this line would fail and the build would not
    // be tried.
    ASSERT_GE(id, 0);
    // The caller learns of the overflow through an empty string and not through an error code or a
    // shortened text. Code that builds a queued request therefore has to test for an empty result
    // even when the builder returned a valid id.
    EXPECT_EQ(IpcClient::build(ipc.client->GetComm(), id), "");
}

}  // namespace
