#pragma once

#include <cstdint>

// The small record the stream service hands its command client: a count, an id and the three
// message rings the client works with.
struct KXWCommCounters {
    int32_t count;  // 0 after init
    int32_t id;     // -1 after init: none assigned yet
    void* reply;    // reply ring
    void* request;  // request ring
    void* notify;   // notification ring
};

// Sets count 0, id -1 and the three rings null; returns the record (null for null).
KXWCommCounters* KXWCommCountersInit(KXWCommCounters* record);
