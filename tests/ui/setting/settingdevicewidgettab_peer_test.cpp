// The add-device panel on the real core: a row's "添加" logs in to the device peer with "admin"
// and the built-in default password, and the row ends marked without the overlay staying up.
// Before any Qt header: Qt's "slots" macro would rename a field of the device records.
#include "comm/device/device_peer.h"
#include "tests/ui/support/realcore.h"

#include <QCoreApplication>
#include <QTest>
#include <QTreeView>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "support/eventually.h"
#include "ui/app/zorvaappglobals.h"
#include "ui/devicetree/zorvadevicemanager.h"
#include "ui/setting/settingdevicetreemodel.h"
#include "ui/setting/settingdevicewidgettab.h"
#include "ui/setting/settingscanningdevicedelegate.h"
#include "util/crypto/kxwbuiltinsecrets.h"

namespace {

using Model = SettingDeviceTreeModel;

class AddDevicePanelPeerTest : public testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_EQ(uitest::startRealCore(), 0); }
    static void TearDownTestSuite() { EXPECT_EQ(uitest::stopRealCore(), 0); }

    // Binds the device peer through the panel's row and returns how many requests it saw.
    size_t bindThroughRow(const std::string& devicePassword, std::string* resultText) {
        devicepeer::DevicePeer device(
            {"--scrambled", devicepeer::scrambled(devicePassword.c_str())});
        EXPECT_TRUE(device.started());
        if (!device.started()) {
            return 0;
        }
        SettingDeviceWidgetTab panel;
        panel.show();
        ZorvaDeviceManager* manager = ZorvaAppGlobals::instance()->deviceManager();
        // The scan's result as the manager keeps it: the peer as a LAN device on loopback.
        DiscoverResult found;
        std::memset(&found, 0, sizeof(found));
        found.iState = 1;
        found.iPort = device.port();
        std::snprintf(found.szIP, sizeof(found.szIP), "%s", "127.0.0.1");
        std::snprintf(found.szTypeText, sizeof(found.szTypeText), "%s", "peer camera");
        manager->scannedDeviceList().clear();
        manager->scannedDeviceList().append(found);
        emit manager->signalLoadScannedStop();
        Model* model = panel.scannedModel();
        EXPECT_EQ(model->rowCount(), 1);
        EXPECT_EQ(model->cellData(0, 4, Qt::DisplayRole).toString(), "127.0.0.1");

        panel.slotListAddDevice(0);
        EXPECT_NE(panel.bindRequestId(), 0u);
        EXPECT_TRUE(testenv::eventually(
            [&] {
                QCoreApplication::processEvents();
                return !model->cellData(0, 5, Model::kRoleEnabled).toBool();
            },
            120000));
        EXPECT_EQ(panel.loadingCount(), 0);
        EXPECT_TRUE(panel.isEnabled());
        EXPECT_FALSE(model->cellData(0, 0, Model::kRoleEnabled).toBool());
        *resultText = model->cellData(0, 5, Model::kRoleResultText).toString().toStdString();
        return device.requests().size();
    }
};

// With the device's password equal to the built-in default one the login passes and the bind
// goes on past it; with another password it stops at the login. Either way the row is marked.
TEST_F(AddDevicePanelPeerTest, BindLogsInWithTheDefaultPassword) {
    const char* secret = KXWGetBuiltinSecret(KXW_SECRET_DEFAULT_DEVICE_PASSWORD);
    ASSERT_NE(secret, nullptr);
    std::string goodText;
    std::string badText;
    const size_t good = bindThroughRow(secret, &goodText);
    const size_t bad = bindThroughRow("other-pass9", &badText);
    EXPECT_GT(bad, 0u);
    EXPECT_GT(good, bad) << "good: " << goodText << " / bad: " << badText;
    EXPECT_FALSE(badText.empty());
    EXPECT_EQ(std::string(badText).find(secret), std::string::npos);
    EXPECT_EQ(std::string(goodText).find(secret), std::string::npos);
}

}  // namespace
