/*
 * Sends management-server requests and reads their replies in two separate steps. A builder takes
 * a fresh comm id, stores any parameters under that id and the method name, and gives submit a
 * descriptor naming those keys; submit looks the method up and SendRequest builds the path and
 * calls the engine context. The matching reader later opens a ReplyReader with the same comm id
 * and method name and copies fields into the caller's records. The certificate methods stand apart
 * from this: they probe, pin and unpin the server's certificate for the host and port held by the
 * context.
 */
#include "comm/server/kxwcommhlzorva.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "comm/engine/kxwcommunication.h"
#include "comm/server/kxwzorvamethods.h"
#include "comm/server/kxwzorvareplyreader.h"
#include "util/net/kxsslclient.h"
#include "util/net/kxsslcontextstore.h"
#include "util/base/kxwclock.h"
#include "util/base/kxwlog.h"

namespace {

using ReplyReader = ZorvaReplyReader;
using zorvareply::kResultList;

// Reads one project: from the "result" object (group null) or from entry `i` of the list.
int readProject(ReplyReader& r, KXWZorvaProject_s* p, const char* group, int i) {
    // OR keeps the sign bit of any failure, so one failed required read makes the result negative
    // while the remaining fields are still read. The exact code may not survive: -2 | -3 is -1.
    // Callers should test the sign, not a particular value.
    int rc = 0;
    rc |= r.text(p->szProjectId, "projectId", group, i);
    rc |= r.text(p->szProjectName, "projectName", group, i);
    rc |= r.i32(&p->iOrder, "order", group, i);
    rc |= r.i32(&p->iLevel, "projectLvl", group, i);
    rc |= r.text(p->szParentId, "parentId", group, i);
    rc |= r.i32(&p->iHasChildren, "hasChildren", group, i);
    // Neither is needed to place the project in the tree: a project without them keeps 0
    // (not editable) rather than failing the whole list it came in.
    p->llCreateTime = 0;
    // The two resets matter for OnSetCurrentProject, whose record belongs to the caller and may
    // hold values of an earlier reply. List entries are freshly zero-filled anyway.
    p->iEditable = 0;
    r.i64(&p->llCreateTime, "createTime", group, i);
    r.i32(&p->iEditable, "isEditable", group, i);
    // This result is dropped too, so a project without an update time does not fail the read.
    r.timeText(&p->iHasUpdateTime, &p->llUpdateTime, "updateTime", group, i);
    return rc;
}

// Appends without clearing, so reading two replies into one list leaves the entries of both. An
// entry is added even when some of its fields failed, which means a negative result can come with
// a filled list. A count of zero or less adds nothing and returns 0.
int readProjectList(KXWCOMMUNICATION* comm, int commId, const char* method,
                    KXArrayList<KXWZorvaProject_s>* projects) {
    if (projects == nullptr) {
        return -1;
    }
    ReplyReader r(comm, commId, method);
    const int count = r.count("projectId", kResultList);
    int rc = 0;
    for (int i = 0; i < count; ++i) {
        auto* project = new KXWZorvaProject_s();
        rc |= readProject(r, project, kResultList, i);
        // An entry the list refuses has no other holder, so it is freed here. ORing in -1 sets
        // every bit, so the result stays -1 whatever follows, and the loop still tries the
        // remaining entries.
        if (projects->Add(project) != 0) {
            delete project;
            rc |= -1;
        }
    }
    return rc;
}

// Reads the region entries of a list reply; the root and child lists also carry the media
// server of each region.
int readRegionList(KXWCOMMUNICATION* comm, int commId, const char* method, bool mediaServer,
                   KXArrayList<KXWZorvaRegion_s>* regions) {
    if (regions == nullptr) {
        return -1;
    }
    ReplyReader r(comm, commId, method);
    // The number of entries is taken from the regionId key of the result list; the other keys are
    // then read at the same index i, so each record is put together from values of one entry.
    const int count = r.count("regionId", kResultList);
    const char* g = kResultList;
    int rc = 0;
    for (int i = 0; i < count; ++i) {
        auto* region = new KXWZorvaRegion_s();
        rc |= r.i32(&region->iRegionId, "regionId", g, i);
        rc |= r.text(region->szRegionName, "regionName", g, i);
        rc |= r.i32(&region->iOrder, "order", g, i);
        rc |= r.i32(&region->iLevel, "regionLevel", g, i);
        rc |= r.i32(&region->iSysType, "sysType", g, i);
        rc |= r.i32(&region->iParentId, "parentId", g, i);
        rc |= r.text(region->szProjectId, "projectId", g, i);
        rc |= r.i32(&region->iHasChildren, "hasChildren", g, i);
        // The three results are left out of rc, so a region without a media server still counts as
        // read. When the caller passes false, these fields keep the zeros they were allocated
        // with.
        if (mediaServer) {
            r.i32(&region->iMediaServerId, "mediaServerId", g, i);
            r.text(region->szMediaServerName, "mediaServerName", g, i);
            r.text(region->szMediaServerIpAddr, "mediaServerIpAddr", g, i);
        }
        r.timeText(&region->iHasUpdateTime, &region->llUpdateTime, "updateTime", g, i);
        if (regions->Add(region) != 0) {
            delete region;
            rc |= -1;
        }
    }
    return rc;
}

// Serves both enterprise readers: a null group with index -1 reads the single object, kResultList
// with i reads one list entry. All six fields are required here. iOwner is not touched, because
// only OnGetEnterpriseList reads it.
int readEnterprise(ReplyReader& r, KXWZorvaEnterprise_s* e, const char* group, int i) {
    int rc = 0;
    rc |= r.i32(&e->iEnterpriseId, "enterpriseId", group, i);
    rc |= r.text(e->szEnterpriseCode, "enterpriseCode", group, i);
    rc |= r.text(e->szEnterpriseName, "enterpriseName", group, i);
    rc |= r.text(e->szRootProjectId, "rootProjectId", group, i);
    rc |= r.text(e->szRootProjectName, "rootProjectName", group, i);
    rc |= r.text(e->szPictureUrl, "pictureUrl", group, i);
    return rc;
}

using zorvareply::appendKey;
using zorvareply::isEmpty;

}  // namespace

KXWCOMMHLZORVA::KXWCOMMHLZORVA(const CommConfig* schema, const char* address, int port,
                               const char* certificatePattern) {
    // The context is created here but deleted by the base destructor. The base constructor leaves
    // pComm null, so nothing is overwritten.
    pComm = new KXWCOMMUNICATION();
    pComm->Init(schema, address, port, certificatePattern);
    pComm->SetProtocol(KXWZORVA_PROTOCOL, 0);
    m_requestText = std::make_unique<char[]>(KXWZORVA_REQUEST_TEXT_SIZE);
    KXWMutexCreate(&m_passthroughLock);
}

KXWCOMMHLZORVA::~KXWCOMMHLZORVA() {
    // This body runs before the base destructor, so pComm is still alive at this point, and
    // m_requestText is released after it. No thread may still hold or wait for the lock when the
    // client is destroyed.
    KXWMutexDestroy(&m_passthroughLock);
}

// ---- core ----

int KXWCOMMHLZORVA::SendRequest(const char* descriptor, int timeout, KXWMsgQueue* receiver,
                                const char* method, const char* module, int version, int commId,
                                int appFlag, int productWord) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr || method == nullptr || module == nullptr) {
        return -1;
    }
    char path[KXWCOMM_URL_PATH_SIZE];
    // A path that cannot be built into the buffer is refused before the engine is called, so a cut
    // path is never requested.
    if (KXWZorvaMakeUrlPath(path, sizeof(path), method, module, version, appFlag, productWord) <
        0) {
        KXWLogPrint(1, 2, "KXWCOMMHLZORVA::SendRequest: path of [%s][%s] too long\n", module,
                    method);
        return -1;
    }
    // Only the path, method and comm id are logged. Parameter values stay out, since they can be
    // passwords.
    KXWLogPrint(1, 4, "KXWCOMMHLZORVA::SendRequest: %s/%s, commId = %d\n", path, method, commId);
    // A null descriptor is passed on as empty text, the same form the builders without parameters
    // use. The engine's return value goes straight back through submit and becomes the builder's
    // own result.
    return comm->CallMethodWithURL(0, path, descriptor != nullptr ? descriptor : "", timeout,
                                   receiver, method, commId, nullptr, 0, 0);
}

int KXWCOMMHLZORVA::SendPassthrough(const char* /*descriptor*/, int /*timeout*/,
                                    KXWMsgQueue* /*receiver*/, const char* /*method*/,
                                    const char* /*module*/, int /*version*/, int /*commId*/) {
    return 0;
}

int KXWCOMMHLZORVA::GetResponseInt(int32_t* out, const char* key, int commId, const char* method) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr || out == nullptr) {
        return -1;
    }
    return comm->GetIntValue(out, key, commId, method);
}

// Finds the catalogue row by operation name and version, then takes timeout, method, module,
// version and product word from that row. Login is the one caller here that passes a version; the
// others use the default 0. An operation without a row gives -1 and nothing is sent. Since
// SendRequest is virtual, a subclass that overrides it receives every catalogued request.
int KXWCOMMHLZORVA::submit(const char* operation, const char* descriptor, KXWMsgQueue* receiver,
                           int commId, int version) {
    const KXWZorvaMethod_s* method = KXWZorvaFindMethod(operation, version);
    if (method == nullptr) {
        return -1;
    }
    return SendRequest(descriptor, method->iTimeout, receiver, method->pcMethod, method->pcModule,
                       method->iVersion, commId, 0, method->iProductWord);
}

// ---- certificate trust ----

int KXWCOMMHLZORVA::GetServerFingerprint(char* out, int timeoutMs) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr || out == nullptr) {
        return -1;
    }
    // Host, port and pattern come from the context, so the probe meets the same server, under the
    // same verification settings, as the ordinary requests do.
    char host[KXWCOMM_TEXT_SIZE] = "";
    char pattern[KXWCOMM_TEXT_SIZE] = "";
    comm->GetIPDomain(host);
    comm->GetTLSParam(pattern);
    // A client of its own: the pool's clients belong to the executor thread.
    KX_SSLCLIENT probe;
    if (probe.Init(host, comm->GetPort(), pattern) != 0) {
        return -1;
    }
    // A negative timeout counts as 0. The deadline is then the current tick, yet the loop
    // condition calls SendWithTimeout before it looks at the clock, so one connection step is
    // always made.
    const uint64_t deadline =
        KXWGetTickCount() + static_cast<uint64_t>(timeoutMs > 0 ? timeoutMs : 0);
    // Passing no data drives the connection forward without sending a request. The loop ends as
    // soon as the client reports anything but in progress, be it success or failure, or when the
    // deadline has passed; the short sleep keeps the wait from spinning.
    while (probe.SendWithTimeout(nullptr, 0) == KXNET_IN_PROGRESS && KXWGetTickCount() < deadline) {
        KXWSleep(1);
    }
    // The fingerprint is asked for whatever way the loop ended, because a certificate that fails
    // verification is exactly the one the user needs to see.
    const int rc = probe.GetPeerFingerprint(out);
    probe.Close();
    return rc;
}

int KXWCOMMHLZORVA::TrustServerCertificate(const char* fingerprintHex) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr || fingerprintHex == nullptr) {
        return -1;
    }
    char host[KXWCOMM_TEXT_SIZE] = "";
    comm->GetIPDomain(host);
    // The pin is stored under the same host and port that GetServerFingerprint connects to, so a
    // fingerprint shown by that method can be passed in here. If the store rejects it, the
    // existing connections are left alone.
    if (KXSSLContextStore::Get()->PinCertificate(host, comm->GetPort(), fingerprintHex) != 0) {
        return -1;
    }
    // The reset has to follow the pin: connections made afterwards are then checked with the pin
    // in place. Its result is returned, so a failure here is reported although the pin is already
    // stored.
    return ResetConnections();
}

int KXWCOMMHLZORVA::UntrustServerCertificate() {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr) {
        return -1;
    }
    char host[KXWCOMM_TEXT_SIZE] = "";
    comm->GetIPDomain(host);
    const int rc = KXSSLContextStore::Get()->UnpinCertificate(host, comm->GetPort());
    // The reset runs even when there was no pin to remove, and its own result is ignored. The
    // caller gets the result of the unpin, which tells whether a pin was forgotten.
    ResetConnections();
    return rc;
}

// ---- sign-in and account ----

int KXWCOMMHLZORVA::Login(const char* username, const char* password,
                          const char* /*enterpriseCode*/, const char* appType,
                          const char* terminalUUID, int loginType, KXWMsgQueue* receiver) {
    KXWCOMMUNICATION* comm = GetComm();
    // Any login type but 1 or 2 is refused, and type 2 also needs both appType and terminalUUID.
    // For type 1 those two may be null, as they are never read.
    if (comm == nullptr || username == nullptr || password == nullptr ||
        (loginType != 1 && loginType != 2) ||
        (loginType == 2 && (appType == nullptr || terminalUUID == nullptr))) {
        return -1;
    }
    const int commId = KXWCOMMUNICATION::GenCommID();
    int rc = comm->SetStringValue(commId, username, "username", "login");
    if (rc >= 0) {
        // The context takes the user name before the request goes out, not after a successful
        // reply, so a rejected sign-in still leaves the new name there.
        comm->SetUserName(username);
    }
    rc |= comm->SetStringValue(commId, password, "password", "login");
    const char* descriptor = "username password";
    if (loginType == 2) {
        rc |= comm->SetStringValue(commId, appType, "appType", "login");
        rc |= comm->SetStringValue(commId, terminalUUID, "terminalUUID", "login");
        descriptor = "username password appType terminalUUID";
    }
    if (rc < 0) {
        return rc;
    }
    // The login type doubles as the method version: type 1 looks up version 1 of Login and type 2
    // looks up version 2. The descriptor was chosen above to match.
    return submit("Login", descriptor, receiver, commId, loginType);
}

int KXWCOMMHLZORVA::OnLogin(int32_t* remainInputTimes, int64_t* remainLockTime, int32_t* statusCode,
                            int32_t* clientLimit, int commId) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr || remainInputTimes == nullptr || remainLockTime == nullptr ||
        statusCode == nullptr || clientLimit == nullptr) {
        return -1;
    }
    // Both login types store their values under the method name "login", so this one reader fits
    // either. All four outputs must be given; if one value fails to read, the result is negative
    // but the others are still attempted.
    ReplyReader r(comm, commId, "login");
    int rc = 0;
    rc |= r.i32(remainInputTimes, "remainInputTimes");
    rc |= r.i64(remainLockTime, "remainLockTime");
    rc |= r.i32(statusCode, "statusCode");
    rc |= r.i32(clientLimit, "clientLimit");
    return rc;
}

int KXWCOMMHLZORVA::TokenLogin(KXWMsgQueue* receiver) {
    return submit("TokenLogin", "", receiver, KXWCOMMUNICATION::GenCommID());
}

int KXWCOMMHLZORVA::Logout(KXWMsgQueue* receiver) {
    return submit("Logout", "", receiver, KXWCOMMUNICATION::GenCommID());
}

int KXWCOMMHLZORVA::RegisterUser(const KXWZorvaUser_s* user, KXWMsgQueue* receiver) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr || user == nullptr) {
        return -1;
    }
    const int commId = KXWCOMMUNICATION::GenCommID();
    const char* m = "registerUser";
    int rc = comm->SetStringValue(commId, user->username, "username", m);
    rc |= comm->SetStringValue(commId, user->password, "password", m);
    rc |= comm->SetStringValue(commId, user->realName, "realName", m);
    std::string descriptor = "username password realName ";
    // An optional text enters the descriptor only together with its stored value, so the two stay
    // in step. For a user with just a phone, the descriptor names username, password, realName and
    // phone, and no description or email is stored.
    if (!isEmpty(user->description)) {
        rc |= comm->SetStringValue(commId, user->description, "description", m);
        appendKey(&descriptor, "description");
    }
    if (!isEmpty(user->email)) {
        rc |= comm->SetStringValue(commId, user->email, "email", m);
        appendKey(&descriptor, "email");
    }
    if (!isEmpty(user->phone)) {
        rc |= comm->SetStringValue(commId, user->phone, "phone", m);
        appendKey(&descriptor, "phone");
    }
    if (rc < 0) {
        return rc;
    }
    return submit("RegisterUser", descriptor.c_str(), receiver, commId);
}

// The userName argument is ignored: the request carries only the old and the new password.
int KXWCOMMHLZORVA::SetOwnPassword(const char* /*userName*/, const char* oldPassword,
                                   const char* newPassword, KXWMsgQueue* receiver) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr || oldPassword == nullptr || newPassword == nullptr) {
        return -1;
    }
    const int commId = KXWCOMMUNICATION::GenCommID();
    int rc = comm->SetStringValue(commId, oldPassword, "oldPassword", "setOwnPassword");
    rc |= comm->SetStringValue(commId, newPassword, "newPassword", "setOwnPassword");
    if (rc < 0) {
        return rc;
    }
    return submit("SetOwnPassword", "oldPassword newPassword ", receiver, commId);
}

int KXWCOMMHLZORVA::SetOwnInfo(const char* username, const char* realName, const char* email,
                               const char* phone, KXWMsgQueue* receiver) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr) {
        return -1;
    }
    const int commId = KXWCOMMUNICATION::GenCommID();
    const char* m = "setOwnInfo";
    // Starting at 0 lets each optional part be ORed in alone. With nothing to change, the
    // descriptor stays empty and the request is still submitted.
    int rc = 0;
    std::string descriptor;
    // Only null leaves out username or realName; an empty text is sent as given. The email and
    // phone below are different: an empty one is left out of the request.
    if (username != nullptr) {
        rc |= comm->SetStringValue(commId, username, "username", m);
        appendKey(&descriptor, "username");
    }
    if (realName != nullptr) {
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
    return submit("SetOwnInfo", descriptor.c_str(), receiver, commId);
}

int KXWCOMMHLZORVA::GetCurrentUser(KXWMsgQueue* receiver) {
    return submit("GetCurrentUser", "", receiver, KXWCOMMUNICATION::GenCommID());
}

int KXWCOMMHLZORVA::OnGetCurrentUser(KXWZorvaUser_s* user, int commId) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr || user == nullptr) {
        return -1;
    }
    ReplyReader r(comm, commId, "getCurrentUser");
    // Results outside the tested set (id, names, mail, expiry, preview time, authority time)
    // do not enter the reader's result.
    r.i32(&user->userId, "userId");
    r.text(user->username, "username");
    r.text(user->realName, "realName");
    // A failed read empties the field, so a reused record does not show the previous user's
    // address. The failure itself does not count towards the result.
    if (r.text(user->email, "email") != 0) {
        user->email[0] = '\0';
    }
    // The phone is emptied in the same way, but here the failure does count and makes the result
    // negative.
    int rc = r.text(user->phone, "phone");
    if (rc != 0) {
        user->phone[0] = '\0';
    }
    rc |= r.text(user->description, "description");
    rc |= r.i32(&user->status, "status");
    rc |= r.i64(&user->expireTime, "expireTime");
    rc |= r.i64(&user->createTime, "createTime");
    rc |= r.i64(&user->lastLoginTime, "lastLoginTime");
    rc |= r.i32(&user->loginTimes, "loginTimes");
    rc |= r.i32(&user->sysDefault, "sysDefault");
    rc |= r.i32(&user->expired, "expired");

    int32_t sessionExpire = 0;
    // The reply gives a remaining duration, which is turned into an absolute time: with KXWTime()
    // at 1000000 and a reply of 1800, the session ends at 1001800. The value is widened to 64 bits
    // before the addition so the sum cannot overflow 32 bits. Without the key the field is -1,
    // which marks the end as unknown.
    user->sessionExpireAt = r.i32(&sessionExpire, "sessionExpireTime") == 0
                                ? KXWTime() + static_cast<int64_t>(sessionExpire)
                                : -1;
    // A missing value is stored as -1, so it can be told apart from a real 0.
    if (r.i32(&user->previewAllowTime, "previewAllowTime") != 0) {
        user->previewAllowTime = -1;
    }
    r.timeText(&user->hasAuthorityUpdateTime, &user->authorityUpdateTime, "authorityUpdateTime");

    // The count is limited to KXWZORVA_MAX_ROLES before it sizes the allocation below, so a long
    // list in the reply cannot grow the array beyond that.
    const int roleCount = KXWZorvaClampCount(r.count("roleId", "roleInfo"), KXWZORVA_MAX_ROLES,
                                             "user has too many roles\n");
    user->roleCount = roleCount;
    if (roleCount <= 0) {
        // The old roles array stays with the record (its owner), now counted as empty.
        return rc;
    }
    auto* roles = new KXWZorvaRole_s[static_cast<size_t>(roleCount)];
    for (int i = 0; i < roleCount; ++i) {
        rc |= r.text(roles[i].roleName, "roleName", "roleInfo", i);
        rc |= r.i32(&roles[i].roleId, "roleId", "roleInfo", i);
    }
    // The new array is filled first and swapped in afterwards. The old one is released with
    // delete[], so the caller must pass a record whose roles is null or came from new[]; an
    // uninitialised pointer would break here.
    delete[] user->roles;
    user->roles = roles;
    return rc;
}

// ---- projects ----

int KXWCOMMHLZORVA::SetCurrentProject(const char* projectId, KXWMsgQueue* receiver) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr || projectId == nullptr) {
        return -1;
    }
    const int commId = KXWCOMMUNICATION::GenCommID();
    const int rc = comm->SetStringValue(commId, projectId, "projectId", "setCurrentProject");
    if (rc < 0) {
        return rc;
    }
    return submit("SetCurrentProject", "projectId ", receiver, commId);
}

int KXWCOMMHLZORVA::OnSetCurrentProject(int commId, KXWZorvaProject_s* project) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr || project == nullptr) {
        return -1;
    }
    ReplyReader r(comm, commId, "setCurrentProject");
    // The null group and index -1 select the single reply object instead of a list entry.
    return readProject(r, project, nullptr, -1);
}

int KXWCOMMHLZORVA::GetRootProjects(KXWMsgQueue* receiver) {
    return submit("GetRootProjects", "", receiver, KXWCOMMUNICATION::GenCommID());
}

int KXWCOMMHLZORVA::OnGetRootProjects(int commId, KXArrayList<KXWZorvaProject_s>* projects) {
    return readProjectList(GetComm(), commId, "getRootProjects", projects);
}

// The tree is fetched one level at a time: GetRootProjects needs no id and gives the first level,
// then the szProjectId of an entry is passed here for the level below it.
int KXWCOMMHLZORVA::GetProjectChildren(const char* projectId, KXWMsgQueue* receiver) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr || projectId == nullptr) {
        return -1;
    }
    const int commId = KXWCOMMUNICATION::GenCommID();
    const int rc = comm->SetStringValue(commId, projectId, "projectId", "getProjectChildren");
    if (rc < 0) {
        return rc;
    }
    return submit("GetProjectChildren", "projectId ", receiver, commId);
}

int KXWCOMMHLZORVA::OnGetProjectChildren(int commId, KXArrayList<KXWZorvaProject_s>* projects) {
    return readProjectList(GetComm(), commId, "getProjectChildren", projects);
}

int KXWCOMMHLZORVA::AddProject(const char* projectName, const char* parentId,
                               KXWMsgQueue* receiver) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr || projectName == nullptr || parentId == nullptr) {
        return -1;
    }
    const int commId = KXWCOMMUNICATION::GenCommID();
    int rc = comm->SetStringValue(commId, projectName, "projectName", "addProject");
    rc |= comm->SetStringValue(commId, parentId, "parentId", "addProject");
    if (rc < 0) {
        return rc;
    }
    return submit("AddProject", "projectName parentId", receiver, commId);
}

int KXWCOMMHLZORVA::OnAddProject(int commId, KXWZorvaProject_s* project) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr || project == nullptr) {
        return -1;
    }
    // readProject cannot be used for this reply: the level arrives as "projectLevel" instead of
    // "projectLvl", and createTime is required. Fields that are not read here, such as
    // iHasChildren and iEditable, keep what the caller's record held.
    ReplyReader r(comm, commId, "addProject");
    int rc = 0;
    rc |= r.text(project->szProjectId, "projectId");
    rc |= r.text(project->szProjectName, "projectName");
    rc |= r.i32(&project->iOrder, "order");
    rc |= r.i32(&project->iLevel, "projectLevel");
    rc |= r.text(project->szParentId, "parentId");
    rc |= r.i64(&project->llCreateTime, "createTime");
    return rc;
}

int KXWCOMMHLZORVA::GetAllResourceInfo(const char* projectId, int devType, KXWMsgQueue* receiver) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr) {
        return -1;
    }
    const int commId = KXWCOMMUNICATION::GenCommID();
    std::string descriptor;
    int rc = 0;
    // With a project the descriptor names projectId and devType; with null it names devType alone,
    // and no projectId value is stored.
    if (projectId != nullptr) {
        rc |= comm->SetStringValue(commId, projectId, "projectId", "getAllResourceInfo");
        appendKey(&descriptor, "projectId");
    }
    rc |= comm->SetIntValue(commId, devType, "devType", "getAllResourceInfo");
    appendKey(&descriptor, "devType");
    if (rc < 0) {
        return rc;
    }
    return submit("GetAllResourceInfo", descriptor.c_str(), receiver, commId);
}

int KXWCOMMHLZORVA::OnGetAllResourceInfo(int commId, int32_t* devNum, int32_t* offlineNum,
                                         int32_t* abnormalNum) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr) {
        return -1;
    }
    ReplyReader r(comm, commId, "getAllResourceInfo");
    int rc = 0;
    // An output passed as null is not looked up at all, so its absence from the reply cannot fail
    // the call. A caller that wants only devNum gets 0 as long as that one value reads.
    if (devNum != nullptr) {
        rc |= r.i32(devNum, "devNum");
    }
    if (offlineNum != nullptr) {
        rc |= r.i32(offlineNum, "offlineNum");
    }
    if (abnormalNum != nullptr) {
        rc |= r.i32(abnormalNum, "abnormalNum");
    }
    return rc;
}

// ---- regions ----

int KXWCOMMHLZORVA::GetRootRegions(const char* projectId, int sysType, KXWMsgQueue* receiver) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr || projectId == nullptr) {
        return -1;
    }
    const int commId = KXWCOMMUNICATION::GenCommID();
    int rc = comm->SetStringValue(commId, projectId, "projectId", "getRootRegions");
    rc |= comm->SetIntValue(commId, sysType, "sysType", "getRootRegions");
    if (rc < 0) {
        return rc;
    }
    return submit("GetRootRegions", "projectId sysType ", receiver, commId);
}

int KXWCOMMHLZORVA::OnGetRootRegions(int commId, KXArrayList<KXWZorvaRegion_s>* regions) {
    // Passing true also fetches the media server fields. As with the project lists, regions are
    // appended to what the list already holds.
    return readRegionList(GetComm(), commId, "getRootRegions", true, regions);
}

int KXWCOMMHLZORVA::GetRegionChildren(int regionId, KXWMsgQueue* receiver) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr) {
        return -1;
    }
    const int commId = KXWCOMMUNICATION::GenCommID();
    const int rc = comm->SetIntValue(commId, regionId, "regionId", "getRegionChildren");
    if (rc < 0) {
        return rc;
    }
    return submit("GetRegionChildren", "regionId ", receiver, commId);
}

int KXWCOMMHLZORVA::OnGetRegionChildren(int commId, KXArrayList<KXWZorvaRegion_s>* regions) {
    return readRegionList(GetComm(), commId, "getRegionChildren", true, regions);
}

int KXWCOMMHLZORVA::GetRegionStatistics(const char* regionId, int containChildRegion,
                                        KXWMsgQueue* receiver) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr) {
        return -1;
    }
    const int commId = KXWCOMMUNICATION::GenCommID();
    std::string descriptor;
    int rc = 0;
    // The region id is text here, while GetRegionChildren takes it as an int, so an iRegionId from
    // a region record has to be converted first.
    if (regionId != nullptr) {
        rc |= comm->SetStringValue(commId, regionId, "regionId", "getRegionStatistics");
        appendKey(&descriptor, "regionId");
    }
    rc |=
        comm->SetIntValue(commId, containChildRegion, "containChildRegion", "getRegionStatistics");
    appendKey(&descriptor, "containChildRegion");
    if (rc < 0) {
        return rc;
    }
    return submit("GetRegionStatistics", descriptor.c_str(), receiver, commId);
}

int KXWCOMMHLZORVA::OnGetRegionStatistics(int commId, int32_t* totalMonitorNum,
                                          int32_t* onlineMonitorNum) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr) {
        return -1;
    }
    ReplyReader r(comm, commId, "getRegionStatistics");
    int rc = 0;
    // Null outputs are skipped as in OnGetAllResourceInfo; with both null the result is 0.
    if (totalMonitorNum != nullptr) {
        rc |= r.i32(totalMonitorNum, "totalMonitorNum");
    }
    if (onlineMonitorNum != nullptr) {
        rc |= r.i32(onlineMonitorNum, "onlineMonitorNum");
    }
    return rc;
}

int KXWCOMMHLZORVA::GetRootRegionsExcludeEmptyWithPermission(const char* projectId, int sysType,
                                                             int permissionType,
                                                             KXWMsgQueue* receiver) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr || projectId == nullptr) {
        return -1;
    }
    // One variable holds the method name so that every value is stored under the same text, which
    // the reader below must repeat exactly.
    const char* m = "getRootRegionsExcludeEmptyWithPermission";
    const int commId = KXWCOMMUNICATION::GenCommID();
    int rc = comm->SetStringValue(commId, projectId, "projectId", m);
    rc |= comm->SetIntValue(commId, sysType, "sysType", m);
    rc |= comm->SetIntValue(commId, permissionType, "permissionType", m);
    if (rc < 0) {
        return rc;
    }
    return submit("GetRootRegionsExcludeEmptyWithPermission", "projectId sysType permissionType ",
                  receiver, commId);
}

int KXWCOMMHLZORVA::OnGetRootRegionsExcludeEmptyWithPermission(
    int commId, KXArrayList<KXWZorvaRegion_s>* regions) {
    // Passing false leaves the media server fields of each region zero; use OnGetRootRegions when
    // they are needed.
    return readRegionList(GetComm(), commId, "getRootRegionsExcludeEmptyWithPermission", false,
                          regions);
}

int KXWCOMMHLZORVA::GetRegionChildrenExcludeEmptyWithPermission(int regionId, int permissionType,
                                                                KXWMsgQueue* receiver) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr) {
        return -1;
    }
    const char* m = "getRegionChildrenExcludeEmptyWithPermission";
    const int commId = KXWCOMMUNICATION::GenCommID();
    int rc = comm->SetIntValue(commId, regionId, "regionId", m);
    rc |= comm->SetIntValue(commId, permissionType, "permissionType", m);
    if (rc < 0) {
        return rc;
    }
    return submit("GetRegionChildrenExcludeEmptyWithPermission", "regionId permissionType ",
                  receiver, commId);
}

int KXWCOMMHLZORVA::OnGetRegionChildrenExcludeEmptyWithPermission(
    int commId, KXArrayList<KXWZorvaRegion_s>* regions) {
    // The method name must be the one its own builder stored under, not that of the root variant,
    // although both replies are read with the same field set.
    return readRegionList(GetComm(), commId, "getRegionChildrenExcludeEmptyWithPermission", false,
                          regions);
}

// ---- enterprises ----

int KXWCOMMHLZORVA::GetEnterpriseInfo(int enterpriseId, KXWMsgQueue* receiver) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr) {
        return -1;
    }
    const int commId = KXWCOMMUNICATION::GenCommID();
    const int rc = comm->SetIntValue(commId, enterpriseId, "enterpriseId", "getEnterpriseInfo");
    if (rc < 0) {
        return rc;
    }
    return submit("GetEnterpriseInfo", "enterpriseId ", receiver, commId);
}

int KXWCOMMHLZORVA::OnGetEnterpriseInfo(int commId, KXWZorvaEnterprise_s* enterprise) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr || enterprise == nullptr) {
        return -1;
    }
    ReplyReader r(comm, commId, "getEnterpriseInfo");
    return readEnterprise(r, enterprise, nullptr, -1);
}

int KXWCOMMHLZORVA::GetEnterpriseList(KXWMsgQueue* receiver) {
    return submit("GetEnterpriseList", "", receiver, KXWCOMMUNICATION::GenCommID());
}

int KXWCOMMHLZORVA::OnGetEnterpriseList(int commId,
                                        KXArrayList<KXWZorvaEnterprise_s>* enterprises) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr || enterprises == nullptr) {
        return -1;
    }
    // Clearing comes after the null checks, so a call refused there leaves the caller's list
    // unchanged. Once past them the old entries are gone, even if reading the reply then fails.
    enterprises->Clear();
    ReplyReader r(comm, commId, "getEnterpriseList");
    const int count = r.count("enterpriseId", kResultList);
    int rc = 0;
    for (int i = 0; i < count; ++i) {
        auto* enterprise = new KXWZorvaEnterprise_s();
        rc |= readEnterprise(r, enterprise, kResultList, i);
        // The owner value is read only for list entries, which is why it is not part of
        // readEnterprise. It is required here: an entry without it makes the result negative but
        // is still added.
        rc |= r.i32(&enterprise->iOwner, "owner", kResultList, i);
        if (enterprises->Add(enterprise) != 0) {
            delete enterprise;
            rc |= -1;
        }
    }
    return rc;
}
