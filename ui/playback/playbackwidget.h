#pragma once

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QModelIndex>
#include <QPoint>
#include <QString>
#include <QStringList>

#include <QPersistentModelIndex>
#include <QVector>

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "core/playback/zorvaplaybackid.h"
#include "ui/kit/ikxcalendardelegate.h"
#include "ui/playback/zorvavideodownloaditem.h"
#include "ui/videowall/playabstractwidget.h"

class InsufficientBalanceWarningWidget;
struct KXWCloudStorageEvent_s;
class KXFishEyeControlDialog;
class KXListSelectDialog;
class PlaybackCloudStorageDelegate;
class PlaybackCloudStorageModel;
class QAction;
class QMenu;
class QShowEvent;
class QTimer;
class QHideEvent;
class QResizeEvent;
class ZorvaProgressDialog;
struct ZorvaPlaybackDevice_s;
struct ZorvaWindowConfig;

namespace Ui {
class PlaybackWidget;
}

// One playback speed the speed list offers. The label reads "1/16x", "1x", "2x"; the value is
// the quotient in its shortest form ("0.0625", "1", "16"), which names the speed's icons.
struct PlaybackSpeedOption {
    int numerator = 1;
    int denominator = 1;
    QString label;
    QString value;

    static PlaybackSpeedOption make(int numerator, int denominator);
};

// Page 1 of the main window: playback and downloads. The user checks devices in the tree, picks
// device storage or the account's cloud (or, signed in to a private server, distributed) storage
// and a day on the calendar, which marks the days with recordings; the query button searches
// that day, each device gets a row on the day timeline and the results play in the video wall.
// While the current project's service is in arrears the wall gives way to the arrears notice.
//
// Every request's result arrives on the bus and is matched by the id stored at its submit. A
// busy overlay covers the page while requests run; it counts them, so it stays until the last
// one has answered. A request whose submit fails raises no count and leaves the page idle.
// GUI thread only.
class PlaybackWidget : public PlayAbstractWidget, public IKXCalendarDelegate {
    Q_OBJECT

public:
    // The tree lets no more be checked, and the search ids hold no more.
    static constexpr int kMaxSearchDevices = 16;
    static constexpr int kToastMs = 1500;
    // Pages of recordTypeStackedWidget and its fixed height.
    static constexpr int kDeviceRecordPage = 0;
    static constexpr int kCloudRecordPage = 1;
    static constexpr int kRecordAreaHeight = 152;
    // Tree modes: device storage, and the single choice of cloud and distributed storage.
    static constexpr int kTreeModeDeviceStorage = 0;
    static constexpr int kTreeModeSingleChoice = 3;
    // Playback sources of the wall controller.
    static constexpr int kSourceDevice = 0;
    static constexpr int kSourceCloud = 1;
    static constexpr int kSourceDistributed = 32;
    // The speed popup's size and its gap above the speed button.
    static constexpr int kSpeedPopupWidth = 52;
    static constexpr int kSpeedPopupHeight = 236;
    static constexpr int kSpeedPopupGap = 9;

    explicit PlaybackWidget(QWidget* parent = nullptr);
    ~PlaybackWidget() override;

    // Clears the search and its results; true moves the calendar to today.
    void resetSearch(bool bToday);
    // Whether the window controller's text of a finish reason marks a failure the cell shows,
    // and that text.
    static bool hasPlayStatusText(int iReason, int iCode);
    static QString playStatusText(int iReason, int iCode);
    // IKXCalendarDelegate: whether the checked devices have recordings that day.
    bool queryRecordDays(int year, int month, int day) override;

    // The local midnight that starts the date, as seconds since the epoch.
    static qint64 dayStart(const QDate& date);
    // The event filter of a device-storage day: motion alone takes the day's mask without the
    // timing bit, or motion alone when that would empty a first word that was not empty.
    static void motionFilter(const int32_t* dayMask, int32_t* filter);
    // A timeline section's weight: the size, or the span scaled when the size is not given.
    static qint64 sectionWeight(qint64 size, qint64 start, qint64 end);
    // The section type of a distributed-storage record.
    static int distributedSectionType(uint32_t eventWord, bool timingOnly);
    // The speeds that every device offers: the pairs of the first list that all the others
    // hold too, in the first list's order.
    static QVector<std::pair<int, int>> commonSpeeds(
        const QVector<QVector<std::pair<int, int>>>& lists);

    // Plays a cloud recording of the device from its start (ms) in window 0, with the progress
    // bar shown; the current record follows the play time from then on.
    void playCloudRecord(const char* deviceId, qint64 startMs);

    // For the page's checks.
    int busyCount() const { return m_busyCount; }
    ZorvaProgressDialog* busyDialog() const { return m_busyDialog; }
    bool resultsShown() const { return m_resultsShown; }
    int searchCount() const { return m_searchCount; }
    const ZorvaPlaybackID* searchIds() const { return m_searchIds; }
    int32_t searchRequestId() const { return m_searchRequest; }
    uint32_t calendarRequestId() const { return m_calendarRequest; }
    uint32_t distributedRequestId() const { return m_distributedRequest; }
    uint32_t serviceRequestId() const { return m_serviceRequest; }
    const QMap<QString, QString>& searchErrors() const { return m_searchErrors; }
    const QStringList& devicesWithoutRecords() const { return m_noRecordDevices; }
    KXListSelectDialog* speedPopup() const { return m_speedPopup.get(); }
    KXFishEyeControlDialog* fishEyeDialog() const { return m_fishEyeDialog; }
    const QVector<PlaybackSpeedOption>& speedOptions() const { return m_speedOptions; }
    bool stoppedAtDayEnd() const { return m_stoppedAtDayEnd; }
    // How long a running recording may go without a newly written second (at normal speed).
    void setRecordWatchMs(int ms) { m_recordWatchMs = ms; }
    QModelIndex currentCloudRecord() const { return m_currentCloudRecord; }
    uint32_t cloudEventRequestId() const { return m_cloudEventRequest; }
    uint32_t cloudDeleteRequestId() const { return m_cloudDeleteRequest; }
    QList<int> thumbnailRequestIds() const { return m_thumbRequests.keys(); }
    QMenu* cloudRecordMenu() const { return m_recordMenu; }
    int cloudColumnCount() const { return m_cloudColumnCount; }
    int cloudColumnWidth() const { return m_cloudColumnWidth; }
    const QMap<uint, ZorvaVideoDownloadItem>& downloadRows() const { return m_downloadRows; }

signals:
    void signalUpdateErrorMsgOnCell();
    void signalRearrange();
    void signalUpdateDownloadItem(QList<ZorvaVideoDownloadItem>& listItems);

protected slots:
    void slotRearrange();
    void slotSelectSpeed(int iSelectedSpeedIndex);
    void slotBtnChannelInfoClicked(bool bChecked);
    void slotSearchRecord();
    void slotSearchRecordResult(int iID, int iParam0, int iParam1, qlonglong llParam);
    void slotSearchRecordResultVer3(int iID, int iParam0, int iParam1, qlonglong llParam);
    void slotGetVCSEventListResult(int iID, int iParam0, int iParam1, qlonglong llParam);
    void slotUpdateErrorMsgOnCell();
    void slotBtnPlayClicked();
    void slotBtnStopClicked();
    void slotBtn30sFastForwardClicked();
    void slotBtnMultiSpeedClicked();
    void slotBtnStretchClicked();
    void slotBtnZoomClicked();
    void slotBtnScreenShotClicked();
    void slotBtnRecordClicked();
    void slotBtnEditClicked();
    void slotBtnMuteClicked();
    void slotBtnFishEyeClicked();
    void slotCalendarMonthChanged(int iYear, int iMonth);
    void slotCalendarSearchYear(int iID, int iParam0, int iParam1, qlonglong llParam);
    void slotWindowStatus(uint uiWindowIndex, int iStatus, int iFinishReason,
                          int iFinishErrorCode) override;
    void slotPlayingTime(uint uiWindowIndex, qlonglong llPlayingTime, int iStatus) override;
    void slotSnapshotStatus(uint uiWindowIndex, int iStatus, int iFinishReason,
                            qlonglong llSnapshotExtraInfo, QString strSnapShotUrl) override;
    void slotRecordStatus(uint uiWindowIndex, int iStatus, int iFinishReason,
                          QString strRecordUrl) override;
    void slotRecordDuration(uint uiWindowIndex, qlonglong llRecordDuration) override;
    void slotWindowFocusChanged(uint uiFocusIndex) override;
    void slotWindowCellEvent(uint uiWindowIndex,
                             VideoCellWidget::VideoCellEvent cellEvent) override;
    void slotFishEyeModeChanged();
    void slotGetThumbResult(int iID, int iParam0, int iParam1, qlonglong llParam);
    void slotGetProjectServiceStatus(int, int);
    void slotChangeRecordType(bool bChecked);
    void slotCloudStorageCheckboxClick(QModelIndex modelIndex);
    void slotCloudStorageRecordLeftClick(QModelIndex modelIndex);
    void slotCloudStorageRecordRightClick(QPoint ptMouse);
    void slotCloudStorageRecordNeedUpdate(QModelIndex modelIndex);
    void slotCloudStorageRecordNeedUpdateAll();
    void slotRecordActTriggered();
    void slotPlaySliderMoved(int iCururentSecond);
    void slotGetServiceInfoResult(int iID, int iParam0, int iParam1, qlonglong llParam);
    void slotGetCloudEventListResult(int iID, int iParam0, int iParam1, qlonglong llParam);
    void slotCloudStorageTreeViewScrolled(int iValue);
    void slotBtnExpandClicked(bool bChecked);
    void slotBtnBatchEditClicked();
    void slotBtnSelectAllRecordClicked(bool bChecked);
    void slotBtnCompleteClicked();
    void slotSetRecordCheckedInHour(int, bool);
    void slotBtnDeleteRecordClicked();
    void slotDeleteEventsResult(int iID, int iParam0, int iParam1, qlonglong llParam);
    void slotBtnDownloadRecordClicked();
    void slotHumanDetectionClicked();
    void updateFeatureButtons() override;

public slots:
    void slotTimelineSeekTo(qlonglong llTime);
    void slotCurProjectChanged(QString strID);
    void slotChangeFocusCell(QString strDeviceID);
    void slotDownloadProgress(int iID, int iStatus, int iReasonProgress, qlonglong llParam);
    void slotStopDownloadItem(QList<QString>& listItem, bool bDeleteItem);
    void slotRestartDownloadItem(QList<QString>& listItem);
    void slotDeleteSuccessItem(QList<QString>& listItem);

protected:
    void updateVisibleWindows() override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void switchToDeviceStorage();
    void switchToCloudStorage();
    // The busy overlay: each show adds one waiting request, each end takes one away.
    void showBusy(bool enablePage);
    void endBusy();
    void setQueryControlsEnabled(bool enabled);
    // A submit that failed: nothing will answer, so the page goes back to idle at once.
    void submitFailed(int code);
    // A recording that wrote no new second within its bound is stopped and reported as failed.
    void recordWroteNothing();
    void watchRecord();
    // A paused player writes nothing, which is no failure: the watched recording's bound waits
    // while its window is paused and starts whole when it plays again.
    void pauseRecordWatch();
    void resumeRecordWatch();
    // The timeline's time when it lies on the day of the shown results (a report or a seek put
    // it there), -1 otherwise: until then it holds its own start (today's midnight) or an
    // earlier search's time, neither of which is a time of these windows.
    qint64 resultsTimelineTime() const;
    // Where a window whose player has told no time yet plays: the timeline's time of the
    // results, else the first recorded second of the window's row from the results' start on,
    // else that start.
    qint64 assumedPlayTime(uint window) const;
    // The calendar's date at local midnight.
    qint64 selectedDay() const;
    // The checked devices (the tree's own list) and their playback ids, at most `max`.
    int checkedIds(ZorvaPlaybackID* ids, int max);
    void searchDistributedStorage();
    // The event filter of search id `index` for the day; the timeline's shown types.
    int applyEventFilter(int index, qint64 day);
    // Returns the result of GetDayEvents.
    int32_t addTimelineRow(int index, qint64 day);
    void playSearchResults(const ZorvaPlaybackID* ids, int count, qint64 day);
    // The toast of a delete that was to take the files along.
    void showDeleteResult(int result);
    void showErrorCode(int code);
    static QString formatErrorText(int code);

    // The window the tools act on: the grid's focus, 64 when there is none.
    uint focusedWindow() const;
    // The device id of a window (empty when it has none), copied out of the wall's records.
    QByteArray windowDeviceId(uint window) const;
    bool anyWindowAssigned(uint first, uint last) const;
    // The speed pairs of the checked devices (or the fixed nine of cloud storage).
    void buildSpeeds();
    void resetSpeedControls();
    void styleSpeedButton(const QString& value);
    // What the stop path and the last window's close give back to the cloud panel.
    void resetCloudPanel();
    // The record's start second and duration in seconds, and whether it holds a record.
    bool cloudRecordSpan(const QModelIndex& index, qint64* start, qint64* duration) const;
    void setCloudPlayState(const QModelIndex& index, int state);
    // Makes the record that contains t current and moves the progress bar to t.
    void followCloudRecord(qint64 t);
    void showFailure(uint window, int reason, int code);
    QPoint toolRowCorner() const;

    std::unique_ptr<Ui::PlaybackWidget> ui;
    InsufficientBalanceWarningWidget* m_warningWidget = nullptr;
    VideoPageWidget* m_videoPage = nullptr;
    ZorvaProgressDialog* m_busyDialog = nullptr;
    int m_busyCount = 0;

    ZorvaPlaybackID m_searchIds[kMaxSearchDevices];
    int m_searchCount = 0;
    int m_classicReplies = 0;
    QMap<QString, QString> m_searchErrors;
    QStringList m_noRecordDevices;

    int32_t m_searchRequest = 0;
    uint32_t m_calendarRequest = 0;
    uint32_t m_serviceRequest = 0;
    uint32_t m_distributedRequest = 0;

    bool m_resultsShown = false;
    // The second the shown results' windows were opened from (the searched day's midnight, the
    // first distributed record of the day, or the cloud record's start); -1 when none are shown.
    qint64 m_resultsStart = -1;
    bool m_cloudRecordPlaying = false;
    bool m_stoppedAtDayEnd = false;
    bool m_humanDetectionFilter = false;

    // The recording being watched (its window; kNoWindow when none) and the seconds it has
    // written, and the window whose recording the page stopped as failed: its end report is
    // not a result to show.
    static constexpr uint kNoWindow = 0xFFFFFFFFu;
    QTimer* m_recordWatch = nullptr;
    int m_recordWatchMs = 0;
    bool m_recordWatchPaused = false;
    qlonglong m_recordWritten = 0;
    uint m_recordWatchWindow = kNoWindow;
    uint m_recordFailedWindow = kNoWindow;

    // The speed popup is a window of its own, so the page deletes it.
    std::unique_ptr<KXListSelectDialog> m_speedPopup;
    KXFishEyeControlDialog* m_fishEyeDialog = nullptr;
    QVector<std::pair<int, int>> m_speeds;
    QVector<PlaybackSpeedOption> m_speedOptions;

    PlaybackCloudStorageModel* m_cloudModel = nullptr;
    QPersistentModelIndex m_currentCloudRecord;

    // ---- the cloud event list (playbackcloudevents.cpp) ----
    // The current cloud device (the first checked one) and the day's index records of it, in
    // the order the grid lists them; a cell's role 270 is its place here.
    QByteArray m_cloudDeviceId;
    QByteArray m_cloudStorageId;
    std::vector<KXWCloudStorageEvent_s> m_cloudRecords;
    // The grid's cells that are checked in batch mode; with idleOnly, only those that no
    // download holds (download state not 1, 2 or 4).
    QList<QModelIndex> checkedCloudRecords(bool idleOnly) const;
    static bool isIdleCloudRecord(const QModelIndex& index);
    // Unchecks btnSelectAllRecord and every record, and recounts.
    void uncheckAllCloudRecords();
    // The record menu, and the grid's scroll bar bound to the thumbnail loading.
    void initCloudEventList();
    // The device's cloud-storage service state in the index cache (-1 when none is known).
    int cloudServiceState() const;
    // Leaves batch mode and asks for the day's event list of the current cloud device.
    void requestCloudEventList();
    // Refills the grid from the day's records: every hour starts a row of at most `columns`.
    void showCloudEventList(int columns);
    // The view's width divides into columns of at least 166 px.
    void layoutCloudColumns(int width);
    // Shows the cached thumbnails of the visible rows and asks for the others.
    void loadVisibleThumbnails();
    void updateCloudHours();
    // Plays the cell's record from its start and makes it the current one, with the progress
    // bar reset to its length; a cell without a record closes the focused window instead.
    void playCloudCell(const QModelIndex& cell);
    void closeFocusedWindow();
    void recountCheckedCloudRecords();
    // The warning dialog of a delete; true when the user confirmed.
    bool confirmCloudDelete(const QString& text, bool withCancel);
    void submitCloudDelete();
    // The records that stay after a delete, laid out again with the fill's row rule.
    // Drops from the deleting list the records the core still holds after a partly refused
    // delete.
    void keepRefusedCloudDeletes();
    void relayoutCloudRecords();
    QString cloudDownloadRoot() const;
    QModelIndex firstCloudCell() const;

    PlaybackCloudStorageDelegate* m_cloudDelegate = nullptr;
    QMenu* m_recordMenu = nullptr;
    QAction* m_actDownloadRecord = nullptr;
    QAction* m_actDeleteRecord = nullptr;
    uint32_t m_cloudEventRequest = 0;
    uint32_t m_cloudDeleteRequest = 0;
    int m_cloudColumnWidth = 160;
    int m_cloudColumnCount = 0;
    int m_firstVisibleRow = 0;
    int m_lastVisibleRow = 0;
    int m_cloudRecordCount = 0;
    bool m_humanDetectionPresent = false;
    // Thumbnail requests of the visible rows; each scroll replaces them, so results for rows
    // that went out of sight are dropped.
    QMap<int, QPersistentModelIndex> m_thumbRequests;
    // The start times (ms) of the records a delete request names: cells move while it runs.
    QVector<qint64> m_cloudDeleting;
    // -- end of the cloud event list --

    // ---- downloads (playbackdownloads.cpp) ----
    // The record menu's download action: the view's current record, when no download holds it.
    void downloadCurrentCloudRecord();
    // Submits the cells' cloud recordings and hands their rows to the popup; false only for an
    // empty list.
    bool addDownloadItems(const QList<QModelIndex>& cells);
    // The OK-only dialog of a refused submit: -23 names the queue's limit.
    void showDownloadSubmitFailure(int code, int limit);
    // The grid's cell whose download path is `path` (invalid when none: device clips have none).
    QModelIndex cloudCellOfDownload(const QString& path) const;
    void setCloudDownloadState(const QModelIndex& cell, int state);
    // The rows of the submitted jobs by task id; a row leaves when its download succeeds.
    QMap<uint, ZorvaVideoDownloadItem> m_downloadRows;
    // -- end of downloads --
};
