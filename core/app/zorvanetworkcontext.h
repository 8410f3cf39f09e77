#pragma once

#include <atomic>
#include <cstdint>

struct ZorvaAppConfig;

// Connection types.
constexpr int32_t ZORVA_NETWORK_NONE = 0;
constexpr int32_t ZORVA_NETWORK_DEFAULT = 1;
constexpr int32_t ZORVA_NETWORK_WIFI = 2;
constexpr int32_t ZORVA_NETWORK_CELLULAR = 3;
// Reminder states (0, 4 and 5 are written by the window controllers).
constexpr int32_t ZORVA_REMIND_COUNTING = 0;
constexpr int32_t ZORVA_REMIND_OFF = 1;
constexpr int32_t ZORVA_REMIND_ON = 2;
constexpr int32_t ZORVA_REMIND_THRESHOLD_PASSED = 3;
constexpr int32_t ZORVA_REMIND_TOLD = 4;
constexpr int32_t ZORVA_REMIND_RESUMED = 5;

// The kind of network the client is on, the media bytes received, and whether the user must be
// reminded that video runs over a cellular connection. The window controllers' callbacks and the
// GUI thread write the fields, so each is an atomic.
class ZorvaNetworkContext {
public:
    // The reminder state starts from "/CellularRemindEnable" (1 when absent): 2 on, 1 off.
    explicit ZorvaNetworkContext(ZorvaAppConfig* config);
    ~ZorvaNetworkContext() = default;
    ZorvaNetworkContext(const ZorvaNetworkContext&) = delete;
    ZorvaNetworkContext& operator=(const ZorvaNetworkContext&) = delete;

    void SetConnectionType(int32_t type) { type_.store(type); }
    int32_t GetConnectionType() const { return type_.load(); }
    int IsCellular() const { return type_.load() == ZORVA_NETWORK_CELLULAR ? 1 : 0; }
    void SetCellularGeneration(int32_t generation) { generation_.store(generation); }
    // "none", "wifi", "2G" … "6G" for cellular generations 11-15, else "unknow".
    const char* GetNetworkName() const;

    void AddReceivedBytes(int64_t count) { received_.fetch_add(count); }
    int64_t GetReceivedBytes() const { return received_.load(); }
    int64_t GetCellularBytes() const { return cellular_.load(); }
    // Counts the bytes; past the threshold (MiB) a counting state (0) becomes 3.
    void AddCellularBytes(int64_t count);

    int32_t GetRemindState() const { return state_.load(); }
    void SetRemindState(int32_t state) { state_.store(state); }
    void ResetRemindState() { state_.store(ZORVA_REMIND_COUNTING); }
    void SetRemindResumed() { state_.store(ZORVA_REMIND_RESUMED); }

    // Stores "/CellularRemindEnable", clears the cellular bytes, state 2 (on) or 1 (off). The
    // store's result (0 / -1).
    int SetRemindEnable(int32_t flag);
    int32_t GetRemindEnable() const;
    // Stores "/CellularRemindThreshold" (MiB). 0 / -1.
    int SetRemindThreshold(int32_t mebibytes);
    int32_t GetRemindThreshold() const;

private:
    std::atomic<int32_t> type_{ZORVA_NETWORK_DEFAULT};
    std::atomic<int32_t> generation_{10};
    std::atomic<int64_t> received_{0};
    std::atomic<int64_t> cellular_{0};
    std::atomic<int32_t> state_{ZORVA_REMIND_ON};
    ZorvaAppConfig* config_;
};
