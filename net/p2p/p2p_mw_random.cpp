/*
 * Wraps one shared engine in a mutex, so draws and reseeds from different threads take turns.
 */
#include "net/p2p/p2p_mw_random.h"

#include <chrono>
#include <mutex>
#include <random>

#include <unistd.h>

namespace {

std::mutex& generatorLock() {
    static std::mutex lock;
    return lock;
}

// The caller must hold generatorLock(), because drawing a number changes the engine's state.
std::minstd_rand& generator() {
    static std::minstd_rand engine(
        static_cast<uint32_t>(std::chrono::steady_clock::now().time_since_epoch().count()));
    return engine;
}

}  // namespace

int p2p_mw_rand15() {
    std::lock_guard<std::mutex> guard(generatorLock());
    return static_cast<int>(generator()() & 0x7FFF);
}

void p2p_mw_reseed() {
    std::random_device device;
    const auto now = static_cast<uint64_t>(
        std::chrono::steady_clock::now().time_since_epoch().count());
    const uint64_t mixed = (static_cast<uint64_t>(device()) << 32 | device()) ^ now ^
                           (static_cast<uint64_t>(::getpid()) << 20);
    // Folds the high half into the low one, so both random words affect the 32-bit seed.
    p2p_mw_srand(static_cast<uint32_t>(mixed ^ (mixed >> 32)));
}

void p2p_mw_srand(uint32_t seed) {
    std::lock_guard<std::mutex> guard(generatorLock());
    generator().seed(seed == 0 ? 1 : seed);
}
