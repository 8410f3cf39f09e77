#pragma once

// The playback page with its tool row in reach, on the stand-in of the API and a wall of
// recording players: a day searched on device storage, players scripted to report a state, the
// wall's reports raised as its players' threads raise them.
#include "core/app/zorvaaccountcontext.h"
#include "player/engine/kxplayermsg.h"
#include "playback/playbackpage_fixture.h"
#include "util/container/kxwbytebuffer.h"

#include <QDebug>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QTreeView>
#include <QTreeWidget>

#include <algorithm>
#include <cstdio>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "ui/account/zorvastringconstant.h"
#include "ui/devicetree/zorvadevicetreemodel.h"
#include "ui/kit/kxfisheyecontroldialog.h"
#include "ui/kit/kxlistselectdialog.h"
#include "ui/kit/kxtimelinewidget.h"
#include "ui/playback/playbackcloudstoragemodel.h"
#include "ui/playback/playbackplaycontrolwidget.h"
#include "ui/videowall/videocellwidget.h"

namespace playbackcontrolstest {

using playbackpagetest::kLoginCloud;
using playbackpagetest::PlaybackPageTest;
using videowalltest::part;

constexpr uint32_t kRenderVolume = 0x040E0042;

inline QString key(const char* k) {
    return ZorvaStringConstant::tr(k);
}

inline int64_t midnight(int y, int m, int d) {
    return QDateTime(QDate(y, m, d), QTime(0, 0), Qt::LocalTime).toSecsSinceEpoch();
}

// The page with the base's play-limit timers and result popup in reach.
class ControlsPage : public PlaybackWidget {
public:
    using PlayAbstractWidget::playLimitFlag;
    using PlayAbstractWidget::playLimitTimer;
    using PlayAbstractWidget::resultPopup;
};

class PlaybackControlsTest : public PlaybackPageTest {
protected:
    void SetUp() override {
        PlaybackPageTest::SetUp();
        page.reset();
        auto made = std::make_unique<ControlsPage>();
        controls = made.get();
        page = std::move(made);
        if (ZorvaWindowController* global = ZorvaAppGlobals::instance()->playbackController()) {
            global->SetDelegate(nullptr);
        }
        page->setWindowController(wall.get());
        grid = part<VideoPageWidget>(page.get(), "videoPageWidget");
        treeWidget = part<ZorvaDeviceTreeWidget>(page.get(), "deviceTreeWidget");
        calendar = part<KXDateSelectWidget>(page.get(), "calendarWidget");
        timeline = part<PlaybackTimeWidget>(page.get(), "playTimeWidget");
        sdRecord = part<QRadioButton>(page.get(), "btnSDRecord");
        cloudRecord = part<QRadioButton>(page.get(), "btnCloudRecord");
        timing = part<QCheckBox>(page.get(), "timingChkBox");
        motion = part<QCheckBox>(page.get(), "motionChkBox");
        query = part<QAbstractButton>(page.get(), "btnRecordType");
        page->resize(1156, 640);
        api().coreObjects().account = &account;
    }

    template <class T = QAbstractButton>
    T* button(const char* name) {
        return part<T>(page.get(), name);
    }
    QPushButton* speedButton() { return button<QPushButton>("btnMultiSpeed"); }

    // A device record in the panel's cache with the playback scales "n/d" (before the device
    // plays; its window keeps a record that is cached already).
    void addScales(const std::string& id, const std::vector<std::string>& scales) {
        auto* record = new IPCDevice();
        record->SetCloudDeviceID(id.c_str());
        record->SetParentID("0");
        char texts[IPC_PLAYBACK_SCALES][IPC_PLAYBACK_SCALE_TEXT] = {};
        for (size_t i = 0; i < scales.size(); ++i) {
            std::snprintf(texts[i], sizeof(texts[i]), "%s", scales[i].c_str());
        }
        record->ParsePlaybackScales(texts, static_cast<int>(scales.size()));
        tree.context.LockDevices();
        ASSERT_EQ(tree.context.GetDevice(id.c_str(), 0, 0), nullptr) << id;
        tree.context.UnlockDevices();
        ASSERT_EQ(0, tree.context.AddDeviceRecord(id.c_str(), record, 1));
    }
    // Changes the cached record of a device.
    template <typename Change>
    void changeRecord(const std::string& id, Change change) {
        tree.context.LockDevices();
        IPCDevice* record = tree.context.GetDevice(id.c_str(), 0, 0);
        if (record != nullptr) {
            change(*record);
        }
        tree.context.UnlockDevices();
        ASSERT_NE(record, nullptr) << id;
    }
    // Drops a device's record from the cache, as the cache's own limit would.
    void dropRecord(const std::string& id) {
        tree.context.LockDevices();
        ZorvaDeviceCache::Iterator it;
        tree.context.GetDeviceCache()->GetIterator(&it);
        while (it.HasNext()) {
            if (id == it.Next()->GetCloudDeviceID()) {
                it.Remove();
            }
        }
        tree.context.UnlockDevices();
    }

    // Devices checked and searched on device storage for 2024-02-10 (one reply for all); those
    // in `withRecords` have a recording that day. Windows 0.. get the devices, in tree order.
    void searchDay(const std::vector<std::string>& ids,
                   const std::vector<std::string>& withRecords) {
        addDevices(ids);
        showPage();
        offerVer3(true);
        check(ids);
        selectDay(2024, 2, 10);
        for (const std::string& id : withRecords) {
            addRecording(id, day(), day() + 3600, day() + 7200, 1);
        }
        QTest::mouseClick(query, Qt::LeftButton);
        const int32_t id = page->searchRequestId();
        ASSERT_GT(id, 0);
        postSearch(id, 0, 0);
        // The reply rides the album queue, the fixture's marker another one: under load the
        // marker may come first.
        ASSERT_TRUE(testenv::eventually([&] {
            QCoreApplication::processEvents();
            return page->resultsShown();
        }));
        settle();
        for (size_t w = 0; w < ids.size(); ++w) {
            ASSERT_NE(wall->fake(static_cast<uint>(w)), nullptr) << w;
        }
    }
    static int64_t day() { return midnight(2024, 2, 10); }

    // What the window's player reports from now on.
    void script(uint window, int state, int volume = 10, int output = 0, int64_t time = 0) {
        ZorvaPlayInfo info{};
        info.state = state;
        info.volume = volume;
        info.outputState = output;
        info.currentTime = time;
        ASSERT_NE(wall->fake(window), nullptr) << window;
        wall->fake(window)->script(info);
    }
    // The wall reports a status, as its players' threads do (queued).
    void status(uint window, int state, int reason = 0, int code = 0) {
        emit wall->signalWindowStatus(window, state, reason, code);
        settle();
    }
    // Window `window` plays with the focus.
    void playFocused(uint window, int volume = 10) {
        script(window, 2, volume);
        if (grid->focusWindow() != static_cast<int>(window)) {
            ASSERT_EQ(0, grid->setFocusWindow(static_cast<int>(window), 0));
        }
        status(window, 2);
    }
    VideoCellWidget* cell(int window) { return grid->cell(window); }
    // Whether a press on the cell goes to the player as a zoom or fisheye drag.
    bool cellTakesPresses(int window) {
        // Apart from any earlier press, which would make this one a double click.
        QTest::qWait(600);
        QSignalSpy mouse(grid, &VideoPageWidget::signalWindowMouseEvent);
        QTest::mousePress(cell(window), Qt::LeftButton, {}, cell(window)->rect().center());
        QTest::mouseRelease(cell(window), Qt::LeftButton, {}, cell(window)->rect().center());
        settle();
        return mouse.count() > 0;
    }
    QString cellText(int window) { return part<QLabel>(cell(window), "labelError")->text(); }
    bool cellRetry(int window) {
        return part<QAbstractButton>(cell(window), "btnRetry")->isEnabled();
    }
    // The volumes the window's player was given since the last call, as the engine gets them.
    std::vector<double> volumes(uint window) {
        std::vector<double> out;
        for (KXPlayerMsg msg : wall->fake(window)->takeCommands()) {
            if (msg.id == kRenderVolume) {
                KXWByteBuffer payload;
                KXPlayerMsgReadPayload(&msg, &payload);
                KXWByteBufferGetU32BE(&payload);
                out.push_back(KXWByteBufferGetDouble(&payload));
            }
        }
        return out;
    }
    std::vector<std::string> speedLabels() {
        std::vector<std::string> out;
        KXListSelectDialog* popup = page->speedPopup();
        for (int row = 0; row < popup->listWidget()->topLevelItemCount(); ++row) {
            out.push_back(popup->rowButton(row)->toolTip().toStdString());
        }
        return out;
    }
    void openSpeeds() {
        QTest::mouseClick(speedButton(), Qt::LeftButton);
        settle();
    }
    void selectSpeed(const std::string& label) {
        const std::vector<std::string> labels = speedLabels();
        const auto at = std::find(labels.begin(), labels.end(), label);
        ASSERT_NE(at, labels.end()) << label;
        QAbstractButton* row = page->speedPopup()->rowButton(static_cast<int>(at - labels.begin()));
        QTest::mouseClick(row, Qt::LeftButton, {}, QPoint(10, row->height() / 2));
        settle();
    }

    ZorvaAccountContext account;
    ControlsPage* controls = nullptr;
};

}  // namespace playbackcontrolstest
