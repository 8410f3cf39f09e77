#pragma once

#include <cstdint>
#include <cstdio>

struct KXWDirEntry;

// Files over the C runtime's binary streams (kind 1, what every caller opens) or over low-level
// descriptors (kind 0). Paths are 8-bit texts with '/' as the separator, at most 259
// characters.

constexpr int32_t KXW_FILE_KIND_DESCRIPTOR = 0;
constexpr int32_t KXW_FILE_KIND_STREAM = 1;

// Origins of KXWFileSeek.
constexpr int KXW_SEEK_START = 0;
constexpr int KXW_SEEK_CURRENT = 1;
constexpr int KXW_SEEK_END = 2;

// End-of-file result of KXWFileRead.
constexpr int KXW_FILE_EOF = -2;

struct KXWFile {
    int32_t kind;        // KXW_FILE_KIND_STREAM or KXW_FILE_KIND_DESCRIPTOR
    std::FILE* stream;   // kind 1; null when closed
    int32_t descriptor;  // kind 0; -1 when closed
};

// Opens the path for reading (mode "r") or writing (mode "w"). Kind 1: a binary stream, "wb"
// truncating. Kind 0: a descriptor, read-only or write-only and created when missing (not
// truncated). Any other mode or kind fails. 0, or -1.
int KXWFileOpen(const char* path, const char* mode, int32_t kind, KXWFile* file);
// Allocates a zeroed KXWFile and opens it; null on failure. Free it with KXWFileDelete.
KXWFile* KXWFileNew(const char* path, const char* mode, int32_t kind);
// 0, or -1 when the file is not open or closing fails (for a stream written to, closing
// flushes, so -1 there means data may be lost).
int KXWFileClose(KXWFile* file);
// Closes an open file, frees the KXWFile made by KXWFileNew and nulls the pointer; 0, or -1
// when closing failed; 0 for a null pointer.
int KXWFileDelete(KXWFile** file);
// Stream: the whole length when it is there; otherwise as many bytes as are left, and
// KXW_FILE_EOF when none is left at the end of the file (0 after a read error). Descriptor: the
// count read, KXW_FILE_EOF at the end, -1 on error. -1 for a bad argument.
int KXWFileRead(void* buffer, int length, KXWFile* file);
// Stream: the length when the whole block was written, else 0. Descriptor: the count written or
// -1. -1 for a bad argument.
int KXWFileWrite(const void* data, int length, KXWFile* file);
// Moves to the offset from the origin (KXW_SEEK_*); the new position, or -1.
int64_t KXWFileSeek(int64_t offset, int origin, KXWFile* file);
// The size of the open file into the entry's size; 0, or -1 on failure.
int KXWFileStat(KXWDirEntry* entry, KXWFile* file);
// Copies the source file to the destination (created or truncated) in blocks of 10 240 bytes.
// 0, or -1 when either cannot be opened, a read or write fails, or the destination cannot be
// closed (flushed).
int KXWFileCopy(const char* source, const char* destination);

struct KXWByteBuffer;

// Stream helpers. 0 at the end of the stream (no byte is left to read, or a read error), 1 when
// a byte is left; -1 for a null stream. The stream's position does not change.
int KXWStreamNotAtEnd(std::FILE* stream);
// Writes the bytes written into the buffer (data[0, pos)) to the stream: the count written, or
// -1 for a null argument or when the stream takes fewer bytes.
int KXWStreamWriteBuffer(const KXWByteBuffer* buffer, std::FILE* stream);
