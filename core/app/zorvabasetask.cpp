/*
 * Carries a task from taking its request id to posting its result message. Executor tasks advance
 * through `iState`: a send leaves a comm id or a sub-task id behind, later passes look for the
 * matching reply on the context's internal queues, and Finish picks another command or the stop
 * state. Handler tasks go through the same exchange in one blocking run. Both leave their outcome
 * in `iError` and `iRval`, which must be set before the stop step, because the result text is made
 * from them. Executor time limits count from `llStartTime`, which a successful comm send restarts.
 */
#include "core/app/zorvabasetask.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "core/app/zorvaappcontextinternal.h"
#include "core/app/zorvamessagetexts.h"
#include "records/zorvaresultmessage.h"
#include "records/zorvautils.h"
#include "core/store/zorvadevicelistcontext.h"
#include "core/store/zorvastaticdata.h"
#include "util/base/kxwclock.h"
#include "util/base/kxwlog.h"

namespace {

// These three tests decide which message fields PostResult fills, and a kind may pass two of them:
// kind 3 has both numbers, kind 5 a value and a text. ZORVA_RESULT_PLAIN passes none.
bool kindHasValue(int kind) {
    return kind == ZORVA_RESULT_VALUE || kind == ZORVA_RESULT_VALUE_VALUE64 ||
           kind == ZORVA_RESULT_VALUE_TEXT;
}

bool kindHasValue64(int kind) {
    return kind == ZORVA_RESULT_VALUE64 || kind == ZORVA_RESULT_VALUE_VALUE64 ||
           kind == ZORVA_RESULT_VALUE64_TEXT;
}

bool kindHasText(int kind) {
    return kind == ZORVA_RESULT_TEXT || kind == ZORVA_RESULT_VALUE64_TEXT ||
           kind == ZORVA_RESULT_VALUE_TEXT;
}

// The length of the longest prefix of at most `limit` bytes that does not split a UTF-8
// sequence.
size_t utf8Cut(const char* text, size_t length, size_t limit) {
    if (length <= limit) {
        return length;
    }
    // text[cut] is the first byte left out. While it is a continuation byte (10xxxxxx) the cut
    // lies inside a sequence and moves back. For 'a' E2 82 AC with limit 3, AC and 82 are skipped,
    // E2 is a lead byte, and the cut is 1.
    size_t cut = limit;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) {
        --cut;
    }
    return cut;
}

int64_t monotonicMs() {
    return static_cast<int64_t>(KXWGetTickCount());
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// ZorvaBaseTask

ZorvaBaseTask::ZorvaBaseTask(uint32_t* requestId, ZorvaAppContextInternal* context)
    : KXTHREADTASK(static_cast<uint32_t>(KXWIdGeneratorNext(ZorvaTaskIdGenerator()))),
      pAppContext(context),
      iError(0),
      iRval(0),
      iTimeout(ZORVA_DEFAULT_TASK_TIMEOUT),
      iCommID(-1),
      pcResultText{},
      pOutQueue(nullptr) {
    // The id is handed out during construction, before the task can be submitted, so the caller
    // knows it before a result can arrive.
    if (requestId != nullptr) {
        *requestId = uiRequestID;
    }
}

ZorvaBaseTask::~ZorvaBaseTask() = default;

// The default queue is looked up on first use, which leaves time to call SetOutQueue after
// construction. With neither a queue nor a context this stays null and PostResult fails.
KXWMsgQueue* ZorvaBaseTask::GetOutQueue() {
    if (pOutQueue == nullptr && pAppContext != nullptr) {
        pOutQueue = pAppContext->GetAppQueue(0);
    }
    return pOutQueue;
}

int ZorvaBaseTask::PostResult(const char* text, int kind, int value, int64_t value64,
                              const char* extraText) {
    KXERRORMESSAGESTASH* stash =
        pAppContext != nullptr ? pAppContext->GetErrorMessageStash() : nullptr;
    ZorvaResultMessage result{};
    // The stash keeps 511 bytes and a NUL; a longer result text is cut rather than lost.
    char stashed[ZorvaErrorMessageStash::kMaxText] = {};
    if (text != nullptr) {
        // Counting stops at the buffer size, so a text of 600 bytes counts as 512 and is then cut
        // to 511 or fewer. The zeroed buffer supplies the NUL.
        const size_t length = strnlen(text, sizeof(stashed));
        std::memcpy(stashed, text, utf8Cut(text, length, sizeof(stashed) - 1));
    }
    result.InitFromStash(stash, iError, iRval, stashed);
    result.msg.iID = static_cast<int32_t>(uiRequestID);
    // After a failure iParam1 and llParam keep the stash id and the peer code, so the receiver can
    // still find the error text; values replace them only on success.
    if (iError == 0) {
        if (kindHasValue(kind)) {
            result.msg.iParam1 = value;
        }
        if (kindHasValue64(kind)) {
            result.msg.llParam = value64;
        }
    }

    KXWMsgQueue* queue = GetOutQueue();
    if (queue == nullptr) {
        KXWLogPrint(ZORVA_LOG_MODULE, 2, "Task %u: no queue for its result\n", uiRequestID);
        return -1;
    }
    if (kindHasText(kind) && extraText != nullptr) {
        // A negative limit is raised to 0 first; cast directly to size_t it would turn into a huge
        // limit and let the copy below overrun the payload.
        const size_t limit = static_cast<size_t>(std::max(queue->maxPayload, 0));
        // Counted one byte past the longest payload of any queue, so that a longer text is
        // never taken for one that fits.
        const size_t length = strnlen(extraText, KXW_MSG_MAX_PAYLOAD + 1);
        if (length <= limit) {
            std::memcpy(result.data, extraText, length);
            // This length counts the text without a NUL, unlike the shortened text further down,
            // whose NUL is included.
            result.msg.iDataLen = static_cast<int32_t>(length);
        } else {
            // Too long for this queue's messages: the text travels in the stash and the message
            // names its record; the reader takes it from there (ZorvaResultMessage::GetExtraText).
            char longText[ZorvaErrorMessageStash::kMaxText] = {};
            std::memcpy(longText, extraText, utf8Cut(extraText, length, sizeof(longText) - 1));
            const int id = stash != nullptr ? stash->PutMessage(iError, iRval, longText) : -1;
            // Only a positive id names a stashed record. Without a stash the id is -1, and the
            // text is cut into the payload instead.
            if (id > 0) {
                result.msg.iArg = id;
            } else if (limit > 0) {
                // One byte of the payload is kept for the NUL: with a limit of 100, at most 99
                // bytes of text are copied and iDataLen is at most 100.
                const size_t cut = utf8Cut(extraText, length, limit - 1);
                std::memcpy(result.data, extraText, cut);
                result.data[cut] = '\0';
                result.msg.iDataLen = static_cast<int32_t>(cut + 1);
            }
        }
    }
    // The session check comes before the put, so it takes place even when the queue then refuses
    // the message.
    if (iError == ZORVA_EC_PEER_ERROR && bSessionCheck && pAppContext != nullptr) {
        pAppContext->CheckSessionError(iRval);
    }
    // A full queue refuses instead of pushing out an older result nobody has read yet.
    const int put = KXWMsgQueuePutNoDrop(&result.msg, queue);
    if (put != 0) {
        KXWLogPrint(ZORVA_LOG_MODULE, 2, "Task %u: its queue refused the result (%d)\n",
                    uiRequestID, put);
        return -1;
    }
    return 0;
}

// Without a context the text stays empty, but the result is still posted if an out-queue was set.
int ZorvaBaseTask::PostResultFromStash(int successText, int failureText, int timeoutText, int kind,
                                       int value, int64_t value64, const char* extraText) {
    char text[ZORVA_RESULT_TEXT_SIZE] = {};
    if (pAppContext != nullptr) {
        pAppContext->FormatErrorText(text, iError, iRval, successText, failureText, timeoutText);
    }
    return PostResult(text, kind, value, value64, extraText);
}

// ---------------------------------------------------------------------------------------------
// ZorvaBaseExecutorTask

ZorvaBaseExecutorTask::ZorvaBaseExecutorTask(uint32_t* requestId, ZorvaAppContextInternal* context)
    : ZorvaBaseTask(requestId, context),
      iInternalRequestID(0),
      iState(APP_EXECUTOR_TASK_STATE_START),
      llStartTime(monotonicMs()),
      iStep(0) {}

// The executor calls this in place of Execute, so the stop step is run right here. An Execute
// override must treat STATE_STOP as its end, or the cancelled result is not posted.
int ZorvaBaseExecutorTask::Cancel() {
    iState = STATE_STOP;
    iError = ZORVA_EC_CANCELED;
    Execute();
    return 0;
}

// Leaves `iError` and `iRval` alone, so an error read from the reply survives until the stop step.
// In the simple executor task, Finish(2) makes the next pass call OnTaskSendCommand(2).
void ZorvaBaseExecutorTask::Finish(int step) {
    iStep = step;
    if (step == -1) {
        iInternalRequestID = 0;
        iCommID = ZORVA_NO_COMM_ID;
        iState = STATE_STOP;
    } else {
        iState = STATE_SEND_COMMAND;
    }
}

int ZorvaBaseExecutorTask::CheckTimeout() {
    const int64_t now = monotonicMs();
    // Widened before the multiplication so that a long timeout cannot overflow 32 bits. With 15
    // seconds the limit is 15000 ms: a wait of exactly 15000 still passes, 15001 does not. A clock
    // reading before the start also counts as a timeout.
    const int64_t limit = static_cast<int64_t>(iTimeout) * 1000;
    if (now >= llStartTime && now - llStartTime <= limit) {
        return 0;
    }
    KXWLogPrint(ZORVA_LOG_MODULE, 2, "Executor task timeout reqID = %d, commid = %d\n",
                static_cast<int32_t>(uiRequestID), iCommID);
    iError = ZORVA_EC_TIMEOUT;
    iRval = 0;
    iState = STATE_STOP;
    return 1;
}

int ZorvaBaseExecutorTask::WaitForResponse(int fromComm) {
    // The limit is tested before the queue, so a reply that is first looked for after the limit is
    // not read. The state is then STATE_STOP, and the next pass posts the timeout.
    if (CheckTimeout() != 0) {
        return 0;
    }
    KXWMsgQueue* queue = nullptr;
    if (pAppContext != nullptr) {
        queue = fromComm ? pAppContext->GetCommQueue(1) : pAppContext->GetAppQueue(1);
    }
    ZorvaResultMessage reply{};
    const int32_t id = fromComm ? iCommID : iInternalRequestID;
    const int waited = ZorvaUtils::Wait(id, 0, &reply.msg, queue);
    // -2 means that nothing has arrived yet; the state stays as it is and the next pass looks
    // again.
    if (waited == -2) {
        return 0;
    }
    if (waited != 0) {
        iError = waited;
        iState = STATE_STOP;
        KXWLogPrint(ZORVA_LOG_MODULE, 2, "Failed to get rsp, queue access error\n");
        return 0;
    }
    // A comm reply has a comm-layer code that must be mapped and the peer's code in iParam1. A
    // sub-task's result already uses task codes and has its second number in llParam.
    if (fromComm) {
        iError = ZorvaUtils::MapCommError(reply.msg.iParam0);
        iRval = reply.msg.iParam1;
    } else {
        iError = reply.msg.iParam0;
        iRval = static_cast<int32_t>(reply.msg.llParam);
    }
    reply.GetExtraText(pAppContext != nullptr ? pAppContext->GetErrorMessageStash() : nullptr,
                       pcResultText, sizeof(pcResultText));
    // The exchange itself worked but the peer answered with an error: code 0 with peer code 7
    // becomes -10 with 7. Sub-task results are left out, since their llParam may be an ordinary
    // value on success.
    if (fromComm && iError == 0 && iRval != 0) {
        iError = ZORVA_EC_PEER_ERROR;
    }
    return 1;
}

void ZorvaBaseExecutorTask::AfterSend(int nextState) {
    if (iCommID <= 0) {
        KXWLogPrint(ZORVA_LOG_MODULE, 2, "Failed to send command\n");
        iError = ZorvaUtils::MapCommError(iCommID);
        iState = STATE_STOP;
        return;
    }
    iState = nextState;
    // The wait counts from the send, so each command gets the full timeout, however long earlier
    // steps took.
    llStartTime = monotonicMs();
}

void ZorvaBaseExecutorTask::ResetStartTime() {
    llStartTime = monotonicMs();
}

// ---------------------------------------------------------------------------------------------
// ZorvaSimpleBaseExecutorTask

ZorvaSimpleBaseExecutorTask::ZorvaSimpleBaseExecutorTask(uint32_t* requestId,
                                                         ZorvaAppContextInternal* context)
    : ZorvaBaseExecutorTask(requestId, context) {}

int ZorvaSimpleBaseExecutorTask::Execute() {
    switch (iState) {
        case STATE_STOP:
            OnTaskStop();
            return -1;
        case APP_EXECUTOR_TASK_STATE_START:
            OnTaskStart();
            // OnTaskStart may have stopped the task; without this test its stop would be
            // overwritten and a command sent anyway.
            if (iState != STATE_STOP) {
                iState = STATE_SEND_COMMAND;
            }
            return 0;
        case STATE_SEND_COMMAND:
            // Both ids are cleared first, so that afterwards they tell what the hook did: a comm
            // id for a request, a sub-task id, or neither. If neither is set and the hook left the
            // state alone, the next pass calls it again.
            iInternalRequestID = 0;
            iCommID = ZORVA_NO_COMM_ID;
            iCommID = OnTaskSendCommand(iStep);
            if (iCommID != ZORVA_NO_COMM_ID) {
                AfterSend(STATE_GET_RESPONSE);
            } else if (iInternalRequestID != 0) {
                // A sub-task does not go through AfterSend, so its wait keeps counting from the
                // earlier start unless the task calls ResetStartTime.
                iState = STATE_GET_RESPONSE;
            }
            return 0;
        case STATE_GET_RESPONSE:
            // With no id there is nothing to wait for: the task moved itself to this state, and
            // the step is read at once, without a timeout check.
            if (iCommID == ZORVA_NO_COMM_ID && iInternalRequestID == 0) {
                OnTaskGetResponse(iStep);
            } else if (WaitForResponse(iCommID != ZORVA_NO_COMM_ID) == 1) {
                OnTaskGetResponse(iStep);
            }
            return 0;
        default:
            // An unknown state ends the task through the normal stop branch on the next pass, so a
            // failure result is still posted.
            iState = STATE_STOP;
            iError = ZORVA_EC_FAILED;
            return 0;
    }
}

// ---------------------------------------------------------------------------------------------
// ZorvaBaseHandlerTask

ZorvaBaseHandlerTask::ZorvaBaseHandlerTask(uint32_t* requestId, ZorvaAppContextInternal* context)
    : ZorvaBaseTask(requestId, context) {}

// ---------------------------------------------------------------------------------------------
// ZorvaSimpleHandlerTask

ZorvaDeviceListContext* ZorvaTaskDevices(ZorvaAppContextInternal* context) {
    return context != nullptr ? context->GetDeviceListContext() : nullptr;
}

ZorvaSimpleHandlerTask::ZorvaSimpleHandlerTask(uint32_t* requestId, const char* deviceId,
                                               ZorvaAppContextInternal* context)
    : ZorvaBaseHandlerTask(requestId, context), pcDeviceID{} {
    std::snprintf(pcDeviceID, sizeof(pcDeviceID), "%s", deviceId != nullptr ? deviceId : "");
}

// Each stage runs only while `iError` is 0, but releasing the link and OnTaskStop happen on every
// path, so the requester gets an answer even when nothing was sent.
int ZorvaSimpleHandlerTask::Execute() {
    iError = OnTaskStart();
    if (iError == 0) {
        iError = ZorvaViewDevice(ZorvaTaskDevices(pAppContext), pcDeviceID, &view);
    }
    if (iError == 0) {
        iCommID = OnTaskSendCommand();
        if (iCommID <= 0) {
            KXWLogPrint(ZORVA_LOG_MODULE, 2, "Failed to send command\n");
            iError = ZORVA_EC_FAILED;
        } else {
            ZorvaResultMessage reply{};
            int peer = 0;
            KXWMsgQueue* queue = pAppContext != nullptr ? pAppContext->GetCommQueue(1) : nullptr;
            // This blocks the handler thread for up to 15000 polls of 1 ms, about 15 seconds;
            // `iTimeout` plays no part in it.
            iError =
                ZorvaUtils::WaitResult(&peer, iCommID, ZORVA_HANDLER_WAIT_POLLS, &reply.msg, queue);
            iRval = peer;
            // Only a timeout skips the hook. It also runs after a device error, so an override has
            // to look at `iError` before it uses the reply.
            if (iError != ZORVA_EC_TIMEOUT) {
                OnTaskGetResponse();
            }
        }
    }
    // The link goes with the request: a replaced or evicted one must not outlive the task.
    view.link.reset();
    return OnTaskStop();
}

int ZorvaSimpleHandlerTask::OnTaskStop() {
    // The two -1 values are placeholders: the plain kind copies neither of them into the message.
    return PostResultFromStash(ZORVA_TEXT_SUCCESS, ZORVA_TEXT_FAILURE, ZORVA_TEXT_NETWORK_TIMEOUT,
                               ZORVA_RESULT_PLAIN, -1, -1, nullptr);
}
