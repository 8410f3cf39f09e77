// The onboarding task builders of the core: each fills its task in place and submits it.

#include <cstdio>
#include <cstring>

#include "core/app/zorvaappcontextinternal.h"
#include "core/onboarding/zorvabindtasks.h"
#include "core/onboarding/zorvadevicelogintasks.h"
#include "core/onboarding/zorvaonboardtasks.h"

namespace {

// Each builder here turns one call of the context into a task: it allocates the task with the
// caller's requestId and the context, fills the task's fields from the arguments, and hands it to
// StartAppTask, whose result it returns. Nothing is checked for null or format on the way, and no
// answer is waited for here. After the hand-over a builder neither touches nor deletes its task.
// The private-server builders share one helper for their six common texts. The size of each target
// array is deduced by the compiler, so a field's length is written down only in its task type.
template <size_t N>
void copyIfGiven(char (&out)[N], const char* text) {
    // N comes from the array's own type: a field declared char[32] passes 32 without anyone
    // writing the number. A plain char pointer does not match the parameter, so a field changed
    // from an array to a pointer stops compiling here.
    ZorvaCopyIfGiven(out, N, text);
}

// The target and the two accounts that each private-server task carries.
template <typename Task>
void copyPrivateAccounts(Task* task, const char* projectId, const char* regionId,
                         const char* username, const char* password, const char* initUsername,
                         const char* initPassword) {
    // Task is a template parameter, so the three private task types need no common base for this,
    // only six char arrays with exactly these names. A new private task that lacks one of them
    // fails to compile where this helper is called.
    copyIfGiven(task->szProjectID, projectId);
    copyIfGiven(task->szRegionID, regionId);
    copyIfGiven(task->szUser, username);
    copyIfGiven(task->szPassword, password);
    copyIfGiven(task->szInitUser, initUsername);
    copyIfGiven(task->szInitPassword, initPassword);
}

}  // namespace

// The connection data goes into the nested stBind record, while project and region sit on the task
// itself.
int ZorvaAppContextInternal::BindByIP(uint32_t* requestId, const char* projectId,
                                      const char* regionId, const char* ip, int port,
                                      const char* username, const char* password, int deviceType,
                                      int internal) {
    auto* task = new ZorvaBindByIPTask(requestId, this);
    // The whole record is zeroed before it is filled, so anything that the lines below leave alone
    // reads as zero or as empty text. It has to stay ahead of them, since it would wipe what they
    // wrote.
    task->stBind = {};
    copyIfGiven(task->szProjectID, projectId);
    copyIfGiven(task->szRegionID, regionId);
    copyIfGiven(task->stBind.szIP, ip);
    task->stBind.iPort = port;
    copyIfGiven(task->stBind.szUser, username);
    copyIfGiven(task->stBind.szPassword, password);
    task->stBind.iDeviceType = deviceType;
    return StartAppTask(task, internal, 0);
}

// Here the user and password are fields of the task itself, not of an stBind record as in
// BindByIP.
int ZorvaAppContextInternal::BindByQRCode(uint32_t* requestId, const char* projectId,
                                          const char* regionId, const char* code,
                                          const char* username, const char* password,
                                          int internal) {
    auto* task = new ZorvaBindByQRCodeTask(requestId, this);
    copyIfGiven(task->szProjectID, projectId);
    copyIfGiven(task->szRegionID, regionId);
    copyIfGiven(task->szCode, code);
    copyIfGiven(task->szUser, username);
    copyIfGiven(task->szPassword, password);
    return StartAppTask(task, internal, 0);
}

// The device goes in through the constructor, since it is the object the task works on; only the
// two texts are filled in afterwards.
int ZorvaAppContextInternal::DeviceLogin(uint32_t* requestId, IPCDevice* device,
                                         const char* username, const char* password, int internal) {
    auto* task = new ZorvaDeviceLoginTask(requestId, this, device);
    copyIfGiven(task->szUser, username);
    copyIfGiven(task->szPassword, password);
    return StartAppTask(task, internal, 0);
}

int ZorvaAppContextInternal::GetDeviceStatus(uint32_t* requestId, const char* projectId,
                                             const char* code, int internal) {
    auto* task = new ZorvaGetDeviceStatusTask(requestId, this);
    copyIfGiven(task->szProjectID, projectId);
    copyIfGiven(task->szCode, code);
    return StartAppTask(task, internal, 0);
}

// This is the counterpart of GetDeviceStatus for a caller that has a mac and no project or code,
// and it uses a task type of its own.
int ZorvaAppContextInternal::GetDeviceStatusByMac(uint32_t* requestId, const char* mac,
                                                  int internal) {
    auto* task = new ZorvaGetDeviceStatusByMacTask(requestId, this);
    copyIfGiven(task->szMac, mac);
    return StartAppTask(task, internal, 0);
}

// The device id comes first here but last in MoveDeviceUnderProjectAndRegion. All of these
// parameters are const char*, so the compiler does not notice swapped arguments.
int ZorvaAppContextInternal::MoveDeviceAfterBind(uint32_t* requestId, const char* deviceId,
                                                 const char* regionId, const char* code,
                                                 const char* password, int move, int internal) {
    auto* task = new ZorvaMoveDeviceAfterBindSucessTask(requestId, this);
    copyIfGiven(task->szDeviceID, deviceId);
    copyIfGiven(task->szRegionID, regionId);
    copyIfGiven(task->szCode, code);
    copyIfGiven(task->szPassword, password);
    // The value is stored as it came, not reduced to 0 or 1.
    task->bMove = move;
    return StartAppTask(task, internal, 0);
}

int ZorvaAppContextInternal::MoveDeviceUnderProjectAndRegion(uint32_t* requestId,
                                                             const char* projectId,
                                                             const char* regionId,
                                                             const char* deviceId, int internal) {
    auto* task = new ZorvaMoveDeviceUnderProjectAndReigonTask(requestId, this);
    copyIfGiven(task->szProjectID, projectId);
    copyIfGiven(task->szRegionID, regionId);
    copyIfGiven(task->szDeviceID, deviceId);
    return StartAppTask(task, internal, 0);
}

int ZorvaAppContextInternal::PrivateAddDevice(uint32_t* requestId,
                                              const std::vector<std::string>* deviceIds,
                                              const char* projectId, const char* regionId,
                                              const char* username, const char* password,
                                              const char* initUsername, const char* initPassword,
                                              const char* key, const char* barCode, int internal) {
    auto* task = new ZorvaPivateADDDeviceTask(requestId, this);
    // A null list is allowed and leaves the task's list as the constructor made it. A given list
    // is copied by the assignment, so the caller may change or free its own vector once this
    // method returns.
    if (deviceIds != nullptr) {
        task->deviceIds = *deviceIds;
    }
    copyPrivateAccounts(task, projectId, regionId, username, password, initUsername, initPassword);
    copyIfGiven(task->szKey, key);
    copyIfGiven(task->szBarCode, barCode);
    return StartAppTask(task, internal, 0);
}

// Compared with BindByQRCode, this one also carries the initial account, so a caller passes two
// user and password pairs: the working pair first, then the initial pair.
int ZorvaAppContextInternal::PrivateBindByQRCode(uint32_t* requestId, const char* projectId,
                                                 const char* regionId, const char* code,
                                                 const char* username, const char* password,
                                                 const char* initUsername, const char* initPassword,
                                                 int internal) {
    auto* task = new ZorvaPriBindByQRCodeTask(requestId, this);
    copyPrivateAccounts(task, projectId, regionId, username, password, initUsername, initPassword);
    copyIfGiven(task->szCode, code);
    return StartAppTask(task, internal, 0);
}

// The mac and the bar code are both handed over as given; no choice between them is made here.
int ZorvaAppContextInternal::PrivateDiscoverDevice(uint32_t* requestId, const char* projectId,
                                                   const char* regionId, const char* username,
                                                   const char* password, const char* initUsername,
                                                   const char* initPassword, const char* mac,
                                                   const char* barCode, int internal) {
    auto* task = new ZorvaPrivateDiscoverDeviceTask(requestId, this);
    copyPrivateAccounts(task, projectId, regionId, username, password, initUsername, initPassword);
    copyIfGiven(task->szMac, mac);
    copyIfGiven(task->szBarCode, barCode);
    return StartAppTask(task, internal, 0);
}

int ZorvaAppContextInternal::SetDeviceAddress(uint32_t* requestId, const ZorvaVurnRecord_s* vurn,
                                              const char* ip, int port, const char* username,
                                              const char* password, int deviceType, int internal) {
    auto* task = new ZorvaSetDeviceAddressTask(requestId, this);
    // The record is copied by value into the task. With null, the task keeps what its constructor
    // put there, and the address part below is filled in either case.
    if (vurn != nullptr) {
        task->stVurn = *vurn;
    }
    copyIfGiven(task->stBind.szIP, ip);
    task->stBind.iPort = port;
    copyIfGiven(task->stBind.szUser, username);
    copyIfGiven(task->stBind.szPassword, password);
    task->stBind.iDeviceType = deviceType;
    return StartAppTask(task, internal, 0);
}
