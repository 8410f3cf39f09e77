/*
 * Converts device records between their in-memory fields and a JSON form, and answers capability
 * questions from the fields. There are two ways out, a cJSON tree and direct text, and two ways
 * in: a tolerant reader that finds keys by name, and a strict cursor that accepts only the exact
 * text the direct writer makes. The strict path builds complete records first and hands them over
 * only when the whole text has matched, so a caller can fall back to the tolerant one. Key names
 * and their order are shared by both writers and the strict reader and have to change together.
 * Capability checks read the fixed-size lists through their stored counts, which are clamped
 * before use.
 */
#include "records/zorvaregiondevice.h"

#include <cjson/cJSON.h>

#include <strings.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "util/base/kxwstring.h"
#include "util/store/kxjson.h"

namespace {

// Compared whole and with letter case against a storage's pcProtocol.
constexpr char kMultitrans[] = "multitrans";
// Asked of the P2P, relay and stream lists alike; an entry equal to it is enough.
constexpr char kPipeVersion2[] = "2.0";
// An inclusive lower bound: a version of exactly "1.0" passes.
constexpr char kCloudStorageMinimum[] = "1.0";

// A fixed-width field as a text, never read past its width.
std::string fieldText(const char* field, size_t size) {
    // strnlen stops at the field's width, so a field whose bytes are all used, with no NUL among
    // them, still gives a bounded string.
    return std::string(field, strnlen(field, size));
}

// Takes the width from the array's type, so a call on a whole field cannot pass a size that
// disagrees with its declaration.
template <size_t N>
std::string fieldText(const char (&field)[N]) {
    return fieldText(field, N);
}

// Cuts the text to N - 1 bytes so that the NUL has room: a 64-byte field keeps at most 63. A null
// text counts as length 0 and leaves an empty field.
template <size_t N>
void copyField(char (&field)[N], const char* text) {
    const size_t length = text == nullptr ? 0 : strnlen(text, N - 1);
    if (length > 0) {
        std::memcpy(field, text, length);
    }
    field[length] = '\0';
}

// A stored count used as an index bound: never below 0 nor past the array.
int validCount(int32_t count, int limit) {
    // The counts are read from JSON keys of their own and may disagree with the slots really
    // filled. With a limit of 8, -3 gives 0, 5 stays 5 and 12 gives 8.
    return count < 0 ? 0 : (count > limit ? limit : count);
}

// Shared by the three Check...SupportVersion methods. For "2.0", the entries "1.0", "2.0" give 0,
// "1.0", "2.1" give 1, and "1.0" alone gives -1. An empty list or a null version also gives -1, so
// callers test for >= 0 to mean accepted.
int checkVersionList(const char (*list)[ZORVA_REGION_DEVICE_VERSION_SIZE], int32_t count,
                     const char* version) {
    if (version == nullptr) {
        return -1;
    }
    bool equal = false;
    for (int i = 0; i < validCount(count, ZORVA_REGION_DEVICE_VERSIONS); ++i) {
        const std::string entry = fieldText(list[i], ZORVA_REGION_DEVICE_VERSION_SIZE);
        const int order = KXWCompareVersions(entry.c_str(), version);
        // One newer entry settles the answer, even after an equal one; an equal entry is only
        // remembered, because a newer one may still follow.
        if (order > 0) {
            return 1;
        }
        if (order == 0) {
            equal = true;
        }
    }
    return equal ? 0 : -1;
}

// Writes all 8 slots whatever the list's count says, empty ones as empty strings. The count goes
// out under its own key, and the strict reader relies on there being exactly 8 entries.
void writeVersions(KXJsonWriter& writer, const char* name,
                   const char (*list)[ZORVA_REGION_DEVICE_VERSION_SIZE]) {
    writer.BeginArray(name);
    for (int i = 0; i < ZORVA_REGION_DEVICE_VERSIONS; ++i) {
        cJSON* item =
            cJSON_CreateString(fieldText(list[i], ZORVA_REGION_DEVICE_VERSION_SIZE).c_str());
        // The array owns an item only once it has been added, so one that was refused has to be
        // deleted here.
        if (item != nullptr && !cJSON_AddItemToArray(writer.cursor(), item)) {
            cJSON_Delete(item);
        }
    }
    writer.End();
}

// The text twin of writeVersions: again all 8 slots, so both writers give the same array. Entries
// have no key, hence the null name, and the length is bounded by the slot's width.
void writeVersionsText(KXJsonTextWriter& writer, const char* name,
                       const char (*list)[ZORVA_REGION_DEVICE_VERSION_SIZE]) {
    writer.BeginArray(name);
    for (int i = 0; i < ZORVA_REGION_DEVICE_VERSIONS; ++i) {
        writer.AddString(nullptr, list[i], strnlen(list[i], ZORVA_REGION_DEVICE_VERSION_SIZE));
    }
    writer.EndArray();
}

// Fills slots in order from the string items of the array; other items are skipped.
void readVersions(const cJSON* array, char (*list)[ZORVA_REGION_DEVICE_VERSION_SIZE]) {
    // A missing key arrives here as null, which cJSON_IsArray rejects, so the list then keeps what
    // it held.
    if (!cJSON_IsArray(array)) {
        return;
    }
    int slot = 0;
    const cJSON* item = nullptr;
    cJSON_ArrayForEach(item, array) {
        if (slot >= ZORVA_REGION_DEVICE_VERSIONS) {
            break;
        }
        // The slot advances only for a string, so the texts are packed together: "1.0", 5, "2.0"
        // fills slots 0 and 1. Slots past the last string keep their earlier contents.
        if (cJSON_IsString(item) && item->valuestring != nullptr) {
            // Leaves one byte of the 16 for the NUL, so a longer version is cut to 15 bytes.
            const size_t length = strnlen(item->valuestring, ZORVA_REGION_DEVICE_VERSION_SIZE - 1);
            std::memcpy(list[slot], item->valuestring, length);
            list[slot][length] = '\0';
            ++slot;
        }
    }
}

// Packs the numbers the way readVersions packs strings: an item that is not a number uses up no
// slot, a ninth number is ignored, and slots not reached keep their values. iExStreamsNum is not
// derived from this; it has its own key.
void readExStreams(const cJSON* array, int32_t (&streams)[ZORVA_REGION_DEVICE_EXSTREAMS]) {
    if (!cJSON_IsArray(array)) {
        return;
    }
    int slot = 0;
    const cJSON* item = nullptr;
    cJSON_ArrayForEach(item, array) {
        if (slot >= ZORVA_REGION_DEVICE_EXSTREAMS) {
            break;
        }
        if (cJSON_IsNumber(item)) {
            streams[slot++] = item->valueint;
        }
    }
}

// The members of the JSON form, in the order ToJson writes them.
enum DeviceMember : size_t {
    // These values index both kDeviceMemberNames and the array of found members in FromJson, so a
    // new member goes at the same position in the enum and in the names. A name left out would be
    // a null pointer that findMembers passes to strcasecmp.
    kDeviceId,
    kParentId,
    kDeviceName,
    kDeviceType,
    kChannelId,
    kPermission,
    kDeviceStatus,
    kMediaEncrypt,
    kAuthEncrypt,
    kMsgPush,
    kPlayback,
    kPreview,
    kDownloadType,
    kExStreams,
    kExStreamsNum,
    kStreamVersions,
    kStreamVersionNum,
    kRelayVersions,
    kRelayVersionNum,
    kP2PVersions,
    kP2PVersionNum,
    kStorageList,
    kMediaEncryptEnable,
    kUsername,
    kPassword,
    kDeviceMembers
};
constexpr const char* kDeviceMemberNames[kDeviceMembers] = {
    "pcDeviceID",
    "pcParentID",
    "pcDeviceName",
    "pcDeviceType",
    "iChannelID",
    "iPermission",
    "iDeviceStatus",
    "bMediaEncrypt",
    "bAuthEncrypt",
    "bMsgPush",
    "iPlayback",
    "iPreview",
    "iDownloadType",
    "piExStreams",
    "iExStreamsNum",
    "ppcStreamSupportVersion",
    "iStreamSupportVersionNum",
    "ppcRelaySupportVersion",
    "iRelaySupportVersionNum",
    "ppcP2PSupportVersion",
    "iP2PSupportVersionNum",
    "storageList",
    "bMediaEncryptEnable",
    "pcUsername",
    "pcPassword",
};
// Paired by position with the names below, like the device members; kStorageMembers is the count.
enum StorageMember : size_t { kStorageType, kStorageId, kStorageName, kProtocol, kStorageMembers };
constexpr const char* kStorageMemberNames[kStorageMembers] = {"iStorageType", "pcStorageId",
                                                              "pcStorageName", "pcProtocol"};

// For each name, the first member of the object that has it (letter case aside), as a look-up
// by name finds it, in one pass over the members instead of one pass per name. The members
// mostly come in the written order, so the name after the last one found is tried first.
template <size_t N>
void findMembers(const cJSON* object, const char* const (&names)[N], const cJSON* (&found)[N]) {
    // Callers pass an uninitialised array; clearing it here makes null mean that the member is
    // absent, which the read helpers accept.
    std::fill(std::begin(found), std::end(found), nullptr);
    size_t next = 0;
    size_t missing = N;
    // Stops as soon as each name has its member, so trailing unknown or repeated keys cost
    // nothing.
    for (const cJSON* item = object->child; item != nullptr && missing > 0; item = item->next) {
        if (item->string == nullptr) {
            continue;
        }
        size_t match = N;
        // next equals N after the last name has matched; the bound keeps names[next] inside the
        // array, and the full scan takes over.
        if (next < N && strcasecmp(item->string, names[next]) == 0) {
            match = next;
        } else {
            // Reached for a key that is missing, unknown or out of order. The scan ends at the
            // first matching name; match stays N when there is none.
            for (size_t i = 0; i < N && match == N; ++i) {
                match = strcasecmp(item->string, names[i]) == 0 ? i : N;
            }
        }
        if (match == N) {
            continue;
        }
        // Moved on even for a repeated key, so the guess follows the object's own order. After a
        // match at index 3, index 4 is tried next.
        next = match + 1;
        // The first of several members with the same name wins, and missing goes down once per
        // name, not once per member.
        if (found[match] == nullptr) {
            found[match] = item;
            --missing;
        }
    }
}

// A string member cut to the field; anything else leaves the field as it is.
template <size_t N>
void readText(const cJSON* item, char (&field)[N]) {
    if (cJSON_IsString(item) && item->valuestring != nullptr) {
        const size_t length = strnlen(item->valuestring, N - 1);
        std::memcpy(field, item->valuestring, length);
        field[length] = '\0';
    }
}

// The member's int value whatever its type (cJSON's saturated int, 0 for a non-number).
void readInt(const cJSON* item, int32_t* out) {
    // A null item means the key is absent, and the field keeps its value. A key that is present
    // with a JSON null still overwrites the field, with 0.
    if (item != nullptr) {
        *out = item->valueint;
    }
}

// A cursor over a text of the written form: each step checks what the writer puts there and
// fails on anything else.
class WrittenForm {
public:
    // The text has to be non-null and NUL-terminated, and to outlive the cursor, which only points
    // into it. The NUL is what stops each step at the end, since no length is kept.
    explicit WrittenForm(const char* text) : at_(text) {}

    bool atEnd() const { return *at_ == '\0'; }
    // Leaves the cursor in place on a mismatch, as key does. text and integer may already have
    // moved when they fail, so a failed read cannot be resumed.
    bool next(char c) {
        if (*at_ != c) {
            return false;
        }
        ++at_;
        return true;
    }
    bool peek(char c) const { return *at_ == c; }
    // `"name":`, the name as written.
    bool key(const char* name) {
        if (*at_ != '"') {
            return false;
        }
        const size_t length = std::strlen(name);
        // The order of the tests keeps the reads inside the text: strncmp fails at an early NUL,
        // so the byte after the name is looked at only when the name matched, and the next one
        // only when that byte is a quote.
        if (std::strncmp(at_ + 1, name, length) != 0 || at_[length + 1] != '"' ||
            at_[length + 2] != ':') {
            return false;
        }
        // Skips the name, its two quotes and the colon: for "iPlayback" that is 9 + 3 = 12 bytes.
        at_ += length + 3;
        return true;
    }
    // A string with the writer's escapes, cut to size - 1 bytes into the field.
    bool text(char* field, size_t size) {
        if (*at_ != '"') {
            return false;
        }
        ++at_;
        size_t length = 0;
        for (;;) {
            // Unsigned, so that UTF-8 bytes of 128 and above are not taken for negative values and
            // refused by the test for control bytes.
            auto c = static_cast<unsigned char>(*at_);
            if (c == '"') {
                ++at_;
                break;
            }
            if (c < 32) {
                return false;  // the end of the text, or a byte the writer escapes
            }
            if (c == '\\') {
                if (!unescape(&c)) {
                    return false;
                }
            } else {
                ++at_;
            }
            // Bytes that do not fit are dropped but still read, so the cursor ends after the
            // closing quote either way. With a size of 16, a 20-byte string stores 15 bytes and
            // the NUL.
            if (length + 1 < size) {
                field[length++] = static_cast<char>(c);
            }
        }
        field[length] = '\0';
        return true;
    }
    // A decimal int as the writer prints it.
    bool integer(int32_t* out) {
        const char* start = at_;
        const bool negative = *at_ == '-';
        if (negative) {
            ++at_;
        }
        int64_t value = 0;
        int digits = 0;
        while (*at_ >= '0' && *at_ <= '9') {
            value = value * 10 + (*at_ - '0');
            ++at_;
            // The longest int, 2147483647, has 10 digits, so an eleventh means the number is out
            // of range. Stopping here also keeps the sum far inside an int64_t.
            if (++digits > 10) {
                return false;
            }
        }
        // Refuses what a printed int never looks like: no digits, a leading zero as in "007" or
        // "-05", or a fraction or exponent. A single "0" passes.
        if (digits == 0 || (digits > 1 && start[negative ? 1 : 0] == '0') || *at_ == '.' ||
            *at_ == 'e' || *at_ == 'E') {
            return false;
        }
        value = negative ? -value : value;
        // The sign is applied before the range test, so -2147483648 is accepted while 2147483648
        // is refused. The output is untouched on failure.
        if (value < INT32_MIN || value > INT32_MAX) {
            return false;
        }
        *out = static_cast<int32_t>(value);
        return true;
    }

private:
    // The escape at the cursor (a backslash): one of the writer's, decoded to its byte.
    bool unescape(unsigned char* c) {
        const char kind = at_[1];
        static constexpr char kKinds[] = "\"\\/bfnrt";
        static constexpr char kBytes[] = "\"\\/\b\f\n\r\t";
        // The two tables run in parallel: 'n' is at index 5 in kKinds, and index 5 of kBytes is
        // the newline. The test for NUL is needed because strchr would otherwise find the table's
        // own terminator.
        if (const char* found = kind != '\0' ? std::strchr(kKinds, kind) : nullptr) {
            *c = static_cast<unsigned char>(kBytes[found - kKinds]);
            at_ += 2;
            return true;
        }
        // \u00XX for a byte below 128 (the writer escapes the control bytes so), never 0.
        if (kind != 'u' || at_[2] != '0' || at_[3] != '0') {
            return false;
        }
        int value = 0;
        for (int i = 4; i < 6; ++i) {
            const char h = at_[i];
            const int digit = h >= '0' && h <= '9'   ? h - '0'
                              : h >= 'a' && h <= 'f' ? h - 'a' + 10
                              : h >= 'A' && h <= 'F' ? h - 'A' + 10
                                                     : -1;
            if (digit < 0) {
                return false;
            }
            value = value * 16 + digit;
        }
        // A zero byte would end the field early, and a code of 128 or more takes more than one
        // byte in UTF-8, so neither can be stored as a single byte.
        if (value == 0 || value >= 128) {
            return false;
        }
        *c = static_cast<unsigned char>(value);
        at_ += 6;
        return true;
    }

    const char* at_;
};

// Expects the comma as well, so it suits only a member that another one follows. The last member
// of an object is read with key and text directly.
template <size_t N>
bool writtenText(WrittenForm& form, const char* name, char (&field)[N]) {
    return form.key(name) && form.text(field, N) && form.next(',');
}

bool writtenInt(WrittenForm& form, const char* name, int32_t* field) {
    return form.key(name) && form.integer(field) && form.next(',');
}

// Wants exactly 8 entries, the number writeVersionsText puts out; a shorter or longer array fails
// the whole text.
bool writtenVersions(WrittenForm& form, const char* name,
                     char (*list)[ZORVA_REGION_DEVICE_VERSION_SIZE]) {
    if (!form.key(name) || !form.next('[')) {
        return false;
    }
    for (int i = 0; i < ZORVA_REGION_DEVICE_VERSIONS; ++i) {
        if ((i > 0 && !form.next(',')) || !form.text(list[i], ZORVA_REGION_DEVICE_VERSION_SIZE)) {
            return false;
        }
    }
    return form.next(']') && form.next(',');
}

// One form, in ToJsonText's order.
bool readWrittenDevice(WrittenForm& form, ZorvaRegionDevice* d) {
    // The chain stops at the first mismatch, and its order is the order in which the text is
    // consumed. A failure leaves the record half filled, so the caller has to discard it.
    if (!form.next('{') || !writtenText(form, "pcDeviceID", d->pcDeviceID) ||
        !writtenText(form, "pcParentID", d->pcParentID) ||
        !writtenText(form, "pcDeviceName", d->pcDeviceName) ||
        !writtenText(form, "pcDeviceType", d->pcDeviceType) ||
        !writtenInt(form, "iChannelID", &d->iChannelID) ||
        !writtenInt(form, "iPermission", &d->iPermission) ||
        !writtenInt(form, "iDeviceStatus", &d->iDeviceStatus) ||
        !writtenInt(form, "bMediaEncrypt", &d->bMediaEncrypt) ||
        !writtenInt(form, "bAuthEncrypt", &d->bAuthEncrypt) ||
        !writtenInt(form, "bMsgPush", &d->bMsgPush) ||
        !writtenInt(form, "iPlayback", &d->iPlayback) ||
        !writtenInt(form, "iPreview", &d->iPreview) ||
        !writtenInt(form, "iDownloadType", &d->iDownloadType) || !form.key("piExStreams") ||
        !form.next('[')) {
        return false;
    }
    // Exactly 8 numbers are required here, unlike in readExStreams, whatever iExStreamsNum says
    // afterwards.
    for (int i = 0; i < ZORVA_REGION_DEVICE_EXSTREAMS; ++i) {
        if ((i > 0 && !form.next(',')) || !form.integer(&d->piExStreams[i])) {
            return false;
        }
    }
    if (!form.next(']') || !form.next(',') ||
        !writtenInt(form, "iExStreamsNum", &d->iExStreamsNum) ||
        !writtenVersions(form, "ppcStreamSupportVersion", d->ppcStreamSupportVersion) ||
        !writtenInt(form, "iStreamSupportVersionNum", &d->iStreamSupportVersionNum) ||
        !writtenVersions(form, "ppcRelaySupportVersion", d->ppcRelaySupportVersion) ||
        !writtenInt(form, "iRelaySupportVersionNum", &d->iRelaySupportVersionNum) ||
        !writtenVersions(form, "ppcP2PSupportVersion", d->ppcP2PSupportVersion) ||
        !writtenInt(form, "iP2PSupportVersionNum", &d->iP2PSupportVersionNum) ||
        !form.key("storageList") || !form.next('{')) {
        return false;
    }
    // The comma test uses the list's count, so the record has to start with an empty storage list;
    // otherwise a comma would be demanded before the first entry.
    while (!form.peek('}')) {
        if ((d->storageList.count > 0 && !form.next(',')) || !form.key("") || !form.next('{')) {
            return false;
        }
        auto* storage = new (std::nothrow) ZorvaStorage_s();
        // Inserted before it is filled, so the list owns it from here on and the failure return
        // below needs no delete. Only a storage that never entered the list is freed by hand.
        if (storage == nullptr || d->storageList.Insert(-1, storage) != 0) {
            delete storage;
            return false;
        }
        if (!writtenInt(form, "iStorageType", &storage->iStorageType) ||
            !writtenText(form, "pcStorageId", storage->pcStorageId) ||
            !writtenText(form, "pcStorageName", storage->pcStorageName) ||
            !form.key("pcProtocol") ||
            !form.text(storage->pcProtocol, sizeof(storage->pcProtocol)) || !form.next('}')) {
            return false;
        }
    }
    // pcPassword closes the form, so a brace follows it instead of a comma.
    return form.next('}') && form.next(',') &&
           writtenInt(form, "bMediaEncryptEnable", &d->bMediaEncryptEnable) &&
           writtenText(form, "pcUsername", d->pcUsername) && form.key("pcPassword") &&
           form.text(d->pcPassword, sizeof(d->pcPassword)) && form.next('}');
}

// Translates between two codings: requested 2 tests bit 2 of the field, but requested 1 tests bit
// 4. With bits 4 and requested 3 the result is 1; with bits 6 and requested 3 it is 3; with bits 2
// and requested 1 it is 0.
int maskOf(int32_t bits, int requested) {
    int mask = 0;
    if ((requested & 2) != 0 && (bits & 2) != 0) {
        mask |= 2;
    }
    if ((requested & 1) != 0 && (bits & 4) != 0) {
        mask |= 1;
    }
    return mask;
}

}  // namespace

// Everything starts empty or zero except cloudStorageEnabled, which starts at 1. This matters
// because the readers leave a field alone when its key is absent, and the JSON form has no key for
// the cloud-storage fields, regionId or projectId.
ZorvaRegionDevice::ZorvaRegionDevice()
    : pcDeviceID(),
      pcParentID(),
      pcDeviceName(),
      pcDeviceType(),
      regionId(),
      projectId(),
      iChannelID(0),
      iPermission(0),
      iDeviceStatus(0),
      bMediaEncrypt(0),
      bAuthEncrypt(0),
      bMsgPush(0),
      iPlayback(0),
      iPreview(0),
      iDownloadType(0),
      cloudStorageVersion(),
      piExStreams(),
      iExStreamsNum(0),
      ppcStreamSupportVersion(),
      iStreamSupportVersionNum(0),
      ppcRelaySupportVersion(),
      iRelaySupportVersionNum(0),
      ppcP2PSupportVersion(),
      iP2PSupportVersionNum(0),
      cloudStorageEnabled(1),
      bMediaEncryptEnable(0),
      pcUsername(),
      pcPassword() {}

// Looks up all members in one pass, then copies each into its field. The storage list is not
// cleared first, so reading into a record that already has storages adds to them.
KXJsonReader& ZorvaRegionDevice::FromJson(KXJsonReader& reader) {
    const cJSON* object = reader.cursor();
    if (!cJSON_IsObject(object)) {
        return reader;
    }
    const cJSON* m[kDeviceMembers];
    findMembers(object, kDeviceMemberNames, m);
    readText(m[kDeviceId], pcDeviceID);
    readText(m[kParentId], pcParentID);
    readText(m[kDeviceName], pcDeviceName);
    readText(m[kDeviceType], pcDeviceType);
    readInt(m[kChannelId], &iChannelID);
    readInt(m[kPermission], &iPermission);
    readInt(m[kDeviceStatus], &iDeviceStatus);
    readInt(m[kMediaEncrypt], &bMediaEncrypt);
    readInt(m[kAuthEncrypt], &bAuthEncrypt);
    readInt(m[kMsgPush], &bMsgPush);
    readInt(m[kPlayback], &iPlayback);
    readInt(m[kPreview], &iPreview);
    readInt(m[kDownloadType], &iDownloadType);
    readInt(m[kExStreamsNum], &iExStreamsNum);
    readInt(m[kStreamVersionNum], &iStreamSupportVersionNum);
    readInt(m[kRelayVersionNum], &iRelaySupportVersionNum);
    readInt(m[kP2PVersionNum], &iP2PSupportVersionNum);
    readInt(m[kMediaEncryptEnable], &bMediaEncryptEnable);
    readText(m[kUsername], pcUsername);
    readText(m[kPassword], pcPassword);
    readExStreams(m[kExStreams], piExStreams);
    readVersions(m[kStreamVersions], ppcStreamSupportVersion);
    readVersions(m[kRelayVersions], ppcRelaySupportVersion);
    readVersions(m[kP2PVersions], ppcP2PSupportVersion);
    const cJSON* storages = m[kStorageList];
    // Both containers keep their elements in the same child chain, so one loop serves either.
    // Walking the chain rather than looking up names matters because the writers give every
    // storage the same empty key.
    if (!cJSON_IsObject(storages) && !cJSON_IsArray(storages)) {
        return reader;
    }
    for (const cJSON* element = storages->child; element != nullptr; element = element->next) {
        if (!cJSON_IsObject(element)) {
            continue;
        }
        auto* storage = new (std::nothrow) ZorvaStorage_s();
        // A storage that cannot be allocated is left out and the others are still read.
        if (storage == nullptr) {
            continue;
        }
        const cJSON* s[kStorageMembers];
        findMembers(element, kStorageMemberNames, s);
        readInt(s[kStorageType], &storage->iStorageType);
        readText(s[kStorageId], storage->pcStorageId);
        readText(s[kStorageName], storage->pcStorageName);
        readText(s[kProtocol], storage->pcProtocol);
        // The list takes ownership only when Insert returns 0.
        if (storageList.Insert(-1, storage) != 0) {
            delete storage;
        }
    }
    return reader;
}

// Adds its members to an object the caller has already opened, whereas ToJsonText opens and closes
// its own.
KXJsonWriter& ZorvaRegionDevice::ToJson(KXJsonWriter& writer) const {
    // AddIntArray gets the array's size in bytes, 32 for 8 numbers of 4 bytes, not the number of
    // elements.
    writer.AddString("pcDeviceID", fieldText(pcDeviceID).c_str())
        .AddString("pcParentID", fieldText(pcParentID).c_str())
        .AddString("pcDeviceName", fieldText(pcDeviceName).c_str())
        .AddString("pcDeviceType", fieldText(pcDeviceType).c_str())
        .AddInt("iChannelID", iChannelID)
        .AddInt("iPermission", iPermission)
        .AddInt("iDeviceStatus", iDeviceStatus)
        .AddInt("bMediaEncrypt", bMediaEncrypt)
        .AddInt("bAuthEncrypt", bAuthEncrypt)
        .AddInt("bMsgPush", bMsgPush)
        .AddInt("iPlayback", iPlayback)
        .AddInt("iPreview", iPreview)
        .AddInt("iDownloadType", iDownloadType)
        .AddIntArray("piExStreams", piExStreams, sizeof(piExStreams))
        .AddInt("iExStreamsNum", iExStreamsNum);
    writeVersions(writer, "ppcStreamSupportVersion", ppcStreamSupportVersion);
    writer.AddInt("iStreamSupportVersionNum", iStreamSupportVersionNum);
    writeVersions(writer, "ppcRelaySupportVersion", ppcRelaySupportVersion);
    writer.AddInt("iRelaySupportVersionNum", iRelaySupportVersionNum);
    writeVersions(writer, "ppcP2PSupportVersion", ppcP2PSupportVersion);
    writer.AddInt("iP2PSupportVersionNum", iP2PSupportVersionNum);
    // An object, not an array, whose members all have an empty name. The strict reader expects
    // this shape, down to the empty key.
    writer.BeginObject("storageList");
    for (int32_t i = 0; i < storageList.count; ++i) {
        const ZorvaStorage_s* s = storageList.items[i];
        writer.BeginObject("")
            .AddInt("iStorageType", s->iStorageType)
            .AddString("pcStorageId", fieldText(s->pcStorageId).c_str())
            .AddString("pcStorageName", fieldText(s->pcStorageName).c_str())
            .AddString("pcProtocol", fieldText(s->pcProtocol).c_str())
            .End();
    }
    writer.End();
    // The key stays so the stored form keeps its shape; the password itself is never stored.
    return writer.AddInt("bMediaEncryptEnable", bMediaEncryptEnable)
        .AddString("pcUsername", fieldText(pcUsername).c_str())
        .AddString("pcPassword", "");
}

// Any change of key, order or shape here has to be made in ToJson and readWrittenDevice too; if
// the latter is forgotten, ReadJsonTextList rejects the new text. Each text is passed with a
// length bounded by its field, which avoids the temporary strings ToJson makes.
void ZorvaRegionDevice::ToJsonText(KXJsonTextWriter& writer) const {
    writer.BeginObject()
        .AddString("pcDeviceID", pcDeviceID, strnlen(pcDeviceID, sizeof(pcDeviceID)))
        .AddString("pcParentID", pcParentID, strnlen(pcParentID, sizeof(pcParentID)))
        .AddString("pcDeviceName", pcDeviceName, strnlen(pcDeviceName, sizeof(pcDeviceName)))
        .AddString("pcDeviceType", pcDeviceType, strnlen(pcDeviceType, sizeof(pcDeviceType)))
        .AddInt("iChannelID", iChannelID)
        .AddInt("iPermission", iPermission)
        .AddInt("iDeviceStatus", iDeviceStatus)
        .AddInt("bMediaEncrypt", bMediaEncrypt)
        .AddInt("bAuthEncrypt", bAuthEncrypt)
        .AddInt("bMsgPush", bMsgPush)
        .AddInt("iPlayback", iPlayback)
        .AddInt("iPreview", iPreview)
        .AddInt("iDownloadType", iDownloadType)
        .BeginArray("piExStreams");
    // Goes over all 8 slots, not just the first iExStreamsNum, because the strict reader counts on
    // 8.
    for (int32_t stream : piExStreams) {
        writer.AddInt(nullptr, stream);
    }
    writer.EndArray().AddInt("iExStreamsNum", iExStreamsNum);
    writeVersionsText(writer, "ppcStreamSupportVersion", ppcStreamSupportVersion);
    writer.AddInt("iStreamSupportVersionNum", iStreamSupportVersionNum);
    writeVersionsText(writer, "ppcRelaySupportVersion", ppcRelaySupportVersion);
    writer.AddInt("iRelaySupportVersionNum", iRelaySupportVersionNum);
    writeVersionsText(writer, "ppcP2PSupportVersion", ppcP2PSupportVersion);
    writer.AddInt("iP2PSupportVersionNum", iP2PSupportVersionNum);
    writer.BeginObject("storageList");
    for (int32_t i = 0; i < storageList.count; ++i) {
        const ZorvaStorage_s* s = storageList.items[i];
        writer.BeginObject("")
            .AddInt("iStorageType", s->iStorageType)
            .AddString("pcStorageId", s->pcStorageId,
                       strnlen(s->pcStorageId, sizeof(s->pcStorageId)))
            .AddString("pcStorageName", s->pcStorageName,
                       strnlen(s->pcStorageName, sizeof(s->pcStorageName)))
            .AddString("pcProtocol", s->pcProtocol, strnlen(s->pcProtocol, sizeof(s->pcProtocol)))
            .EndObject();
    }
    // As in ToJson: the key stays, the password is never stored.
    writer.EndObject()
        .AddInt("bMediaEncryptEnable", bMediaEncryptEnable)
        .AddString("pcUsername", pcUsername, strnlen(pcUsername, sizeof(pcUsername)))
        .AddString("pcPassword", "", 0)
        .EndObject();
}

// Works in two phases: the whole text is read into a private vector, and only then are the records
// handed to the caller's list. An early return therefore leaves that list untouched, and the
// vector frees what was read. "[]" is valid and appends nothing.
bool ZorvaRegionDevice::ReadJsonTextList(const char* text,
                                         KXArrayList<ZorvaRegionDevice>* devices) {
    if (text == nullptr || devices == nullptr) {
        return false;
    }
    WrittenForm form(text);
    if (!form.next('[')) {
        return false;
    }
    std::vector<std::unique_ptr<ZorvaRegionDevice>> read;
    while (!form.peek(']')) {
        if (!read.empty() && !form.next(',')) {
            return false;
        }
        read.emplace_back(new (std::nothrow) ZorvaRegionDevice());
        if (read.back() == nullptr || !readWrittenDevice(form, read.back().get())) {
            return false;
        }
    }
    // Anything after the closing bracket, even a line break, makes the text one for the ordinary
    // parser.
    if (!form.next(']') || !form.atEnd()) {
        return false;
    }
    for (std::unique_ptr<ZorvaRegionDevice>& device : read) {
        // Ownership is given up only after the list has accepted the record; one that is refused
        // stays with its unique_ptr and is freed when the vector goes.
        if (devices->Insert(-1, device.get()) == 0) {
            device.release();
        }
    }
    return true;
}

// Copies field by field, so a new field of the record needs its own line here or copies will lack
// it. This includes the fields that the JSON form leaves out.
int ZorvaRegionDevice::CopyTo(const ZorvaRegionDevice* source, ZorvaRegionDevice* destination) {
    if (source == nullptr || destination == nullptr) {
        return -1;
    }
    // Without this test, copying a record onto itself would append to the very list being walked,
    // and its growing count would keep the loop going.
    if (source == destination) {
        return 0;
    }
    ZorvaRegionDevice& d = *destination;
    const ZorvaRegionDevice& s = *source;
    std::memcpy(d.pcDeviceID, s.pcDeviceID, sizeof(d.pcDeviceID));
    std::memcpy(d.pcParentID, s.pcParentID, sizeof(d.pcParentID));
    std::memcpy(d.pcDeviceName, s.pcDeviceName, sizeof(d.pcDeviceName));
    std::memcpy(d.pcDeviceType, s.pcDeviceType, sizeof(d.pcDeviceType));
    std::memcpy(d.regionId, s.regionId, sizeof(d.regionId));
    std::memcpy(d.projectId, s.projectId, sizeof(d.projectId));
    d.iChannelID = s.iChannelID;
    d.iPermission = s.iPermission;
    d.iDeviceStatus = s.iDeviceStatus;
    d.bMediaEncrypt = s.bMediaEncrypt;
    d.bAuthEncrypt = s.bAuthEncrypt;
    d.bMsgPush = s.bMsgPush;
    d.iPlayback = s.iPlayback;
    d.iPreview = s.iPreview;
    d.iDownloadType = s.iDownloadType;
    std::memcpy(d.cloudStorageVersion, s.cloudStorageVersion, sizeof(d.cloudStorageVersion));
    std::memcpy(d.piExStreams, s.piExStreams, sizeof(d.piExStreams));
    d.iExStreamsNum = s.iExStreamsNum;
    std::memcpy(d.ppcStreamSupportVersion, s.ppcStreamSupportVersion,
                sizeof(d.ppcStreamSupportVersion));
    d.iStreamSupportVersionNum = s.iStreamSupportVersionNum;
    std::memcpy(d.ppcRelaySupportVersion, s.ppcRelaySupportVersion,
                sizeof(d.ppcRelaySupportVersion));
    d.iRelaySupportVersionNum = s.iRelaySupportVersionNum;
    std::memcpy(d.ppcP2PSupportVersion, s.ppcP2PSupportVersion, sizeof(d.ppcP2PSupportVersion));
    d.iP2PSupportVersionNum = s.iP2PSupportVersionNum;
    d.cloudStorageEnabled = s.cloudStorageEnabled;
    d.bMediaEncryptEnable = s.bMediaEncryptEnable;
    std::memcpy(d.pcUsername, s.pcUsername, sizeof(d.pcUsername));
    std::memcpy(d.pcPassword, s.pcPassword, sizeof(d.pcPassword));
    int result = 0;
    // Appends without clearing, so storages already in the destination stay in front of the
    // copies; this is why it should be a fresh record.
    for (int32_t i = 0; i < s.storageList.count; ++i) {
        auto* copy = new (std::nothrow) ZorvaStorage_s(*s.storageList.items[i]);
        // A storage that fails is skipped and the rest are still copied, so after -1 the
        // destination holds all plain fields and possibly part of the list.
        if (copy == nullptr || d.storageList.Insert(-1, copy) != 0) {
            delete copy;
            result = -1;
        }
    }
    return result;
}

void ZorvaRegionDevice::SetPassword(const char* text) {
    copyField(pcPassword, text);
}

int ZorvaRegionDevice::GetPlaybackMask(int requested) const {
    return maskOf(iPlayback, requested);
}

int ZorvaRegionDevice::GetPreviewMask(int requested) const {
    return maskOf(iPreview, requested);
}

int ZorvaRegionDevice::HasExStream(int kind) const {
    // Bounding by the count matters for kind 0: unused slots start as 0 and would otherwise match
    // it.
    for (int i = 0; i < validCount(iExStreamsNum, ZORVA_REGION_DEVICE_EXSTREAMS); ++i) {
        if (piExStreams[i] == kind) {
            return 1;
        }
    }
    return 0;
}

int ZorvaRegionDevice::CheckStreamSupportVersion(const char* version) const {
    return checkVersionList(ppcStreamSupportVersion, iStreamSupportVersionNum, version);
}

int ZorvaRegionDevice::CheckRelaySupportVersion(const char* version) const {
    return checkVersionList(ppcRelaySupportVersion, iRelaySupportVersionNum, version);
}

int ZorvaRegionDevice::CheckP2PSupportVersion(const char* version) const {
    return checkVersionList(ppcP2PSupportVersion, iP2PSupportVersionNum, version);
}

int ZorvaRegionDevice::IsPipeVersion2Supported() const {
    // An empty list would give -1 in the checks below as well; testing the counts first merely
    // saves the comparisons.
    if (iP2PSupportVersionNum <= 0 || iRelaySupportVersionNum <= 0 ||
        iStreamSupportVersionNum <= 0) {
        return 0;
    }
    // Each list has to hold an entry equal to or newer than "2.0". If two lists have "2.0" and the
    // third only "1.9", the answer is 0.
    return CheckP2PSupportVersion(kPipeVersion2) >= 0 &&
                   CheckRelaySupportVersion(kPipeVersion2) >= 0 &&
                   CheckStreamSupportVersion(kPipeVersion2) >= 0
               ? 1
               : 0;
}

bool ZorvaRegionDevice::IsMultitransSupported(const char* id) const {
    if (id == nullptr) {
        return false;
    }
    // The device's own id is tried first, so a storage with that same id is not consulted.
    if (fieldText(pcDeviceID) == id) {
        return IsPipeVersion2Supported() != 0;
    }
    for (int32_t i = 0; i < storageList.count; ++i) {
        const ZorvaStorage_s* s = storageList.items[i];
        // The first storage with the id decides; a later one with the same id is not looked at,
        // even if its protocol would match.
        if (fieldText(s->pcStorageId) == id) {
            return fieldText(s->pcProtocol) == kMultitrans;
        }
    }
    return false;
}

// Both fields it reads are outside the JSON form, so FromJson does not set them; they hold the
// constructor's values until other code or CopyTo fills them.
int ZorvaRegionDevice::IsCloudStorageSupported() const {
    const std::string version = fieldText(cloudStorageVersion);
    return cloudStorageEnabled != 0 &&
                   KXWCompareVersions(version.c_str(), kCloudStorageMinimum) >= 0
               ? 1
               : 0;
}

// Stops at the first match; an empty list gives 0.
int ZorvaRegionDevice::HasStorageType4() const {
    for (int32_t i = 0; i < storageList.count; ++i) {
        if (storageList.items[i]->iStorageType == 4) {
            return 1;
        }
    }
    return 0;
}
