// The device record: its reset state, reach state, capability checks, copies and its shared
// device link registered with a comm executor.

#include "records/ipcdevice.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "comm/device/ipc_fixture.h"
#include "comm/engine/kxwcommexecutor.h"

namespace {

// Exercises IPCDevice by writing its fields, calling its methods and comparing the answers with
// expected values. allChecks holds a table of named predicates, and trueChecks reduces a record to
// the names that hold, so a capability test compares the whole set and a check that turns on by
// surprise fails just like one that stays off. The link tests attach a comm to a KXWCOMMEXECUTOR
// and use registrations to see when it enters and leaves the slots. In those tests the executor is
// declared before the records, so it is destroyed after them and is still there when a record lets
// go of its link.
KXWPTZTourInfo_s* newTour(int32_t id, const char* name) {
    // The braces value-initialise the struct, so a test that sets just the id and name doesn't
    // compare leftover memory.
    auto* tour = new KXWPTZTourInfo_s{};
    tour->id = id;
    // snprintf cuts a long name to the field and still terminates it.
    std::snprintf(tour->name, sizeof(tour->name), "%s", name);
    return tour;
}

using Check = std::function<bool(const IPCDevice&)>;

// The name is a plain pointer, so it has to outlive the table; the string literals used below do.
struct NamedCheck {
    const char* name;
    // Takes the record as const, so running one check can't change the answer of the next through
    // this reference.
    Check check;
};

// Every capability check of the record, as a bool.
const std::vector<NamedCheck>& allChecks() {
    // Built on the first call and shared by every later one. Checks that take a channel get -1,
    // which names no channel, so they answer from the device's own flags. Checks that return a
    // number are compared with 0 to fit the bool signature. A new entry here takes part in every
    // CapabilityCase, so each case that turns it on must list its name too.
    static const std::vector<NamedCheck> checks = {
        {"IsMotorSupported", [](const IPCDevice& d) { return d.IsMotorSupported(-1); }},
        {"IsPtzSupported", [](const IPCDevice& d) { return d.IsPtzSupported(-1); }},
        {"IsPresetSupported", [](const IPCDevice& d) { return d.IsPresetSupported(-1); }},
        {"IsCalibrateSupported", [](const IPCDevice& d) { return d.IsCalibrateSupported(-1); }},
        {"IsParkSupported", [](const IPCDevice& d) { return d.IsParkSupported() != 0; }},
        {"IsPtzTourSupported", [](const IPCDevice& d) { return d.IsPtzTourSupported() != 0; }},
        {"IsPtzPlanSupported", [](const IPCDevice& d) { return d.IsPtzPlanSupported(); }},
        {"IsZoomSupported", [](const IPCDevice& d) { return d.IsZoomSupported(); }},
        {"IsExtendedZoomSupported", [](const IPCDevice& d) { return d.IsExtendedZoomSupported(); }},
        {"IsLocalStorageSupported", [](const IPCDevice& d) { return d.IsLocalStorageSupported(); }},
        {"HasSpeaker", [](const IPCDevice& d) { return d.HasSpeaker(); }},
        {"HasMicrophone", [](const IPCDevice& d) { return d.HasMicrophone(); }},
        {"IsTwoWayAudioSupported", [](const IPCDevice& d) { return d.IsTwoWayAudioSupported(); }},
        {"IsTalkSupported", [](const IPCDevice& d) { return d.IsTalkSupported(); }},
        {"IsFullDuplexTalkSupported",
         [](const IPCDevice& d) { return d.IsFullDuplexTalkSupported(); }},
        {"IsVideoDownloadSupported",
         [](const IPCDevice& d) { return d.IsVideoDownloadSupported(); }},
        {"IsDownloadAllowed", [](const IPCDevice& d) { return d.IsDownloadAllowed(); }},
        {"IsPlaybackScaleSupported",
         [](const IPCDevice& d) { return d.IsPlaybackScaleSupported(); }},
        {"IsImageCapabilitySupported",
         [](const IPCDevice& d) { return d.IsImageCapabilitySupported(); }},
        {"IsSupplementLampSupported",
         [](const IPCDevice& d) { return d.IsSupplementLampSupported(); }},
        {"IsWhiteLampSupported", [](const IPCDevice& d) { return d.IsWhiteLampSupported(); }},
        {"IsWhiteLampLevelSupported",
         [](const IPCDevice& d) { return d.IsWhiteLampLevelSupported(); }},
        {"IsFocusSupported", [](const IPCDevice& d) { return d.IsFocusSupported(); }},
        {"IsAlarmSoundSupported", [](const IPCDevice& d) { return d.IsAlarmSoundSupported(); }},
        {"IsAlarmLightSupported", [](const IPCDevice& d) { return d.IsAlarmLightSupported(); }},
        {"IsAlarmSoundOrLightSupported",
         [](const IPCDevice& d) { return d.IsAlarmSoundOrLightSupported(); }},
        {"IsSeparateSoundAlarmSupported",
         [](const IPCDevice& d) { return d.IsSeparateSoundAlarmSupported(); }},
        {"IsSeparateLightAlarmSupported",
         [](const IPCDevice& d) { return d.IsSeparateLightAlarmSupported(); }},
        {"IsFishEyeDevice", [](const IPCDevice& d) { return d.IsFishEyeDevice(); }},
        {"IsChannelOfRecorder", [](const IPCDevice& d) { return d.IsChannelOfRecorder(); }},
        {"IsStandaloneCamera", [](const IPCDevice& d) { return d.IsStandaloneCamera(); }},
        {"IsStorageApiAboveV1", [](const IPCDevice& d) { return d.IsStorageApiAboveV1(); }},
        {"IsCloudStorageSupported", [](const IPCDevice& d) { return d.IsCloudStorageSupported(); }},
        {"HasGetByPage(1)", [](const IPCDevice& d) { return d.HasGetByPage(1); }},
        {"IsDeviceInfoLoaded", [](const IPCDevice& d) { return d.IsDeviceInfoLoaded(); }},
        {"IsLimitedChannel", [](const IPCDevice& d) { return d.IsLimitedChannel(); }},
        {"IsTourSupported", [](const IPCDevice& d) { return d.IsTourSupported(0, 0); }},
        {"GetTourListCapability", [](const IPCDevice& d) { return d.GetTourListCapability(0); }},
        {"GetAuthEncrypt", [](const IPCDevice& d) { return d.GetAuthEncrypt() != 0; }},
        {"GetMediaEncryptSupport", [](const IPCDevice& d) { return d.GetMediaEncryptSupport(); }},
        {"IsCorridorModeSupported", [](const IPCDevice& d) { return d.IsCorridorModeSupported(); }},
        {"IsIrisSupported", [](const IPCDevice& d) { return d.IsIrisSupported() != 0; }},
        {"IsMultiSensor", [](const IPCDevice& d) { return d.IsMultiSensor() != 0; }},
    };
    return checks;
}

// The names of the checks that answer true.
std::vector<std::string> trueChecks(const IPCDevice& d) {
    // The names come out in table order, not sorted; a caller that expects more than one name has
    // to sort both sides before comparing.
    std::vector<std::string> names;
    for (const NamedCheck& c : allChecks()) {
        if (c.check(d)) {
            names.push_back(c.name);
        }
    }
    return names;
}

// How many slots of the executor hold the context.
int registrations(KXWCOMMEXECUTOR& executor, KXWCOMMUNICATION* comm) {
    // Counts matches instead of stopping at the first, so a comm registered twice gives 2 and
    // fails a test that expects 1. The comm is compared by address and never dereferenced, which
    // lets tests ask about a comm after its last holder has let go.
    int count = 0;
    // The slot count and the slots are read inside one lock, so the loop bound belongs to the same
    // state as the entries it walks.
    executor.LockExecutor();
    for (int i = 0; i < executor.GetSlotCount(); ++i) {
        count += executor.GetSlots()[i] == comm ? 1 : 0;
    }
    executor.UnlockExecutor();
    return count;
}

// Builds the attach request for a device id and link kind, with all other fields zeroed. The id
// must fit CloudDeviceID together with its terminator, because strcpy does not check the length.
IPCAttachInfo_s attachInfo(const char* id, int kind) {
    IPCAttachInfo_s info{};
    std::strcpy(info.CloudDeviceID, id);
    info.LinkKind = kind;
    return info;
}

TEST(IPCDeviceTest, FreshRecordHoldsResetValues) {
    // A new record: DeviceID -1, Port 80, Permission -1, "multi_user" 1, empty texts, lists and
    // link; only IsChannelOfRecorder holds (an empty ParentID counts as a channel).
    auto d = std::make_unique<IPCDevice>();
    EXPECT_EQ(d->GetDeviceID(), -1);
    EXPECT_EQ(d->GetPort(), 80);
    EXPECT_EQ(d->GetPermission(), -1);
    EXPECT_EQ(d->GetModuleSpec()->multi_user, 1);
    EXPECT_STREQ(d->GetCloudDeviceID(), "");
    EXPECT_STREQ(d->GetAlias(), "");
    // The getter answers "0" although the field itself is empty. IsChannelOfRecorder still holds
    // below, so an empty parent and a stored "0" are different states behind the same getter text.
    EXPECT_STREQ(d->GetParentID(), "0");
    EXPECT_EQ(d->GetChannelList()->Count(), 0);
    EXPECT_EQ(d->GetPresetList()->Count(), 0);
    EXPECT_EQ(d->GetPtzTourList()->Count(), 0);
    EXPECT_EQ(d->GetPtzPlanList()->Count(), 0);
    EXPECT_EQ(d->GetCommHL(), nullptr);
    // -1 means that neither bit of the kind is set, as opposed to 0 for offline.
    EXPECT_EQ(d->GetProtocolState(0), -1);
    // For IPC_LINK_ALL the getter returns the whole word, except that an empty word reads as -1
    // instead of 0.
    EXPECT_EQ(d->GetProtocolState(IPC_LINK_ALL), -1);
    // Comparing the full list also proves that every other check in the table is false on a new
    // record.
    EXPECT_EQ(trueChecks(*d), std::vector<std::string>{"IsChannelOfRecorder"});
}

TEST(IPCDeviceTest, ReachStatePerKind) {
    // Two bits per kind: the "offline" bit wins when both are set; unknown states and kinds
    // change nothing; (-1, 4) clears the word.
    IPCDevice d;
    for (int kind = 0; kind < IPC_LINK_KINDS; ++kind) {
        // Kind k owns bits 2k and 2k+1, so kind 2 gets 3 << 4 = 0x30. Setting both bits makes the
        // contradictory state that has to read as 0.
        d.ProtocolState = 3u << (2 * kind);
        EXPECT_EQ(d.GetProtocolState(kind), 0) << kind;
        EXPECT_TRUE(d.HasProtocolState(kind));
        // Starts from both bits set, so the setter must also clear the offline bit; if it only
        // added its own bit, the state would still read 0.
        d.SetProtocolState(1, kind);
        EXPECT_EQ(d.GetProtocolState(kind), 1) << kind;
        EXPECT_TRUE(d.IsProtocolSupported(kind));
        d.SetProtocolState(0, kind);
        EXPECT_EQ(d.GetProtocolState(kind), 0) << kind;
        // A kind can have a known state and still not be supported: state 0 is known, but only
        // state 1 counts as supported here.
        EXPECT_FALSE(d.IsProtocolSupported(kind));
        // Clears the pair, which takes the kind back to "no state known" rather than to offline.
        d.SetProtocolState(-1, kind);
        EXPECT_EQ(d.GetProtocolState(kind), -1) << kind;
        EXPECT_FALSE(d.HasProtocolState(kind));
    }
    // 0x96 is binary 10 01 01 10, so each of the four pairs holds one set bit and a stray write to
    // a pair is likely to show in the comparison below.
    d.ProtocolState = 0x96;
    // State 5 is not a state, and 7 and -1 are not kinds; all three calls must leave the word as
    // it was.
    d.SetProtocolState(5, 0);
    d.SetProtocolState(1, 7);
    d.SetProtocolState(0, -1);
    EXPECT_EQ(d.ProtocolState, 0x96u);
    EXPECT_EQ(d.GetProtocolState(IPC_LINK_ALL), 0x96);
    // An unknown kind reads the same as a kind without a state.
    EXPECT_EQ(d.GetProtocolState(5), -1);
    d.SetProtocolState(-1, IPC_LINK_ALL);
    EXPECT_EQ(d.ProtocolState, 0u);
    EXPECT_FALSE(d.HasProtocolState(IPC_LINK_ALL));
}

TEST(IPCDeviceTest, AttachCommRegistersOneSharedLink) {
    // Kind 2: no forward comm, bit 5 set and bit 4 cleared; the link is registered once and
    // unregistered only when its last holder (a sender with a request in flight) lets go.
    KXWCOMMEXECUTOR executor;
    ASSERT_EQ(executor.Init(8), 0);
    ipctest::IpcClient forwardHolder;
    IPCDevice d;
    // Seeds the lower bit of kind 2's pair, bits 4 and 5, so that the check after attaching proves
    // the bit was cleared and not just never set.
    d.ProtocolState = 1u << 4;
    d.SetAddress("127.0.0.1");
    const IPCAttachInfo_s info = attachInfo("cam-2", 2);
    // A forward client is passed even though kind 2 does not use one; the null GetForwardComm
    // below shows that the kind decides, not the argument.
    ASSERT_EQ(IPCDevice::AttachComm(&d, &info, forwardHolder.client.get(), &executor,
                                    &ipctest::deviceSchema(), nullptr, 0),
              0);
    EXPECT_EQ(d.GetForwardComm(), nullptr);
    // Compares the whole word, so attaching must not touch the bits of other kinds either.
    EXPECT_EQ(d.ProtocolState, 1u << 5);
    EXPECT_STREQ(d.GetCloudDeviceID(), "cam-2");
    ASSERT_NE(d.GetCommHL(), nullptr);
    // Kept as a raw pointer, which holds no reference and so does not delay the unregistering
    // tested below.
    KXWCOMMUNICATION* first = d.GetCommHL()->GetComm();
    EXPECT_EQ(registrations(executor, first), 1);

    // Takes a second reference to the link, in the role of a sender whose request is still running
    // while the record moves on.
    std::shared_ptr<KXWCOMMHLIPC> sender = d.ShareCommHL();
    // Same device id but kind 0, which makes the second attach replace the link and this time take
    // the forward client.
    const IPCAttachInfo_s again = attachInfo("cam-2", 0);
    ASSERT_EQ(IPCDevice::AttachComm(&d, &again, forwardHolder.client.get(), &executor,
                                    &ipctest::deviceSchema(), nullptr, 0),
              0);
    EXPECT_EQ(d.GetForwardComm(), forwardHolder.client.get());
    // The record hands back the client itself, while the link holds that client's comm.
    EXPECT_EQ(d.GetCommHL()->GetForwardComm(), forwardHolder.client->GetComm());
    // The sender keeps the old link alive, so its address cannot have been reused and the
    // inequality proves there is a new object.
    EXPECT_NE(d.GetCommHL(), sender.get());
    // The replaced link still serves its sender.
    EXPECT_EQ(registrations(executor, first), 1);
    // Old and new link are registered side by side, so the executor needs a free slot for the new
    // one before the old one leaves.
    EXPECT_EQ(registrations(executor, d.GetCommHL()->GetComm()), 1);
    // Drops the last reference to the first link; this, and not the second attach, is what takes
    // it out of the executor.
    sender.reset();
    EXPECT_EQ(registrations(executor, first), 0);

    KXWCOMMUNICATION* second = d.GetCommHL()->GetComm();
    // Nobody shares the second link, so detaching the record releases it at once.
    d.ResetAndDetach();
    EXPECT_EQ(d.GetCommHL(), nullptr);
    EXPECT_EQ(registrations(executor, second), 0);
}

TEST(IPCDeviceTest, RecordWithLinkUnregistersWhenDestroyed) {
    // Destroying the record lets go of its link.
    KXWCOMMEXECUTOR executor;
    ASSERT_EQ(executor.Init(4), 0);
    // Declared outside the block so that its address can still be looked up after the record is
    // gone.
    KXWCOMMUNICATION* comm = nullptr;
    {
        IPCDevice d;
        const IPCAttachInfo_s info = attachInfo("cam-1", 1);
        // Kind 1 attaches without any forward client.
        ASSERT_EQ(IPCDevice::AttachComm(&d, &info, nullptr, &executor, &ipctest::deviceSchema(),
                                        nullptr, 0),
                  0);
        comm = d.GetCommHL()->GetComm();
        EXPECT_EQ(registrations(executor, comm), 1);
    }
    // The block's end destroyed the record, which held the sole reference to the link.
    EXPECT_EQ(registrations(executor, comm), 0);
}

// One fixture: setup changes a record whose parent is already "0", and expected lists the checks
// that must then hold. IsStandaloneCamera is left out of expected because the loop adds it where
// it applies.
struct CapabilityCase {
    const char* name;
    std::function<void(IPCDevice&)> setup;
    std::vector<std::string> expected;
};

TEST(IPCDeviceTest, CapabilityChecksOverModuleSpecs) {
    // Each fixture turns on exactly the checks listed (the empty ParentID of a fresh record
    // is set to "0" first, so that it is a stand-alone camera unless the case says otherwise).
    const std::vector<CapabilityCase> cases = {
        {"audio speaker", [](IPCDevice& d) { d.ModuleSpec.audio = 1; }, {"HasSpeaker"}},
        {"audio both",
         [](IPCDevice& d) { d.ModuleSpec.audio = 3; },
         {"HasSpeaker", "HasMicrophone", "IsTwoWayAudioSupported"}},
        {"empty parent", [](IPCDevice& d) { d.SetParentID(""); }, {"IsChannelOfRecorder"}},
        {"storage 1.3 parent 0",
         [](IPCDevice& d) { std::strcpy(d.ModuleSpec.storage_api_version, "1.3"); },
         {}},
        {"storage 2.0 parent 0",
         [](IPCDevice& d) { std::strcpy(d.ModuleSpec.storage_api_version, "2.0"); },
         {"IsStorageApiAboveV1"}},
        {"storage 1.3 parent 55",
         [](IPCDevice& d) {
             std::strcpy(d.ModuleSpec.storage_api_version, "1.3");
             // Version "1.3" fails with parent "0" but passes here, so it is the parent, not the
             // version, that makes IsStorageApiAboveV1 hold.
             d.SetParentID("55");
         },
         {"IsChannelOfRecorder", "IsStorageApiAboveV1"}},
        {"cloud 0.9",
         [](IPCDevice& d) { std::strcpy(d.ModuleSpec.cloud_storage_version, "0.9"); },
         {}},
        {"cloud 1.0",
         [](IPCDevice& d) { std::strcpy(d.ModuleSpec.cloud_storage_version, "1.0"); },
         {"IsCloudStorageSupported"}},
        {"zoom range, own protocol",
         [](IPCDevice& d) { d.PtzCapability.position_zoom_range[1] = 30.0f; },
         {"IsZoomSupported"}},
        {"zoom range, third-party channel",
         [](IPCDevice& d) {
             d.PtzCapability.position_zoom_range[1] = 30.0f;
             // The same zoom range as in the case before no longer gives zoom once the channel is
             // third-party.
             d.SetThirdPartyChannel(0);
         },
         {"IsLimitedChannel"}},
        {"ptz, third-party channel",
         [](IPCDevice& d) {
             // On a third-party channel the ptz flag still gives both PTZ and zoom, unlike the
             // position range above.
             d.ModuleSpec.ptz = 1;
             d.SetThirdPartyChannel(0);
         },
         {"IsPtzSupported", "IsZoomSupported", "IsLimitedChannel"}},
        {"extended zoom",
         [](IPCDevice& d) {
             d.PtzCapability.position_zoom_range[0] = 1.0f;
             d.PtzCapability.app_zoom_multiple_range[1] = 4.0f;
             d.PtzCapability.extend_zoom_method = 1;
         },
         {"IsZoomSupported", "IsExtendedZoomSupported"}},
        {"plan on a camera",
         [](IPCDevice& d) {
             d.PtzCapability.plan_supported = 1;
             d.PtzCapability.plan_support_types[0] = 1;
         },
         {"IsPtzPlanSupported"}},
        {"plan on a recorder",
         [](IPCDevice& d) {
             // The plan fields match the camera case; Type 1 alone turns the plan check off and
             // the storage check on.
             d.Type = 1;
             d.PtzCapability.plan_supported = 1;
             d.PtzCapability.plan_support_types[0] = 1;
         },
         {"IsStorageApiAboveV1"}},
        {"tour on a camera",
         [](IPCDevice& d) { d.PtzCapability.tour_supported = 1; },
         {"IsPtzTourSupported", "IsTourSupported", "GetTourListCapability"}},
        {"tour on a recorder's channel",
         [](IPCDevice& d) {
             d.PtzCapability.tour_supported = 1;
             // With a parent the tour itself stays supported, but GetTourListCapability no longer
             // holds, unlike on the camera above.
             d.SetParentID("55");
         },
         {"IsPtzTourSupported", "IsChannelOfRecorder", "IsStorageApiAboveV1", "IsTourSupported"}},
        {"separate alarm sound",
         [](IPCDevice& d) { d.ModuleSpec.msg_alarm_separate_types = 1; },
         {"IsAlarmSoundSupported", "IsAlarmSoundOrLightSupported",
          "IsSeparateSoundAlarmSupported"}},
        {"focus needs the image-capability value",
         [](IPCDevice& d) {
             d.ModuleSpec.image_capability = 1;
             // 16 | 8 is 24. With image_capability at 1 this gives the white lamp but neither
             // focus nor the white lamp level.
             d.ModuleSpec.image_list = 16 | 8;
         },
         {"IsImageCapabilitySupported", "IsWhiteLampSupported"}},
        {"fisheye flag and a display mode",
         [](IPCDevice& d) {
             d.ModuleSpec.fish_eye = 1;
             // The reply lives only until setup returns, while the checks run afterwards, so the
             // record must not depend on this pointer.
             KXWFishEyeCapability_s reply{};
             reply.set_modes[0] = 1;
             reply.set_mode_count = 1;
             d.StoreFishEye(&reply);
         },
         {"IsFishEyeDevice"}},
        {"recorder talks with aec",
         [](IPCDevice& d) {
             d.Type = 1;
             // Echo cancellation makes a recorder talk in full duplex without any audio flag in
             // ModuleSpec, and IsTwoWayAudioSupported stays false.
             d.AudioConfig.Aec = 1;
         },
         {"IsTalkSupported", "IsFullDuplexTalkSupported", "IsStorageApiAboveV1"}},
        {"channel with aec",
         [](IPCDevice& d) {
             // The same Aec value gives no talk on a recorder's channel.
             d.SetParentID("55");
             d.AudioConfig.Aec = 1;
         },
         {"IsChannelOfRecorder", "IsStorageApiAboveV1"}},
        {"get by page",
         [](IPCDevice& d) { d.ModuleSpec.support_get_by_page[3] = 1; },
         {"HasGetByPage(1)"}},
        {"download bit",
         [](IPCDevice& d) { d.ModuleSpec.download = 1; },
         {"IsVideoDownloadSupported", "IsDownloadAllowed"}},
    };
    for (const CapabilityCase& c : cases) {
        // A new record for each case keeps the flags of one case out of the next.
        IPCDevice d;
        // Must come before setup, so that a case can still choose another parent.
        d.SetParentID("0");
        c.setup(d);
        std::vector<std::string> expected = c.expected;
        // Reads the field and not GetParentID, which answers "0" for an empty parent too; with the
        // getter, the "empty parent" case would wrongly expect a stand-alone camera.
        if (std::strcmp(d.ParentID, "0") == 0 && d.Type == 0) {
            expected.insert(expected.begin(), "IsStandaloneCamera");
        }
        std::vector<std::string> got = trueChecks(d);
        // The expected names are in the order they were written and the others in table order;
        // sorting both makes the comparison independent of order, while a duplicate would still
        // show.
        std::sort(expected.begin(), expected.end());
        std::sort(got.begin(), got.end());
        EXPECT_EQ(got, expected) << c.name;
    }
}

TEST(IPCDeviceTest, ChannelCapabilityTextIsTheFallback) {
    // The channel's '1' at positions 8, 16, 18, 21 answers for a device without the module
    // flags; an unknown channel number or an empty text answers false.
    IPCDevice d;
    // Two channels, numbered 0 and 1; just channel 1 gets a capability text below.
    d.ModuleSpec.max_channels = 2;
    d.EnsureChannels();
    IPCChannel* c = d.GetChannelList()->Get(1);
    ASSERT_NE(c, nullptr);
    std::memset(c->Capability, '0', 25);
    for (int position : {8, 16, 18, 21}) {
        // Positions count from 1, so position 8 is the character at index 7.
        c->Capability[position - 1] = '1';
    }
    // No module flag was set, so these answers can come only from the channel's text.
    EXPECT_TRUE(d.IsPtzSupported(1));
    EXPECT_TRUE(d.IsMotorSupported(1));
    EXPECT_TRUE(d.IsCalibrateSupported(1));
    EXPECT_TRUE(d.IsPresetSupported(1));
    // Three ways to get no text: channel 0 exists but its text is empty, channel 7 does not exist,
    // and -1 names no channel.
    EXPECT_FALSE(d.IsPtzSupported(0));
    EXPECT_FALSE(d.IsPtzSupported(7));
    EXPECT_FALSE(d.IsPtzSupported(-1));
    // 0 lies before the first position and 257 far beyond the 25 characters written; both answer
    // 0.
    EXPECT_EQ(c->HasCapability(0), 0);
    EXPECT_EQ(c->HasCapability(257), 0);
}

TEST(IPCDeviceTest, CopyToKeepsPresetsLinkAndReplacesChannelsAndTours) {
    // The destination keeps its presets, link and download slot; channels and tours become
    // deep copies of the source's.
    KXWCOMMEXECUTOR executor;
    ASSERT_EQ(executor.Init(4), 0);
    IPCDevice source;
    source.SetCloudDeviceID("nvr-1");
    source.SetAlias("Front door");
    source.Type = 1;
    source.DeviceInfoLoaded = 1;
    source.ModuleSpec.max_channels = 3;
    source.EnsureChannels();
    source.GetChannelList()->Get(2)->SetDeviceID("cam-of-channel-2");
    source.GetPtzTourList()->Add(newTour(7, "tour seven"));

    IPCDevice destination;
    // The destination gets one preset, channel and tour of its own, so the counts after the copy
    // tell kept lists from replaced ones.
    destination.GetPresetList()->Add(new IPCPRESET_s());
    destination.GetChannelList()->Add(new IPCChannel());
    destination.GetPtzTourList()->Add(newTour(1, "old"));
    destination.SetDownloadTaskID(42);
    const IPCAttachInfo_s info = attachInfo("nvr-1", 1);
    ASSERT_EQ(IPCDevice::AttachComm(&destination, &info, nullptr, &executor,
                                    &ipctest::deviceSchema(), nullptr, 0),
              0);
    // Remembered so that the test can check for the same link object, not just for some link.
    KXWCOMMHLIPC* link = destination.GetCommHL();

    ASSERT_EQ(IPCDevice::CopyTo(&source, &destination), 0);
    EXPECT_STREQ(destination.GetAlias(), "Front door");
    EXPECT_EQ(destination.GetType(), 1);
    EXPECT_TRUE(destination.IsDeviceInfoLoaded());
    EXPECT_EQ(destination.GetCommHL(), link);
    EXPECT_EQ(destination.GetPresetList()->Count(), 1);
    EXPECT_EQ(destination.GetDownloadTaskID(), 42);
    ASSERT_EQ(destination.GetChannelList()->Count(), 3);
    // Different addresses mean each record has its own channel, so changing one does not reach the
    // other.
    EXPECT_NE(destination.GetChannelList()->Get(2), source.GetChannelList()->Get(2));
    EXPECT_STREQ(destination.GetChannelList()->Get(2)->GetDeviceID(), "cam-of-channel-2");
    // A count of 1 shows that the old tour was removed and not joined by the new one.
    ASSERT_EQ(destination.GetPtzTourList()->Count(), 1);
    EXPECT_STREQ(destination.GetFirstPtzTour()->name, "tour seven");
    EXPECT_NE(destination.GetFirstPtzTour(), source.GetFirstPtzTour());

    // A source with fewer channels and no tours shrinks the destination's lists.
    IPCDevice smaller;
    smaller.ModuleSpec.max_channels = 1;
    smaller.EnsureChannels();
    ASSERT_EQ(IPCDevice::CopyTo(&smaller, &destination), 0);
    EXPECT_EQ(destination.GetChannelList()->Count(), 1);
    EXPECT_EQ(destination.GetChannelList()->Get(0)->GetChannelNumber(), 0);
    // Together with the count of 1 this shows no channel data from the first copy remains.
    EXPECT_STREQ(destination.GetChannelList()->Get(0)->GetDeviceID(), "");
    EXPECT_EQ(destination.GetPtzTourList()->Count(), 0);
    // The source has no presets, yet the destination's preset survives a second copy.
    EXPECT_EQ(destination.GetPresetList()->Count(), 1);
}

TEST(IPCDeviceTest, AudioScalesAndChannelHelpers) {
    // Speaker codes map to Hz (unknown codes to 0); VAD or AEC makes the device talk; playback
    // scales keep 16 of 20; channels pad up to "max_channels" and never shrink.
    IPCDevice d;
    KXWMicrophoneCapability_s mic{};
    mic.aec = 1;
    mic.volume = 70;
    KXWSpeakerCapability_s speaker{};
    // Codes 0, 3 and 9 become 8000, 44100 and 0 Hz. The unknown code 9 keeps its place, so the
    // count stays 3 and a user of the list has to expect a rate of 0.
    speaker.sampling_rates[0] = 0;
    speaker.sampling_rates[1] = 3;
    speaker.sampling_rates[2] = 9;
    speaker.sampling_rate_count = 3;
    speaker.volume = 55;
    d.StoreAudioCapability(&mic, &speaker);
    EXPECT_EQ(d.AudioConfig.SampleRateCount, 3);
    EXPECT_EQ(d.AudioConfig.SampleRates[0], 8000);
    EXPECT_EQ(d.AudioConfig.SampleRates[1], 44100);
    EXPECT_EQ(d.AudioConfig.SampleRates[2], 0);
    EXPECT_EQ(d.AudioConfig.MicrophoneVolume, 70);
    EXPECT_EQ(d.AudioConfig.SpeakerVolume, 55);
    // Follows from mic.aec = 1 above.
    EXPECT_EQ(d.GetCallMode(), 1);

    char texts[20][IPC_PLAYBACK_SCALE_TEXT] = {};
    for (int i = 0; i < 20; ++i) {
        // Writes "1/4" to "20/4". The sixteenth text, "16/4", is the last one kept and lands at
        // index 15 as 16 and 4.
        std::snprintf(texts[i], sizeof(texts[i]), "%d/%d", i + 1, 4);
    }
    d.ParsePlaybackScales(texts, 20);
    EXPECT_EQ(d.GetPlaybackScaleCount(), 16);
    EXPECT_EQ(d.PlaybackScales[15][0], 16);
    EXPECT_EQ(d.PlaybackScales[15][1], 4);
    // A count of zero must also wipe the stored values: entry 0 held 1 from the first call and
    // reads 0 afterwards.
    d.ParsePlaybackScales(texts, 0);
    EXPECT_EQ(d.GetPlaybackScaleCount(), 0);
    EXPECT_EQ(d.PlaybackScales[0][0], 0);

    d.ModuleSpec.max_channels = 4;
    // One channel is already there, so EnsureChannels has to add three, numbered by their place in
    // the list.
    d.GetChannelList()->Add(new IPCChannel());
    d.EnsureChannels();
    ASSERT_EQ(d.GetChannelList()->Count(), 4);
    // Starts at 1 because channel 0 was added by hand and not by EnsureChannels.
    for (int i = 1; i < 4; ++i) {
        EXPECT_EQ(d.GetChannelList()->Get(i)->GetChannelNumber(), i);
    }
    // Lowering the limit does not remove channels, so the list can be longer than max_channels.
    d.ModuleSpec.max_channels = 2;
    d.EnsureChannels();
    EXPECT_EQ(d.GetChannelList()->Count(), 4);
}

TEST(IPCDeviceTest, SettersCutTextsToTheirFieldsAndIdsStayWhole) {
    // A 64-character id survives whole in every id field; longer texts are cut, never
    // overrun.
    IPCDevice d;
    // The fields are read back as C strings, so 64 characters come back whole only if the
    // terminator fits behind them, which takes 65 bytes.
    const std::string id64(64, '7');
    d.SetParentID(id64.c_str());
    d.SetProjectID(id64.c_str());
    d.SetRegionID(id64.c_str());
    // 68 characters go in and exactly the first 64 must come back. The argument is a temporary
    // that is gone after this line, so the setter has to copy it.
    d.SetCloudDeviceID((id64 + "tail").c_str());
    EXPECT_EQ(std::string(d.ParentID), id64);
    EXPECT_EQ(std::string(d.ProjectID), id64);
    EXPECT_EQ(std::string(d.RegionID), id64);
    EXPECT_EQ(std::string(d.GetCloudDeviceID()), id64);
    // 40 characters are cut to 32, and the QR code below from 400 to 256.
    d.SetMac(std::string(40, 'a').c_str());
    EXPECT_EQ(std::strlen(d.GetMac()), 32u);
    d.SetQRCode(std::string(400, 'q').c_str());
    EXPECT_EQ(std::strlen(d.GetQRCode()), 256u);
    // A null text is accepted and stands for an empty one.
    d.SetAlias(nullptr);
    EXPECT_STREQ(d.GetAlias(), "");
}

}  // namespace
