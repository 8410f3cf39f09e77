// The tour-group page on the real core, signed in to the simulated site: the list and a group of
// 25 devices load through the core's own tasks (the devices page by page), and a copy of that
// group is added on the site, which gives it the id 77 that the page then selects.
// The core's headers come before Qt's: Qt's "slots" macro would rename a field of them.
#include "core/store/zorvadevicelistcontext.h"
#include "ui/support/realcoresuite.h"

#include <QItemSelectionModel>
#include <QMenu>
#include <QStandardItemModel>
#include <QTest>
#include <QTreeView>
#include <QWindow>
#include <set>
#include <string>
#include <vector>

#include <cjson/cJSON.h>
#include <gtest/gtest.h>

#include "support/test_env.h"
#include "ui/app/zorvaappglobals.h"
#include "ui/tour/tourroundtabwidget.h"

namespace {

constexpr char kGroupName[] = "\xe5\x85\xa8\xe5\x9c\xba\xe8\xbd\xae\xe5\xb7\xa1";  // 全场轮巡
constexpr char kCopySuffix[] = "\xe7\x9a\x84\xe5\x89\xaf\xe6\x9c\xac";             // 的副本

class TourPageSiteTest : public uitest::RealCoreSuite {
protected:
    // The demo site with its second group of 25 devices named in Chinese, and 77 as the id of
    // the next group.
    static std::string siteContent(std::vector<std::string>* bigGroupDevices, int* bigGroupId) {
        cJSON* root = cJSON_Parse(testenv::readFile(testenv::SimulatedSite::demoContent()).c_str());
        EXPECT_NE(root, nullptr);
        if (root == nullptr) {
            return {};
        }
        cJSON* group = nullptr;
        cJSON_ArrayForEach(group, cJSON_GetObjectItemCaseSensitive(root, "tourGroups")) {
            if (cJSON_GetArraySize(cJSON_GetObjectItemCaseSensitive(group, "devices")) == 25) {
                break;
            }
        }
        EXPECT_NE(group, nullptr);
        if (group != nullptr) {
            *bigGroupId = cJSON_GetObjectItemCaseSensitive(group, "id")->valueint;
            cJSON_ReplaceItemInObjectCaseSensitive(group, "name", cJSON_CreateString(kGroupName));
            const cJSON* device = nullptr;
            cJSON_ArrayForEach(device, cJSON_GetObjectItemCaseSensitive(group, "devices")) {
                bigGroupDevices->push_back(device->valuestring);
            }
        }
        cJSON_ReplaceItemInObjectCaseSensitive(root, "nextGroupId", cJSON_CreateNumber(77));
        char* printed = cJSON_Print(root);
        const std::string path = testenv::makeTempDir("tourpagesite") + "/site.json";
        testenv::writeFile(path, printed);
        cJSON_free(printed);
        cJSON_Delete(root);
        return path;
    }

    static int selectedGroupId(TourRoundTabWidget& page) {
        const QModelIndexList rows = page.groupView()->selectionModel()->selectedRows(0);
        return rows.size() == 1 ? rows.front().data(TourRoundTabWidget::kRoleGroupId).toInt()
                                : -100;
    }
    static int rowOf(TourRoundTabWidget& page, int groupId) {
        QStandardItemModel* model = page.groupModel();
        for (int row = 0; row < model->rowCount(); ++row) {
            if (model->index(row, 0).data(TourRoundTabWidget::kRoleGroupId).toInt() == groupId) {
                return row;
            }
        }
        return -1;
    }
    static bool settled(TourRoundTabWidget& page) {
        return page.loadingCount() == 0 && page.isEnabled();
    }
    // Where a person points at a group's row in the list's viewport: on its name, clear of the
    // play icon at the row's right end.
    static QPoint rowPoint(TourRoundTabWidget& page, int row) {
        return page.groupView()->visualRect(page.groupModel()->index(row, 0)).center() -
               QPoint(40, 0);
    }
    // A right click on the viewport as the window system delivers it: Qt itself then turns the
    // press into the context-menu request that the page answers with its menu.
    static void rightClick(TourRoundTabWidget& page, QPoint local) {
        QWidget* viewport = page.groupView()->viewport();
        QTest::mouseClick(page.windowHandle(), Qt::RightButton, {}, viewport->mapTo(&page, local));
    }
};

TEST_F(TourPageSiteTest, GroupOf25LoadsByPagesAndItsCopyIsAddedAs77) {
    std::vector<std::string> devices;
    int bigGroup = 0;
    testenv::SimulatedSite::Options options;
    options.content = siteContent(&devices, &bigGroup);
    ASSERT_EQ(devices.size(), 25u);
    uitest::SimulatedSiteServer server(options);
    ASSERT_TRUE(server.ready()) << server.site().output();
    ASSERT_EQ(signIn(server.site().account(), server.site().password()), 0);

    TourRoundTabWidget page;
    page.resize(990, 680);
    page.show();
    ASSERT_TRUE(pumpUntil([&] { return page.isLoaded() && settled(page); }));
    ASSERT_GE(page.groupModel()->rowCount(), 2);
    const int row = rowOf(page, bigGroup);
    ASSERT_GE(row, 0);

    // A click on the group of 25: its devices come in pages starting after orderId 0, 10 and
    // 20.
    QTest::mouseClick(page.groupView()->viewport(), Qt::LeftButton, {}, rowPoint(page, row));
    ASSERT_TRUE(pumpUntil([&] { return settled(page) && page.detailModel()->rowCount() == 25; }));
    for (int i = 0; i < 25; ++i) {
        EXPECT_EQ(
            page.detailModel()->item(i, 0)->data(TourRoundTabWidget::kRoleDeviceId).toString(),
            QString::fromStdString(devices[i]))
            << i;
        EXPECT_EQ(page.detailModel()->item(i, 0)->text(), QString::number(i + 1)) << i;
    }
    std::vector<int> orders;
    for (const std::shared_ptr<cJSON>& request : server.site().requests()) {
        const cJSON* method = cJSON_GetObjectItemCaseSensitive(request.get(), "method");
        const cJSON* body = cJSON_GetObjectItemCaseSensitive(request.get(), "body");
        if (cJSON_IsString(method) && std::string(method->valuestring) == "getDeviceListInGroup" &&
            cJSON_GetObjectItemCaseSensitive(body, "deviceGroupId")->valueint == bigGroup) {
            orders.push_back(cJSON_GetObjectItemCaseSensitive(body, "orderId")->valueint);
        }
    }
    EXPECT_EQ(orders, std::vector<int>({0, 10, 20}));

    // Copy picked from the row's menu: added on the site, which answers 77, and then selected.
    rightClick(page, rowPoint(page, row));
    QMenu* menu = page.contextMenu();
    ASSERT_TRUE(pumpUntil([&] { return menu->isVisible(); }));
    QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(page.copyAction()).center());
    EXPECT_FALSE(menu->isVisible());
    ASSERT_TRUE(pumpUntil([&] { return settled(page) && selectedGroupId(page) == 77; }))
        << server.site().requestLogText();
    EXPECT_EQ(page.currentGroupId(), 77);
    EXPECT_EQ(page.groupModel()->rowCount(), 3);

    const cJSON* added = nullptr;
    for (const std::shared_ptr<cJSON>& request : server.site().requests()) {
        const cJSON* method = cJSON_GetObjectItemCaseSensitive(request.get(), "method");
        if (cJSON_IsString(method) && std::string(method->valuestring) == "addDeviceGroup") {
            EXPECT_EQ(added, nullptr) << "one add only";
            added = cJSON_GetObjectItemCaseSensitive(request.get(), "body");
            ASSERT_NE(added, nullptr);
            const cJSON* name = cJSON_GetObjectItemCaseSensitive(added, "deviceGroupName");
            ASSERT_TRUE(cJSON_IsString(name));
            EXPECT_EQ(std::string(name->valuestring), std::string(kGroupName) + kCopySuffix);
            std::vector<std::string> sent;
            const cJSON* id = nullptr;
            cJSON_ArrayForEach(id, cJSON_GetObjectItemCaseSensitive(added, "devIdList")) {
                sent.push_back(id->valuestring);
            }
            EXPECT_EQ(sent, devices);
        }
    }
    EXPECT_NE(added, nullptr) << server.site().requestLogText();
    // The copy's record with id -1 is gone: the reload replaced the store's list.
    ZorvaDeviceListContext* store = ZorvaAppGetDeviceListContext(context());
    store->LockTourGroups();
    EXPECT_EQ(store->FindTourGroup(-1), nullptr);
    EXPECT_NE(store->FindTourGroup(77), nullptr);
    store->UnlockTourGroups();
}

}  // namespace
