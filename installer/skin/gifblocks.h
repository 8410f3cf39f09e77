#pragma once

#include <QByteArray>
#include <cstdint>

// The block structure of a GIF (87a and 89a) held in memory, walked frame by frame. Every read
// checks the data size first: a block or a sub-block chain that runs past the end makes the
// walk fail instead of reading beyond it.

enum GifBlockKind {
    GIF_BLOCK_UNRECOGNISED = 0,
    GIF_BLOCK_PLAIN_TEXT,
    GIF_BLOCK_GRAPHIC_CONTROL,
    GIF_BLOCK_COMMENT,
    GIF_BLOCK_APPLICATION,
    GIF_BLOCK_IMAGE,
    GIF_BLOCK_TRAILER,
};

// The walk: the data, its size, the current offset and the global colour table's size in
// bytes (0 without one).
struct GifCursor {
    const std::uint8_t* data = nullptr;
    std::int32_t size = 0;
    std::int32_t offset = 0;
    std::int32_t globalTableSize = 0;
};

// One frame cut out as a stand-alone one-frame GIF, with its values.
struct GifFrameBlock {
    QByteArray gif;    // header, screen descriptor and global table, the frame's blocks, 0x3B
    int delay = -1;    // hundredths of a second as stored; -1 without a graphic control block
    int disposal = 0;  // 0-7 from the graphic control block
    int width = 0, height = 0, left = 0, top = 0;  // from the image descriptor
};

// Starts a walk: false unless the data begins with "GIF" (the version bytes are not looked
// at) and holds the 13-byte header with the whole global colour table. The offset is then the
// first block after the table.
bool GifBegin(const std::uint8_t* data, std::int32_t size, GifCursor* cursor);
// The logical screen size from the header.
int GifScreenWidth(const GifCursor& cursor);
int GifScreenHeight(const GifCursor& cursor);

GifBlockKind BlockKindAt(const GifCursor& cursor);
// Length of the data sub-block chain at `at`: the sizes plus one each, plus the terminating
// zero; -1 when the chain does not end inside the data.
std::int32_t SubBlocksLength(const GifCursor& cursor, std::int32_t at);
// Length of the block at the offset; -1 for an unrecognised block or one that does not fit.
std::int32_t BlockLength(const GifCursor& cursor);
// Moves past the block at the offset; false (offset unchanged) when it has no length or does
// not end inside the data.
bool SkipBlock(GifCursor* cursor);
// Moves past one frame: extensions before it, its graphic control block and what lies between
// that and its image (or plain-text block). False at the trailer or an unrecognised block.
bool SkipGraphicBlock(GifCursor* cursor);
// Cuts out the next frame as a stand-alone GIF; false as SkipGraphicBlock. Application
// extensions before the frame are walked over and not copied.
bool ExtractFrame(GifCursor* cursor, GifFrameBlock* frame);
