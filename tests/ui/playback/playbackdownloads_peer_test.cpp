// A cloud recording downloaded end to end from the playback page on the real core: the event's
// data unit served by nginx on loopback, its index pages by the hosted management peer; the
// page's row ends in the popup's succeeded tab, ffprobe reads the MP4, and the row deleted with
// its file takes the file along; with the account's fifty unfinished downloads kept, one more
// brings the limit's notice.
// The core's headers come before Qt's, whose keyword macros would rename their fields.
#include "comm/engine/commschematext.h"
#include "comm/server/kxwcommhlzorvacloud.h"
#include "comm/server/kxwzorvaschema.h"
#include "core/app/cloud_peer_certs.h"
#include "core/app/zorvaaccountcontext.h"
#include "core/app/zorvaappcontextinternal.h"
#include "core/app/zorvaappdownloads.h"
#include "core/store/zorvadevicelistcontext.h"
#include "core/store/zorvadownloadlistdao.h"
#include "core/store/zorvaregion.h"
#include "tests/streamservice/cloudstorage_peer_fixture.h"
#include "records/zorvaregiondevice.h"
#include "support/peer_process.h"
#include "ui/support/realcoresuite.h"

#include <QAbstractButton>
#include <QDir>
#include <QFileInfo>
#include <QRadioButton>
#include <QStackedWidget>
#include <QTest>
#include <QTreeView>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "tests/ui/playback/downloadpopup_support.h"
#include "tests/ui/support/toasts.h"
#include "ui/account/zorvastringconstant.h"
#include "ui/kit/kxqteventbus.h"
#include "ui/playback/playbackcloudstoragemodel.h"
#include "ui/playback/playbackwidget.h"
#include "ui/playback/zorvamultivideodownloadwidget.h"

// The day's records and the current cloud device are the event list's own state, filled from a
// reply of the index; the case sets them directly, as that fill leaves them.
namespace {

template <typename Tag, typename Tag::type Member>
struct PrivateMember {
    friend typename Tag::type memberOf(Tag) { return Member; }
};
struct CloudRecordsTag {
    using type = std::vector<KXWCloudStorageEvent_s> PlaybackWidget::*;
    friend type memberOf(CloudRecordsTag);
};
struct CloudDeviceTag {
    using type = QByteArray PlaybackWidget::*;
    friend type memberOf(CloudDeviceTag);
};
template struct PrivateMember<CloudRecordsTag, &PlaybackWidget::m_cloudRecords>;
template struct PrivateMember<CloudDeviceTag, &PlaybackWidget::m_cloudDeviceId>;

}  // namespace

namespace {

using Cells = PlaybackCloudStorageModel;

class PlaybackDownloadsPeerTest : public uitest::RealCoreSuite {};

// Checked in batch mode and downloaded, the first event of the hosted storage is fetched by the
// core's cloud-recording downloader from the media host; the popup moves its row to the
// succeeded tab with the size received, the cell shows the download done, and the file is an MP4
// of the event's H.264.
TEST_F(PlaybackDownloadsPeerTest, CloudRecordEndsInTheSucceededTab) {
    cspeer::Fixture fx;
    ASSERT_TRUE(fx.ready);
    ASSERT_TRUE(coretest::cloudCerts().made);
    zorvapeer::ServerPeer cloud(fx.replies(), coretest::cloudCerts().service);
    ASSERT_TRUE(cloud.started());
    CommConfig schema;
    ASSERT_EQ(0, CommConfigLoadFromText(&schema, commschema::zorvaCloudSchema(),
                                        commschema::zorvaCloudMessages()));

    // A cloud account on the hosted service of the peer.
    ZorvaAppContextInternal* core = *context();
    auto comm = std::make_unique<KXWCOMMHLZORVACLOUD>(&schema, "localhost", cloud.port());
    comm->SetRootProjectId("root-1");
    core->SetZorvaCloudComm(std::move(comm));
    core->GetAccountContext()->SetCloudLogin(1, "bob", ZORVA_LOGIN_KIND_CLOUD);
    ASSERT_NE(nullptr, core->GetNetServiceContext());
    ASSERT_NE(nullptr, dynamic_cast<KXWCOMMHLZORVACLOUD*>(core->GetZorvaCloudComm()));

    // Shown, and again on the switch to the cloud storage, the page reloads the device tree of
    // the current project, which starts by emptying the tree; the peer serves no project, so
    // the tree stays empty. Each load is waited for to its end before the next step.
    int treeLoadsEnded = 0;
    PlaybackWidget page;
    QObject::connect(ZorvaAppGlobals::instance()->deviceManager(),
                     &ZorvaDeviceManager::signalLoadDeviceStop, &page,
                     [&](bool) { ++treeLoadsEnded; });
    ZorvaMultiVideoDownloadWidget popup;
    QObject::connect(&page, &PlaybackWidget::signalUpdateDownloadItem, &popup,
                     &ZorvaMultiVideoDownloadWidget::slotUpdateItem);
    QObject::connect(&popup, &ZorvaMultiVideoDownloadWidget::signalStopDownloadItem, &page,
                     &PlaybackWidget::slotStopDownloadItem);
    QObject::connect(&popup, &ZorvaMultiVideoDownloadWidget::signalDeleteSuccessItem, &page,
                     &PlaybackWidget::slotDeleteSuccessItem);
    page.resize(1156, 640);
    page.show();
    ASSERT_TRUE(pumpUntil([&] { return treeLoadsEnded > 0; })) << "the tree load of the show";
    treeLoadsEnded = 0;
    auto* cloudRecord = page.findChild<QRadioButton*>(QStringLiteral("btnCloudRecord"));
    ASSERT_NE(cloudRecord, nullptr);
    QTest::mouseClick(cloudRecord, Qt::LeftButton);
    ASSERT_TRUE(cloudRecord->isChecked());
    ASSERT_TRUE(pumpUntil([&] { return treeLoadsEnded > 0; })) << "the tree load of the switch";

    // Device 101 in the tree, as the load of the account's project would have left it.
    ZorvaDeviceListContext* devices = core->GetDeviceListContext();
    auto* region = new ZorvaRegion();
    std::snprintf(region->RegionID, sizeof(region->RegionID), "r-1");
    ASSERT_EQ(0, devices->AddRegion(region, nullptr, 1));
    auto* device = new ZorvaRegionDevice();
    std::snprintf(device->pcDeviceID, sizeof(device->pcDeviceID), "101");
    std::snprintf(device->pcParentID, sizeof(device->pcParentID), "0");
    ASSERT_EQ(0, devices->AddDevice(device, region, 1));
    devices->LockTree();
    const bool inTree = devices->FindRegionDevice("101", 0) != nullptr;
    devices->UnlockTree();
    ASSERT_TRUE(inTree);

    // The event grid of the day with the first event, checked in batch mode.
    const KXWCloudStorageEvent_s event = fx.events()[0];
    // Where the page names its cloud clips: under the external data path, the album's root.
    const char* external = ZorvaAppGetExternalDataPath(context());
    ASSERT_NE(external, nullptr);
    const std::string folder = external;
    ASSERT_FALSE(folder.empty());
    // The album makes a clip's day folder when it names the clip.
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(folder + "/cloud")));
    const QString target = QString::fromStdString(folder + "/cloud/101-first.mp4");
    auto* view = page.findChild<QTreeView*>(QStringLiteral("cloudStorageTreeView"));
    ASSERT_NE(view, nullptr);
    auto* cells = static_cast<PlaybackCloudStorageModel*>(view->model());
    page.*memberOf(CloudDeviceTag()) = QByteArray("101");
    (page.*memberOf(CloudRecordsTag())) = {event};
    cells->clear();
    cells->setColumnCount(1);
    cells->setItemData(0, 0, Cells::kHasEventRole, true);
    cells->setItemData(0, 0, Cells::kCheckBoxShownRole, true);
    cells->setItemData(0, 0, Cells::kCheckedRole, true);
    cells->setItemData(0, 0, Cells::kDownloadStateRole, 0);
    cells->setItemData(0, 0, Cells::kStartMsRole, static_cast<qlonglong>(event.lTimestamp));
    cells->setItemData(0, 0, Cells::kEventIndexRole, 0);
    cells->setItemData(0, 0, Cells::kDownloadPathRole, target);
    view->reset();
    page.findChild<QStackedWidget*>(QStringLiteral("recordControlStackedWidget"))
        ->setCurrentIndex(1);
    QTest::mouseClick(page.findChild<QAbstractButton*>(QStringLiteral("btnDownloadRecord")),
                      Qt::LeftButton);

    // The bus's messages of the job, for the failure's message.
    std::string jobMessages;
    QObject::connect(ZorvaAppGlobals::instance()->eventBus(), &KXQtEventBus::signalMessageResponse,
                     &page, [&](int id, int status, int code, long long value) {
                         if (page.downloadRows().contains(static_cast<uint>(id)) && status != 2) {
                             jobMessages += std::to_string(status) + "/" + std::to_string(code) +
                                            "/" + std::to_string(value) + " ";
                         }
                     });
    downloadtest::Parts parts(popup);
    ASSERT_EQ(QStringList{target}, parts.paths(0)) << "the row waits in the downloading tab";
    pumpUntil([&] { return parts.paths(2) == QStringList{target} || !parts.paths(1).isEmpty(); });
    ASSERT_EQ(QStringList{target}, parts.paths(2))
        << "the download did not succeed; failed rows: "
        << parts.paths(1).join(QLatin1Char(',')).toStdString() << " "
        << parts.role(1, 0, ZorvaVideoDownloadModel::kErrorTextRole).toString().toStdString()
        << " messages: " << jobMessages << " index requests: " << cloud.requests().size()
        << " media requests: " << fx.ranges().size();
    EXPECT_TRUE(parts.paths(0).isEmpty());
    EXPECT_TRUE(page.downloadRows().isEmpty());
    EXPECT_EQ(3, cells->index(0, 0).data(Cells::kDownloadStateRole).toInt());
    const qint64 written = QFileInfo(target).size();
    ASSERT_GT(written, 0);
    // The succeeded row shows what was received, as the popup shows sizes: "%.2fMB".
    const QString shown = parts.role(2, 0, ZorvaVideoDownloadModel::kTotalSizeRole).toString();
    bool number = false;
    const double megabytes =
        shown.endsWith(QStringLiteral("MB")) ? shown.chopped(2).toDouble(&number) : 0.0;
    EXPECT_TRUE(number && megabytes > 0)
        << "the succeeded row shows a size: " << shown.toStdString();
    // Only the event's data unit was fetched. At normal speed a piece is asked for open-ended
    // from its offset, and the unit's first piece starts the file: no Range for the first.
    const std::string log = testenv::readFile(fx.nginx.accessLog);
    std::vector<std::string> requests;
    for (size_t at = 0, end = 0; at < log.size(); at = end + 1) {
        end = log.find('\n', at);
        end = end == std::string::npos ? log.size() : end;
        if (end > at) {
            requests.push_back(log.substr(at, end - at));
        }
    }
    ASSERT_FALSE(requests.empty()) << "nothing was fetched from the media host";
    EXPECT_EQ("GET /e0/seg.bin HTTP/1.1 200 -", requests[0]) << log;
    for (const std::string& request : requests) {
        EXPECT_EQ(0u, request.rfind("GET /e0/seg.bin ", 0)) << log;
    }

    const testenv::ProcessResult probe =
        testenv::runProcess({"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                             "stream=codec_name:format=format_name", "-of",
                             "default=noprint_wrappers=1", target.toStdString()},
                            {}, 30000);
    ASSERT_EQ(0, probe.exitCode) << probe.err;
    EXPECT_NE(std::string::npos, probe.out.find("codec_name=h264")) << probe.out;
    EXPECT_NE(std::string::npos, probe.out.find("format_name=mov,mp4")) << probe.out;

    // The succeeded row deleted with its file: the file and the stored entry are gone, and the
    // toast says so only then.
    QList<QString> succeeded{target};
    emit popup.signalDeleteSuccessItem(succeeded);
    EXPECT_FALSE(QFileInfo::exists(target)) << target.toStdString();
    EXPECT_TRUE(uitest::toastShows(ZorvaStringConstant::tr("VIDEO_DOWNLOAD_DELETE_TOAST")));
    uitest::dropToasts();
    ZorvaDownloadList stored;
    ASSERT_EQ(0, ZorvaAppGetDownloadList(context(), &stored, 0));
    for (int32_t i = 0; i < stored.Count(); ++i) {
        EXPECT_NE(target.toStdString(), stored.Get(i)->FilePath);
    }

    // Fifty unfinished cloud downloads kept for the account: the core refuses one more, and
    // the page shows the limit's notice with the number; nothing new is stored.
    char account[256] = {};
    core->GetAccountContext()->GetAccount(account);
    ZorvaDownloadList full;
    for (int i = 0; i < ZORVA_CLOUD_RECORD_DOWNLOAD_LIMIT; ++i) {
        auto* entry = new ZorvaDownloadItem_s{};
        std::snprintf(entry->FilePath, sizeof(entry->FilePath), "%s/cloud/waiting-%d.mp4",
                      folder.c_str(), i);
        std::snprintf(entry->DeviceID, sizeof(entry->DeviceID), "101");
        entry->IsCloudRecord = 1;
        entry->Status = 2;
        entry->DownloadTime = 1000 + i;
        ASSERT_EQ(0, full.Add(entry));
    }
    ASSERT_EQ(0, core->GetDownloadListDAO()->Replace(&full, account, 1));
    // The submit unchecked the cell: it is checked again, as the first time.
    cells->setItemData(0, 0, Cells::kCheckedRole, true);
    {
        downloadtest::DialogAnswer answer(1, &page);
        QTest::mouseClick(page.findChild<QAbstractButton*>(QStringLiteral("btnDownloadRecord")),
                          Qt::LeftButton);
        ASSERT_TRUE(pumpUntil([&] { return answer.seen().seen; })) << "no notice of the limit";
        EXPECT_EQ(ZorvaStringConstant::tr("VIDEO_DOWNLOAD_SUBMIT_FULL_TITLE"), answer.seen().title);
        EXPECT_EQ(ZorvaStringConstant::tr("VIDEO_DOWNLOAD_SUBMIT_FULL_TEXT").arg(50),
                  answer.seen().text);
    }
    ZorvaDownloadList after;
    ASSERT_EQ(0, ZorvaAppGetDownloadList(context(), &after, 0));
    EXPECT_EQ(ZORVA_CLOUD_RECORD_DOWNLOAD_LIMIT, after.Count());
    EXPECT_EQ(0, cells->index(0, 0).data(Cells::kDownloadStateRole).toInt());
}

}  // namespace
