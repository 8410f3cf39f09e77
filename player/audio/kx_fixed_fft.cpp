#include "player/audio/kx_fixed_fft.h"

#include <immintrin.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "player/audio/kx_webrtc_legacy.h"

namespace {

constexpr int kWorkValues = 2048;  // int16 values of the cores' work buffers

struct SinTable {
    int16_t v[1024];
    SinTable() {
        // The library keeps this table private; its entries are the truncated Q15 sines.
        for (int k = 0; k < 1024; ++k) {
            v[k] = static_cast<int16_t>(32767.0 * std::sin(2.0 * M_PI * k / 1024.0));
        }
    }
};

struct WindowTable {
    int16_t v[256];
    WindowTable() {
        for (int i = 0; i < 256; ++i) {
            double w = 16384.0;
            if (i <= 96) {
                w = 16384.0 * std::sin(M_PI * i / 192.0);
            } else if (i >= 160) {
                w = 16384.0 * std::sin(M_PI * (256 - i) / 192.0);
            }
            v[i] = static_cast<int16_t>(std::lround(w));
        }
    }
};

const int16_t* windowTable() {
    static const WindowTable table;
    return table.v;
}

int16_t sat16(int32_t v) {
    return static_cast<int16_t>(v > 32767 ? 32767 : (v < -32768 ? -32768 : v));
}

int orderOf(int n) {
    int m = 1;
    while ((1 << m) < n) {
        ++m;
    }
    return m;
}

void bitReverse(int16_t* values, int stages) {
    if (stages > 0) {
        WebRtcSpl_ComplexBitReverse(values, stages);
    }
}

// The largest half-size complex transform of the forward core.
constexpr int kMaxHalf = kWorkValues / 2;

// The bit-reversal permutation of every order 0 to 10 as a table, built once: entry i of order k
// (at offset 2^k - 1) is i with its k low bits reversed. The permutation is its own inverse, so
// copying value rev(i) to place i gives what the library's in-place swaps give.
struct BitReversal {
    uint16_t index[2 * kMaxHalf - 1] = {};
    BitReversal() {
        for (int k = 0, h = 1; h <= kMaxHalf; ++k, h <<= 1) {
            uint16_t* order = index + h - 1;
            for (int i = 0; i < h; ++i) {
                int reversed = 0;
                for (int b = 0; b < k; ++b) {
                    reversed |= ((i >> b) & 1) << (k - 1 - b);
                }
                order[i] = static_cast<uint16_t>(reversed);
            }
        }
    }
};

const BitReversal& bitReversal() {
    static const BitReversal table;
    return table;
}

// The h complex values at `src` into `buf` in bit-reversed order: the copy and the reversal in
// one pass.
void copyBitReversed(const int16_t* src, int16_t* buf, int h) {
    const uint16_t* index = bitReversal().index + h - 1;
    for (int i = 0; i < h; ++i) {
        std::memcpy(buf + 2 * i, src + 2 * index[i], 2 * sizeof(int16_t));
    }
}

// The butterfly stages of an h-point complex FFT, in order l = 1, 2, 4 ... < h (l butterflies
// per group, twiddle i of a group from table index i * 512 / l): every stage halves, truncating.
void butterfliesPlain(int16_t* buf, int h) {
    const int16_t* sinTable = fixed_sin_table_1024();
    for (int l = 1; l < h; l <<= 1) {
        const int step = 2 * l;
        for (int i = 0; i < l; ++i) {
            const int index = i * 512 / l;
            const int32_t s = sinTable[index];
            const int32_t c = sinTable[index + 256];
            for (int u = i; u < h; u += step) {
                const int v = u + l;
                const int32_t vr = buf[2 * v], vi = buf[2 * v + 1];
                const int32_t ur = buf[2 * u], ui = buf[2 * u + 1];
                const int32_t tr =
                    static_cast<int32_t>((int64_t{c} * vr + int64_t{s} * vi + 1) >> 1);
                const int32_t ti =
                    static_cast<int32_t>((int64_t{c} * vi - int64_t{s} * vr + 1) >> 1);
                buf[2 * v] = static_cast<int16_t>((16384 * ur - tr) >> 15);
                buf[2 * v + 1] = static_cast<int16_t>((16384 * ui - ti) >> 15);
                buf[2 * u] = static_cast<int16_t>((16384 * ur + tr) >> 15);
                buf[2 * u + 1] = static_cast<int16_t>((16384 * ui + ti) >> 15);
            }
        }
    }
}

// The twiddles of every stage as the SIMD kernels multiply them: twiddle i of stage l sits at
// entry l + i (so a stage's run starts aligned), as the pair (c, s) in `cs` and (-s, c) in `sc`.
// One 16-bit multiply-add of a complex (re, im) with them gives c*re + s*im and c*im - s*re;
// with |c|, |s| <= 32767 neither sum can overflow 32 bits.
struct StageTwiddles {
    alignas(32) int16_t cs[2 * kMaxHalf] = {};
    alignas(32) int16_t sc[2 * kMaxHalf] = {};
    StageTwiddles() {
        const int16_t* sinTable = fixed_sin_table_1024();
        for (int l = 1; l < kMaxHalf; l <<= 1) {
            for (int i = 0; i < l; ++i) {
                const int index = i * 512 / l;
                const int16_t s = sinTable[index];
                const int16_t c = sinTable[index + 256];
                cs[2 * (l + i)] = c;
                cs[2 * (l + i) + 1] = s;
                sc[2 * (l + i)] = static_cast<int16_t>(-s);
                sc[2 * (l + i) + 1] = c;
            }
        }
    }
};

const StageTwiddles& stageTwiddles() {
    static const StageTwiddles table;
    return table;
}

// Four butterflies at once. Every 32-bit lane holds one complex value, re in its low half and
// im in its high half; u and v are the upper and lower values, cs and sc their twiddles.
inline void butterfly4(__m128i* u, __m128i* v, __m128i cs, __m128i sc) {
    const __m128i one = _mm_set1_epi32(1);
    const __m128i low = _mm_set1_epi32(0xFFFF);
    const __m128i high = _mm_set1_epi32(static_cast<int32_t>(0xFFFF0000u));
    const __m128i tr = _mm_srai_epi32(_mm_add_epi32(_mm_madd_epi16(*v, cs), one), 1);
    const __m128i ti = _mm_srai_epi32(_mm_add_epi32(_mm_madd_epi16(*v, sc), one), 1);
    // 16384 * u.re and 16384 * u.im: one multiply-add with (16384, 0) or (0, 16384) each.
    const __m128i ur = _mm_madd_epi16(*u, _mm_set1_epi32(16384));
    const __m128i ui = _mm_madd_epi16(*u, _mm_set1_epi32(16384 << 16));
    // x >> 15 stored as int16 keeps bits 15-30 of x: move them to the lane's half.
    const auto pack = [&](__m128i re, __m128i im) {
        return _mm_or_si128(_mm_and_si128(_mm_srli_epi32(re, 15), low),
                            _mm_and_si128(_mm_slli_epi32(im, 1), high));
    };
    *u = pack(_mm_add_epi32(ur, tr), _mm_add_epi32(ui, ti));
    *v = pack(_mm_sub_epi32(ur, tr), _mm_sub_epi32(ui, ti));
}

inline __m128i load4(const int16_t* p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

inline void store4(int16_t* p, __m128i x) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p), x);
}

template <int kPattern>
inline __m128i shuffle4(__m128i a, __m128i b) {
    return _mm_castps_si128(_mm_shuffle_ps(_mm_castsi128_ps(a), _mm_castsi128_ps(b), kPattern));
}

// h >= 8. The stages with one and two butterflies per group pair values inside a register:
// eight values are sorted into four upper and four lower ones and back.
void butterfliesSse2(int16_t* buf, int h) {
    const StageTwiddles& tw = stageTwiddles();
    int32_t pair = 0;
    std::memcpy(&pair, tw.cs + 2, sizeof(pair));
    const __m128i cs1 = _mm_set1_epi32(pair);
    std::memcpy(&pair, tw.sc + 2, sizeof(pair));
    const __m128i sc1 = _mm_set1_epi32(pair);
    for (int g = 0; g < h; g += 8) {
        const __m128i a = load4(buf + 2 * g);
        const __m128i b = load4(buf + 2 * g + 8);
        __m128i u = shuffle4<_MM_SHUFFLE(2, 0, 2, 0)>(a, b);
        __m128i v = shuffle4<_MM_SHUFFLE(3, 1, 3, 1)>(a, b);
        butterfly4(&u, &v, cs1, sc1);
        store4(buf + 2 * g, _mm_unpacklo_epi32(u, v));
        store4(buf + 2 * g + 8, _mm_unpackhi_epi32(u, v));
    }
    int64_t pairs = 0;
    std::memcpy(&pairs, tw.cs + 4, sizeof(pairs));
    const __m128i cs2 = _mm_set1_epi64x(pairs);
    std::memcpy(&pairs, tw.sc + 4, sizeof(pairs));
    const __m128i sc2 = _mm_set1_epi64x(pairs);
    for (int g = 0; g < h; g += 8) {
        const __m128i a = load4(buf + 2 * g);
        const __m128i b = load4(buf + 2 * g + 8);
        __m128i u = _mm_unpacklo_epi64(a, b);
        __m128i v = _mm_unpackhi_epi64(a, b);
        butterfly4(&u, &v, cs2, sc2);
        store4(buf + 2 * g, _mm_unpacklo_epi64(u, v));
        store4(buf + 2 * g + 8, _mm_unpackhi_epi64(u, v));
    }
    for (int l = 4; l < h; l <<= 1) {
        for (int g = 0; g < h; g += 2 * l) {
            for (int i = 0; i < l; i += 4) {
                int16_t* pu = buf + 2 * (g + i);
                int16_t* pv = pu + 2 * l;
                __m128i u = load4(pu);
                __m128i v = load4(pv);
                butterfly4(&u, &v, load4(tw.cs + 2 * (l + i)), load4(tw.sc + 2 * (l + i)));
                store4(pu, u);
                store4(pv, v);
            }
        }
    }
}

// The same eight butterflies at a time.
__attribute__((target("avx2"))) inline void butterfly8(__m256i* u, __m256i* v, __m256i cs,
                                                       __m256i sc) {
    const __m256i one = _mm256_set1_epi32(1);
    // One multiply-add with (16384, 0) or (0, 16384) gives 16384 * u.re or 16384 * u.im.
    const __m256i reQ14 = _mm256_set1_epi32(16384);
    const __m256i imQ14 = _mm256_set1_epi32(16384 << 16);
    const __m256i tr = _mm256_srai_epi32(_mm256_add_epi32(_mm256_madd_epi16(*v, cs), one), 1);
    const __m256i ti = _mm256_srai_epi32(_mm256_add_epi32(_mm256_madd_epi16(*v, sc), one), 1);
    const __m256i ur = _mm256_madd_epi16(*u, reQ14);
    const __m256i ui = _mm256_madd_epi16(*u, imQ14);
    const __m256i ure = _mm256_add_epi32(ur, tr), uim = _mm256_add_epi32(ui, ti);
    const __m256i vre = _mm256_sub_epi32(ur, tr), vim = _mm256_sub_epi32(ui, ti);
    // x >> 15 stored as int16 keeps bits 15-30 of x: the re half from the shift right, the im
    // half from the shift left, each in its place of the lane.
    *u = _mm256_blend_epi16(_mm256_srli_epi32(ure, 15), _mm256_slli_epi32(uim, 1), 0xAA);
    *v = _mm256_blend_epi16(_mm256_srli_epi32(vre, 15), _mm256_slli_epi32(vim, 1), 0xAA);
}

__attribute__((target("avx2"))) inline __m256i load8(const int16_t* p) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

__attribute__((target("avx2"))) inline void store8(int16_t* p, __m256i x) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), x);
}

// The same for h >= 64 as a blocked transpose. With h = 8 r, place x r + y (x below 8, y below
// r) takes value 8 rev(y) + rev3(x), where rev reverses the bits of y below r: the eight values
// of one block of eight are spread over eight places r apart. Eight such blocks, for y = z to
// z + 7, are loaded as the rows of an 8 x 8 matrix of (re, im) pairs; after the transpose, column
// c holds the values of places rev3(c) r + z to rev3(c) r + z + 7, stored in one go.
__attribute__((target("avx2"))) void copyBitReversedAvx2(const int16_t* src, int16_t* buf, int h) {
    constexpr int kRev3[8] = {0, 4, 2, 6, 1, 5, 3, 7};
    const int rows = h / 8;
    const uint16_t* index = bitReversal().index + rows - 1;
    for (int z = 0; z < rows; z += 8) {
        __m256i r[8];
        for (int j = 0; j < 8; ++j) {
            r[j] = load8(src + 16 * index[z + j]);
        }
        __m256i t[8];
        for (int j = 0; j < 8; j += 4) {
            t[j] = _mm256_unpacklo_epi32(r[j], r[j + 1]);
            t[j + 1] = _mm256_unpackhi_epi32(r[j], r[j + 1]);
            t[j + 2] = _mm256_unpacklo_epi32(r[j + 2], r[j + 3]);
            t[j + 3] = _mm256_unpackhi_epi32(r[j + 2], r[j + 3]);
        }
        __m256i u[8];
        for (int j = 0; j < 8; j += 4) {
            u[j] = _mm256_unpacklo_epi64(t[j], t[j + 2]);
            u[j + 1] = _mm256_unpackhi_epi64(t[j], t[j + 2]);
            u[j + 2] = _mm256_unpacklo_epi64(t[j + 1], t[j + 3]);
            u[j + 3] = _mm256_unpackhi_epi64(t[j + 1], t[j + 3]);
        }
        // u[c] holds columns c (low half) and c + 4 (high half) of rows 0-3, u[c + 4] of rows
        // 4-7.
        for (int c = 0; c < 4; ++c) {
            store8(buf + 2 * (kRev3[c] * rows + z),
                   _mm256_permute2x128_si256(u[c], u[c + 4], 0x20));
            store8(buf + 2 * (kRev3[c + 4] * rows + z),
                   _mm256_permute2x128_si256(u[c], u[c + 4], 0x31));
        }
    }
}

// The twiddles of a stage with fewer than eight butterflies per group, repeated over a register.
__attribute__((target("avx2"))) inline __m256i repeatedTwiddles(const int16_t* table, int l) {
    int32_t lanes[8];
    for (int k = 0; k < 8; ++k) {
        std::memcpy(&lanes[k], table + 2 * (l + k % l), sizeof(int32_t));
    }
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(lanes));
}

// h >= 16. Shuffles work inside each 128-bit half, so the stages of one and two butterflies per
// group sort values as the SSE2 kernel does, half by half; four per group swap the halves.
__attribute__((target("avx2"))) void butterfliesAvx2(int16_t* buf, int h) {
    const StageTwiddles& tw = stageTwiddles();
    {
        const __m256i cs = repeatedTwiddles(tw.cs, 1);
        const __m256i sc = repeatedTwiddles(tw.sc, 1);
        for (int g = 0; g < h; g += 16) {
            const __m256 a = _mm256_castsi256_ps(load8(buf + 2 * g));
            const __m256 b = _mm256_castsi256_ps(load8(buf + 2 * g + 16));
            __m256i u = _mm256_castps_si256(_mm256_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0)));
            __m256i v = _mm256_castps_si256(_mm256_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1)));
            butterfly8(&u, &v, cs, sc);
            store8(buf + 2 * g, _mm256_unpacklo_epi32(u, v));
            store8(buf + 2 * g + 16, _mm256_unpackhi_epi32(u, v));
        }
    }
    {
        const __m256i cs = repeatedTwiddles(tw.cs, 2);
        const __m256i sc = repeatedTwiddles(tw.sc, 2);
        for (int g = 0; g < h; g += 16) {
            const __m256i a = load8(buf + 2 * g);
            const __m256i b = load8(buf + 2 * g + 16);
            __m256i u = _mm256_unpacklo_epi64(a, b);
            __m256i v = _mm256_unpackhi_epi64(a, b);
            butterfly8(&u, &v, cs, sc);
            store8(buf + 2 * g, _mm256_unpacklo_epi64(u, v));
            store8(buf + 2 * g + 16, _mm256_unpackhi_epi64(u, v));
        }
    }
    {
        const __m256i cs = repeatedTwiddles(tw.cs, 4);
        const __m256i sc = repeatedTwiddles(tw.sc, 4);
        for (int g = 0; g < h; g += 16) {
            const __m256i a = load8(buf + 2 * g);
            const __m256i b = load8(buf + 2 * g + 16);
            __m256i u = _mm256_permute2x128_si256(a, b, 0x20);
            __m256i v = _mm256_permute2x128_si256(a, b, 0x31);
            butterfly8(&u, &v, cs, sc);
            store8(buf + 2 * g, _mm256_permute2x128_si256(u, v, 0x20));
            store8(buf + 2 * g + 16, _mm256_permute2x128_si256(u, v, 0x31));
        }
    }
    for (int l = 8; l < h; l <<= 1) {
        for (int g = 0; g < h; g += 2 * l) {
            for (int i = 0; i < l; i += 8) {
                int16_t* pu = buf + 2 * (g + i);
                int16_t* pv = pu + 2 * l;
                __m256i u = load8(pu);
                __m256i v = load8(pv);
                butterfly8(&u, &v, load8(tw.cs + 2 * (l + i)), load8(tw.sc + 2 * (l + i)));
                store8(pu, u);
                store8(pv, v);
            }
        }
    }
}

// The sine-table index of the split's bin k for a transform of 2^m points.
inline int splitTableIndex(int m, int k) {
    return m <= 10 ? k << (10 - m) : k >> 1;
}

// The split's twiddles for the SIMD kernel: bin k of a half-size transform of h values sits at
// entry h / 2 + k, as the pairs that one multiply-add takes with a value (a, b) or its mirror
// (c, d): (-S, C) gives b C - a S, (S, C) gives d C + c S, (-C, -S) gives -(a C + b S) and
// (C, -S) gives c C - d S. Each of these fits 32 bits; their sums need not.
struct SplitTwiddles {
    alignas(32) int16_t bc[2 * (kMaxHalf + 1)] = {};
    alignas(32) int16_t dc[2 * (kMaxHalf + 1)] = {};
    alignas(32) int16_t bs[2 * (kMaxHalf + 1)] = {};
    alignas(32) int16_t ds[2 * (kMaxHalf + 1)] = {};
    SplitTwiddles() {
        const int16_t* sinTable = fixed_sin_table_1024();
        for (int m = 2, h = 2; m <= 11; ++m, h <<= 1) {
            for (int k = 1; k <= h / 2; ++k) {
                const int index = splitTableIndex(m, k);
                const int16_t S = sinTable[index];
                const int16_t C = sinTable[index + 256];
                const int e = 2 * (h / 2 + k);
                bc[e] = static_cast<int16_t>(-S);
                bc[e + 1] = C;
                dc[e] = S;
                dc[e + 1] = C;
                bs[e] = static_cast<int16_t>(-C);
                bs[e + 1] = static_cast<int16_t>(-S);
                ds[e] = C;
                ds[e + 1] = static_cast<int16_t>(-S);
            }
        }
    }
};

const SplitTwiddles& splitTwiddles() {
    static const SplitTwiddles table;
    return table;
}

// (x + y + 2) >> 2 without forming x + y, which can pass 32 bits.
__attribute__((target("avx2"))) inline __m256i quarterSum(__m256i x, __m256i y) {
    const __m256i three = _mm256_set1_epi32(3);
    const __m256i two = _mm256_set1_epi32(2);
    const __m256i rest = _mm256_add_epi32(
        _mm256_add_epi32(_mm256_and_si256(x, three), _mm256_and_si256(y, three)), two);
    return _mm256_add_epi32(_mm256_add_epi32(_mm256_srai_epi32(x, 2), _mm256_srai_epi32(y, 2)),
                            _mm256_srai_epi32(rest, 2));
}

// Packs (re >> 15, im >> 15) into the int16 pairs of eight lanes, truncating as a store does.
__attribute__((target("avx2"))) inline __m256i packShifted15(__m256i re, __m256i im) {
    return _mm256_blend_epi16(_mm256_srli_epi32(re, 15), _mm256_slli_epi32(im, 1), 0xAA);
}

// The split of bins 1, 2 ... eight at a time while all eight lie below h / 2; the bin the scalar
// loop carries on from.
__attribute__((target("avx2"))) int splitAvx2(const int16_t* buf, int h, int16_t* dst) {
    const SplitTwiddles& tw = splitTwiddles();
    const __m256i reverse = _mm256_setr_epi32(7, 6, 5, 4, 3, 2, 1, 0);
    int k = 1;
    for (; k + 7 < h / 2; k += 8) {
        const __m256i ab = load8(buf + 2 * k);
        // Bins h - k - 7 ... h - k, turned round so that lane j holds the mirror of bin k + j.
        const __m256i cd = _mm256_permutevar8x32_epi32(load8(buf + 2 * (h - k - 7)), reverse);
        const int e = 2 * (h / 2 + k);
        const __m256i p = quarterSum(_mm256_madd_epi16(ab, load8(tw.bc + e)),
                                     _mm256_madd_epi16(cd, load8(tw.dc + e)));
        const __m256i q = quarterSum(_mm256_madd_epi16(ab, load8(tw.bs + e)),
                                     _mm256_madd_epi16(cd, load8(tw.ds + e)));
        const __m256i a = _mm256_srai_epi32(_mm256_slli_epi32(ab, 16), 16);
        const __m256i b = _mm256_srai_epi32(ab, 16);
        const __m256i c = _mm256_srai_epi32(_mm256_slli_epi32(cd, 16), 16);
        const __m256i d = _mm256_srai_epi32(cd, 16);
        const __m256i sum = _mm256_slli_epi32(_mm256_add_epi32(a, c), 13);
        const __m256i difference = _mm256_slli_epi32(_mm256_sub_epi32(b, d), 13);
        store8(dst + 2 * k,
               packShifted15(_mm256_add_epi32(p, sum), _mm256_add_epi32(difference, q)));
        store8(
            dst + 2 * (h - k - 7),
            _mm256_permutevar8x32_epi32(
                packShifted15(_mm256_sub_epi32(sum, p), _mm256_sub_epi32(q, difference)), reverse));
    }
    return k;
}

}  // namespace

void KXWebRtcSplInitOnce() {
    static std::once_flag once;
    std::call_once(once, [] { WebRtcSpl_Init(); });
}

int16_t KXMaxAbsValueW16(const int16_t* vector, size_t length) {
    if (vector == nullptr) {
        return 0;
    }
    // The largest and the smallest sample bound the largest absolute value; both start at 0,
    // the least an absolute value can be.
    __m128i largest0 = _mm_setzero_si128(), largest1 = _mm_setzero_si128();
    __m128i smallest0 = _mm_setzero_si128(), smallest1 = _mm_setzero_si128();
    size_t i = 0;
    for (; i + 16 <= length; i += 16) {
        const __m128i x0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(vector + i));
        const __m128i x1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(vector + i + 8));
        largest0 = _mm_max_epi16(largest0, x0);
        largest1 = _mm_max_epi16(largest1, x1);
        smallest0 = _mm_min_epi16(smallest0, x0);
        smallest1 = _mm_min_epi16(smallest1, x1);
    }
    int16_t lanes[8];
    _mm_storeu_si128(reinterpret_cast<__m128i*>(lanes), _mm_max_epi16(largest0, largest1));
    int32_t maximum = 0;
    for (int16_t v : lanes) {
        maximum = std::max<int32_t>(maximum, v);
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(lanes), _mm_min_epi16(smallest0, smallest1));
    for (int16_t v : lanes) {
        maximum = std::max<int32_t>(maximum, -int32_t{v});
    }
    for (; i < length; ++i) {
        maximum = std::max<int32_t>(maximum, std::abs(int32_t{vector[i]}));
    }
    // abs(-32768) does not fit: the library gives 32767 for it.
    return static_cast<int16_t>(std::min<int32_t>(maximum, 32767));
}

const int16_t* fixed_sin_table_1024() {
    static const SinTable table;
    return table.v;
}

int fixed_rfft_forward_core(int m, const int16_t* src, int16_t* dst) {
    return fixedRfftForwardCore(fixedFftBestKernel(), m, src, dst);
}

bool fixedFftKernelAvailable(FixedFftKernel kernel) {
    switch (kernel) {
        case FixedFftKernel::kPlain:
            return true;
        case FixedFftKernel::kSse2:
            return __builtin_cpu_supports("sse2");
        case FixedFftKernel::kAvx2:
            return __builtin_cpu_supports("avx2");
    }
    return false;
}

FixedFftKernel fixedFftBestKernel() {
    static const FixedFftKernel best =
        fixedFftKernelAvailable(FixedFftKernel::kAvx2)   ? FixedFftKernel::kAvx2
        : fixedFftKernelAvailable(FixedFftKernel::kSse2) ? FixedFftKernel::kSse2
                                                         : FixedFftKernel::kPlain;
    return best;
}

int fixedRfftForwardCore(FixedFftKernel kernel, int m, const int16_t* src, int16_t* dst) {
    if (src == nullptr || dst == nullptr || m < 1 || m > 11 || !fixedFftKernelAvailable(kernel)) {
        return -1;
    }
    const int16_t* sinTable = fixed_sin_table_1024();
    const int h = 1 << (m - 1);
    alignas(32) int16_t buf[kWorkValues];
    if (kernel == FixedFftKernel::kPlain) {
        // The plain kernel keeps the library's own reversal, the others' reference.
        std::memcpy(buf, src, static_cast<size_t>(2 * h) * sizeof(int16_t));
        bitReverse(buf, m - 1);
    } else if (kernel == FixedFftKernel::kAvx2 && h >= 64) {
        copyBitReversedAvx2(src, buf, h);
    } else {
        copyBitReversed(src, buf, h);
    }
    if (kernel == FixedFftKernel::kAvx2 && h >= 16) {
        butterfliesAvx2(buf, h);
    } else if (kernel != FixedFftKernel::kPlain && h >= 8) {
        butterfliesSse2(buf, h);
    } else {
        butterfliesPlain(buf, h);
    }
    // Split the half-size complex spectrum into the real signal's spectrum.
    const int32_t r0 = buf[0], i0 = buf[1];
    dst[0] = static_cast<int16_t>((r0 + i0) >> 1);
    dst[1] = 0;
    dst[2 * h] = static_cast<int16_t>((r0 - i0) >> 1);
    dst[2 * h + 1] = 0;
    int k = 1;
    if (kernel == FixedFftKernel::kAvx2) {
        k = splitAvx2(buf, h, dst);
    }
    for (; k <= h / 2; ++k) {
        // Table index k * 2^(10 - m); at m = 11 the 1024-entry table serves every other bin.
        const int index = splitTableIndex(m, k);
        const int32_t S = sinTable[index];
        const int32_t C = sinTable[index + 256];
        const int32_t a = buf[2 * k], b = buf[2 * k + 1];
        const int32_t c = buf[2 * (h - k)], d = buf[2 * (h - k) + 1];
        const int32_t p =
            static_cast<int32_t>(((int64_t{b} + d) * C - int64_t{S} * (a - c) + 2) >> 2);
        const int32_t q =
            static_cast<int32_t>((2 - (int64_t{b} + d) * S - int64_t{C} * (a - c)) >> 2);
        dst[2 * k] = static_cast<int16_t>((int64_t{p} + 8192 * c + 8192 * a) >> 15);
        dst[2 * k + 1] = static_cast<int16_t>((int64_t{8192} * (b - d) + q) >> 15);
        dst[2 * (h - k)] = static_cast<int16_t>((int64_t{8192} * (c + a) - p) >> 15);
        dst[2 * (h - k) + 1] = static_cast<int16_t>((int64_t{q} - 8192 * (b - d)) >> 15);
    }
    return 0;
}

int fixed_rfft_forward(int n, const int16_t* src, int16_t* dst) {
    if (n <= 0 || src == nullptr || dst == nullptr) {
        return -1;
    }
    const int m = orderOf(n);
    if (m > 11) {
        return -1;
    }
    KXWebRtcSplInitOnce();
    const int size = 1 << m;
    // The zero-padded block lives on the stack (N is at most 2048): nothing to allocate per
    // frame. Its first n samples are the source's, so their largest value is the source's.
    alignas(32) int16_t buffer[kWorkValues];
    // What WebRtcSpl_MaxAbsValueW16 gives, called directly rather than through the library's
    // pointer, which its module constructors rewrite.
    const int shift = KXWebRtcNormW16(KXMaxAbsValueW16(src, static_cast<size_t>(n)));
    // The 16-bit shift eight samples at a time; it keeps the low 16 bits as the scalar one does.
    const __m128i count = _mm_cvtsi32_si128(shift);
    int i = 0;
    for (; i + 8 <= n; i += 8) {
        store4(buffer + i, _mm_sll_epi16(load4(src + i), count));
    }
    for (; i < n; ++i) {
        buffer[i] = static_cast<int16_t>(static_cast<uint16_t>(src[i]) << shift);
    }
    std::memset(buffer + n, 0, static_cast<size_t>(size - n) * sizeof(int16_t));
    if (fixed_rfft_forward_core(m, buffer, dst) != 0) {
        return -1;
    }
    return shift;
}

int fixed_rfft_power(int n, const int16_t* spectrum, int64_t* power) {
    if (spectrum == nullptr || power == nullptr || n < 2) {
        return -1;
    }
    const int half = n / 2;
    power[0] = int64_t{spectrum[0]} * spectrum[0];
    power[half] = int64_t{spectrum[2 * half]} * spectrum[2 * half];
    for (int k = 1; k < half; ++k) {
        const int64_t re = spectrum[2 * k];
        const int64_t im = -int64_t{spectrum[2 * k + 1]};
        power[k] = re * re + im * im;
    }
    return 0;
}

int fixed_rfft_inverse_core(int m, const int16_t* spectrum, int16_t* dst) {
    if (spectrum == nullptr || dst == nullptr || m < 1 || m > 11) {
        return -1;
    }
    KXWebRtcSplInitOnce();
    const int16_t* sinTable = fixed_sin_table_1024();
    const int h = 1 << (m - 1);
    int16_t buf[kWorkValues];
    // Undo the split: value 0 from the two real end bins, then each mirrored pair.
    const int32_t x0 = spectrum[0], xh = spectrum[2 * h];
    buf[0] = sat16(x0 + xh);
    buf[1] = sat16(x0 - xh);
    for (int k = 1; k <= h / 2; ++k) {
        const int index = m <= 10 ? k << (10 - m) : k >> 1;
        const int64_t S = sinTable[index];
        const int64_t C = sinTable[index + 256];
        const int32_t xr = spectrum[2 * k], xi = spectrum[2 * k + 1];
        const int32_t yr = spectrum[2 * (h - k)], yi = spectrum[2 * (h - k) + 1];
        const int32_t apc = xr + yr;
        const int32_t bmd = xi - yi;
        const int64_t u = xr - yr;
        const int64_t v = xi + yi;
        const int32_t bpd = static_cast<int32_t>((u * C - v * S + 16384) >> 15);
        const int32_t amc = static_cast<int32_t>((-u * S - v * C + 16384) >> 15);
        buf[2 * k] = sat16(apc + amc);
        buf[2 * k + 1] = sat16(bpd + bmd);
        buf[2 * (h - k)] = sat16(apc - amc);
        buf[2 * (h - k) + 1] = sat16(bpd - bmd);
    }
    bitReverse(buf, m - 1);
    int scale = 0;
    if (m - 1 > 0) {
        scale = WebRtcSpl_ComplexIFFT(buf, m - 1, 1);
        if (scale < 0) {
            return -1;
        }
    }
    std::memcpy(dst, buf, static_cast<size_t>(2 * h) * sizeof(int16_t));
    return scale;
}

int fixed_rfft_inverse(int n, int forwardShift, const int16_t* spectrum, int16_t* dst) {
    if (n <= 0 || spectrum == nullptr || dst == nullptr) {
        return -1;
    }
    const int m = orderOf(n);
    if (m > 11) {
        return -1;
    }
    int16_t out[kWorkValues];
    const int s = fixed_rfft_inverse_core(m, spectrum, out);
    if (s < 0) {
        return -1;
    }
    fixed_scale_pow2(out, n, s, forwardShift);
    std::memcpy(dst, out, static_cast<size_t>(n) * sizeof(int16_t));
    return 0;
}

int fixed_cfft_real(int m, const int16_t* src, int16_t* dst) {
    if (src == nullptr || dst == nullptr || m < 1 || m > 10) {
        return -1;
    }
    // The library's transforms reach its SIMD-selected helpers through pointers.
    KXWebRtcSplInitOnce();
    const int size = 1 << m;
    int16_t buf[kWorkValues];
    for (int i = 0; i < size; ++i) {
        buf[2 * i] = src[i];
        buf[2 * i + 1] = 0;
    }
    WebRtcSpl_ComplexBitReverse(buf, m);
    const int result = WebRtcSpl_ComplexFFT(buf, m, 1);
    std::memcpy(dst, buf, static_cast<size_t>(size + 2) * sizeof(int16_t));
    return result;
}

int fixed_cifft_real(int m, const int16_t* spectrum, int16_t* dst) {
    if (spectrum == nullptr || dst == nullptr || m < 1 || m > 10) {
        return -1;
    }
    // The library's transforms reach its SIMD-selected helpers through pointers.
    KXWebRtcSplInitOnce();
    const int size = 1 << m;
    int16_t buf[kWorkValues];
    std::memcpy(buf, spectrum, static_cast<size_t>(size + 2) * sizeof(int16_t));
    for (int k = size / 2 + 1; k < size; ++k) {
        buf[2 * k] = spectrum[2 * (size - k)];
        buf[2 * k + 1] = static_cast<int16_t>(-spectrum[2 * (size - k) + 1]);
    }
    WebRtcSpl_ComplexBitReverse(buf, m);
    const int scale = WebRtcSpl_ComplexIFFT(buf, m, 1);
    for (int j = 0; j < size; ++j) {
        dst[j] = buf[2 * j];
    }
    return scale;
}

int fixed_window_q14(int16_t* dst, const int16_t* src, int n) {
    if (dst == nullptr || src == nullptr || n < 0 || n > 256) {
        return -1;
    }
    const int16_t* w = windowTable();
    for (int i = 0; i < n; ++i) {
        dst[i] = static_cast<int16_t>((int32_t{src[i]} * w[i] + 8192) >> 14);
    }
    return 0;
}

int fixed_shift_left(const int16_t* src, int16_t* dst, int s, int n) {
    if (src == nullptr || dst == nullptr || s < 0) {
        return -1;
    }
    for (int i = 0; i < n; ++i) {
        dst[i] =
            static_cast<int16_t>(static_cast<uint32_t>(static_cast<uint16_t>(src[i])) << (s & 31));
    }
    return 0;
}

void fixed_scale_pow2(int16_t* data, int n, int a, int b) {
    if (data == nullptr) {
        return;
    }
    for (int i = 0; i < n; ++i) {
        const int64_t v = data[i];
        const int64_t scaled =
            a >= b ? v * (int64_t{1} << std::min(a - b, 31)) : v >> std::min(b - a, 31);
        data[i] =
            static_cast<int16_t>(scaled > 32767 ? 32767 : (scaled < -32768 ? -32768 : scaled));
    }
}

int fixed_bits_needed(int32_t v) {
    if (v == 0) {
        return 0;
    }
    uint32_t u = v < 0 ? static_cast<uint32_t>(~v) : static_cast<uint32_t>(v);
    int k = 0;
    while (k < 32 && (uint64_t{1} << k) < u) {
        ++k;
    }
    return k;
}
