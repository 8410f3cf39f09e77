#pragma once

#include <atomic>
#include <cstdint>

#include "util/base/kxwmutex.h"
#include "util/base/kxwthread.h"

// A pool of 1 to 32 worker threads fed by one locked ring of 64 work entries. An entry names the
// worker that must run it, or any worker. Each worker takes the oldest entry when it may run it
// and runs the callback outside the lock; when the ring is empty, or its oldest entry is meant
// for another worker, it sleeps 1 ms. An entry for one worker therefore holds up the entries
// behind it until that worker takes it.
//
// Stopping the pool lets the workers run what is queued and end once the ring is empty;
// stopping the workers ends each one after the callback it is running. Every operation takes
// the pool last; the record belongs to its owner, who joins the workers before
// KXWWorkPoolDestroy.

constexpr int32_t KXW_WORK_POOL_MAX_WORKERS = 32;
constexpr int32_t KXW_WORK_POOL_RING = 64;  // one entry stays free: 63 may wait
constexpr int32_t KXW_WORK_ANY = -1;

typedef void (*KXWWorkCallback)(void* arg);

struct KXWWorkEntry {
    int32_t worker;  // index of the worker that runs it, or KXW_WORK_ANY
    KXWWorkCallback callback;
    void* arg;
};

struct KXWWorkPool;

struct KXWWorkPoolWorker {
    KXWWorkPool* pool;
    int32_t index;
    std::atomic<int32_t> stop;      // 1: end after the current callback
    std::atomic<int32_t> stopCode;  // what the worker's thread returns when stopped so
    int32_t started;
    KXWThread thread;
};

struct KXWWorkPool {
    int32_t workerCount;
    std::atomic<int32_t> stopping;  // 1: no more posts; workers end once the ring is empty
    int32_t started;
    KXWMutex lock;  // guards head, tail and the ring
    int32_t head;
    int32_t tail;
    KXWWorkEntry ring[KXW_WORK_POOL_RING];
    KXWWorkPoolWorker workers[KXW_WORK_POOL_MAX_WORKERS];
};

// Prepares a pool of `workers` threads (not yet started) with an empty ring: 0, -6 for a count
// outside 1..32, -1 for a null pool.
int KXWWorkPoolInit(int32_t workers, KXWWorkPool* pool);
// Starts every worker: 0; -1 when already started, stopping, or a thread cannot be started
// (the workers already started are then stopped and joined).
int KXWWorkPoolStart(KXWWorkPool* pool);
// Queues callback(arg) for the worker of that index or for any (KXW_WORK_ANY): 0; -5 for a
// worker index outside the pool, -2 while the pool is stopping, -4 when 63 entries wait, -1 for
// a null callback or pool. Entries may be posted before the start.
int KXWWorkPoolPost(int32_t worker, KXWWorkCallback callback, void* arg, KXWWorkPool* pool);
// Refuses further posts; the workers run what is queued and end. 0, -1 for a null pool.
int KXWWorkPoolStop(KXWWorkPool* pool);
// Ends every worker after its current callback; its thread returns `code` (a worker that ends
// by draining a stopping pool returns 0). Queued entries stay until Destroy. 0, -1 for null.
int KXWWorkPoolStopWorkers(int32_t code, KXWWorkPool* pool);
// Waits for every started worker: 0, or -1 when any join fails.
int KXWWorkPoolJoin(KXWWorkPool* pool);
// Stops the workers (code 0), joins them, drops the queued entries and frees the lock. 0, -1
// for null.
int KXWWorkPoolDestroy(KXWWorkPool* pool);
