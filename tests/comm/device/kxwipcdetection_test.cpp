#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "comm/device/ipc_golden.h"

namespace {

using ipcgolden::Case;
using ipctest::IpcClient;

KXWEventKindMasks_s masks(uint64_t first, uint64_t second, uint64_t third) {
    KXWEventKindMasks_s m{};
    m.masks[0] = first;
    m.masks[1] = second;
    m.masks[2] = third;
    return m;
}

KXWNotifyListFlags_s flagAt(int index) {
    KXWNotifyListFlags_s f{};
    if (index >= 0) {
        f.flags[index] = 1;
    }
    return f;
}

TEST(IpcDetectionRequests, OneSectionReadsAreNamedForTheRoute) {
    const Case cases[] = {
        {"motion detection",
         [](IpcClient& c, KXWIPCRoute_s r) { return c.client->GetMotionDetection(&c.queue, r); },
         5000, R"({"method":"get","motion_detection":{"name":["motion_det"]}})",
         R"({"method":"get","motion_detection":{"name":["chn3_motion_det"]}})"},
        {"intrusion region",
         [](IpcClient& c, KXWIPCRoute_s r) {
             return c.client->GetIntrusionDetectionRegion(&c.queue, r);
         },
         15000, R"({"method":"get","intrusion_detection":{"table":["region_info"]}})",
         R"({"method":"get","intrusion_detection":{"table":["chn3_region_info"]}})"},
        {"people detection",
         [](IpcClient& c, KXWIPCRoute_s r) { return c.client->GetPeopleDetection(&c.queue, r); },
         5000, R"({"method":"get","people_detection":{"name":["detection"]}})",
         R"({"method":"get","people_detection":{"name":["chn3_detection"]}})"},
        {"tamper detection",
         [](IpcClient& c, KXWIPCRoute_s r) { return c.client->GetTamperDetection(&c.queue, r); },
         5000, R"({"method":"get","tamper_detection":{"name":["tamper_det"]}})",
         R"({"method":"get","tamper_detection":{"name":["chn3_tamper_det"]}})"},
        {"people arming schedule",
         [](IpcClient& c, KXWIPCRoute_s r) { return c.client->GetArmingSchedule(3, &c.queue, r); },
         15000, R"({"method":"get","people_detection":{"name":["arming_schedule"]}})",
         R"({"method":"get","people_detection":{"name":["chn3_arming_schedule"]}})"},
        {"motion has no arming schedule",
         [](IpcClient& c, KXWIPCRoute_s r) { return c.client->GetArmingSchedule(0, &c.queue, r); },
         15000, nullptr},
        {"arming schedule of kind 20",
         [](IpcClient& c, KXWIPCRoute_s r) { return c.client->GetArmingSchedule(20, &c.queue, r); },
         15000, nullptr},
        {"target tracking",
         [](IpcClient& c, KXWIPCRoute_s r) { return c.client->GetTargetTrackInfo(&c.queue, r); },
         5000, R"({"method":"get","target_track":{"name":["target_track_info"]}})",
         // The direct route renames every declared per-channel section.
         R"({"method":"get","target_track":{"name":["chn3_target_track_info"]}})"},
    };
    ipcgolden::run(cases, sizeof(cases) / sizeof(cases[0]));
}

TEST(IpcDetectionRequests, MultiModuleReads) {
    const Case cases[] = {
        {"motion configuration, nothing selected",
         [](IpcClient& c, KXWIPCRoute_s r) {
             const KXWEventKindMasks_s m = masks(0, 0, 0);
             const KXWNotifyListFlags_s f = flagAt(-1);
             return c.client->GetSmartDetectionConfig(0, 0, &m, &f, &c.queue, r);
         },
         15000,
         R"({"method":"get","motion_detection":{"name":["motion_det"],"table":["region_info"]},
             "device_info":{"name":["info"]}})",
         R"({"method":"get","motion_detection":{"name":["chn3_motion_det"],
             "table":["chn3_region_info"]},"device_info":{"name":["info"]}})"},
        {"motion configuration with its notify list",
         [](IpcClient& c, KXWIPCRoute_s r) {
             const KXWEventKindMasks_s m = masks(0x1, 0, 0);
             const KXWNotifyListFlags_s f = flagAt(-1);
             return c.client->GetSmartDetectionConfig(0, 0, &m, &f, &c.queue, r);
         },
         15000,
         R"({"method":"get","motion_detection":{"name":["motion_det","motion_notif_list"],
             "table":["region_info"]},"device_info":{"name":["info"]}})",
         R"({"method":"get","motion_detection":{"name":["chn3_motion_det",
             "chn3_motion_notif_list"],"table":["chn3_region_info"]},"device_info":{"name":["info"]}})"},
        {"intrusion by the third mask, with sound",
         [](IpcClient& c, KXWIPCRoute_s r) {
             const KXWEventKindMasks_s m = masks(0, 0, 0x8);
             const KXWNotifyListFlags_s f = flagAt(-1);
             return c.client->GetSmartDetectionConfig(2, 1, &m, &f, &c.queue, r);
         },
         15000,
         R"({"method":"get","intrusion_detection":{"name":["detection",
             "arming_schedule","notify_list","sound_alarm_info"],"table":["region_info"]}})",
         R"({"method":"get","intrusion_detection":{"name":["chn3_detection",
             "chn3_arming_schedule","chn3_notify_list","chn3_sound_alarm_info"],
             "table":["chn3_region_info"]}})"},
        {"defocus by its notify flag",
         [](IpcClient& c, KXWIPCRoute_s r) {
             const KXWEventKindMasks_s m = masks(0, 0, 0);
             const KXWNotifyListFlags_s f = flagAt(17);
             return c.client->GetSmartDetectionConfig(14, 0, &m, &f, &c.queue, r);
         },
         15000, R"({"method":"get","defocus_detection":{"name":["detection","notify_list"]}})",
         R"({"method":"get","defocus_detection":{"name":["chn3_detection","chn3_notify_list"]}})"},
        {"configuration of kind 20",
         [](IpcClient& c, KXWIPCRoute_s r) {
             const KXWEventKindMasks_s m = masks(~0ull, 0, 0);
             const KXWNotifyListFlags_s f = flagAt(-1);
             return c.client->GetSmartDetectionConfig(20, 1, &m, &f, &c.queue, r);
         },
         15000, nullptr},
        {"configuration without flags",
         [](IpcClient& c, KXWIPCRoute_s r) {
             const KXWEventKindMasks_s m = masks(0, 0, 0);
             return c.client->GetSmartDetectionConfig(2, 0, &m, nullptr, &c.queue, r);
         },
         15000, nullptr},
        {"notify lists, motion with sound; cry adds nothing",
         [](IpcClient& c, KXWIPCRoute_s r) {
             const KXWEventKindMasks_s m = masks(0x1, 0x40000000, 0);
             return c.client->GetNotifyLists(1, &m, &c.queue, r);
         },
         15000,
         R"({"method":"get","motion_detection":{"name":["motion_notif_list","sound_alarm_info"]}})",
         R"({"method":"get","motion_detection":{"name":["chn3_motion_notif_list",
             "chn3_sound_alarm_info"]}})"},
        {"notify lists of no kind",
         [](IpcClient& c, KXWIPCRoute_s r) {
             const KXWEventKindMasks_s m = masks(0x40000000, 0, 0x1);
             return c.client->GetNotifyLists(1, &m, &c.queue, r);
         },
         15000, nullptr},
        {"push plan and the cry notify list",
         [](IpcClient& c, KXWIPCRoute_s r) {
             const KXWEventKindMasks_s m = masks(0x1, 0x1, 0);
             const KXWNotifyListFlags_s f = flagAt(19);
             return c.client->GetMsgPushPlanAndNotifyLists(0, &f, &m, &c.queue, r);
         },
         15000,
         R"({"method":"get","msg_push_plan":{"name":["chn1_msg_push_plan"]},
             "cry_detection":{"name":["notify_list"]}})",
         R"({"method":"get","msg_push_plan":{"name":["chn3_msg_push_plan"]},
             "cry_detection":{"name":["chn3_notify_list"]}})"},
        {"AI plan and the tamper notify list",
         [](IpcClient& c, KXWIPCRoute_s r) {
             const KXWEventKindMasks_s m = masks(0, 0, 0x2);
             return c.client->GetMsgPushPlanAndNotifyLists(1, nullptr, &m, &c.queue, r);
         },
         15000,
         R"({"method":"get","msg_push_plan":{"name":["ai_plan_capability"],"table":["ai_plan"]},
             "tamper_detection":{"name":["tamper_notif_list"]}})",
         R"({"method":"get","msg_push_plan":{"name":["ai_plan_capability"],"table":["ai_plan"]},
             "tamper_detection":{"name":["chn3_tamper_notif_list"]}})"},
        {"push plan and all twenty notify lists: 21 modules, more than a request names",
         [](IpcClient& c, KXWIPCRoute_s r) {
             KXWNotifyListFlags_s f{};
             for (int32_t& flag : f.flags) {
                 flag = 1;
             }
             return c.client->GetMsgPushPlanAndNotifyLists(0, &f, nullptr, &c.queue, r);
         },
         15000, nullptr},
        {"alarm plan schedules",
         [](IpcClient& c, KXWIPCRoute_s r) {
             return c.client->GetMsgAlarmPlanSchedules(1, 1, &c.queue, r);
         },
         15000,
         R"({"method":"get","msg_alarm_plan":{"name":["arming_schedule_sound",
             "arming_schedule_light"]}})",
         R"({"method":"get","msg_alarm_plan":{"name":["chn3_arming_schedule_sound",
             "chn3_arming_schedule_light"]}})"},
    };
    ipcgolden::run(cases, sizeof(cases) / sizeof(cases[0]));
}

TEST(IpcDetectionRequests, PassengerFlowAndPeopleGallery) {
    const Case cases[] = {
        {"passenger flow info",
         [](IpcClient& c, KXWIPCRoute_s r) {
             static const int indexes[] = {0, 1};
             return c.client->GetPassengerFlowInfo(indexes, 2, &c.queue, r);
         },
         5000,
         R"({"method":"get","passenger_flow":{"name":["chn1_passenger_flow_info",
             "chn2_passenger_flow_info"]}})",
         R"({"method":"get","passenger_flow":{"name":["chn3_passenger_flow_info",
             "chn3_passenger_flow_info"]}})"},
        {"passenger flow info of 21 channels",
         [](IpcClient& c, KXWIPCRoute_s r) {
             static const int indexes[21] = {};
             return c.client->GetPassengerFlowInfo(indexes, 21, &c.queue, r);
         },
         5000, nullptr},
        {"passenger flow info of a negative count",
         [](IpcClient& c, KXWIPCRoute_s r) {
             static const int indexes[1] = {};
             return c.client->GetPassengerFlowInfo(indexes, -1, &c.queue, r);
         },
         5000, nullptr},
        {"passenger flow",
         [](IpcClient& c, KXWIPCRoute_s r) {
             return c.client->GetPassengerFlow(2, 1, -5, 100, &c.queue, r);
         },
         15000,
         R"({"method":"do","passenger_flow":{"get_flow":{"channel":"2","accuracy":"1",
             "start_time":"-5","end_time":"100"}}})"},
        {"latest day",
         [](IpcClient& c, KXWIPCRoute_s r) { return c.client->GetPeopleLatestDay(&c.queue, r); },
         5000, R"({"method":"do","people_gallery":{"get_latest_day":"null"}})"},
        {"dates with no optional value",
         [](IpcClient& c, KXWIPCRoute_s r) {
             return c.client->GetDateByPeopleDetected(0, 0, -1, 0, &c.queue, r);
         },
         15000, R"({"method":"do","people_gallery":{"get_date_by_people_detected":{}}})"},
        {"dates of one person",
         [](IpcClient& c, KXWIPCRoute_s r) {
             return c.client->GetDateByPeopleId(1700000000, 0, "p-1", 0, 5, &c.queue, r);
         },
         15000,
         R"({"method":"do","people_gallery":{"get_date_by_people_id":{"start_date":"1700000000",
             "people_id":"p-1","start_index":"0","max_num":"5"}}})"},
        {"gender filter",
         [](IpcClient& c, KXWIPCRoute_s r) {
             KXWPeopleAttrFilter_s f{};
             f.gender[0] = 1;
             f.gender[1] = 2;
             f.gender_count = 2;
             f.upper_cloth_color[0] = 9;  // not counted: not sent
             return c.client->GetPeopleListByAttr(&f, 0, 0, -1, 0, &c.queue, r);
         },
         15000,
         R"({"method":"do","people_gallery":{"get_people_list_by_attr":{"gender":["1","2"],
             "hair_length":[],"upper_cloth_color":[],"lower_cloth_color":[],"sleeve_length":[],
             "upper_cloth_type":[],"lower_cloth_type":[]}}})"},
        {"filter count past its list",
         [](IpcClient& c, KXWIPCRoute_s r) {
             KXWPeopleAttrFilter_s f{};
             f.gender_count = 3;
             return c.client->GetPeopleListByAttr(&f, 0, 0, 0, 0, &c.queue, r);
         },
         15000, nullptr},
        {"merge videos",
         [](IpcClient& c, KXWIPCRoute_s r) {
             static const char* const ids[] = {"a", "b"};
             return c.client->MergeVideoListById(ids, 2, &c.queue, r);
         },
         5000,
         R"({"method":"do","people_gallery":{"merge_video_list_by_id":{"people_id":["a","b"]}}})"},
    };
    ipcgolden::run(cases, sizeof(cases) / sizeof(cases[0]));
}

TEST(IpcFaceRequests, FaceGroupsAndGallery) {
    const Case cases[] = {
        {"black group",
         [](IpcClient& c, KXWIPCRoute_s r) { return c.client->GetFaceGroupInfo(0, &c.queue, r); },
         15000, R"({"method":"get","face_group":{"name":["group_info_black_0"]}})"},
        {"faces of the white group",
         [](IpcClient& c, KXWIPCRoute_s r) { return c.client->GetGroupFace(1, &c.queue, r); },
         15000, R"({"method":"do","face_comparison":{"get_group_face":{"table":"white_list"}}})"},
        {"faces of the black group",
         [](IpcClient& c, KXWIPCRoute_s r) { return c.client->GetGroupFace(0, &c.queue, r); },
         15000,
         R"({"method":"do","face_comparison":{"get_group_face":{"table":"black_list",
             "group_sec_name":["group_info_black_0"]}}})"},
        {"family faces by range",
         [](IpcClient& c, KXWIPCRoute_s r) { return c.client->GetFamilyFace(1, 9, &c.queue, r); },
         15000,
         R"({"method":"do","face_gallery":{"get_family_face":{"start_index":"1",
             "end_index":"9"}}})"},
        // "family_face" is a list section (one named instance per face): asked for as a table.
        {"family faces whole",
         [](IpcClient& c, KXWIPCRoute_s r) { return c.client->GetFamilyFace(0, 9, &c.queue, r); },
         15000, R"({"method":"get","face_gallery":{"table":["family_face"]}})"},
        {"clips with no value",
         [](IpcClient& c, KXWIPCRoute_s r) {
             return c.client->GetFaceVideoList(0, 0, 0, 0, &c.queue, r);
         },
         15000, R"({"method":"do","face_gallery":{"get_face_video_list":{}}})"},
        {"clips of family face 4",
         [](IpcClient& c, KXWIPCRoute_s r) {
             return c.client->GetFaceVideoListOfFace(1, 4, 1, 10, 0, 0, &c.queue, r);
         },
         15000,
         R"({"method":"do","face_gallery":{"get_face_video_list":{"face_sec_name":"family_face_4",
             "start_index":"1","max_num":"10"}}})"},
        {"clips of stranger 4",
         [](IpcClient& c, KXWIPCRoute_s r) {
             return c.client->GetFaceVideoListOfFace(0, 4, 0, 0, 0, 0, &c.queue, r);
         },
         15000,
         R"({"method":"do","face_gallery":{"get_face_video_list":{"stranger_face_id":"4"}}})"},
        {"merge faces",
         [](IpcClient& c, KXWIPCRoute_s r) {
             return c.client->MergeFaceGalleryByFaceId({"f1", "f2"}, &c.queue, r);
         },
         15000,
         R"({"method":"do","face_gallery":{"merge_face_gallery_by_face_id":{"face_ids":["f1",
             "f2"]}}})"},
    };
    ipcgolden::run(cases, sizeof(cases) / sizeof(cases[0]));
}

}  // namespace
