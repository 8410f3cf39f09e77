#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "net/rtp/kxrtcp.h"
#include "net/rtp/kxrtppacket.h"
#include "util/base/kxwmutex.h"
#include "util/base/kxwthread.h"
#include "util/container/kxwbytebuffer.h"
#include "util/net/kxudpsocket.h"

struct MBUFFER;
struct MBUFFERFrameInfo;
struct KXWMsgQueue;
class KXTCPSERVERCLIENT;

// Codec ids of the sender's tracks (video ids as in kxrtppacket.h).
constexpr int32_t kRtpServerCodecPcma = 210;
constexpr int32_t kRtpServerCodecPcmu = 211;

// The RTP packet buffer of one track, and the payload room of one packet in it.
constexpr int32_t kRtpServerPacketSize = 1456;
constexpr int32_t kRtpServerHeaderSize = 12;
constexpr int32_t kRtpServerRtcpSize = 256;
// Interleaved packets of one frame are gathered up to this many bytes and written in one send.
constexpr int32_t kRtpServerBatchSize = 65536;
// Sender reports go out this often per track (the first one this long after the set-up).
constexpr uint64_t kRtpServerReportIntervalMs = 5000;

// Source lists of RTPSERVEREXECUTOR: two video sources and the audio source.
constexpr int32_t kRtpServerSourceCount = 3;
constexpr int32_t kRtpServerSourceAudio = 2;
constexpr int32_t kRtpServerSlots = 24;

// The millisecond clock of the sender (sender-report times); tests put in their own.
typedef uint64_t (*KXRtpServerClock)();

// One track of a server session: the frame ring it reads, its RTP state and its sockets.
struct RTPSERVERTRACK {
    int32_t valid = 0;
    int32_t trackIndex = 0;  // 0 audio, 1 video
    char peerAddress[32] = {};
    MBUFFER* ring = nullptr;

    int32_t payloadType = 0;
    uint32_t ssrc = 0;
    int32_t sequence = 0;
    int32_t firstSequence = 0;
    uint32_t timestamp = 0;
    uint32_t firstTimestamp = 0;
    int32_t clockRate = 0;
    int64_t firstFrameTime = -1;  // -1 until the first frame

    // The frame being sent: pointers into the ring's oldest frame.
    int32_t inProgress = 0;
    const uint8_t* frameData = nullptr;
    int32_t frameSize = 0;
    const MBUFFERFrameInfo* frameInfo = nullptr;
    int32_t offset = 0;
    int32_t fragmented = 0;
    int32_t startBit = 0;
    int32_t endBit = 0;
    int32_t nalType = 0;
    int32_t nalHeader = 0;
    // The last frame this track finished, so that a server that does not remove frames never
    // sends the same oldest frame twice while the owner has not removed it yet.
    const MBUFFERFrameInfo* lastInfo = nullptr;
    const uint8_t* lastData = nullptr;

    RTPPACKET packet;
    // The bytes of the current packet, batch or sender report still to go out on an
    // interleaved connection; empty when everything went.
    KXWByteBuffer pending{};
    // Interleaved: whole packets of the frame in progress not yet offered to the connection
    // (one send per frame instead of one per packet); made with the track.
    std::unique_ptr<uint8_t[]> batch;
    int32_t batchLength = 0;

    int32_t rtpChannel = 0;
    int32_t rtcpChannel = 0;
    KXUDPPEER rtpSocket;
    KXUDPPEER rtcpSocket;
    KXWByteBuffer rtcpRecv{};
    uint8_t rtcpRecvData[kRtpServerRtcpSize] = {};

    RTCPBUFFER rtcp;
    uint32_t packetCount = 0;
    uint32_t octetCount = 0;
    uint64_t lastReport = 0;
};

// The RTP sender of one RTSP server session: up to two tracks (audio, video) fed from the
// owner's frame rings. Set up by the session's thread, stepped by the executor's thread under
// the executor's lock once registered.
class RTPSERVER {
public:
    RTPSERVER();
    ~RTPSERVER();
    RTPSERVER(const RTPSERVER&) = delete;
    RTPSERVER& operator=(const RTPSERVER&) = delete;

    void Init();
    void SetQueues(KXWMsgQueue* replyQueue, KXWMsgQueue* requestQueue);
    void SetSessionIndex(int32_t index) { m_sessionIndex = index; }
    void SetVideoCodec(int32_t codec) { m_videoCodec = codec; }
    void SetAudioCodec(int32_t codec) { m_audioCodec = codec; }
    void SetVirtualIFrame(int32_t value) { m_virtualIFrame = value; }
    // The clock rate an audio track starts with until the ring's header frame names one.
    void SetAudioClockRate(int32_t rate) { m_audioClockRate = rate; }
    void SetClock(KXRtpServerClock clock) { m_clock = clock; }

    // kind 1 audio, 2 video. 0, or -1 (no socket, or another kind).
    int CreateUdpTrack(const char* peerAddress, int32_t kind, int32_t clientRtpPort,
                       int32_t clientRtcpPort, int32_t multicast);
    // The connection carries both the replies and the packets (its lock keeps them apart).
    int CreateTcpTrack(KXTCPSERVERCLIENT* session, int32_t kind, int32_t rtpChannel,
                       int32_t rtcpChannel);
    // Track 0 audio, 1 video. 0, or -1 (ports -1) without such a track.
    int GetLocalPorts(int32_t track, int32_t* rtpPort, int32_t* rtcpPort) const;
    int32_t GetFirstSequence(int32_t track) const;
    uint32_t GetFirstTimestamp(int32_t track) const;
    int HasTrack(int32_t track) const;
    // Attaches the ring a track reads (the owner's side of SetSessionFrameSources).
    int SetFrameRing(int32_t track, MBUFFER* ring);
    MBUFFER* GetFrameRing(int32_t track) const;

    int32_t GetStatus() const { return m_status.load(); }
    int IsMulticast() const { return m_multicast; }
    void SetLeader() { m_leader = 1; }
    void ClearLeader() { m_leader = 0; }
    void SetPlaying(int32_t flag) { m_playing.store(flag); }
    int32_t IsPlaying() const { return m_playing.load(); }
    void SetVideoOwner(int32_t flag) { m_videoOwner = flag; }
    void SetAudioOwner(int32_t flag) { m_audioOwner = flag; }
    int32_t IsVideoOwner() const { return m_videoOwner; }
    int32_t IsAudioOwner() const { return m_audioOwner; }
    int32_t IsInterleaved() const { return m_interleaved; }

    // One step of a track (executor thread): 1 when a packet went out completely, else 0.
    int Step(int32_t trackIndex);
    // 1 while the track is part-way through the ring's oldest frame, else 0.
    int IsInsideFrontFrame(int32_t trackIndex) const;
    // True when the track has sent the ring's oldest frame to its end (or dropped it).
    bool HasFinishedFront(int32_t trackIndex) const;
    // 1 while an interleaved packet or report of the connection is part-sent.
    int HasPartialSend() const;
    // The owner removed the frame this track was part-way through: the rest is not sent.
    void AbandonFrame(int32_t trackIndex);
    // An RTCP packet of the player (read and not used).
    int ProcessRtcp(int32_t trackIndex, const uint8_t* data, int32_t length);
    void Release();
    // Deletes one track (a SETUP whose sockets failed).
    void RemoveTrack(int32_t trackIndex);

    // Packetizer (exposed for the tests): 0 frame finished, 2 more packets follow, -1 the frame
    // is dropped unsent, -3 no frame to send.
    int Packetize(RTPSERVERTRACK* track);

private:
    RTPSERVERTRACK* trackOf(int32_t index) const;
    int InitTrack(RTPSERVERTRACK* track, int32_t index);
    // 0 a frame is ready, -1 the oldest frame is not sent (header frame, unknown NAL unit),
    // -3 nothing new to send.
    int PrepareFrame(RTPSERVERTRACK* track);
    int SendStep(RTPSERVERTRACK* track);
    // Sends what is left of the track's pending bytes on the connection: 1 all sent, -3 some
    // wait (or the connection is busy with a reply), -1 the connection failed. `moreFollows`
    // when the next packet of the same frame comes right after (see SendStep).
    int SendPending(RTPSERVERTRACK* track, bool moreFollows = false);
    int SendPacket(RTPSERVERTRACK* track, bool moreFollows);
    // Offers the gathered packets to the connection (as SendPending).
    int SendBatch(RTPSERVERTRACK* track, bool moreFollows);
    void MaybeSendReport(RTPSERVERTRACK* track);
    void FinishFrame(RTPSERVERTRACK* track, int removeFromRing);

    RTPSERVERTRACK* m_tracks[2];
    std::atomic<int32_t> m_playing;
    KXWMsgQueue* m_replyQueue;
    KXWMsgQueue* m_requestQueue;
    int32_t m_sessionIndex;
    KXTCPSERVERCLIENT* m_session;
    int32_t m_interleaved;
    int32_t m_videoCodec;
    int32_t m_audioCodec;
    int32_t m_audioClockRate;
    int32_t m_virtualIFrame;
    int32_t m_videoOwner;
    int32_t m_audioOwner;
    std::atomic<int32_t> m_status;
    int32_t m_multicast;
    int32_t m_leader;
    int32_t m_sentComplete;
    // Set and cleared under the connection's lock: a packet is part-way out on it.
    std::atomic<int32_t> m_partial;
    KXRtpServerClock m_clock;
};

// The sender thread of one RTSP server: steps every registered server, one packet per track
// per pass, and sleeps 10 ms after a pass that sent nothing.
class RTPSERVEREXECUTOR : public KXThreadClass {
public:
    // Starts the sender thread unless told not to (tests step an unstarted one with StepAll).
    explicit RTPSERVEREXECUTOR(int startThread = 1);
    // Stops and joins the thread.
    ~RTPSERVEREXECUTOR() override;
    RTPSERVEREXECUTOR(const RTPSERVEREXECUTOR&) = delete;
    RTPSERVEREXECUTOR& operator=(const RTPSERVEREXECUTOR&) = delete;

    int Run() override;
    // Source 0 or 1 (video) or 2 (audio). 0, or -1 when 24 video servers are registered, the
    // list is full or the source is unknown. Takes the lock.
    int Register(int32_t source, RTPSERVER* server);
    // The caller holds the lock. 0, or -1 when the server is not in the list.
    int Unregister(int32_t source, RTPSERVER* server);
    int Lock();
    int Unlock();
    // One pass over every list (under the lock): the number of packets sent completely. The
    // thread runs these; tests call it directly on an executor that was never started.
    int StepAll();
    int32_t GetServerCount() const { return m_serverCount; }
    RTPSERVER* GetServer(int32_t source, int32_t slot) const;

    // Stops the thread (when it runs) and joins it: 0, or -1.
    int StopAndJoin();

private:
    void StepList(int32_t source, int* sent);

    RTPSERVER* m_lists[kRtpServerSourceCount][kRtpServerSlots];
    int32_t m_serverCount;
    KXWMutex m_lock;
    int32_t m_started;
};
