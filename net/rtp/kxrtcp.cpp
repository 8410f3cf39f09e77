/*
 * Serialises RTCP packets in network byte order into an RTCPBUFFER. The writers share one path:
 * validate the arguments, ask fits for the room behind the position, append the fields, record
 * size, and let finish move the readable end. The position carries over between calls, so
 * successive packets line up behind each other, and a rejected call leaves position, end and size
 * as they were. Init has to come first, because fits refuses a buffer without memory.
 */
#include "net/rtp/kxrtcp.h"

namespace {

// The count shares the first byte with the version bits 0x80 and has five bits there: 31 gives
// 0x9F, while 32 would spill into the padding bit.
constexpr int32_t kMaxReportBlocks = 31;
constexpr int32_t kReportBlockBytes = 24;
constexpr int32_t kMaxAckBitmap = 64;  // 512 sequence numbers

bool fits(int32_t bytes, const RTCPBUFFER* rtcp) {
    // Compares with the room left, since pos + bytes could overflow for a position near the int32
    // limit.
    return rtcp->buffer.data != nullptr && rtcp->buffer.pos >= 0 &&
           bytes <= rtcp->buffer.size - rtcp->buffer.pos;
}

// Appends 4 + 1 + 3 + 4 * 4 = 24 bytes a block. That sum has to equal kReportBlockBytes, by which
// the callers reserve room; nothing is checked here.
void putBlocks(int32_t count, const RTCPREPORTBLOCK* blocks, KXWByteBuffer* buffer) {
    for (int32_t i = 0; i < count; ++i) {
        const RTCPREPORTBLOCK& block = blocks[i];
        KXWByteBufferPutU32BE(block.ssrc, buffer);
        KXWByteBufferPutU8(block.fractionLost, buffer);
        KXWByteBufferPutU24BE(block.cumulativeLost & 0xFFFFFF, buffer);
        KXWByteBufferPutU32BE(block.highestSequence, buffer);
        KXWByteBufferPutU32BE(block.jitter, buffer);
        KXWByteBufferPutU32BE(block.lastSr, buffer);
        KXWByteBufferPutU32BE(block.delaySinceSr, buffer);
    }
}

bool badBlocks(int32_t count, const RTCPREPORTBLOCK* blocks) {
    // Tested before fits in both report writers, so the byte count is computed from 0..31 only. A
    // null array is fine for count 0.
    return count < 0 || count > kMaxReportBlocks || (count > 0 && blocks == nullptr);
}

// Keeps the written bytes readable as one packet: end follows the position.
void finish(RTCPBUFFER* rtcp) {
    if (rtcp->buffer.end < rtcp->buffer.pos) {
        rtcp->buffer.end = rtcp->buffer.pos;
    }
}

}  // namespace

int RTCPBUFFER::Init(uint8_t* data, int32_t capacity) {
    // Old memory goes first, so a negative capacity leaves the object empty, not with its former
    // buffer.
    Release();
    if (capacity < 0) {
        return -1;
    }
    if (KXWByteBufferInit(data, 0, 0, capacity, &buffer) != 0) {
        return -1;
    }
    buffer.end = 0;
    return 0;
}

void RTCPBUFFER::Release() {
    if (buffer.data != nullptr) {
        KXWByteBufferReset(1, &buffer);
    }
    buffer = KXWByteBuffer{};
    size = 0;
}

int RtcpWriteReceiverReport(uint32_t ownSsrc, int32_t count, const RTCPREPORTBLOCK* blocks,
                            RTCPBUFFER* rtcp) {
    if (rtcp == nullptr || badBlocks(count, blocks) || !fits(8 + kReportBlockBytes * count, rtcp)) {
        return -1;
    }
    KXWByteBuffer* buffer = &rtcp->buffer;
    // RTCP counts 32-bit words less one: two blocks make 8 + 48 = 56 bytes or 14 words, so length
    // is 13 and size 14.
    const int32_t length = 6 * count + 1;
    KXWByteBufferPutU8(0x80u | static_cast<uint32_t>(count), buffer);
    KXWByteBufferPutU8(201, buffer);
    KXWByteBufferPutU16BE(static_cast<uint32_t>(length), buffer);
    KXWByteBufferPutU32BE(ownSsrc, buffer);
    putBlocks(count, blocks, buffer);
    rtcp->size = length + 1;
    finish(rtcp);
    return 0;
}

int RtcpWriteSenderReport(const RTCPSENDERINFO* info, int32_t count, const RTCPREPORTBLOCK* blocks,
                          RTCPBUFFER* rtcp) {
    if (rtcp == nullptr || info == nullptr || badBlocks(count, blocks) ||
        !fits(28 + kReportBlockBytes * count, rtcp)) {
        return -1;
    }
    KXWByteBuffer* buffer = &rtcp->buffer;
    // The fixed part is 28 bytes or 7 words; with one block the packet has 13 words and length is
    // 12.
    const int32_t length = 6 * count + 6;
    KXWByteBufferPutU8(0x80u | static_cast<uint32_t>(count), buffer);
    KXWByteBufferPutU8(200, buffer);
    KXWByteBufferPutU16BE(static_cast<uint32_t>(length), buffer);
    KXWByteBufferPutU32BE(info->ssrc, buffer);
    KXWByteBufferPutU32BE(info->ntpSeconds, buffer);
    KXWByteBufferPutU32BE(info->ntpFraction, buffer);
    KXWByteBufferPutU32BE(info->rtpTimestamp, buffer);
    KXWByteBufferPutU32BE(info->packetCount, buffer);
    KXWByteBufferPutU32BE(info->octetCount, buffer);
    putBlocks(count, blocks, buffer);
    rtcp->size = length + 1;
    finish(rtcp);
    return 0;
}

int RtcpWriteSdes(uint32_t ssrc, uint8_t itemType, const char* text, int32_t textLength,
                  RTCPBUFFER* rtcp) {
    if (rtcp == nullptr || textLength < 0 || textLength > 255 ||
        (textLength > 0 && text == nullptr)) {
        return -1;
    }
    // header 4, SSRC 4, type 1, length 1, text, END 1, padded to a multiple of 4
    const int32_t unpadded = 4 + 4 + 2 + textLength + 1;
    // Rounds up to whole words: 6 text bytes give unpadded 17, total 20 and a length field of 4.
    const int32_t total = (unpadded + 3) / 4 * 4;
    if (!fits(total, rtcp)) {
        return -1;
    }
    KXWByteBuffer* buffer = &rtcp->buffer;
    KXWByteBufferPutU8(0x81, buffer);
    KXWByteBufferPutU8(202, buffer);
    KXWByteBufferPutU16BE(static_cast<uint32_t>(total / 4 - 1), buffer);
    KXWByteBufferPutU32BE(ssrc, buffer);
    KXWByteBufferPutU8(itemType, buffer);
    KXWByteBufferPutU8(static_cast<uint32_t>(textLength), buffer);
    if (textLength > 0) {
        KXWByteBufferPutBytes(text, textLength, buffer);
    }
    // The + 1 is the END byte, written together with the padding: 20 - 17 + 1 = 4 zeros for 6 text
    // bytes, and a single one when unpadded is already a multiple of 4.
    KXWByteBufferFill(0, total - unpadded + 1, buffer);
    rtcp->size = total;
    finish(rtcp);
    return 0;
}

int RtcpWriteAck(uint16_t startSequence, const uint8_t* bitmap, int32_t bitmapLength,
                 RTCPBUFFER* rtcp) {
    if (rtcp == nullptr || bitmapLength < 0 || bitmapLength > kMaxAckBitmap ||
        (bitmapLength > 0 && bitmap == nullptr) || !fits(8 + bitmapLength, rtcp)) {
        return -1;
    }
    KXWByteBuffer* buffer = &rtcp->buffer;
    KXWByteBufferPutU8(0x80, buffer);
    KXWByteBufferPutU8(204, buffer);
    KXWByteBufferPutU16BE(static_cast<uint32_t>(bitmapLength / 4 + 1), buffer);
    // Widened to 32 bits, so two zero bytes precede the sequence number.
    KXWByteBufferPutU32BE(startSequence, buffer);
    if (bitmapLength > 0) {
        KXWByteBufferPutBytes(bitmap, bitmapLength, buffer);
    }
    rtcp->size = bitmapLength / 4 + 2;
    finish(rtcp);
    return 0;
}
