/*
 * Manages the network pipes that carry device streams over a local address, a P2P connection or a
 * relay, with one manager thread changing the pipe list. Callers post messages; Run takes at most
 * one per pass, then steps the pipes through start, connecting, idle, closing and closed. Detached
 * workers do the blocking connects and report through the pipe's own queues, so a pipe must
 * outlive its running attempts, which uAttempts tracks. Results leave through results_ under the
 * request's id. A request pipe serves one request, while prebuilt P2P pipes are kept, reconnected
 * and bound to sessions. Start comes first, then Quit, Join and destruction.
 */
#include "net/pipe/zorvanetworkpipemanagertask.h"

#include <cjson/cJSON.h>
#include <strings.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "comm/engine/kxwcommhl.h"
#include "comm/engine/kxwcommunication.h"
#include "comm/server/kxwcommhlzorva.h"
#include "records/ipcdevice.h"
#include "records/zorvaappidentity.h"
#include "records/zorvaregiondevice.h"
#include "records/zorvautils.h"
#include "net/pipe/zorvapipemanagerdelegate.h"
#include "util/base/kxwclock.h"
#include "util/base/kxwlog.h"

namespace {

constexpr int kLogModule = 12;
constexpr int kWarn = 2;
constexpr int kInfo = 3;
// The delegate's look-up answer for having no device list. onRequest drops the request on it and
// ResetPipe keeps the old connect info, while other look-up failures carry on without a device
// record.
constexpr int kNoDeviceList = -29;
// Used for both the open and the punch timeout, in milliseconds, when a P2P pipe is retried from
// idle or has been reset.
constexpr int kReconnectTimeoutMs = 20000;
// Counted by stepIdle from the first pass that saw a twin; losing the twin sets the count back to
// zero.
constexpr uint64_t kExpirySeconds = 300;
constexpr int kMultitransPolls = 15000;
// P2P and relay streams are reached through a bridge port on this host, so both report the
// loopback address and differ by port.
const char kBridgeAddress[] = "127.0.0.1";
const char kBoundary[] = "--client-stream-boundary--";

uint64_t nowMs() {
    return KXWGetTickCount();
}

int64_t nowSeconds() {
    // Whole seconds of the same clock as nowMs, rounded down: 1999 ms gives 1 and 2000 ms gives 2,
    // so a one-second wait measured with it may end after a few milliseconds.
    return static_cast<int64_t>(KXWGetTickCount() / 1000);
}

// Class of a stream kind: 0 for live view and playback, 1 for the download kinds, -1 for the
// kinds that never use a version-1.1 P2P pipe.
int kindClass(int kind) {
    switch (kind) {
        case 1:
        case 2:
            return ZORVA_PIPE_KIND_P2P_LIVE;
        case 4:
        case 6:
        case 7:
        case 8:
            return ZORVA_PIPE_KIND_P2P_DOWNLOAD;
        default:
            return -1;
    }
}

bool multitransKind(int kind) {
    // Kinds 2, 3 and 4 take their local address from a URL that RunLocal fetches through
    // pPrivateComm. For them the local result carries a server type where other kinds carry a
    // port.
    return kind >= 2 && kind <= 4;
}

void copyText(char* out, size_t size, const char* text) {
    if (size == 0) {
        return;
    }
    // At most size - 1 characters are taken, so the terminator fits: "abcdef" into 4 bytes becomes
    // "abc". A null text gives an empty string.
    const size_t n = text != nullptr ? strnlen(text, size - 1) : 0;
    if (n > 0) {
        std::memcpy(out, text, n);
    }
    out[n] = '\0';
}

void putBigEndian32(uint8_t* out, uint32_t value) {
    // The most significant byte goes first whatever the host's order, so 0x01020304 is stored as
    // 01 02 03 04. A session of -1 becomes FF FF FF FF, and findForEvent's signed cast turns that
    // back into -1.
    out[0] = static_cast<uint8_t>(value >> 24);
    out[1] = static_cast<uint8_t>(value >> 16);
    out[2] = static_cast<uint8_t>(value >> 8);
    out[3] = static_cast<uint8_t>(value);
}

uint32_t getBigEndian32(const uint8_t* in) {
    return (static_cast<uint32_t>(in[0]) << 24) | (static_cast<uint32_t>(in[1]) << 16) |
           (static_cast<uint32_t>(in[2]) << 8) | in[3];
}

// The connect info owns these copies although its pointers are const, hence the casts. Nulling
// them afterwards lets InitConnectInfo, ResetPipe and ReleasePipeResources call this again on the
// same info, because cJSON_Delete accepts null.
void deleteShareCopies(p2p_mw_connect_info* info) {
    cJSON_Delete(const_cast<cJSON*>(info->shareList));
    cJSON_Delete(const_cast<cJSON*>(info->shareInfo));
    info->shareList = nullptr;
    info->shareInfo = nullptr;
}

// A request message owns the JSON copies RequestPipe made until the manager hands them to the
// pipe; one that is never handled (the manager quit first) frees them when the queue drops it.
void dropMessage(KXWMsg* msg) {
    if (msg->iID != ZORVA_PIPE_MSG_REQUEST ||
        msg->iDataLen < static_cast<int32_t>(sizeof(ZORVANETWORKPIPEREQUEST))) {
        return;
    }
    ZORVANETWORKPIPEREQUEST request;
    // The byte copy holds the same JSON pointers as the message, so freeing through it frees the
    // message's own copies.
    std::memcpy(&request, KXWMsgData(msg), sizeof(request));
    freePipeRequestJson(&request);
}

// The argument of an attempt worker; the worker frees it.
struct AttemptArgs {
    ZorvaNetworkPipeManagerTask* manager;
    ZorvaPipeManagerDelegateBase* delegate;
    ZORVANETWORKPIPE* pipe;
    int index;
};

// Starts a detached worker; its thread record frees itself when the thread ends.
int startWorker(KXWThreadEntry entry, AttemptArgs* args) {
    auto* thread = static_cast<KXWThread*>(std::calloc(1, sizeof(KXWThread)));
    if (thread == nullptr) {
        return -1;
    }
    // When the start fails the args still belong to the caller, which deletes them. After a
    // successful start the worker's unique_ptr does that.
    if (KXWThreadStart(entry, args, 1, thread) != 0) {
        std::free(thread);
        return -1;
    }
    return 0;
}

// Device ids as the delegate's look-ups take them.
char* formatId(int64_t id, char* text) {
    // The text buffer must hold at least 24 bytes, the size passed on here; the callers declare
    // theirs to match.
    return ZorvaNetworkPipeManagerBase::FormatDeviceId(nullptr, static_cast<uint64_t>(id), text,
                                                       24);
}

// Ends an attempt. The manager clears the attempt's bit on reading this message and may free the
// pipe soon after, so a worker posts exactly once, on each way out, and touches nothing of the
// pipe afterwards. Without the post, stepClosing would wait for that bit for good.
void postAttemptDone(KXWMsgQueue* queue, int result, int param, int64_t value, const char* text) {
    KXWMsgRecord record{};
    record.msg.iID = ZORVA_PIPE_MSG_ATTEMPT_DONE;
    record.msg.iParam0 = result;
    record.msg.iParam1 = param;
    record.msg.lParam = value;
    if (text != nullptr) {
        // Text too long for the record is cut so that the terminator fits, and iDataLen counts
        // that terminator. An address of 9 characters gives a length of 10.
        const size_t length = std::min(std::strlen(text), sizeof(record.data) - 1);
        std::memcpy(record.data, text, length);
        record.data[length] = '\0';
        record.msg.iDataLen = static_cast<int32_t>(length + 1);
    }
    KXWMsgQueuePut(&record.msg, queue);
}

}  // namespace

ZorvaPipeManagerDelegateBase::ZorvaPipeManagerDelegateBase()
    : szStreamToken{},
      szStunAddress{},
      pCloudComm(nullptr),
      pPrivateComm(nullptr),
      pInternalQueue(nullptr),
      pIdentity(nullptr) {}

ZorvaPipeManagerDelegateBase::~ZorvaPipeManagerDelegateBase() = default;

// The base class has no devices to offer. It reports zero and fails, which makes onRefresh stop
// before it touches the pipes.
int ZorvaPipeManagerDelegateBase::GetDeviceList(IPCDevice*, int* count, int) {
    if (count != nullptr) {
        *count = 0;
    }
    return -1;
}

// With this default, RunLocal asks for kind 3 with the same flag of 1 as for kinds 2 and 4. A
// delegate that answers true switches kind 3 to 0.
bool ZorvaPipeManagerDelegateBase::HasAnyClientPermission() {
    return false;
}

// An iPipeId of -1 means the pipe has not been given an id, and an iSession of -1 means no session
// is bound to it. The arrays and the request stay null until CreatePipe allocates them.
ZORVANETWORKPIPE::ZORVANETWORKPIPE()
    : iPipeId(-1),
      iSession(-1),
      llKey(0),
      iKind(ZORVA_PIPE_KIND_REQUEST),
      szAddress{},
      iPort(0),
      iState(ZORVA_PIPE_STATE_START),
      uAttempts(0),
      iSource(PIPE_SOURCE_NONE),
      bRequestPending(0),
      bClosed(0),
      bDeleted(0),
      bP2PIdle(1),
      bP2PReconnect(0),
      iP2PFailures(0),
      iManagementRequestId(-1),
      iServerType(0),
      llIdleSince(0),
      ullReconnectInterval(0),
      ullExpiryStart(0),
      ullLastUse(0),
      queues{},
      queuesReady(0),
      pInfos(nullptr),
      pHandles(nullptr),
      pRequest(nullptr) {}

// ReleasePipeResources nulls the pointers and clears queuesReady, so after it nothing here is
// freed twice. Connections are not closed here, which is why that method has to run first.
ZORVANETWORKPIPE::~ZORVANETWORKPIPE() {
    // What ReleasePipeResources left: only memory, never a live connection.
    delete[] pInfos;
    delete[] pHandles;
    if (pRequest != nullptr) {
        freePipeRequestJson(pRequest);
    }
    delete pRequest;
    if (queuesReady != 0) {
        for (KXWMsgQueue& queue : queues) {
            KXWMsgQueueDestroy(&queue);
        }
    }
}

ZorvaNetworkPipeManagerTask::ZorvaNetworkPipeManagerTask() {
    KXWMsgQueueInit(1, 1, 128, 256, &results_);
    KXWMsgQueueInit(1, 0, 256, 512, &messages_);
    // Run stops reading messages once quitting has begun, so requests still queued then would leak
    // their JSON copies without this callback.
    KXWMsgQueueSetDropCallback(dropMessage, &messages_);
    list_.pipes.Init(16);
    KXWIdGeneratorCreate(&ids_, 0);
    KXWMutexCreate(&listLock_);
}

// Run this after Quit and Join. Pipes are released here without waiting for their attempts, and a
// worker still running would go on using a freed pipe. p2p_mw_cleanup comes last because releasing
// the pipes still closes connections.
ZorvaNetworkPipeManagerTask::~ZorvaNetworkPipeManagerTask() {
    while (list_.pipes.GetCount() > 0) {
        ReleasePipeResources(list_.pipes.Get(0));
        list_.pipes.RemoveAt(0);
    }
    list_.pipes.Free(true);
    KXWMsgQueueDestroy(&results_);
    KXWMsgQueueDestroy(&messages_);
    KXWIdGeneratorDestroy(&ids_);
    KXWMutexDestroy(&listLock_);
    p2p_mw_cleanup();
}

// ---- posting operations ----

int ZorvaNetworkPipeManagerTask::postMessage(int32_t id, int32_t param0, int32_t param1,
                                             int64_t value, const void* data, int length) {
    KXWMsgRecord record{};
    record.msg.iID = id;
    record.msg.iParam0 = param0;
    record.msg.iParam1 = param1;
    record.msg.lParam = value;
    if (data != nullptr && length > 0) {
        // An oversized payload is refused rather than cut, because the receiving side could not
        // use part of a request.
        if (length > static_cast<int>(sizeof(record.data))) {
            return -1;
        }
        std::memcpy(record.data, data, static_cast<size_t>(length));
        record.msg.iDataLen = length;
    }
    return KXWMsgQueuePut(&record.msg, &messages_) == 0 ? 0 : -1;
}

int ZorvaNetworkPipeManagerTask::RequestPipe(const ZORVANETWORKPIPEREQUEST* request,
                                             int sessionIndex) {
    if (request == nullptr || request->ucTryTypes == 0) {
        KXWLogPrint(kLogModule, kWarn,
                    "ZorvaNetworkPipeManagerTask:: requset not contain try type failed\n");
        return -1;
    }
    // The caller's JSON may be gone by the time the manager thread reads the request, and again
    // when the relay is started later: the message carries copies of its own.
    ZORVANETWORKPIPEREQUEST copy = *request;
    if (copyPipeRequestJson(&copy) != 0) {
        KXWLogPrint(kLogModule, kWarn,
                    "ZorvaNetworkPipeManagerTask:: requset send message failed\n");
        return -1;
    }
    // The same id becomes the request pipe's iPipeId and marks its results. The manager thread may
    // answer before this method returns, so a result can be waiting before the caller has stored
    // the id.
    const int32_t id = KXWIdGeneratorNext(&ids_);
    if (postMessage(ZORVA_PIPE_MSG_REQUEST, id, sessionIndex, 0, &copy,
                    static_cast<int>(sizeof(copy))) != 0) {
        // The queue did not take the message, so the JSON copies are still owned here and no drop
        // callback will free them.
        freePipeRequestJson(&copy);
        KXWLogPrint(kLogModule, kWarn,
                    "ZorvaNetworkPipeManagerTask:: requset send message failed\n");
        return -1;
    }
    return id;
}

// For a request pipe, -1 closes both connections and removes the pipe, 1 closes the relay, and
// other values close the P2P side and leave the relay as its source. For a prebuilt P2P pipe the
// value is ignored and the pipe is just unbound.
int ZorvaNetworkPipeManagerTask::ReleasePipe(int pipeId, int which) {
    return postMessage(ZORVA_PIPE_MSG_RELEASE, pipeId, which, 0, nullptr, 0);
}

// A prebuilt P2P pipe is reset and connects again after this, while a request pipe is removed, as
// stepClosed decides by kind.
int ZorvaNetworkPipeManagerTask::ClosePipe(int pipeId) {
    return postMessage(ZORVA_PIPE_MSG_CLOSE, pipeId, 0, 0, nullptr, 0);
}

int ZorvaNetworkPipeManagerTask::BindPipeSession(int pipeId, int sessionIndex) {
    return postMessage(ZORVA_PIPE_MSG_BIND, pipeId, sessionIndex, 0, nullptr, 0);
}

int ZorvaNetworkPipeManagerTask::AddReusedPipe(uint64_t deviceId, int streamKind) {
    return postMessage(ZORVA_PIPE_MSG_REUSED, streamKind, 0, static_cast<int64_t>(deviceId), nullptr,
                       0);
}

int ZorvaNetworkPipeManagerTask::PostPipeEvent(int message, const ZORVANETWORKPIPE* pipe) {
    if (pipe == nullptr) {
        return -1;
    }
    // A pipe with an id is addressed by it. Without one the message carries the kind, the key and
    // the session instead, and findForEvent matches on those three. The pipe is looked up again
    // later, so one that has gone by then is reported as unknown rather than touched through a
    // stale pointer.
    if (pipe->iPipeId != -1) {
        return postMessage(message, pipe->iPipeId, 0, 0, nullptr, 0);
    }
    uint8_t session[4];
    putBigEndian32(session, static_cast<uint32_t>(pipe->iSession));
    return postMessage(message, -1, pipe->iKind, pipe->llKey, session, 4);
}

int ZorvaNetworkPipeManagerTask::OptimizePipe(int pipeId) {
    return postMessage(ZORVA_PIPE_MSG_OPTIMIZE, pipeId, 0, 0, nullptr, 0);
}

int ZorvaNetworkPipeManagerTask::OptimizeUnboundPipe(int64_t deviceId, int64_t secondId,
                                                     int pipeKind, int sessionIndex) {
    // A positive secondId wins because CreatePipe files a P2P pipe under the parent's id when
    // there is one. With deviceId 70 and secondId 9 the message looks for key 9.
    uint8_t session[4];
    putBigEndian32(session, static_cast<uint32_t>(sessionIndex));
    return postMessage(ZORVA_PIPE_MSG_OPTIMIZE, -1, pipeKind, secondId > 0 ? secondId : deviceId,
                       session, 4);
}

int ZorvaNetworkPipeManagerTask::RefreshDevices() {
    return postMessage(ZORVA_PIPE_MSG_REFRESH, 0, 0, 0, nullptr, 0);
}

int ZorvaNetworkPipeManagerTask::OptimizePipes() {
    // The list belongs to the manager thread; its lock lets this caller read it meanwhile.
    KXWMutexGuard guard(&listLock_);
    int count = 0;
    for (int32_t i = 0; i < list_.pipes.GetCount(); ++i) {
        const ZORVANETWORKPIPE* pipe = list_.pipes.Get(i);
        // onOptimize does nothing for request pipes, so messages for them would be wasted.
        if (pipe->iKind == ZORVA_PIPE_KIND_REQUEST) {
            continue;
        }
        if (pipe->iPipeId != -1) {
            OptimizePipe(pipe->iPipeId);
        } else {
            OptimizeUnboundPipe(pipe->llKey, 0, pipe->iKind, pipe->iSession);
        }
        ++count;
    }
    KXWLogPrint(kLogModule, kInfo,
                "ZorvaNetworkPipeManagerTask:: Plan to optimize %d pipes, result: %d\n", count, 0);
    return 0;
}

int ZorvaNetworkPipeManagerTask::PipeCount() {
    // Run holds this lock for its whole pass, including its calls into the delegate, so a slow
    // delegate look-up also delays this method and the other readers of the list.
    KXWMutexGuard guard(&listLock_);
    return list_.pipes.GetCount();
}

int ZorvaNetworkPipeManagerTask::P2PPipeCount() {
    KXWMutexGuard guard(&listLock_);
    return list_.iP2PCount;
}

int ZorvaNetworkPipeManagerTask::CountPipes(int64_t key, int kind) {
    KXWMutexGuard guard(&listLock_);
    int count = 0;
    for (int32_t i = 0; i < list_.pipes.GetCount(); ++i) {
        const ZORVANETWORKPIPE* pipe = list_.pipes.Get(i);
        // For a P2P kind the key is the parent's id when the device has one, as CreatePipe stores
        // it, so counting by such a device's own id does not find its P2P pipes.
        count += pipe->llKey == key && pipe->iKind == kind ? 1 : 0;
    }
    return count;
}

// ---- life cycle ----

int ZorvaNetworkPipeManagerTask::Start() {
    const char* uuid = delegate_ != nullptr && delegate_->pIdentity != nullptr
                           ? delegate_->pIdentity->szTerminalID
                           : "";
    // Comes before the thread, whose passes create connections through the same library. The
    // destructor's p2p_mw_cleanup is the counterpart.
    p2p_mw_init(uuid);
    if (KXWThreadStart(ThreadMain, this, 0, &thread_) != 0) {
        KXWLogPrint(kLogModule, kWarn,
                    "ZorvaNetworkPipeManagerTask:: Failed to start ZorvaNetworkPipeManagerTask "
                    "thread\n");
        return -1;
    }
    // Set only once the thread exists. If Start failed, Quit sees 0 and drives the passes itself,
    // and Join fails instead of waiting on nothing.
    threadStarted_ = 1;
    return 0;
}

intptr_t ZorvaNetworkPipeManagerTask::ThreadMain(void* self) {
    auto* manager = static_cast<ZorvaNetworkPipeManagerTask*>(self);
    KXWThreadSetName("ZorvaNetworkPipeManagerTask");
    // Ends only when Run returns -1, which takes a quitState_ of 4. The short sleep keeps an idle
    // manager from spinning and also sets how quickly messages are picked up, at most one per
    // pass.
    while (manager->Run() >= 0) {
        KXWSleep(1);
    }
    return 0;
}

int ZorvaNetworkPipeManagerTask::Quit() {
    // quitState_ goes up in steps: 0 running, 1 quit asked for, 2 connections closed and pipes
    // draining, 3 list empty, 4 seen by Quit. Run makes the steps to 2 and 3, and this method
    // makes those to 1 and 4.
    quitState_.store(1);
    if (threadStarted_ == 0) {
        // No thread to do the recycling: drive the passes here, so Quit never waits forever.
        while (quitState_.load() != 3) {
            Run();
            KXWSleep(1);
        }
    } else {
        while (quitState_.load() != 3) {
            KXWSleep(1);
        }
    }
    // Until this store the thread keeps looping, with Run doing nothing in state 3. It must not
    // come before state 3, or Run would stop with pipes still in the list.
    quitState_.store(4);
    return 0;
}

int ZorvaNetworkPipeManagerTask::Join() {
    // Call Quit first: the thread's loop ends only after Quit has stored 4, so joining earlier
    // would block.
    if (threadStarted_ == 0 || KXWThreadJoin(&thread_) != 0) {
        KXWLogPrint(kLogModule, kWarn, "ZorvaNetworkPipeManagerTask Thread join failed\n");
        return -1;
    }
    threadStarted_ = 0;
    thread_ = KXWThread{};
    return 0;
}

int ZorvaNetworkPipeManagerTask::Run() {
    const int32_t quit = quitState_.load();
    if (quit == 4) {
        return -1;
    }
    if (quit == 3) {
        return 0;
    }
    // Held for the whole pass, so readers on other threads see the list before or after a pass,
    // not halfway through one.
    KXWMutexGuard guard(&listLock_);
    // Happens in one pass. The pipes are not freed here, since their workers may still be writing
    // into them; they go to CLOSING, and the steps below collect the outstanding results first.
    if (quit == 1) {
        recycleStart_ = static_cast<int64_t>(nowMs());
        for (int32_t i = 0; i < list_.pipes.GetCount(); ++i) {
            ZORVANETWORKPIPE* pipe = list_.pipes.Get(i);
            pipe->bDeleted = 1;
            closeConnection(pipe, 0);
            closeConnection(pipe, 1);
            pipe->iSource = PIPE_SOURCE_NONE;
            pipe->iState = ZORVA_PIPE_STATE_CLOSING;
        }
        KXWLogPrint(kLogModule, kInfo, "ZorvaNetworkPipeManagerTask:: Recycle duration: %lld\n",
                    static_cast<long long>(static_cast<int64_t>(nowMs()) - recycleStart_));
        quitState_.store(2);
    }
    const int64_t now = static_cast<int64_t>(nowMs());
    // lastPass_ is negative before the first pass, which therefore has nothing to compare with. A
    // gap above 1000 ms means something in the previous pass, such as a delegate call, held up the
    // thread.
    if (lastPass_ >= 0 && now - lastPass_ > 1000) {
        KXWLogPrint(kLogModule, kWarn,
                    "WARNNING executor thread is busy [%lld], pipemanager should be optimized "
                    "less than [1000]\n",
                    static_cast<long long>(now - lastPass_));
    }
    lastPass_ = now;
    if (quitState_.load() >= 2) {
        KXWLogPrint(kLogModule, kInfo,
                    "ZorvaNetworkPipeManagerTask:: Ignore msg when "
                    "NETWORKPIPEMANAGER_QUIT_STATE_WAITING\n");
    } else {
        ProcessMessage();
    }
    int32_t i = 0;
    while (i < list_.pipes.GetCount()) {
        const int32_t before = list_.pipes.GetCount();
        stepPipe(i, list_.pipes.Get(i));
        // stepClosed may remove the pipe it was given, and the next one then slides into its
        // index. With five pipes, removing index 2 puts the old index 3 there, so i stays at 2;
        // advancing would skip that pipe for this pass.
        if (list_.pipes.GetCount() == before) {
            ++i;
        }
    }
    // The list may empty in the same pass that began the quit, or many passes later if a worker is
    // still connecting.
    if (quitState_.load() != 0 && list_.pipes.GetCount() == 0) {
        quitState_.store(3);
        KXWLogPrint(kLogModule, kInfo, "ZorvaNetworkPipeManagerTask:: Task is finished\n");
    }
    return 0;
}

// ---- results ----

int ZorvaNetworkPipeManagerTask::ErrorClass(int status) {
    // Sorts a connection status into three classes: 0 for 0 and 2029, 1 for 2030 to 2032 and for
    // 2007 to 2027 apart from the six even values excluded below, and -1 for the rest. So 2010
    // gives 1, while 2014 and 2028 give -1.
    if (status == 0 || status == 2029) {
        return 0;
    }
    if (status >= 2030 && status <= 2032) {
        return 1;
    }
    if (status >= 2007 && status <= 2027 && status != 2014 && status != 2016 && status != 2020 &&
        status != 2022 && status != 2024 && status != 2026) {
        return 1;
    }
    return -1;
}

int ZorvaNetworkPipeManagerTask::SendPipeResult(int32_t id, ZORVANETWORKPIPE* pipe, int result,
                                                int source, int extra) {
    KXWMsgRecord record{};
    record.msg.iID = id;
    record.msg.iParam0 = result;
    int32_t length = 0;
    // Results from NOT_STARTED to DELETED go out as a bare id and code, without pipe data, and so
    // does a result with no pipe. Others also carry the source in iParam1 and the pipe's id in
    // lParam, which can differ from the message id when a P2P pipe answers for a request.
    if ((result < ZORVA_PIPE_RESULT_NOT_STARTED || result > ZORVA_PIPE_RESULT_DELETED) && pipe != nullptr) {
        stampUse(pipe);
        record.msg.iParam1 = source;
        record.msg.lParam = pipe->iPipeId;
        auto* out = reinterpret_cast<uint8_t*>(record.data);
        if (result >= 0) {
            // A success is laid out as the address with its terminator, then two big-endian 32-bit
            // values, then the stats for P2P or relay. With a 9-character address the port starts
            // at byte 10, the extra value at 14 and the stats at 18. A failure has no address
            // part, so its stats start at 0.
            const size_t address = std::strlen(pipe->szAddress) + 1;
            std::memcpy(out, pipe->szAddress, address);
            length = static_cast<int32_t>(address);
            const bool serverType =
                source == PIPE_SOURCE_LOCAL && multitransKind(pipe->pRequest->usType);
            putBigEndian32(out + length,
                           static_cast<uint32_t>(serverType ? pipe->iServerType : pipe->iPort));
            putBigEndian32(out + length + 4, static_cast<uint32_t>(extra));
            length += 8;
        }
        const int index = source == PIPE_SOURCE_RELAY ? 1 : source == PIPE_SOURCE_P2P ? 0 : -1;
        if (index >= 0) {
            // Works on a copy, because the failure count and the converted error are meant for the
            // message and must not overwrite the handle's own stats.
            p2p_mw_stats stats = pipe->pHandles[index].stats;
            stats.p2pFailureCount = pipe->iP2PFailures;
            // The composite error -(m << 20 | s) goes out as the class of its status m.
            const uint32_t composite = static_cast<uint32_t>(-static_cast<int64_t>(stats.error));
            // With m = 2010 and s = 5 the error is -2107637765. Negating it gives 2107637765, the
            // shift by 20 leaves 2010, and the class is 1. The negation above is done in 64 bits
            // so that the lowest 32-bit value cannot overflow.
            stats.error = ErrorClass(static_cast<int>(composite >> 20));
            std::memcpy(out + length, &stats, sizeof(stats));
            length += static_cast<int32_t>(sizeof(stats));
        }
        record.msg.iDataLen = length;
    }
    if (KXWMsgQueuePut(&record.msg, &results_) != 0) {
        return -1;
    }
    KXWLogPrint(kLogModule, kInfo,
                "ZorvaNetworkPipeManagerTask:: Send msg to HL successful, iPipeId: %d, iRet: %d, "
                "buffer size: %d\n",
                id, result, length);
    return 0;
}

// ---- pipes ----

void ZorvaNetworkPipeManagerTask::stampUse(ZORVANETWORKPIPE* pipe) {
    // The time is used by AddPipe, which evicts the pipe with the oldest stamp when the P2P limit
    // is reached.
    if (pipe != nullptr) {
        pipe->ullLastUse = nowMs();
    }
}

int ZorvaNetworkPipeManagerTask::lookUpRecord(int64_t deviceId, IPCDevice* record) {
    if (delegate_ == nullptr) {
        return -1;
    }
    char text[24];
    formatId(deviceId, text);
    return delegate_->GetDeviceRecord(text, record);
}

void ZorvaNetworkPipeManagerTask::InitConnectInfo(ZORVANETWORKPIPE* pipe, const IPCDevice* record) {
    for (int i = 0; i < 2; ++i) {
        // The copies must go before the info is zeroed, or their pointers would be lost. Setting
        // slot to -1 forgets a connection without closing it, so both handles have to be closed,
        // or not yet used, before this method is called.
        deleteShareCopies(&pipe->pInfos[i]);
        pipe->pInfos[i] = p2p_mw_connect_info{};
        pipe->pHandles[i].slot = -1;
    }
    char deviceId[24];
    formatId(pipe->pRequest->ullDeviceID, deviceId);
    char clientType[64] = {};
    char userName[KXWCOMM_TEXT_SIZE] = {};
    char token[KXWCOMM_TOKEN_SIZE] = {};
    if (delegate_ != nullptr) {
        if (delegate_->pIdentity != nullptr) {
            const std::string joined = std::string(delegate_->pIdentity->szAppType) + " " +
                                       delegate_->pIdentity->szAppVersion;
            copyText(clientType, sizeof(clientType), joined.c_str());
        }
        if (delegate_->pCloudComm != nullptr) {
            delegate_->pCloudComm->GetUserName(userName);
            delegate_->pCloudComm->GetToken(token);
        }
    }
    ZorvaRegionDevice entry;
    // The region entry stands in when there is no device record. It supplies the user, the
    // password and the parent id, but the port and the hardware address stay empty.
    const bool haveEntry = record == nullptr && delegate_ != nullptr &&
                           delegate_->GetDeviceEntry(deviceId, &entry) == 0;
    for (int i = 0; i < 2; ++i) {
        p2p_mw_connect_info& info = pipe->pInfos[i];
        copyText(info.clientType, sizeof(info.clientType), clientType);
        copyText(info.userName, sizeof(info.userName), userName);
        copyText(info.accountToken, sizeof(info.accountToken), token);
        if (delegate_ != nullptr) {
            copyText(info.streamToken, sizeof(info.streamToken), delegate_->szStreamToken);
            if (delegate_->pIdentity != nullptr) {
                info.clientUuid = delegate_->pIdentity->szTerminalID;
                info.clientModel = delegate_->pIdentity->szModel;
            }
        }
        copyText(info.deviceId, sizeof(info.deviceId), deviceId);
        if (record != nullptr) {
            info.port = record->GetPort();
            copyText(info.hardwareAddress, sizeof(info.hardwareAddress), record->GetMac());
            copyText(info.deviceUser, sizeof(info.deviceUser), record->GetUsername());
            copyText(info.devicePassword, sizeof(info.devicePassword), record->GetPassword());
            copyText(info.parentId, sizeof(info.parentId), record->GetParentID());
        } else if (haveEntry) {
            copyText(info.deviceUser, sizeof(info.deviceUser), entry.pcUsername);
            copyText(info.devicePassword, sizeof(info.devicePassword), entry.pcPassword);
            copyText(info.parentId, sizeof(info.parentId), entry.pcParentID);
        }
    }
    // Refers to the delegate's own text instead of copying it, so the delegate has to outlive the
    // pipe's connect info. Index 0 is the P2P side and index 1 the relay side, here and in
    // pHandles.
    pipe->pInfos[0].serverAddress = delegate_ != nullptr ? delegate_->szStunAddress : nullptr;
    pipe->pInfos[0].relayFlag = 0;
    pipe->pInfos[1].relayFlag = 1;
}

ZORVANETWORKPIPE* ZorvaNetworkPipeManagerTask::CreatePipe(const IPCDevice* record, int kind,
                                                          int session, int64_t deviceId) {
    auto* pipe = new ZORVANETWORKPIPE;
    pipe->iSession = session;
    pipe->iKind = kind;
    pipe->ullLastUse = nowMs();
    pipe->llKey = deviceId;
    if (kind != ZORVA_PIPE_KIND_REQUEST && record != nullptr) {
        // P2P pipes are keyed by the parent when it has a positive id, so devices under one parent
        // share them: device 70 with parent 9 gets key 9. Text that is not a number reads as 0 and
        // leaves the device's own id as the key.
        const long long parent = std::atoll(record->GetParentID());
        if (parent > 0) {
            pipe->llKey = parent;
        }
    }
    pipe->pInfos = new p2p_mw_connect_info[2]();
    pipe->pHandles = new p2p_mw_handle[2]();
    pipe->pRequest = new ZORVANETWORKPIPEREQUEST();
    pipe->pRequest->ullDeviceID =
        record != nullptr ? static_cast<uint64_t>(record->GetDeviceID()) : 0;
    // Comes after the device id is stored in pRequest, because InitConnectInfo reads it from there
    // and also writes into both arrays.
    InitConnectInfo(pipe, record);
    bool queues = true;
    for (int i = 0; i < 3; ++i) {
        // Only the local queue gets room for data, since a local result carries an address text
        // while RunRemote reports numbers alone.
        queues = queues && KXWMsgQueueInit(1, 0, 10, i == ZORVA_PIPE_QUEUE_LOCAL ? 512 : 0,
                                           &pipe->queues[i]) == 0;
    }
    pipe->queuesReady = 1;
    // Adding to the list comes last, so a pipe in the list already has its infos, handles, request
    // and queues. On failure the pipe was not listed, and this method still owns and frees it.
    if (!queues || AddPipe(pipe) != 0) {
        KXWLogPrint(kLogModule, kWarn,
                    "ZorvaNetworkPipeManagerTask:: Init pipe failed, iType: %d\n", kind);
        ReleasePipeResources(pipe);
        delete pipe;
        return nullptr;
    }
    return pipe;
}

int ZorvaNetworkPipeManagerTask::AddPipe(ZORVANETWORKPIPE* pipe) {
    if (pipe->iKind == ZORVA_PIPE_KIND_REQUEST) {
        // Request pipes do not count towards ZORVA_PIPE_MAX_P2P, so a full set of P2P pipes does
        // not keep a request from getting one.
        return list_.pipes.Add(pipe);
    }
    if (list_.iP2PCount < ZORVA_PIPE_MAX_P2P) {
        if (list_.pipes.Add(pipe) != 0) {
            return -1;
        }
        ++list_.iP2PCount;
        return 0;
    }
    // Full: the least recently used unbound P2P pipe makes room. One with an attempt still
    // running is never taken, since its worker still writes into it.
    int32_t victim = -1;
    for (int32_t i = 0; i < list_.pipes.GetCount(); ++i) {
        const ZORVANETWORKPIPE* p = list_.pipes.Get(i);
        // Skips request pipes, pipes bound to a session and pipes with an attempt running. Of the
        // rest, the smallest ullLastUse wins, and on a tie the earlier index stays.
        if (p->iKind == ZORVA_PIPE_KIND_REQUEST || p->iSession != -1 || p->uAttempts != 0 ||
            (p->bP2PIdle == 0 && p->bP2PReconnect == 0)) {
            continue;
        }
        if (victim < 0 || p->ullLastUse < list_.pipes.Get(victim)->ullLastUse) {
            victim = i;
        }
    }
    if (victim < 0) {
        return -1;
    }
    // The new pipe takes the victim's place in the list, and iP2PCount stays as it is because one
    // P2P pipe replaces another.
    ReleasePipeResources(list_.pipes.Get(victim));
    list_.pipes.RemoveAt(victim);
    return list_.pipes.Insert(victim, pipe);
}

void ZorvaNetworkPipeManagerTask::ReleasePipeResources(ZORVANETWORKPIPE* pipe) {
    // Needs uAttempts to be 0, because workers use pInfos, pHandles and the queues directly.
    // Connections are closed while the handles still exist, and the fields are then nulled so that
    // a repeated call or the pipe's destructor finds nothing to free.
    if (pipe->pInfos != nullptr) {
        deleteShareCopies(&pipe->pInfos[0]);
        deleteShareCopies(&pipe->pInfos[1]);
    }
    if (pipe->pHandles != nullptr) {
        closeConnection(pipe, 0);
        closeConnection(pipe, 1);
    }
    delete[] pipe->pInfos;
    delete[] pipe->pHandles;
    if (pipe->pRequest != nullptr) {
        freePipeRequestJson(pipe->pRequest);
    }
    delete pipe->pRequest;
    pipe->pInfos = nullptr;
    pipe->pHandles = nullptr;
    pipe->pRequest = nullptr;
    if (pipe->queuesReady != 0) {
        for (KXWMsgQueue& queue : pipe->queues) {
            KXWMsgQueueDestroy(&queue);
        }
        pipe->queuesReady = 0;
    }
}

void ZorvaNetworkPipeManagerTask::closeConnection(ZORVANETWORKPIPE* pipe, int index) {
    // Closing does not retire a running attempt: its worker still posts a result, and that message
    // has to be read before the pipe can be freed. Callers with a live pipe therefore follow this
    // with the CLOSING state.
    if (pipe->pHandles != nullptr) {
        p2p_mw_close(&pipe->pHandles[index]);
    }
}

void ZorvaNetworkPipeManagerTask::removeAt(int32_t index) {
    ZORVANETWORKPIPE* pipe = list_.pipes.Get(index);
    // The kind decides whether the P2P count goes down, so it is read before the pipe is given up.
    // The shorter list is also how Run notices the removal.
    if (pipe->iKind != ZORVA_PIPE_KIND_REQUEST) {
        --list_.iP2PCount;
    }
    ReleasePipeResources(pipe);
    list_.pipes.RemoveAt(index);
}

ZORVANETWORKPIPE* ZorvaNetworkPipeManagerTask::findById(int32_t id, int32_t* index) {
    for (int32_t i = 0; i < list_.pipes.GetCount(); ++i) {
        ZORVANETWORKPIPE* pipe = list_.pipes.Get(i);
        if (pipe->iPipeId == id) {
            if (index != nullptr) {
                *index = i;
            }
            return pipe;
        }
    }
    return nullptr;
}

ZORVANETWORKPIPE* ZorvaNetworkPipeManagerTask::findForEvent(const KXWMsg* msg) {
    // The receiving half of PostPipeEvent. An iParam0 of -1 means the pipe had no id when the
    // message was posted; a pipe that has been given one since no longer matches, because the
    // search accepts only pipes still without an id.
    if (msg->iParam0 != -1) {
        return findById(msg->iParam0);
    }
    if (msg->iDataLen < 4) {
        return nullptr;
    }
    const auto session =
        static_cast<int32_t>(getBigEndian32(reinterpret_cast<const uint8_t*>(KXWMsgData(msg))));
    for (int32_t i = 0; i < list_.pipes.GetCount(); ++i) {
        ZORVANETWORKPIPE* pipe = list_.pipes.Get(i);
        if (pipe->iPipeId == -1 && pipe->llKey == msg->lParam && pipe->iKind == msg->iParam1 &&
            pipe->iSession == session) {
            return pipe;
        }
    }
    return nullptr;
}

ZORVANETWORKPIPE* ZorvaNetworkPipeManagerTask::bindPrebuiltPipe(
    const ZORVANETWORKPIPEREQUEST* request, int session) {
    // Searches twice so that a session gets back the pipe it already holds before a free one is
    // taken. A single pass could bind a second pipe to the same session if the free one came first
    // in the list.
    const int wanted = kindClass(request->usType);
    if (wanted < 0) {
        return nullptr;
    }
    auto matches = [&](const ZORVANETWORKPIPE* pipe) {
        return pipe->bDeleted == 0 && pipe->iKind == wanted &&
               (pipe->llKey == static_cast<int64_t>(request->ullDeviceID) ||
                (request->llSecondID > 0 && pipe->llKey == request->llSecondID));
    };
    for (int32_t i = 0; i < list_.pipes.GetCount(); ++i) {
        ZORVANETWORKPIPE* pipe = list_.pipes.Get(i);
        if (matches(pipe) && pipe->iSession == session) {
            return pipe;
        }
    }
    for (int32_t i = 0; i < list_.pipes.GetCount(); ++i) {
        ZORVANETWORKPIPE* pipe = list_.pipes.Get(i);
        if (matches(pipe) && pipe->iSession == -1) {
            // Binding happens as soon as a match is found, before onRequest knows whether the pipe
            // is connected. The new session keeps later requests from other sessions from taking
            // it.
            pipe->iSession = session;
            return pipe;
        }
    }
    return nullptr;
}

bool ZorvaNetworkPipeManagerTask::hasWaitingRequest(int64_t key, int kind) {
    for (int32_t i = 0; i < list_.pipes.GetCount(); ++i) {
        const ZORVANETWORKPIPE* pipe = list_.pipes.Get(i);
        if (pipe->iKind != ZORVA_PIPE_KIND_REQUEST || pipe->bDeleted != 0) {
            continue;
        }
        // A request matches through its own device id or through its llSecondID, since the P2P
        // pipe asking may be filed under the parent's id.
        if (pipe->llKey != key && pipe->pRequest->llSecondID != key) {
            continue;
        }
        if (kind < 0 || kindClass(pipe->pRequest->usType) != kind) {
            continue;
        }
        // Counts requests that are on the relay or still trying it. They would gain from a P2P
        // pipe, so stepIdle retries more often while one exists.
        if (pipe->iSource == PIPE_SOURCE_RELAY ||
            (pipe->uAttempts & ZORVA_PIPE_ATTEMPT_RELAY) != 0) {
            return true;
        }
    }
    return false;
}

bool ZorvaNetworkPipeManagerTask::hasUnboundP2P(int64_t key, int kind) {
    for (int32_t i = 0; i < list_.pipes.GetCount(); ++i) {
        const ZORVANETWORKPIPE* pipe = list_.pipes.Get(i);
        if (pipe->iKind == kind && pipe->iSession == -1 && pipe->llKey == key) {
            return true;
        }
    }
    return false;
}

void ZorvaNetworkPipeManagerTask::AddPrebuiltPipes(const IPCDevice* record, int streamKind) {
    // Makes at most one live and one download pipe per call, both unbound, and skips a kind that
    // already has an unbound pipe for the device or its parent. The new pipes start connecting
    // when Run next steps them.
    if (record == nullptr || !record->HasProtocolState(0) || !record->IsProtocolSupported(0)) {
        return;
    }
    int32_t preview = 0;
    int32_t playback = 0;
    char text[24];
    formatId(record->GetDeviceID(), text);
    ZorvaRegionDevice entry;
    // Without a region entry both values stay 0, the bit tests below fail, and no pipe is created.
    if (delegate_ != nullptr && delegate_->GetDeviceEntry(text, &entry) == 0) {
        preview = entry.iPreview;
        playback = entry.iPlayback;
    }
    const long long parent = std::atoll(record->GetParentID());
    auto unboundExists = [&](int kind) {
        // Both ids are tried because CreatePipe uses the parent's id as the key when it is
        // positive.
        return hasUnboundP2P(record->GetDeviceID(), kind) ||
               (parent > 0 && hasUnboundP2P(parent, kind));
    };
    // A streamKind of -1 asks for both sorts; 1 or 2 gives live only, 4, 6, 7 or 8 gives download
    // only, and 3 or 5 gives neither.
    const bool live = streamKind == -1 || streamKind == 1 || streamKind == 2;
    const bool download = streamKind == -1 || kindClass(streamKind) == ZORVA_PIPE_KIND_P2P_DOWNLOAD;
    // Bit 0x2 in either value is enough for a live pipe, while a download pipe needs it in
    // iPlayback and a module spec with download set. With iPreview 2 and iPlayback 0 only the live
    // pipe is made.
    if (live && !unboundExists(ZORVA_PIPE_KIND_P2P_LIVE) && ((preview | playback) & 0x2) != 0) {
        CreatePipe(record, ZORVA_PIPE_KIND_P2P_LIVE, -1, record->GetDeviceID());
    }
    IPCDevice* mutableRecord = const_cast<IPCDevice*>(record);
    if (download && !unboundExists(ZORVA_PIPE_KIND_P2P_DOWNLOAD) && (playback & 0x2) != 0 &&
        mutableRecord->GetModuleSpec()->download != 0) {
        CreatePipe(record, ZORVA_PIPE_KIND_P2P_DOWNLOAD, -1, record->GetDeviceID());
    }
}

void ZorvaNetworkPipeManagerTask::ResetPipe(ZORVANETWORKPIPE* pipe) {
    // Puts a closed P2P pipe back to the start under the same id, key and kind, unbound, so that
    // stepStart connects it afresh. Runs only after CLOSING has collected the attempts, which is
    // why uAttempts can simply be cleared.
    pipe->iSession = -1;
    pipe->szAddress[0] = '\0';
    pipe->iPort = 0;
    pipe->iState = ZORVA_PIPE_STATE_START;
    pipe->uAttempts = 0;
    pipe->iSource = PIPE_SOURCE_NONE;
    pipe->bP2PIdle = 1;
    pipe->bP2PReconnect = 1;
    pipe->bDeleted = 0;
    pipe->ullReconnectInterval = 2;
    deleteShareCopies(&pipe->pInfos[0]);
    deleteShareCopies(&pipe->pInfos[1]);
    auto record = std::make_unique<IPCDevice>();
    const int found = lookUpRecord(pipe->pRequest->ullDeviceID, record.get());
    // The old device, user and token values stay in place, and the next attempt uses them without
    // the share copies dropped above.
    if (found == kNoDeviceList) {
        return;
    }
    InitConnectInfo(pipe, found == 0 ? record.get() : nullptr);
    pipe->pInfos[0].openTimeout = kReconnectTimeoutMs;
    pipe->pInfos[0].punchTimeout = kReconnectTimeoutMs;
}

int ZorvaNetworkPipeManagerTask::GetPipeVersionId(int64_t deviceId, int index) {
    char text[24];
    formatId(deviceId, text);
    ZorvaRegionDevice entry;
    // An unknown device is treated as version id 3 for both P2P and relay.
    if (delegate_ == nullptr || delegate_->GetDeviceEntry(text, &entry) != 0) {
        return 3;
    }
    if (index == 0) {
        // The newest version is tested first, because a device at 2.0 also passes the 1.1 test.
        // P2P support below 1.1 gives 2.
        if (entry.CheckP2PSupportVersion("2.0") >= 0) {
            return 4;
        }
        return entry.CheckP2PSupportVersion("1.1") >= 0 ? 3 : 2;
    }
    const int r = entry.CheckRelaySupportVersion("1.2");
    // The answer to the 1.2 check picks the branch: 1 leads on to the 2.0 test and gives 4 or 3, 0
    // gives 2, and other answers give 1.
    if (r == 1) {
        return entry.CheckRelaySupportVersion("2.0") >= 0 ? 4 : 3;
    }
    return r == 0 ? 2 : 1;
}

// ---- attempts ----

int ZorvaNetworkPipeManagerTask::StartLocalConnection(ZORVANETWORKPIPE* pipe) {
    auto* args = new AttemptArgs{this, delegate_, pipe, ZORVA_PIPE_QUEUE_LOCAL};
    // A return of 0 means a worker now holds the pipe, and the caller must set the attempt bit.
    // After a failure no message will come, so the bit must stay clear.
    if (startWorker(RunLocal, args) != 0) {
        delete args;
        return -1;
    }
    return 0;
}

int ZorvaNetworkPipeManagerTask::StartRemoteConnection(int index, ZORVANETWORKPIPE* pipe) {
    p2p_mw_handle& handle = pipe->pHandles[index];
    p2p_mw_connect_info& info = pipe->pInfos[index];
    if (handle.slot != -1) {
        KXWLogPrint(kLogModule, kWarn,
                    "ZorvaNetworkPipeManagerTask:: Pipe %d p2p_t %d leak in p2p type: %d\n",
                    pipe->iPipeId, handle.slot, index);
        // Closed rather than dropped: a dropped slot would stay taken for the process's life.
        p2p_mw_close(&handle);
    }
    // Starts from a clean handle so that the stats and the port of an earlier attempt do not show
    // up in this one. The slot needs -1 to mean none, because zeroing would leave 0.
    handle = p2p_mw_handle{};
    handle.slot = -1;
    const ZORVANETWORKPIPEREQUEST* request = pipe->pRequest;
    info.relayVersion = GetPipeVersionId(request->ullDeviceID, index);
    KXWLogPrint(kLogModule, kWarn, "ZorvaNetworkPipeManagerTask:: p2p verid: %d\n",
                info.relayVersion);
    // Only the relay is told which stream to send. The P2P side needs no more than the version and
    // what InitConnectInfo filled in.
    if (index == 1) {
        info.boundary = kBoundary;
        info.channelId = request->aiChannels[0];
        info.fileId = request->szFileID;
        info.clientId = request->sClientID;
        info.mediaType = request->ucMediaType;
        info.scale = request->szScale;
        info.startTime = request->llStartTime;
        info.endTime = request->llEndTime;
        char key[24];
        formatId(pipe->llKey, key);
        ZorvaRegionDevice entry;
        info.protocol = delegate_ != nullptr && delegate_->GetDeviceEntry(key, &entry) == 0 &&
                                entry.CheckRelaySupportVersion("2.0") >= 0
                            ? 1
                            : 0;
        info.shareFlag = request->ucShare;
        // The info gets copies of its own, separate from those in pRequest, because
        // deleteShareCopies and freePipeRequestJson each free theirs. Old copies go first so that
        // a repeated start does not leak them.
        deleteShareCopies(&info);
        info.shareList =
            request->pShareList != nullptr ? cJSON_Duplicate(request->pShareList, 1) : nullptr;
        info.shareInfo =
            request->pShareInfo != nullptr ? cJSON_Duplicate(request->pShareInfo, 1) : nullptr;
        info.audioMode = request->ucTalkMode;
        info.channels[0] = '\0';
        // Builds a comma-separated list: channels 3, 7 and 12 become "3,7,12", with used going 1,
        // 3, 6. Each step copies the terminator too, so the text is complete wherever the loop
        // stops. The count is capped at 25 whatever the request says.
        const int channels = std::min<int>(request->ucChannelCount, 25);
        size_t used = 0;
        for (int i = 0; i < channels; ++i) {
            char number[16];
            const int n = std::snprintf(number, sizeof(number), "%s%d", i > 0 ? "," : "",
                                        request->aiChannels[i]);
            if (used + static_cast<size_t>(n) >= sizeof(info.channels)) {
                break;  // what fits: a cut number would name another channel
            }
            std::memcpy(info.channels + used, number, static_cast<size_t>(n) + 1);
            used += static_cast<size_t>(n);
        }
        uint32_t type = 0;
        const int types = std::min<int>(request->ucTypeCount, 32);
        for (int i = 0; i < types; ++i) {
            // The types are merged into one bit set, so 1, 4 and 8 give 13.
            type |= request->auiTypes[i];
        }
        info.type = static_cast<int32_t>(type);
        // Kind 1 maps to 0, 2 to 1, 3 to 2, and the download kinds to 3. Other kinds, such as 5,
        // keep the value already in the info.
        switch (request->usType) {
            case 1:
                info.streamType = 0;
                break;
            case 2:
                info.streamType = 1;
                break;
            case 3:
                info.streamType = 2;
                break;
            case 4:
            case 6:
            case 7:
            case 8:
                info.streamType = 3;
                break;
            default:
                break;
        }
        info.resolution = request->ucQuality == 1 ? 0 : 1;
    }
    const int created = p2p_mw_create(&info, &handle);
    if (created < 0) {
        return created;
    }
    auto* args = new AttemptArgs{this, delegate_, pipe, index};
    // The handle exists by now, so a failed worker start has to close it again. After a successful
    // start the worker uses the handle, the info and the pipe without a lock, and they must stay
    // in place until its result is read.
    if (startWorker(RunRemote, args) != 0) {
        delete args;
        p2p_mw_close(&handle);
        return -1;
    }
    return 0;
}

intptr_t ZorvaNetworkPipeManagerTask::RunRemote(void* arg) {
    std::unique_ptr<AttemptArgs> args(static_cast<AttemptArgs*>(arg));
    KXWThreadSetName("run p2p");
    ZORVANETWORKPIPE* pipe = args->pipe;
    const int index = args->index;
    p2p_mw_handle& handle = pipe->pHandles[index];
    // Blocks until the connection is up or has failed, which is why it runs outside the manager
    // thread. The handle's port and channel are read before the post, since the pipe may be
    // released once the message is taken.
    const int result = p2p_mw_connect(&pipe->pInfos[index], &handle);
    postAttemptDone(&pipe->queues[index == 0 ? ZORVA_PIPE_QUEUE_P2P : ZORVA_PIPE_QUEUE_RELAY],
                    result, result == 0 ? handle.bridgePort : 0, handle.channel, nullptr);
    return 0;
}

intptr_t ZorvaNetworkPipeManagerTask::RunLocal(void* arg) {
    std::unique_ptr<AttemptArgs> args(static_cast<AttemptArgs*>(arg));
    KXWThreadSetName("run local");
    ZORVANETWORKPIPE* pipe = args->pipe;
    ZorvaPipeManagerDelegateBase* delegate = args->delegate;
    KXWMsgQueue* out = &pipe->queues[ZORVA_PIPE_QUEUE_LOCAL];
    const ZORVANETWORKPIPEREQUEST* request = pipe->pRequest;
    // These kinds need nothing but the address and port in the device record. A delegate that
    // cannot supply one makes the local attempt fail with -1.
    if (!multitransKind(request->usType)) {
        auto record = std::make_unique<IPCDevice>();
        char text[24];
        formatId(request->ullDeviceID, text);
        if (delegate != nullptr && delegate->GetDeviceRecord(text, record.get()) == 0) {
            postAttemptDone(out, 0, record->GetPort(), 0, record->GetAddress());
        } else {
            postAttemptDone(out, -1, 0, 0, nullptr);
        }
        return 0;
    }
    // The URL query needs both the private connection and the queue its reply arrives on, so a
    // missing one fails the attempt at once.
    KXWCOMMHLZORVA* comm = delegate != nullptr ? delegate->pPrivateComm : nullptr;
    if (comm == nullptr || delegate->pInternalQueue == nullptr) {
        postAttemptDone(out, -1, 0, 0, nullptr);
        return 0;
    }
    char text[24];
    // llMultitransID names the source when it is set; 0 falls back to the device's own id.
    formatId(request->llMultitransID != 0 ? request->llMultitransID
                                          : static_cast<int64_t>(request->ullDeviceID),
             text);
    const bool preview = delegate->HasAnyClientPermission() && request->usType == 3;
    const int commId = comm->GetMultitransUrl(text, preview ? 0 : 1, delegate->pInternalQueue);
    if (commId <= 0) {
        KXWLogPrint(kLogModule, kWarn,
                    "ZorvaNetworkPipeManagerTask:: get multitrans url fail, iret:%d\n", commId);
        postAttemptDone(out, -1, 0, 0, nullptr);
        return 0;
    }
    // Shows which query is running while the worker waits. It is atomic because the worker sets it
    // outside the manager's lock, and it goes back to -1 before the result is posted, while the
    // pipe is certain to exist.
    pipe->iManagementRequestId.store(commId);
    KXWMsgRecord reply{};
    int code = ZorvaUtils::Wait(commId, kMultitransPolls, &reply.msg, delegate->pInternalQueue);
    if (code == 0) {
        // The reply has to pass two checks: iParam0 is mapped to an error code, and a non-zero
        // iParam1 fails the query even when that code is 0. Only then is the URL fetched.
        code = ZorvaUtils::MapCommError(reply.msg.iParam0);
        if (code == 0 && reply.msg.iParam1 != 0) {
            code = -1;
        }
    }
    char url[129] = {};
    char serverType[13] = {};
    if (code == 0 &&
        comm->OnGetMultitransUrl(commId, url, sizeof(url), serverType, sizeof(serverType)) != 0) {
        code = -1;
    }
    pipe->iManagementRequestId.store(-1);
    if (code != 0) {
        postAttemptDone(out, -1, 0, 0, nullptr);
        return 0;
    }
    // Compares the first 11 characters without regard to case, so "MediaServer1" gives 0 and other
    // server types give 1. stepConnecting stores the flag as iServerType.
    const int64_t flag = strncasecmp(serverType, "mediaServer", 11) == 0 ? 0 : 1;
    postAttemptDone(out, 0, 0, flag, url);
    return 0;
}

// ---- the state machine ----

void ZorvaNetworkPipeManagerTask::stepPipe(int32_t index, ZORVANETWORKPIPE* pipe) {
    // At most one handler runs per pipe and pass, so a pipe that changes state here meets its next
    // handler on the following pass.
    switch (pipe->iState) {
        case ZORVA_PIPE_STATE_START:
            stepStart(pipe);
            break;
        case ZORVA_PIPE_STATE_CONNECTING:
            stepConnecting(pipe);
            break;
        case ZORVA_PIPE_STATE_IDLE:
            stepIdle(pipe);
            break;
        case ZORVA_PIPE_STATE_CLOSING:
            stepClosing(pipe);
            break;
        case ZORVA_PIPE_STATE_CLOSED:
            stepClosed(index, pipe);
            break;
        default:
            break;
    }
}

void ZorvaNetworkPipeManagerTask::stepStart(ZORVANETWORKPIPE* pipe) {
    if (pipe->bRequestPending != 0) {
        // Local and relay attempts run side by side, and each can send its own result. A request
        // pipe starts no P2P attempt; P2P comes from the prebuilt pipes that onRequest looks for.
        const uint8_t tryTypes = pipe->pRequest->ucTryTypes;
        if ((tryTypes & PIPE_SOURCE_LOCAL) != 0 && StartLocalConnection(pipe) == 0) {
            // Setting the bit after the worker has started is no race: the result waits in the
            // pipe's queue, and this same thread reads it in a later pass.
            pipe->uAttempts |= ZORVA_PIPE_ATTEMPT_LOCAL;
            KXWLogPrint(kLogModule, kInfo,
                        "ZorvaNetworkPipeManagerTask:: The pipe %d connect local\n", pipe->iPipeId);
        }
        if ((tryTypes & PIPE_SOURCE_RELAY) != 0 && StartRemoteConnection(1, pipe) == 0) {
            pipe->uAttempts |= ZORVA_PIPE_ATTEMPT_RELAY;
            KXWLogPrint(
                kLogModule, kInfo,
                "ZorvaNetworkPipeManagerTask:: Version1.1 supported p2p fails in pipe %d or "
                "it belongs to version1.0 supported audio, connect relay only\n",
                pipe->iPipeId);
        }
        if (pipe->uAttempts == 0) {
            // Nothing could be started, so the caller hears it now; no attempt is left that could
            // answer later.
            SendPipeResult(pipe->iPipeId, pipe, ZORVA_PIPE_RESULT_NOT_STARTED, PIPE_SOURCE_NONE, 0);
            KXWLogPrint(kLogModule, kWarn,
                        "ZorvaNetworkPipeManagerTask:: Init pipe failed, try type: %d\n", tryTypes);
        }
    } else if (pipe->iSource == PIPE_SOURCE_P2P && p2p_mw_is_connected(&pipe->pHandles[0]) != 0) {
        pipe->bP2PReconnect = 0;
    } else if (pipe->iKind != ZORVA_PIPE_KIND_REQUEST) {
        KXWLogPrint(kLogModule, kInfo,
                    "ZorvaNetworkPipeManagerTask:: Pipe %d start p2p reconnection or Version1.1 "
                    "p2p connection\n",
                    pipe->iPipeId);
        // The bit and bP2PIdle change only if a worker is really running. Otherwise the pipe looks
        // idle and stays open to eviction in AddPipe.
        if (StartRemoteConnection(0, pipe) == 0) {
            pipe->uAttempts |= ZORVA_PIPE_ATTEMPT_P2P;
            pipe->bP2PIdle = 0;
        }
    }
    // Moves on even when nothing was started. stepConnecting then finds uAttempts at 0 and goes to
    // idle, where the reconnect interval spaces out the next try.
    pipe->iState = ZORVA_PIPE_STATE_CONNECTING;
}

void ZorvaNetworkPipeManagerTask::stepConnecting(ZORVANETWORKPIPE* pipe) {
    KXWMsgRecord record{};
    KXWMsg* msg = &record.msg;
    if (KXWMsgQueueGet(msg, 1, &pipe->queues[ZORVA_PIPE_QUEUE_LOCAL]) == 0 &&
        msg->iID == ZORVA_PIPE_MSG_ATTEMPT_DONE) {
        // Cleared for success and failure alike, since the bit only says that a worker may still
        // use the pipe.
        pipe->uAttempts &= ~ZORVA_PIPE_ATTEMPT_LOCAL;
        if (msg->iParam0 == 0) {
            pipe->iSource = PIPE_SOURCE_LOCAL;
            if (multitransKind(pipe->pRequest->usType)) {
                pipe->iServerType = static_cast<int32_t>(msg->lParam);
            } else {
                pipe->iPort = msg->iParam1;
            }
            // iDataLen counts the terminator, and the limit leaves room for one in szAddress, so a
            // long URL is cut and still ends properly. A message without data gives an empty
            // address.
            const int n = std::min<int>(msg->iDataLen, ZORVA_PIPE_ADDRESS_SIZE - 1);
            std::memcpy(pipe->szAddress, record.data, static_cast<size_t>(std::max(n, 0)));
            pipe->szAddress[std::max(n, 0)] = '\0';
            if (pipe->bRequestPending != 0) {
                SendPipeResult(pipe->iPipeId, pipe, 0, PIPE_SOURCE_LOCAL, 0);
            }
        } else if (pipe->bRequestPending != 0) {
            SendPipeResult(pipe->iPipeId, pipe, msg->iParam0, PIPE_SOURCE_LOCAL, 0);
        }
        pipe->bRequestPending = 0;
    }
    record = KXWMsgRecord{};
    if (KXWMsgQueueGet(msg, 1, &pipe->queues[ZORVA_PIPE_QUEUE_P2P]) == 0 &&
        msg->iID == ZORVA_PIPE_MSG_ATTEMPT_DONE) {
        pipe->uAttempts &= ~ZORVA_PIPE_ATTEMPT_P2P;
        if (msg->iParam0 == 0) {
            // A pipe whose source is numbered above P2P keeps it, along with its address and port.
            if (pipe->iSource <= PIPE_SOURCE_P2P) {
                pipe->iSource = PIPE_SOURCE_P2P;
                pipe->iPort = msg->iParam1;
                copyText(pipe->szAddress, sizeof(pipe->szAddress), kBridgeAddress);
                if (pipe->bRequestPending != 0) {
                    SendPipeResult(pipe->iPipeId, pipe, 0, PIPE_SOURCE_P2P, 0);
                    pipe->bRequestPending = 0;
                } else if (pipe->iKind == ZORVA_PIPE_KIND_P2P_LIVE) {
                    // A live-view request already served by the relay moves onto this pipe.
                    for (int32_t i = 0; i < list_.pipes.GetCount(); ++i) {
                        ZORVANETWORKPIPE* waiting = list_.pipes.Get(i);
                        if (waiting->iKind != ZORVA_PIPE_KIND_REQUEST || waiting->bDeleted != 0 ||
                            (waiting->llKey != pipe->llKey &&
                             waiting->pRequest->llSecondID != pipe->llKey) ||
                            kindClass(waiting->pRequest->usType) != ZORVA_PIPE_KIND_P2P_LIVE ||
                            (waiting->iSource != PIPE_SOURCE_RELAY &&
                             (waiting->uAttempts & ZORVA_PIPE_ATTEMPT_RELAY) == 0)) {
                            continue;
                        }
                        // The result goes out under the waiting request's id but carries this
                        // pipe's fresh id in lParam, so the caller can name the pipe later, for
                        // instance to bind it. Only the first matching request is told.
                        pipe->iPipeId = KXWIdGeneratorNext(&ids_);
                        SendPipeResult(waiting->iPipeId, pipe, 0, PIPE_SOURCE_P2P, 0);
                        waiting->bRequestPending = 0;
                        break;
                    }
                }
                if (pipe->ullReconnectInterval == 0) {
                    // onRequest sets the interval to 0 to force an immediate retry. Once
                    // connected, the next reconnect waits 2 seconds again.
                    pipe->ullReconnectInterval = 2;
                }
            }
            pipe->bP2PReconnect = 0;
            // Comes after the results above, so they still report how many P2P attempts failed
            // before this one succeeded.
            pipe->iP2PFailures = 0;
        } else {
            ++pipe->iP2PFailures;
            if (pipe->iSource == PIPE_SOURCE_P2P) {
                pipe->iSource = PIPE_SOURCE_NONE;
            }
            // With this set, stepIdle does not count the pipe as up and retries when its interval
            // has passed.
            pipe->bP2PReconnect = 1;
            KXWLogPrint(kLogModule, kInfo,
                        "ZorvaNetworkPipeManagerTask:: %p Pipe %d failed to connect p2p, "
                        "bReconnect: %d\n, errorCode: %d",
                        static_cast<void*>(pipe), pipe->iPipeId, pipe->bP2PReconnect, msg->iParam0);
        }
        pipe->bP2PIdle = 1;
    }
    record = KXWMsgRecord{};
    if (KXWMsgQueueGet(msg, 1, &pipe->queues[ZORVA_PIPE_QUEUE_RELAY]) == 0 &&
        msg->iID == ZORVA_PIPE_MSG_ATTEMPT_DONE) {
        pipe->uAttempts &= ~ZORVA_PIPE_ATTEMPT_RELAY;
        if (msg->iParam0 == 0) {
            // An earlier local or P2P success stays the source, but the relay's result is sent to
            // the caller either way, with the channel as the extra value.
            if (pipe->iSource == PIPE_SOURCE_NONE || pipe->iSource == PIPE_SOURCE_RELAY) {
                pipe->iSource = PIPE_SOURCE_RELAY;
            }
            pipe->iPort = msg->iParam1;
            copyText(pipe->szAddress, sizeof(pipe->szAddress), kBridgeAddress);
            SendPipeResult(pipe->iPipeId, pipe, 0, PIPE_SOURCE_RELAY,
                           static_cast<int>(msg->lParam));
        } else {
            SendPipeResult(pipe->iPipeId, pipe, msg->iParam0, PIPE_SOURCE_RELAY, 0);
            // The last hope has failed, so the request pipe asks for its own removal. The release
            // is posted, so the caller gets this error first and the DELETED result after the pipe
            // has closed.
            if (pipe->iSource == PIPE_SOURCE_NONE && pipe->uAttempts == 0) {
                ReleasePipe(pipe->iPipeId, -1);
            }
        }
    }
    // Idle time counts from the end of the slowest attempt, so a long connect does not use up the
    // reconnect interval.
    if (pipe->uAttempts == 0) {
        pipe->bRequestPending = 0;
        pipe->llIdleSince = nowSeconds();
        pipe->iState = ZORVA_PIPE_STATE_IDLE;
    }
}

void ZorvaNetworkPipeManagerTask::stepIdle(ZORVANETWORKPIPE* pipe) {
    // All three have to hold. An optimize message sets bP2PReconnect, which makes a working P2P
    // pipe count as down and sends it through a reconnect.
    const bool up = pipe->iSource == PIPE_SOURCE_P2P && pipe->bP2PReconnect == 0 &&
                    p2p_mw_is_connected(&pipe->pHandles[0]) != 0;
    const int64_t now = nowSeconds();
    if (pipe->iSource != PIPE_SOURCE_RELAY && !up &&
        now - pipe->llIdleSince >= static_cast<int64_t>(pipe->ullReconnectInterval)) {
        pipe->pInfos[0].openTimeout = kReconnectTimeoutMs;
        pipe->pInfos[0].punchTimeout = kReconnectTimeoutMs;
        if (pipe->iSource == PIPE_SOURCE_P2P) {
            // A pipe that had a connection goes through close and reset, so its old handle is
            // closed before a new attempt. One that had none can go straight back to START.
            PostPipeEvent(ZORVA_PIPE_MSG_CLOSE, pipe);
        } else {
            pipe->iState = ZORVA_PIPE_STATE_START;
        }
        // The interval doubles up to 30 seconds: 2, 4, 8, 16, 30. While a matching request is on
        // the relay it stops at 5: 2, 4, 5. A value already at or above the limit stays, so 8
        // remains 8 when such a request turns up.
        const uint64_t current = pipe->ullReconnectInterval;
        uint64_t next = current;
        if (current == 0) {
            next = 2;
        } else if (hasWaitingRequest(pipe->llKey, pipe->iKind)) {
            next = current < 5 ? std::min<uint64_t>(current * 2, 5) : current;
        } else {
            next = current < 30 ? std::min<uint64_t>(current * 2, 30) : current;
        }
        pipe->ullReconnectInterval = next;
        KXWLogPrint(kLogModule, kInfo,
                    "ZorvaNetworkPipeManagerTask:: %p Pipe %d start reconnect from idle, current "
                    "reconnect time: %lld, next reconnect time: %lld\n",
                    static_cast<void*>(pipe), pipe->iPipeId, static_cast<long long>(current),
                    static_cast<long long>(next));
    }
    // A redundant unbound P2P pipe goes after five minutes.
    bool twin = false;
    if (pipe->iSession == -1 && pipe->iKind != ZORVA_PIPE_KIND_REQUEST) {
        for (int32_t i = 0; i < list_.pipes.GetCount() && !twin; ++i) {
            const ZORVANETWORKPIPE* other = list_.pipes.Get(i);
            // A twin already on its way out leaves this one as the device's last pipe.
            twin = other != pipe && other->bDeleted == 0 && other->llKey == pipe->llKey &&
                   other->iKind == pipe->iKind && other->ullExpiryStart != UINT64_MAX;
        }
    }
    if (!twin) {
        // A pipe that is bound, or that has lost its twin, starts the full wait again if it
        // becomes redundant later.
        pipe->ullExpiryStart = 0;
        return;
    }
    // The start is kept as the clock's second plus one, so a clock reading 0 still counts.
    const uint64_t stamp = static_cast<uint64_t>(now) + 1;
    // 0 stands for no count running. With the clock at 10 the start is stored as 11; at 310 the
    // stamp is 311, the difference is 300, and the delete is posted.
    if (pipe->ullExpiryStart == 0) {
        pipe->ullExpiryStart = stamp;
    } else if (stamp - pipe->ullExpiryStart >= kExpirySeconds && pipe->bDeleted == 0) {
        PostPipeEvent(ZORVA_PIPE_MSG_DELETE, pipe);
        pipe->ullExpiryStart = UINT64_MAX;  // no second post while the delete is under way
        KXWLogPrint(kLogModule, kInfo,
                    "ZorvaNetworkPipeManagerTask:: Pipe %d will delete self when it is expired\n",
                    pipe->iPipeId);
    }
}

void ZorvaNetworkPipeManagerTask::stepClosing(ZORVANETWORKPIPE* pipe) {
    const uint32_t bits[] = {ZORVA_PIPE_ATTEMPT_LOCAL, ZORVA_PIPE_ATTEMPT_P2P,
                             ZORVA_PIPE_ATTEMPT_RELAY};
    const int queues[] = {ZORVA_PIPE_QUEUE_LOCAL, ZORVA_PIPE_QUEUE_P2P, ZORVA_PIPE_QUEUE_RELAY};
    for (int i = 0; i < 3; ++i) {
        // Reads the results of running attempts just to learn that their workers are done; the
        // outcome itself is ignored. A connect that takes long keeps the pipe here, and the other
        // pipes carry on meanwhile.
        if ((pipe->uAttempts & bits[i]) == 0) {
            continue;
        }
        KXWMsgRecord record{};
        if (KXWMsgQueueGet(&record.msg, 1, &pipe->queues[queues[i]]) == 0 &&
            record.msg.iID == ZORVA_PIPE_MSG_ATTEMPT_DONE) {
            pipe->uAttempts &= ~bits[i];
        }
    }
    // Only now is it certain that no worker uses the pipe, so stepClosed may reset or free it.
    if (pipe->uAttempts == 0) {
        pipe->iState = ZORVA_PIPE_STATE_CLOSED;
    }
}

bool ZorvaNetworkPipeManagerTask::stepClosed(int32_t index, ZORVANETWORKPIPE* pipe) {
    // A source that is still set means only one side was released, so the pipe lives on in idle
    // instead of being removed.
    if (pipe->iSource != PIPE_SOURCE_NONE) {
        pipe->iState = ZORVA_PIPE_STATE_IDLE;
        pipe->bRequestPending = 0;
        pipe->bP2PIdle = 1;
        KXWLogPrint(kLogModule, kInfo,
                    "ZorvaNetworkPipeManagerTask:: The pipe %d only stopped %s connection\n",
                    pipe->iPipeId, pipe->iSource == PIPE_SOURCE_P2P ? "relay" : "stun");
        return false;
    }
    if (pipe->bClosed != 0 && pipe->iKind != ZORVA_PIPE_KIND_REQUEST) {
        KXWLogPrint(kLogModule, kInfo,
                    "ZorvaNetworkPipeManagerTask:: The pipe %d has been closed\n", pipe->iPipeId);
        // bClosed asks for a fresh start rather than an end, and it applies to P2P pipes. A closed
        // request pipe falls through to removal below.
        ResetPipe(pipe);
        pipe->bClosed = 0;
        return false;
    }
    KXWLogPrint(kLogModule, kInfo, "ZorvaNetworkPipeManagerTask:: The pipe %d has been deleted\n",
                pipe->iPipeId);
    // The result has to go out before removeAt, which gives up the pipe. Run sees the removal from
    // the list count, not from the return value.
    SendPipeResult(pipe->iPipeId, pipe, ZORVA_PIPE_RESULT_DELETED, PIPE_SOURCE_NONE, 0);
    removeAt(index);
    return true;
}

// ---- messages ----

int ZorvaNetworkPipeManagerTask::ProcessMessage() {
    KXWMsgRecord record{};
    // Takes one message at most, so a burst of requests is spread over several passes and the
    // pipes are stepped in between.
    if (KXWMsgQueueGet(&record.msg, 1, &messages_) != 0) {
        return 0;
    }
    const KXWMsg* msg = &record.msg;
    KXWLogPrint(kLogModule, kInfo,
                "ZorvaNetworkPipeManagerTask:: Received msg: iID %d, iParam0 %d, iParam1 %d, "
                "lParam %lld, iDataLen %d\n",
                msg->iID, msg->iParam0, msg->iParam1, static_cast<long long>(msg->lParam),
                msg->iDataLen);
    switch (msg->iID) {
        case ZORVA_PIPE_MSG_REQUEST:
            onRequest(msg);
            break;
        case ZORVA_PIPE_MSG_RELEASE:
            onRelease(msg);
            break;
        case ZORVA_PIPE_MSG_DELETE:
            onDeleteOrClose(msg, false);
            break;
        case ZORVA_PIPE_MSG_OPTIMIZE:
            onOptimize(msg);
            break;
        case ZORVA_PIPE_MSG_CLOSE:
            onDeleteOrClose(msg, true);
            break;
        case ZORVA_PIPE_MSG_REFRESH:
            onRefresh();
            break;
        case ZORVA_PIPE_MSG_BIND:
            onBind(msg);
            break;
        case ZORVA_PIPE_MSG_REUSED:
            onReused(msg);
            break;
        default:
            break;
    }
    return 1;
}

void ZorvaNetworkPipeManagerTask::onRequest(const KXWMsg* msg) {
    if (msg->iDataLen < static_cast<int32_t>(sizeof(ZORVANETWORKPIPEREQUEST))) {
        return;
    }
    // The message's JSON copies are this request's until the new pipe takes them over.
    ZORVANETWORKPIPEREQUEST request;
    std::memcpy(&request, KXWMsgData(msg), sizeof(request));
    const int32_t requestId = msg->iParam0;
    const int session = msg->iParam1;
    // Done before the device look-up and whatever sources the request wants to try, so a matching
    // pipe is bound to the session even if P2P is not used below.
    ZORVANETWORKPIPE* bound = bindPrebuiltPipe(&request, session);
    auto record = std::make_unique<IPCDevice>();
    const int found = lookUpRecord(request.ullDeviceID, record.get());
    if (found == kNoDeviceList) {
        // No pipe exists yet to own the JSON copies, so they are freed here.
        freePipeRequestJson(&request);
        return;
    }
    if (found == 0 && (request.ucTryTypes & PIPE_SOURCE_P2P) != 0 && request.usType != 3 &&
        request.usType != 5) {
        if (bound == nullptr) {
            // The new pipes start unbound and connect in the background, while the request pipe
            // below tries local and relay. Once the live pipe is up, stepConnecting can move a
            // live request from the relay to it.
            AddPrebuiltPipes(record.get(), -1);
            KXWLogPrint(kLogModule, kInfo,
                        "ZorvaNetworkPipeManagerTask:: Add new Verison1.1 Pipes in index %d\n",
                        session);
        } else if (bound->bClosed == 0 && bound->iSource == PIPE_SOURCE_P2P &&
                   p2p_mw_is_connected(&bound->pHandles[0]) != 0) {
            if (bound->iPipeId == -1) {
                // The caller needs an id to release or bind this pipe later, and a prebuilt pipe
                // may not have one yet.
                bound->iPipeId = KXWIdGeneratorNext(&ids_);
            }
            stampUse(bound);
            // Answers at once under the request's id. The method still goes on to create a request
            // pipe, so further results can follow under that id.
            SendPipeResult(requestId, bound, 0, PIPE_SOURCE_P2P, 0);
            KXWLogPrint(kLogModule, kInfo,
                        "ZorvaNetworkPipeManagerTask:: Return p2p directly when requesting pipe\n");
        } else {
            bound->bRequestPending = 0;
            stampUse(bound);
            // With 0, stepIdle finds the wait already over on its next step. A pipe in another
            // state starts from the usual 2 seconds.
            bound->ullReconnectInterval = bound->iState == ZORVA_PIPE_STATE_IDLE ? 0 : 2;
            if (bound->bClosed == 0 || (bound->iSource == PIPE_SOURCE_P2P &&
                                        p2p_mw_is_connected(&bound->pHandles[0]) == 0)) {
                KXWLogPrint(kLogModule, kInfo,
                            "ZorvaNetworkPipeManagerTask:: Version1.1 p2p is invalid though "
                            "iCurSource is stun\n");
                // Posted instead of done here. The close then goes through CLOSING, which collects
                // a running attempt before the pipe is reset and connects again.
                PostPipeEvent(ZORVA_PIPE_MSG_CLOSE, bound);
            }
        }
    }
    ZORVANETWORKPIPE* pipe = CreatePipe(found == 0 ? record.get() : nullptr,
                                        ZORVA_PIPE_KIND_REQUEST, session, request.ullDeviceID);
    if (pipe == nullptr) {
        // The copies were not handed over yet, so they are freed here, and the caller learns
        // through NOT_STARTED that no pipe came of the request.
        freePipeRequestJson(&request);
        SendPipeResult(requestId, nullptr, ZORVA_PIPE_RESULT_NOT_STARTED, PIPE_SOURCE_NONE, 0);
        return;
    }
    *pipe->pRequest = request;  // a new pipe's request holds no JSON: nothing is lost
    // ProcessMessage runs before the stepping loop of the same pass, under the same lock, so
    // stepStart first meets the pipe with its id and bRequestPending already set.
    pipe->iPipeId = requestId;
    pipe->iSession = session;
    stampUse(pipe);
    pipe->bRequestPending = 1;
    KXWLogPrint(kLogModule, kInfo,
                "ZorvaNetworkPipeManagerTask:: P2P Version1.1 Pipe not available in this request, "
                "so create one\n");
}

void ZorvaNetworkPipeManagerTask::onRelease(const KXWMsg* msg) {
    ZORVANETWORKPIPE* pipe = findById(msg->iParam0);
    if (pipe == nullptr) {
        SendPipeResult(msg->iParam0, nullptr, ZORVA_PIPE_RESULT_UNKNOWN_PIPE, PIPE_SOURCE_NONE, 0);
        return;
    }
    pipe->iSession = -1;
    stampUse(pipe);
    if (pipe->iKind != ZORVA_PIPE_KIND_REQUEST) {
        return;  // a prebuilt P2P pipe only becomes unbound
    }
    if (msg->iParam1 == -1) {
        closeConnection(pipe, 0);
        closeConnection(pipe, 1);
        pipe->iSource = PIPE_SOURCE_NONE;
        // Marks the pipe as going away at once, so bindPrebuiltPipe, hasWaitingRequest and the
        // twin check leave it out while its attempts are still being collected.
        pipe->bDeleted = 1;
    } else if (msg->iParam1 == 1) {
        // iSource is left as it is, and it decides what follows: with a source the pipe returns to
        // idle in stepClosed, with none it is removed.
        closeConnection(pipe, 1);
    } else {
        closeConnection(pipe, 0);
        // Naming the relay as the source keeps the pipe alive, because stepClosed returns it to
        // idle instead of removing it.
        pipe->iSource = PIPE_SOURCE_RELAY;
    }
    pipe->iState = ZORVA_PIPE_STATE_CLOSING;
}

void ZorvaNetworkPipeManagerTask::onDeleteOrClose(const KXWMsg* msg, bool close) {
    ZORVANETWORKPIPE* pipe = findForEvent(msg);
    if (pipe == nullptr) {
        SendPipeResult(msg->iParam0, nullptr, ZORVA_PIPE_RESULT_UNKNOWN_PIPE, PIPE_SOURCE_NONE, 0);
        return;
    }
    pipe->iSession = -1;
    stampUse(pipe);
    // Both ways close the same connections and pass through the same states. The flag makes the
    // difference in stepClosed: bClosed resets a P2P pipe, bDeleted removes it.
    if (close) {
        pipe->bClosed = 1;
    } else {
        pipe->bDeleted = 1;
    }
    closeConnection(pipe, 0);
    closeConnection(pipe, 1);
    pipe->iSource = PIPE_SOURCE_NONE;
    pipe->iState = ZORVA_PIPE_STATE_CLOSING;
}

void ZorvaNetworkPipeManagerTask::onOptimize(const KXWMsg* msg) {
    ZORVANETWORKPIPE* pipe = findForEvent(msg);
    if (pipe == nullptr) {
        SendPipeResult(msg->iParam0, nullptr, ZORVA_PIPE_RESULT_UNKNOWN_PIPE, PIPE_SOURCE_NONE, 0);
        return;
    }
    if (pipe->iKind == ZORVA_PIPE_KIND_REQUEST) {
        return;
    }
    // Nothing is closed here. The flag makes stepIdle treat the pipe as down, and once the
    // 2-second interval has passed it closes a connected pipe or restarts one without a source.
    pipe->bP2PReconnect = 1;
    pipe->ullReconnectInterval = 2;
    KXWLogPrint(kLogModule, kInfo,
                msg->iParam0 == -1 ? "ZorvaNetworkPipeManagerTask:: optimize version1.1 p2p pipe\n"
                                   : "ZorvaNetworkPipeManagerTask:: optimize  version1.1 pipe\n");
}

void ZorvaNetworkPipeManagerTask::onRefresh() {
    if (delegate_ == nullptr) {
        return;
    }
    // Device lists come from the cloud side here, so pipes are left alone while the private
    // connection is logged in.
    if (delegate_->pPrivateComm != nullptr && delegate_->pPrivateComm->IsLoggedIn() != 0) {
        return;
    }
    std::unique_ptr<IPCDevice[]> devices(new IPCDevice[ZORVA_PIPE_MAX_P2P]);
    int count = 0;
    // Any failure ends it: a delegate without a device list must not empty the pipes.
    if (delegate_->GetDeviceList(devices.get(), &count, ZORVA_PIPE_MAX_P2P) < 0) {
        return;
    }
    // The count comes from the delegate, and the loops below index the array with it, so it is
    // held between 0 and the array's size.
    count = std::max(0, std::min(count, ZORVA_PIPE_MAX_P2P));
    if (delegate_->pCloudComm != nullptr && delegate_->pCloudComm->IsLoggedIn() != 0) {
        int deleted = 0;
        for (int32_t i = 0; i < list_.pipes.GetCount(); ++i) {
            ZORVANETWORKPIPE* pipe = list_.pipes.Get(i);
            const IPCDevice* record = nullptr;
            for (int k = 0; k < count && record == nullptr; ++k) {
                if (devices[k].GetDeviceID() == static_cast<int64_t>(pipe->pRequest->ullDeviceID)) {
                    record = &devices[k];
                }
            }
            if (record == nullptr ||
                (pipe->iKind != ZORVA_PIPE_KIND_REQUEST && !record->HasProtocolState(0))) {
                // Posting leaves the list unchanged while it is being walked. The pipes go in
                // later passes, so they still count towards the P2P limit when new ones are added
                // below.
                PostPipeEvent(ZORVA_PIPE_MSG_DELETE, pipe);
                ++deleted;
            }
        }
        KXWLogPrint(kLogModule, kInfo,
                    "ZorvaNetworkPipeManagerTask:: Delete %d Pipes in online mode\n", deleted);
        const int32_t before = list_.pipes.GetCount();
        // Stops at the limit, since a further pipe would push out an existing unbound one. A
        // device that already has its unbound pipes gets no more.
        for (int k = 0; k < count && list_.iP2PCount < ZORVA_PIPE_MAX_P2P; ++k) {
            AddPrebuiltPipes(&devices[k], -1);
        }
        KXWLogPrint(kLogModule, kInfo,
                    "ZorvaNetworkPipeManagerTask:: Add %d Pipes in online mode\n",
                    list_.pipes.GetCount() - before);
        return;
    }
    int deleted = 0;
    // Logged in to neither side, so the pipes have no account behind them and are all asked to go.
    for (int32_t i = 0; i < list_.pipes.GetCount(); ++i) {
        PostPipeEvent(ZORVA_PIPE_MSG_DELETE, list_.pipes.Get(i));
        ++deleted;
    }
    KXWLogPrint(kLogModule, kInfo, "ZorvaNetworkPipeManagerTask:: Delete %d Pipes when logout\n",
                deleted);
}

void ZorvaNetworkPipeManagerTask::onBind(const KXWMsg* msg) {
    ZORVANETWORKPIPE* pipe = findById(msg->iParam0);
    if (pipe == nullptr) {
        SendPipeResult(msg->iParam0, nullptr, ZORVA_PIPE_RESULT_UNKNOWN_PIPE, PIPE_SOURCE_NONE, 0);
        return;
    }
    // Changes only the session. Binding -1 makes a P2P pipe free again for the next matching
    // request.
    pipe->iSession = msg->iParam1;
}

void ZorvaNetworkPipeManagerTask::onReused(const KXWMsg* msg) {
    auto record = std::make_unique<IPCDevice>();
    if (lookUpRecord(msg->lParam, record.get()) != 0) {
        return;
    }
    // iParam0 is the stream kind from AddReusedPipe, so a spare is built for that kind alone, or
    // for both sorts when it is -1. If an unbound one already exists, nothing is added.
    AddPrebuiltPipes(record.get(), msg->iParam0);
    KXWLogPrint(kLogModule, kInfo, "ZorvaNetworkPipeManagerTask:: build additional reused pipe\n");
}
