#pragma once

#include <cstdint>
#include <vector>

// Windows of one video wall.
constexpr int ZORVA_WINDOW_COUNT = 64;
// Device ids are kept whole (64 characters): a shorter cut would name another device.
constexpr int ZORVA_WINDOW_DEVICE_ID_SIZE = 65;
// Entries of the wall's history of opened devices.
constexpr int ZORVA_WINDOW_HISTORY_COUNT = 10;

// One video window.
struct ZorvaWindowInfo {
    int32_t WindowIndex;
    char DeviceID[ZORVA_WINDOW_DEVICE_ID_SIZE];
    // A second id kept with the window; windows match only when both ids match.
    char SecondID[ZORVA_WINDOW_DEVICE_ID_SIZE];
    int32_t Quality;
    int32_t DisplayMode;
    int32_t VoiceEnable;
    int32_t CallMode;
    // Kept for the window controller, never stored.
    int64_t Value;
    // Attached data of the window controller: copied with the record, never stored. A length
    // of -1 means none.
    std::vector<uint8_t> Data;
    int32_t DataLength;

    ZorvaWindowInfo() { Reset(); }
    // Back to the free state; frees the attached data.
    void Reset();
    // Every field, with a copy of the attached data (the vector copies it).
    void CopyFrom(const ZorvaWindowInfo& other) { *this = other; }
    bool IsFree() const { return DeviceID[0] == '\0'; }
    // Both ids equal.
    bool SameDevice(const ZorvaWindowInfo& other) const;
    // Sets the device id, cut to the field.
    void SetDeviceID(const char* id);
};

// A count and up to 64 records.
struct ZorvaWindowBlock {
    int32_t Count = 0;
    ZorvaWindowInfo Items[ZORVA_WINDOW_COUNT];

    void Clear();
    // Appends a copy of the record with the given window index; ignored when full.
    void Append(const ZorvaWindowInfo& info, int windowIndex);
};

// One video wall: the windows, the requested devices (input of the apply and store
// operations), the windows an operation closed and opened, and the history of opened devices.
struct ZorvaWindowConfig {
    int32_t WindowCount;
    int32_t LayoutID;
    int32_t SelectedWindowIndex;
    ZorvaWindowBlock Windows;
    ZorvaWindowBlock Requested;
    ZorvaWindowBlock Closed;
    ZorvaWindowBlock Opened;
    int32_t HistoryCount;
    char History[ZORVA_WINDOW_HISTORY_COUNT][ZORVA_WINDOW_DEVICE_ID_SIZE];

    ZorvaWindowConfig() { Reset(); }
    // 64 free windows, layout -1, window 0 focused, empty lists and history.
    void Reset();
    static void CopyFrom(ZorvaWindowConfig* destination, const ZorvaWindowConfig* source);
    // Empties the closed and opened lists.
    void ClearSavedBlocks();
    // Position of the id in the history, or -1.
    int FindHistory(const char* deviceId) const;
};
