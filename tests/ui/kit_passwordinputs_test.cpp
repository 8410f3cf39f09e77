// The password line edit and the validated input on an X server: the eye button, the error row,
// focus, resizing and typing, with screenshots of the main states.
#include <QAction>
#include <QApplication>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include "support/qt_screenshots.h"
#include "tests/ui/client_resources.h"
#include "ui/kit/kxpasswordlineedit.h"
#include "ui/kit/kxsanitycheckedit.h"

namespace {

const QString kShownIcon = QStringLiteral(":/ZorvaUtility/Resources/showpassword.png");
const QString kMaskedIcon = QStringLiteral(":/ZorvaUtility/Resources/hidepassword.png");
const QColor kErrorBorder(255, 0, 0);
const QColor kNormalBorder(0xC6, 0xC8, 0xCA);

QImage iconImage(const QIcon& icon) {
    return icon.pixmap(16, 16).toImage().convertToFormat(QImage::Format_ARGB32);
}

// The button that the line edit shows for its action.
QToolButton* eyeButton(QAction* action) {
    if (action == nullptr) {
        return nullptr;
    }
    for (QWidget* widget : action->associatedWidgets()) {
        if (auto* button = qobject_cast<QToolButton*>(widget)) {
            return button;
        }
    }
    return nullptr;
}

int visibleToolButtons(QLineEdit& edit) {
    int count = 0;
    for (QToolButton* button : edit.findChildren<QToolButton*>()) {
        count += button->isVisible() ? 1 : 0;
    }
    return count;
}

void showAndWait(QWidget& widget) {
    widget.show();
    widget.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&widget));
    (void)QTest::qWaitForWindowActive(&widget, 2000);
    QApplication::processEvents();
}

class PasswordInputsTest : public testing::Test {
protected:
    static void SetUpTestSuite() { initClientResources(); }
};

TEST_F(PasswordInputsTest, EyeSwitchesBetweenMaskedAndPlain) {
    // The eye starts masked; a click shows plain text with the shown picture, a second masks it
    // again with the masked picture, and a third shows plain text again.
    KXPasswordLineEdit edit(nullptr);
    edit.setEchoMode(QLineEdit::Password);
    edit.setShowPasswordIcons(kShownIcon, kMaskedIcon);
    edit.resize(240, 36);
    showAndWait(edit);
    QTest::keyClicks(&edit, QStringLiteral("secret1"));
    QAction* action = edit.showPasswordAction();
    QToolButton* eye = eyeButton(action);
    ASSERT_NE(eye, nullptr);
    const QImage shown = iconImage(QIcon(kShownIcon));
    const QImage masked = iconImage(QIcon(kMaskedIcon));
    ASSERT_NE(shown, masked);
    EXPECT_EQ(iconImage(action->icon()), masked);

    const QLineEdit::EchoMode modes[] = {QLineEdit::Normal, QLineEdit::Password, QLineEdit::Normal};
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i + 1);
        QTest::mouseClick(eye, Qt::LeftButton);
        EXPECT_EQ(edit.echoMode(), modes[i]);
        EXPECT_EQ(iconImage(action->icon()), modes[i] == QLineEdit::Normal ? shown : masked);
        EXPECT_EQ(edit.displayText() == QStringLiteral("secret1"), modes[i] == QLineEdit::Normal);
        EXPECT_EQ(edit.displayText().size(), 7);
    }
    EXPECT_EQ(edit.text(), QStringLiteral("secret1"));
}

TEST_F(PasswordInputsTest, SettingIconsTwiceLeavesOneTrailingEye) {
    // A second call replaces the first eye: one action, shown at the right end of the field.
    KXPasswordLineEdit edit(nullptr);
    edit.setEchoMode(QLineEdit::Password);
    edit.setShowPasswordIcons(kShownIcon, kMaskedIcon);
    QAction* first = edit.showPasswordAction();
    edit.setShowPasswordIcons(kShownIcon, kMaskedIcon);
    edit.resize(240, 36);
    showAndWait(edit);
    ASSERT_EQ(edit.actions().size(), 1);
    EXPECT_EQ(edit.actions().at(0), edit.showPasswordAction());
    EXPECT_NE(edit.showPasswordAction(), first);
    EXPECT_EQ(visibleToolButtons(edit), 1);
    QToolButton* eye = eyeButton(edit.showPasswordAction());
    ASSERT_NE(eye, nullptr);
    EXPECT_GT(eye->geometry().left(), edit.width() / 2);
    // The one eye still works.
    QTest::mouseClick(eye, Qt::LeftButton);
    EXPECT_EQ(edit.echoMode(), QLineEdit::Normal);
}

TEST_F(PasswordInputsTest, OtherEchoModesAreLeftAlone) {
    // Only Normal and Password switch; the eye keeps its picture on the others.
    for (const QLineEdit::EchoMode mode : {QLineEdit::NoEcho, QLineEdit::PasswordEchoOnEdit}) {
        SCOPED_TRACE(static_cast<int>(mode));
        KXPasswordLineEdit edit(nullptr);
        edit.setShowPasswordIcons(kShownIcon, kMaskedIcon);
        edit.setEchoMode(mode);
        edit.resize(240, 36);
        showAndWait(edit);
        QToolButton* eye = eyeButton(edit.showPasswordAction());
        ASSERT_NE(eye, nullptr);
        QTest::mouseClick(eye, Qt::LeftButton);
        EXPECT_EQ(edit.echoMode(), mode);
        EXPECT_EQ(iconImage(edit.showPasswordAction()->icon()), iconImage(QIcon(kMaskedIcon)));
    }
}

TEST_F(PasswordInputsTest, RemovingTheEyeLeavesNoAction) {
    // After the removal the field has no action and shows no button; a second removal is
    // harmless.
    KXPasswordLineEdit edit(nullptr);
    edit.setEchoMode(QLineEdit::Password);
    edit.setShowPasswordIcons(kShownIcon, kMaskedIcon);
    edit.resize(240, 36);
    showAndWait(edit);
    EXPECT_EQ(visibleToolButtons(edit), 1);
    edit.removeShowPasswordAction();
    QApplication::processEvents();
    EXPECT_TRUE(edit.actions().isEmpty());
    EXPECT_EQ(edit.showPasswordAction(), nullptr);
    EXPECT_EQ(visibleToolButtons(edit), 0);
    edit.removeShowPasswordAction();
    EXPECT_TRUE(edit.actions().isEmpty());
}

class SanityCheckEditTest : public PasswordInputsTest {
protected:
    // A field of 300 x 52 in a window with a second input above it.
    void SetUp() override {
        window_.setLayout(new QVBoxLayout);
        window_.layout()->addWidget(&other_);
        window_.layout()->addWidget(&edit_);
        edit_.setFixedSize(300, 52);
        edit_.lineEdit()->setEchoMode(QLineEdit::Password);
        edit_.lineEdit()->setShowPasswordIcons(kShownIcon, kMaskedIcon);
        showAndWait(window_);
        other_.setFocus();
        QApplication::processEvents();
    }
    void settle() {
        QApplication::processEvents();
        if (edit_.layout() != nullptr) {
            edit_.layout()->activate();
        }
    }
    QImage grabEdit() { return testenv::grabWidget(&edit_); }
    // The input's left border, half way down.
    QColor borderColour() {
        QLineEdit* line = edit_.lineEdit();
        return testenv::colorAt(grabEdit(), QPoint(line->x(), line->y() + line->height() / 2));
    }

    QWidget window_;
    QLineEdit other_;
    KXSanityCheckEdit edit_{nullptr};
};

TEST_F(SanityCheckEditTest, RowIsReservedAboveTheInput) {
    // At construction the row is 16 pixels high and hidden; the input fills the rest of the
    // widget, also after a resize.
    settle();
    EXPECT_FALSE(edit_.errorIconLabel()->isVisible());
    EXPECT_FALSE(edit_.errorTextLabel()->isVisible());
    EXPECT_EQ(edit_.lineEdit()->geometry(), QRect(0, 16, 300, 36));
    EXPECT_TRUE(testenv::colorNear(borderColour(), kNormalBorder, 8))
        << borderColour().name().toStdString();
    for (const QSize size : {QSize(260, 60), QSize(340, 40)}) {
        edit_.setFixedSize(size);
        settle();
        EXPECT_EQ(edit_.lineEdit()->size(), QSize(size.width(), size.height() - 16));
        EXPECT_EQ(edit_.lineEdit()->y(), 16);
    }
    edit_.showError(QStringLiteral("Wrong"));
    settle();
    EXPECT_EQ(edit_.errorTextLabel()->height(), 16);
    EXPECT_EQ(edit_.errorIconLabel()->size(), QSize(16, 16));
    EXPECT_EQ(edit_.errorTextLabel()->y(), 0);
    EXPECT_EQ(edit_.lineEdit()->y(), 16);
}

TEST_F(SanityCheckEditTest, LongMessageIsElidedWithItsWholeTextAsTooltip) {
    // A message wider than the row ends in an ellipsis and shows whole as the tool tip; a short
    // one shows as it is. The border turns red.
    const QString longMessage = QStringLiteral(
        "The password must hold letters, digits and symbols, 6 to 32 of them in all");
    edit_.showError(longMessage);
    settle();
    QLabel* text = edit_.errorTextLabel();
    EXPECT_TRUE(text->isVisible());
    EXPECT_TRUE(edit_.errorIconLabel()->isVisible());
    EXPECT_NE(text->text(), longMessage);
    EXPECT_TRUE(text->text().endsWith(QChar(0x2026))) << text->text().toStdString();
    EXPECT_TRUE(longMessage.startsWith(text->text().chopped(1)));
    EXPECT_LE(QFontMetrics(text->font()).horizontalAdvance(text->text()), text->width());
    EXPECT_EQ(text->toolTip(), longMessage);
    EXPECT_TRUE(testenv::colorNear(borderColour(), kErrorBorder, 8))
        << borderColour().name().toStdString();
    testenv::saveShot(grabEdit(), QStringLiteral("long"));

    edit_.showError(QStringLiteral("Too short"));
    settle();
    EXPECT_EQ(text->text(), QStringLiteral("Too short"));
    EXPECT_EQ(text->toolTip(), QStringLiteral("Too short"));
    testenv::saveShot(grabEdit(), QStringLiteral("short"));
}

TEST_F(SanityCheckEditTest, WithoutTheRowOnlyTheBorderTurnsRed) {
    // With the row disabled an error shows no icon or text and the input starts at the top.
    edit_.setErrorTextVisible(false);
    settle();
    EXPECT_EQ(edit_.lineEdit()->y(), 0);
    edit_.showError(QStringLiteral("Too short"));
    settle();
    EXPECT_FALSE(edit_.errorIconLabel()->isVisible());
    EXPECT_FALSE(edit_.errorTextLabel()->isVisible());
    EXPECT_EQ(edit_.lineEdit()->y(), 0);
    EXPECT_TRUE(edit_.lineEdit()->styleSheet().contains(QStringLiteral("border: 1px solid red")));
    EXPECT_TRUE(testenv::colorNear(borderColour(), kErrorBorder, 8))
        << borderColour().name().toStdString();
    testenv::saveShot(grabEdit());
    // Enabled again, the row's room comes back.
    edit_.setErrorTextVisible(true);
    settle();
    EXPECT_EQ(edit_.lineEdit()->y(), 16);
}

TEST_F(SanityCheckEditTest, ClickingIntoTheFieldClearsTheError) {
    // A click gives the input the focus, which restores the normal border and hides the row.
    edit_.showError(QStringLiteral("Too short"));
    settle();
    testenv::saveShot(testenv::grabWidget(&window_), QStringLiteral("shown"));
    ASSERT_TRUE(edit_.errorTextLabel()->isVisible());
    QTest::mouseClick(edit_.lineEdit(), Qt::LeftButton, Qt::NoModifier, QPoint(20, 18));
    settle();
    EXPECT_TRUE(edit_.lineEdit()->hasFocus());
    EXPECT_FALSE(edit_.errorTextLabel()->isVisible());
    EXPECT_FALSE(edit_.errorIconLabel()->isVisible());
    EXPECT_EQ(edit_.lineEdit()->y(), 16);
    EXPECT_TRUE(testenv::colorNear(borderColour(), kNormalBorder, 8))
        << borderColour().name().toStdString();
    testenv::saveShot(testenv::grabWidget(&window_), QStringLiteral("cleared"));
}

TEST_F(SanityCheckEditTest, TypingRejectsAndDropsCharacters) {
    // "ab|c": the character before the cursor goes and the cursor stays where it began; then
    // the last character goes.
    QTest::mouseClick(edit_.lineEdit(), Qt::LeftButton, Qt::NoModifier, QPoint(20, 18));
    QTest::keyClicks(edit_.lineEdit(), QStringLiteral("abc"));
    QTest::keyClick(edit_.lineEdit(), Qt::Key_Left);
    ASSERT_EQ(edit_.lineEdit()->cursorPosition(), 2);
    edit_.removeCharBeforeCursor();
    EXPECT_EQ(edit_.lineEdit()->text(), QStringLiteral("ac"));
    EXPECT_EQ(edit_.lineEdit()->cursorPosition(), 1);
    QTest::keyClicks(edit_.lineEdit(), QStringLiteral("xy"));
    EXPECT_EQ(edit_.lineEdit()->text(), QStringLiteral("axyc"));
    edit_.removeLastChar();
    EXPECT_EQ(edit_.lineEdit()->text(), QStringLiteral("axy"));
    edit_.removeLastChar();
    edit_.removeLastChar();
    edit_.removeLastChar();
    edit_.removeLastChar();
    EXPECT_EQ(edit_.lineEdit()->text(), QString());
}

TEST_F(SanityCheckEditTest, PlaceholderIsTheInnerEdits) {
    // The property reads and writes the inner edit's placeholder.
    edit_.setPlaceholderText(QStringLiteral("Enter"));
    EXPECT_EQ(edit_.lineEdit()->placeholderText(), QStringLiteral("Enter"));
    edit_.setProperty("placeholderText", QStringLiteral("Again"));
    EXPECT_EQ(edit_.lineEdit()->placeholderText(), QStringLiteral("Again"));
    edit_.lineEdit()->setPlaceholderText(QStringLiteral("Inner"));
    EXPECT_EQ(edit_.property("placeholderText").toString(), QStringLiteral("Inner"));
    EXPECT_EQ(edit_.placeholderText(), QStringLiteral("Inner"));
}

TEST_F(SanityCheckEditTest, MaskedAndPlainShots) {
    // Typed text shows masked, then plain after a click on the eye.
    QTest::mouseClick(edit_.lineEdit(), Qt::LeftButton, Qt::NoModifier, QPoint(20, 18));
    QTest::keyClicks(edit_.lineEdit(), QStringLiteral("secret1"));
    settle();
    EXPECT_NE(edit_.lineEdit()->displayText(), QStringLiteral("secret1"));
    testenv::saveShot(grabEdit(), QStringLiteral("masked"));
    QTest::mouseClick(eyeButton(edit_.lineEdit()->showPasswordAction()), Qt::LeftButton);
    settle();
    EXPECT_EQ(edit_.lineEdit()->displayText(), QStringLiteral("secret1"));
    testenv::saveShot(grabEdit(), QStringLiteral("plain"));
}

}  // namespace
