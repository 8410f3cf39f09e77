// The flat progress bar: bar width from the position, track rows, height and background.
#include <QPainter>
#include <QPixmap>
#include <QProgressBar>
#include <memory>

#include <gtest/gtest.h>

#include "installer/skin/dlgitem.h"
#include "installer/skin/kxprogressctrl.h"
#include "support/qt_screenshots.h"

namespace {

constexpr COLORREF kBar = RGB(23, 133, 230);
constexpr COLORREF kTrack = RGB(230, 230, 230);
constexpr COLORREF kWhite = RGB(255, 255, 255);

class KXProgressCtrlTest : public testing::Test {
protected:
    void SetUp() override {
        dialog_ = std::make_unique<QWidget>();
        dialog_->setGeometry(0, 0, 480, 334);
        auto* control = new QProgressBar(dialog_.get());
        control->setGeometry(24, 200, 432, 14);
        SetDlgItemId(control, 1011);
        progress_ = new CKXProgressCtrl;
        ASSERT_TRUE(progress_->SubclassDlgItemWithStyle(1011, dialog_.get(), kBar, kTrack, kWhite,
                                                        kWhite, false));
        progress_->setRange(0, 100);
    }

    std::unique_ptr<QWidget> dialog_;
    CKXProgressCtrl* progress_ = nullptr;
};

TEST_F(KXProgressCtrlTest, SubclassingMakesItEightPixelsHigh) {
    // The 14-pixel template becomes 8 pixels high and keeps its place and width.
    EXPECT_EQ(progress_->geometry(), QRect(24, 200, 432, 8));
    EXPECT_EQ(progress_->barColor, kBar);
    EXPECT_EQ(progress_->trackColor, kTrack);
    CKXProgressCtrl orphan;
    EXPECT_FALSE(orphan.SubclassDlgItemWithStyle(5, dialog_.get(), 1, 2, 3, 4, true));
    EXPECT_EQ(orphan.borderColor, 4u);  // stored all the same
}

TEST_F(KXProgressCtrlTest, HalfwayFillsTheFirst216Columns) {
    // Range 0-100, position 50, width 432: the bar in columns 0-215, the track from 216, both in
    // rows 0 to H - 2; the last row is the background.
    progress_->setValue(50);
    const QImage shot = progress_->ComposeImage();
    testenv::saveShot(shot.scaled(432, 32));
    const QColor bar = ColorRefToQColor(kBar);
    const QColor track = ColorRefToQColor(kTrack);
    EXPECT_DOUBLE_EQ(testenv::colorShare(shot, QRect(0, 0, 216, 7), bar), 1.0);
    EXPECT_DOUBLE_EQ(testenv::colorShare(shot, QRect(216, 0, 216, 7), track), 1.0);
    EXPECT_DOUBLE_EQ(testenv::colorShare(shot, QRect(0, 7, 432, 1), Qt::white), 1.0);
}

TEST_F(KXProgressCtrlTest, PositionsAndRanges) {
    // Position 0: the track only; 100: the whole width; the minimum is not taken off the
    // position; an empty range draws the track only.
    const QColor bar = ColorRefToQColor(kBar);
    const QColor track = ColorRefToQColor(kTrack);
    progress_->setValue(0);
    EXPECT_DOUBLE_EQ(testenv::colorShare(progress_->ComposeImage(), QRect(0, 0, 432, 7), track),
                     1.0);
    progress_->setValue(100);
    // (The rasteriser leaves 1/256 of the track in the column at the image's right edge.)
    EXPECT_DOUBLE_EQ(testenv::colorShare(progress_->ComposeImage(), QRect(0, 0, 432, 7), bar, 1),
                     1.0);
    progress_->setRange(50, 150);
    progress_->setValue(75);  // 432 / 100 x 75 = 324
    QImage shot = progress_->ComposeImage();
    EXPECT_DOUBLE_EQ(testenv::colorShare(shot, QRect(0, 0, 324, 7), bar), 1.0);
    EXPECT_DOUBLE_EQ(testenv::colorShare(shot, QRect(324, 0, 108, 7), track), 1.0);
    progress_->setRange(10, 10);
    progress_->setValue(10);
    shot = progress_->ComposeImage();
    EXPECT_DOUBLE_EQ(testenv::colorShare(shot, QRect(0, 0, 432, 7), track), 1.0);
}

TEST_F(KXProgressCtrlTest, CacheUnderTheBarAndTopLeftBorder) {
    // With a background cache its last row shows the cache; the border shows on the top and
    // left edges only.
    QPixmap cache(480, 334);
    cache.fill(QColor(212, 242, 254));
    progress_->parentBkDC = &cache;
    progress_->drawBorder = true;
    progress_->borderColor = RGB(200, 0, 0);
    progress_->setValue(0);
    const QImage shot = progress_->ComposeImage();
    // The outline's bottom-left corner arc touches the last row's first pixel.
    EXPECT_DOUBLE_EQ(testenv::colorShare(shot, QRect(1, 7, 431, 1), QColor(212, 242, 254)), 1.0);
    EXPECT_TRUE(testenv::hasColorAt(shot, QPoint(100, 0), QColor(200, 0, 0)));
    EXPECT_TRUE(testenv::hasColorAt(shot, QPoint(0, 4), QColor(200, 0, 0)));
    EXPECT_TRUE(testenv::hasColorAt(shot, QPoint(431, 4), ColorRefToQColor(kTrack)));
}

}  // namespace
