// The version check against the management-server peer on the cloud-account path, and the
// installer download against python3 -m http.server, the scripted HTTP peer and
// openssl s_server -WWW.

#include <gtest/gtest.h>

#include <dirent.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "comm/cloud/kxwcloudschema.h"
#include "comm/cloud/kxwcommhlcloud.h"
#include "core/app/zorvaappcontextinternal.h"
#include "core/tasks/platform_tasks_fixture.h"
#include "core/tasks/zorvaversiontasks.h"
#include "peers/servers.h"
#include "support/test_env.h"
#include "util/crypto/kxwmd5.h"
#include "util/queue/kxwexecutor.h"

namespace {

using platformtest::member;
using zorvapeer::Reply;

// The values mirror the SetAppInfo call in accountService (model "pc", version "3.1.0", terminal
// "T-1"), and %20 is the escaped space in "Windows 12". Change one side and the scripted paths no
// longer match the request.
const char kAccountPath[] =
    "/?appType=Zorva_Windows&termID=T-1&ospf=Windows%2012&appVer=3.1.0&model=pc";

// Cases start a task through the C interface with handle(), take the id it hands out, and let
// untilFinal collect the messages posted under that id in c_.seen. Message texts are not in the
// messages themselves; they are looked up with stashed() from the number a final message carries.
class VersionTasksTest : public platformtest::PlatformTaskPeerTest {
protected:
    // Call this before a version check: it starts the scripted TLS peer and points the context's
    // cloud client at its port. ASSERT_* returns only from this helper, so a failure here does not
    // end the calling test.
    void accountService(const std::vector<Reply>& script) {
        peer_ = std::make_unique<zorvapeer::ServerPeer>(script, coretest::cloudCerts().service);
        ASSERT_TRUE(peer_->started());
        auto schema = std::make_unique<CommConfig>();
        ASSERT_EQ(0, CommConfigLoadFromText(schema.get(), commschema::cloudAccountSchema(),
                                            commschema::cloudAccountMessages()));
        // The client is built from schema.get() before the next statement moves the schema into
        // the context. With the two swapped, get() would yield null. The move changes the owner,
        // not the address of the CommConfig.
        c_.context.SetCloudComm(
            std::make_unique<KXWCOMMHLCLOUD>(schema.get(), "localhost", peer_->port()));
        c_.context.SetSchema(ZORVA_SCHEMA_CLOUD_ACCOUNT, std::move(schema));
        ASSERT_EQ(0, c_.context.SetAppInfo("pc", "12", "12", "Zorva", "3.1.0", "310", "T-1",
                                           nullptr, nullptr));
    }
    // The messages of a request on queue 0, up to its first one that is not progress.
    std::vector<coretest::Broadcast> untilFinal(uint32_t id, int timeoutMs = 60000) {
        std::vector<coretest::Broadcast> mine;
        const bool ended = testenv::eventually(
            [&] {
                // Each poll scans c_.seen again from its start, so what the previous poll gathered
                // must go or progress messages would appear twice.
                mine.clear();
                // Held for one scan only and released on return, so new messages can be added
                // between polls.
                std::lock_guard<std::mutex> guard(c_.lock);
                for (const coretest::Broadcast& b : c_.seen) {
                    if (b.id == static_cast<int32_t>(id)) {
                        mine.push_back(b);
                        if (b.code != ZORVA_DOWNLOAD_PROGRESS) {
                            return true;
                        }
                    }
                }
                return false;
            },
            timeoutMs);
        EXPECT_TRUE(ended) << "no final message for " << id;
        return mine;
    }
    // Takes 64 bits because version checks pass the message's value and downloads pass its
    // value64; the id itself is narrowed to 32 bits.
    std::string stashed(int64_t id) { return stashText(static_cast<int32_t>(id)); }
};

// A reply fills the newest-version record (text 99); the request names the platform "WINDOWS";
// the service's "no such application" (-23001) reads "当前已是最新版本".
TEST_F(VersionTasksTest, VersionCheck) {
    accountService(
        {Reply(kAccountPath,
               R"({"error_code":0,"result":{"versionCode":320,"versionName":"3.2.0",)"
               R"("versionLog":"fixes","appUrl":"https://localhost/Setup_320.bin","size":"4096",)"
               R"("upgradeLevel":2,"md5":"0123456789abcdef0123456789abcdef"}})",
               {}, "com.zorva.one"),
         Reply(kAccountPath, R"({"error_code":-23001,"result":{}})", {}, "com.zorva.two")});
    // Runs one check to its end before returning, so the two calls below reach the peer one after
    // the other, in the order of the script. The 310 passed here is the currentVersionCode looked
    // for in the request.
    auto check = [&](const char* package) {
        uint32_t id = 0;
        EXPECT_EQ(0, ZorvaAppCheckAppVersion(handle(), &id, package, 310));
        return untilFinal(id).back();
    };
    const coretest::Broadcast found = check("com.zorva.one");
    EXPECT_EQ(0, found.code);
    EXPECT_EQ("检查更新信息成功", stashed(found.value));
    const ZorvaNewestVersion* record = ZorvaAppGetVersionInfo(handle());
    EXPECT_EQ(320, record->iVersionCode);
    EXPECT_STREQ("3.2.0", record->szVersionName);
    EXPECT_STREQ("https://localhost/Setup_320.bin", record->szAppUrl);
    // The service sends size as the JSON string "4096", while versionCode is a plain number; both
    // must come out as integers in the record.
    EXPECT_EQ(4096, record->llSize);
    EXPECT_EQ(2, record->iUpgradeLevel);
    EXPECT_STREQ("0123456789abcdef0123456789abcdef", record->szMd5);

    const coretest::Broadcast newest = check("com.zorva.two");
    // The code is the general peer error, not the service's own -23001; that number shows only
    // through the text chosen for it.
    EXPECT_EQ(ZORVA_EC_PEER_ERROR, newest.code);
    EXPECT_EQ("当前已是最新版本", stashed(newest.value));

    const auto seen = peer_->requests();
    // Exactly one request per check: a repeated or additional call would make this fail.
    ASSERT_EQ(2u, seen.size());
    // The expectations below search params as raw JSON text, so they depend on its spacing:
    // "platform":"WINDOWS" has no blank after the colon.
    const std::string params = member(seen[0].body, "params");
    EXPECT_NE(std::string::npos, params.find(R"("platform":"WINDOWS")")) << params;
    EXPECT_NE(std::string::npos, params.find(R"("currentVersionCode":310)")) << params;
}

std::string md5Of(const std::string& data) {
    // 32 hex digits and the terminating zero.
    char hex[33] = {};
    KXWMd5Hex(data.data(), static_cast<int>(data.size()), hex);
    return hex;
}
std::string upper(std::string text) {
    for (char& c : text) {
        // The cast to unsigned char is needed because toupper is undefined for negative values
        // other than EOF, which a signed char can hold.
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    return text;
}
// Names come in readdir order, unsorted. A directory that cannot be opened gives an empty list,
// just like an empty one.
std::vector<std::string> filesIn(const std::string& dir) {
    std::vector<std::string> names;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d)) {
            if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") {
                names.push_back(e->d_name);
            }
        }
        closedir(d);
    }
    return names;
}

// Gives each case three fresh directories: serve_ is the web root, target_ receives the finished
// installer and temp_ the partial one. Cases start their own server on serve_, download, then
// compare the messages and the contents of both other directories.
class DownloadTest : public VersionTasksTest {
protected:
    void SetUp() override {
        VersionTasksTest::SetUp();
        serve_ = testenv::makeTempDir("instsrv");
        target_ = testenv::makeTempDir("insttarget");
        temp_ = testenv::makeTempDir("insttemp");
        payload_.resize(300000);
        for (size_t i = 0; i < payload_.size(); ++i) {
            // The pattern runs 7, 38, 69 and so on, and repeats every 251 bytes. As 251 is an odd
            // prime, losing or doubling a block of a power-of-two size shifts the pattern and
            // changes the content.
            payload_[i] = static_cast<char>((i * 31 + 7) % 251);
        }
        // The temporary stream is closed at the end of this statement, so the file is complete
        // before a server reads it.
        std::ofstream(serve_ + "/Setup_320.bin", std::ios::binary) << payload_;
    }
    // Starting must succeed even for a URL that will be refused; the refusal arrives as a final
    // message. A null md5 is passed on as it is, for the case without a digest.
    std::vector<coretest::Broadcast> download(const std::string& url, const char* md5) {
        uint32_t id = 0;
        EXPECT_EQ(0, ZorvaAppNewestVersionDownload(handle(), &id, url.c_str(), target_.c_str(),
                                                   temp_.c_str(), md5));
        return untilFinal(id);
    }
    std::string target() { return testenv::readFile(target_ + "/Setup_320.bin"); }

    std::string serve_, target_, temp_;
    std::string payload_;
};

// The cases against python3 -m http.server: names that are not plain names, a missing file, a
// good upper-case digest (an existing target is replaced), a wrong digest and none at all.
TEST_F(DownloadTest, AgainstPythonHttpServer) {
    peers::Process server;
    int port = 0;
    ASSERT_TRUE(peers::startPythonHttpServer(&server, serve_, &port));
    const std::string base = "http://127.0.0.1:" + std::to_string(port);
    // Stands in the target's place so that a failed download can be shown to leave an existing
    // installer untouched.
    std::ofstream(target_ + "/Setup_320.bin") << "old installer";
    const std::string good = upper(md5Of(payload_));
    // final is the code of the last message (181 done, 182 failed) and code is the value it
    // carries. replaced tells whether the target must hold the payload or still "old installer".
    struct Row {
        const char* name;
        std::string url;
        std::string md5;  // "-": none
        int final;
        int code;
        const char* text;
        bool replaced;
    };
    // The successful row has to stay last: it overwrites "old installer", which the rows before it
    // expect to find unchanged.
    const Row rows[] = {
        {"trailing slash", base + "/", good, 182, ZORVA_DOWNLOAD_FILE, "下载异常", false},
        {"dot dot", base + "/a/..", good, 182, ZORVA_DOWNLOAD_FILE, "下载异常", false},
        {"404", base + "/missing.bin", good, 182, ZORVA_DOWNLOAD_NETWORK, "网络异常,下载失败",
         false},
        {"wrong digest", base + "/Setup_320.bin", std::string(32, '0'), 182, ZORVA_DOWNLOAD_DIGEST,
         "升级文件MD5校验不通过，下载失败", false},
        {"no digest", base + "/Setup_320.bin", "-", 182, ZORVA_DOWNLOAD_DIGEST,
         "升级文件MD5校验不通过，下载失败", false},
        {"upper-case digest", base + "/Setup_320.bin", good, 181, 0, "下载成功", true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // A std::string cannot hold null, so "-" stands for no digest and is turned into a null
        // pointer here.
        const auto got = download(row.url, row.md5 == "-" ? nullptr : row.md5.c_str());
        ASSERT_FALSE(got.empty());
        EXPECT_EQ(row.final, got.back().code);
        EXPECT_EQ(row.code, got.back().value);
        EXPECT_EQ(row.text, stashed(got.back().value64));
        EXPECT_TRUE(filesIn(temp_).empty());
        EXPECT_EQ(row.replaced ? payload_ : "old installer", target());
        // The target directory must hold this one name and nothing else, so a partial file left
        // beside it would show up too.
        EXPECT_EQ((std::vector<std::string>{"Setup_320.bin"}), filesIn(target_));
        if (row.name == std::string("trailing slash")) {
            // Refused at the first pass: nothing was asked of the server.
            EXPECT_EQ(1u, got.size());
        }
        if (row.final == 181) {
            // Progress up to 100, each percentage once, in order.
            ASSERT_GE(got.size(), 3u);
            EXPECT_EQ(ZORVA_DOWNLOAD_PROGRESS, got.front().code);
            // Stops before the last element, which is the final message. With progress 0, 50, 100
            // and then 181, i takes 1 and 2, and got[size - 2] below is the 100.
            for (size_t i = 1; i + 1 < got.size(); ++i) {
                EXPECT_EQ(ZORVA_DOWNLOAD_PROGRESS, got[i].code);
                EXPECT_GT(got[i].value, got[i - 1].value);
            }
            EXPECT_EQ(100, got[got.size() - 2].value);
            char name[ZORVA_PATH_SIZE] = {};
            ASSERT_EQ(0, ZorvaAppGetDownloadedInstallerPath(handle(), name));
            // The call yields the bare file name, without the target directory.
            EXPECT_STREQ("Setup_320.bin", name);
        }
    }
}

// An installer of 24 MiB, many times the bytes the digest thread may have waiting, arrives whole
// and checked, with every percentage once; a single wrong bit in it is refused as a digest
// mismatch.
TEST_F(DownloadTest, LargeInstallerAgainstPythonHttpServer) {
    std::string large(24u << 20, '\0');
    for (size_t i = 0; i < large.size(); ++i) {
        // i * 131 alone repeats every 256 bytes, so blocks of 4096 would all be equal. Adding i /
        // 4099 makes them differ: offset 0 holds 0 and offset 8192 holds 1, so lost or swapped
        // blocks change the digest.
        large[i] = static_cast<char>((i * 131 + i / 4099) % 256);
    }
    // Replaces the small payload written by SetUp under the same name.
    std::ofstream(serve_ + "/Setup_320.bin", std::ios::binary) << large;
    peers::Process server;
    int port = 0;
    ASSERT_TRUE(peers::startPythonHttpServer(&server, serve_, &port));
    const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/Setup_320.bin";
    const std::string good = md5Of(large);
    std::string flipped = large;
    // The bit is flipped in a copy used only for its digest. The served file stays the same in
    // both rows, and the expected digest is what differs from it.
    flipped[large.size() / 2 + 12345] ^= 0x10;
    const std::string wrong = md5Of(flipped);
    struct Row {
        const char* name;
        const std::string* md5;
        int final;
    };
    const Row rows[] = {{"good digest", &good, ZORVA_DOWNLOAD_DONE},
                        {"digest of other bytes", &wrong, ZORVA_DOWNLOAD_FAILED}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const auto got = download(url, row.md5->c_str());
        ASSERT_GE(got.size(), 2u);
        EXPECT_EQ(row.final, got.back().code);
        EXPECT_TRUE(filesIn(temp_).empty());
        if (row.final == ZORVA_DOWNLOAD_DONE) {
            // Compared with == inside EXPECT_TRUE because EXPECT_EQ would print both 24 MiB
            // strings on a mismatch.
            EXPECT_TRUE(target() == large) << "the target differs from the served file";
            // 101 progress messages, 0 to 100, plus the final one; the message at index i must
            // therefore carry the percentage i.
            ASSERT_EQ(102u, got.size());
            for (size_t i = 0; i + 1 < got.size(); ++i) {
                EXPECT_EQ(ZORVA_DOWNLOAD_PROGRESS, got[i].code);
                EXPECT_EQ(static_cast<int>(i), got[i].value);
            }
        } else {
            EXPECT_EQ(ZORVA_DOWNLOAD_DIGEST, got.back().value);
            EXPECT_EQ("升级文件MD5校验不通过，下载失败", stashed(got.back().value64));
        }
    }
}

// A body without Content-Length posts progress 0 only, then 181.
TEST_F(DownloadTest, WithoutLengthOnlyZeroProgress) {
    peers::Process peer;
    int port = 0;
    ASSERT_TRUE(peers::startPythonPeer(&peer, "http_peer.py", {"--root", serve_}, &port));
    uint32_t id = 0;
    // The digest is that of the body the peer sends for /close, and the target takes its name,
    // "close", from the last part of the URL.
    ASSERT_EQ(0, ZorvaAppNewestVersionDownload(
                     handle(), &id, ("http://127.0.0.1:" + std::to_string(port) + "/close").c_str(),
                     target_.c_str(), temp_.c_str(), md5Of("first second third").c_str()));
    const auto got = untilFinal(id);
    ASSERT_EQ(2u, got.size());
    EXPECT_EQ(ZORVA_DOWNLOAD_PROGRESS, got[0].code);
    EXPECT_EQ(0, got[0].value);
    EXPECT_EQ(ZORVA_DOWNLOAD_DONE, got[1].code);
    EXPECT_EQ("first second third", testenv::readFile(target_ + "/close"));
}

// A cancelled download ends with 182/194 "下载已取消" and leaves no temporary file.
TEST_F(DownloadTest, CancelEndsWithItsText) {
    peers::Process peer;
    int port = 0;
    ASSERT_TRUE(peers::startPythonPeer(&peer, "http_peer.py", {"--root", serve_}, &port));
    uint32_t id = 0;
    ASSERT_EQ(0, ZorvaAppNewestVersionDownload(
                     handle(), &id,
                     ("http://127.0.0.1:" + std::to_string(port) + "/hostile/endless").c_str(),
                     target_.c_str(), temp_.c_str(), md5Of("x").c_str()));
    // A file in temp_ shows that the transfer is under way, so the cancel meets a running download
    // and the later check for an empty temp_ has something to prove.
    ASSERT_TRUE(testenv::eventually([&] { return !filesIn(temp_).empty(); }, 30000));
    ASSERT_EQ(0, c_.context.GetExecutor()->CancelTask(id, 1));
    const auto got = untilFinal(id);
    EXPECT_EQ(ZORVA_DOWNLOAD_FAILED, got.back().code);
    EXPECT_EQ(ZORVA_DOWNLOAD_CANCELED, got.back().value);
    EXPECT_EQ("下载已取消", stashed(got.back().value64));
    EXPECT_TRUE(filesIn(temp_).empty());
    EXPECT_TRUE(filesIn(target_).empty());
}

// Over HTTPS (openssl s_server -WWW): a certificate chained to a trusted root for this host
// downloads; one for another host fails, with no target and no temporary file left.
TEST_F(DownloadTest, HttpsVerifiesTheHostName) {
    peers::OpensslPki pki("instpki");
    peers::CertFiles other;
    // Signed by the same root as the good certificate but naming other.test, so the host name is
    // what sets the second run apart from the first.
    ASSERT_TRUE(pki.makeLeaf("other", coretest::cloudCerts().root, "DNS:other.test", &other));
    const std::string md5 = md5Of(payload_);
    {
        // The inner scope ends this server's lifetime before the second one is started.
        peers::Process server;
        int port = 0;
        ASSERT_TRUE(peers::startOpensslServer(&server, coretest::cloudCerts().service, {"-WWW"},
                                              serve_, &port));
        const auto got =
            download("https://localhost:" + std::to_string(port) + "/Setup_320.bin", md5.c_str());
        EXPECT_EQ(ZORVA_DOWNLOAD_DONE, got.back().code);
        EXPECT_EQ(payload_, target());
    }
    // Removes the first run's installer so that an empty target_ at the end proves the second run
    // wrote nothing. The assertion also fails if the file was not there.
    ASSERT_EQ(0, std::remove((target_ + "/Setup_320.bin").c_str()));
    peers::Process server;
    int port = 0;
    ASSERT_TRUE(peers::startOpensslServer(&server, other, {"-WWW"}, serve_, &port));
    const auto got =
        download("https://localhost:" + std::to_string(port) + "/Setup_320.bin", md5.c_str());
    EXPECT_EQ(ZORVA_DOWNLOAD_FAILED, got.back().code);
    EXPECT_TRUE(filesIn(target_).empty());
    EXPECT_TRUE(filesIn(temp_).empty());
}

// Downloads of the same file started in different seconds use different temporary names.
TEST(NewestVersionDownloadTask, TemporaryNamesCarryTheSecond) {
    // The tasks are only constructed, not run, so null is enough for the first two arguments; both
    // paths are already set by the constructor.
    ZorvaNewestVersionDownloadTask first(nullptr, nullptr, "http://h/Setup.bin", "/t", "/tmp/x",
                                         "ab");
    const int64_t started = static_cast<int64_t>(std::time(nullptr));
    // The first task was built no later than the second stored in started. Leaving the loop means
    // the clock has moved on, so the second task is certain to see another second.
    while (static_cast<int64_t>(std::time(nullptr)) == started) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // Both directories now end in a slash, unlike above; the target must still be "/t/Setup.bin",
    // with no doubled slash.
    ZorvaNewestVersionDownloadTask second(nullptr, nullptr, "http://h/Setup.bin", "/t/", "/tmp/x/",
                                          "ab");
    EXPECT_STRNE(first.szTempPath, second.szTempPath);
    // rfind with position 0 can match only at the start, so this is a prefix test: the temporary
    // name begins with the file name and may go on after it.
    EXPECT_EQ(0, std::string(first.szTempPath).rfind("/tmp/x/Setup.bin", 0));
    EXPECT_STREQ("/t/Setup.bin", first.szTargetPath);
    EXPECT_STREQ("/t/Setup.bin", second.szTargetPath);
}

}  // namespace
