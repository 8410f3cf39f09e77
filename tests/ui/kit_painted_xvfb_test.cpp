// The painted small widgets and the volume widgets on a real X server: one window that holds
// each in its main states, kept as screenshots for review.
#include <QCheckBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QSlider>
#include <QTest>

#include <gtest/gtest.h>

#include "support/qt_screenshots.h"
#include "tests/ui/client_resources.h"
#include "ui/kit/kxbackgroundtextwidget.h"
#include "ui/kit/kxbadgebutton.h"
#include "ui/kit/kxbadgenumtooltip.h"
#include "ui/kit/kxradiobutton.h"
#include "ui/kit/kxslider.h"
#include "ui/kit/kxvolumeindicatorwidget.h"
#include "ui/kit/kxvolumesettingwidget.h"

namespace {

const QColor kSliderBlue(0x18, 0x88, 0xFF);

QImage grabOnScreen(QWidget* widget) {
    const QPoint origin = widget->mapToGlobal(QPoint(0, 0));
    return testenv::grabScreen().copy(QRect(origin, widget->size()));
}

TEST(KitPaintedXvfbTest, BadgesIndicatorsRadioSliderAndHint) {
    // Badges, indicators, radio buttons, slider and hint as the X server shows them.
    initClientResources();
    QWidget window;
    window.setStyleSheet(QStringLiteral("QWidget#board{background: #FFFFFF;}"));
    window.setObjectName(QStringLiteral("board"));
    window.setAttribute(Qt::WA_StyledBackground);
    auto* grid = new QGridLayout(&window);

    // Tool-tip badges at 0, 9 and 99+, each after its caption.
    const int numbers[] = {0, 9, 150};
    KXBadgeNumToolTip* badges[3] = {};
    for (int i = 0; i < 3; ++i) {
        auto* cell = new QWidget(&window);
        auto* row = new QHBoxLayout(cell);
        row->setContentsMargins(0, 0, 0, 0);
        row->addWidget(new QLabel(QStringLiteral("badge %1").arg(numbers[i]), cell));
        badges[i] = new KXBadgeNumToolTip(cell);
        badges[i]->setNum(12);
        badges[i]->setNum(numbers[i]);
        row->addWidget(badges[i]);
        row->addStretch();
        grid->addWidget(cell, 0, 2 * i, 1, 2);
    }
    // Badge buttons: the default look at 9 and 99+, the custom look at 12.
    auto* nine = new KXBadgeButton(&window);
    nine->setText(QStringLiteral("Folder"));
    nine->setFixedSize(90, 32);
    grid->addWidget(nine, 1, 0, 1, 2);
    auto* many = new KXBadgeButton(&window);
    many->setText(QStringLiteral("Folder"));
    many->setFixedSize(90, 32);
    grid->addWidget(many, 1, 2, 1, 2);
    auto* custom = new KXBadgeButton(&window);
    custom->setText(QStringLiteral("Alarms"));
    custom->setFixedSize(100, 32);
    QFont font;
    font.setPixelSize(8);
    custom->setBadgeStyle(true, 10, 2, 5, 4, 75, 4, font, QColor(0xFF, 0xFF, 0xFF),
                          QColor(0xEB, 0x5E, 0x54));
    grid->addWidget(custom, 1, 4, 1, 2);

    // The talk level as 5 segments at 50 and the call level as a bar at 37.
    auto* segments = new KXVolumeIndicatorWidget(&window);
    KXVolumeIndicatorStyle talk;
    talk.kind = KXVolumeIndicatorWidget::kKindSegments;
    talk.fillColor = QColor(0x00, 0x8A, 0xFF);
    talk.backColor = QColor(0xD9, 0xD9, 0xD9);
    talk.segmentCount = 5;
    segments->setStyle(talk);
    segments->setVolume(50);
    segments->setFixedSize(100, 12);
    grid->addWidget(segments, 2, 0, 1, 3);
    auto* barWidget = new KXVolumeIndicatorWidget(&window);
    KXVolumeIndicatorStyle call;
    call.kind = KXVolumeIndicatorWidget::kKindBar;
    call.fillColor = QColor(0x17, 0x85, 0xE6);
    call.backColor = QColor(0xD9, 0xD9, 0xD9);
    barWidget->setStyle(call);
    barWidget->setVolume(37);
    barWidget->setFixedSize(150, 8);
    grid->addWidget(barWidget, 2, 3, 1, 3);

    // Two radio buttons drawn as push buttons, the second checked; a slider at 40.
    auto* one = new KXRadioButton(&window);
    one->setText(QStringLiteral("1 x 1"));
    one->setFixedSize(90, 30);
    auto* four = new KXRadioButton(&window);
    four->setText(QStringLiteral("2 x 2"));
    four->setFixedSize(90, 30);
    four->setChecked(true);
    grid->addWidget(one, 3, 0, 1, 2);
    grid->addWidget(four, 3, 2, 1, 2);
    auto* slider = new KXSlider(&window);
    slider->setOrientation(Qt::Horizontal);
    slider->setRange(0, 100);
    slider->setValue(40);
    slider->setFixedWidth(160);
    grid->addWidget(slider, 3, 4, 1, 2);

    // The empty-list hint with its divider.
    auto* hint = new KXBackgroundTextWidget(&window);
    hint->setStyleSheet(QStringLiteral("background-color: #F5F5F5;"));
    hint->setFixedSize(800, 100);
    hint->setText(QStringLiteral("No messages"));
    hint->setPixelSize(12);
    hint->setTextColor(QColor(0x99, 0x99, 0x99));
    hint->setTextTop(66);
    hint->setTextVisible(true);
    hint->setLineVisible(true);
    grid->addWidget(hint, 4, 0, 1, 6);

    window.move(40, 40);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    nine->setBadgeNum(9);
    many->setBadgeNum(150);
    custom->setBadgeNum(12);
    QTest::qWait(100);

    const QImage screen = testenv::grabScreen();
    testenv::saveShot(screen.copy(QRect(window.pos(), window.frameGeometry().size())));
    // On screen too: the talk level's first three segments lit, the bar's fill 55 px wide.
    const QImage talkShot = grabOnScreen(segments);
    for (int i = 0; i < 5; ++i) {
        EXPECT_TRUE(testenv::hasColorAt(talkShot, QPoint(20 * i + 5, 6),
                                        i <= 2 ? talk.fillColor : talk.backColor))
            << i;
    }
    const QImage barShot = grabOnScreen(barWidget);
    EXPECT_TRUE(testenv::hasColorAt(barShot, QPoint(54, 4), call.fillColor));
    EXPECT_TRUE(testenv::hasColorAt(barShot, QPoint(55, 4), call.backColor));
    // The badge at 0 shows the board behind it and keeps its two-digit width; the one at 99+
    // is 21 px wide.
    EXPECT_EQ(badges[0]->width(), 16);
    EXPECT_EQ(
        testenv::colorShare(grabOnScreen(badges[0]), QRect(0, 0, 16, 12), QColor(0xFF, 0xFF, 0xFF)),
        1.0);
    EXPECT_EQ(badges[2]->width(), 21);
    EXPECT_GT(testenv::colorShare(grabOnScreen(badges[2]), QRect(0, 0, 21, 12),
                                  QColor(0xEB, 0x5E, 0x54), 8),
              0.3);
}

TEST(KitPaintedXvfbTest, VolumePopupMutedAndAtSeven) {
    // The volume popup at 7 and muted, on the X server.
    initClientResources();
    KXVolumeSettingWidget popup(nullptr);
    popup.move(300, 200);
    popup.setVolume(7);
    popup.showAndActivate();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&popup));
    QTest::qWait(100);
    const QImage atSeven = grabOnScreen(&popup);
    testenv::saveShot(atSeven, QStringLiteral("7"));
    // The white panel in its grey border; the part before the handle in blue.
    EXPECT_TRUE(testenv::hasColorAt(atSeven, QPoint(0, 24), QColor(0xCC, 0xCC, 0xCC)));
    EXPECT_TRUE(testenv::hasColorAt(atSeven, QPoint(5, 5), QColor(0xFF, 0xFF, 0xFF)));
    // The groove left of the handle (which sits near x 143 at 7) is blue.
    const QRect grooveLeft(75, 20, 50, 8);
    EXPECT_GT(testenv::colorShare(atSeven, grooveLeft, kSliderBlue, 40), 0.2);

    // Muted by a click on the box: the handle goes to the left end and the groove is grey.
    auto* box = popup.findChild<QCheckBox*>(QStringLiteral("checkBoxVolume"));
    ASSERT_NE(box, nullptr);
    QTest::mouseClick(box, Qt::LeftButton, Qt::NoModifier, box->rect().center());
    ASSERT_TRUE(box->isChecked());
    QTest::qWait(100);
    const QImage muted = grabOnScreen(&popup);
    testenv::saveShot(muted, QStringLiteral("muted"));
    EXPECT_EQ(testenv::colorShare(muted, grooveLeft, kSliderBlue, 40), 0.0);
    EXPECT_GT(testenv::colorShare(muted, grooveLeft, QColor(0xCC, 0xCC, 0xCC), 8), 0.2);
}

}  // namespace
