// The list-select popup: icon rows reported by id, text rows by position, heights, matching and
// unchecking, the multiple-choice bar with its limit, the title row and hiding on deactivation.
#include <QAbstractButton>
#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QKeySequence>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QTreeWidget>
#include <vector>

#include <gtest/gtest.h>

#include "tests/ui/client_resources.h"
#include "ui/kit/kxlistselectdialog.h"

namespace {

const QList<int> kWindowCounts = {64, 48, 36, 32, 25, 16, 13};

QStringList iconStyles(int n) {
    QStringList styles;
    for (int i = 0; i < n; ++i) {
        styles << QStringLiteral("QRadioButton::indicator{width: 24px; height: 24px;}");
    }
    return styles;
}

QStringList idTips(const QList<int>& ids) {
    QStringList tips;
    for (int id : ids) {
        tips << QString::number(id);
    }
    return tips;
}

// Clicks the row's radio button on its indicator, as a user does.
void clickRow(KXListSelectDialog& popup, int row) {
    QAbstractButton* button = popup.rowButton(row);
    ASSERT_NE(button, nullptr) << "row " << row;
    QTest::mouseClick(button, Qt::LeftButton, {}, QPoint(8, button->height() / 2));
}

class KitListSelectTest : public testing::Test {
protected:
    static void SetUpTestSuite() { initClientResources(); }
};

TEST_F(KitListSelectTest, IconRowsFitSevenRowsAndReportTheClickedId) {
    // (48, 152) with 7 icon rows: 210 px; a click on the third row hides it and emits 36 once.
    KXListSelectDialog popup(48, 152);
    EXPECT_EQ(popup.size(), QSize(48, 152));
    EXPECT_TRUE(popup.windowFlags() & Qt::Tool);
    EXPECT_TRUE(popup.windowFlags() & Qt::FramelessWindowHint);
    popup.setItems(iconStyles(7), idTips(kWindowCounts), kWindowCounts);
    popup.adjustHeight(7);
    EXPECT_EQ(popup.height(), 210);
    popup.showAndActivate();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&popup));
    EXPECT_TRUE(popup.testAttribute(Qt::WA_Mapped));
    QSignalSpy clicked(&popup, &KXListSelectDialog::signalBtnListClicked);
    clickRow(popup, 2);
    EXPECT_FALSE(popup.isVisible());
    ASSERT_EQ(clicked.count(), 1);
    EXPECT_EQ(clicked.at(0).at(0).toInt(), 36);
    EXPECT_TRUE(popup.rowButton(2)->isChecked());
    // Rows start at the left edge, and no horizontal scroll bar takes the last row's place.
    EXPECT_EQ(popup.rowButton(0)->mapTo(&popup, QPoint(0, 0)).x(), 0);
    EXPECT_FALSE(popup.listWidget()->horizontalScrollBar()->isVisible());
    EXPECT_FALSE(popup.listWidget()->verticalScrollBar()->isVisible());
    // Icon rows leave the text count alone.
    EXPECT_EQ(popup.itemCount(), 0);
}

TEST_F(KitListSelectTest, IconRowsWithoutIdsAreNumberedAndSetItemsReplacesThem) {
    // No ids: the row numbers; setItems again leaves only the new rows in the group.
    KXListSelectDialog popup(48, 152);
    popup.setItems(iconStyles(3), idTips({1, 2, 3}), {});
    popup.setItems(iconStyles(2), idTips({1, 2}), {});
    // The group holds only the rows shown, also before the old rows' buttons are deleted.
    auto* group = popup.findChild<QButtonGroup*>();
    ASSERT_NE(group, nullptr);
    EXPECT_EQ(group->buttons().size(), 2);
    EXPECT_TRUE(group->buttons().contains(popup.rowButton(0)));
    EXPECT_TRUE(group->buttons().contains(popup.rowButton(1)));
    popup.showAndActivate();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&popup));
    EXPECT_EQ(popup.listWidget()->topLevelItemCount(), 2);
    QSignalSpy clicked(&popup, &KXListSelectDialog::signalBtnListClicked);
    clickRow(popup, 1);
    ASSERT_EQ(clicked.count(), 1);
    EXPECT_EQ(clicked.at(0).at(0).toInt(), 1);
    // The old rows' id 2 went with them: asking for it unchecks the checked row.
    popup.setCheckedIndex(2);
    EXPECT_TRUE(popup.checkedIndexes().isEmpty());
}

TEST_F(KitListSelectTest, TextRowsFitAndReportTheirPosition) {
    // "1", "2", "3": 90 px; a click on "2" hides the popup and emits 1.
    KXListSelectDialog popup(60, 100);
    popup.setMultiSelect(false, QStringLiteral("QRadioButton{color: #333333;}"));
    popup.setItemTexts({QStringLiteral("1"), QStringLiteral("2"), QStringLiteral("3")});
    EXPECT_EQ(popup.height(), 90);
    EXPECT_EQ(popup.itemCount(), 3);
    popup.showAndActivate();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&popup));
    QSignalSpy clicked(&popup, &KXListSelectDialog::signalBtnListClicked);
    clickRow(popup, 1);
    EXPECT_FALSE(popup.isVisible());
    ASSERT_EQ(clicked.count(), 1);
    EXPECT_EQ(clicked.at(0).at(0).toInt(), 1);
    EXPECT_EQ(popup.rowButton(0)->styleSheet(), QStringLiteral("QRadioButton{color: #333333;}"));
    // itemCount follows the texts, not the rows that icon rows add.
    popup.setItems(iconStyles(5), idTips({1, 2, 3, 4, 5}), {});
    EXPECT_EQ(popup.itemCount(), 3);
}

TEST_F(KitListSelectTest, AmpersandIsShownAndFoundAgain) {
    // "A&B" is shown with its ampersand (no mnemonic) and its click reports position 0.
    KXListSelectDialog popup(80, 100);
    popup.setItemTexts({QStringLiteral("A&B"), QStringLiteral("C")});
    QAbstractButton* button = popup.rowButton(0);
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(button->text(), QStringLiteral("A&&B"));
    EXPECT_TRUE(QKeySequence::mnemonic(button->text()).isEmpty());
    EXPECT_EQ(button->toolTip(), QStringLiteral("A&B"));
    popup.showAndActivate();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&popup));
    QSignalSpy clicked(&popup, &KXListSelectDialog::signalBtnListClicked);
    clickRow(popup, 0);
    ASSERT_EQ(clicked.count(), 1);
    EXPECT_EQ(clicked.at(0).at(0).toInt(), 0);
    popup.setCurrentText(QStringLiteral("C"));
    EXPECT_TRUE(popup.rowButton(1)->isChecked());
    popup.setCurrentText(QStringLiteral("A&B"));
    EXPECT_TRUE(popup.rowButton(0)->isChecked());
}

TEST_F(KitListSelectTest, CurrentTextMatchesToolTipsWithoutASignal) {
    // "25" checks the icon row whose tool tip it is; an unknown text changes nothing.
    KXListSelectDialog popup(48, 152);
    popup.setItems(iconStyles(7), idTips(kWindowCounts), kWindowCounts);
    QSignalSpy clicked(&popup, &KXListSelectDialog::signalBtnListClicked);
    popup.setCurrentText(QStringLiteral("25"));
    EXPECT_TRUE(popup.rowButton(4)->isChecked());
    popup.setCurrentText(QStringLiteral("99"));
    EXPECT_TRUE(popup.rowButton(4)->isChecked());
    EXPECT_EQ(clicked.count(), 0);
    EXPECT_EQ(popup.checkedIndexes(), QList<int>({4}));
}

TEST_F(KitListSelectTest, UnknownIdUnchecksTheCheckedRow) {
    // 36 checks its row; an id no row has leaves none checked; the group stays exclusive.
    KXListSelectDialog popup(48, 152);
    popup.setItems(iconStyles(7), idTips(kWindowCounts), kWindowCounts);
    popup.setCheckedIndex(36);
    EXPECT_TRUE(popup.rowButton(2)->isChecked());
    popup.setCheckedIndex(1000);
    EXPECT_TRUE(popup.checkedIndexes().isEmpty());
    popup.setCheckedIndex(16);
    popup.setCheckedIndex(48);
    EXPECT_EQ(popup.checkedIndexes(), QList<int>({1}));
    EXPECT_TRUE(popup.rowButton(1)->autoExclusive());
}

TEST_F(KitListSelectTest, LimitOfTwoUndoesTheThirdCheck) {
    // Multiple choice with a limit of 2: a third click is undone, the popup stays open, nothing
    // is reported, and the select-all box reads "最多" and shows the limit reached.
    KXListSelectDialog popup(80, 100);
    popup.setMultiSelect(true, QString());
    popup.setItemTexts(
        {QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c"), QStringLiteral("d")});
    popup.setMaxSelectCount(2);
    EXPECT_EQ(popup.height(), 4 * 30 + 42);
    popup.showAndActivate();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&popup));
    QSignalSpy clicked(&popup, &KXListSelectDialog::signalBtnListClicked);
    for (int row : {0, 1, 2}) {
        clickRow(popup, row);
    }
    EXPECT_EQ(popup.checkedIndexes(), QList<int>({0, 1}));
    EXPECT_TRUE(popup.isVisible());
    EXPECT_EQ(clicked.count(), 0);
    auto* selectAll = popup.findChild<QCheckBox*>();
    ASSERT_NE(selectAll, nullptr);
    EXPECT_EQ(selectAll->text(), QStringLiteral("最多"));
    EXPECT_TRUE(selectAll->isChecked());
    // Unchecking one frees a place.
    clickRow(popup, 0);
    EXPECT_FALSE(selectAll->isChecked());
    clickRow(popup, 3);
    EXPECT_EQ(popup.checkedIndexes(), QList<int>({1, 3}));
}

TEST_F(KitListSelectTest, SelectAllAndDoneInMultipleChoice) {
    // "全选" checks every row up to the limit and clears them all again; "完成" reports the user
    // data.
    KXListSelectDialog popup(80, 100);
    popup.setMultiSelect(true, QString());
    popup.setItemTexts({QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")});
    popup.setUserData(QStringLiteral("page-7"));
    popup.showAndActivate();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&popup));
    auto* selectAll = popup.findChild<QCheckBox*>();
    auto* done = popup.findChild<QPushButton*>();
    ASSERT_NE(selectAll, nullptr);
    ASSERT_NE(done, nullptr);
    EXPECT_EQ(selectAll->text(), QStringLiteral("全选"));
    EXPECT_EQ(done->text(), QStringLiteral("完成"));
    EXPECT_TRUE(selectAll->isVisible());

    QTest::mouseClick(selectAll, Qt::LeftButton, {}, QPoint(6, selectAll->height() / 2));
    EXPECT_EQ(popup.checkedIndexes(), QList<int>({0, 1, 2}));
    QTest::mouseClick(selectAll, Qt::LeftButton, {}, QPoint(6, selectAll->height() / 2));
    EXPECT_TRUE(popup.checkedIndexes().isEmpty());
    popup.setMaxSelectCount(2);
    QTest::mouseClick(selectAll, Qt::LeftButton, {}, QPoint(6, selectAll->height() / 2));
    EXPECT_EQ(popup.checkedIndexes(), QList<int>({0, 1}));

    QSignalSpy ok(&popup, &KXListSelectDialog::signalBtnOKClicked);
    QTest::mouseClick(done, Qt::LeftButton);
    ASSERT_EQ(ok.count(), 1);
    EXPECT_EQ(ok.at(0).at(0).value<QVariant>().toString(), QStringLiteral("page-7"));

    // Positions checked from outside, and the box follows the count.
    popup.setMaxSelectCount(-1);
    popup.setCheckedIndexes({0, 1, 2});
    EXPECT_TRUE(selectAll->isChecked());
    EXPECT_EQ(selectAll->text(), QStringLiteral("全选"));
    popup.setBottomTexts(QStringLiteral("OK"), QStringLiteral("All"));
    EXPECT_EQ(done->text(), QStringLiteral("OK"));
    EXPECT_EQ(selectAll->text(), QStringLiteral("All"));
    popup.setBottomStyleSheets(QStringLiteral("QPushButton{color: red;}"),
                               QStringLiteral("QCheckBox{color: blue;}"));
    EXPECT_EQ(done->styleSheet(), QStringLiteral("QPushButton{color: red;}"));
    EXPECT_EQ(selectAll->styleSheet(), QStringLiteral("QCheckBox{color: blue;}"));
}

TEST_F(KitListSelectTest, BarAndTitleGrowAndShrinkThePopup) {
    // The bar adds 42 px and the title row 30 px when built, shown or hidden again.
    KXListSelectDialog popup(80, 100);
    popup.setBottomBarVisible(false);
    EXPECT_EQ(popup.height(), 100);
    popup.setBottomBarVisible(true);
    EXPECT_EQ(popup.height(), 142);
    popup.setBottomBarVisible(true);
    EXPECT_EQ(popup.height(), 142);
    // Single choice: the bar shows without the select-all box.
    auto* selectAll = popup.findChild<QCheckBox*>();
    ASSERT_NE(selectAll, nullptr);
    EXPECT_TRUE(selectAll->parentWidget()->isHidden());
    popup.setBottomBarVisible(false);
    EXPECT_EQ(popup.height(), 100);
    popup.setTitle(QStringLiteral("Windows"));
    EXPECT_EQ(popup.height(), 130);
    popup.setTitle(QStringLiteral("Pages"));
    EXPECT_EQ(popup.height(), 130);
    popup.setTitleVisible(false);
    EXPECT_EQ(popup.height(), 100);
    popup.setTitleVisible(false);
    EXPECT_EQ(popup.height(), 100);
    popup.setTitleVisible(true);
    popup.setTitleStyleSheet(QStringLiteral("QLabel{color: red;}"));
    popup.setItemTexts({QStringLiteral("1"), QStringLiteral("2")});
    EXPECT_EQ(popup.height(), 2 * 30 + 30);
    popup.setBottomBarVisible(true);
    popup.adjustHeight(2);
    EXPECT_EQ(popup.height(), 2 * 30 + 30 + 42);
    // A click in single choice with the bar shown reports but keeps the popup open.
    popup.showAndActivate();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&popup));
    QSignalSpy clicked(&popup, &KXListSelectDialog::signalBtnListClicked);
    clickRow(popup, 1);
    EXPECT_EQ(clicked.count(), 1);
    EXPECT_TRUE(popup.isVisible());
}

TEST_F(KitListSelectTest, DeactivationHidesWithoutASignal) {
    // Another window taking the activation hides the popup; nothing is reported.
    KXListSelectDialog popup(48, 152);
    popup.setItems(iconStyles(3), idTips({1, 2, 3}), {1, 2, 3});
    QWidget other;
    other.resize(200, 200);
    other.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&other));
    popup.showAndActivate();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&popup));
    QSignalSpy clicked(&popup, &KXListSelectDialog::signalBtnListClicked);
    other.activateWindow();
    QTRY_VERIFY_WITH_TIMEOUT(!popup.isVisible(), 5000);
    EXPECT_EQ(clicked.count(), 0);
}

}  // namespace
