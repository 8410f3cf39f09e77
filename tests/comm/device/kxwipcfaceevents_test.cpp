/*
 * Checks the JSON requests that the client builds for face, event, audio and region calls. Most
 * tests fill a table of Case rows, where a lambda makes one client call and the expected body
 * stands beside it, and hand the table to ipcgolden::run. The lambdas pass on the route they are
 * given, so a row does not fix the route itself. A null body marks a call that must be refused,
 * and some of those rows also name the exact error. The last test works without a table: it queues
 * requests on a channel route and compares the built text directly.
 */
#include <gtest/gtest.h>

#include <string>

#include "comm/device/ipc_golden.h"

namespace {

using ipcgolden::Case;
using ipctest::IpcClient;

TEST(IpcFaceEventRequests, FaceListChangesOnEveryRoute) {
    // These two arrays are read in parallel: family[i] says what kind of face numbers[i] is. Here
    // 2 is marked 1 and goes out as "family_face_2" in face_sec_name, while 7 is marked 0 and goes
    // out as "7" in stranger_face_id. They are static so that the lambdas can use them without a
    // capture.
    static const int32_t family[] = {1, 0};
    static const int32_t numbers[] = {2, 7};
    const Case cases[] = {
        Case{"strangers to family with the maximum",
             [](IpcClient& c, KXWIPCRoute_s r) {
                 // The ids go out as JSON texts, so 5 and 7 become "5" and "7". Of the two flags,
                 // force_add stays a bare number 1, but support_family_face_max_num becomes the
                 // text "true".
                 static const int32_t ids[] = {5, 7};
                 return c.client->StrangeToFamily(ids, 2, 1, 1, &c.queue, r);
             },
             15000,
             R"({"method":"do","face_gallery":{"strange_to_family":{"stranger_face_id":["5","7"],
             "force_add":1,"support_family_face_max_num":"true"}}})"}
            .sends("strange_to_family ( stranger_face_id force_add support_family_face_max_num )"),
        Case{"strangers to family without the maximum",
             [](IpcClient& c, KXWIPCRoute_s r) {
                 // With both flags 0 the two members behave differently: force_add is still
                 // written, as 0, while support_family_face_max_num is left out of the body and of
                 // the sends() text instead of going out as "false".
                 static const int32_t ids[] = {5};
                 return c.client->StrangeToFamily(ids, 1, 0, 0, &c.queue, r);
             },
             15000,
             R"({"method":"do","face_gallery":{"strange_to_family":{"stranger_face_id":["5"],
             "force_add":0}}})"}
            .sends("strange_to_family ( stranger_face_id force_add )"),
        Case{"delete white list faces",
             [](IpcClient& c, KXWIPCRoute_s r) {
                 // The numbers are turned into names by appending them to a prefix: 1 and 3 become
                 // "white_list_1" and "white_list_3". The method is "delete" here, not the "do" of
                 // the rows that add faces.
                 static const int32_t lists[] = {1, 3};
                 return c.client->DeleteComparisonFaces(1, lists, 2, &c.queue, r);
             },
             15000,
             R"({"method":"delete","face_comparison":{"name":["white_list_1","white_list_3"]}})"}
            .sends("name"),
        Case{"delete family faces",
             [](IpcClient& c, KXWIPCRoute_s r) {
                 static const int32_t faces[] = {4};
                 return c.client->DeleteFamilyFaces(faces, 1, &c.queue, r);
             },
             15000, R"({"method":"delete","face_gallery":{"name":["family_face_4"]}})"}
            .sends("name"),
        // No face to delete is no refusal: the delete names no section.
        Case{"delete no faces",
             [](IpcClient& c, KXWIPCRoute_s r) {
                 // A null pointer goes with the count of 0 and must not cause a refusal. The body
                 // keeps name as an empty array instead of dropping the member.
                 return c.client->DeleteFamilyFaces(nullptr, 0, &c.queue, r);
             },
             15000, R"({"method":"delete","face_gallery":{"name":[]}})"}
            .sends("name"),
        Case{"add a family face and a stranger to the black group",
             [](IpcClient& c, KXWIPCRoute_s r) {
                 // The first argument picks the group: 0 gives "group_info_black_0" here, and 1
                 // gives "group_info_white" in the next row. The 1 after the gender becomes
                 // force_add. Of the two numbers, one lands in each face list.
                 return c.client->AddComparisonFace(0, "Ann", "30", "female", 1, family, numbers, 2,
                                                    &c.queue, r);
             },
             15000,
             R"({"method":"do","face_comparison":{"add_comparison_face":{"force_add":1,"name":"Ann",
             "age":"30","gender":"female","group_sec_name":"group_info_black_0",
             "face_sec_name":["family_face_2"],"stranger_face_id":["7"]}}})"}
            .sends("add_comparison_face ( force_add name age gender group_sec_name face_sec_name "
                   "stranger_face_id )"),
        Case{"add a face with a 70-character name",
             [](IpcClient& c, KXWIPCRoute_s r) {
                 // The sends() text of this row still lists name although the body has none, so
                 // the two expectations differ on purpose. The long name is neither cut to fit nor
                 // a reason to refuse the whole call.
                 const std::string name(70, 'n');
                 return c.client->AddComparisonFace(1, name.c_str(), "30", "male", 0, family,
                                                    numbers, 2, &c.queue, r);
             },
             // Only the group's result counts: the refused name is left out.
             15000,
             R"({"method":"do","face_comparison":{"add_comparison_face":{"force_add":0,
             "age":"30","gender":"male","group_sec_name":"group_info_white",
             "face_sec_name":["family_face_2"],"stranger_face_id":["7"]}}})"}
            .sends("add_comparison_face ( force_add name age gender group_sec_name face_sec_name "
                   "stranger_face_id )"),
    };
    // The row count comes from the array itself, so a row added to the table runs without another
    // edit.
    ipcgolden::run(cases, sizeof(cases) / sizeof(cases[0]));
}

TEST(IpcFaceEventRequests, EventsFisheyeUploadAndBluetooth) {
    // The ids sit in fixed slots of 64 characters, and the count argument says how many slots are
    // used. The rows below share this array with different counts.
    static const char events[2][64] = {"ev-1", "ev-2"};
    const Case cases[] = {
        Case{
            "cancel uploads",
            [](IpcClient& c, KXWIPCRoute_s r) {
                return c.client->CancelImagesUpload(events, 2, &c.queue, r);
            },
            5000,
            R"({"method":"do","event_push":{"cancel_images_upload":{"event_id":["ev-1","ev-2"]}}})"}
            .sends("cancel_images_upload ( event_id )"),
        {"upload status with a negative count",
         [](IpcClient& c, KXWIPCRoute_s r) {
             // A negative count is refused although the list is valid. This differs from the ROI
             // lists further down, where a count of -1 goes out as an empty list.
             return c.client->CheckImagesUploadStatus(events, -1, &c.queue, r);
         },
         5000, nullptr},
        Case{"delete events",
             [](IpcClient& c, KXWIPCRoute_s r) {
                 // Just the first of the two slots is counted in, so the body must hold "ev-1" and
                 // not "ev-2".
                 return c.client->DeleteEventsList(events, 1, &c.queue, r);
             },
             5000, R"({"method":"do","event_push":{"delete_events_list":{"event_id":["ev-1"]}}})"}
            .sends("delete_events_list ( event_id )"),
        Case{"delete all events",
             [](IpcClient& c, KXWIPCRoute_s r) {
                 // The two ids differ so that swapped arguments would show: "a" must land in
                 // start_event and "z" in end_event.
                 return c.client->DeleteEventsAll("a", "z", &c.queue, r);
             },
             5000,
             R"({"method":"do","event_push":{"delete_events_all":{"start_event":"a",
             "end_event":"z"}}})"}
            .sends("delete_events_all ( start_event end_event )"),
        Case{"screen saver pictures",
             [](IpcClient& c, KXWIPCRoute_s r) {
                 // Picture numbers stay bare JSON numbers, [3,4], unlike the face ids above, which
                 // go out as texts.
                 static const int32_t pictures[] = {3, 4};
                 return c.client->ScreenSaverDeletePictures(pictures, 2, &c.queue, r);
             },
             15000, R"({"method":"do","display":{"screen_saver_del_pic":{"pic_list":[3,4]}}})"}
            .sends("screen_saver_del_pic ( pic_list )"),
        Case{"set fisheye",
             [](IpcClient& c, KXWIPCRoute_s r) {
                 // The values are given by position, so a change in the struct's field order
                 // changes this request. 2 becomes type, 90 becomes 180d_angle and 180 becomes
                 // 360d_angle, followed by the three arrays of four. The channel is not part of
                 // the struct: chn comes from the first argument of the call.
                 const KXWFisheyeSettings_s s = {
                     2, 90, 180, {-10, -20, -30, -40}, {10, 20, 30, 40}, {35, 50, 75, 100}};
                 return c.client->SetFisheye(1, &s, &c.queue, r);
             },
             5000,
             R"({"method":"do","preview":{"set_fisheye":{"chn":1,"type":2,"180d_angle":90,
             "360d_angle":180,"win_alpha":[-10,-20,-30,-40],"win_beta":[10,20,30,40],
             "win_window_size":[35,50,75,100]}}})"}
            .sends("set_fisheye ( chn type 180d_angle 360d_angle win_alpha win_beta "
                   "win_window_size )"),
        {"set fisheye without settings",
         [](IpcClient& c, KXWIPCRoute_s r) {
             return c.client->SetFisheye(1, nullptr, &c.queue, r);
         },
         5000, nullptr},
        Case{
            "control upload",
            [](IpcClient& c, KXWIPCRoute_s r) {
                // The first argument, 0, goes with the action "change_upload_state". The channels
                // are written as texts, so 1 and 2 become "1" and "2".
                static const int32_t channels[] = {1, 2};
                return c.client->ControlUpload(0, channels, 2, &c.queue, r);
            },
            15000,
            R"({"method":"do","ai_cloud_assistant":{"control_upload":{"action":"change_upload_state",
             "channel":["1","2"]}}})"}
            .sends("control_upload ( action channel )"),
        Case{
            "Bluetooth discovery",
            [](IpcClient& c, KXWIPCRoute_s r) {
                // Both numbers change form on the way out: 1 becomes "on" and 30 becomes the text
                // "30".
                return c.client->BluetoothDeviceDiscover(1, 30, &c.queue, r);
            },
            15000,
            R"({"method":"do","bluetooth":{"device_discover":{"enable":"on","waiting_time":"30"}}})"}
            .sends("device_discover ( enable waiting_time )"),
    };
    ipcgolden::run(cases, sizeof(cases) / sizeof(cases[0]));
}

TEST(IpcAudioRequests, MusicAndAudioLibraryChanges) {
    const Case cases[] = {
        Case{"delete library music",
             [](IpcClient& c, KXWIPCRoute_s r) {
                 // This call takes its ids as one braced list, so there is no separate count that
                 // could disagree with it.
                 return c.client->DelLibraryMusic({4, 9}, &c.queue, r);
             },
             15000,
             R"({"method":"do","music_player":{"del_library_music":{"music_id":["4","9"]}}})"}
            .sends("del_library_music ( music_id )"),
        Case{"delete no library music",
             [](IpcClient& c, KXWIPCRoute_s r) {
                 // An empty list is a valid request: it goes out with an empty music_id array and
                 // is not refused.
                 return c.client->DelLibraryMusic({}, &c.queue, r);
             },
             15000, R"({"method":"do","music_player":{"del_library_music":{"music_id":[]}}})"}
            .sends("del_library_music ( music_id )"),
        Case{"add music to a sheet",
             [](IpcClient& c, KXWIPCRoute_s r) {
                 // The sheet comes first and is a single text, "2". The music ids stay an array
                 // even when there is just one, so 5 becomes ["5"].
                 return c.client->AddMusicToSheet(2, {5}, &c.queue, r);
             },
             15000,
             R"({"method":"do","music_player":{"add_music_to_sheet":{"sheet_id":"2",
             "music_id":["5"]}}})"}
            .sends("add_music_to_sheet ( sheet_id music_id )"),
        Case{"add a music sheet",
             [](IpcClient& c, KXWIPCRoute_s r) {
                 return c.client->AddMusicSheet("Mix", &c.queue, r);
             },
             15000, R"({"method":"do","music_player":{"add_music_sheet":{"name":"Mix"}}})"}
            .sends("add_music_sheet ( name )"),
        {"add a music sheet with an empty name",
         [](IpcClient& c, KXWIPCRoute_s r) { return c.client->AddMusicSheet("", &c.queue, r); },
         15000, nullptr, nullptr, nullptr, -7},
        {"add a music sheet with a 65-character name",
         [](IpcClient& c, KXWIPCRoute_s r) {
             // Sixty-five characters are refused with -4, while the empty name in the row before
             // gives -7, so a caller can tell the two refusals apart. The code is the last value
             // of the row, which is why null pointers fill the places before it.
             const std::string name(65, 's');
             return c.client->AddMusicSheet(name.c_str(), &c.queue, r);
         },
         15000, nullptr, nullptr, nullptr, -4},
        Case{"delete audio library entries with ids",
             [](IpcClient& c, KXWIPCRoute_s r) {
                 // Types and ids are parallel, and a null id drops its whole entry. Of the pairs
                 // (1, "a"), (2, null) and (2, "c"), the first and third remain, giving type
                 // ["1","2"] and id ["a","c"]. If just the id were dropped, the two arrays would
                 // differ in length and "c" would no longer line up with its own type.
                 static const int32_t types[] = {1, 2, 2};
                 static const char* const ids[] = {"a", nullptr, "c"};
                 return c.client->DeleteAudioLibAudio(types, ids, 3, &c.queue, r);
             },
             15000,
             R"({"method":"do","audio_lib":{"delete_audio":{"type":["1","2"],"id":["a","c"]}}})"}
            .sends("delete_audio ( type id )"),
        Case{"delete greeter audio",
             [](IpcClient& c, KXWIPCRoute_s r) {
                 static const int32_t ids[] = {3};
                 return c.client->DeleteGreeterAudio(ids, 1, &c.queue, r);
             },
             15000, R"({"method":"do","greeter":{"delete_audio":{"id":["3"]}}})"}
            .sends("delete_audio ( id )"),
        Case{"delete user alarm audio",
             [](IpcClient& c, KXWIPCRoute_s r) {
                 // The command has the same name and shape as in the greeter row above. Only the
                 // section tells them apart: "usr_def_audio_alarm" here, "greeter" there.
                 static const int32_t ids[] = {3};
                 return c.client->DeleteUsrDefAudio(ids, 1, &c.queue, r);
             },
             5000, R"({"method":"do","usr_def_audio_alarm":{"delete_audio":{"id":["3"]}}})"}
            .sends("delete_audio ( id )"),
        Case{"stop the player",
             [](IpcClient& c, KXWIPCRoute_s r) { return c.client->MusicPlayerStop(&c.queue, r); },
             15000, R"({"method":"do","music_player":{"player_stop":"null"}})"}
            .sends("player_stop"),
        Case{"play",
             [](IpcClient& c, KXWIPCRoute_s r) {
                 // Both arguments are plain integers, so nothing but their order tells sheet from
                 // music: 1 is the sheet and 6 the music.
                 return c.client->MusicPlayerPlay(1, 6, &c.queue, r);
             },
             15000,
             R"({"method":"do","music_player":{"player_play":{"sheet_id":"1","music_id":"6"}}})"}
            .sends("player_play ( sheet_id music_id )"),
        Case{"rename audio: the entry without a name is left out",
             [](IpcClient& c, KXWIPCRoute_s r) {
                 // The null name takes its id 9 with it, so id and name keep the same length and
                 // "bell" stays paired with 7.
                 static const int32_t ids[] = {7, 9};
                 static const char* const names[] = {"bell", nullptr};
                 return c.client->ModifyAudioLib(ids, names, 2, &c.queue, r);
             },
             5000, R"({"method":"do","audio_lib":{"modify_audio":{"id":["7"],"name":["bell"]}}})"}
            .sends("modify_audio ( id name )"),
        Case{
            "rename user alarm audio",
            [](IpcClient& c, KXWIPCRoute_s r) {
                // With 0 as the first argument this call writes to the "usr_def_audio_alarm"
                // section, not to "greeter", whatever the method's name suggests.
                static const int32_t ids[] = {2};
                static const char* const names[] = {"door"};
                return c.client->ModifyGreeterAudio(0, ids, names, 1, &c.queue, r);
            },
            5000,
            R"({"method":"do","usr_def_audio_alarm":{"modify_audio":{"id":["2"],"name":["door"]}}})"}
            .sends("modify_audio ( id name )"),
        Case{"AI plan entry",
             [](IpcClient& c, KXWIPCRoute_s r) {
                 // The first number selects the section ai_plan_2. The next four are two times of
                 // day, padded to two digits each: 8 and 5 give "0805", 17 and 30 give "1730". The
                 // final 1 follows a comma that is written percent-encoded as %2c, which makes
                 // "0805-1730%2c1". The sends() text names "ai_plan" without the number.
                 const KXWPlan_s plan = {2, 8, 5, 17, 30, 1};
                 return c.client->ModifyAiPlan(&plan, &c.queue, r);
             },
             15000, R"({"method":"set","msg_push_plan":{"ai_plan_2":{"time":"0805-1730%2c1"}}})"}
            .sends("ai_plan"),
        Case{"alarm clock entry",
             [](IpcClient& c, KXWIPCRoute_s r) {
                 // 1 becomes enabled "on" and 3 selects the section plan_3. The time is already a
                 // text here and is passed on as given, unlike the AI plan, which is put together
                 // from numbers. The sends() text again leaves the number off.
                 const KXWAudioAlarmClockPlan_s entry = {1, 3, "wake", "0730", "lib-9", "bell"};
                 return c.client->ModifyAudioAlarmClock(&entry, &c.queue, r);
             },
             15000,
             R"({"method":"set","audio_alarm_clock":{"plan_3":{"enabled":"on","time":"0730",
             "audio_lib_id":"lib-9","comment":"wake","audio_name":"bell"}}})"}
            .sends("plan"),
        {"no AI plan entry",
         [](IpcClient& c, KXWIPCRoute_s r) { return c.client->ModifyAiPlan(nullptr, &c.queue, r); },
         15000, nullptr},
        Case{"ringtone",
             [](IpcClient& c, KXWIPCRoute_s r) { return c.client->GetRingtone(&c.queue, r); },
             15000, R"({"method":"get","ringtone":{"name":["info"],"table":["ringtone_item"]}})"}
            .sends("info ringtone_item"),
        Case{"hang up",
             [](IpcClient& c, KXWIPCRoute_s r) { return c.client->DoorbellHangup(&c.queue, r); },
             5000, R"({"method":"do","doorbell_ring":{"hangup":"null"}})"}
            .sends("hangup"),
    };
    ipcgolden::run(cases, sizeof(cases) / sizeof(cases[0]));
}

}  // namespace

namespace {

using ipcgolden::Case;
using ipctest::IpcClient;

// The four values of the first region differ from one another, so a mix-up of coordinates and
// sizes would show in the body. The second region starts at 0, which must still be written, as
// "0". Tests pass kRegions + 1 to use the second region alone.
const KXWRegion_s kRegions[] = {{10, 20, 300, 400}, {0, 0, 10000, 10000}};

TEST(IpcRegionRequests, TamperRegionsGoOutAsBuilt) {
    const Case cases[] = {
        Case{"tamper regions",
             [](IpcClient& c, KXWIPCRoute_s r) {
                 // The count comes before the pointer. With a count of 1 the second region of the
                 // array must stay out of the body.
                 return c.client->AddTdRegions(1, kRegions, &c.queue, r);
             },
             5000,
             R"({"method":"do","tamper_detection":{"add_td_regions":{"region_info":[{"x_coor":"10",
             "y_coor":"20","width":"300","height":"400"}]}}})"}
            .sends("add_td_regions ( region_info )"),
        {"tamper regions of none",
         [](IpcClient& c, KXWIPCRoute_s r) {
             // Tamper regions refuse a count of 0 even with a valid pointer. Motion regions accept
             // it, as a row below shows, so the two calls can't share one check for emptiness.
             return c.client->AddTdRegions(0, kRegions, &c.queue, r);
         },
         5000, nullptr},
        Case{"two tamper regions",
             [](IpcClient& c, KXWIPCRoute_s r) {
                 return c.client->AddTdRegions(2, kRegions, &c.queue, r);
             },
             5000,
             R"({"method":"do","tamper_detection":{"add_td_regions":{"region_info":[{"x_coor":"10",
             "y_coor":"20","width":"300","height":"400"},{"x_coor":"0","y_coor":"0",
             "width":"10000","height":"10000"}]}}})"}
            .sends("add_td_regions ( region_info )"),
        Case{"motion regions",
             [](IpcClient& c, KXWIPCRoute_s r) {
                 // This row has two bodies and two sends() texts, because the member name depends
                 // on the route. The regions are the same in both, but region_info becomes
                 // chn3_region_info in the second.
                 return c.client->AddMdRegions(2, kRegions, &c.queue, r);
             },
             5000,
             R"({"method":"do","motion_detection":{"add_md_regions":{"region_info":[{"x_coor":"10",
             "y_coor":"20","width":"300","height":"400"},{"x_coor":"0","y_coor":"0",
             "width":"10000","height":"10000"}]}}})",
             R"({"method":"do","motion_detection":{"add_md_regions":{"chn3_region_info":[
             {"x_coor":"10","y_coor":"20","width":"300","height":"400"},{"x_coor":"0",
             "y_coor":"0","width":"10000","height":"10000"}]}}})"}
            .sends("add_md_regions ( region_info )", "add_md_regions ( chn3_region_info )"),
        Case{"motion regions of none",
             [](IpcClient& c, KXWIPCRoute_s r) {
                 // No motion regions is a valid request, even with a null pointer. Both forms keep
                 // their list as an empty array.
                 return c.client->AddMdRegions(0, nullptr, &c.queue, r);
             },
             5000, R"({"method":"do","motion_detection":{"add_md_regions":{"region_info":[]}}})",
             R"({"method":"do","motion_detection":{"add_md_regions":{"chn3_region_info":[]}}})"}
            .sends("add_md_regions ( region_info )", "add_md_regions ( chn3_region_info )"),
        Case{"ROI regions, both lists",
             [](IpcClient& c, KXWIPCRoute_s r) {
                 // The two lists are made to differ: main takes both regions, and minor starts at
                 // kRegions + 1 and takes just the second. If the client swapped or merged the
                 // lists, the bodies would not match.
                 return c.client->AddRoiRegions(2, kRegions, 1, kRegions + 1, &c.queue, r);
             },
             5000,
             R"({"method":"do","ROI":{"add_ROI_regions":{"main_roi":[{"x_coor":"10","y_coor":"20",
             "width":"300","height":"400"},{"x_coor":"0","y_coor":"0","width":"10000",
             "height":"10000"}],"minor_roi":[{"x_coor":"0","y_coor":"0","width":"10000",
             "height":"10000"}]}}})",
             R"({"method":"do","ROI":{"add_ROI_regions":{"chn3_main_roi":[{"x_coor":"10",
             "y_coor":"20","width":"300","height":"400"},{"x_coor":"0","y_coor":"0",
             "width":"10000","height":"10000"}],"chn3_minor_roi":[{"x_coor":"0","y_coor":"0",
             "width":"10000","height":"10000"}]}}})"}
            .sends("add_ROI_regions ( main_roi minor_roi )",
                   "add_ROI_regions ( chn3_main_roi chn3_minor_roi )"),
    };
    ipcgolden::run(cases, sizeof(cases) / sizeof(cases[0]));
}

TEST(IpcRegionRequests, RegionListsRefusedWithoutSending) {
    const Case cases[] = {
        {"ROI without minor regions",
         [](IpcClient& c, KXWIPCRoute_s r) {
             // An empty minor list refuses the whole call. The valid main list is not sent on its
             // own.
             return c.client->AddRoiRegions(1, kRegions, 0, kRegions, &c.queue, r);
         },
         5000, nullptr},
        {"ROI with a null main list",
         [](IpcClient& c, KXWIPCRoute_s r) {
             // Here both counts are 1, so the null pointer alone must cause the refusal.
             return c.client->AddRoiRegions(1, nullptr, 1, kRegions, &c.queue, r);
         },
         5000, nullptr},
    };
    ipcgolden::run(cases, sizeof(cases) / sizeof(cases[0]));
}

// Only an empty list is refused: a negative count sends that list without a region.
TEST(IpcRegionRequests, RoiListOfANegativeCountGoesOutEmpty) {
    const Case cases[] = {
        Case{"ROI with a negative count",
             [](IpcClient& c, KXWIPCRoute_s r) {
                 // The main count of -1 gives an empty main_roi, and the minor list still carries
                 // its one region. A single region on each side is enough to show that one list's
                 // count does not affect the other.
                 return c.client->AddRoiRegions(-1, kRegions, 1, kRegions, &c.queue, r);
             },
             5000,
             R"({"method":"do","ROI":{"add_ROI_regions":{"main_roi":[],"minor_roi":[
             {"x_coor":"10","y_coor":"20","width":"300","height":"400"}]}}})",
             R"({"method":"do","ROI":{"add_ROI_regions":{"chn3_main_roi":[],"chn3_minor_roi":[
             {"x_coor":"10","y_coor":"20","width":"300","height":"400"}]}}})"}
            .sends("add_ROI_regions ( main_roi minor_roi )",
                   "add_ROI_regions ( chn3_main_roi chn3_minor_roi )"),
    };
    ipcgolden::run(cases, sizeof(cases) / sizeof(cases[0]));
}

// Drives the client without a Case table, so that it can choose the channel itself: the table rows
// expect names with no prefix or with chn3_, and this test expects chn2_.
TEST(IpcRegionRequests, RegionsOfChannelTwoUseItsSections) {
    ipctest::IpcClient ipc;
    ipc.client->SetDeviceID("dev-7");
    const int id = ipc.client->AddMdRegions(1, kRegions, &ipc.queue, ipctest::channelRoute(2, 0));
    // An assertion that stops the test is needed here, since a refused call would leave no queued
    // request to build below.
    ASSERT_GE(id, 0);
    KXWCOMMUNICATION* device = ipc.client->GetComm();
    // The text does not exist until it is built: the one queued request is looked up first, and
    // its id is then used to build the JSON.
    const std::string text =
        ipctest::IpcClient::build(device, ipctest::IpcClient::onlyQueuedId(device));
    EXPECT_TRUE(commtest::sameJson(
        text, R"({"method":"do","motion_detection":{"add_md_regions":{"chn2_region_info":[
            {"x_coor":"10","y_coor":"20","width":"300","height":"400"}]}}})"))
        << text;
    // Channel 2 of ROI fills its own main and minor sections, not the camera's.
    ipctest::IpcClient roi;
    // A second client keeps the ROI request apart from the motion request above, so its queue
    // holds one request when the text is read.
    const int roiId = roi.client->AddRoiRegions(1, kRegions, 1, kRegions + 1, &roi.queue,
                                                ipctest::channelRoute(2, 0));
    ASSERT_GE(roiId, 0);
    const std::string roiText = roi.sent();
    EXPECT_TRUE(commtest::sameJson(
        roiText, R"({"method":"do","ROI":{"add_ROI_regions":{"chn2_main_roi":[{"x_coor":"10",
            "y_coor":"20","width":"300","height":"400"}],"chn2_minor_roi":[{"x_coor":"0",
            "y_coor":"0","width":"10000","height":"10000"}]}}})"))
        << roiText;
    // Channel 5 has no sections of its own: refused, nothing more is queued.
    EXPECT_EQ(roi.client->AddMdRegions(1, kRegions, &roi.queue, ipctest::channelRoute(5, 0)), -1);
    // The regions are valid and would be accepted on channel 2, so the channel alone causes the
    // -1.
    EXPECT_EQ(roi.client->AddRoiRegions(1, kRegions, 1, kRegions, &roi.queue,
                                        ipctest::channelRoute(5, 0)),
              -1);
    // The one request left is the ROI request for channel 2, which stays queued after its text was
    // read. Both refused calls must have added nothing to it.
    EXPECT_EQ(ipctest::IpcClient::queued(roi.client->GetComm()), 1);
}

}  // namespace
