// The tour-group page on an X server with a window manager, driven by xdotool: row clicks, the
// play icon under the mouse, double clicks, the context menu, the delete question and the
// editor, with a screenshot of each state.
#include "tour/tourpage_fixture.h"

#include "tests/ui/xdotool_drive.h"

namespace {

using tourtest::DialogAnswer;
using tourtest::PageTest;
using tourtest::seedGroup;

class TourPageXvfbTest : public PageTest {
protected:
    void showActive() {
        page->move(40, 40);
        expectCall("ZorvaAppGetTourGroupList");
        expectCall("ZorvaAppGetTourDeviceInGroup");
        page->show();
        page->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(page.get()));
        answerLast("ZorvaAppGetTourGroupList", 0, 0, 0);
    }
    QWidget* viewport() { return page->groupView()->viewport(); }
    // A point of the group list's viewport on the screen.
    QPoint onScreen(QPoint local) { return viewport()->mapToGlobal(local); }
    QPoint rowCentre(int row) { return page->groupView()->visualRect(groupRow(row)).center(); }
    // Where the row painter puts the play icon: 16 pixels square, 24 from the right edge.
    QPoint playCentre(int row) {
        const QRect r = page->groupView()->visualRect(groupRow(row));
        return QPoint(viewport()->width() - 16, r.top() + 16);
    }
    void moveTo(QPoint global) {
        uidrive::xdotool({"mousemove", QString::number(global.x()), QString::number(global.y())});
    }
    bool playIconShows(int row) {
        const QImage shot = viewport()->grab().toImage();
        const QPoint at = playCentre(row);
        return shot.pixelColor(at * shot.devicePixelRatio()) == QColor(0x17, 0x85, 0xE6);
    }
};

// The empty page: the hint with its Add button, and the picture.
TEST_F(TourPageXvfbTest, EmptyPageShowsTheHint) {
    showActive();
    EXPECT_EQ(treePage(), 0);
    EXPECT_EQ(infoPage(), 0);
    EXPECT_TRUE(child<QLabel>("label")->isVisible());
    EXPECT_TRUE(button("btnInitAddGroup")->isVisible());
    testenv::saveShot(testenv::grabScreen(), QStringLiteral("tour_page_empty"));
}

// Clicks, the play icon under the mouse, a double click and the editor, as a user makes them.
TEST_F(TourPageXvfbTest, RowsAnswerTheMouse) {
    seedGroup(&tree.context, 3, "south yard", 4, 30, {{"c1", "D c1", 1}, {"c2", "D c2", 2}});
    seedGroup(&tree.context, 8, "north gate", 16, 60,
              {{"c9", "D c9", 1}, {"c4", "D c4", 2}, {"c7", "D c7", 3}});
    showActive();
    answerDevices(3);
    QSignalSpy started(page.get(), &TourRoundTabWidget::signalStartGroupTour);

    // A click on the second row shows it.
    expectCall("ZorvaAppGetTourDeviceInGroup");
    ASSERT_TRUE(uidrive::clickUntil([&] { return onScreen(rowCentre(1) - QPoint(40, 0)); },
                                    [&] { return count("ZorvaAppGetTourDeviceInGroup") == 2; }));
    answerDevices(8);
    EXPECT_EQ(selectedGroupId(), 8);
    EXPECT_EQ(page->detailModel()->rowCount(), 3);
    EXPECT_EQ(started.count(), 0);
    testenv::saveShot(testenv::grabScreen(), QStringLiteral("tour_page_list_details"));

    // The play icon shows only on the row under the mouse; a click on it starts the tour after
    // the device list.
    moveTo(onScreen(playCentre(0)));
    EXPECT_TRUE(uidrive::waitUntil([&] { return playIconShows(0); }));
    EXPECT_FALSE(playIconShows(1));
    testenv::saveShot(testenv::grabScreen(), QStringLiteral("tour_page_play_icon"));
    expectCall("ZorvaAppGetTourDeviceInGroup");
    uidrive::xdotool({"click", "1"});
    ASSERT_TRUE(uidrive::waitUntil([&] { return count("ZorvaAppGetTourDeviceInGroup") == 3; }));
    EXPECT_EQ(started.count(), 0);
    answerDevices(3);
    ASSERT_EQ(started.count(), 1);
    EXPECT_EQ(started.at(0).at(0).toStringList(),
              QStringList({QStringLiteral("c1"), QStringLiteral("c2")}));

    // A double click on the name. Every click asks for the device list behind the overlay, so
    // the site answers at once, as a near server would, and the clicks are apart by more than
    // that but well within the double-click time.
    started.clear();
    QApplication::setDoubleClickInterval(2000);
    int answered = count("ZorvaAppGetTourDeviceInGroup");
    QTimer server;
    QObject::connect(&server, &QTimer::timeout, [&] {
        const std::vector<uitest::ApiCall> calls = api().callsOf("ZorvaAppGetTourDeviceInGroup");
        if (static_cast<int>(calls.size()) > answered) {
            answered = static_cast<int>(calls.size());
            api().postResult(api().lastRequestId(), 0, std::stoi(calls.back().arguments.front()),
                             0);
        }
    });
    server.start(5);
    moveTo(onScreen(rowCentre(1) - QPoint(40, 0)));
    uidrive::xdotool({"click", "--repeat", "2", "--delay", "500", "1"});
    ASSERT_TRUE(uidrive::waitUntil([&] { return started.count() == 1 && pageEnabled(); }));
    QTest::qWait(300);
    server.stop();
    ASSERT_EQ(started.count(), 1);
    EXPECT_EQ(started.at(0).at(0).toStringList(),
              QStringList({QStringLiteral("c9"), QStringLiteral("c4"), QStringLiteral("c7")}));
    EXPECT_EQ(started.at(0).at(1).toInt(), 16);
    EXPECT_FALSE(page->startPending());
    EXPECT_TRUE(pageEnabled());

    // The editor, opened by the Add button.
    const QPoint add = button("btnAddGroup")->mapToGlobal(button("btnAddGroup")->rect().center());
    moveTo(add);
    uidrive::xdotool({"click", "1"});
    ASSERT_TRUE(uidrive::waitUntil([&] { return infoPage() == 2; }));
    EXPECT_TRUE(page->editWidget()->isVisible());
    testenv::saveShot(testenv::grabScreen(), QStringLiteral("tour_page_editor"));
}

// The context menu opens on a row only; the delete question shows over the page.
TEST_F(TourPageXvfbTest, MenuOnRowsAndTheDeleteQuestion) {
    seedGroup(&tree.context, 3, "south yard", 4, 30, {{"c1", "D c1", 1}});
    seedGroup(&tree.context, 8, "north gate", 16, 60, {{"c9", "D c9", 1}});
    showActive();
    answerDevices(3);

    // Off the rows: nothing opens.
    moveTo(onScreen(QPoint(60, viewport()->height() - 20)));
    uidrive::xdotool({"click", "3"});
    QTest::qWait(400);
    EXPECT_FALSE(page->contextMenu()->isVisible());

    moveTo(onScreen(rowCentre(1) - QPoint(40, 0)));
    uidrive::xdotool({"click", "3"});
    ASSERT_TRUE(uidrive::waitUntil([&] { return page->contextMenu()->isVisible(); }));
    const QList<QAction*> actions = page->contextMenu()->actions();
    ASSERT_EQ(actions.size(), 3);
    EXPECT_EQ(actions.at(0)->text(), QStringLiteral("复制"));
    EXPECT_EQ(actions.at(1)->text(), QStringLiteral("编辑"));
    EXPECT_EQ(actions.at(2)->text(), QStringLiteral("删除"));
    testenv::saveShot(testenv::grabScreen(), QStringLiteral("tour_page_menu"));

    // Delete from the menu: the question names the group; the shot is taken while it runs.
    DialogAnswer cancel(KXTitleStyleDialog::kCancel);
    cancel.beforeAnswer = [] {
        QTest::qWait(300);
        testenv::saveShot(testenv::grabScreen(), QStringLiteral("tour_page_delete_question"));
    };
    const QRect deleteRect = page->contextMenu()->actionGeometry(actions.at(2));
    moveTo(page->contextMenu()->mapToGlobal(deleteRect.center()));
    uidrive::xdotool({"click", "1"});
    ASSERT_TRUE(uidrive::waitUntil([&] { return cancel.seen; }, 10000));
    EXPECT_EQ(cancel.text, QStringLiteral("确定删除“north gate”吗？"));
    EXPECT_EQ(count("ZorvaAppModifyTourGroupMode2"), 0);
    EXPECT_TRUE(pageEnabled());
}

}  // namespace
