// The project switcher end to end on the real core, signed in to the management-server peer on
// loopback: the popup lists the peer's root projects, an arrow click loads a child level from
// the peer, and a pick lands in the core's configuration database (read with Debian's sqlite3).
// The core's headers come before Qt's: Qt's "slots" macro would rename a field of them.
#include "support/peer_process.h"
#include "ui/support/realcoresuite.h"

#include <QProcess>
#include <QStandardItem>
#include <QTest>
#include <memory>
#include <string>
#include <vector>

#include "ui/devicetree/switchprojectdialog.h"
#include "ui/devicetree/zorvaprojecttreedelegate.h"
#include "ui/devicetree/zorvaprojecttreemodel.h"
#include "ui/devicetree/zorvaprojecttreeview.h"
#include "ui/devicetree/zorvaprojecttreewidget.h"
#include "ui/kit/kxloadingbutton.h"

namespace {

using zorvapeer::Reply;

QStringList childIds(const QStandardItemModel& model, const QModelIndex& parent = QModelIndex()) {
    QStringList ids;
    for (int row = 0; row < model.rowCount(parent); ++row) {
        ids << model.index(row, 0, parent).data(kProjectTreeId).toString();
    }
    return ids;
}

std::string ok(const std::string& result) {
    return R"({"error_code":0,"result":)" + result + "}";
}

std::string project(const std::string& id, int order, int level, const std::string& parent,
                    bool children) {
    return R"({"projectId":")" + id + R"(","projectName":"Site )" + id + R"(","order":)" +
           std::to_string(order) + R"(,"createTime":1700000000000,"isEditable":1,"projectLvl":)" +
           std::to_string(level) + R"(,"parentId":")" + parent + R"(","hasChildren":)" +
           (children ? "1" : "0") + R"(,"updateTime":"17"})";
}

Reply repeated(const std::string& path, const std::string& body, const std::string& contains = "",
               Reply::Headers headers = {}) {
    return Reply(path, body, std::move(headers), contains, "reply", true);
}

// Roots "pa" (with children) and "pb". The first children request of "pa" (the load's own
// walk) is refused, so "pa" stays unloaded until the user opens it; later ones answer "pa1" and
// "pa2".
std::vector<Reply> script() {
    return {
        repeated("/vurn/protocol/v1/getModuleSpec",
                 R"({"error_code":0,"result":{"account":{"version":"2","clientPermissions":[1],)"
                 R"("app/login":[1,2]}}})"),
        repeated("/vurn/systemConfig/v1/getSystemVersion",
                 R"({"error_code":0,"result":{"systemVersion":"3.1.0",)"
                 R"("systemFunctionalVersion":"310","appMinimumVersion":"2.0.0"}})"),
        repeated("/vurn/account/v2/app/login", ok("{}"), "", {{"Set-Cookie", "sess-1; Path=/"}}),
        repeated("/vurn/account/v1/app/login", ok("{}"), "", {{"Set-Cookie", "sess-1; Path=/"}}),
        repeated(
            "/vurn/resource/v1/getRootProjects",
            ok("[" + project("pa", 1, 1, "0", true) + "," + project("pb", 2, 1, "0", false) + "]")),
        Reply("/vurn/resource/v1/getProjectChildren", R"({"error_code":-82401,"result":{}})", {},
              R"("pa")"),
        repeated("/vurn/resource/v1/getProjectChildren",
                 ok("[" + project("pa1", 1, 2, "pa", false) + "," +
                    project("pa2", 2, 2, "pa", false) + "]"),
                 R"("pa")"),
        repeated("/vurn/resource/v1/getProjectChildren", ok("[]")),
        repeated("/vurn/resource/v1/setCurrentProject", ok(project("pa", 1, 1, "0", true))),
        repeated("/vurn/regionDevice/v1/getRootRegionsExcludeEmptyWithPermission", ok("[]")),
    };
}

// The rows of the current project's configuration keys ("/currentProjectID" and
// "/currentProjectPath"; the store keeps a key without its leading '/'), as the sqlite3 tool
// prints them.
std::string configRows(const std::string& database) {
    // The outside program's run is the test's own wait.
    const testenv::OwnWait ownWait;
    QProcess tool;
    tool.start(QStringLiteral("sqlite3"),
               {QStringLiteral("-readonly"), QString::fromStdString(database),
                QStringLiteral("SELECT KXKEY, StringValue FROM KXNVRAM WHERE KXKEY IN "
                               "('currentProjectID', 'currentProjectPath') ORDER BY KXKEY")});
    if (!tool.waitForFinished(10000)) {
        tool.kill();
        tool.waitForFinished(5000);
        return "(sqlite3 did not finish)";
    }
    return tool.readAllStandardOutput().toStdString() + tool.readAllStandardError().toStdString();
}

class SwitchProjectRealCoreTest : public uitest::RealCoreSuite {};

TEST_F(SwitchProjectRealCoreTest, ListsThePeersProjectsLoadsAChildLevelAndStoresThePick) {
    uitest::ManagementServer server(script());
    ASSERT_TRUE(server.ready());
    ASSERT_EQ(signIn("alice", "Passw0rd9"), 0);

    QWidget host;
    host.resize(800, 600);
    host.show();
    SwitchProjectDialog dialog(&host);
    dialog.show();
    ZorvaProjectTreeWidget* panel = dialog.projectTree();
    ZorvaProjectTreeModel* model = panel->treeModel();
    // The showing's load runs through the core's task and ends with the spinner stopped.
    ASSERT_TRUE(
        pumpUntil([&] { return !dialog.refreshButton()->isLoading() && model->rowCount() == 2; }));
    EXPECT_EQ(childIds(*model), QStringList({"pa", "pb"}));
    const QModelIndex pa = model->findProjectIndex("pa");
    EXPECT_EQ(pa.data(kProjectTreeName).toString(), QStringLiteral("Site pa"));
    EXPECT_EQ(model->findProjectIndex("pb").data(kProjectTreeName).toString(),
              QStringLiteral("Site pb"));
    EXPECT_TRUE(pa.data(kProjectTreeHasChildren).toBool());
    ASSERT_FALSE(pa.data(kProjectTreeLoaded).toBool());
    EXPECT_EQ(model->rowCount(pa), 0);
    // Nothing was stored: the first root is the selection.
    EXPECT_EQ(panel->getSelectedProjectID(), QStringLiteral("pa"));

    // The arrow: a spinner, one request to the peer for "pa", then its children (closed).
    ASSERT_TRUE(pumpUntil([&] { return !panel->treeDelegate()->arrowRect(pa).isNull(); }));
    const size_t before = server.requests().size();
    QTest::mouseClick(panel->treeView()->viewport(), Qt::LeftButton, {},
                      panel->treeDelegate()->arrowRect(pa).center());
    EXPECT_TRUE(pa.data(kProjectTreeLoading).toBool());
    ASSERT_TRUE(pumpUntil([&] { return model->rowCount(model->findProjectIndex("pa")) == 2; }));
    const QModelIndex loaded = model->findProjectIndex("pa");
    EXPECT_EQ(childIds(*model, loaded), QStringList({"pa1", "pa2"}));
    EXPECT_FALSE(loaded.data(kProjectTreeLoading).toBool());
    // The list load's own walk may still be asking for other projects meanwhile: the refused
    // node ended that load for the screens, not in the core.
    int askedForPa = 0;
    const std::vector<zorvapeer::Seen> seen = server.requests();
    for (size_t i = before; i < seen.size(); ++i) {
        if (seen[i].path == "/vurn/resource/v1/getProjectChildren" &&
            seen[i].body.find(R"("pa")") != std::string::npos) {
            ++askedForPa;
        }
    }
    EXPECT_EQ(askedForPa, 1);

    // A pick of the child: the core's database holds its id and the path down to it.
    panel->treeView()->expand(loaded);
    const QModelIndex child = model->findProjectIndex("pa2");
    ASSERT_TRUE(pumpUntil([&] { return !panel->treeDelegate()->textRect(child).isNull(); }));
    QTest::mouseClick(panel->treeView()->viewport(), Qt::LeftButton, {},
                      panel->treeDelegate()->textRect(child).center());
    EXPECT_FALSE(dialog.isVisible());
    const std::string database =
        std::string(ZorvaAppGetDataPath(context())) + "/database/appconfig.db";
    EXPECT_EQ(configRows(database), "currentProjectID|pa2\ncurrentProjectPath|pa,pa2\n");
}

}  // namespace
