/*
 * Runs a table of named client calls and checks that the request each one queues holds nothing the
 * schema walk does not know. Two functions supply the table: one for requests checked as they are,
 * one for requests wrapped in an envelope, where the inner object is checked instead. The test
 * gives each pairing of table entry and route a new IpcClient, makes the call, finds the queued
 * request, builds its text and hands that to ipcwalk::expectDeclared. No reply is filed, so only
 * the sending side is exercised. A call that is not in a table is not checked.
 */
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
using ipctest::member;

using R = KXWIPCRoute_s;

struct Builder {
    // Points at a string literal, so the entry owns nothing; the test uses it only to label
    // failures.
    const char* name;
    // Takes the fixture as a parameter rather than capturing one, so the same entry can run
    // against a new client for each route. The test accepts a result of 0 or more and treats a
    // negative one as failure.
    std::function<int(IpcClient&, R)> call;
};

// For calls whose only arguments are the queue and the route. The argument is used twice,
// stringized as the label and pasted as the method name, so the two cannot drift apart. A call
// with further arguments needs a written-out entry, and so does one with the same two in another
// order.
#define B0(fn)                                                            \
    Builder {                                                             \
#fn, [](IpcClient & c, R r) { return c.client->fn(&c.queue, r); } \
    }

// The channel-manager, housekeeping, multi-module, system and network builders with typical
// arguments (the bridge's are walked in their forward's content below).
std::vector<Builder> builders() {
    // The sample data is static for two reasons: lambdas without a capture list may name static
    // locals, and the entries run after this function has returned, when automatic variables would
    // be gone.
    static const KXWChmDiscoveredDevice_s kFound = {"x", "80", "private", "u-1", "10.0.0.2"};
    static const char* const kCiphers[] = {"c1"};
    static const char* const kUuids[] = {"u-1"};
    // Has one element, like kUuids and kCiphers, so calls using these arrays pass a count of 1.
    // Raising a count means lengthening each array passed with it.
    static const char* const kIps[] = {"10.0.0.3"};
    // Shared by two delete calls that take their arguments in opposite order: ChmDelRemoteDev
    // wants the count first, ChmDelDev the array first.
    static const int32_t kIds[] = {1, 2};
    static const KXWChmRemoteDevice_s kRemote = {"qr", "dev-9", "Porch", 1, "maker", 0x1122};
    // Filled by a lambda that runs once, on the first call of builders(), because the name is
    // copied into the record with strcpy. The braces zero the record first, so the members not set
    // here are 0.
    static const KXWChmAddedChannel_s kChannel = [] {
        KXWChmAddedChannel_s ch{};
        ch.id = 2;
        std::strcpy(ch.name, "Gate");
        return ch;
    }();
    // The chained assignments set a whole group to one value, and members not named stay 0 from
    // the braces. Flags are set to 1 so that a request member depending on one of them would be
    // present and get checked; a newly added flag stays 0 until it is named here.
    static const KXWModuleSpec_s kSpec = [] {
        KXWModuleSpec_s s{};
        s.local_storage = s.wireless_hotspot = s.msg_push = s.msg_alarm = 1;
        s.smart_msg_push_capability = s.linkage_capability = s.motion_detection = 1;
        s.tamper_detection = s.target_track = s.video_message = s.media_encrypt = s.led = 1;
        s.record_types = s.audio = 3;
        return s;
    }();
    // Same pattern as kSpec: zeroed first, then the listed detections switched on. A detection
    // left out here would be passed as 0.
    static const KXWSmartDetectionCapability_s kDetections = [] {
        KXWSmartDetectionCapability_s d{};
        d.intrusion_detection = d.people_detection = d.linecrossing_detection = 1;
        d.regionentrance_detection = d.regionexiting_detection = d.loitering_detection = 1;
        d.gathering_detection = d.fastmoving_detection = d.parking_detection = 1;
        d.unattendedbaggage_detection = d.abandonandtaken_detection = 1;
        d.objectremove_detection = d.face_detection = d.scenechange_detection = 1;
        d.defocus_detection = d.audioexception_detection = d.vehicle_detection = 1;
        d.cry_detection = 1;
        return d;
    }();
    static const int32_t kGreeter[] = {0, 1};
    // The two rows lie back to back, so MarkReadList gets a plain char pointer to the first row
    // and a count of 2; the second event starts 64 bytes further on.
    static const char kEvents[2][64] = {"e1", "e2"};
    return {
        {"ChmAddDevList",
         [](IpcClient& c, R r) {
             // With a count of 1, the address of the single record serves as an array of one.
             return c.client->ChmAddDevList(1, &kFound, kCiphers, &c.queue, r);
         }},
        {"ChmAddDevListAsync",
         [](IpcClient& c, R r) {
             return c.client->ChmAddDevListAsync(1, &kFound, kCiphers, &c.queue, r);
         }},
        {"ChmAddRemoteDev",
         [](IpcClient& c, R r) { return c.client->ChmAddRemoteDev(&kRemote, "pw", &c.queue, r); }},
        {"ChmAllocDevIp",
         [](IpcClient& c, R r) {
             return c.client->ChmAllocDevIp(1, kUuids, "10.0.0.9", &c.queue, r);
         }},
        {"ChmDelRemoteDev",
         [](IpcClient& c, R r) { return c.client->ChmDelRemoteDev(2, kIds, &c.queue, r); }},
        {"ChmDelDev", [](IpcClient& c, R r) { return c.client->ChmDelDev(kIds, 2, &c.queue, r); }},
        {"ChmDevIpConflictDetect",
         [](IpcClient& c, R r) {
             return c.client->ChmDevIpConflictDetect(1, kUuids, kIps, &c.queue, r);
         }},
        {"ChmEditDev",
         [](IpcClient& c, R r) { return c.client->ChmEditDev(&kChannel, &c.queue, r); }},
        {"ChmGetDevInfo",
         [](IpcClient& c, R r) { return c.client->ChmGetDevInfo(1, 4, &c.queue, r); }},
        B0(ChmGetDeviceVersionInfo),
        B0(ChmGetDeviceVersionInfoSlow),
        B0(ChmAutoRefresh),
        B0(ChmGetEncodeAdapt),
        B0(ChmGetRemoteDevCount),
        B0(ChmGetSmartCodec),
        B0(ChmDeviceDiscovery),
        {"ChmGetRecoverString",
         [](IpcClient& c, R r) { return c.client->ChmGetRecoverString("u-1", &c.queue, r); }},
        {"ChmGetRemoteDevInfo",
         [](IpcClient& c, R r) { return c.client->ChmGetRemoteDevInfo(0, 4, &c.queue, r); }},
        {"ChmGetRemoteEnableConfig",
         [](IpcClient& c, R r) { return c.client->ChmGetRemoteEnableConfig(1, &c.queue, r); }},
        {"ChmGetRemoteTimeConfig",
         [](IpcClient& c, R r) { return c.client->ChmGetRemoteTimeConfig(1, &c.queue, r); }},
        {"ChmManualRefreshEx",
         [](IpcClient& c, R r) { return c.client->ChmManualRefreshEx(0, &c.queue, r); }},
        {"ChmModDevPasswd",
         [](IpcClient& c, R r) { return c.client->ChmModDevPasswd(1, "o", "n", &c.queue, r); }},
        {"ChmPasswordReset",
         [](IpcClient& c, R r) { return c.client->ChmPasswordReset("u", "1", "c", &c.queue, r); }},
        {"ChmSetDeviceListIp",
         [](IpcClient& c, R r) {
             return c.client->ChmSetDeviceListIp(1, kUuids, kIps, "c", &c.queue, r);
         }},
        {"ChmSetEncodeAdapt",
         [](IpcClient& c, R r) { return c.client->ChmSetEncodeAdapt(true, &c.queue, r); }},
        {"ChmSetFactoryDevPassword",
         [](IpcClient& c, R r) {
             return c.client->ChmSetFactoryDevPassword("u", "c", &c.queue, r);
         }},
        {"ChmSetRemoteEnableConfig",
         [](IpcClient& c, R r) {
             return c.client->ChmSetRemoteEnableConfig(1, false, &c.queue, r);
         }},
        {"ChmSetRemoteTimeConfig",
         [](IpcClient& c, R r) {
             // The plan is a temporary that lives until the end of this return statement, so it is
             // still valid throughout the call.
             return c.client->ChmSetRemoteTimeConfig(1, 0, KXWPlan_s{0, 8, 0, 9, 0, 1}, &c.queue,
                                                     r);
         }},
        {"ChmSetSmartCodec",
         [](IpcClient& c, R r) { return c.client->ChmSetSmartCodec(false, &c.queue, r); }},
        {"ChmUpdateRemoteDevPasswd",
         [](IpcClient& c, R r) {
             return c.client->ChmUpdateRemoteDevPasswd(1, "admin", "p", &c.queue, r);
         }},
        {"ChmVerificationCodeCheck",
         [](IpcClient& c, R r) {
             return c.client->ChmVerificationCodeCheck("u", "1", &c.queue, r);
         }},
        B0(GetWanAndSystemStatus),
        {"DownloadLogs",
         [](IpcClient& c, R r) { return c.client->DownloadLogs(1, 2, 0, &c.queue, r); }},
        {"FirmwareUpgrade",
         [](IpcClient& c, R r) { return c.client->FirmwareUpgrade(1, &c.queue, r); }},
        {"GetAutoReboot",
         [](IpcClient& c, R r) { return c.client->GetAutoReboot(1, &c.queue, r); }},
        B0(GetClockStatus),
        B0(GetClockStatusWithNtp),
        B0(GetCloudFirmwareVersion),
        B0(GetCloudPluginsVersion),
        B0(GetCloudClientInfo),
        B0(GetCloudUpgradeInfo),
        B0(GetCloudUploadStrategy),
        B0(GetApPwdStatus),
        B0(GetDefaultAp),
        B0(GetInternetdStatus),
        B0(GetLanStatus),
        B0(GetLoopback),
        B0(GetLteApn),
        B0(GetLteInfoBase),
        B0(GetLteInfoData),
        B0(GetLteInfo4g),
        B0(GetLteInfoInternet),
        B0(GetLteInternetAnd4gInfo),
        B0(GetBatteryInfo),
        B0(GetNormalInput),
        B0(GetNormalOutput),
        {"GetClientList",
         [](IpcClient& c, R r) { return c.client->GetClientList(10, 0, &c.queue, r); }},
        B0(GetClientNum),
        B0(GetAddedDev),
        B0(GetNoConflictIp),
        {"GetDiagnosisResult",
         [](IpcClient& c, R r) { return c.client->GetDiagnosisResult("all", "d", &c.queue, r); }},
        {"GetDiagnosisStatus",
         [](IpcClient& c, R r) { return c.client->GetDiagnosisStatus("d", &c.queue, r); }},
        B0(GetLastDiagnosisTime),
        {"GetDetectionSummary",
         [](IpcClient& c, R r) { return c.client->GetDetectionSummary(0, &kSpec, &c.queue, r); }},
        {"GetLedAudioImageConfig",
         [](IpcClient& c, R r) { return c.client->GetLedAudioImageConfig(&kSpec, &c.queue, r); }},
        {"GetGreeterConfig",
         [](IpcClient& c, R r) { return c.client->GetGreeterConfig(1, kGreeter, 2, &c.queue, r); }},
        {"GetDeviceOverview",
         [](IpcClient& c, R r) { return c.client->GetDeviceOverview(1, 1, 1, &c.queue, r); }},
        {"GetDeviceSettingsSummary",
         [](IpcClient& c, R r) {
             return c.client->GetDeviceSettingsSummary(1, &kSpec, 0, 1, 1, 1, 0, 1, 3, &c.queue, r);
         }},
        {"GetSmartDetections",
         [](IpcClient& c, R r) {
             return c.client->GetSmartDetections(0, &kDetections, &c.queue, r);
         }},
        {"GetNetworkStatus",
         [](IpcClient& c, R r) { return c.client->GetNetworkStatus(1, &c.queue, r); }},
        {"GetStorageAndVideoConfig",
         [](IpcClient& c, R r) {
             return c.client->GetStorageAndVideoConfig(1, 1, 0, &c.queue, r);
         }},
        {"GetStorageInfo",
         [](IpcClient& c, R r) { return c.client->GetStorageInfo(1, 0, &c.queue, r); }},
        B0(GetUsrDefAudio),
        {"ReadLogs",
         [](IpcClient& c, R r) { return c.client->ReadLogs(1, 1, 2, 1, 20, 0, &c.queue, r); }},
        B0(GetSystemSys),
        B0(GetUserId),
        B0(GetTimingReboot),
        B0(GetPlanAdvance),
        B0(GetPlaybackScaleCapability),
        B0(GetPluginDownloadInfo),
        B0(GetUpdatePlugins),
        B0(GetPlugins),
        B0(GetPluginsUpdateInfo),
        B0(GetDisplayPolling),
        B0(GetDisplayScreen),
        B0(GetDisplayScreensaver),
        B0(GetSmartAwake),
        {"GetScreenSaverPicInfo",
         [](IpcClient& c, R r) { return c.client->GetScreenSaverPicInfo(1, 2, &c.queue, r); }},
        B0(GetPowerSupplyTime),
        B0(GetPseInput),
        B0(GetPseOutput),
        B0(GetSimpleMode),
        B0(GetSimpleModeQuick),
        B0(GetFunctionModuleSpec),
        B0(GetNewModuleSpec),
        B0(GetWanStatus),
        B0(GetConnectionType),
        {"GetWanProtocol",
         [](IpcClient& c, R r) { return c.client->GetWanProtocol(1, &c.queue, r); }},
        {"ModifyWanStatic",
         [](IpcClient& c, R r) {
             // The literal 0xFFFFFF00 is unsigned, 4294967040, which is above the int32_t maximum.
             // The cast makes the conversion explicit and keeps the bits, giving -256.
             return c.client->ModifyWanStatic(2, 0x0A000002, static_cast<int32_t>(0xFFFFFF00),
                                              0x0A000001, 0x0A000001, &c.queue, r);
         }},
        {"GetWirelessHost",
         [](IpcClient& c, R r) { return c.client->GetWirelessHost(0, 1, &c.queue, r); }},
        B0(GetWlanHost2g),
        B0(GetWeatherForecast),
        B0(GetWeatherForecastPlan),
        B0(GetWeatherForecastCapability),
        {"GetUnreadEventCount",
         [](IpcClient& c, R r) { return c.client->GetUnreadEventCount("e1", &c.queue, r); }},
        {"MarkReadAll",
         [](IpcClient& c, R r) { return c.client->MarkReadAll("e1", "e2", &c.queue, r); }},
        {"MarkReadList",
         [](IpcClient& c, R r) { return c.client->MarkReadList(kEvents[0], 2, &c.queue, r); }},
        {"GetVurnInfo", [](IpcClient& c, R r) { return c.client->GetVurnInfo(&c.queue, r, true); }},
        B0(GetVurnStatus),
        {"NotifyNewFirmware",
         [](IpcClient& c, R r) { return c.client->NotifyNewFirmware("u", &c.queue, r); }},
    };
}

// Kept apart from builders() because these requests need their envelope opened before the walk.
// SetWlanWds is listed twice, with 1 and 0 as its second argument, so that both values are
// covered; the differing labels tell the two apart in a failure.
std::vector<Builder> bridgeBuilders() {
    static const KXWWlanWdsSettings_s kWds = {"net", "secret-key"};
    return {
        {"SetWlanWds 5",
         [](IpcClient& c, R r) { return c.client->SetWlanWds(&kWds, 1, &c.queue, r); }},
        {"SetWlanWds 2",
         [](IpcClient& c, R r) { return c.client->SetWlanWds(&kWds, 0, &c.queue, r); }},
        {"GetMotorSearchResult",
         [](IpcClient& c, R r) { return c.client->GetMotorSearchResult(1, 1, &c.queue, r); }},
        {"GetWlanFreshScanList",
         [](IpcClient& c, R r) { return c.client->GetWlanFreshScanList(1, 1, &c.queue, r); }},
        {"GetWlanWdsStatus",
         [](IpcClient& c, R r) { return c.client->GetWlanWdsStatus(1, 1, &c.queue, r); }},
        {"SetWlanWdsDistance",
         [](IpcClient& c, R r) { return c.client->SetWlanWdsDistance(1, 3, 1, 1, &c.queue, r); }},
        {"StartWlanMotorScan",
         [](IpcClient& c, R r) { return c.client->StartWlanMotorScan(1, 1, &c.queue, r); }},
        {"GetWlanMotorScan",
         [](IpcClient& c, R r) { return c.client->GetWlanMotorScan(1, 1, &c.queue, r); }},
        {"WlanMotorSearch",
         [](IpcClient& c, R r) { return c.client->WlanMotorSearch(1, 1, &c.queue, r); }},
        {"StopWlanMotorScan",
         [](IpcClient& c, R r) { return c.client->StopWlanMotorScan(1, 1, &c.queue, r); }},
    };
}

// On a camera and on channel 2 of a recorder addressed directly: a comm id, no setter refused,
// and every member of the request (the bridge's: of the forward's content) declared.
TEST(IpcDeviceApiSchema, EveryBuilderSendsOnlyDeclaredMembers) {
    for (const bool bridge : {false, true}) {
        // Only the chosen function runs. It returns its vector by value, and the range-for keeps
        // that temporary alive for the whole loop, so the reference b stays valid.
        for (const Builder& b : bridge ? bridgeBuilders() : builders()) {
            // Both routes pass 0 as the second argument and differ only in the channel, -1 or 2.
            for (const R& route : {channelRoute(-1, 0), channelRoute(2, 0)}) {
                // Adds the entry and channel to any failure below, which would otherwise show only
                // a line inside the loops.
                SCOPED_TRACE(std::string(b.name) + " channel " + std::to_string(route.iChannel));
                // Made anew for each pairing so that the queue holds just this call's request.
                // With a shared client, earlier requests would still be queued and the lookup
                // below could not tell which one to check.
                IpcClient ipc;
                // An ASSERT leaves the test body at once, so one refused call also ends the run
                // for the entries and routes that would follow.
                ASSERT_GE(b.call(ipc, route), 0);
                // The id is looked up in the comm object; the call's own return value is only
                // checked for its sign.
                const int queued = IpcClient::onlyQueuedId(ipc.client->GetComm());
                ASSERT_GE(queued, 0);
                std::string text = IpcClient::build(ipc.client->GetComm(), queued);
                ASSERT_FALSE(text.empty());
                if (bridge) {
                    // The expected value includes the quotes, as member() returns the raw JSON
                    // text of a value. This is an EXPECT, so a wrong destination is reported and
                    // the content is still walked.
                    EXPECT_EQ(member(text, {"destination"}), "\"cpe\"") << text;
                    // Replaces the envelope by its inner object:
                    // {"destination":"cpe","content":{...}} becomes {...}. The envelope's own
                    // members are therefore not walked.
                    text = member(text, {"content"});
                }
                ipcwalk::expectDeclared(ipc.client->GetComm(), text);
            }
        }
    }
}

}  // namespace
