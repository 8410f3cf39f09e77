#pragma once

#include "comm/kxwcommunication.h"
#include "util/kxwmutex.h"

struct KXWMsgQueue;

// Base of the protocol clients: owns one engine context and the device id, and offers the
// virtual operations every client shares.
class KXWCOMMHL {
public:
    KXWCOMMHL();
    virtual ~KXWCOMMHL();
    KXWCOMMHL(const KXWCOMMHL&) = delete;
    KXWCOMMHL& operator=(const KXWCOMMHL&) = delete;

    virtual int IsLoggedIn();
    virtual int SetLoggedIn(int loggedIn);
    virtual int SetForwardComm(KXWCOMMUNICATION* forward);
    virtual int EnablePush(const char* host, int port, KXWMsgQueue* pushQueue,
                           KXWMsgQueue* initQueue);
    virtual int DisablePush();
    virtual int GetErrorMessage(int code, char* text, int* level);

    KXWCOMMUNICATION* GetComm() const { return pComm; }
    int SetDeviceID(const char* text);
    int Lock() { return KXWMutexLock(&hLock); }
    int Unlock() { return KXWMutexUnlock(&hLock); }

protected:
    KXWMutex hLock = nullptr;
    KXWCOMMUNICATION* pComm = nullptr;
    char szDeviceID[65] = {};
};
