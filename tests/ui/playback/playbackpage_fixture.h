#pragma once

// The playback page on the stand-in of the application API: a real device tree over a device list
// with one project and region, a real playback context (not bound to a core, so requests get real
// ids and stay queued until a test posts their results on the bus), a cloud index cache, and a
// playback wall controller whose players record what they are asked.
// The core's headers come before Qt's, whose keyword macros would rename their fields.
#include "comm/server/kxwzorvarecords.h"
#include "core/playback/zorvaplaybackcontext.h"
#include "core/store/zorvastaticdata.h"
#include "net/cloudstorage/zorvacloudstorageindexcache.h"
#include "support/appapidouble.h"
#include "tests/ui/devicetree/devicetree_fixture.h"
#include "tests/ui/videowall/windowcontroller_fakes.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QDate>
#include <QRadioButton>
#include <QStackedWidget>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/eventually.h"
#include "tests/ui/support/toasts.h"
#include "tests/ui/videowall/videowall_test_support.h"
#include "ui/account/insufficientbalancewarningwidget.h"
#include "ui/app/zorvaappglobals.h"
#include "ui/devicetree/zorvadeviceitemdelegate.h"
#include "ui/devicetree/zorvadevicemanager.h"
#include "ui/devicetree/zorvadevicetreewidget.h"
#include "ui/kit/kxdateselectwidget.h"
#include "ui/kit/zorvaprogressdialog.h"
#include "ui/playback/playbacktimewidget.h"
#include "ui/playback/playbackwidget.h"
#include "ui/videowall/videopagewidget.h"
#include "util/queue/kxwmsgqueue.h"

namespace playbackpagetest {

using uitest::AppApiDouble;
using videowalltest::part;

constexpr int kLoginPrivate = 1;
constexpr int kLoginCloud = 2;

class PlaybackPageTest : public testing::Test {
protected:
    static void SetUpTestSuite() {
        videowalltest::initClient();
        ZorvaAppGlobals* globals = ZorvaAppGlobals::instance();
        if (globals->appContext() == nullptr || *globals->appContext() == nullptr) {
            globals->init();
        }
    }
    void SetUp() override {
        api().reset();
        world = std::make_unique<walltest::WallWorld>();
        wall = std::make_unique<walltest::TestWall>(2, &registry);
        world->attach(wall.get());
        wall->SetDeviceListContext(&tree.context);
        auto& core = api().coreObjects();
        core.deviceList = &tree.context;
        core.cloudStorageCache = &cache;
        // Ids of the playback prefix, as the core's; no core, so nothing serves the requests.
        playback.Init(nullptr, nullptr, ZorvaPlaybackIdGenerator(), nullptr, false);
        core.playbackContext = &playback;
        core.moduleSpec = &spec;
        core.loginKind = kLoginPrivate;
        project = tree.project("p1", 1, 1);
        region = tree.region("r1", project, 1, 1);
        page = std::make_unique<PlaybackWidget>();
        // The page binds the application's wall first; it must not stay that wall's delegate.
        if (ZorvaWindowController* global = ZorvaAppGlobals::instance()->playbackController()) {
            global->SetDelegate(nullptr);
        }
        page->setWindowController(wall.get());
        grid = part<VideoPageWidget>(page.get(), "videoPageWidget");
        treeWidget = part<ZorvaDeviceTreeWidget>(page.get(), "deviceTreeWidget");
        calendar = part<KXDateSelectWidget>(page.get(), "calendarWidget");
        timeline = part<PlaybackTimeWidget>(page.get(), "playTimeWidget");
        sdRecord = part<QRadioButton>(page.get(), "btnSDRecord");
        cloudRecord = part<QRadioButton>(page.get(), "btnCloudRecord");
        timing = part<QCheckBox>(page.get(), "timingChkBox");
        motion = part<QCheckBox>(page.get(), "motionChkBox");
        query = part<QAbstractButton>(page.get(), "btnRecordType");
        page->resize(1156, 640);
    }
    void TearDown() override {
        uitest::dropToasts();
        page.reset();
        wall.reset();
        world.reset();
        api().reset();
    }
    static AppApiDouble& api() { return AppApiDouble::instance(); }
    static ZorvaDeviceManager* manager() { return ZorvaAppGlobals::instance()->deviceManager(); }
    static void settle() {
        for (int i = 0; i < 5; ++i) {
            QApplication::processEvents();
        }
    }
    void showPage() {
        page->show();
        settle();
    }
    // Tree devices by id, loaded into the panel and checked.
    void addDevices(const std::vector<std::string>& ids) {
        for (const std::string& id : ids) {
            tree.device(region, id);
        }
    }
    void loadTree() {
        emit manager()->signalLoadDeviceStart();
        emit manager()->signalLoadRegion(QString(), 0, 0x1, 0);
        emit manager()->signalLoadDeviceStop(true);
        settle();
    }
    void check(const std::vector<std::string>& ids) {
        QStringList list;
        for (const std::string& id : ids) {
            list << QString::fromStdString(id);
        }
        loadTree();
        treeWidget->setDevicesChecked(list, true);
    }
    int checkedCount() { return treeWidget->getCheckedPlaybackDevices()->GetCount(); }
    // The module spec's third searchVideo version.
    void offerVer3(bool offer) {
        spec.iSearchVideoCount = 3;
        spec.aiSearchVideo[0] = 1;
        spec.aiSearchVideo[1] = 1;
        spec.aiSearchVideo[2] = offer ? 3 : 1;
    }
    void selectDay(int year, int month, int day) {
        calendar->setDate(year, month, day);
        settle();
    }
    // Posts a result and runs the loop until the bus has delivered it.
    void post(uint32_t id, int code, int type, long long value, const std::string& text = {},
              int queue = 0) {
        ASSERT_EQ(api().postResult(id, code, type, value, text, queue), 0);
        // The marker follows on the result's own queue: the flinger keeps each queue's order,
        // not the order between queues.
        const uint32_t marker = 0x7D000000u + ++markers;
        ASSERT_EQ(api().postResult(marker, 0, 0, 0, {}, queue), 0);
        ASSERT_TRUE(testenv::eventually([&] {
            QCoreApplication::processEvents();
            KXWMsgRecord record{};
            return ZorvaAppGlobals::instance()->takeBusMessage(static_cast<int>(marker),
                                                               &record.msg) == 0;
        }));
        settle();
    }
    // A recording of the device's day in the playback context, as a search reply stores it.
    void addRecording(const std::string& id, int64_t day, int64_t start, int64_t end, int32_t types,
                      int64_t size = 0) {
        const ZorvaPlaybackID playbackId(id.c_str(), "");
        ZorvaPlaybackDataList* days = playback.GetDayResults();
        days->Lock();
        ZorvaPlaybackSection* section =
            days->FindOrAddSection(playbackId, day, ZORVA_PLAYBACK_BY_DAY);
        auto* event = new ZorvaPlaybackEventInfo();
        event->startTime = start;
        event->endTime = end;
        event->size = size;
        const int32_t words[ZORVA_EVENT_TYPE_WORDS] = {types};
        event->SetTypes(words);
        section->AddInfo(event);
        days->Unlock();
    }
    // A search reply as the playback context posts it: on the album queue, whose payload holds
    // a whole device id.
    void postSearch(int32_t id, int code, int type, const std::string& device = {}) {
        post(static_cast<uint32_t>(id), code, type, 0, device, kAlbumQueue);
    }
    static constexpr int kAlbumQueue = 2;
    bool busyShown() const { return page->busyDialog()->isVisible(); }
    std::string windowDevice(int window) {
        const char* id = wall->GetWindowDeviceID(static_cast<uint>(window));
        return id != nullptr ? std::string(id) : std::string();
    }
    ZorvaWindowInfo& playbackWindow(int window) {
        return world->config->playback.Windows.Items[window];
    }

    devicetreetest::TreeBuilder tree;
    ZorvaCloudStorageIndexCache cache;
    ZorvaPlaybackContext playback;
    KXWZorvaModuleSpec_s spec{};
    walltest::PlayerRegistry registry;
    std::unique_ptr<walltest::WallWorld> world;
    std::unique_ptr<walltest::TestWall> wall;
    ZorvaProject* project = nullptr;
    ZorvaRegion* region = nullptr;
    std::unique_ptr<PlaybackWidget> page;
    VideoPageWidget* grid = nullptr;
    ZorvaDeviceTreeWidget* treeWidget = nullptr;
    KXDateSelectWidget* calendar = nullptr;
    PlaybackTimeWidget* timeline = nullptr;
    QRadioButton* sdRecord = nullptr;
    QRadioButton* cloudRecord = nullptr;
    QCheckBox* timing = nullptr;
    QCheckBox* motion = nullptr;
    QAbstractButton* query = nullptr;
    uint32_t markers = 0;
};

}  // namespace playbackpagetest
