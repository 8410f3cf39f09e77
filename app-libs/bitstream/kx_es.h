#pragma once

#include <cstdint>

struct MBUFFER;

// Helpers shared by the transport-stream writer and reader, the demultiplexers and the MP4 code:
// codec ids against MPEG-TS stream types, the MPEG-2 CRC-32, the AAC sampling-rate table and
// the ADTS header, the cutting of PES payloads into access units inside an MBUFFER queue,
// key-frame detection, WAV headers and a bit-rate estimate. Codec ids are the player's
// (100 H.264, 101 H.265, 200-202 AAC, 210/211 G.711, 220 WAV-framed audio, 240 MPEG audio).

// Stream type of a codec, -1 when it has none. The writer's form stores the byte and returns 0
// (-1, nothing stored, for a codec without one).
int32_t kx_codec_to_ts_stream_type(int32_t codec);
int32_t kx_codec_to_ts_stream_type(int32_t codec, uint8_t* streamType);
// Codec of a stream type (0x0F gives 200), -1 when unknown.
int32_t kx_ts_stream_type_to_codec(int32_t streamType);

// CRC-32/MPEG-2 computed on a byte-swapped table: storing the result least significant byte
// first gives the big-endian CRC_32 field of a section. A negative length counts as 0.
uint32_t kx_mpeg_crc32(const uint8_t* data, int32_t length);

// Index 0-12 of a sampling rate in the MPEG-4 table, -1 when absent.
int32_t kx_aac_sample_rate_index(int32_t rate);
// The rate of an index: the table for 0-15 (13-15 give 0), 8000 for any other index.
int32_t kx_aac_sample_rate(int32_t index);

// The 7-byte ADTS header (AAC LC, no CRC) for `length` payload bytes; always 0. A rate outside
// the table writes index 15.
int32_t kx_adts_build_header(int32_t length, int32_t sampleRate, int32_t channels,
                             uint8_t* header);

// The newest frame of the queue holds one PES payload of `length` bytes; bytes after it become a
// new newest frame. AAC (codec 200) that
// starts with an ADTS sync word is cut into one frame per ADTS frame, each later one timed
// (number_of_raw_data_blocks + 1) x 1024 samples after the one before, key flag set; the split
// stops at a frame_length below 7, a sampling index 13-15 or a full queue, the rest staying in
// the last frame. Anything else is cut to `length`. Returns the number of frames the payload
// became, -1 without a newest frame.
int32_t kx_adts_split_frames(int32_t length, int32_t codec, MBUFFER* queue);

// The newest frame holds one video PES payload of `length` bytes (codec 100 or 101); bytes after
// it become a new newest frame. Mode 0
// cuts it to `length`; mode 1 moves each leading parameter-set/SEI/delimiter unit into a
// configuration frame of its own (media type 1, same times) while the queue holds at most 125
// frames; mode 2 (H.264) drops everything before the first slice. Returns the number of frames
// the payload became, -1 without a newest frame record. A consumer may take frames meanwhile:
// each frame the split publishes has its final record before it is published (the newest frame
// is left to the producer).
int32_t kx_h26x_split_frame(int32_t mode, int32_t length, int32_t codec, MBUFFER* queue);

// 1 when the bytes hold an IDR picture before any other picture (H.264 type 5 with nal_ref_idc
// != 0; H.265 type 19), else 0. kx_h26x_is_key_frame looks at `length` bytes from `offset` in
// the newest frame.
int32_t kx_h26x_is_key_frame(int32_t offset, int32_t length, int32_t codec, MBUFFER* queue);
int32_t kx_h26x_is_key_frame_at(int32_t index, int32_t codec, MBUFFER* queue);
int32_t kx_h26x_newest_is_key_frame(int32_t codec, MBUFFER* queue);

// Class of the oldest frame's first NAL unit: 1 SPS, 2 PPS, 3 access-unit delimiter, 4 SEI,
// 5 VPS, 0 other or none; data and length are moved to the unit (the NAL iteration's rules).
int32_t kx_h26x_classify_front(int32_t codec, MBUFFER* queue, const uint8_t** data,
                               int32_t* length);

struct KXWavHeader {
    char chunkId[4];
    uint32_t riffSize;
    char formType[4];
    char formatChunkId[4];
    uint32_t formatChunkSize;
    uint16_t formatTag;
    uint16_t channels;
    uint32_t sampleRate;
    uint32_t bitRate;  // byte rate x 8
    uint16_t blockAlign;
    uint16_t bitsPerSample;
    char dataChunkId[4];
    uint32_t dataSize;
};

// Fills the record from 44 little-endian bytes; -1 when fewer are given.
int32_t kx_wav_parse_header(const uint8_t* data, int32_t size, KXWavHeader* header);
// PCM with 8/16/32 bits -> 212/214/218; 6 -> 210; 7 -> 211; 17 -> 233; 69 -> 231; else -1.
int32_t kx_wav_codec(const KXWavHeader* header);

// total bytes x 8 / ((last - first) x 1000) over the queued frames' timestamps; 0 when the span
// is not positive or the queue is null.
int32_t kx_stream_bitrate(MBUFFER* queue);

// Fills a 188-byte packet with 0xFF, writes 47 1F FF 10 and the table id; returns 5.
int32_t kx_ts_write_private_packet(uint8_t* packet, uint8_t tableId);
