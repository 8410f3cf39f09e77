// Request builders of the wired network (WAN protocol, static and DHCP settings of a WAN or LAN
// interface, bonding, WAN connection and DHCP actions), Wi-Fi onboarding, the default and hosted
// access points and the LTE modem's APN.

#include <cstdint>
#include <cstdio>
#include <string>

#include "comm/device/kxwcommhlipc.h"

namespace {

// One network change gathers its values under a single request id, so the mode and the addresses
// that go with it leave together. Setters that change the mode write "wan_type" plus a settings
// section of the module "protocol"; the full static ones share storeStaticAddresses, which also
// extends the key list their descriptor is built from. Store results are ORed, not tested one by
// one, so a refusal reaches finishRequest as a negative number. Wireless and LTE builders take the
// same path with fixed descriptors, except Scan, which has no values and uses simpleRequest.
constexpr int kTimeout = 5000;
// Used by the wireless and LTE builders except Connect, which takes kTimeout like the wired ones.
constexpr int kLongTimeout = 15000;

// The address keys of a static setting in `section`: "ipaddr", "netmask", "mtu", then each
// optional address only when it is set, named in the key list as it is stored.
int storeStaticAddresses(KXWCOMMUNICATION* comm, int id, const KXWStaticConfig_s& c,
                         const char* section, std::string* keys) {
    // These three are stored even when 0, and the caller's key list must already name them,
    // because only the optional keys are appended below. The OR keeps a refusal visible: 0 | -1 |
    // 0 is still -1.
    int result = comm->SetIntValueInGroup(id, c.ipaddr, "ipaddr", section, "protocol");
    result |= comm->SetIntValueInGroup(id, c.netmask, "netmask", section, "protocol");
    result |= comm->SetIntValueInGroup(id, c.mtu, "mtu", section, "protocol");
    // Going through one table keeps the order of the stores and the order of the names in the key
    // list the same.
    const struct {
        const char* key;
        int32_t value;
    } optional[] = {{"gateway", c.gateway}, {"pri_dns", c.pri_dns}, {"snd_dns", c.snd_dns}};
    for (const auto& o : optional) {
        // Tested against 0, not for being positive, since an address with its top bit set is
        // negative as an int32_t: 0xC0A80101 is -1062731519. A 0 is neither stored nor named, so
        // this request cannot clear a gateway or DNS address.
        if (o.value != 0) {
            result |= comm->SetIntValueInGroup(id, o.value, o.key, section, "protocol");
            *keys += std::string(o.key) + " ";
        }
    }
    return result;
}

}  // namespace

// ---- wired network ----

int KXWCOMMHLIPC::SetWanType(KXWMsgQueue* receiver, KXWIPCRoute_s route, int type) {
    // Writes the key "type" of "wan", which is not the "wan_type" written by the setters below,
    // and passes the number on unmapped.
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr) {
        return -1;
    }
    const int id = KXWCOMMUNICATION::GenCommID();
    const int r = comm->SetIntValueInGroup(id, type, "type", "wan", "protocol");
    return finishRequest(r, KXWIPC_KIND_SET, " wan ( type ) ", kTimeout, "protocol", receiver, id,
                         route);
}

// Changes the stored static address alone. It leaves "wan_type" out of the request, so it does not
// ask for a switch to static mode as SetWanStaticAddress does.
int KXWCOMMHLIPC::SetStaticIpAddress(int address, KXWMsgQueue* receiver, KXWIPCRoute_s route) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr) {
        return -1;
    }
    const int id = KXWCOMMUNICATION::GenCommID();
    const int r = comm->SetIntValueInGroup(id, address, "ipaddr", "static", "protocol");
    return finishRequest(r, KXWIPC_KIND_SET, "static ( ipaddr )", kTimeout, "protocol", receiver,
                         id, route);
}

int KXWCOMMHLIPC::SetWanStaticAddress(int address, const char* ifname, KXWMsgQueue* receiver,
                                      KXWIPCRoute_s route) {
    KXWCOMMUNICATION* comm = GetComm();
    // 0 counts as no address and is refused before an id is generated. Negative numbers go
    // through, as they are ordinary addresses with the top bit set.
    if (comm == nullptr || address == 0) {
        return -1;
    }
    const int id = KXWCOMMUNICATION::GenCommID();
    // In the section "wan" the setters here use 0 for PPPoE, 1 for static and 2 for DHCP. The
    // sections "lan" and "bond" count differently: 0 is static and 1 is DHCP.
    int r = comm->SetIntValueInGroup(id, 1, "wan_type", "wan", "protocol");
    r |= comm->SetIntValueInGroup(id, address, "ipaddr", "static", "protocol");
    r |= comm->SetStringValueInGroup(id, ifname, "ifname", "static", "protocol");
    return finishRequest(r, KXWIPC_KIND_SET, " wan ( wan_type ) static ( ipaddr ifname ) ",
                         kTimeout, "protocol", receiver, id, route);
}

int KXWCOMMHLIPC::SetWanStatic(const KXWStaticConfig_s* config, KXWMsgQueue* receiver,
                               KXWIPCRoute_s route) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr) {
        return -1;
    }
    const int id = KXWCOMMUNICATION::GenCommID();
    if (config == nullptr) {
        return -1;
    }
    // Seeds the list with the three keys stored unconditionally. The final space matters, because
    // the helper appends further names directly after it.
    std::string keys = "ipaddr netmask mtu ";
    int r = comm->SetIntValueInGroup(id, 1, "wan_type", "wan", "protocol");
    r |= storeStaticAddresses(comm, id, *config, "static", &keys);
    // Built after the stores, when the list is complete. With a gateway and a second DNS address
    // but no first one, it reads " wan ( wan_type ) static ( ipaddr netmask mtu gateway snd_dns )
    // ".
    const std::string d = " wan ( wan_type ) static ( " + keys + ") ";
    // The pointer from c_str() is valid while the local string lives, that is, until this method
    // returns.
    return finishRequest(r, KXWIPC_KIND_SET, d.c_str(), kTimeout, "protocol", receiver, id, route);
}

// Of the DHCP settings just the MTU is sent; the interface number in config is not read here,
// unlike in SetInterfaceDhcp.
int KXWCOMMHLIPC::SetWanDhcp(const KXWDhcpConfig_s* config, KXWMsgQueue* receiver,
                             KXWIPCRoute_s route) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr) {
        return -1;
    }
    const int id = KXWCOMMUNICATION::GenCommID();
    // The stores below read config directly, so null has to be refused first; no value has been
    // stored under the id by then.
    if (config == nullptr) {
        return -1;
    }
    int r = comm->SetIntValueInGroup(id, 2, "wan_type", "wan", "protocol");
    r |= comm->SetIntValueInGroup(id, config->mtu, "mtu", "dhcp", "protocol");
    return finishRequest(r, KXWIPC_KIND_SET, "wan ( wan_type ) dhcp ( mtu ) ", kTimeout, "protocol",
                         receiver, id, route);
}

// Mode 0 and the account data go in one request. The stores follow the order of the names in the
// descriptor, and the number for the dial mode is passed on unmapped.
int KXWCOMMHLIPC::SetWanPppoe(const KXWPppoeConfig_s* config, KXWMsgQueue* receiver,
                              KXWIPCRoute_s route) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr) {
        return -1;
    }
    const int id = KXWCOMMUNICATION::GenCommID();
    if (config == nullptr) {
        return -1;
    }
    int r = comm->SetIntValueInGroup(id, 0, "wan_type", "wan", "protocol");
    r |= comm->SetStringValueInGroup(id, config->username, "username", "pppoe", "protocol");
    r |= comm->SetStringValueInGroup(id, config->password, "password", "pppoe", "protocol");
    r |= comm->SetIntValueInGroup(id, config->dial_mode, "dial_mode", "pppoe", "protocol");
    r |= comm->SetIntValueInGroup(id, config->mtu, "mtu", "pppoe", "protocol");
    return finishRequest(r, KXWIPC_KIND_SET,
                         "wan ( wan_type ) pppoe ( username password dial_mode mtu ) ", kTimeout,
                         "protocol", receiver, id, route);
}

// The wan flag picks a pair of sections: "static" with "wan", or "static_lan" with "lan". Both the
// stores and the descriptor depend on it, so a change to one branch has to be carried into the
// other places that test it.
int KXWCOMMHLIPC::SetInterfaceStatic(const KXWStaticConfig_s* config, int wan,
                                     KXWMsgQueue* receiver, KXWIPCRoute_s route) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr) {
        return -1;
    }
    const int id = KXWCOMMUNICATION::GenCommID();
    if (config == nullptr) {
        return -1;
    }
    const char* section = wan != 0 ? "static" : "static_lan";
    int r = 0;
    if (wan != 0) {
        // Sixteen bytes hold the longest result: "eth", up to eleven characters for an int such as
        // -2147483648, and the closing zero make fifteen.
        char name[16];
        std::snprintf(name, sizeof(name), "eth%d", config->ifname);
        // The same interface is written in two forms on the WAN side. For ifname 1, "static" gets
        // the text "eth1" and "wan" gets the number 1.
        r |= comm->SetStringValueInGroup(id, name, "ifname", "static", "protocol");
        r |= comm->SetIntValueInGroup(id, 1, "wan_type", "wan", "protocol");
        r |= comm->SetIntValueInGroup(id, config->ifname, "ifname", "wan", "protocol");
    } else {
        // On the LAN side both sections take the plain number, and static mode is 0, not the 1
        // used for "wan".
        r |= comm->SetIntValueInGroup(id, config->ifname, "ifname", "static_lan", "protocol");
        r |= comm->SetIntValueInGroup(id, 0, "wan_type", "lan", "protocol");
        r |= comm->SetIntValueInGroup(id, config->ifname, "ifname", "lan", "protocol");
    }
    // "ifname" is in the seed because both branches have stored it already; the helper then
    // appends the optional addresses after it.
    std::string keys = "ipaddr netmask mtu ifname ";
    r |= storeStaticAddresses(comm, id, *config, section, &keys);
    const std::string d = wan != 0 ? " static ( " + keys + ") wan ( wan_type ifname ) "
                                   : " static_lan ( " + keys + ") lan ( wan_type ifname ) ";
    return finishRequest(r, KXWIPC_KIND_SET, d.c_str(), kTimeout, "protocol", receiver, id, route);
}

// DHCP counterpart of SetInterfaceStatic, with the pairs "dhcp" / "wan" and "dhcp_lan" / "lan".
// Here the interface is a number in both sections, on either side.
int KXWCOMMHLIPC::SetInterfaceDhcp(const KXWDhcpConfig_s* config, int wan, KXWMsgQueue* receiver,
                                   KXWIPCRoute_s route) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr) {
        return -1;
    }
    const int id = KXWCOMMUNICATION::GenCommID();
    if (config == nullptr) {
        return -1;
    }
    const char* link = wan != 0 ? "wan" : "lan";
    const char* section = wan != 0 ? "dhcp" : "dhcp_lan";
    // DHCP is 2 in "wan" but 1 in "lan", so the number has to be chosen together with the section:
    // a 1 sent to "wan" would ask for static mode.
    int r = comm->SetIntValueInGroup(id, wan != 0 ? 2 : 1, "wan_type", link, "protocol");
    r |= comm->SetIntValueInGroup(id, config->ifname, "ifname", link, "protocol");
    r |= comm->SetIntValueInGroup(id, config->ifname, "ifname", section, "protocol");
    r |= comm->SetIntValueInGroup(id, config->mtu, "mtu", section, "protocol");
    // The key sets are fixed, so two literals are enough and no string has to be built as in the
    // static form.
    const char* d = wan != 0 ? " dhcp ( ifname mtu ) wan ( wan_type ifname ) "
                             : " dhcp_lan ( ifname mtu ) lan ( wan_type ifname ) ";
    return finishRequest(r, KXWIPC_KIND_SET, d, kTimeout, "protocol", receiver, id, route);
}

// Sends the mode and the master card in "bond" and the addresses in "static_bond". The interface
// number of config is not used, since the bond is addressed through masterNetworkCard.
int KXWCOMMHLIPC::SetBondStatic(const KXWStaticConfig_s* config, int masterNetworkCard,
                                KXWMsgQueue* receiver, KXWIPCRoute_s route) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr) {
        return -1;
    }
    const int id = KXWCOMMUNICATION::GenCommID();
    if (config == nullptr) {
        return -1;
    }
    // Static is 0 for a bond, the number that would mean PPPoE in "wan".
    int r = comm->SetIntValueInGroup(id, 0, "wan_type", "bond", "protocol");
    r |= comm->SetIntValueInGroup(id, masterNetworkCard, "master_networkcard", "bond", "protocol");
    std::string keys = "ipaddr netmask mtu ";
    r |= storeStaticAddresses(comm, id, *config, "static_bond", &keys);
    const std::string d = " static_bond ( " + keys + ")  bond ( wan_type master_networkcard ) ";
    return finishRequest(r, KXWIPC_KIND_SET, d.c_str(), kTimeout, "protocol", receiver, id, route);
}

// Counterpart of SetBondStatic with mode 1; from config it takes just the MTU, stored in
// "dhcp_bond".
int KXWCOMMHLIPC::SetBondDhcp(const KXWDhcpConfig_s* config, int masterNetworkCard,
                              KXWMsgQueue* receiver, KXWIPCRoute_s route) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr) {
        return -1;
    }
    const int id = KXWCOMMUNICATION::GenCommID();
    if (config == nullptr) {
        return -1;
    }
    int r = comm->SetIntValueInGroup(id, 1, "wan_type", "bond", "protocol");
    r |= comm->SetIntValueInGroup(id, masterNetworkCard, "master_networkcard", "bond", "protocol");
    r |= comm->SetIntValueInGroup(id, config->mtu, "mtu", "dhcp_bond", "protocol");
    return finishRequest(r, KXWIPC_KIND_SET,
                         " dhcp_bond ( mtu ) bond ( wan_type master_networkcard ) ", kTimeout,
                         "protocol", receiver, id, route);
}

// An action without parameters: its own name is the key, directly under the module, and "null" is
// the value. The addresses and the mode are not part of it; they travel in the requests of
// SetBondStatic and SetBondDhcp.
int KXWCOMMHLIPC::ApplyBondNetwork(KXWMsgQueue* receiver, KXWIPCRoute_s route) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr) {
        return -1;
    }
    const int id = KXWCOMMUNICATION::GenCommID();
    const int r = comm->SetStringValue(id, "null", "apply_bond_network", "network");
    return finishRequest(r, KXWIPC_KIND_DO, "apply_bond_network", kTimeout, "network", receiver, id,
                         route);
}

// Has the same shape as ApplyBondNetwork. Both use SetStringValue, which takes no group, and so
// their descriptor is a bare name without brackets.
int KXWCOMMHLIPC::ApplyMultiLans(KXWMsgQueue* receiver, KXWIPCRoute_s route) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr) {
        return -1;
    }
    const int id = KXWCOMMUNICATION::GenCommID();
    const int r = comm->SetStringValue(id, "null", "apply_multi_lans", "network");
    return finishRequest(r, KXWIPC_KIND_DO, "apply_multi_lans", kTimeout, "network", receiver, id,
                         route);
}

int KXWCOMMHLIPC::ChangeWanStatus(int operate, KXWMsgQueue* receiver, KXWIPCRoute_s route) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr) {
        return -1;
    }
    const int id = KXWCOMMUNICATION::GenCommID();
    // "proto" is fixed at 0, so callers choose the operation but not the protocol.
    int r = comm->SetIntValueInGroup(id, 0, "proto", "change_wan_status", "network");
    r |= comm->SetIntValueInGroup(id, operate, "operate", "change_wan_status", "network");
    return finishRequest(r, KXWIPC_KIND_DO, " change_wan_status ( proto operate ) ", kTimeout,
                         "network", receiver, id, route);
}

// The descriptor keeps its own spacing.
int KXWCOMMHLIPC::GetDhcpIp(KXWMsgQueue* receiver, KXWIPCRoute_s route) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr) {
        return -1;
    }
    const int id = KXWCOMMUNICATION::GenCommID();
    // Here the action name is a key inside the group "null", so the store goes through
    // SetStringValueInGroup and the descriptor has brackets, unlike in ApplyBondNetwork.
    const int r = comm->SetStringValueInGroup(id, "null", "get_dhcp_ip", "null", "network");
    return finishRequest(r, KXWIPC_KIND_DO, " null ( get_dhcp_ip ) ", kTimeout, "network", receiver,
                         id, route);
}

// The descriptor keeps its own spacing.
int KXWCOMMHLIPC::ReleaseStaticIp(KXWMsgQueue* receiver, KXWIPCRoute_s route) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr) {
        return -1;
    }
    const int id = KXWCOMMUNICATION::GenCommID();
    // Follows the form of GetDhcpIp: the text "null" is stored as a placeholder value, since the
    // action takes no argument.
    const int r = comm->SetStringValueInGroup(id, "null", "release_static_ip", "null", "network");
    return finishRequest(r, KXWIPC_KIND_DO, " null ( release_static_ip ) ", kTimeout, "network",
                         receiver, id, route);
}

// ---- onboarding, access points and LTE ----

int KXWCOMMHLIPC::Scan(KXWMsgQueue* receiver, KXWIPCRoute_s route) {
    // The object itself is not needed here; the test gives a missing one the same -1 as in the
    // other builders.
    if (GetComm() == nullptr) {
        return -1;
    }
    return simpleRequest(KXWIPC_KIND_DO, "onboarding", "scan", kLongTimeout, false, receiver,
                         route);
}

// Stores run in the order of the names in the descriptor, with the optional addresses between
// "bssid" and "auth". Without an own address the request carries the network and its credentials
// alone.
int KXWCOMMHLIPC::Connect(const KXWOnboardingConnect_s* connect, KXWMsgQueue* receiver,
                          KXWIPCRoute_s route) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr) {
        return -1;
    }
    const int id = KXWCOMMUNICATION::GenCommID();
    if (connect == nullptr) {
        return -1;
    }
    int r = comm->SetStringValueInGroup(id, connect->ssid, "ssid", "connect", "onboarding");
    r |= comm->SetStringValueInGroup(id, connect->password, "password", "connect", "onboarding");
    // A BSSID is a 48-bit hardware address, too wide for the 32-bit stores, hence the long one.
    r |= comm->SetLongValueInGroup(id, connect->bssid, "bssid", "connect", "onboarding");
    // Addresses are held with their first octet on top, so every address from 128.0.0.0 up is
    // negative: a set address is any non-zero one.
    const bool withAddress = connect->ipaddr != 0;
    // The address decides for the group: with ipaddr 0, a gateway or netmask that is set is left
    // out too. With ipaddr set, a gateway or netmask of 0 is skipped one by one.
    if (withAddress) {
        const struct {
            const char* key;
            int32_t value;
        } addresses[] = {{"ipaddr", connect->ipaddr},
                         {"gateway", connect->gateway},
                         {"netmask", connect->netmask}};
        for (const auto& a : addresses) {
            if (a.value != 0) {
                r |= comm->SetIntValueInGroup(id, a.value, a.key, "connect", "onboarding");
            }
        }
    }
    r |= comm->SetIntValueInGroup(id, connect->auth, "auth", "connect", "onboarding");
    r |= comm->SetIntValueInGroup(id, connect->encryption, "encryption", "connect", "onboarding");
    // Chosen by the same flag as the stores above, so the address keys are not named when the
    // whole group was left out.
    const char* d = withAddress
                        ? "connect ( ssid password bssid ipaddr gateway netmask auth encryption )"
                        : "connect ( ssid password bssid auth encryption )";
    return finishRequest(r, KXWIPC_KIND_DO, d, kTimeout, "onboarding", receiver, id, route);
}

// Sent as a DO: the status is a parameter of the action "set_ap_status", not a key of a stored
// section. The number is passed on as given.
int KXWCOMMHLIPC::SetApStatus(int status, KXWMsgQueue* receiver, KXWIPCRoute_s route) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr) {
        return -1;
    }
    const int id = KXWCOMMUNICATION::GenCommID();
    const int r = comm->SetIntValueInGroup(id, status, "status", "set_ap_status", "wlan");
    return finishRequest(r, KXWIPC_KIND_DO, "set_ap_status ( status )", kLongTimeout, "wlan",
                         receiver, id, route);
}

// Touches the key of "default_ap" and nothing else in that section; length and characters are left
// to the schema.
int KXWCOMMHLIPC::SetDefaultApKey(const char* key, KXWMsgQueue* receiver, KXWIPCRoute_s route) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr) {
        return -1;
    }
    const int id = KXWCOMMUNICATION::GenCommID();
    const int r = comm->SetStringValueInGroup(id, key, "key", "default_ap", "wlan");
    return finishRequest(r, KXWIPC_KIND_SET, "default_ap ( key )", kLongTimeout, "wlan", receiver,
                         id, route);
}

int KXWCOMMHLIPC::SetWlanHostSsid(const char* ssid, KXWMsgQueue* receiver, KXWIPCRoute_s route) {
    KXWCOMMUNICATION* comm = GetComm();
    // A null name is refused before an id is generated, while an empty one goes on to the store.
    if (comm == nullptr || ssid == nullptr) {
        return -1;
    }
    const int id = KXWCOMMUNICATION::GenCommID();
    const int r = comm->SetStringValueInGroup(id, ssid, "ssid", "wlan_host_2g", "wireless");
    return finishRequest(r, KXWIPC_KIND_SET, "wlan_host_2g ( ssid )", kLongTimeout, "wireless",
                         receiver, id, route);
}

// The four values are sent together, so the caller fills in the whole structure: a user name or
// password left empty is stored as empty, whatever the authentication number is.
int KXWCOMMHLIPC::SetLteApn(const KXWLteApn_s* apn, KXWMsgQueue* receiver, KXWIPCRoute_s route) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr) {
        return -1;
    }
    const int id = KXWCOMMUNICATION::GenCommID();
    if (apn == nullptr) {
        return -1;
    }
    // The first "apn" is the key and the second the section that holds it; the order of arguments
    // is value, key, section, module.
    int r = comm->SetStringValueInGroup(id, apn->apn, "apn", "apn", "lte_manager");
    r |= comm->SetIntValueInGroup(id, apn->authentication, "authentication", "apn", "lte_manager");
    r |= comm->SetStringValueInGroup(id, apn->username, "username", "apn", "lte_manager");
    r |= comm->SetStringValueInGroup(id, apn->password, "password", "apn", "lte_manager");
    return finishRequest(r, KXWIPC_KIND_SET, "apn ( apn authentication username password )",
                         kLongTimeout, "lte_manager", receiver, id, route);
}
