/*
 * Loads one device's record from the platform and from the device itself, then puts it into the
 * shared device list. Each step has a send half in OnTaskSendCommand and a read half in
 * OnTaskGetResponse, and the read half picks the next step through Finish, with -1 ending the
 * load. Results gather in the task's own records, device and, for a camera behind a recorder,
 * parentDevice, so the list is not touched until OnTaskStop copies them in under the device lock.
 * Once the platform's details have been read, a later failure costs only the capability data that
 * was not read, and the task still reports success.
 */
#include "core/tasks/zorvaloaddeviceinfotask.h"

#include <cstdio>
#include <cstring>

#include "comm/device/kxwcommhlipc.h"
#include "comm/server/kxwcommhlzorva.h"
#include "core/app/zorvaaccountcontext.h"
#include "core/app/zorvaappcontextinternal.h"
#include "core/app/zorvadevicetask.h"
#include "core/app/zorvamessagetexts.h"
#include "core/store/zorvadevicelistcontext.h"
#include "util/base/kxwlog.h"

namespace {

constexpr int kLogModule = 6;

// The step numbers passed to Finish. A device without a recorder goes 11, 12, 18, 19. A recorder
// channel goes 11, 12, 13, 14, then 18, 19 when its camera's maker passes speaksProtocol, or 15,
// 16, 18, 19 when it does not. A recorder without channels goes from 14 straight to 18 with no
// request sent.
constexpr int kStepDetails = 11;
constexpr int kStepModuleSpec = 12;
constexpr int kStepChannelCount = 13;
constexpr int kStepChannels = 14;
constexpr int kStepOwnModuleSpec = 15;
constexpr int kStepAudio = 16;
constexpr int kStepCapability = 18;
constexpr int kStepImage = 19;

// The capability-load flags of the record, in its order.
constexpr int kLoadedAudio = 1;
// These values index the array GetCapabilityInfo returns. An entry is set to 1 only after its
// section was read and stored, so an unset flag means the section is not known rather than not
// supported.
constexpr int kLoadedMotor = 2;
constexpr int kLoadedPtz = 3;
constexpr int kLoadedScales = 4;
constexpr int kLoadedFishEye = 5;
constexpr int kLoadedImage = 6;
constexpr int kLoadedSmart = 7;

// The playback and preview ways a device that names none gets: p2p and relay.
constexpr int kDefaultWays = 6;
// A recorder plays back at 1/1 to 16/1.
constexpr int kRecorderScales = 5;

// The channel entry's makers whose cameras speak the device protocol themselves.
bool speaksProtocol(int32_t vendor) {
    return vendor == 1 || vendor == 6 || vendor == 7;
}

// The channel number of a channel index.
int ZorvaIndexToNumber(int index) {
    // Indexes count from 0 and the recorder's channel numbers from 1, so index 0 is channel 1.
    return index + 1;
}

// The module-spec value of one character of a channel entry's capability text (counted from 0).
int capabilityAt(const char* text, size_t size, int position) {
    // strnlen keeps the read inside the field even when the text fills it without a NUL, and a
    // position past the end counts as not supported. With the text "0100", position 1 gives 1,
    // while positions 2 and 23 both give 0.
    return strnlen(text, size) > static_cast<size_t>(position) && text[position] == '1' ? 1 : 0;
}

// Fills in only the ways that are still 0, so a value the device reported is kept. It has to run
// after the reply's spec is stored in the record.
void defaultWays(IPCDevice* record) {
    KXWModuleSpec_s* spec = record->GetModuleSpec();
    if (spec->playback == 0) {
        spec->playback = kDefaultWays;
    }
    if (spec->preview == 0) {
        spec->preview = kDefaultWays;
    }
}

const char* idOf(const IPCDevice* record) {
    return record != nullptr ? record->GetCloudDeviceID() : "null";
}

}  // namespace

// pCurrentDevice starts at the task's own device record and moves to parentDevice in readDetails
// if the device turns out to be a recorder channel. Both are members, so the pointer stays valid
// as long as the task does.
ZorvaLoadDeviceInfoTask::ZorvaLoadDeviceInfoTask(uint32_t* requestId,
                                                 ZorvaAppContextInternal* context,
                                                 const char* deviceId)
    : ZorvaSimpleBaseExecutorTask(requestId, context),
      bDetailsLoaded(0),
      pcDeviceID{},
      pCurrentDevice(&device) {
    // A null id becomes an empty text, which OnTaskStart turns into a failed load.
    std::snprintf(pcDeviceID, sizeof(pcDeviceID), "%s", deviceId != nullptr ? deviceId : "");
}

// The callers do not look at the result. A record left without a link shows up later, when a step
// finds GetCommHL null and treats its request as one that could not be sent.
int ZorvaLoadDeviceInfoTask::attachLink(IPCDevice* record, const char* id) {
    if (pAppContext == nullptr) {
        return -1;
    }
    IPCAttachInfo_s info{};
    std::snprintf(info.CloudDeviceID, sizeof(info.CloudDeviceID), "%s", id);
    // Link kind 0: the kind whose link passes through the account's server connection.
    info.LinkKind = 0;
    return IPCDevice::AttachComm(record, &info, pAppContext->GetPlatformComm(),
                                 pAppContext->GetCommExecutor(), pAppContext->GetDeviceCommModel(),
                                 nullptr, 0);
}

// Turns a request that could not be built into a skipped step. A negative result chooses the next
// step here and returns ZORVA_NO_COMM_ID in place of the error, while other results pass through
// as the request's id.
int32_t ZorvaLoadDeviceInfoTask::sentOrGoTo(int32_t sent, int next) {
    if (sent < 0) {
        Finish(next);
        return ZORVA_NO_COMM_ID;
    }
    return sent;
}

// True for a type 0 device with a real parent. A parent of "" or "0" means the device stands
// alone. The answer is meaningful only once readDetails has filled the record.
bool ZorvaLoadDeviceInfoTask::isRecorderChannel() const {
    const char* parent = device.ParentID;
    return device.GetType() == 0 && parent[0] != '\0' && std::strcmp(parent, "0") != 0;
}

void ZorvaLoadDeviceInfoTask::OnTaskStart() {
    if (pcDeviceID[0] == '\0') {
        iError = ZORVA_EC_FAILED;
        Finish(-1);
        return;
    }
    // The platform request needs just the id, but the link is attached now so that the later steps
    // can talk to the device directly. The first step is set in iStep itself, since no earlier
    // step exists to finish.
    device.SetCloudDeviceID(pcDeviceID);
    attachLink(&device, pcDeviceID);
    iStep = kStepDetails;
}

// Returns the id under which the reply will be read, or a negative value when the request could
// not be sent. ZORVA_NO_COMM_ID is returned only after Finish has already chosen where to go, so a
// new branch that skips its request must call Finish first.
int32_t ZorvaLoadDeviceInfoTask::OnTaskSendCommand(int step) {
    KXWMsgQueue* receiver = pAppContext != nullptr ? pAppContext->GetCommQueue(1) : nullptr;
    // A request for a recorder channel names the recorder as parent, so the recorder forwards
    // it; the recorder's own requests name its parent ("0").
    const KXWIPCRoute_s deviceRoute = ZorvaDeviceRoute(device.GetParentID(), -1);
    const KXWIPCRoute_s recorderRoute = ZorvaDeviceRoute(parentDevice.GetParentID(), -1);
    KXWCOMMHLIPC* deviceLink = device.GetCommHL();
    KXWCOMMHLIPC* recorderLink = parentDevice.GetCommHL();
    switch (step) {
        case kStepDetails: {
            KXWCOMMHLZORVA* platform =
                pAppContext != nullptr ? pAppContext->GetPlatformComm() : nullptr;
            return platform != nullptr ? platform->GetDeviceDetails(pcDeviceID, receiver) : -1;
        }
        // Goes to the recorder for a recorder channel and to the device itself otherwise, because
        // readDetails has pointed pCurrentDevice at the right one. Link and route must come from
        // that same record.
        case kStepModuleSpec: {
            KXWCOMMHLIPC* link = pCurrentDevice->GetCommHL();
            const KXWIPCRoute_s route = ZorvaDeviceRoute(pCurrentDevice->GetParentID(), -1);
            return link != nullptr ? link->GetModuleSpec(receiver, route) : -1;
        }
        case kStepChannelCount:
            return recorderLink != nullptr
                       ? recorderLink->GetSystemBasicInfo(1, receiver, recorderRoute)
                       : -1;
        case kStepChannels:
            // With no channels there is no entry to look for, so the channel list and the steps
            // that depend on it are left out.
            if (parentDevice.GetChannelNum() < 1) {
                Finish(kStepCapability);
                return ZORVA_NO_COMM_ID;
            }
            if (recorderLink == nullptr) {
                return -1;
            }
            // A recorder that can page is asked with the wanted channel's number, so index 2 asks
            // for 3. The other request names no channel, which is why readChannels searches the
            // reply by id.
            if (parentDevice.HasGetByPage(1)) {
                return recorderLink->GetChnInfoByPage(ZorvaIndexToNumber(device.GetChannelID()), 1,
                                                      receiver, recorderRoute);
            }
            return recorderLink->GetChmChnInfo(receiver, recorderRoute);
        case kStepOwnModuleSpec:
            return deviceLink != nullptr ? deviceLink->GetModuleSpec(receiver, deviceRoute) : -1;
        case kStepAudio:
            // A request that cannot be built (a recorder without audio asks nothing) skips its
            // step: ending the load here would leave the channel's capability sections unread.
            return sentOrGoTo(recorderLink != nullptr
                                  ? recorderLink->GetAudioCapability(parentDevice.GetModuleSpec(),
                                                                     receiver, recorderRoute)
                                  : -1,
                              kStepCapability);
        case kStepCapability:
            // Nothing to ask (or no link): the image capability step still follows.
            return sentOrGoTo(
                deviceLink != nullptr
                    ? deviceLink->GetCapability(device.GetType(), 1, 0, device.GetModuleSpec(),
                                                receiver, deviceRoute)
                    : -1,
                kStepImage);
        case kStepImage:
            // Without image capability the load is complete, and this step ends it without a
            // request.
            if (!device.IsImageCapabilitySupported()) {
                Finish(-1);
                return ZORVA_NO_COMM_ID;
            }
            // A camera whose image list names no lamp and no focus has no capability section
            // to ask: the load ends here, as it does for an unbuilt step 16 or 18, instead of
            // counting a request that was never built as a failed send.
            return sentOrGoTo(
                deviceLink != nullptr
                    ? deviceLink->GetImageCapability(device.GetModuleSpec(), receiver, deviceRoute)
                    : -1,
                -1);
        default:
            iError = ZORVA_EC_FAILED;
            Finish(-1);
            return ZORVA_NO_COMM_ID;
    }
}

void ZorvaLoadDeviceInfoTask::OnTaskGetResponse(int step) {
    // An error already set ends the load before the reply is read. Whether the task then reports
    // failure is decided in OnTaskStop by bDetailsLoaded.
    if (iError != 0) {
        Finish(-1);
        return;
    }
    switch (step) {
        case kStepDetails:
            readDetails();
            break;
        case kStepModuleSpec:
            readModuleSpec();
            break;
        case kStepChannelCount:
            readChannelCount();
            break;
        case kStepChannels:
            readChannels();
            break;
        case kStepOwnModuleSpec:
            readOwnModuleSpec();
            break;
        case kStepAudio:
            readAudioCapability();
            break;
        case kStepCapability:
            readCapability();
            break;
        case kStepImage:
            readImageCapability();
            break;
        default:
            iError = ZORVA_EC_FAILED;
            Finish(-1);
            break;
    }
}

// The one step whose failure fails the whole task, because without the details there is no record
// worth storing. The details are cleared on both paths, and on success only after the record has
// been filled from them.
void ZorvaLoadDeviceInfoTask::readDetails() {
    KXWCOMMHLZORVA* platform = pAppContext != nullptr ? pAppContext->GetPlatformComm() : nullptr;
    ZorvaDeviceListContext* devices =
        pAppContext != nullptr ? pAppContext->GetDeviceListContext() : nullptr;
    KXWZorvaDevice_s details{};
    if (platform == nullptr || devices == nullptr ||
        platform->OnGetDeviceDetails(iCommID, &details) != 0) {
        KXWZorvaDeviceClear(&details);
        iError = ZORVA_EC_FAILED;
        KXWLogPrint(kLogModule, 2, "ZorvaLoadDeviceInfoTask:: Failed to get device basic info\n");
        Finish(-1);
        return;
    }
    // The channel numbers of cached records are read under lock 0, which the fill takes.
    devices->FillFromDeviceDetails(&device, &details, 1);
    KXWZorvaDeviceClear(&details);
    // This test has to follow the fill, which supplies the type and parent it reads. From here on
    // pCurrentDevice is the recorder for a channel, and the next step asks the recorder for its
    // module spec first.
    if (isRecorderChannel()) {
        attachLink(&parentDevice, device.ParentID);
        pCurrentDevice = &parentDevice;
    }
    // From this point OnTaskStop stores the record and reports success, whatever the later steps
    // bring.
    bDetailsLoaded = 1;
    Finish(kStepModuleSpec);
}

// Reads the spec of pCurrentDevice, which is the recorder for a channel. A failure ends the load
// for a device that stands alone, but a channel goes on with the values set below.
void ZorvaLoadDeviceInfoTask::readModuleSpec() {
    const bool channel = isRecorderChannel();
    pCurrentDevice->SetThirdPartyChannel(1);
    KXWCOMMHLIPC* link = pCurrentDevice->GetCommHL();
    KXWModuleSpec_s spec{};
    int result = link != nullptr ? link->OnGetModuleSpec(iCommID, &spec, "module_spec", -1, 1) : -1;
    if (result != 0) {
        KXWLogPrint(kLogModule, 2,
                    "ZorvaLoadDeviceInfoTask:: Failed to peek module spec info. DeviceID: %s\n",
                    idOf(pCurrentDevice));
        result = -1;
    } else if (channel) {
        parentDevice.SetModuleSpec(&spec);
    } else if (device.GetType() == 0 || device.GetType() == 1) {
        device.SetModuleSpec(&spec);
    }
    // Set after the reply's spec is stored, so the value holds whatever the reply said.
    if (result == 0 && device.GetType() == 1) {
        device.GetModuleSpec()->local_storage = 1;
    }
    if (channel) {
        KXWModuleSpec_s* recorder = parentDevice.GetModuleSpec();
        recorder->local_storage = 1;
        recorder->playback_scale = 1;
        char scales[kRecorderScales][IPC_PLAYBACK_SCALE_TEXT] = {};
        // Builds the texts by doubling: k from 0 to 4 gives "1/1", "2/1", "4/1", "8/1" and "16/1".
        for (int k = 0; k < kRecorderScales; ++k) {
            std::snprintf(scales[k], sizeof(scales[k]), "%d/%d", 1 << k, 1);
        }
        parentDevice.ParsePlaybackScales(scales, kRecorderScales);
        parentDevice.GetCapabilityInfo()[kLoadedScales] = 1;
        // A recorder that cannot report its module spec does not stop its channel's load.
        result = 0;
    }
    // Runs before the error check on purpose: after a failed read the record is still stored by
    // OnTaskStop, and it then has usable playback and preview ways.
    defaultWays(pCurrentDevice);
    if (result != 0) {
        iError = result;
        Finish(-1);
        return;
    }
    Finish(channel ? kStepChannelCount : kStepCapability);
}

void ZorvaLoadDeviceInfoTask::readChannelCount() {
    KXWCOMMHLIPC* link = parentDevice.GetCommHL();
    int amount = 0;
    if (link == nullptr || link->OnGetSystemBasicInfo(iCommID, &amount) != 0) {
        // The recorder's record is still stored after this failure, so the count is set to 0
        // rather than left at an older value.
        parentDevice.GetModuleSpec()->max_channels = 0;
        iError = ZORVA_EC_FAILED;
        KXWLogPrint(kLogModule, 2,
                    "ZorvaLoadDeviceInfoTask:: failed to get the channel num from device. "
                    "DeviceID: %s\n",
                    idOf(&parentDevice));
        Finish(-1);
        return;
    }
    parentDevice.GetModuleSpec()->max_channels = amount;
    parentDevice.EnsureChannels();
    Finish(kStepChannels);
}

// Finds the wanted channel's entry in the recorder's reply and takes the channel's basic abilities
// from it. An empty reply, a missing link or a list without the channel is no error: the channel's
// spec then stays as it was and the load goes on.
void ZorvaLoadDeviceInfoTask::readChannels() {
    KXWCOMMHLIPC* link = parentDevice.GetCommHL();
    const int count =
        link != nullptr ? link->GetInstanceCount("id", "chn_info", iCommID, "chm") : 0;
    int result = 0;
    if (count > ZORVA_DEVICE_INFO_MAX_CHANNELS) {
        KXWLogPrint(kLogModule, 2,
                    "ZorvaLoadDeviceInfoTask:: Too many device channel. DeviceID: %s\n",
                    idOf(&parentDevice));
        result = -1;
    }
    // Entries carry channel numbers, so a device at channel index 2 looks for the entry with id 3.
    const int wanted = device.GetChannelID() + 1;
    for (int i = 0; result == 0 && i < count; ++i) {
        KXWChmChannelInfo_s entry{};
        if (link->OnGetChmChnInfo(iCommID, i, &entry) != 0) {
            KXWLogPrint(kLogModule, 2,
                        "ZorvaLoadDeviceInfoTask:: Failed to peek channel info from comm stash. "
                        "DeviceID: %s\n",
                        idOf(&parentDevice));
            result = -1;
            break;
        }
        // The range is checked before the id is compared, so a bad entry ahead of the wanted one
        // fails the step. Entries behind the wanted one are not looked at, as the loop stops
        // there.
        if (entry.id < 1 || entry.id > ZORVA_DEVICE_INFO_MAX_CHANNELS) {
            KXWLogPrint(kLogModule, 2,
                        "ZorvaLoadDeviceInfoTask:: Channel id is too big or too small. "
                        "DeviceID: %s\n",
                        idOf(&parentDevice));
            result = -1;
            break;
        }
        if (entry.id != wanted) {
            continue;
        }
        // What the recorder knows of its camera stands in for a module spec the camera may not
        // have.
        const char* text = entry.capability;
        const size_t size = sizeof(entry.capability);
        KXWModuleSpec_s* spec = device.GetModuleSpec();
        // Positions count from 0, so 23 is the text's 24th character. A text too short for a
        // position turns that ability off.
        spec->motor = capabilityAt(text, size, 23);
        spec->ptz = capabilityAt(text, size, 15);
        spec->lens_mask = capabilityAt(text, size, 24);
        spec->image_capability = capabilityAt(text, size, 8);
        spec->smart_detection = capabilityAt(text, size, 13);
        // Two abilities share this value: position 38 gives bit 0 and position 16 gives bit 1, the
        // shift binding tighter than the OR. Both set give 3, position 16 alone gives 2 and
        // position 38 alone gives 1.
        spec->audio = capabilityAt(text, size, 38) | capabilityAt(text, size, 16) << 1;
        // This flag decides the next step below: makers 1, 6 and 7 set it and go straight to the
        // capability step, and the others are asked for their own module spec first.
        device.SetThirdPartyChannel(speaksProtocol(entry.vendor) ? 1 : 0);
        break;
    }
    if (result != 0) {
        iError = result;
        Finish(-1);
        return;
    }
    Finish(device.GetThirdPartyChannel() != 0 ? kStepCapability : kStepOwnModuleSpec);
}

// When this read fails, the abilities taken from the recorder's channel entry stay in the record,
// and so they still reach the device list through OnTaskStop.
void ZorvaLoadDeviceInfoTask::readOwnModuleSpec() {
    KXWCOMMHLIPC* link = device.GetCommHL();
    KXWModuleSpec_s spec{};
    const int result =
        link != nullptr ? link->OnGetModuleSpec(iCommID, &spec, "module_spec", -1, 1) : -1;
    if (result != 0) {
        KXWLogPrint(kLogModule, 2,
                    "ZorvaLoadDeviceInfoTask:: Failed to peek module spec info.DeviceID:%s\n",
                    idOf(&device));
    } else {
        device.SetModuleSpec(&spec);
    }
    defaultWays(&device);
    if (result != 0) {
        iError = ZORVA_EC_FAILED;
        Finish(-1);
        return;
    }
    Finish(kStepAudio);
}

// Reads the recorder's audio, not the channel's, and stores it in parentDevice. The reads form a
// chain in which the first failure stops the rest, so nothing is stored and the flag stays unset
// unless all of them worked.
void ZorvaLoadDeviceInfoTask::readAudioCapability() {
    KXWCOMMHLIPC* link = parentDevice.GetCommHL();
    if (link != nullptr && parentDevice.IsAudioCapabilitySupported() != 0) {
        int64_t value = 0;
        int result = link->OnGetAudioCapabilityValue(iCommID, &value);
        KXWSpeakerCapability_s speaker{};
        KXWMicrophoneCapability_s microphone{};
        const int32_t own[] = {-1};
        const bool withSpeaker = parentDevice.HasSpeaker();
        const bool withMicrophone = parentDevice.HasMicrophone();
        if (result == 0 && withSpeaker) {
            result = link->OnGetSpeakerCapability(iCommID, own, 1, &speaker);
        }
        if (result == 0 && withMicrophone) {
            result = link->OnGetMicrophoneCapability(iCommID, own, 1, &microphone);
        }
        if (result == 0) {
            // A half the recorder does not have is passed as null, so that its zeroed structure is
            // not taken for a real capability.
            parentDevice.StoreAudioCapability(withMicrophone ? &microphone : nullptr,
                                              withSpeaker ? &speaker : nullptr);
            parentDevice.GetCapabilityInfo()[kLoadedAudio] = 1;
        } else {
            iError = ZORVA_EC_FAILED;
        }
    }
    Finish(kStepCapability);
}

// Reads each section under the same kind of support test on the record, stores it and sets its
// load flag. The results are ORed together, so 0, -1 and 0 combine to -1: one failed section marks
// the whole step as failed, while the sections that were read keep their data and flags.
void ZorvaLoadDeviceInfoTask::readCapability() {
    KXWCOMMHLIPC* link = device.GetCommHL();
    int32_t* loaded = device.GetCapabilityInfo();
    // Every section the device offers is read, also after one that failed.
    int result = link != nullptr ? 0 : -1;
    const bool readable = link != nullptr;
    // Motor, message push and smart detection are read for type 0 devices only; the sections
    // further down depend on the ability alone.
    if (readable && device.GetType() == 0) {
        if (device.IsMotorSupported(-1)) {
            KXWMotorCapability_s motor{};
            const int read = link->OnGetMotorCapability(iCommID, &motor, -1, -1);
            if (read == 0) {
                device.SetMotorCapability(&motor);
                loaded[kLoadedMotor] = 1;
            }
            result |= read;
        }
        if (device.IsMsgPushSupported() != 0) {
            int32_t enabled = 0;
            const int32_t channel[] = {0};
            const int read = link->OnGetMsgPushInfo(&enabled, iCommID, 0, channel, 1);
            if (read == 0) {
                // Message push has no load flag; after a failed read the earlier value stays.
                device.MsgPushEnabled = enabled;
            }
            result |= read;
        }
        if (device.IsSmartDetectionSupported() != 0) {
            KXWSmartDetectionCapability_s smart{};
            const int read = link->OnGetSmartDetectionCapability(iCommID, &smart, -1, -1);
            if (read == 0) {
                device.SetSmartDetection(&smart);
                loaded[kLoadedSmart] = 1;
            }
            result |= read;
        }
    }
    if (readable && device.IsTwoWayAudioSupported()) {
        KXWSpeakerCapability_s speaker{};
        KXWMicrophoneCapability_s microphone{};
        const int read = link->OnGetAudioCapability(iCommID, &speaker, &microphone);
        if (read == 0) {
            device.StoreAudioCapability(&microphone, &speaker);
            loaded[kLoadedAudio] = 1;
        }
        result |= read;
    }
    // A recorder channel is left out because readModuleSpec has already given its recorder the
    // fixed list of scales.
    if (readable && device.IsPlaybackScaleSupported() && !isRecorderChannel()) {
        KXWScaleCapability_s scales[KXW_SCALE_CAPABILITY_COUNT] = {};
        int32_t count = 0;
        const int read = link->OnGetPlaybackScaleCapability(iCommID, scales, &count);
        if (read == 0) {
            char texts[KXW_SCALE_CAPABILITY_COUNT][IPC_PLAYBACK_SCALE_TEXT] = {};
            for (int32_t i = 0; i < count && i < KXW_SCALE_CAPABILITY_COUNT; ++i) {
                // The precision limits the read to the field's size, so a value that fills its
                // field without a NUL is not read past its end.
                std::snprintf(texts[i], sizeof(texts[i]), "%.*s",
                              static_cast<int>(sizeof(scales[i].value)), scales[i].value);
            }
            device.ParsePlaybackScales(texts, count);
            loaded[kLoadedScales] = 1;
        }
        result |= read;
    }
    if (readable && device.GetFishEyeFlag() != 0) {
        KXWFishEyeCapability_s fishEye{};
        const int read = link->OnGetFishEye(iCommID, &fishEye, -1, -1);
        if (read == 0) {
            device.StoreFishEye(&fishEye);
            loaded[kLoadedFishEye] = 1;
        }
        result |= read;
    }
    if (readable && device.IsPtzSupported(-1)) {
        KXWPTZCapability_s ptz{};
        const int read = link->OnGetPtzCapability(&ptz, iCommID, -1, -1);
        if (read == 0) {
            device.SetPtzCapability(&ptz);
            loaded[kLoadedPtz] = 1;
        }
        result |= read;
    }
    if (result != 0) {
        iError = ZORVA_EC_FAILED;
        KXWLogPrint(kLogModule, 2,
                    "ZorvaLoadDeviceInfoTask:: failed to get the capability infomation. "
                    "DeviceID: %s\n",
                    idOf(&device));
    } else {
        // Marks the record as loaded only when each section that was tried has been read. The
        // image step follows in both cases and does not change this mark.
        device.SetDeviceInfoLoaded(1);
    }
    Finish(kStepImage);
}

// The two bits of image_list choose what is read: bit 4 the first section and bit 8 the other. A
// list of 12 passes 1, 0, 1 and a list of 4 passes 1, 0, 0. These choices must match what the
// request asked for.
void ZorvaLoadDeviceInfoTask::readImageCapability() {
    KXWCOMMHLIPC* link = device.GetCommHL();
    const int32_t images = device.GetModuleSpec()->image_list;
    KXWImageCapability_s capability{};
    // The request asks the supplement and smart white lamps (and focus); the clear-licence
    // section is not asked, so it is not read.
    const int read = link != nullptr ? link->OnGetImageCapability(iCommID, &capability,
                                                                  (images & 4) != 0 ? 1 : 0, 0,
                                                                  (images & 8) != 0 ? 1 : 0, -1, -1)
                                     : -1;
    if (read == 0) {
        device.SetImageCapability(&capability);
        device.GetCapabilityInfo()[kLoadedImage] = 1;
    } else {
        iError = ZORVA_EC_FAILED;
    }
    Finish(-1);
}

// The caller must hold the device lock, since the search, the insertion and the copy have to be
// one step for other users of the list. An existing record is updated in place, so its address in
// the list does not change.
void ZorvaLoadDeviceInfoTask::storeLocked(const IPCDevice& record) {
    ZorvaDeviceListContext* devices = pAppContext->GetDeviceListContext();
    const char* id = record.GetCloudDeviceID();
    IPCDevice* cached = devices->GetDevice(id, 0, 1);
    if (cached == nullptr) {
        auto* fresh = new IPCDevice();
        fresh->SetCloudDeviceID(id);
        // The new record belongs to this method until the list has accepted it. After a refusal it
        // is deleted here, and nothing is stored for this id.
        if (devices->AddDeviceRecord(id, fresh, 0) != 0) {
            delete fresh;
            return;
        }
        cached = fresh;
    }
    // The cached record gets a link of its own; a request already in flight holds the old one
    // until its reply is read.
    attachLink(cached, id);
    IPCDevice::CopyTo(&record, cached);
}

void ZorvaLoadDeviceInfoTask::OnTaskStop() {
    ZorvaDeviceListContext* devices =
        pAppContext != nullptr ? pAppContext->GetDeviceListContext() : nullptr;
    // Success depends on the details alone. If the audio or image step fails, the error is cleared
    // here and the caller gets a success; if the details could not be read, iError stays set and
    // the list is left untouched.
    if (bDetailsLoaded != 0) {
        // Later steps only leave their load flags unset.
        iError = 0;
        iRval = 0;
        if (devices != nullptr) {
            devices->LockDevices();
            // Channel and recorder are stored under one hold of the lock, so whoever takes it next
            // finds both.
            storeLocked(device);
            // An empty id means that no recorder was loaded for this device.
            if (parentDevice.GetCloudDeviceID()[0] != '\0') {
                storeLocked(parentDevice);
            }
            devices->UnlockDevices();
            // Follows the unlock, so the refresh does not run while this task holds the device
            // lock.
            ZorvaAccountContext* account = pAppContext->GetAccountContext();
            if (account != nullptr && account->IsCloudAccount() != 0) {
                pAppContext->RefreshPipeDevices();
            }
        }
    }
    PostResultFromStash(ZORVA_TEXT_SUCCESS, ZORVA_TEXT_FAILURE, ZORVA_TEXT_NETWORK_TIMEOUT,
                        ZORVA_RESULT_PLAIN, -1, -1, nullptr);
}
