#pragma once

#include <cstddef>
#include <cstdint>

// Records of the cloud storage's events, segment indexes and media keys, filled by the
// management client's readers ("index" and "skm" methods) into arrays the caller sizes and owns.

constexpr int KXWCLOUDSTORAGE_URL_SIZE = 256;
constexpr int KXWCLOUDSTORAGE_SNAPSHOT_URL_SIZE = 512;
constexpr int KXWCLOUDSTORAGE_KEY_SIZE = 64;
// An auth of up to 256 characters and its terminator.
constexpr int KXWCLOUDSTORAGE_AUTH_SIZE = 257;
constexpr int KXWCLOUDSTORAGE_MEDIA_KEY_SIZE = 1024;
// The calendar task gives each "dateList" date a buffer of this size.
constexpr int KXWCLOUDSTORAGE_DATE_SIZE = 16;

// One event of the cloud storage (an entry of "eventList"). The caller zero-fills an array of
// them; one record type serves the reader and the index cache.
struct KXWCloudStorageEvent_s {
    int64_t lLeading;    // not written by the reply
    int64_t lTimestamp;  // ms since 1970
    int64_t lFileSize;
    int32_t iReserved;    // set to 0 by the reader
    int32_t iDuration;    // ms
    int32_t iSpare;       // not written
    uint32_t uEventType;  // bit n for each event type n, 0 < n < 32
    char szBaseUrl[KXWCLOUDSTORAGE_URL_SIZE];
    char szSnapshotUrl[KXWCLOUDSTORAGE_SNAPSHOT_URL_SIZE];
    char szEncryptionKey[KXWCLOUDSTORAGE_KEY_SIZE];
};
static_assert(sizeof(KXWCloudStorageEvent_s) == 872, "the event record's layout is shared");

// One media segment of an event's or an alarm clip's index (element i of the reply arrays).
struct KXWCloudStorageEventIndex_s {
    int32_t iTimestamp;
    int32_t iOffset;
    int32_t iSize;
    int32_t iFrameType;  // 0 "I", 1 "VI"
    char szUrl[KXWCLOUDSTORAGE_URL_SIZE];
    char szAuth[KXWCLOUDSTORAGE_AUTH_SIZE];
};

// The media key area of the cloud-storage data source: the reader writes the key type and the
// key and IV texts (hexadecimal); the leading word belongs to the caller.
struct KXWCloudStorageMediaKey_s {
    int32_t iOwner;
    int32_t iType;
    char szDecryptKey[KXWCLOUDSTORAGE_MEDIA_KEY_SIZE];
    char szIv[KXWCLOUDSTORAGE_MEDIA_KEY_SIZE];
};
