#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "core/onboarding/onboard_peer_fixture.h"
#include "core/onboarding/zorvadevicelogintasks.h"
#include "core/store/zorvadevicelistcontext.h"

namespace {

using devicepeer::kPassword;
using onboardtest::OnboardPeerTest;

constexpr char kDeviceId[] = "dev-held";

// While the device holds its answer to change_user_info, another thread still reads the device
// list: the first-password task does not keep the list locked across its round trips.
TEST_F(OnboardPeerTest, FirstPasswordLeavesTheDeviceListFreeDuringItsRequests) {
    startDevice("{}", {"--change-delay-ms", "8000"});
    auto* record = new IPCDevice();
    attach(record, kPassword);
    // The attach names the record after its link; the cache knows it by the device id.
    record->SetCloudDeviceID(kDeviceId);
    {
        auto* login = new ZorvaDeviceLoginTask(nullptr, &c_.context, record);
        std::snprintf(login->szUser, sizeof(login->szUser), "%s", onboardtest::kUser);
        std::snprintf(login->szPassword, sizeof(login->szPassword), "%s", kPassword);
        ASSERT_EQ(0, result(run(login)).code);
    }
    ZorvaDeviceListContext* devices = c_.context.GetDeviceListContext();
    ASSERT_EQ(0, devices->AddDeviceRecord(kDeviceId, record, 1));

    uint32_t id = 0;
    ASSERT_EQ(0, ZorvaAppSetDevicePassword(handle(), &id, kDeviceId, onboardtest::kUser, kPassword,
                                           "NewPass#7", nullptr, 0));
    ASSERT_TRUE(testenv::eventually([&] { return !device_->changes().empty(); }, 60000));

    std::atomic<bool> read{false};
    std::string seen;
    std::thread reader([&] {
        devices->LockDevices();
        if (IPCDevice* cached = devices->GetDevice(kDeviceId, 0, 1)) {
            seen = cached->GetCloudDeviceID();
        }
        devices->UnlockDevices();
        read = true;
    });
    // Well within the device's delay and the request's own 5 s limit: a list held across the
    // request would keep the reader waiting until the task ends.
    const bool readDuringRequest = testenv::eventually([&] { return read.load(); }, 3000);
    const bool answeredBefore = arrived(id, 0);
    reader.join();
    EXPECT_TRUE(readDuringRequest);
    EXPECT_FALSE(answeredBefore);
    EXPECT_EQ(kDeviceId, seen);
    // The device answers after the request's limit: the task ends all the same.
    EXPECT_FALSE(appMessages(id, 1, 60000).empty());
}

}  // namespace
