#pragma once

#include <QList>
#include <QString>

#include <string>

#include "ui/kit/kxtimelinesection.h"

// One device row of the timeline, copied by value. The device id is the row's key: it is kept
// whole, so that two channels of one recorder whose ids share a long prefix keep rows of their
// own, and an id is found by its own text whatever its length.
struct KXTimelineDeviceRow {
    // The room of a device record's id (64 characters and the terminator), for callers that
    // hold the id of a record.
    static constexpr int kDeviceIdCapacity = 65;

    QString name;     // already elided for the label column
    QString toolTip;  // the full text
    std::string deviceId;
    QList<KXTimelineSection> sections;

    // Copies the whole id; null clears it.
    void setDeviceId(const char* id) { deviceId = id != nullptr ? id : ""; }
    bool hasDeviceId(const char* id) const { return id != nullptr && deviceId == id; }
    QString deviceIdText() const { return QString::fromStdString(deviceId); }
};
