// The button under a real pointer on an X server of its own: hover colour on screen and the
// class-wide hand cursor.
#include <QCursor>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "installer/skin/dlgitem.h"
#include "installer/skin/kxbutton.h"
#include "installer/skin/kxstatic.h"
#include "support/peer_process.h"
#include "support/qt_screenshots.h"

namespace {

constexpr COLORREF kNormal = RGB(23, 133, 230);
constexpr COLORREF kHover = RGB(60, 160, 240);

ButtonStyle style() {
    // All four states start with the same colours and only the hover background differs, so
    // finding kHover on screen can only come from the hover state. The override has to follow the
    // loop, which would otherwise write kNormal over it.
    ButtonStyle s;
    for (int i = 0; i < 4; ++i) {
        s.textColors[i] = RGB(255, 255, 255);
        s.bkColors[i] = kNormal;
    }
    s.bkColors[BS_STATE_HOVER] = kHover;
    s.outerFillColor = RGB(255, 255, 255);
    s.fontHeight = 18;
    s.fontFace = QStringLiteral("微软雅黑");
    s.radius = 4;
    return s;
}

void movePointer(int x, int y) {
    // With --sync, xdotool returns only after the pointer has moved, so callers can start waiting
    // for the widget's reaction at once.
    const auto moved = testenv::runProcess(
        {"xdotool", "mousemove", "--sync", std::to_string(x), std::to_string(y)});
    // A fatal assertion in a helper returns from the helper only; the calling test carries on
    // after the failure is recorded.
    ASSERT_EQ(moved.exitCode, 0) << moved.err;
}

TEST(KXButtonPointerTest, HoverPaintsAndGivesEveryButtonTheHand) {
    // The pointer entering the first button paints its hover colour on screen; from then on
    // both buttons (and one made later) carry the pointing hand while the label keeps the
    // arrow; leaving paints the normal colour again.
    movePointer(5, 5);
    // Without a frame the widget's origin is the window's origin, so screen positions below are
    // plain sums of the dialog's, the control's and an inner offset.
    QWidget dialog(nullptr, Qt::Window | Qt::FramelessWindowHint);
    dialog.setGeometry(100, 100, 480, 334);
    for (int id : {1, 2}) {
        auto* control = new QPushButton(QStringLiteral("按钮"), &dialog);
        SetDlgItemId(control, id);
    }
    auto* text = new QLabel(QStringLiteral("说明"), &dialog);
    SetDlgItemId(text, 3);
    auto* first = new CKXButton;
    auto* second = new CKXButton;
    auto* label = new CKXStatic;
    ASSERT_TRUE(first->SubclassDlgItemWithStyle(1, &dialog, style()));
    ASSERT_TRUE(second->SubclassDlgItemWithStyle(2, &dialog, style()));
    StaticStyle labelStyle;
    labelStyle.textColor = RGB(51, 51, 51);
    labelStyle.bkColor = RGB(255, 255, 255);
    labelStyle.fontHeight = 18;
    labelStyle.fontFlags = 0x120;
    ASSERT_TRUE(label->SubclassDlgItemWithStyle(3, &dialog, labelStyle));
    first->MoveButton(40, 200, 120, 36);
    second->MoveButton(200, 200, 120, 36);
    label->setGeometry(40, 100, 300, 30);
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    // Exposure does not mean the pixels are on screen yet, and the grab reads the screen rather
    // than the widget.
    QTest::qWait(200);

    // This gives (200, 308): halfway along the 120-pixel width and 8 rows down. An 18-pixel line
    // centred in 36 rows starts at about row 9, just below.
    const QPoint inside(100 + 40 + 60, 100 + 200 + 8);  // in the first button, off its caption
    QImage shot = testenv::grabScreen();
    testenv::saveShot(shot, QStringLiteral("before"));
    EXPECT_TRUE(testenv::hasColorAt(shot, inside, ColorRefToQColor(kNormal)));
    EXPECT_NE(first->cursor().shape(), Qt::PointingHandCursor);

    movePointer(inside.x(), inside.y());
    // The enter event arrives through the X server after the move, so the state is polled instead
    // of read once.
    QTRY_VERIFY_WITH_TIMEOUT(first->hover(), 5000);
    QTest::qWait(200);
    shot = testenv::grabScreen();
    testenv::saveShot(shot, QStringLiteral("hover"));
    EXPECT_TRUE(testenv::hasColorAt(shot, inside, ColorRefToQColor(kHover)));
    // At (360, 308), inside the second button: the hover colour belongs to one button, although
    // the cursor is shared.
    EXPECT_TRUE(testenv::hasColorAt(shot, QPoint(100 + 200 + 60, 100 + 200 + 8),
                                    ColorRefToQColor(kNormal)));
    EXPECT_EQ(first->cursor().shape(), Qt::PointingHandCursor);
    EXPECT_EQ(second->cursor().shape(), Qt::PointingHandCursor);
    // Never hovered, subclassed or shown, so its hand can only come from the class-wide setting.
    // Declared after the dialog, it is destroyed first and leaves its parent's child list before
    // the dialog deletes its children.
    CKXButton later(&dialog);
    EXPECT_EQ(later.cursor().shape(), Qt::PointingHandCursor);
    EXPECT_EQ(label->cursor().shape(), Qt::ArrowCursor);
    EXPECT_EQ(dialog.cursor().shape(), Qt::ArrowCursor);

    // (5, 5) lies outside the dialog, which starts at (100, 100), so the button gets a leave
    // event.
    movePointer(5, 5);
    QTRY_VERIFY_WITH_TIMEOUT(!first->hover(), 5000);
    QTest::qWait(200);
    shot = testenv::grabScreen();
    testenv::saveShot(shot, QStringLiteral("left"));
    EXPECT_TRUE(testenv::hasColorAt(shot, inside, ColorRefToQColor(kNormal)));
    EXPECT_EQ(second->cursor().shape(), Qt::PointingHandCursor);
}

}  // namespace
