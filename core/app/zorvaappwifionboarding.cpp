// The application API of Wi-Fi onboarding: the device being onboarded, its QR code and link,
// the Wi-Fi scan, send and connect-status tasks, smart config and the device search, the
// onboarding context's read-outs and the sound-wave samples.

#include <cctype>
#include <cstdio>
#include <cstring>

#include "comm/device/kxwcommhlipc.h"
#include "comm/engine/kxwcommunication.h"
#include "core/app/zorvaapp.h"
#include "core/app/zorvaappcontextinternal.h"
#include "core/app/zorvaapprequest.h"
#include "core/discovery/discoverresult.h"
#include "core/onboarding/soundwave.h"
#include "core/onboarding/zorvaonboardcontext.h"
#include "core/onboarding/zorvawifitasks.h"
#include "core/store/zorvadevicelistcontext.h"
#include "records/zorvautils.h"
#include "util/crypto/kxwcrc.h"

namespace {

// A text of exactly this length is taken for a MAC in colon form: six pairs of digits and five
// separators, 6 * 2 + 5 = 17. Buffers add one byte for the NUL.
constexpr int kMacTextLength = 17;
// Smart config and the sound wave put a NUL at this index, which drops the 17th character:
// "AA:BB:CC:DD:EE:FF" becomes "AA:BB:CC:DD:EE:F".
constexpr int kMacCompareLength = 16;
// Connect-status polls wait at least this long for a reply.
constexpr int kStatusTimeout = 15;
// The login-password buffer of the API's callers, terminator included.
constexpr size_t kLoginPasswordSize = 65;

// The handle points at a slot that holds the context pointer, so a missing slot and an empty slot
// both come out as null. The helpers below rely on that and need no test of their own for the
// handle.
ZorvaAppContextInternal* contextOf(ZorvaAppContext* handle) {
    return handle != nullptr ? *handle : nullptr;
}

// One null test on this result covers a null handle, an empty slot and a context without an
// onboarding context.
ZORVAONBOARDCONTEXT* onboardOf(ZorvaAppContext* handle) {
    ZorvaAppContextInternal* context = contextOf(handle);
    return context != nullptr ? context->GetOnboardContext() : nullptr;
}

KXWCOMMHLIPC* linkOf(ZorvaAppContext* handle) {
    ZORVAONBOARDCONTEXT* onboard = onboardOf(handle);
    return onboard != nullptr ? onboard->GetDevice()->GetCommHL() : nullptr;
}

// Shared body of the getters that read one property out of the QR code of the device being
// onboarded. Only a missing onboarding context gives -1 here; whatever the reader returns is
// passed through unchanged.
int qrReader(ZorvaAppContext* handle, int (*reader)(const char*)) {
    ZORVAONBOARDCONTEXT* onboard = onboardOf(handle);
    return onboard != nullptr ? reader(onboard->GetDevice()->GetQRCode()) : -1;
}

// Common path of smart config (mode 1) and the device search (mode 0). Every text is copied into
// the task, which runs later on the executor thread, when the caller's strings may be gone. Null
// texts become empty ones.
int submitSmartConfig(ZorvaAppContext* handle, uint32_t* requestId, const char* projectId,
                      const char* localIp, int timeout, int mode) {
    ZorvaAppContextInternal* context = contextOf(handle);
    ZORVAONBOARDCONTEXT* onboard = onboardOf(handle);
    if (context == nullptr || onboard == nullptr) {
        return -1;
    }
    auto* task = new ZorvaOnboardSmartConfigTask(requestId, context);
    task->SetTimeout(timeout);
    std::snprintf(task->szLocalIp, sizeof(task->szLocalIp), "%s",
                  localIp != nullptr ? localIp : "");
    std::snprintf(task->szProjectID, sizeof(task->szProjectID), "%s",
                  projectId != nullptr ? projectId : "");
    // The code is taken at submission, so a QR code set afterwards does not change what this task
    // works with.
    std::snprintf(task->szDeviceCode, sizeof(task->szDeviceCode), "%s",
                  onboard->GetDevice()->GetQRCode());
    task->iMode = mode;
    return zorvaapi::submitExecutorRequest(context, task);
}

}  // namespace

// Starts onboarding a device that is known by address, port and type. The QR code is not part of
// this call; it is set separately with ZorvaAppSetOnboardQRCode.
int ZorvaAppOnboardStart(ZorvaAppContext* handle, const char* ip, int port, int deviceType) {
    ZorvaAppContextInternal* context = contextOf(handle);
    ZORVAONBOARDCONTEXT* onboard = onboardOf(handle);
    if (context == nullptr || onboard == nullptr) {
        return -1;
    }
    // The reset has to come before the attach, so that it acts on the previous onboarding and not
    // on the link made below.
    onboard->Reset();
    // The braces zero the whole record, so the fields not filled below reach the attach as zero
    // and not as stack leftovers.
    ZorvaBindRecord_s bind{};
    bind.iPort = port;
    bind.iDeviceType = deviceType;
    std::snprintf(bind.szIP, sizeof(bind.szIP), "%s", ip != nullptr ? ip : "");
    IPCAttachInfo_s link{};
    link.LinkKind = -1;
    context->AttachDeviceComm(onboard->GetDevice(), &bind, &link);
    return 0;
}

// Takes either a bare MAC or a complete code and tells them apart by length alone. With 17
// characters, "aa:bb:cc:dd:ee:ff" is upper-cased to "AA:BB:CC:DD:EE:FF" and MakeQRCode builds the
// code from it. A text of any other length is stored as given, cut to the buffer with its NUL.
int ZorvaAppSetOnboardQRCode(ZorvaAppContext* handle, const char* text) {
    ZORVAONBOARDCONTEXT* onboard = onboardOf(handle);
    if (onboard == nullptr || text == nullptr) {
        return -1;
    }
    char code[ZORVA_SCANNED_CODE_SIZE] = {};
    if (std::strlen(text) == kMacTextLength) {
        char mac[kMacTextLength + 1] = {};
        for (int i = 0; i < kMacTextLength; ++i) {
            // toupper is defined only for EOF and unsigned char values; a plain char with its high
            // bit set could be negative, hence the inner cast.
            mac[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(text[i])));
        }
        ZorvaUtils::MakeQRCode(code, mac, sizeof(code));
    } else {
        std::snprintf(code, sizeof(code), "%s", text);
    }
    onboard->GetDevice()->SetQRCode(code);
    return 0;
}

int ZorvaAppSetOnboardDeviceServer(ZorvaAppContext* handle, const char* ip, int port) {
    KXWCOMMHLIPC* link = linkOf(handle);
    return link != nullptr ? link->SetServerAddress(ip, port, "") : -1;
}

// Reads into a local buffer of the link's own size and copies to `out` only when the text and its
// NUL fit in 65 bytes, so at most 64 characters. On failure `out` is left untouched.
int ZorvaAppGetOnboardDeviceLoginPassword(ZorvaAppContext* handle, char* out) {
    KXWCOMMHLIPC* link = linkOf(handle);
    if (link == nullptr || out == nullptr) {
        return -1;
    }
    // The link keeps longer texts than the caller's buffer holds: such a password is refused
    // rather than cut into one that would only fail at the device.
    char held[KXWCOMM_TEXT_SIZE] = {};
    // The qualified name calls the version of KXWCOMMHL itself, even if KXWCOMMHLIPC overrides it.
    // The setter below does the same, so both work on the same level of the link.
    int rc = link->KXWCOMMHL::GetPassword(held);
    const size_t length = std::strlen(held);
    if (rc == 0 && length < kLoginPasswordSize) {
        std::memcpy(out, held, length + 1);
    } else {
        rc = -1;
    }
    // The local copy is wiped on success and on refusal alike. Writing through a volatile pointer
    // keeps the compiler from dropping stores to a buffer that is not read again.
    volatile char* p = held;
    for (size_t i = 0; i < sizeof(held); ++i) {
        p[i] = 0;
    }
    return rc;
}

// The length limit mirrors the getter: a text of 65 or more characters is refused here, because it
// could not be read back through the 65-byte buffer.
int ZorvaAppSetOnboardDeviceLoginPassword(ZorvaAppContext* handle, const char* text) {
    KXWCOMMHLIPC* link = linkOf(handle);
    if (link == nullptr || text == nullptr || std::strlen(text) >= kLoginPasswordSize) {
        return -1;
    }
    return link->KXWCOMMHL::SetPassword(text);
}

int ZorvaAppGetOnboardCodeKind(ZorvaAppContext* handle) {
    return qrReader(handle, &ZORVAONBOARDCONTEXT::GetCodeKind);
}

int ZorvaAppGetOnboardDeviceClass(ZorvaAppContext* handle) {
    return qrReader(handle, &ZorvaUtils::QRCodeGetDeviceClass);
}

int ZorvaAppGetOnboardFeatureGroup(ZorvaAppContext* handle) {
    return qrReader(handle, &ZorvaUtils::QRCodeGetFeatureGroup);
}

int ZorvaAppGetOnboardVendor(ZorvaAppContext* handle) {
    return qrReader(handle, &ZorvaUtils::QRCodeGetVendor);
}

int ZorvaAppGetOnboardDeviceType(ZorvaAppContext* handle) {
    return qrReader(handle, &ZorvaUtils::QRCodeGetDeviceType);
}

int ZorvaAppGetOnboardFeatureFlag(ZorvaAppContext* handle) {
    return qrReader(handle, &ZorvaUtils::QRCodeGetFeatureFlag);
}

// Only queues the scan and returns; the outcome arrives later as a result message under the
// request id.
int ZorvaAppScanWifi(ZorvaAppContext* handle, uint32_t* requestId) {
    ZorvaAppContextInternal* context = contextOf(handle);
    return context != nullptr
               ? zorvaapi::submitExecutorRequest(context, new ZorvaScanWifiTask(requestId, context))
               : -1;
}

// Reads the list the onboarding context holds at this moment and starts no scan.
int ZorvaAppGetScanedWifiInfoList(ZorvaAppContext* handle, KXArrayList<KXWOnboardWifiInfo>* out) {
    ZORVAONBOARDCONTEXT* onboard = onboardOf(handle);
    return onboard != nullptr ? onboard->GetScanedWifiInfoList(out) : -1;
}

int ZorvaAppCheckOnboardWifiSsid(ZorvaAppContext* handle, char* errorText, const char* ssid) {
    ZORVAONBOARDCONTEXT* onboard = onboardOf(handle);
    return onboard != nullptr ? onboard->CheckWifiSsid(errorText, ssid) : -1;
}

// The checker takes a whole Wi-Fi entry, so the password and auth mode are wrapped in a temporary
// one whose other fields are zero. A null password is checked as an empty one.
int ZorvaAppCheckOnboardWifiPassword(ZorvaAppContext* handle, const char* password, int auth,
                                     char* errorText) {
    ZORVAONBOARDCONTEXT* onboard = onboardOf(handle);
    if (onboard == nullptr) {
        return -1;
    }
    KXWWifiEntry_s entry{};
    std::snprintf(entry.password, sizeof(entry.password), "%s",
                  password != nullptr ? password : "");
    entry.auth = auth;
    const int rc = onboard->CheckWifiPassword(&entry, errorText);
    // The entry holds the password in plain text, so it is wiped once the check is done; `rc`
    // carries the verdict past the wipe.
    volatile char* p = entry.password;
    for (size_t i = 0; i < sizeof(entry.password); ++i) {
        p[i] = 0;
    }
    return rc;
}

// The Wi-Fi data is copied into the task by structure assignment, since the executor thread reads
// it after this call has returned.
int ZorvaAppSendWifiInfo(ZorvaAppContext* handle, uint32_t* requestId,
                         const KXWOnboardWifiInfo* wifi) {
    ZorvaAppContextInternal* context = contextOf(handle);
    if (context == nullptr || wifi == nullptr) {
        return -1;
    }
    auto* task = new ZorvaSendWifiInfoTask(requestId, context);
    task->stWifi = *wifi;
    return zorvaapi::submitExecutorRequest(context, task);
}

// All pointers are checked before the first write, so a missing one leaves the other outputs
// unchanged.
int ZorvaAppGetOnboardingInfo(ZorvaAppContext* handle, int32_t* supportAP, int32_t* connectTime,
                              char* mac) {
    ZORVAONBOARDCONTEXT* onboard = onboardOf(handle);
    if (onboard == nullptr || supportAP == nullptr || connectTime == nullptr || mac == nullptr) {
        return -1;
    }
    onboard->GetSupportAP(supportAP);
    onboard->GetConnectTime(connectTime);
    onboard->GetOnboardMac(mac);
    return 0;
}

// Obtains the status through a task, with the answer in a result message.
// ZorvaAppGetOnboardConnectStatus, in contrast, returns at once with the value the onboarding
// context already holds.
int ZorvaAppGetConnectStatus(ZorvaAppContext* handle, uint32_t* requestId) {
    ZorvaAppContextInternal* context = contextOf(handle);
    ZORVAONBOARDCONTEXT* onboard = onboardOf(handle);
    if (context == nullptr || onboard == nullptr) {
        return -1;
    }
    auto* task = new ZorvaGetConnectStatusTask(requestId, context);
    // The larger of the two limits wins, in seconds: a connect timeout of 60 gives 60, one of 10
    // is raised to 15.
    task->SetTimeout(onboard->GetConnectTimeout() > kStatusTimeout ? onboard->GetConnectTimeout()
                                                                   : kStatusTimeout);
    return zorvaapi::submitExecutorRequest(context, task);
}

int ZorvaAppGetOnboardConnectStatus(ZorvaAppContext* handle, int* status) {
    ZORVAONBOARDCONTEXT* onboard = onboardOf(handle);
    if (onboard == nullptr || status == nullptr) {
        return -1;
    }
    *status = onboard->GetConnectStatus();
    return 0;
}

int ZorvaAppOnboardSmartConfig(ZorvaAppContext* handle, uint32_t* requestId, const char* projectId,
                               const char* ssid, const char* password, const char* localIp,
                               int timeout) {
    ZORVAONBOARDCONTEXT* onboard = onboardOf(handle);
    if (onboard == nullptr) {
        return -1;
    }
    char mac[kMacTextLength + 1] = {};
    ZORVAONBOARDCONTEXT::GetMacFromQRCode(mac, onboard->GetDevice()->GetQRCode());
    mac[kMacCompareLength] = '\0';
    // Encoding comes before the submission, so it is finished by the time the executor thread can
    // pick up the task.
    onboard->EncodeSmartConfig(ssid, password, mac);
    return submitSmartConfig(handle, requestId, projectId, localIp, timeout, 1);
}

// Runs the same task as smart config but in mode 0: no network name or password is taken and
// nothing is encoded.
int ZorvaAppOnboardSearchDevice(ZorvaAppContext* handle, uint32_t* requestId, const char* projectId,
                                const char* localIp, int timeout) {
    return submitSmartConfig(handle, requestId, projectId, localIp, timeout, 0);
}

int ZorvaAppGetOnboardDeviceState(ZorvaAppContext* handle, int* online, int* bindStatus,
                                  int* deviceType) {
    ZORVAONBOARDCONTEXT* onboard = onboardOf(handle);
    if (onboard == nullptr || online == nullptr || bindStatus == nullptr || deviceType == nullptr) {
        return -1;
    }
    // The online flag is strictly 0 or 1: only protocol state 1 counts as online, and any other
    // state is reported as 0.
    const IPCDevice* device = onboard->GetDevice();
    *online = device->GetProtocolState(0) == 1 ? 1 : 0;
    *bindStatus = device->GetBindStatus();
    *deviceType = device->GetType();
    return 0;
}

// `qrCode` must have room for ZORVA_SCANNED_CODE_SIZE bytes, because the copy is bounded by that
// constant. A return of 0 only says that the outputs were filled; the outcome of the bind is in
// `result`.
int ZorvaAppGetOnboardBindResult(ZorvaAppContext* handle, char* qrCode, int* result) {
    ZORVAONBOARDCONTEXT* onboard = onboardOf(handle);
    if (onboard == nullptr || qrCode == nullptr || result == nullptr) {
        return -1;
    }
    *result = onboard->GetBindResult();
    std::snprintf(qrCode, ZORVA_SCANNED_CODE_SIZE, "%s", onboard->GetDevice()->GetQRCode());
    return 0;
}

int ZorvaAppGetOnboardDeviceInfoByMac(ZorvaAppContext* handle, KXWZorvaDeviceInfo_s* out) {
    ZORVAONBOARDCONTEXT* onboard = onboardOf(handle);
    if (onboard == nullptr || out == nullptr) {
        return -1;
    }
    onboard->GetDeviceInfoByMac(out);
    return 0;
}

int ZorvaAppGetOnboardAccessServer(ZorvaAppContext* handle, ZorvaAccessServer_s* out) {
    ZORVAONBOARDCONTEXT* onboard = onboardOf(handle);
    if (onboard == nullptr || out == nullptr) {
        return -1;
    }
    onboard->GetAccessServer(out);
    return 0;
}

// No copy is made here: the caller gets the very pointer the onboarding context hands out, or null
// without one. The password getter below works alike.
const char* ZorvaAppGetOnboardWifiSsid(ZorvaAppContext* handle) {
    ZORVAONBOARDCONTEXT* onboard = onboardOf(handle);
    return onboard != nullptr ? onboard->GetWifiSsid() : nullptr;
}

const char* ZorvaAppGetOnboardWifiPassword(ZorvaAppContext* handle) {
    ZORVAONBOARDCONTEXT* onboard = onboardOf(handle);
    return onboard != nullptr ? onboard->GetWifiPassword() : nullptr;
}

// Searches the device list context, so it works without an onboarding context.
int ZorvaAppGetDiscoveredDeviceByMac(ZorvaAppContext* handle, DiscoverResult* out,
                                     const char* mac) {
    ZorvaAppContextInternal* context = contextOf(handle);
    ZorvaDeviceListContext* devices =
        context != nullptr ? context->GetDeviceListContext() : nullptr;
    if (devices == nullptr || out == nullptr || mac == nullptr) {
        return -1;
    }
    return devices->FindLanDevice(out, mac);
}

// Works without a context. `out` must hold the number of samples that
// ZorvaAppGetSoundWaveSampleCount gives for the same frame type and text lengths. A null device
// code leaves the MAC empty.
int ZorvaAppMakeSoundWave(ZorvaAppContext* handle, int frameType, const char* ssid,
                          const char* password, const char* deviceCode, int16_t* out) {
    (void)handle;
    char mac[kMacTextLength + 1] = {};
    if (deviceCode != nullptr) {
        ZORVAONBOARDCONTEXT::GetMacFromQRCode(mac, deviceCode);
    }
    mac[kMacCompareLength] = '\0';
    uint8_t extra[4] = {};
    int extraLength = 0;
    if (frameType == 2) {
        // The checksum covers the shortened MAC, at most 16 characters, and no bytes at all when
        // the MAC is empty.
        const uint16_t crc = KXWCrc16(mac, static_cast<int>(std::strlen(mac)));
        // Low byte first: a checksum of 0x1234 gives 0x34, 0x12, followed by two '0' characters,
        // 0x30 and 0x30.
        extra[0] = static_cast<uint8_t>(crc);
        extra[1] = static_cast<uint8_t>(crc >> 8);
        extra[2] = '0';
        extra[3] = '0';
        extraLength = 4;
    }
    return soundwave_encode(frameType, ssid, password, extraLength, extra, out);
}

int ZorvaAppGetSoundWaveSampleCount(ZorvaAppContext* handle, int frameType, int ssidLength,
                                    int passwordLength) {
    (void)handle;
    // Frame type 1 counts 20 fixed bytes, others 24; the difference equals the four extra bytes of
    // type 2. For type 2 with a name of 8 and a password of 10 bytes, that is 24 + 8 + 10 = 42
    // bytes times the samples per byte. The result counts int16_t samples, so a buffer needs twice
    // as many bytes.
    return ((frameType == 1 ? 20 : 24) + ssidLength + passwordLength) * SOUNDWAVE_SAMPLES_PER_BYTE;
}
