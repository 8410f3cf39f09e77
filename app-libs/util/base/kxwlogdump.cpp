/*
 * Turns raw buffers into log lines of numbers or of '*' and '.' marks. Each row dumper rejects
 * unusable input, then hands printRows a small callback that appends the text of one cell;
 * printRows builds a row from these and sends it to the log. The single-line dumpers are row
 * dumpers with a height of 1. The buffer must really hold width times height cells, as its size is
 * not known here.
 */
#include "util/base/kxwlogdump.h"

#include <cstdio>
#include <string>

#include "util/base/kxwlog.h"

namespace {

// Index 10 reads byte 1 with a shift of 7 - 2 = 5, so it yields the third highest bit of that
// byte.
int bitAt(const uint8_t* data, int64_t index) {
    return (data[index / 8] >> (7 - index % 8)) & 1;
}

void appendValue(std::string* line, int value) {
    char text[16];
    std::snprintf(text, sizeof(text), "%d ", value);
    *line += text;
}

bool usable(const void* data, int32_t width, int32_t height) {
    return data != nullptr && width > 0 && height > 0;
}

// Each row is one entry, so that a row is never split between two threads' entries.
template <typename Cell>
void printRows(int module, int level, int32_t width, int32_t height, Cell cell) {
    std::string line;
    for (int32_t row = 0; row < height; ++row) {
        line.clear();
        for (int32_t column = 0; column < width; ++column) {
            // Widened before multiplying, since the cell index can pass the 32-bit range. It runs
            // on across rows, so a row of bits may start in the middle of a byte: with width 5,
            // row 1 starts at bit 5.
            cell(&line, static_cast<int64_t>(row) * width + column);
        }
        line += '\n';
        KXWLogPrint(module, level, "%s", line.c_str());
    }
}

}  // namespace

void KXWLogPrintBits(int module, int level, const void* data, int32_t bitCount) {
    KXWLogPrintBitRows(module, level, data, bitCount, 1);
}

void KXWLogPrintBitRows(int module, int level, const void* data, int32_t width, int32_t height) {
    if (!usable(data, width, height)) {
        return;
    }
    const auto* bytes = static_cast<const uint8_t*>(data);
    printRows(module, level, width, height,
              [bytes](std::string* line, int64_t i) { appendValue(line, bitAt(bytes, i)); });
}

void KXWLogPrintBytes(int module, int level, const void* data, int32_t length) {
    KXWLogPrintByteRows(module, level, data, length, 1);
}

void KXWLogPrintByteRows(int module, int level, const void* data, int32_t width, int32_t height) {
    if (!usable(data, width, height)) {
        return;
    }
    const auto* bytes = static_cast<const uint8_t*>(data);
    printRows(module, level, width, height,
              [bytes](std::string* line, int64_t i) { appendValue(line, bytes[i]); });
}

void KXWLogPrintBitmap(int module, int level, const void* data, int32_t width, int32_t height) {
    if (!usable(data, width, height)) {
        return;
    }
    const auto* bytes = static_cast<const uint8_t*>(data);
    // The title is an entry of its own, so another thread's entry may land between it and the
    // first row.
    KXWLogPrint(module, level, "Bitmap\n");
    printRows(module, level, width, height,
              [bytes](std::string* line, int64_t i) { *line += bitAt(bytes, i) != 0 ? '*' : '.'; });
}

void KXWLogPrintCharmap(int module, int level, const void* data, int32_t width, int32_t height) {
    if (!usable(data, width, height)) {
        return;
    }
    const auto* bytes = static_cast<const uint8_t*>(data);
    KXWLogPrint(module, level, "Charmap\n");
    printRows(module, level, width, height,
              [bytes](std::string* line, int64_t i) { *line += bytes[i] != 0 ? '*' : '.'; });
}
