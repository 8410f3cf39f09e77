#pragma once

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

namespace bench {

// One busy thread per core for as long as it lives: the machine as a client sees it when every
// core already has work, so that a measure can be taken beside that load as well as without it.
class BusyLoad {
public:
    BusyLoad() {
        const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
        for (unsigned i = 0; i < cores; ++i) {
            threads_.emplace_back([this] {
                unsigned long spins = 0;
                while (!stop_.load(std::memory_order_relaxed)) {
                    ++spins;
                }
                sink_.fetch_add(spins, std::memory_order_relaxed);
            });
        }
    }
    ~BusyLoad() {
        stop_.store(true);
        for (std::thread& thread : threads_) {
            thread.join();
        }
    }
    BusyLoad(const BusyLoad&) = delete;
    BusyLoad& operator=(const BusyLoad&) = delete;

private:
    std::atomic<bool> stop_{false};
    std::atomic<unsigned long> sink_{0};
    std::vector<std::thread> threads_;
};

}  // namespace bench
