// The reader's index-page and media-key requests through a hosted management client bound to
// the python management peer (tests/peers/zorva_server_peer.py) over HTTPS.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "comm/engine/commschematext.h"
#include "comm/engine/exec_fixture.h"
#include "comm/server/kxwcommhlzorvacloud.h"
#include "comm/server/kxwzorvaschema.h"
#include "comm/server/zorva_peer_fixture.h"
#include "net/cloudstorage/zorvacloudstoragedelegatebase.h"
#include "net/cloudstorage/zorvacloudstoragereader.h"
#include "support/test_env.h"
#include "util/net/kxsslcontextstore.h"
#include "util/queue/kxwmsgqueue.h"

namespace {

using zorvapeer::Reply;
using zorvapeer::ServerPeer;

// A root registered for "localhost" and the peer's certificate chained to it.
struct Certs {
    peers::OpensslPki pki{"indexpki"};
    peers::CertFiles root, service;
    bool made = false;
    Certs() {
        made =
            pki.makeRoot("root", &root) && pki.makeLeaf("service", root, "DNS:localhost", &service);
        if (made) {
            made = KXSSLContextStore::Get()->AddDomain("*localhost",
                                                       testenv::readFile(root.cert).c_str()) == 0;
        }
    }
};

const Certs& certs() {
    static const Certs made;
    return made;
}

// The core's side as the reader sees it: one hosted client serves as cloud and platform
// client, and its replies go to the delegate's queue.
class ClientDelegate : public ZorvaCloudStorageDelegateBase {
public:
    explicit ClientDelegate(int port) {
        EXPECT_EQ(CommConfigLoadFromText(&schema_, commschema::zorvaCloudSchema(),
                                         commschema::zorvaCloudMessages()),
                  0);
        EXPECT_EQ(KXWMsgQueueInit(1, 0, 1100, 0, &queue), 0);
        client = std::make_unique<KXWCOMMHLZORVACLOUD>(&schema_, "localhost", port);
        client->SetRootProjectId("root-1");
    }
    ~ClientDelegate() override {
        client.reset();
        KXWMsgQueueDestroy(&queue);
    }
    int FindIndex(const char*, int64_t, KXWCloudStorageEvent_s*, int, const int32_t*,
                  int) override {
        return -1;
    }
    int GetNextIndex(const char*, int, KXWCloudStorageEvent_s*, int, const int32_t*, int,
                     const void*) override {
        return -1;
    }
    int FindIndexByStartTime(KXWCloudStorageEvent_s*, const char*, int64_t, int, const int32_t*,
                             int) override {
        return -1;
    }
    KXWMsgQueue* GetCommQueue() override { return &queue; }
    KXWCOMMHLZORVACLOUD* GetZorvaCloudComm() override { return client.get(); }
    KXWCOMMHLZORVA* GetPlatformComm() override { return client.get(); }
    int IsCloudAccount() override { return 1; }

    // Runs the client's engine until the reader's wait answers something other than -18.
    int wait(ZorvaCloudStorageReader* reader, int id, int* code) {
        int result = -18;
        commtest::runPasses(
            {client->GetComm()},
            [&] {
                result = reader->WaitResponse(id, code);
                return result != -18;
            },
            60000, 1);
        return result;
    }

    KXWMsgQueue queue{};
    std::unique_ptr<KXWCOMMHLZORVACLOUD> client;

private:
    CommConfig schema_;
};

const char kPage[] =
    R"({"error_code":0,"result":{"nextIndex":7,"timestamps":[100,200,300],)"
    R"("offsets":[0,4096,8192],"sizes":[4096,4096,100],"urls":["s/0.ts","s/1.ts","s/2.ts"],)"
    R"("frameTypes":["I","VI","I"],"auths":["a0","a1","a2"]}})";

}  // namespace

// A page with three URLs gives -18 for indexes 0, 1 and 2 and 0 for 3; "nextIndex" comes
// through the hosted reader; the page size is the limit asked for.
TEST(ZorvaCloudStorageReaderRequestsPeer, IndexPage) {
    ASSERT_TRUE(certs().made);
    ServerPeer peer({Reply("/vurn/index/v1/getEventIndexesByPage", kPage)}, certs().service);
    ASSERT_TRUE(peer.started());
    ClientDelegate delegate(peer.port());
    ZorvaCloudStorageHTTPReader reader(&delegate, 0);
    const int id = reader.RequestIndexPage("dev-1", 1704067200000LL, -1, -1, 3);
    ASSERT_GE(id, 0);
    EXPECT_EQ(3, reader.GetPageSize());
    int code = -99;
    ASSERT_EQ(0, delegate.wait(&reader, id, &code));
    EXPECT_EQ(0, code);
    KXWCloudStorageEventIndex_s index{};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(-18, reader.GetIndexAt(id, i, &index)) << i;
        EXPECT_EQ("s/" + std::to_string(i) + ".ts", std::string(index.szUrl));
        EXPECT_EQ(100 * (i + 1), index.iTimestamp);
    }
    EXPECT_EQ(100, index.iSize);
    EXPECT_EQ(0, reader.GetIndexAt(id, 3, &index));
    int32_t next = -1;
    EXPECT_EQ(0, reader.GetNextIndex(id, &next));
    EXPECT_EQ(7, next);
    EXPECT_EQ(-1, reader.GetPageInfo(id, nullptr));
    ASSERT_EQ(1u, peer.requests().size());
    EXPECT_NE(std::string::npos, peer.requests()[0].body.find("\"devId\":\"dev-1\""));
}

// A reply with a server error code gives -10 and that code; a media key reply fills the key
// area; a wait for an unknown id answers -18 and a negative id -1.
TEST(ZorvaCloudStorageReaderRequestsPeer, ErrorCodesAndMediaKey) {
    ASSERT_TRUE(certs().made);
    ServerPeer peer({Reply("/vurn/index/v1/getEventIndexesByPage",
                           R"({"error_code":-20001,"msg":"no such device"})"),
                     Reply("/vurn/skm/v1/getDecryptKey",
                           R"({"error_code":0,"result":{"type":1,)"
                           R"("decryptKey":"00112233445566778899aabbccddeeff",)"
                           R"("extraParams":{"iv":"0f0e0d0c0b0a09080706050403020100"}}})")},
                    certs().service);
    ASSERT_TRUE(peer.started());
    ClientDelegate delegate(peer.port());
    ZorvaCloudStorageHTTPReader reader(&delegate, 0);
    EXPECT_EQ(-1, reader.WaitResponse(-1, nullptr));
    EXPECT_EQ(-18, reader.WaitResponse(12345, nullptr));
    const int id = reader.RequestIndexPage("dev-x", 5, 2, 4, 10);
    ASSERT_GE(id, 0);
    int code = 0;
    EXPECT_EQ(-10, delegate.wait(&reader, id, &code));
    EXPECT_EQ(-20001, code);

    const int keyId = reader.RequestDecryptKey("key-7");
    ASSERT_GE(keyId, 0);
    ASSERT_EQ(0, delegate.wait(&reader, keyId, &code));
    KXWCloudStorageMediaKey_s key{};
    EXPECT_EQ(0, reader.ParseDecryptKey(keyId, &key));
    EXPECT_EQ(1, key.iType);
    EXPECT_STREQ("00112233445566778899aabbccddeeff", key.szDecryptKey);
    EXPECT_STREQ("0f0e0d0c0b0a09080706050403020100", key.szIv);
    ASSERT_EQ(2u, peer.requests().size());
    EXPECT_NE(std::string::npos, peer.requests()[1].body.find("key-7"));
}

// Alarm mode (no caller uses it yet): the alarm-index request with "maxOffset" 20000, its
// entries counted under the alarm method, and the page's base URL, duration and key id.
TEST(ZorvaCloudStorageReaderRequestsPeer, AlarmMode) {
    ASSERT_TRUE(certs().made);
    ServerPeer peer({Reply("/vurn/index/v1/getAlarmIndexesByPage",
                           R"({"error_code":0,"result":{"timestamp":"1","baseUrl":"https://b",)"
                           R"("duration":9000,"encryptionKey":"ek","nextIndex":7,)"
                           R"("timestamps":[1,2],"offsets":[2,5],"sizes":[3,4],)"
                           R"("urls":["u0","u1"],"frameTypes":["VI","I"],)"
                           R"("auths":["au","av"]}})")},
                    certs().service);
    ASSERT_TRUE(peer.started());
    ClientDelegate delegate(peer.port());
    ZorvaCloudStorageHTTPReader reader(&delegate, 1);
    const int id = reader.RequestIndexPage("dev-a", 5000000000123LL, -1, -1, 100);
    ASSERT_GE(id, 0);
    int code = -1;
    ASSERT_EQ(0, delegate.wait(&reader, id, &code));
    KXWCloudStorageEventIndex_s index{};
    EXPECT_EQ(-18, reader.GetIndexAt(id, 0, &index));
    EXPECT_EQ(-18, reader.GetIndexAt(id, 1, &index));
    EXPECT_STREQ("u1", index.szUrl);
    EXPECT_STREQ("av", index.szAuth);
    EXPECT_EQ(0, reader.GetIndexAt(id, 2, &index));
    KXWCloudStorageEvent_s page{};
    page.uEventType = 6;
    EXPECT_EQ(0, reader.GetPageInfo(id, &page));
    EXPECT_STREQ("https://b", page.szBaseUrl);
    EXPECT_EQ(9000, page.iDuration);
    EXPECT_STREQ("ek", page.szEncryptionKey);
    EXPECT_EQ(0u, page.uEventType);
    EXPECT_EQ(-1, page.lFileSize);
    ASSERT_EQ(1u, peer.requests().size());
    EXPECT_NE(std::string::npos, peer.requests()[0].body.find("\"maxOffset\":20000"));
    EXPECT_NE(std::string::npos,
              peer.requests()[0].body.find("\"alarmTimestamp\":\"5000000000123\""));
}
