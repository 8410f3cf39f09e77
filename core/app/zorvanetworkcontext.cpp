/*
 * Tracks the connection type and the cellular traffic, and decides when the cellular reminder is
 * due. The reminder settings live in the app config store and are read again on each use, while
 * counters and state are atomics in memory. Without a config the getters give their defaults and
 * the setters return -1.
 */
#include "core/app/zorvanetworkcontext.h"

#include "core/store/zorvaappconfig.h"

namespace {

constexpr char kRemindEnable[] = "/CellularRemindEnable";
constexpr char kRemindThreshold[] = "/CellularRemindThreshold";
constexpr int32_t kDefaultThreshold = 5;
constexpr int64_t kMebibyte = 1048576;

}  // namespace

ZorvaNetworkContext::ZorvaNetworkContext(ZorvaAppConfig* config) : config_(config) {
    state_.store(GetRemindEnable() != 0 ? ZORVA_REMIND_ON : ZORVA_REMIND_OFF);
}

const char* ZorvaNetworkContext::GetNetworkName() const {
    static const char* const kGenerations[] = {"2G", "3G", "4G", "5G", "6G"};
    switch (type_.load()) {
        case ZORVA_NETWORK_NONE:
            return "none";
        case ZORVA_NETWORK_WIFI:
            return "wifi";
        case ZORVA_NETWORK_CELLULAR: {
            const int32_t g = generation_.load();
            // Generation 13 gives index 2, "4G"; the initial 10 falls outside the range and gives
            // "unknow".
            if (g >= 11 && g <= 15) {
                return kGenerations[g - 11];
            }
            return "unknow";
        }
        default:
            return "unknow";
    }
}

void ZorvaNetworkContext::AddCellularBytes(int64_t count) {
    // fetch_add returns the value before the addition, so adding count gives the total including
    // this call.
    const int64_t total = cellular_.fetch_add(count) + count;
    // Formed in 64 bits: a threshold of 2048 MiB or more overflows 32.
    const int64_t limit = static_cast<int64_t>(GetRemindThreshold()) * kMebibyte;
    if (total > limit) {
        int32_t expected = ZORVA_REMIND_COUNTING;
        // Swaps only from the counting state, so on, off, told or resumed is not overwritten, even
        // by a concurrent change.
        state_.compare_exchange_strong(expected, ZORVA_REMIND_THRESHOLD_PASSED);
    }
}

int ZorvaNetworkContext::SetRemindEnable(int32_t flag) {
    const int rc =
        config_ == nullptr ? -1 : ZorvaConfigSetInt(kRemindEnable, flag, &config_->store);
    // The counter and state change even when the store fails; rc reports only the store.
    cellular_.store(0);
    state_.store(flag != 0 ? ZORVA_REMIND_ON : ZORVA_REMIND_OFF);
    return rc;
}

int32_t ZorvaNetworkContext::GetRemindEnable() const {
    int32_t value = 1;
    if (config_ != nullptr) {
        ZorvaConfigGetInt(kRemindEnable, &value, &config_->store);
    }
    return value;
}

int ZorvaNetworkContext::SetRemindThreshold(int32_t mebibytes) {
    return config_ == nullptr ? -1
                              : ZorvaConfigSetInt(kRemindThreshold, mebibytes, &config_->store);
}

int32_t ZorvaNetworkContext::GetRemindThreshold() const {
    int32_t value = kDefaultThreshold;
    if (config_ != nullptr) {
        ZorvaConfigGetInt(kRemindThreshold, &value, &config_->store);
    }
    return value;
}
