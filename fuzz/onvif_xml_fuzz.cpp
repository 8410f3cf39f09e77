// Element items and event messages of ONVIF answers (any LAN host can send them): the bytes as
// the text that the analytics and event operations hand to the XML fragment parser, read by the
// cell-layout, polygon and transformation readers and as an event message, with every result
// checked to stay within its record.

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "core/discovery/onvifoperations.h"
#include "core/discovery/onvifprobe.h"
#include "fuzz_support.h"
#include "soapH.h"

namespace {

int readMessage(struct soap* soap, void* output) {
    auto** message = static_cast<tt__Message**>(output);
    *message = soap_in_tt__Message(soap, nullptr, nullptr, nullptr);
    return *message != nullptr ? SOAP_OK : soap->error;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool quiet = (zorvafuzz::quietLogs(), true);
    (void)quiet;
    const auto text = zorvafuzz::exactText(data, size);

    onvif_cell_layout layout{};
    onvif_parse_cell_layout(text.get(), &layout);

    onvif_polygon polygon{};
    if (onvif_parse_polygon(text.get(), &polygon) == 0) {
        if (polygon.points == nullptr || polygon.count <= 0) {
            std::abort();
        }
        volatile float sum = 0;
        for (int32_t i = 0; i < polygon.count; ++i) {
            sum = sum + polygon.points[i].x + polygon.points[i].y;
        }
    } else if (polygon.points != nullptr) {
        std::abort();
    }
    std::free(polygon.points);

    onvif_transformation transformation{};
    onvif_parse_transformation(text.get(), &transformation);

    tt__Message* message = nullptr;
    if (struct soap* soap = onvif_parse_xml(text.get(), readMessage, &message)) {
        if (message != nullptr && message->Data != nullptr) {
            for (const tt__SimpleItem* item : message->Data->SimpleItem) {
                if (item != nullptr && item->Name.size() + item->Value.size() > size) {
                    std::abort();
                }
            }
        }
        onvif_soap_release(soap);
    }
    return 0;
}
