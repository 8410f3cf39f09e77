// The recording download job against real peers: the management peer hands out the download
// channel and its RTSP URL, the GStreamer peer serves a 10 s clip and closes the connection at
// its end. The job records it into an MP4 at the entry's path, reports progress, and writes the
// finished entry back to the download list. A job whose device is not in the tree fails. The
// hosted management peer answers the media lists that a cloud account and a busy device ask for.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <ctime>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "comm/engine/commschematext.h"
#include "comm/server/kxwcommhlzorva.h"
#include "comm/server/kxwcommhlzorvacloud.h"
#include "comm/server/kxwzorvaschema.h"
#include "comm/server/zorva_peer_fixture.h"
#include "core/app/cloud_peer_certs.h"
#include "core/download/download_core_fixture.h"
#include "core/download/zorvadownloadmediatask.h"
#include "core/download/zorvadownloadtexts.h"
#include "core/download/zorvauseridtable.h"
#include "core/store/zorvabasedao.h"
#include "core/store/zorvadevicelistcontext.h"
#include "core/store/zorvaregion.h"
#include "peers/process.h"
#include "player/codec/kxplayerencodepipeline.h"
#include "player/engine/kxplayermakers.h"
#include "records/zorvaregiondevice.h"
#include "records/zorvastorage.h"
#include "support/peer_process.h"
#include "support/simulated_site.h"
#include "records/zorvautils.h"
#include "util/store/kxwdir.h"

using downloadtest::DownloadCore;
using downloadtest::Message;

namespace {

constexpr int64_t kStart = 1700000000;
constexpr int64_t kEnd = kStart + 10;

// The device in the tree ("101" by default), recorded by the storage ("900").
void addTreeDevice(DownloadCore& c, const char* deviceId = "101", const char* storageId = "900") {
    ZorvaDeviceListContext* devices = c.core()->GetDeviceListContext();
    auto* region = new ZorvaRegion();
    std::snprintf(region->RegionID, sizeof(region->RegionID), "r-1");
    ASSERT_EQ(0, devices->AddRegion(region, nullptr, 1));
    auto* device = new ZorvaRegionDevice();
    std::snprintf(device->pcDeviceID, sizeof(device->pcDeviceID), "%s", deviceId);
    std::snprintf(device->pcParentID, sizeof(device->pcParentID), "0");
    auto* storage = new ZorvaStorage_s();
    storage->iStorageType = 2;
    std::snprintf(storage->pcStorageId, sizeof(storage->pcStorageId), "%s", storageId);
    device->storageList.Add(storage);
    ASSERT_EQ(0, devices->AddDevice(device, region, 1));
}

ZorvaDownloadItem_s* recordEntry(const std::string& path, int32_t mode) {
    ZorvaDownloadItem_s* item = downloadtest::entry(path, 0, 0, "101");
    std::snprintf(item->StorageID, sizeof(item->StorageID), "900");
    item->StartTime = kStart;
    item->EndTime = kEnd;
    item->CloudEvent.iDuration = 10;
    item->DownloadMode = mode;
    return item;
}

std::string sqlite(const std::string& db, const std::string& query) {
    const testenv::ProcessResult r = testenv::runProcess({"sqlite3", db, query}, {}, 30000);
    EXPECT_EQ(0, r.exitCode) << r.err;
    return r.out;
}

// The relay of a 10 s clip: the GStreamer peer serves it and closes the connection at its end;
// the management peer hands out the channel and the URL, after turning the first `busy` URL
// requests away with "too many device accesses". `connect` makes it the core's server and puts
// the device in the tree.
class RelaySite {
public:
    bool start(const std::string& codec = "h264", int busy = 0) {
        if (!zorvapeer::certs().made) {
            return false;
        }
        const std::string dir = testenv::makeTempDir("mediatask");
        const std::string clip = dir + "/clip.mp4";
        const std::string encoder = codec == "h265" ? "libx265" : "libx264";
        const testenv::ProcessResult made =
            testenv::runProcess({"ffmpeg", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                                 "testsrc=size=320x240:rate=25", "-t", "10", "-c:v", encoder, "-g",
                                 "25", "-bf", "0", "-pix_fmt", "yuv420p", clip},
                                {}, 120000);
        if (made.exitCode != 0) {
            ADD_FAILURE() << made.err;
            return false;
        }
        if (!gst.start({peers::python(), "-u", peers::scriptDir() + "/gst_rtsp_peer.py", "--clip",
                        clip, "--codec", codec, "--close-at-end"}) ||
            !gst.waitForOutput("PORT ", 60000) || !gst.waitForOutput("\n", 1000)) {
            return false;
        }
        const std::string gstText = gst.output();
        const int port = std::atoi(gstText.c_str() + gstText.find("PORT ") + 5);
        if (port <= 0) {
            return false;
        }
        std::vector<zorvapeer::Reply> script{
            {"/vurn/playback/v2/addDownloadFileChn",
             R"({"error_code":0,"result":{"sessionId":"dl-7"}})",
             {},
             {},
             "reply",
             true},
            {"/vurn/playback/v1/deleteDownloadFileChn",
             R"({"error_code":0})",
             {},
             {},
             "reply",
             true},
        };
        for (int i = 0; i < busy; ++i) {
            script.emplace_back("/vurn/playback/v1/getDownLoadUrl", R"({"error_code":-52407})");
        }
        script.emplace_back("/vurn/playback/v1/getDownLoadUrl",
                            R"({"error_code":0,"result":{"url":"rtsp://127.0.0.1:)" +
                                std::to_string(port) + R"(/live"}})",
                            zorvapeer::Reply::Headers{}, "dl-7");
        server = std::make_unique<zorvapeer::ServerPeer>(script);
        return server->started() && CommConfigLoadFromText(&schema, commschema::zorvaServerSchema(),
                                                           commschema::zorvaServerMessages()) == 0;
    }
    void connect(DownloadCore& c) {
        c.core()->SetPrivateComm(std::make_unique<KXWCOMMHLZORVA>(
            &schema, "127.0.0.1", server->port(), zorvapeer::kDomain));
        addTreeDevice(c);
    }
    bool channelDeleted() { return count("/vurn/playback/v1/deleteDownloadFileChn") > 0; }
    int count(const std::string& path) {
        int n = 0;
        for (const zorvapeer::Seen& seen : server->requests()) {
            n += seen.path == path ? 1 : 0;
        }
        return n;
    }

    peers::Process gst;
    std::unique_ptr<zorvapeer::ServerPeer> server;
    // Outlives the core (declared before it), whose comm reads it.
    CommConfig schema;
};

// The hosted management service answering every media list with `reply`; `connect` makes it
// the core's cloud comm.
class CloudSite {
public:
    bool start(const std::string& reply) {
        if (!coretest::cloudCerts().made) {
            return false;
        }
        server = std::make_unique<zorvapeer::ServerPeer>(
            std::vector<zorvapeer::Reply>{
                {"/vurn/playback/v1/getMediaList", reply, {}, {}, "reply", true}},
            coretest::cloudCerts().service);
        return server->started() && CommConfigLoadFromText(&schema, commschema::zorvaCloudSchema(),
                                                           commschema::zorvaCloudMessages()) == 0;
    }
    void connect(DownloadCore& c) {
        c.core()->SetZorvaCloudComm(
            std::make_unique<KXWCOMMHLZORVACLOUD>(&schema, "localhost", server->port()));
    }
    std::vector<std::string> mediaLists() {
        std::vector<std::string> bodies;
        for (const zorvapeer::Seen& seen : server->requests()) {
            if (seen.path == "/vurn/playback/v1/getMediaList") {
                bodies.push_back(seen.body);
            }
        }
        return bodies;
    }

    std::unique_ptr<zorvapeer::ServerPeer> server;
    CommConfig schema;
};

std::string probeVideo(const std::string& path) {
    const testenv::ProcessResult probe =
        testenv::runProcess({"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                             "stream=codec_name:format=format_name,duration", "-of",
                             "default=noprint_wrappers=1", path},
                            {}, 30000);
    EXPECT_EQ(0, probe.exitCode) << probe.err;
    return probe.out;
}

// The names of the temporary files in the folder.
std::vector<std::string> tempFiles(const std::string& folder) {
    std::vector<std::string> names;
    std::error_code error;
    for (const auto& item : std::filesystem::directory_iterator(folder, error)) {
        const std::string name = item.path().filename().string();
        if (name.size() > 4 && name.compare(name.size() - 4, 4, ".tmp") == 0) {
            names.push_back(name);
        }
    }
    std::sort(names.begin(), names.end());
    return names;
}

// The seconds of the file's video track, as ffprobe reads them.
double videoSeconds(const std::string& path) {
    const testenv::ProcessResult probe =
        testenv::runProcess({"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                             "stream=duration", "-of", "default=noprint_wrappers=1:nokey=1", path},
                            {}, 30000);
    EXPECT_EQ(0, probe.exitCode) << probe.err;
    return probe.exitCode == 0 && !probe.out.empty() ? std::atof(probe.out.c_str()) : -1.0;
}

// Today's "HH:MM:SS" (local time) as seconds since 1970.
int64_t todayAt(const std::string& clock) {
    const time_t now = time(nullptr);
    tm local{};
    localtime_r(&now, &local);
    local.tm_hour = std::stoi(clock.substr(0, 2));
    local.tm_min = std::stoi(clock.substr(3, 2));
    local.tm_sec = std::stoi(clock.substr(6, 2));
    local.tm_isdst = -1;
    return static_cast<int64_t>(mktime(&local));
}

double probedDuration(const std::string& path) {
    const std::string out = probeVideo(path);
    const size_t at = out.find("duration=");
    EXPECT_NE(std::string::npos, at) << out;
    return at == std::string::npos ? -1.0 : std::atof(out.c_str() + at + 9);
}

}  // namespace

// A recording download cut short by the client's end (its core closed while the MP4 grows)
// leaves no temporary file behind; the next run reads the download back as stopped and, started
// again beside the temporary file that a killed run left of the same target, records the whole
// clip from its start, removes that file and leaves no other: the folder ends with the one MP4.
// Temporary files of other names stay.
TEST(ZorvaDownloadMediaTaskPeer, InterruptedRecordingStartsAgainWithoutTemporaryFiles) {
    const std::string data = testenv::makeTempDir("mediatask-again");
    std::string target;
    std::string media;
    {
        RelaySite site;
        ASSERT_TRUE(site.start());
        DownloadCore c("", data);
        site.connect(c);
        media = c.media;
        target = media + "/again.mp4";
        ZorvaDownloadList list;
        list.Add(recordEntry(target, 1));
        int32_t ids[1] = {};
        ASSERT_GT(ZorvaAppStartDeviceRecordDownloads(&c.cell, ids, &list), 0);
        ASSERT_TRUE(testenv::eventually(
            [&] {
                const std::vector<std::string> names = tempFiles(media);
                std::error_code error;
                return names.size() == 1 &&
                       std::filesystem::file_size(media + "/" + names[0], error) > 0;
            },
            60000))
            << "no growing temporary file within 60 s";
        const std::vector<int32_t> statuses = c.statusesOf(ids[0]);
        ASSERT_EQ(statuses.end(),
                  std::find(statuses.begin(), statuses.end(), KXDOWNLOAD_STATUS_FINISHED))
            << "the clip ended before the client did";
    }
    EXPECT_EQ(std::vector<std::string>{}, tempFiles(media))
        << "the client's end left the interrupted download's temporary file";
    EXPECT_FALSE(KXWPathExists(target.c_str()));

    // What a run killed in the middle of the same download leaves, and files of other names
    // (in the order listed).
    const std::vector<std::string> others = {"again.mp4_.tmp", "again.mp4_12ab.tmp",
                                             "other.mp4_1700000123.tmp"};
    std::ofstream(media + "/again.mp4_1700000123.tmp") << std::string(4096, 'x');
    for (const std::string& name : others) {
        std::ofstream(media + "/" + name) << "keep";
    }

    RelaySite site;
    ASSERT_TRUE(site.start());
    DownloadCore c("", data);
    site.connect(c);
    ZorvaDownloadList stored;
    ZorvaAppGetDownloadList(&c.cell, &stored, 1);
    ASSERT_EQ(1, stored.Count());
    EXPECT_EQ(2, stored.Get(0)->Status) << "the interrupted download reads back as stopped";
    EXPECT_STREQ(target.c_str(), stored.Get(0)->FilePath);
    int32_t ids[1] = {};
    ASSERT_GT(ZorvaAppStartDeviceRecordDownloads(&c.cell, ids, &stored), 0);
    Message done{};
    ASSERT_TRUE(
        c.waitFor(ids[0], {KXDOWNLOAD_STATUS_FINISHED, KXDOWNLOAD_STATUS_FAILED}, &done, 120000))
        << "the download started again did not end within 120 s";
    ASSERT_EQ(KXDOWNLOAD_STATUS_FINISHED, done.status) << "code " << done.code;
    EXPECT_NEAR(10.0, probedDuration(target), 1.0) << "the whole clip, from its start";
    EXPECT_EQ(others, tempFiles(media));
}

// A clip of a recording on the simulated site, whose server streams the recording on past the
// clip with every packet tagged with its recording time: the job's file holds the whole clip to
// its end, a clip shorter than five seconds too.
TEST(ZorvaDownloadMediaTaskPeer, SiteClipHoldsItsWholeSpan) {
    // The demo site's H.264 camera, recorded today from 08:00:00 to 09:30:00; clips inside it.
    const char* camera = "1000000000000001";
    const int64_t recordingStart = todayAt("08:00:00");
    struct Case {
        int64_t start;
        int64_t end;
    };
    const Case cases[] = {
        {recordingStart + 23, recordingStart + 35},
        {recordingStart + 40, recordingStart + 44},
    };
    testenv::SimulatedSite site;
    ASSERT_TRUE(site.start()) << site.output();
    for (const Case& clip : cases) {
        SCOPED_TRACE(std::to_string(clip.start - recordingStart) + " s to " +
                     std::to_string(clip.end - recordingStart) + " s into the recording");
        DownloadCore c("mediatask-site");
        ASSERT_EQ(0, ZorvaAppSetServerAddress(&c.cell, "127.0.0.1", site.httpsPort()));
        ASSERT_EQ(0, ZorvaAppTrustServerCertificate(&c.cell, "127.0.0.1", site.httpsPort(),
                                                    site.fingerprint().c_str()));
        addTreeDevice(c, camera, camera);
        const std::string target = c.media + "/clip.mp4";
        ZorvaDownloadItem_s* item = downloadtest::entry(target, 0, 0, camera);
        std::snprintf(item->StorageID, sizeof(item->StorageID), "%s", camera);
        item->StartTime = clip.start;
        item->EndTime = clip.end;
        item->CloudEvent.iDuration = static_cast<int32_t>(clip.end - clip.start);
        item->DownloadMode = 1;
        ZorvaDownloadList list;
        list.Add(item);
        int32_t ids[1] = {};
        ASSERT_GT(ZorvaAppStartDeviceRecordDownloads(&c.cell, ids, &list), 0);
        Message done{};
        ASSERT_TRUE(c.waitFor(ids[0], {KXDOWNLOAD_STATUS_FINISHED, KXDOWNLOAD_STATUS_FAILED}, &done,
                              120000))
            << "the download did not end within 120 s";
        ASSERT_EQ(KXDOWNLOAD_STATUS_FINISHED, done.status) << "code " << done.code;
        // The site's pictures come 25 a second.
        EXPECT_NEAR(static_cast<double>(clip.end - clip.start), videoSeconds(target), 0.1);
    }
}

// A device-storage recording of a 10 s clip through the server's RTSP relay: progress stays
// below 100 until the end and reaches 100 there; the MP4 at FilePath keeps the source's codec
// and lasts about the clip's length; the stored row reads finished with the last byte count.
TEST(ZorvaDownloadMediaTaskPeer, DeviceStorageRecordingEndsAsMp4) {
    RelaySite site;
    ASSERT_TRUE(site.start());
    DownloadCore c("mediatask");
    site.connect(c);

    const std::string target = c.media + "/record.mp4";
    ZorvaDownloadList list;
    list.Add(recordEntry(target, 1));
    int32_t ids[1] = {};
    ASSERT_GT(ZorvaAppStartDeviceRecordDownloads(&c.cell, ids, &list), 0);
    ASSERT_NE(0, ids[0]);

    Message done{};
    ASSERT_TRUE(
        c.waitFor(ids[0], {KXDOWNLOAD_STATUS_FINISHED, KXDOWNLOAD_STATUS_FAILED}, &done, 120000))
        << "the download did not end within 120 s";
    ASSERT_EQ(KXDOWNLOAD_STATUS_FINISHED, done.status) << "code " << done.code;
    EXPECT_TRUE(testenv::eventually([&] { return site.channelDeleted(); }, 20000))
        << "the finished job left the server's channel open";

    // Progress: below 100 until the last report, which is 100.
    std::vector<Message> progress;
    {
        std::lock_guard<std::mutex> guard(c.lock);
        for (const Message& m : c.seen) {
            if (m.id == ids[0] && m.status == KXDOWNLOAD_STATUS_TRANSFERRING && m.code > 0) {
                progress.push_back(m);
            }
        }
    }
    std::string reports;
    for (const Message& m : progress) {
        reports += std::to_string(m.code) + "%/" + std::to_string(m.value) + " ";
    }
    ASSERT_FALSE(progress.empty());
    SCOPED_TRACE("progress reports: " + reports);
    EXPECT_EQ(100, progress.back().code);
    EXPECT_GE(progress.size(), 2u) << "the recording reports progress before its end";
    int64_t lastBytes = 0;
    for (size_t i = 0; i < progress.size(); ++i) {
        if (i + 1 < progress.size()) {
            EXPECT_LE(progress[i].code, 99) << "report " << i;
        }
        if (progress[i].value > 0) {
            lastBytes = progress[i].value;
        }
    }
    EXPECT_GT(lastBytes, 0);

    const testenv::ProcessResult probe =
        testenv::runProcess({"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                             "stream=codec_name:format=format_name,duration", "-of",
                             "default=noprint_wrappers=1", target},
                            {}, 30000);
    ASSERT_EQ(0, probe.exitCode) << probe.err;
    EXPECT_NE(std::string::npos, probe.out.find("codec_name=h264")) << probe.out;
    EXPECT_NE(std::string::npos, probe.out.find("format_name=mov,mp4")) << probe.out;
    const size_t at = probe.out.find("duration=");
    ASSERT_NE(std::string::npos, at) << probe.out;
    EXPECT_NEAR(10.0, std::atof(probe.out.c_str() + at + 9), 1.0) << probe.out;

    char db[1024] = {};
    ASSERT_EQ(0,
              ZorvaBaseDAO::MakeDatabasePath(db, sizeof(db), c.dir.c_str(), ZORVA_DB_DOWNLOADLIST));
    EXPECT_EQ("4|" + std::to_string(lastBytes) + "\n",
              sqlite(db, "SELECT Status, DownloadSize FROM ZORVADOWNLOADLIST WHERE FilePath='" +
                             target + "';"));
}

// A device that is not in the tree cannot be played: the job fails at once with the mapped -1
// instead of waiting, and the row keeps its started status.
TEST(ZorvaDownloadMediaTaskPeer, DeviceNotInTheTreeFails) {
    DownloadCore c("mediatask-missing");
    const std::string target = c.media + "/missing.mp4";
    ZorvaDownloadList list;
    list.Add(recordEntry(target, 2));
    int32_t ids[1] = {};
    ASSERT_GT(ZorvaAppStartDeviceRecordDownloads(&c.cell, ids, &list), 0);
    Message failed{};
    ASSERT_TRUE(c.waitFor(ids[0], {KXDOWNLOAD_STATUS_FINISHED, KXDOWNLOAD_STATUS_FAILED}, &failed));
    EXPECT_EQ(KXDOWNLOAD_STATUS_FAILED, failed.status);
    EXPECT_EQ(ZorvaUtils::MapDeviceError(-1), failed.code);
    EXPECT_FALSE(KXWPathExists(target.c_str()));
}

// A recording stopped while it runs: its job stops the player, whose end deletes the server's
// channel; the row reads stopped and no finish is reported.
TEST(ZorvaDownloadMediaTaskPeer, StopWhileRecording) {
    RelaySite site;
    ASSERT_TRUE(site.start());
    DownloadCore c("mediatask-stop");
    site.connect(c);
    const std::string target = c.media + "/stopped.mp4";
    ZorvaDownloadList list;
    list.Add(recordEntry(target, 1));
    int32_t ids[1] = {};
    ASSERT_GT(ZorvaAppStartDeviceRecordDownloads(&c.cell, ids, &list), 0);
    ASSERT_TRUE(testenv::eventually(
        [&] {
            std::lock_guard<std::mutex> guard(c.lock);
            for (const Message& m : c.seen) {
                if (m.id == ids[0] && m.status == KXDOWNLOAD_STATUS_TRANSFERRING && m.code > 0) {
                    return true;
                }
            }
            return false;
        },
        60000))
        << "no progress within 60 s";
    list.Get(0)->TaskId = ids[0];
    EXPECT_GE(ZorvaAppStopDownloads(&c.cell, &list, ZORVA_DOWNLOADER_DEVICE_RECORDS), 0);
    EXPECT_TRUE(testenv::eventually([&] { return site.channelDeleted(); }, 20000))
        << "the stopped player did not end its session";
    const std::vector<int32_t> statuses = c.statusesOf(ids[0]);
    EXPECT_EQ(statuses.end(),
              std::find(statuses.begin(), statuses.end(), KXDOWNLOAD_STATUS_FINISHED));
    char db[1024] = {};
    ASSERT_EQ(0,
              ZorvaBaseDAO::MakeDatabasePath(db, sizeof(db), c.dir.c_str(), ZORVA_DB_DOWNLOADLIST));
    EXPECT_EQ("2\n",
              sqlite(db, "SELECT Status FROM ZORVADOWNLOADLIST WHERE FilePath='" + target + "';"));
}

// Without a management server to ask for the download channel the player cannot start: the
// job fails with -1 and writes nothing.
TEST(ZorvaDownloadMediaTaskPeer, NoManagementServerFails) {
    DownloadCore c("mediatask-refused");
    addTreeDevice(c);
    const std::string target = c.media + "/refused.mp4";
    ZorvaDownloadList list;
    list.Add(recordEntry(target, 1));
    int32_t ids[1] = {};
    ASSERT_GT(ZorvaAppStartDeviceRecordDownloads(&c.cell, ids, &list), 0);
    Message failed{};
    ASSERT_TRUE(c.waitFor(ids[0], {KXDOWNLOAD_STATUS_FINISHED, KXDOWNLOAD_STATUS_FAILED}, &failed))
        << "the job did not end";
    EXPECT_EQ(KXDOWNLOAD_STATUS_FAILED, failed.status);
    EXPECT_EQ(ZorvaUtils::MapDeviceError(-1), failed.code);
    EXPECT_FALSE(KXWPathExists(target.c_str()));
}

// The server refuses the download's URL: the player ends with the finish reason of the
// server's code, and the job fails with the code and text of that reason; too many viewers
// (reason 32) reads as too many requests.
TEST(ZorvaDownloadMediaTaskPeer, RefusedUrlFailsWithTheReasonText) {
    ASSERT_TRUE(zorvapeer::certs().made);
    struct Case {
        int serverCode;
        int32_t code;
        const char* text;
    };
    const Case cases[] = {
        {-52405, ZorvaUtils::MapDeviceError(-13), "当前观看人数过多，请切换清晰度试试"},
        {-80707, ZorvaUtils::MapDeviceError(-1), "下载失败"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.serverCode);
        zorvapeer::ServerPeer server({
            {"/vurn/playback/v2/addDownloadFileChn",
             R"({"error_code":0,"result":{"sessionId":"dl-8"}})"},
            {"/vurn/playback/v1/getDownLoadUrl",
             R"({"error_code":)" + std::to_string(k.serverCode) + "}",
             {},
             "dl-8"},
            {"/vurn/playback/v1/deleteDownloadFileChn", R"({"error_code":0})"},
        });
        ASSERT_TRUE(server.started());
        CommConfig schema;
        ASSERT_EQ(0, CommConfigLoadFromText(&schema, commschema::zorvaServerSchema(),
                                            commschema::zorvaServerMessages()));
        DownloadCore c("mediatask-url");
        c.core()->SetPrivateComm(std::make_unique<KXWCOMMHLZORVA>(
            &schema, "127.0.0.1", server.port(), zorvapeer::kDomain));
        addTreeDevice(c);
        const std::string target = c.media + "/refused-url.mp4";
        ZorvaDownloadList list;
        list.Add(recordEntry(target, 1));
        int32_t ids[1] = {};
        ASSERT_GT(ZorvaAppStartDeviceRecordDownloads(&c.cell, ids, &list), 0);
        Message failed{};
        ASSERT_TRUE(c.waitFor(ids[0], {KXDOWNLOAD_STATUS_FINISHED, KXDOWNLOAD_STATUS_FAILED},
                              &failed, 60000));
        EXPECT_EQ(KXDOWNLOAD_STATUS_FAILED, failed.status);
        EXPECT_EQ(k.code, failed.code);
        EXPECT_EQ(k.text, c.stashText(static_cast<int32_t>(failed.value)));
    }
}

// The download mode decides the video codec of the MP4: mode 1 keeps the H.265 of the source,
// mode 2 re-encodes it to H.264.
TEST(ZorvaDownloadMediaTaskPeer, DownloadModeKeepsOrReencodesH265) {
    struct Case {
        int32_t mode;
        const char* codec;
    };
    const Case cases[] = {{1, "codec_name=hevc"}, {2, "codec_name=h264"}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.mode);
        RelaySite site;
        ASSERT_TRUE(site.start("h265"));
        DownloadCore c("mediatask-hevc");
        site.connect(c);
        const std::string target = c.media + "/hevc.mp4";
        ZorvaDownloadList list;
        list.Add(recordEntry(target, k.mode));
        int32_t ids[1] = {};
        ASSERT_GT(ZorvaAppStartDeviceRecordDownloads(&c.cell, ids, &list), 0);
        Message done{};
        ASSERT_TRUE(c.waitFor(ids[0], {KXDOWNLOAD_STATUS_FINISHED, KXDOWNLOAD_STATUS_FAILED}, &done,
                              120000))
            << "the download did not end within 120 s";
        ASSERT_EQ(KXDOWNLOAD_STATUS_FINISHED, done.status) << "code " << done.code;
        const std::string probed = probeVideo(target);
        EXPECT_NE(std::string::npos, probed.find(k.codec)) << probed;
        EXPECT_NE(std::string::npos, probed.find("format_name=mov,mp4")) << probed;
    }
}

namespace {

// An encoder that does nothing while it is held: the engine's transcoding falls behind the
// stream as a starved machine's does, by a condition rather than by luck. Held from its first
// step, it takes not even its start; held once running, it has taken its start and then sits
// on every picture and command that follows.
std::atomic<bool> g_encoderHeld{false};
std::atomic<bool> g_holdOnceRunning{false};
std::atomic<int> g_heldSteps{0};
class HeldEncodePipeline : public KXPlayerEncodePipeline {
public:
    int Step() override {
        if (g_encoderHeld.load() && (!g_holdOnceRunning.load() || GetState() == 1)) {
            g_heldSteps.fetch_add(1);
            return 0;
        }
        return KXPlayerEncodePipeline::Step();
    }
};
KXPlayerEncodePipeline* makeHeldPipeline() {
    return new HeldEncodePipeline();
}

}  // namespace

// The re-encoder starved until the relay has sent the whole clip and closed the connection: the
// job ends either with an H.264 MP4 at FilePath or failed with a reason and not listed as
// finished, never finished without its file.
TEST(ZorvaDownloadMediaTaskPeer, StarvedReencoderNeverFinishesWithoutItsFile) {
    for (const bool onceRunning : {false, true}) {
        SCOPED_TRACE(onceRunning ? "held once running" : "held from its first step");
        RelaySite site;
        ASSERT_TRUE(site.start("h265"));
        KXPlayerMakers makers = KXPlayerGetMakers();
        makers.encodePipeline = makeHeldPipeline;
        g_holdOnceRunning.store(onceRunning);
        g_encoderHeld.store(true);
        g_heldSteps.store(0);
        KXPlayerSetMakers(&makers);
        struct Restore {
            ~Restore() {
                g_encoderHeld.store(false);
                KXPlayerSetMakers(nullptr);
            }
        } restore;
        DownloadCore c("mediatask-starved");
        site.connect(c);
        const std::string target = c.media + "/starved.mp4";
        ZorvaDownloadList list;
        list.Add(recordEntry(target, 2));
        int32_t ids[1] = {};
        ASSERT_GT(ZorvaAppStartDeviceRecordDownloads(&c.cell, ids, &list), 0);
        // Held until the relay has sent the whole clip and closed the connection.
        ASSERT_TRUE(site.gst.waitForOutput("CLOSED", 120000))
            << "the relay never ended the clip; it printed: " << site.gst.output();
        EXPECT_GT(g_heldSteps.load(), 0) << "the download never reached the re-encoder";
        g_encoderHeld.store(false);
        Message done{};
        ASSERT_TRUE(c.waitFor(ids[0], {KXDOWNLOAD_STATUS_FINISHED, KXDOWNLOAD_STATUS_FAILED}, &done,
                              120000))
            << "the download did not end within 120 s of the stream's end";
        if (done.status == KXDOWNLOAD_STATUS_FINISHED) {
            const bool written = KXWPathExists(target.c_str());
            EXPECT_TRUE(written) << "finished without a file at " << target;
            if (written) {
                const std::string probed = probeVideo(target);
                EXPECT_NE(std::string::npos, probed.find("codec_name=h264")) << probed;
                EXPECT_NE(std::string::npos, probed.find("format_name=mov,mp4")) << probed;
            }
        } else {
            EXPECT_FALSE(KXWPathExists(target.c_str()));
            EXPECT_EQ(ZorvaUtils::MapDeviceError(-1), done.code);
            EXPECT_EQ("下载失败", c.stashText(static_cast<int32_t>(done.value)));
            // The list does not show as finished what never reached the disk.
            char db[1024] = {};
            ASSERT_EQ(0, ZorvaBaseDAO::MakeDatabasePath(db, sizeof(db), c.dir.c_str(),
                                                        ZORVA_DB_DOWNLOADLIST));
            EXPECT_NE("4\n", sqlite(db, "SELECT Status FROM ZORVADOWNLOADLIST WHERE FilePath='" +
                                            target + "';"));
        }
    }
}

// A stream turned away with "too many device accesses" (reason 29) before the media list came
// asks the cloud for the list once and restarts; turned away a second time, the job fails with
// the reason's text. Without a hosted management client to ask, the first refusal stands.
TEST(ZorvaDownloadMediaTaskPeer, DeviceBusyAsksForTheMediaListOnceAndRestarts) {
    struct Case {
        int busy;
        bool cloudClient;
        int32_t status;
        int32_t code;
        const char* text;
        size_t lists;
        int urls;
    };
    const Case cases[] = {
        {1, true, KXDOWNLOAD_STATUS_FINISHED, 0, nullptr, 1, 2},
        {2, true, KXDOWNLOAD_STATUS_FAILED, ZorvaUtils::MapDeviceError(-1), "当前设备访问数过多", 1,
         2},
        {1, false, KXDOWNLOAD_STATUS_FAILED, ZorvaUtils::MapDeviceError(-1), "当前设备访问数过多",
         0, 1},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.busy);
        RelaySite site;
        ASSERT_TRUE(site.start("h264", k.busy));
        CloudSite cloud;
        ASSERT_TRUE(cloud.start(R"({"error_code":0,"result":{"userId":77}})"));
        DownloadCore c("mediatask-busy");
        site.connect(c);
        if (k.cloudClient) {
            cloud.connect(c);
        } else {
            c.core()->SetZorvaCloudComm(nullptr);
        }
        const std::string target = c.media + "/busy.mp4";
        ZorvaDownloadList list;
        list.Add(recordEntry(target, 1));
        int32_t ids[1] = {};
        ASSERT_GT(ZorvaAppStartDeviceRecordDownloads(&c.cell, ids, &list), 0);
        Message done{};
        ASSERT_TRUE(c.waitFor(ids[0], {KXDOWNLOAD_STATUS_FINISHED, KXDOWNLOAD_STATUS_FAILED}, &done,
                              120000))
            << "the download did not end within 120 s";
        EXPECT_EQ(k.status, done.status) << "code " << done.code;
        const std::vector<std::string> lists = cloud.mediaLists();
        ASSERT_EQ(k.lists, lists.size());
        for (const std::string& body : lists) {
            EXPECT_NE(std::string::npos, body.find(R"("videoDevIndex":"101")")) << body;
            EXPECT_NE(std::string::npos, body.find(R"("storageDevIndex":"900")")) << body;
        }
        // A restart asks the server for the stream again.
        EXPECT_EQ(k.urls, site.count("/vurn/playback/v1/getDownLoadUrl"));
        if (k.status == KXDOWNLOAD_STATUS_FINISHED) {
            const std::string probed = probeVideo(target);
            EXPECT_NE(std::string::npos, probed.find("codec_name=h264")) << probed;
        } else {
            EXPECT_EQ(k.code, done.code);
            EXPECT_EQ(k.text, c.stashText(static_cast<int32_t>(done.value)));
        }
    }
}

// The media list itself refused: "too many device accesses" from the cloud (-71101) fails the
// job with reason 29's text, any other refusal with the general one; nothing restarts.
TEST(ZorvaDownloadMediaTaskPeer, RefusedMediaListFailsWithTheReasonText) {
    struct Case {
        const char* reply;
        const char* text;
    };
    const Case cases[] = {
        {R"({"error_code":-71101,"result":{}})", "当前设备访问数过多"},
        {R"({"error_code":-80001,"result":{}})", "下载失败"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.reply);
        RelaySite site;
        ASSERT_TRUE(site.start("h264", 1));
        CloudSite cloud;
        ASSERT_TRUE(cloud.start(k.reply));
        DownloadCore c("mediatask-list");
        site.connect(c);
        cloud.connect(c);
        const std::string target = c.media + "/list.mp4";
        ZorvaDownloadList list;
        list.Add(recordEntry(target, 1));
        int32_t ids[1] = {};
        ASSERT_GT(ZorvaAppStartDeviceRecordDownloads(&c.cell, ids, &list), 0);
        Message done{};
        ASSERT_TRUE(
            c.waitFor(ids[0], {KXDOWNLOAD_STATUS_FINISHED, KXDOWNLOAD_STATUS_FAILED}, &done, 60000))
            << "media lists asked " << cloud.mediaLists().size() << ", stream addresses asked "
            << site.count("/vurn/playback/v1/getDownLoadUrl");
        EXPECT_EQ(KXDOWNLOAD_STATUS_FAILED, done.status);
        EXPECT_EQ(ZorvaUtils::MapDeviceError(-1), done.code);
        EXPECT_EQ(k.text, c.stashText(static_cast<int32_t>(done.value)));
        EXPECT_EQ(1u, cloud.mediaLists().size());
        EXPECT_EQ(1, site.count("/vurn/playback/v1/getDownLoadUrl"));
    }
}

// A cloud account whose user id for the recording is not known yet asks for the media list
// before it opens the stream, keeps the id the list names, and opens the stream with it. The
// job is stepped here rather than by a downloader, so that it outlives its stream, which finds
// no way to the device.
TEST(ZorvaDownloadMediaTaskPeer, CloudAccountAsksForTheMediaListFirst) {
    CloudSite cloud;
    ASSERT_TRUE(cloud.start(R"({"error_code":0,"result":{"userId":77}})"));
    DownloadCore c("mediatask-cloud");
    cloud.connect(c);
    addTreeDevice(c);
    c.core()->GetAccountContext()->SetCloudLogin(1, "bob", ZORVA_LOGIN_KIND_CLOUD);
    const std::string target = c.media + "/cloud.mp4";
    ZorvaDownloadMediaTaskInfo info;
    info.kind = ZORVA_DOWNLOAD_KIND_DEVICE_RECORD;
    info.keepCodec = 1;
    std::snprintf(info.deviceId, sizeof(info.deviceId), "101");
    std::snprintf(info.storageId, sizeof(info.storageId), "900");
    info.startTime = kStart;
    info.endTime = kEnd;
    info.duration = 10;
    info.entry.reset(recordEntry(target, 1));
    ZorvaDownloadMediaTask job(c.core(), &info, c.core()->GetAppQueue(0), nullptr);
    char temp[KXDOWNLOAD_TEXT_SIZE] = {};
    std::snprintf(temp, sizeof(temp), "%s_1.tmp", target.c_str());

    // The first step asks for the list and starts nothing.
    EXPECT_EQ(1, job.Download(temp));
    EXPECT_EQ(0, job.GetOpenArgument());
    int rc = 1;
    EXPECT_TRUE(testenv::eventually(
        [&] {
            rc = job.Download(temp);
            return rc != 1 || job.GetOpenArgument() != 0;
        },
        30000))
        << "the job never opened its stream";
    EXPECT_EQ(77, job.GetOpenArgument()) << "last step " << rc;
    EXPECT_EQ(77, c.core()->GetPlaybackUserIdTable()->Get(ZorvaUserIdKey("101", "900")));
    const std::vector<std::string> lists = cloud.mediaLists();
    ASSERT_EQ(1u, lists.size());
    EXPECT_NE(std::string::npos, lists[0].find(R"("videoDevIndex":"101")")) << lists[0];
    EXPECT_NE(std::string::npos, lists[0].find(R"("storageType":2)")) << lists[0];
}

// The texts a failed download shows until the interface registers its own: the two finish
// reasons told apart, and the general failure for any other reason and for output results.
TEST(ZorvaDownloadTexts, DefaultsAndRegistration) {
    struct Case {
        int reason;
        const char* text;
    };
    const Case cases[] = {
        {29, "当前设备访问数过多"},
        {32, "当前观看人数过多，请切换清晰度试试"},
        {1, "下载失败"},
        {0, "下载失败"},
    };
    for (const Case& k : cases) {
        char text[128] = {};
        ZorvaGetDownloadTexts()->GetFinishReasonText(k.reason, -5, text, sizeof(text));
        EXPECT_STREQ(k.text, text) << k.reason;
    }
    char record[64] = {};
    ZorvaGetDownloadTexts()->GetRecordResultText(-66, record, sizeof(record));
    EXPECT_STREQ("下载失败", record);

    struct Own : ZorvaDownloadTexts {
        void GetFinishReasonText(int reason, int code, char* out, size_t size) override {
            std::snprintf(out, size, "own %d %d", reason, code);
        }
    } own;
    ZorvaSetDownloadTexts(&own);
    char text[64] = {};
    ZorvaGetDownloadTexts()->GetFinishReasonText(29, -3, text, sizeof(text));
    ZorvaSetDownloadTexts(nullptr);
    EXPECT_STREQ("own 29 -3", text);
    ZorvaGetDownloadTexts()->GetFinishReasonText(29, -3, text, sizeof(text));
    EXPECT_STREQ("当前设备访问数过多", text);
}
