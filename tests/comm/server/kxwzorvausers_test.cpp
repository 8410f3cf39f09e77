#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "comm/engine/engine_fixture.h"
#include "comm/server/kxwcommhlzorva.h"
#include "comm/server/zorva_fixture.h"
#include "support/log_capture.h"
#include "util/base/kxwlog.h"

using commtest::sameJson;
using zorvatest::OfflineClient;

namespace {

struct ListCase {
    const char* what;
    KXWZorvaUserFilter_s filter;
    KXWZorvaUserLikeFilter_s like;
    bool withSort;
    KXWZorvaUserSort_s sort;
    const char* body;
};

// Two roles: the first with one project and a menu with two rights, the second with two
// projects and a menu without rights.
void fillRoles(KXWZorvaRole_s* roles) {
    roles[0].roleId = 3;
    std::strcpy(roles[0].roleName, "ops");
    roles[0].checked = 1;
    roles[0].projectCount = 1;
    roles[0].projects = new KXWZorvaRoleProject_s[1]{};
    std::strcpy(roles[0].projects[0].projectId, "0x10");
    std::strcpy(roles[0].projects[0].projectName, "P16");
    roles[0].menuCount = 1;
    roles[0].menus = new KXWZorvaMenu_s[1];
    roles[0].menus[0].menuId = 5;
    roles[0].menus[0].sysType = 1;
    roles[0].menus[0].menuType = -1;
    std::strcpy(roles[0].menus[0].menuName, "live");
    std::strcpy(roles[0].menus[0].menuUrl, "/live");
    roles[0].menus[0].authCount = 2;
    roles[0].menus[0].auths = new KXWZorvaMenuAuth_s[2]{{1, 2}, {3, 4}};

    roles[1].roleId = 4;
    std::strcpy(roles[1].roleName, "view");
    std::strcpy(roles[1].description, "read only");
    roles[1].sysDefault = 1;
    roles[1].disabled = 1;
    roles[1].projectCount = 2;
    roles[1].projects = new KXWZorvaRoleProject_s[2]{};
    std::strcpy(roles[1].projects[0].projectId, "7");
    std::strcpy(roles[1].projects[0].projectName, "P7");
    std::strcpy(roles[1].projects[1].projectId, "8");
    std::strcpy(roles[1].projects[1].projectName, "P8");
    roles[1].menuCount = 1;
    roles[1].menus = new KXWZorvaMenu_s[1];
    roles[1].menus[0].menuId = 6;
    roles[1].menus[0].menuType = 2;
    std::strcpy(roles[1].menus[0].menuName, "cfg");
}

}  // namespace

// The user list names its filter groups always and its sort group when a sort is given; each
// condition goes out only when it holds a value.
TEST(ZorvaUsers, QueryUserListConditions) {
    const KXWZorvaUserSort_s none{-1, -1, -1, -1};
    ListCase byName{"status, name and creation time",
                    {},
                    {},
                    true,
                    none,
                    R"({"start":0,"limit":10,"filterAnd":{"statusEqual":1},)"
                    R"("filterOr":{"nameLike":"ann"},"sort":{"createTime":"desc"}})"};
    byName.filter.statusEqual = 1;
    std::strcpy(byName.like.nameLike, "ann");
    byName.sort.createTime = 1;
    ListCase every{
        "every condition",
        {},
        {},
        true,
        {0, 1, 0, 1},
        R"({"start":0,"limit":10,"filterAnd":{"statusLess":3,"roleEqual":"r",)"
        R"("loginTimeLess":1700000000000},"filterOr":{"roleLike":"x","descriptionLike":"d"},)"
        R"("sort":{"lastLoginTime":"asc","createTime":"desc","status":"asc","expireTime":"desc"}})"};
    every.filter.statusLess = 3;
    every.filter.statusEqual = -2;  // not above 0: not sent
    std::strcpy(every.filter.roleEqual, "r");
    every.filter.loginTimeLess = 1700000000000LL;
    std::strcpy(every.like.roleLike, "x");
    std::strcpy(every.like.descriptionLike, "d");
    const std::vector<ListCase> cases = {
        {"no conditions, no sort",
         {},
         {},
         false,
         none,
         R"({"start":0,"limit":10,"filterAnd":{},"filterOr":{}})"},
        byName,
        {"sort of all -1",
         {},
         {},
         true,
         none,
         R"({"start":0,"limit":10,"filterAnd":{},"filterOr":{},"sort":{}})"},
        every,
    };
    for (const ListCase& c : cases) {
        SCOPED_TRACE(c.what);
        OfflineClient offline;
        const int id = offline.client->QueryUserList(0, 10, &c.filter, &c.like,
                                                     c.withSort ? &c.sort : nullptr, nullptr);
        ASSERT_GE(id, 0);
        EXPECT_STREQ(offline.head(id).szURL, "/vurn/account/v1/queryUserList");
        EXPECT_TRUE(sameJson(offline.body(id), c.body));
    }
    OfflineClient offline;
    KXWZorvaUserFilter_s filter{};
    KXWZorvaUserLikeFilter_s like{};
    EXPECT_EQ(offline.client->QueryUserList(0, 10, nullptr, &like, nullptr, nullptr), -1);
    EXPECT_EQ(offline.client->QueryUserList(0, 10, &filter, nullptr, nullptr, nullptr), -1);
    EXPECT_EQ(offline.client->QueryUserList(0, 1001, &filter, &like, nullptr, nullptr), -2);
    EXPECT_EQ(offline.comm()->IsIdle(), 1);
}

// Approval: each role carries only its own projects and menus; a project id text goes out as
// its number; the rights of a menu as JSON; no rights and a negative menu type stay out.
TEST(ZorvaUsers, ApproveUserRoles) {
    OfflineClient offline;
    KXWCOMMHLZORVA& c = *offline.client;
    KXWZorvaRole_s roles[2];
    fillRoles(roles);
    const char* names[] = {"ann", "bob"};
    const int id = c.ApproveUser(names, 2, 1700000000000LL, roles, 2, nullptr);
    ASSERT_GE(id, 0);
    EXPECT_STREQ(offline.head(id).szURL, "/vurn/account/v1/approveUser");
    EXPECT_EQ(offline.method(id)->iTimeout, 5000);
    EXPECT_TRUE(sameJson(
        offline.body(id),
        R"({"names":["ann","bob"],"expireTime":1700000000000,"roleInfo":[)"
        R"({"roleId":3,"roleName":"ops","sysDefault":0,"description":"","disabled":false,)"
        R"("checked":true,"projectList":[{"projectId":16,"projectName":"P16"}],)"
        R"("menuList":[{"menuId":5,"menuName":"live","sysType":1,"menuUrl":"/live",)"
        R"("authList":[{"type":1,"auth":2},{"type":3,"auth":4}]}]},)"
        R"({"roleId":4,"roleName":"view","sysDefault":1,"description":"read only",)"
        R"("disabled":true,"checked":false,"projectList":[{"projectId":7,"projectName":"P7"},)"
        R"({"projectId":8,"projectName":"P8"}],)"
        R"("menuList":[{"menuId":6,"menuName":"cfg","sysType":0,"menuType":2,"menuUrl":""}]}]})"));

    EXPECT_EQ(c.ApproveUser(nullptr, 1, 0, roles, 2, nullptr), -1);
    EXPECT_EQ(c.ApproveUser(names, 2, 0, nullptr, 0, nullptr), -1);
    EXPECT_EQ(c.ApproveUser(names, -1, 0, roles, 2, nullptr), -1);
    // A refused value of a later role drops the whole request: nothing is queued or kept.
    OfflineClient refused;
    std::strcpy(roles[1].menus[0].menuName, "");
    EXPECT_EQ(refused.client->ApproveUser(names, 2, 0, roles, 2, nullptr), -7);
    EXPECT_EQ(refused.comm()->IsIdle(), 1);
    int slots = 0;
    refused.comm()->m_requestValues.Lock();
    CommValueIter iter = refused.comm()->m_requestValues.IterInit();
    for (CommValueSlot* slot = CommValuePage::IterCurrent(&iter); slot != nullptr;
         CommValuePage::IterNext(&iter), slot = CommValuePage::IterCurrent(&iter)) {
        slots += slot->iCommID >= 0 ? 1 : 0;
    }
    refused.comm()->m_requestValues.Unlock();
    EXPECT_EQ(slots, 0);
}

// Refused users: entry i of the reply's list into record i; entries the reply lacks make the
// result negative and stay as they were.
TEST(ZorvaUsers, ApproveUserFailures) {
    OfflineClient offline;
    KXWCOMMHLZORVA& c = *offline.client;
    const char* names[] = {"ann"};
    KXWZorvaRole_s role;
    std::strcpy(role.roleName, "r");
    const int id = c.ApproveUser(names, 1, 0, &role, 1, nullptr);
    ASSERT_EQ(offline.reply(id, R"({"error_code":0,"failList":[{"error_code":-80100,)"
                                R"("username":"ann"}]})"),
              0);
    KXWZorvaApproveFail_s fails[2] = {};
    fails[1].error_code = 77;
    EXPECT_LT(c.OnApproveUser(fails, 2, id), 0);
    EXPECT_EQ(fails[0].error_code, -80100);
    EXPECT_STREQ(fails[0].username, "ann");
    EXPECT_EQ(fails[1].error_code, 77);
    EXPECT_EQ(c.OnApproveUser(nullptr, 1, id), -1);
}

// User list reply: every field of each entry, the roles of an entry replacing those the record
// held (the old array is freed: the leak checker of the test build would see it otherwise);
// the optional real name does not enter the result, a missing user name does.
TEST(ZorvaUsers, QueryUserListReply) {
    OfflineClient offline;
    KXWCOMMHLZORVA& c = *offline.client;
    KXWZorvaUserFilter_s filter{};
    KXWZorvaUserLikeFilter_s like{};
    int id = c.QueryUserList(0, 10, &filter, &like, nullptr, nullptr);
    ASSERT_EQ(
        offline.reply(
            id, R"({"error_code":0,"result":{"total":2,"list":[)"
                R"({"userId":1,"username":"ann","description":"d","status":2,)"
                R"("expireTime":5,"lastLoginTime":6,"createTime":7,"loginTimes":8,)"
                R"("sysDefault":1,"expired":true,"onlineStatus":1,)"
                R"("roleInfo":[{"roleId":3,"roleName":"ops"},{"roleId":4,"roleName":"view"}]},)"
                R"({"userId":2,"username":"bob","description":"e","status":0,)"
                R"("expireTime":0,"createTime":0,"loginTimes":0,"sysDefault":0,)"
                R"("expired":false,"onlineStatus":0}]}})"),
        0);
    KXWZorvaUser_s users[2];
    users[0].roleCount = 1;
    users[0].roles = new KXWZorvaRole_s[1];
    EXPECT_EQ(c.OnQueryUserList(users, 2, id), 0);
    EXPECT_EQ(users[0].userId, 1);
    EXPECT_STREQ(users[0].username, "ann");
    EXPECT_EQ(users[0].expireTime, 5);
    EXPECT_EQ(users[0].lastLoginTime, 6);
    EXPECT_EQ(users[0].createTime, 7);
    EXPECT_EQ(users[0].loginTimes, 8);
    EXPECT_EQ(users[0].expired, 1);
    EXPECT_EQ(users[0].onlineStatus, 1);
    ASSERT_EQ(users[0].roleCount, 2);
    EXPECT_EQ(users[0].roles[1].roleId, 4);
    EXPECT_STREQ(users[0].roles[1].roleName, "view");
    EXPECT_STREQ(users[1].username, "bob");
    EXPECT_EQ(users[1].roleCount, 0);

    id = c.QueryUserList(0, 10, &filter, &like, nullptr, nullptr);
    ASSERT_EQ(
        offline.reply(id, R"({"error_code":0,"result":{"list":[{"userId":1,)"
                          R"("description":"d","status":2,"expireTime":5,"createTime":7,)"
                          R"("loginTimes":8,"sysDefault":1,"expired":true,"onlineStatus":1}]}})"),
        0);
    KXWZorvaUser_s one;
    EXPECT_LT(c.OnQueryUserList(&one, 1, id), 0);
    EXPECT_EQ(one.userId, 1);
    EXPECT_EQ(c.OnQueryUserList(nullptr, 1, id), -1);
}

// Menus: the list is cleared, then each menu is followed by its children; a long address is cut
// to the record's field.
TEST(ZorvaUsers, MenuListAndAuthority) {
    OfflineClient offline;
    KXWCOMMHLZORVA& c = *offline.client;
    int id = c.QueryUserMenuList("p1", nullptr);
    ASSERT_GE(id, 0);
    EXPECT_STREQ(offline.head(id).szURL, "/vurn/account/v1/queryUserMenuList");
    EXPECT_TRUE(sameJson(offline.body(id), R"({"projectId":"p1"})"));
    const std::string longUrl(256, 'u');
    ASSERT_EQ(
        offline.reply(
            id, R"({"error_code":0,"result":[)"
                R"({"menuId":1,"menuName":"m1","menuUrl":")" +
                    longUrl +
                    R"(","sysType":1,"parentId":0,"children":[)"
                    R"({"menuId":11,"menuName":"c1","menuUrl":"/c1","sysType":1,"parentId":1},)"
                    R"({"menuId":12,"menuName":"c2","menuUrl":"/c2","sysType":1,"parentId":1},)"
                    R"({"menuId":13,"menuName":"c3","menuUrl":"/c3","sysType":2,"parentId":1}]},)"
                    R"({"menuId":2,"menuName":"m2","menuUrl":"/m2","sysType":3}]})"),
        0);
    KXArrayList<KXWZorvaMenu_s> menus;
    menus.Add(new KXWZorvaMenu_s());
    EXPECT_EQ(c.OnQueryUserMenuList(id, &menus), 0);
    ASSERT_EQ(menus.Count(), 5);
    const int order[] = {1, 11, 12, 13, 2};
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(menus.Get(i)->menuId, order[i]);
    }
    EXPECT_EQ(std::strlen(menus.Get(0)->menuUrl), 127u);
    EXPECT_STREQ(menus.Get(3)->menuUrl, "/c3");
    EXPECT_EQ(menus.Get(3)->sysType, 2);
    EXPECT_STREQ(menus.Get(4)->menuName, "m2");
    EXPECT_EQ(c.OnQueryUserMenuList(id, nullptr), -1);

    struct Case {
        const char* reply;
        int granted;
    };
    const Case cases[] = {
        {R"({"error_code":0,"result":{"menuId":9,"menuName":"alarm"}})", 1},
        {R"({"error_code":0,"result":{"menuName":"alarm"}})", 0},
        {R"({"error_code":0})", 0},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.reply);
        id = c.UserAuthorityCheck("queryAlarmLog", 1, nullptr);
        ASSERT_GE(id, 0);
        EXPECT_STREQ(offline.head(id).szURL, "/vurn/account/v1/userAuthorityCheck");
        EXPECT_TRUE(sameJson(offline.body(id), R"({"param":"queryAlarmLog","paramType":1})"));
        ASSERT_EQ(offline.reply(id, k.reply), 0);
        int32_t granted = -1;
        EXPECT_EQ(c.OnUserAuthorityCheck(id, &granted), 0);
        EXPECT_EQ(granted, k.granted);
    }
    EXPECT_EQ(c.OnUserAuthorityCheck(id, nullptr), -1);
    EXPECT_EQ(c.UserAuthorityCheck(nullptr, 1, nullptr), -1);
}

namespace {

// "n" nested entries as a JSON array: entry i is made by `item`.
std::string jsonList(int n, const std::function<std::string(int)>& item) {
    std::string out = "[";
    for (int i = 0; i < n; ++i) {
        out += (i > 0 ? "," : "") + item(i);
    }
    return out + "]";
}

// Makes the management client's drop lines visible to a capture.
struct DropLog {
    testenv::LogCapture capture;
    DropLog() {
        KXWLogSetLevel(2);
        KXWLogSetModule(1, 1);
    }
};

struct NestedCase {
    const char* what;
    std::string list;          // the nested list as sent; empty: the key is absent
    std::vector<int32_t> ids;  // the ids read, in order (0 where the element has none)
    bool allRead;              // every tested key of every element was present
    bool dropLogged;           // the reader logged the elements it dropped
};

std::vector<NestedCase> nestedCases(const char* idKey, int over) {
    auto element = [idKey](int i) {
        return std::string("{\"") + idKey + "\":" + std::to_string(100 + i) +
               ",\"roleName\":\"r\",\"menuName\":\"m\",\"menuUrl\":\"/u\",\"sysType\":1}";
    };
    std::vector<int32_t> many;
    for (int i = 0; i < 12; ++i) {
        many.push_back(100 + i);
    }
    std::vector<int32_t> clamped;
    for (int i = 0; i < over - 1; ++i) {
        clamped.push_back(100 + i);
    }
    return {
        {"absent", "", {}, true, false},
        {"empty", "[]", {}, true, false},
        {"first element without the id",
         R"([{"roleName":"r","menuName":"m","menuUrl":"/u","sysType":1},)" + element(1) + "]",
         {0, 101},
         false,
         false},
        {"many", jsonList(12, element), many, true, false},
        {"over the limit", jsonList(over, element), clamped, true, true},
    };
}

}  // namespace

// The roles of a user entry are counted by their table, whatever keys each role carries: a
// role without "roleId" no longer hides the role after it. More than the record keeps are
// dropped with one log line.
TEST(ZorvaUsers, QueryUserListCountsEveryRole) {
    for (const NestedCase& k : nestedCases("roleId", KXWZORVA_MAX_ROLES + 1)) {
        SCOPED_TRACE(k.what);
        DropLog log;
        OfflineClient offline;
        KXWCOMMHLZORVA& c = *offline.client;
        KXWZorvaUserFilter_s filter{};
        KXWZorvaUserLikeFilter_s like{};
        const int id = c.QueryUserList(0, 10, &filter, &like, nullptr, nullptr);
        const std::string roles = k.list.empty() ? "" : R"(,"roleInfo":)" + k.list;
        ASSERT_EQ(offline.reply(id, R"({"error_code":0,"result":{"list":[)"
                                    R"({"userId":1,"username":"ann","description":"d",)"
                                    R"("status":2,"expireTime":5,"createTime":7,)"
                                    R"("loginTimes":8,"sysDefault":1,"expired":true,)"
                                    R"("onlineStatus":1)" +
                                        roles + "}]}}"),
                  0);
        KXWZorvaUser_s user;
        const int rc = c.OnQueryUserList(&user, 1, id);
        EXPECT_EQ(rc == 0, k.allRead) << rc;
        ASSERT_EQ(user.roleCount, static_cast<int>(k.ids.size()));
        for (size_t j = 0; j < k.ids.size(); ++j) {
            EXPECT_EQ(user.roles[j].roleId, k.ids[j]) << j;
            EXPECT_STREQ(user.roles[j].roleName, "r") << j;
        }
        EXPECT_EQ(log.capture.contains("user has too many roles"), k.dropLogged);
    }
}

// The children of a menu are counted by their table: a child without "menuId" keeps its place
// and no longer hides the child after it. More than 256 children are dropped with a log line.
TEST(ZorvaUsers, MenuListCountsEveryChild) {
    for (const NestedCase& k : nestedCases("menuId", KXWZORVA_MAX_MENU_CHILDREN + 1)) {
        SCOPED_TRACE(k.what);
        DropLog log;
        OfflineClient offline;
        KXWCOMMHLZORVA& c = *offline.client;
        const int id = c.QueryUserMenuList("p1", nullptr);
        const std::string children = k.list.empty() ? "" : R"(,"children":)" + k.list;
        ASSERT_EQ(offline.reply(id, R"({"error_code":0,"result":[{"menuId":1,"menuName":"top",)"
                                    R"("menuUrl":"/top","sysType":1)" +
                                        children +
                                        R"(},{"menuId":2,"menuName":"next","menuUrl":"/n",)"
                                        R"("sysType":1}]})"),
                  0);
        KXArrayList<KXWZorvaMenu_s> menus;
        const int rc = c.OnQueryUserMenuList(id, &menus);
        EXPECT_EQ(rc == 0, k.allRead) << rc;
        ASSERT_EQ(menus.Count(), static_cast<int>(k.ids.size()) + 2);
        EXPECT_EQ(menus.Get(0)->menuId, 1);
        for (size_t j = 0; j < k.ids.size(); ++j) {
            EXPECT_EQ(menus.Get(static_cast<int>(j) + 1)->menuId, k.ids[j]) << j;
            EXPECT_STREQ(menus.Get(static_cast<int>(j) + 1)->menuName, "m") << j;
        }
        EXPECT_EQ(menus.Get(menus.Count() - 1)->menuId, 2);
        EXPECT_EQ(log.capture.contains("menu has too many children"), k.dropLogged);
    }
}

// The signed-in user's roles are kept up to the record's limit, the rest logged.
TEST(ZorvaUsers, CurrentUserRolesStayWithinTheLimit) {
    struct Case {
        int roles;
        int kept;
        bool logged;
    };
    const Case cases[] = {{0, 0, false},
                          {2, 2, false},
                          {KXWZORVA_MAX_ROLES, KXWZORVA_MAX_ROLES, false},
                          {KXWZORVA_MAX_ROLES + 6, KXWZORVA_MAX_ROLES, true}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.roles);
        DropLog log;
        OfflineClient offline;
        KXWCOMMHLZORVA& c = *offline.client;
        const int id = c.GetCurrentUser(nullptr);
        const std::string roles = jsonList(k.roles, [](int i) {
            return R"({"roleId":)" + std::to_string(i + 1) + R"(,"roleName":"r"})";
        });
        ASSERT_EQ(offline.reply(id, R"({"error_code":0,"result":{"userId":7,)"
                                    R"("roleInfo":)" +
                                        roles + "}}"),
                  0);
        KXWZorvaUser_s user;
        c.OnGetCurrentUser(&user, id);
        ASSERT_EQ(user.roleCount, k.kept);
        if (k.kept > 0) {
            EXPECT_EQ(user.roles[k.kept - 1].roleId, k.kept);
        }
        EXPECT_EQ(log.capture.contains("user has too many roles"), k.logged);
    }
}
