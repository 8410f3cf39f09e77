/*
 * Writes and reads MP4 box headers over a byte buffer. An open call returns the box's start, and
 * the matching close measures from there to the write position, so all children must be written
 * before their parent is closed. The read side checks a header against the enclosing end before it
 * moves, so a failed read can be followed by another attempt.
 */
#include "player/container/kx_mp4_box.h"

#include <cstring>

#include "util/container/kxwbytebuffer.h"

int32_t KXMP4PutBE(uint64_t value, int32_t n, KXWByteBuffer* buffer) {
    if (buffer == nullptr || n < 1 || n > 8 || KXWByteBufferFreeSpace(buffer) < n) {
        return -1;
    }
    // Most significant byte first: 0x0102 with n 2 writes 01, then 02.
    for (int32_t i = n - 1; i >= 0; --i) {
        KXWByteBufferPutU8(static_cast<uint8_t>(value >> (8 * i)), buffer);
    }
    return 0;
}

int32_t KXMP4BoxOpen(const char* type, KXWByteBuffer* buffer) {
    if (buffer == nullptr || KXWByteBufferFreeSpace(buffer) < 8) {
        return -1;
    }
    const int32_t position = KXWByteBufferGetPos(buffer);
    KXWByteBufferPutU32BE(0, buffer);
    KXWByteBufferPutFourCC(type, buffer);
    return position;
}

int32_t KXMP4FullBoxOpen(const char* type, int32_t version, uint32_t flags, KXWByteBuffer* buffer) {
    const int32_t position = KXMP4BoxOpen(type, buffer);
    if (position >= 0) {
        KXWByteBufferPutU8(static_cast<uint32_t>(version), buffer);
        KXWByteBufferPutU24BE(flags, buffer);
    }
    return position;
}

int32_t KXMP4BoxClose(int32_t position, KXWByteBuffer* buffer) {
    if (buffer == nullptr || position < 0) {
        return -1;
    }
    // A box opened at 100 and closed at 124 gets size 24, header included.
    const int32_t size = KXWByteBufferGetPos(buffer) - position;
    return KXWByteBufferPutU32BEAt(size, position, buffer) == 4 ? 0 : -1;
}

int32_t KXMP4ReadBoxHeader(int32_t end, uint32_t* size, char* type, KXWByteBuffer* buffer) {
    if (buffer == nullptr || size == nullptr || type == nullptr) {
        return -1;
    }
    const int32_t position = KXWByteBufferGetPos(buffer);
    // A limit beyond the buffer's own end is pulled back, so the eight bytes read below lie inside
    // it.
    if (end > buffer->end) {
        end = buffer->end;
    }
    if (position < 0 || end - position < 8) {
        return -1;
    }
    const uint8_t* p = buffer->data + position;
    const uint32_t s = (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
                       (static_cast<uint32_t>(p[2]) << 8) | p[3];
    if (s < 8 || s > static_cast<uint32_t>(end - position)) {
        return -1;
    }
    *size = s;
    std::memcpy(type, p + 4, 4);
    KXWByteBufferSkip(8, buffer);
    return 0;
}

bool KXMP4IsType(const char* type, const char* text) {
    return type != nullptr && text != nullptr && std::memcmp(type, text, 4) == 0;
}
