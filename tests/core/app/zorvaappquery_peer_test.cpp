// The cloud-account query text on the wire: a started core's cloud-account comm, pointed at the
// management-server peer on loopback, appends the text that the identity and the network type
// make to every request URL.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "comm/cloud/kxwcommhlcloud.h"
#include "comm/server/zorva_peer_fixture.h"
#include "core/app/zorvaapp.h"
#include "core/app/zorvaappcontextinternal.h"
#include "records/zorvaresultmessage.h"
#include "records/zorvautils.h"
#include "peers/servers.h"
#include "support/test_env.h"
#include "util/net/kxsslcontextstore.h"

// Every request URL carries the query; a change of the network type changes it for the next.
TEST(ZorvaAppQueryPeer, EveryRequestCarriesTheQuery) {
    peers::OpensslPki pki("querypki");
    peers::CertFiles self;
    ASSERT_TRUE(pki.makeSelfSigned("self", "IP:127.0.0.1", &self));
    zorvapeer::ServerPeer peer(std::vector<zorvapeer::Reply>{}, self);
    ASSERT_TRUE(peer.started());
    // The hosted service is a deployment setting; the test's stand-in is trusted by a pin.
    ASSERT_EQ(0, KXSSLContextStore::Get()->PinCertificate(
                     "127.0.0.1", peer.port(), peers::OpensslPki::fingerprint(self.cert).c_str()));

    ZorvaAppContext cell = nullptr;
    ASSERT_EQ(&cell, ZorvaAppCreateContext(&cell));
    ASSERT_EQ(0, ZorvaAppSetDataPath(&cell, testenv::makeTempDir("querycore").c_str()));
    ASSERT_EQ(0, ZorvaAppStart(&cell, nullptr, 1));
    ASSERT_EQ(0, ZorvaAppSetAppInfo(&cell, "M", "10.0", nullptr, "ZorvaUtility", "1.2.3.4", "11",
                                    "t i", nullptr, nullptr));
    KXWCOMMHLCLOUD* cloud = cell->GetCloudComm();
    ASSERT_NE(nullptr, cloud);
    ASSERT_EQ(0, cloud->SetServerAddress("127.0.0.1", peer.port(), nullptr));

    auto ask = [&] {
        const int commId = cloud->GetCloudAccountStatus("user@example.com", cell->GetCommQueue(1));
        ASSERT_GT(commId, 0);
        ZorvaResultMessage reply{};
        // The peer has no scripted answer: what matters is the URL it saw.
        EXPECT_EQ(0, ZorvaUtils::Wait(commId, 30000, &reply.msg, cell->GetCommQueue(1)));
    };
    const std::string wired =
        "appType=Zorva_Windows&termID=t%20i&ospf=Windows%2010.0&appVer=1.2.3.4&model=M";
    const std::string cellular =
        "appType=Zorva_Windows&termID=t%20i&ospf=Windows%2010.0&appVer=1.2.3.4&netType=4G&model=M";
    ask();
    ask();
    ASSERT_EQ(0, ZorvaAppSetNetworkType(&cell, 3, 13));
    ask();
    const std::vector<zorvapeer::Seen> seen = peer.requests();
    ASSERT_EQ(3u, seen.size());
    for (size_t i = 0; i < seen.size(); ++i) {
        const std::string& path = seen[i].path;
        const size_t mark = path.find('?');
        ASSERT_NE(std::string::npos, mark) << path;
        EXPECT_EQ(i < 2 ? wired : cellular, path.substr(mark + 1)) << path;
    }

    EXPECT_EQ(0, ZorvaAppStop(&cell, nullptr, 1));
    ZorvaAppDestroyContext(&cell);
    KXSSLContextStore::Get()->UnpinCertificate("127.0.0.1", peer.port());
}
