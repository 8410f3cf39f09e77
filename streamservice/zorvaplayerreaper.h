#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "player/kxmediaplayer.h"

// Routes a player's events to its owner for as long as the owner wants them. A player handed to
// the reaper may still raise events while it winds down, and may outlive its owner: its events
// then find the gate closed and go nowhere. The gate itself lives as long as its last holder
// (the owner, or the reaper until the player is deleted).
class ZorvaPlayerEventGate {
public:
    // `callback` gets `owner` as its user data while the gate is open.
    ZorvaPlayerEventGate(KXPlayerEventCallback callback, void* owner);
    ZorvaPlayerEventGate(const ZorvaPlayerEventGate&) = delete;
    ZorvaPlayerEventGate& operator=(const ZorvaPlayerEventGate&) = delete;

    // Sets the gate as the player's event callback and user data.
    void Attach(KXMediaPlayer* player);
    // No new event reaches the owner; one already passing through goes on. Never waits, so an
    // owner ending many players shuts every gate first and the events in flight leave together.
    void Shut();
    // Shuts the gate; no event reaches the owner once this returns: an event already passing
    // through is waited for (it only reports; it never waits on the player), except one of this
    // very thread.
    void Close();
    // Runs `call(owner)` while the gate is open; false when closed.
    template <typename Call>
    bool Enter(Call call) {
        if (!enter()) {
            return false;
        }
        call(m_owner);
        leave();
        return true;
    }
    // The event callback that Attach installs.
    static int OnEvent(unsigned code, unsigned program, KXMediaPlayer* player, void* gate);

private:
    bool enter();
    void leave();

    KXPlayerEventCallback m_callback;
    void* m_owner;
    std::mutex m_lock;
    std::condition_variable m_idle;
    bool m_open = true;
    int m_busy = 0;
};

// Owns players that their owners are done with: each is stopped, joined and deleted on a thread
// of its own, so that no window or dialog waits for a player whose camera or stream service has
// gone silent. A player that has not ended within the bound is logged by name and kept: it is
// deleted when it does end, never while it may still run.
class ZorvaPlayerReaper {
public:
    // `boundMs`: how long a player may take before it is logged as hanging.
    explicit ZorvaPlayerReaper(int boundMs = 5000);
    // Waits up to the bound for the players still winding down, then leaves the rest running
    // (logged); they are never freed under their threads.
    ~ZorvaPlayerReaper();
    ZorvaPlayerReaper(const ZorvaPlayerReaper&) = delete;
    ZorvaPlayerReaper& operator=(const ZorvaPlayerReaper&) = delete;

    // The process's reaper.
    static ZorvaPlayerReaper& Shared();

    // Takes the player (null does nothing) and returns at once. `name` says whose it was in the
    // log; `keep` is held until the player is deleted (the gate its events pass through).
    // `end` winds the player down before it is deleted, in place of a stop of everything and
    // a join (a talk player ends its talk output, and its deletion stops the rest).
    void Retire(KXMediaPlayer* player, const std::string& name,
                std::shared_ptr<void> keep = nullptr,
                std::function<void(KXMediaPlayer*)> end = nullptr);
    // An owner's hand-off of its player: the gate closed first (no event of the player reaches
    // the owner past it), then the player retired with the gate kept; both are taken from the
    // owner (null afterwards). A null player does nothing.
    template <typename Player>
    void RetireBehindGate(Player*& player, std::shared_ptr<ZorvaPlayerEventGate>& gate,
                          const std::string& name) {
        if (player == nullptr) {
            return;
        }
        if (gate != nullptr) {
            gate->Close();
        }
        Retire(player, name, std::move(gate));
        gate.reset();
        player = nullptr;
    }
    // Waits up to `timeoutMs` until every player handed over is deleted: true when none is left.
    bool WaitIdle(int timeoutMs);
    // Players handed over and not yet deleted.
    int Pending();
    // Players logged as not ending within the bound (some may have ended since).
    int Overdue();

private:
    struct Entry {
        KXMediaPlayer* player = nullptr;
        std::string name;
        std::shared_ptr<void> keep;
        std::function<void(KXMediaPlayer*)> end;
        std::chrono::steady_clock::time_point due;
        bool done = false;
        bool logged = false;
        std::thread thread;
    };
    // Shared with the players' threads, so that one left running at exit never touches a
    // freed reaper.
    struct State {
        std::mutex lock;
        std::condition_variable changed;
        std::list<Entry> entries;
        int overdue = 0;
        bool closing = false;
    };
    void watch();

    const int m_boundMs;
    std::shared_ptr<State> m_state;
    std::thread m_watcher;
};
