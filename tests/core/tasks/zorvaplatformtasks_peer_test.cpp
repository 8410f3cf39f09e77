// The platform tasks against the management-server peer (a private server): upload and
// synchronisation progress, paged lists, tour groups, moves, renames and the added state of
// LAN-discovered devices.

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "core/discovery/discoverresult.h"
#include "core/onboarding/zorvaonboardcontext.h"
#include "core/store/zorvaprojectlistcache.h"
#include "core/tasks/platform_tasks_fixture.h"
#include "core/tasks/zorvaplatformtasks.h"
#include "util/base/kxwclock.h"
#include "util/queue/kxwexecutor.h"

namespace {

using platformtest::failed;
using platformtest::member;
using platformtest::ok;
using zorvapeer::Reply;

// The trailing slash lets a method name follow directly: kDevices + "getDeviceList" gives the
// whole path of that call. Paths of the other services are written out in full where they are
// used.
const std::string kDevices = "/vurn/deviceManager/v1/";

class PlatformTasksTest : public platformtest::PlatformTaskPeerTest {
protected:
    // Gathers the "start" field of each recorded request to `method`, in the order requestsOf
    // returns them. The fields stay text, so a paged read of 45 entries compares as "0", "20",
    // "40", and a skipped, repeated or reordered page shows up as a different vector.
    std::vector<std::string> starts(const std::string& method) {
        std::vector<std::string> out;
        for (const zorvapeer::Seen& s : requestsOf(method)) {
            out.push_back(member(s.body, "start"));
        }
        return out;
    }
};

// Records the executor pass it ran in.
class ProbeTask : public KXTHREADTASK {
public:
    ProbeTask() : KXTHREADTASK(0) {}
    int Execute() override {
        // The tick of the run is the probe's whole outcome. A test sets the stamp to 0 first and
        // takes any other value as proof that the executor has reached the task.
        ranAt.store(static_cast<int64_t>(KXWGetTickCount()));
        return -1;
    }
    // Static, so the stamp can be read after the task was handed to the executor, without keeping
    // a pointer to it. Atomic, because the executor writes it while the test polls it.
    static std::atomic<int64_t> ranAt;
};
std::atomic<int64_t> ProbeTask::ranAt{0};

// An upload posts its 40-character session id whole first, then 250 and 600, then the final
// 1000; every progress request names the whole id. A task submitted during a pause between two
// polls runs at once: the pause does not hold the executor.
TEST_F(PlatformTasksTest, UploadReportsSessionProgressAndEnd) {
    const std::string session(40, 's');
    Reply slow250("/vurn/playback/v1/getUploadToServerProcess", ok(R"({"process":250})"));
    // The three progress replies share one path and are expected one per poll in this order: 250,
    // 600, 1000. The last value ends the upload, so a fourth poll would be an error and is caught
    // by the count of polls below.
    privateServer(
        {Reply("/vurn/playback/v1/uploadToServer", ok(R"({"sessionId":")" + session + R"("})")),
         slow250, Reply("/vurn/playback/v1/getUploadToServerProcess", ok(R"({"process":600})")),
         Reply("/vurn/playback/v1/getUploadToServerProcess", ok(R"({"process":1000})"))});
    auto* task = new ZorvaUploadToServerTask(nullptr, &c_.context);
    std::snprintf(task->request.videoDevId, sizeof(task->request.videoDevId), "cam");
    std::snprintf(task->request.username, sizeof(task->request.username), "up");
    std::snprintf(task->request.password, sizeof(task->request.password), "secret1");
    task->request.startTime = 1;
    task->request.endTime = 2;
    const uint32_t id = run(task);

    messages(id, 2);  // the session id and the first progress: a pause has begun
    // Cleared before the probe is submitted, since a stamp left from an earlier run would satisfy
    // the wait below at once.
    ProbeTask::ranAt = 0;
    // Taken before the submission, so the difference checked below covers the time in the queue as
    // well. If the pause between two polls held the executor, the probe would wait for it and the
    // difference would grow past 100 ticks.
    const int64_t submitted = static_cast<int64_t>(KXWGetTickCount());
    ASSERT_EQ(0, c_.context.SubmitExecutorTask(new ProbeTask(), 1, 1));
    ASSERT_TRUE(testenv::eventually([] { return ProbeTask::ranAt.load() != 0; }, 5000));
    EXPECT_LT(ProbeTask::ranAt.load() - submitted, 100);

    // Asking for four messages yields the first two again: got[0] is still the session id that the
    // earlier wait already saw. The indexes below therefore count from the start of the upload,
    // not from the pause.
    const std::vector<platformtest::Posted> got = messages(id, 4);
    ASSERT_EQ(4u, got.size());
    EXPECT_EQ(0, got[0].code);
    EXPECT_EQ(session, got[0].extra);
    EXPECT_EQ(250, got[1].value);
    EXPECT_EQ(600, got[2].value);
    EXPECT_EQ(0, got[3].code);
    EXPECT_EQ(1000, got[3].value);
    const auto polls = requestsOf("getUploadToServerProcess");
    ASSERT_EQ(3u, polls.size());
    for (const zorvapeer::Seen& s : polls) {
        EXPECT_EQ(session, member(s.body, "sessionId"));
    }
}

// A synchronisation reports its percentages and ends at 100 without a further progress message.
TEST_F(PlatformTasksTest, SyncEndsAtOneHundred) {
    // One reply starts the synchronisation and two answer the status polls. The percentages arrive
    // as the values of exactly two messages, 40 and then 100, so an extra closing message or a
    // repeated 100 would break the count below.
    privateServer({Reply(kDevices + "syncDevInfo"),
                   Reply(kDevices + "syncDevInfoStatus", ok(R"({"percent":40})")),
                   Reply(kDevices + "syncDevInfoStatus", ok(R"({"percent":100})"))});
    // The task receives the address of `id`, and the number found there afterwards is what the
    // messages are looked up by; the return value of run is not needed here.
    uint32_t id = 0;
    auto* task = new ZorvaSyncDevInfoTask(&id, &c_.context);
    std::snprintf(task->szProjectID, sizeof(task->szProjectID), "p1");
    run(task);
    const std::vector<platformtest::Posted> got = messages(id, 2);
    ASSERT_EQ(2u, got.size());
    EXPECT_EQ(40, got[0].value);
    EXPECT_EQ(100, got[1].value);
    EXPECT_EQ("p1", member(requestsOf("syncDevInfo")[0].body, "projectId"));
}

// Builds one page with the entries from `from` up to from + count - 1. `total` is the size of the
// whole list, not of the page, and has to be the same on each page: devicePage(40, 5, 45) holds
// d40 to d44 and still says 45.
std::string devicePage(int from, int count, int total) {
    std::string list;
    for (int i = from; i < from + count; ++i) {
        // The comma goes in front of each entry but the first, which keeps the array valid JSON
        // for any count; a count of 0 gives an empty list.
        list += std::string(list.empty() ? "" : ",") + R"({"devId":"d)" + std::to_string(i) +
                R"(","deviceName":"Cam )" + std::to_string(i) + R"("})";
    }
    return ok(R"({"total":)" + std::to_string(total) + R"(,"list":[)" + list + "]}");
}

// 45 devices are read at 0, 20 and 40 and handed to the project list cache once, whole.
TEST_F(PlatformTasksTest, DeviceListInPagesOfTwenty) {
    const std::string path = kDevices + "getDeviceList";
    // Each reply is tied to its page by a piece of the request body. The comma after the number
    // ends the match, so the page is chosen by the exact start value and not by the order in which
    // the requests arrive.
    privateServer({Reply(path, devicePage(0, 20, 45), {}, R"("start":0,)"),
                   Reply(path, devicePage(20, 20, 45), {}, R"("start":20,)"),
                   Reply(path, devicePage(40, 5, 45), {}, R"("start":40,)")});
    uint32_t id = 0;
    ASSERT_EQ(0, ZorvaAppGetDeviceList(handle(), &id, "p-7"));
    auto* cache = c_.context.GetProjectListCache();
    // The cache gives null until a list was handed over, so the first list seen here is the one
    // that is counted. Had the task stored its first page on arrival, the count below could be 20
    // instead of 45.
    ASSERT_TRUE(testenv::eventually([&] { return cache->GetDeviceList("p-7") != nullptr; }, 30000));
    EXPECT_EQ((std::vector<std::string>{"0", "20", "40"}), starts("getDeviceList"));
    KXArrayList<ZorvaRegionDevice>* list = cache->GetDeviceList("p-7");
    ASSERT_EQ(45, list->Count());
    // Index 44 is the last entry of the third page, so this also shows that the pages were joined
    // in order.
    EXPECT_STREQ("d44", list->Get(44)->pcDeviceID);
    EXPECT_STREQ("Cam 44", list->Get(44)->pcDeviceName);
}

// Builds a page of servers whose addresses and ports all derive from the index, so a mixed-up
// field can be recognised. Server 41 has the local port 7000 + 41 = 7041 and the remote port 8000
// + 41 = 8041, with 41 as the last part of its three addresses.
std::string serverPage(int from, int count, int total, int deviceAccessAt) {
    std::string list;
    for (int i = from; i < from + count; ++i) {
        const bool access = i == deviceAccessAt || i == 3;
        list += std::string(list.empty() ? "" : ",") + R"({"ip":"10.0.0.)" + std::to_string(i) +
                R"(","type":")" + (access ? "DEVICE-ACCESS" : "stream-manager") + R"(","id":"s)" +
                std::to_string(i) + R"(","config":{"localServerPort":)" + std::to_string(7000 + i) +
                R"(,"localServerIp":"192.168.0.)" + std::to_string(i) + R"(","remoteServerPort":)" +
                std::to_string(8000 + i) + R"(,"remoteServerIp":"203.0.113.)" + std::to_string(i) +
                R"("}})";
    }
    return ok(R"({"total":)" + std::to_string(total) + R"(,"list":[)" + list + "]}");
}

// 45 servers are read at 0, 20 and 40; the last device-access server (type compared without
// case) goes to the onboarding context.
TEST_F(PlatformTasksTest, ServerListHandsTheDeviceAccessServerToOnboarding) {
    const std::string path = "/vurn/serverManager/v1/getServerList";
    privateServer({Reply(path, serverPage(0, 20, 45, 41), {}, R"("start":0,)"),
                   Reply(path, serverPage(20, 20, 45, 41), {}, R"("start":20,)"),
                   Reply(path, serverPage(40, 5, 45, 41), {}, R"("start":40,)")});
    // The onboarding context has to exist before the task runs, because the task writes the chosen
    // server into it and the checks below read it through the pointer.
    ASSERT_EQ(0, c_.context.SetupOnboardContext());
    uint32_t id = 0;
    auto* task = new ZorvaPivateGetServerListTask(&id, &c_.context);
    run(task);
    EXPECT_EQ(0, result(id).code);
    EXPECT_EQ((std::vector<std::string>{"0", "20", "40"}), starts("getServerList"));
    const ZORVAONBOARDCONTEXT* onboard = c_.context.GetOnboardContext();
    EXPECT_STREQ("10.0.0.41", onboard->szDeviceAccessIp);
    EXPECT_STREQ("203.0.113.41", onboard->szRemoteServerIp);
    EXPECT_STREQ("192.168.0.41", onboard->szLocalServerIp);
    EXPECT_EQ(8041, onboard->iRemoteServerPort);
    EXPECT_EQ(7041, onboard->iLocalServerPort);
}

// The order ids are one higher than the index: groupPage(0, 10, 23) carries 1 to 10, so the next
// page is asked from 10. The third page carries 21 to 23 and thereby reaches the current order id
// 23, which ends the read.
std::string groupPage(int from, int count, int current) {
    std::string list;
    for (int i = from; i < from + count; ++i) {
        list += std::string(list.empty() ? "" : ",") + R"({"devId":"g)" + std::to_string(i) +
                R"(","deviceName":"n","orderId":)" + std::to_string(i + 1) + "}";
    }
    return ok(R"({"currentOrderId":)" + std::to_string(current) + R"(,"deviceList":[)" + list +
              "]}");
}

// Works on the cached tour groups. The helpers touch the group list only between LockTourGroups
// and UnlockTourGroups, since the tasks use the same list on the executor, and they hand out
// numbers instead of group pointers, which a clear could leave dangling.
class TourGroupTest : public PlatformTasksTest {
protected:
    void addGroup(int id) {
        ZorvaDeviceListContext* tree = c_.context.GetDeviceListContext();
        tree->LockTourGroups();
        auto* group = new KXWZorvaTourGroup_s();
        group->deviceGroupId = id;
        tree->GetTourGroupList()->Add(group);
        tree->UnlockTourGroups();
    }
    // Gives -1 for a group that is not cached, which keeps it apart from a cached group without
    // devices (0). The count is read before the unlock because the group may be freed afterwards.
    int groupDevices(int id) {
        ZorvaDeviceListContext* tree = c_.context.GetDeviceListContext();
        tree->LockTourGroups();
        KXWZorvaTourGroup_s* group = tree->FindTourGroup(id);
        const int count = group != nullptr ? group->devices.Count() : -1;
        tree->UnlockTourGroups();
        return count;
    }
    uint32_t devicesOf(int group) {
        uint32_t id = 0;
        EXPECT_EQ(0, ZorvaAppGetTourDeviceInGroup(handle(), &id, group));
        return id;
    }
    // Waits for the first broadcast that carries the request id. The text is left empty, as only
    // the code and the two values are copied. The code starts at 1, so a wait that runs out cannot
    // be mistaken for success or for the expected failure.
    platformtest::Posted finalOf(uint32_t id) {
        platformtest::Posted found{1, 0, 0, ""};
        EXPECT_TRUE(testenv::eventually(
            [&] {
                // The lock is taken anew for each poll and released in between, so that new
                // broadcasts can still be added while the test waits.
                std::lock_guard<std::mutex> guard(c_.lock);
                for (const coretest::Broadcast& b : c_.seen) {
                    if (b.id == static_cast<int32_t>(id)) {
                        found = {b.code, b.value, b.value64, ""};
                        return true;
                    }
                }
                return false;
            },
            30000));
        return found;
    }
};

// A group's devices come in pages of 10 from the next order id until currentOrderId is
// reached; the result names the group.
TEST_F(TourGroupTest, DevicesInPagesOfTen) {
    const std::string path = "/vurn/account/v1/getDeviceListInGroup";
    privateServer({Reply(path, groupPage(0, 10, 23), {}, R"("orderId":0,)"),
                   Reply(path, groupPage(10, 10, 23), {}, R"("orderId":10,)"),
                   Reply(path, groupPage(20, 3, 23), {}, R"("orderId":20,)")});
    addGroup(7);
    const platformtest::Posted done = finalOf(devicesOf(7));
    EXPECT_EQ(0, done.code);
    EXPECT_EQ(7, done.value);
    EXPECT_EQ(23, groupDevices(7));
    // Each request is noted as order id and limit together, for example "10/10", so one comparison
    // covers where a page starts, how large it is and how many were asked.
    std::vector<std::string> orders;
    for (const zorvapeer::Seen& s : requestsOf("getDeviceListInGroup")) {
        orders.push_back(member(s.body, "orderId") + "/" + member(s.body, "limit"));
    }
    EXPECT_EQ((std::vector<std::string>{"0/10", "10/10", "20/10"}), orders);
}

// A group that is not cached ends with -1 before anything is sent; one cleared while its page
// is on the way ends with -1 too, without touching the freed group.
TEST_F(TourGroupTest, MissingOrClearedGroup) {
    Reply slow("/vurn/account/v1/getDeviceListInGroup", groupPage(0, 10, 23));
    // The delay leaves time to clear the group after the request has reached the server and before
    // its page comes back.
    slow.delayMs = 800;
    privateServer({slow});
    // This half runs before group 7 is added: the check that no request was sent would fail once
    // the second half has sent its own.
    EXPECT_EQ(ZORVA_EC_FAILED, finalOf(devicesOf(9)).code);
    EXPECT_TRUE(requestsOf("getDeviceListInGroup").empty());

    addGroup(7);
    const uint32_t id = devicesOf(7);
    // The request must have been seen by the server before the clear. Cleared earlier, the group
    // might already be missing when the task looks it up, and the case would be the same as the
    // one above.
    ASSERT_TRUE(
        testenv::eventually([&] { return !requestsOf("getDeviceListInGroup").empty(); }, 30000));
    c_.context.GetDeviceListContext()->ClearTourGroups(1);
    EXPECT_EQ(ZORVA_EC_FAILED, finalOf(id).code);
}

// Adding a group sends its cached fields and device ids and answers the new id (kind 3: mode,
// group id); a missing group ends with -1.
TEST_F(TourGroupTest, ModifyCopiesTheGroup) {
    privateServer({Reply("/vurn/account/v1/addDeviceGroup", ok(R"({"deviceGroupId":31})"))});
    addGroup(5);
    ZorvaDeviceListContext* tree = c_.context.GetDeviceListContext();
    tree->LockTourGroups();
    KXWZorvaTourGroup_s* group = tree->FindTourGroup(5);
    std::snprintf(group->deviceGroupName, sizeof(group->deviceGroupName), "Lobby");
    group->screenCount = 4;
    // The two devices are added as a, b, and the request must list them in that order.
    for (const char* dev : {"a", "b"}) {
        auto* device = new KXWZorvaTourGroupDevice_s();
        std::snprintf(device->devId, sizeof(device->devId), "%s", dev);
        group->devices.Add(device);
    }
    tree->UnlockTourGroups();
    uint32_t id = 0;
    ASSERT_EQ(0, ZorvaAppModifyTourGroup(handle(), &id, 5));
    const platformtest::Posted added = finalOf(id);
    EXPECT_EQ(0, added.code);
    // The value is the mode of the call, 0 here, and value64 is the id from the server's reply,
    // 31, not the local id 5 the call was made with.
    EXPECT_EQ(0, added.value);
    EXPECT_EQ(31, added.value64);
    const auto sent = requestsOf("addDeviceGroup");
    ASSERT_EQ(1u, sent.size());
    EXPECT_EQ("Lobby", member(sent[0].body, "deviceGroupName"));
    EXPECT_EQ(R"(["a","b"])", member(sent[0].body, "devIdList"));
    ASSERT_EQ(0, ZorvaAppModifyTourGroupMode1(handle(), &id, 6));
    EXPECT_EQ(ZORVA_EC_FAILED, finalOf(id).code);
}

// A move to region "1" takes the devices out of the source region locally; a move to another
// region changes nothing locally.
TEST_F(PlatformTasksTest, MoveToTheRootRegionRemovesLocally) {
    // This one scripted entry has to answer both moves below.
    privateServer({Reply(kDevices + "moveDeviceListToRegion", ok(), {}, "", "reply", true)});
    addTreeDevice("d1", "src", "p1");
    addTreeDevice("d2", "src", "p1");
    addTreeDevice("d3", "src", "p1");
    const char ids[2][64] = {"d1", "d2"};
    // Moves d1 and d2 and returns once a broadcast with code 0 came for the request. Any other
    // code keeps the wait going until it runs out, which fails the expectation. The tree is read
    // right after, so local changes must be complete by the time of the result.
    auto move = [&](const char* region) {
        uint32_t id = 0;
        EXPECT_EQ(0, ZorvaAppMoveDeviceToRegion(handle(), &id, ids, 2, region, "src"));
        EXPECT_TRUE(testenv::eventually(
            [&] {
                std::lock_guard<std::mutex> guard(c_.lock);
                for (const coretest::Broadcast& b : c_.seen) {
                    if (b.id == static_cast<int32_t>(id)) {
                        return b.code == 0;
                    }
                }
                return false;
            },
            30000));
    };
    ZorvaDeviceListContext* tree = c_.context.GetDeviceListContext();
    // The move to region "5" goes first, while all three devices are still in "src". The count of
    // 3 then proves that nothing was removed, and the move to "1" takes it to 3 - 2 = 1.
    move("5");
    EXPECT_EQ(3, tree->FindRegion("src", 1)->GetDeviceCount());
    move("1");
    EXPECT_EQ(1, tree->FindRegion("src", 1)->GetDeviceCount());
    EXPECT_EQ(nullptr, tree->FindRegionDevice("d1", 1));
    EXPECT_EQ(nullptr, tree->FindRegionDevice("d2", 1));
    EXPECT_NE(nullptr, tree->FindRegionDevice("d3", 1));
    const auto sent = requestsOf("moveDeviceListToRegion");
    ASSERT_EQ(2u, sent.size());
    EXPECT_EQ(R"(["d1","d2"])", member(sent[1].body, "devIdList"));
    EXPECT_EQ("1", member(sent[1].body, "regionId"));
}

// Renaming with an empty id ends with -1 and sends nothing; a rename renames the tree entry.
TEST_F(PlatformTasksTest, Rename) {
    privateServer({Reply(kDevices + "modifyDeviceDetails")});
    // The id has 30 characters and is compared whole in the request. The returned entry is kept to
    // show that the rename changes the existing entry in place.
    ZorvaRegionDevice* entry = addTreeDevice("cam-with-a-longer-id-012345678", "r", "p");
    auto rename = [&](const char* device) {
        auto* task = new ZorvaModifyDeviceDetailTask(nullptr, &c_.context);
        std::snprintf(task->szDevID, sizeof(task->szDevID), "%s", device);
        std::snprintf(task->szDeviceName, sizeof(task->szDeviceName), "Gate");
        return result(run(task)).code;
    };
    // Goes first, because the empty request log is proof only while no valid rename has been sent.
    EXPECT_EQ(ZORVA_EC_FAILED, rename(""));
    EXPECT_TRUE(requestsOf("modifyDeviceDetails").empty());
    EXPECT_EQ(0, rename("cam-with-a-longer-id-012345678"));
    EXPECT_STREQ("Gate", entry->pcDeviceName);
    EXPECT_EQ("cam-with-a-longer-id-012345678",
              member(requestsOf("modifyDeviceDetails")[0].body, "devId"));
}

// Three devices, an empty slot, then one more: the MACs up to the empty slot are asked and each
// added state lands on the entry of its MAC.
int fakeDiscover(int* count, DiscoverResult* slots) {
    const char* macs[] = {"00-11-22-33-44-01", "00-11-22-33-44-02", "00-11-22-33-44-03", "",
                          "00-11-22-33-44-05"};
    for (int i = 0; i < 5; ++i) {
        // The empty MAC also gets the state -1. The added state 7 is a marker that the scripted
        // reply does not contain, so a slot that still holds 7 was not written.
        slots[i].iState = macs[i][0] != '\0' ? 1 : -1;
        slots[i].iAdded = 7;
        std::snprintf(slots[i].szMac, sizeof(slots[i].szMac), "%s", macs[i]);
    }
    *count = 5;
    return 0;
}

TEST_F(PlatformTasksTest, DevDiscoverWritesTheAddedStates) {
    // The reply names the third MAC before the first and leaves out the second. Matched by MAC,
    // the slots become 0, 7, 1; written by position, the first slot would wrongly become 1 and the
    // second 0.
    privateServer({Reply(kDevices + "getAddedStatusByMacList",
                         ok(R"([{"mac":"00-11-22-33-44-03","addedStatus":1},)"
                            R"({"mac":"00-11-22-33-44-01","addedStatus":0}])"))});
    ZorvaDeviceListContext* tree = c_.context.GetDeviceListContext();
    // Must be set before the task runs, so that the scan returns the five fixed slots. Its count
    // of 5 includes the empty slot, so the three MACs in the request come from stopping at that
    // slot.
    tree->SetDiscoverFunction(fakeDiscover);
    uint32_t id = 0;
    auto* task = new ZorvaDevDiscoverTask(&id, &c_.context);
    run(task);
    const platformtest::Posted done = result(id);
    EXPECT_EQ(0, done.code);
    EXPECT_EQ("设备发现成功", stashText(done.value));
    EXPECT_EQ(R"(["00-11-22-33-44-01","00-11-22-33-44-02","00-11-22-33-44-03"])",
              member(requestsOf("getAddedStatusByMacList")[0].body, "macList"));
    tree->LockLanDevices();
    const DiscoverResult* slots = tree->GetLanDevices();
    EXPECT_EQ(0, slots[0].iAdded);
    EXPECT_EQ(7, slots[1].iAdded);
    EXPECT_EQ(1, slots[2].iAdded);
    tree->UnlockLanDevices();
}

// Cancelling an upload ends its running task (-13) and then asks the server to cancel the
// session, named whole.
TEST_F(PlatformTasksTest, CancelUploadEndsTheTaskThenTheSession) {
    const std::string session = "sess-" + std::string(35, 'x');
    // The progress poll is left hanging, so the upload cannot finish on its own and is still
    // running when the cancel arrives.
    privateServer(
        {Reply("/vurn/playback/v1/uploadToServer", ok(R"({"sessionId":")" + session + R"("})")),
         Reply("/vurn/playback/v1/getUploadToServerProcess", ok(), {}, "", "hang", true),
         Reply("/vurn/playback/v1/cancelUploadToServer")});
    auto* task = new ZorvaUploadToServerTask(nullptr, &c_.context);
    std::snprintf(task->request.username, sizeof(task->request.username), "up");
    std::snprintf(task->request.password, sizeof(task->request.password), "secret1");
    const uint32_t upload = run(task);
    // Waiting for the session id makes sure the server has opened the session before it is
    // cancelled. The cancel then needs both the session and the request id of the upload.
    ASSERT_EQ(session, messages(upload, 1)[0].extra);
    uint32_t cancel = 0;
    ASSERT_EQ(0, ZorvaAppCancelUploadToServer(handle(), &cancel, session.c_str(), upload));
    EXPECT_EQ(ZORVA_EC_CANCELED, messages(upload, 2).back().code);
    // The upload's end is posted before the server is asked to cancel, so that request may still
    // be on its way and has to be waited for.
    ASSERT_TRUE(
        testenv::eventually([&] { return !requestsOf("cancelUploadToServer").empty(); }, 30000));
    EXPECT_EQ(session, member(requestsOf("cancelUploadToServer")[0].body, "sessionId"));
}

// Requests of one reply each: the server check's text, the browser pages into the module-spec
// record, the tour groups replacing the cached ones.
TEST_F(PlatformTasksTest, SingleRequestTasks) {
    privateServer({Reply("/vurn/playback/v1/checkUploadServerAvailable"),
                   Reply("/vurn/protocol/v1/getUtilityBrowserPage",
                         ok(R"({"utilityBrowserPage":["alarm","map"]})")),
                   Reply("/vurn/account/v1/getDeviceGroupList",
                         ok(R"({"deviceGroupList":[{"deviceGroupId":3,"deviceGroupName":"A"},)"
                            R"({"deviceGroupId":4,"deviceGroupName":"B"}]})"))});
    auto* check = new ZorvaCheckUploadServerAvailableTask(nullptr, &c_.context);
    std::snprintf(check->szUrl, sizeof(check->szUrl), "ftp://store.test");
    std::snprintf(check->szUserName, sizeof(check->szUserName), "u");
    const platformtest::Posted checked = result(run(check));
    EXPECT_EQ(0, checked.code);
    EXPECT_EQ("登录成功", stashText(checked.value));

    EXPECT_EQ(0, result(run(new ZorvaAppGetUtilityBrowserPageTask(nullptr, &c_.context))).code);
    EXPECT_EQ((std::vector<std::string>{"alarm", "map"}),
              c_.context.GetPlatformModuleSpec()->browserPages);

    ZorvaDeviceListContext* tree = c_.context.GetDeviceListContext();
    tree->LockTourGroups();
    // Group 99 is not in the reply. If the read merged instead of replacing, the list would hold
    // three groups and 99 could still be found.
    auto* stale = new KXWZorvaTourGroup_s();
    stale->deviceGroupId = 99;
    tree->GetTourGroupList()->Add(stale);
    tree->UnlockTourGroups();
    EXPECT_EQ(0, result(run(new ZorvaGetTourGroupListTask(nullptr, &c_.context))).code);
    tree->LockTourGroups();
    EXPECT_EQ(2, tree->GetTourGroupList()->Count());
    EXPECT_EQ(nullptr, tree->FindTourGroup(99));
    EXPECT_NE(nullptr, tree->FindTourGroup(4));
    tree->UnlockTourGroups();
}

// The project's service status of the cost centre (cloud): kind 3 with status and owner.
TEST_F(PlatformTasksTest, ProjectServiceStatus) {
    cloudServer({Reply("/vurn/costCenter/v1/getServiceStatus", ok(R"({"status":1,"isOwner":1})"))});
    uint32_t id = 0;
    ASSERT_EQ(0, ZorvaAppGetProjectServiceStatus(handle(), &id, "p-1"));
    const coretest::Broadcast found = broadcastOf(id);
    EXPECT_EQ(0, found.code);
    EXPECT_EQ(1, found.value);
    EXPECT_EQ(1, found.value64);
    EXPECT_EQ("p-1", member(requestsOf("getServiceStatus")[0].body, "projectId"));
}

}  // namespace
