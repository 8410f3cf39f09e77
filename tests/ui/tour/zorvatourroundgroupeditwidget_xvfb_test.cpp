// The tour-group editor on an X server with a window manager: the interval field left by Tab and
// by a click elsewhere, typed through xdotool, and the screenshots of an edited group.
#include "tour/tourgroup_fixture.h"

#include <QSlider>
#include <QTest>

#include "tests/ui/xdotool_drive.h"

namespace {

using tourtest::EditorTest;
using tourtest::seedGroup;

// Drives the same editor with real X input, so focus changes and key handling take the path a
// user's would. Input goes out through the xdotool program and arrives asynchronously, so tests
// poll with waitUntil before the next step. The window must be shown and active before anything is
// clicked or typed.
class TourEditorXvfbTest : public EditorTest {
protected:
    void showActive() {
        editor->move(40, 40);
        editor->show();
        editor->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(editor.get()));
    }
    // The position is worked out in global coordinates at the time of the click, because xdotool
    // moves the pointer on the screen and not inside a widget.
    void clickAt(QWidget* widget) {
        const QPoint at = widget->mapToGlobal(widget->rect().center());
        uidrive::xdotool({"mousemove", QString::number(at.x()), QString::number(at.y())});
        uidrive::xdotool({"click", "1"});
    }
    void key(const char* name) { uidrive::xdotool({"key", QString::fromLatin1(name)}); }
};

TEST_F(TourEditorXvfbTest, IntervalIsCorrectedWhenTheFieldIsLeft) {
    editor->beginEdit(0, -1);
    showActive();
    QLineEdit* field = intervalField();
    clickAt(field);
    ASSERT_TRUE(uidrive::waitUntil([&] { return field->hasFocus(); }));
    // Selects the old text so that the typed digit replaces it instead of being appended.
    key("ctrl+a");
    uidrive::xdotool({"type", "5"});
    // Waits until 5 has really landed. Tab sent earlier could leave the field before there was
    // anything to correct.
    ASSERT_TRUE(uidrive::waitUntil([&] { return field->text() == QStringLiteral("5"); }));
    key("Tab");
    EXPECT_TRUE(uidrive::waitUntil([&] { return field->text() == QStringLiteral("30"); }));
    EXPECT_EQ(editor->interval(), 30);
    EXPECT_EQ(child<QSlider>("sliderTimeInterval")->value(), 30);

    // Typed 301 is refused at its last digit.
    clickAt(field);
    ASSERT_TRUE(uidrive::waitUntil([&] { return field->hasFocus(); }));
    key("ctrl+a");
    uidrive::xdotool({"type", "301"});
    // A refused digit produces no change to poll for, so a fixed wait lets the keys arrive.
    QTest::qWait(200);
    EXPECT_EQ(field->text(), QStringLiteral("30"));

    // Emptied, then a click on the name field: the interval comes back.
    key("ctrl+a");
    key("BackSpace");
    ASSERT_TRUE(uidrive::waitUntil([&] { return field->text().isEmpty(); }));
    clickAt(nameField());
    EXPECT_TRUE(uidrive::waitUntil([&] { return field->text() == QStringLiteral("30"); }));
}

TEST_F(TourEditorXvfbTest, EditedGroupShowsItsDevicesAndTheTreeHidesThem) {
    ZorvaProject* p = tree.project("P", 1, 1);
    ZorvaRegion* r = tree.region("r1", p, 1, 1);
    std::vector<tourtest::GroupDevice> devices;
    for (int i = 0; i < 8; ++i) {
        const std::string id = "cam" + std::to_string(i);
        tree.device(r, id);
        // The first five of eight cameras also go into the group, with orders 1 to 5, so cam0 to
        // cam4 must be hidden and cam5 to cam7 stay visible.
        if (i < 5) {
            devices.push_back({id, "D " + id, i + 1});
        }
    }
    seedGroup(&tree.context, 2, "north gate", 9, 45, devices);
    editor->beginEdit(1, 2);
    loadTree();
    showActive();
    treeView()->expandAll();
    QTest::qWait(100);
    ASSERT_EQ(added()->rowCount(), 5);
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(hidden(device(QStringLiteral("cam%1").arg(i))), i < 5) << i;
    }
    // The label counts all eight loaded devices, including the five hidden ones.
    EXPECT_EQ(label("labelToAddNum"), QStringLiteral("可选监控点（8）"));
    testenv::saveShot(testenv::grabScreen(), QStringLiteral("edited_group"));
}

}  // namespace
