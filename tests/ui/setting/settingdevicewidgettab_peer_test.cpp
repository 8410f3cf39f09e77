// The add-device panel on the real core: a click on a row's "添加" logs in to the device peer
// with "admin" and the built-in default password, and the row ends showing the outcome (a
// success, or the failure's text) without the overlay staying up.
// Before any Qt header: Qt's "slots" macro would rename a field of the device records.
#include "comm/device/device_peer.h"
#include "tests/ui/support/realcore.h"

#include <QCoreApplication>
#include <QStackedWidget>
#include <QTest>
#include <QTranslator>
#include <QTreeView>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "support/eventually.h"
#include "support/qt_screenshots.h"
#include "ui/account/zorvastringconstant.h"
#include "ui/app/zorvaappglobals.h"
#include "ui/devicetree/zorvadevicemanager.h"
#include "ui/setting/settingdevicetreemodel.h"
#include "ui/setting/settingdevicewidgettab.h"
#include "ui/setting/settingscanningdevicedelegate.h"
#include "util/crypto/kxwbuiltinsecrets.h"

namespace {

using Model = SettingDeviceTreeModel;

// What the row reads when the device refuses the login.
const std::string kWrongPasswordText = "认证失败";
// What it reads when the login passed and the bind went on: the peer camera offers no platform
// binding, which the core reports as a camera too old to add.
const std::string kPastTheLoginText =
    "网络摄像机版本较低，暂不支持添加，如果摄像机已接入网络硬盘录像机，建议直接添加硬盘录像机";

// How much of the image is near the colour.
double share(const QImage& image, const QColor& colour) {
    int near = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            near += std::abs(c.red() - colour.red()) + std::abs(c.green() - colour.green()) +
                                std::abs(c.blue() - colour.blue()) <
                            60
                        ? 1
                        : 0;
        }
    }
    return image.isNull() ? 0.0 : double(near) / (image.width() * image.height());
}

class AddDevicePanelPeerTest : public testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_EQ(uitest::startRealCore(), 0); }
    static void TearDownTestSuite() { EXPECT_EQ(uitest::stopRealCore(), 0); }
    void SetUp() override {
        ASSERT_TRUE(translator.load(QStringLiteral("ZorvaUtility_zh.qm"),
                                    QStringLiteral(":/ZorvaUtility"), QString(), QString()));
        QCoreApplication::installTranslator(&translator);
    }
    void TearDown() override { QCoreApplication::removeTranslator(&translator); }

    struct RowOutcome {
        size_t requests = 0;     // what the device peer saw
        bool addShown = true;    // the add button still painted
        bool boxEnabled = true;  // the row's check box
        std::string resultText;  // the failure's text; empty for a success
        QImage before;           // the add cell as painted before the click
        QImage cell;             // the result cell as painted
    };

    // Binds the device peer through a click on the panel row's "添加".
    RowOutcome bindThroughRow(const std::string& devicePassword) {
        RowOutcome outcome;
        devicepeer::DevicePeer device(
            {"--scrambled", devicepeer::scrambled(devicePassword.c_str())});
        EXPECT_TRUE(device.started());
        if (!device.started()) {
            return outcome;
        }
        SettingDeviceWidgetTab panel;
        panel.resize(1000, 600);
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

        // The scan page in sight, as after "添加设备" (without a scan of the network).
        for (const char* pages : {"controlStackedWidget", "listStackedWidget"}) {
            auto* stack = panel.findChild<QStackedWidget*>(QLatin1String(pages));
            EXPECT_NE(stack, nullptr) << pages;
            if (stack != nullptr) {
                stack->setCurrentIndex(SettingDeviceWidgetTab::kPageScan);
            }
        }
        QTreeView* view = panel.findChild<QTreeView*>(QStringLiteral("scanningTreeView"));
        EXPECT_NE(view, nullptr);
        if (view == nullptr) {
            return outcome;
        }
        auto* delegate = qobject_cast<SettingScanningDeviceDelegate*>(view->itemDelegate());
        EXPECT_NE(delegate, nullptr);
        // The delegate hits what it painted.
        const QModelIndex addCell = model->index(0, 5);
        outcome.before = view->viewport()->grab().toImage().copy(view->visualRect(addCell));
        const QRect button = delegate->addButtonRect(addCell);
        EXPECT_FALSE(button.isEmpty());
        EXPECT_EQ(ZorvaStringConstant::tr("ZORVAAPP_SETTING_ADD"), QStringLiteral("添加"));
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, button.center());
        EXPECT_NE(panel.bindRequestId(), 0u);
        EXPECT_TRUE(testenv::eventually(
            [&] {
                QCoreApplication::processEvents();
                return !model->cellData(0, 5, Model::kRoleEnabled).toBool();
            },
            120000));
        EXPECT_EQ(panel.loadingCount(), 0);
        EXPECT_TRUE(panel.isEnabled());
        outcome.boxEnabled = model->cellData(0, 0, Model::kRoleEnabled).toBool();
        outcome.addShown = model->cellData(0, 5, Model::kRoleEnabled).toBool();
        outcome.resultText = model->cellData(0, 5, Model::kRoleResultText).toString().toStdString();
        const QImage shown = view->viewport()->grab().toImage();
        outcome.cell = shown.copy(view->visualRect(addCell));
        outcome.requests = device.requests().size();
        return outcome;
    }

    QTranslator translator;
};

// With the device's password equal to the built-in default one the login passes and the bind
// goes on past it, to the peer's missing platform binding: the row shows that step's text. With
// another password it stops at the login: the row shows the login's failure. Either way the
// add button and the check box are gone and the password shows nowhere.
TEST_F(AddDevicePanelPeerTest, BindLogsInWithTheDefaultPassword) {
    const char* secret = KXWGetBuiltinSecret(KXW_SECRET_DEFAULT_DEVICE_PASSWORD);
    ASSERT_NE(secret, nullptr);
    const RowOutcome good = bindThroughRow(secret);
    const RowOutcome bad = bindThroughRow("other-pass9");
    EXPECT_GT(bad.requests, 0u);
    EXPECT_GT(good.requests, bad.requests);
    for (const RowOutcome* row : {&good, &bad}) {
        EXPECT_FALSE(row->addShown);
        EXPECT_FALSE(row->boxEnabled);
        EXPECT_EQ(row->resultText.find(secret), std::string::npos);
    }
    EXPECT_EQ(good.resultText, kPastTheLoginText);
    EXPECT_EQ(bad.resultText, kWrongPasswordText);
    // The painted cells: the blue "添加" before the click, none of it left after, and each its
    // own text.
    const QColor addBlue(0x33, 0xA0, 0xFF);
    EXPECT_GT(share(good.before, addBlue), 0.004);
    EXPECT_LT(share(good.cell, addBlue), 0.0005);
    EXPECT_LT(share(bad.cell, addBlue), 0.0005);
    EXPECT_NE(good.cell, bad.cell);
    EXPECT_FALSE(testenv::saveShot(good.cell, QStringLiteral("add_row_past_the_login")).isEmpty());
    EXPECT_FALSE(testenv::saveShot(bad.cell, QStringLiteral("add_row_refused")).isEmpty());
    EXPECT_FALSE(testenv::saveShot(good.before, QStringLiteral("add_row_before")).isEmpty());
}

}  // namespace
