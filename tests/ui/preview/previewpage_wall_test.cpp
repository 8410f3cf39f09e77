// The preview page over a wall controller with recording players, offscreen: tree clicks and
// batches placing devices (window, stream, focus), batch close and the close-all question, each
// window's state with its retry and play-limit timers, exchanges, the tool bar's rights, layouts
// and pages with their list popups, full screen, the arrow keys and the account broadcasts.
#include "support/case_scope.h"
#include "tests/ui/preview/previewpage_wall_fixture.h"
#include "player/engine/kxplayermsg.h"
#include "util/container/kxwbytebuffer.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QRadioButton>
#include <QScreen>
#include <QTest>
#include <QTreeWidget>
#include <functional>

#include "ui/devicetree/zorvadevicetreeitem.h"
#include "ui/devicetree/zorvadevicetreemodel.h"
#include "ui/kit/kxtitlestyledialog.h"
#include "ui/preview/previewkeyboardptz.h"
#include "ui/preview/previewmotorcontroldialog.h"

namespace previewwalltest {
namespace {

constexpr int kLayout1 = 0;
constexpr int kLayout4 = 1;
constexpr int kLayout8 = 2;

const QString kAlreadyPlaying = QStringLiteral("已经在这里播放了");
const QString kWallFull = QStringLiteral("最多预览64个画面");
const QString kCloseAllQuestion = QStringLiteral("确定要关闭全部预览画面吗？");
const QString kPlayLimitText =
    QStringLiteral("您本次预览时长已达到5分钟的限制，您可以联系管理员取消限制");

// Whether a label inside the widget shows the text.
bool showsText(const QWidget* widget, const QString& text) {
    for (const QLabel* label : widget->findChildren<QLabel*>()) {
        if (label->text().contains(text) && label->isVisibleTo(widget->window())) {
            return true;
        }
    }
    return false;
}

// A tree click opens the device in the focused window with its layout's stream and moves the
// focus on within the page; a shown device is only pointed at, with its tip, and no request.
TEST_F(PreviewWallTest, TreeClickOpensInFocusedWindow) {
    addDevices("dev", 3);
    grid->setLayoutIndex(kLayout4);
    ASSERT_EQ(0, grid->setPage(1));
    ASSERT_EQ(0, grid->setFocusWindow(5, 0));
    settle();

    emit tree->signalClickDevice(QStringLiteral("dev0"));
    settle();
    EXPECT_EQ("dev0", deviceIn(5));
    EXPECT_EQ(0, windowInfo(5).Quality);
    EXPECT_EQ(6, grid->focusWindow());
    ASSERT_NE(nullptr, wall->fake(5));
    EXPECT_EQ(1, wall->fake(5)->count("StartPreview 0"));

    // The last window of the page: the focus stays, window 8 lies on another page.
    ASSERT_EQ(0, grid->setFocusWindow(7, 0));
    emit tree->signalClickDevice(QStringLiteral("dev1"));
    settle();
    EXPECT_EQ("dev1", deviceIn(7));
    EXPECT_EQ(7, grid->focusWindow());
    EXPECT_EQ(1, grid->currentPage());

    // Already shown in window 12: its page and focus, the tip, nothing opened.
    openIn(12, "dev12");
    grid->setPage(0);
    settle();
    const int focusBefore = grid->focusWindow();
    emit tree->signalClickDevice(QStringLiteral("dev12"));
    settle();
    EXPECT_EQ(3, grid->currentPage());
    EXPECT_EQ(12, grid->focusWindow());
    EXPECT_FALSE(wall->IsWindowAssigned(static_cast<uint>(focusBefore)));
    EXPECT_EQ(12, wall->FindWindowByDeviceID("dev12"));
    EXPECT_TRUE(showsText(cell(12), kAlreadyPlaying));
    EXPECT_EQ(3, usedWindows());
}

// Each new window's stream follows the layout: on 8 windows a click into window 8 or 16 asks
// for the main stream and one into window 9 for the sub stream.
TEST_F(PreviewWallTest, TreeClickStreamFollowsLayout) {
    addDevices("q", 3);
    grid->setLayoutIndex(kLayout8);
    const struct {
        int window;
        int quality;
    } cases[] = {{8, 0}, {9, 1}, {16, 0}};
    int i = 0;
    for (const auto& c : cases) {
        grid->setFocusWindow(c.window, 1);
        settle();
        emit tree->signalClickDevice(QString::fromStdString("q" + std::to_string(i++)));
        settle();
        EXPECT_EQ(c.quality, windowInfo(c.window).Quality) << c.window;
        ASSERT_NE(nullptr, wall->fake(static_cast<uint>(c.window))) << c.window;
        EXPECT_EQ(1, wall->fake(static_cast<uint>(c.window))
                         ->count("StartPreview " + std::to_string(c.quality)))
            << c.window;
    }
}

// A batch fills the free windows up to 64, each new entry's stream by its place in the
// request; the rest is dropped silently; with all 64 in use the toast says so and nothing moves.
TEST_F(PreviewWallTest, BatchPlayStopsAt64) {
    grid->setLayoutIndex(kLayout8);
    for (int w = 0; w < 56; ++w) {
        openIn(w, "old" + std::to_string(w));
    }
    addDevices("new", 10);
    grid->setFocusWindow(0, 1);
    QStringList batch;
    for (int i = 0; i < 10; ++i) {
        batch << QStringLiteral("new%1").arg(i);
    }
    emit tree->signalPlayDeviceByBatch(batch);
    settle();
    EXPECT_EQ(64, usedWindows());
    for (int i = 0; i < 8; ++i) {
        const int window = wall->FindWindowByDeviceID(("new" + std::to_string(i)).c_str());
        ASSERT_LT(window, 64) << i;
        // Position 56 is the large first cell of an 8-window page.
        EXPECT_EQ(PreviewWidget::defaultQualityFor(kLayout8, 56 + i), windowInfo(window).Quality)
            << i;
    }
    EXPECT_EQ(0, windowInfo(wall->FindWindowByDeviceID("new0")).Quality);
    EXPECT_EQ(1, windowInfo(wall->FindWindowByDeviceID("new1")).Quality);
    EXPECT_EQ(64, wall->FindWindowByDeviceID("new8"));
    EXPECT_EQ(64, wall->FindWindowByDeviceID("new9"));
    EXPECT_EQ("old0", deviceIn(0));
    KXToastDialog* toast = KXToastDialog::instance();
    EXPECT_FALSE(toast->isVisible() && toast->textLabel()->text() == kWallFull);

    // Full: the toast, and no window changes.
    const size_t made = registry.made.size();
    emit tree->signalPlayDeviceByBatch({QStringLiteral("new8")});
    EXPECT_TRUE(uitest::toastShows(kWallFull));
    EXPECT_EQ(made, registry.made.size());
    EXPECT_EQ(64, wall->FindWindowByDeviceID("new8"));
}

// Ten devices with 60 windows in use: four are added, with the streams of positions 60 to 63.
TEST_F(PreviewWallTest, BatchPlayFillsLastFour) {
    grid->setLayoutIndex(kLayout4);
    for (int w = 0; w < 60; ++w) {
        openIn(w, "old" + std::to_string(w));
    }
    addDevices("n", 10);
    QStringList batch;
    for (int i = 0; i < 10; ++i) {
        batch << QStringLiteral("n%1").arg(i);
    }
    emit tree->signalPlayDeviceByBatch(batch);
    settle();
    EXPECT_EQ(64, usedWindows());
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(60 + i, wall->FindWindowByDeviceID(("n" + std::to_string(i)).c_str()));
    }
    for (int i = 4; i < 10; ++i) {
        EXPECT_EQ(64, wall->FindWindowByDeviceID(("n" + std::to_string(i)).c_str()));
    }
}

// A batch close naming an absent and a repeated device closes each shown device once and
// leaves the others in their windows, without a focused window.
TEST_F(PreviewWallTest, BatchCloseClosesEachShownOnce) {
    openIn(0, "a");
    openIn(1, "b");
    openIn(2, "c");
    settle();
    emit tree->signalCloseDeviceByBatch(
        {QStringLiteral("b"), QStringLiteral("absent"), QStringLiteral("b"), QStringLiteral("c")});
    settle();
    EXPECT_EQ("a", deviceIn(0));
    EXPECT_FALSE(wall->IsWindowAssigned(1));
    EXPECT_FALSE(wall->IsWindowAssigned(2));
    EXPECT_EQ(1, usedWindows());
    EXPECT_EQ(64u, wall->GetFocusWindow());
}

// The tree's shown marks follow what the wall holds when the wall changes its windows by
// itself: a project made current closes every window and reloads the stored ones after the tree
// read its marks, and a device gone from the tree loses its window at the load's end.
TEST_F(PreviewWallTest, TreeMarksFollowTheWindowsTheWallChangesItself) {
    // The panel's rows of four devices of the tree, as a load makes them.
    for (const char* id : {"a", "b", "c", "d"}) {
        world->addTreeDevice(id);
        auto* row = new ZorvaDeviceTreeItem;
        row->setData(3, kDeviceTreeType);
        row->setData(QString::fromLatin1(id), kDeviceTreeDeviceId);
        row->setData(false, kDeviceTreeOpened);
        tree->model()->appendRow(row);
    }
    auto marked = [&] {
        QStringList ids = tree->getOpenedDeviceIDs();
        ids.sort();
        return ids;
    };
    struct Case {
        const char* name;
        std::function<void()> change;
        QStringList expected;
    };
    const Case cases[] = {
        // Every window closed and none stored back: the wall is empty, and so are the marks.
        {"closed, nothing reloaded", [&] { wall->CloseAllWindows(1); }, {}},
        // Closed and reloaded in one go: the reloaded window's device is marked, the others not.
        {"closed, one reloaded",
         [&] {
             wall->CloseAllWindows(0);
             world->assign(&world->config->preview, 5, "d");
         },
         {QStringLiteral("d")}},
        // A load that ends without b in the tree closes b's window.
        {"b gone from the tree",
         [&] {
             world->devices->RemoveDevice("b", 1);
             emit ZorvaAppGlobals::instance()->deviceManager()->signalLoadDeviceStop(true);
         },
         {QStringLiteral("a"), QStringLiteral("c")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        wall->CloseAllWindows(1);
        settle();
        for (uint w = 0; w < 3; ++w) {
            ZorvaWindowConfig request;
            walltest::request(&request, std::string(1, static_cast<char>('a' + w)).c_str());
            ASSERT_EQ(w, wall->OpenDevice(request, w, true));
        }
        tree->setDevicesOpened({QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")},
                               true);
        settle();
        ASSERT_EQ(marked(), QStringList({"a", "b", "c"}));
        c.change();
        EXPECT_TRUE(testenv::eventually([&] {
            QApplication::processEvents();
            return marked() == c.expected;
        })) << marked().join(',').toStdString();
    }
}

// Close all asks first: Cancel keeps every window, OK closes them all.
TEST_F(PreviewWallTest, CloseAllAsksFirst) {
    openIn(0, "a");
    openIn(3, "b");
    settle();
    auto* closeAll = child<QPushButton>(page.get(), "btnCloseAll");
    QString asked;
    QTimer::singleShot(0, testenv::caseScope(), [&asked] {
        testenv::eventually([&asked] {
            QCoreApplication::processEvents();
            QWidget* modal = QApplication::activeModalWidget();
            auto* cancel = modal != nullptr ? modal->findChild<QPushButton*>("btnCancel") : nullptr;
            if (cancel == nullptr) {
                return false;
            }
            for (const QLabel* label : modal->findChildren<QLabel*>()) {
                asked += label->text();
            }
            cancel->click();
            return true;
        });
    });
    closeAll->click();
    settle();
    EXPECT_TRUE(asked.contains(kCloseAllQuestion)) << asked.toStdString();
    EXPECT_EQ(2, usedWindows());

    QTimer::singleShot(0, testenv::caseScope(), [] {
        testenv::eventually([] {
            QCoreApplication::processEvents();
            QWidget* modal = QApplication::activeModalWidget();
            auto* ok = modal != nullptr ? modal->findChild<QPushButton*>("btnOK") : nullptr;
            if (ok == nullptr) {
                return false;
            }
            ok->click();
            return true;
        });
    });
    closeAll->click();
    settle();
    EXPECT_EQ(0, usedWindows());
}

// Each status and finish reason gives its cell state; most failures arm the window's retry at
// 30 s, whose end opens the window again; 11, 18 and 62 are not retried.
TEST_F(PreviewWallTest, WindowStatusAndRetry) {
    grid->setLayoutIndex(kLayout4);
    openIn(1, "dev");
    settle();
    auto* quality = child<QCheckBox>(page.get(), "checkBoxQualitySelect");

    windowStatus(1, 1);
    EXPECT_EQ(VideoCellWidget::StatusLoading, cell(1)->status());
    EXPECT_TRUE(showsText(cell(1), QStringLiteral("name-dev")));

    account.GetCurrentAccountInfo()->previewAllowTime = 5;
    ZorvaPlayInfo info{};
    info.state = 2;
    info.quality = 0;
    wall->fake(1)->script(info);
    quality->setChecked(false);
    windowStatus(1, 2);
    EXPECT_EQ(VideoCellWidget::StatusPlaying, cell(1)->status());
    EXPECT_TRUE(quality->isChecked());

    const struct {
        int reason;
        int cellStatus;
        bool retried;
    } cases[] = {
        {62, VideoCellWidget::StatusTimeLimit, false},
        {11, VideoCellWidget::StatusFailed, false},
        {18, VideoCellWidget::StatusFailed, false},
        {31, VideoCellWidget::StatusPasswordNeeded, false},
        {30, VideoCellWidget::StatusPasswordChanged, false},
        {1, VideoCellWidget::StatusFailed, true},
        {63, VideoCellWidget::StatusFailed, true},
        {200, VideoCellWidget::StatusFailed, true},
    };
    for (const auto& c : cases) {
        page->retryTimer(1)->stop();
        windowStatus(1, 5, c.reason, -1);
        EXPECT_EQ(c.cellStatus, cell(1)->status()) << c.reason;
        EXPECT_EQ(c.retried, page->retryTimer(1)->isActive()) << c.reason;
        if (c.retried) {
            EXPECT_EQ(30000, page->retryTimer(1)->interval());
        }
        if (c.reason == 11 || c.reason == 18) {
            ZorvaWindowResultText text;
            ZorvaWindowController::GetFinishReasonText(c.reason, -1, &text);
            EXPECT_TRUE(showsText(cell(1), QString::fromUtf8(text.text))) << c.reason;
        }
    }

    // The retry's end opens the window again.
    ASSERT_TRUE(page->retryTimer(1)->isActive());
    const int restarts = wall->fake(1)->count("RestartFrom -1");
    QMetaObject::invokeMethod(page->retryTimer(1), "timeout", Qt::DirectConnection);
    settle();
    EXPECT_FALSE(page->retryTimer(1)->isActive());
    EXPECT_EQ(restarts + 1, wall->fake(1)->count("RestartFrom -1"));

    // A window without a device goes idle.
    windowStatus(9, 1);
    EXPECT_EQ(VideoCellWidget::StatusIdle, cell(9)->status());
}

// The retry timers stop when their window leaves the visible page and when the page hides; the
// play-limit notice shows once the limit stopped the player.
TEST_F(PreviewWallTest, TimersFollowPageAndLimit) {
    grid->setLayoutIndex(kLayout4);
    openIn(1, "dev");
    openIn(5, "dev5");
    settle();
    windowStatus(1, 5, 1, -1);
    ASSERT_TRUE(page->retryTimer(1)->isActive());
    grid->setPage(1);
    settle();
    EXPECT_FALSE(page->retryTimer(1)->isActive());

    windowStatus(5, 5, 1, -1);
    ASSERT_TRUE(page->retryTimer(5)->isActive());
    page->hide();
    settle();
    EXPECT_FALSE(page->retryTimer(5)->isActive());
    page->show();
    settle();

    // Status 6 without the limit's stop: the cell just goes idle.
    grid->setPage(0);
    settle();
    windowStatus(1, 6);
    EXPECT_EQ(VideoCellWidget::StatusIdle, cell(1)->status());

    // The play limit (5 minutes here) stops the player: the cell tells why.
    account.GetCurrentAccountInfo()->previewAllowTime = 5;
    windowStatus(1, 2);
    QTimer* limit = page->playLimitTimer(1);
    ASSERT_NE(nullptr, limit);
    ASSERT_TRUE(limit->isActive());
    EXPECT_EQ(5 * 60000, limit->interval());
    QMetaObject::invokeMethod(limit, "timeout", Qt::DirectConnection);
    windowStatus(1, 6);
    EXPECT_EQ(VideoCellWidget::StatusFailed, cell(1)->status());
    EXPECT_TRUE(showsText(cell(1), kPlayLimitText));
    EXPECT_FALSE(limit->isActive());

    // Hiding the page stops the play-limit timers too.
    windowStatus(1, 2);
    ASSERT_TRUE(limit->isActive());
    page->hide();
    settle();
    EXPECT_FALSE(limit->isActive());
}

// Exchange: a window whose stream the user set by hand keeps it; the other takes its new
// index's default.
TEST_F(PreviewWallTest, ExchangeKeepsHandSetQuality) {
    grid->setLayoutIndex(kLayout8);
    openIn(0, "a");
    openIn(3, "b");
    settle();
    // "a" in window 0 at the main stream, set by hand; "b" in window 3 at the sub stream.
    wall->SetWindowQuality(0, 0);
    wall->SetWindowQuality(3, 1);
    grid->setCellTag(0, true);
    // The grid swaps the cells (the tag moves with its cell) and reports the exchange.
    ASSERT_TRUE(grid->exchangeCells(0, 3));
    settle();
    EXPECT_EQ("b", deviceIn(0));
    EXPECT_EQ("a", deviceIn(3));
    EXPECT_TRUE(grid->cellTag(3));
    // "a" keeps its hand-set stream though index 3 of 8 windows defaults to the sub stream;
    // "b" takes index 0's default, the main stream.
    EXPECT_EQ(0, windowInfo(3).Quality);
    EXPECT_EQ(0, windowInfo(0).Quality);
    EXPECT_EQ(1, wall->fake(0)->count("ChangeQuality 0"));
    EXPECT_EQ(0, wall->fake(3)->count("ChangeQuality 1"));
}

// Rights and capabilities: a focused window without device hides or disables the tools; the
// stream rights fix the quality box; no "audioVoice" mutes the window; without client
// permissions all is granted; a window that does not play has its tools disabled.
TEST_F(PreviewWallTest, ToolBarFollowsRights) {
    auto* shot = child<QPushButton>(page.get(), "btnScreenShot");
    auto* record = child<QCheckBox>(page.get(), "btnRecord");
    auto* mute = child<QPushButton>(page.get(), "btnMute");
    auto* quality = child<QCheckBox>(page.get(), "checkBoxQualitySelect");
    auto* image = child<QCheckBox>(page.get(), "btnImage");

    wall->SetFocusWindow(2);
    invoke("updateFeatureButtons");
    EXPECT_FALSE(shot->isEnabled());
    EXPECT_FALSE(record->isEnabled());
    EXPECT_FALSE(image->isEnabled());
    EXPECT_TRUE(mute->isHidden());

    openIn(2, "dev");
    wall->SetFocusWindow(2);
    ZorvaPlayInfo info{};
    info.state = 2;
    info.volume = 50;
    wall->fake(2)->script(info);

    struct Case {
        const char* name;
        int clientPermission;
        std::set<std::string> menus;
        bool shot, record, mute, qualityEnabled;
        int qualityChecked;  // -1 unchanged
    };
    const Case cases[] = {
        {"no client permissions", 0, {}, true, true, true, true, -1},
        {"all rights",
         1,
         {"screenshot", "videoRecord", "audioVoice", "majorStream", "minorStream"},
         true,
         true,
         true,
         true,
         -1},
        {"only majorStream", 1, {"majorStream"}, false, false, false, false, 1},
        {"only minorStream", 1, {"minorStream"}, false, false, false, false, 0},
    };
    for (const Case& c : cases) {
        api().coreObjects().anyClientPermission = c.clientPermission;
        api().coreObjects().userMenus = c.menus;
        quality->setChecked(c.qualityChecked == 1 ? false : true);
        invoke("updateFeatureButtons");
        EXPECT_EQ(c.shot, shot->isEnabled()) << c.name;
        EXPECT_EQ(c.record, record->isEnabled()) << c.name;
        EXPECT_EQ(c.mute, mute->isEnabled()) << c.name;
        EXPECT_EQ(c.qualityEnabled, quality->isEnabled()) << c.name;
        if (c.qualityChecked >= 0) {
            EXPECT_EQ(c.qualityChecked == 1, quality->isChecked()) << c.name;
        }
        EXPECT_EQ(!c.mute, mute->property("muted").toBool()) << c.name;
    }

    // Not playing: every tool is disabled though all rights are held.
    api().coreObjects().anyClientPermission = 0;
    info.state = 1;
    wall->fake(2)->script(info);
    invoke("updateFeatureButtons");
    EXPECT_FALSE(shot->isEnabled());
    EXPECT_FALSE(record->isEnabled());
    EXPECT_FALSE(mute->isEnabled());
    EXPECT_FALSE(image->isEnabled());
}

// Without "audioVoice" the focused window is silenced: volume 0 goes to its player.
TEST_F(PreviewWallTest, NoAudioRightSilencesWindow) {
    constexpr uint32_t kRenderVolume = 0x040E0042;
    openIn(0, "dev");
    wall->SetFocusWindow(0);
    api().coreObjects().anyClientPermission = 1;
    api().coreObjects().userMenus = {"screenshot"};
    ZorvaPlayInfo info{};
    info.state = 2;
    info.volume = 50;
    wall->fake(0)->script(info);
    wall->fake(0)->takeCommands();
    invoke("updateFeatureButtons");
    std::vector<double> volumes;
    for (KXPlayerMsg msg : wall->fake(0)->takeCommands()) {
        if (msg.id != kRenderVolume) {
            continue;
        }
        KXWByteBuffer payload;
        KXPlayerMsgReadPayload(&msg, &payload);
        KXWByteBufferGetU32BE(&payload);
        volumes.push_back(KXWByteBufferGetDouble(&payload));
    }
    ASSERT_FALSE(volumes.empty());
    EXPECT_DOUBLE_EQ(0.0, volumes.back());
    EXPECT_TRUE(child<QPushButton>(page.get(), "btnMute")->property("muted").toBool());
}

// Layouts and pages: the page label and list, the larger layouts shown on their own box, and
// the list popups 12 px above their buttons.
TEST_F(PreviewWallTest, LayoutsAndPages) {
    // The first start without a saved layout: 4 windows, window 0 focused.
    EXPECT_EQ(kLayout4, grid->layoutIndex());
    EXPECT_EQ(0, grid->focusWindow());

    auto* pageNum = child<QPushButton>(page.get(), "btnPageNum");
    auto* other = child<QCheckBox>(page.get(), "checkBoxCellOther");
    auto* radio4 = child<QRadioButton>(page.get(), "radioButtonCell4");
    KXListSelectDialog* pages = page->pageListDialog();

    grid->setLayoutIndex(4);  // 13 windows
    settle();
    EXPECT_EQ(QStringLiteral("1/5"), pageNum->text());
    pageNum->click();
    settle();
    EXPECT_EQ(5, pages->itemCount());
    EXPECT_TRUE(pages->isVisible());
    const QPoint anchor = pageNum->mapToGlobal(QPoint(0, 0));
    EXPECT_EQ(anchor.y() - 12, pages->geometry().bottom() + 1);
    EXPECT_EQ(anchor.x() - (pages->width() - pageNum->width()) / 2, pages->x());
    pages->hide();

    grid->setLayoutIndex(kLayout1);
    settle();
    EXPECT_EQ(QStringLiteral("1/64"), pageNum->text());
    pageNum->click();
    settle();
    EXPECT_EQ(64, pages->itemCount());
    const int rowHeight =
        pages->listWidget()->visualItemRect(pages->listWidget()->topLevelItem(0)).height();
    ASSERT_GT(rowHeight, 0);
    EXPECT_EQ(9, pages->listWidget()->height() / rowHeight) << "the list shows 9 rows";
    pages->hide();

    // 25 windows from the layout list.
    other->setCheckable(false);
    emit page->layoutListDialog()->signalBtnListClicked(6);
    settle();
    EXPECT_EQ(6, grid->layoutIndex());
    EXPECT_TRUE(other->isCheckable());
    EXPECT_TRUE(other->isChecked());
    EXPECT_TRUE(other->styleSheet().contains(QStringLiteral("25screen")));
    for (const char* name :
         {"radioButtonCell1", "radioButtonCell4", "radioButtonCell8", "radioButtonCell9"}) {
        EXPECT_FALSE(child<QRadioButton>(page.get(), name)->isChecked()) << name;
    }
    radio4->click();
    settle();
    EXPECT_EQ(kLayout4, grid->layoutIndex());
    EXPECT_TRUE(radio4->isChecked());
    EXPECT_FALSE(other->isChecked());
    EXPECT_FALSE(other->isCheckable());
}

// The list popups' and the full-screen bar's places, as pure geometry.
TEST(PreviewPlacementTest, PopupAndBarGeometry) {
    EXPECT_EQ(QPoint(100 - (48 - 24) / 2, 500 - 152 - 12),
              PreviewWidget::listPopupPosition(QPoint(100, 500), QSize(24, 24), QSize(48, 152)));
    EXPECT_EQ(QPoint(300 - (116 - 52) / 2, 700 - 270 - 12),
              PreviewWidget::listPopupPosition(QPoint(300, 700), QSize(52, 24), QSize(116, 270)));
    EXPECT_EQ(QRect(0, 1080 - 48, 1920, 48),
              PreviewWidget::fullScreenBarGeometry(QRect(0, 0, 1920, 1080), 48));
    EXPECT_EQ(QRect(1920, 720 - 48, 1280, 48),
              PreviewWidget::fullScreenBarGeometry(QRect(1920, 0, 1280, 720), 48));
}

// Full screen: the bar floats at the screen's bottom and hides after 2 s; a move near the
// bottom brings it back; Escape leaves.
TEST_F(PreviewWallTest, FullScreenBar) {
    auto* bar = child<QWidget>(page.get(), "controlMenuWidget");
    child<QPushButton>(page.get(), "btnFullScreen")->click();
    settle();
    ASSERT_TRUE(grid->isFullScreen());
    EXPECT_TRUE(bar->windowFlags() & Qt::Tool);
    EXPECT_TRUE(bar->isVisible());
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    EXPECT_EQ(screen.x(), bar->x());
    EXPECT_EQ(screen.width(), bar->width());
    EXPECT_EQ(screen.y() + screen.height() - bar->height(), bar->y());
    EXPECT_TRUE(page->toolBarHideTimer()->isActive());
    EXPECT_EQ(2000, page->toolBarHideTimer()->interval());

    QMetaObject::invokeMethod(page->toolBarHideTimer(), "timeout", Qt::DirectConnection);
    EXPECT_FALSE(bar->isVisible());
    QMouseEvent high(QEvent::MouseMove, QPointF(10, 10), Qt::NoButton, Qt::NoButton,
                     Qt::NoModifier);
    QApplication::sendEvent(grid, &high);
    EXPECT_FALSE(bar->isVisible());
    EXPECT_TRUE(page->toolBarHideTimer()->isActive());
    QMouseEvent low(QEvent::MouseMove, QPointF(10, grid->height() - 2), Qt::NoButton, Qt::NoButton,
                    Qt::NoModifier);
    QApplication::sendEvent(grid, &low);
    EXPECT_TRUE(bar->isVisible());
    EXPECT_FALSE(page->toolBarHideTimer()->isActive());

    QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QApplication::sendEvent(grid, &escape);
    settle();
    EXPECT_FALSE(grid->isFullScreen());
    EXPECT_FALSE(bar->isWindow());
    EXPECT_FALSE(page->toolBarHideTimer()->isActive());
}

// The arrow keys while the PTZ dialog is up: one step, one continuous move at the first repeat,
// nothing at later repeats, and one stop with the continuous flag on release.
TEST(PreviewKeyboardPtzTest, PressRepeatRelease) {
    using Cmd = PreviewKeyboardPtz::Command;
    struct Step {
        bool press;
        int key;
        bool repeat;
        bool send;
        int direction;
        bool continuous;
    };
    const Step steps[] = {
        {true, Qt::Key_Right, false, true, 0, false},  {true, Qt::Key_Right, true, true, 0, true},
        {false, Qt::Key_Right, true, false, 4, false}, {true, Qt::Key_Right, true, false, 4, false},
        {false, Qt::Key_Right, false, true, 4, true},  {true, Qt::Key_Up, false, true, 1, false},
        {false, Qt::Key_Up, false, true, 4, false},    {true, Qt::Key_Left, false, true, 2, false},
        {true, Qt::Key_Down, false, true, 3, false},   {true, Qt::Key_A, false, false, 4, false},
    };
    PreviewKeyboardPtz keys;
    int i = 0;
    for (const Step& s : steps) {
        const Cmd cmd = s.press ? keys.press(s.key, s.repeat) : keys.release(s.key, s.repeat);
        EXPECT_EQ(s.send, cmd.send) << i;
        if (s.send) {
            EXPECT_EQ(s.direction, cmd.direction) << i;
            EXPECT_EQ(s.continuous, cmd.continuous) << i;
        }
        ++i;
    }
}

// The arrow keys typed into the focused window's cell reach the page and, while the PTZ dialog
// is up for that window, move its motor: a press steps, the first repeat starts a continuous
// turn, a later repeat and the repeats' releases add nothing, the release stops. Other keys, and
// arrows while the dialog is hidden, move nothing.
TEST_F(PreviewWallTest, ArrowKeysOnThePageReachThePtzDialog) {
    const char kMotor[] = "cam-motor";
    world->addRecord(kMotor, [](IPCDevice& d) { d.GetModuleSpec()->motor = 1; });
    openIn(0, kMotor);
    settle();
    ASSERT_EQ(0, grid->focusWindow());
    PreviewMotorControlDialog* dialog = page->motorControlDialog();
    ASSERT_NE(nullptr, dialog);
    // The dialog asks the page's wall, as it asks the application's in the client.
    dialog->setWindowController(wall.get());
    QWidget* target = cell(0);
    auto key = [&](QEvent::Type type, int code, bool repeat) {
        QKeyEvent event(type, code, Qt::NoModifier, QString(), repeat);
        QApplication::sendEvent(target, &event);
    };
    // The motor's requests in order, each as "function arg arg...".
    auto moves = [&] {
        std::vector<std::string> out;
        for (const uitest::ApiCall& call : api().calls()) {
            if (call.function != "ZorvaAppMoveBy" && call.function != "ZorvaAppMoveStep" &&
                call.function != "ZorvaAppMotorStop") {
                continue;
            }
            std::string line = call.function;
            for (const std::string& a : call.arguments) {
                line += " " + a;
            }
            out.push_back(line);
        }
        return out;
    };

    key(QEvent::KeyPress, Qt::Key_Left, false);
    key(QEvent::KeyRelease, Qt::Key_Left, false);
    EXPECT_TRUE(moves().empty()) << "the dialog is hidden";

    dialog->showForDevice(wall->GetWindowDeviceID(static_cast<uint>(grid->focusWindow())));
    ASSERT_TRUE(dialog->isVisible());
    key(QEvent::KeyPress, Qt::Key_Left, false);
    key(QEvent::KeyRelease, Qt::Key_Left, true);
    key(QEvent::KeyPress, Qt::Key_Left, true);
    key(QEvent::KeyRelease, Qt::Key_Left, true);
    key(QEvent::KeyPress, Qt::Key_Left, true);
    key(QEvent::KeyPress, Qt::Key_A, false);
    key(QEvent::KeyRelease, Qt::Key_A, false);
    key(QEvent::KeyRelease, Qt::Key_Left, false);
    EXPECT_EQ(moves(), (std::vector<std::string>{"ZorvaAppMoveBy cam-motor -10 0",
                                                 "ZorvaAppMoveStep cam-motor 180",
                                                 "ZorvaAppMotorStop cam-motor"}));

    // Up, a short press: one step and no stop.
    const size_t before = moves().size();
    key(QEvent::KeyPress, Qt::Key_Up, false);
    key(QEvent::KeyRelease, Qt::Key_Up, false);
    const std::vector<std::string> after = moves();
    ASSERT_EQ(before + 1, after.size());
    EXPECT_EQ("ZorvaAppMoveBy cam-motor 0 10", after.back());
}

// Account broadcasts 1, 7, 8 and 9 stop every player; event 3 and a non-broadcast id do not.
TEST_F(PreviewWallTest, BroadcastsStopPlayers) {
    openIn(0, "dev");
    settle();
    const struct {
        int id;
        int event;
        bool stops;
    } cases[] = {
        {static_cast<int>(0xFF000001u), 1, true},  {static_cast<int>(0xFF000001u), 7, true},
        {static_cast<int>(0xFF000001u), 8, true},  {static_cast<int>(0xFF000001u), 9, true},
        {static_cast<int>(0xFF000001u), 3, false}, {0x01000001, 7, false},
    };
    for (const auto& c : cases) {
        const int stops = wall->fake(0)->count("Stop ");
        invoke("slotBroadcastEventHandler", Q_ARG(int, c.id), Q_ARG(int, c.event), Q_ARG(int, 0),
               Q_ARG(long long, 0));
        EXPECT_EQ(c.stops ? stops + 1 : stops, wall->fake(0)->count("Stop ")) << c.event;
    }
}

// While a cloud project is in arrears the warning replaces the wall and tree clicks, batches
// and tool buttons do nothing; once available again a click opens.
TEST_F(PreviewWallTest, ArrearsBlockInputOnCloud) {
    addDevices("dev", 1);
    api().coreObjects().loginCloud = 1;
    invoke("slotGetProjectServiceStatus", Q_ARG(int, 0), Q_ARG(int, 1));
    EXPECT_FALSE(tree->isEnabled() && page->serviceAvailable());
    emit tree->signalClickDevice(QStringLiteral("dev0"));
    emit tree->signalPlayDeviceByBatch({QStringLiteral("dev0")});
    child<QPushButton>(page.get(), "btnAddPage")->click();
    settle();
    EXPECT_EQ(0, usedWindows());
    EXPECT_EQ(0, grid->currentPage());

    invoke("slotGetProjectServiceStatus", Q_ARG(int, 1), Q_ARG(int, 0));
    emit tree->signalClickDevice(QStringLiteral("dev0"));
    settle();
    EXPECT_EQ(1, usedWindows());
}

}  // namespace
}  // namespace previewwalltest
