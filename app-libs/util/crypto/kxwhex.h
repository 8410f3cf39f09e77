#pragma once

// Lower-case hexadecimal text of bytes, and bytes of hexadecimal text.
//
// Plain, reentrant and allocation-free: a text needs 2 * length + 1 characters, a decoding
// length / 2 + 1 bytes. Digits are read in either case.

// Two lower-case digits per byte, then a NUL. 0, or -1 for a null output, null data with a
// length above 0 or a negative length.
int KXWHexEncode(const void* data, int length, char* output);
// The same text, each pair printed with "%02x" (so a NUL follows the last pair). Result as
// KXWHexEncode.
int KXWHexPrint(const void* data, int length, char* output);

// For each of the length / 2 pairs: first digit * 16 + second digit, where a character that
// is not a hexadecimal digit counts as 0; a NUL byte follows the bytes. Exactly `length`
// characters are read. 0, or -1 for a null argument or a negative length.
int KXWHexDecode(const char* text, int length, void* output);
// As KXWHexDecode, without the NUL.
int KXWHexDecodeRaw(const char* text, int length, void* output);

// Converts pairs while fewer than `count` characters were taken and the text has not ended (a
// NUL as the first character of a pair ends it): byte i / 2 = first * 16 + second. 0, or -1 at
// the first character that is not a hexadecimal digit (the bytes before it are written), or
// for a null argument.
int KXWHexToBytes(const char* text, int count, void* output);
