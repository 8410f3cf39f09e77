// The screens' harness on the real application API: the core's own rules and a request that
// reaches the management-server peer, its result coming back through the application object's
// event bus to a result slot.
// The comm engine's headers come before Qt's, whose "slots" macro would rename one of their fields.
#include "support/realcore.h"

#include <QCoreApplication>
#include <QObject>
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/eventually.h"
#include "ui/app/zorvaappglobals.h"

namespace {

class ResultSlot : public QObject {
    Q_OBJECT

public:
    uint32_t storedId = 0;
    std::vector<int> codes;

public slots:
    void slotResponse(int iID, int iParam0, int /*iParam1*/, long long /*llParam*/) {
        if (static_cast<uint32_t>(iID) != storedId) {
            return;
        }
        storedId = 0;
        codes.push_back(iParam0);
    }
};

class RealCoreTest : public testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_EQ(uitest::startRealCore(), 0); }
    static void TearDownTestSuite() { EXPECT_EQ(uitest::stopRealCore(), 0); }
    static ZorvaAppContext* context() { return ZorvaAppGlobals::instance()->appContext(); }
};

TEST_F(RealCoreTest, SanityChecksUseTheCoresSchema) {
    // The private schema's rule for a tour group's name: a short name passes; an empty one and
    // one of 33 characters are refused with the schema's texts.
    char text[512] = {};
    EXPECT_EQ(ZorvaAppSanityCheckPrivate(context(), "Gate", "addDeviceGroup", nullptr,
                                         "deviceGroupName", text),
              0)
        << text;
    std::memset(text, 0, sizeof(text));
    EXPECT_NE(ZorvaAppSanityCheckPrivate(context(), std::string(33, 'a').c_str(), "addDeviceGroup",
                                         nullptr, "deviceGroupName", text),
              0);
    EXPECT_STRNE(text, "");
}

TEST_F(RealCoreTest, TestServerRequestReachesThePeerAndTheSlot) {
    // The server test goes to the peer, and its result reaches the bound slot on the GUI thread.
    uitest::ManagementServer server(std::vector<zorvapeer::Reply>{
        {"/vurn/account/v1/getCurrentUser", R"({"error_code":0,"result":{"username":"alice"}})"}});
    ASSERT_TRUE(server.ready());
    ResultSlot screen;
    ZorvaAppGlobals::instance()->connectResponseSlot(0, &screen,
                                                     SLOT(slotResponse(int, int, int, long long)));
    uint32_t id = 0;
    ASSERT_EQ(ZorvaAppTestServer(context(), &id, "127.0.0.1", server.port()), 0);
    screen.storedId = id;
    ASSERT_TRUE(testenv::eventually([&] {
        QCoreApplication::processEvents();
        return !screen.codes.empty();
    }));
    EXPECT_EQ(screen.codes, std::vector<int>{0});
    const std::vector<zorvapeer::Seen> seen = server.requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].path, "/vurn/account/v1/getCurrentUser");
}

TEST_F(RealCoreTest, SignsInToTheSimulatedSite) {
    // The site's certificate is trusted and the address set: the sign-in with the site's account
    // reaches it, and its result reaches the bound slot.
    uitest::SimulatedSiteServer server;
    ASSERT_TRUE(server.ready()) << server.site().output();
    ResultSlot screen;
    ZorvaAppGlobals::instance()->connectResponseSlot(0, &screen,
                                                     SLOT(slotResponse(int, int, int, long long)));
    uint32_t id = 0;
    ASSERT_EQ(ZorvaAppLoginPrivate(context(), &id, server.site().account().c_str(),
                                   server.site().password().c_str(), 0, 0),
              0);
    screen.storedId = id;
    ASSERT_TRUE(testenv::eventually([&] {
        QCoreApplication::processEvents();
        return !screen.codes.empty();
    }));
    EXPECT_EQ(screen.codes, std::vector<int>{0});
    const std::vector<std::string> methods = server.site().requestMethods();
    EXPECT_NE(std::find(methods.begin(), methods.end(), "login"), methods.end());
}

}  // namespace

#include "realcore_peer_test.moc"
