#pragma once

// The common road of the application API's request functions: the task is built by the caller
// (its constructor takes the request id and writes it to the caller's out id, null allowed),
// filled, then handed here. Every function answers the mapped submit code: 0 queued, -1 failed,
// -3 no free executor slot, -4 the worker stopped; a task that is not queued is deleted here,
// so the caller never touches it again. Device-first requests answer -6 without building a task
// when the device id is empty or the device cache does not hold it.

#include <functional>

class ZorvaAppContextInternal;
class ZorvaBaseTask;

namespace zorvaapi {

// Owned, with the executor's task-table lock. A null task (its allocation failed) is -1.
int submitExecutorRequest(ZorvaAppContextInternal* context, ZorvaBaseTask* task);
// Owned, to the handler thread. A null task is -1.
int submitHandlerRequest(ZorvaAppContextInternal* context, ZorvaBaseTask* task);

// How long a device-first request holds the device cache's lock (lock 0).
enum class DeviceLock {
    // Only for the look-up: the task is built and submitted after the lock is let go.
    kLookUp,
    // From the look-up through the submit, so the device cannot leave the cache before its task
    // is queued (an eviction on another thread waits). The builder then runs under lock 0 and
    // must not take it, nor lock 1 (the tree), which is never taken under lock 0.
    kHeldAcrossSubmit,
};

// Builds the task of a device-first request from the device id (the task keeps the id, never
// the cached record's address: the record may be evicted once lock 0 is let go). Null when the
// task cannot be made.
using DeviceTaskBuilder = std::function<ZorvaBaseTask*(const char* deviceId)>;

// -6 for a null or empty id, or one the device cache does not hold (also when there is no
// device list context): the builder is not called. Otherwise the built task goes to the
// handler thread (onHandler) or the executor, as above.
int submitDeviceFirst(ZorvaAppContextInternal* context, const char* deviceId, DeviceLock lock,
                      bool onHandler, const DeviceTaskBuilder& build);

}  // namespace zorvaapi
