#pragma once

// Hands a fuzz input to a gSOAP context as the bytes it receives: set the context's `frecv` to
// `zorvafuzz::soapFeed` and its `user` to a `SoapFeed` over the input.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "soapH.h"

namespace zorvafuzz {

struct SoapFeed {
    const uint8_t* data;
    size_t size;
    size_t offset;
};

// The input in the pieces gSOAP asks for, then the end.
inline size_t soapFeed(struct soap* soap, char* buffer, size_t length) {
    auto* input = static_cast<SoapFeed*>(soap->user);
    const size_t count = std::min(length, input->size - input->offset);
    if (count > 0) {
        std::memcpy(buffer, input->data + input->offset, count);
    }
    input->offset += count;
    return count;
}

}  // namespace zorvafuzz
