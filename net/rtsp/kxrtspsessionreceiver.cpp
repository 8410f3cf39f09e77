/*
 * Adapts one RTPRECVSESSION to the KXRtspReceiver interface, with most calls passed straight to
 * the session. What it adds is the session's tie to an executor: Start registers the session
 * there, Stop takes it out, and registered_ records which state holds. The factory at the end
 * hands out a receiver after the session's Create has succeeded.
 */
#include "net/rtsp/kxrtspsessionreceiver.h"

#include "net/rtp/kxrtpexecutor.h"
#include "net/rtp/kxrtprecvsession.h"
#include "net/rtsp/kxrtsptext.h"
#include "util/base/kxwlog.h"

namespace {

class SessionReceiver final : public KXRtspReceiver {
public:
    SessionReceiver(RTPEXECUTOR* executor, int32_t overTcp) : executor_(executor) {
        // With overTcp set and no executor passed in, executor_ stays null: Start then returns -1
        // and Stop does nothing.
        if (executor_ == nullptr && !overTcp) {
            ownExecutor_ = std::make_unique<RTPEXECUTOR>(1);
            executor_ = ownExecutor_.get();
        }
    }
    ~SessionReceiver() override {
        // The session has to leave the executor while both still exist. An executor that was
        // passed in is left running, so it must outlive this receiver.
        Stop();
        if (ownExecutor_ && ownExecutor_->IsRunning()) {
            ownExecutor_->Stop();
            ownExecutor_->Join();
        }
    }

    int Create(int32_t overTcp, int32_t mask) { return session_.Create(overTcp, mask); }

    int SetCodecs(int32_t audioCodec, int32_t videoCodec, const SDPINFO& sdp) override {
        session_.SetCodecs(audioCodec, videoCodec, sdp);
        return 0;
    }
    int GetLocalPorts(int32_t* audioRtp, int32_t* audioRtcp, int32_t* videoRtp,
                      int32_t* videoRtcp) override {
        session_.GetLocalPorts(audioRtp, audioRtcp, videoRtp, videoRtcp);
        return 0;
    }
    int SetPeers(const char* host, int32_t mask, int32_t audioRtp, int32_t audioRtcp,
                 int32_t videoRtp, int32_t videoRtcp) override {
        return session_.SetPeers(host, mask, audioRtp, audioRtcp, videoRtp, videoRtcp);
    }
    int SetInterleavedChannels(KX_TCPCLIENT* tcp, int32_t kind, int32_t rtpChannel,
                               int32_t rtcpChannel) override {
        return session_.SetInterleavedChannels(tcp, kind, rtpChannel, rtcpChannel);
    }
    void SetBaseTimestamps(int32_t videoSequence, int64_t videoTimestamp, int32_t audioSequence,
                           int64_t audioTimestamp) override {
        session_.SetBaseTimestamps(videoSequence, videoTimestamp, audioSequence, audioTimestamp);
    }
    int Start() override {
        // A repeated Start returns 0 without adding the session a second time; without an executor
        // the result is -1.
        if (executor_ == nullptr || registered_) {
            return executor_ == nullptr ? -1 : 0;
        }
        // A passed-in executor may already be running, so it is started only when idle. If
        // AddSession then fails, the executor is left running.
        if (!executor_->IsRunning() && executor_->Start() != 0) {
            return -1;
        }
        if (executor_->AddSession(&session_) != 0) {
            KXWLogPrint(rtsptext::kLogModule, 2, "RTP executor has no free session slot\n");
            return -1;
        }
        // Set only after AddSession succeeded, so Stop never removes a session that was not added.
        registered_ = true;
        return 0;
    }
    void Stop() override {
        // Makes Stop safe to repeat, as happens when the destructor follows an explicit Stop. The
        // executor keeps running, so a later Start can add the session again.
        if (registered_) {
            executor_->RemoveSession(&session_);
            registered_ = false;
        }
    }
    void OnInterleavedPacket(int32_t track, int32_t flag, uint8_t* data, int32_t length) override {
        // Any flag other than the two RTP ones is handled as RTCP.
        const bool rtp = flag == kRtpRecvAudioRtp || flag == kRtpRecvVideoRtp;
        const int attached = rtp ? session_.AttachRtp(track, data, length)
                                 : session_.AttachRtcp(track, data, length);
        // A negative result means nothing was attached, so processing is skipped; 0 counts as
        // success.
        if (attached >= 0) {
            session_.ProcessInterleaved(flag);
        }
    }
    bool HasRoomFor(int32_t track, int32_t length) override {
        return session_.HasRoomFor(track, length);
    }
    void SetFrameRings(MBUFFER* audioRing, MBUFFER* videoRing) override {
        session_.SetFrameRings(audioRing, videoRing);
    }
    int GetStatus() override { return session_.GetStatus(); }
    void Seek(int64_t utcSecond) override { session_.Seek(utcSecond); }
    int64_t GetCurrentUtc() override { return session_.GetCurrentUtc(); }
    void CommitFrames() override { session_.CommitFrames(); }
    int32_t GetAudioClockRate() override {
        return static_cast<int32_t>(session_.GetAudioClockRate());
    }
    int64_t GetReceivedBytes() override {
        return static_cast<int64_t>(session_.GetReceivedBytes());
    }

private:
    // Declared first so that it goes last: a session is never freed under a running pass.
    std::unique_ptr<RTPEXECUTOR> ownExecutor_;
    // Not owning: points either to ownExecutor_ or to the caller's executor.
    RTPEXECUTOR* executor_ = nullptr;
    RTPRECVSESSION session_;
    bool registered_ = false;
};

}  // namespace

std::unique_ptr<KXRtspReceiver> MakeRtspSessionReceiver(RTPEXECUTOR* executor, int32_t overTcp,
                                                        int32_t mask) {
    auto receiver = std::make_unique<SessionReceiver>(executor, overTcp);
    // On failure the receiver is destroyed here, before any Start, and the caller gets null.
    if (receiver->Create(overTcp, mask) < 0) {
        return nullptr;
    }
    return receiver;
}
