#pragma once

#include <cstdint>

#include "streamservice/zorvanetservicecommhl.h"

class ZorvaNetService;
struct ZorvaNetServicePipeRecord;

// The pass interval of an instance that cannot tell when its next step is due: it is stepped
// again after this many milliseconds, or sooner when its socket or a wake-up says so.
constexpr int NETSERVICE_STEP_INTERVAL_MS = 1;

// What the "netservice" thread may wait on before an instance's next step: the link's socket
// (with the readiness that would give the step work) and the milliseconds until the next of the
// instance's timers is due (-1 none, 0 step again at once).
struct ZorvaNetServiceWait {
    int fd = -1;
    short events = 0;
    int timeoutMs = NETSERVICE_STEP_INTERVAL_MS;
};

// Kinds of the markers the service has written into a session's data rings.
constexpr int NETSERVICE_MARKER_SEEK = 1;
constexpr int NETSERVICE_MARKER_CHANNEL_STATUS = 2;

// The link of one session-service instance to its device over the pipe it was given: it moves
// bytes, parses what arrives (replies into the service's reply ring, notifications into its
// push ring, media into the sessions' data rings) and sends the command client's requests from
// the request ring. The multitrans and HTTP stream forms implement it; tests use a scripted one.
// Every operation is called on the "netservice" thread from the instance's step.
class ZorvaNetServiceLinkBase {
public:
    virtual ~ZorvaNetServiceLinkBase() = default;

    // The pipe source the link runs over (PIPE_SOURCE_*).
    virtual int GetSource() const = 0;
    // 1 for the multitrans form (a version-2.0 device), 0 for the HTTP stream form.
    virtual int IsMultitrans() const = 0;
    // 1 while an HTTP or TCP client exists: only then are command results processed.
    virtual int HasClient() const = 0;
    // 1 once sessions may start: the HTTP client exists, or the multitrans handshake is done.
    virtual int IsActive() const = 0;
    // One round of sending and receiving. 0, or the negative error code of a broken link
    // (NETSERVICE_EVT_ERROR's parameter: -2 time-out, -15 other failure, -4 authentication...).
    virtual int StepIO() = 0;
    // One pass of the parser over what arrived: > 0 when it made progress.
    virtual int Parse() = 0;
    // The last session has stopped: TEARDOWN or the multipart end tag.
    virtual int SendEndTag() = 0;
    // The relay keep-alive; nothing on other sources.
    virtual int SendUpdateLifeTime() = 0;
    // An upload stopped at once: the interrupt notification with "X-Session-Id".
    virtual int SendInterrupt(int sessionId) = 0;
    // Moves the consumer's data of a talk or upload session (linker 0's ring) to the device.
    virtual int PumpUpload(int slot) = 0;
    // The media-info unit of the session's channels into its data rings (flag 0 after a start
    // reply, 1 after new preview parameters); `configs` may be empty.
    virtual int AppendMediaInfo(int slot, int flag,
                                const KXArrayList<ZORVANETSERVICEAVCONFIG>& configs) = 0;
    // A marker into the session's data rings: the seek marker, or the channel-status marker with
    // `count` (channel, status) pairs.
    virtual int WriteMarker(int slot, int kind, int count, const int32_t* channels,
                            const int32_t* status) = 0;
    // Restarts the send time-out clock of the connection (a consumer command arrived).
    virtual void RestartSendTimeout() = 0;
    // Closes the HTTP client, and with `tcpToo` the TCP client.
    virtual void CloseClients(int tcpToo) = 0;
    // After a step: what the link's next step waits for (see ZorvaNetServiceWait). A link that
    // cannot tell keeps the fixed pass interval.
    virtual void PlanWait(ZorvaNetServiceWait* wait) { *wait = ZorvaNetServiceWait{}; }
};

// Makes the link of an instance once its pipe is known: the multitrans form when `multitrans`
// is set, else the HTTP stream form, on the record's address and port. It may fill the record's
// stream name and server type (from a local multitrans URL). Null when the link cannot be made.
using ZorvaNetServiceLinkFactory = ZorvaNetServiceLinkBase* (*)(ZorvaNetService* service,
                                                                int multitrans, int source,
                                                                ZorvaNetServicePipeRecord* record,
                                                                void* user);
