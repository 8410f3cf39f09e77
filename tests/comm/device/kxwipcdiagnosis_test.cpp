/*
 * Feeds hand-written JSON replies to OnGetDiagnosisResult and checks what lands in the result
 * record. The helpers send a request, file a reply under its id and return that id, which the
 * tests pass on with a mask string whose '1' digits select the items to read. The tests cover the
 * mask, the filtering of codec entries, and the limits and decoding of the lists.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "comm/device/ipc_fixture.h"
#include "comm/device/kxwcommhlipc.h"
#include "support/log_capture.h"
#include "util/base/kxwlog.h"

namespace {

using ipctest::IpcClient;

// Files a reply of module "diagnose" holding `members` for a result request.
int diagnosis(IpcClient& ipc, const std::string& members) {
    // The request has to exist first, since the reply is filed under its id. Its module name
    // matches the object key used in the reply below.
    const int id = ipc.client->SendRequest(KXWIPC_KIND_GET, "get_diagnosis_result", 15000,
                                           "diagnose", &ipc.queue, -1, KXWDirectRoute(), nullptr,
                                           nullptr, 0, nullptr, 0, nullptr);
    // EXPECT rather than ASSERT, because ASSERT needs a function returning void.
    EXPECT_GE(id, 0);
    // The members go in without outer braces: "a":"1" becomes
    // {"error_code":0,"diagnose":{"a":"1"}}.
    EXPECT_EQ(ipc.reply(id, R"({"error_code":0,"diagnose":{)" + members + "}}"), 0);
    return id;
}

// A list section of `count` channel entries with the given members after the head.
std::string channelList(const char* section, int count, const std::string& status) {
    std::string list = std::string("\"") + section + "\":[";
    for (int i = 0; i < count; ++i) {
        list += (i > 0 ? "," : "") + std::string("{\"") + section + "_" + std::to_string(i + 1) +
                "\":{\"chn_id\":\"" + std::to_string(i + 1) + "\",\"ip\":\"10.0.0." +
                std::to_string(i % 250 + 1) + "\",\"name\":\"cam" + std::to_string(i + 1) + "\"" +
                status + "}}";
    }
    return list + "]";
}

TEST(IpcDiagnosisReply, MaskSelectsTheItems) {
    IpcClient ipc;
    const std::string all =
        R"("nvr_network_status":{"gateway_status":"1","internet_status":"1",
           "cloud_service_status":"0","dns_status":"1"},)" +
        channelList("chn_network_status", 2, R"(,"delay":"12","lost":"3","level":"7")") +
        R"(,"ip_conflict_status":{"conflict_status":"0","nvr_ip":"10.9.9.9"})";
    auto result = std::make_unique<KXWDiagnosisResult_s>();
    // Sixteen zeros read nothing.
    EXPECT_EQ(
        ipc.client->OnGetDiagnosisResult("0000000000000000", result.get(), diagnosis(ipc, all)), 0);
    // The reply holds two network entries and a gateway status of "1", so zeros here show that
    // neither was read.
    EXPECT_EQ(result->network_count, 0);
    EXPECT_EQ(result->gateway_status, 0);
    // "01" reads position 1 only, and nothing past the mask's end.
    const int id = diagnosis(ipc, all);
    EXPECT_EQ(ipc.client->OnGetDiagnosisResult("01", result.get(), id), 0);
    EXPECT_EQ(result->gateway_status, 0);
    ASSERT_EQ(result->network_count, 2);
    // The reply's "chn_id" counts from 1 and the record's channel from 0.
    EXPECT_EQ(result->network[0].chn.channel, 0);
    EXPECT_STREQ(result->network[0].chn.ip, "10.0.0.1");
    EXPECT_STREQ(result->network[1].chn.name, "cam2");
    EXPECT_EQ(result->network[1].delay, 12);
    EXPECT_EQ(result->network[1].lost, 3);
    EXPECT_EQ(result->network[1].level, 7);
    // "conflict_status" 0 leaves "nvr_ip".
    std::strcpy(result->nvr_ip, "kept");
    EXPECT_EQ(ipc.client->OnGetDiagnosisResult("101", result.get(), diagnosis(ipc, all)), 0);
    EXPECT_EQ(result->gateway_status, 1);
    EXPECT_EQ(result->cloud_service_status, 0);
    EXPECT_STREQ(result->nvr_ip, "kept");
    EXPECT_EQ(ipc.client->OnGetDiagnosisResult("1", nullptr, id), -1);
    EXPECT_EQ(ipc.client->OnGetDiagnosisResult(nullptr, result.get(), id), -1);
    // A missing item makes the result negative.
    EXPECT_EQ(ipc.client->OnGetDiagnosisResult("0001", result.get(), diagnosis(ipc, all)), 0);
    EXPECT_EQ(result->connection_count, 0);
    // The reply is the same as for "0001", which returned 0 with an empty connection list, so an
    // item without data is not an error at every mask position.
    EXPECT_EQ(ipc.client->OnGetDiagnosisResult("0000000000001", result.get(), diagnosis(ipc, all)),
              -1);
}

TEST(IpcDiagnosisReply, CodecListKeepsChannelsToFix) {
    IpcClient ipc;
    const std::string codecs =
        R"("chn_codec_status":[
            {"chn_codec_status_1":{"chn_id":"1","ip":"a","name":"one","H265_status":"0",
             "smart_codec_status":"1"}},
            {"chn_codec_status_2":{"chn_id":"2","ip":"b","name":"two","H265_status":"1",
             "smart_codec_status":"1"}},
            {"chn_codec_status_3":{"chn_id":"3","ip":"c","name":"three","H265_status":"1",
             "smart_codec_status":"0"}}])";
    auto result = std::make_unique<KXWDiagnosisResult_s>();
    EXPECT_EQ(ipc.client->OnGetDiagnosisResult("0000000001", result.get(), diagnosis(ipc, codecs)),
              0);
    // Channels 1 and 3 each have one status of "0" and are kept; channel 2 has "1" for both and is
    // left out. The kept entries are packed, so codec[1] is channel index 2 and the array index
    // must not be taken for the channel.
    ASSERT_EQ(result->codec_count, 2);
    EXPECT_EQ(result->codec[0].chn.channel, 0);
    EXPECT_STREQ(result->codec[0].chn.name, "one");
    EXPECT_EQ(result->codec[0].smart_codec_status, 1);
    EXPECT_EQ(result->codec[1].chn.channel, 2);
    EXPECT_EQ(result->codec[1].H265_status, 1);
}

TEST(IpcDiagnosisReply, ListsKeepToTheRecord) {
    // 300 network entries keep 256 with one drop line; 20 disks keep 16; the firmware
    // versions are decoded.
    testenv::LogCapture log;
    // Logging is set up before the reply is read, as the drop line is looked for afterwards.
    KXWLogSetLevel(4);
    KXWLogSetModule(1, 1);
    IpcClient ipc;
    std::string disks = R"("harddisk_status":[)";
    for (int i = 0; i < 20; ++i) {
        disks += (i > 0 ? "," : "") + std::string(R"({"harddisk_status_)") + std::to_string(i + 1) +
                 R"(":{"id":")" + std::to_string(i + 1) +
                 R"(","smart_status":"1","badblocks_count":"5"}})";
    }
    disks += "]";
    const std::string members =
        channelList("chn_network_status", 300, R"(,"delay":"1","lost":"0","level":"2")") + "," +
        disks + R"(,"firmware_status":{"nvr_firmware_status":"1","firmware_version":"V1%252E2"},)" +
        channelList("chn_firmware_status", 3,
                    R"(,"firmware_status":"0","firmware_version":"C%2541")");
    auto result = std::make_unique<KXWDiagnosisResult_s>();
    // Three digits are set but four sections are read back, so one digit can select more than one
    // section.
    EXPECT_EQ(
        ipc.client->OnGetDiagnosisResult("0100100000000001", result.get(), diagnosis(ipc, members)),
        0);
    EXPECT_EQ(result->network_count, 256);
    EXPECT_TRUE(log.contains("chn_network_status holds 300 entries, 256 kept, 44 dropped"))
        << log.text();
    // Entries are kept from the front: the last one has "chn_id" 256, hence channel 255.
    EXPECT_EQ(result->network[255].chn.channel, 255);
    EXPECT_EQ(result->disk_count, 16);
    // Unlike channels, disk ids are stored as sent, counting from 1.
    EXPECT_EQ(result->disk[15].id, 16);
    EXPECT_EQ(result->disk[15].badblocks_count, 5);
    // The text is percent-decoded twice: V1%252E2 becomes V1%2E2, then V1.2. Likewise C%2541
    // becomes C%41, then CA.
    EXPECT_STREQ(result->nvr_firmware_version, "V1.2");
    ASSERT_EQ(result->firmware_count, 3);
    EXPECT_STREQ(result->firmware[2].firmware_version, "CA");
}

}  // namespace
