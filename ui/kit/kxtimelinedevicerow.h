#pragma once

#include <QList>
#include <QString>

#include <cstring>

#include "ui/kit/kxtimelinesection.h"

// One device row of the timeline, copied by value. The device id is the row's key: it is kept
// whole (up to 64 characters, as the device records hold it), so that two channels of one
// recorder whose ids share a long prefix keep rows of their own.
struct KXTimelineDeviceRow {
    static constexpr int kDeviceIdCapacity = 65;

    QString name;     // already elided for the label column
    QString toolTip;  // the full text
    char deviceId[kDeviceIdCapacity] = {};
    QList<KXTimelineSection> sections;

    // Copies at most 64 characters and always terminates; null clears the id.
    void setDeviceId(const char* id) {
        std::memset(deviceId, 0, sizeof(deviceId));
        if (id != nullptr) {
            std::strncpy(deviceId, id, kDeviceIdCapacity - 1);
        }
    }
    bool hasDeviceId(const char* id) const {
        return id != nullptr && std::strncmp(deviceId, id, kDeviceIdCapacity) == 0;
    }
    QString deviceIdText() const { return QString::fromUtf8(deviceId); }
};
