/*
 * Encodes Wi-Fi credentials as a sequence of datagram lengths. The encoder checks the input,
 * collects tagged sections of 7-bit values in a payload, pads them to whole groups of eight
 * positions behind a four-position head, and computes a check over the resulting lengths. It then
 * writes sync runs, group marks and data lengths, having first made sure that all of them fit the
 * caller's buffer. Unpacking is the inverse of the packing step and is not used by the encoder.
 */
#include "core/discovery/smartconfig.h"

#include <cstring>

#include "util/crypto/kxwcrc.h"

namespace {

constexpr int kMaxPayload = 256;
// The payload's texts together carry at most this many 7-bit values.
constexpr int kMaxValues = 254;
// Sync values, marks and data must stay in separate ranges: data lengths run from 339 to 1362, and
// the longest input makes 16 groups, whose marks reach 322.
constexpr int16_t kSync[3] = {301, 302, 303};
constexpr int kSyncRepeats = 4;
constexpr int kMarkBase = 307;
constexpr int kMarkRepeats = 4;
constexpr int kGroup = 8;
// Positions 0..3 carry the payload length and the stream check.
constexpr int kHeadPositions = 4;

// Appends sections to the payload; false once something does not fit.
struct Payload {
    uint8_t bytes[kMaxPayload] = {};
    int length = 0;

    bool put(uint8_t b) {
        if (length >= kMaxPayload) {
            return false;
        }
        bytes[length++] = b;
        return true;
    }
    bool putText(uint8_t tag, const char* text, int textLength) {
        // An empty text leaves no section at all, not a tag with a zero count.
        if (textLength == 0) {
            return true;
        }
        if (length + 2 > kMaxPayload) {
            return false;
        }
        const int at = length;
        length += 2;
        const int room = kMaxValues - at;
        const int n = smartconfig_pack7(reinterpret_cast<const uint8_t*>(text), textLength,
                                        bytes + length, room > 0 ? room : 0);
        bytes[at] = tag;
        // The count is of 7-bit values, not characters: an 8-character text gives 10.
        bytes[at + 1] = static_cast<uint8_t>(n);
        length += n;
        return true;
    }
};

// Must mirror the writing loop in smartconfig_encode, since the capacity test relies on it. For 32
// positions: 12 sync, 4 marks and 32 data, then 4, 4 and 16 for groups 1 to 3, so 72.
int lengthCount(int positions) {
    const int groups = positions / kGroup;
    int count = 3 * kSyncRepeats + kMarkRepeats + positions;
    for (int g = 1; g < groups; ++g) {
        count += kMarkRepeats + (g % 3 == 0 ? 3 * kSyncRepeats : 0);
    }
    return count;
}

void addLe(uint16_t* crc, int value) {
    const uint8_t le[2] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8)};
    KXWCrc16Update(crc, le, 2);
}

}  // namespace

uint16_t smartconfig_crc16(const void* data, int length) {
    return KXWCrc16(data, length);
}

int smartconfig_pack7(const uint8_t* text, int length, uint8_t* out, int room) {
    // Rounds up to whole values. "A" is 01000001 and becomes 0100000 and 1000000, that is 32 and
    // 64.
    const int values = (length * 8 + 6) / 7;
    const int n = values < room ? values : room;
    for (int i = 0; i < n; ++i) {
        int v = 0;
        for (int b = 0; b < 7; ++b) {
            const int bit = i * 7 + b;
            const int byte = bit / 8;
            const int set = byte < length ? (text[byte] >> (7 - bit % 8)) & 1 : 0;
            v = (v << 1) | set;
        }
        out[i] = static_cast<uint8_t>(v);
    }
    return n;
}

int smartconfig_unpack7(const uint8_t* values, int count, uint8_t* out, int room) {
    // Rounding down drops the padding: 2 values hold 14 bits and give 1 byte.
    const int bytes = count * 7 / 8;
    const int n = bytes < room ? bytes : room;
    for (int i = 0; i < n; ++i) {
        int v = 0;
        for (int b = 0; b < 8; ++b) {
            const int bit = i * 8 + b;
            v = (v << 1) | ((values[bit / 7] >> (6 - bit % 7)) & 1);
        }
        out[i] = static_cast<uint8_t>(v);
    }
    return n;
}

int smartconfig_length(int position, int value) {
    // The low 7 bits carry the altered value, the next 3 the position within its group. Position 3
    // with value 5: 5 ^ 0x5A ^ 4 is 91, plus 3 * 128 is 475, plus 339 is 814.
    return ((((value & 0x7F) ^ 0x5A ^ (1 << (position & 6))) | ((position & 7) << 7)) + 339);
}

int smartconfig_encode(const smartconfig_input* input, int16_t* out, int capacity) {
    if (input == nullptr || out == nullptr || capacity <= 0) {
        return -1;
    }
    // The text limits are the array sizes less one, so the reads below stay inside the fields.
    if (input->iSsidLength < 0 || input->iSsidLength > 32 || input->iPasswordLength < 0 ||
        input->iPasswordLength > 64 || input->iCodeLength < 0 || input->iCodeLength > 1023 ||
        input->iOptionLength < 0 || input->iOptionLength > 1) {
        return -1;
    }
    Payload payload;
    bool fits = payload.putText(1, input->szSsid, input->iSsidLength) &&
                payload.putText(2, input->szPassword, input->iPasswordLength);
    if (fits && input->iCodeLength != 0) {
        // The code itself is not sent, only 14 bits of its CRC as two 7-bit values: 0x1234 gives
        // 36 and 52.
        const uint16_t crc = smartconfig_crc16(input->szCode, input->iCodeLength);
        fits = payload.put(3) && payload.put(2) && payload.put(static_cast<uint8_t>(crc >> 7)) &&
               payload.put(crc & 0x7F);
    }
    if (fits && input->iOptionLength != 0) {
        fits = payload.put(4) && payload.put(1) && payload.put(input->option);
    }
    if (!fits) {
        return -1;
    }
    const int p = payload.length;
    // Rounds head and payload up to full groups: 20 bytes need 24 positions. The filler positions
    // keep value 0 and are still sent and checked.
    const int positions = (p + kHeadPositions + kGroup - 1) / kGroup * kGroup;
    // Counted before anything is written: sync runs and group marks take room as well.
    if (lengthCount(positions) > capacity) {
        return -1;
    }
    int values[kMaxPayload + 2 * kGroup] = {};
    values[0] = p / 128;
    values[1] = p % 128;
    for (int i = 0; i < p; ++i) {
        values[kHeadPositions + i] = payload.bytes[i];
    }
    uint16_t check = 0;
    KXWCrc16Reset(&check);
    addLe(&check, smartconfig_length(0, values[0]));
    addLe(&check, smartconfig_length(1, values[1]));
    // Positions 2 and 3 will hold the check itself, so their two 16-bit lengths enter it as four
    // zero bytes.
    const uint8_t zeros[4] = {};
    KXWCrc16Update(&check, zeros, 4);
    for (int k = kHeadPositions; k < positions; ++k) {
        addLe(&check, smartconfig_length(k, values[k]));
    }
    values[2] = (check >> 7) & 0x7F;
    values[3] = check & 0x7F;

    int n = 0;
    auto sync = [&] {
        for (int r = 0; r < kSyncRepeats; ++r) {
            for (int16_t s : kSync) {
                out[n++] = s;
            }
        }
    };
    auto mark = [&](int group) {
        for (int r = 0; r < kMarkRepeats; ++r) {
            out[n++] = static_cast<int16_t>(kMarkBase + group);
        }
    };
    sync();
    mark(0);
    for (int k = 0; k < positions; ++k) {
        // Group 0 got its sync and mark before the loop. Later groups get a mark each, and every
        // third one a fresh sync run ahead of it.
        if (k > 0 && k % kGroup == 0) {
            const int group = k / kGroup;
            if (group % 3 == 0) {
                sync();
            }
            mark(group);
        }
        out[n++] = static_cast<int16_t>(smartconfig_length(k, values[k]));
    }
    return n;
}
