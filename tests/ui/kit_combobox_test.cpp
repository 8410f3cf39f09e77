// The drop-down that opens below its box and ignores the wheel, the drop-down list's item
// delegate, and the four-field IPv4 input, offscreen.
#include <QApplication>
#include <QFrame>
#include <QImage>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QStandardItemModel>
#include <QStyleOptionViewItem>
#include <QTest>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <vector>

#include <gtest/gtest.h>

#include "support/qt_screenshots.h"
#include "tests/ui/client_resources.h"
#include "ui/kit/kxcombobox.h"
#include "ui/kit/kxiplineedit.h"
#include "ui/kit/kxselectlistdelegate.h"

namespace {

const QColor kHoverBand(0xE5, 0xF3, 0xFF);
const QColor kTick(0x17, 0x85, 0xE6);
const QColor kBlank(0xFF, 0xFF, 0xFF);

TEST(KitComboBoxTest, PopupOpensBelowTheBoxWhateverRoomIsLeft) {
    // Offset 4 and a 24 px box at y 500 (and at 560, near the screen's bottom): the popup's
    // top is 4 px under the box.
    for (const int top : {500, 560}) {
        KXComboBox combo;
        for (const char* text : {"10", "20", "50", "100"}) {
            combo.addItem(QString::fromLatin1(text));
        }
        combo.setPopupOffset(4);
        combo.setFixedSize(96, 24);
        combo.move(100, top);
        combo.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&combo));
        // The platform may add a frame above a window: place the box itself at the top asked.
        const int frame = combo.mapToGlobal(QPoint(0, 0)).y() - top;
        if (frame != 0) {
            combo.move(100, top - frame);
            QApplication::processEvents();
        }
        ASSERT_EQ(combo.mapToGlobal(QPoint(0, 0)).y(), top);
        combo.showPopup();
        auto* popup = combo.findChild<QFrame*>();
        ASSERT_NE(popup, nullptr);
        EXPECT_TRUE(popup->isVisible());
        EXPECT_TRUE(popup->testAttribute(Qt::WA_Mapped));
        EXPECT_EQ(popup->geometry().top(), top + 24 + 4);
        combo.hidePopup();
    }
}

TEST(KitComboBoxTest, WheelChangesNothingAndDoesNotScrollTheParent) {
    // A wheel turn over the box leaves its choice and the surrounding scroll area alone; the
    // same turn over a plain drop-down changes its choice (the harness reaches the boxes).
    QScrollArea area;
    auto* content = new QWidget;
    content->setFixedSize(200, 2000);
    auto* ours = new KXComboBox(content);
    auto* plain = new QComboBox(content);
    for (QComboBox* box : {static_cast<QComboBox*>(ours), plain}) {
        box->addItems({QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")});
        box->setCurrentIndex(1);
    }
    ours->setGeometry(10, 10, 96, 24);
    plain->setGeometry(10, 60, 96, 24);
    area.setWidget(content);
    area.resize(240, 300);
    area.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&area));
    auto turn = [](QWidget* target) {
        const QPointF at(20, 12);
        QWheelEvent wheel(at, target->mapToGlobal(at.toPoint()), QPoint(), QPoint(0, -120),
                          Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(target, &wheel);
    };
    turn(ours);
    EXPECT_EQ(ours->currentIndex(), 1);
    EXPECT_EQ(area.verticalScrollBar()->value(), 0);
    turn(plain);
    EXPECT_NE(plain->currentIndex(), 1);
}

TEST(KitComboBoxTest, SetCurrentByDataTakesTheLastMatch) {
    // Every match becomes current in turn, so the last one stays; no match changes nothing.
    KXComboBox combo;
    const int data[] = {10, 20, 10, 30};
    for (int value : data) {
        combo.addItem(QString::number(value), value);
    }
    combo.setCurrentByData(10, Qt::UserRole);
    EXPECT_EQ(combo.currentIndex(), 2);
    combo.setCurrentByData(99, Qt::UserRole);
    EXPECT_EQ(combo.currentIndex(), 2);
}

// Paints one row of the drop-down list into a white image of the row's size.
QImage paintRow(const QRect& rect, bool hover, bool chosen, QStyle::State extra = {}) {
    initClientResources();
    QStandardItemModel model;
    auto* item = new QStandardItem(QStringLiteral("20条/页"));
    item->setData(chosen, Qt::UserRole + 1);
    model.appendRow(item);
    KXSelectListDelegate delegate;
    QImage image(rect.right() + 1, rect.bottom() + 1, QImage::Format_ARGB32);
    image.fill(kBlank);
    QPainter painter(&image);
    QStyleOptionViewItem option;
    option.rect = rect;
    option.state = QStyle::State_Enabled | extra;
    if (hover) {
        option.state |= QStyle::State_MouseOver;
    }
    delegate.paint(&painter, option, model.index(0, 0));
    painter.end();
    return image;
}

// Where the tick picture has ink: its opaque pixels' bounding box in its own 16 x 16 square.
QRect tickInk() {
    initClientResources();
    const QImage tick = QImage(QStringLiteral(":/ZorvaUtility/Resources/sure.png"))
                            .scaled(16, 16)
                            .convertToFormat(QImage::Format_ARGB32);
    QRect ink;
    for (int y = 0; y < tick.height(); ++y) {
        for (int x = 0; x < tick.width(); ++x) {
            if (qAlpha(tick.pixel(x, y)) > 200) {
                ink |= QRect(x, y, 1, 1);
            }
        }
    }
    return ink;
}

// The bounding box of the tick-coloured pixels of the image.
QRect tickPixels(const QImage& image) {
    QRect found;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if (testenv::colorNear(testenv::colorAt(image, QPoint(x, y)), kTick, 8)) {
                found |= QRect(x, y, 1, 1);
            }
        }
    }
    return found;
}

TEST(KitSelectListDelegateTest, HoverBandTextAndTick) {
    // Hovered and ticked: the band, the text from x 11 and the tick 24 px from the right and 4 px
    // below the top of a 24 px row.
    const QImage image = paintRow(QRect(0, 0, 200, 24), true, true);
    testenv::saveShot(image, QStringLiteral("hovered-ticked"));
    EXPECT_TRUE(testenv::hasColorAt(image, QPoint(2, 2), kHoverBand));
    EXPECT_EQ(testenv::colorShare(image, QRect(0, 0, 11, 24), kHoverBand), 1.0);
    // Dark text pixels only right of the indent.
    int textPixels = 0;
    for (int y = 0; y < 24; ++y) {
        for (int x = 11; x < 120; ++x) {
            textPixels += qGray(image.pixel(x, y)) < 128 ? 1 : 0;
        }
    }
    EXPECT_GT(textPixels, 10);
    const QRect ink = tickInk();
    ASSERT_FALSE(ink.isEmpty());
    EXPECT_EQ(tickPixels(image), ink.translated(199 - 24, 4));
    // Beside the tick the band goes on.
    EXPECT_EQ(testenv::colorShare(image, QRect(199 - 24 - 2, 0, 1, 24), kHoverBand), 1.0);
    EXPECT_EQ(testenv::colorShare(image, QRect(199 - 24 + 18, 0, 6, 24), kHoverBand), 1.0);
}

TEST(KitSelectListDelegateTest, NoBandWithoutHoverAndNoSelectionPainted) {
    // Selected and focused but not hovered, not ticked: white behind the text, no tick.
    const QImage image = paintRow(QRect(0, 0, 200, 24), false, false,
                                  QStyle::State_Selected | QStyle::State_HasFocus);
    EXPECT_EQ(testenv::colorShare(image, QRect(0, 0, 11, 24), kBlank), 1.0);
    EXPECT_EQ(testenv::colorShare(image, QRect(150, 0, 50, 24), kBlank), 1.0);
    EXPECT_TRUE(tickPixels(image).isEmpty());
}

TEST(KitSelectListDelegateTest, TickTopIsTruncatedHalfOfTheSpareHeight) {
    // The tick's square: left at the row's right − 24, top at row top + (height − 16) / 2,
    // truncated.
    struct Case {
        QRect row;
        int tickTop;
    };
    const QRect ink = tickInk();
    for (const Case& c : {Case{QRect(0, 0, 120, 24), 4}, Case{QRect(0, 10, 120, 25), 14},
                          Case{QRect(5, 30, 120, 30), 37}}) {
        const QImage image = paintRow(c.row, false, true);
        EXPECT_EQ(tickPixels(image), ink.translated(c.row.right() - 24, c.tickTop))
            << c.row.top() << "+" << c.row.height();
    }
}

class KitIPLineEditTest : public testing::Test {
protected:
    void SetUp() override {
        m_edit.resize(320, 30);
        m_edit.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&m_edit));
        m_edit.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&m_edit));
    }
    QString fields() {
        QStringList parts;
        for (int i = 0; i < 4; ++i) {
            parts << m_edit.field(i)->text();
        }
        return parts.join(QLatin1Char('|'));
    }
    KXIPLineEdit m_edit;
};

TEST_F(KitIPLineEditTest, ThirdDigitMovesOnAndInvalidNumbersAreRefused) {
    // 1, 9, 2 in field 0 moves to field 1; 256 keeps 25; a digit after a leading 0 is refused.
    m_edit.setFieldFocus(0);
    QTest::keyClicks(m_edit.field(0), QStringLiteral("192"));
    EXPECT_EQ(m_edit.field(0)->text(), QStringLiteral("192"));
    EXPECT_EQ(QApplication::focusWidget(), m_edit.field(1));
    QTest::keyClicks(m_edit.field(1), QStringLiteral("256"));
    EXPECT_EQ(m_edit.field(1)->text(), QStringLiteral("25"));
    EXPECT_EQ(QApplication::focusWidget(), m_edit.field(1));
    m_edit.setFieldFocus(2);
    QTest::keyClicks(m_edit.field(2), QStringLiteral("01"));
    EXPECT_EQ(m_edit.field(2)->text(), QStringLiteral("0"));
    // A full stop after a number moves on and stays out of the field.
    QTest::keyClick(m_edit.field(2), Qt::Key_Period);
    EXPECT_EQ(QApplication::focusWidget(), m_edit.field(3));
    EXPECT_EQ(m_edit.field(2)->text(), QStringLiteral("0"));
    // In the last field it stays.
    QTest::keyClick(m_edit.field(3), Qt::Key_Period);
    EXPECT_EQ(QApplication::focusWidget(), m_edit.field(3));
    EXPECT_FALSE(m_edit.isComplete());
    QTest::keyClicks(m_edit.field(3), QStringLiteral("7"));
    EXPECT_TRUE(m_edit.isComplete());
    EXPECT_EQ(m_edit.text(), QStringLiteral("192.25.0.7"));
}

TEST_F(KitIPLineEditTest, BackspaceInAnEmptyFieldDeletesInThePreviousOne) {
    // Field 2 empty: Backspace goes to field 1 and deletes its last digit; in field 0 nothing.
    m_edit.setText(QStringLiteral("10.168..4"));
    m_edit.setFieldFocus(2);
    QTest::keyClick(m_edit.field(2), Qt::Key_Backspace);
    EXPECT_EQ(QApplication::focusWidget(), m_edit.field(1));
    EXPECT_EQ(fields(), QStringLiteral("10|16||4"));
    m_edit.field(0)->clear();
    m_edit.setFieldFocus(0);
    QTest::keyClick(m_edit.field(0), Qt::Key_Backspace);
    EXPECT_EQ(QApplication::focusWidget(), m_edit.field(0));
    EXPECT_EQ(fields(), QStringLiteral("|16||4"));
    // A field that is not empty deletes in itself.
    m_edit.setFieldFocus(3);
    QTest::keyClick(m_edit.field(3), Qt::Key_End);
    QTest::keyClick(m_edit.field(3), Qt::Key_Backspace);
    EXPECT_EQ(QApplication::focusWidget(), m_edit.field(3));
    EXPECT_EQ(fields(), QStringLiteral("|16||"));
}

TEST_F(KitIPLineEditTest, SetTextTakesOnlyFourPartsInRange) {
    // Three parts or a part above 255 change nothing; an empty part is taken as it stands.
    struct Case {
        QString address;
        QString fields;
    };
    const std::vector<Case> cases = {
        {QStringLiteral("1.2.3.4"), QStringLiteral("1|2|3|4")},
        {QStringLiteral("10.0.0"), QStringLiteral("1|2|3|4")},
        {QStringLiteral("10.0.0.300"), QStringLiteral("1|2|3|4")},
        {QStringLiteral("10.0.0.1.5"), QStringLiteral("1|2|3|4")},
        {QStringLiteral("10..0.1"), QStringLiteral("10||0|1")},
        {QStringLiteral("007.1.2.255"), QStringLiteral("007|1|2|255")},
    };
    m_edit.setFieldFocus(3);
    for (const Case& c : cases) {
        m_edit.setText(c.address);
        EXPECT_EQ(fields(), c.fields) << c.address.toStdString();
    }
    EXPECT_EQ(m_edit.text(), QStringLiteral("7.1.2.255"));
    m_edit.setText(QStringLiteral("10..0.1"));
    EXPECT_EQ(m_edit.text(), QStringLiteral("10.0.0.1"));
    EXPECT_FALSE(m_edit.isComplete());
}

TEST_F(KitIPLineEditTest, TextAndValueOrders) {
    // 192.168.1.10: the text as typed, the value with 192 in its lowest byte and 10 in its
    // highest; setIpValue reads the highest byte into the first field.
    m_edit.setText(QStringLiteral("192.168.1.10"));
    EXPECT_EQ(m_edit.text(), QStringLiteral("192.168.1.10"));
    const unsigned int value = m_edit.ipValue();
    EXPECT_EQ(value & 0xFFu, 192u);
    EXPECT_EQ(value >> 24, 10u);
    EXPECT_EQ(value, 0x0A01A8C0u);
    m_edit.setIpValue(value);
    EXPECT_EQ(m_edit.text(), QStringLiteral("10.1.168.192"));
    m_edit.setIpValue(0xC0A8010Au);
    EXPECT_EQ(m_edit.text(), QStringLiteral("192.168.1.10"));
}

TEST_F(KitIPLineEditTest, FieldsTakeTheWidgetsHeightAndFocusFallsBackToTheFirst) {
    // A resize gives every field the widget's height; an unknown field focuses field 0.
    m_edit.resize(320, 40);
    QApplication::processEvents();
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(m_edit.field(i)->height(), 40);
    }
    m_edit.setFieldFocus(2);
    m_edit.setFieldFocus(9);
    EXPECT_EQ(QApplication::focusWidget(), m_edit.field(0));
    m_edit.setFieldFocus(-1);
    EXPECT_EQ(QApplication::focusWidget(), m_edit.field(0));
    EXPECT_EQ(m_edit.field(4), nullptr);
}

}  // namespace
