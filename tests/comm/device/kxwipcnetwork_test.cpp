/*
 * Checks how the network calls of the device client turn records and plain arguments into request
 * bodies and descriptors. Small makers build the input records, and a golden table runs the
 * builders and compares bodies, timeouts and refusal codes. A subclass that records each
 * submission then checks descriptors to the last blank, together with the comm id handed on. The
 * remaining tests cover side effects that a body cannot show: whether a refused call uses up a
 * comm id, whether anything was queued, and how the channel index enters a group name.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "comm/device/ipc_fixture.h"
#include "comm/device/ipc_golden.h"
#include "comm/device/kxwcommhlipc.h"
#include "comm/engine/engine_fixture.h"

namespace {

using ipcgolden::Case;
using ipctest::channelRoute;
using ipctest::IpcClient;

// 192.168.1.200, 255.255.255.0 and 192.168.1.1 as the engine holds them: first octet on top.
constexpr int32_t kAddress = static_cast<int32_t>(0xC0A801C8u);
// As a signed number this is -256. The address and the gateway are negative too, so the builders
// cannot use the sign to tell whether an address is present.
constexpr int32_t kNetmask = static_cast<int32_t>(0xFFFFFF00u);
constexpr int32_t kGateway = static_cast<int32_t>(0xC0A80101u);
// The top byte is 0x08, which makes this the only positive value of the four.
constexpr int32_t kDns = static_cast<int32_t>(0x08080808u);

// A gateway or DNS of 0 stands for "not given" and drops the key from the request. The interface
// number becomes a name: 0 is "eth0" and 1 is "eth1". The second DNS stays 0 unless the caller
// sets it afterwards.
KXWStaticConfig_s staticConfig(int32_t gateway, int32_t dns, int32_t ifname = 0) {
    KXWStaticConfig_s c{};
    c.ipaddr = kAddress;
    c.netmask = kNetmask;
    c.mtu = 1500;
    c.gateway = gateway;
    c.pri_dns = dns;
    c.ifname = ifname;
    return c;
}

// SetInterfaceDhcp writes the interface number out as a name, while SetWanDhcp and SetBondDhcp
// send the mtu alone.
KXWDhcpConfig_s dhcpConfig(int32_t ifname) {
    KXWDhcpConfig_s c{};
    c.mtu = 1400;
    c.ifname = ifname;
    return c;
}

// The mtu is a parameter because the table needs one value on each side of the limit: 1492 is
// accepted and 1500 is answered with -2. Dial mode 2 is sent as the word "special1".
KXWPppoeConfig_s pppoeConfig(int32_t mtu) {
    KXWPppoeConfig_s c{};
    std::strcpy(c.username, "dial-user");
    std::strcpy(c.password, "dial-pass");
    c.dial_mode = 2;
    c.mtu = mtu;
    return c;
}

// An address of 0 asks for DHCP. The bssid is written out from its top octet down, so
// 0x112233445566 becomes "11-22-33-44-55-66", with dashes between the octets.
KXWOnboardingConnect_s connectTo(int32_t address, int32_t netmask, int32_t gateway) {
    KXWOnboardingConnect_s c{};
    std::strcpy(c.ssid, "home");
    std::strcpy(c.password, "wifi-pass");
    c.bssid = 0x112233445566LL;
    c.ipaddr = address;
    c.netmask = netmask;
    c.gateway = gateway;
    c.auth = 4;
    c.encryption = 2;
    return c;
}

// The name is copied without a length check and must fit the field. Authentication 2 is sent as
// the text "2" and not as a word.
KXWLteApn_s apnOf(const char* name) {
    KXWLteApn_s a{};
    std::strcpy(a.apn, name);
    a.authentication = 2;
    std::strcpy(a.username, "apn-user");
    std::strcpy(a.password, "apn-pass");
    return a;
}

// Every builder of the wired, wireless, onboarding, LTE and channel management requests on the
// four routes.
TEST(IpcNetworkRequests, GoldenBodies) {
    // A row with nullptr for its body expects the call to send nothing. Where such a row also ends
    // in a number, that is the exact code wanted: -2 for a value out of range, -3 for a key that
    // is too short.
    const Case cases[] = {
        Case{"SetWanType",
             [](IpcClient& c, KXWIPCRoute_s r) { return c.client->SetWanType(&c.queue, r, 2); },
             5000, R"({"method":"set","protocol":{"wan":{"type":"bond1"}}})"}
            .sends(" wan ( type ) "),
        Case{"SetStaticIpAddress",
             [](IpcClient& c, KXWIPCRoute_s r) {
                 // Only the address changes here. The wan group is not part of the request, so the
                 // connection type is not touched.
                 return c.client->SetStaticIpAddress(kAddress, &c.queue, r);
             },
             5000, R"({"method":"set","protocol":{"static":{"ipaddr":"192.168.1.200"}}})"}
            .sends("static ( ipaddr )"),
        Case{"SetWanStaticAddress",
             [](IpcClient& c, KXWIPCRoute_s r) {
                 // Unlike SetStaticIpAddress, this also switches wan_type to "static" in the same
                 // request. The interface is passed as a name and copied into the body, not looked
                 // up by number.
                 return c.client->SetWanStaticAddress(kAddress, "eth0", &c.queue, r);
             },
             5000,
             R"({"method":"set","protocol":{"wan":{"wan_type":"static"},
             "static":{"ipaddr":"192.168.1.200","ifname":"eth0"}}})"}
            .sends(" wan ( wan_type ) static ( ipaddr ifname ) "),
        {"SetWanStaticAddress 0",
         [](IpcClient& c, KXWIPCRoute_s r) {
             // An address of 0 counts as missing, so the call is refused although the interface
             // name is valid.
             return c.client->SetWanStaticAddress(0, "eth0", &c.queue, r);
         },
         5000, nullptr},
        Case{"SetWanStatic without the optional addresses",
             [](IpcClient& c, KXWIPCRoute_s r) {
                 // With both optional addresses at 0, their keys disappear from the body and their
                 // names from the descriptor. The interface number is not sent by this call at
                 // all.
                 const KXWStaticConfig_s s = staticConfig(0, 0);
                 return c.client->SetWanStatic(&s, &c.queue, r);
             },
             5000,
             R"({"method":"set","protocol":{"wan":{"wan_type":"static"},
             "static":{"ipaddr":"192.168.1.200","netmask":"255.255.255.0","mtu":"1500"}}})"}
            .sends(" wan ( wan_type ) static ( ipaddr netmask mtu ) "),
        Case{"SetWanStatic with gateway and DNS",
             [](IpcClient& c, KXWIPCRoute_s r) {
                 // Each address that is present adds its key and its word in the descriptor. The
                 // second DNS is still 0 in this record, so snd_dns appears in neither.
                 const KXWStaticConfig_s s = staticConfig(kGateway, kDns);
                 return c.client->SetWanStatic(&s, &c.queue, r);
             },
             5000,
             R"({"method":"set","protocol":{"wan":{"wan_type":"static"},
             "static":{"ipaddr":"192.168.1.200","netmask":"255.255.255.0","mtu":"1500",
                       "gateway":"192.168.1.1","pri_dns":"8.8.8.8"}}})"}
            .sends(" wan ( wan_type ) static ( ipaddr netmask mtu gateway pri_dns ) "),
        {"SetWanStatic null",
         [](IpcClient& c, KXWIPCRoute_s r) { return c.client->SetWanStatic(nullptr, &c.queue, r); },
         5000, nullptr},
        Case{"SetWanDhcp",
             [](IpcClient& c, KXWIPCRoute_s r) {
                 const KXWDhcpConfig_s d = dhcpConfig(0);
                 return c.client->SetWanDhcp(&d, &c.queue, r);
             },
             5000,
             R"({"method":"set","protocol":{"wan":{"wan_type":"dhcp"},"dhcp":{"mtu":"1400"}}})"}
            .sends("wan ( wan_type ) dhcp ( mtu ) "),
        Case{"SetWanPppoe",
             [](IpcClient& c, KXWIPCRoute_s r) {
                 const KXWPppoeConfig_s p = pppoeConfig(1492);
                 return c.client->SetWanPppoe(&p, &c.queue, r);
             },
             5000,
             R"({"method":"set","protocol":{"wan":{"wan_type":"pppoe"},
             "pppoe":{"username":"dial-user","password":"dial-pass","dial_mode":"special1",
                      "mtu":"1492"}}})"}
            .sends("wan ( wan_type ) pppoe ( username password dial_mode mtu ) "),
        {"SetWanPppoe mtu 1500",
         [](IpcClient& c, KXWIPCRoute_s r) {
             // This mtu is valid in staticConfig but not for PPPoE, so the limit depends on the
             // protocol and not on the field name.
             const KXWPppoeConfig_s p = pppoeConfig(1500);
             return c.client->SetWanPppoe(&p, &c.queue, r);
         },
         5000, nullptr, nullptr, nullptr, -2},
        Case{"SetInterfaceStatic WAN",
             [](IpcClient& c, KXWIPCRoute_s r) {
                 // The flag of 1 selects the WAN side, with groups "wan" and "static". Interface 1
                 // is written as "eth1" into both groups, so the two must stay in step.
                 const KXWStaticConfig_s s = staticConfig(kGateway, 0, 1);
                 return c.client->SetInterfaceStatic(&s, 1, &c.queue, r);
             },
             5000,
             R"({"method":"set","protocol":{"wan":{"wan_type":"static","ifname":"eth1"},
             "static":{"ifname":"eth1","ipaddr":"192.168.1.200","netmask":"255.255.255.0",
                       "mtu":"1500","gateway":"192.168.1.1"}}})"}
            .sends(" static ( ipaddr netmask mtu ifname gateway ) wan ( wan_type ifname ) "),
        Case{"SetInterfaceStatic LAN",
             [](IpcClient& c, KXWIPCRoute_s r) {
                 // The flag of 0 moves the request to "lan" and "static_lan". The key is still
                 // called wan_type there; only its value changes, to "static_lan".
                 const KXWStaticConfig_s s = staticConfig(0, 0, 1);
                 return c.client->SetInterfaceStatic(&s, 0, &c.queue, r);
             },
             5000,
             R"({"method":"set","protocol":{"lan":{"wan_type":"static_lan","ifname":"eth1"},
             "static_lan":{"ifname":"eth1","ipaddr":"192.168.1.200","netmask":"255.255.255.0",
                           "mtu":"1500"}}})"}
            .sends(" static_lan ( ipaddr netmask mtu ifname ) lan ( wan_type ifname ) "),
        Case{"SetInterfaceDhcp WAN",
             [](IpcClient& c, KXWIPCRoute_s r) {
                 const KXWDhcpConfig_s d = dhcpConfig(1);
                 return c.client->SetInterfaceDhcp(&d, 1, &c.queue, r);
             },
             5000,
             R"({"method":"set","protocol":{"wan":{"wan_type":"dhcp","ifname":"eth1"},
             "dhcp":{"ifname":"eth1","mtu":"1400"}}})"}
            .sends(" dhcp ( ifname mtu ) wan ( wan_type ifname ) "),
        Case{"SetInterfaceDhcp LAN",
             [](IpcClient& c, KXWIPCRoute_s r) {
                 // Interface 0 is a real choice here and comes out as "eth0". It is not dropped
                 // the way a gateway or DNS of 0 is.
                 const KXWDhcpConfig_s d = dhcpConfig(0);
                 return c.client->SetInterfaceDhcp(&d, 0, &c.queue, r);
             },
             5000,
             R"({"method":"set","protocol":{"lan":{"wan_type":"dhcp_lan","ifname":"eth0"},
             "dhcp_lan":{"ifname":"eth0","mtu":"1400"}}})"}
            .sends(" dhcp_lan ( ifname mtu ) lan ( wan_type ifname ) "),
        Case{"SetBondStatic",
             [](IpcClient& c, KXWIPCRoute_s r) {
                 // The second argument is the master card, 1 for "eth1", and goes into the "bond"
                 // group. The interface number inside the record is not used for it.
                 const KXWStaticConfig_s s = staticConfig(0, kDns);
                 return c.client->SetBondStatic(&s, 1, &c.queue, r);
             },
             5000,
             R"({"method":"set","protocol":{"bond":{"wan_type":"static_bond",
             "master_networkcard":"eth1"},
             "static_bond":{"ipaddr":"192.168.1.200","netmask":"255.255.255.0","mtu":"1500",
                            "pri_dns":"8.8.8.8"}}})"}
            .sends(" static_bond ( ipaddr netmask mtu pri_dns )  bond ( wan_type "
                   "master_networkcard ) "),
        Case{"SetBondDhcp",
             [](IpcClient& c, KXWIPCRoute_s r) {
                 // The 0 names "eth0" as the master card. The record's own interface number is
                 // also 0 but does not appear in the body.
                 const KXWDhcpConfig_s d = dhcpConfig(0);
                 return c.client->SetBondDhcp(&d, 0, &c.queue, r);
             },
             5000,
             R"({"method":"set","protocol":{"bond":{"wan_type":"dhcp_bond",
             "master_networkcard":"eth0"},"dhcp_bond":{"mtu":"1400"}}})"}
            .sends(" dhcp_bond ( mtu ) bond ( wan_type master_networkcard ) "),
        Case{"ApplyBondNetwork",
             [](IpcClient& c, KXWIPCRoute_s r) { return c.client->ApplyBondNetwork(&c.queue, r); },
             5000, R"({"method":"do","network":{"apply_bond_network":"null"}})"}
            .sends("apply_bond_network"),
        Case{"ApplyMultiLans",
             [](IpcClient& c, KXWIPCRoute_s r) { return c.client->ApplyMultiLans(&c.queue, r); },
             5000, R"({"method":"do","network":{"apply_multi_lans":"null"}})"}
            .sends("apply_multi_lans"),
        Case{
            "ChangeWanStatus",
            [](IpcClient& c, KXWIPCRoute_s r) { return c.client->ChangeWanStatus(1, &c.queue, r); },
            5000,
            R"({"method":"do","network":{"change_wan_status":{"proto":"0","operate":"connect"}}})"}
            .sends(" change_wan_status ( proto operate ) "),
        Case{"GetDhcpIp",
             [](IpcClient& c, KXWIPCRoute_s r) { return c.client->GetDhcpIp(&c.queue, r); }, 5000,
             R"({"method":"do","network":{"get_dhcp_ip":"null"}})"}
            .sends(" null ( get_dhcp_ip ) "),
        Case{"ReleaseStaticIp",
             [](IpcClient& c, KXWIPCRoute_s r) { return c.client->ReleaseStaticIp(&c.queue, r); },
             5000, R"({"method":"do","network":{"release_static_ip":"null"}})"}
            .sends(" null ( release_static_ip ) "),
        Case{"Scan", [](IpcClient& c, KXWIPCRoute_s r) { return c.client->Scan(&c.queue, r); },
             15000, R"({"method":"do","onboarding":{"scan":{}}})"}
            .sends("scan"),
        Case{"Connect by DHCP with gateway and netmask set",
             [](IpcClient& c, KXWIPCRoute_s r) {
                 // With the address at 0, the netmask and gateway are left out even though both
                 // are set, so stale values in the record do no harm. Note that auth and
                 // encryption are bare JSON numbers, where other calls quote theirs.
                 const KXWOnboardingConnect_s k = connectTo(0, kNetmask, kGateway);
                 return c.client->Connect(&k, &c.queue, r);
             },
             5000,
             R"({"method":"do","onboarding":{"connect":{"ssid":"home","password":"wifi-pass",
             "bssid":"11-22-33-44-55-66","auth":4,"encryption":2}}})"}
            .sends("connect ( ssid password bssid auth encryption )"),
        Case{"Connect with a static address",
             [](IpcClient& c, KXWIPCRoute_s r) {
                 const KXWOnboardingConnect_s k = connectTo(kAddress, kNetmask, kGateway);
                 return c.client->Connect(&k, &c.queue, r);
             },
             5000,
             R"({"method":"do","onboarding":{"connect":{"ssid":"home","password":"wifi-pass",
             "bssid":"11-22-33-44-55-66","ipaddr":"192.168.1.200","gateway":"192.168.1.1",
             "netmask":"255.255.255.0","auth":4,"encryption":2}}})"}
            .sends("connect ( ssid password bssid ipaddr gateway netmask auth encryption )"),
        Case{"Connect with an address and no gateway",
             [](IpcClient& c, KXWIPCRoute_s r) {
                 // Only the gateway is missing, and only its key leaves the body. The descriptor
                 // keeps the word, because Connect picks between two fixed descriptors by the
                 // address alone. SetWanStatic in contrast builds its descriptor field by field.
                 const KXWOnboardingConnect_s k = connectTo(kAddress, kNetmask, 0);
                 return c.client->Connect(&k, &c.queue, r);
             },
             5000,
             R"({"method":"do","onboarding":{"connect":{"ssid":"home","password":"wifi-pass",
             "bssid":"11-22-33-44-55-66","ipaddr":"192.168.1.200",
             "netmask":"255.255.255.0","auth":4,"encryption":2}}})"}
            .sends("connect ( ssid password bssid ipaddr gateway netmask auth encryption )"),
        Case{"SetApStatus",
             [](IpcClient& c, KXWIPCRoute_s r) { return c.client->SetApStatus(1, &c.queue, r); },
             15000, R"({"method":"do","wlan":{"set_ap_status":{"status":"on"}}})"}
            .sends("set_ap_status ( status )"),
        Case{"SetDefaultApKey",
             [](IpcClient& c, KXWIPCRoute_s r) {
                 return c.client->SetDefaultApKey("ap-key-123", &c.queue, r);
             },
             15000, R"({"method":"set","wlan":{"default_ap":{"key":"ap-key-123"}}})"}
            .sends("default_ap ( key )"),
        {"SetDefaultApKey of 7 characters",
         [](IpcClient& c, KXWIPCRoute_s r) {
             // Seven characters are refused with -3, a code of its own beside the -2 for numbers
             // out of range. The ten characters in the row above pass.
             return c.client->SetDefaultApKey("1234567", &c.queue, r);
         },
         15000, nullptr, nullptr, nullptr, -3},
        Case{"SetWlanHostSsid",
             [](IpcClient& c, KXWIPCRoute_s r) {
                 return c.client->SetWlanHostSsid("hosted", &c.queue, r);
             },
             15000, R"({"method":"set","wireless":{"wlan_host_2g":{"ssid":"hosted"}}})"}
            .sends("wlan_host_2g ( ssid )"),
        {"SetWlanHostSsid null",
         [](IpcClient& c, KXWIPCRoute_s r) {
             // The missing name is caught before a comm id is drawn; RefusalsBeforeACommId relies
             // on that.
             return c.client->SetWlanHostSsid(nullptr, &c.queue, r);
         },
         15000, nullptr},
        Case{"SetLteApn",
             [](IpcClient& c, KXWIPCRoute_s r) {
                 const KXWLteApn_s a = apnOf("internet");
                 return c.client->SetLteApn(&a, &c.queue, r);
             },
             15000,
             R"({"method":"set","lte_manager":{"apn":{"apn":"internet","authentication":"2",
             "username":"apn-user","password":"apn-pass"}}})"}
            .sends("apn ( apn authentication username password )"),
        {"SetLteApn null",
         [](IpcClient& c, KXWIPCRoute_s r) { return c.client->SetLteApn(nullptr, &c.queue, r); },
         15000, nullptr},
        Case{"ChmSetDeviceInfo",
             [](IpcClient& c, KXWIPCRoute_s r) {
                 // The name comes first and the channel id second in the call, while the body
                 // starts with the id. The id and port are sent as quoted text, and the three
                 // addresses are passed as integers and sent dotted.
                 return c.client->ChmSetDeviceInfo("cam", 4, 8000, "uuid-4", kAddress, kNetmask,
                                                   kGateway, "c1ph3r", &c.queue, r);
             },
             10000,
             R"({"method":"do","chm":{"chm_set_device_info":{"id":"4","name":"cam","port":"8000",
             "uuid":"uuid-4","ip":"192.168.1.200","netmask":"255.255.255.0",
             "gateway":"192.168.1.1","ciphertext":"c1ph3r"}}})"}
            .sends("chm_set_device_info ( id name port uuid ip netmask gateway ciphertext )"),
        {"ChmSetDeviceInfo port 70000",
         [](IpcClient& c, KXWIPCRoute_s r) {
             // Port numbers end at 65535, so 70000 cannot be one. All the other arguments match
             // the accepted row above.
             return c.client->ChmSetDeviceInfo("cam", 4, 70000, "uuid-4", kAddress, kNetmask,
                                               kGateway, "c1ph3r", &c.queue, r);
         },
         10000, nullptr, nullptr, nullptr, -2},
    };
    ipcgolden::run(cases, sizeof(cases) / sizeof(cases[0]));
}

// A device client that remembers the descriptor and comm id each request is submitted with.
class RecordingIpc : public KXWCOMMHLIPC {
public:
    using KXWCOMMHLIPC::KXWCOMMHLIPC;
    // Builders reach this override through the virtual call, so it sees exactly what they
    // composed. A null descriptor is stored as empty text, because a std::string must not be made
    // from a null pointer.
    int SendRequest(int kind, const char* descriptor, int timeout, const char* module,
                    KXWMsgQueue* receiver, int commId, KXWIPCRoute_s route, CommMethod* inner,
                    const KXWShareEntry_s* shares, int shareCount, int* outCommId, int toCpe,
                    const char* verificationCode) override {
        descriptors.emplace_back(descriptor != nullptr ? descriptor : "");
        commIds.push_back(commId);
        // The arguments are passed on unchanged. The entry is recorded before this call because a
        // forwarded request comes back through the override for its wrapper: the builder's own
        // entry then stands first and the wrapper's after it.
        return KXWCOMMHLIPC::SendRequest(kind, descriptor, timeout, module, receiver, commId, route,
                                         inner, shares, shareCount, outCommId, toCpe,
                                         verificationCode);
    }
    // Both lists grow together on each submission, so the same index in each belongs to the same
    // request.
    std::vector<std::string> descriptors;
    std::vector<int> commIds;
};

// The descriptors as the builders compose them, blanks included.
TEST(IpcNetworkRequests, Descriptors) {
    IpcClient ipc;
    RecordingIpc c(nullptr, &ipctest::deviceSchema(), "127.0.0.1", 80, KXWIPC_PROTOCOL);
    // This client is built by hand, so its out queue is set here to the same queue that the rows
    // pass as receiver.
    c.GetComm()->SetOutQueue(&ipc.queue);
    const KXWIPCRoute_s r = KXWDirectRoute();
    const KXWStaticConfig_s plain = staticConfig(0, 0, 1);
    // The lambda is called on the spot so that the record can stay const. It adds the second DNS,
    // which staticConfig has no parameter for, so that all three optional addresses are present.
    const KXWStaticConfig_s full = [] {
        KXWStaticConfig_s s = staticConfig(kGateway, kDns, 1);
        s.snd_dns = kDns;
        return s;
    }();
    const KXWOnboardingConnect_s dhcp = connectTo(0, kNetmask, kGateway);
    const KXWOnboardingConnect_s fixed = connectTo(kAddress, kNetmask, 0);
    // The calls capture the client, route and records by reference, which a plain function pointer
    // could not do. Those objects must outlive the rows.
    struct Row {
        std::function<int()> call;
        const char* descriptor;
    };
    // The order counts, because the comm id checks after the loop use fixed positions: counting
    // from 0, Scan is row 8 and the first Connect is row 9. The rows before them go out directly
    // and add one entry each. The forwarded SetChannelName adds more than one, so it has to stay
    // behind them.
    const Row rows[] = {
        {[&] { return c.SetWanStatic(&plain, &ipc.queue, r); },
         " wan ( wan_type ) static ( ipaddr netmask mtu ) "},
        {[&] { return c.SetWanStatic(&full, &ipc.queue, r); },
         " wan ( wan_type ) static ( ipaddr netmask mtu gateway pri_dns snd_dns ) "},
        {[&] { return c.SetInterfaceStatic(&plain, 1, &ipc.queue, r); },
         " static ( ipaddr netmask mtu ifname ) wan ( wan_type ifname ) "},
        {[&] { return c.SetInterfaceStatic(&full, 0, &ipc.queue, r); },
         " static_lan ( ipaddr netmask mtu ifname gateway pri_dns snd_dns ) lan ( wan_type ifname "
         ") "},
        {[&] { return c.SetBondStatic(&plain, 0, &ipc.queue, r); },
         " static_bond ( ipaddr netmask mtu )  bond ( wan_type master_networkcard ) "},
        {[&] { return c.ApplyBondNetwork(&ipc.queue, r); }, "apply_bond_network"},
        {[&] { return c.GetDhcpIp(&ipc.queue, r); }, " null ( get_dhcp_ip ) "},
        {[&] { return c.SetWanType(&ipc.queue, r, 1); }, " wan ( type ) "},
        {[&] { return c.Scan(&ipc.queue, r); }, "scan"},
        {[&] { return c.Connect(&dhcp, &ipc.queue, r); },
         "connect ( ssid password bssid auth encryption )"},
        {[&] { return c.Connect(&fixed, &ipc.queue, r); },
         "connect ( ssid password bssid ipaddr gateway netmask auth encryption )"},
        {[&] { return c.SetChannelName("n", &ipc.queue, ipctest::channelRoute(3, 1)); },
         "chn_info_3 ( name )"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.descriptor);
        // The size before the call is the index at which the builder's own entry will land,
        // however many entries the call adds.
        const size_t before = c.descriptors.size();
        EXPECT_GE(row.call(), 0);
        // A forwarded request is submitted again as its "forward" wrapper.
        ASSERT_GE(c.descriptors.size(), before + 1);
        EXPECT_EQ(c.descriptors[before], row.descriptor);
    }
    // The scan leaves its comm id to SendRequest.
    EXPECT_EQ(c.commIds.at(8), -1);
    // Connect draws its comm id before it submits, so that its values can be stored under it.
    // SendRequest therefore receives a real id here.
    EXPECT_GE(c.commIds.at(9), 0);
}

// A refused builder takes no comm id where the rule says so: the next id follows directly.
TEST(IpcNetworkRequests, RefusalsBeforeACommId) {
    IpcClient ipc;
    // Drawing an id is the only way to read the counter, and it uses one up. If this gives 10, the
    // two refusals take none and the next draw gives 11. Nothing else may draw ids in between.
    const int before = KXWCOMMUNICATION::GenCommID();
    EXPECT_EQ(ipc.client->SetWanStaticAddress(0, "eth0", &ipc.queue, KXWDirectRoute()), -1);
    EXPECT_EQ(ipc.client->SetWlanHostSsid(nullptr, &ipc.queue, KXWDirectRoute()), -1);
    EXPECT_EQ(KXWCOMMUNICATION::GenCommID(), before + 1);
    // A missing APN record is refused after its id was taken.
    EXPECT_EQ(ipc.client->SetLteApn(nullptr, &ipc.queue, KXWDirectRoute()), -1);
    // Continuing the example, the refused APN call took 12, so this draw gives 13, which is before
    // + 3.
    EXPECT_EQ(KXWCOMMUNICATION::GenCommID(), before + 3);
    // Whether or not an id was used up, none of the three refusals left a message in the queue.
    EXPECT_EQ(IpcClient::queued(ipc.client->GetComm()), 0);
}

// The channel name goes to "chn_info_<index>" of the route's channel, forwarded or not, and a
// channel the recorder's table does not name is refused.
TEST(IpcNetworkRequests, ChannelNameGroupFollowsTheIndex) {
    for (int viaRecorder : {0, 1}) {
        SCOPED_TRACE(viaRecorder);
        // A new client for each pass keeps the text returned by sent() free of the request from
        // the pass before.
        IpcClient ipc;
        const int id = ipc.client->SetChannelName("Gate", &ipc.queue, channelRoute(3, viaRecorder));
        ASSERT_GE(id, 0);
        const std::string text = ipc.sent();
        // The recorder's wrapper keeps the device's request under "content". Once that is taken
        // out, both routes must give the same body.
        const std::string body = viaRecorder != 0 ? ipctest::member(text, {"content"}) : text;
        EXPECT_TRUE(
            commtest::sameJson(body, R"({"method":"set","chm":{"chn_info_3":{"name":"Gate"}}})"))
            << text;
    }
    IpcClient ipc;
    // The route is direct here, so the channel is looked up even when no recorder carries the
    // request. The test asks only for a negative result and does not fix the code.
    EXPECT_LT(ipc.client->SetChannelName("Gate", &ipc.queue, channelRoute(9, 0)), 0);
    EXPECT_EQ(IpcClient::queued(ipc.client->GetComm()), 0);
}

}  // namespace
