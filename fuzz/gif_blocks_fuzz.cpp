// The installer's GIF block walker: counting the frames, then cutting each out as a
// stand-alone GIF, over data of exactly the given size. A cut frame always starts with the
// header and colour table and ends with the trailer, and the walk only moves forward.

#include <cstddef>
#include <cstdint>

#include "fuzz_support.h"
#include "installer/skin/gifblocks.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (1u << 20)) {
        return 0;
    }
    auto copy = zorvafuzz::exactCopy(data, size);
    GifCursor cursor;
    if (!GifBegin(copy.get(), static_cast<int32_t>(size), &cursor)) {
        return 0;
    }
    GifCursor frames = cursor;
    int graphics = 0;
    for (int32_t last = cursor.offset; SkipGraphicBlock(&cursor); last = cursor.offset) {
        if (cursor.offset <= last || cursor.offset > cursor.size) {
            __builtin_trap();
        }
        ++graphics;
    }
    GifFrameBlock frame;
    int cut = 0;
    const int32_t head = 13 + frames.globalTableSize;
    while (ExtractFrame(&frames, &frame)) {
        if (frame.gif.size() <= head || frame.gif.back() != char(0x3B) ||
            frame.gif.left(3) != "GIF" || frames.offset > frames.size) {
            __builtin_trap();
        }
        ++cut;
    }
    if (cut != graphics) {
        __builtin_trap();
    }
    return 0;
}
