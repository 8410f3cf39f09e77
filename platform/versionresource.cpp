#include "platform/versionresource.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <functional>

namespace platform {
namespace {

// ELF64 constants and offsets (System V gABI), read field by field so that no structure is
// laid over bytes whose size has not been checked.
constexpr uint8_t kElfClass64 = 2;
constexpr uint8_t kElfDataLsb = 1;
constexpr size_t kElfHeaderSize = 64;
constexpr uint32_t kShtNote = 7;
constexpr uint32_t kPtNote = 4;
constexpr size_t kSectionHeaderSize = 64;
constexpr size_t kProgramHeaderSize = 56;
constexpr char kNoteName[] = "Zorva";
// Headers beyond these counts are not looked at: real programs have a few dozen sections and
// a dozen segments, and a damaged count must not make the reader walk gigabytes of file.
constexpr uint32_t kMaxHeaders = 4096;
// Largest note area looked into; ours is 36 bytes, the build-id and ABI notes a few dozen.
constexpr uint64_t kMaxNoteArea = 1 << 20;

// Reads `len` bytes at `offset`; false when any of them lies outside the source.
using ReadAt = std::function<bool(uint64_t offset, void* dst, size_t len)>;

uint16_t le16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}
uint32_t le32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
uint64_t le64(const uint8_t* p) {
    return static_cast<uint64_t>(le32(p)) | (static_cast<uint64_t>(le32(p + 4)) << 32);
}

uint64_t alignUp(uint64_t value, uint64_t align) {
    return (value + align - 1) / align * align;
}

// Looks through one note area for our note. 1 found (parts written), 0 not there, -1 damaged.
int scanNotes(const ReadAt& read, uint64_t offset, uint64_t size, uint64_t align,
              uint32_t parts[4]) {
    if (size > kMaxNoteArea) {
        return -1;
    }
    // Notes are 4-aligned, except in areas aligned to 8 (GNU property notes).
    const uint64_t step = align == 8 ? 8 : 4;
    uint64_t pos = 0;
    while (size - pos >= 12) {
        uint8_t head[12];
        if (!read(offset + pos, head, sizeof head)) {
            return -1;
        }
        const uint64_t nameSize = le32(head);
        const uint64_t descSize = le32(head + 4);
        const uint32_t type = le32(head + 8);
        const uint64_t nameStart = pos + 12;
        // The descriptor and the next note start at aligned offsets within the area.
        const uint64_t descStart = alignUp(nameStart + nameSize, step);
        const uint64_t next = alignUp(descStart + descSize, step);
        // The sizes are below 2^32 each, so these sums cannot wrap.
        if (descStart > size || descStart + descSize > size) {
            return -1;
        }
        if (nameSize == sizeof kNoteName && type == kVersionNoteType && descSize == 16) {
            char name[sizeof kNoteName];
            uint8_t desc[16];
            if (!read(offset + nameStart, name, sizeof name) ||
                !read(offset + descStart, desc, sizeof desc)) {
                return -1;
            }
            if (std::memcmp(name, kNoteName, sizeof kNoteName) == 0) {
                for (int i = 0; i < 4; ++i) {
                    parts[i] = le32(desc + 4 * i);
                }
                return 1;
            }
        }
        if (next >= size) {
            break;
        }
        pos = next;
    }
    return 0;
}

int readVersion(const ReadAt& read, uint32_t parts[4]) {
    uint8_t eh[kElfHeaderSize];
    if (!read(0, eh, sizeof eh) ||
        std::memcmp(eh,
                    "\x7f"
                    "ELF",
                    4) != 0 ||
        eh[4] != kElfClass64 || eh[5] != kElfDataLsb) {
        return kVersionDamaged;
    }
    const uint64_t phoff = le64(eh + 32);
    const uint64_t shoff = le64(eh + 40);
    const uint16_t phentsize = le16(eh + 54);
    const uint16_t phnum = le16(eh + 56);
    const uint16_t shentsize = le16(eh + 58);
    const uint16_t shnum = le16(eh + 60);

    uint32_t found[4];
    bool damaged = false;
    // Sections first: every SHT_NOTE section, ours among them unless the section headers were
    // stripped.
    if (shnum != 0 && shoff != 0) {
        if (shentsize < kSectionHeaderSize || shnum > kMaxHeaders) {
            damaged = true;
        } else {
            for (uint32_t i = 0; i < shnum; ++i) {
                uint8_t sh[kSectionHeaderSize];
                if (!read(shoff + static_cast<uint64_t>(i) * shentsize, sh, sizeof sh)) {
                    damaged = true;
                    break;
                }
                if (le32(sh + 4) != kShtNote) {
                    continue;
                }
                const int r = scanNotes(read, le64(sh + 24), le64(sh + 32), le64(sh + 48), found);
                if (r == 1) {
                    std::memcpy(parts, found, sizeof found);
                    return kVersionOk;
                }
                damaged = damaged || r < 0;
            }
        }
    }
    // Then the PT_NOTE segments, which the loader keeps even when the sections are gone.
    if (phnum != 0 && phoff != 0) {
        if (phentsize < kProgramHeaderSize || phnum > kMaxHeaders) {
            damaged = true;
        } else {
            for (uint32_t i = 0; i < phnum; ++i) {
                uint8_t ph[kProgramHeaderSize];
                if (!read(phoff + static_cast<uint64_t>(i) * phentsize, ph, sizeof ph)) {
                    damaged = true;
                    break;
                }
                if (le32(ph) != kPtNote) {
                    continue;
                }
                const int r = scanNotes(read, le64(ph + 8), le64(ph + 32), le64(ph + 48), found);
                if (r == 1) {
                    std::memcpy(parts, found, sizeof found);
                    return kVersionOk;
                }
                damaged = damaged || r < 0;
            }
        }
    }
    return damaged ? kVersionDamaged : kVersionNoNote;
}

}  // namespace

int readImageVersion(const uint8_t* data, size_t size, uint32_t parts[4]) {
    if (data == nullptr && size != 0) {
        return kVersionNoFile;
    }
    const ReadAt read = [data, size](uint64_t offset, void* dst, size_t len) {
        if (offset > size || len > size - offset) {
            return false;
        }
        std::memcpy(dst, data + offset, len);
        return true;
    };
    return readVersion(read, parts);
}

int readFileVersion(const char* path, uint32_t parts[4]) {
    if (path == nullptr || path[0] == '\0') {
        return kVersionNoFile;
    }
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return kVersionNoFile;
    }
    struct stat st;
    // A device or a folder is no program file, whatever reading it would give.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return kVersionNoFile;
    }
    const uint64_t size = static_cast<uint64_t>(st.st_size);
    const ReadAt read = [fd, size](uint64_t offset, void* dst, size_t len) {
        if (offset > size || len > size - offset) {
            return false;
        }
        auto* out = static_cast<uint8_t*>(dst);
        while (len > 0) {
            const ssize_t n = ::pread(fd, out, len, static_cast<off_t>(offset));
            if (n <= 0) {
                return false;
            }
            out += n;
            len -= static_cast<size_t>(n);
            offset += static_cast<uint64_t>(n);
        }
        return true;
    };
    const int rc = readVersion(read, parts);
    ::close(fd);
    return rc;
}

int readOwnVersion(uint32_t parts[4]) {
    return readFileVersion("/proc/self/exe", parts);
}

}  // namespace platform
