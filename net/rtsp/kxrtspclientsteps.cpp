// The client's state machine: one step per call, every wait bounded by the client's clock.

#include <cstring>
#include <string_view>

#include "net/rtsp/kxrtspclient.h"
#include "net/rtsp/kxrtsptext.h"
#include "util/net/kxhostinfo.h"
#include "util/net/kxtcpclient.h"
#include "util/base/kxwclock.h"
#include "util/base/kxwlog.h"

using namespace rtsptext;

namespace {

// The names the states log on their first step; null for the states that log nothing.
constexpr const char* kStateNames[kRtspStateCount] = {
    nullptr,
    "tostart",
    "sending describe",
    "receiving describe",
    "sending setup",
    "sending setup",
    "receiving setup",
    "receiving setup",
    "sending play",
    "receiving play",
    "playing",
    "tostop",
    "receiving teardown",
    "seek sending",
    "receiving play",
    "pause sending",
    "receiving pause",
    nullptr,
};

// Gives a text for the log whatever the state: a number outside the table, or a state whose entry
// is null, is logged as "idle". KX_RTSP_STATE_PAUSED therefore also reads "idle" here.
const char* stateName(int32_t state) {
    return state >= 0 && state < kRtspStateCount && kStateNames[state] != nullptr
               ? kStateNames[state]
               : "idle";
}

// One row of the tables that turn an encoding name from the description into the number the
// receiver and the getters use.
struct CodecName {
    const char* prefix;  // compared without case against the start of the SDP encoding name
    int32_t codec;
};
constexpr CodecName kVideoCodecs[] = {{"H264", 100}, {"H265", 101}};
constexpr CodecName kAudioCodecs[] = {
    {"mpeg4-generic", 200}, {"PCMA", 210}, {"PCMU", 211}, {"G726-32", 231}};

// Returns the codec of the first row whose prefix starts the encoding, or -1 when none does. Case
// does not matter, so "h264" gives 100. A new prefix that begins with an existing one must stand
// before it, or the shorter one would match first.
template <size_t N>
int32_t codecOf(const char* encoding, const CodecName (&table)[N]) {
    for (const CodecName& entry : table) {
        if (startsWithNoCase(encoding, entry.prefix)) {
            return entry.codec;
        }
    }
    return -1;
}

}  // namespace

// Every wait in these steps is a difference between this tick and waitStart_, taken in unsigned
// arithmetic. A clock set from outside must not run backwards: the difference would wrap to a huge
// number and end the wait at once.
uint64_t KX_RTSPCLIENT::now() const {
    return clock_ ? clock_() : KXWGetTickCount();
}

// Changes the state and marks the next step as its first. waitStart_ is left alone here:
// ExecuteStateMachine sets it on that first step, so time the owner spends between two calls is
// not charged to the new state.
void KX_RTSPCLIENT::enterState(int32_t state) {
    state_ = state;
    stateEntered_ = true;
}

// The connect bound is kept in two places: the client checks its own copy while connecting, and
// the TCP client gets one too. applyCommand hands it over again after a new Init. A negative
// response or teardown bound would become a huge unsigned number in the comparisons, so that wait
// would not run out.
void KX_RTSPCLIENT::SetTimeouts(int32_t connectMs, int32_t responseMs, int32_t teardownMs) {
    connectTimeoutMs_ = connectMs;
    responseTimeoutMs_ = responseMs;
    teardownTimeoutMs_ = teardownMs;
    tcp_->SetConnectTimeout(connectMs);
}

// Must be settled before DESCRIBE is answered, since SetupRtpSession picks the Transport texts
// from it. Turning TCP on resets both channels to -2 (not set up) until SetupRtpSession assigns
// them.
void KX_RTSPCLIENT::SetTransportTcp(int32_t flag) {
    overTcp_ = flag != 0 ? 1 : 0;
    if (overTcp_) {
        tracks_[0].interleavedChannel = -2;
        tracks_[1].interleavedChannel = -2;
    }
}

// The order of the rings differs: video comes first here, audio first in the receiver. Without a
// receiver the call has no effect, which is why it has to follow the step that returned -8.
void KX_RTSPCLIENT::SetFrameSinks(MBUFFER* videoRing, MBUFFER* audioRing) {
    if (receiver_) {
        receiver_->SetFrameRings(audioRing, videoRing);
    }
}

// Only records the command. applyCommand takes it up in the idle state; given in another state it
// stays pending until the client is idle again or a later command replaces it.
void KX_RTSPCLIENT::Start() {
    waitStart_ = now();
    command_ = kRtspCommandStart;
}

// There is one command slot, so this replaces a command not yet applied. While playing, the seek
// runs as PAUSE and then PLAY with the time; while paused, PLAY goes out directly. In other states
// the command waits for one of these two.
void KX_RTSPCLIENT::Seek(int64_t seekTime, float scale) {
    seekTime_ = seekTime;
    scale_ = scale;
    command_ = kRtspCommandSeek;
}

// Clearing seekTime_ is what separates a pause from a seek: both send PAUSE, and the reply leads
// to the paused state only when no positive seek time is left.
void KX_RTSPCLIENT::Pause() {
    seekTime_ = 0;
    command_ = kRtspCommandPause;
}

// Tells the receiver alone about the time; no request goes to the server. Seek does that part.
void KX_RTSPCLIENT::SetSeekUtc(int64_t utcSecond) {
    if (receiver_) {
        receiver_->Seek(utcSecond);
    }
}

// Without a receiver the rate is given as 8000, so a caller that asks early still gets a usable
// number.
int32_t KX_RTSPCLIENT::GetAudioSampleRate() {
    return receiver_ ? receiver_->GetAudioClockRate() : 8000;
}

int64_t KX_RTSPCLIENT::GetCurrentUtc() {
    return receiver_ ? receiver_->GetCurrentUtc() : -1;
}

int64_t KX_RTSPCLIENT::GetReceivedBytes() {
    // Interleaved media are counted by the client as they arrive.
    return overTcp_ || !receiver_ ? receivedBytes_ : receiver_->GetReceivedBytes();
}

void KX_RTSPCLIENT::FlushFrames() {
    if (receiver_) {
        receiver_->CommitFrames();
    }
}

// Can be called again at no cost, because Stop runs only while receiverStarted_ is set. The
// receiver object itself is kept, so its getters still answer afterwards; SetupRtpSession is where
// it is replaced.
void KX_RTSPCLIENT::stopReceiver() {
    if (receiver_ && receiverStarted_) {
        receiver_->Stop();
    }
    receiverStarted_ = false;
}

// Adds what the socket has to the unread bytes. The receive function writes at the position, so
// the position is moved to the end for the call and back to 0 afterwards. With 30 unread bytes and
// 100 received, it writes from 30, the position becomes 130, and the readable range is then 0 to
// 130.
int KX_RTSPCLIENT::receiveMore() {
    KXWByteBuffer* buffer = &receiveBuffer_;
    KXWByteBufferCompact(buffer);
    const int32_t before = buffer->end;
    buffer->pos = before;
    const int received = receive_ ? receive_(buffer) : tcp_->RecvByteBuffer(buffer);
    int32_t after = buffer->pos;
    // A position that went backwards or past the buffer is not believed: the end returns to where
    // it was, so the earlier unread bytes stay and nothing outside the buffer becomes readable.
    if (after < before || after > buffer->size) {
        after = before;
    }
    buffer->end = after;
    buffer->pos = 0;
    return received;
}

int KX_RTSPCLIENT::SetupRtpSession() {
    // A track that is not to be set up gets -1, the same value as an encoding missing from the
    // tables. An unknown codec does not stop the setup here.
    videoCodec_ = (setupMask_ & 2) != 0 ? codecOf(sdp_.videoEncoding, kVideoCodecs) : -1;
    audioCodec_ = (setupMask_ & 1) != 0 ? codecOf(sdp_.audioEncoding, kAudioCodecs) : -1;
    // The old receiver is stopped before it is destroyed, and the new one is made before the ports
    // are asked for, since over UDP the Transport texts need them.
    stopReceiver();
    receiver_.reset();
    if (factory_) {
        receiver_ = factory_(overTcp_, setupMask_);
    }
    if (receiver_) {
        receiver_->SetCodecs(audioCodec_, videoCodec_, sdp_);
    }
    // Order: audio RTP, audio RTCP, video RTP, video RTCP. Over TCP the values stay -1 and are not
    // used.
    int32_t ports[4] = {-1, -1, -1, -1};
    if (!overTcp_) {
        // Over UDP the client ports come from the receiver's sockets: nothing to offer without.
        if (!receiver_ ||
            receiver_->GetLocalPorts(&ports[0], &ports[1], &ports[2], &ports[3]) < 0) {
            KXWLogPrint(kLogModule, 2, "RTSP: no RTP receive session for UDP\n");
            return -1;
        }
    }
    char transport[64];
    if ((setupMask_ & 1) != 0) {
        if (overTcp_) {
            tracks_[0].interleavedChannel = 0;
            std::snprintf(transport, sizeof(transport), "RTP/AVP/TCP;unicast;interleaved=%d-%d", 0,
                          1);
        } else {
            std::snprintf(transport, sizeof(transport), "RTP/AVP;unicast;client_port=%d-%d",
                          ports[0], ports[1]);
        }
        SetTrackTransport(0, transport);
    }
    if ((setupMask_ & 2) != 0) {
        if (overTcp_) {
            // Each track takes two channels, RTP and then RTCP. With audio present audio has 0-1
            // and video 2-3; video alone gets 0-1.
            const int32_t channel = (setupMask_ & 1) != 0 ? 2 : 0;
            tracks_[1].interleavedChannel = channel;
            std::snprintf(transport, sizeof(transport), "RTP/AVP/TCP;unicast;interleaved=%d-%d",
                          channel, channel + 1);
        } else {
            std::snprintf(transport, sizeof(transport), "RTP/AVP;unicast;client_port=%d-%d",
                          ports[2], ports[3]);
        }
        SetTrackTransport(1, transport);
    }
    return 0;
}

// Connects the receiver to what the SETUP replies agreed. It has to run after the last SETUP, when
// setupDoneMask_ and the server ports are known, and before PLAY lets media flow; sendRequest
// therefore calls it while preparing PLAY.
int KX_RTSPCLIENT::attachTransport() {
    if (!receiver_) {
        return 0;
    }
    if (!overTcp_) {
        // The address the connection reached: a DNS name was resolved there already.
        char peer[KXHOST_IP_SIZE] = {};
        if (tcp_->GetPeerAddress(peer, sizeof(peer)) < 0 || peer[0] == '\0') {
            std::snprintf(peer, sizeof(peer), "%s", host_.c_str());
        }
        return receiver_->SetPeers(peer, setupDoneMask_, tracks_[0].serverRtpPort,
                                   tracks_[0].serverRtcpPort, tracks_[1].serverRtpPort,
                                   tracks_[1].serverRtcpPort);
    }
    // Over TCP the receiver gets the connection and, for each track that was set up, its channel
    // pair. The second argument is 2 for video and 1 for audio, the same bits as in the mask.
    if ((setupDoneMask_ & 2) != 0) {
        const int32_t channel = tracks_[1].interleavedChannel;
        receiver_->SetInterleavedChannels(tcp_.get(), 2, channel, channel + 1);
    }
    if ((setupDoneMask_ & 1) != 0) {
        const int32_t channel = tracks_[0].interleavedChannel;
        receiver_->SetInterleavedChannels(tcp_.get(), 1, channel, channel + 1);
    }
    return 0;
}

// Applies the recorded command if the current state allows it and clears it then; otherwise it
// stays for a later step. A result other than 0 ends the step before the state is looked at.
int KX_RTSPCLIENT::applyCommand() {
    switch (command_) {
        case kRtspCommandStart:
            if (state_ == KX_RTSP_STATE_IDLE) {
                // A connection closed by an earlier timeout gets its target back.
                if (tcp_->GetState() == KXTCP_STATE_NONE && !host_.empty()) {
                    tcp_->Init(host_.c_str(), port_);
                    tcp_->SetConnectTimeout(connectTimeoutMs_);
                }
                command_ = kRtspCommandNone;
                enterState(KX_RTSP_STATE_CONNECTING);
            }
            break;
        case kRtspCommandSeek:
            // A seek time of 0 means that there is nothing to seek to, so the command is dropped
            // without a request.
            if (seekTime_ == 0) {
                command_ = kRtspCommandNone;
            } else if (state_ == KX_RTSP_STATE_PLAYING) {
                command_ = kRtspCommandNone;
                enterState(KX_RTSP_STATE_SEND_PAUSE);
            } else if (state_ == KX_RTSP_STATE_PAUSED) {
                command_ = kRtspCommandNone;
                enterState(KX_RTSP_STATE_SEND_SEEK_PLAY);
            }
            break;
        case kRtspCommandPause:
            if (state_ == KX_RTSP_STATE_PLAYING) {
                command_ = kRtspCommandNone;
                enterState(KX_RTSP_STATE_SEND_PAUSE);
            }
            break;
        case kRtspCommandStop:
            // This comparison relies on the order of KXRtspState: idle and connecting are the
            // lowest values, and each later state has begun to talk to the server.
            if (state_ <= KX_RTSP_STATE_CONNECTING) {
                // Nothing was sent yet: nothing to tear down. The command stays.
                if (state_ == KX_RTSP_STATE_CONNECTING) {
                    tcp_->Close();
                    enterState(KX_RTSP_STATE_IDLE);
                }
                // Because the command is kept, each further step gives -9 again until the owner
                // records another command.
                return kRtspResultStopped;
            }
            command_ = kRtspCommandNone;
            // Without this, sendRequest would take the request still in the buffer for the
            // TEARDOWN and would not build one.
            requestPending_ = false;
            enterState(KX_RTSP_STATE_SEND_TEARDOWN);
            break;
        // Resuming shares the PLAY states of a seek. After Pause the time is 0, and this path
        // skips the attaching of the transport and the starting of the receiver, which were done
        // at the first PLAY.
        case kRtspCommandResume:
            if (state_ == KX_RTSP_STATE_PAUSED) {
                command_ = kRtspCommandNone;
                enterState(KX_RTSP_STATE_SEND_SEEK_PLAY);
            }
            break;
        default:
            break;
    }
    return 0;
}

// Common step of the sending states: checks the bound, builds the request once, then sends as much
// as the socket takes. The state changes to nextState when the last byte is out, and the wait for
// the reply is measured afresh from there.
int KX_RTSPCLIENT::sendRequest(int32_t nextState) {
    const bool teardown = state_ == KX_RTSP_STATE_SEND_TEARDOWN;
    const int32_t timeout = teardown ? teardownTimeoutMs_ : responseTimeoutMs_;
    // The bound is exceeded only by a strictly larger time: with 10000 ms the step at 10000 still
    // sends and the step at 10001 gives up.
    if (now() - waitStart_ > static_cast<uint64_t>(timeout)) {
        requestPending_ = false;
        enterState(KX_RTSP_STATE_IDLE);
        return kRtspResultTimeout;
    }
    if (!requestPending_) {
        int built = -1;
        switch (state_) {
            case KX_RTSP_STATE_SEND_DESCRIBE:
                built = BuildDescribe();
                break;
            case KX_RTSP_STATE_SEND_SETUP_AUDIO:
                built = BuildSetup(1);
                break;
            case KX_RTSP_STATE_SEND_SETUP_VIDEO:
                built = BuildSetup(2);
                break;
            case KX_RTSP_STATE_SEND_PLAY:
                // Last point before media can arrive, with the SETUP replies all in.
                attachTransport();
                built = BuildPlay(0, 0);
                break;
            case KX_RTSP_STATE_SEND_TEARDOWN:
                // The receiver is stopped before the server is told, so UDP media still on the way
                // are no longer taken in.
                stopReceiver();
                built = BuildTeardown();
                break;
            case KX_RTSP_STATE_SEND_SEEK_PLAY:
                built = BuildPlay(static_cast<double>(seekTime_), scale_);
                if (built == 0) {
                    KXWLogPrint(kLogModule, 3, "seek sending llSeekTime: %lld\n",
                                static_cast<long long>(seekTime_));
                    seekTime_ = 0;
                    scale_ = 0;
                }
                break;
            case KX_RTSP_STATE_SEND_PAUSE:
                built = BuildPause();
                break;
            default:
                break;
        }
        // The state is kept on a failed build. The next step tries again, still within the same
        // bound, since waitStart_ is set only on the first step of a state.
        if (built < 0) {
            return -1;
        }
        requestPending_ = true;
    }
    const int sent = send_ ? send_(&request_) : tcp_->SendByteBuffer(&request_);
    if (sent == KXNET_OK) {
        requestPending_ = false;
        enterState(nextState);
        return 0;
    }
    if (sent == KXNET_IN_PROGRESS) {
        // The rest of the same request goes on the next step: a request built again would
        // follow a cut one on the wire.
        return 0;
    }
    // A failed send also keeps the state: with the flag cleared, the next step builds a new
    // request and the bound goes on running.
    requestPending_ = false;
    return -1;
}

// Keep-alive of a UDP session. While playing, waitStart_ holds the time of the last request: with
// a request at 5000, a step at 7999 does nothing and one at 8000 sends. The time is taken before
// building, so a failure is also retried only after another 3000 ms.
int KX_RTSPCLIENT::keepAliveGetParameter() {
    if (now() - waitStart_ < static_cast<uint64_t>(kRtspKeepAliveMs)) {
        return 0;
    }
    KXWLogPrint(kLogModule, 3, "RSTP keepalive SendGetParameter\n");
    waitStart_ = now();
    if (BuildGetParameter() < 0) {
        return -1;
    }
    const int sent = send_ ? send_(&request_) : tcp_->SendByteBuffer(&request_);
    // Only an unfinished send is carried to the next step; after another error the keep-alive is
    // given up and playing goes on.
    requestPending_ = sent == KXNET_IN_PROGRESS;
    return 0;
}

// The same timing with OPTIONS, used for interleaved sessions when SetOptionsKeepAlive has turned
// it on.
int KX_RTSPCLIENT::keepAliveOptions() {
    if (now() - waitStart_ < static_cast<uint64_t>(kRtspKeepAliveMs)) {
        return 0;
    }
    KXWLogPrint(kLogModule, 3, "RSTP keepalive SendOptions\n");
    waitStart_ = now();
    if (BuildOptions() < 0) {
        return -1;
    }
    const int sent = send_ ? send_(&request_) : tcp_->SendByteBuffer(&request_);
    requestPending_ = sent == KXNET_IN_PROGRESS;
    return 0;
}

// One step of playing. It first finishes a partly sent keep-alive, then reads: over TCP media and
// replies share the connection and ReceiveInterleaved sorts them; over UDP the connection carries
// replies alone and the media are with the receiver. A new keep-alive comes last.
int KX_RTSPCLIENT::stepPlaying() {
    if (requestPending_) {
        // The rest of a keep-alive that did not fit the socket at once.
        const int sent = send_ ? send_(&request_) : tcp_->SendByteBuffer(&request_);
        requestPending_ = sent == KXNET_IN_PROGRESS;
    }
    if (overTcp_) {
        const int received = ReceiveInterleaved();
        if (received == kRtspResultPeerClosed) {
            enterState(KX_RTSP_STATE_IDLE);
            return kRtspResultPeerClosed;
        }
        // A request is built in the buffer that may still hold the rest of the previous one;
        // building now would overwrite bytes that have yet to be sent.
        if (optionsKeepAlive_ && !requestPending_) {
            keepAliveOptions();
        }
        return received;
    }

    int result = 0;
    if (receiveMore() == KXNET_PEER_CLOSED) {
        // The server ended the session: its keep-alives would only open a new connection that
        // no session lives on, step after step.
        KXWLogPrint(kLogModule, 2, "RTSP: playing: the server closed the connection\n");
        stopReceiver();
        enterState(KX_RTSP_STATE_IDLE);
        return kRtspResultPeerClosed;
    }
    // Several replies may have arrived together, so the loop goes on until the buffer is empty or
    // holds an incomplete reply, whose bytes wait for the next step. A refused reply does not end
    // playing.
    while (KXWByteBufferRemaining(&receiveBuffer_) > 0) {
        const int32_t before = KXWByteBufferRemaining(&receiveBuffer_);
        const int parsed = ParseResponse(0);
        if (parsed == kRtspResultIncomplete) {
            break;
        }
        if (parsed < 0) {
            KXWLogPrint(kLogModule, 2, "receive a error rtsp message from error\n");
            if (KXWByteBufferRemaining(&receiveBuffer_) == before) {
                // Bytes that are no reply at all would be read again on every step.
                receiveBuffer_.pos = 0;
                receiveBuffer_.end = 0;
            }
            continue;
        }
        result = parsed;
    }
    // The receiver reports through its status that the media have failed or fallen silent; the
    // session then ends as a timeout even if the connection still answers.
    if (receiver_ && receiver_->GetStatus() == -1) {
        stopReceiver();
        enterState(KX_RTSP_STATE_IDLE);
        return kRtspResultTimeout;
    }
    if (!requestPending_) {
        keepAliveGetParameter();
    }
    return result;
}

// The owner's single entry point. A pending command is applied first and may change the state;
// then one step of that state runs. Sending states go through sendRequest, playing through
// stepPlaying, and the receiving states leave the first switch to share the code below, which
// reads, parses and picks the next state.
int KX_RTSPCLIENT::ExecuteStateMachine() {
    const int commandResult = applyCommand();
    if (commandResult != 0) {
        return commandResult;
    }
    const bool first = stateEntered_;
    // Cleared before the state runs, because enterState sets it again when this very step moves
    // on.
    stateEntered_ = false;
    if (first) {
        if (kStateNames[state_] != nullptr) {
            KXWLogPrint(kLogModule, 3, "RSTP state: %s\n", kStateNames[state_]);
        }
        // Every state but playing and paused measures its wait from its first step; playing
        // keeps the time of the last request for its keep-alives.
        if (state_ != KX_RTSP_STATE_PLAYING && state_ != KX_RTSP_STATE_PAUSED &&
            state_ != KX_RTSP_STATE_IDLE) {
            waitStart_ = now();
        }
    }

    int32_t kind = 0;
    // The sending state to return to when the server asks for credentials; the receiving states
    // set it below.
    int32_t retryState = state_;
    int32_t timeout = responseTimeoutMs_;
    switch (state_) {
        case KX_RTSP_STATE_IDLE:
        case KX_RTSP_STATE_PAUSED:
            return 0;
        case KX_RTSP_STATE_CONNECTING: {
            const int connected = connect_ ? connect_() : tcp_->Connect();
            if (connected == KXNET_OK) {
                enterState(KX_RTSP_STATE_SEND_DESCRIBE);
                return 0;
            }
            const bool late = now() - waitStart_ > static_cast<uint64_t>(connectTimeoutMs_);
            // The wait ends either by the socket layer's own timeout or by the client's bound. The
            // connection is closed here, and a later Start gives it its target again.
            if (connected == KXNET_TIMEOUT || (connected == KXNET_IN_PROGRESS && late)) {
                tcp_->Close();
                enterState(KX_RTSP_STATE_IDLE);
                return kRtspResultTimeout;
            }
            return connected == KXNET_IN_PROGRESS ? 0 : -1;
        }
        case KX_RTSP_STATE_SEND_DESCRIBE:
            return sendRequest(KX_RTSP_STATE_RECV_DESCRIBE);
        case KX_RTSP_STATE_SEND_SETUP_AUDIO:
            return sendRequest(KX_RTSP_STATE_RECV_SETUP_AUDIO);
        case KX_RTSP_STATE_SEND_SETUP_VIDEO:
            return sendRequest(KX_RTSP_STATE_RECV_SETUP_VIDEO);
        case KX_RTSP_STATE_SEND_PLAY:
            return sendRequest(KX_RTSP_STATE_RECV_PLAY);
        case KX_RTSP_STATE_SEND_TEARDOWN:
            return sendRequest(KX_RTSP_STATE_RECV_TEARDOWN);
        case KX_RTSP_STATE_SEND_SEEK_PLAY:
            return sendRequest(KX_RTSP_STATE_RECV_SEEK_PLAY);
        case KX_RTSP_STATE_SEND_PAUSE:
            return sendRequest(KX_RTSP_STATE_RECV_PAUSE);
        case KX_RTSP_STATE_PLAYING:
            return stepPlaying();
        case KX_RTSP_STATE_RECV_DESCRIBE:
            retryState = KX_RTSP_STATE_SEND_DESCRIBE;
            break;
        case KX_RTSP_STATE_RECV_SETUP_AUDIO:
            // The kind tells the parser which track the reply's transport values belong to.
            kind = 1;
            retryState = KX_RTSP_STATE_SEND_SETUP_AUDIO;
            break;
        case KX_RTSP_STATE_RECV_SETUP_VIDEO:
            kind = 2;
            retryState = KX_RTSP_STATE_SEND_SETUP_VIDEO;
            break;
        case KX_RTSP_STATE_RECV_PLAY:
            retryState = KX_RTSP_STATE_SEND_PLAY;
            break;
        case KX_RTSP_STATE_RECV_TEARDOWN:
            retryState = KX_RTSP_STATE_SEND_TEARDOWN;
            timeout = teardownTimeoutMs_;
            break;
        case KX_RTSP_STATE_RECV_SEEK_PLAY:
            retryState = KX_RTSP_STATE_SEND_SEEK_PLAY;
            break;
        case KX_RTSP_STATE_RECV_PAUSE:
            retryState = KX_RTSP_STATE_SEND_PAUSE;
            break;
        default:
            enterState(KX_RTSP_STATE_IDLE);
            return -1;
    }

    // A waiting state.
    if (now() - waitStart_ > static_cast<uint64_t>(timeout)) {
        enterState(KX_RTSP_STATE_IDLE);
        return kRtspResultTimeout;
    }
    const int received = receiveMore();
    if (received == KXNET_PEER_CLOSED) {
        // No reply comes on a closed connection: waiting out the bound (and reconnecting on
        // every step meanwhile) would only delay the end. After TEARDOWN a close is the end.
        KXWLogPrint(kLogModule, 2, "RTSP: %s: the server closed the connection\n",
                    stateName(state_));
        const bool tearingDown = state_ == KX_RTSP_STATE_RECV_TEARDOWN;
        stopReceiver();
        receiveBuffer_.pos = 0;
        receiveBuffer_.end = 0;
        enterState(KX_RTSP_STATE_IDLE);
        return tearingDown ? kRtspResultStopped : kRtspResultPeerClosed;
    }
    // "Nothing yet" and "no space" are not failures here: the buffer may hold bytes from earlier
    // steps, and a full one gets room only by being parsed.
    if (received < 0 && received != KXNET_IN_PROGRESS && received != KXNET_NO_BUFFER) {
        KXWLogPrint(kLogModule, 2, "RTSP: %s: receive failed (%d)\n", stateName(state_), received);
        return -1;
    }
    if (KXWByteBufferRemaining(&receiveBuffer_) == 0) {
        return 0;
    }
    // Once PLAY has been sent, interleaved frames can stand before the reply on the same
    // connection. They are skipped first; until a reply starts the buffer there is nothing to
    // parse. DESCRIBE and SETUP come before any media and need no skipping.
    if (overTcp_ &&
        (state_ == KX_RTSP_STATE_RECV_PLAY || state_ == KX_RTSP_STATE_RECV_TEARDOWN ||
         state_ == KX_RTSP_STATE_RECV_SEEK_PLAY || state_ == KX_RTSP_STATE_RECV_PAUSE) &&
        SkipToResponse() == 0) {
        return 0;
    }
    const int parsed = ParseResponse(kind);
    // The owner sees -10, and the next step sends the same kind of request again, now with the
    // challenge from this reply known.
    if (parsed == kRtspResultUnauthorized) {
        enterState(retryState);
        return kRtspResultUnauthorized;
    }
    // The bytes and the state stay, and the wait keeps running from its first step. While a
    // description arrives in pieces the owner sees 0; in the other states it sees -11.
    if (parsed == kRtspResultIncomplete) {
        return state_ == KX_RTSP_STATE_RECV_DESCRIBE ? 0 : kRtspResultIncomplete;
    }
    if (parsed < 0) {
        KXWLogPrint(kLogModule, 2, "RTSP: %s: reply status %s (%d)\n", stateName(state_), status_,
                    parsed);
        enterState(KX_RTSP_STATE_IDLE);
        return parsed;
    }

    switch (state_) {
        case KX_RTSP_STATE_RECV_DESCRIBE: {
            char redacted[512];
            KXWLogRedactUrl(url_.c_str(), redacted, sizeof(redacted));
            KXWLogPrint(kLogModule, 1, "describe parse ok %s\n", redacted);
            ClearLastAuthorization();
            if (setupMask_ == 0) {
                // Neither track that was asked for is in the description: nothing to play.
                KXWLogPrint(kLogModule, 2, "RTSP: the description has no track to set up\n");
                enterState(KX_RTSP_STATE_IDLE);
                return -1;
            }
            if (SetupRtpSession() < 0) {
                enterState(KX_RTSP_STATE_IDLE);
                return -1;
            }
            enterState((setupMask_ & 1) != 0 ? KX_RTSP_STATE_SEND_SETUP_AUDIO
                                             : KX_RTSP_STATE_SEND_SETUP_VIDEO);
            return kRtspResultDescribed;
        }
        case KX_RTSP_STATE_RECV_SETUP_AUDIO:
            KXWLogPrint(kLogModule, 3, "setup parse ok %s\n", status_);
            // Recorded only after the server accepted the track; attachTransport reads this mask,
            // not setupMask_, to know which tracks have a transport.
            setupDoneMask_ |= 1;
            enterState((setupMask_ & 2) != 0 ? KX_RTSP_STATE_SEND_SETUP_VIDEO
                                             : KX_RTSP_STATE_SEND_PLAY);
            return 0;
        case KX_RTSP_STATE_RECV_SETUP_VIDEO:
            KXWLogPrint(kLogModule, 3, "setup parse ok %s\n", status_);
            setupDoneMask_ |= 2;
            enterState(KX_RTSP_STATE_SEND_PLAY);
            return 0;
        case KX_RTSP_STATE_RECV_PLAY:
            // UDP reception starts when the server has accepted PLAY, and once per session: the
            // flag keeps a second start out.
            if (!overTcp_ && receiver_ && !receiverStarted_) {
                if (receiver_->Start() < 0) {
                    enterState(KX_RTSP_STATE_IDLE);
                    return -1;
                }
                receiverStarted_ = true;
            }
            if (receiver_) {
                // The video values go first, from track 1, then audio. A track the server gave no
                // RTP-Info for passes its initial -1.
                receiver_->SetBaseTimestamps(
                    tracks_[1].rtpInfoSequence, tracks_[1].rtpInfoTimestamp,
                    tracks_[0].rtpInfoSequence, tracks_[0].rtpInfoTimestamp);
            }
            enterState(KX_RTSP_STATE_PLAYING);
            KXWLogPrint(kLogModule, 1, "ip %s playing\n", host_.c_str());
            return kRtspResultPlaying;
        case KX_RTSP_STATE_RECV_TEARDOWN:
            // Drops whatever followed the reply, such as late interleaved frames, so that the next
            // session does not read it as its own reply.
            receiveBuffer_.pos = 0;
            receiveBuffer_.end = 0;
            enterState(KX_RTSP_STATE_IDLE);
            return kRtspResultStopped;
        case KX_RTSP_STATE_RECV_SEEK_PLAY:
            enterState(KX_RTSP_STATE_PLAYING);
            KXWLogPrint(kLogModule, 1, "ip %s playing\n", host_.c_str());
            return 0;
        case KX_RTSP_STATE_RECV_PAUSE:
            KXWLogPrint(kLogModule, 3, "pause recving llSeekTime: %lld\n",
                        static_cast<long long>(seekTime_));
            // Decides between the two uses of PAUSE: after Seek(500, 1) the time is 500 and PLAY
            // follows, after Pause() it is 0 and the client rests in the paused state until a
            // resume, seek or stop.
            enterState(seekTime_ > 0 ? KX_RTSP_STATE_SEND_SEEK_PLAY : KX_RTSP_STATE_PAUSED);
            return 0;
        default:
            return 0;
    }
}
