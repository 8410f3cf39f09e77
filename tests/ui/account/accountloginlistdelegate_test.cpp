// The history popup's row painter: where the delete square lies, what a press in it reports,
// which events it consumes, and how it paints (hover fill, text colours, the square only on the
// row under the pointer).
#include <QApplication>
#include <QListView>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QSignalSpy>
#include <QStandardItemModel>
#include <QStyleOptionViewItem>

#include <memory>

#include <gtest/gtest.h>

#include "support/qt_screenshots.h"
#include "ui/account/accountloginlistdelegate.h"

namespace {

class AccountLoginListDelegateTest : public testing::Test {
protected:
    void SetUp() override {
        view_ = std::make_unique<QListView>();
        delegate_ = new AccountLoginListDelegate(view_.get());
        button_ = std::make_unique<QPushButton>();
        model_.appendRow(new QStandardItem(QStringLiteral("operator")));
        model_.appendRow(new QStandardItem(QStringLiteral("second")));
        view_->setModel(&model_);
        view_->setItemDelegate(delegate_);
    }
    QStyleOptionViewItem optionFor(const QRect& rect) {
        QStyleOptionViewItem option;
        option.rect = rect;
        return option;
    }
    bool press(const QPoint& at, const QRect& row, int rowIndex, QEvent::Type type) {
        QMouseEvent event(type, at, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
        return delegate_->editorEvent(&event, &model_, optionFor(row), model_.index(rowIndex, 0));
    }

    std::unique_ptr<QListView> view_;
    AccountLoginListDelegate* delegate_ = nullptr;
    std::unique_ptr<QPushButton> button_;
    QStandardItemModel model_;
};

// The square: 16x16, its left edge 24 px left of the row's right edge, vertically centred.
TEST_F(AccountLoginListDelegateTest, DeleteSquarePlace) {
    struct Case {
        QRect row;
        QRect square;
    };
    for (const Case& c : {Case{QRect(0, 0, 200, 30), QRect(176, 7, 16, 16)},
                          Case{QRect(0, 30, 256, 32), QRect(232, 38, 16, 16)},
                          Case{QRect(5, 64, 100, 17), QRect(81, 64, 16, 16)}}) {
        EXPECT_EQ(c.square, AccountLoginListDelegate::deleteButtonRect(c.row)) << c.row.y();
    }
}

// A press in the square emits the row and resets the position; a press elsewhere goes to the
// base; every other event is consumed; without a button the base decides everything.
TEST_F(AccountLoginListDelegateTest, PressesAndOtherEvents) {
    QSignalSpy deleted(delegate_, &AccountLoginListDelegate::deleteItem);
    const QRect row(0, 30, 256, 32);
    // Without its button the delegate reports nothing.
    EXPECT_FALSE(press(QPoint(240, 46), row, 1, QEvent::MouseButtonPress));
    EXPECT_EQ(0, deleted.count());

    delegate_->setDeleteButton(button_.get());
    EXPECT_TRUE(press(QPoint(100, 40), row, 1, QEvent::MouseMove));
    EXPECT_EQ(QPoint(100, 40), delegate_->lastMousePosition());
    EXPECT_EQ(static_cast<int>(QEvent::MouseMove), delegate_->lastEventType());
    EXPECT_TRUE(press(QPoint(100, 40), row, 1, QEvent::MouseButtonRelease));
    EXPECT_FALSE(press(QPoint(100, 40), row, 1, QEvent::MouseButtonPress));
    EXPECT_EQ(0, deleted.count());

    EXPECT_TRUE(press(QPoint(240, 46), row, 1, QEvent::MouseButtonPress));
    ASSERT_EQ(1, deleted.count());
    EXPECT_EQ(1, deleted.at(0).at(0).toInt());
    EXPECT_EQ(QPoint(0, 0), delegate_->lastMousePosition());
    // The square's edges: 232..247 by 38..53.
    for (const QPoint& p : {QPoint(232, 38), QPoint(247, 53)}) {
        EXPECT_TRUE(press(p, row, 1, QEvent::MouseButtonPress)) << p.x();
    }
    for (const QPoint& p : {QPoint(231, 46), QPoint(248, 46), QPoint(240, 37), QPoint(240, 54)}) {
        EXPECT_FALSE(press(p, row, 1, QEvent::MouseButtonPress)) << p.x() << "," << p.y();
    }
    EXPECT_EQ(3, deleted.count());
}

// Painting: the hover fill, the three text colours, and the square only on the row that holds
// the last pointer position.
TEST_F(AccountLoginListDelegateTest, Painting) {
    delegate_->setDeleteButton(button_.get());
    button_->setStyleSheet(QStringLiteral("QPushButton{border: none; background: #00FF00;}"));
    const QRect row(0, 0, 200, 30);
    struct Case {
        int role;
        QColor text;
    };
    for (const Case& c : {Case{0, QColor(51, 51, 51)},
                          Case{AccountLoginListDelegate::kGreyTextRole, QColor(153, 153, 153)},
                          Case{AccountLoginListDelegate::kBlueTextRole, QColor(20, 146, 255)}}) {
        QStandardItemModel model;
        auto* item = new QStandardItem(QStringLiteral("██████"));
        if (c.role != 0) {
            item->setData(true, c.role);
        }
        model.appendRow(item);
        QImage image(row.size(), QImage::Format_ARGB32);
        image.fill(Qt::white);
        {
            QPainter painter(&image);
            QFont font = painter.font();
            font.setPixelSize(20);
            painter.setFont(font);
            QStyleOptionViewItem option = optionFor(row);
            delegate_->paint(&painter, option, model.index(0, 0));
        }
        bool found = false;
        for (int x = 11; x < 100 && !found; ++x) {
            found = image.pixelColor(x, 15) == c.text;
        }
        EXPECT_TRUE(found) << c.role;
    }

    // Hover fill, and the square where the pointer is.
    QImage image(row.size(), QImage::Format_ARGB32);
    image.fill(Qt::white);
    QMouseEvent move(QEvent::MouseMove, QPoint(150, 15), Qt::NoButton, Qt::NoButton,
                     Qt::NoModifier);
    delegate_->editorEvent(&move, &model_, optionFor(row), model_.index(0, 0));
    {
        QPainter painter(&image);
        QStyleOptionViewItem option = optionFor(row);
        option.state |= QStyle::State_MouseOver;
        delegate_->paint(&painter, option, model_.index(0, 0));
    }
    testenv::saveShot(image, QStringLiteral("row_with_square"));
    const QColor hover = image.pixelColor(120, 2);
    EXPECT_NE(QColor(Qt::white), hover);
    EXPECT_GT(hover.blue(), hover.red());
    EXPECT_EQ(QColor(0, 255, 0), image.pixelColor(184, 15));
    // Another row's rectangle: no square there.
    QImage other(row.size(), QImage::Format_ARGB32);
    other.fill(Qt::white);
    {
        QPainter painter(&other);
        painter.translate(0, -30);
        delegate_->paint(&painter, optionFor(QRect(0, 30, 200, 30)), model_.index(1, 0));
    }
    EXPECT_EQ(QColor(Qt::white), other.pixelColor(184, 15));
}

}  // namespace
