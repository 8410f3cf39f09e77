#pragma once

#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "core/album/kxalbum.h"
#include "util/queue/kxwmsgqueue.h"

namespace albumtest {

// An album whose hooks move each request to the state the test chose and count the calls.
class TestAlbum : public KXAlbum {
public:
    int HandleRequest(KXAlbumRequest* entry, KXAlbumResult*) override {
        requests++;
        tid.store(static_cast<long>(syscall(SYS_gettid)));
        if (handleState == KXALBUM_REQUEST_AWAITING) {
            entry->awaitedId = awaited;
        }
        SetRequestState(entry, handleState);
        return 0;
    }
    int HandleReply(KXAlbumRequest* entry, KXAlbumResult*) override {
        replies++;
        SetRequestState(entry, KXALBUM_REQUEST_DONE);
        return 0;
    }
    int HandleQueuedRequest(KXAlbumRequest*, KXAlbumResult*) override {
        queued++;
        return 0;
    }
    bool MakeResultMessage(KXWMsg* message, KXAlbumResult* result, KXAlbumRequest*) override {
        messages++;
        message->iParam0 = result->result;
        message->iParam1 = result->detail;
        return keepMessage;
    }
    int SortSectionItems(uint32_t section) override {
        sortedSections += std::to_string(section) + " ";
        return 0;
    }
    // One pass over the table (no working thread).
    void Pass() { ServeRequests(); }

    int handleState = KXALBUM_REQUEST_DONE;
    int32_t awaited = 0;
    bool keepMessage = false;
    std::atomic<int> requests{0};
    std::atomic<int> replies{0};
    std::atomic<int> queued{0};
    std::atomic<int> messages{0};
    std::atomic<long> tid{0};
    std::string sortedSections;
};

// A block of `records` zeroed 256-byte records on the C heap, as requests carry them.
inline void* block(int records = 1) {
    return std::calloc(static_cast<size_t>(records), KXALBUM_RECORD_SIZE);
}

// A locked queue of 256 messages with the album queue's 512-byte payload, overwriting as the
// core's queues do.
struct Queue {
    Queue() { KXWMsgQueueInit(1, 1, 256, 512, &q); }
    ~Queue() { KXWMsgQueueDestroy(&q); }
    int count() { return KXWMsgQueueCount(&q); }
    KXWMsgQueue q{};
};

// The voluntary context switches of one thread of this process so far.
inline long voluntarySwitches(long tid) {
    std::ifstream status("/proc/self/task/" + std::to_string(tid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("voluntary_ctxt_switches:", 0) == 0) {
            return std::atol(line.c_str() + std::strlen("voluntary_ctxt_switches:"));
        }
    }
    return -1;
}

}  // namespace albumtest
