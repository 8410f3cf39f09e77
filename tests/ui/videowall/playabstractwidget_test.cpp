// The play area's base on the recording stand-in of the application API, offscreen: a page
// derived from it over a real grid and a wall controller whose players record what they are
// asked. What the controller learns (visible windows, focus, exchanges, zoom and mouse input,
// cell events), the device-information requests and their answers, the play-time limit, the
// password prompt's shape and outcome, and the result popup's name and place.
// The core's headers come before Qt's, whose keyword macros would rename their fields.
#include "core/app/zorvaaccountcontext.h"
#include "support/appapidouble.h"
#include "tests/ui/videowall/windowcontroller_fakes.h"

#include <QApplication>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/ui/videowall/videowall_test_support.h"
#include "ui/account/zorvastringconstant.h"
#include "ui/app/zorvaappglobals.h"
#include "ui/kit/kxenterpassworddialog.h"
#include "ui/kit/kxqteventbus.h"
#include "tests/ui/videowall/playarea_test_support.h"
#include "ui/videowall/playabstractwidget.h"
#include "ui/videowall/videopagewidget.h"

namespace {

using playareatest::TestPage;
using uitest::AppApiDouble;
using walltest::FakePlayer;

// The engine message of a display operation and its sub-commands.
constexpr uint32_t kDisplayMessage = 34;
constexpr uint32_t kScaleModeMessage = 38;
constexpr int32_t kFit = 2;
constexpr int32_t kRedraw = 3;
constexpr int32_t kResetZoom = 4;
constexpr int32_t kZoomRect = 8;
constexpr int32_t kZoomAt = 9;

// Pumps events until the condition holds; false when the bound passes first.
bool pumpUntil(const std::function<bool()>& condition, int limitMs = 10000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) {
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QTest::qWait(10);
    }
    return true;
}

class PlayAreaTest : public testing::Test {
protected:
    static void SetUpTestSuite() {
        videowalltest::initClient();
        ZorvaAppGlobals::instance()->init();
    }

    void SetUp() override {
        AppApiDouble& api = AppApiDouble::instance();
        api.reset();
        api.coreObjects().deviceList = world.devices.get();
        api.coreObjects().account = &account;
        wall = std::make_unique<walltest::TestWall>(1, &registry);
        world.attach(wall.get());
        page = std::make_unique<TestPage>();
        page->setWindowController(wall.get());
    }
    void TearDown() override {
        page.reset();
        wall.reset();
        AppApiDouble::instance().reset();
    }

    // The page shown in the 4-window layout, window `w` holding device `id`.
    void showWith(int w, const char* id, int permission = 7) {
        world.addTreeDevice(id, [permission](ZorvaRegionDevice& e) { e.iPermission = permission; });
        world.assign(&world.config->preview, w, id);
        page->grid->setLayoutIndex(1);
        page->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(page.get()));
    }
    std::vector<uint> visible() {
        std::vector<uint> out;
        for (uint w = 0; w < ZORVA_WALL_WINDOWS; ++w) {
            if (wall->IsWindowVisible(w)) {
                out.push_back(w);
            }
        }
        return out;
    }
    // The display operations posted to the window's player: sub-command and 32-bit fields.
    std::vector<std::vector<int32_t>> displayOps(uint window) {
        std::vector<std::vector<int32_t>> out;
        FakePlayer* player = wall->fake(window);
        if (player == nullptr) {
            ADD_FAILURE() << "no player in window " << window;
            return out;
        }
        for (const KXPlayerMsg& msg : player->takeCommands()) {
            if (msg.id != kDisplayMessage) {
                continue;
            }
            std::vector<int32_t> op{msg.param};
            for (int i = 4; i + 4 <= 20; i += 4) {
                op.push_back(static_cast<int32_t>(
                    (uint32_t(msg.payload[i]) << 24) | (uint32_t(msg.payload[i + 1]) << 16) |
                    (uint32_t(msg.payload[i + 2]) << 8) | uint32_t(msg.payload[i + 3])));
            }
            out.push_back(op);
        }
        return out;
    }
    std::vector<std::string> argsOf(const std::string& function) {
        std::vector<std::string> out;
        for (const uitest::ApiCall& call : AppApiDouble::instance().callsOf(function)) {
            std::string joined;
            for (const std::string& a : call.arguments) {
                joined += (joined.empty() ? "" : " ") + a;
            }
            out.push_back(joined);
        }
        return out;
    }

    walltest::WallWorld world;
    walltest::PlayerRegistry registry;
    ZorvaAccountContext account;
    std::unique_ptr<walltest::TestWall> wall;
    std::unique_ptr<TestPage> page;
};

TEST_F(PlayAreaTest, VisibleWindowsFollowThePageLayoutAndVisibility) {
    // Shown: the grid's windows; a new layout or page: its windows; hidden: none.
    showWith(0, "cam");
    EXPECT_EQ((std::vector<uint>{0, 1, 2, 3}), visible());
    page->grid->setLayoutIndex(3);
    EXPECT_EQ(static_cast<size_t>(page->grid->windowCount()), visible().size());
    page->grid->setLayoutIndex(1);
    page->grid->setPage(1);
    EXPECT_EQ((std::vector<uint>{4, 5, 6, 7}), visible());
    page->hide();
    EXPECT_TRUE(visible().empty());
    page->grid->setPage(0);
    page->show();
    EXPECT_EQ((std::vector<uint>{0, 1, 2, 3}), visible());
    // The last page of the 9-window layout holds window 63 alone.
    page->grid->setLayoutIndex(3);
    page->grid->setPage(page->grid->pageCount() - 1);
    EXPECT_EQ((std::vector<uint>{63}), visible());
}

TEST_F(PlayAreaTest, WindowStatusArrivesQueuedNeverInsideTheControllersCall) {
    // A window whose device may not be previewed is reported from inside the placing call that
    // showing the page makes; the page's slot runs only afterwards.
    showWith(0, "locked", 0);
    EXPECT_TRUE(pumpUntil([&] { return !page->statuses.empty(); }));
    EXPECT_EQ(0, page->reportsInsideCall);
    ASSERT_FALSE(page->statuses.empty());
    EXPECT_EQ(0u, page->statuses.front().first);
}

TEST_F(PlayAreaTest, GridInputReachesTheWindowsPlayer) {
    showWith(0, "cam");
    ASSERT_NE(nullptr, wall->fake(0));
    displayOps(0);
    struct Case {
        const char* what;
        std::function<void()> send;
        std::vector<int32_t> expected;  // sub-command, then the fields after the program
    };
    VideoPageWidget* grid = page->grid;
    const Case cases[] = {
        {"wheel zooms at the point by the wheel steps",
         [grid] { emit grid->signalWindowMouseEvent(0, 5, QPoint(30, 40), 2, 9); },
         {kZoomAt, 30, 40, 2, 0}},
        {"a press goes to the zoom rectangle with the button",
         [grid] { emit grid->signalWindowMouseEvent(0, 0, QPoint(7, 8), 0, 1); },
         {kZoomRect, 0, 7, 8, 1}},
        {"a fisheye double click likewise",
         [grid] { emit grid->signalWindowMouseEvent(0, 4, QPoint(11, 12), 3, 1); },
         {kZoomRect, 4, 11, 12, 1}},
        {"a new video area resets the zoom",
         [grid] { emit grid->signalWindowCellEvent(0, VideoCellWidget::EventVideoViewChanged); },
         {kResetZoom, 0, 0, 0, 0}},
        {"a repaint redraws",
         [grid] { emit grid->signalWindowCellEvent(0, VideoCellWidget::EventRepaint); },
         {kRedraw, 0, 0, 0, 0}},
        {"zoom mode off fits the picture",
         [grid] { emit grid->signalWindowCellEvent(0, VideoCellWidget::EventZoomModeOff); },
         {kFit, 0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.send();
        const std::vector<std::vector<int32_t>> ops = displayOps(0);
        ASSERT_EQ(1u, ops.size());
        EXPECT_EQ(c.expected, ops[0]);
    }
    // Events the pages handle themselves reach no player.
    emit grid->signalWindowCellEvent(0, VideoCellWidget::EventPressed);
    EXPECT_TRUE(displayOps(0).empty());

    // The scale mode of a cloud recording reaches the window's player.
    page->setWindowScaleMode(0, 1, 16.0 / 9.0);
    bool scaled = false;
    for (const KXPlayerMsg& msg : wall->fake(0)->takeCommands()) {
        if (msg.id != kScaleModeMessage) {
            continue;
        }
        double ratio = 0;
        std::memcpy(&ratio, msg.payload + 8, sizeof(ratio));
        scaled = msg.payload[7] == 1 && ratio == 16.0 / 9.0;
    }
    EXPECT_TRUE(scaled);
}

TEST_F(PlayAreaTest, ExchangeListLoadAndNativeHandles) {
    showWith(0, "cam");
    world.addTreeDevice("other");
    world.assign(&world.config->preview, 1, "other");
    emit page->grid->signalWindowExchange(0, 1);
    EXPECT_STREQ("other", wall->GetWindowDeviceID(0));
    EXPECT_STREQ("cam", wall->GetWindowDeviceID(1));

    // A failed list load keeps windows whose device is gone; a loaded list drops them.
    world.devices->RemoveDevice("other", 1);
    emit ZorvaAppGlobals::instance()->deviceManager()->signalLoadDeviceStop(false);
    EXPECT_TRUE(wall->IsWindowAssigned(0));
    emit ZorvaAppGlobals::instance()->deviceManager()->signalLoadDeviceStop(true);
    EXPECT_FALSE(wall->IsWindowAssigned(0));
    EXPECT_TRUE(wall->IsWindowAssigned(1));

    const int windows[] = {3, 0, 63};
    quintptr handles[3] = {};
    page->getWindowHandles(handles, windows, 3);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(page->grid->cellVideoWinId(windows[i]), handles[i]) << windows[i];
        EXPECT_NE(0u, handles[i]) << windows[i];
    }
}

TEST_F(PlayAreaTest, AControllerThePageLeftNeverAsksItForHandlesAfterItIsGone) {
    // The page moves to another controller and is deleted; the first one then opens a player
    // and must not reach the deleted page for the window's native handle.
    showWith(0, "cam");
    walltest::TestWall other(1, &registry);
    world.attach(&other);
    page->setWindowController(&other);
    const int windows[] = {0};
    quintptr handle = 0;
    page->getWindowHandles(&handle, windows, 1);
    EXPECT_NE(0u, handle);
    page.reset();
    const uint first = 0;
    wall->CloseWindows(&first, 1, false);
    ASSERT_EQ(nullptr, wall->fake(0));
    world.assign(&world.config->preview, 0, "cam");
    ASSERT_TRUE(wall->IsWindowVisible(0));
    wall->PlayWindow(0, -1);
    EXPECT_NE(nullptr, wall->fake(0));
}

TEST_F(PlayAreaTest, FocusOnAPlayingWindowLoadsTheDeviceInformationOnlyWhenMissing) {
    struct Case {
        const char* what;
        bool loaded;
        int state;
        int loads;      // requests to the core
        int refreshes;  // button refreshes at once
    };
    const Case cases[] = {
        {"information cached", true, 2, 0, 2},
        {"information missing", false, 2, 1, 1},
        {"not playing", false, 1, 0, 1},
    };
    showWith(3, "spare");
    for (uint w = 0; w < 3; ++w) {
        const Case& c = cases[w];
        SCOPED_TRACE(c.what);
        const std::string id = "dev" + std::to_string(w);
        world.addTreeDevice(id.c_str());
        world.addRecord(id.c_str(), [&c](IPCDevice& r) { r.DeviceInfoLoaded = c.loaded ? 1 : 0; });
        world.assign(&world.config->preview, static_cast<int>(w), id.c_str());
        wall->PlayWindow(w, -1);
        ASSERT_NE(nullptr, wall->fake(w));
        ZorvaPlayInfo info{};
        info.state = c.state;
        wall->fake(w)->script(info);
        AppApiDouble::instance().clearCalls();
        page->featureRefreshes = 0;
        emit page->grid->signalWindowFocusChanged(w);
        EXPECT_EQ(w, wall->GetFocusWindow());
        EXPECT_EQ(c.refreshes, page->featureRefreshes);
        const std::vector<std::string> loads = argsOf("ZorvaAppLoadDeviceInfo");
        ASSERT_EQ(static_cast<size_t>(c.loads), loads.size());
        if (c.loads > 0) {
            EXPECT_EQ(id, loads[0]);
        }
    }
}

TEST_F(PlayAreaTest, DeviceInformationAnswerRefreshesOnlyForTheFocusedDevice) {
    showWith(0, "cam");
    world.addTreeDevice("other");
    ZorvaPlayInfo playing{};
    playing.state = 2;
    wall->fake(0)->script(playing);
    AppApiDouble& api = AppApiDouble::instance();
    api.scriptSubmit("ZorvaAppLoadDeviceInfo", 0, 0x01000777u);
    page->grid->setFocusWindow(1, 0);
    page->grid->setFocusWindow(0, 0);
    ASSERT_EQ((std::vector<std::string>{"cam"}), argsOf("ZorvaAppLoadDeviceInfo"));
    const int before = page->featureRefreshes;
    // The page takes each answer from the bus's thread through a queued signal: every step waits
    // until the page has handled the answer, or a late answer would meet the next step's window.
    // The bound is generous for a loaded machine.
    constexpr int kAnswerBoundMs = 60000;
    auto handledText = [&] {
        std::string text;
        for (uint32_t id : page->answersHandled) {
            text += (text.empty() ? "" : " ") + std::to_string(id);
        }
        return text.empty() ? std::string("none") : text;
    };
    auto deliver = [&](uint32_t id) {
        const int handled = page->handledCount(id);
        ASSERT_EQ(0, api.postResult(id, -5, 0, 0));
        ASSERT_TRUE(pumpUntil([&] { return page->handledCount(id) > handled; }, kAnswerBoundMs))
            << "waited for the page to handle answer " << id << "; it handled " << handledText();
        KXWMsg seen{};
        EXPECT_EQ(0, ZorvaAppGlobals::instance()->takeBusMessage(static_cast<int>(id), &seen));
    };

    // The focused window now holds another device: no refresh, and the request is answered.
    world.assign(&world.config->preview, 0, "other");
    deliver(0x01000777u);
    EXPECT_EQ(before, page->featureRefreshes);
    // A second answer under that id is no longer waited for, even for the focused device.
    world.assign(&world.config->preview, 0, "cam");
    deliver(0x01000777u);
    EXPECT_EQ(before, page->featureRefreshes);

    // An answer for the focused device refreshes the buttons whatever its result.
    api.scriptSubmit("ZorvaAppLoadDeviceInfo", 0, 0x01000778u);
    page->grid->setFocusWindow(1, 0);
    page->grid->setFocusWindow(0, 0);
    const int asked = page->featureRefreshes;
    deliver(0x01000778u);
    EXPECT_EQ(asked + 1, page->featureRefreshes);
}

TEST_F(PlayAreaTest, PlayLimitStopsTheWindowAndShowsTheNoticeOnce) {
    showWith(1, "cam");
    FakePlayer* player = wall->fake(1);
    ASSERT_NE(nullptr, player);
    page->setPlayLimitTimerCount(4);
    page->createPlayLimitTimers();
    ASSERT_NE(nullptr, page->playLimitTimer(3));
    EXPECT_EQ(nullptr, page->playLimitTimer(4));

    for (int minutes : {0, -1}) {
        account.GetCurrentAccountInfo()->previewAllowTime = minutes;
        page->slotStartVideoAllowTimer(1);
        EXPECT_FALSE(page->playLimitTimer(1)->isActive()) << minutes;
    }
    account.GetCurrentAccountInfo()->previewAllowTime = 5;
    page->slotStartVideoAllowTimer(1);
    ASSERT_TRUE(page->playLimitTimer(1)->isActive());
    EXPECT_EQ(300000, page->playLimitTimer(1)->interval());

    // The timeout stops the window's player and marks the window.
    const int stops = player->count("Stop ");
    page->playLimitTimer(1)->start(1);
    ASSERT_TRUE(pumpUntil([&] { return page->playLimitFlag(1); }));
    EXPECT_EQ(stops + 1, player->count("Stop "));
    EXPECT_FALSE(page->playLimitTimer(1)->isActive());
    EXPECT_FALSE(page->playLimitFlag(0));

    const QString notice = ZorvaStringConstant::tr("ZORVAAPP_PREVIEW_LIMIT_TIME_OVER");
    ASSERT_TRUE(notice.contains(QLatin1String("%1")));
    page->updatePlayLimitNotice(1, notice);
    VideoCellWidget* cell = page->grid->cell(1);
    EXPECT_EQ(VideoCellWidget::StatusFailed, cell->status());
    EXPECT_TRUE(videowalltest::part<QPushButton>(cell, "btnRetry")->isEnabled());
    EXPECT_EQ(QString(notice).replace(QLatin1String("%1"), QLatin1String("5")),
              videowalltest::part<QLabel>(cell, "labelError")->text());
    EXPECT_FALSE(page->playLimitFlag(1));
    // Shown once: the next report leaves the cell idle.
    page->updatePlayLimitNotice(1, notice);
    EXPECT_EQ(VideoCellWidget::StatusIdle, cell->status());
}

TEST_F(PlayAreaTest, PasswordPromptVerifiesAndPlaysAgainOnlyOnSuccess) {
    showWith(2, "cam");
    ASSERT_NE(nullptr, wall->fake(2));
    AppApiDouble& api = AppApiDouble::instance();
    struct Case {
        VideoCellWidget::VideoCellEvent event;
        const char* tipKey;
        bool confirm;
    };
    const Case cases[] = {
        {VideoCellWidget::EventEnterPassword, "ZORVAAPP_ENCRYPT_ENTER_PASSWORD_VERIFY_ONE_TIP",
         false},
        {VideoCellWidget::EventPasswordChanged, "ZORVAAPP_ENCRYPT_ENTER_PASSWORD_PWD_CHANGED_TIP",
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tipKey);
        api.clearCalls();
        const size_t made = registry.made.size();
        const int restarts = wall->fake(2)->count("RestartFrom -1");
        bool seen = false;
        QTimer::singleShot(0, page.get(), [&] {
            auto* dialog = qobject_cast<KXEnterPasswordDialog*>(QApplication::activeModalWidget());
            ASSERT_NE(nullptr, dialog);
            seen = true;
            EXPECT_EQ(QSize(460, 268), dialog->size());
            EXPECT_EQ(page.get(), dialog->parentWidget());
            EXPECT_EQ(QString::fromUtf8("输入密码"),
                      videowalltest::part<QLabel>(dialog, "labelTitle")->text());
            EXPECT_EQ(ZorvaStringConstant::tr(c.tipKey),
                      videowalltest::part<QLabel>(dialog, "labelTip")->text());
            // Verify mode: no confirmation row.
            EXPECT_TRUE(videowalltest::part<QWidget>(dialog, "confirmWidget")->isHidden());
            if (!c.confirm) {
                QTest::mouseClick(videowalltest::part<QPushButton>(dialog, "btnCancel"),
                                  Qt::LeftButton);
                return;
            }
            api.scriptSubmit("ZorvaAppCheckUserInfo", 0, 0x01000999u);
            QTest::keyClicks(videowalltest::part<QWidget>(dialog, "passwordEdit"),
                             QStringLiteral("camera-pass1"));
            QTest::mouseClick(videowalltest::part<QPushButton>(dialog, "btnOK"), Qt::LeftButton);
            EXPECT_EQ(0, api.postResult(0x01000999u, 0, 0, 0));
        });
        // A dialog left open ends the loop with a failure, never with a hang.
        QTimer::singleShot(20000, page.get(), [] {
            if (auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget())) {
                dialog->done(-100);
            }
        });
        emit page->grid->signalWindowCellEvent(2, c.event);
        EXPECT_TRUE(seen);
        if (!c.confirm) {
            EXPECT_TRUE(argsOf("ZorvaAppSetAuthenticationCompleted").empty());
            EXPECT_EQ(restarts, wall->fake(2)->count("RestartFrom -1"));
            EXPECT_EQ(made, registry.made.size());
        } else {
            const std::vector<std::string> checks = argsOf("ZorvaAppCheckUserInfo");
            ASSERT_EQ(1u, checks.size());
            EXPECT_EQ(0u, checks[0].find("cam admin camera-pass1")) << checks[0];
            EXPECT_EQ((std::vector<std::string>{"1 cam"}),
                      argsOf("ZorvaAppSetAuthenticationCompleted"));
            EXPECT_EQ(restarts + 1, wall->fake(2)->count("RestartFrom -1"));
        }
        EXPECT_TRUE(page->findChildren<KXEnterPasswordDialog*>().isEmpty());
    }
}

TEST_F(PlayAreaTest, ResultPopupNameAndPlace) {
    struct Case {
        QString path;
        QString expected;  // empty: elided
    };
    const QString sixty = QString(60, QLatin1Char('a'));
    const QString thirty = QStringLiteral("abcdefghijklmnopqrstuvwx123456");
    const Case cases[] = {
        {QStringLiteral("/media/shots/") + thirty,
         QStringLiteral("abcdefghijklmnopqrstuvwx\n123456")},
        {QStringLiteral("C:\\shots\\short.jpg"),
         QStringLiteral("short.jpg") + QString(15, QLatin1Char(' ')) + QLatin1Char('\n')},
        {QStringLiteral("file:///media/rec/") + sixty, QString()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        page->showSnapshotResult(QPoint(600, 500), c.path);
        QWidget* popup = page->resultPopup();
        ASSERT_TRUE(popup->isVisible());
        EXPECT_EQ(QPoint(396, 296), popup->pos());
        EXPECT_EQ(QSize(200, 200), popup->size());
        EXPECT_TRUE(page->resultTimer()->isActive());
        EXPECT_EQ(3000, page->resultTimer()->interval());
        const QString shown = page->resultNameLabel()->text();
        if (!c.expected.isEmpty()) {
            EXPECT_EQ(c.expected, shown);
            continue;
        }
        EXPECT_TRUE(shown.endsWith(QChar(0x2026))) << shown.toStdString();
        EXPECT_TRUE(shown.startsWith(QLatin1String("aaaa"))) << shown.toStdString();
        EXPECT_LE(QFontMetrics(page->resultNameLabel()->font()).horizontalAdvance(shown), 176);
    }
    // A drag over the popup hides it.
    QMouseEvent move(QEvent::MouseMove, QPointF(20, 20), Qt::LeftButton, Qt::LeftButton,
                     Qt::NoModifier);
    QApplication::sendEvent(page->resultPopup(), &move);
    EXPECT_FALSE(page->resultPopup()->isVisible());
    EXPECT_FALSE(page->resultTimer()->isActive());
}

// A recording's popup shows before its thumbnail is made, with an empty picture and no time
// running; the core's answer fills it: the picture it made, or the placeholder for none.
TEST_F(PlayAreaTest, RecordResultPopupWaitsForTheCoresThumbnail) {
    const std::string folder = testenv::makeTempDir("playareadata") + "/";
    ASSERT_EQ(
        0, ZorvaAppSetExternalDataPath(ZorvaAppGlobals::instance()->appContext(), folder.c_str()));
    AppApiDouble& api = AppApiDouble::instance();
    api.coreObjects().thumbnailAnswered = false;
    QImage made(352, 256, QImage::Format_RGB32);
    made.fill(QColor(0x20, 0x80, 0x40));
    const QImage placeholder =
        PlayAbstractWidget::recordPicturePlaceholder(QSize(176, 128)).toImage();
    struct Case {
        int answer;
        bool pictureOnDisk;
        bool placeholderShown;
    };
    const Case cases[] = {{0, true, false},
                          {-1, false, true},
                          {-13, false, true},
                          // A success whose file cannot be read shows the placeholder too.
                          {0, false, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.answer);
        QFile::remove(QString::fromStdString(folder + "temp.jpg"));
        if (c.pictureOnDisk) {
            ASSERT_TRUE(made.save(QString::fromStdString(folder + "temp.jpg")));
        }
        api.clearCalls();
        page->showRecordResult(QPoint(300, 300), QStringLiteral("file:///tmp/none/rec.mp4"));
        EXPECT_EQ((std::vector<std::string>{"/tmp/none/rec.mp4 " + folder + "temp.jpg"}),
                  argsOf("ZorvaAppMakeVideoThumbnail"));
        EXPECT_TRUE(argsOf("KXAlbumMakeVideoThumbnail").empty());
        EXPECT_TRUE(page->resultPopup()->isVisible());
        EXPECT_EQ(QPoint(96, 96), page->resultPopup()->pos());
        EXPECT_TRUE(page->resultPictureLabel()->pixmap(Qt::ReturnByValue).isNull());
        EXPECT_FALSE(page->resultTimer()->isActive());
        ASSERT_EQ(0, api.postResult(api.lastRequestId(), c.answer, 0, 0));
        ASSERT_TRUE(pumpUntil([&] { return page->resultTimer()->isActive(); }));
        EXPECT_EQ(3000, page->resultTimer()->interval());
        const QImage shown = page->resultPictureLabel()->pixmap(Qt::ReturnByValue).toImage();
        EXPECT_EQ(c.placeholderShown, shown == placeholder);
        if (!c.placeholderShown) {
            EXPECT_EQ(QColor(0x20, 0x80, 0x40).rgb(), shown.pixelColor(88, 64).rgb());
        }
        page->resultTimer()->stop();
        page->resultPopup()->hide();
    }
}

// Only the answer for the recording the popup shows fills it: an older recording's, a snapshot
// that took the popup meanwhile, or a popup that was closed are left as they are.
TEST_F(PlayAreaTest, RecordResultPopupTakesOnlyItsOwnAnswer) {
    const std::string folder = testenv::makeTempDir("playareadata") + "/";
    ASSERT_EQ(
        0, ZorvaAppSetExternalDataPath(ZorvaAppGlobals::instance()->appContext(), folder.c_str()));
    AppApiDouble& api = AppApiDouble::instance();
    api.coreObjects().thumbnailAnswered = false;
    const QImage placeholder =
        PlayAbstractWidget::recordPicturePlaceholder(QSize(176, 128)).toImage();
    auto pending = [&] {
        return page->resultPopup()->isVisible() &&
               page->resultPictureLabel()->pixmap(Qt::ReturnByValue).isNull() &&
               !page->resultTimer()->isActive();
    };
    page->showRecordResult(QPoint(300, 300), QStringLiteral("/tmp/none/older.mp4"));
    const uint32_t older = api.lastRequestId();
    // Posts the core's answer and returns once the bus has handed it to the page's slot. The bus
    // emits on the flinger's thread: queued to the GUI thread behind the page's own connection
    // (made by its first request), this one runs after the page's slot.
    std::vector<uint32_t> delivered;
    const QMetaObject::Connection seen = QObject::connect(
        ZorvaAppGlobals::instance()->eventBus(), &KXQtEventBus::signalMessageResponse, page.get(),
        [&delivered](int id, int, int, long long) {
            delivered.push_back(static_cast<uint32_t>(id));
        });
    auto answer = [&](uint32_t id, int code) {
        delivered.clear();
        return api.postResult(id, code, 0, 0) == 0 && pumpUntil([&] {
                   return std::find(delivered.begin(), delivered.end(), id) != delivered.end();
               });
    };

    page->showRecordResult(QPoint(300, 300), QStringLiteral("/tmp/none/newer.mp4"));
    const uint32_t newer = api.lastRequestId();
    ASSERT_NE(older, newer);
    ASSERT_TRUE(answer(older, -1));
    EXPECT_TRUE(pending()) << "the older recording's answer filled the popup";
    ASSERT_TRUE(answer(newer, -1));
    EXPECT_TRUE(page->resultTimer()->isActive());
    EXPECT_EQ(placeholder, page->resultPictureLabel()->pixmap(Qt::ReturnByValue).toImage());
    EXPECT_TRUE(page->resultNameLabel()->text().startsWith(QStringLiteral("newer.mp4")));

    // A drag closes the popup before the answer.
    page->showRecordResult(QPoint(300, 300), QStringLiteral("/tmp/none/dragged.mp4"));
    QMouseEvent move(QEvent::MouseMove, QPointF(20, 20), Qt::LeftButton, Qt::LeftButton,
                     Qt::NoModifier);
    QApplication::sendEvent(page->resultPopup(), &move);
    ASSERT_FALSE(page->resultPopup()->isVisible());
    ASSERT_TRUE(answer(api.lastRequestId(), -1));
    EXPECT_FALSE(page->resultPopup()->isVisible());
    EXPECT_FALSE(page->resultTimer()->isActive());
    EXPECT_TRUE(page->resultPictureLabel()->pixmap(Qt::ReturnByValue).isNull());

    // A snapshot takes the popup while the recording's picture is awaited.
    const std::string shot = folder + "shot.jpg";
    QImage picture(176, 128, QImage::Format_RGB32);
    picture.fill(QColor(0x40, 0x40, 0xC0));
    ASSERT_TRUE(picture.save(QString::fromStdString(shot)));
    page->showRecordResult(QPoint(300, 300), QStringLiteral("/tmp/none/before.mp4"));
    const uint32_t before = api.lastRequestId();
    page->showSnapshotResult(QPoint(300, 300), QString::fromStdString(shot));
    const QImage snapshot = page->resultPictureLabel()->pixmap(Qt::ReturnByValue).toImage();
    ASSERT_FALSE(snapshot.isNull());
    ASSERT_TRUE(answer(before, -1));
    EXPECT_EQ(snapshot, page->resultPictureLabel()->pixmap(Qt::ReturnByValue).toImage());
    QObject::disconnect(seen);
}

// A request the core refuses shows the placeholder at once.
TEST_F(PlayAreaTest, RefusedThumbnailRequestShowsThePlaceholder) {
    AppApiDouble& api = AppApiDouble::instance();
    api.coreObjects().thumbnailAnswered = false;
    api.scriptSubmit("ZorvaAppMakeVideoThumbnail", -1);
    page->showRecordResult(QPoint(300, 300), QStringLiteral("/tmp/none/rec.mp4"));
    EXPECT_TRUE(page->resultPopup()->isVisible());
    EXPECT_TRUE(page->resultTimer()->isActive());
    EXPECT_EQ(PlayAbstractWidget::recordPicturePlaceholder(QSize(176, 128)).toImage(),
              page->resultPictureLabel()->pixmap(Qt::ReturnByValue).toImage());
}

TEST_F(PlayAreaTest, SnapshotResultTexts) {
    EXPECT_EQ(ZorvaStringConstant::tr("ZORVAAPP_PLAY_SNAPSHOT_FAIL"),
              PlayAbstractWidget::snapshotResultText(-1));
    EXPECT_EQ(ZorvaStringConstant::tr("ZORVAAPP_PLAY_SNAPSHOT_SUCCESS"),
              PlayAbstractWidget::snapshotResultText(0));
    EXPECT_NE(PlayAbstractWidget::snapshotResultText(-1),
              PlayAbstractWidget::snapshotResultText(1));
}

}  // namespace
