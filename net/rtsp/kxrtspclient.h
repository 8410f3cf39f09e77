#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "net/rtsp/kxrtspmessage.h"
#include "net/rtsp/kxrtspreceiver.h"
#include "net/rtsp/kxsdp.h"
#include "util/container/kxwbytebuffer.h"
#include "util/net/kxwdigestauth.h"

// The Digest answer for the Authorization header: what follows "Authorization: Digest ".
// (method, output, output size, challenge line, user, password, digest URI) -> 0, or -1 when
// the challenge cannot be answered. The shared authentication module answers by default.
using KXRtspDigestFunction = int (*)(const char* method, char* output, int outputSize,
                                     const char* challenge, const char* user, const char* password,
                                     const char* uri);

// Receives into the buffer's free space at its position and advances the position: the bytes
// received, or the socket layer's codes (-3 nothing yet, -2 idle timeout, -4 no buffer space,
// -2107 peer closed, other negative errors). The TCP client's RecvByteBuffer has this form.
using KXRtspReceiveFunction = std::function<int(KXWByteBuffer* buffer)>;

// Sends the unread part of the request buffer and advances its position: 0 when all is sent,
// -3 while bytes remain, another negative code on failure. The TCP client's SendByteBuffer has
// this form.
using KXRtspSendFunction = std::function<int(KXWByteBuffer* buffer)>;

// One step of connecting: 0 connected, -3 in progress, -2 timed out, another negative code on
// failure. The TCP client's Connect has this form.
using KXRtspConnectFunction = std::function<int()>;

// The millisecond tick the client measures its waits and keep-alives on.
using KXRtspClockFunction = std::function<uint64_t()>;

class KX_TCPCLIENT;
class RTPEXECUTOR;

// Where ReceiveInterleaved delivers the packets of the interleaved channels. `flag` is 1 audio
// RTP, 4 video RTP, 2 audio RTCP, 8 video RTCP; track 0 is audio, 1 video. Called on the
// thread that steps the client.
class KXRtspInterleavedSink {
public:
    virtual ~KXRtspInterleavedSink() = default;
    virtual void OnInterleavedPacket(int32_t track, int32_t flag, const uint8_t* data,
                                     int32_t length) = 0;
    // Whether an RTP packet of the track can be taken now (as KXRtspReceiver::HasRoomFor).
    virtual bool HasRoomFor(int32_t track, int32_t length) {
        (void)track;
        (void)length;
        return true;
    }
};

// Results of ParseResponse beyond 0 and -1.
constexpr int kRtspResultJsonBody = 2;
constexpr int kRtspResultUnauthorized = -10;
constexpr int kRtspResultIncomplete = -11;
constexpr int kRtspResultRefused = -12;
constexpr int kRtspResultUnavailable = -14;
// Results of ReceiveInterleaved.
constexpr int kRtspResultPeerClosed = -13;
constexpr int kRtspResultTimeout = -4;
// Results of ExecuteStateMachine beyond those above.
constexpr int kRtspResultData = 1;
constexpr int kRtspResultPlaying = 3;
constexpr int kRtspResultDescribed = -8;
constexpr int kRtspResultStopped = -9;

// Pending commands.
constexpr int32_t kRtspCommandNone = 0;
constexpr int32_t kRtspCommandStart = 1;
constexpr int32_t kRtspCommandSeek = 2;
constexpr int32_t kRtspCommandPause = 3;
constexpr int32_t kRtspCommandStop = 4;
constexpr int32_t kRtspCommandResume = 5;

// States of the client.
enum KXRtspState : int32_t {
    KX_RTSP_STATE_IDLE = 0,
    KX_RTSP_STATE_CONNECTING = 1,
    KX_RTSP_STATE_SEND_DESCRIBE = 2,
    KX_RTSP_STATE_RECV_DESCRIBE = 3,
    KX_RTSP_STATE_SEND_SETUP_AUDIO = 4,
    KX_RTSP_STATE_SEND_SETUP_VIDEO = 5,
    KX_RTSP_STATE_RECV_SETUP_AUDIO = 6,
    KX_RTSP_STATE_RECV_SETUP_VIDEO = 7,
    KX_RTSP_STATE_SEND_PLAY = 8,
    KX_RTSP_STATE_RECV_PLAY = 9,
    KX_RTSP_STATE_PLAYING = 10,
    KX_RTSP_STATE_SEND_TEARDOWN = 11,
    KX_RTSP_STATE_RECV_TEARDOWN = 12,
    KX_RTSP_STATE_SEND_SEEK_PLAY = 13,
    KX_RTSP_STATE_RECV_SEEK_PLAY = 14,
    KX_RTSP_STATE_SEND_PAUSE = 15,
    KX_RTSP_STATE_RECV_PAUSE = 16,
    KX_RTSP_STATE_PAUSED = 17,
};
constexpr int32_t kRtspStateCount = 18;

// Default bounds of the waits, in milliseconds.
constexpr int32_t kRtspConnectTimeoutMs = 15000;
constexpr int32_t kRtspResponseTimeoutMs = 10000;
constexpr int32_t kRtspTeardownTimeoutMs = 1000;
constexpr int32_t kRtspKeepAliveMs = 3000;
constexpr int32_t kRtspIdleTimeoutMs = 20000;
// A reader that has taken nothing for this long while an RTP packet waited for it is not coming
// back soon (a stopped or stalled consumer): the packets are then dropped, as they were without
// the wait, until its track has room again, so that the session's replies keep being read.
constexpr int32_t kRtspHoldLimitMs = 10000;

// Authentication scheme asked for by the last response.
constexpr int32_t kRtspAuthNone = 0;
constexpr int32_t kRtspAuthBasic = 1;
constexpr int32_t kRtspAuthDigest = 2;

constexpr int32_t kRtspRequestSize = 1024;
constexpr int32_t kRtspReceiveSize = 65539;

// The RTSP client: plays one URL by DESCRIBE, SETUP of audio then video (UDP or interleaved),
// PLAY, keep-alives, PAUSE, seek and TEARDOWN. Its owner calls ExecuteStateMachine again and
// again from one thread; every call takes at most one step and never blocks, and every wait is
// bounded (connect, replies, TEARDOWN). The client has no thread or lock of its own; the media
// go to a receiver (KXRtspReceiver) made after the description is known.
//
// Everything a reply carries (base URL, session id, challenge, content type, transport values)
// is bounded or held in a dynamic string; a reply never makes the client read or write outside
// its buffers.
class KX_RTSPCLIENT {
public:
    // The URL may name any host (address or DNS name); the port is 554 when it names none.
    // `executor` is handed to the default receiver factory (UDP sessions are polled there).
    explicit KX_RTSPCLIENT(const char* url, RTPEXECUTOR* executor = nullptr);
    ~KX_RTSPCLIENT();
    KX_RTSPCLIENT(const KX_RTSPCLIENT&) = delete;
    KX_RTSPCLIENT& operator=(const KX_RTSPCLIENT&) = delete;

    // ---- Playing ----
    // Settings, before Start.
    void SetTransportTcp(int32_t flag);
    void SetOptionsKeepAlive(int32_t flag) { optionsKeepAlive_ = flag != 0 ? 1 : 0; }
    // (video ring, audio ring), after the step that returned -8.
    void SetFrameSinks(MBUFFER* videoRing, MBUFFER* audioRing);
    // Commands: recorded here, applied by the next step.
    void Start();
    void Seek(int64_t seekTime, float scale);
    void Pause();
    void Stop() { command_ = kRtspCommandStop; }
    void Resume() { command_ = kRtspCommandResume; }
    void SetSeekUtc(int64_t utcSecond);
    // One step: the result table of the client (0 nothing, 1 interleaved data, 2 JSON reply,
    // 3 playing, -4 timeout or media silence, -8 described, -9 stopped, -10 credentials asked,
    // -11 reply incomplete, -12 406/429, -13 peer closed, -14 503, -1 other failures).
    int ExecuteStateMachine();
    int32_t GetVideoCodec() const { return videoCodec_; }
    int32_t GetAudioCodec() const { return audioCodec_; }
    int32_t GetAudioSampleRate();
    int64_t GetCurrentUtc();
    int64_t GetReceivedBytes();
    const std::string& GetResponseBody() const { return jsonBody_; }
    int IsIdle() const { return state_ == KX_RTSP_STATE_IDLE ? 1 : 0; }
    void FlushFrames();
    int32_t GetState() const { return state_; }
    int IsOverTcp() const { return overTcp_; }
    int32_t GetCommand() const { return command_; }
    int32_t GetSetupDoneMask() const { return setupDoneMask_; }
    const std::string& GetHost() const { return host_; }
    int32_t GetPort() const { return port_; }
    KXRtspReceiver* GetReceiver() { return receiver_.get(); }
    KX_TCPCLIENT* GetTcpClient() { return tcp_.get(); }

    // Test and integration seams: the receiver factory (null: no receiver, frames go to the
    // interleaved sink only), the clock, and the bounds of the waits.
    void SetReceiverFactory(KXRtspReceiverFactory factory) { factory_ = std::move(factory); }
    void SetSendFunction(KXRtspSendFunction send) { send_ = std::move(send); }
    void SetConnectFunction(KXRtspConnectFunction connect) { connect_ = std::move(connect); }
    void SetClockFunction(KXRtspClockFunction clock) { clock_ = std::move(clock); }
    void SetTimeouts(int32_t connectMs, int32_t responseMs, int32_t teardownMs);

    // The receive session is made here after a successful DESCRIBE: codecs, local ports and
    // the Transport texts of the tracks to set up. 0, or -1 when no receiver could be made.
    int SetupRtpSession();

    // ---- Requests: each rewinds the request buffer, writes the request line and the headers;
    // 0, or -1 when no Authorization could be made or the request does not fit ----
    int BuildDescribe();
    // kind 1 audio, 2 video
    int BuildSetup(int32_t kind);
    int BuildPlay(double startTime, float scale);
    int BuildPause();
    int BuildGetParameter();
    int BuildTeardown();
    int BuildOptions();
    int AppendRequestHeaders(int32_t method, double startTime, float scale);

    // ---- Responses ----
    // Parses the response at the receive buffer's position (readable bytes: position to end).
    // kind: 0 any, 1 audio SETUP, 2 video SETUP. 0 success (2 with a JSON body stored), -1
    // malformed or refused, -10 401, -11 not fully arrived (bytes kept), -12 406/429, -14 503.
    int ParseResponse(int32_t kind);
    // Parses the first description of the client's life; later ones are skipped.
    void HandleSdpBody(KXWByteBuffer* body);
    // Receives and processes interleaved frames and keep-alive replies while playing: 1 after
    // a receive was processed, 0 nothing received, -13 peer closed, -4 receive timeout, -1
    // error. An RTP packet whose track has no room stays in the receive buffer, and nothing
    // more is read from the connection until it has been taken (0 meanwhile): TCP then holds
    // the server back rather than the packet being dropped. After kRtspHoldLimitMs without room
    // the packets go on to be dropped until a track has room again.
    int ReceiveInterleaved();
    // Whether an RTP packet waits in the receive buffer for room in its track.
    bool IsHoldingPacket() const { return held_; }
    // Drops interleaved frames before a response: 1 when a response now starts the buffer.
    int SkipToResponse();

    // ---- Settings ----
    void SetUserInfo(const char* user, const char* password);
    void SetDigestFunction(KXRtspDigestFunction digest) { digest_ = digest; }
    void SetReceiveFunction(KXRtspReceiveFunction receive) { receive_ = std::move(receive); }
    void SetInterleavedSink(KXRtspInterleavedSink* sink) { sink_ = sink; }
    // RTP channel of a track (0 audio, 1 video); RTCP is the next number; -2 = not set up.
    void SetInterleavedChannel(int32_t track, int32_t channel);
    // bit 0 audio, bit 1 video
    void SetMediaMask(int32_t mask) { mediaMask_ = mask; }
    void SetTrackTransport(int32_t track, const char* transport);
    // JSON text that every GET_PARAMETER keep-alive carries (a copy is kept).
    void SetRequestBody(const char* body);
    // Forgets the value sent last, after a successful DESCRIBE.
    void ClearLastAuthorization() { lastAuthorization_.clear(); }

    // ---- Accessors ----
    KXWByteBuffer* GetRequestBuffer() { return &request_; }
    KXWByteBuffer* GetReceiveBuffer() { return &receiveBuffer_; }
    // Appends bytes to the receive buffer's readable bytes (the bytes before the position are
    // dropped first): 0, or -4 when they do not fit.
    int AppendReceived(const void* data, int32_t length);
    const char* GetStatus() const { return status_; }
    const std::string& GetBaseUrl() const { return baseUrl_; }
    const std::string& GetSessionId() const { return sessionId_; }
    int32_t GetAuthScheme() const { return authScheme_; }
    const std::string& GetChallenge() const { return challenge_; }
    const std::string& GetJsonBody() const { return jsonBody_; }
    const SDPINFO& GetSdp() const { return sdp_; }
    int32_t GetSetupMask() const { return setupMask_; }
    int32_t IsSdpParsed() const { return sdpParsed_; }
    uint32_t GetCSeq() const { return cseq_; }

    struct TrackState {
        int32_t clientRtpPort = 0;
        int32_t clientRtcpPort = 0;
        int32_t serverRtpPort = 0;
        int32_t serverRtcpPort = 0;
        uint32_t ssrc = 0;
        int32_t rtpInfoSequence = -1;
        int64_t rtpInfoTimestamp = -1;
        int32_t interleavedChannel = -2;
    };
    const TrackState& GetTrack(int32_t track) const { return tracks_[track == 0 ? 0 : 1]; }

private:
    int stepState(int32_t* nextState);
    int applyCommand();
    int sendRequest(int32_t nextState);
    int waitResponse(int32_t kind, int32_t timeoutMs, int* parsed);
    int receiveMore();
    int stepPlaying();
    int keepAliveGetParameter();
    int keepAliveOptions();
    int attachTransport();
    void enterState(int32_t state);
    uint64_t now() const;
    void stopReceiver();
    int beginRequest(const char* format, const char* a, const char* b, int32_t trackId);
    int append(const char* format, ...) __attribute__((format(printf, 2, 3)));
    void parseHeaderLine(std::string_view line, int32_t kind);
    void parseRtpInfo(std::string_view value);
    void parseTransport(std::string_view value, int32_t kind);
    int processFrames();
    // Whether the RTP packet of the track waits for room (sets held_); false hands it on.
    bool holdForRoom(int32_t track, int32_t length);

    std::string url_;
    std::string user_;
    std::string password_;
    uint32_t cseq_ = 1;
    bool requestOverflow_ = false;

    // Optional request headers, written when set.
    std::string cookie_, accept_, acceptEncoding_, acceptLanguage_;
    uint32_t bandwidth_ = 0, blocksize_ = 0;
    std::string cacheControl_, conference_, from_, proxyAuthorization_, proxyRequire_, range_,
        referer_, session_, transport_;
    std::string freeLines_[6];
    int32_t contentLength_ = 0;
    std::string contentType_;
    std::string userAgent_ = "KX RTSP Client";
    std::string body_, body2_;
    std::string jsonRequest_;
    std::string trackTransport_[2];
    std::string lastAuthorization_;

    std::vector<uint8_t> requestData_;
    KXWByteBuffer request_{};

    // Response fields.
    char status_[4] = {};
    std::string baseUrl_;
    std::string sessionId_;
    uint32_t responseContentLength_ = 0;
    char responseContentType_[32] = {};
    int32_t authScheme_ = kRtspAuthNone;
    std::string challenge_;
    std::string jsonBody_;
    TrackState tracks_[2];
    int32_t sdpParsed_ = 0;
    SDPINFO sdp_;
    int32_t mediaMask_ = 0;
    int32_t setupMask_ = 0;

    std::vector<uint8_t> receiveData_;
    KXWByteBuffer receiveBuffer_{};
    int64_t receivedBytes_ = 0;

    KXRtspDigestFunction digest_ = HttpDigestFromChallenge;
    KXRtspReceiveFunction receive_;
    KXRtspSendFunction send_;
    KXRtspConnectFunction connect_;
    KXRtspClockFunction clock_;
    KXRtspInterleavedSink* sink_ = nullptr;

    // Connection and playing state.
    std::string host_;  // any length: DNS names are welcome
    int32_t port_ = 554;
    std::unique_ptr<KX_TCPCLIENT> tcp_;
    RTPEXECUTOR* executor_ = nullptr;
    KXRtspReceiverFactory factory_;
    std::unique_ptr<KXRtspReceiver> receiver_;
    bool receiverStarted_ = false;
    int32_t overTcp_ = 0;
    int32_t state_ = KX_RTSP_STATE_IDLE;
    int32_t command_ = kRtspCommandNone;
    bool stateEntered_ = true;     // the next step is the state's first
    bool requestPending_ = false;  // a built request is partly sent
    bool held_ = false;            // an RTP packet waits in the receive buffer for room
    bool holding_ = false;         // a wait for room runs, since heldSince_
    uint64_t heldSince_ = 0;
    bool holdSpent_ = false;       // a wait ran out: no more until a track has room again
    uint64_t waitStart_ = 0;       // also the time of the last request, for the keep-alives
    int32_t connectTimeoutMs_ = kRtspConnectTimeoutMs;
    int32_t responseTimeoutMs_ = kRtspResponseTimeoutMs;
    int32_t teardownTimeoutMs_ = kRtspTeardownTimeoutMs;
    int32_t optionsKeepAlive_ = 0;
    int32_t videoCodec_ = -1;
    int32_t audioCodec_ = -1;
    int32_t setupDoneMask_ = 0;
    int64_t seekTime_ = 0;
    float scale_ = 0;
};
