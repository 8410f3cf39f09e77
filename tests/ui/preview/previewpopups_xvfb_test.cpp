// The preview page's popups on an X server with openbox: screenshots of the image settings
// dialog in its modes and states, of the interval control at both ends and of the voice popup
// in both talk states; and the voice popup dragged by its title bar with xdotool.
#include "tests/ui/preview/preview_fixture.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSlider>
#include <QTest>

#include <memory>
#include <string>

#include "support/qt_screenshots.h"
#include "tests/ui/xdotool_drive.h"
#include "ui/preview/previewimagesettingdialog.h"
#include "ui/preview/previewtourroundratewidget.h"
#include "ui/preview/previewvoicecalldialog.h"

namespace {

using previewtest::CameraSetup;

class PreviewPopupsXvfbTest : public previewtest::PreviewFixture {
protected:
    // The dialog for a fresh device, shown at a fixed place and read back.
    void openImageDialog(const CameraSetup& setup, const std::string& id) {
        addDevice(setup, id);
        dialog_ = std::make_unique<PreviewImageSettingDialog>(nullptr);
        dialog_->setDeviceId(QString::fromStdString(id));
        dialog_->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog_.get()));
        if (!setup.limited) {
            const size_t reads = countOf("ZorvaAppDeviceGetImageOption");
            answer(api().lastRequestId(), 0, 0,
                   [&] { return countOf("ZorvaAppDeviceGetImageOption") > reads; });
            answer(api().lastRequestId(), 0, 0, [&] { return !dialog_->isLoading(); });
        }
        QTest::qWait(200);
    }
    QImage shotOf(QWidget* widget) {
        for (int i = 0; i < 5; ++i) {
            QApplication::processEvents();
        }
        return testenv::grabWidget(widget);
    }

    std::unique_ptr<PreviewImageSettingDialog> dialog_;
};

TEST_F(PreviewPopupsXvfbTest, ImageDialogInItsModesAndStates) {
    // Modes 0, 1 and 2 (no schedule row; the day/night buttons; with the timeline), a limited
    // channel greyed, and a device without corridor mode; each kept as a screenshot.
    struct Row {
        const char* tag;
        int mode;
        bool limited;
        bool corridor;
    };
    const Row rows[] = {{"mode0", 0, false, true},
                        {"mode1", 1, false, true},
                        {"mode2", 2, false, true},
                        {"limited", 1, true, true},
                        {"nocorridor", 0, false, false}};
    int index = 0;
    for (const Row& row : rows) {
        CameraSetup setup;
        setup.imageSwitch.switch_mode = row.mode;
        setup.limited = row.limited;
        setup.corridor = row.corridor;
        setup.imageSwitch.rotate_type = 3;
        openImageDialog(setup, "cam-shot-" + std::to_string(index++));
        const QImage shot = shotOf(dialog_.get());
        testenv::saveShot(shot, QString::fromLatin1(row.tag));
        EXPECT_EQ(shot.size(), QSize(280, 320));
        // The white body under the title bar.
        EXPECT_TRUE(testenv::hasColorAt(shot, QPoint(270, 40), QColor(0xFF, 0xFF, 0xFF), 2))
            << row.tag;
        QWidget* schedule = dialog_->findChild<QWidget*>(QStringLiteral("widgetScheduleSwitch"));
        EXPECT_EQ(schedule->isVisible(), row.mode != 0) << row.tag;
        QWidget* corridor = dialog_->findChild<QWidget*>(QStringLiteral("widgetCorridorMode"));
        EXPECT_EQ(corridor->isVisible(), row.corridor) << row.tag;
        auto* reset = dialog_->findChild<QPushButton*>(QStringLiteral("btnResetOption"));
        EXPECT_EQ(reset->isEnabled(), !row.limited) << row.tag;
    }
}

TEST_F(PreviewPopupsXvfbTest, IntervalControlAtBothEnds) {
    // The control at 30 and, after a typed 300, at 300: the slider's filled part grows.
    PreviewTourRoundRateWidget control(nullptr);
    control.move(200, 200);
    control.popup();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&control));
    auto* edit = control.findChild<QLineEdit*>(QStringLiteral("lineEditRate"));
    auto* slider = control.findChild<QSlider*>(QStringLiteral("rateSlider"));
    const QImage low = shotOf(&control);
    testenv::saveShot(low, QStringLiteral("30"));
    EXPECT_EQ(edit->text(), QStringLiteral("30"));
    QTest::mouseClick(edit, Qt::LeftButton);
    edit->selectAll();
    QTest::keyClicks(edit, QStringLiteral("300"));
    EXPECT_EQ(control.value(), 300);
    const QImage high = shotOf(&control);
    testenv::saveShot(high, QStringLiteral("300"));
    // Left of the slider's middle: grey groove at 30, the blue filled part at 300.
    const QPoint middle = slider->mapTo(&control, QPoint(slider->width() / 2, 10));
    EXPECT_FALSE(testenv::colorNear(testenv::colorAt(low, middle), QColor(0x18, 0x88, 0xFF), 8));
    EXPECT_TRUE(testenv::hasColorAt(high, middle, QColor(0x18, 0x88, 0xFF), 8));
}

TEST_F(PreviewPopupsXvfbTest, VoicePopupTalkStatesAndTitleDrag) {
    // Both talk states as screenshots; a left drag on the title moves the popup, a drag below
    // the title does not.
    auto* popup = new PreviewVoiceCallDialog(nullptr);
    QPointer<PreviewVoiceCallDialog> guard(popup);
    popup->move(300, 200);
    popup->setTip(QStringLiteral("按住说话"));
    popup->setVolume(60);
    popup->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(popup));
    ASSERT_TRUE(uidrive::settleAt(popup, QPoint(300, 200)));
    auto* talk = popup->findChild<QPushButton*>(QStringLiteral("btnVoiceCall"));
    auto* tip = popup->findChild<QLabel*>(QStringLiteral("labelTip"));
    testenv::saveShot(shotOf(popup), QStringLiteral("idle"));
    QTest::mousePress(talk, Qt::LeftButton);
    EXPECT_EQ(tip->text(), QStringLiteral("松开结束"));
    testenv::saveShot(shotOf(popup), QStringLiteral("talking"));
    QTest::mouseRelease(talk, Qt::LeftButton);
    EXPECT_EQ(tip->text(), QStringLiteral("按住说话"));

    const QPoint start = popup->frameGeometry().topLeft();
    const QPoint title = start + QPoint(80, 16);
    uidrive::drag(title, title + QPoint(120, 80));
    EXPECT_TRUE(uidrive::waitUntil([&] {
        return popup->frameGeometry().topLeft() == start + QPoint(120, 80);
    })) << popup->frameGeometry().x()
        << "," << popup->frameGeometry().y();
    testenv::saveShot(testenv::grabScreen(), QStringLiteral("moved"));
    const QPoint moved = popup->frameGeometry().topLeft();
    const QPoint below = moved + QPoint(40, 60);
    uidrive::drag(below, below + QPoint(100, 100));
    QTest::qWait(300);
    EXPECT_EQ(popup->frameGeometry().topLeft(), moved);
    popup->close();
    EXPECT_TRUE(uidrive::waitUntil([&] {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return guard.isNull();
    }));
}

}  // namespace
