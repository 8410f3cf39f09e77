/*
 * Runs the onboarding steps that work on the onboarding context's device: listing networks,
 * sending the chosen one, polling the connection and finding the device again. A task starts at
 * step 1; its send method issues a request over the device's link and returns the id, and its
 * response method decodes the reply under that id, stores it in the context and calls Finish with
 * the next step, or with -1 to end. The stop method then posts the stashed result. The
 * smart-config task differs: it drives a UDP search or a cloud status sub-task instead of the
 * link.
 */
#include "core/onboarding/zorvawifitasks.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "comm/device/kxwcommhlipc.h"
#include "core/onboarding/zorvadevicelogintasks.h"
#include "records/zorvautils.h"
#include "util/base/kxwlog.h"
#include "util/base/kxwmutex.h"

namespace {

constexpr int kLogModule = 6;
constexpr int kStepRequest = 1;
constexpr int kScanTimeoutSeconds = 15;
// Compared with a strict >, in whole seconds: a difference of 2 sends nothing yet, a difference of
// 3 sends the next cloud query.
constexpr int kStatusQueryGap = 2;
// A code's MAC is compared on this many characters.
constexpr int kMacCompareLength = 16;

// This helper and the two below pass a missing object along as null, so a task tests one pointer
// at the end of the chain instead of each link in it.
ZORVAONBOARDCONTEXT* onboardOf(ZorvaAppContextInternal* context) {
    return context != nullptr ? context->GetOnboardContext() : nullptr;
}

KXWCOMMHLIPC* linkOf(IPCDevice* device) {
    return device != nullptr ? device->GetCommHL() : nullptr;
}

IPCDevice* onboardDevice(ZorvaAppContextInternal* context) {
    ZORVAONBOARDCONTEXT* onboard = onboardOf(context);
    return onboard != nullptr ? onboard->GetDevice() : nullptr;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// ZorvaScanWifiTask

ZorvaScanWifiTask::ZorvaScanWifiTask(uint32_t* requestId, ZorvaAppContextInternal* context)
    : ZorvaOnboardTask(requestId, context), pDevice(nullptr) {
    SetTimeout(kScanTimeoutSeconds);
}

void ZorvaScanWifiTask::OnTaskStart() {
    // The pointer is taken once and kept for the task's life, so request and reply go through the
    // same device's link; the comm id means something only on the link that issued it. The task
    // does not own the device.
    pDevice = onboardDevice(pAppContext);
    iStep = kStepRequest;
}

int32_t ZorvaScanWifiTask::OnTaskSendCommand(int) {
    KXWCOMMHLIPC* link = linkOf(pDevice);
    // A missing device or link gives -1, the value that stands for a request that was not sent.
    return link != nullptr ? link->Scan(commReceiver(), ZorvaOnboardRoute()) : -1;
}

void ZorvaScanWifiTask::OnTaskGetResponse(int) {
    ZORVAONBOARDCONTEXT* onboard = onboardOf(pAppContext);
    KXWCOMMHLIPC* link = linkOf(pDevice);
    if (iError == ZORVA_EC_OK && onboard != nullptr && link != nullptr) {
        // The lock spans the decoding and the swap of the list, so a reader that takes it cannot
        // see the list between its clearing and its refilling.
        onboard->Lock();
        std::unique_ptr<KXWApInfo_s[]> found(new (std::nothrow) KXWApInfo_s[ZORVA_SCAN_WIFI_MAX]());
        int32_t count = 0;
        if (found && link->OnScan(iCommID, ZORVA_SCAN_WIFI_MAX, &count, found.get()) >= 0) {
            // The count comes from the decoder and bounds a loop over two arrays of 64 entries: a
            // reported 80 is cut to 64, a 12 stays 12.
            if (count > ZORVA_SCAN_WIFI_MAX) {
                count = ZORVA_SCAN_WIFI_MAX;
            }
            std::unique_ptr<KXWOnboardWifiInfo[]> records(
                new (std::nothrow) KXWOnboardWifiInfo[ZORVA_SCAN_WIFI_MAX]());
            if (records) {
                for (int i = 0; i < count; ++i) {
                    KXWOnboardWifiInfo& r = records[i];
                    std::snprintf(r.ssid, sizeof(r.ssid), "%s", found[i].ssid);
                    r.bssid = static_cast<uint64_t>(found[i].bssid);
                    r.auth = found[i].auth;
                    r.encryption = found[i].encryption;
                    r.rssi = found[i].rssi;
                }
                // Clearing waits until the decoding and both allocations have succeeded; done any
                // earlier, a failure would lose the old list.
                onboard->ClearScanedWifiInfoList();
                onboard->SetScanedWifiInfoList(count, records.get());
            }
        }
        onboard->Unlock();
    }
    Finish(-1);
}

void ZorvaScanWifiTask::OnTaskStop() {
    postStashedResult(ZORVA_RESULT_PLAIN, nullptr);
}

// ---------------------------------------------------------------------------------------------
// ZorvaSendWifiInfoTask

ZorvaSendWifiInfoTask::ZorvaSendWifiInfoTask(uint32_t* requestId, ZorvaAppContextInternal* context)
    : ZorvaOnboardTask(requestId, context), stWifi{}, pDevice(nullptr) {}

// The writes go through a volatile pointer because a plain memset on an object about to die may be
// dropped by the compiler as a dead store.
ZorvaSendWifiInfoTask::~ZorvaSendWifiInfoTask() {
    volatile char* p = stWifi.password;
    for (size_t i = 0; i < sizeof(stWifi.password); ++i) {
        p[i] = 0;
    }
}

void ZorvaSendWifiInfoTask::OnTaskStart() {
    pDevice = onboardDevice(pAppContext);
    iStep = kStepRequest;
}

int32_t ZorvaSendWifiInfoTask::OnTaskSendCommand(int) {
    KXWCOMMHLIPC* link = linkOf(pDevice);
    if (link == nullptr) {
        return -1;
    }
    KXWOnboardingConnect_s connect{};
    std::snprintf(connect.ssid, sizeof(connect.ssid), "%s", stWifi.ssid);
    // stWifi is a public member filled from outside, so its text is terminated here before strlen
    // runs over it; a password that used the whole array loses its last character.
    stWifi.password[sizeof(stWifi.password) - 1] = '\0';
    const int length = static_cast<int>(std::strlen(stWifi.password));
    const int type = pDevice->GetType();
    // An open network has an empty password, which skips the encryption and goes out as an empty
    // text whatever the device type.
    if (length > 0 && (type == 0 || type == 1)) {
        char encrypted[ZORVA_RSA_TEXT_SIZE] = {};
        const int rc = type == 0
                           ? ZorvaUtils::EncryptWithBindKeyA(stWifi.password, length, encrypted)
                           : ZorvaUtils::EncryptWithBindKeyB(stWifi.password, length, encrypted);
        if (rc < 0) {
            // The device expects the encrypted form: the plain text is not sent instead.
            KXWLogPrint(kLogModule, 1,
                        "ZorvaSendWifiInfoTask:: the Wi-Fi password cannot be encrypted\n");
            return -1;
        }
        std::snprintf(connect.password, sizeof(connect.password), "%s", encrypted);
    } else {
        std::snprintf(connect.password, sizeof(connect.password), "%s", stWifi.password);
    }
    connect.bssid = static_cast<int64_t>(stWifi.bssid);
    connect.ipaddr = stWifi.ipv4;
    connect.netmask = stWifi.netmask;
    connect.gateway = stWifi.gateway;
    connect.auth = stWifi.auth;
    connect.encryption = stWifi.encryption;
    const int32_t id = link->Connect(&connect, commReceiver(), ZorvaOnboardRoute());
    // The wipe comes after Connect has returned, since the call needs the password. stWifi keeps
    // its own copy until the destructor, so the command could be built again.
    volatile char* p = connect.password;
    for (size_t i = 0; i < sizeof(connect.password); ++i) {
        p[i] = 0;
    }
    return id;
}

void ZorvaSendWifiInfoTask::OnTaskGetResponse(int) {
    ZORVAONBOARDCONTEXT* onboard = onboardOf(pAppContext);
    KXWCOMMHLIPC* link = linkOf(pDevice);
    // The reply is stored only if the request succeeded and the decoder accepted it; otherwise the
    // context keeps its earlier onboarding info. The task ends in both cases.
    if (iError == ZORVA_EC_OK && onboard != nullptr && link != nullptr) {
        KXWOnboardingInfo_s reply{};
        if (link->OnGetOnboardingInfo(iCommID, &reply) >= 0) {
            ZorvaOnboardingInfo_s info{};
            info.connectTimeMs = reply.connect_time;
            info.supportAP = reply.support_ap;
            info.mac = static_cast<uint64_t>(reply.mac);
            onboard->SetOnboardingInfo(&info);
        }
    }
    Finish(-1);
}

void ZorvaSendWifiInfoTask::OnTaskStop() {
    postStashedResult(ZORVA_RESULT_PLAIN, nullptr);
}

// ---------------------------------------------------------------------------------------------
// ZorvaGetConnectStatusTask

ZorvaGetConnectStatusTask::ZorvaGetConnectStatusTask(uint32_t* requestId,
                                                     ZorvaAppContextInternal* context)
    : ZorvaOnboardTask(requestId, context), llStartSeconds(0), pDevice(nullptr) {}

void ZorvaGetConnectStatusTask::OnTaskStart() {
    // The connect timeout runs from here and not from construction, so time spent before the task
    // starts is not counted.
    llStartSeconds = ZorvaOnboardSeconds();
    pDevice = onboardDevice(pAppContext);
    iStep = kStepRequest;
}

int32_t ZorvaGetConnectStatusTask::OnTaskSendCommand(int) {
    KXWCOMMHLIPC* link = linkOf(pDevice);
    return link != nullptr ? link->GetConnectStatus(commReceiver(), ZorvaOnboardRoute()) : -1;
}

void ZorvaGetConnectStatusTask::OnTaskGetResponse(int) {
    ZORVAONBOARDCONTEXT* onboard = onboardOf(pAppContext);
    KXWCOMMHLIPC* link = linkOf(pDevice);
    // Without the onboarding context there is neither a place for the status nor a timeout to
    // bound the polling, so the task ends.
    if (onboard == nullptr) {
        Finish(-1);
        return;
    }
    // A failed request or a reply that cannot be decoded falls through to the time test below, so
    // one lost reply costs one round and not the whole task.
    if (iError == ZORVA_EC_OK && link != nullptr) {
        int status = 0;
        if (link->OnGetConnectStatus(iCommID, &status) >= 0) {
            onboard->SetConnectStatus(status);
            if (status <= 0) {
                Finish(-1);
                return;
            }
        }
    }
    const int64_t elapsed = ZorvaOnboardSeconds() - llStartSeconds;
    // With a connect timeout of 60, 59 elapsed seconds lead back to step 1 and another request,
    // while 60 end the task. The last stored status stays in the context.
    Finish(elapsed < onboard->GetConnectTimeout() ? kStepRequest : -1);
}

void ZorvaGetConnectStatusTask::OnTaskStop() {
    postStashedResult(ZORVA_RESULT_PLAIN, nullptr);
}

// ---------------------------------------------------------------------------------------------
// ZorvaOnboardSmartConfigTask

ZorvaOnboardSmartConfigTask::ZorvaOnboardSmartConfigTask(uint32_t* requestId,
                                                         ZorvaAppContextInternal* context)
    : ZorvaOnboardTask(requestId, context),
      stSearch{},
      pRecords(new (std::nothrow) ds_record[ZORVA_SMART_CONFIG_RECORDS]()),
      llPassTime(0),
      llLastStatusQuery(0),
      szProjectID{},
      szDeviceCode{},
      szLocalIp{},
      iMode(0),
      llCreatedSeconds(ZorvaOnboardSeconds()) {
    // Zero-initialising leaves 0, which is a valid descriptor. -1 stands for no socket, as
    // ds_close can run before the first ds_socket_open.
    stSearch.iSocket = -1;
    // The builder overwrites this with the whole code; until then the device's MAC stands here.
    IPCDevice* device = onboardDevice(context);
    if (device != nullptr) {
        ZORVAONBOARDCONTEXT::GetMacFromQRCode(szDeviceCode, device->GetQRCode());
    }
}

ZorvaOnboardSmartConfigTask::~ZorvaOnboardSmartConfigTask() {
    // The search was opened over pRecords, so it is closed before the records are freed.
    ds_close(&stSearch);
    delete[] pRecords;
}

void ZorvaOnboardSmartConfigTask::OnTaskStart() {
    // Three seconds back is just past the gap, so the first pass on a cloud account queries at
    // once.
    llLastStatusQuery = ZorvaOnboardSeconds() - 3;
    iStep = kStepRequest;
    // The constructor cannot report a failed allocation. Going straight to the stop state keeps
    // the send step from clearing a null array.
    if (pRecords == nullptr) {
        iError = ZORVA_EC_FAILED;
        iState = STATE_STOP;
    }
}

int32_t ZorvaOnboardSmartConfigTask::OnTaskSendCommand(int) {
    ZORVAONBOARDCONTEXT* onboard = onboardOf(pAppContext);
    llPassTime = ZorvaOnboardSeconds();
    // Tested before anything is sent. In mode 1 on a private server, which starts round after
    // round, this is what ends a search that finds nothing.
    if (llPassTime - llCreatedSeconds >= iTimeout) {
        iError = ZORVA_EC_TIMEOUT;
        Finish(-1);
        return ZORVA_NO_COMM_ID;
    }
    if (onboard == nullptr) {
        iError = ZORVA_EC_FAILED;
        Finish(-1);
        return ZORVA_NO_COMM_ID;
    }
    onboard->SendSmartConfigPacket();
    if (!isCloudAccount()) {
        KXWLogPrint(kLogModule, 2, "ZorvaOnboardSmartConfigTask:: OnTaskSendCommand Private.\n");
        // A round starts afresh: the previous socket is closed and the old records are zeroed, so
        // an answer of the last round cannot match in this one.
        ds_close(&stSearch);
        std::memset(pRecords, 0, sizeof(ds_record) * ZORVA_SMART_CONFIG_RECORDS);
        const int opened = ds_socket_open(szLocalIp, 0, ZORVA_SMART_CONFIG_RECORDS,
                                          ZORVA_SMART_CONFIG_ROUND, pRecords, &stSearch);
        if (opened != 0 || ds_send_discovery_all(&stSearch) != 0) {
            KXWLogPrint(kLogModule, 2, "ZorvaOnboardSmartConfigTask:: Send discovery send fail.\n");
            iError = ZORVA_EC_FAILED;
        } else {
            iError = ZORVA_EC_OK;
        }
        // Waiting: the receive steps run on the following passes.
        iState = STATE_GET_RESPONSE;
        return ZORVA_NO_COMM_ID;
    }
    // Cloud passes between two queries send only the packet. The time is noted before the sub-task
    // starts, so the gap counts from one query's start to the next.
    if (llPassTime - llLastStatusQuery > kStatusQueryGap) {
        llLastStatusQuery = llPassTime;
        uint32_t id = 0;
        const int code = pAppContext->GetDeviceStatus(&id, szProjectID, szDeviceCode, 1);
        return awaitSubTask(code, &id);
    }
    return ZORVA_NO_COMM_ID;
}

// Takes the first record whose code yields the wanted MAC and copies its address and type into the
// context. True lets the caller close the search; false leaves the socket open for further
// answers.
bool ZorvaOnboardSmartConfigTask::matchRecords() {
    char wanted[ZORVA_BIND_CODE_SIZE] = {};
    ZORVAONBOARDCONTEXT::GetMacFromQRCode(wanted, szDeviceCode);
    for (int i = 0; i < stSearch.iCount; ++i) {
        const ds_record& record = pRecords[i];
        // Here 0 is the accepted answer: a record with another result is passed over before its
        // MAC is extracted.
        if (ZorvaUtils::IsDeviceQRCode(record.szQRCode) != 0) {
            continue;
        }
        char found[ZORVA_BIND_CODE_SIZE] = {};
        ZORVAONBOARDCONTEXT::GetMacFromQRCode(found, record.szQRCode);
        KXWLogPrint(kLogModule, 2,
                    "ZorvaOnboardSmartConfigTask:: Smart config offline got device %s %s %s\n",
                    record.szMac, record.szQRCode, szDeviceCode);
        if (std::strncmp(found, wanted, kMacCompareLength) != 0) {
            continue;
        }
        ZORVAONBOARDCONTEXT* onboard = onboardOf(pAppContext);
        iError = ZORVA_EC_OK;
        if (onboard != nullptr) {
            onboard->SetDeviceState(1, 0);
            onboard->SetDeviceFromSearchRecord(record.szMac, record.szIp, record.szQRCode);
            onboard->SetDeviceTypeFromKind(
                ZORVAONBOARDCONTEXT::GetDeviceTypeFromKind(record.iDevKind));
        }
        return true;
    }
    return false;
}

void ZorvaOnboardSmartConfigTask::endRound() {
    KXWLogPrint(kLogModule, 2, "ZorvaOnboardSmartConfigTask:: Smart config offline finish\n");
    // In mode 0 a round without the device still ends with ZORVA_EC_OK; that it was not found
    // shows in the device state set below. Mode 1 carries a failure until a later round finds the
    // device or the timeout replaces it.
    iError = iMode == 1 ? ZORVA_EC_FAILED : ZORVA_EC_OK;
    ZORVAONBOARDCONTEXT* onboard = onboardOf(pAppContext);
    if (onboard != nullptr) {
        onboard->SetDeviceState(0, 0);
        onboard->SetDeviceTypeFromKind(-1);
    }
    ds_close(&stSearch);
}

void ZorvaOnboardSmartConfigTask::OnTaskGetResponse(int) {
    if (isCloudAccount()) {
        IPCDevice* device = onboardDevice(pAppContext);
        // A sub-task error or protocol state 1 ends the task; another state returns to step 1,
        // where the packets continue and the next query waits for its gap.
        if (iError != ZORVA_EC_OK) {
            Finish(-1);
        } else if (device != nullptr && device->GetProtocolState(0) == 1) {
            Finish(-1);
        } else {
            Finish(kStepRequest);
        }
        return;
    }
    // 2 means there are records to compare, 1 that the round is over; on other values the task
    // receives again on the next pass. A 2 without a match also waits, as the wanted device may
    // answer later in the round.
    const int rc = ds_recv_response(&stSearch);
    if (rc == 2) {
        if (matchRecords()) {
            ds_close(&stSearch);
            Finish(-1);
        }
        return;
    }
    if (rc == 1) {
        endRound();
        // The timeout is tested in step 1, so this method lets a running round finish: with
        // 5-second rounds and a limit of 12, the round begun at second 10 still runs to about 15.
        Finish(iMode == 1 ? kStepRequest : -1);
        return;
    }
    // The packets keep going out while the round waits: a device in monitor mode needs the
    // whole sequence, over and over, not one length per round.
    if (iMode == 1) {
        ZORVAONBOARDCONTEXT* onboard = onboardOf(pAppContext);
        if (onboard != nullptr) {
            onboard->SendSmartConfigPacket();
        }
    }
}

void ZorvaOnboardSmartConfigTask::OnTaskStop() {
    ds_close(&stSearch);
    postStashedResult(ZORVA_RESULT_PLAIN, nullptr);
}
