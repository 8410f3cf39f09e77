/*
 * Runs the players behind a wall of video windows: it picks a player kind for a window's device,
 * opens it for preview or playback, stops or closes it, and turns its events into Qt signals or
 * host hooks. Each window has a slot with its player, event gate, visibility, focus and stopping
 * mark, kept under m_windowLock. A start passes the network check, then restarts the slot's player
 * or builds a new one; a player taken out goes past its closed gate to the shared reaper. A voice
 * call has its own player and locks.
 */
#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <vector>

extern "C" {
#include <libavutil/frame.h>
}

#include "core/album/zorvalocalalbum.h"
#include "core/app/zorvamessagetexts.h"
#include "core/app/zorvanetworkcontext.h"
#include "core/playback/zorvaplaybackcontext.h"
#include "core/playback/zorvaplaybackid.h"
#include "core/store/zorvaappconfig.h"
#include "core/store/zorvadevicelistcontext.h"
#include "core/store/zorvawindowconfig.h"
#include "net/cloudstorage/zorvacloudstorageindexcache.h"
#include "streamservice/zorvanetserviceplayer.h"
#include "streamservice/zorvaplayerreaper.h"
#include "streamservice/zorvartspplayer.h"
#include "platform/clock.h"
#include "player/audio/kxdirectsoundin.h"
#include "player/engine/kxplayerframequeue.h"
#include "records/ipcdevice.h"
#include "records/zorvaregiondevice.h"
#include "util/base/kxwlog.h"
#include "util/container/kxwbytebuffer.h"
// After the core's headers: Qt's keyword macros must not reach the comm engine's fields.
#include "ui/videowall/iwindowcontrollerdelegate.h"
#include "ui/videowall/zorvawindowcontroller.h"

#include <QThreadPool>
#include <QTimer>

namespace {

// The wall's log module.
constexpr int kLogModule = 19;
// How often the wall looks whether the players it stopped have ended, and how long it waits for
// them before it gives back what has been freed so far.
constexpr int kMemoryReturnPollMs = 200;
constexpr int64_t kMemoryReturnBoundMs = 10000;

// The heap arenas the process's threads share: see HeapArenaCap.
constexpr int kHeapArenas = 8;

// Every thread that allocates takes a heap arena of its own while there are fewer than eight per
// core, and what a thread frees stays in its arena for that arena's next use. A wall's players
// run several threads each, which end at every stop: with windows coming and going through
// layout switches, hundreds of megabytes sat in arenas that no running thread used any more, and
// a trim cannot give back the part that is not in whole free pages. With a few arenas shared by
// every thread, the next players reuse that memory. The C library fixes its limit once more than
// eight arenas exist, so the cap is set as the program loads, before any thread runs.
struct HeapArenaCap {
    // M_ARENA_MAX is a glibc setting for the whole process, so the cap also holds for threads that
    // have nothing to do with the wall.
    HeapArenaCap() { mallopt(M_ARENA_MAX, kHeapArenas); }
};
const HeapArenaCap kHeapArenaCap;

// Read from the steady clock, so a change of the system time can neither stretch nor cut short the
// deadline of the memory watch.
int64_t steadyMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}
constexpr int kPreview = 1;
constexpr int kPlayback = 2;
constexpr int kStatusEvent = 2;
// The room for the event types of one playback start; openNewPlayer cuts a larger count down to it
// before the array is handed on.
constexpr int kEventTypesRoom = 32;
// A preview window the account may not open: failed, with the reason that says so.
constexpr int kStatusFailed = 5;
constexpr int kReasonNoPreviewRight = 23;
constexpr int kReasonNoNetwork = 13;
constexpr int kReasonCellularAsk = 14;
constexpr int kReasonCellularTold = 15;
// The album's file types and its path room.
constexpr int kCapturePicture = 1;
constexpr int kCaptureMp4 = 2;
constexpr size_t kAlbumPathSize = 260;
// Player events of a recording.
constexpr int kRecordStatusEvent = 3;
constexpr int kRecordDurationEvent = 6;

// The index is unsigned, so one comparison also catches negative numbers cast by a caller: −1
// becomes 4294967295 and fails the test. The wall's slots are indexed only after this check or
// inside loops bounded by ZORVA_WALL_WINDOWS.
bool inRange(uint window) {
    return window < ZORVA_WALL_WINDOWS;
}

// Paths and URLs come from the players in the local 8-bit encoding.
QString localText(const char* text) {
    return QString::fromLocal8Bit(text);
}

}  // namespace

// A pure decision over the gathered facts, tested in order: the cloud path wins, then the two
// relay cases, then RTSP. Example: no cloud login, playback source 0, a preview wall and a talk
// request for a tree entry with pipe version 2 and channel 0 gives NetService on channel 0 with
// mask 4; the same entry with channel 3 falls through to RTSP.
ZorvaPlayerChoice ZorvaChoosePlayer(const ZorvaPlayerChoiceInput& in) {
    ZorvaPlayerChoice choice;
    const bool cloudPath =
        in.cloudLogin || (in.playbackSource == 32 && in.hasTreeEntry && in.storageType4);
    // The cloud branch alone fills in the device's own channel, stream mask and encryption
    // switches, and asks CreatePlayer and MakePlayer to add the channel list and the
    // authentication callbacks. The relay branch below leaves those at the defaults of
    // ZorvaPlayerChoice.
    if (cloudPath) {
        choice.kind = ZorvaPlayerKind::NetService;
        choice.channel = in.channelId;
        choice.streamMask = in.streamMask;
        choice.mediaEncrypt = in.mediaEncrypt;
        choice.authEncrypt = in.authEncrypt;
        choice.withChannelList = true;
        choice.withCallbacks = true;
        return choice;
    }
    const bool talkViaPipe =
        in.forTalk && in.hasTreeEntry && in.pipeVersion2 && in.treeChannel <= 0;
    const bool playbackViaMultitrans =
        in.playbackController && in.hasTreeEntry && in.storageMultitrans;
    // Both cases use fixed numbers, channel 0 and mask 4, and not the caller's stream mask: a mask
    // of 3 passed in has no effect here.
    if (talkViaPipe || playbackViaMultitrans) {
        choice.kind = ZorvaPlayerKind::NetService;
        choice.channel = 0;
        choice.streamMask = 4;
        return choice;
    }
    choice.kind = ZorvaPlayerKind::RTSP;
    return choice;
}

ZorvaWindowController::ZorvaWindowController(int mode, QObject* parent) : QObject(parent) {
    m_mode.store(mode);
    // −1 stands for "no end time set"; openNewPlayer puts it back after using a value, and takes
    // over only values of 0 or more.
    for (std::atomic<int64_t>& end : m_endTimes) {
        end.store(-1);
    }
}

ZorvaWindowController::~ZorvaWindowController() {
    // The configuration may be gone by now: only the call's own objects are ended.
    endCall();
    retireAll();
}

void ZorvaWindowController::retireAll() {
    // Two passes over the wall. The first empties the slots and shuts the gates, so the events
    // still in flight in different players can leave at the same time; the second closes the gates
    // one by one and hands the players to the reaper. With a single pass the waits would add up
    // over up to 64 windows.
    Retired retired[ZORVA_WALL_WINDOWS];
    for (uint w = 0; w < ZORVA_WALL_WINDOWS; ++w) {
        retired[w] = takePlayer(w);
        if (retired[w].gate != nullptr) {
            retired[w].gate->Shut();
        }
    }
    for (uint w = 0; w < ZORVA_WALL_WINDOWS; ++w) {
        retire(std::move(retired[w]), w);
    }
}

void ZorvaWindowController::ReleasePlayers(int waitMs) {
    // The players' events read the network context and the configuration, which the core frees
    // next: the call and the windows' players are taken off the wall first, then waited for.
    endCall();
    retireAll();
    // The wait is bounded: when it runs out, the shut-down goes on and the log line is the one
    // trace that players were still ending.
    if (!ZorvaPlayerReaper::Shared().WaitIdle(waitMs)) {
        KXWLogPrint(kLogModule, 1,
                    "ZorvaWindowController: players still ending %d ms after the shut-down\n",
                    waitMs);
    }
}

// Moves a window's player and gate out of its slot in one locked step, so that windowOfPlayer no
// longer finds the player. Visibility and focus stay in the slot: a new player for the same window
// opens under the same conditions. A window out of range or an empty slot gives a result without a
// player, which retire ignores.
ZorvaWindowController::Retired ZorvaWindowController::takePlayer(uint window) {
    Retired out;
    if (!inRange(window)) {
        return out;
    }
    std::lock_guard<std::mutex> guard(m_windowLock);
    out.player = m_slots[window].player;
    out.gate = std::move(m_slots[window].gate);
    m_slots[window].player = nullptr;
    m_slots[window].gate.reset();
    m_slots[window].stopping = false;
    return out;
}

// The gate is closed before the reaper gets the player, because the gate's owner is this
// controller: after that no event of the ending player may enter it. The gate then travels with
// the player, which still holds a raw pointer to it. Takes no window lock itself, and is called
// without it.
void ZorvaWindowController::retire(Retired retired, uint window) {
    if (retired.player == nullptr) {
        return;
    }
    if (retired.gate != nullptr) {
        retired.gate->Close();
    }
    ZorvaPlayerReaper::Shared().Retire(retired.player, "wall window " + std::to_string(window),
                                       std::move(retired.gate));
}

void ZorvaWindowController::onGatedStreamEvent(int kind, int error, ZorvaRTSPPlayer* player,
                                               void* gate) {
    // The stream callback was registered with the gate as its user data, not the controller. Enter
    // supplies the controller as `owner`, so an event reaches OnStreamEvent only by way of the
    // gate.
    if (gate != nullptr) {
        static_cast<ZorvaPlayerEventGate*>(gate)->Enter(
            [&](void* owner) { OnStreamEvent(kind, error, player, owner); });
    }
}

// Both pointers are kept for players made later: an RTSP player gets the engine and the queue, a
// NetService player the queue alone. Players that already exist are not told.
void ZorvaWindowController::SetComm(KXWCOMMHLZORVA* comm, KXWMsgQueue* queue) {
    m_comm = comm;
    m_queue = queue;
}

// The two rights have an effect only while m_streamRestricted is set. They then decide whether a
// preview may open at all and, when just one is given, which quality openNewPlayer uses.
void ZorvaWindowController::SetStreamRights(int mainStream, int subStream) {
    m_mainAllowed.store(mainStream != 0);
    m_subAllowed.store(subStream != 0);
}

void ZorvaWindowController::SetCallbacks(const ZorvaAuthenticationCallbacks& callbacks) {
    // The set is replaced as a whole under its lock, and MakePlayer reads it under the same lock,
    // so a player cannot get a function from one set with the context of another.
    std::lock_guard<std::mutex> guard(m_callbackLock);
    m_callbacks = callbacks;
}

void ZorvaWindowController::SetDecodeMode(int mode) {
    m_decodeMode.store(mode);
    std::lock_guard<std::mutex> guard(m_windowLock);
    for (Slot& slot : m_slots) {
        if (slot.player != nullptr) {
            slot.player->SetDecodeMode(mode);
        }
    }
}

// Picks one half of the configuration: playback for mode 2, preview for every other mode. It takes
// no lock and just works out an address, so it can be called with or without m_windowLock; the
// window entries behind the pointer are what the lock covers.
ZorvaWindowConfig* ZorvaWindowController::windowConfig() {
    if (m_appConfig == nullptr) {
        return nullptr;
    }
    return m_mode.load() == kPlayback ? &m_appConfig->playback : &m_appConfig->preview;
}

// Gives a private copy of the window's device ID, so that callers need not hold the lock while
// they ask the device list. `out` is terminated in every case and empty on failure, which lets
// callers skip the result and pass the text on: withTreeEntry refuses an empty ID. It locks
// m_windowLock itself, so calling it with that lock held would deadlock.
bool ZorvaWindowController::copyDeviceId(uint window, char* out) {
    out[0] = '\0';
    ZorvaWindowConfig* config = windowConfig();
    if (!inRange(window) || config == nullptr) {
        return false;
    }
    std::lock_guard<std::mutex> guard(m_windowLock);
    std::snprintf(out, ZORVA_WINDOW_DEVICE_ID_SIZE, "%s", config->Windows.Items[window].DeviceID);
    return out[0] != '\0';
}

// The lock covers the reading of the slot, not the use of the pointer afterwards. The forwarded
// operations below rely on being called on the thread that takes players out of their slots.
ZorvaMediaPlayer* ZorvaWindowController::playerOf(uint window) {
    if (!inRange(window)) {
        return nullptr;
    }
    std::lock_guard<std::mutex> guard(m_windowLock);
    return m_slots[window].player;
}

ZorvaMediaPlayer* ZorvaWindowController::GetWindowPlayer(uint window) {
    return playerOf(window);
}

bool ZorvaWindowController::IsWindowVisible(uint window) {
    if (!inRange(window)) {
        return false;
    }
    std::lock_guard<std::mutex> guard(m_windowLock);
    return m_slots[window].visible;
}

// Asks the players of the listed windows to stop but leaves them in their slots, marked as
// stopping. PlayWindows reads that mark to decide between opening the player again in place and
// replacing it. Windows out of range or without a player are passed over.
void ZorvaWindowController::stopListed(const uint* windows, uint count) {
    ZorvaMediaPlayer* players[ZORVA_WALL_WINDOWS];
    uint found = 0;
    {
        std::lock_guard<std::mutex> guard(m_windowLock);
        for (uint i = 0; i < count && found < ZORVA_WALL_WINDOWS; ++i) {
            if (!inRange(windows[i])) {
                continue;
            }
            Slot& slot = m_slots[windows[i]];
            // A window listed twice gets one stop.
            if (slot.player != nullptr &&
                std::find(players, players + found, slot.player) == players + found) {
                // Set before Stop is called, so playersWindingDown sees the player as ending from
                // the first look on.
                slot.stopping = true;
                players[found++] = slot.player;
            }
        }
    }
    // Outside the lock: a player's events, which read the windows under it, may be passing
    // while it takes the stop. Players leave their windows only on this thread (or at the
    // core's stop, which this thread waits for), so each stays alive meanwhile.
    for (uint i = 0; i < found; ++i) {
        players[i]->Stop(-1, 1);
    }
    if (found > 0) {
        returnFreedMemoryLater();
    }
}

// Each call pushes the deadline out to ten seconds from now, but only the first starts a watch;
// later ones find the pending flag set and return. A burst of closed windows thus ends in one
// trim, after the last of them. Both values are atomic.
void ZorvaWindowController::returnFreedMemoryLater() {
    m_memoryReturnDeadlineMs.store(steadyMs() + kMemoryReturnBoundMs);
    if (m_memoryReturnPending.exchange(true)) {
        return;
    }
    // Queued to the controller's thread, where the watch's timer lives; dropped with the
    // controller.
    QMetaObject::invokeMethod(
        this, [this] { returnFreedMemoryWhenEnded(); }, Qt::QueuedConnection);
}

// Looks in the two places where an ending player can be: with the reaper, or still in its slot
// with a stop asked for and its thread running. A slot that is marked but whose thread has ended
// does not count.
bool ZorvaWindowController::playersWindingDown() {
    if (ZorvaPlayerReaper::Shared().Pending() > 0) {
        return true;
    }
    std::lock_guard<std::mutex> guard(m_windowLock);
    for (const Slot& slot : m_slots) {
        if (slot.stopping && slot.player != nullptr && slot.player->IsRunning() != 0) {
            return true;
        }
    }
    return false;
}

void ZorvaWindowController::returnFreedMemoryWhenEnded() {
    // Looks again every 200 ms until the players have ended or the deadline has passed, so about
    // 50 looks at most after the last stop. At the deadline it trims anyway and gives back what is
    // free by then.
    if (playersWindingDown() && steadyMs() < m_memoryReturnDeadlineMs.load()) {
        QTimer::singleShot(kMemoryReturnPollMs, this, [this] { returnFreedMemoryWhenEnded(); });
        return;
    }
    // Cleared before the trim is queued: a stop that comes in from here on starts a watch of its
    // own and its memory is not overlooked.
    m_memoryReturnPending.store(false);
    // The trim walks every arena under its lock and gives back each whole free page: off the
    // GUI thread.
    QThreadPool::globalInstance()->start([] { malloc_trim(0); });
}

template <typename Read>
bool ZorvaWindowController::withTreeEntry(const char* deviceId, Read read) {
    // Runs `read` on the device's tree entry while the tree lock is held, and answers whether
    // there was one. The reference is good only inside `read`: callers copy out the values they
    // need. `read` should stay short and must not take the device lock, which this code does not
    // nest inside the tree lock.
    if (m_deviceList == nullptr || deviceId == nullptr || deviceId[0] == '\0') {
        return false;
    }
    m_deviceList->LockTree();
    const ZorvaRegionDevice* entry = m_deviceList->FindRegionDevice(deviceId, 0);
    if (entry != nullptr) {
        read(*entry);
    }
    m_deviceList->UnlockTree();
    return entry != nullptr;
}

template <typename Check>
bool ZorvaWindowController::withWindowDevice(uint window, Check check) {
    char id[ZORVA_WINDOW_DEVICE_ID_SIZE];
    // Runs `check` on the cached record of the window's device under the device lock. No device
    // list, an empty window and an uncached device all answer false, so the capability queries
    // below report "not supported" for them.
    if (m_deviceList == nullptr || !copyDeviceId(window, id)) {
        return false;
    }
    m_deviceList->LockDevices();
    const IPCDevice* device = m_deviceList->GetDevice(id, 0, 0);
    const bool result = device != nullptr && check(*device);
    m_deviceList->UnlockDevices();
    return result;
}

// ---------------------------------------------------------------------------------------------
// The player factory

ZorvaMediaPlayer* ZorvaWindowController::MakePlayer(const ZorvaPlayerChoice& choice,
                                                    const char* deviceId, const char* parentId) {
    // Allocation does not throw here: a null result is passed up, and CreatePlayer and the callers
    // behind it test for it.
    if (choice.kind == ZorvaPlayerKind::RTSP) {
        return new (std::nothrow) ZorvaRTSPPlayer(deviceId, m_comm, m_queue);
    }
    auto* player = new (std::nothrow)
        ZorvaNetServicePlayer(m_netService, m_queue, deviceId, parentId, choice.channel,
                              choice.streamMask, choice.mediaEncrypt, choice.authEncrypt);
    if (player != nullptr && choice.withCallbacks) {
        std::lock_guard<std::mutex> guard(m_callbackLock);
        player->SetCallbacks(m_callbacks.getMediaEncryptSwitch, m_callbacks.checkAuthentication,
                             m_callbacks.checkUserInfo, m_callbacks.authenticationResult,
                             m_callbacks.context);
    }
    return player;
}

// Gathers the facts, lets ZorvaChoosePlayer decide and builds the result. Without a device list or
// an ID the input keeps its defaults apart from the login, mode, source, talk and mask values. The
// player that comes back is not started and belongs to no window yet.
ZorvaMediaPlayer* ZorvaWindowController::CreatePlayer(const char* deviceId, int streamMask,
                                                      const char* storageId, bool forTalk) {
    char parentId[ZORVA_TREE_ID_SIZE] = {};
    ZorvaPlayerChoiceInput in;
    in.cloudLogin = m_cloudLogin.load();
    in.playbackController = m_mode.load() == kPlayback;
    in.playbackSource = m_playbackSource.load();
    in.forTalk = forTalk;
    in.streamMask = streamMask;
    if (m_deviceList != nullptr && deviceId != nullptr) {
        m_deviceList->GetParentID(parentId, deviceId);
        // Everything needed from the entry is copied into `in` here, so the choice and the
        // building of the player run without the tree lock.
        in.hasTreeEntry = withTreeEntry(deviceId, [&](const ZorvaRegionDevice& entry) {
            in.storageType4 = entry.HasStorageType4() != 0;
            in.pipeVersion2 = entry.IsPipeVersion2Supported() != 0;
            in.treeChannel = entry.iChannelID;
            in.storageMultitrans = entry.IsMultitransSupported(storageId);
        });
        // The same test as the cloud path of ZorvaChoosePlayer. It can leave out hasTreeEntry
        // because storageType4 is written only when an entry was found. If that path's condition
        // changes, this one must follow, or a cloud player is built without its channel and
        // encryption switches.
        if (in.cloudLogin || (in.playbackSource == 32 && in.storageType4)) {
            in.channelId = m_deviceList->GetChannelID(deviceId);
            in.mediaEncrypt = m_deviceList->IsMediaEncrypt(deviceId);
            in.authEncrypt = m_deviceList->IsAuthEncrypt(deviceId);
        }
    }
    const ZorvaPlayerChoice choice = ZorvaChoosePlayer(in);
    ZorvaMediaPlayer* player = MakePlayer(choice, deviceId, parentId);
    if (player != nullptr && choice.withChannelList) {
        player->SetChannelList(m_channels, m_channelCount);
    }
    return player;
}

// Starts from mask 1 for a single stream or 3 otherwise and lets the device's entry answer for the
// current mode. Without a device or a tree entry the starting mask is returned unchanged.
int ZorvaWindowController::GetWindowStreamMask(uint window, bool single) {
    const int mask = single ? 1 : 3;
    char id[ZORVA_WINDOW_DEVICE_ID_SIZE];
    if (!copyDeviceId(window, id)) {
        return mask;
    }
    int answer = mask;
    const bool playback = m_mode.load() == kPlayback;
    withTreeEntry(id, [&](const ZorvaRegionDevice& entry) {
        answer = playback ? entry.GetPlaybackMask(mask) : entry.GetPreviewMask(mask);
    });
    return answer;
}

ZorvaMediaPlayer* ZorvaWindowController::CreatePlayerForWindow(uint window, bool forTalk) {
    ZorvaWindowConfig* config = windowConfig();
    if (!inRange(window) || config == nullptr) {
        return nullptr;
    }
    char id[ZORVA_WINDOW_DEVICE_ID_SIZE] = {};
    char storage[ZORVA_WINDOW_DEVICE_ID_SIZE] = {};
    {
        // Both IDs are copied in one locked step. The storage ID comes from the playback half even
        // on a preview wall. GetWindowStreamMask is called after the block because it takes the
        // same lock through copyDeviceId.
        std::lock_guard<std::mutex> guard(m_windowLock);
        std::snprintf(id, sizeof(id), "%s", config->Windows.Items[window].DeviceID);
        if (m_appConfig != nullptr) {
            std::snprintf(storage, sizeof(storage), "%s",
                          m_appConfig->playback.Windows.Items[window].SecondID);
        }
    }
    return CreatePlayer(id, GetWindowStreamMask(window, false), storage, forTalk);
}

// ---------------------------------------------------------------------------------------------
// Opening

bool ZorvaWindowController::IsWindowPreviewAllowed(uint window) {
    char id[ZORVA_WINDOW_DEVICE_ID_SIZE];
    copyDeviceId(window, id);
    int permission = 0;
    // A window without a device, or with one that is not in the tree, counts as allowed: there is
    // no permission to refuse it by. permissionBits goes the other way and gives such a device no
    // rights.
    if (!withTreeEntry(id, [&](const ZorvaRegionDevice& e) { permission = e.iPermission; })) {
        return true;
    }
    if ((permission & 1) == 0) {
        return false;
    }
    // Bit 0 of the permission is needed in any case; when streams are restricted, one of the two
    // must be allowed as well. Example: permission 5 has bit 0 set, so an unrestricted wall opens
    // the window, while a restricted one with both streams denied does not.
    return !m_streamRestricted.load() || m_mainAllowed.load() || m_subAllowed.load();
}

int ZorvaWindowController::PlayWindow(uint window, qlonglong startTime) {
    return PlayWindows(&window, 1, startTime);
}

// Lists all windows and leaves the choice to PlayWindows, which skips the empty and hidden ones.
// The time −1 asks for no particular start: for recorded playback the day's first record is then
// looked up.
void ZorvaWindowController::PlayAllWindows() {
    uint all[ZORVA_WALL_WINDOWS];
    for (uint i = 0; i < ZORVA_WALL_WINDOWS; ++i) {
        all[i] = i;
    }
    PlayWindows(all, ZORVA_WALL_WINDOWS, -1);
}

// The common way in for starting windows. It answers −4 when the network check refuses the start,
// otherwise 0, even if a window was skipped or no player could be made. Per window it checks that
// the device may be shown, caches the device's record, and then restarts the existing player or
// opens a new one.
int ZorvaWindowController::PlayWindows(const uint* windows, uint count, qlonglong startTime) {
    if (windows == nullptr) {
        return 0;
    }
    if (!IsPlayAllowedByNetwork()) {
        // Nothing plays until the user has answered the notice; the start is kept for then.
        m_resumeTime.store(startTime);
        if (ZorvaWallNoticeCallback notice = m_noticeCallback.load()) {
            notice(hookUserData());
        }
        // The whole wall is stopped here, not just the windows asked for: the block holds for the
        // connection, so players opened earlier may not go on either.
        StopAllPlayers();
        for (uint i = 0; i < count; ++i) {
            if (inRange(windows[i])) {
                // The status reported here is worked out in GetWindowStatus, which finds the same
                // connection and reminder state and puts the cellular reason on a window that is
                // not playing.
                ReportWindowEvent(windows[i], kStatusEvent, false);
            }
        }
        return -4;
    }
    const bool preview = m_mode.load() == kPreview;
    for (uint i = 0; i < count; ++i) {
        const uint window = windows[i];
        // Hidden windows are skipped on purpose: their devices open when SetVisibleWindows shows
        // them.
        if (!inRange(window) || !IsWindowAssigned(window) || !IsWindowVisible(window)) {
            continue;
        }
        if (preview && !IsWindowPreviewAllowed(window)) {
            // No player is made, but the cell is still told: GetWindowStatus finds the missing
            // right again and reports the window as failed with reason 23.
            ReportWindowEvent(window, kStatusEvent, false);
            continue;
        }
        char id[ZORVA_WINDOW_DEVICE_ID_SIZE];
        copyDeviceId(window, id);
        // The device's record must be cached before the player or the queries read it.
        ZorvaRegionDevice entry;
        bool copied = false;
        int treeChannel = 0;
        const bool found = withTreeEntry(id, [&](const ZorvaRegionDevice& e) {
            // The entry is copied under the tree lock and used after it. Only a successful copy is
            // added to the device cache; the channel number is read separately and serves even if
            // the copy failed.
            copied = ZorvaRegionDevice::CopyTo(&e, &entry) == 0;
            treeChannel = e.iChannelID;
        });
        if (copied) {
            // Added from a copy: the device lock is not taken under the tree lock.
            m_deviceList->AddDeviceFromRegionDevice(&entry, 1);
        }
        bool focused = false;
        bool windingDown = false;
        ZorvaMediaPlayer* player = nullptr;
        {
            std::lock_guard<std::mutex> guard(m_windowLock);
            Slot& slot = m_slots[window];
            // Player, focus and the stopping state are read in one locked step. The mark is
            // cleared after it has been read: whatever happens next, the window is meant to play
            // again.
            player = slot.player;
            focused = slot.focused;
            // A stopped player whose thread has ended opens again in place; one still winding
            // down is left to the reaper, so the window never waits for it.
            windingDown = player != nullptr && slot.stopping && player->IsRunning() != 0;
            slot.stopping = false;
        }
        if (windingDown) {
            // takePlayer locks the window lock itself, which is why this stands outside the block
            // above. With `player` set to null the window goes on to openNewPlayer like an empty
            // one.
            retire(takePlayer(window), window);
            returnFreedMemoryLater();
            player = nullptr;
        }
        if (player != nullptr) {
            if (m_cloudLogin.load()) {
                // A player that is kept was given its channel when it was made. Under a cloud
                // login the number is taken again from the tree before the restart, or 0 if the
                // device has left the tree.
                player->SetChannel(found ? treeChannel : 0);
            }
            player->RestartFrom(startTime);
            player->SetMute(focused ? 0 : 1);
            continue;
        }
        openNewPlayer(window, startTime);
    }
    return 0;
}

// Opens a window that has no player, in a fixed order: create, give it a display, attach the event
// gate, put it in the slot, then start it for the current mode. If no player can be made, the slot
// stays empty and nothing is reported from here.
void ZorvaWindowController::openNewPlayer(uint window, qlonglong startTime) {
    ZorvaMediaPlayer* player = CreatePlayerForWindow(window, false);
    if (player == nullptr) {
        return;
    }
    // The native window handle comes from the delegate, which alone knows the widgets. Without a
    // delegate the player is started with no display set.
    if (m_delegate != nullptr) {
        quintptr handle = 0;
        const int index = static_cast<int>(window);
        m_delegate->getWindowHandles(&handle, &index, 1);
        const int32_t id = -1;
        void* handles[1] = {reinterpret_cast<void*>(handle)};
        player->SetDisplayWindows(&id, handles, 1);
    }
    // Begins at 0, which stands when there is no application configuration. The value is read at
    // each opening, so a new player takes up the setting as it is now.
    int32_t decodeMode = 0;
    if (m_appConfig != nullptr) {
        ZorvaConfigGetInt("/decodeMode", &decodeMode, &m_appConfig->store);
    }
    player->SetDecodeMode(decodeMode);
    auto gate = std::make_shared<ZorvaPlayerEventGate>(&ZorvaWindowController::OnPlayerEvent, this);
    gate->Attach(player);
    // The player gets the bare gate pointer. It stays good because the shared pointer lies in the
    // slot beside the player and later goes to the reaper together with it.
    player->SetStreamCallbacks(reinterpret_cast<void*>(&ZorvaWindowController::onGatedStreamEvent),
                               gate.get());
    bool focused = false;
    {
        std::lock_guard<std::mutex> guard(m_windowLock);
        // The player is in its slot before it is started: onPlayerEvent looks up the window by the
        // player and drops events of one it cannot find, so a start made earlier would lose its
        // first status events.
        m_slots[window].player = player;
        m_slots[window].gate = std::move(gate);
        focused = m_slots[window].focused;
    }

    const int mode = m_mode.load();
    ZorvaWindowConfig* config = windowConfig();
    if (mode == kPreview) {
        ApplyFisheyeParams(player);
        ApplyFisheyeMode(player);
        const bool mainAllowed = m_mainAllowed.load();
        const bool subAllowed = m_subAllowed.load();
        // With just one stream allowed, the window's stored quality is overwritten before it is
        // read below: 0 when the main stream is allowed, 1 when the sub stream is. Example: main
        // denied and sub allowed stores 1 and starts the preview with 1, whatever the user had
        // chosen before.
        if (m_streamRestricted.load() && mainAllowed != subAllowed && m_appConfig != nullptr) {
            std::lock_guard<std::mutex> guard(m_windowLock);
            ZorvaWindowConfigSetWindowField(mainAllowed ? 0 : 1, "Quality",
                                            static_cast<int>(window), m_appConfig);
        }
        int quality = 0;
        if (config != nullptr) {
            std::lock_guard<std::mutex> guard(m_windowLock);
            quality = config->Windows.Items[window].Quality;
        }
        if (m_hasAutoSnapshotFolder.load()) {
            // The local copy keeps the text alive for the call, while another thread may set a new
            // folder.
            const std::string folder = GetAutoSnapshotFolder();
            player->SetAutoSnapshot(60000, folder.c_str());
        }
        player->StartPreview(quality);
        player->SetWorkMode(1);
    } else if (mode == kPlayback && config != nullptr) {
        char id[ZORVA_WINDOW_DEVICE_ID_SIZE] = {};
        char storage[ZORVA_WINDOW_DEVICE_ID_SIZE] = {};
        int64_t day = 0;
        {
            // Device, storage and day are copied together, so the start below cannot mix the
            // device of one assignment with the day of another.
            std::lock_guard<std::mutex> guard(m_windowLock);
            const ZorvaWindowInfo& info = config->Windows.Items[window];
            std::snprintf(id, sizeof(id), "%s", info.DeviceID);
            std::snprintf(storage, sizeof(storage), "%s", info.SecondID);
            day = info.Value;
        }
        const int source = m_playbackSource.load();
        const int numerator = m_speedNumerator.load();
        const int denominator = m_speedDenominator.load();
        // Sources 1 and 32 play from cloud storage through the cloud delegate, source 0 from the
        // device's own records. With any other source the player sits in its slot and is not
        // started here.
        if (source == 1 || source == 32) {
            ApplyFisheyeParams(player);
            ApplyFisheyeMode(player);
            player->SetPlaybackSource(source);
            player->StartCloudStorage(m_cloudDelegate, startTime, day, numerator, denominator);
            player->SetWorkMode(2);
        } else if (source == 0) {
            ZorvaPlaybackID playbackId(id, storage);
            bool pipe2 = false;
            withTreeEntry(
                id, [&](const ZorvaRegionDevice& e) { pipe2 = e.IsPipeVersion2Supported() != 0; });
            playbackId.flag = pipe2 ? 1 : 0;
            int32_t types[kEventTypesRoom] = {};
            int typeCount = 0;
            int64_t start = startTime;
            int64_t end = -1;
            if (m_playback != nullptr) {
                typeCount = m_playback->GetDayEventTypeMask(playbackId, day, types, 1);
                // The answer is used as an array length, so it is held to 0..32: −1 becomes 0 and
                // 40 becomes 32.
                typeCount = std::max(0, std::min(typeCount, kEventTypesRoom));
                // A negative start means "from the beginning of the day's records". The end is the
                // day's last record, unless one was set for the window. Without a playback context
                // a negative start is passed on as it is and the end stays −1 if none was set.
                if (start < 0) {
                    start = m_playback->GetDayFirstRecordTime(playbackId, day);
                }
                end = m_playback->GetDayLastRecordTime(playbackId, day);
                if (m_cloudLogin.load()) {
                    player->SetOpenArgument(m_playback->GetSearchVideoUserId(playbackId));
                }
            }
            // An end time set for this window holds for this one start.
            const int64_t setEnd = m_endTimes[window].exchange(-1);
            if (setEnd >= 0) {
                end = setEnd;
            }
            // The room is exact: two 32-bit numbers of at most 11 characters each, the slash and
            // the closing zero make 24. Speed 2 over 1 gives "2/1".
            char speed[24];
            std::snprintf(speed, sizeof(speed), "%d/%d", numerator, denominator);
            ApplyFisheyeParams(player);
            ApplyFisheyeMode(player);
            player->StartPlayback(storage, types, typeCount, start, end, speed);
            player->SetWorkMode(2);
        }
    }
    // The focused window is the one that sounds. The focus was read when the slot was filled, and
    // the player is muted or unmuted after its start.
    player->SetMute(focused ? 0 : 1);
}

// ---------------------------------------------------------------------------------------------
// Fisheye

int ZorvaWindowController::ApplyFisheyeParams(ZorvaMediaPlayer* player) {
    if (player == nullptr || m_deviceList == nullptr) {
        return -1;
    }
    char id[ZORVA_PLAYER_TEXT_SIZE] = {};
    player->GetDeviceId(id);
    // Seven 32-bit words: three integers, then four floats. memcpy moves the floats' bit patterns
    // in without converting them, so the player must read words 3 to 6 as floats. A pixel margin
    // of 250 becomes 0.025. The block is filled under the device lock and sent after it.
    int32_t block[7] = {};
    m_deviceList->LockDevices();
    IPCDevice* device = m_deviceList->GetDevice(id, 0, 0);
    const bool cached = device != nullptr;
    const bool fisheye = cached && device->IsFishEyeDevice();
    if (fisheye) {
        const IPCFishEye_s* f = device->GetFishEye();
        // Four floats follow the three integers; the device gave the pixel margin in
        // ten-thousandths, the circle already as fractions.
        const float values[4] = {static_cast<float>(f->InvalidPixel) / 10000.0f, f->CircleCenterX,
                                 f->CircleCenterY, f->Radius};
        block[0] = 1;
        block[1] = f->VideoType == 0 ? 1 : 0;
        block[2] = f->CenterCalibration;
        std::memcpy(&block[3], values, sizeof(values));
    }
    m_deviceList->UnlockDevices();
    // −1 means that the device is not cached. A cached device without a fisheye lens answers 0 and
    // the player gets no parameters.
    if (!cached) {
        return -1;
    }
    if (fisheye) {
        player->SetFishEyeParams(block, static_cast<int>(sizeof(block)));
    }
    return 0;
}

int ZorvaWindowController::ApplyFisheyeMode(ZorvaMediaPlayer* player) {
    if (player == nullptr || m_deviceList == nullptr) {
        return -1;
    }
    char id[ZORVA_PLAYER_TEXT_SIZE] = {};
    player->GetDeviceId(id);
    m_deviceList->LockDevices();
    IPCDevice* device = m_deviceList->GetDevice(id, 0, 0);
    const bool cached = device != nullptr;
    const bool fisheye = cached && device->IsFishEyeDevice();
    m_deviceList->UnlockDevices();
    if (!cached) {
        return -1;
    }
    // An ordinary camera gets view 0 explicitly, so a player that showed a fisheye view before
    // does not keep it.
    if (!fisheye) {
        return player->SetFishEyeView(0, nullptr, 0);
    }
    int mode = 0;
    std::vector<uint8_t> data;
    if (m_mode.load() == kPreview) {
        if (m_appConfig != nullptr) {
            std::lock_guard<std::mutex> guard(m_windowLock);
            // The stored view is looked up by device ID, not by window: the first preview window
            // that holds the device supplies the mode and the view data. The data is copied under
            // the lock, cut to the smaller of the buffer's size and the stored length, and used
            // after the lock is released.
            for (const ZorvaWindowInfo& info : m_appConfig->preview.Windows.Items) {
                if (std::strcmp(info.DeviceID, id) == 0) {
                    mode = info.DisplayMode;
                    if (info.DataLength > 0) {
                        data.assign(info.Data.begin(),
                                    info.Data.begin() +
                                        std::min<size_t>(info.Data.size(), info.DataLength));
                    }
                    break;
                }
            }
        }
    } else {
        // Playback has no stored view and derives one from how the camera is mounted: style 0
        // gives mode 7, any other style gives 8. The starting value 2 therefore leads to mode 8
        // when there is no configuration to ask.
        int32_t style = 2;
        // The fixed parts of the key come to 27 characters, so with the closing zero the 40 extra
        // bytes leave room beside the longest ID. GetFishEyeInstallStyle builds the same key, and
        // the two must stay alike.
        char key[ZORVA_PLAYER_TEXT_SIZE + 40];
        std::snprintf(key, sizeof(key), "/dev%s/fishEyeIPCInstallStyle", id);
        if (m_appConfig != nullptr) {
            ZorvaConfigGetInt(key, &style, &m_appConfig->store);
        }
        mode = style != 0 ? 8 : 7;
    }
    return player->SetFishEyeView(
        mode, data.empty() ? nullptr : reinterpret_cast<const char*>(data.data()),
        static_cast<int>(data.size()));
}

// ---------------------------------------------------------------------------------------------
// Visibility and focus

void ZorvaWindowController::SetVisibleWindows(const uint* windows, uint count,
                                              qlonglong startTime) {
    // Turns the list into one flag per window, so duplicates and the order of the list do not
    // matter. A null list shows nothing, which stops the players of the whole wall.
    bool wanted[ZORVA_WALL_WINDOWS] = {};
    for (uint i = 0; windows != nullptr && i < count; ++i) {
        if (inRange(windows[i])) {
            wanted[windows[i]] = true;
        }
        // A last page's list ends at window 63; what follows it is not meant.
        if (windows[i] == ZORVA_WALL_WINDOWS - 1) {
            break;
        }
    }
    uint toOpen[ZORVA_WALL_WINDOWS];
    uint openCount = 0;
    uint toStop[ZORVA_WALL_WINDOWS];
    uint stopCount = 0;
    bool anyVisible = false;
    {
        std::lock_guard<std::mutex> guard(m_windowLock);
        // One window that appears or disappears marks the whole set as changed. Then all shown
        // windows with a device are played, also those that were visible before; for these
        // PlayWindows restarts the player in the slot. Calling again with the same set opens
        // nothing.
        bool changed = false;
        for (uint w = 0; w < ZORVA_WALL_WINDOWS; ++w) {
            changed = changed || m_slots[w].visible != wanted[w];
            m_slots[w].visible = wanted[w];
            anyVisible = anyVisible || wanted[w];
        }
        ZorvaWindowConfig* config = windowConfig();
        for (uint w = 0; w < ZORVA_WALL_WINDOWS; ++w) {
            if (wanted[w]) {
                if (changed && config != nullptr && !config->Windows.Items[w].IsFree()) {
                    toOpen[openCount++] = w;
                }
            } else if (m_slots[w].player != nullptr) {
                // Hidden windows are stopped whether or not the set changed. Their players stay in
                // the slots, so a window that comes back is opened again in place, or gets a new
                // player if the old one is still winding down.
                toStop[stopCount++] = w;
            }
        }
    }
    stopListed(toStop, stopCount);
    // Called even with an empty list: the network check then still runs, and a blocked connection
    // brings up the notice.
    PlayWindows(toOpen, openCount, startTime);
    // A call goes on while a preview wall shows something. When the last window is hidden, or on a
    // playback wall, a call in progress is ended below.
    if (anyVisible && m_mode.load() == kPreview) {
        return;
    }
    // A call that has not started (0) or has wound down (6) is left to its owner.
    const uint talkWindow = m_talkWindow.load();
    ZorvaPlayInfo talk{};
    if (IsTalking() && inRange(talkWindow)) {
        GetWindowStatus(talkWindow, &talk, true);
        if (talk.state != 0 && talk.state != 6) {
            StopTalk(talkWindow);
        }
    }
}

// Moves the sound and the selection to one window. A number outside the wall takes the focus from
// all windows and mutes nothing; on a preview wall that number is saved as the selection too.
// Choosing the window that already has the focus returns at once.
void ZorvaWindowController::SetFocusWindow(uint window) {
    const bool preview = m_mode.load() == kPreview;
    if (!inRange(window)) {
        {
            std::lock_guard<std::mutex> guard(m_windowLock);
            for (Slot& slot : m_slots) {
                slot.focused = false;
            }
        }
        if (preview && m_appConfig != nullptr) {
            std::lock_guard<std::mutex> guard(m_windowLock);
            ZorvaAppConfigSetPreviewSelectedWindow(static_cast<int32_t>(window), m_appConfig);
        }
        return;
    }
    {
        std::lock_guard<std::mutex> guard(m_windowLock);
        if (m_slots[window].focused) {
            return;
        }
        m_slots[window].focused = true;
        if (preview && m_appConfig != nullptr) {
            ZorvaAppConfigSetPreviewSelectedWindow(static_cast<int32_t>(window), m_appConfig);
        }
    }
    ZorvaPlayInfo info{};
    GetWindowStatus(window, &info, false);
    ZorvaMediaPlayer* target = playerOf(window);
    // A window in state 0 or 3 is not unmuted here. Its slot is marked as focused by now, and the
    // next start of its player reads that mark and turns the sound on.
    if (target != nullptr && info.state != 0 && info.state != 3) {
        target->SetMute(0);
    }
    // The players are collected under the lock and muted after it, as in stopListed: their events
    // may be waiting for the same lock. Hidden windows are left out, and a later start mutes them
    // because they have lost the focus.
    ZorvaMediaPlayer* toMute[ZORVA_WALL_WINDOWS];
    int muteCount = 0;
    {
        std::lock_guard<std::mutex> guard(m_windowLock);
        for (uint w = 0; w < ZORVA_WALL_WINDOWS; ++w) {
            if (w == window) {
                continue;
            }
            m_slots[w].focused = false;
            if (m_slots[w].visible && m_slots[w].player != nullptr) {
                toMute[muteCount++] = m_slots[w].player;
            }
        }
    }
    for (int i = 0; i < muteCount; ++i) {
        toMute[i]->SetMute(1);
    }
}

uint ZorvaWindowController::GetFocusWindow() {
    std::lock_guard<std::mutex> guard(m_windowLock);
    for (uint w = 0; w < ZORVA_WALL_WINDOWS; ++w) {
        if (m_slots[w].focused) {
            return w;
        }
    }
    return ZORVA_WALL_NO_WINDOW;
}

// ---------------------------------------------------------------------------------------------
// Closing

void ZorvaWindowController::StopAllPlayers() {
    uint all[ZORVA_WALL_WINDOWS];
    for (uint w = 0; w < ZORVA_WALL_WINDOWS; ++w) {
        all[w] = w;
    }
    // The players keep their slots and the windows their devices, so PlayAllWindows can start the
    // same wall again.
    stopListed(all, ZORVA_WALL_WINDOWS);
}

void ZorvaWindowController::StopWindowPlayer(uint window) {
    stopListed(&window, 1);
}

// The common end of all closing calls: takes the players off the listed windows, closes the
// windows in the configuration of the current mode and reports their new status. `clearStored` is
// handed to the configuration. Windows that have neither a player nor a device are passed over
// without an event.
void ZorvaWindowController::closeListed(const uint* windows, uint count, bool clearStored) {
    {
        // Every listed player's events stop at once; the ones in flight leave together while
        // the windows are closed one by one below.
        std::lock_guard<std::mutex> guard(m_windowLock);
        for (uint i = 0; i < count; ++i) {
            if (inRange(windows[i]) && m_slots[windows[i]].gate != nullptr) {
                m_slots[windows[i]].gate->Shut();
            }
        }
    }
    const int mode = m_mode.load();
    bool retiredAny = false;
    for (uint i = 0; i < count; ++i) {
        const uint w = windows[i];
        if (!inRange(w)) {
            continue;
        }
        Retired retired;
        bool assigned = false;
        {
            std::lock_guard<std::mutex> guard(m_windowLock);
            // Player, gate and configuration are changed under one lock, so no other thread can
            // find a window whose player is gone while its device still looks open.
            retired.player = m_slots[w].player;
            retired.gate = std::move(m_slots[w].gate);
            m_slots[w].player = nullptr;
            m_slots[w].gate.reset();
            ZorvaWindowConfig* config = windowConfig();
            assigned = config != nullptr && !config->Windows.Items[w].IsFree();
            if (retired.player == nullptr && !assigned) {
                continue;
            }
            if (m_appConfig != nullptr) {
                if (mode == kPlayback) {
                    ZorvaAppConfigClosePlaybackWindow(static_cast<int>(w), clearStored ? 1 : 0,
                                                      m_appConfig);
                } else {
                    ZorvaAppConfigClosePreviewWindow(static_cast<int>(w), clearStored ? 1 : 0,
                                                     m_appConfig);
                }
            }
        }
        // Out of its slot and past its gate: none of its events reaches the window now, and
        // the reaper ends it without holding this thread.
        retiredAny = retiredAny || retired.player != nullptr;
        retire(std::move(retired), w);
        // The call was opened for this window's device, so it ends when the window closes. The
        // block above has released the window lock, which StopTalk takes again.
        if (w == m_talkWindow) {
            StopTalk(w);
        }
        // Reported after the slot has been emptied, so the signal carries the window as it is
        // without a player. It goes directly to ReportWindowEvent and so reaches the signals even
        // when a status hook is set.
        ReportWindowEvent(w, kStatusEvent, false);
    }
    if (retiredAny) {
        returnFreedMemoryLater();
    }
}

void ZorvaWindowController::CloseWindows(const uint* windows, uint count, bool clearStored) {
    if (windows != nullptr) {
        closeListed(windows, count, clearStored);
    }
}

void ZorvaWindowController::CloseWindow(uint window) {
    CloseWindows(&window, 1, true);
}

void ZorvaWindowController::CloseAllWindows(int clearStored) {
    uint all[ZORVA_WALL_WINDOWS];
    for (uint i = 0; i < ZORVA_WALL_WINDOWS; ++i) {
        all[i] = i;
    }
    closeListed(all, ZORVA_WALL_WINDOWS, clearStored != 0);
}

// ---------------------------------------------------------------------------------------------
// Placing devices

void ZorvaWindowController::closeReplacedWindows(ZorvaWindowConfig& config, bool saveRows) {
    uint windows[ZORVA_WALL_WINDOWS];
    uint count = 0;
    // Takes the windows that the configuration put on its list of closed ones. Both the number of
    // entries and each index are checked before use. `saveRows` becomes the clearStored of
    // closeListed.
    for (int i = 0; i < config.Closed.Count && i < ZORVA_WINDOW_COUNT; ++i) {
        const int w = config.Closed.Items[i].WindowIndex;
        if (w >= 0 && w < ZORVA_WINDOW_COUNT) {
            windows[count++] = static_cast<uint>(w);
        }
    }
    closeListed(windows, count, saveRows);
}

void ZorvaWindowController::playOpenedWindows(ZorvaWindowConfig& config) {
    uint windows[ZORVA_WALL_WINDOWS];
    uint count = 0;
    for (int i = 0; i < config.Opened.Count && i < ZORVA_WINDOW_COUNT; ++i) {
        const int w = config.Opened.Items[i].WindowIndex;
        if (w >= 0 && w < ZORVA_WINDOW_COUNT) {
            // Each opened window reports its status, shown or not, so its cell picks up the new
            // device. Just the visible ones are played; the others wait for SetVisibleWindows.
            ReportWindowEvent(static_cast<uint>(w), kStatusEvent, false);
            if (IsWindowVisible(static_cast<uint>(w))) {
                windows[count++] = static_cast<uint>(w);
            }
        }
    }
    PlayWindows(windows, count, -1);
}

// Places a set of devices in two passes. The first, with commit 0, fills in which windows close
// and open; those are closed; the second, with commit 1, writes the change; then the opened
// windows play. The old players must leave between the passes, because closing also clears a
// window's configuration and would wipe a device written earlier.
int ZorvaWindowController::SetWindowDevice(ZorvaWindowConfig& config, int window, bool saveRows) {
    const int mode = m_mode.load();
    if ((mode != kPreview && mode != kPlayback) || m_appConfig == nullptr) {
        return static_cast<int>(ZORVA_WALL_NO_WINDOW);
    }
    ZorvaWindowConfig copy;
    // Copied before the first pass, which works on `config`. The second pass thus starts from the
    // caller's input and not from what the first left behind.
    ZorvaWindowConfig::CopyFrom(&copy, &config);
    {
        std::lock_guard<std::mutex> guard(m_windowLock);
        if (mode == kPreview) {
            ZorvaAppConfigApplyPreviewWindows(&config, m_appConfig, window, 0, 0);
        } else {
            ZorvaAppConfigApplyPlaybackWindows(&config, m_appConfig, 0, 0);
        }
    }
    closeReplacedWindows(config, saveRows);
    {
        std::lock_guard<std::mutex> guard(m_windowLock);
        if (mode == kPreview) {
            ZorvaAppConfigApplyPreviewWindows(&copy, m_appConfig, window, 1, saveRows ? 1 : 0);
        } else {
            ZorvaAppConfigApplyPlaybackWindows(&copy, m_appConfig, 1, 0);
        }
    }
    playOpenedWindows(config);
    SetFocusWindow(static_cast<uint>(window));
    return window;
}

// The same two passes as SetWindowDevice, for storing one device. On a preview wall a window
// number outside the wall lets the configuration pick the window; a playback wall uses the number
// given. Returns the window used, or ZORVA_WALL_NO_WINDOW.
uint ZorvaWindowController::OpenDevice(ZorvaWindowConfig& config, uint window, bool saveRows) {
    const int mode = m_mode.load();
    if ((mode != kPreview && mode != kPlayback) || m_appConfig == nullptr) {
        return ZORVA_WALL_NO_WINDOW;
    }
    ZorvaWindowConfig copy;
    ZorvaWindowConfig::CopyFrom(&copy, &config);
    // Decided by the first pass alone; the result of the second is not looked at. −1 means no
    // window took the device, and the focus then stays where it is.
    int used = -1;
    {
        std::lock_guard<std::mutex> guard(m_windowLock);
        if (mode == kPreview && window < ZORVA_WALL_WINDOWS) {
            used = ZorvaAppConfigStorePreviewWindow(&config, static_cast<int>(window), m_appConfig,
                                                    0, 0) == 0
                       ? static_cast<int>(window)
                       : -1;
        } else if (mode == kPreview) {
            used = ZorvaAppConfigStorePreviewConfig(&config, m_appConfig, 0, 0);
        } else {
            used = ZorvaAppConfigStorePlaybackWindow(&config, static_cast<int>(window), m_appConfig,
                                                     0, 0) == 0
                       ? static_cast<int>(window)
                       : -1;
        }
    }
    closeReplacedWindows(config, saveRows);
    {
        std::lock_guard<std::mutex> guard(m_windowLock);
        if (mode == kPreview && window < ZORVA_WALL_WINDOWS) {
            ZorvaAppConfigStorePreviewWindow(&copy, static_cast<int>(window), m_appConfig, 1,
                                             saveRows ? 1 : 0);
        } else if (mode == kPreview) {
            ZorvaAppConfigStorePreviewConfig(&copy, m_appConfig, 1, saveRows ? 1 : 0);
        } else {
            ZorvaAppConfigStorePlaybackWindow(&copy, static_cast<int>(window), m_appConfig, 1, 0);
        }
    }
    playOpenedWindows(config);
    if (used < 0 || used >= ZORVA_WINDOW_COUNT) {
        return ZORVA_WALL_NO_WINDOW;
    }
    SetFocusWindow(static_cast<uint>(used));
    return static_cast<uint>(used);
}

// Exchanges the contents of two windows without stopping anything. Configuration, slots and talk
// window change under one lock, so an event that comes in sees either the old or the new order,
// never a player beside the wrong device.
void ZorvaWindowController::ExchangeWindows(uint a, uint b) {
    const int mode = m_mode.load();
    if ((mode != kPreview && mode != kPlayback) || !inRange(a) || !inRange(b) ||
        m_appConfig == nullptr) {
        return;
    }
    std::lock_guard<std::mutex> guard(m_windowLock);
    if (mode == kPreview) {
        ZorvaAppConfigSwapPreviewWindows(static_cast<int>(a), static_cast<int>(b), m_appConfig);
    } else {
        ZorvaAppConfigSwapPlaybackWindows(static_cast<int>(a), static_cast<int>(b), m_appConfig);
    }
    // The whole slot moves: player, gate, stopping mark, visibility and focus. The gate needs no
    // change, since events find their window through the player's place in the slots.
    std::swap(m_slots[a], m_slots[b]);
    if (m_talkWindow == a) {
        m_talkWindow = b;
    } else if (m_talkWindow == b) {
        m_talkWindow = a;
    }
}

// Preview only: closes the windows whose device is no longer in the tree and drops those devices
// from the history. The windows are collected first and closed in one call. The window lock is
// taken after withTreeEntry has returned, so it is not held together with the tree lock.
void ZorvaWindowController::RemoveMissingDevices() {
    if (m_mode.load() != kPreview || m_appConfig == nullptr || m_deviceList == nullptr) {
        return;
    }
    uint gone[ZORVA_WALL_WINDOWS];
    uint count = 0;
    for (uint w = 0; w < ZORVA_WALL_WINDOWS; ++w) {
        char id[ZORVA_WINDOW_DEVICE_ID_SIZE];
        if (!copyDeviceId(w, id)) {
            continue;
        }
        if (!withTreeEntry(id, [](const ZorvaRegionDevice&) {})) {
            gone[count++] = w;
            std::lock_guard<std::mutex> guard(m_windowLock);
            m_appConfig->previewDAO.DeleteHistoryDeviceID(&m_appConfig->preview, id);
        }
    }
    CloseWindows(gone, count, true);
}

int ZorvaWindowController::SaveLayout(int layout) {
    if (m_mode.load() == kPreview && m_appConfig != nullptr) {
        std::lock_guard<std::mutex> guard(m_windowLock);
        ZorvaAppConfigSetPreviewLayout(layout, m_appConfig);
    }
    return layout;
}

// ---------------------------------------------------------------------------------------------
// Forwarded operations

int ZorvaWindowController::SetWindowQuality(uint window, int quality) {
    ZorvaMediaPlayer* player = playerOf(window);
    if (player == nullptr) {
        return -1;
    }
    // On a preview wall the choice is also stored with the window, because openNewPlayer reads the
    // quality from there. A window without a player is refused and stores nothing.
    if (m_appConfig != nullptr && m_mode.load() == kPreview) {
        std::lock_guard<std::mutex> guard(m_windowLock);
        ZorvaWindowConfigSetWindowField(quality, "Quality", static_cast<int>(window), m_appConfig);
    }
    return player->ChangeQuality(quality);
}

// The speed is kept for players opened later, which get it at their start, and is given to those
// already there.
int ZorvaWindowController::SetPlaySpeed(int numerator, int denominator) {
    m_speedNumerator.store(numerator);
    m_speedDenominator.store(denominator);
    for (uint w = 0; w < ZORVA_WALL_WINDOWS; ++w) {
        if (ZorvaMediaPlayer* player = playerOf(w)) {
            player->SetSpeed(numerator, denominator);
        }
    }
    return -1;
}

int ZorvaWindowController::SeekWindow(uint window, qlonglong time) {
    ZorvaMediaPlayer* player = playerOf(window);
    return player != nullptr ? player->Seek(time) : -1;
}

int ZorvaWindowController::StartWindowPlayback(uint window) {
    ZorvaMediaPlayer* player = playerOf(window);
    return player != nullptr ? player->StartPlay() : -1;
}

int ZorvaWindowController::StopWindowPlayback(uint window) {
    ZorvaMediaPlayer* player = playerOf(window);
    return player != nullptr ? player->StopPlay() : -1;
}

int ZorvaWindowController::StartPlaybackAll() {
    for (uint w = 0; w < ZORVA_WALL_WINDOWS; ++w) {
        if (ZorvaMediaPlayer* player = playerOf(w)) {
            player->StartPlay();
        }
    }
    return -1;
}

int ZorvaWindowController::StopPlaybackAll() {
    for (uint w = 0; w < ZORVA_WALL_WINDOWS; ++w) {
        if (ZorvaMediaPlayer* player = playerOf(w)) {
            player->StopPlay();
        }
    }
    return -1;
}

int ZorvaWindowController::CloseWindowStream(uint window, int value, void* data) {
    // The player's close takes no arguments: the window, value and data only select the call.
    (void)value;
    (void)data;
    ZorvaMediaPlayer* player = playerOf(window);
    return player != nullptr ? player->CloseStream() : -1;
}

// Applies to the cloud sources 1 and 32; with another source nothing is kept and the answer is −1.
// A null list or a negative count clears the channels, and a count above ZORVA_WALL_MAX_CHANNELS
// is cut to it.
int ZorvaWindowController::SetChannelList(const int* channels, int count) {
    const int source = m_playbackSource.load();
    if (source != 1 && source != 32) {
        return -1;
    }
    if (m_cloudCache != nullptr) {
        m_cloudCache->SetFilterMode(source);
    }
    const int kept =
        channels != nullptr ? std::max(0, std::min(count, ZORVA_WALL_MAX_CHANNELS)) : 0;
    std::copy(channels, channels + kept, m_channels);
    m_channelCount = kept;
    for (uint w = 0; w < ZORVA_WALL_WINDOWS; ++w) {
        if (ZorvaMediaPlayer* player = playerOf(w)) {
            // The lowest window with a player gets the list at once. Players made later on the
            // cloud path get it from CreatePlayer.
            player->SetChannelList(m_channels, m_channelCount);
            break;
        }
    }
    return 0;
}

// The volume comes in tenths: 10 is full level 1.0, and 5 becomes 0.5. SetTalkVolume uses
// hundredths instead.
int ZorvaWindowController::SetWindowVolume(uint window, int volume) {
    ZorvaMediaPlayer* player = playerOf(window);
    return player != nullptr
               ? player->SetVolume(player->GetProgramId(), static_cast<float>(volume) / 10.0f)
               : -1;
}

int ZorvaWindowController::SetWindowScaleMode(uint window, int mode, double ratio) {
    ZorvaMediaPlayer* player = playerOf(window);
    return player != nullptr ? player->SetScaleMode(-1, mode, ratio) : -1;
}

int ZorvaWindowController::ResetWindowZoom(uint window) {
    ZorvaMediaPlayer* player = playerOf(window);
    return player != nullptr ? player->ResetDisplayZoom(player->GetProgramId()) : -1;
}

int ZorvaWindowController::RedrawWindow(uint window) {
    ZorvaMediaPlayer* player = playerOf(window);
    return player != nullptr ? player->RedrawDisplay(player->GetProgramId()) : -1;
}

int ZorvaWindowController::FitWindowDisplay(uint window) {
    ZorvaMediaPlayer* player = playerOf(window);
    return player != nullptr ? player->FitDisplay(player->GetProgramId()) : -1;
}

int ZorvaWindowController::ZoomWindowAt(uint window, int x, int y, int value) {
    ZorvaMediaPlayer* player = playerOf(window);
    return player != nullptr ? player->ZoomDisplayAt(player->GetProgramId(), x, y, value) : -1;
}

int ZorvaWindowController::SendWindowMouseEvent(uint window, int type, int x, int y, int value) {
    ZorvaMediaPlayer* player = playerOf(window);
    return player != nullptr ? player->SetDisplayZoomRect(player->GetProgramId(), type, x, y, value)
                             : -1;
}

int ZorvaWindowController::makeCapturePath(uint window, int type, char* out) {
    if (m_album == nullptr) {
        return -1;
    }
    // The name stays empty for a window without a device, and the path is still made with the
    // prefix alone to tell it apart.
    char name[ZORVA_DEVICE_NAME_SIZE] = {};
    GetWindowDeviceName(window, name);
    const char* prefix = m_mode.load() == kPlayback ? "Playback" : "Preview";
    return m_album->MakeCaptureFilePath(type, out, prefix, name);
}

int ZorvaWindowController::TakeSnapshot(uint window, int option, const char* path) {
    ZorvaMediaPlayer* player = playerOf(window);
    if (player == nullptr) {
        return -1;
    }
    // Lies outside the branch because `path` may point into it until the snapshot call at the end.
    // A path given by the caller is used as it is.
    char made[kAlbumPathSize] = {};
    if (path == nullptr || path[0] == '\0') {
        // Options 1 and 5 are the preset pictures; the rest go into the album's pictures.
        const int result = (option == 1 || option == 5)
                               ? (m_album != nullptr ? m_album->MakePresetSnapshotPath(made) : -1)
                               : makeCapturePath(window, kCapturePicture, made);
        if (result < 0 || made[0] == '\0') {
            return -1;
        }
        path = made;
    }
    return player->Snapshot(player->GetProgramId(), path, option, 0);
}

int ZorvaWindowController::StartRecord(uint window, const char* path) {
    ZorvaMediaPlayer* player = playerOf(window);
    if (player == nullptr) {
        return -1;
    }
    char url[kAlbumPathSize + 8] = {};
    if (path == nullptr || path[0] == '\0') {
        char made[kAlbumPathSize] = {};
        if (makeCapturePath(window, kCaptureMp4, made) < 0 || made[0] == '\0') {
            return -1;
        }
        std::snprintf(url, sizeof(url), "file://%s", made);
        path = url;
    }
    return player->StartRecord(path);
}

int ZorvaWindowController::StopRecord(uint window) {
    ZorvaMediaPlayer* player = playerOf(window);
    return player != nullptr ? player->StopOutput(0, -1) : -1;
}

// ---------------------------------------------------------------------------------------------
// Queries

bool ZorvaWindowController::IsWindowAssigned(uint window) {
    char id[ZORVA_WINDOW_DEVICE_ID_SIZE];
    return copyDeviceId(window, id);
}

bool ZorvaWindowController::HasAnyWindowDevice() {
    for (uint w = 0; w < ZORVA_WALL_WINDOWS; ++w) {
        if (IsWindowAssigned(w)) {
            return true;
        }
    }
    return false;
}

// Gives the lowest window that holds the device; one shown in several windows is found once. An
// empty ID is refused first, so it cannot match an empty window.
int ZorvaWindowController::FindWindowByDeviceID(const char* deviceId) {
    if (deviceId == nullptr || deviceId[0] == '\0') {
        return static_cast<int>(ZORVA_WALL_NO_WINDOW);
    }
    for (uint w = 0; w < ZORVA_WALL_WINDOWS; ++w) {
        char id[ZORVA_WINDOW_DEVICE_ID_SIZE];
        if (copyDeviceId(w, id) && std::strcmp(id, deviceId) == 0) {
            return static_cast<int>(w);
        }
    }
    return static_cast<int>(ZORVA_WALL_NO_WINDOW);
}

// The pointer leads into the live configuration and not to a copy: the text behind it changes when
// the window is closed, exchanged or given another device. For use across such changes, or from
// another thread, copyDeviceId gives a copy.
const char* ZorvaWindowController::GetWindowDeviceID(uint window) {
    ZorvaWindowConfig* config = windowConfig();
    if (!inRange(window) || config == nullptr) {
        return nullptr;
    }
    return config->Windows.Items[window].DeviceID;
}

int ZorvaWindowController::GetDeviceName(const char* deviceId, char* out) {
    if (m_deviceList == nullptr || out == nullptr || deviceId == nullptr) {
        return -1;
    }
    return m_deviceList->GetDeviceName(deviceId, out);
}

int ZorvaWindowController::GetWindowDeviceName(uint window, char* out) {
    char id[ZORVA_WINDOW_DEVICE_ID_SIZE];
    if (!copyDeviceId(window, id)) {
        return -1;
    }
    return GetDeviceName(id, out);
}

int ZorvaWindowController::GetSavedLayout() {
    return m_appConfig != nullptr ? m_appConfig->preview.LayoutID : -1;
}

int ZorvaWindowController::GetSavedFocusWindow() {
    return m_appConfig != nullptr ? m_appConfig->preview.SelectedWindowIndex : -1;
}

// Fills in a window's play state, from the talk player if `talk` is set and the window has the
// call. States 1 to 4 are returned as they are; for the rest a missing right or the network
// supplies the reason. Returns −1 without a player, but `out` is filled in even then. Callers pass
// a zeroed record, since without a player just the state and the reason are written.
int ZorvaWindowController::GetWindowStatus(uint window, ZorvaPlayInfo* out, bool talk) {
    if (!inRange(window) || out == nullptr) {
        return -1;
    }
    bool hasPlayer = false;
    {
        std::lock_guard<std::mutex> guard(m_windowLock);
        ZorvaMediaPlayer* player = m_slots[window].player;
        // Lock order: the window lock first, then the talk lock. Code that holds the talk lock
        // must therefore not take the window lock. Holding them during GetPlayInfo also keeps the
        // player in its place while it is read.
        std::unique_lock<std::mutex> talkGuard(m_talkLock, std::defer_lock);
        if (talk && window == m_talkWindow.load()) {
            talkGuard.lock();
            player = m_talkPlayer;
        }
        if (player != nullptr) {
            hasPlayer = true;
            player->GetPlayInfo(out);
            if (out->state >= 1 && out->state <= 4) {
                return 0;
            }
        } else {
            out->state = 0;
        }
    }
    // The missing right goes before the network reasons: a window that may not be opened would not
    // start with a good connection either.
    if (m_mode.load() == kPreview && !IsWindowPreviewAllowed(window)) {
        out->state = kStatusFailed;
        out->errorIndex = kReasonNoPreviewRight;
    } else if (m_network != nullptr) {
        const int32_t type = m_network->GetConnectionType();
        const int32_t remind = m_network->GetRemindState();
        if (type == ZORVA_NETWORK_NONE) {
            // Without a connection just the reason is set and the state stays as the player gave
            // it, or 0; the two cellular cases also turn the state into failed.
            out->errorIndex = kReasonNoNetwork;
        } else if (type == ZORVA_NETWORK_CELLULAR && remind == ZORVA_REMIND_ON) {
            out->state = kStatusFailed;
            out->errorIndex = kReasonCellularAsk;
        } else if (type == ZORVA_NETWORK_CELLULAR && remind == ZORVA_REMIND_TOLD) {
            out->state = kStatusFailed;
            out->errorIndex = kReasonCellularTold;
        }
    }
    return hasPlayer ? 0 : -1;
}

// Answers 0, meaning no rights, for an empty window or a device outside the tree. The callers read
// it before they enter withWindowDevice, so the tree lock and the device lock are not held
// together.
int ZorvaWindowController::permissionBits(uint window) {
    char id[ZORVA_WINDOW_DEVICE_ID_SIZE];
    copyDeviceId(window, id);
    int bits = 0;
    withTreeEntry(id, [&](const ZorvaRegionDevice& e) { bits = e.iPermission; });
    return bits;
}

bool ZorvaWindowController::HasWindowDeviceLink(uint window) {
    return withWindowDevice(window, [](const IPCDevice& d) { return d.GetCommHL() != nullptr; });
}

bool ZorvaWindowController::IsWindowTwoWayAudioSupported(uint window) {
    const bool cloud = m_cloudLogin.load();
    return withWindowDevice(window, [&](const IPCDevice& d) {
        // Under a cloud login a channel behind a recorder is refused even if the device itself
        // reports two-way audio.
        return d.IsTwoWayAudioSupported() && !(cloud && d.IsChannelOfRecorder());
    });
}

bool ZorvaWindowController::HasWindowSpeaker(uint window) {
    return withWindowDevice(window, [](const IPCDevice& d) { return d.HasSpeaker(); });
}

bool ZorvaWindowController::IsWindowFullDuplexTalkSupported(uint window) {
    return withWindowDevice(window,
                            [](const IPCDevice& d) { return d.IsFullDuplexTalkSupported(); });
}

bool ZorvaWindowController::IsWindowFishEye(uint window) {
    return withWindowDevice(window, [](const IPCDevice& d) { return d.IsFishEyeDevice(); });
}

bool ZorvaWindowController::IsWindowDownloadAllowed(uint window) {
    return withWindowDevice(window, [](const IPCDevice& d) { return d.IsDownloadAllowed(); });
}

bool ZorvaWindowController::IsWindowPtzSupported(uint window) {
    const bool allowed = (permissionBits(window) & 4) != 0;
    return withWindowDevice(window,
                            [&](const IPCDevice& d) { return d.IsPtzSupported(-1) && allowed; });
}

bool ZorvaWindowController::IsWindowMotorControllable(uint window) {
    const bool allowed = (permissionBits(window) & 4) != 0;
    char id[ZORVA_WINDOW_DEVICE_ID_SIZE];
    copyDeviceId(window, id);
    // Asked before withWindowDevice takes the device lock. The 0 used without a device list has no
    // effect, as withWindowDevice then answers false anyway.
    const int channel = m_deviceList != nullptr ? m_deviceList->GetChannelID(id) : 0;
    return withWindowDevice(
        window, [&](const IPCDevice& d) { return d.IsMotorSupported(channel) && allowed; });
}

bool ZorvaWindowController::IsWindowPresetSupported(uint window) {
    return withWindowDevice(window, [](const IPCDevice& d) { return d.IsPresetSupported(-1); });
}

bool ZorvaWindowController::IsWindowTourSupported(uint window) {
    return withWindowDevice(window, [](const IPCDevice& d) { return d.IsTourSupported(0, -1); });
}

bool ZorvaWindowController::GetWindowTourCapability(uint window) {
    return withWindowDevice(window, [](const IPCDevice& d) { return d.GetTourCapability(0) != 0; });
}

bool ZorvaWindowController::GetWindowTourListCapability(uint window) {
    return withWindowDevice(window,
                            [](const IPCDevice& d) { return d.GetTourListCapability(0) != 0; });
}

bool ZorvaWindowController::IsWindowParkSupported(uint window) {
    return withWindowDevice(window, [](const IPCDevice& d) { return d.IsParkSupported() != 0; });
}

// A PTZ device resets to its home position or calibrates; any other motor calibrates.
bool ZorvaWindowController::IsWindowResetSupported(uint window) {
    return withWindowDevice(window, [](const IPCDevice& d) { return d.IsCalibrateSupported(-1); });
}

bool ZorvaWindowController::IsWindowPlaybackScaleSupported(uint window) {
    return withWindowDevice(window,
                            [](const IPCDevice& d) { return d.IsPlaybackScaleSupported(); });
}

bool ZorvaWindowController::IsWindowZoomSupported(uint window) {
    return withWindowDevice(window, [](const IPCDevice& d) {
        // A device with a motor must support zoom itself. One without a motor counts as able to
        // zoom as soon as it has a comm link.
        return d.IsMotorSupported(-1) ? d.IsZoomSupported() : d.GetCommHL() != nullptr;
    });
}

// ---------------------------------------------------------------------------------------------
// Player events

int ZorvaWindowController::windowOfPlayer(const KXMediaPlayer* player) {
    std::lock_guard<std::mutex> guard(m_windowLock);
    for (uint w = 0; w < ZORVA_WALL_WINDOWS; ++w) {
        if (m_slots[w].player != nullptr && m_slots[w].player == player) {
            return static_cast<int>(w);
        }
    }
    return -1;
}

// The entry point that the event gate calls with this controller as its owner. It turns the bare
// pointer back into an object; the work is in onPlayerEvent, and the answer is 0 in any case.
int ZorvaWindowController::OnPlayerEvent(unsigned code, unsigned /*program*/, KXMediaPlayer* player,
                                         void* controller) {
    if (controller != nullptr) {
        static_cast<ZorvaWindowController*>(controller)->onPlayerEvent(code, player);
    }
    return 0;
}

// Handles one event of a window's player: counts received bytes, tells the recording hook, then
// passes the code on. The steps are not exclusive: a rate report is also dispatched afterwards,
// and ReportWindowEvent ignores the codes it has no signal for.
void ZorvaWindowController::onPlayerEvent(unsigned code, const KXMediaPlayer* player) {
    const int window = windowOfPlayer(player);
    // A player in no slot (being replaced or deleted) has nothing to report.
    if (window < 0) {
        return;
    }
    if (code == kKXEventRateReport) {
        // The bytes since the last report go to the wall's total and the network context, and on a
        // cellular link to a second counter as well: 5000 bytes over cellular add 5000 to both.
        const int64_t bytes = player->GetBytesSinceReport();
        m_traffic.fetch_add(bytes);
        if (m_network != nullptr) {
            m_network->AddReceivedBytes(bytes);
            if (m_network->IsCellular() != 0) {
                m_network->AddCellularBytes(bytes);
            }
        }
        // Each hook is loaded once into a local variable, so the pointer that was tested is the
        // one called, even if another thread clears the hook in between.
        if (ZorvaWallTrafficCallback traffic = m_trafficCallback.load()) {
            traffic(bytes, hookUserData());
        }
    }
    if (code == kRecordStatusEvent || code == kRecordDurationEvent) {
        if (ZorvaWallRecordEventCallback record = m_recordEventCallback.load()) {
            record(static_cast<uint>(window), static_cast<int>(code), hookUserData());
        }
    }
    dispatchWindowEvent(static_cast<uint>(window), static_cast<int>(code), false);
}

// A host that set no user data gets the controller itself, so a hook can find its wall either way.
void* ZorvaWindowController::hookUserData() {
    void* data = m_hookUserData.load();
    return data != nullptr ? data : this;
}

// A status hook takes the place of the signals: once it is set, events from the players go to the
// hook and ReportWindowEvent is not called from here.
void ZorvaWindowController::dispatchWindowEvent(uint window, int code, bool talk) {
    if (ZorvaWallStatusCallback status = m_statusCallback.load()) {
        status(window, code, talk, hookUserData());
        return;
    }
    ReportWindowEvent(window, code, talk);
}

void ZorvaWindowController::OnStreamEvent(int kind, int error, ZorvaRTSPPlayer* player,
                                          void* controller) {
    auto* self = static_cast<ZorvaWindowController*>(controller);
    if (self == nullptr || player == nullptr) {
        return;
    }
    ZorvaWallStreamEventCallback hook = self->m_streamEventCallback.load();
    if (hook == nullptr) {
        return;
    }
    // The hook is tested before the search, so a wall without one does not take the window lock
    // for stream events. A player that has left its slot reports nothing.
    const int window = self->windowOfPlayer(player);
    if (window >= 0) {
        hook(static_cast<uint>(window), kind, error, self->hookUserData());
    }
}

// For recording events that do not come from a window's player. The recording hook is told as
// usual, but the signals are sent directly and the status hook is passed by.
void ZorvaWindowController::OnRecordEvent(uint window, int code) {
    if (!inRange(window)) {
        return;
    }
    if (ZorvaWallRecordEventCallback record = m_recordEventCallback.load()) {
        record(window, code, hookUserData());
    }
    ReportWindowEvent(window, code, false);
}

// Turns an event code into a signal. The code only says what changed: the values are read from the
// player now, so a late event carries the current state and not the one at the time it was raised.
// Signals of an empty window carry zeros and the reason from GetWindowStatus.
void ZorvaWindowController::ReportWindowEvent(uint window, int code, bool talk) {
    ZorvaPlayInfo info{};
    if (talk) {
        // For a call two codes count. A status event sends both the microphone status and the
        // level; a volume event sends the level alone.
        if (code != kKXEventProgramStatus && code != kKXEventVolumeApplied) {
            return;
        }
        GetWindowStatus(window, &info, true);
        const bool fullDuplex = GetWindowCallMode(window) == 1;
        if (code == kKXEventProgramStatus) {
            emit signalMicrophoneStatus(window, fullDuplex, info.state, info.errorIndex,
                                        info.errorCode);
        }
        // The level the talk player measured, as its play information carries it.
        emit signalMicrophoneVolumeStatus(window, info.talkLevel, fullDuplex);
        return;
    }
    switch (code) {
        case kKXEventProgramStatus:
            GetWindowStatus(window, &info, false);
            emit signalWindowStatus(window, info.state, info.errorIndex, info.errorCode);
            break;
        case kKXEventOutputState:
            GetWindowStatus(window, &info, false);
            emit signalRecordStatus(window, info.outputState, info.outputErrorIndex,
                                    localText(info.outputURL));
            break;
        case kKXEventSnapshot:
            GetWindowStatus(window, &info, false);
            emit signalSnapshotStatus(window, info.snapshotState, info.snapshotResult,
                                      info.snapshotTime, localText(info.snapshotPath));
            break;
        case kKXEventTimeReport:
            GetWindowStatus(window, &info, false);
            emit signalPlayingTime(window, info.currentTime, info.state);
            break;
        case kKXEventWrittenDuration: {
            ZorvaMediaPlayer* player = playerOf(window);
            // Taken from the player directly and not from the play information; 0 if the player
            // has left the window meanwhile.
            emit signalRecordDuration(window, player != nullptr ? player->GetWrittenSeconds() : 0);
            break;
        }
        default:
            break;
    }
}

namespace {

// What follows a finish reason's text.
enum class ReasonSuffix : uint8_t { None, ErrorCode, ReasonNumber };

// One row of the text table: which message, whether the reason counts as a failure, and which
// number follows the text. Reason 8, for example, is a normal end with message 37 and no number.
struct FinishReasonRow {
    int16_t entry;  // index in the core's message table
    bool failure;
    ReasonSuffix suffix;
};

// Used for reasons without a text of their own, always followed by the number, so the user can at
// least quote it.
constexpr int UNKNOWN_ERROR_ENTRY = 58;
// Reason 42 names the missing data key instead of the decryption failure for this code.
constexpr int DATA_KEY_MISSING_CODE = -1036;
constexpr int DATA_KEY_MISSING_ENTRY = 72;

constexpr ReasonSuffix kNone = ReasonSuffix::None;
// Indexed by the finish reason.
constexpr FinishReasonRow kFinishReasons[] = {
    /*  0 */ {28, true, kNone},
    /*  1 */ {30, true, ReasonSuffix::ErrorCode},
    /*  2 */ {31, true, kNone},
    /*  3 */ {32, true, kNone},
    /*  4 */ {36, true, kNone},
    /*  5 */ {34, true, kNone},
    /*  6 */ {35, true, kNone},
    /*  7 */ {36, true, kNone},
    /*  8 */ {37, false, kNone},
    /*  9 */ {39, false, kNone},
    /* 10 */ {40, true, kNone},
    /* 11 */ {41, false, kNone},
    /* 12 */ {42, false, kNone},
    /* 13 */ {44, true, kNone},
    /* 14 */ {UNKNOWN_ERROR_ENTRY, true, ReasonSuffix::ReasonNumber},
    /* 15 */ {UNKNOWN_ERROR_ENTRY, true, ReasonSuffix::ReasonNumber},
    /* 16 */ {45, true, ReasonSuffix::ErrorCode},
    /* 17 */ {46, true, kNone},
    /* 18 */ {47, false, kNone},
    /* 19 */ {48, false, kNone},
    /* 20 */ {49, false, kNone},
    /* 21 */ {50, false, kNone},
    /* 22 */ {51, false, kNone},
    /* 23 */ {52, false, kNone},
    /* 24 */ {38, true, kNone},
    /* 25 */ {56, true, kNone},
    /* 26 */ {53, true, kNone},
    /* 27 */ {54, true, kNone},
    /* 28 */ {55, true, kNone},
    /* 29 */ {57, false, kNone},
    /* 30 */ {59, false, kNone},
    /* 31 */ {59, false, kNone},
    /* 32 */ {60, true, kNone},
    /* 33 */ {62, true, kNone},
    /* 34 */ {63, false, kNone},
    /* 35 */ {64, false, kNone},
    /* 36 */ {65, false, kNone},
    /* 37 */ {66, true, kNone},
    /* 38 */ {67, true, kNone},
    /* 39 */ {68, true, kNone},
    /* 40 */ {69, true, kNone},
    /* 41 */ {70, true, kNone},
    /* 42 */ {71, true, kNone},
    /* 43 */ {73, true, kNone},
    /* 44 */ {74, false, kNone},
    /* 45 */ {75, false, kNone},
    /* 46 */ {76, false, kNone},
    /* 47 */ {61, true, kNone},
    /* 48 */ {78, true, kNone},
    /* 49 */ {79, true, kNone},
    /* 50 */ {80, true, kNone},
    /* 51 */ {81, true, kNone},
    /* 52 */ {82, true, kNone},
    /* 53 */ {83, true, kNone},
    /* 54 */ {77, false, kNone},
    /* 55 */ {84, true, kNone},
    /* 56 */ {85, true, kNone},
    /* 57 */ {86, true, kNone},
    /* 58 */ {87, true, kNone},
    /* 59 */ {88, true, kNone},
    /* 60 */ {89, true, kNone},
    /* 61 */ {90, true, kNone},
    /* 62 */ {98, true, kNone},
};
// The reason itself is the index, so the order of the rows is fixed and a new reason goes to the
// end. The assertion below catches a missing or extra row, but not two that were swapped.
constexpr int FINISH_REASON_COUNT =
    static_cast<int>(sizeof(kFinishReasons) / sizeof(kFinishReasons[0]));
static_assert(FINISH_REASON_COUNT == 63, "one row for each finish reason 0..62");

// Recording results 0..5.
constexpr int kRecordResultEntries[] = {91, 92, 93, 94, 95, 96};
constexpr int RECORD_RESULT_COUNT =
    static_cast<int>(sizeof(kRecordResultEntries) / sizeof(kRecordResultEntries[0]));

// Copies `text` into the result, turning each backslash followed by "n" into a line break; table
// texts may carry the escaped form.
void copyResultText(const char* text, ZorvaWindowResultText* out) {
    // The four characters a, backslash, n, b become three with a line break in the middle. A text
    // that is too long is cut, with the last byte kept for the closing zero; a lone backslash is
    // copied as it is.
    size_t used = 0;
    const size_t room = sizeof(out->text) - 1;
    for (const char* p = text; *p != '\0' && used < room; ++p) {
        if (p[0] == '\\' && p[1] == 'n') {
            out->text[used++] = '\n';
            ++p;
        } else {
            out->text[used++] = *p;
        }
    }
    out->text[used] = '\0';
}

// The entry's text, then `number` in the given format ("%s(%d)" or "%s %d").
void formatEntry(char* buffer, size_t size, int entry, const char* format, int number) {
    char entryText[ZORVA_MESSAGE_TEXT_MAX];
    ZorvaGetMessageText(entryText, entry);
    std::snprintf(buffer, size, format, entryText, number);
}

}  // namespace

// Looks up the row, puts the text together and reports whether it is a failure. Reason 1 with
// error −5 gives message 30 followed by "(-5)"; reason 14 gives message 58 followed by " 14". A
// null `out` is accepted and does nothing; the answer is 0 either way.
int ZorvaWindowController::GetFinishReasonText(int reason, int errorCode,
                                               ZorvaWindowResultText* out) {
    if (out == nullptr)
        return 0;
    out->reserved = 0;
    char text[sizeof(out->text)] = {};
    // The row for reasons outside the table: 70 or −1 keeps this one and shows the unknown-error
    // text with the number, marked as a failure.
    FinishReasonRow row{UNKNOWN_ERROR_ENTRY, true, ReasonSuffix::ReasonNumber};
    if (reason >= 0 && reason < FINISH_REASON_COUNT)
        row = kFinishReasons[reason];
    if (reason == 42 && errorCode == DATA_KEY_MISSING_CODE)
        row.entry = DATA_KEY_MISSING_ENTRY;
    switch (row.suffix) {
        case ReasonSuffix::None:
            ZorvaGetMessageText(text, row.entry);
            break;
        case ReasonSuffix::ErrorCode:
            formatEntry(text, sizeof(text), row.entry, "%s(%d)", errorCode);
            break;
        case ReasonSuffix::ReasonNumber:
            formatEntry(text, sizeof(text), row.entry, "%s %d", reason);
            break;
    }
    out->failure = row.failure ? 1 : 0;
    copyResultText(text, out);
    return 0;
}

// Results 0 to 5 have a text each, so 2 gives message 93. Anything else shows the unknown-error
// text and the number, as 6 does when it comes from the download jobs.
void ZorvaWindowController::GetRecordResultText(int result, int /*unused*/,
                                                ZorvaWindowResultText* out) {
    if (out == nullptr)
        return;
    char text[sizeof(out->text)] = {};
    if (result >= 0 && result < RECORD_RESULT_COUNT) {
        ZorvaGetMessageText(text, kRecordResultEntries[result]);
    } else {
        formatEntry(text, sizeof(text), UNKNOWN_ERROR_ENTRY, "%s %d", result);
    }
    copyResultText(text, out);
}

// ---------------------------------------------------------------------------------------------
// Voice-call settings of a window

namespace {

constexpr int NARROW_TALK_RATE = 8000;
constexpr int WIDE_TALK_RATE = 16000;

}  // namespace

// Picks the rate in two steps: the rate of the sound being played, 8000 if it is that and 16000
// otherwise, then a check against the rates the device lists. Example: the window plays 8000 but
// the device lists only 16000, so the call uses 16000. If the device is not cached, the first step
// stands.
int ZorvaWindowController::GetTalkSampleRate(uint window) {
    int rate = WIDE_TALK_RATE;
    ZorvaMediaPlayer* player = playerOf(window);
    if (player != nullptr) {
        const KXPlayerProgramCacheEntry* format =
            player->GetProgramAudioFormat(player->GetProgramId());
        if (format != nullptr && format->sampleRate.load() == NARROW_TALK_RATE) {
            rate = NARROW_TALK_RATE;
        }
    }
    char id[ZORVA_WINDOW_DEVICE_ID_SIZE];
    if (m_deviceList == nullptr || !copyDeviceId(window, id)) {
        return rate;
    }
    m_deviceList->LockDevices();
    const IPCDevice* device = m_deviceList->GetDevice(id, 0, 0);
    if (device != nullptr) {
        const IPCAudioConfig_s& audio = device->AudioConfig;
        // The count comes from the device and is held to the size of the array before it is used
        // as its end. An empty list means the wide rate.
        const int count = std::min(std::max(audio.SampleRateCount, 0), IPC_SAMPLE_RATES);
        const int32_t* end = audio.SampleRates + count;
        if (count == 0) {
            rate = WIDE_TALK_RATE;
        } else if (std::find(audio.SampleRates, end, rate) == end) {
            rate = audio.SampleRates[0];
        }
    }
    m_deviceList->UnlockDevices();
    return rate;
}

// The mode chosen for the window wins; −1 there means that nothing was chosen, and the device's
// audio capability decides. It is read from the preview half on a playback wall as well. The rest
// of the code treats 1 as full duplex and everything else as taking turns.
int ZorvaWindowController::GetWindowCallMode(uint window) {
    if (!inRange(window) || m_appConfig == nullptr) {
        return -1;
    }
    int mode = -1;
    {
        std::lock_guard<std::mutex> guard(m_windowLock);
        mode = m_appConfig->preview.Windows.Items[window].CallMode;
    }
    if (mode != -1) {
        return mode;
    }
    char id[ZORVA_WINDOW_DEVICE_ID_SIZE];
    if (m_deviceList == nullptr || !copyDeviceId(window, id)) {
        return -1;
    }
    return m_deviceList->GetAudioCapability(id);
}

// Writes the mode to the window and, if it has a device, to the device list too. The answer
// reflects the window's configuration alone.
int ZorvaWindowController::SetWindowCallMode(uint window, int mode) {
    if (!inRange(window) || m_appConfig == nullptr) {
        return -1;
    }
    int result = 0;
    {
        std::lock_guard<std::mutex> guard(m_windowLock);
        result = ZorvaWindowConfigSetWindowField(mode, "CallMode", static_cast<int>(window),
                                                 m_appConfig);
    }
    char id[ZORVA_WINDOW_DEVICE_ID_SIZE];
    if (m_deviceList != nullptr && copyDeviceId(window, id)) {
        m_deviceList->SetDeviceCallMode(id, mode);
    }
    return result == 0 ? 0 : -1;
}

// Full duplex only: in another mode nothing is changed and the answer is 0. The volume comes in
// hundredths, so 50 becomes 0.5, and goes to the window's player, which is the one heard during
// the call.
int ZorvaWindowController::SetTalkVolume(uint window, int volume) {
    if (GetWindowCallMode(window) != 1) {
        return 0;
    }
    ZorvaMediaPlayer* player = playerOf(window);
    if (player == nullptr) {
        return -1;
    }
    return player->SetVolumeUncached(player->GetProgramId(), static_cast<float>(volume) / 100.0f);
}

// ---------------------------------------------------------------------------------------------
// Voice call

namespace {

constexpr int kCaptureChannels = 1;
constexpr int kCaptureBits = 16;
constexpr int32_t kPcmS16Frame = 20;
constexpr int32_t kMicroseconds = 1000000;
constexpr int kEchoSlots = 20;
constexpr int kEchoSlotBytes = 2048;
constexpr int32_t kCodecALaw = 210;
constexpr int32_t kCodecMuLaw = 211;

}  // namespace

bool ZorvaWindowController::IsTalking() {
    std::lock_guard<std::mutex> guard(m_talkLock);
    return m_talkPlayer != nullptr;
}

uint ZorvaWindowController::GetTalkWindow() {
    return m_talkWindow.load();
}

bool ZorvaWindowController::HasCaptureDevice() {
    std::lock_guard<std::mutex> guard(m_captureLock);
    return m_capture != nullptr;
}

KXPlayerFrameQueue* ZorvaWindowController::GetTalkFrameQueue() {
    std::lock_guard<std::mutex> guard(m_talkLock);
    return m_talkQueue;
}

// Starts a call for a window, or moves a running one to it. The steps are: choose the format, name
// the talk window, detach the queue, get a player, start the output, attach its queue, and add the
// echo reference in full duplex. Returns −1 for a window out of range or if no player can be made.
int ZorvaWindowController::StartTalk(uint window, const ZorvaTalkFormat* format) {
    if (!inRange(window)) {
        return -1;
    }
    ZorvaTalkFormat chosen{};
    if (format != nullptr) {
        chosen = *format;
    } else {
        chosen.sampleRate = GetTalkSampleRate(window);
        // Without a given format the codec follows the rate: mu-law at 16000, A-law at any other
        // rate, both mono with 16 bits per sample.
        chosen.codec = chosen.sampleRate == WIDE_TALK_RATE ? kCodecMuLaw : kCodecALaw;
        chosen.channels = kCaptureChannels;
        chosen.bitsPerSample = kCaptureBits;
    }
    // Set before the player exists, because onTalkPlayerEvent and GetWindowStatus read the talk
    // window as soon as the first event comes. A failure below takes it back.
    m_talkWindow.store(window);
    char id[ZORVA_WINDOW_DEVICE_ID_SIZE];
    copyDeviceId(window, id);
    ZorvaMediaPlayer* player = nullptr;
    {
        // The queue is cleared while the call is set up: captured blocks wait for the new one.
        std::lock_guard<std::mutex> guard(m_talkLock);
        player = m_talkPlayer;
        m_talkQueue = nullptr;
    }
    if (player != nullptr) {
        // A second start keeps the talk player and its gate and only prepares it for the new
        // device, so there is one talk player at a time.
        player->PrepareTalk(id);
    } else {
        player = CreatePlayerForWindow(window, true);
        if (player == nullptr) {
            m_talkWindow.store(ZORVA_WALL_NO_WINDOW);
            return -1;
        }
        auto gate =
            std::make_shared<ZorvaPlayerEventGate>(&ZorvaWindowController::OnTalkPlayerEvent, this);
        gate->Attach(player);
        std::lock_guard<std::mutex> guard(m_talkLock);
        // Published before StartTalkOut: onTalkPlayerEvent drops events from any player that is
        // not m_talkPlayer, and the event that opens the microphone would be lost.
        m_talkPlayer = player;
        m_talkGate = std::move(gate);
    }
    bool pipeVersion2 = false;
    withTreeEntry(id, [&](const ZorvaRegionDevice& entry) {
        pipeVersion2 = entry.IsPipeVersion2Supported() != 0;
    });
    const int talkMode =
        m_deviceList != nullptr && id[0] != '\0' ? m_deviceList->GetTalkMode(id) : 0;
    const int formatWords[4] = {chosen.codec, chosen.sampleRate, chosen.channels,
                                chosen.bitsPerSample};
    player->StartTalkOut(talkMode, formatWords, pipeVersion2);
    {
        std::lock_guard<std::mutex> guard(m_talkLock);
        // From here on OnAudioData can hand over captured blocks; until now it found no queue and
        // dropped them.
        m_talkQueue = player->GetTalkFrameQueue();
    }
    if (GetWindowCallMode(window) == 1 && !m_fullDuplexSuspended.load()) {
        EnableEchoReference(window);
    }
    return 0;
}

int ZorvaWindowController::StopTalk(uint window) {
    endCall();
    // The window's own player outlives the call, so it is told to let go of the echo queue. The
    // talk player needs no such step: endCall has already given it to the reaper.
    if (inRange(window) && GetWindowCallMode(window) == 1) {
        if (ZorvaMediaPlayer* windowPlayer = playerOf(window)) {
            windowPlayer->SetAudioReferenceQueues(windowPlayer->GetProgramId(), 0, nullptr,
                                                  nullptr);
        }
    }
    m_talkWindow.store(ZORVA_WALL_NO_WINDOW);
    return 0;
}

// Ends the microphone and the talk player but touches neither the window configuration nor the
// window's player, which makes it usable from the destructor. Taking the player and the queue out
// under the talk lock means that a block arriving late finds no queue and is dropped.
void ZorvaWindowController::endCall() {
    // The capture device goes first and outside the talk lock: its stop hands the last blocks
    // to OnAudioData on this thread, which takes that lock.
    closeCapture();
    ZorvaMediaPlayer* player = nullptr;
    std::shared_ptr<ZorvaPlayerEventGate> gate;
    {
        std::lock_guard<std::mutex> guard(m_talkLock);
        player = m_talkPlayer;
        gate = std::move(m_talkGate);
        m_talkPlayer = nullptr;
        m_talkQueue = nullptr;
    }
    // Its events stop here; the talk output's end and the player's threads are waited for on
    // the reaper, not on this thread.
    if (gate != nullptr) {
        gate->Close();
    }
    ZorvaPlayerReaper::Shared().Retire(player, "talk", std::move(gate), [](KXMediaPlayer* ending) {
        static_cast<ZorvaMediaPlayer*>(ending)->StopTalkOut();
    });
    // An event that was already running when the player was taken away may have opened a
    // capture device again; its gate is closed now, so nothing opens one after this.
    closeCapture();
}

int ZorvaWindowController::StartTalkOnWindow(uint window) {
    // The talk player is deleted only on this (the GUI) thread, so it stays valid here.
    ZorvaMediaPlayer* talk = nullptr;
    {
        std::lock_guard<std::mutex> guard(m_talkLock);
        talk = m_talkPlayer;
    }
    if (talk == nullptr) {
        return -1;
    }
    // When the two sides take turns, the window is silenced while the user speaks, so the
    // loudspeaker does not feed the microphone. In full duplex the echo reference does that work
    // and the window stays audible.
    if (GetWindowCallMode(window) != 1) {
        if (ZorvaMediaPlayer* player = playerOf(window)) {
            player->SetMute(1);
        }
    }
    return talk->StartTalkAudio();
}

int ZorvaWindowController::StopTalkOnWindow(uint window) {
    ZorvaMediaPlayer* talk = nullptr;
    {
        std::lock_guard<std::mutex> guard(m_talkLock);
        talk = m_talkPlayer;
    }
    if (talk == nullptr) {
        return -1;
    }
    // The counterpart of StartTalkOnWindow: the window's sound comes back for the same modes that
    // muted it, so the two must test the same condition.
    if (GetWindowCallMode(window) != 1) {
        if (ZorvaMediaPlayer* player = playerOf(window)) {
            player->SetMute(0);
        }
    }
    return talk->StopTalkAudio();
}

// Joins or parts the window's player and the talk player through one shared queue, which the two
// get in different argument positions. Switching off passes null for the queue and turns the two
// suppression filters off as well. Either player may be missing; the other is still updated.
void ZorvaWindowController::sendEchoReference(uint window, bool on) {
    ZorvaMediaPlayer* talk = nullptr;
    {
        std::lock_guard<std::mutex> guard(m_talkLock);
        talk = m_talkPlayer;
    }
    KXPlayerFrameQueue* queue = on ? m_echoQueue.get() : nullptr;
    const int32_t value = on ? 1 : 0;
    if (talk != nullptr) {
        talk->SetAudioReferenceQueues(0, value, nullptr, queue);
    }
    if (ZorvaMediaPlayer* player = playerOf(window)) {
        player->SetAudioReferenceQueues(player->GetProgramId(), value, queue, nullptr);
    }
    if (talk != nullptr) {
        talk->SetSpectralSuppression(0, value, 0);
        talk->SetNoiseSuppression(0, value, 0);
    }
}

void ZorvaWindowController::EnableEchoReference(uint window) {
    // Made on the first use and kept after switching off, so a player that still holds the pointer
    // does not lose the queue under it. Clear removes what an earlier call left, which would not
    // match the new sound.
    if (m_echoQueue == nullptr) {
        m_echoQueue = std::make_unique<KXPlayerFrameQueue>(kEchoSlots, kEchoSlotBytes);
    }
    m_echoQueue->Clear();
    sendEchoReference(window, true);
}

void ZorvaWindowController::DisableEchoReference(uint window) {
    sendEchoReference(window, false);
}

// The flag is kept even when there is no call: StartTalk reads it, and a call started meanwhile
// runs without the echo reference until ResumeFullDuplex.
void ZorvaWindowController::SuspendFullDuplex(uint window) {
    m_fullDuplexSuspended.store(true);
    if (IsTalking() && window == m_talkWindow.load() && GetWindowCallMode(window) == 1) {
        DisableEchoReference(window);
    }
}

void ZorvaWindowController::ResumeFullDuplex(uint window) {
    m_fullDuplexSuspended.store(false);
    if (IsTalking() && window == m_talkWindow.load() && GetWindowCallMode(window) == 1) {
        EnableEchoReference(window);
    }
}

int ZorvaWindowController::OnTalkPlayerEvent(unsigned code, unsigned /*program*/,
                                             KXMediaPlayer* player, void* controller) {
    if (controller != nullptr) {
        static_cast<ZorvaWindowController*>(controller)->onTalkPlayerEvent(code, player);
    }
    return 0;
}

// Drops events of a talk player that has been replaced or ended. The talk lock is released before
// GetWindowStatus, which takes the window lock and then this one; still holding it would deadlock.
void ZorvaWindowController::onTalkPlayerEvent(unsigned code, const KXMediaPlayer* player) {
    {
        std::lock_guard<std::mutex> guard(m_talkLock);
        if (player == nullptr || player != m_talkPlayer) {
            return;
        }
    }
    const uint window = m_talkWindow.load();
    if (code == kKXEventPlayerStatus || code == kKXEventProgramStatus) {
        ZorvaPlayInfo info{};
        GetWindowStatus(window, &info, true);
        // The microphone is closed at every status event and opened again only in state 2, so it
        // follows the talk player, and a change of the talk window picks up the right sample rate.
        closeCapture();
        if (info.state == 2) {
            openCapture(window);
        }
    }
    dispatchWindowEvent(window, static_cast<int>(code), true);
}

void ZorvaWindowController::closeCapture() {
    std::unique_ptr<KXDirectSoundIn> capture;
    {
        std::lock_guard<std::mutex> guard(m_captureLock);
        capture = std::move(m_capture);
    }
    // Destroyed here, outside the lock: its stop joins the capture thread.
    capture.reset();
}

void ZorvaWindowController::openCapture(uint talkWindow) {
    auto capture = std::make_unique<KXDirectSoundIn>();
    // Without a microphone the call goes on without sound from here.
    if (capture->Open(this) != 0) {
        return;
    }
    const int rate = GetTalkSampleRate(talkWindow);
    // Stored before Start: OnAudioData divides by this rate from the first block on.
    m_captureRate.store(rate);
    capture->SetFormat(kCaptureChannels, rate, kCaptureBits);
    capture->Start();
    // The swap is made under the lock and the old device destroyed after it, for the same reason
    // as in closeCapture.
    std::unique_ptr<KXDirectSoundIn> previous;
    {
        std::lock_guard<std::mutex> guard(m_captureLock);
        previous = std::move(m_capture);
        m_capture = std::move(capture);
    }
    previous.reset();
}

// Receives a captured block and copies it into the next slot of the talk queue with its format and
// time. The talk lock is held through the commit, so endCall cannot take the queue away halfway. A
// block is queued whole or dropped; it is not split.
void ZorvaWindowController::OnAudioData(const uint8_t* data, uint32_t bytes) {
    if (data == nullptr || bytes == 0) {
        return;
    }
    const int32_t rate = m_captureRate.load();
    // 640 bytes of 16-bit mono are 320 samples, which last 20 ms at a rate of 16000; the block's
    // time is then set 20 ms back from now.
    const int32_t samples = static_cast<int32_t>(bytes * 8 / kCaptureBits);
    // The time of the block's first sample: it ends now.
    const int64_t captureMs = platform::monotonicMs() - int64_t{samples} * 1000 / rate;
    std::lock_guard<std::mutex> guard(m_talkLock);
    KXPlayerFrameQueue* queue = m_talkQueue;
    if (queue == nullptr || static_cast<int64_t>(bytes) > queue->FrameBufferSize()) {
        return;
    }
    KXPlayerFrameSlot* slot = queue->Reserve(0);
    // A full queue (or a slot without a buffer) drops the block.
    if (slot == nullptr || slot->frame == nullptr || slot->frame->data[0] == nullptr) {
        return;
    }
    std::memcpy(slot->frame->data[0], data, bytes);
    slot->frame->linesize[0] = static_cast<int>(bytes);
    slot->kind = KX_PLAYER_SLOT_KIND_FRAME;
    slot->format = kPcmS16Frame;
    slot->channels = kCaptureChannels;
    slot->sampleRate = rate;
    slot->bitsPerSample = kCaptureBits;
    slot->samples = samples;
    slot->clockRate = kMicroseconds;
    // The clock rate of a million means microseconds, hence the factor 1000 on the milliseconds.
    slot->pts = captureMs * 1000;
    queue->Commit();
    queue->SignalConsumer();
}

// ---------------------------------------------------------------------------------------------
// The window texts for the download jobs

void ZorvaWindowDownloadTexts::GetFinishReasonText(int reason, int errorCode, char* out,
                                                   size_t size) {
    if (out == nullptr || size == 0) {
        return;
    }
    ZorvaWindowResultText text;
    ZorvaWindowController::GetFinishReasonText(reason, errorCode, &text);
    std::snprintf(out, size, "%s", text.text);
}

void ZorvaWindowDownloadTexts::GetRecordResultText(int result, char* out, size_t size) {
    if (out == nullptr || size == 0) {
        return;
    }
    // The same mapping as the play information's output error index.
    int index = 6;
    if (result == 0) {
        index = 0;
    } else if (result <= -64 && result >= -68) {
        index = -63 - result;
    }
    ZorvaWindowResultText text;
    ZorvaWindowController::GetRecordResultText(index, 0, &text);
    std::snprintf(out, size, "%s", text.text);
}

// ---------------------------------------------------------------------------------------------
// The numbered command interface

namespace {

// Reads `count` big-endian 32-bit words from the front of the data: false when they are not all
// there.
bool readWords(const uint8_t* data, size_t length, int32_t* out, int count) {
    // The length is checked before anything is written, so `out` is unchanged on false. The local
    // array holds five words, which is the largest count the callers may ask for. The bytes 0, 0,
    // 1, 0 read as 256.
    if (data == nullptr || length < static_cast<size_t>(count) * 4) {
        return false;
    }
    KXWByteBuffer buffer{};
    const int32_t size = static_cast<int32_t>(std::min<size_t>(length, INT32_MAX));
    KXWByteBufferInit(const_cast<uint8_t*>(data), 0, size, size, &buffer);
    uint32_t words[5] = {};
    const bool read = KXWByteBufferGetU32BEArray(words, count, &buffer) == 0;
    for (int i = 0; read && i < count; ++i) {
        out[i] = static_cast<int32_t>(words[i]);
    }
    return read;
}

}  // namespace

// Runs a numbered command in three steps: commands for the list as a whole, then a check of the
// code and its data, then the loop over the windows. −1 means an unknown code, short data or the
// wrong playback source, and no window has been touched then. A window that is out of range or has
// no player is skipped, and the answer is still 0.
int ZorvaWindowController::ExecuteWindowCommand(const uint* windows, uint count, int code,
                                                int value, int value2, qlonglong time,
                                                const uint8_t* data, size_t length) {
    if (windows == nullptr) {
        count = 0;
    }
    // The commands that act once on the whole list.
    switch (code) {
        case ZORVA_WALL_CMD_PLAY:
            PlayWindows(windows, count, time);
            return 0;
        case ZORVA_WALL_CMD_STOP_PLAYERS:
            stopListed(windows, count);
            return 0;
        case ZORVA_WALL_CMD_SEEK:
            SeekAll(windows, count, time);
            return 0;
        case ZORVA_WALL_CMD_CLOSE:
            CloseWindows(windows, count, value != 0);
            return 0;
        case ZORVA_WALL_CMD_SPEED:
            SetPlaySpeed(value, value2);
            return 0;
        default:
            break;
    }
    // The data of a display or talk command is read once, before any window is touched, so
    // that short data changes nothing.
    int32_t words[5] = {};
    switch (code) {
        case ZORVA_WALL_CMD_DISPLAY3:
            if (!readWords(data, length, words, 3)) {
                return -1;
            }
            break;
        case ZORVA_WALL_CMD_DISPLAY5:
            if (!readWords(data, length, words, 5)) {
                return -1;
            }
            break;
        case ZORVA_WALL_CMD_DISPLAY2:
            if (!readWords(data, length, words, 2)) {
                return -1;
            }
            break;
        case ZORVA_WALL_CMD_START_TALK:
            if (data != nullptr && !readWords(data, length, words, 4)) {
                return -1;
            }
            break;
        case ZORVA_WALL_CMD_START_WITH_DATA: {
            const int source = m_playbackSource.load();
            if (source != 1 && source != 32) {
                return -1;
            }
            break;
        }
        // Listed so that they pass the check; their work is done in the loop. A new per-window
        // command needs an entry here as well, or it ends in −1 before the loop.
        case ZORVA_WALL_CMD_STOP_PLAY:
        case ZORVA_WALL_CMD_START_PLAY:
        case ZORVA_WALL_CMD_SNAPSHOT:
        case ZORVA_WALL_CMD_QUALITY:
        case ZORVA_WALL_CMD_START_RECORD:
        case ZORVA_WALL_CMD_STOP_OUTPUT:
        case ZORVA_WALL_CMD_FIT:
        case ZORVA_WALL_CMD_VOLUME:
        case ZORVA_WALL_CMD_TALK_VOLUME:
        case ZORVA_WALL_CMD_STOP_TALK:
        case ZORVA_WALL_CMD_TALK_ON:
        case ZORVA_WALL_CMD_TALK_OFF:
        case ZORVA_WALL_CMD_SUSPEND_DUPLEX:
        case ZORVA_WALL_CMD_RESUME_DUPLEX:
            break;
        default:
            return -1;
    }
    for (uint i = 0; i < count; ++i) {
        const uint window = windows[i];
        if (!inRange(window)) {
            continue;
        }
        // The talk commands act on the window itself; the rest need its player.
        switch (code) {
            case ZORVA_WALL_CMD_TALK_VOLUME:
                SetTalkVolume(window, value);
                continue;
            case ZORVA_WALL_CMD_START_TALK: {
                const ZorvaTalkFormat format{words[0], words[1], words[2], words[3]};
                // The words count only if data was given; without it the window picks its own
                // format in StartTalk.
                StartTalk(window, data != nullptr ? &format : nullptr);
                continue;
            }
            case ZORVA_WALL_CMD_STOP_TALK:
                StopTalk(window);
                continue;
            case ZORVA_WALL_CMD_TALK_ON:
                StartTalkOnWindow(window);
                continue;
            case ZORVA_WALL_CMD_TALK_OFF:
                StopTalkOnWindow(window);
                continue;
            case ZORVA_WALL_CMD_SUSPEND_DUPLEX:
                SuspendFullDuplex(window);
                continue;
            case ZORVA_WALL_CMD_RESUME_DUPLEX:
                ResumeFullDuplex(window);
                continue;
            default:
                break;
        }
        ZorvaMediaPlayer* player = playerOf(window);
        if (player == nullptr) {
            continue;
        }
        const int32_t program = player->GetProgramId();
        switch (code) {
            case ZORVA_WALL_CMD_STOP_PLAY:
                player->StopPlay();
                break;
            case ZORVA_WALL_CMD_START_PLAY:
                player->StartPlay();
                break;
            case ZORVA_WALL_CMD_SNAPSHOT:
                // The snapshot option travels in the `time` argument of this command. With no path
                // given, the file is named by the album.
                TakeSnapshot(window, static_cast<int>(time), nullptr);
                break;
            case ZORVA_WALL_CMD_QUALITY:
                SetWindowQuality(window, value);
                break;
            case ZORVA_WALL_CMD_START_RECORD:
                StartRecord(window, nullptr);
                break;
            case ZORVA_WALL_CMD_STOP_OUTPUT:
                player->StopOutput(0, -1);
                break;
            case ZORVA_WALL_CMD_FIT:
                FitWindowDisplay(window);
                break;
            case ZORVA_WALL_CMD_VOLUME:
                SetWindowVolume(window, value);
                break;
            case ZORVA_WALL_CMD_DISPLAY3:
                player->DisplayCommand5(program, words[0], words[1], words[2]);
                break;
            case ZORVA_WALL_CMD_DISPLAY5:
                player->DisplayCommand6(program, words);
                break;
            case ZORVA_WALL_CMD_DISPLAY2:
                player->DisplayCommand7(program, words[0], words[1], 0);
                break;
            case ZORVA_WALL_CMD_START_WITH_DATA:
                // The data goes to the player as it came, not read as words; the length is capped
                // to what an int can hold.
                player->ResumeWithData(reinterpret_cast<const char*>(data),
                                       static_cast<int>(std::min<size_t>(length, INT32_MAX)));
                break;
            default:
                break;
        }
    }
    return 0;
}

// ---------------------------------------------------------------------------------------------
// The cellular-data notice

bool ZorvaWindowController::IsPlayAllowedByNetwork() {
    // Without a notice hook there is nobody to put the question to the user, and without a network
    // context there is nothing to judge by, so playing is allowed. Otherwise only a cellular
    // connection whose reminder is on or has been told blocks it.
    if (m_noticeCallback.load() == nullptr || m_network == nullptr) {
        return true;
    }
    const int32_t remind = m_network->GetRemindState();
    return m_network->GetConnectionType() != ZORVA_NETWORK_CELLULAR ||
           (remind != ZORVA_REMIND_ON && remind != ZORVA_REMIND_TOLD);
}

void ZorvaWindowController::OnNetworkChanged() {
    if (IsPlayAllowedByNetwork()) {
        return;
    }
    // Only a change to a blocked connection acts here; nothing is started when the connection
    // improves. The resume time stays as PlayWindows last kept it.
    StopAllPlayers();
    if (ZorvaWallNoticeCallback notice = m_noticeCallback.load()) {
        notice(hookUserData());
    }
}

// Fills `out`, which needs room for the whole wall, with the shown windows that have a device, in
// rising order, and returns how many there are.
uint ZorvaWindowController::visibleAssigned(uint* out) {
    uint count = 0;
    for (uint w = 0; w < ZORVA_WALL_WINDOWS; ++w) {
        if (IsWindowVisible(w) && IsWindowAssigned(w)) {
            out[count++] = w;
        }
    }
    return count;
}

int ZorvaWindowController::ResumeAfterNetworkNotice() {
    if (m_network != nullptr) {
        // Must come before PlayWindows, which asks for the reminder state again and would
        // otherwise refuse the same start once more.
        m_network->SetRemindResumed();
    }
    uint windows[ZORVA_WALL_WINDOWS];
    const uint count = visibleAssigned(windows);
    return PlayWindows(windows, count, m_resumeTime.load());
}

int ZorvaWindowController::RestartVisibleWindows() {
    if (m_network != nullptr) {
        m_network->ResetRemindState();
    }
    uint windows[ZORVA_WALL_WINDOWS];
    const uint count = visibleAssigned(windows);
    return PlayWindows(windows, count, m_resumeTime.load());
}

// ---------------------------------------------------------------------------------------------
// Bulk variants

int ZorvaWindowController::SeekAll(const uint* windows, uint count, qlonglong time) {
    int reached = 0;
    for (uint i = 0; windows != nullptr && i < count; ++i) {
        // Counts the windows whose player took the seek; −1 from SeekWindow, as for a window
        // without a player, is not counted. Three windows of which one is empty give at most 2.
        reached += SeekWindow(windows[i], time) == -1 ? 0 : 1;
    }
    return reached;
}

int ZorvaWindowController::SetWindowsQuality(const uint* windows, uint count, int quality) {
    int reached = 0;
    for (uint i = 0; windows != nullptr && i < count; ++i) {
        reached += SetWindowQuality(windows[i], quality) == -1 ? 0 : 1;
    }
    return reached;
}

int ZorvaWindowController::SetWindowsMute(const uint* windows, uint count, bool mute) {
    int reached = 0;
    for (uint i = 0; windows != nullptr && i < count; ++i) {
        if (ZorvaMediaPlayer* player = playerOf(windows[i])) {
            player->SetMute(mute ? 1 : 0);
            ++reached;
        }
    }
    return reached;
}

// Like closing the windows, but on a preview wall their devices leave the history too. That is
// done first, while the IDs can still be read: closing clears the windows in the configuration.
void ZorvaWindowController::ForgetWindowDevices(const uint* windows, uint count) {
    if (windows == nullptr) {
        return;
    }
    if (m_mode.load() == kPreview && m_appConfig != nullptr) {
        for (uint i = 0; i < count; ++i) {
            char id[ZORVA_WINDOW_DEVICE_ID_SIZE];
            if (copyDeviceId(windows[i], id)) {
                std::lock_guard<std::mutex> guard(m_windowLock);
                m_appConfig->previewDAO.DeleteHistoryDeviceID(&m_appConfig->preview, id);
            }
        }
    }
    closeListed(windows, count, true);
}

void ZorvaWindowController::DeleteWindowPlayers(const uint* windows, uint count, bool clearStored) {
    if (windows != nullptr) {
        closeListed(windows, count, clearStored);
    }
}

// Replaces the player instead of restarting it, so the kind of player and the stream mask are
// chosen again. The quality is stored before PlayWindow because the new player reads it from the
// configuration. A hidden window loses its old player and gets the new one when it is shown.
int ZorvaWindowController::RecreateWindowPlayer(uint window, int quality) {
    if (!IsWindowAssigned(window)) {
        return -1;
    }
    // The new player starts at once; the old one winds down on the reaper.
    retire(takePlayer(window), window);
    returnFreedMemoryLater();
    if (m_mode.load() == kPreview && m_appConfig != nullptr) {
        std::lock_guard<std::mutex> guard(m_windowLock);
        ZorvaWindowConfigSetWindowField(quality, "Quality", static_cast<int>(window), m_appConfig);
    }
    return PlayWindow(window, -1);
}

void ZorvaWindowController::RefreshPlaybackWindows() {
    if (m_mode.load() != kPlayback) {
        return;
    }
    uint windows[ZORVA_WALL_WINDOWS];
    const uint count = visibleAssigned(windows);
    for (uint i = 0; i < count; ++i) {
        // The players are replaced because their kind and source are settled when they are made
        // and opened; a restart in place would keep the former ones. The window list was gathered
        // before and stays valid, since taking a player changes neither visibility nor device.
        retire(takePlayer(windows[i]), windows[i]);
    }
    if (count > 0) {
        returnFreedMemoryLater();
    }
    PlayWindows(windows, count, -1);
}

int ZorvaWindowController::ApplyWindowConfigRaw(ZorvaWindowConfig& config, int window, bool commit,
                                                bool saveRows) {
    if (m_appConfig == nullptr) {
        return -1;
    }
    // Changes the configuration alone under the lock. No window is closed or opened and no status
    // is sent, so the caller has to follow up on the lists in `config` itself.
    std::lock_guard<std::mutex> guard(m_windowLock);
    if (m_mode.load() == kPlayback) {
        return ZorvaAppConfigApplyPlaybackWindows(&config, m_appConfig, commit ? 1 : 0,
                                                  saveRows ? 1 : 0);
    }
    return ZorvaAppConfigApplyPreviewWindows(&config, m_appConfig, window, commit ? 1 : 0,
                                             saveRows ? 1 : 0);
}

int ZorvaWindowController::SetAutoSnapshotFolder(const char* path) {
    if (path == nullptr || path[0] == '\0') {
        return -1;
    }
    std::error_code error;
    // An existing folder is no error for create_directories, which merely returns false then. That
    // is why the error code and is_directory are tested and not its result; the second test also
    // refuses a path that names a file.
    std::filesystem::create_directories(path, error);
    if (error || !std::filesystem::is_directory(path, error)) {
        return -1;
    }
    std::lock_guard<std::mutex> guard(m_folderLock);
    m_autoSnapshotFolder = path;
    // Set after the text, so openNewPlayer, which tests the flag before it asks for the folder,
    // finds one there. Players already open are not changed.
    m_hasAutoSnapshotFolder.store(true);
    return 0;
}

std::string ZorvaWindowController::GetAutoSnapshotFolder() {
    std::lock_guard<std::mutex> guard(m_folderLock);
    return m_autoSnapshotFolder;
}

// ---------------------------------------------------------------------------------------------
// Further window helpers

int ZorvaWindowController::GetWindowProgramId(uint window) {
    ZorvaMediaPlayer* player = playerOf(window);
    return player != nullptr ? player->GetProgramId() : -1;
}

int ZorvaWindowController::ClearWindowPrograms(uint window) {
    ZorvaMediaPlayer* player = playerOf(window);
    if (player == nullptr) {
        return -1;
    }
    player->ClearPrograms();
    return 0;
}

int ZorvaWindowController::SetWindowEndTime(qlonglong time, uint window) {
    if (!inRange(window)) {
        return -1;
    }
    // Kept for the window's next playback start, which uses it once, and passed to the current
    // player as well, so it works whether or not the window is playing.
    m_endTimes[window].store(time);
    if (ZorvaMediaPlayer* player = playerOf(window)) {
        player->SetEndTime(time);
    }
    return 0;
}

int ZorvaWindowController::GetFishEyeInstallStyle(int* out, const char* deviceId) {
    if (out == nullptr || deviceId == nullptr) {
        return -1;
    }
    // The value returned when there is no configuration to ask; ApplyFisheyeMode starts from the
    // same number, so the two agree on a camera without a setting.
    int32_t style = 2;
    char key[ZORVA_PLAYER_TEXT_SIZE + 40];
    std::snprintf(key, sizeof(key), "/dev%s/fishEyeIPCInstallStyle", deviceId);
    if (m_appConfig != nullptr) {
        ZorvaConfigGetInt(key, &style, &m_appConfig->store);
    }
    *out = style;
    return 0;
}

int ZorvaWindowController::KeepWindowStreamAlive(uint window) {
    ZorvaMediaPlayer* player = playerOf(window);
    if (player == nullptr) {
        return -1;
    }
    // The multitrans player's stream close is its keep-alive command to the session.
    auto* relay = dynamic_cast<ZorvaNetServicePlayer*>(player);
    // An RTSP player has no such command, so it counts as done with 0; −1 is the answer for a
    // window without a player, or whatever the relay player returns.
    return relay != nullptr ? relay->CloseStream() : 0;
}
