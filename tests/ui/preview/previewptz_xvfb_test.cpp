// The PTZ dialog's parts on an X server with openbox: the preset row hovered and renamed, and the
// bubble popup's keys, driven by xdotool; screenshots of the bubble popup in corner modes 0 and
// 2 on each page, of the preset row plain, hovered and renaming, of the park panel in each mode
// and of the tour editor empty, with three spots and at its limit.
#include "tests/ui/preview/ptz_fixture.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTest>
#include <QVBoxLayout>

#include <memory>
#include <string>
#include <vector>

#include "support/qt_screenshots.h"
#include "tests/ui/xdotool_drive.h"
#include "ui/kit/kxpresetintourtoadd.h"
#include "ui/preview/previewparksettingwidget.h"
#include "ui/preview/previewpopupwindowwithsharpcorner.h"
#include "ui/preview/previewpresetpointlistitemwidget.h"
#include "ui/preview/previewtourmanagewidget.h"

namespace {

using previewtest::kPtzDevice;
using previewtest::presetRecord;
using previewtest::tourRecord;

const QColor kWhite(0xFF, 0xFF, 0xFF);

// The helpers send real X events through xdotool, so a widget must be on screen before it can be
// hit. Positions are global screen coordinates, and the keys go to whichever window has the focus.
class PtzXvfbTest : public previewtest::PtzFixture {
protected:
    static void mouseTo(QPoint at) {
        uidrive::xdotool({"mousemove", QString::number(at.x()), QString::number(at.y())});
        // qWait keeps the Qt event loop running, so the enter, leave and move events that the X
        // server sends are handled before the caller goes on. A plain sleep would leave them
        // queued.
        QTest::qWait(150);
    }
    static void click(QPoint at) {
        // xdotool's click presses wherever the pointer stands, so the move has to come first.
        mouseTo(at);
        uidrive::xdotool({"click", "1"});
        QTest::qWait(250);
    }
    static void key(const char* name) {
        uidrive::xdotool({"key", QString::fromLatin1(name)});
        QTest::qWait(150);
    }
    static QPoint centreOf(QWidget* widget) { return widget->mapToGlobal(widget->rect().center()); }
    static QImage shotOf(QWidget* widget) {
        // Handling one event can post others, as a layout change leads to a repaint, so several
        // rounds run before the grab.
        for (int i = 0; i < 5; ++i) {
            QApplication::processEvents();
        }
        return testenv::grabWidget(widget);
    }
    void showAt(QWidget* widget, QPoint at) {
        widget->move(at);
        widget->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(widget));
        // Keys follow the window manager's focus. Without the activation, text typed later could
        // go to another window.
        widget->activateWindow();
        QTest::qWait(200);
    }
};

TEST_F(PtzXvfbTest, PresetRowHoverAndRename) {
    // The pointer over the row shows its buttons; a click on rename, typed text and Return
    // report the new name; Escape drops a second one.
    QWidget window;
    auto* column = new QVBoxLayout(&window);
    column->setContentsMargins(10, 10, 10, 10);
    const IPCPRESET_s preset = presetRecord(7, "Entrance gate east side");
    auto* row = new PreviewPresetPointListItemWidget(&preset, nullptr, &window);
    column->addWidget(row);
    std::vector<std::pair<int, std::string>> renames;
    // The name is copied into a std::string during the signal, so the later comparison doesn't
    // depend on how long the emitted pointer stays valid.
    QObject::connect(row, &PreviewPresetPointListItemWidget::signalRenamePresetPoint,
                     [&](int id, const char* name) { renames.emplace_back(id, name); });
    // The pointer is parked outside the spot at 200,200 where the window opens. Otherwise the row
    // could come up already hovered and the plain shot would show its buttons.
    mouseTo(QPoint(5, 5));
    showAt(&window, QPoint(200, 200));
    testenv::saveShot(shotOf(row), QStringLiteral("row-plain"));
    EXPECT_FALSE(row->btnRename->isVisible());

    mouseTo(row->mapToGlobal(QPoint(100, 20)));
    ASSERT_TRUE(uidrive::waitUntil([&] { return row->btnRename->isVisible(); }));
    const QImage hovered = shotOf(row);
    testenv::saveShot(hovered, QStringLiteral("row-hovered"));
    EXPECT_EQ(row->labelName->width(), 60);
    EXPECT_TRUE(row->btnDelete->isVisible());

    click(centreOf(row->btnRename));
    // Letters typed before the line edit has the focus would be lost or land elsewhere.
    ASSERT_TRUE(uidrive::waitUntil([&] { return row->lineEditRename->hasFocus(); }));
    // Selecting the whole text makes the typing replace the old name. The wait below needs exactly
    // "north gate".
    key("ctrl+a");
    uidrive::xdotool({"type", "--delay", "60", "north gate"});
    // xdotool returns once the keys are sent, not once Qt has handled them. Return must wait until
    // the last letter is in the field.
    ASSERT_TRUE(uidrive::waitUntil(
        [&] { return row->lineEditRename->text() == QStringLiteral("north gate"); }));
    testenv::saveShot(shotOf(row), QStringLiteral("row-renaming"));
    key("Return");
    ASSERT_TRUE(uidrive::waitUntil([&] { return !renames.empty(); }));
    EXPECT_EQ(renames[0], std::make_pair(7, std::string("north gate")));
    // Index 1 is the page outside renaming. The Escape case below waits for the same index.
    EXPECT_EQ(row->stackedWidgetRename->currentIndex(), 1);

    // Leaving the row and coming back gives it a fresh enter event before the second rename.
    mouseTo(QPoint(5, 5));
    mouseTo(row->mapToGlobal(QPoint(100, 20)));
    ASSERT_TRUE(uidrive::waitUntil([&] { return row->btnRename->isVisible(); }));
    click(centreOf(row->btnRename));
    ASSERT_TRUE(uidrive::waitUntil([&] { return row->lineEditRename->hasFocus(); }));
    uidrive::xdotool({"type", "--delay", "60", "xy"});
    key("Escape");
    ASSERT_TRUE(uidrive::waitUntil([&] { return row->stackedWidgetRename->currentIndex() == 1; }));
    // A rename signal that came late would still be counted after this pause, so the size of 1
    // shows that Escape sent none.
    QTest::qWait(200);
    EXPECT_EQ(renames.size(), 1u);
    EXPECT_TRUE(window.isVisible());
}

TEST_F(PtzXvfbTest, BubblePopupPagesAndKeys) {
    // Every page in corner modes 0 and 2 is kept as a shot; typed keys other than Escape leave
    // the popup open, Escape closes it without a signal.
    PreviewPopupWindowWithSharpCorner popup(nullptr);
    // The spy is attached before the pages are cycled, so the final count of zero covers the
    // closes in the loop as well as Escape.
    QSignalSpy added(&popup, &PreviewPopupWindowWithSharpCorner::signalAddPresetPoint);
    // The order must match the page indices given to setPage, since the names only label the
    // shots: page 1 in corner mode 2 is kept as "popup-corner2-delete-preset".
    const char* pages[] = {"name", "delete-preset", "reset", "delete-tour"};
    for (int corner : {0, 2}) {
        for (int page = 0; page < 4; ++page) {
            // One popup serves all eight shots. Its page and corner are set while it is hidden,
            // before the first show or after the previous close.
            popup.setPage(page, 4);
            popup.setCornerMode(corner);
            showAt(&popup, QPoint(300, 300));
            const QImage shot = shotOf(&popup);
            testenv::saveShot(
                shot,
                QStringLiteral("popup-corner%1-%2").arg(corner).arg(QLatin1String(pages[page])));
            EXPECT_TRUE(testenv::hasColorAt(shot, QPoint(10, 150), kWhite, 12));
            popup.close();
        }
    }
    popup.setPage(0, 4);
    popup.setCornerMode(0);
    showAt(&popup, QPoint(300, 300));
    // The click puts the focus in the line edit, so "a" is typed as text and Tab acts from inside
    // the field.
    click(centreOf(popup.lineEditAddContent));
    key("a");
    key("Tab");
    EXPECT_TRUE(popup.isVisible());
    key("Escape");
    ASSERT_TRUE(uidrive::waitUntil([&] { return !popup.isVisible(); }));
    EXPECT_EQ(added.count(), 0);
}

TEST_F(PtzXvfbTest, ParkPanelInEachMode) {
    // The panel with the preset targets and with the tour targets.
    addPtzDevice([](IPCDevice* d) {
        d->PtzCapability.park_support_modes[3] = 1;
        d->PtzCapability.park_support_modes[4] = 1;
        d->PtzCapability.park_time_range[0] = 10;
        d->PtzCapability.park_time_range[1] = 3600;
        // Mode 4 is the preset mode and 2 the target's id, so the panel opens on preset 2, "yard".
        // The 120 lies within the range of 10 to 3600 set above.
        d->ParkConfig = KXWParkConfig_s{1, 120, 4, 2};
        addPresets(d, {presetRecord(1, "door"), presetRecord(2, "yard")});
        // Tours and presets share the ids 1 and 2, so target 2 still exists after the mode changes
        // and becomes "south".
        addTours(d, {tourRecord(1, "north"), tourRecord(2, "south")});
    });
    PreviewParkSettingWidget panel(kPtzDevice, -1, nullptr);
    showAt(&panel, QPoint(100, 100));
    testenv::saveShot(shotOf(&panel), QStringLiteral("park-preset"));
    EXPECT_EQ(panel.labelParkID->text(), QStringLiteral("守望预置点"));
    EXPECT_EQ(panel.comboBoxParkID->currentText(), QStringLiteral("yard"));
    click(centreOf(panel.comboBoxParkMode));
    // The combo box lists mode 3 right after mode 4, so one step down from the configured mode
    // reaches the tours.
    key("Down");
    key("Return");
    ASSERT_TRUE(uidrive::waitUntil([&] { return panel.comboBoxParkMode->currentData() == 3; }));
    QTest::qWait(200);
    testenv::saveShot(shotOf(&panel), QStringLiteral("park-tour"));
    EXPECT_EQ(panel.labelParkID->text(), QStringLiteral("守望巡航扫描"));
    EXPECT_EQ(panel.comboBoxParkID->currentText(), QStringLiteral("south"));
}

TEST_F(PtzXvfbTest, TourEditorEmptyThreeSpotsAndFull) {
    // The editor empty, with three spots added by clicks, and at the device's limit of 16.
    addPtzDevice([](IPCDevice* d) {
        d->PtzCapability.tour_stay_time_range[0] = 5000;
        d->PtzCapability.tour_stay_time_range[1] = 600000;
        d->PtzCapability.tour_spots_number_max = 16;
    });
    KXArrayList<IPCPRESET_s> presets;
    for (const IPCPRESET_s& preset :
         {presetRecord(1, "door"), presetRecord(2, "yard"), presetRecord(3, "gate")}) {
        // The records in the braced list last only as long as the loop, so the list gets heap
        // copies.
        presets.Add(new IPCPRESET_s(preset));
    }
    const KXWPTZTourInfo_s tour = tourRecord(1, "");
    // The editor is given the addresses of the presets and the tour. Both are declared before it
    // and so outlive it.
    PreviewTourManageWidget editor(kPtzDevice, -1, &presets, true, &tour, nullptr);
    showAt(&editor, QPoint(40, 40));
    const QImage empty = shotOf(&editor);
    testenv::saveShot(empty, QStringLiteral("tour-empty"));
    EXPECT_EQ(empty.size(), QSize(880, 546));
    EXPECT_TRUE(testenv::hasColorAt(empty, QPoint(870, 10), kWhite, 4));

    // Gives null when the row's widget is of another class, which the loop below checks before
    // clicking.
    auto addButton = [&](int index) {
        QListWidget* list = editor.listWidgetPresetToAdd;
        auto* row = qobject_cast<KXPresetInTourToAdd*>(list->itemWidget(list->item(index)));
        return row != nullptr ? row->btnAdd : nullptr;
    };
    for (int i = 0; i < 3; ++i) {
        QPushButton* add = addButton(i);
        ASSERT_NE(add, nullptr);
        click(centreOf(add));
    }
    ASSERT_TRUE(uidrive::waitUntil([&] { return editor.listWidgetPresetAdded->count() == 3; }));
    testenv::saveShot(shotOf(&editor), QStringLiteral("tour-three"));
    // Thirteen more spots join the three clicked ones to make 16. The ids cycle through the
    // presets, 1, 2, 3 and so on, with i = 15 giving 1 again, so a preset may stand in a tour more
    // than once.
    for (int i = 3; i < 16; ++i) {
        editor.slotAddPresetToTour(1 + i % 3);
    }
    EXPECT_EQ(editor.listWidgetPresetAdded->count(), 16);
    EXPECT_FALSE(addButton(0)->isEnabled());
    // A real click on the disabled button must add nothing. click() runs the event loop before it
    // returns, so a seventeenth spot would show in the count.
    click(centreOf(addButton(0)));
    EXPECT_EQ(editor.listWidgetPresetAdded->count(), 16);
    testenv::saveShot(shotOf(&editor), QStringLiteral("tour-full"));
}

}  // namespace
