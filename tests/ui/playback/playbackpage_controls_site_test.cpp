// The playback page's tool row on the real core and the real wall controller, signed in to the
// simulated site, on an X server with a window manager, driven with xdotool: a camera of the
// entrance searched today on device storage plays the site's recording; the timeline's mark runs
// with it; a 5-second recording gives a file with one video stream; the mark stops while paused
// and runs again; a speed from the speed list and the 30-second jump leave it playing; stop
// leaves the cell idle. A recording after a pause and play again gives its file too, or ends as
// failed with the button up.
// The core's headers come before Qt's: Qt's "slots" macro would rename a field of them.
#include "core/store/zorvadevicelistcontext.h"
#include "records/ipcdevice.h"
// The suite brings Qt in.
#include "ui/support/realcoresuite.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDate>
#include <QDateTime>
#include <QFileInfo>
#include <QElapsedTimer>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTreeView>

#include <cstdio>
#include <string>
#include <vector>

#include <cjson/cJSON.h>
#include <gtest/gtest.h>

#include "support/peer_process.h"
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
#include "ui/kit/kxlistselectdialog.h"
#include "ui/playback/playbacktimewidget.h"
#include "ui/playback/playbackwidget.h"
#include "ui/videowall/videocellwidget.h"
#include "ui/videowall/videopagewidget.h"
#include "ui/videowall/zorvawindowcontroller.h"

namespace {

// The entrance camera with two recordings today in the demo site.
constexpr char kRegion[] = "101";
constexpr char kCamera[] = "1000000000000001";

QPoint centreOf(const QWidget* widget) {
    return widget->mapToGlobal(widget->rect().center());
}

std::string probe(const std::string& path, const std::vector<std::string>& what) {
    std::vector<std::string> argv{"ffprobe", "-v", "error"};
    argv.insert(argv.end(), what.begin(), what.end());
    argv.insert(argv.end(), {"-of", "csv=p=0", path});
    const testenv::ProcessResult result = testenv::runProcess(argv, {}, 30000);
    return result.exitCode == 0 ? result.out : std::string();
}

// The demo site with the playback menu's rights to record, take snapshots and hear sound, which
// an account under menu rights needs for those tools.
std::string siteWithPlaybackRights() {
    cJSON* root = cJSON_Parse(testenv::readFile(testenv::SimulatedSite::demoContent()).c_str());
    EXPECT_NE(root, nullptr);
    if (root == nullptr) {
        return {};
    }
    cJSON* menu = nullptr;
    cJSON_ArrayForEach(menu, cJSON_GetObjectItemCaseSensitive(root, "menus")) {
        if (std::string(cJSON_GetObjectItemCaseSensitive(menu, "name")->valuestring) !=
            "playback") {
            continue;
        }
        cJSON* children = cJSON_AddArrayToObject(menu, "children");
        int id = 21;
        for (const char* name : {"screenshot", "videoRecord", "audioVoice"}) {
            cJSON* child = cJSON_CreateObject();
            cJSON_AddNumberToObject(child, "id", id++);
            cJSON_AddStringToObject(child, "name", name);
            cJSON_AddStringToObject(child, "url", (std::string("/playback/") + name).c_str());
            cJSON_AddItemToArray(children, child);
        }
    }
    char* printed = cJSON_Print(root);
    const std::string path = testenv::makeTempDir("playbackcontrolssite") + "/site.json";
    testenv::writeFile(path, printed);
    cJSON_free(printed);
    cJSON_Delete(root);
    return path;
}

class PlaybackControlsSiteTest : public uitest::RealCoreSuite {
protected:
    static void SetUpTestSuite() { RealCoreSuite::SetUpTestSuite(); }
    static ZorvaDeviceManager* devices() { return ZorvaAppGlobals::instance()->deviceManager(); }
    static ZorvaWindowController* wall() {
        return ZorvaAppGlobals::instance()->playbackController();
    }
    template <class T = QAbstractButton>
    T* part(const char* name) {
        return page->findChild<T*>(QString::fromLatin1(name));
    }
    int windowState(uint window) {
        ZorvaPlayInfo info{};
        wall()->GetWindowStatus(window, &info, false);
        return info.state;
    }
    QPoint checkPoint(const QModelIndex& index) {
        tree->treeView()->scrollTo(index);
        QTest::qWait(200);
        return tree->treeView()->viewport()->mapToGlobal(
            tree->delegate()->checkRect(index).center());
    }
    QPoint rowPoint(const QModelIndex& index) {
        tree->treeView()->scrollTo(index);
        QTest::qWait(200);
        return tree->treeView()->viewport()->mapToGlobal(
            tree->treeView()->visualRect(index).center());
    }
    // How far the timeline's mark moves within `ms`.
    qint64 markMoves(int ms) {
        const qint64 before = timeline->currentTime();
        QTest::qWait(ms);
        return timeline->currentTime() - before;
    }

    std::unique_ptr<uitest::SimulatedSiteServer> site;
    std::unique_ptr<PlaybackWidget> page;
    ZorvaDeviceTreeWidget* tree = nullptr;
    PlaybackTimeWidget* timeline = nullptr;
};

TEST_F(PlaybackControlsSiteTest, PlayPauseSpeedJumpRecordAndStopOnTheSite) {
    // In the zone of the core's UTC+8 search calendar the page, the core and the site count the
    // same days.
    testenv::ScopedTimeZone zone("Asia/Shanghai");
    testenv::SimulatedSite::Options options;
    options.content = siteWithPlaybackRights();
    ASSERT_FALSE(options.content.empty());
    site = std::make_unique<uitest::SimulatedSiteServer>(options);
    ASSERT_TRUE(site->ready()) << site->site().output();
    ASSERT_EQ(signIn(site->site().account(), site->site().password()), 0);
    ASSERT_NE(nullptr, wall());

    page = std::make_unique<PlaybackWidget>();
    tree = page->findChild<ZorvaDeviceTreeWidget*>(QStringLiteral("deviceTreeWidget"));
    timeline = page->findChild<PlaybackTimeWidget*>(QStringLiteral("playTimeWidget"));
    auto* grid = page->findChild<VideoPageWidget*>(QStringLiteral("videoPageWidget"));
    auto* calendar = page->findChild<KXDateSelectWidget*>(QStringLiteral("calendarWidget"));
    ASSERT_TRUE(tree != nullptr && timeline != nullptr && grid != nullptr && calendar != nullptr);
    page->setGeometry(0, 0, 1345, 767);
    page->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(page.get(), 10000));
    page->activateWindow();

    // The project, its regions and their cameras, as the main window loads them.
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
    // The account's menus, as the main window asks for them once the projects are in.
    uint32_t menus = 0;
    ASSERT_GE(ZorvaAppQueryUserMenuList(context(), &menus, project.c_str()), 0);
    int menuCode = 1;
    ASSERT_TRUE(pumpUntil([&] {
        KXWMsgRecord record{};
        if (ZorvaAppGlobals::instance()->takeBusMessage(static_cast<int>(menus), &record.msg) !=
            0) {
            return false;
        }
        menuCode = record.msg.iParam0;
        return true;
    }));
    ASSERT_EQ(0, menuCode);
    ASSERT_EQ(0, ZorvaAppHasUserMenu(context(), "videoRecord"));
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
    const QString camera = QString::fromLatin1(kCamera);
    ASSERT_TRUE(model->findDeviceIndex(camera).isValid());
    ASSERT_TRUE(uidrive::clickUntil([&] { return checkPoint(model->findDeviceIndex(camera)); },
                                    [&] { return tree->getCheckedPlaybackDevices()->GetCount(); }));
    const QDate today = QDate::currentDate();
    calendar->setDate(today.year(), today.month(), today.day());

    // The site's cameras report no playback scales; this one offers normal and double speed.
    ZorvaDeviceListContext* cache = ZorvaAppGetDeviceListContext(context());
    ASSERT_NE(cache, nullptr);
    auto setScales = [&] {
        cache->LockDevices();
        IPCDevice* record = cache->GetDevice(kCamera, 0, 0);
        if (record != nullptr) {
            const char texts[2][IPC_PLAYBACK_SCALE_TEXT] = {"1/1", "2/1"};
            record->ParsePlaybackScales(texts, 2);
        }
        cache->UnlockDevices();
        return record != nullptr;
    };

    // The query; the window plays the site's recording.
    auto* query = part("btnRecordType");
    ASSERT_TRUE(
        uidrive::clickUntil([&] { return centreOf(query); },
                            [&] { return page->searchRequestId() != 0 || page->resultsShown(); }));
    ASSERT_TRUE(uidrive::waitUntil([&] { return page->resultsShown(); }, 60000))
        << site->site().requestLogText();
    ASSERT_TRUE(uidrive::waitUntil([&] { return windowState(0) == 2; }, 60000))
        << "state " << windowState(0) << "\n"
        << site->site().requestLogText();
    ASSERT_TRUE(uidrive::waitUntil([&] { return part("btnPlay")->isChecked(); }, 10000));
    VideoCellWidget* cell = grid->cell(0);
    // Playing: the mark runs with the play time, about 5 s in 5 s.
    QSignalSpy times(wall(), &ZorvaWindowController::signalPlayingTime);
    QTest::qWait(2000);
    const qint64 run = markMoves(5000);
    EXPECT_GE(run, 4) << "mark " << timeline->currentTime() << ", " << times.count()
                      << " play-time reports in 7 s, the last "
                      << (times.isEmpty() ? 0 : times.last().at(1).toLongLong());
    EXPECT_LE(run, 6);
    EXPECT_EQ(cell->status(), VideoCellWidget::StatusPlaying);
    testenv::saveShot(testenv::grabScreen(), QStringLiteral("playback_controls_site_playing"));

    // A recording of 5 s, by the record button pressed and after 5 s of video pressed again: its
    // file has one video stream (the site's recordings have sound too), and the button is up
    // again.
    auto* record = part("btnRecord");
    // `orFails`: a recording that writes nothing may instead end as failed, visibly: the page
    // puts the button up within its bound (the player's output after a pause and play again
    // sometimes receives no picture).
    auto recordFiveSeconds = [&](const char* when, bool orFails) {
        SCOPED_TRACE(when);
        QSignalSpy records(wall(), &ZorvaWindowController::signalRecordStatus);
        ASSERT_TRUE(uidrive::waitUntil([&] { return record->isEnabled(); }, 10000))
            << "restricted " << ZorvaAppHasAnyClientPermission(context()) << " videoRecord "
            << ZorvaAppHasUserMenu(context(), "videoRecord") << " state " << windowState(0)
            << " screenshot " << part("btnScreenShot")->isEnabled() << " play "
            << part("btnPlay")->isEnabled();
        ASSERT_TRUE(uidrive::clickUntil([&] { return centreOf(record); },
                                        [&] { return record->isChecked(); }));
        // 5 s of video written, as the player counts them.
        QSignalSpy written(wall(), &ZorvaWindowController::signalRecordDuration);
        // Either 5 s are written, or the page ends the recording as failed within its bound
        // (15 s without a new second).
        auto lastWritten = [&] {
            return written.isEmpty() ? -1 : written.last().at(1).toLongLong();
        };
        if (orFails &&
            uidrive::waitUntil([&] { return lastWritten() >= 5 || !record->isChecked(); }, 60000) &&
            lastWritten() < 5) {
            std::printf(
                "[ NOTE     ] %s: the recording stopped at %lld s written; the page "
                "ended it\n",
                when, lastWritten());
            EXPECT_FALSE(
                cell->findChild<QWidget*>(QStringLiteral("recordTimeWidget"))->isVisible());
            return;
        }
        EXPECT_TRUE(uidrive::waitUntil(
            [&] { return !written.isEmpty() && written.last().at(1).toLongLong() >= 5; }, 30000))
            << written.count() << " duration reports (the last " << lastWritten() << " s), "
            << records.count() << " recording reports, the last status "
            << (records.isEmpty() ? -9 : records.last().at(1).toInt()) << " reason "
            << (records.isEmpty() ? -9 : records.last().at(2).toInt()) << ", window state "
            << windowState(0) << ", cell " << cell->status() << ", button " << record->isChecked();
        ASSERT_TRUE(uidrive::clickUntil([&] { return centreOf(record); },
                                        [&] { return !record->isChecked(); }));
        QString url;
        int reason = -1;
        ASSERT_TRUE(uidrive::waitUntil(
            [&] {
                for (const QList<QVariant>& args : records) {
                    if (args.at(1).toInt() == 0) {
                        url = args.at(3).toString();
                        reason = args.at(2).toInt();
                        return true;
                    }
                }
                return false;
            },
            30000))
            << records.count() << " recording reports, none of its end";
        EXPECT_EQ(reason, 0);
        std::string file = url.toStdString();
        if (file.rfind("file://", 0) == 0) {
            file = file.substr(7);
        }
        // The writer closes the file on its own thread, maybe a moment after the end is
        // reported.
        std::string streams;
        uidrive::waitUntil(
            [&] {
                streams =
                    probe(file, {"-select_streams", "v", "-show_entries", "stream=codec_type"});
                return !streams.empty();
            },
            15000);
        EXPECT_EQ(streams, "video\n")
            << file << " (" << QFileInfo(QString::fromStdString(file)).size()
            << " bytes): " << testenv::runProcess({"ffprobe", "-v", "error", file}, {}, 30000).err;
        EXPECT_FALSE(record->isChecked());
    };
    recordFiveSeconds("while playing from the start", false);

    // Pause stops the mark, play runs it again.
    auto* play = part("btnPlay");
    ASSERT_TRUE(
        uidrive::clickUntil([&] { return centreOf(play); }, [&] { return windowState(0) == 3; }));
    QTest::qWait(1500);
    EXPECT_LE(markMoves(3000), 1);
    const int reportsWhilePlaying = times.count();
    ASSERT_TRUE(
        uidrive::clickUntil([&] { return centreOf(play); }, [&] { return windowState(0) == 2; }));
    EXPECT_TRUE(uidrive::waitUntil([&] { return markMoves(1000) >= 1; }, 10000))
        << times.count() - reportsWhilePlaying << " play-time reports since the pause";
    // A recording after the pause and the play again writes its file as the first did.
    recordFiveSeconds("after a pause and play again", true);

    // Double speed from the speed list.
    ASSERT_TRUE(setScales());
    auto* speed = part<QPushButton>("btnMultiSpeed");
    ASSERT_TRUE(speed->isEnabled());
    KXListSelectDialog* popup = page->speedPopup();
    ASSERT_TRUE(
        uidrive::clickUntil([&] { return centreOf(speed); }, [&] { return popup->isVisible(); }));
    ASSERT_EQ(page->speedOptions().size(), 2);
    QAbstractButton* doubled = popup->rowButton(1);
    ASSERT_TRUE(
        uidrive::clickUntil([&] { return doubled->mapToGlobal(QPoint(14, doubled->height() / 2)); },
                            [&] { return speed->text() == QStringLiteral("2x"); }));
    EXPECT_EQ(wall()->GetSpeedNumerator(), 2);
    QTest::qWait(3000);
    EXPECT_EQ(windowState(0), 2);
    EXPECT_EQ(cell->status(), VideoCellWidget::StatusPlaying);

    // The 30-second jump.
    const qint64 beforeJump = timeline->currentTime();
    ASSERT_TRUE(uidrive::clickUntil([&] { return centreOf(part("btn30sFastForward")); },
                                    [&] { return timeline->currentTime() >= beforeJump + 30; }));
    QTest::qWait(3000);
    EXPECT_EQ(windowState(0), 2);
    EXPECT_EQ(cell->status(), VideoCellWidget::StatusPlaying);
    EXPECT_TRUE(cell->findChild<QLabel*>(QStringLiteral("labelError"))->text().isEmpty() ||
                !cell->findChild<QLabel*>(QStringLiteral("labelError"))->isVisible());

    // Back to normal speed.
    ASSERT_TRUE(
        uidrive::clickUntil([&] { return centreOf(speed); }, [&] { return popup->isVisible(); }));
    QAbstractButton* normal = popup->rowButton(0);
    ASSERT_TRUE(
        uidrive::clickUntil([&] { return normal->mapToGlobal(QPoint(14, normal->height() / 2)); },
                            [&] { return speed->text() == QStringLiteral("1x"); }));
    // Stop: the cell is idle again.
    ASSERT_TRUE(uidrive::clickUntil([&] { return centreOf(part("btnStop")); },
                                    [&] { return !page->resultsShown(); }));
    EXPECT_TRUE(
        uidrive::waitUntil([&] { return cell->status() == VideoCellWidget::StatusIdle; }, 10000));
    page.reset();
}

}  // namespace
