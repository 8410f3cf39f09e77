#pragma once

// Shared by the alarm recording player's tests: the dialog over the stand-in of the application
// API, a playback wall that makes recording players (whose start time a test sets), a playback
// context without a core whose day results a test fills, and a device in the project tree with
// its storages and a loaded cached record.
// The core's headers come before Qt's, whose keyword macros would rename their fields.
#include "comm/server/kxwzorvarecords.h"
#include "core/playback/zorvaplaybackcontext.h"
#include "records/zorvastorage.h"
#include "support/appapidouble.h"
#include "tests/ui/videowall/windowcontroller_fakes.h"

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QThread>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/eventually.h"
#include "tests/ui/videowall/videowall_test_support.h"
#include "ui/account/zorvastringconstant.h"
#include "ui/app/zorvaappglobals.h"
#include "ui/kit/kxslider.h"
#include "ui/message/messagecheckrecorddialog.h"
#include "ui/playback/selectstoragepositiondialog.h"

namespace alarmtest {

using uitest::AppApiDouble;

// A recording player whose shown time the test sets.
class AlarmPlayer : public walltest::FakePlayer {
public:
    using walltest::FakePlayer::FakePlayer;
    void setStartTime(int64_t seconds) { m_startTime.store(seconds); }
};

// The playback wall making alarm players; it keeps what each creation was given.
class AlarmWall : private walltest::SettleAfterWall, public ZorvaWindowController {
public:
    explicit AlarmWall(walltest::PlayerRegistry* registry)
        : ZorvaWindowController(2), m_registry(registry) {}
    struct Made {
        std::string deviceId;
        ZorvaPlayerChoice choice;
        int source;
    };
    std::vector<Made> made() {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_made;
    }

protected:
    ZorvaMediaPlayer* MakePlayer(const ZorvaPlayerChoice& choice, const char* deviceId,
                                 const char* parentId) override {
        (void)parentId;
        std::lock_guard<std::mutex> guard(m_lock);
        m_made.push_back({deviceId != nullptr ? deviceId : "", choice, GetPlaybackSource()});
        return new AlarmPlayer(deviceId, choice, m_registry);
    }

private:
    walltest::PlayerRegistry* m_registry;
    std::mutex m_lock;
    std::vector<Made> m_made;
};

// A playback context without a core: it takes each request (the day, the first record of its
// block) and hands out an id as the core's album would, and answers nothing by itself.
class RecordingPlaybackContext : public ZorvaPlaybackContext {
public:
    int SubmitRequest(int32_t type, void* data, int32_t size, KXWMsgQueue* resultQueue,
                      bool cancelSameType, bool handleNow, bool errorsToHandler) override {
        (void)type;
        (void)size;
        (void)resultQueue;
        (void)cancelSameType;
        (void)handleNow;
        (void)errorsToHandler;
        int64_t day = 0;
        if (data != nullptr) {
            std::memcpy(&day, data, sizeof(day));
        }
        std::free(data);
        std::lock_guard<std::mutex> guard(m_lock);
        const int id = 0x03000001 + static_cast<int>(m_ids.size());
        m_ids.push_back(id);
        m_days.push_back(day);
        return id;
    }
    int64_t lastDay() {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_days.empty() ? 0 : m_days.back();
    }
    std::vector<int> ids() {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_ids;
    }
    int lastId() {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_ids.empty() ? 0 : m_ids.back();
    }
    // A recording of the channel on the server's day of `at`.
    void addRecording(const char* device, const char* storage, int64_t at, int64_t start,
                      int64_t end, int32_t typeWord = 0x2) {
        ZorvaPlaybackDataList* days = GetDayResults();
        days->Lock();
        ZorvaPlaybackSection* day =
            days->FindOrAddSection(ZorvaPlaybackID(device, storage), at, ZORVA_PLAYBACK_BY_DAY);
        auto* event = new ZorvaPlaybackEventInfo();
        event->startTime = start;
        event->endTime = end;
        const int32_t types[ZORVA_EVENT_TYPE_WORDS] = {typeWord};
        event->SetTypes(types);
        day->AddInfo(event);
        days->Unlock();
    }

private:
    std::mutex m_lock;
    std::vector<int> m_ids;
    std::vector<int64_t> m_days;
};

// The dialog's parts by object name.
struct Form {
    explicit Form(QWidget* d)
        : labelTitle(videowalltest::part<QLabel>(d, "labelTitle")),
          labelDuration(videowalltest::part<QLabel>(d, "labelDuration")),
          btnSelectStorageDevice(videowalltest::part<QPushButton>(d, "btnSelectStorageDevice")),
          btnCheckUnionRecord(videowalltest::part<QPushButton>(d, "btnCheckUnionRecord")),
          btnPrevious(videowalltest::part<QPushButton>(d, "btnPrevious")),
          btnNext(videowalltest::part<QPushButton>(d, "btnNext")),
          btnExit(videowalltest::part<QPushButton>(d, "btnExit")),
          btnPlay(videowalltest::part<QCheckBox>(d, "btnPlay")),
          btnMute(videowalltest::part<QCheckBox>(d, "btnMute")),
          btnFullScreen(videowalltest::part<QCheckBox>(d, "btnFullScreen")),
          playerSlider(videowalltest::part<KXSlider>(d, "playerSlider")),
          volumeSlider(videowalltest::part<KXSlider>(d, "volumeSlider")),
          videoWidget(videowalltest::part<VideoCellWidget>(d, "videoWidget")),
          controlWidget(videowalltest::part<QWidget>(d, "controlWidget")) {}
    QLabel* labelTitle;
    QLabel* labelDuration;
    QPushButton* btnSelectStorageDevice;
    QPushButton* btnCheckUnionRecord;
    QPushButton* btnPrevious;
    QPushButton* btnNext;
    QPushButton* btnExit;
    QCheckBox* btnPlay;
    QCheckBox* btnMute;
    QCheckBox* btnFullScreen;
    KXSlider* playerSlider;
    KXSlider* volumeSlider;
    VideoCellWidget* videoWidget;
    QWidget* controlWidget;
};

// The text the cell shows on its failure overlay.
inline QString cellMessage(VideoCellWidget* cell) {
    auto* label = cell->findChild<QLabel*>(QStringLiteral("labelError"));
    return label != nullptr ? label->text() : QString();
}

// A pointer that the stand-in recorded as an argument text.
template <typename T>
T* recordedPointer(const std::string& text) {
    return reinterpret_cast<T*>(static_cast<uintptr_t>(std::strtoull(text.c_str(), nullptr, 16)));
}

class AlarmDialogTest : public testing::Test {
protected:
    static constexpr const char* kDevice = "1001";
    static constexpr const char* kProject = "proj-7";

    static void SetUpTestSuite() {
        videowalltest::initClient();
        ZorvaAppGlobals::instance()->init();
    }

    void SetUp() override {
        AppApiDouble& api = AppApiDouble::instance();
        api.reset();
        api.coreObjects().deviceList = world.devices.get();
        api.coreObjects().playbackContext = &playback;
        wall = std::make_unique<AlarmWall>(&registry);
        world.attach(wall.get());
        api.coreObjects().playbackWall = wall.get();
        treeEntry = world.addTreeDevice(kDevice, [](ZorvaRegionDevice& entry) {
            addStorage(&entry, 1, "2001", "nvr-a");
            addStorage(&entry, 4, "2002", "cloud");
            addStorage(&entry, 1, "2003", "nvr-b");
        });
        world.addRecord(kDevice, [](IPCDevice& record) { record.DeviceInfoLoaded = 1; });
        dialog = std::make_unique<MessageCheckRecordDialog>();
        form = std::make_unique<Form>(dialog.get());
        ui = form.get();
    }
    void TearDown() override {
        dialog.reset();
        wall.reset();
        AppApiDouble::instance().reset();
    }

    static void addStorage(ZorvaRegionDevice* entry, int type, const char* id, const char* name) {
        auto* storage = new ZorvaStorage_s();
        std::memset(storage, 0, sizeof(*storage));
        storage->iStorageType = type;
        std::snprintf(storage->pcStorageId, sizeof(storage->pcStorageId), "%s", id);
        std::snprintf(storage->pcStorageName, sizeof(storage->pcStorageName), "%s", name);
        entry->storageList.Add(storage);
    }

    // Posts a result and waits until the bus has emitted it, so that the slot's queued call is
    // already waiting when the loop runs: a settle alone was too short for a busy machine.
    void answer(uint32_t id, int param0) {
        ASSERT_EQ(0, AppApiDouble::instance().postResultAndWaitForTheBus(id, param0, 0, 0));
        settle();
    }
    // Runs the GUI loop long enough for queued results to arrive.
    static void settle() {
        for (int i = 0; i < 20; ++i) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            QThread::msleep(2);
        }
    }
    // Waits until the bus result of that request was delivered (the predicate holds).
    template <typename Condition>
    static bool until(Condition condition) {
        return testenv::eventually(
            [&] {
                QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
                return condition();
            },
            20000);
    }

    AlarmPlayer* current() const { return static_cast<AlarmPlayer*>(dialog->player()); }
    // Loads the alarm and answers its search with `param0` (recordings as the context holds).
    void loadAndAnswer(qint64 alarm, int param0 = 0) {
        dialog->loadAlarmRecord(alarm, QString::fromLatin1(kDevice), false, 0,
                                QString::fromLatin1(kProject));
        ASSERT_NE(nullptr, current());
        const int id = playback.lastId();
        ASSERT_GT(id, 0);
        ASSERT_EQ(0, AppApiDouble::instance().postResult(static_cast<uint32_t>(id), param0, 0, 0));
        ASSERT_TRUE(
            until([&] { return current()->count("Seek") > 0 || ui->videoWidget->status() >= 4; }));
    }
    // Makes the player report a state, and lets the queued status arrive.
    void report(int state, int64_t startTime = 0) {
        ZorvaPlayInfo info{};
        info.state = state;
        current()->script(info);
        current()->setStartTime(startTime);
        emit dialog->signalChannelStatus();
        settle();
    }

    walltest::WallWorld world;
    walltest::PlayerRegistry registry;
    RecordingPlaybackContext playback;
    std::unique_ptr<AlarmWall> wall;
    ZorvaRegionDevice* treeEntry = nullptr;
    std::unique_ptr<MessageCheckRecordDialog> dialog;
    std::unique_ptr<Form> form;
    Form* ui = nullptr;
};

}  // namespace alarmtest
