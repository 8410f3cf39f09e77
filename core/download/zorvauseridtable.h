#pragma once

#include <cstddef>
#include <cstdint>
#include <map>

// The user ids that the cloud management server returns in a media list, by device: the
// recording download stores the id when the list arrives and reads it before a cloud-account
// download. Only the executor thread uses the table (download tasks), so it takes no lock.

constexpr int ZORVA_USER_ID_TEXT_SIZE = 65;

struct ZorvaUserIdKey {
    // Null texts give empty ones; longer texts are cut to 64 characters.
    ZorvaUserIdKey(const char* deviceId = nullptr, const char* storageId = nullptr);

    static ZorvaUserIdKey* Copy(ZorvaUserIdKey* destination, const ZorvaUserIdKey* source);
    // As Copy, but nothing when both are the same key.
    static void Assign(ZorvaUserIdKey* destination, const ZorvaUserIdKey* source);
    static void Clear(ZorvaUserIdKey* key);
    static bool Equals(const ZorvaUserIdKey& a, const ZorvaUserIdKey& b);
    static bool Differs(const ZorvaUserIdKey& a, const ZorvaUserIdKey& b);
    // By the device id alone, byte by byte.
    static bool Less(const ZorvaUserIdKey& a, const ZorvaUserIdKey& b);

    char deviceId[ZORVA_USER_ID_TEXT_SIZE];
    char storageId[ZORVA_USER_ID_TEXT_SIZE];
};

class ZorvaUserIdTable {
public:
    // The device's user id; a device not yet in the table gets an entry with 0, and 0.
    int32_t Get(const ZorvaUserIdKey& key);
    // Stores the id under the device, adding the entry when missing.
    void Set(const ZorvaUserIdKey& key, int32_t userId);
    size_t Size() const { return m_entries.size(); }

private:
    struct ByDevice {
        bool operator()(const ZorvaUserIdKey& a, const ZorvaUserIdKey& b) const {
            return ZorvaUserIdKey::Less(a, b);
        }
    };
    // All storages of one device share its entry, keyed by the first key stored.
    std::map<ZorvaUserIdKey, int32_t, ByDevice> m_entries;
};
