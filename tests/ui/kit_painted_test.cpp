// The painted small widgets offscreen: the count badges, the background text, the radio button
// drawn as a push button and the slider that jumps to a press.
#include <QButtonGroup>
#include <QFontMetrics>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QWheelEvent>
#include <vector>

#include <gtest/gtest.h>

#include "support/qt_screenshots.h"
#include "ui/kit/kxbackgroundtextwidget.h"
#include "ui/kit/kxbadgebutton.h"
#include "ui/kit/kxbadgelabel.h"
#include "ui/kit/kxbadgenumtooltip.h"
#include "ui/kit/kxradiobutton.h"
#include "ui/kit/kxslider.h"

namespace {

const QColor kWhite(0xFF, 0xFF, 0xFF);
const QColor kBadgeRed(0xEB, 0x5E, 0x54);
const QColor kDefaultRed(0xFF, 0x47, 0x47);
const QColor kDivider(0xE6, 0xE6, 0xE6);

// Share of the image's pixels that are fully transparent.
double transparentShare(const QImage& image) {
    int clear = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            clear += qAlpha(image.pixel(x, y)) == 0 ? 1 : 0;
        }
    }
    return image.isNull() ? 0.0 : double(clear) / (image.width() * image.height());
}

TEST(KitPaintedTest, BadgeLabelShowsNinetyNinePlusForAHundred) {
    // 100 stands for "100 or more"; the digits before the "+" size the badge.
    EXPECT_EQ(kxbadge::label(100), QStringLiteral("99+"));
    EXPECT_EQ(kxbadge::label(99), QStringLiteral("99"));
    EXPECT_EQ(kxbadge::label(7), QStringLiteral("7"));
    EXPECT_EQ(kxbadge::digitCount(9), 1);
    EXPECT_EQ(kxbadge::digitCount(10), 2);
    EXPECT_EQ(kxbadge::digitCount(100), 3);
    EXPECT_EQ(kxbadge::clampNum(150), 100);
    EXPECT_EQ(kxbadge::clampNum(-3), 0);
}

TEST(KitPaintedTest, ToolTipBadgeWidthFollowsTheDigits) {
    // 12 px high; 11, 16 or 21 px wide; the red pill is 2 px narrower and 10 px high.
    struct Case {
        int set;
        int stored;
        int width;
    };
    const std::vector<Case> cases = {{9, 9, 11},     {10, 10, 16}, {100, 100, 21},
                                     {150, 100, 21}, {1, 1, 11},   {99, 99, 16}};
    for (const Case& c : cases) {
        KXBadgeNumToolTip badge(nullptr);
        EXPECT_EQ(badge.height(), 12);
        badge.setNum(c.set);
        EXPECT_EQ(badge.num(), c.stored) << c.set;
        EXPECT_EQ(badge.width(), c.width) << c.set;
        EXPECT_EQ(badge.height(), 12) << c.set;
        const QImage shot = testenv::grabWidget(&badge);
        if (c.set == 150) {
            testenv::saveShot(shot, QStringLiteral("99plus"));
        }
        // The pill's left and right ends at mid height, inside by one pixel; its outline only
        // half covers the widget's last column, and the rounded corners leave the widget's
        // corners clear.
        EXPECT_TRUE(testenv::hasColorAt(shot, QPoint(2, 6), kBadgeRed, 8)) << c.set;
        EXPECT_TRUE(testenv::hasColorAt(shot, QPoint(c.width - 3, 6), kBadgeRed, 8)) << c.set;
        EXPECT_LT(qAlpha(shot.pixel(c.width - 1, 6)), 255) << c.set;
        for (const QPoint corner :
             {QPoint(0, 0), QPoint(c.width - 1, 0), QPoint(0, 11), QPoint(c.width - 1, 11)}) {
            EXPECT_EQ(qAlpha(shot.pixel(corner)), 0) << c.set;
        }
        // The label is drawn in white inside the pill.
        EXPECT_GT(testenv::colorShare(shot, QRect(3, 2, c.width - 6, 8), kWhite, 90), 0.0) << c.set;
    }
    // 150 paints exactly as 100.
    KXBadgeNumToolTip hundred(nullptr);
    KXBadgeNumToolTip over(nullptr);
    hundred.setNum(100);
    over.setNum(150);
    EXPECT_EQ(testenv::grabWidget(&hundred), testenv::grabWidget(&over));
}

TEST(KitPaintedTest, ToolTipBadgeAtZeroPaintsNothingAndKeepsItsWidth) {
    // At 0 (also from a negative number) nothing is drawn and the last width stays.
    KXBadgeNumToolTip badge(nullptr);
    badge.setNum(12);
    ASSERT_EQ(badge.width(), 16);
    EXPECT_LT(transparentShare(testenv::grabWidget(&badge)), 1.0);

    badge.setNum(0);
    EXPECT_EQ(badge.width(), 16);
    EXPECT_EQ(transparentShare(testenv::grabWidget(&badge)), 1.0);

    // A negative number stores 0 and draws nothing.
    badge.setNum(5);
    badge.setNum(-3);
    EXPECT_EQ(badge.num(), 0);
    EXPECT_EQ(badge.width(), 11);
    const QImage empty = testenv::grabWidget(&badge);
    testenv::saveShot(empty, QStringLiteral("0"));
    EXPECT_EQ(transparentShare(empty), 1.0);
}

TEST(KitPaintedTest, ToolTipBadgeAddClearAndLook) {
    // Adding and clearing clamp like setNum; the geometry and colour setters take effect.
    KXBadgeNumToolTip badge(nullptr);
    badge.addNum(5);
    EXPECT_EQ(badge.num(), 5);
    badge.addNum(200);
    EXPECT_EQ(badge.num(), 100);
    EXPECT_EQ(badge.width(), 21);
    badge.addNum(-30);
    EXPECT_EQ(badge.num(), 70);
    EXPECT_EQ(badge.width(), 16);
    badge.addNum(-500);
    EXPECT_EQ(badge.num(), 0);
    badge.setNum(40);
    badge.clearNum();
    EXPECT_EQ(badge.num(), 0);
    EXPECT_EQ(badge.width(), 16);

    // Height, padding and digit width size the widget; the colours paint the pill.
    badge.setBadgeHeight(16);
    EXPECT_EQ(badge.height(), 18);
    badge.setPadding(3);
    badge.setDigitWidth(7);
    badge.setNum(8);
    EXPECT_EQ(badge.width(), 7 + 6 + 2);
    badge.setRadius(2);
    badge.setBadgeColor(QColor(0x00, 0x80, 0x00));
    badge.setNumColor(QColor(0x00, 0x00, 0xFF));
    badge.setNumPixelSize(12);
    QFont font(QStringLiteral("Arial"));
    font.setPixelSize(8);
    font.setWeight(63);
    badge.setNumFont(font);
    const QImage shot = testenv::grabWidget(&badge);
    EXPECT_TRUE(testenv::hasColorAt(shot, QPoint(2, 9), QColor(0x00, 0x80, 0x00), 8));
    EXPECT_TRUE(testenv::hasColorAt(shot, QPoint(13, 9), QColor(0x00, 0x80, 0x00), 8));
    EXPECT_EQ(testenv::colorShare(shot, QRect(0, 0, 15, 18), kBadgeRed, 8), 0.0);
}

// A badge button of the given size on a flat background (dark where the badge's red and its
// white label must both stand out).
struct BadgeButton {
    BadgeButton(int w, int h, const QString& background = QStringLiteral("#FFFFFF"))
        : button(nullptr) {
        button.setStyleSheet(
            QStringLiteral("QPushButton{background: %1; border: none;}").arg(background));
        button.resize(w, h);
    }
    KXBadgeButton button;
};
const QColor kDark(0x20, 0x20, 0x20);

TEST(KitPaintedTest, BadgeButtonDefaultEllipseSitsTopRight) {
    // Ellipse x = max(width - 6c - 6, 0), y 2, 12 px high; on a button narrower than 6c + 6
    // it starts at x 0 and is as wide as the button.
    struct Case {
        int width;
        int num;
        int left;
        int ellipseWidth;
    };
    const std::vector<Case> cases = {
        {100, 5, 88, 12}, {100, 42, 82, 18}, {100, 100, 76, 24}, {10, 5, 0, 10}, {20, 100, 0, 20}};
    for (const Case& c : cases) {
        BadgeButton b(c.width, 30, kDark.name());
        b.button.setBadgeNum(c.num);
        const QImage shot = testenv::grabWidget(&b.button);
        if (c.width == 10) {
            testenv::saveShot(shot, QStringLiteral("narrow"));
        }
        // The ellipse's middle row (y 8) is red or the white label (full red channel, equal
        // green and blue) from its left end to its right end; the button shows around it.
        EXPECT_TRUE(testenv::hasColorAt(shot, QPoint(c.left + 1, 8), kDefaultRed, 24))
            << c.width << "/" << c.num;
        for (int x = c.left + 1; x <= c.left + c.ellipseWidth - 2; ++x) {
            const QColor at = testenv::colorAt(shot, QPoint(x, 8));
            EXPECT_TRUE(at.red() == 255 && at.green() == at.blue() && at.green() >= 60)
                << c.width << "/" << c.num << " x " << x << " " << at.name().toStdString();
        }
        if (c.left > 1) {
            EXPECT_TRUE(testenv::hasColorAt(shot, QPoint(c.left - 2, 8), kDark))
                << c.width << "/" << c.num;
        }
        // Nothing below the ellipse.
        EXPECT_EQ(testenv::colorShare(shot, QRect(0, 16, c.width, 14), kDark), 1.0)
            << c.width << "/" << c.num;
    }
}

TEST(KitPaintedTest, BadgeButtonClampsAndStillClicks) {
    // The badge number stays within 0 to 100 and the button still reports its clicks.
    BadgeButton b(10, 30);
    b.button.show();
    QSignalSpy clicks(&b.button, &QPushButton::clicked);
    b.button.setBadgeNum(3);
    QTest::mouseClick(&b.button, Qt::LeftButton, Qt::NoModifier, QPoint(5, 8));
    EXPECT_EQ(clicks.count(), 1);

    b.button.setBadgeNum(150);
    EXPECT_EQ(b.button.badgeNum(), 100);
    b.button.addBadgeNum(-1);
    EXPECT_EQ(b.button.badgeNum(), 99);
    b.button.addBadgeNum(5);
    EXPECT_EQ(b.button.badgeNum(), 100);
    b.button.setBadgeNum(-3);
    EXPECT_EQ(b.button.badgeNum(), 0);
    // At 0 no badge: the button's own white only.
    EXPECT_EQ(testenv::colorShare(testenv::grabWidget(&b.button), QRect(0, 0, 10, 30), kWhite),
              1.0);
    b.button.addBadgeNum(4);
    b.button.clearBadgeNum();
    EXPECT_EQ(b.button.badgeNum(), 0);
}

TEST(KitPaintedTest, BadgeButtonCustomLookDrawsItsPill) {
    // The message centre's look: a pill at (75, 4), 10 px high, c * 5 + 4 px wide.
    BadgeButton b(120, 40);
    QFont font;
    font.setPixelSize(8);
    b.button.setBadgeStyle(true, 10, 2, 5, 4, 75, 4, font, kWhite, kBadgeRed);
    b.button.setBadgeNum(42);
    const QImage shot = testenv::grabWidget(&b.button);
    testenv::saveShot(shot);
    EXPECT_TRUE(testenv::hasColorAt(shot, QPoint(76, 9), kBadgeRed, 8));
    EXPECT_TRUE(testenv::hasColorAt(shot, QPoint(75 + 14 - 2, 9), kBadgeRed, 8));
    EXPECT_TRUE(testenv::hasColorAt(shot, QPoint(75 + 14 + 1, 9), kWhite, 0));
    EXPECT_TRUE(testenv::hasColorAt(shot, QPoint(80, 16), kWhite, 0));
    // No default ellipse at the top-right corner.
    EXPECT_EQ(testenv::colorShare(shot, QRect(100, 2, 20, 12), kDefaultRed, 24), 0.0);
    // The label in white inside the pill.
    EXPECT_GT(testenv::colorShare(shot, QRect(77, 5, 10, 8), kWhite, 90), 0.0);
}

// The background text on a white 800 x 100 widget.
struct BackgroundText {
    BackgroundText() : widget(nullptr) {
        widget.setStyleSheet(QStringLiteral("background-color: #FFFFFF;"));
        widget.resize(800, 100);
        widget.setText(QStringLiteral("No messages"));
        widget.setPixelSize(12);
        widget.setTextColor(QColor(0x99, 0x99, 0x99));
        widget.setTextTop(66);
    }
    KXBackgroundTextWidget widget;
};

TEST(KitPaintedTest, BackgroundTextHiddenDrawsNothingEvenWithTheLine) {
    // With the text hidden neither the text nor the divider is drawn.
    BackgroundText hint;
    hint.widget.setLineVisible(true);
    const QImage shot = testenv::grabWidget(&hint.widget);
    EXPECT_EQ(testenv::colorShare(shot, QRect(0, 0, 800, 100), kWhite), 1.0);
}

TEST(KitPaintedTest, BackgroundTextIsCentredOnItsBaselineWithTheDivider) {
    BackgroundText hint;
    hint.widget.setTextVisible(true);
    hint.widget.setLineVisible(true);
    const QImage shot = testenv::grabWidget(&hint.widget);
    testenv::saveShot(shot);
    // The divider runs from (16, 99) to (784, 99) and no further.
    EXPECT_TRUE(testenv::hasColorAt(shot, QPoint(16, 99), kDivider));
    EXPECT_TRUE(testenv::hasColorAt(shot, QPoint(784, 99), kDivider));
    EXPECT_EQ(testenv::colorShare(shot, QRect(16, 99, 769, 1), kDivider), 1.0);
    EXPECT_TRUE(testenv::hasColorAt(shot, QPoint(15, 99), kWhite));
    EXPECT_TRUE(testenv::hasColorAt(shot, QPoint(785, 99), kWhite));
    // The text sits above its baseline at y 66, centred: ink only between x and x + w.
    QFont font;
    font.setPixelSize(12);
    const int w = QFontMetrics(font).horizontalAdvance(QStringLiteral("No messages"));
    const int x = static_cast<int>((800 - w) * 0.5);
    EXPECT_LT(testenv::colorShare(shot, QRect(x, 52, w, 15), kWhite), 0.95);
    EXPECT_EQ(testenv::colorShare(shot, QRect(0, 0, x - 1, 99), kWhite), 1.0);
    EXPECT_EQ(testenv::colorShare(shot, QRect(x + w + 2, 0, 800 - x - w - 2, 99), kWhite), 1.0);
    EXPECT_EQ(testenv::colorShare(shot, QRect(0, 69, 800, 30), kWhite), 1.0);
    EXPECT_GT(testenv::colorShare(shot, QRect(x, 52, w, 15), QColor(0x99, 0x99, 0x99), 12), 0.0);

    // Without the line only the text; a font of its own replaces the pixel size.
    hint.widget.setLineVisible(false);
    QFont big;
    big.setPixelSize(30);
    hint.widget.setTextFont(big);
    const QImage noLine = testenv::grabWidget(&hint.widget);
    EXPECT_EQ(testenv::colorShare(noLine, QRect(0, 99, 800, 1), kWhite), 1.0);
    const int bigWidth = QFontMetrics(big).horizontalAdvance(QStringLiteral("No messages"));
    const int bigX = static_cast<int>((800 - bigWidth) * 0.5);
    EXPECT_EQ(testenv::colorShare(noLine, QRect(0, 0, bigX - 1, 100), kWhite), 1.0);
    EXPECT_LT(testenv::colorShare(noLine, QRect(bigX, 40, bigWidth, 27), kWhite), 0.95);
    EXPECT_LT(testenv::colorShare(noLine, QRect(bigX, 40, 20, 27), kWhite), 1.0);
}

TEST(KitPaintedTest, RadioButtonPaintsAsAPushButton) {
    // The same pixels as a checkable push button of the same text, size and state.
    for (const bool checked : {false, true}) {
        QWidget host;
        KXRadioButton radio(&host);
        QPushButton push(&host);
        for (QAbstractButton* b :
             {static_cast<QAbstractButton*>(&radio), static_cast<QAbstractButton*>(&push)}) {
            b->setText(QStringLiteral("1x1"));
            b->resize(90, 30);
            b->setCheckable(true);
            b->setChecked(checked);
        }
        const QImage radioShot = testenv::grabWidget(&radio);
        testenv::saveShot(radioShot,
                          checked ? QStringLiteral("checked") : QStringLiteral("unchecked"));
        EXPECT_EQ(radioShot, testenv::grabWidget(&push)) << checked;
        // A plain radio button looks different.
        QRadioButton plain(&host);
        plain.setText(QStringLiteral("1x1"));
        plain.resize(90, 30);
        plain.setChecked(checked);
        EXPECT_NE(radioShot, testenv::grabWidget(&plain)) << checked;
    }
}

TEST(KitPaintedTest, RadioButtonClickChecksItAndStyleSheetsSeeItChecked) {
    // Clicks and the keyboard check it exclusively; style sheets match it as a checked
    // QRadioButton.
    QWidget host;
    host.setStyleSheet(
        QStringLiteral("QRadioButton{background: #FFFFFF; border: none;}"
                       "QRadioButton:checked{background: #1785E6;}"));
    KXRadioButton first(&host);
    KXRadioButton second(&host);
    first.setText(QStringLiteral("One"));
    second.setText(QStringLiteral("Two"));
    first.setGeometry(0, 0, 120, 32);
    second.setGeometry(130, 0, 120, 32);
    host.resize(260, 40);
    host.show();
    first.setChecked(true);

    // A click in the middle of the second checks it and unchecks the first.
    QSignalSpy toggles(&second, &QAbstractButton::toggled);
    QTest::mouseClick(&second, Qt::LeftButton, Qt::NoModifier, second.rect().center());
    EXPECT_TRUE(second.isChecked());
    EXPECT_FALSE(first.isChecked());
    EXPECT_EQ(toggles.count(), 1);
    // Another click on the checked one keeps it checked.
    QTest::mouseClick(&second, Qt::LeftButton, Qt::NoModifier, QPoint(110, 28));
    EXPECT_TRUE(second.isChecked());
    // The keyboard's space checks too.
    QTest::keyClick(&first, Qt::Key_Space);
    EXPECT_TRUE(first.isChecked());
    EXPECT_FALSE(second.isChecked());

    // The style sheet's :checked rule paints the checked one.
    const QImage checkedShot = testenv::grabWidget(&first);
    const QImage plainShot = testenv::grabWidget(&second);
    testenv::saveShot(checkedShot, QStringLiteral("checked"));
    EXPECT_TRUE(testenv::hasColorAt(checkedShot, QPoint(4, 4), QColor(0x17, 0x85, 0xE6)));
    EXPECT_TRUE(testenv::hasColorAt(plainShot, QPoint(4, 4), kWhite));
}

// Counts the events of one type that reach an object.
class EventCounter : public QObject {
public:
    explicit EventCounter(int type) : m_type(type) {}
    int count = 0;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == m_type) {
            ++count;
        }
        return QObject::eventFilter(watched, event);
    }

private:
    int m_type;
};

TEST(KitPaintedTest, SliderJumpsToThePressAndReportsIt) {
    // Each press sets the value under the pointer, reports it and tells the parent.
    QWidget parent;
    EventCounter presses(1001);
    parent.installEventFilter(&presses);
    KXSlider slider(&parent);
    slider.setOrientation(Qt::Horizontal);
    slider.setRange(0, 100);
    slider.setGeometry(0, 0, 200, 20);
    parent.resize(220, 40);
    parent.show();
    QSignalSpy reports(&slider, &KXSlider::signalKXSliderPress);
    const auto press = [&](int x) {
        QTest::mousePress(&slider, Qt::LeftButton, Qt::NoModifier, QPoint(x, 10));
        QTest::mouseRelease(&slider, Qt::LeftButton, Qt::NoModifier, QPoint(x, 10));
    };
    // x 0 → minimum; x = width (a synthesised press on the right edge) → maximum; 50 of 200
    // → 25; 3 of 200 → 1.5 rounds half up to 2.
    struct Case {
        int x;
        int value;
    };
    const std::vector<Case> cases = {{0, 0}, {200, 100}, {50, 25}, {3, 2}, {-40, 0}, {260, 100}};
    int expectedPresses = 0;
    for (const Case& c : cases) {
        reports.clear();
        press(c.x);
        ++expectedPresses;
        EXPECT_EQ(slider.value(), c.value) << c.x;
        ASSERT_EQ(reports.count(), 1) << c.x;
        EXPECT_EQ(reports.at(0).at(0).toInt(), c.value) << c.x;
        EXPECT_EQ(presses.count, expectedPresses) << c.x;
    }
    // Pressing the same place again reports the same value again.
    reports.clear();
    press(200);
    press(200);
    ASSERT_EQ(reports.count(), 2);
    EXPECT_EQ(reports.at(1).at(0).toInt(), 100);

    // Another range: half way between 10 and 20.
    slider.setRange(10, 20);
    reports.clear();
    press(100);
    EXPECT_EQ(slider.value(), 15);
    ASSERT_EQ(reports.count(), 1);
    EXPECT_EQ(reports.at(0).at(0).toInt(), 15);

    // The wheel moves the slider but is no press.
    reports.clear();
    const int before = slider.value();
    QWheelEvent wheel(QPointF(50, 10), slider.mapToGlobal(QPoint(50, 10)), QPoint(), QPoint(0, 120),
                      Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(&slider, &wheel);
    EXPECT_NE(slider.value(), before);
    EXPECT_TRUE(reports.isEmpty());
}

TEST(KitPaintedTest, SliderWithoutParentStillReports) {
    // A slider without a parent reports its presses all the same.
    KXSlider slider(nullptr);
    slider.setOrientation(Qt::Horizontal);
    slider.setRange(0, 10);
    slider.resize(100, 20);
    QSignalSpy reports(&slider, &KXSlider::signalKXSliderPress);
    QTest::mousePress(&slider, Qt::LeftButton, Qt::NoModifier, QPoint(70, 10));
    QTest::mouseRelease(&slider, Qt::LeftButton, Qt::NoModifier, QPoint(70, 10));
    ASSERT_EQ(reports.count(), 1);
    EXPECT_EQ(reports.at(0).at(0).toInt(), 7);
}

TEST(KitPaintedTest, SliderDeletedByItsReceiverSendsNothingMore) {
    // A receiver that deletes the slider: the parent gets no press event afterwards.
    QWidget parent;
    EventCounter presses(1001);
    parent.installEventFilter(&presses);
    auto* slider = new KXSlider(&parent);
    slider->setOrientation(Qt::Horizontal);
    slider->resize(100, 20);
    QObject::connect(slider, &KXSlider::signalKXSliderPress, slider, [slider] { delete slider; });
    QTest::mousePress(slider, Qt::LeftButton, Qt::NoModifier, QPoint(30, 10));
    EXPECT_TRUE(parent.findChildren<KXSlider*>().isEmpty());
    EXPECT_EQ(presses.count, 0);
}

}  // namespace
