// Users, roles, menus and rights: approving registered users with their roles, the user list
// with its filters and sorting, the menus of the signed-in user and the check of one right.

#include <string>
#include <utility>

#include "comm/engine/kxwcommunication.h"
#include "comm/server/kxwcommhlzorva.h"
#include "comm/server/kxwzorvareplyreader.h"
#include "util/base/kxwstring.h"

namespace {

using zorvareply::appendKey;
using zorvareply::isEmpty;
using zorvareply::kResultList;

// Shared by ApproveUser and OnApproveUser, so that the reply is read under the name the request
// was stored with.
constexpr const char* kApprove = "approveUser";

// The rights of a menu as the JSON text the server takes: [{"type":1,"auth":2},...].
std::string authListText(const KXWZorvaMenuAuth_s* auths, int count) {
    // The comma goes before each entry but the first, so no trailing one has to be removed. The
    // entries (1,2) and (3,0) give [{"type":1,"auth":2},{"type":3,"auth":0}], and a count of 0
    // gives [].
    std::string text = "[";
    for (int i = 0; i < count; ++i) {
        if (i > 0) {
            text += ',';
        }
        text += "{\"type\":" + std::to_string(auths[i].iType) +
                ",\"auth\":" + std::to_string(auths[i].iAuth) + "}";
    }
    return text + "]";
}

// Stores the values of one request until the first refusal: the engine has then dropped what
// the request held, and nothing more is stored under its id.
class RequestValues {
public:
    // Keeps the pointers without copying: the engine and the method name have to outlive this
    // object.
    RequestValues(KXWCOMMUNICATION* comm, int commId, const char* method)
        : comm_(comm), commId_(commId), method_(method) {}
    // Negative once a store has failed, and it stays so, because OR never clears the sign bit.
    // Test for < 0, since a positive code from the engine counts as success here.
    int result() const { return rc_; }

    void i64(int64_t value, const char* key) {
        if (rc_ >= 0) {
            rc_ |= comm_->SetLongValue(commId_, value, key, method_);
        }
    }
    void textElement(const char* value, int index, const char* key) {
        if (rc_ >= 0) {
            rc_ |= comm_->SetStringArrayValue(commId_, value, index, key, method_);
        }
    }
    // The plain form addresses entry `instance` of a top-level group, while the nested form
    // further down also takes the entry of the parent group that the value belongs to.
    void i32At(int value, int instance, const char* key, const char* group) {
        if (rc_ >= 0) {
            rc_ |= comm_->SetIntValueAt(commId_, value, instance, key, group, method_);
        }
    }
    void textAt(const char* value, int instance, const char* key, const char* group) {
        if (rc_ >= 0) {
            rc_ |= comm_->SetStringValueAt(commId_, value, instance, key, group, method_);
        }
    }
    void i32Nested(int value, int parent, int instance, const char* key, const char* group) {
        if (rc_ >= 0) {
            rc_ |=
                comm_->SetIntValueAtParent(commId_, value, parent, instance, key, group, method_);
        }
    }
    void textNested(const char* value, int parent, int instance, const char* key,
                    const char* group) {
        if (rc_ >= 0) {
            rc_ |= comm_->SetStringValueAtParent(commId_, value, parent, instance, key, group,
                                                 method_);
        }
    }

private:
    KXWCOMMUNICATION* comm_;
    int commId_;
    const char* method_;
    int rc_ = 0;
};

// Stores role `j` with its projects and menus. The projects and menus carry the role as their
// parent, so each role entry of the request holds only its own.
void storeRole(RequestValues& v, const KXWZorvaRole_s& role, int j) {
    const char* g = "roleInfo";
    v.i32At(role.roleId, j, "roleId", g);
    v.textAt(role.roleName, j, "roleName", g);
    v.i32At(role.sysDefault, j, "sysDefault", g);
    v.textAt(role.description, j, "description", g);
    v.i32At(role.disabled, j, "disabled", g);
    v.i32At(role.checked, j, "checked", g);
    // A null array is treated like an empty one, whatever its count says. With j = 1 and k = 0 the
    // values below belong to the first project of the second role.
    for (int k = 0; role.projects != nullptr && k < role.projectCount; ++k) {
        const KXWZorvaRoleProject_s& project = role.projects[k];
        // The record holds the project id as text, but the request carries it as a number, hence
        // the conversion.
        v.i32Nested(KXWAtoi(project.projectId), j, k, "projectId", "projectList");
        v.textNested(project.projectName, j, k, "projectName", "projectList");
    }
    for (int m = 0; role.menus != nullptr && m < role.menuCount; ++m) {
        const KXWZorvaMenu_s& menu = role.menus[m];
        const char* mg = "menuList";
        v.i32Nested(menu.menuId, j, m, "menuId", mg);
        v.textNested(menu.menuName, j, m, "menuName", mg);
        v.textNested(menu.menuUrl, j, m, "menuUrl", mg);
        v.i32Nested(menu.sysType, j, m, "sysType", mg);
        // A negative type means that the menu has none, and the key is then left out for this
        // entry.
        if (menu.menuType >= 0) {
            v.i32Nested(menu.menuType, j, m, "menuType", mg);
        }
        // The rights travel as one text value inside the menu entry, not as a further level of
        // nesting. A menu without rights gets no authList at all, so the empty form [] is never
        // sent from here.
        if (menu.auths != nullptr && menu.authCount > 0) {
            v.textNested(authListText(menu.auths, menu.authCount).c_str(), j, m, "authList", mg);
        }
    }
}

// Appends a new menu to the list, deleting it when the list refuses it.
int appendMenu(KXArrayList<KXWZorvaMenu_s>* menus, KXWZorvaMenu_s* menu) {
    if (menus->Add(menu) != 0) {
        delete menu;
        return -1;
    }
    return 0;
}

}  // namespace

// `names` must hold nameCount entries and `roles` roleCount entries; zero counts are accepted,
// null arrays are not. After a failed store the loops still run to their end, but RequestValues
// stores nothing more, so the result can be tested once at the end.
int KXWCOMMHLZORVA::ApproveUser(const char* const* names, int nameCount, int64_t expireTime,
                                const KXWZorvaRole_s* roles, int roleCount, KXWMsgQueue* receiver) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr || names == nullptr || roles == nullptr || nameCount < 0 || roleCount < 0) {
        return -1;
    }
    const int commId = KXWCOMMUNICATION::GenCommID();
    RequestValues values(comm, commId, kApprove);
    values.i64(expireTime, "expireTime");
    for (int i = 0; i < nameCount; ++i) {
        values.textElement(names[i], i, "names");
    }
    for (int j = 0; j < roleCount; ++j) {
        storeRole(values, roles[j], j);
    }
    if (values.result() < 0) {
        return values.result();
    }
    // The descriptor is fixed text, unlike the one in QueryUserList. It names projectList and
    // menuList without listing their inner keys, so a new key inside those two needs no change
    // here, whereas a new key of the role itself does.
    return submit("ApproveUser",
                  "names expireTime roleInfo ( roleId roleName sysDefault description disabled "
                  "checked projectList menuList ) ",
                  receiver, commId);
}

// The caller chooses `count`, and `fails` must have room for that many entries. A failed read does
// not stop the loop: later entries are still filled, and the result is nonzero when any read gave
// a nonzero code.
int KXWCOMMHLZORVA::OnApproveUser(KXWZorvaApproveFail_s* fails, int count, int commId) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr || fails == nullptr) {
        return -1;
    }
    ZorvaReplyReader r(comm, commId, kApprove);
    int rc = 0;
    for (int i = 0; i < count; ++i) {
        rc |= r.text(fails[i].username, "username", "failList", i);
        rc |= r.i32(&fails[i].error_code, "error_code", "failList", i);
    }
    return rc;
}

// The filters and the sorting become three groups, filterAnd, filterOr and sort. Both filter
// records are required, while a null `sort` leaves its group out entirely.
int KXWCOMMHLZORVA::QueryUserList(int start, int limit, const KXWZorvaUserFilter_s* filter,
                                  const KXWZorvaUserLikeFilter_s* likeFilter,
                                  const KXWZorvaUserSort_s* sort, KXWMsgQueue* receiver) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr || filter == nullptr || likeFilter == nullptr) {
        return -1;
    }
    const char* m = "queryUserList";
    const int commId = KXWCOMMUNICATION::GenCommID();
    int rc = comm->SetIntValue(commId, start, "start", m);
    if (rc >= 0) {
        rc |= comm->SetIntValue(commId, limit, "limit", m);
    }
    std::string descriptor = "start limit filterAnd ( ";
    // The helpers share rc and the descriptor by reference, so the order in which they are called
    // is the order of the keys, and one failed store silences the calls after it. Zero means "no
    // filter" for numbers and times: a statusEqual of 0 is not sent.
    auto positive = [&](int32_t value, const char* key) {
        if (value > 0 && rc >= 0) {
            rc |= comm->SetIntValueInGroup(commId, value, key, "filterAnd", m);
            appendKey(&descriptor, key);
        }
    };
    auto time = [&](int64_t value, const char* key) {
        if (value > 0 && rc >= 0) {
            rc |= comm->SetLongValueInGroup(commId, value, key, "filterAnd", m);
            appendKey(&descriptor, key);
        }
    };
    auto text = [&](const char* value, const char* key, const char* group) {
        if (!isEmpty(value) && rc >= 0) {
            rc |= comm->SetStringValueInGroup(commId, value, key, group, m);
            appendKey(&descriptor, key);
        }
    };
    positive(filter->statusLess, "statusLess");
    positive(filter->statusEqual, "statusEqual");
    text(filter->nameEqual, "nameEqual", "filterAnd");
    text(filter->roleEqual, "roleEqual", "filterAnd");
    text(filter->descriptionEqual, "descriptionEqual", "filterAnd");
    time(filter->createTimeLarger, "createTimeLarger");
    time(filter->createTimeLess, "createTimeLess");
    time(filter->loginTimeLarger, "loginTimeLarger");
    time(filter->loginTimeLess, "loginTimeLess");
    // The parentheses are written even when a group got no key, so filterAnd and filterOr are
    // present in every submitted request. Calls for one group must stay between its opening and
    // its closing text, or the key is named in the wrong group.
    descriptor += ") filterOr ( ";
    text(likeFilter->roleLike, "roleLike", "filterOr");
    text(likeFilter->nameLike, "nameLike", "filterOr");
    text(likeFilter->realNameLike, "realNameLike", "filterOr");
    text(likeFilter->descriptionLike, "descriptionLike", "filterOr");
    descriptor += ") ";
    if (sort != nullptr) {
        descriptor += "sort ( ";
        const std::pair<int32_t, const char*> directions[] = {
            {sort->createTime, "createTime"},
            {sort->expireTime, "expireTime"},
            {sort->lastLoginTime, "lastLoginTime"},
            {sort->status, "status"},
        };
        for (const auto& [direction, key] : directions) {
            // Here 0 is a real direction and is sent; a negative value leaves the field out of the
            // sorting. This differs from the filters, where 0 already means unset.
            if (direction >= 0 && rc >= 0) {
                rc |= comm->SetIntValueInGroup(commId, direction, key, "sort", m);
                appendKey(&descriptor, key);
            }
        }
        descriptor += ") ";
    }
    if (rc < 0) {
        return rc;
    }
    return submit("QueryUserList", descriptor.c_str(), receiver, commId);
}

// `users` must hold `count` records whose `roles` pointer is either null or an array from new[],
// because an earlier array is deleted below. Reading goes on after a failure, so records can be
// partly filled when the result is nonzero.
int KXWCOMMHLZORVA::OnQueryUserList(KXWZorvaUser_s* users, int count, int commId) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr || users == nullptr) {
        return -1;
    }
    ZorvaReplyReader r(comm, commId, "queryUserList");
    const char* g = "list";
    int rc = 0;
    for (int i = 0; i < count; ++i) {
        KXWZorvaUser_s& user = users[i];
        // The real name and the last sign-in time are optional: they do not enter the result.
        r.text(user.realName, "realName", g, i);
        r.i64(&user.lastLoginTime, "lastLoginTime", g, i);
        rc |= r.i32(&user.userId, "userId", g, i);
        rc |= r.text(user.username, "username", g, i);
        rc |= r.text(user.description, "description", g, i);
        rc |= r.i32(&user.status, "status", g, i);
        rc |= r.i64(&user.expireTime, "expireTime", g, i);
        rc |= r.i64(&user.createTime, "createTime", g, i);
        rc |= r.i32(&user.loginTimes, "loginTimes", g, i);
        rc |= r.i32(&user.sysDefault, "sysDefault", g, i);
        rc |= r.i32(&user.expired, "expired", g, i);
        rc |= r.i32(&user.onlineStatus, "onlineStatus", g, i);

        // The roles are counted by their table, not by one of their keys: a role without
        // "roleId" must not hide the role after it.
        const int roleCount = KXWZorvaClampCount(r.countAt(i, "roleInfo", g), KXWZORVA_MAX_ROLES,
                                                 "user has too many roles\n");
        // Set before the early exit, so a user without roles gets the count of this reply and not
        // one left from an earlier read. An array from that earlier read stays in the record in
        // this case, and roleCount is what says how many roles are valid.
        user.roleCount = roleCount;
        if (roleCount <= 0) {
            continue;
        }
        auto* roles = new KXWZorvaRole_s[static_cast<size_t>(roleCount)];
        for (int j = 0; j < roleCount; ++j) {
            // The first index is the user and the second the role within that user: i = 2, j = 0
            // reads the first role of the third user.
            rc |= r.i32At(&roles[j].roleId, "roleId", "roleInfo", i, j);
            rc |= r.text(roles[j].roleName, "roleName", "roleInfo", i, j);
        }
        // The record owns its roles: the array of an earlier read goes before the new one is
        // stored.
        delete[] user.roles;
        user.roles = roles;
    }
    return rc;
}

// A null project id is refused, while an empty one is sent on as it is.
int KXWCOMMHLZORVA::QueryUserMenuList(const char* projectId, KXWMsgQueue* receiver) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr || projectId == nullptr) {
        return -1;
    }
    const int commId = KXWCOMMUNICATION::GenCommID();
    const int rc = comm->SetStringValue(commId, projectId, "projectId", "queryUserMenuList");
    if (rc < 0) {
        return rc;
    }
    return submit("QueryUserMenuList", "projectId ", receiver, commId);
}

// Turns the two levels of the reply into one list. If A has the children A1 and A2 and is followed
// by B, the list holds A, A1, A2, B. The records belong to the list once it has accepted them.
int KXWCOMMHLZORVA::OnQueryUserMenuList(int commId, KXArrayList<KXWZorvaMenu_s>* menus) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr || menus == nullptr) {
        return -1;
    }
    // Cleared before reading, so a repeated call replaces the menus. A reply without entries
    // leaves the list empty and the result 0.
    menus->Clear();
    ZorvaReplyReader r(comm, commId, "queryUserMenuList");
    const char* g = kResultList;
    const int count = r.count("menuId", g);
    int rc = 0;
    for (int i = 0; i < count; ++i) {
        auto* menu = new KXWZorvaMenu_s();
        rc |= r.i32(&menu->menuId, "menuId", g, i);
        rc |= r.text(menu->menuName, "menuName", g, i);
        rc |= r.text(menu->menuUrl, "menuUrl", g, i);
        rc |= r.i32(&menu->sysType, "sysType", g, i);
        // The menu is added even when one of its reads failed, and the failure shows in the result
        // alone. After this call the pointer must not be used, since a refused menu is already
        // deleted; the children below therefore work with the index i.
        rc |= appendMenu(menus, menu);
        // The list is flat: a menu's children follow it. They are counted by their table, so
        // a child without "menuId" does not hide the child after it.
        const int children =
            KXWZorvaClampCount(r.countAt(i, "children", g), KXWZORVA_MAX_MENU_CHILDREN,
                               "menu has too many children\n");
        for (int j = 0; j < children; ++j) {
            auto* child = new KXWZorvaMenu_s();
            rc |= r.i32At(&child->menuId, "menuId", "children", i, j);
            rc |= r.text(child->menuName, "menuName", "children", i, j);
            rc |= r.text(child->menuUrl, "menuUrl", "children", i, j);
            rc |= r.i32At(&child->sysType, "sysType", "children", i, j);
            rc |= appendMenu(menus, child);
        }
    }
    return rc;
}

// Both values are required, so each store is tested before the next one, and the descriptor can be
// fixed text.
int KXWCOMMHLZORVA::UserAuthorityCheck(const char* param, int paramType, KXWMsgQueue* receiver) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr || param == nullptr) {
        return -1;
    }
    const char* m = "userAuthorityCheck";
    const int commId = KXWCOMMUNICATION::GenCommID();
    int rc = comm->SetStringValue(commId, param, "param", m);
    if (rc < 0) {
        return rc;
    }
    rc |= comm->SetIntValue(commId, paramType, "paramType", m);
    if (rc < 0) {
        return rc;
    }
    return submit("UserAuthorityCheck", "param paramType", receiver, commId);
}

// The answer is in `granted`, not in the return value: a missing right also returns 0, and -1
// means that the question could not be read and `granted` was left untouched. The right counts as
// granted when a menuId can be read from the result list; the id itself is not used.
int KXWCOMMHLZORVA::OnUserAuthorityCheck(int commId, int32_t* granted) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr || granted == nullptr) {
        return -1;
    }
    ZorvaReplyReader r(comm, commId, "userAuthorityCheck");
    int32_t menuId = 0;
    *granted = r.i32(&menuId, "menuId", kResultList) == 0 ? 1 : 0;
    return 0;
}
