// Titled dialogs on an X server with openbox: a left drag on the title bar moves the window, a
// right drag or a drag below the title bar does not; without a compositing manager the dialogs
// show no black band round them, with one (xcompmgr) they keep their shadow.
#include <QApplication>
#include <QLayout>
#include <QProcess>
#include <QScreen>
#include <QTest>

#include <algorithm>
#include <memory>

#include <gtest/gtest.h>

#include "support/peer_process.h"
#include "platform/qt/compositing.h"
#include "support/qt_screenshots.h"
#include "tests/ui/xdotool_drive.h"
#include "ui/kit/kxtitlestyledialog.h"
#include "ui/kit/kxwarningdialog.h"
#include "ui/kit/zorvatitledialogtextwidget.h"
#include "tests/ui/client_resources.h"

namespace {

TEST(KitWmTest, TitleBarDragMovesTheDialog) {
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

    // In the 40-pixel title bar (below the 5-pixel shadow margin where there is one), left of
    // the close button.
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

// What the screen shows round a dialog: pixels of the band from 4 pixels outside the window to
// the edge of its content (the window less its layout margin).
struct Surround {
    int pixels = 0;
    int black = 0;     // every channel at most 0x20
    int shadowed = 0;  // darker than the grey backdrop, not black
    int backdrop = 0;  // the backdrop's grey
};

Surround surroundOf(const QImage& shot, const QRect& window, int margin) {
    const QRect content = window.adjusted(margin, margin, -margin, -margin);
    const QRect outer = window.adjusted(-4, -4, 4, 4);
    Surround s;
    for (int y = outer.top(); y <= outer.bottom(); ++y) {
        for (int x = outer.left(); x <= outer.right(); ++x) {
            if (content.contains(x, y)) {
                continue;
            }
            const QColor c = testenv::colorAt(shot, QPoint(x, y));
            const int value = std::max({c.red(), c.green(), c.blue()});
            ++s.pixels;
            s.black += value <= 0x20 ? 1 : 0;
            s.shadowed += value > 0x20 && value < 0x80 - 4 ? 1 : 0;
            s.backdrop += testenv::colorNear(c, QColor(0x80, 0x80, 0x80), 2) ? 1 : 0;
        }
    }
    return s;
}

TEST(KitWmTest, DialogsWithoutACompositorShowNoBlackBandAndWithOneKeepTheShadow) {
    initClientResources();
    // A grey desktop, so that black round a dialog shows (the bare X root is black itself).
    QWidget backdrop;
    backdrop.setWindowFlags(Qt::Window | Qt::FramelessWindowHint);
    QPalette palette = backdrop.palette();
    palette.setColor(QPalette::Window, QColor(0x80, 0x80, 0x80));
    backdrop.setPalette(palette);
    backdrop.setAutoFillBackground(true);
    backdrop.setGeometry(QGuiApplication::primaryScreen()->geometry());
    backdrop.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&backdrop));

    ASSERT_FALSE(platform::compositingManagerRunning()) << "the bare X server has no compositor";
    QProcess compositor;
    for (const bool composited : {false, true}) {
        if (composited) {
            // The outside program's start is the test's own wait.
            const testenv::OwnWait ownWait;
            compositor.start(QStringLiteral("xcompmgr"), QStringList());
            ASSERT_TRUE(compositor.waitForStarted(5000));
            ASSERT_TRUE(uidrive::waitUntil(platform::compositingManagerRunning, 10000));
        }
        for (const bool warning : {false, true}) {
            std::unique_ptr<KXTitleStyleDialog> dialog;
            if (warning) {
                auto* box = new KXWarningDialog(nullptr, KXWarningWidget::kWarning, false);
                box->setTexts(QStringLiteral("提示"), QStringLiteral("程序已经在运行。"),
                              QString());
                dialog.reset(box);
            } else {
                dialog = std::make_unique<KXTitleStyleDialog>(nullptr);
                auto* content = new ZorvaTitleDialogTextWidget;
                content->setText(QStringLiteral("没有合成管理器时对话框不带黑边"));
                dialog->setContentWidget(content);
                dialog->setTitle(QStringLiteral("提示"));
            }
            const QString tag =
                QString(warning ? "warning" : "titled") + (composited ? "-composited" : "-plain");
            dialog->move(300, 200);
            dialog->show();
            ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog.get())) << tag.toStdString();
            QTest::qWait(500);
            const int margin = dialog->layout()->contentsMargins().left();
            const QRect window = dialog->frameGeometry();
            // The compositor paints after the window's own drawing: wait for the shadow.
            Surround around;
            uidrive::waitUntil(
                [&] {
                    around = surroundOf(testenv::grabScreen(), window, margin);
                    return !composited || around.shadowed > 0;
                },
                5000);
            const QImage shot = testenv::grabScreen();
            testenv::saveShot(shot, tag);
            around = surroundOf(shot, window, margin);
            SCOPED_TRACE(tag.toStdString());
            // The title bar is where the window says, white.
            EXPECT_TRUE(testenv::hasColorAt(shot,
                                            window.topLeft() + QPoint(margin + 150, margin + 8),
                                            QColor(255, 255, 255), 2));
            EXPECT_EQ(around.black, 0) << "of " << around.pixels << " pixels round the dialog";
            if (composited) {
                EXPECT_EQ(margin, 5);
                EXPECT_TRUE(dialog->testAttribute(Qt::WA_TranslucentBackground));
                // The shadow darkens the margin round the content.
                EXPECT_GT(around.shadowed, around.pixels / 10) << "of " << around.pixels;
            } else {
                // The band round the window is the backdrop.
                EXPECT_GT(around.backdrop, around.pixels * 9 / 10) << "of " << around.pixels;
            }
            dialog->hide();
        }
    }
    compositor.terminate();
    const testenv::OwnWait ownWait;
    EXPECT_TRUE(compositor.waitForFinished(5000));
}

}  // namespace
