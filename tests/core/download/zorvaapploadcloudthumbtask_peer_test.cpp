// The cloud event snapshot job against the scripted HTTP peer: the HEAD and its headers, the
// GET after a redirect, snapshots already cached under every flag word, oversized answers, and
// a key id with no key service to ask. Pictures are made by ffmpeg and read back by ffprobe.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "core/app/zorvaaccountcontext.h"
#include "core/app/zorvaappcontextinternal.h"
#include "core/download/kxdownloader.h"
#include "core/download/kxfilelist.h"
#include "core/download/key_service_fixture.h"
#include "core/download/zorvaapploadcloudthumbtask.h"
#include "records/zorvaresultmessage.h"
#include "peers/servers.h"
#include "support/test_env.h"
#include "util/crypto/kxwmd5.h"

namespace {

std::string run(const std::string& command) {
    FILE* pipe = popen(command.c_str(), "r");
    std::string out;
    if (pipe == nullptr) {
        return out;
    }
    char buffer[256];
    while (std::fgets(buffer, sizeof(buffer), pipe) != nullptr) {
        out += buffer;
    }
    pclose(pipe);
    return out;
}

struct Outcome {
    int32_t status = -1;
    int32_t code = 0;
    int32_t flag = -1;
    std::string path;
};

class CloudThumbTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(0, KXWMsgQueueInit(1, 0, 256, 512, &queue));
        root = testenv::makeTempDir("snaps");
        work = testenv::makeTempDir("work");
        auto owned = std::make_unique<KXFileList>();
        cache = owned.get();
        ASSERT_EQ(0, cache->Open((work + "/cache").c_str()));
        context.SetFileCache(std::move(owned));
        ASSERT_EQ(0, downloader.Init(
                         6, 500, new ZorvaAppLoadCloudThumbTaskProvider(&context, &queue, cache),
                         &queue));
        ASSERT_EQ(0, downloader.Start(0));
        run("ffmpeg -v error -y -f lavfi -i color=c=red:s=64x48 -frames:v 1 " + root + "/snap.jpg");
        ASSERT_TRUE(KXWPathExists((root + "/snap.jpg").c_str()));
        peerStarted = peers::startPythonPeer(&peer, "http_peer.py", {"--root", root}, &port);
        ASSERT_TRUE(peerStarted);
    }
    void TearDown() override {
        downloader.Exit();
        KXWMsgQueueDestroy(&queue);
    }
    std::string url(const std::string& path) const {
        return "http://127.0.0.1:" + std::to_string(port) + path;
    }
    static ZorvaAppCloudThumbDownloadTaskInfo* info(int32_t id, const std::string& snapshotUrl,
                                                    const char* device, int64_t time) {
        auto* i = new ZorvaAppCloudThumbDownloadTaskInfo();
        i->id = id;
        i->kind = ZORVA_DOWNLOAD_KIND_CLOUD_THUMB;
        std::snprintf(i->key, sizeof(i->key), "%s", snapshotUrl.c_str());
        std::snprintf(i->deviceId, sizeof(i->deviceId), "%s", device);
        i->eventStartTime = time;
        i->pictureFlag = 1;
        return i;
    }
    Outcome submitAndWait(ZorvaAppCloudThumbDownloadTaskInfo* job) {
        for (int k = 0; k < 2; ++k) {
            downloader.Process();
        }
        const int32_t id = job->id;
        auto** array = new KXDOWNLOADTASKINFO* [1] { job };
        Outcome out;
        if (downloader.SubmitTasks(array, 1) != 0) {
            return out;
        }
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < deadline) {
            downloader.Process();
            ZorvaResultMessage m;
            while (KXWMsgQueueGet(&m.msg, 1, &queue) == 0) {
                if (m.msg.iID == id && (m.msg.iParam0 == 5 || m.msg.iParam0 == 6)) {
                    out.status = m.msg.iParam0;
                    out.code = m.msg.iParam0 == 6 ? m.msg.iParam1 : 0;
                    out.flag = m.msg.iParam0 == 5 ? m.msg.iParam1 : -1;
                    out.path.assign(m.data, static_cast<size_t>(m.msg.iDataLen));
                    return out;
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return out;
    }
    std::string requests() const { return testenv::readFile(root + "/requests.log"); }
    std::string cachePathOf(const char* device, int64_t time, int word) {
        const ZorvaCloudSnapshotFlags_s flags{word & 1, (word >> 1) & 1, (word >> 2) & 1};
        char name[ZORVA_CACHE_NAME_SIZE];
        EXPECT_EQ(0, context.MakeCloudSnapshotName(device, time, name, &flags));
        char hex[33];
        KXWMd5Hex(name, static_cast<int>(std::strlen(name)), hex);
        return work + "/cache/" + hex;
    }

    ZorvaAppContextInternal context;
    KXWMsgQueue queue{};
    KXFileList* cache = nullptr;
    KXDOWNLOADER downloader;
    std::string root;
    std::string work;
    peers::Process peer;
    int port = 0;
    bool peerStarted = false;
};

// A HEAD answered with a Content-Length and no body completes at once and carries Accept
// "image/jpeg", "X-Support-Encryption" and "X-Support-Redirect"; the GET brings the picture,
// which lands in the cache under md5 of "cloud_snapshot_<dev>_<user>_<time>_0", result flag 1,
// and ffprobe reads it as mjpeg.
TEST_F(CloudThumbTest, HeadThenGetIntoTheCache) {
    const Outcome got = submitAndWait(info(1, url("/snap/snap.jpg"), "devA", 1700000000123LL));
    ASSERT_EQ(5, got.status) << got.code;
    EXPECT_EQ(1, got.flag);
    EXPECT_EQ(cachePathOf("devA", 1700000000123LL, 0), got.path);
    EXPECT_TRUE(testenv::readFile(got.path) == testenv::readFile(root + "/snap.jpg"));
    EXPECT_EQ("mjpeg\n", run("ffprobe -v error -select_streams v:0 -show_entries stream=codec_name "
                             "-of csv=p=0 " +
                             got.path));
    const std::string log = requests();
    const size_t get = log.find("GET /snap/snap.jpg");
    ASSERT_NE(std::string::npos, get) << log;
    const std::string head = log.substr(0, get);
    EXPECT_EQ(0u, head.find("HEAD /snap/snap.jpg HTTP/1.1\r\n")) << log;
    EXPECT_NE(std::string::npos, head.find("Accept: image/jpeg\r\n")) << log;
    EXPECT_NE(std::string::npos, head.find("X-Support-Encryption: true\r\n")) << log;
    EXPECT_NE(std::string::npos, head.find("X-Support-Redirect: true\r\n")) << log;
    const std::string second = log.substr(get);
    EXPECT_NE(std::string::npos, second.find("Accept: image/jpeg\r\n")) << log;
    EXPECT_EQ(std::string::npos, second.find("X-Support-Redirect")) << log;
}

// A HEAD answered 302 sends the GET to the Location, without Accept and X-Support-Encryption.
TEST_F(CloudThumbTest, RedirectedGetGoesToTheLocation) {
    const std::string target = url("/snap/snap.jpg?moved=1");
    const std::string first = url("/snap/snap.jpg?to=") + target;
    const Outcome got = submitAndWait(info(2, first, "devB", 5));
    ASSERT_EQ(5, got.status) << got.code;
    const std::string log = requests();
    const size_t get = log.find("GET /snap/snap.jpg?moved=1 HTTP/1.1\r\n");
    ASSERT_NE(std::string::npos, get) << log;
    const std::string second = log.substr(get);
    EXPECT_EQ(std::string::npos, second.find("Accept:")) << log;
    EXPECT_EQ(std::string::npos, second.find("X-Support-Encryption")) << log;
    // One HEAD to the first URL, one GET to the second: the client followed nothing itself.
    EXPECT_EQ(0u, log.find("HEAD /snap/snap.jpg?to=")) << log;
    EXPECT_EQ(log.rfind("GET "), get) << log;
    EXPECT_EQ(log.rfind("HEAD "), 0u) << log;
}

// A snapshot cached under any of the flag words 0, 1, 3, 5, 7 finishes without traffic and
// with an empty path.
TEST_F(CloudThumbTest, CachedUnderAnyFlagWordNeedsNoTraffic) {
    int32_t id = 10;
    for (int word : {0, 1, 3, 5, 7}) {
        const std::string device = "dev" + std::to_string(word);
        const std::string source = work + "/held";
        std::ofstream(source) << "jpeg";
        const ZorvaCloudSnapshotFlags_s flags{word & 1, (word >> 1) & 1, (word >> 2) & 1};
        char name[ZORVA_CACHE_NAME_SIZE];
        ASSERT_EQ(0, context.MakeCloudSnapshotName(device.c_str(), 42, name, &flags));
        ASSERT_EQ(0, cache->Put(source.c_str(), name, 0));
        const Outcome got = submitAndWait(info(id++, url("/snap/snap.jpg"), device.c_str(), 42));
        EXPECT_EQ(5, got.status) << word;
        EXPECT_EQ("", got.path) << word;
    }
    EXPECT_EQ("", requests());
}

// A GET declaring 2 GiB fails with -9 (the picture is held whole); a key id with no key
// service to ask fails with -1; neither leaves a picture in the cache.
TEST_F(CloudThumbTest, OversizedAndKeyWithoutService) {
    std::unique_ptr<ZorvaAppCloudThumbDownloadTaskInfo> big(
        info(1, url("/huge-length"), "devH", 1));
    ZorvaAppLoadCloudThumbTask task(&context, big.get(), &queue, cache);
    char temp[KXDOWNLOAD_TEXT_SIZE];
    std::snprintf(temp, sizeof(temp), "%s/huge.tmp", work.c_str());
    int rc = 1;
    for (int k = 0; k < 20000 && rc == 1; ++k) {
        rc = task.Download(temp);
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    EXPECT_EQ(-9, rc);

    const Outcome got = submitAndWait(info(2, url("/snap/snap.jpg?id=kid-9"), "devK", 2));
    EXPECT_EQ(6, got.status);
    EXPECT_EQ(-1, got.code);
    EXPECT_FALSE(KXWPathExists(cachePathOf("devK", 2, 0).c_str()));
    EXPECT_EQ(std::string::npos, requests().find("GET ")) << requests();
}

// "X-Secret-Key-Id" on the HEAD: "getDecryptKey" with that id on the platform comm (the
// private server's, or the cloud's for a cloud account), then a GET whose picture decrypts to a
// JPEG that ffprobe reads as mjpeg.
TEST_F(CloudThumbTest, EncryptedPictureWithKeyFromThePlatform) {
    ASSERT_TRUE(keyservice::encrypt(root + "/snap.jpg", root + "/snap.enc"));
    int32_t id = 1;
    for (bool cloudAccount : {false, true}) {
        keyservice::KeyService service(&context, true, cloudAccount);
        ASSERT_TRUE(service.started());
        ASSERT_EQ(cloudAccount ? 1 : 0, context.GetAccountContext() != nullptr
                                            ? context.GetAccountContext()->IsCloudAccount()
                                            : 0);
        const std::string device = cloudAccount ? "devC" : "devP";
        const Outcome got =
            submitAndWait(info(id++, url("/snap/snap.enc?id=kid-77"), device.c_str(), 9));
        ASSERT_EQ(5, got.status) << got.code << " cloud " << cloudAccount;
        EXPECT_EQ(1, got.flag);
        EXPECT_EQ(cachePathOf(device.c_str(), 9, 0), got.path);
        EXPECT_TRUE(testenv::readFile(got.path) == testenv::readFile(root + "/snap.jpg"));
        EXPECT_EQ("mjpeg\n",
                  run("ffprobe -v error -select_streams v:0 -show_entries stream=codec_name "
                      "-of csv=p=0 " +
                      got.path));
        const std::vector<std::string> asked = service.keyRequests();
        ASSERT_EQ(1u, asked.size());
        EXPECT_NE(std::string::npos, asked[0].find("kid-77")) << asked[0];
    }
}

// A key reply without key text finishes the job without a picture (status 5, flag 0, nothing
// cached) and without a GET.
TEST_F(CloudThumbTest, KeyReplyWithoutKeyFinishesWithoutPicture) {
    keyservice::KeyService service(&context, false);
    ASSERT_TRUE(service.started());
    const Outcome got = submitAndWait(info(1, url("/snap/snap.jpg?id=kid-78"), "devN", 9));
    EXPECT_EQ(5, got.status);
    EXPECT_EQ(0, got.flag);
    EXPECT_FALSE(KXWPathExists(cachePathOf("devN", 9, 0).c_str()));
    EXPECT_EQ(std::string::npos, requests().find("GET ")) << requests();
    EXPECT_EQ(1u, service.keyRequests().size());
}

}  // namespace
