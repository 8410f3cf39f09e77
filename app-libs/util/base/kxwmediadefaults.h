#pragma once

#include <cstdint>

// The media-defaults record of the render path. The render path keeps only its address; the
// fields are carried as they are, without a meaning of their own here.
struct KXWMediaDefaultsEntry {
    int32_t values[5];
};

struct KXWMediaDefaults {
    uint8_t block[128];
    int32_t value;  // 180 in the process-wide record
    KXWMediaDefaultsEntry entries[4];
};

// The process-wide record: value 180, every other byte zero until KXWMediaDefaultsInit.
KXWMediaDefaults* KXWMediaDefaultsGet();
// value = 180, every entry {1, 0, 0, 10000, 10000}; returns the record.
KXWMediaDefaults* KXWMediaDefaultsInit(KXWMediaDefaults* defaults);
int32_t KXWMediaDefaultsGetValue(const KXWMediaDefaults* defaults);
int KXWMediaDefaultsSetValue(int32_t value, KXWMediaDefaults* defaults);
// Copy entry 0..3 out to the caller's record and return its fifth value.
int32_t KXWMediaDefaultsGetEntry0(KXWMediaDefaultsEntry* out, const KXWMediaDefaults* defaults);
int32_t KXWMediaDefaultsGetEntry1(KXWMediaDefaultsEntry* out, const KXWMediaDefaults* defaults);
int32_t KXWMediaDefaultsGetEntry2(KXWMediaDefaultsEntry* out, const KXWMediaDefaults* defaults);
int32_t KXWMediaDefaultsGetEntry3(KXWMediaDefaultsEntry* out, const KXWMediaDefaults* defaults);
// Copy the caller's record into entry 0..3: 0.
int KXWMediaDefaultsSetEntry0(const KXWMediaDefaultsEntry* in, KXWMediaDefaults* defaults);
int KXWMediaDefaultsSetEntry1(const KXWMediaDefaultsEntry* in, KXWMediaDefaults* defaults);
int KXWMediaDefaultsSetEntry2(const KXWMediaDefaultsEntry* in, KXWMediaDefaults* defaults);
int KXWMediaDefaultsSetEntry3(const KXWMediaDefaultsEntry* in, KXWMediaDefaults* defaults);
// Copy the 128-byte block out or in: 0.
int KXWMediaDefaultsCopyBlock(uint8_t* out, const KXWMediaDefaults* defaults);
int KXWMediaDefaultsSetBlock(const uint8_t* in, KXWMediaDefaults* defaults);
