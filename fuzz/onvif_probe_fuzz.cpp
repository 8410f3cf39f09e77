// WS-Discovery answers as a probe receives them: the bytes as one ProbeMatches message, read by
// the generated bindings and then filtered, classed and de-duplicated by the probe's step, with
// the results checked to stay within their fields.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "core/discovery/onvifprobe.h"
#include "fuzz_support.h"
#include "soap_feed.h"
#include "soapH.h"

extern SOAP_NMAC struct Namespace namespaces[];

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool quiet = (zorvafuzz::quietLogs(), true);
    (void)quiet;
    const auto bytes = zorvafuzz::exactCopy(data, size);
    zorvafuzz::SoapFeed input{bytes.get(), size, 0};
    struct soap* soap = soap_new();
    if (soap == nullptr) {
        return 0;
    }
    soap_set_namespaces(soap, namespaces);
    soap->user = &input;
    soap->frecv = zorvafuzz::soapFeed;
    std::unique_ptr<onvif_probe_result[]> results(new onvif_probe_result[ONVIF_PROBE_MAX_RESULTS]);
    onvif_probe_context context{};
    context.results = results.get();
    onvif_probe_state state{};
    state.soap = soap;
    state.context = &context;
    for (int i = 0; i < 3 && onvif_probe_step(&state) != 11; ++i) {
    }
    if (context.count < 0 || context.count > ONVIF_PROBE_MAX_RESULTS) {
        __builtin_trap();
    }
    for (int i = 0; i < context.count; ++i) {
        const onvif_probe_result& r = results[i];
        if (strnlen(r.szXAddrs, sizeof(r.szXAddrs)) == sizeof(r.szXAddrs) ||
            strnlen(r.szEndpointTail, sizeof(r.szEndpointTail)) > 12 || r.iKind < -1 ||
            r.iKind > 8) {
            __builtin_trap();
        }
    }
    onvif_soap_release(soap);
    return 0;
}
