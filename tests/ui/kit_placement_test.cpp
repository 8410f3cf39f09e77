// Dialog placement on a 1920x1080 X server without a window manager, so that nothing but the
// dialog itself places it.
#include <QGuiApplication>
#include <QScreen>
#include <QTest>

#include <gtest/gtest.h>

#include "tests/ui/xdotool_drive.h"
#include "ui/kit/kxbasedialog.h"

namespace {

TEST(KitPlacementTest, DialogCentresOverItsParent) {
    QWidget parent;
    parent.setGeometry(200, 150, 800, 600);
    parent.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&parent));
    const QRect area = parent.screen()->availableGeometry();
    ASSERT_EQ(area, QRect(0, 0, 1920, 1080));

    // Centred over the parent on show, and again after every resize.
    KXBaseDialog dialog(&parent);
    dialog.resize(300, 200);
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    const QPoint parentOrigin = parent.mapToGlobal(QPoint(0, 0));
    EXPECT_EQ(dialog.pos(), parentOrigin + QPoint(250, 200));
    dialog.resize(500, 300);
    EXPECT_TRUE(uidrive::waitUntil([&] { return dialog.pos() == parentOrigin + QPoint(150, 150); }))
        << dialog.pos().x() << "," << dialog.pos().y();

    // Larger than the screen: its top-left corner at the available area's.
    KXBaseDialog huge(&parent);
    huge.resize(2000, 2000);
    huge.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&huge));
    EXPECT_EQ(huge.pos(), area.topLeft());

    // Near the screen's right edge: kept inside.
    parent.move(1700, 150);
    ASSERT_TRUE(uidrive::waitUntil([&] { return parent.pos() == QPoint(1700, 150); }));
    dialog.resize(320, 200);
    EXPECT_TRUE(uidrive::waitUntil([&] { return dialog.pos().x() == 1920 - 1 - 320; }))
        << dialog.pos().x();

    // Without a parent nothing moves it.
    KXBaseDialog alone(nullptr);
    alone.setGeometry(123, 45, 300, 200);
    alone.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&alone));
    alone.resize(310, 210);
    QTest::qWait(200);
    EXPECT_EQ(alone.pos(), QPoint(123, 45));
}

}  // namespace
