#pragma once

// Helpers of the data source and data out tests: session events as the service posts them,
// the commands a consumer sent, and engine output slots over byte rings.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "streamservice/zorvanetservice.h"
#include "player/engine/kxplayermsg.h"
#include "player/io/kxplayerdatasource.h"
#include "util/container/mbuffersys.h"
#include "util/queue/kxwmsgqueue.h"

namespace streamtest {

// A session event on a consumer's reply queue, as ZorvaNetService::postToLinker writes it.
inline void postEvent(KXWMsgQueue* queue, int id, int param = 0, int type = 0,
                      const std::string& payload = {}, int64_t value = 0) {
    KXWMsgRecord record{};
    record.msg.iID = id;
    record.msg.iParam0 = param;
    record.msg.iParam1 = type;
    record.msg.llParam = value;
    record.msg.iDataLen = static_cast<int32_t>(payload.size());
    std::memcpy(record.data, payload.data(), payload.size());
    ASSERT_EQ(KXWMsgQueuePut(&record.msg, queue), 0);
}

inline std::string be32(uint32_t v) {
    return std::string{static_cast<char>(v >> 24), static_cast<char>(v >> 16),
                       static_cast<char>(v >> 8), static_cast<char>(v)};
}

// Every command waiting on a consumer's command queue, in order.
inline std::vector<KXWMsgRecord> takeAll(KXWMsgQueue* queue) {
    std::vector<KXWMsgRecord> out;
    KXWMsgRecord record{};
    while (KXWMsgQueueTake(&record.msg, queue) == 0) {
        out.push_back(record);
        record = KXWMsgRecord{};
    }
    return out;
}

inline std::vector<int> idsOf(const std::vector<KXWMsgRecord>& records) {
    std::vector<int> ids;
    for (const KXWMsgRecord& r : records) {
        ids.push_back(r.msg.iID);
    }
    return ids;
}

// A byte ring of an engine track; `free` bytes of room (its size is free + 1).
struct TrackRing {
    explicit TrackRing(int32_t free) { MBUFFERSYSBufferInit(nullptr, 0, 0, free + 1, &ring); }
    ~TrackRing() { MBUFFERSYSBufferReset(1, &ring); }
    std::string drain() {
        const int32_t n = MBUFFERSYSBufferDataSize(&ring);
        std::string out(static_cast<size_t>(n), '\0');
        if (n > 0) {
            MBUFFERSYSBufferRead(&out[0], n, &ring);
        }
        return out;
    }
    MBUFFERSYS ring{};
};

inline void attach(KXPlayerDataSource* source, int slot, TrackRing* track, int outputId = 0) {
    source->outputs[slot].ring = &track->ring;
    source->outputs[slot].used = 1;
    source->outputs[slot].outputId = outputId;
}

}  // namespace streamtest
