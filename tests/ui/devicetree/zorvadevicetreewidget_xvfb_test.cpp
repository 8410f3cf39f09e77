// The device panel on a real X server with a window manager, driven with xdotool as a user
// drives it (clicks, typing, the right-button menu, the tooltip), with a screenshot of each
// state kept for review: loading, the empty tree, the four modes, a search, the menu and the
// preview-limit toast.
#include "devicetree/devicetreepanel_fixture.h"

#include <QAction>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTest>
#include <QToolTip>

#include "tests/ui/xdotool_drive.h"
#include "support/eventually.h"
#include "ui/kit/kxloadingbutton.h"

namespace {

using devicetreetest::PanelTest;

// Spinner arcs and highlighted keywords are recognised by this colour in screen grabs. Checks pass
// a tolerance with it, since drawn edges blend with the background.
const QColor kAccent(0x17, 0x85, 0xE6);
const QColor kGrey(0x99, 0x99, 0x99);

// Helpers shared by the tests. xdotool works in screen coordinates, while the view and its
// delegate give rectangles in viewport coordinates, so a position is mapped before a click and a
// grab is cropped before a pixel check.
class DeviceTreeWidgetXvfbTest : public PanelTest {
protected:
    // Fills the fixture's cache, not the view; rows appear after loadAll(). The tests lean on its
    // details: r1 has three devices, cam-back is the one built with 0 where its siblings have 1,
    // and r4 has no devices.
    void buildTree() {
        ZorvaProject* p1 = tree.project("p1", 1, 1);
        ZorvaRegion* r1 = tree.region("r1", p1, 1, 1);
        tree.device(r1, "cam-front", 3, 1, {{1, "s1", "Recorder A"}, {1, "s2", "Recorder B"}});
        tree.device(r1, "cam-back", 3, 0, {{4, "s4", "Cloud"}});
        tree.device(r1, "door", 3, 1, {{4, "s4", "Cloud"}});
        ZorvaRegion* r2 = tree.region("r2", p1, 2, 1);
        tree.device(r2, "yard-cam-with-a-rather-long-name");
        r3 = tree.region("r3", p1, 3, 1, 3, nullptr, false);
        // Nothing is added under r3, so the flag is set by hand: the row claims children that have
        // not been loaded, which the failed-load test needs.
        r3->HasChildren = 1;
        ZorvaProject* p2 = tree.project("p2", 2, 1);
        tree.region("r4", p2, 1, 1);
    }
    void showPanel() {
        panel->move(100, 60);
        panel->show();
        panel->activateWindow();
        // A failed ASSERT returns from the function it stands in, so this helper has to return
        // void.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(panel.get()));
        QTest::qWait(200);
    }
    QPoint global(const QModelIndex& index, const QRect& inRow) {
        Q_UNUSED(index);
        return view()->viewport()->mapToGlobal(inRow.center());
    }
    static void mouseTo(QPoint at) {
        uidrive::xdotool({"mousemove", QString::number(at.x()), QString::number(at.y())});
        // The wait runs the Qt event loop, so the motion reaches the widgets before the next step.
        QTest::qWait(100);
    }
    // Buttons use X numbering: 1 is left, 3 is right. With repeat 2, the 80 ms gap is short enough
    // for Qt to take the two presses as a double click.
    static void click(QPoint at, int button = 1, int repeat = 1) {
        mouseTo(at);
        uidrive::xdotool({"click", "--repeat", QString::number(repeat), "--delay", "80",
                          QString::number(button)});
        QTest::qWait(250);
    }
    // Crops the real screen instead of rendering the widget, so the image shows what the server
    // displays there. Its origin is the panel's corner, so rectangles mapped to the panel fit it
    // directly.
    QImage shotOfPanel(const QString& tag) {
        QApplication::processEvents();
        const QImage image =
            testenv::grabScreen().copy(QRect(panel->mapToGlobal(QPoint(0, 0)), panel->size()));
        EXPECT_FALSE(testenv::saveShot(image, tag).isEmpty());
        return image;
    }
    // Cuts the viewport out of a panel shot, so visualRect() and the delegate's rectangles can be
    // used on the result without an offset.
    QImage viewImage(const QImage& panelShot) {
        return panelShot.copy(QRect(view()->viewport()->mapTo(panel.get(), QPoint(0, 0)),
                                    view()->viewport()->size()));
    }

    ZorvaRegion* r3 = nullptr;
};

TEST_F(DeviceTreeWidgetXvfbTest, LoadingThenTheEmptyTreeText) {
    // The refresh button spins during the load; a private load without rows says so.
    showPanel();
    // The load is acted out by emitting the manager's own signals, which keeps the loading state
    // on screen for as long as the shot needs.
    emit manager()->signalLoadDeviceStart();
    QTest::qWait(400);
    const QImage loading = shotOfPanel("loading");
    const QRect button(panel->refreshButton()->mapTo(panel.get(), QPoint(0, 0)), QSize(16, 16));
    // The box has 16 x 16 = 256 pixels, so at least 52 must be near the accent colour.
    EXPECT_GT(testenv::colorShare(loading, button, kAccent, 12), 0.2);
    EXPECT_FALSE(panel->refreshButton()->isEnabled());
    emit manager()->signalLoadRegion(QString(), 0, devicetreetest::kWholeTree, 0);
    emit manager()->signalLoadDeviceStop(true);
    QTest::qWait(200);
    const QImage empty = shotOfPanel("empty");
    EXPECT_EQ(panel->stackedWidget()->currentIndex(), 1);
    auto* label = panel->findChild<QLabel*>("label");
    ASSERT_NE(label, nullptr);
    const QRect text(label->mapTo(panel.get(), QPoint(0, 0)), label->size());
    // Measures pixels that differ from the label's background. More than 1% proves that something
    // is drawn there without tying the test to a font.
    EXPECT_GT(1.0 - testenv::colorShare(empty, text, label->palette().window().color(), 30), 0.01);
    EXPECT_EQ(testenv::colorShare(empty, button, kAccent, 12), 0.0);
}

TEST_F(DeviceTreeWidgetXvfbTest, ModeZeroCheckBoxAndStorageTooltip) {
    // A click on the box checks the device; resting on its name shows the storage tooltip.
    buildTree();
    panel->setTreeMode(0);
    loadAll();
    showPanel();
    // A row inside a collapsed branch has an empty rectangle, so the branches must be open before
    // positions are read.
    view()->expandAll();
    QTest::qWait(200);
    const QModelIndex cam = device("cam-front");
    click(view()->viewport()->mapToGlobal(delegate()->checkRect(cam).center()));
    EXPECT_EQ(checkOf(device("cam-front")), 3);
    mouseTo(view()->viewport()->mapToGlobal(delegate()->textRect(cam).center()));
    // The small second move stays within the name and then stops. Qt shows a tooltip after the
    // pointer has rested for a while, hence the long limit on the wait.
    mouseTo(view()->viewport()->mapToGlobal(delegate()->textRect(cam).center() + QPoint(3, 0)));
    EXPECT_TRUE(uidrive::waitUntil([] { return QToolTip::isVisible(); }, 5000));
    // cam-front was built with Recorder A and Recorder B; the text names the first one alone.
    EXPECT_EQ(QToolTip::text(), QStringLiteral("<p style='white-space:pre'>D cam-front\n"
                                               "当前回放存储位置:Recorder A"));
    QTest::qWait(200);
    const QImage screen = testenv::grabScreen();
    // The tooltip is a window of its own and may reach past the panel, so the crop has a fixed
    // size instead of the panel's.
    testenv::saveShot(screen.copy(QRect(panel->mapToGlobal(QPoint(0, 0)), QSize(520, 420))),
                      "mode0-tooltip");
    // The pointer belongs to the X server and keeps its place after the test, so it is moved off
    // the tree.
    mouseTo(QPoint(900, 900));
}

TEST_F(DeviceTreeWidgetXvfbTest, ModeOneOpenAndOfflineDevicesAndTheMenu) {
    // An open device shows "previewing.png", an offline one is grey; a double click asks to
    // open a device; the right button opens the menu whose entry opens the region.
    buildTree();
    panel->setTreeMode(1);
    loadAll();
    showPanel();
    view()->expandAll();
    panel->setDevicesOpened({"door"}, true);
    QTest::qWait(200);
    const QImage shot = viewImage(shotOfPanel("mode1"));
    const QRect door = view()->visualRect(device("door"));
    // The probe lies 16 pixels left of the row's right edge and 14 below its top, inside the icon.
    EXPECT_TRUE(testenv::hasColorAt(shot, QPoint(door.right() - 24 + 8, door.top() + 14),
                                    QColor(0x0C, 0xAC, 0x88), 10));
    const QRect back = delegate()->textRect(device("cam-back"));
    EXPECT_GT(testenv::colorShare(shot, back, kGrey, 40), 0.0);

    QSignalSpy clicked(panel.get(), &ZorvaDeviceTreeWidget::signalClickDevice);
    click(view()->viewport()->mapToGlobal(delegate()->textRect(device("cam-front")).center()), 1,
          2);
    // A double click may be reported more than once, so the count has a lower bound and the first
    // report is checked.
    ASSERT_GE(clicked.count(), 1);
    EXPECT_EQ(clicked.at(0).at(0).toString(), "cam-front");
    EXPECT_TRUE(device("cam-front").data(kDeviceTreeOpened).toBool());

    QSignalSpy play(panel.get(), &ZorvaDeviceTreeWidget::signalPlayDeviceByBatch);
    click(view()->viewport()->mapToGlobal(view()->visualRect(region("r1")).center()), 3);
    ASSERT_TRUE(uidrive::waitUntil([&] { return panel->contextMenu()->isVisible(); }));
    QTest::qWait(200);
    const QRect menu = panel->contextMenu()->geometry();
    const QImage screen = testenv::grabScreen();
    testenv::saveShot(screen.copy(QRect(panel->mapToGlobal(QPoint(0, 0)),
                                        QSize(menu.right() - panel->x() + 20, 420))),
                      "menu");
    EXPECT_EQ(panel->openAction()->text(), QStringLiteral("打开监控区域全部预览"));
    EXPECT_EQ(menu.width(), 198);
    // The menu's white face spans its whole width (no window-manager frame around a popup).
    EXPECT_TRUE(testenv::hasColorAt(screen, menu.topLeft() + QPoint(190, 16), Qt::white, 8));
    const QRect entry = panel->contextMenu()->actionGeometry(panel->openAction());
    click(panel->contextMenu()->mapToGlobal(entry.center()));
    ASSERT_TRUE(uidrive::waitUntil([&] { return play.count() == 1; }));
    // r1 holds three devices. door was opened by setDevicesOpened() and cam-front by the double
    // click, which leaves cam-back, offline or not.
    EXPECT_EQ(play.at(0).at(0).toStringList(), (QStringList{"cam-back"}));
}

TEST_F(DeviceTreeWidgetXvfbTest, RegionPickerAndCloudModes) {
    // Mode 2: the 444 x 448 region picker; mode 3: radio buttons and the cloud counters.
    buildTree();
    panel->setTreeMode(2);
    loadAll();
    showPanel();
    view()->expandAll();
    QTest::qWait(200);
    // A null rectangle still has a centre, near the viewport's corner, so without this check the
    // click could land on another row.
    ASSERT_FALSE(delegate()->checkRect(region("r2")).isNull());
    click(view()->viewport()->mapToGlobal(delegate()->checkRect(region("r2")).center()));
    EXPECT_EQ(panel->getCheckedRegionID(), "r2");
    const QImage picker = shotOfPanel("mode2");
    EXPECT_EQ(panel->size(), QSize(444, 448));
    EXPECT_EQ(picker.size(), QSize(444, 448));
    // Destroys the old window first. Assigning the new panel directly would construct it while the
    // old one still existed.
    panel.reset();

    panel = std::make_unique<ZorvaDeviceTreeWidget>();
    setCloud(true);
    KXWZorvaMonitorDevice_s record{};
    record.iStorageStatus = 0;
    cache.SetStorageInfo("door", &record, 1);
    panel->setTreeMode(3);
    loadAll(0);
    showPanel();
    view()->expandAll();
    QTest::qWait(200);
    const QImage cloud = viewImage(shotOfPanel("mode3"));
    EXPECT_TRUE(view()->isRowHidden(device("door").row(), region("r1")));
    // With door hidden, cam-front and cam-back remain; one of the two is online, which gives 1/2.
    EXPECT_EQ(delegate()->countText(region("r1")), "(1/2)");
    const QRect radio = delegate()->checkRect(device("cam-front"));
    // The unchecked radio is a grey ring: its outline covers about a sixth of its box.
    EXPECT_GT(testenv::colorShare(cloud, radio, kGrey, 12), 0.1);
}

TEST_F(DeviceTreeWidgetXvfbTest, TypedSearchHighlightsTheKeyword) {
    // Typing "cam" shows only the matches and draws the keyword in the accent colour.
    buildTree();
    panel->setTreeMode(1);
    loadAll();
    showPanel();
    // Typed keys go to the widget with the focus, so the field is clicked first.
    click(panel->searchLineEdit()->mapToGlobal(panel->searchLineEdit()->rect().center()));
    uidrive::xdotool({"type", "--delay", "80", "cam"});
    ASSERT_TRUE(uidrive::waitUntil([&] { return panel->searchLineEdit()->text() == "cam"; }));
    QTest::qWait(200);
    EXPECT_TRUE(panel->clearButton()->isVisible());
    EXPECT_TRUE(view()->isRowHidden(device("door").row(), region("r1")));
    EXPECT_FALSE(view()->isRowHidden(device("cam-front").row(), region("r1")));
    // The keyword stands in the middle of this name, so a match is not tied to the start.
    EXPECT_FALSE(
        view()->isRowHidden(device("yard-cam-with-a-rather-long-name").row(), region("r2")));
    const QImage shot = viewImage(shotOfPanel("search"));
    const QRect name = delegate()->textRect(device("cam-front"));
    EXPECT_GT(testenv::colorShare(shot, name, kAccent, 60), 0.0);
    const QRect r4 = view()->visualRect(region("r4"));
    // Row 0 under p2 is r4. Either a null rectangle or a hidden row counts as filtered out.
    EXPECT_TRUE(r4.isNull() || view()->isRowHidden(0, project("p2")));
}

TEST_F(DeviceTreeWidgetXvfbTest, FailedRegionLoadStopsItsSpinnerAndShowsWhy) {
    // A click on the arrow of the unloaded r3 whose load fails: the row's spinner stops, the
    // core's text shows in a toast beside the tree, and a second click asks again.
    buildTree();
    panel->setTreeMode(1);
    loadAll();
    showPanel();
    view()->expandAll();
    // The default parent is static and outlives the test, so it is set back to null at the end,
    // before the panel goes away.
    KXToastDialog::setDefaultParent(panel.get());
    QTest::qWait(200);
    uitest::AppApiDouble& api = uitest::AppApiDouble::instance();
    // The reply posted below carries the same 41 and -2, and the toast is expected to show the
    // text stored under them.
    api.storeText(41, -2, 0, "网络连接失败");
    // Forgets the calls made during setup, so the count of 1 below belongs to the click.
    api.clearCalls();
    const QModelIndex row = region("r3");
    ASSERT_FALSE(delegate()->dropRect(row).isNull());
    // Computed once and used for both clicks; the failed load adds no rows, so the arrow stays in
    // place.
    const QPoint arrow = view()->viewport()->mapToGlobal(delegate()->dropRect(row).center());
    click(arrow);
    ASSERT_EQ(api.callsOf("ZorvaAppLoadUserSpecifiedRegions").size(), 1u);
    ASSERT_TRUE(region("r3").data(kDeviceTreeLoading).toBool());
    shotOfPanel("region-loading");
    // Answers the click's own request by its id. Until then the row keeps loading, which leaves
    // time for the shot above.
    ASSERT_EQ(api.postResult(api.lastRequestId(), -2, 41, -1, "r3"), 0);
    ASSERT_TRUE(testenv::eventually([&] {
        // Handles pending events on each poll, so work posted to this thread can run while the
        // test waits.
        QApplication::processEvents();
        return !region("r3").data(kDeviceTreeLoading).toBool();
    })) << "r3 still loading after its load failed";
    ASSERT_TRUE(toastShows(QStringLiteral("网络连接失败")));
    QTest::qWait(300);
    KXToastDialog* toast = KXToastDialog::instance();
    // The toast can lie outside the panel, so the crop is the smallest rectangle holding both, in
    // screen coordinates.
    const QRect area =
        QRect(panel->mapToGlobal(QPoint(0, 0)), panel->size()).united(toast->frameGeometry());
    EXPECT_FALSE(
        testenv::saveShot(testenv::grabScreen().copy(area), "region-load-failed").isEmpty());
    api.clearCalls();
    click(arrow);
    EXPECT_EQ(api.callsOf("ZorvaAppLoadUserSpecifiedRegions").size(), 1u);
    // No reply is posted to the second request, so the row is still loading here.
    EXPECT_TRUE(region("r3").data(kDeviceTreeLoading).toBool());
    KXToastDialog::setDefaultParent(nullptr);
    dropToasts();
}

TEST_F(DeviceTreeWidgetXvfbTest, SixtyFifthDeviceShowsThePreviewLimitToast) {
    // With 64 open, a click on the 65th shows "最多预览64个画面".
    ZorvaProject* p1 = tree.project("p1", 1, 1);
    ZorvaRegion* r1 = tree.region("r1", p1, 1, 1);
    QStringList open;
    for (int i = 0; i < 65; ++i) {
        // Pads to two digits: 7 gives "v07", and the ids run from v00 to v64.
        const QString id = QStringLiteral("v%1").arg(i, 2, 10, QChar('0'));
        tree.device(r1, id.toStdString());
        // Leaves v00 out of the list, so 64 devices are opened and one is left to click.
        if (i > 0) {
            open << id;
        }
    }
    panel->setTreeMode(1);
    loadAll();
    showPanel();
    view()->expandAll();
    panel->setDevicesOpened(open, true);
    KXToastDialog::setDefaultParent(panel.get());
    QTest::qWait(200);
    QSignalSpy clicked(panel.get(), &ZorvaDeviceTreeWidget::signalClickDevice);
    click(view()->viewport()->mapToGlobal(delegate()->textRect(device("v00")).center()));
    ASSERT_TRUE(toastShows(QStringLiteral("最多预览64个画面")));
    // Checked after the toast has appeared, when the click has been handled, so zero means it was
    // refused and not merely late.
    EXPECT_EQ(clicked.count(), 0);
    QTest::qWait(200);
    KXToastDialog* toast = KXToastDialog::instance();
    const QRect area =
        QRect(panel->mapToGlobal(QPoint(0, 0)), panel->size()).united(toast->frameGeometry());
    testenv::saveShot(testenv::grabScreen().copy(area), "toast-screen");
    // grab() renders the toast by itself, so this picture does not depend on what else is on the
    // screen.
    EXPECT_FALSE(testenv::saveShot(toast->grab().toImage(), "toast").isEmpty());
    KXToastDialog::setDefaultParent(nullptr);
    dropToasts();
}

}  // namespace
