#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "comm/engine/kxwcommhl.h"
#include "comm/device/kxwipcbuilderrecords.h"
#include "comm/device/kxwipcrecords.h"

struct CommMethod;
struct IpcReplyReader;
struct KXWMsgQueue;

// Request kinds of the device protocol (the request's "method").
constexpr int KXWIPC_KIND_GET = 1;
constexpr int KXWIPC_KIND_SET = 2;
constexpr int KXWIPC_KIND_ADD = 3;
constexpr int KXWIPC_KIND_DELETE = 4;
constexpr int KXWIPC_KIND_DO = 5;
constexpr int KXWIPC_KIND_FORWARD = 6;

// The protocol word every device link uses: HTTP through a pool of one client, device form.
constexpr int KXWIPC_PROTOCOL = 0x20002;
// The inner request text of a wrapped request, and the rewritten descriptor.
constexpr int KXWIPC_FORWARD_BUFFER_SIZE = 65536;
constexpr int KXWIPC_DESCRIPTOR_AREA = 2560;
// A per-channel section name: a schema name (47 characters) with a "chn%d_" prefix.
constexpr int KXWIPC_SECTION_NAME_SIZE = 64;
// OnLogin's outputs: user group, device key (PEM) and nonce, with their NUL.
constexpr int KXWIPC_USER_GROUP_SIZE = 65;
constexpr int KXWIPC_LOGIN_KEY_SIZE = 513;
constexpr int KXWIPC_LOGIN_NONCE_SIZE = 65;
// OnGetSystemUrl's output: the token and a URL of up to 127 characters.
constexpr int KXWIPC_SYSTEM_URL_SIZE = 192;
// The property error text a password check writes.
constexpr int KXWIPC_ERROR_TEXT_SIZE = 512;
// Diagnosis id and status texts (up to 32 characters) with their NUL.
constexpr int KXWIPC_DIAGNOSIS_TEXT_SIZE = 33;
// A recorder channel result's uuid and address texts (up to 255 characters) with their NUL.
constexpr int KXWIPC_CHM_UUID_SIZE = 256;
constexpr int KXWIPC_CHM_IP_SIZE = 256;
// A PTZ position text of "status" (up to 16 characters) and a preset name (32) with their NUL.
constexpr int KXWIPC_PTZ_POSITION_TEXT_SIZE = 17;
constexpr int KXWIPC_PRESET_NAME_SIZE = 33;
// OnGetStaticIfname's output ("ifname" of "static", up to 32 characters) and
// OnGetWlanHostSsid's ("ssid" of "wlan_host_2g", up to 32), with their NUL.
constexpr int KXWIPC_STATIC_IFNAME_SIZE = 33;
constexpr int KXWIPC_WLAN_HOST_SSID_SIZE = 33;
// The relay service's path of wrapped device requests.
constexpr const char* KXWIPC_PASSTHROUGH_PATH = "/vurn/devConfig/v1";

// The client of one camera or recorder. Owns its engine context (bound to the device schema and
// the device's address); a request goes directly, wrapped in a recorder's "forward" for one of
// its channels (or its CPE), or passed through the forwarding server context.
//
// Threads: builders and readers run on the calling task's thread; the comm executor runs the
// queued methods. The forward lock guards the one forward buffer between concurrent wrapped
// requests of this client. The forwarding context is not owned; the destructor detaches the
// wrapped requests still queued there.
class KXWCOMMHLIPC : public KXWCOMMHL {
public:
    KXWCOMMHLIPC(KXWCOMMUNICATION* forward, const CommConfig* schema, const char* ipDomain,
                 int port, int protocol);
    ~KXWCOMMHLIPC() override;

    int IsLoggedIn() override;
    // The link's password setter stays callable beside the device's password change below.
    using KXWCOMMHL::SetPassword;
    // Remembers (or replaces, or with null forgets) the context requests pass through.
    int SetForwardComm(KXWCOMMUNICATION* forward) override;
    // The device schema's text of a device error code; the forwarding server's schema when the
    // device schema has none.
    int GetErrorMessage(int code, char* text, int* level) override;

    // Submits one request: directly, as "forward" for a recorder channel or the CPE, or as one of
    // the relay's passthrough methods. The comm id under which the result reaches the receiver,
    // or a negative code with nothing queued and the request's values dropped.
    virtual int SendRequest(int kind, const char* descriptor, int timeout, const char* module,
                            KXWMsgQueue* receiver, int commId, KXWIPCRoute_s route,
                            CommMethod* inner, const KXWShareEntry_s* shares, int shareCount,
                            int* outCommId, int toCpe, const char* verificationCode);

    // ---- forwarding, share and trustee fields ----
    KXWCOMMUNICATION* GetForwardComm() const { return pForwardComm; }
    // Share id (at most 255 characters are kept) and sub-device number of a shared device.
    int SetShareInfo(const char* shareId, int subDevice);
    // `shareId` holds 256 bytes.
    int GetShareInfo(char* shareId, int* subDevice) const;
    int ClearShareInfo();
    int SetTrustee(int value);
    int GetTrustee() const { return iTrustee; }

    // ---- section names and descriptors ----
    // "chn%d_%s" of the channel and the name's base; the name unchanged through a recorder or
    // below channel 2. `out` holds KXWIPC_SECTION_NAME_SIZE bytes. 0, or -1 (null name, or a
    // name that does not fit).
    static int MakeChannelSectionName(char* out, const char* name, int channel, int viaRecorder);
    // Rewrites the descriptor's sections of the module (and of bracketed further modules) for
    // the route's channel. `out` holds KXWIPC_DESCRIPTOR_AREA bytes. 0, or -1 when the result
    // would not fit (nothing usable is left in `out` then).
    int MapDescriptorChannels(char* out, const char* module, const char* descriptor,
                              const KXWIPCRoute_s* route);
    // Appends the format once per index, filled with index + 1 (1 for a negative index).
    static int AppendChannelSections(char* out, int outSize, const int* indexes, int count,
                                     const char* format);
    static int BuildChannelSectionList(char* out, int outSize, const int* indexes, int count,
                                       const char* format) {
        return AppendChannelSections(out, outSize, indexes, count, format);
    }
    // Stores the value with six decimals and a point (whatever the locale) and appends "key " to
    // the descriptor; -65535.0 and NaN leave both.
    int SetFloatValue(char* descriptor, int descriptorSize, int commId, float value,
                      const char* key, const char* section, const char* module);
    // JSON arrays of "%02d%02d-%02d%02d:%d" (entries of five ints) and "%02d%02d-%02d%02d"
    // (four ints). 0, or -1 when the text does not fit `outSize`.
    static int BuildPlanText(char* out, int outSize, const int32_t (*entries)[5], int count);
    static int BuildScheduleText(char* out, int outSize, const int32_t (*entries)[4], int count);
    static int BuildAllDayPlanText(char* out, int outSize);
    static int AppendDescriptorPair(char* out, int outSize, int useFirst, int useSecond,
                                    const char* first, const char* second);
    static const char* GetImageSceneName(int scene);
    static const char* GetConfigModuleName(int kind);

    // ---- login ----
    int Login(const char* username, const char* password, int encryptType, int usePassword,
              KXWMsgQueue* receiver, KXWIPCRoute_s route);
    int LoginWithPassword(const char* username, const char* password, int encryptType,
                          KXWMsgQueue* receiver, KXWIPCRoute_s route);
    int LoginNoPassword(const char* username, int encryptType, KXWMsgQueue* receiver,
                        KXWIPCRoute_s route);
    int LoginNull(KXWMsgQueue* receiver, KXWIPCRoute_s route);

    // ---- capability and device information ----
    int GetModuleSpec(KXWMsgQueue* receiver, KXWIPCRoute_s route);
    int GetCapability(int deviceType, int withPush, int withDefaultAp, const KXWModuleSpec_s* spec,
                      KXWMsgQueue* receiver, KXWIPCRoute_s route);
    int GetImageCapability(const KXWModuleSpec_s* spec, KXWMsgQueue* receiver, KXWIPCRoute_s route);
    int GetAudioCapability(const KXWModuleSpec_s* spec, KXWMsgQueue* receiver, KXWIPCRoute_s route);
    int GetSystemBasicInfo(int kind, KXWMsgQueue* receiver, KXWIPCRoute_s route);
    int GetDeviceBasicInfo(KXWMsgQueue* receiver, KXWIPCRoute_s route,
                           const KXWShareEntry_s* shares, int shareCount, int* outCommId);
    int GetChmChnInfo(KXWMsgQueue* receiver, KXWIPCRoute_s route);
    int GetChnInfoByPage(int index, int count, KXWMsgQueue* receiver, KXWIPCRoute_s route);
    int GetConnectStatus(KXWMsgQueue* receiver, KXWIPCRoute_s route);
    int GetEncryptInfo(KXWMsgQueue* receiver, KXWIPCRoute_s route);
    int GetMediaEncrypt(KXWMsgQueue* receiver, KXWIPCRoute_s route, int* outCommId);
    int GetAiEnhanceCapability(const KXWModuleSpec_s* spec, KXWMsgQueue* receiver,
                               KXWIPCRoute_s route);
    int GetDeviceAudioCapability(int microphone, int speaker, KXWMsgQueue* receiver,
                                 KXWIPCRoute_s route);
    int GetDeviceMicrophones(const int* indexes, int count, KXWMsgQueue* receiver,
                             KXWIPCRoute_s route);
    int GetDeviceSpeakers(const int* indexes, int count, KXWMsgQueue* receiver,
                          KXWIPCRoute_s route);
    int GetAudioCapabilityInfo(KXWMsgQueue* receiver, KXWIPCRoute_s route);
    int GetAudioCapabilityBasic(KXWMsgQueue* receiver, KXWIPCRoute_s route);
    int GetAlarmAudioTypeCapability(KXWMsgQueue* receiver, KXWIPCRoute_s route);
    int GetAudioAlarmClockCapability(KXWMsgQueue* receiver, KXWIPCRoute_s route);
    int GetCondenseVideoCapability(KXWMsgQueue* receiver, KXWIPCRoute_s route);
    int GetDoorbellCapability(KXWMsgQueue* receiver, KXWIPCRoute_s route);
    int GetLteCapability(KXWMsgQueue* receiver, KXWIPCRoute_s route);
    int GetLinkageCapability(KXWMsgQueue* receiver, KXWIPCRoute_s route);
    int GetFishEyeCapability(KXWMsgQueue* receiver, KXWIPCRoute_s route);
    int GetOsdCapability(int plain, int channel, KXWMsgQueue* receiver, KXWIPCRoute_s route,
                         int* outCommId);
    int GetMultiSensorCapability(KXWMsgQueue* receiver, KXWIPCRoute_s route);
    int GetDeviceInfo(KXWMsgQueue* receiver, KXWIPCRoute_s route);
    int GetDeviceOrSystemBasicInfo(int which, KXWMsgQueue* receiver, KXWIPCRoute_s route);
    int GetGb28181DeviceInfo(KXWMsgQueue* receiver, KXWIPCRoute_s route);
    int GetProtocolStatic(KXWMsgQueue* receiver, KXWIPCRoute_s route);
    int GetEventInfoUtility(KXWMsgQueue* receiver, KXWIPCRoute_s route);
    int GetMediaServerConfig(int which, int rtsp, KXWMsgQueue* receiver, KXWIPCRoute_s route,
                             const KXWShareEntry_s* shares, int shareCount, int* outCommId);

    // ---- users and passwords ----
    int ChangeUserInfo(const char* username, const char* oldPassword, const char* newPassword,
                       const char* secname, const char* comment, const char* ciphertext,
                       const char* nonce, int encryptType, int withVerification, int verification,
                       const char* verificationCode, KXWMsgQueue* receiver, KXWIPCRoute_s route);
    int CheckUserInfo(const char* username, const char* password, int encryptType,
                      KXWMsgQueue* receiver, KXWIPCRoute_s route, int* outCommId);
    // 0 when the entry's password suits its authentication type, else the negative check code;
    // `errorText` (may be null) receives the property error text, KXWIPC_ERROR_TEXT_SIZE bytes.
    int CheckWifiPassword(const KXWWifiEntry_s* entry, char* errorText);
    int CheckFwVersion(KXWMsgQueue* receiver, KXWIPCRoute_s route);
    int CheckPluginsVer(KXWMsgQueue* receiver, KXWIPCRoute_s route);
    int FwDownload(KXWMsgQueue* receiver, KXWIPCRoute_s route);

    // ---- PTZ motor and lens ----
    // Speeds below 0 (or not numbers) are left out with their keys.
    int MotorMove(int x, int y, KXWMsgQueue* receiver, KXWIPCRoute_s route, int* outCommId);
    int MotorMoveStep(int direction, KXWMsgQueue* receiver, KXWIPCRoute_s route, int* outCommId);
    int MotorMoveTo(int x, int y, KXWMsgQueue* receiver, KXWIPCRoute_s route);
    int MotorSetConfig(int xSpeed, int ySpeed, int sustain, KXWMsgQueue* receiver,
                       KXWIPCRoute_s route);
    int MotorStop(KXWMsgQueue* receiver, KXWIPCRoute_s route);
    int ManualCalibrate(KXWMsgQueue* receiver, KXWIPCRoute_s route);
    int GetMotorCapability(KXWMsgQueue* receiver, KXWIPCRoute_s route);
    int GetMotorStatus(KXWMsgQueue* receiver, KXWIPCRoute_s route);
    int GetPtzStatus(KXWMsgQueue* receiver, KXWIPCRoute_s route);
    int GotoHomePosition(float speedPan, float speedTilt, float speedZoom, KXWMsgQueue* receiver,
                         KXWIPCRoute_s route);
    int StartFocus(float velocity, KXWMsgQueue* receiver, KXWIPCRoute_s route);
    int StartIris(float velocity, KXWMsgQueue* receiver, KXWIPCRoute_s route);
    int StopFocus(KXWMsgQueue* receiver, KXWIPCRoute_s route);
    int StopIris(KXWMsgQueue* receiver, KXWIPCRoute_s route);

    // ---- PTZ moves, calibration, presets, tours, park action and PTZ plans ----
    // A float of -65535.0 leaves its key out. Every builder sends "do" with 15000 ms unless said.
    int PtzAbsoluteMove(float pan, float tilt, float zoom, float speedPan, float speedTilt,
                        float speedZoom, KXWMsgQueue* receiver, KXWIPCRoute_s route);
    // Zooms to a zoom multiple, mapped from the capability's multiple range onto its zoom
    // position range; -1 (no comm id taken) without a capability, for a multiple outside the
    // range, or for a range of equal bounds.
    int AbsoluteMove(float zoomMultiple, const KXWPTZCapability_s* capability,
                     KXWMsgQueue* receiver, KXWIPCRoute_s route);
    // A timeout of -1 leaves "timeout" out.
    int PtzContinuousMove(float velocityPan, float velocityTilt, float velocityZoom, int timeout,
                          KXWMsgQueue* receiver, KXWIPCRoute_s route, int* outCommId);
    int PtzRelativeMove(float translationPan, float translationTilt, float translationZoom,
                        float speedPan, float speedTilt, float speedZoom, KXWMsgQueue* receiver,
                        KXWIPCRoute_s route, int* outCommId);
    int PtzStop(int pan, int tilt, int zoom, KXWMsgQueue* receiver, KXWIPCRoute_s route);
    int PtzSetHomePosition(int type, KXWMsgQueue* receiver, KXWIPCRoute_s route);
    int PtzManualCalibrate(KXWMsgQueue* receiver, KXWIPCRoute_s route);
    int PanoramaCloseupMove(int channel, int x, int y, KXWMsgQueue* receiver, KXWIPCRoute_s route);
    int PtzZoomSwitch(float zoomMultiple, KXWMsgQueue* receiver, KXWIPCRoute_s route);
    // Id sent when above 0, name when given (at most 32 characters, else -1 with nothing
    // queued), save position when 0 or more.
    int SetPreset(int id, const char* name, int savePosition, KXWMsgQueue* receiver,
                  KXWIPCRoute_s route);
    int RemovePreset(const int* ids, int count, KXWMsgQueue* receiver, KXWIPCRoute_s route);
    int SetPresetIndex(int id, int index, KXWMsgQueue* receiver, KXWIPCRoute_s route);
    int SetPresetConfig(int imageFreezeEnabled, float speed, KXWMsgQueue* receiver,
                        KXWIPCRoute_s route);
    int SetTourInfo(int enabled, int tourType, KXWMsgQueue* receiver, KXWIPCRoute_s route);
    int SetScanTour(const KXWScanTour_s* scanTour, KXWMsgQueue* receiver, KXWIPCRoute_s route);
    // The section follows the channel argument ("chn%d_park_config" from 2 on).
    int SetParkConfig(int enabled, int parkTime, int channel, KXWMsgQueue* receiver,
                      KXWIPCRoute_s route, int actionMode, int actionId);
    // The day sections of the mask (bit 0 Sunday); a mask of 0 names none.
    int GetPtzPlan(int dayMask, KXWMsgQueue* receiver, KXWIPCRoute_s route);
    // Each plan under the first day of its mask at its index; plans of no day are skipped.
    int SetPtzPlan(const KXWPTZPLAN_s* plans, int count, KXWMsgQueue* receiver,
                   KXWIPCRoute_s route);
    // Splits a day's JSON list of "%02d%02d-%02d%02d:%d" texts (cut up in place) into at most
    // `capacity` entries (and never more than 10); the entries read.
    static int ParsePlanText(char* text, int32_t (*entries)[5], int capacity);

    // ---- PTZ, motor, preset and tour replies ----
    int OnGetPtzCapability(KXWPTZCapability_s* capability, int commId, int channel,
                           int keepSection);
    int OnGetMotorCapability(int commId, KXWMotorCapability_s* capability, int channel,
                             int keepSection);
    int OnGetMotorStatus(int commId, KXWMotorStatus_s* status, const KXWIPCRoute_s* route);
    // The three texts hold KXWIPC_PTZ_POSITION_TEXT_SIZE bytes each; all three are required.
    int OnGetPtzStatus(int commId, int wantZoom, char* pan, char* tilt, char* zoom);
    // At most `capacity` presets; `count` (may be null) receives the number stored.
    int OnGetPreset(int commId, KXWPresetInfo_s* presets, int capacity, int32_t* count);
    // The new preset's id and name (KXWIPC_PRESET_NAME_SIZE bytes, cut to 32 characters).
    int OnSetPreset(int commId, int32_t* id, char* name);
    int OnGetTourTable(KXArrayList<KXWPTZTourInfo_s>* tours, int commId);
    int OnGetTour(KXArrayList<KXWPTZTourInfo_s>* tours, int channel, int commId);
    int OnGetTourStatus(KXArrayList<KXWPTZTourInfo_s>* tours, int commId);
    int OnGetParkConfig(int channel, KXWParkConfig_s* config, int commId);
    int OnGetScanTour(KXWScanTour_s* scanTour, int commId, const KXWIPCRoute_s* route);
    int OnGetTourInfo(KXWTourMode_s* mode, int commId, const KXWIPCRoute_s* route);
    int OnGetPtzPlan(KXWPTZPLAN_s* plan, int instance, const char* daySection, int commId);

    // ---- plans, tours and presets ----
    int AddAiPlan(const KXWPlan_s* plan, KXWMsgQueue* receiver, KXWIPCRoute_s route);
    int DeleteAiPlans(const int* numbers, int count, KXWMsgQueue* receiver, KXWIPCRoute_s route);
    int AddAudioAlarmClockPlan(const KXWAudioAlarmClockPlan_s* plan, KXWMsgQueue* receiver,
                               KXWIPCRoute_s route);
    int DeleteAudioAlarmClockPlans(const int* numbers, int count, KXWMsgQueue* receiver,
                                   KXWIPCRoute_s route);
    int AddTour(int channel, KXWMsgQueue* receiver, KXWIPCRoute_s route, int tourIndex);
    int DeleteTour(int tourNumber, int channel, KXWMsgQueue* receiver, KXWIPCRoute_s route);
    int ClearPreset(KXWMsgQueue* receiver, KXWIPCRoute_s route);
    int OperateTour(int tourId, int channel, int action, KXWMsgQueue* receiver,
                    KXWIPCRoute_s route);
    int GetTour(const KXArrayList<KXWPTZTourInfo_s>* tours, int channel, KXWMsgQueue* receiver,
                KXWIPCRoute_s route);
    int GetTourStatus(const KXArrayList<KXWPTZTourInfo_s>* tours, int channel,
                      KXWMsgQueue* receiver, KXWIPCRoute_s route);
    int GetPresetInfo(KXWMsgQueue* receiver, KXWIPCRoute_s route);
    int GetParkConfig(int channel, KXWMsgQueue* receiver, KXWIPCRoute_s route);
    int GetPreset(int startId, int count, KXWMsgQueue* receiver, KXWIPCRoute_s route);
    int GotoPreset(int id, float speedPan, float speedTilt, float speedZoom, KXWMsgQueue* receiver,
                   KXWIPCRoute_s route);
    int GetTourTable(int channel, KXWMsgQueue* receiver, KXWIPCRoute_s route);
    int GetTourInfo(int scanTour, int ptzPlan, KXWMsgQueue* receiver, KXWIPCRoute_s route);
    int ModifyTour(const int* stayTimes, const int* spotIds, int count, int channel,
                   KXWMsgQueue* receiver, KXWIPCRoute_s route, int tourId, const char* name,
                   const float* speedPans, const float* speedTilts);
    int GetScanTour(KXWMsgQueue* receiver, KXWIPCRoute_s route);
    int GetTourInfoSection(KXWMsgQueue* receiver, KXWIPCRoute_s route);

    // ---- storage ----
    int FormatHd(const char* diskName, KXWMsgQueue* receiver, KXWIPCRoute_s route);
    int FormatSd(const char* diskName, KXWMsgQueue* receiver, KXWIPCRoute_s route);
    int FormatUsbDisk(int usbDiskId, KXWMsgQueue* receiver, KXWIPCRoute_s route);
    int GetFormatStatus(const char* diskName, KXWMsgQueue* receiver, KXWIPCRoute_s route);
    int GetHardDiskConfig(KXWMsgQueue* receiver, KXWIPCRoute_s route);
    int GetHardDiskInfo(KXWMsgQueue* receiver, KXWIPCRoute_s route);
    int GetSdInfo(KXWMsgQueue* receiver, KXWIPCRoute_s route);
    int GetSdConfig(KXWMsgQueue* receiver, KXWIPCRoute_s route);
    int GetSdLifetimeInfo(KXWMsgQueue* receiver, KXWIPCRoute_s route);
    int GetUsbDiskInfo(KXWMsgQueue* receiver, KXWIPCRoute_s route);
    int GetStorageCapability(KXWMsgQueue* receiver, KXWIPCRoute_s route);
    int GetRecordControl(const int* indexes, int count, KXWMsgQueue* receiver, KXWIPCRoute_s route);
    int GetRecordPlan(const int* indexes, int count, KXWMsgQueue* receiver, KXWIPCRoute_s route);

    // ---- image, video and OSD ----
    int GetAreaCompensation(int scene, KXWMsgQueue* receiver, KXWIPCRoute_s route, int withArea);
    int GetImageSwitch(KXWMsgQueue* receiver, KXWIPCRoute_s route);
    int GetImageList(KXWMsgQueue* receiver, KXWIPCRoute_s route);
    int GetSmartWhiteLamp(KXWMsgQueue* receiver, KXWIPCRoute_s route);
    int GetSupplementLamp(KXWMsgQueue* receiver, KXWIPCRoute_s route);
    int GetVideoStreams(int channelIndex, KXWMsgQueue* receiver, KXWIPCRoute_s route);
    int EnableCover(int enabled, KXWMsgQueue* receiver, KXWIPCRoute_s route);
    int GetCoverRegions(KXWMsgQueue* receiver, KXWIPCRoute_s route);
    int GetCoverInfo(KXWMsgQueue* receiver, KXWIPCRoute_s route);
    int GetLensMaskInfo(KXWMsgQueue* receiver, KXWIPCRoute_s route);
    int GetLedConfig(KXWMsgQueue* receiver, KXWIPCRoute_s route);
    int GetVideoEncode(KXWMsgQueue* receiver, KXWIPCRoute_s route, int* outCommId);
    int GetVideoConf(KXWMsgQueue* receiver, KXWIPCRoute_s route, int* outCommId);
    int GetVideoCapability(KXWMsgQueue* receiver, KXWIPCRoute_s route);
    int GetOsd(bool channelNaming, int channel, KXWMsgQueue* receiver, KXWIPCRoute_s route,
               int* outCommId);
    static const char* GetAreaCompensationSectionName(int scene);
    // Float readers of reply values: the text (at most 287 characters) read with the C locale's
    // decimal point whatever the process locale is. `out` is written also when the read fails.
    int GetFloatValueInGroup(float* out, const char* key, const char* section, const char* module,
                             int commId);
    int GetFloatValue(float* out, const char* key, const char* module, int commId);
    // `out` holds two floats.
    int GetFloatPairAt(float* out, const char* key, const char* section, const char* module,
                       int instance, int commId);
    static int GetFrameRateCode(int frameRate);

    // ---- alarms, pushes and event lists ----
    int ManualMsgAlarm(int action, KXWMsgQueue* receiver, KXWIPCRoute_s route);
    int GetMsgAlarmInfo(KXWMsgQueue* receiver, KXWIPCRoute_s route);
    int GetMsgAlarmPlan(KXWMsgQueue* receiver, KXWIPCRoute_s route);
    // Mode 1 names the device's own section for index -1; a count of 0 or less sends an empty
    // descriptor.
    int GetMsgPushInfo(int mode, const int* indexes, int count, KXWMsgQueue* receiver,
                       KXWIPCRoute_s route);
    int GetMsgPushPlan(int mode, const int* indexes, int count, KXWMsgQueue* receiver,
                       KXWIPCRoute_s route);
    int GetAiPlan(KXWMsgQueue* receiver, KXWIPCRoute_s route);
    int GetAiPlanCapability(KXWMsgQueue* receiver, KXWIPCRoute_s route);
    // Bit 1 the close-up linkage, bit 2 the stitching linkage.
    int GetMultiSensorLinkage(uint32_t which, KXWMsgQueue* receiver, KXWIPCRoute_s route);
    int GetHeatmap(int channel, int64_t startTime, int64_t endTime, KXWMsgQueue* receiver,
                   KXWIPCRoute_s route);
    int GetHeatmapInfo(const int* indexes, int count, KXWMsgQueue* receiver, KXWIPCRoute_s route);
    int GetEventList(const char* clientId, int64_t startTime, int64_t endTime, const int* channels,
                     int channelCount, int startIndex, int maximum, uint64_t timestamp,
                     KXWMsgQueue* receiver, KXWIPCRoute_s route, int* outCommId);
    int GetEvents(const char* eventId, int maximum, int backward, KXWMsgQueue* receiver,
                  KXWIPCRoute_s route);
    int GetMediaList(int userId, int64_t startTime, int64_t endTime, int startIndex, int maximum,
                     const int* channels, int channelCount, const int* eventTypes,
                     int eventTypeCount, const int* mediaTypes, int mediaTypeCount,
                     KXWMsgQueue* receiver, KXWIPCRoute_s route);

    // ---- alarm output, message push and linkage settings ----
    // Device type of the push sections: 0 camera, 1 recorder (channel index -1 = the recorder).
    int SetMsgAlarmEnabled(int enabled, KXWMsgQueue* receiver, KXWIPCRoute_s route);
    int SetMsgAlarmInfo(int setSound, int setLight, int soundValue, int lightValue,
                        KXWMsgQueue* receiver, KXWIPCRoute_s route);
    // Selector 0 sets "alarm_type" (when wanted); any other selector the "alarm_mode" list of
    // the value's bits (1 sound, 2 light) when the mode is wanted.
    int SetMsgAlarmTypeMode(int typeWanted, int modeWanted, int modeSelector, int value,
                            KXWMsgQueue* receiver, KXWIPCRoute_s route);
    // At most six plans; -1 for null plans with a count above 0 or a count above 6.
    int SetMsgAlarmPlan(int enabled, const KXWPlan_s* plans, int count, KXWMsgQueue* receiver,
                        KXWIPCRoute_s route);
    // Seven days (Sunday first) of each wanted kind; -1 for a wanted kind's null array, or when
    // neither kind is wanted.
    int SetArmingSchedule(int setSound, int setLight, const KXWScheduleDay_s* sound,
                          const KXWScheduleDay_s* light, KXWMsgQueue* receiver,
                          KXWIPCRoute_s route);
    // 1 to 20 channels.
    int SetMsgPushInfo(const int32_t* indexes, const int32_t* enabled, int count, int deviceType,
                       KXWMsgQueue* receiver, KXWIPCRoute_s route);
    // Six plans per channel, of which the channel's plan count (0 to 6) are sent.
    int SetMsgPushPlan(const int32_t* indexes, const int32_t* enabled, const KXWPlan_s* plans,
                       const int32_t* planCounts, int count, int deviceType, KXWMsgQueue* receiver,
                       KXWIPCRoute_s route);
    // One request that changes "msg_push" (push values given) and "msg_alarm" (alarm values
    // given) of 1 to 20 channels.
    int SetMsgPushAndAlarm(int setSound, int setLight, const int32_t* indexes,
                           const int32_t* pushValues, const int32_t* alarmValues, int count,
                           int deviceType, KXWMsgQueue* receiver, KXWIPCRoute_s route);
    int SetFaceGroupMsgPush(int white, int value, KXWMsgQueue* receiver, KXWIPCRoute_s route);
    // Type 1 close-up, 2 stitching; index 1 to 4.
    int SetMultiSensorLinkage(int enabled, int type, uint32_t index, KXWMsgQueue* receiver,
                              KXWIPCRoute_s route);
    int TestUsrDefAudioAlarm(int id, int force, KXWMsgQueue* receiver, KXWIPCRoute_s route);
    // Event ids are 64-byte texts, one "event_id" element each; -1 for null ids or a negative
    // count.
    int UploadEventImages(const char (*eventIds)[64], int count, KXWMsgQueue* receiver,
                          KXWIPCRoute_s route);

    // ---- smart detections ----
    // One section of a detection module, named for the route's channel.
    int GetMotionDetection(KXWMsgQueue* receiver, KXWIPCRoute_s route);
    int GetIntrusionDetection(KXWMsgQueue* receiver, KXWIPCRoute_s route);
    int GetLineCrossingDetection(KXWMsgQueue* receiver, KXWIPCRoute_s route);
    int GetLoiteringDetection(KXWMsgQueue* receiver, KXWIPCRoute_s route);
    int GetGatheringDetection(KXWMsgQueue* receiver, KXWIPCRoute_s route);
    int GetFastMovingDetection(KXWMsgQueue* receiver, KXWIPCRoute_s route);
    int GetParkingDetection(KXWMsgQueue* receiver, KXWIPCRoute_s route);
    int GetObjectRemoveDetection(KXWMsgQueue* receiver, KXWIPCRoute_s route);
    int GetAbandonAndTakenDetection(KXWMsgQueue* receiver, KXWIPCRoute_s route);
    int GetDefocusDetection(KXWMsgQueue* receiver, KXWIPCRoute_s route);
    int GetAudioExceptionDetection(KXWMsgQueue* receiver, KXWIPCRoute_s route);
    int GetFaceDetection(KXWMsgQueue* receiver, KXWIPCRoute_s route);
    int GetIntrusionDetectionRegion(KXWMsgQueue* receiver, KXWIPCRoute_s route);
    int GetLoiteringDetectionRegion(KXWMsgQueue* receiver, KXWIPCRoute_s route);
    int GetGatheringDetectionRegion(KXWMsgQueue* receiver, KXWIPCRoute_s route);
    int GetFastMovingDetectionRegion(KXWMsgQueue* receiver, KXWIPCRoute_s route);
    int GetObjectRemoveDetectionRegion(KXWMsgQueue* receiver, KXWIPCRoute_s route);
    int GetAbandonAndTakenDetectionRegion(KXWMsgQueue* receiver, KXWIPCRoute_s route);
    int GetPeopleDetectionCapability(KXWMsgQueue* receiver, KXWIPCRoute_s route);
    int GetPeopleDetection(KXWMsgQueue* receiver, KXWIPCRoute_s route);
    int GetParkingDetectionRegion(KXWMsgQueue* receiver, KXWIPCRoute_s route);
    int GetRegionEntranceDetection(KXWMsgQueue* receiver, KXWIPCRoute_s route);
    int GetRegionEntranceRegion(KXWMsgQueue* receiver, KXWIPCRoute_s route);
    int GetRegionExitingDetection(KXWMsgQueue* receiver, KXWIPCRoute_s route);
    int GetRegionExitingRegion(KXWMsgQueue* receiver, KXWIPCRoute_s route);
    int GetSceneChangeDetection(KXWMsgQueue* receiver, KXWIPCRoute_s route);
    int GetUnattendedBaggageDetection(KXWMsgQueue* receiver, KXWIPCRoute_s route);
    int GetUnattendedBaggageRegion(KXWMsgQueue* receiver, KXWIPCRoute_s route);
    int GetVehicleDetection(KXWMsgQueue* receiver, KXWIPCRoute_s route);
    int GetVehicleDetectionRegion(KXWMsgQueue* receiver, KXWIPCRoute_s route);
    int GetTamperDetection(KXWMsgQueue* receiver, KXWIPCRoute_s route);
    int GetTargetTrackInfo(KXWMsgQueue* receiver, KXWIPCRoute_s route);
    int GetSmartMsgPushCapability(KXWMsgQueue* receiver, KXWIPCRoute_s route);
    // Kinds 2 to 19; any other kind (motion and tamper have no schedule) sends nothing and
    // returns 0.
    int GetArmingSchedule(int kind, KXWMsgQueue* receiver, KXWIPCRoute_s route);
    // -1 for a null record; a kind outside 0 to 19 asks at most the sound alarm.
    int GetSmartDetectionConfig(int kind, int withSoundAlarm, const KXWEventKindMasks_s* masks,
                                const KXWNotifyListFlags_s* flags, KXWMsgQueue* receiver,
                                KXWIPCRoute_s route);
    // -1 for null masks; with no kind bit in the first two masks the descriptor is empty.
    int GetNotifyLists(int withSoundAlarm, const KXWEventKindMasks_s* masks, KXWMsgQueue* receiver,
                       KXWIPCRoute_s route);
    // A null record counts as no flags (no bits).
    int GetMsgPushPlanAndNotifyLists(int aiPlan, const KXWNotifyListFlags_s* flags,
                                     const KXWEventKindMasks_s* masks, KXWMsgQueue* receiver,
                                     KXWIPCRoute_s route);
    int GetMsgAlarmPlanSchedules(int sound, int light, KXWMsgQueue* receiver, KXWIPCRoute_s route);
    int GetPassengerFlowInfo(const int* indexes, int count, KXWMsgQueue* receiver,
                             KXWIPCRoute_s route);
    int GetPassengerFlow(int channel, int accuracy, int startTime, int endTime,
                         KXWMsgQueue* receiver, KXWIPCRoute_s route);
    int GetPeopleAttrCapability(KXWMsgQueue* receiver, KXWIPCRoute_s route);
    int GetPeopleGallery(KXWMsgQueue* receiver, KXWIPCRoute_s route);
    int GetPeopleLatestDay(KXWMsgQueue* receiver, KXWIPCRoute_s route);
    // Start index set when 0 or more, maximum when above 0, each time or date when above 0.
    int GetDateByPeopleDetected(int64_t startDate, int64_t endDate, int startIndex, int maximum,
                                KXWMsgQueue* receiver, KXWIPCRoute_s route);
    int GetDateByPeopleId(int64_t startDate, int64_t endDate, const char* peopleId, int startIndex,
                          int maximum, KXWMsgQueue* receiver, KXWIPCRoute_s route);
    int GetPeopleById(int64_t startTime, int64_t endTime, const char* peopleId, int startIndex,
                      int maximum, KXWMsgQueue* receiver, KXWIPCRoute_s route);
    // -1 when a filter count exceeds its list.
    int GetPeopleListByAttr(const KXWPeopleAttrFilter_s* filter, int64_t startTime, int64_t endTime,
                            int startIndex, int maximum, KXWMsgQueue* receiver,
                            KXWIPCRoute_s route);
    int MergeVideoListById(const char* const* peopleIds, int count, KXWMsgQueue* receiver,
                           KXWIPCRoute_s route);

    // ---- face recognition ----
    int GetFaceGroupInfo(int white, KXWMsgQueue* receiver, KXWIPCRoute_s route);
    int GetGroupFace(int white, KXWMsgQueue* receiver, KXWIPCRoute_s route);
    int GetFaceComparison(KXWMsgQueue* receiver, KXWIPCRoute_s route);
    int GetFaceGallery(KXWMsgQueue* receiver, KXWIPCRoute_s route);
    int GetFamilyFaceSection(int faceNumber, KXWMsgQueue* receiver, KXWIPCRoute_s route);
    // By range: faces 1 to the end index; otherwise the whole "family_face" section.
    int GetFamilyFace(int byRange, int endIndex, KXWMsgQueue* receiver, KXWIPCRoute_s route);
    int GetStrangeFace(int startIndex, int endIndex, KXWMsgQueue* receiver, KXWIPCRoute_s route);
    int GetFaceVideoList(int startIndex, int maximum, int64_t startTime, int64_t endTime,
                         KXWMsgQueue* receiver, KXWIPCRoute_s route);
    int GetFaceVideoListOfFace(int family, int faceNumber, int startIndex, int maximum,
                               int64_t startTime, int64_t endTime, KXWMsgQueue* receiver,
                               KXWIPCRoute_s route);
    int GetStrangeFaceByFaceId(int strangerFaceId, KXWMsgQueue* receiver, KXWIPCRoute_s route);
    int MergeFaceGalleryByFaceId(const std::vector<std::string>& faceIds, KXWMsgQueue* receiver,
                                 KXWIPCRoute_s route);

    // A comparison face of every listed number: a family face's section or a stranger's id.
    int AddComparisonFace(int white, const char* name, const char* age, const char* gender,
                          int forceAdd, const int32_t* familyFlags, const int32_t* faceNumbers,
                          int count, KXWMsgQueue* receiver, KXWIPCRoute_s route);
    int DeleteComparisonFaces(int white, const int32_t* listNumbers, int count,
                              KXWMsgQueue* receiver, KXWIPCRoute_s route);
    int DeleteFamilyFaces(const int32_t* faceNumbers, int count, KXWMsgQueue* receiver,
                          KXWIPCRoute_s route);
    int StrangeToFamily(const int32_t* strangerFaceIds, int count, int forceAdd, int withMaximum,
                        KXWMsgQueue* receiver, KXWIPCRoute_s route);

    // ---- events, pictures, fisheye, uploads and Bluetooth ----
    // Event ids are 64-byte texts; -1 for null ids or a negative count.
    int CancelImagesUpload(const char (*eventIds)[64], int count, KXWMsgQueue* receiver,
                           KXWIPCRoute_s route);
    int CheckImagesUploadStatus(const char (*eventIds)[64], int count, KXWMsgQueue* receiver,
                                KXWIPCRoute_s route);
    int DeleteEventsList(const char (*eventIds)[64], int count, KXWMsgQueue* receiver,
                         KXWIPCRoute_s route);
    int DeleteEventsAll(const char* startEvent, const char* endEvent, KXWMsgQueue* receiver,
                        KXWIPCRoute_s route);
    int ScreenSaverDeletePictures(const int32_t* pictureIds, int count, KXWMsgQueue* receiver,
                                  KXWIPCRoute_s route);
    int GetFisheye(int channel, KXWMsgQueue* receiver, KXWIPCRoute_s route);
    int SetFisheye(int channel, const KXWFisheyeSettings_s* settings, KXWMsgQueue* receiver,
                   KXWIPCRoute_s route);
    int ControlUpload(int action, const int32_t* channels, int count, KXWMsgQueue* receiver,
                      KXWIPCRoute_s route);
    // The region section follows the route ("region_info", or "chn<n>_region_info" for a direct
    // channel of 2 or more); -1 when the command section has no table member for it. Null
    // regions or a count of 0 or less send an empty list.
    int AddMdRegions(int count, const KXWRegion_s* regions, KXWMsgQueue* receiver,
                     KXWIPCRoute_s route);
    // -1 for a null list or a count of 0 or less, and for a route whose sections the command
    // section has no table member for.
    int AddRoiRegions(int mainCount, const KXWRegion_s* mainRegions, int minorCount,
                      const KXWRegion_s* minorRegions, KXWMsgQueue* receiver, KXWIPCRoute_s route);
    // -1 for null regions or a count of 0.
    int AddTdRegions(int count, const KXWRegion_s* regions, KXWMsgQueue* receiver,
                     KXWIPCRoute_s route);
    int BluetoothDeviceDiscover(int enable, int waitingTime, KXWMsgQueue* receiver,
                                KXWIPCRoute_s route);

    // ---- audio, music, greeter and doorbell ----
    int GetAudioConfig(int speaker, int microphone, KXWMsgQueue* receiver, KXWIPCRoute_s route);
    int GetAudioAlarmClockPlan(KXWMsgQueue* receiver, KXWIPCRoute_s route);
    int GetAudioCommandInfo(KXWMsgQueue* receiver, KXWIPCRoute_s route);
    int GetAudioLibDevPre(KXWMsgQueue* receiver, KXWIPCRoute_s route);
    int GetAudioLibUsrDef(KXWMsgQueue* receiver, KXWIPCRoute_s route);
    int GetMusicLibrary(int start, int end, KXWMsgQueue* receiver, KXWIPCRoute_s route);
    int GetMusicSheet(KXWMsgQueue* receiver, KXWIPCRoute_s route);
    // 1 capability, 2 player status, 3 volume; -3 for any other.
    int GetMusicPlayerInfo(int which, KXWMsgQueue* receiver, KXWIPCRoute_s route);
    // 1 to 5: info, audio info, loop, plan, volume; -3 for any other.
    int GetBroadcastAssistant(int which, KXWMsgQueue* receiver, KXWIPCRoute_s route);
    // 1 the Bluetooth info, any other the working status.
    int GetBluetoothInfo(int which, KXWMsgQueue* receiver, KXWIPCRoute_s route);
    int GetIotDeviceInfo(KXWMsgQueue* receiver, KXWIPCRoute_s route);
    int GetDlnaConfig(KXWMsgQueue* receiver, KXWIPCRoute_s route);
    int GetGreeterCtrl(KXWMsgQueue* receiver, KXWIPCRoute_s route);
    int GetGreeterUsrDef(KXWMsgQueue* receiver, KXWIPCRoute_s route);
    int GetDoorbellRing(KXWMsgQueue* receiver, KXWIPCRoute_s route);
    int GetDoorbellRingSchedule(KXWMsgQueue* receiver, KXWIPCRoute_s route);
    int AddMusicSheet(const char* name, KXWMsgQueue* receiver, KXWIPCRoute_s route);
    // The id lists are taken by value and released whatever the outcome; an empty list still
    // sends its key as [].
    int AddMusicToSheet(int32_t sheetId, std::vector<int32_t> musicIds, KXWMsgQueue* receiver,
                        KXWIPCRoute_s route);
    int DelLibraryMusic(std::vector<int32_t> musicIds, KXWMsgQueue* receiver, KXWIPCRoute_s route);
    int DelMusicFromSheet(int32_t sheetId, std::vector<int32_t> musicIds, KXWMsgQueue* receiver,
                          KXWIPCRoute_s route);
    int DelMusicSheet(std::vector<int32_t> sheetIds, KXWMsgQueue* receiver, KXWIPCRoute_s route);
    // Every entry with an id, in order; entries with a null id are passed over.
    int DeleteAudioLibAudio(const int32_t* types, const char* const* ids, int count,
                            KXWMsgQueue* receiver, KXWIPCRoute_s route);
    int DeleteGreeterAudio(const int32_t* ids, int count, KXWMsgQueue* receiver,
                           KXWIPCRoute_s route);
    int DeleteUsrDefAudio(const int32_t* ids, int count, KXWMsgQueue* receiver,
                          KXWIPCRoute_s route);
    int MusicPlayerPlay(int sheetId, int musicId, KXWMsgQueue* receiver, KXWIPCRoute_s route);
    int MusicPlayerPause(KXWMsgQueue* receiver, KXWIPCRoute_s route);
    int MusicPlayerResume(KXWMsgQueue* receiver, KXWIPCRoute_s route);
    int MusicPlayerStop(KXWMsgQueue* receiver, KXWIPCRoute_s route);
    int MusicPlayerSwitch(int next, KXWMsgQueue* receiver, KXWIPCRoute_s route);
    int GetSheetMusic(int sheetId, KXWMsgQueue* receiver, KXWIPCRoute_s route);
    // Entry i fills instance i; an entry with a null name leaves its instance empty.
    int ModifyAudioLib(const int32_t* ids, const char* const* names, int count,
                       KXWMsgQueue* receiver, KXWIPCRoute_s route);
    int ModifyAudioLibEntries(const char* const* ids, const char* const* names, int count,
                              KXWMsgQueue* receiver, KXWIPCRoute_s route);
    // The greeter's audio (greeter non-zero) or the user-defined alarm audio.
    int ModifyGreeterAudio(int greeter, const int32_t* ids, const char* const* names, int count,
                           KXWMsgQueue* receiver, KXWIPCRoute_s route);
    int ModifyAudioAlarmClock(const KXWAudioAlarmClockPlan_s* entry, KXWMsgQueue* receiver,
                              KXWIPCRoute_s route);
    int ModifyAiPlan(const KXWPlan_s* entry, KXWMsgQueue* receiver, KXWIPCRoute_s route);
    int GetRingtone(KXWMsgQueue* receiver, KXWIPCRoute_s route);
    int GetVoiceControl(KXWMsgQueue* receiver, KXWIPCRoute_s route);
    int GetVideoMessage(KXWMsgQueue* receiver, KXWIPCRoute_s route);
    int DoorbellHangup(KXWMsgQueue* receiver, KXWIPCRoute_s route);

    // ---- replies ----
    // Each out may be null. The user group holds KXWIPC_USER_GROUP_SIZE bytes, the key
    // KXWIPC_LOGIN_KEY_SIZE and the nonce KXWIPC_LOGIN_NONCE_SIZE. Always 0.
    int OnLogin(int commId, char* userGroup, int* encryptType, char* key, char* nonce);
    int OnGetModuleSpec(int commId, KXWModuleSpec_s* spec, const char* section, int instance,
                        int clear);
    int OnGetDeviceBasicInfo(int commId, KXWDeviceBasicInfo_s* info);
    int OnGetDeviceInfo(int commId, KXWDeviceBasicInfo_s* info);
    int OnGetManufacturerName(int commId, KXWDeviceBasicInfo_s* info);
    int OnGetSystemBasicInfo(int commId, int* channelAmount);
    int OnGetSystemSysInfo(KXWSystemSysInfo_s* info, int full, int commId);
    int OnGetServicePort(int commId, int service, int rtsp, int* port);
    int OnGetMediaEncrypt(int commId, int* enabled);
    int OnGetConnectStatus(int commId, int* status);
    int OnGetPasswordStatus(int commId, int* status);
    int OnGetUserId(int commId, int* userId);
    // `name` holds `nameSize` bytes.
    int OnGetIdName(int commId, int* id, char* name, int nameSize);
    // `text` holds `size` bytes.
    int OnGetUrl(int commId, char* text, int size);
    // `text` holds KXWIPC_SYSTEM_URL_SIZE bytes.
    int OnGetSystemUrl(int commId, char* text);

    // The highest encrypt type a login or encryption reply of this device offered (0 before
    // any).
    int GetOfferedEncryptType() const { return m_iOfferedEncryptType; }
    // The highest "encrypt_type" offered, the key (KXWIPC_LOGIN_KEY_SIZE bytes) and the nonce
    // (KXWIPC_LOGIN_NONCE_SIZE). -1 when a pointer is null, else 0.
    int OnGetEncryptInfo(int commId, int* encryptType, char* key, char* nonce);

    // ---- system maintenance ----
    int Reboot(KXWMsgQueue* receiver, KXWIPCRoute_s route);
    int Reset(KXWMsgQueue* receiver, KXWIPCRoute_s route);
    int SetDate(int32_t seconds, KXWMsgQueue* receiver, KXWIPCRoute_s route);
    int SetNtpServer(const char* server, KXWMsgQueue* receiver, KXWIPCRoute_s route);
    int SetTimingMode(int32_t mode, KXWMsgQueue* receiver, KXWIPCRoute_s route);
    int ClearFactoryDefault(KXWMsgQueue* receiver, KXWIPCRoute_s route);
    // Kind 0 or 5: the alias of "sys"; 1: the name of "basic"; any other kind sends nothing
    // and returns 0.
    int SetDeviceName(int32_t which, const char* name, KXWMsgQueue* receiver, KXWIPCRoute_s route);
    int SetQuicksetDone(int32_t done, KXWMsgQueue* receiver, KXWIPCRoute_s route);
    // The device's own password change; the new password is not kept in the context.
    int SetPassword(const char* username, const char* password, const char* ciphertext,
                    KXWMsgQueue* receiver, KXWIPCRoute_s route);
    int SetMediaEncrypt(int32_t enabled, KXWMsgQueue* receiver, KXWIPCRoute_s route);
    int SetLedConfig(int32_t enabled, KXWMsgQueue* receiver, KXWIPCRoute_s route);
    int SetDlnaConfig(int32_t enable, KXWMsgQueue* receiver, KXWIPCRoute_s route);
    int SetAudioCommand(int32_t enabled, KXWMsgQueue* receiver, KXWIPCRoute_s route);
    int SetGb28181Info(const KXWGb28181Info_s* info, KXWMsgQueue* receiver, KXWIPCRoute_s route);
    int SetGb28181Enabled(uint8_t enabled, KXWMsgQueue* receiver, KXWIPCRoute_s route);
    // Selector non-zero: module "vurn_config", else "cloud_config".
    int SetVurnInfo(const KXWVurnInfo_s* info, uint8_t selector, KXWMsgQueue* receiver,
                    KXWIPCRoute_s route);
    int SetVurnEnable(uint8_t enable, uint8_t selector, KXWMsgQueue* receiver, KXWIPCRoute_s route);
    // One "update_plugins" instance per id; a count of 0 or less sends none.
    int UpdatePlugins(int32_t count, const char* const* pluginIds, KXWMsgQueue* receiver,
                      KXWIPCRoute_s route);
    int StartDiagnosis(const KXWDiagnosisStart_s* start, KXWMsgQueue* receiver,
                       KXWIPCRoute_s route);
    int StopDiagnosis(const char* diagnosisId, KXWMsgQueue* receiver, KXWIPCRoute_s route);
    // Share type 0 "quendraId", 1 "social", any other: no "share_type".
    int UpdateShareInfo(const KXWShareEntry_s* entries, int32_t count, int32_t shareType,
                        int32_t mandatory, KXWMsgQueue* receiver, KXWIPCRoute_s route,
                        int* outCommId);
    int GetPtzCapability(KXWMsgQueue* receiver, KXWIPCRoute_s route);
    // Stores an OSD item into the request being built under the comm id; the text when not
    // null. The four store results OR-ed; -1 for a null section or item.
    int SetOsdItemValues(int commId, const char* section, const KXWOsdItem_s* item,
                         const char* text);

    // ---- system, firmware and cloud-configuration replies ----
    // Mode 3 leaves the NTP server.
    int OnGetTimeSettings(int commId, KXWTimeSettings_s* settings, int mode);
    int OnGetClockStatus(int commId, int32_t* seconds);
    int OnGetRebootPlan(int commId, KXWRebootPlan_s* plan);
    // Channel 1 to 256 ("chn%d_reboot" of "system_auto_reboot"); -1 for any other.
    int OnGetChannelRebootPlan(int commId, int channel, KXWRebootPlan_s* plan);
    int OnGetFactoryDefault(int commId, int32_t* value);
    int OnCheckFirmwareVersion(int commId, int32_t* status);
    // The description is read only when "fw_new_notify" is 1.
    int OnGetNewFirmwareInfo(int commId, KXWFirmwareNotice_s* notice, KXWUpgradeInfo_s* info);
    int OnGetProgress(int commId, int32_t* result, int32_t* percent);
    int OnCheckPluginsVersion(int commId, int32_t* status);
    int OnUpdatePlugins(int commId, int32_t* status);
    // Exactly `count` instances into the caller's array, whatever the reply holds.
    int OnGetPlugins(int commId, int count, KXWPluginInfo_s* plugins);
    int OnGetPluginsUpdateInfo(int commId, int count, KXWPluginInfo_s* plugins);
    int OnGetVurnInfo(int commId, KXWVurnInfo_s* info, uint8_t selector);
    int OnGetVurnStatus(int commId, int32_t* status);
    // "wait_time" of the comm id's module: the (out, comm id) form reads into a non-null out;
    // the (comm id, out) form returns -1 for a null out.
    int OnGetWaitTime(int32_t* waitTime, int commId);
    int OnGetWaitTime(int commId, int32_t* waitTime);
    int OnGetWaitTimeLenient(int commId, int32_t* waitTime);
    // `text` holds KXWIPC_DIAGNOSIS_TEXT_SIZE bytes.
    int OnStartDiagnosis(char* diagnosisId, int commId);
    int OnGetDiagnosisStatus(char* status, int commId);
    // times[0] "last_time", times[1] "current_time".
    int OnGetDiagnosisTime(uint64_t* times, int commId);
    int OnGetDiagnosisResult(const char* mask, KXWDiagnosisResult_s* result, int commId);
    int OnGetGb28181Info(int commId, KXWGb28181Info_s* info);
    int OnGetDlnaConfig(int32_t* enable, int commId);
    int OnGetLedConfig(int commId, int32_t* enabled);
    int OnGetAudioCommand(int32_t* enabled, int commId);
    // Appends one line per log element that is a JSON object (its first member's text).
    int OnGetSyslog(int commId, int32_t* total, KXArrayList<KXWSysLogLine_s>* lines);
    // `ip` holds KXWIPC_CHM_IP_SIZE bytes, `uuid` KXWIPC_CHM_UUID_SIZE.
    int OnGetChmResultError(int commId, int32_t* errorCode, char* ip);
    int OnGetChmResultErrors(int commId, KXWChmResult_s* results, int count);
    int OnGetChmResultConflicts(int commId, KXWChmResult_s* results, int count);
    int OnGetChmResult(int commId, char* uuid, char* ip);
    int OnGetChmTime(int commId, KXWChmTime_s* time, int32_t* enabled);
    int OnGetOsdItem(int commId, KXWOsdItem_s* item, const char* section);
    // ---- alarm output, message push and plan replies ----
    int OnGetManualAlarmTimer(int commId, int32_t* seconds);
    // which <= 0: "enabled"; else bit 1 "sound_alarm_enabled", bit 2 "light_alarm_enabled".
    // The alarm modes are only or-ed in.
    int OnGetMsgAlarmInfo(int which, KXWMsgAlarmInfo_s* info, int commId,
                          const KXWIPCRoute_s* route);
    // `plans` holds six plans; their ids are left alone.
    int OnGetMsgAlarmPlan(int commId, KXWPlan_s* plans, int32_t* activeCount, int32_t* enabled,
                          const KXWIPCRoute_s* route);
    // Seven days each, Sunday first.
    int OnGetArmingSchedule(int commId, int wantSound, int wantLight, KXWScheduleDay_s* sound,
                            KXWScheduleDay_s* light, const KXWIPCRoute_s* route);
    int OnGetMsgPushInfo(int32_t* enabled, int commId, int deviceType, const int32_t* indexes,
                         int count);
    // Six plans, one active count and one enabled value per channel.
    int OnGetMsgPushPlan(KXWPlan_s* plans, int32_t* activeCounts, int32_t* enabled, int deviceType,
                         int commId, const int32_t* indexes, int count);
    int OnGetAiPlanList(KXArrayList<KXWPlan_s>* list, int count, int commId);
    int OnGetAiPlanCount(int commId);
    int OnGetAiPlanCapability(int32_t* planCount, int commId);
    // Non-zero white: "group_info_white", else "group_info_black_0".
    int OnGetFaceGroupLinkage(int white, KXWFaceGroupInfo_s* info, int commId);

    // ---- linkage, alarm-sound and AI capability replies ----
    // bits[0] sound, bits[1] light, bits[2] push; an output not wanted keeps its value.
    int OnGetLinkageCapability(int commId, int wantPush, int wantSound, int wantLight,
                               uint64_t* bits, int channel, int keepSection);
    int OnGetSmartMsgPushCapability(int commId, KXWSmartMsgPushCapability_s* capability,
                                    const KXWIPCRoute_s* route);
    int OnGetAlarmAudioCapability(int commId, KXWAlarmAudioCapability_s* capability);
    // At most `capacity` sounds; `count` receives the number stored.
    int OnGetUsrDefAudioList(int commId, KXWUsrDefAudio_s* sounds, int capacity, int32_t* count);
    int OnGetAudioAlarmClockCapability(int32_t* planCount, int commId);
    int OnGetAudioAlarmClockPlans(KXArrayList<KXWAudioAlarmClockPlan_s>* list, int count,
                                  int commId);
    int OnGetAiEnhanceCapability(int commId, KXWAiEnhanceCapability_s* capability, int channel,
                                 int keepSection);
    // Type 1 close-up, 2 stitching.
    int OnGetMultiSensorLinkage(int type, KXArrayList<KXWSensorLinkage_s>* list, int commId);

    // ---- wired network replies ----
    int OnGetLanInfo(KXWLanInfo_s* info, int commId);
    // The first sixteen fields: "master_networkcard" and "type" are left as they were.
    int OnGetLanStatus(int commId, KXWInterfaceStatus_s* status);
    int OnGetWanStatus(int commId, KXWInterfaceStatus_s* status);
    // Selector 0: `record` is a KXWPppoeConfig_s ("pppoe"); 1 KXWStaticConfig_s ("static"); 2
    // KXWDhcpConfig_s ("dhcp"); any other KXWWanConfig_s ("wan").
    int OnGetWanProtocol(int commId, void* record, int selector);
    // `text` holds KXWIPC_STATIC_IFNAME_SIZE bytes.
    int OnGetStaticIfname(char* text, int commId);
    int OnGetInternetStatus(int commId, int32_t* status);
    int OnGetLinkInfo(int commId, KXWLinkInfo_s* info);
    // record[0] "result", record[1] "ipv4".
    int OnGetIpv4Status(int32_t* record, int commId);
    // Elements 0 to count - 1 of "pse_input_voltage", at most `capacity` of them.
    int OnGetPseInput(int commId, int32_t* protocol, int32_t* voltages, int count, int capacity);

    // ---- wireless, onboarding, LTE and connection replies ----
    // Entries 0 to count - 1 (at most `capacity`) of the monitor or fresh scan list of a band.
    int OnGetWlanScanList(KXWApInfo_s* list, int count, int capacity, int monitor, int band24,
                          int commId);
    int OnGetMonitorSearchResult(int32_t* result, int band5, int commId);
    int OnGetWds(KXWWdsInfo_s* info, int band5, int commId);
    // "connect_status", or "status" where a 2.4 GHz device names its state so.
    int OnGetWdsStatus(KXWWdsStatus_s* status, int band5, int commId);
    int OnGetWlanStatus(int commId, KXWDefaultAp_s* ap);
    // Negative only when none of the nine keys was read.
    int OnGetWlanHostAndBs(int commId, KXWWlanBs_s* bs, KXWWlanHost_s* host);
    // `text` holds KXWIPC_WLAN_HOST_SSID_SIZE bytes.
    int OnGetWlanHostSsid(char* text, int commId);
    int OnGetWirelessSpec(int commId, KXWWirelessSpec_s* spec);
    int OnGetNewWirelessSpec(int commId, KXWWirelessSpec_s* spec);
    // At most `maximum` access points of "ap_list"; `count` receives the number read.
    int OnScan(int commId, int maximum, int32_t* count, KXWApInfo_s* list);
    int OnGetOnboardingInfo(int commId, KXWOnboardingInfo_s* info);
    int OnGetCloudClientInfo(int commId, KXWCloudClientInfo_s* info);
    int OnGetPluginDownloadInfo(int commId, KXWCloudClientInfo_s* info);
    int OnGetClientCount(int commId);
    // Entries 0 to count - 1, at most `capacity`; a null entry pointer is passed over.
    int OnGetClientList(int commId, int count, KXWCLIENTCONNECTIONINFO_s* const* list,
                        int capacity);
    int OnGetClientNum(int commId, int32_t* count);
    int OnGetLteApn(KXWLteApn_s* apn, int commId);
    int OnGetLteCapability(KXWLteCapability_s* capability, int commId);
    int OnGetLte4gInfo(KXWLte4gInfo_s* info, int commId);
    int OnGetLteBaseInfo(KXWLteBaseInfo_s* info, int commId);
    int OnGetLteInternetInfo(KXWLteInternetInfo_s* info, int commId);
    int OnGetLteStatus(KXWLteInternetInfo_s* internet, KXWLte4gInfo_s* info, int commId);

    // ---- recorder channel management and multi-sensor replies ----
    int OnGetChnId(int32_t* id, int commId);
    // `ip` holds KXWIPC_CHM_IP_SIZE bytes; channel id and address only when "error_code" read.
    int OnChmAddResult(int commId, int32_t* errorCode, int32_t* channelId, char* ip);
    // Instances 0 to count - 1, at most `capacity`; `conflict` is left as it was.
    int OnGetChmResultList(int commId, KXWChmResult_s* results, int count, int capacity);
    // `ip` holds KXWIPC_CHM_IP_SIZE bytes.
    int OnGetAddingStatus(int commId, int32_t* finished, int32_t* errorCode, int32_t* id, char* ip);
    int OnGetAddedDev(int commId, int instance, KXWChmAddedDev_s* device);
    // Each array is read only for a positive count, at most its capacity.
    int OnGetAddedAndProbeList(int commId, KXWChmAddedChannel_s* added, int count,
                               int addedCapacity, KXWChmProbeDevice_s* probes, int probeCount,
                               int probeCapacity);
    int OnGetQrcodeAddedList(int commId, KXWChmAddedChannel_s* list, int count, int capacity);
    int OnGetAddedCount(int32_t* count, int commId);
    int OnGetRemoteEnable(int commId, int32_t* enabled);
    int OnGetFwCount(int commId);
    int OnGetChmFwList(int commId, KXWChmFirmware_s* list, int count, int capacity);
    // Appends entries while every read so far succeeded.
    int OnGetFwList(KXArrayList<KXWChmFirmware_s>* list, int count, int commId);
    // At most KXW_CHM_INTERFACES interfaces.
    int OnGetChmInterfaceIp(KXWChmInterfaces_s* interfaces, int commId);
    // summary[0] sensor count, summary[1] linkage kinds (1 panorama_closeup, 2
    // panorama_stitching, 4 zoom_dual).
    int OnGetMultiSensorCapability(int commId, int32_t* summary, KXWModuleSpec_s* common,
                                   KXArrayList<KXWSensorSpec_s>* sensors);
    int OnGetChmChnInfo(int commId, int instance, KXWChmChannelInfo_s* info);

    // ---- wired network requests ----
    int SetWanType(KXWMsgQueue* receiver, KXWIPCRoute_s route, int type);
    int SetStaticIpAddress(int address, KXWMsgQueue* receiver, KXWIPCRoute_s route);
    // -1 for address 0, before a comm id is taken.
    int SetWanStaticAddress(int address, const char* ifname, KXWMsgQueue* receiver,
                            KXWIPCRoute_s route);
    int SetWanStatic(const KXWStaticConfig_s* config, KXWMsgQueue* receiver, KXWIPCRoute_s route);
    int SetWanDhcp(const KXWDhcpConfig_s* config, KXWMsgQueue* receiver, KXWIPCRoute_s route);
    int SetWanPppoe(const KXWPppoeConfig_s* config, KXWMsgQueue* receiver, KXWIPCRoute_s route);
    int SetInterfaceStatic(const KXWStaticConfig_s* config, int wan, KXWMsgQueue* receiver,
                           KXWIPCRoute_s route);
    int SetInterfaceDhcp(const KXWDhcpConfig_s* config, int wan, KXWMsgQueue* receiver,
                         KXWIPCRoute_s route);
    int SetBondStatic(const KXWStaticConfig_s* config, int masterNetworkCard, KXWMsgQueue* receiver,
                      KXWIPCRoute_s route);
    int SetBondDhcp(const KXWDhcpConfig_s* config, int masterNetworkCard, KXWMsgQueue* receiver,
                    KXWIPCRoute_s route);
    int ApplyBondNetwork(KXWMsgQueue* receiver, KXWIPCRoute_s route);
    int ApplyMultiLans(KXWMsgQueue* receiver, KXWIPCRoute_s route);
    int ChangeWanStatus(int operate, KXWMsgQueue* receiver, KXWIPCRoute_s route);
    int GetDhcpIp(KXWMsgQueue* receiver, KXWIPCRoute_s route);
    int ReleaseStaticIp(KXWMsgQueue* receiver, KXWIPCRoute_s route);

    // ---- wireless, onboarding and LTE requests ----
    int Scan(KXWMsgQueue* receiver, KXWIPCRoute_s route);
    int Connect(const KXWOnboardingConnect_s* connect, KXWMsgQueue* receiver, KXWIPCRoute_s route);
    int SetApStatus(int status, KXWMsgQueue* receiver, KXWIPCRoute_s route);
    int SetDefaultApKey(const char* key, KXWMsgQueue* receiver, KXWIPCRoute_s route);
    int SetWlanHostSsid(const char* ssid, KXWMsgQueue* receiver, KXWIPCRoute_s route);
    int SetLteApn(const KXWLteApn_s* apn, KXWMsgQueue* receiver, KXWIPCRoute_s route);

    // ---- recorder channel management requests ----
    int ChmSetDeviceInfo(const char* name, int id, int port, const char* uuid, int address,
                         int netmask, int gateway, const char* ciphertext, KXWMsgQueue* receiver,
                         KXWIPCRoute_s route);
    // Group "chn_info_<channel>" of the route's channel, forwarded or not.
    int SetChannelName(const char* name, KXWMsgQueue* receiver, KXWIPCRoute_s route);

    // Splits a day's JSON list of "%02d%02d-%02d%02d" texts (modified in place) into `slots`,
    // which hold KXW_SCHEDULE_DAY_SLOTS entries. The slots filled.
    static int ParseScheduleText(char* text, KXWScheduleSlot_s* slots);

    // ---- picture: image settings, video encoding, OSD, privacy cover, lens mask, fish-eye ----
    // Scene kinds 0 common, 1 day, 2 night, 3 autoday, 4 autonight, 5 shedday, 6 shednight.
    int OnGetImageSettings(int commId, int scene, KXWImageSettings_s* settings,
                           const KXWIPCRoute_s* route);
    int OnGetImageSwitch(int commId, KXWImageSwitch_s* imageSwitch, int channel, int viaRecorder);
    int OnGetImageCapability(int commId, KXWImageCapability_s* capability, int readLamp,
                             int readClearLicence, int readSmartWhiteLamp, int channel,
                             int keepSection);
    int OnGetImageLampList(int commId, int32_t* supplementLamp, int32_t* smartWhiteLamp,
                           const KXWIPCRoute_s* route);
    int OnGetSmartWhiteLamp(int commId, int32_t* supported, int32_t* digitalLevelSupported,
                            const KXWIPCRoute_s* route);
    int OnGetSupplementLamp(int commId, int32_t* infrared, int32_t* white,
                            const KXWIPCRoute_s* route);
    int SetImageSettings(const KXWImageSettings_s* settings, KXWMsgQueue* receiver,
                         KXWIPCRoute_s route, int scene, int withExposureLevel, int withSmartIr,
                         int withWhiteLight);
    int SetImageSwitch(const KXWImageSwitch_s* imageSwitch, KXWMsgQueue* receiver,
                       KXWIPCRoute_s route);
    // Levels of 0 or less are left out.
    int SetImageBasicLevels(int luma, int contrast, int saturation, int sharpness,
                            KXWMsgQueue* receiver, KXWIPCRoute_s route);
    // Bit 1 flip, bit 2 rotate.
    int SetImageFlipRotate(const KXWImageSwitch_s* imageSwitch, int bits, KXWMsgQueue* receiver,
                           KXWIPCRoute_s route);
    int SetWideDynamic(int wideDynamic, int on, int gain, KXWMsgQueue* receiver,
                       KXWIPCRoute_s route);
    int SetNightVisionMode(const KXWImageSwitch_s* imageSwitch, KXWMsgQueue* receiver,
                           KXWIPCRoute_s route);
    int SetWhiteLightLevel(int mode, int level, int smart, int digital, KXWMsgQueue* receiver,
                           KXWIPCRoute_s route);
    // At most KXW_AREA_REGION_SLOTS regions (-1 beyond).
    int AddAreaCompensationRegions(const KXWAreaRegionList_s* regions, KXWMsgQueue* receiver,
                                   KXWIPCRoute_s route, int scene);
    // Stream types 0 main, 1 minor, 2 third (any other: main).
    int OnGetVideoEncode(int commId, KXWVideoEncode_s* mainStream, KXWVideoEncode_s* minorStream,
                         const KXWIPCRoute_s* route);
    int OnGetVideoStreamEncode(int commId, KXWVideoEncode_s* encode, const char* section);
    int OnGetChannelVideoEncode(int commId, KXWVideoEncode_s* encode, int stream, int channelIndex);
    int OnGetVideoCapability(int commId, KXWVideoCapability_s* capability, int stream,
                             const KXWIPCRoute_s* route);
    int OnGetChannelVideoCapability(int commId, KXWVideoCapability_s* capability, int stream,
                                    int channelIndex);
    int OnGetVideoResolutionConfig(int commId, KXWVideoCapability_s* capability, int stream,
                                   const KXWIPCRoute_s* route);
    int OnGetSmartCodec(int commId, int32_t* enabled);
    int OnGetEncodeAdapt(int commId, int32_t* enabled);
    int SetVideoEncode(const KXWVideoEncode_s* mainStream, const KXWVideoEncode_s* minorStream,
                       KXWIPCRoute_s route, int smartCodec, KXWMsgQueue* receiver);
    int SetChannelVideoEncode(const KXWVideoEncode_s* mainStream,
                              const KXWVideoEncode_s* minorStream, int channelIndex,
                              KXWIPCRoute_s route, int smartCodec, KXWMsgQueue* receiver);
    // The codec entries of a recorder diagnosis: H.265 and smart codec switched on where off.
    int SetChannelCodecs(const KXWDiagnosisCodec_s* entries, int count, KXWMsgQueue* receiver,
                         KXWIPCRoute_s route);
    // The caller sets the label count (at most KXW_OSD_LABEL_SLOTS are read).
    int OnGetOsdConfig(int commId, KXWOsdConfig_s* config, int naming, int channelIndex);
    int OnGetOsdCapability(int commId, KXWOsdCapability_s* capability, int plain, int channel);
    int OnGetCoverRegions(int commId, KXWCoverRegions_s* cover, const KXWIPCRoute_s* route);
    int OnGetCoverInfo(int32_t* enabled, int commId, int instance);
    int OnGetLensMask(int commId, int32_t* enabled, const KXWIPCRoute_s* route);
    int OnGetFishEye(int commId, KXWFishEyeCapability_s* capability, int channel, int keepSection);
    int OnGetFishEyeView(int commId, KXWFishEyeView_s* view);
    // A label count outside 0 to KXW_OSD_LABEL_SLOTS is refused (-1, nothing queued).
    int SetOsdConfig(const KXWOsdConfig_s* config, int naming, int channelIndex,
                     KXWMsgQueue* receiver, KXWIPCRoute_s route);
    int SetOsdLabelText(const char* text, int channel, KXWMsgQueue* receiver, KXWIPCRoute_s route);
    int SetLensMask(int enabled, KXWMsgQueue* receiver, KXWIPCRoute_s route);

    // ---- speaker and microphone settings and capabilities ----
    // Set, 5000 ms, module "audio_config"; a volume outside 0..100 is the store's range error.
    int SetMicrophoneVolume(int volume, KXWMsgQueue* receiver, KXWIPCRoute_s route);
    int SetSpeakerVolume(int volume, KXWMsgQueue* receiver, KXWIPCRoute_s route);
    // "mute" and "noise_cancelling" only when 0 or more, "input_device_type" only with the
    // flag; "echo_cancelling" is named but never sent.
    int SetMicrophoneConfig(const KXWAudioConfig_s* config, int withInputDevice,
                            KXWMsgQueue* receiver, KXWIPCRoute_s route);
    int OnGetAudioConfig(int commId, KXWAudioConfig_s* speaker, KXWAudioConfig_s* microphone);
    int OnGetAudioCapability(int commId, KXWSpeakerCapability_s* speaker,
                             KXWMicrophoneCapability_s* microphone);
    // One record per index: -1 the device's own section (lists only), e the section of channel
    // e + 1 (flags and lists).
    int OnGetSpeakerCapability(int commId, const int32_t* indexes, int count,
                               KXWSpeakerCapability_s* records);
    int OnGetMicrophoneCapability(int commId, const int32_t* indexes, int count,
                                  KXWMicrophoneCapability_s* records);
    int OnGetAudioCapabilityValue(int commId, int64_t* value);
    // The music player and broadcast assistant flags of the capability record.
    int OnGetAudioFeatureCapability(int commId, KXWModuleSpec_s* spec);

    // ---- broadcast, greeter and weather plans ----
    int SetBroadcastAudioPlan(const KXWPlan_s* plan, int enable, KXWMsgQueue* receiver,
                              KXWIPCRoute_s route);
    int SetGreeterPlan(const KXWPlan_s* plan, int enabled, KXWMsgQueue* receiver,
                       KXWIPCRoute_s route);
    int OnGetBroadcastAudioPlan(KXWPlan_s* plan, int32_t* enable, int commId);
    int OnGetGreeterPlan(KXWPlan_s* plan, int32_t* enabled, int commId,
                         const KXWRequestChannel_s* channel);
    int OnGetWeatherCapability(int32_t* planCount, int commId);
    // At most `capacity` plans, one per instance of the reply.
    int OnGetWeatherPlans(KXWWeatherPlan_s* plans, int capacity, int commId);

    // ---- audio library, greeter, music, broadcast, doorbell and ringtone ----
    int SetBroadcastAssistantEnable(int enable, KXWMsgQueue* receiver, KXWIPCRoute_s route);
    int SetBroadcastAudioInfo(const char* libraryId, const char* name, KXWMsgQueue* receiver,
                              KXWIPCRoute_s route);
    int SetBroadcastAudioLoop(const char* interval, KXWMsgQueue* receiver, KXWIPCRoute_s route);
    int SetBroadcastVolume(int volume, KXWMsgQueue* receiver, KXWIPCRoute_s route);
    int SetDoorbellRing(const KXWDoorbellRing_s* ring, KXWMsgQueue* receiver, KXWIPCRoute_s route);
    // At most KXW_SCHEDULE_DAY_SLOTS slots; more, or a null vector, is refused (-1).
    int SetDoorbellRingSchedule(const std::vector<KXWScheduleSlot_s>* slots, KXWMsgQueue* receiver,
                                KXWIPCRoute_s route);
    int SetGreeterCtrl(int enabled, KXWMsgQueue* receiver, KXWIPCRoute_s route);
    int SetGreeterLine(const KXWGreeterLine_s* line, KXWMsgQueue* receiver, KXWIPCRoute_s route);
    int SetGreeterMute(const KXWGreeterMute_s* mute, KXWMsgQueue* receiver, KXWIPCRoute_s route);
    int SetGreeterVolume(int enterVolume, int leaveVolume, KXWMsgQueue* receiver,
                         KXWIPCRoute_s route);
    // An empty (or null) id leaves its sound out; with the library flag the ids go as
    // "<dir>,<id>", without it as integers.
    int SetGreeterAudio(int audioLib, int dir, const char* enterId, const char* leaveId,
                        KXWMsgQueue* receiver, KXWIPCRoute_s route);
    int SetMusicPlayerVolume(int volume, KXWMsgQueue* receiver, KXWIPCRoute_s route);
    int SetMusicSheet(int sheetId, const char* name, KXWMsgQueue* receiver, KXWIPCRoute_s route);
    int SetMusicPlayerCycleMode(const char* mode, KXWMsgQueue* receiver, KXWIPCRoute_s route);
    int SeekMusicPlayer(int time, KXWMsgQueue* receiver, KXWIPCRoute_s route);
    int SetRingtoneInfo(int volume, int selected, KXWMsgQueue* receiver, KXWIPCRoute_s route);
    // "vol" only when the volume is 0 or more.
    int TestAudioLibAudio(const char* id, int type, int volume, int force, KXWMsgQueue* receiver,
                          KXWIPCRoute_s route);
    // "id" only when it is 1 or more.
    int TestGreeterAudio(int id, int force, KXWMsgQueue* receiver, KXWIPCRoute_s route);
    int TestRingtone(int id, int force, KXWMsgQueue* receiver, KXWIPCRoute_s route);

    // Instances 0 .. count - 1, one new zero-filled entry appended for each.
    int OnGetAudioLibPresetFiles(KXArrayList<KXWAudioLibAudioFile_s>* list, int count, int commId);
    int OnGetAudioLibUserFiles(KXArrayList<KXWAudioLibAudioFile_s>* list, int count, int commId);
    // Exactly `count` entries of the caller's array.
    int OnGetGreeterPresetFiles(KXWGreeterFile_s* files, int count, int commId);
    int OnGetGreeterUserFiles(KXWGreeterFile_s* files, int count, int commId);
    int OnGetGreeterFiles(int audioLib, int preset, KXWGreeterFile_s* files, int count, int commId);
    int OnGetGreeterAudio(int audioLib, KXWGreeterAudio_s* audio, int commId,
                          const KXWRequestChannel_s* channel);
    int OnGetGreeterCtrl(int32_t* enabled, int commId, const KXWRequestChannel_s* channel);
    int OnGetGreeterLine(KXWGreeterLine_s* line, int commId, const KXWRequestChannel_s* channel);
    int OnGetGreeterMute(KXWGreeterMute_s* mute, int commId, const KXWRequestChannel_s* channel);
    int OnGetGreeterInfo(int audioLib, int32_t* ctrlEnabled, KXWGreeterAudio_s* audio,
                         KXWGreeterMute_s* mute, KXWGreeterLine_s* line, KXWPlan_s* plan,
                         int32_t* planEnabled, KXWGreeterFile_s* presets, int presetCount,
                         int commId, KXWRequestChannel_s channel);
    int OnGetMusicSheetId(int32_t* sheetId, int commId);
    int OnGetMusicLibrary(int32_t* musicCount, KXArrayList<KXWMusicLibraryItem_s>* list,
                          int commId);
    int OnGetMusicSheets(KXArrayList<KXWMusicSheet_s>* list, int commId);
    int OnGetMusicIds(std::vector<int32_t>* ids, int commId);
    int OnGetMusicPlayerCapability(KXWMusicPlayerCapability_s* capability, int commId);
    int OnGetMusicPlayerStatus(KXWMusicPlayerStatus_s* status, int commId);
    int OnGetMusicPlayerVolume(int32_t* volume, int commId);
    int OnGetBroadcastAssistantInfo(int32_t* enable, int commId);
    int OnGetBroadcastAudioInfo(KXWBroadcastAudioInfo_s* info, int commId);
    // `interval` holds KXWIPC_BROADCAST_INTERVAL_SIZE bytes.
    int OnGetBroadcastAudioLoop(char* interval, int commId);
    int OnGetBroadcastVolume(int32_t* volume, int commId);
    int OnGetDoorbellCapability(KXWDoorbellCapability_s* capability, int commId);
    int OnGetDoorbellRing(KXWDoorbellRing_s* ring, int commId);
    // `slots` holds KXW_SCHEDULE_DAY_SLOTS entries; `count` may be null.
    int OnGetDoorbellRingSchedule(KXWScheduleSlot_s* slots, int32_t* count, int commId);
    int OnGetRingtoneInfo(int commId, int32_t* volume, int32_t* selected, KXWRingtoneItem_s* items,
                          int count);

    // ---- motion, tamper and target-tracking replies ----
    int OnGetMotionDetection(int commId, KXWMotionDetInfo_s* info, int channel, int keepSection);
    // The six first pointers are required; sound and light may be null.
    int OnGetMotionDetectionConfig(int commId, int32_t* enabled, int32_t* sensitivity,
                                   int32_t* regionCount, int32_t* client, int32_t* app,
                                   int32_t* msgPush, int32_t* sound, int32_t* light, int channel);
    // Each switch may be null; the result of the "msg_push_enabled" read (0 without its pointer).
    int OnGetMotionNotifList(int commId, int32_t* client, int32_t* app, int32_t* msgPush,
                             int32_t* sound, int32_t* light, const KXWRequestChannel_s* route);
    // region: x, y, width, height of one instance.
    int OnGetMotionRegion(int commId, int instance, int32_t* region,
                          const KXWRequestChannel_s* route);
    int OnGetMotionRegionCount(int commId, int32_t* count, const KXWRequestChannel_s* route);
    int OnGetTamperDetection(int commId, int32_t* enabled, int32_t* sensitivity,
                             int32_t* digitalSensitivity, const KXWRequestChannel_s* route);
    int OnGetTamperNotifList(int commId, int32_t* msgPush, int32_t* sound, int32_t* light,
                             const KXWRequestChannel_s* route);
    // The out-pointers come first; -1 for a null enabled pointer.
    int OnGetTargetTrackInfo(int32_t* enabled, int32_t* people, int32_t* vehicle, int32_t* sound,
                             int commId, const KXWRequestChannel_s* route);

    // ---- smart-detection replies (type codes of kxwipcdetectiontypes.h) ----
    // The "detection" switch: the result of the "enabled" read. Cry's pointers may be null.
    int OnGetIntrusionDetection(int commId, int32_t* enabled, const KXWRequestChannel_s* route);
    int OnGetPeopleDetection(int commId, int32_t* enabled, const KXWRequestChannel_s* route);
    int OnGetLineCrossingDetection(int commId, int32_t* enabled, const KXWRequestChannel_s* route);
    int OnGetRegionEntranceDetection(int commId, int32_t* enabled,
                                     const KXWRequestChannel_s* route);
    int OnGetRegionExitingDetection(int commId, int32_t* enabled, const KXWRequestChannel_s* route);
    int OnGetLoiteringDetection(int commId, int32_t* enabled, const KXWRequestChannel_s* route);
    int OnGetGatheringDetection(int commId, int32_t* enabled, const KXWRequestChannel_s* route);
    int OnGetFastMovingDetection(int commId, int32_t* enabled, const KXWRequestChannel_s* route);
    int OnGetParkingDetection(int commId, int32_t* enabled, const KXWRequestChannel_s* route);
    int OnGetUnattendedBaggageDetection(int commId, int32_t* enabled,
                                        const KXWRequestChannel_s* route);
    int OnGetObjectRemoveDetection(int commId, int32_t* enabled, const KXWRequestChannel_s* route);
    int OnGetAbandonAndTakenDetection(int commId, int32_t* enabled,
                                      const KXWRequestChannel_s* route);
    int OnGetAudioExceptionDetection(int commId, int32_t* enabled,
                                     const KXWRequestChannel_s* route);
    int OnGetDefocusDetection(int commId, int32_t* enabled, int32_t* sensitivity,
                              const KXWRequestChannel_s* route);
    int OnGetSceneChangeDetection(int commId, int32_t* enabled, int32_t* sensitivity,
                                  const KXWRequestChannel_s* route);
    int OnGetFaceDetection(int commId, int32_t* enabled, int32_t* sensitivity,
                           const KXWRequestChannel_s* route);
    int OnGetVehicleDetection(int commId, int32_t* enabled, int32_t* sensitivity,
                              const KXWRequestChannel_s* route);
    int OnGetCryDetection(int commId, int32_t* enabled, int32_t* digitalSensitivity,
                          const KXWRequestChannel_s* route);
    // The "notify_list": the result of the "msg_push_enabled" read. Cry's pointers may be null.
    int OnGetIntrusionNotifyList(int commId, int32_t* msgPush, int32_t* sound, int32_t* light,
                                 const KXWRequestChannel_s* route);
    int OnGetPeopleNotifyList(int commId, int32_t* msgPush, int32_t* sound, int32_t* light,
                              const KXWRequestChannel_s* route);
    int OnGetLineCrossingNotifyList(int commId, int32_t* msgPush, int32_t* sound, int32_t* light,
                                    const KXWRequestChannel_s* route);
    int OnGetRegionEntranceNotifyList(int commId, int32_t* msgPush, int32_t* sound, int32_t* light,
                                      const KXWRequestChannel_s* route);
    int OnGetRegionExitingNotifyList(int commId, int32_t* msgPush, int32_t* sound, int32_t* light,
                                     const KXWRequestChannel_s* route);
    int OnGetLoiteringNotifyList(int commId, int32_t* msgPush, int32_t* sound, int32_t* light,
                                 const KXWRequestChannel_s* route);
    int OnGetGatheringNotifyList(int commId, int32_t* msgPush, int32_t* sound, int32_t* light,
                                 const KXWRequestChannel_s* route);
    int OnGetFastMovingNotifyList(int commId, int32_t* msgPush, int32_t* sound, int32_t* light,
                                  const KXWRequestChannel_s* route);
    int OnGetParkingNotifyList(int commId, int32_t* msgPush, int32_t* sound, int32_t* light,
                               const KXWRequestChannel_s* route);
    int OnGetUnattendedBaggageNotifyList(int commId, int32_t* msgPush, int32_t* sound,
                                         int32_t* light, const KXWRequestChannel_s* route);
    int OnGetObjectRemoveNotifyList(int commId, int32_t* msgPush, int32_t* sound, int32_t* light,
                                    const KXWRequestChannel_s* route);
    int OnGetAbandonAndTakenNotifyList(int commId, int32_t* msgPush, int32_t* sound, int32_t* light,
                                       const KXWRequestChannel_s* route);
    int OnGetDefocusNotifyList(int commId, int32_t* msgPush, int32_t* sound, int32_t* light,
                               const KXWRequestChannel_s* route);
    int OnGetSceneChangeNotifyList(int commId, int32_t* msgPush, int32_t* sound, int32_t* light,
                                   const KXWRequestChannel_s* route);
    int OnGetAudioExceptionNotifyList(int commId, int32_t* msgPush, int32_t* sound, int32_t* light,
                                      const KXWRequestChannel_s* route);
    int OnGetFaceNotifyList(int commId, int32_t* msgPush, int32_t* sound, int32_t* light,
                            const KXWRequestChannel_s* route);
    int OnGetVehicleNotifyList(int commId, int32_t* msgPush, int32_t* sound, int32_t* light,
                               const KXWRequestChannel_s* route);
    int OnGetCryNotifyList(int commId, int32_t* msgPush, int32_t* sound, int32_t* light,
                           const KXWRequestChannel_s* route);
    // The "region_info" list into an array of KXW_DETECTION_REGION_MAX; `count` receives the
    // regions kept. 0, or -1 when a coordinate (or a counted key) of a kept region is missing.
    int OnGetIntrusionRegions(int commId, KXWDetectionRegion_s* regions, int32_t* count,
                              const KXWRequestChannel_s* route);
    int OnGetPeopleRegions(int commId, KXWDetectionRegion_s* regions, int32_t* count,
                           const KXWRequestChannel_s* route);
    int OnGetLineCrossingRegions(int commId, KXWDetectionLine_s* lines, int32_t* count,
                                 const KXWRequestChannel_s* route);
    int OnGetRegionEntranceRegions(int commId, KXWDetectionRegion_s* regions, int32_t* count,
                                   const KXWRequestChannel_s* route);
    int OnGetRegionExitingRegions(int commId, KXWDetectionRegion_s* regions, int32_t* count,
                                  const KXWRequestChannel_s* route);
    int OnGetLoiteringRegions(int commId, KXWDetectionRegion_s* regions, int32_t* count,
                              const KXWRequestChannel_s* route);
    int OnGetGatheringRegions(int commId, KXWDetectionRegion_s* regions, int32_t* count,
                              const KXWRequestChannel_s* route);
    int OnGetFastMovingRegions(int commId, KXWDetectionRegion_s* regions, int32_t* count,
                               const KXWRequestChannel_s* route);
    int OnGetParkingRegions(int commId, KXWDetectionRegion_s* regions, int32_t* count,
                            const KXWRequestChannel_s* route);
    int OnGetUnattendedBaggageRegions(int commId, KXWDetectionRegion_s* regions, int32_t* count,
                                      const KXWRequestChannel_s* route);
    int OnGetObjectRemoveRegions(int commId, KXWDetectionRegion_s* regions, int32_t* count,
                                 const KXWRequestChannel_s* route);
    int OnGetAbandonAndTakenRegions(int commId, KXWDetectionRegion_s* regions, int32_t* count,
                                    const KXWRequestChannel_s* route);
    int OnGetVehicleRegions(int commId, KXWDetectionRegion_s* regions, int32_t* count,
                            const KXWRequestChannel_s* route);
    int OnGetPeopleDetectionCapability(int commId, KXWPeopleDetectionCapability_s* capability,
                                       const KXWRequestChannel_s* route);
    int OnGetPeopleDetectionSensitivity(int commId, int32_t* sensitivity,
                                        const KXWRequestChannel_s* route);
    // Section "capability" of "smart_detection" named for (channel, keep flag). 0 (-1 for a
    // null record); missing keys leave their fields.
    int OnGetSmartDetectionCapability(int commId, KXWSmartDetectionCapability_s* capability,
                                      int channel, int keepSection);
    // Seven days, Sunday first; codes without a schedule read nothing and give 0.
    int OnGetDetectionArmingSchedule(int commId, int code, KXWScheduleDay_s* days,
                                     const KXWRequestChannel_s* route);
    // Either pointer may be null; -1 for a code outside 0 to 19.
    int OnGetDetectionSoundAlarm(int commId, int code, int32_t* alarmType, int32_t* alarmTimes,
                                 const KXWRequestChannel_s* route);

    // ---- motion, tamper, target-tracking and cover-region requests ----
    int SetMotionDetection(const KXWMotionDetInfo_s* info, KXWMsgQueue* receiver,
                           KXWIPCRoute_s route);
    int SetMotionDetectionTarget(const int32_t* people, const int32_t* vehicle,
                                 KXWMsgQueue* receiver, KXWIPCRoute_s route);
    // A negative value is left out.
    int SetMotionNotifList(int app, int client, KXWMsgQueue* receiver, KXWIPCRoute_s route);
    int SetTamperDetection(int enabled, int sensitivity, uint32_t digitalSensitivity,
                           KXWMsgQueue* receiver, KXWIPCRoute_s route);
    // -1 when enabled, people and vehicle are all null.
    int SetTargetTrackInfo(const int32_t* enabled, const int32_t* people, const int32_t* vehicle,
                           const int32_t* sound, KXWMsgQueue* receiver, KXWIPCRoute_s route);
    // A recorder channel's regions go to the recorder itself with their channel; no regions
    // clear them there.
    int AddCoverRegions(int count, const KXWRegion_s* regions, KXWMsgQueue* receiver,
                        KXWIPCRoute_s route);

    // ---- detection region requests ----
    int SetIntrusionRegions(int count, const KXWRegionCapability_s* caps,
                            const KXWDetectionRegion_s* regions, KXWMsgQueue* receiver,
                            KXWIPCRoute_s route);
    int SetPeopleRegions(int count, int zoom, const KXWModuleSpec_s* spec,
                         const KXWDetectionRegion_s* regions, KXWMsgQueue* receiver,
                         KXWIPCRoute_s route);
    int SetLineCrossingRegions(int count, int zoom, const KXWModuleSpec_s* spec, int people,
                               int vehicle, const KXWDetectionLine_s* lines, KXWMsgQueue* receiver,
                               KXWIPCRoute_s route);
    int SetRegionEntranceRegions(int count, const KXWRegionCapability_s* caps,
                                 const KXWDetectionRegion_s* regions, KXWMsgQueue* receiver,
                                 KXWIPCRoute_s route);
    int SetRegionExitingRegions(int count, const KXWRegionCapability_s* caps,
                                const KXWDetectionRegion_s* regions, KXWMsgQueue* receiver,
                                KXWIPCRoute_s route);
    int SetLoiteringRegions(int count, int zoom, const KXWModuleSpec_s* spec,
                            const KXWDetectionRegion_s* regions, KXWMsgQueue* receiver,
                            KXWIPCRoute_s route);
    int SetGatheringRegions(int count, int zoom, const KXWModuleSpec_s* spec,
                            const KXWDetectionRegion_s* regions, KXWMsgQueue* receiver,
                            KXWIPCRoute_s route);
    int SetFastMovingRegions(int count, int zoom, const KXWModuleSpec_s* spec,
                             const KXWDetectionRegion_s* regions, KXWMsgQueue* receiver,
                             KXWIPCRoute_s route);
    int SetParkingRegions(int count, int zoom, const KXWModuleSpec_s* spec,
                          const KXWDetectionRegion_s* regions, KXWMsgQueue* receiver,
                          KXWIPCRoute_s route);
    int SetUnattendedBaggageRegions(int count, int zoom, const KXWModuleSpec_s* spec,
                                    const KXWDetectionRegion_s* regions, KXWMsgQueue* receiver,
                                    KXWIPCRoute_s route);
    int SetObjectRemoveRegions(int count, int zoom, const KXWModuleSpec_s* spec,
                               const KXWDetectionRegion_s* regions, KXWMsgQueue* receiver,
                               KXWIPCRoute_s route);
    int SetAbandonAndTakenRegions(int count, int zoom, const KXWModuleSpec_s* spec,
                                  const KXWDetectionRegion_s* regions, KXWMsgQueue* receiver,
                                  KXWIPCRoute_s route);
    int SetVehicleRegions(int count, int zoom, const KXWModuleSpec_s* spec,
                          const KXWDetectionRegion_s* regions, KXWMsgQueue* receiver,
                          KXWIPCRoute_s route);
    // The setter of the type code (line crossing has none here: -1).
    int SetSmartDetectionRegions(int count, int zoom, const KXWModuleSpec_s* spec, int peopleMask,
                                 int vehicleMask, int code, const KXWDetectionRegion_s* regions,
                                 KXWMsgQueue* receiver, KXWIPCRoute_s route);

    // ---- detection switch, sensitivity, schedule, sound alarm and linkage requests ----
    int SetDetectionEnabled(int code, int enabled, KXWMsgQueue* receiver, KXWIPCRoute_s route);
    int SetDetectionSensitivity(int value, int code, KXWMsgQueue* receiver, KXWIPCRoute_s route);
    // Seven days, Sunday first.
    int SetDetectionArmingSchedule(int code, const KXWScheduleDay_s* days, KXWMsgQueue* receiver,
                                   KXWIPCRoute_s route);
    // Choice non-zero: the alarm type, else the alarm times.
    int SetSmartDetectionSoundAlarm(int code, int choice, int alarmType, int alarmTimes,
                                    KXWMsgQueue* receiver, KXWIPCRoute_s route);
    int SetDetectionAlarmLinkage(int value, int code, int setSound, int setLight,
                                 KXWMsgQueue* receiver, KXWIPCRoute_s route);
    // linkage[0] the sound set, linkage[1] the light set.
    int SetSmartDetectionNotifyList(int code, int soundValue, int lightValue,
                                    const uint64_t* linkage, KXWMsgQueue* receiver,
                                    KXWIPCRoute_s route);
    // A null capability counts as no flags.
    int SetDetectionMsgPush(int value, int code, const KXWSmartMsgPushCapability_s* capability,
                            uint64_t msgPushSet, KXWMsgQueue* receiver, KXWIPCRoute_s route);

    // ---- recorder channel manager (module "chm") ----
    // The add-list builders: count 0 or less sends "device_list" as [].
    int ChmAddDevList(int count, const KXWChmDiscoveredDevice_s* devices,
                      const char* const* ciphertexts, KXWMsgQueue* receiver, KXWIPCRoute_s route);
    int ChmAddDevListAsync(int count, const KXWChmDiscoveredDevice_s* devices,
                           const char* const* ciphertexts, KXWMsgQueue* receiver,
                           KXWIPCRoute_s route);
    int ChmAddRemoteDev(const KXWChmRemoteDevice_s* device, const char* password,
                        KXWMsgQueue* receiver, KXWIPCRoute_s route);
    int ChmAllocDevIp(int count, const char* const* uuids, const char* baseIp,
                      KXWMsgQueue* receiver, KXWIPCRoute_s route);
    int ChmAllocDevIp(const char* uuid, const char* baseIp, KXWMsgQueue* receiver,
                      KXWIPCRoute_s route);
    int ChmDelRemoteDev(int count, const int32_t* ids, KXWMsgQueue* receiver, KXWIPCRoute_s route);
    int ChmDelDev(const int32_t* ids, int count, KXWMsgQueue* receiver, KXWIPCRoute_s route);
    int ChmDevIpConflictDetect(int count, const char* const* uuids, const char* const* ips,
                               KXWMsgQueue* receiver, KXWIPCRoute_s route);
    // Two key orders of one request; both refuse a null record.
    int ChmEditDev(const KXWChmAddedChannel_s* channel, KXWMsgQueue* receiver, KXWIPCRoute_s route);
    int ChmEditDevConnectFirst(const KXWChmAddedChannel_s* channel, KXWMsgQueue* receiver,
                               KXWIPCRoute_s route);
    int ChmGetDevInfo(int index, int count, KXWMsgQueue* receiver, KXWIPCRoute_s route);
    int ChmGetDeviceVersionInfo(KXWMsgQueue* receiver, KXWIPCRoute_s route);
    int ChmGetDeviceVersionInfoSlow(KXWMsgQueue* receiver, KXWIPCRoute_s route);
    int ChmAutoRefresh(KXWMsgQueue* receiver, KXWIPCRoute_s route);
    int ChmGetEncodeAdapt(KXWMsgQueue* receiver, KXWIPCRoute_s route);
    int ChmGetRecoverString(const char* uuid, KXWMsgQueue* receiver, KXWIPCRoute_s route);
    int ChmGetRemoteDevInfo(int index, int count, KXWMsgQueue* receiver, KXWIPCRoute_s route);
    int ChmGetRemoteDevCount(KXWMsgQueue* receiver, KXWIPCRoute_s route);
    int ChmGetRemoteEnableConfig(int id, KXWMsgQueue* receiver, KXWIPCRoute_s route);
    int ChmGetRemoteTimeConfig(int id, KXWMsgQueue* receiver, KXWIPCRoute_s route);
    int ChmGetSmartCodec(KXWMsgQueue* receiver, KXWIPCRoute_s route);
    int ChmManualRefreshEx(int type, KXWMsgQueue* receiver, KXWIPCRoute_s route);
    int ChmModDevPasswd(int id, const char* oldPassword, const char* newPassword,
                        KXWMsgQueue* receiver, KXWIPCRoute_s route);
    int ChmModDevPasswd(int id, int strength, const char* newPassword, const char* oldPassword,
                        KXWMsgQueue* receiver, KXWIPCRoute_s route);
    int ChmPasswordReset(const char* uuid, const char* code, const char* ciphertext,
                         KXWMsgQueue* receiver, KXWIPCRoute_s route);
    int ChmSetDeviceListIp(const char* uuid, const char* ip, const char* ciphertext,
                           KXWMsgQueue* receiver, KXWIPCRoute_s route);
    int ChmSetDeviceListIp(int count, const char* const* uuids, const char* const* ips,
                           const char* ciphertext, KXWMsgQueue* receiver, KXWIPCRoute_s route);
    int ChmSetEncodeAdapt(bool enabled, KXWMsgQueue* receiver, KXWIPCRoute_s route);
    int ChmSetFactoryDevPassword(const char* uuid, const char* ciphertext, KXWMsgQueue* receiver,
                                 KXWIPCRoute_s route);
    int ChmSetRemoteEnableConfig(int id, bool enabled, KXWMsgQueue* receiver, KXWIPCRoute_s route);
    int ChmSetRemoteTimeConfig(int id, int enabled, const KXWPlan_s& plan, KXWMsgQueue* receiver,
                               KXWIPCRoute_s route);
    int ChmSetSmartCodec(bool enabled, KXWMsgQueue* receiver, KXWIPCRoute_s route);
    int ChmDeviceDiscovery(KXWMsgQueue* receiver, KXWIPCRoute_s route);
    int ChmUpdateRemoteDevPasswd(int id, const char* username, const char* password,
                                 KXWMsgQueue* receiver, KXWIPCRoute_s route);
    int ChmVerificationCodeCheck(const char* uuid, const char* code, KXWMsgQueue* receiver,
                                 KXWIPCRoute_s route);

    // ---- wireless bridge (module "wireless", forwarded to the "cpe") ----
    int SetWlanWds(const KXWWlanWdsSettings_s* settings, int use5g, KXWMsgQueue* receiver,
                   KXWIPCRoute_s route);
    int GetMotorSearchResult(int use2g, int use5g, KXWMsgQueue* receiver, KXWIPCRoute_s route);
    int GetWlanFreshScanList(int use2g, int use5g, KXWMsgQueue* receiver, KXWIPCRoute_s route);
    // The device's own WAN and system status (not forwarded).
    int GetWanAndSystemStatus(KXWMsgQueue* receiver, KXWIPCRoute_s route);
    int GetWlanWdsStatus(int use2g, int use5g, KXWMsgQueue* receiver, KXWIPCRoute_s route);
    int SetWlanWdsDistance(int autoDistance, int ackNumber, int use2g, int use5g,
                           KXWMsgQueue* receiver, KXWIPCRoute_s route);
    int StartWlanMotorScan(int use2g, int use5g, KXWMsgQueue* receiver, KXWIPCRoute_s route);
    int GetWlanMotorScan(int use2g, int use5g, KXWMsgQueue* receiver, KXWIPCRoute_s route);
    int WlanMotorSearch(int use2g, int use5g, KXWMsgQueue* receiver, KXWIPCRoute_s route);
    int StopWlanMotorScan(int use2g, int use5g, KXWMsgQueue* receiver, KXWIPCRoute_s route);

    // ---- logs, firmware, clock, cloud, access point, network, LTE, power, clients ----
    int DownloadLogs(int64_t startTime, int64_t endTime, int type, KXWMsgQueue* receiver,
                     KXWIPCRoute_s route);
    int FirmwareUpgrade(int local, KXWMsgQueue* receiver, KXWIPCRoute_s route);
    int GetAutoReboot(int channel, KXWMsgQueue* receiver, KXWIPCRoute_s route);
    int GetClockStatus(KXWMsgQueue* receiver, KXWIPCRoute_s route);
    int GetClockStatusWithNtp(KXWMsgQueue* receiver, KXWIPCRoute_s route);
    int GetCloudFirmwareVersion(KXWMsgQueue* receiver, KXWIPCRoute_s route);
    int GetCloudPluginsVersion(KXWMsgQueue* receiver, KXWIPCRoute_s route);
    int GetCloudClientInfo(KXWMsgQueue* receiver, KXWIPCRoute_s route);
    int GetCloudUpgradeInfo(KXWMsgQueue* receiver, KXWIPCRoute_s route);
    int GetCloudUploadStrategy(KXWMsgQueue* receiver, KXWIPCRoute_s route);
    int GetApPwdStatus(KXWMsgQueue* receiver, KXWIPCRoute_s route);
    int GetDefaultAp(KXWMsgQueue* receiver, KXWIPCRoute_s route);
    int GetInternetdStatus(KXWMsgQueue* receiver, KXWIPCRoute_s route);
    int GetLanStatus(KXWMsgQueue* receiver, KXWIPCRoute_s route);
    int GetLoopback(KXWMsgQueue* receiver, KXWIPCRoute_s route);
    int GetLteApn(KXWMsgQueue* receiver, KXWIPCRoute_s route);
    int GetLteInfoBase(KXWMsgQueue* receiver, KXWIPCRoute_s route);
    int GetLteInfoData(KXWMsgQueue* receiver, KXWIPCRoute_s route);
    int GetLteInfo4g(KXWMsgQueue* receiver, KXWIPCRoute_s route);
    int GetLteInfoInternet(KXWMsgQueue* receiver, KXWIPCRoute_s route);
    int GetLteInternetAnd4gInfo(KXWMsgQueue* receiver, KXWIPCRoute_s route);
    int GetBatteryInfo(KXWMsgQueue* receiver, KXWIPCRoute_s route);
    int GetNormalInput(KXWMsgQueue* receiver, KXWIPCRoute_s route);
    int GetNormalOutput(KXWMsgQueue* receiver, KXWIPCRoute_s route);
    // A negative start index is not sent.
    int GetClientList(int maximum, int startIndex, KXWMsgQueue* receiver, KXWIPCRoute_s route);
    int GetClientNum(KXWMsgQueue* receiver, KXWIPCRoute_s route);
    int GetAddedDev(KXWMsgQueue* receiver, KXWIPCRoute_s route);
    int GetNoConflictIp(KXWMsgQueue* receiver, KXWIPCRoute_s route);
    int GetDiagnosisResult(const char* type, const char* diagnosisId, KXWMsgQueue* receiver,
                           KXWIPCRoute_s route);
    int GetDiagnosisStatus(const char* diagnosisId, KXWMsgQueue* receiver, KXWIPCRoute_s route);
    int GetLastDiagnosisTime(KXWMsgQueue* receiver, KXWIPCRoute_s route);

    // ---- several modules in one get, chosen from the device's capabilities ----
    int GetDetectionSummary(int ignored, const KXWModuleSpec_s* spec, KXWMsgQueue* receiver,
                            KXWIPCRoute_s route);
    int GetLedAudioImageConfig(const KXWModuleSpec_s* spec, KXWMsgQueue* receiver,
                               KXWIPCRoute_s route);
    int GetGreeterConfig(int presetFromLibrary, const int32_t* channels, int count,
                         KXWMsgQueue* receiver, KXWIPCRoute_s route);
    int GetDeviceOverview(int display, int storage, int network, KXWMsgQueue* receiver,
                          KXWIPCRoute_s route);
    int GetDeviceSettingsSummary(int pushAndNetwork, const KXWModuleSpec_s* spec, int hardDisk,
                                 int passengerFlow, int heatmap, int greeter, int ignored,
                                 int faceComparison, int sensorLinkage, KXWMsgQueue* receiver,
                                 KXWIPCRoute_s route);
    int GetSmartDetections(int ignored, const KXWSmartDetectionCapability_s* detections,
                           KXWMsgQueue* receiver, KXWIPCRoute_s route);
    int GetNetworkStatus(int network, KXWMsgQueue* receiver, KXWIPCRoute_s route);
    int GetStorageAndVideoConfig(int hardDisk, int video, int channel1Video, KXWMsgQueue* receiver,
                                 KXWIPCRoute_s route);
    int GetStorageInfo(int storage, int hardDisk, KXWMsgQueue* receiver, KXWIPCRoute_s route);
    int GetUsrDefAudio(KXWMsgQueue* receiver, KXWIPCRoute_s route);

    // ---- system log pages, display, power, plug-ins and module specs ----
    // Source 0 the device log, 1 the web log.
    int ReadLogs(int source, int64_t startTime, int64_t endTime, int pageNumber, int logsPerPage,
                 int type, KXWMsgQueue* receiver, KXWIPCRoute_s route);
    int GetSystemSys(KXWMsgQueue* receiver, KXWIPCRoute_s route);
    int GetUserId(KXWMsgQueue* receiver, KXWIPCRoute_s route);
    int GetTimingReboot(KXWMsgQueue* receiver, KXWIPCRoute_s route);
    int GetPlanAdvance(KXWMsgQueue* receiver, KXWIPCRoute_s route);
    int GetPlaybackScaleCapability(KXWMsgQueue* receiver, KXWIPCRoute_s route);
    int GetPluginDownloadInfo(KXWMsgQueue* receiver, KXWIPCRoute_s route);
    int GetUpdatePlugins(KXWMsgQueue* receiver, KXWIPCRoute_s route);
    int GetPlugins(KXWMsgQueue* receiver, KXWIPCRoute_s route);
    int GetPluginsUpdateInfo(KXWMsgQueue* receiver, KXWIPCRoute_s route);
    int GetDisplayPolling(KXWMsgQueue* receiver, KXWIPCRoute_s route);
    int GetDisplayScreen(KXWMsgQueue* receiver, KXWIPCRoute_s route);
    int GetDisplayScreensaver(KXWMsgQueue* receiver, KXWIPCRoute_s route);
    int GetSmartAwake(KXWMsgQueue* receiver, KXWIPCRoute_s route);
    int GetScreenSaverPicInfo(int pictureId, int count, KXWMsgQueue* receiver, KXWIPCRoute_s route);
    int GetPowerSupplyTime(KXWMsgQueue* receiver, KXWIPCRoute_s route);
    int GetPseInput(KXWMsgQueue* receiver, KXWIPCRoute_s route);
    int GetPseOutput(KXWMsgQueue* receiver, KXWIPCRoute_s route);
    int GetSimpleMode(KXWMsgQueue* receiver, KXWIPCRoute_s route);
    int GetSimpleModeQuick(KXWMsgQueue* receiver, KXWIPCRoute_s route);
    int GetFunctionModuleSpec(KXWMsgQueue* receiver, KXWIPCRoute_s route);
    int GetNewModuleSpec(KXWMsgQueue* receiver, KXWIPCRoute_s route);

    // ---- WAN, wireless host, weather, event read marks, relay and firmware notice ----
    int GetWanStatus(KXWMsgQueue* receiver, KXWIPCRoute_s route);
    int GetConnectionType(KXWMsgQueue* receiver, KXWIPCRoute_s route);
    // 0 pppoe, 1 static, 2 dhcp, any other the "wan" section.
    int GetWanProtocol(int connectionType, KXWMsgQueue* receiver, KXWIPCRoute_s route);
    // Addresses are int32 with the most significant byte first.
    int ModifyWanStatic(int wanType, int32_t address, int32_t netmask, int32_t gateway,
                        int32_t primaryDns, KXWMsgQueue* receiver, KXWIPCRoute_s route);
    int GetWirelessHost(int flagA, int flagB, KXWMsgQueue* receiver, KXWIPCRoute_s route);
    int GetWlanHost2g(KXWMsgQueue* receiver, KXWIPCRoute_s route);
    int GetWeatherForecast(KXWMsgQueue* receiver, KXWIPCRoute_s route);
    int GetWeatherForecastPlan(KXWMsgQueue* receiver, KXWIPCRoute_s route);
    int GetWeatherForecastCapability(KXWMsgQueue* receiver, KXWIPCRoute_s route);
    int GetUnreadEventCount(const char* eventId, KXWMsgQueue* receiver, KXWIPCRoute_s route);
    int MarkReadAll(const char* startEvent, const char* endEvent, KXWMsgQueue* receiver,
                    KXWIPCRoute_s route);
    // `eventIds` is a block of `count` 64-byte text slots.
    int MarkReadList(const char* eventIds, int count, KXWMsgQueue* receiver, KXWIPCRoute_s route);
    int GetVurnInfo(KXWMsgQueue* receiver, KXWIPCRoute_s route, bool relayModule);
    int GetVurnStatus(KXWMsgQueue* receiver, KXWIPCRoute_s route);
    int NotifyNewFirmware(const char* downloadUrl, KXWMsgQueue* receiver, KXWIPCRoute_s route);

private:
    // Detection readers and region setters of one type code.
    int readDetectionSwitch(int code, int commId, int32_t* enabled, int32_t* value,
                            const KXWRequestChannel_s* route);
    int readDetectionNotifyList(int code, int commId, int32_t* msgPush, int32_t* sound,
                                int32_t* light, const KXWRequestChannel_s* route);
    int readDetectionRegions(int code, int commId, KXWDetectionRegion_s* regions,
                             KXWDetectionLine_s* lines, int32_t* count,
                             const KXWRequestChannel_s* route);
    int setDetectionRegions(int code, int count, int zoom, const KXWModuleSpec_s* spec, int people,
                            int vehicle, const KXWDetectionRegion_s* regions,
                            const KXWDetectionLine_s* lines, KXWMsgQueue* receiver,
                            const KXWIPCRoute_s& route);
    int sendForwarded(int kind, const char* descriptor, int timeout, const char* module,
                      KXWMsgQueue* receiver, int commId, const KXWIPCRoute_s& route,
                      CommMethod* inner, const KXWShareEntry_s* shares, int shareCount,
                      int* outCommId, int toCpe);
    int sendPassthrough(int kind, const char* descriptor, int timeout, const char* module,
                        KXWMsgQueue* receiver, int commId, const KXWIPCRoute_s& route,
                        CommMethod* inner, const KXWShareEntry_s* shares, int shareCount,
                        int* outCommId, const char* verificationCode, KXWCOMMUNICATION* forward);
    int rewriteDescriptor(char* area, const char* module, const char* descriptor,
                          const KXWIPCRoute_s& route);
    int mapModule(std::string* out, const char* module, const char* text,
                  const KXWIPCRoute_s& route);
    // The route for a request whose sections name their channels themselves (a list of
    // channels): sent directly, the names must not be renamed onto the route's one channel.
    static KXWIPCRoute_s channelListRoute(const KXWIPCRoute_s& route);
    // A plain get of one module's descriptor, with or without its own comm id.
    int simpleRequest(int kind, const char* module, const char* descriptor, int timeout, bool ownId,
                      KXWMsgQueue* receiver, const KXWIPCRoute_s& route,
                      const KXWShareEntry_s* shares = nullptr, int shareCount = 0,
                      int* outCommId = nullptr);
    // The highest "encrypt_type" of the reader's list (1 when none), remembered as offered.
    int scanEncryptTypes(const IpcReplyReader& reader);
    int readRebootPlan(const IpcReplyReader& reader, KXWRebootPlan_s* plan);
    int readChmResults(int commId, KXWChmResult_s* results, int count, const char* statusKey,
                       int32_t KXWChmResult_s::*status);
    int readPlugins(int commId, const char* section, int count, KXWPluginInfo_s* plugins,
                    bool withReleaseLog);
    int setVurn(const KXWVurnInfo_s* info, uint8_t enable, uint8_t selector, bool whole,
                KXWMsgQueue* receiver, const KXWIPCRoute_s& route);
    // The capability reader of a module's section; with a module given, only the keys that
    // section declares are read (the multi-sensor sections declare a part of them), so an
    // undeclared key is no failed read with its log lines.
    int readModuleSpec(int commId, KXWModuleSpec_s* spec, const char* section, int instance,
                       int clear, const char* module);
    int readModuleSpecWords(KXWModuleSpec_s* spec, int commId, const char* section, int instance,
                            const char* module);
    void dropRequestValues(KXWCOMMUNICATION* comm, int commId);
    // The tail every builder shares: a negative setter result drops the values and is
    // returned, otherwise the request is sent. And a get of one section named the recorder's
    // own way for a recorder route ("chn%d_" of its channel, asked of the recorder itself).
    int finishRequest(int result, int kind, const char* descriptor, int timeout, const char* module,
                      KXWMsgQueue* receiver, int commId, const KXWIPCRoute_s& route,
                      int* outCommId = nullptr, const char* verificationCode = nullptr);
    // A set of one integer of the module's own group ("<module> ( <key> )").
    int setModuleInt(int value, const char* key, const char* module, KXWMsgQueue* receiver,
                     const KXWIPCRoute_s& route);
    int recorderSideRequest(const char* name, const char* module, int timeout,
                            KXWMsgQueue* receiver, KXWIPCRoute_s route);
    // A do request of one command of the module's "null" group ("null ( <command> )").
    int nullCommandRequest(const char* command, const char* module, int timeout,
                           KXWMsgQueue* receiver, const KXWIPCRoute_s& route);
    // A do request of one section: its channel in the group when withChannel ("<section> (
    // channel )"), otherwise the section itself set to "null".
    // A get of one section named for the route's channel.
    int channelSectionGet(const char* module, const char* section, int timeout, bool ownId,
                          KXWMsgQueue* receiver, const KXWIPCRoute_s& route);
    // A delete of the module's "name" array: the format filled with each number.
    int deleteByName(const char* module, const char* format, const int32_t* numbers, int count,
                     KXWMsgQueue* receiver, const KXWIPCRoute_s& route);
    int eventIdsRequest(const char* group, const char (*eventIds)[64], int count,
                        KXWMsgQueue* receiver, const KXWIPCRoute_s& route);
    // A music player do of a list of ids, with the sheet id first when given.
    int musicIdsRequest(const char* group, const char* key, const int32_t* sheetId,
                        const std::vector<int32_t>& ids, KXWMsgQueue* receiver,
                        const KXWIPCRoute_s& route);
    int deleteAudioIds(const char* module, int timeout, const int32_t* ids, int count,
                       KXWMsgQueue* receiver, const KXWIPCRoute_s& route);
    // A get whose only value is the module's "name" array, naming the one section wanted.
    int getByName(const char* section, const char* module, int timeout, KXWMsgQueue* receiver,
                  const KXWIPCRoute_s& route);
    int nullOrChannelRequest(const char* section, const char* module, int timeout, bool withChannel,
                             KXWMsgQueue* receiver, const KXWIPCRoute_s& route);

    KXWCOMMUNICATION* pForwardComm = nullptr;
    char acForwardBuffer[KXWIPC_FORWARD_BUFFER_SIZE];
    KXWMutex hForwardLock = nullptr;
    char szShareId[256];
    char szSubDevice[256];
    int32_t iTrustee = 0;
    int32_t m_iOfferedEncryptType = 0;

public:
    // ---- storage and recording settings and their replies ----
    int SetHardDiskLoop(int loop, KXWMsgQueue* receiver, KXWIPCRoute_s route);
    int SetHardDiskConfig(int loop, int sleep, int timingDetect, KXWMsgQueue* receiver,
                          KXWIPCRoute_s route);
    int SetSdLoop(int loop, KXWMsgQueue* receiver, KXWIPCRoute_s route);
    int SetStorageLoop(int loop, int diskOverride, int cardDevice, KXWMsgQueue* receiver,
                       KXWIPCRoute_s route);
    int SetHardDiskPropertyAndGroup(const int32_t* diskNumber, std::string property,
                                    std::string group, KXWMsgQueue* receiver, KXWIPCRoute_s route);
    int RemoveUsbDiskFromRecording(int udId, KXWMsgQueue* receiver, KXWIPCRoute_s route);
    int SetPlanAdvance(const int32_t* values, KXWMsgQueue* receiver, KXWIPCRoute_s route);
    int SetRecordControl(const uint32_t* channelNumbers, int count, KXWMsgQueue* receiver,
                         KXWIPCRoute_s route, int mode);
    int SetRecordPlan(const KXWRecordPlan_s* plans, const int32_t* channelIndexes, int count,
                      KXWMsgQueue* receiver, KXWIPCRoute_s route);
    int SetRecordPlanAllDay(const KXWRecordPlanAllDayEntry_s* entries, int count,
                            KXWMsgQueue* receiver, KXWIPCRoute_s route);

    int OnGetHardDiskInfo(int commId, uint32_t instance, KXWHardDiskInfo_s* info);
    // Fills at most `capacity` local disks.
    int OnGetHardDiskList(int commId, KXWHardDiskInfo_s* infos, int capacity, int32_t* count);
    int OnGetSdInfo(int commId, KXWHardDiskInfo_s* infos, int32_t* count);
    int OnGetSdLifetime(int commId, int32_t instance, int32_t* out);
    int OnGetSdConfig(int commId, int32_t* loop);
    int OnGetHardDiskConfig(int commId, int32_t* loop, int32_t* sleep, int32_t* timingDetect);
    int OnGetRecordControl(int commId, int32_t* indexes, int count, int32_t* modes);
    int OnGetRecordPlan(int commId, const int32_t* indexes, int count, KXWRecordPlan_s* plans);
    int OnGetHardDiskCapability(int commId, std::string* version, bool* sleepGet, bool* sleepSet,
                                bool* timingGet, bool* timingSet);
    int OnGetPackConfig(int commId, int32_t* limit);
    int OnGetStorageCapability(int32_t* smartPlayback, int commId,
                               const KXWRequestChannel_s* channel);
    int OnGetPlanAdvance(int commId, int32_t* out, const KXWRequestChannel_s* channel);

    // ---- device-side search: recording days, events, media lists, playback speeds and the
    // face and people galleries, with the playback control requests ----
    int SearchYearUtility(const int32_t* channels, int count, int64_t startTime, int64_t endTime,
                          KXWMsgQueue* receiver, const KXWRequestChannel_s* channel);
    int SuspendPlayback(int32_t suspend, const char* playbackId, KXWMsgQueue* receiver,
                        KXWIPCRoute_s route);
    int SetPlaybackSeconds(int32_t seconds, const int32_t* channels, int count, int32_t type,
                           const char* playbackId, KXWMsgQueue* receiver, KXWIPCRoute_s route);

    // The day of element `element` at 12:00 local time; `companion` must not be null and is not
    // written.
    int OnGetSearchResultDate(int commId, int32_t element, int64_t* time, const void* companion);
    int OnGetEventListItem(int commId, int32_t element, int32_t* start, int32_t* end, int32_t* type,
                           int32_t* channel);
    int OnGetDeviceEvent(int commId, int32_t element, KXWDeviceEvent_s* event);
    int OnGetDeviceEventCount(int commId, int32_t* count);
    // One record per call: element `element` of the top-level lists.
    int OnGetMediaFile(int commId, int32_t element, KXWMediaFileInfo_s* file);
    int OnGetMediaRestNum(int commId, int32_t* rest);
    int OnGetMediaTotalNum(int commId, int32_t* total);
    // `out` holds KXW_SCALE_CAPABILITY_COUNT records.
    int OnGetPlaybackScaleCapability(int commId, KXWScaleCapability_s* out, int32_t* count);
    // The media lists fill at most their capacities; `mediaCount` (may be null) gets the
    // records kept.
    int OnGetFaceMediaTimes(int32_t* rest, KXWFaceMediaInfo_s* media, int mediaCapacity,
                            int32_t* mediaCount, int commId);
    int OnGetFaceMediaList(int32_t* familyCount, int32_t* strangerCount, int32_t* rest,
                           KXWFaceMediaInfo_s* media, int mediaCapacity, int32_t* mediaCount,
                           KXWFaceInfo_s* family, int familyCapacity, KXWFaceInfo_s* strangers,
                           int strangerCapacity, int commId);
    // `dateCount` buffers of `dateSize` bytes each.
    int OnGetPeopleDateList(char** dates, int dateCount, int dateSize, int32_t* total,
                            int32_t* rest, int commId);
    int OnGetPeopleLatestDay(char* day, int daySize, int32_t* total, int commId);

    // ---- recorder playback search, configuration recovery, timed reboots, upload strategy,
    // USB disks, LTE data switches, event images and the recorder's channel manager ----
    int SearchVideoUtility(int32_t searchId, int64_t time, int32_t channel, int32_t startIndex,
                           int32_t endIndex, KXWMsgQueue* receiver, KXWIPCRoute_s route,
                           int* outCommId);
    int ConfigRecovery(int kind, KXWMsgQueue* receiver, KXWIPCRoute_s route);
    int SetTimingReboot(const KXWRebootPlan_s* plan, KXWMsgQueue* receiver, KXWIPCRoute_s route);
    int SetChannelAutoReboot(const KXWRebootPlan_s* plan, int channel, KXWMsgQueue* receiver,
                             KXWIPCRoute_s route);
    // `plans` holds seven days (their start and end fields are sent).
    int SetUploadStrategy(const KXWPlan_s* plans, int32_t mode, const int32_t* channels, int count,
                          KXWMsgQueue* receiver, KXWIPCRoute_s route);

    int OnGetSearchVideoResult(int commId, int instance, int32_t* start, int32_t* end,
                               int32_t* type);
    int OnGetUsbDiskList(int commId, std::unordered_map<int32_t, KXWUsbDiskInfo_s>* disks);
    // At most `capacity` instances: modes[i] and the seven ranges idle[7 * i ... 7 * i + 6].
    int OnGetUploadStrategy(int32_t* modes, KXWPlan_s* idle, int capacity, int commId);
    int OnGetChmDiscoverStatus(int commId, int32_t* bandwidth, int32_t* finished);
    // `text` holds KXW_RECOVER_STRING_SIZE bytes.
    int OnGetRecoverStringResult(int commId, int32_t* status, char* text);
    // `intervals` holds KXW_CONDENSE_INTERVAL_COUNT values.
    int OnGetCondenseVideoCapability(int32_t* intervals, int commId);
    int OnGetLteDataInfo(KXWLteDataInfo_s* info, int commId);
    // `eventId` holds KXW_IMAGES_EVENT_ID_SIZE bytes, `url` KXW_IMAGES_URL_SIZE.
    int OnGetImagesUploadStatus(int commId, int instance, char* eventId, char* url, int32_t* status,
                                int32_t* progress);

    // ---- face gallery, people gallery, heat map, passenger flow, video message and LTE data
    // (kxwipcgalleryreplies.cpp, kxwipcgallerysettings.cpp) ----
    // The list readers fill at most `count` records (their caller's room).
    int OnGetFamilyFaceList(KXWFaceInfo_s* faces, int count, int commId);
    int OnGetFamilyFace(int faceNumber, KXWFaceInfo_s* face, int commId);
    int OnGetStrangeFaceList(KXWFaceInfo_s* faces, int count, int commId);
    int OnGetStrangeFaceInfo(KXWFaceInfo_s* face, int commId);
    int OnGetMergedFaceInfo(int commId, KXWMergedFaceInfo_s* face);
    int OnGetPeopleVideoList(KXWPeopleVideo_s* videos, int capacity, int32_t* total, int32_t* rest,
                             int commId);
    int OnGetHeatmapSize(int32_t* channel, int32_t* height, int32_t* width, int commId);
    int OnGetHeatmapInfo(int32_t* enabled, const int* indexes, int count, int commId);
    int OnGetHeatmapValues(int32_t* values, int count, int32_t* hasData, int32_t* originMax,
                           int commId);
    int OnGetPassengerFlowInfo(KXWPassengerFlowInfo_s* infos, const int* indexes, int count,
                               int commId);
    int OnGetVideoMessage(int32_t* enabled, int commId);
    int OnGetFaceComparison(int commId, int32_t* enabled, int32_t* mode, int32_t* alarmSource);
    int OnGetFaceTotalNumber(int commId, int32_t* total);
    // At most `capacity` members of the white (or the black) list.
    int OnGetFaceGroupInfo(int commId, int white, KXWFaceGroupMember_s* members, int capacity);
    int OnGetFaceGallery(int32_t* cloudEnabled, int32_t* enabled, int commId);
    int OnGetFaceIds(int commId, int32_t* ids, int count, int stranger);
    // `count` buffers of `dateSize` bytes each.
    int OnGetFaceMediaDates(char** dates, int count, int dateSize, int commId);
    int OnGetPeopleGallery(int32_t* enabled, int commId);
    int OnGetPeopleAttrCapability(KXWPeopleAttrCapability_s* capability, int commId);
    int OnGetPeopleList(KXWPeopleInfo_s* people, int capacity, int commId);
    int OnGetMergedPeopleInfo(KXWPeopleInfo_s* people, int commId);
    int OnGetPassengerCount(int64_t* in, int64_t* out, int element, int commId);

    // Heat map switches of 1 to 20 channels, counting lines of 1 to 7.
    int SetHeatmapEnabled(const int* enabled, const int* indexes, int count, KXWMsgQueue* receiver,
                          KXWIPCRoute_s route);
    int SetPassengerFlowInfo(const KXWPassengerFlowInfo_s* infos, const int* indexes, int count,
                             KXWMsgQueue* receiver, KXWIPCRoute_s route);
    int SetVideoMessage(int enabled, KXWMsgQueue* receiver, KXWIPCRoute_s route);
    int SetLteDataInfo(const KXWLteDataInfo_s* info, KXWMsgQueue* receiver, KXWIPCRoute_s route);
    int SetLteApnAndData(const KXWLteApn_s* apn, const KXWLteDataInfo_s* info,
                         KXWMsgQueue* receiver, KXWIPCRoute_s route);
    int SetFaceComparisonEnabled(int enabled, KXWMsgQueue* receiver, KXWIPCRoute_s route);
    int SetFaceComparisonMode(int mode, KXWMsgQueue* receiver, KXWIPCRoute_s route);
    int SetFaceAlarmSource(int source, KXWMsgQueue* receiver, KXWIPCRoute_s route);
    int SetFaceGalleryEnabled(int cloud, int value, KXWMsgQueue* receiver, KXWIPCRoute_s route);
    int SetFamilyFaceComment(uint32_t faceNumber, const char* comment, KXWMsgQueue* receiver,
                             KXWIPCRoute_s route);
    int SetStrangerComment(int strangerFaceId, const char* comment, KXWMsgQueue* receiver,
                           KXWIPCRoute_s route);
    int SetFaceGroupAlarm(int white, int setSound, int setLight, int sound, int light,
                          KXWMsgQueue* receiver, KXWIPCRoute_s route);
    int SetPeopleGalleryEnabled(int enabled, KXWMsgQueue* receiver, KXWIPCRoute_s route);

    // ---- display, power, solar controller and home devices (kxwipchomereplies.cpp,
    // kxwipchomesettings.cpp) ----
    int OnGetScreen(int commId, int32_t* brightness, int32_t* stretchMode);
    int OnGetScreensaver(int commId, int32_t* mode, int32_t* enabled, int32_t* basePicId,
                         int32_t* picTotalCount, int32_t* picFreeSize, int32_t* picTotalSize);
    // `path` holds KXW_DISPLAY_PATH_SIZE bytes; `pairs` `count` (picture id, size) pairs.
    int OnGetScreenSaverPictures(int commId, char* path, int32_t (*pairs)[2], int count,
                                 int32_t* nextPicId);
    int OnGetDisplayPolling(int commId, int32_t* enable, int32_t* interval);
    int OnGetSmartAwake(int commId, int32_t* enable);
    int OnGetBatteryStatus(int commId, int32_t* voltage, float* temperature);
    int OnGetInputVoltage(int commId, int32_t* voltage);
    int OnGetOutputPower(int commId, int32_t* current, float* power);
    int OnGetPseOutputPower(int commId, int32_t* current, float* power);
    int OnGetPseInputVoltageCount(int commId);
    int OnGetPowerSupplyTime(KXWPowerSupplyTime_s* time, int commId);
    int OnGetScDeviceStatus(KXWScDeviceStatus_s* status, int commId);
    int OnGetBluetoothStatus(KXWBluetoothStatus_s* status, int commId);
    int OnGetBluetoothInfo(KXWBluetoothInfo_s* info, int commId);
    // Each text may be null (its key is not read); sizes KXW_IOT_*_SIZE.
    int OnGetIotDeviceInfo(char* type, char* uuid, char* alias, char* deviceModel, char* swVersion,
                           char* hwVersion, char* qrCode, int commId);
    int OnGetVoiceControl(int commId, int32_t* enabled);
    // `cityId` holds KXW_WEATHER_CITY_ID_SIZE bytes.
    int OnGetWeatherForecastInfo(int32_t* enabled, char* cityId, int commId);
    int OnGetSimpleMode(int commId, int32_t* enable);
    int OnGetSimpleModeEnable(int commId, int32_t* enable);

    int SetBluetoothEnable(int enable, KXWMsgQueue* receiver, KXWIPCRoute_s route);
    int SetScreen(int brightness, int stretchMode, KXWMsgQueue* receiver, KXWIPCRoute_s route);
    int SetScreensaver(int mode, int enabled, KXWMsgQueue* receiver, KXWIPCRoute_s route);
    int SetDisplayPolling(int enable, int interval, KXWMsgQueue* receiver, KXWIPCRoute_s route);
    int SetSmartAwake(int enable, KXWMsgQueue* receiver, KXWIPCRoute_s route);
    int SetPowerSupplyTime(const KXWPowerSupplyTime_s* time, KXWMsgQueue* receiver,
                           KXWIPCRoute_s route);
    int SetSimpleModeEnable(int enable, KXWMsgQueue* receiver, KXWIPCRoute_s route);
    int SetSimpleMode(const int32_t* enable, KXWMsgQueue* receiver, KXWIPCRoute_s route);
    int SetVoiceControl(int enabled, KXWMsgQueue* receiver, KXWIPCRoute_s route);
    int SetWeatherForecastInfo(int enabled, const char* cityId, KXWMsgQueue* receiver,
                               KXWIPCRoute_s route);
    int AddWeatherForecastPlans(const KXWWeatherForecastPlan_s* plans, int count,
                                KXWMsgQueue* receiver, KXWIPCRoute_s route);
    int GetScDeviceStatus(KXWMsgQueue* receiver, KXWIPCRoute_s route);
};
