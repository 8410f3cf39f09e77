#include <gtest/gtest.h>

#include <string>

#include "comm/device/ipc_golden.h"

namespace {

using ipcgolden::Case;
using ipctest::IpcClient;

TEST(IpcFaceEventRequests, FaceListChangesOnEveryRoute) {
    static const int32_t family[] = {1, 0};
    static const int32_t numbers[] = {2, 7};
    const Case cases[] = {
        {"strangers to family with the maximum",
         [](IpcClient& c, KXWIPCRoute_s r) {
             static const int32_t ids[] = {5, 7};
             return c.client->StrangeToFamily(ids, 2, 1, 1, &c.queue, r);
         },
         15000,
         R"({"method":"do","face_gallery":{"strange_to_family":{"stranger_face_id":["5","7"],
             "force_add":1,"support_family_face_max_num":"true"}}})"},
        {"strangers to family without the maximum",
         [](IpcClient& c, KXWIPCRoute_s r) {
             static const int32_t ids[] = {5};
             return c.client->StrangeToFamily(ids, 1, 0, 0, &c.queue, r);
         },
         15000,
         R"({"method":"do","face_gallery":{"strange_to_family":{"stranger_face_id":["5"],
             "force_add":0}}})"},
        {"delete white list faces",
         [](IpcClient& c, KXWIPCRoute_s r) {
             static const int32_t lists[] = {1, 3};
             return c.client->DeleteComparisonFaces(1, lists, 2, &c.queue, r);
         },
         15000,
         R"({"method":"delete","face_comparison":{"name":["white_list_1","white_list_3"]}})"},
        {"delete family faces",
         [](IpcClient& c, KXWIPCRoute_s r) {
             static const int32_t faces[] = {4};
             return c.client->DeleteFamilyFaces(faces, 1, &c.queue, r);
         },
         15000, R"({"method":"delete","face_gallery":{"name":["family_face_4"]}})"},
        {"delete no faces",
         [](IpcClient& c, KXWIPCRoute_s r) {
             return c.client->DeleteFamilyFaces(nullptr, 0, &c.queue, r);
         },
         15000, nullptr},
        {"add a family face and a stranger to the black group",
         [](IpcClient& c, KXWIPCRoute_s r) {
             return c.client->AddComparisonFace(0, "Ann", "30", "female", 1, family, numbers, 2,
                                                &c.queue, r);
         },
         15000,
         R"({"method":"do","face_comparison":{"add_comparison_face":{"force_add":1,"name":"Ann",
             "age":"30","gender":"female","group_sec_name":"group_info_black_0",
             "face_sec_name":["family_face_2"],"stranger_face_id":["7"]}}})"},
        {"add a face with a 70-character name",
         [](IpcClient& c, KXWIPCRoute_s r) {
             const std::string name(70, 'n');
             return c.client->AddComparisonFace(1, name.c_str(), "30", "male", 0, family, numbers,
                                                2, &c.queue, r);
         },
         15000, nullptr, nullptr, nullptr, -4},
    };
    ipcgolden::run(cases, sizeof(cases) / sizeof(cases[0]));
}

TEST(IpcFaceEventRequests, EventsFisheyeUploadAndBluetooth) {
    static const char events[2][64] = {"ev-1", "ev-2"};
    const Case cases[] = {
        {"cancel uploads",
         [](IpcClient& c, KXWIPCRoute_s r) {
             return c.client->CancelImagesUpload(events, 2, &c.queue, r);
         },
         5000,
         R"({"method":"do","event_push":{"cancel_images_upload":{"event_id":["ev-1","ev-2"]}}})"},
        {"upload status with a negative count",
         [](IpcClient& c, KXWIPCRoute_s r) {
             return c.client->CheckImagesUploadStatus(events, -1, &c.queue, r);
         },
         5000, nullptr},
        {"delete events",
         [](IpcClient& c, KXWIPCRoute_s r) {
             return c.client->DeleteEventsList(events, 1, &c.queue, r);
         },
         5000, R"({"method":"do","event_push":{"delete_events_list":{"event_id":["ev-1"]}}})"},
        {"delete all events",
         [](IpcClient& c, KXWIPCRoute_s r) {
             return c.client->DeleteEventsAll("a", "z", &c.queue, r);
         },
         5000,
         R"({"method":"do","event_push":{"delete_events_all":{"start_event":"a",
             "end_event":"z"}}})"},
        {"screen saver pictures",
         [](IpcClient& c, KXWIPCRoute_s r) {
             static const int32_t pictures[] = {3, 4};
             return c.client->ScreenSaverDeletePictures(pictures, 2, &c.queue, r);
         },
         15000, R"({"method":"do","display":{"screen_saver_del_pic":{"pic_list":[3,4]}}})"},
        {"set fisheye",
         [](IpcClient& c, KXWIPCRoute_s r) {
             const KXWFisheyeSettings_s s = {
                 2, 90, 180, {-10, -20, -30, -40}, {10, 20, 30, 40}, {35, 50, 75, 100}};
             return c.client->SetFisheye(1, &s, &c.queue, r);
         },
         5000,
         R"({"method":"do","preview":{"set_fisheye":{"chn":1,"type":2,"180d_angle":90,
             "360d_angle":180,"win_alpha":[-10,-20,-30,-40],"win_beta":[10,20,30,40],
             "win_window_size":[35,50,75,100]}}})"},
        {"set fisheye without settings",
         [](IpcClient& c, KXWIPCRoute_s r) {
             return c.client->SetFisheye(1, nullptr, &c.queue, r);
         },
         5000, nullptr},
        {"control upload",
         [](IpcClient& c, KXWIPCRoute_s r) {
             static const int32_t channels[] = {1, 2};
             return c.client->ControlUpload(0, channels, 2, &c.queue, r);
         },
         15000,
         R"({"method":"do","ai_cloud_assistant":{"control_upload":{"action":"change_upload_state",
             "channel":["1","2"]}}})"},
        {"Bluetooth discovery",
         [](IpcClient& c, KXWIPCRoute_s r) {
             return c.client->BluetoothDeviceDiscover(1, 30, &c.queue, r);
         },
         15000,
         R"({"method":"do","bluetooth":{"device_discover":{"enable":"on","waiting_time":"30"}}})"},
    };
    ipcgolden::run(cases, sizeof(cases) / sizeof(cases[0]));
}

TEST(IpcAudioRequests, MusicAndAudioLibraryChanges) {
    const Case cases[] = {
        {"delete library music",
         [](IpcClient& c, KXWIPCRoute_s r) {
             return c.client->DelLibraryMusic({4, 9}, &c.queue, r);
         },
         15000, R"({"method":"do","music_player":{"del_library_music":{"music_id":["4","9"]}}})"},
        {"delete no library music",
         [](IpcClient& c, KXWIPCRoute_s r) { return c.client->DelLibraryMusic({}, &c.queue, r); },
         15000, R"({"method":"do","music_player":{"del_library_music":{"music_id":[]}}})"},
        {"add music to a sheet",
         [](IpcClient& c, KXWIPCRoute_s r) {
             return c.client->AddMusicToSheet(2, {5}, &c.queue, r);
         },
         15000,
         R"({"method":"do","music_player":{"add_music_to_sheet":{"sheet_id":"2",
             "music_id":["5"]}}})"},
        {"add a music sheet",
         [](IpcClient& c, KXWIPCRoute_s r) { return c.client->AddMusicSheet("Mix", &c.queue, r); },
         15000, R"({"method":"do","music_player":{"add_music_sheet":{"name":"Mix"}}})"},
        {"add a music sheet with an empty name",
         [](IpcClient& c, KXWIPCRoute_s r) { return c.client->AddMusicSheet("", &c.queue, r); },
         15000, nullptr, nullptr, nullptr, -7},
        {"add a music sheet with a 65-character name",
         [](IpcClient& c, KXWIPCRoute_s r) {
             const std::string name(65, 's');
             return c.client->AddMusicSheet(name.c_str(), &c.queue, r);
         },
         15000, nullptr, nullptr, nullptr, -4},
        {"delete audio library entries with ids",
         [](IpcClient& c, KXWIPCRoute_s r) {
             static const int32_t types[] = {1, 2, 2};
             static const char* const ids[] = {"a", nullptr, "c"};
             return c.client->DeleteAudioLibAudio(types, ids, 3, &c.queue, r);
         },
         15000,
         R"({"method":"do","audio_lib":{"delete_audio":{"type":["1","2"],"id":["a","c"]}}})"},
        {"delete greeter audio",
         [](IpcClient& c, KXWIPCRoute_s r) {
             static const int32_t ids[] = {3};
             return c.client->DeleteGreeterAudio(ids, 1, &c.queue, r);
         },
         15000, R"({"method":"do","greeter":{"delete_audio":{"id":["3"]}}})"},
        {"delete user alarm audio",
         [](IpcClient& c, KXWIPCRoute_s r) {
             static const int32_t ids[] = {3};
             return c.client->DeleteUsrDefAudio(ids, 1, &c.queue, r);
         },
         5000, R"({"method":"do","usr_def_audio_alarm":{"delete_audio":{"id":["3"]}}})"},
        {"stop the player",
         [](IpcClient& c, KXWIPCRoute_s r) { return c.client->MusicPlayerStop(&c.queue, r); },
         15000, R"({"method":"do","music_player":{"player_stop":"null"}})"},
        {"play",
         [](IpcClient& c, KXWIPCRoute_s r) { return c.client->MusicPlayerPlay(1, 6, &c.queue, r); },
         15000,
         R"({"method":"do","music_player":{"player_play":{"sheet_id":"1","music_id":"6"}}})"},
        {"rename audio: the entry without a name is left out",
         [](IpcClient& c, KXWIPCRoute_s r) {
             static const int32_t ids[] = {7, 9};
             static const char* const names[] = {"bell", nullptr};
             return c.client->ModifyAudioLib(ids, names, 2, &c.queue, r);
         },
         5000, R"({"method":"do","audio_lib":{"modify_audio":{"id":["7"],"name":["bell"]}}})"},
        {"rename user alarm audio",
         [](IpcClient& c, KXWIPCRoute_s r) {
             static const int32_t ids[] = {2};
             static const char* const names[] = {"door"};
             return c.client->ModifyGreeterAudio(0, ids, names, 1, &c.queue, r);
         },
         5000,
         R"({"method":"do","usr_def_audio_alarm":{"modify_audio":{"id":["2"],"name":["door"]}}})"},
        {"AI plan entry",
         [](IpcClient& c, KXWIPCRoute_s r) {
             const KXWPlan_s plan = {2, 8, 5, 17, 30, 1};
             return c.client->ModifyAiPlan(&plan, &c.queue, r);
         },
         15000, R"({"method":"set","msg_push_plan":{"ai_plan_2":{"time":"0805-1730%2c1"}}})"},
        {"no AI plan entry",
         [](IpcClient& c, KXWIPCRoute_s r) { return c.client->ModifyAiPlan(nullptr, &c.queue, r); },
         15000, nullptr},
        {"ringtone",
         [](IpcClient& c, KXWIPCRoute_s r) { return c.client->GetRingtone(&c.queue, r); }, 15000,
         R"({"method":"get","ringtone":{"name":["info"],"table":["ringtone_item"]}})"},
        {"hang up",
         [](IpcClient& c, KXWIPCRoute_s r) { return c.client->DoorbellHangup(&c.queue, r); }, 5000,
         R"({"method":"do","doorbell_ring":{"hangup":"null"}})"},
    };
    ipcgolden::run(cases, sizeof(cases) / sizeof(cases[0]));
}

}  // namespace

namespace {

using ipcgolden::Case;
using ipctest::IpcClient;

const KXWRegion_s kRegions[] = {{10, 20, 300, 400}, {0, 0, 10000, 10000}};

TEST(IpcRegionRequests, TamperRegionsGoOutAsBuilt) {
    const Case cases[] = {
        {"tamper regions",
         [](IpcClient& c, KXWIPCRoute_s r) {
             return c.client->AddTdRegions(1, kRegions, &c.queue, r);
         },
         5000,
         R"({"method":"do","tamper_detection":{"add_td_regions":{"region_info":[{"x_coor":"10",
             "y_coor":"20","width":"300","height":"400"}]}}})"},
        {"tamper regions of none",
         [](IpcClient& c, KXWIPCRoute_s r) {
             return c.client->AddTdRegions(0, kRegions, &c.queue, r);
         },
         5000, nullptr},
        {"two tamper regions",
         [](IpcClient& c, KXWIPCRoute_s r) {
             return c.client->AddTdRegions(2, kRegions, &c.queue, r);
         },
         5000,
         R"({"method":"do","tamper_detection":{"add_td_regions":{"region_info":[{"x_coor":"10",
             "y_coor":"20","width":"300","height":"400"},{"x_coor":"0","y_coor":"0",
             "width":"10000","height":"10000"}]}}})"},
        {"motion regions",
         [](IpcClient& c, KXWIPCRoute_s r) {
             return c.client->AddMdRegions(2, kRegions, &c.queue, r);
         },
         5000,
         R"({"method":"do","motion_detection":{"add_md_regions":{"region_info":[{"x_coor":"10",
             "y_coor":"20","width":"300","height":"400"},{"x_coor":"0","y_coor":"0",
             "width":"10000","height":"10000"}]}}})",
         // Only channel 2 has its own member in the command section.
         ipcgolden::kRefused},
        {"motion regions of none",
         [](IpcClient& c, KXWIPCRoute_s r) {
             return c.client->AddMdRegions(0, nullptr, &c.queue, r);
         },
         5000, R"({"method":"do","motion_detection":{"add_md_regions":{"region_info":[]}}})",
         ipcgolden::kRefused},
        {"ROI regions, both lists",
         [](IpcClient& c, KXWIPCRoute_s r) {
             return c.client->AddRoiRegions(2, kRegions, 1, kRegions + 1, &c.queue, r);
         },
         5000,
         R"({"method":"do","ROI":{"add_ROI_regions":{"main_roi":[{"x_coor":"10","y_coor":"20",
             "width":"300","height":"400"},{"x_coor":"0","y_coor":"0","width":"10000",
             "height":"10000"}],"minor_roi":[{"x_coor":"0","y_coor":"0","width":"10000",
             "height":"10000"}]}}})",
         ipcgolden::kRefused},
    };
    ipcgolden::run(cases, sizeof(cases) / sizeof(cases[0]));
}

TEST(IpcRegionRequests, RegionListsRefusedWithoutSending) {
    const Case cases[] = {
        {"ROI without minor regions",
         [](IpcClient& c, KXWIPCRoute_s r) {
             return c.client->AddRoiRegions(1, kRegions, 0, kRegions, &c.queue, r);
         },
         5000, nullptr},
        {"ROI with a null main list",
         [](IpcClient& c, KXWIPCRoute_s r) {
             return c.client->AddRoiRegions(1, nullptr, 1, kRegions, &c.queue, r);
         },
         5000, nullptr},
        {"ROI with a negative count",
         [](IpcClient& c, KXWIPCRoute_s r) {
             return c.client->AddRoiRegions(-1, kRegions, 1, kRegions, &c.queue, r);
         },
         5000, nullptr},
    };
    ipcgolden::run(cases, sizeof(cases) / sizeof(cases[0]));
}

TEST(IpcRegionRequests, MotionRegionsOfChannelTwoUseItsSection) {
    ipctest::IpcClient ipc;
    ipc.client->SetDeviceID("dev-7");
    const int id = ipc.client->AddMdRegions(1, kRegions, &ipc.queue, ipctest::channelRoute(2, 0));
    ASSERT_GE(id, 0);
    KXWCOMMUNICATION* device = ipc.client->GetComm();
    const std::string text =
        ipctest::IpcClient::build(device, ipctest::IpcClient::onlyQueuedId(device));
    EXPECT_TRUE(commtest::sameJson(
        text, R"({"method":"do","motion_detection":{"add_md_regions":{"chn2_region_info":[
            {"x_coor":"10","y_coor":"20","width":"300","height":"400"}]}}})"))
        << text;
    // ROI has no per-channel minor section, so a direct channel 2 is refused.
    EXPECT_EQ(ipc.client->AddRoiRegions(1, kRegions, 1, kRegions, &ipc.queue,
                                        ipctest::channelRoute(2, 0)),
              -1);
    EXPECT_EQ(ipctest::IpcClient::queued(device), 1);
}

}  // namespace
