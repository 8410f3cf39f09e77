/*
 * Checks how the IPC client turns JSON replies into records and plain values. A test sends a
 * request through the client, which returns an id, files a JSON text under that id with the
 * fixture's reply call, and then passes the same id to the matching reading method. The steps must
 * run in that order, because the id ties the reading to its reply. Reading can use values up, so
 * repeated readings, null targets and the order of calls on one id are checked along with the
 * values themselves. Numbers and flags mostly arrive as quoted text and come out as integers.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "comm/device/ipc_fixture.h"
#include "comm/device/kxwcommhlipc.h"
#include "support/log_capture.h"

namespace {

using ipctest::IpcClient;

// A reply to GetModuleSpec with the given members of "module_spec".
std::string moduleSpecReply(const std::string& members) {
    // The prefix opens three objects and the suffix closes them, so `members` must be bare
    // key-value pairs joined by commas, without outer braces. For example, "motor":"1" ends up as
    // the sole member of "module_spec" inside "function".
    return R"({"error_code":0,"function":{"module_spec":{)" + members + "}}}";
}

// Sends GetModuleSpec, files the reply and reads it into `spec`.
int readModuleSpec(IpcClient& ipc, const std::string& members, KXWModuleSpec_s* spec, int clear) {
    // The id must exist before the reply can be filed, and the reading needs both.
    const int id = ipc.client->GetModuleSpec(&ipc.queue, KXWDirectRoute());
    // EXPECT is needed in this helper because the ASSERT macros return without a value and so do
    // not compile in a function returning int. A failure here is recorded and the helper still
    // runs on to its reading.
    EXPECT_GE(id, 0);
    EXPECT_EQ(ipc.reply(id, moduleSpecReply(members)), 0);
    // The result goes back unchecked, so a caller can expect failure as well as success: a reply
    // without "app_version" gives -1.
    return ipc.client->OnGetModuleSpec(id, spec, "module_spec", -1, clear);
}

TEST(IpcModuleSpecReply, WordListsBecomeBits) {
    // Each word list sets its bits by exact, case-sensitive words; unknown words are skipped.
    struct Case {
        // Points at a string literal, which lives for the whole program, so the table can hold
        // plain pointers.
        const char* members;
        // Picks out what a row checks. Where one list fills several fields, they are folded into
        // decimal digits: motion times 10 plus tamper gives 11 when both words are present and 1
        // for "tamper" alone.
        std::function<int(const KXWModuleSpec_s&)> field;
        int expected;
    };
    // Expected values are sums of bits, and the order of words does not matter. "wifi" is 2 and
    // "ethernet" is 1, giving 3. "picture" with "thumbnail" gives 34, which is 32 + 2, and the
    // other four download words give 29, which is 16 + 8 + 4 + 1, so the two rows share no bit.
    const Case cases[] = {
        {R"("network":["wifi","ethernet"])", [](const KXWModuleSpec_s& s) { return s.network; }, 3},
        {R"("network":["WIFI"])", [](const KXWModuleSpec_s& s) { return s.network; }, 0},
        {R"("download":["picture","thumbnail"])",
         [](const KXWModuleSpec_s& s) { return s.download; }, 34},
        {R"("download":["video","video_range","picture_range","condense_video"])",
         [](const KXWModuleSpec_s& s) { return s.download; }, 29},
        {R"("events":["tamper","motion","other"])",
         [](const KXWModuleSpec_s& s) { return s.motion_detection * 10 + s.tamper_detection; }, 11},
        {R"("events":["tamper"])",
         [](const KXWModuleSpec_s& s) { return s.motion_detection * 10 + s.tamper_detection; }, 1},
        {R"("audio":["microphone"])", [](const KXWModuleSpec_s& s) { return s.audio; }, 2},
        {R"("image_list":["expose","supplement_lamp","focus"])",
         [](const KXWModuleSpec_s& s) { return s.image_list; }, 21},
        {R"("record_type":["timing","motion"])",
         [](const KXWModuleSpec_s& s) { return s.record_types; }, 3},
        {R"("msg_alarm_list":["light"])",
         [](const KXWModuleSpec_s& s) { return s.msg_alarm_types; }, 2},
        {R"("msg_alarm_separate_list":["sound","light"])",
         [](const KXWModuleSpec_s& s) { return s.msg_alarm_separate_types; }, 3},
        {R"("preview":["local_rtsp_net_adapt","p2p"])",
         [](const KXWModuleSpec_s& s) { return s.preview; }, 10},
        {R"("device_share":["voice","cloud_storage"])",
         [](const KXWModuleSpec_s& s) { return s.device_share; }, 40},
        {R"("event_notification":["video","text"])",
         [](const KXWModuleSpec_s& s) { return s.event_notification; }, 5},
        {R"("video_codec":["h265"])", [](const KXWModuleSpec_s& s) { return s.video_codec; }, 2},
        {R"("playback":["relay","local"])", [](const KXWModuleSpec_s& s) { return s.playback; }, 5},
        {R"("chm_support_async_range":["del"])",
         [](const KXWModuleSpec_s& s) { return s.chm_support_async_range; }, 2},
        {R"("ai_enhance_range":["face_enhance","people_gallery"])",
         [](const KXWModuleSpec_s& s) {
             // Three digits for three fields: 0 * 100 + 1 * 10 + 1 = 11, so the hundreds digit
             // also proves that the field without a word in the list stays 0.
             return s.traditional_enhance * 100 + s.face_enhance * 10 + s.people_gallery;
         },
         11},
    };
    for (const Case& c : cases) {
        // All rows share the same assertions, so the trace adds the row's members to a failure
        // message.
        SCOPED_TRACE(c.members);
        // A fresh client and a zeroed record for each row keep bits and replies of one row out of
        // the next.
        IpcClient ipc;
        KXWModuleSpec_s spec{};
        // "app_version" is put in front of the row's members because the reading returns -1
        // without it, whatever the list holds.
        EXPECT_EQ(readModuleSpec(ipc, std::string(R"("app_version":"1.2",)") + c.members, &spec, 1),
                  0);
        EXPECT_EQ(c.field(spec), c.expected);
    }
}

TEST(IpcModuleSpecReply, ScalarsTextsAndVersionLists) {
    // Flags, enum indexes, booleans, texts and the version lists of a full reply.
    IpcClient ipc;
    KXWModuleSpec_s spec{};
    const std::string members = R"("app_version":"2.0","motor":"1","ptz":"1","max_channels":"16",
        "stream_max_sessions":"4","media_encrypt":"1","personalized_audio_alarm":"1",
        "privacy_mask_api_version":"2.0","vurn_config":"1","music_player":"1","lte":"1",
        "greeter":"1.1","ae_weighting_table_resolution":"16x16",
        "streaming_support_versions":["1.0","1.1"],
        "p2p_support_versions":["a","b","c","d","e","f","g","h","i"],
        "new_version_capability_list":["x"],"iris_first":"1")";
    EXPECT_EQ(readModuleSpec(ipc, members, &spec, 1), 0);
    EXPECT_STREQ(spec.app_version, "2.0");
    EXPECT_EQ(spec.motor, 1);
    EXPECT_EQ(spec.ptz, 1);
    EXPECT_EQ(spec.max_channels, 16);
    EXPECT_EQ(spec.stream_max_sessions, 4);
    EXPECT_EQ(spec.media_encrypt, 1);
    EXPECT_EQ(spec.personalized_audio_alarm, 1);
    // The reply holds the text "2.0" but the field is a number, so the value comes out as 2,
    // unlike "app_version", which keeps its text.
    EXPECT_EQ(spec.privacy_mask_api_version, 2);
    EXPECT_EQ(spec.vurn_config, 1);
    EXPECT_EQ(spec.music_player, 1);
    EXPECT_EQ(spec.lte, 1);
    EXPECT_EQ(spec.iris_first, 1);
    // "fish_eye" is not in the reply, so this checks that an absent flag reads as 0.
    EXPECT_EQ(spec.fish_eye, 0);
    EXPECT_STREQ(spec.greeter, "1.1");
    EXPECT_STREQ(spec.ae_weighting_table_resolution, "16x16");
    EXPECT_EQ(spec.streaming_version_count, 2);
    EXPECT_STREQ(spec.streaming_support_versions[1], "1.1");
    // Only eight versions are kept.
    EXPECT_EQ(spec.p2p_version_count, 8);
    // Nine versions, "a" to "i", were sent. The first eight stay in order, so index 7 holds "h"
    // and "i" is dropped.
    EXPECT_STREQ(spec.p2p_support_versions[7], "h");
    EXPECT_EQ(spec.relay_version_count, 0);
    EXPECT_EQ(spec.new_version_capability_count, 1);
    EXPECT_STREQ(spec.new_version_capability_list[0], "x");
}

TEST(IpcModuleSpecReply, ExtraStreamsAreKeptToEight) {
    // Nine extra streams log the reader's line and keep eight; none leaves the count at 0.
    IpcClient ipc;
    // Declared ahead of the reading so that the line logged during it is captured.
    testenv::LogCapture log;
    KXWModuleSpec_s spec{};
    EXPECT_EQ(readModuleSpec(ipc,
                             R"("app_version":"1","exstreams":["jpeg_stream","third_stream",
        "single_stream","ive_stream","forth_stream","third_stream","third_stream",
        "third_stream","jpeg_stream"])",
                             &spec, 1),
              0);
    EXPECT_TRUE(log.contains("module spec has too many exstreams\n"));
    EXPECT_EQ(spec.exstream_count, 8);
    // Streams are stored as numbers in reply order, not as bits, and repeats are kept.
    // "jpeg_stream" is 2, "third_stream" 0, "single_stream" 4, "ive_stream" 3 and "forth_stream"
    // 1. The ninth entry would have been another 2. As 0 is a real stream, only the count tells
    // used entries from empty ones.
    const int expected[8] = {2, 0, 4, 3, 1, 0, 0, 0};
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(spec.exstreams[i], expected[i]) << i;
    }
    IpcClient other;
    KXWModuleSpec_s none{};
    // A stale count is planted so that the 0 below must come from the reading and not from the
    // initial zeroing.
    none.exstream_count = 5;
    EXPECT_EQ(readModuleSpec(other, R"("app_version":"1")", &none, 1), 0);
    EXPECT_EQ(none.exstream_count, 0);
}

TEST(IpcModuleSpecReply, MissingKeysAndTheClearFlag) {
    // Without "app_version" the result is -1 while other fields fill; without the clear flag
    // absent keys keep their values, except "lte", which becomes 0.
    IpcClient ipc;
    // One record runs through all three readings, each with its own client, so what a step leaves
    // behind is the starting point of the next.
    KXWModuleSpec_s spec{};
    spec.led = 1;
    spec.lte = 5;
    std::strcpy(spec.greeter, "old");
    EXPECT_EQ(readModuleSpec(ipc, R"("motor":"1","network":["wifi"])", &spec, 0), -1);
    EXPECT_EQ(spec.motor, 1);
    EXPECT_EQ(spec.network, 2);
    EXPECT_EQ(spec.led, 1);
    EXPECT_EQ(spec.lte, 0);
    EXPECT_STREQ(spec.greeter, "old");
    // Bits already set stay set when a list adds more.
    IpcClient again;
    EXPECT_EQ(readModuleSpec(again, R"("app_version":"1","network":["ethernet"])", &spec, 0), 0);
    // The earlier reading left 2 for "wifi"; "ethernet" adds 1, which makes 3. Plain assignment
    // would have given 1.
    EXPECT_EQ(spec.network, 3);
    // The clear flag starts from zero.
    IpcClient cleared;
    EXPECT_EQ(readModuleSpec(cleared, R"("app_version":"1")", &spec, 1), 0);
    EXPECT_EQ(spec.led, 0);
    EXPECT_EQ(spec.motor, 0);
    EXPECT_EQ(spec.network, 0);
    EXPECT_STREQ(spec.greeter, "");
}

TEST(IpcModuleSpecReply, ValuesAreReadOnce) {
    // A second reading of the same reply finds nothing; a null record is refused.
    IpcClient ipc;
    const int id = ipc.client->GetModuleSpec(&ipc.queue, KXWDirectRoute());
    ASSERT_EQ(ipc.reply(id, moduleSpecReply(R"("app_version":"3","motor":"1")")), 0);
    // The null record is tried first on purpose: the refusal must not use up the reply, as the
    // next reading with the same id still succeeds.
    EXPECT_EQ(ipc.client->OnGetModuleSpec(id, nullptr, "module_spec", -1, 1), -1);
    KXWModuleSpec_s spec{};
    EXPECT_EQ(ipc.client->OnGetModuleSpec(id, &spec, "module_spec", -1, 1), 0);
    EXPECT_EQ(spec.motor, 1);
    KXWModuleSpec_s second{};
    // The first successful reading took "app_version" out, so this one fails in the same way as a
    // reply that never had it.
    EXPECT_EQ(ipc.client->OnGetModuleSpec(id, &second, "module_spec", -1, 1), -1);
    EXPECT_EQ(second.motor, 0);
}

TEST(IpcInformationReplies, DeviceIdentityAndNames) {
    // Basic information, the short "info" form, the manufacturer, channel count and names.
    IpcClient ipc;
    const int basic =
        ipc.client->GetDeviceBasicInfo(&ipc.queue, KXWDirectRoute(), nullptr, 0, nullptr);
    // A long alias of 64 characters must come back whole, so the field needs room for these and
    // the terminator.
    const std::string alias(64, 'a');
    // The raw literal stops just after the opening quote of the alias value and the next one
    // starts with its closing quote, so the alias is spliced in as a JSON string.
    ASSERT_EQ(ipc.reply(basic, R"({"error_code":0,"device_info":{"basic_info":{
        "device_type":"IPC","device_model":"C1","device_name":"Cam%20One",
        "device_info":"info","hw_version":"1.0","sw_version":"2.0","device_alias":")" +
                                   alias + R"(","barcode":"B","dev_id":"D",
        "hw_id":"H","mac":"0A-1B-2C-3D-4E-5F","fw_cur_id":"F","features":"7",
        "manufacturer_name":"M","mobile_access":"2"}}})"),
              0);
    KXWDeviceBasicInfo_s info{};
    EXPECT_EQ(ipc.client->OnGetDeviceBasicInfo(basic, &info), 0);
    EXPECT_STREQ(info.device_type, "IPC");
    // Percent escapes are decoded on reading: "Cam%20One" becomes "Cam One".
    EXPECT_STREQ(info.device_name, "Cam One");
    EXPECT_EQ(std::string(info.device_alias), alias);
    // The six hex pairs are packed into one integer with the first pair highest. That takes 48
    // bits, hence the LL constant.
    EXPECT_EQ(info.mac, 0x0A1B2C3D4E5FLL);
    EXPECT_EQ(info.features, 7);
    EXPECT_EQ(info.mobile_access, 2);
    EXPECT_STREQ(info.manufacturer_name, "M");
    EXPECT_EQ(ipc.client->OnGetDeviceBasicInfo(basic, nullptr), -1);

    // The trailing underscore is needed because `short` is a C++ keyword.
    const int short_ = ipc.client->GetDeviceInfo(&ipc.queue, KXWDirectRoute());
    ASSERT_EQ(ipc.reply(short_, R"({"error_code":0,"device_info":{"info":{"device_model":"C2",
        "md_reg_num":"4","manufacturer_name":"N","features":"9"}}})"),
              0);
    KXWDeviceBasicInfo_s small{};
    // Both readings fill the same record from one reply, so the name must still be in place after
    // the second call.
    EXPECT_EQ(ipc.client->OnGetManufacturerName(short_, &small), 0);
    EXPECT_EQ(ipc.client->OnGetDeviceInfo(short_, &small), 0);
    EXPECT_STREQ(small.manufacturer_name, "N");
    EXPECT_STREQ(small.device_model, "C2");
    EXPECT_EQ(small.md_reg_num, 4);
    EXPECT_EQ(small.features, 9);

    const int system = ipc.client->GetSystemBasicInfo(1, &ipc.queue, KXWDirectRoute());
    ASSERT_EQ(ipc.reply(system, R"({"error_code":0,"system":{"basic_info":{"chan_amount":"8"}}})"),
              0);
    int channels = 0;
    EXPECT_EQ(ipc.client->OnGetSystemBasicInfo(system, nullptr), -1);
    EXPECT_EQ(ipc.client->OnGetSystemBasicInfo(system, &channels), 0);
    EXPECT_EQ(channels, 8);
}

TEST(IpcInformationReplies, SingleValues) {
    // Media encryption, ports, connection state and the top-level values many replies carry.
    IpcClient ipc;
    const int media = ipc.client->GetMediaEncrypt(&ipc.queue, KXWDirectRoute(), nullptr);
    ASSERT_EQ(ipc.reply(media, R"({"error_code":0,"cet":{"media_encrypt":{"enabled":"on"}}})"), 0);
    // Starts at a value that the reading must replace, so the 1 below can only come from "on".
    int value = -1;
    EXPECT_EQ(ipc.client->OnGetMediaEncrypt(media, &value), 0);
    EXPECT_EQ(value, 1);
    EXPECT_EQ(ipc.client->OnGetMediaEncrypt(media, &value), -1);

    const int port =
        ipc.client->GetMediaServerConfig(0, 1, &ipc.queue, KXWDirectRoute(), nullptr, 0, nullptr);
    ASSERT_EQ(ipc.reply(port, R"({"error_code":0,"cet":{"rtsp":{"port":"554"}}})"), 0);
    // Only the third argument differs between these two calls. With 0 the reading fails, and it
    // leaves the port in the reply for the call with 1.
    EXPECT_EQ(ipc.client->OnGetServicePort(port, 2, 0, &value), -1);
    EXPECT_EQ(ipc.client->OnGetServicePort(port, 2, 1, &value), 0);
    EXPECT_EQ(value, 554);

    const int status = ipc.client->GetConnectStatus(&ipc.queue, KXWDirectRoute());
    ASSERT_EQ(ipc.reply(status, R"({"error_code":0,"onboarding":{"status":"-3"}})"), 0);
    EXPECT_EQ(ipc.client->OnGetConnectStatus(status, nullptr), -1);
    EXPECT_EQ(ipc.client->OnGetConnectStatus(status, &value), 0);
    // The status itself may be negative. It travels through the pointer, while the return value 0
    // reports that reading worked.
    EXPECT_EQ(value, -3);

    // The token ends up in front of the path in the system URL below: "tok42" and "/file/a.bin"
    // give "tok42/file/a.bin".
    ipc.client->GetComm()->SetToken("tok42");
    const int url = ipc.client->GetEventInfoUtility(&ipc.queue, KXWDirectRoute());
    ASSERT_EQ(ipc.reply(url, R"({"error_code":0,"system":{"url":"/file/a.bin","user_id":"77"}})"),
              0);
    // OnGetSystemUrl is given no size, so the buffer must have the size of this constant; OnGetUrl
    // is told the size by its caller.
    char text[KXWIPC_SYSTEM_URL_SIZE];
    EXPECT_EQ(ipc.client->OnGetUserId(url, &value), 0);
    EXPECT_EQ(value, 77);
    // A null target returns 0 here, where the connection status reading above returns -1, and the
    // URL can still be read afterwards.
    EXPECT_EQ(ipc.client->OnGetSystemUrl(url, nullptr), 0);
    EXPECT_EQ(ipc.client->OnGetSystemUrl(url, text), 0);
    EXPECT_STREQ(text, "tok42/file/a.bin");
    EXPECT_EQ(ipc.client->OnGetUrl(url, text, sizeof(text)), -1);
}

TEST(IpcInformationReplies, SystemNames) {
    // The alias alone, or with the full flag also the factory, setup and host-name values.
    IpcClient ipc;
    // The same text answers two requests, so any difference between the two records comes from the
    // full flag alone.
    const char* reply = R"({"error_code":0,"system":{"sys":{"dev_alias":"Door","is_factory":"1",
        "quickset_done":"1","hostname":"cam-1"}}})";
    const int first = ipc.client->GetDeviceOrSystemBasicInfo(1, &ipc.queue, KXWDirectRoute());
    ASSERT_EQ(ipc.reply(first, reply), 0);
    KXWSystemSysInfo_s sys{};
    EXPECT_EQ(ipc.client->OnGetSystemSysInfo(&sys, 0, first), 0);
    EXPECT_STREQ(sys.dev_alias, "Door");
    // The reply does carry a host name, but with the flag at 0 it is not copied and the zeroed
    // field stays empty.
    EXPECT_STREQ(sys.hostname, "");
    const int second = ipc.client->GetDeviceOrSystemBasicInfo(1, &ipc.queue, KXWDirectRoute());
    ASSERT_EQ(ipc.reply(second, reply), 0);
    KXWSystemSysInfo_s full{};
    EXPECT_EQ(ipc.client->OnGetSystemSysInfo(&full, 1, second), 0);
    EXPECT_EQ(full.is_factory, 1);
    EXPECT_EQ(full.quickset_done, 1);
    EXPECT_STREQ(full.hostname, "cam-1");
    EXPECT_EQ(ipc.client->OnGetSystemSysInfo(nullptr, 1, second), -1);
}

TEST(IpcLoginReply, LoginParameters) {
    // User group, key and nonce as given, the highest offered encrypt type, and 1 when none.
    IpcClient ipc;
    const int probe = ipc.client->LoginNull(&ipc.queue, KXWDirectRoute());
    // The reply carries a nonzero error code, yet it is filed and read as a success, since the
    // login parameters arrive inside it. The group sits at the top level and the other values
    // under "data".
    ASSERT_EQ(ipc.reply(probe, R"({"error_code":-40401,"user_group":"root","data":{
        "code":-40401,"encrypt_type":["2","1"],"key":"-----BEGIN%20PUBLIC%20KEY-----",
        "nonce":"N0nce"}})"),
              0);
    // OnLogin receives no sizes, so these buffers must be as large as the constants say.
    char group[KXWIPC_USER_GROUP_SIZE] = "";
    char key[KXWIPC_LOGIN_KEY_SIZE] = "";
    char nonce[KXWIPC_LOGIN_NONCE_SIZE] = "";
    int type = 0;
    EXPECT_EQ(ipc.client->OnLogin(probe, group, &type, key, nonce), 0);
    EXPECT_STREQ(group, "root");
    EXPECT_EQ(type, 2);
    EXPECT_STREQ(key, "-----BEGIN PUBLIC KEY-----");
    EXPECT_STREQ(nonce, "N0nce");

    const int plain = ipc.client->LoginNull(&ipc.queue, KXWDirectRoute());
    ASSERT_EQ(ipc.reply(plain, R"({"error_code":-40401,"data":{"nonce":"x"}})"), 0);
    // Reset because the first reading left 2 here; the 1 below must then be written by the second.
    type = 0;
    // Group, key and nonce may each be null when the caller does not want them, and the encrypt
    // type is still delivered.
    EXPECT_EQ(ipc.client->OnLogin(plain, nullptr, &type, nullptr, nullptr), 0);
    EXPECT_EQ(type, 1);
}

}  // namespace
