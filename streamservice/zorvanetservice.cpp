/*
 * Runs the streaming sessions of one device over one link. Consumers put commands into their
 * linker's command queue and get answers in its event queue; requests go out through the comm
 * client, and m_pending ties each reply's id to a kind and a slot. Step drives it all: link bytes
 * and replies first, then one command per linker, then each session's stage, then the pipe's
 * answer. The handlers leave their verdict in iExitCode, on which Step gives the pipe back or asks
 * for a relay switch. During such a switch a relay session and its p2p twin in another instance
 * are joined by pPartner and iRelaySwitchState.
 */
#include "streamservice/zorvanetservice.h"

#include <cjson/cJSON.h>

#include <algorithm>
#include <cstring>
#include <new>

#include "records/zorvaregiondevice.h"
#include "streamservice/zorvanetservicedelegatebase.h"
#include "streamservice/zorvanetservicelink.h"
#include "util/base/kxwclock.h"
#include "util/base/kxwlog.h"
#include "util/container/kxwbytebuffer.h"

namespace {

constexpr int kLogModule = 12;

// Passes this to the log, so it works in member functions only. The format has to be a string
// literal, because the prefix is joined to it when compiling.
#define SVC_LOG(level, format, ...)                                                           \
    KXWLogPrint(kLogModule, level, "ZorvaNetService:: %p, " format, static_cast<void*>(this), \
                ##__VA_ARGS__)

// Text for log lines only; a p2p source appears there as "stun".
const char* sourceName(int source) {
    switch (source) {
        case PIPE_SOURCE_RELAY:
            return "relay";
        case PIPE_SOURCE_P2P:
            return "stun";
        case PIPE_SOURCE_LOCAL:
            return "local";
        default:
            return "unknow";
    }
}

// Device error codes of a failed start, quality or connect reply and what the consumers get.
struct ErrorMap {
    int device;
    int mapped;
};
// Several device codes may share one result: -52417 and -52410 both become -1030.
constexpr ErrorMap kStartErrors[] = {
    {-52418, -1031}, {-52417, -1030}, {-52410, -1030}, {-52414, -1028}, {-52413, -1029},
    {-52409, -1027}, {-52408, -1026}, {-52407, -1025}, {-52406, -1},    {-52405, -8},
};

// A code the table lacks passes through unchanged, so -52406 gives -1 while -50000 stays -50000.
// handleStartFailure sends the raw code along with the mapped one.
int mapStartError(int code) {
    for (const ErrorMap& m : kStartErrors) {
        if (m.device == code) {
            return m.mapped;
        }
    }
    return code;
}

// The error of each stream_finish reason that ends the session with one (0: none here).
constexpr int kFinishErrors[] = {
    0,      // finish: NETSERVICE_EVT_FINISHED instead
    -1030,  // share_finish
    -1032,  // permission_deny
    -1029,  // channel_offline
    -1028,  // channel_invalid
    -1,     // internal_error
    -1037,  // password_changed (only with media encryption)
    -1038,  // media_encrypt_changed
    -1055,  // relay_lifetime_expired
    -1056,  // channel_busy
    -1056,  // channel_talk_busy
};

// All three pointers are needed. A linker wiped by clearLinker or freeSlot fails the test, which
// is how HasLiveLinker notices that a slot has lost its last consumer.
bool isLive(const ZorvaNetServiceLinker& linker) {
    return linker.pDataRing != nullptr && linker.pEventQueue != nullptr &&
           linker.pCommandQueue != nullptr;
}

// The cast keeps the bit pattern, so -1 is written as four 0xff bytes and reads back as -1.
void putU32(KXWByteBuffer* buffer, int32_t value) {
    KXWByteBufferPutU32BE(static_cast<uint32_t>(value), buffer);
}

void putU64(KXWByteBuffer* buffer, int64_t value) {
    KXWByteBufferPutU64BE(static_cast<uint64_t>(value), buffer);
}

// Called anew for each list entry of a notification, so that every record starts at the front of
// the same payload array.
void wrap(unsigned char* payload, int32_t size, KXWByteBuffer* buffer) {
    KXWByteBufferInit(payload, 0, size, size, buffer);
}

}  // namespace

// Queues and rings are set up before the comm client, which is handed their addresses. The pipe
// result queue is only borrowed from the delegate's pipe manager; ProcessPipeResult does nothing
// while it is null.
ZorvaNetService::ZorvaNetService(ZorvaNetServiceDelegateBase* delegate, const CommConfig* schema,
                                 uint64_t deviceId, int64_t secondId, int instanceType,
                                 int instanceNumber)
    : pDelegate(delegate),
      ullDeviceID(deviceId),
      llSecondID(secondId),
      iInstanceType(instanceType),
      iInstanceNumber(instanceNumber),
      pSchema(schema) {
    KXWIdGeneratorCreate(&m_ids, 0);
    KXWMsgQueueInit(1, 1, NETSERVICE_QUEUE_SIZE, 0, &m_results);
    KXWMsgQueueInit(1, 1, NETSERVICE_QUEUE_SIZE, 0, &m_notifications);
    KXWMsgQueueInit(1, 1, NETSERVICE_QUEUE_SIZE, 0, &m_pending);
    MBUFFERSYSBufferInit(nullptr, 0, 0, NETSERVICE_RING_SIZE, &m_responseRing);
    MBUFFERSYSBufferInit(nullptr, 0, 0, NETSERVICE_RING_SIZE, &m_requestRing);
    MBUFFERSYSBufferInit(nullptr, 0, 0, NETSERVICE_RING_SIZE, &m_notificationRing);
    ResetPipeRecord(&m_relayRecord);
    ResetPipeRecord(&m_p2pRecord);
    if (pDelegate != nullptr && pDelegate->pPipeManager != nullptr) {
        pPipeResults = pDelegate->pPipeManager->GetResultQueue();
    }
    // Has to come last: it discards the rings, clears the queues and resets the id generator, all
    // of which must exist by then.
    RecreateCommClient();
}

// Takes apart in this order: ties to partners, the link and client that use the queues and rings,
// what the slots own, then the queues and rings themselves.
ZorvaNetService::~ZorvaNetService() {
    // A partner in another instance must not point here any more: a twin takes over, a relay
    // session whose twin goes carries on over relay.
    for (ZorvaNetServiceSession& session : sessions) {
        if (session.pPartner != nullptr) {
            session.pPartner->pPartner = nullptr;
            // State 4 is kept because the partner's own Step still has to close its pipe on it.
            // States 1, 2 and 3 fall back to 0, which lets that session take commands and post
            // events normally again.
            session.pPartner->iRelaySwitchState = session.pPartner->iRelaySwitchState == 4 ? 4 : 0;
            session.pPartner = nullptr;
        }
    }
    // The link was made with a pointer to this service, and the client holds pointers to the
    // queues and rings destroyed below, so both must be gone first.
    m_link.reset();
    m_commClient.reset();
    for (ZorvaNetServiceSession& session : sessions) {
        session.channelList.Clear();
        freePipeRequestJson(&session.request);
    }
    KXWMsgQueueDestroy(&m_results);
    KXWMsgQueueDestroy(&m_notifications);
    KXWMsgQueueDestroy(&m_pending);
    MBUFFERSYSBufferReset(1, &m_responseRing);
    MBUFFERSYSBufferReset(1, &m_requestRing);
    MBUFFERSYSBufferReset(1, &m_notificationRing);
    KXWIdGeneratorDestroy(&m_ids);
}

// Must be called before a pipe result is processed: without a factory setUpLink makes no link. The
// user pointer is handed back to the factory as it is.
void ZorvaNetService::SetLinkFactory(ZorvaNetServiceLinkFactory factory, void* user) {
    m_linkFactory = factory;
    m_linkFactoryUser = user;
}

// Replaces the client but keeps the queues, rings and id generator, which the new client is bound
// to again. Returns -1 when the allocation fails; m_commClient is then null.
int ZorvaNetService::RecreateCommClient() {
    m_commClient.reset();
    // Nothing of the old client's exchanges may be taken for the new one's.
    MBUFFERSYSBufferDiscard(&m_responseRing);
    MBUFFERSYSBufferDiscard(&m_requestRing);
    MBUFFERSYSBufferDiscard(&m_notificationRing);
    KXWMsgQueueClear(&m_results);
    KXWMsgQueueClear(&m_notifications);
    m_commClient.reset(new (std::nothrow) ZORVANETSERVICECOMMHL(pSchema, &m_results));
    if (m_commClient == nullptr) {
        return -1;
    }
    const KXWStreamLink link{0, -1, &m_responseRing, &m_requestRing, &m_notificationRing};
    m_commClient->SetBuffers(&link);
    m_commClient->SetIdSource(&m_ids);
    m_commClient->SetPushQueue(&m_notifications);
    // Ids start over with the new client, so entries in m_pending from before could match new
    // requests. Restart therefore clears that queue right after calling this.
    KXWIdGeneratorReset(&m_ids);
    return 0;
}

// ---- slots ----

ZorvaNetServiceSession* ZorvaNetService::SessionAt(int slot) {
    // Accepts any number, including the -1 the lookups give for "none", and answers null outside
    // the table.
    return slot >= 0 && slot < NETSERVICE_SESSIONS ? &sessions[slot] : nullptr;
}

// Counts slots, not consumers: a session shared by two linkers counts once. A result of 0 is what
// lets the callers end the link or the instance.
int ZorvaNetService::InUseCount() const {
    int n = 0;
    for (const ZorvaNetServiceSession& session : sessions) {
        n += session.bInUse != 0 ? 1 : 0;
    }
    return n;
}

// Brings a slot to its unused state but leaves bInUse alone; RegisterSession sets that flag after
// filling the slot, and freeSlot clears it.
void ZorvaNetService::ResetSlot(int slot) {
    ZorvaNetServiceSession* s = SessionAt(slot);
    if (s == nullptr) {
        return;
    }
    s->iStage = NETSERVICE_STAGE_IDLE;
    s->bStopPending = 0;
    s->iSessionID = -1;
    s->iWindowSize = 0;
    s->iSeekCount = 0;
    s->llNextAck = 0;
    s->llLastSequence = 0;
    s->channelList.Clear();
    // Only the pointers are forgotten here; the consumers' queues and rings are not freed.
    std::memset(s->linkers, 0, sizeof(s->linkers));
    // The slot owns its JSON copies, so they are freed before the memset wipes the pointers to
    // them.
    freePipeRequestJson(&s->request);
    std::memset(&s->request, 0, sizeof(s->request));
    s->llSwitchRetryTime = -1;
    s->iRememberedInstance = -1;
    s->pPartner = nullptr;
    s->iRelaySwitchState = 0;
}

// Null is allowed and does nothing.
void ZorvaNetService::ResetPipeRecord(ZorvaNetServicePipeRecord* record) {
    if (record == nullptr) {
        return;
    }
    std::memset(record, 0, sizeof(*record));
    // Port and server type start at -1 because 0 is no marker for "unknown": advanceStage tests
    // for server type 0.
    record->iPort = -1;
    record->iServerType = -1;
}

// Lighter than ResetSlot: partner, switch state and seek count stay, and RegisterSession clears
// them on the next use. It wipes the linkers, so events and acknowledgements for the consumers
// have to be posted before this call.
void ZorvaNetService::freeSlot(int slot) {
    ZorvaNetServiceSession* s = SessionAt(slot);
    if (s == nullptr) {
        return;
    }
    s->bInUse = 0;
    s->iStage = NETSERVICE_STAGE_IDLE;
    s->iSessionID = -1;
    s->channelList.Clear();
    std::memset(s->linkers, 0, sizeof(s->linkers));
    freePipeRequestJson(&s->request);
}

// With freeWhenNone set this is more than a query: a slot whose last live linker has gone is freed
// on the spot. Callers therefore clear the leaving linker first and look at InUseCount afterwards.
int ZorvaNetService::HasLiveLinker(int slot, int freeWhenNone) {
    ZorvaNetServiceSession* s = SessionAt(slot);
    if (s == nullptr) {
        return 0;
    }
    for (const ZorvaNetServiceLinker& linker : s->linkers) {
        if (isLive(linker)) {
            return 1;
        }
    }
    if (freeWhenNone != 0) {
        freeSlot(slot);
    }
    return 0;
}

// Finds a running session that a new consumer could share. Device, quality and the channel list
// must match, the channels in the same order: {1, 2} does not match {2, 1}. Idle and stopping
// slots are passed over.
int ZorvaNetService::FindSameSession(const ZORVANETWORKPIPEREQUEST* request) {
    if (request == nullptr) {
        return -1;
    }
    for (int i = 0; i < NETSERVICE_SESSIONS; ++i) {
        const ZorvaNetServiceSession& s = sessions[i];
        if (s.bInUse == 0 || s.iStage == NETSERVICE_STAGE_STOPPING ||
            s.iStage == NETSERVICE_STAGE_IDLE) {
            continue;
        }
        const ZORVANETWORKPIPEREQUEST& r = s.request;
        // The count comes from the request, so the comparison is capped at the size of the channel
        // array.
        const int count = std::min<int>(r.ucChannelCount, ZORVA_PIPE_CHANNELS);
        if (r.ullDeviceID == request->ullDeviceID && r.ucQuality == request->ucQuality &&
            r.ucChannelCount == request->ucChannelCount &&
            std::equal(r.aiChannels, r.aiChannels + count, request->aiChannels)) {
            return i;
        }
    }
    return -1;
}

// With a valid slot the linker joins that session and the slot number comes back. Otherwise the
// first unused slot is taken, and a partner makes the new session its p2p twin. Returns -1 for a
// null linker, a full table or a request that cannot be copied.
int ZorvaNetService::RegisterSession(const ZorvaNetServiceLinker* linker, int slot,
                                     ZorvaNetServiceSession* partner) {
    if (linker == nullptr) {
        return -1;
    }
    if (slot >= 0 && slot < NETSERVICE_SESSIONS) {
        ZorvaNetServiceSession& s = sessions[slot];
        int target = 0;
        for (int i = 0; i < NETSERVICE_LINKERS; ++i) {
            // An entry without a data ring counts as free, which is also the state clearLinker
            // leaves behind.
            if (s.linkers[i].pDataRing == nullptr) {
                target = i;
                break;
            }
        }
        s.linkers[target] = *linker;
        return slot;
    }
    for (int i = 0; i < NETSERVICE_SESSIONS; ++i) {
        if (sessions[i].bInUse != 0) {
            continue;
        }
        // freeSlot leaves partner and switch state behind, so the slot is cleaned before it is
        // used again.
        ResetSlot(i);
        ZorvaNetServiceSession& s = sessions[i];
        s.linkers[0] = *linker;
        if (partner != nullptr) {
            // The twin outlives its partner's slot: it keeps JSON of its own.
            s.request = partner->request;
            // The assignment copied the partner's JSON pointers; this gives the twin copies of its
            // own.
            if (copyPipeRequestJson(&s.request) != 0) {
                SVC_LOG(2, "register session failed, can not copy the request\n");
                ResetSlot(i);
                return -1;
            }
            // Both directions are set together. Whoever ends the switch has to cut both, or one
            // side keeps a pointer to a slot that may be used anew.
            s.pPartner = partner;
            partner->pPartner = &s;
            // The twin skips WAIT_LINK and PREPARE, so the next Step of its instance sends the
            // start request.
            s.iStage = NETSERVICE_STAGE_TO_START;
            // State 2 marks a twin on trial: Step leaves its command queue untouched and
            // PostToSession is mute for it until handleResult sees the start reply.
            s.iRelaySwitchState = 2;
        }
        // Set last, so a failed request copy leaves the slot unused.
        s.bInUse = 1;
        return i;
    }
    SVC_LOG(2, "register session failed, can not find valid slot\n");
    return -1;
}

// Answers whether a new request may join this instance: 0 yes, -1 it does not belong here, -17 it
// fits but every slot is taken, -18 it fits but the instance is waiting for its pipe or on its way
// out.
int ZorvaNetService::CanServe(const ZORVANETWORKPIPEREQUEST* request) {
    if (request == nullptr) {
        return -1;
    }
    // An instance with a second id is matched by that id alone; the device id counts only without
    // one.
    if (llSecondID > 0 ? llSecondID != request->llSecondID : ullDeviceID != request->ullDeviceID) {
        return -1;
    }
    const bool free = InUseCount() < NETSERVICE_SESSIONS;
    const int type = request->usType;
    auto talkSide = [](int t) {
        return t == ZORVA_PIPE_KIND_TALK || t == ZORVA_PIPE_KIND_DEVICE_AUDIO;
    };
    // Talk and device audio serve the two sides of one conversation and share an instance, so for
    // them only a free slot matters.
    if (talkSide(iInstanceType) && talkSide(type)) {
        return free ? 0 : -17;
    }
    // Besides equal kinds, only two kinds whose numbers add up to 3 may share an instance, such as
    // 1 with 2.
    if (iInstanceType != type && iInstanceType + type != 3) {
        return -1;
    }
    // Downloads and photos may join while the pipe is still awaited and whatever the link's
    // source; other kinds have to pass the tests below.
    if (type == ZORVA_PIPE_KIND_DOWNLOAD || type == ZORVA_PIPE_KIND_PHOTO) {
        if (iExitCode < 0) {
            return -18;
        }
        return free ? 0 : -17;
    }
    if (bWaitingForPipe != 0 || iExitCode < 0) {
        return -18;
    }
    // Relay and local pipes carry one consumer's sessions only.
    if (m_link == nullptr || m_link->GetSource() != PIPE_SOURCE_P2P) {
        return -1;
    }
    return free ? 0 : -17;
}

// ---- events ----

int ZorvaNetService::postToLinker(const ZorvaNetServiceLinker& linker, int id, int param, int type,
                                  int64_t value, const void* payload, int length) {
    // A cleared linker has no event queue and is skipped this way. The length limit keeps the copy
    // below inside record.data.
    if (linker.pEventQueue == nullptr || length < 0 || length > KXW_MSG_MAX_PAYLOAD) {
        return -1;
    }
    KXWMsgRecord record{};
    record.msg.iID = id;
    record.msg.iParam0 = param;
    record.msg.iParam1 = type;
    record.msg.llParam = value;
    record.msg.iDataLen = length;
    // Events without a payload pass a null pointer, which must not reach memcpy.
    if (length > 0) {
        std::memcpy(record.data, payload, static_cast<size_t>(length));
    }
    return KXWMsgQueuePut(&record.msg, linker.pEventQueue);
}

// Sends one event to every linker of the slot; the 0 returned does not mean that a consumer got
// it. A twin in state 2 and a relay session in state 4 are mute, so of a switching pair only one
// side speaks to the consumer.
int ZorvaNetService::PostToSession(int slot, int id, int param, int type, const void* payload,
                                   int length, int64_t value) {
    ZorvaNetServiceSession* s = SessionAt(slot);
    if (s == nullptr || s->iRelaySwitchState == 2 || s->iRelaySwitchState == 4) {
        return -1;
    }
    for (const ZorvaNetServiceLinker& linker : s->linkers) {
        postToLinker(linker, id, param, type, value, payload, length);
    }
    return 0;
}

// Session id -1 addresses every slot in use, including those whose start reply has not brought an
// id yet.
int ZorvaNetService::PostEvent(int sessionId, int id, int param, int type, const void* payload,
                               int length) {
    for (int i = 0; i < NETSERVICE_SESSIONS; ++i) {
        if (sessions[i].bInUse != 0 && (sessionId == -1 || sessions[i].iSessionID == sessionId)) {
            PostToSession(i, id, param, type, payload, length);
        }
    }
    return 0;
}

// The answer to a command is the command message itself, put into the linker's event queue. It has
// to happen before clearLinker or freeSlot, which wipe the pointer to that queue.
void ZorvaNetService::acknowledge(int slot, int linker, const KXWMsg* msg) {
    ZorvaNetServiceSession* s = SessionAt(slot);
    if (s != nullptr && linker >= 0 && linker < NETSERVICE_LINKERS) {
        KXWMsgQueuePut(msg, s->linkers[linker].pEventQueue);
    }
}

// Detaches one consumer and leaves the slot's other linkers alone. Callers follow it with
// HasLiveLinker to learn whether the session has become unused.
void ZorvaNetService::clearLinker(int slot, int linker) {
    ZorvaNetServiceSession* s = SessionAt(slot);
    if (s != nullptr && linker >= 0 && linker < NETSERVICE_LINKERS) {
        std::memset(&s->linkers[linker], 0, sizeof(s->linkers[linker]));
    }
}

// ---- helpers ----

int ZorvaNetService::postPending(int requestId, int kind, int slot, int64_t value) {
    // The comm client reports a refused request with a negative id. No reply can come for it, so
    // nothing is recorded and the error goes back to the caller.
    if (requestId < 0) {
        return requestId;
    }
    // The layout handleResult reads back: kind in iParam0, slot in iParam1, filed under the
    // request id.
    return KXWMsgQueuePost(requestId, 0, kind, slot, value, &m_pending);
}

// A link may exist and still not be active; sessions stay in WAIT_LINK until this turns 1.
int ZorvaNetService::linkActive() const {
    return m_link != nullptr && m_link->IsActive() != 0 ? 1 : 0;
}

// Gives 0 without a link, so a result of PIPE_SOURCE_P2P also proves that m_link is set.
// afterSessionEnd and handleStartFailure rely on that when they use m_link right after the test.
int ZorvaNetService::linkSource() const {
    return m_link != nullptr ? m_link->GetSource() : 0;
}

// A slot gets its id from the start reply, or in sendStart for device audio, so a session that is
// still starting is not found by its later id.
int ZorvaNetService::findSlotBySessionId(int sessionId) const {
    for (int i = 0; i < NETSERVICE_SESSIONS; ++i) {
        if (sessions[i].bInUse != 0 && sessions[i].iSessionID == sessionId) {
            return i;
        }
    }
    return -1;
}

void ZorvaNetService::formatDeviceId(char* text, size_t size) {
    ZorvaNetworkPipeManagerBase::FormatDeviceId(
        pDelegate != nullptr ? pDelegate->pPipeManager : nullptr, ullDeviceID, text, size);
}

// Every lookup goes to the delegate afresh: the device's entry may change while sessions run.
int ZorvaNetService::deviceEntry(ZorvaRegionDevice* entry) {
    if (pDelegate == nullptr) {
        return -1;
    }
    char id[32];
    formatDeviceId(id, sizeof(id));
    // Any failure of the delegate becomes -1; the entry may be read only after a 0.
    return pDelegate->GetDeviceEntry(id, entry) == 0 ? 0 : -1;
}

// Decides between the multitrans and the HTTP form of the link. All three support versions must
// reach 2.0; a device the delegate does not know counts as older and gets HTTP.
int ZorvaNetService::IsVersion2Device() {
    ZorvaRegionDevice entry;
    if (deviceEntry(&entry) != 0) {
        return 0;
    }
    return entry.CheckP2PSupportVersion("2.0") >= 0 && entry.CheckRelaySupportVersion("2.0") >= 0 &&
                   entry.CheckStreamSupportVersion("2.0") >= 0
               ? 1
               : 0;
}

// ---- the step ----

int ZorvaNetService::Step() {
    // Every step starts without a verdict, and the handlers called below may set one. 0 means
    // carry on, 1 asks the caller for a relay switch, and a negative value ends the instance.
    iExitCode = 0;
    if (m_link != nullptr && bAllPaused == 0) {
        const int io = m_link->StepIO();
        if (io < 0) {
            // Either restarts the instance, which drops m_link, or sets a negative exit code.
            linkBroken(io);
        }
    }
    if (m_link != nullptr && bAllPaused == 0) {
        // The pointer is tested on each pass because a reply or notification handled inside the
        // loop can lead to Restart, which deletes the link.
        while (m_link != nullptr && m_link->Parse() > 0) {
            // One call takes at most one reply and one notification, so two calls let up to two of
            // each be handled for every piece parsed.
            ProcessCommResults();
            ProcessCommResults();
        }
    }
    // Runs even when nothing was parsed, so that messages left from earlier steps are still worked
    // off.
    ProcessCommResults();
    for (int slot = 0; slot < NETSERVICE_SESSIONS; ++slot) {
        ZorvaNetServiceSession& s = sessions[slot];
        if (s.bInUse == 0) {
            continue;
        }
        // A command such as stop can free the slot, so bInUse is tested again before the next
        // linker.
        for (int l = 0; l < NETSERVICE_LINKERS && s.bInUse != 0; ++l) {
            // While m_pending is full the command stays in the consumer's queue, since the id of
            // the request it causes could not be recorded. Commands to a twin in state 2 or a
            // relay session in state 4 are left waiting as well.
            if (s.linkers[l].pCommandQueue == nullptr || s.iRelaySwitchState == 2 ||
                s.iRelaySwitchState == 4 || KXWMsgQueueCount(&m_pending) >= NETSERVICE_QUEUE_SIZE) {
                continue;
            }
            // Room for the payload as well as the header: a start command carries a whole pipe
            // request.
            KXWMsgRecord record{};
            if (KXWMsgQueueTake(&record.msg, s.linkers[l].pCommandQueue) == 0) {
                handleCommand(slot, l, &record.msg);
            }
        }
        if (s.bInUse == 0) {
            continue;
        }
        advanceStage(slot);
        // After a failed twin the relay session waits in state 3. With a failure at time 100 the
        // next try is due at 105; this then moves the time on to 110, so the following step does
        // not ask again. The early return leaves the remaining slots and the pipe result to the
        // next step.
        if (s.iRelaySwitchState == 3 && s.llSwitchRetryTime >= 0 &&
            KXWTime() >= s.llSwitchRetryTime) {
            SVC_LOG(3, "relay switch retry wait timeout, try switch\n");
            s.llSwitchRetryTime = KXWTime() + 5;
            iExitCode = 1;
            return 1;
        }
        // The twin has taken over, so the relay side ends. -2 rather than -1 makes the block below
        // close the pipe instead of releasing it.
        if (s.iRelaySwitchState == 4) {
            SVC_LOG(3, "relay switch finish exit close the pipe\n");
            iExitCode = -2;
        }
    }
    // Comes after the commands, so an answer to a pipe requested in this very step can already be
    // picked up.
    ProcessPipeResult();
    if (iExitCode < 0) {
        // A p2p instance that ends in mid-switch sets its relay partner back to state 0, so the
        // relay session goes on serving as if no switch had been tried.
        if (linkSource() == PIPE_SOURCE_P2P) {
            for (ZorvaNetServiceSession& s : sessions) {
                if (s.bInUse != 0 && s.pPartner != nullptr && s.iRelaySwitchState != 0) {
                    SVC_LOG(3, "relay switch reset the relay switch state as p2p broken\n");
                    s.pPartner->iRelaySwitchState = 0;
                    s.pPartner->pPartner = nullptr;
                }
            }
        }
        ZorvaNetworkPipeManagerBase* pipes =
            pDelegate != nullptr ? pDelegate->pPipeManager : nullptr;
        if (pipes != nullptr && iPipeID >= 0) {
            // -2 closes the pipe, any other negative code releases it. The handlers choose their
            // code with this difference in mind.
            if (iExitCode == -2) {
                SVC_LOG(3, "exit close the pipe:%d\n", iPipeID);
                pipes->ClosePipe(iPipeID);
            } else {
                SVC_LOG(3, "exit stop the pipe:%d\n", iPipeID);
                pipes->ReleasePipe(iPipeID, -1);
            }
            // Keeps the pipe from being given back twice and stops ProcessPipeResult from looking
            // for answers to it.
            iPipeID = -1;
        }
    }
    return iExitCode;
}

// Tells the caller how long it may sleep before the next Step. The record's defaults are returned
// whenever work is left over or may turn up without a wake-up; only a fully settled instance gets
// a longer wait.
void ZorvaNetService::PlanWait(ZorvaNetServiceWait* wait) {
    *wait = ZorvaNetServiceWait{};
    // Unread bytes in the rings and unhandled queue entries count as work left over, because one
    // Step does not have to empty them.
    if (iExitCode != 0 || m_link == nullptr || bWaitingForPipe != 0 ||
        KXWMsgQueueIsEmpty(1, &m_pending) == 0 || KXWMsgQueueIsEmpty(1, &m_results) == 0 ||
        KXWMsgQueueIsEmpty(1, &m_notifications) == 0 ||
        MBUFFERSYSBufferDataSize(&m_requestRing) > 0 ||
        MBUFFERSYSBufferDataSize(&m_responseRing) > 0 ||
        MBUFFERSYSBufferDataSize(&m_notificationRing) > 0) {
        return;
    }
    for (const ZorvaNetServiceSession& s : sessions) {
        if (s.bInUse == 0) {
            continue;
        }
        // Talk and upload sessions move the consumer's data, which arrives without a wake-up.
        if ((s.iStage != NETSERVICE_STAGE_STARTED && s.iStage != NETSERVICE_STAGE_PAUSED) ||
            s.bStopPending != 0 || s.iRelaySwitchState != 0 ||
            s.request.usType == ZORVA_PIPE_KIND_TALK ||
            s.request.usType == ZORVA_PIPE_KIND_UPLOAD) {
            return;
        }
        for (const ZorvaNetServiceLinker& l : s.linkers) {
            // A single waiting command is enough to ask for an immediate step.
            if (l.pCommandQueue != nullptr && KXWMsgQueueIsEmpty(1, l.pCommandQueue) == 0) {
                // A step takes one command per linker.
                wait->timeoutMs = 0;
                return;
            }
        }
    }
    if (bAllPaused != 0) {
        // The link is not stepped while every session is paused.
        wait->timeoutMs = -1;
        return;
    }
    // With every session settled only the link can have something due, so it fills in the wait.
    m_link->PlanWait(wait);
}

void ZorvaNetService::linkBroken(int error) {
    // A result of 1 covers both a restart under way and a break left to the p2p twin. In neither
    // case may the consumers see an error.
    if (Retry() == 1) {
        return;
    }
    PostEvent(-1, NETSERVICE_EVT_ERROR, error, 0);
    iExitCode = -2;
}

// ---- consumer commands ----

void ZorvaNetService::handleCommand(int slot, int linker, KXWMsg* msg) {
    SVC_LOG(3, "Msg from session [%d][%d]: id=%d\n", slot, linker, msg->iID);
    // Any command other than pause ends the state in which Step leaves the link alone. The send
    // time-out is restarted with it, so that time spent without stepping does not count against
    // the link.
    if (msg->iID != NETSERVICE_CMD_PAUSE) {
        if (bAllPaused != 0) {
            SVC_LOG(3, "reset allpause to 0\n");
            bAllPaused = 0;
        }
        if (m_link != nullptr) {
            m_link->RestartSendTimeout();
        }
    }
    ZorvaNetServiceSession& s = sessions[slot];
    switch (msg->iID) {
        case NETSERVICE_CMD_START:
            handleStart(slot, msg);
            break;
        case NETSERVICE_CMD_STOP:
            handleStop(slot, linker, msg);
            break;
        // Pausing sends nothing to the device. Once the last session in use is paused the link is
        // no longer read; with one of two sessions paused it still is.
        case NETSERVICE_CMD_PAUSE: {
            s.iStage = NETSERVICE_STAGE_PAUSED;
            int all = 1;
            for (const ZorvaNetServiceSession& other : sessions) {
                if (other.bInUse != 0 && other.iStage != NETSERVICE_STAGE_PAUSED) {
                    all = 0;
                }
            }
            bAllPaused = all;
            SVC_LOG(3, "pause allpause=%d\n", bAllPaused);
            break;
        }
        case NETSERVICE_CMD_RESUME:
            // Only a paused session changes; a resume in any other stage must not mark a session
            // as started that is not.
            if (s.iStage == NETSERVICE_STAGE_PAUSED) {
                s.iStage = NETSERVICE_STAGE_STARTED;
                SVC_LOG(3, "session[%d] previous is pause to state playing\n", slot);
            }
            break;
        case NETSERVICE_CMD_SEEK:
            handleSeek(slot, msg);
            break;
        case NETSERVICE_CMD_CHANGE_QUALITY:
            handleChangeQuality(slot, linker, msg);
            break;
        case NETSERVICE_CMD_CHANNELS:
            handleChannels(slot, msg);
            break;
        case NETSERVICE_CMD_KEEPALIVE:
            if (m_link != nullptr) {
                m_link->SendUpdateLifeTime();
            }
            break;
        // Unknown commands are dropped without an acknowledgement.
        default:
            break;
    }
}

// Takes over the request and gets the session to a link. With an active link it goes straight to
// PREPARE; otherwise a pipe is requested and the session waits in WAIT_LINK until
// ProcessPipeResult has set the link up.
void ZorvaNetService::handleStart(int slot, KXWMsg* msg) {
    ZorvaNetServiceSession& s = sessions[slot];
    // A start command with a shorter payload keeps the request the slot already holds.
    if (msg->iDataLen >= static_cast<int32_t>(sizeof(ZORVANETWORKPIPEREQUEST))) {
        // The consumer may go while the slot still needs the JSON for retries and restarts:
        // the slot keeps copies of its own, and a new start's request replaces the old one's.
        freePipeRequestJson(&s.request);
        std::memcpy(&s.request, KXWMsgData(msg), sizeof(s.request));
        // The memcpy brought in the consumer's JSON pointers; this replaces them with copies the
        // slot owns.
        if (copyPipeRequestJson(&s.request) != 0) {
            SVC_LOG(2, "session[%d] start request not kept\n", slot);
            // Posted before freeSlot, which wipes the event queues it goes through.
            PostToSession(slot, NETSERVICE_EVT_ERROR, -1, 0);
            freeSlot(slot);
            afterSessionEnd(0);
            return;
        }
    }
    if (linkActive() != 0) {
        // A repeated start on a running session must not send it through the stages again.
        if (s.iStage != NETSERVICE_STAGE_STARTED) {
            s.iStage = NETSERVICE_STAGE_PREPARE;
        }
        return;
    }
    // Device audio never asks for a pipe. It waits for the link another session of the instance
    // brings up, and sendStart later starts it without a request.
    if (s.request.usType == ZORVA_PIPE_KIND_DEVICE_AUDIO) {
        s.iStage = NETSERVICE_STAGE_WAIT_LINK;
        SVC_LOG(3, "session[%d] audio stream play to waiting\n", slot);
        return;
    }
    ZorvaNetworkPipeManagerBase* pipes = pDelegate != nullptr ? pDelegate->pPipeManager : nullptr;
    bWaitingForPipe = 1;
    // A pipe asked for earlier is given up first: answers are looked up by iPipeID, which can hold
    // one id only.
    if (pipes != nullptr && iPipeID >= 0) {
        pipes->ReleasePipe(iPipeID, -1);
        iPipeID = -1;
    }
    const int id = pipes != nullptr ? pipes->RequestPipe(&s.request, iInstanceNumber) : -1;
    // Reached without a pipe manager too, since the id is then -1. The whole instance ends, so
    // every session is told.
    if (id < 0) {
        SVC_LOG(2, "session[%d] PipeManager request error %d\n", slot, id);
        PostEvent(-1, NETSERVICE_EVT_ERROR, -1, 0);
        iExitCode = -2;
        return;
    }
    iPipeID = id;
    // advanceStage moves the session on once the link is active.
    s.iStage = NETSERVICE_STAGE_WAIT_LINK;
}

// A stop takes one of four ways: over to the p2p twin during a switch, the upload's own ending, a
// stop request on a p2p link, or closing the whole link. In the last two the consumer is
// acknowledged at once and does not wait for the device.
void ZorvaNetService::handleStop(int slot, int linker, KXWMsg* msg) {
    ZorvaNetServiceSession& s = sessions[slot];
    // The relay session of a running switch passes the command on. The twin goes to state 0 first,
    // because in state 2 Step would never take the command from its queue.
    if (s.iRelaySwitchState == 1 && s.pPartner != nullptr) {
        s.pPartner->iRelaySwitchState = 0;
        KXWMsgQueuePut(msg, s.pPartner->linkers[0].pCommandQueue);
        s.pPartner->pPartner = nullptr;
        // The twin carries the session now, so this instance only has to close its pipe.
        iExitCode = -2;
        SVC_LOG(3, "relay switch stop, just stop relay to send to p2p stop\n");
        return;
    }
    const int type = s.request.usType;
    if (type == ZORVA_PIPE_KIND_UPLOAD && m_link != nullptr) {
        // A non-zero iParam0 asks for an orderly end: the slot stays until the reply to the stop
        // request, which handleResult turns into a stopped or error event. Otherwise the upload is
        // interrupted and the slot freed right away.
        if (msg->iParam0 != 0) {
            SVC_LOG(3, "session[%d] stop upload until data send out\n", slot);
            postPending(m_commClient->Stop(), NETSERVICE_PENDING_STOP, slot);
        } else {
            // Both forms get the interrupt notification: the HTTP link as a multipart part, the
            // multitrans link as a request carrying the session id.
            SVC_LOG(3, "session[%d] stop upload immediately\n", slot);
            m_link->SendInterrupt(s.iSessionID);
            // Each linker gets its acknowledgement before freeSlot wipes the event queues.
            for (int l = 0; l < NETSERVICE_LINKERS; ++l) {
                acknowledge(slot, l, msg);
            }
            freeSlot(slot);
            if (InUseCount() == 0) {
                m_link->SendEndTag();
            }
        }
        s.iStage = NETSERVICE_STAGE_STOPPING;
        return;
    }
    // A p2p link can carry several sessions, so a single one is ended with a request of its own.
    // Relay and local links take the path at the end, where the link closes once the last slot is
    // gone.
    const bool p2pOrNoLink = m_link == nullptr || m_link->GetSource() == PIPE_SOURCE_P2P;
    if (type != ZORVA_PIPE_KIND_DEVICE_AUDIO && p2pOrNoLink) {
        // The start request has not been sent yet, so the device knows of no session and needs no
        // stop request.
        if (s.iStage == NETSERVICE_STAGE_TO_START) {
            acknowledge(slot, linker, msg);
            s.iStage = NETSERVICE_STAGE_IDLE;
            clearLinker(slot, linker);
            // Frees the slot only when no other consumer is attached to it.
            HasLiveLinker(slot, 1);
            if (InUseCount() == 0) {
                if (m_link != nullptr) {
                    SVC_LOG(3, "session[%d] stop stage to start, just send end tag\n", slot);
                    m_link->SendEndTag();
                } else {
                    SVC_LOG(3, "session[%d] stop stage to start, just stop exit\n", slot);
                    iExitCode = -1;
                }
            }
            return;
        }
        if (s.iStage == NETSERVICE_STAGE_STARTED || s.iStage == NETSERVICE_STAGE_PAUSED) {
            acknowledge(slot, linker, msg);
            clearLinker(slot, linker);
            // Another consumer still watches this session; only the leaving one is detached.
            if (HasLiveLinker(slot, 0) != 0) {
                return;
            }
            // Without a session id the start reply is still outstanding. The slot stays occupied,
            // and handleResult sends the stop when that reply arrives.
            if (s.iSessionID < 0) {
                s.iStage = NETSERVICE_STAGE_STOPPING;
                s.bStopPending = 1;
                SVC_LOG(3, "session[%d] stop stage wait\n", slot);
                return;
            }
            postPending(m_commClient->Stop(), NETSERVICE_PENDING_STOP, slot);
            s.iStage = NETSERVICE_STAGE_STOPPING;
            SVC_LOG(3, "session[%d] session stop stage send stop\n", slot);
            return;
        }
    }
    // Reached for relay and local links, for device audio, and for sessions stopped before
    // TO_START. No stop request goes out; the slot is simply given up.
    s.iStage = NETSERVICE_STAGE_IDLE;
    acknowledge(slot, linker, msg);
    clearLinker(slot, linker);
    HasLiveLinker(slot, 1);
    if (InUseCount() == 0) {
        if (m_link != nullptr) {
            m_link->CloseClients(IsVersion2Device());
        }
        // -1 lets Step release the pipe rather than close it.
        iExitCode = -1;
    }
}

// Moves the play position and the speed with a single play request, iParam0 over iParam1 being the
// speed. The reply arrives as NETSERVICE_PENDING_SEEK.
void ZorvaNetService::handleSeek(int slot, KXWMsg* msg) {
    ZorvaNetServiceSession& s = sessions[slot];
    // Stored in the request first, so a start still to be sent, or repeated after a restart,
    // begins at the new position.
    s.request.llStartTime = msg->llParam;
    // Nothing has been started yet, so the stored time is all that is needed.
    if (s.iStage == NETSERVICE_STAGE_WAIT_LINK || s.iStage == NETSERVICE_STAGE_IDLE) {
        return;
    }
    SVC_LOG(3, "just seek, session[%d], the StartTime:%lld, the speed:%d/%d\n", slot,
            static_cast<long long>(msg->llParam), msg->iParam0, msg->iParam1);
    if (m_link != nullptr) {
        m_link->SendUpdateLifeTime();
    }
    // Counts seeks whose reply is outstanding; the seek reply lowers it and the start reply sets
    // it to 0.
    ++s.iSeekCount;
    // The consumer may be reading its ring right now: the discard wins over its read.
    for (const ZorvaNetServiceLinker& linker : s.linkers) {
        if (linker.pDataRing != nullptr) {
            MBUFFERSYSBufferDiscard(linker.pDataRing);
        }
    }
    postPending(m_commClient->Play(msg->llParam, -1, msg->iParam0, msg->iParam1),
                NETSERVICE_PENDING_SEEK, slot);
}

// Depending on the link the consumer is told to reopen, the device changes the stream in place, or
// the whole pipe is restarted with the new quality.
void ZorvaNetService::handleChangeQuality(int slot, int linker, KXWMsg* msg) {
    ZorvaNetServiceSession& s = sessions[slot];
    const int source = linkSource();
    if (s.request.usType == ZORVA_PIPE_KIND_PREVIEW && source == PIPE_SOURCE_LOCAL) {
        // A local preview cannot change its stream in place: the consumer reopens.
        if (linker >= 0 && linker < NETSERVICE_LINKERS) {
            // The restart event goes out ahead of the acknowledgement, and both before clearLinker
            // drops the queue.
            postToLinker(s.linkers[linker], NETSERVICE_EVT_RESTART, 0, 0, 0, nullptr, 0);
        }
        acknowledge(slot, linker, msg);
        clearLinker(slot, linker);
        HasLiveLinker(slot, 1);
        if (InUseCount() == 0) {
            iExitCode = -1;
        }
        return;
    }
    ZorvaRegionDevice entry;
    // A device with extra stream 4 can change in place on any remaining source, a relay included.
    const bool extraStream4 = deviceEntry(&entry) == 0 && entry.HasExStream(4) != 0;
    // Stored before anything is sent: a later start request and the one after Restart both read
    // the quality from here.
    s.request.ucQuality = static_cast<uint8_t>(msg->iParam0);
    // As with a stop, the p2p twin is unmuted and gets the command, and this relay instance closes
    // its pipe.
    if (s.iRelaySwitchState == 1 && s.pPartner != nullptr) {
        SVC_LOG(3, "relay switch change quality, just stop relay to send to p2p change\n");
        s.pPartner->iRelaySwitchState = 0;
        KXWMsgQueuePut(msg, s.pPartner->linkers[0].pCommandQueue);
        s.pPartner->pPartner = nullptr;
        iExitCode = -2;
        return;
    }
    if (source == PIPE_SOURCE_P2P || source == PIPE_SOURCE_LOCAL || extraStream4) {
        // No stream is running yet; the start request will carry the new quality by itself.
        if (s.iStage != NETSERVICE_STAGE_STARTED) {
            SVC_LOG(3, "change quality not get the session, just update the quality\n");
            return;
        }
        // Only the first channel of the session is changed.
        const int32_t channel = s.request.aiChannels[0];
        const int32_t quality = s.request.ucQuality;
        postPending(m_commClient->ChangeResolutions(&channel, &quality, 1),
                    NETSERVICE_PENDING_CHANGE_QUALITY, slot);
        return;
    }
    SVC_LOG(3, "restart pipe to change quality\n");
    KXWMsgRecord copy{};
    // Copies the header and as much payload as a record can hold; a negative length counts as 0.
    std::memcpy(&copy, msg,
                sizeof(KXWMsg) +
                    static_cast<size_t>(std::max(0, std::min(msg->iDataLen, KXW_MSG_MAX_PAYLOAD))));
    // The restart interrupts every session of the instance, so all linkers of all slots in use get
    // the message, not just the sender.
    if (Restart() == 1) {
        for (int i = 0; i < NETSERVICE_SESSIONS; ++i) {
            if (sessions[i].bInUse == 0) {
                continue;
            }
            for (int l = 0; l < NETSERVICE_LINKERS; ++l) {
                acknowledge(i, l, &copy.msg);
            }
        }
    } else {
        PostEvent(-1, NETSERVICE_EVT_ERROR, -1, 0);
    }
}

// Changes the channels of a running playback. The payload lists the ids to add and then the ids to
// remove, as big-endian 32-bit words; iParam0 and iParam1 give the two counts.
void ZorvaNetService::handleChannels(int slot, KXWMsg* msg) {
    ZorvaNetServiceSession& s = sessions[slot];
    const int add = std::max(0, msg->iParam0);
    const int remove = std::max(0, msg->iParam1);
    std::vector<int32_t> ids;
    const unsigned char* p = reinterpret_cast<const unsigned char*>(KXWMsgData(msg));
    const int available = std::max(0, msg->iDataLen) / 4;
    // A payload shorter than announced cuts the list from the end. With 2 to add, 2 to remove and
    // 12 bytes only 3 ids are read: 2 are added and 1 is removed.
    for (int i = 0; i < add + remove && i < available; ++i) {
        ids.push_back(static_cast<int32_t>(uint32_t{p[4 * i]} << 24 | uint32_t{p[4 * i + 1]} << 16 |
                                           uint32_t{p[4 * i + 2]} << 8 | p[4 * i + 3]));
    }
    // The ids to add come first in the list, so a short payload costs removals before additions.
    const int added = std::min<int>(add, static_cast<int>(ids.size()));
    if (added > 0) {
        postPending(m_commClient->PlaybackAddChannels(ids.data(), added),
                    NETSERVICE_PENDING_ADD_CHANNELS, slot);
    }
    const int removed = static_cast<int>(ids.size()) - added;
    if (removed > 0) {
        const int id = m_commClient->RemoveChannels(ids.data() + added, removed);
        if (postPending(id, NETSERVICE_PENDING_REMOVE_CHANNELS, slot, removed) == 0) {
            // Kept under the request id until the reply: the session's channel list shrinks only
            // after the device has agreed. Nothing is stored when no pending entry was made, as no
            // reply would ever clear it.
            m_removeIds[id].assign(ids.begin() + added, ids.end());
        }
    }
    // Acknowledged at once to every linker of the slot, without waiting for the device.
    for (int l = 0; l < NETSERVICE_LINKERS; ++l) {
        acknowledge(slot, l, msg);
    }
    (void)s;
}

// ---- stages ----

void ZorvaNetService::advanceStage(int slot) {
    // Moves a session on by one stage per call at most. Without a connect, a session whose link
    // has just become active needs three steps: WAIT_LINK to PREPARE, PREPARE to TO_START, and the
    // start request.
    ZorvaNetServiceSession& s = sessions[slot];
    switch (s.iStage) {
        case NETSERVICE_STAGE_WAIT_LINK:
            if (linkActive() != 0) {
                s.iStage = NETSERVICE_STAGE_PREPARE;
                SVC_LOG(3, "session[%d] stage to prepare\n", slot);
            }
            break;
        case NETSERVICE_STAGE_PREPARE: {
            const int type = s.request.usType;
            // Only playback, talk and download over a local source with server type 0, on a
            // version 2 device, need a connect request before their start.
            const bool connectFirst =
                (type == ZORVA_PIPE_KIND_PLAYBACK || type == ZORVA_PIPE_KIND_TALK ||
                 type == ZORVA_PIPE_KIND_DOWNLOAD) &&
                linkSource() == PIPE_SOURCE_LOCAL && m_relayRecord.iServerType == 0 &&
                IsVersion2Device() != 0;
            // One connect serves the link: later sessions start once its reply has come.
            if (!connectFirst || bConnectDone != 0) {
                s.iStage = NETSERVICE_STAGE_TO_START;
                break;
            }
            // The connect of another session, or this one's own, is under way. The session stays
            // in PREPARE and is looked at again in the next step.
            if (bConnectSent != 0) {
                break;
            }
            // A connect needs the stream name from the pipe result; without one the session cannot
            // start and its slot is given up.
            if (m_relayRecord.szStreamName[0] == '\0') {
                freeSlot(slot);
                ResetSlot(slot);
                if (InUseCount() == 0) {
                    iExitCode = -2;
                }
                break;
            }
            postPending(m_commClient->MultitransConnect(m_relayRecord.szStreamName),
                        NETSERVICE_PENDING_CONNECT, slot);
            // The stage stays at PREPARE; the reply moves this session on, and bConnectDone lets
            // the others follow.
            bConnectSent = 1;
            break;
        }
        case NETSERVICE_STAGE_TO_START:
            sendStart(slot);
            break;
        case NETSERVICE_STAGE_STARTED:
            // These two kinds send data to the device, so each step moves some of the consumer's
            // data to the link.
            if ((s.request.usType == ZORVA_PIPE_KIND_TALK ||
                 s.request.usType == ZORVA_PIPE_KIND_UPLOAD) &&
                m_link != nullptr) {
                m_link->PumpUpload(slot);
            }
            break;
        default:
            break;
    }
}

// Builds the start request for the session's kind from the stored pipe request and files its id in
// m_pending. Returns -1 when the request is refused, in which case the slot is already freed.
int ZorvaNetService::sendStart(int slot) {
    ZorvaNetServiceSession& s = sessions[slot];
    const ZORVANETWORKPIPEREQUEST& r = s.request;
    // Device audio comes without a request of its own. A fixed session id stands in for the one a
    // reply would bring, and handleStartFailure finds the slot by it.
    if (r.usType == ZORVA_PIPE_KIND_DEVICE_AUDIO) {
        s.iSessionID = NETSERVICE_DEVICE_AUDIO_SESSION;
        s.iStage = NETSERVICE_STAGE_STARTED;
        return 0;
    }
    ZorvaRegionDevice entry;
    const bool known = deviceEntry(&entry) == 0;
    // The share list goes only to devices that read it (stream version 1.1 or newer).
    std::vector<ZorvaNetServiceShareInfo> shares;
    if (r.ucShare != 0 && known && entry.CheckStreamSupportVersion("1.1") >= 0 &&
        cJSON_IsArray(r.pShareInfo)) {
        const cJSON* item = nullptr;
        cJSON_ArrayForEach(item, r.pShareInfo) {
            ZorvaNetServiceShareInfo share{};
            const cJSON* id = cJSON_GetObjectItemCaseSensitive(item, "share_id");
            const cJSON* seq = cJSON_GetObjectItemCaseSensitive(item, "seq_num");
            // An entry with a missing or wrongly typed field is still sent, with an empty id or a
            // sequence number of 0; a long id is cut to fit.
            if (cJSON_IsString(id) && id->valuestring != nullptr) {
                std::snprintf(share.szShareId, sizeof(share.szShareId), "%s", id->valuestring);
            }
            share.iSeqNum = cJSON_IsNumber(seq) ? seq->valueint : 0;
            shares.push_back(share);
        }
    }
    // An empty list is passed on as a null pointer with a count of 0.
    const ZorvaNetServiceShareInfo* shareInfo = shares.empty() ? nullptr : shares.data();
    const int shareCount = static_cast<int>(shares.size());
    const int channels = std::min<int>(r.ucChannelCount, ZORVA_PIPE_CHANNELS);
    const int types = std::min<int>(r.ucTypeCount, ZORVA_PIPE_TYPES);
    // The request's text fields may be full to the last byte without a NUL, so they are copied
    // into buffers one byte longer.
    char scale[ZORVA_PIPE_SCALE_SIZE + 1] = {};
    std::memcpy(scale, r.szScale, ZORVA_PIPE_SCALE_SIZE);
    char fileId[ZORVA_PIPE_FILE_ID_SIZE + 1] = {};
    std::memcpy(fileId, r.szFileID, ZORVA_PIPE_FILE_ID_SIZE);
    // Stays -1 for a kind the switch does not know, which then ends like a refused request.
    int id = -1;
    const char* what = "";
    switch (r.usType) {
        case ZORVA_PIPE_KIND_PREVIEW: {
            int32_t resolutions[ZORVA_PIPE_CHANNELS];
            // The request has one quality, which every channel gets.
            std::fill(resolutions, resolutions + ZORVA_PIPE_CHANNELS, r.ucQuality);
            id = m_commClient->Preview(r.aiChannels, resolutions, nullptr, channels, shareInfo,
                                       shareCount);
            what = "GetPreview";
            break;
        }
        case ZORVA_PIPE_KIND_PLAYBACK: {
            // Chosen only for a known device that has message push or a download type set.
            const int byEventType = known && (entry.bMsgPush != 0 || entry.iDownloadType != 0);
            id = m_commClient->Playback(r.aiChannels, channels, r.sClientID, r.auiTypes, types,
                                        r.llStartTime, scale, byEventType, shareInfo, shareCount);
            what = "GetPlayback";
            break;
        }
        case ZORVA_PIPE_KIND_TALK:
            id = m_commClient->Talk(r.ucTalkMode, r.aiChannels[0], shareInfo, shareCount);
            what = "GetTalk";
            break;
        case ZORVA_PIPE_KIND_DOWNLOAD:
            id = m_commClient->Download(r.aiChannels, channels, r.sClientID, r.auiTypes, types,
                                        r.llStartTime, r.llEndTime, r.ucMediaType, r.iInterval,
                                        fileId, nullptr, shareInfo, shareCount);
            what = "GetDownload";
            break;
        case ZORVA_PIPE_KIND_PANORAMA:
            id = m_commClient->Panorama(r.aiChannels, channels);
            what = "GetPanorama";
            break;
        case ZORVA_PIPE_KIND_UPLOAD:
            // The upload kind picks the request: 0 greeter ringtone, 1 user audio, anything else a
            // face photo.
            if (r.ucUploadKind == 0) {
                id = m_commClient->UploadGreeter(r.iUploadID, r.iUploadTypes);
                what = "upload greeter ringtone";
            } else if (r.ucUploadKind == 1) {
                id = m_commClient->UploadUserAudio(r.iUploadID);
                what = "upload user def audio";
            } else {
                id = m_commClient->UploadFacePhoto(r.iUploadTypes);
                what = "upload";
            }
            break;
        case ZORVA_PIPE_KIND_PHOTO:
            id = m_commClient->Photo(r.aiChannels[0], fileId);
            what = "download photo";
            break;
        default:
            break;
    }
    if (id < 0) {
        // A request the schema refuses can never start: the consumer hears of it at once
        // rather than waiting for a reply that never comes.
        SVC_LOG(2, "session[%d] start request refused %d\n", slot, id);
        PostToSession(slot, NETSERVICE_EVT_ERROR, -1, 0);
        freeSlot(slot);
        afterSessionEnd(0);
        return -1;
    }
    postPending(id, NETSERVICE_PENDING_START, slot);
    SVC_LOG(3, "session[%d] TOSTART to %s, request id:%d\n", slot, what, id);
    // Set as soon as the request is sent, not when it is answered. Until the reply iSessionID
    // stays negative, which is how handleStop sees the difference, and the consumer gets its
    // started event only then.
    s.iStage = NETSERVICE_STAGE_STARTED;
    return 0;
}

// After a session ended: the last one ends the link (a p2p link keeps its pipe for others).
void ZorvaNetService::afterSessionEnd(int exitWhenNotP2P) {
    // The link stays as long as any other session uses it.
    if (InUseCount() != 0) {
        return;
    }
    if (linkSource() == PIPE_SOURCE_P2P) {
        m_link->SendEndTag();
    } else {
        // 0 stands for the usual -1, so sendStart's call with 0 releases the pipe; a -2 would
        // close it.
        iExitCode = exitWhenNotP2P != 0 ? exitWhenNotP2P : -1;
    }
}

// ---- pipe results ----

void ZorvaNetService::setUpLink(int source, ZorvaNetServicePipeRecord* record) {
    // The device's version picks the link's form, multitrans or HTTP, and the factory is told
    // which.
    const int multitrans = IsVersion2Device();
    if (multitrans != 0) {
        // A local source's address is the multitrans URL, credentials included.
        char redacted[ZORVANETWORKPIPERESULT_ADDRESS_SIZE + 1];
        ZorvaNetServiceLink::RedactUrlForLog(record->szAddress, redacted, sizeof(redacted));
        SVC_LOG(3, "send rtp multitrans request [%s]: %s\n", sourceName(source), redacted);
    } else {
        SVC_LOG(3, "send http request [%s]: http://%s:%d%s\n", sourceName(source),
                record->szAddress, record->iPort, "/stream");
    }
    if (m_linkFactory != nullptr) {
        // The service owns the link the factory returns; a former link is deleted here.
        m_link.reset(m_linkFactory(this, multitrans, source, record, m_linkFactoryUser));
    }
}

int ZorvaNetService::ProcessPipeResult() {
    // Looks for the answer to this instance's own pipe and takes one per step. A first success
    // sets up the link, a p2p success beside a relay becomes a switch candidate, and a failure
    // ends the instance unless another way is still open.
    if (iPipeID < 0 || pPipeResults == nullptr) {
        return 0;
    }
    KXWMsgRecord record{};
    if (KXWMsgQueueFindById(iPipeID, &record.msg, 1, pPipeResults) != 0) {
        return 0;
    }
    const KXWMsg& msg = record.msg;
    bWaitingForPipe = 0;
    const int source = msg.iParam1;
    const int result = msg.iParam0;
    SVC_LOG(3, "Msg from pipe: id=%d, type = %d, result=%p\n", msg.iID, source,
            reinterpret_cast<void*>(static_cast<intptr_t>(result)));
    // Relay and local results share a record, since the link is set up from only one of them. An
    // unknown source has none and later writes into a scratch record.
    ZorvaNetServicePipeRecord* pipeRecord =
        source == PIPE_SOURCE_RELAY || source == PIPE_SOURCE_LOCAL ? &m_relayRecord
        : source == PIPE_SOURCE_P2P                                ? &m_p2pRecord
                                                                   : nullptr;
    if (result == ZORVA_PIPE_RESULT_UNKNOWN_PIPE || result == ZORVA_PIPE_RESULT_NOT_STARTED) {
        PostEvent(-1, NETSERVICE_EVT_ERROR, -1, 0);
        iExitCode = -2;
        return 0;
    }
    // Once a link has been set up, or the instance is already ending, a deleted pipe is expected.
    // Before that it is an error, as no address will ever come.
    if (result == ZORVA_PIPE_RESULT_DELETED) {
        if (m_link != nullptr || iExitCode < 0) {
            return 0;
        }
        SVC_LOG(2, "error! pipe has been deleted before returning msg\n");
        PostEvent(-1, NETSERVICE_EVT_ERROR, -1, 0);
        iExitCode = -2;
        return 0;
    }
    if (result < 0) {
        // Any other failure, -11 included: the pipe manager never answers -11 on its own.
        const int code = -result;
        // A failure packs two numbers: the low 20 bits are the sub code, the bits above a status.
        // A result of -423624709 splits into status 404 and sub code 5.
        const int sub = code & 0xFFFFF;
        if (pipeRecord != nullptr) {
            pipeRecord->iResult = result;
            pipeRecord->bSet = 1;
        }
        SVC_LOG(2, "Msg from pipe detect failed: %s iRet = %d, sub error code: %d\n",
                sourceName(source), result, sub);
        int event = -sub;
        unsigned char payload[8];
        int payloadLength = 0;
        if (pipeRecord == &m_relayRecord) {
            const int status = code >> 20;
            SVC_LOG(2, "relay detect status code %d.%d\n", status, sub);
            // Here the consumer gets error -2 with both numbers as payload, such as 404 and 5. For
            // a status of 2000 or more the event stays the negative sub code without a payload.
            if (status < 2000) {
                event = -2;
                KXWByteBuffer buffer;
                wrap(payload, sizeof(payload), &buffer);
                putU32(&buffer, status);
                putU32(&buffer, sub);
                payloadLength = 8;
            }
        }
        // A failure is kept quiet while a link is already serving, and so is a p2p failure,
        // because the relay may still answer.
        if ((m_link != nullptr && m_link->GetSource() != 0) || source == PIPE_SOURCE_P2P) {
            return 0;
        }
        PostEvent(-1, NETSERVICE_EVT_ERROR, event, 0, payloadLength > 0 ? payload : nullptr,
                  payloadLength);
        iExitCode = -2;
        return 0;
    }
    // Success: the address text and its NUL, then the port (or the server type) and the extra
    // value, each a big-endian 32-bit word.
    const char* data = KXWMsgData(&msg);
    // The length is clamped to what the record holds before the data is searched.
    const int length = std::max(0, std::min<int>(msg.iDataLen, KXW_MSG_MAX_PAYLOAD));
    // Without a NUL the address is left as it was, the port stays -1 and the extra value 0.
    const void* nul = std::memchr(data, '\0', static_cast<size_t>(length));
    ZorvaNetServicePipeRecord scratch{};
    ResetPipeRecord(&scratch);
    ZorvaNetServicePipeRecord* target = pipeRecord != nullptr ? pipeRecord : &scratch;
    int32_t port = -1;
    int32_t extra = 0;
    if (nul != nullptr) {
        const int textLength = static_cast<int>(static_cast<const char*>(nul) - data);
        // A long address is cut to the field's size, but the words after it are located by the
        // full text length. With 8 characters of text and 17 bytes in all, the port is read from
        // offset 9 and the extra value from offset 13.
        const int copy = std::min(textLength, ZORVANETWORKPIPERESULT_ADDRESS_SIZE);
        std::memcpy(target->szAddress, data, static_cast<size_t>(copy));
        target->szAddress[copy] = '\0';
        const unsigned char* words = reinterpret_cast<const unsigned char*>(data) + textLength + 1;
        const int rest = length - textLength - 1;
        // Put together byte by byte, because the words follow a text of any length and need not be
        // aligned.
        auto word = [&](int index) {
            const unsigned char* w = words + 4 * index;
            return static_cast<int32_t>(uint32_t{w[0]} << 24 | uint32_t{w[1]} << 16 |
                                        uint32_t{w[2]} << 8 | w[3]);
        };
        if (rest >= 4) {
            port = word(0);
        }
        if (rest >= 8) {
            extra = word(1);
        }
    }
    target->iResult = result;
    target->bSet = 1;
    // For a local source on a version 2 device the word is the server type, which decides in
    // PREPARE whether a connect is needed.
    if (source == PIPE_SOURCE_LOCAL && IsVersion2Device() != 0) {
        target->iServerType = port;
    } else {
        target->iPort = port;
    }
    // The relay answers with a channel of its own, which replaces the channel list of the first
    // slot before its start request is built.
    if (source == PIPE_SOURCE_RELAY) {
        sessions[0].request.aiChannels[0] = extra;
        sessions[0].request.ucChannelCount = 1;
        SVC_LOG(3, "get relay channel: %d\n", extra);
    }
    const int pipeId = static_cast<int>(msg.llParam);
    const bool previewOrPlayback =
        iInstanceType == ZORVA_PIPE_KIND_PREVIEW || iInstanceType == ZORVA_PIPE_KIND_PLAYBACK;
    ZorvaNetworkPipeManagerBase* pipes = pDelegate != nullptr ? pDelegate->pPipeManager : nullptr;
    // A link is already serving. With any source but relay the extra pipe is released; on a relay
    // link a preview or playback keeps it as a switch candidate.
    if (m_link != nullptr && m_link->GetSource() != 0) {
        if (m_link->GetSource() != PIPE_SOURCE_RELAY) {
            SVC_LOG(3, "ignore this pipe for %s\n", sourceName(source));
            if (pipes != nullptr) {
                pipes->ReleasePipe(pipeId, source == PIPE_SOURCE_RELAY ? 1 : 2);
            }
        } else if (previewOrPlayback) {
            SVC_LOG(3, "relay switch got p2p detect result, playtype:%d\n", iInstanceType);
            StoreSwitchResult(target, pipeId);
        }
        return 0;
    }
    // The p2p pipe answered before any link exists. It is kept for the switch as well, so the
    // relay link is still the first to be set up.
    if (source == PIPE_SOURCE_P2P && previewOrPlayback) {
        SVC_LOG(3, "start switch, and still waiting for relay\n");
        StoreSwitchResult(target, pipeId);
        return 0;
    }
    // From here on the pipe is this instance's own, and Step gives it back at the end.
    iPipeID = pipeId;
    if (pipes != nullptr) {
        pipes->BindPipeSession(iPipeID, iInstanceNumber);
    }
    // Consumers hear of the source before the link is made, so the event precedes whatever the
    // link brings.
    PostEvent(-1, NETSERVICE_EVT_SOURCE, 1, source);
    setUpLink(source, target);
    return 0;
}

// ---- relay-to-p2p switch ----

int ZorvaNetService::StoreSwitchResult(const ZorvaNetServicePipeRecord* record, int pipeId) {
    // The first slot in use speaks for the instance. If its switch is already running (1) or done
    // (4) the new result is dropped and 0 returned.
    for (const ZorvaNetServiceSession& s : sessions) {
        if (s.bInUse != 0) {
            if (s.iRelaySwitchState == 1 || s.iRelaySwitchState == 4) {
                return 0;
            }
            break;
        }
    }
    iSwitchPipeID = pipeId;
    // Copied, because the caller's record may be a local one or be overwritten by the next pipe
    // result.
    m_switchRecord = *record;
    // Makes Step return 1, upon which its caller can open the p2p side with the stored record and
    // pipe id.
    iExitCode = 1;
    return 1;
}

int ZorvaNetService::StartSwitchLink(int pipeId, const ZorvaNetServicePipeRecord* record) {
    // For the instance that will hold the p2p twin. Only previews and playbacks switch, and the
    // record needs an address and a port; the -1 that ResetPipeRecord leaves fails the test.
    if ((iInstanceType != ZORVA_PIPE_KIND_PREVIEW && iInstanceType != ZORVA_PIPE_KIND_PLAYBACK) ||
        record == nullptr || record->iPort <= 0 || record->szAddress[0] == '\0') {
        return -1;
    }
    ZorvaNetworkPipeManagerBase* pipes = pDelegate != nullptr ? pDelegate->pPipeManager : nullptr;
    if (pipes != nullptr) {
        pipes->BindPipeSession(pipeId, iInstanceNumber);
    }
    iPipeID = pipeId;
    bWaitingForPipe = 0;
    m_p2pRecord = *record;
    if (IsVersion2Device() == 0) {
        SVC_LOG(3, "relay switch p2p, pipe:%d send http request [stun]: http://%s:%d%s\n", pipeId,
                m_p2pRecord.szAddress, m_p2pRecord.iPort, "/stream");
    }
    setUpLink(PIPE_SOURCE_P2P, &m_p2pRecord);
    // The factory may be unset or give nothing; -1 then reports that the switch has no link.
    return m_link != nullptr ? 0 : -1;
}

// ---- retries ----

int ZorvaNetService::Retry() {
    // Returns 1 when the break is dealt with and the consumers need not hear of it, 0 when the
    // caller has to report it. The first slot in use decides for the whole instance.
    int first = -1;
    for (int i = 0; i < NETSERVICE_SESSIONS && first < 0; ++i) {
        if (sessions[i].bInUse != 0) {
            first = i;
        }
    }
    if (first < 0) {
        return 0;
    }
    const int state = sessions[first].iRelaySwitchState;
    if (linkSource() == PIPE_SOURCE_P2P && state != 0 && state != 4) {
        SVC_LOG(3, "do not retry in p2p, as the next pipe we can not make sure it is p2p\n");
        return 0;
    }
    // The relay broke while its twin is still on trial. The twin is cut loose and unmuted to carry
    // on alone, and the 1 returned keeps the consumers from seeing an error.
    if (linkSource() != PIPE_SOURCE_P2P && state == 1) {
        if (sessions[first].pPartner != nullptr) {
            sessions[first].pPartner->iRelaySwitchState = 0;
            sessions[first].pPartner->pPartner = nullptr;
            sessions[first].pPartner = nullptr;
        }
        iExitCode = -2;
        SVC_LOG(3, "relay switch do not retry in host switching, wait p2p result\n");
        return 1;
    }
    // These kinds are not restarted after a break; it is reported at once and uses up no retry.
    if (iInstanceType == ZORVA_PIPE_KIND_DOWNLOAD || iInstanceType == ZORVA_PIPE_KIND_PANORAMA ||
        iInstanceType == ZORVA_PIPE_KIND_UPLOAD || iInstanceType == ZORVA_PIPE_KIND_PHOTO) {
        return 0;
    }
    // The break that finds no retry left is reported, and the count is refilled for the next
    // series.
    if (iRetriesLeft <= 0) {
        iRetriesLeft = NETSERVICE_RETRIES;
        SVC_LOG(2, "no retry count\n");
        return 0;
    }
    --iRetriesLeft;
    return Restart();
}

// Starts the instance over on a new pipe while the consumers stay attached: their requests and
// linkers are kept, everything tied to the old link goes. Returns 1 when the new pipe has been
// requested. It deletes m_link, so callers must not use an earlier pointer to it afterwards.
int ZorvaNetService::Restart() {
    ZorvaNetworkPipeManagerBase* pipes = pDelegate != nullptr ? pDelegate->pPipeManager : nullptr;
    if (pipes != nullptr && iPipeID >= 0) {
        pipes->ClosePipe(iPipeID);
    }
    iPipeID = -1;
    RecreateCommClient();
    // The id generator has started over, so an old entry could otherwise be taken for a new
    // request with the same id.
    KXWMsgQueueClear(&m_pending);
    m_removeIds.clear();
    // The link goes with its rings, its client and its media key; the next pipe makes a new one.
    m_link.reset();
    // The connect belonged to the old link; the new one may need its own.
    bConnectSent = 0;
    bConnectDone = 0;
    int requested = 0;
    for (int i = 0; i < NETSERVICE_SESSIONS; ++i) {
        ZorvaNetServiceSession& s = sessions[i];
        if (s.bInUse == 0) {
            continue;
        }
        // A slot nobody listens to any more is freed instead of being started again.
        if (HasLiveLinker(i, 1) == 0) {
            continue;
        }
        // The session runs through all stages again. Its stored request holds the latest quality
        // and seek time, so the stream comes back with those.
        s.iStage = NETSERVICE_STAGE_WAIT_LINK;
        s.iSessionID = -1;
        // One pipe serves the whole instance, so only the first live session's request is sent;
        // the others just wait for the link.
        if (requested != 0) {
            continue;
        }
        requested = 1;
        bWaitingForPipe = 1;
        const int id = pipes != nullptr ? pipes->RequestPipe(&s.request, iInstanceNumber) : -1;
        if (id < 0) {
            SVC_LOG(2, "retry request pipe restart, %d\n", id);
            return 0;
        }
        iPipeID = id;
    }
    // Every slot turned out to be unused or without a consumer, so there is nothing to bring back.
    if (requested == 0) {
        SVC_LOG(2, "no valid session, not restart\n");
        return 0;
    }
    SVC_LOG(3, "restart succeed\n");
    return 1;
}

// ---- command results and notifications ----

int ZorvaNetService::UpdateInterleaved(int slot, int commId) {
    // Takes the channel ids and codec settings out of a start reply: new channels join the
    // session's list, then the settings go to the link's media info. Any failure gives -1, on
    // which handleResult ends the instance.
    ZorvaNetServiceSession* s = SessionAt(slot);
    if (s == nullptr || m_commClient == nullptr) {
        return -1;
    }
    KXArrayList<ZORVANETSERVICEINTERLEAVEDID> read;
    int result = m_commClient->ParseInterleaved(&read, commId);
    for (int i = 0; i < read.GetCount(); ++i) {
        const ZORVANETSERVICEINTERLEAVEDID* entry = read.Get(i);
        bool listed = false;
        for (int k = 0; k < s->channelList.GetCount(); ++k) {
            // Channels are told apart by iChannel alone; one already listed keeps its present
            // entry.
            listed = listed || s->channelList.Get(k)->iChannel == entry->iChannel;
        }
        if (!listed) {
            // Each list owns its entries, so the session's list needs a copy that survives
            // clearing the one just read.
            auto* copy = new (std::nothrow) ZORVANETSERVICEINTERLEAVEDID(*entry);
            // An entry the list did not accept still belongs to this code and is deleted. The loop
            // goes on, but the result stays -1 and the media info is skipped.
            if (copy == nullptr || s->channelList.Add(copy) != 0) {
                delete copy;
                result = -1;
            }
        }
    }
    read.Clear();
    KXArrayList<ZORVANETSERVICEAVCONFIG> configs;
    m_commClient->ParseAvConfig(&configs, commId);
    if (result >= 0 && m_link != nullptr) {
        result = m_link->AppendMediaInfo(slot, 0, configs);
    }
    configs.Clear();
    return result < 0 ? -1 : 0;
}

int ZorvaNetService::ProcessCommResults() {
    // Without a connected client there is nothing to parse. The later steps may assume that both
    // link and comm client exist.
    if (m_link == nullptr || m_link->HasClient() == 0 || m_commClient == nullptr) {
        return 0;
    }
    KXWCOMMUNICATION* comm = m_commClient->GetComm();
    // These two turn the bytes in the rings into entries of m_results and m_notifications; one
    // entry of each is then handled.
    comm->ExecuteMethods();
    comm->ExecutePush();
    KXWMsg result{};
    if (KXWMsgQueueTake(&result, &m_results) == 0) {
        handleResult(result);
    }
    // The reply may have led to Restart, which deletes the link; the notifications went with it.
    if (m_link != nullptr) {
        handleNotification();
    }
    return 0;
}

// Matches a reply with the request that caused it and acts on that request's kind. A negative
// iParam0 means the exchange itself failed, while a negative iParam1 is the device's refusal of
// the request.
void ZorvaNetService::handleResult(const KXWMsg& result) {
    if (result.iParam0 < 0) {
        SVC_LOG(2, "something wrong with the pipe, stop and exit\n");
        if (Retry() != 1) {
            PostEvent(-1, NETSERVICE_EVT_ERROR, -3, 0);
            iExitCode = -2;
        }
        return;
    }
    KXWMsg pending{};
    // A reply whose id has no entry belongs to nobody, as with requests whose pending entry was
    // never made, and is dropped.
    if (KXWMsgQueueFindById(result.iID, &pending, 1, &m_pending) != 0) {
        return;
    }
    const int kind = pending.iParam0;
    const int slot = pending.iParam1;
    const int code = result.iParam1;
    ZorvaNetServiceSession* s = SessionAt(slot);
    SVC_LOG(3, "reply kind %d, session[%d], request id %d, status %d, code %d\n", kind, slot,
            result.iID, result.iParam0, code);
    if (s == nullptr) {
        return;
    }
    const bool failed = code < 0;
    switch (kind) {
        case NETSERVICE_PENDING_START:
            // In state 2 this reply decides the switch. Success makes the twin a normal session
            // and puts the relay one into state 4, on which its Step closes the relay pipe.
            // Failure leaves the relay session serving, in state 3.
            if (s->iRelaySwitchState == 2) {
                // The twin's reply decides the switch before anything else.
                char id[32];
                formatDeviceId(id, sizeof(id));
                ZorvaNetServiceSession* relay = s->pPartner;
                if (failed) {
                    SVC_LOG(2, "relay switch failed to wait timeout device:%s, error:%d\n", id,
                            code);
                    if (relay != nullptr) {
                        relay->iRelaySwitchState = 3;
                        // Step asks for another switch once this time has passed.
                        relay->llSwitchRetryTime = KXWTime() + 5;
                        relay->pPartner = nullptr;
                    }
                    s->pPartner = nullptr;
                } else {
                    SVC_LOG(3, "relay switch get session succeed in p2p, device:%s\n", id);
                    s->iRelaySwitchState = 0;
                    if (relay != nullptr) {
                        relay->iRelaySwitchState = 4;
                        relay->pPartner = nullptr;
                    }
                    s->pPartner = nullptr;
                }
                // PostToSession is mute for a twin still in state 2, so its consumer hears of the
                // p2p source only after a success. For the same reason the error posted by
                // handleStartFailure does not reach it.
                PostEvent(-1, NETSERVICE_EVT_SOURCE, 1, PIPE_SOURCE_P2P);
            }
            if (failed) {
                handleStartFailure(kind, slot, code);
                return;
            }
            // A multitrans session needs the channel ids from the reply to sort the incoming data;
            // failing to get them ends the instance.
            if (IsVersion2Device() != 0 && UpdateInterleaved(slot, result.iID) != 0) {
                SVC_LOG(2, "get session multitrans get multitrans info error\n");
                PostEvent(-1, NETSERVICE_EVT_ERROR, -1, 0);
                iExitCode = -2;
                return;
            }
            m_commClient->ParseSessionId(&s->iSessionID, result.iID);
            // A greeter or user audio upload without an id gets one from the device. It is kept in
            // the request and reported to the consumer.
            if (iInstanceType == ZORVA_PIPE_KIND_UPLOAD && s->request.ucUploadKind <= 1 &&
                s->request.iUploadID <= 0) {
                int fileId = -1;
                if (m_commClient->ParseId(&fileId, result.iID) == 0 && fileId > 0) {
                    SVC_LOG(3, "on get greeter file id successful fileID = [%d]\n", fileId);
                    s->request.iUploadID = fileId;
                    PostToSession(slot, NETSERVICE_EVT_NOTICE, NETSERVICE_NOTICE_GREETER_FILE_ID,
                                  fileId);
                }
            }
            s->iStage = NETSERVICE_STAGE_STARTED;
            // The consumer stopped while this reply was outstanding and has been acknowledged
            // already, so the stop goes out now and no started event is posted.
            if (s->bStopPending != 0) {
                s->bStopPending = 0;
                const int id = m_commClient->Stop();
                postPending(id, NETSERVICE_PENDING_STOP, slot);
                s->iStage = NETSERVICE_STAGE_STOPPING;
                SVC_LOG(3, "session stop stage wait id succeed, send stop %d\n", id);
                return;
            }
            // Seeks made before the start was answered are settled by a single notice.
            if (s->iSeekCount != 0) {
                s->iSeekCount = 0;
                PostToSession(slot, NETSERVICE_EVT_NOTICE, NETSERVICE_NOTICE_SEEK_DONE, 0);
            }
            PostToSession(slot, NETSERVICE_EVT_STARTED, 0, 0);
            return;
        case NETSERVICE_PENDING_CHANGE_QUALITY:
            if (failed) {
                handleStartFailure(kind, slot, code);
            } else {
                PostToSession(slot, NETSERVICE_EVT_QUALITY_CHANGED, s->request.ucQuality, 0);
            }
            return;
        case NETSERVICE_PENDING_CONNECT:
            if (failed) {
                handleStartFailure(kind, slot, code);
            } else {
                SVC_LOG(3, "session[%d] vurn_multitrans_connect reply\n", slot);
                // The session that sent the connect moves on here; others waiting in PREPARE
                // follow through bConnectDone.
                s->iStage = NETSERVICE_STAGE_TO_START;
                bConnectDone = 1;
            }
            return;
        case NETSERVICE_PENDING_STOP:
            // A refused stop leaves the device's state unknown, so the pipe is closed, and
            // sessions still using it are told.
            if (failed && s->request.usType != ZORVA_PIPE_KIND_UPLOAD) {
                s->bInUse = 0;
                s->iStage = NETSERVICE_STAGE_IDLE;
                iExitCode = -2;
                if (InUseCount() != 0) {
                    PostEvent(-1, NETSERVICE_EVT_ERROR, -1, 0);
                }
                return;
            }
            // For an upload the stop reply is its outcome, so the consumer gets a stopped or an
            // error event before the slot is wiped.
            if (s->request.usType == ZORVA_PIPE_KIND_UPLOAD) {
                if (failed) {
                    PostToSession(slot, NETSERVICE_EVT_ERROR, code, 0);
                } else {
                    PostToSession(slot, NETSERVICE_EVT_STOPPED, 1, 0);
                }
                freeSlot(slot);
                ResetSlot(slot);
            }
            s->bInUse = 0;
            s->iStage = NETSERVICE_STAGE_IDLE;
            SVC_LOG(3, "session stop stage finish %d\n", slot);
            if (InUseCount() == 0 && m_link != nullptr) {
                m_link->SendEndTag();
            }
            s->bStopPending = 0;
            return;
        case NETSERVICE_PENDING_REMOVE_CHANNELS: {
            auto ids = m_removeIds.find(result.iID);
            if (!failed && ids != m_removeIds.end()) {
                // Runs backwards, because removing an entry shifts those behind it.
                for (int k = s->channelList.GetCount() - 1; k >= 0; --k) {
                    const int channel = s->channelList.Get(k)->iChannel;
                    if (std::find(ids->second.begin(), ids->second.end(), channel) !=
                        ids->second.end()) {
                        s->channelList.RemoveAt(k);  // the list deletes the entry
                    }
                }
            }
            // The id list is dropped after a refusal too, so the map holds only removals still
            // under way.
            if (ids != m_removeIds.end()) {
                m_removeIds.erase(ids);
            }
            return;
        }
        case NETSERVICE_PENDING_ADD_CHANNELS:
            return;
        case NETSERVICE_PENDING_SEEK:
            // The start reply may have set the count to 0 already, so it must not drop below.
            if (s->iSeekCount > 0) {
                --s->iSeekCount;
            }
            if (m_link != nullptr) {
                m_link->WriteMarker(slot, NETSERVICE_MARKER_SEEK, 0, nullptr, nullptr);
            }
            PostToSession(slot, NETSERVICE_EVT_NOTICE, NETSERVICE_NOTICE_SEEK_DONE, 0);
            return;
        default:
            return;
    }
}

// Reports the mapped error together with the raw device code and then ends the session. Also used
// for refused quality changes and connects.
void ZorvaNetService::handleStartFailure(int kind, int slot, int code) {
    ZorvaNetServiceSession& s = sessions[slot];
    const int mapped = mapStartError(code);
    PostToSession(slot, NETSERVICE_EVT_ERROR, mapped, code);
    const bool talk =
        iInstanceType == ZORVA_PIPE_KIND_TALK || iInstanceType == ZORVA_PIPE_KIND_DEVICE_AUDIO;
    if (talk) {
        // Device audio hangs on the talk session and gets no reply of its own, so it is told and
        // freed together with it.
        const int audio = findSlotBySessionId(NETSERVICE_DEVICE_AUDIO_SESSION);
        if (audio >= 0 && audio != slot) {
            PostToSession(audio, NETSERVICE_EVT_ERROR, mapped, code);
            freeSlot(audio);
        }
    }
    // After a refused quality change the old stream still runs on the device, so off a relay link
    // it is stopped properly. The slot stays in use until the stop reply, but its linkers are
    // wiped, so the consumer hears nothing after the error.
    if (kind == NETSERVICE_PENDING_CHANGE_QUALITY && linkSource() != PIPE_SOURCE_RELAY) {
        postPending(m_commClient->Stop(), NETSERVICE_PENDING_STOP, slot);
        std::memset(s.linkers, 0, sizeof(s.linkers));
        s.bStopPending = 1;
        s.iStage = NETSERVICE_STAGE_STOPPING;
    } else {
        freeSlot(slot);
    }
    s.iRelaySwitchState = 0;
    if (InUseCount() == 0) {
        if (linkSource() == PIPE_SOURCE_P2P) {
            m_link->SendEndTag();
        } else {
            iExitCode = -2;
        }
    }
}

void ZorvaNetService::notifyStreamFinish(int slot, int reason) {
    // The reason is the index into kFinishErrors, so the table must keep the order of the reason
    // numbers: reason 3 gives -1029. A number outside the table gives -1.
    int event = reason >= 0 && reason < static_cast<int>(sizeof(kFinishErrors) / sizeof(int))
                    ? kFinishErrors[reason]
                    : -1;
    char deviceId[32];
    formatDeviceId(deviceId, sizeof(deviceId));
    if (reason == NETSERVICE_REASON_PASSWORD_CHANGED) {
        if (pDelegate != nullptr) {
            pDelegate->SetAuthenticationCompleted(deviceId, 0);
        }
        ZorvaRegionDevice entry;
        // Without active media encryption the password does not touch the stream: only the
        // authentication is marked as incomplete and the session goes on.
        if (deviceEntry(&entry) != 0 || entry.bMediaEncrypt == 0 ||
            entry.bMediaEncryptEnable == 0) {
            return;
        }
        event = -1037;
    } else if (reason == NETSERVICE_REASON_MEDIA_ENCRYPT_CHANGED) {
        ZorvaRegionDevice entry;
        if (iInstanceType != ZORVA_PIPE_KIND_PREVIEW && iInstanceType != ZORVA_PIPE_KIND_PLAYBACK) {
            event = -1;
        } else if (deviceEntry(&entry) != 0) {
            event = -1038;
        } else {
            const int wasEnabled = entry.bMediaEncryptEnable;
            if (pDelegate != nullptr) {
                // The device has switched its media encryption, so the stored state is flipped,
                // and the authentication has to be done again.
                pDelegate->SetDeviceStreamState(deviceId, wasEnabled == 0 ? 1 : 0);
                pDelegate->SetAuthenticationCompleted(deviceId, 0);
            }
            // Encryption has just been turned off: the stream can be restarted without the
            // consumer's help. Turned on, the session ends with -1038 instead.
            if (wasEnabled != 0) {
                if (Restart() != 1) {
                    PostEvent(-1, NETSERVICE_EVT_ERROR, -1, 0);
                }
                return;
            }
            event = -1038;
        }
    }
    // The notification names no session known here, so every slot is given up. The afterSessionEnd
    // that follows in handleNotification then ends the link.
    if (slot < 0) {
        for (int i = 0; i < NETSERVICE_SESSIONS; ++i) {
            freeSlot(i);
        }
        return;
    }
    if (reason == NETSERVICE_REASON_FINISH) {
        PostToSession(slot, NETSERVICE_EVT_FINISHED, 0, 0);
    } else {
        PostToSession(slot, NETSERVICE_EVT_ERROR, event, 0);
    }
    freeSlot(slot);
}

void ZorvaNetService::handleNotification() {
    // Takes one notification per call and turns it into events, markers or the end of a session.
    // Notices are big-endian records, one for each list entry.
    KXWMsg note{};
    if (KXWMsgQueueTake(&note, &m_notifications) != 0) {
        return;
    }
    if (note.iParam0 < 0) {
        return;  // the push channel's own break report
    }
    // Lists the event does not fill stay zero rather than carrying stack bytes into notices.
    int32_t channels[NETSERVICE_NOTIFY_ENTRIES] = {}, resolutions[NETSERVICE_NOTIFY_ENTRIES] = {};
    int32_t status[NETSERVICE_NOTIFY_ENTRIES] = {}, enabled[NETSERVICE_NOTIFY_ENTRIES] = {};
    int32_t direction[NETSERVICE_NOTIFY_ENTRIES] = {}, type[NETSERVICE_NOTIFY_ENTRIES] = {};
    int32_t x[NETSERVICE_NOTIFY_ENTRIES] = {}, y[NETSERVICE_NOTIFY_ENTRIES] = {};
    int32_t width[NETSERVICE_NOTIFY_ENTRIES] = {}, height[NETSERVICE_NOTIFY_ENTRIES] = {};
    int64_t in[NETSERVICE_NOTIFY_ENTRIES] = {}, out[NETSERVICE_NOTIFY_ENTRIES] = {};
    int64_t timestamp[NETSERVICE_NOTIFY_ENTRIES] = {};
    // Holds pointers into the arrays above, so it is valid only during this call.
    ZorvaNetServiceNotifyLists lists;
    lists.channels = channels;
    lists.resolutions = resolutions;
    lists.status = status;
    lists.enabled = enabled;
    lists.direction = direction;
    lists.in = in;
    lists.out = out;
    lists.timestamp = timestamp;
    lists.type = type;
    lists.x = x;
    lists.y = y;
    lists.width = width;
    lists.height = height;
    int event = -1;
    // Goes in as the capacity of the arrays and comes back as the number of entries filled.
    int count = NETSERVICE_NOTIFY_ENTRIES;
    int errorCode = 0;
    int reason = -1;
    if (m_commClient->ParseNotification(note.iID, &event, &count, lists, &errorCode, &reason) !=
        0) {
        return;
    }
    const int sessionId = note.iParam1;
    // Gives -1 for an unknown session; the cases below test for that, except stream_finish, which
    // handles it on its own.
    const int slot = findSlotBySessionId(sessionId);
    SVC_LOG(3, "notification session id %d, event type %d\n", sessionId, event);
    count = std::max(0, count);
    // Sized for the largest record, the detection region: six 32-bit words and one 64-bit word
    // make exactly 32 bytes. A further field needs a larger array.
    unsigned char payload[32];
    KXWByteBuffer buffer;
    // Sends what has been written since the last wrap, so each entry has to wrap the payload anew
    // before filling it.
    auto notice = [&](int kind) {
        PostToSession(slot, NETSERVICE_EVT_NOTICE, kind, 0, payload,
                      static_cast<int>(KXWByteBufferGetPos(&buffer)));
    };
    switch (event) {
        case NETSERVICE_NOTIFY_STREAM_STATUS:
            // Only the first status entry is looked at. The finished event goes out before the
            // slot is freed.
            if (count > 0 && status[0] == NETSERVICE_STATUS_FINISHED && slot >= 0) {
                PostToSession(slot, NETSERVICE_EVT_FINISHED, 0, 0);
                freeSlot(slot);
                afterSessionEnd(-1);
            }
            break;
        case NETSERVICE_NOTIFY_CHANNEL_STREAM_STATUS:
            if (slot >= 0 && m_link != nullptr) {
                m_link->WriteMarker(slot, NETSERVICE_MARKER_CHANNEL_STATUS, count, channels,
                                    status);
            }
            break;
        case NETSERVICE_NOTIFY_CHANNEL_PREVIEW_PARAMS:
            if (slot < 0) {
                break;
            }
            if (m_link != nullptr) {
                KXArrayList<ZORVANETSERVICEAVCONFIG> none;
                m_link->AppendMediaInfo(slot, 1, none);
            }
            for (int i = 0; i < count; ++i) {
                wrap(payload, sizeof(payload), &buffer);
                // The notification counts channels from 0, the notices from 1: channel 0 is
                // reported as 1.
                putU32(&buffer, channels[i] + 1);
                putU32(&buffer, resolutions[i]);
                putU32(&buffer, 1);
                notice(NETSERVICE_NOTICE_CHANNEL_PARAMS);
            }
            break;
        case NETSERVICE_NOTIFY_STREAM_FINISH:
            notifyStreamFinish(slot, reason);
            // Ends the link only if no slot is left in use; a session that survived, as after a
            // password change without encryption, keeps it.
            afterSessionEnd(-1);
            break;
        case NETSERVICE_NOTIFY_CHANNEL_LENS_MASK_INFO:
        case NETSERVICE_NOTIFY_CHANNEL_SMART_CODEC_INFO:
        case NETSERVICE_NOTIFY_CHANNEL_MOTOR_STATUS:
            for (int i = 0; i < count && slot >= 0; ++i) {
                wrap(payload, sizeof(payload), &buffer);
                putU32(&buffer, channels[i] + 1);
                // The motor event reports its status list, the other two the enabled list.
                putU32(&buffer,
                       event == NETSERVICE_NOTIFY_CHANNEL_MOTOR_STATUS ? status[i] : enabled[i]);
                notice(event == NETSERVICE_NOTIFY_CHANNEL_LENS_MASK_INFO
                           ? NETSERVICE_NOTICE_LENS_MASK
                       : event == NETSERVICE_NOTIFY_CHANNEL_SMART_CODEC_INFO
                           ? NETSERVICE_NOTICE_SMART_CODEC
                           : NETSERVICE_NOTICE_MOTOR_STATUS);
            }
            break;
        case NETSERVICE_NOTIFY_CHANNEL_PASSENGER_FLOW_INFO:
            for (int i = 0; i < count && slot >= 0; ++i) {
                wrap(payload, sizeof(payload), &buffer);
                putU32(&buffer, channels[i] + 1);
                // The counters and the time are 64 bits wide, which makes this record 4 + 3 x 8 =
                // 28 bytes.
                putU64(&buffer, in[i]);
                putU64(&buffer, out[i]);
                putU64(&buffer, timestamp[i]);
                notice(NETSERVICE_NOTICE_PASSENGER_FLOW);
            }
            break;
        case NETSERVICE_NOTIFY_DETECTION_REGION:
            for (int i = 0; i < count && slot >= 0; ++i) {
                wrap(payload, sizeof(payload), &buffer);
                putU32(&buffer, channels[i] + 1);
                putU32(&buffer, type[i]);
                putU32(&buffer, x[i]);
                putU32(&buffer, y[i]);
                putU32(&buffer, width[i]);
                putU32(&buffer, height[i]);
                // Fills the last 8 of the payload's 32 bytes.
                putU64(&buffer, timestamp[i]);
                notice(NETSERVICE_NOTICE_DETECTION_REGION);
            }
            break;
        default:
            break;
    }
}
