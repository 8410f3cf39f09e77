/*
 * Walks the blocks of a GIF in memory and cuts out single frames as complete GIFs. GifBegin comes
 * first: it puts the cursor on the first block and stores the global table size that ExtractFrame
 * needs to copy the header. BlockKindAt then names the block at the offset, BlockLength measures
 * it and SkipBlock moves past it; both frame functions are built from these. The state is all in
 * the caller's GifCursor, which does not own the data. When a frame function fails the offset may
 * already have moved, so a caller that wants to go back must keep a copy.
 */
#include "installer/skin/gifblocks.h"

#include "util/container/kxwbytebuffer.h"

namespace {

// Six bytes of signature and version, then the seven-byte screen descriptor: width at 6, height at
// 8, packed flags at 10.
constexpr std::int32_t kHeaderSize = 13;

// A bounds-checked little-endian read of 1 or 2 bytes at `at`.
bool readAt(const GifCursor& cursor, std::int64_t at, int width, std::uint32_t* value) {
    // `at` has 64 bits, so an offset near the 32-bit limit plus a width cannot wrap round and pass
    // this test.
    if (cursor.data == nullptr || at < 0 || at + width > cursor.size) {
        return false;
    }
    KXWByteBuffer buffer;
    KXWByteBufferInit(const_cast<std::uint8_t*>(cursor.data), 0, cursor.size, cursor.size, &buffer);
    KXWByteBufferSeek(static_cast<std::int32_t>(at), &buffer);
    *value = width == 1 ? KXWByteBufferGetU8(&buffer) : KXWByteBufferGetU16LE(&buffer);
    return KXWByteBufferOverrun(&buffer) == 0;
}

// A field outside the data reads as 0, the same as a stored zero.
int u16At(const GifCursor& cursor, std::int64_t at) {
    std::uint32_t value = 0;
    return readAt(cursor, at, 2, &value) ? static_cast<int>(value) : 0;
}

// Bit 7 tells whether there is a table and the low three bits give its size: 0xF7 means 1 << 8 =
// 256 colours of 3 bytes, 768 in all. Global and local tables are coded alike.
std::int32_t colourTableSize(std::uint32_t packed) {
    return (packed & 0x80) ? 3 * (1 << ((packed & 7) + 1)) : 0;
}

// A graphic control block is an extension too, but it is left out because it already belongs to
// the frame.
bool isExtensionToWalkOver(GifBlockKind kind) {
    return kind == GIF_BLOCK_APPLICATION || kind == GIF_BLOCK_COMMENT;
}

// Walks over application and comment extensions; false at an unrecognised block, the
// trailer or a block that does not fit.
bool skipLeadingExtensions(GifCursor* cursor) {
    GifBlockKind kind = BlockKindAt(*cursor);
    while (isExtensionToWalkOver(kind)) {
        if (!SkipBlock(cursor)) {
            return false;
        }
        kind = BlockKindAt(*cursor);
    }
    return kind != GIF_BLOCK_UNRECOGNISED && kind != GIF_BLOCK_TRAILER;
}

// After a graphic control block: walks to the image or plain-text block that it belongs to.
bool walkToGraphic(GifCursor* cursor) {
    // Comments or a further graphic control block in between are passed over. The loop ends
    // because each successful SkipBlock moves the offset forward.
    for (;;) {
        const GifBlockKind kind = BlockKindAt(*cursor);
        if (kind == GIF_BLOCK_IMAGE || kind == GIF_BLOCK_PLAIN_TEXT) {
            return true;
        }
        if (kind == GIF_BLOCK_UNRECOGNISED || kind == GIF_BLOCK_TRAILER || !SkipBlock(cursor)) {
            return false;
        }
    }
}

}  // namespace

bool GifBegin(const std::uint8_t* data, std::int32_t size, GifCursor* cursor) {
    if (cursor == nullptr) {
        return false;
    }
    *cursor = GifCursor{data, size, 0, 0};
    std::uint32_t g = 0, i = 0, f = 0, packed = 0;
    if (!readAt(*cursor, 0, 1, &g) || !readAt(*cursor, 1, 1, &i) || !readAt(*cursor, 2, 1, &f) ||
        g != 'G' || i != 'I' || f != 'F' || !readAt(*cursor, 10, 1, &packed)) {
        return false;
    }
    cursor->globalTableSize = colourTableSize(packed);
    // Reading byte 10 proves only 11 bytes. This asks for the whole header and table, such as 13 +
    // 768 = 781 bytes for 256 colours.
    if (kHeaderSize + cursor->globalTableSize > size) {
        return false;
    }
    cursor->offset = kHeaderSize + cursor->globalTableSize;
    return true;
}

int GifScreenWidth(const GifCursor& cursor) {
    return u16At(cursor, 6);
}

int GifScreenHeight(const GifCursor& cursor) {
    return u16At(cursor, 8);
}

GifBlockKind BlockKindAt(const GifCursor& cursor) {
    std::uint32_t first = 0;
    if (!readAt(cursor, cursor.offset, 1, &first)) {
        return GIF_BLOCK_UNRECOGNISED;
    }
    if (first == 0x2C) {
        return GIF_BLOCK_IMAGE;
    }
    if (first == 0x3B) {
        return GIF_BLOCK_TRAILER;
    }
    std::uint32_t label = 0;
    if (first != 0x21 || !readAt(cursor, std::int64_t(cursor.offset) + 1, 1, &label)) {
        return GIF_BLOCK_UNRECOGNISED;
    }
    switch (label) {
        case 0x01:
            return GIF_BLOCK_PLAIN_TEXT;
        case 0xF9:
            return GIF_BLOCK_GRAPHIC_CONTROL;
        case 0xFE:
            return GIF_BLOCK_COMMENT;
        case 0xFF:
            return GIF_BLOCK_APPLICATION;
        default:
            return GIF_BLOCK_UNRECOGNISED;
    }
}

// Adds size + 1 for each sub-block up to and including the zero: the bytes 02 AA BB 00 give 3 + 1
// = 4. Only the size bytes are read, so a sub-block that runs past the end is noticed at the next
// size byte.
std::int32_t SubBlocksLength(const GifCursor& cursor, std::int32_t at) {
    std::int64_t length = 0;
    for (;;) {
        std::uint32_t blockSize = 0;
        if (!readAt(cursor, std::int64_t(at) + length, 1, &blockSize)) {
            return -1;
        }
        length += blockSize + 1;
        if (blockSize == 0) {
            return static_cast<std::int32_t>(length);
        }
    }
}

std::int32_t BlockLength(const GifCursor& cursor) {
    const std::int64_t at = cursor.offset;
    std::int64_t fixed = 0;
    switch (BlockKindAt(cursor)) {
        case GIF_BLOCK_APPLICATION:
            fixed = 14;
            break;
        case GIF_BLOCK_COMMENT:
            fixed = 2;
            break;
        case GIF_BLOCK_GRAPHIC_CONTROL:
            return 8;
        case GIF_BLOCK_PLAIN_TEXT:
            fixed = 15;
            break;
        case GIF_BLOCK_IMAGE: {
            std::uint32_t packed = 0;
            if (!readAt(cursor, at + 9, 1, &packed)) {
                return -1;
            }
            // Ten descriptor bytes and the LZW code size make 11. The local colour table lies
            // between them, but only the sum matters here.
            fixed = 11 + colourTableSize(packed);
            break;
        }
        case GIF_BLOCK_TRAILER:
            return 1;
        case GIF_BLOCK_UNRECOGNISED:
            return -1;
    }
    // Past this test the sum is at most the data size, so narrowing it to 32 bits below loses
    // nothing.
    if (at + fixed > cursor.size) {
        return -1;
    }
    const std::int32_t chain = SubBlocksLength(cursor, static_cast<std::int32_t>(at + fixed));
    return chain < 0 ? -1 : static_cast<std::int32_t>(fixed + chain);
}

bool SkipBlock(GifCursor* cursor) {
    if (cursor == nullptr || cursor->data == nullptr) {
        return false;
    }
    const std::int32_t length = BlockLength(*cursor);
    // BlockLength returns the fixed lengths 8 and 1 without comparing them with the data size, so
    // the end is tested here.
    if (length <= 0 || std::int64_t(cursor->offset) + length > cursor->size) {
        return false;
    }
    cursor->offset += length;
    return true;
}

bool SkipGraphicBlock(GifCursor* cursor) {
    if (cursor == nullptr || !skipLeadingExtensions(cursor) || BlockLength(*cursor) <= 0) {
        return false;
    }
    if (BlockKindAt(*cursor) == GIF_BLOCK_GRAPHIC_CONTROL) {
        if (!SkipBlock(cursor) || !walkToGraphic(cursor)) {
            return false;
        }
    }
    return SkipBlock(cursor);
}

bool ExtractFrame(GifCursor* cursor, GifFrameBlock* frame) {
    if (cursor == nullptr || frame == nullptr) {
        return false;
    }
    // Filled apart and copied out at the end, so a failure leaves the caller's frame as it was.
    GifFrameBlock result;
    if (!skipLeadingExtensions(cursor)) {
        return false;
    }
    // Taken after the leading extensions, which stay out of the copy, and before the graphic
    // control block, which goes in.
    const std::int32_t start = cursor->offset;
    if (BlockLength(*cursor) <= 0) {
        return false;
    }
    if (BlockKindAt(*cursor) == GIF_BLOCK_GRAPHIC_CONTROL) {
        std::uint32_t packed = 0;
        readAt(*cursor, std::int64_t(start) + 3, 1, &packed);
        // The disposal method is in bits 2 to 4: a packed byte of 0x09 gives 2.
        result.disposal = static_cast<int>((packed >> 2) & 7);
        result.delay = u16At(*cursor, std::int64_t(start) + 4);
        if (!SkipBlock(cursor) || !walkToGraphic(cursor)) {
            return false;
        }
    }
    // A plain-text frame skips this and keeps zero for its size and position.
    if (BlockKindAt(*cursor) == GIF_BLOCK_IMAGE) {
        const std::int64_t at = cursor->offset;
        result.left = u16At(*cursor, at + 1);
        result.top = u16At(*cursor, at + 3);
        result.width = u16At(*cursor, at + 5);
        result.height = u16At(*cursor, at + 7);
    }
    if (!SkipBlock(cursor)) {
        return false;
    }
    const std::int32_t head = kHeaderSize + cursor->globalTableSize;
    if (head > cursor->size || cursor->globalTableSize < 0) {
        return false;
    }
    // The span runs on from the control block to the end of the image, with any comments in
    // between.
    const std::int32_t span = cursor->offset - start;
    result.gif.reserve(head + span + 1);
    result.gif.append(reinterpret_cast<const char*>(cursor->data), head);
    result.gif.append(reinterpret_cast<const char*>(cursor->data) + start, span);
    result.gif.append(char(0x3B));
    *frame = result;
    return true;
}
