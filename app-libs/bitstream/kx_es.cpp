/*
 * Cuts PES payloads in an MBUFFER queue into frames and answers small questions about codecs,
 * headers and key pictures. The two split functions work on the newest frame: where they split,
 * they cut a piece off its front, give the rest a copy of the frame record and go on with that
 * rest. Both finish with cutBack, so that bytes beyond the payload land in a separate frame.
 * keyFrameOf does the scanning for the three key-frame queries, which differ in how they find the
 * bytes. No state is kept between calls; what changes is the queue or the caller's buffer.
 */
#include "bitstream/kx_es.h"

#include <cstring>

#include "bitstream/kx_nal.h"
#include "util/container/mbuffer.h"

namespace {

struct StreamTypeEntry {
    int32_t codec;
    int32_t streamType;
};

// Codec <-> stream type; the reverse mapping takes the first entry of a stream type.
constexpr StreamTypeEntry kStreamTypes[] = {
    {100, 0x1B}, {101, 0x24}, {200, 0x0F}, {202, 0x0F}, {201, 0x11},
    {210, 0x90}, {211, 0x91}, {220, 0x92}, {240, 0x04},
};

// The three zeros fill the indices that have no rate, so a value taken from here must be checked
// before it becomes a divisor.
constexpr int32_t kAacRates[16] = {96000, 88200, 64000, 48000, 44100, 32000, 24000, 22050,
                                   16000, 12000, 11025, 8000,  7350,  0,     0,     0};

// The standard MSB-first CRC-32/MPEG-2 table with every entry byte-swapped.
struct CrcTable {
    uint32_t entries[256];
    constexpr CrcTable() : entries() {
        for (uint32_t i = 0; i < 256; ++i) {
            uint32_t c = i << 24;
            for (int b = 0; b < 8; ++b) {
                c = (c & 0x80000000u) ? (c << 1) ^ 0x04C11DB7u : c << 1;
            }
            // The swap puts the register's top byte into the low byte, which lets the CRC loop
            // shift right. For i = 1 the eight steps give 0x04C11DB7, stored as 0xB71DC104.
            entries[i] = (c >> 24) | ((c >> 8) & 0xFF00u) | ((c << 8) & 0xFF0000u) | (c << 24);
        }
    }
};
constexpr CrcTable kCrcTable;

// Cuts the newest frame to n bytes; the bytes after them (the start of the next PES in a
// reader's queue) become a new newest frame. False when the queue has no slot for it.
bool cutBack(int32_t n, MBUFFER* q) {
    // A frame that already fits is left alone, so a length larger than the frame is harmless and
    // creates no empty frame.
    if (MBUFFERBackSize(q) <= n) {
        return true;
    }
    return MBUFFERShrinkBack(n, q) == 0;
}

// Walks the start codes until a unit decides the answer: a key picture gives 1, an ordinary slice
// gives 0, and units such as parameter sets are passed over. Running out of data gives 0.
int32_t keyFrameOf(const uint8_t* data, int32_t length, int32_t codec) {
    if (data == nullptr || length < 4 || (codec != 100 && codec != 101)) {
        return 0;
    }
    for (int32_t i = 0; i + 3 < length; ++i) {
        if (data[i] != 0 || data[i + 1] != 0 || data[i + 2] != 1) {
            continue;
        }
        const uint8_t h = data[i + 3];
        if (codec == 100) {
            const int type = h & 0x1F;
            // A type 5 unit whose nal_ref_idc bits are zero decides nothing, and the scan goes on
            // to the next unit.
            if (type == 5 && (h & 0x60) != 0) {
                return 1;
            }
            if (type >= 1 && type <= 4) {
                return 0;
            }
        } else {
            const int type = (h >> 1) & 0x3F;
            if (kx_h265_is_irap(type)) {
                return 1;
            }
            if (type == 0 || type == 1) {
                return 0;
            }
        }
        // Together with the loop's own increment this moves i to the header byte, as the three
        // start-code bytes cannot begin another code.
        i += 2;
    }
    return 0;
}

// Tells which units may be split off in front of a picture. The ranges also take in SEI (6, or 39
// and 40) and delimiters (9, or 35), not just the parameter sets.
bool isParameterUnit(int32_t type, int32_t codec) {
    if (codec == 100) {
        return (type >= 6 && type <= 15) || type == 19 || type == 20;
    }
    return type >= 32 && type <= 40;
}

uint16_t le16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

uint32_t le32(const uint8_t* p) {
    // Each byte is widened to unsigned before the shift, because a byte of 0x80 or more shifted by
    // 24 would not fit a signed int.
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

}  // namespace

int32_t kx_codec_to_ts_stream_type(int32_t codec) {
    for (const StreamTypeEntry& e : kStreamTypes) {
        if (e.codec == codec) {
            return e.streamType;
        }
    }
    return -1;
}

// The table lookup's -1 is caught before the cast; narrowed to a byte it would read as 0xFF.
int32_t kx_codec_to_ts_stream_type(int32_t codec, uint8_t* streamType) {
    const int32_t type = kx_codec_to_ts_stream_type(codec);
    if (type < 0 || streamType == nullptr) {
        return -1;
    }
    *streamType = static_cast<uint8_t>(type);
    return 0;
}

// Table order matters here: 200 and 202 share 0x0F, and 200 is returned because it stands first.
int32_t kx_ts_stream_type_to_codec(int32_t streamType) {
    for (const StreamTypeEntry& e : kStreamTypes) {
        if (e.streamType == streamType) {
            return e.codec;
        }
    }
    return -1;
}

uint32_t kx_mpeg_crc32(const uint8_t* data, int32_t length) {
    uint32_t crc = 0xFFFFFFFFu;
    if (data == nullptr || length < 0) {
        return crc;
    }
    for (int32_t i = 0; i < length; ++i) {
        // The low byte of crc is the register's most significant byte, so it meets the next data
        // byte there. Running over a section together with its stored CRC field therefore ends at
        // 0.
        crc = kCrcTable.entries[(crc ^ data[i]) & 0xFF] ^ (crc >> 8);
    }
    return crc;
}

int32_t kx_aac_sample_rate_index(int32_t rate) {
    // Stopping at 13 keeps the zero entries out of the search, so a rate of 0 gives -1 rather than
    // 13.
    for (int32_t i = 0; i < 13; ++i) {
        if (kAacRates[i] == rate) {
            return i;
        }
    }
    return -1;
}

int32_t kx_aac_sample_rate(int32_t index) {
    return index >= 0 && index < 16 ? kAacRates[index] : 8000;
}

// Only the header is written; the caller places the payload behind it. For 200 bytes at 44100 Hz
// with 2 channels, index is 4 and total is 207, which gives FF F1 50 80 19 FF FC.
int32_t kx_adts_build_header(int32_t length, int32_t sampleRate, int32_t channels,
                             uint8_t* header) {
    if (header == nullptr) {
        return 0;
    }
    const int32_t index = kx_aac_sample_rate_index(sampleRate);
    // The ADTS frame length counts the header too. It has 13 bits spread over three bytes, so the
    // total must not exceed 8191.
    const int32_t total = length + 7;
    header[0] = 0xFF;
    header[1] = 0xF1;
    // An index of -1 sets every bit of the field: index 15 and profile bits 11.
    header[2] = static_cast<uint8_t>((static_cast<uint32_t>(0x10 | index) << 2) |
                                     ((static_cast<uint32_t>(channels) >> 2) & 1));
    header[3] = static_cast<uint8_t>((static_cast<uint32_t>(channels) << 6) | ((total >> 11) & 3));
    header[4] = static_cast<uint8_t>(total >> 3);
    header[5] = static_cast<uint8_t>((static_cast<uint32_t>(total) << 5) | 0x1F);
    header[6] = 0xFC;
    return 0;
}

int32_t kx_adts_split_frames(int32_t length, int32_t codec, MBUFFER* queue) {
    if (queue == nullptr || MBUFFERCount(queue) <= 0) {
        return -1;
    }
    const uint8_t* data = MBUFFERBackData(queue);
    // Data that is not recognisably ADTS is kept whole as one frame, and only the bytes past the
    // payload are separated.
    if (codec != 200 || length <= 3 || data == nullptr || data[0] != 0xFF || data[1] < 0xF0) {
        cutBack(length, queue);
        return 1;
    }
    const int64_t clock = MBUFFERGetTimeBase(queue);
    int32_t frames = 1;
    // Counts the payload bytes still in the newest frame. The frame itself may be longer, as it
    // can also hold the start of the next PES.
    int32_t remaining = length;
    for (;;) {
        data = MBUFFERBackData(queue);
        if (remaining < 7 || data[0] != 0xFF || (data[1] & 0xF0) != 0xF0) {
            break;
        }
        const int32_t index = (data[2] >> 2) & 0x0F;
        const int32_t frameLength = ((data[3] & 3) << 11) | (data[4] << 3) | (data[5] >> 5);
        const int32_t blocks = data[6] & 3;
        // A length below 7 could not even cover the header, and an index from 13 up would make the
        // divisor below zero. A frame that reaches the payload's end needs no cut: with 200 and
        // 300 bytes in a 500-byte payload, the second pass sees 300 >= 300 and stops at two
        // frames.
        if (frameLength < 7 || index >= 13 || frameLength >= remaining ||
            MBUFFERIsFull(queue)) {
            break;
        }
        MBUFFERFrameInfo info{};
        // The record is copied before the cut, because afterwards the newest frame is the
        // remainder, which then needs the times of the piece in front of it.
        MBUFFERGetBackInfo(&info, queue);
        if (MBUFFERShrinkBack(frameLength, queue) != 0) {
            break;
        }
        // The duration comes from the header of the frame just cut off. With a time base of 90000,
        // one block at 48000 Hz adds 90000 * 1024 / 48000 = 1920.
        info.timestamp += clock * (blocks + 1) * 1024 / kx_aac_sample_rate(index);
        info.timestamp2 = info.timestamp;
        MBUFFERFrameSetBit28(1, &info);
        MBUFFERSetBackInfo(&info, queue);
        remaining -= frameLength;
        ++frames;
    }
    cutBack(remaining, queue);
    return frames;
}

int32_t kx_h26x_split_frame(int32_t mode, int32_t length, int32_t codec, MBUFFER* queue) {
    if (queue == nullptr || MBUFFERBackInfo(queue) == nullptr || MBUFFERCount(queue) <= 0) {
        return -1;
    }
    const bool h265 = codec == 101;
    // The searches below are bounded by remaining, so it must never exceed what the frame really
    // holds.
    int32_t remaining = length < MBUFFERBackSize(queue) ? length : MBUFFERBackSize(queue);
    int32_t frames = 1;
    if (mode == 1) {
        // Once the queue holds more than 125 frames the splitting stops, and units not yet
        // separated stay in front of the picture.
        while (MBUFFERCount(queue) <= 125) {
            const uint8_t* data = MBUFFERBackData(queue);
            int32_t header = 0;
            const int32_t type = h265 ? kx_h265_next_nal_type(data, &header, remaining)
                                      : kx_h264_next_nal_type(data, &header, remaining);
            if (type < 0 || !isParameterUnit(type, codec)) {
                break;
            }
            int32_t nextHeader = 0;
            const int32_t next = h265 ? kx_h265_next_nal_type(data + header, &nextHeader,
                                                              remaining - header)
                                      : kx_h264_next_nal_type(data + header, &nextHeader,
                                                              remaining - header);
            // A parameter unit with nothing after it is not split off; it stays in the newest
            // frame, which gets type 0 below.
            if (next < 0) {
                break;
            }
            // The next start code begins at the header byte or directly after it, so the unit has
            // no content. Dropping everything up to the header makes the next pass find the
            // following unit, and no frame is added.
            if (nextHeader <= 4) {
                MBUFFERBackSkipHead(header, queue);
                remaining -= header;
                continue;
            }
            // nextHeader counts from this unit's header, and the three bytes taken off are the
            // next start code. Zeros before that code go with the following unit: in 00 00 00 01
            // 67 64 00 1F 00 00 00 01 68, header is 4, nextHeader is 8, and end drops from 9 to 8,
            // so the rest begins with a full four-byte code.
            int32_t end = header + nextHeader - 3;
            while (end > header && data[end - 1] == 0) {
                --end;
            }
            // This copy is taken before type 1 is set, so the remainder inherits the times without
            // the configuration type.
            MBUFFERFrameInfo info{};
            MBUFFERGetBackInfo(&info, queue);
            // The split publishes the parameter sets as a frame of their own, which the consumer
            // may take at once: their slot is typed while it is still the newest (which only the
            // producer touches). A failed split leaves the loop, and the type is set again below.
            MBUFFERFrameSetType(1, MBUFFERBackInfo(queue));
            if (MBUFFERShrinkBack(end, queue) != 0) {
                break;
            }
            MBUFFERSetBackInfo(&info, queue);
            remaining -= end;
            ++frames;
        }
        MBUFFERFrameSetType(0, MBUFFERBackInfo(queue));
    } else if (mode == 2 && !h265) {
        const uint8_t* cursor = MBUFFERBackData(queue);
        for (int32_t i = 0; i + 3 < remaining; ++i) {
            const int type = cursor[i + 3] & 0x1F;
            if (cursor[i] == 0 && cursor[i + 1] == 0 && cursor[i + 2] == 1 && type >= 1 &&
                type <= 5) {
                int32_t from = i;
                // Keeps the leading zero of a four-byte start code, so the slice does not lose
                // part of its prefix.
                if (from > 0 && cursor[from - 1] == 0) {
                    --from;
                }
                MBUFFERBackSkipHead(from, queue);
                remaining -= from;
                break;
            }
        }
    }
    // This must come last: remaining is now the payload's share of the newest frame, after all
    // cuts and skipped bytes.
    cutBack(remaining, queue);
    return frames;
}

int32_t kx_h26x_is_key_frame(int32_t offset, int32_t length, int32_t codec, MBUFFER* queue) {
    if (queue == nullptr || MBUFFERCount(queue) <= 0 || offset < 0 || length < 0) {
        return 0;
    }
    const int32_t size = MBUFFERBackSize(queue);
    if (offset >= size) {
        return 0;
    }
    // Comparing with size - offset avoids adding offset and length, a sum that could overflow.
    const int32_t n = length < size - offset ? length : size - offset;
    return keyFrameOf(MBUFFERBackData(queue) + offset, n, codec);
}

int32_t kx_h26x_is_key_frame_at(int32_t index, int32_t codec, MBUFFER* queue) {
    if (queue == nullptr || index < 0 || index >= MBUFFER_SLOTS) {
        return 0;
    }
    // Only stored frames count: the index must lie between the read and the write index.
    const int32_t r = queue->readIndex.load(std::memory_order_acquire);
    const int32_t w = queue->writeIndex.load(std::memory_order_acquire);
    // Distances are measured forward from the read index so that a wrapped queue works. In a ring
    // of 8 with r = 6 and w = 2, index 1 has distance 3 and is below the count of 4, while index 2
    // has distance 4 and is refused. An empty queue has a count of 0 and refuses every index.
    const int32_t distance = (index - r + MBUFFER_SLOTS) % MBUFFER_SLOTS;
    if (distance >= (w - r + MBUFFER_SLOTS) % MBUFFER_SLOTS) {
        return 0;
    }
    const uint8_t* data;
    int32_t length;
    // An external queue keeps a pointer and a length for each slot; otherwise the slot holds start
    // and end offsets into one shared buffer.
    if (queue->external) {
        data = queue->extData[index];
        length = queue->extLen[index];
    } else {
        const int32_t s = queue->start[index].load(std::memory_order_relaxed);
        data = queue->data + s;
        length = queue->end[index].load(std::memory_order_relaxed) - s;
    }
    return keyFrameOf(data, length, codec);
}

int32_t kx_h26x_newest_is_key_frame(int32_t codec, MBUFFER* queue) {
    if (queue == nullptr || MBUFFERCount(queue) <= 0) {
        return 0;
    }
    return keyFrameOf(MBUFFERBackData(queue), MBUFFERBackSize(queue), codec);
}

int32_t kx_h26x_classify_front(int32_t codec, MBUFFER* queue, const uint8_t** data,
                               int32_t* length) {
    if (queue == nullptr || data == nullptr || length == nullptr || MBUFFERCount(queue) <= 0) {
        return 0;
    }
    const uint8_t* cursor = MBUFFERFrontData(queue);
    const uint8_t* const front = cursor;
    int32_t size = MBUFFERFrontSize(queue);
    // For units other than slices, size comes back as the unit's end counted from the front of the
    // frame. The bytes the cursor moved are therefore subtracted to get the length from the header
    // byte. Both outputs are also set for a unit of class 0, but not when there is no start code.
    const int32_t type =
        codec == 101 ? kx_h265_next_nal(&cursor, &size) : kx_h264_next_nal(&cursor, &size);
    if (type < 0) {
        return 0;
    }
    *data = cursor;
    *length = size - static_cast<int32_t>(cursor - front);
    if (codec == 101) {
        switch (type) {
            case 33: return 1;
            case 34: return 2;
            case 35: return 3;
            case 39: case 40: return 4;
            case 32: return 5;
            default: return 0;
        }
    }
    switch (type) {
        case 7: return 1;
        case 8: return 2;
        case 9: return 3;
        case 6: return 4;
        default: return 0;
    }
}

// Fields are read at fixed offsets, which presumes a 16-byte format chunk with the data chunk
// right behind it. The ids are copied for the caller to compare, not checked here.
int32_t kx_wav_parse_header(const uint8_t* data, int32_t size, KXWavHeader* header) {
    if (data == nullptr || header == nullptr || size < 44) {
        return -1;
    }
    std::memcpy(header->chunkId, data, 4);
    header->riffSize = le32(data + 4);
    std::memcpy(header->formType, data + 8, 4);
    std::memcpy(header->formatChunkId, data + 12, 4);
    header->formatChunkSize = le32(data + 16);
    header->formatTag = le16(data + 20);
    header->channels = le16(data + 22);
    header->sampleRate = le32(data + 24);
    header->bitRate = le32(data + 28) * 8;
    header->blockAlign = le16(data + 32);
    header->bitsPerSample = le16(data + 34);
    std::memcpy(header->dataChunkId, data + 36, 4);
    header->dataSize = le32(data + 40);
    return 0;
}

int32_t kx_wav_codec(const KXWavHeader* header) {
    if (header == nullptr) {
        return -1;
    }
    switch (header->formatTag) {
        // The sample width decides only for tag 1; the other tags name their codec alone.
        case 1:
            switch (header->bitsPerSample) {
                case 8: return 212;
                case 16: return 214;
                case 32: return 218;
                default: return -1;
            }
        case 6: return 210;
        case 7: return 211;
        case 17: return 233;
        case 69: return 231;
        default: return -1;
    }
}

int32_t kx_stream_bitrate(MBUFFER* queue) {
    if (queue == nullptr) {
        return 0;
    }
    const int32_t r = queue->readIndex.load(std::memory_order_acquire);
    const int32_t w = queue->writeIndex.load(std::memory_order_acquire);
    if (r == w) {
        return 0;
    }
    int64_t total = 0;
    // Walks from the oldest frame up to, but not including, the write index, wrapping at the end
    // of the ring.
    for (int32_t i = r; i != w; i = (i + 1) % MBUFFER_SLOTS) {
        total += queue->external ? queue->extLen[i]
                                 : queue->end[i].load(std::memory_order_relaxed) -
                                       queue->start[i].load(std::memory_order_relaxed);
    }
    const int64_t first = queue->info[r].timestamp;
    const int64_t last = queue->info[MBUFFERPrevIndex(w)].timestamp;
    // A single frame has equal first and last times, so this also keeps the division below from
    // dividing by zero.
    if (last - first <= 0) {
        return 0;
    }
    // For example, 250000 bytes over a timestamp span of 2 give 2000000 / 2000 = 1000.
    return static_cast<int32_t>(total * 8 / ((last - first) * 1000));
}

int32_t kx_ts_write_private_packet(uint8_t* packet, uint8_t tableId) {
    if (packet == nullptr) {
        return -1;
    }
    std::memset(packet, 0xFF, 188);
    packet[0] = 0x47;
    // These two bytes form PID 0x1FFF with the payload-start bit clear. The next one marks a
    // packet with payload only and continuity counter 0.
    packet[1] = 0x1F;
    packet[2] = 0xFF;
    packet[3] = 0x10;
    packet[4] = tableId;
    // The offset just behind the table id, where the caller can go on writing over the 0xFF
    // filling.
    return 5;
}
