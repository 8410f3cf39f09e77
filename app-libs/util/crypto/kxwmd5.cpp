#include "util/crypto/kxwmd5.h"

#include <cstdio>
#include <cstring>
#include <memory>

#include "util/crypto/kxwhex.h"

namespace {

// Shift amounts of the four rounds (RFC 1321 section 3.4).
constexpr int kShift[4][4] = {{7, 12, 17, 22}, {5, 9, 14, 20}, {4, 11, 16, 23}, {6, 10, 15, 21}};

// T[i] = floor(2^32 * abs(sin(i + 1))), the table of the RFC.
constexpr uint32_t kSine[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391,
};

constexpr uint32_t rotateLeft(uint32_t x, int n) {
    return (x << n) | (x >> (32 - n));
}

uint32_t loadLE(const unsigned char* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

void storeLE(uint32_t value, unsigned char* p) {
    p[0] = static_cast<unsigned char>(value);
    p[1] = static_cast<unsigned char>(value >> 8);
    p[2] = static_cast<unsigned char>(value >> 16);
    p[3] = static_cast<unsigned char>(value >> 24);
}

// One step of the RFC: a = b + ((a + g(b, c, d) + x[k] + T[i]) <<< s), where g and k depend
// on the round. The caller rotates the roles of a, b, c and d from step to step instead of
// moving the values.
//
// b is the previous step's result, so each step waits for it: the sum is taken in an order
// that leaves as few operations as possible after b arrives. a + x[k] + T[i] and the parts of
// g without b are ready before it; the second round's g = (b & d) | (c & ~d) is added as its two
// halves, which share no bit.
template <int Step>
inline void step(uint32_t& a, uint32_t b, uint32_t c, uint32_t d, const uint32_t x[16]) {
    constexpr int kRound = Step / 16;
    constexpr int kWord = kRound == 0   ? Step
                          : kRound == 1 ? (5 * Step + 1) % 16
                          : kRound == 2 ? (3 * Step + 5) % 16
                                        : (7 * Step) % 16;
    const uint32_t early = a + kSine[Step] + x[kWord];
    uint32_t sum;
    if constexpr (kRound == 0) {
        sum = early + (d ^ (b & (c ^ d)));  // (b & c) | (~b & d)
    } else if constexpr (kRound == 1) {
        sum = (early + (c & ~d)) + (b & d);
    } else if constexpr (kRound == 2) {
        sum = early + (b ^ (c ^ d));
    } else {
        sum = early + (c ^ (b | ~d));
    }
    a = b + rotateLeft(sum, kShift[kRound][Step % 4]);
}

void digestToHex(const unsigned char digest[16], char* output) {
    KXWHexEncode(digest, 16, output);
}

}  // namespace

void KXWMd5Transform(uint32_t state[4], const unsigned char block[64]) {
    uint32_t x[16];
    for (int i = 0; i < 16; ++i) {
        x[i] = loadLE(block + 4 * i);
    }
    uint32_t a = state[0];
    uint32_t b = state[1];
    uint32_t c = state[2];
    uint32_t d = state[3];
    // The 64 steps written out: with the step number, word index and shift known at compile
    // time every step is a handful of register operations, where a loop that picks the round
    // function and the word at run time costs several times as much per block.
    // F(b, c, d), words in order
    step<0>(a, b, c, d, x);
    step<1>(d, a, b, c, x);
    step<2>(c, d, a, b, x);
    step<3>(b, c, d, a, x);
    step<4>(a, b, c, d, x);
    step<5>(d, a, b, c, x);
    step<6>(c, d, a, b, x);
    step<7>(b, c, d, a, x);
    step<8>(a, b, c, d, x);
    step<9>(d, a, b, c, x);
    step<10>(c, d, a, b, x);
    step<11>(b, c, d, a, x);
    step<12>(a, b, c, d, x);
    step<13>(d, a, b, c, x);
    step<14>(c, d, a, b, x);
    step<15>(b, c, d, a, x);
    // G(b, c, d), words 1, 6, 11, ...
    step<16>(a, b, c, d, x);
    step<17>(d, a, b, c, x);
    step<18>(c, d, a, b, x);
    step<19>(b, c, d, a, x);
    step<20>(a, b, c, d, x);
    step<21>(d, a, b, c, x);
    step<22>(c, d, a, b, x);
    step<23>(b, c, d, a, x);
    step<24>(a, b, c, d, x);
    step<25>(d, a, b, c, x);
    step<26>(c, d, a, b, x);
    step<27>(b, c, d, a, x);
    step<28>(a, b, c, d, x);
    step<29>(d, a, b, c, x);
    step<30>(c, d, a, b, x);
    step<31>(b, c, d, a, x);
    // H(b, c, d), words 5, 8, 11, ...
    step<32>(a, b, c, d, x);
    step<33>(d, a, b, c, x);
    step<34>(c, d, a, b, x);
    step<35>(b, c, d, a, x);
    step<36>(a, b, c, d, x);
    step<37>(d, a, b, c, x);
    step<38>(c, d, a, b, x);
    step<39>(b, c, d, a, x);
    step<40>(a, b, c, d, x);
    step<41>(d, a, b, c, x);
    step<42>(c, d, a, b, x);
    step<43>(b, c, d, a, x);
    step<44>(a, b, c, d, x);
    step<45>(d, a, b, c, x);
    step<46>(c, d, a, b, x);
    step<47>(b, c, d, a, x);
    // I(b, c, d), words 0, 7, 14, ...
    step<48>(a, b, c, d, x);
    step<49>(d, a, b, c, x);
    step<50>(c, d, a, b, x);
    step<51>(b, c, d, a, x);
    step<52>(a, b, c, d, x);
    step<53>(d, a, b, c, x);
    step<54>(c, d, a, b, x);
    step<55>(b, c, d, a, x);
    step<56>(a, b, c, d, x);
    step<57>(d, a, b, c, x);
    step<58>(c, d, a, b, x);
    step<59>(b, c, d, a, x);
    step<60>(a, b, c, d, x);
    step<61>(d, a, b, c, x);
    step<62>(c, d, a, b, x);
    step<63>(b, c, d, a, x);
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
}

void KXWMd5Init(KXWMd5Context* context) {
    if (context == nullptr) {
        return;
    }
    context->count[0] = 0;
    context->count[1] = 0;
    context->state[0] = 0x67452301;
    context->state[1] = 0xefcdab89;
    context->state[2] = 0x98badcfe;
    context->state[3] = 0x10325476;
}

void KXWMd5Update(KXWMd5Context* context, const void* data, int length) {
    if (context == nullptr || data == nullptr || length <= 0) {
        return;
    }
    const auto* in = static_cast<const unsigned char*>(data);
    const auto bytes = static_cast<uint32_t>(length);
    unsigned pending = (context->count[0] >> 3) & 63;
    const uint32_t bits = bytes << 3;
    context->count[0] += bits;
    if (context->count[0] < bits) {
        ++context->count[1];
    }
    context->count[1] += bytes >> 29;

    uint32_t used = 0;
    if (pending > 0) {
        const uint32_t fill = 64 - pending;
        if (bytes < fill) {
            std::memcpy(context->buffer + pending, in, bytes);
            return;
        }
        std::memcpy(context->buffer + pending, in, fill);
        KXWMd5Transform(context->state, context->buffer);
        used = fill;
    }
    for (; used + 64 <= bytes; used += 64) {
        KXWMd5Transform(context->state, in + used);
    }
    std::memcpy(context->buffer, in + used, bytes - used);
}

void KXWMd5Final(unsigned char digest[16], KXWMd5Context* context) {
    if (context == nullptr) {
        return;
    }
    unsigned char bitCount[8];
    storeLE(context->count[0], bitCount);
    storeLE(context->count[1], bitCount + 4);
    static const unsigned char kPadding[64] = {0x80};
    const unsigned pending = (context->count[0] >> 3) & 63;
    const unsigned padLength = pending < 56 ? 56 - pending : 120 - pending;
    KXWMd5Update(context, kPadding, static_cast<int>(padLength));
    KXWMd5Update(context, bitCount, 8);
    for (int i = 0; i < 4; ++i) {
        storeLE(context->state[i], context->digest + 4 * i);
    }
    if (digest != nullptr) {
        std::memcpy(digest, context->digest, 16);
    }
}

int KXWMd5(const void* data, int length, unsigned char digest[16]) {
    if (digest == nullptr || length < 0 || (data == nullptr && length > 0)) {
        return -1;
    }
    KXWMd5Context context;
    KXWMd5Init(&context);
    KXWMd5Update(&context, data, length);
    KXWMd5Final(digest, &context);
    return 0;
}

int KXWMd5Hex(const void* data, int length, char* output) {
    if (output == nullptr) {
        return -1;
    }
    unsigned char digest[16];
    if (KXWMd5(data, length, digest) != 0) {
        return -1;
    }
    digestToHex(digest, output);
    return 0;
}

int KXWMd5File(const char* path, char* output) {
    if (path == nullptr || output == nullptr) {
        return -1;
    }
    std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(path, "rb"), &std::fclose);
    if (!file) {
        return -1;
    }
    KXWMd5Context context;
    KXWMd5Init(&context);
    unsigned char piece[1024];
    size_t got;
    while ((got = std::fread(piece, 1, sizeof(piece), file.get())) > 0) {
        KXWMd5Update(&context, piece, static_cast<int>(got));
    }
    unsigned char digest[16];
    KXWMd5Final(digest, &context);
    digestToHex(digest, output);
    return 0;
}
