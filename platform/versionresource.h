#pragma once

#include <cstddef>
#include <cstdint>

namespace platform {

// The program version resource: four 32-bit parts (major, minor, patch, build) kept in an ELF
// note that the build links into the program (zorva_embed_version in cmake/ZorvaVersion.cmake):
// section ".note.zorva.version", note name "Zorva", note type kVersionNoteType.

constexpr uint32_t kVersionNoteType = 1;

// Results of the readers; 0 is success.
constexpr int kVersionOk = 0;
constexpr int kVersionNoFile = -1;   // empty path, missing or unreadable file
constexpr int kVersionNoNote = -2;   // an ELF file that carries no version note
constexpr int kVersionDamaged = -3;  // not an ELF64 file, or truncated or damaged headers

// Reads the version note of the program file at `path` into parts[0..3]. On failure the parts
// are left untouched. Only reads inside the file, whatever its headers say.
int readFileVersion(const char* path, uint32_t parts[4]);

// The same for the running program (/proc/self/exe).
int readOwnVersion(uint32_t parts[4]);

// The same for an ELF image held in memory; never reads outside [data, data + size).
int readImageVersion(const uint8_t* data, size_t size, uint32_t parts[4]);

}  // namespace platform
