#pragma once

#include <atomic>
#include <cstdint>
#include <random>

#include "net/rtp/kxrtpserver.h"
#include "net/rtsp/kxsdp.h"
#include "util/base/kxwmutex.h"
#include "util/base/kxwthread.h"
#include "util/container/kxwbytebuffer.h"
#include "util/net/kxtcpserver.h"
#include "util/queue/kxwmsgqueue.h"

struct MBUFFER;

// Messages between the sessions and the server's owner (id; parameter = session index).
constexpr int32_t kRtspServerMsgQueryMediaInfo = 1;  // type: multicast flag / answer: stream kind
constexpr int32_t kRtspServerMsgAttachRings = 2;     // type: set-up mask (1 audio, 2 video)
constexpr int32_t kRtspServerMsgSessionEnded = 3;    // type: the session's error result

constexpr int32_t kRtspServerMaxSessions = 24;
constexpr int32_t kRtspServerBufferSize = 2044;
// How long a session waits for an answer of the owner.
constexpr uint64_t kRtspServerOwnerWaitMs = 10000;
// A session that is not playing ends after this long without a request.
constexpr int32_t kRtspServerInactivityMs = 60000;

// The millisecond clock of the server's timeouts; tests put in their own.
typedef uint64_t (*KXRtspServerClock)();

// One player connection of the RTSP server, run by a thread of its own.
class KXRTSPSERVERSESSION : public KXTCPSERVERCLIENT {
public:
    enum State : int32_t { kInitial = 0, kDescribed = 1, kReady = 2, kPlaying = 3 };

    explicit KXRTSPSERVERSESSION(int socket);
    ~KXRTSPSERVERSESSION() override;

    // The session thread: steps Execute every 100 ms until it fails or the running flag
    // clears; a failure goes to the owner as a message with id 3.
    static intptr_t Run(void* session);
    // One step: 0 to go on, a negative result to end the session.
    int Execute();
    // Reads one request (or interleaved frame) from the start of the receive buffer: 0, -1
    // invalid (answered with 400), -11 not complete yet. Bytes after it stay buffered.
    int ReadRequest();
    // 1 when the request kind may come in the current state.
    int IsMethodAllowed() const;
    // The current UTC time as "%a, %b %d %Y %X GMT" in the classic locale.
    static void FormatDate(char* output, int size);

    // Filled by the server at accept time.
    int32_t m_index = -1;
    std::atomic<int32_t> m_running{0};
    char m_peerAddress[33] = {};
    KXWMsgQueue* m_requestQueue = nullptr;
    KXWMsgQueue* m_replyQueue = nullptr;
    RTPSERVEREXECUTOR* m_executor = nullptr;
    char m_serverAddress[48] = {};
    int32_t m_serverPort = 0;
    char m_sessionId[64] = {};
    KXRtspServerClock m_clock = nullptr;
    KXWThread m_thread{};
    // Held by the server from before the session's thread starts until the session is in its
    // slot, its handle in m_thread by then: the thread waits for it, so the session neither asks
    // the owner anything nor reports its end before the owner can find it and join it.
    KXWMutex m_startGate = nullptr;

    int32_t m_state = kInitial;
    uint64_t m_lastRequest = 0;
    // Request fields.
    int32_t m_kind = -1;
    uint32_t m_cseq = 0;
    int32_t m_contentLength = 0;
    int32_t m_streamNumber = 0;
    int32_t m_multicast = 0;
    int32_t m_trackNumber = 0;
    char m_sessionHeader[64] = {};
    int32_t m_requestVirtualIFrame = 0;
    bool m_transportSeen = false;  // the SETUP named a transport for its track
    // Set-up mask: bit 0 track 1 (audio), bit 1 track 2 (video).
    int32_t m_setupMask = 0;
    int32_t m_interleaved = 0;
    // Per track (0 audio, 1 video).
    int32_t m_clientRtpPort[2] = {};
    int32_t m_clientRtcpPort[2] = {};
    int32_t m_rtpChannel[2] = {};
    int32_t m_rtcpChannel[2] = {};
    int32_t m_serverRtpPort[2] = {};
    int32_t m_serverRtcpPort[2] = {};
    int32_t m_sessionEstablished = 0;
    int32_t m_streamKind = -1;
    RTSPMEDIAINFO m_mediaInfo;
    RTPSERVER* m_rtpServer = nullptr;

    KXWByteBuffer m_recv{};
    uint8_t m_recvData[kRtspServerBufferSize] = {};
    char m_reply[kRtspServerBufferSize] = {};
    char m_date[64] = {};

private:
    uint64_t now() const;
    int ParseRequestLine(const char* line, int32_t length);
    void ParseHeader(const char* line, int32_t length);
    void DropBufferedBytes(int32_t count);
    // Sends the reply text whole, between the packets of the sender: 0, or -1.
    int SendReply(int length);
    int ReplyBadRequest();
    // Waits for the owner's answer with this id: its type, or kOwnerGone when the wait ran out
    // or the session is being closed.
    int32_t WaitForOwner(int32_t id);
    int HandleDescribe();
    int HandleSetup();
    int HandlePlay();
    int ReplySimple(const char* log);

    static constexpr int32_t kOwnerGone = -1000000;
};

// The RTSP server of the player engine's RTSP output: up to 24 player sessions, each on its
// own thread, and one RTP sender thread. The owner answers the sessions' media queries and
// attaches its frame rings through the two queues (see kxrtspserver.cpp and README.md).
class KXRTSPSERVER : public KXTCPSERVER {
public:
    explicit KXRTSPSERVER(int port);
    ~KXRTSPSERVER() override;

    int OnAccept(int socket, const char* ipText) override;

    // Opens the listening socket and starts the accept thread: 0, or -1.
    int Start() override;
    // Stops the accept thread, then closes every session: 0, or -1 when the accept thread
    // cannot be stopped.
    int Stop();
    int CloseSession(int32_t index);
    int CloseAllSessions();
    int SetSessionMediaInfo(int32_t index, const RTSPMEDIAINFO* info);
    // flags: 1 audio ring, 2 video ring. 0, or -1 without an RTPSERVER.
    int SetSessionFrameSources(int32_t index, int32_t flags, MBUFFER* audioRing,
                               MBUFFER* videoRing);
    KXWMsgQueue* GetRequestQueue() { return &m_requestQueue; }
    KXWMsgQueue* GetReplyQueue() { return &m_replyQueue; }
    RTPSERVEREXECUTOR* GetExecutor() { return &m_executor; }
    const char* GetServerAddress() const { return m_serverAddress; }
    int32_t GetSessionCount() const { return m_sessionCount.load(); }
    KXRTSPSERVERSESSION* GetSession(int32_t index) const;
    // Finds the first local IPv4 address (loopback skipped).
    int DetectServerAddress();
    // The listening port (the one the system chose when constructed with 0).
    int GetPort() const;
    // Tests: the clock of the timeouts (default: the tick count).
    void SetClockFunction(KXRtspServerClock clock) { m_clock = clock; }

private:
    int32_t m_port;
    char m_serverAddress[48];
    // Added by the accept thread, removed by the owner's thread.
    std::atomic<KXRTSPSERVERSESSION*> m_sessions[kRtspServerMaxSessions];
    std::atomic<int32_t> m_sessionCount;
    KXWMsgQueue m_requestQueue;
    KXWMsgQueue m_replyQueue;
    RTPSERVEREXECUTOR m_executor;
    int32_t m_virtualIFrame;
    std::minstd_rand m_random;
    KXRtspServerClock m_clock;
};
