// The owner-drawn button: states, keys, pictures, placement and what it paints.
#include <QApplication>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <memory>

#include <cstdio>
#include <string>

#include <gtest/gtest.h>

#include "installer/skin/dlgitem.h"
#include "installer/skin/kxbutton.h"
#include "installer/skin/roundpaint.h"
#include "ink.h"
#include "support/qt_screenshots.h"

namespace {

constexpr COLORREF kNormal = RGB(23, 133, 230);
constexpr COLORREF kPressed = RGB(10, 90, 180);
constexpr COLORREF kHover = RGB(60, 160, 240);
constexpr COLORREF kDisabled = RGB(156, 158, 160);
constexpr COLORREF kOuter = RGB(250, 20, 20);
constexpr COLORREF kOutline = RGB(0, 200, 0);

ButtonStyle actionStyle(int radius = 4, int outlineStates = 0) {
    ButtonStyle s;
    const COLORREF white = RGB(255, 255, 255);
    for (COLORREF& c : s.textColors) {
        c = white;
    }
    s.bkColors[BS_STATE_DISABLED] = kDisabled;
    s.bkColors[BS_STATE_NORMAL] = kNormal;
    s.bkColors[BS_STATE_PRESSED] = kPressed;
    s.bkColors[BS_STATE_HOVER] = kHover;
    s.outlineColor = kOutline;
    s.outerFillColor = kOuter;
    s.fontHeight = 18;
    s.fontFace = QStringLiteral("微软雅黑");
    s.radius = radius;
    s.outlineStates = outlineStates;
    return s;
}

// Records the keys that reach it.
class KeyDialog : public QWidget {
public:
    KeyDialog() : QWidget(nullptr, Qt::Window | Qt::FramelessWindowHint) {}
    int keys = 0;

protected:
    void keyPressEvent(QKeyEvent*) override { ++keys; }
};

class KXButtonTest : public testing::Test {
protected:
    void SetUp() override {
        dialog_ = std::make_unique<KeyDialog>();
        dialog_->setGeometry(0, 0, 480, 334);
    }

    CKXButton* attach(int id, const QString& caption, const ButtonStyle& s) {
        auto* control = new QPushButton(caption, dialog_.get());
        SetDlgItemId(control, id);
        auto* button = new CKXButton;
        EXPECT_TRUE(button->SubclassDlgItemWithStyle(id, dialog_.get(), s));
        return button;
    }

    std::unique_ptr<KeyDialog> dialog_;
};

struct StateCase {
    bool disabled, latched, pressed, hover;
    ButtonState state;
    int outlineBit;
};

class KXButtonStateTest : public testing::TestWithParam<StateCase> {};

TEST_P(KXButtonStateTest, StateFromItemStateAndHover) {
    // The state shown for each combination, and the outline bit tested for it.
    const StateCase& c = GetParam();
    const ButtonState state = ButtonDrawState(c.disabled, c.latched, c.pressed, c.hover);
    EXPECT_EQ(state, c.state);
    EXPECT_EQ(ButtonOutlineBit(state), c.outlineBit);
}

INSTANTIATE_TEST_SUITE_P(States, KXButtonStateTest,
                         testing::Values(StateCase{true, true, true, true, BS_STATE_DISABLED, 8},
                                         StateCase{true, false, false, false, BS_STATE_DISABLED, 8},
                                         StateCase{false, true, false, false, BS_STATE_PRESSED, 4},
                                         StateCase{false, false, true, true, BS_STATE_PRESSED, 4},
                                         StateCase{false, false, false, true, BS_STATE_HOVER, 2},
                                         // Held down with the mouse gone: normal.
                                         StateCase{false, false, true, false, BS_STATE_NORMAL, 1},
                                         StateCase{false, false, false, false, BS_STATE_NORMAL, 1}),
                         [](const testing::TestParamInfo<StateCase>& info) {
                             const StateCase& c = info.param;
                             return std::string(c.disabled ? "Disabled" : "Enabled") +
                                    (c.latched ? "Latched" : "") + (c.pressed ? "Pressed" : "") +
                                    (c.hover ? "Hover" : "");
                         });

TEST_F(KXButtonTest, SubclassingTakesTheTemplateAndMakesTheFont) {
    // The button replaces its template: caption, id, font of the style's height and face.
    CKXButton* button = attach(1, QStringLiteral("下一步"), actionStyle());
    EXPECT_EQ(FindDlgItem(dialog_.get(), 1), button);
    EXPECT_EQ(dialog_->findChildren<QPushButton*>().size(), 0);
    EXPECT_EQ(button->text(), QStringLiteral("下一步"));
    EXPECT_NEAR(QFontMetrics(button->captionFont()).height(), 18, 1);
    EXPECT_FALSE(button->captionFont().bold());
    EXPECT_EQ(button->radius, 4);
    EXPECT_EQ(button->outerFillColor, kOuter);
    EXPECT_FALSE(button->imageMode);

    CKXButton orphan;
    EXPECT_FALSE(orphan.SubclassDlgItemWithStyle(99, dialog_.get(), actionStyle(7)));
    EXPECT_EQ(orphan.radius, 7);  // the style is stored all the same
}

TEST_F(KXButtonTest, EnterAndSpaceNeverClick) {
    // With focus on the button, Enter, Return, Space and Select click nothing and do not reach
    // the dialog; a mouse click does click.
    CKXButton* button = attach(1, QStringLiteral("安装"), actionStyle());
    button->MoveButton(100, 100, 100, 32);
    dialog_->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog_.get()));
    button->setFocus();
    QSignalSpy clicks(button, &QAbstractButton::clicked);
    for (Qt::Key key : {Qt::Key_Return, Qt::Key_Enter, Qt::Key_Space, Qt::Key_Select}) {
        QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
        QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier);
        QApplication::sendEvent(button, &press);
        QApplication::sendEvent(button, &release);
    }
    EXPECT_EQ(clicks.count(), 0);
    EXPECT_EQ(dialog_->keys, 0);
    // Other keys go on to the dialog as usual.
    QTest::keyClick(button, Qt::Key_A);
    EXPECT_EQ(dialog_->keys, 1);
    QTest::mouseClick(button, Qt::LeftButton, Qt::NoModifier, QPoint(50, 16));
    EXPECT_EQ(clicks.count(), 1);
}

TEST_F(KXButtonTest, NoNormalPictureLoadsNoPictures) {
    // A normal id of 0 loads nothing, whatever the other ids; a normal id loads all four and
    // turns image mode on, a missing id leaving its state's picture as it was.
    ButtonStyle s = actionStyle();
    s.pngIds[BS_STATE_DISABLED] = 142;
    s.pngIds[BS_STATE_PRESSED] = 142;
    s.pngIds[BS_STATE_HOVER] = 142;
    CKXButton* text = attach(1, QStringLiteral("a"), s);
    EXPECT_FALSE(text->imageMode);
    for (const QImage& image : text->images) {
        EXPECT_TRUE(image.isNull());
    }

    s.pngIds[BS_STATE_NORMAL] = 142;
    s.pngIds[BS_STATE_HOVER] = 9;  // no such picture
    CKXButton* pictures = attach(2, QString(), s);
    EXPECT_TRUE(pictures->imageMode);
    EXPECT_EQ(pictures->images[BS_STATE_NORMAL].size(), QSize(16, 16));
    EXPECT_EQ(pictures->images[BS_STATE_PRESSED].size(), QSize(16, 16));
    EXPECT_EQ(pictures->images[BS_STATE_DISABLED].size(), QSize(16, 16));
    EXPECT_TRUE(pictures->images[BS_STATE_HOVER].isNull());
}

TEST_F(KXButtonTest, MoveButtonGivesPaintRectangleAndRoundedRegion) {
    // MoveButton(x, y, 100, 32): a 104 x 36 picture and the region (-2, -2, 103, 35) with an
    // ellipse of twice the radius.
    CKXButton* button = attach(1, QStringLiteral("取消"), actionStyle(6));
    EXPECT_TRUE(button->ComposeItem().isNull());  // not placed yet
    button->MoveButton(30, 250, 100, 32);
    EXPECT_EQ(button->geometry(), QRect(30, 250, 100, 32));
    EXPECT_EQ(button->paintRect(), (EdgeRect{-2, -2, 102, 34}));
    EXPECT_EQ(button->ComposeItem().size(), QSize(104, 36));
    EXPECT_EQ(button->mask(), RoundRectRegion(-2, -2, 103, 35, 12, 12));
    // Placed again at another size with another radius, the region follows.
    button->radius = 0;
    button->MoveButton(0, 0, 28, 20);
    EXPECT_EQ(button->mask(), QRegion(-2, -2, 33, 25));
}

TEST_F(KXButtonTest, PaintsRoundedBackgroundOverTheOuterFill) {
    // Normal look: the outer fill in the corner that the rounded background leaves, the normal
    // colour inside, the caption in white, centred; the shot shows it.
    CKXButton* button = attach(1, QStringLiteral("立即安装"), actionStyle(6));
    button->MoveButton(0, 0, 120, 36);
    const QImage shot = testenv::grabWidget(button);
    testenv::saveShot(shot.scaled(480, 144));
    EXPECT_TRUE(testenv::hasColorAt(shot, QPoint(0, 0), ColorRefToQColor(kOuter)));
    EXPECT_TRUE(testenv::hasColorAt(shot, QPoint(5, 18), ColorRefToQColor(kNormal)));
    EXPECT_TRUE(testenv::hasColorAt(shot, QPoint(60, 2), ColorRefToQColor(kNormal)));
    const QRect ink = skintest::inkBounds(shot, ColorRefToQColor(kNormal), QRect(8, 4, 104, 28));
    ASSERT_FALSE(ink.isEmpty());
    EXPECT_NEAR(ink.left(), 119 - ink.right(), 3);
    EXPECT_NEAR(ink.top(), 35 - ink.bottom(), 4);
}

TEST_F(KXButtonTest, OutlineOnlyInTheStatesWhoseBitIsSet) {
    // Outline states 2 (hover): the outline colour on the top edge in hover only; with 0 never.
    CKXButton* button = attach(1, QStringLiteral("x"), actionStyle(0, 2));
    button->MoveButton(0, 0, 60, 24);
    const QColor outline = ColorRefToQColor(kOutline);
    EXPECT_FALSE(testenv::hasColorAt(button->ComposeItem(), QPoint(30, 0), outline));
    button->OnMouseHover();
    QImage hovered = button->ComposeItem();
    EXPECT_TRUE(testenv::hasColorAt(hovered, QPoint(30, 0), outline));
    EXPECT_TRUE(testenv::hasColorAt(hovered, QPoint(30, 5), ColorRefToQColor(kHover)));
    button->outlineStates = 0;
    EXPECT_FALSE(testenv::hasColorAt(button->ComposeItem(), QPoint(30, 0), outline));
    button->OnMouseLeave();
    button->outlineStates = 1 | 8;
    EXPECT_TRUE(testenv::hasColorAt(button->ComposeItem(), QPoint(30, 0), outline));
    button->setEnabled(false);
    QImage disabled = button->ComposeItem();
    EXPECT_TRUE(testenv::hasColorAt(disabled, QPoint(30, 0), outline));
    EXPECT_TRUE(testenv::hasColorAt(disabled, QPoint(30, 5), ColorRefToQColor(kDisabled)));
}

TEST_F(KXButtonTest, PressDraggedOffShowsNormalUntilTheMouseReturns) {
    // Held down: pressed while over the button, normal once the mouse has left, pressed again
    // when it comes back; released outside it does not click.
    CKXButton* button = attach(1, QStringLiteral("x"), actionStyle(0));
    button->MoveButton(0, 0, 60, 24);
    QSignalSpy clicks(button, &QAbstractButton::clicked);
    const auto colour = [button] { return button->ComposeItem().pixelColor(30, 5); };
    const auto send = [button](QEvent::Type type, QPoint at, Qt::MouseButtons buttons) {
        QMouseEvent event(type, at, button->mapToGlobal(at), Qt::LeftButton, buttons,
                          Qt::NoModifier);
        QApplication::sendEvent(button, &event);
    };
    QEvent enter(QEvent::Enter);
    QApplication::sendEvent(button, &enter);
    EXPECT_EQ(colour(), ColorRefToQColor(kHover));
    send(QEvent::MouseButtonPress, QPoint(30, 12), Qt::LeftButton);
    EXPECT_EQ(colour(), ColorRefToQColor(kPressed));
    send(QEvent::MouseMove, QPoint(200, 12), Qt::LeftButton);
    EXPECT_EQ(colour(), ColorRefToQColor(kNormal));
    send(QEvent::MouseMove, QPoint(30, 12), Qt::LeftButton);
    EXPECT_EQ(colour(), ColorRefToQColor(kPressed));
    send(QEvent::MouseMove, QPoint(-50, 12), Qt::LeftButton);
    send(QEvent::MouseButtonRelease, QPoint(-50, 12), Qt::NoButton);
    EXPECT_EQ(clicks.count(), 0);
    EXPECT_EQ(colour(), ColorRefToQColor(kNormal));
    // Latched shows pressed with no mouse at all.
    button->latched = true;
    EXPECT_EQ(colour(), ColorRefToQColor(kPressed));
}

TEST_F(KXButtonTest, WideCaptionStaysOnOneLineCentredAndClipped) {
    // A caption wider than the button: one line of text across the whole width, centred. The
    // background leaves the bottom row to the outer fill, so the ink is looked for above it.
    CKXButton* button = attach(1, QString(40, QLatin1Char('W')), actionStyle(0));
    button->MoveButton(0, 0, 80, 40);
    const QImage shot = testenv::grabWidget(button);
    testenv::saveShot(shot.scaled(320, 160));
    EXPECT_DOUBLE_EQ(testenv::colorShare(shot, QRect(0, 39, 80, 1), ColorRefToQColor(kOuter)), 1.0);
    const QRect ink = skintest::inkBounds(shot, ColorRefToQColor(kNormal), QRect(0, 0, 80, 39));
    EXPECT_EQ(ink.left(), 0);
    EXPECT_EQ(ink.right(), 79);
    EXPECT_LT(ink.height(), QFontMetrics(button->captionFont()).height());
    EXPECT_NEAR(ink.top(), 39 - ink.bottom(), 4);
}

TEST_F(KXButtonTest, CaptionAmpersandIsAPrefix) {
    // Without DT_NOPREFIX, "A&B" draws "AB" (B underlined): no wider than "AB".
    CKXButton* button = attach(1, QStringLiteral("AB"), actionStyle(0));
    button->MoveButton(0, 0, 120, 32);
    const QColor back = ColorRefToQColor(kNormal);
    const int plain = skintest::inkBounds(button->ComposeItem(), back).width();
    button->setText(QStringLiteral("A&B"));
    EXPECT_LE(skintest::inkBounds(button->ComposeItem(), back).width(), plain + 1);
}

TEST_F(KXButtonTest, PictureCentredInThePaintRectangle) {
    // Image mode: the 16 x 16 cross at ((32 - 16 + 1) / 2 - 2, (24 - 16 + 1) / 2 - 2) = (6, 2)
    // on a 28 x 20 caption button, over its background colour.
    CKXButton button;
    for (COLORREF& c : button.bkColors) {
        c = RGB(36, 38, 42);
    }
    button.outerFillColor = RGB(36, 38, 42);
    button.imageMode = true;
    for (QImage& image : button.images) {
        image = QImage(16, 16, QImage::Format_ARGB32);
        image.fill(QColor(200, 0, 200));
    }
    ASSERT_TRUE(button.Create(QString(), WS_VISIBLE, QRect(442, 6, 28, 20), dialog_.get(), 100));
    button.MoveButton(442, 6, 28, 20);
    const QImage shot = testenv::grabWidget(&button);
    EXPECT_EQ(skintest::inkBounds(shot, QColor(36, 38, 42)), QRect(6, 2, 16, 16));
}

TEST_F(KXButtonTest, ParentBackgroundUnderAButtonWithoutFill) {
    // With draw background off the button shows the dialog's cache under it.
    QPixmap cache(480, 334);
    {
        QPainter painter(&cache);
        for (int y = 0; y < 334; ++y) {
            painter.setPen(QColor(y % 256, 100, (y * 3) % 256));
            painter.drawLine(0, y, 479, y);
        }
    }
    CKXButton* button = attach(1, QString(), actionStyle(0));
    button->drawBackground = false;
    button->parentBkDC = &cache;
    button->MoveButton(40, 120, 80, 30);
    const QImage shot = button->ComposeItem();
    const QImage cacheImage = cache.toImage();
    for (int y : {0, 10, 29}) {
        EXPECT_TRUE(testenv::hasColorAt(shot, QPoint(20, y), cacheImage.pixelColor(60, 120 + y)))
            << y;
    }
}

TEST_F(KXButtonTest, ToolTipTextIsSet) {
    // The first call makes the tooltip, later calls change its text.
    CKXButton* button = attach(1, QString(), actionStyle());
    EXPECT_FALSE(button->toolTipMade());
    button->SetToolTipText(QStringLiteral("关闭"));
    EXPECT_TRUE(button->toolTipMade());
    EXPECT_EQ(button->toolTip(), QStringLiteral("关闭"));
    button->SetToolTipText(QStringLiteral("最小化"));
    EXPECT_EQ(button->toolTip(), QStringLiteral("最小化"));
}

}  // namespace
