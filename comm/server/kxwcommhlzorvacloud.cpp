// The hosted management service's client: submission (the "/app" log path, the passthrough
// envelope), the root project id, and the requests the service asks otherwise than the
// self-hosted server.

#include "comm/server/kxwcommhlzorvacloud.h"

#include <openssl/crypto.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "comm/engine/kxwcommunication.h"
#include "comm/server/kxwzorvamethods.h"
#include "comm/server/kxwzorvareplyreader.h"
#include "util/base/kxwlog.h"

namespace {

constexpr int kLogModule = 1;
// The envelope runs with this timeout. The timeout handed to SendPassthrough goes only into the
// record of the inner request.
constexpr int kPassthroughTimeout = 5000;
// One name in two roles: SendPassthrough stores the envelope's two values under it, then submits
// the envelope under it. Both uses must stay the same, or the stored values would not belong to
// the method that is sent.
constexpr const char* kPassthroughComm = "passthrough";

using zorvareply::appendKey;
using zorvareply::isEmpty;

// A method record for the inner request of a passthrough: the engine analyses its descriptor
// and builds its text, then frees it (with the C allocator, as it frees every prepared method).
CommMethod* newInnerMethod(int timeout, KXWMsgQueue* receiver, int commId) {
    // calloc zeroes the record, so the fields not set below start as zero or null. The caller owns
    // the result and releases it with FreePreparedChain; a null result means there was no memory.
    auto* method = static_cast<CommMethod*>(std::calloc(1, sizeof(CommMethod)));
    if (method == nullptr) {
        return nullptr;
    }
    method->iKind = 0;
    method->iTimeout = timeout;
    method->pReceiver = receiver;
    method->iCommID = commId;
    method->iMainCommIdx = -1;
    return method;
}

// The values of a group add or change after the name: screens, interval, the first `count`
// ids as elements of "devIdList". The OR of the stores (stopping at the first refusal).
int storeGroupValues(KXWCOMMUNICATION* comm, int commId, const char* method, const char* name,
                     int screenCount, int touringInterval, const char (*devIds)[64], int count) {
    // A store answers with a negative number when it refuses a value and may answer with a
    // positive one when it accepts. OR keeps the sign bit, so one refusal makes the whole result
    // negative: 1 | 2 is 3 and still a success, 1 | -1 is -1. Callers must therefore test the sign
    // and not compare with zero.
    int rc = comm->SetStringValue(commId, name, "deviceGroupName", method);
    if (rc >= 0) {
        rc |= comm->SetIntValue(commId, screenCount, "screenCount", method);
    }
    if (rc >= 0) {
        rc |= comm->SetIntValue(commId, touringInterval, "touringInterval", method);
    }
    for (int i = 0; i < count && rc >= 0; ++i) {
        // Each id is a row of 64 bytes handed on as a C string, so a row must hold its own
        // terminator. The loop index is also the element's place in the list, which keeps the
        // caller's order.
        rc |= comm->SetStringArrayValue(commId, devIds[i], i, "devIdList", method);
    }
    return rc;
}

}  // namespace

KXWCOMMHLZORVACLOUD::KXWCOMMHLZORVACLOUD(const CommConfig* schema, const char* address, int port)
    // No pattern of its own: the TLS store's domain entry that matches the host verifies it.
    : KXWCOMMHLZORVA(schema, address, port, "") {}

KXWCOMMHLZORVACLOUD::~KXWCOMMHLZORVACLOUD() = default;

// A plain function for callers that hold only a pointer to the client. Whatever its name says, the
// text becomes the root project id. The result is -1 for a null client or an id that is too long,
// and 0 otherwise.
int KXWCommHLZorvaCloudSetHostName(KXWCOMMHLZORVACLOUD* client, const char* text) {
    if (client == nullptr) {
        return -1;
    }
    return client->SetRootProjectId(text);
}

// ---- root project id ----

int KXWCOMMHLZORVACLOUD::SetRootProjectId(const char* text) {
    // A null text is a success that leaves the current id as it was. An empty text is different:
    // it has length 0, passes the size check and replaces the id with an empty one.
    if (text == nullptr) {
        return 0;
    }
    const size_t length = std::strlen(text);
    // A full field would have no terminator and the id would run on into what follows it.
    if (length >= sizeof(m_szRootProjectId)) {
        KXWLogPrint(
            kLogModule, 2,
            "KXWCOMMHLZORVACLOUD: root project id of %zu characters refused (at most %zu)\n",
            length, sizeof(m_szRootProjectId) - 1);
        return -1;
    }
    std::lock_guard<std::mutex> guard(m_rootLock);
    // The extra byte is the terminator. After a longer id the old tail stays behind it: "abc"
    // stored over "12345" leaves "abc", a zero byte and "5", which string functions do not reach.
    std::memcpy(m_szRootProjectId, text, length + 1);
    return 0;
}

// Copies the id out under the lock, so a reader cannot see one that is half replaced by
// SetRootProjectId.
void KXWCOMMHLZORVACLOUD::GetRootProjectId(char* out) {
    if (out == nullptr) {
        return;
    }
    std::lock_guard<std::mutex> guard(m_rootLock);
    // The whole field is copied whatever the length of the id, so the caller's buffer must be at
    // least as large as the field. A buffer sized for the text alone would be overrun.
    std::memcpy(out, m_szRootProjectId, sizeof(m_szRootProjectId));
}

// Stores the root project id as "projectId" for the given request. It works on a local copy, so
// m_rootLock is already released when the engine is called, and an id changed meanwhile takes
// effect only from the next request. Callers must stop on a negative result.
int KXWCOMMHLZORVACLOUD::storeRootProject(KXWCOMMUNICATION* comm, int commId, const char* method) {
    char root[KXWZORVACLOUD_ROOT_PROJECT_SIZE];
    GetRootProjectId(root);
    // The schema wants at least one character: an empty id is refused here and nothing goes
    // out without it.
    return comm->SetStringValue(commId, root, "projectId", method);
}

// ---- submission ----

int KXWCOMMHLZORVACLOUD::SendLogRequest(const char* descriptor, int timeout, KXWMsgQueue* receiver,
                                        const char* method, const char* module, int version,
                                        int commId) {
    // The conditional applies to the whole && expression: the flag is 1 only for a module that is
    // present and named exactly "logManager", and 0 for a null or different module. The comparison
    // is case sensitive.
    const int appFlag = module != nullptr && std::strcmp(module, "logManager") == 0 ? 1 : 0;
    return SendRequest(descriptor, timeout, receiver, method, module, version, commId, appFlag, 0);
}

// The common last step of the ordinary requests. A caller draws a communication id, stores its
// values under that id and the method's name, then comes here with a descriptor listing the keys
// to send. The table entry found by operation name supplies timeout, method, module and version,
// so the callers repeat none of them. An unknown operation gives -1 and nothing is sent.
int KXWCOMMHLZORVACLOUD::submitHosted(const char* operation, const char* descriptor,
                                      KXWMsgQueue* receiver, int commId) {
    const KXWZorvaMethod_s* method = KXWZorvaFindHostedMethod(operation);
    if (method == nullptr) {
        return -1;
    }
    return SendLogRequest(descriptor, method->iTimeout, receiver, method->pcMethod,
                          method->pcModule, method->iVersion, commId);
}

// Sends a request wrapped in another one. The values already stored under commId are built into
// the text of the inner request, that text becomes "requestData" of a "passthrough" envelope, and
// the envelope goes to a path made from the inner module and version. Inner values and envelope
// share one commId but are kept apart by method name. Each failure before the final call drops the
// values stored under the id.
int KXWCOMMHLZORVACLOUD::SendPassthrough(const char* descriptor, int timeout, KXWMsgQueue* receiver,
                                         const char* method, const char* module, int version,
                                         int commId) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr || method == nullptr || module == nullptr) {
        // The caller stored its values before this call, so a refusal has to remove them here. A
        // negative id means that none was assigned yet and there is nothing to remove.
        if (comm != nullptr && commId >= 0) {
            comm->m_requestValues.RemoveComm(commId);
        }
        return -1;
    }
    char path[KXWCOMM_URL_PATH_SIZE];
    // For module "user" and version 1 the path is "/vurn/user/v1". snprintf returns the length the
    // full text needs, so a result equal to the buffer size already means that the last character
    // was cut off; such a path is refused, not sent shortened.
    const int length = std::snprintf(path, sizeof(path), "/vurn/%s/v%d", module, version);
    if (length < 0 || static_cast<size_t>(length) >= sizeof(path)) {
        if (commId >= 0) {
            comm->m_requestValues.RemoveComm(commId);
        }
        return -1;
    }
    // From here on the id is valid, which is why the later failure paths call RemoveComm without
    // testing it.
    if (commId < 0) {
        commId = KXWCOMMUNICATION::GenCommID();
    }
    CommMethod* inner = newInnerMethod(timeout, receiver, commId);
    if (inner == nullptr) {
        comm->m_requestValues.RemoveComm(commId);
        return -1;
    }
    // A null descriptor is treated as a request without keys. When the parse fails the record
    // still belongs to this method, so it is freed before the return.
    if (comm->ParseMethod(inner, descriptor != nullptr ? descriptor : "", method) != 0) {
        KXWCOMMUNICATION::FreePreparedChain(inner);
        comm->m_requestValues.RemoveComm(commId);
        return -1;
    }
    int rc = 0;
    {
        // m_requestText is one buffer shared by all passthrough calls of this client. The lock
        // must cover building the text, storing it as "requestData" and wiping it; released
        // earlier, a second call could overwrite the text before it is stored.
        KXWMutexGuard guard(&m_passthroughLock);
        char* text = m_requestText.get();
        int textLength = 0;
        if (comm->BuildRequestText(text, inner, &textLength) != 0) {
            rc = -1;
        } else {
            // "method" names the inner method, so the envelope itself says which request its
            // "requestData" holds.
            rc |= comm->SetStringValue(commId, method, "method", kPassthroughComm);
            if (rc >= 0) {
                rc |= comm->SetStringValue(commId, text, "requestData", kPassthroughComm);
            }
        }
        // The inner text may hold a password or a code: it stays only in the request's values.
        const size_t used = static_cast<size_t>(textLength > 0 ? textLength : 0) + 1;
        // OPENSSL_cleanse is used because a compiler may drop a plain memset on memory that is not
        // read again. The count is the text plus its terminator, 121 bytes for a text of 120, and
        // is capped at the buffer's size.
        OPENSSL_cleanse(text,
                        used < KXWZORVA_REQUEST_TEXT_SIZE ? used : KXWZORVA_REQUEST_TEXT_SIZE);
    }
    // The inner record was needed only to build the text, so it goes on success and failure alike.
    // The values under commId stay, because the envelope submitted below is built from them.
    KXWCOMMUNICATION::FreePreparedChain(inner);
    if (rc < 0) {
        // An incomplete envelope is never queued.
        KXWLogPrint(kLogModule, 2, "KXWCOMMHLZORVACLOUD::SendPassthrough: [%s] refused: %d\n",
                    method, rc);
        comm->m_requestValues.RemoveComm(commId);
        return rc;
    }
    // The descriptor names just the two envelope keys; the inner keys travel inside "requestData".
    // The receiver and commId are the caller's, so the answer is matched to the id under which the
    // caller's values were stored.
    return comm->CallMethodWithURL(0, path, "method requestData", kPassthroughTimeout, receiver,
                                   kPassthroughComm, commId, nullptr, 0, 0);
}

// ---- sign-in and account ----

int KXWCOMMHLZORVACLOUD::Login(const char* username, const char* password,
                               const char* enterpriseCode, const char* appType,
                               const char* terminalUUID, int /*loginType*/, KXWMsgQueue* receiver) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr || username == nullptr || appType == nullptr || terminalUUID == nullptr) {
        return -1;
    }
    const char* m = "login";
    const int commId = KXWCOMMUNICATION::GenCommID();
    int rc = comm->SetStringValue(commId, username, "username", m);
    // The engine takes over the user name only once the name has passed its check. This happens
    // before the request is submitted, so the name stays set even if a later value is refused.
    if (rc >= 0) {
        comm->SetUserName(username);
    }
    // The stores from here on do not test rc first, so they also run after a refusal. The negative
    // sign survives each OR, and the check before submission still stops the request.
    if (password != nullptr) {
        rc |= comm->SetStringValue(commId, password, "password", m);
    }
    rc |= comm->SetStringValue(commId, appType, "appType", m);
    rc |= comm->SetStringValue(commId, terminalUUID, "terminalUUID", m);
    std::string descriptor = "username password appType terminalUUID";
    // The enterprise code is optional, and its value and key are added together. Without one the
    // descriptor ends at "terminalUUID", so the request does not mention the code at all.
    if (!isEmpty(enterpriseCode)) {
        rc |= comm->SetStringValue(commId, enterpriseCode, "enterpriseCode", m);
        descriptor += " enterpriseCode";
    }
    if (rc < 0) {
        return rc;
    }
    return submitHosted("Login", descriptor.c_str(), receiver, commId);
}

int KXWCOMMHLZORVACLOUD::Logout(KXWMsgQueue* receiver) {
    return submitHosted("Logout", "", receiver, KXWCOMMUNICATION::GenCommID());
}

int KXWCOMMHLZORVACLOUD::GetCurrentUser(KXWMsgQueue* receiver) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr) {
        return -1;
    }
    const int commId = KXWCOMMUNICATION::GenCommID();
    const int rc = storeRootProject(comm, commId, "getCurrentUser");
    if (rc < 0) {
        return rc;
    }
    return submitHosted("GetCurrentUser", "projectId", receiver, commId);
}

// Sends only the fields that are given, so the descriptor grows with the stored values. With just
// a real name it lists projectId and realName.
int KXWCOMMHLZORVACLOUD::SetOwnInfo(const char* username, const char* realName, const char* email,
                                    const char* phone, KXWMsgQueue* receiver) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr) {
        return -1;
    }
    const char* m = "setOwnInfo";
    const int commId = KXWCOMMUNICATION::GenCommID();
    int rc = storeRootProject(comm, commId, m);
    if (rc < 0) {
        return rc;
    }
    std::string descriptor = "projectId ";
    // Only a null user name is left out; an empty one is still stored and checked. For the three
    // fields below empty counts as not given, so this call cannot be used to blank them.
    if (username != nullptr) {
        rc |= comm->SetStringValue(commId, username, "username", m);
        appendKey(&descriptor, "username");
    }
    if (!isEmpty(realName)) {
        rc |= comm->SetStringValue(commId, realName, "realName", m);
        appendKey(&descriptor, "realName");
    }
    if (!isEmpty(email)) {
        rc |= comm->SetStringValue(commId, email, "email", m);
        appendKey(&descriptor, "email");
    }
    if (!isEmpty(phone)) {
        rc |= comm->SetStringValue(commId, phone, "phone", m);
        appendKey(&descriptor, "phone");
    }
    if (rc < 0) {
        return rc;
    }
    return submitHosted("SetOwnInfo", descriptor.c_str(), receiver, commId);
}

// ---- roles and accounts ----

int KXWCOMMHLZORVACLOUD::AddRole(const KXWZorvaRole_s* role, KXWMsgQueue* receiver) {
    KXWCOMMUNICATION* comm = GetComm();
    // A count above zero needs its array, while a null array with a count of zero is a valid empty
    // list. Checking this before an id is drawn means that a refused call has stored nothing.
    if (comm == nullptr || role == nullptr || role->projectCount < 0 || role->menuCount < 0 ||
        (role->projectCount > 0 && role->projects == nullptr) ||
        (role->menuCount > 0 && role->menus == nullptr)) {
        return -1;
    }
    const char* m = "addRole";
    const int commId = KXWCOMMUNICATION::GenCommID();
    int rc = storeRootProject(comm, commId, m);
    if (rc >= 0) {
        rc |= comm->SetStringValue(commId, role->roleName, "roleName", m);
    }
    for (int i = 0; i < role->projectCount && rc >= 0; ++i) {
        const KXWZorvaRoleProject_s& project = role->projects[i];
        // The index i places both values in the same element of "projectList". Id and name must
        // use the same index, or a name would end up beside another project's id.
        rc |= comm->SetStringValueAt(commId, project.projectId, i, "projectId", "projectList", m);
        if (rc >= 0) {
            rc |= comm->SetStringValueAt(commId, project.projectName, i, "projectName",
                                         "projectList", m);
        }
    }
    for (int i = 0; i < role->menuCount && rc >= 0; ++i) {
        // A menu whose rights array is null is sent without rights and is not refused, unlike a
        // null projects or menus array with a positive count.
        const KXWZorvaMenu_s& menu = role->menus[i];
        rc |= comm->SetIntValueAt(commId, menu.menuId, i, "menuId", "menuList", m);
        if (rc >= 0) {
            rc |= comm->SetStringValueAt(commId, menu.menuUrl, i, "menuUrl", "menuList", m);
        }
        // Only the values of the rights go out; their types are not sent.
        for (int j = 0; j < menu.authCount && menu.auths != nullptr && rc >= 0; ++j) {
            // Two indexes are needed: i picks the menu and j the place in that menu's "authList".
            // Rights 5 and 7 of the second menu are stored with i = 1 as elements 0 and 1.
            rc |= comm->SetIntValueInGroupArray(commId, menu.auths[j].iAuth, i, j, "authList",
                                                "menuList", m);
        }
    }
    // The three region lists do not come from the role: each is sent as an array with the single
    // element 1.
    for (const char* key : {"previewRegions", "playbackRegions", "ptzRegions"}) {
        if (rc >= 0) {
            rc |= comm->SetIntArrayValue(commId, 1, 0, key, m);
        }
    }
    if (rc < 0) {
        return rc;
    }
    // The parentheses nest keys under the list named before them and have to mirror the list and
    // key names used in the stores above. A key added to a project or menu must be added in both
    // places.
    return submitHosted("AddRole",
                        "projectId roleName projectList ( projectId projectName ) menuList ( "
                        "menuId menuUrl authList ) previewRegions playbackRegions ptzRegions ",
                        receiver, commId);
}

// Reads the new role's id from the reply to AddRole. The reader's own result is not passed on: 0
// says only that there was an engine and a place for the id.
int KXWCOMMHLZORVACLOUD::OnAddRole(int commId, int32_t* roleId) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr || roleId == nullptr) {
        return -1;
    }
    ZorvaReplyReader r(comm, commId, "addRole");
    r.i32(roleId, "roleId");
    return 0;
}

int KXWCOMMHLZORVACLOUD::CustomCreateAccount(const char* username, const char* password,
                                             const int32_t* roleIds, int roleCount,
                                             KXWMsgQueue* receiver) {
    KXWCOMMUNICATION* comm = GetComm();
    // An account without roles is allowed: with roleCount 0 the array may be null and the loop
    // stores nothing. User name and password must be given.
    if (comm == nullptr || username == nullptr || password == nullptr || roleCount < 0 ||
        (roleCount > 0 && roleIds == nullptr)) {
        return -1;
    }
    const char* m = "customCreateAccount";
    const int commId = KXWCOMMUNICATION::GenCommID();
    int rc = storeRootProject(comm, commId, m);
    if (rc >= 0) {
        rc |= comm->SetStringValue(commId, username, "username", m);
    }
    if (rc >= 0) {
        rc |= comm->SetStringValue(commId, password, "password", m);
    }
    for (int i = 0; i < roleCount && rc >= 0; ++i) {
        rc |= comm->SetIntArrayValue(commId, roleIds[i], i, "roleList", m);
    }
    if (rc < 0) {
        return rc;
    }
    return submitHosted("CustomCreateAccount", "projectId username password roleList loginPlanId",
                        receiver, commId);
}

// ---- projects, regions and devices ----

int KXWCOMMHLZORVACLOUD::GetRootProjects(KXWMsgQueue* receiver) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr) {
        return -1;
    }
    const int commId = KXWCOMMUNICATION::GenCommID();
    const int rc = storeRootProject(comm, commId, "getRootProjects");
    if (rc < 0) {
        return rc;
    }
    return submitHosted("GetRootProjects", "projectId ", receiver, commId);
}

// A null region id leaves the key out of the request and does not send an empty one; the
// descriptor then holds containChildRegion alone. The root project id is not part of this request.
int KXWCOMMHLZORVACLOUD::GetRegionStatistics(const char* regionId, int containChildRegion,
                                             KXWMsgQueue* receiver) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr) {
        return -1;
    }
    const char* m = "getRegionStatistics";
    const int commId = KXWCOMMUNICATION::GenCommID();
    std::string descriptor;
    int rc = 0;
    if (regionId != nullptr) {
        rc |= comm->SetStringValue(commId, regionId, "regionId", m);
        appendKey(&descriptor, "regionId");
    }
    rc |= comm->SetIntValue(commId, containChildRegion, "containChildRegion", m);
    appendKey(&descriptor, "containChildRegion");
    if (rc < 0) {
        return rc;
    }
    return submitHosted("GetRegionStatistics", descriptor.c_str(), receiver, commId);
}

int KXWCOMMHLZORVACLOUD::OnGetDeviceDetails(int commId, KXWZorvaDevice_s* device) {
    return readDeviceDetails(commId, device, "ipAddress");
}

int KXWCOMMHLZORVACLOUD::GetSyncDevStatus(KXWMsgQueue* receiver) {
    if (GetComm() == nullptr) {
        return -1;
    }
    return submitHosted("GetSyncDevStatus", "", receiver, KXWCOMMUNICATION::GenCommID());
}

int KXWCOMMHLZORVACLOUD::OnGetSyncDevStatus(int commId, int32_t* percent) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr || percent == nullptr) {
        return -1;
    }
    ZorvaReplyReader r(comm, commId, "getSyncDevStatus");
    // Here the reader's result is returned, so the caller can tell a failed read from a
    // percentage.
    return r.i32(percent, "percent");
}

// A second name for GetSyncDevStatus. The request goes out as that operation, and
// OnSyncDevInfoStatus accordingly reads its reply as one to "getSyncDevStatus".
int KXWCOMMHLZORVACLOUD::SyncDevInfoStatus(KXWMsgQueue* receiver) {
    return GetSyncDevStatus(receiver);
}

int KXWCOMMHLZORVACLOUD::OnSyncDevInfoStatus(int commId, int32_t* percent) {
    return OnGetSyncDevStatus(commId, percent);
}

int KXWCOMMHLZORVACLOUD::RequestThumbnail(std::vector<std::string> devIds, const char* url,
                                          const char* username, const char* password,
                                          KXWMsgQueue* receiver) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr) {
        return -1;
    }
    const char* m = "requestThumbnail";
    const int commId = KXWCOMMUNICATION::GenCommID();
    int rc = 0;
    for (size_t i = 0; i < devIds.size() && rc >= 0; ++i) {
        rc |= comm->SetStringArrayValue(commId, devIds[i].c_str(), static_cast<int>(i), "devId", m);
    }
    // Swapping with an empty vector gives the ids' memory back before the request is submitted,
    // where clear() would keep the capacity. The vector is this method's own copy, so the caller's
    // list is untouched, and nothing below may read devIds.
    std::vector<std::string>().swap(devIds);
    const char* target[][2] = {{"url", url}, {"username", username}, {"password", password}};
    for (const auto& [key, value] : target) {
        if (rc >= 0) {
            // All three keys of the "ftp" group are stored even when a pointer is null, with an
            // empty text in its place, because the descriptor below names all three.
            rc |= comm->SetStringValueInGroup(commId, value != nullptr ? value : "", key, "ftp", m);
        }
    }
    if (rc < 0) {
        return rc;
    }
    return submitHosted("RequestThumbnail", "devId ftp ( url username password )", receiver,
                        commId);
}

int KXWCOMMHLZORVACLOUD::OnRequestThumbnail(int commId,
                                            KXArrayList<KXWZorvaThumbnailResult_s>* results) {
    // The class name in front is essential: without it the method would call itself without end.
    // The other handlers that only forward to the base class depend on it too.
    return KXWCOMMHLZORVA::OnRequestThumbnail(commId, results);
}

// ---- device groups ----

int KXWCOMMHLZORVACLOUD::GetDeviceGroupList(KXWMsgQueue* receiver) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr) {
        return -1;
    }
    const int commId = KXWCOMMUNICATION::GenCommID();
    const int rc = storeRootProject(comm, commId, "getDeviceGroupList");
    if (rc < 0) {
        return rc;
    }
    return submitHosted("GetDeviceGroupList", "projectId ", receiver, commId);
}

int KXWCOMMHLZORVACLOUD::OnGetDeviceGroupList(int commId,
                                              KXArrayList<KXWZorvaTourGroup_s>* groups) {
    return KXWCOMMHLZORVA::OnGetDeviceGroupList(commId, groups);
}

// Listing and adding groups carry the root project id; this request, like update and delete, names
// the group by its own id and sends no project. The order id and the limit are passed on unchecked
// by this method.
int KXWCOMMHLZORVACLOUD::GetDeviceListInGroup(int deviceGroupId, int orderId, int limit,
                                              KXWMsgQueue* receiver) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr) {
        return -1;
    }
    const char* m = "getDeviceListInGroup";
    const int commId = KXWCOMMUNICATION::GenCommID();
    int rc = comm->SetIntValue(commId, deviceGroupId, "deviceGroupId", m);
    if (rc >= 0) {
        rc |= comm->SetIntValue(commId, orderId, "orderId", m);
    }
    if (rc >= 0) {
        rc |= comm->SetIntValue(commId, limit, "limit", m);
    }
    if (rc < 0) {
        return rc;
    }
    return submitHosted("GetDeviceListInGroup", "deviceGroupId orderId limit", receiver, commId);
}

int KXWCOMMHLZORVACLOUD::OnGetDeviceListInGroup(int commId,
                                                KXArrayList<KXWZorvaTourGroupDevice_s>* devices,
                                                int32_t* currentOrderId) {
    return KXWCOMMHLZORVA::OnGetDeviceListInGroup(commId, devices, currentOrderId);
}

int KXWCOMMHLZORVACLOUD::AddDeviceGroup(const char* deviceGroupName, int screenCount,
                                        int touringInterval, const char (*devIds)[64],
                                        int deviceCount, KXWMsgQueue* receiver) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr || deviceGroupName == nullptr || deviceCount < 0 ||
        (deviceCount > 0 && devIds == nullptr)) {
        return -1;
    }
    const char* m = "addDeviceGroup";
    const int commId = KXWCOMMUNICATION::GenCommID();
    int rc = storeRootProject(comm, commId, m);
    if (rc >= 0) {
        // The shared helper keeps the fields of add and update alike. A value added there must
        // also be named in the descriptors of both methods.
        rc |= storeGroupValues(comm, commId, m, deviceGroupName, screenCount, touringInterval,
                               devIds, deviceCount);
    }
    if (rc < 0) {
        return rc;
    }
    return submitHosted("AddDeviceGroup",
                        "projectId deviceGroupName screenCount touringInterval devIdList", receiver,
                        commId);
}

int KXWCOMMHLZORVACLOUD::OnAddDeviceGroup(int commId, int32_t* deviceGroupId) {
    return KXWCOMMHLZORVA::OnAddDeviceGroup(commId, deviceGroupId);
}

// Sends the complete description of the group, not a difference: name, screen count, interval and
// the id list are stored on each call. To change one field the caller has to supply the others as
// well.
int KXWCOMMHLZORVACLOUD::UpdateDeviceGroup(int deviceGroupId, const char* deviceGroupName,
                                           int screenCount, int touringInterval,
                                           const char (*devIds)[64], int deviceCount,
                                           KXWMsgQueue* receiver) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr || deviceGroupName == nullptr || deviceCount < 0 ||
        (deviceCount > 0 && devIds == nullptr)) {
        return -1;
    }
    const char* m = "updateDeviceGroup";
    const int commId = KXWCOMMUNICATION::GenCommID();
    int rc = comm->SetIntValue(commId, deviceGroupId, "deviceGroupId", m);
    if (rc >= 0) {
        rc |= storeGroupValues(comm, commId, m, deviceGroupName, screenCount, touringInterval,
                               devIds, deviceCount);
    }
    if (rc < 0) {
        return rc;
    }
    return submitHosted("UpdateDeviceGroup",
                        "deviceGroupId deviceGroupName screenCount touringInterval devIdList",
                        receiver, commId);
}

int KXWCOMMHLZORVACLOUD::OnUpdateDeviceGroup(int commId, int32_t* deviceGroupId) {
    return KXWCOMMHLZORVA::OnUpdateDeviceGroup(commId, deviceGroupId);
}

int KXWCOMMHLZORVACLOUD::DeleteDeviceGroup(int deviceGroupId, KXWMsgQueue* receiver) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr) {
        return -1;
    }
    const int commId = KXWCOMMUNICATION::GenCommID();
    const int rc = comm->SetIntValue(commId, deviceGroupId, "deviceGroupId", "deleteDeviceGroup");
    if (rc < 0) {
        return rc;
    }
    return submitHosted("DeleteDeviceGroup", "deviceGroupId", receiver, commId);
}

// Nothing is read from the reply to a deletion, so the result is 0 for each id.
int KXWCOMMHLZORVACLOUD::OnDeleteDeviceGroup(int /*commId*/) {
    return 0;
}

// ---- the service's own methods ----

int KXWCOMMHLZORVACLOUD::GetStunUrl(KXWMsgQueue* receiver) {
    if (GetComm() == nullptr) {
        return -1;
    }
    return submitHosted("GetStunUrl", "", receiver, KXWCOMMUNICATION::GenCommID());
}

// The address is read from the reply's "ip" key. The return value does not reflect that read; 0
// means that the engine and a buffer of at least one byte were there.
int KXWCOMMHLZORVACLOUD::OnGetStunUrl(int commId, char* out, size_t size) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr || out == nullptr || size == 0) {
        return -1;
    }
    ZorvaReplyReader r(comm, commId, "getStunUrl");
    r.text(out, size, "ip");
    return 0;
}

int KXWCOMMHLZORVACLOUD::GetBizToken(const char* serviceId, KXWMsgQueue* receiver) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr || serviceId == nullptr) {
        return -1;
    }
    const int commId = KXWCOMMUNICATION::GenCommID();
    const int rc = comm->SetStringValue(commId, serviceId, "serviceId", "getBizToken");
    if (rc < 0) {
        return rc;
    }
    return submitHosted("GetBizToken", "serviceId ", receiver, commId);
}

int KXWCOMMHLZORVACLOUD::OnGetBizToken(int commId, char* out, size_t size) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr || out == nullptr || size == 0) {
        return -1;
    }
    ZorvaReplyReader r(comm, commId, "getBizToken");
    // The token is taken from the reply's "result" key, and unlike in OnGetStunUrl the outcome of
    // the read is returned to the caller.
    return r.text(out, size, "result");
}

int KXWCOMMHLZORVACLOUD::GetServiceStatus(const char* projectId, KXWMsgQueue* receiver) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr) {
        return -1;
    }
    const int commId = KXWCOMMUNICATION::GenCommID();
    // The project is the caller's choice here, not the stored root project. A null id is stored as
    // an empty text, so the engine's check of the value decides whether the request goes out.
    const int rc = comm->SetStringValue(commId, projectId != nullptr ? projectId : "", "projectId",
                                        "getServiceStatus");
    if (rc < 0) {
        return rc;
    }
    return submitHosted("GetServiceStatus", "projectId", receiver, commId);
}

int KXWCOMMHLZORVACLOUD::OnGetServiceStatus(int commId, int32_t* status, int32_t* isOwner) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr || status == nullptr || isOwner == nullptr) {
        return -1;
    }
    ZorvaReplyReader r(comm, commId, "getServiceStatus");
    // The two values are read independently, so a problem with the first does not keep the second
    // from being read. Neither outcome shows in the return value.
    r.i32(status, "status");
    r.i32(isOwner, "isOwner");
    return 0;
}

// Asks for a verification code through the passthrough envelope, not through submitHosted, so the
// account name travels inside the text of the inner request.
int KXWCOMMHLZORVACLOUD::GetResetPasswordVeriCode(const char* cloudUserName, const char* appType,
                                                  const char* terminalUUID, KXWMsgQueue* receiver) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr || cloudUserName == nullptr || appType == nullptr ||
        terminalUUID == nullptr) {
        return -1;
    }
    const char* m = "getResetPasswordVeriCode";
    const int commId = KXWCOMMUNICATION::GenCommID();
    // The name's check tells the kind of account: 1 an e-mail address, 2 a mobile number.
    const int kind = comm->SetStringValue(commId, cloudUserName, "cloudUserName", m);
    if (kind < 0) {
        return kind;
    }
    // rc starts with the kind, so it may be 1 or 2 and still mean success. The kind keeps its own
    // variable because later ORs would change it: 1 | 2 gives 3.
    int rc = kind;
    if (kind == 1 || kind == 2) {
        // The value sent is one less than the kind: an e-mail address (1) becomes 0 and a mobile
        // number (2) becomes 1. For another accepted kind no account type is stored.
        rc |= comm->SetIntValue(commId, kind == 1 ? 0 : 1, "accountType", m);
    }
    if (rc >= 0) {
        rc |= comm->SetStringValue(commId, appType, "appType", m);
    }
    if (rc >= 0) {
        rc |= comm->SetStringValue(commId, terminalUUID, "terminalUUID", m);
    }
    if (rc < 0) {
        return rc;
    }
    const KXWZorvaMethod_s* method = KXWZorvaFindHostedMethod("GetResetPasswordVeriCode");
    return SendPassthrough("cloudUserName accountType appType terminalUUID", method->iTimeout,
                           receiver, method->pcMethod, method->pcModule, method->iVersion, commId);
}

// Sends the code the user typed together with the account name, again as a passthrough. No account
// type is given here, unlike in the request for the code.
int KXWCOMMHLZORVACLOUD::CheckResetPasswordVeriCode(const char* cloudUserName, const char* veriCode,
                                                    KXWMsgQueue* receiver) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr || cloudUserName == nullptr || veriCode == nullptr) {
        return -1;
    }
    const char* m = "checkResetPasswordVeriCode";
    const int commId = KXWCOMMUNICATION::GenCommID();
    int rc = comm->SetStringValue(commId, cloudUserName, "cloudUserName", m);
    if (rc >= 0) {
        rc |= comm->SetStringValue(commId, veriCode, "veriCode", m);
    }
    if (rc < 0) {
        return rc;
    }
    const KXWZorvaMethod_s* method = KXWZorvaFindHostedMethod("CheckResetPasswordVeriCode");
    return SendPassthrough("cloudUserName veriCode", method->iTimeout, receiver, method->pcMethod,
                           method->pcModule, method->iVersion, commId);
}

// Sets the new password and repeats the verification code beside it. This request is submitted
// directly as a hosted method, without the passthrough envelope.
int KXWCOMMHLZORVACLOUD::ResetBusinessAccountPassword(const char* username, const char* password,
                                                      int accountKind, const char* veriCode,
                                                      KXWMsgQueue* receiver) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr || username == nullptr || password == nullptr || veriCode == nullptr) {
        return -1;
    }
    const char* m = "resetBusinessAccountPassword";
    const int commId = KXWCOMMUNICATION::GenCommID();
    int rc = comm->SetStringValue(commId, username, "username", m);
    // The account type comes from the caller's accountKind, not from the check of the name as in
    // GetResetPasswordVeriCode, but the values sent match: 0 for e-mail, 1 for phone. With another
    // kind none is stored.
    if (rc >= 0 && (accountKind == KXWZORVACLOUD_ACCOUNT_EMAIL ||
                    accountKind == KXWZORVACLOUD_ACCOUNT_PHONE)) {
        rc |= comm->SetIntValue(commId, accountKind == KXWZORVACLOUD_ACCOUNT_EMAIL ? 0 : 1,
                                "accountType", m);
    }
    if (rc >= 0) {
        rc |= comm->SetStringValue(commId, password, "password", m);
    }
    if (rc >= 0) {
        rc |= comm->SetStringValue(commId, veriCode, "veriCode", m);
    }
    if (rc < 0) {
        return rc;
    }
    return submitHosted("ResetBusinessAccountPassword", "username accountType password veriCode",
                        receiver, commId);
}
