#pragma once

// Shared by the wall controller's tests: a player that records the stream operations the
// controller calls and raises events from a thread of its own, a controller that makes such
// players instead of real ones, and the fixtures of a wall (app configuration in a temporary
// appconfig.db, a device list with one region, a network context).
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/peer_process.h"

#include "core/app/zorvanetworkcontext.h"
#include "core/store/zorvaappconfig.h"
#include "core/store/zorvadevicelistcontext.h"
#include "core/store/zorvaregion.h"
#include "player/engine/kxplayerengine.h"
#include "records/ipcdevice.h"
#include "records/zorvaregiondevice.h"
#include "tests/support/test_env.h"
// Qt after the core's headers: its keyword macros must not reach the comm engine's fields.
#include <QString>

#include "streamservice/zorvaplayerreaper.h"
#include "ui/videowall/zorvawindowcontroller.h"

namespace walltest {

// Engine command of a program's render data (the fisheye view mode rides in its param).
constexpr uint32_t kRenderProgramData = 0x040E004A;

class FakePlayer;

// The players alive, shared by the controller double and its players.
struct PlayerRegistry {
    std::mutex lock;
    std::set<FakePlayer*> live;
    std::vector<FakePlayer*> made;
    int deleted = 0;
};

class FakePlayer : public ZorvaMediaPlayer {
public:
    FakePlayer(const char* deviceId, const ZorvaPlayerChoice& choice, PlayerRegistry* registry)
        : choice(choice), m_registry(registry) {
        std::snprintf(m_deviceId, sizeof(m_deviceId), "%s", deviceId != nullptr ? deviceId : "");
        std::lock_guard<std::mutex> guard(m_registry->lock);
        m_registry->live.insert(this);
        m_registry->made.push_back(this);
    }
    ~FakePlayer() override {
        stopEmitter();
        std::lock_guard<std::mutex> guard(m_registry->lock);
        m_registry->live.erase(this);
        ++m_registry->deleted;
    }

    std::vector<std::string> calls() {
        std::lock_guard<std::mutex> guard(m_callLock);
        return m_calls;
    }
    int count(const std::string& prefix) {
        int n = 0;
        for (const std::string& c : calls()) {
            n += c.compare(0, prefix.size(), prefix) == 0 ? 1 : 0;
        }
        return n;
    }
    bool muted() const { return m_muted != 0; }
    // The player's program plays mono 16-bit sound at `rate` Hz.
    void setAudioRate(int rate) {
        KXPlayerProgramCacheEntry& entry = m_programs[0];
        entry.programId.store(GetProgramId());
        entry.sampleRate.store(rate);
        entry.channels.store(1);
        entry.sampleFormat.store(1);
    }
    int clientId() const { return m_clientId; }
    // The engine commands posted so far (taken off the queue: nothing runs it here).
    std::vector<KXPlayerMsg> takeCommands() {
        std::vector<KXPlayerMsg> out;
        KXPlayerMsg msg;
        while (GetEngine() != nullptr && GetEngine()->GetCommandQueue()->Take(&msg) == 0) {
            out.push_back(msg);
        }
        return out;
    }
    void setWritten(int64_t seconds) { m_writtenSeconds.store(seconds); }
    // As the engine's reply to an output start leaves it.
    void markOutputRunning() { m_outputState.store(1); }
    void setBytesSinceReport(int64_t bytes) { m_bytesSinceReport.store(bytes); }
    // What GetPlayInfo answers from now on.
    void script(const ZorvaPlayInfo& info) {
        std::lock_guard<std::mutex> guard(m_callLock);
        m_scripted = info;
        m_hasScript = true;
    }

    // Raises each code `rounds` times from a thread of its own (0: until stopped); a count of
    // rounds is raised whole even when the stop comes first.
    void emitFromThread(std::vector<unsigned> codes, int rounds) {
        stopEmitter();
        m_stop.store(false);
        m_emitter = std::thread([this, codes, rounds] {
            for (int r = 0; rounds == 0 ? !m_stop.load() : r < rounds; ++r) {
                for (unsigned code : codes) {
                    if (KXPlayerEventCallback callback = GetEventCallback()) {
                        callback(code, 1, this, GetCallbackUserData());
                    }
                }
                if (rounds == 0) {
                    std::this_thread::yield();
                }
            }
        });
    }
    void stopEmitter() {
        m_stop.store(true);
        if (m_emitter.joinable()) {
            m_emitter.join();
        }
    }

    // ---- the recorded operations ----
    int Stop(int32_t program, int32_t keepOutput) override {
        if (stopHook) {
            stopHook();
        }
        note("Stop " + std::to_string(program) + " " + std::to_string(keepOutput));
        stopEmitter();
        return 0;
    }
    int IsIdle() override { return 1; }
    int GetPlayInfo(ZorvaPlayInfo* info) override {
        {
            std::lock_guard<std::mutex> guard(m_callLock);
            if (m_hasScript) {
                *info = m_scripted;
                return 0;
            }
        }
        return ZorvaMediaPlayer::GetPlayInfo(info);
    }
    int StartPreview(int quality) override {
        return note("StartPreview " + std::to_string(quality));
    }
    int ChangeQuality(int quality) override {
        return note("ChangeQuality " + std::to_string(quality));
    }
    int StartPlayback(const char* name, const int* eventTypes, int count, int64_t start,
                      int64_t end, const char* speed) override {
        std::string types;
        for (int i = 0; i < count; ++i) {
            types += (i > 0 ? "," : "") + std::to_string(eventTypes[i]);
        }
        return note("StartPlayback " + std::string(name) + " [" + types + "] " +
                    std::to_string(start) + " " + std::to_string(end) + " " + speed);
    }
    int StartDownload(const char*, const char*, const int*, int, int64_t, int64_t, const char*,
                      int) override {
        return note("StartDownload");
    }
    int StartCloudStorage(ZorvaCloudStorageDelegateBase*, int64_t start, int64_t endMs,
                          int numerator, int denominator) override {
        return note("StartCloudStorage " + std::to_string(start) + " " + std::to_string(endMs) +
                    " " + std::to_string(numerator) + "/" + std::to_string(denominator));
    }
    int StopPlay() override { return note("StopPlay"); }
    int StartPlay() override { return note("StartPlay"); }
    int SetSpeed(int numerator, int denominator) override {
        return note("SetSpeed " + std::to_string(numerator) + "/" + std::to_string(denominator));
    }
    int Seek(int64_t time) override { return note("Seek " + std::to_string(time)); }
    int RestartFrom(int64_t time) override { return note("RestartFrom " + std::to_string(time)); }
    int SetChannelList(const int* channels, int count) override {
        (void)channels;
        return note("SetChannelList " + std::to_string(count));
    }
    int SetPlaybackSource(int type) override {
        note("SetPlaybackSource " + std::to_string(type));
        return ZorvaMediaPlayer::SetPlaybackSource(type);
    }
    int CloseStream() override { return note("CloseStream"); }
    // The talk output as the real player sets it up (data out, format, talk frame queue, the
    // engine's talk start), but its media thread is ended at once and the player left idle:
    // nothing takes the queued commands or frames, and ending the call returns at once.
    int StartTalkOut(int talkMode, const int* audioFormat, bool pipeVersion2) override {
        std::string call = "StartTalkOut " + std::to_string(talkMode);
        for (int i = 0; audioFormat != nullptr && i < 4; ++i) {
            call += " " + std::to_string(audioFormat[i]);
        }
        note(call + (pipeVersion2 ? " pipe2" : ""));
        const int result = ZorvaMediaPlayer::StartTalkOut(talkMode, audioFormat, pipeVersion2);
        KXPlayerCondThread::Stop();
        Join();
        SetPlayerStatus(kKXPlayerIdle, 0);
        return result;
    }
    int OpenStream() override { return 0; }
    KXPlayerDataOut* CreateDataOut() override { return nullptr; }
    int GetMaxChannels() override { return 1; }
    int QualityToStream(int quality) override { return quality; }
    int StreamToQuality(int stream) override { return stream; }

    const ZorvaPlayerChoice choice;
    // Runs first in each stop (set before the player is handed off): a stalled stream service.
    std::function<void()> stopHook;

private:
    int note(const std::string& call) {
        std::lock_guard<std::mutex> guard(m_callLock);
        m_calls.push_back(call);
        return 0;
    }

    PlayerRegistry* m_registry;
    std::mutex m_callLock;
    std::vector<std::string> m_calls;
    ZorvaPlayInfo m_scripted{};
    bool m_hasScript = false;
    std::atomic<bool> m_stop{false};
    std::thread m_emitter;
};

// The stream service's stall: every stop waits here until it is released, or until 5 s after
// the stall began, so that a controller that waits on its own thread fails its timing instead
// of hanging the suite.
struct Stall {
    std::mutex lock;
    std::condition_variable changed;
    bool released = false;
    const std::chrono::steady_clock::time_point giveUp =
        std::chrono::steady_clock::now() + std::chrono::seconds(5);
    void wait() {
        std::unique_lock<std::mutex> guard(lock);
        changed.wait_until(guard, giveUp, [this] { return released; });
    }
    void release() {
        std::lock_guard<std::mutex> guard(lock);
        released = true;
        changed.notify_all();
    }
    // Released, or given up on: what a thread polling the stall sees.
    bool over() {
        std::lock_guard<std::mutex> guard(lock);
        return released || std::chrono::steady_clock::now() >= giveUp;
    }
};

// Waits until the reaper has deleted every player handed to it (closed windows' players end
// off the GUI thread).
inline void settlePlayers() {
    // The test's own wait: the product's waits for its players are judged where it makes them.
    const testenv::OwnWait testTime;
    EXPECT_TRUE(ZorvaPlayerReaper::Shared().WaitIdle(30000))
        << ZorvaPlayerReaper::Shared().Pending() << " players handed over not ended after 30 s";
}
// A base destroyed after the controller: the players it handed over have ended before the
// test's registry goes.
struct SettleAfterWall {
    ~SettleAfterWall() { settlePlayers(); }
};

// The controller with fake players.
class TestWall : private SettleAfterWall, public ZorvaWindowController {
public:
    explicit TestWall(int mode, PlayerRegistry* registry)
        : ZorvaWindowController(mode), m_registry(registry) {}
    FakePlayer* fake(uint window) { return static_cast<FakePlayer*>(GetWindowPlayer(window)); }

protected:
    ZorvaMediaPlayer* MakePlayer(const ZorvaPlayerChoice& choice, const char* deviceId,
                                 const char* parentId) override {
        (void)parentId;
        return new FakePlayer(deviceId, choice, m_registry);
    }

private:
    PlayerRegistry* m_registry;
};

// The rows of a query by the sqlite3 program, each row's columns joined with '|'.
inline std::vector<std::string> sqliteRows(const std::string& path, const std::string& sql) {
    std::vector<std::string> out;
    // The tool's run is the test's own wait.
    const testenv::OwnWait testTime;
    // The client's writers hold the file while they commit: the tool waits for them.
    const std::string command = "sqlite3 -cmd '.timeout 10000' '" + path + "' \"" + sql + "\"";
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) {
        ADD_FAILURE() << "sqlite3 did not start";
        return out;
    }
    char line[1024];
    while (std::fgets(line, sizeof(line), pipe) != nullptr) {
        std::string row(line);
        while (!row.empty() && (row.back() == '\n' || row.back() == '\r')) {
            row.pop_back();
        }
        out.push_back(row);
    }
    EXPECT_EQ(0, pclose(pipe)) << command;
    return out;
}

// A wall's world: appconfig.db, a device list with region "r-1", a network context.
class WallWorld {
public:
    WallWorld() {
        dir = testenv::makeTempDir("wall");
        configPath = dir + "/appconfig.db";
        config = std::make_unique<ZorvaAppConfig>();
        EXPECT_EQ(0, ZorvaAppConfigOpen(configPath.c_str(), config.get()));
        std::strcpy(config->currentProjectId, "projA");
        devices = std::make_unique<ZorvaDeviceListContext>();
        EXPECT_EQ(0, devices->Open((dir + "/device.db").c_str()));
        region = new ZorvaRegion();
        std::strcpy(region->RegionID, "r-1");
        EXPECT_EQ(0, devices->AddRegion(region, nullptr, 1));
        network = std::make_unique<ZorvaNetworkContext>(config.get());
    }
    ~WallWorld() { config->Close(); }

    void attach(ZorvaWindowController* wall) {
        wall->SetAppConfig(config.get());
        wall->SetDeviceListContext(devices.get());
        wall->SetNetworkContext(network.get());
    }
    // A tree entry; `configure` sets its fields.
    template <typename Configure>
    ZorvaRegionDevice* addTreeDevice(const char* id, Configure configure) {
        auto* entry = new ZorvaRegionDevice();
        std::snprintf(entry->pcDeviceID, sizeof(entry->pcDeviceID), "%s", id);
        std::snprintf(entry->pcDeviceName, sizeof(entry->pcDeviceName), "name-%s", id);
        std::strcpy(entry->pcParentID, "0");
        entry->iPermission = 7;
        entry->iPreview = 6;
        entry->iPlayback = 6;
        configure(*entry);
        EXPECT_EQ(0, devices->AddDevice(entry, region, 1));
        return entry;
    }
    ZorvaRegionDevice* addTreeDevice(const char* id) {
        return addTreeDevice(id, [](ZorvaRegionDevice&) {});
    }
    // A cached record; `configure` sets its capabilities.
    template <typename Configure>
    void addRecord(const char* id, Configure configure) {
        auto* record = new IPCDevice();
        record->SetCloudDeviceID(id);
        // A camera of its own unless the test makes it a recorder's channel.
        record->SetParentID("0");
        configure(*record);
        EXPECT_EQ(0, devices->AddDeviceRecord(id, record, 1));
    }
    // Puts the device into the window of the wall (no rows written).
    void assign(ZorvaWindowConfig* wall, int window, const char* id, const char* second = "",
                int64_t day = 0) {
        ZorvaWindowInfo& info = wall->Windows.Items[window];
        info.Reset();
        info.WindowIndex = window;
        info.SetDeviceID(id);
        info.Quality = 0;
        std::snprintf(info.SecondID, sizeof(info.SecondID), "%s", second);
        info.Value = day;
    }
    // The rows of a query by the sqlite3 program, once the walls' writes behind are done.
    std::vector<std::string> rows(const std::string& sql) const {
        config->previewDAO.DrainWrites();
        config->playbackDAO.DrainWrites();
        return sqliteRows(configPath, sql);
    }

    std::string dir;
    std::string configPath;
    std::unique_ptr<ZorvaAppConfig> config;
    std::unique_ptr<ZorvaDeviceListContext> devices;
    ZorvaRegion* region = nullptr;
    std::unique_ptr<ZorvaNetworkContext> network;
};

// A request block with one device for the placing operations.
inline void request(ZorvaWindowConfig* config, const char* id) {
    config->Reset();
    ZorvaWindowInfo info;
    info.SetDeviceID(id);
    config->Requested.Append(info, 0);
}

inline std::vector<uint> range(uint from, uint to) {
    std::vector<uint> out;
    for (uint w = from; w < to; ++w) {
        out.push_back(w);
    }
    return out;
}

}  // namespace walltest
