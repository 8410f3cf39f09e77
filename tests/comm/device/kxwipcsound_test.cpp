/*
 * Checks the sound side of the IPC client in both directions. For the readers, a reply is filed by
 * hand under a request id and the OnGet methods decode it into records; a value read is consumed,
 * so tests that read the same member again file a fresh copy. For the builders, the Set and Test
 * methods are called and the queued body and descriptor are compared with expected text. A bounds
 * test then feeds oversized replies into guarded records, and a schema walk checks that the names
 * used on both sides are declared.
 */
#include <cjson/cJSON.h>
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "comm/device/guarded_record.h"
#include "comm/device/ipc_fixture.h"
#include "comm/device/ipc_golden.h"
#include "comm/device/kxwcommhlipc.h"
#include "comm/device/schema_walk.h"
#include "support/log_capture.h"
#include "util/base/kxwlog.h"

namespace {

using ipcgolden::Case;
using ipctest::channelRoute;
using ipctest::IpcClient;

using ipctest::fileGetReply;

using ipctest::q;
using ipctest::t;

// A list section of `count` instances named "<section>_<i>", each holding `member(i)`.
std::string instances(const char* section, int count,
                      const std::function<std::string(int)>& member) {
    // Instance names count from one while the callback gets the index from zero, so two instances
    // of "plan" become "plan":[{"plan_1":{...}},{"plan_2":{...}}] built from member(0) and
    // member(1). The result has no outer braces and no trailing comma, so callers join several
    // sections with "," themselves. A count of zero gives an empty list.
    std::string list = std::string("\"") + section + "\":[";
    for (int i = 0; i < count; ++i) {
        list += (i > 0 ? "," : "") + std::string("{\"") + section + "_" + std::to_string(i + 1) +
                "\":{" + member(i) + "}}";
    }
    return list + "]";
}

// Builds a JSON list of quoted words and starts over when the words run out, so a list can be
// longer than its vocabulary. With seven words and a count of 12, entry 7 is the first word again
// and entry 9 is the third. The size must not be zero, because the index is taken modulo it.
std::string words(int count, const char* const* all, int size) {
    std::string list = "[";
    for (int i = 0; i < count; ++i) {
        list += (i > 0 ? "," : "") + q(all[i % size]);
    }
    return list + "]";
}

// Builds a list of half-hour slots, one per hour. The hour wraps at 24, so a list longer than a
// day still holds well-formed times: entry 24 is "0000-0030" again. Readers therefore meet too
// many slots, not malformed ones.
std::string scheduleList(int count) {
    std::string list = "[";
    for (int i = 0; i < count; ++i) {
        // One slot needs 12 bytes: two quotes, nine characters such as 0800-0830, and the
        // terminator.
        char slot[16];
        std::snprintf(slot, sizeof(slot), "\"%02d00-%02d30\"", i % 24, i % 24);
        list += (i > 0 ? "," : "") + std::string(slot);
    }
    return list + "]";
}

// The process log at level 2 and above of module 1, for the lines readers write.
class IpcSoundLoggedReplies : public ::testing::Test {
protected:
    // Members are constructed before this body runs, so the capture is already in place when the
    // level and module are set.
    IpcSoundLoggedReplies() {
        KXWLogSetLevel(4);
        KXWLogSetModule(1, 1);
    }
    testenv::LogCapture log_;
};

// ---- speaker and microphone ----

TEST(IpcSoundReplies, AudioCapabilityListsAndFlags) {
    // The order matters below. Twelve words drawn from these seven put "AC3" at index 9, because 9
    // modulo 7 is 2, and that is the last entry that fits the ten slots of the record.
    const char* const codecs[] = {"AAC", "G711", "AC3", "DTS", "G711alaw", "G711ulaw", "PCM"};
    IpcClient ipc;
    // Reading consumes a value: each read below gets its own copy of the reply.
    const std::string members = R"("capability":{"capability_value":"4294967296","music_player":1,
                 "broadcast_assistant":0},
                 "device_speaker":{"sampling_rate":["16","48"],"channels":2,
                    "decode_type":["G711","DTS"],"volume":1,"mute":1,"output_device_type":1},
                 "device_microphone":{"sampling_rate":["8","16"],"channels":1,"encode_type":)" +
                                words(12, codecs, 7) +
                                R"(,"bitrate":["AAC_32"],"volume":1,"mute":0,"vad":1,
                    "input_device_type":1,"noise_cancelling":1,"echo_cancelling":1,"aec":1},
                 "chn1_device_speaker":{"sampling_rate":["22.05"],"decode_type":["AC3"],
                    "volume":1,"mute":0,"output_device_type":1})";
    // Files the same members again at each call and returns the new id. The captures are
    // references, so the client and the text must stay alive as long as the lambda is used.
    const auto file = [&ipc, &members] {
        return fileGetReply(ipc, "audio_capability",
                            "capability device_speaker device_microphone chn1_device_speaker",
                            members);
    };
    int id = file();

    // The whole record: lists bounded by their slots, the counts kept.
    KXWSpeakerCapability_s speaker;
    // Filling the record with a non-zero pattern is what makes the later zero checks meaningful: a
    // field that reads 0 afterwards was cleared by the reader. The microphone record uses the
    // opposite method, one marked field that has to survive.
    std::memset(&speaker, 0x5a, sizeof(speaker));
    KXWMicrophoneCapability_s microphone{};
    microphone.echo_cancelling = 7;
    EXPECT_EQ(ipc.client->OnGetAudioCapability(id, &speaker, &microphone), 0);
    EXPECT_EQ(speaker.sampling_rate_count, 2);
    // Rates come back as codes, not as numbers in kHz: "8" is 0, "16" is 1, "22.05" is 2 and "48"
    // is 4.
    EXPECT_EQ(speaker.sampling_rates[0], 1);
    EXPECT_EQ(speaker.sampling_rates[1], 4);
    EXPECT_EQ(speaker.decode_type_count, 2);
    EXPECT_EQ(speaker.decode_types[1], 3);
    EXPECT_EQ(speaker.sampling_rates[2], 0);   // cleared first
    EXPECT_EQ(speaker.output_device_type, 0);  // not read by this reader
    EXPECT_EQ(microphone.sampling_rate_count, 2);
    EXPECT_EQ(microphone.sampling_rates[0], 0);
    EXPECT_EQ(microphone.sampling_rates[1], 1);
    // The reply lists 12 words, and the count reports the ten that were kept, not the twelve
    // received. Code that loops up to the count therefore stays inside the array.
    EXPECT_EQ(microphone.encode_type_count, 10);
    EXPECT_EQ(microphone.encode_types[9], 2);  // the tenth word, "AC3"
    EXPECT_EQ(microphone.bitrate_count, 1);
    EXPECT_EQ(microphone.bitrates[0], 1);
    EXPECT_EQ(microphone.vad, 1);
    EXPECT_EQ(microphone.echo_cancelling, 7);  // not read by this reader

    // The index list {-1}: only the lists of "device_microphone", the flags are the caller's.
    KXWMicrophoneCapability_s mine{};
    // The reply says 1 for both "volume" and "aec", so a 9 that is still there shows the reader
    // did not touch them.
    mine.volume = 9;
    mine.aec = 9;
    // An index selects the section. -1 means the one without a channel prefix, and an index n of
    // zero or more means the section of channel n + 1, so 0 reads the "chn1_" one.
    const int32_t device[] = {-1};
    id = file();
    EXPECT_EQ(ipc.client->OnGetMicrophoneCapability(id, device, 1, &mine), 0);
    EXPECT_EQ(mine.sampling_rate_count, 2);
    EXPECT_EQ(mine.encode_type_count, 10);
    EXPECT_EQ(mine.volume, 9);
    EXPECT_EQ(mine.aec, 9);
    // The section does carry one bitrate, yet the count stays 0: this reader does not fill the
    // bitrate list, unlike OnGetAudioCapability above.
    EXPECT_EQ(mine.bitrate_count, 0);

    // Index 0 reads "chn1_device_speaker" with its flags; index 1 has no section: -1.
    KXWSpeakerCapability_s channels[2] = {};
    const int32_t indexes[] = {0, 1};
    id = file();
    // The count limits how many indexes are used. With 1, the second entry of the array is ignored
    // and the missing section for channel 2 does no harm.
    EXPECT_EQ(ipc.client->OnGetSpeakerCapability(id, indexes, 1, channels), 0);
    EXPECT_EQ(channels[0].sampling_rate_count, 1);
    EXPECT_EQ(channels[0].sampling_rates[0], 2);
    EXPECT_EQ(channels[0].decode_types[0], 2);
    EXPECT_EQ(channels[0].volume, 1);
    EXPECT_EQ(channels[0].output_device_type, 1);
    // The previous call consumed the lists of channel 1. Filing the reply again leaves the absent
    // section of channel 2 as the reason for the failure that follows.
    id = file();
    EXPECT_NE(ipc.client->OnGetSpeakerCapability(id, indexes, 2, channels), 0);
    // A count of zero asks for nothing, so a null output is accepted with it and the call
    // succeeds.
    EXPECT_EQ(ipc.client->OnGetSpeakerCapability(id, indexes, 0, nullptr), 0);

    // "capability_value" above 32 bits, the feature flags, a null output.
    int64_t value = 0;
    // The id is still that of the last filed reply. The speaker reader took nothing from the
    // "capability" section, so its members are there to be read. The value is sent as text and
    // needs more than 32 bits: 4294967296 is 2 to the power of 32.
    EXPECT_EQ(ipc.client->OnGetAudioCapabilityValue(id, &value), 0);
    EXPECT_EQ(value, int64_t{1} << 32);
    EXPECT_EQ(ipc.client->OnGetAudioCapabilityValue(id, nullptr), -1);
    EXPECT_EQ(ipc.client->OnGetAudioCapabilityValue(id, &value), -1);  // consumed
    // The failed read still writes its output: the variable held 4294967296 from the first call
    // and is 0 now. Callers cannot count on the old value surviving an error here.
    EXPECT_EQ(value, 0);
    KXWModuleSpec_s spec{};
    // The reply holds 0 for this flag. Starting from 5 proves that the zero is stored as a value
    // and not treated as a missing member.
    spec.broadcast_assistant = 5;
    EXPECT_EQ(ipc.client->OnGetAudioFeatureCapability(id, &spec), 0);
    EXPECT_EQ(spec.music_player, 1);
    EXPECT_EQ(spec.broadcast_assistant, 0);
}

TEST(IpcSoundReplies, AudioConfigOfSpeakerAndMicrophone) {
    IpcClient ipc;
    // Here the volumes and the channel count are JSON numbers rather than numeric texts, and the
    // reader has to accept that form as well. The words map to codes as before: "G711ulaw" is 5,
    // "MicIn" is 1 and "AAC_64" is 2.
    const int id = fileGetReply(ipc, "audio_config", "speaker microphone",
                                R"("speaker":{"mute":"on","volume":35},
                            "microphone":{"sampling_rate":"16","channels":1,"encode_type":"G711ulaw",
                               "mute":"off","volume":80,"input_device_type":"MicIn",
                               "noise_cancelling":"on","echo_cancelling":"off","bitrate":"AAC_64"})");
    KXWAudioConfig_s speaker{};
    KXWAudioConfig_s microphone{};
    EXPECT_EQ(ipc.client->OnGetAudioConfig(id, &speaker, &microphone), 0);
    EXPECT_EQ(speaker.mute, 1);
    EXPECT_EQ(speaker.volume, 35);
    EXPECT_STREQ(microphone.sampling_rate, "16");
    EXPECT_EQ(microphone.encode_type, 5);
    EXPECT_EQ(microphone.volume, 80);
    EXPECT_EQ(microphone.input_device_type, 1);
    EXPECT_EQ(microphone.noise_cancelling, 1);
    EXPECT_EQ(microphone.bitrate, 2);
    // Both outputs may be null. The call then succeeds, even though the first read has already
    // taken the values of this id.
    EXPECT_EQ(ipc.client->OnGetAudioConfig(id, nullptr, nullptr), 0);
}

// ---- plans ----

TEST(IpcSoundReplies, BroadcastGreeterAndWeatherPlans) {
    {
        IpcClient ipc;
        // The plan text packs five numbers. "0000-2359,1" splits into start 00:00, end 23:59 and
        // the value 1 after the comma.
        const int id = fileGetReply(ipc, "broadcast_assistant", "audio_plan",
                                    R"("audio_plan":{"enable":"on","plan_1":"0000-2359,1"})");
        KXWPlan_s plan{};
        // The index is not part of the plan text, so whatever the caller put there has to remain.
        plan.index = 4;
        int32_t enable = 0;
        EXPECT_EQ(ipc.client->OnGetBroadcastAudioPlan(&plan, &enable, id), 0);
        EXPECT_EQ(enable, 1);
        EXPECT_EQ(plan.start_hour, 0);
        EXPECT_EQ(plan.start_minute, 0);
        EXPECT_EQ(plan.end_hour, 23);
        EXPECT_EQ(plan.end_minute, 59);
        EXPECT_EQ(plan.value, 1);
        EXPECT_EQ(plan.index, 4);
    }
    {
        // Without "enable" the plan is left although "plan_1" is there.
        IpcClient ipc;
        const int id = fileGetReply(ipc, "broadcast_assistant", "audio_plan",
                                    R"("audio_plan":{"plan_1":"0800-0900,1"})");
        KXWPlan_s plan{};
        // The reply's plan starts at 8, so a start hour that is still 6 shows that the text was
        // not parsed into the record before the failure was noticed.
        plan.start_hour = 6;
        int32_t enable = 3;
        EXPECT_EQ(ipc.client->OnGetBroadcastAudioPlan(&plan, &enable, id), -1);
        EXPECT_EQ(plan.start_hour, 6);
        EXPECT_EQ(enable, 3);
    }
    {
        // The greeter plan's section: channel 3 its own, channel 1 or through a recorder chn1.
        IpcClient ipc;
        // The two sections differ in both the start hour and the switch, so either value reveals
        // which one was read.
        const std::string members =
            R"("chn1_greeter_plan":{"enabled":"on","greeter_plan_1":"0100-0200,1"},
                                "chn3_greeter_plan":{"enabled":"off","greeter_plan_1":"0300-0400,0"})";
        struct Row {
            KXWIPCRoute_s route;
            int startHour;
            int enabled;
        };
        // The second argument of the route says whether it goes through a recorder. Channel 3
        // reads "chn3_" when addressed directly but "chn1_" through a recorder, and channel -1,
        // which names no channel, also falls back to "chn1_".
        const Row rows[] = {{channelRoute(3, 0), 3, 0},
                            {channelRoute(1, 0), 1, 1},
                            {channelRoute(3, 1), 1, 1},
                            {channelRoute(-1, 0), 1, 1}};
        for (const Row& row : rows) {
            // Puts the route into the failure text as one number: channel 3 through a recorder
            // shows as 31, channel -1 directly as -10.
            SCOPED_TRACE(row.route.iChannel * 10 + row.route.iViaRecorder);
            // Filed inside the loop because three of the four rows read the same "chn1_" section,
            // which the first of them consumes.
            const int id =
                fileGetReply(ipc, "greeter", "chn1_greeter_plan chn3_greeter_plan", members);
            KXWPlan_s plan{};
            int32_t enabled = -1;
            EXPECT_EQ(ipc.client->OnGetGreeterPlan(&plan, &enabled, id, &row.route), 0);
            EXPECT_EQ(plan.start_hour, row.startHour);
            EXPECT_EQ(enabled, row.enabled);
        }
    }
    {
        // Weather: "type" converted, a non-numeric type keeps the old one; five plans into
        // room for three.
        IpcClient ipc;
        // The types are sent as text: "2", "rain", "4", "5", "6". The word in second place cannot
        // be converted and the last two plans lie beyond the room given.
        const int id =
            fileGetReply(ipc, "weather_forecast", "plan", instances("plan", 5, [](int i) {
                             return std::string(R"("enabled":"on","time":"07:30","type":)") +
                                    (i == 1 ? q("rain") : q(std::to_string(i + 2)));
                         }));
        KXWWeatherPlan_s plans[4] = {};
        // Two different marks: the 9 stands where the word "rain" must leave the old type alone,
        // and the 42 lies in the fourth element, just past the three the reader is told about.
        plans[1].type = 9;
        plans[3].type = 42;
        // Neither the word that is no number nor the two surplus plans count as an error. The call
        // returns 0 and fills what it can.
        EXPECT_EQ(ipc.client->OnGetWeatherPlans(plans, 3, id), 0);
        EXPECT_EQ(plans[0].type, 2);
        EXPECT_EQ(plans[0].enabled, 1);
        EXPECT_STREQ(plans[0].time, "07:30");
        EXPECT_EQ(plans[1].type, 9);
        EXPECT_EQ(plans[2].type, 4);
        EXPECT_EQ(plans[3].type, 42);
        EXPECT_EQ(ipc.client->OnGetWeatherPlans(nullptr, 3, id), -1);
        // The capability belongs to a module of its own, so it needs a separate reply with its own
        // id.
        const int capabilityId = fileGetReply(ipc, "weather_forecast_capability", "capability",
                                              R"("capability":{"plan_num":3})");
        int32_t planCount = 0;
        EXPECT_EQ(ipc.client->OnGetWeatherCapability(&planCount, capabilityId), 0);
        EXPECT_EQ(planCount, 3);
        EXPECT_EQ(ipc.client->OnGetWeatherCapability(nullptr, capabilityId), -1);
    }
}

// ---- audio library and greeter ----

TEST(IpcSoundReplies, LibraryAndGreeterSounds) {
    // Reading consumes a value: each read gets its own copy of the reply.
    IpcClient ipc;
    // A library sound is "directory,id" in one text: "2,chime" means directory 2 and id "chime".
    // The three channels cover the normal form, an enter sound without a comma, and a long id.
    const std::string audioMembers =
        R"("chn1_greeter_audio":{"enter_volume":40,"leave_volume":50,
              "enter_audio_lib_id":"2,chime","leave_audio_lib_id":"3,bell",
              "enter_audio_id":7,"leave_audio_id":8},
           "chn3_greeter_audio":{"enter_volume":10,"leave_volume":20,
              "enter_audio_lib_id":"chime","leave_audio_lib_id":"1,x"},
           "chn2_greeter_audio":{"enter_volume":1,"leave_volume":2,"enter_audio_lib_id":)" +
        q("1," + t(34, 'k')) + R"(,"leave_audio_lib_id":"2,x"})";
    const auto audioReply = [&] {
        return fileGetReply(ipc, "greeter",
                            "chn1_greeter_audio chn2_greeter_audio chn3_greeter_audio",
                            audioMembers);
    };
    KXWGreeterAudio_s audio{};
    // The first argument selects the library form of the ids. A null route reads the section of
    // channel 1.
    EXPECT_EQ(ipc.client->OnGetGreeterAudio(1, &audio, audioReply(), nullptr), 0);
    EXPECT_EQ(audio.enter_dir, 2);
    EXPECT_STREQ(audio.enter_id, "chime");
    EXPECT_EQ(audio.leave_dir, 3);
    EXPECT_STREQ(audio.leave_id, "bell");
    EXPECT_EQ(audio.enter_volume, 40);
    // Without the library flag the integer ids become texts.
    KXWGreeterAudio_s plain{};
    // The same section holds both forms. With the flag at 0 the integers 7 and 8 are taken and
    // stored as the texts "7" and "8", because the id fields hold text in either case.
    EXPECT_EQ(ipc.client->OnGetGreeterAudio(0, &plain, audioReply(), nullptr), 0);
    EXPECT_STREQ(plain.enter_id, "7");
    EXPECT_STREQ(plain.leave_id, "8");
    // "chime" alone: -1 and the leave sound untouched.
    KXWGreeterAudio_s bad{};
    // The leave sound of channel 3 is "1,x", which is well formed. If the old text survives, the
    // reader stopped at the bad enter sound and did not go on to it.
    std::strcpy(bad.leave_id, "keep");
    const KXWIPCRoute_s channel3 = channelRoute(3, 0);
    EXPECT_EQ(ipc.client->OnGetGreeterAudio(1, &bad, audioReply(), &channel3), -1);
    EXPECT_STREQ(bad.leave_id, "keep");
    EXPECT_EQ(bad.leave_dir, 0);
    // The volume is filled although the call returned -1, so a failed read can leave a partly
    // updated record behind.
    EXPECT_EQ(bad.enter_volume, 10);
    // A library id of 36 characters arrives whole.
    KXWGreeterAudio_s whole{};
    const KXWIPCRoute_s channel2 = channelRoute(2, 0);
    EXPECT_EQ(ipc.client->OnGetGreeterAudio(1, &whole, audioReply(), &channel2), 0);
    // The text sent is "1," followed by 34 letters. The two leading characters become the
    // directory, which leaves 34 for the id, and none of them may be lost.
    EXPECT_EQ(std::string(whole.enter_id), t(34, 'k'));
    EXPECT_EQ(whole.enter_dir, 1);

    // Library files: integer ids as text, appended, kind 1.
    const std::string libraryMembers = instances("audio_lib_dev_pre", 2,
                                                 [](int i) {
                                                     return R"("dir":)" + std::to_string(i + 2) +
                                                            R"(,"id":)" + std::to_string(7 + i) +
                                                            R"(,"name":"preset )" +
                                                            std::to_string(i) + "\"";
                                                 }) +
                                       "," + instances("audio_lib_usr_def", 1, [](int) {
                                           return std::string(R"("dir":1,"id":3,"name":"mine")");
                                       });
    const auto libraryReply = [&] {
        return fileGetReply(ipc, "audio_lib", "audio_lib_dev_pre audio_lib_usr_def",
                            libraryMembers);
    };
    // The readers append to the list instead of replacing it: two presets and then one user file
    // make three entries. Both calls can share one id because they consume different sections.
    KXArrayList<KXWAudioLibAudioFile_s> library;
    const int libraryId = libraryReply();
    EXPECT_EQ(ipc.client->OnGetAudioLibPresetFiles(&library, 2, libraryId), 0);
    EXPECT_EQ(ipc.client->OnGetAudioLibUserFiles(&library, 1, libraryId), 0);
    ASSERT_EQ(library.GetCount(), 3);
    EXPECT_STREQ(library.Get(0)->id, "7");
    EXPECT_EQ(library.Get(1)->dir, 3);
    EXPECT_EQ(library.Get(2)->source, 1);
    EXPECT_STREQ(library.Get(2)->name, "mine");
    EXPECT_EQ(ipc.client->OnGetAudioLibPresetFiles(nullptr, 2, libraryId), -1);
    // An instance the reply lacks still makes a zero-filled entry; the result says so.
    KXArrayList<KXWAudioLibAudioFile_s> longer;
    // The reply has one user file and two are asked for. The list still grows by two, so the count
    // alone does not tell how many files are real; the non-zero result does.
    EXPECT_NE(ipc.client->OnGetAudioLibUserFiles(&longer, 2, libraryReply()), 0);
    ASSERT_EQ(longer.GetCount(), 2);
    EXPECT_STREQ(longer.Get(1)->name, "");
    // The id is read as an integer and then written as text, so a missing one becomes "0", while
    // the name, which is text from the start, becomes empty.
    EXPECT_STREQ(longer.Get(1)->id, "0");
    EXPECT_EQ(longer.Get(1)->dir, 0);

    // Greeter files from the library: kind 3 for presets, 2 for user files, directory kept.
    KXWGreeterFile_s files[3] = {};
    // The array has three elements and the reader is told of two, so this mark guards the element
    // just past the limit.
    files[2].dir = 77;
    // The first flag picks the library's lists over the greeter's own, and the second picks
    // presets over user files. The source code stored in the entries follows the second flag: 3
    // for presets, 2 for user files.
    EXPECT_EQ(ipc.client->OnGetGreeterFiles(1, 1, files, 2, libraryReply()), 0);
    EXPECT_EQ(files[0].source, 3);
    EXPECT_EQ(files[0].dir, 2);
    EXPECT_STREQ(files[1].id, "8");
    EXPECT_STREQ(files[1].name, "preset 1");
    EXPECT_EQ(files[2].dir, 77);
    // Rewrites the first element with a user file, so its source turns from 3 to 2 and its id from
    // "7" to "3".
    EXPECT_EQ(ipc.client->OnGetGreeterFiles(1, 0, files, 1, libraryReply()), 0);
    EXPECT_EQ(files[0].source, 2);
    EXPECT_STREQ(files[0].id, "3");

    // The greeter's own lists, for devices without a library.
    const std::string greeterMembers =
        instances(
            "greeter_dev_pre", 2,
            [](int i) { return R"("dir":1,"id":)" + std::to_string(i + 1) + R"(,"name":"p")"; }) +
        "," + instances("greeter_usr_def", 1, [](int) {
            return std::string(R"("dir":2,"id":5,"name":"u")");
        });
    const int greeterId =
        fileGetReply(ipc, "greeter", "greeter_dev_pre greeter_usr_def", greeterMembers);
    KXWGreeterFile_s own[2] = {};
    // With the library flag at 0 the files come from "greeter_dev_pre" instead. The source codes
    // stay the same, so a caller need not know which list was used.
    EXPECT_EQ(ipc.client->OnGetGreeterFiles(0, 1, own, 2, greeterId), 0);
    EXPECT_EQ(own[1].source, 3);
    EXPECT_STREQ(own[1].id, "2");
    // Overwrites the first preset with the user file. The id can be used again because the presets
    // and the user files are separate sections of the reply.
    EXPECT_EQ(ipc.client->OnGetGreeterUserFiles(own, 1, greeterId), 0);
    EXPECT_EQ(own[0].source, 2);
    EXPECT_STREQ(own[0].id, "5");
    EXPECT_EQ(ipc.client->OnGetGreeterUserFiles(nullptr, 1, greeterId), -1);
}

TEST(IpcSoundReplies, GreeterSwitchMuteLineAndInfo) {
    IpcClient ipc;
    // The members carry six sections and the combined reader below draws on all of them, although
    // the descriptor names just three.
    const int id = fileGetReply(
        ipc, "greeter", "chn1_greeter_ctrl chn1_greeter_mute chn1_greeter_line",
        R"("chn1_greeter_ctrl":{"enabled":"on"},
                 "chn1_greeter_mute":{"enabled":"on","seconds":600,"trigger_times":3},
                 "chn1_greeter_line":{"start_point_x":1,"start_point_y":2,"end_point_x":998,
                    "end_point_y":999},
                 "chn1_greeter_audio":{"enter_volume":40,"leave_volume":50,"enter_audio_id":7,
                    "leave_audio_id":8},
                 "chn1_greeter_plan":{"enabled":"on","greeter_plan_1":"0800-1000,1"},)" +
            instances("greeter_dev_pre", 1,
                      [](int) { return std::string(R"("dir":3,"id":4,"name":"hello")"); }));
    int32_t ctrl = 0;
    KXWGreeterAudio_s audio{};
    KXWGreeterMute_s mute{};
    KXWGreeterLine_s line{};
    KXWPlan_s plan{};
    int32_t planEnabled = 0;
    KXWGreeterFile_s presets[1] = {};
    // One call runs through the switch, sounds, mute, line, plan and preset files of the route's
    // channel. The leading 0 asks for sounds by number, which is why the leave id comes back as
    // "8".
    EXPECT_EQ(ipc.client->OnGetGreeterInfo(0, &ctrl, &audio, &mute, &line, &plan, &planEnabled,
                                           presets, 1, id, channelRoute(1, 0)),
              0);
    EXPECT_EQ(ctrl, 1);
    EXPECT_EQ(mute.seconds, 600);
    EXPECT_EQ(mute.trigger_times, 3);
    EXPECT_EQ(line.end_point_y, 999);
    EXPECT_STREQ(audio.leave_id, "8");
    EXPECT_EQ(plan.end_hour, 10);
    EXPECT_EQ(presets[0].source, 3);
    EXPECT_STREQ(presets[0].name, "hello");
    // A missing section fails its reader and the whole (and a value read is consumed).
    EXPECT_EQ(ipc.client->OnGetGreeterCtrl(&ctrl, id, nullptr), -1);
    const KXWIPCRoute_s channel4 = channelRoute(4, 0);
    EXPECT_EQ(ipc.client->OnGetGreeterCtrl(&ctrl, id, &channel4), -1);
    // The preset files are not tied to a channel, but the switch, sounds, mute, line and plan of
    // channel 4 are absent, so the combined result cannot be 0.
    EXPECT_NE(ipc.client->OnGetGreeterInfo(0, &ctrl, &audio, &mute, &line, &plan, &planEnabled,
                                           presets, 1, id, channel4),
              0);
    EXPECT_EQ(ipc.client->OnGetGreeterMute(nullptr, id, nullptr), -1);
}

// ---- music, broadcast, doorbell, ringtones ----

TEST_F(IpcSoundLoggedReplies, MusicBroadcastDoorbellAndRingtones) {
    IpcClient ipc;
    {
        // No "music_library": the count read's result.
        const int id = fileGetReply(ipc, "music_player", "count", R"("count":{"music":12})");
        int32_t music = 0;
        KXArrayList<KXWMusicLibraryItem_s> list;
        EXPECT_EQ(ipc.client->OnGetMusicLibrary(&music, &list, id), 0);
        EXPECT_EQ(music, 12);
        EXPECT_EQ(list.GetCount(), 0);
        // This reply has neither a count nor a list. The missing count is enough to make the read
        // fail.
        const int without =
            fileGetReply(ipc, "music_player", "player_volume", R"("player_volume":{})");
        EXPECT_EQ(ipc.client->OnGetMusicLibrary(&music, &list, without), -1);
    }
    {
        // "sheet_id" and "music_id" stand directly under the module, outside any section, while
        // sections of the same reply use those names for their own members. The values differ, 4
        // and [3,5,8] against the song ids 10 and 11, so a read from the wrong level shows up.
        const int id = fileGetReply(
            ipc, "music_player", "count music_library music_sheet player_status capability",
            R"("sheet_id":4,"music_id":[3,5,8],"count":{"music":2},)" +
                instances("music_library", 2,
                          [](int i) {
                              return R"("music_id":)" + std::to_string(i + 10) +
                                     R"(,"name":"song )" + std::to_string(i) + "\"";
                          }) +
                "," +
                instances(
                    "music_sheet", 1,
                    [](int) { return std::string(R"("sheet_id":4,"name":"night","number":2)"); }) +
                R"(,"player_status":{"state":"playing","cycle_mode":"single","sheet_id":4,
                    "music_id":10,"time":30,"progress":50},
                   "capability":{"music_library_number_max":100,"sheet_music_number_max":50,
                    "sheet_number_max":10,"sheet_name_max":63,"music_name_max":128,
                    "page_number":20},"player_volume":{"volume":70})");
        int32_t music = 0;
        KXArrayList<KXWMusicLibraryItem_s> library;
        EXPECT_EQ(ipc.client->OnGetMusicLibrary(&music, &library, id), 0);
        ASSERT_EQ(library.GetCount(), 2);
        EXPECT_EQ(library.Get(1)->music_id, 11);
        EXPECT_STREQ(library.Get(1)->name, "song 1");
        KXArrayList<KXWMusicSheet_s> sheets;
        EXPECT_EQ(ipc.client->OnGetMusicSheets(&sheets, id), 0);
        ASSERT_EQ(sheets.GetCount(), 1);
        EXPECT_EQ(sheets.Get(0)->number, 2);
        EXPECT_STREQ(sheets.Get(0)->name, "night");
        // The 1 that is there beforehand shows that ids are appended. A caller who wants just the
        // reply's ids has to pass an empty vector.
        std::vector<int32_t> ids = {1};
        EXPECT_EQ(ipc.client->OnGetMusicIds(&ids, id), 0);
        EXPECT_EQ(ids, (std::vector<int32_t>{1, 3, 5, 8}));
        int32_t sheetId = 0;
        EXPECT_EQ(ipc.client->OnGetMusicSheetId(&sheetId, id), 0);
        EXPECT_EQ(sheetId, 4);
        KXWMusicPlayerStatus_s status{};
        EXPECT_EQ(ipc.client->OnGetMusicPlayerStatus(&status, id), 0);
        EXPECT_STREQ(status.state, "playing");
        EXPECT_STREQ(status.cycle_mode, "single");
        EXPECT_EQ(status.progress, 50);
        KXWMusicPlayerCapability_s capability{};
        EXPECT_EQ(ipc.client->OnGetMusicPlayerCapability(&capability, id), 0);
        EXPECT_EQ(capability.page_number, 20);
        int32_t volume = 0;
        EXPECT_EQ(ipc.client->OnGetMusicPlayerVolume(&volume, id), 0);
        EXPECT_EQ(volume, 70);
    }
    {
        // The sound's library id stays one text here, "2,7", where the greeter reader splits the
        // same form into directory and id. The loop interval is text too and goes into a fixed
        // array.
        const int id = fileGetReply(ipc, "broadcast_assistant",
                                    "broadcast_assistant_info audio_info audio_loop audio_volume",
                                    R"("broadcast_assistant_info":{"enable":"on"},
                                "audio_info":{"audio_lib_id":"2,7","audio_name":"opening"},
                                "audio_loop":{"interval":"30"},"audio_volume":{"volume":90})");
        int32_t enable = 0;
        EXPECT_EQ(ipc.client->OnGetBroadcastAssistantInfo(&enable, id), 0);
        EXPECT_EQ(enable, 1);
        KXWBroadcastAudioInfo_s info{};
        EXPECT_EQ(ipc.client->OnGetBroadcastAudioInfo(&info, id), 0);
        EXPECT_STREQ(info.audio_lib_id, "2,7");
        EXPECT_STREQ(info.audio_name, "opening");
        char interval[KXWIPC_BROADCAST_INTERVAL_SIZE] = {};
        EXPECT_EQ(ipc.client->OnGetBroadcastAudioLoop(interval, id), 0);
        EXPECT_STREQ(interval, "30");
        int32_t volume = 0;
        EXPECT_EQ(ipc.client->OnGetBroadcastVolume(&volume, id), 0);
        EXPECT_EQ(volume, 90);
    }
    {
        // Doorbell capability: no ring types, then seven of them into five slots.
        const int none = fileGetReply(ipc, "doorbell_capability", "ring",
                                      R"("ring":{"hangup_supported":1,"ring_schedule_max_num":4})");
        KXWDoorbellCapability_s capability{};
        // Stale values from an earlier read. The reply has no "ring_type", and the reader must
        // reset both the flag and the count so that old ring types are not taken for current ones.
        capability.ring_type_present = 1;
        capability.ring_type_count = 3;
        ipc.client->OnGetDoorbellCapability(&capability, none);
        EXPECT_EQ(capability.ring_type_present, 0);
        EXPECT_EQ(capability.ring_type_count, 0);
        EXPECT_EQ(capability.hangup_supported, 1);
        EXPECT_EQ(capability.ring_schedule_max_num, 4);
        // The record has five slots for ring types. Seven arrive, the first five are kept in
        // order, the call still returns 0, and the log line is the trace of the two that were
        // dropped.
        const int seven = fileGetReply(ipc, "doorbell_capability", "ring",
                                       R"("ring":{"hangup_supported":1,"dbr_schedule_supported":1,
                                   "ring_volume_supported":0,"ring_schedule_max_num":4,
                                   "ring_type":[1,2,3,4,5,6,7]})");
        EXPECT_EQ(ipc.client->OnGetDoorbellCapability(&capability, seven), 0);
        EXPECT_EQ(capability.ring_type_present, 1);
        EXPECT_EQ(capability.ring_type_count, 5);
        EXPECT_EQ(capability.ring_types[4], 5);
        EXPECT_TRUE(log_.contains("reply list ring_type holds 7 entries, 5 kept"));
        EXPECT_EQ(ipc.client->OnGetDoorbellCapability(nullptr, seven), -1);
    }
    {
        // The ring, its schedule of one slot and of thirty.
        const int id = fileGetReply(
            ipc, "doorbell_ring", "ring ring_schedule",
            R"("ring":{"volume":60,"type":2},"ring_schedule":{"schedule":["0800-1200"]})");
        // The ring and its schedule are separate sections with separate readers, so reading one
        // leaves the other in place under the same id.
        KXWDoorbellRing_s ring{};
        EXPECT_EQ(ipc.client->OnGetDoorbellRing(&ring, id), 0);
        EXPECT_EQ(ring.volume, 60);
        EXPECT_EQ(ring.type, 2);
        EXPECT_EQ(ipc.client->OnGetDoorbellRing(nullptr, id), -1);
        KXWScheduleSlot_s slots[KXW_SCHEDULE_DAY_SLOTS] = {};
        int32_t count = 0;
        EXPECT_EQ(ipc.client->OnGetDoorbellRingSchedule(slots, &count, id), 0);
        EXPECT_EQ(count, 1);
        EXPECT_EQ(slots[0].start_hour, 8);
        EXPECT_EQ(slots[0].start_minute, 0);
        EXPECT_EQ(slots[0].end_hour, 12);
        EXPECT_EQ(slots[0].end_minute, 0);
        // Read once: the value is consumed, and a null count is allowed.
        EXPECT_EQ(ipc.client->OnGetDoorbellRingSchedule(slots, nullptr, id), -1);
        const int again = fileGetReply(ipc, "doorbell_ring", "ring_schedule",
                                       R"("ring_schedule":{"schedule":["0900-1000"]})");
        EXPECT_EQ(ipc.client->OnGetDoorbellRingSchedule(slots, nullptr, again), 0);
        EXPECT_EQ(slots[0].start_hour, 9);
        EXPECT_EQ(ipc.client->OnGetDoorbellRingSchedule(nullptr, &count, id), -1);
        // Thirty slots against room for 24. The first 24 run from hour 0 to hour 23, so slot 23
        // starting at 23 shows that the surplus entries, which begin again at hour 0, did not
        // overwrite anything.
        const int thirty = fileGetReply(ipc, "doorbell_ring", "ring_schedule",
                                        R"("ring_schedule":{"schedule":)" + scheduleList(30) + "}");
        EXPECT_EQ(ipc.client->OnGetDoorbellRingSchedule(slots, &count, thirty), 0);
        EXPECT_EQ(count, KXW_SCHEDULE_DAY_SLOTS);
        EXPECT_EQ(slots[23].start_hour, 23);
        // The overflow does not change the result, which is 0. The log line is where it becomes
        // visible.
        EXPECT_TRUE(log_.contains("schedule index overflow, stop"));
    }
    {
        // Ringtones: exactly the count given; a count of 0 is refused.
        const int id = fileGetReply(
            ipc, "ringtone", "info ringtone_item",
            R"("info":{"volume":55,"selected":2},)" + instances("ringtone_item", 3, [](int i) {
                return R"("id":)" + std::to_string(i + 1) + R"(,"name":"tone )" +
                       std::to_string(i) + "\"";
            }));
        int32_t volume = 0;
        int32_t selected = 0;
        KXWRingtoneItem_s items[3] = {};
        // The reply has three ringtones and the caller asks for two. The third element of the
        // array keeps its mark, although there was data for it.
        items[2].id = 99;
        EXPECT_EQ(ipc.client->OnGetRingtoneInfo(id, &volume, &selected, items, 2), 0);
        EXPECT_EQ(volume, 55);
        EXPECT_EQ(selected, 2);
        EXPECT_EQ(items[1].id, 2);
        EXPECT_STREQ(items[1].name, "tone 1");
        EXPECT_EQ(items[2].id, 99);
        // A count of zero is an error here, unlike in OnGetSpeakerCapability, where it succeeds
        // without reading anything.
        EXPECT_EQ(ipc.client->OnGetRingtoneInfo(id, &volume, &selected, items, 0), -1);
        EXPECT_EQ(ipc.client->OnGetRingtoneInfo(id, nullptr, &selected, items, 2), -1);
    }
}

// ---- requests ----

TEST(IpcSoundRequests, GoldenBodiesOnEveryRoute) {
    // Static storage lets the lambdas below use these records without capturing them. The plan
    // reads as index 0, 07:05 to 09:00 and value 1, which gives the text "0705-0900,1".
    static const KXWPlan_s kPlan = {0, 7, 5, 9, 0, 1};
    static const KXWDoorbellRing_s kRing = {60, 2};
    static const KXWGreeterLine_s kLine = {1, 2, 998, 999};
    static const KXWGreeterMute_s kMute = {1, 600, 3};
    // Encode type 5 becomes "G711ulaw" and input device 1 "MicIn". The two -1 values are mute and
    // noise cancelling, which are thereby left out of the body.
    static const KXWAudioConfig_s kMic = {"16", 1, 5, -1, 80, 1, -1, 1, 0};
    // A row holds a name, the call, the expected body and, where the section name depends on the
    // channel, a second body for channel 3. The sends part gives the descriptor in the same way. A
    // row with a null body is a call that has to be refused, and some of these name the exact
    // result, such as -2 for a volume of 101.
    const Case cases[] = {
        Case{"speaker volume",
             [](IpcClient& c, KXWIPCRoute_s r) {
                 return c.client->SetSpeakerVolume(40, &c.queue, r);
             },
             5000, R"({"method":"set","audio_config":{"speaker":{"volume":"40"}}})"}
            .sends("speaker ( volume )"),
        {"speaker volume 101",
         [](IpcClient& c, KXWIPCRoute_s r) { return c.client->SetSpeakerVolume(101, &c.queue, r); },
         5000, nullptr, nullptr, nullptr, -2},
        Case{"microphone volume",
             [](IpcClient& c, KXWIPCRoute_s r) {
                 // Zero is a real volume and has to be sent, not dropped as if it were unset.
                 return c.client->SetMicrophoneVolume(0, &c.queue, r);
             },
             5000, R"({"method":"set","audio_config":{"microphone":{"volume":"0"}}})"}
            .sends("microphone ( volume )"),
        Case{
            "microphone, mute and noise cancelling left out",
            [](IpcClient& c, KXWIPCRoute_s r) {
                // Three things are missing from the body for different reasons: mute and noise
                // cancelling because they are -1, the input device because the flag is 0. The
                // descriptor still names all six members, so it does not follow the body.
                return c.client->SetMicrophoneConfig(&kMic, 0, &c.queue, r);
            },
            5000,
            R"({"method":"set","audio_config":{"microphone":{"encode_type":"G711ulaw","volume":"80"}}})"}
            .sends("microphone ( encode_type mute volume input_device_type noise_cancelling "
                   "echo_cancelling )"),
        Case{"microphone with its input device",
             [](IpcClient& c, KXWIPCRoute_s r) {
                 // Works on a copy because the shared record is constant and other rows rely on
                 // its -1 values. A 1 is sent as "on" and a 0 as "off", so 0 is a setting and
                 // differs from -1. Echo cancelling is 1 in this record and is still not in the
                 // body.
                 KXWAudioConfig_s mic = kMic;
                 mic.mute = 1;
                 mic.noise_cancelling = 0;
                 return c.client->SetMicrophoneConfig(&mic, 1, &c.queue, r);
             },
             5000,
             R"({"method":"set","audio_config":{"microphone":{"encode_type":"G711ulaw","mute":"on",
             "volume":"80","input_device_type":"MicIn","noise_cancelling":"off"}}})"}
            .sends("microphone ( encode_type mute volume input_device_type noise_cancelling "
                   "echo_cancelling )"),
        Case{
            "broadcast plan",
            [](IpcClient& c, KXWIPCRoute_s r) {
                // The comma of the plan text is escaped in the body, so "0705-0900,1" is sent as
                // "0705-0900%2c1". The library ids further down are treated the same way.
                return c.client->SetBroadcastAudioPlan(&kPlan, 1, &c.queue, r);
            },
            15000,
            R"({"method":"set","broadcast_assistant":{"audio_plan":{"enable":"on","plan_1":"0705-0900%2c1"}}})"}
            .sends("audio_plan ( enable plan_1 )"),
        {"broadcast plan missing",
         [](IpcClient& c, KXWIPCRoute_s r) {
             return c.client->SetBroadcastAudioPlan(nullptr, 1, &c.queue, r);
         },
         15000, nullptr},
        Case{
            "greeter plan enabled",
            [](IpcClient& c, KXWIPCRoute_s r) {
                // The greeter's sections carry the channel in their name, hence the second body.
                // The broadcast plan above has one section for the whole device and needs no such
                // variant.
                return c.client->SetGreeterPlan(&kPlan, 1, &c.queue, r);
            },
            15000,
            R"({"method":"set","greeter":{"chn1_greeter_plan":{"enabled":"on","greeter_plan_1":"0705-0900%2c1"}}})",
            R"({"method":"set","greeter":{"chn3_greeter_plan":{"enabled":"on","greeter_plan_1":"0705-0900%2c1"}}})"}
            .sends("chn1_greeter_plan ( enabled greeter_plan_1 )",
                   "chn3_greeter_plan ( enabled greeter_plan_1 )"),
        Case{"greeter plan off",
             [](IpcClient& c, KXWIPCRoute_s r) {
                 // Switching the plan off sends the switch alone. The times in the record are
                 // ignored, and the descriptor shrinks along with the body.
                 return c.client->SetGreeterPlan(&kPlan, 0, &c.queue, r);
             },
             15000, R"({"method":"set","greeter":{"chn1_greeter_plan":{"enabled":"off"}}})",
             R"({"method":"set","greeter":{"chn3_greeter_plan":{"enabled":"off"}}})"}
            .sends("chn1_greeter_plan ( enabled )", "chn3_greeter_plan ( enabled )"),
        Case{
            "broadcast switch",
            [](IpcClient& c, KXWIPCRoute_s r) {
                return c.client->SetBroadcastAssistantEnable(1, &c.queue, r);
            },
            15000,
            R"({"method":"set","broadcast_assistant":{"broadcast_assistant_info":{"enable":"on"}}})"}
            .sends("broadcast_assistant_info ( enable )"),
        Case{
            "broadcast sound",
            [](IpcClient& c, KXWIPCRoute_s r) {
                // The comma in the library id is escaped, while the name goes out as it is given.
                return c.client->SetBroadcastAudioInfo("2,7", "opening", &c.queue, r);
            },
            15000,
            R"({"method":"set","broadcast_assistant":{"audio_info":{"audio_lib_id":"2%2c7","audio_name":"opening"}}})"}
            .sends("audio_info ( audio_lib_id audio_name )"),
        Case{"broadcast loop",
             [](IpcClient& c, KXWIPCRoute_s r) {
                 return c.client->SetBroadcastAudioLoop("30", &c.queue, r);
             },
             15000, R"({"method":"set","broadcast_assistant":{"audio_loop":{"interval":"30"}}})"}
            .sends("audio_loop ( interval )"),
        Case{"broadcast volume",
             [](IpcClient& c, KXWIPCRoute_s r) {
                 return c.client->SetBroadcastVolume(90, &c.queue, r);
             },
             15000, R"({"method":"set","broadcast_assistant":{"audio_volume":{"volume":"90"}}})"}
            .sends("audio_volume ( volume )"),
        Case{"doorbell ring",
             [](IpcClient& c, KXWIPCRoute_s r) {
                 return c.client->SetDoorbellRing(&kRing, &c.queue, r);
             },
             5000, R"({"method":"set","doorbell_ring":{"ring":{"volume":"60","type":"2"}}})"}
            .sends("ring ( volume type )"),
        {"doorbell ring missing",
         [](IpcClient& c, KXWIPCRoute_s r) {
             return c.client->SetDoorbellRing(nullptr, &c.queue, r);
         },
         5000, nullptr},
        Case{
            "doorbell schedule",
            [](IpcClient& c, KXWIPCRoute_s r) {
                // The vector is gone when the lambda returns, so the builder has to turn the slots
                // into text during the call. Hours and minutes are padded to two digits: 18:05
                // becomes "1805".
                const std::vector<KXWScheduleSlot_s> slots = {{8, 0, 12, 0}, {13, 30, 18, 5}};
                return c.client->SetDoorbellRingSchedule(&slots, &c.queue, r);
            },
            5000,
            R"({"method":"set","doorbell_ring":{"ring_schedule":{"schedule":["0800-1200","1330-1805"]}}})"}
            .sends("ring_schedule ( schedule )"),
        {"doorbell schedule missing",
         [](IpcClient& c, KXWIPCRoute_s r) {
             return c.client->SetDoorbellRingSchedule(nullptr, &c.queue, r);
         },
         5000, nullptr},
        Case{"greeter switch",
             [](IpcClient& c, KXWIPCRoute_s r) { return c.client->SetGreeterCtrl(1, &c.queue, r); },
             15000, R"({"method":"set","greeter":{"chn1_greeter_ctrl":{"enabled":"on"}}})",
             R"({"method":"set","greeter":{"chn3_greeter_ctrl":{"enabled":"on"}}})"}
            .sends("chn1_greeter_ctrl ( enabled )", "chn3_greeter_ctrl ( enabled )"),
        Case{
            "greeter line",
            [](IpcClient& c, KXWIPCRoute_s r) {
                return c.client->SetGreeterLine(&kLine, &c.queue, r);
            },
            15000,
            R"({"method":"set","greeter":{"chn1_greeter_line":{"start_point_x":"1","start_point_y":"2",
             "end_point_x":"998","end_point_y":"999"}}})",
            R"({"method":"set","greeter":{"chn3_greeter_line":{"start_point_x":"1","start_point_y":"2",
             "end_point_x":"998","end_point_y":"999"}}})"}
            .sends("chn1_greeter_line ( start_point_x start_point_y end_point_x end_point_y )",
                   "chn3_greeter_line ( start_point_x start_point_y end_point_x end_point_y )"),
        Case{
            "greeter mute",
            [](IpcClient& c, KXWIPCRoute_s r) {
                return c.client->SetGreeterMute(&kMute, &c.queue, r);
            },
            15000,
            R"({"method":"set","greeter":{"chn1_greeter_mute":{"enabled":"on","seconds":"600","trigger_times":"3"}}})",
            R"({"method":"set","greeter":{"chn3_greeter_mute":{"enabled":"on","seconds":"600","trigger_times":"3"}}})"}
            .sends("chn1_greeter_mute ( enabled seconds trigger_times )",
                   "chn3_greeter_mute ( enabled seconds trigger_times )"),
        Case{
            "greeter volumes",
            [](IpcClient& c, KXWIPCRoute_s r) {
                // The volumes live in the same section as the sounds but are sent without them, so
                // changing a volume does not name a sound.
                return c.client->SetGreeterVolume(40, 50, &c.queue, r);
            },
            15000,
            R"({"method":"set","greeter":{"chn1_greeter_audio":{"enter_volume":"40","leave_volume":"50"}}})",
            R"({"method":"set","greeter":{"chn3_greeter_audio":{"enter_volume":"40","leave_volume":"50"}}})"}
            .sends("chn1_greeter_audio ( enter_volume leave_volume )",
                   "chn3_greeter_audio ( enter_volume leave_volume )"),
        Case{"greeter library sound, no leave sound",
             [](IpcClient& c, KXWIPCRoute_s r) {
                 // With the library flag set, directory 2 and id "7" are joined to "2,7" under one
                 // key. An empty leave id drops that key from both the body and the descriptor, so
                 // no empty sound is sent.
                 return c.client->SetGreeterAudio(1, 2, "7", "", &c.queue, r);
             },
             15000,
             R"({"method":"set","greeter":{"chn1_greeter_audio":{"enter_audio_lib_id":"2%2c7"}}})",
             R"({"method":"set","greeter":{"chn3_greeter_audio":{"enter_audio_lib_id":"2%2c7"}}})"}
            .sends("chn1_greeter_audio ( enter_audio_lib_id )",
                   "chn3_greeter_audio ( enter_audio_lib_id )"),
        Case{
            "greeter sounds by number",
            [](IpcClient& c, KXWIPCRoute_s r) {
                // Without the library flag the directory 2 is not used, and the ids go out under
                // their own keys, "enter_audio_id" and "leave_audio_id".
                return c.client->SetGreeterAudio(0, 2, "7", "9", &c.queue, r);
            },
            15000,
            R"({"method":"set","greeter":{"chn1_greeter_audio":{"enter_audio_id":"7","leave_audio_id":"9"}}})",
            R"({"method":"set","greeter":{"chn3_greeter_audio":{"enter_audio_id":"7","leave_audio_id":"9"}}})"}
            .sends("chn1_greeter_audio ( enter_audio_id leave_audio_id )",
                   "chn3_greeter_audio ( enter_audio_id leave_audio_id )"),
        {"greeter sound that is no number",
         [](IpcClient& c, KXWIPCRoute_s r) {
             // In this form an id has to be a number, so "chime" is refused, although it would be
             // a valid library id.
             return c.client->SetGreeterAudio(0, 2, "chime", nullptr, &c.queue, r);
         },
         15000, nullptr},
        Case{"music volume",
             [](IpcClient& c, KXWIPCRoute_s r) {
                 return c.client->SetMusicPlayerVolume(70, &c.queue, r);
             },
             15000, R"({"method":"set","music_player":{"player_volume":{"volume":"70"}}})"}
            .sends("player_volume ( volume )"),
        Case{
            "music sheet name",
            [](IpcClient& c, KXWIPCRoute_s r) {
                // This call is sent with the method "do" instead of "set". The cycle mode, seek
                // and test sound rows share that form, while the player volume remains a "set".
                return c.client->SetMusicSheet(4, "night", &c.queue, r);
            },
            15000,
            R"({"method":"do","music_player":{"set_music_sheet":{"sheet_id":"4","name":"night"}}})"}
            .sends("set_music_sheet ( sheet_id name )"),
        {"music sheet name of 64 characters",
         [](IpcClient& c, KXWIPCRoute_s r) {
             // The temporary string lives until the end of the full expression, so its pointer is
             // valid for the whole call. A name of 64 characters has a result of its own, -4.
             return c.client->SetMusicSheet(4, std::string(64, 'n').c_str(), &c.queue, r);
         },
         15000, nullptr, nullptr, nullptr, -4},
        Case{"music cycle mode",
             [](IpcClient& c, KXWIPCRoute_s r) {
                 return c.client->SetMusicPlayerCycleMode("single", &c.queue, r);
             },
             15000, R"({"method":"do","music_player":{"player_config":{"cycle_mode":"single"}}})"}
            .sends("player_config ( cycle_mode )"),
        Case{"music seek",
             [](IpcClient& c, KXWIPCRoute_s r) {
                 return c.client->SeekMusicPlayer(30, &c.queue, r);
             },
             15000, R"({"method":"do","music_player":{"player_seek":{"time":"30"}}})"}
            .sends("player_seek ( time )"),
        Case{"ringtone",
             [](IpcClient& c, KXWIPCRoute_s r) {
                 return c.client->SetRingtoneInfo(55, 2, &c.queue, r);
             },
             15000, R"({"method":"set","ringtone":{"info":{"volume":"55","selected":"2"}}})"}
            .sends("info ( volume selected )"),
        Case{"library test sound without volume",
             [](IpcClient& c, KXWIPCRoute_s r) {
                 // A volume of -1 leaves "vol" out of the body, while the descriptor goes on
                 // naming it.
                 return c.client->TestAudioLibAudio("chime", 1, -1, 1, &c.queue, r);
             },
             15000,
             R"({"method":"do","audio_lib":{"test_audio":{"type":"1","id":"chime","force":"1"}}})"}
            .sends("test_audio ( type id vol force )"),
        Case{
            "library test sound with volume",
            [](IpcClient& c, KXWIPCRoute_s r) {
                return c.client->TestAudioLibAudio("chime", 2, 30, 0, &c.queue, r);
            },
            15000,
            R"({"method":"do","audio_lib":{"test_audio":{"type":"2","id":"chime","vol":"30","force":"0"}}})"}
            .sends("test_audio ( type id vol force )"),
        {"library test sound missing",
         [](IpcClient& c, KXWIPCRoute_s r) {
             return c.client->TestAudioLibAudio(nullptr, 1, 30, 0, &c.queue, r);
         },
         15000, nullptr},
        Case{"greeter test sound without id",
             [](IpcClient& c, KXWIPCRoute_s r) {
                 // An id of 0 stands for no sound: it is missing from the body and, unlike the
                 // volume above, from the descriptor as well. The next row shows the same call
                 // with id 3, where both name it.
                 return c.client->TestGreeterAudio(0, 1, &c.queue, r);
             },
             15000, R"({"method":"do","greeter":{"test_audio":{"force":"1"}}})"}
            .sends("test_audio ( force )"),
        Case{"greeter test sound",
             [](IpcClient& c, KXWIPCRoute_s r) {
                 return c.client->TestGreeterAudio(3, 0, &c.queue, r);
             },
             15000, R"({"method":"do","greeter":{"test_audio":{"id":"3","force":"0"}}})"}
            .sends("test_audio ( id force )"),
        Case{
            "ringtone test",
            [](IpcClient& c, KXWIPCRoute_s r) { return c.client->TestRingtone(2, 1, &c.queue, r); },
            15000, R"({"method":"do","ringtone":{"test_audio":{"id":"2","force":"1"}}})"}
            .sends("test_audio ( id force )"),
    };
    // The row count is computed from the array, so adding a row needs no other change.
    ipcgolden::run(cases, sizeof(cases) / sizeof(cases[0]));
}

// The descriptor names "echo_cancelling" and the greeter test's id only as the values allow.
TEST(IpcSoundRequests, DescriptorsAndRefusals) {
    IpcClient ipc;
    KXWAudioConfig_s mic{};
    mic.mute = -1;
    mic.noise_cancelling = -1;
    // Echo cancelling is set to 1 on purpose. Mute and noise cancelling disappear because they are
    // -1, but this member has a real value and must still not appear in what is sent.
    mic.echo_cancelling = 1;
    mic.volume = 20;
    const int id = ipc.client->SetMicrophoneConfig(&mic, 0, &ipc.queue, KXWDirectRoute());
    ASSERT_GE(id, 0);
    const std::string text = ipc.sent();
    EXPECT_EQ(text.find("echo_cancelling"), std::string::npos) << text;
    EXPECT_EQ(text.find("mute"), std::string::npos) << text;

    // A volume out of range and a null record queue nothing.
    IpcClient refused;
    // The two refused volumes lie on either side of the range: 101 is too high and -1 is too low.
    // For a volume, -1 does not mean that the member is left out.
    EXPECT_LT(refused.client->SetSpeakerVolume(101, &refused.queue, KXWDirectRoute()), 0);
    EXPECT_LT(refused.client->SetMicrophoneVolume(-1, &refused.queue, KXWDirectRoute()), 0);
    EXPECT_EQ(refused.client->SetMicrophoneConfig(nullptr, 0, &refused.queue, KXWDirectRoute()),
              -1);
    EXPECT_EQ(refused.client->SetGreeterPlan(nullptr, 1, &refused.queue, KXWDirectRoute()), -1);
    // A refusal has to happen before anything reaches the queue. This one check covers all the
    // calls above, as they share the client.
    EXPECT_EQ(IpcClient::queued(refused.client->GetComm()), 0);
}

// The ring schedule is built for a day's 24 slots whole, and refused beyond them.
TEST(IpcSoundRequests, RingScheduleOfADay) {
    std::vector<KXWScheduleSlot_s> slots;
    std::string expected = "[";
    for (int i = 0; i < KXW_SCHEDULE_DAY_SLOTS; ++i) {
        // Each slot covers a whole hour, so slot 7 becomes "0700-0759" and the list spans the day
        // without a gap between hours.
        slots.push_back({i, 0, i, 59});
        char slot[16];
        std::snprintf(slot, sizeof(slot), "\"%02d00-%02d59\"", i, i);
        expected += (i > 0 ? "," : "") + std::string(slot);
    }
    expected += "]";
    // Checks the test's own arithmetic: 24 slots of 11 characters with their quotes make 264, plus
    // 23 commas and two brackets gives 289.
    ASSERT_EQ(expected.size(), 289u);
    {
        IpcClient ipc;
        ASSERT_GE(ipc.client->SetDoorbellRingSchedule(&slots, &ipc.queue, KXWDirectRoute()), 0);
        const std::string text = ipc.sent();
        // Compares the schedule as raw text, so a list cut short, reordered or spaced differently
        // fails here.
        EXPECT_EQ(ipctest::member(text, {"doorbell_ring", "ring_schedule", "schedule"}), expected)
            << text;
    }
    IpcClient ipc;
    // The 25th slot is well formed and repeats hour 23. It is the number of slots, not their
    // content, that gets the schedule refused.
    slots.push_back({23, 0, 23, 59});
    EXPECT_EQ(ipc.client->SetDoorbellRingSchedule(&slots, &ipc.queue, KXWDirectRoute()), -1);
    // Numbers wider than two digits would overflow a day's text: refused too.
    const std::vector<KXWScheduleSlot_s> wide(KXW_SCHEDULE_DAY_SLOTS, {100, 100, 100, 100});
    // The number of slots is within the limit here, so the width alone causes the refusal. Written
    // out, such a slot is 100100-100100, 13 characters instead of nine.
    EXPECT_EQ(ipc.client->SetDoorbellRingSchedule(&wide, &ipc.queue, KXWDirectRoute()), -1);
    EXPECT_EQ(IpcClient::queued(ipc.client->GetComm()), 0);
}

// ---- bounds: every reader given texts and lists past what its record holds; guard bytes on
// both sides of each record stay untouched ----

using namespace guardtest;

// One module's part in the bounds test. The members function builds a reply that overshoots by a
// given amount, and the read function runs the readers on its id and checks the guards. These are
// std::function objects because one row's lambda captures the word lists of the test by reference;
// the lists are declared ahead of the rows and outlive them.
struct BoundsRow {
    const char* name;
    const char* module;
    const char* descriptor;
    // The module's members with texts and lists `n` past what their field holds.
    std::function<std::string(int n)> members;
    std::function<void(IpcClient&, int id)> read;
};

// Builds a JSON list that repeats 1, 2, 3, so six entries give [1,2,3,1,2,3]. The numbers stay
// small so that the length of the list is what gets tested.
std::string numbers(int count) {
    std::string list = "[";
    for (int i = 0; i < count; ++i) {
        list += (i > 0 ? "," : "") + std::to_string(i % 3 + 1);
    }
    return list + "]";
}

// Runs each row with replies that just fit and replies that do not. Most reader results are
// ignored on purpose: whether an oversized text is cut or refused does not matter here, as long as
// the bytes around the record stay as they were and the text fields checked are terminated.
TEST(IpcSoundReplies, OversizedRepliesStayInTheirRecords) {
    const char* const rates[] = {"8", "16", "22.05", "44.1", "48"};
    const char* const codecs[] = {"AAC", "G711", "AC3", "DTS"};
    const char* const bitrates[] = {"AAC_16", "AAC_32"};
    const BoundsRow rows[] = {
        {"audio config", "audio_config", "speaker microphone",
         [](int n) {
             // The rate text has 15 characters at n = 0, 16 at n = 1 and 55 at n = 40.
             return R"("speaker":{"volume":1},"microphone":{"sampling_rate":)" + q(t(15 + n)) + "}";
         },
         [](IpcClient& c, int id) {
             // The reader gets the address of the inner record, with guard bytes before and after
             // it. A write past either end changes them, and expectIntact reports it even if
             // nothing crashes.
             auto speaker = guarded<KXWAudioConfig_s>();
             auto microphone = guarded<KXWAudioConfig_s>();
             c.client->OnGetAudioConfig(id, &speaker->record, &microphone->record);
             expectIntact(*speaker);
             expectIntact(*microphone);
             expectTerminated(microphone->record.sampling_rate);
         }},
        {"audio capability", "audio_capability",
         "capability device_speaker device_microphone chn1_device_speaker chn1_device_microphone",
         [&](int n) {
             // The same four lists go into each section, so the speaker sections also hold encode
             // types and bitrates and the microphone sections decode types. At n = 1 there are 6
             // rates, 11 codecs of either kind and 5 bitrates.
             const std::string lists = R"("sampling_rate":)" + words(5 + n, rates, 5) +
                                       R"(,"decode_type":)" + words(10 + n, codecs, 4) +
                                       R"(,"encode_type":)" + words(10 + n, codecs, 4) +
                                       R"(,"bitrate":)" + words(4 + n, bitrates, 2);
             // The capability value is a text of 31 or more nines, far more than 64 bits can hold.
             // The guards around the integer must survive it, and no particular number is
             // expected.
             return R"("capability":{"capability_value":)" + q(t(31 + n, '9')) +
                    R"(},"device_speaker":{)" + lists + R"(},"device_microphone":{)" + lists +
                    R"(},"chn1_device_speaker":{)" + lists + R"(},"chn1_device_microphone":{)" +
                    lists + "}";
         },
         [](IpcClient& c, int id) {
             auto speaker = guarded<KXWSpeakerCapability_s>();
             auto microphone = guarded<KXWMicrophoneCapability_s>();
             c.client->OnGetAudioCapability(id, &speaker->record, &microphone->record);
             expectIntact(*speaker);
             expectIntact(*microphone);
             // Intact guards are not enough here. A count above ten would send a caller's loop
             // past the array although the reader itself wrote nothing out of place.
             EXPECT_LE(microphone->record.encode_type_count, 10);
             auto speakers = guarded<KXWSpeakerCapability_s[2]>();
             auto microphones = guarded<KXWMicrophoneCapability_s[2]>();
             // Covers both kinds of section in one call: -1 takes the unprefixed one and 0 that of
             // channel 1. With two records in the guarded array, the guards lie around the pair.
             const int32_t indexes[2] = {-1, 0};
             c.client->OnGetSpeakerCapability(id, indexes, 2, speakers->record);
             c.client->OnGetMicrophoneCapability(id, indexes, 2, microphones->record);
             expectIntact(*speakers);
             expectIntact(*microphones);
             auto value = guarded<int64_t>();
             c.client->OnGetAudioCapabilityValue(id, &value->record);
             expectIntact(*value);
             auto spec = guarded<KXWModuleSpec_s>();
             c.client->OnGetAudioFeatureCapability(id, &spec->record);
             expectIntact(*spec);
         }},
        {"broadcast", "broadcast_assistant",
         "broadcast_assistant_info audio_info audio_loop audio_plan audio_volume",
         [](int n) {
             // The plan text begins with a valid "0800-0900,1", so the parser gets past its start
             // before it meets the surplus. Those 11 characters and 53 more make 64 at n = 0.
             return R"("broadcast_assistant_info":{"enable":"on"},"audio_info":{"audio_lib_id":)" +
                    q(t(63 + n)) + R"(,"audio_name":)" + q(t(64 + n)) +
                    R"(},"audio_loop":{"interval":)" + q(t(64 + n)) +
                    R"(},"audio_plan":{"enable":"on","plan_1":)" + q("0800-0900,1" + t(53 + n)) +
                    R"(},"audio_volume":{"volume":3})";
         },
         [](IpcClient& c, int id) {
             auto info = guarded<KXWBroadcastAudioInfo_s>();
             c.client->OnGetBroadcastAudioInfo(&info->record, id);
             expectIntact(*info);
             expectTerminated(info->record.audio_name);
             auto interval = guarded<char[KXWIPC_BROADCAST_INTERVAL_SIZE]>();
             c.client->OnGetBroadcastAudioLoop(interval->record, id);
             expectIntact(*interval);
             auto plan = guarded<KXWPlan_s>();
             auto enable = guarded<int32_t>();
             c.client->OnGetBroadcastAudioPlan(&plan->record, &enable->record, id);
             // The switch and the volume go into the same guarded integer as the plan's flag. The
             // check after the last call therefore covers all three readers.
             c.client->OnGetBroadcastAssistantInfo(&enable->record, id);
             c.client->OnGetBroadcastVolume(&enable->record, id);
             expectIntact(*plan);
             expectIntact(*enable);
         }},
        {"weather plans", "weather_forecast", "plan",
         [](int n) {
             // Overshoots in two ways at once: more plans than the three the array holds, and
             // longer time and type texts within each plan. The type consists of sevens, so it is
             // a number, but one far too large for an integer.
             return instances("plan", 3 + n, [n](int) {
                 return R"("enabled":"on","time":)" + q(t(255 + n)) + R"(,"type":)" +
                        q(t(287 + n, '7'));
             });
         },
         [](IpcClient& c, int id) {
             auto plans = guarded<KXWWeatherPlan_s[3]>();
             c.client->OnGetWeatherPlans(plans->record, 3, id);
             expectIntact(*plans);
             auto planCount = guarded<int32_t>();
             // This reply belongs to the forecast module and has no "capability" section, so the
             // reader runs without data. Its output has to stay within bounds in that case too.
             c.client->OnGetWeatherCapability(&planCount->record, id);
             expectIntact(*planCount);
             expectTerminated(plans->record[2].time);
         }},
        {"greeter", "greeter",
         "chn1_greeter_ctrl chn1_greeter_mute chn1_greeter_audio chn1_greeter_line "
         "chn1_greeter_plan greeter_dev_pre greeter_usr_def",
         [](int n) {
             // The id is the largest 32-bit integer. Since ids are stored as text, this tests the
             // conversion with ten digits, while n lengthens the name.
             const auto file = [n](int) {
                 return R"("dir":1,"id":2147483647,"name":)" + q(t(128 + n));
             };
             // The library ids are 36 characters long at n = 0, the length the greeter sound test
             // expects to arrive whole. The line section has just one of its four coordinates, so
             // a partly filled section is covered as well.
             return R"("chn1_greeter_ctrl":{"enabled":"on"},
                       "chn1_greeter_mute":{"enabled":"on","seconds":1,"trigger_times":1},
                       "chn1_greeter_audio":{"enter_volume":1,"leave_volume":1,
                          "enter_audio_lib_id":)" +
                    q("1," + t(34 + n)) + R"(,"leave_audio_lib_id":)" + q("2," + t(34 + n)) +
                    R"(},"chn1_greeter_line":{"start_point_x":1},
                       "chn1_greeter_plan":{"enabled":"on","greeter_plan_1":)" +
                    q("0800-0900,1" + t(21 + n)) + "}," +
                    instances("greeter_dev_pre", 2 + n, file) + "," +
                    instances("greeter_usr_def", 2 + n, file);
         },
         [](IpcClient& c, int id) {
             auto audio = guarded<KXWGreeterAudio_s>();
             c.client->OnGetGreeterAudio(1, &audio->record, id, nullptr);
             expectIntact(*audio);
             expectTerminated(audio->record.enter_id);
             auto files = guarded<KXWGreeterFile_s[2]>();
             // Both readers fill the same two elements, one after the other, and the reply offers
             // 2 + n of each kind. The guard check after the second call answers for both.
             c.client->OnGetGreeterPresetFiles(files->record, 2, id);
             c.client->OnGetGreeterUserFiles(files->record, 2, id);
             expectIntact(*files);
             expectTerminated(files->record[1].name);
             auto mute = guarded<KXWGreeterMute_s>();
             auto line = guarded<KXWGreeterLine_s>();
             auto plan = guarded<KXWPlan_s>();
             // Two integers in one guarded block: the first receives the greeter switch, the
             // second the plan's switch.
             auto ctrl = guarded<int32_t[2]>();
             c.client->OnGetGreeterInfo(0, &ctrl->record[0], &audio->record, &mute->record,
                                        &line->record, &plan->record, &ctrl->record[1],
                                        files->record, 2, id, KXWDirectRoute());
             expectIntact(*mute);
             expectIntact(*line);
             expectIntact(*plan);
             expectIntact(*ctrl);
             expectIntact(*files);
         }},
        {"audio library", "audio_lib", "audio_lib_dev_pre audio_lib_usr_def",
         [](int n) {
             const auto file = [n](int) {
                 // The smallest 32-bit integer is the longest one in decimal, 11 characters with
                 // its sign, and so the hardest case for the id field.
                 return R"("dir":3,"id":-2147483648,"name":)" + q(t(128 + n));
             };
             return instances("audio_lib_dev_pre", 2 + n, file) + "," +
                    instances("audio_lib_usr_def", 2 + n, file);
         },
         [](IpcClient& c, int id) {
             KXArrayList<KXWAudioLibAudioFile_s> list;
             c.client->OnGetAudioLibPresetFiles(&list, 2, id);
             c.client->OnGetAudioLibUserFiles(&list, 2, id);
             // Four entries whatever n is: each of the two calls adds the two it was asked for,
             // although the reply holds up to 42 of each kind.
             EXPECT_EQ(list.GetCount(), 4);
             auto files = guarded<KXWGreeterFile_s[2]>();
             c.client->OnGetGreeterFiles(1, 1, files->record, 2, id);
             expectIntact(*files);
             expectTerminated(files->record[0].id);
         }},
        {"music player", "music_player",
         "count music_library music_sheet player_status capability player_volume",
         [](int n) {
             const auto song = [n](int) { return R"("music_id":1,"name":)" + q(t(255 + n)); };
             const auto sheet = [n](int) {
                 return R"("sheet_id":1,"number":2,"name":)" + q(t(255 + n));
             };
             // The number of songs and sheets is fixed at two, because the lists these readers
             // fill can grow. What overshoots is the texts inside the entries and the two status
             // words.
             return R"("music_id":[1,2,3,4,5,6,7,8,9,10,11,12],"count":{"music":2},)" +
                    instances("music_library", 2, song) + "," + instances("music_sheet", 2, sheet) +
                    R"(,"player_status":{"state":)" + q(t(64 + n)) + R"(,"cycle_mode":)" +
                    q(t(64 + n)) +
                    R"(},"capability":{"page_number":1},"player_volume":{"volume":1})";
         },
         [](IpcClient& c, int id) {
             auto status = guarded<KXWMusicPlayerStatus_s>();
             c.client->OnGetMusicPlayerStatus(&status->record, id);
             expectIntact(*status);
             expectTerminated(status->record.state);
             KXArrayList<KXWMusicLibraryItem_s> songs;
             auto count = guarded<int32_t>();
             c.client->OnGetMusicLibrary(&count->record, &songs, id);
             expectIntact(*count);
             // The check has to stop here, since the next line reads an element that may not
             // exist. A fatal assertion returns from the enclosing function, which works because
             // the lambda returns nothing; the loop then goes on with the next n.
             ASSERT_EQ(songs.GetCount(), 2);
             expectTerminated(songs.Get(0)->name);
             KXArrayList<KXWMusicSheet_s> sheets;
             c.client->OnGetMusicSheets(&sheets, id);
             ASSERT_EQ(sheets.GetCount(), 2);
             expectTerminated(sheets.Get(1)->name);
             auto capability = guarded<KXWMusicPlayerCapability_s>();
             c.client->OnGetMusicPlayerCapability(&capability->record, id);
             c.client->OnGetMusicPlayerVolume(&count->record, id);
             c.client->OnGetMusicSheetId(&count->record, id);
             std::vector<int32_t> ids;
             c.client->OnGetMusicIds(&ids, id);
             // The ids go into a vector, which has no fixed room, so all twelve must arrive.
             EXPECT_EQ(ids.size(), 12u);
             expectIntact(*capability);
             expectIntact(*count);
         }},
        {"doorbell capability", "doorbell_capability", "ring",
         [](int n) { return R"("ring":{"ring_type":)" + numbers(5 + n) + "}"; },
         [](IpcClient& c, int id) {
             // The reply lists 5 + n ring types for five slots. The count is checked along with
             // the guards, for the same reason as the encode type count above.
             auto capability = guarded<KXWDoorbellCapability_s>();
             c.client->OnGetDoorbellCapability(&capability->record, id);
             expectIntact(*capability);
             EXPECT_LE(capability->record.ring_type_count, KXW_DOORBELL_RING_TYPE_MAX);
         }},
        {"doorbell ring", "doorbell_ring", "ring ring_schedule",
         [](int n) {
             return R"("ring":{"volume":1,"type":1},"ring_schedule":{"schedule":)" +
                    scheduleList(24 + n) + "}";
         },
         [](IpcClient& c, int id) {
             // The array holds exactly one day. At n = 1 the reply has a 25th slot, again for hour
             // 0, which must not be written behind the last element.
             auto slots = guarded<KXWScheduleSlot_s[KXW_SCHEDULE_DAY_SLOTS]>();
             auto count = guarded<int32_t>();
             c.client->OnGetDoorbellRingSchedule(slots->record, &count->record, id);
             expectIntact(*slots);
             expectIntact(*count);
             auto ring = guarded<KXWDoorbellRing_s>();
             c.client->OnGetDoorbellRing(&ring->record, id);
             expectIntact(*ring);
         }},
        {"ringtones", "ringtone", "info ringtone_item",
         [](int n) {
             // Both the number of ringtones and the length of their names grow with n, while the
             // reader below is told to fill two.
             return R"("info":{"volume":1,"selected":1},)" +
                    instances("ringtone_item", 2 + n,
                              [n](int) { return R"("id":1,"name":)" + q(t(511 + n)); });
         },
         [](IpcClient& c, int id) {
             auto items = guarded<KXWRingtoneItem_s[2]>();
             // Volume and selection share one guarded block of two integers, so one check covers
             // both outputs.
             auto volume = guarded<int32_t[2]>();
             c.client->OnGetRingtoneInfo(id, &volume->record[0], &volume->record[1], items->record,
                                         2);
             expectIntact(*items);
             expectIntact(*volume);
             expectTerminated(items->record[1].name);
         }},
    };
    for (const BoundsRow& row : rows) {
        // 0 fills the fields to their limit, 1 is the smallest overshoot and finds errors by one,
        // and 40 goes well beyond the guards' neighbourhood of a single byte.
        for (int n : {0, 1, 40}) {
            SCOPED_TRACE(std::string(row.name) + " +" + std::to_string(n));
            // A new client for each step, so no value of an earlier reply can be read in place of
            // a missing one.
            IpcClient ipc;
            const int id = fileGetReply(ipc, row.module, row.descriptor, row.members(n));
            row.read(ipc, id);
        }
    }
}

// ---- schema walk: every key the readers read and every member the builders send is declared ----

TEST(IpcSoundSchema, EveryReadPathResolves) {
    using Path = ipcwalk::ReadPath;
    // Each row gives a module, a section and the keys looked up in it. A null section means that
    // the keys stand directly under the module, as the music player's "sheet_id" and "music_id"
    // do. The rows for channels 256 and 2 check that numbered sections resolve beyond the first
    // channel.
    const Path paths[] = {
        {"audio_config", "speaker", "mute volume"},
        {"audio_config", "microphone",
         "sampling_rate channels encode_type mute volume input_device_type noise_cancelling "
         "bitrate echo_cancelling"},
        {"audio_capability", "capability", "capability_value music_player broadcast_assistant"},
        {"audio_capability", "device_speaker",
         "sampling_rate channels decode_type volume mute output_device_type"},
        {"audio_capability", "chn256_device_speaker", "sampling_rate decode_type volume"},
        {"audio_capability", "device_microphone",
         "sampling_rate channels encode_type bitrate volume mute vad input_device_type "
         "noise_cancelling echo_cancelling aec"},
        {"audio_capability", "chn2_device_microphone", "sampling_rate encode_type aec"},
        {"broadcast_assistant", "audio_plan", "enable plan_1"},
        {"broadcast_assistant", "broadcast_assistant_info", "enable"},
        {"broadcast_assistant", "audio_info", "audio_lib_id audio_name"},
        {"broadcast_assistant", "audio_loop", "interval"},
        {"broadcast_assistant", "audio_volume", "volume"},
        {"weather_forecast_capability", "capability", "plan_num"},
        {"weather_forecast", "plan", "enabled time type"},
        {"audio_lib", "audio_lib_dev_pre", "dir id name"},
        {"audio_lib", "audio_lib_usr_def", "dir id name"},
        {"audio_lib", "test_audio", "type id vol force"},
        {"greeter", "greeter_dev_pre", "dir id name"},
        {"greeter", "greeter_usr_def", "dir id name"},
        {"greeter", "test_audio", "id force"},
        {"music_player", nullptr, "sheet_id music_id"},
        {"music_player", "count", "music"},
        {"music_player", "music_library", "music_id name"},
        {"music_player", "music_sheet", "sheet_id name number"},
        {"music_player", "player_status", "state cycle_mode sheet_id music_id time progress"},
        {"music_player", "capability",
         "music_library_number_max sheet_music_number_max sheet_number_max sheet_name_max "
         "music_name_max page_number"},
        {"music_player", "player_volume", "volume"},
        {"music_player", "set_music_sheet", "sheet_id name"},
        {"music_player", "player_config", "cycle_mode"},
        {"music_player", "player_seek", "time"},
        {"doorbell_capability", "ring",
         "hangup_supported dbr_schedule_supported ring_volume_supported ring_schedule_max_num "
         "ring_type"},
        {"doorbell_ring", "ring", "volume type"},
        {"doorbell_ring", "ring_schedule", "schedule"},
        {"ringtone", "info", "volume selected"},
        {"ringtone", "ringtone_item", "id name"},
        {"ringtone", "test_audio", "id force"},
    };
    // Copied into a vector because the greeter's sections are generated and appended below.
    std::vector<Path> all(std::begin(paths), std::end(paths));
    // The greeter's per-channel sections, on channels 1 to 4.
    static std::vector<std::string> names;
    // Adds five names per channel in a fixed order, twenty in all. The key table below follows the
    // same order, and changing one without the other would pair sections with the wrong keys.
    for (int c = 1; c <= 4; ++c) {
        const std::string p = "chn" + std::to_string(c) + "_greeter_";
        names.push_back(p + "ctrl");
        names.push_back(p + "mute");
        names.push_back(p + "audio");
        names.push_back(p + "line");
        names.push_back(p + "plan");
    }
    const char* const greeterKeys[] = {
        "enabled",
        "enabled seconds trigger_times",
        "enter_audio_id leave_audio_id enter_volume leave_volume enter_audio_lib_id "
        "leave_audio_lib_id",
        "start_point_x start_point_y end_point_x end_point_y",
        "enabled greeter_plan_1",
    };
    // The position modulo five finds the keys for a name. Index 7 is "chn2_greeter_audio", and 7
    // modulo 5 is 2, the row with the sound ids and volumes.
    for (size_t i = 0; i < names.size(); ++i) {
        // Keeps a pointer into the string, so the names have to be complete before this loop
        // starts. Adding another name later could move the strings and leave the stored pointers
        // dangling.
        all.push_back({"greeter", names[i].c_str(), greeterKeys[i % 5]});
    }
    ipcwalk::expectReadPathsResolve(ipctest::deviceSchema(), all);
}

// Every member of each builder's request, on a camera and on channel 2 addressed directly,
// names a section and key of the schema.
TEST(IpcSoundSchema, EveryBuilderSendsOnlyDeclaredMembers) {
    static const KXWPlan_s kPlan = {0, 7, 5, 9, 0, 1};
    static const KXWDoorbellRing_s kRing = {60, 2};
    static const KXWGreeterLine_s kLine = {1, 2, 3, 4};
    static const KXWGreeterMute_s kMute = {1, 600, 3};
    // Unlike the record of the golden test, this one has no -1, so mute and noise cancelling are
    // sent too and their names are checked as well.
    static const KXWAudioConfig_s kMic = {"16", 1, 5, 1, 80, 1, 1, 1, 0};
    using Call = std::function<int(IpcClient&, KXWIPCRoute_s)>;
    // The arguments are chosen to bring out the optional members: the plans are switched on, the
    // sound ids are not 0 and the test volume is not -1. A member left out of the request would
    // escape the check.
    const Call calls[] = {
        [](IpcClient& c, KXWIPCRoute_s r) { return c.client->SetSpeakerVolume(1, &c.queue, r); },
        [](IpcClient& c, KXWIPCRoute_s r) { return c.client->SetMicrophoneVolume(1, &c.queue, r); },
        [](IpcClient& c, KXWIPCRoute_s r) {
            return c.client->SetMicrophoneConfig(&kMic, 1, &c.queue, r);
        },
        [](IpcClient& c, KXWIPCRoute_s r) {
            return c.client->SetBroadcastAudioPlan(&kPlan, 1, &c.queue, r);
        },
        [](IpcClient& c, KXWIPCRoute_s r) {
            return c.client->SetGreeterPlan(&kPlan, 1, &c.queue, r);
        },
        [](IpcClient& c, KXWIPCRoute_s r) {
            return c.client->SetBroadcastAssistantEnable(0, &c.queue, r);
        },
        [](IpcClient& c, KXWIPCRoute_s r) {
            return c.client->SetBroadcastAudioInfo("1", "n", &c.queue, r);
        },
        [](IpcClient& c, KXWIPCRoute_s r) {
            return c.client->SetBroadcastAudioLoop("5", &c.queue, r);
        },
        [](IpcClient& c, KXWIPCRoute_s r) { return c.client->SetBroadcastVolume(5, &c.queue, r); },
        [](IpcClient& c, KXWIPCRoute_s r) {
            return c.client->SetDoorbellRing(&kRing, &c.queue, r);
        },
        [](IpcClient& c, KXWIPCRoute_s r) {
            const std::vector<KXWScheduleSlot_s> slots = {{1, 0, 2, 0}};
            return c.client->SetDoorbellRingSchedule(&slots, &c.queue, r);
        },
        [](IpcClient& c, KXWIPCRoute_s r) { return c.client->SetGreeterCtrl(1, &c.queue, r); },
        [](IpcClient& c, KXWIPCRoute_s r) { return c.client->SetGreeterLine(&kLine, &c.queue, r); },
        [](IpcClient& c, KXWIPCRoute_s r) { return c.client->SetGreeterMute(&kMute, &c.queue, r); },
        [](IpcClient& c, KXWIPCRoute_s r) { return c.client->SetGreeterVolume(1, 2, &c.queue, r); },
        [](IpcClient& c, KXWIPCRoute_s r) {
            // The greeter sounds appear twice because the first flag selects different keys: the
            // library ids here, the numeric ids in the next entry.
            return c.client->SetGreeterAudio(1, 2, "7", "8", &c.queue, r);
        },
        [](IpcClient& c, KXWIPCRoute_s r) {
            return c.client->SetGreeterAudio(0, 2, "7", "8", &c.queue, r);
        },
        [](IpcClient& c, KXWIPCRoute_s r) {
            return c.client->SetMusicPlayerVolume(1, &c.queue, r);
        },
        [](IpcClient& c, KXWIPCRoute_s r) { return c.client->SetMusicSheet(1, "s", &c.queue, r); },
        [](IpcClient& c, KXWIPCRoute_s r) {
            return c.client->SetMusicPlayerCycleMode("m", &c.queue, r);
        },
        [](IpcClient& c, KXWIPCRoute_s r) { return c.client->SeekMusicPlayer(1, &c.queue, r); },
        [](IpcClient& c, KXWIPCRoute_s r) { return c.client->SetRingtoneInfo(1, 1, &c.queue, r); },
        [](IpcClient& c, KXWIPCRoute_s r) {
            return c.client->TestAudioLibAudio("1", 1, 5, 1, &c.queue, r);
        },
        [](IpcClient& c, KXWIPCRoute_s r) { return c.client->TestGreeterAudio(2, 1, &c.queue, r); },
        [](IpcClient& c, KXWIPCRoute_s r) { return c.client->TestRingtone(2, 1, &c.queue, r); },
    };
    int index = 0;
    for (const Call& call : calls) {
        // Both routes are direct. Through a recorder the request would be wrapped in a "forward"
        // body, and the walk below expects the modules at the top level.
        for (KXWIPCRoute_s route : {channelRoute(-1, 0), channelRoute(2, 0)}) {
            SCOPED_TRACE("builder " + std::to_string(index) + " channel " +
                         std::to_string(route.iChannel));
            // A new client per call, so the text taken from it belongs to this builder and not to
            // the one before.
            IpcClient ipc;
            // A refused call queues nothing, so there would be no body to parse. This ends the
            // whole test, and the trace above tells which builder and channel it was.
            ASSERT_GE(call(ipc, route), 0);
            const std::string text = ipc.sent();
            cJSON* root = cJSON_Parse(text.c_str());
            ASSERT_NE(root, nullptr) << text;
            // The schema comes from the client that built the request, so the names are checked
            // against the configuration that client holds.
            const CommConfig* schema = ipc.client->GetComm()->GetCommConfig();
            // Walks the three levels of a request: module, section, key. "method" is skipped
            // because it holds a word, such as "set" or "do", and has no sections to look into.
            for (const cJSON* module = root->child; module != nullptr; module = module->next) {
                if (std::strcmp(module->string, "method") == 0) {
                    continue;
                }
                for (const cJSON* group = module->child; group != nullptr; group = group->next) {
                    // Ensures that the loop below meets named members. The entries of a list have
                    // no names, and the lookup needs one.
                    ASSERT_TRUE(cJSON_IsObject(group)) << text;
                    for (const cJSON* key = group->child; key != nullptr; key = key->next) {
                        // The lookup takes the names from the inside out: key, then section, then
                        // module. A failure is recorded without stopping, so one run reports all
                        // undeclared names of a body. The value is not looked at, so a list such
                        // as the ring schedule passes by its key alone.
                        EXPECT_NE(
                            schema->GetSubkeyByName(key->string, group->string, module->string),
                            nullptr)
                            << module->string << " " << group->string << " " << key->string;
                    }
                }
            }
            // Frees the whole tree, including the names the loops pointed to, so it has to come
            // after the last message that prints them.
            cJSON_Delete(root);
        }
        // Advances once per builder, after both channels, so the number in the trace is the
        // position in the array counted from zero.
        ++index;
    }
}

}  // namespace
