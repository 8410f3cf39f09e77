/*
 * Hands out bits from a 32-bit cache loaded four bytes at a time, so a read is a shift and a mask,
 * plus a refill when the cache runs dry. The read position follows from next and bitsLeft
 * together, because next runs ahead by the bits still cached. Consuming operations end in
 * noteConsumed, which holds that position against the data size, so a parser can run on over zero
 * padding and test the flag once.
 */
#include "util/container/kxwbitreader.h"

namespace {

// mask[n] = 2^n - 1.
constexpr uint32_t kMask[33] = {
    0x0,       0x1,        0x3,        0x7,        0xF,        0x1F,      0x3F,
    0x7F,      0xFF,       0x1FF,      0x3FF,      0x7FF,      0xFFF,     0x1FFF,
    0x3FFF,    0x7FFF,     0xFFFF,     0x1FFFF,    0x3FFFF,    0x7FFFF,   0xFFFFF,
    0x1FFFFF,  0x3FFFFF,   0x7FFFFF,   0xFFFFFF,   0x1FFFFFF,  0x3FFFFFF, 0x7FFFFFF,
    0xFFFFFFF, 0x1FFFFFFF, 0x3FFFFFFF, 0x7FFFFFFF, 0xFFFFFFFF,
};

// An empty reader points here, so that its pointers are never null.
const uint8_t kNoData[1] = {0};

// Bytes of the data at and after `next` (0 once `next` lies past the data).
int64_t availableAt(const KXWBitReader* r) {
    // Integer addresses are subtracted because next may lie past the data: with size 5 and next at
    // start + 8, left is -3 and the result 0.
    const int64_t consumed = static_cast<int64_t>(reinterpret_cast<uintptr_t>(r->next) -
                                                  reinterpret_cast<uintptr_t>(r->start));
    const int64_t left = r->size - consumed;
    return left > 0 ? left : 0;
}

// The big-endian word at `next`, with zeros in place of bytes past the data.
uint32_t wordAtNext(const KXWBitReader* r) {
    const int64_t avail = availableAt(r);
    uint32_t word = 0;
    for (int i = 0; i < 4; ++i) {
        word = (word << 8) | (i < avail ? r->next[i] : 0u);
    }
    return word;
}

void refill(KXWBitReader* r) {
    r->cache = wordAtNext(r);
    r->next += 4;
}

void noteConsumed(KXWBitReader* r) {
    // Loading padding is no overrun yet, consuming it is: one byte of data gives (1 - 4) * 8 + 32
    // = 8 bits left after the first load, and the ninth bit consumed makes that -1.
    if (KXWBitReaderBitsLeft(r) < 0) {
        r->overrun = 1;
    }
}

}  // namespace

int KXWBitReaderInit(const uint8_t* data, int32_t size, KXWBitReader* reader) {
    if (data == nullptr || size < 0) {
        data = kNoData;
        size = 0;
    }
    reader->start = data;
    reader->size = size;
    reader->next = data;
    reader->overrun = 0;
    refill(reader);
    reader->bitsLeft = 32;
    return 0;
}

uint32_t KXWBitReaderReadBits(int n, KXWBitReader* reader) {
    if (n == 0) {
        return 0;
    }
    if (n < 0 || n > 32) {
        reader->overrun = 1;
        return 0;
    }
    const int left = reader->bitsLeft;
    uint32_t value;
    if (n < left) {
        value = (reader->cache >> (left - n)) & kMask[n];
        reader->bitsLeft = left - n;
    } else if (n == left) {
        value = reader->cache & kMask[left];
        refill(reader);
        reader->bitsLeft = 32;
    } else {
        // With 5 bits left and n = 12, k is 7: the 5 old bits move up by 7, the top 7 bits of the
        // new word fill in below, and 25 remain.
        const int k = n - left;
        const uint32_t high = reader->cache & kMask[left];
        refill(reader);
        value = (high << k) | (reader->cache >> (32 - k));
        reader->bitsLeft = 32 - k;
    }
    noteConsumed(reader);
    return value;
}

uint32_t KXWBitReaderReadBit(KXWBitReader* reader) {
    reader->bitsLeft -= 1;
    const uint32_t bit = (reader->cache >> reader->bitsLeft) & 1u;
    if (reader->bitsLeft == 0) {
        refill(reader);
        reader->bitsLeft = 32;
    }
    noteConsumed(reader);
    return bit;
}

uint32_t KXWBitReaderPeekBits(int n, KXWBitReader* reader) {
    if (n <= 0 || n > 32) {
        reader->overrun = 1;
        return 0;
    }
    const int left = reader->bitsLeft;
    if (left >= n) {
        return (reader->cache >> (left - n)) & kMask[n];
    }
    // Looks at the following word without a refill, so cache, next and the overrun flag stay as
    // they were even if the peeked bits are padding.
    const int k = n - left;
    return ((reader->cache & kMask[left]) << k) | (wordAtNext(reader) >> (32 - k));
}

void KXWBitReaderSkipBits(int n, KXWBitReader* reader) {
    if (n < 0) {
        reader->overrun = 1;
        return;
    }
    while (n > 0) {
        const int step = n > 32 ? 32 : n;
        reader->bitsLeft -= step;
        // A step is at most 32 and at least 1 bit was unread, so one refill restores the range 1
        // to 32: 5 - 12 = -7 becomes 25.
        if (reader->bitsLeft <= 0) {
            refill(reader);
            reader->bitsLeft += 32;
        }
        n -= step;
    }
    noteConsumed(reader);
}

void KXWBitReaderByteAlign(KXWBitReader* reader) {
    // The cache is loaded in whole bytes, so a multiple of 8 unread bits is a byte boundary: 29
    // becomes 24, while 5 becomes 0 and needs a refill.
    reader->bitsLeft &= ~7;
    if (reader->bitsLeft == 0) {
        refill(reader);
        reader->bitsLeft = 32;
    }
    noteConsumed(reader);
}

uint32_t KXWBitReaderReadUE(KXWBitReader* reader) {
    uint32_t zeros = 0;
    for (;;) {
        // The zeros still in the cache are counted at once; a 1 among them ends the prefix.
        const uint32_t rest = reader->cache & kMask[reader->bitsLeft];
        if (rest != 0) {
            // clz counts from bit 31, so the already consumed top bits are taken off: with 10 bits
            // left and rest = 0000010110, 27 - 22 = 5 zeros. It is undefined for 0, hence the test
            // above.
            const int lead = __builtin_clz(rest) - (32 - reader->bitsLeft);
            zeros += static_cast<uint32_t>(lead);
            KXWBitReaderSkipBits(lead + 1, reader);
            return zeros;
        }
        zeros += static_cast<uint32_t>(reader->bitsLeft);
        KXWBitReaderSkipBits(reader->bitsLeft, reader);
        // Past the data each refill loads zeros, so this test is what ends the loop; the count
        // then includes padding.
        if (reader->overrun) {
            return zeros;
        }
    }
}

int64_t KXWBitReaderBitsLeft(const KXWBitReader* reader) {
    const int64_t loaded = static_cast<int64_t>(reinterpret_cast<uintptr_t>(reader->next) -
                                                reinterpret_cast<uintptr_t>(reader->start));
    return (reader->size - loaded) * 8 + reader->bitsLeft;
}

int KXWBitReaderOverrun(const KXWBitReader* reader) {
    return reader->overrun ? 1 : 0;
}
