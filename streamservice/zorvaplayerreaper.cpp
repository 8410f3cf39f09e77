#include "streamservice/zorvaplayerreaper.h"

#include <chrono>

#include "util/base/kxwlog.h"

namespace {

constexpr int kLogModule = 12;

// The gate whose event this thread is passing on, so that a close from inside that event (a
// hook closing its own window) does not wait for itself.
thread_local const ZorvaPlayerEventGate* t_insideGate = nullptr;

}  // namespace

ZorvaPlayerEventGate::ZorvaPlayerEventGate(KXPlayerEventCallback callback, void* owner)
    : m_callback(callback), m_owner(owner) {}

void ZorvaPlayerEventGate::Attach(KXMediaPlayer* player) {
    player->SetCallbackUserData(this);
    player->SetEventCallback(&ZorvaPlayerEventGate::OnEvent);
}

bool ZorvaPlayerEventGate::enter() {
    std::lock_guard<std::mutex> guard(m_lock);
    if (!m_open) {
        return false;
    }
    ++m_busy;
    return true;
}

void ZorvaPlayerEventGate::leave() {
    std::lock_guard<std::mutex> guard(m_lock);
    --m_busy;
    m_idle.notify_all();
}

void ZorvaPlayerEventGate::Shut() {
    std::lock_guard<std::mutex> guard(m_lock);
    m_open = false;
}

void ZorvaPlayerEventGate::Close() {
    std::unique_lock<std::mutex> guard(m_lock);
    m_open = false;
    const int own = t_insideGate == this ? 1 : 0;
    m_idle.wait(guard, [this, own] { return m_busy <= own; });
}

int ZorvaPlayerEventGate::OnEvent(unsigned code, unsigned program, KXMediaPlayer* player,
                                  void* gate) {
    auto* self = static_cast<ZorvaPlayerEventGate*>(gate);
    if (self == nullptr || self->m_callback == nullptr) {
        return 0;
    }
    int result = 0;
    self->Enter([&](void* owner) {
        const ZorvaPlayerEventGate* outer = t_insideGate;
        t_insideGate = self;
        result = self->m_callback(code, program, player, owner);
        t_insideGate = outer;
    });
    return result;
}

ZorvaPlayerReaper::ZorvaPlayerReaper(int boundMs)
    : m_boundMs(boundMs), m_state(std::make_shared<State>()), m_watcher([this] { watch(); }) {}

ZorvaPlayerReaper::~ZorvaPlayerReaper() {
    WaitIdle(m_boundMs);
    {
        std::lock_guard<std::mutex> guard(m_state->lock);
        m_state->closing = true;
        m_state->changed.notify_all();
    }
    m_watcher.join();
    std::lock_guard<std::mutex> guard(m_state->lock);
    for (Entry& entry : m_state->entries) {
        if (entry.done) {
            entry.thread.join();
            continue;
        }
        // Still running: its thread keeps the player (and deletes it should it ever end).
        KXWLogPrint(kLogModule, 1, "ZorvaPlayerReaper: player %p (%s) still running at exit\n",
                    static_cast<void*>(entry.player), entry.name.c_str());
        entry.thread.detach();
    }
}

ZorvaPlayerReaper& ZorvaPlayerReaper::Shared() {
    // Never destroyed: a player still winding down at exit keeps running on its own thread
    // rather than meet a reaper being torn down by the static destructors.
    static ZorvaPlayerReaper* reaper = new ZorvaPlayerReaper();
    return *reaper;
}

void ZorvaPlayerReaper::Retire(KXMediaPlayer* player, const std::string& name,
                               std::shared_ptr<void> keep,
                               std::function<void(KXMediaPlayer*)> end) {
    if (player == nullptr) {
        return;
    }
    std::lock_guard<std::mutex> guard(m_state->lock);
    m_state->entries.emplace_back();
    Entry& entry = m_state->entries.back();
    entry.player = player;
    entry.name = name;
    entry.keep = std::move(keep);
    entry.end = std::move(end);
    entry.due = std::chrono::steady_clock::now() + std::chrono::milliseconds(m_boundMs);
    // The thread starts under the lock, so the entry is complete when it first looks at it.
    entry.thread = std::thread([state = m_state, &entry] {
        KXMediaPlayer* player = entry.player;
        if (entry.end) {
            entry.end(player);
        } else {
            // All its outputs stop with it, as at a window's close.
            player->Stop(-1, 1);
            player->Join();
        }
        delete player;
        // What the player's callbacks used goes before the player counts as ended, so that
        // whoever waits for the end finds it gone too.
        std::shared_ptr<void> keep;
        {
            std::lock_guard<std::mutex> guard(state->lock);
            keep.swap(entry.keep);
        }
        keep.reset();
        std::lock_guard<std::mutex> guard(state->lock);
        entry.done = true;
        state->changed.notify_all();
    });
    m_state->changed.notify_all();
}

void ZorvaPlayerReaper::watch() {
    std::unique_lock<std::mutex> guard(m_state->lock);
    while (!m_state->closing) {
        auto next = std::chrono::steady_clock::time_point::max();
        for (auto it = m_state->entries.begin(); it != m_state->entries.end();) {
            if (it->done) {
                it->thread.join();
                it = m_state->entries.erase(it);
                continue;
            }
            if (!it->logged) {
                if (std::chrono::steady_clock::now() >= it->due) {
                    it->logged = true;
                    ++m_state->overdue;
                    KXWLogPrint(kLogModule, 1,
                                "ZorvaPlayerReaper: player %p (%s) did not end within %d ms; "
                                "kept until it does\n",
                                static_cast<void*>(it->player), it->name.c_str(), m_boundMs);
                } else if (it->due < next) {
                    next = it->due;
                }
            }
            ++it;
        }
        m_state->changed.notify_all();
        if (next == std::chrono::steady_clock::time_point::max()) {
            m_state->changed.wait(guard);
        } else {
            m_state->changed.wait_until(guard, next);
        }
    }
}

bool ZorvaPlayerReaper::WaitIdle(int timeoutMs) {
    std::unique_lock<std::mutex> guard(m_state->lock);
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    return m_state->changed.wait_until(guard, until, [this] {
        for (const Entry& entry : m_state->entries) {
            if (!entry.done) {
                return false;
            }
        }
        return true;
    });
}

int ZorvaPlayerReaper::Pending() {
    std::lock_guard<std::mutex> guard(m_state->lock);
    int count = 0;
    for (const Entry& entry : m_state->entries) {
        count += entry.done ? 0 : 1;
    }
    return count;
}

int ZorvaPlayerReaper::Overdue() {
    std::lock_guard<std::mutex> guard(m_state->lock);
    return m_state->overdue;
}
