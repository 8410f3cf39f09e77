#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "net/rtp/kxrtcp.h"
#include "net/rtp/kxrtpdepacketizer.h"
#include "net/rtp/kxrtppacket.h"
#include "net/rtp/kxrtpreorderbuffer.h"
#include "net/rtp/kxrtpsourcestats.h"
#include "util/base/kxwmutex.h"
#include "util/container/mbuffer.h"

class KX_TCPCLIENT;
class KX_UDPCLIENT;
struct SDPINFO;

// Track indices of a receive session, and the media-mask bits that select them.
constexpr int32_t kRtpRecvTrackAudio = 0;
constexpr int32_t kRtpRecvTrackVideo = 1;
constexpr int32_t kRtpRecvMaskAudio = 1;
constexpr int32_t kRtpRecvMaskVideo = 2;

// Flags of RTPRECVSESSION::ProcessInterleaved.
constexpr int32_t kRtpRecvAudioRtp = 1;
constexpr int32_t kRtpRecvAudioRtcp = 2;
constexpr int32_t kRtpRecvVideoRtp = 4;
constexpr int32_t kRtpRecvVideoRtcp = 8;

// ProcessInterleaved on a UDP session whose RTP socket stayed silent too long.
constexpr int kRtpRecvTimeout = -5;

constexpr int32_t kRtpRecvPacketSize = 65535;
constexpr int32_t kRtpRecvRtcpSize = 256;
constexpr int32_t kRtpRecvAckListSize = 512;
constexpr int32_t kRtpRecvAckBitmapSize = 64;
constexpr int32_t kRtpRecvSocketTimeoutMs = 10000;
constexpr int32_t kRtpRecvSocketBufferSize = 10485760;

// One track of a receive session. Over UDP it owns its RTP and RTCP sockets, a packet buffer
// and a reorder buffer with a data area; over TCP its packet points into the RTSP client's
// receive buffer and its reorder buffer has no data area.
class RTPRECVCHANNEL {
public:
    RTPRECVCHANNEL();
    ~RTPRECVCHANNEL();
    RTPRECVCHANNEL(const RTPRECVCHANNEL&) = delete;
    RTPRECVCHANNEL& operator=(const RTPRECVCHANNEL&) = delete;

    // UDP: both sockets on any local port with the 10 MiB receive buffer and the 10 s receive
    // timeout, the packet and RTCP receive buffers and the reorder buffer's data area. Always:
    // the RTCP send buffer, the reorder buffer, the clocks of the last ACK and report, the
    // state values and the SDES record. 0, or -1 when a socket or buffer cannot be made.
    int Create(int32_t overTcp);
    // Frees the buffers, closes the sockets and releases the reorder buffer.
    void Release();

    std::unique_ptr<KX_UDPCLIENT> rtpSocket;
    std::unique_ptr<KX_UDPCLIENT> rtcpSocket;
    RTPPACKET packet;
    RTCPBUFFER rtcpRecv;
    RTCPBUFFER rtcpSend;
    RTPREORDERBUFFER reorder;
    MBUFFER* ring = nullptr;  // not owned; packets are ignored until it is set
    uint32_t lastSsrc = 0;
    uint32_t ownSsrc = 0;
    int32_t codec = -1;
    uint16_t ackList[kRtpRecvAckListSize] = {};
    int32_t ackCount = 0;
    int32_t ackKept = 0;  // numbers already in the list at the previous ACK
    uint64_t lastAckTime = 0;
    uint32_t clockRate = 90000;
    uint32_t baseTimestamp = 0;  // 0: not yet set
    uint32_t lastRelativeTimestamp = 0xFFFFFFFF;
    int64_t currentUtc = -1;  // from the last header extension, until a frame takes it
    int64_t utcReferenceSecond = -1;
    int64_t utcReferenceTimestamp = -1;
    int32_t markerFlagA = 0;
    int32_t markerFlagB = 0;
    int32_t lastSequence = -1;
    int32_t lastFrameComplete = 0;
    // Relative timestamp of the picture whose slices the newest frame holds, -1 when none or
    // once its marker came: the parameter sets sent between its slices stay in its frame.
    int64_t pictureTimestamp = -1;
    uint64_t lastReportTime = 0;
    RTPSOURCESTATS stats;
    // Packets this track lost because a buffer was full: over TCP the frame ring, over UDP the
    // reorder buffer (its frames wait there while the ring is full). The log names them at most
    // once a second; droppedPacketsLogged is the count that the last line gave.
    uint64_t droppedPackets = 0;
    uint64_t droppedPacketsLogged = 0;
    uint64_t lastDropLogTime = 0;
    int32_t dropLogged = 0;
    struct Sdes {
        uint32_t ssrc = 0;
        uint8_t itemType = 1;  // CNAME
        int32_t textLength = 14;
        char text[16] = "KX RTSP Client";
    } sdes;
    int32_t rtpChannel = 0;
    int32_t rtcpChannel = 0;
    int32_t inSync = 0;
    int32_t keyFrameSeen = 0;
    int32_t overTcp = 0;
};

// The media of one RTSP session: up to two tracks (0 audio, 1 video), each writing complete
// frames with their records into one frame ring that a player data source reads. Over UDP the
// tracks own their sockets and an RTPEXECUTOR thread polls the session; over TCP the RTSP
// client hands every interleaved packet in (AttachRtp/AttachRtcp, then ProcessInterleaved).
//
// Threads: over UDP the executor's thread processes the packets while the RTSP client's thread
// seeks, binds and commits the rings and asks for the current UTC second and the status. Every
// operation that reads or writes the session's fields takes the session lock, so those calls
// never see a track half-updated; the status and the byte count are atomics that the client
// may poll freely. The frame rings are the hand-over to the data source, which reads them
// without a lock (one writer, one reader). The set-up operations (Create up to
// SetBaseTimestamps) and Destroy run while no executor holds the session.
class RTPRECVSESSION {
public:
    RTPRECVSESSION();
    ~RTPRECVSESSION();
    RTPRECVSESSION(const RTPRECVSESSION&) = delete;
    RTPRECVSESSION& operator=(const RTPRECVSESSION&) = delete;

    // ---- In the order the RTSP client calls them ----

    // Tracks of the mask (bit 0 audio, bit 1 video), status 0, no seek. 0, or -1 when a track
    // cannot be made (the session then has no tracks).
    int Create(int32_t overTcp, int32_t mediaMask);
    // Codec ids and clock rates of the existing tracks from the description; AAC (200) also
    // takes the AU-header mode, the ADTS template and the AU-header lengths.
    void SetCodecs(int32_t audioCodec, int32_t videoCodec, const SDPINFO& sdp);
    // The bound local RTP and RTCP ports of both tracks; -1 for an absent track or over TCP.
    void GetLocalPorts(int32_t* audioRtp, int32_t* audioRtcp, int32_t* videoRtp,
                       int32_t* videoRtcp) const;
    // UDP: drops the tracks whose SETUP failed (bit not in the mask), stores the server's
    // ports and sends the punch packets. 0, or -1 for a host that is no IPv4 address text.
    int SetPeers(const char* host, int32_t setupMask, int32_t audioRtp, int32_t audioRtcp,
                 int32_t videoRtp, int32_t videoRtcp);
    // One datagram of 10 zero bytes from every socket to its peer.
    void SendPunchPackets();
    // TCP: the client that carries reports, and the channels of a track (kind 1 audio,
    // 2 video). 0, or -1 for another kind.
    int SetInterleavedChannels(KX_TCPCLIENT* tcp, int32_t kind, int32_t rtpChannel,
                               int32_t rtcpChannel);
    // The "rtptime" values of RTP-Info become the tracks' base timestamps; a negative value
    // (absent) leaves the base to the first packet. The sequence values are not used.
    void SetBaseTimestamps(int32_t videoSequence, int64_t videoRtpTime, int32_t audioSequence,
                           int64_t audioRtpTime);
    // Binds the rings (either may be null): mark = codec id, time base = clock rate; the audio
    // ring gets the audio header frame.
    void SetFrameRings(MBUFFER* audioRing, MBUFFER* videoRing);

    // TCP: one interleaved packet of a track (0 audio, 1 video), not copied: it must stay
    // valid until ProcessInterleaved. -1 for an absent track.
    int AttachRtp(int32_t track, uint8_t* data, int32_t length);
    // TCP: whether the track's ring can take an RTP packet of `length` bytes now (fewer frames
    // than the limit and room for the packet). A full ring whose reader has nothing left to take
    // could never make room: the answer is then yes, and the packet is dropped as before. Always
    // yes over UDP, for an absent track and without a ring.
    bool HasRoomFor(int32_t track, int32_t length) const;
    int AttachRtcp(int32_t track, uint8_t* data, int32_t length);
    // TCP: processes what the flags name (1 audio RTP, 2 audio RTCP, 4 video RTP, 8 video
    // RTCP): 1 when a flag was given, else 0. UDP: polls both tracks once as the executor
    // does: 0, or -5 on a receive timeout.
    int ProcessInterleaved(int32_t flags);

    // ---- While playing ----
    int32_t GetStatus() const { return status_.load(std::memory_order_acquire); }
    void Seek(int64_t utcSecond);
    int64_t GetCurrentUtc();
    void CommitFrames();
    uint32_t GetAudioClockRate();
    uint64_t GetReceivedBytes() const { return receivedBytes_.load(std::memory_order_relaxed); }
    // Packets of both tracks dropped since Create because a buffer was full (see
    // RTPRECVCHANNEL::droppedPackets); polled like the byte count.
    uint64_t GetDroppedPackets() const { return droppedPackets_.load(std::memory_order_relaxed); }

    // Releases and deletes both tracks.
    void Destroy();

    // ---- The executor's pass ----

    // Receives at most one datagram on each socket of each track, processing what came. The
    // bytes received (0 when nothing came), or -5 after a receive timeout, which also sets the
    // status to -1 and logs the track.
    int PollUdp();
    int32_t IsOverTcp() const { return overTcp_; }

    // ---- Internal steps, public for the tests ----
    int ProcessPacket(int32_t track);
    int ProcessRtcp(int32_t track);
    void SendAck(int32_t track, int32_t sequence);
    void SendRtcp(int32_t track);
    void SendReport(int32_t track);
    int CaptureParameterSet(int32_t track);
    void WriteParameterSets();

    RTPRECVCHANNEL* GetTrack(int32_t track) const {
        return track == 0 || track == 1 ? tracks_[track].get() : nullptr;
    }
    const RTPPARAMETERSETS& GetParameterSets() const { return parameterSets_; }
    int64_t GetSeekTarget() const { return seekUtc_; }

private:
    int processPacketLocked(int32_t track);
    int processRtcpLocked(int32_t track);
    void endSeekWait();
    void writeDirect(RTPRECVCHANNEL* c, int32_t track, uint32_t relative);
    void reportStep(int32_t track);
    // Counts `count` dropped packets of the track and logs them, rate-limited; `line` is the
    // line that names the cause.
    void noteDrops(RTPRECVCHANNEL* c, int32_t track, uint64_t count, const char* line);

    mutable KXWMutex lock_ = nullptr;
    KX_TCPCLIENT* tcp_ = nullptr;
    std::unique_ptr<RTPRECVCHANNEL> tracks_[2];
    int32_t overTcp_ = 0;
    int32_t aacModeFlag_ = 0;
    uint8_t adtsTemplate_[7] = {};
    int32_t sizeLength_ = 0;
    int32_t indexLength_ = 0;
    int32_t indexDeltaLength_ = 0;
    std::atomic<int32_t> status_{0};
    std::atomic<uint64_t> receivedBytes_{0};
    std::atomic<uint64_t> droppedPackets_{0};
    int64_t seekUtc_ = -1;
    uint64_t seekTick_ = 0;
    RTPPARAMETERSETS parameterSets_{};
};
