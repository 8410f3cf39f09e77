// The core's delegates of the pipe manager and the stream service over real stores: device
// look-ups (copies, the most recent first, -29 without a device list), the client-permission
// question and what the stream service writes back.

#include "core/app/zorvaservicedelegates.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "comm/server/kxwzorvarecords.h"
#include "context_fixture.h"
#include "records/ipcdevice.h"
#include "records/zorvaregiondevice.h"
#include "core/store/zorvaregion.h"

namespace {

IPCDevice* record(const std::string& id) {
    auto* d = new IPCDevice();
    d->SetCloudDeviceID(id.c_str());
    return d;
}

// A tree entry "cam" in region "r-1".
void addTreeEntry(ZorvaDeviceListContext* devices) {
    auto* region = new ZorvaRegion();
    std::strcpy(region->RegionID, "r-1");
    ASSERT_EQ(0, devices->AddRegion(region, nullptr, 1));
    auto* entry = new ZorvaRegionDevice();
    std::strcpy(entry->pcDeviceID, "cam");
    std::strcpy(entry->pcPassword, "secret");
    ASSERT_EQ(0, devices->AddDevice(entry, region, 1));
}

}  // namespace

// Before a device list exists every look-up answers -29.
TEST(ZorvaPipeManagerDelegate, NoDeviceList) {
    ZorvaPipeManagerDelegate delegate;
    ZorvaRegionDevice entry;
    auto device = std::make_unique<IPCDevice>();
    int count = 7;
    EXPECT_EQ(-29, delegate.GetDeviceEntry("cam", &entry));
    EXPECT_EQ(-29, delegate.GetDeviceRecord("cam", device.get()));
    EXPECT_EQ(-29, delegate.GetDeviceList(device.get(), &count, 1));
    EXPECT_EQ(7, count);
}

// With 120 cached devices and a maximum of 100 the 100 most recent are copied.
TEST(ZorvaPipeManagerDelegate, DeviceListTakesTheMostRecent) {
    coretest::ContextWithStores stores;
    ZorvaDeviceListContext* devices = stores.context.GetDeviceListContext();
    for (int i = 0; i < 120; ++i) {
        ASSERT_EQ(0, devices->AddDeviceRecord(("dev-" + std::to_string(i)).c_str(),
                                              record("dev-" + std::to_string(i)), 1));
    }
    ZorvaPipeManagerDelegate delegate;
    delegate.pDeviceListContext = devices;
    std::vector<IPCDevice> out(100);
    int count = 0;
    ASSERT_EQ(0, delegate.GetDeviceList(out.data(), &count, 100));
    ASSERT_EQ(100, count);
    EXPECT_STREQ("dev-119", out[0].GetCloudDeviceID());
    EXPECT_STREQ("dev-20", out[99].GetCloudDeviceID());

    auto one = std::make_unique<IPCDevice>();
    EXPECT_EQ(0, delegate.GetDeviceRecord("dev-5", one.get()));
    EXPECT_STREQ("dev-5", one->GetCloudDeviceID());
    EXPECT_EQ(-1, delegate.GetDeviceRecord("dev-x", one.get()));
}

// Slot 4: any of the eight client-permission flags at 1.
TEST(ZorvaPipeManagerDelegate, ClientPermission) {
    ZorvaPipeManagerDelegate delegate;
    EXPECT_FALSE(delegate.HasAnyClientPermission());
    KXWZorvaModuleSpec_s spec{};
    delegate.pModuleSpec = &spec;
    EXPECT_FALSE(delegate.HasAnyClientPermission());
    for (int i = 0; i < 8; ++i) {
        spec = KXWZorvaModuleSpec_s{};
        spec.aiClientPermissions[i] = 1;
        EXPECT_TRUE(delegate.HasAnyClientPermission()) << i;
        spec.aiClientPermissions[i] = 2;
        EXPECT_FALSE(delegate.HasAnyClientPermission()) << i;
    }
}

// The stream service's write-backs reach the tree entry and the configuration.
TEST(ZorvaNetServiceDelegate, WritesBack) {
    coretest::ContextWithStores stores;
    ZorvaDeviceListContext* devices = stores.context.GetDeviceListContext();
    addTreeEntry(devices);
    ZorvaNetServiceDelegate delegate;
    delegate.pDeviceListContext = devices;
    delegate.pAppConfig = stores.context.GetAppConfig();

    const std::string longName(80, 'u');
    EXPECT_EQ(0, delegate.SetDeviceCredentials("cam", longName.c_str(), "pw"));
    EXPECT_EQ(0, delegate.SetDeviceStreamState("cam", 1));
    ZorvaRegionDevice copy;
    ASSERT_EQ(0, delegate.GetDeviceEntry("cam", &copy));
    EXPECT_EQ(std::string(63, 'u'), copy.pcUsername);
    EXPECT_STREQ("pw", copy.pcPassword);
    EXPECT_EQ(1, copy.bMediaEncryptEnable);
    EXPECT_EQ(-1, delegate.SetDeviceCredentials("none", "u", "p"));
    EXPECT_EQ(-1, delegate.SetDeviceStreamState("none", 1));
    EXPECT_EQ(-1, delegate.GetDeviceEntry("none", &copy));

    EXPECT_EQ(0, delegate.SetAuthenticationCompleted("cam", 1));
    int32_t completed = 0;
    ASSERT_EQ(0, stores.context.GetAuthenticationCompleted("cam", &completed));
    EXPECT_EQ(1, completed);
}

// A successful authentication result keeps the entry's password and marks it completed.
TEST(ZorvaNetServiceDelegate, AuthenticationResultKeepsThePassword) {
    coretest::ContextWithStores stores;
    addTreeEntry(stores.context.GetDeviceListContext());
    EXPECT_EQ(0, ZorvaOnAuthenticationResult("cam", 1, &stores.context));
    char password[64] = {};
    ASSERT_EQ(0, stores.context.GetDevicePassword("cam", password, sizeof(password)));
    EXPECT_STREQ("secret", password);
    int32_t completed = 0;
    ASSERT_EQ(0, stores.context.GetAuthenticationCompleted("cam", &completed));
    EXPECT_EQ(1, completed);
}
