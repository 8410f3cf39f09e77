/*
 * Checks the middleware's settings store and three text helpers that work without it. The fixture
 * tests feed JSON texts to p2p_mw_set_config and read the outcome through the getters. Those
 * settings outlive a single call, so the fixture resets them before and after each test. Time
 * comes from a fake clock that a test moves by hand, which lets lifetimes of minutes be checked at
 * once.
 */
#include "net/p2p/p2p_mw_config.h"

#include <gtest/gtest.h>

#include <atomic>

#include "platform/clock.h"

namespace {

// Milliseconds. The fixture does not set it back between tests, so a test may rely on differences
// but not on the absolute value.
std::atomic<int64_t> g_nowMs{1000000};
int64_t fakeClock() {
    return g_nowMs.load();
}

class P2pMwConfig : public ::testing::Test {
protected:
    void SetUp() override {
        platform::setMonotonicClockSource(&fakeClock);
        p2p_mw_reset_config();
    }
    void TearDown() override {
        platform::setMonotonicClockSource(nullptr);
        p2p_mw_reset_config();
    }
};

TEST_F(P2pMwConfig, HostRuleAndLifetime) {
    // A host loses its scheme and path, and counts as absent after 600 s.
    ASSERT_EQ(p2p_mw_set_config(R"({"stun_host":"https://h:3478/x"})"), 0);
    EXPECT_EQ(p2p_mw_get_stun_host(), "h:3478");
    g_nowMs += 600 * 1000;
    // An age of exactly 600 s is still valid; the next step makes it 601 s and the host is gone.
    EXPECT_EQ(p2p_mw_get_stun_host(), "h:3478");
    g_nowMs += 1000;
    EXPECT_EQ(p2p_mw_get_stun_host(), "");
    // "stun_url" is the same setting; "http://" anywhere skips the first 7 characters.
    ASSERT_EQ(p2p_mw_set_config(R"({"stun_url":"http://s:1/a/b"})"), 0);
    EXPECT_EQ(p2p_mw_get_stun_host(), "s:1");
    // A value that breaks the rule changes nothing.
    ASSERT_EQ(p2p_mw_set_config(R"({"stun_host":"https:///path"})"), 0);
    // 128 characters is the first length refused. The call still returns 0, because a refused
    // value does not make the text invalid.
    ASSERT_EQ(p2p_mw_set_config(
                  (std::string(R"({"relay_host":")") + std::string(128, 'r') + "\"}").c_str()),
              0);
    EXPECT_EQ(p2p_mw_get_stun_host(), "s:1");
    EXPECT_EQ(p2p_mw_get_relay_host(), "");
    // The statistics host has no lifetime.
    ASSERT_EQ(p2p_mw_set_config(R"({"stat_host":"https://stat:9/"})"), 0);
    g_nowMs += 3600 * 1000;
    EXPECT_EQ(p2p_mw_get_stat_host(), "stat:9");
}

TEST_F(P2pMwConfig, ValuesTable) {
    // Each key's storing rule: numbers above 0, texts below 128, NAT type's low 4 bits.
    EXPECT_EQ(p2p_mw_get_relay_time(), 3600);
    EXPECT_EQ(p2p_mw_get_client_type(), "relayc/1.0.0");
    EXPECT_EQ(p2p_mw_get_nat_type(), 14);
    EXPECT_EQ(p2p_mw_nat_type_known(), 0);
    EXPECT_EQ(p2p_mw_get_stat_ssl(), 1);
    // 35 is 0x23, so its low 4 bits give 3. The 0 and the -5 are refused, which leaves 3600 and
    // 4000 in place.
    ASSERT_EQ(p2p_mw_set_config(R"({"relay_time":0,"nat_type":35,"unknown":1,
        "connctrl_timeout":-5,"client_type":"app/2","stat_ssl":7,"token":""})"),
              0);
    EXPECT_EQ(p2p_mw_get_relay_time(), 3600);
    EXPECT_EQ(p2p_mw_get_nat_type(), 3);
    EXPECT_EQ(p2p_mw_nat_type_known(), 1);
    EXPECT_EQ(p2p_mw_get_connctrl_timeout(), 4000);
    EXPECT_EQ(p2p_mw_get_client_type(), "app/2");
    EXPECT_EQ(p2p_mw_get_stat_ssl(), 1);
    EXPECT_EQ(p2p_mw_get_token(), "");
    ASSERT_EQ(p2p_mw_set_config(R"({"relay_time":90,"stat_ssl":0,"token":"t1",
        "client_hwaddr":"aa"})"),
              0);
    EXPECT_EQ(p2p_mw_get_relay_time(), 90);
    EXPECT_EQ(p2p_mw_get_stat_ssl(), 0);
    EXPECT_EQ(p2p_mw_get_token(), "t1");
    EXPECT_EQ(p2p_mw_get_client_hwaddr(), "aa");
    // A null text or one that does not parse gives -1, unlike a readable text whose values are
    // refused.
    EXPECT_EQ(p2p_mw_set_config(nullptr), -1);
    EXPECT_EQ(p2p_mw_set_config("{not json"), -1);
    EXPECT_EQ(p2p_mw_app_version(), 4);
}

TEST(P2pMwText, SchemeContentLengthBody) {
    // The three text helpers of the connection modules.
    EXPECT_STREQ(p2p_mw_skip_scheme("https://a/b"), "a/b");
    EXPECT_STREQ(p2p_mw_skip_scheme("http://a"), "a");
    EXPECT_STREQ(p2p_mw_skip_scheme("ftp://a"), "ftp://a");
    const struct {
        const char* text;
        int length;
    } rows[] = {
        {"HTTP/1.1 200 OK\r\nContent-Length: 12\r\n\r\n", 12},
        {"HTTP/1.1 200 OK\r\nContent-Length:7\r\n\r\n", 7},
        {"HTTP/1.1 200 OK\r\n\r\n", -1},
        {"Content-Length: \r\n", -1},
        {"Content-Length: -4\r\n", -1},
        {"Content-Length: 99999999999999999999\r\n", -1},
    };
    // The last row holds more digits than an int can, and must give -1 rather than a wrapped
    // number.
    for (const auto& row : rows) {
        EXPECT_EQ(p2p_mw_content_length(row.text), row.length) << row.text;
    }
    EXPECT_EQ(p2p_mw_body_length("H\r\n\r\nabcd"), 4);
    EXPECT_EQ(p2p_mw_body_length("H\r\n\r\n"), 0);
    // Without a blank line there is no body, so the result is 0, the same as for an empty body.
    EXPECT_EQ(p2p_mw_body_length("H\r\nabcd"), 0);
}

}  // namespace
