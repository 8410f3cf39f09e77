// The playback page's downloads on the stand-in of the application API, wired to the downloads
// popup as the main window wires them: a device clip cut in the clip editor (cancelled, accepted,
// refused), cloud recordings of the event grid (three at once, refused), progress messages on
// the bus into the popup's rows and the grid's cells, the popup's stop, delete, restart and
// delete-success requests, and the popup's screenshot.
#include "support/case_scope.h"
#include "core/album/zorvalocalalbum.h"
#include "playback/playbackpage_controls_fixture.h"

#include <QPointer>
#include <QStackedWidget>

#include <functional>

#include "support/qt_screenshots.h"
#include "tests/ui/playback/downloadpopup_support.h"
#include "tests/ui/xdotool_drive.h"
#include "ui/playback/playbackdownloadmodedialog.h"
#include "ui/videowall/videoeditdialog.h"

namespace {

using downloadtest::DialogAnswer;
using playbackcontrolstest::key;
using playbackcontrolstest::PlaybackControlsTest;
using playbackpagetest::kLoginCloud;
using videowalltest::part;
using Cells = PlaybackCloudStorageModel;

constexpr qint64 kMB = 1048576;

// Acts on the next modal dialog of type T from inside its own loop.
template <typename T>
void onNextModal(std::function<void(T*)> act, int triesLeft = 500) {
    QTimer::singleShot(20, testenv::caseScope(), [act, triesLeft] {
        if (auto* dialog = qobject_cast<T*>(QApplication::activeModalWidget())) {
            act(dialog);
        } else if (triesLeft > 0) {
            onNextModal<T>(act, triesLeft - 1);
        }
    });
}

class PlaybackDownloadsTest : public PlaybackControlsTest {
protected:
    void SetUp() override {
        PlaybackControlsTest::SetUp();
        auto& core = api().coreObjects();
        // What the clip editor reads: the wall, its windows and the album with the folder.
        core.playbackWall = wall.get();
        core.playbackWindowConfig = &world->config->playback;
        core.localAlbum = &album;
        folder = testenv::makeTempDir("pagedownloads");
        core.downloadPathStored = true;
        core.downloadPath = folder;
        popup = std::make_unique<ZorvaMultiVideoDownloadWidget>();
        wirePopup();
        QObject::connect(page.get(), &PlaybackWidget::signalUpdateDownloadItem, page.get(),
                         [this](QList<ZorvaVideoDownloadItem>& rows) { emitted.push_back(rows); });
    }
    // The popup and the page, wired as the main window wires them.
    void wirePopup() {
        QObject::connect(page.get(), &PlaybackWidget::signalUpdateDownloadItem, popup.get(),
                         &ZorvaMultiVideoDownloadWidget::slotUpdateItem);
        QObject::connect(popup.get(), &ZorvaMultiVideoDownloadWidget::signalStopDownloadItem,
                         page.get(), &PlaybackWidget::slotStopDownloadItem);
        QObject::connect(popup.get(), &ZorvaMultiVideoDownloadWidget::signalRestartDownloadItem,
                         page.get(), &PlaybackWidget::slotRestartDownloadItem);
        QObject::connect(popup.get(), &ZorvaMultiVideoDownloadWidget::signalDeleteSuccessItem,
                         page.get(), &PlaybackWidget::slotDeleteSuccessItem);
    }
    void TearDown() override {
        popup.reset();
        PlaybackControlsTest::TearDown();
    }

    // ---- device clips ----

    // Device cam-0 searched on 2024-02-10 (a recording 01:00-02:00), window 0 playing at t with
    // the focus.
    void playClipSource(qint64 t) {
        searchDay({"cam-0"}, {"cam-0"});
        playFocused(0);
        script(0, 2, 10, 0, t);
        ASSERT_TRUE(part<QAbstractButton>(page.get(), "btnEdit")->isEnabled());
    }
    // Clicks the clip button; the clip editor is accepted with the stored folder, or left with
    // its exit button.
    void cutClip(bool accept) {
        QPointer<VideoEditDialog> seen;
        onNextModal<VideoEditDialog>([accept, &seen](VideoEditDialog* dialog) {
            seen = dialog;
            auto* download = part<QPushButton>(dialog, "btnDownload");
            if (accept && !download->isEnabled()) {
                ADD_FAILURE() << "the clip holds no recorded second";
                QTest::mouseClick(part<QPushButton>(dialog, "btnExit"), Qt::LeftButton);
            } else if (accept) {
                onNextModal<PlaybackDownloadModeDialog>(
                    [](PlaybackDownloadModeDialog* d) { d->done(1); });
                QTest::mouseClick(download, Qt::LeftButton);
            } else {
                QTest::mouseClick(part<QPushButton>(dialog, "btnExit"), Qt::LeftButton);
            }
        });
        QTest::mouseClick(part<QAbstractButton>(page.get(), "btnEdit"), Qt::LeftButton);
        settle();
        EXPECT_TRUE(seen.isNull()) << "the clip editor outlived its run";
    }
    // Whether window 0's player was asked to play again from t.
    bool resumedAt(qint64 t) {
        walltest::FakePlayer* player = wall->fake(0);
        if (player == nullptr) {
            return false;
        }
        const std::string from = "RestartFrom " + std::to_string(t);
        const std::string start = " " + std::to_string(t) + " ";
        for (const std::string& call : player->calls()) {
            if (call == from ||
                (call.rfind("StartPlayback", 0) == 0 && call.find(start) != std::string::npos)) {
                return true;
            }
        }
        return false;
    }

    // ---- cloud recordings ----

    struct Recording {
        qint64 startMs;
        qint64 size;
        int durationMs;
        int downloadState;
    };
    // A cloud account on cloud storage: device cloud-7 checked, 2024-02-10 queried, the index
    // holding the recordings; the grid in batch mode with every record checked. Recordings
    // with a download state are set to it, as a download of theirs would have.
    void showCloudGrid(const std::vector<Recording>& recordings) {
        // What plays keeps the query controls; the stop button gives them back.
        if (!query->isEnabled()) {
            QTest::mouseClick(part<QAbstractButton>(page.get(), "btnStop"), Qt::LeftButton);
            settle();
        }
        if (view == nullptr) {
            api().coreObjects().loginKind = kLoginCloud;
            addDevices({"cloud-7"});
            showPage();
            QTest::mouseClick(cloudRecord, Qt::LeftButton);
            settle();
            ASSERT_TRUE(cloudRecord->isChecked());
            check({"cloud-7"});
            selectDay(2024, 2, 10);
            view = part<QTreeView>(page.get(), "cloudStorageTreeView");
            cells = static_cast<PlaybackCloudStorageModel*>(view->model());
        }
        starts.clear();
        std::vector<KXWCloudStorageEvent_s> records;
        for (size_t i = 0; i < recordings.size(); ++i) {
            const Recording& r = recordings[i];
            KXWCloudStorageEvent_s record{};
            record.lTimestamp = r.startMs;
            record.lFileSize = r.size;
            record.iDuration = r.durationMs;
            record.uEventType = 2;
            std::snprintf(record.szBaseUrl, sizeof(record.szBaseUrl), "http://127.0.0.1:1/r%zu/",
                          i);
            records.push_back(record);
            starts.push_back(r.startMs);
        }
        cache.AddEventIndexes("cloud-7", records.data(), static_cast<int>(records.size()), 0, 1);
        QTest::mouseClick(query, Qt::LeftButton);
        ASSERT_NE(0u, page->serviceRequestId());
        post(page->serviceRequestId(), 0, 0, 0);
        ASSERT_FALSE(api().callsOf("ZorvaAppCloudGetEventListOneDay").empty());
        post(api().lastRequestId(), 0, 0, 0);
        ASSERT_EQ(0, part<QStackedWidget>(page.get(), "cloudStatusStackedWidget")->currentIndex())
            << "the day's grid shows";
        QTest::mouseClick(part<QAbstractButton>(page.get(), "btnBatchEdit"), Qt::LeftButton);
        settle();
        auto* all = part<QAbstractButton>(page.get(), "btnSelectAllRecord");
        if (!all->isChecked()) {
            QTest::mouseClick(all, Qt::LeftButton);
            settle();
        }
        for (size_t i = 0; i < recordings.size(); ++i) {
            ASSERT_TRUE(cellOf(static_cast<int>(i)).data(Cells::kCheckedRole).toBool()) << i;
            cells->setData(cellOf(static_cast<int>(i)), recordings[i].downloadState,
                           Cells::kDownloadStateRole);
        }
    }
    // The grid's cell of recording i (in the order given to showCloudGrid).
    QModelIndex cellOf(int i) const {
        for (int row = 0; row < cells->rowCount(); ++row) {
            for (int column = 0; column < cells->columnCount(); ++column) {
                const QModelIndex c = cells->index(row, column);
                if (c.data(Cells::kHasEventRole).toBool() &&
                    c.data(Cells::kStartMsRole).toLongLong() == starts[static_cast<size_t>(i)]) {
                    return c;
                }
            }
        }
        return QModelIndex();
    }
    // The download path the grid gives recording i.
    QString cloudPath(int i) const { return cellOf(i).data(Cells::kDownloadPathRole).toString(); }
    QVariant cell(int i, int role) const { return cellOf(i).data(role); }
    void downloadChecked() {
        QTest::mouseClick(part<QAbstractButton>(page.get(), "btnDownloadRecord"), Qt::LeftButton);
        settle();
    }
    static qint64 at(int h, int m) { return (day() + h * 3600 + m * 60) * 1000; }

    // A download-list entry as the core stores it.
    static ZorvaDownloadItem_s entry(const QString& path, bool cloud, qint64 start = 0,
                                     qint64 end = 0) {
        ZorvaDownloadItem_s e{};
        std::snprintf(e.FilePath, sizeof(e.FilePath), "%s", path.toLocal8Bit().constData());
        e.IsCloudRecord = cloud ? 1 : 0;
        e.StartTime = start;
        e.EndTime = end;
        e.Status = 2;
        return e;
    }
    std::vector<std::string> callArgs(const std::string& function, size_t i = 0) {
        const std::vector<uitest::ApiCall> calls = api().callsOf(function);
        return i < calls.size() ? calls[i].arguments : std::vector<std::string>{};
    }
    static int toastCount() {
        KXToastDialog* toast = KXToastDialog::instance();
        return (toast->isVisible() ? 1 : 0) + toast->queuedCount();
    }

    ZorvaLocalAlbum album;
    std::string folder;
    std::unique_ptr<ZorvaMultiVideoDownloadWidget> popup;
    std::vector<QList<ZorvaVideoDownloadItem>> emitted;
    QTreeView* view = nullptr;
    PlaybackCloudStorageModel* cells = nullptr;
    std::vector<qint64> starts;
};

QString localStamp(qint64 seconds) {
    return QDateTime::fromSecsSinceEpoch(seconds).toString(QStringLiteral("yyyyMMddhhmmss"));
}

// A clip editor left with its exit button submits nothing; accepted, the clip becomes one waiting
// row under the core's task id. Either way the window plays again from where it stopped and the
// clip button is unchecked.
TEST_F(PlaybackDownloadsTest, ClipEditorCancelledOrAcceptedResumesTheWindow) {
    playClipSource(day() + 3700);
    for (const bool accept : {false, true}) {
        SCOPED_TRACE(accept ? "accepted" : "cancelled");
        const qint64 t = day() + (accept ? 3900 : 3800);
        script(0, 2, 10, 0, t);
        api().coreObjects().taskIds = {0x01000777};
        emitted.clear();
        cutClip(accept);
        EXPECT_TRUE(resumedAt(t));
        EXPECT_FALSE(part<QAbstractButton>(page.get(), "btnEdit")->isChecked());
        const auto started = api().callsOf("ZorvaAppStartDeviceRecordDownloads");
        if (!accept) {
            EXPECT_TRUE(started.empty());
            EXPECT_TRUE(emitted.empty());
            EXPECT_TRUE(page->downloadRows().isEmpty());
            continue;
        }
        ASSERT_EQ(1u, started.size());
        ASSERT_EQ(1u, api().coreObjects().startedDownloads.size());
        const ZorvaDownloadItem_s& submitted = api().coreObjects().startedDownloads[0];
        EXPECT_STREQ("cam-0", submitted.DeviceID);
        EXPECT_EQ(t, submitted.StartTime);
        EXPECT_EQ(0u, std::string(submitted.FilePath).rfind(folder + "/", 0)) << submitted.FilePath;
        EXPECT_EQ("[" + std::string(submitted.FilePath) + "]", started[0].arguments.at(0));

        ASSERT_EQ(1u, emitted.size());
        ASSERT_EQ(1, emitted[0].size());
        const ZorvaVideoDownloadItem& row = emitted[0][0];
        EXPECT_EQ(0x01000777, row.iTaskID);
        EXPECT_EQ(t, row.llStartTime);
        EXPECT_EQ(localStamp(t) + "-" + localStamp(submitted.EndTime), row.strName);
        EXPECT_GT(submitted.EndTime, t);
        EXPECT_EQ(0, row.iProgress);
        EXPECT_EQ("0MB", row.strSizeText);
        EXPECT_EQ("0MB", row.strInitialSizeText);
        EXPECT_EQ(1, row.iStatus);
        EXPECT_EQ(0, row.llTotalSize);
        EXPECT_EQ(QString::fromLocal8Bit(submitted.FilePath), row.strFilePath);
        EXPECT_TRUE(page->downloadRows().contains(0x01000777u));
        // The popup lists it as downloading.
        downloadtest::Parts parts(*popup);
        EXPECT_EQ(QStringList{row.strFilePath}, parts.paths(0));
    }
}

// A window whose player has told no time yet (it reports 0, or less) plays again after the clip
// editor from its own start, the first recording of the searched day, never from 0: that is
// the first second of 1970.
TEST_F(PlaybackDownloadsTest, ClipEditorOfAWindowWithoutATimeResumesItFromItsStart) {
    playClipSource(day() + 3700);
    for (const qint64 reported : {qint64{0}, qint64{-1}}) {
        SCOPED_TRACE(reported);
        script(0, 2, 10, 0, reported);
        walltest::FakePlayer* before = wall->fake(0);
        const size_t callsBefore = before->calls().size();
        cutClip(false);
        walltest::FakePlayer* after = wall->fake(0);
        ASSERT_NE(after, nullptr);
        const std::vector<std::string> calls = after->calls();
        // The restart: the player opened again at its own start (-1), or a new one at the
        // day's first recording (01:00).
        std::vector<std::string> restarts;
        for (size_t i = after == before ? callsBefore : 0; i < calls.size(); ++i) {
            if (calls[i].rfind("RestartFrom", 0) == 0 || calls[i].rfind("StartPlayback", 0) == 0) {
                restarts.push_back(calls[i]);
            }
        }
        ASSERT_EQ(1u, restarts.size());
        const std::string firstRecord = " " + std::to_string(day() + 3600) + " ";
        EXPECT_TRUE(restarts[0] == "RestartFrom -1" ||
                    (restarts[0].rfind("StartPlayback", 0) == 0 &&
                     restarts[0].find(firstRecord) != std::string::npos))
            << restarts[0];
        EXPECT_FALSE(part<QAbstractButton>(page.get(), "btnEdit")->isChecked());
    }
}

// A refused clip submit shows the OK-only dialog (the queue's limit of 500 for -23, the generic
// failure otherwise), stores no row and still resumes the window.
TEST_F(PlaybackDownloadsTest, RefusedClipSubmitShowsTheFailureDialog) {
    struct Case {
        int code;
        const char* title;
        QString text;
    };
    const Case cases[] = {
        {-23, "VIDEO_DOWNLOAD_SUBMIT_FULL_TITLE", key("VIDEO_DOWNLOAD_SUBMIT_FULL_TEXT").arg(500)},
        {-5, "VIDEO_DOWNLOAD_SUBMIT_FAIL_TITLE", key("VIDEO_DOWNLOAD_SUBMIT_FAIL_TEXT")},
    };
    ASSERT_TRUE(cases[0].text.contains("500"));
    playClipSource(day() + 3700);
    qint64 t = day() + 4000;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        t += 100;
        script(0, 2, 10, 0, t);
        emitted.clear();
        api().scriptSubmit("ZorvaAppStartDeviceRecordDownloads", c.code);
        DialogAnswer answer(1, page.get());
        cutClip(true);
        ASSERT_TRUE(answer.seen().seen);
        EXPECT_EQ(key(c.title), answer.seen().title);
        EXPECT_EQ(c.text, answer.seen().text);
        EXPECT_FALSE(answer.seen().cancelVisible);
        EXPECT_EQ(key("VIDEO_DOWNLOAD_DELETE_KNOWN"), answer.seen().okText);
        EXPECT_EQ(key("VIDEO_DOWNLOAD_DELETE_CANCEL"), answer.seen().cancelText);
        EXPECT_TRUE(answer.seen().parentIsPopup) << "the page is the dialog's parent";
        EXPECT_TRUE(emitted.empty());
        EXPECT_TRUE(page->downloadRows().isEmpty());
        EXPECT_TRUE(resumedAt(t));
    }
}

// Three checked idle recordings (a fourth is downloading already) go in one submit and come back
// as one signal with three waiting rows; their cells turn to download state 1 and batch mode
// unchecks everything.
TEST_F(PlaybackDownloadsTest, ThreeCheckedRecordingsMakeOneSignalOfThreeRows) {
    const std::vector<Recording> recordings = {{at(1, 0), 3 * kMB, 60000, 0},
                                               {at(1, 5), 13107200, 125000, 0},
                                               {at(1, 9), 2 * kMB, 30000, 2},
                                               {at(2, 0), 0, 1000, 0}};
    showCloudGrid(recordings);
    api().coreObjects().taskIds = {0x01000011, 0x01000012, 0x01000013};
    downloadChecked();

    ASSERT_EQ(1u, api().callsOf("ZorvaAppStartCloudRecordDownloads").size());
    const auto& submitted = api().coreObjects().startedDownloads;
    ASSERT_EQ(3u, submitted.size());
    const int submittedColumns[] = {0, 1, 3};
    for (int i = 0; i < 3; ++i) {
        const Recording& r = recordings[static_cast<size_t>(submittedColumns[i])];
        EXPECT_STREQ("cloud-7", submitted[static_cast<size_t>(i)].DeviceID);
        EXPECT_EQ(1, submitted[static_cast<size_t>(i)].DownloadMode);
        EXPECT_EQ(r.size, submitted[static_cast<size_t>(i)].DownloadSize);
        EXPECT_EQ(cloudPath(submittedColumns[i]).toStdString(),
                  submitted[static_cast<size_t>(i)].FilePath);
        EXPECT_EQ(r.startMs, submitted[static_cast<size_t>(i)].CloudEvent.lTimestamp);
        EXPECT_NE(0, submitted[static_cast<size_t>(i)].CloudEvent.szBaseUrl[0]);
    }

    ASSERT_EQ(1u, emitted.size());
    ASSERT_EQ(3, emitted[0].size());
    const struct {
        int taskId;
        const char* size;
        int column;
    } rows[] = {{0x01000011, "0MB/3.00MB", 0},
                {0x01000012, "0MB/12.50MB", 1},
                {0x01000013, "0MB/0.00MB", 3}};
    for (int i = 0; i < 3; ++i) {
        const ZorvaVideoDownloadItem& row = emitted[0][i];
        const Recording& r = recordings[static_cast<size_t>(rows[i].column)];
        EXPECT_EQ(rows[i].taskId, row.iTaskID);
        EXPECT_EQ(rows[i].size, row.strSizeText);
        EXPECT_EQ(rows[i].size, row.strInitialSizeText);
        EXPECT_EQ(1, row.iStatus);
        EXPECT_EQ(0, row.iProgress);
        EXPECT_EQ(r.startMs, row.llStartTime);
        EXPECT_EQ(r.size, row.llTotalSize);
        EXPECT_EQ(cloudPath(rows[i].column), row.strFilePath);
        EXPECT_EQ(
            localStamp(r.startMs / 1000) + "-" + localStamp((r.startMs + r.durationMs) / 1000),
            row.strName);
        EXPECT_EQ(1, cell(rows[i].column, Cells::kDownloadStateRole).toInt());
        EXPECT_TRUE(page->downloadRows().contains(static_cast<uint>(rows[i].taskId)));
    }
    EXPECT_EQ(2, cell(2, Cells::kDownloadStateRole).toInt()) << "the busy record is left alone";
    for (int column = 0; column < 4; ++column) {
        EXPECT_FALSE(cell(column, Cells::kCheckedRole).toBool()) << column;
    }
    EXPECT_FALSE(part<QAbstractButton>(page.get(), "btnSelectAllRecord")->isChecked());
}

// A refused cloud submit returns the cells to download state 0 and shows the dialog with the
// limit of 50 for -23, the generic failure otherwise; nothing reaches the popup.
TEST_F(PlaybackDownloadsTest, RefusedCloudSubmitReturnsTheCells) {
    struct Case {
        int code;
        const char* title;
        QString text;
    };
    const Case cases[] = {
        {-23, "VIDEO_DOWNLOAD_SUBMIT_FULL_TITLE", key("VIDEO_DOWNLOAD_SUBMIT_FULL_TEXT").arg(50)},
        {-1, "VIDEO_DOWNLOAD_SUBMIT_FAIL_TITLE", key("VIDEO_DOWNLOAD_SUBMIT_FAIL_TEXT")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        showCloudGrid({{at(3, 0), kMB, 1000, 0}, {at(3, 1), kMB, 1000, 0}});
        api().coreObjects().startedDownloads.clear();
        api().scriptSubmit("ZorvaAppStartCloudRecordDownloads", c.code);
        // While the dialog shows, the cells are back to idle already.
        std::vector<int> statesDuringDialog;
        DialogAnswer answer(1, page.get(), [&](KXWarningDialog*) {
            statesDuringDialog = {cell(0, Cells::kDownloadStateRole).toInt(),
                                  cell(1, Cells::kDownloadStateRole).toInt()};
        });
        downloadChecked();
        ASSERT_TRUE(answer.seen().seen);
        EXPECT_EQ(key(c.title), answer.seen().title);
        EXPECT_EQ(c.text, answer.seen().text);
        EXPECT_FALSE(answer.seen().cancelVisible);
        EXPECT_EQ((std::vector<int>{0, 0}), statesDuringDialog);
        EXPECT_EQ(2u, api().coreObjects().startedDownloads.size());
        EXPECT_TRUE(emitted.empty());
        EXPECT_TRUE(page->downloadRows().isEmpty());
    }
}

// Progress messages on the bus: each known task's message updates a copy of its row for the
// popup and its cell; unknown ids and other kinds send nothing.
TEST_F(PlaybackDownloadsTest, ProgressMessagesBecomeRowsAndCellStates) {
    showCloudGrid({{at(4, 0), 3 * kMB, 60000, 0},
                   {at(4, 2), 4 * kMB, 60000, 0},
                   {at(4, 4), 5 * kMB, 60000, 0}});
    api().coreObjects().taskIds = {0x01000021, 0x01000022, 0x01000023};
    downloadChecked();
    ASSERT_EQ(3, page->downloadRows().size());
    const QString tooMany = key("VIDEO_DOWNLOAD_FAILED_TOO_MANY_REQ");
    const QString codeText = ZorvaAppGlobals::instance()->errorText(-1049, nullptr, nullptr);
    ASSERT_FALSE(codeText.isEmpty());

    struct Step {
        uint32_t id;
        int kind;
        int value;
        qint64 bytes;
        bool emits;
        int status;     // of the emitted row
        int progress;   // -1: not checked
        QString size;   // empty: not checked
        QString error;  // empty: not checked
        qint64 total;   // -1: not checked
        int column;     // its cell, -1 none
        int cellState;
        bool stored;  // whether the row is still in the map afterwards
    };
    const Step steps[] = {
        // 100 % shows 99 % until the success message.
        {0x01000021, 2, 100, kMB, true, 2, 99, "1.00MB/3.00MB", "", -1, 0, 2, true},
        {0x01000021, 2, 50, 0, true, 2, 50, "0MB/3.00MB", "", -1, 0, 2, true},
        {0x01000022, 4, 0, 0, true, 4, -1, "", "", -1, 1, 4, true},
        {0x01000023, 6, -32, -1049, true, 5, -1, "", tooMany, -1, 2, 5, true},
        {0x01000023, 6, 0, -1049, true, 5, -1, "", codeText, -1, 2, 5, true},
        // Other kinds and unknown ids send nothing.
        {0x01000022, 3, 0, 0, false, 0, -1, "", "", -1, 1, 4, true},
        {0x01000099, 2, 10, kMB, false, 0, -1, "", "", -1, 0, 2, false},
        // Success takes the bytes stored by the last progress message with bytes.
        {0x01000021, 5, 0, 0, true, 3, -1, "", "", 0, 0, 3, false},
        // No bytes were ever reported: the total stays.
        {0x01000022, 5, 0, 0, true, 3, -1, "", "", 4 * kMB, 1, 3, false},
        {0x01000022, 2, 10, kMB, false, 0, -1, "", "", -1, 1, 3, false},
    };
    for (size_t i = 0; i < sizeof(steps) / sizeof(steps[0]); ++i) {
        const Step& s = steps[i];
        SCOPED_TRACE(i);
        emitted.clear();
        post(s.id, s.kind, s.value, s.bytes);
        if (!s.emits) {
            EXPECT_TRUE(emitted.empty());
        } else {
            ASSERT_EQ(1u, emitted.size());
            ASSERT_EQ(1, emitted[0].size());
            const ZorvaVideoDownloadItem& row = emitted[0][0];
            EXPECT_EQ(s.status, row.iStatus);
            EXPECT_EQ(cloudPath(s.column), row.strFilePath);
            if (s.progress >= 0) {
                EXPECT_EQ(s.progress, row.iProgress);
            }
            if (!s.size.isEmpty()) {
                EXPECT_EQ(s.size, row.strSizeText);
            }
            if (!s.error.isEmpty()) {
                EXPECT_EQ(s.error, row.strErrorText);
                EXPECT_EQ(s.error, cell(s.column, Cells::kDownloadErrorRole).toString());
            }
            if (s.total == 0) {
                EXPECT_EQ(kMB, row.llTotalSize) << "the bytes received";
            } else if (s.total > 0) {
                EXPECT_EQ(s.total, row.llTotalSize);
            }
        }
        EXPECT_EQ(s.cellState, cell(s.column, Cells::kDownloadStateRole).toInt());
        EXPECT_EQ(s.stored, page->downloadRows().contains(s.id));
    }
    // The popup followed: two succeeded, the third failed.
    downloadtest::Parts parts(*popup);
    EXPECT_EQ((QStringList{cloudPath(0), cloudPath(1)}), parts.paths(2));
    EXPECT_EQ(QStringList{cloudPath(2)}, parts.paths(1));
}

// A device clip's progress has no total: its size line is the bytes alone.
TEST_F(PlaybackDownloadsTest, ClipProgressShowsTheBytesAlone) {
    playClipSource(day() + 3700);
    api().coreObjects().taskIds = {0x01000031};
    cutClip(true);
    ASSERT_TRUE(page->downloadRows().contains(0x01000031u));
    emitted.clear();
    post(0x01000031, 2, 30, 5 * kMB / 2);
    ASSERT_EQ(1u, emitted.size());
    EXPECT_EQ("2.50MB", emitted[0][0].strSizeText);
    EXPECT_EQ(30, emitted[0][0].iProgress);
}

// The popup's requests: each reads the download list (1 for stop and restart, 0 for delete),
// splits the listed entries into device clips (kind 2) and cloud recordings (kind 6), skips
// paths the list does not hold, and acts per kind.
TEST_F(PlaybackDownloadsTest, PopupRequestsActPerKind) {
    showCloudGrid({{at(5, 0), 3 * kMB, 60000, 2}, {at(5, 3), kMB, 60000, 2}});
    const QString clip = QString::fromStdString(folder) + "/clip-1.mp4";
    ZorvaDownloadItem_s cloudEntry = entry(cloudPath(0), true);
    cloudEntry.CloudEvent.lTimestamp = at(5, 0);
    cloudEntry.CloudEvent.lFileSize = 3 * kMB;
    cloudEntry.CloudEvent.iDuration = 60000;
    api().coreObjects().downloadList = {entry(clip, false, day() + 100, day() + 700), cloudEntry,
                                        entry(cloudPath(1), true)};
    const std::string clipArg = "[" + clip.toStdString() + "]";
    const std::string cloudArg = "[" + cloudPath(0).toStdString() + "]";
    const QList<QString> asked{clip, cloudPath(0), QStringLiteral("/not/listed.mp4")};
    // The page takes a refused path out of the list it is given: each request gets the list anew.
    QList<QString> paths = asked;

    // Stop: both kinds stopped, the cloud cell shows stopped; the other cell is untouched.
    emit popup->signalStopDownloadItem(paths, false);
    EXPECT_EQ((std::vector<std::string>{"1"}), callArgs("ZorvaAppGetDownloadList"));
    EXPECT_EQ((std::vector<std::string>{clipArg, "2"}), callArgs("ZorvaAppStopDownloads", 0));
    EXPECT_EQ((std::vector<std::string>{cloudArg, "6"}), callArgs("ZorvaAppStopDownloads", 1));
    EXPECT_EQ(4, cell(0, Cells::kDownloadStateRole).toInt());
    EXPECT_EQ(2, cell(1, Cells::kDownloadStateRole).toInt());
    EXPECT_EQ(0, toastCount());

    // Restart: new rows under the new task ids, no signal.
    api().clearCalls();
    api().coreObjects().taskIds = {0x01000041, 0x01000042};
    emitted.clear();
    emit popup->signalRestartDownloadItem(paths);
    settle();
    EXPECT_EQ((std::vector<std::string>{"1"}), callArgs("ZorvaAppGetDownloadList"));
    EXPECT_EQ((std::vector<std::string>{clipArg}), callArgs("ZorvaAppStartDeviceRecordDownloads"));
    EXPECT_EQ((std::vector<std::string>{cloudArg}), callArgs("ZorvaAppStartCloudRecordDownloads"));
    EXPECT_TRUE(emitted.empty());
    ASSERT_TRUE(page->downloadRows().contains(0x01000041u));
    ASSERT_TRUE(page->downloadRows().contains(0x01000042u));
    const ZorvaVideoDownloadItem clipRow = page->downloadRows().value(0x01000041u);
    EXPECT_EQ(clip, clipRow.strFilePath);
    EXPECT_EQ(day() + 100, clipRow.llStartTime);
    EXPECT_EQ(localStamp(day() + 100) + "-" + localStamp(day() + 700), clipRow.strName);
    EXPECT_EQ("0MB", clipRow.strSizeText);
    EXPECT_EQ(0, clipRow.llTotalSize);
    const ZorvaVideoDownloadItem cloudRow = page->downloadRows().value(0x01000042u);
    EXPECT_EQ(cloudPath(0), cloudRow.strFilePath);
    EXPECT_EQ(at(5, 0), cloudRow.llStartTime);
    EXPECT_EQ(localStamp(at(5, 0) / 1000) + "-" + localStamp(at(5, 1) / 1000), cloudRow.strName);
    EXPECT_EQ("0MB/3.00MB", cloudRow.strSizeText);
    EXPECT_EQ(3 * kMB, cloudRow.llTotalSize);

    // Delete while running: the clip's file stays, the cloud recording's goes; the device call
    // fails here, so its failure shows before the cloud one's "deleted" and its row is kept; the
    // cloud cell is idle again, and the deleted row is forgotten so that no late message brings
    // it back.
    api().clearCalls();
    api().scriptSubmit("ZorvaAppDeleteDownloads", -1);
    api().scriptSubmit("ZorvaAppDeleteDownloads", 0);
    emit popup->signalStopDownloadItem(paths, true);
    EXPECT_EQ((std::vector<std::string>{"1"}), callArgs("ZorvaAppGetDownloadList"));
    EXPECT_EQ((std::vector<std::string>{clipArg, "0", "1", "2"}),
              callArgs("ZorvaAppDeleteDownloads", 0));
    EXPECT_EQ((std::vector<std::string>{cloudArg, "1", "1", "6"}),
              callArgs("ZorvaAppDeleteDownloads", 1));
    EXPECT_EQ(2, toastCount());
    EXPECT_TRUE(uitest::toastShows(QStringLiteral("error -1")));
    EXPECT_TRUE(uitest::toastShows(key("VIDEO_DOWNLOAD_DELETE_TOAST")));
    EXPECT_EQ(0, cell(0, Cells::kDownloadStateRole).toInt());
    EXPECT_TRUE(page->downloadRows().contains(0x01000041u));
    EXPECT_FALSE(page->downloadRows().contains(0x01000042u));
    EXPECT_EQ((QList<QString>{cloudPath(0), QStringLiteral("/not/listed.mp4")}), paths);
    paths = asked;
    emitted.clear();
    post(0x01000042, 4, 0, 0);
    EXPECT_TRUE(emitted.empty());
    uitest::dropToasts();

    // Delete finished ones: files and entries of both kinds, one toast per call.
    api().clearCalls();
    emit popup->signalDeleteSuccessItem(paths);
    EXPECT_EQ((std::vector<std::string>{"0"}), callArgs("ZorvaAppGetDownloadList"));
    EXPECT_EQ((std::vector<std::string>{clipArg, "1", "0", "2"}),
              callArgs("ZorvaAppDeleteDownloads", 0));
    EXPECT_EQ((std::vector<std::string>{cloudArg, "1", "0", "6"}),
              callArgs("ZorvaAppDeleteDownloads", 1));
    EXPECT_EQ(2, toastCount());
    uitest::dropToasts();

    // A file that cannot be deleted fails its call: the toast says so instead of "deleted", for
    // finished ones and for a running cloud recording deleted with its file.
    for (bool running : {false, true}) {
        SCOPED_TRACE(running);
        api().clearCalls();
        api().scriptSubmit("ZorvaAppDeleteDownloads", 0);
        api().scriptSubmit("ZorvaAppDeleteDownloads", -1);
        paths = asked;
        if (running) {
            emit popup->signalStopDownloadItem(paths, true);
        } else {
            emit popup->signalDeleteSuccessItem(paths);
        }
        EXPECT_EQ(2u, api().callsOf("ZorvaAppDeleteDownloads").size());
        EXPECT_EQ(2, toastCount());
        EXPECT_TRUE(uitest::toastShows(QStringLiteral("error -1")));
        uitest::dropToasts();
    }

    // Empty requests and requests of unlisted paths call nothing beyond the list.
    api().clearCalls();
    QList<QString> none;
    emit popup->signalStopDownloadItem(none, false);
    emit popup->signalRestartDownloadItem(none);
    emit popup->signalDeleteSuccessItem(none);
    EXPECT_TRUE(api().calls().empty());
    QList<QString> unlisted{QStringLiteral("/not/listed.mp4")};
    emit popup->signalStopDownloadItem(unlisted, true);
    EXPECT_EQ(1u, api().calls().size());
    EXPECT_EQ(1u, api().callsOf("ZorvaAppGetDownloadList").size());
}

// A stop or delete of the popup that the core refuses for one kind: the refused paths are taken
// out of the popup's list, so that their rows stay; their cells keep their state and the page
// keeps following their jobs; the failure shows beside the other kind's "deleted". A refused
// stop whose job the list no longer runs counts as stopped.
TEST_F(PlaybackDownloadsTest, RefusedStopsAndDeletesKeepTheirRowsAndSaySo) {
    enum Request { kStop, kDeleteRunning, kDeleteFinished };
    struct Case {
        const char* name;
        Request request;
        int deviceCode;
        int cloudCode;
        int cloudStatus;  // of the cloud entry in the list the core reads back
        bool clipDone;
        bool cloudDone;
        int cellState;  // of the recording's cell afterwards
    };
    const Case cases[] = {
        {"stop, cloud refused", kStop, 0, -1, 1, true, false, 2},
        {"stop, cloud refused but no longer running", kStop, 0, -1, 2, true, true, 4},
        {"stop, device refused", kStop, -1, 0, 1, false, true, 4},
        {"delete running, device refused", kDeleteRunning, -1, 0, 1, false, true, 0},
        {"delete running, cloud refused", kDeleteRunning, 0, -1, 1, true, false, 2},
        {"delete finished, both refused", kDeleteFinished, -1, -1, 4, false, false, 2},
    };
    showCloudGrid({{at(7, 0), 3 * kMB, 60000, 2}});
    const QString clip = QString::fromStdString(folder) + "/clip-7.mp4";
    const QString recording = cloudPath(0);
    const QString deleted = key("VIDEO_DOWNLOAD_DELETE_TOAST");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        uitest::dropToasts();
        ZorvaDownloadItem_s clipEntry = entry(clip, false, day() + 100, day() + 700);
        clipEntry.Status = 1;
        ZorvaDownloadItem_s cloudEntry = entry(recording, true);
        cloudEntry.CloudEvent.lTimestamp = at(7, 0);
        cloudEntry.CloudEvent.lFileSize = 3 * kMB;
        cloudEntry.CloudEvent.iDuration = 60000;
        cloudEntry.Status = c.cloudStatus;
        api().coreObjects().downloadList = {clipEntry, cloudEntry};
        // Both run under task ids of their own, as after a restart.
        api().coreObjects().taskIds = {0x01000071, 0x01000072};
        QList<QString> running{clip, recording};
        emit popup->signalRestartDownloadItem(running);
        settle();
        ASSERT_TRUE(page->downloadRows().contains(0x01000071u));
        ASSERT_TRUE(page->downloadRows().contains(0x01000072u));
        cells->setData(cellOf(0), 2, Cells::kDownloadStateRole);

        const char* function =
            c.request == kStop ? "ZorvaAppStopDownloads" : "ZorvaAppDeleteDownloads";
        api().clearCalls();
        api().scriptSubmit(function, c.deviceCode);
        api().scriptSubmit(function, c.cloudCode);
        QList<QString> paths{clip, recording};
        if (c.request == kDeleteFinished) {
            emit popup->signalDeleteSuccessItem(paths);
        } else {
            emit popup->signalStopDownloadItem(paths, c.request == kDeleteRunning);
        }
        ASSERT_EQ(2u, api().callsOf(function).size());
        QList<QString> done;
        if (c.clipDone) {
            done << clip;
        }
        if (c.cloudDone) {
            done << recording;
        }
        EXPECT_EQ(done, paths) << "the paths left for the popup to act on";
        EXPECT_EQ(c.cellState, cell(0, Cells::kDownloadStateRole).toInt());
        // Only a running download that was deleted is forgotten.
        const bool forgets = c.request == kDeleteRunning;
        EXPECT_EQ(!(forgets && c.clipDone), page->downloadRows().contains(0x01000071u));
        EXPECT_EQ(!(forgets && c.cloudDone), page->downloadRows().contains(0x01000072u));
        // One toast per kind, device first: the failure, or "deleted" for a delete done.
        QStringList toasts;
        for (int code : {c.deviceCode, c.cloudCode}) {
            if (code < 0) {
                toasts << QStringLiteral("error -1");
            } else if (c.request != kStop) {
                toasts << deleted;
            }
        }
        EXPECT_EQ(toasts.size(), toastCount());
        for (const QString& text : toasts) {
            EXPECT_TRUE(uitest::toastShows(text)) << text.toStdString();
        }
    }
    uitest::dropToasts();
}

// A refused restart tells the user and sets the rows the popup had put back to waiting to
// stopped, so that none waits for a job that was never submitted.
TEST_F(PlaybackDownloadsTest, RefusedRestartLeavesTheRowsStopped) {
    showCloudGrid({{at(6, 0), 3 * kMB, 60000, 4}});
    ZorvaDownloadItem_s cloudEntry = entry(cloudPath(0), true);
    cloudEntry.CloudEvent.lTimestamp = at(6, 0);
    cloudEntry.CloudEvent.lFileSize = 3 * kMB;
    api().coreObjects().downloadList = {cloudEntry};
    QList<ZorvaVideoDownloadItem> stopped{
        downloadtest::record(cloudPath(0), 4, 10, "n", "0MB/3.00MB", "0MB/3.00MB")};
    popup->slotUpdateItem(stopped);
    api().scriptSubmit("ZorvaAppStartCloudRecordDownloads", -23);
    DialogAnswer answer(1, page.get());
    // The popup's start-all restarts every stopped row.
    popup->show();
    QTest::mouseClick(part<QAbstractButton>(popup.get(), "btnStartAll"), Qt::LeftButton);
    ASSERT_TRUE(uidrive::waitUntil([&] { return answer.seen().seen; }, 5000));
    settle();
    EXPECT_EQ(key("VIDEO_DOWNLOAD_SUBMIT_FULL_TEXT").arg(50), answer.seen().text);
    EXPECT_TRUE(page->downloadRows().isEmpty());
    downloadtest::Parts parts(*popup);
    ASSERT_EQ(QStringList{cloudPath(0)}, parts.paths(0));
    EXPECT_EQ(4, parts.role(0, 0, ZorvaVideoDownloadModel::kStatusRole).toInt());
}

// The downloads popup after a clip and three cloud downloads, one of them failed.
TEST_F(PlaybackDownloadsTest, PopupAfterAClipAndThreeCloudDownloads) {
    playClipSource(day() + 3700);
    api().coreObjects().taskIds = {0x01000051, 0x01000052, 0x01000053, 0x01000054};
    cutClip(true);
    ASSERT_EQ(1, popup->findChild<QTreeView*>("downloadingTreeView")->model()->rowCount());
    // Then cloud storage, with three recordings checked.
    showCloudGrid({{at(7, 0), 3 * kMB, 60000, 0},
                   {at(7, 2), 13107200, 95000, 0},
                   {at(7, 5), 8 * kMB, 30000, 0}});
    downloadChecked();
    post(0x01000052, 2, 40, 6 * kMB / 5);
    post(0x01000053, 6, -32, 0);
    post(0x01000054, 5, 0, 0);

    downloadtest::Parts parts(*popup);
    EXPECT_EQ(2, parts.paths(0).size()) << "the clip and one cloud recording";
    EXPECT_EQ(QStringList{cloudPath(1)}, parts.paths(1));
    EXPECT_EQ(QStringList{cloudPath(2)}, parts.paths(2));
    popup->show();
    popup->raise();
    settle();
    QTest::qWait(200);
    EXPECT_FALSE(testenv::saveShot(testenv::grabWidget(popup.get()), "downloading").isEmpty());
    QTest::mouseClick(parts.tab(1), Qt::LeftButton);
    settle();
    EXPECT_FALSE(testenv::saveShot(testenv::grabWidget(popup.get()), "failed").isEmpty());
    QTest::mouseClick(parts.tab(2), Qt::LeftButton);
    settle();
    EXPECT_FALSE(testenv::saveShot(testenv::grabWidget(popup.get()), "succeeded").isEmpty());
}

}  // namespace
