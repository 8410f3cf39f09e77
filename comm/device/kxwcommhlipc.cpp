// The device protocol client's core: construction, the three ways a request travels (direct,
// recorder "forward", relay passthrough), per-channel section names and the client's share and
// trustee fields.

#include "comm/device/kxwcommhlipc.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "util/base/kxwlog.h"
#include "util/base/kxwstring.h"

namespace {

// Picks a route for each request in SendRequest and carries it out. A direct request only gets its
// sections renamed for the channel before the engine takes it. A wrapped request is parsed into an
// inner method, rendered as text into acForwardBuffer under hForwardLock, and stored as a value of
// an outer request with its own comm id. sendForwarded hands its wrapper back to SendRequest, so a
// recorder request can in turn travel through the relay. Failure paths free the methods made here
// and drop stored request values, while the caller keeps its own nested method.
constexpr int kLogModule = 1;

// Blank-separated tokens of a text, in order.
std::vector<std::string> tokensOf(const char* text) {
    std::vector<std::string> tokens;
    if (text == nullptr) {
        return tokens;
    }
    // Sized for the whole text plus its NUL, so even a text that is one single token fits.
    std::vector<char> token(std::strlen(text) + 1);
    const char* cursor = text;
    while (KXWNextToken(&cursor, token.data()) == 0) {
        tokens.emplace_back(token.data());
    }
    return tokens;
}

// Builds a zero-filled method that carries the caller's method, if any, as its nested one. Returns
// null when the allocation fails, before any comm id is generated.
CommMethod* newInnerMethod(int kind, int timeout, KXWMsgQueue* receiver, int commId,
                           CommMethod* nested) {
    // The engine frees a prepared method with the C allocator once its result is posted.
    auto* method = static_cast<CommMethod*>(std::calloc(1, sizeof(CommMethod)));
    if (method == nullptr) {
        return nullptr;
    }
    method->iKind = kind;
    method->iTimeout = timeout;
    method->pReceiver = receiver;
    // Only a negative id asks for a new one; 0 is kept as the caller's id.
    method->iCommID = commId >= 0 ? commId : KXWCOMMUNICATION::GenCommID();
    method->iMainCommIdx = -1;
    method->pPreparedMethod = nested;
    return method;
}

// Wipes the inner request text (and its NUL) once its copy sits in the wrapper's values.
void wipeForwardText(char* buffer, int length) {
    // Adds the NUL and caps the sum at the buffer size: a length of 100 wipes 101 bytes, and a
    // negative length still wipes the first byte.
    const size_t used = static_cast<size_t>(length > 0 ? length : 0) + 1;
    OPENSSL_cleanse(buffer, std::min(used, static_cast<size_t>(KXWIPC_FORWARD_BUFFER_SIZE)));
}

// Frees a method made here without touching the caller's method nested in it.
void freeInnerMethod(CommMethod* method) {
    if (method == nullptr) {
        return;
    }
    // Unlinks the nested method first, because FreePreparedChain would otherwise reach it and the
    // caller would free it a second time on its own error path.
    method->pPreparedMethod = nullptr;
    KXWCOMMUNICATION::FreePreparedChain(method);
}

}  // namespace

KXWCOMMHLIPC::KXWCOMMHLIPC(KXWCOMMUNICATION* forward, const CommConfig* schema,
                           const char* ipDomain, int port, int protocol) {
    std::memset(acForwardBuffer, 0, sizeof(acForwardBuffer));
    szShareId[0] = '\0';
    szSubDevice[0] = '\0';
    iTrustee = 0;
    KXWMutexCreate(&hForwardLock);
    pComm = new KXWCOMMUNICATION();
    pComm->Init(schema, ipDomain != nullptr ? ipDomain : "", port, "");
    pComm->SetProtocol(protocol, 1);
    pForwardComm = forward;
    szDeviceID[0] = '\0';
}

KXWCOMMHLIPC::~KXWCOMMHLIPC() {
    // A wrapped request still queued on the forwarding context must not parse its late reply
    // into the context that goes away with this client.
    if (pForwardComm != nullptr && GetComm() != nullptr) {
        pForwardComm->CancelPassthroughMethods(GetComm());
    }
    if (GetComm() != nullptr) {
        GetComm()->SetPassword("");
    }
    // Covers the whole buffer, whereas wipeForwardText clears only the length of the latest text.
    OPENSSL_cleanse(acForwardBuffer, sizeof(acForwardBuffer));
    KXWMutexDestroy(&hForwardLock);
}

// A signed-in forwarding context is enough, since SendRequest by default passes requests through
// it in that state. Otherwise the device's own link decides.
int KXWCOMMHLIPC::IsLoggedIn() {
    if (pForwardComm != nullptr && pForwardComm->IsLoggedIn() != 0) {
        return 1;
    }
    return GetComm() != nullptr ? GetComm()->IsLoggedIn() : 0;
}

int KXWCOMMHLIPC::SetForwardComm(KXWCOMMUNICATION* forward) {
    pForwardComm = forward;
    return 0;
}

// Starts from -1, so the caller also gets -1 when neither context has a configuration to look in.
int KXWCOMMHLIPC::GetErrorMessage(int code, char* text, int* level) {
    int result = -1;
    if (GetComm() != nullptr && GetComm()->GetCommConfig() != nullptr) {
        result = GetComm()->GetCommConfig()->GetErrorMessage(code, text, level);
    }
    if (result < 0 && pForwardComm != nullptr && pForwardComm->GetCommConfig() != nullptr) {
        result = pForwardComm->GetCommConfig()->GetErrorMessage(code, text, level);
    }
    return result;
}

// The number is kept as decimal text because the relay's shareList takes it as a string: 3 becomes
// "3". A null id empties the share id, and sendPassthrough then no longer picks the share wrapper
// on account of these fields.
int KXWCOMMHLIPC::SetShareInfo(const char* shareId, int subDevice) {
    std::snprintf(szShareId, sizeof(szShareId), "%s", shareId != nullptr ? shareId : "");
    std::snprintf(szSubDevice, sizeof(szSubDevice), "%d", subDevice);
    return 0;
}

int KXWCOMMHLIPC::GetShareInfo(char* shareId, int* subDevice) const {
    if (shareId != nullptr) {
        std::snprintf(shareId, sizeof(szShareId), "%s", szShareId);
    }
    if (subDevice != nullptr) {
        *subDevice = KXWAtoi(szSubDevice);
    }
    return 0;
}

int KXWCOMMHLIPC::ClearShareInfo() {
    szShareId[0] = '\0';
    szSubDevice[0] = '\0';
    return 0;
}

// Any non-zero value makes sendPassthrough use the trustee wrapper, ahead of the share wrapper but
// behind a verification code.
int KXWCOMMHLIPC::SetTrustee(int value) {
    iTrustee = value;
    return 0;
}

// ---- section names ----

int KXWCOMMHLIPC::MakeChannelSectionName(char* out, const char* name, int channel,
                                         int viaRecorder) {
    // For a direct channel 2, "region_info" becomes "chn2_region_info", and "chn5_region_info"
    // also becomes "chn2_region_info", because an existing channel prefix is replaced and not
    // stacked.
    if (name == nullptr || out == nullptr) {
        return -1;
    }
    // "chn<number>_<rest>": the rest is the base; any other name is its own base.
    const char* base = name;
    if (std::strncmp(name, "chn", 3) == 0) {
        const char* p = name + 3;
        if (*p == '-' || *p == '+') {
            ++p;
        }
        const char* digits = p;
        while (*p >= '0' && *p <= '9') {
            ++p;
        }
        // The prefix counts only with at least one digit, an underscore and something after it.
        // "chn_x" and "chn5_" therefore stay whole and, for channel 2, turn into "chn2_chn_x" and
        // "chn2_chn5_".
        if (p > digits && *p == '_' && p[1] != '\0') {
            base = p + 1;
        }
    }
    int written = 0;
    // Here the full name is copied, not the base, so a prefix the caller wrote survives:
    // "chn5_region_info" with channel 1 stays as it is.
    if (viaRecorder != 0 || channel < 2) {
        written = std::snprintf(out, KXWIPC_SECTION_NAME_SIZE, "%s", name);
    } else {
        written = std::snprintf(out, KXWIPC_SECTION_NAME_SIZE, "chn%d_%s", channel, base);
    }
    // snprintf returns the length it needed, so 64 or more means the name was cut; the cut text is
    // still in the buffer when -1 is returned.
    return written >= 0 && written < KXWIPC_SECTION_NAME_SIZE ? 0 : -1;
}

int KXWCOMMHLIPC::mapModule(std::string* out, const char* module, const char* text,
                            const KXWIPCRoute_s& route) {
    // Appends to the output token by token, each followed by a blank, and handles one module per
    // call. A null or empty module or text adds nothing and still counts as success.
    if (module == nullptr || module[0] == '\0' || text == nullptr || text[0] == '\0') {
        return 0;
    }
    const CommConfig* schema = GetComm() != nullptr ? GetComm()->GetCommConfig() : nullptr;
    // With -1 for an unknown module no token is looked up in the schema, and all of them are
    // copied unchanged.
    const int commIdx = schema != nullptr ? schema->FindCommSilently(module) : -1;
    // The part before the first bracket belongs to this module; what follows names another module
    // and must be checked against that module's schema entry.
    const char* bracket = std::strchr(text, '[');
    const std::string head = bracket != nullptr ? std::string(text, bracket) : std::string(text);
    const std::vector<std::string> tokens = tokensOf(head.c_str());
    for (size_t i = 0; i < tokens.size(); ++i) {
        const std::string& token = tokens[i];
        const bool parenthesis = i + 1 < tokens.size() && tokens[i + 1] == "(";
        // A name that is both a top-level list and a section (the OSD labels) is a section:
        // it still takes the channel's name.
        const bool key = !parenthesis && commIdx >= 0 &&
                         schema->FindKey(token.c_str(), commIdx) >= 0 &&
                         schema->FindGroup(token.c_str(), commIdx) < 0;
        // Plain keys are shared by the module and carry no channel, so they must not be given a
        // prefix.
        if (key) {
            *out += token + " ";
            continue;
        }
        // The renamed section is used only if the schema knows it. For channel 2 without a
        // "chn2_region_info" group, "region_info" is sent under its own name.
        char name[KXWIPC_SECTION_NAME_SIZE];
        if (commIdx >= 0 &&
            MakeChannelSectionName(name, token.c_str(), route.iChannel, route.iViaRecorder) == 0 &&
            schema->FindGroup(name, commIdx) >= 0) {
            *out += std::string(name) + " ";
        } else {
            *out += token + " ";
        }
        if (parenthesis) {
            // The key list of the section goes as it stands.
            for (++i; i < tokens.size(); ++i) {
                *out += tokens[i] + " ";
                // Stops on the closing parenthesis, and the outer loop's increment then steps past
                // it. A list that is never closed is copied to the end of this module's part.
                if (tokens[i] == ")") {
                    break;
                }
            }
        }
    }
    if (bracket == nullptr) {
        return 0;
    }
    // A further module: "[", its name and a blank, then its own part.
    const char* rest = bracket + 1;
    std::vector<char> name(std::strlen(rest) + 1);
    // Reading the name also moves the cursor past it, so the recursive call sees only the further
    // module's own part, including any later brackets.
    if (KXWNextToken(&rest, name.data()) != 0) {
        *out += "[";
        return 0;
    }
    *out += "[" + std::string(name.data()) + " ";
    return mapModule(out, name.data(), rest, route);
}

KXWIPCRoute_s KXWCOMMHLIPC::channelListRoute(const KXWIPCRoute_s& route) {
    // Works on a copy, so the caller's route keeps its channel. With a direct channel 3, a listed
    // "chn5_region_info" would be renamed to "chn3_region_info"; with -1 it falls below 2 and is
    // left alone.
    KXWIPCRoute_s copy = route;
    // Through a recorder the channel still chooses the wrapped device: only a direct or
    // passthrough route drops it, which leaves the sections as the builder named them.
    if (copy.iViaRecorder == 0) {
        copy.iChannel = -1;
    }
    return copy;
}

int KXWCOMMHLIPC::MapDescriptorChannels(char* out, const char* module, const char* descriptor,
                                        const KXWIPCRoute_s* route) {
    if (out == nullptr || route == nullptr) {
        return -1;
    }
    std::string text;
    mapModule(&text, module, descriptor, *route);
    // The area must also hold the NUL, so 2559 characters is the longest text accepted.
    if (text.size() >= static_cast<size_t>(KXWIPC_DESCRIPTOR_AREA)) {
        out[0] = '\0';
        return -1;
    }
    std::memcpy(out, text.c_str(), text.size() + 1);
    return 0;
}

int KXWCOMMHLIPC::rewriteDescriptor(char* area, const char* module, const char* descriptor,
                                    const KXWIPCRoute_s& route) {
    // The descriptor must not be null here; SendRequest checks that before either caller gets this
    // far. On failure the area is left zero-filled.
    std::memset(area, 0, KXWIPC_DESCRIPTOR_AREA);
    std::string text;
    if (module != nullptr) {
        mapModule(&text, module, descriptor, route);
    } else if (const char* bracket = std::strchr(descriptor, '[')) {
        // Without a module argument, the first bracketed name supplies it, and text before that
        // bracket is not carried over. A descriptor with neither module nor bracket is sent
        // unchanged.
        const char* rest = bracket + 1;
        std::vector<char> name(std::strlen(rest) + 1);
        if (KXWNextToken(&rest, name.data()) != 0 ||
            std::strlen(name.data()) >= static_cast<size_t>(KXWCOMM_NAME_SIZE)) {
            return -1;
        }
        text = "[" + std::string(name.data()) + " ";
        mapModule(&text, name.data(), rest, route);
    } else {
        text = descriptor;
    }
    if (text.size() >= static_cast<size_t>(KXWIPC_DESCRIPTOR_AREA)) {
        KXWLogPrint(kLogModule, 2, "ipc descriptor longer than %d characters, not sent\n",
                    KXWIPC_DESCRIPTOR_AREA - 1);
        return -1;
    }
    std::memcpy(area, text.c_str(), text.size() + 1);
    return 0;
}

void KXWCOMMHLIPC::dropRequestValues(KXWCOMMUNICATION* comm, int commId) {
    // Builders store values under the comm id before sending, so a request that is not queued must
    // remove them. A negative id means the caller has none to remove.
    if (comm != nullptr && commId >= 0) {
        comm->m_requestValues.RemoveComm(commId);
    }
}

// ---- submitting ----

int KXWCOMMHLIPC::SendRequest(int kind, const char* descriptor, int timeout, const char* module,
                              KXWMsgQueue* receiver, int commId, KXWIPCRoute_s route,
                              CommMethod* inner, const KXWShareEntry_s* shares, int shareCount,
                              int* outCommId, int toCpe, const char* verificationCode) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr || descriptor == nullptr) {
        dropRequestValues(comm, commId);
        return -1;
    }
    // The forwarding context and its signed-in flag are read once.
    KXWCOMMUNICATION* forward = pForwardComm;
    // A route mode of -1 follows the forwarding context's sign-in state; 0 forces the direct way
    // and any other value forces the relay.
    const int passthrough = route.iPassthroughMode != -1
                                ? route.iPassthroughMode
                                : (forward != nullptr ? forward->IsLoggedIn() : 0);
    // Tested before passthrough, so a recorder channel request is wrapped for the recorder first
    // and only that wrapper may go through the relay. The CPE flag takes this branch whatever the
    // route's channel is.
    if ((route.iChannel >= 0 && route.iViaRecorder != 0) || toCpe != 0) {
        return sendForwarded(kind, descriptor, timeout, module, receiver, commId, route, inner,
                             shares, shareCount, outCommId, toCpe);
    }
    if (passthrough != 0) {
        if (forward == nullptr) {
            KXWLogPrint(kLogModule, 2, "ipc passthrough asked without a forwarding context\n");
            dropRequestValues(comm, commId);
            return -1;
        }
        return sendPassthrough(kind, descriptor, timeout, module, receiver, commId, route, inner,
                               shares, shareCount, outCommId, verificationCode, forward);
    }
    // Direct way: the output comm id is not written here, only by the passthrough path.
    char area[KXWIPC_DESCRIPTOR_AREA];
    if (rewriteDescriptor(area, module, descriptor, route) != 0) {
        dropRequestValues(comm, commId);
        return -1;
    }
    const int result =
        comm->CallPreparedMethod(nullptr, inner, kind, area, timeout, receiver, module, commId);
    if (result < 0) {
        dropRequestValues(comm, commId);
    }
    return result;
}

int KXWCOMMHLIPC::sendForwarded(int kind, const char* descriptor, int timeout, const char* module,
                                KXWMsgQueue* receiver, int commId, const KXWIPCRoute_s& route,
                                CommMethod* inner, const KXWShareEntry_s* shares, int shareCount,
                                int* outCommId, int toCpe) {
    KXWCOMMUNICATION* comm = GetComm();
    CommMethod* method = newInnerMethod(kind, timeout, receiver, commId, inner);
    if (method == nullptr) {
        dropRequestValues(comm, commId);
        return -1;
    }
    // Read now because the method may be freed on an error path, or belong to the engine once
    // sent, before the id is needed again.
    const int innerId = method->iCommID;
    // Sections keep their names: the channel's own device answers the inner request.
    if (comm->ParseMethod(method, descriptor, module) != 0) {
        freeInnerMethod(method);
        dropRequestValues(comm, innerId);
        return -1;
    }
    // The wrapper gets its own id so that its destination, channel and content stay apart from the
    // inner request's values.
    const int forwardId = KXWCOMMUNICATION::GenCommID();
    int result = 0;
    {
        // Held from building the text until it is copied and wiped, since all wrapped requests of
        // this client share the buffer. It is released before SendRequest below, which may enter
        // sendPassthrough and take the same lock.
        KXWMutexGuard guard(&hForwardLock);
        int length = 0;
        if (comm->BuildRequestText(acForwardBuffer, method, &length) != 0) {
            freeInnerMethod(method);
            dropRequestValues(comm, innerId);
            return -1;
        }
        if (toCpe != 0) {
            result |= comm->SetStringValue(forwardId, "cpe", "destination", "forward");
        } else {
            result |= comm->SetStringValue(forwardId, "ipc", "destination", "forward");
            result |= comm->SetIntValue(forwardId, route.iChannel, "channel", "forward");
        }
        result |= comm->SetStringValue(forwardId, acForwardBuffer, "content", "forward");
        // The inner text may carry a login secret: it stays only in the request's values.
        wipeForwardText(acForwardBuffer, length);
    }
    // The store results are OR-ed, so one negative code keeps the sum negative. Different codes
    // can merge, though: -3 | -1 gives -1.
    if (result < 0) {
        freeInnerMethod(method);
        dropRequestValues(comm, forwardId);
        return result;
    }
    KXWIPCRoute_s outer = route;
    // Without this the wrapper would again match the recorder branch of SendRequest and be wrapped
    // endlessly.
    outer.iChannel = -1;
    const int sent =
        SendRequest(KXWIPC_KIND_FORWARD, "destination channel content", timeout, "forward",
                    receiver, forwardId, outer, method, shares, shareCount, outCommId, 0, nullptr);
    if (sent < 0) {
        freeInnerMethod(method);
        return sent;
    }
    // The receiver gets the result under the inner id, so that is returned and not the wrapper's
    // id held in sent.
    return innerId;
}

int KXWCOMMHLIPC::sendPassthrough(int kind, const char* descriptor, int timeout, const char* module,
                                  KXWMsgQueue* receiver, int commId, const KXWIPCRoute_s& route,
                                  CommMethod* inner, const KXWShareEntry_s* shares, int shareCount,
                                  int* outCommId, const char* verificationCode,
                                  KXWCOMMUNICATION* forward) {
    KXWCOMMUNICATION* comm = GetComm();
    char area[KXWIPC_DESCRIPTOR_AREA];
    // Unlike in the recorder wrapper, sections are renamed for the channel here, because the
    // request is addressed to this client's own device.
    if (rewriteDescriptor(area, module, descriptor, route) != 0) {
        dropRequestValues(comm, commId);
        return -1;
    }
    const char* name = "passthrough";
    const char* wrapper = "parentId devId param";
    // The first match wins: verification code, trustee, share, then plain passthrough. A caller's
    // share list selects the share wrapper even when the client has no share id of its own.
    if (verificationCode != nullptr) {
        name = "passthroughForSpecDevConf";
        wrapper = "deviceId requestData veriCode";
    } else if (iTrustee != 0) {
        name = "passthrough4Trustee";
        wrapper = "deviceId requestData";
    } else if ((szShareId[0] != '\0' && szSubDevice[0] != '\0') || shareCount > 0) {
        name = "passthroughForShare";
        wrapper = "deviceId requestData shareList ( shareId subDevice )";
    }
    CommMethod* method = newInnerMethod(kind, timeout, receiver, commId, inner);
    if (method == nullptr) {
        dropRequestValues(comm, commId);
        return -1;
    }
    const int innerId = method->iCommID;
    // The inner request is parsed with the device's schema in comm, while the wrapper's values
    // below go into the forwarding context, which is the one that sends them.
    if (comm->ParseMethod(method, area, module) != 0) {
        freeInnerMethod(method);
        dropRequestValues(comm, innerId);
        return -1;
    }
    const int forwardId = KXWCOMMUNICATION::GenCommID();
    int result = 0;
    {
        KXWMutexGuard guard(&hForwardLock);
        int length = 0;
        if (comm->BuildRequestText(acForwardBuffer, method, &length) != 0) {
            freeInnerMethod(method);
            dropRequestValues(comm, innerId);
            return -1;
        }
        // The plain wrapper uses other key names than the three variants, and its parentId is
        // stored only when the route has one.
        if (std::strcmp(name, "passthrough") == 0) {
            if (route.szParentId[0] != '\0') {
                result |= forward->SetStringValue(forwardId, route.szParentId, "parentId", name);
            }
            result |= forward->SetStringValue(forwardId, szDeviceID, "devId", name);
            result |= forward->SetStringValue(forwardId, acForwardBuffer, "param", name);
        } else {
            result |= forward->SetStringValue(forwardId, szDeviceID, "deviceId", name);
            result |= forward->SetStringValue(forwardId, acForwardBuffer, "requestData", name);
        }
        wipeForwardText(acForwardBuffer, length);
    }
    if (verificationCode != nullptr) {
        result |= forward->SetStringValue(forwardId, verificationCode, "veriCode", name);
    } else if (std::strcmp(name, "passthroughForShare") == 0) {
        // Each entry fills one shareList element, its id and sub-device under the same index: two
        // shares fill elements 0 and 1.
        if (shareCount > 0 && shares != nullptr) {
            for (int i = 0; i < shareCount; ++i) {
                result |= forward->SetStringValueAt(forwardId, shares[i].szShareId, i, "shareId",
                                                    "shareList", name);
                result |= forward->SetStringValueAt(forwardId, shares[i].szSubDevice, i,
                                                    "subDevice", "shareList", name);
            }
        } else {
            // Id and sub-device are both taken from the route or both from the client, so one
            // share's id is never paired with another's sub-device.
            const bool own = route.szShareId[0] == '\0';
            result |= forward->SetStringValueAt(forwardId, own ? szShareId : route.szShareId, 0,
                                                "shareId", "shareList", name);
            result |= forward->SetStringValueAt(forwardId, own ? szSubDevice : route.szSubDevice, 0,
                                                "subDevice", "shareList", name);
        }
    }
    if (result < 0) {
        freeInnerMethod(method);
        dropRequestValues(forward, forwardId);
        return result;
    }
    const int sent = forward->CallPassthroughMethod(comm, method, wrapper, KXWIPC_PASSTHROUGH_PATH,
                                                    timeout, receiver, name, forwardId);
    if (sent < 0) {
        freeInnerMethod(method);
        dropRequestValues(forward, forwardId);
        return sent;
    }
    // The caller can learn the wrapper's id on the forwarding context here, while the return value
    // stays the id the result arrives under.
    if (outCommId != nullptr) {
        *outCommId = forwardId;
    }
    return innerId;
}
