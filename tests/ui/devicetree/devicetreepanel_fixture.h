#pragma once

// The device panel over the recording stand-in of the application API: a tree of the core's own
// node types in a real device list context, a test-owned cloud-storage cache, the compiled UI
// texts, and the device manager's signals to drive the loads as the manager would.
// The core's headers come before Qt's: Qt's "slots" macro would rename a field of them.
#include "devicetree/devicetree_fixture.h"
#include "net/cloudstorage/zorvacloudstorageindexcache.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QCoreApplication>
#include <QLabel>
#include <QStandardItem>
#include <QThread>
#include <QTimer>
#include <QTranslator>
#include <QTreeView>
#include <memory>

#include <gtest/gtest.h>

#include "support/appapidouble.h"
#include "support/qt_screenshots.h"
#include "support/toasts.h"
#include "tests/ui/client_resources.h"
#include "ui/app/zorvaappglobals.h"
#include "ui/devicetree/zorvadeviceitemdelegate.h"
#include "ui/devicetree/zorvadevicemanager.h"
#include "ui/devicetree/zorvadevicetreemodel.h"
#include "ui/devicetree/zorvadevicetreewidget.h"
#include "ui/kit/kxtoastdialog.h"
#include "ui/playback/selectstoragepositiondialog.h"

namespace devicetreetest {

constexpr int kWholeTree = 0x1;
constexpr int kOneNode = 0x2;
constexpr int kProjectNode = 0x100;
constexpr int kRegionNode = 0x200;

class PanelTest : public testing::Test {
protected:
    static void SetUpTestSuite() {
        initClientResources();
        initClientTranslations();
        ZorvaAppGlobals* globals = ZorvaAppGlobals::instance();
        if (globals->appContext() == nullptr || *globals->appContext() == nullptr) {
            globals->init();
        }
    }
    void SetUp() override {
        uitest::AppApiDouble::instance().reset();
        auto& core = uitest::AppApiDouble::instance().coreObjects();
        core.deviceList = &tree.context;
        core.cloudStorageCache = &cache;
        translator = std::make_unique<QTranslator>();
        ASSERT_TRUE(translator->load(QStringLiteral("ZorvaUtility_zh.qm"),
                                     QStringLiteral(":/ZorvaUtility"), QString(), QString()));
        QCoreApplication::installTranslator(translator.get());
        panel = std::make_unique<ZorvaDeviceTreeWidget>();
    }
    void TearDown() override {
        panel.reset();
        QCoreApplication::removeTranslator(translator.get());
        uitest::AppApiDouble::instance().reset();
    }

    ZorvaDeviceManager* manager() { return ZorvaAppGlobals::instance()->deviceManager(); }
    void setCloud(bool cloud) {
        uitest::AppApiDouble::instance().coreObjects().loginCloud = cloud ? 1 : 0;
    }

    // A whole load as the manager announces it: start, the tree ready, the end (and, on a cloud
    // login, the cloud-storage answer).
    void loadAll(int cloudResult = 0) {
        emit manager()->signalLoadDeviceStart();
        emit manager()->signalLoadRegion(QString(), 0, kWholeTree, 0);
        emit manager()->signalLoadDeviceStop(true);
        if (uitest::AppApiDouble::instance().coreObjects().loginCloud != 0) {
            emit manager()->signalGetCloudStorageInfo(cloudResult, 0);
        }
    }

    ZorvaDeviceTreeModel* model() { return panel->model(); }
    ZorvaDeviceItemDelegate* delegate() { return panel->delegate(); }
    QTreeView* view() { return panel->treeView(); }
    QModelIndex device(const QString& id) { return model()->findDeviceIndex(id); }
    QModelIndex region(const QString& id) { return model()->findRegionIndex(id); }
    QModelIndex project(const QString& id) { return model()->findProjectIndex(id); }
    int checkOf(const QModelIndex& index) { return index.data(kDeviceTreeCheckState).toInt(); }

    // Shows the panel with every row expanded and paints the view once, so that the delegate
    // holds the rectangles of every visible row.
    QImage showAndPaint(bool expandAll = true) {
        panel->resize(panel->width(), 733);
        panel->show();
        if (expandAll) {
            view()->expandAll();
        }
        QApplication::processEvents();
        return testenv::grabWidget(view()->viewport());
    }

    // The toast's text once the toast shows it (earlier toasts may still be queued).
    static bool toastShows(const QString& text) { return uitest::toastShows(text); }
    static void dropToasts() { uitest::dropToasts(); }

    TreeBuilder tree;
    ZorvaCloudStorageIndexCache cache;
    std::unique_ptr<QTranslator> translator;
    std::unique_ptr<ZorvaDeviceTreeWidget> panel;
};

}  // namespace devicetreetest
