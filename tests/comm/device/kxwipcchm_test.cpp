/*
 * Feeds JSON replies to the IPC client and checks the C records its readers fill from them. A test
 * writes the reply sections as text with the helpers below, files them with fileGetReply under a
 * module and a descriptor naming the sections, and passes the returned id to readers of the same
 * IpcClient. The order of readers on one id matters, because a value that has been read is gone
 * for the next reader. The last test gives long texts and surplus entries to records wrapped by
 * guarded and checks those with expectIntact.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "comm/device/guarded_record.h"
#include "comm/device/ipc_fixture.h"
#include "comm/device/kxwcommhlipc.h"
#include "support/log_capture.h"
#include "util/base/kxwlog.h"

namespace {

using ipctest::IpcClient;

using ipctest::fileGetReply;

using ipctest::q;

// The length must not be negative: the cast would turn -1 into the largest size_t and the string
// constructor would throw. The length leaves out the terminator, so a field needs 256 bytes to
// keep t(255) whole.
std::string t(int length) {
    return std::string(static_cast<size_t>(length), 'x');
}

// A list section as the device writes it: each entry an object "<section>_<n>".
std::string list(const char* section, const std::vector<std::string>& entries, int first = 1) {
    // No outer braces are written, so several sections can be joined with a comma into one reply.
    // Section "result" with entries A and B and first 5 gives
    // "result":[{"result_5":{A}},{"result_6":{B}}]. An empty vector gives an empty array.
    std::string out = std::string("\"") + section + "\":[";
    for (size_t i = 0; i < entries.size(); ++i) {
        // The comma goes in front of each entry but the first, so none is left over at the end.
        // The std::string around the brace is needed, since two character pointers cannot be
        // added.
        out += (i > 0 ? "," : "") + std::string("{\"") + section + "_" +
               std::to_string(first + static_cast<int>(i)) + "\":{" + entries[i] + "}}";
    }
    return out + "]";
}

// The copies hold the same members and differ later just by the number that list puts in their
// names. This suits tests where the number of entries matters more than their content.
std::vector<std::string> repeat(int count, const std::string& members) {
    return std::vector<std::string>(static_cast<size_t>(count), members);
}

// The adding progress: "status" 2 is finished, 1 is not.
TEST(IpcChmReplies, AddingStatus) {
    // Each status gets its own client and reply, so nothing read in the first pass can reach the
    // second.
    for (int status : {1, 2}) {
        SCOPED_TRACE(status);
        IpcClient ipc;
        const int id =
            fileGetReply(ipc, "chm", "adding_list",
                         list("adding_list", {R"("status":")" + std::to_string(status) +
                                              R"(","error_code":"0","id":"3","ip":"10.0.0.3")"}));
        // The outputs start at -1, a value the reply does not hold, so an output that was never
        // written cannot pass for a result of 0 or 1.
        int32_t finished = -1;
        int32_t code = -1;
        int32_t channel = -1;
        char ip[KXWIPC_CHM_IP_SIZE] = {};
        EXPECT_EQ(ipc.client->OnGetAddingStatus(id, &finished, &code, &channel, ip), 0);
        // The reader returns a flag and not the raw status: 2 becomes 1 and 1 becomes 0.
        EXPECT_EQ(finished, status == 2 ? 1 : 0);
        EXPECT_EQ(channel, 3);
        EXPECT_STREQ(ip, "10.0.0.3");
        // The address buffer is required, even for a caller who wants just the numbers: null gives
        // -1.
        EXPECT_EQ(ipc.client->OnGetAddingStatus(id, &finished, &code, &channel, nullptr), -1);
    }
}

// An add result without "error_code" returns the store's error and leaves channel and address.
TEST(IpcChmReplies, AddResultNeedsItsErrorCode) {
    {
        IpcClient ipc;
        const int id =
            fileGetReply(ipc, "chm", "result", list("result", {R"("chn_id":"5","ip":"10.0.0.5")"}));
        int32_t code = 77;
        int32_t channel = 9;
        char ip[KXWIPC_CHM_IP_SIZE] = "keep";
        EXPECT_EQ(ipc.client->OnChmAddResult(id, &code, &channel, ip), -1);
        EXPECT_EQ(code, 77);
        EXPECT_EQ(channel, 9);
        EXPECT_STREQ(ip, "keep");
    }
    // The same entry with its "error_code" present, in a new client. The return value and the code
    // are separate things: 0 says that the reply could be read, while -40 is the outcome the
    // device reports for the camera.
    IpcClient ipc;
    const int id =
        fileGetReply(ipc, "chm", "result",
                     list("result", {R"("chn_id":"5","error_code":"-40","ip":"10.0.0.5")"}));
    int32_t code = 0;
    int32_t channel = 0;
    char ip[KXWIPC_CHM_IP_SIZE] = {};
    EXPECT_EQ(ipc.client->OnChmAddResult(id, &code, &channel, ip), 0);
    EXPECT_EQ(code, -40);
    EXPECT_EQ(channel, 5);
    EXPECT_STREQ(ip, "10.0.0.5");
    EXPECT_EQ(ipc.client->OnChmAddResult(id, nullptr, &channel, ip), -1);
}

// The firmware list appends entries only while every read so far succeeded.
TEST(IpcChmReplies, FwListStopsAtTheFirstIncompleteEntry) {
    IpcClient ipc;
    // The second entry lacks "model", and the first and third are complete.
    const int id = fileGetReply(ipc, "chm", "fw_list",
                                list("fw_list", {R"("id":"1","model":"C1","hardware_version":"h1",
                                             "firmware_version":"f1")",
                                                 R"("id":"2","hardware_version":"h2",
                                             "firmware_version":"f2")",
                                                 R"("id":"3","model":"C3","hardware_version":"h3",
                                             "firmware_version":"f3")"}));
    // The count comes from the number of entries in the reply and takes no notice of missing
    // members, so it can be larger than the list that OnGetFwList builds.
    EXPECT_EQ(ipc.client->OnGetFwCount(id), 3);
    KXArrayList<KXWFirmwareListEntry_s> firmware;
    // A failed read stays in force for the rest of the call. Entry 1 is appended, entry 2 fails on
    // its model, and entry 3 is left out although it is complete, so the list ends with one item
    // and the call returns -1.
    EXPECT_EQ(ipc.client->OnGetFwList(&firmware, 3, id), -1);
    // ASSERT ends the test here if the list is empty, because the next lines dereference items[0].
    ASSERT_EQ(firmware.count, 1);
    EXPECT_STREQ(firmware.items[0]->model, "C1");
    EXPECT_STREQ(firmware.items[0]->firmware_version, "f1");
    EXPECT_EQ(ipc.client->OnGetFwList(&firmware, 0, id), -1);
    EXPECT_EQ(ipc.client->OnGetFwList(nullptr, 3, id), -1);
}

// Added and probed cameras: counts 0 and 3 without an added array read the three probes; a
// count past the capacity is clamped.
TEST(IpcChmReplies, AddedAndProbeLists) {
    const std::string probe = R"("vender":"2","ifidx":"1","new_device":"1","factory_default":"0",
                                 "status":"1","port":"80","ip":"10.0.0.7","uuid":"u",
                                 "name":"cam","connect_prot":"onvif","mac":"00:11:22:33:44:55")";
    const std::string added = R"("id":"1","auth_result":"0","conn_status":"2","capability":"3",
        "vender":"1","ifidx":"0","online":"1","add_by_url":"0","name":"n","alias":"a",
        "username":"admin","ciphertext":"c1","ip":"10.0.0.2","passwd_strength":"high",
        "rtsp_prot":"tcp","manufacturers":"m","port":"554","uuid":"u2",
        "mac":"00:11:22:33:44:66","connect_prot":"private","qrcode":"QR")";
    {
        IpcClient ipc;
        const int id = fileGetReply(ipc, "chm", "probe_list", list("probe_list", repeat(3, probe)));
        KXWChmProbeDevice_s probes[3] = {};
        // Each array comes with a count and a capacity. A null added array is accepted because its
        // count is 0; the null probe array below comes with a count of 3 and gives -1.
        EXPECT_EQ(ipc.client->OnGetAddedAndProbeList(id, nullptr, 0, 0, probes, 3, 3), 0);
        EXPECT_STREQ(probes[2].ip, "10.0.0.7");
        // The address text becomes one number with the first pair in the highest place, so
        // 00:11:22:33:44:55 reads as 0x001122334455.
        EXPECT_EQ(probes[2].mac, 0x001122334455LL);
        EXPECT_EQ(ipc.client->OnGetAddedAndProbeList(id, nullptr, 0, 0, nullptr, 3, 3), -1);
    }
    IpcClient ipc;
    const int id = fileGetReply(
        ipc, "chm", "added_list probe_list",
        list("added_list", repeat(4, added)) + "," + list("probe_list", repeat(1, probe)));
    // There is room for three records although the call below announces a capacity of 2. The third
    // one starts zeroed and serves as a marker behind the announced end.
    std::vector<KXWChmAddedChannel_s> channels(3);
    KXWChmProbeDevice_s probes[1] = {};
    EXPECT_EQ(ipc.client->OnGetAddedAndProbeList(id, channels.data(), 4, 2, probes, 1, 1), 0);
    EXPECT_STREQ(channels[1].username, "admin");
    EXPECT_EQ(channels[1].conn_status, 2);
    // Every field but the QR code.
    EXPECT_STREQ(channels[1].qrcode, "");
    // Each entry of the reply has id 1, so a 0 here shows that the third entry was not stored: the
    // count of 4 was cut to the capacity of 2.
    EXPECT_EQ(channels[2].id, 0);
    EXPECT_STREQ(probes[0].name, "cam");
}

// A QR code of 256 characters arrives whole.
TEST(IpcChmReplies, QrcodeOf256Characters) {
    IpcClient ipc;
    const std::string code = t(256);
    const int id =
        fileGetReply(ipc, "chm", "added_list",
                     list("added_list", {R"("id":"2","conn_status":"1","qrcode":)" + q(code)}));
    KXWChmAddedChannel_s channel{};
    EXPECT_EQ(ipc.client->OnGetQrcodeAddedList(id, &channel, 1, 1), 0);
    // Comparing whole strings also compares their lengths, so a text cut by even one character
    // fails. The field therefore needs 257 bytes with the terminator.
    EXPECT_EQ(std::string(channel.qrcode), code);
    // A count of 0 is refused here, unlike in OnGetAddedAndProbeList, which accepts 0 for a list
    // that is not wanted.
    EXPECT_EQ(ipc.client->OnGetQrcodeAddedList(id, &channel, 0, 1), -1);
}

// Interface addresses: six instances keep four; "ifidx" "2" becomes 2.
TEST(IpcChmReplies, InterfaceAddressesKeepFour) {
    std::vector<std::string> entries;
    for (int i = 0; i < 6; ++i) {
        entries.push_back(R"("ifidx":")" + std::to_string(i + 1) + R"(","ip":"10.0.)" +
                          std::to_string(i) + R"(.1")");
    }
    IpcClient ipc;
    const int id = fileGetReply(ipc, "chm", "result", list("result", entries));
    KXWChmInterfaces_s interfaces{};
    // Dropping the fifth and sixth entry is no error: the call returns 0 and count tells how many
    // were kept.
    EXPECT_EQ(ipc.client->OnGetChmInterfaceIp(&interfaces, id), 0);
    EXPECT_EQ(interfaces.count, 4);
    EXPECT_EQ(interfaces.ifidx[1], 2);
    EXPECT_STREQ(interfaces.ip[3], "10.0.3.1");
    EXPECT_EQ(ipc.client->OnGetChmInterfaceIp(nullptr, id), -1);
}

// A channel whose "id" is 0 takes the suffix of its reply instance; the texts and enumerations.
TEST(IpcChmReplies, ChannelInfoIdFromTheInstance) {
    IpcClient ipc;
    const std::string code = t(256);
    // The last argument of list starts the numbering at 5, so the entries are named chn_info_5 and
    // chn_info_6.
    const int id =
        fileGetReply(ipc, "chm", "chn_info",
                     list("chn_info",
                          {R"("id":"0","name":"Gate","ip":"10.0.0.9","port":"80","record":"on",
                 "stream":"complex","resolution":"704*576","passwd_strength":"high",
                 "mac":"00:11:22:33:44:55","uuid":"u9","qrcode":)" +
                               q(code),
                           R"("id":"7","name":"Yard")"},
                          5));
    KXWChmChannelInfo_s info{};
    // The second argument is the position in the list, counted from 0, and not the channel id.
    EXPECT_EQ(ipc.client->OnGetChmChnInfo(id, 0, &info), 0);
    EXPECT_EQ(info.id, 5);
    EXPECT_STREQ(info.name, "Gate");
    // The address is kept as a number with its first part in the highest byte: 10 is 0x0A and 9 is
    // 0x09, which gives 0x0A000009.
    EXPECT_EQ(info.ip, 0x0A000009);
    // The words of the reply become numbers: "on" gives 1, "complex" 1, "704*576" 1 and "high" 2.
    EXPECT_EQ(info.record, 1);
    EXPECT_EQ(info.stream, 1);
    EXPECT_EQ(info.resolution, 1);
    EXPECT_EQ(info.password_strength, 2);
    EXPECT_EQ(std::string(info.qrcode), code);
    KXWChmChannelInfo_s second{};
    // This entry has just an id and a name, and the call still returns 0, so the other members are
    // optional. Its own id 7 wins over the suffix 6, as the suffix is used for an id of 0.
    EXPECT_EQ(ipc.client->OnGetChmChnInfo(id, 1, &second), 0);
    EXPECT_EQ(second.id, 7);
    EXPECT_EQ(ipc.client->OnGetChmChnInfo(id, 1, nullptr), -1);
}

// Channel results, the new channel's id, the added count and the remote switch.
TEST(IpcChmReplies, ResultsAndCounters) {
    IpcClient ipc;
    const int id =
        fileGetReply(ipc, "chm", "result added_count remote_enable",
                     list("result", {R"("chn_id":"3","error_code":"0","uuid":"a","ip":"x")",
                                     R"("chn_id":"4","error_code":"-2","uuid":"b","ip":"y")",
                                     R"("chn_id":"5","error_code":"0","uuid":"c","ip":"z")"}) +
                         R"(,"added_count":"12","remote_enable":"on")");
    int32_t channel = 0;
    // Takes the id of the first entry, and by that removes it from the reply for the list reader
    // below.
    EXPECT_EQ(ipc.client->OnGetChnId(&channel, id), 0);
    EXPECT_EQ(channel, 3);
    // Every read releases its value: the first entry's channel id is gone now.
    KXWChmResult_s results[2] = {};
    // The entries have no "conflict" key, so this preset value must still be there after the read.
    results[1].conflict = 6;
    // Three entries are asked for and two fit. The first one fails on its missing channel id,
    // which makes the result -1, yet the second is still filled. This differs from OnGetFwList,
    // where a failure keeps later entries out.
    EXPECT_EQ(ipc.client->OnGetChmResultList(id, results, 3, 2), -1);
    EXPECT_EQ(results[0].chn_id, 0);
    EXPECT_EQ(results[0].error_code, 0);
    EXPECT_EQ(results[1].error_code, -2);
    EXPECT_EQ(results[1].conflict, 6);
    EXPECT_STREQ(results[1].uuid, "b");
    int32_t added = 0;
    EXPECT_EQ(ipc.client->OnGetAddedCount(&added, id), 0);
    EXPECT_EQ(added, 12);
    int32_t remote = 0;
    EXPECT_EQ(ipc.client->OnGetRemoteEnable(id, &remote), 0);
    EXPECT_EQ(remote, 1);
    EXPECT_EQ(ipc.client->OnGetChmResultList(id, nullptr, 3, 2), -1);
}

// ---- multi-sensor capability ----

// Linkage words become bits; each sensor starts from the common part with its own values over
// it, and a key only the common part has is in every sensor.
TEST(IpcMultiSensor, SensorsLayOverTheCommonPart) {
    IpcClient ipc;
    const int id = fileGetReply(
        ipc, "multi_sensor", "capability common_module_spec chn_info",
        R"("capability":{"sensor_num":"2","linkage_support_type":["zoom_dual","panorama_closeup",
           "other"]},
           "common_module_spec":{"app_version":"1.0","ptz":"1","motor":"1","lte":"1"},)" +
            list("chn_info", {R"("sensor_id":"1","sensor_type":"fish_eye","motor":"0")",
                              R"("sensor_id":"2","sensor_type":"ptz","app_version":"2.0")"}));
    int32_t summary[2] = {-1, -1};
    KXWModuleSpec_s common{};
    KXArrayList<KXWSensorSpec_s> sensors;
    EXPECT_EQ(ipc.client->OnGetMultiSensorCapability(id, summary, &common, &sensors), 0);
    EXPECT_EQ(summary[0], 2);
    // 5 is binary 101, two bits for a list of three words, so one word adds no bit of its own.
    EXPECT_EQ(summary[1], 5);
    EXPECT_EQ(common.ptz, 1);
    ASSERT_EQ(sensors.count, 2);
    // The first sensor replaces the common motor value 1 by its own 0 and keeps the common
    // app_version "1.0". The second does the reverse: it keeps motor 1 and replaces the version by
    // "2.0". Type "fish_eye" reads as 0 and "ptz" as 1.
    const KXWSensorSpec_s& first = *sensors.items[0];
    const KXWSensorSpec_s& second = *sensors.items[1];
    EXPECT_EQ(first.sensor_id, 1);
    EXPECT_EQ(first.sensor_type, 0);
    EXPECT_EQ(first.spec.motor, 0);
    EXPECT_STREQ(first.spec.app_version, "1.0");
    EXPECT_EQ(second.sensor_type, 1);
    EXPECT_EQ(second.spec.motor, 1);
    EXPECT_STREQ(second.spec.app_version, "2.0");
    // A key only the common part has.
    EXPECT_EQ(first.spec.ptz, 1);
    EXPECT_EQ(second.spec.ptz, 1);
    // Except "lte", which a sensor without it has as 0.
    EXPECT_EQ(common.lte, 1);
    EXPECT_EQ(first.spec.lte, 0);
    EXPECT_EQ(ipc.client->OnGetMultiSensorCapability(id, summary, &common, nullptr), -1);
}

// The multi-sensor sections declare a part of the capability keys: the reader reads those and
// asks for no other, so a reply leaves no failed-read lines in the log while every declared
// key is still read.
TEST(IpcMultiSensor, OnlyDeclaredKeysAreRead) {
    IpcClient ipc;
    const int id = fileGetReply(
        ipc, "multi_sensor", "capability common_module_spec chn_info",
        R"("capability":{"sensor_num":"1","linkage_support_type":["zoom_dual"]},
           "common_module_spec":{"app_version":"1.0","led":"1","events":["motion"],
           "video_codec":["h265"]},)" +
            list("chn_info", {R"("sensor_id":"1","sensor_type":"ptz","smart_codec":"1")"}));
    // The capture and the log settings come before the read. If logging were off, the two checks
    // for absent lines below could pass just because nothing was written.
    testenv::LogCapture log;
    KXWLogSetLevel(4);
    KXWLogSetModule(1, 1);
    ipc.client->GetComm()->SetLogLevel(4);
    int32_t summary[2] = {};
    KXWModuleSpec_s common{};
    KXArrayList<KXWSensorSpec_s> sensors;
    EXPECT_EQ(ipc.client->OnGetMultiSensorCapability(id, summary, &common, &sensors), 0);
    EXPECT_FALSE(log.contains("Gen tag failed")) << log.text();
    EXPECT_FALSE(log.contains("GenTag4Value failed")) << log.text();
    EXPECT_STREQ(common.app_version, "1.0");
    EXPECT_EQ(common.led, 1);
    // The word "motion" in the "events" list turns into a flag of its own in the record.
    EXPECT_EQ(common.motion_detection, 1);
    ASSERT_EQ(sensors.count, 1);
    EXPECT_EQ(sensors.items[0]->spec.smart_codec, 1);
    EXPECT_EQ(sensors.items[0]->spec.led, 1);
}

// A reply without the linkage list or a sensor's id reports the failed read.
TEST(IpcMultiSensor, MissingReadsCount) {
    IpcClient ipc;
    const int id = fileGetReply(
        ipc, "multi_sensor", "capability chn_info",
        R"("capability":{"sensor_num":"1"},)" + list("chn_info", {R"("sensor_id":"1")"}));
    int32_t summary[2] = {};
    KXWModuleSpec_s common{};
    KXArrayList<KXWSensorSpec_s> sensors;
    // The missing linkage list turns the result into -1 and leaves its bits at 0, but the sensor
    // is still added. A caller can thus find entries in the list after a failed call.
    EXPECT_EQ(ipc.client->OnGetMultiSensorCapability(id, summary, &common, &sensors), -1);
    EXPECT_EQ(summary[1], 0);
    EXPECT_EQ(sensors.count, 1);
}

// ---- bounds ----

using namespace guardtest;

// One reply and the reads to try on it. The members are a std::string because the rows are put
// together at run time, and std::function lets lambdas of different types share one array.
struct BoundsRow {
    const char* name;
    const char* descriptor;
    std::string members;
    std::function<void(IpcClient&, int id)> read;
};

TEST(IpcChmReplies, OversizedRepliesStayInTheirRecords) {
    // One set of members serves both the added and the probe entries. The lengths differ by key:
    // 128 for "connect_prot", 256 for "qrcode" and 255 for the rest.
    const std::string texts = R"("name":)" + q(t(255)) + R"(,"alias":)" + q(t(255)) + R"(,"ip":)" +
                              q(t(255)) + R"(,"uuid":)" + q(t(255)) + R"(,"connect_prot":)" +
                              q(t(128)) + R"(,"manufacturers":)" + q(t(255)) + R"(,"qrcode":)" +
                              q(t(256)) + R"(,"port":)" + q(t(255));
    const BoundsRow rows[] = {
        {"added and probe", "added_list probe_list",
         list("added_list", repeat(5, texts)) + "," + list("probe_list", repeat(5, texts)),
         [](IpcClient& c, int id) {
             auto added = guarded<KXWChmAddedChannel_s[2]>();
             auto probes = guarded<KXWChmProbeDevice_s[2]>();
             // Five entries meet a capacity of 2, so both a long text and a surplus entry could
             // leave the record. The return value is not checked, as the entries lack members such
             // as "id".
             c.client->OnGetAddedAndProbeList(id, added->record, 5, 2, probes->record, 5, 2);
             expectIntact(*added);
             expectIntact(*probes);
             // All 128 characters must arrive in the last record that fits, so staying inside the
             // bounds by cutting this text short would fail.
             EXPECT_EQ(std::strlen(probes->record[1].connect_prot), 128u);
             auto qr = guarded<KXWChmAddedChannel_s[2]>();
             c.client->OnGetQrcodeAddedList(id, qr->record, 5, 2);
             expectIntact(*qr);
         }},
        {"results", "result",
         list("result", repeat(6, R"("chn_id":"1","error_code":"0","ifidx":)" + q(t(16)) +
                                      R"(,"uuid":)" + q(t(255)) + R"(,"ip":)" + q(t(255)))),
         [](IpcClient& c, int id) {
             // Three readers share this reply, and the later ones find the values taken by the
             // earlier ones gone. Their return values are therefore left alone; the interface
             // count still comes to 4.
             auto results = guarded<KXWChmResult_s[2]>();
             c.client->OnGetChmResultList(id, results->record, 6, 2);
             expectIntact(*results);
             auto interfaces = guarded<KXWChmInterfaces_s>();
             c.client->OnGetChmInterfaceIp(&interfaces->record, id);
             expectIntact(*interfaces);
             EXPECT_EQ(interfaces->record.count, 4);
             // OnChmAddResult gets a bare pointer and no size, so KXWIPC_CHM_IP_SIZE is the size
             // that caller and reader agree on.
             auto ip = guarded<char[KXWIPC_CHM_IP_SIZE]>();
             int32_t code = 0;
             int32_t channel = 0;
             c.client->OnChmAddResult(id, &code, &channel, ip->record);
             expectIntact(*ip);
         }},
        {"firmware", "fw_list",
         list("fw_list", repeat(5, R"("id":"1","model":)" + q(t(255)) + R"(,"hardware_version":)" +
                                       q(t(255)) + R"(,"firmware_version":)" + q(t(255)))),
         [](IpcClient& c, int id) {
             auto firmware = guarded<KXWChmFirmware_s[2]>();
             // These entries are complete, so the result is 0 although just two of the five fit.
             EXPECT_EQ(c.client->OnGetChmFwList(id, firmware->record, 5, 2), 0);
             expectIntact(*firmware);
         }},
        {"added device", "added_dev",
         list("added_dev",
              {R"("manufacturers":)" + q(t(63)) + R"(,"name":)" + q(t(255)) +
               R"(,"connect_prot":)" + q(t(128)) + R"(,"preview_policy":)" + q(t(63))}),
         [](IpcClient& c, int id) {
             auto device = guarded<KXWChmAddedDev_s>();
             EXPECT_EQ(c.client->OnGetAddedDev(id, 0, &device->record), 0);
             expectIntact(*device);
             EXPECT_EQ(std::strlen(device->record.manufacturers), 63u);
         }},
        {"channel", "chn_info",
         list("chn_info", {R"("capability":)" + q(t(64)) + R"(,"uuid":)" + q(t(63)) +
                           R"(,"rate":)" + q(t(128)) + R"(,"ciphertext":)" + q(t(200)) +
                           R"(,"qrcode":)" + q(t(256)) + R"(,"name":)" + q(t(63))}),
         [](IpcClient& c, int id) {
             auto info = guarded<KXWChmChannelInfo_s>();
             c.client->OnGetChmChnInfo(id, 0, &info->record);
             expectIntact(*info);
             EXPECT_EQ(std::strlen(info->record.uuid), 63u);
         }},
    };
    // Each row runs in a client of its own, and the trace names the row when a check inside its
    // lambda fails.
    for (const BoundsRow& row : rows) {
        SCOPED_TRACE(row.name);
        IpcClient ipc;
        const int id = fileGetReply(ipc, "chm", row.descriptor, row.members);
        row.read(ipc, id);
    }
    // Multi-sensor linkage words of the longest length.
    IpcClient ipc;
    // This reply stands outside the table because the loop files its rows under "chm", while this
    // reader needs "multi_sensor".
    const int id = fileGetReply(ipc, "multi_sensor", "capability",
                                R"("capability":{"linkage_support_type":[)" + q(t(255)) + "]}");
    auto summary = guarded<int32_t[2]>();
    KXWModuleSpec_s common{};
    KXArrayList<KXWSensorSpec_s> sensors;
    ipc.client->OnGetMultiSensorCapability(id, summary->record, &common, &sensors);
    expectIntact(*summary);
}

}  // namespace
