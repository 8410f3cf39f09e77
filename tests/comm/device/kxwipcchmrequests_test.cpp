/*
 * Checks the request that each channel management call of the IPC client produces. The test holds
 * a table of cases, each with a label, a lambda that makes one call with the given client and
 * route, a number, and the expected JSON, to which sends adds the expected descriptor text. Calls
 * that must be refused have nullptr in place of the JSON. The two builder functions and the static
 * arrays supply the arguments, and ipcgolden::run goes through the table at the end.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "comm/device/ipc_golden.h"

namespace {

using ipcgolden::Case;
using ipctest::IpcClient;

using R = KXWIPCRoute_s;

// The record starts zeroed, so fields not set here are empty texts. "not sent" is put in a field
// whose content must not turn up: the expected device lists have no such text. strcpy checks no
// lengths, so longer arguments must still fit the fields.
KXWChmDiscoveredDevice_s discovered(const char* uuid, const char* ip) {
    KXWChmDiscoveredDevice_s d{};
    std::strcpy(d.unused, "not sent");
    std::strcpy(d.port, "80");
    std::strcpy(d.connect_prot, "private");
    std::strcpy(d.uuid, uuid);
    std::strcpy(d.ip, ip);
    return d;
}

// Sets just the eight members that an edit request carries. Their values appear again in kEdited,
// so a change here needs the same change there.
KXWChmAddedChannel_s editedChannel() {
    KXWChmAddedChannel_s c{};
    c.id = 4;
    std::strcpy(c.connect_prot, "onvif");
    std::strcpy(c.name, "Gate");
    std::strcpy(c.port, "8080");
    std::strcpy(c.username, "admin");
    std::strcpy(c.ciphertext, "c1ph");
    std::strcpy(c.passwd_strength, "high");
    std::strcpy(c.rtsp_prot, "tcp");
    return c;
}

// Shared by both edit calls. The JSON is the same for the two, so what tells them apart is the
// descriptor text in sends, where one starts with id and the other with connect_prot.
constexpr const char* kEdited =
    R"({"method":"do","chm":{"chm_edit_dev":{"id":"4","connect_prot":"onvif","name":"Gate",
        "port":"8080","username":"admin","ciphertext":"c1ph","passwd_strength":"high",
        "rtsp_prot":"tcp"}}})";

TEST(IpcChmRequests, GoldenRequestsOnEveryRoute) {
    // The arguments are static so that the lambdas in the table can name them with an empty
    // capture list. Ordinary locals would have to be captured.
    static const KXWChmDiscoveredDevice_s devices[] = {discovered("u-1", "192.168.1.21"),
                                                       discovered("u-2", "192.168.1.22")};
    // Matched to the devices by position: "cA" goes out with u-1 and "cB" with u-2.
    static const char* const ciphers[] = {"cA", "cB"};
    static const char* const uuids[] = {"u-1", "u-2"};
    // Matched to uuids by position, so u-1 gets the address ending in 31 and u-2 the one ending in
    // 32.
    static const char* const ips[] = {"192.168.1.31", "192.168.1.32"};
    // The ids go out as texts, ["1","2"]. Mind the two delete calls: ChmDelRemoteDev takes the
    // count before the array, ChmDelDev the array before the count.
    static const int32_t ids[] = {1, 2};
    static const KXWChmAddedChannel_s channel = editedChannel();
    // Rows with a descriptor name the type Case, since sends is called on the finished object;
    // rows without one can be plain braces. Commands without parameters carry the text "null",
    // switches are sent as "on" or "off", and getters list the section under "name". The
    // descriptor texts differ in their spaces, even between the two version info calls with the
    // same JSON, so copy them exactly.
    const Case cases[] = {
        Case{"auto refresh",
             [](IpcClient& c, R r) { return c.client->ChmAutoRefresh(&c.queue, r); }, 15000,
             R"({"method":"do","chm":{"chm_auto_refresh":"null"}})"}
            .sends("null ( chm_auto_refresh )"),
        Case{"discovery",
             [](IpcClient& c, R r) { return c.client->ChmDeviceDiscovery(&c.queue, r); }, 15000,
             R"({"method":"do","chm":{"chm_device_discovery":"null"}})"}
            .sends("null ( chm_device_discovery )"),
        Case{"remote count",
             [](IpcClient& c, R r) { return c.client->ChmGetRemoteDevCount(&c.queue, r); }, 5000,
             R"({"method":"do","chm":{"chm_get_remote_dev_count":"null"}})"}
            .sends("chm_get_remote_dev_count"),
        Case{"version info",
             [](IpcClient& c, R r) { return c.client->ChmGetDeviceVersionInfo(&c.queue, r); }, 5000,
             R"({"method":"do","chm":{"get_device_version_info":"null"}})"}
            .sends(" null ( get_device_version_info ) "),
        Case{"version info, slow",
             [](IpcClient& c, R r) { return c.client->ChmGetDeviceVersionInfoSlow(&c.queue, r); },
             15000, R"({"method":"do","chm":{"get_device_version_info":"null"}})"}
            .sends("null ( get_device_version_info )"),
        Case{"smart codec on",
             [](IpcClient& c, R r) { return c.client->ChmSetSmartCodec(true, &c.queue, r); }, 15000,
             R"({"method":"set","chm":{"smart_codec":{"enabled":"on"}}})"}
            .sends("smart_codec ( enabled )"),
        Case{"encode adapt off",
             [](IpcClient& c, R r) { return c.client->ChmSetEncodeAdapt(false, &c.queue, r); },
             15000, R"({"method":"set","chm":{"encode_adapt":{"enabled":"off"}}})"}
            .sends("encode_adapt ( enabled )"),
        Case{"smart codec get",
             [](IpcClient& c, R r) { return c.client->ChmGetSmartCodec(&c.queue, r); }, 15000,
             R"({"method":"get","chm":{"name":["smart_codec"]}})"}
            .sends("smart_codec"),
        Case{"encode adapt get",
             [](IpcClient& c, R r) { return c.client->ChmGetEncodeAdapt(&c.queue, r); }, 15000,
             R"({"method":"get","chm":{"name":["encode_adapt"]}})"}
            .sends("encode_adapt"),
        Case{"delete remote cameras",
             [](IpcClient& c, R r) { return c.client->ChmDelRemoteDev(2, ids, &c.queue, r); }, 5000,
             R"({"method":"do","chm":{"chm_del_remote_dev":{"ids":["1","2"]}}})"}
            .sends("chm_del_remote_dev ( ids )"),
        Case{"delete channels",
             [](IpcClient& c, R r) { return c.client->ChmDelDev(ids, 2, &c.queue, r); }, 15000,
             R"({"method":"do","chm":{"chm_del_dev":{"ids":["1","2"]}}})"}
            .sends("chm_del_dev ( ids )"),
        {"delete channels, null",
         [](IpcClient& c, R r) { return c.client->ChmDelDev(nullptr, 2, &c.queue, r); }, 15000,
         nullptr},
        Case{"remote time window",
             [](IpcClient& c, R r) {
                 // The second to fifth values become the time text, each padded to two digits: 9,
                 // 5, 17, 30 give "0905-1730". The last value 1 follows after "%2c", the
                 // percent-encoded comma. The first value 7 does not appear in the request.
                 const KXWPlan_s plan{7, 9, 5, 17, 30, 1};
                 // The 3 is the camera id and the 1 after it becomes "enabled":"on". In the
                 // request the time stands before the switch, although the plan is passed after
                 // it.
                 return c.client->ChmSetRemoteTimeConfig(3, 1, plan, &c.queue, r);
             },
             5000,
             R"({"method":"do","chm":{"chm_set_remote_time_config":{"id":"3","time":"0905-1730%2c1",
             "enabled":"on"}}})"}
            .sends("chm_set_remote_time_config ( id time enabled )"),
        Case{
            "remote access on",
            [](IpcClient& c, R r) {
                // The switch is sent under "remote_enable" here, while the time window request
                // uses "enabled".
                return c.client->ChmSetRemoteEnableConfig(3, true, &c.queue, r);
            },
            5000,
            R"({"method":"do","chm":{"chm_set_remote_enable_config":{"id":"3","remote_enable":"on"}}})"}
            .sends("chm_set_remote_enable_config ( id remote_enable )"),
        Case{"remote access get",
             [](IpcClient& c, R r) { return c.client->ChmGetRemoteEnableConfig(3, &c.queue, r); },
             5000, R"({"method":"do","chm":{"chm_get_remote_enable_config":{"id":"3"}}})"}
            .sends("chm_get_remote_enable_config ( id )"),
        Case{"remote time get",
             [](IpcClient& c, R r) { return c.client->ChmGetRemoteTimeConfig(3, &c.queue, r); },
             5000, R"({"method":"do","chm":{"chm_get_remote_time_config":{"id":"3"}}})"}
            .sends("chm_get_remote_time_config ( id )"),
        Case{"remote page",
             [](IpcClient& c, R r) { return c.client->ChmGetRemoteDevInfo(0, 10, &c.queue, r); },
             5000,
             R"({"method":"do","chm":{"chm_get_remote_dev_info":{"index":"0","count":"10"}}})"}
            .sends("chm_get_remote_dev_info ( index count )"),
        Case{"add two discovered cameras",
             [](IpcClient& c, R r) {
                 // Port, protocol, uuid and address come from the device record and the ciphertext
                 // from the array beside it. The caller does not pass "admin", "low" and "auto";
                 // the client adds them to each entry.
                 return c.client->ChmAddDevList(2, devices, ciphers, &c.queue, r);
             },
             30000,
             R"({"method":"do","chm":{"chm_add_dev_list":{"device_list":[
             {"port":"80","connect_prot":"private","uuid":"u-1","ip":"192.168.1.21",
              "username":"admin","ciphertext":"cA","passwd_strength":"low","rtsp_prot":"auto"},
             {"port":"80","connect_prot":"private","uuid":"u-2","ip":"192.168.1.22",
              "username":"admin","ciphertext":"cB","passwd_strength":"low","rtsp_prot":"auto"}]}}})"}
            .sends("chm_add_dev_list ( device_list )"),
        Case{"add none",
             [](IpcClient& c, R r) {
                 // A count of 0 is a valid request and sends an empty device_list, although the
                 // arrays hold two elements.
                 return c.client->ChmAddDevList(0, devices, ciphers, &c.queue, r);
             },
             30000, R"({"method":"do","chm":{"chm_add_dev_list":{"device_list":[]}}})"}
            .sends("chm_add_dev_list ( device_list )"),
        {"add, null devices",
         [](IpcClient& c, R r) {
             // Null devices with a count of 2 are refused and have no expected request, unlike the
             // empty list above.
             return c.client->ChmAddDevList(2, nullptr, ciphers, &c.queue, r);
         },
         30000, nullptr},
        Case{"add asynchronously",
             [](IpcClient& c, R r) {
                 // The count decides how much is read: with 1 just the first device and the first
                 // ciphertext are sent. The entries look the same as in ChmAddDevList, under a
                 // different command name.
                 return c.client->ChmAddDevListAsync(1, devices, ciphers, &c.queue, r);
             },
             15000,
             R"({"method":"do","chm":{"chm_add_dev_list_async":{"device_list":[
             {"port":"80","connect_prot":"private","uuid":"u-1","ip":"192.168.1.21",
              "username":"admin","ciphertext":"cA","passwd_strength":"low","rtsp_prot":"auto"}]}}})"}
            .sends("chm_add_dev_list_async ( device_list )"),
        Case{"add a remote camera",
             [](IpcClient& c, R r) {
                 // Zeroing the record first leaves each text that is not set below empty and
                 // terminated.
                 KXWChmRemoteDevice_s d{};
                 std::strcpy(d.qrcode, "QR1");
                 std::strcpy(d.device_id, "dev-9");
                 std::strcpy(d.device_name, "Porch");
                 d.type = 1;
                 std::strcpy(d.manufacturers, "maker");
                 // The number is written as six pairs of hex digits joined by dashes, highest byte
                 // first. The leading zero byte is kept, so the text is "00-11-22-33-44-55" and
                 // not a shorter one.
                 d.mac = 0x001122334455;
                 // The password is an argument of its own and goes out as "password". The user
                 // name "admin" is added by the client.
                 return c.client->ChmAddRemoteDev(&d, "pw1", &c.queue, r);
             },
             15000,
             R"({"method":"do","chm":{"chm_add_remote_dev":{"qrcode":"QR1","device_id":"dev-9",
             "device_name":"Porch","username":"admin","password":"pw1","type":"1",
             "mac":"00-11-22-33-44-55","manufacturers":"maker"}}})"}
            .sends("chm_add_remote_dev ( qrcode device_id device_name username password type mac "
                   "manufacturers )"),
        {"add a remote camera, null",
         [](IpcClient& c, R r) { return c.client->ChmAddRemoteDev(nullptr, "pw", &c.queue, r); },
         15000, nullptr},
        Case{"addresses from a base",
             [](IpcClient& c, R r) {
                 // One base address serves both cameras and is sent as the single entry of
                 // base_list. The device entries carry just their uuid: the client works out no
                 // addresses itself.
                 return c.client->ChmAllocDevIp(2, uuids, "192.168.1.100", &c.queue, r);
             },
             15000,
             R"({"method":"do","chm":{"chm_alloc_dev_ip":{"base_list":[{"ip":"192.168.1.100"}],
             "device_list":[{"uuid":"u-1"},{"uuid":"u-2"}]}}})"}
            .sends("chm_alloc_dev_ip ( base_list device_list )"),
        Case{"address of one camera",
             [](IpcClient& c, R r) {
                 // This overload takes one uuid and no count. It sends the same two lists, with
                 // one device in the second, so the receiver sees no difference in form.
                 return c.client->ChmAllocDevIp("u-1", "10.0.0.5", &c.queue, r);
             },
             15000,
             R"({"method":"do","chm":{"chm_alloc_dev_ip":{"base_list":[{"ip":"10.0.0.5"}],
             "device_list":[{"uuid":"u-1"}]}}})"}
            .sends("chm_alloc_dev_ip ( base_list device_list )"),
        {"address, null base",
         [](IpcClient& c, R r) { return c.client->ChmAllocDevIp("u-1", nullptr, &c.queue, r); },
         15000, nullptr},
        Case{"conflict detection",
             [](IpcClient& c, R r) {
                 // Both arrays are read up to the same count, and each uuid is sent together with
                 // the address at its position.
                 return c.client->ChmDevIpConflictDetect(2, uuids, ips, &c.queue, r);
             },
             15000,
             R"({"method":"do","chm":{"chm_dev_ip_conflict_detect":{"device_list":[
             {"uuid":"u-1","ip":"192.168.1.31"},{"uuid":"u-2","ip":"192.168.1.32"}]}}})"}
            .sends("chm_dev_ip_conflict_detect ( device_list )"),
        {"conflict detection, null ips",
         [](IpcClient& c, R r) {
             // Each of the two arrays is required: valid uuids do not help when the addresses are
             // null.
             return c.client->ChmDevIpConflictDetect(2, uuids, nullptr, &c.queue, r);
         },
         15000, nullptr},
        Case{"edit a channel",
             [](IpcClient& c, R r) { return c.client->ChmEditDev(&channel, &c.queue, r); }, 15000,
             kEdited}
            .sends("chm_edit_dev ( id connect_prot name port username ciphertext passwd_strength "
                   "rtsp_prot )"),
        Case{"edit a channel, connect first",
             [](IpcClient& c, R r) {
                 // Sends the same values as ChmEditDev, but its descriptor names connect_prot
                 // before id.
                 return c.client->ChmEditDevConnectFirst(&channel, &c.queue, r);
             },
             15000, kEdited}
            .sends("chm_edit_dev ( connect_prot id name port username ciphertext passwd_strength "
                   "rtsp_prot )"),
        {"edit, null",
         [](IpcClient& c, R r) { return c.client->ChmEditDevConnectFirst(nullptr, &c.queue, r); },
         15000, nullptr},
        Case{"channel info page",
             [](IpcClient& c, R r) { return c.client->ChmGetDevInfo(1, 8, &c.queue, r); }, 15000,
             R"({"method":"do","chm":{"chm_get_dev_info":{"type":"2","index":"1","count":"8"}}})"}
            .sends("chm_get_dev_info ( type index count )"),
        {"channel info page from 0 (below the rule)",
         [](IpcClient& c, R r) { return c.client->ChmGetDevInfo(0, 8, &c.queue, r); }, 15000,
         nullptr, nullptr, nullptr, -2},
        Case{"recover string",
             [](IpcClient& c, R r) { return c.client->ChmGetRecoverString("u-1", &c.queue, r); },
             15000, R"({"method":"do","chm":{"chm_get_recover_string":{"uuid":"u-1"}}})"}
            .sends("chm_get_recover_string ( uuid )"),
        {"recover string, null",
         [](IpcClient& c, R r) { return c.client->ChmGetRecoverString(nullptr, &c.queue, r); },
         15000, nullptr},
        Case{"manual refresh",
             [](IpcClient& c, R r) { return c.client->ChmManualRefreshEx(1, &c.queue, r); }, 15000,
             R"({"method":"do","chm":{"chm_manual_refresh_ex":{"type":"1"}}})"}
            .sends(" chm_manual_refresh_ex ( type )"),
        Case{"camera password, text form",
             [](IpcClient& c, R r) {
                 // In this form the old password comes before the new one. The strength is not an
                 // argument, and the client sends "low".
                 return c.client->ChmModDevPasswd(5, "old1", "new1", &c.queue, r);
             },
             15000,
             R"({"method":"do","chm":{"chm_mod_dev_passwd":{"id":"5","old_passwd":"old1",
             "new_passwd":"new1","passwd_strength":"low"}}})"}
            .sends("chm_mod_dev_passwd ( id old_passwd new_passwd passwd_strength )"),
        {"camera password, text form, null",
         [](IpcClient& c, R r) {
             // A null old password is refused even though the new one is given.
             return c.client->ChmModDevPasswd(5, nullptr, "new1", &c.queue, r);
         },
         15000, nullptr},
        Case{"camera password, strength form",
             [](IpcClient& c, R r) {
                 // Here the new password comes before the old one, the reverse of the text form.
                 // Both are character pointers, so swapped arguments would still compile. The
                 // strength 2 is sent as "high".
                 return c.client->ChmModDevPasswd(5, 2, "new1", "old1", &c.queue, r);
             },
             5000,
             R"({"method":"do","chm":{"chm_mod_dev_passwd":{"id":"5","passwd_strength":"high",
             "old_passwd":"old1","new_passwd":"new1"}}})"}
            .sends("chm_mod_dev_passwd ( id passwd_strength old_passwd new_passwd )"),
        {"camera password, strength 3 outside the enumeration",
         [](IpcClient& c, R r) {
             // A value outside its range ends in -2 and has no expected request. The channel info
             // page does the same for index 0, while index 1 is accepted. The rows with a null
             // argument do not name a result of their own.
             return c.client->ChmModDevPasswd(5, 3, "new1", "old1", &c.queue, r);
         },
         5000, nullptr, nullptr, nullptr, -2},
        Case{"password reset",
             [](IpcClient& c, R r) {
                 // The caller passes the uuid, the code and the ciphertext; the client puts the
                 // user name "admin" between the last two.
                 return c.client->ChmPasswordReset("u-1", "123456", "cX", &c.queue, r);
             },
             15000,
             R"({"method":"do","chm":{"chm_password_reset":{"uuid":"u-1","code":"123456",
             "username":"admin","ciphertext":"cX"}}})"}
            .sends("chm_password_reset ( uuid code username ciphertext )"),
        {"password reset, null code",
         [](IpcClient& c, R r) {
             // The code is checked for null as well, not just the uuid in front of it.
             return c.client->ChmPasswordReset("u-1", nullptr, "cX", &c.queue, r);
         },
         15000, nullptr},
        Case{"re-address one camera",
             [](IpcClient& c, R r) {
                 // The form for one camera sends uuid, address and ciphertext but no user name,
                 // which is where it differs from the list form below.
                 return c.client->ChmSetDeviceListIp("u-1", "192.168.1.40", "cY", &c.queue, r);
             },
             15000,
             R"({"method":"do","chm":{"chm_set_device_list_ip":{"device_list":[
             {"uuid":"u-1","ip":"192.168.1.40","ciphertext":"cY"}]}}})"}
            .sends("chm_set_device_list_ip ( device_list )"),
        Case{"re-address a list",
             [](IpcClient& c, R r) {
                 // There is one ciphertext for the whole list, and it is repeated in each entry:
                 // both cameras get "cZ". Unlike the form for one camera, each entry also carries
                 // the user name "admin".
                 return c.client->ChmSetDeviceListIp(2, uuids, ips, "cZ", &c.queue, r);
             },
             30000,
             R"({"method":"do","chm":{"chm_set_device_list_ip":{"device_list":[
             {"uuid":"u-1","ip":"192.168.1.31","username":"admin","ciphertext":"cZ"},
             {"uuid":"u-2","ip":"192.168.1.32","username":"admin","ciphertext":"cZ"}]}}})"}
            .sends("chm_set_device_list_ip ( device_list )"),
        {"re-address a list, null uuids",
         [](IpcClient& c, R r) {
             // The count is 2 and the addresses are valid, so it is the null uuid array alone that
             // leads to the refusal.
             return c.client->ChmSetDeviceListIp(2, nullptr, ips, "cZ", &c.queue, r);
         },
         30000, nullptr},
        Case{"factory camera password",
             [](IpcClient& c, R r) {
                 // The request has the members of the password reset without "code", under its own
                 // command name.
                 return c.client->ChmSetFactoryDevPassword("u-1", "cF", &c.queue, r);
             },
             15000,
             R"({"method":"do","chm":{"chm_set_factory_dev_password":{"uuid":"u-1",
             "username":"admin","ciphertext":"cF"}}})"}
            .sends("chm_set_factory_dev_password ( uuid username ciphertext )"),
        {"factory camera password, null",
         [](IpcClient& c, R r) {
             // A null ciphertext is refused rather than sent as an empty text.
             return c.client->ChmSetFactoryDevPassword("u-1", nullptr, &c.queue, r);
         },
         15000, nullptr},
        Case{"remote camera password",
             [](IpcClient& c, R r) {
                 // The user name is an argument here and not added by the client, and the password
                 // goes out under "password" instead of "ciphertext".
                 return c.client->ChmUpdateRemoteDevPasswd(3, "admin", "pw2", &c.queue, r);
             },
             5000,
             R"({"method":"do","chm":{"chm_update_remote_dev_passwd":{"id":"3","username":"admin",
             "password":"pw2"}}})"}
            .sends("chm_update_remote_dev_passwd ( id username password )"),
        Case{
            "verification code",
            [](IpcClient& c, R r) {
                // The code is passed and sent as text, so its digits are not turned into a number
                // on the way.
                return c.client->ChmVerificationCodeCheck("u-1", "778899", &c.queue, r);
            },
            15000,
            R"({"method":"do","chm":{"chm_verification_code_check":{"uuid":"u-1","code":"778899"}}})"}
            .sends("chm_verification_code_check ( uuid code )"),
        {"verification code, null",
         [](IpcClient& c, R r) {
             // Here the uuid is null and the code is given, which is refused too.
             return c.client->ChmVerificationCodeCheck(nullptr, "1", &c.queue, r);
         },
         15000, nullptr},
    };
    // The row count is computed from the array itself, so a new row is run without a number to
    // adjust. This works because cases is a real array here; for a pointer the division would give
    // a wrong count.
    ipcgolden::run(cases, sizeof cases / sizeof cases[0]);
}

}  // namespace
