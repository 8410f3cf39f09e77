#pragma once

#include <cstddef>
#include <cstdint>

// The ways KXWCrc32 can run, for checking the fast ones against the reference: carry-less
// multiplication in 512-bit registers where the CPU has them (else as kFolding; what KXWCrc32
// uses), carry-less multiplication in 128-bit registers where the CPU has it (else slicing by
// 8), slicing by 8, or one table look-up a byte.
enum class KXWCrc32Kernel { kWideFolding, kFolding, kSlicing, kBytewise };

// KXWCrc32 of `length` bytes with the given kernel; 0 for null data or no bytes.
uint32_t KXWCrc32WithKernel(KXWCrc32Kernel kernel, const void* data, size_t length);
