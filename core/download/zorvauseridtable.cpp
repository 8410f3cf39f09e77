/*
 * Keeps one user id per device in an ordered map whose keys are fixed-size, zero-padded text
 * pairs. Both table methods insert a missing device first, so a lookup can grow the table.
 */
#include "core/download/zorvauseridtable.h"

#include <cstring>

namespace {

// Needs a size of at least 1: at most size - 1 characters are copied and the rest is zeroed, which
// also terminates the text.
void copyText(char* out, size_t size, const char* text) {
    const size_t n = text != nullptr ? strnlen(text, size - 1) : 0;
    std::memcpy(out, text != nullptr ? text : "", n);
    std::memset(out + n, 0, size - n);
}

}  // namespace

ZorvaUserIdKey::ZorvaUserIdKey(const char* device, const char* storage) {
    copyText(deviceId, sizeof(deviceId), device);
    copyText(storageId, sizeof(storageId), storage);
}

ZorvaUserIdKey* ZorvaUserIdKey::Copy(ZorvaUserIdKey* destination, const ZorvaUserIdKey* source) {
    if (destination != nullptr && source != nullptr) {
        // memmove keeps this defined when source and destination are the same key.
        std::memmove(destination->deviceId, source->deviceId, sizeof(deviceId));
        std::memmove(destination->storageId, source->storageId, sizeof(storageId));
    }
    return destination;
}

void ZorvaUserIdKey::Assign(ZorvaUserIdKey* destination, const ZorvaUserIdKey* source) {
    if (destination != source) {
        Copy(destination, source);
    }
}

void ZorvaUserIdKey::Clear(ZorvaUserIdKey* key) {
    if (key != nullptr) {
        std::memset(key->deviceId, 0, sizeof(key->deviceId));
        std::memset(key->storageId, 0, sizeof(key->storageId));
    }
}

bool ZorvaUserIdKey::Equals(const ZorvaUserIdKey& a, const ZorvaUserIdKey& b) {
    return std::strncmp(a.deviceId, b.deviceId, sizeof(a.deviceId)) == 0 &&
           std::strncmp(a.storageId, b.storageId, sizeof(a.storageId)) == 0;
}

bool ZorvaUserIdKey::Differs(const ZorvaUserIdKey& a, const ZorvaUserIdKey& b) {
    return !Equals(a, b);
}

// Ignores the storage id, unlike Equals: two storages of one device differ there, yet find the
// same map entry.
bool ZorvaUserIdKey::Less(const ZorvaUserIdKey& a, const ZorvaUserIdKey& b) {
    return std::strncmp(a.deviceId, b.deviceId, sizeof(a.deviceId)) < 0;
}

int32_t ZorvaUserIdTable::Get(const ZorvaUserIdKey& key) {
    return m_entries.emplace(key, 0).first->second;
}

void ZorvaUserIdTable::Set(const ZorvaUserIdKey& key, int32_t userId) {
    // emplace leaves an existing entry and its key as they are; only the value is replaced.
    m_entries.emplace(key, 0).first->second = userId;
}
