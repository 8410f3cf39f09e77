#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>

#include "comm/server/kxwzorvamediarecords.h"
#include "streamservice/zorvamediaplayer.h"
#include "util/queue/kxwmsgqueue.h"

class KXWCOMMHLZORVA;
class ZorvaRTSPPlayer;

// Called on the media thread when a queued session command fails: kind 1 suspend, 2 resume,
// 3 seek, 4 speed.
typedef void (*ZorvaRTSPCommandFailedCallback)(int kind, int error, ZorvaRTSPPlayer* player,
                                               void* userData);

// Player errors of the RTSP player.
constexpr int ZORVA_RTSP_ERROR_NO_CHANNEL = -200;
constexpr int ZORVA_RTSP_ERROR_NO_URL = -201;
// The server's "URL not ready yet".
constexpr int ZORVA_RTSP_URL_NOT_READY = -80703;
// The session area's text sizes, terminator included.
constexpr size_t ZORVA_RTSP_SESSION_SIZE = 64;
constexpr size_t ZORVA_RTSP_USER_SIZE = 128;
constexpr size_t ZORVA_RTSP_PASSWORD_SIZE = 36;
constexpr size_t ZORVA_RTSP_URL_SIZE = 128;
// URL requests after the first one: ten at 100 ms, then up to 110 at 500 ms.
constexpr int ZORVA_RTSP_FAST_RETRIES = 10;
constexpr int ZORVA_RTSP_MAX_RETRIES = 120;
// Progress stages (GetStage).
constexpr int ZORVA_RTSP_STAGE_ADD = 1;
constexpr int ZORVA_RTSP_STAGE_URL = 2;
constexpr int ZORVA_RTSP_STAGE_STREAMING = 3;
constexpr int ZORVA_RTSP_STAGE_FAILED = 6;
constexpr int ZORVA_RTSP_STAGE_SUSPEND = 7;
constexpr int ZORVA_RTSP_STAGE_RESUME = 8;
constexpr int ZORVA_RTSP_STAGE_SPEED = 9;
constexpr int ZORVA_RTSP_STAGE_SEEK = 10;

// Splits an RTSP URL that may carry "user:password@" after the scheme. The credentials and the
// URL without them go to the three fields (each of the given size, terminator included).
// 0 done; 1 not an "rtsp://" URL (fields untouched); ZORVA_RTSP_ERROR_NO_URL when a part does
// not fit its field (fields emptied). Only the authority part is searched for the at sign: a
// path that holds one keeps it.
int ZorvaSplitRtspUrl(const char* url, char* user, size_t userSize, char* password,
                      size_t passwordSize, char* kept, size_t keptSize);

// The application player of a self-hosted management server for devices and storages without
// the multitrans service. The server relays the media: the player asks the server for a
// channel (a session) and its RTSP URL, and the engine plays that URL with its RTSP source;
// pause, resume, seek and speed go to the server as session commands, and the session is
// deleted at the end.
//
// Threads: the public operations run on the caller's thread and only queue commands, set fields
// and start the media thread; the media thread alone sends session commands and reads replies
// (one reply or one queued command per pass). The command queue locks itself.
class ZorvaRTSPPlayer : public ZorvaMediaPlayer {
public:
    // `comm` and `replyQueue` are the core's management-server client and its internal-comm
    // queue (not owned).
    ZorvaRTSPPlayer(const char* deviceId, KXWCOMMHLZORVA* comm, KXWMsgQueue* replyQueue);
    ~ZorvaRTSPPlayer() override;

    // ---- KXMediaPlayer's slots ----
    int Run(int* didWork) override;
    int IsIdle() override;
    void OnEngineReply(const KXPlayerMsg& reply) override;
    void OnProgramEvent(int32_t inputResult, int32_t outputResult, int32_t flags,
                        int32_t program) override;

    // ---- ZorvaMediaPlayer's stream operations ----
    // `first` is a ZorvaRTSPCommandFailedCallback, `second` its user data.
    int SetStreamCallbacks(void* first, void* second) override;
    int StartPreview(int quality) override;
    // A playing player is told to stop and returns at once: its media thread deletes the old
    // session and opens one at the new quality when the stop has come through, so a camera that
    // no longer answers holds no caller.
    int ChangeQuality(int quality) override;
    // The base stop; it also drops a quality change still waiting for its stop, so that a player
    // being closed ends instead of opening again.
    int Stop(int32_t program, int32_t keepOutput) override;
    int StartPlayback(const char* name, const int* channels, int count, int64_t start, int64_t end,
                      const char* speed) override;
    int StartDownload(const char* name, const char* fileId, const int* channels, int count,
                      int64_t start, int64_t end, const char* outputPath,
                      int keepVideoCodec) override;
    int StopPlay() override;
    int StartPlay() override;
    int SetSpeed(int numerator, int denominator) override;
    int Seek(int64_t time) override;
    int RestartFrom(int64_t time) override;
    int MapErrorCode(int code) override;
    int OpenStream() override;
    // A ZorvaPlayerDataOut (intercom) with the player's talk mode.
    KXPlayerDataOut* CreateDataOut() override;
    int GetMaxChannels() override { return 32; }
    int QualityToStream(int quality) override { return quality; }
    int StreamToQuality(int stream) override { return stream; }
    // Key 1 is the URL retry timer: the URL request again.
    int CaptureSnapshot(int key) override;

    // The player error, replaced by the recorded server code when both are set.
    int GetError() const;
    int SetError(int error, int serverCode);
    // Sets the restart flag and stops the player keeping its output.
    int RequestRestart();

    int GetUrlRetries() const { return m_urlRetries; }
    int GetPendingRequest() const { return m_pendingRequest.load(); }
    const char* GetSessionId() const { return m_sessionId; }
    // The URL without credentials (safe to show and log).
    const char* GetRtspUrl() const { return m_rtspUrl; }
    int64_t GetDeferredSeek() const { return m_deferredSeek.load(); }

protected:
    enum Command { kCommandSuspend = 1, kCommandResume = 2, kCommandSeek = 3, kCommandSpeed = 4 };
    // One media-thread pass of the session work after the base pass.
    void SessionStep();
    int AddChannel();
    int RequestUrl();
    int DeleteChannel();
    // Reads the URL reply of the kind into the session area: 0, -7 not ready, else < 0.
    int ReadUrlReply(int commId);
    int ReadAddReply(int commId, int* serverCode);
    int OpenRtsp();
    int Reopen();
    void PostSourceSetup(bool playbackSide);
    int QueueCommand(int command, int numerator, int denominator, int64_t time);
    int SendCommand(const KXWMsg& command);
    bool IsDownload() const { return m_mode.load() == ZORVA_PLAYER_MODE_DOWNLOAD; }
    bool IsPlaybackWork() const { return GetWorkMode() == 2; }
    void FillPlaybackId(KXWZorvaPlaybackID_s* id) const;

    KXWCOMMHLZORVA* m_comm;
    KXWMsgQueue* m_replyQueue;
    std::atomic<int32_t> m_fault{0};
    std::atomic<int32_t> m_faultServerCode{0};
    KXWMsgQueue m_commands{};
    std::atomic<int32_t> m_pendingRequest{0};
    int32_t m_lastServerCode = 0;
    ZorvaRTSPCommandFailedCallback m_failCallback = nullptr;
    void* m_failUserData = nullptr;
    int32_t m_urlRetries = 0;
    std::atomic<int32_t> m_restart{0};
    // A quality change waits for its stop. The lock orders the media thread's reopen against an
    // owner's stop or destruction: one that comes during the reopen stops the new stream.
    std::mutex m_requalityLock;
    bool m_requality = false;
    // Set when the server closed a download's connection: the clip has ended.
    std::atomic<int32_t> m_serverEnded{0};
    std::atomic<int32_t> m_engineReady{0};
    std::atomic<int64_t> m_deferredSeek{-1};
    char m_sessionId[ZORVA_RTSP_SESSION_SIZE] = {};
    char m_rtspUser[ZORVA_RTSP_USER_SIZE] = {};
    char m_rtspPassword[ZORVA_RTSP_PASSWORD_SIZE] = {};
    char m_rtspUrl[ZORVA_RTSP_URL_SIZE] = {};
};
