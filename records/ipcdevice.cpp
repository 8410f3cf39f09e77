/*
 * Keeps the record of one device: its settings, its channel and tour lists, its link to the
 * communication engine and its reach state per link kind. Replies and list entries come in through
 * setters that cut texts and bound most counts to the record's fixed arrays, and the capability
 * checks later answer from those stored values without asking the device. AttachComm builds the
 * link after dropping the old one, and the link is shared, so it can outlive the record.
 * ProtocolState packs two bits per link kind, and four methods read or change it by the same
 * layout.
 */
#include "records/ipcdevice.h"

#include <cstdio>
#include <cstring>
#include <new>
#include <type_traits>

#include "comm/device/kxwcommhlipc.h"
#include "comm/engine/kxwcommexecutor.h"
#include "records/zorvaregiondevice.h"
#include "util/base/kxwbytecopy.h"
#include "util/base/kxwmessagetext.h"
#include "util/base/kxwstring.h"

namespace {

// strncpy semantics that always terminate: at most size - 1 bytes; null empties.
void copyText(char* field, size_t size, const char* text) {
    // size has to be at least 1, since a terminator is written in every case.
    if (text == nullptr) {
        field[0] = '\0';
        return;
    }
    // strnlen stops after size - 1 bytes, so text may lack a terminator if it is at least that
    // long: a field of 8 keeps "abcdefg" of "abcdefghij". memmove allows text to lie inside the
    // field itself.
    const size_t length = strnlen(text, size - 1);
    std::memmove(field, text, length);
    field[length] = '\0';
}

// Takes the size from the array type, so a call cannot pass a wrong one; a plain pointer does not
// match and needs the form above.
template <size_t N>
void copyText(char (&field)[N], const char* text) {
    copyText(field, N, text);
}

// "%d.%d" of a version text; false when the major number cannot be read.
bool readVersion(const char* text, int* major, int* minor) {
    *major = 0;
    *minor = 0;
    // One number is enough: "2" reads as major 2 with minor left at 0, and text without a leading
    // number gives false.
    return std::sscanf(text, "%d.%d", major, minor) >= 1;
}

// Turns a rate code into Hz, for example 3 into 44100; a code outside 0 to 4 gives 0.
int sampleRateOf(int code) {
    static constexpr int kRates[] = {8000, 16000, 22050, 44100, 48000};
    return code >= 0 && code < 5 ? kRates[code] : 0;
}

// A range of two zeros stands for an absent capability, hence the exact comparison.
bool either(const float (&range)[2]) {
    return range[0] != 0.0f || range[1] != 0.0f;
}

// Makes `to` hold copies of the items of `from`, in order. The items `to` already holds are
// overwritten in place (a record is copied again and again with the same lists, so the copy
// allocates only for a list that grew).
template <typename T>
int copyList(const KXArrayList<T>& from, KXArrayList<T>* to) {
    // A failed item sets the result to -1 but does not end the loop, so the items after it are
    // still tried.
    int result = 0;
    int32_t kept = 0;
    for (int32_t i = 0; i < from.count; ++i) {
        const T* item = from.Get(i);
        // Null items are skipped, so kept can fall behind i and the copy can be shorter than
        // from.count.
        if (item == nullptr) {
            continue;
        }
        if (kept < to->count) {
            static_assert(std::is_trivially_copyable<T>::value, "copied as bytes");
            KXWCopyBytes(to->items[kept++], item, sizeof(T));
            continue;
        }
        T* copy = new (std::nothrow) T(*item);
        // An item that could not be added still belongs to this function and is deleted here;
        // deleting null does nothing.
        if (copy == nullptr || to->Add(copy) != 0) {
            delete copy;
            result = -1;
            continue;
        }
        ++kept;
    }
    // Drops what the target held beyond the copied items: two items copied over a list of five
    // leave three to remove. Removing from the end leaves the kept positions unchanged.
    while (to->count > kept) {
        to->RemoveAt(to->count - 1);
    }
    return result;
}

}  // namespace

void IPCChannel::SetDeviceID(const char* id) {
    copyText(DeviceID, id);
}

void IPCChannel::SetName(const char* name) {
    copyText(Name, name);
}

int IPCChannel::HasCapability(int position) const {
    // Positions count from 1, so "0100" has position 2 set. The length test below refuses position
    // 5 of that text, as bytes after the terminator may be left from an earlier, longer value.
    if (position < 1 || position > IPC_CHANNEL_CAPABILITY_SIZE - 1) {
        return 0;
    }
    return strnlen(Capability, sizeof(Capability)) >= static_cast<size_t>(position) &&
                   Capability[position - 1] == '1'
               ? 1
               : 0;
}

// The base is value-initialized first, then Reset puts in the defaults that are not zero, so a new
// record and a reset one start alike.
IPCDevice::IPCDevice() : IPCDeviceFields() {
    Reset();
}

IPCDevice::~IPCDevice() {
    // The lists delete their items with them.
    DetachLink();
}

void IPCDevice::Reset() {
    // Assigns the whole base at once, so the particular defaults have to come after it or they
    // would be overwritten.
    static_cast<IPCDeviceFields&>(*this) = IPCDeviceFields();
    DeviceID = -1;
    Port = 80;
    Permission = -1;
    ModuleSpec.multi_user = 1;
    Channels.Clear();
    PtzTours.Clear();
    PtzPlans.Clear();
    DownloadTaskID = 0;
}

void IPCDevice::DetachLink() {
    // Other holders (senders with a request in flight) keep the link alive and registered; the
    // last one lets it go.
    Link.reset();
}

void IPCDevice::ResetAndDetach() {
    // The link goes first, while the record's fields still describe it.
    DetachLink();
    Reset();
}

int IPCDevice::CopyTo(const IPCDevice* source, IPCDevice* destination) {
    if (source == nullptr || destination == nullptr) {
        return -1;
    }
    if (source == destination) {
        return 0;
    }
    // Copies the base as one block; the lists hold pointers to items of their own and are copied
    // item by item below.
    static_cast<IPCDeviceFields&>(*destination) = static_cast<const IPCDeviceFields&>(*source);
    int result = copyList(source->Channels, &destination->Channels);
    // The tours are copied even when the channels failed, so -1 means an incomplete copy, not an
    // untouched destination.
    if (copyList(source->PtzTours, &destination->PtzTours) != 0) {
        result = -1;
    }
    return result;
}

int IPCDevice::AttachComm(IPCDevice* record, const IPCAttachInfo_s* info, KXWCOMMHL* forward,
                          KXWCOMMEXECUTOR* executor, const CommConfig* config,
                          const KXWShareEntry_s* shares, int shareCount) {
    (void)shares;
    (void)shareCount;
    if (record == nullptr || info == nullptr) {
        return -1;
    }
    // The old link goes before the new one is made. Its deleter holds the executor it was
    // registered with, so it is unregistered there even if another executor is passed now.
    record->DetachLink();
    record->pCommConfig = config;
    // Only link kind 0 goes through the forward connection; with another kind the new link gets a
    // null engine.
    record->ForwardComm = info->LinkKind == 0 ? forward : nullptr;
    record->CommExecutor = executor;
    record->SetCloudDeviceID(info->CloudDeviceID);
    // Attaching marks this kind as reachable before any traffic has shown it.
    if (info->LinkKind >= 0 && info->LinkKind < IPC_LINK_KINDS) {
        record->SetProtocolState(1, info->LinkKind);
    }
    KXWCOMMUNICATION* engine =
        record->ForwardComm != nullptr ? record->ForwardComm->GetComm() : nullptr;
    auto* link = new (std::nothrow)
        KXWCOMMHLIPC(engine, config, record->Address, record->Port, KXWIPC_PROTOCOL);
    // The record then has no link, though its configuration, executor and cloud ID have already
    // been replaced.
    if (link == nullptr) {
        return -1;
    }
    // The deleter runs when the last holder lets go: no sweep touches the engine once it is
    // unregistered, so deleting it afterwards is safe.
    record->Link = std::shared_ptr<KXWCOMMHLIPC>(link, [executor](KXWCOMMHLIPC* doomed) {
        if (executor != nullptr) {
            executor->UnregisterComm(doomed->GetComm());
        }
        delete doomed;
    });
    // The cloud ID is handed to the link only when the forward connection is already logged in.
    if (record->ForwardComm != nullptr && record->ForwardComm->IsLoggedIn() != 0) {
        link->SetDeviceID(record->CloudDeviceID);
    }
    // Registration comes last, so the executor does not meet a link that is still being set up.
    if (executor != nullptr) {
        executor->RegisterComm(link->GetComm());
    }
    return 0;
}

void IPCDevice::FillFromRegionDevice(const ZorvaRegionDevice* entry) {
    if (entry == nullptr) {
        return;
    }
    SetCloudDeviceID(entry->pcDeviceID);
    SetAlias(entry->pcDeviceName);
    SetParentID(entry->pcParentID);
    SetUsername(entry->pcUsername);
    SetPassword(entry->pcPassword);
    copyText(ModuleSpec.cloud_storage_version, entry->cloudStorageVersion);
    ChannelID = entry->iChannelID;
    // The status is taken over bit for bit, so it has to use the two-bit layout of
    // SetProtocolState. It also replaces the states gathered so far for other link kinds.
    ProtocolState = static_cast<uint32_t>(entry->iDeviceStatus);
    ModuleSpec.media_encrypt = entry->bMediaEncrypt;
    ModuleSpec.auth_encrypt = entry->bAuthEncrypt;
    ModuleSpec.msg_push = entry->bMsgPush;
    // Download, playback and preview are each kept twice, in ModuleSpec and in a field of the
    // record; both have to change together.
    ModuleSpec.download = entry->iDownloadType;
    ModuleSpec.playback = entry->iPlayback;
    ModuleSpec.preview = entry->iPreview;
    DownloadType = entry->iDownloadType;
    PlaybackPermission = entry->iPlayback;
    PreviewPermission = entry->iPreview;
    // copyVersions reads from[i] up to the record's own list size, which stays in bounds only
    // while both tables are equally long.
    static_assert(ZORVA_REGION_DEVICE_VERSIONS == KXW_MODULE_SPEC_LIST_SIZE, "version tables");
    auto copyVersions = [](char(*to)[KXW_MODULE_SPEC_TEXT_SIZE], int32_t* toCount,
                           const char(*from)[ZORVA_REGION_DEVICE_VERSION_SIZE], int32_t count) {
        // A negative count becomes 0 and one above the list size becomes that size, so the stored
        // count can be used as a loop bound.
        const int32_t n = count < 0                           ? 0
                          : count > KXW_MODULE_SPEC_LIST_SIZE ? KXW_MODULE_SPEC_LIST_SIZE
                                                              : count;
        // Runs over the whole table, not just n entries, so a shorter list leaves nothing behind
        // from an earlier, longer one.
        for (int32_t i = 0; i < KXW_MODULE_SPEC_LIST_SIZE; ++i) {
            copyText(to[i], KXW_MODULE_SPEC_TEXT_SIZE, i < n ? from[i] : "");
        }
        *toCount = n;
    };
    copyVersions(ModuleSpec.streaming_support_versions, &ModuleSpec.streaming_version_count,
                 entry->ppcStreamSupportVersion, entry->iStreamSupportVersionNum);
    copyVersions(ModuleSpec.relay_support_versions, &ModuleSpec.relay_version_count,
                 entry->ppcRelaySupportVersion, entry->iRelaySupportVersionNum);
    copyVersions(ModuleSpec.p2p_support_versions, &ModuleSpec.p2p_version_count,
                 entry->ppcP2PSupportVersion, entry->iP2PSupportVersionNum);
    // The extra streams follow the same rule as the versions: bounded count, and zeros in the
    // entries past it.
    const int32_t streams = entry->iExStreamsNum < 0 ? 0
                            : entry->iExStreamsNum > KXW_MODULE_SPEC_LIST_SIZE
                                ? KXW_MODULE_SPEC_LIST_SIZE
                                : entry->iExStreamsNum;
    for (int32_t i = 0; i < KXW_MODULE_SPEC_LIST_SIZE; ++i) {
        ModuleSpec.exstreams[i] = i < streams ? entry->piExStreams[i] : 0;
    }
    ModuleSpec.exstream_count = streams;
    Permission = entry->iPermission;
}

void IPCDevice::EnsureChannels() {
    // Only ever adds: with 2 channels present and max_channels 4 it creates numbers 2 and 3, and a
    // lower maximum removes none.
    const int32_t wanted = ModuleSpec.max_channels;
    for (int32_t number = Channels.count; number < wanted; ++number) {
        auto* channel = new (std::nothrow) IPCChannel();
        // Running out of memory leaves a shorter list; a later call goes on from the count
        // reached.
        if (channel == nullptr) {
            return;
        }
        channel->ChannelNumber = number;
        if (Channels.Add(channel) != 0) {
            delete channel;
            return;
        }
    }
}

// ---- reach state ----

void IPCDevice::SetProtocolState(int state, int kind) {
    // For all kinds together only -1 has an effect, which forgets every state; 0 and 1 are
    // ignored.
    if (kind == IPC_LINK_ALL) {
        if (state == -1) {
            ProtocolState = 0;
        }
        return;
    }
    if (kind < 0 || kind >= IPC_LINK_KINDS) {
        return;
    }
    // Each kind owns two neighbouring bits, the lower for state 0 and the upper for state 1. Kind
    // 1 has off = 4 and on = 8, so setting state 1 turns 4 into 8; each of the two states clears
    // the other's bit.
    const uint32_t off = 1u << (2 * kind);
    const uint32_t on = 1u << (2 * kind + 1);
    switch (state) {
        case 0:
            ProtocolState = (ProtocolState | off) & ~on;
            break;
        case 1:
            ProtocolState = (ProtocolState | on) & ~off;
            break;
        case -1:
            // Neither bit set means the state is unknown, which GetProtocolState reports as -1.
            ProtocolState &= ~(off | on);
            break;
        default:
            break;
    }
}

int IPCDevice::GetProtocolState(int kind) const {
    // For all kinds the answer is the raw bit field, not a state, with -1 in place of an empty
    // one.
    if (kind == IPC_LINK_ALL) {
        return ProtocolState == 0 ? -1 : static_cast<int>(ProtocolState);
    }
    if (kind < 0 || kind >= IPC_LINK_KINDS) {
        return -1;
    }
    // The lower bit is tested first, so it decides if a status taken from a region entry has both
    // bits set.
    if (ProtocolState & (1u << (2 * kind))) {
        return 0;
    }
    return (ProtocolState & (1u << (2 * kind + 1))) ? 1 : -1;
}

bool IPCDevice::IsProtocolSupported(int kind) const {
    // True only for a known state 1; an unknown kind answers false just like state 0.
    return kind >= 0 && kind < IPC_LINK_KINDS && (ProtocolState & (1u << (2 * kind + 1))) != 0;
}

bool IPCDevice::HasProtocolState(int kind) const {
    if (kind == IPC_LINK_ALL) {
        return ProtocolState != 0;
    }
    // Tests both bits of the kind at once, for kind 2 the mask 48, so a known state 0 counts as
    // well.
    return kind >= 0 && kind < IPC_LINK_KINDS && (ProtocolState & (3u << (2 * kind))) != 0;
}

// ---- text setters ----

void IPCDevice::SetCloudDeviceID(const char* text) {
    // As in the setters that follow, null empties the field and a text too long for it is cut.
    copyText(CloudDeviceID, text);
}
void IPCDevice::SetAlias(const char* text) {
    copyText(Alias, text);
}
void IPCDevice::SetAddress(const char* text) {
    copyText(Address, text);
}
void IPCDevice::SetMac(const char* text) {
    copyText(MAC, text);
}
void IPCDevice::SetUsername(const char* text) {
    copyText(Username, text);
}
void IPCDevice::SetPassword(const char* text) {
    copyText(Password, text);
}
void IPCDevice::SetQRCode(const char* text) {
    copyText(QRCode, text);
}
void IPCDevice::SetFirmwareVersion(const char* text) {
    copyText(FirmwareVersion, text);
}
void IPCDevice::SetHardwareVersion(const char* text) {
    copyText(HardwareVersion, text);
}
void IPCDevice::SetModel(const char* text) {
    copyText(Model, text);
}
void IPCDevice::SetProjectID(const char* text) {
    copyText(ProjectID, text);
}
void IPCDevice::SetRegionID(const char* text) {
    copyText(RegionID, text);
}
void IPCDevice::SetParentID(const char* text) {
    copyText(ParentID, text);
}
void IPCDevice::SetDeviceKind(const char* text) {
    copyText(DeviceKind, text);
}
void IPCDevice::SetProtocol(const char* text) {
    copyText(Protocol, text);
}

int32_t IPCDevice::SetThirdPartyChannel(int speaksProtocol) {
    // The stored flag is the opposite of the argument: a channel that does not speak the protocol
    // gets 1. The zoom and local storage checks depend on it.
    ThirdPartyChannel = speaksProtocol == 0 ? 1 : 0;
    return ThirdPartyChannel;
}

// ---- special setters ----

void IPCDevice::StoreAudioCapability(const KXWMicrophoneCapability_s* microphone,
                                     const KXWSpeakerCapability_s* speaker) {
    // A null part leaves its settings as they were, so either half can be stored without the
    // other.
    if (microphone != nullptr) {
        AudioConfig.Vad = microphone->vad;
        AudioConfig.Aec = microphone->aec;
        AudioConfig.MicrophoneVolume = microphone->volume;
    }
    if (speaker != nullptr) {
        AudioConfig.SpeakerVolume = speaker->volume;
    }
    // Looks at the stored flags, so those from an earlier call count when microphone is null. With
    // both at zero CallMode is left as it is.
    if (AudioConfig.Vad != 0 || AudioConfig.Aec != 0) {
        CallMode = 1;
    }
    if (speaker != nullptr) {
        int32_t count = speaker->sampling_rate_count;
        count = count < 0 ? 0 : count > IPC_SAMPLE_RATES ? IPC_SAMPLE_RATES : count;
        // Rewrites the whole table: codes 0 and 1 with a count of 2 give 8000 and 16000, then
        // zeros. An unknown code stays in the count with rate 0, so a reader has to expect zeros.
        for (int32_t i = 0; i < IPC_SAMPLE_RATES; ++i) {
            AudioConfig.SampleRates[i] = i < count ? sampleRateOf(speaker->sampling_rates[i]) : 0;
        }
        AudioConfig.SampleRateCount = count;
    }
}

void IPCDevice::ParsePlaybackScales(const char (*texts)[IPC_PLAYBACK_SCALE_TEXT], int count) {
    // Cleared first, because sscanf leaves untouched what it cannot read: "1/8" gives 1 and 8, "4"
    // gives 4 and 0, and unreadable text gives two zeros but still counts.
    std::memset(PlaybackScales, 0, sizeof(PlaybackScales));
    const int n = texts == nullptr || count < 0 ? 0
                  : count > IPC_PLAYBACK_SCALES ? IPC_PLAYBACK_SCALES
                                                : count;
    PlaybackScaleCount = n;
    for (int i = 0; i < n; ++i) {
        // The source text may fill its field without a terminator; the extra zero byte supplies
        // one for sscanf.
        char text[IPC_PLAYBACK_SCALE_TEXT + 1] = {};
        std::memcpy(text, texts[i], IPC_PLAYBACK_SCALE_TEXT);
        std::sscanf(text, "%d/%d", &PlaybackScales[i][0], &PlaybackScales[i][1]);
    }
}

void IPCDevice::StoreFishEye(const KXWFishEyeCapability_s* reply) {
    // Starts from a blank block, so a null reply clears what was known and no old mode flag
    // survives a new reply.
    FishEye = IPCFishEye_s();
    if (reply == nullptr) {
        return;
    }
    // Bounds the loop over set_modes to two entries, whatever count the reply gives.
    const int32_t setCount = reply->set_mode_count < 0   ? 0
                             : reply->set_mode_count > 2 ? 2
                                                         : reply->set_mode_count;
    for (int32_t i = 0; i < setCount; ++i) {
        // The flags are indexed by mode value, not by position, so modes 1, 0 and modes 0, 1 both
        // set the two flags. IsFishEyeDevice relies on them.
        if (reply->set_modes[i] == 0) {
            FishEye.ModeFlags[0] = 1;
        } else if (reply->set_modes[i] == 1) {
            FishEye.ModeFlags[1] = 1;
        }
    }
    std::memcpy(FishEye.SetModes, reply->set_modes, sizeof(FishEye.SetModes));
    FishEye.SetModeCount = reply->set_mode_count;
    std::memcpy(FishEye.TopDisplayModes, reply->top_display_modes, sizeof(FishEye.TopDisplayModes));
    FishEye.TopDisplayModeCount = reply->top_display_mode_count;
    std::memcpy(FishEye.WallDisplayModes, reply->wall_display_modes,
                sizeof(FishEye.WallDisplayModes));
    FishEye.WallDisplayModeCount = reply->wall_display_mode_count;
    FishEye.InvalidPixel = reply->invalid_pixel;
    FishEye.OsdInVideo = reply->osd_in_video;
    FishEye.VideoType = reply->video_type;
    FishEye.CenterCalibration = reply->center_calibration;
    // The reply gives these in ten-thousandths, so 5000 becomes 0.5.
    FishEye.CircleCenterX = static_cast<float>(reply->circle_center_x) / 10000.0f;
    FishEye.CircleCenterY = static_cast<float>(reply->circle_center_y) / 10000.0f;
    FishEye.Radius = static_cast<float>(reply->radius) / 10000.0f;
}

// Generates setters that replace a whole block. Null leaves the stored block alone, unlike the
// text setters, where it empties the field.
#define IPC_BLOCK_SETTER(name, type, field)   \
    void IPCDevice::name(const type* value) { \
        if (value != nullptr) {               \
            field = *value;                   \
        }                                     \
    }
IPC_BLOCK_SETTER(SetModuleSpec, KXWModuleSpec_s, ModuleSpec)
IPC_BLOCK_SETTER(SetImageOption, IPCImageOption_s, ImageOption)
IPC_BLOCK_SETTER(SetImageSwitch, KXWImageSwitch_s, ImageSwitch)
IPC_BLOCK_SETTER(SetImageSettings, IPCImageSettingsValues_s, ImageSettings)
IPC_BLOCK_SETTER(SetImageCapability, KXWImageCapability_s, ImageCapability)
IPC_BLOCK_SETTER(SetSmartDetection, KXWSmartDetectionCapability_s, SmartDetection)
IPC_BLOCK_SETTER(SetMotorCapability, KXWMotorCapability_s, MotorCapability)
IPC_BLOCK_SETTER(SetAlarmConfig, KXWMsgAlarmInfo_s, AlarmConfig)
IPC_BLOCK_SETTER(SetParkConfig, KXWParkConfig_s, ParkConfig)
IPC_BLOCK_SETTER(SetMainStream, KXWVideoEncode_s, MainStream)
IPC_BLOCK_SETTER(SetMinorStream, KXWVideoEncode_s, MinorStream)
#undef IPC_BLOCK_SETTER

void IPCDevice::SetPtzCapability(const KXWPTZCapability_s* value) {
    if (value != nullptr) {
        // The zoom ratio is the PTZ status task's, not the capability reply's.
        const float ratio = PtzCapability.zoom_ratio;
        PtzCapability = *value;
        PtzCapability.zoom_ratio = ratio;
    }
}

void IPCDevice::SetSDCardCount(int32_t count) {
    // Kept within the array, since the count bounds the walk over the entries in GetDiskStatus.
    SdCardCount = count < 0 ? 0 : count > IPC_SD_CARDS ? IPC_SD_CARDS : count;
}

void IPCDevice::SetHardDiskCount(int32_t count) {
    HardDiskCount = count < 0 ? 0 : count > IPC_HARD_DISKS ? IPC_HARD_DISKS : count;
}

int IPCDevice::GetDiskStatus(const char* diskName) const {
    if (diskName == nullptr) {
        return -1;
    }
    // Memory cards are searched before hard disks and the first matching name wins. Each loop also
    // checks the array size, so it does not depend on the count having come through its setter.
    for (int32_t i = 0; i < SdCardCount && i < IPC_SD_CARDS; ++i) {
        if (std::strncmp(SdCards[i].disk_name, diskName, KXW_DISK_NAME_SIZE) == 0) {
            return SdCards[i].status;
        }
    }
    for (int32_t i = 0; i < HardDiskCount && i < IPC_HARD_DISKS; ++i) {
        if (std::strncmp(HardDisks[i].disk_name, diskName, KXW_DISK_NAME_SIZE) == 0) {
            return HardDisks[i].status;
        }
    }
    return -1;
}

// ---- capability checks ----

const IPCChannel* IPCDevice::findChannel(int channel) const {
    // A negative number means no particular channel: the checks built on this then go by the
    // device-wide values alone.
    if (channel < 0) {
        return nullptr;
    }
    for (int32_t i = 0; i < Channels.count; ++i) {
        const IPCChannel* c = Channels.Get(i);
        // Matches the stored number, not the position in the list.
        if (c != nullptr && c->ChannelNumber == channel) {
            return c;
        }
    }
    return nullptr;
}

bool IPCDevice::channelHas(int channel, int position) const {
    const IPCChannel* c = findChannel(channel);
    // An unknown channel has no capability, so it answers false instead of failing.
    return c != nullptr && c->HasCapability(position) != 0;
}

bool IPCDevice::IsMotorSupported(int channel) const {
    // The device-wide flag is enough; otherwise the channel's own capability text decides. The PTZ
    // and preset checks work the same way.
    return ModuleSpec.motor != 0 || channelHas(channel, 16);
}

bool IPCDevice::IsPtzSupported(int channel) const {
    return ModuleSpec.ptz != 0 || channelHas(channel, 8);
}

bool IPCDevice::IsPresetSupported(int channel) const {
    return MotorCapability.preset != 0 || PtzCapability.preset_supported != 0 ||
           channelHas(channel, 21);
}

bool IPCDevice::IsCalibrateSupported(int channel) const {
    // The ptz flag selects which block is asked: MotorCapability without it, PtzCapability with
    // it. If that block says no, the channel's position 18 can still grant it.
    if (ModuleSpec.ptz == 0) {
        if (MotorCapability.calibrate != 0) {
            return true;
        }
    } else if (PtzCapability.home_position_mode > 0 || PtzCapability.calibrate_supported != 0) {
        return true;
    }
    return channelHas(channel, 18);
}

int IPCDevice::IsPtzTourSupported() const {
    // Returns the stored value itself, so callers should test for nonzero and not for 1.
    return Type != 0 ? 0 : PtzCapability.tour_supported;
}

bool IPCDevice::IsPtzPlanSupported() const {
    // The plan flag alone is not enough; the first supported type must be filled in as well.
    return Type == 0 && PtzCapability.plan_supported != 0 &&
           PtzCapability.plan_support_types[0] != 0;
}

bool IPCDevice::IsZoomSupported() const {
    // A third-party channel is judged by the ptz flag alone, without a look at the position range.
    if (ThirdPartyChannel != 0) {
        return ModuleSpec.ptz != 0;
    }
    return either(PtzCapability.position_zoom_range);
}

bool IPCDevice::IsExtendedZoomSupported() const {
    // Needs the app's multiple range and the lowest bit of the method, so method 3 passes and 2
    // does not. The final test then repeats the rule of IsZoomSupported.
    if (!either(PtzCapability.app_zoom_multiple_range) ||
        (PtzCapability.extend_zoom_method & 1) == 0) {
        return false;
    }
    return ThirdPartyChannel == 0 ? either(PtzCapability.position_zoom_range) : ModuleSpec.ptz != 0;
}

bool IPCDevice::IsLocalStorageSupported() const {
    return ModuleSpec.local_storage != 0 && ThirdPartyChannel == 0;
}

bool IPCDevice::IsTalkSupported() const {
    // A camera without a parent (none given, or "0") may talk by itself; one below a parent also
    // needs channel_talk. Either way Vad or Aec must be set.
    const bool may = Type != 0 || ParentID[0] == '\0' || std::strcmp(ParentID, "0") == 0 ||
                     ModuleSpec.channel_talk != 0;
    return may && (AudioConfig.Vad != 0 || AudioConfig.Aec != 0);
}

bool IPCDevice::IsFullDuplexTalkSupported() const {
    // channel_talk does not help here, so a camera below a parent has no full duplex even where
    // IsTalkSupported says yes, and Vad alone does not suffice.
    const bool may = Type != 0 || ParentID[0] == '\0' || std::strcmp(ParentID, "0") == 0;
    return may && AudioConfig.Aec != 0;
}

bool IPCDevice::IsSupplementLampSupported() const {
    // The bits of image_list count only while image_capability is set; the lamp and focus checks
    // below share this condition.
    return ModuleSpec.image_capability != 0 && (ModuleSpec.image_list & 4) != 0;
}

bool IPCDevice::IsWhiteLampSupported() const {
    return ModuleSpec.image_capability != 0 && (ModuleSpec.image_list & 8) != 0;
}

bool IPCDevice::IsWhiteLampLevelSupported() const {
    // Adds the image capability reply to the module flags, so it stays false until that reply has
    // been stored.
    return IsWhiteLampSupported() && ImageCapability.white_lamp != 0;
}

bool IPCDevice::IsFocusSupported() const {
    return ModuleSpec.image_capability != 0 && (ModuleSpec.image_list & 16) != 0 &&
           ImageCapability.focus_supported != 0;
}

bool IPCDevice::IsAlarmSoundSupported() const {
    // A type listed in either word counts: types 2 with separate types 1 combine to 3, so both
    // sound and light are supported.
    return ((ModuleSpec.msg_alarm_types | ModuleSpec.msg_alarm_separate_types) & 1) != 0;
}

bool IPCDevice::IsAlarmLightSupported() const {
    return ((ModuleSpec.msg_alarm_types | ModuleSpec.msg_alarm_separate_types) & 2) != 0;
}

bool IPCDevice::IsAlarmSoundOrLightSupported() const {
    return ((ModuleSpec.msg_alarm_types | ModuleSpec.msg_alarm_separate_types) & 3) != 0;
}

bool IPCDevice::IsFishEyeDevice() const {
    // The module flag alone does not suffice; StoreFishEye must also have found mode 0 or mode 1
    // in a reply.
    return ModuleSpec.fish_eye != 0 && (FishEye.ModeFlags[0] != 0 || FishEye.ModeFlags[1] != 0);
}

bool IPCDevice::IsChannelOfRecorder() const {
    return Type == 0 && std::strcmp(ParentID, "0") != 0;
}

bool IPCDevice::IsStandaloneCamera() const {
    return Type == 0 && ParentID[0] == '0';
}

bool IPCDevice::IsStorageApiAboveV1() const {
    // Other types, and cameras below a parent, answer true without their version being read.
    if (Type != 0 || (ParentID[0] != '\0' && std::strcmp(ParentID, "0") != 0)) {
        return true;
    }
    int major = 0;
    int minor = 0;
    char text[KXW_MODULE_SPEC_TEXT_SIZE];
    copyText(text, ModuleSpec.storage_api_version);
    // Only the major number counts: "2.0" is above, "1.9" is not, and an unreadable version is not
    // either.
    return readVersion(text, &major, &minor) && major > 1;
}

bool IPCDevice::IsCloudStorageSupported() const {
    int major = 0;
    int minor = 0;
    char text[KXW_MODULE_SPEC_TEXT_SIZE];
    copyText(text, ModuleSpec.cloud_storage_version);
    // True from version 1.0 on: "1.0" gives 10, while "0.9" gives 9.
    return readVersion(text, &major, &minor) && major * 10 + minor >= 10;
}

bool IPCDevice::HasGetByPage(int value) const {
    for (int32_t entry : ModuleSpec.support_get_by_page) {
        if (entry == value) {
            return true;
        }
    }
    return false;
}

bool IPCDevice::IsTourSupported(int index, int channel) const {
    (void)index;
    (void)channel;
    // Tours are a property of the whole device, so every index and channel gets the same answer.
    return IsPtzTourSupported() != 0;
}

int IPCDevice::GetTourCapability(int index) const {
    (void)index;
    return Type != 0 || IsChannelOfRecorder() ? 0 : PtzCapability.tour_supported;
}

int IPCDevice::GetTourListCapability(int index) const {
    return GetTourCapability(index);
}

int IPCDevice::GetRecordingTimeText(int index, char* out, int size) const {
    if (out == nullptr || size <= 0) {
        return -1;
    }
    // Emptied up front, so the failures below leave an empty text and not the caller's old one.
    out[0] = '\0';
    const KXWHardDiskInfo_s* entry = nullptr;
    // The storage version chooses the table: hard disks above version 1, memory cards otherwise.
    // The index is checked against the table's size, not against the number of disks present.
    if (IsStorageApiAboveV1()) {
        entry = index >= 0 && index < IPC_HARD_DISKS ? &HardDisks[index] : nullptr;
    } else {
        entry = index >= 0 && index < IPC_SD_CARDS ? &SdCards[index] : nullptr;
    }
    const double bitrate = static_cast<double>(MainStream.bitrate);
    // The bitrate is a divisor below, so without a known main stream there is no estimate.
    if (entry == nullptr || bitrate <= 0.0) {
        return -1;
    }
    char space[KXW_DISK_SPACE_SIZE];
    copyText(space, entry->video_free_space);
    const int64_t bytes = space[0] != '\0' ? KXWParseSizeText(space) : -1;
    if (bytes < 0) {
        return -1;
    }
    // Bytes become kilobits, which divided by a bitrate in kilobits per second give seconds.
    const double x = static_cast<double>(bytes) / 1024.0 * 8.0;
    // Averages the time at full bitrate and at 30 percent of it, in days. With 64 GiB free at
    // 2048, x is 536870912 and the times are 262144 s and about 873813 s; their mean of 567979 s
    // prints as 6.6 days.
    double value = (x / (0.3 * bitrate) + x / bitrate) / 3600.0 / 24.0 * 0.5;
    int unit = IPC_TEXT_DAYS;
    // At one unit or less the next smaller one is used: 0.5 days prints as 12.0 hours, and 0.03
    // days are 0.72 hours, hence 43.2 minutes.
    if (value <= 1.0) {
        value *= 24.0;
        unit = IPC_TEXT_HOURS;
        if (value <= 1.0) {
            value *= 60.0;
            unit = IPC_TEXT_MINUTES;
        }
    }
    char unitText[512] = {};
    KXWGetMessageText(unitText, unit);
    const int written = std::snprintf(out, static_cast<size_t>(size), "%.1f%s", value, unitText);
    // A text that does not fit is dropped entirely, since a cut number or unit would mislead.
    if (written < 0 || written >= size) {
        out[0] = '\0';
        return -1;
    }
    return 0;
}
