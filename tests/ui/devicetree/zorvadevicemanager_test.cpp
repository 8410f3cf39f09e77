// The device manager against the recording stand-in of the application API: what it submits,
// and which signals the bus results of its loads become.
#include <QCoreApplication>
#include <QObject>
#include <QStandardItem>
#include <QStandardItemModel>
#include <QStringList>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/alert/alertmessagemanager.h"
#include "support/appapidouble.h"
#include "support/eventually.h"
#include "ui/app/zorvaappglobals.h"
#include "ui/devicetree/zorvadevicemanager.h"
#include "util/queue/kxwmsgqueue.h"

namespace {

using uitest::ApiCall;
using uitest::AppApiDouble;

constexpr int kProject = 0x100;
constexpr int kRegion = 0x200;
constexpr int kLast = 0x10;

// Every signal of the manager as one line "number(values)", in emission order.
class SignalLog {
public:
    explicit SignalLog(ZorvaDeviceManager* m) {
        using M = ZorvaDeviceManager;
        auto four = [this](int n) {
            return [this, n](QString text, int code, int type, long long value) {
                add(n,
                    {text, QString::number(code), QString::number(type), QString::number(value)});
            };
        };
        QObject::connect(m, &M::signalGetEnterpriseList, [this](int a, int b, int c, long long d) {
            add(0,
                {QString::number(a), QString::number(b), QString::number(c), QString::number(d)});
        });
        QObject::connect(m, &M::signalLoadProjectStart, [this] { add(1, {}); });
        QObject::connect(m, &M::signalLoadProjectStop, [this](bool ok) { add(2, {flag(ok)}); });
        QObject::connect(m, &M::signalLoadProject, four(3));
        QObject::connect(m, &M::signalSetSpecialProject, four(4));
        QObject::connect(m, &M::signalCurProjectChanged, [this](QString id) { add(5, {id}); });
        QObject::connect(m, &M::signalLoadDeviceStart, [this] { add(6, {}); });
        QObject::connect(m, &M::signalLoadDeviceStop, [this](bool ok) { add(7, {flag(ok)}); });
        QObject::connect(m, &M::signalLoadRegion, four(8));
        QObject::connect(m, &M::signalSetSpecialRegion, four(9));
        QObject::connect(m, &M::signalLoadScannedStart, [this] { add(10, {}); });
        QObject::connect(m, &M::signalLoadScannedStop, [this] { add(11, {}); });
        QObject::connect(m, &M::signalGetProjectServiceStatus, [this](int a, int b) {
            add(12, {QString::number(a), QString::number(b)});
        });
        QObject::connect(m, &M::signalLoadDeviceForTourGroupStop,
                         [this](bool ok) { add(13, {flag(ok)}); });
        QObject::connect(m, &M::signalLoadRegionForTourGroup, four(14));
        QObject::connect(m, &M::signalGetCloudStorageInfo, [this](int a, int b) {
            add(15, {QString::number(a), QString::number(b)});
            cloudCallsAt15.push_back(
                AppApiDouble::instance().callsOf("ZorvaAppGetCloudStorage").size());
        });
        QObject::connect(m, &M::signalLoadDeviceStop, [this](bool) {
            cloudCallsAt7.push_back(
                AppApiDouble::instance().callsOf("ZorvaAppGetCloudStorage").size());
        });
    }

    QStringList lines;
    std::vector<size_t> cloudCallsAt7;
    std::vector<size_t> cloudCallsAt15;

private:
    static QString flag(bool ok) { return ok ? "true" : "false"; }
    void add(int n, const QStringList& values) {
        lines << QString("%1(%2)").arg(n).arg(values.join(","));
    }
};

class DeviceManagerTest : public testing::Test {
protected:
    static void SetUpTestSuite() {
        ZorvaAppGlobals* globals = ZorvaAppGlobals::instance();
        if (globals->appContext() == nullptr || *globals->appContext() == nullptr) {
            globals->init();
        }
    }
    void SetUp() override {
        api().reset();
        api().coreObjects().alerts = &alerts;
        drain();
    }
    void TearDown() override { api().reset(); }
    static AppApiDouble& api() { return AppApiDouble::instance(); }

    // Runs the GUI loop until the condition holds (bounded).
    static bool pumpUntil(const std::function<bool()>& condition) {
        return testenv::eventually([&] {
            QCoreApplication::processEvents();
            return condition();
        });
    }
    // Posts a result and runs the loop until the bus has delivered it (a marker result with an
    // id nobody holds, posted after it, has arrived).
    void post(uint32_t id, int code, int type, long long value, const std::string& text = {}) {
        ASSERT_EQ(api().postResult(id, code, type, value, text), 0);
        settle();
    }
    void settle() {
        const uint32_t marker = 0x7F000000u + ++m_markers;
        ASSERT_EQ(api().postResult(marker, 0, 0, 0), 0);
        ASSERT_TRUE(pumpUntil([&] {
            KXWMsgRecord record{};
            return ZorvaAppGlobals::instance()->takeBusMessage(static_cast<int>(marker),
                                                               &record.msg) == 0;
        }));
        // The marker's queued signal comes after every earlier one.
        QCoreApplication::processEvents();
    }
    // Copies left over by an earlier case are taken away.
    void drain() { QCoreApplication::processEvents(); }
    static std::vector<std::string> argsOf(const std::string& function, size_t index = 0) {
        const std::vector<ApiCall> calls = api().callsOf(function);
        return index < calls.size() ? calls[index].arguments : std::vector<std::string>{};
    }

    AlertMessageManager alerts;
    ZorvaDeviceManager manager;
    SignalLog log{&manager};
    uint32_t m_markers = 0;
};

TEST_F(DeviceManagerTest, EmptyProjectIdEndsTheRegionLoadAtOnce) {
    // 5(""), 6, 7(false) and nothing submitted.
    manager.loadRegionList("");
    EXPECT_EQ(log.lines, QStringList({"5()", "6()", "7(false)"}));
    EXPECT_TRUE(api().callsOf("ZorvaAppLoadProjectRegion").empty());
}

TEST_F(DeviceManagerTest, ProjectListEndsByItsFinalCodeAndStartsTheAlertTask) {
    // A node message is passed on; the final message ends the load: -11 and 0 succeed, -2
    // fails; the alert task is started each time.
    struct Case {
        int finalCode;
        const char* stop;
    };
    for (const Case& c : {Case{-11, "2(true)"}, Case{0, "2(true)"}, Case{-2, "2(false)"}}) {
        log.lines.clear();
        api().clearCalls();
        manager.loadProjectList();
        const uint32_t id = api().lastRequestId();
        post(id, 0, kProject | 0x1, -1, "root");
        post(id, c.finalCode, kProject | kLast, -1);
        EXPECT_EQ(log.lines, QStringList({"1()", "3(root,0,257,-1)", c.stop})) << c.finalCode;
        EXPECT_EQ(api().callsOf("ZorvaAppGetAlertMessageManager").size(), 1u) << c.finalCode;
        // The load is over: a late message of it changes nothing.
        post(id, 0, kProject, -1, "late");
        EXPECT_EQ(log.lines.size(), 3);
    }
}

TEST_F(DeviceManagerTest, MessageThatCannotBeTakenFailsTheProjectList) {
    manager.loadProjectList();
    const uint32_t id = api().lastRequestId();
    ASSERT_EQ(api().postResult(id, 0, kProject, -1, "root"), 0);
    // Someone else takes the copy before the slot runs.
    KXWMsgRecord record{};
    // The bus keeps its copy on the flinger's thread; the GUI loop must not run meanwhile.
    ASSERT_TRUE(testenv::eventually([&] {
        return ZorvaAppGlobals::instance()->takeBusMessage(static_cast<int>(id), &record.msg) == 0;
    }));
    settle();
    EXPECT_EQ(log.lines, QStringList({"1()", "2(false)"}));
}

TEST_F(DeviceManagerTest, RegionLoadEndAndCloudStorage) {
    // Failure on a cloud login: 15(-1,-1) before 7(false); on a private one only 7(false). A
    // cloud success asks the cloud storage of every device before 7(true).
    struct Case {
        int cloud;
        int finalCode;
        QStringList tail;
        size_t cloudCalls;
    };
    const Case cases[] = {
        {1, -2, {"15(-1,-1)", "7(false)"}, 0},
        {0, -2, {"7(false)"}, 0},
        {1, -11, {"7(true)"}, 1},
        {0, 0, {"7(true)"}, 0},
    };
    for (const Case& c : cases) {
        log.lines.clear();
        log.cloudCallsAt7.clear();
        api().clearCalls();
        api().coreObjects().loginCloud = c.cloud;
        manager.loadRegionList("p1");
        ASSERT_EQ(argsOf("ZorvaAppLoadProjectRegion").size(), 7u);
        EXPECT_EQ(argsOf("ZorvaAppLoadProjectRegion")[0], "p1");
        const uint32_t id = api().lastRequestId();
        post(id, 0, kRegion, -1, "r1");
        post(id, c.finalCode, kRegion | kLast, -1);
        QStringList expected({"5(p1)", "6()", "8(r1,0,512,-1)"});
        expected << c.tail;
        EXPECT_EQ(log.lines, expected) << c.cloud << " " << c.finalCode;
        const std::vector<ApiCall> cloudCalls = api().callsOf("ZorvaAppGetCloudStorage");
        ASSERT_EQ(cloudCalls.size(), c.cloudCalls);
        if (c.cloudCalls > 0) {
            EXPECT_EQ(cloudCalls[0].arguments, std::vector<std::string>{""});
            ASSERT_EQ(log.cloudCallsAt7.size(), 1u);
            EXPECT_EQ(log.cloudCallsAt7[0], 1u);
        }
    }
}

TEST_F(DeviceManagerTest, RegionLoadEndsOnceWhenANodeFails) {
    // A failed node ends the load with 7(false); later node messages still pass, and the load's
    // final message (-11) ends nothing a second time.
    manager.loadRegionList("p1");
    const uint32_t id = api().lastRequestId();
    post(id, -10, kProject | 0xF, -82401, "p1");
    post(id, 0, kRegion, -1, "r2");
    post(id, -11, kProject | kLast, 0);
    EXPECT_EQ(log.lines, QStringList({"5(p1)", "6()", "7(false)", "8(r2,0,512,-1)"}));
    // The next load ends again.
    manager.reloadRegionList();
    post(api().lastRequestId(), 0, kRegion | kLast, 0);
    EXPECT_EQ(log.lines.mid(4), QStringList({"6()", "7(true)"}));
}

TEST_F(DeviceManagerTest, ProjectChildrenAndEnterpriseList) {
    QStandardItemModel projects;
    auto* row = new QStandardItem;
    row->setData(QString::fromUtf8("项目7"), 261);
    projects.appendRow(row);

    // Handed over to the running list load (-3): nothing is bound, and the node's message is
    // that load's.
    manager.loadProjectList();
    const uint32_t list = api().lastRequestId();
    api().scriptSubmit("ZorvaAppLoadUserSpecifiedProjects", -3, list);
    manager.loadProjectChildren(projects.index(0, 0));
    EXPECT_EQ(argsOf("ZorvaAppLoadUserSpecifiedProjects"),
              (std::vector<std::string>{"项目7", std::to_string(list)}));
    post(list, 0, kProject | 0x2, -1, "x");
    EXPECT_EQ(log.lines, QStringList({"1()", "3(x,0,258,-1)"}));

    // A children load of its own: the tree row's id (its role 261) is sent; every good message,
    // the final one too, becomes 4; a failure ends it.
    log.lines.clear();
    manager.loadProjectChildren(projects.index(0, 0));
    const uint32_t id = api().lastRequestId();
    post(id, 0, kProject | 0x2, -1, "项目7");
    post(id, -11, kProject | kLast, -1, "项目7");
    post(id, -2, kProject | kLast, -1);
    post(id, 0, kProject | kLast, -1, "late");
    EXPECT_EQ(log.lines, QStringList({QString::fromUtf8("4(项目7,0,258,-1)"),
                                      QString::fromUtf8("4(项目7,-11,272,-1)")}));

    // The enterprise list: all four values of its answer.
    log.lines.clear();
    manager.reqGetEnterpriseList();
    const uint32_t enterprises = api().lastRequestId();
    post(enterprises, -10, 77, -80100);
    EXPECT_EQ(log.lines, QStringList({QString("0(%1,-10,77,-80100)").arg(enterprises)}));
}

TEST_F(DeviceManagerTest, ServiceStatusOnPrivateAndCloudLogins) {
    // Private: 12(1,0) before the call returns, nothing sent.
    api().coreObjects().loginCloud = 0;
    manager.reqProjectServiceStatus("p1");
    EXPECT_EQ(log.lines, QStringList({"12(1,0)"}));
    EXPECT_TRUE(api().callsOf("ZorvaAppGetProjectServiceStatus").empty());

    // Cloud: the answer's iParam1 and the low 32 bits of llParam; a failure passes nothing.
    log.lines.clear();
    api().coreObjects().loginCloud = 1;
    manager.reqProjectServiceStatus("p1");
    EXPECT_EQ(argsOf("ZorvaAppGetProjectServiceStatus"), std::vector<std::string>{"p1"});
    post(api().lastRequestId(), 0, 2, 0x700000001LL);
    EXPECT_EQ(log.lines, QStringList({"12(2,1)"}));
    manager.reqProjectServiceStatus("p1");
    post(api().lastRequestId(), -5, 2, 1);
    EXPECT_EQ(log.lines, QStringList({"12(2,1)"}));
}

TEST_F(DeviceManagerTest, OnDemandRegionLoads) {
    // Handed over to the running load (-3): nothing is bound, the message stays for the
    // running load's slot.
    api().scriptSubmit("ZorvaAppLoadUserSpecifiedRegions", -3, 0x01AA0001u);
    EXPECT_EQ(manager.setUserSpecifiedRegionList("r9", kRegion), -3);
    post(0x01AA0001u, 0, kRegion, -1, "r9");
    EXPECT_TRUE(log.lines.isEmpty());
    KXWMsgRecord record{};
    EXPECT_EQ(ZorvaAppGlobals::instance()->takeBusMessage(0x01AA0001, &record.msg), 0);

    // Its own load: only the first good message is passed on.
    EXPECT_EQ(manager.setUserSpecifiedRegionList("r8", kRegion), 0);
    EXPECT_EQ(argsOf("ZorvaAppLoadUserSpecifiedRegions", 1),
              (std::vector<std::string>{"r8", "512", "0"}));
    const uint32_t id = api().lastRequestId();
    post(id, 0, kRegion | 0x2, -1, "r8");
    post(id, 0, kRegion | kLast, -1, "r8");
    EXPECT_EQ(log.lines, QStringList({"9(r8,0,514,-1)"}));

    // A failed load is passed on too (its row must stop waiting), and ends it: what follows
    // under its id is not.
    log.lines.clear();
    EXPECT_EQ(manager.setUserSpecifiedRegionList("r7", kRegion), 0);
    const uint32_t failed = api().lastRequestId();
    post(failed, -7, 41, -1, "r7");
    post(failed, 0, kRegion | kLast, -1, "r7");
    EXPECT_EQ(log.lines, QStringList({"9(r7,-7,41,-1)"}));
}

TEST_F(DeviceManagerTest, OverlappingNodeLoadsEachEndTheirOwnNode) {
    // Two nodes opened one after the other (r4, then r5) before either answered: each answer,
    // good or failed and in either order, ends its own node under that node's id; a failed
    // answer's text is not the node's id, the signal's is.
    struct Case {
        const char* name;
        int code4;
        int code5;
        bool r5First;
        QStringList expected;
    };
    const Case cases[] = {
        {"both fail", -2, -2, false, {"9(r4,-2,41,-1)", "9(r5,-2,41,-1)"}},
        {"both load", 0, 0, false, {"9(r4,0,514,-1)", "9(r5,0,514,-1)"}},
        {"later first", 0, -2, true, {"9(r5,-2,41,-1)", "9(r4,0,514,-1)"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        log.lines.clear();
        ASSERT_EQ(manager.setUserSpecifiedRegionList("r4", kRegion), 0);
        const uint32_t id4 = api().lastRequestId();
        ASSERT_EQ(manager.setUserSpecifiedRegionList("r5", kRegion), 0);
        const uint32_t id5 = api().lastRequestId();
        ASSERT_NE(id4, id5);
        auto answer = [&](uint32_t id, int code, const char* node) {
            if (code < 0) {
                post(id, code, 41, -1, "load failed");
            } else {
                post(id, code, kRegion | 0x2, -1, node);
            }
        };
        if (c.r5First) {
            answer(id5, c.code5, "r5");
            answer(id4, c.code4, "r4");
        } else {
            answer(id4, c.code4, "r4");
            answer(id5, c.code5, "r5");
        }
        EXPECT_EQ(log.lines, c.expected);
        // Both ended: their ids are answered no more.
        post(id4, 0, kRegion | kLast, -1, "r4");
        post(id5, 0, kRegion | kLast, -1, "r5");
        EXPECT_EQ(log.lines, c.expected);
    }
}

TEST_F(DeviceManagerTest, ProjectChildrenFailuresReachTheirRow) {
    // A refused submit comes at once, a failed answer when it comes, each as 4 with the row's
    // project id and the failure code; two children loads at once keep both; a load handed to
    // the running list load (-3) is that load's to end.
    QStandardItemModel projects;
    for (const char* id : {"pa", "pb"}) {
        auto* row = new QStandardItem;
        row->setData(QString::fromLatin1(id), 261);
        projects.appendRow(row);
    }
    const QModelIndex pa = projects.index(0, 0);
    const QModelIndex pb = projects.index(1, 0);

    api().scriptSubmit("ZorvaAppLoadUserSpecifiedProjects", -4, 0);
    manager.loadProjectChildren(pa);
    EXPECT_EQ(log.lines, QStringList({"4(pa,-4,0,0)"}));

    log.lines.clear();
    manager.loadProjectChildren(pa);
    const uint32_t idA = api().lastRequestId();
    manager.loadProjectChildren(pb);
    const uint32_t idB = api().lastRequestId();
    post(idA, -2, 41, -80100, "load failed");
    post(idB, 0, kProject | 0x2, -1, "pb");
    post(idB, 0, kProject | kLast, -1, "pb");
    EXPECT_EQ(log.lines, QStringList({"4(pa,-2,41,-80100)", "4(pb,0,258,-1)", "4(pb,0,272,-1)"}));
    // Both ended: nothing more passes under their ids.
    post(idA, 0, kProject | kLast, -1, "pa");
    post(idB, 0, kProject | kLast, -1, "pb");
    EXPECT_EQ(log.lines.size(), 3);

    log.lines.clear();
    api().scriptSubmit("ZorvaAppLoadUserSpecifiedProjects", -3, 0x01CC0001u);
    manager.loadProjectChildren(pa);
    EXPECT_TRUE(log.lines.isEmpty());
}

TEST_F(DeviceManagerTest, NodeHandedToTheRunningLoadHearsOfItsFailure) {
    // A region handed to the running region load (-3) whose message in that load fails: its
    // row hears of it (9 with the failure) before the load ends with 7(false). A project handed
    // to the running list load that ends in failure without answering it hears of it too.
    manager.loadRegionList("p1");
    const uint32_t regions = api().lastRequestId();
    api().scriptSubmit("ZorvaAppLoadUserSpecifiedRegions", -3, regions);
    EXPECT_EQ(manager.setUserSpecifiedRegionList("r9", kRegion), -3);
    post(regions, -1, 41, -1, "r9");
    EXPECT_EQ(log.lines, QStringList({"5(p1)", "6()", "9(r9,-1,41,-1)", "7(false)"}));

    log.lines.clear();
    QStandardItemModel projects;
    auto* row = new QStandardItem;
    row->setData(QStringLiteral("pa"), 261);
    projects.appendRow(row);
    manager.loadProjectList();
    const uint32_t list = api().lastRequestId();
    api().scriptSubmit("ZorvaAppLoadUserSpecifiedProjects", -3, list);
    manager.loadProjectChildren(projects.index(0, 0));
    post(list, -2, 41, -80100);
    EXPECT_EQ(log.lines, QStringList({"1()", "4(pa,-2,41,-80100)", "2(false)"}));

    // Answered by the running load: nothing more when it ends.
    log.lines.clear();
    manager.loadProjectList();
    const uint32_t next = api().lastRequestId();
    api().scriptSubmit("ZorvaAppLoadUserSpecifiedProjects", -3, next);
    manager.loadProjectChildren(projects.index(0, 0));
    post(next, 0, kProject | 0x2, -1, "pa");
    post(next, 0, kProject | kLast, -1);
    EXPECT_EQ(log.lines, QStringList({"1()", "3(pa,0,258,-1)", "2(true)"}));
}

TEST_F(DeviceManagerTest, SyncReloadsTheRegionsWhenComplete) {
    // 40 % changes nothing; 100 % reloads the regions with the force flag; a failed sync ends
    // the load with 7(false).
    manager.syncDeviceInfo("p1");
    const uint32_t sync = api().lastRequestId();
    post(sync, 0, 40, 0);
    EXPECT_EQ(log.lines, QStringList({"6()"}));
    EXPECT_TRUE(api().callsOf("ZorvaAppLoadRegionsOfCurrentProject").empty());
    post(sync, 0, 100, 0);
    const std::vector<std::string> reload = argsOf("ZorvaAppLoadRegionsOfCurrentProject");
    ASSERT_EQ(reload.size(), 2u);
    EXPECT_EQ(reload[1], "1");
    const uint32_t regions = api().lastRequestId();
    post(regions, 0, kRegion, -1, "r1");
    post(regions, 0, kRegion | kLast, -1);
    EXPECT_EQ(log.lines, QStringList({"6()", "8(r1,0,512,-1)", "7(true)"}));

    log.lines.clear();
    manager.syncDeviceInfo("p1");
    post(api().lastRequestId(), -2, 0, 0);
    EXPECT_EQ(log.lines, QStringList({"6()", "7(false)"}));
}

TEST_F(DeviceManagerTest, ReloadWhileTheSignInLoadRunsWaitsForItsEnd) {
    // The playback tab asks for a reload while the sign-in's device sync and then its region
    // load still run: neither is cancelled nor replaced, so the running load goes on to fill
    // the trees with the devices; the reload is sent once, after that load has ended.
    manager.syncDeviceInfo("p1");
    const uint32_t sync = api().lastRequestId();
    manager.reloadRegionList();
    EXPECT_TRUE(api().callsOf("ZorvaAppLoadRegionsOfCurrentProject").empty());
    post(sync, 0, 100, 0);
    ASSERT_EQ(api().callsOf("ZorvaAppLoadRegionsOfCurrentProject").size(), 1u);
    const uint32_t regions = api().lastRequestId();
    manager.reloadRegionList();
    EXPECT_EQ(api().callsOf("ZorvaAppLoadRegionsOfCurrentProject").size(), 1u);
    post(regions, 0, kRegion, -1, "r1");
    EXPECT_EQ(api().callsOf("ZorvaAppLoadRegionsOfCurrentProject").size(), 1u);
    post(regions, 0, kRegion | kLast, -1);
    const std::vector<ApiCall> loads = api().callsOf("ZorvaAppLoadRegionsOfCurrentProject");
    ASSERT_EQ(loads.size(), 2u);
    // The ended load is no longer running: nothing is cancelled; the reload reads the cache.
    EXPECT_EQ(loads[1].arguments[1], "0");
    const uint32_t reload = api().lastRequestId();
    EXPECT_NE(reload, regions);
    post(reload, 0, kRegion | kLast, 0);
    EXPECT_EQ(log.lines, QStringList({"6()", "8(r1,0,512,-1)", "7(true)", "6()", "7(true)"}));
    // With no load running a reload goes out at once.
    manager.reloadRegionList();
    EXPECT_EQ(api().callsOf("ZorvaAppLoadRegionsOfCurrentProject").size(), 3u);
}

TEST_F(DeviceManagerTest, ReloadWhileTheProjectLoadRunsWaitsForItsEnd) {
    // The sign-in loads the project's regions and devices; the playback tab opened meanwhile
    // asks for a reload: the project's load is not cancelled, and the reload follows its end.
    // Reloads of their own still replace each other at once.
    manager.loadRegionList("p1");
    const uint32_t load = api().lastRequestId();
    manager.reloadRegionList();
    EXPECT_TRUE(api().callsOf("ZorvaAppLoadRegionsOfCurrentProject").empty());
    post(load, 0, kRegion, -1, "r1");
    EXPECT_TRUE(api().callsOf("ZorvaAppLoadRegionsOfCurrentProject").empty());
    post(load, 0, kRegion | kLast, -1);
    ASSERT_EQ(api().callsOf("ZorvaAppLoadRegionsOfCurrentProject").size(), 1u);
    const uint32_t first = api().lastRequestId();
    manager.reloadRegionList();
    const std::vector<ApiCall> loads = api().callsOf("ZorvaAppLoadRegionsOfCurrentProject");
    ASSERT_EQ(loads.size(), 2u);
    EXPECT_EQ(loads[1].arguments[0], std::to_string(first));
    post(api().lastRequestId(), 0, kRegion | kLast, 0);
    EXPECT_EQ(log.lines,
              QStringList({"5(p1)", "6()", "8(r1,0,512,-1)", "7(true)", "6()", "6()", "7(true)"}));
}

TEST_F(DeviceManagerTest, SecondProjectListReplacesTheFirst) {
    // The second load passes the first's id, and the first's results are ignored.
    manager.loadProjectList();
    const uint32_t first = api().lastRequestId();
    manager.loadProjectList();
    const uint32_t second = api().lastRequestId();
    EXPECT_EQ(argsOf("ZorvaAppLoadProjects", 0), std::vector<std::string>{"0"});
    EXPECT_EQ(argsOf("ZorvaAppLoadProjects", 1), std::vector<std::string>{std::to_string(first)});
    post(first, 0, kProject | kLast, -1);
    EXPECT_EQ(log.lines, QStringList({"1()", "1()"}));
    post(second, 0, kProject | kLast, -1);
    EXPECT_EQ(log.lines, QStringList({"1()", "1()", "2(true)"}));
}

TEST_F(DeviceManagerTest, RefusedSubmitEndsItsLoad) {
    // An executor that stopped (-4) sends no result: each load ends with its stop signal.
    api().coreObjects().loginCloud = 1;
    struct Case {
        const char* function;
        std::function<void(ZorvaDeviceManager&)> start;
        QStringList expected;
    };
    const Case cases[] = {
        {"ZorvaAppLoadProjects",
         [](ZorvaDeviceManager& m) { m.loadProjectList(); },
         {"1()", "2(false)"}},
        {"ZorvaAppLoadProjectRegion",
         [](ZorvaDeviceManager& m) { m.loadRegionList("p"); },
         {"5(p)", "6()", "7(false)"}},
        {"ZorvaAppLoadRegionsOfCurrentProject",
         [](ZorvaDeviceManager& m) { m.reloadRegionList(); },
         {"6()", "7(false)"}},
        {"ZorvaAppLoadProjectRegion",
         [](ZorvaDeviceManager& m) { m.loadRegionListForTourGroup(); },
         {"13(false)"}},
        {"ZorvaAppSyncDevInfo",
         [](ZorvaDeviceManager& m) { m.syncDeviceInfo("p"); },
         {"6()", "7(false)"}},
        {"ZorvaAppDevDiscover", [](ZorvaDeviceManager& m) { m.scanDevices(); }, {"10()", "11()"}},
        {"ZorvaAppGetEnterpriseList",
         [](ZorvaDeviceManager& m) { m.reqGetEnterpriseList(); },
         {"0(ID,-4,0,0)"}},
        {"ZorvaAppGetCloudStorage",
         [](ZorvaDeviceManager& m) { m.requestCloudStorageInfo(true); },
         {"15(-1,-1)"}},
    };
    for (const Case& c : cases) {
        log.lines.clear();
        api().scriptSubmit(c.function, -4, 0);
        c.start(manager);
        // The request id is written even when the submit is refused, and travels on.
        QStringList expected = c.expected;
        expected.replaceInStrings("ID", QString::number(api().lastRequestId()));
        EXPECT_EQ(log.lines, expected) << c.function;
    }
    // The tour-group load's other path: a success ends with 13(true).
    log.lines.clear();
    manager.loadRegionListForTourGroup();
    const uint32_t id = api().lastRequestId();
    post(id, 0, kRegion, -1, "r");
    post(id, 0, kRegion | kLast, -1);
    EXPECT_EQ(log.lines, QStringList({"14(r,0,512,-1)", "13(true)"}));
}

TEST_F(DeviceManagerTest, ChineseNodeIdsPassUnchanged) {
    const QString id = QString::fromUtf8("区域一号");
    manager.loadRegionList(QString::fromUtf8("项目"));
    EXPECT_EQ(argsOf("ZorvaAppLoadProjectRegion")[0], "项目");
    const uint32_t request = api().lastRequestId();
    post(request, 0, kRegion, -1, id.toUtf8().toStdString());
    ASSERT_EQ(log.lines.size(), 3);
    EXPECT_EQ(log.lines[0], QString::fromUtf8("5(项目)"));
    EXPECT_EQ(log.lines[2], QString("8(%1,0,512,-1)").arg(id));
}

TEST_F(DeviceManagerTest, ScanCopiesWholeRecordsAndAtMost256) {
    // Three records come over byte for byte; an answer above 256 is cut to 256.
    std::vector<DiscoverResult> three(3);
    for (size_t i = 0; i < three.size(); ++i) {
        auto* bytes = reinterpret_cast<unsigned char*>(&three[i]);
        for (size_t k = 0; k < sizeof(DiscoverResult); ++k) {
            bytes[k] = static_cast<unsigned char>(k * 7 + i * 31 + 1);
        }
    }
    api().coreObjects().discovered = three;
    api().coreObjects().discoveredAnswer = 3;
    manager.scanDevices();
    post(api().lastRequestId(), 0, 0, 0);
    EXPECT_EQ(log.lines, QStringList({"10()", "11()"}));
    ASSERT_EQ(manager.scannedDeviceList().size(), 3);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(std::memcmp(&manager.scannedDeviceList()[i], &three[static_cast<size_t>(i)],
                              sizeof(DiscoverResult)),
                  0)
            << i;
    }

    api().coreObjects().discovered.assign(300, three[0]);
    api().coreObjects().discoveredAnswer = 300;
    manager.scanDevices();
    post(api().lastRequestId(), 0, 0, 0);
    EXPECT_EQ(manager.scannedDeviceList().size(), 256);
}

}  // namespace
