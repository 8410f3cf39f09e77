#pragma once

#include <cstdint>
#include <memory>

#include "comm/kxwcommhl.h"
#include "comm/kxwzorvarecords.h"
#include "util/kxwmutex.h"

class CommConfig;
struct KXWMsgQueue;

constexpr int KXWZORVA_REQUEST_TEXT_SIZE = 65536;
// The flag word of a management-server context: the HTTPS client pool and the management URL
// form (method appended to the module path, session token as cookie, own origin as referrer).
constexpr int KXWZORVA_PROTOCOL = 0x40800;

// The client of the management server's HTTPS JSON API. One instance talks to one server at
// the address and port the user gives; the certificate pattern names the TLS store's domain
// entry that verifies the server (a server whose certificate does not verify is reached only
// when the user has pinned its certificate for that address and port in the store).
//
// Each API method has a request operation (builder) that stores its values under a fresh comm
// id and submits the method, returning the comm id or a negative code (nothing is sent then),
// and usually a reply operation (reader, On + the builder's name) that the caller runs with that
// comm id after the completion message has arrived. Readers copy the reply into records: texts
// cut to their field, counts never past an array, new list entries zero-filled and appended.
//
// Threads: builders and readers run on the calling task's thread; the engine's executor sends
// and parses. Two tasks may share an instance: their requests stay apart by comm id. The
// session (signed-in flag and token) lives in the engine context; the token is never logged.
class KXWCOMMHLZORVA : public KXWCOMMHL {
public:
    // `schema`: the management server's loaded schema (owned by the caller, outlives the
    // client); `address`: IP or host name; `certificatePattern`: the TLS store's domain entry.
    KXWCOMMHLZORVA(const CommConfig* schema, const char* address, int port,
                   const char* certificatePattern);
    ~KXWCOMMHLZORVA() override;
    KXWCOMMHLZORVA(const KXWCOMMHLZORVA&) = delete;
    KXWCOMMHLZORVA& operator=(const KXWCOMMHLZORVA&) = delete;

    // ---- sign-in and account ----
    // `enterpriseCode` is not used by this server; `loginType` 1 or 2 (2 adds the app identity).
    virtual int Login(const char* username, const char* password, const char* enterpriseCode,
                      const char* appType, const char* terminalUUID, int loginType,
                      KXWMsgQueue* receiver);
    // The lock-out state of a sign-in reply (both sign-in forms).
    virtual int OnLogin(int32_t* remainInputTimes, int64_t* remainLockTime, int32_t* statusCode,
                        int32_t* clientLimit, int commId);
    // Signs in with the token stored beforehand (SetToken), sent as the request's cookie.
    virtual int TokenLogin(KXWMsgQueue* receiver);
    virtual int Logout(KXWMsgQueue* receiver);
    virtual int RegisterUser(const KXWZorvaUser_s* user, KXWMsgQueue* receiver);
    virtual int SetOwnPassword(const char* userName, const char* oldPassword,
                               const char* newPassword, KXWMsgQueue* receiver);
    virtual int SetOwnInfo(const char* username, const char* realName, const char* email,
                           const char* phone, KXWMsgQueue* receiver);
    virtual int GetCurrentUser(KXWMsgQueue* receiver);
    virtual int OnGetCurrentUser(KXWZorvaUser_s* user, int commId);

    // ---- projects, regions, enterprises ----
    virtual int SetCurrentProject(const char* projectId, KXWMsgQueue* receiver);
    virtual int OnSetCurrentProject(int commId, KXWZorvaProject_s* project);
    virtual int GetRootProjects(KXWMsgQueue* receiver);
    virtual int OnGetRootProjects(int commId, KXArrayList<KXWZorvaProject_s>* projects);
    virtual int GetProjectChildren(const char* projectId, KXWMsgQueue* receiver);
    virtual int OnGetProjectChildren(int commId, KXArrayList<KXWZorvaProject_s>* projects);
    // `projectId` may be null: the counters of everything the user sees.
    virtual int GetAllResourceInfo(const char* projectId, int devType, KXWMsgQueue* receiver);
    // Each output may be null.
    virtual int OnGetAllResourceInfo(int commId, int32_t* devNum, int32_t* offlineNum,
                                     int32_t* abnormalNum);
    virtual int GetRootRegions(const char* projectId, int sysType, KXWMsgQueue* receiver);
    virtual int OnGetRootRegions(int commId, KXArrayList<KXWZorvaRegion_s>* regions);
    virtual int GetRegionChildren(int regionId, KXWMsgQueue* receiver);
    virtual int OnGetRegionChildren(int commId, KXArrayList<KXWZorvaRegion_s>* regions);
    // `regionId` may be null: the counters of the whole tree.
    virtual int GetRegionStatistics(const char* regionId, int containChildRegion,
                                    KXWMsgQueue* receiver);
    virtual int OnGetRegionStatistics(int commId, int32_t* totalMonitorNum,
                                      int32_t* onlineMonitorNum);
    virtual int GetRootRegionsExcludeEmptyWithPermission(const char* projectId, int sysType,
                                                         int permissionType, KXWMsgQueue* receiver);
    virtual int OnGetRootRegionsExcludeEmptyWithPermission(int commId,
                                                           KXArrayList<KXWZorvaRegion_s>* regions);
    virtual int GetRegionChildrenExcludeEmptyWithPermission(int regionId, int permissionType,
                                                            KXWMsgQueue* receiver);
    virtual int OnGetRegionChildrenExcludeEmptyWithPermission(
        int commId, KXArrayList<KXWZorvaRegion_s>* regions);
    virtual int GetEnterpriseInfo(int enterpriseId, KXWMsgQueue* receiver);
    virtual int OnGetEnterpriseInfo(int commId, KXWZorvaEnterprise_s* enterprise);
    virtual int GetEnterpriseList(KXWMsgQueue* receiver);
    // Clears the caller's list first: it holds only this reply's enterprises afterwards.
    virtual int OnGetEnterpriseList(int commId, KXArrayList<KXWZorvaEnterprise_s>* enterprises);

    // ---- core ----
    // Reads a top-level int of the reply stored under the comm id. 0, or negative when absent.
    virtual int GetResponseInt(int32_t* out, const char* key, int commId, const char* method);
    // Submits a method whose values are stored under `commId` to the path of its module and
    // version (KXWZorvaMakeUrlPath). The comm id, or a negative code.
    virtual int SendRequest(const char* descriptor, int timeout, KXWMsgQueue* receiver,
                            const char* method, const char* module, int version, int commId,
                            int appFlag, int productWord);
    // Nothing to pass through on this server: 0.
    virtual int SendPassthrough();

    // ---- trust of a server whose certificate does not verify ----
    // The SHA-256 fingerprint ("AB:CD:...", KXSSL_FINGERPRINT_TEXT_SIZE bytes) of the
    // certificate the server at this client's address and port presents, verified or not, for
    // the user to compare before trusting it. Connects on the calling thread, at most timeoutMs.
    // 0, or -1 when no certificate was seen.
    int GetServerFingerprint(char* out, int timeoutMs);
    // Trusts the certificate of that fingerprint for exactly this address and port (a pin in the
    // TLS store), or forgets the trust; the kept connections are reset on the executor's next
    // pass. 0, or -1 for a bad fingerprint (or no pin to forget).
    int TrustServerCertificate(const char* fingerprintHex);
    int UntrustServerCertificate();

    int AddProject(const char* projectName, const char* parentId, KXWMsgQueue* receiver);
    int OnAddProject(int commId, KXWZorvaProject_s* project);

protected:
    // Submits the catalogued method of an operation (module, version, timeout, path word from
    // the method table) with the values stored under `commId`.
    int submit(const char* operation, const char* descriptor, KXWMsgQueue* receiver, int commId,
               int version = 0);

    // The text of a prepared request that the hosted variant wraps; guarded by m_passthroughLock.
    std::unique_ptr<char[]> m_requestText;
    KXWMutex m_passthroughLock = nullptr;
};
