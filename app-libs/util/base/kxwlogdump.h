#pragma once

#include <cstdint>

// Debug dumpers: print the bits or bytes of a buffer through KXWLogPrint (so the log's module and
// level filter applies), one log entry per line. Bits are read most significant bit first, bit i
// of the buffer being bit (7 - i % 8) of byte i / 8; rows of bits follow each other without
// padding. Bytes print as unsigned values. Nothing is printed for a null buffer or a size below
// 1.

// One line: each of the bitCount bits as "%d ".
void KXWLogPrintBits(int module, int level, const void* data, int32_t bitCount);
// height lines of width bits each, as "%d ".
void KXWLogPrintBitRows(int module, int level, const void* data, int32_t width, int32_t height);
// One line: each of the length bytes as "%d ".
void KXWLogPrintBytes(int module, int level, const void* data, int32_t length);
// height lines of width bytes each, as "%d ".
void KXWLogPrintByteRows(int module, int level, const void* data, int32_t width, int32_t height);
// "Bitmap\n", then height lines of width bits: '*' for a set bit, '.' for a clear one.
void KXWLogPrintBitmap(int module, int level, const void* data, int32_t width, int32_t height);
// "Charmap\n", then height lines of width bytes: '*' for a non-zero byte, '.' for zero.
void KXWLogPrintCharmap(int module, int level, const void* data, int32_t width, int32_t height);
