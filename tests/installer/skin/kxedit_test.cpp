// The text box: centring in its frame, input filters, limits, password, placeholder, colours.
#include <QApplication>
#include <QClipboard>
#include <QKeyEvent>
#include <QLineEdit>
#include <QStyle>
#include <QTest>
#include <cstring>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "installer/skin/dlgitem.h"
#include "installer/skin/kxedit.h"
#include "installer/skin/roundpaint.h"
#include "ink.h"
#include "support/qt_screenshots.h"

namespace {

EditStyle style(int mode = 0, bool password = false, bool ime = true) {
    EditStyle s;
    s.fontHeight = 18;
    s.fontFace = QStringLiteral("微软雅黑");
    s.imeAllowed = ime;
    s.password = password;
    s.inputMode = mode;
    return s;
}

class KXEditTest : public testing::Test {
protected:
    void SetUp() override {
        dialog_ = std::make_unique<QWidget>(nullptr, Qt::Window | Qt::FramelessWindowHint);
        dialog_->setGeometry(0, 0, 480, 334);
    }

    CKXEdit* attach(int id, const EditStyle& s, const QString& text = QString(),
                    bool templatePassword = false) {
        auto* control = new QLineEdit(text, dialog_.get());
        control->setGeometry(24, 222, 340, 32);
        if (templatePassword) {
            control->setEchoMode(QLineEdit::Password);
        }
        SetDlgItemId(control, id);
        auto* edit = new CKXEdit;
        EXPECT_TRUE(edit->SubclassDlgItemWithStyle(id, dialog_.get(), s));
        return edit;
    }

    std::unique_ptr<QWidget> dialog_;
};

TEST_F(KXEditTest, CentredInItsFrameAndAgainAfterAMove) {
    // An 18-pixel font in a 32-pixel frame at (24, 222, 340, 32): the edit at (34, 229),
    // 320 x 18; moved together, the next paint centres it again.
    CKXEdit* edit = attach(1, style(), QStringLiteral("/opt/Quendra"));
    EXPECT_EQ(edit->frame()->geometry(), QRect(24, 222, 340, 32));
    EXPECT_EQ(edit->frame()->parentWidget(), dialog_.get());
    EXPECT_EQ(edit->geometry(), QRect(34, 229, 320, 18));
    EXPECT_EQ(edit->text(), QStringLiteral("/opt/Quendra"));
    EXPECT_EQ(edit->maxLength(), 512);
    EXPECT_FALSE(edit->hasFrame());

    dialog_->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog_.get()));
    edit->frame()->move(40, 100);
    edit->move(50, 100);
    edit->update();
    QTRY_COMPARE(edit->geometry(), QRect(50, 107, 320, 18));
    testenv::saveShot(testenv::grabWidget(dialog_.get()).copy(30, 90, 360, 52));
}

struct NumberCase {
    const char* before;
    char key;
    const char* after;
};

class KXEditNumberTest : public KXEditTest, public testing::WithParamInterface<NumberCase> {};

TEST_P(KXEditNumberTest, NumberModeKeepsAValueFrom0To255) {
    // Mode 1: the text after one key.
    CKXEdit* edit = attach(1, style(1), QString::fromLatin1(GetParam().before));
    QTest::keyClick(edit, GetParam().key);
    EXPECT_EQ(edit->text().toStdString(), GetParam().after);
}

INSTANTIATE_TEST_SUITE_P(Keys, KXEditNumberTest,
                         testing::Values(NumberCase{"25", '6', "25"}, NumberCase{"25", '5', "255"},
                                         NumberCase{"012", '.', "12"}, NumberCase{"0", '.', ""},
                                         NumberCase{"", '.', ""}, NumberCase{"00", '.', "0"},
                                         NumberCase{"12", 'a', "12"}, NumberCase{"12", '-', "12"},
                                         NumberCase{"99", '9', "99"}),
                         [](const testing::TestParamInfo<NumberCase>& info) {
                             return "Case" + std::to_string(info.index);
                         });

TEST_F(KXEditTest, DigitsModeDropsEverythingButDigitsAndBackspace) {
    // Mode 2: letters, signs, '.' and non-ASCII characters are dropped; backspace works; paste
    // is not filtered.
    CKXEdit* edit = attach(1, style(2));
    QTest::keyClicks(edit, QStringLiteral("a+-.5x7"));
    EXPECT_EQ(edit->text(), QStringLiteral("57"));
    QTest::keyClick(edit, Qt::Key_Backspace);
    EXPECT_EQ(edit->text(), QStringLiteral("5"));
    QKeyEvent han(QEvent::KeyPress, 0, Qt::NoModifier, QString(QChar(0x4E35)));  // low byte '5'
    QApplication::sendEvent(edit, &han);
    EXPECT_EQ(edit->text(), QStringLiteral("5"));
    QApplication::clipboard()->setText(QStringLiteral("ab-1"));
    QTest::keyClick(edit, Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(edit->text(), QStringLiteral("5ab-1"));
}

TEST_F(KXEditTest, TextLimitOf512ForTypingAndPasting) {
    // 513 characters typed or pasted keep 512.
    CKXEdit* typed = attach(1, style());
    QTest::keyClicks(typed, QString(513, QLatin1Char('x')));
    EXPECT_EQ(typed->text().size(), 512);
    CKXEdit* pasted = attach(2, style());
    QApplication::clipboard()->setText(QString(513, QLatin1Char('y')));
    EXPECT_TRUE(pasted->Paste());
    EXPECT_EQ(pasted->text().size(), 512);
}

TEST_F(KXEditTest, PasswordShowsBulletsAndRefusesPaste) {
    // The password flag: U+25CF for each character and no paste; a template asking for a
    // password gets the bullets but keeps paste.
    CKXEdit* edit = attach(1, style(0, true));
    QTest::keyClicks(edit, QStringLiteral("abc"));
    EXPECT_EQ(edit->displayText(), QString(3, QChar(0x25CF)));
    EXPECT_EQ(edit->text(), QStringLiteral("abc"));
    QApplication::clipboard()->setText(QStringLiteral("zz"));
    QTest::keyClick(edit, Qt::Key_V, Qt::ControlModifier);
    EXPECT_FALSE(edit->Paste());
    EXPECT_EQ(edit->text(), QStringLiteral("abc"));

    CKXEdit* asked = attach(2, style(), QString(), true);
    QTest::keyClick(asked, Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(asked->text(), QStringLiteral("zz"));
    EXPECT_EQ(asked->displayText(), QString(2, QChar(0x25CF)));
}

TEST_F(KXEditTest, InputMethodOffWithoutImeOrInNumberMode) {
    // IME allowed 0, or mode 1, switch the input method off; otherwise it stays on.
    EXPECT_TRUE(attach(1, style(0))->testAttribute(Qt::WA_InputMethodEnabled));
    EXPECT_FALSE(attach(2, style(0, false, false))->testAttribute(Qt::WA_InputMethodEnabled));
    EXPECT_FALSE(attach(3, style(1))->testAttribute(Qt::WA_InputMethodEnabled));
    EXPECT_TRUE(attach(4, style(2))->testAttribute(Qt::WA_InputMethodEnabled));
}

TEST_F(KXEditTest, Utf8TextStaysWithin512BytesWholeCharacters) {
    // 2 + 170 three-byte characters make 512 bytes: 509 come back, two letters and 169 whole
    // characters; 511 bytes come back whole.
    CKXEdit* edit = attach(1, style());
    const QString han(170, QChar(0x6C49));
    edit->setText(QStringLiteral("aa") + han);
    const char* cut = edit->GetTextUtf8();
    EXPECT_EQ(std::strlen(cut), 509u);
    EXPECT_EQ(QString::fromUtf8(cut), QStringLiteral("aa") + han.left(169));
    edit->setText(QStringLiteral("a") + han);
    EXPECT_EQ(std::strlen(edit->GetTextUtf8()), 511u);
    edit->setText(QString(512, QLatin1Char('z')));
    EXPECT_EQ(std::strlen(edit->GetTextUtf8()), 511u);
    edit->setText(QString());
    EXPECT_STREQ(edit->GetTextUtf8(), "");
}

TEST_F(KXEditTest, PlaceholderWhileEmptyAndUnfocused) {
    // The placeholder in RGB(156,158,160) while empty and unfocused; gone with the focus or
    // with text.
    CKXEdit* edit = attach(1, style());
    edit->placeholder = QStringLiteral("请选择安装目录");
    dialog_->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog_.get()));
    edit->clearFocus();  // the dialog's first focus went to it
    QTRY_VERIFY(!edit->hasFocus());
    const QColor white(255, 255, 255);
    QImage shot = testenv::grabWidget(edit);
    testenv::saveShot(shot, QStringLiteral("placeholder"));
    const QRect ink = skintest::inkBounds(shot, white);
    ASSERT_FALSE(ink.isEmpty());
    EXPECT_GE(ink.left(), 10);
    // Whole, on the edit's line: not cut at the bottom.
    EXPECT_LT(ink.bottom(), shot.height() - 1);
    EXPECT_NEAR(ink.top(), shot.height() - 1 - ink.bottom(), 3);
    // Its darkest pixel is the placeholder colour.
    int darkest = 255 * 3;
    QColor darkestColour;
    for (int y = ink.top(); y <= ink.bottom(); ++y) {
        for (int x = ink.left(); x <= ink.right(); ++x) {
            const QColor c = shot.pixelColor(x, y);
            if (c.red() + c.green() + c.blue() < darkest) {
                darkest = c.red() + c.green() + c.blue();
                darkestColour = c;
            }
        }
    }
    EXPECT_TRUE(testenv::colorNear(darkestColour, QColor(156, 158, 160), 12))
        << darkestColour.name().toStdString();

    dialog_->activateWindow();
    edit->setFocus();
    QTRY_VERIFY(edit->hasFocus());
    shot = testenv::grabWidget(edit);
    testenv::saveShot(shot, QStringLiteral("focused"));
    // No placeholder: nothing but the caret, at the left.
    EXPECT_LT(skintest::inkBounds(shot, white).width(), 4);
    edit->clearFocus();
    edit->setText(QStringLiteral("D"));
    shot = testenv::grabWidget(edit);
    EXPECT_LT(skintest::inkBounds(shot, white).width(), 20);
}

TEST_F(KXEditTest, DisabledColoursInEditAndFrame) {
    // Disabled: background and frame fill RGB(247,250,250), text RGB(156,158,160); enabled
    // again, the enabled colours.
    CKXEdit* edit = attach(1, style(), QStringLiteral("C:"));
    edit->setEnabled(false);
    EXPECT_EQ(edit->bkColor, RGB(247, 250, 250));
    EXPECT_EQ(edit->textColor, RGB(156, 158, 160));
    EXPECT_EQ(edit->frame()->fillColor, RGB(247, 250, 250));
    const QImage shot = testenv::grabWidget(dialog_.get());
    testenv::saveShot(shot.copy(20, 218, 348, 40));
    EXPECT_TRUE(testenv::hasColorAt(shot, QPoint(300, 238), QColor(247, 250, 250)));
    EXPECT_TRUE(testenv::hasColorAt(shot, QPoint(28, 238), QColor(247, 250, 250)));
    EXPECT_TRUE(testenv::hasColorAt(shot, QPoint(200, 222), QColor(234, 235, 235)));
    edit->setEnabled(true);
    EXPECT_EQ(edit->bkColor, RGB(255, 255, 255));
    EXPECT_EQ(edit->frame()->fillColor, RGB(255, 255, 255));
}

TEST_F(KXEditTest, FrameFollowsTheEditsVisibility) {
    // Hiding the edit hides its frame; showing it shows the frame again.
    CKXEdit* edit = attach(1, style());
    dialog_->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog_.get()));
    EXPECT_TRUE(edit->frame()->isVisible());
    edit->hide();
    EXPECT_FALSE(edit->frame()->isVisible());
    edit->show();
    EXPECT_TRUE(edit->frame()->isVisible());
}

TEST(RoundRectStaticTest, RegionAndPainting) {
    // Radius 0 gives an ellipse of -2, so the plain rectangle (one more each way); radius 4 an
    // ellipse of 6. The fill inside, the outline on the edge.
    CRoundRectStatic frame;
    frame.resize(60, 30);
    EXPECT_EQ(frame.FrameRegion(), QRegion(0, 0, 61, 31));
    frame.radius = 4;
    EXPECT_EQ(frame.FrameRegion(), RoundRectRegion(0, 0, 61, 31, 6, 6));
    frame.radius = 0;
    frame.fillColor = RGB(10, 20, 30);
    const QImage shot = testenv::grabWidget(&frame);
    EXPECT_EQ(frame.mask(), QRegion(0, 0, 61, 31));
    EXPECT_TRUE(testenv::hasColorAt(shot, QPoint(30, 15), QColor(10, 20, 30)));
    EXPECT_TRUE(testenv::hasColorAt(shot, QPoint(30, 0), QColor(234, 235, 235)));
    EXPECT_TRUE(testenv::hasColorAt(shot, QPoint(0, 15), QColor(234, 235, 235)));
}

}  // namespace
