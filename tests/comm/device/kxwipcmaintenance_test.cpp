/*
 * Checks the JSON that each maintenance call produces, mostly through one table of golden rows. A
 * row pairs a call with its timeout, the expected body and the expected descriptor, or with no
 * body and a return code where the call must send nothing. The small record makers at the top
 * supply valid input, which a row may then spoil in a single field. ipcgolden::run takes the whole
 * table, while two separate tests cover what a row cannot express: the two password setters side
 * by side, and values stored under a comm id before the request is sent.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "comm/device/ipc_golden.h"

namespace {

using ipcgolden::Case;
using ipctest::IpcClient;

// A record that the builder accepts as it stands. A row that wants a refusal changes one field of
// its own copy, so the refusal can come from that field alone.
KXWGb28181Info_s gbInfo() {
    KXWGb28181Info_s info{};
    info.enabled = 1;
    std::strcpy(info.gb28181_dev_id, "34020000001320000001");
    info.sip_local_port = 5060;
    std::strcpy(info.sip_server_id, "34020000002000000001");
    std::strcpy(info.sip_server_domain, "3402000000");
    info.sip_server_ip = 0xC0A80009;  // 192.168.0.9
    info.sip_server_port = 5061;
    std::strcpy(info.sip_auth_password, "sip-secret");
    info.sip_expire_time = 3600;
    info.sip_keep_alive_cycle = 60;
    info.sip_max_keep_alive_failure = 3;
    info.gb28181_stream_type = 1;
    std::strcpy(info.alarm_input_id_1, "34020000001340000001");
    // The GB28181 descriptor lists register_status but the expected body has no such key. With a
    // value of 1 here, the row shows that the field stays out of the JSON even when it is set.
    info.register_status = 1;
    std::strcpy(info.gb28181_auth_id, "auth1");
    return info;
}

// Shared by the two relay rows, whose bodies differ only in the module that holds vurn_info.
KXWVurnInfo_s vurnInfo() {
    KXWVurnInfo_s info{};
    info.enable = 1;
    std::strcpy(info.server, "relay.example");
    info.port = 7000;
    std::strcpy(info.mfrs_id, "m1");
    std::strcpy(info.comment, "note");
    return info;
}

// The id is copied without a length check, so it has to fit szShareId together with its
// terminator.
KXWShareEntry_s share(const char* id, int seq) {
    KXWShareEntry_s entry{};
    std::strcpy(entry.szShareId, id);
    entry.iSeqNum = seq;
    return entry;
}

TEST(IpcMaintenanceRequests, GoldenRequestsOnEveryRoute) {
    // Static storage lets the lambdas below name the array although their capture lists are empty.
    // As a plain local it would have to be captured.
    static const KXWShareEntry_s shares[] = {share("s1", 3), share("s2", 4)};
    // Each row holds a name, the call, the timeout and the expected body. A nullptr body means
    // that nothing may be sent, and the last value, where given, is the code the call must return.
    // Rows that add a descriptor spell out Case, because sends() cannot be called on a bare brace
    // list.
    const Case cases[] = {
        Case{"reboot", [](IpcClient& c, KXWIPCRoute_s r) { return c.client->Reboot(&c.queue, r); },
             15000, R"({"method":"do","system":{"reboot":"null"}})"}
            .sends("null ( reboot )"),
        Case{"reset", [](IpcClient& c, KXWIPCRoute_s r) { return c.client->Reset(&c.queue, r); },
             15000, R"({"method":"do","system":{"reset":"null"}})"}
            .sends("null ( reset )"),
        Case{"set date",
             [](IpcClient& c, KXWIPCRoute_s r) {
                 // The number travels as quoted decimal text. A date of 0 is answered with -2 in
                 // the next row and produces no body.
                 return c.client->SetDate(1700000000, &c.queue, r);
             },
             5000, R"({"method":"do","system":{"set_date":{"seconds_from_1970":"1700000000"}}})"}
            .sends("set_date ( seconds_from_1970 )"),
        {"set date of 0, out of range",
         [](IpcClient& c, KXWIPCRoute_s r) { return c.client->SetDate(0, &c.queue, r); }, 5000,
         nullptr, nullptr, nullptr, -2},
        Case{"NTP server",
             [](IpcClient& c, KXWIPCRoute_s r) {
                 return c.client->SetNtpServer("pool.ntp.example", &c.queue, r);
             },
             5000, R"({"method":"set","system":{"ntp":{"server":"pool.ntp.example"}}})"}
            .sends("ntp ( server )"),
        {"NTP server null",
         [](IpcClient& c, KXWIPCRoute_s r) { return c.client->SetNtpServer(nullptr, &c.queue, r); },
         5000, nullptr},
        Case{"timing mode",
             [](IpcClient& c, KXWIPCRoute_s r) { return c.client->SetTimingMode(1, &c.queue, r); },
             5000, R"({"method":"set","system":{"basic":{"timing_mode":"manual"}}})"}
            .sends("basic ( timing_mode )"),
        Case{"factory flag",
             [](IpcClient& c, KXWIPCRoute_s r) {
                 // The call takes no value: it writes the fixed word "no" to factory_default.
                 return c.client->ClearFactoryDefault(&c.queue, r);
             },
             5000, R"({"method":"set","system":{"basic":{"factory_default":"no"}}})"}
            .sends("basic ( factory_default )"),
        Case{"device alias (kind 0)",
             [](IpcClient& c, KXWIPCRoute_s r) {
                 // The kind picks both group and key. Kinds 0 and 5 write dev_alias in "sys",
                 // while kind 1 writes dev_name in "basic". The descriptor names just the group,
                 // without the field list that most rows have.
                 return c.client->SetDeviceName(0, "Door", &c.queue, r);
             },
             5000, R"({"method":"set","system":{"sys":{"dev_alias":"Door"}}})"}
            .sends("sys"),
        Case{"device alias (kind 5)",
             [](IpcClient& c, KXWIPCRoute_s r) {
                 return c.client->SetDeviceName(5, "Door", &c.queue, r);
             },
             5000, R"({"method":"set","system":{"sys":{"dev_alias":"Door"}}})"}
            .sends("sys"),
        Case{"device name (kind 1)",
             [](IpcClient& c, KXWIPCRoute_s r) {
                 return c.client->SetDeviceName(1, "Gate", &c.queue, r);
             },
             5000, R"({"method":"set","system":{"basic":{"dev_name":"Gate"}}})"}
            .sends("basic"),
        // A kind without a name sends nothing and answers 0.
        {"device name of an unknown kind",
         [](IpcClient& c, KXWIPCRoute_s r) {
             // A caller must not take this 0 for the comm id of a request under way, as no answer
             // will follow it.
             return c.client->SetDeviceName(2, "Gate", &c.queue, r);
         },
         5000, nullptr, nullptr, nullptr, 0},
        Case{
            "quick setup done",
            [](IpcClient& c, KXWIPCRoute_s r) { return c.client->SetQuicksetDone(1, &c.queue, r); },
            15000, R"({"method":"set","system":{"sys":{"quickset_done":"1"}}})"}
            .sends("sys ( quickset_done )"),
        Case{"password change",
             [](IpcClient& c, KXWIPCRoute_s r) {
                 // Here set_password stands directly beside "method" with no module around it, and
                 // the descriptor says "null" in the place of a group name.
                 return c.client->SetPassword("admin", "newpass1", "c1ph3r", &c.queue, r);
             },
             5000,
             R"({"method":"do","set_password":{"username":"admin","password":"newpass1",
             "ciphertext":"c1ph3r"}})"}
            .sends("null ( username password ciphertext )"),
        {"password change without a ciphertext",
         [](IpcClient& c, KXWIPCRoute_s r) {
             // The ciphertext is required: without it no request is made, even though the user
             // name and password are present.
             return c.client->SetPassword("admin", "newpass1", nullptr, &c.queue, r);
         },
         5000, nullptr},
        Case{
            "media encryption",
            [](IpcClient& c, KXWIPCRoute_s r) { return c.client->SetMediaEncrypt(1, &c.queue, r); },
            15000, R"({"method":"set","cet":{"media_encrypt":{"enabled":"on"}}})"}
            .sends("media_encrypt ( enabled )"),
        Case{"LED",
             [](IpcClient& c, KXWIPCRoute_s r) { return c.client->SetLedConfig(0, &c.queue, r); },
             15000, R"({"method":"set","led":{"config":{"enabled":"off"}}})"}
            .sends("config ( enabled )"),
        Case{"DLNA",
             [](IpcClient& c, KXWIPCRoute_s r) { return c.client->SetDlnaConfig(1, &c.queue, r); },
             15000, R"({"method":"set","dlna":{"config":{"enable":"on"}}})"}
            .sends("config ( enable )"),
        {"DLNA of a word the schema lacks",
         [](IpcClient& c, KXWIPCRoute_s r) { return c.client->SetDlnaConfig(2, &c.queue, r); },
         15000, nullptr, nullptr, nullptr, -2},
        Case{
            "audio command",
            [](IpcClient& c, KXWIPCRoute_s r) { return c.client->SetAudioCommand(1, &c.queue, r); },
            15000, R"({"method":"set","audio_command":{"audio_command_info":{"enabled":"on"}}})"}
            .sends("audio_command_info ( enabled )"),
        Case{"GB28181 settings",
             [](IpcClient& c, KXWIPCRoute_s r) {
                 // The record lives only until the lambda returns, so the request has to hold its
                 // own text by then and not a pointer into it.
                 const KXWGb28181Info_s info = gbInfo();
                 return c.client->SetGb28181Info(&info, &c.queue, r);
             },
             5000,
             R"({"method":"set","gb28181":{"device_info":{"enabled":"on",
             "sip_server_id":"34020000002000000001","sip_server_domain":"3402000000",
             "sip_server_ip":"192.168.0.9","sip_server_port":"5061","sip_local_port":"5060",
             "gb28181_dev_id":"34020000001320000001","gb28181_auth_id":"auth1",
             "sip_auth_password":"sip-secret","sip_expire_time":"3600",
             "sip_keep_alive_cycle":"60","gb28181_stream_type":"1",
             "sip_max_keep_alive_failure":"3","alarm_input_id_1":"34020000001340000001"}}})"}
            .sends("device_info ( enabled sip_server_id sip_server_domain sip_server_ip "
                   "sip_server_port sip_local_port gb28181_dev_id gb28181_auth_id  "
                   "sip_auth_password sip_expire_time register_status sip_keep_alive_cycle "
                   "gb28181_stream_type sip_max_keep_alive_failure alarm_input_id_1 ) "),
        {"GB28181 settings with a port out of range",
         [](IpcClient& c, KXWIPCRoute_s r) {
             KXWGb28181Info_s info = gbInfo();
             // Only this port differs from the accepted record, which has 5061, so the -2 belongs
             // to it.
             info.sip_server_port = 80;
             return c.client->SetGb28181Info(&info, &c.queue, r);
         },
         5000, nullptr, nullptr, nullptr, -2},
        Case{"GB28181 switch",
             [](IpcClient& c, KXWIPCRoute_s r) {
                 // Only "enabled" is sent, so the request says nothing about the other GB28181
                 // settings. The 0 becomes the word "off".
                 return c.client->SetGb28181Enabled(0, &c.queue, r);
             },
             5000, R"({"method":"set","gb28181":{"device_info":{"enabled":"off"}}})"}
            .sends("device_info ( enabled  ) "),
        Case{"relay settings in the cloud configuration",
             [](IpcClient& c, KXWIPCRoute_s r) {
                 const KXWVurnInfo_s info = vurnInfo();
                 // The second argument selects the module: 0 writes vurn_info under cloud_config,
                 // and 1 writes the same group under vurn_config. The fields and the descriptor
                 // are equal in both cases.
                 return c.client->SetVurnInfo(&info, 0, &c.queue, r);
             },
             5000,
             R"({"method":"set","cloud_config":{"vurn_info":{"enable":"on","server":"relay.example",
             "port":"7000","mfrs_id":"m1","comment":"note"}}})"}
            .sends("vurn_info ( enable server port mfrs_id comment ) "),
        Case{"relay settings in their own module",
             [](IpcClient& c, KXWIPCRoute_s r) {
                 const KXWVurnInfo_s info = vurnInfo();
                 return c.client->SetVurnInfo(&info, 1, &c.queue, r);
             },
             5000,
             R"({"method":"set","vurn_config":{"vurn_info":{"enable":"on","server":"relay.example",
             "port":"7000","mfrs_id":"m1","comment":"note"}}})"}
            .sends("vurn_info ( enable server port mfrs_id comment ) "),
        Case{"relay switch",
             [](IpcClient& c, KXWIPCRoute_s r) {
                 // The switch comes first and the module selector second, so 0, 1 means "off" in
                 // vurn_config. Swapping them would still compile.
                 return c.client->SetVurnEnable(0, 1, &c.queue, r);
             },
             5000, R"({"method":"set","vurn_config":{"vurn_info":{"enable":"off"}}})"}
            .sends("vurn_info ( enable ) "),
        {"relay settings, null record",
         [](IpcClient& c, KXWIPCRoute_s r) {
             // A null record is refused before any body is built, whichever module the selector
             // names.
             return c.client->SetVurnInfo(nullptr, 1, &c.queue, r);
         },
         5000, nullptr},
        Case{"plug-in updates",
             [](IpcClient& c, KXWIPCRoute_s r) {
                 static const char* const ids[] = {"p1", "p2"};
                 // The count has to match the array, since the pointer carries no length. Each id
                 // gets an object of its own, so two ids give two plugin_id_list entries and not
                 // one list with two values.
                 return c.client->UpdatePlugins(2, ids, &c.queue, r);
             },
             15000,
             R"({"method":"do","cloud_config":{"update_plugins":[{"plugin_id_list":"p1"},
             {"plugin_id_list":"p2"}]}})"}
            .sends("update_plugins ( plugin_id_list )"),
        {"plug-in updates, null ids",
         [](IpcClient& c, KXWIPCRoute_s r) {
             // A count of 2 does not help when the array is missing: the call gives up instead of
             // reading ids through the null pointer.
             return c.client->UpdatePlugins(2, nullptr, &c.queue, r);
         },
         15000, nullptr},
        Case{"start diagnosis",
             [](IpcClient& c, KXWIPCRoute_s r) {
                 // Zeroing the record first ends both text fields properly and leaves the rest of
                 // it at zero.
                 KXWDiagnosisStart_s start{};
                 std::strcpy(start.type, "1111111111111111");
                 std::strcpy(start.channel, "all");
                 return c.client->StartDiagnosis(&start, &c.queue, r);
             },
             15000,
             R"({"method":"do","diagnose":{"start_diagnosis":{"type":"1111111111111111",
             "channel":"all"}}})"}
            .sends("start_diagnosis ( type channel )"),
        {"start diagnosis, null record",
         [](IpcClient& c, KXWIPCRoute_s r) {
             return c.client->StartDiagnosis(nullptr, &c.queue, r);
         },
         15000, nullptr},
        Case{"stop diagnosis",
             [](IpcClient& c, KXWIPCRoute_s r) {
                 return c.client->StopDiagnosis("d-17", &c.queue, r);
             },
             15000, R"({"method":"do","diagnose":{"stop_diagnosis":{"diagnosis_id":"d-17"}}})"}
            .sends("stop_diagnosis ( diagnosis_id )"),
        Case{"share info, account share",
             [](IpcClient& c, KXWIPCRoute_s r) {
                 // The arguments after the array are the count, the share type and the mandatory
                 // flag. Type 0 gives "quendraId", and both the type and the flag are repeated in
                 // each entry: 2 entries with flag 1 give "mandatory":"1" twice. The closing
                 // nullptr means that the caller does not ask for an outer comm id.
                 return c.client->UpdateShareInfo(shares, 2, 0, 1, &c.queue, r, nullptr);
             },
             5000,
             R"({"method":"do","device_share":{"update_share_info":[{"share_id":"s1","seq":"3",
             "share_type":"quendraId","mandatory":"1"},{"share_id":"s2","seq":"4",
             "share_type":"quendraId","mandatory":"1"}]}})"}
            .sends("update_share_info ( share_id seq share_type mandatory )"),
        Case{"share info, social share",
             [](IpcClient& c, KXWIPCRoute_s r) {
                 // The count of 1 takes the first entry only, although the array holds two. Type 1
                 // gives "social".
                 return c.client->UpdateShareInfo(shares, 1, 1, 0, &c.queue, r, nullptr);
             },
             5000,
             R"({"method":"do","device_share":{"update_share_info":[{"share_id":"s1","seq":"3",
             "share_type":"social","mandatory":"0"}]}})"}
            .sends("update_share_info ( share_id seq share_type mandatory )"),
        Case{"share info, other share type",
             [](IpcClient& c, KXWIPCRoute_s r) {
                 // Type 2 has no word of its own, so share_type is left out of the body. The
                 // descriptor still lists it, which shows that the descriptor does not follow the
                 // fields actually present.
                 return c.client->UpdateShareInfo(shares, 1, 2, 0, &c.queue, r, nullptr);
             },
             5000,
             R"({"method":"do","device_share":{"update_share_info":[{"share_id":"s1","seq":"3",
             "mandatory":"0"}]}})"}
            .sends("update_share_info ( share_id seq share_type mandatory )"),
        Case{"PTZ capability",
             [](IpcClient& c, KXWIPCRoute_s r) { return c.client->GetPtzCapability(&c.queue, r); },
             15000, R"({"method":"get","ptz":{"name":["capability"]}})",
             R"({"method":"get","ptz":{"name":["chn3_capability"]}})"}
            .sends("capability", "chn3_capability"),
    };
    // The length is worked out from the array itself, so a new row is counted without further
    // change. This holds only while cases is a true array in this scope. The PTZ row carries two
    // bodies and two descriptors, because its group name differs between routes.
    ipcgolden::run(cases, sizeof(cases) / sizeof(cases[0]));
}

// In C++ a function declared in a derived class hides base functions of the same name unless a
// using declaration brings them back. Both calls below must therefore keep compiling on the same
// client type, not just give the right results.
TEST(IpcMaintenanceRequests, BothPasswordSettersStayCallable) {
    // The base form sets the link's password; the device's change leaves it as it was.
    IpcClient ipc;
    EXPECT_EQ(ipc.client->SetPassword("link-pass1"), 0);
    // GetPassword is given no size, so the buffer has to be roomy enough for whatever is stored.
    char stored[256] = {};
    ipc.client->GetComm()->GetPassword(stored);
    EXPECT_STREQ(stored, "link-pass1");
    // This form submits a request and returns its comm id, hence the test for 0 or more. The
    // one-argument form above reports success with exactly 0.
    EXPECT_GE(ipc.client->SetPassword("admin", "newpass1", "c1ph3r", &ipc.queue, KXWDirectRoute()),
              0);
    ipc.client->GetComm()->GetPassword(stored);
    EXPECT_STREQ(stored, "link-pass1");
}

TEST(IpcMaintenanceRequests, OsdItemValuesJoinTheRequestBeingBuilt) {
    IpcClient ipc;
    // The caller draws the comm id itself, since the values have to be stored under it before the
    // request exists. SendRequest then gets the same id in place of -1 and merges what it finds
    // there.
    const int id = KXWCOMMUNICATION::GenCommID();
    KXWOsdItem_s item{};
    // Any nonzero value is meant to count as on: 7 comes out as "on" and not as a number.
    item.enabled = 7;
    item.x_coor = 100;
    item.y_coor = 200;
    EXPECT_EQ(ipc.client->SetOsdItemValues(id, "date", &item, "Lobby"), 0);
    // The returned id has to equal the one passed in, which proves that the request joined the
    // stored values instead of starting under a new id.
    ASSERT_EQ(ipc.client->SendRequest(KXWIPC_KIND_SET, "date", 5000, "OSD", &ipc.queue, id,
                                      KXWDirectRoute(), nullptr, nullptr, 0, nullptr, 0, nullptr),
              id);
    EXPECT_TRUE(commtest::sameJson(ipc.sent(),
                                   R"({"method":"set","OSD":{"date":{"x_coor":"100","y_coor":"200",
                        "enabled":"on","text":"Lobby"}}})"))
        << ipc.sent();
    // The coordinates 100 and 200 passed above, while 10001 is out of range and answered with -2.
    // A fresh id keeps this attempt apart from the request already sent.
    item.x_coor = 10001;
    EXPECT_EQ(ipc.client->SetOsdItemValues(KXWCOMMUNICATION::GenCommID(), "date", &item, nullptr),
              -2);
    // The x coordinate is still 10001 here, yet the answer is -1 and not -2: a missing group name
    // is reported ahead of the range error.
    EXPECT_EQ(ipc.client->SetOsdItemValues(id, nullptr, &item, nullptr), -1);
}

}  // namespace
