#pragma once

#include <QObject>
#include <QString>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "core/app/zorvawindowcontrollerbase.h"
#include "core/download/zorvadownloadtexts.h"
#include "streamservice/zorvamediaplayer.h"
#include "player/audio/kxdirectsoundindata.h"

class IWindowControllerDelegate;
class KXDirectSoundIn;
class KXPlayerFrameQueue;
class KXWCOMMHLZORVA;
class NetServiceContext;
class ZorvaCloudStorageDelegateBase;
class ZorvaCloudStorageIndexCache;
class ZorvaDeviceListContext;
class ZorvaLocalAlbum;
class ZorvaNetworkContext;
class ZorvaPlaybackContext;
struct KXWMsgQueue;
struct ZorvaAppConfig;
struct ZorvaWindowConfig;

// Windows of one wall page, and the index that names none of them.
constexpr uint ZORVA_WALL_WINDOWS = 64;
constexpr uint ZORVA_WALL_NO_WINDOW = 64;
// The channels a cloud-storage playback keeps.
constexpr int ZORVA_WALL_MAX_CHANNELS = 20;

// Which player a window gets, and with what.
enum class ZorvaPlayerKind { RTSP, NetService };

// What the player choice depends on, gathered from the controller and the device's tree entry.
struct ZorvaPlayerChoiceInput {
    bool cloudLogin = false;
    bool playbackController = false;
    int playbackSource = 1;
    bool forTalk = false;
    bool hasTreeEntry = false;
    bool storageType4 = false;       // a storage of the entry has type 4
    bool pipeVersion2 = false;       // "2.0" in the entry's version lists
    int treeChannel = 0;             // the entry's channel number
    bool storageMultitrans = false;  // the storage (or device) speaks multitrans
    int channelId = 0;               // the device list's channel id of the device
    int streamMask = 3;
    int mediaEncrypt = 0;
    int authEncrypt = 0;
};

struct ZorvaPlayerChoice {
    ZorvaPlayerKind kind = ZorvaPlayerKind::RTSP;
    // For a multitrans player: its constructor's channel, access mask and encryption flags.
    int channel = 0;
    int streamMask = 0;
    int mediaEncrypt = 0;
    int authEncrypt = 0;
    // Whether the controller's channel list and the core's authentication callbacks go along.
    bool withChannelList = false;
    bool withCallbacks = false;
};

// The player a window gets: a cloud login (or a source-32 playback of a device with a storage of
// type 4) reaches every device through the multitrans service with the device's own channel and
// encryption; on a private server only a talk over the version-2 pipe of a device without a
// channel number, and a playback of a multitrans storage, take that path; all else plays the
// server's RTSP relay.
ZorvaPlayerChoice ZorvaChoosePlayer(const ZorvaPlayerChoiceInput& input);

class ZorvaPlayerEventGate;
class ZorvaRTSPPlayer;

// The optional hooks of the core (nothing installs them today). Each gets the user data of
// SetStatusUserData, the controller itself until that is set.
// A cellular connection that must be confirmed before video plays on.
typedef void (*ZorvaWallNoticeCallback)(void* userData);
// A traffic report of a window's player: the bytes since its last report.
typedef void (*ZorvaWallTrafficCallback)(int64_t bytes, void* userData);
// A window event in place of the controller's own signals (talk: the call's events).
typedef void (*ZorvaWallStatusCallback)(uint window, int code, bool talk, void* userData);
// A stream event a window's player raised through its stream callbacks.
typedef void (*ZorvaWallStreamEventCallback)(uint window, int event, int64_t value, void* userData);
// A recording event (3 status, 6 duration) of a window.
typedef void (*ZorvaWallRecordEventCallback)(uint window, int code, void* userData);

// The numbered commands of ExecuteWindowCommand.
enum ZorvaWallCommand : int {
    ZORVA_WALL_CMD_PLAY = 0,
    ZORVA_WALL_CMD_STOP_PLAY = 1,
    ZORVA_WALL_CMD_START_PLAY = 2,
    ZORVA_WALL_CMD_STOP_PLAYERS = 3,
    ZORVA_WALL_CMD_SEEK = 4,
    ZORVA_WALL_CMD_SNAPSHOT = 5,
    ZORVA_WALL_CMD_QUALITY = 6,
    ZORVA_WALL_CMD_START_RECORD = 7,
    ZORVA_WALL_CMD_STOP_OUTPUT = 8,
    ZORVA_WALL_CMD_FIT = 17,
    ZORVA_WALL_CMD_VOLUME = 18,
    ZORVA_WALL_CMD_DISPLAY3 = 22,
    ZORVA_WALL_CMD_DISPLAY5 = 23,
    ZORVA_WALL_CMD_DISPLAY2 = 24,
    ZORVA_WALL_CMD_CLOSE = 33,
    ZORVA_WALL_CMD_SPEED = 34,
    ZORVA_WALL_CMD_TALK_VOLUME = 43,
    ZORVA_WALL_CMD_START_WITH_DATA = 52,
    ZORVA_WALL_CMD_START_TALK = 138,
    ZORVA_WALL_CMD_STOP_TALK = 139,
    ZORVA_WALL_CMD_TALK_ON = 140,
    ZORVA_WALL_CMD_TALK_OFF = 141,
    ZORVA_WALL_CMD_SUSPEND_DUPLEX = 142,
    ZORVA_WALL_CMD_RESUME_DUPLEX = 143,
};

// The user text of a window's outcome (a finish reason or a recording result).
struct ZorvaWindowResultText {
    int32_t failure = 0;   // shown as a failure in the cell
    int32_t reserved = 0;  // the finish-reason text clears it
    char text[512] = {};   // UTF-8
};

// The sound format of a voice call: codec (210 A-law, 211 mu-law), rate in Hz, channels, bits.
struct ZorvaTalkFormat {
    int32_t codec;
    int32_t sampleRate;
    int32_t channels;
    int32_t bitsPerSample;
};

// The core side of one page of the video wall (preview, mode 1, or playback, mode 2): for each
// of the 64 windows the player that renders into it, whether it is on screen and whether it has
// the focus. It places devices through the wall's window configuration, opens the visible
// windows, and turns player events into its signals.
//
// Threads: operations come from the GUI thread; the core's setters (the base's) also from its
// task threads and write atomics. Player events arrive on each player's media thread and are
// emitted from there (receivers of signalWindowStatus connect queued: it is also emitted inside
// the closing and placing calls). The window lock guards the slots' flags and players and the
// window configuration's records while this class changes or reads them; it is never held
// while a player is stopped or joined, nor while the device list's locks are taken, except
// around GetPlayInfo.
//
// Voice call: one at a time, over a talk player of its own (owned), with the capture device
// (owned) feeding the talk player's frame queue from the capture thread. The talk lock guards
// the talk player pointer against that thread: OnAudioData reads it under the lock and StopTalk
// swaps it out under the lock. The capture lock guards the capture device pointer between the
// talk player's thread (events 1 and 2) and StopTalk; a capture device is always destroyed
// outside both locks, because its stop delivers the last blocks on the destroying thread.
class ZorvaWindowController : public QObject,
                              public ZorvaWindowControllerBase,
                              public KXDirectSoundInData {
    Q_OBJECT

public:
    explicit ZorvaWindowController(int mode = 1, QObject* parent = nullptr);
    // Hands the players still in the slots to the reaper, which stops, joins and deletes them.
    ~ZorvaWindowController() override;

    // ---- set-up (references are not owned) ----
    void SetComm(KXWCOMMHLZORVA* comm, KXWMsgQueue* queue);
    void SetAppConfig(ZorvaAppConfig* config) { m_appConfig = config; }
    void SetDeviceListContext(ZorvaDeviceListContext* context) { m_deviceList = context; }
    void SetNetworkContext(ZorvaNetworkContext* context) { m_network = context; }
    void SetNetServiceContext(NetServiceContext* context) { m_netService = context; }
    void SetPlaybackContext(ZorvaPlaybackContext* context) { m_playback = context; }
    void SetLocalAlbum(ZorvaLocalAlbum* album) { m_album = album; }
    void SetCloudStorageDelegate(ZorvaCloudStorageDelegateBase* delegate) {
        m_cloudDelegate = delegate;
    }
    void SetCloudStorageIndexCache(ZorvaCloudStorageIndexCache* cache) { m_cloudCache = cache; }
    void SetMode(int mode) { m_mode.store(mode); }
    int GetMode() const { return m_mode.load(); }
    void SetDelegate(IWindowControllerDelegate* delegate) { m_delegate = delegate; }

    // ---- the core's view ----
    void SetCloudLogin(int flag) override { m_cloudLogin.store(flag != 0); }
    void SetStreamRestricted(int flag) override { m_streamRestricted.store(flag != 0); }
    void SetStreamRights(int mainStream, int subStream) override;
    void StopAllPlayers() override;
    void ReleasePlayers(int waitMs) override;
    void CloseAllWindows(int clearStored) override;
    void PlayAllWindows() override;
    // Stored and passed to every window's player.
    void SetDecodeMode(int mode) override;
    void SetCallbacks(const ZorvaAuthenticationCallbacks& callbacks) override;
    int FindWindowByDeviceID(const char* deviceId) override;

    // ---- windows ----
    int PlayWindows(const uint* windows, uint count, qlonglong startTime);
    int PlayWindow(uint window, qlonglong startTime);
    void CloseWindows(const uint* windows, uint count, bool clearStored);
    void CloseWindow(uint window);
    void StopWindowPlayer(uint window);
    void SetVisibleWindows(const uint* windows, uint count, qlonglong startTime);
    void SetFocusWindow(uint window);
    uint GetFocusWindow();
    void ExchangeWindows(uint a, uint b);
    int SetWindowDevice(ZorvaWindowConfig& config, int window, bool saveRows);
    uint OpenDevice(ZorvaWindowConfig& config, uint window, bool saveRows);
    void RemoveMissingDevices();
    int SaveLayout(int layout);

    // ---- stream operations forwarded to a window's player (-1 without one) ----
    int SetWindowQuality(uint window, int quality);
    int SetPlaySpeed(int numerator, int denominator);
    int SeekWindow(uint window, qlonglong time);
    int StartWindowPlayback(uint window);
    int StopWindowPlayback(uint window);
    int StartPlaybackAll();
    int StopPlaybackAll();
    int CloseWindowStream(uint window, int value, void* data);
    void SetPlaybackSource(int source) { m_playbackSource.store(source); }
    int GetPlaybackSource() const { return m_playbackSource.load(); }
    int SetChannelList(const int* channels, int count);
    int SetWindowVolume(uint window, int volume);
    int SetWindowScaleMode(uint window, int mode, double ratio);
    int ResetWindowZoom(uint window);
    int RedrawWindow(uint window);
    int FitWindowDisplay(uint window);
    int ZoomWindowAt(uint window, int x, int y, int value);
    int SendWindowMouseEvent(uint window, int type, int x, int y, int value);
    // With a path only: the option travels as the snapshot time and comes back with event 4.
    int TakeSnapshot(uint window, int option, const char* path);
    int StartRecord(uint window, const char* path);
    int StopRecord(uint window);
    // ---- voice call ----
    // Starts a call with the window's device (the default format without one): 0, or -1 for a
    // window out of range or when no talk player can be made.
    int StartTalk(uint window, const ZorvaTalkFormat* format = nullptr);
    // Ends the call: the capture device closes, then the talk player is stopped and deleted;
    // a full-duplex window's echo reference is switched off. 0.
    int StopTalk(uint window);
    // Push-to-talk pressed and released: the player of a window that is not full duplex is
    // muted meanwhile.
    // -1 without a talk player.
    int StartTalkOnWindow(uint window);
    int StopTalkOnWindow(uint window);
    // Couples the window's sound to the talk player's echo processing, and undoes it.
    void EnableEchoReference(uint window);
    void DisableEchoReference(uint window);
    // While suspended a call does not couple the window's sound; on the talk window of a
    // full-duplex call the coupling goes off and comes back at once.
    void SuspendFullDuplex(uint window);
    void ResumeFullDuplex(uint window);
    // The talk player's event callback (its media thread).
    static int OnTalkPlayerEvent(unsigned code, unsigned program, KXMediaPlayer* player,
                                 void* controller);
    // One captured block of PCM (the capture thread): into the talk frame queue, or dropped.
    void OnAudioData(const uint8_t* data, uint32_t bytes) override;

    // ---- the numbered command interface and the bulk variants ----
    // Runs the command on the listed windows; the integers of `data` are big-endian and a
    // command whose data is short does nothing (-1). 0, or -1 for an unknown code.
    int ExecuteWindowCommand(const uint* windows, uint count, int code, int value, int value2,
                             qlonglong time, const uint8_t* data, size_t length);
    // Each returns how many windows had a player (or, for the closing ones, nothing).
    int SeekAll(const uint* windows, uint count, qlonglong time);
    int SetWindowsQuality(const uint* windows, uint count, int quality);
    int SetWindowsMute(const uint* windows, uint count, bool mute);
    // Closes the windows for good: their devices also leave the preview history.
    void ForgetWindowDevices(const uint* windows, uint count);
    void DeleteWindowPlayers(const uint* windows, uint count, bool clearStored);
    // A new player for an assigned window with the quality stored: -1 for a free window.
    int RecreateWindowPlayer(uint window, int quality);
    // Playback: the visible windows get new players from their stored start.
    void RefreshPlaybackWindows();
    // The configuration functions' placing, without closing or opening anything.
    int ApplyWindowConfigRaw(ZorvaWindowConfig& config, int window, bool commit, bool saveRows);
    // The folder (made with its parents when missing) a new preview player snapshots into
    // once a minute; -1 when it cannot be made (the old one stays).
    int SetAutoSnapshotFolder(const char* path);
    std::string GetAutoSnapshotFolder();

    // ---- optional hooks and the cellular notice ----
    void SetNetworkNoticeCallback(ZorvaWallNoticeCallback callback) {
        m_noticeCallback.store(callback);
    }
    void SetTrafficCallback(ZorvaWallTrafficCallback callback) {
        m_trafficCallback.store(callback);
    }
    void SetStreamEventCallback(ZorvaWallStreamEventCallback callback) {
        m_streamEventCallback.store(callback);
    }
    void SetRecordEventCallback(ZorvaWallRecordEventCallback callback) {
        m_recordEventCallback.store(callback);
    }
    // Null gives the window events back to the controller's signals.
    void SetStatusCallback(ZorvaWallStatusCallback callback) { m_statusCallback.store(callback); }
    void SetStatusUserData(void* userData) { m_hookUserData.store(userData); }
    // False while a notice callback waits for the user to accept cellular data.
    bool IsPlayAllowedByNetwork();
    // Stops every player and tells the notice callback when the cellular notice is due.
    void OnNetworkChanged();
    // The user accepted: the visible windows reopen from the kept start time.
    int ResumeAfterNetworkNotice();
    // The reminder starts counting again and the visible windows reopen.
    int RestartVisibleWindows();
    qlonglong GetResumeTime() const { return m_resumeTime.load(); }
    // The stream callback handed to every window player (its media thread): a relay stream's
    // session command that failed (kind 1 suspend, 2 resume, 3 seek, 4 speed) and its error.
    // Of the RTSP player's callback type, which is what calls it.
    static void OnStreamEvent(int kind, int error, ZorvaRTSPPlayer* player, void* controller);
    // A recording event of the window: the record hook, then the signal of the code.
    void OnRecordEvent(uint window, int code);
    // The program state of the window's player starts again (idle, no outputs): -1 without one.
    int ClearWindowPrograms(uint window);
    // The end time the next playback start of the window uses (negative: the day's last
    // recording); a running player also gets it.
    int SetWindowEndTime(qlonglong time, uint window);
    // "/dev<id>/fishEyeIPCInstallStyle", 2 when not stored.
    int GetFishEyeInstallStyle(int* out, const char* deviceId);

    // ---- queries ----
    int GetSpeedNumerator() const { return m_speedNumerator.load(); }
    int GetSpeedDenominator() const { return m_speedDenominator.load(); }
    bool IsStreamRestricted() const { return m_streamRestricted.load(); }
    bool IsMainStreamAllowed() const { return m_mainAllowed.load(); }
    bool IsSubStreamAllowed() const { return m_subAllowed.load(); }
    // The program id of the window's player, -1 without one.
    int GetWindowProgramId(uint window);
    bool IsWindowAssigned(uint window);
    bool HasAnyWindowDevice();
    // The window's device id in this mode's configuration; null above 63.
    const char* GetWindowDeviceID(uint window);
    int GetWindowDeviceName(uint window, char* out);
    int GetDeviceName(const char* deviceId, char* out);
    int GetWindowStatus(uint window, ZorvaPlayInfo* out, bool talk);
    int GetSavedLayout();
    int GetSavedFocusWindow();
    // A talk player exists.
    bool IsTalking();
    uint GetTalkWindow();
    bool IsTalkWindow(uint window) { return GetTalkWindow() == window; }
    // Whether a capture device is open for the call.
    bool HasCaptureDevice();
    bool IsFullDuplexSuspended() const { return m_fullDuplexSuspended.load(); }
    // The talk player's frame queue, null without one.
    KXPlayerFrameQueue* GetTalkFrameQueue();
    // The talk sample rate in Hz: 8000 when the window's program plays 8 kHz sound, else 16000,
    // held against the talk rates of the window's device when it is cached (an empty list gives
    // 16000, a list without the rate its first rate).
    int GetTalkSampleRate(uint window);
    // 1 full duplex, 0 half duplex: the preview record's CallMode, or while that was never
    // stored (-1) the device's call mode (-1 when the device is not cached).
    int GetWindowCallMode(uint window);
    // Stores the call mode in the preview record (and its row) and in the window's device.
    // 0, or -1 for a window out of range or without configuration.
    int SetWindowCallMode(uint window, int mode);
    // In a full-duplex window the talk volume (0-100) of its player's program; nothing (0) in
    // half duplex, -1 without a player.
    int SetTalkVolume(uint window, int volume);
    int GetWindowStreamMask(uint window, bool single);
    bool IsWindowPreviewAllowed(uint window);
    // The player of the window (owned by the controller), null without one.
    ZorvaMediaPlayer* GetWindowPlayer(uint window);
    bool IsWindowVisible(uint window);
    int64_t GetTrafficTotal() const { return m_traffic.load(); }
    int GetChannelCount() const { return m_channelCount; }
    int GetDecodeMode() const { return m_decodeMode.load(); }
    ZorvaAuthenticationCallbacks GetCallbacks() {
        std::lock_guard<std::mutex> guard(m_callbackLock);
        return m_callbacks;
    }

    // ---- device capabilities of a window's device (false when it is not cached) ----
    bool HasWindowDeviceLink(uint window);
    bool IsWindowTwoWayAudioSupported(uint window);
    bool HasWindowSpeaker(uint window);
    bool IsWindowFullDuplexTalkSupported(uint window);
    bool IsWindowFishEye(uint window);
    bool IsWindowDownloadAllowed(uint window);
    bool IsWindowPtzSupported(uint window);
    bool IsWindowMotorControllable(uint window);
    bool IsWindowPresetSupported(uint window);
    bool IsWindowTourSupported(uint window);
    bool GetWindowTourCapability(uint window);
    bool GetWindowTourListCapability(uint window);
    bool IsWindowParkSupported(uint window);
    bool IsWindowResetSupported(uint window);
    bool IsWindowPlaybackScaleSupported(uint window);
    bool IsWindowZoomSupported(uint window);

    // ---- the player factory (the caller owns the player) ----
    ZorvaMediaPlayer* CreatePlayer(const char* deviceId, int streamMask, const char* storageId,
                                   bool forTalk);
    ZorvaMediaPlayer* CreatePlayerForWindow(uint window, bool forTalk);

    // ---- user texts of outcomes, from the core's message table ----
    // The text of a finish reason (with its error code when the reason carries one) and whether
    // it is a failure; clears `reserved`. Returns 0; nothing for a null out.
    static int GetFinishReasonText(int reason, int errorCode, ZorvaWindowResultText* out);
    // The text of a recording or download result; leaves `failure` and `reserved` as they are.
    // The second argument is not read. Nothing for a null out.
    static void GetRecordResultText(int result, int unused, ZorvaWindowResultText* out);

    // The event callback registered on every window player.
    static int OnPlayerEvent(unsigned code, unsigned program, KXMediaPlayer* player,
                             void* controller);
    // The synchronous report of a window event (the status callback).
    void ReportWindowEvent(uint window, int code, bool talk);

    // The fisheye set-up of a new player: -1 when its device is not cached.
    int ApplyFisheyeParams(ZorvaMediaPlayer* player);
    int ApplyFisheyeMode(ZorvaMediaPlayer* player);

signals:
    void signalWindowStatus(uint uiWindowIndex, int iStatus, int iFinishReason,
                            int iFinishErrorCode);
    void signalMicrophoneStatus(uint uiWindowIndex, bool bFullDuplex, int iStatus,
                                int iFinishReason, int iFinishErrorCode);
    void signalMicrophoneVolumeStatus(uint uiWindowIndex, int iRecordVolume, bool bFullDuplex);
    void signalSnapshotStatus(uint uiWindowIndex, int iStatus, int iFinishReason,
                              qlonglong llSnapshotExtraInfo, QString strSnapShotUrl);
    void signalRecordStatus(uint uiWindowIndex, int iStatus, int iFinishReason,
                            QString strRecordUrl);
    void signalRecordDuration(uint uiWindowIndex, qlonglong llRecordDuration);
    void signalPlayingTime(uint uiWindowIndex, qlonglong llPlayingTime, int iStatus);

protected:
    // Makes the player the choice names (tests make their own).
    virtual ZorvaMediaPlayer* MakePlayer(const ZorvaPlayerChoice& choice, const char* deviceId,
                                         const char* parentId);

private:
    struct Slot {
        bool focused = false;
        bool visible = false;
        ZorvaMediaPlayer* player = nullptr;
        // What the player's events pass through to this controller.
        std::shared_ptr<ZorvaPlayerEventGate> gate;
        // Told to stop and left to wind down on its own threads: reopening the window takes a
        // new player while this one has not ended, rather than wait for it.
        bool stopping = false;
    };
    // A player taken out of its slot, with its gate.
    struct Retired {
        ZorvaMediaPlayer* player = nullptr;
        std::shared_ptr<ZorvaPlayerEventGate> gate;
    };
    // Takes the window's player out of its slot (under the window lock); empty without one.
    Retired takePlayer(uint window);
    // Every window's player to the reaper, all their events shut off first.
    void retireAll();
    // No event of the player reaches a window any more; the reaper stops, joins and deletes
    // it, so the caller never waits for a player whose stream has gone silent. Called outside
    // the window lock.
    static void retire(Retired retired, uint window);
    // The stream callback of a window player: the controller's while the gate is open.
    static void onGatedStreamEvent(int kind, int error, ZorvaRTSPPlayer* player, void* gate);
    ZorvaWindowConfig* windowConfig();
    // The window's device id copied out under the window lock ("" when free or out of range).
    bool copyDeviceId(uint window, char* out);
    ZorvaMediaPlayer* playerOf(uint window);
    // Stop(-1, keep outputs) to each listed window's player, without waiting for any to end:
    // the players stay where they are and wind down on their own threads.
    void stopListed(const uint* windows, uint count);
    void closeListed(const uint* windows, uint count, bool clearStored);
    // After players were told to stop or handed to the reaper: once none of them runs any
    // more, the whole free pages of the heap go back to the system. The players' decoders,
    // frame rings and pictures are freed on their own threads, and the allocator keeps the
    // pages for its next use; with cells coming and going through layout switches that was
    // tens of megabytes held for nothing. Called on any thread; the watch runs on the
    // controller's (the GUI) thread and never waits.
    void returnFreedMemoryLater();
    void returnFreedMemoryWhenEnded();
    // A player told to stop still runs in its slot, or the reaper holds one not yet deleted.
    bool playersWindingDown();
    void closeReplacedWindows(ZorvaWindowConfig& config, bool saveRows);
    void playOpenedWindows(ZorvaWindowConfig& config);
    void openNewPlayer(uint window, qlonglong startTime);
    // The window event to the status hook, or to the signals without one.
    void dispatchWindowEvent(uint window, int code, bool talk);
    void* hookUserData();
    // The visible, assigned windows into out (room for 64); their count.
    uint visibleAssigned(uint* out);
    // A file of the album for a capture of the window (type 1 picture, 2 mp4): -1 when the
    // album refuses it or there is none.
    int makeCapturePath(uint window, int type, char* out);
    int windowOfPlayer(const KXMediaPlayer* player);
    void onPlayerEvent(unsigned code, const KXMediaPlayer* player);
    // Runs `check` on the window's cached device under the device lock; false when not cached.
    template <typename Check>
    bool withWindowDevice(uint window, Check check);
    // Runs `read` on the window's tree entry under the tree lock; false without one.
    template <typename Read>
    bool withTreeEntry(const char* deviceId, Read read);
    int permissionBits(uint window);
    void onTalkPlayerEvent(unsigned code, const KXMediaPlayer* player);
    // Closes the capture device, then stops and deletes the talk player.
    void endCall();
    // Takes the capture device out under the capture lock and destroys it outside.
    void closeCapture();
    void openCapture(uint talkWindow);
    // The echo-reference commands on both players, on or off.
    void sendEchoReference(uint window, bool on);

    std::mutex m_windowLock;
    Slot m_slots[ZORVA_WALL_WINDOWS];
    std::atomic<int> m_mode{1};
    std::atomic<int> m_playbackSource{1};
    std::atomic<int> m_speedNumerator{1};
    std::atomic<int> m_speedDenominator{1};
    std::atomic<int> m_decodeMode{0};
    std::atomic<bool> m_cloudLogin{false};
    int m_channels[ZORVA_WALL_MAX_CHANNELS] = {};
    int m_channelCount = 0;
    std::atomic<bool> m_streamRestricted{false};
    std::atomic<bool> m_mainAllowed{true};
    std::atomic<bool> m_subAllowed{true};
    std::atomic<qlonglong> m_resumeTime{-1};
    std::atomic<int64_t> m_endTimes[ZORVA_WALL_WINDOWS];
    // Set once a folder is stored, so that opening a window looks at the folder only then.
    std::atomic<bool> m_hasAutoSnapshotFolder{false};
    std::mutex m_folderLock;
    std::string m_autoSnapshotFolder;
    // The hooks, read on the players' threads without a lock.
    std::atomic<ZorvaWallNoticeCallback> m_noticeCallback{nullptr};
    std::atomic<ZorvaWallTrafficCallback> m_trafficCallback{nullptr};
    std::atomic<ZorvaWallStreamEventCallback> m_streamEventCallback{nullptr};
    std::atomic<ZorvaWallRecordEventCallback> m_recordEventCallback{nullptr};
    std::atomic<ZorvaWallStatusCallback> m_statusCallback{nullptr};
    std::atomic<void*> m_hookUserData{nullptr};
    std::atomic<uint> m_talkWindow{ZORVA_WALL_NO_WINDOW};
    // Guards m_talkPlayer against the capture thread.
    std::mutex m_talkLock;
    ZorvaMediaPlayer* m_talkPlayer = nullptr;
    // What the talk player's events pass through to this controller; closed when the call
    // ends, before the reaper takes the player.
    std::shared_ptr<ZorvaPlayerEventGate> m_talkGate;
    // The talk player's frame queue while a call is set up and running; the capture thread
    // writes into it under the talk lock.
    KXPlayerFrameQueue* m_talkQueue = nullptr;
    std::atomic<int32_t> m_captureRate{16000};
    std::mutex m_captureLock;
    std::unique_ptr<KXDirectSoundIn> m_capture;
    std::unique_ptr<KXPlayerFrameQueue> m_echoQueue;
    std::atomic<bool> m_fullDuplexSuspended{false};
    std::atomic<int64_t> m_traffic{0};
    // A watch of the players winding down is under way; it gives up waiting at the deadline
    // (steady-clock milliseconds), which each new stop moves on.
    std::atomic<bool> m_memoryReturnPending{false};
    std::atomic<int64_t> m_memoryReturnDeadlineMs{0};
    std::mutex m_callbackLock;
    ZorvaAuthenticationCallbacks m_callbacks{};

    KXWCOMMHLZORVA* m_comm = nullptr;
    KXWMsgQueue* m_queue = nullptr;
    ZorvaAppConfig* m_appConfig = nullptr;
    ZorvaDeviceListContext* m_deviceList = nullptr;
    ZorvaNetworkContext* m_network = nullptr;
    NetServiceContext* m_netService = nullptr;
    ZorvaPlaybackContext* m_playback = nullptr;
    ZorvaLocalAlbum* m_album = nullptr;
    ZorvaCloudStorageDelegateBase* m_cloudDelegate = nullptr;
    ZorvaCloudStorageIndexCache* m_cloudCache = nullptr;
    IWindowControllerDelegate* m_delegate = nullptr;

public:
    // Whether the talk capture device is open (a connected call without it sends nothing).
    bool IsCaptureOpen() { return HasCaptureDevice(); }
    // Keeps the window's relay session alive while the user works on it: a multitrans player
    // posts its keep-alive; other players need none (0). -1 without a player.
    int KeepWindowStreamAlive(uint window);
};

// The window texts for the download jobs of the core, which cannot include the interface: the
// application object registers one with ZorvaSetDownloadTexts.
class ZorvaWindowDownloadTexts : public ZorvaDownloadTexts {
public:
    void GetFinishReasonText(int reason, int errorCode, char* out, size_t size) override;
    // `result` is the output's error flags (-64..-68 the known failures, as the player's play
    // information maps them), not yet a record result.
    void GetRecordResultText(int result, char* out, size_t size) override;
};
