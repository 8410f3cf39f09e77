#pragma once

#include <cstdint>

// Reads bit fields most-significant bit first from a byte array, for the parameter-set parsers.
//
// Bounds: the reader never touches a byte past `size`. A refill that reaches past the data loads
// zeros in place of the missing bytes, and once a consumed bit lies past the data the sticky
// `overrun` flag is set (KXWBitReaderOverrun): those reads return the zero padding. A parser
// reads its fields and then checks the flag once. A bit count outside the range an operation
// takes also sets the flag and does nothing.
//
// Functions take the reader last.
struct KXWBitReader {
    const uint8_t* start;  // first byte of the data
    int32_t size;          // number of data bytes
    const uint8_t* next;   // next byte not yet loaded into the cache (may lie past the data)
    uint32_t cache;        // the last four bytes loaded, big-endian
    int32_t bitsLeft;      // unread bits at the bottom of `cache`, 1 to 32 between operations
    int32_t overrun;       // 1 once a consumed bit lay past the data
};

// Loads the first four bytes; bitsLeft = 32. A null data or a negative size is an empty reader.
int KXWBitReaderInit(const uint8_t* data, int32_t size, KXWBitReader* reader);
// The next n (0 to 32) bits as an unsigned value; n = 0 gives 0 and consumes nothing.
uint32_t KXWBitReaderReadBits(int n, KXWBitReader* reader);
uint32_t KXWBitReaderReadBit(KXWBitReader* reader);
// The next n (1 to 32) bits without consuming them.
uint32_t KXWBitReaderPeekBits(int n, KXWBitReader* reader);
// Consumes n bits (0 and up; counts above 32 are taken in steps).
void KXWBitReaderSkipBits(int n, KXWBitReader* reader);
// Drops the bits up to the next byte boundary.
void KXWBitReaderByteAlign(KXWBitReader* reader);
// Consumes the zero bits up to and including the next 1 bit and returns how many zeros there
// were (the prefix of an exponential-Golomb code; the caller reads that many bits itself).
// Stops at the end of the data with the overrun flag set.
uint32_t KXWBitReaderReadUE(KXWBitReader* reader);
// Bits not yet consumed: (start + size - next) * 8 + bitsLeft; negative after an overrun.
int64_t KXWBitReaderBitsLeft(const KXWBitReader* reader);
// 1 once a consumed bit lay past the data (or a bit count was out of range), else 0.
int KXWBitReaderOverrun(const KXWBitReader* reader);
