// The message centre driven as a user drives it, with xdotool on the test's X server: the filter
// button, typing and Return in the search field, and moving the frameless window by its area.
#include "message/message_fixture.h"

#include <QLineEdit>
#include <QPushButton>

#include "tests/ui/xdotool_drive.h"
#include "ui/kit/kxlistpagecontrolwidget.h"

namespace {

using messagetest::alarm;

class MessageDialogXvfbTest : public messagetest::MessageDialogTest {
protected:
    QPoint centreOf(QWidget* widget) { return widget->mapToGlobal(widget->rect().center()); }
};

TEST_F(MessageDialogXvfbTest, FilterButtonAndSearchByKeyboard) {
    // A click on the filter button opens the panel; text typed into the search field and Return
    // lists the matching source only.
    setCloud(false);
    ASSERT_EQ(0, manager->mergeAlertMessages({alarm("P", 1, 1000, false, "Front Gate"),
                                              alarm("P", 2, 2000, false, "front yard"),
                                              alarm("P", 3, 3000, false, "Garage")}));
    open();
    ASSERT_EQ(rows(), 3);
    auto* filterButton = child<QPushButton>("btnFilter");
    auto* panel = child<QWidget>("filterWidget");
    EXPECT_TRUE(uidrive::clickUntil([&] { return centreOf(filterButton); },
                                    [&] { return panel->isVisible(); }));
    auto* edit = child<QLineEdit>("searchLineEdit");
    EXPECT_TRUE(
        uidrive::clickUntil([&] { return centreOf(edit); }, [&] { return edit->hasFocus(); }));
    uidrive::xdotool({"type", "--delay", "30", "Gate"});
    EXPECT_TRUE(uidrive::waitUntil([&] { return edit->text() == QStringLiteral("Gate"); }));
    // Typing alone searches nothing.
    EXPECT_EQ(rows(), 3);
    uidrive::xdotool({"key", "Return"});
    EXPECT_TRUE(uidrive::waitUntil([&] { return rows() == 1; }));
    EXPECT_EQ(sources(), (QStringList{"Front Gate"}));
}

TEST_F(MessageDialogXvfbTest, PressOnTheDialogMovesIt) {
    // The frameless dialog moves when dragged by any free spot of its own area.
    setCloud(false);
    open();
    ASSERT_EQ(dialog->childAt(QPoint(600, 650)), dialog->findChild<QWidget*>("rightWidget"));
    const QPoint moved = uidrive::dragWindowBy(dialog.get(), QPoint(600, 650), QPoint(-120, -80));
    EXPECT_LE(std::abs(moved.x() + 120), 3) << moved.x();
    EXPECT_LE(std::abs(moved.y() + 80), 3) << moved.y();
}

}  // namespace
