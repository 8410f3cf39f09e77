#pragma once

// The calling frame shared by the ONVIF operations (not part of their interface): one SOAP
// context per operation with the WS-Security plugin, the argument check and the bounded and
// heap copies of answer texts.

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "soapH.h"
#include "wsseapi.h"

#include "core/discovery/onvifoperations.h"
#include "core/discovery/onvifprobe.h"

namespace onvif_detail {

// Bounds of one call: a device that accepts the connection and never answers must not hold the
// caller's thread for ever.
constexpr int kConnectTimeoutSeconds = 5;
constexpr int kIoTimeoutSeconds = 10;
// The fault texts are read up to this length.
constexpr size_t kFaultTextMax = 256;

// One SOAP context for the length of one operation, released however the operation ends.
class SoapCall {
public:
    SoapCall() {
        m_soap = soap_new();
        if (m_soap == nullptr) {
            return;
        }
        m_soap->connect_timeout = kConnectTimeoutSeconds;
        m_soap->send_timeout = kIoTimeoutSeconds;
        m_soap->recv_timeout = kIoTimeoutSeconds;
        if (soap_register_plugin(m_soap, soap_wsse) != SOAP_OK) {
            onvif_soap_release(m_soap);
            m_soap = nullptr;
        }
    }
    ~SoapCall() { onvif_soap_release(m_soap); }
    SoapCall(const SoapCall&) = delete;
    SoapCall& operator=(const SoapCall&) = delete;

    struct soap* get() const { return m_soap; }
    // The UsernameToken with the password digest under the Id "user".
    bool authenticate(const char* user, const char* password) {
        m_user = user;
        m_password = password;
        return sign();
    }
    // A fresh token for the next call on this context: an answer replaces the header.
    bool sign() {
        return soap_wsse_add_UsernameTokenDigest(m_soap, "user", m_user, m_password) == SOAP_OK;
    }

private:
    struct soap* m_soap = nullptr;
    const char* m_user = nullptr;
    const char* m_password = nullptr;
};

inline bool present(const char* a, const char* b, const char* c) {
    return a != nullptr && b != nullptr && c != nullptr;
}

inline void copyText(char* field, size_t size, const std::string& text) {
    onvif_strlcpy(field, text.c_str(), size);
}

// Makes the context and adds the security header: 0, or the code to return.
inline int begin(SoapCall& call, const char* user, const char* password) {
    if (call.get() == nullptr) {
        return ONVIF_ERR_MEMORY;
    }
    return call.authenticate(user, password) ? ONVIF_OK : ONVIF_ERR_MEMORY;
}

// One request and its answer on the call's context: 0, or the code the failure maps to. The
// first request after begin() goes out under the token begin() added.
template <typename Request, typename Answer>
int exchange(SoapCall& call,
             int (*operation)(struct soap*, const char*, const char*, Request*, Answer&),
             const char* address, Request& request, Answer& answer) {
    if (operation(call.get(), address, nullptr, &request, answer) != SOAP_OK) {
        return onvif_error_code(call.get());
    }
    return ONVIF_OK;
}

// A later request on the same context, under a fresh token: the previous answer replaced the
// header.
template <typename Request, typename Answer>
int exchangeSigned(SoapCall& call,
                   int (*operation)(struct soap*, const char*, const char*, Request*, Answer&),
                   const char* address, Request& request, Answer& answer) {
    if (!call.sign()) {
        return ONVIF_ERR_MEMORY;
    }
    return exchange(call, operation, address, request, answer);
}

// A heap copy of `text` that the caller frees with free(), or none (the system error printed
// under `what`) when memory runs out.
inline char* heapCopy(const std::string& text, const char* what) {
    char* copy = static_cast<char*>(std::calloc(text.size() + 1, 1));
    if (copy == nullptr) {
        std::perror(what);
        return nullptr;
    }
    std::memcpy(copy, text.data(), text.size());
    return copy;
}

// The literal XML pieces of an element's open content, joined.
inline std::string joined(const std::vector<char*>& pieces) {
    std::string all;
    for (const char* piece : pieces) {
        if (piece != nullptr) {
            all += piece;
        }
    }
    return all;
}

}  // namespace onvif_detail
