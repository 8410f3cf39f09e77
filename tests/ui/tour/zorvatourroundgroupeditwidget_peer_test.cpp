// The tour-group editor on the real core, signed in to the simulated site: its tree loads the
// site's project and regions step by step through the core's own tasks, and a group of three
// cameras picked from it is saved into the store's tour-group list.
// The core's headers come before Qt's: Qt's "slots" macro would rename a field of them.
#include "core/store/zorvadevicelistcontext.h"
#include "core/store/zorvaregion.h"
#include "ui/devicetree/zorvadevicetreelock.h"
#include "ui/support/realcoresuite.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QStandardItem>
#include <QTest>
#include <QTreeView>

#include <gtest/gtest.h>

#include "support/qt_screenshots.h"
#include "ui/app/zorvaappglobals.h"
#include "ui/devicetree/zorvadeviceitemdelegate.h"
#include "ui/devicetree/zorvadevicemanager.h"
#include "ui/tour/zorvatourgroupdetailmodel.h"
#include "ui/tour/zorvatourgroupdevicetreemodel.h"
#include "ui/tour/zorvatourroundgroupeditwidget.h"
#include "support/gui_stall_detector.h"

namespace {

// The row scrolled into sight and painted, so that its delegate knows where its arrow and its
// check box are.
QModelIndex shown(QTreeView* view, const QModelIndex& index) {
    view->scrollTo(index);
    testenv::grabWidget(view->viewport());
    return index;
}

// A click as a person makes it, at the middle of a part of a row.
void clickAt(QTreeView* view, const QRect& part) {
    ASSERT_FALSE(part.isEmpty());
    ASSERT_TRUE(view->viewport()->rect().contains(part.center()));
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, part.center());
}

class TourEditorSiteTest : public uitest::RealCoreSuite {
protected:
    static ZorvaDeviceManager* manager() { return ZorvaAppGlobals::instance()->deviceManager(); }
};

TEST_F(TourEditorSiteTest, TreeLoadsFromTheSiteAndAGroupOfThreeIsSaved) {
    testenv::allowStall(600, "the site's tree is sorted as it loads, each level's rows moved",
                        "ZorvaDeviceTreeModel::sortChildrenDeep");
    uitest::SimulatedSiteServer server;
    ASSERT_TRUE(server.ready()) << server.site().output();
    ASSERT_EQ(signIn(server.site().account(), server.site().password()), 0);

    // The current project as the device panel makes it: the project list, then its regions.
    std::vector<bool> projectStops;
    std::vector<bool> deviceStops;
    // The manager lives as long as the process and loads again in later cases: the connections
    // end with this case, before the two lists do.
    QObject watch;
    QObject::connect(manager(), &ZorvaDeviceManager::signalLoadProjectStop, &watch,
                     [&](bool ok) { projectStops.push_back(ok); });
    QObject::connect(manager(), &ZorvaDeviceManager::signalLoadDeviceStop, &watch,
                     [&](bool ok) { deviceStops.push_back(ok); });
    manager()->loadProjectList();
    ASSERT_TRUE(pumpUntil([&] { return !projectStops.empty(); }));
    const QString projectId = QStringLiteral("5f3c9a7e21d84b06a1c2e3f4d5b6a7c8");
    manager()->loadRegionList(projectId);
    ASSERT_TRUE(pumpUntil([&] { return !deviceStops.empty(); }));

    ZorvaTourRoundGroupEditWidget editor;
    QSignalSpy stops(manager(), &ZorvaDeviceManager::signalLoadDeviceForTourGroupStop);
    QSignalSpy steps(manager(), &ZorvaDeviceManager::signalLoadRegionForTourGroup);
    editor.beginEdit(0, -1);
    ASSERT_TRUE(pumpUntil([&] { return stops.count() > 0; }));
    EXPECT_GE(steps.count(), 1);
    auto* tree = editor.findChild<QWidget*>(QStringLiteral("widgetToAdd"));
    ASSERT_NE(tree, nullptr);
    EXPECT_TRUE(tree->isEnabled());
    ZorvaTourGroupDeviceTreeModel* model = editor.treeModel();
    auto* view = editor.findChild<QTreeView*>(QStringLiteral("treeViewToAdd"));
    ASSERT_NE(view, nullptr);
    ZorvaDeviceItemDelegate* delegate = editor.treeDelegate();
    editor.resize(900, 700);
    editor.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&editor));

    // The site's load brings both regions whole. "Warehouse" is made a region whose content was
    // never fetched, as a stored tree leaves it, and the tree rebuilt: its arrow must fetch it.
    {
        ZorvaDeviceListContext* store = ZorvaAppGetDeviceListContext(context());
        ZorvaDeviceTreeLock lock(store);
        ASSERT_TRUE(lock.locked());
        ZorvaRegion* warehouse = store->FindRegion("102", 0);
        ASSERT_NE(warehouse, nullptr);
        for (int32_t i = 0; i < warehouse->GetDeviceCount(); ++i) {
            store->RemoveDevice(warehouse->GetDeviceList()->GetAt(i)->pcDeviceID, 0);
        }
        warehouse->ClearDevices();
        warehouse->HasLoaded = 0;
        warehouse->HasChildren = 1;
    }
    editor.slotLoadRegionList(QString(), 0, 0x1, 0);
    ASSERT_FALSE(model->findRegionIndex(QStringLiteral("102")).data(kDeviceTreeLoaded).toBool());

    // Regions not loaded yet are opened by their arrow: the answer expands them.
    int arrows = 0;
    for (const char* id : {"101", "102"}) {
        const QModelIndex region = model->findRegionIndex(QString::fromLatin1(id));
        ASSERT_TRUE(region.isValid()) << id;
        if (!region.data(kDeviceTreeLoaded).toBool()) {
            ++arrows;
            clickAt(view, delegate->dropRect(shown(view, region)));
            ASSERT_TRUE(pumpUntil([&] {
                return !model->findRegionIndex(QString::fromLatin1(id))
                            .data(kDeviceTreeLoading)
                            .toBool();
            })) << id;
            const QModelIndex opened = model->findRegionIndex(QString::fromLatin1(id));
            EXPECT_TRUE(view->isExpanded(opened)) << id;
        }
    }
    EXPECT_GE(arrows, 1);
    ASSERT_TRUE(model->findDeviceIndex(QStringLiteral("1000000000000001")).isValid());
    ASSERT_TRUE(model->findDeviceIndex(QStringLiteral("2001")).isValid());

    // Three cameras of the site, moved in and saved.
    int picked = 0;
    for (QStandardItem* item : model->getDeviceItems(model->findProjectIndex(projectId), true)) {
        if (picked == 3) {
            break;
        }
        clickAt(view, delegate->checkRect(shown(view, item->index())));
        ++picked;
    }
    ASSERT_EQ(picked, 3);
    QTest::mouseClick(editor.findChild<QPushButton*>(QStringLiteral("btnMoveIn")), Qt::LeftButton);
    ASSERT_EQ(editor.addedModel()->rowCount(), 3);
    auto* groupName = editor.findChild<QLineEdit*>(QStringLiteral("lineEditGroupName"));
    ASSERT_NE(groupName, nullptr);
    QTest::mouseClick(groupName, Qt::LeftButton);
    QTest::keyClick(groupName, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(groupName, QStringLiteral("depot round"));
    ASSERT_EQ(groupName->text(), QStringLiteral("depot round"));
    QSignalSpy saved(&editor, &ZorvaTourRoundGroupEditWidget::signalSave);
    QTest::mouseClick(editor.findChild<QPushButton*>(QStringLiteral("btnSave")), Qt::LeftButton);
    ASSERT_EQ(saved.count(), 1);
    EXPECT_EQ(saved.first().at(0).toInt(), 0);

    ZorvaDeviceListContext* store = ZorvaAppGetDeviceListContext(context());
    store->LockTourGroups();
    KXArrayList<KXWZorvaTourGroup_s>* list = store->GetTourGroupList();
    KXWZorvaTourGroup_s* group =
        list != nullptr && list->count > 0 ? list->Get(list->count - 1) : nullptr;
    const bool found = group != nullptr;
    const int id = found ? group->deviceGroupId : 0;
    const int size = found ? group->deviceGroupSize : 0;
    const std::string name = found ? group->deviceGroupName : "";
    const std::string project =
        found && group->devices.count > 0 ? group->devices.Get(0)->projectName : "";
    store->UnlockTourGroups();
    ASSERT_TRUE(found);
    EXPECT_EQ(id, -1);
    EXPECT_EQ(size, 3);
    EXPECT_EQ(name, "depot round");
    EXPECT_EQ(project, "Harbour Depot/");
}

}  // namespace
