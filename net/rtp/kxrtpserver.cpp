/*
 * Sends encoded audio and video frames from frame rings to players as RTP packets, over UDP or
 * interleaved on the RTSP connection, with periodic RTCP sender reports. The executor thread steps
 * the registered servers in turn; a step first finishes bytes a connection left over, then takes
 * the front frame, cuts the next packet from it and sends or gathers it. Servers of one source can
 * share a ring, so a server only marks a frame as finished, and the executor removes it once the
 * source's owner is done. A track has to be created first, then given its ring, and is stepped
 * only while playing is set.
 */
#include "net/rtp/kxrtpserver.h"

#include <cstring>

#include "bitstream/kx_nal.h"
#include "net/rtsp/kxrtspmessage.h"
#include "util/base/kxwclock.h"
#include "util/base/kxwlog.h"
#include "util/container/mbuffer.h"
#include "util/net/kxtcpserver.h"

namespace {

constexpr int kLogModule = 16;

// Both payload types lie in RTP's dynamic range (96 to 127), so the number alone does not tell a
// player the codec.
constexpr int32_t kAudioPayloadType = 97;
constexpr uint32_t kAudioSsrc = 120;
constexpr int32_t kAudioFirstSequence = 555;
constexpr int32_t kAudioDefaultClockRate = 16000;
constexpr int32_t kVideoPayloadType = 96;
constexpr uint32_t kVideoSsrc = 110;
constexpr int32_t kVideoFirstSequence = 8000;
constexpr int32_t kVideoClockRate = 90000;

// Ring frame type of the audio header frame, which PrepareFrame reads for the clock rate and does
// not send.
constexpr int32_t kMediaTypeConfig = 1;
constexpr uint8_t kSdesCname = 1;
// MaybeSendReport passes the length 3 as a literal, without the terminating zero, so a longer or
// shorter name needs a change there too.
constexpr char kCname[] = "SLP";
constexpr int kIdleSleepMs = 10;

// The length of the start code the frame begins with (4, or 3 for the short form), 0 when it
// has none.
int32_t startCodeLength(const uint8_t* data, int32_t size) {
    // Only the first bytes are tested. A start code further in counts as none, and PrepareFrame
    // then rejects the frame.
    if (size >= 4 && data[0] == 0 && data[1] == 0 && data[2] == 0 && data[3] == 1) {
        return 4;
    }
    if (size >= 3 && data[0] == 0 && data[1] == 0 && data[2] == 1) {
        return 3;
    }
    return 0;
}

// Default for m_clock, through which the server reads the time. MaybeSendReport treats the value
// as milliseconds.
uint64_t defaultClock() {
    return KXWGetTickCount();
}

// SPS and PPS in H.264 (7, 8); VPS, SPS and PPS in H.265 (32 to 34). Any codec other than H.264 is
// taken as H.265, so the caller has to exclude the rest first, as Packetize does.
bool isParameterSet(int32_t codec, int32_t nalType) {
    if (codec == kRtpCodecH264) {
        return nalType == 7 || nalType == 8;
    }
    return nalType >= 32 && nalType <= 34;
}

}  // namespace

// ---- RTPSERVER ----

RTPSERVER::RTPSERVER()
    : m_tracks{nullptr, nullptr},
      m_playing(0),
      m_replyQueue(nullptr),
      m_requestQueue(nullptr),
      m_sessionIndex(-1),
      m_session(nullptr),
      m_interleaved(0),
      m_videoCodec(kRtpCodecNone),
      m_audioCodec(kRtpCodecNone),
      m_audioClockRate(kAudioDefaultClockRate),
      m_virtualIFrame(0),
      m_videoOwner(0),
      m_audioOwner(0),
      m_status(0),
      m_multicast(0),
      m_leader(0),
      m_sentComplete(1),
      m_partial(0),
      m_clock(&defaultClock) {}

RTPSERVER::~RTPSERVER() {
    Release();
}

// Can be called again on a used server: Release drops the tracks and clears m_partial before the
// connection state is reset. Codecs, audio clock rate, queues and the clock function keep their
// values.
void RTPSERVER::Init() {
    Release();
    m_playing = 0;
    m_session = nullptr;
    m_interleaved = 0;
    m_videoOwner = 0;
    m_audioOwner = 0;
    m_status = 0;
    m_multicast = 0;
    m_leader = 0;
    m_sentComplete = 1;
}

void RTPSERVER::SetQueues(KXWMsgQueue* replyQueue, KXWMsgQueue* requestQueue) {
    m_replyQueue = replyQueue;
    m_requestQueue = requestQueue;
}

// Index 0 is audio and 1 is video. An index out of range and a track not created both give
// nullptr, so callers need one check.
RTPSERVERTRACK* RTPSERVER::trackOf(int32_t index) const {
    return index == 0 || index == 1 ? m_tracks[index] : nullptr;
}

// Common setup of UDP and interleaved tracks. It does not set valid: the callers do that as their
// last step, once everything else has succeeded.
int RTPSERVER::InitTrack(RTPSERVERTRACK* track, int32_t index) {
    track->trackIndex = index;
    if (index == 0) {
        track->payloadType = kAudioPayloadType;
        track->ssrc = kAudioSsrc;
        track->firstSequence = kAudioFirstSequence;
        track->clockRate = m_audioClockRate > 0 ? m_audioClockRate : kAudioDefaultClockRate;
    } else {
        track->payloadType = kVideoPayloadType;
        track->ssrc = kVideoSsrc;
        track->firstSequence = kVideoFirstSequence;
        track->clockRate = kVideoClockRate;
    }
    track->sequence = track->firstSequence;
    track->firstTimestamp = 0;
    track->timestamp = 0;
    // -1 means that no frame has set the time origin yet; 0 would not do, as it is a possible
    // frame timestamp.
    track->firstFrameTime = -1;
    // Counting from now puts the first report one interval after the track is made, not directly
    // behind its first packet.
    track->lastReport = m_clock();
    if (track->packet.Attach(nullptr, kRtpServerPacketSize) != 0 ||
        track->rtcp.Init(nullptr, kRtpServerRtcpSize) != 0) {
        return -1;
    }
    KXWByteBufferInit(track->rtcpRecvData, 0, 0, kRtpServerRtcpSize, &track->rtcpRecv);
    return 0;
}

int RTPSERVER::CreateUdpTrack(const char* peerAddress, int32_t kind, int32_t clientRtpPort,
                              int32_t clientRtcpPort, int32_t multicast) {
    if ((kind != 1 && kind != 2) || peerAddress == nullptr) {
        return -1;
    }
    const int32_t index = kind == 1 ? 0 : 1;
    // Step does nothing while this is 0, so the new track stays silent until playing is set again.
    m_playing = 0;
    m_multicast = multicast;
    delete m_tracks[index];
    auto* track = new RTPSERVERTRACK;
    // The server owns the track from here on. When a later step fails, the track stays in its
    // place until the next create, RemoveTrack or Release deletes it.
    m_tracks[index] = track;
    std::snprintf(track->peerAddress, sizeof(track->peerAddress), "%s", peerAddress);
    if (InitTrack(track, index) != 0) {
        return -1;
    }
    KXUDPPEER* sockets[2] = {&track->rtpSocket, &track->rtcpSocket};
    const int32_t ports[2] = {clientRtpPort, clientRtcpPort};
    for (int i = 0; i < 2; ++i) {
        sockets[i]->Init(0);
        sockets[i]->SetPeer(ports[i], peerAddress);
        // Open answers 0 even when a step after making the socket failed; the socket is then
        // gone, which is what counts here.
        if (sockets[i]->Open() != 0 || sockets[i]->GetSocket() < 0) {
            KXWLogPrint(kLogModule, 2, "RTP Server: cannot open a UDP socket\n");
            return -1;
        }
    }
    track->valid = 1;
    return 0;
}

// Puts the track on the player's RTSP connection, where the two channel numbers tell RTP and RTCP
// apart. The session is only referenced, never freed here, and both tracks of the server share it.
// Interleaving serves a single player, so the multicast state is cleared.
int RTPSERVER::CreateTcpTrack(KXTCPSERVERCLIENT* session, int32_t kind, int32_t rtpChannel,
                              int32_t rtcpChannel) {
    if (kind != 1 && kind != 2) {
        return -1;
    }
    const int32_t index = kind == 1 ? 0 : 1;
    delete m_tracks[index];
    auto* track = new RTPSERVERTRACK;
    m_tracks[index] = track;
    if (InitTrack(track, index) != 0) {
        return -1;
    }
    track->rtpChannel = rtpChannel;
    track->rtcpChannel = rtcpChannel;
    // Only interleaved tracks get a batch. SendPacket and Packetize test the pointer before they
    // gather packets in it.
    track->batch = std::make_unique<uint8_t[]>(kRtpServerBatchSize);
    m_session = session;
    m_interleaved = 1;
    m_multicast = 0;
    m_leader = 0;
    track->valid = 1;
    return 0;
}

// Either output pointer may be null. For a missing track the requested ports are set to -1.
int RTPSERVER::GetLocalPorts(int32_t track, int32_t* rtpPort, int32_t* rtcpPort) const {
    const RTPSERVERTRACK* t = trackOf(track);
    if (t == nullptr) {
        if (rtpPort != nullptr) {
            *rtpPort = -1;
        }
        if (rtcpPort != nullptr) {
            *rtcpPort = -1;
        }
        return -1;
    }
    if (rtpPort != nullptr) {
        *rtpPort = t->rtpSocket.GetLocalPort();
    }
    if (rtcpPort != nullptr) {
        *rtcpPort = t->rtcpSocket.GetLocalPort();
    }
    return 0;
}

int32_t RTPSERVER::GetFirstSequence(int32_t track) const {
    const RTPSERVERTRACK* t = trackOf(track);
    return t != nullptr ? t->firstSequence : -1;
}

uint32_t RTPSERVER::GetFirstTimestamp(int32_t track) const {
    const RTPSERVERTRACK* t = trackOf(track);
    // 0 is also a possible first timestamp; a caller that has to tell a missing track apart needs
    // HasTrack.
    return t != nullptr ? t->firstTimestamp : 0;
}

int RTPSERVER::HasTrack(int32_t track) const {
    return trackOf(track) != nullptr ? 1 : 0;
}

// The ring belongs to the track, not to the server, so replacing the track means setting the ring
// again. The pointer is borrowed and not freed here.
int RTPSERVER::SetFrameRing(int32_t track, MBUFFER* ring) {
    RTPSERVERTRACK* t = trackOf(track);
    if (t == nullptr) {
        return -1;
    }
    t->ring = ring;
    return 0;
}

MBUFFER* RTPSERVER::GetFrameRing(int32_t track) const {
    const RTPSERVERTRACK* t = trackOf(track);
    return t != nullptr ? t->ring : nullptr;
}

// Returns 1 when the step got a packet or batch on its way, otherwise 0. The executor adds these
// up to decide whether it may sleep.
int RTPSERVER::Step(int32_t trackIndex) {
    if (trackIndex < 0 || trackIndex > 1) {
        KXWLogPrint(kLogModule, 1, "Invalid RTPSession Index %d!\n", trackIndex);
        return 0;
    }
    RTPSERVERTRACK* track = m_tracks[trackIndex];
    if (m_playing.load() == 0 || track == nullptr || track->valid == 0 || track->ring == nullptr) {
        return 0;
    }
    if (m_interleaved == 0) {
        // The player's reports are read so that they do not pile up, and not used.
        track->rtcpSocket.RecvByteBuffer(&track->rtcpRecv);
    }
    return SendStep(track);
}

// Builds at most one packet per call, so that one server with a large frame does not hold up the
// others. The order matters: leftover bytes first, then a batch whose frame has ended, and only
// then a new packet.
int RTPSERVER::SendStep(RTPSERVERTRACK* track) {
    // A packet or report the connection took only in part goes on first: nothing else may be
    // written to the connection before its last byte.
    if (KXWByteBufferRemaining(&track->pending) > 0) {
        const int result = SendPending(track);
        m_sentComplete = result == 1 ? 1 : 0;
        // A report is sent through the same pending buffer, so it may only be started once that
        // buffer is empty.
        if (result == 1) {
            MaybeSendReport(track);
        }
        return result == 1 ? 1 : 0;
    }
    // With fewer than two frames the check below would return before Packetize, and the gathered
    // packets would wait for the next frame.
    if (track->batchLength > 0 && (track->inProgress == 0 || MBUFFERCount(track->ring) < 2)) {
        // The frame of the gathered packets goes no further (dropped or given up): what was
        // gathered goes out now.
        const int result = SendBatch(track, false);
        m_sentComplete = result == 1 ? 1 : 0;
        if (result == 1) {
            MaybeSendReport(track);
        }
        return result == 1 ? 1 : 0;
    }
    // A frame is started or continued only while another one stands behind it, so the newest frame
    // waits until its successor arrives.
    if (MBUFFERCount(track->ring) < 2) {
        return 0;
    }
    if (track->inProgress == 0) {
        const int prepared = PrepareFrame(track);
        if (prepared == -3) {
            return 0;
        }
        // The frame carries nothing to send or is unusable. Marking it finished lets the owner's
        // front frame be removed instead of being examined again at every step.
        if (prepared == -1) {
            FinishFrame(track, 1);
            return 0;
        }
    }
    // 2 means more fragments follow, 0 that this was the frame's last packet, -1 that the frame
    // cannot be sent.
    const int built = Packetize(track);
    int sent = 0;
    // A multicast server that is not the leader still builds packets and moves through the frame
    // but sends nothing, since the leader's packets reach the whole group.
    if (built >= 0 && (m_multicast == 0 || m_leader != 0)) {
        // Inside a fragmented frame the next fragment follows at once: on a shared connection
        // the fragments are gathered and go out with the frame's last packet, one send call
        // and one wake-up of the player per frame instead of one per packet.
        sent = SendPacket(track, built == 2);
    }
    m_sentComplete = sent == 1 ? 1 : 0;
    // The frame is finished when its last packet is built, even if the connection took only part
    // of that packet: the rest continues from pending at the next step.
    if (built == 0 || built == -1) {
        FinishFrame(track, 1);
    }
    return sent == 1 ? 1 : 0;
}

// Takes the ring's front frame and sets up how Packetize will cut it. Returns 0 when it is ready,
// -1 when it is to be finished unsent, and -3 when there is no new frame.
int RTPSERVER::PrepareFrame(RTPSERVERTRACK* track) {
    MBUFFER* ring = track->ring;
    MBUFFERFrameInfo* info = MBUFFERFrontInfo(ring);
    const uint8_t* data = MBUFFERFrontData(ring);
    const int32_t size = MBUFFERFrontSize(ring);
    if (info == nullptr || (info == track->lastInfo && data == track->lastData)) {
        // Already sent; the owner of the source has not removed it yet.
        return -3;
    }
    // Set before the checks below, because FinishFrame remembers these pointers. Without them a
    // rejected frame would not be recognized as done.
    track->frameInfo = info;
    track->frameData = data;
    track->frameSize = size;
    track->offset = 0;
    track->fragmented = 0;
    if (track->trackIndex == 0 && MBUFFERFrameGetType(info) == kMediaTypeConfig) {
        // The audio header frame: four 32-bit values, the clock rate first.
        if (data != nullptr && size >= 4) {
            int32_t rate = 0;
            // Copied rather than read through a cast pointer, as the frame data need not be
            // aligned for a 32-bit value. The new rate applies to the frames after this one.
            std::memcpy(&rate, data, sizeof(rate));
            if (rate > 0) {
                track->clockRate = rate;
            }
        }
        return -1;
    }
    // Reached only after the header frame has returned, so the origin is the time of a media
    // frame.
    if (track->firstFrameTime < 0) {
        track->firstFrameTime = info->timestamp;
    }
    const int64_t timeBase = MBUFFERGetTimeBase(ring) > 0 ? MBUFFERGetTimeBase(ring) : 90000;
    const int64_t elapsed = info->timestamp >= 0 && track->firstFrameTime >= 0
                                ? info->timestamp - track->firstFrameTime
                                : 0;
    // Converts ring time to RTP clock units. With a time base of 90000 and a 16000 Hz clock, 4500
    // elapsed units become 4500 * 16000 / 90000 = 800. Multiplying before dividing keeps the
    // precision, and the cast to 32 bits lets the timestamp wrap.
    track->timestamp =
        static_cast<uint32_t>(elapsed * track->clockRate / timeBase) + track->firstTimestamp;
    // Audio is never split: a frame is one packet, and Packetize checks its codec and size.
    if (track->trackIndex == 0) {
        track->startBit = 1;
        track->endBit = 1;
        track->inProgress = 1;
        return 0;
    }
    const int32_t codec = m_videoCodec;
    // A track with another codec passes unexamined; Packetize then answers -1 and the frame is
    // finished unsent.
    if (codec == kRtpCodecH264 || codec == kRtpCodecH265) {
        const int32_t start = startCodeLength(data, size);
        int32_t type = 0;
        if (codec == kRtpCodecH264) {
            type = kx_h264_first_nal_type(data, size);
            track->nalHeader = kx_h264_first_nal_header(data, size);
        } else {
            type = kx_h265_first_nal_type(data, size);
            track->nalHeader = kx_h265_first_nal_header(data, size);
        }
        // A NAL unit header is one byte in H.264 and two in H.265. The size check makes sure that
        // it is present behind the start code before the offsets count on it.
        const int32_t headerBytes = codec == kRtpCodecH264 ? 1 : 2;
        if (start == 0 || size < start + headerBytes ||
            (codec == kRtpCodecH264 && (type < 1 || type > 12)) ||
            (codec == kRtpCodecH265 && (type < 1 || type > 40))) {
            return -1;
        }
        track->nalType = type;
        // Has to agree with the room computed in Packetize: a frame judged to fit here is written
        // there as a single packet without another size check.
        const int32_t room = kRtpServerPacketSize - kRtpServerHeaderSize - (m_interleaved ? 4 : 0);
        if (size - start > room) {
            // The NAL header is skipped because the fragment headers carry its contents. Behind a
            // 4-byte start code the offset is 5 for H.264 and 6 for H.265; an unfragmented frame
            // starts at 4 and keeps its header.
            track->fragmented = 1;
            track->offset = start + headerBytes;
            track->startBit = 1;
            track->endBit = 0;
        } else {
            track->offset = start;
            track->startBit = 1;
            track->endBit = 1;
        }
    }
    track->inProgress = 1;
    return 0;
}

// Builds the next packet of the current frame. Sequence number, offset and start bit move on only
// after the packet is written, so a failure uses up no sequence number.
int RTPSERVER::Packetize(RTPSERVERTRACK* track) {
    if (track == nullptr || track->inProgress == 0) {
        return -3;
    }
    RTPPACKET& packet = track->packet;
    packet.SetExtensionFlag(0);
    packet.SetPayloadType(track->payloadType);
    packet.SetTimestamp(track->timestamp);
    packet.SetSsrc(track->ssrc);
    packet.SetCsrcCount(0);
    // The packet object is reused, so the fragment headers of the packet before are cleared here
    // and set again only for a fragment.
    packet.SetFuIndicator(0);
    packet.SetH265PayloadHeader(0);
    const int32_t prefixLength = m_interleaved ? kRtspInterleavedHeader : 0;
    const int32_t room = kRtpServerPacketSize - kRtpServerHeaderSize - prefixLength;
    int32_t payloadLength = 0;
    int32_t fuBytes = 0;
    int result = 0;

    if (track->trackIndex == 0) {
        if (m_audioCodec != kRtpServerCodecPcma && m_audioCodec != kRtpServerCodecPcmu) {
            // Nothing to packetize it with: the frame leaves the ring unsent, so a source of
            // another audio codec never stalls its ring.
            return -1;
        }
        // There is no fragmentation for audio, so a frame that does not fit in one packet is
        // dropped with a log entry.
        if (track->frameSize <= 0 || track->frameSize > room) {
            KXWLogPrint(kLogModule, 2, "RTP Server: audio frame of %d bytes not sent\n",
                        track->frameSize);
            return -1;
        }
        packet.SetMarker(1);
        packet.SetFragmented(0);
        payloadLength = track->frameSize;
        track->offset = 0;
        result = 0;
    } else {
        const int32_t codec = m_videoCodec;
        if (codec != kRtpCodecH264 && codec != kRtpCodecH265) {
            return -1;
        }
        const bool parameterSet = isParameterSet(codec, track->nalType);
        if (track->fragmented == 0) {
            packet.SetFragmented(0);
            // The marker tells the player that a picture is complete. Parameter sets go ahead of a
            // picture and therefore leave it clear.
            packet.SetMarker(parameterSet ? 0 : 1);
            payloadLength = track->frameSize - track->offset;
            result = 0;
        } else {
            if (parameterSet) {
                KXWLogPrint(kLogModule, 2,
                            codec == kRtpCodecH264 ? "Error SPS/PPS, NAL type %d\n"
                                                   : "Error VPS/SPS/PPS, NAL type %d\n",
                            track->nalType);
                return -1;
            }
            // H.264 needs an FU indicator and an FU header, one byte each; H.265 a two-byte
            // payload header and a one-byte FU header.
            fuBytes = codec == kRtpCodecH264 ? 2 : 3;
            const int32_t remaining = track->frameSize - track->offset;
            // Fills the packet or takes what is left. If room were 1400, 3000 remaining H.264
            // bytes would go out as 1398, 1398 and 204, with results 2, 2 and 0.
            payloadLength = remaining < room - fuBytes ? remaining : room - fuBytes;
            const int32_t end = track->offset + payloadLength >= track->frameSize ? 1 : 0;
            track->endBit = end;
            packet.SetFragmented(1);
            if (codec == kRtpCodecH264) {
                // Keeps the top three bits of the NAL header (forbidden bit and reference
                // importance) and puts type 28, FU-A, in place of the type: 0x65 becomes 0x7C.
                packet.SetFuIndicator(static_cast<uint8_t>((track->nalHeader & 0xE0) | 28));
            } else {
                // 0x81FF clears the six type bits and keeps layer and temporal id; type 49 marks a
                // fragmentation unit. A header of 0x2601 (type 19) becomes 0x6201.
                packet.SetH265PayloadHeader(
                    static_cast<uint16_t>((track->nalHeader & 0x81FF) | (49 << 9)));
            }
            // Start flag, end flag and the original type, from which the player restores the NAL
            // header. For H.264 type 5 the first fragment has 0x85, a middle one 0x05 and the last
            // 0x45.
            packet.SetFuHeader(static_cast<uint8_t>((track->startBit << 7) | (end << 6) |
                                                    (track->nalType & 0x3F)));
            packet.SetMarker(end);
            result = end ? 0 : 2;
        }
    }

    uint8_t prefix[kRtspInterleavedHeader];
    if (prefixLength > 0) {
        // The length in the prefix counts the RTP packet alone, without the prefix itself.
        RtspWriteInterleavedHeader(track->rtpChannel,
                                   kRtpServerHeaderSize + fuBytes + payloadLength, prefix);
    }
    packet.SetSequence(track->sequence);
    // On a connection the packet is written where it goes in the batch, so that gathering it
    // copies nothing: every packet's bytes were copied a second time, once per client.
    if (m_interleaved && track->batch != nullptr) {
        // Writing at the start of the batch cannot overwrite bytes still waiting in pending,
        // because SendStep gets to Packetize only when pending is empty.
        uint8_t* at = track->batch.get() + track->batchLength;
        if (track->batchLength + kRtpServerPacketSize > kRtpServerBatchSize) {
            // No room behind the gathered packets (the batch goes out before that): a buffer
            // of its own, never bytes of the batch.
            at = nullptr;
        }
        if ((at == nullptr || packet.GetData() != at) &&
            packet.Attach(at, kRtpServerPacketSize) != 0) {
            return -1;
        }
    }
    if (packet.Write(prefix, prefixLength, track->frameData + track->offset, payloadLength) < 0) {
        return -1;
    }
    // RTP sequence numbers have 16 bits: 65535 is followed by 0.
    track->sequence = (track->sequence + 1) & 0xFFFF;
    track->offset += payloadLength;
    track->startBit = 0;
    return result;
}

// Hands the pending bytes to the connection. Returns 1 when they are all gone, -3 when the rest
// has to wait for a later step, and -1 when there is no session or it failed.
int RTPSERVER::SendPending(RTPSERVERTRACK* track, bool moreFollows) {
    if (m_session == nullptr) {
        return -1;
    }
    // The session thread may be writing a reply: try again on the next step rather than hold
    // up every other session behind this connection.
    if (KXWMutexTryLock(m_session->GetLock()) != 0) {
        return -3;
    }
    const int result = m_session->SendByteBuffer(&track->pending, moreFollows);
    // Set only when some bytes have left and others have not, so the connection stands inside a
    // packet. StepList then no longer waits for this server before removing a frame.
    m_partial = result == -3 && KXWByteBufferGetPos(&track->pending) > 0 ? 1 : 0;
    KXWMutexUnlock(m_session->GetLock());
    if (result == 0) {
        return 1;
    }
    if (result == -3) {
        return -3;
    }
    // The failure stays recorded until Init clears the status.
    m_status = -2;
    return -1;
}

// Three ways out: fragments are gathered in the batch, a lone interleaved packet goes directly
// from its own buffer, and a UDP packet is sent as one datagram.
int RTPSERVER::SendPacket(RTPSERVERTRACK* track, bool moreFollows) {
    RTPPACKET& packet = track->packet;
    const int32_t length = packet.GetLength();
    const int32_t prefixLength = m_interleaved ? kRtspInterleavedHeader : 0;
    int result = 1;
    if (m_interleaved && track->batch != nullptr && (moreFollows || track->batchLength > 0)) {
        uint8_t* at = track->batch.get() + track->batchLength;
        // Packetize normally wrote the packet at this very place; it is copied only when it had to
        // use a buffer of its own.
        if (packet.GetData() != at) {
            std::memmove(at, packet.GetData(), static_cast<size_t>(length));
        }
        track->batchLength += length;
        ++track->packetCount;
        track->octetCount += static_cast<uint32_t>(length - prefixLength);
        // Goes on gathering only while another packet of full size would fit. With packets of 1500
        // and a batch of 5000 bytes, 3000 gathered bytes wait for more, while 4500 are sent now.
        if (moreFollows && track->batchLength + kRtpServerPacketSize <= kRtpServerBatchSize) {
            // Taken whole; it leaves with the packets after it.
            return 1;
        }
        result = SendBatch(track, moreFollows);
        if (result == 1) {
            MaybeSendReport(track);
        }
        return result;
    }
    if (m_interleaved) {
        KXWByteBufferInit(packet.GetData(), 0, length, length, &track->pending);
        result = SendPending(track, moreFollows);
    } else {
        // A datagram leaves nothing to continue, so result stays 1 and pending is not used.
        track->rtpSocket.Send(packet.GetData(), length);
    }
    if (result == -1) {
        return -1;
    }
    // A packet that has to wait (-3) is counted now as well: it is already in pending, and
    // SendStep does not count it again when it completes.
    ++track->packetCount;
    track->octetCount += static_cast<uint32_t>(length - prefixLength);
    if (result == 1) {
        MaybeSendReport(track);
    }
    return result;
}

int RTPSERVER::SendBatch(RTPSERVERTRACK* track, bool moreFollows) {
    const int32_t length = track->batchLength;
    // Cleared before sending because pending now covers these bytes. If only part of them goes
    // out, SendStep continues from pending and does not send the batch a second time.
    track->batchLength = 0;
    KXWByteBufferInit(track->batch.get(), 0, length, length, &track->pending);
    return SendPending(track, moreFollows);
}

// Sends a sender report once the interval has passed. On a connection it may be called only with
// pending empty, directly after a whole packet or batch has gone out.
void RTPSERVER::MaybeSendReport(RTPSERVERTRACK* track) {
    const uint64_t now = m_clock();
    if (now - track->lastReport < kRtpServerReportIntervalMs) {
        return;
    }
    KXWByteBuffer* out = &track->rtcp.buffer;
    KXWByteBufferRewind(out);
    out->end = 0;
    const int32_t prefixLength = m_interleaved ? kRtspInterleavedHeader : 0;
    // Leaves space for the interleaved prefix, which is filled in below when the length of the
    // report is known.
    KXWByteBufferSeek(prefixLength, out);
    RTCPSENDERINFO info;
    info.ssrc = track->ssrc;
    info.ntpSeconds = static_cast<uint32_t>(now / 1000);
    info.ntpFraction = 0;
    info.rtpTimestamp = track->timestamp;
    info.packetCount = track->packetCount;
    info.octetCount = track->octetCount;
    // The sender report comes first and the source description with the CNAME second, the order
    // RTCP requires in a compound packet. If either fails, lastReport stays unchanged and the next
    // call tries again.
    if (RtcpWriteSenderReport(&info, 0, nullptr, &track->rtcp) != 0 ||
        RtcpWriteSdes(track->ssrc, kSdesCname, kCname, 3, &track->rtcp) != 0) {
        return;
    }
    const int32_t total = KXWByteBufferGetPos(out);
    out->end = total;
    track->lastReport = now;
    if (m_interleaved) {
        RtspWriteInterleavedHeader(track->rtcpChannel, total - prefixLength, out->data);
        KXWByteBufferInit(out->data, 0, total, total, &track->pending);
        // The result is not needed: whatever the connection did not take stays in pending and
        // leaves at the next step.
        SendPending(track);
    } else {
        track->rtcpSocket.Send(out->data, total);
    }
}

void RTPSERVER::FinishFrame(RTPSERVERTRACK* track, int /*removeFromRing*/) {
    // The frame stays in the ring: the executor removes it for the owner of the source once no
    // other server of the source is still sending it.
    track->lastInfo = track->frameInfo;
    // PrepareFrame and HasFinishedFront recognize the finished frame by these two pointers
    // together.
    track->lastData = track->frameData;
    track->inProgress = 0;
}

// True only while the frame being sent is still at the front of the ring, which is when removing
// the front would take it away from this server.
int RTPSERVER::IsInsideFrontFrame(int32_t trackIndex) const {
    const RTPSERVERTRACK* track = trackOf(trackIndex);
    if (track == nullptr || track->inProgress == 0 || track->ring == nullptr) {
        return 0;
    }
    return track->frameInfo == MBUFFERFrontInfo(track->ring) ? 1 : 0;
}

// A front frame that this server has not begun yet gives false, which keeps StepList from removing
// a frame its owner has not handled.
bool RTPSERVER::HasFinishedFront(int32_t trackIndex) const {
    const RTPSERVERTRACK* track = trackOf(trackIndex);
    if (track == nullptr || track->ring == nullptr || track->inProgress != 0) {
        return false;
    }
    const MBUFFERFrameInfo* front = MBUFFERFrontInfo(track->ring);
    return front != nullptr && front == track->lastInfo &&
           MBUFFERFrontData(track->ring) == track->lastData;
}

int RTPSERVER::HasPartialSend() const {
    return m_partial.load();
}

// Drops the fragments not built yet. Packets already gathered leave at the next step, and a partly
// sent one is still completed from pending, so the connection stays at a packet boundary.
void RTPSERVER::AbandonFrame(int32_t trackIndex) {
    RTPSERVERTRACK* track = trackOf(trackIndex);
    if (track != nullptr && track->inProgress != 0) {
        FinishFrame(track, 0);
    }
}

int RTPSERVER::ProcessRtcp(int32_t trackIndex, const uint8_t* /*data*/, int32_t /*length*/) {
    // Receiver reports of the player are not used.
    return trackOf(trackIndex) != nullptr ? 0 : -1;
}

void RTPSERVER::RemoveTrack(int32_t trackIndex) {
    RTPSERVERTRACK* track = trackOf(trackIndex);
    if (track != nullptr) {
        track->rtpSocket.Close();
        track->rtcpSocket.Close();
        delete track;
        m_tracks[trackIndex] = nullptr;
    }
}

// Init and the destructor both come through here; cleared pointers make a repeated call harmless.
// m_partial is reset because the pending bytes go with the tracks.
void RTPSERVER::Release() {
    m_partial = 0;
    for (RTPSERVERTRACK*& track : m_tracks) {
        if (track != nullptr) {
            track->rtpSocket.Close();
            track->rtcpSocket.Close();
            track->packet.Release();
            track->rtcp.Release();
            delete track;
            track = nullptr;
        }
    }
}

// ---- RTPSERVEREXECUTOR ----

RTPSERVEREXECUTOR::RTPSERVEREXECUTOR(int startThread)
    : m_lists{}, m_serverCount(0), m_lock(nullptr), m_started(0) {
    // Created even without a thread, since Register and StepAll take the lock in either case.
    KXWMutexCreate(&m_lock);
    if (startThread == 0) {
        return;
    }
    if (Start() == 0) {
        m_started = 1;
        KXWLogPrint(kLogModule, 1, "RTPSERVEREXECUTOR Thread Start\n");
    } else {
        KXWLogPrint(kLogModule, 2, "Failed to create RTPSERVEREXECUTOR Thread\n");
    }
}

RTPSERVEREXECUTOR::~RTPSERVEREXECUTOR() {
    // The thread has to end before the lock is destroyed, because its passes take that lock.
    StopAndJoin();
    KXWMutexDestroy(&m_lock);
}

int RTPSERVEREXECUTOR::StopAndJoin() {
    if (m_started == 0) {
        return 0;
    }
    Stop();
    // Cleared before joining, so a second call returns 0 at once, even after a failed join.
    m_started = 0;
    if (Join() != 0) {
        KXWLogPrint(kLogModule, 2, "Failed to join RTPSERVEREXECUTOR Thread\n");
        return -1;
    }
    return 0;
}

int RTPSERVEREXECUTOR::Lock() {
    return KXWMutexLock(&m_lock);
}

int RTPSERVEREXECUTOR::Unlock() {
    return KXWMutexUnlock(&m_lock);
}

RTPSERVER* RTPSERVEREXECUTOR::GetServer(int32_t source, int32_t slot) const {
    if (source < 0 || source >= kRtpServerSourceCount || slot < 0 || slot >= kRtpServerSlots) {
        return nullptr;
    }
    return m_lists[source][slot];
}

// Fills a source's list from the highest slot downwards. The first server therefore gets the last
// slot and becomes the owner, and later ones line up below it in order of arrival.
int RTPSERVEREXECUTOR::Register(int32_t source, RTPSERVER* server) {
    if (source < 0 || source >= kRtpServerSourceCount || server == nullptr) {
        return -1;
    }
    KXWLogPrint(kLogModule, 1, "RTSP: RegisterRTPServer, curent iServerNum %d\n", m_serverCount);
    Lock();
    const bool video = source != kRtpServerSourceAudio;
    // The count covers the video sources together, so they share one limit; audio servers are
    // limited only by the slots of their own list.
    if (video && m_serverCount >= kRtpServerSlots) {
        Unlock();
        return -1;
    }
    int32_t slot = kRtpServerSlots - 1;
    while (slot >= 0 && m_lists[source][slot] != nullptr) {
        --slot;
    }
    if (slot < 0) {
        Unlock();
        return -1;
    }
    m_lists[source][slot] = server;
    if (video) {
        ++m_serverCount;
        if (slot == kRtpServerSlots - 1) {
            server->SetVideoOwner(1);
        }
    } else if (slot == kRtpServerSlots - 1) {
        server->SetAudioOwner(1);
    }
    Unlock();
    KXWLogPrint(kLogModule, 1,
                "RTSP: RTP Server registered to source %d IfVideoResourceOwner %d "
                "IfAudioResourceOwner %d\n",
                source, server->IsVideoOwner(), server->IsAudioOwner());
    return 0;
}

// Takes no lock itself, unlike Register, so the caller has to hold Lock while the executor thread
// may be stepping the lists.
int RTPSERVEREXECUTOR::Unregister(int32_t source, RTPSERVER* server) {
    if (source < 0 || source >= kRtpServerSourceCount || server == nullptr) {
        return -1;
    }
    int32_t slot = -1;
    for (int32_t i = 0; i < kRtpServerSlots; ++i) {
        if (m_lists[source][i] == server) {
            slot = i;
            break;
        }
    }
    if (slot < 0) {
        KXWLogPrint(kLogModule, 2, "RTPSERVEREXECUTOR unexpected RTP Server\n");
        return -1;
    }
    const bool video = source != kRtpServerSourceAudio;
    KXWLogPrint(kLogModule, 1, "RTSP: UnRegisterRTPServer, VideoOwner %d AudioOwner %d\n",
                server->IsVideoOwner(), server->IsAudioOwner());
    m_lists[source][slot] = nullptr;
    // The list is packed, so the slot below holds the next server in order of arrival. It inherits
    // the ownership and then moves up into the freed slot.
    RTPSERVER* heir = slot > 0 ? m_lists[source][slot - 1] : nullptr;
    if (video && server->IsVideoOwner() != 0) {
        server->SetVideoOwner(0);
        if (heir != nullptr) {
            heir->SetVideoOwner(1);
            KXWLogPrint(kLogModule, 1, "Migrate video ownership succeed\n");
        }
    }
    if (!video && server->IsAudioOwner() != 0) {
        server->SetAudioOwner(0);
        if (heir != nullptr) {
            heir->SetAudioOwner(1);
            KXWLogPrint(kLogModule, 1, "Migrate audio ownership succeed\n");
        }
    }
    if (video) {
        --m_serverCount;
    }
    // Keep the list packed towards its highest slot.
    for (int32_t i = slot; i > 0; --i) {
        m_lists[source][i] = m_lists[source][i - 1];
    }
    m_lists[source][0] = nullptr;
    KXWLogPrint(kLogModule, 1, "RTSP: UnRegisterRTPServer, left iServerNum: %d\n", m_serverCount);
    return 0;
}

// Steps the servers of one source once, then removes the shared front frame if nobody still needs
// it.
void RTPSERVEREXECUTOR::StepList(int32_t source, int* sent) {
    const int32_t trackIndex = source == kRtpServerSourceAudio ? 0 : 1;
    bool leaderChosen = false;
    RTPSERVER* owner = nullptr;
    for (int32_t slot = 0; slot < kRtpServerSlots; ++slot) {
        RTPSERVER* server = m_lists[source][slot];
        if (server == nullptr) {
            continue;
        }
        // The leader is chosen anew on each pass and before the step, so when it leaves, the next
        // multicast server takes over on the following pass.
        if (server->IsMulticast() != 0 && !leaderChosen) {
            server->SetLeader();
            leaderChosen = true;
        } else {
            server->ClearLeader();
        }
        *sent += server->Step(trackIndex);
        if ((trackIndex == 1 ? server->IsVideoOwner() : server->IsAudioOwner()) != 0) {
            owner = server;
        }
    }
    // Without an owner the source's frames are not removed here.
    if (owner == nullptr) {
        return;
    }
    // The owner removes the oldest frame once it has finished it. A server of the same source
    // that is still part-way through that frame and making progress is waited for (its
    // packets point into the frame); one blocked by its connection gives the frame up.
    MBUFFER* ring = owner->GetFrameRing(trackIndex);
    if (ring == nullptr || MBUFFERCount(ring) < 1 || owner->IsInsideFrontFrame(trackIndex) != 0) {
        return;
    }
    if (!owner->HasFinishedFront(trackIndex)) {
        return;
    }
    for (int32_t slot = 0; slot < kRtpServerSlots; ++slot) {
        RTPSERVER* server = m_lists[source][slot];
        // Only servers reading the same ring count. One that has not begun the front frame is not
        // waited for and misses it.
        if (server != nullptr && server != owner && server->GetFrameRing(trackIndex) == ring &&
            server->IsInsideFrontFrame(trackIndex) != 0 && server->HasPartialSend() == 0) {
            return;
        }
    }
    // A separate loop, so that no server gives up its frame while another one still makes the
    // removal wait.
    for (int32_t slot = 0; slot < kRtpServerSlots; ++slot) {
        RTPSERVER* server = m_lists[source][slot];
        if (server != nullptr && server != owner && server->GetFrameRing(trackIndex) == ring &&
            server->IsInsideFrontFrame(trackIndex) != 0) {
            server->AbandonFrame(trackIndex);
        }
    }
    MBUFFERPop(ring);
}

int RTPSERVEREXECUTOR::StepAll() {
    int sent = 0;
    // Held for the whole pass, so Register cannot change the lists while servers are being
    // stepped.
    Lock();
    for (int32_t source = 0; source < kRtpServerSourceCount; ++source) {
        StepList(source, &sent);
    }
    Unlock();
    return sent;
}

int RTPSERVEREXECUTOR::Run() {
    KXWLogPrint(kLogModule, 1, "RTSP: start to send data via RTP Server\n");
    while (IsRunning() != 0) {
        if (StepAll() == 0) {
            // Sleeps only after a pass in which nothing was sent, and with the lock released, so
            // that other threads can register servers meanwhile.
            KXWSleep(kIdleSleepMs);
        }
    }
    KXWLogPrint(kLogModule, 1, "RTSP: stop to send data\n");
    return 0;
}
