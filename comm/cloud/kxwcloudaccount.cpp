// Sign-in, registration, passwords, verification codes, account and terminal binding.
#include <cstring>
#include <string>

#include "comm/cloud/kxwcloudreplyreader.h"
#include "comm/cloud/kxwcloudrequest.h"
#include "comm/cloud/kxwcommhlcloud.h"

namespace {
// A terminal name is sent with at most its first 32 bytes (the schema's length).
constexpr size_t kTerminalNameChars = 32;

// The first `count` bytes of a text, backed off to the start of a UTF-8 sequence the cut would
// split.
std::string firstChars(const char* text, size_t count) {
    // Looking one byte past the limit is enough to tell a longer text from one that just fits,
    // without scanning all of it.
    size_t length = strnlen(text, count + 1);
    if (length > count) {
        length = count;
        // Bytes of the form 10xxxxxx continue a UTF-8 sequence. Eleven characters of 3 bytes make
        // 33 bytes: the cut at 32 falls on the last byte of the eleventh, so length steps back to
        // 31 and then 30, where a sequence starts, and ten whole characters remain.
        while (length > 0 && (static_cast<unsigned char>(text[length]) & 0xC0) == 0x80) {
            --length;
        }
    }
    return std::string(text, length);
}
}  // namespace

// ---- sign-in ----

int KXWCOMMHLCLOUD::SignIn(const char* token, const char* cloudUserName, const char* cloudPassword,
                           const char* typeOrAppType, const char* terminalUUID, int overPush,
                           int secure, const char* terminalName, const char* terminalBindCode,
                           KXWMsgQueue* receiver) {
    // Common body of Login, SecureLogin and PushLogin. The secure flag picks the method name and
    // admits the terminal name and bind code; overPush picks the key for the type and the way the
    // request is sent. None of those three callers sets both flags.
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr) {
        return -1;
    }
    CloudRequest r(comm, secure != 0 ? "secureLogin" : "login");
    r.text("token", token);
    r.text("cloudUserName", cloudUserName != nullptr ? cloudUserName : "");
    // The name is handed to comm once the request has accepted it, before anything is sent, so it
    // is set whatever the server answers. A null name is sent as an empty text but does not
    // replace the one comm holds. PushLogin and Logout later ask comm for the user name.
    if (r.result() >= 0 && cloudUserName != nullptr) {
        comm->SetUserName(cloudUserName);
    }
    r.text("cloudPassword", cloudPassword);
    // The same argument travels under "type" for a push and under "appType" otherwise; the
    // descriptor used for sending has to name the same key.
    r.text(overPush != 0 ? "type" : "appType", typeOrAppType);
    r.text("terminalUUID", terminalUUID);
    // The descriptor lists the keys of the request, separated by spaces and in the order they were
    // set. Optional keys are appended below when they are set, so the list and the request stay in
    // step.
    std::string descriptor = "token cloudUserName cloudPassword appType terminalUUID";
    if (secure != 0) {
        if (terminalName != nullptr) {
            // The shortened copy is a temporary that lives until the end of this statement, so its
            // pointer is valid just for the duration of the call.
            r.text("terminalName", firstChars(terminalName, kTerminalNameChars).c_str());
            descriptor += " terminalName";
        }
        // The return value tells whether the key was set, and so whether the descriptor may name
        // it.
        if (r.textIfAny("terminalBindCode", terminalBindCode)) {
            descriptor += " terminalBindCode";
        }
    }
    // The push has a fixed descriptor of its own, with "type" in place of "appType" and without
    // the optional secure keys.
    if (overPush != 0) {
        return r.push("token cloudUserName cloudPassword type terminalUUID", receiver);
    }
    return r.cmd(descriptor.c_str(), receiver);
}

// Plain sign-in: secure is 0, so no terminal name or bind code is sent. A nonzero overPush sends
// the request as a push, with appType under the key "type".
int KXWCOMMHLCLOUD::Login(const char* token, const char* cloudUserName, const char* cloudPassword,
                          const char* appType, const char* terminalUUID, KXWMsgQueue* receiver,
                          int overPush) {
    return SignIn(token, cloudUserName, cloudPassword, appType, terminalUUID, overPush, 0, nullptr,
                  nullptr, receiver);
}

// Secure sign-in goes out as a command, not as a push. A null terminalName leaves that key out of
// both the request and the descriptor.
int KXWCOMMHLCLOUD::SecureLogin(const char* token, const char* cloudUserName,
                                const char* cloudPassword, const char* appType,
                                const char* terminalUUID, const char* terminalName,
                                const char* terminalBindCode, KXWMsgQueue* receiver) {
    return SignIn(token, cloudUserName, cloudPassword, appType, terminalUUID, 0, 1, terminalName,
                  terminalBindCode, receiver);
}

// Signs in over the push path with the token and user name that comm holds, so the caller supplies
// neither. The password is passed on as null.
int KXWCOMMHLCLOUD::PushLogin(const char* type, const char* terminalUUID, KXWMsgQueue* receiver) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr) {
        return -1;
    }
    // Both buffers start as empty strings, so they are terminated texts even if the calls below
    // write nothing. Their sizes must match what GetToken and GetUserName expect, since no length
    // is passed.
    char token[KXWCOMM_TOKEN_SIZE] = "";
    char userName[KXWCOMM_TEXT_SIZE] = "";
    comm->GetToken(token);
    comm->GetUserName(userName);
    // SignIn takes the user name as a normal argument and therefore sets the same name in comm
    // again.
    const int rc =
        SignIn(token, userName, nullptr, type, terminalUUID, 1, 0, nullptr, nullptr, receiver);
    std::memset(token, 0, sizeof(token));
    return rc;
}

// Succeeds even without a communication object: there is then no token to clear, and the result is
// 0 instead of the -1 that the requests give.
int KXWCOMMHLCLOUD::ClearToken() {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm != nullptr) {
        comm->ClearToken();
    }
    return 0;
}

// Logs out the user name held by comm, not one given by the caller. The token is left alone here;
// ClearToken is a separate call.
int KXWCOMMHLCLOUD::Logout(KXWMsgQueue* receiver) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr) {
        return -1;
    }
    char userName[KXWCOMM_TEXT_SIZE] = "";
    comm->GetUserName(userName);
    CloudRequest r(comm, "logout");
    r.text("cloudUserName", userName);
    return r.cmd("cloudUserName", receiver);
}

// ---- registration and passwords ----

int KXWCOMMHLCLOUD::registerAccount(const char* comm, const char* cloudUserName,
                                    const char* cloudPassword, const char* veriCode,
                                    KXWMsgQueue* receiver) {
    // Shared by Register and ResetCloudPassword, which send the same keys under different method
    // names. The parameter comm is that method name, not the communication object. GetComm() is
    // not tested here, so both callers check it for null first.
    CloudRequest r(GetComm(), comm);
    // The result of setting the user name goes straight into setAccountType. The descriptor names
    // accountType, which no caller supplies as an argument.
    cloudrequest::setAccountType(r, r.text("cloudUserName", cloudUserName));
    r.text("cloudPassword", cloudPassword);
    r.text("veriCode", veriCode);
    return r.cmd("cloudUserName cloudPassword veriCode accountType", receiver);
}

// The null test comes before the call because registerAccount builds its request from GetComm()
// unchecked.
int KXWCOMMHLCLOUD::Register(const char* cloudUserName, const char* cloudPassword,
                             const char* veriCode, KXWMsgQueue* receiver) {
    return GetComm() != nullptr
               ? registerAccount("register", cloudUserName, cloudPassword, veriCode, receiver)
               : -1;
}

// Registers the account and describes the terminal in one request. It uses the method name
// "register" like Register, but with four more keys in the descriptor.
int KXWCOMMHLCLOUD::RegisterWithTerminal(const char* cloudUserName, const char* cloudPassword,
                                         const char* veriCode, const char* appType,
                                         const char* terminalName, const char* terminalUUID,
                                         int enableTerminalBind, KXWMsgQueue* receiver) {
    if (GetComm() == nullptr) {
        return -1;
    }
    CloudRequest r(GetComm(), "register");
    cloudrequest::setAccountType(r, r.text("cloudUserName", cloudUserName));
    r.text("cloudPassword", cloudPassword);
    r.text("veriCode", veriCode);
    // The flag is sent as the number given, not reduced to 0 or 1.
    r.i32("enableTerminalBind", enableTerminalBind);
    r.text("appType", appType);
    // A null name is not set at all. Unlike in SignIn, the descriptor is a fixed text and names
    // terminalName in either case.
    if (terminalName != nullptr) {
        r.text("terminalName", firstChars(terminalName, kTerminalNameChars).c_str());
    }
    r.text("terminalUUID", terminalUUID);
    return r.cmd(
        "cloudUserName cloudPassword veriCode accountType enableTerminalBind appType "
        "terminalName terminalUUID",
        receiver);
}

// The same request with the enableTerminalBind flag fixed at 1.
int KXWCOMMHLCLOUD::RegisterWithTerminalBind(const char* cloudUserName, const char* cloudPassword,
                                             const char* veriCode, const char* appType,
                                             const char* terminalName, const char* terminalUUID,
                                             KXWMsgQueue* receiver) {
    return RegisterWithTerminal(cloudUserName, cloudPassword, veriCode, appType, terminalName,
                                terminalUUID, 1, receiver);
}

// Takes the new password together with a verification code, so the old password is not needed;
// ModifyCloudPassword is the call that sends the old one.
int KXWCOMMHLCLOUD::ResetCloudPassword(const char* cloudUserName, const char* cloudPassword,
                                       const char* veriCode, KXWMsgQueue* receiver) {
    return GetComm() != nullptr ? registerAccount("resetCloudPassword", cloudUserName,
                                                  cloudPassword, veriCode, receiver)
                                : -1;
}

// Proves the change with the old password instead of a verification code, and sends no
// accountType.
int KXWCOMMHLCLOUD::ModifyCloudPassword(const char* cloudUserName, const char* oldCloudPassword,
                                        const char* newCloudPassword, KXWMsgQueue* receiver) {
    if (GetComm() == nullptr) {
        return -1;
    }
    CloudRequest r(GetComm(), "modifyCloudPassword");
    r.text("cloudUserName", cloudUserName);
    r.text("oldCloudPassword", oldCloudPassword);
    r.text("newCloudPassword", newCloudPassword);
    return r.cmd("cloudUserName oldCloudPassword newCloudPassword", receiver);
}

// ---- account queries and verification codes ----

namespace {

// A request of one to three text keys sent as they are named.
int textRequest(KXWCOMMUNICATION* comm, const char* method, const char* descriptor,
                KXWMsgQueue* receiver, const char* k1, const char* v1, const char* k2 = nullptr,
                const char* v2 = nullptr, const char* k3 = nullptr, const char* v3 = nullptr) {
    // The null check sits here so that the many one-line callers can pass GetComm() straight in.
    if (comm == nullptr) {
        return -1;
    }
    CloudRequest r(comm, method);
    // A null key means the slot is unused; a null value under a real key is still handed to the
    // request. The descriptor is not built from the keys, so a caller that adds, drops or reorders
    // a key must change its descriptor text as well.
    if (k1 != nullptr) {
        r.text(k1, v1);
    }
    if (k2 != nullptr) {
        r.text(k2, v2);
    }
    if (k3 != nullptr) {
        r.text(k3, v3);
    }
    return r.cmd(descriptor, receiver);
}

}  // namespace

// The reply is read by OnGetCloudAccountStatus, which has to use the same method name.
int KXWCOMMHLCLOUD::GetCloudAccountStatus(const char* cloudUserName, KXWMsgQueue* receiver) {
    return textRequest(GetComm(), "getCloudAccountStatus", "cloudUserName", receiver,
                       "cloudUserName", cloudUserName);
}

// OnGetAccountInfo reads the email and mobile number from the reply.
int KXWCOMMHLCLOUD::GetAccountInfo(const char* cloudUserName, KXWMsgQueue* receiver) {
    return textRequest(GetComm(), "getAccountInfo", "cloudUserName", receiver, "cloudUserName",
                       cloudUserName);
}

// Shared by the two requests for a code by account name; comm is again the method name. This
// helper tests GetComm() itself, so its callers need no check, unlike those of registerAccount.
int KXWCOMMHLCLOUD::veriCodeRequest(const char* comm, const char* cloudUserName,
                                    const char* appType, const char* terminalUUID,
                                    KXWMsgQueue* receiver) {
    if (GetComm() == nullptr) {
        return -1;
    }
    CloudRequest r(GetComm(), comm);
    cloudrequest::setAccountType(r, r.text("cloudUserName", cloudUserName));
    r.text("appType", appType);
    r.text("terminalUUID", terminalUUID);
    return r.cmd("cloudUserName accountType appType terminalUUID", receiver);
}

// Asks for a registration code; veriCode in Register and CheckRegVeriCode is the matching
// argument.
int KXWCOMMHLCLOUD::GetRegVeriCode(const char* cloudUserName, const char* appType,
                                   const char* terminalUUID, KXWMsgQueue* receiver) {
    return veriCodeRequest("getRegVeriCode", cloudUserName, appType, terminalUUID, receiver);
}

// The password-reset counterpart of GetRegVeriCode: the same four keys under another method name.
int KXWCOMMHLCLOUD::GetResetPasswordVeriCode(const char* cloudUserName, const char* appType,
                                             const char* terminalUUID, KXWMsgQueue* receiver) {
    return veriCodeRequest("getResetPasswordVeriCode", cloudUserName, appType, terminalUUID,
                           receiver);
}

// Sends the code for checking without a password, so it registers nothing by itself.
int KXWCOMMHLCLOUD::CheckRegVeriCode(const char* cloudUserName, const char* veriCode,
                                     KXWMsgQueue* receiver) {
    return textRequest(GetComm(), "checkRegVeriCode", "cloudUserName veriCode", receiver,
                       "cloudUserName", cloudUserName, "veriCode", veriCode);
}

int KXWCOMMHLCLOUD::CheckResetPasswordVeriCode(const char* cloudUserName, const char* veriCode,
                                               KXWMsgQueue* receiver) {
    return textRequest(GetComm(), "checkResetPasswordVeriCode", "cloudUserName veriCode", receiver,
                       "cloudUserName", cloudUserName, "veriCode", veriCode);
}

// First of four requests that add a mobile number to an account known by its email. This one
// carries the email alone; the others add the code, the number or both.
int KXWCOMMHLCLOUD::GetEmailVC4MobileAdd(const char* email, KXWMsgQueue* receiver) {
    return textRequest(GetComm(), "getEmailVC4MobileAdd", "email", receiver, "email", email);
}

int KXWCOMMHLCLOUD::CheckEmailVC4MobileAdd(const char* email, const char* veriCode,
                                           KXWMsgQueue* receiver) {
    return textRequest(GetComm(), "checkEmailVC4MobileAdd", "email veriCode", receiver, "email",
                       email, "veriCode", veriCode);
}

// Carries the code along with the new number, in the order email, veriCode, mobile. AddMobile
// sends the same three keys with mobile before veriCode, so the two descriptors are not
// interchangeable.
int KXWCOMMHLCLOUD::GetMobileVC4MobileAdd(const char* email, const char* veriCode,
                                          const char* mobile, KXWMsgQueue* receiver) {
    return textRequest(GetComm(), "getMobileVC4MobileAdd", "email veriCode mobile", receiver,
                       "email", email, "veriCode", veriCode, "mobile", mobile);
}

int KXWCOMMHLCLOUD::AddMobile(const char* email, const char* mobile, const char* veriCode,
                              KXWMsgQueue* receiver) {
    return textRequest(GetComm(), "addMobile", "email mobile veriCode", receiver, "email", email,
                       "mobile", mobile, "veriCode", veriCode);
}

// From here on the four requests mirror those above with the roles swapped: the mobile number
// identifies the account and the email is what gets added.
int KXWCOMMHLCLOUD::GetMobileVC4EmailAdd(const char* mobile, KXWMsgQueue* receiver) {
    return textRequest(GetComm(), "getMobileVC4EmailAdd", "mobile", receiver, "mobile", mobile);
}

int KXWCOMMHLCLOUD::CheckMobileVC4EmailAdd(const char* mobile, const char* veriCode,
                                           KXWMsgQueue* receiver) {
    return textRequest(GetComm(), "checkMobileVC4EmailAdd", "mobile veriCode", receiver, "mobile",
                       mobile, "veriCode", veriCode);
}

// The counterpart of GetMobileVC4MobileAdd, with the keys in the order mobile, veriCode, email.
int KXWCOMMHLCLOUD::GetEmailVC4EmailAdd(const char* mobile, const char* veriCode, const char* email,
                                        KXWMsgQueue* receiver) {
    return textRequest(GetComm(), "getEmailVC4EmailAdd", "mobile veriCode email", receiver,
                       "mobile", mobile, "veriCode", veriCode, "email", email);
}

int KXWCOMMHLCLOUD::AddEmail(const char* mobile, const char* email, const char* veriCode,
                             KXWMsgQueue* receiver) {
    return textRequest(GetComm(), "addEmail", "mobile email veriCode", receiver, "mobile", mobile,
                       "email", email, "veriCode", veriCode);
}

// ---- terminal binding ----

int KXWCOMMHLCLOUD::GetTerminalBindFeatureStatus(KXWMsgQueue* receiver) {
    // No keys: the first key is null, so textRequest sets nothing and the descriptor is empty.
    return textRequest(GetComm(), "getTerminalBindFeatureStatus", "", receiver, nullptr, nullptr);
}

int KXWCOMMHLCLOUD::GetMobileVC4TerminalBindEnable(const char* cloudUserName,
                                                   KXWMsgQueue* receiver) {
    return textRequest(GetComm(), "getMobileVC4TerminalBindEnable", "cloudUserName", receiver,
                       "cloudUserName", cloudUserName);
}

// Built by hand instead of through textRequest because the code is optional here: textIfAny may
// leave it out, while DisableTerminalBind hands its code to the request unconditionally.
int KXWCOMMHLCLOUD::EnableTerminalBind(const char* cloudUserName, const char* veriCode,
                                       KXWMsgQueue* receiver) {
    if (GetComm() == nullptr) {
        return -1;
    }
    CloudRequest r(GetComm(), "enableTerminalBind");
    r.text("cloudUserName", cloudUserName);
    r.textIfAny("veriCode", veriCode);
    return r.cmd("cloudUserName veriCode", receiver);
}

int KXWCOMMHLCLOUD::GetMobileVC4TerminalBindDisable(const char* cloudUserName,
                                                    KXWMsgQueue* receiver) {
    return textRequest(GetComm(), "getMobileVC4TerminalBindDisable", "cloudUserName", receiver,
                       "cloudUserName", cloudUserName);
}

int KXWCOMMHLCLOUD::DisableTerminalBind(const char* cloudUserName, const char* veriCode,
                                        KXWMsgQueue* receiver) {
    return textRequest(GetComm(), "disableTerminalBind", "cloudUserName veriCode", receiver,
                       "cloudUserName", cloudUserName, "veriCode", veriCode);
}

// Sends the password along with the account and terminal. Four keys are more than the three that
// textRequest can take, so the request is built directly.
int KXWCOMMHLCLOUD::GetMobileVC4TerminalBind(const char* cloudUserName, const char* cloudPassword,
                                             const char* appType, const char* terminalUUID,
                                             KXWMsgQueue* receiver) {
    if (GetComm() == nullptr) {
        return -1;
    }
    CloudRequest r(GetComm(), "getMobileVC4TerminalBind");
    r.text("cloudUserName", cloudUserName);
    r.text("cloudPassword", cloudPassword);
    r.text("appType", appType);
    r.text("terminalUUID", terminalUUID);
    return r.cmd("cloudUserName cloudPassword appType terminalUUID", receiver);
}

// Needs no arguments; the reply is read by OnGetBindTerminalInfo as a single terminal.
int KXWCOMMHLCLOUD::GetBindTerminalInfo(KXWMsgQueue* receiver) {
    return textRequest(GetComm(), "getBindTerminalInfo", "", receiver, nullptr, nullptr);
}

// Both numbers are sent as given, with no range check. OnGetTerminalInfoListByPage reads the page
// that comes back.
int KXWCOMMHLCLOUD::GetTerminalInfoListByPage(int index, int limit, KXWMsgQueue* receiver) {
    if (GetComm() == nullptr) {
        return -1;
    }
    CloudRequest r(GetComm(), "getTerminalInfoListByPage");
    r.i32("index", index);
    r.i32("limit", limit);
    return r.cmd("index limit", receiver);
}

// The list and its count go to the request unchecked, so count must not exceed the number of
// entries in terminalUUIDs.
int KXWCOMMHLCLOUD::RemoveTerminalList(const char* const* terminalUUIDs, int count,
                                       KXWMsgQueue* receiver) {
    if (GetComm() == nullptr) {
        return -1;
    }
    CloudRequest r(GetComm(), "removeTerminalList");
    r.textList("terminalList", terminalUUIDs, count);
    return r.cmd("terminalList", receiver);
}

int KXWCOMMHLCLOUD::UpdateTerminalName(const char* terminalUUID, const char* terminalName,
                                       KXWMsgQueue* receiver) {
    return textRequest(GetComm(), "updateTerminalName", "terminalUUID terminalName", receiver,
                       "terminalUUID", terminalUUID, "terminalName", terminalName);
}

// Goes out through plain instead of cmd, with no keys and an empty descriptor.
// OnGetTerminalLoginLogs reads the reply.
int KXWCOMMHLCLOUD::GetTerminalLoginLogs(KXWMsgQueue* receiver) {
    if (GetComm() == nullptr) {
        return -1;
    }
    CloudRequest r(GetComm(), "getTerminalLoginLogs");
    return r.plain("", receiver);
}

// ---- readers ----

namespace {

// Shared by the secure sign-in and account-info readers, whose replies carry the same two texts.
// Both output buffers must hold at least 65 bytes, the 64 characters and the closing null.
int readEmailAndMobile(KXWCOMMUNICATION* comm, int commId, const char* method, char* email,
                       char* mobile) {
    if (comm == nullptr || email == nullptr || mobile == nullptr) {
        return -1;
    }
    CloudReplyReader r(comm, commId, method);
    // Texts of up to 64 characters.
    const int hasEmail = r.text(email, 65, "email");
    const int hasMobile = r.text(mobile, 65, "mobile");
    // Despite their names, a nonzero value counts as a failed read. Both texts are tried before
    // this test, and the result is -1 only if both fail, so an account with just an email or just
    // a mobile number still gives 0.
    return hasEmail != 0 && hasMobile != 0 ? -1 : 0;
}

// Fills one record from either a list entry, given by group and instance, or a reply that holds a
// single terminal, given by a null group and -1. The results are combined with OR, so one failed
// field doesn't stop the rest from being read and the return value is 0 only if every read gave 0.
int readTerminal(CloudReplyReader& r, CloudTerminalInfo* t, const char* group, int instance) {
    int rc = 0;
    rc |= r.text(t->szTerminalUUID, "terminalUUID", group, instance);
    rc |= r.text(t->szTerminalName, "terminalName", group, instance);
    rc |= r.text(t->szAppType, "appType", group, instance);
    rc |= r.text(t->szModel, "model", group, instance);
    rc |= r.i64(&t->llBindTimestamp, "bindTimestamp", group, instance);
    rc |= r.i64(&t->llLastLoginTimestamp, "lastLoginTimestamp", group, instance);
    rc |= r.text(t->szLastLoginIp, "lastLoginIp", group, instance);
    return rc;
}

}  // namespace

// The method name must be the one SignIn uses when secure is set; plain Login sends "login" and
// has no reader here.
int KXWCOMMHLCLOUD::OnSecureLogin(int commId, char* email, char* mobile) {
    return readEmailAndMobile(GetComm(), commId, "secureLogin", email, mobile);
}

int KXWCOMMHLCLOUD::OnGetAccountInfo(int commId, char* email, char* mobile) {
    return readEmailAndMobile(GetComm(), commId, "getAccountInfo", email, mobile);
}

// The result says whether the arguments were usable, not whether the reply held a status: the
// outcome of the read is not passed on.
int KXWCOMMHLCLOUD::OnGetCloudAccountStatus(int commId, int32_t* status) {
    if (GetComm() == nullptr || status == nullptr) {
        return -1;
    }
    CloudReplyReader r(GetComm(), commId, "getCloudAccountStatus");
    r.i32(status, "status");
    return 0;
}

// As in OnGetCloudAccountStatus, 0 does not confirm that the two values were found in the reply.
int KXWCOMMHLCLOUD::OnGetTerminalBindFeatureStatus(int commId, int32_t* bindFeatureEnabled,
                                                   int32_t* terminalBound) {
    if (GetComm() == nullptr || bindFeatureEnabled == nullptr || terminalBound == nullptr) {
        return -1;
    }
    CloudReplyReader r(GetComm(), commId, "getTerminalBindFeatureStatus");
    r.i32(bindFeatureEnabled, "bindFeatureEnabled");
    r.i32(terminalBound, "terminalBound");
    return 0;
}

int KXWCOMMHLCLOUD::OnGetBindTerminalInfo(int commId, CloudTerminalInfo* terminal) {
    if (GetComm() == nullptr || terminal == nullptr) {
        return -1;
    }
    CloudReplyReader r(GetComm(), commId, "getBindTerminalInfo");
    // A null group and instance -1 read the fields directly from the reply, not from a list entry.
    // The combined result of the fields is dropped.
    readTerminal(r, terminal, nullptr, -1);
    return 0;
}

int KXWCOMMHLCLOUD::OnGetTerminalInfoListByPage(int commId, CloudTerminalInfo* terminals,
                                                int capacity, int32_t* count, int32_t* totalNum,
                                                int32_t* currentIndex) {
    // A null array is accepted when capacity is 0 or less; totalNum and currentIndex may be null
    // as well, but count may not.
    if (GetComm() == nullptr || count == nullptr || (terminals == nullptr && capacity > 0)) {
        return -1;
    }
    const char* g = "terminalInfoList";
    CloudReplyReader r(GetComm(), commId, "getTerminalInfoListByPage");
    // Entries are counted by their terminalUUID key within the group, then matched against the
    // caller's capacity. The loop writes to terminals[i] for every i below n, so it depends on fit
    // returning no more than capacity.
    const int n = r.fit(r.count("terminalUUID", g), capacity);
    for (int i = 0; i < n; ++i) {
        readTerminal(r, &terminals[i], g, i);
    }
    *count = n;
    // The total and the current index belong to the reply as a whole, so they are read without a
    // group, and just for callers that want them.
    if (totalNum != nullptr) {
        r.i32(totalNum, "totalNum");
    }
    if (currentIndex != nullptr) {
        r.i32(currentIndex, "currentIndex");
    }
    return 0;
}

int KXWCOMMHLCLOUD::OnGetTerminalLoginLogs(int commId, CloudLoginLog* logs, int capacity,
                                           int32_t* count) {
    // The same argument rule as for the terminal list: logs may be null when there is no capacity,
    // count may not.
    if (GetComm() == nullptr || count == nullptr || (logs == nullptr && capacity > 0)) {
        return -1;
    }
    const char* g = "loginLogs";
    CloudReplyReader r(GetComm(), commId, "getTerminalLoginLogs");
    // The terminalUUID key again serves as the one counted per entry, and n again must not exceed
    // capacity.
    const int n = r.fit(r.count("terminalUUID", g), capacity);
    for (int i = 0; i < n; ++i) {
        // Fields are read one by one with their results ignored, so an entry that lacks a field
        // still counts. The login time is read as text here, whereas terminal records hold their
        // timestamps as 64-bit numbers.
        CloudLoginLog* log = &logs[i];
        r.text(log->szIp, "ip", g, i);
        r.text(log->szLoginAt, "loginAt", g, i);
        r.text(log->szLocation, "location", g, i);
        r.text(log->szModel, "model", g, i);
        r.text(log->szAppType, "appType", g, i);
        r.text(log->szTerminalUUID, "terminalUUID", g, i);
    }
    *count = n;
    return 0;
}
