#pragma once

#include <atomic>
#include <cstdint>

#include "streamservice/zorvamediaplayer.h"
#include "util/queue/kxwmsgqueue.h"

class NetServiceContext;
class ZorvaCloudStorageDataSource;

// The core's answers that the player needs before it shows a stream of a device with media
// encryption. This target never includes the core: the creator passes the core's functions.
// Submits a request (the media-encryption switch, or the user-info check of the stored
// credentials) whose result message arrives on `owner` under *requestId: >= 0 when submitted.
typedef int (*ZorvaStreamRequestCallback)(uint32_t* requestId, const char* deviceId,
                                          KXWMsgQueue* owner, void* userData);
// Reads the switch the request fetched: < 0 fails the check with that code; else
// *needUserCheck says whether the user-info check must follow.
typedef int (*ZorvaStreamReadSwitchCallback)(const char* deviceId, int32_t* needUserCheck,
                                             void* userData);
// Told 1 when the user check passed, 0 when the device refused the credentials.
typedef int (*ZorvaStreamCheckResultCallback)(const char* deviceId, int passed, void* userData);

// Check stages (GetCheckStage).
constexpr int ZORVA_CHECK_STAGE_NONE = 0;
constexpr int ZORVA_CHECK_STAGE_FAILED = 6;
constexpr int ZORVA_CHECK_STAGE_USER = 12;
constexpr int ZORVA_CHECK_STAGE_SWITCH = 13;

constexpr int ZORVA_SERVICE_PLAYER_MAX_CHANNELS = 32;
// The error the device gives for refused credentials, and what a refused user check becomes.
constexpr int ZORVA_ERROR_UNAUTHORIZED = -40401;
constexpr int ZORVA_ERROR_CREDENTIALS_REFUSED = -1039;

// The application player that reaches a device through the multitrans session service: each
// start hands the engine a ZorvaNetServiceDataSource and posts the stream command that the
// source turns into a session request; talk goes out through a ZorvaNetServiceDataOut;
// cloud-storage playback goes through ZorvaCloudStorageDataSource. For a device with media
// encryption the player first asks the core (callbacks) whether the switch is on and, when it
// is, whether the stored credentials are accepted; rendering is held back meanwhile.
//
// Threads: start, stop, seek and quality operations come from the owner's thread; the check
// step, engine replies and program events run on the media thread. The check fields are
// atomics, since the owner's Stop ends a check the media thread runs.
class ZorvaNetServicePlayer : public ZorvaMediaPlayer {
public:
    // `owner`: the queue where the check requests' results arrive (not owned).
    ZorvaNetServicePlayer(NetServiceContext* context, KXWMsgQueue* owner, const char* deviceId,
                          const char* parentId, int channel, int accessFlags, int mediaEncrypt,
                          int authEncrypt);
    ~ZorvaNetServicePlayer() override;

    // The core's four callbacks and their user data (the context).
    int SetCallbacks(ZorvaStreamRequestCallback requestSwitch,
                     ZorvaStreamReadSwitchCallback readSwitch,
                     ZorvaStreamRequestCallback requestUserCheck,
                     ZorvaStreamCheckResultCallback userCheckResult, void* userData);

    // ---- KXMediaPlayer's slots ----
    int Run(int* didWork) override;
    int IsIdle() override;
    void OnEngineReply(const KXPlayerMsg& reply) override;
    void OnProgramEvent(int32_t inputResult, int32_t outputResult, int32_t flags,
                        int32_t program) override;
    int Stop(int32_t program, int32_t keepOutput) override;

    // ---- ZorvaMediaPlayer's stream operations ----
    int GetPlayInfo(ZorvaPlayInfo* info) override;
    int StartPreview(int quality) override;
    int ChangeQuality(int quality) override;
    int StartPlayback(const char* name, const int* eventTypes, int count, int64_t start,
                      int64_t end, const char* speed) override;
    int StartDownload(const char* name, const char* fileId, const int* eventTypes, int count,
                      int64_t start, int64_t end, const char* outputPath,
                      int keepVideoCodec) override;
    int StartCloudStorage(ZorvaCloudStorageDelegateBase* delegate, int64_t start, int64_t endMs,
                          int speedNumerator, int speedDenominator) override;
    int StartExport(const char* outputUrl, int keepVideoCodec) override;
    int StopPlay() override;
    int StartPlay() override;
    int SetSpeed(int numerator, int denominator) override;
    int Seek(int64_t time) override;
    int RestartFrom(int64_t time) override;
    int GetProgramId() override;
    int SetChannelList(const int* eventTypes, int count) override;
    int CloseStream() override;
    int MapErrorCode(int code) override;
    int OpenStream() override;
    KXPlayerDataOut* CreateDataOut() override;
    int GetMaxChannels() override { return ZORVA_SERVICE_PLAYER_MAX_CHANNELS; }
    int QualityToStream(int quality) override { return quality == 0 ? 1 : 0; }
    int StreamToQuality(int stream) override { return stream == 1 ? 0 : 1; }

    int GetCheckStage() const { return m_checkStage.load(); }
    int GetCheckError() const { return m_checkError.load(); }
    int IsChecking() const { return m_checking.load(); }
    int GetSwitchRetries() const { return m_switchRetries; }
    const char* GetParentId() const { return m_parentId; }

protected:
    // Hands the engine a new data source and posts the open command of the work mode.
    int Open();
    // The check's steps: start (switch request), the user check, done and fail.
    void StartCheck();
    void StartUserCheck();
    void CheckDone(bool afterUserCheck);
    void CheckFail(int code);
    void CheckStep();
    void PostChangeQuality();
    // The open command of the work mode: preview, playback or download.
    int BuildOpenCommand(KXPlayerMsg* msg);
    // Positions a cloud-storage source: the start time (ms) of the event chosen.
    virtual int64_t SeekCloudSource(ZorvaCloudStorageDataSource* source, int64_t timeMs,
                                    int exactStart);

    KXWMsgQueue* m_owner;
    char m_parentId[ZORVA_PLAYER_TEXT_SIZE] = {};
    std::atomic<int32_t> m_checking{0};
    std::atomic<int32_t> m_checkStage{0};
    std::atomic<int32_t> m_checkError{0};
    std::atomic<int32_t> m_pendingRequest{0};
    // Set when a user check (not only the switch read) ran: its end re-opens a stopped player.
    int32_t m_afterUserCheck = 0;
    int32_t m_switchRetries = 1;
    int32_t m_accessFlags;
    int32_t m_mediaEncrypt;
    int32_t m_authEncrypt;
    NetServiceContext* m_context;
    void* m_callbackData = nullptr;
    ZorvaStreamRequestCallback m_requestSwitch = nullptr;
    ZorvaStreamReadSwitchCallback m_readSwitch = nullptr;
    ZorvaStreamRequestCallback m_requestUserCheck = nullptr;
    ZorvaStreamCheckResultCallback m_userCheckResult = nullptr;
    std::atomic<int32_t> m_exportFlag{0};
};
