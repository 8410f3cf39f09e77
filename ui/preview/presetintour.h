#pragma once

// One preset inside the PTZ tour being edited, as the tour editor keeps it.
struct PresetInTour_s {
    int presetId = 0;
    char name[33] = {};           // NUL-terminated UTF-8
    char snapshotPath[255] = {};  // NUL-terminated, "/" separators
    int stayTime = 0;             // seconds
    int speed = 0;                // 1-40
};
