// The context's operation that starts a region walker, on the task-starting convention of the
// context's other operations (StartAppTask).

#include <cstdio>
#include <new>

#include "core/app/zorvaappcontextinternal.h"
#include "core/tasks/zorvaloadregionstask.h"

int ZorvaAppContextInternal::LoadRegionsOfProject(uint32_t* requestId, const char* id, int32_t mode,
                                                  int internal) {
    auto* task = new (std::nothrow) ZorvaLoadRegionsTask(requestId, this, 0);
    if (task == nullptr) {
        return -1;
    }
    task->iMode = mode;
    std::snprintf(mode == 0 ? task->pcProjectID : task->pcNodeID, ZORVA_TREE_ID_SIZE, "%s",
                  id != nullptr ? id : "");
    task->pDeviceListContext = GetDeviceListContext();
    return StartAppTask(task, internal, 0);
}
