/*
 * Turns words and counts from server replies into the bits, indexes and bounded arrays that device
 * records hold. Capability words and extra-stream words are looked up in fixed tables by exact
 * match, while category tests look only at a prefix and ignore case. The functions that add to a
 * record check the count against the array's capacity before they write, so a long reply loses its
 * surplus entries instead of running past the array. They keep no state of their own: each array's
 * count lives beside it in the caller's record and must start at zero, which a value-initialised
 * or cleared record ensures.
 */
#include "comm/server/kxwzorvarecords.h"

#include <strings.h>

#include <cstring>

#include "util/base/kxwlog.h"

namespace {

struct WordBit {
    const char* word;
    uint32_t bit;
};

// There is no "localRtspNetAdapt" here, so that word in a playback list yields 0, though the
// preview table knows it.
constexpr WordBit kPlaybackWays[] = {
    {"local", KXWZORVA_WAY_LOCAL},
    {"p2p", KXWZORVA_WAY_P2P},
    {"relay", KXWZORVA_WAY_RELAY},
};
constexpr WordBit kPreviewWays[] = {
    {"local", KXWZORVA_WAY_LOCAL},
    {"p2p", KXWZORVA_WAY_P2P},
    {"relay", KXWZORVA_WAY_RELAY},
    {"localRtspNetAdapt", KXWZORVA_WAY_LOCAL_RTSP_NET_ADAPT},
};
constexpr WordBit kDownloadKinds[] = {
    {"video", KXWZORVA_DOWNLOAD_VIDEO},
    {"picture", KXWZORVA_DOWNLOAD_PICTURE},
    {"videoRange", KXWZORVA_DOWNLOAD_VIDEO_RANGE},
    {"pictureRange", KXWZORVA_DOWNLOAD_PICTURE_RANGE},
    {"condenseVideo", KXWZORVA_DOWNLOAD_CONDENSE_VIDEO},
    {"thumbnail", KXWZORVA_DOWNLOAD_THUMBNAIL},
};
// A word's position is the number returned for it, so reordering or inserting words changes the
// meaning of stored kinds.
constexpr const char* kExstreamWords[] = {"thirdStream", "forthStream", "jpegStream", "iveStream",
                                          "singleStream"};

template <size_t N>
uint32_t bitOf(const WordBit (&table)[N], const char* word) {
    // Null and unknown words both give 0, so a caller can OR the result into a bit set without
    // testing it first.
    if (word == nullptr) {
        return 0;
    }
    for (const WordBit& entry : table) {
        if (std::strcmp(entry.word, word) == 0) {
            return entry.bit;
        }
    }
    return 0;
}

bool hasPrefixNoCase(const char* text, const char* prefix) {
    // Only the prefix's length is compared: "NVR-16" matches "nvr", but "nv" does not, as its NUL
    // differs from the "r".
    return text != nullptr && strncasecmp(text, prefix, std::strlen(prefix)) == 0;
}

}  // namespace

int KXWZorvaIsRecorderCategory(const char* category) {
    return hasPrefixNoCase(category, "nvr") ? 1 : 0;
}

int KXWZorvaIsVideoPointCategory(const char* category) {
    return hasPrefixNoCase(category, "videoPoint") ? 1 : 0;
}

uint32_t KXWZorvaPlaybackWayBit(const char* word) {
    return bitOf(kPlaybackWays, word);
}

uint32_t KXWZorvaPreviewWayBit(const char* word) {
    return bitOf(kPreviewWays, word);
}

uint32_t KXWZorvaDownloadKindBit(const char* word) {
    return bitOf(kDownloadKinds, word);
}

int KXWZorvaExstreamIndex(const char* word) {
    if (word == nullptr) {
        return -1;
    }
    for (int i = 0; i < static_cast<int>(sizeof(kExstreamWords) / sizeof(kExstreamWords[0])); ++i) {
        if (std::strcmp(kExstreamWords[i], word) == 0) {
            return i;
        }
    }
    return -1;
}

int KXWZorvaClampCount(int count, int capacity, const char* dropLog) {
    if (count <= 0) {
        return 0;
    }
    if (count > capacity) {
        if (dropLog != nullptr) {
            // The line goes in as an argument, not as the format, so a percent sign in it prints
            // literally.
            KXWLogPrint(1, 2, "%s", dropLog);
        }
        return capacity;
    }
    return count;
}

int KXWZorvaDeviceSetExstreams(KXWZorvaDevice_s* device, const int32_t* kinds, int count) {
    if (device == nullptr || (count > 0 && kinds == nullptr)) {
        return -1;
    }
    // Only the kept entries are read from the source. The region reader relies on this: for 10
    // readable kinds it passes an array of 8 with count 10, which stores 8 and logs the drop.
    const int kept =
        KXWZorvaClampCount(count, KXWZORVA_MAX_EXSTREAMS, "device has too many exstreams\n");
    for (int i = 0; i < kept; ++i) {
        device->aiExstreams[i] = kinds[i];
    }
    // With a count of zero or less, a null source is accepted and the list becomes empty; old
    // values stay in the array beyond the new count.
    device->iExstreamCount = kept;
    return 0;
}

int KXWZorvaDeviceAddPermission(KXWZorvaDevice_s* device, int32_t code) {
    // The count is also the next free index: at 31 the code goes into the last place and the count
    // becomes 32, after which calls return -1. Duplicates are not filtered.
    if (device == nullptr || device->iPermissionCount < 0 ||
        device->iPermissionCount >= KXWZORVA_MAX_PERMISSIONS) {
        return -1;
    }
    device->aiPermissions[device->iPermissionCount++] = code;
    return 0;
}

int KXWZorvaAddVersion(char (*table)[KXWZORVA_VERSION_SIZE], int32_t* count, const char* text) {
    // The pointer type carries the row width but not the number of rows, so the table must have
    // KXWZORVA_MAX_VERSIONS rows for this bound to hold.
    if (table == nullptr || count == nullptr || *count < 0 || *count >= KXWZORVA_MAX_VERSIONS) {
        return -1;
    }
    KXWZorvaCopyText(table[*count], KXWZORVA_VERSION_SIZE, text);
    // A null text still takes a row, left empty by the copy.
    ++*count;
    return 0;
}

int KXWZorvaAddListEntry(int32_t* list, int32_t* count, int32_t value) {
    if (list == nullptr || count == nullptr || *count < 0 || *count >= KXWZORVA_MAX_VERSIONS) {
        return -1;
    }
    list[(*count)++] = value;
    return 0;
}

// Fields are reset one by one because the record contains a list object, whose internals a memset
// over the whole struct would overwrite. A field added to the record needs its own reset here.
void KXWZorvaDeviceClear(KXWZorvaDevice_s* device) {
    if (device == nullptr) {
        return;
    }
    device->channels.Clear();
    KXWZorvaDevice_s& d = *device;
    // Texts are wiped whole, the old password included, so nothing of the old device stays.
    auto wipe = [](auto& field) { std::memset(field, 0, sizeof(field)); };
    wipe(d.szDevId);
    wipe(d.szDeviceName);
    wipe(d.szPassword);
    wipe(d.szParentId);
    wipe(d.szProjectId);
    wipe(d.szRegionId);
    wipe(d.szCategory);
    wipe(d.szDeviceType);
    wipe(d.szDeviceModel);
    wipe(d.szFirmVersion);
    wipe(d.szHardVersion);
    wipe(d.szMac);
    wipe(d.szIp);
    wipe(d.szProtocol);
    wipe(d.szCloudStorageVersion);
    d.iStatus = 0;
    d.iIpcNum = 0;
    d.iChannel = 0;
    d.iRemoved = 0;
    std::memset(d.aiPermissions, 0, sizeof(d.aiPermissions));
    d.iPermissionCount = 0;
    d.iMediaEncrypt = 0;
    d.iAuthEncrypt = 0;
    d.iMsgPush = 0;
    d.uPlaybackWays = 0;
    d.uPreviewWays = 0;
    d.uDownloadKinds = 0;
    std::memset(d.aiExstreams, 0, sizeof(d.aiExstreams));
    d.iExstreamCount = 0;
    std::memset(d.aszStreamingVersions, 0, sizeof(d.aszStreamingVersions));
    d.iStreamingVersionCount = 0;
    std::memset(d.aszRelayVersions, 0, sizeof(d.aszRelayVersions));
    d.iRelayVersionCount = 0;
    std::memset(d.aszP2pVersions, 0, sizeof(d.aszP2pVersions));
    d.iP2pVersionCount = 0;
}
