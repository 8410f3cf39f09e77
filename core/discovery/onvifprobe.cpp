/*
 * Sends a burst of WS-Discovery Probes over gSOAP's UDP transport and gathers the answers into a
 * caller's result array. Starting zeroes the probe state, makes the SOAP context and sends; each
 * step then reads one message, classes its matches by type and scope words, drops repeats and
 * copies the rest out. Accepted matches stay in the SOAP context's memory, so that context must
 * outlive the stepping and is released last. Making and ending the context happen under the
 * caller's lock, while sending and receiving do not.
 */
#include "core/discovery/onvifprobe.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "soapH.h"
#include "util/base/kxwstring.h"

extern SOAP_NMAC struct Namespace namespaces[];

namespace {

const char* const kProbeTypes[] = {
    "tds:Device",          "tdn:NetworkVideoTransmitter", "tdn:NetworkVideoRecorder",
    "tdn:CameraDisplayer", "tdn:DoorBellCamera",          "tdn:TESTER.IPCAMERA",
};
constexpr int kProbeRounds = 4;
constexpr const char* kDiscoveryTo = "urn:schemas-xmlsoap-org:ws:2005:04:discovery";
constexpr const char* kProbeAction = "http://schemas.xmlsoap.org/ws/2005/04/discovery/Probe";

// The family of a Types text: the first name that contains it decides.
struct Family {
    const char* type;
    // Scope words in the order they are looked at, and the kind each gives.
    struct Word {
        const char* word;
        int kind;
    } words[3];
};

constexpr Family kFamilies[] = {
    {"tdn:NetworkVideoTransmitter", {{"TALVANE-IPC", 2}, {"OSTRIN-IPC", 6}, {"KX-IPC", 0}}},
    {"tdn:NetworkVideoRecorder", {{"TALVANE-NVR", 3}, {"OSTRIN-NVR", 7}, {"KX-NVR", 1}}},
    {"tdn:CameraDisplayer", {{"KX-CDP", 4}, {nullptr, 0}, {nullptr, 0}}},
    {"tdn:DoorBellCamera", {{"KX-DBC", 5}, {nullptr, 0}, {nullptr, 0}}},
    {"tdn:TESTER.IPCAMERA", {{"KX-TESTER_IPC", 8}, {nullptr, 0}, {nullptr, 0}}},
};

constexpr const char* kMakerWords[] = {"KX-IPC", "KX-NVR", "KX-CDP", "KX-DBC", "KX-TESTER_IPC"};

const char* orEmpty(const char* text) {
    return text != nullptr ? text : "";
}

// The probe's own UDP socket, bound to the local address: its Probes leave by that address's
// adapter (also the limited broadcast) and the answers come back to it.
int boundSocket(const char* localAddress) {
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return -1;
    }
    int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof(on));
    sockaddr_in local{};
    local.sin_family = AF_INET;
    if (::inet_pton(AF_INET, localAddress, &local.sin_addr) != 1 ||
        ::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof(local)) != 0) {
        ::close(fd);
        return -1;
    }
    ::setsockopt(fd, IPPROTO_IP, IP_MULTICAST_IF, &local.sin_addr, sizeof(local.sin_addr));
    return fd;
}

}  // namespace

// A null source counts as empty. A result of size or more means the copy was cut: a 300-character
// source with size 256 copies 255 characters and returns 300. The size test also keeps size - 1
// from wrapping at 0.
size_t onvif_strlcpy(char* destination, const char* source, size_t size) {
    const size_t length = std::strlen(orEmpty(source));
    if (destination != nullptr && size > 0) {
        const size_t copied = length < size - 1 ? length : size - 1;
        std::memcpy(destination, orEmpty(source), copied);
        destination[copied] = '\0';
    }
    return length;
}

void onvif_soap_release(struct soap* soap) {
    if (soap == nullptr) {
        return;
    }
    // The order matters: C++ objects go first, then the remaining data the context manages, then
    // the context itself. Afterwards any pointer into its memory dangles, including the matches
    // held in a probe state.
    soap_destroy(soap);
    soap_end(soap);
    soap_free(soap);
}

int onvif_probe_kind(const char* types, const char* scopes) {
    if (types == nullptr || scopes == nullptr) {
        return -2;
    }
    const Family* family = nullptr;
    // The received text is the needle and the table name the haystack, so a shortened name matches
    // too: "NetworkVideo" is inside the first two names and the transmitter row wins by order.
    for (const Family& candidate : kFamilies) {
        if (std::strstr(candidate.type, types) != nullptr) {
            family = &candidate;
            break;
        }
    }
    // One of these words is required whatever the row says; a scope word from a row that is not
    // also in this list cannot pass the filter alone.
    bool maker = false;
    for (const char* word : kMakerWords) {
        maker = maker || std::strstr(scopes, word) != nullptr;
    }
    if (family == nullptr || !maker) {
        return -2;
    }
    // Row order sets priority: transmitter scopes holding both the row's first word and KX-IPC
    // give 2, with KX-IPC alone they give 0. Transmitter scopes with only KX-NVR pass the filter
    // but match no word here, hence -1.
    for (const Family::Word& word : family->words) {
        if (word.word != nullptr && std::strstr(scopes, word.word) != nullptr) {
            return word.kind;
        }
    }
    return -1;
}

int onvif_probe_is_repeat(wsdd__ProbeMatchType* match, wsdd__ProbeMatchType* const* accepted,
                          int count) {
    if (match == nullptr) {
        return 0;
    }
    char* address = match->wsa__EndpointReference.Address;
    if (address != nullptr) {
        const size_t length = std::strlen(address);
        if (length >= 12) {
            // Moves 13 bytes, the 12 characters and the terminator; the ranges can overlap, so
            // memcpy would not do. The cut is made in place because accepted matches were cut the
            // same way and are compared by their tails.
            std::memmove(address, address + length - 12, 13);
        }
    }
    for (int i = 0; i < count; ++i) {
        const wsdd__ProbeMatchType* other = accepted[i];
        if (std::strcmp(orEmpty(other->wsa__EndpointReference.Address), orEmpty(address)) == 0 &&
            std::strcmp(orEmpty(other->XAddrs), orEmpty(match->XAddrs)) == 0) {
            return 1;
        }
    }
    return 0;
}

int onvif_probe_start(onvif_probe_context* context, const l2_timeout* timeout,
                      const char* localAddress, const char* destination, KXWMutex* lock,
                      onvif_probe_state* state) {
    if (state == nullptr) {
        return 2;
    }
    // Cleared before the other checks, so after any failure below the state holds no SOAP context:
    // a step then returns 11 and a release does nothing.
    std::memset(state, 0, sizeof(*state));
    if (context == nullptr || timeout == nullptr || destination == nullptr) {
        return 2;
    }
    context->count = 0;
    state->context = context;
    state->lock = lock;
    struct soap* soap = nullptr;
    {
        // Every probe thread of a discovery makes and ends its SOAP context under one lock.
        KXWMutexGuard guard(lock);
        soap = soap_new2(SOAP_IO_UDP | SOAP_IO_KEEPALIVE, SOAP_IO_UDP | SOAP_IO_KEEPALIVE);
    }
    if (soap == nullptr) {
        return 1;
    }
    state->soap = soap;
    // gSOAP takes a time-out under a second as negative microseconds; 0 would wait forever.
    if (timeout->sec > 0) {
        // Microseconds are dropped once there is a whole second: 2 s and 500000 us wait 2 s, 0 s
        // and 500000 us give -500000, and 0 with 0 gives -1, the shortest wait.
        soap->recv_timeout = timeout->sec;
    } else {
        soap->recv_timeout = -(timeout->usec > 0 ? timeout->usec : 1);
    }
    soap->connect_flags = SO_BROADCAST;
    in_addr interfaceAddress{};
    if (localAddress != nullptr && ::inet_pton(AF_INET, localAddress, &interfaceAddress) == 1) {
        // This points at a local variable, so it may only stay set while this function runs.
        soap->ipv4_multicast_if = reinterpret_cast<char*>(&interfaceAddress);
        const int fd = boundSocket(localAddress);
        if (fd >= 0) {
            // gSOAP sends UDP through its bound master socket when that is the current one.
            soap->master = fd;
            soap->socket = fd;
        }
    }
    char uuid[40] = {};
    char messageId[64] = {};
    if (KXWMakeUuid4(uuid, sizeof(uuid), 1) != 0) {
        KXWMutexGuard guard(lock);
        onvif_soap_release(soap);
        state->soap = nullptr;
        return 5;
    }
    std::snprintf(messageId, sizeof(messageId), "urn:uuid:%s", uuid);
    soap_set_namespaces(soap, namespaces);
    auto* header = soap_new_SOAP_ENV__Header(soap);
    soap_default_SOAP_ENV__Header(soap, header);
    header->wsa__MessageID = soap_strdup(soap, messageId);
    header->wsa__To = soap_strdup(soap, kDiscoveryTo);
    header->wsa__Action = soap_strdup(soap, kProbeAction);
    soap->header = header;
    // UDP may lose any single datagram, so every type is sent once per round. All the Probes share
    // one header and thus one MessageID.
    for (int round = 0; round < kProbeRounds; ++round) {
        for (const char* type : kProbeTypes) {
            wsdd__ProbeType probe;
            soap_default_wsdd__ProbeType(soap, &probe);
            probe.Types = const_cast<char*>(type);
            soap->header = header;
            soap_send___wsdd__Probe(soap, destination, kProbeAction, &probe);
        }
    }
    const int buffer = 1048576;
    // Done after the burst because, without a bound socket, gSOAP has none to adjust until it
    // sends. The larger buffer holds answers that arrive close together until a step reads them.
    if (soap_valid_socket(soap->socket)) {
        ::setsockopt(soap->socket, SOL_SOCKET, SO_RCVBUF, &buffer, sizeof(buffer));
    }
    // The address it points to ends with this function, while the context lives on in the state.
    soap->ipv4_multicast_if = nullptr;
    return 0;
}

int onvif_probe_step(onvif_probe_state* state) {
    if (state == nullptr || state->soap == nullptr || state->context == nullptr) {
        return 11;
    }
    struct soap* soap = state->soap;
    // Looks at the error left by an earlier receive. The call that runs into the time-out itself
    // returns 0, and the following one reports the end here.
    if (soap->error == SOAP_EOF) {
        return 11;
    }
    __wsdd__ProbeMatches answer;
    soap_default___wsdd__ProbeMatches(soap, &answer);
    if (soap_recv___wsdd__ProbeMatches(soap, &answer) != SOAP_OK ||
        answer.wsdd__ProbeMatches == nullptr) {
        return 0;
    }
    onvif_probe_context* context = state->context;
    int rc = 0;
    const wsdd__ProbeMatchesType* matches = answer.wsdd__ProbeMatches;
    for (int i = 0; i < matches->__sizeProbeMatch; ++i) {
        wsdd__ProbeMatchType* match = &matches->ProbeMatch[i];
        const char* scopes = match->Scopes != nullptr ? match->Scopes->__item : nullptr;
        const int kind = onvif_probe_kind(match->Types, scopes);
        // Only -2 drops a match; a device of kind -1 is still stored.
        if (kind == -2) {
            continue;
        }
        if (context->count >= ONVIF_PROBE_MAX_RESULTS) {
            break;
        }
        if (onvif_probe_is_repeat(match, state->accepted, state->acceptedCount) != 0) {
            continue;
        }
        // accepted and results fill in step from 0, so the limit tested on count also bounds this
        // array. The pointer stays valid because the context is not ended between steps.
        state->accepted[state->acceptedCount++] = match;
        onvif_probe_result& result = context->results[context->count];
        // Copied as text, so the results remain usable after the SOAP context is released.
        onvif_strlcpy(result.szXAddrs, match->XAddrs, sizeof(result.szXAddrs));
        onvif_strlcpy(result.szEndpointTail, match->wsa__EndpointReference.Address,
                      sizeof(result.szEndpointTail));
        result.iKind = kind;
        ++context->count;
        rc = 10;
        if (context->count >= ONVIF_PROBE_MAX_RESULTS) {
            break;
        }
    }
    return rc;
}

int onvif_probe_devices(onvif_probe_context* context, const l2_timeout* timeout,
                        const char* localAddress, const char* destination, KXWMutex* lock) {
    onvif_probe_state state;
    // A failed start leaves no SOAP context behind, so nothing needs releasing here. Its different
    // codes all become 1.
    if (onvif_probe_start(context, timeout, localAddress, destination, lock, &state) != 0) {
        return 1;
    }
    // Both 0 and 10 mean carry on. The time-out applies to each receive, so every arriving message
    // starts the wait afresh and the whole probe can last longer than one time-out.
    while (onvif_probe_step(&state) != 11) {
    }
    onvif_probe_release(&state);
    return 0;
}

void onvif_probe_release(onvif_probe_state* state) {
    if (state == nullptr || state->soap == nullptr) {
        return;
    }
    // The bound socket is ours: closed once here, so the runtime's tear-down cannot close the
    // same descriptor number twice while another thread may already own it again.
    struct soap* soap = state->soap;
    if (soap_valid_socket(soap->master)) {
        if (soap->socket == soap->master) {
            // Start stores one descriptor in both fields, so this one is cleared before the close
            // below.
            soap->socket = SOAP_INVALID_SOCKET;
        }
        ::close(soap->master);
        soap->master = SOAP_INVALID_SOCKET;
    }
    KXWMutexGuard guard(state->lock);
    onvif_soap_release(state->soap);
    // Makes a second release of the same state harmless.
    state->soap = nullptr;
}
