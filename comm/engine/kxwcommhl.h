#pragma once

#include <cstdint>

#include "comm/engine/kxwcommunication.h"
#include "util/base/kxwmutex.h"

struct KXWMsgQueue;

constexpr int KXWCOMMHL_DEVICE_ID_SIZE = 65;
// Heartbeat interval of a push channel enabled through a protocol client.
constexpr int KXWCOMMHL_PUSH_HEARTBEAT_MS = 60000;

// Base of the protocol clients. A client owns one engine context, created on the heap by the
// subclass constructor (initialised with its schema, address and protocol word) and destroyed
// here; the accessors pass through to it, so that callers never touch the context directly.
//
// Threads: the accessors take no lock of their own and rely on the context's locking. hLock is
// taken only by Lock and Unlock. The client pool belongs to the comm executor thread: a pool
// reset asked for here (new server address, ResetConnections) is done by that thread on its
// next pass.
class KXWCOMMHL {
public:
    KXWCOMMHL();
    // Closes hLock and destroys the owned context. The owner unregisters the context from the
    // comm executor first.
    virtual ~KXWCOMMHL();
    KXWCOMMHL(const KXWCOMMHL&) = delete;
    KXWCOMMHL& operator=(const KXWCOMMHL&) = delete;

    // ---- the shared virtual operations ----
    virtual int IsLoggedIn();
    virtual int SetLoggedIn(int flag);
    // The base has no forwarding context: 0 and nothing else.
    virtual int SetForwardComm(KXWCOMMUNICATION* forward);
    // The push channel with a heartbeat of 60 s: the push comm id, or -1.
    virtual int EnablePush(const char* host, int port, KXWMsgQueue* pushOutQueue,
                           KXWMsgQueue* initOutQueue);
    virtual int DisablePush();
    // The schema's text of a server error code (KXWCOMM_MESSAGE_SIZE bytes); `level` may be
    // null. 0, or -1 with the unknown-code text.
    virtual int GetErrorMessage(int code, char* text, int* level);

    // ---- accessors ----
    KXWCOMMUNICATION* GetComm() { return pComm; }
    // At most 64 characters; a null or longer id is refused (-1) and the old one stays.
    int SetDeviceID(const char* deviceId);
    const char* GetDeviceID() const { return szDeviceID; }
    // New address, port and certificate host pattern; the kept connections are reset.
    int SetServerAddress(const char* ipOrDomain, int port, const char* certificateHost);
    int SetUserName(const char* text);
    int SetToken(const char* text);
    int SetPassword(const char* text);
    int SetBizToken(const char* text);
    int SetExtraQuery(const char* text);
    int GetIPDomain(char* out);
    int GetUserName(char* out);
    int GetToken(char* out);
    int GetPassword(char* out);
    int GetExtraQuery(char* out);
    int GetPort();
    int GetLockInfo(int* code, int* time, int* maxTime);
    int GetClientLimit(int* out);
    // 1 when a context exists and has been initialised.
    int IsInitialised();
    int CancelMethod(int commId);
    int ResetConnections();
    // The int "code" of group "data" in the reply of the comm id; 0 when it is not there.
    // Reading consumes the value, as every response read does.
    int GetResultCode(int commId);
    // With a text buffer and a non-zero "data"/"code": GetErrorMessage of that code; else 0.
    int GetResultMessage(int commId, char* text, int* level);
    int GetSuccessMessage(int commId, char* text, char* peerAddress);
    int GetInstanceCount(const char* key, const char* group, int commId, const char* comm);
    int GetArrayCount(const char* key, int commId, const char* comm);
    int GetArrayCountAt(int instance, const char* key, const char* group, int commId,
                        const char* comm);
    int GetDisplayName(char* out, int valueIndex, const char* key, const char* group,
                       const char* comm);
    int GetMaximumForEntry(int* out, const char* key, const char* group, const char* comm);
    int CheckValue(const char* value, const char* key, const char* group, const char* comm,
                   char* propertyText);
    int CheckValueOfKey(const char* value, const char* key, const char* comm, char* propertyText);
    int CheckIntValueInGroup(int value, const char* key, const char* group, const char* comm,
                             char* propertyText);
    int CheckIntValueOfKey(int value, const char* key, const char* comm, char* propertyText);
    int CheckLongValueInGroup(int64_t value, const char* key, const char* group, const char* comm,
                              char* propertyText);
    int CheckLongValueOfKey(int64_t value, const char* key, const char* comm, char* propertyText);
    int GetPropertyErrorMessage(int code, const char* subkey, const char* group, const char* comm,
                                char* text);
    int GetKeyPropertyErrorMessage(int code, const char* key, const char* comm, char* text);

    int Lock();
    int Unlock();

protected:
    KXWMutex hLock = nullptr;
    KXWCOMMUNICATION* pComm = nullptr;  // owned
    char szDeviceID[KXWCOMMHL_DEVICE_ID_SIZE];
};
