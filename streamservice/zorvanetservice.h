#pragma once

#include <climits>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "net/pipe/zorvanetworkpiperequest.h"
#include "streamservice/zorvanetservicecommhl.h"
#include "streamservice/zorvanetservicelinkbase.h"
#include "util/base/kxwidgenerator.h"
#include "util/container/kxarraylist.h"
#include "util/container/mbuffersys.h"
#include "util/queue/kxwmsgqueue.h"

class CommConfig;
class ZorvaNetServiceDelegateBase;
struct ZorvaRegionDevice;

// Consumer commands (on a linker's command queue).
constexpr int NETSERVICE_CMD_START = 1;
constexpr int NETSERVICE_CMD_STOP = 2;
constexpr int NETSERVICE_CMD_PAUSE = 3;
constexpr int NETSERVICE_CMD_SEEK = 4;
constexpr int NETSERVICE_CMD_CHANGE_QUALITY = 8;
constexpr int NETSERVICE_CMD_CHANNELS = 9;
constexpr int NETSERVICE_CMD_RESUME = 14;
constexpr int NETSERVICE_CMD_KEEPALIVE = 15;

// Events (on a linker's event queue).
constexpr int NETSERVICE_EVT_REGISTERED = 0;
constexpr int NETSERVICE_EVT_CANCELLED = 1;
constexpr int NETSERVICE_EVT_STOPPED = 2;
constexpr int NETSERVICE_EVT_ERROR = 5;
constexpr int NETSERVICE_EVT_FINISHED = 6;
constexpr int NETSERVICE_EVT_NOTICE = 7;
constexpr int NETSERVICE_EVT_QUALITY_CHANGED = 8;
constexpr int NETSERVICE_EVT_STARTED = 10;
constexpr int NETSERVICE_EVT_RESTART = 13;
constexpr int NETSERVICE_EVT_SOURCE = 0x40020041;

// Notice kinds (NETSERVICE_EVT_NOTICE's parameter).
constexpr int NETSERVICE_NOTICE_SEEK_DONE = 1;
constexpr int NETSERVICE_NOTICE_CONTENT_TYPE = 2;
constexpr int NETSERVICE_NOTICE_CHANNEL_PARAMS = 4;
constexpr int NETSERVICE_NOTICE_LENS_MASK = 5;
constexpr int NETSERVICE_NOTICE_SMART_CODEC = 6;
constexpr int NETSERVICE_NOTICE_PASSENGER_FLOW = 7;
constexpr int NETSERVICE_NOTICE_MOTOR_STATUS = 8;
constexpr int NETSERVICE_NOTICE_GREETER_FILE_ID = 9;
constexpr int NETSERVICE_NOTICE_DETECTION_REGION = 11;

// Session stages.
constexpr int NETSERVICE_STAGE_WAIT_LINK = 0;
constexpr int NETSERVICE_STAGE_PREPARE = 1;
constexpr int NETSERVICE_STAGE_TO_START = 2;
constexpr int NETSERVICE_STAGE_STARTED = 3;
constexpr int NETSERVICE_STAGE_PAUSED = 4;
constexpr int NETSERVICE_STAGE_STOPPING = 5;
constexpr int NETSERVICE_STAGE_IDLE = 6;

// Pending request kinds.
constexpr int NETSERVICE_PENDING_START = 1;
constexpr int NETSERVICE_PENDING_STOP = 2;
constexpr int NETSERVICE_PENDING_REMOVE_CHANNELS = 3;
constexpr int NETSERVICE_PENDING_ADD_CHANNELS = 5;
constexpr int NETSERVICE_PENDING_CHANGE_QUALITY = 6;
constexpr int NETSERVICE_PENDING_SEEK = 8;
constexpr int NETSERVICE_PENDING_CONNECT = 10;

constexpr int NETSERVICE_SESSIONS = 8;
constexpr int NETSERVICE_LINKERS = 5;
constexpr int NETSERVICE_QUEUE_SIZE = 64;
constexpr int NETSERVICE_RING_SIZE = 25600;
constexpr int NETSERVICE_RETRIES = 3;
// The session id of a talk's device-audio session, which the device never assigns.
constexpr int NETSERVICE_DEVICE_AUDIO_SESSION = INT_MAX;
// Room for the per-channel and per-region lists of one notification.
constexpr int NETSERVICE_NOTIFY_ENTRIES = 64;

// A consumer's attachment to a session: the service writes media into the data ring, events
// into the event queue, and reads commands from the command queue. Copied by value.
struct ZorvaNetServiceLinker {
    int32_t bContentTypeSent;
    MBUFFERSYS* pDataRing;
    void* pConsumer0;  // the consumer's own words; the service never reads them
    void* pConsumer1;
    KXWMsgQueue* pEventQueue;
    KXWMsgQueue* pCommandQueue;
};
static_assert(sizeof(ZorvaNetServiceLinker) == 48, "a linker is 48 bytes");

struct ZorvaNetServiceSession {
    int32_t bInUse = 0;
    int32_t iStage = NETSERVICE_STAGE_IDLE;
    int32_t bStopPending = 0;
    int32_t iSessionID = -1;
    int32_t iWindowSize = 0;
    int32_t iSeekCount = 0;
    int64_t llNextAck = 0;
    int64_t llLastSequence = 0;
    KXArrayList<ZORVANETSERVICEINTERLEAVEDID> channelList;
    ZorvaNetServiceLinker linkers[NETSERVICE_LINKERS] = {};
    ZORVANETWORKPIPEREQUEST request = {};
    int32_t iRelaySwitchState = 0;
    int64_t llSwitchRetryTime = -1;
    int32_t iRememberedInstance = -1;
    ZorvaNetServiceSession* pPartner = nullptr;
};

// One pipe result as the instance keeps it.
struct ZorvaNetServicePipeRecord {
    char szAddress[ZORVANETWORKPIPERESULT_ADDRESS_SIZE + 1];
    int32_t iPort;
    int32_t iResult;
    int32_t bSet;
    int32_t iServerType;  // local source of a version-2.0 device: 0 a media server
    char szStreamName[65];
};

// One connection of the client to one device over one pipe, carrying up to eight media
// sessions (README.md beside this file). Lives on the "netservice" thread, driven only by Step.
class ZorvaNetService {
public:
    ZorvaNetService(ZorvaNetServiceDelegateBase* delegate, const CommConfig* schema,
                    uint64_t deviceId, int64_t secondId, int instanceType, int instanceNumber);
    ~ZorvaNetService();
    ZorvaNetService(const ZorvaNetService&) = delete;
    ZorvaNetService& operator=(const ZorvaNetService&) = delete;

    // How the link is made once a pipe arrives (the context sets the real forms).
    void SetLinkFactory(ZorvaNetServiceLinkFactory factory, void* user);

    int RecreateCommClient();
    // A slot index outside 0..7 opens a new slot (with a partner: a copy of its request, in
    // stage 2); inside it adds the linker to that slot. The slot index, or -1.
    int RegisterSession(const ZorvaNetServiceLinker* linker, int slot,
                        ZorvaNetServiceSession* partner);
    // 0 this instance serves the request, -1 it does not, -17 full, -18 wait.
    int CanServe(const ZORVANETWORKPIPEREQUEST* request);
    // One pass: the exit code (0 go on, 1 relay switch wanted, -1 stop, -2 close the pipe).
    int Step();
    // After a step: what the next step waits for. Only a settled instance (every session
    // started or paused, nothing pending, nothing queued) waits longer than the fixed pass
    // interval, on its link's socket and its next timer; commands and pipe results wake the
    // thread through the context.
    void PlanWait(ZorvaNetServiceWait* wait);

    int ProcessPipeResult();
    int ProcessCommResults();
    // A broken link: 1 when a restart took it over.
    int Retry();
    int Restart();
    int IsVersion2Device();
    // Event routing: to every linker of the in-use sessions with that session id (-1: all).
    int PostEvent(int sessionId, int id, int param, int type, const void* payload = nullptr,
                  int length = 0);
    int PostToSession(int slot, int id, int param, int type, const void* payload = nullptr,
                      int length = 0, int64_t value = 0);

    // Helpers of the slots and pipe records.
    // 1 when a linker of the slot is live; with `freeWhenNone` a slot without one is freed.
    int HasLiveLinker(int slot, int freeWhenNone);
    void ResetSlot(int slot);
    static void ResetPipeRecord(ZorvaNetServicePipeRecord* record);
    // The slot of a live session (not stopping or idle) with the request's device id, quality
    // and channel list, or -1.
    int FindSameSession(const ZORVANETWORKPIPEREQUEST* request);
    // A delivery of data: the link is healthy again.
    void ResetRetries() { iRetriesLeft = NETSERVICE_RETRIES; }
    // Reads the interleaved ids of a start reply into the slot's channel list and writes the
    // media-info unit. 0, or negative when the reply's lists cannot be read.
    int UpdateInterleaved(int slot, int commId);

    // ---- relay-to-p2p switch ----
    // Relay side: a p2p pipe is ready; the step then returns 1 unless a switch is under way.
    int StoreSwitchResult(const ZorvaNetServicePipeRecord* record, int pipeId);
    // p2p side: the link over the switch pipe. 0, or -1 (not preview or playback, no address).
    int StartSwitchLink(int pipeId, const ZorvaNetServicePipeRecord* record);
    int GetSwitchPipeId() const { return iSwitchPipeID; }
    const ZorvaNetServicePipeRecord* GetSwitchRecord() const { return &m_switchRecord; }

    // ---- state, for the context and the link ----
    const ZorvaNetServiceSession& GetSession(int slot) const { return sessions[slot]; }
    ZorvaNetServiceSession* SessionAt(int slot);
    int GetExitCode() const { return iExitCode; }
    // The link's parsers end the instance: -1 stop, -2 close the pipe.
    void SetExitCode(int code) { iExitCode = code; }
    ZorvaNetServiceDelegateBase* GetDelegate() const { return pDelegate; }
    // The device's entry from the delegate: 0 when the device is known.
    int GetDeviceEntry(ZorvaRegionDevice* entry) { return deviceEntry(entry); }
    // The slot of the in-use session with that id, or -1.
    int FindSlotBySessionId(int sessionId) const { return findSlotBySessionId(sessionId); }
    // The device id as the decimal text of every device lookup.
    void FormatDeviceId(char* text, size_t size) { formatDeviceId(text, size); }
    int GetPipeId() const { return iPipeID; }
    int IsWaitingForPipe() const { return bWaitingForPipe; }
    int IsAllPaused() const { return bAllPaused; }
    int GetRetriesLeft() const { return iRetriesLeft; }
    int GetInstanceType() const { return iInstanceType; }
    int GetInstanceNumber() const { return iInstanceNumber; }
    uint64_t GetDeviceID() const { return ullDeviceID; }
    int64_t GetSecondID() const { return llSecondID; }
    int InUseCount() const;
    ZorvaNetServiceLinkBase* GetLink() { return m_link.get(); }
    ZORVANETSERVICECOMMHL* GetCommClient() { return m_commClient.get(); }
    KXWMsgQueue* GetPendingQueue() { return &m_pending; }
    KXWIdGenerator* GetIdGenerator() { return &m_ids; }
    MBUFFERSYS* GetResponseRing() { return &m_responseRing; }
    MBUFFERSYS* GetRequestRing() { return &m_requestRing; }
    MBUFFERSYS* GetNotificationRing() { return &m_notificationRing; }
    const ZorvaNetServicePipeRecord& GetRelayRecord() const { return m_relayRecord; }
    const ZorvaNetServicePipeRecord& GetP2PRecord() const { return m_p2pRecord; }

    // State of the link's forms that lives with the instance: set when the last session ended
    // the link (the HTTP form re-sends its head first), the CSeq of a TEARDOWN (-1 none), and
    // the decryption failures still allowed in a row.
    int bResendHead = 0;
    int iTeardownCSeq = -1;
    int iDecryptChances = 10;

private:
    void handleCommand(int slot, int linker, KXWMsg* msg);
    void handleStart(int slot, KXWMsg* msg);
    void handleStop(int slot, int linker, KXWMsg* msg);
    void handleSeek(int slot, KXWMsg* msg);
    void handleChangeQuality(int slot, int linker, KXWMsg* msg);
    void handleChannels(int slot, KXWMsg* msg);
    void advanceStage(int slot);
    int sendStart(int slot);
    void handleResult(const KXWMsg& result);
    void handleStartFailure(int kind, int slot, int code);
    void handleNotification();
    void notifyStreamFinish(int slot, int reason);
    void afterSessionEnd(int exitWhenNotP2P);
    void linkBroken(int error);
    void acknowledge(int slot, int linker, const KXWMsg* msg);
    void clearLinker(int slot, int linker);
    void freeSlot(int slot);
    int postPending(int requestId, int kind, int slot, int64_t value = 0);
    int linkActive() const;
    int linkSource() const;
    int findSlotBySessionId(int sessionId) const;
    int deviceEntry(ZorvaRegionDevice* entry);
    void formatDeviceId(char* text, size_t size);
    void setUpLink(int source, ZorvaNetServicePipeRecord* record);
    int postToLinker(const ZorvaNetServiceLinker& linker, int id, int param, int type,
                     int64_t value, const void* payload, int length);

    ZorvaNetServiceDelegateBase* pDelegate;
    KXWIdGenerator m_ids{};
    uint64_t ullDeviceID;
    int64_t llSecondID;
    int iInstanceType;
    int iPipeID = -1;
    int iInstanceNumber;
    int iExitCode = 0;
    int bWaitingForPipe = 1;
    int iRetriesLeft = NETSERVICE_RETRIES;
    int bAllPaused = 0;
    int bConnectSent = 0;
    int bConnectDone = 0;  // the connect reply came: sessions go on to their start
    KXWMsgQueue* pPipeResults = nullptr;
    ZorvaNetServicePipeRecord m_relayRecord{};
    ZorvaNetServicePipeRecord m_p2pRecord{};
    int iSwitchPipeID = -1;
    ZorvaNetServicePipeRecord m_switchRecord{};
    std::unique_ptr<ZorvaNetServiceLinkBase> m_link;
    ZorvaNetServiceSession sessions[NETSERVICE_SESSIONS];
    KXWMsgQueue m_results{};
    KXWMsgQueue m_notifications{};
    KXWMsgQueue m_pending{};
    MBUFFERSYS m_responseRing{};
    MBUFFERSYS m_requestRing{};
    MBUFFERSYS m_notificationRing{};
    const CommConfig* pSchema;
    std::unique_ptr<ZORVANETSERVICECOMMHL> m_commClient;
    // The channel ids of each pending remove-channels request: the pending record carries no
    // payload, and a successful reply drops exactly these from the session's channel list.
    std::map<int, std::vector<int32_t>> m_removeIds;
    ZorvaNetServiceLinkFactory m_linkFactory = nullptr;
    void* m_linkFactoryUser = nullptr;
};
