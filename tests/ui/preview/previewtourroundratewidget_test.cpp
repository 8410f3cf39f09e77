// The tour-round interval popup offscreen: what the number field accepts while typing, how the
// slider follows it, what hiding writes back, the slider's end and the deactivation.
#include <QApplication>
#include <QLineEdit>
#include <QSlider>
#include <QTest>
#include <QValidator>

#include <gtest/gtest.h>

#include "ui/preview/previewtourroundratewidget.h"

namespace {

class TourRoundRateTest : public testing::Test {
protected:
    void SetUp() override {
        widget_ = std::make_unique<PreviewTourRoundRateWidget>(nullptr);
        widget_->popup();
        edit_ = widget_->findChild<QLineEdit*>(QStringLiteral("lineEditRate"));
        slider_ = widget_->findChild<QSlider*>(QStringLiteral("rateSlider"));
        ASSERT_NE(edit_, nullptr);
        ASSERT_NE(slider_, nullptr);
    }
    // Empties the field and types the text key by key, as a user does.
    void typeText(const QString& text) {
        QTest::mouseClick(edit_, Qt::LeftButton);
        edit_->selectAll();
        QTest::keyClick(edit_, Qt::Key_Backspace);
        QTest::keyClicks(edit_, text);
    }

    std::unique_ptr<PreviewTourRoundRateWidget> widget_;
    QLineEdit* edit_ = nullptr;
    QSlider* slider_ = nullptr;
};

TEST_F(TourRoundRateTest, FieldAcceptsThirtyToThreeHundred) {
    // Whole numbers of the range are accepted; "1" and "29" only while typing; "0", "01" and
    // "301" never.
    struct Row {
        const char* text;
        QValidator::State state;
    };
    const Row rows[] = {{"30", QValidator::Acceptable},   {"99", QValidator::Acceptable},
                        {"100", QValidator::Acceptable},  {"299", QValidator::Acceptable},
                        {"300", QValidator::Acceptable},  {"1", QValidator::Intermediate},
                        {"29", QValidator::Intermediate}, {"0", QValidator::Invalid},
                        {"01", QValidator::Invalid},      {"301", QValidator::Invalid}};
    const QValidator* validator = edit_->validator();
    ASSERT_NE(validator, nullptr);
    for (const Row& row : rows) {
        QString text = QString::fromLatin1(row.text);
        int position = text.size();
        EXPECT_EQ(validator->validate(text, position), row.state) << row.text;
    }
    // Typed: a refused key leaves the field as it was.
    struct Typed {
        const char* keys;
        const char* shown;
        int value;
    };
    const Typed typed[] = {{"300", "300", 300}, {"99", "99", 99},    {"299", "299", 299},
                           {"301", "30", 30},   {"0", "", 30},       {"01", "1", 30},
                           {"29", "29", 30},    {"3000", "300", 300}};
    for (const Typed& row : typed) {
        typeText(QString::fromLatin1(row.keys));
        EXPECT_EQ(edit_->text(), QString::fromLatin1(row.shown)) << row.keys;
        EXPECT_EQ(widget_->value(), row.value) << row.keys;
    }
}

TEST_F(TourRoundRateTest, ShortNumberLeavesTheSliderAtThirtyAndHidingWritesThirty) {
    // "5": the slider stays at 30 and the field keeps the 5; hiding writes "30".
    typeText(QStringLiteral("120"));
    EXPECT_EQ(slider_->value(), 120);
    typeText(QStringLiteral("5"));
    EXPECT_EQ(edit_->text(), QStringLiteral("5"));
    EXPECT_EQ(slider_->value(), 30);
    EXPECT_EQ(widget_->value(), 30);
    widget_->hide();
    EXPECT_EQ(edit_->text(), QStringLiteral("30"));
    EXPECT_EQ(widget_->value(), 30);
}

TEST_F(TourRoundRateTest, SliderEndShowsThreeHundredAndValueStaysInRange) {
    // The slider's end shows "300"; its start "30"; value() never leaves 30..300.
    QTest::keyClick(slider_, Qt::Key_End);
    EXPECT_EQ(edit_->text(), QStringLiteral("300"));
    EXPECT_EQ(widget_->value(), 300);
    QTest::keyClick(slider_, Qt::Key_Home);
    EXPECT_EQ(edit_->text(), QStringLiteral("30"));
    for (const char* keys : {"", "1", "3", "45", "300", "29"}) {
        typeText(QString::fromLatin1(keys));
        EXPECT_GE(widget_->value(), 30) << keys;
        EXPECT_LE(widget_->value(), 300) << keys;
    }
    // A slider step follows into the field.
    typeText(QStringLiteral("100"));
    QTest::keyClick(slider_, Qt::Key_Right);
    EXPECT_EQ(edit_->text(), QStringLiteral("101"));
}

TEST_F(TourRoundRateTest, DeactivationHidesAndTheWindowIsAFramelessTool) {
    // Losing the activation hides the popup like a menu; it is a frameless tool window.
    EXPECT_TRUE(widget_->isVisible());
    EXPECT_EQ(widget_->windowFlags() & (Qt::Tool | Qt::FramelessWindowHint),
              Qt::Tool | Qt::FramelessWindowHint);
    EXPECT_EQ(widget_->size(), QSize(202, 82));
    QEvent deactivate(QEvent::WindowDeactivate);
    QApplication::sendEvent(widget_.get(), &deactivate);
    EXPECT_FALSE(widget_->isVisible());
    widget_->popup();
    EXPECT_TRUE(widget_->isVisible());
}

}  // namespace
