// The preview tool bar under Xvfb with openbox, driven with xdotool: a playing window with its
// quality chosen, recording and a call connecting, then the volume popup opened from its button
// over the tool bar, each kept as a screenshot.
#include "tests/ui/preview/previewpage_wall_fixture.h"

#include <QSlider>
#include <QTest>

#include "support/qt_screenshots.h"
#include "tests/ui/xdotool_drive.h"
#include "ui/kit/kxvolumesettingwidget.h"

namespace previewwalltest {
namespace {

QPoint centreOf(const QWidget* widget) {
    return widget->mapToGlobal(widget->rect().center());
}

// A playing window with the tool bar's states shown, then the volume popup above its button.
TEST_F(PreviewWallTest, ToolBarOnScreen) {
    ASSERT_TRUE(QTest::qWaitForWindowExposed(page.get(), 10000));
    page->activateWindow();
    world->addRecord("cam", [](IPCDevice& d) { d.GetModuleSpec()->audio = 3; });
    openIn(0, "cam");
    ASSERT_EQ(0, grid->focusWindow());
    ZorvaPlayInfo info{};
    info.state = 2;
    info.volume = 6;
    wall->fake(0)->script(info);
    windowStatus(0, 2);
    settle();

    // Quality by hand: the main stream, the cell marked.
    auto* quality = child<QCheckBox>(page.get(), "checkBoxQualitySelect");
    quality->setChecked(false);
    ASSERT_TRUE(uidrive::clickUntil([&] { return centreOf(quality); },
                                    [&] { return quality->isChecked(); }));
    EXPECT_TRUE(grid->cellTag(0));
    EXPECT_EQ(1, wall->fake(0)->count("ChangeQuality 0"));
    // The recorder reports recording, the call connecting.
    ASSERT_TRUE(QMetaObject::invokeMethod(page.get(), "slotRecordStatus", Qt::DirectConnection,
                                          Q_ARG(uint, 0u), Q_ARG(int, 1), Q_ARG(int, 0),
                                          Q_ARG(QString, QString())));
    ASSERT_TRUE(QMetaObject::invokeMethod(page.get(), "slotMicrophoneStatus", Qt::DirectConnection,
                                          Q_ARG(uint, 0u), Q_ARG(bool, false), Q_ARG(int, 1),
                                          Q_ARG(int, 0), Q_ARG(int, 0)));
    EXPECT_TRUE(child<QCheckBox>(page.get(), "btnRecord")->isChecked());
    settle();
    EXPECT_FALSE(testenv::saveShot(testenv::grabWidget(page.get()),
                                   QStringLiteral("toolbar_playing_recording_talk"))
                     .isEmpty());

    // The volume popup: 12 px left of and above its button, with the window's volume.
    auto* mute = child<QPushButton>(page.get(), "btnMute");
    auto* popup = page->findChild<KXVolumeSettingWidget*>();
    ASSERT_NE(nullptr, popup);
    ASSERT_TRUE(
        uidrive::clickUntil([&] { return centreOf(mute); }, [&] { return popup->isVisible(); }));
    const QPoint at = mute->mapToGlobal(QPoint(0, 0));
    EXPECT_EQ(at.x() - 12, popup->frameGeometry().x());
    EXPECT_EQ(6, popup->findChild<QSlider*>()->value());
    settle();
    EXPECT_FALSE(
        testenv::saveShot(testenv::grabScreen(), QStringLiteral("toolbar_volume_popup")).isEmpty());
}

}  // namespace
}  // namespace previewwalltest
