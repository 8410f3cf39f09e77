// Titled dialogs on an X server with openbox: a left drag on the title bar moves the window, a
// right drag or a drag below the title bar does not.
#include <QApplication>
#include <QTest>

#include <gtest/gtest.h>

#include "support/qt_screenshots.h"
#include "tests/ui/xdotool_drive.h"
#include "ui/kit/kxtitlestyledialog.h"
#include "ui/kit/zorvatitledialogtextwidget.h"
#include "tests/ui/client_resources.h"

namespace {

TEST(KitWmTest, TitleBarDragMovesTheDialog) {
    // As the program does: every widget a native window.
    QCoreApplication::setAttribute(Qt::AA_NativeWindows, true);
    initClientResources();
    KXTitleStyleDialog dialog(nullptr);
    auto* content = new ZorvaTitleDialogTextWidget;
    content->setText(QStringLiteral("拖动标题栏移动窗口"));
    dialog.setContentWidget(content);
    dialog.setTitle(QStringLiteral("提示"));
    dialog.move(300, 200);
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    QTest::qWait(300);
    testenv::saveShot(testenv::grabScreen(), QStringLiteral("opened"));

    // Inside the 5-pixel shadow margin, in the 40-pixel title bar, left of the close button.
    const QPoint start = dialog.frameGeometry().topLeft();
    const QPoint title = start + QPoint(150, 5 + 20);
    uidrive::drag(title, title + QPoint(140, 90));
    ASSERT_TRUE(uidrive::waitUntil([&] { return dialog.frameGeometry().topLeft() != start; }));
    EXPECT_TRUE(uidrive::waitUntil([&] {
        return dialog.frameGeometry().topLeft() == start + QPoint(140, 90);
    })) << dialog.frameGeometry().x()
        << "," << dialog.frameGeometry().y();
    testenv::saveShot(testenv::grabScreen(), QStringLiteral("moved"));

    // A right drag on the title bar and a left drag on the content leave it in place.
    const QPoint moved = dialog.frameGeometry().topLeft();
    uidrive::drag(moved + QPoint(150, 25), moved + QPoint(250, 125), 3);
    const QPoint below = moved + QPoint(150, 5 + 40 + 30);
    uidrive::drag(below, below + QPoint(100, 100));
    QTest::qWait(300);
    EXPECT_EQ(dialog.frameGeometry().topLeft(), moved);
    EXPECT_TRUE(dialog.isVisible());
}

}  // namespace
