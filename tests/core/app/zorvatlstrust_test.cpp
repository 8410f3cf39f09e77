#include "core/app/zorvatlstrust.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/app/zorvaappcontextinternal.h"
#include "util/net/kxsslcontextstore.h"

namespace {

// The public roots that the system's CA bundle still carries are found by subject; the ones
// Debian 12 dropped are reported missing.
TEST(ZorvaTlsTrustTest, FindsTheRootsTheBundleCarries) {
    struct Case {
        const char* subject;
        bool present;
    } const cases[] = {
        {"Baltimore CyberTrust Root", true},
        {"DigiCert Global Root CA", true},
        {"GlobalSign Root CA", true},
        {"GeoTrust CN RSA CA G1", false},
        {"VeriSign Class 3 Public Primary Certification Authority - G5", false},
        {"VeriSign Class 3 Public Primary Certification Authority", false},
    };
    std::vector<std::string> subjects;
    for (const Case& c : cases) {
        subjects.emplace_back(c.subject);
    }
    std::vector<std::string> pems;
    ASSERT_EQ(3, ZorvaFindSystemRoots("", subjects, &pems));
    ASSERT_EQ(subjects.size(), pems.size());
    for (size_t i = 0; i < subjects.size(); ++i) {
        EXPECT_EQ(cases[i].present, !pems[i].empty()) << subjects[i];
        if (cases[i].present) {
            EXPECT_EQ(0u, pems[i].rfind("-----BEGIN CERTIFICATE-----\n", 0)) << subjects[i];
        }
    }
    EXPECT_EQ(-1, ZorvaFindSystemRoots("/nonexistent/bundle.crt", subjects, &pems));
    EXPECT_EQ(-1, ZorvaFindSystemRoots("", subjects, nullptr));
}

// The public roots of each entry, in registration order.
TEST(ZorvaTlsTrustTest, EntriesNameTheirRoots) {
    using Roots = std::vector<std::string>;
    const Roots expected[ZORVA_TRUST_ENTRY_COUNT] = {
        {"Baltimore CyberTrust Root", "GeoTrust CN RSA CA G1", "DigiCert Global Root CA"},
        {"VeriSign Class 3 Public Primary Certification Authority - G5",
         "VeriSign Class 3 Public Primary Certification Authority"},
        {},
        {},
        {},
        {"GlobalSign Root CA"},
        {"GlobalSign Root CA"},
        {"DigiCert Global Root CA"},
    };
    for (int i = 0; i < ZORVA_TRUST_ENTRY_COUNT; ++i) {
        EXPECT_EQ(expected[i], ZorvaTrustEntryRoots(i)) << i;
    }
    EXPECT_TRUE(ZorvaTrustEntryRoots(8).empty());
}

// With every pattern set, each entry holds its roots from the bundle and its own certificate;
// an entry with neither is left out.
TEST(ZorvaTlsTrustTest, RegistersEntriesWithPatterns) {
    std::vector<std::string> pems;
    ASSERT_EQ(1, ZorvaFindSystemRoots("", {"GlobalSign Root CA"}, &pems));
    const std::string ownCertificate = pems[0];  // any parseable certificate stands in

    const char* patterns[ZORVA_TRUST_ENTRY_COUNT] = {
        "*.regional.test", "*.global.test", "*.mgmt.test", "*.main.test",
        "*.relay.test",    "*.osa.test",    "*.osb.test",  "*.osc.test"};
    struct Case {
        bool withOwn;
        int registered;
        int counts[ZORVA_TRUST_ENTRY_COUNT];
    } const cases[] = {
        {true, 8, {2, 1, 1, 1, 1, 1, 1, 1}},
        {false, 4, {2, -1, -1, -1, -1, 1, 1, 1}},
    };
    for (const Case& c : cases) {
        ZorvaTlsTrustSettings settings;
        for (int i = 0; i < ZORVA_TRUST_ENTRY_COUNT; ++i) {
            settings.patterns[i] = patterns[i];
        }
        if (c.withOwn) {
            for (int i = 1; i <= 4; ++i) {
                settings.ownCertificates[i] = ownCertificate;
            }
        }
        KXSSLContextStore store;
        EXPECT_EQ(c.registered, ZorvaRegisterTrustEntries(&store, settings));
        for (int i = 0; i < ZORVA_TRUST_ENTRY_COUNT; ++i) {
            EXPECT_EQ(c.counts[i], store.GetCertificateCount(patterns[i]))
                << patterns[i] << (c.withOwn ? " with own certificates" : "");
        }
        // Registering again is refused by the store: the patterns are taken.
        EXPECT_EQ(0, ZorvaRegisterTrustEntries(&store, settings));
    }
    EXPECT_EQ(0, ZorvaRegisterTrustEntries(nullptr, ZorvaTlsTrustSettings{}));
}

// The build's settings leave every pattern empty, so the context registers nothing.
TEST(ZorvaTlsTrustTest, DefaultSettingsRegisterNothing) {
    const ZorvaTlsTrustSettings settings = ZorvaTlsTrustSettings::FromBuiltins();
    for (int i = 0; i < ZORVA_TRUST_ENTRY_COUNT; ++i) {
        EXPECT_TRUE(settings.patterns[i].empty()) << i;
        EXPECT_TRUE(settings.ownCertificates[i].empty()) << i;
    }
    ZorvaAppContextInternal context;
    EXPECT_EQ(0, context.GetTrustEntryCount());
}

}  // namespace
