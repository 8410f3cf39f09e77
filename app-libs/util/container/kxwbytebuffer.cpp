/*
 * Keeps a cursor, pos, over a byte array and reads or writes binary fields, text tokens and
 * formatted text there. Reads stop at the smaller of end and size, writes at size. The fixed-width
 * calls go through takeRead or takeWrite, which check the room, move pos and set the sticky
 * overrun flag on refusal; text reads, searches and formatted writes report by return value and
 * leave the flag alone. Writes at pos do not move end, so a filled buffer has to be flipped before
 * it is read. File input and AppendNul work at end instead.
 */
#include "util/container/kxwbytebuffer.h"

#include <algorithm>
#include <climits>
#include <cstdarg>
#include <cstdlib>
#include <cstring>

namespace {

// Bytes that may be read: up to end, never past the storage.
int32_t readLimit(const KXWByteBuffer* b) {
    if (b->data == nullptr) {
        return 0;
    }
    return std::max(0, std::min(b->end, b->size));
}

// Whether n bytes can be read at pos.
bool canRead(const KXWByteBuffer* b, int64_t n) {
    // The count is 64-bit so that callers can pass sums and products, such as a prefix plus a
    // payload, without wrapping. A negative count or a pos outside the readable range is refused.
    return n >= 0 && b->pos >= 0 && b->pos <= readLimit(b) && readLimit(b) - b->pos >= n;
}

// Whether n bytes can be stored at pos.
bool canWrite(const KXWByteBuffer* b, int64_t n) {
    // Room is measured up to size and not end, so a write may go beyond the bytes that are
    // readable so far.
    return n >= 0 && b->data != nullptr && b->pos >= 0 && b->pos <= b->size &&
           b->size - b->pos >= n;
}

// Start of an n-byte fixed-width read, or null (with the overrun flag set) when it does not fit.
const uint8_t* takeRead(KXWByteBuffer* b, int32_t n) {
    if (!canRead(b, n)) {
        b->overrun = 1;
        return nullptr;
    }
    const uint8_t* p = b->data + b->pos;
    b->pos += n;
    return p;
}

// The counterpart of takeRead for storing. It leaves end as it is; Flip later turns the written
// length into the readable one.
uint8_t* takeWrite(KXWByteBuffer* b, int32_t n) {
    if (!canWrite(b, n)) {
        b->overrun = 1;
        return nullptr;
    }
    uint8_t* p = b->data + b->pos;
    b->pos += n;
    return p;
}

// The first byte ends up most significant: 01 02 gives 0x0102. Width may be up to 8.
uint64_t loadBE(const uint8_t* p, int width) {
    uint64_t v = 0;
    for (int i = 0; i < width; ++i) {
        v = (v << 8) | p[i];
    }
    return v;
}

// Runs from the last byte down, so the first byte ends up least significant: 01 02 gives 0x0201.
uint64_t loadLE(const uint8_t* p, int width) {
    uint64_t v = 0;
    for (int i = width - 1; i >= 0; --i) {
        v = (v << 8) | p[i];
    }
    return v;
}

// Peels off the low byte first and fills from the back. Bits of v above width bytes are dropped:
// 0x1FF at width 1 stores FF.
void storeBE(uint8_t* p, uint64_t v, int width) {
    for (int i = width - 1; i >= 0; --i) {
        p[i] = static_cast<uint8_t>(v);
        v >>= 8;
    }
}

void storeLE(uint8_t* p, uint64_t v, int width) {
    for (int i = 0; i < width; ++i) {
        p[i] = static_cast<uint8_t>(v);
        v >>= 8;
    }
}

// A failed read gives 0, which looks the same as a stored zero; the overrun flag tells them apart.
uint64_t getBE(KXWByteBuffer* b, int width) {
    const uint8_t* p = takeRead(b, width);
    return p != nullptr ? loadBE(p, width) : 0;
}

uint64_t getLE(KXWByteBuffer* b, int width) {
    const uint8_t* p = takeRead(b, width);
    return p != nullptr ? loadLE(p, width) : 0;
}

// On refusal nothing is stored and pos stays, so a field is written whole or not at all.
int putBE(KXWByteBuffer* b, uint64_t v, int width) {
    uint8_t* p = takeWrite(b, width);
    if (p == nullptr) {
        return -1;
    }
    storeBE(p, v, width);
    return 0;
}

int putLE(KXWByteBuffer* b, uint64_t v, int width) {
    uint8_t* p = takeWrite(b, width);
    if (p == nullptr) {
        return -1;
    }
    storeLE(p, v, width);
    return 0;
}

// Reads count values of `width` bytes each (count * per entries of the array).
template <typename Out>
int getArray(Out* array, int32_t count, int per, int width, bool bigEndian, KXWByteBuffer* b) {
    const int64_t entries = static_cast<int64_t>(count) * per;
    // The full length is checked before the first entry, so a failure leaves both the array and
    // pos untouched. A null array is accepted when there are no entries.
    if (count < 0 || (entries > 0 && array == nullptr) || !canRead(b, entries * width)) {
        b->overrun = 1;
        return -1;
    }
    for (int64_t i = 0; i < entries; ++i) {
        array[i] = static_cast<Out>(bigEndian ? getBE(b, width) : getLE(b, width));
    }
    return 0;
}

bool isSkipChar(const KXWByteBuffer* b, uint8_t c) {
    // The clamp keeps the loop inside the 8 characters that SetSkipChars can store.
    const int32_t n = std::min(std::max(b->skipCount, 0), 8);
    for (int32_t i = 0; i < n; ++i) {
        if (b->skipChars[i] == c) {
            return true;
        }
    }
    return false;
}

// Offset (absolute) of `needle` within data[from, limit), or -1.
int32_t search(const KXWByteBuffer* b, int32_t from, int32_t limit, const uint8_t* needle,
               size_t len) {
    if (from < 0 || from > limit) {
        return -1;
    }
    // An empty needle matches right at from; returning here also keeps needle[0] below from being
    // read.
    if (len == 0) {
        return from;
    }
    // The index is 64-bit so that adding len cannot overflow near the top of the int32 range.
    for (int64_t i = from; i + static_cast<int64_t>(len) <= limit; ++i) {
        if (b->data[i] == needle[0] && std::memcmp(b->data + i, needle, len) == 0) {
            return static_cast<int32_t>(i);
        }
    }
    return -1;
}

// The end of the text that starts at pos: the first NUL before the read limit, or the limit.
int32_t textLimit(const KXWByteBuffer* b) {
    const int32_t limit = readLimit(b);
    // Also keeps memchr from being given a start outside the data or a negative length.
    if (b->pos < 0 || b->pos >= limit) {
        return limit;
    }
    const void* nul = std::memchr(b->data + b->pos, 0, static_cast<size_t>(limit - b->pos));
    return nul != nullptr ? static_cast<int32_t>(static_cast<const uint8_t*>(nul) - b->data)
                          : limit;
}

// The run at pos of characters accepted by `accept`, at most `maxRun` long, copied terminated
// into `out`; its length (0 when none).
template <typename Accept>
int32_t takeRun(const KXWByteBuffer* b, int32_t maxRun, char* out, Accept accept) {
    // Needs a pos of 0 or more, which the callers establish with startsToken, and maxRun + 1
    // characters in out. It does not move pos, so a caller can still reject the run and stay in
    // front of it.
    const int32_t limit = readLimit(b);
    int32_t n = 0;
    while (n < maxRun && b->pos + n < limit && accept(b->data[b->pos + n])) {
        out[n] = static_cast<char>(b->data[b->pos + n]);
        ++n;
    }
    out[n] = '\0';
    return n;
}

// SkipChars, then whether a byte stands at pos.
bool startsToken(KXWByteBuffer* b) {
    // The skipped characters stay consumed even when the token is then rejected, so a failed parse
    // can still have moved pos.
    KXWByteBufferSkipChars(b);
    return b->pos >= 0 && b->pos < readLimit(b);
}

// Covers A to Z alone and does not depend on the locale; other bytes pass through unchanged.
char asciiLower(uint8_t c) {
    return static_cast<char>(c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c);
}

int vprintfAt(KXWByteBuffer* b, const char* format, va_list args) {
    va_list copy;
    // vsnprintf uses up the list it is given, so it works on a copy and the caller's list stays
    // usable.
    va_copy(copy, args);
    int len;
    if (canWrite(b, 1)) {
        const size_t room = static_cast<size_t>(b->size - b->pos);
        len = std::vsnprintf(reinterpret_cast<char*>(b->data + b->pos), room, format, copy);
        // The terminating NUL needs room as well: with 4 bytes free, "abc" fits and moves pos by
        // 3, so the next write replaces the NUL. "abcd" is stored cut short, pos stays, and 4 is
        // still returned, so callers detect the misfit by comparing the result with the space they
        // had.
        if (len >= 0 && static_cast<size_t>(len) < room) {
            b->pos += len;
        }
    } else {
        // With no room at pos the text is only measured.
        len = std::vsnprintf(nullptr, 0, format, copy);
    }
    va_end(copy);
    return len < 0 ? -1 : len;
}

int printfAt(KXWByteBuffer* b, const char* format, ...) __attribute__((format(printf, 2, 3)));
int printfAt(KXWByteBuffer* b, const char* format, ...) {
    va_list args;
    va_start(args, format);
    const int len = vprintfAt(b, format, args);
    va_end(args);
    return len;
}

}  // namespace

// ---- Initialisation, cursor and housekeeping ----

int KXWByteBufferInit(uint8_t* data, int32_t offset, int32_t length, int32_t capacity,
                      KXWByteBuffer* buffer) {
    // Given data is borrowed and read from offset on; length counts from data, so offset 4 and
    // length 20 give end = 16. With null data a zeroed area of capacity bytes is allocated and
    // owned, and end is 0 since nothing has been stored. The result is 0 even when that allocation
    // fails, which shows as null data and size 0.
    if (data != nullptr) {
        buffer->data = data + offset;
        buffer->end = length - offset;
        buffer->ownsData = 0;
    } else {
        buffer->data = capacity > 0
                           ? static_cast<uint8_t*>(std::calloc(static_cast<size_t>(capacity), 1))
                           : nullptr;
        buffer->end = 0;
        buffer->ownsData = buffer->data != nullptr ? 1 : 0;
    }
    buffer->size = buffer->data != nullptr ? capacity : 0;
    buffer->pos = 0;
    buffer->skipCount = 0;
    buffer->overrun = 0;
    return 0;
}

int KXWByteBufferReset(int freeData, KXWByteBuffer* buffer) {
    // Without freeData the bytes and end are kept, so the same content can be read again. With it,
    // owned memory is freed and borrowed memory is merely let go; end keeps its value, but
    // readLimit gives 0 while data is null.
    if (freeData) {
        if (buffer->ownsData) {
            std::free(buffer->data);
        }
        buffer->data = nullptr;
        buffer->size = 0;
        buffer->ownsData = 0;
    }
    buffer->pos = 0;
    buffer->overrun = 0;
    return 0;
}

int KXWByteBufferRewind(KXWByteBuffer* buffer) {
    buffer->pos = 0;
    return 0;
}

int KXWByteBufferRewindAlt(KXWByteBuffer* buffer) {
    return KXWByteBufferRewind(buffer);
}

int KXWByteBufferSeek(int32_t n, KXWByteBuffer* buffer) {
    // The position is stored unchecked; canRead and canWrite refuse one that lies outside the
    // buffer when it is next used.
    buffer->pos = n;
    return 0;
}

int KXWByteBufferSeekEnd(KXWByteBuffer* buffer) {
    buffer->pos = buffer->end;
    return 0;
}

int KXWByteBufferSkip(int32_t n, KXWByteBuffer* buffer) {
    // Summed in 64 bits, then held between 0 and end: from pos 10 with end 16, a skip of 9 stops
    // at 16 and a skip of -20 at 0.
    const int64_t target = static_cast<int64_t>(buffer->pos) + n;
    buffer->pos = static_cast<int32_t>(std::clamp<int64_t>(target, 0, std::max(buffer->end, 0)));
    return 0;
}

int KXWByteBufferAdvance(int32_t n, KXWByteBuffer* buffer) {
    // Limited by size where Skip is limited by end, so it can step over space that was not made
    // readable yet.
    const int64_t step = std::min<int64_t>(n, static_cast<int64_t>(buffer->size) - buffer->pos);
    buffer->pos = static_cast<int32_t>(std::max<int64_t>(0, buffer->pos + step));
    return 0;
}

// Switches from writing to reading: what was written up to pos becomes the readable range, and
// reading starts at its front.
int KXWByteBufferFlip(KXWByteBuffer* buffer) {
    buffer->end = buffer->pos;
    buffer->pos = 0;
    return 0;
}

int KXWByteBufferFlipTerminated(KXWByteBuffer* buffer) {
    // The NUL goes just behind the readable bytes and is not counted in end, so one free byte is
    // needed at pos. Without it, nothing changes and the overrun flag is not set.
    if (!canWrite(buffer, 1)) {
        return -3;
    }
    buffer->end = buffer->pos;
    buffer->data[buffer->pos] = 0;
    buffer->pos = 0;
    return 0;
}

// Moves the unread bytes to the front and frees the space behind them for ReadFromFile, which
// appends at end: pos 6 and end 10 become pos 0 and end 4. The ranges may overlap, hence memmove.
int KXWByteBufferCompact(KXWByteBuffer* buffer) {
    const int32_t limit = readLimit(buffer);
    const int32_t from = std::clamp(buffer->pos, 0, limit);
    if (limit > from) {
        std::memmove(buffer->data, buffer->data + from, static_cast<size_t>(limit - from));
    }
    buffer->end = limit - from;
    buffer->pos = 0;
    return 0;
}

int KXWByteBufferCut(int32_t to, int32_t from, KXWByteBuffer* buffer) {
    const int32_t limit = readLimit(buffer);
    // Removes the bytes from to up to but not including from. With to = 2, from = 5, end = 10 and
    // pos = 7, five bytes move down by 3, end becomes 7 and pos 4.
    if (to < 0 || to > from || from > limit) {
        return -1;
    }
    if (limit > from) {
        std::memmove(buffer->data + to, buffer->data + from, static_cast<size_t>(limit - from));
    }
    buffer->end = limit - (from - to);
    buffer->pos = std::max(0, buffer->pos - (from - to));
    return 0;
}

int32_t KXWByteBufferGetPos(const KXWByteBuffer* buffer) {
    return buffer->pos;
}

// Neither data nor pos is checked, so the caller has to know that pos lies in the buffer before
// using the pointer.
uint8_t* KXWByteBufferCurrent(const KXWByteBuffer* buffer) {
    return buffer->data + buffer->pos;
}

// Goes negative when Seek has put pos beyond end.
int32_t KXWByteBufferRemaining(const KXWByteBuffer* buffer) {
    return buffer->end - buffer->pos;
}

// Counts from pos, so unread bytes between pos and end count as free space too.
int32_t KXWByteBufferFreeSpace(const KXWByteBuffer* buffer) {
    return buffer->size - buffer->pos;
}

int KXWByteBufferOverrun(const KXWByteBuffer* buffer) {
    return buffer->overrun ? 1 : 0;
}

int KXWByteBufferSetTerminator(const uint8_t* bytes, int32_t n, KXWByteBuffer* buffer) {
    // At most 4 bytes are kept, and null or a negative n leaves an empty terminator, which
    // FindTerminator then finds right at pos.
    n = bytes != nullptr ? std::clamp(n, 0, 4) : 0;
    if (n > 0) {
        std::memcpy(buffer->terminator, bytes, static_cast<size_t>(n));
    }
    buffer->terminatorLen = n;
    return 0;
}

int KXWByteBufferSetSkipChars(const char* chars, int32_t n, KXWByteBuffer* buffer) {
    // At most 8 characters are kept; null or a negative n turns skipping off.
    n = chars != nullptr ? std::clamp(n, 0, 8) : 0;
    if (n > 0) {
        std::memcpy(buffer->skipChars, chars, static_cast<size_t>(n));
    }
    buffer->skipCount = n;
    return 0;
}

// Stops at the first character outside the set or at the read limit, and returns 0 even if nothing
// was skipped.
int KXWByteBufferSkipChars(KXWByteBuffer* buffer) {
    const int32_t limit = readLimit(buffer);
    while (buffer->pos >= 0 && buffer->pos < limit &&
           isSkipChar(buffer, buffer->data[buffer->pos])) {
        ++buffer->pos;
    }
    return 0;
}

// ---- Fixed-width reads ----

uint8_t KXWByteBufferGetU8(KXWByteBuffer* buffer) {
    return static_cast<uint8_t>(getBE(buffer, 1));
}

uint8_t KXWByteBufferReadU8(KXWByteBuffer* buffer) {
    return KXWByteBufferGetU8(buffer);
}

uint16_t KXWByteBufferGetU16BE(KXWByteBuffer* buffer) {
    return static_cast<uint16_t>(getBE(buffer, 2));
}

uint16_t KXWByteBufferReadU16BE(KXWByteBuffer* buffer) {
    return KXWByteBufferGetU16BE(buffer);
}

uint16_t KXWByteBufferGetU16LE(KXWByteBuffer* buffer) {
    return static_cast<uint16_t>(getLE(buffer, 2));
}

uint16_t KXWByteBufferReadU16LE(KXWByteBuffer* buffer) {
    return KXWByteBufferGetU16LE(buffer);
}

uint32_t KXWByteBufferGetU24BE(KXWByteBuffer* buffer) {
    return static_cast<uint32_t>(getBE(buffer, 3));
}

uint32_t KXWByteBufferGetU24LE(KXWByteBuffer* buffer) {
    return static_cast<uint32_t>(getLE(buffer, 3));
}

uint32_t KXWByteBufferGetU32BE(KXWByteBuffer* buffer) {
    return static_cast<uint32_t>(getBE(buffer, 4));
}

uint32_t KXWByteBufferReadU32BE(KXWByteBuffer* buffer) {
    return KXWByteBufferGetU32BE(buffer);
}

uint32_t KXWByteBufferGetU32LE(KXWByteBuffer* buffer) {
    return static_cast<uint32_t>(getLE(buffer, 4));
}

uint32_t KXWByteBufferReadU32LE(KXWByteBuffer* buffer) {
    return KXWByteBufferGetU32LE(buffer);
}

uint64_t KXWByteBufferGetU64BE(KXWByteBuffer* buffer) {
    return getBE(buffer, 8);
}

uint64_t KXWByteBufferReadU64BE(KXWByteBuffer* buffer) {
    return KXWByteBufferGetU64BE(buffer);
}

uint64_t KXWByteBufferGetU64LE(KXWByteBuffer* buffer) {
    return getLE(buffer, 8);
}

double KXWByteBufferGetDouble(KXWByteBuffer* buffer) {
    double value = 0;
    // The 8 bytes are copied in the machine's own order, unlike the integer reads, and so pair
    // with PutDouble on the same kind of machine. memcpy is used because pos need not be aligned
    // for a double.
    const uint8_t* p = takeRead(buffer, 8);
    if (p != nullptr) {
        std::memcpy(&value, p, sizeof value);
    }
    return value;
}

int KXWByteBufferGetFourCC(char* fourcc, KXWByteBuffer* buffer) {
    const uint8_t* p = takeRead(buffer, 4);
    if (p == nullptr) {
        return -1;
    }
    // Copies exactly four characters and adds no NUL, so the result is not a C string by itself.
    std::memcpy(fourcc, p, 4);
    return 0;
}

int KXWByteBufferGetU32BEArray(uint32_t* array, int32_t count, KXWByteBuffer* buffer) {
    return getArray(array, count, 1, 4, true, buffer);
}

int KXWByteBufferGetU32LEArray(uint32_t* array, int32_t count, KXWByteBuffer* buffer) {
    return getArray(array, count, 1, 4, false, buffer);
}

int KXWByteBufferGetU16BEArray(uint16_t* array, int32_t count, KXWByteBuffer* buffer) {
    return getArray(array, count, 1, 2, true, buffer);
}

int KXWByteBufferGetU16LEArray(uint16_t* array, int32_t count, KXWByteBuffer* buffer) {
    return getArray(array, count, 1, 2, false, buffer);
}

// The count is in pairs: 3 pairs read 24 bytes and fill 6 array entries.
int KXWByteBufferGetU32BEPairs(uint32_t* array, int32_t count, KXWByteBuffer* buffer) {
    return getArray(array, count, 2, 4, true, buffer);
}

int KXWByteBufferGetU32LEPairs(uint32_t* array, int32_t count, KXWByteBuffer* buffer) {
    return getArray(array, count, 2, 4, false, buffer);
}

// Sets the overrun flag and returns 0 on success, where GetBytes leaves the flag alone and returns
// n.
int KXWByteBufferCopyOut(void* destination, int32_t n, KXWByteBuffer* buffer) {
    const uint8_t* p = takeRead(buffer, n);
    if (p == nullptr) {
        return -1;
    }
    if (n > 0) {
        std::memcpy(destination, p, static_cast<size_t>(n));
    }
    return 0;
}

int KXWByteBufferGetLengthPrefixed(void* destination, int32_t capacity, KXWByteBuffer* buffer) {
    if (!canRead(buffer, 4)) {
        buffer->overrun = 1;
        return -1;
    }
    // The length is looked at before pos moves, so a refusal leaves pos in front of the prefix.
    // The bytes 00 00 00 03 and "abc" return 3 and move pos by 7.
    const uint32_t len = static_cast<uint32_t>(loadBE(buffer->data + buffer->pos, 4));
    // A negative capacity counts as 0. A length that passes is no larger than capacity, so the
    // casts to int32 below keep its value.
    if (len > static_cast<uint32_t>(std::max(capacity, 0)) || !canRead(buffer, 4 + int64_t{len})) {
        buffer->overrun = 1;
        return -1;
    }
    buffer->pos += 4;
    if (len > 0) {
        std::memcpy(destination, buffer->data + buffer->pos, len);
    }
    buffer->pos += static_cast<int32_t>(len);
    return static_cast<int>(len);
}

// ---- Bounded and textual reads ----

int KXWByteBufferGetBytes(void* destination, int32_t n, KXWByteBuffer* buffer) {
    // A way to probe for data: when fewer than n bytes are left, pos and the overrun flag stay as
    // they were.
    if (!canRead(buffer, n)) {
        return -1;
    }
    if (n > 0) {
        std::memcpy(destination, buffer->data + buffer->pos, static_cast<size_t>(n));
    }
    buffer->pos += n;
    return n;
}

int KXWByteBufferGetCString(char* destination, int32_t max, KXWByteBuffer* buffer) {
    const int32_t limit = readLimit(buffer);
    if (buffer->pos < 0 || buffer->pos >= limit) {
        return -1;
    }
    const int32_t len = textLimit(buffer) - buffer->pos;
    // The terminator needs a place too, so max = 4 takes "abc" but not "abcd". On -3 pos has not
    // moved and a larger destination can be tried.
    if (len >= max) {
        return -3;
    }
    std::memcpy(destination, buffer->data + buffer->pos, static_cast<size_t>(len));
    destination[len] = '\0';
    // Steps over the NUL as well; the min covers text that ran to the read limit without one.
    buffer->pos = std::min(buffer->pos + len + 1, limit);
    return 0;
}

int KXWByteBufferGetCStringAfter(char* destination, int32_t max, const char* text,
                                 KXWByteBuffer* buffer) {
    // Once the text is found, pos stays behind it and the skip characters, even if the copy then
    // fails.
    if (KXWByteBufferSkipPast(text, buffer) != 0) {
        return -1;
    }
    KXWByteBufferSkipChars(buffer);
    return KXWByteBufferGetCString(destination, max, buffer);
}

int KXWByteBufferGetUntil(char* destination, int32_t max, char delimiter, KXWByteBuffer* buffer) {
    // The skip characters go first, so leading blanks can be left out of the result if they are in
    // that set.
    if (!startsToken(buffer) || max <= 0) {
        return -1;
    }
    const int32_t limit = readLimit(buffer);
    int32_t n = 0;
    while (n < max - 1 && buffer->pos + n < limit &&
           buffer->data[buffer->pos + n] != static_cast<uint8_t>(delimiter)) {
        destination[n] = static_cast<char>(buffer->data[buffer->pos + n]);
        ++n;
    }
    destination[n] = '\0';
    // An empty field is a failure, and pos then stays on the delimiter.
    if (n == 0) {
        return -1;
    }
    // The delimiter is consumed but not copied: "key=value" read up to '=' gives "key" and leaves
    // pos on the v. The min covers a field that ends at the read limit.
    buffer->pos = std::min(buffer->pos + n + 1, limit);
    return 0;
}

int KXWByteBufferParseInt(int* value, KXWByteBuffer* buffer) {
    if (!startsToken(buffer)) {
        return -1;
    }
    char run[16];
    // Digits alone are taken, so a sign makes the parse fail. Fifteen digits fit a long long, and
    // the clamp below turns 3000000000 into INT_MAX where int has 32 bits.
    const int32_t n = takeRun(buffer, 15, run, [](uint8_t c) { return c >= '0' && c <= '9'; });
    if (n == 0) {
        return -1;
    }
    const long long v = std::strtoll(run, nullptr, 10);
    *value = static_cast<int>(std::min<long long>(v, INT_MAX));
    buffer->pos += n;
    return 0;
}

int KXWByteBufferParseHex(unsigned int* value, KXWByteBuffer* buffer) {
    if (!startsToken(buffer)) {
        return -1;
    }
    char run[16];
    // Fifteen hex digits are 60 bits and fit the 64-bit parse, after which larger values are held
    // at UINT_MAX. A 0x prefix is not understood: "0x1F" gives 0 and leaves pos on the x.
    const int32_t n = takeRun(buffer, 15, run, [](uint8_t c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    });
    if (n == 0) {
        return -1;
    }
    const unsigned long long v = std::strtoull(run, nullptr, 16);
    *value = static_cast<unsigned int>(std::min<unsigned long long>(v, UINT_MAX));
    buffer->pos += n;
    return 0;
}

int KXWByteBufferParseFloat(float* value, KXWByteBuffer* buffer) {
    if (!startsToken(buffer)) {
        return -1;
    }
    char run[32];
    const int32_t n =
        takeRun(buffer, 31, run, [](uint8_t c) { return (c >= '0' && c <= '9') || c == '.'; });
    if (n == 0) {
        return -1;
    }
    char* stop = nullptr;
    const float v = std::strtof(run, &stop);
    // A run of dots alone converts to nothing; it is refused with pos still in front of it.
    if (stop == run) {
        return -1;
    }
    *value = v;
    buffer->pos += n;
    return 0;
}

int KXWByteBufferFindAndParseInt(int* value, const char* text, KXWByteBuffer* buffer) {
    // If no number follows the text, the result is -1 but pos stays behind the text.
    if (KXWByteBufferSkipPast(text, buffer) != 0) {
        return -1;
    }
    return KXWByteBufferParseInt(value, buffer);
}

// ---- Searches ----

int KXWByteBufferFind(const char* text, KXWByteBuffer* buffer) {
    if (buffer->pos < 0 || buffer->pos >= readLimit(buffer)) {
        return -1;
    }
    // Searches up to the first NUL, treating the data as a C string. The result is relative to
    // pos, which does not move.
    const int32_t at = search(buffer, buffer->pos, textLimit(buffer),
                              reinterpret_cast<const uint8_t*>(text), std::strlen(text));
    return at < 0 ? -1 : at - buffer->pos;
}

int KXWByteBufferSkipPast(const char* text, KXWByteBuffer* buffer) {
    const int32_t limit = readLimit(buffer);
    if (buffer->pos < 0 || buffer->pos >= limit) {
        return -1;
    }
    const size_t len = std::strlen(text);
    const int32_t at =
        search(buffer, buffer->pos, limit, reinterpret_cast<const uint8_t*>(text), len);
    if (at < 0) {
        return -1;
    }
    buffer->pos = at + static_cast<int32_t>(len);
    return 0;
}

int KXWByteBufferMatchPrefix(const char* text, KXWByteBuffer* buffer) {
    // Skip characters stay consumed even when the prefix does not match.
    KXWByteBufferSkipChars(buffer);
    const int32_t limit = readLimit(buffer);
    const size_t len = std::strlen(text);
    if (buffer->pos < 0 || buffer->pos > limit ||
        static_cast<int64_t>(len) >= static_cast<int64_t>(limit) - buffer->pos) {
        return -1;
    }
    for (size_t i = 0; i < len; ++i) {
        // Letters compare without regard to ASCII case, and pos moves once the whole prefix has
        // matched.
        if (asciiLower(buffer->data[buffer->pos + i]) !=
            asciiLower(static_cast<uint8_t>(text[i]))) {
            return -1;
        }
    }
    buffer->pos += static_cast<int32_t>(len);
    return 0;
}

int KXWByteBufferFindTerminator(KXWByteBuffer* buffer) {
    const int32_t limit = readLimit(buffer);
    if (buffer->pos < 0 || buffer->pos > limit) {
        return -1;
    }
    const int32_t len = std::clamp(buffer->terminatorLen, 0, 4);
    // The result is an offset from the start of the data, not from pos as in Find.
    return search(buffer, buffer->pos, limit, buffer->terminator, static_cast<size_t>(len));
}

int KXWByteBufferSkipTerminator(KXWByteBuffer* buffer) {
    const int32_t at = KXWByteBufferFindTerminator(buffer);
    if (at < 0) {
        return -1;
    }
    buffer->pos = at + std::clamp(buffer->terminatorLen, 0, 4);
    return 0;
}

int KXWByteBufferFindBeforeTerminator(const char* text, KXWByteBuffer* buffer) {
    const int32_t at = KXWByteBufferFind(text, buffer);
    const int32_t terminator = KXWByteBufferFindTerminator(buffer);
    if (at < 0 || terminator < 0) {
        return -1;
    }
    // Find gives an offset from pos and FindTerminator one from the start, so pos is added before
    // comparing. The match has to start before the terminator's end: pos 10, at 4 and a 4-byte
    // terminator at 12 compare 14 with 16 and return 4.
    return buffer->pos + at < terminator + std::clamp(buffer->terminatorLen, 0, 4) ? at : -1;
}

// ---- Fixed-width writes ----

int KXWByteBufferPutU8(uint32_t value, KXWByteBuffer* buffer) {
    // The parameter is wider than the field, and the upper bits are dropped without an error; the
    // other narrow writes do the same.
    return putBE(buffer, value, 1);
}

int KXWByteBufferWriteU8(uint32_t value, KXWByteBuffer* buffer) {
    return KXWByteBufferPutU8(value, buffer);
}

int KXWByteBufferPutU16BE(uint32_t value, KXWByteBuffer* buffer) {
    return putBE(buffer, value, 2);
}

int KXWByteBufferWriteU16BE(uint32_t value, KXWByteBuffer* buffer) {
    return KXWByteBufferPutU16BE(value, buffer);
}

int KXWByteBufferStoreU16BE(uint32_t value, KXWByteBuffer* buffer) {
    return KXWByteBufferPutU16BE(value, buffer);
}

int KXWByteBufferPutU16LE(uint32_t value, KXWByteBuffer* buffer) {
    return putLE(buffer, value, 2);
}

int KXWByteBufferWriteU16LE(uint32_t value, KXWByteBuffer* buffer) {
    return KXWByteBufferPutU16LE(value, buffer);
}

int KXWByteBufferPutU24BE(uint32_t value, KXWByteBuffer* buffer) {
    return putBE(buffer, value, 3);
}

int KXWByteBufferPutU24LE(uint32_t value, KXWByteBuffer* buffer) {
    return putLE(buffer, value, 3);
}

int KXWByteBufferPutU32BE(uint32_t value, KXWByteBuffer* buffer) {
    return putBE(buffer, value, 4);
}

int KXWByteBufferWriteU32BE(uint32_t value, KXWByteBuffer* buffer) {
    return KXWByteBufferPutU32BE(value, buffer);
}

int KXWByteBufferPutU32LE(uint32_t value, KXWByteBuffer* buffer) {
    return putLE(buffer, value, 4);
}

int KXWByteBufferWriteU32LE(uint32_t value, KXWByteBuffer* buffer) {
    return KXWByteBufferPutU32LE(value, buffer);
}

int KXWByteBufferPutU64BE(uint64_t value, KXWByteBuffer* buffer) {
    return putBE(buffer, value, 8);
}

int KXWByteBufferWriteU64BE(uint64_t value, KXWByteBuffer* buffer) {
    return KXWByteBufferPutU64BE(value, buffer);
}

int KXWByteBufferPutU64LE(uint64_t value, KXWByteBuffer* buffer) {
    return putLE(buffer, value, 8);
}

int KXWByteBufferPutDouble(double value, KXWByteBuffer* buffer) {
    uint8_t* p = takeWrite(buffer, 8);
    if (p == nullptr) {
        return -1;
    }
    // Stored in the machine's own byte order, as GetDouble expects.
    std::memcpy(p, &value, sizeof value);
    return 0;
}

int KXWByteBufferPutFourCC(const char* text, KXWByteBuffer* buffer) {
    uint8_t* p = takeWrite(buffer, 4);
    if (p == nullptr) {
        return -1;
    }
    // Looks at no more than four characters and stops at a NUL. Shorter text is padded with zeros,
    // so "ab" is stored as 61 62 00 00.
    const size_t len = strnlen(text, 4);
    std::memset(p, 0, 4);
    std::memcpy(p, text, len);
    return 4;
}

int KXWByteBufferPutCString(const char* text, KXWByteBuffer* buffer) {
    const size_t len = std::strlen(text);
    // Keeps len + 1 within int32 for takeWrite and for the return value.
    if (len >= static_cast<size_t>(INT32_MAX)) {
        buffer->overrun = 1;
        return -1;
    }
    uint8_t* p = takeWrite(buffer, static_cast<int32_t>(len) + 1);
    if (p == nullptr) {
        return -1;
    }
    // The NUL is stored and counted, so "abc" returns 4 and GetCString can find its end.
    std::memcpy(p, text, len + 1);
    return static_cast<int>(len) + 1;
}

int KXWByteBufferPutBytes(const void* source, int32_t n, KXWByteBuffer* buffer) {
    uint8_t* p = takeWrite(buffer, n);
    if (p == nullptr) {
        return -1;
    }
    // With n = 0 the source may be null, which memcpy does not allow.
    if (n > 0) {
        std::memcpy(p, source, static_cast<size_t>(n));
    }
    return 0;
}

int KXWByteBufferCopyIn(const void* source, int32_t n, KXWByteBuffer* buffer) {
    return KXWByteBufferPutBytes(source, n, buffer);
}

int KXWByteBufferPutBytesReversed(const void* source, int32_t n, KXWByteBuffer* buffer) {
    uint8_t* p = takeWrite(buffer, n);
    if (p == nullptr) {
        return -1;
    }
    const uint8_t* s = static_cast<const uint8_t*>(source);
    for (int32_t i = 0; i < n; ++i) {
        // The last source byte goes first: 01 02 03 is stored as 03 02 01.
        p[i] = s[n - 1 - i];
    }
    return 0;
}

int KXWByteBufferPutLengthPrefixed(const void* source, int32_t n, KXWByteBuffer* buffer) {
    // Prefix and payload are checked together, so a payload that does not fit leaves no lone
    // prefix behind. For the same reason the result of putBE needs no test.
    if (n < 0 || !canWrite(buffer, 4 + int64_t{n})) {
        buffer->overrun = 1;
        return -1;
    }
    putBE(buffer, static_cast<uint32_t>(n), 4);
    return KXWByteBufferPutBytes(source, n, buffer);
}

int KXWByteBufferFill(uint8_t byte, int32_t n, KXWByteBuffer* buffer) {
    uint8_t* p = takeWrite(buffer, n);
    if (p == nullptr) {
        return -1;
    }
    if (n > 0) {
        std::memset(p, byte, static_cast<size_t>(n));
    }
    return 0;
}

int KXWByteBufferAppendNul(KXWByteBuffer* buffer) {
    // Works at end and leaves pos alone. The NUL becomes part of the readable data, where
    // FlipTerminated keeps it outside.
    if (buffer->data == nullptr || buffer->end < 0 || buffer->end >= buffer->size) {
        buffer->overrun = 1;
        return -1;
    }
    buffer->data[buffer->end] = 0;
    ++buffer->end;
    return 0;
}

// ---- Bounded and positional writes ----

int KXWByteBufferPutBytesChecked(const void* source, int32_t n, KXWByteBuffer* buffer) {
    // Lets a caller try a write: a misfit returns -1 without setting the overrun flag, and success
    // returns n where PutBytes returns 0.
    if (!canWrite(buffer, n)) {
        return -1;
    }
    if (n > 0) {
        std::memcpy(buffer->data + buffer->pos, source, static_cast<size_t>(n));
    }
    buffer->pos += n;
    return n;
}

int KXWByteBufferPutU32BEAt(int32_t value, int32_t position, KXWByteBuffer* buffer) {
    // The value -1 reserves a field: position is ignored, pos moves over 4 bytes whose contents
    // stay, and their offset is returned. Reserving at pos 8 returns 8; a later call with value
    // 100 and position 8 stores 00 00 00 64 there without moving pos. This also means that -1
    // itself cannot be stored here.
    if (value == -1) {
        const int32_t reserved = buffer->pos;
        return takeWrite(buffer, 4) != nullptr ? reserved : -1;
    }
    if (buffer->data == nullptr || position < 0 || position > buffer->size - 4) {
        buffer->overrun = 1;
        return -1;
    }
    storeBE(buffer->data + position, static_cast<uint32_t>(value), 4);
    return 4;
}

int KXWByteBufferPrintf(KXWByteBuffer* buffer, const char* format, ...) {
    va_list args;
    va_start(args, format);
    // Returns the full text length even when the text did not fit and pos stayed; the overrun flag
    // is not set.
    const int len = vprintfAt(buffer, format, args);
    va_end(args);
    return len;
}

int KXWByteBufferAppendInt(int value, KXWByteBuffer* buffer) {
    return printfAt(buffer, "%d", value);
}

int KXWByteBufferAppendInt64(long long value, KXWByteBuffer* buffer) {
    return printfAt(buffer, "%lld", value);
}

int KXWByteBufferAppendFloat(double value, KXWByteBuffer* buffer) {
    // Prints six decimals, so 1.5 becomes "1.500000" and returns 8.
    return printfAt(buffer, "%f", value);
}

// ---- Files ----

int KXWByteBufferWriteToFile(FILE* stream, KXWByteBuffer* buffer) {
    // Writes the bytes before pos, not those up to end, so it belongs after filling and before a
    // Flip. The buffer itself does not change.
    const int32_t n = buffer->data != nullptr ? std::clamp(buffer->pos, 0, buffer->size) : 0;
    if (n == 0) {
        return 0;
    }
    // The block is passed as one item, so a partial write counts as 0 items and gives -1.
    return std::fwrite(buffer->data, static_cast<size_t>(n), 1, stream) == 1 ? 0 : -1;
}

int KXWByteBufferReadFromFile(FILE* stream, int32_t n, KXWByteBuffer* buffer) {
    // All n bytes must fit behind end before anything is read; the sum is 64-bit so that it cannot
    // wrap.
    if (buffer->data == nullptr || n < 0 || buffer->end < 0 ||
        static_cast<int64_t>(buffer->end) + n > buffer->size) {
        return -1;
    }
    const size_t got = std::fread(buffer->data + buffer->end, 1, static_cast<size_t>(n), stream);
    // Bytes of a short read are kept and become readable although -1 is returned, so a caller at
    // the end of a file can still use them. pos does not move.
    buffer->end += static_cast<int32_t>(got);
    return got == static_cast<size_t>(n) ? 0 : -1;
}
