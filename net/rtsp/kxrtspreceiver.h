#pragma once

#include <cstdint>
#include <functional>
#include <memory>

struct MBUFFER;
struct SDPINFO;
class KX_TCPCLIENT;

// What the RTSP client needs of the RTP receive session that takes its media: the calls the
// client makes while it sets up, plays, seeks and tears down, in the order it makes them.
// Track 0 is audio, track 1 video; masks use bit 0 for audio and bit 1 for video.
//
// The client holds one receiver per session it describes and calls it only from the thread
// that steps the client. Over UDP a receiver may run its own receive thread between Start and
// Stop; the client never destroys a started receiver without stopping it first.
class KXRtspReceiver {
public:
    virtual ~KXRtspReceiver() = default;

    // Codec ids (-1 none) and the description of the tracks.
    virtual int SetCodecs(int32_t audioCodec, int32_t videoCodec, const SDPINFO& sdp) = 0;
    // UDP: the bound local RTP and RTCP ports of each track, -1 for an absent track.
    virtual int GetLocalPorts(int32_t* audioRtp, int32_t* audioRtcp, int32_t* videoRtp,
                              int32_t* videoRtcp) = 0;
    // UDP: the server's host and ports of the tracks whose SETUP succeeded (the others are
    // dropped).
    virtual int SetPeers(const char* host, int32_t mask, int32_t audioRtp, int32_t audioRtcp,
                         int32_t videoRtp, int32_t videoRtcp) = 0;
    // Interleaved: the connection and the channels of one track (kind 1 audio, 2 video).
    virtual int SetInterleavedChannels(KX_TCPCLIENT* tcp, int32_t kind, int32_t rtpChannel,
                                       int32_t rtcpChannel) = 0;
    // The RTP-Info values of the PLAY reply (-1 where the reply named none).
    virtual void SetBaseTimestamps(int32_t videoSequence, int64_t videoTimestamp,
                                   int32_t audioSequence, int64_t audioTimestamp) = 0;
    // UDP: starts receiving after the PLAY reply (the executor's thread); 0, or -1.
    virtual int Start() = 0;
    // UDP: stops receiving before TEARDOWN and on the RTP timeout.
    virtual void Stop() = 0;
    // One interleaved packet: flag 1 audio RTP, 2 audio RTCP, 4 video RTP, 8 video RTCP.
    // The packet lies in the client's receive buffer and may be changed in place.
    virtual void OnInterleavedPacket(int32_t track, int32_t flag, uint8_t* data,
                                     int32_t length) = 0;
    // Interleaved: whether the track can take an RTP packet of `length` bytes now. Without room
    // the client leaves the packet in its receive buffer and reads no more from the connection
    // until there is, so that TCP holds the server back; a receiver that could never make room
    // (nothing left for its reader to take) says yes and drops the packet itself.
    virtual bool HasRoomFor(int32_t track, int32_t length) {
        (void)track;
        (void)length;
        return true;
    }
    virtual void SetFrameRings(MBUFFER* audioRing, MBUFFER* videoRing) = 0;
    // 0, or -1 once no RTP has come for too long.
    virtual int GetStatus() = 0;
    virtual void Seek(int64_t utcSecond) = 0;
    virtual int64_t GetCurrentUtc() = 0;
    virtual void CommitFrames() = 0;
    virtual int32_t GetAudioClockRate() = 0;
    virtual int64_t GetReceivedBytes() = 0;
};

// Makes the receiver of a described session: (over-TCP flag, set-up mask) -> receiver, or null
// when it cannot be made.
using KXRtspReceiverFactory =
    std::function<std::unique_ptr<KXRtspReceiver>(int32_t overTcp, int32_t mask)>;
