#pragma once

#include <cstdint>
#include <utility>

#include "core/app/zorvadevicetask.h"
#include "util/queue/kxthreadtask.h"
#include "util/queue/kxwmsgqueue.h"

class ZorvaAppContextInternal;

// Tasks of the application core. An API function or the core builds a task, which takes its
// request id at once; the task then runs on the context's executor thread (called on every
// pass until it reports that it is done) or on its handler thread (called once). Whatever
// happens, a task ends by posting one result message (ZorvaResultMessage) with its request id
// on its out-queue; tasks that report progress post several under the same id.
//
// A task is touched by one thread at a time: the thread that builds and submits it, then the
// worker that runs it. The id generators and the stash take their own locks.

// Task result codes (iParam0 of a result message).
constexpr int ZORVA_EC_OK = 0;
constexpr int ZORVA_EC_FAILED = -1;
constexpr int ZORVA_EC_TIMEOUT = -2;
constexpr int ZORVA_EC_BUSY = -3;
constexpr int ZORVA_EC_STOPPED = -4;
constexpr int ZORVA_EC_NO_DEVICE = -6;
constexpr int ZORVA_EC_PEER_ERROR = -10;
constexpr int ZORVA_EC_CANCELED = -13;
constexpr int ZORVA_EC_NETWORK = -15;
constexpr int ZORVA_EC_CERTIFICATE = -16;
constexpr int ZORVA_EC_DEVICE_OFFLINE = -19;

// iCommID while no comm request is in flight, and what OnTaskSendCommand returns when it sent
// nothing.
constexpr int32_t ZORVA_NO_COMM_ID = INT32_MIN;

constexpr int ZORVA_RESULT_TEXT_SIZE = 512;
// Seconds a task waits for a reply unless it sets its own limit.
constexpr int ZORVA_DEFAULT_TASK_TIMEOUT = 15;

// What a result message carries besides the code, on success (PostResult).
enum ZorvaResultKind : int {
    ZORVA_RESULT_PLAIN = -1,         // stash id, peer code
    ZORVA_RESULT_VALUE = 0,          // value, peer code
    ZORVA_RESULT_VALUE64 = 1,        // stash id, value64
    ZORVA_RESULT_TEXT = 2,           // stash id, peer code, extra text
    ZORVA_RESULT_VALUE_VALUE64 = 3,  // value, value64
    ZORVA_RESULT_VALUE64_TEXT = 4,   // stash id, value64, extra text
    ZORVA_RESULT_VALUE_TEXT = 5,     // value, peer code, extra text
};

// States of the executor tasks (iState).
enum : int32_t {
    APP_EXECUTOR_TASK_STATE_START = 0,
    STATE_SEND_COMMAND = 1,
    STATE_GET_RESPONSE = 2,
    STATE_STOP = -1,
};

class ZorvaBaseTask : public KXTHREADTASK {
public:
    // Takes the next task request id and writes it to `requestId` when given.
    ZorvaBaseTask(uint32_t* requestId, ZorvaAppContextInternal* context);
    ~ZorvaBaseTask() override;

    // Posts the result message: iParam0 = iError; the text (any length, cut to the stash's
    // 511 bytes) is stashed under (iError, iRval) and its id goes to iParam1, iRval to llParam;
    // on success the kind replaces them with `value` / `value64`; kinds 2, 4 and 5 carry
    // `extraText` whatever the code. An extra text longer than the queue's payload limit is
    // stashed too, its stash id in iArg (the payload then stays empty); only when the stash
    // refuses it is the text cut to the payload with a NUL. A peer error (-10) goes through the
    // context's session check (unless the task opted out). 0; -1 (logged) when the queue
    // refuses the message, full included: a result is never dropped silently.
    virtual int PostResult(const char* text, int kind, int value, int64_t value64,
                           const char* extraText);
    // PostResult with the text FormatErrorText makes of iError and iRval; the three texts are
    // indexes of the core's message table.
    virtual int PostResultFromStash(int successText, int failureText, int timeoutText, int kind,
                                    int value, int64_t value64, const char* extraText);

    void SetOutQueue(KXWMsgQueue* queue) { pOutQueue = queue; }
    // The queue set, or else the context's app queue, remembered.
    KXWMsgQueue* GetOutQueue();
    void SetTimeout(int seconds) { iTimeout = seconds; }
    int GetTimeout() const { return iTimeout; }

    ZorvaAppContextInternal* pAppContext;
    int32_t iError;
    int32_t iRval;
    int32_t iTimeout;
    int32_t iCommID;
    char pcResultText[ZORVA_RESULT_TEXT_SIZE];
    KXWMsgQueue* pOutQueue;

protected:
    // Whether a peer error of this task goes through the context's session check (a task whose
    // peer is not the signed-in server clears it).
    bool bSessionCheck = true;
};

// Base of the tasks that the executor thread calls on every pass.
class ZorvaBaseExecutorTask : public ZorvaBaseTask {
public:
    ZorvaBaseExecutorTask(uint32_t* requestId, ZorvaAppContextInternal* context);

    // Called by the executor instead of Execute after a cancel request: state -1, iError -13,
    // then one Execute, which posts the cancelled result. 0.
    int Cancel() override;
    // step -1 ends the task on the next pass (no comm id, no sub-task); any other step sends
    // that step's command on the next pass.
    virtual void Finish(int step);

    // 1 when the wait since llStartTime ran past iTimeout seconds (on the monotonic clock): the
    // task is then marked -2, state -1, and the timeout is logged. Else 0.
    int CheckTimeout();
    // One look for the awaited message: the comm reply of iCommID on the internal-comm queue
    // (fromComm) or the result of sub-task iInternalRequestID on the internal-app queue. 1 when
    // it arrived (iError, iRval and pcResultText taken from it), else 0.
    int WaitForResponse(int fromComm);
    // Bookkeeping after a send: a comm id <= 0 fails the task with its mapped code, a positive
    // one enters `nextState` and restarts the wait.
    void AfterSend(int nextState);
    // Restarts the wait from now.
    void ResetStartTime();

    int32_t iInternalRequestID;
    int32_t iState;
    // Start of the current wait: milliseconds on the monotonic clock, so a wall-clock change
    // neither times a task out nor extends its wait.
    int64_t llStartTime;
    int32_t iStep;
};

// Executor task run by a fixed state machine: start, send the command of the current step,
// wait for its reply, read it, and post the result when stopped.
class ZorvaSimpleBaseExecutorTask : public ZorvaBaseExecutorTask {
public:
    ZorvaSimpleBaseExecutorTask(uint32_t* requestId, ZorvaAppContextInternal* context);

    // One step of the state machine; -1 once the result was posted (the executor then deletes
    // the task), else 0.
    int Execute() override;

    // Preparation; may set iState -1 (with iError) to stop at once.
    virtual void OnTaskStart() = 0;
    // The comm id of the request sent (with the internal-comm queue as receiver), a value <= 0
    // when sending failed, or ZORVA_NO_COMM_ID when it sent nothing (it may then have started a
    // sub-task and set iInternalRequestID, or changed the state itself).
    virtual int32_t OnTaskSendCommand(int step) = 0;
    // Reads the reply and calls Finish with the next step, or -1 to stop.
    virtual void OnTaskGetResponse(int step) = 0;
    // Posts the result, as a rule with PostResultFromStash.
    virtual void OnTaskStop() = 0;
};

// Base of the tasks that the handler thread runs once.
class ZorvaBaseHandlerTask : public ZorvaBaseTask {
public:
    ZorvaBaseHandlerTask(uint32_t* requestId, ZorvaAppContextInternal* context);
};

// Polls of 1 ms a handler task waits for its device's reply.
constexpr int ZORVA_HANDLER_WAIT_POLLS = 15000;

// Base of the handler tasks that send one request to a cached device and wait for its reply.
// The task keeps the device id whole; Execute copies what the send needs out of the cached
// record under the device cache's lock 0 (`view`, which holds the link for the request in
// flight) and never keeps the record's address across the wait: a reply is stored by finding
// the record again under lock 0 (WithDevice).
class ZorvaSimpleHandlerTask : public ZorvaBaseHandlerTask {
public:
    ZorvaSimpleHandlerTask(uint32_t* requestId, const char* deviceId,
                           ZorvaAppContextInternal* context);

    // One run on the handler thread: OnTaskStart; the device copied under lock 0 (-6 when it is
    // not cached, nothing sent); OnTaskSendCommand; a comm id <= 0 is -1, else the reply is
    // awaited on the internal-comm queue for ZORVA_HANDLER_WAIT_POLLS polls (-2 when none
    // comes, -10 with the peer code for a device error) and OnTaskGetResponse reads it; then
    // OnTaskStop's result.
    int Execute() override;

    // A pre-check; a non-zero result becomes iError and nothing is sent.
    virtual int OnTaskStart() { return 0; }
    // Posts the result: texts 16, 17 and 19, no values.
    virtual int OnTaskStop();
    // Sends the request with `view` (filled); the comm id, or a value <= 0 when nothing went.
    virtual int32_t OnTaskSendCommand() = 0;
    // Reads the reply of iCommID (iError already set from the reply).
    virtual void OnTaskGetResponse() = 0;

    // Runs `fn` on the cached record under lock 0. 0, or -6 when it left the cache.
    template <typename Fn>
    int WithDevice(Fn&& fn);

    char pcDeviceID[IPC_ID_SIZE];
    ZorvaDeviceView view;
};

ZorvaDeviceListContext* ZorvaTaskDevices(ZorvaAppContextInternal* context);

template <typename Fn>
int ZorvaSimpleHandlerTask::WithDevice(Fn&& fn) {
    return ZorvaWithDevice(ZorvaTaskDevices(pAppContext), pcDeviceID, std::forward<Fn>(fn));
}
