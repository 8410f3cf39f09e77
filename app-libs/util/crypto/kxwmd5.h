#pragma once

#include <cstdint>

// MD5 (RFC 1321) of a buffer, incrementally, or of a file.
//
// Plain and reentrant: the caller holds the context (on its stack, zeroed or not before
// KXWMd5Init) and provides every output buffer.

struct KXWMd5Context {
    uint32_t count[2];         // message length in bits, low word first
    uint32_t state[4];         // chaining values A, B, C, D
    unsigned char buffer[64];  // the partial block
    unsigned char digest[16];  // the last result
};

// count 0, state = the four initial values of the RFC. A null context is ignored.
void KXWMd5Init(KXWMd5Context* context);
// Adds the bytes; each complete 64-byte block is transformed. Null arguments or a length of 0
// or less add nothing.
void KXWMd5Update(KXWMd5Context* context, const void* data, int length);
// Pads, appends the bit count, transforms the last block, stores the digest in the context's
// `digest` and copies it out (when `digest` is not null). The context is not cleared.
void KXWMd5Final(unsigned char digest[16], KXWMd5Context* context);
// The RFC's four rounds of sixteen steps over one block of sixteen little-endian words.
void KXWMd5Transform(uint32_t state[4], const unsigned char block[64]);

// MD5 of the data into 16 bytes. 0, or -1 for a null digest, null data with a length above 0
// or a negative length.
int KXWMd5(const void* data, int length, unsigned char digest[16]);
// MD5 of the data as 32 lower-case hex digits and a NUL (33 bytes). Result as KXWMd5.
int KXWMd5Hex(const void* data, int length, char* output);
// MD5 of a file's bytes as 32 lower-case hex digits and a NUL. The file is read in pieces of
// 1024 bytes until a read gives nothing; a read error ends the input early. 0, or -1 (output
// untouched) when the file cannot be opened or an argument is null.
int KXWMd5File(const char* path, char* output);
