#pragma once

#include <cstdint>
#include <memory>

#include "comm/device/kxwipcrecords.h"
#include "records/zorvastorage.h"
#include "util/container/kxarraylist.h"

class KXWCOMMEXECUTOR;
class KXWCOMMHL;
class KXWCOMMHLIPC;
struct CommConfig;
struct ZorvaRegionDevice;

// Texts of the device record, with their terminator. Every id is kept whole (64 characters):
// an id cut shorter names another device.
constexpr int IPC_ID_SIZE = ZORVA_TREE_ID_SIZE;
constexpr int IPC_NAME_SIZE = 65;
constexpr int IPC_ADDRESS_SIZE = 128;
constexpr int IPC_MAC_SIZE = 33;
constexpr int IPC_QRCODE_SIZE = 257;
constexpr int IPC_VERSION_SIZE = 129;
constexpr int IPC_KIND_SIZE = 128;
constexpr int IPC_CHANNEL_CAPABILITY_SIZE = 257;
constexpr int IPC_SD_CARDS = 3;
constexpr int IPC_HARD_DISKS = 32;
constexpr int IPC_PLAYBACK_SCALES = 16;
constexpr int IPC_PLAYBACK_SCALE_TEXT = 20;
constexpr int IPC_SAMPLE_RATES = 5;
constexpr int IPC_CAPABILITY_FLAGS = 8;
constexpr int IPC_PRESET_NAME_SIZE = 33;
constexpr int IPC_PRESET_DATA_SIZE = 256;
// Link kinds 0-3 of the reach state; 4 names the whole word.
constexpr int IPC_LINK_KINDS = 4;
constexpr int IPC_LINK_ALL = 4;

// One preset of a device's preset list.
struct IPCPRESET_s {
    int32_t id = 0;
    int32_t readOnly = 0;
    char name[IPC_PRESET_NAME_SIZE] = {};
    int32_t snapshotIndex = -1;  // -1: no snapshot
    int32_t length = 0;          // bytes of data used
    unsigned char data[IPC_PRESET_DATA_SIZE] = {};
};

// One channel of a recorder. All zero when made.
class IPCChannel {
public:
    const char* GetDeviceID() const { return DeviceID; }
    void SetDeviceID(const char* id);
    int32_t GetChannelNumber() const { return ChannelNumber; }
    void SetChannelNumber(int32_t number) { ChannelNumber = number; }
    const char* GetName() const { return Name; }
    void SetName(const char* name);
    // 1 when the 1-based position of the capability text is '1'; 0 outside 1-256.
    int HasCapability(int position) const;

    int32_t ChannelNumber = 0;  // equals the ChannelID of the channel's own record
    char Name[IPC_NAME_SIZE] = {};
    char Capability[IPC_CHANNEL_CAPABILITY_SIZE] = {};  // '1' per supported capability
    char DeviceID[IPC_ID_SIZE] = {};
};
using IPCChannelList = KXArrayList<IPCChannel>;

// What AttachComm attaches: the device id and the link kind (0-3).
struct IPCAttachInfo_s {
    char CloudDeviceID[IPC_ID_SIZE];
    int32_t LinkKind;
};

// The device's audio values of its capability reply.
struct IPCAudioConfig_s {
    int32_t Vad;
    int32_t Aec;
    int32_t SampleRateCount;
    int32_t MicrophoneVolume;
    int32_t SpeakerVolume;
    int32_t SampleRates[IPC_SAMPLE_RATES];  // Hz
};

// The fisheye block: the two display-mode flags (top, wall), then the reply's modes and the
// calibration, the circle values as fractions.
struct IPCFishEye_s {
    int32_t ModeFlags[2];
    int32_t SetModes[2];
    int32_t SetModeCount;
    int32_t TopDisplayModes[5];
    int32_t TopDisplayModeCount;
    int32_t WallDisplayModes[3];
    int32_t WallDisplayModeCount;
    int32_t InvalidPixel;
    int32_t OsdInVideo;
    int32_t VideoType;
    int32_t CenterCalibration;
    float CircleCenterX;
    float CircleCenterY;
    float Radius;
};

// Ten 16-byte image options and one 8-byte extra value.
struct IPCImageOption_s {
    unsigned char Options[10][16];
    int64_t Extra;
};

struct IPCImageSettingsValues_s {
    int32_t backlight;
    int32_t wide_dynamic;
    int32_t wd_gain;
    int32_t smartwtl;
    int32_t smartwtl_level;
};

struct IPCWifiStatus_s {
    char Ssid[IPC_NAME_SIZE];
    int32_t Status;
};

// Every fixed-size field of the record, in declaration order: what Reset zeroes and CopyTo
// copies whole.
struct IPCDeviceFields {
    int64_t DeviceID;
    uint32_t ProtocolState;  // two bits per link kind: bit 2k state 0, bit 2k+1 state 1
    int32_t Port;
    int32_t Type;  // 0 camera or recorder channel, 1 recorder
    int32_t Permission;
    char CloudDeviceID[IPC_ID_SIZE];
    char Alias[IPC_NAME_SIZE];
    char Address[IPC_ADDRESS_SIZE];
    char MAC[IPC_MAC_SIZE];
    char Username[IPC_NAME_SIZE];
    char Password[IPC_NAME_SIZE];
    char QRCode[IPC_QRCODE_SIZE];
    int32_t ThirdPartyChannel;
    char FirmwareVersion[IPC_VERSION_SIZE];
    char HardwareVersion[IPC_VERSION_SIZE];
    char Model[IPC_NAME_SIZE];
    int32_t BindStatus;
    int32_t CallMode;
    char ProjectID[IPC_ID_SIZE];
    char RegionID[IPC_ID_SIZE];
    char ParentID[IPC_ID_SIZE];
    char DeviceKind[IPC_KIND_SIZE];
    char Protocol[IPC_KIND_SIZE];
    int32_t ChannelID;
    int32_t Removed;
    // The tree entry's permission words as the region-device import copies them.
    int32_t PreviewPermission;
    int32_t PlaybackPermission;
    int32_t DownloadType;
    KXWModuleSpec_s ModuleSpec;
    int32_t CapabilityInfo[IPC_CAPABILITY_FLAGS];
    IPCAudioConfig_s AudioConfig;
    KXWMotorCapability_s MotorCapability;
    KXWPTZCapability_s PtzCapability;
    KXWImageSwitch_s ImageSwitch;
    IPCImageOption_s ImageOption;
    IPCImageSettingsValues_s ImageSettings;
    KXWImageCapability_s ImageCapability;
    KXWSmartDetectionCapability_s SmartDetection;
    IPCFishEye_s FishEye;
    int32_t PlaybackScales[IPC_PLAYBACK_SCALES][2];
    int32_t PlaybackScaleCount;
    IPCWifiStatus_s WifiStatus;
    int32_t MsgPushEnabled;
    KXWMsgAlarmInfo_s AlarmConfig;
    KXWVideoEncode_s MainStream;
    KXWVideoEncode_s MinorStream;
    KXWHardDiskInfo_s SdCards[IPC_SD_CARDS];
    KXWHardDiskInfo_s HardDisks[IPC_HARD_DISKS];
    int32_t SdCardCount;
    int32_t HardDiskCount;
    int32_t StorageLoopStatus;
    KXWParkConfig_s ParkConfig;
    int32_t DeviceInfoLoaded;
};

// The client's record of one camera, recorder or recorder channel. The device cache owns cached
// records; code holds a cached record's address only while it holds the cache lock.
//
// The link is shared: the record holds it, and so does every sender that has a request in
// flight (ShareCommHL). The last holder unregisters it from the comm executor and deletes it, so
// replacing the link or evicting the record never frees a link under a running request.
//
// No lock of its own: the owner serialises access.
class IPCDevice : public IPCDeviceFields {
public:
    IPCDevice();
    ~IPCDevice();
    IPCDevice(const IPCDevice&) = delete;
    IPCDevice& operator=(const IPCDevice&) = delete;

    // Zeroes every field, then DeviceID -1, Port 80, Permission -1, "multi_user" 1; empties the
    // channels, tours and plans (the presets stay, and so does the link).
    void Reset();
    // Lets go of the link (the last holder unregisters and deletes it).
    void DetachLink();
    void ResetAndDetach();
    // Copies every field and block, the channels (deep), the tours and DeviceInfoLoaded; the
    // destination keeps its presets, plans, link, ForwardComm, CommExecutor, CommConfig and
    // DownloadTaskID. -1 for a null argument or a list copy that failed, else 0.
    static int CopyTo(const IPCDevice* source, IPCDevice* destination);
    // Replaces the link by a new one over the forward comm (link kind 0 only), registered with
    // the comm executor; sets state 1 of the kind. 0, or -1 for a null record or attach info
    // or when no link could be made.
    static int AttachComm(IPCDevice* record, const IPCAttachInfo_s* info, KXWCOMMHL* forward,
                          KXWCOMMEXECUTOR* executor, const CommConfig* config,
                          const KXWShareEntry_s* shares, int shareCount);
    // Fills the record from a tree entry (identity, reach word, permissions, capability lists).
    void FillFromRegionDevice(const ZorvaRegionDevice* entry);
    // Pads the channels with new ones numbered count, count + 1 ... up to "max_channels".
    void EnsureChannels();

    // ---- link ----
    KXWCOMMHLIPC* GetCommHL() const { return Link.get(); }
    // A holder of the link for a request in flight; empty without a link.
    std::shared_ptr<KXWCOMMHLIPC> ShareCommHL() const { return Link; }
    KXWCOMMHL* GetForwardComm() const { return ForwardComm; }
    KXWCOMMEXECUTOR* GetCommExecutor() const { return CommExecutor; }
    const CommConfig* GetCommConfig() const { return pCommConfig; }
    int32_t* GetDownloaderSlot() { return &DownloadTaskID; }
    int32_t GetDownloadTaskID() const { return DownloadTaskID; }
    void SetDownloadTaskID(int32_t id) { DownloadTaskID = id; }

    // ---- reach state ----
    void SetProtocolState(int state, int kind);
    int GetProtocolState(int kind) const;
    bool IsProtocolSupported(int kind) const;
    bool HasProtocolState(int kind) const;

    // ---- plain fields ----
    int64_t GetDeviceID() const { return DeviceID; }
    void SetDeviceID(int64_t id) { DeviceID = id; }
    int32_t GetPort() const { return Port; }
    void SetPort(int32_t port) { Port = port; }
    int32_t GetType() const { return Type; }
    void SetType(int32_t type) { Type = type; }
    int32_t GetPermission() const { return Permission; }
    void SetPermission(int32_t permission) { Permission = permission; }
    const char* GetCloudDeviceID() const { return CloudDeviceID; }
    void SetCloudDeviceID(const char* text);
    const char* GetAlias() const { return Alias; }
    void SetAlias(const char* text);
    const char* GetAddress() const { return Address; }
    void SetAddress(const char* text);
    const char* GetMac() const { return MAC; }
    void SetMac(const char* text);
    const char* GetUsername() const { return Username; }
    void SetUsername(const char* text);
    const char* GetPassword() const { return Password; }
    void SetPassword(const char* text);
    const char* GetQRCode() const { return QRCode; }
    void SetQRCode(const char* text);
    int32_t GetThirdPartyChannel() const { return ThirdPartyChannel; }
    // Stores 1 when the channel does not speak the device protocol (argument 0); the value.
    int32_t SetThirdPartyChannel(int speaksProtocol);
    const char* GetFirmwareVersion() const { return FirmwareVersion; }
    void SetFirmwareVersion(const char* text);
    const char* GetHardwareVersion() const { return HardwareVersion; }
    void SetHardwareVersion(const char* text);
    const char* GetModel() const { return Model; }
    void SetModel(const char* text);
    int32_t GetBindStatus() const { return BindStatus; }
    void SetBindStatus(int32_t status) { BindStatus = status; }
    int32_t GetCallMode() const { return CallMode; }
    void SetCallMode(int32_t mode) { CallMode = mode; }
    const char* GetProjectID() const { return ProjectID; }
    void SetProjectID(const char* text);
    const char* GetRegionID() const { return RegionID; }
    void SetRegionID(const char* text);
    // "0" for a device without parent.
    const char* GetParentID() const { return ParentID[0] != '\0' ? ParentID : "0"; }
    void SetParentID(const char* text);
    const char* GetDeviceKind() const { return DeviceKind; }
    void SetDeviceKind(const char* text);
    const char* GetProtocol() const { return Protocol; }
    void SetProtocol(const char* text);
    int32_t GetChannelID() const { return ChannelID; }
    void SetChannelID(int32_t id) { ChannelID = id; }
    int32_t GetRemoved() const { return Removed; }
    void SetRemoved(int32_t removed) { Removed = removed; }
    int32_t GetPreviewPermission() const { return PreviewPermission; }
    int32_t GetPlaybackPermission() const { return PlaybackPermission; }
    int32_t GetChannelNum() const { return ModuleSpec.max_channels; }
    bool IsDeviceInfoLoaded() const { return DeviceInfoLoaded != 0; }
    void SetDeviceInfoLoaded(int32_t loaded) { DeviceInfoLoaded = loaded; }

    // ---- blocks and lists ----
    KXWModuleSpec_s* GetModuleSpec() { return &ModuleSpec; }
    int32_t* GetCapabilityInfo() { return CapabilityInfo; }
    IPCAudioConfig_s* GetAudioConfig() { return &AudioConfig; }
    KXWMsgAlarmInfo_s* GetAlarmConfig() { return &AlarmConfig; }
    IPCImageOption_s* GetImageOption() { return &ImageOption; }
    KXWImageSwitch_s* GetImageSwitch() { return &ImageSwitch; }
    IPCImageSettingsValues_s* GetImageSettings() { return &ImageSettings; }
    KXWImageCapability_s* GetImageCapability() { return &ImageCapability; }
    KXWSmartDetectionCapability_s* GetSmartDetection() { return &SmartDetection; }
    KXWMotorCapability_s* GetMotorCapability() { return &MotorCapability; }
    // The PTZ capability block (GetPtzStatus and GetPtzCapability name the same block).
    KXWPTZCapability_s* GetPtzStatus() { return &PtzCapability; }
    KXWPTZCapability_s* GetPtzCapability() { return &PtzCapability; }
    IPCFishEye_s* GetFishEye() { return &FishEye; }
    IPCWifiStatus_s* GetWifiStatus() { return &WifiStatus; }
    KXWVideoEncode_s* GetMainStream() { return &MainStream; }
    KXWVideoEncode_s* GetMinorStream() { return &MinorStream; }
    KXWHardDiskInfo_s* GetSDCardInfo() { return SdCards; }
    KXWHardDiskInfo_s* GetHardDiskInfo() { return HardDisks; }
    KXWParkConfig_s* GetParkConfig() { return &ParkConfig; }
    IPCChannelList* GetChannelList() { return &Channels; }
    KXArrayList<IPCPRESET_s>* GetPresetList() { return &Presets; }
    KXArrayList<KXWPTZTourInfo_s>* GetPtzTourList() { return &PtzTours; }
    KXArrayList<KXWPTZPLAN_s>* GetPtzPlanList() { return &PtzPlans; }
    KXWPTZTourInfo_s* GetFirstPtzTour() const { return PtzTours.Get(0); }
    int32_t GetPlaybackScaleCount() const { return PlaybackScaleCount; }

    // ---- special setters ----
    void StoreAudioCapability(const KXWMicrophoneCapability_s* microphone,
                              const KXWSpeakerCapability_s* speaker);
    // Keeps min(count, 16) "%d/%d" texts of 20 bytes each.
    void ParsePlaybackScales(const char (*texts)[IPC_PLAYBACK_SCALE_TEXT], int count);
    void StoreFishEye(const KXWFishEyeCapability_s* reply);
    void SetModuleSpec(const KXWModuleSpec_s* spec);
    void SetImageOption(const IPCImageOption_s* option);
    void SetImageSwitch(const KXWImageSwitch_s* value);
    void SetImageSettings(const IPCImageSettingsValues_s* values);
    void SetImageCapability(const KXWImageCapability_s* value);
    void SetSmartDetection(const KXWSmartDetectionCapability_s* value);
    void SetMotorCapability(const KXWMotorCapability_s* value);
    void SetPtzCapability(const KXWPTZCapability_s* value);
    void SetAlarmConfig(const KXWMsgAlarmInfo_s* value);
    void SetParkConfig(const KXWParkConfig_s* value);
    void SetMainStream(const KXWVideoEncode_s* value);
    void SetMinorStream(const KXWVideoEncode_s* value);
    void SetZoomRatio(float ratio) { PtzCapability.zoom_ratio = ratio; }
    void SetSDCardCount(int32_t count);
    void SetHardDiskCount(int32_t count);
    void SetStorageLoopStatus(int32_t status) { StorageLoopStatus = status; }
    int32_t GetStorageLoopStatus() const { return StorageLoopStatus; }
    // The status of the named disk or card (2 ready, 4 formatting), or -1 when none has it.
    int GetDiskStatus(const char* diskName) const;

    // ---- capability checks ("channel" is a channel number or -1) ----
    bool IsMotorSupported(int channel) const;
    bool IsPtzSupported(int channel) const;
    bool IsPresetSupported(int channel) const;
    bool IsCalibrateSupported(int channel) const;
    int IsParkSupported() const { return PtzCapability.park_supported; }
    int IsPtzTourSupported() const;
    bool IsPtzPlanSupported() const;
    bool IsZoomSupported() const;
    bool IsExtendedZoomSupported() const;
    bool IsLocalStorageSupported() const;
    bool HasSpeaker() const { return (ModuleSpec.audio & 1) != 0; }
    bool HasMicrophone() const { return (ModuleSpec.audio & 2) != 0; }
    bool IsTwoWayAudioSupported() const { return (ModuleSpec.audio & 3) == 3; }
    bool IsTalkSupported() const;
    bool IsFullDuplexTalkSupported() const;
    bool IsVideoDownloadSupported() const { return (ModuleSpec.download & 1) != 0; }
    bool IsDownloadAllowed() const { return (ModuleSpec.download & 1) != 0; }
    bool IsPlaybackScaleSupported() const { return ModuleSpec.playback_scale != 0; }
    bool IsImageCapabilitySupported() const { return ModuleSpec.image_capability != 0; }
    bool IsSupplementLampSupported() const;
    bool IsWhiteLampSupported() const;
    bool IsWhiteLampLevelSupported() const;
    bool IsFocusSupported() const;
    bool IsAlarmSoundSupported() const;
    bool IsAlarmLightSupported() const;
    bool IsAlarmSoundOrLightSupported() const;
    bool IsSeparateSoundAlarmSupported() const { return (ModuleSpec.msg_alarm_separate_types & 1); }
    bool IsSeparateLightAlarmSupported() const { return (ModuleSpec.msg_alarm_separate_types & 2); }
    bool IsFishEyeDevice() const;
    bool IsChannelOfRecorder() const;
    bool IsStandaloneCamera() const;
    bool IsStorageApiAboveV1() const;
    bool IsCloudStorageSupported() const;
    bool HasGetByPage(int value) const;
    bool IsLimitedChannel() const { return ThirdPartyChannel != 0; }
    bool IsTourSupported(int index, int channel) const;
    int GetTourCapability(int index) const;
    int GetTourListCapability(int index) const;
    int GetAuthEncrypt() const { return ModuleSpec.auth_encrypt; }
    int GetMediaEncryptSupport() const { return ModuleSpec.media_encrypt; }
    int IsCorridorModeSupported() const { return ModuleSpec.corridor_mode; }
    int IsIrisSupported() const { return ModuleSpec.iris_first; }
    int IsMultiSensor() const { return ModuleSpec.multi_sensor; }
    int IsMsgPushSupported() const { return ModuleSpec.msg_push; }
    int IsSmartDetectionSupported() const { return ModuleSpec.smart_detection; }
    int IsWirelessHotspotSupported() const { return ModuleSpec.wireless_hotspot; }
    int IsBacklightCoexistence() const { return ModuleSpec.backlight_coexistence; }
    int IsMsgAlarmSupported() const { return ModuleSpec.msg_alarm; }
    int IsAudioCapabilitySupported() const { return ModuleSpec.audio_capability; }
    int GetFishEyeFlag() const { return ModuleSpec.fish_eye; }

    // The recording time the free space of storage entry `index` holds at the main stream's
    // bitrate, as "%.1f" and the unit text (days, hours or minutes) into `out` (`size` bytes).
    // The hard disks when IsStorageApiAboveV1, else the SD cards. "" for a bitrate <= 0, an
    // entry out of range or a free space that cannot be read. 0, or -1 for "".
    int GetRecordingTimeText(int index, char* out, int size) const;

private:
    // The channel of the number, or null.
    const IPCChannel* findChannel(int channel) const;
    bool channelHas(int channel, int position) const;

    IPCChannelList Channels;
    KXArrayList<IPCPRESET_s> Presets;
    KXArrayList<KXWPTZTourInfo_s> PtzTours;
    KXArrayList<KXWPTZPLAN_s> PtzPlans;
    int32_t DownloadTaskID = 0;
    std::shared_ptr<KXWCOMMHLIPC> Link;
    KXWCOMMHL* ForwardComm = nullptr;
    KXWCOMMEXECUTOR* CommExecutor = nullptr;
    const CommConfig* pCommConfig = nullptr;
};

// The unit texts of the recording-time estimate (message table indexes).
constexpr int IPC_TEXT_DAYS = 153;
constexpr int IPC_TEXT_HOURS = 154;
constexpr int IPC_TEXT_MINUTES = 155;
