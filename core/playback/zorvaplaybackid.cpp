/*
 * Fills, copies, compares and exports the channel id record. Both id texts are written through
 * copyText, so they stay terminated and zero-padded to the end of their arrays. Constructing,
 * copying and clearing leave the reserved bytes at zero, and ToServerForm fills them on demand
 * from the two texts.
 */
#include "core/playback/zorvaplaybackid.h"

#include <cstring>

namespace {

// Copies as much of the text as fits, always terminated.
void copyText(char* out, size_t size, const char* text) {
    const size_t n = text != nullptr ? strnlen(text, size - 1) : 0;
    std::memcpy(out, text != nullptr ? text : "", n);
    // Clears what a longer earlier text left behind: "ab" in a 65-byte field is followed by 63
    // zero bytes.
    std::memset(out + n, 0, size - n);
}

}  // namespace

ZorvaPlaybackID::ZorvaPlaybackID(const char* videoId, const char* storageId) : flag(0) {
    copyText(videoDevId, sizeof(videoDevId), videoId);
    copyText(storageDevId, sizeof(storageDevId), storageId);
    std::memset(reserved, 0, sizeof(reserved));
}

ZorvaPlaybackID::ZorvaPlaybackID(const ZorvaPlaybackID& other) : ZorvaPlaybackID() {
    Copy(this, &other);
}

ZorvaPlaybackID& ZorvaPlaybackID::operator=(const ZorvaPlaybackID& other) {
    // Copying a record onto itself would keep the ids but zero the reserved bytes.
    if (this != &other) {
        Copy(this, &other);
    }
    return *this;
}

void ZorvaPlaybackID::Copy(ZorvaPlaybackID* destination, const ZorvaPlaybackID* source) {
    if (destination == nullptr || source == nullptr) {
        return;
    }
    CopyIds(destination, source);
    destination->flag = source->flag;
    std::memset(destination->reserved, 0, sizeof(destination->reserved));
}

void ZorvaPlaybackID::CopyIds(ZorvaPlaybackID* destination, const ZorvaPlaybackID* source) {
    // memcpy must not get overlapping ranges, so the same record is left alone.
    if (destination == nullptr || source == nullptr || destination == source) {
        return;
    }
    copyText(destination->videoDevId, sizeof(destination->videoDevId), source->videoDevId);
    copyText(destination->storageDevId, sizeof(destination->storageDevId), source->storageDevId);
}

void ZorvaPlaybackID::Clear() {
    std::memset(videoDevId, 0, sizeof(videoDevId));
    std::memset(storageDevId, 0, sizeof(storageDevId));
    flag = 0;
    std::memset(reserved, 0, sizeof(reserved));
}

// The flag does not count: ids that differ only there are equal.
bool ZorvaPlaybackID::operator==(const ZorvaPlaybackID& other) const {
    return std::strncmp(videoDevId, other.videoDevId, sizeof(videoDevId)) == 0 &&
           std::strncmp(storageDevId, other.storageDevId, sizeof(storageDevId)) == 0;
}

bool ZorvaPlaybackID::operator<(const ZorvaPlaybackID& other) const {
    return std::strncmp(videoDevId, other.videoDevId, sizeof(videoDevId)) < 0;
}

const char (*ZorvaPlaybackID::ToServerForm())[64] {
    std::memset(reserved, 0, sizeof(reserved));
    // 63 characters and the terminator in each 64-byte text the server form is read as.
    const size_t video = strnlen(videoDevId, ZORVA_PLAYBACK_SERVER_VIDEO_SIZE - 1);
    std::memcpy(reserved, videoDevId, video);
    const size_t storage = strnlen(storageDevId, ZORVA_PLAYBACK_SERVER_VIDEO_SIZE - 1);
    std::memcpy(reserved + ZORVA_PLAYBACK_SERVER_VIDEO_SIZE, storageDevId, storage);
    // Points into this record, so it holds until the record is copied over, cleared or destroyed.
    return reinterpret_cast<const char(*)[64]>(reserved);
}
