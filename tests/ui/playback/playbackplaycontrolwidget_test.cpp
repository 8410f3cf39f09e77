// The cloud recording's progress bar: its time label, the handle that holds off progress
// updates, which actions report a jump, and the jump-to tooltip.
#include <QLabel>
#include <QSignalSpy>
#include <QStyleOptionSlider>
#include <QTest>
#include <QToolTip>

#include <gtest/gtest.h>

#include "tests/ui/playback/cloudstorage_support.h"
#include "ui/kit/kxslider.h"
#include "ui/playback/playbackplaycontrolwidget.h"

namespace {

class PlayControlTest : public testing::Test {
protected:
    void SetUp() override {
        m_bar.resize(746, 25);
        m_bar.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&m_bar));
        m_label = m_bar.findChild<QLabel*>(QStringLiteral("labelTime"));
        m_slider = m_bar.findChild<KXSlider*>(QStringLiteral("timeSlider"));
        ASSERT_NE(m_label, nullptr);
        ASSERT_NE(m_slider, nullptr);
    }
    // The centre of the handle as the slider's style places it.
    QPoint handleCentre() const {
        QStyleOptionSlider option;
        option.initFrom(m_slider);
        option.orientation = Qt::Horizontal;
        option.minimum = m_slider->minimum();
        option.maximum = m_slider->maximum();
        option.sliderPosition = m_slider->sliderPosition();
        option.sliderValue = m_slider->value();
        option.subControls = QStyle::SC_SliderHandle;
        return m_slider->style()
            ->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderHandle, m_slider)
            .center();
    }

    cloudtest::Texts m_texts;
    PlaybackPlayControlWidget m_bar;
    QLabel* m_label = nullptr;
    KXSlider* m_slider = nullptr;
};

TEST_F(PlayControlTest, LabelShowsPlayedOverTotal) {
    // A new bar reads zero over zero; 391 s with 2 played read as the form's sample text.
    EXPECT_EQ(m_label->text(), QStringLiteral("00:00:00/00:00:00"));
    EXPECT_EQ(m_slider->value(), 0);
    m_bar.setTotalSeconds(391);
    m_bar.setCurrentSecond(2);
    EXPECT_EQ(m_label->text(), QStringLiteral("00:00:02/00:06:31"));
    EXPECT_EQ(m_slider->maximum(), 391);
    EXPECT_EQ(m_slider->value(), 2);
    m_bar.moveToEnd();
    EXPECT_EQ(m_label->text(), QStringLiteral("00:06:31/00:06:31"));
    EXPECT_EQ(m_slider->value(), 391);
}

TEST_F(PlayControlTest, DayOrLongerLeavesItsHalfEmpty) {
    // 86 400 s is no time of day: that half of the label stays empty, the other shows.
    m_bar.setTotalSeconds(86400);
    m_bar.setCurrentSecond(3661);
    EXPECT_EQ(m_label->text(), QStringLiteral("01:01:01/"));
    m_bar.setTotalSeconds(86399);
    EXPECT_EQ(m_label->text(), QStringLiteral("01:01:01/23:59:59"));
}

TEST_F(PlayControlTest, ResetKeepsTheMaximum) {
    // Reset zeroes the label and value but leaves the slider's range.
    m_bar.setTotalSeconds(600);
    m_bar.setCurrentSecond(300);
    m_bar.reset();
    EXPECT_EQ(m_label->text(), QStringLiteral("00:00:00/00:00:00"));
    EXPECT_EQ(m_slider->value(), 0);
    EXPECT_EQ(m_slider->maximum(), 600);
}

TEST_F(PlayControlTest, PageUpdatesNeverReportAJump) {
    // None of the page's own calls emits the jump signal.
    QSignalSpy moved(&m_bar, &PlaybackPlayControlWidget::signalSliderMoved);
    m_bar.setTotalSeconds(1000);
    m_bar.setCurrentSecond(500);
    m_bar.moveToEnd();
    m_bar.reset();
    m_bar.setTotalSeconds(20);
    m_bar.setCurrentSecond(7);
    EXPECT_EQ(moved.count(), 0);
}

TEST_F(PlayControlTest, GroovePressReportsOnce) {
    // A press on the groove jumps there and reports that second once, press and release.
    m_bar.setTotalSeconds(5990);
    QSignalSpy moved(&m_bar, &PlaybackPlayControlWidget::signalSliderMoved);
    const QPoint at(m_slider->width() * 3 / 4, m_slider->height() / 2);
    QTest::mouseClick(m_slider, Qt::LeftButton, Qt::NoModifier, at);
    ASSERT_EQ(moved.count(), 1);
    const int expected = qRound(double(at.x()) / m_slider->width() * 5990);
    EXPECT_EQ(moved.at(0).at(0).toInt(), expected);
    EXPECT_EQ(m_slider->value(), expected);
}

TEST_F(PlayControlTest, HeldHandleHoldsProgressAndReportsAgainOnRelease) {
    // While the handle is held, progress and end changes are ignored and the length applies;
    // the press reports once, the drag nothing, and the release the final second.
    m_bar.setTotalSeconds(5990);
    m_bar.setCurrentSecond(1000);
    QSignalSpy moved(&m_bar, &PlaybackPlayControlWidget::signalSliderMoved);
    const QPoint handle = handleCentre();
    QTest::mousePress(m_slider, Qt::LeftButton, Qt::NoModifier, handle);
    ASSERT_TRUE(m_slider->isSliderDown());
    ASSERT_EQ(moved.count(), 1);
    const int pressed = m_slider->value();
    const QString labelAtPress = m_label->text();

    m_bar.setCurrentSecond(4000);
    m_bar.moveToEnd();
    EXPECT_EQ(m_label->text(), labelAtPress);
    EXPECT_EQ(m_slider->value(), pressed);

    m_bar.setTotalSeconds(7000);
    EXPECT_TRUE(m_label->text().endsWith(QStringLiteral("/01:56:40")))
        << m_label->text().toStdString();
    EXPECT_EQ(m_slider->maximum(), 7000);

    QMouseEvent drag(QEvent::MouseMove, handle + QPoint(120, 0),
                     m_slider->mapToGlobal(handle + QPoint(120, 0)), Qt::NoButton, Qt::LeftButton,
                     Qt::NoModifier);
    QApplication::sendEvent(m_slider, &drag);
    EXPECT_EQ(moved.count(), 1);
    const int dragged = m_slider->value();
    EXPECT_GT(dragged, pressed);
    QTest::mouseRelease(m_slider, Qt::LeftButton, Qt::NoModifier, handle + QPoint(120, 0));
    ASSERT_EQ(moved.count(), 2);
    EXPECT_EQ(moved.at(1).at(0).toInt(), dragged);

    // Released: progress applies again.
    m_bar.setCurrentSecond(61);
    EXPECT_TRUE(m_label->text().startsWith(QStringLiteral("00:01:01/")));
}

TEST_F(PlayControlTest, TooltipNamesTheSecondUnderThePointer) {
    // A move over the slider shows "jump to" and the second under the pointer as HH:mm:ss.
    m_bar.setTotalSeconds(m_slider->width() * 10);
    const QPoint at(18, m_slider->height() / 2);
    QTest::mouseMove(m_slider, at);
    QMouseEvent move(QEvent::MouseMove, at, m_slider->mapToGlobal(at), Qt::NoButton, Qt::NoButton,
                     Qt::NoModifier);
    QApplication::sendEvent(m_slider, &move);
    EXPECT_EQ(QToolTip::text(), QString::fromUtf8("跳转到") + QStringLiteral("00:03:00"));
}

}  // namespace
