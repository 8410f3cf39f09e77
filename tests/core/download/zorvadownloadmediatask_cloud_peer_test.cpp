// Cloud recordings through the recording download job: one event of the hosted storage, packed
// into data units served by nginx, with its index pages from the hosted management peer, played
// through the queue data source into an MP4. A piece the media host does not have fails the job.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <memory>
#include <string>

#include "comm/engine/commschematext.h"
#include "comm/server/kxwcommhlzorvacloud.h"
#include "comm/server/kxwzorvaschema.h"
#include "comm/server/zorva_peer_fixture.h"
#include "core/app/cloud_peer_certs.h"
#include "core/download/download_core_fixture.h"
#include "core/download/zorvadownloadtexts.h"
#include "core/store/zorvadevicelistcontext.h"
#include "core/store/zorvaregion.h"
#include "tests/streamservice/cloudstorage_peer_fixture.h"
#include "records/zorvaregiondevice.h"
#include "records/zorvautils.h"
#include "support/peer_process.h"
#include "util/store/kxwdir.h"

using downloadtest::DownloadCore;
using downloadtest::Message;

namespace {

// Records the finish reason and code of the failure text the job asks for.
struct RecordingTexts : ZorvaDownloadTexts {
    void GetFinishReasonText(int reason, int code, char* out, size_t size) override {
        lastReason.store(reason);
        lastCode.store(code);
        std::snprintf(out, size, "reason %d code %d", reason, code);
    }
    std::atomic<int> lastReason{0};
    std::atomic<int> lastCode{0};
};

// Restores the default texts however the test ends.
struct TextsGuard {
    explicit TextsGuard(ZorvaDownloadTexts* texts) { ZorvaSetDownloadTexts(texts); }
    ~TextsGuard() { ZorvaSetDownloadTexts(nullptr); }
};

void addCloudDevice(DownloadCore& c) {
    ZorvaDeviceListContext* devices = c.core()->GetDeviceListContext();
    auto* region = new ZorvaRegion();
    std::snprintf(region->RegionID, sizeof(region->RegionID), "r-1");
    ASSERT_EQ(0, devices->AddRegion(region, nullptr, 1));
    auto* device = new ZorvaRegionDevice();
    std::snprintf(device->pcDeviceID, sizeof(device->pcDeviceID), "101");
    std::snprintf(device->pcParentID, sizeof(device->pcParentID), "0");
    ASSERT_EQ(0, devices->AddDevice(device, region, 1));
}

}  // namespace

// A cloud event recorded through the queue data source ends as an MP4 of the event's H.264; an
// event whose pieces the media host answers with 404 fails the job with -1 and the player's
// finish code -1049 behind its text.
TEST(ZorvaDownloadMediaTaskCloudPeer, EventBecomesAnMp4AndAMissingPieceFails) {
    cspeer::Fixture fx;
    ASSERT_TRUE(fx.ready);
    ASSERT_TRUE(coretest::cloudCerts().made);
    zorvapeer::ServerPeer cloud(fx.replies(), coretest::cloudCerts().service);
    ASSERT_TRUE(cloud.started());
    CommConfig schema;
    ASSERT_EQ(0, CommConfigLoadFromText(&schema, commschema::zorvaCloudSchema(),
                                        commschema::zorvaCloudMessages()));

    struct Case {
        const char* folder;
        int32_t status;
    };
    const Case cases[] = {{"e0", KXDOWNLOAD_STATUS_FINISHED},
                          {"missing", KXDOWNLOAD_STATUS_FAILED}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.folder);
        RecordingTexts texts;
        TextsGuard guard(&texts);
        DownloadCore c("mediatask-cloudrec");
        auto comm = std::make_unique<KXWCOMMHLZORVACLOUD>(&schema, "localhost", cloud.port());
        comm->SetRootProjectId("root-1");
        c.core()->SetZorvaCloudComm(std::move(comm));
        addCloudDevice(c);
        c.core()->GetAccountContext()->SetCloudLogin(1, "bob", ZORVA_LOGIN_KIND_CLOUD);

        const std::string target = c.media + "/cloud-" + k.folder + ".mp4";
        ZorvaDownloadList list;
        ZorvaDownloadItem_s* item = downloadtest::entry(target, 0, 0, "101");
        item->CloudEvent = fx.events()[0];
        std::snprintf(item->CloudEvent.szBaseUrl, sizeof(item->CloudEvent.szBaseUrl),
                      "http://127.0.0.1:%d/%s/", fx.nginx.port, k.folder);
        item->DownloadMode = 1;
        list.Add(item);
        int32_t ids[1] = {};
        ASSERT_GT(ZorvaAppStartCloudRecordDownloads(&c.cell, ids, &list), 0);
        Message done{};
        ASSERT_TRUE(
            c.waitFor(ids[0], {KXDOWNLOAD_STATUS_FINISHED, KXDOWNLOAD_STATUS_FAILED}, &done, 60000))
            << "the download did not end within 60 s";
        EXPECT_EQ(k.status, done.status) << "code " << done.code;
        if (k.status == KXDOWNLOAD_STATUS_FINISHED) {
            const testenv::ProcessResult probe =
                testenv::runProcess({"ffprobe", "-v", "error", "-select_streams", "v:0",
                                     "-show_entries", "stream=codec_name:format=format_name", "-of",
                                     "default=noprint_wrappers=1", target},
                                    {}, 30000);
            ASSERT_EQ(0, probe.exitCode) << probe.err;
            EXPECT_NE(std::string::npos, probe.out.find("codec_name=h264")) << probe.out;
            EXPECT_NE(std::string::npos, probe.out.find("format_name=mov,mp4")) << probe.out;
        } else {
            EXPECT_EQ(ZorvaUtils::MapDeviceError(-1), done.code);
            EXPECT_EQ(-1049, texts.lastCode.load());
            EXPECT_FALSE(KXWPathExists(target.c_str()));
        }
    }
}
