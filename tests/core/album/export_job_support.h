#pragma once

// What the tests of the export and copy jobs share: an album whose end-of-request message
// carries the result, a reader of a job's messages, and the album's positions by file name.

#include <atomic>
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/album/kxlocalalbum.h"
#include "util/queue/kxwmsgqueue.h"

namespace albumtest {

// Marks the end-of-request message (the files' messages carry 0, 1 or 2 there).
constexpr int64_t kEndMark = 77;

// The base album's result message carries nothing but the id: this one carries the result.
class ResultAlbum : public KXLocalAlbum {
public:
    bool MakeResultMessage(KXWMsg* message, KXAlbumResult* result,
                           KXAlbumRequest* entry) override {
        // The request is still in the table while its result goes out: what a cancel that
        // comes after the reader has the result meets.
        if (cancelAtTheEnd.exchange(false)) {
            cancelAtTheEndResult = CancelExport(entry->id);
        }
        message->iParam0 = result->result;
        message->iParam1 = result->detail;
        message->llParam = kEndMark;
        return false;
    }
    // Counts the looks at requests queued again (a running conversion's job).
    int HandleQueuedRequest(KXAlbumRequest* entry, KXAlbumResult* result) override {
        queuedLooks.fetch_add(1);
        return KXLocalAlbum::HandleQueuedRequest(entry, result);
    }
    std::atomic<int64_t> queuedLooks{0};
    std::atomic<bool> cancelAtTheEnd{false};
    std::atomic<int> cancelAtTheEndResult{1};
};

struct JobMessage {
    int32_t param0 = 0;
    int32_t param1 = 0;
    int64_t param = 0;
    std::string payload;
};

struct JobMessages {
    std::vector<JobMessage> files;  // file finished or conversion ended, in order
    std::vector<int32_t> progress;  // percents
    bool ended = false;
    int32_t result = 0;
};

// Reads the messages of a request until its end (bounded); `onMessage` sees each file and
// progress message as it comes.
template <typename OnMessage>
JobMessages readJob(KXWMsgQueue* queue, int32_t id, OnMessage onMessage, int timeoutMs = 180000) {
    JobMessages out;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < deadline) {
        KXWMsgRecord record{};
        if (KXWMsgQueueFindById(id, &record.msg, 1, queue) != 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            continue;
        }
        const KXWMsg& m = record.msg;
        if (m.llParam == kEndMark) {
            out.ended = true;
            out.result = m.iParam0;
            return out;
        }
        JobMessage message{m.iParam0, m.iParam1, m.llParam,
                           std::string(record.data, static_cast<size_t>(m.iDataLen))};
        if (m.llParam == 0 && m.iParam0 == KXLOCALALBUM_PROGRESS_MESSAGE) {
            EXPECT_EQ(8, m.iDataLen);
            out.progress.push_back(m.iParam1);
        } else {
            out.files.push_back(message);
        }
        onMessage(message);
    }
    return out;
}

inline JobMessages readJob(KXWMsgQueue* queue, int32_t id) {
    return readJob(queue, id, [](const JobMessage&) {});
}

// (section, item) of every item by its file name.
inline std::map<std::string, std::pair<uint32_t, uint32_t>> positions(const KXLocalAlbum& album) {
    std::map<std::string, std::pair<uint32_t, uint32_t>> out;
    for (uint32_t s = 0; s < album.GetSectionCount(); ++s) {
        for (uint32_t i = 0; i < album.GetItemCount(s); ++i) {
            char name[KXALBUM_NAME_SIZE] = {};
            album.GetItemName(s, i, name);
            out[name] = {s, i};
        }
    }
    return out;
}

}  // namespace albumtest
