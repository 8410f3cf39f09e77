// The preview tool bar on the focused window, offscreen, over the wall with recording players:
// snapshot, recording, zoom, stream quality and volume by their buttons; popups placed above
// their buttons and moved apart; talk refused without a microphone and followed through its
// states (SDL's disk driver stands in for the sound card); the controller's snapshot and
// recording results; the image settings' rotate types and their keep-alive.
// The core's headers come before Qt's, whose keyword macros would rename their fields.
#include "core/album/zorvalocalalbum.h"
#include "streamservice/zorvamediaplayer.h"
#include "streamservice/zorvanetservicedatasource.h"
#include "streamservice/zorvanetserviceplayer.h"
#include "player/engine/kxplayermsg.h"
#include "tests/ui/preview/previewpage_wall_fixture.h"
#include "util/container/kxwbytebuffer.h"

#include <QCheckBox>
#include <QSignalSpy>
#include <QSlider>
#include <QTest>

#include <cstdio>
#include <functional>

#include "tests/player/sound_fixtures.h"
#include "tests/support/peer_process.h"
#include "ui/kit/kxfisheyecontroldialog.h"
#include "ui/kit/kxvolumesettingwidget.h"
#include "ui/preview/previewimagesettingdialog.h"
#include "ui/preview/previewmotorcontroldialog.h"
#include "ui/preview/previewpopupwindowwithsharpcorner.h"
#include "ui/preview/previewvoicecalldialog.h"

namespace previewwalltest {
namespace {

constexpr uint32_t kStopCommand = 4;
constexpr int32_t kOutputsPart = 0x02;
constexpr uint32_t kScaleModeCommand = 38;
constexpr uint32_t kRenderVolume = 0x040E0042;
constexpr int32_t kTalkAudioStart = 1;

const QString kNoMicrophone = QStringLiteral("未检测到麦克风，通话开启失败");
const QString kConnecting = QStringLiteral("连线中…");
const QString kHoldToTalk = QStringLiteral("按住说话");

// The page with the result popups recorded: where and with which file they were asked for.
class ProbePage : public PreviewWidget {
public:
    struct Shown {
        QPoint at;
        QString path;
    };
    std::vector<Shown> snapshots;
    std::vector<Shown> records;

protected:
    void showSnapshotResult(const QPoint& at, QString path) override {
        snapshots.push_back({at, path});
    }
    void showRecordResult(const QPoint& at, QString path) override {
        records.push_back({at, path});
    }
};

// A relay (multitrans) player that opens nothing, so that its keep-alive can be read off its
// command queue.
class QuietRelayPlayer : public ZorvaNetServicePlayer {
public:
    explicit QuietRelayPlayer(const char* deviceId)
        : ZorvaNetServicePlayer(nullptr, nullptr, deviceId, "", 2, 3, 0, 0) {}
    int StartPreview(int) override { return 0; }
    int Stop(int32_t, int32_t) override { return 0; }
    int IsIdle() override { return 1; }
    int OpenStream() override { return 0; }
};

// A wall whose windows get relay players for the devices named "relay…".
class RelayWall : public TestWall {
public:
    using TestWall::TestWall;

protected:
    ZorvaMediaPlayer* MakePlayer(const ZorvaPlayerChoice& choice, const char* deviceId,
                                 const char* parentId) override {
        if (deviceId != nullptr && std::string(deviceId).rfind("relay", 0) == 0) {
            return new QuietRelayPlayer(deviceId);
        }
        return TestWall::MakePlayer(choice, deviceId, parentId);
    }
};

// Whether a label inside the widget shows the text.
bool showsText(const QWidget* widget, const QString& text) {
    for (const QLabel* label : widget->findChildren<QLabel*>()) {
        if (label->text() == text) {
            return true;
        }
    }
    return false;
}

std::vector<KXPlayerMsg> takeCommands(ZorvaMediaPlayer* player) {
    std::vector<KXPlayerMsg> out;
    KXPlayerMsg msg;
    while (player->GetEngine() != nullptr &&
           player->GetEngine()->GetCommandQueue()->Take(&msg) == 0) {
        out.push_back(msg);
    }
    return out;
}

int countCommands(const std::vector<KXPlayerMsg>& list, uint32_t id,
                  std::function<bool(const KXPlayerMsg&)> match = nullptr) {
    int n = 0;
    for (const KXPlayerMsg& m : list) {
        n += m.id == id && (match == nullptr || match(m)) ? 1 : 0;
    }
    return n;
}

class ToolBarTest : public PreviewWallTest {
protected:
    static void SetUpTestSuite() {
        // Before anything opens the sound system: capture reads this folder's "in_raw".
        soundDir() = soundfix::useDiskDriver("toolbar");
        PreviewWallTest::SetUpTestSuite();
    }
    static std::string& soundDir() {
        static std::string dir;
        return dir;
    }

    void SetUp() override {
        PreviewWallTest::SetUp();
        setMicrophone(false);
        // The wall that names relay devices, and the page that records its result popups.
        page.reset();
        wall = std::make_unique<RelayWall>(1, &registry);
        world->attach(wall.get());
        ASSERT_EQ(0, album.SetRootPath((world->dir + "/media").c_str()));
        wall->SetLocalAlbum(&album);
        probe = new ProbePage;
        page.reset(probe);
        if (ZorvaWindowController* global = ZorvaAppGlobals::instance()->previewController()) {
            global->SetDelegate(nullptr);
        }
        page->setWindowController(wall.get());
        grid = child<VideoPageWidget>(page.get(), "videoPageWidget");
        tree = child<ZorvaDeviceTreeWidget>(page.get(), "deviceTreeWidget");
        page->resize(1345, 767);
        page->show();
        settle();
    }
    void TearDown() override {
        if (ZorvaWindowController* w = wall.get()) {
            w->StopTalk(w->GetTalkWindow());
        }
        PreviewWallTest::TearDown();
    }

    // A capture input made by sox, or none: no microphone.
    void setMicrophone(bool present) {
        const std::string path = soundDir() + "/in_raw";
        std::remove(path.c_str());
        if (!present) {
            return;
        }
        const testenv::ProcessResult made =
            testenv::runProcess({"sox", "-n", "-r", "16000", "-e", "signed", "-b", "16", "-c", "1",
                                 "-t", "raw", path, "synth", "5", "sine", "440", "vol", "0.5"});
        ASSERT_EQ(0, made.exitCode) << made.err;
    }

    // Window 0 plays `id` (a device with speaker and press-to-talk) with focus, its tools
    // enabled.
    void playFocused(const std::string& id = "cam", int volume = 7) {
        world->addRecord(id.c_str(), [](IPCDevice& d) { d.GetModuleSpec()->audio = 3; });
        openIn(0, id);
        // Already focused when the wall opened on window 0.
        grid->setFocusWindow(0, 0);
        ASSERT_EQ(0, grid->focusWindow());
        wall->SetFocusWindow(0);
        ZorvaPlayInfo info{};
        info.state = 2;
        info.volume = volume;
        if (FakePlayer* fake = wall->fake(0)) {
            fake->script(info);
        }
        windowStatus(0, 2);
        settle();
    }
    template <class T = QAbstractButton>
    T* button(const char* name) {
        return child<T>(page.get(), name);
    }
    void microphoneStatus(int window, bool fullDuplex, int state, int reason = 0, int error = 0) {
        ASSERT_TRUE(QMetaObject::invokeMethod(
            page.get(), "slotMicrophoneStatus", Qt::DirectConnection,
            Q_ARG(uint, static_cast<uint>(window)), Q_ARG(bool, fullDuplex), Q_ARG(int, state),
            Q_ARG(int, reason), Q_ARG(int, error)));
    }
    void snapshotStatus(qlonglong extra, const QString& path) {
        ASSERT_TRUE(QMetaObject::invokeMethod(
            page.get(), "slotSnapshotStatus", Qt::DirectConnection, Q_ARG(uint, 0u), Q_ARG(int, 0),
            Q_ARG(int, 0), Q_ARG(qlonglong, extra), Q_ARG(QString, path)));
    }
    void recordStatus(int window, int state, int result, const QString& url) {
        invoke("slotRecordStatus", Q_ARG(uint, static_cast<uint>(window)), Q_ARG(int, state),
               Q_ARG(int, result), Q_ARG(QString, url));
    }
    QPoint toolBarCorner() {
        QWidget* bar = child<QWidget>(page.get(), "controlMenuWidget");
        return bar->mapToGlobal(QPoint(bar->width(), 0));
    }
    PreviewVoiceCallDialog* voicePopup() {
        for (PreviewVoiceCallDialog* d : grid->findChildren<PreviewVoiceCallDialog*>()) {
            if (d->isVisible()) {
                return d;
            }
        }
        return nullptr;
    }
    // The talk player: the live player the controller made for the call.
    FakePlayer* talkPlayer() {
        std::lock_guard<std::mutex> guard(registry.lock);
        for (auto it = registry.made.rbegin(); it != registry.made.rend(); ++it) {
            if (registry.live.count(*it) != 0 && (*it)->count("StartTalkOut") > 0) {
                return *it;
            }
        }
        return nullptr;
    }
    QWidget* cellPart(int window, const char* name) {
        return cell(window)->findChild<QWidget*>(QString::fromLatin1(name));
    }

    ZorvaLocalAlbum album;
    ProbePage* probe = nullptr;
};

// Snapshot and record ask the focused window's player for a new album file; unchecking record
// stops the output; a refused start leaves the button unchecked; zoom switches the wall's zoom
// mode; quality sets the stream and marks the cell as chosen by hand.
TEST_F(ToolBarTest, ButtonsActOnFocusedWindow) {
    playFocused();
    FakePlayer* player = wall->fake(0);
    ASSERT_NE(nullptr, player);
    const int program = player->GetProgramId();

    QTest::mouseClick(button("btnScreenShot"), Qt::LeftButton);
    char path[512] = {};
    ASSERT_TRUE(player->GetSnapshotPath(program, path, sizeof(path)));
    EXPECT_EQ(0, player->GetSnapshotTime(program)) << "not a preset snapshot";
    EXPECT_NE(std::string::npos, std::string(path).find("/media/Picture/Preview ")) << path;

    auto* record = button<QCheckBox>("btnRecord");
    QTest::mouseClick(record, Qt::LeftButton);
    EXPECT_TRUE(record->isChecked());
    char url[512] = {};
    ASSERT_TRUE(player->GetOutputURL(program, url, sizeof(url)));
    EXPECT_EQ(0, std::string(url).rfind("file://" + world->dir + "/media/Video/Preview ", 0))
        << url;
    player->markOutputRunning();
    takeCommands(player);
    QTest::mouseClick(record, Qt::LeftButton);
    EXPECT_EQ(1, countCommands(takeCommands(player), kStopCommand,
                               [](const KXPlayerMsg& m) { return m.param == kOutputsPart; }));

    // The album refuses: nothing records, so the button does not claim it.
    wall->SetLocalAlbum(nullptr);
    QTest::mouseClick(record, Qt::LeftButton);
    EXPECT_FALSE(record->isChecked());
    wall->SetLocalAlbum(&album);

    QSignalSpy zoomOff(cell(0), &VideoCellWidget::signalCellEvent);
    auto* zoom = button<QCheckBox>("btnZoom");
    QTest::mouseClick(zoom, Qt::LeftButton);
    EXPECT_TRUE(zoomOff.isEmpty());
    QTest::mouseClick(zoom, Qt::LeftButton);
    ASSERT_EQ(1, zoomOff.count());
    EXPECT_EQ(VideoCellWidget::EventZoomModeOff,
              zoomOff.at(0).at(0).value<VideoCellWidget::VideoCellEvent>());

    auto* quality = button<QCheckBox>("checkBoxQualitySelect");
    struct Case {
        bool checked;
        const char* call;
    };
    for (const Case& c : {Case{true, "ChangeQuality 0"}, Case{false, "ChangeQuality 1"}}) {
        quality->setChecked(!c.checked);
        grid->setCellTag(0, false);
        const int before = player->count(c.call);
        QTest::mouseClick(quality, Qt::LeftButton);
        EXPECT_EQ(before + 1, player->count(c.call)) << c.call;
        EXPECT_EQ(c.checked ? 0 : 1, windowInfo(0).Quality);
        EXPECT_TRUE(grid->cellTag(0)) << c.call;
    }
}

// The volume popup opens 12 px left of and above the button with the window's volume; a change
// goes to the player as a tenth and the button shows the mute image at 0.
TEST_F(ToolBarTest, VolumePopup) {
    struct Case {
        int volume;
        bool muted;
    };
    playFocused();
    for (const Case& c : {Case{7, false}, Case{0, true}}) {
        SCOPED_TRACE(c.volume);
        ZorvaPlayInfo info{};
        info.state = 2;
        info.volume = c.volume;
        wall->fake(0)->script(info);
        auto* mute = button<QPushButton>("btnMute");
        ASSERT_TRUE(mute->isVisibleTo(page.get()));
        QTest::mouseClick(mute, Qt::LeftButton);
        settle();
        auto* popup = page->findChild<KXVolumeSettingWidget*>();
        ASSERT_NE(nullptr, popup);
        EXPECT_TRUE(popup->isVisible());
        const QPoint at = mute->mapToGlobal(QPoint(0, 0));
        EXPECT_EQ(QPoint(at.x() - 12, at.y() - popup->height() - 12), popup->pos());
        EXPECT_EQ(c.volume, popup->findChild<QSlider*>()->value());
        EXPECT_EQ(c.muted, popup->findChild<QCheckBox*>()->isChecked());
        EXPECT_EQ(c.muted, mute->property("muted").toBool());
        popup->hide();
    }
    // Moving the slider: the player gets value / 10, the button follows.
    wall->fake(0)->takeCommands();
    auto* popup = page->findChild<KXVolumeSettingWidget*>();
    popup->findChild<QSlider*>()->setValue(4);
    std::vector<double> volumes;
    for (KXPlayerMsg msg : wall->fake(0)->takeCommands()) {
        if (msg.id == kRenderVolume) {
            KXWByteBuffer payload;
            KXPlayerMsgReadPayload(&msg, &payload);
            KXWByteBufferGetU32BE(&payload);
            volumes.push_back(KXWByteBufferGetDouble(&payload));
        }
    }
    ASSERT_FALSE(volumes.empty());
    EXPECT_NEAR(0.4, volumes.back(), 1e-6);
    EXPECT_FALSE(button("btnMute")->property("muted").toBool());
}

// Placement: a popup is centred over its button 12 px above it; overlapping popups move apart
// (the second right of a shown first, else the first left of the second, bottoms aligned);
// hidden or missing popups and popups apart stay where they are.
TEST_F(ToolBarTest, PopupPlacement) {
    playFocused();
    auto* image = button("btnImage");
    image->show();
    image->setEnabled(true);
    QTest::mouseClick(image, Qt::LeftButton);
    auto* dialog = page->findChild<PreviewImageSettingDialog*>();
    ASSERT_NE(nullptr, dialog);
    ASSERT_TRUE(dialog->isVisible());
    EXPECT_EQ("cam", dialog->deviceId());
    const QPoint at = image->mapToGlobal(QPoint(0, 0));
    const QRect frame = dialog->frameGeometry();
    EXPECT_EQ(at.x() - (frame.width() - image->width()) / 2, frame.x());
    EXPECT_EQ(at.y() - frame.height() - 12, frame.y());
    QTest::mouseClick(image, Qt::LeftButton);
    EXPECT_FALSE(dialog->isVisible());

    // Frameless, as the popups are: the frame is the widget.
    QWidget first(nullptr, Qt::Tool | Qt::FramelessWindowHint);
    QWidget second(nullptr, Qt::Tool | Qt::FramelessWindowHint);
    struct Case {
        const char* name;
        QRect a, b;
        bool showA, showB;
        QPoint wantA, wantB;
    };
    // Qt's right() and bottom() are the last pixel inside the rectangle.
    const Case cases[] = {
        {"second right of the first",
         {100, 100, 200, 150},
         {150, 120, 80, 60},
         true,
         true,
         {100, 100},
         {299, 189}},
        {"first left of the second",
         {100, 100, 200, 150},
         {150, 120, 80, 60},
         false,
         true,
         {-50, 29},
         {150, 120}},
        {"apart", {100, 100, 50, 50}, {300, 300, 50, 50}, true, true, {100, 100}, {300, 300}},
        {"neither shown",
         {100, 100, 200, 150},
         {150, 120, 80, 60},
         false,
         false,
         {100, 100},
         {150, 120}},
    };
    for (const Case& c : cases) {
        first.setVisible(c.showA);
        second.setVisible(c.showB);
        first.resize(c.a.size());
        second.resize(c.b.size());
        first.move(c.a.topLeft());
        second.move(c.b.topLeft());
        settle();
        PreviewWidget::movePopupsApart(&first, &second);
        EXPECT_EQ(c.wantA, first.frameGeometry().topLeft()) << c.name;
        EXPECT_EQ(c.wantB, second.frameGeometry().topLeft()) << c.name;
    }
    // A popup that does not exist counts as hidden and nothing moves.
    second.move(150, 120);
    PreviewWidget::movePopupsApart(nullptr, &second);
    EXPECT_EQ(QPoint(150, 120), second.frameGeometry().topLeft());
}

// Press-to-talk: without a microphone the toast, the button unchecked and no call; with the sox
// file as input the voice popup opens above the button (moved right of an overlapping PTZ
// dialog, bottoms aligned) and the call starts; unchecking closes the popup and ends the call.
TEST_F(ToolBarTest, PressToTalkStarting) {
    playFocused();
    auto* talk = button<QCheckBox>("btnVoiceCallHalfDuplex");
    ASSERT_TRUE(talk->isVisibleTo(page.get()));
    ASSERT_TRUE(talk->isEnabled());

    QTest::mouseClick(talk, Qt::LeftButton);
    EXPECT_TRUE(uitest::toastShows(kNoMicrophone));
    EXPECT_FALSE(talk->isChecked());
    walltest::settlePlayers();
    EXPECT_EQ(nullptr, talkPlayer());
    EXPECT_EQ(nullptr, voicePopup());
    uitest::dropToasts();

    setMicrophone(true);
    // The PTZ dialog stands where the voice popup would go.
    PreviewMotorControlDialog* ptz = page->motorControlDialog();
    ptz->show();
    const QPoint above = talk->mapToGlobal(QPoint(0, 0));
    ptz->move(above.x() - 100, above.y() - ptz->frameGeometry().height() - 12);
    settle();
    QTest::mouseClick(talk, Qt::LeftButton);
    settle();
    EXPECT_TRUE(talk->isChecked());
    PreviewVoiceCallDialog* popup = voicePopup();
    ASSERT_NE(nullptr, popup);
    const QRect dialog = ptz->frameGeometry();
    EXPECT_EQ(QPoint(dialog.right(), dialog.bottom() - popup->height()), popup->pos());
    FakePlayer* call = talkPlayer();
    ASSERT_NE(nullptr, call);
    EXPECT_EQ(1, call->count("StartTalkOut"));
    EXPECT_EQ(0u, wall->GetTalkWindow());

    // Holding the popup's button sends the microphone: the window's own sound is muted.
    emit popup->signalToggleSpeech(true);
    EXPECT_TRUE(wall->fake(0)->muted());
    EXPECT_EQ(1, countCommands(takeCommands(call), ZORVA_PLAYER_MSG_TALK_AUDIO,
                               [](const KXPlayerMsg& m) { return m.param == kTalkAudioStart; }));
    emit popup->signalToggleSpeech(false);
    EXPECT_FALSE(wall->fake(0)->muted());

    QTest::mouseClick(talk, Qt::LeftButton);
    settle();
    EXPECT_EQ(nullptr, voicePopup());
    walltest::settlePlayers();
    EXPECT_EQ(nullptr, talkPlayer());
    EXPECT_FALSE(wall->IsTalking());

    // The voice call button: refused without a microphone, else a call.
    auto* call2 = button<QCheckBox>("btnVoiceCallFullDuplex");
    call2->show();
    call2->setEnabled(true);
    setMicrophone(false);
    QTest::mouseClick(call2, Qt::LeftButton);
    EXPECT_TRUE(uitest::toastShows(kNoMicrophone));
    EXPECT_FALSE(call2->isChecked());
    walltest::settlePlayers();
    EXPECT_EQ(nullptr, talkPlayer());
    uitest::dropToasts();
    setMicrophone(true);
    QTest::mouseClick(call2, Qt::LeftButton);
    EXPECT_TRUE(call2->isChecked());
    EXPECT_NE(nullptr, talkPlayer());
    EXPECT_EQ(nullptr, voicePopup());
    QTest::mouseClick(call2, Qt::LeftButton);
    walltest::settlePlayers();
    EXPECT_EQ(nullptr, talkPlayer());
}

// Talk states: connecting shows "连线中…" and the talk icons; connected without an open capture
// ends the call with the toast; connected with one shows "按住说话" (half duplex) or starts
// sending (full duplex); a failure toasts the reason's text; the end closes the popup, unchecks
// the voice call button and clears the cell.
TEST_F(ToolBarTest, TalkStates) {
    setMicrophone(true);
    playFocused();
    auto* half = button<QCheckBox>("btnVoiceCallHalfDuplex");
    auto* full = button<QCheckBox>("btnVoiceCallFullDuplex");
    for (bool fullDuplex : {false, true}) {
        SCOPED_TRACE(fullDuplex ? "full duplex" : "half duplex");
        QCheckBox* talk = fullDuplex ? full : half;
        talk->show();
        talk->setEnabled(true);
        QTest::mouseClick(talk, Qt::LeftButton);
        settle();
        FakePlayer* call = talkPlayer();
        ASSERT_NE(nullptr, call);
        PreviewVoiceCallDialog* popup = voicePopup();
        EXPECT_EQ(!fullDuplex, popup != nullptr);

        microphoneStatus(0, fullDuplex, 1);
        if (!fullDuplex) {
            EXPECT_TRUE(showsText(popup, kConnecting));
            EXPECT_TRUE(cellPart(0, "labelVoiceCallHalfDuplex")->isVisibleTo(cell(0)));
        } else {
            EXPECT_TRUE(cellPart(0, "voiceCallFullDuplexWidget")->isVisibleTo(cell(0)));
            EXPECT_TRUE(cellPart(0, "labelVoiceCallLoading")->isVisibleTo(cell(0)));
        }

        // Connected, but the capture is not open (yet): the call ends with the toast.
        ASSERT_FALSE(wall->IsCaptureOpen());
        microphoneStatus(0, fullDuplex, 2);
        EXPECT_TRUE(uitest::toastShows(kNoMicrophone));
        uitest::dropToasts();
        walltest::settlePlayers();
        EXPECT_EQ(nullptr, talkPlayer());

        // Again, now with the capture opened by the talk player's connected state.
        if (PreviewVoiceCallDialog* shown = voicePopup()) {
            shown->close();
            settle();
        }
        talk->setChecked(false);
        QTest::mouseClick(talk, Qt::LeftButton);
        settle();
        call = talkPlayer();
        ASSERT_NE(nullptr, call);
        popup = voicePopup();
        ZorvaPlayInfo connected{};
        connected.state = 2;
        call->script(connected);
        ZorvaWindowController::OnTalkPlayerEvent(kKXEventPlayerStatus, 1, call, wall.get());
        ASSERT_TRUE(testenv::eventually([&] { return wall->IsCaptureOpen(); }, 10000));
        takeCommands(call);
        microphoneStatus(0, fullDuplex, 1);
        microphoneStatus(0, fullDuplex, 2);
        const int sending =
            countCommands(takeCommands(call), ZORVA_PLAYER_MSG_TALK_AUDIO,
                          [](const KXPlayerMsg& m) { return m.param == kTalkAudioStart; });
        EXPECT_EQ(fullDuplex ? 1 : 0, sending);
        if (!fullDuplex) {
            EXPECT_TRUE(showsText(popup, kHoldToTalk));
        } else {
            EXPECT_FALSE(cellPart(0, "labelVoiceCallLoading")->isVisibleTo(cell(0)));
            EXPECT_TRUE(cellPart(0, "volumeIndicator")->isVisibleTo(cell(0)));
        }

        // Failed with reason 1 and -5: the reason's text, then as ended.
        ZorvaWindowResultText text;
        ZorvaWindowController::GetFinishReasonText(1, -5, &text);
        EXPECT_EQ(QStringLiteral("连接失败(-5)"), QString::fromUtf8(text.text));
        microphoneStatus(0, fullDuplex, 5, 1, -5);
        EXPECT_TRUE(uitest::toastShows(QStringLiteral("连接失败(-5)")));
        uitest::dropToasts();
        settle();
        EXPECT_EQ(nullptr, voicePopup());
        EXPECT_FALSE(full->isChecked());
        EXPECT_FALSE(cellPart(0, "labelVoiceCallHalfDuplex")->isVisibleTo(cell(0)));
        EXPECT_FALSE(cellPart(0, "voiceCallFullDuplexWidget")->isVisibleTo(cell(0)));
        wall->StopTalk(0);
        half->setChecked(false);
    }
    // States 0 and 6 end the same way; others change nothing.
    for (int state : {0, 6, 3}) {
        SCOPED_TRACE(state);
        QTest::mouseClick(half, Qt::LeftButton);
        settle();
        ASSERT_NE(nullptr, voicePopup());
        full->setChecked(true);
        microphoneStatus(0, false, 1);
        microphoneStatus(0, false, state);
        settle();
        const bool ends = state != 3;
        EXPECT_EQ(ends, voicePopup() == nullptr);
        EXPECT_EQ(ends, !full->isChecked());
        EXPECT_EQ(ends, !cellPart(0, "labelVoiceCallHalfDuplex")->isVisibleTo(cell(0)));
        if (voicePopup() != nullptr) {
            voicePopup()->close();
            settle();
        }
        full->setChecked(false);
    }
}

// Snapshot results: a preset snapshot opens the PTZ dialog's add-preset popup and no result
// popup; any other opens the result popup at the tool bar's top-right corner.
TEST_F(ToolBarTest, SnapshotResults) {
    playFocused();
    PreviewMotorControlDialog* ptz = page->motorControlDialog();
    ptz->showForDevice("cam");
    settle();
    snapshotStatus(1, QStringLiteral("/tmp/preset.jpg"));
    ASSERT_NE(nullptr, ptz->popupWindow());
    EXPECT_TRUE(ptz->popupWindow()->isVisible());
    EXPECT_TRUE(probe->snapshots.empty());
    ptz->popupWindow()->close();

    snapshotStatus(0, QStringLiteral("/tmp/shot.jpg"));
    ASSERT_EQ(1u, probe->snapshots.size());
    EXPECT_EQ(toolBarCorner(), probe->snapshots[0].at);
    EXPECT_EQ(QStringLiteral("/tmp/shot.jpg"), probe->snapshots[0].path);

    // The PTZ dialog's own request: a preset picture of the focused window.
    emit ptz->signalPresetSnapShot();
    char path[512] = {};
    FakePlayer* player = wall->fake(0);
    ASSERT_TRUE(player->GetSnapshotPath(player->GetProgramId(), path, sizeof(path)));
    EXPECT_EQ(1, player->GetSnapshotTime(player->GetProgramId()));
    EXPECT_NE(std::string::npos, std::string(path).find("/preset/")) << path;
}

// Recording: state 1 marks the cell and checks the button; an end shows the result's toast and
// (results 0 and 3) the result popup at the tool bar's corner, then clears mark and button.
TEST_F(ToolBarTest, RecordingResults) {
    playFocused();
    auto* record = button<QCheckBox>("btnRecord");
    struct Case {
        int result;
        const char* toast;  // null: none
        bool popup;
    };
    const Case cases[] = {
        {0, nullptr, true},
        {1, "录像时间太短", false},
        {2, "电脑存储空间不足，无法录像", false},
        {3, "电脑存储空间不足，自动保存录像", true},
        {4, "此视频格式不支持录像", false},
        {7, "录像失败", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.result);
        probe->records.clear();
        recordStatus(0, 1, 0, QString());
        EXPECT_TRUE(record->isChecked());
        EXPECT_TRUE(cellPart(0, "recordTimeWidget")->isVisibleTo(cell(0)));
        invoke("slotRecordDuration", Q_ARG(uint, 0u), Q_ARG(qlonglong, 5));
        recordStatus(0, 0, c.result, QStringLiteral("file:///tmp/clip.mp4"));
        if (c.toast != nullptr) {
            EXPECT_TRUE(uitest::toastShows(QString::fromUtf8(c.toast)));
        }
        uitest::dropToasts();
        ASSERT_EQ(c.popup ? 1u : 0u, probe->records.size());
        if (c.popup) {
            EXPECT_EQ(toolBarCorner(), probe->records[0].at);
            EXPECT_EQ(QStringLiteral("file:///tmp/clip.mp4"), probe->records[0].path);
        }
        EXPECT_FALSE(record->isChecked());
        EXPECT_FALSE(cellPart(0, "recordTimeWidget")->isVisibleTo(cell(0)));
    }
}

// Rotate types 0 and 1 give scale mode 1, 2 and 3 mode 0, on the controller's focused window;
// the image settings' activity keeps a relay stream alive and asks nothing of other players.
TEST_F(ToolBarTest, RotateTypesAndKeepAlive) {
    playFocused();
    auto* dialog = page->findChild<PreviewImageSettingDialog*>();
    ASSERT_NE(nullptr, dialog);
    FakePlayer* player = wall->fake(0);
    for (int type : {0, 1, 2, 3}) {
        takeCommands(player);
        emit dialog->signaleUpdateRotateType(type);
        std::vector<int> modes;
        for (KXPlayerMsg msg : takeCommands(player)) {
            if (msg.id == kScaleModeCommand) {
                KXWByteBuffer payload;
                KXPlayerMsgReadPayload(&msg, &payload);
                KXWByteBufferGetU32BE(&payload);
                modes.push_back(static_cast<int>(KXWByteBufferGetU32BE(&payload)));
            }
        }
        EXPECT_EQ(std::vector<int>{type <= 1 ? 1 : 0}, modes) << "rotate type " << type;
    }

    const int closes = player->count("CloseStream");
    emit dialog->signalUpdateTimeLimit();
    EXPECT_EQ(closes, player->count("CloseStream")) << "an RTSP player has no keep-alive";

    openIn(1, "relay-1");
    ASSERT_EQ(0, grid->setFocusWindow(1, 0));
    ZorvaMediaPlayer* relay = wall->GetWindowPlayer(1);
    ASSERT_NE(nullptr, dynamic_cast<QuietRelayPlayer*>(relay));
    takeCommands(relay);
    emit page->motorControlDialog()->signalUpdateTimeLimit();
    const std::vector<KXPlayerMsg> sent = takeCommands(relay);
    EXPECT_EQ(1, countCommands(sent, ZORVA_SOURCE_MSG_KEEPALIVE,
                               [](const KXPlayerMsg& m) { return m.param == 2; }));
    EXPECT_EQ(-1, wall->KeepWindowStreamAlive(5));
}

}  // namespace
}  // namespace previewwalltest
