// Replies of the device, management-server, hosted-service and cloud-account protocols through
// the comm engine, then the protocol clients' readers on what it stored. The first byte picks a
// client, the second a request of it (built and queued as the client builds it; for the device,
// direct or forwarded through a recorder, whose "forward" reply is unwrapped), the rest is the
// reply text, parsed against the built-in schema as the executor parses a received reply; the
// readers its caller runs then read the comm id. For the clients whose schema has a push comm
// (all but the device), the same text also goes in as an unsolicited push message.

#include <cjson/cJSON.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "comm/cloud/kxwcloudschema.h"
#include "comm/cloud/kxwcommhlcloud.h"
#include "comm/device/kxwcommhlipc.h"
#include "comm/device/kxwipcschema.h"
#include "comm/engine/commconfig.h"
#include "comm/engine/commschematext.h"
#include "comm/engine/kxwcommunication.h"
#include "comm/server/kxwcommhlzorva.h"
#include "comm/server/kxwcommhlzorvacloud.h"
#include "comm/server/kxwzorvaschema.h"
#include "fuzz_support.h"
#include "util/queue/kxwmsgqueue.h"

namespace {

// The schema is loaded on the first call and kept for the life of the process. It is deliberately
// held through a pointer that is not freed, because each client receives the schema's address and
// the static clients below are torn down only at exit.
const CommConfig& deviceSchema() {
    static CommConfig* config = [] {
        auto* loaded = new CommConfig();
        // The schema is built in and does not depend on the input, so a failure to load it is
        // trapped at once instead of being treated as an uninteresting input.
        if (KXWLoadIPCSchema(loaded) != 0) {
            __builtin_trap();
        }
        return loaded;
    }();
    return *config;
}

// Works like deviceSchema, but the configuration comes from two texts, one with the schema and one
// with its messages. Both must load together, since a nonzero result for the pair traps.
const CommConfig& serverSchema() {
    static CommConfig* config = [] {
        auto* loaded = new CommConfig();
        if (CommConfigLoadFromText(loaded, commschema::zorvaServerSchema(),
                                   commschema::zorvaServerMessages()) != 0) {
            __builtin_trap();
        }
        return loaded;
    }();
    return *config;
}

// The same one-time load for the hosted service. It is a separate configuration because the
// requests and the push comm are looked up by name in the schema that the client was built with.
const CommConfig& hostedSchema() {
    static CommConfig* config = [] {
        auto* loaded = new CommConfig();
        if (CommConfigLoadFromText(loaded, commschema::zorvaCloudSchema(),
                                   commschema::zorvaCloudMessages()) != 0) {
            __builtin_trap();
        }
        return loaded;
    }();
    return *config;
}

// The same one-time load for the cloud account. Callers get a reference to the one shared object,
// so taking its address twice gives the same pointer to successive clients.
const CommConfig& cloudSchema() {
    static CommConfig* config = [] {
        auto* loaded = new CommConfig();
        if (CommConfigLoadFromText(loaded, commschema::cloudAccountSchema(),
                                   commschema::cloudAccountMessages()) != 0) {
            __builtin_trap();
        }
        return loaded;
    }();
    return *config;
}

// The lock covers only the lookup, and the pointer is used after it is released. It is therefore
// good only until the method is finished. The reply functions keep to this by calling finish last,
// and finish looks the method up again by its id. The result is null when no method has that id.
CommMethod* findMethod(KXWCOMMUNICATION* comm, int commId) {
    comm->Lock();
    CommMethod* found = comm->FindMethodLocked(commId);
    comm->Unlock();
    return found;
}

// The engine's handling of a push frame's text (kxwpushchannel.cpp): a fresh comm id, the
// context's push comm, the text parsed into it.
int pushMessage(KXWCOMMUNICATION* comm, const char* pushComm, const char* text) {
    CommMethod method;
    // Everything is zeroed first because the release below also runs when ParseMethod fails, and
    // it must not meet leftover stack values in fields that were not filled.
    std::memset(&method, 0, sizeof(method));
    method.iCommID = KXWCOMMUNICATION::GenCommID();
    method.iPush = 1;
    // The text is parsed only if the schema knows the comm name. Otherwise the id is still
    // returned, and the readers run on an id under which nothing was stored.
    if (comm->ParseMethod(&method, "", pushComm) == 0) {
        comm->ParseResponse(text, &method);
    }
    // The values parsed from the text are found by comm id, not through this local method, so the
    // method can be released before the caller's reader runs. The return below relies on the
    // release leaving iCommID as it was.
    CommMethodRelease(&method);
    return method.iCommID;
}

// ---- device ----

// A request as the client builds it, and the readers its caller runs on the reply.
struct DeviceCase {
    // Returns the comm id of the queued request, or a negative value if the client refused to
    // build it. The route is a parameter so that the same case can go out directly or through a
    // recorder.
    std::function<int(KXWCOMMHLIPC&, KXWIPCRoute_s)> request;
    // Gets the id that the reply was parsed under. What the readers return or write is mostly
    // dropped: the point is that they cope with the stored values, whatever these are.
    std::function<void(KXWCOMMHLIPC&, int)> read;
};

// Ids are zero or more, so a negative one means that none was given and the call's own result
// stands in. For example 12 and 0 give 12, while -1 and -3 give -3, which deviceReply then treats
// as a refused request.
int idOr(int id, int rc) {
    return id >= 0 ? id : rc;
}

void readLogin(KXWCOMMHLIPC& c, int id) {
    // OnLogin is not told how large these buffers are, so the three constants are the contract
    // between reader and caller. A buffer of another size here would test something that real
    // callers do not do.
    char userGroup[KXWIPC_USER_GROUP_SIZE];
    char key[KXWIPC_LOGIN_KEY_SIZE];
    char nonce[KXWIPC_LOGIN_NONCE_SIZE];
    int encryptType = 0;
    c.OnLogin(id, userGroup, &encryptType, key, nonce);
}

void readBasicInfo(KXWCOMMHLIPC& c, int id) {
    // Both readers fill the same record, so the second one also runs on a record that already
    // holds what the first one wrote.
    auto info = std::make_unique<KXWDeviceBasicInfo_s>();
    c.OnGetDeviceBasicInfo(id, info.get());
    c.OnGetManufacturerName(id, info.get());
}

// The readers of single values, which callers run after several kinds of request.
void readValues(KXWCOMMHLIPC& c, int id) {
    // One variable serves several readers in a row. That is enough because nobody looks at the
    // value, and each reader overwrites it or leaves the last one in place.
    int value = 0;
    c.OnGetConnectStatus(id, &value);
    c.OnGetPasswordStatus(id, &value);
    c.OnGetUserId(id, &value);
    // This buffer and the next are passed with their size, so a longer text in the reply has to be
    // cut to fit, terminator included.
    char name[64];
    c.OnGetIdName(id, &value, name, sizeof(name));
    char url[256];
    c.OnGetUrl(id, url, sizeof(url));
    // Here the reader takes no size, so the allocation has to follow the constant that goes with
    // it. It is on the heap to keep the stack frame small.
    auto systemUrl = std::make_unique<char[]>(KXWIPC_SYSTEM_URL_SIZE);
    c.OnGetSystemUrl(id, systemUrl.get());
}

// A get of sections of one module, as the request whose reply a reader takes.
std::function<int(KXWCOMMHLIPC&, KXWIPCRoute_s)> get(const char* module, const char* sections) {
    // The lambda captures the two pointers, not the texts. Callers must pass string literals or
    // other texts that live as long as the static table of cases.
    return [module, sections](KXWCOMMHLIPC& c, KXWIPCRoute_s r) {
        // Only the module, the sections and the route vary between the cases built this way. The
        // remaining arguments are the same for all, so a case stands for the shape of a reply and
        // not for the details of its request.
        return c.SendRequest(KXWIPC_KIND_GET, sections, 5000, module, nullptr, -1, r, nullptr,
                             nullptr, 0, nullptr, 0, nullptr);
    };
}

void readRebootPlans(KXWCOMMHLIPC& c, int id) {
    auto plan = std::make_unique<KXWRebootPlan_s>();
    // The device-wide plan and the plan of channel 2 are both read after either reboot case. One
    // of the cases asks for "reboot" and the other for "chn2_reboot", so each reader also meets a
    // reply made for the other.
    c.OnGetRebootPlan(id, plan.get());
    c.OnGetChannelRebootPlan(id, 2, plan.get());
}

// The readers of the system module: clock, factory flag, the system log, and the schedule
// texts of a day, which the device sends as a reply value.
void readSystem(KXWCOMMHLIPC& c, int id) {
    auto settings = std::make_unique<KXWTimeSettings_s>();
    c.OnGetTimeSettings(id, settings.get(), 0);
    int32_t value = 0;
    c.OnGetClockStatus(id, &value);
    c.OnGetFactoryDefault(id, &value);
    // The log reader gets a fresh list together with the value used above, so the lines of one
    // input do not mix with those of the next.
    KXArrayList<KXWSysLogLine_s> lines;
    c.OnGetSyslog(id, &value, &lines);
    char url[256] = {};
    // The URL reader is used here as a way to get a text out of the reply. Only on success is it
    // handed on, so the schedule parser sees text that came through the reader, at most 255
    // characters and a terminator.
    if (c.OnGetUrl(id, url, sizeof(url)) == 0) {
        // The parser is not given a count. The array must have the number of slots that the
        // constant states, however many slots the text names.
        KXWScheduleSlot_s slots[KXW_SCHEDULE_DAY_SLOTS];
        KXWCOMMHLIPC::ParseScheduleText(url, slots);
    }
}

void readCloudConfig(KXWCOMMHLIPC& c, int id) {
    // This function serves cases from several modules, among them cloud_config, plugin_manager and
    // harddisk_manage. Any one reply therefore holds the sections of a few readers at best, and
    // the others have to deal with sections that are absent.
    auto notice = std::make_unique<KXWFirmwareNotice_s>();
    auto info = std::make_unique<KXWUpgradeInfo_s>();
    c.OnGetNewFirmwareInfo(id, notice.get(), info.get());
    // Room for three entries, passed as the limit, so a reply with more plug-ins tests the
    // cut-off. The second plug-in reader goes over the same entries and meets what the first one
    // left there.
    auto plugins = std::make_unique<KXWPluginInfo_s[]>(3);
    c.OnGetPlugins(id, 3, plugins.get());
    c.OnGetPluginsUpdateInfo(id, 3, plugins.get());
    auto vurn = std::make_unique<KXWVurnInfo_s>();
    // Both values of the last argument are run on the same record, so the second pass starts from
    // the first one's results.
    c.OnGetVurnInfo(id, vurn.get(), 0);
    c.OnGetVurnInfo(id, vurn.get(), 1);
    int32_t value = 0;
    int32_t percent = 0;
    c.OnGetVurnStatus(id, &value);
    c.OnGetWaitTimeLenient(id, &value);
    // These two calls are different overloads: they differ in the order of their arguments. Both
    // are wanted, so neither is a duplicate to be removed.
    c.OnGetWaitTime(&value, id);
    c.OnGetWaitTime(id, &value);
    c.OnCheckFirmwareVersion(id, &value);
    c.OnCheckPluginsVersion(id, &value);
    c.OnUpdatePlugins(id, &value);
    c.OnGetProgress(id, &value, &percent);
    // As in readLogin, no sizes are passed and the constants are what the reader counts on.
    char key[KXWIPC_LOGIN_KEY_SIZE];
    char nonce[KXWIPC_LOGIN_NONCE_SIZE];
    c.OnGetEncryptInfo(id, &value, key, nonce);
}

void readDiagnosis(KXWCOMMHLIPC& c, int id) {
    auto result = std::make_unique<KXWDiagnosisResult_s>();
    c.OnGetDiagnosisResult("1111111111111111", result.get(), id);
    // One text buffer serves the next two readers in turn. Neither is told its size, so it must be
    // as large as the constant says.
    char text[KXWIPC_DIAGNOSIS_TEXT_SIZE];
    c.OnStartDiagnosis(text, id);
    c.OnGetDiagnosisStatus(text, id);
    // The reader writes through a bare pointer, so the array has to keep both its elements
    // although only one pointer is passed.
    uint64_t times[2] = {};
    c.OnGetDiagnosisTime(times, id);
}

void readSwitches(KXWCOMMHLIPC& c, int id) {
    // The cases for gb28181, dlna, led, audio_command and OSD all end here. Each of their replies
    // goes through all five readers, four of which look for sections that the request did not ask
    // for.
    auto gb = std::make_unique<KXWGb28181Info_s>();
    c.OnGetGb28181Info(id, gb.get());
    int32_t value = 0;
    c.OnGetDlnaConfig(&value, id);
    c.OnGetLedConfig(id, &value);
    c.OnGetAudioCommand(&value, id);
    KXWOsdItem_s item{};
    // The name matches the section that the OSD case asks for. With another name this reader would
    // not find its section in a well-formed reply.
    c.OnGetOsdItem(id, &item, "date");
}

void readChm(KXWCOMMHLIPC& c, int id) {
    // Four entries shared by both list readers, with the count passed as the limit. The conflicts
    // are thus read over the errors, and the calls further down use fields of the same entries.
    auto results = std::make_unique<KXWChmResult_s[]>(4);
    c.OnGetChmResultErrors(id, results.get(), 4);
    c.OnGetChmResultConflicts(id, results.get(), 4);
    int32_t code = 0;
    c.OnGetChmResultError(id, &code, results[0].ip);
    c.OnGetChmResult(id, results[1].uuid, results[1].ip);
    KXWChmTime_s time{};
    c.OnGetChmTime(id, &time, &code);
}

// The alarm output, push, plan and linkage readers, each on a get of the module it reads.
void readAlarmOutput(KXWCOMMHLIPC& c, int id) {
    // A direct route that names channel 2, built in a lambda so that it can be const. It differs
    // from the forwarded route of deviceReply, which also sets iViaRecorder: here it only tells
    // the readers which channel's sections to take.
    const KXWIPCRoute_s channel2 = [] {
        KXWIPCRoute_s r = KXWDirectRoute();
        r.iChannel = 2;
        return r;
    }();
    KXWMsgAlarmInfo_s info{};
    // Run once with a channel route and once with a null route, because the two look for
    // differently named sections. The msg_alarm case asks for the sections of channels 1 and 2, so
    // both can find something.
    c.OnGetMsgAlarmInfo(3, &info, id, &channel2);
    c.OnGetMsgAlarmInfo(0, &info, id, nullptr);
    int32_t value = 0;
    c.OnGetManualAlarmTimer(id, &value);
    // The alarm and the push plan readers share these arrays. Neither is told their length, so the
    // sizes must not be reduced without checking what the readers write.
    KXWPlan_s plans[12] = {};
    int32_t active[2] = {};
    int32_t enabled[2] = {};
    c.OnGetMsgAlarmPlan(id, plans, active, enabled, &channel2);
    // Seven days each for sound and light. The reader gets one pointer for each and no count, so
    // it depends on a whole week being there.
    auto sound = std::make_unique<KXWScheduleDay_s[]>(7);
    auto light = std::make_unique<KXWScheduleDay_s[]>(7);
    c.OnGetArmingSchedule(id, 1, 1, sound.get(), light.get(), &channel2);
    // Here -1 goes with the "device_" sections and 3 with the "chn4_" sections of the push cases,
    // so the index is one below the number in the section's name. The count of 2 in the calls has
    // to match this array.
    const int32_t indexes[2] = {-1, 3};
    c.OnGetMsgPushInfo(enabled, id, 1, indexes, 2);
    c.OnGetMsgPushPlan(plans, active, enabled, 1, id, indexes, 2);
    KXArrayList<KXWPlan_s> aiPlans;
    // The count is taken from the same reply and goes straight into the list reader without a
    // check, so that reader meets whatever number the reply leads to.
    c.OnGetAiPlanList(&aiPlans, c.OnGetAiPlanCount(id), id);
    c.OnGetAiPlanCapability(&value, id);
    auto face = std::make_unique<KXWFaceGroupInfo_s>();
    // The first argument selects the group kind, and both kinds are read into one record. The
    // face_group case asks for a white and a black section to match.
    c.OnGetFaceGroupLinkage(0, face.get(), id);
    c.OnGetFaceGroupLinkage(1, face.get(), id);
}

void readLinkageCapabilities(KXWCOMMHLIPC& c, int id) {
    // The reader fills this array through a pointer alone, so its length of three is part of the
    // contract.
    uint64_t bits[3] = {};
    c.OnGetLinkageCapability(id, 1, 1, 1, bits, -1, 0);
    KXWSmartMsgPushCapability_s push{};
    c.OnGetSmartMsgPushCapability(id, &push, nullptr);
    KXWAlarmAudioCapability_s sounds{};
    c.OnGetAlarmAudioCapability(id, &sounds);
    // At most four sounds are accepted, while the count comes back separately. A reply listing
    // more than four tests that the reader stops at the limit.
    auto user = std::make_unique<KXWUsrDefAudio_s[]>(4);
    int32_t count = 0;
    c.OnGetUsrDefAudioList(id, user.get(), 4, &count);
    c.OnGetAudioAlarmClockCapability(&count, id);
    KXArrayList<KXWAudioAlarmClockPlan_s> clock;
    // The list grows by itself, so the limit of four is passed as a number and does not follow
    // from the size of a buffer, unlike the array above.
    c.OnGetAudioAlarmClockPlans(&clock, 4, id);
    auto ai = std::make_unique<KXWAiEnhanceCapability_s>();
    c.OnGetAiEnhanceCapability(id, ai.get(), -1, 0);
    KXArrayList<KXWSensorLinkage_s> linkages;
    // The two kinds match the two sections that the multi_sensor_linkage case asks for. They share
    // one list, so the second read also starts with a list that may already have entries.
    c.OnGetMultiSensorLinkage(1, &linkages, id);
    c.OnGetMultiSensorLinkage(2, &linkages, id);
}

// The sound readers, each on a get of the module it reads.
void readSoundSettings(KXWCOMMHLIPC& c, int id) {
    KXWAudioConfig_s speaker{};
    KXWAudioConfig_s microphone{};
    c.OnGetAudioConfig(id, &speaker, &microphone);
    // Three entries each: the plain capability reader is given the last one, which leaves the
    // first two for the readers that take two indexes. The results thus do not overlap, and a
    // write past the second entry lands in memory that belongs to the array.
    auto speakers = std::make_unique<KXWSpeakerCapability_s[]>(3);
    auto microphones = std::make_unique<KXWMicrophoneCapability_s[]>(3);
    c.OnGetAudioCapability(id, &speakers[2], &microphones[2]);
    // These indexes go with the "device_" and "chn2_device_" sections of the audio_capability
    // case. The number 2 passed below is the length of this array and must change with it.
    const int32_t indexes[2] = {-1, 1};
    c.OnGetSpeakerCapability(id, indexes, 2, speakers.get());
    c.OnGetMicrophoneCapability(id, indexes, 2, microphones.get());
    int64_t value = 0;
    c.OnGetAudioCapabilityValue(id, &value);
    auto spec = std::make_unique<KXWModuleSpec_s>();
    c.OnGetAudioFeatureCapability(id, spec.get());
}

void readSoundPlans(KXWCOMMHLIPC& c, int id) {
    // The broadcast and the greeter readers fill the same plan and flag, so the second one runs on
    // a plan that is already filled when both find their sections.
    KXWPlan_s plan{};
    int32_t enabled = 0;
    c.OnGetBroadcastAudioPlan(&plan, &enabled, id);
    c.OnGetGreeterPlan(&plan, &enabled, id, nullptr);
    // Room for four plans, passed as the limit, so a reply with a longer list has to be cut there.
    auto plans = std::make_unique<KXWWeatherPlan_s[]>(4);
    c.OnGetWeatherPlans(plans.get(), 4, id);
    c.OnGetWeatherCapability(&enabled, id);
}

void readSoundLibrary(KXWCOMMHLIPC& c, int id) {
    // Preset and user files go into the same list with a limit of three each. The second call
    // therefore also tests adding to, or replacing, a list in use.
    KXArrayList<KXWAudioLibAudioFile_s> library;
    c.OnGetAudioLibPresetFiles(&library, 3, id);
    c.OnGetAudioLibUserFiles(&library, 3, id);
    auto files = std::make_unique<KXWGreeterFile_s[]>(3);
    // The two leading flags are run as 1, 1 and 0, 0 over the same three entries, so both settings
    // of each flag are tried on every reply that ends here.
    c.OnGetGreeterFiles(1, 1, files.get(), 3, id);
    c.OnGetGreeterFiles(0, 0, files.get(), 3, id);
    KXWGreeterAudio_s audio{};
    c.OnGetGreeterAudio(1, &audio, id, nullptr);
    KXWGreeterMute_s mute{};
    KXWGreeterLine_s line{};
    KXWPlan_s plan{};
    int32_t ctrl = 0;
    int32_t planEnabled = 0;
    // This one call reads all parts of the greeter at once, taking its route by value. The single
    // readers after it run on the same variables, so each part is read a second time over its
    // earlier result, with a null route.
    c.OnGetGreeterInfo(0, &ctrl, &audio, &mute, &line, &plan, &planEnabled, files.get(), 3, id,
                       KXWDirectRoute());
    // The parts on their own, as the greeter page reads them after a set.
    c.OnGetGreeterCtrl(&ctrl, id, nullptr);
    c.OnGetGreeterMute(&mute, id, nullptr);
    c.OnGetGreeterLine(&line, id, nullptr);
    c.OnGetGreeterPresetFiles(files.get(), 3, id);
    c.OnGetGreeterUserFiles(files.get(), 3, id);
}

void readSoundPlayer(KXWCOMMHLIPC& c, int id) {
    int32_t value = 0;
    // Each list reader has a list of its own kind of record, so these readers cannot disturb one
    // another. Only the plain value is shared.
    KXArrayList<KXWMusicLibraryItem_s> songs;
    c.OnGetMusicLibrary(&value, &songs, id);
    KXArrayList<KXWMusicSheet_s> sheets;
    c.OnGetMusicSheets(&sheets, id);
    std::vector<int32_t> ids;
    c.OnGetMusicIds(&ids, id);
    c.OnGetMusicSheetId(&value, id);
    KXWMusicPlayerCapability_s capability{};
    c.OnGetMusicPlayerCapability(&capability, id);
    auto status = std::make_unique<KXWMusicPlayerStatus_s>();
    c.OnGetMusicPlayerStatus(status.get(), id);
    c.OnGetMusicPlayerVolume(&value, id);
    c.OnGetBroadcastAssistantInfo(&value, id);
    auto info = std::make_unique<KXWBroadcastAudioInfo_s>();
    c.OnGetBroadcastAudioInfo(info.get(), id);
    // The loop reader gets the buffer without a size, so the constant has to be used here as it
    // stands.
    char interval[KXWIPC_BROADCAST_INTERVAL_SIZE];
    c.OnGetBroadcastAudioLoop(interval, id);
    c.OnGetBroadcastVolume(&value, id);
    KXWDoorbellCapability_s doorbell{};
    c.OnGetDoorbellCapability(&doorbell, id);
    KXWDoorbellRing_s ring{};
    c.OnGetDoorbellRing(&ring, id);
    // As with the schedule text of the system module, the reader fills a whole day of slots and is
    // not told how many there are.
    KXWScheduleSlot_s slots[KXW_SCHEDULE_DAY_SLOTS];
    c.OnGetDoorbellRingSchedule(slots, &value, id);
    // Three items with the limit passed, so a longer ringtone list must be cut. The number of
    // items in the reply and the selected one come back apart from the array.
    auto items = std::make_unique<KXWRingtoneItem_s[]>(3);
    int32_t selected = 0;
    c.OnGetRingtoneInfo(id, &value, &selected, items.get(), 3);
}

// The smart-detection readers by their form: a switch, a switch with its sensitivity, the
// notify list, the region list. Every type's readers run on every detection reply, so that each
// also meets another type's sections.
using IpcClient = KXWCOMMHLIPC;
using IpcRoute = KXWRequestChannel_s;
using SwitchReader = int (IpcClient::*)(int, int32_t*, const IpcRoute*);
using SensitivityReader = int (IpcClient::*)(int, int32_t*, int32_t*, const IpcRoute*);
using NotifyReader = int (IpcClient::*)(int, int32_t*, int32_t*, int32_t*, const IpcRoute*);
using RegionReader = int (IpcClient::*)(int, KXWDetectionRegion_s*, int32_t*, const IpcRoute*);

// Member pointers of one signature, so that one loop can run them all. The sensitivity reader for
// people is here too because it has the same form: a single value and a route. A new reader of
// this form only needs a line in the table.
constexpr SwitchReader kSwitchReaders[] = {
    &IpcClient::OnGetIntrusionDetection,      &IpcClient::OnGetPeopleDetection,
    &IpcClient::OnGetLineCrossingDetection,   &IpcClient::OnGetRegionEntranceDetection,
    &IpcClient::OnGetRegionExitingDetection,  &IpcClient::OnGetLoiteringDetection,
    &IpcClient::OnGetGatheringDetection,      &IpcClient::OnGetFastMovingDetection,
    &IpcClient::OnGetParkingDetection,        &IpcClient::OnGetUnattendedBaggageDetection,
    &IpcClient::OnGetObjectRemoveDetection,   &IpcClient::OnGetAbandonAndTakenDetection,
    &IpcClient::OnGetAudioExceptionDetection, &IpcClient::OnGetPeopleDetectionSensitivity,
};
// These readers give two values, the switch and its sensitivity, so they need a table and a loop
// of their own.
constexpr SensitivityReader kSensitivityReaders[] = {
    &IpcClient::OnGetDefocusDetection, &IpcClient::OnGetSceneChangeDetection,
    &IpcClient::OnGetFaceDetection,    &IpcClient::OnGetVehicleDetection,
    &IpcClient::OnGetCryDetection,
};
// The notify readers write three values. The cry reader is also called once more by hand after the
// loop, because a null second pointer is a form that the loop does not produce.
constexpr NotifyReader kNotifyReaders[] = {
    &IpcClient::OnGetTamperNotifList,
    &IpcClient::OnGetIntrusionNotifyList,
    &IpcClient::OnGetPeopleNotifyList,
    &IpcClient::OnGetLineCrossingNotifyList,
    &IpcClient::OnGetRegionEntranceNotifyList,
    &IpcClient::OnGetRegionExitingNotifyList,
    &IpcClient::OnGetLoiteringNotifyList,
    &IpcClient::OnGetGatheringNotifyList,
    &IpcClient::OnGetFastMovingNotifyList,
    &IpcClient::OnGetParkingNotifyList,
    &IpcClient::OnGetUnattendedBaggageNotifyList,
    &IpcClient::OnGetObjectRemoveNotifyList,
    &IpcClient::OnGetAbandonAndTakenNotifyList,
    &IpcClient::OnGetDefocusNotifyList,
    &IpcClient::OnGetSceneChangeNotifyList,
    &IpcClient::OnGetAudioExceptionNotifyList,
    &IpcClient::OnGetFaceNotifyList,
    &IpcClient::OnGetVehicleNotifyList,
    &IpcClient::OnGetCryNotifyList,
};
// These take an array of regions and a count but no capacity. The line-crossing reader is not
// among them because it fills lines instead of regions, so its type does not fit the table.
constexpr RegionReader kRegionReaders[] = {
    &IpcClient::OnGetIntrusionRegions,         &IpcClient::OnGetPeopleRegions,
    &IpcClient::OnGetRegionEntranceRegions,    &IpcClient::OnGetRegionExitingRegions,
    &IpcClient::OnGetLoiteringRegions,         &IpcClient::OnGetGatheringRegions,
    &IpcClient::OnGetFastMovingRegions,        &IpcClient::OnGetParkingRegions,
    &IpcClient::OnGetUnattendedBaggageRegions, &IpcClient::OnGetObjectRemoveRegions,
    &IpcClient::OnGetAbandonAndTakenRegions,   &IpcClient::OnGetVehicleRegions,
};

// The motion, tamper, tracking and smart-detection readers, each on a get of the module it
// reads; every type's readers run on every reply.
void readDetections(KXWCOMMHLIPC& c, int id) {
    // The same direct route for channel 2 as in readAlarmOutput. It is used for its channel
    // number: the second pass of the loop below looks for sections such as "chn2_motion_det".
    const KXWIPCRoute_s channel2 = [] {
        KXWIPCRoute_s r = KXWDirectRoute();
        r.iChannel = 2;
        return r;
    }();
    // Each reader runs twice on every reply, without a route and then for channel 2. The cast is
    // needed because the elements of the braced list must have one type, and a bare nullptr has a
    // type of its own.
    for (const KXWIPCRoute_s* route : {static_cast<const KXWIPCRoute_s*>(nullptr), &channel2}) {
        int32_t v[8] = {};
        KXWMotionDetInfo_s motion{};
        // This reader takes a channel number instead of a route, so the number is derived from the
        // route of the current pass: -1 for the null route and 2 for the other.
        c.OnGetMotionDetection(id, &motion, route != nullptr ? 2 : -1, 0);
        // The configuration reader needs eight separate values, which is why the array has eight
        // elements. The later readers reuse the first few of them.
        c.OnGetMotionDetectionConfig(id, &v[0], &v[1], &v[2], &v[3], &v[4], &v[5], &v[6], &v[7],
                                     -1);
        c.OnGetMotionNotifList(id, &v[0], &v[1], &v[2], &v[3], &v[4], route);
        // Starts at zero so that the loop below does nothing when the count reader fails without
        // writing it.
        int32_t count = 0;
        c.OnGetMotionRegionCount(id, &count, route);
        // The count comes from the reply, so it is capped at eight to keep a huge number from
        // turning into a very long loop. A count of 3 reads regions 0 to 2, a count of 5000 reads
        // 0 to 7, and a negative one reads none.
        for (int i = 0; i < count && i < 8; ++i) {
            c.OnGetMotionRegion(id, i, v, route);
        }
        c.OnGetTamperDetection(id, &v[0], &v[1], &v[2], route);
        c.OnGetTargetTrackInfo(&v[0], &v[1], &v[2], &v[3], id, route);
        // The region and line readers are not told a capacity, so both arrays must have the full
        // number of entries that the constant allows. They are made anew for each pass, which
        // means that the second pass does not see the first one's regions.
        auto regions = std::make_unique<KXWDetectionRegion_s[]>(KXW_DETECTION_REGION_MAX);
        auto lines = std::make_unique<KXWDetectionLine_s[]>(KXW_DETECTION_REGION_MAX);
        for (SwitchReader reader : kSwitchReaders) {
            (c.*reader)(id, &v[0], route);
        }
        for (SensitivityReader reader : kSensitivityReaders) {
            (c.*reader)(id, &v[0], &v[1], route);
        }
        for (NotifyReader reader : kNotifyReaders) {
            (c.*reader)(id, &v[0], &v[1], &v[2], route);
        }
        // Cry's sound pointer may be null.
        c.OnGetCryNotifyList(id, &v[0], nullptr, &v[2], route);
        // The count is reused from the motion regions above. From here on it is an output, and
        // nothing loops over it.
        for (RegionReader reader : kRegionReaders) {
            (c.*reader)(id, regions.get(), &count, route);
        }
        c.OnGetLineCrossingRegions(id, lines.get(), &count, route);
        KXWPeopleDetectionCapability_s people{};
        c.OnGetPeopleDetectionCapability(id, &people, route);
        KXWSmartDetectionCapability_s smart{};
        c.OnGetSmartDetectionCapability(id, &smart, route != nullptr ? 2 : -1, 0);
        // Seven days, with the same number passed to the reader, so the array and the argument
        // have to change together.
        auto days = std::make_unique<KXWScheduleDay_s[]>(7);
        c.OnGetDetectionArmingSchedule(id, 7, days.get(), route);
        c.OnGetDetectionSoundAlarm(id, 0, &v[0], &v[1], route);
    }
}

// The disk, card, record-mode and record-plan readers.
void readStorage(KXWCOMMHLIPC& c, int id) {
    auto disks = std::make_unique<KXWHardDiskInfo_s[]>(4);
    int32_t count = 0;
    // A single disk, asked for by number, goes into the first entry. The list reader then fills
    // the same array from the start with a limit of four.
    c.OnGetHardDiskInfo(id, 1, &disks[0]);
    c.OnGetHardDiskList(id, disks.get(), 4, &count);
    c.OnGetSdInfo(id, disks.get(), &count);
    // One group of values for all the small readers. The largest of them takes three pointers, so
    // four elements are enough.
    int32_t v[4] = {};
    c.OnGetSdLifetime(id, 1, &v[0]);
    c.OnGetSdConfig(id, &v[0]);
    c.OnGetHardDiskConfig(id, &v[0], &v[1], &v[2]);
    std::string version;
    // Each capability flag is passed by its own address, so the reader needs four elements. They
    // start as false because the reader may leave some unset.
    bool flags[4] = {};
    c.OnGetHardDiskCapability(id, &version, &flags[0], &flags[1], &flags[2], &flags[3]);
    c.OnGetPackConfig(id, &v[0]);
    // The two readers below take the route by pointer, so it is a named variable here.
    // KXWDirectRoute returns it by value, and the variable keeps it alive during both calls.
    const KXWRequestChannel_s channel = KXWDirectRoute();
    c.OnGetStorageCapability(&v[0], id, &channel);
    c.OnGetPlanAdvance(id, &v[0], &channel);
    // Two indexes, two modes and two plans: the 2 passed below is the length of all three arrays.
    // The cases ask for the sections of channel 1 only, so a well-formed reply leaves one or both
    // indexes without a match.
    int32_t indexes[2] = {-1, 1};
    int32_t modes[2] = {};
    c.OnGetRecordControl(id, indexes, 2, modes);
    auto plans = std::make_unique<KXWRecordPlan_s[]>(2);
    c.OnGetRecordPlan(id, indexes, 2, plans.get());
}

// The search readers: recording days, event and media lists, playback speeds, the face and
// people galleries and the recorder's search results.
void readSearch(KXWCOMMHLIPC& c, int id) {
    int64_t t = 0;
    int32_t v[4] = {};
    // Fixed indexes 0 to 2 are used instead of a count from the reply. A shorter list makes the
    // readers meet an index past its end, and an empty one does so from the first pass on.
    for (int i = 0; i < 3; ++i) {
        c.OnGetSearchResultDate(id, i, &t, &v[0]);
        c.OnGetEventListItem(id, i, &v[0], &v[1], &v[2], &v[3]);
        KXWDeviceEvent_s event{};
        c.OnGetDeviceEvent(id, i, &event);
        KXWMediaFileInfo_s file{};
        c.OnGetMediaFile(id, i, &file);
        c.OnGetSearchVideoResult(id, i, &v[0], &v[1], &v[2]);
    }
    c.OnGetDeviceEventCount(id, &v[0]);
    c.OnGetMediaRestNum(id, &v[0]);
    c.OnGetMediaTotalNum(id, &v[0]);
    // No capacity is passed with this array, so it must have as many entries as the constant says,
    // however many speeds the reply lists.
    auto scales = std::make_unique<KXWScaleCapability_s[]>(KXW_SCALE_CAPABILITY_COUNT);
    c.OnGetPlaybackScaleCapability(id, scales.get(), &v[0]);
    // The media, family and stranger arrays have two entries each and the limit 2 is passed for
    // each. The second call reads the media again over the first one's result and fills the other
    // two as well.
    auto media = std::make_unique<KXWFaceMediaInfo_s[]>(2);
    auto family = std::make_unique<KXWFaceInfo_s[]>(2);
    auto strangers = std::make_unique<KXWFaceInfo_s[]>(2);
    c.OnGetFaceMediaTimes(&v[0], media.get(), 2, &v[1], id);
    c.OnGetFaceMediaList(&v[0], &v[1], &v[2], media.get(), 2, &v[3], family.get(), 2,
                         strangers.get(), 2, id);
    // One block holds two texts of 16 bytes each, and the pointers below mark where they begin.
    // The 2 and the 16 in the call describe this layout, so all of these numbers have to change
    // together.
    auto dates = std::make_unique<char[]>(2 * 16);
    char* buffers[2] = {dates.get(), dates.get() + 16};
    c.OnGetPeopleDateList(buffers, 2, 16, &v[0], &v[1], id);
    char day[32] = {};
    c.OnGetPeopleLatestDay(day, sizeof day, &v[0], id);
}

// USB disks, upload strategy, LTE data, event images and the recorder's channel manager.
void readRecorder(KXWCOMMHLIPC& c, int id) {
    // The disks are kept by number in a map, so a repeated number in the reply meets an entry that
    // may already exist.
    std::unordered_map<int32_t, KXWUsbDiskInfo_s> disks;
    c.OnGetUsbDiskList(id, &disks);
    int32_t modes[2] = {};
    // Fourteen plans for the limit of 2 passed below, which leaves seven for each of the two
    // modes.
    auto idle = std::make_unique<KXWPlan_s[]>(14);
    c.OnGetUploadStrategy(modes, idle.get(), 2, id);
    int32_t v[2] = {};
    c.OnGetChmDiscoverStatus(id, &v[0], &v[1]);
    // The recover text, the intervals, the event id and the URL below are all passed without a
    // size. Each array takes its length from the constant that belongs to its reader, and all are
    // zeroed first.
    char recover[KXW_RECOVER_STRING_SIZE] = {};
    c.OnGetRecoverStringResult(id, &v[0], recover);
    int32_t intervals[KXW_CONDENSE_INTERVAL_COUNT] = {};
    c.OnGetCondenseVideoCapability(intervals, id);
    KXWLteDataInfo_s lte{};
    c.OnGetLteDataInfo(&lte, id);
    char eventId[KXW_IMAGES_EVENT_ID_SIZE] = {};
    char url[KXW_IMAGES_URL_SIZE] = {};
    c.OnGetImagesUploadStatus(id, 0, eventId, url, &v[0], &v[1]);
}

// The table is built once and indexed by the selector modulo its size, so with 97 cases selector
// 100 picks case 3. Adding or moving a case changes what saved inputs mean. deviceReply uses seven
// bits for the index, so entries past the first 128 could not be reached.
const std::vector<DeviceCase>& deviceCases() {
    using C = KXWCOMMHLIPC;
    using R = KXWIPCRoute_s;
    static const std::vector<DeviceCase> cases = {
        {[](C& c, R r) { return c.Login("admin", "secret", 2, 1, nullptr, r); }, readLogin},
        {[](C& c, R r) { return c.LoginNull(nullptr, r); }, readLogin},
        {[](C& c, R r) { return c.GetModuleSpec(nullptr, r); },
         [](C& c, int id) {
             // Records are made on the heap here and in the cases below. make_unique also zeroes a
             // plain record, so a reader that writes part of it leaves defined values in the rest.
             auto spec = std::make_unique<KXWModuleSpec_s>();
             c.OnGetModuleSpec(id, spec.get(), "module_spec", -1, 1);
         }},
        {[](C& c, R r) { return c.GetSystemBasicInfo(1, nullptr, r); },
         [](C& c, int id) {
             int channels = 0;
             c.OnGetSystemBasicInfo(id, &channels);
         }},
        {[](C& c, R r) { return c.GetSystemBasicInfo(1, nullptr, r); },
         [](C& c, int id) {
             // The request is the same as in the case before, but another reader takes the reply.
             // They are separate cases so that an input can exercise one reader without the other.
             auto sys = std::make_unique<KXWSystemSysInfo_s>();
             c.OnGetSystemSysInfo(sys.get(), 1, id);
         }},
        {[](C& c, R r) {
             int id = -1;
             return idOr(id, c.GetDeviceBasicInfo(nullptr, r, nullptr, 0, &id));
         },
         readBasicInfo},
        {[](C& c, R r) { return c.GetDeviceInfo(nullptr, r); },
         [](C& c, int id) {
             auto info = std::make_unique<KXWDeviceBasicInfo_s>();
             c.OnGetDeviceInfo(id, info.get());
         }},
        {[](C& c, R r) { return c.GetChmChnInfo(nullptr, r); }, readValues},
        {[](C& c, R r) { return c.GetChnInfoByPage(0, 16, nullptr, r); }, readValues},
        {[](C& c, R r) { return c.GetConnectStatus(nullptr, r); }, readValues},
        {[](C& c, R r) { return c.GetEncryptInfo(nullptr, r); }, readValues},
        {[](C& c, R r) {
             int id = -1;
             return idOr(id, c.GetMediaEncrypt(nullptr, r, &id));
         },
         [](C& c, int id) {
             int enabled = 0;
             c.OnGetMediaEncrypt(id, &enabled);
         }},
        {[](C& c, R r) { return c.GetGb28181DeviceInfo(nullptr, r); }, readValues},
        {[](C& c, R r) { return c.GetProtocolStatic(nullptr, r); }, readValues},
        {[](C& c, R r) { return c.GetEventInfoUtility(nullptr, r); }, readValues},
        {[](C& c, R r) {
             int id = -1;
             return idOr(id, c.GetMediaServerConfig(0, 1, nullptr, r, nullptr, 0, &id));
         },
         [](C& c, int id) {
             // The 0 and 1 repeat the pair that the request was made with, so the reader looks for
             // the port that was asked for. The next case does the same with the pair swapped.
             int port = 0;
             c.OnGetServicePort(id, 0, 1, &port);
         }},
        {[](C& c, R r) {
             int id = -1;
             return idOr(id, c.GetMediaServerConfig(1, 0, nullptr, r, nullptr, 0, &id));
         },
         [](C& c, int id) {
             int port = 0;
             c.OnGetServicePort(id, 1, 0, &port);
         }},
        // System maintenance: the system, firmware, log, channel-result and diagnosis readers,
        // each on a get of the module it reads.
        {get("system", "clock_status basic ntp read_logs"), readSystem},
        {get("timing_reboot", "reboot"), readRebootPlans},
        {get("system_auto_reboot", "chn2_reboot"), readRebootPlans},
        {get("cloud_config", "new_firmware upgrade_info vurn_info"), readCloudConfig},
        {get("cloud_status", "check_fw_ver check_plugins_ver update_plugins"), readCloudConfig},
        {get("plugin_manager", "plugins get_plugins_update_info"), readCloudConfig},
        {get("vurn_config", "vurn_info"), readCloudConfig},
        {get("user_management", "null ( get_encrypt_info )"), readCloudConfig},
        {get("harddisk_manage", "percent result"), readCloudConfig},
        {get("diagnose", "get_diagnosis_result"), readDiagnosis},
        {get("gb28181", "device_info"), readSwitches},
        {get("dlna", "config"), readSwitches},
        {get("led", "config"), readSwitches},
        {get("audio_command", "audio_command_info"), readSwitches},
        {get("OSD", "date"), readSwitches},
        {get("chm", "result"), readChm},
        {get("msg_alarm", "chn1_msg_alarm_info chn2_msg_alarm_info timer"), readAlarmOutput},
        {get("msg_alarm_plan",
             "chn2_msg_alarm_plan chn2_arming_schedule_sound chn2_arming_schedule_light"),
         readAlarmOutput},
        {get("msg_push", "device_msg_push_info chn4_msg_push_info"), readAlarmOutput},
        {get("msg_push_plan", "device_msg_push_plan chn4_msg_push_plan ai_plan ai_plan_capability"),
         readAlarmOutput},
        {get("face_group", "group_info_white group_info_black_0"), readAlarmOutput},
        {get("linkage_capability", "capability"), readLinkageCapabilities},
        {get("smart_msg_push_capability", "capability"), readLinkageCapabilities},
        {get("alarm_audio_type_capability", "capability"), readLinkageCapabilities},
        {get("usr_def_audio_alarm", "usr_def_audio"), readLinkageCapabilities},
        {get("audio_alarm_clock", "plan"), readLinkageCapabilities},
        {get("audio_alarm_clock_capability", "capability"), readLinkageCapabilities},
        {get("ai_enhance_capability", "traditional_enhance face_enhance people_gallery"),
         readLinkageCapabilities},
        {get("multi_sensor_linkage", "panorama_closeup_linkage panorama_stitching_linkage"),
         readLinkageCapabilities},
        {get("audio_config", "speaker microphone"), readSoundSettings},
        {get("audio_capability",
             "capability device_speaker device_microphone chn2_device_speaker "
             "chn2_device_microphone"),
         readSoundSettings},
        {get("broadcast_assistant", "audio_plan"), readSoundPlans},
        {get("greeter", "chn1_greeter_plan"), readSoundPlans},
        {get("weather_forecast", "plan"), readSoundPlans},
        {get("weather_forecast_capability", "capability"), readSoundPlans},
        {get("audio_lib", "audio_lib_dev_pre audio_lib_usr_def"), readSoundLibrary},
        {get("greeter",
             "chn1_greeter_ctrl chn1_greeter_mute chn1_greeter_audio chn1_greeter_line "
             "chn1_greeter_plan greeter_dev_pre greeter_usr_def"),
         readSoundLibrary},
        {get("music_player",
             "count music_library music_sheet player_status capability "
             "player_volume"),
         readSoundPlayer},
        {get("broadcast_assistant", "broadcast_assistant_info audio_info audio_loop audio_volume"),
         readSoundPlayer},
        {get("doorbell_capability", "ring"), readSoundPlayer},
        {get("doorbell_ring", "ring ring_schedule"), readSoundPlayer},
        {get("ringtone", "info ringtone_item"), readSoundPlayer},
        {get("motion_detection", "motion_det chn2_motion_det region_info motion_notif_list"),
         readDetections},
        {get("tamper_detection", "tamper_det tamper_notif_list"), readDetections},
        {get("target_track", "target_track_info chn2_target_track_info"), readDetections},
        {get("intrusion_detection", "detection notify_list region_info"), readDetections},
        {get("people_detection", "capability region_info"), readDetections},
        {get("linecrossing_detection", "region_info chn2_region_info"), readDetections},
        {get("loitering_detection", "region_info arming_schedule"), readDetections},
        {get("cry_detection", "detection notify_list"), readDetections},
        {get("smart_detection", "capability chn2_capability"), readDetections},
        {get("harddisk_manage", "hd_info harddisk sd_lifetime_info capability pack_config"),
         readStorage},
        {get("sd_manage", "sd_info sd"), readStorage},
        {get("record_control", "chn1_record"), readStorage},
        {get("record_plan", "chn1_channel"), readStorage},
        {get("storage_capability", "capability"), readStorage},
        {get("playback", "search_results event_list scale_capability search_video_results"),
         readSearch},
        {get("media", "get_media_list"), readSearch},
        {get("event_push", "events images"), readSearch},
        {get("face_gallery", "face_media"), readSearch},
        {get("people_gallery", "date_list latest_day"), readSearch},
        {get("harddisk_manage", "usb_disk_info_list"), readRecorder},
        {get("cloud_storage", "upload_strategy"), readRecorder},
        {get("chm", "get_recover_string_result"), readRecorder},
        {get("download_capability", "condense_video"), readRecorder},
        {get("lte_manager", "info_data"), readRecorder},
        {get("event_push", "images"), readRecorder},
        // The other smart-detection modules, each with its switch, notify list and regions.
        {get("regionentrance_detection", "detection notify_list region_info"), readDetections},
        {get("regionexiting_detection", "detection notify_list region_info"), readDetections},
        {get("gathering_detection", "detection notify_list region_info"), readDetections},
        {get("fastmoving_detection", "detection notify_list region_info"), readDetections},
        {get("parking_detection", "detection notify_list region_info"), readDetections},
        {get("unattendedbaggage_detection", "detection notify_list region_info"), readDetections},
        {get("objectremove_detection", "detection notify_list region_info"), readDetections},
        {get("abandonandtaken_detection", "detection notify_list region_info"), readDetections},
        {get("defocus_detection", "detection notify_list"), readDetections},
        {get("scenechange_detection", "detection notify_list"), readDetections},
        {get("audioexception_detection", "detection notify_list"), readDetections},
        {get("face_detection", "detection notify_list"), readDetections},
        {get("vehicle_detection", "detection notify_list region_info"), readDetections},
    };
    return cases;
}

// Clients are made anew every kClientUses inputs only: each makes its pool of HTTP clients
// (128 for a device), far slower than a reply. A finished method frees its slot and request
// values; response values that no reader took stay until the client goes.
constexpr int kClientUses = 256;

// Keeps one client across inputs and hands out a reference to it. The reference is good until a
// later get replaces the client, so a caller must not keep it beyond the input it is working on.
template <typename Client>
class Reused {
public:
    template <typename Make>
    Client& get(Make make) {
        // The counter starts at zero with the call that makes the client, and the next 255 calls
        // use it again. The call after those brings the counter to 256 and makes a new one, so a
        // client serves exactly kClientUses inputs.
        if (!client_ || ++uses_ >= kClientUses) {
            // The old client goes before the new one is made, so that the two do not hold their
            // pools of HTTP clients at the same time.
            client_.reset();
            client_ = make();
            uses_ = 0;
        }
        return *client_;
    }

private:
    std::unique_ptr<Client> client_;
    int uses_ = 0;
};

// Looks the method up by id instead of taking the pointer, so it does nothing if the method has
// gone in the meantime. It must run after the readers. Leaving it out would let the slots of a
// reused client fill up from one input to the next.
void finish(KXWCOMMUNICATION* comm, int id) {
    if (CommMethod* method = findMethod(comm, id)) {
        comm->FinishMethod(method, 0, 0);
    }
}

void deviceReply(uint8_t selector, const char* text) {
    const std::vector<DeviceCase>& cases = deviceCases();
    static Reused<KXWCOMMHLIPC> reused;
    // The lambda runs only when a client has to be made. The address is from a range reserved for
    // documentation, so a request does not reach a real device, and the reply comes from the fuzz
    // input instead.
    KXWCOMMHLIPC& client = reused.get([] {
        return std::make_unique<KXWCOMMHLIPC>(nullptr, &deviceSchema(), "192.0.2.10", 80,
                                              KXWIPC_PROTOCOL);
    });
    KXWIPCRoute_s route = KXWDirectRoute();
    // The top bit chooses the route and the other seven the case. Selector 0x83 therefore runs
    // case 3 through a recorder, and 0x03 runs the same case directly.
    if (selector & 0x80) {
        // Channel 2 of a recorder: the request goes out wrapped as "forward".
        route.iChannel = 2;
        route.iViaRecorder = 1;
    }
    const DeviceCase& chosen = cases[(selector & 0x7F) % cases.size()];
    // The request must come first: it creates the method that tells the parser which comm the text
    // answers. A negative id means that the client refused the request, and then the text is not
    // parsed at all.
    const int id = chosen.request(client, route);
    KXWCOMMUNICATION* comm = client.GetComm();
    if (id >= 0) {
        if (CommMethod* method = findMethod(comm, id)) {
            // The result is not looked at, so the readers also run after a text that could not be
            // parsed, or only in part. They have to manage with whatever was stored under the id.
            comm->ParseResponse(text, method);
            // Runs for each case and not just for logins. It comes between parsing and reading
            // because it works on the method whose reply has just been parsed.
            comm->HandleSignInResponse(method);
            chosen.read(client, id);
        }
        finish(comm, id);
    }
    // No push text here: the device schema declares no "pushMsg" comm, so the engine drops a
    // device's push frame before parsing it (the push parse is fuzzed through the other
    // clients' "push" comm).
}

// ---- management server ----

struct ServerCase {
    // The same pair as for the device but without a route, since this client's requests are not
    // forwarded through a recorder.
    std::function<int(KXWCOMMHLZORVA&)> request;
    std::function<void(KXWCOMMHLZORVA&, int)> read;
};

KXWZorvaPlaybackID_s* playbackId(const char* video, const char* storage, const char* session) {
    // Made with new because the list in fillIds takes pointers. Each text is copied with the size
    // of its field, so an over-long one would be cut and still be terminated.
    auto* id = new KXWZorvaPlaybackID_s();
    std::snprintf(id->videoDevId, sizeof(id->videoDevId), "%s", video);
    std::snprintf(id->storageDevId, sizeof(id->storageDevId), "%s", storage);
    std::snprintf(id->sessionId, sizeof(id->sessionId), "%s", session);
    return id;
}

void fillIds(KXArrayList<KXWZorvaPlaybackID_s>* ids) {
    // One record has an empty storage id and the other has both ids, so the requests that use this
    // list are built with and without a storage device.
    ids->Add(playbackId("101", "", "sa"));
    ids->Add(playbackId("102", "900", "sb"));
}

// Runs a reader into a fresh list of its records.
template <typename Record, typename Reader>
std::function<void(KXWCOMMHLZORVA&, int)> intoList(Reader reader) {
    // The reader is a member pointer and is captured by value, so the result can stay in the
    // static table. The caller names the record type and the compiler deduces the reader, which
    // keeps the table entries short.
    return [reader](KXWCOMMHLZORVA& c, int id) {
        // A new list for each run, so that no records are carried over from an earlier input.
        KXArrayList<Record> list;
        (c.*reader)(id, &list);
    };
}

template <typename Record, typename Reader>
std::function<void(KXWCOMMHLZORVA&, int)> intoRecord(Reader reader) {
    // Like intoList, but for readers that fill a single record. The record is made inside the
    // lambda, so each run starts with a new one.
    return [reader](KXWCOMMHLZORVA& c, int id) {
        auto record = std::make_unique<Record>();
        (c.*reader)(id, record.get());
    };
}

// The receiver that the simple alarm-log query insists on; it keeps only the newest results.
KXWMsgQueue* utilityReceiver() {
    // One queue serves all inputs and is not freed, because a request may be made with its address
    // in any run. Its settings do not depend on the input, so a failure to set it up is trapped.
    static KXWMsgQueue* queue = [] {
        auto* made = new KXWMsgQueue{};
        if (KXWMsgQueueInit(1, 1, 4, 0, made) != 0) {
            __builtin_trap();
        }
        return made;
    }();
    return queue;
}

const std::vector<ServerCase>& serverCases() {
    using C = KXWCOMMHLZORVA;
    using Ids = KXArrayList<KXWZorvaPlaybackID_s>;
    // serverReply indexes this table with the whole selector byte modulo its size, so up to 256
    // cases could be reached. As with the device table, a case put in the middle shifts the
    // meaning of saved inputs.
    static const std::vector<ServerCase> cases = {
        {[](C& c) { return c.Login("admin", "secret", "ent", "pc", "uuid-1", 2, nullptr); },
         [](C& c, int id) {
             int32_t times = 0;
             int64_t lock = 0;
             int32_t status = 0;
             int32_t limit = 0;
             c.OnLogin(&times, &lock, &status, &limit, id);
         }},
        {[](C& c) { return c.GetCurrentUser(nullptr); },
         [](C& c, int id) {
             auto user = std::make_unique<KXWZorvaUser_s>();
             c.OnGetCurrentUser(user.get(), id);
         }},
        {[](C& c) { return c.SetCurrentProject("p1", nullptr); },
         intoRecord<KXWZorvaProject_s>(&C::OnSetCurrentProject)},
        {[](C& c) { return c.AddProject("n", "p1", nullptr); },
         intoRecord<KXWZorvaProject_s>(&C::OnAddProject)},
        {[](C& c) { return c.GetRootProjects(nullptr); },
         intoList<KXWZorvaProject_s>(&C::OnGetRootProjects)},
        {[](C& c) { return c.GetProjectChildren("p1", nullptr); },
         intoList<KXWZorvaProject_s>(&C::OnGetProjectChildren)},
        {[](C& c) { return c.GetAllResourceInfo("p1", 0, nullptr); },
         [](C& c, int id) {
             int32_t a = 0, b = 0, d = 0;
             c.OnGetAllResourceInfo(id, &a, &b, &d);
         }},
        {[](C& c) { return c.GetRootRegions("p1", 0, nullptr); },
         intoList<KXWZorvaRegion_s>(&C::OnGetRootRegions)},
        {[](C& c) { return c.GetRegionChildren(7, nullptr); },
         intoList<KXWZorvaRegion_s>(&C::OnGetRegionChildren)},
        {[](C& c) { return c.GetRegionStatistics("7", 1, nullptr); },
         [](C& c, int id) {
             int32_t total = 0, online = 0;
             c.OnGetRegionStatistics(id, &total, &online);
         }},
        {[](C& c) { return c.GetRootRegionsExcludeEmptyWithPermission("p1", 0, 1, nullptr); },
         intoList<KXWZorvaRegion_s>(&C::OnGetRootRegionsExcludeEmptyWithPermission)},
        {[](C& c) { return c.GetRegionChildrenExcludeEmptyWithPermission(7, 1, nullptr); },
         intoList<KXWZorvaRegion_s>(&C::OnGetRegionChildrenExcludeEmptyWithPermission)},
        {[](C& c) { return c.GetEnterpriseInfo(3, nullptr); },
         intoRecord<KXWZorvaEnterprise_s>(&C::OnGetEnterpriseInfo)},
        {[](C& c) { return c.GetEnterpriseList(nullptr); },
         intoList<KXWZorvaEnterprise_s>(&C::OnGetEnterpriseList)},
        {[](C& c) { return c.GetDeviceInRegion(7, nullptr); },
         intoList<KXWZorvaDevice_s>(&C::OnGetDeviceInRegion)},
        {[](C& c) {
             // The number 2 passed with the array is its length and must follow it.
             const int32_t permissions[] = {1, 2};
             return c.GetDeviceInRegionWithPermission(7, permissions, 2, nullptr);
         },
         intoList<KXWZorvaDevice_s>(&C::OnGetDeviceInRegionWithPermission)},
        {[](C& c) { return c.GetAllDeviceInfoWithPermission("p1", "1", 0, 100, nullptr); },
         [](C& c, int id) {
             std::vector<std::pair<std::string, std::string>> devices;
             c.OnGetAllDeviceInfoWithPermission(id, &devices);
         }},
        {[](C& c) { return c.AddPreviewChn("101", 0, nullptr); },
         [](C& c, int id) {
             // The session reader is given the size of the buffer, unlike several device readers,
             // so a longer session id in the reply has to be cut or refused.
             char session[KXWZORVA_SESSION_ID_SIZE];
             c.OnAddPreviewChn(id, session, sizeof(session));
         }},
        {[](C& c) { return c.GetPreviewUrl("101", "sa", nullptr); },
         [](C& c, int id) {
             char url[KXWZORVA_URL_SIZE];
             c.OnGetPreviewUrl(id, url, sizeof(url));
         }},
        {[](C& c) { return c.DelPreviewChn("101", "sa", nullptr); },
         [](C& c, int id) { c.OnDelPreviewChn(id); }},
        {[](C& c) { return c.GetMultitransUrl("101", 0, nullptr); },
         [](C& c, int id) {
             // Two texts come out of one reply, and each buffer goes with its own size. Swapping
             // the sizes would go unnoticed by the compiler, so keep each next to its buffer.
             char url[KXWZORVA_URL_SIZE];
             char type[KXWZORVA_SERVER_TYPE_SIZE];
             c.OnGetMultitransUrl(id, url, sizeof(url), type, sizeof(type));
         }},
        {[](C& c) {
             return c.RequestThumbnail({"101", "102"}, "https://up.invalid/", "t", "e", nullptr);
         },
         intoList<KXWZorvaThumbnailResult_s>(&C::OnRequestThumbnail)},
        {[](C& c) { return c.GetThumbnailUri({"101"}, nullptr); },
         intoList<KXWZorvaThumbnailResult_s>(&C::OnGetThumbnailUri)},
        {[](C& c) { return c.RequestBidirectionStream("101", "talk", nullptr); },
         intoRecord<KXWZorvaBidirectionStream_s>(&C::OnRequestBidirectionStream)},
        {[](C& c) { return c.GetPreviewDeviceInRegion(7, nullptr); },
         intoList<KXWZorvaDevice_s>(&C::OnGetPreviewDeviceInRegion)},
        {[](C& c) { return c.GetPlaybackDeviceInRegion(7, nullptr); },
         intoList<KXWZorvaDevice_s>(&C::OnGetPlaybackDeviceInRegion)},
        {[](C& c) {
             // The ids are part of the request record here, whereas the cases after this one pass
             // a list of their own. fillIds serves both forms, so all playback cases use the same
             // two records.
             KXWZorvaPlaybackAddChanReq_s request;
             fillIds(&request.ids);
             return c.AddPlaybackChn(&request, nullptr);
         },
         intoList<KXWZorvaPlaybackAddChanResp_s>(&C::OnAddPlaybackChn)},
        {[](C& c) {
             Ids ids;
             fillIds(&ids);
             return c.GetPlaybackUrl(&ids, nullptr);
         },
         intoList<KXWZorvaPlaybackUrlResp_s>(&C::OnGetPlaybackUrl)},
        {[](C& c) {
             Ids ids;
             fillIds(&ids);
             return c.SuspendPlayback(&ids, 1, nullptr);
         },
         intoList<KXWZorvaPlaybackOptResp_s>(&C::OnSuspendPlayback)},
        {[](C& c) {
             KXWZorvaPlaybackCfgReq_s request;
             fillIds(&request.ids);
             return c.SetPlaybackCfg(&request, nullptr);
         },
         intoList<KXWZorvaPlaybackOptResp_s>(&C::OnSetPlaybackCfg)},
        {[](C& c) {
             Ids ids;
             fillIds(&ids);
             return c.SetPlaybackFlowRate(&ids, "1/4", nullptr);
         },
         intoList<KXWZorvaPlaybackOptResp_s>(&C::OnSetPlaybackFlowRate)},
        {[](C& c) {
             Ids ids;
             fillIds(&ids);
             return c.DeletePlaybackChn(&ids, nullptr);
         },
         intoList<KXWZorvaPlaybackOptResp_s>(&C::OnDeletePlaybackChn)},
        {[](C& c) {
             const int64_t devices[] = {101, 102};
             return c.GetStoragesById(devices, 2, nullptr);
         },
         intoList<KXWZorvaStorages_s>(&C::OnGetStoragesById)},
        {[](C& c) {
             Ids ids;
             fillIds(&ids);
             return c.SearchYear(&ids, 2026, 0, nullptr);
         },
         intoList<ZorvaSearchYearResult>(&C::OnSearchYear)},
        {[](C& c) {
             // The second row is an empty text, in line with the first record of fillIds, which
             // has no storage id either.
             const char ids[2][64] = {"101", ""};
             return c.SearchVideo(ids, 1767225600, 0, 0, 10, nullptr);
         },
         [](C& c, int id) {
             KXArrayList<ZorvaSearchVideoResult> videos;
             int32_t user = 0;
             c.OnSearchVideo(id, &videos, &user);
         }},
        {[](C& c) {
             Ids ids;
             fillIds(&ids);
             return c.SearchVideoV3(&ids, 1767225600, 0, 0, 10, nullptr);
         },
         [](C& c, int id) {
             KXArrayList<ZorvaSearchMultiDevVideoResult> videos;
             int32_t total = 0;
             c.OnSearchVideoV3(id, &videos, &total);
         }},
        {[](C& c) { return c.GetServerList(0, 20, nullptr); },
         [](C& c, int id) {
             KXArrayList<KXWZorvaServerList_s> servers;
             int32_t total = 0;
             c.OnGetServerList(id, &servers, &total);
         }},
        {[](C& c) { return c.GetModuleSpec(nullptr); },
         intoRecord<KXWZorvaModuleSpec_s>(&C::OnGetModuleSpec)},
        {[](C& c) { return c.GetDeviceDiscoverResult("key-1", nullptr); },
         [](C& c, int id) {
             KXArrayList<KXWZorvaDiscoverDevice_s> devices;
             int32_t status = 0, total = 0;
             c.OnGetDeviceDiscoverResult(id, &devices, &status, &total);
         }},
        {[](C& c) { return c.GetAddingDeviceListResult("key-1", nullptr); },
         [](C& c, int id) {
             int32_t status = 0, successes = 0, failures = 0;
             KXArrayList<KXWZorvaDeviceAddFailList_s> fails;
             KXArrayList<KXWZorvaDeviceAddSuccessList_s> added;
             c.OnGetAddingDeviceListResult(id, &status, &successes, &failures, &fails, &added);
         }},
        {[](C& c) { return c.GetDeviceGroupList(nullptr); },
         intoList<KXWZorvaTourGroup_s>(&C::OnGetDeviceGroupList)},
        {[](C& c) { return c.GetDeviceListInGroup(3, 0, 10, nullptr); },
         [](C& c, int id) {
             KXArrayList<KXWZorvaTourGroupDevice_s> devices;
             int32_t current = 0;
             c.OnGetDeviceListInGroup(id, &devices, &current);
             // Runs a helper over the list that the reader has just built, as an example of what a
             // caller does next. It must follow the reader, because before that the list is empty.
             // The result is not used.
             KXWZorvaTourGroupNextOrderId(devices);
         }},
        {[](C& c) { return c.AddDeviceGroup("hall", 4, 30, nullptr, 0, nullptr); },
         [](C& c, int id) {
             int32_t groupId = 0;
             c.OnAddDeviceGroup(id, &groupId);
         }},
        {[](C& c) {
             const char ids[1][64] = {"101"};
             return c.UpdateDeviceGroup(3, "hall", 4, 30, ids, 1, nullptr);
         },
         [](C& c, int id) {
             int32_t groupId = 0;
             c.OnUpdateDeviceGroup(id, &groupId);
         }},
        {[](C& c) {
             return c.CommReqToGetAlertMessages(0, 20, {{"projectId", "p1"}}, {{"readMark", 0}},
                                                {{"logTimeGe", 1}}, {{"logTime", "desc"}}, nullptr);
         },
         [](C& c, int id) {
             // The first reader returns the messages together with a count and a total. The count
             // variable is then used again by the unread reader, which works on the same reply.
             std::vector<AlertMessageData> messages;
             int32_t count = 0, total = 0;
             c.OnQueryAlarmLog(&messages, &count, &total, id);
             // The unread count has no request of its own on this server (undeclared method).
             c.OnGetUnReadMsgCount(&count, id);
         }},
        {[](C& c) { return c.CommReqToGetZorvaMessages(0, 10, "p1", 1, utilityReceiver()); },
         [](C& c, int id) {
             std::vector<ZorvaMessageHL> messages;
             c.OnQueryAlarmLogForUtility(&messages, id);
         }},
        {[](C& c) { return c.QueryAlarmMsgDistinctValue("p1", 2, nullptr); },
         [](C& c, int id) {
             std::vector<std::string> values;
             c.OnQueryAlarmMsgDistinctValue(id, &values);
         }},
        {[](C& c) { return c.GetRecordUnionDeviceInfo("p1", 5, nullptr); },
         intoList<KXWZorvaRecordUnionDevice_s>(&C::OnGetRecordUnionDeviceInfo)},
        {[](C& c) {
             KXWZorvaDownloadChanReq_s request;
             std::snprintf(request.videoDevId, sizeof(request.videoDevId), "101");
             return c.AddDownloadFileChn(&request, nullptr);
         },
         [](C& c, int id) {
             char session[KXWZORVA_SESSION_ID_SIZE];
             c.OnAddDownloadFileChn(id, session, sizeof(session));
         }},
        {[](C& c) {
             KXWZorvaUploadToServerReq_s request;
             std::snprintf(request.username, sizeof(request.username), "ftp");
             std::snprintf(request.password, sizeof(request.password), "Up#Load77");
             return c.UploadToServer(&request, nullptr);
         },
         [](C& c, int id) {
             char session[KXWZORVA_SESSION_ID_SIZE];
             c.OnUploadToServer(id, session, sizeof(session));
         }},
        {[](C& c) { return c.GetUploadToServerProcess("up-1", nullptr); },
         [](C& c, int id) {
             int32_t process = 0;
             c.OnGetUploadToServerProcess(id, &process);
         }},
        {[](C& c) { return c.GetAllPresets("101", nullptr); },
         [](C& c, int id) {
             KXArrayList<KXWZorvaPreset_s> presets;
             int32_t maxNumber = 0;
             c.OnGetAllPresets(id, &presets, &maxNumber);
         }},
        {[](C& c) { return c.GetRecordCfgs(0, 20, "p1", 1, nullptr); },
         intoList<KXWZorvaRecordCfg_s>(&C::OnGetRecordCfgs)},
        {[](C& c) { return c.GetAllRecordPlans(nullptr); },
         intoList<KXWZorvaRecordPlan_s>(&C::OnGetAllRecordPlans)},
        // 54-: users, servers, device management, discovery, groups and event counts.
        {[](C& c) {
             KXWZorvaRole_s role;
             std::snprintf(role.roleName, sizeof(role.roleName), "ops");
             const char* names[] = {"ann", "bob"};
             return c.ApproveUser(names, 2, 1700000000000LL, &role, 1, nullptr);
         },
         [](C& c, int id) {
             // Three entries and a limit of three, while the request names only two users. A reply
             // can thus fill more entries than were asked about, or run into the limit.
             auto fails = std::make_unique<KXWZorvaApproveFail_s[]>(3);
             c.OnApproveUser(fails.get(), 3, id);
         }},
        {[](C& c) {
             // Both filters are zeroed, so the request is built without any filter value and its
             // form does not vary from run to run.
             const KXWZorvaUserFilter_s filter{};
             const KXWZorvaUserLikeFilter_s like{};
             return c.QueryUserList(0, 10, &filter, &like, nullptr, nullptr);
         },
         [](C& c, int id) {
             // Each user's roles are allocated from the count of the reply's role list.
             auto users = std::make_unique<KXWZorvaUser_s[]>(3);
             c.OnQueryUserList(users.get(), 3, id);
         }},
        {[](C& c) { return c.QueryUserMenuList("p1", nullptr); },
         intoList<KXWZorvaMenu_s>(&C::OnQueryUserMenuList)},
        {[](C& c) { return c.UserAuthorityCheck("queryAlarmLog", 0, nullptr); },
         [](C& c, int id) {
             int32_t granted = 0;
             c.OnUserAuthorityCheck(id, &granted);
         }},
        {[](C& c) { return c.GetServerDetails("mc-1", nullptr); },
         intoRecord<KXWZorvaServerList_s>(&C::OnGetServerDetails)},
        {[](C& c) { return c.GetUtilityBrowserPage(nullptr); },
         [](C& c, int id) {
             std::vector<std::string> pages;
             c.OnGetUtilityBrowserPage(id, &pages);
         }},
        {[](C& c) { return c.GetSystemVersion(nullptr); },
         intoRecord<KXWZorvaSystemVersion_s>(&C::OnGetSystemVersion)},
        {[](C& c) { return c.GetDeviceDetails("d1", nullptr); },
         intoRecord<KXWZorvaDevice_s>(&C::OnGetDeviceDetails)},
        {[](C& c) { return c.GetDeviceList("p1", 0, 20, nullptr, nullptr, nullptr); },
         [](C& c, int id) {
             KXArrayList<KXWZorvaDevice_s> devices;
             int32_t total = 0;
             c.OnGetDeviceList(id, &devices, &total);
         }},
        {[](C& c) { return c.GetDeviceInfoByMac("AA:BB:CC:DD:EE:FF", nullptr); },
         intoRecord<KXWZorvaDeviceInfo_s>(&C::OnGetDeviceInfoByMac)},
        {[](C& c) { return c.SyncDevInfoStatus(nullptr); },
         [](C& c, int id) {
             int32_t percent = 0;
             c.OnSyncDevInfoStatus(id, &percent);
         }},
        {[](C& c) { return c.GetMonitorDeviceInfoByPage(nullptr, "p1", -1, 0, 10, nullptr); },
         [](C& c, int id) {
             // The device records go into a vector, which grows with the reply, so the reader
             // needs no limit here. The total is a separate value and may disagree with the number
             // of records.
             std::vector<KXWZorvaMonitorDevice_s> devices;
             int32_t total = 0;
             c.OnGetMonitorDeviceInfoByPage(id, &devices, &total);
         }},
        {[](C& c) { return c.GetDownLoadUrl("v1", "n1", "main", "s1", nullptr); },
         [](C& c, int id) {
             char url[KXWZORVA_URL_SIZE];
             c.OnGetDownLoadUrl(id, url, sizeof(url));
         }},
        {[](C& c) { return c.StartDeviceDiscover("lan", "ipc", nullptr); },
         [](C& c, int id) {
             char key[KXWZORVA_DISCOVER_KEY_SIZE];
             c.OnStartDeviceDiscover(id, key, sizeof(key));
         }},
        {[](C& c) {
             return c.AddDeviceList({"d1", "d2"}, "p1", "admin", "Dev#Secret5", "root",
                                    "Init#Secret6", "k1", nullptr);
         },
         [](C& c, int id) { c.OnAddDeviceList(id); }},
        {[](C& c) {
             const char* macs[] = {"00:11:22:33:44:55", "66:77:88:99:AA:BB"};
             return c.GetAddedStatusByMacList(2, macs, nullptr);
         },
         [](C& c, int id) {
             // Three rows although the request names two addresses, and the reader is told 3. The
             // rows and the flags beside them must have equal lengths, since one limit covers
             // both.
             char macs[3][KXWZORVA_MAC_TEXT_SIZE];
             int32_t added[3] = {};
             c.OnGetAddedStatusByMacList(id, macs, added, 3);
         }},
        {[](C& c) { return c.DeleteDeviceGroup(9, nullptr); },
         [](C& c, int id) { c.OnDeleteDeviceGroup(id); }},
        {[](C& c) { return c.GetEventCountOfDate("d1", "2024-01-02", nullptr); },
         [](C& c, int id) {
             int32_t count = 0;
             c.OnGetEventCountOfDate(&count, id);
         }},
    };
    return cases;
}

void serverReply(uint8_t selector, const char* text) {
    const std::vector<ServerCase>& cases = serverCases();
    static Reused<KXWCOMMHLZORVA> reused;
    KXWCOMMHLZORVA& client = reused.get([] {
        // Address, port and host pattern are fixed, and the address is again from a documentation
        // range. The schema pointer must stay valid as long as the client, which the one-time load
        // guarantees.
        return std::make_unique<KXWCOMMHLZORVA>(&serverSchema(), "192.0.2.20", 8443, "*.test");
    });
    const ServerCase& chosen = cases[selector % cases.size()];
    const int id = chosen.request(client);
    KXWCOMMUNICATION* comm = client.GetComm();
    if (id >= 0) {
        if (CommMethod* method = findMethod(comm, id)) {
            // The same order as for the device: parse under the request's method, handle a
            // sign-in, run the reader, then finish. The readers depend on the values stored by the
            // first step, whether or not it reported success.
            comm->ParseResponse(text, method);
            comm->HandleSignInResponse(method);
            chosen.read(client, id);
        }
        finish(comm, id);
    }
    // The push text is parsed even if the request was refused, so each input for this client does
    // at least that. No reader follows, so what is tested here is the parsing itself.
    pushMessage(comm, "push", text);
}

// ---- hosted management service ----

struct HostedCase {
    // The hosted service has its own client class and schema. Some requests have the same names as
    // those of the management server, but the cases cannot be shared because the member pointers
    // and lambdas belong to one class.
    std::function<int(KXWCOMMHLZORVACLOUD&)> request;
    std::function<void(KXWCOMMHLZORVACLOUD&, int)> read;
};

const std::vector<HostedCase>& hostedCases() {
    using C = KXWCOMMHLZORVACLOUD;
    // Chosen by the selector modulo the size of the table, as for the management server. The
    // numbers in the group comments are positions in this table, so they have to be corrected when
    // a case is put in before them.
    static const std::vector<HostedCase> cases = {
        {[](C& c) {
             return c.Login("ann@example.com", "Pass#8812", "ENT1", "Zorva_Windows", "GUID-1", 1,
                            nullptr);
         },
         [](C& c, int id) {
             int32_t times = 0, status = 0, limit = 0;
             int64_t lock = 0;
             c.OnLogin(&times, &lock, &status, &limit, id);
         }},
        {[](C& c) { return c.GetCurrentUser(nullptr); },
         [](C& c, int id) {
             auto user = std::make_unique<KXWZorvaUser_s>();
             c.OnGetCurrentUser(user.get(), id);
         }},
        {[](C& c) { return c.GetRootProjects(nullptr); },
         [](C& c, int id) {
             KXArrayList<KXWZorvaProject_s> projects;
             c.OnGetRootProjects(id, &projects);
         }},
        {[](C& c) { return c.GetDeviceDetails("101", nullptr); },
         [](C& c, int id) {
             auto device = std::make_unique<KXWZorvaDevice_s>();
             c.OnGetDeviceDetails(id, device.get());
         }},
        {[](C& c) { return c.SyncDevInfoStatus(nullptr); },
         [](C& c, int id) {
             int32_t percent = 0;
             c.OnSyncDevInfoStatus(id, &percent);
         }},
        {[](C& c) { return c.RequestThumbnail({"101"}, "ftp://192.0.2.9/t", "u", "p", nullptr); },
         [](C& c, int id) {
             KXArrayList<KXWZorvaThumbnailResult_s> results;
             c.OnRequestThumbnail(id, &results);
         }},
        {[](C& c) { return c.GetDeviceGroupList(nullptr); },
         [](C& c, int id) {
             KXArrayList<KXWZorvaTourGroup_s> groups;
             c.OnGetDeviceGroupList(id, &groups);
         }},
        {[](C& c) {
             KXWZorvaRole_s role;
             std::snprintf(role.roleName, sizeof(role.roleName), "viewer");
             return c.AddRole(&role, nullptr);
         },
         [](C& c, int id) {
             int32_t roleId = 0;
             c.OnAddRole(id, &roleId);
         }},
        {[](C& c) { return c.GetStunUrl(nullptr); },
         [](C& c, int id) {
             char address[KXWZORVACLOUD_STUN_SIZE];
             c.OnGetStunUrl(id, address);
         }},
        {[](C& c) { return c.GetBizToken("vurn.relays", nullptr); },
         [](C& c, int id) {
             char token[KXWZORVACLOUD_BIZ_TOKEN_SIZE];
             c.OnGetBizToken(id, token);
         }},
        {[](C& c) { return c.GetServiceStatus("p1", nullptr); },
         [](C& c, int id) {
             int32_t status = 0, owner = 0;
             c.OnGetServiceStatus(id, &status, &owner);
         }},
        {[](C& c) {
             // This request has no values to read, so its reader is empty. The case is still
             // useful because the reply goes through the parser and the sign-in handling.
             return c.GetResetPasswordVeriCode("ann@example.com", "Zorva_Windows", "GUID-1",
                                               nullptr);
         },
         [](C&, int) {}},
        {[](C& c) { return c.GetAllDeviceInfoWithPermission("root-1", "preview", 0, 20, nullptr); },
         [](C& c, int id) {
             std::vector<std::pair<std::string, std::string>> devices;
             c.OnGetAllDeviceInfoWithPermission(id, &devices);
         }},
        // 13-: the message centre, subscriptions, cloud storage and binding.
        {[](C& c) { return c.GetAlertMessagePB("p1", "d1", 100, 0, 0, nullptr); },
         [](C& c, int id) {
             std::vector<KXWAlarmLogEntry_s> entries;
             c.OnQueryAlarmLog(id, &entries);
         }},
        {[](C& c) {
             // This request is given a receiver, and the queue serves as one. It is static so that
             // its address stays valid after the lambda has returned, and it is merely zeroed, not
             // set up like the queue of the management server.
             static KXWMsgQueue queue{};
             return c.GetServiceMessages("r1", 100, 0, false, &queue);
         },
         [](C& c, int id) {
             std::vector<KXWServiceLogEntry_s> entries;
             c.OnQueryServiceLog(id, &entries);
         }},
        {[](C& c) {
             static KXWMsgQueue queue{};
             return c.GetCostDetailInfo("c1", &queue);
         },
         [](C& c, int id) {
             KXWCostDetail_s detail;
             c.OnGetCostDetailInfo(id, &detail);
         }},
        {[](C& c) { return c.GetDeviceSubscriptionInfo("p1", "0", 20, 0, nullptr); },
         [](C& c, int id) {
             std::vector<KXWDeviceSubscription_s> entries;
             c.OnGetAllDeviceSubscriptionInfo(id, &entries);
         }},
        {[](C& c) { return c.GetProjectSubscriptionInfo("p1", nullptr); },
         [](C& c, int id) {
             KXWProjectSubscription_s subscription;
             c.OnGetProjectSubscriptionInfo(id, &subscription);
         }},
        {[](C& c) { return c.GetSubscriptionInfo("p1", "d1", nullptr); },
         [](C& c, int id) {
             std::vector<int32_t> types;
             c.OnGetSubscriptionInfo(id, &types);
         }},
        {[](C& c) { return c.GetEventListByPage("d1", 0, -1, 10, nullptr); },
         [](C& c, int id) {
             // As the event task: as many records as entries carry "timestamp", at most a few.
             int count =
                 c.GetComm()->GetInstanceCount("timestamp", "eventList", id, "getEventListByPage");
             // The array has four entries, so the count from the reply is brought into the range 0
             // to 4: a failure of -1 becomes 0 and a count of 9 becomes 4. Without this the reader
             // would be told of more entries than there are.
             count = count < 0 ? 0 : (count > 4 ? 4 : count);
             auto events = std::make_unique<KXWCloudStorageEvent_s[]>(4);
             int64_t next = 0;
             c.OnGetEventListByPage(events.get(), count, &next, id);
         }},
        {[](C& c) { return c.GetEventCalendar("d1", "2024-01-01", "2024-01-31", nullptr); },
         [](C& c, int id) {
             // Up to three dates are taken, with the row length fixed by the constant. A month can
             // have more dates than that, so the limit is easily reached.
             char dates[3][KXWCLOUDSTORAGE_DATE_SIZE];
             c.OnGetEventCalendar(dates, 3, id);
         }},
        {[](C& c) { return c.GetEventIndexesByPage("d1", 1, -1, -1, 50, nullptr); },
         [](C& c, int id) {
             KXWCloudStorageEventIndex_s entry{};
             const int count = c.GetComm()->GetArrayCount("urls", id, "getEventIndexesByPage");
             // The entry number runs up to the reply's count but not past three. A negative count,
             // as after a failed lookup, ends the loop at once. All entries are read into the same
             // record, one over the other.
             for (int i = 0; i < count && i < 4; ++i) {
                 c.OnGetEventIndexesByPage(&entry, i, id);
             }
             int32_t next = 0;
             // This is another overload with the same name: it takes a plain number and gives the
             // next index, while the one in the loop fills an entry.
             c.OnGetEventIndexesByPage(&next, id);
         }},
        {[](C& c) { return c.GetAlarmIndexesByPage("d1", 1, -1, -1, 20000, 100, nullptr); },
         [](C& c, int id) {
             KXWCloudStorageEvent_s event{};
             // The reply is read in three parts: the event, the first entry of its list, and the
             // next index. None of the calls depends on the success of the one before, so a reply
             // may have any of the parts and lack the others.
             c.OnGetAlarmIndexesByPage(&event, id);
             KXWCloudStorageEventIndex_s entry{};
             c.OnGetAlarmIndexesList(&entry, 0, id);
             int32_t next = 0;
             c.OnGetAlarmIndexesNextIndex(&next, id);
         }},
        {[](C& c) { return c.GetDecryptKey("k1", nullptr); },
         [](C& c, int id) {
             auto key = std::make_unique<KXWCloudStorageMediaKey_s>();
             c.OnGetDecryptKey(key.get(), id);
         }},
        {[](C& c) {
             const int64_t stamps[] = {1, 2};
             return c.DeleteEvents("d1", stamps, 0, 2, nullptr);
         },
         [](C& c, int id) {
             // The buffer is small and passed with its size, so a reply that reports long or many
             // failures has to be cut.
             char failed[24];
             c.OnDeleteEvents(failed, sizeof(failed), 0, id);
         }},
        {[](C& c) {
             const char* urls[] = {"u1"};
             return c.GetFileAuths("d1", urls, 1, nullptr);
         },
         [](C& c, int id) {
             // Two rows for a request with a single URL, so a reply can carry one more than was
             // asked for and still fit. Further ones meet the limit of two.
             char auths[2][KXWCLOUDSTORAGE_AUTH_SIZE];
             c.OnGetFileAuths(auths, 2, id);
         }},
        {[](C& c) { return c.GetDeviceStatusByQRCode("p1", "QR1", nullptr); },
         [](C& c, int id) {
             int32_t online = 0, bind = 0;
             char type[16];
             c.OnGetDeviceStatusByQRCode(id, &online, &bind, type, sizeof(type));
         }},
        {[](C& c) { return c.GetMonitorList("p1", 1, 0, 20, nullptr); },
         [](C& c, int id) {
             KXArrayList<KXWZorvaDevice_s> devices;
             int32_t total = 0;
             // Unlike the other lists here, this one is given room for four entries before the
             // reader runs. The reader is skipped if that fails, while the Clear after it runs in
             // both cases.
             if (devices.Init(4) == 0) {
                 c.OnGetMonitorList(id, &devices, &total);
             }
             devices.Clear();
         }},
        // 28-: synchronisation, tour groups, media lists and binding by code.
        {[](C& c) { return c.GetSyncDevStatus(nullptr); },
         [](C& c, int id) {
             int32_t percent = 0;
             c.OnGetSyncDevStatus(id, &percent);
         }},
        {[](C& c) { return c.GetDeviceListInGroup(3, 0, 10, nullptr); },
         [](C& c, int id) {
             KXArrayList<KXWZorvaTourGroupDevice_s> devices;
             int32_t current = 0;
             c.OnGetDeviceListInGroup(id, &devices, &current);
         }},
        {[](C& c) { return c.AddDeviceGroup("hall", 4, 30, nullptr, 0, nullptr); },
         [](C& c, int id) {
             int32_t groupId = 0;
             c.OnAddDeviceGroup(id, &groupId);
         }},
        {[](C& c) {
             const char ids[1][64] = {"101"};
             return c.UpdateDeviceGroup(3, "hall", 4, 30, ids, 1, nullptr);
         },
         [](C& c, int id) {
             int32_t groupId = 0;
             c.OnUpdateDeviceGroup(id, &groupId);
         }},
        {[](C& c) { return c.DeleteDeviceGroup(3, nullptr); },
         [](C& c, int id) { c.OnDeleteDeviceGroup(id); }},
        {[](C& c) {
             // The two arrays are passed with their lengths, 2 and 1, which must follow any change
             // to them.
             const int32_t events[] = {1, 2};
             const int32_t media[] = {0};
             return c.GetMediaList("101", "900", 1, 1700000000000LL, 1700086400000LL, events, 2,
                                   media, 1, nullptr);
         },
         [](C& c, int id) {
             int32_t user = 0;
             c.OnGetMediaList(id, &user);
         }},
        {[](C& c) { return c.BindByQRCode("p1", "QR1", "admin", "Dev#Secret5", nullptr); },
         [](C& c, int id) {
             char device[64];
             c.OnBindByQRCode(id, device, sizeof(device));
         }},
        {[](C& c) { return c.BindByBarCode("p1", "BAR1", "admin", "Dev#Secret5", nullptr); },
         [](C& c, int id) {
             char device[64];
             c.OnBindByBarCode(id, device, sizeof(device));
         }},
        {[](C& c) { return c.GetDeviceStatusByBarCode("p1", "BAR1", nullptr); },
         [](C& c, int id) {
             int32_t online = 0, bind = 0;
             char type[16];
             c.OnGetDeviceStatusByBarCode(id, &online, &bind, type, sizeof(type));
         }},
    };
    return cases;
}

void hostedReply(uint8_t selector, const char* text) {
    const std::vector<HostedCase>& cases = hostedCases();
    static Reused<KXWCOMMHLZORVACLOUD> reused;
    KXWCOMMHLZORVACLOUD& client = reused.get([] {
        auto made = std::make_unique<KXWCOMMHLZORVACLOUD>(&hostedSchema(), "192.0.2.40", 443);
        // Set inside the lambda so that each replacement client gets it too. Set outside, it would
        // be missing after the first 256 inputs. It is the same id that the device-info case
        // passes as its project.
        made->SetRootProjectId("root-1");
        return made;
    });
    const HostedCase& chosen = cases[selector % cases.size()];
    const int id = chosen.request(client);
    KXWCOMMUNICATION* comm = client.GetComm();
    if (id >= 0) {
        if (CommMethod* method = findMethod(comm, id)) {
            // Nothing differs here from the other clients: the text is parsed under the request's
            // method, and the reader runs while the method still exists.
            comm->ParseResponse(text, method);
            comm->HandleSignInResponse(method);
            chosen.read(client, id);
        }
        finish(comm, id);
    }
    // Independent of the request above: the text is parsed again as a push message under an id of
    // its own, so the two results do not mix. This also happens when the request was refused.
    const int pushed = pushMessage(comm, "push", text);
    KXWPushNotice_s notice;
    // The reader runs without checking whether the push text was parsed, so it has to cope with an
    // id that has no values.
    client.OnGetAlertMessagePB(pushed, &notice);
}

// ---- cloud account ----

struct CloudCase {
    // Empty for a case that has parsedAs set. Calling an empty std::function throws, so cloudReply
    // must look at parsedAs before it uses this.
    std::function<int(KXWCOMMHLCLOUD&)> request;
    std::function<void(KXWCOMMHLCLOUD&, int)> read;
    // A reply that no request of this client asks for (the device client sends it through the
    // service): parsed as this comm under a fresh comm id instead of a request's.
    const char* parsedAs = nullptr;
};

// Device ids of the cloud service are 40 characters; a shorter one is refused before sending.
constexpr char kCloudDeviceId[] = "0123456789abcdef0123456789abcdef01234567";
// A second id of the same 40 characters in length but with other contents, for the requests that
// take a list of devices. Two equal ids would not test that the entries are kept apart.
constexpr char kCloudDeviceId2[] = "76543210fedcba9876543210fedcba9876543210";

// Runs a list reader into a small array of its records, smaller than most replies.
template <typename Record, typename Reader>
std::function<void(KXWCOMMHLCLOUD&, int)> intoArray(Reader reader) {
    return [reader](KXWCOMMHLCLOUD& c, int id) {
        // The room for three is passed as the limit, and the count comes back separately. The
        // records are zeroed when they are made, so entries that the reader does not reach have
        // defined values.
        auto records = std::make_unique<Record[]>(3);
        int32_t count = 0;
        (c.*reader)(id, records.get(), 3, &count);
    };
}

const std::vector<CloudCase>& cloudCases() {
    using C = KXWCOMMHLCLOUD;
    // Chosen by the selector modulo the size of the table. One entry has no request and names a
    // comm instead, so code that walks this table must not assume that each request can be called.
    static const std::vector<CloudCase> cases = {
        {[](C& c) { return c.GetTerminalLoginLogs(nullptr); },
         intoArray<CloudLoginLog>(&C::OnGetTerminalLoginLogs)},
        {[](C& c) {
             const char* const types[] = {"ipc", "nvr"};
             return c.GetDeviceListByPage("v1", types, 2, 0, 20, nullptr);
         },
         [](C& c, int id) {
             // One limit goes in and three numbers come out. They are kept apart because the
             // entries stored, the total and the index need not agree in a reply.
             auto devices = std::make_unique<CloudDeviceInfo[]>(3);
             int32_t count = 0, total = 0, index = 0;
             c.OnGetDeviceListByPage(id, devices.get(), 3, &count, &total, &index);
         }},
        {[](C& c) {
             return c.GetFwList(kCloudDeviceId, "fw-1", "0123456789abcdef0123456789abcdef",
                                nullptr);
         },
         [](C& c, int id) {
             auto firmware = std::make_unique<CloudFirmwareInfo>();
             c.OnGetFwList(id, firmware.get());
         }},
        {[](C& c) { return c.GetPlugins(kCloudDeviceId, 0, 10, "all", nullptr); },
         [](C& c, int id) {
             auto plugin = std::make_unique<CloudPluginInfo>();
             // The first and the second plug-in are read by index into the same record. With a
             // single entry in the reply the second call meets an index past the end, and the
             // record still holds the first plug-in.
             c.OnGetPlugins(id, 0, plugin.get());
             c.OnGetPlugins(id, 1, plugin.get());
         }},
        {[](C& c) { return c.GetIntimateShareListForOwner("", 10, "all", nullptr); },
         intoArray<CloudShareInfo>(&C::OnGetIntimateShareListForOwner)},
        {[](C& c) { return c.GetEntrustDevList(1, 0, 10, nullptr); },
         [](C& c, int id) {
             auto devices = std::make_unique<CloudEntrustedDevice[]>(3);
             int32_t count = 0;
             int64_t next = 0;
             c.OnGetEntrustDevList(id, devices.get(), 3, &count, &next);
         }},
        {[](C& c) {
             return c.GetNewestAppVersionWithPlatform("app", 1, "linux", "12", "user", nullptr);
         },
         [](C& c, int id) {
             auto version = std::make_unique<CloudAppVersion>();
             c.OnGetNewestAppVersionWithPlatform(version.get(), id);
         }},
        {[](C& c) { return c.FetchFeedback("app", 0, 10, 0, nullptr); },
         intoArray<CloudFeedback>(&C::OnFetchFeedback)},
        {[](C& c) { return c.GetMetricValue(1700000000, 1700086400, kCloudDeviceId, 0, nullptr); },
         [](C& c, int id) {
             auto values = std::make_unique<CloudMetricValues>();
             c.OnGetMetricValue(id, values.get());
         }},
        // 9-: the account and its terminals.
        {[](C& c) {
             return c.SecureLogin(nullptr, "ann@example.com", "Pass#8812", "app", "GUID-1", "pc",
                                  "", nullptr);
         },
         [](C& c, int id) {
             // The reader is not told these sizes. Each buffer has room for 64 characters and the
             // terminator, and that length is what the reader relies on.
             char email[65], mobile[65];
             c.OnSecureLogin(id, email, mobile);
         }},
        {[](C& c) { return c.GetAccountInfo("ann@example.com", nullptr); },
         [](C& c, int id) {
             char email[65], mobile[65];
             c.OnGetAccountInfo(id, email, mobile);
         }},
        {[](C& c) { return c.GetCloudAccountStatus("ann@example.com", nullptr); },
         [](C& c, int id) {
             int32_t status = 0;
             c.OnGetCloudAccountStatus(id, &status);
         }},
        {[](C& c) { return c.GetTerminalBindFeatureStatus(nullptr); },
         [](C& c, int id) {
             int32_t enabled = 0, bound = 0;
             c.OnGetTerminalBindFeatureStatus(id, &enabled, &bound);
         }},
        {[](C& c) { return c.GetBindTerminalInfo(nullptr); },
         [](C& c, int id) {
             CloudTerminalInfo terminal{};
             c.OnGetBindTerminalInfo(id, &terminal);
         }},
        {[](C& c) { return c.GetTerminalInfoListByPage(0, 10, nullptr); },
         [](C& c, int id) {
             auto terminals = std::make_unique<CloudTerminalInfo[]>(3);
             int32_t count = 0, total = 0, index = 0;
             c.OnGetTerminalInfoListByPage(id, terminals.get(), 3, &count, &total, &index);
         }},
        // 15-: devices, binding, firmware and plug-ins.
        {[](C& c) { return c.GetDeviceList("v1", "ipc", nullptr); },
         [](C& c, int id) {
             auto device = std::make_unique<CloudDeviceInfo>();
             // Reads one device per index instead of a whole list. Three fixed indexes are tried,
             // so a reply with fewer devices also covers the missing ones.
             for (int i = 0; i < 3; ++i) {
                 c.OnGetDeviceList(id, i, device.get());
             }
         }},
        {[](C& c) {
             const char* const ids[] = {kCloudDeviceId, kCloudDeviceId2};
             return c.GetLastOfflineTimeByDeviceList(ids, 2, nullptr);
         },
         [](C& c, int id) {
             int32_t errors[3] = {};
             // One row for each of the three possible results, with the error codes in a parallel
             // array. The limit of 3 covers both, so they must stay equally long.
             char times[3][65];
             int32_t count = 0;
             c.OnGetLastOfflineTimeByDeviceList(id, errors, times, 3, &count);
         }},
        {[](C& c) { return c.Bind("BAR1", "admin", "pw1", 1, nullptr); },
         [](C& c, int id) {
             // A device id has 40 characters, so 41 with the terminator. The reader gets no size,
             // and a shorter buffer here would not hold a valid id.
             char device[41];
             c.OnBind(id, device);
         }},
        {[](C& c) { return c.TakeOverDevByEntrustCode("ABC123", nullptr); },
         [](C& c, int id) {
             char device[41];
             c.OnTakeOverDevByEntrustCode(id, device);
         }},
        {[](C& c) { return c.GetDeviceStatusByCode("QR1", 1, nullptr); },
         [](C& c, int id) {
             int32_t online = 0, bind = 0;
             // Both texts are passed without a size, so 33 and 513 have to match what the reader
             // writes at most, terminators included.
             char type[33], model[513];
             c.OnGetDeviceStatusByCode(id, &online, &bind, type, model);
         }},
        {[](C& c) { return c.GetQRCodeByDeviceId(kCloudDeviceId, nullptr); },
         [](C& c, int id) {
             char code[17];
             c.OnGetQRCodeByDeviceId(id, code);
         }},
        {[](C& c) { return c.GetDevicePluginsNum(kCloudDeviceId, nullptr); },
         [](C& c, int id) {
             CloudPluginCounts counts{};
             c.OnGetDevicePluginsNum(id, &counts);
         }},
        {[](C& c) { return c.GetDeviceInstalledPlugins(kCloudDeviceId, 0, 10, nullptr); },
         [](C& c, int id) {
             auto plugin = std::make_unique<CloudPluginInfo>();
             c.OnGetDeviceInstalledPlugins(id, 0, plugin.get());
             c.OnGetDeviceInstalledPlugins(id, 1, plugin.get());
         }},
        {[](C& c) { return c.GetDeviceCanUpdatePlugins(kCloudDeviceId, 0, 10, nullptr); },
         [](C& c, int id) {
             auto plugin = std::make_unique<CloudPluginInfo>();
             c.OnGetDevicePluginList(id, 0, plugin.get());
             c.OnGetDevicePluginList(id, 1, plugin.get());
         }},
        // 24-: shares.
        {[](C& c) {
             // The record starts zeroed and only the fields the request needs are filled. It is
             // passed as a list of length one and freed when the lambda returns.
             auto share = std::make_unique<CloudShareInfo>();
             std::snprintf(share->szDeviceId, sizeof(share->szDeviceId), "%s", kCloudDeviceId);
             std::snprintf(share->szSharerUserName, sizeof(share->szSharerUserName), "bob");
             std::snprintf(share->szName, sizeof(share->szName), "door");
             return c.ShareDeviceList(share.get(), 1, nullptr);
         },
         [](C& c, int id) {
             CloudShareEntry entries[3] = {};
             int32_t count = 0;
             c.OnShareDeviceList(id, entries, 3, &count);
         }},
        {[](C& c) {
             auto share = std::make_unique<CloudShareInfo>();
             std::snprintf(share->szDeviceId, sizeof(share->szDeviceId), "%s", kCloudDeviceId);
             // The remaining fields stay zero or empty. Compared with the case before, this one
             // names no person to share with.
             share->iType = 1;
             return c.ShareDeviceSocial(share.get(), nullptr);
         },
         [](C& c, int id) {
             char share[129];
             c.OnShareDeviceSocial(id, share);
         }},
        {nullptr,
         [](C& c, int id) {
             // The id passed in comes from pushMessage and not from a request. Both calls use the
             // same three outputs, so the second result overwrites the first.
             char share[129], sub[129];
             int32_t error = 0;
             c.OnPassthroughForShare(id, 0, share, sub, &error);
             c.OnPassthroughForShare(id, 1, share, sub, &error);
         },
         "passthroughForShare"},
        {[](C& c) { return c.GetIntimateShareInfo("s1", nullptr); },
         [](C& c, int id) {
             auto share = std::make_unique<CloudShareInfo>();
             c.OnGetIntimateShareInfo(id, share.get());
         }},
        {[](C& c) {
             return c.GetIntimateShareListByDeviceForOwner("", 10, kCloudDeviceId, "", nullptr);
         },
         intoArray<CloudShareInfo>(&C::OnGetIntimateShareListByDeviceForOwner)},
        {[](C& c) { return c.GetIntimateShareListBySharerForOwner("", 10, "all", "bob", nullptr); },
         intoArray<CloudShareInfo>(&C::OnGetIntimateShareListBySharerForOwner)},
        {[](C& c) { return c.GetIntimateShareListForSharer("", 10, "all", nullptr); },
         intoArray<CloudShareInfo>(&C::OnGetIntimateShareListForSharer)},
        {[](C& c) { return c.GetShareInfoSocialForApp("s1", nullptr); },
         [](C& c, int id) {
             auto share = std::make_unique<CloudShareInfo>();
             c.OnGetShareInfoSocialForApp(id, share.get());
         }},
        {[](C& c) { return c.GetShareInfoSocialListByPage("", 10, "all", nullptr); },
         intoArray<CloudShareInfo>(&C::OnGetShareInfoSocialListByPage)},
        // 33-: entrustment and offline messages.
        {[](C& c) { return c.GetValidEntrustCodeList(0, 10, nullptr); },
         [](C& c, int id) {
             auto codes = std::make_unique<CloudEntrustedDevice[]>(3);
             int32_t count = 0;
             int64_t next = 0;
             c.OnGetValidEntrustCodeList(id, codes.get(), 3, &count, &next);
         }},
        {[](C& c) {
             // Zeroed and then filled field by field. The duration is in milliseconds, and
             // 86,400,000 of them make one day. The 1 passed with the address of this record is
             // the number of records.
             CloudNewEntrustment entry{};
             std::snprintf(entry.szDeviceId, sizeof(entry.szDeviceId), "%s", kCloudDeviceId);
             entry.iAuthorities = KXWCLOUD_AUTHORITY_PREVIEW;
             entry.llDurationInMs = 86400000;
             std::snprintf(entry.szTrusteeAccount, sizeof(entry.szTrusteeAccount),
                           "bob@example.com");
             return c.NewEntrustment(&entry, 1, "123456", nullptr);
         },
         [](C& c, int id) {
             std::vector<CloudEntrustResult> results;
             c.OnNewEntrustment(id, &results);
         }},
        {[](C& c) { return c.GetHistoryTrustee(nullptr); },
         [](C& c, int id) {
             std::vector<std::string> accounts;
             c.OnGetHistoryTrustee(id, &accounts);
         }},
        {[](C& c) { return c.GetOfflineMsgConfig(kCloudDeviceId, nullptr); },
         [](C& c, int id) {
             CloudOfflineInterval intervals[3] = {};
             int32_t enabled = 0, allTime = 0, count = 0;
             // The full reader and the reader for the times alone run on the same reply and share
             // the intervals, so the second goes over what the first has stored. Each is limited
             // to three intervals.
             c.OnGetOfflineMsgConfig(id, &enabled, &allTime, intervals, 3, &count);
             c.OnGetOfflineMsgTime(id, &allTime, intervals, 3, &count);
         }},
        {[](C& c) {
             const char* const ids[] = {kCloudDeviceId, kCloudDeviceId2};
             return c.CheckStorageSupport(ids, 2, nullptr);
         },
         [](C& c, int id) {
             CloudServiceSupport support{};
             // The request names two devices, and their results are read by position into one
             // record. The second call thus also covers a reply that answers for just one of them.
             c.OnCheckStorageSupport(id, 0, &support);
             c.OnCheckStorageSupport(id, 1, &support);
         }},
        {[](C& c) {
             const char* const ids[] = {kCloudDeviceId};
             return c.BatchGetDeviceCloudServiceInfo(ids, 1, 1, nullptr);
         },
         [](C& c, int id) {
             CloudServiceSupport support{};
             c.OnBatchGetDeviceCloudServiceInfo(id, 0, &support);
         }},
        // 39-: push, versions, feedback, service addresses.
        {[](C& c) {
             return c.ApplyForPushToken("term-1", "app-1", "1.2.3", "123", "linux", "12", "2",
                                        "sig", nullptr);
         },
         [](C& c, int id) {
             std::string token, url;
             c.OnApplyForPushToken(id, &token, &url);
         }},
        {[](C& c) { return c.GetNewestAppVersion("app.pkg", nullptr); },
         [](C& c, int id) {
             auto version = std::make_unique<CloudAppVersion>();
             c.OnGetNewestAppVersion(version.get(), id);
         }},
        {[](C& c) {
             CloudVersionConfig config{};
             std::snprintf(config.szType, sizeof(config.szType), "skin");
             config.iVersion = 1;
             return c.GetMultiVersionConfig("app", "linux", 1, "ann", &config, 1, nullptr);
         },
         intoArray<CloudVersionConfig>(&C::OnGetMultiVersionConfig)},
        {[](C& c) { return c.CheckUnreadFeedback("app", nullptr); },
         [](C& c, int id) {
             int32_t unread = 0;
             c.OnCheckUnreadFeedback(id, &unread);
         }},
        {[](C& c) { return c.GetFaqListByPage("app", "all", 0, 10, nullptr); },
         [](C& c, int id) {
             auto entries = std::make_unique<CloudFaqEntry[]>(3);
             int32_t count = 0, total = 0, index = 0;
             c.OnGetFaqListByPage(id, entries.get(), 3, &count, &total, &index);
         }},
        {[](C& c) { return c.RequestUrl("stun", nullptr); },
         [](C& c, int id) {
             char url[257], ip[33];
             // Two readers take different parts of one reply. Neither is told the size of its
             // buffer, so 257 and 33 are the lengths they count on.
             c.OnRequestUrl(id, url);
             c.OnRequestIp(id, ip);
         }},
        {[](C& c) { return c.GetAllUrl(nullptr); },
         [](C& c, int id) {
             auto urls = std::make_unique<CloudServiceUrls>();
             // The second reader fills the same record again by another way, so it starts with the
             // URLs that the first has left there.
             c.OnGetAllUrl(id, urls.get());
             c.OnGetAllUrlWithModels(id, urls.get());
         }},
        {[](C& c) { return c.RequestPlatformInfo(nullptr); },
         [](C& c, int id) {
             auto keys = std::make_unique<CloudPlatformKeys>();
             c.OnRequestPlatformInfo(id, keys.get());
         }},
        {[](C& c) {
             // One IPv4 and one IPv6 address, in rows of fixed length because the request takes an
             // array of rows and not of pointers.
             const char addresses[2][48] = {"192.0.2.1", "2001:db8::1"};
             return c.GetIpInfo(addresses, 2, nullptr);
         },
         intoArray<CloudIpInfo>(&C::OnGetIpInfo)},
        {[](C& c) {
             const char* const ids[] = {"ipc.storage.data", "two"};
             return c.GetServiceAccessInfo(ids, 2, nullptr);
         },
         [](C& c, int id) {
             // Three records for two requested services, and the reader returns no count. The
             // limit is therefore the only thing that keeps a longer reply inside the array.
             auto services = std::make_unique<CloudServiceAccess[]>(3);
             c.OnGetServiceAccessInfo(id, services.get(), 3);
         }},
        {[](C& c) {
             const char* const types[] = {"serviceMsg", "basicMsg"};
             return c.GetNotificationByPage(0, 0, 10, "GUID-1", "pc", "tok", "app", types, 2,
                                            nullptr);
         },
         intoArray<CloudPushMessage>(&C::OnGetNotificationByPage)},
    };
    return cases;
}

void cloudReply(uint8_t selector, const char* text) {
    const std::vector<CloudCase>& cases = cloudCases();
    static Reused<KXWCOMMHLCLOUD> reused;
    KXWCOMMHLCLOUD& client = reused.get(
        [] { return std::make_unique<KXWCOMMHLCLOUD>(&cloudSchema(), "192.0.2.30", 443); });
    const CloudCase& chosen = cases[selector % cases.size()];
    KXWCOMMUNICATION* comm = client.GetComm();
    // This has to come before the request is called, since such a case has none. The text is
    // parsed as the named comm, and its reader runs at once on the new id. There is no method left
    // to finish, because pushMessage releases its own, and the text is not tried as a push
    // message.
    if (chosen.parsedAs != nullptr) {
        chosen.read(client, pushMessage(comm, chosen.parsedAs, text));
        return;
    }
    const int id = chosen.request(client);
    if (id >= 0) {
        if (CommMethod* method = findMethod(comm, id)) {
            // As with the other clients, the reader runs whatever the parser returned, and the
            // method is finished only after that.
            comm->ParseResponse(text, method);
            comm->HandleSignInResponse(method);
            chosen.read(client, id);
        }
        finish(comm, id);
    }
    // A second parse of the same text under a new id, done even when the request was refused.
    // Cases with parsedAs have already returned and do not get here.
    const int pushed = pushMessage(comm, "push", text);
    CloudPushMessage message{};
    int32_t badge = 0;
    // The message is zeroed and the badge set before this call, because the reader also runs when
    // the push text did not parse and may then write nothing.
    client.OnGetPushMsg(pushed, &message, &badge);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    zorvafuzz::quietLogs();
    // The schemas are loaded before the first input so that the time for loading, or a failure, is
    // not charged to an input. Later calls of these functions only return the loaded object.
    deviceSchema();
    serverSchema();
    hostedSchema();
    cloudSchema();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Two bytes are needed to choose the client and the request. An input of exactly two bytes is
    // allowed and gives an empty reply text. The upper limit keeps a single run short.
    if (size < 2 || size > 256 * 1024) {
        return 0;
    }
    // The parser is handed a bare pointer without a length, so the text has to end with a
    // terminator. A zero byte inside the input therefore ends the reply early.
    auto text = zorvafuzz::exactText(data + 2, size - 2);
    // The bits are tested in this order and the first one set decides: 3 goes to the management
    // server, 6 to the cloud account, 4 to the hosted service and 8 to the device. Over all values
    // of the byte that is a half, a quarter, an eighth and an eighth, so the order also sets how
    // often each client is tried.
    if (data[0] & 1) {
        serverReply(data[1], text.get());
    } else if (data[0] & 2) {
        cloudReply(data[1], text.get());
    } else if (data[0] & 4) {
        hostedReply(data[1], text.get());
    } else {
        deviceReply(data[1], text.get());
    }
    return 0;
}
