// The tour-group page against a thread that empties and refills the store's tour-group list
// under its lock while the page starts tours and copies the group: each start and each copy sees
// the group whole or not at all (clean under ThreadSanitizer and AddressSanitizer). The answers
// are handed to the page's result slots on the GUI thread, as the bus does, without the bus's
// thread: Qt's own queue between threads is not instrumented, so the sanitizer would see only
// half of its locking.
#include "tour/tourpage_fixture.h"

#include <atomic>
#include <thread>

namespace {

using tourtest::PageTest;
using tourtest::seedGroup;

TEST_F(PageTest, StartsAndCopiesRaceAStoreRefill) {
    seedGroup(&tree.context, 7, "g", 4, 60, {{"d1", "D d1", 1}, {"d2", "D d2", 2}});
    const uint32_t list = expectCall("ZorvaAppGetTourGroupList");
    const uint32_t first = expectCall("ZorvaAppGetTourDeviceInGroup");
    page->show();
    QCoreApplication::processEvents();
    page->slotGetTourGroupList(static_cast<int>(list), 0, 0, 0);
    page->slotGetDeviceListInGroup(static_cast<int>(first), 0, 7, 0);
    ASSERT_EQ(page->currentGroupId(), 7);
    page->slotRightClick(page->groupView()->visualRect(groupRow(0)).center());
    page->contextMenu()->hide();

    ZorvaDeviceListContext* context = &tree.context;
    std::atomic<bool> stop{false};
    std::thread refill([context, &stop] {
        while (!stop.load()) {
            context->ClearTourGroups(1);
            seedGroup(context, 7, "g", 4, 60, {{"d1", "D d1", 1}, {"d2", "D d2", 2}});
            std::this_thread::yield();
        }
    });
    QSignalSpy started(page.get(), &TourRoundTabWidget::signalStartGroupTour);
    for (int round = 0; round < 200; ++round) {
        // The page stays behind the overlay of the unanswered add: the button's signal is sent
        // as its click would.
        emit button("btnStartTour")->clicked(false);
        const uint32_t devices = expectCall("ZorvaAppGetTourDeviceInGroup");
        page->copyAction()->trigger();
        // The add is never answered: the next copy's add replaces it.
        page->slotGetDeviceListInGroup(static_cast<int>(devices), 0, 7, 0);
    }
    stop.store(true);
    refill.join();

    EXPECT_GT(started.count(), 0);
    for (const QList<QVariant>& start : started) {
        EXPECT_EQ(start.at(0).toStringList(),
                  QStringList({QStringLiteral("d1"), QStringLiteral("d2")}));
        EXPECT_EQ(start.at(1).toInt(), 4);
    }
    context->LockTourGroups();
    for (int32_t i = 0; i < context->GetTourGroupList()->Count(); ++i) {
        const KXWZorvaTourGroup_s* group = context->GetTourGroupList()->Get(i);
        EXPECT_EQ(group->devices.Count(), 2) << i;
        if (group->deviceGroupId == -1) {
            EXPECT_STREQ(group->deviceGroupName, "g\xe7\x9a\x84\xe5\x89\xaf\xe6\x9c\xac");
        }
    }
    context->UnlockTourGroups();
    EXPECT_GT(count("ZorvaAppModifyTourGroup"), 0);
}

}  // namespace
