#include "util/net/kxhostinfo.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "net_test_util.h"

namespace {

using nettest::callsOf;
using nettest::closeGate;
using nettest::countLines;
using nettest::forget;
using nettest::openGate;
using nettest::setAddresses;

void advanceSeconds(int64_t seconds) {
    nettest::wallMs() += seconds * 1000;
}

class KxHostInfoTest : public testing::Test {
protected:
    nettest::NetTestEnvironment env_{false};

    // Polls the asynchronous lookup until it stops answering "resolving", then waits for the
    // resolver thread's last log line so that no thread is left writing.
    int asyncResult(const char* name, char* ip, int* version) {
        const std::string endLine = std::string("GetHostInfoAsyncFunc end! [") + name + "]";
        const int endsBefore = countLines(endLine);
        int rc = KXHostInfo::GetHostInfoAsync(name, nullptr, ip, version);
        if (rc != -2) {
            return rc;
        }
        for (int i = 0; i < 20000 && countLines(endLine) == endsBefore; ++i) {
            KXWSleep(1);
        }
        EXPECT_GT(countLines(endLine), endsBefore) << "the resolver thread did not finish";
        return KXHostInfo::GetHostInfoAsync(name, nullptr, ip, version);
    }
};

TEST_F(KxHostInfoTest, FreshFor300SecondsThenResolvedAgain) {
    // 299 s after resolution the cache answers with the same address; 301 s after, a new
    // resolution runs.
    setAddresses("ttl.example", {"10.0.0.1", "10.0.0.2"});
    char ip[KXW_IP_TEXT_SIZE] = "";
    int version = 0;
    ASSERT_EQ(KXHostInfo::GetHostInfo("ttl.example", nullptr, ip, &version), 0);
    EXPECT_STREQ(ip, "10.0.0.1");
    EXPECT_EQ(version, 1);
    EXPECT_EQ(callsOf("ttl.example"), 1);

    advanceSeconds(299);
    setAddresses("ttl.example", {"10.0.0.9"});
    ASSERT_EQ(KXHostInfo::GetHostInfo("ttl.example", nullptr, ip, &version), 0);
    EXPECT_STREQ(ip, "10.0.0.1");
    EXPECT_EQ(callsOf("ttl.example"), 1);
    EXPECT_EQ(countLines("KXHostInfo getaddrinfo from cache, (ttl.example -> 10.0.0.1)"), 1);

    advanceSeconds(2);
    ASSERT_EQ(KXHostInfo::GetHostInfo("ttl.example", nullptr, ip, &version), 0);
    EXPECT_STREQ(ip, "10.0.0.9");
    EXPECT_EQ(callsOf("ttl.example"), 2);
}

TEST_F(KxHostInfoTest, FailedResolutionServesLastValidAddress) {
    // After a connect succeeded with an address, a name that stops resolving answers with it
    // for another five minutes.
    setAddresses("fallback.example", {"10.1.0.1", "10.1.0.2"});
    char ip[KXW_IP_TEXT_SIZE] = "";
    int version = 0;
    ASSERT_EQ(KXHostInfo::GetHostInfo("fallback.example", nullptr, ip, &version), 0);
    ASSERT_EQ(KXHostInfo::UpdateValidAddress("fallback.example", "10.1.0.2", 1), 0);

    forget("fallback.example");
    advanceSeconds(301);
    ASSERT_EQ(KXHostInfo::GetHostInfo("fallback.example", nullptr, ip, &version), 0);
    EXPECT_STREQ(ip, "10.1.0.2");
    EXPECT_EQ(version, 1);
    EXPECT_EQ(countLines("use last valid address, (fallback.example -> 10.1.0.2)"), 1);
    // The fallback is the only address now: no next one.
    EXPECT_EQ(KXHostInfo::GetNextHostInfo("fallback.example", ip, &version), -1);
}

TEST_F(KxHostInfoTest, FailedResolutionWithoutValidAddressFails) {
    // Without a last valid address a failed resolution gives -1 and creates no entry.
    char ip[KXW_IP_TEXT_SIZE] = "";
    EXPECT_EQ(KXHostInfo::GetHostInfo("nowhere.example", nullptr, ip, nullptr), -1);
    EXPECT_EQ(countLines("KXHostInfo getaddrinfo error, nowhere.example, -1"), 1);
    EXPECT_EQ(KXHostInfo::UpdateValidAddress("nowhere.example", "10.0.0.1", 1), -1);

    // An address reported invalid is no fallback any more.
    setAddresses("gone.example", {"10.2.0.1"});
    ASSERT_EQ(KXHostInfo::GetHostInfo("gone.example", nullptr, ip, nullptr), 0);
    ASSERT_EQ(KXHostInfo::UpdateValidAddress("gone.example", "10.2.0.1", 1), 0);
    ASSERT_EQ(KXHostInfo::UpdateValidAddress("gone.example", "10.2.0.1", 0), 0);
    forget("gone.example");
    advanceSeconds(301);
    EXPECT_EQ(KXHostInfo::GetHostInfo("gone.example", nullptr, ip, nullptr), -1);
}

TEST_F(KxHostInfoTest, NextAddressWalksTheListThenForcesResolution) {
    // Three addresses: the second and third, then -1, after which the next lookup resolves.
    setAddresses("three.example", {"10.3.0.1", "10.3.0.2", "10.3.0.3"});
    char ip[KXW_IP_TEXT_SIZE] = "";
    int version = 0;
    ASSERT_EQ(KXHostInfo::GetHostInfo("three.example", nullptr, ip, &version), 0);
    EXPECT_STREQ(ip, "10.3.0.1");
    ASSERT_EQ(KXHostInfo::GetNextHostInfo("three.example", ip, &version), 0);
    EXPECT_STREQ(ip, "10.3.0.2");
    // A fresh lookup now hands out the current (second) address.
    ASSERT_EQ(KXHostInfo::GetHostInfo("three.example", nullptr, ip, &version), 0);
    EXPECT_STREQ(ip, "10.3.0.2");
    ASSERT_EQ(KXHostInfo::GetNextHostInfo("three.example", ip, &version), 0);
    EXPECT_STREQ(ip, "10.3.0.3");
    EXPECT_EQ(KXHostInfo::GetNextHostInfo("three.example", ip, &version), -1);
    EXPECT_EQ(callsOf("three.example"), 1);
    ASSERT_EQ(KXHostInfo::GetHostInfo("three.example", nullptr, ip, &version), 0);
    EXPECT_STREQ(ip, "10.3.0.1");
    EXPECT_EQ(callsOf("three.example"), 2);

    EXPECT_EQ(KXHostInfo::GetNextHostInfo("unknown.example", ip, &version), -1);
    EXPECT_EQ(KXHostInfo::GetNextHostInfo(nullptr, ip, &version), -1);
    EXPECT_EQ(KXHostInfo::GetNextHostInfo("three.example", nullptr, &version), -1);
}

TEST_F(KxHostInfoTest, KeepsTheFirstTenAddresses) {
    // A resolver answer with twelve addresses keeps the first ten, in order.
    std::vector<std::string> twelve;
    for (int i = 1; i <= 12; ++i) {
        twelve.push_back("10.4.0." + std::to_string(i));
    }
    setAddresses("twelve.example", twelve);
    char ip[KXW_IP_TEXT_SIZE] = "";
    ASSERT_EQ(KXHostInfo::GetHostInfo("twelve.example", nullptr, ip, nullptr), 0);
    std::vector<std::string> seen{ip};
    while (KXHostInfo::GetNextHostInfo("twelve.example", ip, nullptr) == 0) {
        seen.emplace_back(ip);
    }
    ASSERT_EQ(seen.size(), 10u);
    for (int i = 0; i < 10; ++i) {
        EXPECT_EQ(seen[i], twelve[i]);
    }
    EXPECT_EQ(countLines("KXHostInfo getaddrinfo (twelve.example -> 10.4.0.10(1))[9]"), 1);
    EXPECT_EQ(countLines("KXHostInfo getaddrinfo (twelve.example -> 10.4.0.11"), 0);
}

TEST_F(KxHostInfoTest, IPv6ResultsGetVersionTwo) {
    // An IPv6 result is stored as its text with version 2.
    setAddresses("six.example", {"2001:db8::1", "10.6.0.1"});
    char ip[KXW_IP_TEXT_SIZE] = "";
    int version = 0;
    ASSERT_EQ(KXHostInfo::GetHostInfo("six.example", nullptr, ip, &version), 0);
    EXPECT_STREQ(ip, "2001:db8::1");
    EXPECT_EQ(version, 2);
    ASSERT_EQ(KXHostInfo::GetNextHostInfo("six.example", ip, &version), 0);
    EXPECT_STREQ(ip, "10.6.0.1");
    EXPECT_EQ(version, 1);
}

TEST_F(KxHostInfoTest, AsyncLookupReportsInProgressThenResult) {
    // While the resolver thread runs the lookup answers -2; then the cached address.
    setAddresses("async.example", {"10.5.0.1"});
    closeGate();
    char ip[KXW_IP_TEXT_SIZE] = "";
    int version = 0;
    EXPECT_EQ(KXHostInfo::GetHostInfoAsync("async.example", nullptr, ip, &version), -2);
    EXPECT_EQ(KXHostInfo::GetHostInfoAsync("async.example", nullptr, ip, &version), -2);
    openGate();
    EXPECT_EQ(asyncResult("async.example", ip, &version), 0);
    EXPECT_STREQ(ip, "10.5.0.1");
    EXPECT_EQ(version, 1);
    EXPECT_EQ(callsOf("async.example"), 1);
    EXPECT_EQ(countLines("KXHostInfo getaddrinfo async in cache, (async.example -> 10.5.0.1), "
                         "iAddrListNum: 1, iCurrentIndex: 0"),
              1);
    EXPECT_EQ(countLines("KXHostInfo GetHostInfoAsyncFunc start! [async.example]"), 1);
}

TEST_F(KxHostInfoTest, AsyncFailureIsReportedOnceThenResolvedAgain) {
    // After a failed run the lookup gives -1 once, then starts a new thread.
    char ip[KXW_IP_TEXT_SIZE] = "";
    EXPECT_EQ(asyncResult("asyncfail.example", ip, nullptr), -1);
    EXPECT_EQ(callsOf("asyncfail.example"), 1);
    setAddresses("asyncfail.example", {"10.7.0.1"});
    EXPECT_EQ(asyncResult("asyncfail.example", ip, nullptr), 0);
    EXPECT_STREQ(ip, "10.7.0.1");
    EXPECT_EQ(callsOf("asyncfail.example"), 2);
}

TEST_F(KxHostInfoTest, AsyncLookupOfStaleEntryResolvesAgain) {
    // A stale entry is refreshed in place by a new resolver thread.
    setAddresses("stale.example", {"10.8.0.1"});
    char ip[KXW_IP_TEXT_SIZE] = "";
    ASSERT_EQ(asyncResult("stale.example", ip, nullptr), 0);
    EXPECT_STREQ(ip, "10.8.0.1");
    setAddresses("stale.example", {"10.8.0.2"});
    advanceSeconds(299);
    EXPECT_EQ(KXHostInfo::GetHostInfoAsync("stale.example", nullptr, ip, nullptr), 0);
    EXPECT_STREQ(ip, "10.8.0.1");
    advanceSeconds(2);
    ASSERT_EQ(asyncResult("stale.example", ip, nullptr), 0);
    EXPECT_STREQ(ip, "10.8.0.2");
    EXPECT_EQ(callsOf("stale.example"), 2);
}

TEST_F(KxHostInfoTest, RefusesBadArguments) {
    // Null names, names of 128 characters or more and empty texts are refused with -1.
    const std::string longName(128, 'a');
    const std::string longestName(127, 'b');
    setAddresses(longestName, {"10.9.0.1"});
    char ip[KXW_IP_TEXT_SIZE] = "";
    EXPECT_EQ(KXHostInfo::GetHostInfo(nullptr, nullptr, ip, nullptr), -1);
    EXPECT_EQ(KXHostInfo::GetHostInfoAsync(nullptr, nullptr, ip, nullptr), -1);
    EXPECT_EQ(KXHostInfo::GetHostInfo(longName.c_str(), nullptr, ip, nullptr), -1);
    EXPECT_EQ(KXHostInfo::GetHostInfoAsync(longName.c_str(), nullptr, ip, nullptr), -1);
    EXPECT_EQ(callsOf(longName), 0);
    EXPECT_EQ(KXHostInfo::GetHostInfo(longestName.c_str(), nullptr, ip, nullptr), 0);
    EXPECT_STREQ(ip, "10.9.0.1");
    EXPECT_EQ(KXHostInfo::UpdateValidAddress("", "10.9.0.1", 1), -1);
    EXPECT_EQ(KXHostInfo::UpdateValidAddress(longestName.c_str(), "", 1), -1);
    EXPECT_EQ(KXHostInfo::UpdateValidAddress(longestName.c_str(), nullptr, 1), -1);
    // Outputs may be null.
    EXPECT_EQ(KXHostInfo::GetHostInfo(longestName.c_str(), nullptr, nullptr, nullptr), 0);
}

TEST_F(KxHostInfoTest, InvalidAddressBlanksTheFirstSlot) {
    // Reporting the first address invalid blanks it and drops it as last valid one; others stay.
    setAddresses("mark.example", {"10.10.0.1", "10.10.0.2"});
    KXHostInfo* cache = KXHostInfo::Get();
    char ip[KXW_IP_TEXT_SIZE] = "";
    ASSERT_EQ(cache->Resolve("mark.example", nullptr, ip, nullptr), 0);
    ASSERT_EQ(cache->MarkAddress("mark.example", "10.10.0.1", 1), 0);
    ASSERT_EQ(cache->MarkAddress("mark.example", "10.10.0.2", 0), 0);  // not first, not last valid
    ASSERT_EQ(cache->FindFresh("mark.example", ip, nullptr), 0);
    EXPECT_STREQ(ip, "10.10.0.1");
    ASSERT_EQ(cache->MarkAddress("mark.example", "10.10.0.1", 0), 0);
    ASSERT_EQ(cache->FindFresh("mark.example", ip, nullptr), 0);
    EXPECT_STREQ(ip, "");
    ASSERT_EQ(cache->NextAddress("mark.example", ip, nullptr), 0);
    EXPECT_STREQ(ip, "10.10.0.2");
    EXPECT_EQ(cache->FindFresh("never.example", ip, nullptr), -1);
}

TEST_F(KxHostInfoTest, LastValidAddressKeepsItsOwnVersion) {
    // An IPv6 last valid address comes back with version 2.
    setAddresses("v6valid.example", {"2001:db8::7"});
    char ip[KXW_IP_TEXT_SIZE] = "";
    int version = 0;
    ASSERT_EQ(KXHostInfo::GetHostInfo("v6valid.example", nullptr, ip, &version), 0);
    ASSERT_EQ(KXHostInfo::UpdateValidAddress("v6valid.example", ip, 1), 0);
    forget("v6valid.example");
    advanceSeconds(400);
    ASSERT_EQ(KXHostInfo::GetHostInfo("v6valid.example", nullptr, ip, &version), 0);
    EXPECT_STREQ(ip, "2001:db8::7");
    EXPECT_EQ(version, 2);
}

TEST_F(KxHostInfoTest, SpareChecksAndNop) {
    // The spare pointer is never set: the readiness checks answer -1; Sync and Nop give 0.
    KXHostInfo* cache = KXHostInfo::Get();
    EXPECT_EQ(cache->IsReady(), -1);
    EXPECT_EQ(cache->IsReadyWith(1), -1);
    EXPECT_EQ(cache->Sync(), 0);
    EXPECT_EQ(cache->Nop(), 0);
}

TEST_F(KxHostInfoTest, CredentialsInNamesAreMaskedInTheLog) {
    // A name carrying a password is logged with the password masked.
    char ip[KXW_IP_TEXT_SIZE] = "";
    EXPECT_EQ(KXHostInfo::GetHostInfo("admin:hunter2@cam.example", nullptr, ip, nullptr), -1);
    EXPECT_EQ(countLines("hunter2"), 0);
    EXPECT_EQ(countLines("admin:***@cam.example"), 1);
}

}  // namespace
