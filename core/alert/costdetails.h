#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The cost details of one cost record of the cloud, as "getCostDetailById" returns them; the
// alert-message manager keeps one per cost id for the service messages that point to it.

// One device a cost record covers.
struct CostDeviceEntry {
    std::string startTimestamp;
    std::string endTimestamp;
    std::string devId;
    std::string deviceName;
    std::string ipAddress;
    std::string macAddress;
    std::string regionName;
    std::string orderId;
};

struct CostDetails {
    std::string timestamp;
    int64_t productId = 0;
    std::string productName;
    int32_t payType = 0;
    int64_t charge = 0;
    std::vector<CostDeviceEntry> deviceList;
};
