/*
 * Gives the alert tasks their common steps: putting broadcasts on the alert queue, finding a
 * default project, splitting device notice keys, getting the hosted cloud client, checking for a
 * reply and posting a result. The functions keep no state of their own and work on the context or
 * task passed in.
 */
#include "core/alert/alerttaskutils.h"

#include <cstring>

#include "comm/server/kxwcommhlzorvacloud.h"
#include "core/app/zorvaappcontextinternal.h"
#include "core/app/zorvabasetask.h"
#include "core/app/zorvamessagetexts.h"
#include "records/zorvaresultmessage.h"
#include "core/store/zorvadevicelistcontext.h"
#include "core/store/zorvaproject.h"
#include "core/store/zorvaprojectlistcache.h"
#include "core/store/zorvastaticdata.h"
#include "util/base/kxwidgenerator.h"
#include "util/container/kxwbytebuffer.h"
#include "util/queue/kxwmsgqueue.h"

int PutAlertBroadcast(ZorvaAppContextInternal* context, int32_t event, int32_t count,
                      int64_t oldest, const int64_t* newestId) {
    KXWMsgQueue* queue = context != nullptr ? context->GetAlertQueue(0) : nullptr;
    if (queue == nullptr) {
        return -1;
    }
    ZorvaResultMessage message;
    // Zeroing first gives the fields and payload bytes not set below a defined value, including
    // iDataLen when there is no newestId.
    std::memset(&message, 0, sizeof(message));
    message.msg.iID = KXWIdGeneratorNext(ZorvaBroadcastIdGenerator());
    message.msg.iParam0 = event;
    message.msg.iParam1 = count;
    message.msg.llParam = oldest;
    if (newestId != nullptr) {
        KXWByteBuffer buffer{};
        KXWByteBufferInit(reinterpret_cast<uint8_t*>(message.data), 0, 0, sizeof(message.data),
                          &buffer);
        // Big-endian puts the high byte first: id 258 becomes 00 00 00 00 00 00 01 02. If the
        // write fails, nothing is queued.
        if (KXWByteBufferPutU64BE(static_cast<uint64_t>(*newestId), &buffer) != 0) {
            return -1;
        }
        message.msg.iDataLen = 8;
    }
    return KXWMsgQueuePut(&message.msg, queue);
}

namespace {

// The id of the first project of the list, or empty.
std::string firstOf(KXArrayList<ZorvaProject>* list) {
    // The caller holds the list's lock. The id is returned as a copy, so it stays valid after the
    // unlock.
    if (list == nullptr || list->GetCount() <= 0 || list->Get(0) == nullptr) {
        return std::string();
    }
    return list->Get(0)->ProjectID;
}

}  // namespace

int FirstProjectId(ZorvaAppContextInternal* context, std::string* out) {
    if (context == nullptr || out == nullptr) {
        return -1;
    }
    std::string id;
    if (ZorvaDeviceListContext* devices = context->GetDeviceListContext()) {
        devices->LockTree();
        id = firstOf(devices->GetChildProjects());
        devices->UnlockTree();
    }
    // The tree lock is already released here, so the two locks are never held together. On failure
    // *out keeps its old value.
    if (id.empty()) {
        if (ZorvaProjectListCache* cache = context->GetProjectListCache()) {
            cache->Lock();
            id = firstOf(cache->GetProjects());
            cache->Unlock();
        }
    }
    if (id.empty()) {
        return -1;
    }
    *out = id;
    return 0;
}

// "p1+d7" gives "p1" and "d7"; "a+b+c" gives "a" and "b+c", as only the first '+' counts. "+d7"
// and "p1+" are refused and leave both outputs untouched.
bool SplitDeviceNoticeKey(const std::string& key, std::string* projectId, std::string* deviceId) {
    const size_t plus = key.find('+');
    if (plus == std::string::npos || plus == 0 || plus + 1 >= key.size()) {
        return false;
    }
    *projectId = key.substr(0, plus);
    *deviceId = key.substr(plus + 1);
    return true;
}

// The dynamic_cast gives null when the context's cloud comm is of another type, so callers have to
// test the result.
KXWCOMMHLZORVACLOUD* CloudManagementComm(ZorvaAppContextInternal* context) {
    return context != nullptr ? dynamic_cast<KXWCOMMHLZORVACLOUD*>(context->GetZorvaCloudComm())
                              : nullptr;
}

bool AlertReplyArrived(ZorvaBaseExecutorTask* task) {
    return (task->iCommID == ZORVA_NO_COMM_ID && task->iInternalRequestID == 0) ||
           task->WaitForResponse(1) == 1;
}

int PostAlertTaskResult(ZorvaBaseTask* task) {
    return task->PostResultFromStash(ZORVA_TEXT_SUCCESS, ZORVA_TEXT_FAILURE,
                                     ZORVA_TEXT_NETWORK_TIMEOUT, ZORVA_RESULT_PLAIN, 0, 0, nullptr);
}
