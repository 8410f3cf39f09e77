// The thumb-only scroll bar: thumb geometry and the positions that drags report.
#include <QApplication>
#include <QMouseEvent>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "installer/skin/kxscrollbar.h"
#include "support/qt_screenshots.h"

namespace {

class RecordingOwner : public KXScrollOwner {
public:
    void OnVScroll(int code, int position, CKXScrollBar*) override {
        vertical.emplace_back(code, position);
    }
    void OnHScroll(int code, int position, CKXScrollBar*) override {
        horizontalCalls.emplace_back(code, position);
    }
    std::vector<std::pair<int, int>> vertical;
    std::vector<std::pair<int, int>> horizontalCalls;
};

void send(QWidget* widget, QEvent::Type type, QPoint at, Qt::MouseButtons buttons) {
    QMouseEvent event(type, at, widget->mapToGlobal(at), Qt::LeftButton, buttons, Qt::NoModifier);
    QApplication::sendEvent(widget, &event);
}

// A vertical bar 10 x 300 over content of 1000 with a page of 300.
class KXScrollBarTest : public testing::Test {
protected:
    void SetUp() override {
        bar_.range = 1000;
        bar_.page = 300;
        bar_.maxPosition = 700;
        bar_.active = true;
        bar_.resize(10, 300);
        // A hidden widget gets its resize event only when shown.
        bar_.show();
    }

    RecordingOwner owner_;
    CKXScrollBar bar_{&owner_};
};

TEST_F(KXScrollBarTest, ThumbLengthFromPageAndRange) {
    // 300 / 1000 x 300 = 90; at position 350 the thumb starts at 105.
    EXPECT_EQ(bar_.thumbLength, 90);
    EXPECT_EQ(bar_.ThumbRect(), QRect(0, 0, 10, 90));
    bar_.position = 350;
    EXPECT_EQ(bar_.ThumbRect(), QRect(0, 105, 10, 90));
    bar_.thumbColor = RGB(180, 180, 180);
    const QImage shot = bar_.ComposeImage();
    testenv::saveShot(shot.scaled(40, 300));
    EXPECT_DOUBLE_EQ(testenv::colorShare(shot, QRect(0, 106, 10, 88), QColor(180, 180, 180)), 1.0);
    EXPECT_DOUBLE_EQ(testenv::colorShare(shot, QRect(0, 0, 10, 100), Qt::white), 1.0);
}

TEST_F(KXScrollBarTest, DragReportsPositionsClampedToTheRange) {
    // A 105-pixel drag from 0 reports (SB_THUMBTRACK, 350) once; far drags report 700 and 0;
    // the release reports nothing more.
    send(&bar_, QEvent::MouseButtonPress, QPoint(5, 10), Qt::LeftButton);
    EXPECT_TRUE(bar_.dragging);
    send(&bar_, QEvent::MouseMove, QPoint(5, 115), Qt::LeftButton);
    ASSERT_EQ(owner_.vertical.size(), 1u);
    EXPECT_EQ(owner_.vertical[0], std::make_pair(5, 350));
    EXPECT_EQ(bar_.ThumbRect().top(), 105);
    send(&bar_, QEvent::MouseMove, QPoint(5, 2000), Qt::LeftButton);
    send(&bar_, QEvent::MouseMove, QPoint(5, -2000), Qt::LeftButton);
    ASSERT_EQ(owner_.vertical.size(), 3u);
    EXPECT_EQ(owner_.vertical[1], std::make_pair(5, 700));
    EXPECT_EQ(owner_.vertical[2], std::make_pair(5, 0));
    send(&bar_, QEvent::MouseButtonRelease, QPoint(5, -2000), Qt::NoButton);
    EXPECT_FALSE(bar_.dragging);
    send(&bar_, QEvent::MouseMove, QPoint(5, 50), Qt::NoButton);
    EXPECT_EQ(owner_.vertical.size(), 3u);
    EXPECT_TRUE(owner_.horizontalCalls.empty());
}

TEST_F(KXScrollBarTest, PressOffTheThumbOrWithoutRangeSendsNothing) {
    // Presses below the thumb, a range of 0, or a bar without owner: no drag or no report.
    send(&bar_, QEvent::MouseButtonPress, QPoint(5, 150), Qt::LeftButton);
    send(&bar_, QEvent::MouseMove, QPoint(5, 250), Qt::LeftButton);
    send(&bar_, QEvent::MouseButtonRelease, QPoint(5, 250), Qt::NoButton);
    EXPECT_TRUE(owner_.vertical.empty());

    bar_.range = 0;
    send(&bar_, QEvent::MouseButtonPress, QPoint(5, 10), Qt::LeftButton);
    EXPECT_FALSE(bar_.dragging);
    EXPECT_TRUE(bar_.ThumbRect().isEmpty());
    EXPECT_DOUBLE_EQ(testenv::colorShare(bar_.ComposeImage(), bar_.rect(), Qt::white), 1.0);

    CKXScrollBar orphan(nullptr);
    orphan.range = 1000;
    orphan.page = 300;
    orphan.maxPosition = 700;
    orphan.active = true;
    orphan.resize(10, 300);
    orphan.show();
    send(&orphan, QEvent::MouseButtonPress, QPoint(5, 10), Qt::LeftButton);
    send(&orphan, QEvent::MouseMove, QPoint(5, 115), Qt::LeftButton);
    EXPECT_EQ(orphan.dragPosition, 350);
    send(&orphan, QEvent::MouseButtonRelease, QPoint(5, 115), Qt::NoButton);
}

TEST_F(KXScrollBarTest, ThumbAsLongAsTheBarReportsNothing) {
    // A page as large as the range leaves the thumb no track: a drag sends nothing.
    bar_.page = 1000;
    bar_.maxPosition = 0;
    bar_.resize(10, 301);  // visible: the resize recomputes at once
    bar_.resize(10, 300);
    EXPECT_EQ(bar_.thumbLength, 300);
    send(&bar_, QEvent::MouseButtonPress, QPoint(5, 10), Qt::LeftButton);
    send(&bar_, QEvent::MouseMove, QPoint(5, 100), Qt::LeftButton);
    send(&bar_, QEvent::MouseButtonRelease, QPoint(5, 100), Qt::NoButton);
    EXPECT_TRUE(owner_.vertical.empty());
}

TEST(KXScrollBarHorizontalTest, HorizontalBarReportsAlongX) {
    // A horizontal bar measures along x and reports through OnHScroll.
    RecordingOwner owner;
    CKXScrollBar bar(&owner);
    bar.horizontal = true;
    bar.range = 1000;
    bar.page = 300;
    bar.maxPosition = 700;
    bar.active = true;
    bar.resize(300, 10);
    bar.show();
    EXPECT_EQ(bar.ThumbRect(), QRect(0, 0, 90, 10));
    send(&bar, QEvent::MouseButtonPress, QPoint(10, 5), Qt::LeftButton);
    send(&bar, QEvent::MouseMove, QPoint(115, 5), Qt::LeftButton);
    send(&bar, QEvent::MouseButtonRelease, QPoint(115, 5), Qt::NoButton);
    ASSERT_EQ(owner.horizontalCalls.size(), 1u);
    EXPECT_EQ(owner.horizontalCalls[0], std::make_pair(5, 350));
    EXPECT_TRUE(owner.vertical.empty());
}

}  // namespace
