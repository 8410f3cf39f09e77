#pragma once

#include <cstddef>
#include <cstdint>

#include "core/discovery/l2discovery.h"
#include "util/base/kxwmutex.h"

// The WS-Discovery probe (April 2005 draft, UDP port 3702) for the maker's ONVIF devices: a
// burst of Probe messages from one local address to one destination, then every ProbeMatches
// until the receive time-out passes without one. Only the maker's families are kept, repeats
// are dropped, and each device is classed into a kind 0..8 (-1 when it fits no row).

struct soap;
struct wsdd__ProbeMatchType;

constexpr int ONVIF_PROBE_MAX_RESULTS = 256;

// One accepted match.
struct onvif_probe_result {
    char szXAddrs[256];       // the service URLs, cut to 255 characters
    char szEndpointTail[64];  // the last 12 characters of the endpoint address (or all of it)
    int32_t iKind;
};

// What one probe thread is handed. The probe writes count and results.
struct onvif_probe_context {
    int32_t count;
    onvif_probe_result* results;  // 256 records, allocated by the caller
    const l2_timeout* timeout;
    KXWMutex* lock;
    int32_t result;
    char szDestination[64];
    char szLocalAddress[16];
};

// The state of one running probe.
struct onvif_probe_state {
    struct soap* soap;
    onvif_probe_context* context;
    wsdd__ProbeMatchType* accepted[ONVIF_PROBE_MAX_RESULTS];
    int32_t acceptedCount;
    KXWMutex* lock;
};

// A whole probe in the calling thread: 0 once completed, 1 when it could not start.
int onvif_probe_devices(onvif_probe_context* context, const l2_timeout* timeout,
                        const char* localAddress, const char* destination, KXWMutex* lock);
// Makes the SOAP context and sends the 24 Probes: 0; 2 missing context or time-out; 1 no SOAP
// context; 5 no message identifier.
int onvif_probe_start(onvif_probe_context* context, const l2_timeout* timeout,
                      const char* localAddress, const char* destination, KXWMutex* lock,
                      onvif_probe_state* state);
// Reads one ProbeMatches message: 11 when the receive side is finished (time-out), 10 when this
// message added a result, 0 otherwise.
int onvif_probe_step(onvif_probe_state* state);
// 1 when the match repeats an accepted one (same endpoint tail, same XAddrs), else 0. Cuts the
// match's endpoint address to its last 12 characters.
int onvif_probe_is_repeat(wsdd__ProbeMatchType* match, wsdd__ProbeMatchType* const* accepted,
                          int count);
// The kind of a match from its Types and Scopes texts: 0..8, -1 when it passes the family
// filter but fits no row, -2 when the filter drops it (not one of the five types, or no maker
// word in the scopes).
int onvif_probe_kind(const char* types, const char* scopes);
// Releases the probe's SOAP context under the probe lock.
void onvif_probe_release(onvif_probe_state* state);
// Deletes the context's objects, ends it and frees it.
void onvif_soap_release(struct soap* soap);
// Copies at most size - 1 characters and terminates when size > 0; the length of source.
size_t onvif_strlcpy(char* destination, const char* source, size_t size);
