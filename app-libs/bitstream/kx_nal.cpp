#include "bitstream/kx_nal.h"

namespace {

// Offset of the first 00 00 01 whose following `tail` bytes still lie inside the data, or -1.
int32_t findStartCode(const uint8_t* data, int32_t length, int32_t tail) {
    if (data == nullptr) {
        return -1;
    }
    for (int32_t i = 0; i + 2 + tail < length; ++i) {
        if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1) {
            return i;
        }
    }
    return -1;
}

}  // namespace

int32_t kx_nal_unescape(uint8_t* destination, const uint8_t* source, int32_t length) {
    if (destination == nullptr || source == nullptr || length <= 0) {
        return 0;
    }
    int32_t out = 0;
    int32_t i = 0;
    while (i < length) {
        if (i + 2 < length && source[i] == 0 && source[i + 1] == 0 && source[i + 2] == 3) {
            destination[out++] = 0;
            destination[out++] = 0;
            i += 3;
            continue;
        }
        destination[out++] = source[i++];
    }
    return out;
}

int32_t kx_h264_first_nal_header(const uint8_t* data, int32_t length) {
    const int32_t at = findStartCode(data, length, 1);
    return at < 0 ? 0 : data[at + 3];
}

int32_t kx_h264_first_nal_type(const uint8_t* data, int32_t length) {
    return kx_h264_first_nal_header(data, length) & 0x1F;
}

int32_t kx_h265_first_nal_header(const uint8_t* data, int32_t length) {
    const int32_t at = findStartCode(data, length, 2);
    return at < 0 ? 0 : (data[at + 3] << 8) | data[at + 4];
}

int32_t kx_h265_first_nal_type(const uint8_t* data, int32_t length) {
    return (kx_h265_first_nal_header(data, length) >> 9) & 0x3F;
}
