#pragma once

#include <atomic>
#include <cstdint>

#include "net/p2p/p2p_mw.h"
#include "net/pipe/zorvanetworkpiperequest.h"
#include "util/base/kxwidgenerator.h"
#include "util/base/kxwmutex.h"
#include "util/base/kxwthread.h"
#include "util/container/kxarraylist.h"
#include "util/queue/kxwmsgqueue.h"

class IPCDevice;
class ZorvaPipeManagerDelegateBase;

constexpr int ZORVA_PIPE_MAX_P2P = 100;
// A pipe without a current source.
constexpr int PIPE_SOURCE_NONE = 0;
constexpr int ZORVA_PIPE_ADDRESS_SIZE = 128;

// Messages of the manager's message queue (2 is the attempt-finished message of a pipe's own
// queues).
enum ZorvaPipeMessage : int32_t {
    ZORVA_PIPE_MSG_REQUEST = 0,
    ZORVA_PIPE_MSG_RELEASE = 1,
    ZORVA_PIPE_MSG_ATTEMPT_DONE = 2,
    ZORVA_PIPE_MSG_DELETE = 3,
    ZORVA_PIPE_MSG_OPTIMIZE = 4,
    ZORVA_PIPE_MSG_CLOSE = 5,
    ZORVA_PIPE_MSG_REFRESH = 6,
    ZORVA_PIPE_MSG_BIND = 7,
    ZORVA_PIPE_MSG_REUSED = 8,
};

enum ZorvaPipeState : int32_t {
    ZORVA_PIPE_STATE_START = 0,
    ZORVA_PIPE_STATE_CONNECTING = 1,
    ZORVA_PIPE_STATE_IDLE = 2,
    ZORVA_PIPE_STATE_CLOSING = 3,
    ZORVA_PIPE_STATE_CLOSED = 4,
};

// Attempt bits of a pipe.
constexpr uint32_t ZORVA_PIPE_ATTEMPT_RELAY = 0x1;
constexpr uint32_t ZORVA_PIPE_ATTEMPT_P2P = 0x2;
constexpr uint32_t ZORVA_PIPE_ATTEMPT_LOCAL = 0x4;

// Pipe kinds: request pipes, and the two classes of version-1.1 P2P pipes.
constexpr int32_t ZORVA_PIPE_KIND_REQUEST = -1;
constexpr int32_t ZORVA_PIPE_KIND_P2P_LIVE = 0;      // stream kinds 1 and 2
constexpr int32_t ZORVA_PIPE_KIND_P2P_DOWNLOAD = 1;  // stream kinds 4, 6, 7 and 8

// Indexes of a pipe's three attempt queues.
constexpr int ZORVA_PIPE_QUEUE_LOCAL = 0;
constexpr int ZORVA_PIPE_QUEUE_P2P = 1;
constexpr int ZORVA_PIPE_QUEUE_RELAY = 2;

// One pipe. Only the manager thread touches it, except the attempt workers, which read its
// connect infos, handles and request copy and write only their own queue and the management
// request id.
struct ZORVANETWORKPIPE {
    ZORVANETWORKPIPE();
    ~ZORVANETWORKPIPE();
    ZORVANETWORKPIPE(const ZORVANETWORKPIPE&) = delete;
    ZORVANETWORKPIPE& operator=(const ZORVANETWORKPIPE&) = delete;

    int32_t iPipeId;
    int32_t iSession;
    int64_t llKey;
    int32_t iKind;
    char szAddress[ZORVA_PIPE_ADDRESS_SIZE];
    int32_t iPort;
    int32_t iState;
    uint32_t uAttempts;
    int32_t iSource;
    int32_t bRequestPending;
    int32_t bClosed;
    int32_t bDeleted;
    int32_t bP2PIdle;
    int32_t bP2PReconnect;
    int32_t iP2PFailures;
    std::atomic<int32_t> iManagementRequestId;
    int32_t iServerType;
    int64_t llIdleSince;            // seconds
    uint64_t ullReconnectInterval;  // seconds, 0 to 30
    uint64_t ullExpiryStart;        // seconds; 0 when not redundant
    uint64_t ullLastUse;            // ms
    KXWMsgQueue queues[3];
    int32_t queuesReady;
    p2p_mw_connect_info* pInfos;  // [0] P2P, [1] relay
    p2p_mw_handle* pHandles;      // [0] P2P, [1] relay
    ZORVANETWORKPIPEREQUEST* pRequest;
};

// The pipes, with the count of version-1.1 P2P pipes (never above 100).
struct ZORVANETWORKPIPELIST {
    KXArrayList<ZORVANETWORKPIPE> pipes;
    int32_t iP2PCount = 0;
};

// The pipe manager: one thread that owns the pipes, a message queue any thread posts to, and a
// result queue the stream service reads by request id (net/pipe/README.md).
class ZorvaNetworkPipeManagerTask : public ZorvaNetworkPipeManagerBase {
public:
    ZorvaNetworkPipeManagerTask();
    // Releases the remaining pipes, then cleans the middleware up.
    ~ZorvaNetworkPipeManagerTask() override;
    ZorvaNetworkPipeManagerTask(const ZorvaNetworkPipeManagerTask&) = delete;
    ZorvaNetworkPipeManagerTask& operator=(const ZorvaNetworkPipeManagerTask&) = delete;

    // ---- posting operations (any thread): 0, or -1 when the message cannot be queued ----
    int RequestPipe(const ZORVANETWORKPIPEREQUEST* request, int sessionIndex) override;
    int ReleasePipe(int pipeId, int which) override;
    int ClosePipe(int pipeId) override;
    int BindPipeSession(int pipeId, int sessionIndex) override;
    int AddReusedPipe(uint64_t deviceId, int streamKind) override;
    KXWMsgQueue* GetResultQueue() override { return &results_; }
    // Message 3 or 5 for a pipe: by its id, or by key, kind and session for a pipe without one.
    int PostPipeEvent(int message, const ZORVANETWORKPIPE* pipe);
    int OptimizePipe(int pipeId);
    int OptimizeUnboundPipe(int64_t deviceId, int64_t secondId, int pipeKind, int sessionIndex);
    int RefreshDevices();
    // Asks every version-1.1 P2P pipe to reconnect now.
    int OptimizePipes();

    // ---- life cycle ----
    void SetDelegate(ZorvaPipeManagerDelegateBase* delegate) { delegate_ = delegate; }
    // Initialises the middleware and starts the thread: 0, or -1.
    int Start();
    // Blocks until every pipe has reported -10 and the thread has acknowledged.
    int Quit();
    int Join();
    // One pass of the thread: 0, or -1 once the quit is acknowledged. Tests step it by hand.
    int Run();

    // 1 to 4, from the device's tree entry; 3 for an unknown device.
    int GetPipeVersionId(int64_t deviceId, int index);
    // The error class of a middleware status code, as sent in a result's statistics block.
    static int ErrorClass(int status);

    // For tests and the core: the pipe count and the version-1.1 P2P count.
    int PipeCount();
    int P2PPipeCount();
    // Pipes of that key and kind.
    int CountPipes(int64_t key, int kind);

private:
    static intptr_t ThreadMain(void* self);
    static intptr_t RunLocal(void* arg);
    static intptr_t RunRemote(void* arg);

    int postMessage(int32_t id, int32_t param0, int32_t param1, int64_t value, const void* data,
                    int length);
    int ProcessMessage();
    void stepPipe(int32_t index, ZORVANETWORKPIPE* pipe);
    void stepStart(ZORVANETWORKPIPE* pipe);
    void stepConnecting(ZORVANETWORKPIPE* pipe);
    void stepIdle(ZORVANETWORKPIPE* pipe);
    void stepClosing(ZORVANETWORKPIPE* pipe);
    bool stepClosed(int32_t index, ZORVANETWORKPIPE* pipe);

    void onRequest(const KXWMsg* msg);
    void onRelease(const KXWMsg* msg);
    void onDeleteOrClose(const KXWMsg* msg, bool close);
    void onOptimize(const KXWMsg* msg);
    void onRefresh();
    void onBind(const KXWMsg* msg);
    void onReused(const KXWMsg* msg);

    int SendPipeResult(int32_t id, ZORVANETWORKPIPE* pipe, int result, int source, int extra);
    ZORVANETWORKPIPE* CreatePipe(const IPCDevice* record, int kind, int session, int64_t deviceId);
    int AddPipe(ZORVANETWORKPIPE* pipe);
    void ReleasePipeResources(ZORVANETWORKPIPE* pipe);
    void InitConnectInfo(ZORVANETWORKPIPE* pipe, const IPCDevice* record);
    int StartLocalConnection(ZORVANETWORKPIPE* pipe);
    int StartRemoteConnection(int index, ZORVANETWORKPIPE* pipe);
    void ResetPipe(ZORVANETWORKPIPE* pipe);
    void AddPrebuiltPipes(const IPCDevice* record, int streamKind);
    void closeConnection(ZORVANETWORKPIPE* pipe, int index);
    ZORVANETWORKPIPE* findById(int32_t id, int32_t* index = nullptr);
    ZORVANETWORKPIPE* findForEvent(const KXWMsg* msg);
    ZORVANETWORKPIPE* bindPrebuiltPipe(const ZORVANETWORKPIPEREQUEST* request, int session);
    bool hasWaitingRequest(int64_t key, int kind);
    bool hasUnboundP2P(int64_t key, int kind);
    int lookUpRecord(int64_t deviceId, IPCDevice* record);
    void stampUse(ZORVANETWORKPIPE* pipe);
    void removeAt(int32_t index);

    int64_t lastPass_ = -1;
    std::atomic<int32_t> quitState_{0};
    ZorvaPipeManagerDelegateBase* delegate_ = nullptr;
    KXWMsgQueue results_{};
    KXWMsgQueue messages_{};
    ZORVANETWORKPIPELIST list_;
    KXWIdGenerator ids_{};
    KXWThread thread_{};
    int32_t threadStarted_ = 0;
    // The list's shape, for OptimizePipes and the counters read off the manager thread.
    KXWMutex listLock_{};
    int64_t recycleStart_ = 0;
};
