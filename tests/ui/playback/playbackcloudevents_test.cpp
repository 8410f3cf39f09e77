// The playback page's cloud event list on the stand-in of the application API: the service
// check, the day's list as a grid of thumbnails by hour, thumbnails of the rows in sight,
// playing a record, the human-detection filter, batch checking and deleting.
#include "playback/playbackcloudevents_fixture.h"

#include <QLabel>
#include <QSlider>

#include "ui/playback/playbackplaycontrolwidget.h"

namespace {

using cloudeventstest::CloudEventsTest;
using cloudeventstest::dayMs;
using cloudeventstest::kDevice;
using cloudeventstest::kHuman;
using cloudeventstest::Model;
using cloudeventstest::record;
using playbackcontrolstest::key;
using playbackcontrolstest::midnight;
using videowalltest::part;

constexpr int kNotInUsePage = 3;
constexpr int kEmptyPage = 1;
constexpr int kListPage = 0;
const QString kLoading = QStringLiteral(":/ZorvaUtility/Resources/Cloudvideo Loading.png");
const QString kFailed = QStringLiteral(":/ZorvaUtility/Resources/Cloudvideo Failed.png");

int64_t at(int hour, int minute) {
    return record(hour, minute, 1).lTimestamp;
}

QString barText(PlaybackWidget* page) {
    return part<QLabel>(part<PlaybackPlayControlWidget>(page, "playControlWidget"), "labelTime")
        ->text();
}

// Whether the popup menu comes up.
bool opens(QMenu* menu) {
    return testenv::eventually([&] {
        QCoreApplication::processEvents();
        return menu->isVisible();
    });
}

QCheckBox* hourBox(PlaybackTimeIndicatorWidget* hours, int hour) {
    for (QCheckBox* box : hours->findChildren<QCheckBox*>()) {
        if (box->text() == QStringLiteral("%1:00").arg(hour)) {
            return box;
        }
    }
    return nullptr;
}

TEST_F(CloudEventsTest, ServiceCheckAnswers) {
    // A timeout names itself, another failure shows its text; a service not opened or unpaid
    // shows the "未开通云存储" page without a list request; an active one asks for the day from
    // its local midnight to the next one less 1 ms.
    prepare();
    struct Case {
        const char* name;
        int code;
        int kind;
        int32_t state;
        QString toast;
        int page;
        bool listed;
    };
    const Case cases[] = {
        {"timeout", -1, -2, 1, key("ZORVAAPP_CLOUD_STORAGE_TIME_OUT_ERROR_MSG"), kEmptyPage, false},
        {"failure", -1, 0, 1, QStringLiteral("service refused"), kEmptyPage, false},
        {"not opened", 0, 0, 0, QString(), kNotInUsePage, false},
        {"unpaid", 0, 0, 5, QString(), kNotInUsePage, false},
        {"active", 0, 0, 1, QString(), kEmptyPage, true},
    };
    int textId = 40;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        KXWZorvaMonitorDevice_s service{};
        service.iStorageStatus = c.state;
        ASSERT_EQ(0, cache.SetStorageInfo(kDevice, &service, 1));
        if (c.code < 0) {
            api().storeText(++textId, c.code, c.kind, "service refused");
        }
        search(c.code, c.code < 0 ? textId : 0);
        if (!c.toast.isEmpty()) {
            EXPECT_TRUE(uitest::toastShows(c.toast));
            uitest::dropToasts();
        }
        EXPECT_EQ(statusPages->currentIndex(), c.page);
        const auto listed = api().callsOf("ZorvaAppCloudGetEventListOneDay");
        if (!c.listed) {
            EXPECT_TRUE(listed.empty());
            EXPECT_TRUE(query->isEnabled());
            EXPECT_FALSE(busyShown());
            continue;
        }
        ASSERT_EQ(listed.size(), 1u);
        const std::vector<std::string> expected{kDevice, std::to_string(dayMs()),
                                                std::to_string(midnight(2024, 2, 11) * 1000 - 1)};
        EXPECT_EQ(listed[0].arguments, expected);
        EXPECT_TRUE(busyShown());
    }
}

TEST_F(CloudEventsTest, ListThatBringsNothingLeavesThePageIdle) {
    // A failed answer, a refused submit and an empty day: no busy dialog, the empty page, the
    // query enabled; a failure toasts its text, the empty day disables the batch button.
    prepare();
    struct Case {
        const char* name;
        int submit;  // the list request's submit code
        int answer;  // the answer's code (when submitted)
        QString toast;
    };
    const Case cases[] = {
        {"failed answer", 0, -1, QStringLiteral("list refused")},
        {"refused submit", -4, 0, QStringLiteral("error -4")},
        {"empty day", 0, 0, QString()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.submit < 0) {
            api().scriptSubmit("ZorvaAppCloudGetEventListOneDay", c.submit);
        }
        search();
        if (c.submit < 0) {
            EXPECT_EQ(page->cloudEventRequestId(), 0u);
        } else if (c.answer < 0) {
            api().storeText(77, c.answer, 0, "list refused");
            post(page->cloudEventRequestId(), c.answer, 77, 0);
        } else {
            answerList({});
        }
        if (!c.toast.isEmpty()) {
            EXPECT_TRUE(uitest::toastShows(c.toast));
            uitest::dropToasts();
        }
        EXPECT_EQ(page->busyCount(), 0);
        EXPECT_FALSE(busyShown());
        EXPECT_TRUE(page->isEnabled());
        EXPECT_EQ(statusPages->currentIndex(), kEmptyPage);
        EXPECT_TRUE(query->isEnabled());
        EXPECT_EQ(model->rowCount(), 0);
        if (c.submit == 0 && c.answer == 0) {
            EXPECT_FALSE(button("btnBatchEdit")->isEnabled());
        }
    }
}

TEST_F(CloudEventsTest, GridListsHoursInRowsOfTheViewWidthAndPlaysTheFirst) {
    // 500 px: 3 columns of 166, every hour starts a row; the cells' roles; the first record
    // plays on the cloud source with its length on the bar; a wider view keeps the playing cell.
    const std::vector<KXWCloudStorageEvent_s> records{record(9, 0, 30),
                                                      record(9, 5, 45),
                                                      record(9, 10, 3725, 6, 2048),
                                                      record(9, 15, 30),
                                                      record(10, 0, 30),
                                                      record(11, 0, 30, kHuman),
                                                      record(11, 30, 30, kHuman | 2)};
    openDay(records, 500);
    EXPECT_EQ(page->cloudColumnCount(), 3);
    EXPECT_EQ(view->columnWidth(0), 166);
    EXPECT_EQ(view->columnWidth(2), 166);
    const std::vector<std::vector<int64_t>> rows{
        {at(9, 0), at(9, 5), at(9, 10)}, {at(9, 15)}, {at(10, 0)}, {at(11, 0), at(11, 30)}};
    EXPECT_EQ(grid(), rows);
    // Rows of 120 px, the height the thumbnails' rows in sight are worked out from.
    EXPECT_EQ(view->visualRect(cell(1, 0)).top() - view->visualRect(cell(0, 0)).top(), 120);

    const QModelIndex third = cell(0, 2);
    EXPECT_EQ(third.data(Model::kStartTextRole).toString(), QStringLiteral("2024-02-10 09:10:00"));
    EXPECT_EQ(third.data(Model::kStartTimeTextRole).toString(), QStringLiteral("09:10:00"));
    EXPECT_EQ(third.data(Model::kDurationTextRole).toString(), QStringLiteral("01:02:05"));
    EXPECT_EQ(third.data(Model::kDurationRole).toInt(), 3725);
    EXPECT_EQ(third.data(Model::kHourRole).toInt(), 9);
    EXPECT_EQ(third.data(Model::kStartMsRole).toLongLong(), at(9, 10));
    EXPECT_EQ(third.data(Model::kEventIndexRole).toInt(), 2);
    EXPECT_EQ(third.data(Model::kSizeRole).toLongLong(), 2048);
    EXPECT_EQ(third.data(Model::kEventTypeRole).toUInt(), 6u);
    EXPECT_FALSE(third.data(Model::kCheckedRole).toBool());
    EXPECT_FALSE(third.data(Model::kCheckBoxShownRole).toBool());
    char expected[512] = {};
    const QByteArray root = (external.path() + QStringLiteral("/cloud")).toUtf8();
    album.MakeClipFilePath("D cam-a", 2, at(9, 10) / 1000, at(9, 10) / 1000 + 3725, 6, expected,
                           root.constData());
    EXPECT_EQ(third.data(Model::kDownloadPathRole).toString(), QString::fromUtf8(expected));
    EXPECT_TRUE(third.data(Model::kDownloadPathRole).toString().startsWith(external.path()));

    EXPECT_TRUE(part<QCheckBox>(page.get(), "humanDetectionChkBox")->isVisibleTo(page.get()));
    EXPECT_EQ(statusPages->currentIndex(), kListPage);
    EXPECT_TRUE(button("btnBatchEdit")->isEnabled());
    EXPECT_EQ(playState(0, 0), 1);
    EXPECT_EQ(page->currentCloudRecord(), cell(0, 0));
    EXPECT_EQ(wall->GetPlaybackSource(), PlaybackWidget::kSourceCloud);
    EXPECT_EQ(windowDevice(0), kDevice);
    EXPECT_EQ(playbackWindow(0).Value, at(9, 0));
    EXPECT_EQ(barText(page.get()), QStringLiteral("00:00:00/00:00:30"));
    EXPECT_FALSE(query->isEnabled());
    for (int hour : {9, 10, 11}) {
        EXPECT_TRUE(hourBox(hours, hour)->isVisibleTo(hours)) << hour;
    }
    EXPECT_FALSE(hourBox(hours, 12)->isVisibleTo(hours));

    // A refill makes a new delegate; the old one's hidden check box goes with it.
    const int boxes = view->findChildren<QCheckBox*>().size();
    view->setFixedWidth(700);
    settle();
    EXPECT_EQ(view->findChildren<QCheckBox*>().size(), boxes);
    EXPECT_EQ(page->cloudColumnCount(), 4);
    EXPECT_EQ(view->columnWidth(0), 175);
    const std::vector<std::vector<int64_t>> wide{
        {at(9, 0), at(9, 5), at(9, 10), at(9, 15)}, {at(10, 0)}, {at(11, 0), at(11, 30)}};
    EXPECT_EQ(grid(), wide);
    EXPECT_EQ(playState(0, 0), 1);
    EXPECT_EQ(page->currentCloudRecord(), cell(0, 0));
}

TEST_F(CloudEventsTest, HumanDetectionFilterListsItsRecordsAndPlaysTheFirst) {
    // Checked: only the human-detection records, with their places in the day's list; the
    // first of them plays under channel filter 21. Unchecked: everything, with no filter.
    openDay({record(9, 0, 30), record(10, 0, 30, kHuman), record(10, 5, 30),
             record(11, 0, 40, kHuman)});
    auto* filter = part<QCheckBox>(page.get(), "humanDetectionChkBox");
    ASSERT_TRUE(filter->isVisibleTo(page.get()));
    QTest::mouseClick(filter, Qt::LeftButton, {}, QPoint(8, filter->height() / 2));
    settle();
    ASSERT_TRUE(filter->isChecked());
    const std::vector<std::vector<int64_t>> filtered{{at(10, 0)}, {at(11, 0)}};
    EXPECT_EQ(grid(), filtered);
    EXPECT_EQ(cell(0, 0).data(Model::kEventIndexRole).toInt(), 1);
    EXPECT_EQ(cell(1, 0).data(Model::kEventIndexRole).toInt(), 3);
    EXPECT_EQ(playState(0, 0), 1);
    EXPECT_EQ(playbackWindow(0).Value, at(10, 0));
    EXPECT_EQ(wall->GetChannelCount(), 1);
    EXPECT_TRUE(hourBox(hours, 10)->isVisibleTo(hours));
    EXPECT_FALSE(hourBox(hours, 9)->isVisibleTo(hours));

    QTest::mouseClick(filter, Qt::LeftButton, {}, QPoint(8, filter->height() / 2));
    settle();
    EXPECT_EQ(grid().size(), 3u);
    EXPECT_EQ(playbackWindow(0).Value, at(9, 0));
    EXPECT_EQ(wall->GetChannelCount(), 0);
}

TEST_F(CloudEventsTest, ThumbnailsOfTheRowsInSight) {
    // One record an hour: a cached snapshot is shown without a request, the other rows in
    // sight are asked for once each; done and failed answers settle their cells, other kinds
    // and ids that a scroll dropped change nothing.
    std::vector<KXWCloudStorageEvent_s> records;
    for (int hour = 0; hour < 12; ++hour) {
        records.push_back(record(hour, 0, 30));
    }
    api().coreObjects().cloudSnapshots[std::string(kDevice) + "|" + std::to_string(at(0, 0))] =
        "/snapshots/first.jpg";
    prepare();
    view->setFixedWidth(500);
    QTest::mouseClick(button("btnExpand"), Qt::LeftButton);
    settle();
    search();
    answerList(records);
    settle();
    ASSERT_EQ(model->rowCount(), 12);

    auto requested = [&] {
        std::map<int64_t, int> times;
        for (const uitest::ApiCall& call : api().callsOf("ZorvaAppStartCloudClipDownload")) {
            EXPECT_EQ(call.arguments.size(), 5u);
            EXPECT_EQ(call.arguments[0], kDevice);
            EXPECT_EQ(call.arguments[2], "0");
            EXPECT_EQ(call.arguments[3], "1");
            EXPECT_EQ(call.arguments[4], "0");
            ++times[std::stoll(call.arguments[1])];
        }
        return times;
    };
    auto inSight = [&](int row) {
        return view->visualRect(cell(row, 0)).intersects(view->viewport()->rect());
    };
    std::map<int64_t, int> times = requested();
    int visible = 0;
    for (int row = 0; row < 12; ++row) {
        visible += inSight(row) ? 1 : 0;
        EXPECT_EQ(times.count(at(row, 0)), inSight(row) && row > 0 ? 1u : 0u) << row;
    }
    for (const auto& asked : times) {
        EXPECT_EQ(asked.second, 1) << asked.first;
    }
    ASSERT_GE(visible, 3);
    ASSERT_LT(visible, 12);
    EXPECT_EQ(cell(0, 0).data(Model::kThumbnailRole).toString(),
              QStringLiteral("/snapshots/first.jpg"));
    EXPECT_TRUE(cell(0, 0).data(Model::kThumbnailSettledRole).toBool());
    EXPECT_EQ(cell(1, 0).data(Model::kThumbnailRole).toString(), kLoading);
    EXPECT_EQ(page->thumbnailRequestIds().size(), static_cast<int>(times.size()));

    // The answers, by request id in the order asked: row 1 done, row 2 failed, row 3 another kind.
    QList<int> ids = page->thumbnailRequestIds();
    std::sort(ids.begin(), ids.end());
    ASSERT_GE(ids.size(), 3);
    api().coreObjects().cloudSnapshots[std::string(kDevice) + "|" + std::to_string(at(1, 0))] =
        "/snapshots/second.jpg";
    post(ids[0], 5, 0, 0);
    post(ids[1], 6, 0, 0);
    post(ids[2], 2, 50, 0);
    EXPECT_EQ(cell(1, 0).data(Model::kThumbnailRole).toString(),
              QStringLiteral("/snapshots/second.jpg"));
    EXPECT_TRUE(cell(1, 0).data(Model::kThumbnailSettledRole).toBool());
    EXPECT_EQ(cell(2, 0).data(Model::kThumbnailRole).toString(), kFailed);
    EXPECT_TRUE(cell(2, 0).data(Model::kThumbnailSettledRole).toBool());
    EXPECT_EQ(cell(3, 0).data(Model::kThumbnailRole).toString(), kLoading);
    EXPECT_FALSE(cell(3, 0).data(Model::kThumbnailSettledRole).toBool());

    // Scrolled by a pixel: nothing in sight is asked again. Scrolled to the end: the rows that
    // came into sight are asked, the dropped ones' answers are ignored.
    view->verticalScrollBar()->setValue(1);
    settle();
    EXPECT_EQ(requested(), times);
    const int dropped = ids[2];
    view->verticalScrollBar()->setValue(view->verticalScrollBar()->maximum());
    settle();
    EXPECT_FALSE(page->thumbnailRequestIds().contains(dropped));
    times = requested();
    EXPECT_EQ(times.count(at(11, 0)), 1u);
    EXPECT_EQ(times.count(at(1, 0)), 1u);
    api().coreObjects().cloudSnapshots[std::string(kDevice) + "|" + std::to_string(at(3, 0))] =
        "/snapshots/late.jpg";
    post(dropped, 5, 0, 0);
    EXPECT_EQ(cell(3, 0).data(Model::kThumbnailRole).toString(), kLoading);
    EXPECT_FALSE(cell(3, 0).data(Model::kThumbnailSettledRole).toBool());
}

TEST_F(CloudEventsTest, RefusedThumbnailRequestShowsTheFailureAtOnce) {
    // The core refuses the first thumbnail request (row 0's): nothing will answer it, so its
    // tile shows the failure image, settled, and a scroll does not ask for it again; the rows
    // whose requests were taken still load.
    std::vector<KXWCloudStorageEvent_s> records;
    for (int hour = 0; hour < 12; ++hour) {
        records.push_back(record(hour, 0, 30));
    }
    prepare();
    view->setFixedWidth(500);
    QTest::mouseClick(button("btnExpand"), Qt::LeftButton);
    settle();
    api().scriptSubmit("ZorvaAppStartCloudClipDownload", -4);
    search();
    answerList(records);
    settle();
    ASSERT_EQ(model->rowCount(), 12);
    const size_t asked = api().callsOf("ZorvaAppStartCloudClipDownload").size();
    ASSERT_GE(asked, 2u);
    EXPECT_EQ(cell(0, 0).data(Model::kThumbnailRole).toString(), kFailed);
    EXPECT_TRUE(cell(0, 0).data(Model::kThumbnailSettledRole).toBool());
    EXPECT_EQ(cell(1, 0).data(Model::kThumbnailRole).toString(), kLoading);
    EXPECT_FALSE(cell(1, 0).data(Model::kThumbnailSettledRole).toBool());
    EXPECT_EQ(page->thumbnailRequestIds().size(), static_cast<int>(asked) - 1);
    view->verticalScrollBar()->setValue(1);
    settle();
    EXPECT_EQ(api().callsOf("ZorvaAppStartCloudClipDownload").size(), asked);
}

TEST_F(CloudEventsTest, ClickingTilesPausesResumesSwitchesAndSeeks) {
    // The playing tile pauses, a paused one resumes, another one plays from its start with the
    // bar reset to its length; the bar's second seeks within the current record.
    openDay({record(9, 0, 60), record(9, 5, 120)});
    ASSERT_EQ(playState(0, 0), 1);
    clickAt(tileCentre(cell(0, 0)));
    EXPECT_EQ(wall->fake(0)->count("StopPlay"), 1);
    script(0, 3);
    status(0, 3);
    ASSERT_EQ(playState(0, 0), 2);
    clickAt(tileCentre(cell(0, 0)));
    EXPECT_EQ(wall->fake(0)->count("StartPlay"), 1);

    clickAt(tileCentre(cell(0, 1)));
    EXPECT_EQ(playbackWindow(0).Value, at(9, 5));
    EXPECT_EQ(playState(0, 0), 0);
    EXPECT_EQ(playState(0, 1), 1);
    EXPECT_EQ(page->currentCloudRecord(), cell(0, 1));
    EXPECT_EQ(barText(page.get()), QStringLiteral("00:00:00/00:02:00"));
    EXPECT_FALSE(query->isEnabled());

    // A click halfway along the bar jumps to the record's middle.
    auto* slider = part<QSlider>(part<PlaybackPlayControlWidget>(page.get(), "playControlWidget"),
                                 "timeSlider");
    QTest::mouseClick(slider, Qt::LeftButton, {},
                      QPoint(slider->width() / 2, slider->height() / 2));
    settle();
    const int second = slider->value();
    EXPECT_NEAR(second, 60, 2);
    EXPECT_GE(wall->fake(0)->count("Seek " + std::to_string(at(9, 5) / 1000 + second)), 1);
    EXPECT_EQ(wall->fake(0)->count("Seek"),
              wall->fake(0)->count("Seek " + std::to_string(at(9, 5) / 1000 + second)));
}

TEST_F(CloudEventsTest, BatchModeChecksByTileHourAndAll) {
    // Check boxes by hour and by tile; the count, the hour boxes and "select all" follow; "完成"
    // clears it all; the fold button sets the list's height and tip.
    openDay({record(9, 0, 30), record(9, 5, 30), record(9, 10, 30), record(9, 15, 30),
             record(10, 0, 30)});
    auto* controls = part<QStackedWidget>(page.get(), "recordControlStackedWidget");
    auto* all = button("btnSelectAllRecord");
    auto* count = part<QLabel>(page.get(), "labelSelectedNum");
    auto shows = [&](int n) {
        return count->text() == key("ZORVAAPP_CLOUD_STORAGE_SELECTED_RECORD_NUM").arg(n);
    };
    // Unfolded, so that every row is in sight.
    auto* expand = button("btnExpand");
    auto* area = part<QStackedWidget>(page.get(), "recordTypeStackedWidget");
    ASSERT_TRUE(expand->isChecked());
    QTest::mouseClick(expand, Qt::LeftButton);
    EXPECT_EQ(area->height(), 478);
    EXPECT_EQ(expand->toolTip(), key("ZORVAAPP_CLOUD_STORAGE_FOLD"));
    settle();
    QTest::mouseClick(button("btnBatchEdit"), Qt::LeftButton);
    settle();
    EXPECT_EQ(controls->currentIndex(), 1);
    EXPECT_TRUE(cell(1, 0).data(Model::kCheckBoxShownRole).toBool());
    EXPECT_FALSE(cell(1, 1).data(Model::kCheckBoxShownRole).toBool());
    ASSERT_TRUE(hourBox(hours, 9)->isEnabled());
    EXPECT_TRUE(shows(0));

    QTest::mouseClick(hourBox(hours, 9), Qt::LeftButton, {}, QPoint(8, 9));
    settle();
    EXPECT_TRUE(shows(4));
    EXPECT_FALSE(all->isChecked());
    clickAt(checkBoxCentre(cell(2, 0)));
    EXPECT_TRUE(cell(2, 0).data(Model::kCheckedRole).toBool());
    EXPECT_TRUE(hourBox(hours, 10)->isChecked());
    EXPECT_TRUE(all->isChecked());
    EXPECT_TRUE(shows(5));
    clickAt(checkBoxCentre(cell(0, 0)));
    EXPECT_FALSE(hourBox(hours, 9)->isChecked());
    EXPECT_FALSE(all->isChecked());
    EXPECT_TRUE(shows(4));

    QTest::mouseClick(all, Qt::LeftButton, {}, QPoint(8, all->height() / 2));
    settle();
    EXPECT_TRUE(shows(5));
    EXPECT_TRUE(hourBox(hours, 9)->isChecked());
    EXPECT_TRUE(cell(0, 0).data(Model::kCheckedRole).toBool());

    QTest::mouseClick(button("btnComplete"), Qt::LeftButton);
    settle();
    EXPECT_EQ(controls->currentIndex(), 0);
    EXPECT_FALSE(all->isChecked());
    EXPECT_TRUE(shows(0));
    EXPECT_FALSE(hourBox(hours, 9)->isEnabled());
    for (int row = 0; row < model->rowCount(); ++row) {
        EXPECT_FALSE(cell(row, 0).data(Model::kCheckedRole).toBool()) << row;
        EXPECT_FALSE(cell(row, 0).data(Model::kCheckBoxShownRole).toBool()) << row;
    }

    QTest::mouseClick(expand, Qt::LeftButton);
    EXPECT_EQ(area->height(), 152);
    EXPECT_EQ(expand->toolTip(), key("ZORVAAPP_CLOUD_STORAGE_UNFOLD"));
}

TEST_F(CloudEventsTest, BatchDeleteSendsTheIdleRecordsAndNamesTheBusyOnes) {
    // Five checked, two of them held by downloads: the dialog names both counts, three records
    // are sent; the answer removes them from the last to the first, the busy ones stay in batch
    // mode, and the record now at the deleted playing one's place plays. Only busy ones checked:
    // the OK-only dialog and nothing sent.
    openDay({record(9, 0, 30), record(9, 5, 30), record(9, 10, 30), record(9, 15, 30),
             record(9, 20, 30), record(9, 25, 30), record(10, 0, 30)});
    QTest::mouseClick(button("btnExpand"), Qt::LeftButton);
    settle();
    QTest::mouseClick(button("btnBatchEdit"), Qt::LeftButton);
    QTest::mouseClick(hourBox(hours, 9), Qt::LeftButton, {}, QPoint(8, 9));
    settle();
    clickAt(checkBoxCentre(cell(1, 2)));
    model->setData(cell(0, 1), 2, Model::kDownloadStateRole);
    model->setData(cell(1, 0), 1, Model::kDownloadStateRole);

    {
        downloadtest::DialogAnswer answer(1, page.get());
        QTest::mouseClick(button("btnDeleteRecord"), Qt::LeftButton);
        settle();
        ASSERT_TRUE(answer.seen().seen);
        EXPECT_EQ(answer.seen().text,
                  key("ZORVAAPP_CLOUD_STORAGE_RECORD_BATCH_DELETE_TEXT3").arg(2).arg(3));
        EXPECT_EQ(answer.seen().title, key("ZORVAAPP_CLOUD_STORAGE_RECORD_DELETE_TITLE"));
        EXPECT_EQ(answer.seen().okText, key("ZORVAAPP_CLOUD_STORAGE_RECORD_DELETE_OK"));
        EXPECT_EQ(answer.seen().cancelText, key("ZORVAAPP_CLOUD_STORAGE_RECORD_DELETE_CANCEL"));
        EXPECT_TRUE(answer.seen().cancelVisible);
    }
    const auto sent = api().callsOf("ZorvaAppCloudDeleteEvents");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].arguments.front(), kDevice);
    // Only the idle ones' start times, in the grid's order.
    EXPECT_EQ(sent[0].arguments[1], QStringLiteral("%1,%2,%3")
                                        .arg(at(9, 0))
                                        .arg(at(9, 10))
                                        .arg(at(9, 20))
                                        .toStdString());
    EXPECT_EQ(sent[0].arguments.back(), "3");
    EXPECT_FALSE(page->isEnabled());
    post(page->cloudDeleteRequestId(), 0, 0, 0);
    EXPECT_TRUE(uitest::toastShows(key("ZORVAAPP_CLOUD_STORAGE_RECORD_DELETE_SUCCESS")));
    uitest::dropToasts();
    EXPECT_TRUE(page->isEnabled());
    const std::vector<std::vector<int64_t>> left{{at(9, 5), at(9, 15), at(9, 25)}, {at(10, 0)}};
    EXPECT_EQ(grid(), left);
    for (int column = 0; column < 3; ++column) {
        EXPECT_EQ(cell(0, column).data(Model::kEventIndexRole).toInt(), column);
        EXPECT_TRUE(cell(0, column).data(Model::kCheckBoxShownRole).toBool());
    }
    EXPECT_EQ(cell(0, 0).data(Model::kDownloadStateRole).toInt(), 2);
    EXPECT_TRUE(hourBox(hours, 9)->isEnabled());
    EXPECT_EQ(part<QLabel>(page.get(), "labelSelectedNum")->text(),
              key("ZORVAAPP_CLOUD_STORAGE_SELECTED_RECORD_NUM").arg(2));
    EXPECT_EQ(playbackWindow(0).Value, at(9, 5));
    EXPECT_EQ(playState(0, 0), 1);
    EXPECT_EQ(page->currentCloudRecord(), cell(0, 0));

    api().clearCalls();
    {
        downloadtest::DialogAnswer answer(1, page.get());
        QTest::mouseClick(button("btnDeleteRecord"), Qt::LeftButton);
        settle();
        ASSERT_TRUE(answer.seen().seen);
        EXPECT_EQ(answer.seen().text,
                  key("ZORVAAPP_CLOUD_STORAGE_RECORD_BATCH_DELETE_TEXT2").arg(2));
        EXPECT_EQ(answer.seen().okText, key("ZORVAAPP_CLOUD_STORAGE_RECORD_DELETE_KNOWN"));
        EXPECT_FALSE(answer.seen().cancelVisible);
    }
    EXPECT_TRUE(api().callsOf("ZorvaAppCloudDeleteEvents").empty());
}

TEST_F(CloudEventsTest, PartlyRefusedDeleteSaysHowManyAndKeepsThem) {
    // Hour 9's three records checked and sent; the server refuses the middle one, so the core
    // keeps it in its index cache and answers success with one refused. The page says one was
    // not deleted, shows no success, and the refused record stays in the grid, still checked.
    openDay({record(9, 0, 30), record(9, 5, 30), record(9, 10, 30), record(10, 0, 30)});
    QTest::mouseClick(button("btnExpand"), Qt::LeftButton);
    settle();
    QTest::mouseClick(button("btnBatchEdit"), Qt::LeftButton);
    QTest::mouseClick(hourBox(hours, 9), Qt::LeftButton, {}, QPoint(8, 9));
    settle();
    {
        downloadtest::DialogAnswer answer(1, page.get());
        QTest::mouseClick(button("btnDeleteRecord"), Qt::LeftButton);
        settle();
        ASSERT_TRUE(answer.seen().seen);
    }
    ASSERT_EQ(api().callsOf("ZorvaAppCloudDeleteEvents").size(), 1u);
    const int64_t deleted[] = {at(9, 0), at(9, 10)};
    ASSERT_EQ(0, cache.RemoveIndexes(kDevice, deleted, 2));
    post(page->cloudDeleteRequestId(), 0, 0, 1);
    EXPECT_TRUE(uitest::toastShows(key("ZORVAAPP_CLOUD_STORAGE_RECORD_DELETE_FAILED_NUM").arg(1)));
    EXPECT_EQ(KXToastDialog::instance()->queuedCount(), 0);
    uitest::dropToasts();
    EXPECT_TRUE(page->isEnabled());
    const std::vector<std::vector<int64_t>> left{{at(9, 5)}, {at(10, 0)}};
    EXPECT_EQ(grid(), left);
    EXPECT_TRUE(cell(0, 0).data(Model::kCheckedRole).toBool());
    EXPECT_EQ(part<QLabel>(page.get(), "labelSelectedNum")->text(),
              key("ZORVAAPP_CLOUD_STORAGE_SELECTED_RECORD_NUM").arg(1));

    // All refused: nothing leaves the grid.
    {
        downloadtest::DialogAnswer answer(1, page.get());
        QTest::mouseClick(button("btnDeleteRecord"), Qt::LeftButton);
        settle();
        ASSERT_TRUE(answer.seen().seen);
    }
    post(page->cloudDeleteRequestId(), 0, 0, 1);
    EXPECT_TRUE(uitest::toastShows(key("ZORVAAPP_CLOUD_STORAGE_RECORD_DELETE_FAILED_NUM").arg(1)));
    uitest::dropToasts();
    EXPECT_EQ(grid(), left);
}

TEST_F(CloudEventsTest, MenuDeletesTheRightClickedRecord) {
    // While A plays, B is right-clicked: the menu's delete sends B, and A goes on playing. A
    // record held by a download gets a menu whose actions are off.
    openDay({record(9, 0, 30), record(9, 5, 30), record(9, 10, 30)});
    ASSERT_EQ(playState(0, 0), 1);
    clickAt(tileCentre(cell(0, 1)), Qt::RightButton);
    QMenu* menu = page->cloudRecordMenu();
    ASSERT_TRUE(opens(menu));
    QAction* remove = menu->findChild<QAction*>(QStringLiteral("actDeleteRecord"));
    ASSERT_NE(remove, nullptr);
    EXPECT_TRUE(remove->isEnabled());
    EXPECT_EQ(remove->text(), key("ZORVAAPP_CLOUD_STORAGE_RECORD_DELETE"));
    {
        downloadtest::DialogAnswer answer(1, page.get());
        QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(remove).center());
        settle();
        ASSERT_TRUE(answer.seen().seen);
        EXPECT_EQ(answer.seen().text, key("ZORVAAPP_CLOUD_STORAGE_RECORD_DELETE_TEXT"));
    }
    const auto sent = api().callsOf("ZorvaAppCloudDeleteEvents");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].arguments[1], std::to_string(at(9, 5)));
    EXPECT_EQ(sent[0].arguments.back(), "1");
    post(page->cloudDeleteRequestId(), 0, 0, 0);
    uitest::dropToasts();
    const std::vector<std::vector<int64_t>> left{{at(9, 0), at(9, 10)}};
    EXPECT_EQ(grid(), left);
    EXPECT_EQ(page->currentCloudRecord(), cell(0, 0));
    EXPECT_EQ(playState(0, 0), 1);
    EXPECT_EQ(playbackWindow(0).Value, at(9, 0));

    model->setData(cell(0, 1), 2, Model::kDownloadStateRole);
    clickAt(tileCentre(cell(0, 1)), Qt::RightButton);
    ASSERT_TRUE(opens(menu));
    for (QAction* action : menu->actions()) {
        EXPECT_FALSE(action->isEnabled()) << action->objectName().toStdString();
    }
    menu->hide();
}

TEST_F(CloudEventsTest, DeletingThePlayingLastRecordEndsTheBar) {
    // The day's last record, playing, deleted: the bar reads 0/0 and the window shows the day
    // as played.
    openDay({record(9, 0, 30), record(9, 5, 40)});
    clickAt(tileCentre(cell(0, 1)));
    ASSERT_EQ(page->currentCloudRecord(), cell(0, 1));
    clickAt(tileCentre(cell(0, 1)), Qt::RightButton);
    QMenu* menu = page->cloudRecordMenu();
    ASSERT_TRUE(opens(menu));
    QAction* remove = menu->findChild<QAction*>(QStringLiteral("actDeleteRecord"));
    {
        downloadtest::DialogAnswer answer(1, page.get());
        QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(remove).center());
        settle();
    }
    post(page->cloudDeleteRequestId(), 0, 0, 0);
    uitest::dropToasts();
    const std::vector<std::vector<int64_t>> left{{at(9, 0)}};
    EXPECT_EQ(grid(), left);
    EXPECT_EQ(barText(page.get()), QStringLiteral("00:00:00/00:00:00"));
    EXPECT_EQ(playState(0, 0), 0);
    EXPECT_EQ(cellText(0), PlaybackWidget::playStatusText(54, 0));
}

TEST_F(CloudEventsTest, FailedDeleteLeavesTheGridAndNoOverlay) {
    // A refused submit and a failed answer: each toasts, no overlay stays, the grid is whole.
    openDay({record(9, 0, 30), record(9, 5, 30)});
    const std::vector<std::vector<int64_t>> whole{{at(9, 0), at(9, 5)}};
    QMenu* menu = page->cloudRecordMenu();
    QAction* remove = menu->findChild<QAction*>(QStringLiteral("actDeleteRecord"));
    for (int submit : {-4, 0}) {
        SCOPED_TRACE(submit);
        if (submit < 0) {
            api().scriptSubmit("ZorvaAppCloudDeleteEvents", submit);
        }
        clickAt(tileCentre(cell(0, 1)), Qt::RightButton);
        ASSERT_TRUE(opens(menu));
        {
            downloadtest::DialogAnswer answer(1, page.get());
            QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(remove).center());
            settle();
        }
        if (submit < 0) {
            EXPECT_EQ(page->cloudDeleteRequestId(), 0u);
            EXPECT_TRUE(uitest::toastShows(QStringLiteral("error -4")));
        } else {
            EXPECT_FALSE(page->isEnabled());
            api().storeText(91, -1, 0, "delete refused");
            post(page->cloudDeleteRequestId(), -1, 91, 0);
            EXPECT_TRUE(uitest::toastShows(QStringLiteral("delete refused")));
        }
        uitest::dropToasts();
        EXPECT_TRUE(page->isEnabled());
        EXPECT_EQ(grid(), whole);
    }
}

}  // namespace
