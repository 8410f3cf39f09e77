// The tour-group page over the stand-in of the application API and a seeded store: loading,
// selection, details, starting, copying, deleting, the editor's signals, the modify results and
// the overlay after every sequence of answers.
#include "tour/tourpage_fixture.h"

#include <QHeaderView>

namespace {

using tourtest::DialogAnswer;
using tourtest::PageTest;
using tourtest::seedGroup;

// A refresh of a hidden page asks nothing; the next show loads the list.
TEST_F(PageTest, HiddenRefreshWaitsForTheNextShow) {
    page->refreshTourGroupList();
    QCoreApplication::processEvents();
    EXPECT_EQ(count("ZorvaAppGetTourGroupList"), 0);
    expectCall("ZorvaAppGetTourGroupList");
    page->show();
    QCoreApplication::processEvents();
    EXPECT_EQ(count("ZorvaAppGetTourGroupList"), 1);
    EXPECT_FALSE(page->isEnabled());
    answerLast("ZorvaAppGetTourGroupList", 0, 0, 0);
    EXPECT_TRUE(page->isLoaded());
    // Shown again without a refresh: nothing more is asked.
    page->hide();
    page->show();
    QCoreApplication::processEvents();
    EXPECT_EQ(count("ZorvaAppGetTourGroupList"), 1);
    EXPECT_TRUE(pageEnabled());
}

// Unsaved records (id -1) are never listed; a list of only those shows both hint pages.
TEST_F(PageTest, UnsavedRecordsAreNotListedAndAnEmptyListShowsTheHints) {
    seedGroup(&tree.context, -1, "unsaved", 4, 30, {{"c1", "D c1", 1}});
    showLoaded();
    EXPECT_EQ(page->groupModel()->rowCount(), 0);
    EXPECT_EQ(treePage(), 0);
    EXPECT_EQ(infoPage(), 0);
    EXPECT_EQ(label("label"), QStringLiteral("无轮巡分组"));
    EXPECT_EQ(button("btnInitAddGroup")->text(), QStringLiteral("添加"));
    EXPECT_FALSE(child<QLabel>("labelInfoInit")->pixmap(Qt::ReturnByValue).isNull());
    EXPECT_EQ(count("ZorvaAppGetTourDeviceInGroup"), 0);

    seedGroup(&tree.context, 4, "saved", 4, 30, {});
    expectCall("ZorvaAppGetTourGroupList");
    expectCall("ZorvaAppGetTourDeviceInGroup");
    button("btnRefresh")->click();
    answerLast("ZorvaAppGetTourGroupList", 0, 0, 0);
    ASSERT_EQ(page->groupModel()->rowCount(), 1);
    EXPECT_EQ(groupRow(0).data(TourRoundTabWidget::kRoleGroupId).toInt(), 4);
    EXPECT_EQ(treePage(), 1);
    answerDevices(4);
    EXPECT_EQ(infoPage(), 1);
    EXPECT_TRUE(pageEnabled());
}

// A failed list load shows the picture and the error toast, and the next show loads again.
TEST_F(PageTest, FailedListLoadShowsThePictureAndLoadsAgainOnTheNextShow) {
    seedThree();
    api().storeText(41, -1, 0, "list refused");
    expectCall("ZorvaAppGetTourGroupList");
    page->show();
    QCoreApplication::processEvents();
    answerLast("ZorvaAppGetTourGroupList", -1, 41, 0);
    EXPECT_EQ(infoPage(), 0);
    EXPECT_TRUE(toastShows(QStringLiteral("list refused")));
    EXPECT_FALSE(page->isLoaded());
    EXPECT_TRUE(pageEnabled());
    page->hide();
    expectCall("ZorvaAppGetTourGroupList");
    page->show();
    QCoreApplication::processEvents();
    EXPECT_EQ(count("ZorvaAppGetTourGroupList"), 2);
}

// After a reload the current group stays selected, else row 0; an add selects the server's id,
// a delete the first row.
TEST_F(PageTest, ReloadKeepsTheCurrentGroupAddSelectsTheNewOneDeleteTheFirst) {
    seedThree();
    showLoaded();
    EXPECT_EQ(selectedGroupId(), 3);
    EXPECT_EQ(page->currentGroupId(), 3);
    answerDevices(3);

    expectCall("ZorvaAppGetTourDeviceInGroup");
    page->slotGroupItemClick(groupRow(rowOf(8)), false);
    answerDevices(8);
    EXPECT_EQ(selectedGroupId(), 8);
    expectCall("ZorvaAppGetTourGroupList");
    expectCall("ZorvaAppGetTourDeviceInGroup");
    button("btnRefresh")->click();
    answerLast("ZorvaAppGetTourGroupList", 0, 0, 0);
    EXPECT_EQ(selectedGroupId(), 8);
    EXPECT_EQ(lastArgument("ZorvaAppGetTourDeviceInGroup"), "8");
    answerDevices(8);

    // An add answered with 77: the server's list now holds 77.
    expectCall("ZorvaAppModifyTourGroup");
    emit page->editWidget()->signalSave(0);
    EXPECT_EQ(page->currentGroupId(), -1);
    seedGroup(&tree.context, 77, "added", 4, 30, {});
    expectCall("ZorvaAppGetTourGroupList");
    expectCall("ZorvaAppGetTourDeviceInGroup");
    answerLast("ZorvaAppModifyTourGroup", 0, 0, 77);
    answerLast("ZorvaAppGetTourGroupList", 0, 0, 0);
    EXPECT_EQ(selectedGroupId(), 77);
    EXPECT_EQ(page->currentGroupId(), 77);
    answerDevices(77);

    // A delete of 77: the server's list no longer has it, so row 0 is shown.
    DialogAnswer ok(KXTitleStyleDialog::kOk);
    expectCall("ZorvaAppModifyTourGroupMode2");
    button("btnDeleteGroup")->click();
    ASSERT_TRUE(ok.seen);
    EXPECT_EQ(lastArgument("ZorvaAppModifyTourGroupMode2"), "77");
    tree.context.LockTourGroups();
    tree.context.GetTourGroupList()->RemoveAt(tree.context.GetTourGroupList()->Count() - 1);
    tree.context.UnlockTourGroups();
    expectCall("ZorvaAppGetTourGroupList");
    expectCall("ZorvaAppGetTourDeviceInGroup");
    answerLast("ZorvaAppModifyTourGroupMode2", 0, 2, 77);
    answerLast("ZorvaAppGetTourGroupList", 0, 0, 0);
    EXPECT_EQ(selectedGroupId(), 3);
    answerDevices(3);
    EXPECT_TRUE(pageEnabled());
}

// The detail page: labels from the roles, the device rows in list order, and a group gone
// before its answer.
TEST_F(PageTest, DetailsShowTheGroupAndItsDevicesInListOrder) {
    seedThree();
    showLoaded();
    expectCall("ZorvaAppGetTourDeviceInGroup");
    page->slotGroupItemClick(groupRow(rowOf(8)), false);
    EXPECT_EQ(lastArgument("ZorvaAppGetTourDeviceInGroup"), "8");
    EXPECT_EQ(label("labelInfoName"), QStringLiteral("north gate"));
    EXPECT_EQ(label("labelInfoWinNum"), QStringLiteral("画面数：16画面"));
    EXPECT_EQ(label("labelInfoInterval"), QStringLiteral("轮巡时间间隔：60秒"));
    EXPECT_EQ(label("labelInfoDevNum"), QStringLiteral("轮巡分组内的监控点（3）"));
    answerDevices(8);
    EXPECT_EQ(infoPage(), 1);
    QStandardItemModel* rows = page->detailModel();
    ASSERT_EQ(rows->rowCount(), 3);
    const char* ids[] = {"c9", "c4", "c7"};
    for (int row = 0; row < 3; ++row) {
        EXPECT_EQ(rows->item(row, 0)->text(), QString::number(row + 1)) << row;
        EXPECT_EQ(rows->item(row, 0)->data(TourRoundTabWidget::kRoleDeviceId).toString(),
                  QString::fromLatin1(ids[row]));
        EXPECT_EQ(rows->item(row, 0)->data(TourRoundTabWidget::kRoleOrderId).toInt(), row + 1);
        EXPECT_EQ(rows->item(row, 1)->text(), QStringLiteral("D ") + QString::fromLatin1(ids[row]));
        EXPECT_EQ(rows->item(row, 2)->text(), QStringLiteral("P p1/"));
        EXPECT_EQ(rows->item(row, 3)->text(), QStringLiteral("R r1/"));
    }
    EXPECT_EQ(rows->headerData(1, Qt::Horizontal).toString(), QStringLiteral("监控点名称"));
    EXPECT_EQ(
        page->findChild<QTreeView*>(QStringLiteral("treeViewGroupInfo"))->header()->sectionSize(0),
        46);

    // The group vanishes from the store before its answer: the picture page.
    expectCall("ZorvaAppGetTourDeviceInGroup");
    page->slotGroupItemClick(groupRow(rowOf(5)), false);
    tree.context.ClearTourGroups(1);
    answerDevices(5);
    EXPECT_EQ(infoPage(), 0);
    EXPECT_EQ(rows->rowCount(), 0);
    EXPECT_TRUE(pageEnabled());
}

// A double click or the play icon starts once the device list arrived; a failed load starts
// nothing; an empty group starts with an empty list; the Start button starts at once.
TEST_F(PageTest, StartWaitsForTheDeviceListExceptTheStartButton) {
    seedThree();
    showLoaded();
    answerDevices(3);
    QSignalSpy started(page.get(), &TourRoundTabWidget::signalStartGroupTour);

    struct Row {
        const char* what;
        int group;
        bool viaPlay;
    };
    const Row rows[] = {{"double click", 8, false}, {"play icon", 8, true}};
    for (const Row& row : rows) {
        started.clear();
        expectCall("ZorvaAppGetTourDeviceInGroup");
        if (row.viaPlay) {
            emit page->groupDelegate()->signalPlayClick(groupRow(rowOf(row.group)));
        } else {
            emit page->groupDelegate()->signalItemClick(groupRow(rowOf(row.group)), true);
        }
        EXPECT_EQ(started.count(), 0) << row.what;
        EXPECT_EQ(lastArgument("ZorvaAppGetTourDeviceInGroup"), "8") << row.what;
        answerDevices(row.group);
        ASSERT_EQ(started.count(), 1) << row.what;
        EXPECT_EQ(started.at(0).at(0).toStringList(),
                  QStringList({QStringLiteral("c9"), QStringLiteral("c4"), QStringLiteral("c7")}))
            << row.what;
        EXPECT_EQ(started.at(0).at(1).toInt(), 16) << row.what;
        EXPECT_EQ(started.at(0).at(2).toInt(), 60) << row.what;
        EXPECT_FALSE(page->startPending()) << row.what;
    }

    // A failed load starts nothing and forgets the start.
    started.clear();
    expectCall("ZorvaAppGetTourDeviceInGroup");
    page->slotGroupPlayClick(groupRow(rowOf(3)));
    EXPECT_TRUE(page->startPending());
    answerLast("ZorvaAppGetTourDeviceInGroup", -1, 0, 0);
    EXPECT_EQ(started.count(), 0);
    EXPECT_FALSE(page->startPending());
    EXPECT_EQ(infoPage(), 0);
    expectCall("ZorvaAppGetTourDeviceInGroup");
    page->slotGroupItemClick(groupRow(rowOf(3)), false);
    answerDevices(3);
    EXPECT_EQ(started.count(), 0);

    // An empty group.
    expectCall("ZorvaAppGetTourDeviceInGroup");
    page->slotGroupItemClick(groupRow(rowOf(5)), true);
    answerDevices(5);
    ASSERT_EQ(started.count(), 1);
    EXPECT_TRUE(started.at(0).at(0).toStringList().isEmpty());
    EXPECT_EQ(started.at(0).at(1).toInt(), 9);

    // The Start button: at once, with what the store holds.
    started.clear();
    expectCall("ZorvaAppGetTourDeviceInGroup");
    page->slotGroupItemClick(groupRow(rowOf(3)), false);
    answerDevices(3);
    const int asked = count("ZorvaAppGetTourDeviceInGroup");
    button("btnStartTour")->click();
    ASSERT_EQ(started.count(), 1);
    EXPECT_EQ(started.at(0).at(0).toStringList(),
              QStringList({QStringLiteral("c1"), QStringLiteral("c2")}));
    EXPECT_EQ(started.at(0).at(2).toInt(), 30);
    EXPECT_EQ(count("ZorvaAppGetTourDeviceInGroup"), asked);
    EXPECT_TRUE(pageEnabled());
}

// A copy gets the suffix while name and suffix fit 32 bytes; it is appended with id -1 and the
// source's devices, then added on the server. A vanished source copies nothing.
TEST_F(PageTest, CopyAppendsTheGroupWithSuffixThenAddsIt) {
    const std::string name23 = "abcdefghijklmnopqrstuvw";  // 23 bytes
    const std::string name24 =
        "\xe5\x8d\x97"
        "abcdefghijklmnopqrstu";  // 3 + 21 bytes
    ASSERT_EQ(name23.size(), 23u);
    ASSERT_EQ(name24.size(), 24u);
    seedGroup(&tree.context, 21, name23, 9, 40, {{"c1", "D c1", 1}, {"c2", "D c2", 2}});
    seedGroup(&tree.context, 22, name24, 4, 50, {{"c3", "D c3", 1}});
    showLoaded();
    answerDevices(21);

    struct Row {
        int source;
        std::string expected;
        int devices;
    };
    const Row rows[] = {{21, name23 + "\xe7\x9a\x84\xe5\x89\xaf\xe6\x9c\xac", 2}, {22, name24, 1}};
    for (const Row& row : rows) {
        const int before = storeCount();
        const int adds = count("ZorvaAppModifyTourGroup");
        expectCall("ZorvaAppGetTourDeviceInGroup");
        page->slotRightClick(page->groupView()->visualRect(groupRow(rowOf(row.source))).center());
        page->contextMenu()->hide();
        page->copyAction()->trigger();
        EXPECT_TRUE(page->copyPending());
        EXPECT_EQ(lastArgument("ZorvaAppGetTourDeviceInGroup"), std::to_string(row.source));
        EXPECT_EQ(storeCount(), before);
        expectCall("ZorvaAppModifyTourGroup");
        answerDevices(row.source);
        EXPECT_FALSE(page->copyPending());
        ASSERT_EQ(storeCount(), before + 1);
        const KXWZorvaTourGroup_s* copy = tree.context.GetTourGroupList()->Get(before);
        EXPECT_EQ(copy->deviceGroupId, -1);
        EXPECT_EQ(std::string(copy->deviceGroupName), row.expected);
        const KXWZorvaTourGroup_s* source = storeGroup(row.source);
        EXPECT_EQ(copy->screenCount, source->screenCount);
        EXPECT_EQ(copy->touringInterval, source->touringInterval);
        EXPECT_EQ(copy->deviceGroupSize, source->deviceGroupSize);
        ASSERT_EQ(copy->devices.Count(), row.devices);
        for (int i = 0; i < row.devices; ++i) {
            EXPECT_STREQ(copy->devices.Get(i)->devId, source->devices.Get(i)->devId);
            EXPECT_NE(copy->devices.Get(i), source->devices.Get(i));
        }
        EXPECT_EQ(count("ZorvaAppModifyTourGroup"), adds + 1);
        EXPECT_EQ(lastArgument("ZorvaAppModifyTourGroup"), "-1");
        expectCall("ZorvaAppGetTourGroupList");
        expectCall("ZorvaAppGetTourDeviceInGroup");
        answerLast("ZorvaAppModifyTourGroup", 0, 0, 90 + row.source);
        answerLast("ZorvaAppGetTourGroupList", 0, 0, 0);
    }
    EXPECT_EQ(std::string(rows[0].expected).size(), 32u);

    // The source vanishes before its device list arrives: nothing is copied or sent.
    const int adds = count("ZorvaAppModifyTourGroup");
    expectCall("ZorvaAppGetTourDeviceInGroup");
    page->slotRightClick(page->groupView()->visualRect(groupRow(rowOf(21))).center());
    page->contextMenu()->hide();
    page->copyAction()->trigger();
    tree.context.ClearTourGroups(1);
    answerDevices(21);
    EXPECT_EQ(storeCount(), 0);
    EXPECT_EQ(count("ZorvaAppModifyTourGroup"), adds);
    EXPECT_TRUE(pageEnabled());
}

// The delete question names the group; only OK deletes.
TEST_F(PageTest, DeleteAsksAndOnlyOkDeletes) {
    seedThree();
    showLoaded();
    answerDevices(3);
    for (int code : {KXTitleStyleDialog::kCancel, KXTitleStyleDialog::kExit}) {
        DialogAnswer answer(code);
        page->slotRightClick(page->groupView()->visualRect(groupRow(rowOf(8))).center());
        page->contextMenu()->hide();
        page->deleteAction()->trigger();
        ASSERT_TRUE(answer.seen) << code;
        EXPECT_EQ(answer.title, QStringLiteral("提示"));
        EXPECT_EQ(answer.text, QStringLiteral("确定删除“north gate”吗？"));
        EXPECT_EQ(count("ZorvaAppModifyTourGroupMode2"), 0) << code;
    }
    DialogAnswer ok(KXTitleStyleDialog::kOk);
    expectCall("ZorvaAppModifyTourGroupMode2");
    button("btnDeleteGroup")->click();
    ASSERT_TRUE(ok.seen);
    EXPECT_EQ(ok.text, QStringLiteral("确定删除“south yard”吗？"));
    EXPECT_EQ(lastArgument("ZorvaAppModifyTourGroupMode2"), "3");
    EXPECT_FALSE(page->isEnabled());
}

// The menu's Edit only shows the group; the Edit button opens the editor.
TEST_F(PageTest, MenuEditShowsTheGroupAndTheButtonOpensTheEditor) {
    seedThree();
    showLoaded();
    answerDevices(3);
    expectCall("ZorvaAppGetTourDeviceInGroup");
    page->slotRightClick(page->groupView()->visualRect(groupRow(rowOf(8))).center());
    EXPECT_TRUE(page->contextMenu()->isVisible());
    page->contextMenu()->hide();
    page->editAction()->trigger();
    EXPECT_EQ(infoPage(), 1);
    EXPECT_EQ(selectedGroupId(), 8);
    EXPECT_EQ(lastArgument("ZorvaAppGetTourDeviceInGroup"), "8");
    answerDevices(8);
    EXPECT_EQ(infoPage(), 1);

    // Off the rows: no menu.
    page->slotRightClick(QPoint(20, page->groupView()->viewport()->height() - 4));
    EXPECT_FALSE(page->contextMenu()->isVisible());

    button("btnEditGroup")->click();
    EXPECT_EQ(infoPage(), 2);
    EXPECT_EQ(page->editWidget()->mode(), 1);
    EXPECT_EQ(
        page->editWidget()->findChild<QLineEdit*>(QStringLiteral("lineEditGroupName"))->text(),
        QStringLiteral("north gate"));
}

// The editor's signals: save of an edit updates the current id, save of a new group adds id -1,
// cancel goes back without a reload.
TEST_F(PageTest, EditorSignalsSubmitOrGoBack) {
    seedThree();
    showLoaded();
    answerDevices(3);

    button("btnAddGroup")->click();
    EXPECT_EQ(infoPage(), 2);
    EXPECT_FALSE(child<QWidget>("widgetInit")->isEnabledTo(page.get()));
    EXPECT_EQ(page->editWidget()->mode(), 0);
    const int loads = count("ZorvaAppGetTourGroupList");
    emit page->editWidget()->signalCancel();
    EXPECT_EQ(infoPage(), 1);
    EXPECT_TRUE(child<QWidget>("widgetInit")->isEnabledTo(page.get()));
    EXPECT_EQ(count("ZorvaAppGetTourGroupList"), loads);

    expectCall("ZorvaAppModifyTourGroupMode1");
    emit page->editWidget()->signalSave(1);
    EXPECT_EQ(lastArgument("ZorvaAppModifyTourGroupMode1"), "3");
    expectCall("ZorvaAppGetTourGroupList");
    expectCall("ZorvaAppGetTourDeviceInGroup");
    answerLast("ZorvaAppModifyTourGroupMode1", 0, 1, 3);
    answerLast("ZorvaAppGetTourGroupList", 0, 0, 0);
    answerDevices(3);

    button("btnAddGroup")->click();
    expectCall("ZorvaAppModifyTourGroup");
    emit page->editWidget()->signalSave(0);
    EXPECT_TRUE(child<QWidget>("widgetInit")->isEnabledTo(page.get()));
    EXPECT_EQ(page->currentGroupId(), -1);
    EXPECT_EQ(lastArgument("ZorvaAppModifyTourGroup"), "-1");

    // Cancel with no groups at all: the picture page.
    tree.context.ClearTourGroups(1);
    expectCall("ZorvaAppGetTourGroupList");
    answerLast("ZorvaAppModifyTourGroup", 0, 0, 30);
    answerLast("ZorvaAppGetTourGroupList", 0, 0, 0);
    EXPECT_EQ(treePage(), 0);
    EXPECT_EQ(infoPage(), 0);
    button("btnInitAddGroup")->click();
    EXPECT_EQ(infoPage(), 2);
    EXPECT_FALSE(child<QWidget>("widgetInit")->isEnabledTo(page.get()));
    emit page->editWidget()->signalCancel();
    EXPECT_EQ(infoPage(), 0);
    EXPECT_TRUE(child<QWidget>("widgetInit")->isEnabledTo(page.get()));
    EXPECT_TRUE(pageEnabled());
}

// Every modify result shows its toast and is followed by a refresh.
TEST_F(PageTest, ModifyResultsToastAndRefresh) {
    seedThree();
    showLoaded();
    answerDevices(3);
    api().storeText(52, -1, 0, "modify refused");
    struct Row {
        const char* function;
        int code;
        int param1;
        QString toast;
    };
    const Row rows[] = {
        {"ZorvaAppModifyTourGroupMode2", 0, 2, QStringLiteral("删除成功")},
        {"ZorvaAppModifyTourGroupMode1", 0, 1, QStringLiteral("保存成功")},
        {"ZorvaAppModifyTourGroup", 0, 0, QStringLiteral("保存成功")},
        {"ZorvaAppModifyTourGroup", -1, 52, QStringLiteral("modify refused")},
    };
    for (const Row& row : rows) {
        const int loads = count("ZorvaAppGetTourGroupList");
        expectCall(row.function);
        if (std::string(row.function) == "ZorvaAppModifyTourGroupMode2") {
            DialogAnswer ok(KXTitleStyleDialog::kOk);
            button("btnDeleteGroup")->click();
        } else {
            emit page->editWidget()->signalSave(row.param1 == 1 ? 1 : 0);
        }
        ASSERT_EQ(count(row.function) > 0, true) << row.function;
        expectCall("ZorvaAppGetTourGroupList");
        expectCall("ZorvaAppGetTourDeviceInGroup");
        answerLast(row.function, row.code, row.param1, 3);
        EXPECT_TRUE(toastShows(row.toast)) << row.function;
        dropToasts();
        EXPECT_EQ(count("ZorvaAppGetTourGroupList"), loads + 1) << row.function;
        answerLast("ZorvaAppGetTourGroupList", 0, 0, 0);
        answerDevices(3);
        EXPECT_TRUE(pageEnabled()) << row.function;
    }
}

// A refused submit hides its overlay, forgets a pending start or copy, shows the core's text,
// and a refused add, update or delete refreshes; replaced requests leave nothing behind.
TEST_F(PageTest, RefusedSubmitsAndReplacedRequestsLeaveThePageEnabled) {
    seedThree();
    showLoaded();
    answerDevices(3);
    QSignalSpy started(page.get(), &TourRoundTabWidget::signalStartGroupTour);

    // The device list refused for a start and for a copy.
    refuseNext("ZorvaAppGetTourDeviceInGroup", -5);
    page->slotGroupPlayClick(groupRow(rowOf(8)));
    EXPECT_FALSE(page->startPending());
    EXPECT_TRUE(pageEnabled());
    EXPECT_EQ(infoPage(), 0);
    const QString refused = ZorvaAppGlobals::instance()->errorText(-5, nullptr, nullptr);
    EXPECT_TRUE(toastShows(refused)) << refused.toStdString();
    dropToasts();
    refuseNext("ZorvaAppGetTourDeviceInGroup", -5);
    page->slotRightClick(page->groupView()->visualRect(groupRow(rowOf(8))).center());
    page->contextMenu()->hide();
    page->copyAction()->trigger();
    EXPECT_FALSE(page->copyPending());
    EXPECT_TRUE(pageEnabled());
    // A later answer of the same group starts and copies nothing.
    expectCall("ZorvaAppGetTourDeviceInGroup");
    page->slotGroupItemClick(groupRow(rowOf(8)), false);
    answerDevices(8);
    EXPECT_EQ(started.count(), 0);
    EXPECT_EQ(storeCount(), 3);

    // Each refused modify: its toast, then a refresh.
    for (const char* function : {"ZorvaAppModifyTourGroup", "ZorvaAppModifyTourGroupMode1",
                                 "ZorvaAppModifyTourGroupMode2"}) {
        const int loads = count("ZorvaAppGetTourGroupList");
        refuseNext(function, -5);
        expectCall("ZorvaAppGetTourGroupList");
        if (std::string(function) == "ZorvaAppModifyTourGroupMode2") {
            DialogAnswer ok(KXTitleStyleDialog::kOk);
            button("btnDeleteGroup")->click();
            ASSERT_TRUE(ok.seen);
        } else {
            emit page->editWidget()->signalSave(
                std::string(function) == "ZorvaAppModifyTourGroup" ? 0 : 1);
        }
        EXPECT_EQ(count(function) > 0, true) << function;
        EXPECT_TRUE(toastShows(refused)) << function;
        dropToasts();
        EXPECT_EQ(count("ZorvaAppGetTourGroupList"), loads + 1) << function;
        expectCall("ZorvaAppGetTourDeviceInGroup");
        answerLast("ZorvaAppGetTourGroupList", 0, 0, 0);
        answerDevices(page->currentGroupId());
        EXPECT_TRUE(pageEnabled()) << function;
    }

    // A refused list load.
    refuseNext("ZorvaAppGetTourGroupList", -5);
    button("btnRefresh")->click();
    EXPECT_TRUE(pageEnabled());
    EXPECT_EQ(infoPage(), 0);
    EXPECT_FALSE(page->isLoaded());

    // Requests replaced before their answers: only the last of each kind is answered, and the
    // page is usable again afterwards.
    expectCall("ZorvaAppGetTourGroupList");
    page->refreshTourGroupList();
    const uint32_t firstList = idOfLastCall("ZorvaAppGetTourGroupList");
    expectCall("ZorvaAppGetTourGroupList");
    page->refreshTourGroupList();
    expectCall("ZorvaAppGetTourDeviceInGroup");
    post(firstList, 0, 0, 0);
    EXPECT_FALSE(page->isLoaded());
    answerLast("ZorvaAppGetTourGroupList", 0, 0, 0);
    const uint32_t firstDevices = idOfLastCall("ZorvaAppGetTourDeviceInGroup");
    expectCall("ZorvaAppGetTourDeviceInGroup");
    page->slotGroupItemClick(groupRow(rowOf(5)), false);
    post(firstDevices, 0, 3, 0);
    answerDevices(5);
    EXPECT_TRUE(pageEnabled());
    EXPECT_EQ(page->loadingCount(), 0);
}

}  // namespace
