#pragma once

#include <string>

namespace platform {

// The single-instance lock of a program: an flock held on "<folder>/<name>.lock" for the life
// of the process. The kernel drops it when the process ends, however it ends, so a crashed
// instance never blocks the next one. The descriptor is not inherited by programs this process
// starts.
class InstanceLock {
public:
    enum class Result {
        Held,    // this process holds the lock (now, or since an earlier call)
        Busy,    // another process holds it
        Failed,  // the folder or the lock file could not be made or opened
    };

    // Takes the lock without waiting. The folder is made when missing; every '/' of the name
    // becomes '_'. Calling it again in the holding process answers Held.
    static Result acquire(const std::string& folder, const std::string& name);

    // The lock file that acquire uses for these arguments.
    static std::string lockPath(const std::string& folder, const std::string& name);
};

}  // namespace platform
