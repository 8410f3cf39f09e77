#pragma once

// The tour-group editor over the recording stand-in of the application API: a region tree of the
// core's own node types and a seeded tour-group list in a real device list context, the compiled
// UI texts, and the device manager's signals to drive the tree's load as the manager would.
// The core's headers come before Qt's: Qt's "slots" macro would rename a field of them.
#include "comm/server/kxwzorvarecords.h"
#include "devicetree/devicetree_fixture.h"

#include <QApplication>
#include <QCoreApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <QStandardItem>
#include <QTest>
#include <QThread>
#include <QTranslator>
#include <QTreeView>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/appapidouble.h"
#include "support/qt_screenshots.h"
#include "support/toasts.h"
#include "tests/ui/client_resources.h"
#include "ui/app/zorvaappglobals.h"
#include "ui/devicetree/zorvadeviceitemdelegate.h"
#include "ui/devicetree/zorvadevicemanager.h"
#include "ui/kit/kxtoastdialog.h"
#include "ui/tour/zorvatourgroupdetailheaderview.h"
#include "ui/tour/zorvatourgroupdetailmodel.h"
#include "ui/tour/zorvatourgroupdevicetreemodel.h"
#include "ui/tour/zorvatourroundgroupeditwidget.h"

namespace tourtest {

constexpr int kWholeTree = 0x1;
constexpr int kOneNode = 0x2;
constexpr int kNodeUpdated = 0x8;
constexpr int kProjectNode = 0x100;
constexpr int kRegionNode = 0x200;

struct GroupDevice {
    std::string id;
    std::string name;
    int order;
};

// Puts a group into the store's list under its lock.
inline void seedGroup(ZorvaDeviceListContext* context, int id, const std::string& name, int windows,
                      int interval, const std::vector<GroupDevice>& devices) {
    auto* group = new KXWZorvaTourGroup_s;
    group->deviceGroupId = id;
    KXWZorvaCopyText(group->deviceGroupName, name.c_str());
    group->screenCount = windows;
    group->touringInterval = interval;
    group->deviceGroupSize = static_cast<int32_t>(devices.size());
    for (const GroupDevice& d : devices) {
        auto* entry = new KXWZorvaTourGroupDevice_s{};
        KXWZorvaCopyText(entry->devId, d.id.c_str());
        KXWZorvaCopyText(entry->deviceName, d.name.c_str());
        KXWZorvaCopyText(entry->projectName, "P p1/");
        KXWZorvaCopyText(entry->regionName, "R r1/");
        entry->orderId = d.order;
        group->devices.Add(entry);
    }
    context->LockTourGroups();
    context->GetTourGroupList()->Add(group);
    context->UnlockTourGroups();
}

class EditorTest : public testing::Test {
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
        uitest::AppApiDouble::instance().coreObjects().deviceList = &tree.context;
        translator = std::make_unique<QTranslator>();
        ASSERT_TRUE(translator->load(QStringLiteral("ZorvaUtility_zh.qm"),
                                     QStringLiteral(":/ZorvaUtility"), QString(), QString()));
        QCoreApplication::installTranslator(translator.get());
        editor = std::make_unique<ZorvaTourRoundGroupEditWidget>();
        editor->resize(939, 593);
    }
    void TearDown() override {
        editor.reset();
        QCoreApplication::removeTranslator(translator.get());
        uitest::AppApiDouble::instance().reset();
    }

    ZorvaDeviceManager* manager() { return ZorvaAppGlobals::instance()->deviceManager(); }
    // The whole tree as the manager announces it, then the end of the load.
    void loadTree() {
        emit manager()->signalLoadRegionForTourGroup(QString(), 0, kWholeTree, 0);
        emit manager()->signalLoadDeviceForTourGroupStop(true);
    }

    template <typename T>
    T* child(const char* name) {
        T* found = editor->findChild<T*>(QString::fromLatin1(name));
        EXPECT_NE(found, nullptr) << name;
        return found;
    }
    QTreeView* treeView() { return child<QTreeView>("treeViewToAdd"); }
    QTreeView* addedView() { return child<QTreeView>("treeViewAdded"); }
    QPushButton* button(const char* name) { return child<QPushButton>(name); }
    QLineEdit* nameField() { return child<QLineEdit>("lineEditGroupName"); }
    QLineEdit* intervalField() { return child<QLineEdit>("lineEditTimeInterval"); }
    QString label(const char* name) { return child<QLabel>(name)->text(); }
    int page() { return child<QStackedWidget>("stackedWidgetEdit")->currentIndex(); }

    ZorvaTourGroupDeviceTreeModel* treeModel() { return editor->treeModel(); }
    ZorvaTourGroupDetailModel* added() { return editor->addedModel(); }
    QModelIndex device(const QString& id) { return treeModel()->findDeviceIndex(id); }
    QModelIndex region(const QString& id) { return treeModel()->findRegionIndex(id); }
    QModelIndex project(const QString& id) { return treeModel()->findProjectIndex(id); }
    bool hidden(const QModelIndex& index) {
        return treeView()->isRowHidden(index.row(), index.parent());
    }
    QString addedId(int row) { return added()->index(row, 0).data(258).toString(); }
    int addedOrder(int row) { return added()->index(row, 0).data(261).toInt(); }
    // Checks a row of the added list as its delegate does, and tells the editor.
    void checkAdded(int row) {
        added()->setData(added()->index(row, 0), 2, 260);
        editor->slotAddedItemCheckBoxClick(added()->index(row, 0));
    }

    // Shows the editor with every tree row expanded and paints it, so that the delegates hold
    // the rectangles of every visible row.
    QImage showAndPaint() {
        editor->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(editor.get()));
        treeView()->expandAll();
        QApplication::processEvents();
        editor->repaint();
        return testenv::grabWidget(editor.get());
    }

    static bool toastShows(const QString& text) { return uitest::toastShows(text); }
    static void dropToasts() { uitest::dropToasts(); }

    devicetreetest::TreeBuilder tree;
    std::unique_ptr<QTranslator> translator;
    std::unique_ptr<ZorvaTourRoundGroupEditWidget> editor;
};

}  // namespace tourtest
