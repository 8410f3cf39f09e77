/*
 * Holds the in-memory state of a video wall and the rules for resetting, filling and searching it.
 * A window is free when its device id is empty, and -1 marks numbers that are not set.
 */
#include "core/store/zorvawindowconfig.h"

#include <cstring>

void ZorvaWindowInfo::Reset() {
    WindowIndex = -1;
    std::memset(DeviceID, 0, sizeof(DeviceID));
    std::memset(SecondID, 0, sizeof(SecondID));
    Quality = -1;
    DisplayMode = -1;
    VoiceEnable = -1;
    CallMode = -1;
    Value = -1;
    // Swapping with an empty vector releases the memory, which clear() would keep allocated.
    std::vector<uint8_t>().swap(Data);
    DataLength = -1;
}

bool ZorvaWindowInfo::SameDevice(const ZorvaWindowInfo& other) const {
    return std::strcmp(DeviceID, other.DeviceID) == 0 && std::strcmp(SecondID, other.SecondID) == 0;
}

void ZorvaWindowInfo::SetDeviceID(const char* id) {
    std::memset(DeviceID, 0, sizeof(DeviceID));
    if (id != nullptr) {
        // At most 64 bytes are copied, so the last zero written by memset remains as the
        // terminator.
        std::memcpy(DeviceID, id, strnlen(id, sizeof(DeviceID) - 1));
    }
}

void ZorvaWindowBlock::Clear() {
    for (ZorvaWindowInfo& info : Items) {
        info.Reset();
    }
    Count = 0;
}

void ZorvaWindowBlock::Append(const ZorvaWindowInfo& info, int windowIndex) {
    if (Count < 0 || Count >= ZORVA_WINDOW_COUNT) {
        return;
    }
    Items[Count] = info;
    // Set after the copy, which would otherwise bring along the source's own index.
    Items[Count].WindowIndex = windowIndex;
    ++Count;
}

void ZorvaWindowConfig::Reset() {
    WindowCount = ZORVA_WINDOW_COUNT;
    LayoutID = -1;
    SelectedWindowIndex = 0;
    Windows.Clear();
    // Clear leaves a count of 0, but the wall's own block always counts all its slots, free ones
    // included.
    Windows.Count = ZORVA_WINDOW_COUNT;
    Requested.Clear();
    Closed.Clear();
    Opened.Clear();
    HistoryCount = 0;
    std::memset(History, 0, sizeof(History));
}

void ZorvaWindowConfig::CopyFrom(ZorvaWindowConfig* destination, const ZorvaWindowConfig* source) {
    if (destination != nullptr && source != nullptr && destination != source) {
        *destination = *source;
    }
}

void ZorvaWindowConfig::ClearSavedBlocks() {
    Closed.Clear();
    Opened.Clear();
}

int ZorvaWindowConfig::FindHistory(const char* deviceId) const {
    const int count = HistoryCount < ZORVA_WINDOW_HISTORY_COUNT ? HistoryCount
                                                                 : ZORVA_WINDOW_HISTORY_COUNT;
    for (int i = 0; i < count; ++i) {
        if (std::strcmp(History[i], deviceId) == 0) {
            return i;
        }
    }
    return -1;
}
