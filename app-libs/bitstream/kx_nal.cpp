/*
 * Finds NAL units in Annex B data and removes emulation-prevention bytes. Searches over plain
 * memory go through findStartCode, whose tail argument says how many bytes must follow the code,
 * so callers can read the header without another bounds check. nextNal steps through a frame one
 * unit at a time, while splitNals lists the units in one pass. The bit-reader and ring searches
 * compare the bytes themselves, because their data is reached through accessors.
 */
#include "bitstream/kx_nal.h"

#include <cstring>

#include "util/container/kxwbitreader.h"
#include "util/container/mbuffer.h"
#include "util/container/mbuffersys.h"

namespace {

// Offset of the first 00 00 01 whose following `tail` bytes still lie inside the data, or -1.
int32_t findStartCode(const uint8_t* data, int32_t length, int32_t tail) {
    if (data == nullptr) {
        return -1;
    }
    // The code's last byte, 01, is rare in coded data: the library's vector search finds each
    // candidate, and only those are checked for the two zero bytes in front. A byte-by-byte walk
    // cost the writers most of their time on every picture.
    const int32_t end = length - tail;  // the 01 must lie before this offset
    // The search is for the third byte of the code, so it starts where two bytes already lie in
    // front. With 00 00 01 67 and a tail of 1, end is 3, the hit is at 2 and the result is 0;
    // without the 67 nothing is found.
    int32_t j = 2;
    while (j < end) {
        const void* hit = std::memchr(data + j, 1, static_cast<size_t>(end - j));
        if (hit == nullptr) {
            return -1;
        }
        j = static_cast<int32_t>(static_cast<const uint8_t*>(hit) - data);
        if (data[j - 1] == 0 && data[j - 2] == 0) {
            return j - 2;
        }
        ++j;
    }
    return -1;
}

// End of a unit whose header lies at `header`: the next start code after it less the zero bytes
// in front of it, or `length` when none follows.
int32_t unitEnd(const uint8_t* data, int32_t length, int32_t header) {
    // A tail of 0 lets a start code that closes the data end the unit, even though no header
    // follows it.
    const int32_t next = findStartCode(data + header + 1, length - header - 1, 0);
    if (next < 0) {
        return length;
    }
    int32_t end = header + 1 + next;
    // The trimming stops behind the header byte, so a unit keeps at least one byte even if only
    // zeros follow.
    while (end > header + 1 && data[end - 1] == 0) {
        --end;
    }
    return end;
}

int32_t nextNal(const uint8_t** cursor, int32_t* length, bool h265) {
    if (cursor == nullptr || *cursor == nullptr || length == nullptr) {
        return -1;
    }
    const uint8_t* data = *cursor;
    // On failure neither cursor nor length has been touched yet, which callers can rely on.
    const int32_t at = findStartCode(data, *length, 1);
    if (at < 0) {
        return -1;
    }
    const int32_t header = at + 3;
    const uint8_t h = data[header];
    *cursor = data + header;
    // Bit 0x40 is the top bit of the six-bit H.265 type, so it is set for types 32 to 63. Slices
    // are not measured, which saves a search through the bulk of the picture.
    const bool measured = h265 ? (h & 0x40) != 0 : !((h & 0x1F) >= 1 && (h & 0x1F) <= 5);
    if (measured) {
        *length = unitEnd(data, *length, header);
    }
    // The length still counts from the old cursor. A caller that goes on must first subtract the
    // distance the cursor moved, or the next search would run past the data.
    return h265 ? (h >> 1) & 0x3F : h & 0x1F;
}

int32_t splitNals(const uint8_t* data, int32_t length, int splitAll, int32_t* count,
                  int32_t* offsets, int32_t* lengths, int32_t* types, int32_t capacity,
                  bool h265) {
    if (data == nullptr || length < 0 || count == nullptr || offsets == nullptr ||
        lengths == nullptr || types == nullptr || capacity <= 0) {
        return -1;
    }
    int32_t n = 0;
    int32_t total = 0;
    int32_t at = findStartCode(data, length, 1);
    if (at < 0) {
        // 255 cannot come from a header, as the masks allow at most 31 or 63, so it marks data
        // without a start code unambiguously.
        offsets[0] = 0;
        lengths[0] = length;
        types[0] = 255;
        *count = 1;
        return length + 4;
    }
    while (at >= 0 && n < capacity) {
        const int32_t header = at + 3;
        const uint8_t h = data[header];
        const int32_t type = h265 ? (h >> 1) & 0x3F : h & 0x1F;
        const bool slice = h265 ? (type == 0 || type == 1 || type == 8 || kx_h265_is_irap(type))
                                : (type >= 1 && type <= 5);
        int32_t next = -1;
        // The last free slot is filled without looking for a successor, so it takes all remaining
        // bytes and nothing is lost when capacity runs out.
        if ((splitAll || !slice) && n + 1 < capacity) {
            const int32_t rel = findStartCode(data + header + 1, length - header - 1, 1);
            next = rel < 0 ? -1 : header + 1 + rel;
        }
        int32_t end = length;
        if (next >= 0) {
            end = next;
            // Removes one zero at most, the first byte of a four-byte start code, and never the
            // header itself.
            if (data[end - 1] == 0 && end - 1 > header) {
                --end;
            }
        }
        offsets[n] = header;
        lengths[n] = end - header;
        types[n] = type;
        // The extra 4 leaves room for a four-byte prefix on each unit. In 00 00 00 01 67 64 00 1F
        // 00 00 00 01 65 AA BB the units have 4 and 3 bytes, so the total is 8 + 7 = 15.
        total += lengths[n] + 4;
        ++n;
        at = next;
    }
    *count = n;
    return total;
}

}  // namespace

int32_t kx_nal_unescape(uint8_t* destination, const uint8_t* source, int32_t length) {
    if (destination == nullptr || source == nullptr || length <= 0) {
        return 0;
    }
    int32_t out = 0;
    int32_t i = 0;
    while (i < length) {
        // Jumping over the 03 starts the zero count afresh, so 00 00 03 00 00 03 loses both
        // escapes. The write offset never passes the read offset.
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

// No start code gives 0, which the type function passes on as type 0, so the two cases look the
// same to a caller.
int32_t kx_h264_first_nal_header(const uint8_t* data, int32_t length) {
    const int32_t at = findStartCode(data, length, 1);
    return at < 0 ? 0 : data[at + 3];
}

int32_t kx_h264_first_nal_type(const uint8_t* data, int32_t length) {
    return kx_h264_first_nal_header(data, length) & 0x1F;
}

int32_t kx_h265_first_nal_header(const uint8_t* data, int32_t length) {
    // A tail of 2 guarantees that both header bytes lie inside the data.
    const int32_t at = findStartCode(data, length, 2);
    return at < 0 ? 0 : (data[at + 3] << 8) | data[at + 4];
}

int32_t kx_h265_first_nal_type(const uint8_t* data, int32_t length) {
    // The type sits in bits 9 to 14 of the combined value: 0x4001 >> 9 gives 32.
    return (kx_h265_first_nal_header(data, length) >> 9) & 0x3F;
}

void kx_nal_remove_epb(uint8_t* destination, int32_t* outLength, const uint8_t* source,
                       int32_t length) {
    if (outLength != nullptr) {
        *outLength = 0;
    }
    if (destination == nullptr || outLength == nullptr || source == nullptr || length <= 0) {
        return;
    }
    int32_t out = 0;
    int32_t i = 0;
    // With exactly three bytes left the loop ends, so a closing 00 00 03 is copied as it stands,
    // whereas kx_nal_unescape shortens it to 00 00.
    while (length - i > 3) {
        if (source[i] == 0 && source[i + 1] == 0 && source[i + 2] == 3) {
            destination[out++] = 0;
            destination[out++] = 0;
            i += 3;
            continue;
        }
        destination[out++] = source[i++];
    }
    while (i < length) {
        destination[out++] = source[i++];
    }
    *outLength = out;
}

// The offset is stored only on success, so a caller that reads it after -1 must have set it
// beforehand.
int32_t kx_h264_next_nal_type(const uint8_t* data, int32_t* headerOffset, int32_t length) {
    const int32_t at = findStartCode(data, length, 1);
    if (at < 0) {
        return -1;
    }
    if (headerOffset != nullptr) {
        *headerOffset = at + 3;
    }
    return data[at + 3] & 0x1F;
}

int32_t kx_h265_next_nal_type(const uint8_t* data, int32_t* headerOffset, int32_t length) {
    const int32_t at = findStartCode(data, length, 1);
    if (at < 0) {
        return -1;
    }
    if (headerOffset != nullptr) {
        *headerOffset = at + 3;
    }
    return (data[at + 3] >> 1) & 0x3F;
}

int32_t kx_h264_next_nal(const uint8_t** cursor, int32_t* length) {
    return nextNal(cursor, length, false);
}

int32_t kx_h265_next_nal(const uint8_t** cursor, int32_t* length) {
    return nextNal(cursor, length, true);
}

int32_t kx_h264_split_nals(const uint8_t* data, int32_t length, int splitAll, int32_t* count,
                           int32_t* offsets, int32_t* lengths, int32_t* types, int32_t capacity) {
    return splitNals(data, length, splitAll, count, offsets, lengths, types, capacity, false);
}

int32_t kx_h265_split_nals(const uint8_t* data, int32_t length, int splitAll, int32_t* count,
                           int32_t* offsets, int32_t* lengths, int32_t* types, int32_t capacity) {
    return splitNals(data, length, splitAll, count, offsets, lengths, types, capacity, true);
}

int kx_bits_next_start_code(KXWBitReader* reader) {
    if (reader == nullptr) {
        return -1;
    }
    // The loop moves in whole bytes, so a reader standing inside a byte would otherwise miss every
    // aligned code.
    KXWBitReaderByteAlign(reader);
    while (KXWBitReaderBitsLeft(reader) >= 24) {
        if (KXWBitReaderPeekBits(24, reader) == 1) {
            // Nothing is skipped on a match, so the caller still has to pass over the 24 bits of
            // the code.
            return 0;
        }
        KXWBitReaderSkipBits(8, reader);
    }
    return -1;
}

int32_t kx_frame_next_nal(const uint8_t** data, int32_t* length, MBUFFER* queue) {
    if (data == nullptr || length == nullptr || queue == nullptr || MBUFFERCount(queue) <= 0) {
        return -1;
    }
    const uint8_t* cursor = MBUFFERFrontData(queue);
    int32_t size = MBUFFERFrontSize(queue);
    // Reads the frame by the H.264 rules whatever codec the queue carries. The end it returns
    // counts from the frame's front and is turned into a length from the header below.
    const int32_t type = kx_h264_next_nal(&cursor, &size);
    if (type >= 0) {
        *data = cursor;
        *length = size - static_cast<int32_t>(cursor - MBUFFERFrontData(queue));
    }
    return type;
}

int32_t kx_ring_find_nal(int32_t* headerOffset, int32_t* length, const MBUFFERSYS* ring) {
    if (headerOffset == nullptr || length == nullptr || ring == nullptr) {
        return -1;
    }
    const int32_t size = MBUFFERSYSBufferDataSize(ring);
    auto isStart = [ring](int32_t i) {
        return MBUFFERSYSBufferByteAt(i, ring) == 0 && MBUFFERSYSBufferByteAt(i + 1, ring) == 0 &&
               MBUFFERSYSBufferByteAt(i + 2, ring) == 1;
    };
    int32_t at = -1;
    // The bound keeps one byte behind the code for the header, which is read at the end.
    for (int32_t i = 0; i + 3 < size; ++i) {
        if (isStart(i)) {
            at = i;
            break;
        }
    }
    if (at < 0) {
        return -1;
    }
    const int32_t header = at + 3;
    int32_t end = size;
    // Here a code may end exactly at the last byte. Zeros in front of it are not trimmed: 00 00 01
    // 67 64 00 00 00 01 68 gives header 3, end 6 and a length of 3, including one zero of the next
    // prefix.
    for (int32_t i = header + 1; i + 2 < size; ++i) {
        if (isStart(i)) {
            end = i;
            break;
        }
    }
    *headerOffset = header;
    *length = end - header;
    return MBUFFERSYSBufferByteAt(header, ring) & 0x1F;
}
