#include "util/store/kxnvram.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <cstring>
#include <memory>
#include <string>

#include "support/test_env.h"

namespace {

class KxNvramTest : public testing::Test {
protected:
    void SetUp() override {
        path_ = testenv::makeTempDir("nvram") + "/config.db";
        KXNvramReset(&nvram_);
        ASSERT_EQ(KXNvramOpen(&nvram_, path_.c_str()), 0);
    }
    void TearDown() override {
        EXPECT_EQ(KXNvramClose(&nvram_), 0);
        KXNvramDestroy(&nvram_);
    }

    // The text stored under a full key, as it lies in the table.
    std::string raw(const char* fullKey) {
        char buffer[512] = {};
        EXPECT_EQ(KXSqliteGetString(buffer, sizeof(buffer), fullKey, &nvram_.store), 0) << fullKey;
        return buffer;
    }

    std::string path_;
    KXNvram nvram_{};
};

TEST_F(KxNvramTest, AbsentKeyLeavesOutput) {
    // Reading a key that was never written gives -1 and leaves the output as it was.
    int32_t i = 5;
    int64_t l = 6;
    uint64_t u = 7;
    char s[8] = "keep";
    EXPECT_EQ(KXNvramGetInt(&nvram_, &i, "/none"), -1);
    EXPECT_EQ(KXNvramGetLong(&nvram_, &l, "/none"), -1);
    EXPECT_EQ(KXNvramGetULong(&nvram_, &u, "/none"), -1);
    EXPECT_EQ(KXNvramGetString(&nvram_, s, sizeof(s), "/none"), -1);
    EXPECT_EQ(i, 5);
    EXPECT_EQ(l, 6);
    EXPECT_EQ(u, 7u);
    EXPECT_STREQ(s, "keep");
    EXPECT_EQ(KXNvramExists(&nvram_, "/none"), 0);
}

TEST_F(KxNvramTest, PrefixKeysAreBothKept) {
    // A key that is a prefix of another, in either write order, is written and read exactly.
    struct Case {
        const char* first;
        const char* second;
    };
    for (const Case& c : {Case{"/a", "/ab"}, Case{"/cd", "/c"}, Case{"/x_y", "/xzy"},
                          Case{"/Key", "/key"}, Case{"/p%", "/p%q"}}) {
        ASSERT_EQ(KXNvramSetInt(&nvram_, 1, c.first), 0) << c.first;
        ASSERT_EQ(KXNvramSetInt(&nvram_, 2, c.second), 0) << c.second;
        ASSERT_EQ(KXNvramSetString(&nvram_, "first", c.first), 0) << c.first;
        ASSERT_EQ(KXNvramSetString(&nvram_, "second", c.second), 0) << c.second;
        // Written again: updates, not a failed insert.
        ASSERT_EQ(KXNvramSetInt(&nvram_, 11, c.first), 0) << c.first;
        ASSERT_EQ(KXNvramSetInt(&nvram_, 12, c.second), 0) << c.second;
        int32_t v1 = 0, v2 = 0;
        char s1[16] = {}, s2[16] = {};
        EXPECT_EQ(KXNvramGetInt(&nvram_, &v1, c.first), 0);
        EXPECT_EQ(KXNvramGetInt(&nvram_, &v2, c.second), 0);
        EXPECT_EQ(KXNvramGetString(&nvram_, s1, sizeof(s1), c.first), 0);
        EXPECT_EQ(KXNvramGetString(&nvram_, s2, sizeof(s2), c.second), 0);
        EXPECT_EQ(v1, 11) << c.first;
        EXPECT_EQ(v2, 12) << c.second;
        EXPECT_STREQ(s1, "first") << c.first;
        EXPECT_STREQ(s2, "second") << c.second;
    }
}

TEST_F(KxNvramTest, IntWrittenTwiceUpdates) {
    // The second write of a key replaces the value; other columns of the row stay.
    ASSERT_EQ(KXNvramSetString(&nvram_, "name", "/dev/1"), 0);
    ASSERT_EQ(KXNvramSetInt(&nvram_, 1, "/dev/1"), 0);
    ASSERT_EQ(KXNvramSetInt(&nvram_, 2, "/dev/1"), 0);
    int32_t v = 0;
    ASSERT_EQ(KXNvramGetInt(&nvram_, &v, "/dev/1"), 0);
    EXPECT_EQ(v, 2);
    char s[8] = {};
    ASSERT_EQ(KXNvramGetString(&nvram_, s, sizeof(s), "/dev/1"), 0);
    EXPECT_STREQ(s, "name");
    ASSERT_EQ(KXNvramSetLong(&nvram_, INT64_MIN, "/big"), 0);
    ASSERT_EQ(KXNvramSetLong(&nvram_, 9007199254740993LL, "/big"), 0);
    int64_t l = 0;
    ASSERT_EQ(KXNvramGetLong(&nvram_, &l, "/big"), 0);
    EXPECT_EQ(l, 9007199254740993LL);
    ASSERT_EQ(KXNvramSetULong(&nvram_, UINT64_MAX, "/ubig"), 0);
    uint64_t u = 0;
    ASSERT_EQ(KXNvramGetULong(&nvram_, &u, "/ubig"), 0);
    EXPECT_EQ(u, UINT64_MAX);
}

TEST_F(KxNvramTest, StringLimits) {
    // A 511-character path (the longest configuration text) round-trips; 512 characters are
    // refused and leave nothing behind; longer stored texts are read cut with 1.
    std::string path = "/home/user";
    while (path.size() < 511) {
        path += "/folder" + std::to_string(path.size());
    }
    path.resize(511);
    EXPECT_EQ(KXNvramSetString(&nvram_, path.c_str(), "/downloadLocalPath"), 0);
    char read[KX_NVRAM_STRING_WORK_SIZE];
    EXPECT_EQ(KXNvramGetString(&nvram_, read, sizeof(read), "/downloadLocalPath"), 0);
    EXPECT_EQ(std::string(read), path);
    EXPECT_EQ(raw("downloadLocalPath"), path);
    std::string over(512, 'b');
    EXPECT_EQ(KXNvramSetString(&nvram_, over.c_str(), "/downloadLocalPath"), -1);
    EXPECT_EQ(KXNvramGetString(&nvram_, read, sizeof(read), "/downloadLocalPath"), 0);
    EXPECT_EQ(std::string(read), path);
    EXPECT_EQ(KXNvramSetString(&nvram_, over.c_str(), "/s512"), -1);
    EXPECT_EQ(KXNvramExists(&nvram_, "/s512"), 0);
    EXPECT_EQ(KXNvramSetString(&nvram_, nullptr, "/null"), -1);

    // A 600-character text (written below the front end) read into 173 bytes.
    std::string text600(600, 'c');
    ASSERT_EQ(KXSqliteWriteString(text600.c_str(), "s600", &nvram_.store), 0);
    char buffer[173];
    EXPECT_EQ(KXNvramGetString(&nvram_, buffer, sizeof(buffer), "/s600"), 1);
    EXPECT_EQ(std::string(buffer), std::string(172, 'c'));
}

TEST_F(KxNvramTest, QuotesAreStoredUnchanged) {
    // Values and keys holding single quotes (and SQL-looking text) come back as written.
    const char* values[] = {"it's", "''", "'); DROP TABLE KXNVRAM; --", "a\"b\\c", ""};
    for (const char* value : values) {
        ASSERT_EQ(KXNvramSetString(&nvram_, value, "/o'key"), 0) << value;
        char out[64] = "x";
        ASSERT_EQ(KXNvramGetString(&nvram_, out, sizeof(out), "/o'key"), 0);
        EXPECT_STREQ(out, value);
        EXPECT_EQ(raw("o'key"), value);
    }
    EXPECT_EQ(KXNvramExists(&nvram_, "/o'key"), 1);
}

TEST_F(KxNvramTest, ExistsCountsKeyAndLongerKeys) {
    // Exists counts the key and every longer key beginning with it, and nothing else.
    for (const char* key : {"/cam", "/cam/1", "/cam/2", "/camera", "/Cam/3", "/ca_/4"}) {
        ASSERT_EQ(KXNvramSetInt(&nvram_, 1, key), 0);
    }
    EXPECT_EQ(KXNvramExists(&nvram_, "/cam"), 4);
    EXPECT_EQ(KXNvramExists(&nvram_, "/cam/"), 2);
    EXPECT_EQ(KXNvramExists(&nvram_, "/ca_"), 1);
    EXPECT_EQ(KXNvramDeleteByPrefix(&nvram_, "/cam/"), 0);
    EXPECT_EQ(KXNvramExists(&nvram_, "/cam"), 2);
    int32_t count = 0;
    EXPECT_EQ(KXNvramCountMatching(&nvram_, &count, "am", "era"), 0);
    EXPECT_EQ(count, 1);
}

TEST_F(KxNvramTest, KeysUnderTheDirectory) {
    // Relative keys go under the directory; a leading '/' bypasses it; long keys are refused.
    EXPECT_EQ(KXNvramMakeKey(&nvram_, "/abs/key"), 0);
    EXPECT_STREQ(nvram_.fullKey, "abs/key");
    EXPECT_EQ(KXNvramMakeKey(&nvram_, "rel"), 0);
    EXPECT_STREQ(nvram_.fullKey, "rel");
    ASSERT_EQ(KXNvramSetDir(&nvram_, "app"), 0);
    ASSERT_EQ(KXNvramAppendDir(&nvram_, "ui"), 0);
    EXPECT_STREQ(nvram_.directory, "app/ui");
    EXPECT_EQ(KXNvramMakeKey(&nvram_, "width"), 0);
    EXPECT_STREQ(nvram_.fullKey, "app/ui/width");
    ASSERT_EQ(KXNvramSetInt(&nvram_, 800, "width"), 0);
    int32_t v = 0;
    EXPECT_EQ(KXNvramGetInt(&nvram_, &v, "/app/ui/width"), 0);
    EXPECT_EQ(v, 800);
    ASSERT_EQ(KXNvramClearDir(&nvram_), 0);
    EXPECT_EQ(KXNvramGetInt(&nvram_, &v, "width"), -1);

    std::string key127 = "/" + std::string(127, 'k');
    std::string key128 = "/" + std::string(128, 'k');
    EXPECT_EQ(KXNvramSetInt(&nvram_, 1, key127.c_str()), 0);
    EXPECT_EQ(KXNvramSetInt(&nvram_, 1, key128.c_str()), -1);
    EXPECT_EQ(KXNvramExists(&nvram_, key128.c_str()), -1);
    EXPECT_EQ(KXNvramExists(&nvram_, key127.substr(0, 100).c_str()), 1);
    EXPECT_EQ(KXNvramMakeKey(&nvram_, key128.c_str()), -1);
    EXPECT_EQ(KXNvramSetDir(&nvram_, std::string(128, 'd').c_str()), -1);
    ASSERT_EQ(KXNvramSetDir(&nvram_, std::string(120, 'd').c_str()), 0);
    EXPECT_EQ(KXNvramAppendDir(&nvram_, "toolong"), -1);
    EXPECT_EQ(std::string(nvram_.directory), std::string(120, 'd'));
}

TEST(KxNvramMapTest, MapResult) {
    // Store results map to 0 (done), 1 (cut) and -1 (anything else).
    struct Case {
        int in;
        int out;
    };
    for (const Case& c : {Case{0, 0}, Case{-2, 1}, Case{-1, -1}, Case{1, -1}, Case{-3, -1}}) {
        EXPECT_EQ(KXNvramMapResult(c.in), c.out) << c.in;
    }
}

TEST(KxNvramLifecycleTest, ReopenAndFailures) {
    // A database whose table already has the blob column opens again; a bad file does not.
    std::string dir = testenv::makeTempDir("nvramlife");
    std::string path = dir + "/a.db";
    KXNvram nvram;
    KXNvramReset(&nvram);
    ASSERT_EQ(KXNvramOpen(&nvram, path.c_str()), 0);
    ASSERT_EQ(KXNvramSetInt(&nvram, 3, "DownloadListDAOVersion"), 0);
    ASSERT_EQ(KXNvramClose(&nvram), 0);
    ASSERT_EQ(KXNvramOpen(&nvram, path.c_str()), 0);
    int32_t v = 0;
    EXPECT_EQ(KXNvramGetInt(&nvram, &v, "DownloadListDAOVersion"), 0);
    EXPECT_EQ(v, 3);
    ASSERT_EQ(KXNvramClose(&nvram), 0);
    KXNvramDestroy(&nvram);

    KXNvram bad;
    KXNvramReset(&bad);
    EXPECT_EQ(KXNvramOpen(&bad, (dir + "/missing/x.db").c_str()), -1);
    EXPECT_EQ(KXNvramSetInt(&bad, 1, "k"), -1);
    EXPECT_EQ(KXNvramClose(&bad), 0);
}

TEST_F(KxNvramTest, ArraysSeriesAndBlobs) {
    // The array, series and blob forms go through the directory like single keys.
    ASSERT_EQ(KXNvramSetDir(&nvram_, "grp"), 0);
    const char* keys[] = {"a", "b", "/abs"};
    const int32_t ints[] = {1, 2, 3};
    ASSERT_EQ(KXNvramSetIntArray(&nvram_, ints, keys, 3), 0);
    int32_t v = 0;
    EXPECT_EQ(KXSqliteGetInt(&v, "grp/b", &nvram_.store), 0);
    EXPECT_EQ(v, 2);
    EXPECT_EQ(KXSqliteGetInt(&v, "abs", &nvram_.store), 0);
    int32_t values[3] = {};
    int32_t indexes[3] = {};
    EXPECT_EQ(KXNvramGetIntArray(&nvram_, values, indexes, keys, 3), 3);
    EXPECT_EQ(values[2], 3);
    const int64_t longs[] = {INT64_MIN, 0, INT64_MAX};
    ASSERT_EQ(KXNvramSetLongArray(&nvram_, longs, keys, 3), 0);
    int64_t longOut[3] = {};
    EXPECT_EQ(KXNvramGetLongArray(&nvram_, longOut, nullptr, keys, 3), 3);
    EXPECT_EQ(longOut[0], INT64_MIN);

    const char* texts[] = {"x'", "y", "z"};
    ASSERT_EQ(KXNvramSetStringArray(&nvram_, texts, keys, 3), 0);
    KXSqliteStringSlot slots[3] = {};
    EXPECT_EQ(KXNvramGetStringArray(&nvram_, slots, indexes, keys, 3), 3);
    EXPECT_STREQ(slots[0], "x'");
    // An item too long for its 173-byte work buffer fails alone.
    std::string tooLong(173, 'L');
    const char* mixed[] = {"ok", tooLong.c_str(), "fine"};
    EXPECT_EQ(KXNvramSetStringArray(&nvram_, mixed, keys, 3), -1);
    EXPECT_EQ(KXNvramGetStringArray(&nvram_, slots, indexes, keys, 3), 3);
    EXPECT_STREQ(slots[0], "ok");
    EXPECT_STREQ(slots[1], "y");
    EXPECT_STREQ(slots[2], "fine");

    const char* series[] = {"s0", "s1"};
    ASSERT_EQ(KXNvramSetStringSeries(&nvram_, series, "dev/", "name", 2), 0);
    EXPECT_EQ(KXSqliteGetString(slots[0], KX_SQLITE_STRING_SLOT, "grp/dev/1/name", &nvram_.store),
              0);
    EXPECT_STREQ(slots[0], "s1");
    EXPECT_EQ(KXNvramGetStringSeries(&nvram_, slots, indexes, "dev/", "name", 3), 2);
    EXPECT_STREQ(slots[1], "s1");
    EXPECT_EQ(indexes[1], 1);
    int32_t seriesInts[3] = {};
    EXPECT_EQ(KXNvramGetIntSeries(&nvram_, seriesInts, nullptr, "dev/", "name", 3), 2);
    int64_t seriesLongs[3] = {};
    EXPECT_EQ(KXNvramGetLongSeries(&nvram_, seriesLongs, nullptr, "dev/", "name", 3), 2);

    const unsigned char blob[] = {1, 0, 2};
    ASSERT_EQ(KXNvramSetBlob(&nvram_, blob, sizeof(blob), "blob"), 0);
    unsigned char out[3] = {};
    ASSERT_EQ(KXNvramGetBlob(&nvram_, out, sizeof(out), "blob"), 0);
    EXPECT_EQ(std::memcmp(out, blob, 3), 0);
    const void* items[] = {blob};
    const int lengths[] = {2};
    const char* blobKeys[] = {"blob2"};
    ASSERT_EQ(KXNvramSetBlobArray(&nvram_, items, lengths, blobKeys, 1), 0);
    EXPECT_EQ(KXSqliteGetBlob(out, sizeof(out), "grp/blob2", &nvram_.store), 0);
}

// ---- rules ----

struct KeyPair {
    std::string publicPem;
    std::string privatePem;
};

std::string bioText(BIO* bio) {
    char* data = nullptr;
    long length = BIO_get_mem_data(bio, &data);
    return std::string(data, static_cast<size_t>(length));
}

KeyPair makeKeyPair() {
    std::unique_ptr<EVP_PKEY, void (*)(EVP_PKEY*)> key(EVP_RSA_gen(1024), EVP_PKEY_free);
    std::unique_ptr<BIO, int (*)(BIO*)> pub(BIO_new(BIO_s_mem()), BIO_free);
    std::unique_ptr<BIO, int (*)(BIO*)> priv(BIO_new(BIO_s_mem()), BIO_free);
    PEM_write_bio_PUBKEY(pub.get(), key.get());
    PEM_write_bio_PrivateKey(priv.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr);
    return {bioText(pub.get()), bioText(priv.get())};
}

const KeyPair& keyPair() {
    static const KeyPair pair = makeKeyPair();
    return pair;
}

KXNvramRule rule(const char* prefix, const char* substring, int32_t form, int32_t kind) {
    KXNvramRule r{};
    std::snprintf(r.prefix, sizeof(r.prefix), "%s", prefix);
    std::snprintf(r.substring, sizeof(r.substring), "%s", substring);
    r.sourceForm = form;
    r.kind = kind;
    return r;
}

class KxNvramRulesTest : public KxNvramTest {
protected:
    void SetUp() override {
        KxNvramTest::SetUp();
        ASSERT_EQ(KXNvramSetPublicKey(&nvram_, keyPair().publicPem.c_str()), 0);
        ASSERT_EQ(KXNvramSetPrivateKey(&nvram_, keyPair().privatePem.c_str()), 0);
        rules_[0] =
            rule("acct/", "password", KX_NVRAM_SOURCE_SINGLE_KEY, KX_NVRAM_RULE_ENCRYPT_ON_WRITE);
        rules_[1] =
            rule("acct/", "password", KX_NVRAM_SOURCE_SINGLE_KEY, KX_NVRAM_RULE_DECRYPT_ON_READ);
        rules_[2] = rule("dev/", "pwd", KX_NVRAM_SOURCE_SERIES, KX_NVRAM_RULE_ENCRYPT_ON_WRITE);
        rules_[3] = rule("dev/", "pwd", KX_NVRAM_SOURCE_SERIES, KX_NVRAM_RULE_DECRYPT_ON_READ);
        KXNvramRules table{4, rules_};
        ASSERT_EQ(KXNvramSetRules(&nvram_, &table), 0);
    }

    KXNvramRule rules_[4];
};

TEST_F(KxNvramRulesTest, MatchingStringsAreStoredEncrypted) {
    // A key under a kind-1 rule is stored as RSA Base64 text and read back in the clear.
    ASSERT_EQ(KXNvramSetString(&nvram_, "hunter2", "/acct/password"), 0);
    std::string stored = raw("acct/password");
    EXPECT_EQ(stored.size(), 172u);
    EXPECT_EQ(stored.find("hunter2"), std::string::npos);
    char out[32] = {};
    ASSERT_EQ(KXNvramGetString(&nvram_, out, sizeof(out), "/acct/password"), 0);
    EXPECT_STREQ(out, "hunter2");
    // Cut to a small buffer like any text.
    char small[4] = {};
    EXPECT_EQ(KXNvramGetString(&nvram_, small, sizeof(small), "/acct/password"), 1);
    EXPECT_STREQ(small, "hun");
    // Keys outside the rules stay plain.
    ASSERT_EQ(KXNvramSetString(&nvram_, "visible", "/acct/name"), 0);
    EXPECT_EQ(raw("acct/name"), "visible");
}

TEST_F(KxNvramRulesTest, UnencryptableValueIsNotStored) {
    // A value too long for one RSA block is refused rather than stored in the clear.
    std::string value(117, 'p');  // with its terminator one byte over the 117-byte limit
    EXPECT_EQ(KXNvramSetString(&nvram_, value.c_str(), "/acct/password"), -1);
    EXPECT_EQ(KXNvramExists(&nvram_, "/acct/password"), 0);
    std::string fits(116, 'p');
    EXPECT_EQ(KXNvramSetString(&nvram_, fits.c_str(), "/acct/password"), 0);
    char out[128] = {};
    ASSERT_EQ(KXNvramGetString(&nvram_, out, sizeof(out), "/acct/password"), 0);
    EXPECT_EQ(std::string(out), fits);
    // Without a public key nothing under the rule can be written.
    ASSERT_EQ(KXNvramSetPublicKey(&nvram_, ""), 0);
    EXPECT_EQ(KXNvramSetString(&nvram_, "x", "/acct/password2"), -1);
    EXPECT_EQ(KXNvramExists(&nvram_, "/acct/password2"), 0);
}

TEST_F(KxNvramRulesTest, UndecryptableValueReadsAsFailure) {
    // A plain text under a kind-2 rule fails to decrypt: -1 and the buffer untouched.
    ASSERT_EQ(KXSqliteWriteString("not-base64-rsa", "acct/password", &nvram_.store), 0);
    char out[16] = "keep";
    EXPECT_EQ(KXNvramGetString(&nvram_, out, sizeof(out), "/acct/password"), -1);
    EXPECT_STREQ(out, "keep");
}

TEST_F(KxNvramRulesTest, ArraysAndSeriesApplyRulesPerItem) {
    // Each item is encrypted or decrypted by the rule of its own key.
    const char* values[] = {"p0", "p1"};
    ASSERT_EQ(KXNvramSetStringSeries(&nvram_, values, "/dev/", "pwd", 2), 0);
    EXPECT_EQ(raw("dev/1/pwd").size(), 172u);
    KXSqliteStringSlot slots[3] = {};
    int32_t indexes[3] = {};
    EXPECT_EQ(KXNvramGetStringSeries(&nvram_, slots, indexes, "/dev/", "pwd", 3), 2);
    EXPECT_STREQ(slots[0], "p0");
    EXPECT_STREQ(slots[1], "p1");

    const char* keys[] = {"/acct/password", "/acct/name"};
    const char* texts[] = {"secret", "plain"};
    ASSERT_EQ(KXNvramSetStringArray(&nvram_, texts, keys, 2), 0);
    EXPECT_EQ(raw("acct/name"), "plain");
    EXPECT_NE(raw("acct/password"), "secret");
    EXPECT_EQ(KXNvramGetStringArray(&nvram_, slots, indexes, keys, 2), 2);
    EXPECT_STREQ(slots[0], "secret");
    EXPECT_STREQ(slots[1], "plain");

    // An item that no longer decrypts is left out of the result.
    ASSERT_EQ(KXSqliteWriteString("garbage", "acct/password", &nvram_.store), 0);
    EXPECT_EQ(KXNvramGetStringArray(&nvram_, slots, indexes, keys, 2), 1);
    EXPECT_STREQ(slots[0], "plain");
    EXPECT_EQ(indexes[0], 1);
}

TEST_F(KxNvramRulesTest, ReencryptRedoesEveryCoveredValue) {
    // Every value under a kind-2 rule is decrypted and encrypted again to the same plain text.
    // A single-key rule names its key by its prefix.
    rules_[1] =
        rule("acct/password", "", KX_NVRAM_SOURCE_SINGLE_KEY, KX_NVRAM_RULE_DECRYPT_ON_READ);
    ASSERT_EQ(KXNvramSetString(&nvram_, "pw", "/acct/password"), 0);
    const char* values[] = {"a", "b", "c"};
    ASSERT_EQ(KXNvramSetStringSeries(&nvram_, values, "/dev/", "pwd", 3), 0);
    std::string before0 = raw("acct/password");
    std::string before2 = raw("dev/2/pwd");
    ASSERT_EQ(KXNvramReencrypt(&nvram_), 0);
    // PKCS#1 v1.5 padding is random, so new texts differ from the old ones.
    EXPECT_NE(raw("acct/password"), before0);
    EXPECT_NE(raw("dev/2/pwd"), before2);
    char out[16] = {};
    ASSERT_EQ(KXNvramGetString(&nvram_, out, sizeof(out), "/acct/password"), 0);
    EXPECT_STREQ(out, "pw");
    ASSERT_EQ(KXNvramGetString(&nvram_, out, sizeof(out), "/dev/2/pwd"), 0);
    EXPECT_STREQ(out, "c");
    // A covered value that cannot be decrypted makes the walk report failure.
    ASSERT_EQ(KXSqliteWriteString("garbage", "dev/1/pwd", &nvram_.store), 0);
    EXPECT_EQ(KXNvramReencrypt(&nvram_), -1);
    ASSERT_EQ(KXNvramGetString(&nvram_, out, sizeof(out), "/dev/2/pwd"), 0);
    EXPECT_STREQ(out, "c");
}

TEST_F(KxNvramRulesTest, RulesCanBeRemoved) {
    // Without rules the same key is stored in the clear again.
    ASSERT_EQ(KXNvramSetRules(&nvram_, nullptr), 0);
    ASSERT_EQ(KXNvramSetString(&nvram_, "open", "/acct/password"), 0);
    EXPECT_EQ(raw("acct/password"), "open");
    EXPECT_EQ(KXNvramReencrypt(&nvram_), 0);
    EXPECT_EQ(KXNvramSetPublicKey(&nvram_, std::string(640, 'k').c_str()), -1);
    EXPECT_EQ(KXNvramSetPrivateKey(&nvram_, std::string(1280, 'k').c_str()), -1);
}

}  // namespace
