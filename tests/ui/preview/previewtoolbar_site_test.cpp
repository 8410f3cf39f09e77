// The preview tool bar on the real core signed in to the simulated site, on an X server with a
// window manager, driven with xdotool as a user drives it: the snapshot button of a window that
// plays a site camera writes a JPEG at the camera's picture size; the record button, pressed,
// held for a few seconds and pressed again, leaves an MP4 in which ffprobe sees one video stream
// at that size; and the page tour over two pages of playing cameras shows each page in turn,
// its cells playing. The live video is the site's RTSP over loopback.
// The core's headers come before Qt's: Qt's "slots" macro would rename a field of them.
#include "ui/support/realcoresuite.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QImage>
#include <QImageReader>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QTreeView>

#include <set>
#include <string>
#include <vector>

#include <cjson/cJSON.h>
#include <gtest/gtest.h>

#include "support/qt_screenshots.h"
#include "support/test_env.h"
#include "tests/support/peer_process.h"
#include "tests/ui/xdotool_drive.h"
#include "ui/app/zorvaappglobals.h"
#include "ui/devicetree/zorvadeviceitemdelegate.h"
#include "ui/devicetree/zorvadevicemanager.h"
#include "ui/devicetree/zorvadevicetreemodel.h"
#include "ui/devicetree/zorvadevicetreewidget.h"
#include "ui/preview/previewtourroundcontrolwidget.h"
#include "ui/preview/previewwidget.h"
#include "ui/videowall/videocellwidget.h"
#include "ui/videowall/videopagewidget.h"
#include "ui/videowall/zorvawindowcontroller.h"
#include "support/gui_stall_detector.h"

namespace {

// The camera recorded and snapped (H.264 at 352x288 on the demo site), and the one on the
// tour's second page.
constexpr char kCamera[] = "2004";
constexpr char kSecondCamera[] = "2002";

QPoint centreOf(const QWidget* widget) {
    return widget->mapToGlobal(widget->rect().center());
}

// The files under `root` whose suffix is one of `suffixes`.
std::set<QString> filesUnder(const QString& root, const QStringList& suffixes) {
    std::set<QString> found;
    QDirIterator it(root, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        if (suffixes.contains(QFileInfo(path).suffix(), Qt::CaseInsensitive)) {
            found.insert(path);
        }
    }
    return found;
}

std::set<QString> newFiles(const std::set<QString>& before, const std::set<QString>& now) {
    std::set<QString> added;
    for (const QString& path : now) {
        if (before.count(path) == 0) {
            added.insert(path);
        }
    }
    return added;
}

// What ffprobe sees in a file: its streams' types and the video stream's size.
struct Probed {
    int exitCode = -1;
    QStringList types;
    QString codec;
    QSize size;
    std::string err;
};

Probed probe(const QString& path) {
    const testenv::ProcessResult run = testenv::runProcess(
        {"ffprobe", "-v", "error", "-show_entries", "stream=codec_type,codec_name,width,height",
         "-of", "csv=p=0", path.toStdString()});
    Probed out;
    out.exitCode = run.exitCode;
    out.err = run.err;
    // One line per stream: "codec_name,codec_type[,width,height]" in the order asked for by
    // ffprobe's own field order (name, type, width, height).
    for (const QString& line :
         QString::fromStdString(run.out).split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        const QStringList fields = line.trimmed().split(QLatin1Char(','));
        if (fields.size() < 2) {
            continue;
        }
        out.types << fields[1];
        if (fields[1] == QLatin1String("video") && fields.size() >= 4) {
            out.codec = fields[0];
            out.size = QSize(fields[2].toInt(), fields[3].toInt());
        }
    }
    return out;
}

// The demo site with the account's menus granting snapshots and recordings, which the demo
// account lacks (the client then keeps those buttons disabled).
std::string siteContent() {
    cJSON* root = cJSON_Parse(testenv::readFile(testenv::SimulatedSite::demoContent()).c_str());
    EXPECT_NE(root, nullptr);
    if (root == nullptr) {
        return {};
    }
    cJSON* menu = nullptr;
    cJSON_ArrayForEach(menu, cJSON_GetObjectItemCaseSensitive(root, "menus")) {
        if (std::string(cJSON_GetObjectItemCaseSensitive(menu, "name")->valuestring) != "preview") {
            continue;
        }
        cJSON* children = cJSON_GetObjectItemCaseSensitive(menu, "children");
        int id = 13;
        for (const char* name : {"screenshot", "videoRecord"}) {
            cJSON* child = cJSON_CreateObject();
            cJSON_AddNumberToObject(child, "id", id++);
            cJSON_AddStringToObject(child, "name", name);
            cJSON_AddStringToObject(child, "url", (std::string("/preview/") + name).c_str());
            cJSON_AddItemToArray(children, child);
        }
    }
    char* printed = cJSON_Print(root);
    const std::string path = testenv::makeTempDir("previewtoolbarsite") + "/site.json";
    testenv::writeFile(path, printed);
    cJSON_free(printed);
    cJSON_Delete(root);
    return path;
}

// A camera's picture size in the site's content.
QSize cameraSize(const cJSON* content, const char* id) {
    const cJSON* device = nullptr;
    cJSON_ArrayForEach(device, cJSON_GetObjectItemCaseSensitive(content, "devices")) {
        if (std::string(cJSON_GetObjectItemCaseSensitive(device, "id")->valuestring) == id) {
            return QSize(cJSON_GetObjectItemCaseSensitive(device, "width")->valueint,
                         cJSON_GetObjectItemCaseSensitive(device, "height")->valueint);
        }
    }
    return QSize();
}

class PreviewToolBarSiteTest : public uitest::RealCoreSuite {
protected:
    static void SetUpTestSuite() { RealCoreSuite::SetUpTestSuite(); }

    static ZorvaDeviceManager* devices() { return ZorvaAppGlobals::instance()->deviceManager(); }
    static ZorvaWindowController* wall() {
        return ZorvaAppGlobals::instance()->previewController();
    }

    // Every listed window holds a player that plays, and its cell says so.
    bool playing(const std::vector<int>& windows) {
        return uidrive::waitUntil(
            [&] {
                for (int w : windows) {
                    ZorvaPlayInfo info{};
                    if (wall()->GetWindowStatus(static_cast<uint>(w), &info, false) != 0 ||
                        info.state != 2 ||
                        grid->cell(w)->status() != VideoCellWidget::StatusPlaying) {
                        return false;
                    }
                }
                return true;
            },
            60000);
    }
    // The listed cells are on screen and their video moves between two screenshots a second
    // apart (tried again for up to 30 s while a stream shows its first pictures).
    void moving(const std::vector<int>& windows, const QString& tag) {
        QImage first;
        QImage second;
        std::vector<int> still = windows;
        QElapsedTimer clock;
        clock.start();
        while (!still.empty() && clock.elapsed() < 30000) {
            first = testenv::grabScreen();
            QTest::qWait(1000);
            second = testenv::grabScreen();
            still.clear();
            for (int w : windows) {
                auto* video = grid->cell(w)->findChild<QWidget*>(QStringLiteral("videoViewWidget"));
                ASSERT_NE(nullptr, video) << w;
                if (!video->isVisible()) {
                    still.push_back(w);
                    continue;
                }
                const QRect rect(video->mapToGlobal(QPoint()), video->size());
                if (first.copy(rect) == second.copy(rect)) {
                    still.push_back(w);
                }
            }
        }
        EXPECT_FALSE(testenv::saveShot(second, tag).isEmpty());
        for (int w : still) {
            ADD_FAILURE() << "window " << w << " stands still or is not shown";
        }
    }
    // The row's name on screen, brought into view.
    QPoint rowPoint(const QModelIndex& index) {
        tree->treeView()->scrollTo(index);
        QTest::qWait(200);
        const QRect text = tree->delegate()->textRect(index);
        return tree->treeView()->viewport()->mapToGlobal(
            text.isNull() ? tree->treeView()->visualRect(index).center() : text.center());
    }
    // The shown top-level window with a label that names the file.
    static QWidget* resultPopupNaming(const QString& name) {
        for (QWidget* top : QApplication::topLevelWidgets()) {
            if (!top->isVisible()) {
                continue;
            }
            for (const QLabel* label : top->findChildren<QLabel*>()) {
                // The popup breaks a short name in two and elides a long one.
                QString shown = label->text().remove(QLatin1Char('\n')).trimmed();
                if (shown.endsWith(QChar(0x2026))) {
                    shown.chop(1);
                }
                if (shown.size() >= 4 && name.startsWith(shown)) {
                    return top;
                }
            }
        }
        return nullptr;
    }
    // Signs in, shows the page and loads the project's regions and their cameras.
    void openSite() {
        testenv::SimulatedSite::Options options;
        options.content = siteContent();
        site = std::make_unique<uitest::SimulatedSiteServer>(options);
        ASSERT_TRUE(site->ready()) << site->site().output();
        ASSERT_EQ(signIn(site->site().account(), site->site().password()), 0);
        ASSERT_NE(nullptr, wall());

        page = std::make_unique<PreviewWidget>();
        grid = page->findChild<VideoPageWidget*>(QStringLiteral("videoPageWidget"));
        tree = page->findChild<ZorvaDeviceTreeWidget*>(QStringLiteral("deviceTreeWidget"));
        ASSERT_NE(nullptr, grid);
        ASSERT_NE(nullptr, tree);
        page->setGeometry(0, 0, 1345, 767);
        page->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(page.get(), 10000));
        page->activateWindow();

        bool projects = false;
        bool regions = false;
        QObject watch;
        QObject::connect(devices(), &ZorvaDeviceManager::signalLoadProjectStop, &watch,
                         [&](bool ok) { projects = projects || ok; });
        QObject::connect(devices(), &ZorvaDeviceManager::signalLoadDeviceStop, &watch,
                         [&](bool ok) { regions = regions || ok; });
        devices()->loadProjectList();
        ASSERT_TRUE(pumpUntil([&] { return projects; }));
        const std::string project =
            cJSON_GetObjectItemCaseSensitive(
                cJSON_GetObjectItemCaseSensitive(site->site().content(), "project"), "id")
                ->valuestring;
        // The account's menus, as the main window asks for them once the projects are in: the
        // tool bar enables snapshots and recordings by them.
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
        ASSERT_EQ(0, ZorvaAppHasUserMenu(context(), "screenshot"));
        ASSERT_EQ(0, ZorvaAppHasUserMenu(context(), "videoRecord"));
        devices()->loadRegionList(QString::fromStdString(project));
        ASSERT_TRUE(pumpUntil([&] { return regions; }));
        ZorvaDeviceTreeModel* model = tree->model();
        // A region's cameras come when its row is clicked, unless the load brought them already.
        for (const QString& region : {QStringLiteral("101"), QStringLiteral("102")}) {
            const QModelIndex index = model->findRegionIndex(region);
            ASSERT_TRUE(index.isValid()) << region.toStdString();
            if (model->rowCount(index) == 0) {
                ASSERT_TRUE(uidrive::clickUntil(
                    [&] { return rowPoint(model->findRegionIndex(region)); },
                    [&] { return model->rowCount(model->findRegionIndex(region)) > 0; }))
                    << region.toStdString();
            }
        }
        ASSERT_TRUE(model->findDeviceIndex(QString::fromLatin1(kCamera)).isValid());
        ASSERT_TRUE(model->findDeviceIndex(QString::fromLatin1(kSecondCamera)).isValid());
    }

    std::unique_ptr<uitest::SimulatedSiteServer> site;
    std::unique_ptr<PreviewWidget> page;
    VideoPageWidget* grid = nullptr;
    ZorvaDeviceTreeWidget* tree = nullptr;
};

TEST_F(PreviewToolBarSiteTest, SnapshotRecordingAndPageTourOfSiteCameras) {
    ASSERT_NO_FATAL_FAILURE(openSite());
    const QSize streamSize = cameraSize(site->site().content(), kCamera);
    ASSERT_TRUE(streamSize.isValid());
    const QString album = QString::fromLocal8Bit(ZorvaAppGetExternalDataPath(context()));
    ASSERT_FALSE(album.isEmpty());

    // One window a page; from the focused first window, the two cameras fill pages 0 and 1.
    grid->setLayoutByWindowCount(1, false);
    ASSERT_TRUE(uidrive::clickUntil([&] { return centreOf(grid->cell(0)); },
                                    [&] { return grid->focusWindow() == 0; }));
    ASSERT_TRUE(QMetaObject::invokeMethod(
        page.get(), "slotPlayDevByBatch", Qt::DirectConnection,
        Q_ARG(QStringList,
              QStringList({QString::fromLatin1(kCamera), QString::fromLatin1(kSecondCamera)}))));
    ASSERT_TRUE(uidrive::waitUntil(
        [&] { return wall()->IsWindowAssigned(0) && wall()->IsWindowAssigned(1); }, 30000));
    EXPECT_STREQ(kCamera, wall()->GetWindowDeviceID(0));
    EXPECT_STREQ(kSecondCamera, wall()->GetWindowDeviceID(1));
    EXPECT_EQ(0, grid->currentPage());
    ASSERT_TRUE(playing({0})) << site->site().requestLogText();
    if (grid->focusWindow() != 0) {
        ASSERT_TRUE(uidrive::clickUntil([&] { return centreOf(grid->cell(0)); },
                                        [&] { return grid->focusWindow() == 0; }));
    }
    moving({0}, QStringLiteral("toolbar-site-playing"));

    // The snapshot button: a JPEG of the camera's picture size in the album.
    auto* snapshot = page->findChild<QPushButton*>(QStringLiteral("btnScreenShot"));
    ASSERT_NE(nullptr, snapshot);
    ASSERT_TRUE(uidrive::waitUntil([&] { return snapshot->isEnabled(); }, 10000));
    const QStringList pictures{QStringLiteral("jpg"), QStringLiteral("jpeg")};
    const std::set<QString> picturesBefore = filesUnder(album, pictures);
    QSignalSpy snapped(snapshot, &QAbstractButton::clicked);
    ASSERT_TRUE(uidrive::clickUntil([&] { return centreOf(snapshot); },
                                    [&] { return snapped.count() > 0; }));
    QString jpeg;
    ASSERT_TRUE(uidrive::waitUntil(
        [&] {
            for (const QString& path : newFiles(picturesBefore, filesUnder(album, pictures))) {
                // The record popup's picture is made elsewhere; a snapshot is readable once
                // written whole.
                if (QFileInfo(path).fileName() != QLatin1String("temp.jpg") &&
                    !QImage(path).isNull()) {
                    jpeg = path;
                    return true;
                }
            }
            return false;
        },
        30000))
        << album.toStdString();
    EXPECT_EQ(QByteArray("jpeg"), QImageReader(jpeg).format());
    EXPECT_EQ(streamSize, QImage(jpeg).size());
    const Probed picture = probe(jpeg);
    EXPECT_EQ(0, picture.exitCode) << picture.err;
    EXPECT_EQ(QStringLiteral("mjpeg"), picture.codec);
    EXPECT_EQ(streamSize, picture.size);
    // Its result popup names the file.
    EXPECT_TRUE(uidrive::waitUntil(
        [&] { return resultPopupNaming(QFileInfo(jpeg).fileName()) != nullptr; }, 10000));
    QTest::qWait(200);
    EXPECT_FALSE(
        testenv::saveShot(testenv::grabScreen(), QStringLiteral("toolbar-site-snapshot-result"))
            .isEmpty());

    // The record button, pressed, held for a few seconds of video and pressed again: an MP4
    // with one video stream of the camera's size.
    auto* record = page->findChild<QCheckBox*>(QStringLiteral("btnRecord"));
    ASSERT_NE(nullptr, record);
    ASSERT_TRUE(record->isEnabled());
    const QStringList videos{QStringLiteral("mp4"), QStringLiteral("ts")};
    const std::set<QString> videosBefore = filesUnder(album, videos);
    ASSERT_TRUE(
        uidrive::clickUntil([&] { return centreOf(record); }, [&] { return record->isChecked(); }));
    ZorvaPlayInfo info{};
    ASSERT_TRUE(uidrive::waitUntil(
        [&] { return wall()->GetWindowStatus(0, &info, false) == 0 && info.outputState == 1; },
        30000));
    auto* mark = grid->cell(0)->findChild<QWidget*>(QStringLiteral("recordTimeWidget"));
    ASSERT_NE(nullptr, mark);
    EXPECT_TRUE(uidrive::waitUntil([&] { return mark->isVisible(); }, 10000));
    // The length of the clip, not a wait for something to happen.
    QTest::qWait(3500);
    EXPECT_FALSE(testenv::saveShot(testenv::grabScreen(), QStringLiteral("toolbar-site-recording"))
                     .isEmpty());
    EXPECT_TRUE(record->isChecked());
    ASSERT_TRUE(uidrive::clickUntil([&] { return centreOf(record); },
                                    [&] { return !record->isChecked(); }));
    EXPECT_TRUE(uidrive::waitUntil(
        [&] { return wall()->GetWindowStatus(0, &info, false) == 0 && info.outputState != 1; },
        30000));
    EXPECT_TRUE(uidrive::waitUntil([&] { return !mark->isVisible(); }, 10000));
    QString clip;
    Probed recorded;
    ASSERT_TRUE(uidrive::waitUntil(
        [&] {
            const std::set<QString> added = newFiles(videosBefore, filesUnder(album, videos));
            if (added.size() != 1) {
                return false;
            }
            clip = *added.begin();
            recorded = probe(clip);
            return recorded.exitCode == 0 && !recorded.types.isEmpty();
        },
        30000))
        << album.toStdString() << " " << recorded.err;
    EXPECT_EQ(1, recorded.types.count(QStringLiteral("video")))
        << recorded.types.join(',').toStdString();
    EXPECT_EQ(QStringLiteral("h264"), recorded.codec);
    EXPECT_EQ(streamSize, recorded.size);
    // At least the seconds recorded, as the container tells them.
    const testenv::ProcessResult duration =
        testenv::runProcess({"ffprobe", "-v", "error", "-show_entries", "format=duration", "-of",
                             "csv=p=0", clip.toStdString()});
    EXPECT_GE(QString::fromStdString(duration.out).trimmed().toDouble(), 2.5) << duration.out;
    // The recording's result popup names the clip.
    EXPECT_TRUE(uidrive::waitUntil(
        [&] { return resultPopupNaming(QFileInfo(clip).fileName()) != nullptr; }, 15000));
    QTest::qWait(200);
    EXPECT_FALSE(
        testenv::saveShot(testenv::grabScreen(), QStringLiteral("toolbar-site-record-result"))
            .isEmpty());

    // The page tour: it starts on the shown page 0, then the timer shows page 1 with its camera
    // playing, then page 0 again.
    auto* tourButton = page->findChild<QPushButton*>(QStringLiteral("btnTourRound"));
    ASSERT_NE(nullptr, tourButton);
    ASSERT_TRUE(tourButton->isEnabled());
    PreviewTourRoundControlWidget* bar = page->tourRoundControlWidget();
    ASSERT_TRUE(uidrive::clickUntil([&] { return centreOf(tourButton); },
                                    [&] { return page->isTourRoundMode(); }));
    EXPECT_EQ(0, grid->currentPage());
    EXPECT_TRUE(page->tourTimer()->isActive());
    EXPECT_TRUE(bar->isVisible());
    const int step = page->tourInterval();
    for (const int shown : {1, 0}) {
        SCOPED_TRACE(shown);
        ASSERT_TRUE(uidrive::waitUntil([&] { return grid->currentPage() == shown; }, step + 30000));
        ASSERT_TRUE(playing({shown})) << site->site().requestLogText();
        EXPECT_STREQ(shown == 0 ? kCamera : kSecondCamera, wall()->GetWindowDeviceID(shown));
        moving({shown}, QStringLiteral("toolbar-site-tour-page-%1").arg(shown));
    }

    // Leaving the tour keeps the windows; then every window closes.
    ASSERT_TRUE(uidrive::clickUntil([&] { return centreOf(bar->btnExit); },
                                    [&] { return !page->isTourRoundMode(); }));
    EXPECT_STREQ(kCamera, wall()->GetWindowDeviceID(0));
    EXPECT_STREQ(kSecondCamera, wall()->GetWindowDeviceID(1));
    wall()->CloseAllWindows(0);
    EXPECT_TRUE(uidrive::waitUntil(
        [&] { return !wall()->IsWindowAssigned(0) && !wall()->IsWindowAssigned(1); }, 30000));
    page.reset();
    site.reset();
}

}  // namespace
