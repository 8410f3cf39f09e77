#pragma once

#include <cstdint>

struct KXWByteBuffer;

// Box helpers shared by the MP4 writer and reader. Boxes are written into a KXWByteBuffer: a
// box is opened with its type and a size placeholder and closed by patching the size once its
// children are in. The reader walks boxes through the same buffer type, whose reads never
// leave the moov bytes.

// Writes the value's low n bytes (1 to 8) big-endian: 0, or -1 when they do not fit.
int32_t KXMP4PutBE(uint64_t value, int32_t n, KXWByteBuffer* buffer);
// Opens a box: a 32-bit size 0 and the four characters. The box's position, or -1 (nothing
// written) when the eight bytes do not fit.
int32_t KXMP4BoxOpen(const char* type, KXWByteBuffer* buffer);
// Opens a full box: the header, then version and 24-bit flags.
int32_t KXMP4FullBoxOpen(const char* type, int32_t version, uint32_t flags, KXWByteBuffer* buffer);
// Patches the size of the box opened at `position` to reach the write position; -1 for a
// position outside the buffer.
int32_t KXMP4BoxClose(int32_t position, KXWByteBuffer* buffer);

// The header of the box at the buffer's position when it lies inside [position, end): the size
// and type are stored and the position moves past the eight bytes. -1 (position unchanged) when
// fewer than eight bytes remain, for a size below 8 (0 "to the end of the file" and 1 "64-bit
// size" included) and for a box that runs past `end`.
int32_t KXMP4ReadBoxHeader(int32_t end, uint32_t* size, char* type, KXWByteBuffer* buffer);

// 1 when the four characters equal the text's first four.
bool KXMP4IsType(const char* type, const char* text);
