#pragma once

#include <cstdint>

// Text helpers: number and size texts, tokens, URL escaping, UTF-8 scanning, version texts and
// the SHA-1 text of request signatures.
//
// Output buffers belong to the caller and must be large enough for the result unless a size is
// passed. Results are 0 (or a count) for success and -1 for a bad argument unless noted.

// 0 for null; "0x"/"0X" followed only by hexadecimal digits is read as hexadecimal (0 when any
// other character follows, or for the prefix alone); anything else as the C library's atoi.
int32_t KXWAtoi(const char* text);
// The same forms read into 64 bits: millisecond times and times after 2038 stay whole. Decimal
// values beyond 64 bits are clamped; hexadecimal takes the low 64 bits of the pattern.
int64_t KXWAtoi64(const char* text);

// Copies the source in upper (lower) case, terminated; 0, -1 for a null argument.
int KXWToUpper(const char* source, char* output);
int KXWToLower(const char* source, char* output);
int KXWToUpperInPlace(char* text);
int KXWToLowerInPlace(char* text);

// 1 for a non-null, non-empty text.
int KXWIsNonEmpty(const char* text);
// 1 for a non-empty text of decimal digits only.
int KXWIsDigits(const char* text);

// The schema tokenizer: skips white space at *cursor, copies the next token (up to white space)
// into the output and moves the cursor past the white space and the token. 0, or -1 for a null
// argument or when no token is left.
int KXWNextToken(const char** cursor, char* output);
// Skips white space and copies the first token; the token's offset in the text, or -1.
int KXWGetToken(const char* text, char* output);

// The source with every occurrence of the pattern, searched from the left without overlap,
// replaced; an empty pattern copies the source. 0, -1 for any null argument.
int KXWReplaceAll(const char* source, char* output, const char* pattern, const char* replacement);

// Letters, digits and "-._~" are copied, every other byte becomes "%xx" in lower-case hex.
// The output needs 3 * length + 1 bytes. 0, -1 for a null argument.
int KXWUrlEncode(const char* text, char* output);
// "%xx" (either case) becomes that byte and '+' a blank; everything else, including a '%' not
// followed by two hex digits, is copied. Never reads past the terminator. The output needs the
// source's length + 1. 0, -1 for a null argument.
int KXWUrlDecode(const char* text, char* output);

// A decimal number optionally followed by a unit letter (G, M, K or B, either case; the first
// such letter counts), in bytes. -1 for null or a size too large for 64 bits.
int64_t KXWParseSizeText(const char* text);

// Compares dot-separated decimal parts from the left: 1 when a is newer, -1 when older, 0 when
// equal; with all common parts equal the one with more parts is newer. Null reads as no parts.
int KXWCompareVersions(const char* a, const char* b);

// 1 with the number of characters in *count when the lead and continuation bytes are well
// formed (sequences of up to 6 bytes; one cut short by the end of the text counts); 0 for a
// stray continuation byte, 0xFE/0xFF, or a missing continuation byte; -1 for a null argument.
int KXWUtf8Length(const char* text, int* count);
// Decodes 1- to 4-byte sequences into code points, the terminator included as code point 0:
// returns the number written (1 for an empty text); -1 for a null argument. `codePoints` needs
// strlen(text) + 1 entries. A sequence cut short by the terminator gives U+FFFD.
int KXWUtf8Decode(const char* text, uint32_t* codePoints);

// 1 when, reading from the start, a '}' is met at which the closing braces seen equal the
// opening braces seen and at least one '{' was seen (braces inside strings count too); else 0.
int KXWHasJsonObject(const char* buffer, int length);
// 1 when the first four characters are equal.
int KXWFourCCEqual(const char* a, const char* b);
// The first position in the area where the whole pattern lies inside it, or null. An empty
// pattern is found at the start.
const void* KXWMemSearch(const void* area, int areaLength, const void* pattern, int patternLength);
// 40 lower-case hex characters of the SHA-1 digest of the data, terminated (41 bytes); 0, or -1
// for a null argument or a negative length.
int KXWSha1Hex(char* output, const void* data, int length);

// A random version-4 UUID text from the system's secure random source, hyphens after the 4th,
// 6th, 8th and 10th byte when asked. 0; -1 for a null output or one shorter than 37 bytes.
int KXWMakeUuid4(char* output, int outputSize, int withHyphens);
// "%lldB" up to 1023 bytes, then "%0.2fKB", "%0.2fMB", "%0.2fGB". 0, -1 for null.
int KXWFormatSize(int64_t size, char* output);
// Six pairs of hex digits separated by '-' or ':' as a 48-bit value; 0 for any other text.
uint64_t KXWParseMacText(const char* text);
// 1 for 15, 18 or 20 characters, each a digit or an upper-case letter other than I, O, S, V, Z.
int KXWIsCreditCode(const char* text);
// 1 for 1 to 40 decimal digits.
int KXWIsShortDigits(const char* text);
// Copies the source with `separator` between groups of `groupSize` characters, stopping when
// the output (outputSize bytes, always terminated) is full. The length written, or -1.
int KXWInsertSeparators(const char* source, int groupSize, char separator, char* output,
                        int outputSize);
// In a decimal text with a fraction, drops trailing zeros and then a trailing '.'; 0, -1 for null.
int KXWTrimTrailingZeros(char* text);
// The byte of two hex digits (either case), or -1.
int KXWHexPairToByte(const char* text);
// Copies the text up to its first '.', terminated; the number of characters copied, or -1.
int KXWCopyUntilDot(const char* source, char* output);
// A little-endian 32-bit value.
uint32_t KXWReadU32LE(const void* data);
// Writes the four characters of a FourCC code, first character in the lowest byte (as the code
// of "YV12" is 'Y' | 'V' << 8 | '1' << 16 | '2' << 24), with '.' for a byte that is not a
// printable ASCII character, and a terminator: 5 bytes. 0, -1 for a null output.
int KXWPrintFourCC(uint32_t fourcc, char* output);
