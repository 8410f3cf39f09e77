#pragma once

#include <cstddef>
#include <cstdint>

// Multiply-and-add of whole blocks over GF(2^8) (polynomial 0x11D), the inner loop of the FEC
// decoder. A coefficient is given as its split tables: the 16 products of the low nibble
// followed by the 16 products of the high nibble, so that a byte's product is
// low[x & 15] ^ high[x >> 4]; vector kernels look both up 16 or 32 bytes at a time with a byte
// shuffle. The plain kernel does the same lookups one byte at a time and is the fallback where
// the CPU has no shuffle. The affine kernel turns the tables into the coefficient's bit matrix
// and multiplies 64 bytes at a time with the processor's affine byte transform in its dot
// products (its multiply-and-add is the 32-byte shuffle's).

enum class FecKernel { kPlain = 0, kSsse3 = 1, kAvx2 = 2, kGfni = 3 };

constexpr size_t kFecNibbleTableBytes = 32;

// True when this CPU runs the kernel (kPlain always).
bool FecKernelAvailable(FecKernel kernel);
// The fastest kernel this CPU runs, chosen once.
FecKernel FecBestKernel();

// The split tables of one coefficient.
void FecMakeNibbleTables(uint8_t factor, uint8_t tables[kFecNibbleTableBytes]);

// dst[j] ^= factor x src[j] for j < length. src and dst may not overlap unless equal.
void FecMulAddRegion(FecKernel kernel, const uint8_t* tables, const uint8_t* src, uint8_t* dst,
                     size_t length);

// dst[o][j] = XOR over s of factor(o, s) x src[s][j], for j < length, o < outputs and
// s < sources; the tables of factor(o, s) start at tables + (o * sources + s) * 32. No dst
// block may overlap a src block.
void FecDotProduct(FecKernel kernel, const uint8_t* tables, int32_t sources, int32_t outputs,
                   const uint8_t* const* src, uint8_t* const* dst, size_t length);
