/*
 * Receives an audio and a video RTP track, over UDP sockets or interleaved in an RTSP connection,
 * and writes their frames into rings the caller supplies. Set-up runs Create, SetCodecs, SetPeers
 * or SetInterleavedChannels, then SetFrameRings; packets are refused until a ring is bound. Both
 * transports meet in processPacketLocked, which writes a packet straight to the ring or, for UDP,
 * may pass it through the reorder buffer. Acknowledgements and receiver reports are sent from that
 * same path, without a timer. Public entry points take lock_, while helpers such as SendAck,
 * SendReport and WriteParameterSets expect it to be held.
 */
#include "net/rtp/kxrtprecvsession.h"

#include <algorithm>
#include <cstring>

#include "net/rtsp/kxsdp.h"
#include "util/net/kxtcpclient.h"
#include "util/net/kxudpclient.h"
#include "util/base/kxwclock.h"
#include "util/base/kxwlog.h"

namespace {

constexpr int kLogModule = 16;
constexpr int kLogModuleSocket = 3;
constexpr int kLevelError = 2;
constexpr int kLevelDebug = 3;

constexpr int32_t kReorderAreaSize = 1500000;
constexpr int32_t kPunchLength = 10;
constexpr uint64_t kAckIntervalMs = 100;
// Compared with a strict greater-than, so a report becomes due once 5000 ms have passed.
constexpr uint64_t kReportIntervalMs = 4999;
// A ring that stays full drops every packet: the log names the drops once a second at most.
constexpr uint64_t kDropLogIntervalMs = 1000;
// While less than this has passed, data away from the seek target is dropped; from 3001 ms on, a
// packet with any known time ends the wait.
constexpr uint64_t kSeekGraceMs = 3001;
constexpr int64_t kSeekWindowSeconds = 12;
constexpr int64_t kTimestampJumpSeconds = 10;
// The limit itself is still accepted: a packet is refused when the ring already holds 122 frames
// or more.
constexpr int32_t kTcpRingFrameLimit = 121;
constexpr int32_t kInterleavedHeaderLength = 4;
constexpr int32_t kTcpSendTries = 100;
constexpr uint32_t kDefaultVideoClock = 90000;
constexpr uint32_t kDefaultAudioClock = 8000;

const char* mediaName(int32_t track) {
    return track == kRtpRecvTrackAudio ? "audio" : "video";
}

// The ring's newest frame carries the key bit.
bool newestIsKey(MBUFFER* ring) {
    if (MBUFFERCount(ring) == 0) {
        return false;
    }
    const MBUFFERFrameInfo* info = MBUFFERBackInfo(ring);
    return info != nullptr && MBUFFERFrameGetBit28(info) != 0;
}

// The RTCP writers append, which lets SendReport put two packets into one compound. The buffer
// therefore has to be emptied before a new message, or the previous one would go out again in
// front of it.
void rewind(RTCPBUFFER* rtcp) {
    rtcp->buffer.pos = 0;
    rtcp->buffer.end = 0;
}

}  // namespace

// ---------------------------------------------------------------- RTPRECVCHANNEL

RTPRECVCHANNEL::RTPRECVCHANNEL() = default;

RTPRECVCHANNEL::~RTPRECVCHANNEL() {
    Release();
}

// Over TCP the track gets no sockets and no receive buffers, as its packets wrap the caller's
// bytes, and the reorder area has size 0. A failure can leave the track partly built; the session
// then discards it, and the destructor frees what exists.
int RTPRECVCHANNEL::Create(int32_t tcp) {
    overTcp = tcp ? 1 : 0;
    if (!overTcp) {
        rtpSocket = std::make_unique<KX_UDPCLIENT>();
        rtcpSocket = std::make_unique<KX_UDPCLIENT>();
        if (rtpSocket->Create(0, 0) != 0 || rtcpSocket->Create(0, 0) != 0) {
            return -1;
        }
        rtpSocket->SetTimeout(kRtpRecvSocketTimeoutMs, 1);
        rtcpSocket->SetTimeout(kRtpRecvSocketTimeoutMs, 1);
        if (packet.Attach(nullptr, kRtpRecvPacketSize) != 0 ||
            rtcpRecv.Init(nullptr, kRtpRecvRtcpSize) != 0 || reorder.Init(kReorderAreaSize) != 0) {
            return -1;
        }
    } else if (reorder.Init(0) != 0) {
        return -1;
    }
    // Needed for both transports, since receiver reports are sent over TCP as well.
    if (rtcpSend.Init(nullptr, kRtpRecvRtcpSize) != 0) {
        return -1;
    }
    const uint64_t now = KXWGetTickCount();
    // Both timers start now, so the first report waits a full interval, and the first ACK does too
    // unless its list fills sooner.
    lastAckTime = now;
    lastReportTime = now;
    lastSsrc = 0;
    ownSsrc = 0;
    ackCount = 0;
    ackKept = 0;
    // 0 stands for "not known yet": the first packet accepted past the seek wait then supplies the
    // base.
    baseTimestamp = 0;
    // Chosen so that a first unit at relative time 0 lies just 1 tick ahead (0 - 0xFFFFFFFF wraps
    // to 1) and is not taken for a timestamp jump.
    lastRelativeTimestamp = 0xFFFFFFFF;
    currentUtc = -1;
    utcReferenceSecond = -1;
    utcReferenceTimestamp = -1;
    markerFlagA = markerFlagB = 0;
    lastSequence = -1;
    lastFrameComplete = 0;
    pictureTimestamp = -1;
    stats = RTPSOURCESTATS{};
    droppedPackets = 0;
    droppedPacketsLogged = 0;
    lastDropLogTime = 0;
    dropLogged = 0;
    sdes = Sdes{};
    rtpChannel = rtcpChannel = 0;
    inSync = 0;
    keyFrameSeen = 0;
    return 0;
}

void RTPRECVCHANNEL::Release() {
    packet.Release();
    rtcpRecv.Release();
    rtcpSend.Release();
    if (rtpSocket) {
        rtpSocket->Close();
        rtpSocket.reset();
    }
    if (rtcpSocket) {
        rtcpSocket->Close();
        rtcpSocket.reset();
    }
    reorder.Release();
    // The ring belongs to the caller and is only let go here.
    ring = nullptr;
}

// ---------------------------------------------------------------- RTPRECVSESSION

RTPRECVSESSION::RTPRECVSESSION() {
    KXWMutexCreate(&lock_);
}

RTPRECVSESSION::~RTPRECVSESSION() {
    Destroy();
    KXWMutexDestroy(&lock_);
}

// Bit 0 of the mask asks for audio and bit 1 for video, matching the track indexes. Tracks of an
// earlier Create are released even when the new mask leaves them out.
int RTPRECVSESSION::Create(int32_t overTcp, int32_t mediaMask) {
    KXWMutexGuard guard(&lock_);
    overTcp_ = overTcp ? 1 : 0;
    status_.store(0, std::memory_order_release);
    receivedBytes_.store(0, std::memory_order_relaxed);
    droppedPackets_.store(0, std::memory_order_relaxed);
    seekUtc_ = -1;
    seekTick_ = 0;
    for (int32_t t = 0; t < 2; ++t) {
        if (tracks_[t]) {
            tracks_[t]->Release();
            tracks_[t].reset();
        }
        if ((mediaMask & (1 << t)) == 0) {
            continue;
        }
        tracks_[t] = std::make_unique<RTPRECVCHANNEL>();
        if (tracks_[t]->Create(overTcp_) != 0) {
            // One failing track takes the other with it, so the caller never gets a half-created
            // session.
            for (auto& track : tracks_) {
                track.reset();
            }
            return -1;
        }
    }
    return 0;
}

// Has to run before SetFrameRings, which hands the codec, the clock rate and the parameter sets
// gathered here to the rings. A clock rate missing from the description falls back to 8000 for
// audio and 90000 for video.
void RTPRECVSESSION::SetCodecs(int32_t audioCodec, int32_t videoCodec, const SDPINFO& sdp) {
    KXWMutexGuard guard(&lock_);
    if (RTPRECVCHANNEL* a = tracks_[kRtpRecvTrackAudio].get()) {
        a->codec = audioCodec;
        a->clockRate =
            sdp.audioClockRate > 0 ? static_cast<uint32_t>(sdp.audioClockRate) : kDefaultAudioClock;
        if (audioCodec == kRtpCodecAac) {
            aacModeFlag_ = sdp.aacMode[0] != '\0' ? 1 : 0;
            std::memcpy(adtsTemplate_, sdp.adtsHeader, sizeof(adtsTemplate_));
            sizeLength_ = sdp.sizeLength;
            indexLength_ = sdp.indexLength;
            indexDeltaLength_ = sdp.indexDeltaLength;
            // Without the mode the payload is written whole, from the buffer as well.
            a->reorder.SetAacParameters(adtsTemplate_, aacModeFlag_ ? sizeLength_ : 0, indexLength_,
                                        indexDeltaLength_);
        }
        a->reorder.SetStreamInfo(a->codec, 0, a->clockRate);
    }
    if (RTPRECVCHANNEL* v = tracks_[kRtpRecvTrackVideo].get()) {
        v->codec = videoCodec;
        v->clockRate =
            sdp.videoClockRate > 0 ? static_cast<uint32_t>(sdp.videoClockRate) : kDefaultVideoClock;
        v->reorder.SetStreamInfo(v->codec, 1, v->clockRate);
        // The description's parameter sets go first into the ring once it is bound; those the
        // stream carries replace them as they come.
        for (int32_t i = 0; i < sdp.videoParameterSetCount; ++i) {
            // Start and end are both passed as 1 because the description holds whole parameter
            // sets, not fragments.
            RtpCaptureParameterSet(videoCodec, 1, 1, sdp.videoParameterSets[i],
                                   sdp.videoParameterSetLengths[i], &parameterSets_);
        }
    }
}

void RTPRECVSESSION::GetLocalPorts(int32_t* audioRtp, int32_t* audioRtcp, int32_t* videoRtp,
                                   int32_t* videoRtcp) const {
    KXWMutexGuard guard(&lock_);
    int32_t* out[2][2] = {{audioRtp, audioRtcp}, {videoRtp, videoRtcp}};
    for (int32_t t = 0; t < 2; ++t) {
        const RTPRECVCHANNEL* c = tracks_[t].get();
        int rtp = -1;
        int rtcp = -1;
        // A TCP track owns no sockets, so its ports are reported as -1, the same as for an absent
        // track or a failed query.
        if (c != nullptr && c->rtpSocket && c->rtcpSocket) {
            if (c->rtpSocket->GetLocalAddress(nullptr, 0, &rtp) != 0) {
                rtp = -1;
            }
            if (c->rtcpSocket->GetLocalAddress(nullptr, 0, &rtcp) != 0) {
                rtcp = -1;
            }
        }
        if (out[t][0] != nullptr) {
            *out[t][0] = rtp;
        }
        if (out[t][1] != nullptr) {
            *out[t][1] = rtcp;
        }
    }
}

// Tracks missing from setupMask are released for good. An error on one track does not stop the
// loop, so the other still gets its peer, but then nothing is punched and -1 is returned. Without
// sockets, as over TCP, a track that was set up counts as an error.
int RTPRECVSESSION::SetPeers(const char* host, int32_t setupMask, int32_t audioRtp,
                             int32_t audioRtcp, int32_t videoRtp, int32_t videoRtcp) {
    {
        KXWMutexGuard guard(&lock_);
        const int32_t ports[2][2] = {{audioRtp, audioRtcp}, {videoRtp, videoRtcp}};
        int result = 0;
        for (int32_t t = 0; t < 2; ++t) {
            if (!tracks_[t]) {
                continue;
            }
            if ((setupMask & (1 << t)) == 0) {
                tracks_[t]->Release();
                tracks_[t].reset();
                continue;
            }
            RTPRECVCHANNEL* c = tracks_[t].get();
            if (!c->rtpSocket || host == nullptr || c->rtpSocket->SetPeer(ports[t][0], host) != 0 ||
                c->rtcpSocket->SetPeer(ports[t][1], host) != 0) {
                result = -1;
            }
        }
        if (result != 0) {
            return result;
        }
    }
    // Called outside the block above because it takes lock_ itself.
    SendPunchPackets();
    return 0;
}

// Sending first from the local ports opens the way through a NAT router for what the server sends
// back. Ten zero bytes are shorter than an RTP header and carry version 0, so they cannot pass for
// media.
void RTPRECVSESSION::SendPunchPackets() {
    KXWMutexGuard guard(&lock_);
    const uint8_t zeros[kPunchLength] = {};
    for (const auto& c : tracks_) {
        if (c && c->rtpSocket && c->rtcpSocket) {
            c->rtpSocket->SendTo(zeros, kPunchLength);
            c->rtcpSocket->SendTo(zeros, kPunchLength);
        }
    }
}

int RTPRECVSESSION::SetInterleavedChannels(KX_TCPCLIENT* tcp, int32_t kind, int32_t rtpChannel,
                                           int32_t rtcpChannel) {
    if (kind != 1 && kind != 2) {
        return -1;
    }
    KXWMutexGuard guard(&lock_);
    // One connection serves both tracks and is stored even when the named track is absent. The
    // session does not own it; Destroy just forgets the pointer.
    tcp_ = tcp;
    if (RTPRECVCHANNEL* c = tracks_[kind - 1].get()) {
        c->rtpChannel = rtpChannel;
        c->rtcpChannel = rtcpChannel;
    }
    return 0;
}

void RTPRECVSESSION::SetBaseTimestamps(int32_t /*videoSequence*/, int64_t videoRtpTime,
                                       int32_t /*audioSequence*/, int64_t audioRtpTime) {
    KXWMutexGuard guard(&lock_);
    const int64_t times[2] = {audioRtpTime, videoRtpTime};
    for (int32_t t = 0; t < 2; ++t) {
        if (tracks_[t]) {
            // A time of 0 or below means the server named none. The base then stays 0, and the
            // first packet accepted sets it.
            tracks_[t]->baseTimestamp = times[t] > 0 ? static_cast<uint32_t>(times[t]) : 0;
        }
    }
}

// Binding a ring is what lets packets through for a track. A null ring leaves the earlier binding
// in place.
void RTPRECVSESSION::SetFrameRings(MBUFFER* audioRing, MBUFFER* videoRing) {
    KXWMutexGuard guard(&lock_);
    MBUFFER* rings[2] = {audioRing, videoRing};
    for (int32_t t = 0; t < 2; ++t) {
        RTPRECVCHANNEL* c = tracks_[t].get();
        if (c == nullptr || rings[t] == nullptr) {
            continue;
        }
        MBUFFERSetFrontMark(c->codec, rings[t]);
        MBUFFERSetTimeBase(static_cast<int32_t>(c->clockRate), rings[t]);
        c->ring = rings[t];
        // The audio header or the known parameter sets are written at once, ahead of any packet,
        // so that the reader meets the decoder's set-up data first.
        if (t == kRtpRecvTrackAudio) {
            RtpWriteAudioHeaderFrame(static_cast<int32_t>(c->clockRate), c->codec, rings[t]);
        } else {
            RtpWriteParameterSets(c->codec, &parameterSets_, rings[t]);
        }
    }
}

// The bytes are wrapped, not copied, and must stay valid until the packet has been processed. Null
// is refused because Attach would take it as a request to allocate.
int RTPRECVSESSION::AttachRtp(int32_t track, uint8_t* data, int32_t length) {
    KXWMutexGuard guard(&lock_);
    RTPRECVCHANNEL* c = GetTrack(track);
    if (c == nullptr || data == nullptr || length < 0) {
        return -1;
    }
    return c->packet.Attach(data, length);
}

int RTPRECVSESSION::AttachRtcp(int32_t track, uint8_t* data, int32_t length) {
    KXWMutexGuard guard(&lock_);
    RTPRECVCHANNEL* c = GetTrack(track);
    if (c == nullptr || data == nullptr || length < 0) {
        return -1;
    }
    if (c->rtcpRecv.Init(data, length) != 0) {
        return -1;
    }
    // processRtcpLocked takes the end of the buffer as the number of bytes received.
    c->rtcpRecv.buffer.end = length;
    return 0;
}

// With UDP the flags are ignored and the sockets are polled instead. Over TCP the flags name the
// buffers attached beforehand, and the result is 1 for any nonzero flags, even if a packet was
// dropped.
int RTPRECVSESSION::ProcessInterleaved(int32_t flags) {
    if (!overTcp_) {
        return PollUdp() == kRtpRecvTimeout ? kRtpRecvTimeout : 0;
    }
    KXWMutexGuard guard(&lock_);
    if (flags & kRtpRecvAudioRtp) {
        processPacketLocked(kRtpRecvTrackAudio);
    }
    if (flags & kRtpRecvAudioRtcp) {
        processRtcpLocked(kRtpRecvTrackAudio);
    }
    if (flags & kRtpRecvVideoRtp) {
        processPacketLocked(kRtpRecvTrackVideo);
    }
    if (flags & kRtpRecvVideoRtcp) {
        processRtcpLocked(kRtpRecvTrackVideo);
    }
    return flags != 0 ? 1 : 0;
}

// Makes one pass over the tracks, with lock_ held during the receives, so other locked calls wait
// until the pass is over.
int RTPRECVSESSION::PollUdp() {
    KXWMutexGuard guard(&lock_);
    if (overTcp_) {
        return 0;
    }
    int total = 0;
    for (int32_t t = 0; t < 2; ++t) {
        RTPRECVCHANNEL* c = tracks_[t].get();
        if (c == nullptr || !c->rtpSocket || !c->rtcpSocket) {
            continue;
        }
        const int n = c->rtpSocket->RecvByteBuffer(&c->packet.buffer);
        if (n > 0) {
            processPacketLocked(t);
            total += n;
        } else if (n == KXNET_TIMEOUT) {
            KXWLogPrint(kLogModuleSocket, kLevelError, "RTP recv timeout, session ID %d\n", t);
            // An RTP timeout ends the pass at once: if audio times out, video is not polled in
            // this call. The bytes counted so far are still added.
            status_.store(-1, std::memory_order_release);
            receivedBytes_.fetch_add(static_cast<uint64_t>(total), std::memory_order_relaxed);
            return kRtpRecvTimeout;
        }
        const int r = c->rtcpSocket->RecvByteBuffer(&c->rtcpRecv.buffer);
        // A quiet RTCP socket is no error, unlike a quiet RTP one; a result of 0 or below is
        // simply passed over.
        if (r > 0) {
            KXWByteBufferFlip(&c->rtcpRecv.buffer);
            processRtcpLocked(t);
            total += r;
        }
    }
    receivedBytes_.fetch_add(static_cast<uint64_t>(total), std::memory_order_relaxed);
    return total;
}

int RTPRECVSESSION::ProcessPacket(int32_t track) {
    KXWMutexGuard guard(&lock_);
    return processPacketLocked(track);
}

int RTPRECVSESSION::ProcessRtcp(int32_t track) {
    KXWMutexGuard guard(&lock_);
    return processRtcpLocked(track);
}

// Parameter sets captured while packets were being dropped are written now, so the first data
// after the seek has its decoder set-up in front of it.
void RTPRECVSESSION::endSeekWait() {
    seekUtc_ = -1;
    WriteParameterSets();
}

int RTPRECVSESSION::CaptureParameterSet(int32_t track) {
    RTPRECVCHANNEL* c = GetTrack(track);
    if (c == nullptr || track != kRtpRecvTrackVideo) {
        return 0;
    }
    RTPPACKET& p = c->packet;
    // Besides the flags, this call brings payloadLength up to date, and the capture below reads
    // both.
    if (p.ParseFragmentHeader(c->codec) != 0) {
        return 0;
    }
    return RtpCaptureParameterSet(c->codec, p.startFlag, p.endFlag, p.GetPayload(), p.payloadLength,
                                  &parameterSets_);
}

void RTPRECVSESSION::WriteParameterSets() {
    RTPRECVCHANNEL* v = tracks_[kRtpRecvTrackVideo].get();
    if (v != nullptr && v->ring != nullptr) {
        RtpWriteParameterSets(v->codec, &parameterSets_, v->ring);
    }
}

bool RTPRECVSESSION::HasRoomFor(int32_t track, int32_t length) const {
    KXWMutexGuard guard(&lock_);
    const RTPRECVCHANNEL* c = GetTrack(track);
    if (!overTcp_ || c == nullptr || c->ring == nullptr) {
        return true;
    }
    // The same test as the drop below, with the whole packet standing for its payload.
    const int32_t frames = MBUFFERCount(c->ring);
    const bool full = frames > kTcpRingFrameLimit || MBUFFERFreeSpace(0, c->ring) < length + 4;
    // The newest frame stays with the writer: with no other, the reader can free nothing.
    return !full || frames <= 1;
}

// Takes the packet in the track's buffer through FEC, header, seek wait, statistics, ACK and drop
// tests before it is delivered. The order matters: a packet dropped late has already been counted
// and acknowledged. -1 means the packet was not delivered, which is normal during a seek wait or
// before the first key frame.
int RTPRECVSESSION::processPacketLocked(int32_t track) {
    RTPRECVCHANNEL* c = GetTrack(track);
    if (c == nullptr || c->ring == nullptr) {
        return -1;
    }
    RTPPACKET& p = c->packet;
    if (!overTcp_) {
        // The socket has just filled this buffer, so its end must become the number of bytes
        // received. An attached TCP packet already has its end set.
        KXWByteBufferFlip(&p.buffer);
    }
    if (p.IsFecPacket() == 0) {
        // Handed over anew before each release, since Seek clears the base and the next packet
        // sets another.
        c->reorder.SetTimestampBase(c->baseTimestamp);
        c->reorder.HandleFecPacket(&p, c->ring);
        if (track == kRtpRecvTrackVideo && newestIsKey(c->ring)) {
            c->keyFrameSeen = 1;
        }
        reportStep(track);
        return 0;
    }
    if (p.ParseHeader() != 0) {
        return -1;
    }
    if (p.extension) {
        // The payload is measured again because ParseHeader still counted the extension as
        // payload; a packet made up of nothing else is refused here.
        if (p.ParseExtension(&c->currentUtc, &c->markerFlagB, &c->markerFlagA) != 0 ||
            p.GetPayloadLength() <= 0) {
            return -1;
        }
        KXWLogPrint(kLogModule, kLevelDebug, "extesion filed is not empty, utc:%lld\n",
                    static_cast<long long>(c->currentUtc));
    }

    // The seek wait: only data recorded near the target goes through.
    if (seekUtc_ != -1) {
        if (track == kRtpRecvTrackVideo) {
            // Done before the time test, as the packet may be dropped below and its parameter set
            // would be lost with it.
            CaptureParameterSet(track);
        }
        // For a target of 1000, times from 988 to 1012 are accepted. A packet without a time, with
        // none carried over, counts as far.
        const bool far = c->currentUtc == -1 || c->currentUtc < seekUtc_ - kSeekWindowSeconds ||
                         c->currentUtc > seekUtc_ + kSeekWindowSeconds;
        const uint64_t elapsed = KXWGetTickCount() - seekTick_;
        if (!far) {
            KXWLogPrint(kLogModule, kLevelDebug, "recv valid data after seek\n");
            endSeekWait();
        } else if (elapsed < kSeekGraceMs) {
            KXWLogPrint(kLogModule, kLevelDebug, "wait for seek data, advance %s data\n",
                        mediaName(track));
            // Forgets the far time, so that a following packet without an extension is not judged
            // by it.
            c->currentUtc = -1;
            return -1;
        } else if (c->currentUtc == -1) {
            KXWLogPrint(kLogModule, kLevelDebug,
                        "recv seek data timeout, wait for valid utc:%lld\n",
                        static_cast<long long>(seekUtc_));
            return -1;
        } else {
            KXWLogPrint(kLogModule, kLevelDebug, "after seek timeout, get valid utc time:%lld",
                        static_cast<long long>(c->currentUtc));
            endSeekWait();
        }
    }

    const int32_t sequence = p.sequence;
    // A new SSRC means another sender with numbering of its own, so the loss statistics start over
    // instead of counting the change as lost packets.
    if (p.ssrc == c->lastSsrc) {
        c->stats.Update(static_cast<uint16_t>(sequence));
    } else {
        c->stats.Init(static_cast<uint16_t>(sequence));
        c->stats.probation = RTPSOURCESTATS::MIN_SEQUENTIAL;
    }
    c->lastSsrc = p.ssrc;
    if (c->baseTimestamp == 0) {
        c->baseTimestamp = p.timestamp;
    }
    if (!overTcp_) {
        // Sent ahead of the tests below, so a packet refused there, such as audio before the first
        // key frame, is acknowledged all the same.
        SendAck(track, sequence);
    }
    // Sound is held back until the ring has received a video key frame. Without a video track it
    // passes at once.
    if (track == kRtpRecvTrackAudio && tracks_[kRtpRecvTrackVideo] &&
        !tracks_[kRtpRecvTrackVideo]->keyFrameSeen) {
        KXWLogPrint(kLogModule, kLevelDebug, "drop audio data, before recv I frame\n");
        return -1;
    }
    if (p.ParseFragmentHeader(c->codec) != 0) {
        KXWLogPrint(kLogModule, kLevelDebug, "parse rtp playload fail, just advance packet\n");
        return -1;
    }
    const int32_t payloadLength = p.payloadLength;
    // The 4 bytes are the start code. lastSequence is not advanced for a dropped packet: if 11 is
    // dropped after 10, then 12 shows a distance of 2, and video resynchronises below as after a
    // loss on the network.
    if (overTcp_ && (MBUFFERCount(c->ring) > kTcpRingFrameLimit ||
                     MBUFFERFreeSpace(0, c->ring) < payloadLength + 4)) {
        noteDrops(c, track, 1, "session:%d, es buffer is full, drop the packet\n");
        return -1;
    }

    if (c->lastSequence == -1) {
        c->lastSequence = sequence;
    }
    // UDP is left out because gaps there are the reorder buffer's business. Duplicates and older
    // numbers give 0 or less and are not gaps.
    if (overTcp_ && track == kRtpRecvTrackVideo &&
        RtpSequenceDistance(sequence, c->lastSequence) > 1) {
        c->inSync = 0;
        // The marker call needs to know whether the last frame was finished, so the flag is
        // cleared after it. Clearing pictureTimestamp keeps the next slice from joining the broken
        // picture.
        RtpWriteSequenceGapMarker(c->lastFrameComplete, c->ring);
        c->lastFrameComplete = 0;
        c->pictureTimestamp = -1;
        KXWLogPrint(kLogModule, kLevelDebug, "video get wrong sn packet: %d -> %d\n",
                    c->lastSequence, sequence);
    }
    c->lastSequence = sequence;
    if (overTcp_) {
        // After a gap or a finished video unit, packets are dropped until one carries a start
        // flag; otherwise the tail of a unit would be written without its beginning.
        if (p.startFlag) {
            c->inSync = 1;
        }
        if (!c->inSync) {
            return -1;
        }
    }

    // Unsigned subtraction stays right over the wrap: with a base of 0xFFFFFF00, a timestamp of
    // 0x100 gives 0x200.
    const uint32_t relative = p.timestamp - c->baseTimestamp;
    if (p.startFlag) {
        // Compared as a signed distance, so that the relative clock wrapping after half a day
        // does not look like a jump.
        const int64_t ahead = static_cast<int32_t>(relative - c->lastRelativeTimestamp);
        // At 90000 ticks a second the limit is 900000. A last value of 0, which Seek sets, turns
        // the test off for the next unit.
        if (c->lastRelativeTimestamp != 0 &&
            ahead > kTimestampJumpSeconds * static_cast<int64_t>(c->clockRate)) {
            RtpWriteTimestampJumpMarker(c->ring);
            KXWLogPrint(kLogModule, kLevelDebug,
                        "timestamp gap over 10 seconds, add discontinuity end frame: cur:%u, "
                        "last:%u\n",
                        relative, c->lastRelativeTimestamp);
            // The pair tied a wall-clock second to a timestamp before the jump, so GetCurrentUtc
            // must not count on from it.
            c->utcReferenceSecond = -1;
            c->utcReferenceTimestamp = -1;
        }
        c->lastRelativeTimestamp = relative;
    }

    const int32_t lastDelivered = c->reorder.GetLastDelivered();
    // TCP keeps the order by itself. A UDP packet skips the buffer only if it is a whole unit,
    // fits the ring and directly follows the last number delivered, or is the first; otherwise it
    // could overtake packets still being stored.
    const bool direct =
        overTcp_ || (MBUFFERFreeSpace(1, c->ring) >= payloadLength && p.startFlag && p.endFlag &&
                     (lastDelivered == -1 || RtpSequenceDistance(sequence, lastDelivered) == 1));
    if (direct) {
        // Keeps the reorder buffer's position in step with packets that never pass through it.
        c->reorder.SetLastDelivered(sequence);
        writeDirect(c, track, relative);
    } else {
        // StorePacket makes room by discarding older packets, so the growth of this counter tells
        // how many were lost to this one.
        const int64_t before = c->reorder.overflowPackets;
        c->reorder.StorePacket(&p);
        if (c->reorder.overflowPackets > before) {
            noteDrops(c, track, static_cast<uint64_t>(c->reorder.overflowPackets - before),
                      "session:%d, reorder buffer is full, drop the oldest frame\n");
        }
    }
    if (!overTcp_) {
        c->reorder.SetTimestampBase(c->baseTimestamp);
        // One packet can complete a gap that held back several frames, so releasing goes on until
        // no further frame is ready.
        while (c->reorder.ReleaseOldestFrame(c->ring) == 1) {
            // Key frames are mostly fragmented and so leave through the buffer: audio waits
            // for the first of them, whichever way it came.
            if (track == kRtpRecvTrackVideo && newestIsKey(c->ring)) {
                c->keyFrameSeen = 1;
            }
        }
    }
    reportStep(track);
    return 0;
}

// Counts each drop but writes to the log at most once per interval for a track; dropLogged lets
// the first one through whatever the clock says. The text in line is used as a format and must
// take exactly one int, the track.
void RTPRECVSESSION::noteDrops(RTPRECVCHANNEL* c, int32_t track, uint64_t count, const char* line) {
    c->droppedPackets += count;
    droppedPackets_.fetch_add(count, std::memory_order_relaxed);
    const uint64_t now = KXWGetTickCount();
    if (c->dropLogged && now - c->lastDropLogTime < kDropLogIntervalMs) {
        return;
    }
    KXWLogPrint(kLogModule, kLevelError, line, track);
    KXWLogPrint(kLogModule, kLevelError,
                "session:%d, full buffer: %llu packets dropped in all, %llu since the last line\n",
                track, static_cast<unsigned long long>(c->droppedPackets),
                static_cast<unsigned long long>(c->droppedPackets - c->droppedPacketsLogged));
    c->droppedPacketsLogged = c->droppedPackets;
    c->lastDropLogTime = now;
    c->dropLogged = 1;
}

// Writes the current packet's payload to the ring without buffering. It relies on
// ParseFragmentHeader having set the flags and payloadLength. An audio packet is finished in one
// go, while a video unit may take several calls, and its frame record is written with the last.
void RTPRECVSESSION::writeDirect(RTPRECVCHANNEL* c, int32_t track, uint32_t relative) {
    RTPPACKET& p = c->packet;
    const uint8_t* payload = p.GetPayload();
    const int32_t length = p.payloadLength;
    if (track == kRtpRecvTrackAudio) {
        if (c->codec == kRtpCodecAac && aacModeFlag_) {
            RTPPACKET::DepacketizeAac(payload, length, c->ring, sizeLength_, indexLength_,
                                      indexDeltaLength_, adtsTemplate_, p.timestamp);
        } else {
            RtpWriteAudioPayload(payload, length, relative, c->currentUtc, c->ring);
            c->currentUtc = -1;
        }
        return;
    }
    // The frame counts as unfinished until its end flag arrives, so a gap in between is reported
    // to the marker call as such.
    c->lastFrameComplete = 0;
    int32_t picture = 0;
    // A unit with the timestamp of the picture being built is announced as belonging to it, so
    // several slices can share a frame.
    RtpWriteNalInUnit(c->codec, p.startFlag, p.endFlag, payload, length,
                      c->pictureTimestamp == static_cast<int64_t>(relative) ? 1 : 0, &picture,
                      c->ring);
    if (picture) {
        // The marker ends the access unit: what follows opens frames of its own, whatever its
        // timestamp.
        c->pictureTimestamp = p.marker ? -1 : static_cast<int64_t>(relative);
    }
    // Time and marker flags may arrive with any fragment; they wait in the track until the last
    // one and then go into the record.
    if (!p.endFlag) {
        return;
    }
    RtpSetFrameRecord(c->ring, relative, c->currentUtc, c->markerFlagA, c->markerFlagB, -1);
    if (newestIsKey(c->ring)) {
        c->keyFrameSeen = 1;
    }
    if (c->currentUtc != -1) {
        // Remembers which relative timestamp belongs to this second, so that GetCurrentUtc can
        // count on from it.
        c->utcReferenceSecond = c->currentUtc;
        c->utcReferenceTimestamp = relative;
        c->currentUtc = -1;
    }
    c->inSync = 0;
    c->lastFrameComplete = 1;
    // The flags belong to the frame just recorded and must not carry over to the next.
    c->markerFlagA = 0;
    c->markerFlagB = 0;
}

int RTPRECVSESSION::processRtcpLocked(int32_t track) {
    RTPRECVCHANNEL* c = GetTrack(track);
    if (c == nullptr || overTcp_) {
        return 0;
    }
    // Nothing in the sender's reports is used; the walk only checks the compound packet's
    // shape, within the bytes received.
    const uint8_t* data = c->rtcpRecv.buffer.data;
    const int32_t length = c->rtcpRecv.buffer.end;
    int32_t packets = 0;
    int32_t pos = 0;
    while (data != nullptr && pos + 4 <= length) {
        const uint8_t type = data[pos + 1];
        const int32_t words = (data[pos + 2] << 8) | data[pos + 3];
        // 200 to 204 are the RTCP types SR, RR, SDES, BYE and APP; anything else ends the walk.
        if (type < 200 || type > 204) {
            break;
        }
        ++packets;
        // The length field counts 32-bit words without the first one: a value of 6 means 4 + 24 =
        // 28 bytes.
        pos += 4 + 4 * words;
    }
    return packets;
}

// Collects sequence numbers and reports each in two successive ACKs where the list has room, so
// one lost ACK does no harm. If 5, 6 and 7 go out first and 8 and 9 arrive, the next ACK names all
// five; then the first three leave and 8 and 9 stay.
void RTPRECVSESSION::SendAck(int32_t track, int32_t sequence) {
    RTPRECVCHANNEL* c = GetTrack(track);
    if (c == nullptr) {
        return;
    }
    if (c->ackCount >= kRtpRecvAckListSize) {
        // Still full after an ACK that found it full: the numbers that ACK reported make room
        // (they were reported once instead of twice).
        const int32_t drop = c->ackKept > 0 ? c->ackKept : 1;
        std::memmove(c->ackList, c->ackList + drop,
                     static_cast<size_t>(c->ackCount - drop) * sizeof(c->ackList[0]));
        c->ackCount -= drop;
        c->ackKept = 0;
    }
    c->ackList[c->ackCount++] = static_cast<uint16_t>(sequence);
    const uint64_t now = KXWGetTickCount();
    // An ACK goes out once the list is full or more than 100 ms have passed since the last one,
    // whichever comes first.
    if (c->ackCount < kRtpRecvAckListSize && now - c->lastAckTime <= kAckIntervalMs) {
        return;
    }
    // The start is the earliest number in wrapping order: of 1 and 65534 it is 65534.
    int32_t start = c->ackList[0];
    for (int32_t i = 1; i < c->ackCount; ++i) {
        if (RtpSequenceBefore(c->ackList[i], start)) {
            start = c->ackList[i];
        }
    }
    uint8_t bitmap[kRtpRecvAckBitmapSize] = {};
    int32_t bytes = 0;
    for (int32_t i = 0; i < c->ackCount; ++i) {
        const int32_t d = RtpSequenceDistance(c->ackList[i], start);
        // The start is named by the message itself and needs no bit. With a start of 100, number
        // 103 sets bit 2 of byte 0 (0x20), and 110 sets bit 1 from the top of byte 1 (0x40), so
        // two bytes are sent.
        if (d >= 1 && d <= kRtpRecvAckBitmapSize * 8) {
            const int32_t bit = d - 1;
            bitmap[bit / 8] |= static_cast<uint8_t>(0x80 >> (bit % 8));
            bytes = std::max(bytes, bit / 8 + 1);
        }
    }
    KXWLogPrint(kLogModule, kLevelDebug, "send ack start SN %d\n", start);
    rewind(&c->rtcpSend);
    if (RtcpWriteAck(static_cast<uint16_t>(start), bitmap, bytes, &c->rtcpSend) == 0 &&
        c->rtcpSocket) {
        c->rtcpSocket->SendTo(c->rtcpSend.buffer.data, c->rtcpSend.buffer.end);
    }
    rewind(&c->rtcpSend);
    // The numbers reported for the second time leave; the newer ones stay for the next ACK.
    const int32_t drop = std::min(c->ackKept, c->ackCount);
    std::memmove(c->ackList, c->ackList + drop,
                 static_cast<size_t>(c->ackCount - drop) * sizeof(c->ackList[0]));
    c->ackCount -= drop;
    c->ackKept = c->ackCount;
    c->lastAckTime = now;
}

// Runs when a packet has been handled, so a track that receives nothing sends no reports.
void RTPRECVSESSION::reportStep(int32_t track) {
    RTPRECVCHANNEL* c = GetTrack(track);
    const uint64_t now = KXWGetTickCount();
    if (c != nullptr && now - c->lastReportTime > kReportIntervalMs) {
        SendReport(track);
        c->lastReportTime = now;
    }
}

void RTPRECVSESSION::SendReport(int32_t track) {
    RTPRECVCHANNEL* c = GetTrack(track);
    if (c == nullptr) {
        return;
    }
    RTCPBUFFER& out = c->rtcpSend;
    rewind(&out);
    if (overTcp_) {
        // Leaves 4 bytes free for the interleaved header, which can be filled in only when the
        // report's length is known.
        KXWByteBufferSeek(kInterleavedHeaderLength, &out.buffer);
    }
    const RTPSOURCESTATS::Report r = c->stats.MakeReport();
    KXWLogPrint(kLogModule, kLevelDebug, "rtcp rr iExpectedInterval %d, iReceivedInterval %d\n",
                r.expectedInterval, r.receivedInterval);
    RTCPREPORTBLOCK block;
    block.ssrc = c->lastSsrc;
    block.fractionLost = r.fractionLost;
    block.cumulativeLost = r.cumulativeLost;
    block.highestSequence = r.extendedHighest;
    // If either part does not fit, the buffer is emptied and this report is skipped; the next
    // attempt comes an interval later.
    if (RtcpWriteReceiverReport(c->ownSsrc, 1, &block, &out) != 0 ||
        RtcpWriteSdes(c->sdes.ssrc, c->sdes.itemType, c->sdes.text, c->sdes.textLength, &out) !=
            0) {
        rewind(&out);
        return;
    }
    if (overTcp_) {
        // RTSP framing is a dollar sign, the channel and a 16-bit length that excludes these 4
        // bytes. A length of 300 is written as 0x01, 0x2C.
        const int32_t length = out.buffer.end - kInterleavedHeaderLength;
        out.buffer.data[0] = '$';
        out.buffer.data[1] = static_cast<uint8_t>(c->rtcpChannel);
        out.buffer.data[2] = static_cast<uint8_t>(length >> 8);
        out.buffer.data[3] = static_cast<uint8_t>(length);
    }
    SendRtcp(track);
}

void RTPRECVSESSION::SendRtcp(int32_t track) {
    RTPRECVCHANNEL* c = GetTrack(track);
    if (c == nullptr) {
        return;
    }
    RTCPBUFFER& out = c->rtcpSend;
    // Writing left the position at the end; sending has to begin at the first byte.
    out.buffer.pos = 0;
    if (overTcp_) {
        // Half a report in the RTSP connection would break the interleaved framing for the
        // server, so a partial send is finished (briefly) rather than left.
        for (int32_t tries = 0; tcp_ != nullptr && tries < kTcpSendTries; ++tries) {
            // Any result other than "in progress", success or error, ends the loop. The retries
            // run with lock_ held and can keep it for 100 sleeps of 1 ms.
            if (tcp_->SendByteBuffer(&out.buffer) != KXNET_IN_PROGRESS) {
                break;
            }
            KXWSleep(1);
        }
    } else if (c->rtcpSocket) {
        c->rtcpSocket->SendTo(out.buffer.data, out.buffer.end);
    }
    rewind(&out);
}

// Starts the wait for data near the target and makes the tracks forget their timeline, since
// sequence numbers and timestamps may continue anywhere after a seek. The parameter sets and
// keyFrameSeen are kept. A target of -1 means no wait.
void RTPRECVSESSION::Seek(int64_t utcSecond) {
    KXWMutexGuard guard(&lock_);
    KXWLogPrint(kLogModule, kLevelDebug, "set seek utc: %lld, and reset session's first utc\n",
                static_cast<long long>(utcSecond));
    seekUtc_ = utcSecond;
    seekTick_ = KXWGetTickCount();
    for (const auto& c : tracks_) {
        if (!c) {
            continue;
        }
        c->baseTimestamp = 0;
        c->lastSequence = -1;
        // 0 rather than the starting value, because it switches the jump test off for the first
        // unit after the seek.
        c->lastRelativeTimestamp = 0;
        c->inSync = 0;
        c->lastFrameComplete = 0;
        c->pictureTimestamp = -1;
        c->utcReferenceSecond = -1;
        c->utcReferenceTimestamp = -1;
    }
}

// Extrapolates from the last frame that carried a time. If second 1000 was seen at tick 90000 and
// the newest unit is at 360000, then 270000 ticks at 90000 a second give 1003. Returns -1 without
// a reference.
int64_t RTPRECVSESSION::GetCurrentUtc() {
    KXWMutexGuard guard(&lock_);
    const RTPRECVCHANNEL* v = tracks_[kRtpRecvTrackVideo].get();
    if (v == nullptr || v->utcReferenceSecond == -1) {
        return -1;
    }
    const int64_t timeBase =
        v->ring != nullptr ? MBUFFERGetTimeBase(v->ring) : static_cast<int64_t>(v->clockRate);
    // The signed difference survives a wrap of the relative clock. If the newest unit lies before
    // the reference, the reference second is returned unchanged.
    const int64_t ticks = static_cast<int32_t>(v->lastRelativeTimestamp -
                                               static_cast<uint32_t>(v->utcReferenceTimestamp));
    if (ticks > 0 && timeBase > 0) {
        return v->utcReferenceSecond + ticks / timeBase;
    }
    return v->utcReferenceSecond;
}

void RTPRECVSESSION::CommitFrames() {
    KXWMutexGuard guard(&lock_);
    for (const auto& c : tracks_) {
        if (c && c->ring != nullptr && c->lastFrameComplete) {
            // The reader takes a frame only while another follows it, so the last complete one
            // needs a frame after it. The queue's in-place commit would publish the write slot
            // with whatever offsets it last held (our frames are written by copy, not in
            // place), so an empty frame of media type 2 follows it instead.
            MBUFFERFrameInfo info{};
            MBUFFERFrameSetType(kRtpFrameMarker, &info);
            info.timestamp = -1;
            info.timestamp2 = -1;
            MBUFFERWriteWithInfo(nullptr, 0, &info, c->ring);
        }
    }
}

uint32_t RTPRECVSESSION::GetAudioClockRate() {
    KXWMutexGuard guard(&lock_);
    const RTPRECVCHANNEL* a = tracks_[kRtpRecvTrackAudio].get();
    return a != nullptr ? a->clockRate : kDefaultAudioClock;
}

// Can be called repeatedly; the destructor calls it once more. Rings and the TCP connection are
// the caller's and stay open.
void RTPRECVSESSION::Destroy() {
    KXWMutexGuard guard(&lock_);
    for (auto& c : tracks_) {
        if (c) {
            c->Release();
            c.reset();
        }
    }
    tcp_ = nullptr;
}
