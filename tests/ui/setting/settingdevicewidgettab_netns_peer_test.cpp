// The add-device panel's scan on the real core inside a LAN of the test's own: two network
// namespaces joined by a veth pair, the core's threads in one, the WS-Discovery responder and a
// capture in the other. "添加设备" lists the responder, and the capture shows our Probe on the
// wire. The core starts only after this process's main thread entered the namespace, so every
// thread it makes sends from there.
// Before any Qt header: Qt's "slots" macro would rename a field of the device records.
#include "tests/ui/support/realcore.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QTest>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "core/discovery/lanlab.h"
#include "core/discovery/wsdpeer.h"
#include "support/eventually.h"
#include "ui/setting/settingdevicetreemodel.h"
#include "ui/setting/settingdevicewidgettab.h"

namespace {

using Model = SettingDeviceTreeModel;

class AddDevicePanelLanTest : public testing::Test {
protected:
    static void SetUpTestSuite() {
        lan = new lantest::LanLab;
        if (!lan->setUp() || !lan->lab.enter("dut")) {
            return;
        }
        entered = true;
        // The core was never started in this process yet, or is made again here: its worker
        // threads are born inside the namespace.
        ASSERT_EQ(uitest::startRealCore(), 0);
    }
    static void TearDownTestSuite() {
        if (uitest::realCoreRunning()) {
            EXPECT_EQ(uitest::stopRealCore(), 0);
        }
        delete lan;
        lan = nullptr;
    }
    void SetUp() override {
        if (!entered) {
            GTEST_SKIP() << "cannot make the network namespaces (needs root)";
        }
    }

    static lantest::LanLab* lan;
    static bool entered;
};

lantest::LanLab* AddDevicePanelLanTest::lan = nullptr;
bool AddDevicePanelLanTest::entered = false;

TEST_F(AddDevicePanelLanTest, ScanListsTheResponderAndSendsTheProbe) {
    lantest::Capture capture(lan, "zp0", "udp.dstport == 3702 && frame contains \"Probe\"",
                             {"ip.src", "ip.dst"});
    ASSERT_TRUE(capture.ok());
    lantest::WsdResponder responder;
    ASSERT_TRUE(
        responder.start(lan, {lantest::makerDevice("0a1b2c3d4e5f", "tdn:NetworkVideoTransmitter",
                                                   "KX-IPC", "192.0.2.2")}))
        << responder.process.output();

    SettingDeviceWidgetTab panel;
    panel.show();
    auto* scan = panel.findChild<QAbstractButton*>("btnUnaddedDevice");
    ASSERT_NE(scan, nullptr);
    QTest::mouseClick(scan, Qt::LeftButton, {}, scan->rect().center());

    // The scan ends with the overlay gone and the responder's row in the list.
    Model* model = panel.scannedModel();
    int row = -1;
    ASSERT_TRUE(testenv::eventually(
        [&] {
            QCoreApplication::processEvents();
            if (panel.loadingCount() != 0) {
                return false;
            }
            for (int r = 0; r < model->rowCount(); ++r) {
                if (model->cellData(r, 4, Qt::DisplayRole).toString() == "192.0.2.2") {
                    row = r;
                    return true;
                }
            }
            return false;
        },
        120000))
        << "rows: " << model->rowCount() << "\n"
        << responder.process.output();
    EXPECT_EQ(model->cellData(row, 1, Qt::DisplayRole).toString(), QString::number(row + 1));
    EXPECT_TRUE(model->cellData(row, 5, Model::kRoleEnabled).toBool());
    EXPECT_TRUE(panel.isEnabled());

    // The responder answered a Probe from our address, and the capture on its veth saw it.
    ASSERT_FALSE(responder.probes().empty());
    EXPECT_EQ(responder.probes().front().rfind("192.0.2.1 ", 0), 0u) << responder.probes().front();
    const std::string frames = capture.lines(1, 30000);
    EXPECT_NE(frames.find("192.0.2.1\t239.255.255.250"), std::string::npos) << frames;
}

}  // namespace
