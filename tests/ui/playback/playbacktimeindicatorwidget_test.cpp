// The hour column: where boxes show, what counts as all checked, which calls stay silent, out of
// range hours, and clicks on enabled and disabled boxes.
#include <QCheckBox>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include "tests/ui/playback/cloudstorage_support.h"
#include "ui/playback/playbacktimeindicatorwidget.h"

namespace {

class HourColumnTest : public testing::Test {
protected:
    void SetUp() override {
        m_column.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&m_column));
    }
    // The box of an hour, found by its text (raising a box reorders the children).
    QCheckBox* box(int hour) const {
        for (QCheckBox* candidate : m_column.findChildren<QCheckBox*>()) {
            if (candidate->text() == QStringLiteral("%1:00").arg(hour)) {
                return candidate;
            }
        }
        return nullptr;
    }
    QList<int> visibleHours() const {
        QList<int> hours;
        for (int hour = 0; hour < 24; ++hour) {
            if (box(hour)->isVisible()) {
                hours.append(hour);
            }
        }
        return hours;
    }
    QList<int> checkedHours() const {
        QList<int> hours;
        for (int hour = 0; hour < 24; ++hour) {
            if (box(hour)->isChecked()) {
                hours.append(hour);
            }
        }
        return hours;
    }

    cloudtest::Texts m_texts;
    PlaybackTimeIndicatorWidget m_column;
};

TEST_F(HourColumnTest, StartsWithTwentyFourHiddenDisabledBoxes) {
    // 24 boxes "0:00".."23:00", 58x18, hidden and disabled; the column 476 high.
    ASSERT_EQ(m_column.findChildren<QCheckBox*>().size(), 24);
    for (int hour = 0; hour < 24; ++hour) {
        ASSERT_NE(box(hour), nullptr) << hour;
        EXPECT_FALSE(box(hour)->isVisible());
        EXPECT_FALSE(box(hour)->isEnabled());
        EXPECT_EQ(box(hour)->size(), QSize(58, 18));
    }
    EXPECT_EQ(m_column.height(), 476);
}

TEST_F(HourColumnTest, ShowHoursPlacesOnlyTheListedBoxes) {
    // Boxes of 3 and 7 at (13, y + 9); the others hidden, also when their hour has events.
    m_column.setHours({3, 5, 7});
    m_column.showHours({{3, 100}, {7, 200}});
    EXPECT_EQ(visibleHours(), (QList<int>{3, 7}));
    EXPECT_EQ(box(3)->pos(), QPoint(13, 109));
    EXPECT_EQ(box(7)->pos(), QPoint(13, 209));
    m_column.showHours({});
    EXPECT_TRUE(visibleHours().isEmpty());
}

TEST_F(HourColumnTest, AllCheckedNeedsHours) {
    // An empty set is never all checked; otherwise every hour of the set must be checked.
    m_column.setAllChecked(true);
    EXPECT_FALSE(m_column.isAllHoursChecked());
    m_column.setHours({2, 9});
    EXPECT_TRUE(m_column.isAllHoursChecked());
    m_column.setHourChecked(9, false);
    EXPECT_FALSE(m_column.isAllHoursChecked());
    m_column.setHourChecked(9, true);
    EXPECT_TRUE(m_column.isAllHoursChecked());
}

TEST_F(HourColumnTest, SettersAreSilentAndIgnoreOutOfRangeHours) {
    // No setter emits; hours 24 and -1 touch no box, in setHourChecked and in showHours.
    QSignalSpy spy(&m_column, &PlaybackTimeIndicatorWidget::signalSetRecordCheckedInHour);
    m_column.setAllEnabled(true);
    m_column.setAllChecked(true);
    m_column.setAllChecked(false);
    m_column.setHourChecked(4, true);
    m_column.setHourChecked(24, true);
    m_column.setHourChecked(-1, true);
    EXPECT_EQ(checkedHours(), (QList<int>{4}));
    m_column.showHours({{-1, 0}, {5, 50}, {24, 300}});
    EXPECT_EQ(visibleHours(), (QList<int>{5}));
    EXPECT_EQ(spy.count(), 0);
}

TEST_F(HourColumnTest, ClickOnEnabledBoxReportsItsHour) {
    // A click on box 5 reports (5, checked) and again (5, unchecked); disabled, it is a dot.
    m_column.showHours({{5, 60}});
    QSignalSpy spy(&m_column, &PlaybackTimeIndicatorWidget::signalSetRecordCheckedInHour);
    QTest::mouseClick(box(5), Qt::LeftButton, Qt::NoModifier, QPoint(8, 9));
    EXPECT_EQ(spy.count(), 0);
    EXPECT_FALSE(box(5)->isChecked());

    m_column.setAllEnabled(true);
    QTest::mouseClick(box(5), Qt::LeftButton, Qt::NoModifier, QPoint(8, 9));
    ASSERT_EQ(spy.count(), 1);
    EXPECT_EQ(spy.at(0).at(0).toInt(), 5);
    EXPECT_TRUE(spy.at(0).at(1).toBool());
    QTest::mouseClick(box(5), Qt::LeftButton, Qt::NoModifier, QPoint(8, 9));
    ASSERT_EQ(spy.count(), 2);
    EXPECT_EQ(spy.at(1).at(0).toInt(), 5);
    EXPECT_FALSE(spy.at(1).at(1).toBool());
}

}  // namespace
