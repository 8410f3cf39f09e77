// The main window on a screen smaller than its minimum (900x700, no panel).
#include <QTest>

#include <gtest/gtest.h>

#include "support/qt_screenshots.h"
#include "ui/mainwindow/zorvamainwindow.h"

namespace {

TEST(MainWindowSmallScreenTest, OpensAtNinetyPercentOfTheScreen) {
    // Width and height below the minimum become 90 % of the available area, minimum included.
    ZorvaMainWindow window;
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    QTest::qWait(300);
    testenv::saveShot(testenv::grabScreen());
    EXPECT_EQ(window.size(), QSize(810, 630));
    EXPECT_EQ(window.minimumSize(), QSize(810, 630));
}

}  // namespace
