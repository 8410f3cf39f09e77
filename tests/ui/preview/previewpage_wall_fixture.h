#pragma once

// The preview page over a wall controller whose players record what they are asked (a real
// window configuration in a temporary appconfig.db, a device list with one region), on the
// stand-in of the application API: what the page places, opens, closes and retries, and how its
// cells and tool bar follow.
// The core's headers come before Qt's, whose keyword macros would rename their fields.
#include "core/app/zorvaaccountcontext.h"
#include "support/appapidouble.h"
#include "tests/ui/videowall/windowcontroller_fakes.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QTimer>

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/eventually.h"
#include "tests/ui/client_resources.h"
#include "tests/ui/support/toasts.h"
#include "tests/ui/videowall/videowall_test_support.h"
#include "ui/app/zorvaappglobals.h"
#include "ui/devicetree/zorvadevicetreewidget.h"
#include "ui/kit/kxlistselectdialog.h"
#include "ui/preview/previewwidget.h"
#include "ui/videowall/videocellwidget.h"
#include "ui/videowall/videopagewidget.h"

namespace previewwalltest {

using uitest::AppApiDouble;
using walltest::FakePlayer;
using walltest::PlayerRegistry;
using walltest::TestWall;
using walltest::WallWorld;

template <class T = QWidget>
T* child(const QObject* parent, const char* name) {
    T* found = parent->findChild<T*>(QString::fromLatin1(name));
    EXPECT_NE(found, nullptr) << name;
    return found;
}

class PreviewWallTest : public testing::Test {
protected:
    static void SetUpTestSuite() {
        videowalltest::initClient();
        ZorvaAppGlobals* globals = ZorvaAppGlobals::instance();
        if (globals->appContext() == nullptr || *globals->appContext() == nullptr) {
            globals->init();
        }
    }
    void SetUp() override {
        api().reset();
        world = std::make_unique<WallWorld>();
        world->config->previewAutoSave = 1;
        wall = std::make_unique<TestWall>(1, &registry);
        world->attach(wall.get());
        api().coreObjects().deviceList = world->devices.get();
        api().coreObjects().account = &account;
        page = std::make_unique<PreviewWidget>();
        // The page binds the application's wall first; it must not stay that wall's delegate.
        if (ZorvaWindowController* global = ZorvaAppGlobals::instance()->previewController()) {
            global->SetDelegate(nullptr);
        }
        page->setWindowController(wall.get());
        grid = child<VideoPageWidget>(page.get(), "videoPageWidget");
        tree = child<ZorvaDeviceTreeWidget>(page.get(), "deviceTreeWidget");
        page->resize(1345, 767);
        page->show();
        settle();
    }
    void TearDown() override {
        uitest::dropToasts();
        page.reset();
        wall.reset();
        world.reset();
        api().reset();
    }
    static AppApiDouble& api() { return AppApiDouble::instance(); }
    static void settle() {
        for (int i = 0; i < 5; ++i) {
            QApplication::processEvents();
        }
    }
    // Tree entries "<prefix>0" .. "<prefix>n-1".
    void addDevices(const std::string& prefix, int n) {
        for (int i = 0; i < n; ++i) {
            world->addTreeDevice((prefix + std::to_string(i)).c_str());
        }
    }
    // Places devices straight into windows through the controller, as a saved wall would.
    void openIn(int window, const std::string& id) {
        world->addTreeDevice(id.c_str());
        ZorvaWindowConfig request;
        walltest::request(&request, id.c_str());
        ASSERT_EQ(static_cast<uint>(window),
                  wall->OpenDevice(request, static_cast<uint>(window), true));
    }
    ZorvaWindowInfo& windowInfo(int window) { return world->config->preview.Windows.Items[window]; }
    std::string deviceIn(int window) {
        const char* id = wall->GetWindowDeviceID(static_cast<uint>(window));
        return id != nullptr ? std::string(id) : std::string();
    }
    int usedWindows() {
        int n = 0;
        for (uint w = 0; w < 64; ++w) {
            n += wall->IsWindowAssigned(w) ? 1 : 0;
        }
        return n;
    }
    // The page's slot by name: the controller and the grid reach them so.
    void invoke(const char* slot, QGenericArgument a = QGenericArgument(),
                QGenericArgument b = QGenericArgument(), QGenericArgument c = QGenericArgument(),
                QGenericArgument d = QGenericArgument()) {
        ASSERT_TRUE(QMetaObject::invokeMethod(page.get(), slot, Qt::DirectConnection, a, b, c, d))
            << slot;
    }
    void windowStatus(int window, int status, int reason = 0, int error = 0) {
        invoke("slotWindowStatus", Q_ARG(uint, static_cast<uint>(window)), Q_ARG(int, status),
               Q_ARG(int, reason), Q_ARG(int, error));
    }
    VideoCellWidget* cell(int window) { return grid->cell(window); }

    PlayerRegistry registry;
    ZorvaAccountContext account;
    std::unique_ptr<WallWorld> world;
    std::unique_ptr<TestWall> wall;
    std::unique_ptr<PreviewWidget> page;
    VideoPageWidget* grid = nullptr;
    ZorvaDeviceTreeWidget* tree = nullptr;
};

}  // namespace previewwalltest
