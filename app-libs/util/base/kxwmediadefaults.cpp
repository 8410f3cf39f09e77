/*
 * Holds one process-wide settings record and the functions that copy its parts in and out. The
 * accessors work on the record passed to them, be it the shared one from KXWMediaDefaultsGet or a
 * caller's own. The numbered entry functions go through getEntry and setEntry, which do the
 * indexing. Nothing here locks or tests for null, so callers pass valid pointers and order their
 * own accesses between threads.
 */
#include "util/base/kxwmediadefaults.h"

#include <cstring>

namespace {

KXWMediaDefaults gDefaults = {{}, 180, {}};

int32_t getEntry(int i, KXWMediaDefaultsEntry* out, const KXWMediaDefaults* defaults) {
    *out = defaults->entries[i];
    return out->values[4];
}

int setEntry(int i, const KXWMediaDefaultsEntry* in, KXWMediaDefaults* defaults) {
    defaults->entries[i] = *in;
    return 0;
}

}  // namespace

KXWMediaDefaults* KXWMediaDefaultsGet() {
    return &gDefaults;
}

// Leaves the block untouched: a record that is not zeroed beforehand keeps undefined bytes there
// until KXWMediaDefaultsSetBlock fills it.
KXWMediaDefaults* KXWMediaDefaultsInit(KXWMediaDefaults* defaults) {
    defaults->value = 180;
    for (KXWMediaDefaultsEntry& entry : defaults->entries) {
        entry = KXWMediaDefaultsEntry{{1, 0, 0, 10000, 10000}};
    }
    return defaults;
}

int32_t KXWMediaDefaultsGetValue(const KXWMediaDefaults* defaults) {
    return defaults->value;
}

int KXWMediaDefaultsSetValue(int32_t value, KXWMediaDefaults* defaults) {
    defaults->value = value;
    return 0;
}

int32_t KXWMediaDefaultsGetEntry0(KXWMediaDefaultsEntry* out, const KXWMediaDefaults* defaults) {
    return getEntry(0, out, defaults);
}
int32_t KXWMediaDefaultsGetEntry1(KXWMediaDefaultsEntry* out, const KXWMediaDefaults* defaults) {
    return getEntry(1, out, defaults);
}
int32_t KXWMediaDefaultsGetEntry2(KXWMediaDefaultsEntry* out, const KXWMediaDefaults* defaults) {
    return getEntry(2, out, defaults);
}
int32_t KXWMediaDefaultsGetEntry3(KXWMediaDefaultsEntry* out, const KXWMediaDefaults* defaults) {
    return getEntry(3, out, defaults);
}

int KXWMediaDefaultsSetEntry0(const KXWMediaDefaultsEntry* in, KXWMediaDefaults* defaults) {
    return setEntry(0, in, defaults);
}
int KXWMediaDefaultsSetEntry1(const KXWMediaDefaultsEntry* in, KXWMediaDefaults* defaults) {
    return setEntry(1, in, defaults);
}
int KXWMediaDefaultsSetEntry2(const KXWMediaDefaultsEntry* in, KXWMediaDefaults* defaults) {
    return setEntry(2, in, defaults);
}
int KXWMediaDefaultsSetEntry3(const KXWMediaDefaultsEntry* in, KXWMediaDefaults* defaults) {
    return setEntry(3, in, defaults);
}

int KXWMediaDefaultsCopyBlock(uint8_t* out, const KXWMediaDefaults* defaults) {
    // The size is that of the array member, so 128 bytes are copied whatever the caller's buffer
    // holds; it must have that room and not overlap the block.
    std::memcpy(out, defaults->block, sizeof defaults->block);
    return 0;
}

int KXWMediaDefaultsSetBlock(const uint8_t* in, KXWMediaDefaults* defaults) {
    std::memcpy(defaults->block, in, sizeof defaults->block);
    return 0;
}
