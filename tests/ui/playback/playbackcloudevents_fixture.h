#pragma once

// The playback page of a cloud account on the stand-in of the application API: one device
// checked on cloud storage, its service record and the day's records seeded in a real index
// cache, the service check and the event list answered on the bus, a local album naming the
// clip files under a temporary external data folder.
// The core's headers come before Qt's, whose keyword macros would rename their fields.
#include "core/album/zorvalocalalbum.h"
#include "playback/playbackpage_controls_fixture.h"

#include "playback/downloadpopup_support.h"

#include <QMenu>
#include <QScrollBar>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QTreeView>

#include <cstdio>
#include <vector>

#include "ui/playback/playbackcloudstoragedelegate.h"
#include "ui/playback/playbacktimeindicatorwidget.h"

namespace cloudeventstest {

using Model = PlaybackCloudStorageModel;
using playbackcontrolstest::key;
using playbackcontrolstest::midnight;
using videowalltest::part;

constexpr uint32_t kHuman = 0x200000;
constexpr const char* kDevice = "cam-a";

inline int64_t dayMs() {
    return midnight(2024, 2, 10) * 1000;
}

// A record of the day starting at hh:mm (local), `seconds` long.
inline KXWCloudStorageEvent_s record(int hour, int minute, int seconds, uint32_t type = 2,
                                     int64_t size = 1048576) {
    KXWCloudStorageEvent_s r{};
    r.lTimestamp = dayMs() + (hour * 3600 + minute * 60) * 1000LL;
    r.iDuration = seconds * 1000;
    r.uEventType = type;
    r.lFileSize = size;
    return r;
}

class CloudEventsTest : public playbackcontrolstest::PlaybackControlsTest {
protected:
    void SetUp() override {
        PlaybackControlsTest::SetUp();
        ASSERT_TRUE(external.isValid());
        api().coreObjects().loginKind = playbackpagetest::kLoginCloud;
        api().coreObjects().localAlbum = &album;
        ZorvaAppSetExternalDataPath(ZorvaAppGlobals::instance()->appContext(),
                                    external.path().toUtf8().constData());
        view = part<QTreeView>(page.get(), "cloudStorageTreeView");
        model = qobject_cast<Model*>(view->model());
        ASSERT_NE(model, nullptr);
        statusPages = part<QStackedWidget>(page.get(), "cloudStatusStackedWidget");
        hours = part<PlaybackTimeIndicatorWidget>(page.get(), "timeIndicatorWidget");
    }

    // The page on cloud storage with the device checked and 2024-02-10 chosen; the cache holds
    // the device's service in that state.
    void prepare(int32_t serviceState = 1) {
        addDevices({kDevice});
        showPage();
        QTest::mouseClick(cloudRecord, Qt::LeftButton);
        check({kDevice});
        selectDay(2024, 2, 10);
        KXWZorvaMonitorDevice_s service{};
        std::snprintf(service.szDevId, sizeof(service.szDevId), "%s", kDevice);
        service.iStorageStatus = serviceState;
        ASSERT_EQ(0, cache.SetStorageInfo(kDevice, &service, 1));
    }
    // The query button clicked; the service check answered as given.
    void search(int code = 0, int textId = 0) {
        api().clearCalls();
        QTest::mouseClick(query, Qt::LeftButton);
        ASSERT_NE(page->serviceRequestId(), 0u);
        post(page->serviceRequestId(), code, textId, 0);
    }
    // The day's records in the cache, then the list request answered with success.
    void answerList(const std::vector<KXWCloudStorageEvent_s>& records) {
        cache.ClearAllEventIndexes(1);
        if (!records.empty()) {
            ASSERT_EQ(0, cache.AddEventIndexes(kDevice, records.data(),
                                               static_cast<int>(records.size()), 0, 0));
        }
        ASSERT_NE(page->cloudEventRequestId(), 0u);
        post(page->cloudEventRequestId(), 0, 0, 0);
    }
    // The whole way to a listed day, in a view of that width.
    void openDay(const std::vector<KXWCloudStorageEvent_s>& records, int width = 500) {
        prepare();
        view->setFixedWidth(width);
        search();
        answerList(records);
        settle();
    }

    QModelIndex cell(int row, int column) const { return model->index(row, column); }
    // The start times (ms) of the grid, row by row.
    std::vector<std::vector<int64_t>> grid() const {
        std::vector<std::vector<int64_t>> rows;
        for (int r = 0; r < model->rowCount(); ++r) {
            rows.emplace_back();
            for (int c = 0; c < model->columnCount(); ++c) {
                if (cell(r, c).data(Model::kHasEventRole).toBool()) {
                    rows.back().push_back(cell(r, c).data(Model::kStartMsRole).toLongLong());
                }
            }
        }
        return rows;
    }
    // Where a person clicks a tile: the middle of its thumbnail.
    QPoint tileCentre(const QModelIndex& index) const {
        const QRect at = view->visualRect(index);
        return QPoint(at.x() + PlaybackCloudStorageDelegate::kThumbnailWidth / 2,
                      at.y() + 12 + PlaybackCloudStorageDelegate::kThumbnailHeight / 2);
    }
    QPoint checkBoxCentre(const QModelIndex& index) const {
        const QRect at = view->visualRect(index);
        return QPoint(at.x() + 148, at.y() + 12 + 12);
    }
    // The delegate hits what it painted: the grid is painted before a click.
    void clickAt(QPoint at, Qt::MouseButton button = Qt::LeftButton) {
        view->viewport()->grab();
        QTest::mouseClick(view->viewport(), button, {}, at);
        settle();
    }
    int playState(int row, int column) const {
        return cell(row, column).data(Model::kPlayStateRole).toInt();
    }

    QTemporaryDir external{QDir::tempPath() + QStringLiteral("/cloudeventsXXXXXX")};
    ZorvaLocalAlbum album;
    QTreeView* view = nullptr;
    Model* model = nullptr;
    QStackedWidget* statusPages = nullptr;
    PlaybackTimeIndicatorWidget* hours = nullptr;
};

}  // namespace cloudeventstest
