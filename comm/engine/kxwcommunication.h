#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "comm/engine/clientpool.h"
#include "comm/engine/commconfig.h"
#include "comm/engine/commvaluepage.h"
#include "comm/engine/kxwcommmethod.h"
#include "util/base/kxwidgenerator.h"
#include "util/base/kxwmutex.h"
#include "util/base/kxwthread.h"
#include "util/net/kxhttpclient.h"

struct cJSON;
class KX_TCPCLIENT;
class KX_SSLCLIENT;
struct KXWMsgQueue;
struct MBUFFERSYS;

// Protocol flag word bits.
constexpr int32_t KXWCOMM_PROTOCOL_MSGID = 0x1;
constexpr int32_t KXWCOMM_PROTOCOL_DEVICE = 0x2;
constexpr int32_t KXWCOMM_PROTOCOL_CLOUD = 0x4;
constexpr int32_t KXWCOMM_PROTOCOL_APP_TOKEN = 0x8;
constexpr int32_t KXWCOMM_PROTOCOL_TOKEN_QUERY = 0x10;
constexpr int32_t KXWCOMM_PROTOCOL_SEQ_ENVELOPE = 0x20;
constexpr int32_t KXWCOMM_PROTOCOL_APP_PATH = 0x40;
constexpr int32_t KXWCOMM_PROTOCOL_SECURITY = 0x80;
constexpr int32_t KXWCOMM_PROTOCOL_MSG_ALARM = 0x100;
constexpr int32_t KXWCOMM_PROTOCOL_SIGNED = 0x200;
constexpr int32_t KXWCOMM_PROTOCOL_BIZ_TOKEN = 0x400;
constexpr int32_t KXWCOMM_PROTOCOL_SERVER = 0x800;
constexpr int32_t KXWCOMM_PROTOCOL_MODULE_TOKEN = 0x1000;
constexpr int32_t KXWCOMM_PROTOCOL_ERROR_CODE = 0x2000;
constexpr int32_t KXWCOMM_PROTOCOL_TCP = 0x10000;
constexpr int32_t KXWCOMM_PROTOCOL_HTTP = 0x20000;
constexpr int32_t KXWCOMM_PROTOCOL_HTTPS = 0x40000;
constexpr int32_t KXWCOMM_PROTOCOL_SYSBUFFER = 0x80000;
constexpr int32_t KXWCOMM_PROTOCOL_TCP_SHORT = 0x100000;
// Replies carry "error_code"; push runs; the request log shows the URL.
constexpr int32_t KXWCOMM_PROTOCOL_MASK_ERROR_CODE = 0x3D56;
constexpr int32_t KXWCOMM_PROTOCOL_MASK_PUSH = 0x834;
constexpr int32_t KXWCOMM_PROTOCOL_MASK_LOG_URL = 0x3C00;

constexpr int KXWCOMM_TEXT_SIZE = 288;
// Session tokens (and business tokens) up to 1023 characters: management servers send session
// cookies far longer than 63 characters, and a cookie arrives in one HTTP header slot, so the
// token holds whatever that slot can hold.
constexpr int KXWCOMM_TOKEN_SIZE = KXHTTP_HEADER_VALUE_SIZE;
constexpr int KXWCOMM_EXTRA_QUERY_CHARS = 2048;
constexpr int KXWCOMM_PEER_RECORDS = 64;
// A push frame: the 2-byte length and up to 65535 bytes of text.
constexpr int KXWCOMM_PUSH_FRAME_MAX = 2 + 0xFFFF;
constexpr int KXWCOMM_PUSH_BUFFER_SIZE = KXWCOMM_PUSH_FRAME_MAX + 1;
constexpr int KXWCOMM_WIRE_BUFFER_SIZE = 65536;
constexpr int KXWCOMM_DEFAULT_TIMEOUT = 10000;
// Result error of a sign-in whose reply, though accepted by the server, left no session token
// the client can use (none, or one too long to keep whole): the client is not signed in.
constexpr int KXWCOMM_ERROR_NO_TOKEN = -6;
constexpr int KXWCOMM_DATA_STATE_RECEIVING = 7;  // a "getmediadata" reply announced the data
constexpr int KXWCOMM_DATA_STATE_IDLE = 8;

// The in-process rings of the stream-service link.
struct KXWStreamLink {
    int32_t iWaitTimeout;
    int64_t iWaitStart;  // -1 not waiting
    MBUFFERSYS* pReplyRing;
    MBUFFERSYS* pRequestRing;
    MBUFFERSYS* pPushRing;
};

// Fixed endpoints and words of the request builder. The defaults come from the built-in
// settings (util/kxwbuiltinsecrets.h); tests and special builds put their own in place.
struct KXWCommRequestSettings {
    char szUserAgent[KXWCOMM_TEXT_SIZE];
    // 40 lower-case hex digits shared with the cloud service (the signed URL form).
    char szAppSecret[KXWCOMM_TEXT_SIZE];
    // Feedback hosts: the first for a configured host holding the first domain word, the
    // second for the second word, the third otherwise.
    char aszFeedbackDomainWord[2][KXWCOMM_TEXT_SIZE];
    char aszFeedbackHost[3][KXWCOMM_TEXT_SIZE];
    char szServiceHost[KXWCOMM_TEXT_SIZE];
};

constexpr int KXWCOMM_HEAD_HEADERS = 8;
// Room for the longest header the engine composes: a whole token with the app-token suffix
// (";tokenType=appToken"), so that no token goes out cut.
constexpr int KXWCOMM_HEADER_VALUE_SIZE = KXWCOMM_TOKEN_SIZE + 32;

// What one HTTP request carries besides its body: the URL (path and query), the host when a
// comm goes elsewhere than the configured server, and the header slots to fill.
// The URL forms carry the token in the query beside a path of up to a text's length.
constexpr int KXWCOMM_HEAD_URL_SIZE = KXWCOMM_TEXT_SIZE + KXWCOMM_TOKEN_SIZE + 64;

struct KXWRequestHead {
    char szURL[KXWCOMM_HEAD_URL_SIZE];
    char szHost[KXWCOMM_TEXT_SIZE];  // empty: the configured host
    int32_t iHeaderCount;
    int32_t aiHeader[KXWCOMM_HEAD_HEADERS];
    char aszHeader[KXWCOMM_HEAD_HEADERS][KXWCOMM_HEADER_VALUE_SIZE];
};

// Appends "?" (or "&" when the URL holds one) and the text when the text is not empty and the
// result fits `capacity` bytes with its terminator. 0 appended or nothing to do, -1 no room.
int AppendExtraQuery(char* url, int capacity, const char* text);

struct KXWPeerRecord {
    int32_t iCommID;  // -1 free
    int64_t iTick;
    char szPeerIP[KXWCOMM_PEER_IP_SIZE];
    const char* pcSuccess;
};

// The engine context: one per connection to a device, the cloud-account service, the management
// server or the stream service. Binds a loaded schema to a server address and a protocol word;
// keeps the request and response value stores, the method queue, the transports and the session
// texts. Created on the heap by its owner and unregistered from the executor before deletion.
//
// Locks: the context lock guards the method queue, the peer records, result posting and the
// session texts (token, user name, password, bizToken, extra query), which callers write and
// the executor thread reads. The value stores lock themselves.
class KXWCOMMUNICATION {
public:
    KXWCOMMUNICATION();
    ~KXWCOMMUNICATION();
    KXWCOMMUNICATION(const KXWCOMMUNICATION&) = delete;
    KXWCOMMUNICATION& operator=(const KXWCOMMUNICATION&) = delete;

    // ---- construction and configuration ----
    int Init(const CommConfig* schema, const char* pcIPDomain, int iPort, const char* tlsParam);
    int SetProtocol(int iProtocol, int serial);
    int SetUserName(const char* text);
    int SetToken(const char* text);
    int SetPassword(const char* text);
    int SetBizToken(const char* text);
    int SetExtraQuery(const char* text);
    int SetNumericToken(int token);
    int SetLoggedIn(int loggedIn);
    int IsLoggedIn() const;
    int IsInited() const { return bInit; }
    int ClearToken();
    int SetOutQueue(KXWMsgQueue* queue);
    int SetDefaultTimeout(int ms);
    int SetLogLevel(int level);
    int SetIdGenerator(KXWIdGenerator* generator);
    int SetStreamBuffers(const KXWStreamLink* link);
    int SetDataBuffer(MBUFFERSYS* ring);
    int SetDataPort(int port);

    const CommConfig* GetCommConfig() const { return m_pSchema; }
    // Text getters copy into the caller's buffer: KXWCOMM_TOKEN_SIZE bytes for the token,
    // KXWCOMM_TEXT_SIZE for the others, KXWCOMM_EXTRA_QUERY_CHARS + 1 for the extra query.
    int GetToken(char* out);
    int GetBizToken(char* out);
    int GetUserName(char* out);
    int GetPassword(char* out);
    int GetIPDomain(char* out);
    int GetTLSParam(char* out);
    int GetExtraQuery(char* out);
    int GetPort() const { return m_iPort; }
    int GetNumericToken();
    KXWMsgQueue* GetOutQueue() const { return m_pOutQueue; }
    int GetLockInfo(int* code, int* time, int* maxTime) const;
    int GetClientLimit() const { return m_iClientLimit; }
    int GetProtocol() const { return m_iProtocol; }
    int GetSerial() const { return m_iSerial; }
    int GetDefaultTimeout() const { return m_iDefaultTimeout; }
    int GetLogLevel() const { return m_iLogLevel; }

    static int GenCommID();

    // Success text (KXWCOMM_MESSAGE_SIZE bytes) and peer address (KXWCOMM_PEER_IP_SIZE) of a
    // finished request; the record is freed.
    int GetSuccessMessage(int commId, char* text, char* ip);
    // Files the peer address or the success text (null: kept) of a request in its record: the
    // record of the comm id, else a free one, else the one updated longest ago.
    int SetPeerRecord(int commId, const char* peerIp, const char* success);
    // Display name of an enum value (KXWCOMM_DISPLAY_SIZE bytes); a null group: top-level key.
    int GetDisplayName(char* out, int valueIndex, const char* key, const char* group,
                       const char* comm) const;
    int GetMaximumForEntry(int* out, const char* key, const char* group, const char* comm) const;
    int GetEntryByTag(const CommEntry** out, const CommTag* tag) const;

    // ---- tags ----
    int GenTag4ArrayValue(CommTag* tag, int index, const char* key, const char* comm);
    int GenTag4Value(CommTag* tag, int instance, const char* key, const char* group,
                     const char* comm);
    int GenTag4ValueInGroupArray(CommTag* tag, int instance, int element, const char* key,
                                 const char* group, const char* comm);

    // ---- setters (request store) ----
    int SetIntValue(int commId, int value, const char* key, const char* comm);
    int SetIntArrayValue(int commId, int value, int index, const char* key, const char* comm);
    int SetIntValueInGroup(int commId, int value, const char* key, const char* group,
                           const char* comm);
    int SetIntValueAt(int commId, int value, int instance, const char* key, const char* group,
                      const char* comm);
    int SetIntValueInGroupArray(int commId, int value, int instance, int element, const char* key,
                                const char* group, const char* comm);
    int SetStringValue(int commId, const char* value, const char* key, const char* comm);
    int SetStringArrayValue(int commId, const char* value, int index, const char* key,
                            const char* comm);
    int SetStringValueInGroup(int commId, const char* value, const char* key, const char* group,
                              const char* comm);
    int SetStringValueAt(int commId, const char* value, int instance, const char* key,
                         const char* group, const char* comm);
    int SetStringValueInGroupArray(int commId, const char* value, int instance, int element,
                                   const char* key, const char* group, const char* comm);
    int SetLongValue(int commId, int64_t value, const char* key, const char* comm);
    int SetLongArrayValue(int commId, int64_t value, int index, const char* key, const char* comm);
    int SetLongValueInGroup(int commId, int64_t value, const char* key, const char* group,
                            const char* comm);
    int SetLongValueAt(int commId, int64_t value, int instance, const char* key, const char* group,
                       const char* comm);
    int SetLongValueInGroupArray(int commId, int64_t value, int instance, int element,
                                 const char* key, const char* group, const char* comm);
    // A value of instance `instance` of a table nested in instance `parent` of its outer table
    // (a group key of type t): the request then carries, in each outer entry, only the inner
    // entries of that parent, numbered from 0 per parent. Checks, log lines and the drop of the
    // comm id's values on a refusal are those of the other setters.
    int SetIntValueAtParent(int commId, int value, int parent, int instance, const char* key,
                            const char* group, const char* comm);
    int SetStringValueAtParent(int commId, const char* value, int parent, int instance,
                               const char* key, const char* group, const char* comm);
    int SetLongValueAtParent(int commId, int64_t value, int parent, int instance, const char* key,
                             const char* group, const char* comm);

    // ---- getters (response store; each value can be read once) ----
    int GetIntValue(int* out, const char* key, int commId, const char* comm);
    int GetIntArrayValue(int* out, int index, const char* key, int commId, const char* comm);
    int GetIntValueInGroup(int* out, const char* key, const char* group, int commId,
                           const char* comm);
    int GetIntValueAt(int* out, int instance, const char* key, const char* group, int commId,
                      const char* comm);
    int GetIntValueInGroupArray(int* out, int instance, int element, const char* key,
                                const char* group, int commId, const char* comm);
    // Text getters: `out` holds the entry's maximum length + 1 bytes.
    int GetStringValue(char* out, const char* key, int commId, const char* comm);
    int GetStringArrayValue(char* out, int index, const char* key, int commId, const char* comm);
    int GetStringValueInGroup(char* out, const char* key, const char* group, int commId,
                              const char* comm);
    int GetStringValueAt(char* out, int instance, const char* key, const char* group, int commId,
                         const char* comm);
    int GetStringValueInGroupArray(char* out, int instance, int element, const char* key,
                                   const char* group, int commId, const char* comm);
    // The same for a caller whose buffer is smaller than the entry's maximum (or whose entry
    // has no maximum): the limit is outSize - 1 when that is smaller. Instance and element -1
    // and a null group select the simpler forms.
    int GetStringValueBounded(char* out, int outSize, int instance, int element, const char* key,
                              const char* group, int commId, const char* comm);
    int GetLongValue(int64_t* out, const char* key, int commId, const char* comm);
    int GetLongArrayValue(int64_t* out, int index, const char* key, int commId, const char* comm);
    int GetLongValueInGroup(int64_t* out, const char* key, const char* group, int commId,
                            const char* comm);
    int GetLongValueAt(int64_t* out, int instance, const char* key, const char* group, int commId,
                       const char* comm);
    int GetLongValueInGroupArray(int64_t* out, int instance, int element, const char* key,
                                 const char* group, int commId, const char* comm);

    int GetInstanceCount(const char* key, const char* group, int commId, const char* comm);
    int GetArrayCount(const char* key, int commId, const char* comm);
    int GetArrayCountAt(int instance, const char* key, const char* group, int commId,
                        const char* comm);
    int GetInstanceSuffix(int* out, int instance, const char* key, const char* group, int commId,
                          const char* comm);
    int GetSubkeyInstanceIdx(int* out, int instance, int element, const char* key,
                             const char* group, int commId, const char* comm);
    // `*count` is the capacity of `out` on entry and the number written on return.
    int GetInstanceList(int* count, int* out, const char* key, const char* group, int commId,
                        const char* comm);

    // ---- checks ----
    int CheckIntValue(int value, const CommEntry* entry) const;
    int CheckStringValue(const char* text, const CommEntry* entry) const;
    int CheckLongValue(int64_t value, const CommEntry* entry) const;
    // `text` (KXWCOMM_MESSAGE_SIZE bytes, may be null) gets the property error text.
    int CheckValue(const char* value, const char* key, const char* group, const char* comm,
                   char* text) const;
    int CheckValueOfKey(const char* value, const char* key, const char* comm, char* text) const;
    int CheckIntValueInGroup(int value, const char* key, const char* group, const char* comm,
                             char* text) const;
    int CheckIntValueOfKey(int value, const char* key, const char* comm, char* text) const;
    int CheckLongValueInGroup(int64_t value, const char* key, const char* group, const char* comm,
                              char* text) const;
    int CheckLongValueOfKey(int64_t value, const char* key, const char* comm, char* text) const;

    // ---- request building ----
    int SetRequestSettings(const KXWCommRequestSettings* settings);
    const KXWCommRequestSettings& GetRequestSettings() const { return m_requestSettings; }
    // One JSON document for every comm of the method (caller frees the root with cJSON_Delete).
    int CreateJSONRoot(cJSON** root, CommMethod* method);
    int AddEntryToJSON(int commId, const CommTag* tag, cJSON* target);
    // The wire text into a KXWCOMM_WIRE_BUFFER_SIZE buffer: the JSON text and its NUL, or for a
    // push method the 2-byte big-endian length and the text. `length` (may be null) gets the
    // bytes to send. 0, or -1 (nothing usable in the buffer).
    int BuildRequestText(char* buffer, CommMethod* method, int* length = nullptr);
    // Request values of the comm id stored for the group key (a table's instance count).
    int CountRequestInstances(const char* key, const char* group, int commId, const char* comm);
    // URL, host and headers of an HTTP or HTTPS method (consumes the "timespan" value of the
    // security form and may clear the token of a "logout").
    int BuildRequestHead(CommMethod* method, KXWRequestHead* head);

    // ---- response parsing ----
    // 0, -1 (null argument or not JSON), -7 (seq envelope: the reply answers another request).
    int ParseResponse(const char* text, CommMethod* method);
    // 4 when the method goes on to its result, 5 when it was finished here.
    int HandleSignInResponse(CommMethod* method);
    int StoreResponseValue(int commId, const CommTag* tag, const cJSON* item);
    int StoreResponseItem(int commId, const CommTag* tag, const cJSON* item);
    int StoreResponseGroup(int commId, int groupIdx, int commIdx, const cJSON* item);
    // The 64 KB wire buffer, allocated on first use (executor thread only).
    char* WireBuffer();

    // ---- push channel and network (kxwpushchannel.cpp) ----
    // Starts the connect of the TLS push channel on its own thread; the connect result goes to
    // the init out-queue as (iSSLCommID, result, result). iSSLCommID, or -1.
    int EnablePush(const char* server, int port, KXWMsgQueue* pushOutQueue,
                   KXWMsgQueue* initOutQueue, int heartbeatMs);
    // The stream service's push ring as the channel: no thread, no login.
    int EnablePushOnLink(KXWMsgQueue* pushOutQueue, int heartbeatMs);
    // Clears the queues and the flags at once; the executor thread closes the TLS client on
    // its next push sweep.
    int DisablePush();
    // One push sweep (executor thread).
    int ExecutePush();
    // One step of a push method, or of the receive side for null (executor thread).
    int PushMessageStateMachine(CommMethod* method);
    int IsPushInited() const { return bPushInited; }
    // After a network change: keep-alive connections are closed (executor lock held).
    int NetworkChanged();
    // From a caller's thread: the executor thread resets the client pool on its next pass.
    int RequestPoolReset();
    // New server address, port and TLS parameter, then a pool reset as above: 0, or -1 for a
    // null or over-long address.
    int SetServerAddress(const char* ipOrDomain, int port, const char* tlsParam);

private:
    static intptr_t pushConnectEntry(void* self);
    void pushConnect();
    void joinPushConnect();
    int pushReceiveFrame();
    int pushReceiveLink();
    int pushReceiveTls();
    void pushDeliver(const char* text);
    int pushSendLink(CommMethod* method);
    int pushSendTls(CommMethod* method);
    int pushParseReply(CommMethod* method);
    // Posts (0, -5, 0) to the push out-queue once and disables the channel, closing the client.
    void pushBroken();
    void disablePushNow();
    void finishPushSilently(CommMethod* method);
    CommMethod* currentPushMethod();

public:
    // ---- results ----
    // Posts (comm id, error code, rval) to the receiver, or to the out-queue for null. Takes
    // no lock of its own: callers hold the context lock.
    int PostResult(int commId, KXWMsgQueue* receiver, int errorCode, int rval);
    // Posts the method's result (or its inner methods') and frees its slot, under the lock.
    int FinishMethod(CommMethod* method, int errorCode, int rval);
    int IsIdle();
    // What a queued method wakes: the executor that runs this context ends its wait between
    // passes. Shared, so that the context and the executor may end in either order. Its Wake
    // is called with the context's lock held and takes no lock but leaf ones.
    class Waker {
    public:
        virtual ~Waker() = default;
        virtual void Wake() = 0;
    };
    // Null clears it.
    void SetWaker(std::shared_ptr<Waker> waker);
    // The sockets of the exchanges under way, for the executor's wait between passes: the
    // connection of every HTTP command method waiting on it, and the command connection of a
    // TCP exchange, go into `readSet`, and into `writeSet` too while there is a request to send
    // or a connect to finish. The sockets added, or -1 when an exchange under way waits on
    // something else (a ring, a body sink, the push channel), which only a timed pass serves.
    int FillWaitSets(KXSocketSet* readSet, KXSocketSet* writeSet);
    // Frees a prepared (calloc'd) method and every method prepared inside it.
    static void FreePreparedChain(CommMethod* method);

    // ---- method execution (kxwmethodstate.cpp) ----
    // One executor pass: expiries, cancellations, then one step of each running method (the
    // current one of a serial context, every one of a parallel context).
    int ExecuteMethods();
    // The method's steps, one after the other while each ends without waiting on its
    // transport (at most four); the new execute state (5 once the method has finished).
    int MethodExecuteStateMachine(CommMethod* method);
    // One step of the method; the new execute state.
    int methodStep(CommMethod* method);
    int MethodExecuteSend(CommMethod* method, const char* text);
    int MethodExecuteRecv(CommMethod* method);
    int MethodExecuteParse(CommMethod* method);

    // ---- method queue ----
    int CallMethod(const MethodOption* option);
    int CallCommand(int kind, const char* descriptor, int timeout, KXWMsgQueue* receiver,
                    const char* comm, int commId);
    int CallCommandDefault(int kind, const char* descriptor, const char* comm, int commId);
    int CallCommandNoReceiver(int kind, const char* descriptor, int timeout, const char* comm,
                              int commId);
    int CallMethodWithURL(int kind, const char* urlPath, const char* descriptor, int timeout,
                          KXWMsgQueue* receiver, const char* comm, int commId, const char* shareId,
                          int trustee, int anonymous);
    int CallPlainMethod(const char* descriptor, int timeout, KXWMsgQueue* receiver,
                        const char* comm, int commId);
    int CallPlainMethod(const char* descriptor, const char* comm, int commId);
    int CallPlainMethod(const char* descriptor, int timeout, const char* comm, int commId);
    int CallPreparedMethod(KXWCOMMUNICATION* forward, CommMethod* prepared, int kind,
                           const char* descriptor, int timeout, KXWMsgQueue* receiver,
                           const char* comm, int commId);
    int CallPassthroughMethod(KXWCOMMUNICATION* forward, CommMethod* prepared,
                              const char* descriptor, const char* urlPath, int timeout,
                              KXWMsgQueue* receiver, const char* comm, int commId);
    int CallPassthroughMethod(KXWCOMMUNICATION* forward, CommMethod* prepared,
                              const char* descriptor, const char* comm, int commId);
    int CallPassthroughMethod(KXWCOMMUNICATION* forward, CommMethod* prepared,
                              const char* descriptor, int timeout, KXWMsgQueue* receiver,
                              const char* comm, int commId);
    int CallPassthroughMethod(KXWCOMMUNICATION* forward, CommMethod* prepared,
                              const char* descriptor, int timeout, const char* comm, int commId);
    int CallPushMethod(const char* descriptor, int timeout, KXWMsgQueue* receiver, const char* comm,
                       int commId);
    int CallRawMethod(int type, const char* url, MBUFFERSYS* ring, KXWMsgQueue* receiver,
                      const char* comm, int commId);
    int CancelMethod(int commId);
    int CancelPassthroughMethods(KXWCOMMUNICATION* forward);
    int AddMethodQueueBlock(MethodQueueBlock* block);
    int ExpireMethodQueue();
    int ParseMethod(CommMethod* method, const char* descriptor, const char* comm);
    // The slot holding the comm id (null when none); the caller holds the context lock.
    CommMethod* FindMethodLocked(int commId);
    // Blocks in the chain, the first included.
    int GetMethodQueueBlockCount();

    void Lock() { KXWMutexLock(&m_lock); }
    void Unlock() { KXWMutexUnlock(&m_lock); }

    // Logs under module 1 with the context's address, filtered by the context's level.
    void Log(int level, const char* format, ...) const __attribute__((format(printf, 3, 4)));

    // ---- fields, in the order the engine keeps them ----
    KXWIdGenerator* m_pIdGenerator = nullptr;
    int32_t bInit = 0;
    int32_t bLoggedIn = 0;
    int32_t m_iLogLevel = 4;
    CommValuePage m_requestValues;
    CommValuePage m_responseValues;
    ClientPool m_clientPool;
    MethodQueueBlock m_methodQueue;
    KXWPeerRecord m_peers[KXWCOMM_PEER_RECORDS];
    KXWMsgQueue* m_pOutQueue = nullptr;
    char m_szExtraQuery[KXWCOMM_EXTRA_QUERY_CHARS + 1];
    int32_t m_iDefaultTimeout = KXWCOMM_DEFAULT_TIMEOUT;
    char pcIPDomain[KXWCOMM_TEXT_SIZE];
    char m_szTLSParam[KXWCOMM_TEXT_SIZE];
    char m_szUserName[KXWCOMM_TEXT_SIZE];
    char m_szPassword[KXWCOMM_TEXT_SIZE];
    char m_szToken[KXWCOMM_TOKEN_SIZE];
    char m_szBizToken[KXWCOMM_TOKEN_SIZE];
    int32_t m_iSerial = 0;
    int32_t m_iPort = 0;
    int32_t m_iProtocol = 0;
    int32_t m_iDataState = 0;
    int32_t m_iLockCode = 0;
    int32_t m_iLockTime = 0;
    int32_t m_iLockMaxTime = 0;
    int32_t m_iClientLimit = 0;
    // Push channel. The connect thread touches only the TLS client (under m_pushClientLock)
    // and the init out-queue (under the context lock); the rest is the executor thread's.
    int32_t iSSLCommID = -1;
    char m_szPushServer[KXWCOMM_TEXT_SIZE];
    int32_t iPushPort = 0;
    KXWMsgQueue* pPushOutQueue = nullptr;  // both queues: written under the context lock
    KXWMsgQueue* pInitOutQueue = nullptr;
    std::unique_ptr<KX_SSLCLIENT> m_pPushClient;
    // A whole frame of the 16-bit length and a terminator; allocated by EnablePush.
    std::unique_ptr<char[]> m_pushBuffer;
    // The frame of the push method being sent (its own buffer: the wire buffer is lent to
    // other methods between passes).
    std::unique_ptr<char[]> m_pushSendBuffer;
    CommMethod m_pushMethod;
    int32_t m_iPushReceived = 0;
    int32_t m_iPushSent = 0;
    int32_t m_iPushSendLength = 0;
    std::atomic<int32_t> bPushInited{0};
    std::atomic<int32_t> bPush{0};
    std::atomic<int32_t> m_iPushCloseRequested{0};
    std::atomic<int32_t> iHeartbeat{0};
    KXWMutex m_pushClientLock = nullptr;
    KXWThread m_pushConnectThread{};
    bool m_bPushConnectStarted = false;  // caller threads
    std::atomic<int32_t> m_iPoolResetRequested{0};
    // Counts enables (under the context lock); the sweep that finds its channel broken disables
    // only the enable it was serving, never a newer one a caller just made.
    int32_t m_iPushGeneration = 0;
    int32_t m_iPushSweepGeneration = 0;  // executor thread
    KXWStreamLink m_streamLink;
    std::unique_ptr<KX_TCPCLIENT> pCommandClient;
    std::unique_ptr<KX_TCPCLIENT> m_dataClient;
    int32_t m_iDataPort = 0;
    int64_t m_iDataExpectedSize = 0;
    // Bytes of the current download received so far: the owner may have read some of them
    // out of the ring already (after a "ring full" result).
    int64_t m_iDataReceivedSize = 0;
    int32_t m_iWireReceived = 0;
    int32_t m_iWireSent = 0;
    int32_t m_iDataCommID = -1;
    KXWMsgQueue* m_pDataReceiver = nullptr;
    MBUFFERSYS* m_pDataRing = nullptr;
    char m_szURL[KXWCOMM_TEXT_SIZE];
    CommMethod* m_pCurrentMethod = nullptr;
    KXWMutex m_lock = nullptr;
    std::shared_ptr<Waker> m_waker;  // guarded by m_lock
    const CommConfig* m_pSchema = nullptr;
    // The wire buffer is allocated by the transport on its first request, so an idle context
    // does not carry 64 KB.
    std::unique_ptr<char[]> m_wireBuffer;
    KXWCommRequestSettings m_requestSettings;
    // Bytes of the request text in the wire buffer (TCP and stream-service transports).
    int32_t m_iWireLength = 0;

private:
    enum class ValueKind { Int, Long, Text };
    struct Names;
    int setValue(ValueKind kind, int commId, const Names& names, int32_t intValue,
                 int64_t longValue, const char* text);
    int getValue(ValueKind kind, const Names& names, int commId, int32_t* intOut, int64_t* longOut,
                 char* textOut, int textLimit);
    int commNameFor(int commId, const char* comm, const char** name);
    int countValues(const char* key, const char* group, int instance, int commId, const char* comm,
                    int* list, int listCapacity);
    int setText(char* field, size_t size, const char* text);
    int getText(const char* field, char* out);
    CommMethod* takeSlotLocked();
    int analysePart(MethodParse* parse, int commIdx, const char* part);
    bool isSecret(const CommEntry* entry) const;
    int addGroupToJSON(int commId, int commIdx, const MethodParse& parse, int e, int kind,
                       int protocolType, cJSON* root, cJSON* commObj);
    int addNamedKeys(int commId, int commIdx, const MethodParse& parse, int e, int instance,
                     cJSON* target);
    int firstRequestInstance(int commId, int commIdx, int groupIdx, const int* subkeys, int count,
                             int* instance);
    // `parent`: only the values of that outer instance (-1 those without one); kAnyParent all.
    static constexpr int kAnyParent = -2;
    int countRequestValues(int commId, int commIdx, int keyIdx, int subkeyIdx, int* list,
                           int capacity, int parent = kAnyParent);
    // The instances of a nested table's values for outer instance `parent`, and the parent
    // their values carry (`parent`, or -1 when only values without a parent are there).
    std::vector<int> nestedInstances(int commId, int commIdx, int groupIdx, const CommGroup* group,
                                     int parent, int* valueParent);
    cJSON* requestValueItem(const CommEntry* entry, const CommValueSlot* slot);
    int unwrapInner(CommMethod* method, KXWCOMMUNICATION* target, const char* text);
    // Returns the method's client to the pool (closed first when asked) and frees its slot;
    // the caller holds the context lock.
    void releaseSlotLocked(CommMethod* method, int closeClient);
    // Method execution helpers (kxwmethodstate.cpp).
    void executeSerial();
    // One receive of the media-data download into the data ring (data state 7 only).
    void stepMediaData();
    void executeParallel();
    void cancelRunning(CommMethod* method, int status);
    int startHttp(CommMethod* method);
    int startCommand(CommMethod* method);
    int recvHttp(CommMethod* method);
    int recvCommand(CommMethod* method);
    int recvStream(CommMethod* method);
    int streamWaitExpired(int timeoutMs);
    void storePeer(CommMethod* method, const char* ip);
    void logRequest(const CommMethod* method, const char* url, const char* text);
};
