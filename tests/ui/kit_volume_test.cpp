// The volume widgets offscreen: the level indicator's bar and segments, and the volume popup
// driven by clicks, drags, the wheel and the keyboard.
#include <QCheckBox>
#include <QSignalSpy>
#include <QSlider>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QTest>
#include <QWheelEvent>
#include <vector>

#include <gtest/gtest.h>

#include "support/qt_screenshots.h"
#include "tests/ui/client_resources.h"
#include "ui/kit/kxvolumeindicatorwidget.h"
#include "ui/kit/kxvolumesettingwidget.h"

namespace {

const QColor kWhite(0xFF, 0xFF, 0xFF);
const QColor kTalkFill(0x00, 0x8A, 0xFF);
const QColor kBack(0xD9, 0xD9, 0xD9);
const QColor kCallFill(0x17, 0x85, 0xE6);

// An indicator of the given size on a white style-sheet background.
struct Indicator {
    explicit Indicator(int w, int h) : widget(nullptr) {
        widget.setStyleSheet(QStringLiteral("background-color: #FFFFFF;"));
        widget.resize(w, h);
    }
    QImage paint(const KXVolumeIndicatorStyle& style, int level) {
        widget.setStyle(style);
        widget.setVolume(level);
        return testenv::grabWidget(&widget);
    }
    KXVolumeIndicatorWidget widget;
};

KXVolumeIndicatorStyle segments(int count, int segmentWidth = 0) {
    KXVolumeIndicatorStyle style;
    style.kind = KXVolumeIndicatorWidget::kKindSegments;
    style.fillColor = kTalkFill;
    style.backColor = kBack;
    style.segmentCount = count;
    style.segmentWidth = segmentWidth;
    return style;
}

KXVolumeIndicatorStyle bar() {
    KXVolumeIndicatorStyle style;
    style.kind = KXVolumeIndicatorWidget::kKindBar;
    style.fillColor = kCallFill;
    style.backColor = kBack;
    return style;
}

TEST(KitVolumeTest, SegmentsLightUpToTheLevelAndTheFirstAlways) {
    // 5 segments on 100 px: each 10 px wide (half of its 20 px share) at x = 20 i; segment i is
    // lit while i <= 5 * level / 100.
    struct Case {
        int level;
        int lit;  // segments 0 .. lit - 1 in the fill colour
    };
    const std::vector<Case> cases = {{50, 3}, {0, 1}, {19, 1}, {20, 2}, {99, 5}, {100, 5}};
    Indicator indicator(100, 10);
    for (const Case& c : cases) {
        const QImage shot = indicator.paint(segments(5), c.level);
        if (c.level == 50) {
            testenv::saveShot(shot, QStringLiteral("50"));
        }
        for (int i = 0; i < 5; ++i) {
            const QRect segment(20 * i, 0, 10, 10);
            const QColor expected = i < c.lit ? kTalkFill : kBack;
            EXPECT_EQ(testenv::colorShare(shot, segment, expected), 1.0)
                << "level " << c.level << " segment " << i;
            // The gap after each segment shows the background.
            EXPECT_EQ(testenv::colorShare(shot, segment.translated(10, 0), kWhite), 1.0)
                << "level " << c.level << " gap " << i;
        }
    }
}

TEST(KitVolumeTest, SegmentCountZeroDrawsNoneAndAFixedWidthIsKept) {
    // No segment for a count of 0; a fixed segment width replaces the automatic one.
    Indicator indicator(100, 10);
    // No segment, only the background.
    EXPECT_EQ(testenv::colorShare(indicator.paint(segments(0), 50), QRect(0, 0, 100, 10), kWhite),
              1.0);
    // A fixed segment width of 4 px: segments at 0, 25, 50, 75 (4 segments, level 60: t = 2).
    const QImage shot = indicator.paint(segments(4, 4), 60);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(testenv::colorShare(shot, QRect(25 * i, 0, 4, 10), i <= 2 ? kTalkFill : kBack),
                  1.0)
            << i;
        EXPECT_EQ(testenv::colorShare(shot, QRect(25 * i + 4, 0, 21, 10), kWhite), 1.0) << i;
    }
}

TEST(KitVolumeTest, BarFillsTheLevelsShareOfTheWidth) {
    // Integer arithmetic with the multiplication first: 150 * 37 / 100 = 55.
    struct Case {
        int level;
        int fill;
    };
    const std::vector<Case> cases = {{37, 55}, {0, 0}, {100, 150}, {1, 1}, {150, 150}, {-20, 0}};
    Indicator indicator(150, 8);
    for (const Case& c : cases) {
        const QImage shot = indicator.paint(bar(), c.level);
        if (c.level == 37) {
            testenv::saveShot(shot, QStringLiteral("37"));
        }
        if (c.fill > 0) {
            EXPECT_EQ(testenv::colorShare(shot, QRect(0, 0, c.fill, 8), kCallFill), 1.0) << c.level;
        }
        if (c.fill < 150) {
            EXPECT_EQ(testenv::colorShare(shot, QRect(c.fill, 0, 150 - c.fill, 8), kBack), 1.0)
                << c.level;
        }
    }
}

TEST(KitVolumeTest, DefaultStyleShowsOnlyTheBackground) {
    // Kind 0 with unset colours: nothing but the style sheet's white (an unset colour would
    // otherwise paint black). An unknown kind paints only the background too.
    Indicator indicator(60, 10);
    indicator.widget.setVolume(80);
    EXPECT_EQ(
        testenv::colorShare(testenv::grabWidget(&indicator.widget), QRect(0, 0, 60, 10), kWhite),
        1.0);
    KXVolumeIndicatorStyle other = bar();
    other.kind = 2;
    EXPECT_EQ(testenv::colorShare(indicator.paint(other, 80), QRect(0, 0, 60, 10), kWhite), 1.0);
}

TEST(KitVolumeTest, IndicatorIsOwnedByItsParent) {
    // An indicator not put into a layout still belongs to its parent.
    QWidget parent;
    auto* indicator = new KXVolumeIndicatorWidget(&parent);
    EXPECT_EQ(indicator->parentWidget(), &parent);
    EXPECT_FALSE(indicator->isWindow());
}

// The popup with its form's parts found by their object names.
struct Popup {
    Popup() : widget(nullptr) {
        initClientResources();
        box = widget.findChild<QCheckBox*>(QStringLiteral("checkBoxVolume"));
        slider = widget.findChild<QSlider*>(QStringLiteral("horizontalSliderVolume"));
    }
    std::vector<int> take(QSignalSpy& spy) {
        std::vector<int> values;
        for (const QList<QVariant>& args : spy) {
            values.push_back(args.at(0).toInt());
        }
        spy.clear();
        return values;
    }
    void clickBox() {
        QTest::mouseClick(box, Qt::LeftButton, Qt::NoModifier, box->rect().center());
    }
    QRect handleRect() const {
        QStyleOptionSlider option;
        option.initFrom(slider);
        option.orientation = slider->orientation();
        option.minimum = slider->minimum();
        option.maximum = slider->maximum();
        option.sliderPosition = slider->sliderPosition();
        option.sliderValue = slider->value();
        option.singleStep = slider->singleStep();
        option.pageStep = slider->pageStep();
        option.subControls = QStyle::SC_All;
        return slider->style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderHandle,
                                               slider);
    }
    KXVolumeSettingWidget widget;
    QCheckBox* box = nullptr;
    QSlider* slider = nullptr;
};

TEST(KitVolumeTest, PopupFormAndWindow) {
    // The popup's window flags, size and form parts.
    Popup popup;
    ASSERT_NE(popup.box, nullptr);
    ASSERT_NE(popup.slider, nullptr);
    EXPECT_EQ(popup.widget.objectName(), QStringLiteral("KXVolumeSettingWidget"));
    EXPECT_EQ(popup.widget.windowFlags() & (Qt::Tool | Qt::FramelessWindowHint),
              Qt::Tool | Qt::FramelessWindowHint);
    EXPECT_TRUE(popup.widget.isWindow());
    EXPECT_EQ(popup.widget.minimumSize(), QSize(200, 48));
    EXPECT_EQ(popup.widget.maximumSize(), QSize(200, 48));
    EXPECT_EQ(popup.box->minimumSize(), QSize(32, 32));
    EXPECT_EQ(popup.box->maximumSize(), QSize(32, 32));
    EXPECT_EQ(popup.slider->orientation(), Qt::Horizontal);
    EXPECT_EQ(popup.slider->minimum(), 0);
    EXPECT_EQ(popup.slider->maximum(), 10);
    EXPECT_EQ(popup.slider->pageStep(), 1);
    EXPECT_EQ(popup.slider->value(), 10);
    EXPECT_EQ(popup.slider->height(), 20);
    EXPECT_FALSE(popup.box->isChecked());
}

TEST(KitVolumeTest, MutingKeepsTheVolumeAndUnmutingRestoresIt) {
    // Muting at 7 reports 0 and checks the box; unmuting reports 7 again.
    Popup popup;
    popup.widget.show();
    QSignalSpy changes(&popup.widget, &KXVolumeSettingWidget::signalVolumeChanged);

    popup.widget.setVolume(7);
    EXPECT_EQ(popup.take(changes), std::vector<int>{7});
    EXPECT_FALSE(popup.box->isChecked());

    // Mute: 0 is reported and the box is checked.
    popup.clickBox();
    EXPECT_EQ(popup.take(changes), std::vector<int>{0});
    EXPECT_TRUE(popup.box->isChecked());
    EXPECT_EQ(popup.slider->value(), 0);

    // Unmute: the kept 7 comes back.
    popup.clickBox();
    EXPECT_EQ(popup.take(changes), std::vector<int>{7});
    EXPECT_FALSE(popup.box->isChecked());
    EXPECT_EQ(popup.slider->value(), 7);

    // Setting the same volume again moves nothing and reports nothing; setting 0 mutes.
    popup.widget.setVolume(7);
    EXPECT_TRUE(popup.take(changes).empty());
    popup.widget.setVolume(0);
    EXPECT_EQ(popup.take(changes), std::vector<int>{0});
    EXPECT_TRUE(popup.box->isChecked());
    // Beyond the slider's range it is held at the end; below it the box shows muted.
    popup.widget.setVolume(25);
    EXPECT_EQ(popup.take(changes), std::vector<int>{10});
    EXPECT_FALSE(popup.box->isChecked());
    popup.widget.setVolume(-4);
    EXPECT_EQ(popup.take(changes), std::vector<int>{0});
    EXPECT_TRUE(popup.box->isChecked());
}

TEST(KitVolumeTest, UnmutingWithNothingSavedStaysSilent) {
    // Unmuting with no kept volume leaves the slider at 0 and reports nothing.
    Popup popup;
    popup.widget.show();
    popup.widget.setVolume(0);
    ASSERT_TRUE(popup.box->isChecked());
    QSignalSpy changes(&popup.widget, &KXVolumeSettingWidget::signalVolumeChanged);

    // Unmute with nothing kept: the slider stays at 0, nothing is reported, the box is clear.
    popup.clickBox();
    EXPECT_TRUE(changes.isEmpty());
    EXPECT_EQ(popup.slider->value(), 0);
    EXPECT_FALSE(popup.box->isChecked());

    // Mute again: 0 is kept, nothing is reported.
    popup.clickBox();
    EXPECT_TRUE(changes.isEmpty());
    EXPECT_TRUE(popup.box->isChecked());
    popup.clickBox();
    EXPECT_TRUE(changes.isEmpty());
    EXPECT_EQ(popup.slider->value(), 0);
}

TEST(KitVolumeTest, DraggingWheelAndKeysReportEachValueOnce) {
    // A drag to 4, a wheel notch and keys each report every new value once.
    Popup popup;
    popup.widget.show();
    ASSERT_EQ(popup.slider->value(), 10);
    QSignalSpy changes(&popup.widget, &KXVolumeSettingWidget::signalVolumeChanged);

    // Drag the handle left, a few pixels at a time, until the slider shows 4.
    const QPoint start = popup.handleRect().center();
    QTest::mousePress(popup.slider, Qt::LeftButton, Qt::NoModifier, start);
    QPoint at = start;
    for (int step = 0; step < 200 && popup.slider->value() != 4; ++step) {
        at -= QPoint(2, 0);
        QMouseEvent move(QEvent::MouseMove, at, Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(popup.slider, &move);
    }
    QTest::mouseRelease(popup.slider, Qt::LeftButton, Qt::NoModifier, at);
    ASSERT_EQ(popup.slider->value(), 4);
    EXPECT_EQ(popup.take(changes), (std::vector<int>{9, 8, 7, 6, 5, 4}));
    EXPECT_FALSE(popup.box->isChecked());

    // One wheel notch up: one step (the page step bounds it).
    QWheelEvent wheel(QPointF(20, 10), popup.slider->mapToGlobal(QPoint(20, 10)), QPoint(),
                      QPoint(0, 120), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(popup.slider, &wheel);
    EXPECT_EQ(popup.take(changes), std::vector<int>{5});

    // Keys: Left steps down, Home goes to 0 and checks the box.
    QTest::keyClick(popup.slider, Qt::Key_Left);
    EXPECT_EQ(popup.take(changes), std::vector<int>{4});
    QTest::keyClick(popup.slider, Qt::Key_Home);
    EXPECT_EQ(popup.take(changes), std::vector<int>{0});
    EXPECT_TRUE(popup.box->isChecked());
}

TEST(KitVolumeTest, PopupHidesWhenAnotherWindowIsActivated) {
    // Losing the activation to another window hides the popup.
    Popup popup;
    popup.widget.showAndActivate();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&popup.widget));
    EXPECT_TRUE(popup.widget.testAttribute(Qt::WA_Mapped));
    EXPECT_TRUE(popup.widget.isVisible());

    QWidget other;
    other.resize(100, 100);
    other.show();
    other.activateWindow();
    EXPECT_TRUE(QTest::qWaitFor([&] { return !popup.widget.isVisible(); }, 5000));

    // Opened again, it shows and takes the activation again.
    popup.widget.showAndActivate();
    EXPECT_TRUE(QTest::qWaitForWindowActive(&popup.widget));
    EXPECT_TRUE(popup.widget.isVisible());
}

}  // namespace
