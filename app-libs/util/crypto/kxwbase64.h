#pragma once

// Base64 in the standard alphabet and the URL-safe one (RFC 4648 sections 4 and 5).
//
// Plain, reentrant and allocation-free: the caller provides every output buffer. An encoded
// text needs 4 * ceil(length / 3) + 1 characters, a decoding 3 * (length / 4) + 1 bytes.

// The two 64-character alphabets, for KXWBase64EncodeWith.
extern const char kKXWBase64Alphabet[65];
extern const char kKXWBase64UrlAlphabet[65];

// Standard alphabet, padded with '='; the text is NUL-terminated. The number of characters
// written (the NUL not counted), or -1 for a null output, null data with a length above 0 or a
// negative length.
int KXWBase64Encode(const void* data, int length, char* output);
// URL-safe alphabet; padded with '=' only when `pad` is non-zero. Result as above.
int KXWBase64UrlEncode(const void* data, int length, int pad, char* output);
// The shared encoder over any 64-character alphabet. Result as above (-1 for a null alphabet).
int KXWBase64EncodeWith(const void* data, int length, char* output, int pad, const char* alphabet);

// Standard alphabet. The text is read in whole groups of four characters; a group ending in
// "=" gives two bytes, one ending in "==" one byte, and the next group continues right after
// them. The number of bytes decoded, followed by a NUL; -1 (output untouched) for a null
// argument, a negative length, a length that is not a multiple of 4, a character outside the
// alphabet, or a '=' anywhere but the last one or two places of a group.
int KXWBase64Decode(const char* text, int length, void* output);
// URL-safe alphabet; as above.
int KXWBase64UrlDecode(const char* text, int length, void* output);
// The shared decoder: URL-safe alphabet when `urlSafe` is non-zero. As above.
int KXWBase64DecodeWith(const char* text, int length, int urlSafe, void* output);
