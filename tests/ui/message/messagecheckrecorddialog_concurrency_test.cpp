// The alarm recording player while its players raise events from their own threads: 200 rounds
// of previous/next and storage changes release and recreate players under fire, and no player's
// callback runs once that player was released.
#include "tests/ui/message/messagecheckrecord_fixture.h"
#include "tests/ui/support/offscreenapplication.h"

#include <QDateTime>

#include <atomic>

// Qt 5.15 hands queued events between threads under its own futex-based mutex, which
// ThreadSanitizer does not see in the uninstrumented Qt library; the accesses Qt itself makes to
// its event queue then read as races. Only accesses made inside QtCore are left out: every
// access of this program's and the client's own code is still checked.
extern "C" const char* __tsan_default_suppressions() {
    return "called_from_lib:libQt5Core.so.5\n";
}

namespace {

// This program has no Qt test main: the application object is made here, offscreen.
const testing::Environment* const kApplication = testing::AddGlobalTestEnvironment(
    new uitest::OffscreenApplication("ui_message_record_concurrency_tests"));

using alarmtest::AlarmDialogTest;
using alarmtest::AlarmPlayer;
using uitest::AppApiDouble;

// Counts callbacks of players that are no longer alive (checked against the registry, under its
// lock, while the callback runs).
std::atomic<int> g_lateCallbacks{0};
walltest::PlayerRegistry* g_registry = nullptr;
std::atomic<KXPlayerEventCallback> g_dialogCallback{nullptr};

int watchingCallback(unsigned code, unsigned program, KXMediaPlayer* player, void* userData) {
    {
        std::lock_guard<std::mutex> guard(g_registry->lock);
        if (g_registry->live.count(
                static_cast<walltest::FakePlayer*>(static_cast<ZorvaMediaPlayer*>(player))) == 0) {
            ++g_lateCallbacks;
        }
    }
    // Then the dialog's own callback.
    KXPlayerEventCallback dialogs = g_dialogCallback.load();
    return dialogs != nullptr ? dialogs(code, program, player, userData) : 0;
}

TEST_F(AlarmDialogTest, TwoHundredRoundsUnderPlayerEvents) {
    g_registry = &registry;
    g_lateCallbacks = 0;
    const qint64 alarm = QDateTime(QDate(2024, 5, 1), QTime(9, 0)).toSecsSinceEpoch();
    playback.addRecording(kDevice, "2001", alarm, alarm - 600, alarm + 900);
    playback.addRecording(kDevice, "2003", alarm, alarm - 600, alarm + 900);
    int statuses = 0;
    // Counted on the GUI thread, as the dialog's own status slot runs.
    QObject::connect(
        dialog.get(), &MessageCheckRecordDialog::signalChannelStatus, dialog.get(),
        [&] { ++statuses; }, Qt::QueuedConnection);
    for (int round = 0; round < 200; ++round) {
        SCOPED_TRACE(round);
        if (round % 2 == 0) {
            // Previous or next: the message centre loads another alarm on the same dialog.
            dialog->loadAlarmRecord(alarm + round, QString::fromLatin1(kDevice), false, round,
                                    QString::fromLatin1(kProject));
        } else {
            emit dialog->storageChooser()->signalCurrentStorageChanged(
                QString(), QString::fromLatin1(round % 4 == 1 ? "2003" : "2001"));
        }
        AlarmPlayer* player = current();
        ASSERT_NE(nullptr, player);
        ZorvaPlayInfo info{};
        info.state = 1 + round % 6;
        player->script(info);
        player->setStartTime(alarm + round % 300);
        // The watch wraps the dialog's registration.
        if (player->GetEventCallback() != &watchingCallback) {
            g_dialogCallback.store(player->GetEventCallback());
        }
        ASSERT_NE(nullptr, g_dialogCallback.load());
        player->SetEventCallback(&watchingCallback);
        player->emitFromThread({5, 2, 7}, 40);
        if (round % 3 == 0) {
            AppApiDouble::instance().postResult(static_cast<uint32_t>(playback.lastId()), 0, 0, 0);
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 2);
    }
    EXPECT_TRUE(testenv::eventually(
        [&] {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            return statuses > 200;
        },
        20000));
    dialog.reset();
    walltest::settlePlayers();
    EXPECT_EQ(0, g_lateCallbacks.load());
    std::lock_guard<std::mutex> guard(registry.lock);
    EXPECT_TRUE(registry.live.empty()) << "every player was deleted";
    EXPECT_EQ(200, registry.deleted);
}

}  // namespace
