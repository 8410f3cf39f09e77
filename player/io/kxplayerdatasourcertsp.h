#pragma once

#include <cstdint>
#include <memory>

#include "player/io/kxplayerdatasource.h"
#include "player/io/kxplayerdatasourcehttp.h"

class KX_RTSPCLIENT;
class RTPEXECUTOR;

// Source messages the RTSP source understands (HandleMessage).
constexpr uint32_t kKXRtspControlMessage = 0x011e0051;  // param: RTSP control on (1) or off (0)
constexpr uint32_t kKXRtspEndTimeMessage = 0x011e0052;  // value: wall-clock end, seconds
// Sizes of the source's own frame queues.
constexpr int32_t kKXRtspVideoQueueBytes = 4096000;
constexpr int32_t kKXRtspAudioQueueBytes = 409601;

// The frame source of an RTSP URL: steps the RTSP client on the read thread, turns its progress
// into engine events and moves the frames the client's receiver committed into its own queues
// on to the program's queues. RTP is carried inside the RTSP connection, so frames are made on
// the read thread while it steps the client; the executor only serves sessions over UDP.
class KXPlayerDataSourceRTSP : public KXPlayerDataSource {
public:
    explicit KXPlayerDataSourceRTSP(const char* url);
    ~KXPlayerDataSourceRTSP() override;

    int Process(int* didWork) override;
    // Stores the speed only when both values are non-zero.
    int SetSpeed(int32_t numerator, int32_t denominator, int32_t keepState) override;
    int HandleMessage(const KXPlayerMsg* msg) override;
    int64_t GetReceivedBytes(int32_t unused) override;
    int GetAudioFormat(KXPlayerAudioFormat* format) override;
    int NeedsDemux() override { return 0; }
    int IsIdle() override;
    // While the stream plays, the RTSP connection's socket: over TCP the pictures come on it,
    // over UDP its keep-alive replies.
    int GetWaitSocket() override;

    // Credentials for the server's challenge, each cut to 127 characters.
    void SetCredentials(const char* user, const char* password);
    KX_RTSPCLIENT* GetClient() { return m_client.get(); }
    MBUFFER* GetVideoQueue() { return m_video.get(); }
    MBUFFER* GetAudioQueue() { return m_audio.get(); }
    int32_t GetRtspControl() const { return m_rtspControl; }
    int64_t GetEndTime() const { return m_endTime; }

private:
    void ActOnState();
    int ActOnClient(int result);
    void BuildStreamInfo();
    void FreeQueues();
    int Stopped(int code);
    void PostEnd(int32_t subCommand);

    std::unique_ptr<RTPEXECUTOR> m_executor;
    std::unique_ptr<KX_RTSPCLIENT> m_client;
    std::unique_ptr<MBUFFER> m_video;
    std::unique_ptr<MBUFFER> m_audio;
    int32_t m_sinksAttached = 0;
    int32_t m_started = 0;
    int32_t m_teardownSent = 0;
    int32_t m_rtspControl = 1;
    int64_t m_endTime = -1;
    int32_t m_endReported = 0;
    char m_user[kKXSourceCredentialSize] = {};
    char m_password[kKXSourceCredentialSize] = {};
};
