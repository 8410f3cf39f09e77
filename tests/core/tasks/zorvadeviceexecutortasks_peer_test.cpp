/*
 * Drives the device tasks through their public entry points against a scripted peer and checks
 * both ends of each task: the JSON that went out and what the device record holds afterwards. A
 * test calls start with the reply data, adds records, submits a task, and waits for the result
 * posted under the returned id before it looks at requests or the record. A return of 0 only means
 * the task was accepted; its outcome is the code in the posted result. Requests pile up over a
 * test, so loops compare counts taken before and after. Records are preloaded with out-of-range
 * values so that an untouched field can be told from a written one.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "comm/engine/engine_fixture.h"
#include "core/tasks/device_tasks_fixture.h"
#include "core/tasks/zorvadeviceexecutortasks.h"

namespace {

using commtest::sameJson;
using devicetasks::DeviceTaskPeerTest;
using devicetasks::member;

constexpr char kCamera[] = "cam-0001";
// The second record, given whatever parent id or capability the first one lacks, so one test can
// show both sides of a rule.
constexpr char kChannel[] = "chan-0002";

// Plain substring match, so the quotes in the search text matter: "enabled" with its opening quote
// does not match inside "light_alarm_enabled", while the bare word would.
bool has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// One disk entry whose key ends in a placeholder X; diskList puts the real number there.
std::string disk(const std::string& name) {
    return R"({"hd_info_X":{"disk_name":")" + name +
           R"(","rw_attr":"rw","free_space":"1G","total_space":"2G","status":"normal",)"
           R"("type":"local"}})";
}

// A list of `count` local disks named d0, d1 ...
std::string diskList(int count) {
    std::string list = "[";
    for (int i = 0; i < count; ++i) {
        std::string entry = disk("d" + std::to_string(i));
        // The replaced length 9 is that of "hd_info_X". Keys count from 1 and names from 0, so
        // diskList(5) ends with key hd_info_5 holding disk d4.
        entry.replace(entry.find("hd_info_X"), 9, "hd_info_" + std::to_string(i + 1));
        list += (i > 0 ? "," : "") + entry;
    }
    return list + "]";
}

// A bare "video" member without enclosing braces, to be spliced into a larger object after a
// comma. The storage test looks for its main bitrate, 2048, in the record.
constexpr char kVideo[] =
    R"("video":{"main":{"bitrate_type":"cbr","resolution":"1920*1080","frame_rate":"25",)"
    R"("bitrate":"2048","quality":"3","encode_type":"H264"},"minor":{"bitrate_type":"cbr",)"
    R"("resolution":"640*360","frame_rate":"15","bitrate":"512","quality":"3",)"
    R"("encode_type":"H264"}})";

// Each request of the table reaches the device as a platform passthrough with the record's
// parent id, and its inner request is the one the device protocol names.
TEST_F(DeviceTaskPeerTest, RequestsOnTheWire) {
    start("{}");
    addDevice(kCamera);
    addDevice(kChannel, [](IPCDevice* d) { d->SetParentID("nvr-0009"); });
    struct Row {
        const char* name;
        const char* device;
        // Returns the status of the submission and fills the task id; the task's own code is
        // awaited separately.
        std::function<int(uint32_t*)> submit;
        std::string inner;  // the whole inner request
    };
    const char* cam = kCamera;
    // Speeds are scaled by 4/7 and sent as text with six decimals: 7 gives 7 * 4/7 = 4.000000 and
    // 1 gives 0.571429. Restore kinds 0 and 8 both ask for "image", so the kind is not a
    // one-to-one index of the config names.
    const Row rows[] = {
        {"focus at speed 7", cam,
         [&](uint32_t* id) { return ZorvaAppDevStartFocus(handle_, id, cam, 7); },
         R"({"method":"do","image":{"start_focus":{"velocity":"4.000000"}}})"},
        {"focus at speed 1", cam,
         [&](uint32_t* id) { return ZorvaAppDevStartFocus(handle_, id, cam, 1); },
         R"({"method":"do","image":{"start_focus":{"velocity":"0.571429"}}})"},
        {"iris at speed 7", cam,
         [&](uint32_t* id) { return ZorvaAppDevStartIris(handle_, id, cam, 7); },
         R"({"method":"do","image":{"start_iris":{"velocity":"4.000000"}}})"},
        {"restore kind 0", cam,
         [&](uint32_t* id) { return ZorvaAppDevRecoverIPCConfig(handle_, id, cam, 0); },
         R"({"method":"do","system":{"config_recovery":{"config_name":"image"}}})"},
        {"restore kind 8", cam,
         [&](uint32_t* id) { return ZorvaAppDevRecoverIPCConfig(handle_, id, cam, 8); },
         R"({"method":"do","system":{"config_recovery":{"config_name":"image"}}})"},
        {"restore kind 4", cam,
         [&](uint32_t* id) { return ZorvaAppDevRecoverIPCConfig(handle_, id, cam, 4); },
         R"({"method":"do","system":{"config_recovery":{"config_name":"UPnP"}}})"},
        {"restore kind 7", kChannel,
         [&](uint32_t* id) { return ZorvaAppDevRecoverIPCConfig(handle_, id, kChannel, 7); },
         R"({"method":"do","system":{"config_recovery":{"config_name":"audio_config"}}})"},
        {"speaker volume", kChannel,
         [&](uint32_t* id) { return ZorvaAppSetSpeakerVolume(handle_, id, kChannel, 40); },
         R"({"method":"set","audio_config":{"speaker":{"volume":"40"}}})"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The peer keeps the requests of the earlier rows, so a row must add exactly one to this
        // count.
        const size_t before = passthroughs().size();
        uint32_t id = 0;
        ASSERT_EQ(0, row.submit(&id));
        EXPECT_EQ(0, waitResult(id).code);
        const std::vector<std::string> seen = passthroughs();
        ASSERT_EQ(before + 1, seen.size());
        EXPECT_TRUE(sameJson(member(seen.back(), {"param"}), row.inner)) << seen.back();
        // member hands back the raw JSON text of the value, so the expected string carries its own
        // quotes.
        EXPECT_EQ(member(seen.back(), {"devId"}), "\"" + std::string(row.device) + "\"");
        // This compares pointers, not text. It holds because the rows use the kChannel array
        // itself; a row with an equal string literal could miss the branch. A record with no
        // parent set is sent with parent id "0".
        EXPECT_EQ(member(seen.back(), {"parentId"}),
                  row.device == kChannel ? "\"nvr-0009\"" : "\"0\"");
    }
}

// The alarm switch sends "enabled" without a capability bit and only the light key with the
// light bit, and stores what it sent where the settings screen reads it.
TEST_F(DeviceTaskPeerTest, AlarmSwitchFollowsTheCapabilityBits) {
    start("{}");
    // The 7s sit in enabled, sound_alarm_enabled and light_alarm_enabled. The switch only writes 0
    // or 1, so a 7 found later means the field was left alone.
    addDevice(kCamera, [](IPCDevice* d) { d->AlarmConfig = {7, 0, 0, 0, 7, 7}; });
    addDevice(kChannel, [](IPCDevice* d) {
        // Bit value 2 is the light alarm alone; the next test uses 3 to have sound and light
        // together.
        d->ModuleSpec.msg_alarm_separate_types = 2;
        d->AlarmConfig = {7, 0, 0, 0, 7, 7};
    });
    uint32_t id = 0;
    ASSERT_EQ(0, ZorvaAppDeviceSetDeviceAlarmSwitch(handle_, &id, kCamera, 1));
    EXPECT_EQ(0, waitResult(id).code);
    EXPECT_TRUE(sameJson(
        lastInner(), R"({"method":"set","msg_alarm":{"chn1_msg_alarm_info":{"enabled":"on"}}})"))
        << lastInner();
    withDevice(kCamera, [](IPCDevice* d) {
        EXPECT_EQ(1, d->AlarmConfig.enabled);
        EXPECT_EQ(7, d->AlarmConfig.sound_alarm_enabled);
        EXPECT_EQ(7, d->AlarmConfig.light_alarm_enabled);
    });

    ASSERT_EQ(0, ZorvaAppDeviceSetDeviceAlarmSwitch(handle_, &id, kChannel, 0));
    EXPECT_EQ(0, waitResult(id).code);
    EXPECT_TRUE(has(lastInner(), "\"light_alarm_enabled\":\"off\"")) << lastInner();
    EXPECT_FALSE(has(lastInner(), "sound_alarm_enabled")) << lastInner();
    EXPECT_FALSE(has(lastInner(), "\"enabled\"")) << lastInner();
    // With a separate-alarm bit the general enabled flag keeps its 7. Both separate flags become
    // 0, the sound one too, although its key was not in the request.
    withDevice(kChannel, [](IPCDevice* d) {
        EXPECT_EQ(7, d->AlarmConfig.enabled);
        EXPECT_EQ(0, d->AlarmConfig.sound_alarm_enabled);
        EXPECT_EQ(0, d->AlarmConfig.light_alarm_enabled);
    });
}

// The alarm read goes through the context's operation and its reader; the alarm-enabled,
// separate-mode and loop writes store what they sent.
TEST_F(DeviceTaskPeerTest, AlarmAndLoopValuesStored) {
    // The list ["sound"] is expected to be stored as alarm_mode 1, and "on" as enabled 1; both
    // start at 7 in the record.
    start(R"({"msg_alarm":{"chn1_msg_alarm_info":{"enabled":"on","alarm_mode":["sound"]}}})");
    addDevice(kCamera, [](IPCDevice* d) {
        d->ModuleSpec.msg_alarm_separate_types = 3;
        d->AlarmConfig = {7, 7, 0, 7, 7, 7};
        d->StorageLoopStatus = 7;
    });
    uint32_t id = 0;
    ASSERT_EQ(0, c_.context.GetDeviceAlarmEnabled(&id, kCamera, 0));
    EXPECT_EQ(0, waitResult(id).code);
    EXPECT_TRUE(has(lastInner(), "chn1_msg_alarm_info")) << lastInner();
    withDevice(kCamera, [](IPCDevice* d) {
        EXPECT_EQ(1, d->AlarmConfig.enabled);
        EXPECT_EQ(1, d->AlarmConfig.alarm_mode);
    });

    ASSERT_EQ(0, ZorvaAppDeviceSetDeviceAlarmEnabled(handle_, &id, kCamera, 0));
    EXPECT_EQ(0, waitResult(id).code);
    withDevice(kCamera, [](IPCDevice* d) { EXPECT_EQ(0, d->AlarmConfig.enabled); });

    // The last two arguments are sound, then light. They differ here so that swapped values would
    // show up in the request and in the record.
    ASSERT_EQ(0, ZorvaAppDeviceSetMsgAlarmSeparateMode(handle_, &id, kCamera, 1, 0));
    EXPECT_EQ(0, waitResult(id).code);
    EXPECT_TRUE(has(lastInner(), "\"sound_alarm_enabled\":\"on\"")) << lastInner();
    EXPECT_TRUE(has(lastInner(), "\"light_alarm_enabled\":\"off\"")) << lastInner();
    withDevice(kCamera, [](IPCDevice* d) {
        EXPECT_EQ(1, d->AlarmConfig.sound_alarm_enabled);
        EXPECT_EQ(0, d->AlarmConfig.light_alarm_enabled);
    });

    ASSERT_EQ(0, ZorvaAppSetStorageLoopStatus(handle_, &id, kCamera, 1));
    EXPECT_EQ(0, waitResult(id).code);
    EXPECT_TRUE(has(lastInner(), "sd_manage")) << lastInner();
    withDevice(kCamera, [](IPCDevice* d) { EXPECT_EQ(1, d->StorageLoopStatus); });
}

// Action 0 starts the manual alarm and posts the device's countdown as the value; action 1
// posts the code only.
TEST_F(DeviceTaskPeerTest, ManualAlarmCountdownOnlyForTheStart) {
    // The countdown is text in the reply, and the task posts it as the number 45.
    start(R"({"msg_alarm":{"timer":"45"}})");
    addDevice(kCamera);
    uint32_t start = 0;
    ASSERT_EQ(0, ZorvaAppDeviceReqManualAlarm(handle_, &start, kCamera, 0));
    const devicetasks::Result started = waitResult(start);
    EXPECT_EQ(0, started.code);
    EXPECT_EQ(45, started.value);
    EXPECT_TRUE(has(lastInner(), "manual_msg_alarm")) << lastInner();
    // The same reply, timer included, is there for the stop as well, so a value other than 45
    // shows that action 1 does not read the countdown.
    uint32_t stop = 0;
    ASSERT_EQ(0, ZorvaAppDeviceReqManualAlarm(handle_, &stop, kCamera, 1));
    const devicetasks::Result stopped = waitResult(stop);
    EXPECT_EQ(0, stopped.code);
    EXPECT_NE(45, stopped.value);  // the text's stash id, not a countdown
}

// Without a night-vision range the switch leaves night_vision_mode out; with one it sends it.
// The block as sent is stored.
TEST_F(DeviceTaskPeerTest, ImageSwitchNightVisionOnlyWithItsRange) {
    start("{}");
    addDevice(kCamera);
    addDevice(kChannel, [](IPCDevice* d) { d->ImageCapability.night_vision_modes = 3; });
    KXWImageSwitch_s block{};
    block.switch_mode = 0;
    block.rotate_type = 3;
    block.flip_type = 0;
    block.schedule_start_time = 0;
    block.schedule_end_time = 0;
    // Set to a real value for both devices, so a request without the key is due to the missing
    // range and not to the caller's block. The two -1 fields below are values not given.
    block.night_vision_mode = 1;
    block.wtl_intensity_level = -1;
    block.clear_licence_plate_mode = -1;
    for (const char* device : {kCamera, kChannel}) {
        SCOPED_TRACE(device);
        uint32_t id = 0;
        ASSERT_EQ(0, ZorvaAppDeviceSetImageSwitch(handle_, &id, device, &block));
        EXPECT_EQ(0, waitResult(id).code);
        EXPECT_EQ(device == kChannel, has(lastInner(), "night_vision_mode")) << lastInner();
        withDevice(device, [&](IPCDevice* d) {
            // The record takes the block as it was sent: the camera ends with -1, not with the 1
            // the caller passed in.
            EXPECT_EQ(device == kChannel ? 1 : -1, d->ImageSwitch.night_vision_mode);
        });
    }
}

// Zoom: a ratio below the range is refused before anything is sent; the PTZ status maps the
// zoom position onto the ratio range, and a range of equal bounds keeps the stored ratio.
TEST_F(DeviceTaskPeerTest, ZoomRatioAndPosition) {
    start(
        R"({"ptz":{"status":{"position_pan":"0.1","position_tilt":"0.2","position_zoom":"50"}}})");
    // Builds a record initialiser for a given position range, with ratios 1 to 4 and a stored
    // ratio of 9, which no position can map to. The bounds are captured by value because the
    // returned lambda outlives this call's parameters.
    auto ranges = [](float pmin, float pmax) {
        return [pmin, pmax](IPCDevice* d) {
            d->PtzCapability.position_zoom_range[0] = pmin;
            d->PtzCapability.position_zoom_range[1] = pmax;
            d->PtzCapability.zoom_multiple_range[0] = 1.0f;
            d->PtzCapability.zoom_multiple_range[1] = 4.0f;
            d->PtzCapability.zoom_ratio = 9.0f;
        };
    };
    addDevice(kCamera, ranges(0.0f, 100.0f));
    addDevice(kChannel, ranges(0.0f, 0.0f));
    addDevice("cam-flat", ranges(50.0f, 50.0f));

    uint32_t id = 0;
    // 0.5 lies under the lower ratio bound of 1.0. The submission still returns 0; the refusal
    // arrives as the posted -1, with no request at the peer.
    ASSERT_EQ(0, ZorvaAppDevSwitchZoom(handle_, &id, kCamera, 0.5f));
    EXPECT_EQ(-1, waitResult(id).code);
    EXPECT_TRUE(passthroughs().empty());

    // Ratio to position: (2.5 - 1) / (4 - 1) = 0.5 of the range 0 to 100, hence 50.
    ASSERT_EQ(0, ZorvaAppDevSwitchZoom(handle_, &id, kCamera, 2.5f));
    EXPECT_EQ(0, waitResult(id).code);
    EXPECT_TRUE(has(lastInner(), "\"position_zoom\":\"50.000000\"")) << lastInner();

    struct Row {
        const char* device;
        float ratio;
    };
    // The reverse map for the reported position 50: 1 + 50/100 * (4 - 1) = 2.5. The ranges 0 to 0
    // and 50 to 50 have zero width, which would mean dividing by zero, so the ratio stays 9 even
    // where the position equals both bounds.
    for (const Row& row : {Row{kCamera, 2.5f}, Row{kChannel, 9.0f}, Row{"cam-flat", 9.0f}}) {
        SCOPED_TRACE(row.device);
        // Puts the ratio back to 9 first, so that the 2.5 expected for the camera can only come
        // from the status reply and not from the zoom just sent.
        withDevice(row.device, [](IPCDevice* d) { d->PtzCapability.zoom_ratio = 9.0f; });
        ASSERT_EQ(0, ZorvaAppDevGetPtzStatus(handle_, &id, row.device));
        EXPECT_EQ(0, waitResult(id).code);
        withDevice(row.device,
                   [&](IPCDevice* d) { EXPECT_FLOAT_EQ(row.ratio, d->PtzCapability.zoom_ratio); });
    }
}

// The three storage requests follow the storage test of the record; their replies fill the
// record's own lists.
TEST_F(DeviceTaskPeerTest, StorageInformationInThreeSteps) {
    // Holds both storage layouts with different contents: one card with loop on, five disks with
    // loop off. The count and the loop flag therefore show which of the two the task read.
    start(std::string(
              R"({"sd_manage":{"sd_info":[{"sd_info_1":{"disk_name":"mmc","rw_attr":"rw",)"
              R"("free_space":"1G","total_space":"8G","status":"normal"}}],"sd":{"loop":"on"}},)"
              R"("harddisk_manage":{"hd_info":)") +
          diskList(5) + R"(,"harddisk":{"loop":"off"}},)" + kVideo + "}");
    auto version = [](const char* text, int type) {
        return [text, type](IPCDevice* d) {
            std::snprintf(d->ModuleSpec.storage_api_version,
                          sizeof(d->ModuleSpec.storage_api_version), "%s", text);
            d->SetType(type);
            d->StorageLoopStatus = 7;
        };
    };
    // Only version 1.3 with type 0 uses the card requests. Version 2.0, or type 1 even with
    // version 1.3, uses the hard-disk ones.
    addDevice("cam-v13", version("1.3", 0));
    addDevice("cam-v20", version("2.0", 0));
    addDevice("nvr-v13", version("1.3", 1));
    struct Row {
        const char* device;
        bool disks;
    };
    for (const Row& row : {Row{"cam-v13", false}, Row{"cam-v20", true}, Row{"nvr-v13", true}}) {
        SCOPED_TRACE(row.device);
        const size_t before = innerRequests().size();
        uint32_t id = 0;
        ASSERT_EQ(0, ZorvaAppGetSDCardInfo(handle_, &id, row.device));
        EXPECT_EQ(0, waitResult(id).code);
        const std::vector<std::string> inner = innerRequests();
        // The order is fixed: first the list, then the loop flag of the same module, then the
        // video encoding.
        ASSERT_EQ(before + 3, inner.size());
        const char* module = row.disks ? "harddisk_manage" : "sd_manage";
        EXPECT_TRUE(has(inner[before], module)) << inner[before];
        EXPECT_TRUE(has(inner[before], row.disks ? "hd_info" : "sd_info")) << inner[before];
        EXPECT_TRUE(has(inner[before + 1], module)) << inner[before + 1];
        EXPECT_TRUE(has(inner[before + 1], row.disks ? "\"harddisk\"" : "\"sd\""))
            << inner[before + 1];
        EXPECT_TRUE(has(inner[before + 2], "\"video\"")) << inner[before + 2];
        withDevice(row.device, [&](IPCDevice* d) {
            if (row.disks) {
                EXPECT_EQ(5, d->HardDiskCount);
                EXPECT_STREQ("d4", d->HardDisks[4].disk_name);
                EXPECT_EQ(0, d->StorageLoopStatus);
            } else {
                EXPECT_EQ(1, d->SdCardCount);
                EXPECT_STREQ("mmc", d->SdCards[0].disk_name);
                EXPECT_EQ(1, d->StorageLoopStatus);
            }
            // Comes from the third request, whichever storage layout the first two used.
            EXPECT_EQ(2048, d->MainStream.bitrate);
        });
    }
}

// A failing list read only sets the result: the loop flag and the video encoding are still
// asked, and the last reply's code is the task's.
TEST_F(DeviceTaskPeerTest, FailingStorageReadDoesNotStopTheNextStep) {
    // The card list is a string where an array is expected, so the first step cannot be read while
    // the loop flag and the video part remain valid.
    start(std::string(R"({"sd_manage":{"sd_info":"garbled","sd":{"loop":"on"}},)") + kVideo + "}");
    addDevice(kCamera, [](IPCDevice* d) { d->StorageLoopStatus = 7; });
    uint32_t id = 0;
    ASSERT_EQ(0, ZorvaAppGetSDCardInfo(handle_, &id, kCamera));
    EXPECT_EQ(0, waitResult(id).code);
    EXPECT_EQ(3u, innerRequests().size());
    withDevice(kCamera, [](IPCDevice* d) { EXPECT_EQ(1, d->StorageLoopStatus); });
}

// The hard-disk task: 33 disks are refused with the record untouched; 32 are kept.
class HardDiskListPeerTest : public DeviceTaskPeerTest {
protected:
    // Covers just the two sides of the limit: up to 32 it expects exactly 32 disks ending in d31,
    // above that the old record. Other counts up to 32 would need other expectations.
    void check(int count) {
        start(R"({"harddisk_manage":{"hd_info":)" + diskList(count) + "}}");
        addDevice(kCamera, [](IPCDevice* d) {
            // Leftovers from an earlier read. After a refusal the count must still be 2 and the
            // first name "old", which shows that the list is not filled in part before the limit
            // is noticed.
            d->HardDiskCount = 2;
            std::snprintf(d->HardDisks[0].disk_name, sizeof(d->HardDisks[0].disk_name), "old");
        });
        uint32_t id = 0;
        ASSERT_EQ(0, ZorvaAppDeviceGetHardDiskInfo(handle_, &id, kCamera));
        EXPECT_EQ(count > 32 ? -1 : 0, waitResult(id).code);
        withDevice(kCamera, [&](IPCDevice* d) {
            EXPECT_EQ(count > 32 ? 2 : 32, d->HardDiskCount);
            EXPECT_STREQ(count > 32 ? "old" : "d0", d->HardDisks[0].disk_name);
            // Index 31 is the 32nd disk, the last one accepted; it stays empty when the list of 33
            // is refused.
            EXPECT_STREQ(count > 32 ? "" : "d31", d->HardDisks[31].disk_name);
        });
    }
};

TEST_F(HardDiskListPeerTest, ThirtyThreeDisksAreRefused) {
    check(33);
}

TEST_F(HardDiskListPeerTest, ThirtyTwoDisksAreKept) {
    check(32);
}

// A reply with result 0 but a device error code is -10 with that code, and nothing is stored.
TEST_F(DeviceTaskPeerTest, DeviceErrorStoresNothing) {
    // The outer error_code 0 says that the passthrough worked, the inner one that the device
    // refused. The task must look at the inner code: it posts -10 and carries -40210 in value64.
    start("{}", {zorvapeer::Reply(
                    std::string(KXWIPC_PASSTHROUGH_PATH) + "/passthrough",
                    R"({"error_code":0,"result":{"responseData":{"error_code":-40210}}})")});
    addDevice(kCamera, [](IPCDevice* d) { d->AudioConfig.SpeakerVolume = 12; });
    uint32_t id = 0;
    ASSERT_EQ(0, ZorvaAppSetSpeakerVolume(handle_, &id, kCamera, 90));
    const devicetasks::Result result = waitResult(id);
    EXPECT_EQ(-10, result.code);
    EXPECT_EQ(-40210, result.value64);
    withDevice(kCamera, [](IPCDevice* d) { EXPECT_EQ(12, d->AudioConfig.SpeakerVolume); });
}

// An unknown id sends nothing and posts -6 once.
TEST_F(DeviceTaskPeerTest, UnknownDeviceEndsWithoutRequest) {
    start("{}");
    uint32_t id = 0;
    ASSERT_EQ(0, ZorvaAppDevStopFocus(handle_, &id, "no-such-device"));
    EXPECT_EQ(-6, waitResult(id).code);
    // A second result for the same id could arrive later, so the count is taken after a short
    // wait; checking at once would miss it.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(1, resultCount(id));
    EXPECT_TRUE(serverRequests().empty());
}

// A record evicted while its task waits ends the task with -6; one given a new link ends with
// the reply. Neither touches freed memory (ASan).
TEST_F(DeviceTaskPeerTest, RecordChangesWhileTheTaskWaits) {
    zorvapeer::Reply slow(std::string(KXWIPC_PASSTHROUGH_PATH) + "/passthrough",
                          R"({"error_code":0,"result":{"responseData":{"error_code":0}}})");
    // Long enough for 129 insertions, each written to the device table; shorter than the
    // zoom request's 15 s.
    slow.delayMs = 10000;
    // The second half of the test sends another zoom request and needs the same slow answer.
    slow.repeat = true;
    start("{}", {slow});
    auto zoomable = [](IPCDevice* d) {
        d->PtzCapability.position_zoom_range[1] = 100.0f;
        d->PtzCapability.zoom_multiple_range[0] = 1.0f;
        d->PtzCapability.zoom_multiple_range[1] = 4.0f;
    };
    addDevice(kCamera, zoomable);
    uint32_t evicted = 0;
    ASSERT_EQ(0, ZorvaAppDevSwitchZoom(handle_, &evicted, kCamera, 2.0f));
    // The request has to reach the peer before the record is pushed out; otherwise the task might
    // find no record at its start and end with -6 without ever having waited.
    testenv::eventually([&] { return !serverRequests().empty(); }, 10000);
    for (int i = 0; i < 129; ++i) {
        auto* other = new IPCDevice();
        const std::string id = "filler-" + std::to_string(i);
        ASSERT_EQ(0, devices()->AddDeviceRecord(id.c_str(), other, 1));
    }
    // Confirms that the insertions really evicted the camera. Records are looked up under the
    // device lock here, since a pointer to one is only good while the list cannot change.
    devices()->LockDevices();
    EXPECT_EQ(nullptr, devices()->GetDevice(kCamera, 0, 0));
    devices()->UnlockDevices();
    EXPECT_EQ(-6, waitResult(evicted).code);

    addDevice(kChannel, zoomable);
    uint32_t relinked = 0;
    ASSERT_EQ(0, ZorvaAppDevSwitchZoom(handle_, &relinked, kChannel, 3.0f));
    // The first zoom's request still counts, so two requests mean that the second task is now
    // waiting.
    testenv::eventually([&] { return serverRequests().size() >= 2; }, 10000);
    devices()->LockDevices();
    // Gives the same record a new link while its request is open. Unlike an eviction the record is
    // still found by id, so the task ends with 0 and stores the ratio 3.
    attach(devices()->GetDevice(kChannel, 0, 0), kChannel);
    devices()->UnlockDevices();
    EXPECT_EQ(0, waitResult(relinked).code);
    withDevice(kChannel, [](IPCDevice* d) { EXPECT_FLOAT_EQ(3.0f, d->PtzCapability.zoom_ratio); });
}

// The zoom ratio of a position: the linear map, and nothing for a range of equal bounds.
TEST(ZoomRatioOfPosition, MapsOrKeeps) {
    KXWPTZCapability_s capability{};
    capability.zoom_multiple_range[0] = 1.0f;
    capability.zoom_multiple_range[1] = 5.0f;
    struct Row {
        float pmin, pmax, position;
        int computed;
        float ratio;
    };
    // Worked rows: 25 in 0 to 100 gives 1 + 0.25 * (5 - 1) = 2, and the upper bound 20 of 10 to 20
    // gives the full 5. Equal bounds return 0 and leave the caller's -3 in place, even when the
    // position lies on them.
    for (const Row& row : {Row{0, 100, 25, 1, 2.0f}, Row{10, 20, 20, 1, 5.0f},
                           Row{0, 0, 7, 0, -3.0f}, Row{40, 40, 40, 0, -3.0f}}) {
        capability.position_zoom_range[0] = row.pmin;
        capability.position_zoom_range[1] = row.pmax;
        float ratio = -3.0f;
        EXPECT_EQ(row.computed, ZorvaZoomRatioOfPosition(capability, row.position, &ratio));
        EXPECT_FLOAT_EQ(row.ratio, ratio);
    }
}

}  // namespace

namespace {

// A full set of picture values for the write test. Backlight, wide_dynamic, area_compensation and
// smartwtl all get real values, so a key absent from a request was dropped for the device's
// capabilities and not for want of a value.
KXWImageSettings_s imageSettings() {
    KXWImageSettings_s settings;
    std::memset(&settings, 0xFF, sizeof(settings));  // -1: left out where a value may be
    settings.luma = 50;
    settings.contrast = 50;
    settings.saturation = 50;
    settings.sharpness = 50;
    settings.chroma = 50;
    settings.exp_type = 0;
    settings.exp_level = 3;
    settings.inf_delay = 5;
    settings.inf_sensitivity = 1;
    settings.smartir = 0;
    settings.smartir_level = 50;
    settings.inf_type = 0;
    settings.wb_type = 0;
    settings.wtl_type = 0;
    settings.smartwtl_level = 3;
    settings.wtl_delay = 5;
    settings.wtl_sensitivity = 1;
    settings.backlight = 0;
    settings.wide_dynamic = 1;
    settings.wd_gain = 50;
    settings.smartwtl = 2;
    settings.area_compensation = 1;
    return settings;
}

// Writing image options: backlight stays out where wide dynamic range is a key of its own,
// else area compensation and wide dynamic range do; smartwtl only with the smart white light.
// The values sent are stored.
TEST_F(DeviceTaskPeerTest, ImageOptionsWrittenByCapability) {
    // Some values differ from those written, such as wd_gain 40 against 50 and smartwtl_level 4
    // against 3, so the read at the end cannot pass on what the write left in the record.
    start(R"({"image":{"day":{"luma":"50","contrast":"50","saturation":"50","chroma":"50",)"
          R"("sharpness":"50","exp_type":"auto","exp_level":"0","smartir":"off",)"
          R"("smartir_level":"50","inf_type":"auto","inf_sensitivity":"medium","inf_delay":"5",)"
          R"("wide_dynamic":"on","wd_gain":"40","wb_type":"auto","backlight":"off",)"
          R"("smartwtl":"auto_wtl","smartwtl_level":"4","area_compensation":"top"}}})");
    // Makes wide dynamic range a key of its own on the camera. The channel lacks this flag and has
    // the smart white light instead, so the two devices expect opposite keys.
    addDevice(kCamera, [](IPCDevice* d) { d->ModuleSpec.backlight_coexistence = 1; });
    addDevice(kChannel, [](IPCDevice* d) {
        d->ImageCapability.smart_white_lamp_supported = 1;
        d->ImageCapability.white_lamp = 1;
    });
    const KXWImageSettings_s settings = imageSettings();
    uint32_t id = 0;
    // The last argument selects the scene; 1 is the section named "day" in the later read.
    ASSERT_EQ(0, ZorvaAppDeviceSetImageOption(handle_, &id, kCamera, &settings, 1));
    EXPECT_EQ(0, waitResult(id).code);
    std::string inner = lastInner();
    EXPECT_FALSE(has(inner, "\"backlight\"")) << inner;
    EXPECT_TRUE(has(inner, "\"wide_dynamic\"")) << inner;
    EXPECT_FALSE(has(inner, "smartwtl")) << inner;
    withDevice(kCamera, [](IPCDevice* d) {
        // Keys left out of the request are stored as -1, replacing the 0 and the 2 of the caller's
        // settings.
        EXPECT_EQ(-1, d->ImageSettings.backlight);
        EXPECT_EQ(1, d->ImageSettings.wide_dynamic);
        EXPECT_EQ(-1, d->ImageSettings.smartwtl);
    });

    ASSERT_EQ(0, ZorvaAppDeviceSetImageOption(handle_, &id, kChannel, &settings, 1));
    EXPECT_EQ(0, waitResult(id).code);
    inner = lastInner();
    EXPECT_TRUE(has(inner, "\"backlight\"")) << inner;
    EXPECT_FALSE(has(inner, "\"wide_dynamic\"")) << inner;
    EXPECT_FALSE(has(inner, "area_compensation")) << inner;
    EXPECT_TRUE(has(inner, "smartwtl")) << inner;
    withDevice(kChannel, [](IPCDevice* d) {
        EXPECT_EQ(0, d->ImageSettings.backlight);
        EXPECT_EQ(2, d->ImageSettings.smartwtl);
    });

    // Reading them back: the scene's section, stored in the record's image values.
    ASSERT_EQ(0, ZorvaAppDeviceGetImageOption(handle_, &id, kCamera, 1));
    EXPECT_EQ(0, waitResult(id).code);
    EXPECT_TRUE(sameJson(lastInner(), R"({"method":"get","image":{"name":["day"]}})"))
        << lastInner();
    withDevice(kCamera, [](IPCDevice* d) {
        EXPECT_EQ(1, d->ImageSettings.wide_dynamic);
        EXPECT_EQ(40, d->ImageSettings.wd_gain);
        // The camera has no smart white light, yet the level from the reply is stored: the
        // capability rule limits what is written, not what is read.
        EXPECT_EQ(4, d->ImageSettings.smartwtl_level);
    });
    // And the whole record as the scene's image options, where the image screens read the
    // picture values.
    withDevice(kCamera, [](IPCDevice* d) {
        KXWImageSettings_s stored{};
        // The option block is read as the bytes of a KXWImageSettings_s, so its layout has to
        // match that struct over its whole size. The copy is taken inside withDevice, and the
        // checks then work on the local struct.
        std::memcpy(&stored, d->GetImageOption(), sizeof(stored));
        EXPECT_EQ(50, stored.luma);
        EXPECT_EQ(50, stored.contrast);
        EXPECT_EQ(50, stored.saturation);
        EXPECT_EQ(50, stored.sharpness);
        EXPECT_EQ(40, stored.wd_gain);
    });
}

}  // namespace
