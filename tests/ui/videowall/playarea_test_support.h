#pragma once

// Shared by the play area's tests: a page of our own derived from the play area's base, over a
// real grid, that counts what the base hands it.
#include <QVBoxLayout>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

#include "ui/videowall/playabstractwidget.h"
#include "ui/videowall/videopagewidget.h"

namespace playareatest {

// A page of our own over the base: it counts what the base hands it.
class TestPage : public PlayAbstractWidget {
public:
    TestPage() {
        grid = new VideoPageWidget(this);
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(grid);
        resize(800, 600);
        setVideoPage(grid);
    }

    void updateFeatureButtons() override { ++featureRefreshes; }
    // Answers reach the page as queued signals from the bus's thread, after the bus has kept
    // its copy: a test waits for the page's handling, not for the copy.
    void slotLoadDeviceInfo(int iID, int iParam0, int iParam1, long long llParam) override {
        PlayAbstractWidget::slotLoadDeviceInfo(iID, iParam0, iParam1, llParam);
        answersHandled.push_back(static_cast<uint32_t>(iID));
    }
    int handledCount(uint32_t id) const {
        return static_cast<int>(std::count(answersHandled.begin(), answersHandled.end(), id));
    }
    void updateVisibleWindows() override {
        ++controllerCalls;
        PlayAbstractWidget::updateVisibleWindows();
        --controllerCalls;
    }
    void slotWindowStatus(uint window, int status, int, int) override {
        statuses.push_back({window, status});
        reportsInsideCall += controllerCalls > 0 ? 1 : 0;
        if (onStatus) {
            onStatus(window, status);
        }
    }

    using PlayAbstractWidget::createPlayLimitTimers;
    using PlayAbstractWidget::playLimitFlag;
    using PlayAbstractWidget::playLimitTimer;
    using PlayAbstractWidget::resultNameLabel;
    using PlayAbstractWidget::resultPictureLabel;
    using PlayAbstractWidget::resultPopup;
    using PlayAbstractWidget::resultTimer;
    using PlayAbstractWidget::showRecordResult;
    using PlayAbstractWidget::showResultPopup;
    using PlayAbstractWidget::showSnapshotResult;
    using PlayAbstractWidget::slotStartVideoAllowTimer;
    using PlayAbstractWidget::updatePlayLimitNotice;

    VideoPageWidget* grid = nullptr;
    int featureRefreshes = 0;
    int controllerCalls = 0;
    int reportsInsideCall = 0;
    std::vector<std::pair<uint, int>> statuses;
    std::vector<uint32_t> answersHandled;
    // What a page does with a window's status, when the test gives it something to do.
    std::function<void(uint, int)> onStatus;
};

}  // namespace playareatest
