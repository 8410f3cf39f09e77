// The device panel offscreen over the stand-in: the load states, the reopened nodes, the
// on-demand node load, the preview and playback limits, the quick-operation menu, the search,
// the cloud-storage roles, the region picker and the playback list.
#include "devicetree/devicetreepanel_fixture.h"

#include <QAction>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTest>
#include <chrono>
#include <cstring>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include "support/eventually.h"
#include "ui/kit/kxloadingbutton.h"

namespace {

using devicetreetest::kOneNode;
using devicetreetest::kProjectNode;
using devicetreetest::kRegionNode;
using devicetreetest::kWholeTree;
using devicetreetest::PanelTest;
using uitest::AppApiDouble;

class DeviceTreeWidgetTest : public PanelTest {
protected:
    // p1 { r1 { 20 devices a00..a19 }, r2 { b0, b1, r3 { c0 } } }, p2 { r4 (not loaded) }
    void buildTree() {
        p1 = tree.project("p1", 1, 1);
        r1 = tree.region("r1", p1, 1, 1);
        for (int i = 0; i < 20; ++i) {
            tree.device(r1, QStringLiteral("a%1").arg(i, 2, 10, QChar('0')).toStdString());
        }
        r2 = tree.region("r2", p1, 2, 1);
        tree.device(r2, "b0", 3, 1, {{1, "s1", "A"}, {1, "s2", "B"}});
        tree.device(r2, "b1", 3, 0, {{4, "s4", "C"}});
        r3 = tree.region("r3", p1, 1, 2, 3, r2);
        tree.device(r3, "c0");
        p2 = tree.project("p2", 2, 1);
        r4 = tree.region("r4", p2, 1, 1, 3, nullptr, false);
        r4->HasChildren = 1;
    }
    void clickCheck(const QModelIndex& index) { panel->slotClickCheck(index); }
    int checkedCount() { return panel->getCheckedPlaybackDevices()->GetCount(); }
    // True when another thread takes the tree lock within 5 s (and gives it back).
    bool lockIsFree() {
        auto result = std::make_shared<std::promise<bool>>();
        std::future<bool> taken = result->get_future();
        ZorvaDeviceListContext* context = &tree.context;
        // Detached: a lock left held would block it for good, and the test must still end.
        std::thread([context, result] {
            const int code = context->LockTree();
            if (code == 0) {
                context->UnlockTree();
            }
            result->set_value(code == 0);
        }).detach();
        return taken.wait_for(std::chrono::seconds(5)) == std::future_status::ready && taken.get();
    }

    ZorvaProject* p1 = nullptr;
    ZorvaProject* p2 = nullptr;
    ZorvaRegion* r1 = nullptr;
    ZorvaRegion* r2 = nullptr;
    ZorvaRegion* r3 = nullptr;
    ZorvaRegion* r4 = nullptr;
};

TEST_F(DeviceTreeWidgetTest, LoadStatesOfAPrivateLogin) {
    // Start: page 0, spinning and disabled; a private end without rows: page 1 "暂无监控区域";
    // the next start shows the tree page again.
    setCloud(false);
    emit manager()->signalLoadDeviceStart();
    EXPECT_EQ(panel->stackedWidget()->currentIndex(), 0);
    EXPECT_TRUE(panel->refreshButton()->isLoading());
    EXPECT_FALSE(panel->refreshButton()->isEnabled());
    emit manager()->signalLoadRegion(QString(), 0, kWholeTree, 0);
    EXPECT_TRUE(panel->refreshButton()->isLoading());
    emit manager()->signalLoadDeviceStop(true);
    EXPECT_FALSE(panel->refreshButton()->isLoading());
    EXPECT_TRUE(panel->refreshButton()->isEnabled());
    EXPECT_EQ(panel->stackedWidget()->currentIndex(), 1);
    auto* label = panel->stackedWidget()->currentWidget()->findChild<QLabel*>("label");
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->text(), QStringLiteral("暂无监控区域"));
    emit manager()->signalLoadDeviceStart();
    EXPECT_EQ(panel->stackedWidget()->currentIndex(), 0);

    buildTree();
    emit manager()->signalLoadRegion(QString(), 0, kWholeTree, 0);
    emit manager()->signalLoadDeviceStop(false);
    EXPECT_EQ(panel->stackedWidget()->currentIndex(), 0);
    EXPECT_EQ(model()->rowCount(), 2);
    EXPECT_TRUE(delegate()->showDeviceCount());
}

TEST_F(DeviceTreeWidgetTest, CloudEndKeepsSpinningUntilTheCloudStorageAnswer) {
    // A cloud account never shows page 1; the button idles only after the cloud-storage answer.
    setCloud(true);
    emit manager()->signalLoadDeviceStart();
    emit manager()->signalLoadRegion(QString(), 0, kWholeTree, 0);
    emit manager()->signalLoadDeviceStop(true);
    EXPECT_TRUE(panel->refreshButton()->isLoading());
    EXPECT_EQ(panel->stackedWidget()->currentIndex(), 0);
    EXPECT_TRUE(delegate()->loginCloud());
    emit manager()->signalGetCloudStorageInfo(0, 0);
    EXPECT_FALSE(panel->refreshButton()->isLoading());
    EXPECT_TRUE(panel->refreshButton()->isEnabled());
    EXPECT_EQ(panel->stackedWidget()->currentIndex(), 0);
}

TEST_F(DeviceTreeWidgetTest, TreeLockIsGivenBackOnEveryPath) {
    // After each kind of partial result, node not found included, another thread takes the lock.
    buildTree();
    struct Case {
        QString id;
        int flags;
    };
    const Case cases[] = {
        {"", kWholeTree},
        {"r2", kOneNode | kRegionNode},
        {"nope", kOneNode | kRegionNode},
        {"p2", kOneNode | kProjectNode},
        {"nope", kOneNode | kProjectNode},
        {"r3", 0x8 | kRegionNode},
        {"nope", 0x8 | kRegionNode},
        {"x", 0},
    };
    for (const Case& c : cases) {
        emit manager()->signalLoadRegion(c.id, 0, c.flags, 0);
        EXPECT_TRUE(lockIsFree()) << c.id.toStdString() << " " << c.flags;
        emit manager()->signalSetSpecialRegion(c.id, 0, c.flags, 0);
        EXPECT_TRUE(lockIsFree()) << "special " << c.id.toStdString() << " " << c.flags;
    }
}

TEST_F(DeviceTreeWidgetTest, FullReloadReopensExactlyTheOpenNodesOnce) {
    // P1 and R3 open before a full reload -> exactly P1 and R3 open after it.
    buildTree();
    loadAll();
    view()->collapseAll();
    view()->expand(project("p1"));
    view()->expand(region("r3"));
    loadAll();
    QStringList open;
    for (const QModelIndex& index :
         {project("p1"), project("p2"), region("r1"), region("r2"), region("r3"), region("r4")}) {
        if (view()->isExpanded(index)) {
            open << index.data(kDeviceTreeName).toString();
        }
    }
    EXPECT_EQ(open, (QStringList{"P p1", "R r3"}));
    // Each was taken once: a further node load of r2 does not reopen anything else.
    view()->collapse(region("r3"));
    emit manager()->signalLoadRegion("r2", 0, 0x8 | kRegionNode, 0);
    EXPECT_FALSE(view()->isExpanded(region("r3")));
}

TEST_F(DeviceTreeWidgetTest, UnloadedNodeLoadsOnItsArrowAndTheAnswerOpensIt) {
    // Spinner and a node load with (id, 0x200); the answer toggles the node and stops the spinner.
    buildTree();
    loadAll();
    showAndPaint();
    view()->collapse(region("r1"));
    showAndPaint(false);
    AppApiDouble::instance().clearCalls();
    const QModelIndex r4index = region("r4");
    ASSERT_TRUE(r4index.isValid());
    ASSERT_FALSE(delegate()->dropRect(r4index).isNull());
    QTest::mouseClick(view()->viewport(), Qt::LeftButton, Qt::NoModifier,
                      delegate()->dropRect(r4index).center());
    EXPECT_TRUE(region("r4").data(kDeviceTreeLoading).toBool());
    const auto calls = AppApiDouble::instance().callsOf("ZorvaAppLoadUserSpecifiedRegions");
    ASSERT_EQ(calls.size(), 1u);
    ASSERT_GE(calls[0].arguments.size(), 2u);
    EXPECT_EQ(calls[0].arguments[0], "r4");
    EXPECT_EQ(calls[0].arguments[1], std::to_string(0x200));

    // The core loads the node; the manager answers.
    tree.device(r4, "e0");
    r4->HasLoaded = 1;
    const bool wasOpen = view()->isExpanded(region("r4"));
    emit manager()->signalSetSpecialRegion("r4", 0, kRegionNode, 0);
    EXPECT_NE(view()->isExpanded(region("r4")), wasOpen);
    EXPECT_FALSE(region("r4").data(kDeviceTreeLoading).toBool());
    EXPECT_TRUE(device("e0").isValid());
    // Loaded now: the arrow toggles without a request.
    AppApiDouble::instance().clearCalls();
    panel->slotClickDrop(region("r4"));
    EXPECT_EQ(view()->isExpanded(region("r4")), wasOpen);
    EXPECT_TRUE(AppApiDouble::instance().callsOf("ZorvaAppLoadUserSpecifiedRegions").empty());
}

TEST_F(DeviceTreeWidgetTest, FailedNodeLoadStopsTheSpinnerSaysSoAndRetries) {
    // The arrow of an unloaded region whose load fails (answered -2 through the manager) or is
    // not taken (-4): the spinner stops, the failure shows, the node stays closed and unloaded,
    // and the next click asks again. A load handed to the running one (-3) keeps spinning.
    struct Row {
        const char* name;
        int submitted;  // what the submit returns
        int answered;   // the node load's result, when one comes
        bool spinsOn;
    };
    const Row rows[] = {{"answered -2", 0, -2, false},
                        {"refused -4", -4, 0, false},
                        {"handed over -3", -3, 0, true}};
    buildTree();
    loadAll();
    showAndPaint();
    view()->collapse(region("r1"));
    showAndPaint(false);
    AppApiDouble& api = AppApiDouble::instance();
    api.storeText(41, -2, 0, "网络连接失败");
    int code = 0;
    int type = 0;
    const QString refusedText = ZorvaAppGlobals::instance()->errorText(-4, &code, &type);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        dropToasts();
        api.clearCalls();
        if (row.submitted != 0) {
            api.scriptSubmit("ZorvaAppLoadUserSpecifiedRegions", row.submitted, 0x01BB0001u);
        }
        const bool wasOpen = view()->isExpanded(region("r4"));
        QTest::mouseClick(view()->viewport(), Qt::LeftButton, Qt::NoModifier,
                          delegate()->dropRect(region("r4")).center());
        ASSERT_EQ(api.callsOf("ZorvaAppLoadUserSpecifiedRegions").size(), 1u);
        if (row.submitted == 0) {
            EXPECT_TRUE(region("r4").data(kDeviceTreeLoading).toBool());
            ASSERT_EQ(api.postResult(api.lastRequestId(), row.answered, 41, -1, "r4"), 0);
            ASSERT_TRUE(testenv::eventually([&] {
                QApplication::processEvents();
                return !region("r4").data(kDeviceTreeLoading).toBool();
            })) << "the spinner of r4 still runs after its failed load";
            EXPECT_TRUE(toastShows(QStringLiteral("网络连接失败")));
        } else if (!row.spinsOn) {
            EXPECT_FALSE(region("r4").data(kDeviceTreeLoading).toBool());
            EXPECT_TRUE(
                toastShows(refusedText.isEmpty() ? QStringLiteral("加载失败") : refusedText));
        } else {
            EXPECT_TRUE(region("r4").data(kDeviceTreeLoading).toBool());
            // The running load brings the node later; here it is given up by hand.
            model()->setData(region("r4"), false, kDeviceTreeLoading);
        }
        EXPECT_EQ(view()->isExpanded(region("r4")), wasOpen);
        EXPECT_FALSE(region("r4").data(kDeviceTreeLoaded).toBool());
        // Asked again on the next click.
        api.clearCalls();
        panel->slotClickDrop(region("r4"));
        EXPECT_EQ(api.callsOf("ZorvaAppLoadUserSpecifiedRegions").size(), 1u);
        EXPECT_TRUE(region("r4").data(kDeviceTreeLoading).toBool());
        model()->setData(region("r4"), false, kDeviceTreeLoading);
    }
    dropToasts();
}

TEST_F(DeviceTreeWidgetTest, TwoNodesLoadingAtOnceEachStopOnTheirOwnAnswer) {
    // r4's arrow, then r5's, before either answer came: whatever each answer is and in whichever
    // order they come, each row's spinner stops on its own answer; a good one opens its row.
    struct Case {
        const char* name;
        int code4;
        int code5;
        bool r5First;
    };
    const Case cases[] = {{"both answered -2", -2, -2, false},
                          {"both loaded", 0, 0, false},
                          {"r5 loaded first, r4 failed", -2, 0, true}};
    buildTree();
    ZorvaRegion* r5 = tree.region("r5", p2, 2, 1, 3, nullptr, false);
    r5->HasChildren = 1;
    // What the core has when a load of either node succeeds.
    tree.device(r4, "e0");
    tree.device(r5, "f0");
    loadAll();
    showAndPaint();
    view()->collapse(region("r1"));
    showAndPaint(false);
    AppApiDouble& api = AppApiDouble::instance();
    api.storeText(41, -2, 0, "网络连接失败");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        dropToasts();
        for (const char* id : {"r4", "r5"}) {
            view()->collapse(region(id));
        }
        panel->slotClickDrop(region("r4"));
        const uint32_t id4 = api.lastRequestId();
        panel->slotClickDrop(region("r5"));
        const uint32_t id5 = api.lastRequestId();
        ASSERT_NE(id4, id5);
        EXPECT_TRUE(region("r4").data(kDeviceTreeLoading).toBool());
        EXPECT_TRUE(region("r5").data(kDeviceTreeLoading).toBool());
        auto answer = [&](uint32_t id, int code, const char* node) {
            ASSERT_EQ(code < 0 ? api.postResult(id, code, 41, -1, "r")
                               : api.postResult(id, code, kRegionNode | kOneNode, -1, node),
                      0);
        };
        if (c.r5First) {
            answer(id5, c.code5, "r5");
            answer(id4, c.code4, "r4");
        } else {
            answer(id4, c.code4, "r4");
            answer(id5, c.code5, "r5");
        }
        ASSERT_TRUE(testenv::eventually([&] {
            QApplication::processEvents();
            return !region("r4").data(kDeviceTreeLoading).toBool() &&
                   !region("r5").data(kDeviceTreeLoading).toBool();
        })) << "r4 spins: "
            << region("r4").data(kDeviceTreeLoading).toBool()
            << ", r5 spins: " << region("r5").data(kDeviceTreeLoading).toBool();
        EXPECT_EQ(view()->isExpanded(region("r4")), c.code4 == 0);
        EXPECT_EQ(view()->isExpanded(region("r5")), c.code5 == 0);
    }
    dropToasts();
}

TEST_F(DeviceTreeWidgetTest, NodeAnswerActsOnlyInTheTreeThatAsked) {
    // The preview, playback and add-device trees all hear every node answer: only the tree whose
    // row waited for it shows a failure (one toast, not one per tree) or opens the row; a
    // failure no tree waited for shows nothing.
    buildTree();
    ZorvaDeviceTreeWidget playback;
    playback.setTreeMode(0);
    ZorvaDeviceTreeWidget picker;
    picker.setTreeMode(2);
    loadAll();
    AppApiDouble& api = AppApiDouble::instance();
    api.storeText(41, -2, 0, "网络连接失败");
    KXToastDialog* toast = KXToastDialog::instance();
    auto closedInOthers = [&] {
        for (ZorvaDeviceTreeWidget* other : {&playback, &picker}) {
            const QModelIndex row = other->model()->findRegionIndex(QStringLiteral("r4"));
            if (!row.isValid() || other->treeView()->isExpanded(row) ||
                row.data(kDeviceTreeLoading).toBool()) {
                return false;
            }
        }
        return true;
    };
    ASSERT_TRUE(closedInOthers());

    // A failure: the asking tree's spinner stops and one toast says so.
    dropToasts();
    panel->slotClickDrop(region("r4"));
    ASSERT_EQ(api.postResult(api.lastRequestId(), -2, 41, -1, "r4"), 0);
    ASSERT_TRUE(testenv::eventually([&] {
        QApplication::processEvents();
        return !region("r4").data(kDeviceTreeLoading).toBool();
    }));
    EXPECT_TRUE(toastShows(QStringLiteral("网络连接失败")));
    EXPECT_EQ(toast->queuedCount(), 0) << "a toast per tree";
    EXPECT_TRUE(closedInOthers());

    // A failure that no tree waited for (its rows were given up): no toast at all.
    dropToasts();
    emit manager()->signalSetSpecialRegion(QStringLiteral("r4"), -2, 41, -1);
    EXPECT_FALSE(toast->isVisible());
    EXPECT_EQ(toast->queuedCount(), 0);

    // A good answer opens the asking tree's row only.
    tree.device(r4, "e0");
    r4->HasLoaded = 1;
    panel->slotClickDrop(region("r4"));
    ASSERT_EQ(api.postResult(api.lastRequestId(), 0, kRegionNode | kOneNode, -1, "r4"), 0);
    ASSERT_TRUE(testenv::eventually([&] {
        QApplication::processEvents();
        return !region("r4").data(kDeviceTreeLoading).toBool();
    }));
    EXPECT_TRUE(view()->isExpanded(region("r4")));
    EXPECT_TRUE(closedInOthers());
    dropToasts();
}

TEST_F(DeviceTreeWidgetTest, PreviewLimitOfSixtyFour) {
    // With 64 open, a click on a 65th shows the toast and emits nothing; an open device emits.
    for (int i = 0; i < 65; ++i) {
        if (i == 0) {
            p1 = tree.project("p1", 1, 1);
            r1 = tree.region("r1", p1, 1, 1);
        }
        tree.device(r1, QStringLiteral("v%1").arg(i, 2, 10, QChar('0')).toStdString());
    }
    panel->setTreeMode(1);
    loadAll();
    QStringList first;
    for (int i = 0; i < 64; ++i) {
        first << QStringLiteral("v%1").arg(i, 2, 10, QChar('0'));
    }
    panel->setDevicesOpened(first, true);
    EXPECT_EQ(panel->getOpenedDeviceIDs(), first);
    dropToasts();
    QSignalSpy clicked(panel.get(), &ZorvaDeviceTreeWidget::signalClickDevice);
    panel->slotClickTreeItem(device("v64"));
    EXPECT_TRUE(toastShows(QStringLiteral("最多预览64个画面")));
    EXPECT_EQ(clicked.count(), 0);
    EXPECT_FALSE(device("v64").data(kDeviceTreeOpened).toBool());
    panel->slotClickTreeItem(device("v03"));
    ASSERT_EQ(clicked.count(), 1);
    EXPECT_EQ(clicked.at(0).at(0).toString(), "v03");
    // Below the limit a click marks the device open and emits it.
    panel->setDevicesOpened({"v00"}, false);
    panel->slotClickTreeItem(device("v64"));
    EXPECT_EQ(clicked.count(), 2);
    EXPECT_TRUE(device("v64").data(kDeviceTreeOpened).toBool());
    // Disabled in mode 1: nothing.
    panel->setTreeEnabled(false);
    panel->slotClickTreeItem(device("v00"));
    EXPECT_EQ(clicked.count(), 2);
    dropToasts();
}

TEST_F(DeviceTreeWidgetTest, PlaybackLimitOfSixteen) {
    // With 10 checked elsewhere, a region of 20 unchecked checks 6 more, then the toast; the
    // 17th box shows the toast too; a partly checked row unchecks; 17 ids from outside check 16.
    p1 = tree.project("p1", 1, 1);
    ZorvaRegion* ra = tree.region("ra", p1, 1, 1);
    ZorvaRegion* rb = tree.region("rb", p1, 2, 1);
    auto name = [](char kind, int i) {
        return QStringLiteral("%1%2").arg(kind).arg(i, 2, 10, QChar('0'));
    };
    for (int i = 0; i < 20; ++i) {
        tree.device(ra, name('a', i).toStdString());
    }
    for (int i = 0; i < 10; ++i) {
        tree.device(rb, name('b', i).toStdString());
    }
    panel->setTreeMode(0);
    loadAll();
    dropToasts();
    clickCheck(region("rb"));
    EXPECT_EQ(checkedCount(), 10);
    clickCheck(region("ra"));
    EXPECT_EQ(checkedCount(), 16);
    EXPECT_EQ(checkOf(device("a05")), 3);
    EXPECT_EQ(checkOf(device("a06")), 1);
    EXPECT_EQ(checkOf(region("ra")), 2);
    EXPECT_TRUE(toastShows(QStringLiteral("最多回放16个监控通道")));
    dropToasts();

    clickCheck(device("a19"));
    EXPECT_EQ(checkOf(device("a19")), 1);
    EXPECT_EQ(checkedCount(), 16);
    EXPECT_TRUE(toastShows(QStringLiteral("最多回放16个监控通道")));
    dropToasts();

    clickCheck(region("ra"));
    EXPECT_EQ(checkOf(region("ra")), 1);
    EXPECT_EQ(checkedCount(), 10);
    clickCheck(device("a19"));
    EXPECT_EQ(checkOf(device("a19")), 3);
    clickCheck(device("a19"));
    EXPECT_EQ(checkOf(device("a19")), 1);

    clickCheck(region("rb"));
    ASSERT_EQ(checkedCount(), 0);
    QStringList ids;
    for (int i = 0; i < 17; ++i) {
        ids << name('a', i);
    }
    panel->setDevicesChecked(ids, true);
    EXPECT_EQ(checkedCount(), 16);
    EXPECT_EQ(checkOf(device("a15")), 3);
    EXPECT_EQ(checkOf(device("a16")), 1);
    EXPECT_TRUE(toastShows(QStringLiteral("最多回放16个监控通道")));
    panel->setDevicesChecked({"a00", "a01"}, false);
    EXPECT_EQ(checkedCount(), 14);
    dropToasts();
}

TEST_F(DeviceTreeWidgetTest, StorageChoiceChecksWithinTheLimit) {
    // The popup's choice sets the current storage and checks the device, but never a 17th.
    buildTree();
    panel->setTreeMode(0);
    loadAll();
    dropToasts();
    panel->slotClickStorage(device("b0"));
    EXPECT_EQ(panel->storagePopup()->deviceId(), "b0");
    panel->storagePopup()->hide();
    panel->slotCurrentStorageChanged("b0", "s2");
    EXPECT_EQ(device("b0").data(kDeviceTreeCurrentStorage).toString(), "s2");
    EXPECT_EQ(checkOf(device("b0")), 3);
    QStringList sixteen;
    for (int i = 0; i < 15; ++i) {
        sixteen << QStringLiteral("a%1").arg(i, 2, 10, QChar('0'));
    }
    panel->setDevicesChecked(sixteen, true);
    ASSERT_EQ(checkedCount(), 16);
    panel->slotCurrentStorageChanged("b1", "s4");
    EXPECT_EQ(checkOf(device("b1")), 1);
    EXPECT_EQ(checkedCount(), 16);
    EXPECT_TRUE(toastShows(QStringLiteral("最多回放16个监控通道")));
    // A checked device may change its storage at the limit.
    panel->slotCurrentStorageChanged("b0", "s1");
    EXPECT_EQ(device("b0").data(kDeviceTreeCurrentStorage).toString(), "s1");
    EXPECT_EQ(checkOf(device("b0")), 3);
    panel->slotCurrentStorageChanged("unknown", "s1");
    EXPECT_EQ(checkedCount(), 16);
    dropToasts();
}

TEST_F(DeviceTreeWidgetTest, QuickOperationMenu) {
    // All open -> "已经打开了" and an empty batch; reaching 64 emits the ids so far; a project row
    // keeps the previous texts, enabled only with devices directly below it.
    buildTree();
    panel->setTreeMode(1);
    loadAll();
    showAndPaint();
    dropToasts();
    QSignalSpy play(panel.get(), &ZorvaDeviceTreeWidget::signalPlayDeviceByBatch);
    QSignalSpy close(panel.get(), &ZorvaDeviceTreeWidget::signalCloseDeviceByBatch);
    view()->collapse(region("r1"));
    auto rightClick = [&](const QModelIndex& index) {
        panel->slotRightClick(view()->visualRect(index).center());
        QApplication::processEvents();
    };

    rightClick(region("r2"));
    EXPECT_TRUE(panel->contextMenu()->isVisible());
    EXPECT_EQ(panel->openAction()->text(), QStringLiteral("打开监控区域全部预览"));
    EXPECT_EQ(panel->closeAction()->text(), QStringLiteral("关闭监控区域全部预览"));
    EXPECT_TRUE(panel->openAction()->isEnabled());
    panel->openAction()->trigger();
    panel->contextMenu()->hide();
    ASSERT_EQ(play.count(), 1);
    EXPECT_EQ(play.at(0).at(0).toStringList(), (QStringList{"b0", "b1"}));
    EXPECT_TRUE(device("b0").data(kDeviceTreeOpened).toBool());
    panel->openAction()->trigger();
    ASSERT_EQ(play.count(), 2);
    EXPECT_TRUE(play.at(1).at(0).toStringList().isEmpty());
    EXPECT_TRUE(toastShows(QStringLiteral("已经打开了")));
    dropToasts();
    panel->closeAction()->trigger();
    ASSERT_EQ(close.count(), 1);
    EXPECT_EQ(close.at(0).at(0).toStringList(), (QStringList{"b0", "b1"}));
    panel->closeAction()->trigger();
    EXPECT_TRUE(close.at(1).at(0).toStringList().isEmpty());
    EXPECT_TRUE(toastShows(QStringLiteral("已经关闭了")));
    dropToasts();

    rightClick(device("b0"));
    EXPECT_EQ(panel->openAction()->text(), QStringLiteral("打开预览"));
    EXPECT_EQ(panel->closeAction()->text(), QStringLiteral("关闭预览"));
    panel->contextMenu()->hide();
    rightClick(project("p1"));
    EXPECT_EQ(panel->openAction()->text(), QStringLiteral("打开预览"));
    EXPECT_FALSE(panel->openAction()->isEnabled());
    EXPECT_FALSE(panel->closeAction()->isEnabled());
    panel->contextMenu()->hide();

    // Reaching 64: r1's 20 devices with 50 others open -> 14 opened, then the toast.
    QStringList others;
    for (int i = 0; i < 50; ++i) {
        others << QStringLiteral("x%1").arg(i);
    }
    ZorvaRegion* r5 = tree.region("r5", p1, 3, 1);
    for (const QString& id : others) {
        tree.device(r5, id.toStdString());
    }
    loadAll();
    view()->collapseAll();
    view()->expand(project("p1"));
    panel->setDevicesOpened(others, true);
    rightClick(region("r1"));
    panel->openAction()->trigger();
    panel->contextMenu()->hide();
    ASSERT_EQ(play.count(), 3);
    EXPECT_EQ(play.at(2).at(0).toStringList().size(), 14);
    EXPECT_EQ(panel->getOpenedDeviceIDs().size(), 64);
    EXPECT_TRUE(toastShows(QStringLiteral("最多预览64个画面")));

    // Other modes and a disabled panel open no menu.
    panel->contextMenu()->hide();
    panel->setTreeEnabled(false);
    rightClick(region("r2"));
    EXPECT_FALSE(panel->contextMenu()->isVisible());
    dropToasts();
}

TEST_F(DeviceTreeWidgetTest, SearchAsTheUserTypes) {
    // Capitals find small letters; no match leaves the area empty without a message; an empty
    // search shows everything; the clear button shows exactly while there is text.
    buildTree();
    panel->setTreeMode(1);
    loadAll();
    showAndPaint();
    auto shown = [&](const QModelIndex& index) {
        return !view()->isRowHidden(index.row(), index.parent());
    };
    EXPECT_FALSE(panel->clearButton()->isVisibleTo(panel.get()));
    QTest::keyClicks(panel->searchLineEdit(), "C0");
    EXPECT_TRUE(panel->clearButton()->isVisibleTo(panel.get()));
    EXPECT_EQ(delegate()->keyword(), "C0");
    EXPECT_TRUE(shown(device("c0")));
    EXPECT_TRUE(shown(region("r3")));
    EXPECT_TRUE(shown(region("r2")));
    EXPECT_TRUE(view()->isExpanded(region("r3")));
    EXPECT_FALSE(shown(device("b0")));
    EXPECT_FALSE(shown(region("r1")));
    EXPECT_FALSE(shown(project("p2")));

    // A matching region keeps its contents reachable, collapsed.
    panel->searchLineEdit()->clear();
    QTest::keyClicks(panel->searchLineEdit(), "r r1");
    EXPECT_TRUE(shown(region("r1")));
    EXPECT_TRUE(shown(device("a00")));
    EXPECT_FALSE(view()->isExpanded(region("r1")));

    panel->searchLineEdit()->clear();
    QTest::keyClicks(panel->searchLineEdit(), "zzz");
    int visible = 0;
    for (const QModelIndex& index : {project("p1"), project("p2"), region("r1"), device("c0")}) {
        visible += shown(index) ? 1 : 0;
    }
    EXPECT_EQ(visible, 0);
    EXPECT_EQ(panel->stackedWidget()->currentIndex(), 0);

    QTest::mouseClick(panel->clearButton(), Qt::LeftButton);
    EXPECT_TRUE(panel->searchLineEdit()->text().isEmpty());
    EXPECT_FALSE(panel->clearButton()->isVisibleTo(panel.get()));
    for (const QModelIndex& index :
         {project("p1"), project("p2"), region("r1"), device("c0"), device("b0")}) {
        EXPECT_TRUE(shown(index)) << index.data(kDeviceTreeName).toString().toStdString();
    }
    EXPECT_EQ(panel->applySearch("D A0", kDeviceTreeName), 10);
}

TEST_F(DeviceTreeWidgetTest, CloudStorageRolesAndModeThreeFilter) {
    // "storageStatus" 0 -> 0 and hidden in mode 3; no record or a failed query -> 1; an empty
    // search hides them again; the counters are recounted, not added to.
    buildTree();
    setCloud(true);
    panel->setTreeMode(3);
    KXWZorvaMonitorDevice_s record{};
    std::snprintf(record.szDevId, sizeof(record.szDevId), "%s", "b0");
    record.iStorageStatus = 0;
    ASSERT_EQ(cache.SetStorageInfo("b0", &record, 1), 0);
    record.iStorageStatus = 1;
    std::snprintf(record.szDevId, sizeof(record.szDevId), "%s", "b1");
    ASSERT_EQ(cache.SetStorageInfo("b1", &record, 1), 0);
    loadAll(0);
    auto shown = [&](const QModelIndex& index) {
        return !view()->isRowHidden(index.row(), index.parent());
    };
    EXPECT_EQ(device("b0").data(kDeviceTreeCloudStorage).toInt(), 0);
    EXPECT_EQ(device("b1").data(kDeviceTreeCloudStorage).toInt(), 1);
    EXPECT_EQ(device("c0").data(kDeviceTreeCloudStorage).toInt(), 1);
    EXPECT_FALSE(shown(device("b0")));
    EXPECT_TRUE(shown(device("b1")));
    // r2: b1 (offline) and r3's c0 (online) have cloud storage.
    EXPECT_EQ(region("r2").data(kDeviceTreeCloudTotal).toInt(), 2);
    EXPECT_EQ(region("r2").data(kDeviceTreeCloudOnline).toInt(), 1);
    EXPECT_EQ(project("p1").data(kDeviceTreeCloudTotal).toInt(), 22);
    delegate()->setTreeMode(3);
    EXPECT_EQ(delegate()->countText(region("r2")), "(1/2)");

    // Two load ends without a full reload leave the counters as they were.
    emit manager()->signalLoadDeviceStop(true);
    emit manager()->signalGetCloudStorageInfo(0, 0);
    emit manager()->signalLoadDeviceStop(true);
    emit manager()->signalGetCloudStorageInfo(0, 0);
    EXPECT_EQ(region("r2").data(kDeviceTreeCloudTotal).toInt(), 2);
    EXPECT_EQ(region("r2").data(kDeviceTreeCloudOnline).toInt(), 1);
    EXPECT_EQ(project("p1").data(kDeviceTreeCloudTotal).toInt(), 22);

    // Search and clear: all rows, then the mode filter hides b0 again.
    QTest::keyClicks(panel->searchLineEdit(), "b");
    QTest::mouseClick(panel->clearButton(), Qt::LeftButton);
    EXPECT_FALSE(shown(device("b0")));
    EXPECT_TRUE(shown(device("c0")));

    // A failed query counts every device as having cloud storage.
    emit manager()->signalGetCloudStorageInfo(-5, 0);
    EXPECT_EQ(device("b0").data(kDeviceTreeCloudStorage).toInt(), 1);
    EXPECT_EQ(project("p1").data(kDeviceTreeCloudTotal).toInt(), 23);

    // A private login: devices with a type-4 storage only, counted in 285/286.
    setCloud(false);
    loadAll();
    EXPECT_TRUE(shown(device("b1")));
    EXPECT_FALSE(shown(device("b0")));
    EXPECT_FALSE(shown(device("c0")));
    EXPECT_EQ(region("r2").data(kDeviceTreeType4Total).toInt(), 1);
    EXPECT_EQ(region("r2").data(kDeviceTreeType4Online).toInt(), 0);
    EXPECT_FALSE(delegate()->loginCloud());
}

TEST_F(DeviceTreeWidgetTest, RegionPickerMode) {
    // Mode 2: 444 x 448, titled "监控区域"; a click on a region's box makes it the one choice.
    buildTree();
    panel->setTreeMode(2);
    EXPECT_EQ(panel->minimumSize(), QSize(444, 448));
    EXPECT_EQ(panel->maximumSize(), QSize(444, 448));
    EXPECT_EQ(panel->titleLabel()->text(), QStringLiteral("监控区域"));
    EXPECT_EQ(view()->width(), 444);
    EXPECT_FALSE(panel->addDeviceButton()->isVisibleTo(panel.get()));
    loadAll();
    showAndPaint();
    EXPECT_FALSE(device("b0").isValid());
    EXPECT_EQ(panel->getCheckedRegionID(), "");
    const QRect box = delegate()->checkRect(region("r2"));
    ASSERT_FALSE(box.isNull());
    QTest::mouseClick(view()->viewport(), Qt::LeftButton, Qt::NoModifier, box.center());
    EXPECT_EQ(panel->getCheckedRegionID(), "r2");
    clickCheck(region("r3"));
    EXPECT_EQ(panel->getCheckedRegionID(), "r3");
    clickCheck(region("r3"));
    EXPECT_EQ(panel->getCheckedRegionID(), "");
}

TEST_F(DeviceTreeWidgetTest, PlaybackListIsRefilledAndKeepsLongIds) {
    // Two calls give the same list, refilled; a 40-character id comes back whole.
    const std::string longId(40, 'L');
    p1 = tree.project("p1", 1, 1);
    r1 = tree.region("r1", p1, 1, 1);
    tree.device(r1, longId, 3, 1, {{1, "storage-x", "X"}});
    tree.device(r1, "short");
    panel->setTreeMode(0);
    loadAll();
    panel->setDevicesChecked({QString::fromStdString(longId), "short"}, true);
    model()->setData(device(QString::fromStdString(longId)), "storage-x",
                     kDeviceTreeCurrentStorage);
    KXArrayList<ZorvaPlaybackDevice_s>* first = panel->getCheckedPlaybackDevices();
    ASSERT_EQ(first->GetCount(), 2);
    std::vector<std::string> ids;
    for (int i = 0; i < first->GetCount(); ++i) {
        ids.push_back(first->GetAt(i)->DeviceID);
    }
    KXArrayList<ZorvaPlaybackDevice_s>* second = panel->getCheckedPlaybackDevices();
    EXPECT_EQ(first, second);
    ASSERT_EQ(second->GetCount(), 2);
    for (int i = 0; i < second->GetCount(); ++i) {
        EXPECT_EQ(second->GetAt(i)->DeviceID, ids[i]);
    }
    bool found = false;
    for (int i = 0; i < second->GetCount(); ++i) {
        if (second->GetAt(i)->DeviceID == longId) {
            found = true;
            EXPECT_STREQ(second->GetAt(i)->StorageID, "storage-x");
        }
    }
    EXPECT_TRUE(found);
}

TEST_F(DeviceTreeWidgetTest, RefreshAsksForADeviceSyncOfTheCurrentProject) {
    // The button syncs the current project through the manager, which announces a load.
    tree.context.SetCurrentProject("p-current", "Current");
    AppApiDouble::instance().clearCalls();
    QTest::mouseClick(panel->refreshButton(), Qt::LeftButton);
    const auto calls = AppApiDouble::instance().callsOf("ZorvaAppSyncDevInfo");
    ASSERT_EQ(calls.size(), 1u);
    ASSERT_FALSE(calls[0].arguments.empty());
    EXPECT_EQ(calls[0].arguments[0], "p-current");
    EXPECT_TRUE(panel->refreshButton()->isLoading());
}

TEST_F(DeviceTreeWidgetTest, SelectDeviceAndEnabledState) {
    // selectDevice makes the row current (none for an unknown id); disabling reaches the
    // delegate, the refresh button and the popup, not the search field.
    buildTree();
    loadAll();
    panel->selectDevice("c0");
    EXPECT_EQ(view()->currentIndex(), device("c0"));
    panel->selectDevice("");
    EXPECT_FALSE(view()->currentIndex().isValid());
    panel->setTreeEnabled(false);
    EXPECT_FALSE(delegate()->isEnabled());
    EXPECT_FALSE(panel->refreshButton()->isEnabled());
    EXPECT_FALSE(panel->storagePopup()->isEnabled());
    EXPECT_TRUE(panel->searchLineEdit()->isEnabled());
    panel->setTreeEnabled(true);
    EXPECT_TRUE(panel->refreshButton()->isEnabled());
}

}  // namespace
