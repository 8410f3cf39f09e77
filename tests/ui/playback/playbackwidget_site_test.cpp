// The playback page on the real core, signed in to the simulated site, on an X server with a
// window manager, driven with xdotool: two cameras of the entrance checked in the device panel,
// today (a day of the site's recordings) searched on device storage, in UTC+8 and on a UTC
// machine. The site answers the "searchVideo" requests, each camera gets a timeline row with the
// site's recording spans, and windows 0 and 1 get the two cameras.
// The core's headers come before Qt's: Qt's "slots" macro would rename a field of them.
#include "ui/support/realcoresuite.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDate>
#include <QDateTime>
#include <QTest>
#include <QTreeView>

#include <algorithm>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <cjson/cJSON.h>
#include <gtest/gtest.h>

#include "support/qt_screenshots.h"
#include "support/scoped_timezone.h"
#include "support/test_env.h"
#include "tests/ui/xdotool_drive.h"
#include "ui/app/zorvaappglobals.h"
#include "ui/devicetree/zorvadeviceitemdelegate.h"
#include "ui/devicetree/zorvadevicemanager.h"
#include "ui/devicetree/zorvadevicetreemodel.h"
#include "ui/devicetree/zorvadevicetreewidget.h"
#include "ui/kit/kxdateselectwidget.h"
#include "ui/kit/kxtimelinewidget.h"
#include "ui/kit/zorvaprogressdialog.h"
#include "ui/playback/playbacktimewidget.h"
#include "ui/playback/playbackwidget.h"
#include "ui/videowall/videopagewidget.h"
#include "ui/videowall/zorvawindowcontroller.h"

namespace {

// Two cameras of the entrance with recordings on day 0 (today) of the demo site; the first has
// a 16-character id.
constexpr char kRegion[] = "101";
const char* const kCameras[] = {"1000000000000001", "2001"};

QPoint centreOf(const QWidget* widget) {
    return widget->mapToGlobal(widget->rect().center());
}

// The spans of the device's recordings of day 0 in the site's content, as local epoch seconds.
std::vector<std::pair<qint64, qint64>> daySpans(const cJSON* content, const std::string& device) {
    std::vector<std::pair<qint64, qint64>> spans;
    const QDate today = QDate::currentDate();
    const cJSON* rec = nullptr;
    cJSON_ArrayForEach(rec, cJSON_GetObjectItemCaseSensitive(content, "recordings")) {
        if (device != cJSON_GetObjectItemCaseSensitive(rec, "device")->valuestring ||
            cJSON_GetObjectItemCaseSensitive(rec, "day")->valueint != 0) {
            continue;
        }
        auto at = [&](const char* key) {
            const QTime time = QTime::fromString(
                QString::fromLatin1(cJSON_GetObjectItemCaseSensitive(rec, key)->valuestring),
                QStringLiteral("HH:mm:ss"));
            return QDateTime(today, time, Qt::LocalTime).toSecsSinceEpoch();
        };
        spans.emplace_back(at("start"), at("end"));
    }
    std::sort(spans.begin(), spans.end());
    return spans;
}

class PlaybackPageSiteTest : public uitest::RealCoreSuite {
protected:
    static void SetUpTestSuite() {
        RealCoreSuite::SetUpTestSuite();
    }
    static ZorvaDeviceManager* devices() { return ZorvaAppGlobals::instance()->deviceManager(); }
    static ZorvaWindowController* wall() {
        return ZorvaAppGlobals::instance()->playbackController();
    }
    int requests(const char* method) {
        const std::vector<std::string> methods = site->site().requestMethods();
        return static_cast<int>(std::count(methods.begin(), methods.end(), method));
    }
    QPoint checkPoint(const QModelIndex& index) {
        tree->treeView()->scrollTo(index);
        QTest::qWait(200);
        const QRect box = tree->delegate()->checkRect(index);
        return tree->treeView()->viewport()->mapToGlobal(box.center());
    }
    QPoint rowPoint(const QModelIndex& index) {
        tree->treeView()->scrollTo(index);
        QTest::qWait(200);
        return tree->treeView()->viewport()->mapToGlobal(
            tree->treeView()->visualRect(index).center());
    }

    // Signs in, checks both cameras, searches today and checks their rows and windows; the
    // machine's zone is `zoneName`, the screenshot is named `shot`.
    void searchTodayOnDeviceStorage(const char* zoneName, const QString& shot);

    std::unique_ptr<uitest::SimulatedSiteServer> site;
    std::unique_ptr<PlaybackWidget> page;
    ZorvaDeviceTreeWidget* tree = nullptr;
};

void PlaybackPageSiteTest::searchTodayOnDeviceStorage(const char* zoneName, const QString& shot) {
    testenv::ScopedTimeZone zone(zoneName);
    site = std::make_unique<uitest::SimulatedSiteServer>(testenv::SimulatedSite::Options{});
    ASSERT_TRUE(site->ready()) << site->site().output();
    ASSERT_EQ(signIn(site->site().account(), site->site().password()), 0);
    ASSERT_NE(nullptr, wall());

    page = std::make_unique<PlaybackWidget>();
    tree = page->findChild<ZorvaDeviceTreeWidget*>(QStringLiteral("deviceTreeWidget"));
    auto* grid = page->findChild<VideoPageWidget*>(QStringLiteral("videoPageWidget"));
    auto* timeline = page->findChild<PlaybackTimeWidget*>(QStringLiteral("playTimeWidget"));
    auto* calendar = page->findChild<KXDateSelectWidget*>(QStringLiteral("calendarWidget"));
    auto* query = page->findChild<QAbstractButton*>(QStringLiteral("btnRecordType"));
    ASSERT_TRUE(tree != nullptr && grid != nullptr && timeline != nullptr && calendar != nullptr &&
                query != nullptr);
    page->setGeometry(0, 0, 1345, 767);
    page->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(page.get(), 10000));
    page->activateWindow();

    // The project, then its regions and their cameras, as the main window loads them.
    bool projects = false;
    QObject watch;
    QObject::connect(devices(), &ZorvaDeviceManager::signalLoadProjectStop, &watch,
                     [&](bool ok) { projects = projects || ok; });
    devices()->loadProjectList();
    ASSERT_TRUE(pumpUntil([&] { return projects; }));
    const std::string project =
        cJSON_GetObjectItemCaseSensitive(
            cJSON_GetObjectItemCaseSensitive(site->site().content(), "project"), "id")
            ->valuestring;
    devices()->loadRegionList(QString::fromStdString(project));
    ZorvaDeviceTreeModel* model = tree->model();
    const QString region = QString::fromLatin1(kRegion);
    ASSERT_TRUE(pumpUntil([&] { return model->findRegionIndex(region).isValid(); }));
    if (model->rowCount(model->findRegionIndex(region)) == 0) {
        ASSERT_TRUE(uidrive::clickUntil(
            [&] { return rowPoint(model->findRegionIndex(region)); },
            [&] { return model->rowCount(model->findRegionIndex(region)) > 0; }));
    }
    tree->treeView()->expand(model->findRegionIndex(region));

    // Both cameras checked with a click on their boxes; today is the calendar's day.
    for (const char* camera : kCameras) {
        const QString id = QString::fromLatin1(camera);
        ASSERT_TRUE(model->findDeviceIndex(id).isValid()) << camera;
        ASSERT_TRUE(uidrive::clickUntil(
            [&] { return checkPoint(model->findDeviceIndex(id)); },
            [&] {
                KXArrayList<ZorvaPlaybackDevice_s>* checked = tree->getCheckedPlaybackDevices();
                for (int i = 0; i < checked->GetCount(); ++i) {
                    if (id == QString::fromLatin1(checked->GetAt(i)->DeviceID)) {
                        return true;
                    }
                }
                return false;
            }))
            << camera;
    }
    ASSERT_EQ(tree->getCheckedPlaybackDevices()->GetCount(), 2);
    const QDate today = QDate::currentDate();
    calendar->setDate(today.year(), today.month(), today.day());

    // The query: the site is asked, the rows and windows follow.
    ASSERT_TRUE(
        uidrive::clickUntil([&] { return centreOf(query); },
                            [&] { return page->searchRequestId() != 0 || page->resultsShown(); }));
    ASSERT_TRUE(uidrive::waitUntil([&] { return page->resultsShown(); }, 60000))
        << site->site().requestLogText();
    EXPECT_GE(requests("searchVideo") + requests("v3/searchVideo"), 1)
        << site->site().requestLogText();
    EXPECT_GE(requests("searchVideo"), 1);
    ASSERT_EQ(timeline->timeline()->rowCount(), 2);
    for (const char* camera : kCameras) {
        KXTimelineDeviceRow row;
        timeline->getRow(camera, row);
        EXPECT_TRUE(row.hasDeviceId(camera)) << row.deviceId;
        std::vector<std::pair<qint64, qint64>> shown;
        for (const KXTimelineSection& section : row.sections) {
            shown.emplace_back(section.start, section.end);
        }
        std::sort(shown.begin(), shown.end());
        EXPECT_EQ(shown, daySpans(site->site().content(), camera)) << camera;
    }
    std::set<std::string> placed;
    for (uint w : {0u, 1u}) {
        const char* id = wall()->GetWindowDeviceID(w);
        placed.insert(id != nullptr ? id : "");
    }
    EXPECT_EQ(placed, std::set<std::string>(std::begin(kCameras), std::end(kCameras)));
    EXPECT_FALSE(page->busyDialog()->isVisible());
    QTest::qWait(500);
    EXPECT_FALSE(testenv::saveShot(testenv::grabScreen(), shot).isEmpty());

    // The stop path frees the windows for the next test.
    QMetaObject::invokeMethod(page.get(), "slotBtnStopClicked");
    page.reset();
}

TEST_F(PlaybackPageSiteTest, TwoCamerasOfADayOnDeviceStorageGetRowsAndWindows) {
    // In the zone of the core's UTC+8 search calendar the page, the core and the site count the
    // same days.
    searchTodayOnDeviceStorage("Asia/Shanghai", QStringLiteral("playback-site-two-cameras"));
}

TEST_F(PlaybackPageSiteTest, EveningRecordingKeepsItsSpanOnAUtcMachine) {
    // On a UTC machine the UTC+8 date turns at 16:00: the first camera's 18:20:30-19:05:00
    // recording of today still gets its section beside the morning one.
    searchTodayOnDeviceStorage("UTC", QStringLiteral("playback-site-two-cameras-utc"));
}

}  // namespace
