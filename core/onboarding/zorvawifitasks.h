#pragma once

// Bringing a new device onto the user's Wi-Fi: the networks it sees, the chosen network and
// password sent to it, its connect status polled, and finding it again on the LAN (UDP device
// search while smart-config packets go out) or through its online state on the cloud.
// Each task talks to the onboarding context's device record and ends with texts 16, 17, 19.

#include <cstdint>

#include "core/discovery/udpdevicesearch.h"
#include "core/onboarding/zorvabindtasks.h"
#include "core/onboarding/zorvaonboardcontext.h"

// A scan keeps at most this many networks.
constexpr int ZORVA_SCAN_WIFI_MAX = 64;
// Records a smart-config search round holds, and its length in seconds.
constexpr int ZORVA_SMART_CONFIG_RECORDS = 304;
constexpr int ZORVA_SMART_CONFIG_ROUND = 5;
constexpr int ZORVA_LOCAL_IP_SIZE = 131;

class ZorvaScanWifiTask : public ZorvaOnboardTask {
public:
    ZorvaScanWifiTask(uint32_t* requestId, ZorvaAppContextInternal* context);

    void OnTaskStart() override;
    int32_t OnTaskSendCommand(int step) override;
    // On success the first 64 networks of the reply replace the context's list (by falling
    // RSSI); a failed request or reply keeps the old list.
    void OnTaskGetResponse(int step) override;
    void OnTaskStop() override;

    IPCDevice* pDevice;
};

class ZorvaSendWifiInfoTask : public ZorvaOnboardTask {
public:
    ZorvaSendWifiInfoTask(uint32_t* requestId, ZorvaAppContextInternal* context);
    // The password copy is wiped.
    ~ZorvaSendWifiInfoTask() override;

    void OnTaskStart() override;
    // A non-empty password goes RSA-encrypted with binding key A to device type 0 and with key
    // B to type 1, unchanged to other types (those devices expect the plain text); it is never
    // logged. An encryption that fails sends nothing (-1).
    int32_t OnTaskSendCommand(int step) override;
    void OnTaskGetResponse(int step) override;
    void OnTaskStop() override;

    KXWOnboardWifiInfo stWifi;
    IPCDevice* pDevice;
};

class ZorvaGetConnectStatusTask : public ZorvaOnboardTask {
public:
    ZorvaGetConnectStatusTask(uint32_t* requestId, ZorvaAppContextInternal* context);

    void OnTaskStart() override;
    int32_t OnTaskSendCommand(int step) override;
    // Stores the status; a status of 0 or less ends the task, otherwise (and after a failed
    // request) it asks again while fewer seconds than the connect timeout passed since start
    // (the onboarding clock).
    void OnTaskGetResponse(int step) override;
    void OnTaskStop() override;

    int64_t llStartSeconds;
    IPCDevice* pDevice;
};

class ZorvaOnboardSmartConfigTask : public ZorvaOnboardTask {
public:
    ZorvaOnboardSmartConfigTask(uint32_t* requestId, ZorvaAppContextInternal* context);
    ~ZorvaOnboardSmartConfigTask() override;

    void OnTaskStart() override;
    // Every pass: the task's timeout (from its construction, on the onboarding clock) ends it
    // with -2; one smart-config packet when due; then a UDP search round (private server) or,
    // every 2 s, a cloud status sub-task.
    int32_t OnTaskSendCommand(int step) override;
    // Private server: one receive step per pass; the device's answer (its code's MAC matching
    // on 16 characters) marks it online and ends the task with 0; the round's end marks it
    // offline and starts another round (mode 1, result -1) or ends the task (mode 0, result 0).
    // Cloud: ends once the device is online or the sub-task failed.
    void OnTaskGetResponse(int step) override;
    void OnTaskStop() override;

    ds_state stSearch;
    ds_record* pRecords;
    int64_t llPassTime;
    int64_t llLastStatusQuery;
    char szProjectID[ZORVA_BIND_ID_SIZE + 1];
    char szDeviceCode[ZORVA_BIND_CODE_SIZE];
    char szLocalIp[ZORVA_LOCAL_IP_SIZE];
    // 1 repeat rounds until the task times out, 0 one search round.
    int32_t iMode;
    int64_t llCreatedSeconds;

private:
    void endRound();
    bool matchRecords();
};
