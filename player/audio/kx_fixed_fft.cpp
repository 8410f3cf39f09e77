#include "player/audio/kx_fixed_fft.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>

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

}  // namespace

void KXWebRtcSplInitOnce() {
    static std::once_flag once;
    std::call_once(once, [] { WebRtcSpl_Init(); });
}

const int16_t* fixed_sin_table_1024() {
    static const SinTable table;
    return table.v;
}

int fixed_rfft_forward_core(int m, const int16_t* src, int16_t* dst) {
    if (src == nullptr || dst == nullptr || m < 1 || m > 11) {
        return -1;
    }
    const int16_t* sinTable = fixed_sin_table_1024();
    const int h = 1 << (m - 1);
    int16_t buf[kWorkValues];
    std::memcpy(buf, src, static_cast<size_t>(2 * h) * sizeof(int16_t));
    bitReverse(buf, m - 1);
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
    // Split the half-size complex spectrum into the real signal's spectrum.
    const int32_t r0 = buf[0], i0 = buf[1];
    dst[0] = static_cast<int16_t>((r0 + i0) >> 1);
    dst[1] = 0;
    dst[2 * h] = static_cast<int16_t>((r0 - i0) >> 1);
    dst[2 * h + 1] = 0;
    for (int k = 1; k <= h / 2; ++k) {
        // Table index k * 2^(10 - m); at m = 11 the 1024-entry table serves every other bin.
        const int index = m <= 10 ? k << (10 - m) : k >> 1;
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
    std::unique_ptr<int16_t[]> buffer(new (std::nothrow) int16_t[size]());
    if (!buffer) {
        return -1;
    }
    std::memcpy(buffer.get(), src, static_cast<size_t>(n) * sizeof(int16_t));
    const int shift = KXWebRtcNormW16(WebRtcSpl_MaxAbsValueW16(buffer.get(), n));
    for (int i = 0; i < n; ++i) {
        buffer[i] = static_cast<int16_t>(static_cast<uint16_t>(buffer[i]) << shift);
    }
    if (fixed_rfft_forward_core(m, buffer.get(), dst) != 0) {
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
