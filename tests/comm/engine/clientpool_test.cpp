#include "comm/engine/clientpool.h"

#include <gtest/gtest.h>

#include "comm/engine/kxwcommunication.h"
#include "comm/engine/schema_records.h"
#include "util/net/kxhttpclient.h"

namespace {
int& closes() {
    static int count = 0;
    return count;
}
KX_HTTPCLIENT* makeClient() {
    return new KX_HTTPCLIENT();
}
void countClose(KX_HTTPCLIENT*) {
    ++closes();
}
void destroyClient(KX_HTTPCLIENT* client) {
    delete client;
}
const ClientPoolClientOps kCountingOps{makeClient, countClose, destroyClient};
}  // namespace

// Lending is first-fit; a full pool lends nothing; foreign pointers are not taken back.
TEST(ClientPoolTest, LendRecycleAndForeign) {
    ClientPool pool;
    ASSERT_EQ(pool.InitWithOps(CLIENT_POOL_TYPE_HTTPS, 10, &kCountingOps), 0);
    EXPECT_EQ(pool.Init(CLIENT_POOL_TYPE_HTTP, 3), -1);
    EXPECT_EQ(pool.GetSize(), 10);
    std::vector<KX_HTTPCLIENT*> lent;
    for (int i = 0; i < 12; ++i) {
        KX_HTTPCLIENT* client = pool.Get();
        if (client != nullptr) {
            lent.push_back(client);
        }
    }
    EXPECT_EQ(lent.size(), 10u);
    EXPECT_EQ(pool.HasFree(), 0);
    KX_HTTPCLIENT foreign;
    EXPECT_EQ(pool.Recycle(&foreign), -1);
    EXPECT_EQ(pool.HasFree(), 0);
    EXPECT_EQ(pool.Recycle(nullptr), 0);
    EXPECT_EQ(pool.Recycle(lent[3]), 0);
    EXPECT_EQ(pool.Get(), lent[3]);
    ClientPool wrong;
    EXPECT_EQ(wrong.Init(2, 1), -1);
}

// A keep-alive pool closes idle clients after 20 s and on Reset; an HTTP pool never does.
TEST(ClientPoolTest, IdleExpiryAndReset) {
    commtest::FakeClock clock;
    ClientPool pool;
    pool.SetExpiry(1);
    ASSERT_EQ(pool.InitWithOps(CLIENT_POOL_TYPE_HTTPS, 2, &kCountingOps), 0);
    EXPECT_EQ(pool.IsKeepAlive(), 1);
    closes() = 0;
    KX_HTTPCLIENT* client = pool.Get();
    pool.Recycle(client);
    clock.advanceSeconds(20);
    pool.Expire();
    EXPECT_EQ(closes(), 0);
    clock.advanceSeconds(1);
    pool.Expire();
    EXPECT_EQ(closes(), 1);
    pool.Expire();
    EXPECT_EQ(closes(), 1);
    pool.Reset();
    EXPECT_EQ(closes(), 3);
    // A lent client is closed when it comes back, not under the request that holds it; the
    // idle one at once.
    KX_HTTPCLIENT* lent = pool.Get();
    pool.Reset();
    EXPECT_EQ(closes(), 4);
    pool.Recycle(lent);
    EXPECT_EQ(closes(), 5);
    pool.Recycle(pool.Get());
    EXPECT_EQ(closes(), 5);
    ClientPool plain;
    ASSERT_EQ(plain.InitWithOps(CLIENT_POOL_TYPE_HTTP, 1, &kCountingOps), 0);
    plain.Recycle(plain.Get());
    clock.advanceSeconds(100);
    plain.Expire();
    plain.Reset();
    EXPECT_EQ(closes(), 5);
}

// SetProtocol sizes the context's pool: 10 keep-alive HTTPS clients, 1 for a serial device.
TEST(ClientPoolTest, ContextPoolSizes) {
    KXWCOMMUNICATION cloud;
    cloud.SetProtocol(0x40004, 0);
    EXPECT_EQ(cloud.m_clientPool.GetSize(), 10);
    EXPECT_EQ(cloud.m_clientPool.IsKeepAlive(), 1);
    KXWCOMMUNICATION device;
    device.SetProtocol(0x20002, 1);
    EXPECT_EQ(device.m_clientPool.GetSize(), 1);
    EXPECT_EQ(device.m_clientPool.IsKeepAlive(), 0);
    KXWCOMMUNICATION server;
    server.SetProtocol(KXWCOMM_PROTOCOL_HTTP, 0);
    EXPECT_EQ(server.m_clientPool.GetSize(), 128);
    KXWCOMMUNICATION tcp;
    tcp.SetProtocol(KXWCOMM_PROTOCOL_TCP, 1);
    EXPECT_NE(tcp.pCommandClient, nullptr);
    EXPECT_EQ(tcp.m_iDataState, KXWCOMM_DATA_STATE_IDLE);
}
