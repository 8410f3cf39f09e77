/*
 * Multiplies whole byte regions by GF(2^8) coefficients, either adding one product to a region or
 * writing the sum of many. Each coefficient becomes two 16-entry tables, one per nibble, which the
 * plain, SSSE3 and AVX2 code look up and the GFNI code converts to bit matrices. A dot product
 * expects its tables row by row, one row per output with one entry per source. The kernel argument
 * is followed without checking the processor, so callers must pass one that is available, such as
 * the result of FecBestKernel.
 */
#include "net/rtp/kxfecregion.h"

#include <immintrin.h>

#include <algorithm>
#include <cstring>

namespace {

// Both the step of dotGrouped and the size of the three kernel arrays. Raising it without adding
// instantiations would leave null entries in them.
constexpr int kMaxGroupedOutputs = 4;

// x times 2 in the field: a shift, reduced by the polynomial's low byte when x^8 appears.
uint8_t timesTwo(uint8_t x) {
    return static_cast<uint8_t>((x << 1) ^ ((x & 0x80) ? 0x1D : 0));
}

// Fills 16 products of `base` by the nibble values from the products by 1, 2, 4 and 8.
void fillNibbleProducts(uint8_t base, uint8_t* products) {
    uint8_t powers[4];
    powers[0] = base;
    for (int b = 1; b < 4; ++b) {
        powers[b] = timesTwo(powers[b - 1]);
    }
    // The bits of n choose which powers to add: base 3 has powers 3, 6, 12, 24, and n = 5 takes 3
    // ^ 12 = 15.
    for (int n = 0; n < 16; ++n) {
        uint8_t value = 0;
        for (int b = 0; b < 4; ++b) {
            if (n & (1 << b)) {
                value ^= powers[b];
            }
        }
        products[n] = value;
    }
}

// Multiplication distributes over XOR, so the products of the two halves can be looked up apart: x
// = 0x53 reads entry 3 of the low table and entry 5 of the high one.
inline uint8_t productOf(const uint8_t* tables, uint8_t x) {
    return static_cast<uint8_t>(tables[x & 0x0F] ^ tables[16 + (x >> 4)]);
}

// Also finishes the tail that mulAddSsse3 leaves, so it must give the same bytes as the vector
// code.
void mulAddPlain(const uint8_t* tables, const uint8_t* src, uint8_t* dst, size_t length) {
    for (size_t j = 0; j < length; ++j) {
        dst[j] ^= productOf(tables, src[j]);
    }
}

// Overwrites dst where mulAddPlain accumulates. An output may not overlap a source, because the
// sources are read again for the next output.
void dotPlain(const uint8_t* tables, int32_t sources, int32_t outputs, const uint8_t* const* src,
              uint8_t* const* dst, size_t length) {
    for (int32_t o = 0; o < outputs; ++o) {
        const uint8_t* row = tables + static_cast<size_t>(o) * sources * kFecNibbleTableBytes;
        for (size_t j = 0; j < length; ++j) {
            uint8_t sum = 0;
            for (int32_t s = 0; s < sources; ++s) {
                sum ^= productOf(row + static_cast<size_t>(s) * kFecNibbleTableBytes, src[s][j]);
            }
            dst[o][j] = sum;
        }
    }
}

// The start of the chunk after the one at `at` in a dot product over `length` >= width bytes, or
// `length` after the last one. The last chunk is moved back so that it ends at `length`: outputs
// are written, not accumulated, so bytes computed twice come out the same.
inline size_t nextChunk(size_t at, size_t width, size_t length) {
    // With width 16 and length 40 the chunks start at 0, 16 and 24, and the next call returns 40.
    // A length below width would make length - width wrap around, which is why dotGrouped sends
    // such regions to dotPlain.
    if (at + width == length) {
        return length;
    }
    return at + 2 * width <= length ? at + width : length - width;
}

// The shuffle acts as 16 parallel look-ups, with each index byte choosing a table entry. An index
// with its top bit set would give 0, so low and high must hold values 0 to 15.
__attribute__((target("ssse3"))) inline __m128i productSsse3(const uint8_t* tables, __m128i low,
                                                             __m128i high) {
    const __m128i lowTable = _mm_loadu_si128(reinterpret_cast<const __m128i*>(tables));
    const __m128i highTable = _mm_loadu_si128(reinterpret_cast<const __m128i*>(tables + 16));
    return _mm_xor_si128(_mm_shuffle_epi8(lowTable, low), _mm_shuffle_epi8(highTable, high));
}

__attribute__((target("ssse3"))) void mulAddSsse3(const uint8_t* tables, const uint8_t* src,
                                                  uint8_t* dst, size_t length) {
    const __m128i mask = _mm_set1_epi8(0x0F);
    size_t j = 0;
    for (; j + 16 <= length; j += 16) {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + j));
        const __m128i low = _mm_and_si128(x, mask);
        // The shift works on 64-bit lanes and drags bits in from the neighbouring byte; the mask
        // removes them.
        const __m128i high = _mm_and_si128(_mm_srli_epi64(x, 4), mask);
        __m128i* out = reinterpret_cast<__m128i*>(dst + j);
        _mm_storeu_si128(out, _mm_xor_si128(_mm_loadu_si128(out), productSsse3(tables, low, high)));
    }
    // The target is accumulated, so stepping back as nextChunk does would add some bytes twice and
    // cancel them. A length of 40 takes two vector steps and leaves 8 bytes to the plain loop.
    mulAddPlain(tables, src + j, dst + j, length - j);
}

// Computes up to 16 bytes of several outputs per pass. outputs is a template parameter because it
// sizes the array of sums. Requires length >= 16.
template <int outputs>
__attribute__((target("ssse3"))) void dotGroupSsse3(const uint8_t* tables, int32_t sources,
                                                    const uint8_t* const* src, uint8_t* const* dst,
                                                    size_t length) {
    const __m128i mask = _mm_set1_epi8(0x0F);
    const size_t rowBytes = static_cast<size_t>(sources) * kFecNibbleTableBytes;
    for (size_t j = 0; j < length; j = nextChunk(j, 16, length)) {
        __m128i sums[outputs];
        for (int o = 0; o < outputs; ++o) {
            sums[o] = _mm_setzero_si128();
        }
        for (int32_t s = 0; s < sources; ++s) {
            const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src[s] + j));
            const __m128i low = _mm_and_si128(x, mask);
            const __m128i high = _mm_and_si128(_mm_srli_epi64(x, 4), mask);
            const uint8_t* table = tables + static_cast<size_t>(s) * kFecNibbleTableBytes;
            for (int o = 0; o < outputs; ++o) {
                // Tables of one output lie together, so the same source's table for the next
                // output is rowBytes further on.
                sums[o] = _mm_xor_si128(sums[o], productSsse3(table + o * rowBytes, low, high));
            }
        }
        for (int o = 0; o < outputs; ++o) {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(dst[o] + j), sums[o]);
        }
    }
}

// The 256-bit shuffle looks up within each 128-bit half separately, so the 16-byte table is copied
// into both halves.
__attribute__((target("avx2"))) inline __m256i productAvx2(const uint8_t* tables, __m256i low,
                                                           __m256i high) {
    const __m256i lowTable =
        _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(tables)));
    const __m256i highTable =
        _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(tables + 16)));
    return _mm256_xor_si256(_mm256_shuffle_epi8(lowTable, low),
                            _mm256_shuffle_epi8(highTable, high));
}

__attribute__((target("avx2"))) void mulAddAvx2(const uint8_t* tables, const uint8_t* src,
                                                uint8_t* dst, size_t length) {
    const __m256i mask = _mm256_set1_epi8(0x0F);
    size_t j = 0;
    for (; j + 32 <= length; j += 32) {
        const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + j));
        const __m256i low = _mm256_and_si256(x, mask);
        const __m256i high = _mm256_and_si256(_mm256_srli_epi64(x, 4), mask);
        __m256i* out = reinterpret_cast<__m256i*>(dst + j);
        _mm256_storeu_si256(
            out, _mm256_xor_si256(_mm256_loadu_si256(out), productAvx2(tables, low, high)));
    }
    // The rest is below 32 bytes: a length of 60 takes one step here, one of 16 bytes in
    // mulAddSsse3 and 12 plain bytes.
    mulAddSsse3(tables, src + j, dst + j, length - j);
}

// Same scheme as dotGroupSsse3 with 32-byte chunks; requires length >= 32.
template <int outputs>
__attribute__((target("avx2"))) void dotGroupAvx2(const uint8_t* tables, int32_t sources,
                                                  const uint8_t* const* src, uint8_t* const* dst,
                                                  size_t length) {
    const __m256i mask = _mm256_set1_epi8(0x0F);
    const size_t rowBytes = static_cast<size_t>(sources) * kFecNibbleTableBytes;
    for (size_t j = 0; j < length; j = nextChunk(j, 32, length)) {
        __m256i sums[outputs];
        for (int o = 0; o < outputs; ++o) {
            sums[o] = _mm256_setzero_si256();
        }
        for (int32_t s = 0; s < sources; ++s) {
            const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src[s] + j));
            const __m256i low = _mm256_and_si256(x, mask);
            const __m256i high = _mm256_and_si256(_mm256_srli_epi64(x, 4), mask);
            const uint8_t* table = tables + static_cast<size_t>(s) * kFecNibbleTableBytes;
            for (int o = 0; o < outputs; ++o) {
                sums[o] = _mm256_xor_si256(sums[o], productAvx2(table + o * rowBytes, low, high));
            }
        }
        for (int o = 0; o < outputs; ++o) {
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst[o] + j), sums[o]);
        }
    }
}

// The bit matrix of a coefficient for the processor's affine byte transform: the product of x
// has bit i = parity(row i AND x), row i in byte 7 - i. Column j (bit j of each row) is the
// product by 2^j, which the split tables hold at nibble values 1, 2, 4, 8 of either half.
uint64_t affineMatrix(const uint8_t* tables) {
    const uint8_t columns[8] = {tables[1],      tables[2],      tables[4],      tables[8],
                                tables[16 + 1], tables[16 + 2], tables[16 + 4], tables[16 + 8]};
    // Byte j holds column j: transposed as an 8 x 8 bit matrix, byte i holds row i.
    uint64_t x = 0;
    // On this little-endian processor columns[j] lands in byte j of x, the layout the
    // transposition starts from.
    std::memcpy(&x, columns, sizeof(x));
    // Transposes in three rounds, exchanging single bits, then 2 x 2 and then 4 x 4 blocks across
    // the diagonal.
    uint64_t t = (x ^ (x >> 7)) & 0x00AA00AA00AA00AAull;
    x ^= t ^ (t << 7);
    t = (x ^ (x >> 14)) & 0x0000CCCC0000CCCCull;
    x ^= t ^ (t << 14);
    t = (x ^ (x >> 28)) & 0x00000000F0F0F0F0ull;
    x ^= t ^ (t << 28);
    // The instruction wants row 0 in the top byte. For coefficient 1 the columns are 1, 2, 4 ..
    // 0x80, the transposition changes nothing, and the result is 0x0102040810204080, the identity.
    return __builtin_bswap64(x);
}

// Sources of one dot product that the affine kernel takes; more go to the shuffle kernel.
constexpr int32_t kMaxAffineSources = 256;

// The products by the affine transform, one instruction for 64 bytes of one output, where the
// shuffle kernels take two look-ups, two masks and a shift for 32.
template <int outputs>
__attribute__((target("avx512f,avx512bw,gfni"))) void dotGroupGfni(const uint8_t* tables,
                                                                   int32_t sources,
                                                                   const uint8_t* const* src,
                                                                   uint8_t* const* dst,
                                                                   size_t length) {
    const size_t rowBytes = static_cast<size_t>(sources) * kFecNibbleTableBytes;
    // Fixed size on the stack: four outputs take 4 x 256 x 8 = 8192 bytes. More than
    // kMaxAffineSources sources would overrun it, so FecDotProduct checks the count first.
    uint64_t matrices[outputs * kMaxAffineSources];
    for (int o = 0; o < outputs; ++o) {
        for (int32_t s = 0; s < sources; ++s) {
            // Converted once ahead of the byte loop, so the cost does not grow with the length.
            // Entries are packed by sources, not by kMaxAffineSources, and the loop below must
            // index them the same way.
            matrices[o * sources + s] =
                affineMatrix(tables + o * rowBytes + static_cast<size_t>(s) * kFecNibbleTableBytes);
        }
    }
    for (size_t j = 0; j < length; j = nextChunk(j, 64, length)) {
        __m512i sums[outputs];
        for (int o = 0; o < outputs; ++o) {
            sums[o] = _mm512_setzero_si512();
        }
        for (int32_t s = 0; s < sources; ++s) {
            const __m512i x = _mm512_loadu_si512(src[s] + j);
            for (int o = 0; o < outputs; ++o) {
                const __m512i matrix =
                    _mm512_set1_epi64(static_cast<long long>(matrices[o * sources + s]));
                // The matrix carries the reduction by 0x11D. The processor's direct multiply,
                // gf2p8mulb, reduces by 0x11B and would give other products. The final 0 is the
                // constant XORed into each byte.
                sums[o] = _mm512_xor_si512(sums[o], _mm512_gf2p8affine_epi64_epi8(x, matrix, 0));
            }
        }
        for (int o = 0; o < outputs; ++o) {
            _mm512_storeu_si512(dst[o] + j, sums[o]);
        }
    }
}

using DotGroup = void (*)(const uint8_t*, int32_t, const uint8_t* const*, uint8_t* const*, size_t);

// Outputs go through the vector kernels up to four at a time, so that each source chunk is
// loaded once for all of them and the sums stay in registers.
void dotGrouped(const DotGroup* groups, size_t width, const uint8_t* tables, int32_t sources,
                int32_t outputs, const uint8_t* const* src, uint8_t* const* dst, size_t length) {
    // The kernels read and write whole chunks of width bytes, so a shorter region would be
    // overrun.
    if (length < width) {
        dotPlain(tables, sources, outputs, src, dst, length);
        return;
    }
    const size_t rowBytes = static_cast<size_t>(sources) * kFecNibbleTableBytes;
    for (int32_t o = 0; o < outputs; o += kMaxGroupedOutputs) {
        // Six outputs run as a group of four and a group of two, using entries 3 and 1 of groups.
        const int32_t count = std::min(kMaxGroupedOutputs, outputs - o);
        groups[count - 1](tables + static_cast<size_t>(o) * rowBytes, sources, src, dst + o,
                          length);
    }
}

// Entry c - 1 handles c outputs, as dotGrouped expects; the arrays below follow the same order.
constexpr DotGroup kSsse3Groups[kMaxGroupedOutputs] = {dotGroupSsse3<1>, dotGroupSsse3<2>,
                                                       dotGroupSsse3<3>, dotGroupSsse3<4>};
constexpr DotGroup kAvx2Groups[kMaxGroupedOutputs] = {dotGroupAvx2<1>, dotGroupAvx2<2>,
                                                      dotGroupAvx2<3>, dotGroupAvx2<4>};
constexpr DotGroup kGfniGroups[kMaxGroupedOutputs] = {dotGroupGfni<1>, dotGroupGfni<2>,
                                                      dotGroupGfni<3>, dotGroupGfni<4>};

}  // namespace

bool FecKernelAvailable(FecKernel kernel) {
    switch (kernel) {
        case FecKernel::kPlain:
            return true;
        case FecKernel::kSsse3:
            return __builtin_cpu_supports("ssse3");
        case FecKernel::kAvx2:
            return __builtin_cpu_supports("avx2");
        case FecKernel::kGfni:
            // AVX2 is required as well, because with kGfni FecMulAddRegion runs the AVX2 code and
            // FecDotProduct falls back to it above kMaxAffineSources.
            return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("avx512f") &&
                   __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("gfni");
    }
    return false;
}

FecKernel FecBestKernel() {
    // Tested from the widest kernel down. The static keeps the answer, so the processor is queried
    // on the first call and later coders reuse it.
    static const FecKernel best = FecKernelAvailable(FecKernel::kGfni)    ? FecKernel::kGfni
                                  : FecKernelAvailable(FecKernel::kAvx2)  ? FecKernel::kAvx2
                                  : FecKernelAvailable(FecKernel::kSsse3) ? FecKernel::kSsse3
                                                                          : FecKernel::kPlain;
    return best;
}

void FecMakeNibbleTables(uint8_t factor, uint8_t tables[kFecNibbleTableBytes]) {
    fillNibbleProducts(factor, tables);
    // The high nibble's products are those of factor x 16.
    uint8_t times16 = factor;
    // Four doublings multiply by 16: factor 0x10 goes through 0x20, 0x40 and 0x80 to 0x1D. The
    // high table can then be filled by the same routine, indexed by x >> 4.
    for (int b = 0; b < 4; ++b) {
        times16 = timesTwo(times16);
    }
    fillNibbleProducts(times16, tables + 16);
}

// Adds the product to what dst already holds, so the caller has to clear or fill dst first. Any
// length works, including 0, as tails go down to the plain loop.
void FecMulAddRegion(FecKernel kernel, const uint8_t* tables, const uint8_t* src, uint8_t* dst,
                     size_t length) {
    switch (kernel) {
        case FecKernel::kGfni:
        case FecKernel::kAvx2:
            mulAddAvx2(tables, src, dst, length);
            return;
        case FecKernel::kSsse3:
            mulAddSsse3(tables, src, dst, length);
            return;
        case FecKernel::kPlain:
            break;
    }
    mulAddPlain(tables, src, dst, length);
}

// Writes the outputs without reading their old contents, so they need no clearing beforehand.
void FecDotProduct(FecKernel kernel, const uint8_t* tables, int32_t sources, int32_t outputs,
                   const uint8_t* const* src, uint8_t* const* dst, size_t length) {
    if (outputs <= 0) {
        return;
    }
    // An empty sum is zero, and the outputs still have to be written because callers count on them
    // being overwritten.
    if (sources <= 0) {
        for (int32_t o = 0; o < outputs; ++o) {
            std::memset(dst[o], 0, length);
        }
        return;
    }
    switch (kernel) {
        case FecKernel::kGfni:
            if (sources <= kMaxAffineSources) {
                dotGrouped(kGfniGroups, 64, tables, sources, outputs, src, dst, length);
                return;
            }
            // The shuffle kernel reads the tables in place and has no per-source array, so it
            // takes any number of sources.
            dotGrouped(kAvx2Groups, 32, tables, sources, outputs, src, dst, length);
            return;
        case FecKernel::kAvx2:
            dotGrouped(kAvx2Groups, 32, tables, sources, outputs, src, dst, length);
            return;
        case FecKernel::kSsse3:
            dotGrouped(kSsse3Groups, 16, tables, sources, outputs, src, dst, length);
            return;
        case FecKernel::kPlain:
            break;
    }
    dotPlain(tables, sources, outputs, src, dst, length);
}
