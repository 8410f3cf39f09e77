#pragma once

// Further onboarding tasks, each reached through one function of the application API:
// - two batch binds that bind a list of devices one after another (by IP address or by code),
//   posting one progress message per device (llParam = its index, iParam0 = its result) to the
//   app out-queue, then one result;
// - a bind by code through the private server (its discovery and adding);
// - the move of a freshly bound device into another project and region;
// - the device status by code on the cloud server and by MAC on the management server, kept in
//   the onboarding context;
// - the relay-service address of a device: login, module spec, vurn_info, basic information.

#include <cstdint>
#include <string>
#include <vector>

#include "comm/device/kxwipcrecords.h"
#include "core/onboarding/zorvabindtasks.h"

// A batch holds at most this many entries.
constexpr int ZORVA_BATCH_MAX_ENTRIES = 256;
constexpr int ZORVA_BATCH_IP_SIZE = 128;
constexpr int ZORVA_BATCH_CODE_SIZE = 257;
constexpr int ZORVA_STATUS_MAC_SIZE = 33;

// The relay-service record as the API takes it (the first field is not sent).
struct ZorvaVurnRecord_s {
    int32_t iReserved;
    uint8_t enable;
    char server[259];
    int32_t port;
    char mfrs_id[256];
    char comment[256];
};

class ZorvaDevBatchBindDeviceByIPTask : public ZorvaOnboardTask {
public:
    ZorvaDevBatchBindDeviceByIPTask(uint32_t* requestId, ZorvaAppContextInternal* context);

    void OnTaskStart() override {}
    int32_t OnTaskSendCommand(int step) override;
    void OnTaskGetResponse(int step) override;
    void OnTaskStop() override;

    int32_t iPort;
    int32_t iCount;
    char szEntries[ZORVA_BATCH_MAX_ENTRIES][ZORVA_BATCH_IP_SIZE];
    char szUser[ZORVA_BIND_ID_SIZE];
    char szPassword[ZORVA_BIND_ID_SIZE];
    char szProjectID[ZORVA_BIND_ID_SIZE];
    char szRegionID[ZORVA_BIND_ID_SIZE];
    int32_t iIndex;
};

class ZorvaDevBatchBindByQRCodeTask : public ZorvaOnboardTask {
public:
    ZorvaDevBatchBindByQRCodeTask(uint32_t* requestId, ZorvaAppContextInternal* context);

    void OnTaskStart() override {}
    int32_t OnTaskSendCommand(int step) override;
    void OnTaskGetResponse(int step) override;
    void OnTaskStop() override;

    int32_t iUnused;
    int32_t iCount;
    char szEntries[ZORVA_BATCH_MAX_ENTRIES][ZORVA_BATCH_CODE_SIZE];
    char szUser[ZORVA_BIND_ID_SIZE];
    char szPassword[ZORVA_BIND_ID_SIZE];
    char szProjectID[ZORVA_BIND_ID_SIZE];
    char szRegionID[ZORVA_BIND_ID_SIZE];
    int32_t iIndex;
};

class ZorvaPriBindByQRCodeTask : public ZorvaOnboardTask {
public:
    ZorvaPriBindByQRCodeTask(uint32_t* requestId, ZorvaAppContextInternal* context);

    void OnTaskStart() override;
    int32_t OnTaskSendCommand(int step) override;
    void OnTaskGetResponse(int step) override;
    void OnTaskStop() override;

    char szCode[ZORVA_BIND_CODE_SIZE];
    char szProjectID[ZORVA_BIND_ID_SIZE];
    char szRegionID[ZORVA_BIND_ID_SIZE];
    char szUser[ZORVA_BIND_ACCOUNT_SIZE];
    char szPassword[ZORVA_BIND_ACCOUNT_SIZE];
    char szInitUser[ZORVA_BIND_ACCOUNT_SIZE];
    char szInitPassword[ZORVA_BIND_ACCOUNT_SIZE];
    // The MAC of the onboarding context's record, copied at start.
    char szMac[ZORVA_STATUS_MAC_SIZE];
};

class ZorvaMoveDeviceUnderProjectAndReigonTask : public ZorvaOnboardTask {
public:
    ZorvaMoveDeviceUnderProjectAndReigonTask(uint32_t* requestId, ZorvaAppContextInternal* context);

    void OnTaskStart() override;
    int32_t OnTaskSendCommand(int step) override;
    void OnTaskGetResponse(int step) override;
    void OnTaskStop() override;

    char szRegionID[ZORVA_BIND_ID_SIZE];
    char szProjectID[ZORVA_BIND_ID_SIZE];
    char szCurrentProjectID[ZORVA_BIND_ID_SIZE + 1];
    char szDeviceID[ZORVA_BIND_ID_SIZE];
    std::vector<std::string> projectIds;
    std::vector<std::string> regionIds;
    int32_t bRecorder;
    int32_t bProjectSet;
    // Nothing fills it: a camera's QR code is set only from a non-empty code.
    char szCode[ZORVA_BIND_CODE_SIZE];
};

class ZorvaGetDeviceStatusTask : public ZorvaOnboardTask {
public:
    ZorvaGetDeviceStatusTask(uint32_t* requestId, ZorvaAppContextInternal* context);

    void OnTaskStart() override;
    int32_t OnTaskSendCommand(int step) override;
    void OnTaskGetResponse(int step) override;
    void OnTaskStop() override;

    char szProjectID[ZORVA_BIND_ID_SIZE];
    char szCode[ZORVA_BIND_CODE_SIZE];
    char szRequestCode[ZORVA_BIND_CODE_SIZE];

private:
    int32_t m_kind = -1;
};

class ZorvaGetDeviceStatusByMacTask : public ZorvaOnboardTask {
public:
    ZorvaGetDeviceStatusByMacTask(uint32_t* requestId, ZorvaAppContextInternal* context);

    void OnTaskStart() override;
    int32_t OnTaskSendCommand(int step) override;
    void OnTaskGetResponse(int step) override;
    void OnTaskStop() override;

    char szMac[ZORVA_STATUS_MAC_SIZE];
};

class ZorvaSetDeviceAddressTask : public ZorvaOnboardTask {
public:
    ZorvaSetDeviceAddressTask(uint32_t* requestId, ZorvaAppContextInternal* context);

    void OnTaskStart() override;
    int32_t OnTaskSendCommand(int step) override;
    void OnTaskGetResponse(int step) override;
    // As the bind by IP's stop, with the MAC text in place of the bound device id.
    void OnTaskStop() override;

    ZorvaVurnRecord_s stVurn;
    ZorvaBindRecord_s stBind;
    char szMac[ZORVA_STATUS_MAC_SIZE];
    IPCDevice device;
    int32_t bRelayConfig;
};
