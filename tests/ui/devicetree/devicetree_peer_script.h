/*
 * Turns a small table of regions into the JSON replies a scripted peer gives for version queries,
 * login, projects, regions and devices. The helpers build the text from the inside out: rows
 * become region and device arrays, ok() wraps them as a successful result, and repeated() ties
 * them to a request path. script() joins the fixed replies with two for each table row, so a
 * changed row changes the region lists, child flags and device lists together.
 */
#pragma once

// The management-server peer's script of a project tree, shared by the device tree's tests on
// the real core: two root projects; "pa" with regions 1 (order 2) > 11 > 111 and 2 (order 1),
// 25 devices of which 3 are offline; the region load of "pb" is refused.
#include <string>
#include <utility>
#include <vector>

#include "comm/server/zorva_peer_fixture.h"

namespace devicetreepeer {

using zorvapeer::Reply;

const std::string kRegions = "/vurn/regionDevice/v1/";

// The result is pasted in as raw JSON, so it must already be valid: ok("[]") gives
// {"error_code":0,"result":[]}.
inline std::string ok(const std::string& result) {
    return R"({"error_code":0,"result":)" + result + "}";
}

inline std::string project(const std::string& id, int order) {
    return R"({"projectId":")" + id + R"(","projectName":"Site )" + id + R"(","order":)" +
           std::to_string(order) +
           R"(,"createTime":1700000000000,"isEditable":1,"projectLvl":1,"parentId":"0",)"
           R"("hasChildren":0,"updateTime":"17"})";
}

// A parent of 0 marks a top region. Offline counts devices from the front of the region's list, so
// it should not exceed devices.
struct RegionRow {
    int id;
    int parent;
    int level;
    int order;
    int devices;
    int offline;
};

// Project "pa": regions 1 (order 2) > 11 > 111, and 2 (order 1); 25 devices, 3 offline.
const RegionRow kTree[] = {
    {1, 0, 1, 2, 5, 1}, {11, 1, 2, 1, 5, 1}, {111, 11, 3, 1, 5, 0}, {2, 0, 1, 1, 10, 1}};

inline std::string regionJson(const RegionRow& r) {
    // The child flag is worked out from the table: region 1 gets 1 because row 11 names it as
    // parent, while 111 and 2 get 0.
    bool children = false;
    for (const RegionRow& other : kTree) {
        children = children || other.parent == r.id;
    }
    return R"({"regionId":)" + std::to_string(r.id) + R"(,"regionName":"Area )" +
           std::to_string(r.id) + R"(","order":)" + std::to_string(r.order) + R"(,"regionLevel":)" +
           std::to_string(r.level) + R"(,"sysType":0,"parentId":)" + std::to_string(r.parent) +
           R"(,"projectId":"pa","hasChildren":)" + (children ? "1" : "0") +
           R"(,"updateTime":"17"})";
}

inline std::string deviceId(int region, int index) {
    // Region 1 has ids from "100" and region 11 from "1100". Ids stay distinct only below 100
    // devices a region, as index 100 of region 1 would give "200", the first id of region 2.
    return std::to_string(region * 100 + index);
}

inline std::string devicesJson(const RegionRow& r) {
    std::string text = "[";
    for (int i = 0; i < r.devices; ++i) {
        // The first r.offline devices get status 0 and the rest 1, so in region 1 only "100" is
        // offline.
        text += (i ? "," : "") + std::string(R"({"devId":")") + deviceId(r.id, i) +
                R"(","devName":"Cam )" + deviceId(r.id, i) + R"(","deviceStatus":)" +
                (i < r.offline ? "0" : "1") + R"(,"parentId":"0","permissionList":[0]})";
    }
    return text + "]";
}

inline std::string regionsJson(int parent) {
    std::string text = "[";
    // Rows of other parents are skipped, so a flag, not the row's position, decides on the comma.
    // Rows keep table order: parent 0 lists region 1 before 2, though their order values are 2 and
    // 1. A leaf gives "[]".
    bool first = true;
    for (const RegionRow& r : kTree) {
        if (r.parent == parent) {
            text += (first ? "" : ",") + regionJson(r);
            first = false;
        }
    }
    return text + "]";
}

inline Reply repeated(const std::string& path, const std::string& body,
                      const std::string& contains = "", Reply::Headers headers = {}) {
    // Reply takes the headers before the body text to look for, the reverse of this helper's
    // parameters.
    return Reply(path, body, std::move(headers), contains, "reply", true);
}

inline std::vector<Reply> script() {
    // The refusal for "pb" and the general root region reply share one path. The refusal is
    // narrowed by its project id and stands ahead of the general one.
    std::vector<Reply> replies{
        repeated("/vurn/protocol/v1/getModuleSpec",
                 R"({"error_code":0,"result":{"account":{"version":"2","clientPermissions":[1],)"
                 R"("app/login":[1,2]}}})"),
        repeated("/vurn/systemConfig/v1/getSystemVersion",
                 R"({"error_code":0,"result":{"systemVersion":"3.1.0",)"
                 R"("systemFunctionalVersion":"310","appMinimumVersion":"2.0.0"}})"),
        repeated("/vurn/account/v2/app/login", ok("{}"), "", {{"Set-Cookie", "sess-1; Path=/"}}),
        repeated("/vurn/account/v1/app/login", ok("{}"), "", {{"Set-Cookie", "sess-1; Path=/"}}),
        repeated("/vurn/resource/v1/getRootProjects",
                 ok("[" + project("pa", 1) + "," + project("pb", 2) + "]")),
        // The region load of "pb" is refused.
        repeated(kRegions + "getRootRegionsExcludeEmptyWithPermission",
                 R"({"error_code":-82401,"result":{}})", R"("projectId":"pb")"),
        repeated("/vurn/resource/v1/setCurrentProject", ok(project("pa", 1)), R"("pa")"),
        repeated("/vurn/resource/v1/getProjectChildren", ok("[]")),
        repeated(kRegions + "getRootRegionsExcludeEmptyWithPermission", ok(regionsJson(0))),
    };
    for (const RegionRow& r : kTree) {
        // The closing comma keeps region 1 from also matching 11 or 111. The opening brace
        // requires regionId to be the first field of its object, with another field after it.
        const std::string key = R"({"regionId":)" + std::to_string(r.id) + ",";
        replies.push_back(repeated(kRegions + "getRegionChildrenExcludeEmptyWithPermission",
                                   ok(regionsJson(r.id)), key));
        replies.push_back(
            repeated(kRegions + "getDeviceInRegionWithPermission", ok(devicesJson(r)), key));
    }
    return replies;
}

}  // namespace devicetreepeer
