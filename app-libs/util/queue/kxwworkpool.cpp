/*
 * Runs callbacks on a fixed set of threads that poll one shared ring under a mutex. Post writes at
 * the tail, workers take from the head, and two separate flags end them: `stopping` lets a worker
 * finish once the ring is empty, while a worker's own `stop` ends it before its next entry. Init
 * must come first and Start at most once; posts may precede Start. Destroy stops and joins the
 * threads before it frees the lock they use.
 */
#include "util/queue/kxwworkpool.h"

#include "util/base/kxwclock.h"

namespace {

// Steps a ring index with wrap-around: 62 becomes 63, and 63 becomes 0.
int32_t advance(int32_t offset) {
    return (offset + 1) % KXW_WORK_POOL_RING;
}

intptr_t workerLoop(void* arg) {
    auto* worker = static_cast<KXWWorkPoolWorker*>(arg);
    KXWWorkPool* pool = worker->pool;
    for (;;) {
        if (worker->stop.load(std::memory_order_acquire) != 0) {
            // The acquire load of `stop` pairs with the release store in KXWWorkPoolStopWorkers,
            // so the code stored just before it is visible here even with a relaxed load.
            return worker->stopCode.load(std::memory_order_relaxed);
        }
        KXWWorkEntry entry{};
        bool mine = false;
        bool drained = false;
        {
            KXWMutexGuard guard(&pool->lock);
            if (pool->head == pool->tail) {
                // Empty and stopping, seen under one lock, is final: Post checks `stopping` under
                // the same lock and can add nothing afterwards.
                drained = pool->stopping.load(std::memory_order_acquire) != 0;
            } else {
                entry = pool->ring[pool->head];
                mine = entry.worker == KXW_WORK_ANY || entry.worker == worker->index;
                if (mine) {
                    pool->head = advance(pool->head);
                }
            }
        }
        if (drained) {
            return 0;
        }
        if (mine) {
            // The entry was copied and the lock released, so a long callback holds up no other
            // worker and may itself post to this pool.
            entry.callback(entry.arg);
            continue;
        }
        KXWSleep(1);
    }
}

void stopAndJoin(KXWWorkPool* pool) {
    KXWWorkPoolStopWorkers(0, pool);
    KXWWorkPoolJoin(pool);
}

}  // namespace

// Overwrites the lock and thread records without releasing them, so the record must not hold a
// live pool.
int KXWWorkPoolInit(int32_t workers, KXWWorkPool* pool) {
    if (pool == nullptr) {
        return -1;
    }
    // An empty record first, so that Destroy after a refused Init has nothing to free.
    pool->workerCount = 0;
    pool->stopping.store(0);
    pool->started = 0;
    pool->lock = nullptr;
    pool->head = 0;
    pool->tail = 0;
    for (KXWWorkEntry& entry : pool->ring) {
        entry = KXWWorkEntry{};
    }
    for (int32_t i = 0; i < KXW_WORK_POOL_MAX_WORKERS; ++i) {
        KXWWorkPoolWorker& worker = pool->workers[i];
        worker.pool = pool;
        worker.index = i;
        worker.stop.store(0);
        worker.stopCode.store(0);
        worker.started = 0;
        worker.thread = KXWThread{};
    }
    if (workers < 1 || workers > KXW_WORK_POOL_MAX_WORKERS) {
        return -6;
    }
    KXWMutexCreate(&pool->lock);
    if (pool->lock == nullptr) {
        return -1;
    }
    pool->workerCount = workers;
    return 0;
}

int KXWWorkPoolStart(KXWWorkPool* pool) {
    if (pool == nullptr || pool->lock == nullptr || pool->started != 0 ||
        pool->stopping.load() != 0) {
        return -1;
    }
    pool->started = 1;
    for (int32_t i = 0; i < pool->workerCount; ++i) {
        KXWWorkPoolWorker& worker = pool->workers[i];
        // `started` is set only after success, so when thread 3 fails, Join waits for 0 to 2 and
        // skips the rest.
        if (KXWThreadStart(&workerLoop, &worker, 0, &worker.thread) != 0) {
            stopAndJoin(pool);
            return -1;
        }
        worker.started = 1;
    }
    return 0;
}

int KXWWorkPoolPost(int32_t worker, KXWWorkCallback callback, void* arg, KXWWorkPool* pool) {
    if (pool == nullptr || pool->lock == nullptr || callback == nullptr) {
        return -1;
    }
    if (worker < KXW_WORK_ANY || worker >= pool->workerCount) {
        return -5;
    }
    KXWMutexGuard guard(&pool->lock);
    if (pool->stopping.load() != 0) {
        return -2;
    }
    // With head 6 and tail 5, 63 entries wait; filling the last slot would make head equal tail,
    // which means empty.
    if (advance(pool->tail) == pool->head) {
        return -4;
    }
    pool->ring[pool->tail] = KXWWorkEntry{worker, callback, arg};
    pool->tail = advance(pool->tail);
    return 0;
}

int KXWWorkPoolStop(KXWWorkPool* pool) {
    if (pool == nullptr || pool->lock == nullptr) {
        return -1;
    }
    // Under the lock, so that no post slips in after a worker saw the ring empty and ended.
    KXWMutexGuard guard(&pool->lock);
    pool->stopping.store(1, std::memory_order_release);
    return 0;
}

int KXWWorkPoolStopWorkers(int32_t code, KXWWorkPool* pool) {
    if (pool == nullptr) {
        return -1;
    }
    for (int32_t i = 0; i < pool->workerCount; ++i) {
        pool->workers[i].stopCode.store(code, std::memory_order_relaxed);
        pool->workers[i].stop.store(1, std::memory_order_release);
    }
    return 0;
}

// Blocks until the workers end, so stop them first. Clearing `started` makes a second call skip
// them.
int KXWWorkPoolJoin(KXWWorkPool* pool) {
    if (pool == nullptr) {
        return -1;
    }
    int result = 0;
    for (int32_t i = 0; i < pool->workerCount; ++i) {
        KXWWorkPoolWorker& worker = pool->workers[i];
        if (worker.started == 0) {
            continue;
        }
        if (KXWThreadJoin(&worker.thread) != 0) {
            result = -1;
        }
        worker.started = 0;
    }
    return result;
}

int KXWWorkPoolDestroy(KXWWorkPool* pool) {
    if (pool == nullptr) {
        return -1;
    }
    stopAndJoin(pool);
    if (pool->lock != nullptr) {
        KXWMutexDestroy(&pool->lock);
        pool->lock = nullptr;
    }
    pool->head = 0;
    pool->tail = 0;
    pool->started = 0;
    return 0;
}
