#pragma once

#include <cstdint>

// The channel id of every playback search: the channel's device id on the management server and
// the storage that keeps its recordings (empty when the device records itself). A plain record
// of 323 bytes, copied by value.
constexpr int ZORVA_PLAYBACK_ID_TEXT_SIZE = 65;
constexpr int ZORVA_PLAYBACK_ID_RESERVED_SIZE = 192;
// The server form in the reserved bytes: the video device id in the first 64, the storage
// device id in the next 128.
constexpr int ZORVA_PLAYBACK_SERVER_VIDEO_SIZE = 64;
constexpr int ZORVA_PLAYBACK_SERVER_STORAGE_SIZE = 128;

struct ZorvaPlaybackID {
    // Null texts give empty ids; the flag and the reserved bytes start at 0.
    ZorvaPlaybackID(const char* videoId = nullptr, const char* storageId = nullptr);
    ZorvaPlaybackID(const ZorvaPlaybackID& other);
    ZorvaPlaybackID& operator=(const ZorvaPlaybackID& other);

    // Both ids and the flag; the destination's reserved bytes are zeroed.
    static void Copy(ZorvaPlaybackID* destination, const ZorvaPlaybackID* source);
    // The two texts only; nothing when both are the same record.
    static void CopyIds(ZorvaPlaybackID* destination, const ZorvaPlaybackID* source);
    void Clear();
    // Both texts equal.
    bool operator==(const ZorvaPlaybackID& other) const;
    bool operator!=(const ZorvaPlaybackID& other) const { return !(*this == other); }
    // By the video device id alone.
    bool operator<(const ZorvaPlaybackID& other) const;
    // Writes the server form into the reserved bytes and returns it as the two texts that the
    // single-channel search reads (each cut to 63 characters).
    const char (*ToServerForm())[64];

    char videoDevId[ZORVA_PLAYBACK_ID_TEXT_SIZE];
    char storageDevId[ZORVA_PLAYBACK_ID_TEXT_SIZE];
    uint8_t flag;
    char reserved[ZORVA_PLAYBACK_ID_RESERVED_SIZE];
};
static_assert(sizeof(ZorvaPlaybackID) == 323, "the playback id is a 323-byte record");
