#pragma once

#include <cstdint>

#include "core/app/zorvabasetask.h"

// The start and stop of the core, run on the handler thread: Setup or Cleanup of the context,
// then one result (texts 16/17 for the start, 4/5 for the stop).
class ZorvaAppStartTask : public ZorvaBaseHandlerTask {
public:
    ZorvaAppStartTask(uint32_t* requestId, ZorvaAppContextInternal* context);
    // Always -1: the task runs once.
    int Execute() override;
};

class ZorvaAppStopTask : public ZorvaBaseHandlerTask {
public:
    ZorvaAppStopTask(uint32_t* requestId, ZorvaAppContextInternal* context);
    int Execute() override;
};
