#include "util/crypto/kxwcrc.h"

#include <immintrin.h>

#include <array>
#include <cstring>

#include "util/crypto/kxwcrc32kernel.h"

namespace {

// The 256-entry tables of the two reflected algorithms, computed by the compiler so that they
// are constant data without 512 hand-copied numbers.
template <typename T>
constexpr std::array<T, 256> makeReflectedTable(T polynomial) {
    std::array<T, 256> table{};
    for (unsigned n = 0; n < 256; ++n) {
        T value = static_cast<T>(n);
        for (int bit = 0; bit < 8; ++bit) {
            value = (value & 1) ? static_cast<T>((value >> 1) ^ polynomial)
                                : static_cast<T>(value >> 1);
        }
        table[n] = value;
    }
    return table;
}

constexpr std::array<uint16_t, 256> kCrc16Table = makeReflectedTable<uint16_t>(0xA001);
constexpr std::array<uint32_t, 256> kCrc32Table = makeReflectedTable<uint32_t>(0xEDB88320u);

// Slicing by 8: table t gives the CRC of a byte followed by t zero bytes, so eight bytes are
// folded with eight independent look-ups instead of eight dependent ones.
constexpr std::array<std::array<uint32_t, 256>, 8> makeSlicingTables() {
    std::array<std::array<uint32_t, 256>, 8> tables{};
    tables[0] = makeReflectedTable<uint32_t>(0xEDB88320u);
    for (size_t t = 1; t < 8; ++t) {
        for (size_t n = 0; n < 256; ++n) {
            const uint32_t previous = tables[t - 1][n];
            tables[t][n] = (previous >> 8) ^ tables[0][previous & 0xFF];
        }
    }
    return tables;
}

constexpr std::array<std::array<uint32_t, 256>, 8> kCrc32Slices = makeSlicingTables();

// The same slicing for CRC-16/ARC: its 16-bit register folds into the first two of the eight
// bytes, and table t again gives the CRC of a byte followed by t zero bytes.
constexpr std::array<std::array<uint16_t, 256>, 8> makeCrc16SlicingTables() {
    std::array<std::array<uint16_t, 256>, 8> tables{};
    tables[0] = makeReflectedTable<uint16_t>(0xA001);
    for (size_t t = 1; t < 8; ++t) {
        for (size_t n = 0; n < 256; ++n) {
            const uint16_t previous = tables[t - 1][n];
            tables[t][n] = static_cast<uint16_t>((previous >> 8) ^ tables[0][previous & 0xFF]);
        }
    }
    return tables;
}

constexpr std::array<std::array<uint16_t, 256>, 8> kCrc16Slices = makeCrc16SlicingTables();

// The register form (initial value and final XOR left to the caller), one byte at a time.
uint32_t crc32Bytes(uint32_t crc, const unsigned char* in, size_t length) {
    for (size_t i = 0; i < length; ++i) {
        crc = (crc >> 8) ^ kCrc32Table[(crc ^ in[i]) & 0xFF];
    }
    return crc;
}

uint32_t crc32Slicing(uint32_t crc, const unsigned char* in, size_t length) {
    for (; length >= 8; in += 8, length -= 8) {
        uint32_t low = 0;
        uint32_t high = 0;
        std::memcpy(&low, in, 4);
        std::memcpy(&high, in + 4, 4);
        low ^= crc;  // the tables are little-endian, as the reflected CRC reads its bytes
        crc = kCrc32Slices[7][low & 0xFF] ^ kCrc32Slices[6][(low >> 8) & 0xFF] ^
              kCrc32Slices[5][(low >> 16) & 0xFF] ^ kCrc32Slices[4][low >> 24] ^
              kCrc32Slices[3][high & 0xFF] ^ kCrc32Slices[2][(high >> 8) & 0xFF] ^
              kCrc32Slices[1][(high >> 16) & 0xFF] ^ kCrc32Slices[0][high >> 24];
    }
    return crc32Bytes(crc, in, length);
}

__attribute__((target("sse2"))) inline __m128i load(const unsigned char* p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

// x folded forward by 128 bits onto the next 16 bytes.
__attribute__((target("pclmul,sse4.1"))) inline __m128i fold(__m128i k3k4, __m128i x,
                                                             __m128i next) {
    const __m128i low = _mm_clmulepi64_si128(x, k3k4, 0x00);
    return _mm_xor_si128(_mm_xor_si128(_mm_clmulepi64_si128(x, k3k4, 0x11), next), low);
}

// The constants of the folding below for one reflected polynomial P of degree 32: x^n mod P
// (bit-reflected, shifted left by one) to fold by 512 bits (k1, k2), by 128 bits (k3, k4) and
// from 64 to 32 bits (k5), and P itself with its Barrett quotient mu = x^64 / P; and the pair
// that folds by 2048 bits for the 512-bit registers (k6, k7).
struct FoldConstants {
    int64_t k1, k2, k3, k4, k5, p, mu, k6, k7;
};

// x^n mod P for P of degree 32 given with its x^32 term.
constexpr uint64_t powerModP(unsigned n, uint64_t polynomial) {
    uint64_t r = 1;
    for (unsigned i = 0; i < n; ++i) {
        r <<= 1;
        if (r & (uint64_t{1} << 32)) {
            r ^= polynomial;
        }
    }
    return r;
}

// The constant that folds a 128-bit lane forward by n - 32 or n + 32 bits, in the reflected
// form the multiplications take.
constexpr int64_t foldConstant(unsigned n, uint64_t polynomial) {
    const uint64_t r = powerModP(n, polynomial);
    uint64_t reflected = 0;
    for (int i = 0; i < 32; ++i) {
        if (r & (uint64_t{1} << i)) {
            reflected |= uint64_t{1} << (31 - i);
        }
    }
    return static_cast<int64_t>(reflected << 1);
}

constexpr uint64_t kCrc32Polynomial = 0x104C11DB7;
constexpr uint64_t kCrc16Polynomial = uint64_t{0x18005} << 16;

// CRC-32 (IEEE 802.3).
constexpr FoldConstants kCrc32Fold = {0x0154442bd4,
                                      0x01c6e41596,
                                      0x01751997d0,
                                      0x00ccaa009e,
                                      0x0163cd6124,
                                      0x01db710641,
                                      0x01f7011641,
                                      foldConstant(2048 + 32, kCrc32Polynomial),
                                      foldConstant(2048 - 32, kCrc32Polynomial)};
// CRC-16/ARC computed as a 32-bit CRC of P(x) * x^16 (P = x^16 + x^15 + x^2 + 1): the remainder
// of that polynomial is the 16-bit one times x^16, which in the reflected register is the 16-bit
// CRC in the low half and zeros above it.
constexpr FoldConstants kCrc16Fold = {0x000001b0c2,
                                      0x000000bffa,
                                      0x000001d0c2,
                                      0x0000018cc2,
                                      0x000001bc02,
                                      0x0000014003,
                                      0x01cfffbfff,
                                      foldConstant(2048 + 32, kCrc16Polynomial),
                                      foldConstant(2048 - 32, kCrc16Polynomial)};

// The far pair comes from the same rule as the published near ones.
static_assert(foldConstant(512 + 32, kCrc32Polynomial) == kCrc32Fold.k1 &&
                  foldConstant(512 - 32, kCrc32Polynomial) == kCrc32Fold.k2 &&
                  foldConstant(128 + 32, kCrc32Polynomial) == kCrc32Fold.k3 &&
                  foldConstant(128 - 32, kCrc32Polynomial) == kCrc32Fold.k4 &&
                  foldConstant(64, kCrc32Polynomial) == kCrc32Fold.k5,
              "CRC-32 folding constants");
static_assert(foldConstant(512 + 32, kCrc16Polynomial) == kCrc16Fold.k1 &&
                  foldConstant(512 - 32, kCrc16Polynomial) == kCrc16Fold.k2 &&
                  foldConstant(128 + 32, kCrc16Polynomial) == kCrc16Fold.k3 &&
                  foldConstant(128 - 32, kCrc16Polynomial) == kCrc16Fold.k4 &&
                  foldConstant(64, kCrc16Polynomial) == kCrc16Fold.k5,
              "CRC-16 folding constants");

// Each 128-bit lane of x folded forward by the distance of k onto the lanes of next.
__attribute__((target("avx512f,vpclmulqdq"))) inline __m512i foldWideLanes(__m512i k, __m512i x,
                                                                           __m512i next) {
    return _mm512_ternarylogic_epi64(_mm512_clmulepi64_epi128(x, k, 0x00),
                                     _mm512_clmulepi64_epi128(x, k, 0x11), next, 0x96);
}

// The 512-bit form of the loop below: four registers of 64 bytes fold by 2048 bits over
// 256-byte blocks, then onto each other and over the remaining 64-byte blocks by 512 bits, which
// leaves the four 16-byte lanes that the 128-bit loop would have ended with. The bytes consumed
// (a multiple of 64; length is at least 256).
__attribute__((target("avx512f,vpclmulqdq"))) size_t foldWide(const FoldConstants& c, uint32_t crc,
                                                              const unsigned char* in,
                                                              size_t length, __m128i lanes[4]) {
    const __m512i far = _mm512_set_epi64(c.k7, c.k6, c.k7, c.k6, c.k7, c.k6, c.k7, c.k6);
    const __m512i near = _mm512_set_epi64(c.k2, c.k1, c.k2, c.k1, c.k2, c.k1, c.k2, c.k1);
    const unsigned char* start = in;
    __m512i x0 =
        _mm512_xor_si512(_mm512_loadu_si512(in), _mm512_set_epi64(0, 0, 0, 0, 0, 0, 0, crc));
    __m512i x1 = _mm512_loadu_si512(in + 64);
    __m512i x2 = _mm512_loadu_si512(in + 128);
    __m512i x3 = _mm512_loadu_si512(in + 192);
    in += 256;
    length -= 256;
    for (; length >= 256; in += 256, length -= 256) {
        x0 = foldWideLanes(far, x0, _mm512_loadu_si512(in));
        x1 = foldWideLanes(far, x1, _mm512_loadu_si512(in + 64));
        x2 = foldWideLanes(far, x2, _mm512_loadu_si512(in + 128));
        x3 = foldWideLanes(far, x3, _mm512_loadu_si512(in + 192));
    }
    x0 = foldWideLanes(near, x0, x1);
    x0 = foldWideLanes(near, x0, x2);
    x0 = foldWideLanes(near, x0, x3);
    for (; length >= 64; in += 64, length -= 64) {
        x0 = foldWideLanes(near, x0, _mm512_loadu_si512(in));
    }
    _mm512_storeu_si512(lanes, x0);
    return static_cast<size_t>(in - start);
}

// Folding with carry-less multiplication over 64-byte blocks (length a multiple of 16, at least
// 64), then a Barrett reduction to 32 bits; with `wide`, blocks of 256 bytes go through the
// 512-bit registers first.
__attribute__((target("pclmul,sse4.1"))) uint32_t crcFolding(const FoldConstants& c, uint32_t crc,
                                                             const unsigned char* in, size_t length,
                                                             bool wide) {
    const __m128i k1k2 = _mm_set_epi64x(c.k2, c.k1);
    const __m128i k3k4 = _mm_set_epi64x(c.k4, c.k3);
    const __m128i k5 = _mm_set_epi64x(0, c.k5);
    const __m128i polyMu = _mm_set_epi64x(c.mu, c.p);
    const __m128i mask32 = _mm_setr_epi32(-1, 0, -1, 0);
    __m128i x1;
    __m128i x2;
    __m128i x3;
    __m128i x4;
    if (wide && length >= 256) {
        __m128i lanes[4];
        const size_t used = foldWide(c, crc, in, length, lanes);
        in += used;
        length -= used;
        x1 = lanes[0];
        x2 = lanes[1];
        x3 = lanes[2];
        x4 = lanes[3];
    } else {
        x1 = _mm_xor_si128(load(in), _mm_cvtsi32_si128(static_cast<int>(crc)));
        x2 = load(in + 16);
        x3 = load(in + 32);
        x4 = load(in + 48);
        in += 64;
        length -= 64;
    }
    while (length >= 64) {
        const __m128i x5 = _mm_clmulepi64_si128(x1, k1k2, 0x00);
        const __m128i x6 = _mm_clmulepi64_si128(x2, k1k2, 0x00);
        const __m128i x7 = _mm_clmulepi64_si128(x3, k1k2, 0x00);
        const __m128i x8 = _mm_clmulepi64_si128(x4, k1k2, 0x00);
        x1 = _mm_xor_si128(_mm_xor_si128(_mm_clmulepi64_si128(x1, k1k2, 0x11), x5), load(in));
        x2 = _mm_xor_si128(_mm_xor_si128(_mm_clmulepi64_si128(x2, k1k2, 0x11), x6), load(in + 16));
        x3 = _mm_xor_si128(_mm_xor_si128(_mm_clmulepi64_si128(x3, k1k2, 0x11), x7), load(in + 32));
        x4 = _mm_xor_si128(_mm_xor_si128(_mm_clmulepi64_si128(x4, k1k2, 0x11), x8), load(in + 48));
        in += 64;
        length -= 64;
    }
    x1 = fold(k3k4, x1, x2);
    x1 = fold(k3k4, x1, x3);
    x1 = fold(k3k4, x1, x4);
    for (; length >= 16; in += 16, length -= 16) {
        x1 = fold(k3k4, x1, load(in));
    }
    // 128 to 64 bits, then 64 to 32.
    __m128i x = _mm_xor_si128(_mm_srli_si128(x1, 8), _mm_clmulepi64_si128(x1, k3k4, 0x10));
    x = _mm_xor_si128(_mm_clmulepi64_si128(_mm_and_si128(x, mask32), k5, 0x00),
                      _mm_srli_si128(x, 4));
    // Barrett reduction.
    __m128i t = _mm_clmulepi64_si128(_mm_and_si128(x, mask32), polyMu, 0x10);
    t = _mm_clmulepi64_si128(_mm_and_si128(t, mask32), polyMu, 0x00);
    return static_cast<uint32_t>(_mm_extract_epi32(_mm_xor_si128(x, t), 1));
}

bool cpuFolds() {
    static const bool folds = __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1");
    return folds;
}

bool cpuFoldsWide() {
    static const bool folds =
        cpuFolds() && __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("vpclmulqdq");
    return folds;
}

uint16_t crc16Step(uint16_t crc, const void* data, int length) {
    if (data == nullptr || length <= 0) {
        return crc;
    }
    // Cloud recordings check every byte with it (each data unit, then each frame in it), so it
    // folds like the CRC-32 where the CPU can, else takes eight bytes a round.
    const auto* in = static_cast<const unsigned char*>(data);
    size_t left = static_cast<size_t>(length);
    if (left >= 64 && cpuFolds()) {
        const size_t folded = left & ~static_cast<size_t>(15);
        crc = static_cast<uint16_t>(crcFolding(kCrc16Fold, crc, in, folded, cpuFoldsWide()));
        in += folded;
        left -= folded;
    }
    for (; left >= 8; in += 8, left -= 8) {
        uint32_t low = 0;
        uint32_t high = 0;
        std::memcpy(&low, in, 4);
        std::memcpy(&high, in + 4, 4);
        low ^= crc;
        crc = static_cast<uint16_t>(
            kCrc16Slices[7][low & 0xFF] ^ kCrc16Slices[6][(low >> 8) & 0xFF] ^
            kCrc16Slices[5][(low >> 16) & 0xFF] ^ kCrc16Slices[4][low >> 24] ^
            kCrc16Slices[3][high & 0xFF] ^ kCrc16Slices[2][(high >> 8) & 0xFF] ^
            kCrc16Slices[1][(high >> 16) & 0xFF] ^ kCrc16Slices[0][high >> 24]);
    }
    for (; left > 0; ++in, --left) {
        crc = static_cast<uint16_t>((crc >> 8) ^ kCrc16Table[(crc ^ *in) & 0xFF]);
    }
    return crc;
}

}  // namespace

uint16_t KXWCrc16(const void* data, int length) {
    return crc16Step(0, data, length);
}

int KXWCrc16Reset(uint16_t* state) {
    if (state == nullptr) {
        return -1;
    }
    *state = 0;
    return 0;
}

void KXWCrc16Update(uint16_t* state, const void* data, int length) {
    if (state != nullptr) {
        *state = crc16Step(*state, data, length);
    }
}

uint16_t KXWCrc16Get(const uint16_t* state) {
    return state != nullptr ? *state : 0;
}

uint32_t KXWCrc32WithKernel(KXWCrc32Kernel kernel, const void* data, size_t length) {
    uint32_t crc = 0xFFFFFFFFu;
    if (data == nullptr || length == 0) {
        return 0;
    }
    const auto* in = static_cast<const unsigned char*>(data);
    switch (kernel) {
        case KXWCrc32Kernel::kWideFolding:
        case KXWCrc32Kernel::kFolding:
            if (length >= 64 && cpuFolds()) {
                const size_t folded = length & ~static_cast<size_t>(15);
                crc = crcFolding(kCrc32Fold, crc, in, folded,
                                 kernel == KXWCrc32Kernel::kWideFolding && cpuFoldsWide());
                in += folded;
                length -= folded;
            }
            crc = crc32Slicing(crc, in, length);
            break;
        case KXWCrc32Kernel::kSlicing:
            crc = crc32Slicing(crc, in, length);
            break;
        case KXWCrc32Kernel::kBytewise:
            crc = crc32Bytes(crc, in, length);
            break;
    }
    return crc ^ 0xFFFFFFFFu;
}

uint32_t KXWCrc32(const void* data, int length) {
    return length > 0
               ? KXWCrc32WithKernel(KXWCrc32Kernel::kWideFolding, data, static_cast<size_t>(length))
               : 0;
}
