#include "util/kxwbytebuffer.h"

#include <cstdlib>

int KXWByteBufferInit(uint8_t* data, int32_t offset, int32_t length, int32_t capacity,
                      KXWByteBuffer* buffer) {
    if (data != nullptr) {
        buffer->data = data + offset;
        buffer->end = length - offset;
    } else {
        buffer->data = capacity > 0
                           ? static_cast<uint8_t*>(std::calloc(static_cast<size_t>(capacity), 1))
                           : nullptr;
        buffer->end = 0;
    }
    buffer->size = capacity;
    buffer->pos = 0;
    buffer->skipCount = 0;
    return 0;
}

int KXWByteBufferReset(int freeData, KXWByteBuffer* buffer) {
    if (freeData) {
        std::free(buffer->data);
        buffer->data = nullptr;
        buffer->size = 0;
    }
    buffer->pos = 0;
    return 0;
}

int KXWByteBufferFlip(KXWByteBuffer* buffer) {
    buffer->end = buffer->pos;
    buffer->pos = 0;
    return 0;
}

int32_t KXWByteBufferRemaining(const KXWByteBuffer* buffer) {
    return buffer->end - buffer->pos;
}

int32_t KXWByteBufferFreeSpace(const KXWByteBuffer* buffer) {
    return buffer->size - buffer->pos;
}

int KXWByteBufferPutU32BE(uint32_t value, KXWByteBuffer* buffer) {
    uint8_t* p = buffer->data + buffer->pos;
    p[0] = static_cast<uint8_t>(value >> 24);
    p[1] = static_cast<uint8_t>(value >> 16);
    p[2] = static_cast<uint8_t>(value >> 8);
    p[3] = static_cast<uint8_t>(value);
    buffer->pos += 4;
    return 0;
}

uint32_t KXWByteBufferGetU32BE(KXWByteBuffer* buffer) {
    const uint8_t* p = buffer->data + buffer->pos;
    buffer->pos += 4;
    return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
           (static_cast<uint32_t>(p[2]) << 8) | p[3];
}
