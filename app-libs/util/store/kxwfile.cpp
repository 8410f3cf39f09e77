/*
 * Gives C streams and platform descriptors one set of open, read, write, seek and close calls,
 * chosen by the kind stored in the handle. KXWFileOpen fills the handle and the other calls refuse
 * one that is not open; closing resets the field in use, so a second close fails instead of
 * reaching the system again. Handles from KXWFileNew are owned by the caller and end with
 * KXWFileDelete. KXWFileCopy is built on the stream kind, while the last two functions work on a
 * plain FILE.
 */
#include "util/store/kxwfile.h"

#include <cstring>
#include <memory>

#include "platform/filesystem.h"
#include "util/container/kxwbytebuffer.h"
#include "util/store/kxwdir.h"

// KXWFileSeek casts 64-bit offsets to long and KXWFileRead keeps positions in one; a narrower long
// would cut positions in large files.
static_assert(sizeof(long) == 8, "stream positions are 64-bit longs on this target");

namespace {

constexpr size_t kMaxPathChars = KXW_MAX_PATH - 1;
constexpr int kCopyBlock = 10240;

// Only the field that belongs to the kind counts, which is why opening sets the other one to its
// closed value.
bool isOpen(const KXWFile& file) {
    return file.kind == KXW_FILE_KIND_STREAM ? file.stream != nullptr : file.descriptor >= 0;
}

int streamOrigin(int origin) {
    switch (origin) {
        case KXW_SEEK_START:
            return SEEK_SET;
        case KXW_SEEK_CURRENT:
            return SEEK_CUR;
        case KXW_SEEK_END:
            return SEEK_END;
        default:
            return -1;
    }
}

}  // namespace

int KXWFileOpen(const char* path, const char* mode, int32_t kind, KXWFile* file) {
    if (path == nullptr || mode == nullptr || file == nullptr ||
        strnlen(path, kMaxPathChars + 1) > kMaxPathChars) {
        return -1;
    }
    bool forWriting;
    // The mode must be exactly "r" or "w"; "rb" is refused, since the binary flag is added below.
    if (std::strcmp(mode, "r") == 0) {
        forWriting = false;
    } else if (std::strcmp(mode, "w") == 0) {
        forWriting = true;
    } else {
        return -1;
    }
    if (kind == KXW_FILE_KIND_STREAM) {
        std::FILE* stream = std::fopen(path, forWriting ? "wb" : "rb");
        if (stream == nullptr) {
            return -1;
        }
        // The handle is written only after a successful open, and whatever it held is overwritten
        // without being closed, so an open handle must be closed before it is reused.
        file->kind = kind;
        file->stream = stream;
        file->descriptor = -1;
        return 0;
    }
    if (kind == KXW_FILE_KIND_DESCRIPTOR) {
        int descriptor = platform::openDescriptor(path, forWriting);
        if (descriptor < 0) {
            return -1;
        }
        file->kind = kind;
        file->stream = nullptr;
        file->descriptor = descriptor;
        return 0;
    }
    return -1;
}

KXWFile* KXWFileNew(const char* path, const char* mode, int32_t kind) {
    auto file = std::make_unique<KXWFile>();
    // Both fields start at their closed values, so the handle does not count as open whichever
    // kind it has.
    file->kind = 0;
    file->stream = nullptr;
    file->descriptor = -1;
    if (KXWFileOpen(path, mode, kind, file.get()) != 0) {
        return nullptr;
    }
    return file.release();
}

int KXWFileClose(KXWFile* file) {
    if (file == nullptr || !isOpen(*file)) {
        return -1;
    }
    if (file->kind == KXW_FILE_KIND_STREAM) {
        int rc = std::fclose(file->stream);
        // The stream is gone after fclose even when that reports an error, so the pointer is
        // dropped in both cases.
        file->stream = nullptr;
        return rc == 0 ? 0 : -1;
    }
    bool ok = platform::closeDescriptor(file->descriptor);
    file->descriptor = -1;
    return ok ? 0 : -1;
}

int KXWFileDelete(KXWFile** file) {
    if (file == nullptr || *file == nullptr) {
        return 0;
    }
    // Takes over the memory first, so it is freed on each path below, also when closing fails. An
    // already closed handle is simply freed and gives 0.
    std::unique_ptr<KXWFile> owned(*file);
    *file = nullptr;
    if (!isOpen(*owned)) {
        return 0;
    }
    return KXWFileClose(owned.get());
}

int KXWFileRead(void* buffer, int length, KXWFile* file) {
    if (buffer == nullptr || length < 0 || file == nullptr || !isOpen(*file)) {
        return -1;
    }
    if (file->kind == KXW_FILE_KIND_DESCRIPTOR) {
        int64_t n = platform::readDescriptor(file->descriptor, buffer, static_cast<size_t>(length));
        // Zero bytes for a non-empty request means the end of the file; a request for zero bytes
        // returns 0 instead.
        if (n == 0 && length != 0) {
            return KXW_FILE_EOF;
        }
        return static_cast<int>(n);
    }
    if (length == 0) {
        return 0;
    }
    std::FILE* stream = file->stream;
    // Remembered because the block is first read as one item, and a short read then does not tell
    // how many bytes arrived. For a file of 25000 bytes read in blocks of 10240, the third read
    // falls short, goes back to 20480 and returns the remaining 4520; the fourth returns
    // KXW_FILE_EOF.
    long position = std::ftell(stream);
    if (std::fread(buffer, static_cast<size_t>(length), 1, stream) == 1) {
        return length;
    }
    // Fewer bytes than asked: go back and take what is there.
    if (position < 0 || std::fseek(stream, position, SEEK_SET) != 0) {
        return 0;
    }
    size_t n = std::fread(buffer, 1, static_cast<size_t>(length), stream);
    if (n == 0 && std::feof(stream)) {
        return KXW_FILE_EOF;
    }
    return static_cast<int>(n);
}

int KXWFileWrite(const void* data, int length, KXWFile* file) {
    if (data == nullptr || length < 0 || file == nullptr || !isOpen(*file)) {
        return -1;
    }
    if (file->kind == KXW_FILE_KIND_DESCRIPTOR) {
        return static_cast<int>(
            platform::writeDescriptor(file->descriptor, data, static_cast<size_t>(length)));
    }
    if (length == 0) {
        return 0;
    }
    // Written as one item, so a stream write reports the full length or 0 and never a partial
    // count, even if some bytes got through.
    return std::fwrite(data, static_cast<size_t>(length), 1, file->stream) == 1 ? length : 0;
}

int64_t KXWFileSeek(int64_t offset, int origin, KXWFile* file) {
    if (file == nullptr || !isOpen(*file)) {
        return -1;
    }
    if (file->kind == KXW_FILE_KIND_DESCRIPTOR) {
        return platform::seekDescriptor(file->descriptor, offset, origin);
    }
    int whence = streamOrigin(origin);
    // fseek returns only success or failure, so the new position is asked for separately below.
    if (whence < 0 || std::fseek(file->stream, static_cast<long>(offset), whence) != 0) {
        return -1;
    }
    return std::ftell(file->stream);
}

int KXWFileStat(KXWDirEntry* entry, KXWFile* file) {
    if (entry == nullptr || file == nullptr || !isOpen(*file)) {
        return -1;
    }
    int64_t size = file->kind == KXW_FILE_KIND_STREAM ? platform::streamSize(file->stream)
                                                      : platform::descriptorSize(file->descriptor);
    if (size < 0) {
        return -1;
    }
    // Only the size is filled; the entry's other fields keep their old values.
    entry->size = size;
    return 0;
}

int KXWFileCopy(const char* source, const char* destination) {
    KXWFile in{};
    KXWFile out{};
    if (KXWFileOpen(source, "r", KXW_FILE_KIND_STREAM, &in) != 0) {
        return -1;
    }
    if (KXWFileOpen(destination, "w", KXW_FILE_KIND_STREAM, &out) != 0) {
        KXWFileClose(&in);
        return -1;
    }
    auto block = std::make_unique<char[]>(kCopyBlock);
    int result = -1;
    for (;;) {
        // Each round writes just the bytes read, so a short last block is copied at its true
        // length. An empty source gives KXW_FILE_EOF at once and leaves an empty destination.
        int n = KXWFileRead(block.get(), kCopyBlock, &in);
        if (n == KXW_FILE_EOF) {
            result = 0;
            break;
        }
        if (n <= 0) {
            break;  // read error
        }
        // A short write means a full disk or an I/O error: the copy is incomplete.
        if (KXWFileWrite(block.get(), n, &out) != n) {
            break;
        }
    }
    KXWFileClose(&in);
    // Buffered data may reach the disk only at this close, so its failure turns a finished copy
    // into -1. The destination file is not removed after a failure.
    if (KXWFileClose(&out) != 0) {
        result = -1;
    }
    return result;
}

int KXWStreamNotAtEnd(std::FILE* stream) {
    if (stream == nullptr) {
        return -1;
    }
    // The end-of-file flag is only set once a read has gone past the end; peeking one byte
    // tells whether one is left.
    const int c = std::fgetc(stream);
    // fgetc returns EOF for a read error too, so 0 means that no byte could be read.
    if (c == EOF) {
        return 0;
    }
    std::ungetc(c, stream);
    return 1;
}

int KXWStreamWriteBuffer(const KXWByteBuffer* buffer, std::FILE* stream) {
    if (buffer == nullptr || stream == nullptr || buffer->pos < 0 || buffer->pos > buffer->size ||
        (buffer->data == nullptr && buffer->pos > 0)) {
        return -1;
    }
    if (buffer->pos == 0) {
        return 0;
    }
    // pos marks how many bytes from the start are written, not the buffer's full size. With an
    // item size of 1, fwrite returns a byte count, and anything short of pos becomes -1.
    const size_t written = std::fwrite(buffer->data, 1, static_cast<size_t>(buffer->pos), stream);
    return written == static_cast<size_t>(buffer->pos) ? buffer->pos : -1;
}
