// Request builders of the device's user accounts, the Wi-Fi password check before onboarding and
// the device's own cloud firmware and plug-in checks.

#include <cstring>
#include <string>

#include "comm/device/kxwcommhlipc.h"

namespace {

// Treats null and empty text alike, so a caller may pass either one to leave an optional value out
// of a request.
bool given(const char* text) {
    return text != nullptr && text[0] != '\0';
}

// Accepts 0-9 and A-F only. A lowercase a-f fails, which makes the hex check in CheckWifiPassword
// case-sensitive.
bool isUpperHex(char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F');
}

}  // namespace

// Last step shared by the builders that store their values first. A negative result means a store
// failed: the values kept under commId are dropped, nothing is sent and the result goes back to
// the caller. Zero or more sends the request, so the descriptor has to match the stored keys by
// then.
int KXWCOMMHLIPC::finishRequest(int result, int kind, const char* descriptor, int timeout,
                                const char* module, KXWMsgQueue* receiver, int commId,
                                const KXWIPCRoute_s& route, int* outCommId,
                                const char* verificationCode) {
    if (result < 0) {
        dropRequestValues(GetComm(), commId);
        return result;
    }
    return SendRequest(kind, descriptor, timeout, module, receiver, commId, route, nullptr, nullptr,
                       0, outCommId, 0, verificationCode);
}

// Builds a command that carries no values of its own: the text "null" is stored under the
// command's name in the group "null", and the descriptor repeats that layout. For check_fw_version
// it reads "null ( check_fw_version )".
int KXWCOMMHLIPC::nullCommandRequest(const char* command, const char* module, int timeout,
                                     KXWMsgQueue* receiver, const KXWIPCRoute_s& route) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr) {
        return -1;
    }
    const int id = KXWCOMMUNICATION::GenCommID();
    const int r = comm->SetStringValueInGroup(id, "null", command, "null", module);
    const std::string descriptor = std::string("null ( ") + command + " )";
    return finishRequest(r, KXWIPC_KIND_DO, descriptor.c_str(), timeout, module, receiver, id,
                         route);
}

// Builds one of two forms. With withChannel the route's channel is stored under the key channel
// inside the section, and the descriptor becomes the section name followed by "( channel )".
// Without it the section itself holds "null" and the descriptor is the bare section name.
int KXWCOMMHLIPC::nullOrChannelRequest(const char* section, const char* module, int timeout,
                                       bool withChannel, KXWMsgQueue* receiver,
                                       const KXWIPCRoute_s& route) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr) {
        return -1;
    }
    const int id = KXWCOMMUNICATION::GenCommID();
    if (withChannel) {
        const int r = comm->SetIntValueInGroup(id, route.iChannel, "channel", section, module);
        const std::string descriptor = std::string(section) + " ( channel )";
        return finishRequest(r, KXWIPC_KIND_DO, descriptor.c_str(), timeout, module, receiver, id,
                             route);
    }
    const int r = comm->SetStringValue(id, "null", section, module);
    return finishRequest(r, KXWIPC_KIND_DO, section, timeout, module, receiver, id, route);
}

// Stores the account values and extends the descriptor alongside, naming an optional key only when
// its value was stored. With a nonce but no ciphertext or verification it ends as
// "change_user_info ( username old_passwd passwd secname comment encrypt_type nonce )". A null
// user name or password returns -1 before anything is stored.
int KXWCOMMHLIPC::ChangeUserInfo(const char* username, const char* oldPassword,
                                 const char* newPassword, const char* secname, const char* comment,
                                 const char* ciphertext, const char* nonce, int encryptType,
                                 int withVerification, int verification,
                                 const char* verificationCode, KXWMsgQueue* receiver,
                                 KXWIPCRoute_s route) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr || username == nullptr || oldPassword == nullptr ||
        newPassword == nullptr) {
        return -1;
    }
    const char* group = "change_user_info";
    const char* module = "user_management";
    const int id = KXWCOMMUNICATION::GenCommID();
    std::string d = "change_user_info ( username old_passwd passwd secname comment";
    // Store results are OR-ed: a negative one keeps its sign bit through the later ORs, so a
    // single test in finishRequest finds a failure in any store. The exact code can blend, as -2 |
    // -3 gives -1.
    int r = comm->SetStringValueInGroup(id, username, "username", group, module);
    r |= comm->SetStringValueInGroup(id, oldPassword, "old_passwd", group, module);
    r |= comm->SetStringValueInGroup(id, newPassword, "passwd", group, module);
    // The descriptor names secname and comment in every case, so a null argument is replaced by a
    // default instead of being left out.
    r |= comm->SetStringValueInGroup(id, secname != nullptr ? secname : "root", "secname", group,
                                     module);
    r |= comm->SetStringValueInGroup(id, comment != nullptr ? comment : "", "comment", group,
                                     module);
    if (given(ciphertext)) {
        r |= comm->SetStringValueInGroup(id, ciphertext, "ciphertext", group, module);
        d += " ciphertext";
    }
    r |= comm->SetIntValueInGroup(id, encryptType, "encrypt_type", group, module);
    d += " encrypt_type";
    if (given(nonce)) {
        r |= comm->SetStringValueInGroup(id, nonce, "nonce", group, module);
        d += " nonce";
    }
    // The verification number is stored only together with a non-empty code. The code itself is
    // not one of the stored values: it goes to SendRequest through finishRequest, even when
    // withVerification is 0.
    const bool verify = withVerification != 0 && given(verificationCode);
    if (verify) {
        r |= comm->SetIntValueInGroup(id, verification, "verification", group, module);
        d += " verification";
    }
    d += " )";
    return finishRequest(r, KXWIPC_KIND_DO, d.c_str(), 5000, module, receiver, id, route, nullptr,
                         given(verificationCode) ? verificationCode : nullptr);
}

// Handles a failed store here instead of in finishRequest, because the password may be set on the
// communication object only after all three stores succeeded, yet before the request goes out.
int KXWCOMMHLIPC::CheckUserInfo(const char* username, const char* password, int encryptType,
                                KXWMsgQueue* receiver, KXWIPCRoute_s route, int* outCommId) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr || username == nullptr || password == nullptr) {
        return -1;
    }
    const char* group = "check_user_info";
    const char* module = "user_management";
    const int id = KXWCOMMUNICATION::GenCommID();
    int r = comm->SetStringValueInGroup(id, username, "username", group, module);
    if (r >= 0) {
        comm->SetUserName(username);
    }
    r |= comm->SetIntValueInGroup(id, encryptType, "encrypt_type", group, module);
    r |= comm->SetStringValueInGroup(id, password, "password", group, module);
    if (r < 0) {
        dropRequestValues(comm, id);
        return r;
    }
    // The link signs later requests with the password the user just proved.
    comm->SetPassword(password);
    return SendRequest(KXWIPC_KIND_DO, "check_user_info ( username encrypt_type password )", 5000,
                       module, receiver, id, route, nullptr, nullptr, 0, outCommId, 0, nullptr);
}

// Picks the password rule by the entry's auth value. Values outside 0 to 4 return 0 once the
// password is known to be terminated.
int KXWCOMMHLIPC::CheckWifiPassword(const KXWWifiEntry_s* entry, char* errorText) {
    KXWCOMMUNICATION* comm = GetComm();
    if (entry == nullptr || comm == nullptr) {
        return -1;
    }
    // strnlen stops at the end of the field, so a length equal to the field size means there is no
    // terminator. Such an entry is refused before the field is used as a C string below.
    const size_t length = strnlen(entry->password, sizeof(entry->password));
    if (length >= sizeof(entry->password)) {
        return -1;
    }
    switch (entry->auth) {
        case 0:
            return comm->CheckValue(entry->password, "password", "connect", "onboarding",
                                    errorText);
        case 1: {
            // Takes exactly 10 or 26 characters, all uppercase hex. "12345ABCDE" returns 0,
            // "12345abcde" returns -12 and a nine-character text -11. errorText is left untouched
            // for both codes.
            if (length != 10 && length != 26) {
                return -11;
            }
            for (size_t i = 0; i < length; ++i) {
                if (!isUpperHex(entry->password[i])) {
                    return -12;
                }
            }
            return 0;
        }
        case 2:
        case 3:
        case 4: {
            int code = 0;
            // Lengths 8 to 63 pass. Length 0 gives -7, 7 gives -9 and 64 gives -10. The empty case
            // is tested first, since 0 is also below 8.
            if (length == 0) {
                code = -7;
            } else if (length < 8) {
                code = -9;
            } else if (length > 63) {
                code = -10;
            }
            if (code != 0 && errorText != nullptr) {
                comm->GetCommConfig()->GetPropertyErrorMessage(code, "password", "connect",
                                                               "onboarding", errorText);
            }
            return code;
        }
        default:
            return 0;
    }
}

int KXWCOMMHLIPC::CheckFwVersion(KXWMsgQueue* receiver, KXWIPCRoute_s route) {
    return nullCommandRequest("check_fw_version", "cloud_config", 15000, receiver, route);
}

// Passes withChannel as false, so the route's channel is not stored as a value; the route itself
// still reaches SendRequest.
int KXWCOMMHLIPC::CheckPluginsVer(KXWMsgQueue* receiver, KXWIPCRoute_s route) {
    return nullOrChannelRequest("check_plugins_ver", "cloud_config", 15000, false, receiver, route);
}

int KXWCOMMHLIPC::FwDownload(KXWMsgQueue* receiver, KXWIPCRoute_s route) {
    return nullCommandRequest("fw_download", "cloud_config", 15000, receiver, route);
}
