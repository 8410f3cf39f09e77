// The preview page's main road on the real core, signed in to the simulated site, on an X server
// with a window manager, driven with xdotool as a user drives it: a click on a camera of the
// device panel plays it live in the focused window; the camera taken off the air by the site
// fails its window, which plays again after the retry once the camera is back; "preview all" on
// a region of four cameras fills the 2x2 wall, all playing; close all, answered OK, stops and
// empties every window and ends every preview session on the site. The live video is the site's
// RTSP over loopback.
// The core's headers come before Qt's: Qt's "slots" macro would rename a field of them.
#include "ui/support/realcoresuite.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QImage>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QTreeView>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include <cjson/cJSON.h>
#include <gtest/gtest.h>

#include "support/qt_screenshots.h"
#include "support/test_env.h"
#include "tests/ui/xdotool_drive.h"
#include "ui/app/zorvaappglobals.h"
#include "ui/devicetree/zorvadeviceitemdelegate.h"
#include "ui/devicetree/zorvadevicemanager.h"
#include "ui/devicetree/zorvadevicetreemodel.h"
#include "ui/devicetree/zorvadevicetreewidget.h"
#include "ui/preview/previewwidget.h"
#include "ui/videowall/videocellwidget.h"
#include "ui/videowall/videopagewidget.h"
#include "ui/videowall/zorvawindowcontroller.h"

namespace {

// The camera clicked alone, and the region that holds four cameras once one more is moved in.
constexpr char kSingleCamera[] = "2004";
constexpr char kMovedCamera[] = "2003";
constexpr int kBatchRegion = 101;

QPoint centreOf(const QWidget* widget) {
    return widget->mapToGlobal(widget->rect().center());
}

// The demo site with one camera of the warehouse moved to the entrance, which then has four.
std::string siteContent(QStringList* batch) {
    cJSON* root = cJSON_Parse(testenv::readFile(testenv::SimulatedSite::demoContent()).c_str());
    EXPECT_NE(root, nullptr);
    if (root == nullptr) {
        return {};
    }
    cJSON* device = nullptr;
    cJSON_ArrayForEach(device, cJSON_GetObjectItemCaseSensitive(root, "devices")) {
        const std::string id = cJSON_GetObjectItemCaseSensitive(device, "id")->valuestring;
        if (id == kMovedCamera) {
            cJSON_ReplaceItemInObjectCaseSensitive(device, "region",
                                                   cJSON_CreateNumber(kBatchRegion));
        }
        if (cJSON_GetObjectItemCaseSensitive(device, "region")->valueint == kBatchRegion) {
            *batch << QString::fromStdString(id);
        }
    }
    char* printed = cJSON_Print(root);
    const std::string path = testenv::makeTempDir("previewpagesite") + "/site.json";
    testenv::writeFile(path, printed);
    cJSON_free(printed);
    cJSON_Delete(root);
    return path;
}

class PreviewPageSiteTest : public uitest::RealCoreSuite {
protected:
    static void SetUpTestSuite() {
        RealCoreSuite::SetUpTestSuite();
    }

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
    // Two screenshots a second apart in which every listed cell's video differs; a stream may
    // take a while to show its first pictures on a loaded machine, so the pair is taken again
    // until they differ or 30 s have passed.
    void moving(const std::vector<int>& windows, const QString& tag) {
        QImage first;
        QImage second;
        std::vector<int> still = windows;
        const QElapsedTimer clock = [] {
            QElapsedTimer started;
            started.start();
            return started;
        }();
        while (!still.empty() && clock.elapsed() < 30000) {
            first = testenv::grabScreen();
            QTest::qWait(1000);
            second = testenv::grabScreen();
            still.clear();
            for (int w : windows) {
                auto* video = grid->cell(w)->findChild<QWidget*>(QStringLiteral("videoViewWidget"));
                ASSERT_NE(nullptr, video) << w;
                const QRect rect(video->mapToGlobal(QPoint()), video->size());
                if (first.copy(rect) == second.copy(rect)) {
                    still.push_back(w);
                }
            }
        }
        EXPECT_FALSE(testenv::saveShot(first, tag + QStringLiteral("-a")).isEmpty());
        EXPECT_FALSE(testenv::saveShot(second, tag + QStringLiteral("-b")).isEmpty());
        for (int w : still) {
            ADD_FAILURE() << "window " << w << " stands still";
        }
    }
    int sessions(const char* method) {
        const std::vector<std::string> methods = site->site().requestMethods();
        return static_cast<int>(std::count(methods.begin(), methods.end(), method));
    }
    // Presses "close all" and answers its question with OK; true once it was answered.
    bool closeAll() {
        auto* button = page->findChild<QPushButton*>(QStringLiteral("btnCloseAll"));
        EXPECT_NE(nullptr, button);
        if (button == nullptr) {
            return false;
        }
        // The question runs its own loop: a timer answers it from there.
        bool answered = false;
        QTimer answer;
        answer.setInterval(100);
        QObject::connect(&answer, &QTimer::timeout, [&] {
            QWidget* modal = QApplication::activeModalWidget();
            if (modal == nullptr || !modal->isVisible()) {
                return;
            }
            answer.stop();
            // The question's own loop runs inside this timer's call: a click delivered by Qt
            // reaches its button whatever the window manager is doing with the new window.
            auto* ok = modal->findChild<QPushButton*>(QStringLiteral("btnOK"));
            if (ok == nullptr) {
                ADD_FAILURE() << "the question has no OK button";
                static_cast<QDialog*>(modal)->reject();
            } else {
                QTest::mouseClick(ok, Qt::LeftButton);
            }
            answered = true;
        });
        answer.start();
        (void)uidrive::clickUntil([&] { return centreOf(button); }, [&] { return answered; });
        const bool done = uidrive::waitUntil([&] { return answered; }, 40000);
        answer.stop();
        return done;
    }
    // No window holds a device or a player, and no cell shows video.
    bool allStopped() {
        return uidrive::waitUntil(
            [&] {
                for (int w = 0; w < PreviewWidget::kWindowCount; ++w) {
                    if (wall()->IsWindowAssigned(static_cast<uint>(w)) ||
                        wall()->GetWindowPlayer(static_cast<uint>(w)) != nullptr ||
                        grid->cell(w)->status() == VideoCellWidget::StatusPlaying) {
                        return false;
                    }
                }
                return true;
            },
            30000);
    }
    // The row's name on screen, brought into view.
    QPoint rowPoint(const QModelIndex& index) {
        tree->treeView()->scrollTo(index);
        QTest::qWait(200);
        const QRect text = tree->delegate()->textRect(index);
        return tree->treeView()->viewport()->mapToGlobal(
            text.isNull() ? tree->treeView()->visualRect(index).center() : text.center());
    }

    std::unique_ptr<uitest::SimulatedSiteServer> site;
    std::unique_ptr<PreviewWidget> page;
    VideoPageWidget* grid = nullptr;
    ZorvaDeviceTreeWidget* tree = nullptr;
};

TEST_F(PreviewPageSiteTest, TreeClickAndRegionBatchPlayLiveAndCloseAllStopsEveryWindow) {
    QStringList batch;
    testenv::SimulatedSite::Options options;
    options.content = siteContent(&batch);
    ASSERT_EQ(batch.size(), 4) << batch.join(',').toStdString();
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

    // The project, then its regions and their cameras, as the main window loads them.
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
        tree->treeView()->expand(model->findRegionIndex(region));
    }
    ASSERT_TRUE(model->findDeviceIndex(QString::fromLatin1(kSingleCamera)).isValid());

    // The first start: four windows, the focus on the first.
    ASSERT_EQ(1, grid->layoutIndex());
    ASSERT_EQ(0, grid->focusWindow());

    // A click on the camera: it plays in window 0 and the focus moves on.
    ASSERT_TRUE(uidrive::clickUntil(
        [&] { return rowPoint(model->findDeviceIndex(QString::fromLatin1(kSingleCamera))); },
        [&] { return wall()->IsWindowAssigned(0); }));
    EXPECT_STREQ(kSingleCamera, wall()->GetWindowDeviceID(0));
    EXPECT_EQ(1, grid->focusWindow());
    ASSERT_TRUE(playing({0})) << site->site().requestLogText();
    moving({0}, QStringLiteral("preview-site-one-camera"));
    EXPECT_GE(sessions("addPreviewChn"), 1);

    // The site takes the camera off the air: the cell shows its failure with the reason's text,
    // and the retry timer runs.
    QTimer* retry = page->retryTimer(0);
    ASSERT_NE(nullptr, retry);
    ASSERT_TRUE(site->setCamerasOffline({kSingleCamera}));
    ASSERT_TRUE(uidrive::waitUntil(
        [&] { return grid->cell(0)->status() == VideoCellWidget::StatusFailed; }, 60000))
        << "window 0 status " << grid->cell(0)->status();
    EXPECT_TRUE(retry->isActive());
    EXPECT_EQ(PreviewWidget::kRetryMs, retry->interval());
    auto* failure = grid->cell(0)->findChild<QLabel*>(QStringLiteral("labelError"));
    ASSERT_NE(nullptr, failure);
    EXPECT_TRUE(uidrive::waitUntil([&] { return failure->isVisible(); }));
    EXPECT_FALSE(failure->text().isEmpty());
    QTest::qWait(300);
    EXPECT_FALSE(
        testenv::saveShot(testenv::grabScreen(), QStringLiteral("preview-site-failed-cell"))
            .isEmpty());

    // The camera back on the air: nothing plays before the retry; once it has run, the window
    // plays the camera again.
    ASSERT_TRUE(site->setCamerasOffline({}));
    EXPECT_EQ(VideoCellWidget::StatusFailed, grid->cell(0)->status());
    EXPECT_TRUE(retry->isActive());
    EXPECT_TRUE(
        uidrive::waitUntil([&] { return !retry->isActive(); }, PreviewWidget::kRetryMs + 30000));
    ASSERT_TRUE(playing({0})) << site->site().requestLogText();
    EXPECT_STREQ(kSingleCamera, wall()->GetWindowDeviceID(0));
    moving({0}, QStringLiteral("preview-site-replayed"));

    // Close all: the window stops and its session ends on the site.
    ASSERT_TRUE(closeAll());
    EXPECT_TRUE(allStopped());
    EXPECT_TRUE(uidrive::waitUntil(
        [&] { return sessions("delPreviewChn") >= sessions("addPreviewChn"); }, 30000));

    // The first window takes the focus; "preview all" on the entrance then fills the 2x2 wall
    // from there with its four cameras, and all play.
    ASSERT_TRUE(uidrive::clickUntil([&] { return centreOf(grid->cell(0)); },
                                    [&] { return grid->focusWindow() == 0; }));
    const int added = sessions("addPreviewChn");
    QMenu* menu = tree->contextMenu();
    ASSERT_TRUE(uidrive::clickUntil(
        [&] { return rowPoint(model->findRegionIndex(QString::number(kBatchRegion))); },
        [&] { return menu->isVisible(); }, 3));
    QAction* open = tree->openAction();
    ASSERT_TRUE(open->isEnabled());
    ASSERT_TRUE(
        uidrive::clickUntil([&] { return menu->mapToGlobal(menu->actionGeometry(open).center()); },
                            [&] { return !menu->isVisible(); }));
    const std::vector<int> shown{0, 1, 2, 3};
    ASSERT_TRUE(uidrive::waitUntil(
        [&] {
            for (int w : shown) {
                if (!wall()->IsWindowAssigned(static_cast<uint>(w))) {
                    return false;
                }
            }
            return true;
        },
        30000));
    QStringList placed;
    for (int w : shown) {
        placed << QString::fromLatin1(wall()->GetWindowDeviceID(static_cast<uint>(w)));
    }
    EXPECT_EQ(std::set<QString>(batch.begin(), batch.end()),
              std::set<QString>(placed.begin(), placed.end()));
    EXPECT_EQ(1, grid->layoutIndex());
    ASSERT_TRUE(playing(shown)) << site->site().requestLogText();
    moving(shown, QStringLiteral("preview-site-four-cameras"));
    EXPECT_GE(sessions("addPreviewChn"), added + 4);

    // Close all again: every window stops and every session ends.
    ASSERT_TRUE(closeAll());
    EXPECT_TRUE(allStopped());
    EXPECT_TRUE(uidrive::waitUntil(
        [&] { return sessions("delPreviewChn") >= sessions("addPreviewChn"); }, 30000))
        << site->site().requestLogText();
    QTest::qWait(300);
    EXPECT_FALSE(
        testenv::saveShot(testenv::grabScreen(), QStringLiteral("preview-site-closed")).isEmpty());

    page.reset();
    site.reset();
}

}  // namespace
