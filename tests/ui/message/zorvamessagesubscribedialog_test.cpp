// The subscription dialog on the stand-in of the application API with the core's alert-message
// manager: the eight rows from the stored camera and recorder lists (the recorder's offline type
// 8 <-> 4), a failed load, the check boxes clicked row by row, by the header and by "订阅所有设备",
// columns that ignore clicks, and what a save collects and shows.
#include "message/message_fixture.h"

#include <QCursor>
#include <QMouseEvent>
#include <QHeaderView>
#include <QPushButton>
#include <QTreeView>
#include <set>

#include "support/eventually.h"
#include "support/toasts.h"
#include "ui/devicetree/zorvaprojecttreewidget.h"
#include "ui/kit/kxheaderview.h"
#include "ui/message/zorvamessagesubscribedelegate.h"
#include "ui/message/zorvamessagesubscribedialog.h"

namespace {

using messagetest::api;
using messagetest::tr;
using Roles = ZorvaMessageSubscribeDelegate;

class SubscribeDialogTest : public messagetest::MessageDialogTest {
protected:
    void TearDown() override {
        uitest::dropToasts();
        subscribe.reset();
        messagetest::MessageDialogTest::TearDown();
    }
    // Stores the project's lists as the info request would, shows the dialog and answers its
    // request with `code`.
    void openWith(std::vector<int32_t> cameras, std::vector<int32_t> recorders, int code = 0) {
        ProjectSubscriptionTypes types;
        types.ipcSubscribeTypes = std::move(cameras);
        types.nvrSubscribeTypes = std::move(recorders);
        manager->setProjectSubscribeTypes(types);
        subscribe = std::make_unique<ZorvaMessageSubscribeDialog>(nullptr);
        subscribe->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(subscribe.get(), 5000));
        answerInfo(code);
    }
    void answerInfo(int code) {
        const uint32_t id = subscribe->infoRequestId();
        ASSERT_NE(id, 0u);
        ASSERT_EQ(0, api().postResult(id, code, 0, 0));
        ASSERT_TRUE(testenv::eventually([&] {
            QApplication::processEvents();
            return subscribe->infoRequestId() == 0;
        }));
    }
    KXBaseTreeModel* types() { return subscribe->typeModel(); }
    std::set<int> checkedRows() {
        std::set<int> rows;
        for (int row = 0; row < types()->rowCount(); ++row) {
            if (types()->cellData(row, 0, Roles::kRoleChecked).toBool()) {
                rows.insert(row);
            }
        }
        return rows;
    }
    // A left click in the middle of a cell of the type list.
    void clickCell(int row, int column) {
        QTreeView* view = subscribe->typeTreeView();
        const QRect rect = view->visualRect(types()->index(row, column));
        ASSERT_TRUE(rect.isValid()) << row << "," << column;
        QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::NoModifier, rect.center());
    }
    QPushButton* button(const char* name) {
        auto* found = subscribe->findChild<QPushButton*>(QLatin1String(name));
        EXPECT_NE(found, nullptr) << name;
        return found;
    }

    std::unique_ptr<ZorvaMessageSubscribeDialog> subscribe;
};

TEST_F(SubscribeDialogTest, StoredListsCheckTheirRows) {
    // Camera [1, 3] and recorder [5, 4] check rows 0, 2, 4 and 7; every row carries its type
    // number and device kind, and the header texts are the type and device-kind titles.
    setCloud(true);
    openWith({1, 3}, {5, 4});
    ASSERT_EQ(types()->rowCount(), 8);
    EXPECT_EQ(checkedRows(), (std::set<int>{0, 2, 4, 7}));
    for (int row = 0; row < 8; ++row) {
        EXPECT_TRUE(types()->cellData(row, 0, Roles::kRoleEnabled).toBool()) << row;
        EXPECT_EQ(types()->cellData(row, 1, Roles::kRoleTypeNumber).toInt(), row + 1) << row;
        EXPECT_EQ(types()->cellData(row, 2, Qt::DisplayRole).toString(),
                  row < 4 ? QStringLiteral("IPC") : QStringLiteral("NVR"))
            << row;
    }
    EXPECT_EQ(types()->headerData(1, Qt::Horizontal).toString(), tr("MESSAGE_LIST_MESSAGE_TYPE"));
    EXPECT_EQ(types()->headerData(2, Qt::Horizontal).toString(), tr("MESSAGE_BELONG_DEVICE_TYPE"));
    EXPECT_EQ(Roles::typeName(8), tr("MESSAGE_TYPE_DEVICE_OFFLINE"));
    EXPECT_EQ(Roles::typeIcon(8), QStringLiteral(":/ZorvaUtility/Resources/Msg/nvr_offline.png"));
    EXPECT_EQ(Roles::typeIcon(4), QStringLiteral(":/ZorvaUtility/Resources/Msg/ipc_offline.png"));
}

TEST_F(SubscribeDialogTest, FailedLoadKeepsTheRows) {
    // A failed first load shows no rows; after a good load a failed one (the next project
    // clicked) keeps the rows it showed, though the stored lists changed.
    setCloud(true);
    openWith({1}, {}, -4);
    EXPECT_EQ(types()->rowCount(), 0);
    emit subscribe->projectTree()->signalProjectClicked(QStringLiteral("P"), QString(), QString());
    answerInfo(0);
    EXPECT_EQ(checkedRows(), (std::set<int>{0}));
    ProjectSubscriptionTypes other;
    other.ipcSubscribeTypes = {2};
    manager->setProjectSubscribeTypes(other);
    emit subscribe->projectTree()->signalProjectClicked(QStringLiteral("P"), QString(), QString());
    answerInfo(-4);
    EXPECT_EQ(types()->rowCount(), 8);
    EXPECT_EQ(checkedRows(), (std::set<int>{0}));
}

TEST_F(SubscribeDialogTest, FailedProjectLoadOfTheShowingSaysSo) {
    // Showing the dialog reloads the project list: a load answered with a failure or refused at
    // its submit shows the failure toast; a load that ends well shows none.
    struct Case {
        const char* name;
        int submitted;  // what the submit returns
        int answered;   // the load's result, when one comes
        bool toast;
    };
    setCloud(true);
    for (const Case& c : {Case{"answered -2", 0, -2, true}, Case{"refused -4", -4, 0, true},
                          Case{"answered 0", 0, 0, false}}) {
        SCOPED_TRACE(c.name);
        uitest::dropToasts();
        api().clearCalls();
        constexpr uint32_t kLoadId = 0x01BB0003u;
        api().scriptSubmit("ZorvaAppLoadProjects", c.submitted, kLoadId);
        subscribe = std::make_unique<ZorvaMessageSubscribeDialog>(nullptr);
        subscribe->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(subscribe.get(), 5000));
        const auto loads = api().callsOf("ZorvaAppLoadProjects");
        ASSERT_EQ(loads.size(), 1u);
        if (c.submitted == 0) {
            // The load's last message (0x10), a failure's with its text id.
            ASSERT_TRUE(messagetest::deliver(kLoadId, c.answered, c.answered < 0 ? 41 : 0x10, -1));
        }
        if (c.toast) {
            EXPECT_TRUE(uitest::toastShows(tr("MESSAGE_OPERATION_FAILED")));
        } else {
            QApplication::processEvents();
            EXPECT_FALSE(KXToastDialog::instance()->isVisible());
            EXPECT_EQ(KXToastDialog::instance()->queuedCount(), 0);
        }
        subscribe.reset();
    }
}

TEST_F(SubscribeDialogTest, ClicksChecksAndSaves) {
    // Rows checked by clicks collect into the server's lists in row order (row 7 as recorder 4);
    // the save's request does not go out through the stand-in's core, so its failure toast shows
    // at once and the dialog stays open.
    setCloud(true);
    struct Case {
        std::set<int> rows;
        std::vector<int32_t> cameras;
        std::vector<int32_t> recorders;
    };
    const Case cases[] = {
        {{7}, {}, {4}},
        {{0, 2, 4, 7}, {1, 3}, {5, 4}},
        {{3, 6}, {4}, {7}},
        {{}, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rows.size());
        openWith({}, {});
        ASSERT_EQ(types()->rowCount(), 8);
        EXPECT_TRUE(checkedRows().empty());
        for (int row : c.rows) {
            clickCell(row, 0);
        }
        EXPECT_EQ(checkedRows(), c.rows);
        QTest::mouseClick(button("btnSave"), Qt::LeftButton);
        EXPECT_EQ(subscribe->cameraTypes(), c.cameras);
        EXPECT_EQ(subscribe->recorderTypes(), c.recorders);
        EXPECT_EQ(subscribe->saveRequestId(), 0u);
        EXPECT_TRUE(uitest::toastShows(tr("MESSAGE_SUBSCRIBE_SAVE_FAIL")));
        EXPECT_TRUE(subscribe->isVisible());
        uitest::dropToasts();
        subscribe.reset();
    }
}

TEST_F(SubscribeDialogTest, SubscribeAllAndHeaderCheckEveryRowWithoutSaving) {
    // "订阅所有设备" checks the eight rows and sends nothing; the header box checks and clears
    // them all; a second click on a row's box unchecks it.
    setCloud(true);
    openWith({2}, {});
    const size_t managerCalls = api().callsOf("ZorvaAppGetAlertMessageManager").size();
    QTest::mouseClick(button("btnSubscribeAll"), Qt::LeftButton);
    EXPECT_EQ(checkedRows().size(), 8u);
    EXPECT_EQ(subscribe->saveRequestId(), 0u);
    EXPECT_EQ(api().callsOf("ZorvaAppGetAlertMessageManager").size(), managerCalls);
    KXHeaderView* header = subscribe->headerView();
    const QPoint box(header->sectionViewportPosition(0) + 10, header->height() / 2);
    // The header box follows its own state, set by its clicks: checked, then cleared.
    for (const bool expectAll : {true, false}) {
        QTest::mouseClick(header->viewport(), Qt::LeftButton, Qt::NoModifier, box);
        EXPECT_EQ(checkedRows().size(), expectAll ? 8u : 0u);
    }
    clickCell(5, 0);
    EXPECT_EQ(checkedRows(), (std::set<int>{5}));
    clickCell(5, 0);
    EXPECT_TRUE(checkedRows().empty());
}

TEST_F(SubscribeDialogTest, TypeAndKindColumnsIgnoreClicks) {
    // Clicks on the name and device-kind columns change nothing and leave the arrow cursor;
    // moving over a check box shows the pointing hand.
    setCloud(true);
    openWith({}, {});
    QTreeView* view = subscribe->typeTreeView();
    // The view sends no moves to its delegate by itself: a move goes to it as the view would.
    auto moveOver = [&](int row, int column) {
        const QModelIndex index = types()->index(row, column);
        QStyleOptionViewItem option;
        option.rect = view->visualRect(index);
        QMouseEvent move(QEvent::MouseMove, option.rect.center(), Qt::NoButton, Qt::NoButton,
                         Qt::NoModifier);
        return subscribe->typeDelegate()->editorEvent(&move, types(), option, index);
    };
    for (int column : {1, 2}) {
        clickCell(0, column);
        clickCell(6, column);
        EXPECT_TRUE(checkedRows().empty()) << column;
        EXPECT_TRUE(moveOver(1, 0) == false);
        EXPECT_EQ(view->cursor().shape(), Qt::PointingHandCursor);
        // Consumed, with the arrow.
        EXPECT_TRUE(moveOver(0, column)) << column;
        EXPECT_EQ(view->cursor().shape(), Qt::ArrowCursor) << column;
    }
}

}  // namespace
