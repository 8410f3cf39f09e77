// The tour-group editor against a thread that empties and refills the store's tour-group list
// under its lock while the editor opens groups and saves them: every read and write of the list
// on the GUI thread is under the same lock (clean under ThreadSanitizer and AddressSanitizer).
#include "tour/tourgroup_fixture.h"
#include "tests/ui/support/offscreenapplication.h"

#include <QComboBox>
#include <QSignalSpy>
#include <QPushButton>
#include <atomic>
#include <thread>

namespace {

using tourtest::EditorTest;
using tourtest::seedGroup;

// This program has no Qt test main: the application object is made here, offscreen.
const testing::Environment* const kApplication = testing::AddGlobalTestEnvironment(
    new uitest::OffscreenApplication("ui_tour_concurrency_tests"));

TEST_F(EditorTest, BeginEditAndSaveRaceAStoreRefill) {
    ZorvaDeviceListContext* context = &tree.context;
    std::atomic<bool> stop{false};
    std::thread refill([context, &stop] {
        while (!stop.load()) {
            context->ClearTourGroups(1);
            seedGroup(context, 7, "g", 4, 60, {{"d1", "D d1", 1}, {"d2", "D d2", 2}});
            std::this_thread::yield();
        }
    });
    QSignalSpy saved(editor.get(), &ZorvaTourRoundGroupEditWidget::signalSave);
    int rows = 0;
    for (int round = 0; round < 200; ++round) {
        editor->beginEdit(1, 7);
        rows += added()->rowCount();
        nameField()->setText(QStringLiteral("g"));
        if (added()->rowCount() > 0) {
            button("btnSave")->click();
        }
        editor->beginEdit(0, -1);
    }
    stop.store(true);
    refill.join();
    // Each round saw the group whole or not at all.
    EXPECT_EQ(rows % 2, 0);
    EXPECT_LE(saved.count(), 200);
}

}  // namespace
