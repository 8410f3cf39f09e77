// The simulated site (tools/sim/site.py) on loopback, checked through the landed core: its start
// and content checks, the sign-in on the real application API, the tree loads, the recording
// search, the alarm logs, the tour groups, the device details, every method the client sends and
// the client reading their answers, an unserved method, its end with its parent, its start-up
// time beside the RTSP peer's alone, and its fault rules as a plain HTTPS client sees them on the
// wire.

#include <signal.h>
#include <strings.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <ctime>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "comm/server/kxwcommhlzorva.h"
#include "comm/server/kxwzorvaalarmrecords.h"
#include "comm/server/kxwzorvamediarecords.h"
#include "comm/server/kxwzorvamethods.h"
#include "comm/server/kxwzorvarecords.h"
#include "comm/server/kxwzorvaschema.h"
#include "core/alert/alertmessagemanager.h"
#include "core/playback/zorvaplaybackcontext.h"
#include "core/store/zorvaalertmessages.h"
#include "core/store/zorvadevicelistcontext.h"
#include "core/store/zorvaproject.h"
#include "core/store/zorvaprojectlistcache.h"
#include "core/store/zorvaregion.h"
#include "peers/process.h"
#include "peers/servers.h"
#include "records/ipcdevice.h"
#include "records/zorvaregiondevice.h"
#include "records/zorvaresultmessage.h"
#include "records/zorvautils.h"
#include "site_core.h"
#include "support/peer_process.h"
#include "util/container/kxarraylist.h"
#include "util/queue/kxwmsgqueue.h"

namespace {

using simtest::SiteCore;
using simtest::text;
using testenv::SimulatedSite;

constexpr int32_t kWrongPassword = -80100;

// The JSON text of a cJSON item.
std::string printed(const cJSON* item) {
    char* out = cJSON_PrintUnformatted(item);
    std::string text = out != nullptr ? out : "";
    cJSON_free(out);
    return text;
}

// The demo content with a change made by `edit`, written to a file of the test: its path.
template <typename Edit>
std::string editedContent(const std::string& stem, Edit edit) {
    cJSON* root = cJSON_Parse(testenv::readFile(SimulatedSite::demoContent()).c_str());
    EXPECT_NE(nullptr, root);
    if (root == nullptr) {
        return {};
    }
    edit(root);
    const std::string path = testenv::makeTempDir(stem) + "/site.json";
    testenv::writeFile(path, printed(root));
    cJSON_Delete(root);
    return path;
}

const cJSON* array(const cJSON* content, const char* name) {
    return cJSON_GetObjectItemCaseSensitive(content, name);
}

// Local midnight of the day `daysBefore` days before today.
int64_t midnightBefore(int daysBefore) {
    const time_t now = time(nullptr);
    tm local{};
    localtime_r(&now, &local);
    local.tm_mday -= daysBefore;
    local.tm_hour = 0;
    local.tm_min = 0;
    local.tm_sec = 0;
    local.tm_isdst = -1;
    return static_cast<int64_t>(mktime(&local));
}

// Local "HH:MM:SS" of a day as seconds since 1970.
int64_t timeOnDay(int daysBefore, const std::string& clock) {
    const time_t now = time(nullptr);
    tm local{};
    localtime_r(&now, &local);
    local.tm_mday -= daysBefore;
    local.tm_hour = std::stoi(clock.substr(0, 2));
    local.tm_min = std::stoi(clock.substr(3, 2));
    local.tm_sec = std::stoi(clock.substr(6, 2));
    local.tm_isdst = -1;
    return static_cast<int64_t>(mktime(&local));
}

// Whether a process of that pid still exists (a zombie counts as gone).
bool processAlive(pid_t pid) {
    if (kill(pid, 0) != 0) {
        return false;
    }
    const std::string stat = testenv::readFile("/proc/" + std::to_string(pid) + "/stat");
    const size_t close = stat.rfind(')');
    return close == std::string::npos || stat.size() < close + 3 || stat[close + 2] != 'Z';
}

class SimulatedSitePeerTest : public testing::Test {
protected:
    // The site, and a started core pointed at it with its certificate trusted and signed in.
    void signedIn(const SimulatedSite::Options& options = {}) {
        ASSERT_TRUE(site_.start(options)) << site_.output();
        ASSERT_TRUE(core_.started());
        ASSERT_TRUE(core_.pointAt(site_, true));
        const simtest::Posted in = core_.signIn(site_, site_.password());
        ASSERT_EQ(0, in.code);
    }
    std::string projectId() const {
        return text(cJSON_GetObjectItemCaseSensitive(site_.content(), "project"), "id");
    }
    // The project tree and the project's regions with their devices, as the tree view loads them.
    void loadTree() {
        uint32_t id = 0;
        ASSERT_EQ(0, ZorvaAppLoadProjects(core_.handle(), &id, 0));
        ASSERT_EQ(0, core_.loadEnd(id).code);
        ASSERT_EQ(0, ZorvaAppLoadRegionTree(core_.handle(), &id, projectId().c_str(), 0, 0));
        ASSERT_EQ(0, core_.loadEnd(id).code);
    }

    SimulatedSite site_;
    SiteCore core_;
};

// "SITE" within 20 s; the certificate is made at the first start and a second start on the same
// state folder shows the same one.
TEST(SimulatedSiteStart, CertificateKeptAcrossStarts) {
    const std::string state = testenv::makeTempDir("simstate");
    std::string first;
    {
        SimulatedSite site;
        SimulatedSite::Options options;
        options.stateDir = state;
        ASSERT_TRUE(site.start(options)) << site.output();
        EXPECT_LT(0, site.httpsPort());
        EXPECT_LT(0, site.rtspPort());
        EXPECT_NE(site.httpsPort(), site.rtspPort());
        EXPECT_TRUE(testenv::pathExists(state + "/site-cert.pem"));
        first = site.fingerprint();
        EXPECT_EQ(first, peers::OpensslPki::fingerprint(state + "/site-cert.pem"));
        EXPECT_EQ(0, site.stop());
    }
    SimulatedSite again;
    SimulatedSite::Options options;
    options.stateDir = state;
    ASSERT_TRUE(again.start(options)) << again.output();
    EXPECT_EQ(first, again.fingerprint());
    // A site of another state folder has a certificate of its own.
    SimulatedSite other;
    ASSERT_TRUE(other.start()) << other.output();
    EXPECT_NE(first, other.fingerprint());
}

// A malformed or inconsistent content file: exit 2 with one line that names the fault, and
// nothing listens.
TEST(SimulatedSiteStart, MalformedContentIsRefused) {
    struct Row {
        const char* name;
        std::string content;
        std::string fault;  // what the line must name
    };
    const std::string dir = testenv::makeTempDir("simbad");
    testenv::writeFile(dir + "/broken.json", "{\"account\": {\"user\": ");
    std::string strayDevice;
    std::string strayRecording;
    const std::string noRegion = editedContent("simnoregion", [&](cJSON* root) {
        cJSON* device = cJSON_GetArrayItem(array(root, "devices"), 0);
        strayDevice = text(device, "id");
        cJSON_ReplaceItemInObjectCaseSensitive(device, "region", cJSON_CreateString("nowhere"));
    });
    const std::string unknownDevice = editedContent("simnodevice", [&](cJSON* root) {
        cJSON* recording = cJSON_GetArrayItem(array(root, "recordings"), 0);
        strayRecording = "ghost-camera";
        cJSON_ReplaceItemInObjectCaseSensitive(recording, "device",
                                               cJSON_CreateString("ghost-camera"));
    });
    // An enterprise project under a project that comes after it (or of another enterprise):
    // the tree would have a loop or a foreign branch.
    const std::string strayProject = editedContent("simnoparent", [&](cJSON* root) {
        cJSON* enterprise =
            cJSON_GetArrayItem(cJSON_GetObjectItemCaseSensitive(root, "enterprises"), 0);
        cJSON* projects = cJSON_GetObjectItemCaseSensitive(enterprise, "projects");
        cJSON_ReplaceItemInObjectCaseSensitive(cJSON_GetArrayItem(projects, 0), "parent",
                                               cJSON_CreateString("e7002p1"));
    });
    // A second account with the first one's name, and one whose menu has no url.
    const std::string twiceTheUser = editedContent("simtwiceuser", [&](cJSON* root) {
        cJSON* extra = cJSON_GetArrayItem(cJSON_GetObjectItemCaseSensitive(root, "accounts"), 0);
        cJSON_ReplaceItemInObjectCaseSensitive(extra, "user", cJSON_CreateString("operator"));
    });
    const std::string menuWithoutUrl = editedContent("simmenunourl", [&](cJSON* root) {
        cJSON* extra = cJSON_GetArrayItem(cJSON_GetObjectItemCaseSensitive(root, "accounts"), 0);
        cJSON* menu = cJSON_GetArrayItem(cJSON_GetObjectItemCaseSensitive(extra, "menus"), 1);
        cJSON_DeleteItemFromObjectCaseSensitive(menu, "url");
    });
    const Row rows[] = {
        {"bad JSON", dir + "/broken.json", "JSON"},
        {"two accounts of one name", twiceTheUser, "account operator is there twice"},
        {"a menu of an account without its url", menuWithoutUrl, "account 0 menu 1 has no \"url\""},
        {"device in no region", noRegion, strayDevice},
        {"recording of an unknown device", unknownDevice, strayRecording},
        {"enterprise project under a project of another enterprise", strayProject,
         "project e7001p1 has a parent"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_FALSE(row.fault.empty());
        SimulatedSite site;
        SimulatedSite::Options options;
        options.content = row.content;
        EXPECT_FALSE(site.start(options));
        EXPECT_EQ(2, site.wait(20000));
        const std::string out = site.output();
        EXPECT_EQ(std::string::npos, out.find("SITE ")) << out;
        // One line beginning "site: " that names the fault.
        std::vector<std::string> faults;
        std::istringstream lines(out);
        for (std::string line; std::getline(lines, line);) {
            if (line.rfind("site: ", 0) == 0) {
                faults.push_back(line);
            }
        }
        ASSERT_EQ(1u, faults.size()) << out;
        EXPECT_NE(std::string::npos, faults[0].find(row.fault)) << out;
    }
}

// Before the certificate is trusted the sign-in fails without reaching the site; trusted, it
// signs in. A wrong password ends with the site's code and the core's text for it. The log has
// the module spec asked before the sign-in and no password in clear.
TEST_F(SimulatedSitePeerTest, SignInOnTheRealCore) {
    ASSERT_TRUE(site_.start()) << site_.output();
    ASSERT_TRUE(core_.started());
    ASSERT_TRUE(core_.pointAt(site_, false));
    const simtest::Posted untrusted = core_.signIn(site_, site_.password());
    EXPECT_EQ(ZORVA_EC_NETWORK, untrusted.code);
    EXPECT_EQ(0, ZorvaAppIsLoggedIn(core_.handle()));
    for (const std::string& method : site_.requestMethods()) {
        EXPECT_NE("login", method) << "an untrusted server got the sign-in";
    }

    ASSERT_TRUE(core_.trust(site_));
    const std::string wrongPassword = site_.password() + "x";
    const simtest::Posted wrong = core_.signIn(site_, wrongPassword);
    EXPECT_EQ(ZORVA_EC_PEER_ERROR, wrong.code);
    // The result carries the site's code.
    EXPECT_EQ(kWrongPassword, wrong.value64);
    // The site's code for it, as its log tells, and the core's text of that code.
    int refused = 0;
    for (const auto& entry : site_.requests()) {
        const cJSON* code = cJSON_GetObjectItemCaseSensitive(entry.get(), "error_code");
        if (text(entry.get(), "method") == "login" && cJSON_IsNumber(code)) {
            ++refused;
            EXPECT_EQ(kWrongPassword, code->valueint);
        }
    }
    EXPECT_EQ(1, refused);
    const std::string stashedText = core_.stashed(wrong.value).second;
    char formatted[KXW_STASH_TEXT_SIZE] = {};
    ASSERT_EQ(0, ZorvaAppFormatErrorText(core_.handle(), formatted, kWrongPassword));
    EXPECT_STREQ("用户名或密码错误", formatted);
    EXPECT_EQ(0u, stashedText.rfind("用户名或密码错误", 0)) << stashedText;
    EXPECT_EQ(0, ZorvaAppIsLoggedIn(core_.handle()));

    const simtest::Posted accepted = core_.signIn(site_, site_.password());
    EXPECT_EQ(0, accepted.code);
    EXPECT_EQ(1, ZorvaAppIsLoggedIn(core_.handle()));

    const std::vector<std::string> methods = site_.requestMethods();
    const auto spec = std::find(methods.begin(), methods.end(), "getModuleSpec");
    const auto login = std::find(methods.begin(), methods.end(), "login");
    ASSERT_NE(methods.end(), spec);
    ASSERT_NE(methods.end(), login);
    EXPECT_LT(spec - methods.begin(), login - methods.begin());
    const std::string log = site_.requestLogText();
    EXPECT_EQ(std::string::npos, log.find(site_.password()));
    EXPECT_EQ(std::string::npos, log.find(wrongPassword));
    // The log masks the password fields it got.
    int logins = 0;
    for (const auto& entry : site_.requests()) {
        if (text(entry.get(), "method") == "login") {
            ++logins;
            EXPECT_NE(std::string::npos, printed(entry.get()).find("***"));
        }
    }
    EXPECT_EQ(2, logins);
}

// The tree loads bring the file's project, its regions and cameras with their names and whole
// ids; the project's menu list holds the two stream menus.
TEST_F(SimulatedSitePeerTest, TreeOfTheFile) {
    signedIn();
    loadTree();
    const cJSON* content = site_.content();
    const cJSON* project = cJSON_GetObjectItemCaseSensitive(content, "project");
    ZorvaProjectListCache* projects = ZorvaAppGetProjectListCache(core_.handle());
    const ZorvaProject* cached = projects->FindProject(text(project, "id").c_str(), 1);
    ASSERT_NE(nullptr, cached) << text(project, "id");
    EXPECT_EQ(text(project, "name"), cached->ProjectName);

    ZorvaDeviceListContext* tree = ZorvaAppGetDeviceListContext(core_.handle());
    const cJSON* region = nullptr;
    cJSON_ArrayForEach(region, array(content, "regions")) {
        uint32_t id = 0;
        ASSERT_EQ(0, ZorvaAppLoadRegionDevices(core_.handle(), &id, text(region, "id").c_str()));
        EXPECT_EQ(0, core_.loadEnd(id).code);
    }
    int regions = 0;
    cJSON_ArrayForEach(region, array(content, "regions")) {
        ++regions;
        const ZorvaRegion* found = tree->FindRegion(text(region, "id").c_str(), 1);
        ASSERT_NE(nullptr, found) << text(region, "id");
        EXPECT_EQ(text(region, "name"), found->RegionName);
    }
    EXPECT_EQ(2, regions);
    size_t longest = 0;
    int devices = 0;
    const cJSON* device = nullptr;
    tree->LockTree();
    cJSON_ArrayForEach(device, array(content, "devices")) {
        ++devices;
        const std::string id = text(device, "id");
        longest = std::max(longest, id.size());
        const ZorvaRegionDevice* found = tree->FindRegionDevice(id.c_str(), 0);
        EXPECT_NE(nullptr, found) << id;
        if (found != nullptr) {
            EXPECT_EQ(id, found->pcDeviceID);
            EXPECT_EQ(text(device, "name"), found->pcDeviceName);
            EXPECT_EQ(text(device, "region"), found->regionId);
        }
    }
    tree->UnlockTree();
    EXPECT_EQ(6, devices);
    EXPECT_GE(longest, 16u) << "the demo file keeps a 16-character id";

    uint32_t id = 0;
    ASSERT_EQ(0, ZorvaAppQueryUserMenuList(core_.handle(), &id, projectId().c_str()));
    EXPECT_EQ(0, core_.result(id).code);
    // 0: the menu is in the list; -1: it is not.
    EXPECT_EQ(0, ZorvaAppHasUserMenu(core_.handle(), "majorStream"));
    EXPECT_EQ(0, ZorvaAppHasUserMenu(core_.handle(), "minorStream"));
    EXPECT_EQ(-1, ZorvaAppHasUserMenu(core_.handle(), "noSuchMenu"));
}

// The year search marks exactly the file's days of a camera; a day's search gives that day's
// recordings of the file.
TEST_F(SimulatedSitePeerTest, RecordingSearch) {
    signedIn();
    const cJSON* content = site_.content();
    const cJSON* first = cJSON_GetArrayItem(array(content, "recordings"), 0);
    ASSERT_NE(nullptr, first);
    const std::string device = text(first, "device");
    std::set<int> days;
    std::map<int, std::vector<std::pair<int64_t, int64_t>>> spans;
    const cJSON* recording = nullptr;
    cJSON_ArrayForEach(recording, array(content, "recordings")) {
        if (text(recording, "device") != device) {
            continue;
        }
        const int day = cJSON_GetObjectItemCaseSensitive(recording, "day")->valueint;
        days.insert(day);
        spans[day].push_back(
            {timeOnDay(day, text(recording, "start")), timeOnDay(day, text(recording, "end"))});
    }
    EXPECT_EQ(7u, days.size());

    ZorvaPlaybackContext* playback = ZorvaAppGetPlaybackContext(core_.handle());
    ASSERT_NE(nullptr, playback);
    KXWMsgQueue results{};
    ASSERT_EQ(0, KXWMsgQueueInit(1, 1, 256, 512, &results));
    const ZorvaPlaybackID ids[] = {ZorvaPlaybackID(device.c_str())};
    auto finished = [&](int32_t id, size_t wanted) {
        size_t count = 0;
        testenv::eventually(
            [&] {
                ZorvaResultMessage found{};
                while (KXWMsgQueueFindById(id, &found.msg, 1, &results) == 0) {
                    EXPECT_EQ(0, found.msg.iParam0);
                    ++count;
                }
                return count >= wanted;
            },
            60000);
        return count;
    };
    // The year (or both years when the week crosses New Year).
    std::set<int> years;
    for (int day = 0; day <= 40; ++day) {
        const time_t at = static_cast<time_t>(midnightBefore(day));
        tm local{};
        localtime_r(&at, &local);
        years.insert(local.tm_year + 1900);
    }
    for (int year : years) {
        int32_t id = 0;
        ASSERT_EQ(0, playback->RequestSearchYear(&id, ids, 1, year, 1, &results));
        EXPECT_EQ(1u, finished(id, 1));
    }
    for (int day = -1; day <= 40; ++day) {
        EXPECT_EQ(days.count(day) == 1, playback->HasRecordOnDay(midnightBefore(day), ids[0]))
            << day << " days before today";
    }

    const int day = *days.rbegin();
    int32_t id = 0;
    ASSERT_EQ(0, playback->RequestSearch(&id, ids, 1, midnightBefore(day), 1, &results));
    EXPECT_EQ(1u, finished(id, 1));
    KXArrayList<ZorvaPlaybackEventInfo> events;
    playback->GetDayEvents(&events, ids[0], midnightBefore(day));
    std::vector<std::pair<int64_t, int64_t>> got;
    for (int32_t i = 0; i < events.Count(); ++i) {
        got.push_back({events.Get(i)->startTime, events.Get(i)->endTime});
    }
    std::vector<std::pair<int64_t, int64_t>> expected = spans[day];
    std::sort(expected.begin(), expected.end());
    std::sort(got.begin(), got.end());
    EXPECT_EQ(expected, got);
    KXWMsgQueueDestroy(&results);
}

// Tour groups: the list holds the file's groups; a group of 25 devices comes in pages asked
// from orderId 0, 10 and 20; adding a group answers the file's next id.
TEST_F(SimulatedSitePeerTest, TourGroups) {
    int bigGroup = 0;
    int nextId = 0;
    std::vector<std::string> ids;
    const std::string file = editedContent("simtours", [&](cJSON* root) {
        const cJSON* device = nullptr;
        cJSON_ArrayForEach(device, array(root, "devices")) {
            ids.push_back(text(device, "id"));
        }
        cJSON* group = cJSON_GetArrayItem(array(root, "tourGroups"), 0);
        bigGroup = cJSON_GetObjectItemCaseSensitive(group, "id")->valueint;
        cJSON* list = cJSON_CreateArray();
        for (int i = 0; i < 25; ++i) {
            cJSON_AddItemToArray(list, cJSON_CreateString(ids[i % ids.size()].c_str()));
        }
        cJSON_ReplaceItemInObjectCaseSensitive(group, "devices", list);
        nextId = cJSON_GetObjectItemCaseSensitive(root, "nextGroupId")->valueint;
    });
    SimulatedSite::Options options;
    options.content = file;
    signedIn(options);

    uint32_t id = 0;
    ASSERT_EQ(0, ZorvaAppGetTourGroupList(core_.handle(), &id));
    EXPECT_EQ(0, core_.result(id).code);
    ZorvaDeviceListContext* tree = ZorvaAppGetDeviceListContext(core_.handle());
    std::set<int> listed;
    tree->LockTourGroups();
    for (int32_t i = 0; i < tree->GetTourGroupList()->Count(); ++i) {
        listed.insert(tree->GetTourGroupList()->Get(i)->deviceGroupId);
    }
    tree->UnlockTourGroups();
    std::set<int> inFile;
    const cJSON* group = nullptr;
    cJSON_ArrayForEach(group, array(site_.content(), "tourGroups")) {
        inFile.insert(cJSON_GetObjectItemCaseSensitive(group, "id")->valueint);
    }
    EXPECT_EQ(2u, inFile.size());
    EXPECT_EQ(inFile, listed);

    ASSERT_EQ(0, ZorvaAppGetTourDeviceInGroup(core_.handle(), &id, bigGroup));
    const simtest::Posted devices = core_.result(id);
    EXPECT_EQ(0, devices.code);
    tree->LockTourGroups();
    KXWZorvaTourGroup_s* big = tree->FindTourGroup(bigGroup);
    ASSERT_NE(nullptr, big);
    EXPECT_EQ(25, big->devices.Count());
    for (int32_t i = 0; i < big->devices.Count(); ++i) {
        EXPECT_EQ(ids[static_cast<size_t>(i) % ids.size()], big->devices.Get(i)->devId) << i;
    }
    tree->UnlockTourGroups();
    std::vector<int> orders;
    for (const auto& entry : site_.requests()) {
        if (text(entry.get(), "method") == "getDeviceListInGroup") {
            const cJSON* body = cJSON_GetObjectItemCaseSensitive(entry.get(), "body");
            const cJSON* order = cJSON_GetObjectItemCaseSensitive(body, "orderId");
            orders.push_back(cJSON_IsNumber(order) ? order->valueint : -1);
        }
    }
    EXPECT_EQ((std::vector<int>{0, 10, 20}), orders);

    // Adding: the cached group goes to the site as a new one, which gets the next id.
    ASSERT_EQ(0, ZorvaAppModifyTourGroup(core_.handle(), &id, bigGroup));
    const simtest::Posted added = core_.result(id);
    EXPECT_EQ(0, added.code);
    EXPECT_EQ(nextId, added.value64);
}

// The private alarm query lists the file's alarm logs with their sources and read marks; a read
// mark sent through the alert messages reaches the site with those ids.
TEST_F(SimulatedSitePeerTest, AlarmLogs) {
    signedIn();
    loadTree();
    AlertMessageManager* manager = ZorvaAppGetAlertMessageManager(core_.handle());
    ASSERT_NE(nullptr, manager);
    manager->startTask();
    const cJSON* alarms = array(site_.content(), "alarms");
    ASSERT_GT(cJSON_GetArraySize(alarms), 0);
    // The pull asks for the unread alarms: those of the file arrive with their sources.
    std::vector<int64_t> unread;
    std::string device;
    const cJSON* alarm = nullptr;
    cJSON_ArrayForEach(alarm, alarms) {
        if (!cJSON_IsTrue(cJSON_GetObjectItemCaseSensitive(alarm, "read"))) {
            unread.push_back(std::stoll(text(alarm, "id")));
        }
    }
    ASSERT_FALSE(unread.empty());
    auto allStored = [&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        for (int64_t id : unread) {
            AlertMessage stored;
            if (manager->getTheMessageById(stored, id) != 0) {
                return false;
            }
        }
        return true;
    };
    ASSERT_TRUE(testenv::eventually(allStored, 60000));
    EXPECT_EQ(static_cast<int64_t>(unread.size()), manager->getUnreadMsgCount(false));
    std::vector<int64_t> toMark;
    cJSON_ArrayForEach(alarm, alarms) {
        const int64_t id = std::stoll(text(alarm, "id"));
        if (std::find(unread.begin(), unread.end(), id) == unread.end()) {
            continue;
        }
        AlertMessage stored;
        ASSERT_EQ(0, manager->getTheMessageById(stored, id));
        EXPECT_EQ(text(alarm, "device"), stored.AlarmSourceId) << id;
        EXPECT_EQ(projectId(), stored.ProjectId) << id;
        EXPECT_EQ(text(alarm, "name"), stored.AlarmName) << id;
        EXPECT_FALSE(stored.HasReadMark) << id;
        if (device.empty() || device == text(alarm, "device")) {
            device = text(alarm, "device");
            toMark.push_back(id);
        }
    }

    uint32_t id = 0;
    ASSERT_EQ(0, manager->requestMarkMessagesRead(&id, projectId(), toMark));
    EXPECT_EQ(0, core_.result(id).code);
    std::vector<int64_t> marked;
    for (const auto& entry : site_.requests()) {
        if (text(entry.get(), "method") != "setLogRead") {
            continue;
        }
        const cJSON* body = cJSON_GetObjectItemCaseSensitive(entry.get(), "body");
        const cJSON* logId = nullptr;
        cJSON_ArrayForEach(logId, cJSON_GetObjectItemCaseSensitive(body, "idList")) {
            marked.push_back(static_cast<int64_t>(logId->valuedouble));
        }
    }
    EXPECT_EQ(toMark, marked) << site_.requestLogText();
}

// A method the site does not serve: a well-formed error reply, and "unserved <method>" in the
// log.
// The device details of every camera of the file, as the client reads them before it plays a
// camera it has not loaded: the file's name, region and project, a camera of its own (parent
// "0", not a recorder or a recorder channel), online, with a password; an unknown id is refused.
TEST_F(SimulatedSitePeerTest, DeviceDetailsOfTheFile) {
    ASSERT_TRUE(site_.start()) << site_.output();
    const char* path = "/vurn/deviceManager/v1/getDeviceDetails";
    const cJSON* device = nullptr;
    int checked = 0;
    cJSON_ArrayForEach(device, array(site_.content(), "devices")) {
        const std::string id = text(device, "id");
        const std::string reply = site_.post(path, "{\"devId\":\"" + id + "\"}");
        std::shared_ptr<cJSON> parsed(cJSON_Parse(reply.c_str()), cJSON_Delete);
        ASSERT_NE(nullptr, parsed) << id << ": " << reply;
        EXPECT_EQ("0", text(parsed.get(), "error_code")) << id << ": " << reply;
        const cJSON* result = cJSON_GetObjectItemCaseSensitive(parsed.get(), "result");
        EXPECT_EQ(id, text(result, "devId")) << reply;
        EXPECT_EQ(text(device, "name"), text(result, "deviceName")) << reply;
        EXPECT_EQ(text(device, "region"), text(result, "regionId")) << reply;
        EXPECT_EQ(projectId(), text(result, "projectId")) << reply;
        EXPECT_EQ("0", text(result, "parentId")) << reply;
        EXPECT_EQ("1", text(result, "deviceStatus")) << reply;
        const std::string category = text(result, "deviceCatagory");
        EXPECT_FALSE(category.empty()) << reply;
        EXPECT_NE(0, strncasecmp(category.c_str(), "nvr", 3)) << reply;
        EXPECT_NE(0, strncasecmp(category.c_str(), "videoPoint", 10)) << reply;
        EXPECT_FALSE(text(result, "password").empty()) << reply;
        ++checked;
    }
    EXPECT_GT(checked, 0);

    const std::string unknown = site_.post(path, R"({"devId":"999"})");
    std::shared_ptr<cJSON> parsed(cJSON_Parse(unknown.c_str()), cJSON_Delete);
    ASSERT_NE(nullptr, parsed) << unknown;
    EXPECT_NE("0", text(parsed.get(), "error_code")) << unknown;
    EXPECT_EQ(nullptr, cJSON_GetObjectItemCaseSensitive(
                           cJSON_GetObjectItemCaseSensitive(parsed.get(), "result"), "devId"))
        << unknown;
}

// The clip download's channel: opened for a device's time range it gives a session whose URL is
// the mount of the recording that holds the range's start (or the first one after it inside the
// range); a range without recording, an unknown device or a backwards range is refused; a closed
// channel is gone, and a playback session is no download channel.
TEST_F(SimulatedSitePeerTest, DownloadChannels) {
    ASSERT_TRUE(site_.start()) << site_.output();
    auto post = [&](const std::string& method, const std::string& body) {
        const std::string version = method == "addDownloadFileChn" ? "v2" : "v1";
        const std::string reply = site_.post("/vurn/playback/" + version + "/" + method, body);
        std::shared_ptr<cJSON> parsed(cJSON_Parse(reply.c_str()), cJSON_Delete);
        EXPECT_NE(nullptr, parsed) << method << ": " << reply;
        return parsed;
    };
    auto code = [](const std::shared_ptr<cJSON>& reply) {
        const cJSON* item = cJSON_GetObjectItemCaseSensitive(reply.get(), "error_code");
        return cJSON_IsNumber(item) ? item->valueint : 1;
    };
    auto result = [](const std::shared_ptr<cJSON>& reply, const char* key) {
        return text(cJSON_GetObjectItemCaseSensitive(reply.get(), "result"), key);
    };
    // The first recording of the file, and the rest of its day before it free of recordings of
    // its device (the demo day starts at 08:00).
    const cJSON* first = cJSON_GetArrayItem(array(site_.content(), "recordings"), 0);
    ASSERT_NE(nullptr, first);
    const std::string device = text(first, "device");
    const int day = cJSON_GetObjectItemCaseSensitive(first, "day")->valueint;
    const int64_t begin = timeOnDay(day, text(first, "start"));
    const int64_t end = timeOnDay(day, text(first, "end"));
    ASSERT_GT(begin - 3600, midnightBefore(day));
    auto range = [&](const std::string& id, int64_t from, int64_t to) {
        return "{\"videoDevId\":\"" + id + "\",\"storageDevId\":\"" + id +
               "\",\"storageType\":\"1\",\"videoType\":[1],\"startTime\":" + std::to_string(from) +
               ",\"endTime\":" + std::to_string(to) + "}";
    };
    struct Case {
        const char* what;
        std::string body;
        int code;
    };
    const Case cases[] = {
        {"inside the recording", range(device, begin + 60, begin + 80), 0},
        {"ending inside it", range(device, begin - 30, begin + 30), 0},
        {"ending at its end", range(device, end - 20, end), 0},
        {"before it, no recording in the range", range(device, begin - 3600, begin - 60), -71114},
        {"an unknown device", range("777", begin + 60, begin + 80), -20000},
        {"a backwards range", range(device, begin + 80, begin + 60), -20000},
        {"no range at all", "{\"videoDevId\":\"" + device + "\",\"startTime\":\"soon\"}", -20000},
    };
    const std::string mount = text(first, "mount");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::shared_ptr<cJSON> added = post("addDownloadFileChn", c.body);
        ASSERT_NE(nullptr, added);
        EXPECT_EQ(c.code, code(added));
        const std::string session = result(added, "sessionId");
        if (c.code != 0) {
            EXPECT_TRUE(session.empty());
            continue;
        }
        EXPECT_EQ(0u, session.rfind("dl-", 0)) << session;
        const std::string ids = "\"videoDevId\":\"" + device + "\",\"storageDevId\":\"" + device +
                                "\",\"storageType\":\"1\",\"sessionId\":\"" + session + "\"";
        const std::shared_ptr<cJSON> url = post("getDownLoadUrl", "{" + ids + "}");
        ASSERT_NE(nullptr, url);
        EXPECT_EQ(0, code(url));
        EXPECT_EQ("rtsp://127.0.0.1:" + std::to_string(site_.rtspPort()) + "/" + mount,
                  result(url, "url"));
        EXPECT_EQ(0, code(post("deleteDownloadFileChn", "{" + ids + "}")));
        // Closed: neither its URL nor a second close.
        EXPECT_EQ(-20000, code(post("getDownLoadUrl", "{" + ids + "}")));
        EXPECT_EQ(-20000, code(post("deleteDownloadFileChn", "{" + ids + "}")));
    }
    // A playback session is not a download channel.
    const std::string playback =
        site_.post("/vurn/playback/v1/addPlaybackChn",
                   "{\"id\":[{\"videoDevId\":\"" + device +
                       "\"}],\"startTime\":" + std::to_string(begin + 60) + "}");
    const size_t at = playback.find("pb-");
    ASSERT_NE(std::string::npos, at) << playback;
    const std::string pb = playback.substr(at, 19);
    EXPECT_EQ(-20000, code(post("getDownLoadUrl", "{\"sessionId\":\"" + pb + "\"}")));
    EXPECT_EQ(-20000, code(post("deleteDownloadFileChn", "{\"sessionId\":\"" + pb + "\"}")));
    // Every request is in the log, none unserved.
    const std::string log = site_.requestLogText();
    EXPECT_EQ(std::string::npos, log.find("unserved")) << log;
    EXPECT_NE(std::string::npos, log.find("\"method\": \"addDownloadFileChn\"")) << log;
}

// Each account of the file signs in on a core of its own and gets its own menus, rights and web
// pages: the demo account every menu the client looks for, the restricted one none of the
// snapshot, recording, message-centre and TV-wall menus.
TEST(SimulatedSiteAccounts, MenusRightsAndPagesOfEachAccount) {
    SimulatedSite site_;
    ASSERT_TRUE(site_.start()) << site_.output();
    const std::string project =
        text(cJSON_GetObjectItemCaseSensitive(site_.content(), "project"), "id");
    ASSERT_FALSE(site_.restrictedAccount().empty());
    ASSERT_NE(site_.account(), site_.restrictedAccount());
    const std::vector<const char*> menus = {"majorStream", "minorStream", "audioVoice",
                                            "screenshot",  "videoRecord", "queryAlarmLog",
                                            "tvWall",      "account",     "systemConfig"};
    struct Row {
        std::string account;
        std::string password;
        std::set<std::string> held;  // of `menus`
        int authority;               // the bits 1 "queryAlarmLog", 2 "account", 4 "systemConfig"
        bool tvWall;
    };
    const std::vector<Row> rows = {
        {site_.account(), site_.password(), {menus.begin(), menus.end()}, 7, true},
        {site_.restrictedAccount(),
         site_.restrictedPassword(),
         {"majorStream", "minorStream", "audioVoice"},
         0,
         false},
    };
    // One core at a time: the core keeps process-wide parts that one core's stop releases.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.account);
        SiteCore core;
        ASSERT_TRUE(core.started());
        ASSERT_TRUE(core.pointAt(site_, true));
        ASSERT_EQ(0, core.signInAs(row.account, row.password).code);
        uint32_t id = 0;
        ASSERT_EQ(0, ZorvaAppQueryUserMenuList(core.handle(), &id, project.c_str()));
        ASSERT_EQ(0, core.result(id).code);
        for (const char* menu : menus) {
            EXPECT_EQ(row.held.count(menu) != 0 ? 0 : -1, ZorvaAppHasUserMenu(core.handle(), menu))
                << menu;
        }
        ASSERT_EQ(0, ZorvaAppCheckUserMenuAuthority(core.handle(), &id, 0, 7));
        ASSERT_EQ(0, core.result(id).code);
        for (int bit : {1, 2, 4}) {
            EXPECT_EQ((row.authority & bit) != 0 ? 1 : 0,
                      ZorvaAppHasMenuAuthority(core.handle(), bit))
                << bit;
        }
        // The module spec offers the browser pages; the page list is the account's.
        EXPECT_EQ(1, ZorvaAppSupportsBrowserPage(core.handle()));
        ASSERT_EQ(0, ZorvaAppGetUtilityBrowserPage(core.handle(), &id));
        ASSERT_EQ(0, core.result(id).code);
        std::vector<std::string> pages;
        ASSERT_EQ(0, ZorvaAppGetPlatformMenuList(core.handle(), &pages));
        EXPECT_EQ(row.tvWall ? std::vector<std::string>{"tvWall"} : std::vector<std::string>{},
                  pages);
    }
    // Each core checked the three rights on the site, which answered every check.
    std::vector<std::string> checked;
    for (const auto& entry : site_.requests()) {
        if (text(entry.get(), "method") == "userAuthorityCheck") {
            EXPECT_EQ(0, cJSON_GetObjectItemCaseSensitive(entry.get(), "error_code")->valueint);
            checked.push_back(text(cJSON_GetObjectItemCaseSensitive(entry.get(), "body"), "param"));
        }
    }
    EXPECT_EQ((std::vector<std::string>{"queryAlarmLog", "account", "systemConfig", "queryAlarmLog",
                                        "account", "systemConfig"}),
              checked);
}

// A password change is kept for the run: a wrong old password is refused with the server's code
// for a name and password that do not match (and its text), the good one changes it; then only
// the new password signs in, and the other account keeps its own. No password reaches the log.
TEST(SimulatedSiteAccounts, PasswordChangeKeptForTheRun) {
    SimulatedSite site_;
    ASSERT_TRUE(site_.start()) << site_.output();
    auto core_ = std::make_unique<SiteCore>();
    ASSERT_TRUE(core_->started());
    ASSERT_TRUE(core_->pointAt(site_, true));
    ASSERT_EQ(0, core_->signIn(site_, site_.password()).code);
    const std::string changed = "Changed-Pass-77";
    const std::string wrongOld = "Not-The-Old-1";
    struct Change {
        const char* what;
        std::string oldPassword;
        int32_t code;  // the result's code: 0 or below 0
        int64_t peer;  // the site's code the result carries
    };
    const std::vector<Change> changes = {
        {"a wrong old password", wrongOld, ZORVA_EC_PEER_ERROR, -20601},
        {"the right old password", site_.password(), 0, 0},
        // The password is the new one now: the first one is wrong in its turn.
        {"the first password again", site_.password(), ZORVA_EC_PEER_ERROR, -20601},
    };
    for (const Change& change : changes) {
        SCOPED_TRACE(change.what);
        uint32_t id = 0;
        ASSERT_EQ(0, ZorvaAppModifyOwnPassword(core_->handle(), &id, site_.account().c_str(),
                                               change.oldPassword.c_str(), changed.c_str()));
        const simtest::Posted posted = core_->result(id);
        if (change.code == 0) {
            EXPECT_LE(0, posted.code);
            continue;
        }
        EXPECT_EQ(change.code, posted.code);
        EXPECT_EQ(change.peer, posted.value64);
        char formatted[KXW_STASH_TEXT_SIZE] = {};
        ASSERT_EQ(
            0, ZorvaAppFormatErrorText(core_->handle(), formatted, static_cast<int>(change.peer)));
        EXPECT_STREQ("账户名和密码不匹配", formatted);
    }
    // One core at a time: the core keeps process-wide parts that one core's stop releases.
    core_.reset();
    struct SignIn {
        std::string account;
        std::string password;
        int32_t code;
    };
    const std::vector<SignIn> signIns = {
        {site_.account(), site_.password(), ZORVA_EC_PEER_ERROR},
        {site_.account(), changed, 0},
        {site_.restrictedAccount(), site_.restrictedPassword(), 0},
        {site_.restrictedAccount(), changed, ZORVA_EC_PEER_ERROR},
    };
    for (const SignIn& in : signIns) {
        SCOPED_TRACE(in.account + " " + in.password);
        SiteCore core;
        ASSERT_TRUE(core.pointAt(site_, true));
        EXPECT_EQ(in.code, core.signInAs(in.account, in.password).code);
    }
    std::vector<int> codes;
    for (const auto& entry : site_.requests()) {
        if (text(entry.get(), "method") == "setOwnPassword") {
            codes.push_back(cJSON_GetObjectItemCaseSensitive(entry.get(), "error_code")->valueint);
            const cJSON* body = cJSON_GetObjectItemCaseSensitive(entry.get(), "body");
            EXPECT_EQ("***", text(body, "oldPassword"));
            EXPECT_EQ("***", text(body, "newPassword"));
        }
    }
    EXPECT_EQ((std::vector<int>{-20601, 0, -20601}), codes);
    const std::string log = site_.requestLogText();
    for (const std::string& secret : {site_.password(), changed, wrongOld}) {
        EXPECT_EQ(std::string::npos, log.find(secret)) << secret;
    }
}

// The message subscriptions (the site as the hosted service) are kept for the run and read back
// in the form the client's readers take; refused values change nothing.
TEST_F(SimulatedSitePeerTest, SubscriptionsKeptAndReadBack) {
    ASSERT_TRUE(site_.start()) << site_.output();
    const std::string project = projectId();
    const std::string child = "e7001p21";
    const std::string root = "e7001root0000000000000000000000a";
    struct Step {
        const char* method;
        std::string body;
        int code;
        std::string result;  // the reply's "result" as JSON, empty: not compared
    };
    const std::string inProject = "\"projectId\":\"" + project + "\"";
    const std::vector<Step> steps = {
        {"getProjectSubscriptionInfo", "{" + inProject + "}", 0,
         R"({"ipcSubscribeTypes":[],"nvrSubscribeTypes":[]})"},
        {"batchSubscribeMessage",
         "{" + inProject +
             R"(,"containChildProject":0,"ipcSubscribeTypes":[1,3],"nvrSubscribeTypes":[2]})",
         0, "{}"},
        {"getProjectSubscriptionInfo", "{" + inProject + "}", 0,
         R"({"ipcSubscribeTypes":[1,3],"nvrSubscribeTypes":[2]})"},
        {"getSubscriptionInfo", "{" + inProject + R"(,"devId":"2001"})", 0,
         R"({"bindingProjectId":")" + project + R"(","subscribeTypes":[1,3]})"},
        {"subscribeMessage", "{" + inProject + R"(,"devId":"2001","subscribeTypes":[5]})", 0, "{}"},
        {"getSubscriptionInfo", "{" + inProject + R"(,"devId":"2001"})", 0,
         R"({"bindingProjectId":")" + project + R"(","subscribeTypes":[5]})"},
        {"getAllDeviceSubscriptionInfo",
         R"({"start":"1","limit":2,"filterAnd":{)" + inProject + R"(,"containChildProject":0}})", 0,
         R"({"list":[{"devId":"2001","devName":"Gate West","bindingProjectId":")" + project +
             R"(","subscribeTypes":[5]},{"devId":"2002","devName":"Lobby","bindingProjectId":")" +
             project + R"(","subscribeTypes":[1,3]}]})"},
        // A type outside 1-7 is refused and changes nothing.
        {"subscribeMessage", "{" + inProject + R"(,"devId":"2001","subscribeTypes":[8]})", -20000,
         ""},
        {"getSubscriptionInfo", "{" + inProject + R"(,"devId":"2001"})", 0,
         R"({"bindingProjectId":")" + project + R"(","subscribeTypes":[5]})"},
        {"deleteSubscriptionInfo", "{" + inProject + R"(,"devId":"2001"})", 0, "{}"},
        {"getSubscriptionInfo", "{" + inProject + R"(,"devId":"2001"})", 0,
         R"({"bindingProjectId":")" + project + R"(","subscribeTypes":[]})"},
        // An enterprise's root with its child projects.
        {"batchSubscribeMessage",
         R"({"projectId":")" + root +
             R"(","containChildProject":1,"ipcSubscribeTypes":[4],"nvrSubscribeTypes":[]})",
         0, "{}"},
        {"getProjectSubscriptionInfo", R"({"projectId":")" + child + R"("})", 0,
         R"({"ipcSubscribeTypes":[4],"nvrSubscribeTypes":[]})"},
        {"batchDeleteSubscriptionInfo", "{" + inProject + R"(,"containChildProject":0})", 0, "{}"},
        {"getProjectSubscriptionInfo", "{" + inProject + "}", 0,
         R"({"ipcSubscribeTypes":[],"nvrSubscribeTypes":[]})"},
        {"getProjectSubscriptionInfo", R"({"projectId":"no-such-project"})", -20000, ""},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(std::string(step.method) + " " + step.body);
        const std::string reply =
            site_.post(std::string("/vurn/logManager/v1/app/") + step.method, step.body);
        std::shared_ptr<cJSON> parsed(cJSON_Parse(reply.c_str()), cJSON_Delete);
        ASSERT_NE(nullptr, parsed) << reply;
        EXPECT_EQ(step.code,
                  cJSON_GetObjectItemCaseSensitive(parsed.get(), "error_code")->valueint);
        if (!step.result.empty()) {
            EXPECT_EQ(step.result,
                      printed(cJSON_GetObjectItemCaseSensitive(parsed.get(), "result")));
        }
    }
}

// The other requests a screen sends to a self-hosted server, through the real core: each
// answered as the screen's reader needs it, the upload server refused with the server's own
// code for an operation it does not offer.
TEST_F(SimulatedSitePeerTest, ScreenRequestsOfTheSelfHostedServer) {
    signedIn();
    const cJSON* alarm = cJSON_GetArrayItem(array(site_.content(), "alarms"), 1);
    const std::string alarmDevice = text(alarm, "device");
    KXWZorvaServerList_s server{};
    KXArrayList<KXWZorvaRecordUnionDevice_s> union_;
    struct Row {
        const char* what;
        std::function<int(uint32_t*)> call;
        int32_t code;
        int64_t peer;  // the site's code on a refusal
    };
    const std::vector<Row> rows = {
        {"device sync",
         [&](uint32_t* id) { return ZorvaAppSyncDevInfo(core_.handle(), id, projectId().c_str()); },
         0, 0},
        {"server details",
         [&](uint32_t* id) {
             return ZorvaAppPivateGetServerInfo(core_.handle(), id, "1", &server);
         },
         0, 0},
        {"recording device of an alarm",
         [&](uint32_t* id) {
             return ZorvaAppGetRecordUnionDeviceInfo(
                 core_.handle(), id, projectId().c_str(),
                 cJSON_GetObjectItemCaseSensitive(alarm, "id")->valueint, &union_);
         },
         0, 0},
        {"upload server",
         [&](uint32_t* id) {
             return ZorvaAppCheckUploadServerAvailable(core_.handle(), id, "ftp://127.0.0.1/",
                                                       "uploader", "Upload-Pass-1");
         },
         ZORVA_EC_PEER_ERROR, -80391},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        uint32_t id = 0;
        ASSERT_LE(0, row.call(&id));
        // A sync done at once has no progress message before its result (percent 100).
        const simtest::Posted posted = core_.result(id);
        EXPECT_EQ(row.code, posted.code);
        if (std::string(row.what) == "device sync") {
            EXPECT_EQ(100, posted.value);
            EXPECT_EQ(1u, core_.messagesOf(id).size());
        }
        if (row.code != 0) {
            EXPECT_EQ(row.peer, posted.value64);
        }
    }
    EXPECT_STREQ("site-media", server.szName);
    EXPECT_STREQ("127.0.0.1", server.szIp);
    EXPECT_EQ(site_.rtspPort(), server.iPort);
    ASSERT_EQ(1, union_.Count());
    EXPECT_EQ(alarmDevice, union_.Get(0)->unionDevId);
    char formatted[KXW_STASH_TEXT_SIZE] = {};
    ASSERT_EQ(0, ZorvaAppFormatErrorText(core_.handle(), formatted, -80391));
    EXPECT_STREQ("设备不支持该操作", formatted);
    for (const char* method : {"syncDevInfo", "syncDevInfoStatus", "getServerDetails",
                               "getRecordUnionDeviceInfo", "checkUploadServerAvailable"}) {
        const std::vector<std::string> methods = site_.requestMethods();
        EXPECT_NE(methods.end(), std::find(methods.begin(), methods.end(), method)) << method;
    }
    EXPECT_EQ(std::string::npos, site_.requestLogText().find("Upload-Pass-1"));
    EXPECT_EQ(std::string::npos, site_.requestLogText().find("unserved"));
}

TEST_F(SimulatedSitePeerTest, UnservedMethod) {
    ASSERT_TRUE(site_.start()) << site_.output();
    const std::string reply = site_.post("/vurn/resource/v1/getNoSuchThing", "{}");
    std::shared_ptr<cJSON> parsed(cJSON_Parse(reply.c_str()), cJSON_Delete);
    ASSERT_NE(nullptr, parsed) << reply;
    const cJSON* code = cJSON_GetObjectItemCaseSensitive(parsed.get(), "error_code");
    ASSERT_TRUE(cJSON_IsNumber(code)) << reply;
    EXPECT_NE(0, code->valueint);
    EXPECT_FALSE(text(parsed.get(), "error_msg").empty()) << reply;
    EXPECT_TRUE(testenv::eventually(
        [&] { return site_.requestLogText().find("unserved getNoSuchThing") != std::string::npos; },
        10000))
        << site_.requestLogText();
}

// The methods of the server's schema that no request of the client sends: the site may leave
// them unserved. Every other method of the schema has a sender in the client.
const std::set<std::string>& methodsWithoutSender() {
    static const std::set<std::string> methods = {
        "addProject",          "approveUser",
        "queryUserList",       "getEnterpriseInfo",
        "checkDevice",         "requestThumbnail",
        "getThumbnailUri",     "queryAlarmMsgDistinctValue",
        "getAllPresets",       "operatePreset",
        "addRecordCfgs",       "delRecordCfgs",
        "getRecordCfgs",       "setRecordCfgs",
        "getAllRecordPlans",   "setVideoDownloadFlowRate",
        "suspendDownloadFile",
    };
    return methods;
}

// The methods the server's schema declares (its first list, before the comms themselves).
std::set<std::string> schemaMethods() {
    std::set<std::string> methods;
    std::istringstream lines{std::string(commschema::zorvaServerSchema())};
    bool inList = false;
    for (std::string line; std::getline(lines, line);) {
        if (!inList) {
            inList = line.rfind("start comm ", 0) == 0;
            continue;
        }
        if (line.rfind("end comm", 0) == 0) {
            break;
        }
        std::istringstream words(line);
        std::string name;
        if (words >> name && name.rfind("//", 0) != 0) {
            methods.insert(name);
        }
    }
    return methods;
}

// Every method of the server's schema that the client sends is one the site serves: each of
// the client's catalogue, sent to the path the client sends it to, is answered by a handler of
// the site, never with the note "unserved <method>". The methods left out are the schema's
// methods that no request of the client sends, all of them in the schema and the catalogue.
TEST_F(SimulatedSitePeerTest, ServesEveryMethodTheClientSends) {
    ASSERT_TRUE(site_.start()) << site_.output();
    const std::set<std::string> schema = schemaMethods();
    ASSERT_GT(schema.size(), 90u);
    const std::string device = text(cJSON_GetArrayItem(array(site_.content(), "devices"), 0), "id");
    const std::string body = "{\"devId\":\"" + device + "\",\"id\":\"" + device + "\"}";
    int count = 0;
    const KXWZorvaMethod_s* table = KXWZorvaMethodTable(&count);
    std::set<std::string> catalogue;
    std::vector<std::string> unserved;
    for (int i = 0; i < count; ++i) {
        const KXWZorvaMethod_s& method = table[i];
        catalogue.insert(method.pcMethod);
        if (schema.count(method.pcMethod) == 0 || methodsWithoutSender().count(method.pcMethod)) {
            continue;
        }
        char path[256] = {};
        ASSERT_LT(0, KXWZorvaMakeUrlPath(path, sizeof(path), method.pcMethod, method.pcModule,
                                         method.iVersion, 0, method.iProductWord))
            << method.pcMethod;
        const std::string wire = std::string(method.pcMethod);
        const std::string name = wire.substr(wire.rfind('/') + 1);
        site_.post(std::string(path) + "/" + wire, body);
        const std::vector<std::shared_ptr<cJSON>> log = site_.requests();
        ASSERT_FALSE(log.empty()) << wire;
        // The site logs a request before it answers: the last entry is this one.
        const cJSON* entry = log.back().get();
        ASSERT_EQ(name, text(entry, "method")) << wire << " got no answer";
        if (text(entry, "note") == "unserved " + name) {
            unserved.push_back(wire);
        }
    }
    EXPECT_EQ(std::vector<std::string>{}, unserved);
    for (const std::string& method : methodsWithoutSender()) {
        EXPECT_EQ(1u, schema.count(method)) << method;
        EXPECT_EQ(1u, catalogue.count(method)) << method;
    }
}

// The requests of the client to the methods above that the site serves, sent and read by the
// client's own comm on the real core: each answered in the form its reader takes, or refused
// with the server's code where the site has nothing to offer (the client reports that code).
TEST_F(SimulatedSitePeerTest, ClientReadsTheAnswersOfItsRequests) {
    ASSERT_NO_FATAL_FAILURE(signedIn());
    KXWCOMMHLZORVA* comm = core_.internal()->GetPrivateComm();
    KXWMsgQueue* queue = core_.internal()->GetCommQueue(1);
    ASSERT_NE(nullptr, comm);
    const cJSON* devices = array(site_.content(), "devices");
    const cJSON* camera = cJSON_GetArrayItem(devices, 0);
    const std::string device = text(camera, "id");
    // A camera without a PTZ head, for the calibration's refusal.
    std::string fixed;
    const cJSON* item = nullptr;
    cJSON_ArrayForEach(item, devices) {
        if (!cJSON_IsTrue(cJSON_GetObjectItemCaseSensitive(item, "ptz")) && fixed.empty()) {
            fixed = text(item, "id");
        }
    }
    ASSERT_FALSE(fixed.empty());
    ASSERT_TRUE(cJSON_IsTrue(cJSON_GetObjectItemCaseSensitive(camera, "ptz")));
    const int deviceCount = cJSON_GetArraySize(devices);
    const std::string project = projectId();
    const std::string live =
        "rtsp://127.0.0.1:" + std::to_string(site_.rtspPort()) + "/" + text(camera, "mount");

    KXWZorvaUser_s user;
    std::snprintf(user.username, sizeof(user.username), "%s", "newcomer");
    std::snprintf(user.password, sizeof(user.password), "%s", "Newcomer-Pass-7");
    std::snprintf(user.realName, sizeof(user.realName), "%s", "Newcomer");
    struct Row {
        const char* method;
        std::function<int()> send;
        int32_t peer;  // the server's error code of the reply
        std::function<void(int commId)> read;
    };
    const std::vector<Row> rows = {
        {"registerUser", [&] { return comm->RegisterUser(&user, queue); }, 0, nullptr},
        // The name is taken now.
        {"registerUser", [&] { return comm->RegisterUser(&user, queue); }, -20000, nullptr},
        {"getAllResourceInfo", [&] { return comm->GetAllResourceInfo(project.c_str(), 1, queue); },
         0,
         [&](int id) {
             int32_t all = -1;
             int32_t offline = -1;
             int32_t abnormal = -1;
             EXPECT_EQ(0, comm->OnGetAllResourceInfo(id, &all, &offline, &abnormal));
             EXPECT_EQ(deviceCount, all);
             EXPECT_EQ(0, offline);
             EXPECT_EQ(0, abnormal);
         }},
        {"modifyDeviceDetails",
         [&] { return comm->ModifyDeviceDetails(device.c_str(), "RenamedGate", queue); }, 0,
         nullptr},
        {"getDeviceList",
         [&] { return comm->GetDeviceList(project.c_str(), 0, 100, queue, nullptr, nullptr); }, 0,
         [&](int id) {
             KXArrayList<KXWZorvaDevice_s> list;
             int32_t total = -1;
             EXPECT_EQ(0, comm->OnGetDeviceList(id, &list, &total));
             EXPECT_EQ(deviceCount, total);
             ASSERT_EQ(deviceCount, list.Count());
             // The new name of the step before.
             EXPECT_STREQ(device.c_str(), list.Get(0)->szDevId);
             EXPECT_STREQ("RenamedGate", list.Get(0)->szDeviceName);
             EXPECT_EQ(1, list.Get(0)->iStatus);
             EXPECT_STREQ("127.0.0.1", list.Get(0)->szIp);
         }},
        {"getDeviceInfoByMac", [&] { return comm->GetDeviceInfoByMac("AA:BB:CC:DD:EE:FF", queue); },
         -20000, nullptr},
        {"moveDeviceListToProject",
         [&] { return comm->MoveDeviceListToProject({device}, project.c_str(), queue); }, 0,
         nullptr},
        {"getMonitorDeviceInfoByPage",
         [&] { return comm->GetMonitorDeviceInfoByPage(project.c_str(), 0, 10, queue); }, 0,
         [&](int id) {
             std::vector<KXWZorvaMonitorDevice_s> list;
             int32_t total = -1;
             EXPECT_EQ(0, comm->OnGetMonitorDeviceInfoByPage(id, &list, &total));
             EXPECT_EQ(0, total);
             EXPECT_TRUE(list.empty());
         }},
        {"getUploadToServerProcess", [&] { return comm->GetUploadToServerProcess("up-1", queue); },
         -80391, nullptr},
        {"cancelUploadToServer", [&] { return comm->CancelUploadToServer("up-1", queue); }, -80391,
         nullptr},
        {"reset", [&] { return comm->Reset(device.c_str(), queue); }, 0, nullptr},
        {"reset", [&] { return comm->Reset(fixed.c_str(), queue); }, -20000, nullptr},
        {"getMultitransUrl", [&] { return comm->GetMultitransUrl(device.c_str(), 0, queue); }, 0,
         [&](int id) {
             char url[129] = {};
             char type[13] = {};
             EXPECT_EQ(0, comm->OnGetMultitransUrl(id, url, sizeof(url), type, sizeof(type)));
             EXPECT_EQ(live, url);
             EXPECT_STREQ("mediaServer", type);
         }},
        // Talk needs a media service the site does not run: the server's refusal, which the
        // talk output reports to its player.
        {"requestBidirectionStream",
         [&] { return comm->RequestBidirectionStream(device.c_str(), "voiceIntercom", queue); },
         -80391, nullptr},
        {"getEventCalendar",
         [&] { return comm->GetEventCalendar(device.c_str(), "20260101", "20261231", queue); }, 0,
         nullptr},
        {"getEventCountOfDate",
         [&] { return comm->GetEventCountOfDate(device.c_str(), "20260101", queue); }, 0,
         [&](int id) {
             int32_t events = -1;
             EXPECT_EQ(0, comm->OnGetEventCountOfDate(&events, id));
             EXPECT_EQ(0, events);
         }},
        {"getEventListByPage",
         [&] { return comm->GetEventListByPage(device.c_str(), -1, -1, 20, queue); }, 0,
         [&](int id) {
             int64_t next = 0;
             EXPECT_EQ(0, comm->OnGetEventListByPage(nullptr, 0, &next, id));
             EXPECT_EQ(-1, next);
         }},
        {"getEventIndexesByPage",
         [&] { return comm->GetEventIndexesByPage(device.c_str(), 0, 0, -1, 20, queue); }, 0,
         nullptr},
        {"getDecryptKey", [&] { return comm->GetDecryptKey("no-such-key", queue); }, -20000,
         nullptr},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.method);
        const int id = row.send();
        ASSERT_GT(id, 0);
        ZorvaResultMessage reply{};
        ASSERT_EQ(0, ZorvaUtils::Wait(id, 30000, &reply.msg, queue));
        EXPECT_EQ(0, reply.msg.iParam0);
        EXPECT_EQ(row.peer, reply.msg.iParam1);
        if (row.read) {
            row.read(id);
        }
    }
    // The new account signs in with its password; the calibrated camera is back at its start.
    EXPECT_EQ(0, core_.signInAs("newcomer", "Newcomer-Pass-7").code);
    EXPECT_EQ(std::string::npos, site_.requestLogText().find("Newcomer-Pass-7"));
    EXPECT_EQ(std::string::npos, site_.requestLogText().find("unserved")) << site_.requestLogText();
}

// After a self-hosted sign-in the device-info load reaches the camera only through the site:
// every device request goes out as "passthrough" on /vurn/devConfig/v1 with the camera's
// "devId" and the request as "param", and the camera's answers are read into the cached record
// (PTZ with presets, the talk capability, the playback speeds). Nothing it asks is unserved.
TEST_F(SimulatedSitePeerTest, DeviceInfoLoadsThroughThePassthrough) {
    ASSERT_NO_FATAL_FAILURE(signedIn());
    ASSERT_NO_FATAL_FAILURE(loadTree());
    const char* camera = "1000000000000001";
    uint32_t id = 0;
    ASSERT_EQ(0, ZorvaAppLoadDeviceInfo(core_.handle(), &id, camera));
    EXPECT_EQ(0, core_.result(id).code) << site_.requestLogText();
    ZorvaDeviceListContext* devices = ZorvaAppGetDeviceListContext(core_.handle());
    ASSERT_NE(nullptr, devices);
    devices->LockDevices();
    const IPCDevice* device = devices->GetDevice(camera, 0, 0);
    const bool cached = device != nullptr;
    const bool ptz = cached && device->IsPtzSupported(-1);
    const bool presets = cached && device->IsPresetSupported(-1);
    const int scales = cached ? device->GetPlaybackScaleCount() : -1;
    devices->UnlockDevices();
    ASSERT_TRUE(cached);
    EXPECT_TRUE(ptz);
    EXPECT_TRUE(presets);
    EXPECT_EQ(9, scales);

    int passthroughs = 0;
    for (const auto& entry : site_.requests()) {
        const std::string path = text(entry.get(), "path");
        EXPECT_EQ(nullptr, cJSON_GetObjectItemCaseSensitive(entry.get(), "unserved"))
            << path << " " << printed(entry.get());
        if (text(entry.get(), "method") != "passthrough") {
            continue;
        }
        ++passthroughs;
        EXPECT_EQ("/vurn/devConfig/v1/passthrough", path);
        const cJSON* body = cJSON_GetObjectItemCaseSensitive(entry.get(), "body");
        EXPECT_EQ(camera, text(body, "devId")) << printed(body);
        const cJSON* param = cJSON_GetObjectItemCaseSensitive(body, "param");
        EXPECT_TRUE(cJSON_IsObject(param)) << printed(body);
        EXPECT_FALSE(text(param, "method").empty()) << printed(body);
    }
    // At least the module spec and the capabilities.
    EXPECT_GE(passthroughs, 2) << site_.requestLogText();
}

// The cameras answer the device requests passed on to them ("passthrough" on
// /vurn/devConfig/v1), in order: what the device-info load asks, a preset added, listed, called
// and deleted (kept by the camera meanwhile), a picture value set and read back, and requests a
// camera does not serve, which get the device's own error and a line in the request log.
TEST_F(SimulatedSitePeerTest, CamerasAnswerDeviceRequests) {
    ASSERT_TRUE(site_.start()) << site_.output();
    struct Row {
        const char* name;
        const char* device;
        const char* param;
        // The device's "error_code" in "responseData", or, for `envelopeError`, the "errorCode"
        // of the site itself.
        int code;
        bool envelopeError;
        std::vector<std::string> holds;
        std::vector<std::string> lacks;
    };
    const Row rows[] = {
        {"module spec of a PTZ camera with talk",
         "1000000000000001",
         R"({"method":"get","function":{"name":["module_spec"]}})",
         0,
         false,
         {R"("ptz": "1")", R"("motor": "1")", R"("audio": ["speaker", "microphone"])",
          R"("playback_scale": "1")"},
         {}},
        {"module spec of a fixed camera",
         "2001",
         R"({"method":"get","function":{"name":["module_spec"]}})",
         0,
         false,
         {R"("ptz": "0")", R"("audio": [])"},
         {}},
        {"motor and PTZ capabilities",
         "1000000000000001",
         R"({"method":"get","motor":{"name":["capability"]},"ptz":{"name":["capability"]}})",
         0,
         false,
         {R"("x_coord_max": "150")", R"("preset_supported": "1")"},
         {}},
        {"talk capability",
         "1000000000000001",
         R"({"method":"get","audio_capability":{"name":["device_speaker","device_microphone"]}})",
         0,
         false,
         {R"("device_speaker": {)", R"("device_microphone": {)"},
         {}},
        {"playback speeds",
         "2001",
         R"({"method":"get","playback":{"table":["scale_capability"]}})",
         0,
         false,
         {R"("value": "1/16")", R"("value": "16/1")"},
         {}},
        {"the picture values of the file",
         "1000000000000001",
         R"({"method":"get","image":{"name":["common"]}})",
         0,
         false,
         {R"("luma": "62")", R"("contrast": "45")", R"("saturation": "58")",
          R"("sharpness": "37")"},
         {}},
        {"the day/night switch",
         "1000000000000001",
         R"({"method":"get","image":{"name":["switch"]}})",
         0,
         false,
         {R"("switch_mode": "common")", R"("rotate_type": "off")", R"("flip_type": "off")",
          R"("schedule_start_time": "21600")", R"("schedule_end_time": "64800")"},
         {}},
        {"a picture value set",
         "1000000000000001",
         R"({"method":"set","image":{"common":{"luma":"71"}}})",
         0,
         false,
         {},
         {}},
        {"and read back",
         "1000000000000001",
         R"({"method":"get","image":{"name":["common"]}})",
         0,
         false,
         {R"("luma": "71")", R"("contrast": "45")"},
         {}},
        // The whole scene written back with one value changed, as the platform writes it.
        {"a whole scene set",
         "1000000000000001",
         R"({"method":"set","image":{"common":{"luma":"71","contrast":"30","saturation":"58",)"
         R"("sharpness":"37","chroma":"50","exp_type":"auto","exp_level":"0","smartir":"off",)"
         R"("smartir_level":"50","inf_type":"auto","inf_sensitivity":"4","inf_delay":"5",)"
         R"("wtl_type":"auto","wtl_sensitivity":"4","wtl_delay":"5","backlight":"off",)"
         R"("wb_type":"auto"}}})",
         0,
         false,
         {},
         {}},
        {"and read back whole",
         "1000000000000001",
         R"({"method":"get","image":{"name":["common"]}})",
         0,
         false,
         {R"("luma": "71")", R"("contrast": "30")", R"("exp_level": "0")"},
         {}},
        {"a key no scene has",
         "1000000000000001",
         R"({"method":"set","image":{"common":{"no_such_key":"1"}}})",
         -40209,
         false,
         {},
         {}},
        {"a move",
         "1000000000000001",
         R"({"method":"do","motor":{"move":{"x_coord":"10","y_coord":"-5"}}})",
         0,
         false,
         {},
         {}},
        {"a preset added where the motor stands",
         "1000000000000001",
         R"({"method":"do","preset":{"set_preset":{"name":"Dock gate","save_ptz":"1"}}})",
         0,
         false,
         {R"("id": "1")", R"("name": "Dock gate")"},
         {}},
        {"renamed",
         "1000000000000001",
         R"({"method":"do","preset":{"set_preset":{"id":"1","name":"Dock"}}})",
         0,
         false,
         {R"("name": "Dock")"},
         {}},
        {"listed",
         "1000000000000001",
         R"({"method":"do","preset":{"get_preset":{"start_id":"1","count":"8"}}})",
         0,
         false,
         {R"("id": ["1"])", R"("name": ["Dock"])", R"("position_pan": ["10"])",
          R"("position_tilt": ["-5"])"},
         {}},
        {"called",
         "1000000000000001",
         R"({"method":"do","preset":{"goto_preset":{"id":"1"}}})",
         0,
         false,
         {},
         {}},
        {"deleted",
         "1000000000000001",
         R"({"method":"do","preset":{"remove_preset":{"id":["1"]}}})",
         0,
         false,
         {},
         {}},
        {"gone from the list",
         "1000000000000001",
         R"({"method":"do","preset":{"get_preset":{"start_id":"1","count":"8"}}})",
         0,
         false,
         {R"("id": [])"},
         {"Dock"}},
        {"a deleted preset cannot be called",
         "1000000000000001",
         R"({"method":"do","preset":{"goto_preset":{"id":"1"}}})",
         -40205,
         false,
         {},
         {}},
        {"a fixed camera has no motor",
         "2001",
         R"({"method":"do","motor":{"move":{"x_coord":"1","y_coord":"1"}}})",
         -40106,
         false,
         {},
         {}},
        {"a module no camera has",
         "2002",
         R"({"method":"get","no_such_module":{"name":["x"]}})",
         -40106,
         false,
         {},
         {}},
        {"an unknown device",
         "999",
         R"({"method":"get","function":{"name":["module_spec"]}})",
         -40205,
         true,
         {},
         {"responseData"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string reply =
            site_.post("/vurn/devConfig/v1/passthrough", std::string(R"({"devId":")") + row.device +
                                                             R"(","param":)" + row.param + "}");
        std::shared_ptr<cJSON> parsed(cJSON_Parse(reply.c_str()), cJSON_Delete);
        ASSERT_NE(nullptr, parsed) << reply;
        EXPECT_EQ("0", text(parsed.get(), "error_code")) << reply;
        const cJSON* result = cJSON_GetObjectItemCaseSensitive(parsed.get(), "result");
        if (row.envelopeError) {
            EXPECT_EQ(std::to_string(row.code), text(result, "errorCode")) << reply;
        } else {
            const cJSON* device = cJSON_GetObjectItemCaseSensitive(result, "responseData");
            ASSERT_TRUE(cJSON_IsObject(device)) << reply;
            EXPECT_EQ(std::to_string(row.code), text(device, "error_code")) << reply;
        }
        // The reply as the site wrote it ("key": value with a blank).
        for (const std::string& part : row.holds) {
            EXPECT_NE(std::string::npos, reply.find(part)) << part << " in " << reply;
        }
        for (const std::string& part : row.lacks) {
            EXPECT_EQ(std::string::npos, reply.find(part)) << part << " in " << reply;
        }
    }
    // What the cameras did not serve is in the log, as an unserved method is.
    const std::string log = site_.requestLogText();
    for (const char* note : {"unserved device do motor move", "unserved device get no_such_module",
                             "unserved passthrough to unknown device 999"}) {
        EXPECT_NE(std::string::npos, log.find(note)) << note << " in " << log;
    }
    // Served requests are not noted, a refused one (a preset that is not there) included.
    EXPECT_EQ(std::string::npos, log.find("unserved device get function")) << log;
    EXPECT_EQ(std::string::npos, log.find("unserved device preset")) << log;
}

// What a plain HTTPS client (Python's http.client, the certificate not verified) got for each
// of a run of POSTs on one connection, a new one after a failed call: one parsed JSON line a
// call. "outcome" is "reply" (a whole HTTP reply), "timeout" (none within the call's bound),
// "incomplete" (the connection ended before the promised body) or "closed" (no reply at all);
// "length" the Content-Length, "received" the body bytes read, "json" whether the body parses,
// "errorCode" its error_code, "cookie" whether a SESSION cookie came, "reused" whether the call
// went on the connection of the one before, "seconds" how long it took.
std::vector<std::shared_ptr<cJSON>> postRun(int port,
                                            const std::vector<std::pair<std::string, int>>& calls) {
    static const char* const kProgram = R"PY(
import http.client, json, socket, ssl, sys, time
port = int(sys.argv[1])
ctx = ssl.create_default_context()
ctx.check_hostname = False
ctx.verify_mode = ssl.CERT_NONE
conn = None
for call in sys.argv[2:]:
    path, timeout = call.rsplit(" ", 1)
    reused = conn is not None
    if conn is None:
        conn = http.client.HTTPSConnection("127.0.0.1", port, context=ctx, timeout=float(timeout))
    else:
        conn.sock.settimeout(float(timeout))
    out = {"path": path, "reused": reused, "received": 0, "json": False}
    begin = time.monotonic()
    try:
        conn.request("POST", path, body="{}", headers={"Content-Type": "application/json"})
        reply = conn.getresponse()
        out["status"] = reply.status
        out["length"] = int(reply.getheader("Content-Length", "-1"))
        out["cookie"] = "SESSION=" in (reply.getheader("Set-Cookie") or "")
        try:
            data = reply.read()
            out["outcome"] = "reply"
        except http.client.IncompleteRead as error:
            data = error.partial
            out["outcome"] = "incomplete"
        out["received"] = len(data)
        try:
            out["errorCode"] = json.loads(data)["error_code"]
            out["json"] = True
        except ValueError:
            pass
    except (socket.timeout, TimeoutError):
        out["outcome"] = "timeout"
    except (http.client.RemoteDisconnected, ConnectionError, ssl.SSLError):
        out["outcome"] = "closed"
    out["seconds"] = time.monotonic() - begin
    if out["outcome"] != "reply":
        conn.close()
        conn = None
    print(json.dumps(out), flush=True)
)PY";
    std::vector<std::string> argv = {peers::python(), "-c", kProgram, std::to_string(port)};
    int bound = 10000;
    for (const auto& [path, timeoutSeconds] : calls) {
        argv.push_back(path + " " + std::to_string(timeoutSeconds));
        bound += timeoutSeconds * 1000 + 2000;
    }
    const testenv::ProcessResult result = testenv::runProcess(argv, {}, bound);
    EXPECT_EQ(0, result.exitCode) << result.err;
    std::vector<std::shared_ptr<cJSON>> lines;
    std::istringstream out(result.out);
    for (std::string line; std::getline(out, line);) {
        lines.emplace_back(cJSON_Parse(line.c_str()), cJSON_Delete);
    }
    EXPECT_EQ(calls.size(), lines.size()) << result.out << result.err;
    return lines;
}

double numberOf(const std::shared_ptr<cJSON>& line, const char* key) {
    const cJSON* item = cJSON_GetObjectItemCaseSensitive(line.get(), key);
    return cJSON_IsNumber(item) ? item->valuedouble : -1.0;
}

bool flagOf(const std::shared_ptr<cJSON>& line, const char* key) {
    return cJSON_IsTrue(cJSON_GetObjectItemCaseSensitive(line.get(), key));
}

// The "fault" of the request log's entries of a method, in order ("" where none took it).
std::vector<std::string> faultsLogged(const SimulatedSite& site, const std::string& method) {
    std::vector<std::string> faults;
    for (const std::shared_ptr<cJSON>& entry : site.requests()) {
        if (text(entry.get(), "method") == method) {
            faults.push_back(text(entry.get(), "fault"));
        }
    }
    return faults;
}

// Each of the four ways to fail as a client sees it on the wire: the error code in a whole
// reply, with the request not served (no sign-in cookie); no reply within a time-out shorter than
// the delay, and the whole reply after it with a longer one; half the promised body and then the
// connection's end; a whole reply whose body does not parse, on a connection that serves the
// next request. The rule of a count fails that many and then the method is served again; the
// request log names the fault of each request it took.
TEST(SimulatedSiteFaults, EachWayToFailSeenOnTheWire) {
    const std::string login = "/vurn/account/v1/app/login";
    const std::string version = "/vurn/account/v1/getSystemVersion";
    struct Row {
        const char* rule;
        std::vector<std::pair<std::string, int>> calls;
        std::function<void(const std::vector<std::shared_ptr<cJSON>>&)> check;
    };
    const Row rows[] = {
        {"login error=-2 1",
         {{login, 10}, {login, 10}},
         [](const std::vector<std::shared_ptr<cJSON>>& got) {
             EXPECT_EQ("reply", text(got[0].get(), "outcome"));
             EXPECT_EQ(200, numberOf(got[0], "status"));
             EXPECT_EQ(-2, numberOf(got[0], "errorCode"));
             EXPECT_FALSE(flagOf(got[0], "cookie"));
             // The count ran out: the next sign-in is served (an empty body's wrong user).
             EXPECT_EQ(kWrongPassword, numberOf(got[1], "errorCode"));
             EXPECT_TRUE(flagOf(got[1], "reused"));
         }},
        {"getSystemVersion delay=3 2",
         {{version, 1}, {version, 10}, {version, 10}},
         [](const std::vector<std::shared_ptr<cJSON>>& got) {
             EXPECT_EQ("timeout", text(got[0].get(), "outcome"));
             EXPECT_EQ("reply", text(got[1].get(), "outcome"));
             EXPECT_EQ(0, numberOf(got[1], "errorCode"));
             EXPECT_GE(numberOf(got[1], "seconds"), 2.9);
             EXPECT_EQ(0, numberOf(got[2], "errorCode"));
             EXPECT_LT(numberOf(got[2], "seconds"), 2.9);
         }},
        {"getSystemVersion close",
         {{version, 10}, {version, 10}},
         [](const std::vector<std::shared_ptr<cJSON>>& got) {
             for (const std::shared_ptr<cJSON>& call : got) {
                 EXPECT_EQ("incomplete", text(call.get(), "outcome"));
                 EXPECT_GT(numberOf(call, "length"), 0);
                 EXPECT_EQ(static_cast<int>(numberOf(call, "length")) / 2,
                           numberOf(call, "received"));
                 EXPECT_FALSE(flagOf(call, "json"));
             }
         }},
        {"* cut 1",
         {{version, 10}, {version, 10}},
         [](const std::vector<std::shared_ptr<cJSON>>& got) {
             EXPECT_EQ("reply", text(got[0].get(), "outcome"));
             EXPECT_GT(numberOf(got[0], "received"), 0);
             EXPECT_EQ(numberOf(got[0], "length"), numberOf(got[0], "received"));
             EXPECT_FALSE(flagOf(got[0], "json"));
             // The connection stays and serves the next request whole.
             EXPECT_TRUE(flagOf(got[1], "reused"));
             EXPECT_TRUE(flagOf(got[1], "json"));
             EXPECT_EQ(0, numberOf(got[1], "errorCode"));
         }},
    };
    SimulatedSite site;
    ASSERT_TRUE(site.start()) << site.output();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.rule);
        ASSERT_TRUE(site.setFaultRules({row.rule})) << site.appliedFaultRules();
        const size_t logged = site.requests().size();
        const std::vector<std::shared_ptr<cJSON>> got = postRun(site.httpsPort(), row.calls);
        ASSERT_EQ(row.calls.size(), got.size());
        for (const std::shared_ptr<cJSON>& call : got) {
            ASSERT_NE(nullptr, call);
        }
        row.check(got);
        // Every call of the row reached the log (a delayed one once it was answered).
        ASSERT_TRUE(testenv::eventually(
            [&] { return site.requests().size() >= logged + row.calls.size(); }, 10000));
    }
    EXPECT_EQ((std::vector<std::string>{"error", ""}), faultsLogged(site, "login"));
    EXPECT_EQ((std::vector<std::string>{"delay", "delay", "", "close", "close", "cut", ""}),
              faultsLogged(site, "getSystemVersion"));
}

// The rules come from the command line and from the state folder's file: a bad rule or a file
// that others may write is refused and the rules in force stay; an empty list clears them. A
// bad rule on the command line ends the start with exit 2 and one line naming it.
TEST(SimulatedSiteFaults, RulesSetFromTheCommandLineAndTheStateFolder) {
    const std::string version = "/vurn/account/v1/getSystemVersion";
    SimulatedSite site;
    SimulatedSite::Options options;
    options.faultRules = {"getSystemVersion error=-7"};
    ASSERT_TRUE(site.start(options)) << site.output();
    auto codeNow = [&] {
        const std::vector<std::shared_ptr<cJSON>> got = postRun(site.httpsPort(), {{version, 10}});
        return got.size() == 1 ? numberOf(got[0], "errorCode") : 1.0;
    };
    EXPECT_EQ(-7, codeNow());
    for (const char* bad : {"getSystemVersion error=0", "getSystemVersion stall",
                            "getSystemVersion cut=3", "getSystemVersion close 0", "a b c d"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(site.setFaultRules({bad}));
        EXPECT_EQ(0u, site.appliedFaultRules().rfind("refused: ", 0)) << site.appliedFaultRules();
        EXPECT_EQ(-7, codeNow());
    }
    // The method's rule after a rule of every method: the first one that names it holds.
    ASSERT_TRUE(site.setFaultRules({"getSystemVersion error=-9", "* error=-8"}));
    EXPECT_EQ("getSystemVersion error=-9\n* error=-8\n", site.appliedFaultRules());
    EXPECT_EQ(-9, codeNow());
    // A rules file that its group or others may write is not the site user's alone.
    const std::string control = site.stateDir() + "/fault-rules";
    testenv::writeFile(control, "getSystemVersion error=-3\n");
    ASSERT_EQ(0, chmod(control.c_str(), 0666));
    const std::string applied = control + ".applied";
    unlink(applied.c_str());
    ASSERT_EQ(0, kill(site.pid(), SIGUSR2));
    ASSERT_TRUE(testenv::eventually([&] { return testenv::pathExists(applied); }, 10000));
    EXPECT_EQ(0u, testenv::readFile(applied).rfind("refused: ", 0)) << testenv::readFile(applied);
    EXPECT_EQ(-9, codeNow());
    ASSERT_TRUE(site.clearFaultRules()) << site.appliedFaultRules();
    EXPECT_EQ(0, codeNow());

    SimulatedSite refused;
    SimulatedSite::Options bad;
    bad.faultRules = {"getSystemVersion delay=soon"};
    EXPECT_FALSE(refused.start(bad));
    EXPECT_EQ(2, refused.wait(20000));
    EXPECT_NE(std::string::npos, refused.output().find("site: fault rule")) << refused.output();
}

// The site ends soon after the process of --parent-pid ends, and its cameras with it (they run
// in the site's process): nothing answers on either port any more.
TEST(SimulatedSiteLife, EndsWithItsParent) {
    peers::Process parent;
    ASSERT_TRUE(parent.start({"sleep", "120"}));
    SimulatedSite site;
    SimulatedSite::Options options;
    options.parentPid = parent.pid();
    ASSERT_TRUE(site.start(options)) << site.output();
    const pid_t sitePid = site.pid();
    ASSERT_GT(sitePid, 0);
    // Every process in the site's group: the site and whatever serves its cameras.
    std::vector<pid_t> group;
    const testenv::ProcessResult listed =
        testenv::runProcess({"pgrep", "-g", std::to_string(sitePid)});
    std::istringstream pids(listed.out);
    for (pid_t pid = 0; pids >> pid;) {
        group.push_back(pid);
    }
    EXPECT_FALSE(group.empty());

    parent.stop();
    const auto ended = std::chrono::steady_clock::now();
    const int status = site.wait(30000);
    const auto waited = std::chrono::steady_clock::now() - ended;
    EXPECT_EQ(0, status);
    // The check runs every second: 8 s leaves a loaded machine room for it and for the exit. A
    // site that did not watch its parent would run on to its lifetime's end.
    EXPECT_LT(waited, std::chrono::seconds(8));
    EXPECT_TRUE(testenv::eventually(
        [&] { return std::none_of(group.begin(), group.end(), processAlive); }, 30000));
    for (pid_t pid : group) {
        EXPECT_FALSE(processAlive(pid)) << pid;
    }
}

}  // namespace
