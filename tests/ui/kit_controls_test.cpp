// The small controls offscreen: loading button, slider edit, progress pie and switch.
#include <QLineEdit>
#include <QSignalSpy>
#include <QSlider>
#include <QTest>
#include <QTimer>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include "support/qt_screenshots.h"
#include "ui/kit/kxloadingbutton.h"
#include "ui/kit/kxprogresspie.h"
#include "ui/kit/kxslideredit.h"
#include "ui/kit/kxswitchcontrol.h"
#include "tests/ui/client_resources.h"

namespace {

TEST(KitControlsTest, LoadingButtonTurnsTwelveFrames) {
    initClientResources();
    KXLoadingButton button(nullptr);
    button.setLoadingPixmap(QStringLiteral(":/ZorvaUtility/Resources/refresh_loading_all.png"));
    button.setLoading(true, true, true);
    EXPECT_FALSE(button.isEnabled());
    EXPECT_TRUE(button.frameTimer()->isActive());
    EXPECT_EQ(button.frameTimer()->interval(), 166);
    QMetaObject::invokeMethod(&button, "slotTimeOut");
    QMetaObject::invokeMethod(&button, "slotTimeOut");
    EXPECT_EQ(button.frameIndex(), 2);
    // A second start keeps the frame.
    button.setLoading(true, true, true);
    EXPECT_EQ(button.frameIndex(), 2);
    for (int i = 0; i < 10; ++i) {
        QMetaObject::invokeMethod(&button, "slotTimeOut");
    }
    EXPECT_EQ(button.frameIndex(), 0);
    EXPECT_EQ(button.frameTimer()->interval(), 166);
    button.setLoading(false, true, true);
    EXPECT_TRUE(button.isEnabled());
    EXPECT_FALSE(button.frameTimer()->isActive());
}

TEST(KitControlsTest, SliderEditReportsOncePerGesture) {
    KXSliderEdit edit(nullptr);
    edit.setRange(0, 100, QStringLiteral("^([0-9]|[0-9]\\d|100)$"));
    edit.resize(164, 32);
    edit.show();
    QSignalSpy stops(&edit, &KXSliderEdit::signalValueChangedStop);
    QLineEdit* box = edit.lineEdit();
    QSlider* slider = edit.slider();

    // The validator refuses 150; clearing the box sets 0.
    box->clear();
    EXPECT_EQ(edit.value(), 0);
    QTest::keyClicks(box, QStringLiteral("150"));
    EXPECT_EQ(box->text(), QStringLiteral("15"));
    EXPECT_EQ(edit.value(), 15);

    // The wheel changes nothing.
    edit.setValue(40);
    QWheelEvent wheel(QPointF(10, 5), slider->mapToGlobal(QPoint(10, 5)), QPoint(), QPoint(0, 120),
                      Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(slider, &wheel);
    EXPECT_EQ(edit.value(), 40);

    // A click on the groove moves the value there and reports once.
    stops.clear();
    QTest::mouseClick(slider, Qt::LeftButton, Qt::NoModifier,
                      QPoint(slider->width() * 3 / 4, slider->height() / 2));
    EXPECT_EQ(stops.count(), 1);
    EXPECT_EQ(edit.value(), static_cast<int>(100.0 * (slider->width() * 3 / 4) / slider->width()));

    // A drag reports once, on release.
    stops.clear();
    edit.setValue(50);
    const QPoint handle(slider->width() / 2, slider->height() / 2);
    QTest::mousePress(slider, Qt::LeftButton, Qt::NoModifier, handle);
    for (int dx = 4; dx <= 20; dx += 4) {
        QMouseEvent move(QEvent::MouseMove, handle + QPoint(dx, 0), Qt::LeftButton, Qt::LeftButton,
                         Qt::NoModifier);
        QCoreApplication::sendEvent(slider, &move);
    }
    EXPECT_EQ(stops.count(), 0);
    QTest::mouseRelease(slider, Qt::LeftButton, Qt::NoModifier, handle + QPoint(20, 0));
    EXPECT_EQ(stops.count(), 1);

    // Editing finished in the box reports a change once.
    stops.clear();
    box->setText(QStringLiteral("77"));
    emit box->editingFinished();
    emit box->editingFinished();
    EXPECT_EQ(stops.count(), 1);
    EXPECT_EQ(edit.value(), 77);
}

TEST(KitControlsTest, ProgressPieColours) {
    // 0 % leaves the inner circle in the remainder colour, 100 % fills it with progress; the
    // rim keeps the disc colour.
    const QColor disc(0x66, 0x66, 0x66);
    const QColor progress(0x17, 0x85, 0xE6);
    const QColor remainder(0xE6, 0xE6, 0xE6);
    for (const double value : {0.0, 100.0}) {
        KXProgressPie pie(nullptr);
        pie.resize(200, 200);
        pie.setColors(disc, progress, remainder);
        pie.setRange(0, 100);
        pie.setProgress(value);
        const QImage shot = testenv::grabWidget(&pie);
        testenv::saveShot(shot, QString::number(value));
        const QColor inner = value == 0.0 ? remainder : progress;
        for (const QPoint p : {QPoint(100, 20), QPoint(100, 180), QPoint(30, 100), QPoint(170, 100),
                               QPoint(60, 60), QPoint(140, 140)}) {
            EXPECT_TRUE(testenv::hasColorAt(shot, p, inner, 2)) << value;
        }
        EXPECT_TRUE(testenv::hasColorAt(shot, QPoint(100, 5), disc, 2)) << value;
    }
    // Half: the left half (from twelve o'clock clockwise a half turn is the right side) holds
    // the remainder only on one side.
    KXProgressPie half(nullptr);
    half.resize(200, 200);
    half.setColors(disc, progress, remainder);
    half.setProgress(50);
    const QImage shot = testenv::grabWidget(&half);
    testenv::saveShot(shot, QStringLiteral("50"));
    const QColor left = testenv::colorAt(shot, QPoint(40, 100));
    const QColor right = testenv::colorAt(shot, QPoint(160, 100));
    EXPECT_NE(left, right);
}

TEST(KitControlsTest, SwitchClicksDragsAndSetChecked) {
    KXSwitchControl control(nullptr);
    control.resize(48, 24);
    control.show();
    QSignalSpy changes(&control, &KXSwitchControl::signalCheckedChanged);

    control.setChecked(true);
    control.setChecked(false);
    EXPECT_EQ(changes.count(), 0);

    // A click toggles and reports.
    QTest::mouseClick(&control, Qt::LeftButton, Qt::NoModifier, QPoint(12, 12));
    ASSERT_EQ(changes.count(), 1);
    EXPECT_TRUE(changes.takeFirst().at(0).toBool());
    EXPECT_TRUE(control.isChecked());

    // A drag of less than half keeps the state and reports nothing.
    QTest::mousePress(&control, Qt::LeftButton, Qt::NoModifier, QPoint(36, 12));
    QMouseEvent move(QEvent::MouseMove, QPoint(30, 12), Qt::LeftButton, Qt::LeftButton,
                     Qt::NoModifier);
    QCoreApplication::sendEvent(&control, &move);
    QTest::mouseRelease(&control, Qt::LeftButton, Qt::NoModifier, QPoint(30, 12));
    EXPECT_EQ(changes.count(), 0);
    EXPECT_TRUE(control.isChecked());

    // A drag past the middle turns it off.
    QTest::mousePress(&control, Qt::LeftButton, Qt::NoModifier, QPoint(36, 12));
    QMouseEvent far(QEvent::MouseMove, QPoint(8, 12), Qt::LeftButton, Qt::LeftButton,
                    Qt::NoModifier);
    QCoreApplication::sendEvent(&control, &far);
    QTest::mouseRelease(&control, Qt::LeftButton, Qt::NoModifier, QPoint(8, 12));
    ASSERT_EQ(changes.count(), 1);
    EXPECT_FALSE(changes.takeFirst().at(0).toBool());
    EXPECT_FALSE(control.isChecked());

    // The thumb sits left when off and right when on, in the track colours.
    const QImage off = testenv::grabWidget(&control);
    control.setChecked(true);
    const QImage on = testenv::grabWidget(&control);
    testenv::saveShot(on, QStringLiteral("on"));
    EXPECT_TRUE(testenv::hasColorAt(off, QPoint(12, 12), QColor(255, 255, 255), 2));
    EXPECT_TRUE(testenv::hasColorAt(off, QPoint(36, 12), QColor(156, 158, 160), 2));
    EXPECT_TRUE(testenv::hasColorAt(on, QPoint(36, 12), QColor(255, 255, 255), 2));
    EXPECT_TRUE(testenv::hasColorAt(on, QPoint(12, 12), QColor(95, 198, 229), 2));
}

}  // namespace
