// ONVIF answers as an operation receives them: the bytes as the HTTP body of a device's answer
// (status 200, or 500 as a device sends its faults), read from the SOAP context's input by the
// generated receive function of one operation, on a context with the WS-Security plugin as the
// operations make it. The first byte picks the operation (its high bit: status 500), the rest is
// the body.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>

#include "core/discovery/onvifprobe.h"
#include "fuzz_support.h"
#include "soap_feed.h"
#include "soapH.h"
#include "wsseapi.h"

extern SOAP_NMAC struct Namespace namespaces[];

namespace {

using Receive = int (*)(struct soap*);

// One operation's generated receive function, into its answer record.
template <typename Answer, int (*receive)(struct soap*, Answer&)>
int receiveAnswer(struct soap* soap) {
    Answer answer;
    return receive(soap, answer);
}

// The operations whose answers the discovery reads, in the device, media, imaging, events and
// analytics services.
const Receive kReceives[] = {
    receiveAnswer<_tds__GetDeviceInformationResponse, soap_recv___tds__GetDeviceInformation>,
    receiveAnswer<_tds__GetCapabilitiesResponse, soap_recv___tds__GetCapabilities>,
    receiveAnswer<_tds__GetNetworkInterfacesResponse, soap_recv___tds__GetNetworkInterfaces>,
    receiveAnswer<_tds__SetUserResponse, soap_recv___tds__SetUser>,
    receiveAnswer<_trt__GetProfilesResponse, soap_recv___trt__GetProfiles>,
    receiveAnswer<_trt__GetStreamUriResponse, soap_recv___trt__GetStreamUri>,
    receiveAnswer<_trt__GetVideoSourcesResponse, soap_recv___trt__GetVideoSources>,
    receiveAnswer<_trt__GetVideoEncoderConfigurationOptionsResponse,
                  soap_recv___trt__GetVideoEncoderConfigurationOptions>,
    receiveAnswer<_trt__GetOSDResponse, soap_recv___trt__GetOSD>,
    receiveAnswer<_timg__GetImagingSettingsResponse, soap_recv___timg__GetImagingSettings>,
    receiveAnswer<_timg__GetOptionsResponse, soap_recv___timg__GetOptions>,
    receiveAnswer<_timg__GetStatusResponse, soap_recv___timg__GetStatus>,
    receiveAnswer<_tev__CreatePullPointSubscriptionResponse,
                  soap_recv___tev__CreatePullPointSubscription>,
    receiveAnswer<_tev__PullMessagesResponse, soap_recv___tev__PullMessages>,
    receiveAnswer<_wsnt__RenewResponse, soap_recv___tev__Renew>,
    receiveAnswer<_tan__ModifyRulesResponse, soap_recv___tan__ModifyRules>,
};
constexpr size_t kReceiveCount = sizeof(kReceives) / sizeof(kReceives[0]);

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool quiet = (zorvafuzz::quietLogs(), true);
    (void)quiet;
    if (size < 1 || size > 256 * 1024) {
        return 0;
    }
    const Receive receive = kReceives[(data[0] & 0x7F) % kReceiveCount];
    const size_t bodySize = size - 1;
    char head[160];
    const int headSize =
        std::snprintf(head, sizeof(head),
                      "HTTP/1.1 %d %s\r\nContent-Type: application/soap+xml; charset=utf-8\r\n"
                      "Content-Length: %zu\r\n\r\n",
                      (data[0] & 0x80) != 0 ? 500 : 200,
                      (data[0] & 0x80) != 0 ? "Internal Server Error" : "OK", bodySize);
    if (headSize <= 0 || static_cast<size_t>(headSize) >= sizeof(head)) {
        return 0;
    }
    // The whole answer as one block of exactly its size.
    const size_t total = static_cast<size_t>(headSize) + bodySize;
    std::unique_ptr<uint8_t[]> answer(new uint8_t[total]);
    std::memcpy(answer.get(), head, static_cast<size_t>(headSize));
    if (bodySize > 0) {
        std::memcpy(answer.get() + headSize, data + 1, bodySize);
    }
    zorvafuzz::SoapFeed input{answer.get(), total, 0};
    struct soap* soap = soap_new();
    if (soap == nullptr) {
        return 0;
    }
    if (soap_register_plugin(soap, soap_wsse) != SOAP_OK) {
        onvif_soap_release(soap);
        return 0;
    }
    soap_set_namespaces(soap, namespaces);
    soap->user = &input;
    soap->frecv = zorvafuzz::soapFeed;
    receive(soap);
    onvif_soap_release(soap);
    return 0;
}
