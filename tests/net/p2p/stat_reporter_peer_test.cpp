// The statistics reporter against a python3 ssl server (the relay peer, which prints every
// request it reads): the request head, the "appSession" rule, the pace of one report per 200 ms,
// the reconnection, and port 443 for a host without a port inside a namespace of the test.

#include "net/p2p/stat_reporter.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "net/p2p/nat_worker.h"
#include "net/p2p/p2p_mw_config.h"
#include "peers/netns.h"
#include "relay/relay_peer_harness.h"
#include "support/eventually.h"
#include "support/log_capture.h"
#include "util/base/kxwlog.h"

namespace {

using namespace relaytest;

void configure(const std::string& host, int ssl = 1) {
    const std::string json = R"({"stat_host":")" + host + R"(","stat_ssl":)" + std::to_string(ssl) +
                             R"(,"token":"TOKEN-secret-9","client_type":"zorva/2.1"})";
    ASSERT_EQ(p2p_mw_set_config(json.c_str()), 0);
}

class StatReporterPeer : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(pki().made);
        p2p_mw_reset_config();
        nat_cache_init();
    }
    void TearDown() override {
        stat_reporter_stop();
        nat_cache_off();
        p2p_mw_reset_config();
    }
};

TEST_F(StatReporterPeer, HeadIsByteExactAndTheTokenStaysOutOfTheLog) {
    // One report: the head in its fixed form with the configured values, then the report as
    // given; the token is nowhere in the log.
    RelayPeer server({});
    ASSERT_TRUE(server.started());
    const std::string host = "127.0.0.1:" + std::to_string(server.port());
    configure(host);
    testenv::LogCapture log;
    KXWLogSetLevel(4);
    KXWLogSetModule(1, 12);
    const std::string report = R"({"type":"connect","value":1})";
    ASSERT_EQ(stat_report(report.c_str()), 0);
    ASSERT_TRUE(testenv::eventually([&] { return server.requests().size() == 1; }, 5000));
    const auto seen = server.requests();
    EXPECT_EQ(seen[0].first,
              "POST /stat HTTP/1.1\r\nUser-Agent: P2P-Midware/zorva/2.1\r\nHost: " + host +
                  "\r\nConnection: keep-alive\r\nContent-Type: application/json; "
                  "charset=utf-8\r\nContent-Length: " +
                  std::to_string(report.size()) + "\r\nX-Token: TOKEN-secret-9\r\n\r\n");
    EXPECT_EQ(seen[0].second, report);
    stat_reporter_stop();
    EXPECT_FALSE(stat_reporter_running());
    EXPECT_EQ(log.text().find("TOKEN-secret-9"), std::string::npos) << log.text();
    KXWLogSetModule(0, 12);
}

TEST_F(StatReporterPeer, AppSessionNeedsP2pAndGetsBothNatTypes) {
    // "appSession" without data.p2p is refused; with it the two NAT types are added (14 while
    // unknown, then the cached and the own type); other reports go unchanged.
    RelayPeer server({});
    ASSERT_TRUE(server.started());
    configure("127.0.0.1:" + std::to_string(server.port()));
    struct Row {
        const char* report;
        int result;
    };
    const Row refused[] = {
        {"", -1},
        {"not json", -1},
        {R"({"type":"appSession","data":{"basic":{"devID":"d1"}}})", -1},
        {R"({"type":"appSession","data":{"p2p":{}}})", -1},
        {R"({"type":"appSession","data":{"basic":{"devID":5},"p2p":{}}})", -1},
        {R"({"type":"appSession","data":{"basic":{"devID":"d1"},"p2p":[]}})", -1},
    };
    for (const Row& row : refused) {
        EXPECT_EQ(stat_report(row.report), row.result) << row.report;
    }
    ASSERT_EQ(stat_report(R"({"type":"appSession","data":{"basic":{"devID":"d1"},"p2p":{}}})"), 0);
    const int nine = 9;
    ASSERT_EQ(nat_cache_store("d1", kNatCacheKindNatType, &nine, sizeof(nine)), 0);
    ASSERT_EQ(p2p_mw_set_config(R"({"nat_type":3})"), 0);
    ASSERT_EQ(stat_report(R"({"type":"appSession","data":{"basic":{"devID":"d1"},"p2p":{}}})"), 0);
    ASSERT_EQ(
        stat_report(
            R"({"type":"appSession","data":{"basic":{"devID":"d1"},"p2p":{"natTypeDev":1}}})"),
        0);
    ASSERT_EQ(stat_report(R"({"type": "other",  "data":1})"), 0);
    ASSERT_TRUE(testenv::eventually([&] { return server.requests().size() == 4; }, 5000));
    const auto seen = server.requests();
    EXPECT_EQ(
        seen[0].second,
        R"({"type":"appSession","data":{"basic":{"devID":"d1"},"p2p":{"natTypeApp":14,"natTypeDev":14}}})");
    EXPECT_EQ(
        seen[1].second,
        R"({"type":"appSession","data":{"basic":{"devID":"d1"},"p2p":{"natTypeApp":3,"natTypeDev":9}}})");
    EXPECT_EQ(
        seen[2].second,
        R"({"type":"appSession","data":{"basic":{"devID":"d1"},"p2p":{"natTypeDev":1,"natTypeApp":3}}})");
    EXPECT_EQ(seen[3].second, R"({"type": "other",  "data":1})");
}

TEST_F(StatReporterPeer, OneReportPer200MsAndAFullRingRefuses) {
    // Fifteen reports wait at most; they go out one per tick.
    RelayPeer server({});
    ASSERT_TRUE(server.started());
    configure("127.0.0.1:" + std::to_string(server.port()));
    const auto started = std::chrono::steady_clock::now();
    ASSERT_EQ(stat_reporter_start(), 0);
    int queued = 0;
    for (int i = 0; i < 20; ++i) {
        queued += stat_report(R"({"n":1})") == 0 ? 1 : 0;
    }
    EXPECT_GE(queued, 15);
    EXPECT_LE(queued, 16);  // a tick may have taken one meanwhile
    ASSERT_TRUE(testenv::eventually([&] { return server.requests().size() >= 6; }, 8000));
    const auto elapsed = std::chrono::steady_clock::now() - started;
    // Six reports need six ticks: five whole periods after the first one at the earliest. It is
    // measured from the start, since the server may print the first report late and the next
    // ones at once.
    EXPECT_GE(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count(), 1000);
}

TEST_F(StatReporterPeer, DroppedConnectionIsMadeAgainAndWaitingReportsGoOut) {
    // The server ends the first connection right after its handshake: the reporter connects
    // again after 500 ms, and the reports queued meanwhile go out on the new connection.
    RelayPeer server({}, nullptr, {"--hangup", "1"});
    ASSERT_TRUE(server.started());
    configure("127.0.0.1:" + std::to_string(server.port()));
    testenv::LogCapture log;
    KXWLogSetLevel(4);
    KXWLogSetModule(1, 12);
    ASSERT_EQ(stat_reporter_start(), 0);
    ASSERT_TRUE(testenv::eventually([&] { return server.lines("HANGUP") == 1; }, 30000));
    const auto dropped = std::chrono::steady_clock::now();
    // Reports queued before our side has seen the end would go into the dead connection.
    ASSERT_TRUE(testenv::eventually([&] { return log.contains("stat: connection lost"); }))
        << log.text();
    ASSERT_EQ(stat_report(R"({"n":1})"), 0);
    ASSERT_EQ(stat_report(R"({"n":2})"), 0);
    ASSERT_TRUE(testenv::eventually([&] { return server.requests().size() == 2; }, 8000))
        << server.requests().size();
    EXPECT_GE(std::chrono::duration_cast<std::chrono::milliseconds>(
                  std::chrono::steady_clock::now() - dropped)
                  .count(),
              500);
    EXPECT_EQ(server.lines("CONN"), 2);
    EXPECT_EQ(server.requests()[0].second, R"({"n":1})");
    EXPECT_EQ(server.requests()[1].second, R"({"n":2})");
    EXPECT_TRUE(stat_reporter_running());
}

TEST_F(StatReporterPeer, NoHostMeansNoReporter) {
    // Without a statistics host nothing starts and reports are refused.
    EXPECT_EQ(stat_reporter_start(), -1);
    EXPECT_EQ(stat_report(R"({"n":1})"), -1);
    EXPECT_FALSE(stat_reporter_running());
}

TEST_F(StatReporterPeer, HostWithoutPortUsesTls443InsideANamespace) {
    // "stat_ssl" 1 and a bare host: port 443 with TLS. Port 443 is fixed, so the server and the
    // reporter run in a namespace of their own.
    peers::NetnsLab lab;
    ASSERT_TRUE(lab.add("stat"));
    const std::string dir = testenv::makeTempDir("statpeer");
    std::ofstream(dir + "/script") << "[]";
    peers::Process server;
    ASSERT_TRUE(server.start(lab.execArgv(
        "stat", {peers::python(), peers::scriptDir() + "/relay_peer.py", "--cert", pki().leaf.cert,
                 "--key", pki().leaf.key, "--script", dir + "/script", "--port", "443"})));
    ASSERT_TRUE(server.waitForOutput("PORT 443", 10000)) << server.output();
    configure("127.0.0.1");
    const int started = std::async(std::launch::async, [&lab] {
                            // The reporter's thread starts from here, so it lives in the
                            // namespace.
                            return lab.enter("stat") ? stat_reporter_start() : -2;
                        }).get();
    ASSERT_EQ(started, 0);
    ASSERT_EQ(stat_report(R"({"n":443})"), 0);
    ASSERT_TRUE(testenv::eventually(
        [&] { return server.output().find(R"(\"n\":443)") != std::string::npos; }, 5000))
        << server.output();
    EXPECT_NE(server.output().find("CONN 1"), std::string::npos);
    EXPECT_NE(server.output().find("Host: 127.0.0.1\\r\\n"), std::string::npos);
}

}  // namespace
