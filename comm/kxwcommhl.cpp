/*
 * Gives protocol clients their shared behaviour by forwarding sign-in state and error-text queries
 * to an engine context that a subclass puts in pComm. While pComm is null, these calls return a
 * fixed fallback.
 */
#include "comm/kxwcommhl.h"

#include <cstdio>

KXWCOMMHL::KXWCOMMHL() {
    KXWMutexCreate(&hLock);
}

KXWCOMMHL::~KXWCOMMHL() {
    KXWMutexDestroy(&hLock);
    // The base owns the context, so a subclass must not delete it.
    delete pComm;
    pComm = nullptr;
}

int KXWCOMMHL::IsLoggedIn() {
    return pComm != nullptr ? pComm->IsLoggedIn() : 0;
}

int KXWCOMMHL::SetLoggedIn(int loggedIn) {
    return pComm != nullptr ? pComm->SetLoggedIn(loggedIn) : -1;
}

int KXWCOMMHL::SetForwardComm(KXWCOMMUNICATION* /*forward*/) {
    return 0;
}

int KXWCOMMHL::EnablePush(const char* /*host*/, int /*port*/, KXWMsgQueue* /*pushQueue*/,
                          KXWMsgQueue* /*initQueue*/) {
    return -1;
}

int KXWCOMMHL::DisablePush() {
    return 0;
}

int KXWCOMMHL::GetErrorMessage(int code, char* text, int* level) {
    if (pComm == nullptr || pComm->GetCommConfig() == nullptr) {
        return -1;
    }
    return pComm->GetCommConfig()->GetErrorMessage(code, text, level);
}

int KXWCOMMHL::SetDeviceID(const char* text) {
    if (text == nullptr) {
        return -1;
    }
    // Cuts the text to 64 characters plus terminator.
    std::snprintf(szDeviceID, sizeof(szDeviceID), "%s", text);
    return 0;
}
