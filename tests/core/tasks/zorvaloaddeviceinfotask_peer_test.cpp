#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "core/app/zorvadevicetask.h"
#include "core/tasks/device_tasks_fixture.h"
#include "core/tasks/zorvaloaddeviceinfotask.h"
#include "tests/streamservice/log_capture.h"
#include "records/zorvaresultmessage.h"
#include "records/zorvautils.h"
#include "support/test_env.h"

namespace {

using devicetasks::DeviceTaskPeerTest;
using devicetasks::member;

constexpr char kCamera[] = "cam-0001";
constexpr char kChannel[] = "chn-0002";
constexpr char kRecorder[] = "nvr-0003";
constexpr char kDetailsPath[] = "/vurn/deviceManager/v1/getDeviceDetails";

bool has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

std::string quoted(const char* text) {
    return std::string("\"") + text + "\"";
}

// The server's details of a device: a stand-alone camera, or a channel ("videoPoint") of the
// recorder on its first channel.
std::string details(const char* id, bool channel) {
    std::string body = std::string(R"({"error_code":0,"result":{"devId":")") + id +
                       R"(","deviceName":"Front door","deviceType":"IPC","deviceModel":"M-7",)"
                       R"("firmVersion":"1.2.3","hardVersion":"2.0","projectId":"p1",)"
                       R"("regionId":"r1","ethernet":"00-11-22-33-44-55","ip":"10.0.0.5",)"
                       R"("deviceStatus":1,"password":"Secret#1",)";
    if (channel) {
        body += std::string(R"("deviceCatagory":"videoPoint","parentId":")") + kRecorder +
                R"(","protocol":"private","channel":1,"removed":0}})";
    } else {
        body += R"("deviceCatagory":"ipc","parentId":"0"}})";
    }
    return body;
}

zorvapeer::Reply detailsReply(const char* id, bool channel) {
    return zorvapeer::Reply(kDetailsPath, details(id, channel));
}

// A reply of the server in the device's place (the first passthrough naming `contains`).
zorvapeer::Reply deviceReply(const std::string& contains, const std::string& inner) {
    return zorvapeer::Reply(std::string(KXWIPC_PASSTHROUGH_PATH) + "/passthrough",
                            R"({"error_code":0,"result":{"responseData":)" + inner + "}}", {},
                            contains);
}

// The recorder's module spec, answered by the server before any device module spec.
zorvapeer::Reply recorderSpec(const std::string& members = "") {
    return deviceReply(
        "module_spec",
        R"({"error_code":0,"function":{"module_spec":{"app_version":"2.0")" + members + "}}}");
}

// "chn_info" entries (ids from 1) of the recorder's channel list.
std::string channelList(const std::vector<std::string>& entries) {
    std::string out = R"("chm":{"chn_info":[)";
    for (size_t i = 0; i < entries.size(); ++i) {
        out += (i > 0 ? "," : "") + std::string(R"({"chn_info_)") + std::to_string(i + 1) + "\":{" +
               entries[i] + "}}";
    }
    return out + "]}";
}

std::string entry(int id, int vendor, const std::string& capability) {
    return R"("id":")" + std::to_string(id) + R"(","vender":")" + std::to_string(vendor) +
           R"(","name":"cam)" + std::to_string(id) + R"(","capability":")" + capability + "\"";
}

// A capability text of `length` characters, '1' exactly at the positions given (from 0).
std::string capabilityText(const std::vector<int>& ones, int length = 40, bool invert = false) {
    std::string text(static_cast<size_t>(length), invert ? '1' : '0');
    for (int position : ones) {
        text[static_cast<size_t>(position)] = invert ? '0' : '1';
    }
    return text;
}

constexpr char kMotorCapability[] =
    R"("motor":{"capability":{"x_coord_min":"-150","x_coord_max":"150","y_coord_min":"-58",)"
    R"("y_coord_max":"58","x_max_speed":"64","y_max_speed":"32","simultaneous":"enabled",)"
    R"("preset":"enabled"}})";

class LoadDeviceInfoPeerTest : public DeviceTaskPeerTest {
protected:
    // The device peer answers the gets of `members` (module objects); the server answers the
    // details and what `script` names.
    void begin(const std::string& members, const std::vector<zorvapeer::Reply>& script) {
        start("{" + members + "}", script);
        // A signed-in platform comm gives every new link its device id.
        c_.context.GetPrivateComm()->SetLoggedIn(1);
    }

    struct Outcome {
        bool arrived = false;
        int32_t code = 1;
    };
    Outcome load(const char* id) {
        uint32_t request = 0;
        EXPECT_EQ(0, ZorvaAppLoadDeviceInfo(handle_, &request, id));
        const devicetasks::Result got = waitResult(request, 60000);
        EXPECT_EQ(0, got.queue);
        return {got.arrived, got.code};
    }

    // The steps the requests the server saw belong to, in order. Module specs: the first is
    // step 12, a second step 15; the recorder's other requests 13, 14 and 16; the device's
    // other gets 18, then 19.
    std::vector<int> steps(const char* recorder = kRecorder) {
        std::vector<int> out;
        int specs = 0;
        int deviceGets = 0;
        for (const zorvapeer::Seen& seen : serverRequests()) {
            if (seen.path == kDetailsPath) {
                out.push_back(11);
                continue;
            }
            if (seen.path != std::string(KXWIPC_PASSTHROUGH_PATH) + "/passthrough") {
                continue;
            }
            const std::string param = member(seen.body, {"param"});
            const std::string target = member(seen.body, {"devId"});
            if (has(param, "module_spec")) {
                out.push_back(specs++ == 0 ? 12 : 15);
            } else if (has(param, "basic_info")) {
                out.push_back(13);
            } else if (has(param, "chn_info")) {
                out.push_back(14);
            } else if (target == quoted(recorder)) {
                out.push_back(16);
            } else {
                out.push_back(deviceGets++ == 0 ? 18 : 19);
            }
        }
        return out;
    }
    std::vector<std::string> targets() {
        std::vector<std::string> out;
        for (const zorvapeer::Seen& seen : serverRequests()) {
            if (seen.path == std::string(KXWIPC_PASSTHROUGH_PATH) + "/passthrough") {
                out.push_back(member(seen.body, {"devId"}));
            }
        }
        return out;
    }
    bool cached(const char* id) {
        devices()->LockDevices();
        const bool found = devices()->GetDevice(id, 0, 0) != nullptr;
        devices()->UnlockDevices();
        return found;
    }
};

// A stand-alone camera: details, module spec, capability sections and, only when its module spec
// names "image_capability", the image capability; it ends loaded, with what the server and the
// device said in its cached record. "playback" and "preview" ways it names are kept; none
// becomes p2p and relay (6).
struct CameraRow {
    const char* what;
    const char* spec;
    std::vector<int> steps;
    int playback;
    int preview;
};

// A stable name in the test list (the default prints the row's bytes, pointers included).
void PrintTo(const CameraRow& row, std::ostream* out) {
    *out << row.what;
}

class CameraLoadTest : public LoadDeviceInfoPeerTest,
                       public testing::WithParamInterface<CameraRow> {};

TEST_P(CameraLoadTest, LoadsTheCameraAndItsCapabilities) {
    const CameraRow& row = GetParam();
    begin(std::string(R"("function":{"module_spec":{)") + row.spec + "}}," + kMotorCapability +
              R"(,"image_capability":{})",
          {detailsReply(kCamera, false)});
    streamtest::LogCapture log(testenv::makeTempDir("loadlog") + "/log.txt");
    const Outcome got = load(kCamera);
    const std::string logged = log.text();
    ASSERT_TRUE(got.arrived);
    EXPECT_EQ(0, got.code);
    EXPECT_EQ(row.steps, steps());
    // A step with nothing to ask is skipped, not a send that failed.
    EXPECT_EQ(std::string::npos, logged.find("Failed to send command")) << logged;
    for (const std::string& target : targets()) {
        EXPECT_EQ(quoted(kCamera), target);
    }
    withDevice(kCamera, [&](IPCDevice* d) {
        EXPECT_TRUE(d->IsDeviceInfoLoaded());
        EXPECT_STREQ("Front door", d->GetAlias());
        EXPECT_STREQ("M-7", d->GetModel());
        EXPECT_STREQ("10.0.0.5", d->GetAddress());
        EXPECT_STREQ("admin", d->GetUsername());
        EXPECT_EQ(0, d->GetType());
        EXPECT_EQ(0, d->GetThirdPartyChannel());
        EXPECT_EQ(1, d->ModuleSpec.motor);
        EXPECT_EQ(150, d->MotorCapability.x_coord_max);
        EXPECT_EQ(1, d->CapabilityInfo[2]);
        EXPECT_EQ(row.steps.size() == 4 ? 1 : 0, d->CapabilityInfo[6]);
        EXPECT_EQ(row.playback, d->ModuleSpec.playback);
        EXPECT_EQ(row.preview, d->ModuleSpec.preview);
        EXPECT_NE(nullptr, d->GetCommHL());
    });
}

INSTANTIATE_TEST_SUITE_P(
    Cameras, CameraLoadTest,
    testing::Values(CameraRow{"image",
                              R"("app_version":"1.0","motor":"1","image_capability":"1",)"
                              R"("image_list":["supplement_lamp"])",
                              {11, 12, 18, 19},
                              6,
                              6},
                    // Image settings but no lamp or focus: no image capability to ask.
                    CameraRow{"imagecommon",
                              R"("app_version":"1.0","motor":"1","image_capability":"1",)"
                              R"("image_list":["common"])",
                              {11, 12, 18},
                              6,
                              6},
                    CameraRow{"noimage", R"("app_version":"1.0","motor":"1")", {11, 12, 18}, 6, 6},
                    CameraRow{"ways",
                              R"("app_version":"1.0","motor":"1","playback":["local"],)"
                              R"("preview":["relay"])",
                              {11, 12, 18},
                              1,
                              4}),
    [](const testing::TestParamInfo<CameraRow>& info) { return std::string(info.param.what); });

// A recorder channel whose recorder reports no channel: details, the recorder's module spec and
// its channel count; the channel list is not asked, nor are the capability sections and the image
// capability of a channel that reports none. The recorder is cached too: local storage, the
// playback scale and the scales 1/1 to 16/1.
TEST_F(LoadDeviceInfoPeerTest, RecorderWithoutChannelsSkipsTheChannelList) {
    begin(R"("system":{"basic_info":{"chan_amount":"0"}})",
          {detailsReply(kChannel, true), recorderSpec()});
    const Outcome got = load(kChannel);
    ASSERT_TRUE(got.arrived);
    EXPECT_EQ(0, got.code);
    EXPECT_EQ((std::vector<int>{11, 12, 13}), steps());
    EXPECT_EQ((std::vector<std::string>{quoted(kRecorder), quoted(kRecorder)}), targets());
    withDevice(kRecorder, [](IPCDevice* r) {
        EXPECT_EQ(1, r->ModuleSpec.local_storage);
        EXPECT_EQ(1, r->ModuleSpec.playback_scale);
        ASSERT_EQ(5, r->GetPlaybackScaleCount());
        for (int k = 0; k < 5; ++k) {
            EXPECT_EQ(1 << k, r->PlaybackScales[k][0]) << k;
            EXPECT_EQ(1, r->PlaybackScales[k][1]) << k;
        }
        EXPECT_EQ(1, r->CapabilityInfo[4]);
        EXPECT_EQ(0, r->GetChannelNum());
    });
    withDevice(kChannel, [](IPCDevice* d) {
        EXPECT_EQ(0, d->GetChannelID());
        EXPECT_STREQ(kRecorder, d->GetParentID());
        EXPECT_FALSE(d->IsDeviceInfoLoaded());
    });
}

// The channel entry's protocol kind: 3 (another make) marks the channel third-party and its own
// module spec is not asked; 1 asks it (step 15), then the recorder's audio (16, nothing to ask
// here) and the capability sections. The entry is found by its id, not its place.
struct KindRow {
    int vendor;
    int thirdParty;
    std::vector<int> steps;
};

// A stable name in the test list (the default prints the row's bytes, pointers included).
void PrintTo(const KindRow& row, std::ostream* out) {
    *out << "kind " << row.vendor;
}

class ChannelKindTest : public LoadDeviceInfoPeerTest,
                        public testing::WithParamInterface<KindRow> {};

TEST_P(ChannelKindTest, ProtocolKindDecidesTheOwnModuleSpec) {
    const KindRow& row = GetParam();
    // Character 23 ("motor") set, so the capability step has something to ask.
    begin(std::string(R"("system":{"basic_info":{"chan_amount":"4"}},)") +
              channelList(
                  {entry(2, 1, capabilityText({})), entry(1, row.vendor, capabilityText({23}))}) +
              R"(,"function":{"module_spec":{"app_version":"1.1","motor":"1"}},)" +
              kMotorCapability,
          {detailsReply(kChannel, true), recorderSpec()});
    const Outcome got = load(kChannel);
    ASSERT_TRUE(got.arrived);
    EXPECT_EQ(0, got.code);
    EXPECT_EQ(row.steps, steps());
    withDevice(kChannel, [&](IPCDevice* d) {
        EXPECT_EQ(row.thirdParty, d->GetThirdPartyChannel());
        EXPECT_EQ(1, d->ModuleSpec.motor);
        EXPECT_TRUE(d->IsDeviceInfoLoaded());
        EXPECT_EQ(150, d->MotorCapability.x_coord_max);
    });
    withDevice(kRecorder, [](IPCDevice* r) { EXPECT_EQ(4, r->GetChannelNum()); });
}

INSTANTIATE_TEST_SUITE_P(Kinds, ChannelKindTest,
                         testing::Values(KindRow{3, 1, {11, 12, 13, 14, 18}},
                                         KindRow{1, 0, {11, 12, 13, 14, 15, 18}}),
                         [](const testing::TestParamInfo<KindRow>& info) {
                             return "kind" + std::to_string(info.param.vendor);
                         });

// The characters of the channel's capability text (counted from 0): 23 motor, 15 ptz, 24 lens
// mask, 8 image capability, 13 smart detection, 38 and 16 the audio bits 1 and 2; no other
// character sets them.
class CapabilityTextTest : public LoadDeviceInfoPeerTest,
                           public testing::WithParamInterface<bool> {};

TEST_P(CapabilityTextTest, CharactersSetTheModuleSpec) {
    const bool invert = GetParam();
    const int expected = invert ? 0 : 1;
    begin(std::string(R"("system":{"basic_info":{"chan_amount":"2"}},)") +
              channelList({entry(1, 3, capabilityText({23, 15, 24, 8, 13, 38, 16}, 40, invert))}),
          {detailsReply(kChannel, true), recorderSpec()});
    ASSERT_EQ(0, load(kChannel).code);
    withDevice(kChannel, [&](IPCDevice* d) {
        EXPECT_EQ(expected, d->ModuleSpec.motor);
        EXPECT_EQ(expected, d->ModuleSpec.ptz);
        EXPECT_EQ(expected, d->ModuleSpec.lens_mask);
        EXPECT_EQ(expected, d->ModuleSpec.image_capability);
        EXPECT_EQ(expected, d->ModuleSpec.smart_detection);
        EXPECT_EQ(invert ? 0 : 3, d->ModuleSpec.audio);
        EXPECT_EQ(1, d->GetThirdPartyChannel());
    });
}

INSTANTIATE_TEST_SUITE_P(Texts, CapabilityTextTest, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "everyOther" : "onlyThose");
                         });

// A recorder listing 257 channel entries fails its channel step (the scan would find the wanted
// first entry), yet the load ends with 0 and both records are stored; 256 entries go on.
struct EntriesRow {
    int entries;
    std::vector<int> steps;
};

// A stable name in the test list (the default prints the row's bytes, pointers included).
void PrintTo(const EntriesRow& row, std::ostream* out) {
    *out << row.entries << " entries";
}

class ChannelEntriesTest : public LoadDeviceInfoPeerTest,
                           public testing::WithParamInterface<EntriesRow> {};

TEST_P(ChannelEntriesTest, TooManyEntriesEndTheLoadStored) {
    const EntriesRow& row = GetParam();
    std::vector<std::string> entries;
    for (int id = 1; id <= row.entries; ++id) {
        entries.push_back(entry(id, 3, id == 1 ? capabilityText({23}, 24) : ""));
    }
    begin(std::string(R"("system":{"basic_info":{"chan_amount":"64"}},)") + channelList(entries) +
              "," + kMotorCapability,
          {detailsReply(kChannel, true), recorderSpec()});
    const Outcome got = load(kChannel);
    ASSERT_TRUE(got.arrived);
    EXPECT_EQ(0, got.code);
    EXPECT_EQ(row.steps, steps());
    EXPECT_TRUE(cached(kChannel));
    EXPECT_TRUE(cached(kRecorder));
}

INSTANTIATE_TEST_SUITE_P(Entries, ChannelEntriesTest,
                         testing::Values(EntriesRow{257, {11, 12, 13, 14}},
                                         EntriesRow{256, {11, 12, 13, 14, 18}}),
                         [](const testing::TestParamInfo<EntriesRow>& info) {
                             return "entries" + std::to_string(info.param.entries);
                         });

// A recorder that offers its channel list by page is asked for the one page of the channel's
// number (its index + 1), one entry long.
TEST_F(LoadDeviceInfoPeerTest, ChannelPageWhenTheRecorderOffersIt) {
    begin(std::string(R"("system":{"basic_info":{"chan_amount":"4"}},)") +
              channelList({entry(1, 3, capabilityText({23}))}) + "," + kMotorCapability,
          {detailsReply(kChannel, true), recorderSpec(R"(,"support_get_by_page":["chn_info"])")});
    ASSERT_EQ(0, load(kChannel).code);
    EXPECT_EQ((std::vector<int>{11, 12, 13, 14, 18}), steps());
    std::string page;
    for (const zorvapeer::Seen& seen : serverRequests()) {
        const std::string param = member(seen.body, {"param"});
        if (has(param, "get_chn_info_by_page")) {
            page = member(param, {"chm", "get_chn_info_by_page"});
        }
    }
    EXPECT_EQ(R"({"index":"1","count":"1"})", page);
    withDevice(kChannel, [](IPCDevice* d) { EXPECT_EQ(1, d->ModuleSpec.motor); });
}

// A recorder channel whose camera speaks the protocol: after its own module spec the recorder's
// audio capability is read into the recorder's record, with its load flag.
TEST_F(LoadDeviceInfoPeerTest, RecorderAudioGoesToTheRecorder) {
    begin(std::string(R"("system":{"basic_info":{"chan_amount":"4"}},)") +
              channelList({entry(1, 1, capabilityText({}))}) +
              R"(,"function":{"module_spec":{"app_version":"1.1","motor":"1"}},)" +
              kMotorCapability +
              R"(,"audio_capability":{"capability":{"capability_value":"3"},)"
              R"("device_speaker":{"sampling_rate":["8","44.1"],"decode_type":["AAC"]},)"
              R"("device_microphone":{"sampling_rate":["16"],"encode_type":["AAC"]}})",
          {detailsReply(kChannel, true),
           recorderSpec(R"(,"audio_capability":"1","audio":["speaker","microphone"])")});
    ASSERT_EQ(0, load(kChannel).code);
    EXPECT_EQ((std::vector<int>{11, 12, 13, 14, 15, 16, 18}), steps());
    withDevice(kRecorder, [](IPCDevice* r) {
        EXPECT_EQ(1, r->CapabilityInfo[1]);
        ASSERT_EQ(2, r->AudioConfig.SampleRateCount);
        EXPECT_EQ(8000, r->AudioConfig.SampleRates[0]);
        EXPECT_EQ(44100, r->AudioConfig.SampleRates[1]);
    });
    withDevice(kChannel, [](IPCDevice* d) {
        EXPECT_EQ(0, d->GetThirdPartyChannel());
        EXPECT_TRUE(d->IsDeviceInfoLoaded());
    });
}

// A device the server does not know: the details step fails with the server's code and the cache
// stays as it was; an empty id fails before anything is sent.
TEST_F(LoadDeviceInfoPeerTest, UnknownDeviceLeavesTheCache) {
    begin("", {zorvapeer::Reply(kDetailsPath, R"({"error_code":-80404})")});
    addDevice(kCamera, [](IPCDevice* d) { d->SetAlias("kept"); });
    const Outcome got = load("nobody");
    ASSERT_TRUE(got.arrived);
    EXPECT_EQ(ZORVA_EC_PEER_ERROR, got.code);
    EXPECT_FALSE(cached("nobody"));
    EXPECT_TRUE(targets().empty());
    withDevice(kCamera, [](IPCDevice* d) {
        EXPECT_STREQ("kept", d->GetAlias());
        EXPECT_FALSE(d->IsDeviceInfoLoaded());
    });
    const size_t before = serverRequests().size();
    const Outcome empty = load("");
    EXPECT_EQ(ZORVA_EC_FAILED, empty.code);
    EXPECT_EQ(before, serverRequests().size());
}

// The stop step gives the cached record a link of its own; a holder of the old link (a request
// in flight) keeps it alive and usable.
TEST_F(LoadDeviceInfoPeerTest, CachedRecordGetsAFreshLinkWhileTheOldOneLives) {
    begin(R"("function":{"module_spec":{"app_version":"1.0","motor":"1"}},)" +
              std::string(kMotorCapability),
          {detailsReply(kCamera, false)});
    addDevice(kCamera, [](IPCDevice* d) { d->SetAlias("old name"); });
    std::shared_ptr<KXWCOMMHLIPC> inFlight;
    withDevice(kCamera, [&](IPCDevice* d) { inFlight = d->ShareCommHL(); });
    ASSERT_NE(nullptr, inFlight);
    ASSERT_EQ(0, load(kCamera).code);
    withDevice(kCamera, [&](IPCDevice* d) {
        EXPECT_STREQ("Front door", d->GetAlias());
        EXPECT_NE(inFlight.get(), d->GetCommHL());
        EXPECT_TRUE(d->IsDeviceInfoLoaded());
    });
    // The old link still sends and gets its answer.
    EXPECT_EQ(1, inFlight.use_count());
    const int sent = inFlight->GetModuleSpec(c_.context.GetCommQueue(1), ZorvaDeviceRoute("0", -1));
    ASSERT_GT(sent, 0);
    ZorvaResultMessage reply{};
    EXPECT_TRUE(testenv::eventually(
        [&] { return ZorvaUtils::Wait(sent, 0, &reply.msg, c_.context.GetCommQueue(1)) == 0; },
        30000));
    EXPECT_EQ(0, reply.msg.iParam0);
    KXWModuleSpec_s spec{};
    EXPECT_EQ(0, inFlight->OnGetModuleSpec(sent, &spec, "module_spec", -1, 1));
    EXPECT_EQ(1, spec.motor);
}

// The core's own start of the load reports on the internal app queue.
TEST_F(LoadDeviceInfoPeerTest, InternalLoadReportsOnTheInternalQueue) {
    begin(R"("function":{"module_spec":{"app_version":"1.0","motor":"1"}},)" +
              std::string(kMotorCapability),
          {detailsReply(kCamera, false)});
    uint32_t request = 0;
    ASSERT_EQ(0, c_.context.LoadDeviceInfo(&request, kCamera, 1));
    ZorvaResultMessage reply{};
    EXPECT_TRUE(testenv::eventually(
        [&] {
            return ZorvaUtils::Wait(static_cast<int32_t>(request), 0, &reply.msg,
                                    c_.context.GetAppQueue(1)) == 0;
        },
        60000));
    EXPECT_EQ(0, reply.msg.iParam0);
    EXPECT_EQ(0, resultCount(request));
    EXPECT_TRUE(cached(kCamera));
}

}  // namespace
