#pragma once

#include <cstdint>
#include <functional>

#include "comm/device/kxwipcrecords.h"
#include "core/discovery/smartconfig.h"
#include "comm/server/kxwzorvarecords.h"
#include "records/ipcdevice.h"
#include "util/base/kxwmutex.h"
#include "util/container/kxarraylist.h"

class KX_UDPCLIENT;
class ZorvaAppContextInternal;

// Paces the smart-config datagrams: `send` runs only when `gapUs` have passed since the previous
// send ended, and `*lastSendUs` is then stamped from the clock read after it. A sender
// pre-empted between its check and its send so still leaves the whole gap behind each datagram.
// 0 when sent; -1 when not due yet or when `send` failed (nothing stamped).
int ZorvaPaceSmartConfigSend(uint64_t gapUs, uint64_t* lastSendUs,
                             const std::function<uint64_t()>& clock,
                             const std::function<int()>& send);

// One Wi-Fi network a device scanned, as the onboarding keeps and sends it back.
struct KXWOnboardWifiInfo {
    char ssid[256];
    char password[256];
    uint64_t bssid;
    int32_t ipv4;
    int32_t netmask;
    int32_t gateway;
    int32_t auth;
    int32_t encryption;
    int32_t rssi;
    // Set for a network the device prefers: such networks are listed first.
    uint8_t flag;
    uint8_t reserved[139];
};

// What the device announces about its onboarding: connect time in ms, access-point support and
// its MAC (48 bits in the low bits).
struct ZorvaOnboardingInfo_s {
    int32_t connectTimeMs;
    int32_t supportAP;
    uint64_t mac;
};

// The server entry through which devices reach the private management server.
struct ZorvaAccessServer_s {
    int32_t localServerPort;
    int32_t remoteServerPort;
    char serverIp[48];
    char remoteServerIp[48];
    char localServerIp[48];
};

// Sizes of the context's texts, terminator included.
constexpr int ZORVA_BIND_PROJECT_ID_SIZE = 65;
constexpr int ZORVA_WIFI_SSID_SIZE = 33;
constexpr int ZORVA_WIFI_PASSWORD_SIZE = 65;
// A code scanned from a label is read up to this many characters.
constexpr int ZORVA_SCANNED_CODE_SIZE = 257;

// The onboarding context: the state of adding one new device. The core makes one at start-up
// and deletes it at shut-down; every onboarding task and API function reaches it through the
// core context.
//
// Threads: the executor thread (tasks) and the GUI thread (API functions) use it. Only the
// scanned Wi-Fi list is guarded, by the context's lock (the scan task holds it while it empties
// and refills the list); the other fields are used by one onboarding task at a time.
class ZORVAONBOARDCONTEXT {
public:
    explicit ZORVAONBOARDCONTEXT(ZorvaAppContextInternal* context = nullptr);
    ~ZORVAONBOARDCONTEXT();
    ZORVAONBOARDCONTEXT(const ZORVAONBOARDCONTEXT&) = delete;
    ZORVAONBOARDCONTEXT& operator=(const ZORVAONBOARDCONTEXT&) = delete;

    void SetAppContext(ZorvaAppContextInternal* context) { pAppContext = context; }
    // Forgets the device being onboarded: its record (link let go), the scanned list, the
    // onboarding information, the device info by MAC, the bind result and project. The connect
    // timeout and status, the access server and the Wi-Fi credentials stay. 0.
    int Reset();
    int Clear() { return Reset(); }
    int Lock();
    int Unlock();

    // 1 for a device QR code, 2 for any other 256-character text, -1 for null or anything else.
    static int GetCodeKind(const char* code);
    // The 17 characters after the 3-character prefix of a device QR code into `out` (at least
    // 18 bytes), terminated. 0, or -1 for a null argument.
    static int GetMacFromQRCode(char* out, const char* code);
    void SetBindProjectID(const char* projectId);
    // Into `out` (ZORVA_BIND_PROJECT_ID_SIZE bytes).
    void GetBindProjectID(char* out) const;
    IPCDevice* GetDevice() { return &device; }

    // Heap copies of the scanned networks appended to `out`, which owns them. 0, or -1.
    int GetScanedWifiInfoList(KXArrayList<KXWOnboardWifiInfo>* out);
    // Appends copies of the records and orders the list: flagged ones first, each group by
    // falling RSSI. The caller empties the list first and holds the lock. 0, or -1.
    int SetScanedWifiInfoList(int count, const KXWOnboardWifiInfo* records);
    void ClearScanedWifiInfoList();
    int GetScanedWifiCount() const { return wifiList.GetCount(); }

    // Stores the record; the connect timeout becomes the connect time rounded up to seconds.
    // 1 when the connect time is negative (stored all the same), else 0.
    int SetOnboardingInfo(const ZorvaOnboardingInfo_s* info);
    int GetConnectTime(int32_t* out) const;
    int GetSupportAP(int32_t* out) const;
    // The MAC of the onboarding information as "AA-BB-CC-DD-EE-FF" (ZORVA_MAC_TEXT_SIZE).
    int GetOnboardMac(char* out) const;
    int GetConnectTimeout() const { return iConnectTimeout; }
    int GetConnectStatus() const { return iConnectStatus; }
    void SetConnectStatus(int status) { iConnectStatus = status; }

    // The device-access entry of the private server's list: its ports, then `ip`, the remote
    // and the local server address, each cut to 47 characters. 0, or -1 for a null server.
    int SetAccessServer(const KXWZorvaServerList_s* server, const char* ip);
    int SetDeviceAccessServer(const KXWZorvaServerList_s* server, const char* ip) {
        return SetAccessServer(server, ip);
    }
    void GetAccessServer(ZorvaAccessServer_s* out) const;
    void SetDeviceInfoByMac(const KXWZorvaDeviceInfo_s* info);
    void GetDeviceInfoByMac(KXWZorvaDeviceInfo_s* out) const;

    // Online state of link kind 0 and the bind status of the device record.
    void SetDeviceState(int online, int bindStatus);
    // Kinds 0 and 4 make a camera (0), 1 and 3 a recorder (1), any other -1.
    void SetDeviceTypeFromKind(int kind);
    void SetDeviceTypeFromText(const char* type);
    static int GetDeviceTypeFromKind(int discoveryKind);
    // The MAC, IP address and QR code of a UDP search record.
    void SetDeviceFromSearchRecord(const char* mac, const char* ip, const char* qrCode);
    int CopyDevice(IPCDevice* out) const;
    int GetBindResult() const { return iBindResult; }
    void SetBindResult(int result) { iBindResult = result; }

    // Either may be null (an empty text).
    void SetWifiCredentials(const char* ssid, const char* password);
    const char* GetWifiSsid() const { return szWifiSsid; }
    const char* GetWifiPassword() const { return szWifiPassword; }
    // The SSID against the device schema's "ssid" of "connect" of module "onboarding": 0, or
    // the failed rule's code with its text in `errorText`; -1 without a link.
    int CheckWifiSsid(char* errorText, const char* ssid);
    int CheckWifiPassword(const KXWWifiEntry_s* entry, char* errorText);

    // Smart config. Encodes the SSID, the password and `code` (option "0") into the packet
    // lengths the sender cycles through; the next index is kept. 0, or -1 for a null SSID or
    // password or a failed encoding (the lengths then stay as they were).
    int EncodeSmartConfig(const char* ssid, const char* password, const char* code);
    // A broadcast client to 255.255.255.255:8888 when none exists: 0, or -1 (a client that
    // failed a step is kept).
    int OpenBroadcastClient();
    // Sends the next length as a datagram of that many zero bytes, at most one every 15 ms,
    // wrapping after the last: 0 sent, -1 not sent (too early, no lengths, no usable client;
    // an unusable client or a failed send closes the client).
    int SendSmartConfigPacket();
    int CloseBroadcastClient();
    int GetSmartConfigPacketCount() const { return iSmartConfigCount; }
    const int16_t* GetSmartConfigPackets() const { return smartConfigPackets; }

    ZorvaAppContextInternal* pAppContext;
    KXWMutex hLock = nullptr;
    int32_t iConnectTimeout = 0;
    int32_t iConnectStatus = 0;
    KXArrayList<KXWOnboardWifiInfo> wifiList;
    ZorvaOnboardingInfo_s stOnboardingInfo{};
    // The device-access server (kept under its landed field names).
    char szDeviceAccessIp[48] = {};
    char szRemoteServerIp[48] = {};
    char szLocalServerIp[48] = {};
    int32_t iRemoteServerPort = 0;
    int32_t iLocalServerPort = 0;
    KXWZorvaDeviceInfo_s stDeviceInfoByMac{};
    IPCDevice device;
    int32_t iBindResult = 0;
    char szBindProjectID[ZORVA_BIND_PROJECT_ID_SIZE] = {};
    char szWifiSsid[ZORVA_WIFI_SSID_SIZE] = {};
    char szWifiPassword[ZORVA_WIFI_PASSWORD_SIZE] = {};
    int16_t smartConfigPackets[SMARTCONFIG_MAX_PACKETS] = {};
    int32_t iSmartConfigCount = 0;
    int32_t iSmartConfigNext = 0;
    uint64_t ullSmartConfigLastSend = 0;
    KX_UDPCLIENT* pBroadcastClient = nullptr;
};
