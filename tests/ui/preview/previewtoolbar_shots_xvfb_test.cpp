// The preview tool bar's popups under Xvfb with openbox, driven with xdotool: the PTZ dialog
// above its button, the voice popup opened while it shows, moved beside it, with the call's tip
// and the microphone's level; the recording result popup at the tool bar's corner; and the page
// tour's full screen, whose "ESC 退出全屏" toast must be the top-most window over the full-screen
// wall. Each state is kept as a screenshot. The core's headers come before Qt's, whose keyword
// macros would rename their fields.
#include "core/album/zorvalocalalbum.h"
#include "tests/ui/preview/previewpage_wall_fixture.h"

#include <QCheckBox>
#include <QProcess>
#include <QTest>
#include <QUrl>

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "support/qt_screenshots.h"
#include "support/test_env.h"
#include "tests/player/sound_fixtures.h"
#include "tests/support/peer_process.h"
#include "tests/ui/xdotool_drive.h"
#include "ui/kit/kxtoastdialog.h"
#include "ui/kit/kxvolumeindicatorwidget.h"
#include "ui/preview/previewmotorcontroldialog.h"
#include "ui/preview/previewtourroundcontrolwidget.h"
#include "ui/preview/previewvoicecalldialog.h"

namespace previewwalltest {
namespace {

QPoint centreOf(const QWidget* widget) {
    return widget->mapToGlobal(widget->rect().center());
}

// The managed windows from the bottom of the window manager's stack to its top.
std::vector<WId> stackingOrder() {
    // The outside program's run is the test's own wait.
    const testenv::OwnWait ownWait;
    QProcess xprop;
    xprop.start(QStringLiteral("xprop"),
                {QStringLiteral("-root"), QStringLiteral("_NET_CLIENT_LIST_STACKING")});
    std::vector<WId> order;
    if (!xprop.waitForFinished(10000)) {
        return order;
    }
    // "_NET_CLIENT_LIST_STACKING(WINDOW): window id # 0x400007, 0x600003"
    const QString text = QString::fromLatin1(xprop.readAllStandardOutput());
    const int hash = text.indexOf(QLatin1Char('#'));
    if (hash < 0) {
        return order;
    }
    for (const QString& id : text.mid(hash + 1).split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        bool ok = false;
        const WId value = id.trimmed().toULongLong(&ok, 16);
        if (ok) {
            order.push_back(value);
        }
    }
    return order;
}

// The share of the widget's pixels that the screen image shows as the widget paints them.
double shareOnScreen(QWidget* widget, const QImage& grabbed) {
    const QImage own = widget->grab().toImage().convertToFormat(QImage::Format_RGB32);
    const QImage screen = grabbed.copy(QRect(widget->mapToGlobal(QPoint(0, 0)), widget->size()))
                              .convertToFormat(QImage::Format_RGB32);
    if (own.size() != screen.size() || own.isNull()) {
        return 0;
    }
    qint64 same = 0;
    for (int y = 0; y < own.height(); ++y) {
        for (int x = 0; x < own.width(); ++x) {
            same += own.pixel(x, y) == screen.pixel(x, y) ? 1 : 0;
        }
    }
    return static_cast<double>(same) / (static_cast<double>(own.width()) * own.height());
}

double shareOnScreen(QWidget* widget) {
    return shareOnScreen(widget, testenv::grabScreen());
}

// Kept once the screen shows the widget the shot is about as it paints itself.
void screenShot(const char* tag, QWidget* shown) {
    EXPECT_TRUE(uidrive::waitUntil([&] { return shareOnScreen(shown) > 0.9; }, 10000)) << tag;
    EXPECT_FALSE(testenv::saveShot(testenv::grabScreen(), QString::fromLatin1(tag)).isEmpty())
        << tag;
}

class ToolBarShotsTest : public PreviewWallTest {
protected:
    static void SetUpTestSuite() {
        // Before anything opens the sound system: capture reads this folder's "in_raw", made by
        // sox, so the machine has a microphone.
        const std::string dir = soundfix::useDiskDriver("toolbarshots");
        const testenv::ProcessResult made = testenv::runProcess(
            {"sox", "-n", "-r", "16000", "-e", "signed", "-b", "16", "-c", "1", "-t", "raw",
             dir + "/in_raw", "synth", "30", "sine", "440", "vol", "0.5"});
        ASSERT_EQ(0, made.exitCode) << made.err;
        PreviewWallTest::SetUpTestSuite();
    }
    void TearDown() override {
        if (wall) {
            wall->StopTalk(wall->GetTalkWindow());
        }
        if (grid != nullptr && grid->isFullScreen()) {
            grid->exitFullScreen();
        }
        PreviewWallTest::TearDown();
    }
    // Window 0 plays a device with speaker, press-to-talk and PTZ, with the focus.
    void playFocused() {
        ASSERT_TRUE(QTest::qWaitForWindowExposed(page.get(), 10000));
        ASSERT_TRUE(uidrive::settleAt(page.get(), QPoint(20, 20)));
        page->raise();
        page->activateWindow();
        world->addRecord("cam", [](IPCDevice& d) {
            d.GetModuleSpec()->audio = 3;
            d.GetModuleSpec()->ptz = 1;
        });
        openIn(0, "cam");
        grid->setFocusWindow(0, 0);
        wall->SetFocusWindow(0);
        ZorvaPlayInfo info{};
        info.state = 2;
        info.volume = 6;
        wall->fake(0)->script(info);
        windowStatus(0, 2);
        settle();
    }
    // The shown top-level window with a label that names the file.
    static QWidget* resultPopupNaming(const QString& stem) {
        for (QWidget* top : QApplication::topLevelWidgets()) {
            if (!top->isVisible()) {
                continue;
            }
            for (const QLabel* label : top->findChildren<QLabel*>()) {
                if (label->text().remove(QLatin1Char('\n')).startsWith(stem)) {
                    return top;
                }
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
    PreviewVoiceCallDialog* voicePopup() {
        for (PreviewVoiceCallDialog* d : grid->findChildren<PreviewVoiceCallDialog*>()) {
            if (d->isVisible()) {
                return d;
            }
        }
        return nullptr;
    }

    // Outlives the wall, which TearDown ends.
    ZorvaLocalAlbum album;
};

// The PTZ dialog opened by its button, centred 12 px above it; then press-to-talk: the voice
// popup, which would cover the dialog above its own button, stands right of the dialog with their
// bottoms aligned, and the call starts; connected, its meter shows the microphone's level; a
// second press on each button closes its popup.
TEST_F(ToolBarShotsTest, VoicePopupBesidePtzDialog) {
    playFocused();
    auto* ptz = child<QAbstractButton>(page.get(), "btnMotorControl");
    ASSERT_NE(nullptr, ptz);
    ASSERT_TRUE(ptz->isVisible());
    auto* talk = child<QAbstractButton>(page.get(), "btnVoiceCallHalfDuplex");
    ASSERT_TRUE(ptz->isEnabled());
    ASSERT_TRUE(talk->isEnabled());
    PreviewMotorControlDialog* dialog = page->motorControlDialog();
    ASSERT_TRUE(
        uidrive::clickUntil([&] { return centreOf(ptz); }, [&] { return dialog->isVisible(); }));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog, 10000));
    // Centred over its button, 12 px above it, as the X server places it, and once the screen
    // shows it there as it paints itself. The voice popup is placed from the dialog's frame.
    const auto above = [&](QWidget* button, const QRect& frame) {
        return PreviewWidget::listPopupPosition(button->mapToGlobal(QPoint(0, 0)), button->size(),
                                                frame.size());
    };
    const QPoint wanted = above(ptz, dialog->frameGeometry());
    EXPECT_TRUE(uidrive::placedAt(dialog, wanted))
        << uidrive::serverTopLeft(dialog).x() << "," << uidrive::serverTopLeft(dialog).y()
        << " want " << wanted.x() << "," << wanted.y();
    EXPECT_TRUE(uidrive::waitUntil([&] { return shareOnScreen(dialog) > 0.9; }, 10000))
        << shareOnScreen(dialog);
    const QRect ptzFrame = dialog->frameGeometry();
    EXPECT_EQ(ptz->mapToGlobal(QPoint(0, 0)).y() - 12, ptzFrame.bottom() + 1);
    screenShot("toolbar_ptz_dialog", dialog);

    ASSERT_TRUE(uidrive::clickUntil([&] { return centreOf(talk); },
                                    [&] { return voicePopup() != nullptr; }));
    PreviewVoiceCallDialog* voice = voicePopup();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(voice, 10000));
    EXPECT_TRUE(talk->isChecked());
    // The call started: the controller made its talk player.
    EXPECT_NE(nullptr, talkPlayer());
    // Above its button the popup would have covered the dialog.
    const QSize size = voice->frameGeometry().size();
    EXPECT_TRUE(QRect(above(talk, voice->frameGeometry()), size).intersects(ptzFrame));
    const QPoint beside(ptzFrame.right(), ptzFrame.bottom() - size.height());
    // There as the X server places it, and once the screen shows it there as it paints itself.
    EXPECT_TRUE(uidrive::placedAt(voice, beside))
        << uidrive::serverTopLeft(voice).x() << "," << uidrive::serverTopLeft(voice).y() << " want "
        << beside.x() << "," << beside.y();
    EXPECT_TRUE(uidrive::waitUntil([&] { return shareOnScreen(voice) > 0.9; }, 10000))
        << shareOnScreen(voice);
    EXPECT_EQ(ptzFrame, dialog->frameGeometry());
    EXPECT_TRUE(dialog->isVisible());
    screenShot("toolbar_voice_beside_ptz", voice);

    // The call connects, the microphone opened by the talk player's connected state: the popup
    // says to hold its button, and its meter follows the microphone's level.
    FakePlayer* call = talkPlayer();
    ASSERT_NE(nullptr, call);
    ZorvaPlayInfo connected{};
    connected.state = 2;
    call->script(connected);
    ZorvaWindowController::OnTalkPlayerEvent(kKXEventPlayerStatus, 1, call, wall.get());
    ASSERT_TRUE(testenv::eventually([&] { return wall->IsCaptureOpen(); }));
    ASSERT_TRUE(QMetaObject::invokeMethod(page.get(), "slotMicrophoneStatus", Qt::DirectConnection,
                                          Q_ARG(uint, 0u), Q_ARG(bool, false), Q_ARG(int, 2),
                                          Q_ARG(int, 0), Q_ARG(int, 0)));
    ASSERT_EQ(voice, voicePopup()) << "the call ended on connecting";
    bool holdTip = false;
    for (const QLabel* label : voice->findChildren<QLabel*>()) {
        holdTip = holdTip || label->text() == QStringLiteral("按住说话");
    }
    EXPECT_TRUE(holdTip);
    auto* meter = voice->findChild<KXVolumeIndicatorWidget*>();
    ASSERT_NE(nullptr, meter);
    invoke("slotMicrophoneVolumeStatus", Q_ARG(uint, 0u), Q_ARG(int, 0), Q_ARG(bool, false));
    settle();
    const QImage quiet = meter->grab().toImage();
    invoke("slotMicrophoneVolumeStatus", Q_ARG(uint, 0u), Q_ARG(int, 80), Q_ARG(bool, false));
    settle();
    const QImage loud = meter->grab().toImage();
    EXPECT_NE(quiet, loud);
    screenShot("toolbar_voice_talking_level", voice);

    // Unchecking the button closes the popup.
    ASSERT_TRUE(uidrive::clickUntil([&] { return centreOf(talk); },
                                    [&] { return voicePopup() == nullptr; }));
    EXPECT_FALSE(talk->isChecked());
    // A second press on the PTZ button hides its dialog.
    ASSERT_TRUE(
        uidrive::clickUntil([&] { return centreOf(ptz); }, [&] { return !dialog->isVisible(); }));
}

// Recording from the record button, then the recorder's result: the popup with the clip's
// name left of and above the tool bar's top-right corner, its picture asked of the album for the
// clip (the stand-in of the album makes none). It shows for 3 s: the screen is grabbed once it
// is up.
TEST_F(ToolBarShotsTest, RecordingResultPopup) {
    playFocused();
    const std::string folder = testenv::makeTempDir("toolbarshotsclip");
    const std::string clip = folder + "/media/clip_0001.mp4";
    ASSERT_EQ(
        0, ZorvaAppSetExternalDataPath(ZorvaAppGlobals::instance()->appContext(), folder.c_str()));
    // The recorder writes into the album.
    ASSERT_EQ(0, album.SetRootPath((folder + "/media").c_str()));
    wall->SetLocalAlbum(&album);
    auto* record = child<QCheckBox>(page.get(), "btnRecord");
    ASSERT_TRUE(record->isEnabled());
    ASSERT_TRUE(
        uidrive::clickUntil([&] { return centreOf(record); }, [&] { return record->isChecked(); }));
    invoke("slotRecordStatus", Q_ARG(uint, 0u), Q_ARG(int, 1), Q_ARG(int, 0),
           Q_ARG(QString, QString()));
    invoke("slotRecordDuration", Q_ARG(uint, 0u), Q_ARG(qlonglong, 4));
    screenShot("toolbar_recording", child<QWidget>(page.get(), "controlMenuWidget"));
    ASSERT_TRUE(uidrive::clickUntil([&] { return centreOf(record); },
                                    [&] { return !record->isChecked(); }));
    api().clearCalls();
    invoke("slotRecordStatus", Q_ARG(uint, 0u), Q_ARG(int, 0), Q_ARG(int, 0),
           Q_ARG(QString, QUrl::fromLocalFile(QString::fromStdString(clip)).toString()));

    QWidget* popup = resultPopupNaming(QStringLiteral("clip_0001"));
    ASSERT_NE(nullptr, popup);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(popup, 10000));
    QImage screen;
    EXPECT_TRUE(uidrive::waitUntil(
        [&] {
            screen = testenv::grabScreen();
            return popup->isVisible() && shareOnScreen(popup, screen) > 0.9;
        },
        2500));
    EXPECT_FALSE(
        testenv::saveShot(screen, QStringLiteral("toolbar_record_result_popup")).isEmpty());
    QWidget* bar = child<QWidget>(page.get(), "controlMenuWidget");
    const QPoint corner = bar->mapToGlobal(QPoint(bar->width(), 0));
    EXPECT_LT(popup->frameGeometry().right(), corner.x());
    EXPECT_LT(popup->frameGeometry().bottom(), corner.y());
    const std::vector<uitest::ApiCall> thumbnails = api().callsOf("ZorvaAppMakeVideoThumbnail");
    ASSERT_EQ(1u, thumbnails.size());
    EXPECT_EQ(clip, thumbnails[0].arguments.at(0));
}

// The page tour in full screen: the toast "ESC 退出全屏" stands above the full-screen wall, the
// top of the window manager's stack, and the screen shows it.
TEST_F(ToolBarShotsTest, FullScreenToastAboveTheWall) {
    ASSERT_TRUE(QTest::qWaitForWindowExposed(page.get(), 10000));
    ASSERT_TRUE(uidrive::settleAt(page.get(), QPoint(20, 20)));
    page->raise();
    page->activateWindow();
    grid->setLayoutByWindowCount(4, false);
    openIn(0, "a");
    openIn(4, "b");
    settle();
    PreviewTourRoundControlWidget* bar = page->tourRoundControlWidget();
    auto* tour = child<QPushButton>(page.get(), "btnTourRound");
    ASSERT_TRUE(tour->isEnabled());
    ASSERT_TRUE(
        uidrive::clickUntil([&] { return centreOf(tour); }, [&] { return bar->isVisible(); }));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(bar, 10000));
    ASSERT_TRUE(uidrive::clickUntil([&] { return centreOf(bar->btnFullScreen); },
                                    [&] { return grid->isFullScreen(); }));
    ASSERT_TRUE(uitest::toastShows(QStringLiteral("ESC 退出全屏")));
    KXToastDialog* toast = KXToastDialog::instance();
    // Kept on screen while it is checked; the case's end takes it away.
    toast->timer()->stop();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(toast, 10000));

    const WId wallId = grid->winId();
    const WId toastId = toast->winId();
    std::vector<WId> order;
    EXPECT_TRUE(uidrive::waitUntil(
        [&] {
            order = stackingOrder();
            const auto wallAt = std::find(order.begin(), order.end(), wallId);
            return wallAt != order.end() && !order.empty() && order.back() == toastId;
        },
        10000))
        << "toast 0x" << std::hex << toastId << " wall 0x" << wallId << " top 0x"
        << (order.empty() ? 0 : order.back());
    // Within the full-screen wall's rectangle, drawn as the toast paints itself.
    const QRect screen(grid->mapToGlobal(QPoint(0, 0)), grid->size());
    EXPECT_TRUE(screen.contains(toast->frameGeometry())) << toast->frameGeometry().y();
    EXPECT_TRUE(uidrive::waitUntil([&] { return shareOnScreen(toast->textLabel()) > 0.9; }, 10000));
    screenShot("toolbar_fullscreen_toast", toast->textLabel());
}

}  // namespace
}  // namespace previewwalltest
