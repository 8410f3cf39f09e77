// The playback page's tool row on an X server with openbox, driven with xdotool: the speed popup
// opened from its button and placed above it on device and on cloud storage, a speed chosen from
// it, and screenshots of the tool row of a playing window, of cells that failed, ran out of
// recordings and reached the play limit, and of the recording-result popup.
#include "playback/playbackpage_controls_fixture.h"

#include <QDir>
#include <QImage>
#include <QPainter>

#include "core/app/zorvaapp.h"
#include "support/qt_screenshots.h"
#include "tests/ui/xdotool_drive.h"

namespace {

using playbackcontrolstest::PlaybackControlsTest;
using videowalltest::part;

QPoint centreOf(const QWidget* widget) {
    return widget->mapToGlobal(widget->rect().center());
}

void shot(const QImage& image, const char* tag) {
    EXPECT_FALSE(testenv::saveShot(image, QString::fromLatin1(tag)).isEmpty()) << tag;
}

class PlaybackControlsScreenTest : public PlaybackControlsTest {
protected:
    void SetUp() override {
        PlaybackControlsTest::SetUp();
        // The page inside a parent, as in the main window's stack.
        parent = std::make_unique<QWidget>();
        parent->resize(1180, 680);
        page->setParent(parent.get());
        page->move(0, 0);
        parent->show();
        page->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(parent.get(), 10000));
        ASSERT_TRUE(uidrive::settleAt(parent.get(), QPoint(40, 40)));
        settle();
    }
    void TearDown() override {
        page->speedPopup()->hide();
        page->setParent(nullptr);
        parent.reset();
        PlaybackControlsTest::TearDown();
    }
    // Opens the speed list with a real click on its button and checks where it stands: centred
    // on the button, its bottom 9 px above the button's top.
    void openSpeedsOnScreen() {
        KXListSelectDialog* popup = page->speedPopup();
        ASSERT_TRUE(uidrive::clickUntil([&] { return centreOf(speedButton()); },
                                        [&] { return popup->isVisible(); }));
        ASSERT_TRUE(uidrive::waitUntil([&] {
            QCoreApplication::processEvents();
            const QRect at(speedButton()->mapToGlobal(QPoint(0, 0)), speedButton()->size());
            const QRect shown = popup->frameGeometry();
            return shown.center().x() == at.center().x() &&
                   shown.bottom() + 1 + PlaybackWidget::kSpeedPopupGap == at.top();
        })) << popup->frameGeometry().x()
            << "," << popup->frameGeometry().y() << " "
            << speedButton()->mapToGlobal(QPoint(0, 0)).x() << ","
            << speedButton()->mapToGlobal(QPoint(0, 0)).y();
        EXPECT_EQ(popup->width(), PlaybackWidget::kSpeedPopupWidth);
        EXPECT_TRUE(button("btnMultiSpeedSel")->isChecked());
        QTest::qWait(300);
    }

    std::unique_ptr<QWidget> parent;
};

// Device storage: the tool row of a playing window, the list of the common speeds above its
// button, a speed clicked.
TEST_F(PlaybackControlsScreenTest, DeviceStorageToolRowAndSpeedPopup) {
    addScales("cam-front", {"1/2", "1/1", "2/1", "4/1"});
    addScales("cam-back", {"1/2", "1/1", "4/1"});
    searchDay({"cam-front", "cam-back"}, {"cam-front", "cam-back"});
    script(0, 2, 10, 0, day() + 9 * 3600 + 30 * 60);
    script(1, 2, 10, 0, day() + 9 * 3600 + 30 * 60);
    playFocused(0);
    status(1, 2);
    emit wall->signalPlayingTime(0, day() + 9 * 3600 + 30 * 60, 2);
    settle();
    EXPECT_TRUE(button("btnPlay")->isChecked());
    EXPECT_TRUE(speedButton()->isEnabled());
    QTest::qWait(300);
    shot(testenv::grabWidget(page.get()), "playback_controls_tool_row_playing");

    openSpeedsOnScreen();
    EXPECT_EQ(page->speedOptions().size(), 3);
    shot(testenv::grabScreen(), "playback_controls_speed_popup_device");
    // The 4x row, clicked.
    QAbstractButton* row = page->speedPopup()->rowButton(2);
    ASSERT_NE(row, nullptr);
    ASSERT_TRUE(uidrive::clickUntil([&] { return row->mapToGlobal(QPoint(14, row->height() / 2)); },
                                    [&] { return !page->speedPopup()->isVisible(); }));
    settle();
    EXPECT_EQ(speedButton()->text(), QStringLiteral("4x"));
    EXPECT_EQ(wall->fake(0)->count("SetSpeed 4/1"), 1);
    EXPECT_EQ(wall->fake(1)->count("SetSpeed 4/1"), 1);
    EXPECT_FALSE(button("btnMultiSpeedSel")->isChecked());
}

// Cloud storage: the nine speeds above the button.
TEST_F(PlaybackControlsScreenTest, CloudStorageSpeedPopup) {
    addDevices({"cam-0"});
    ASSERT_TRUE(uidrive::clickUntil([&] { return centreOf(cloudRecord); },
                                    [&] { return cloudRecord->isChecked(); }));
    settle();
    check({"cam-0"});
    controls->playCloudRecord("cam-0", (day() + 3600) * 1000);
    settle();
    playFocused(0);
    openSpeedsOnScreen();
    EXPECT_EQ(page->speedOptions().size(), 9);
    shot(testenv::grabScreen(), "playback_controls_speed_popup_cloud");
}

// Cells that failed with a reason and a retry button, ran out of recordings, and reached the
// play limit; then the recording-result popup at the tool row's corner.
TEST_F(PlaybackControlsScreenTest, CellStatesAndRecordingResult) {
    searchDay({"cam-0", "cam-1", "cam-2", "cam-3"}, {"cam-0", "cam-1", "cam-2", "cam-3"});
    playFocused(3);
    script(0, 5);
    status(0, 5, 0, 0);
    script(1, 4);
    status(1, 4, 54);
    script(2, 5);
    status(2, 5, 62);
    EXPECT_EQ(cell(0)->status(), VideoCellWidget::StatusFailed);
    EXPECT_TRUE(cellRetry(0));
    EXPECT_EQ(cell(1)->status(), VideoCellWidget::StatusNoRecord);
    EXPECT_EQ(cell(2)->status(), VideoCellWidget::StatusTimeLimit);
    QTest::qWait(300);
    shot(testenv::grabWidget(page.get()), "playback_controls_cells_failed_played_limit");

    // The popup's picture is the video's thumbnail, which the stand-in leaves to the test.
    const QString data = QString::fromLocal8Bit(
        ZorvaAppGetExternalDataPath(ZorvaAppGlobals::instance()->appContext()));
    ASSERT_FALSE(data.isEmpty());
    QDir().mkpath(data);
    QImage picture(352, 256, QImage::Format_RGB32);
    picture.fill(QColor(0x33, 0x55, 0x77));
    QPainter(&picture).fillRect(40, 60, 120, 90, QColor(0xE0, 0xC0, 0x40));
    ASSERT_TRUE(picture.save(data + QStringLiteral("/temp.jpg")));
    const std::string file = testenv::makeTempDir("record") + "/20240210093000_cam-3.mp4";
    emit wall->signalRecordStatus(3, 1, 0, QString());
    settle();
    EXPECT_TRUE(button("btnRecord")->isChecked());
    emit wall->signalRecordStatus(3, 0, 0, QString::fromStdString("file://" + file));
    settle();
    QWidget* popup = controls->resultPopup();
    ASSERT_TRUE(uidrive::waitUntil([&] {
        QCoreApplication::processEvents();
        return popup->isVisible();
    }));
    auto* frame = part<QWidget>(page.get(), "controlMenuFrame");
    const QPoint corner = frame->mapToGlobal(QPoint(frame->width(), 0));
    EXPECT_TRUE(uidrive::waitUntil([&] {
        QCoreApplication::processEvents();
        return popup->frameGeometry().bottomRight() + QPoint(5, 5) == corner;
    })) << popup->frameGeometry().x()
        << "," << popup->frameGeometry().y();
    QTest::qWait(300);
    shot(testenv::grabScreen(), "playback_controls_record_result_popup");
}

}  // namespace
