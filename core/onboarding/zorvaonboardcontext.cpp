/*
 * Keeps the state of adding one device: the device record, the scanned Wi-Fi networks, the
 * onboarding and server details, and the packets that carry Wi-Fi credentials to the device. Most
 * methods copy plain values in or out, and a null text is stored as an empty one. The smart-config
 * path has an order: EncodeSmartConfig fills the packet table, then repeated calls of
 * SendSmartConfigPacket broadcast one entry each, opening the UDP client when needed and starting
 * over after the last entry. GetScanedWifiInfoList takes hLock itself; the other methods here do
 * not, and Lock and Unlock expose it to callers.
 */
#include "core/onboarding/zorvaonboardcontext.h"

#include <chrono>
#include <cstdio>
#include <cstring>

#include "comm/device/kxwcommhlipc.h"
#include "records/zorvautils.h"
#include "util/base/kxwlog.h"
#include "util/net/kxudpclient.h"

namespace {

constexpr int kLogModule = 6;
// A device QR code: "KX1", the MAC text, further characters.
constexpr int kQRCodePrefix = 3;
constexpr int kMacTextLength = 17;
// The only other kind of label code: a text of exactly this length.
constexpr size_t kLongCodeLength = 256;

// Cuts the text to size - 1 characters and terminates it, so an overlong input is shortened, not
// rejected.
void copyText(char* out, size_t size, const char* text) {
    std::snprintf(out, size, "%s", text != nullptr ? text : "");
}

// Whether entry `a` stays ahead of entry `b`: a flagged network before an unflagged one, and
// among equals the stronger signal first.
bool staysAhead(const KXWOnboardWifiInfo& a, const KXWOnboardWifiInfo& b) {
    const bool flagA = a.flag != 0;
    const bool flagB = b.flag != 0;
    if (flagA != flagB) {
        return flagA;
    }
    return a.rssi >= b.rssi;
}

// Folds the kinds into two types: 0 and 4 give 0, 1 and 3 give 1. Anything else, 2 included, gives
// -1.
int typeFromKind(int kind) {
    switch (kind) {
        case 0:
        case 4:
            return 0;
        case 1:
        case 3:
            return 1;
        default:
            return -1;
    }
}

}  // namespace

ZORVAONBOARDCONTEXT::ZORVAONBOARDCONTEXT(ZorvaAppContextInternal* context) : pAppContext(context) {
    // Runs before the mutex exists, so Reset must not take hLock.
    Reset();
    KXWMutexCreate(&hLock);
}

ZORVAONBOARDCONTEXT::~ZORVAONBOARDCONTEXT() {
    if (hLock != nullptr) {
        KXWMutexDestroy(&hLock);
    }
    device.ResetAndDetach();
    wifiList.Clear();
    CloseBroadcastClient();
}

// Clears what belongs to one device and its scan. The access server, the Wi-Fi credentials and the
// encoded packets are left as they are.
int ZORVAONBOARDCONTEXT::Reset() {
    device.ResetAndDetach();
    iBindResult = 0;
    wifiList.Clear();
    stOnboardingInfo = {};
    stDeviceInfoByMac = {};
    szBindProjectID[0] = '\0';
    return 0;
}

int ZORVAONBOARDCONTEXT::Lock() {
    return KXWMutexLock(&hLock);
}

int ZORVAONBOARDCONTEXT::Unlock() {
    return KXWMutexUnlock(&hLock);
}

int ZORVAONBOARDCONTEXT::GetCodeKind(const char* code) {
    if (code == nullptr) {
        return -1;
    }
    // IsDeviceQRCode answers 0 for a match, so zero is the positive case here.
    if (ZorvaUtils::IsDeviceQRCode(code) == 0) {
        return 1;
    }
    return std::strlen(code) == kLongCodeLength ? 2 : -1;
}

// Takes characters 3 to 19 of the code, so `out` needs 18 bytes with the terminator. The prefix is
// not checked here: GetCodeKind returning 1 is what tells a device code.
int ZORVAONBOARDCONTEXT::GetMacFromQRCode(char* out, const char* code) {
    if (out == nullptr || code == nullptr) {
        return -1;
    }
    // A short code leaves zeros where the MAC would be, never bytes past its end.
    char buffer[ZORVA_SCANNED_CODE_SIZE] = {};
    std::strncpy(buffer, code, sizeof(buffer) - 1);
    std::memcpy(out, buffer + kQRCodePrefix, kMacTextLength);
    out[kMacTextLength] = '\0';
    return 0;
}

void ZORVAONBOARDCONTEXT::SetBindProjectID(const char* projectId) {
    copyText(szBindProjectID, sizeof(szBindProjectID), projectId);
}

// `out` must have room for the whole member, since the limit passed on is the member's size and
// not the caller's.
void ZORVAONBOARDCONTEXT::GetBindProjectID(char* out) const {
    if (out != nullptr) {
        copyText(out, sizeof(szBindProjectID), szBindProjectID);
    }
}

int ZORVAONBOARDCONTEXT::GetScanedWifiInfoList(KXArrayList<KXWOnboardWifiInfo>* out) {
    KXWLogPrint(kLogModule, 3, "ZORVAONBOARDCONTEXT:: Onboard GetScanedWifiInfoList enter\n");
    if (out == nullptr) {
        return -1;
    }
    KXWMutexGuard guard(&hLock);
    for (int32_t i = 0; i < wifiList.GetCount(); ++i) {
        // Each entry is a fresh copy, so clearing wifiList later leaves the caller's entries
        // intact. They are appended to whatever `out` already holds.
        out->Add(new KXWOnboardWifiInfo(*wifiList.Get(i)));
    }
    return 0;
}

// Adds to the earlier scan results and then sorts the whole list again; call
// ClearScanedWifiInfoList first to replace them.
int ZORVAONBOARDCONTEXT::SetScanedWifiInfoList(int count, const KXWOnboardWifiInfo* records) {
    if (count > 0 && records == nullptr) {
        return -1;
    }
    for (int i = 0; i < count; ++i) {
        wifiList.Add(new KXWOnboardWifiInfo(records[i]));
    }
    const int32_t n = wifiList.GetCount();
    // An exchange sort: after each pass of `i`, the entry that stays ahead of all the later ones
    // stands at position i.
    for (int32_t i = 0; i < n; ++i) {
        for (int32_t j = i + 1; j < n; ++j) {
            if (!staysAhead(*wifiList.Get(i), *wifiList.Get(j))) {
                wifiList.Swap(i, j);
            }
        }
    }
    return 0;
}

void ZORVAONBOARDCONTEXT::ClearScanedWifiInfoList() {
    wifiList.Clear();
}

int ZORVAONBOARDCONTEXT::SetOnboardingInfo(const ZorvaOnboardingInfo_s* info) {
    if (info == nullptr) {
        return -1;
    }
    stOnboardingInfo = *info;
    // Rounds up to whole seconds: 1000 ms gives 1999 / 1000 = 1, and 1001 ms gives 2000 / 1000 =
    // 2. The sum is made in 64 bits so that adding 999 cannot overflow near the int32 limit.
    const int64_t rounded = static_cast<int64_t>(info->connectTimeMs) + 999;
    iConnectTimeout = static_cast<int32_t>(rounded / 1000);
    // The result 1 marks a time below -999 ms; the info and the timeout have been stored all the
    // same.
    return rounded < 0 ? 1 : 0;
}

int ZORVAONBOARDCONTEXT::GetConnectTime(int32_t* out) const {
    if (out == nullptr) {
        return -1;
    }
    *out = stOnboardingInfo.connectTimeMs;
    return 0;
}

int ZORVAONBOARDCONTEXT::GetSupportAP(int32_t* out) const {
    if (out == nullptr) {
        return -1;
    }
    *out = stOnboardingInfo.supportAP;
    return 0;
}

int ZORVAONBOARDCONTEXT::GetOnboardMac(char* out) const {
    return ZorvaUtils::FormatMac(out, stOnboardingInfo.mac);
}

// The device access address comes from `ip`, not from the server record; a null `ip` empties the
// stored one.
int ZORVAONBOARDCONTEXT::SetAccessServer(const KXWZorvaServerList_s* server, const char* ip) {
    if (server == nullptr) {
        return -1;
    }
    iLocalServerPort = server->iLocalServerPort;
    iRemoteServerPort = server->iRemoteServerPort;
    copyText(szDeviceAccessIp, sizeof(szDeviceAccessIp), ip);
    copyText(szRemoteServerIp, sizeof(szRemoteServerIp), server->szRemoteServerIp);
    copyText(szLocalServerIp, sizeof(szLocalServerIp), server->szLocalServerIp);
    return 0;
}

void ZORVAONBOARDCONTEXT::GetAccessServer(ZorvaAccessServer_s* out) const {
    if (out == nullptr) {
        return;
    }
    out->localServerPort = iLocalServerPort;
    out->remoteServerPort = iRemoteServerPort;
    copyText(out->serverIp, sizeof(out->serverIp), szDeviceAccessIp);
    copyText(out->remoteServerIp, sizeof(out->remoteServerIp), szRemoteServerIp);
    copyText(out->localServerIp, sizeof(out->localServerIp), szLocalServerIp);
}

void ZORVAONBOARDCONTEXT::SetDeviceInfoByMac(const KXWZorvaDeviceInfo_s* info) {
    if (info != nullptr) {
        stDeviceInfoByMac = *info;
    }
}

void ZORVAONBOARDCONTEXT::GetDeviceInfoByMac(KXWZorvaDeviceInfo_s* out) const {
    if (out != nullptr) {
        *out = stDeviceInfoByMac;
    }
}

void ZORVAONBOARDCONTEXT::SetDeviceState(int online, int bindStatus) {
    device.SetProtocolState(online, 0);
    device.SetBindStatus(bindStatus);
}

void ZORVAONBOARDCONTEXT::SetDeviceTypeFromKind(int kind) {
    device.SetType(typeFromKind(kind));
}

// Works in two steps: the text becomes a kind, which typeFromKind then folds into a type.
void ZORVAONBOARDCONTEXT::SetDeviceTypeFromText(const char* type) {
    device.SetType(typeFromKind(ZorvaUtils::DeviceTypeFromString(type)));
}

// Uses the separate mapping for discovery kinds, not typeFromKind, and leaves the stored device
// unchanged.
int ZORVAONBOARDCONTEXT::GetDeviceTypeFromKind(int discoveryKind) {
    return ZorvaUtils::DeviceTypeFromDiscoveryKind(discoveryKind);
}

void ZORVAONBOARDCONTEXT::SetDeviceFromSearchRecord(const char* mac, const char* ip,
                                                    const char* qrCode) {
    device.SetMac(mac != nullptr ? mac : "");
    device.SetAddress(ip != nullptr ? ip : "");
    device.SetQRCode(qrCode != nullptr ? qrCode : "");
}

int ZORVAONBOARDCONTEXT::CopyDevice(IPCDevice* out) const {
    return IPCDevice::CopyTo(&device, out);
}

void ZORVAONBOARDCONTEXT::SetWifiCredentials(const char* ssid, const char* password) {
    copyText(szWifiSsid, sizeof(szWifiSsid), ssid);
    copyText(szWifiPassword, sizeof(szWifiPassword), password);
}

// The rule itself is applied by the device's link, so without a link the result is -1, as for a
// null name. The error text comes first here but last in CheckWifiPassword.
int ZORVAONBOARDCONTEXT::CheckWifiSsid(char* errorText, const char* ssid) {
    KXWCOMMHLIPC* link = device.GetCommHL();
    if (link == nullptr || ssid == nullptr) {
        return -1;
    }
    return link->CheckValue(ssid, "ssid", "connect", "onboarding", errorText);
}

int ZORVAONBOARDCONTEXT::CheckWifiPassword(const KXWWifiEntry_s* entry, char* errorText) {
    KXWCOMMHLIPC* link = device.GetCommHL();
    if (link == nullptr || entry == nullptr) {
        return -1;
    }
    return link->CheckWifiPassword(entry, errorText);
}

int ZORVAONBOARDCONTEXT::EncodeSmartConfig(const char* ssid, const char* password,
                                           const char* code) {
    if (ssid == nullptr || password == nullptr) {
        return -1;
    }
    smartconfig_input input{};
    copyText(input.szSsid, sizeof(input.szSsid), ssid);
    copyText(input.szPassword, sizeof(input.szPassword), password);
    copyText(input.szCode, sizeof(input.szCode), code);
    input.option = '0';
    // Lengths are measured on the copies, so they match the text even when copyText has cut it.
    input.iSsidLength = static_cast<int32_t>(std::strlen(input.szSsid));
    input.iPasswordLength = static_cast<int32_t>(std::strlen(input.szPassword));
    input.iCodeLength = static_cast<int32_t>(std::strlen(input.szCode));
    input.iOptionLength = 1;
    // Encoding goes into a local table first, so a failed call leaves the previous packets and
    // their count usable.
    int16_t packets[SMARTCONFIG_MAX_PACKETS];
    const int count = smartconfig_encode(&input, packets, SMARTCONFIG_MAX_PACKETS);
    if (count < 0) {
        return -1;
    }
    std::memcpy(smartConfigPackets, packets, sizeof(int16_t) * static_cast<size_t>(count));
    iSmartConfigCount = count;
    return 0;
}

int ZORVAONBOARDCONTEXT::OpenBroadcastClient() {
    // An existing client counts as open even if its set-up failed earlier; the checks in
    // SendSmartConfigPacket catch that case and close it, so that a later call builds a new one.
    if (pBroadcastClient != nullptr) {
        return 0;
    }
    pBroadcastClient = new KX_UDPCLIENT();
    if (pBroadcastClient->Create(0, 0) != 0 ||
        pBroadcastClient->SetPeer(SMARTCONFIG_PORT, "255.255.255.255") != 0 ||
        pBroadcastClient->EnableBroadcast() != 0) {
        KXWLogPrint(kLogModule, 1, "ZORVAONBOARDCONTEXT:: smart config client set-up failed\n");
        return -1;
    }
    return 0;
}

// Sends only when gapUs has passed since the last successful send. With a gap of 15000 and a last
// send at 100000, a call at 110000 returns -1 and one at 115000 sends. The clock must not run
// backwards: the unsigned difference would wrap to a huge value and let the send through.
int ZorvaPaceSmartConfigSend(uint64_t gapUs, uint64_t* lastSendUs,
                             const std::function<uint64_t()>& clock,
                             const std::function<int()>& send) {
    if (clock() - *lastSendUs < gapUs) {
        return -1;
    }
    // A failed send leaves *lastSendUs alone, so the next try need not wait for a new gap.
    if (send() != 0) {
        return -1;
    }
    *lastSendUs = clock();
    return 0;
}

// Sends at most one datagram per call and returns -1 both when it is too early and when sending
// failed, so callers simply call again. The information lies in the datagram's length; its content
// is all zeros.
int ZORVAONBOARDCONTEXT::SendSmartConfigPacket() {
    // 15 ms between datagrams, measured finer than the millisecond tick so that a gap never
    // comes out shorter by a tick's rounding.
    constexpr uint64_t kMinGapUs = 15000;
    // The longest length the encoder writes is 1362; the buffer holds any int16 length.
    static const uint8_t kZeros[32768] = {};
    if (OpenBroadcastClient() != 0) {
        return -1;
    }
    auto clock = [] {
        return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(
                                         std::chrono::steady_clock::now().time_since_epoch())
                                         .count());
    };
    auto send = [this] {
        char peer[16] = {};
        int port = 0;
        // Checks the client again before each send, which also catches one left half set up by
        // OpenBroadcastClient. Closing it makes the next call start with a new client.
        if (pBroadcastClient->GetPeer(peer, sizeof(peer), &port) != 0 ||
            std::strcmp(peer, "255.255.255.255") != 0 || port != SMARTCONFIG_PORT ||
            pBroadcastClient->IsBroadcastEnabled() != 1 || iSmartConfigCount <= 0) {
            CloseBroadcastClient();
            return -1;
        }
        // Starts the table over after its last packet, and also when a newer, shorter encoding has
        // left the index past the end.
        if (iSmartConfigNext >= iSmartConfigCount || iSmartConfigNext < 0) {
            iSmartConfigNext = 0;
        }
        const int length = smartConfigPackets[iSmartConfigNext];
        if (length < 0 || pBroadcastClient->SendTo(kZeros, length) != length) {
            KXWLogPrint(kLogModule, 1, "ZORVAONBOARDCONTEXT:: smart config send failed\n");
            CloseBroadcastClient();
            return -1;
        }
        // Moves on only after a full send, so a packet that failed is the one tried next.
        ++iSmartConfigNext;
        return 0;
    };
    return ZorvaPaceSmartConfigSend(kMinGapUs, &ullSmartConfigLastSend, clock, send);
}

int ZORVAONBOARDCONTEXT::CloseBroadcastClient() {
    if (pBroadcastClient != nullptr) {
        pBroadcastClient->Close();
        delete pBroadcastClient;
        // The null pointer makes a second close harmless and tells OpenBroadcastClient to create a
        // new client.
        pBroadcastClient = nullptr;
    }
    return 0;
}
