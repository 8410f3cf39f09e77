// The core's headers come before Qt's, whose keyword macros would rename fields of theirs.
#include "core/album/zorvalocalalbum.h"
#include "core/app/zorvaapp.h"
#include "core/app/zorvaappdownloads.h"
#include "core/store/zorvadevicelistcontext.h"
#include "net/cloudstorage/zorvacloudstorageindexcache.h"

#include "ui/playback/playbackwidget.h"

#include <QAction>
#include <QDateTime>
#include <QHash>
#include <QMenu>
#include <QScrollBar>
#include <QSet>
#include <QTreeView>

#include <algorithm>
#include <initializer_list>
#include <vector>

#include "ui/account/zorvastringconstant.h"
#include "ui/app/zorvaappglobals.h"
#include "ui/devicetree/zorvadevicetreewidget.h"
#include "ui/devicetree/zorvaplaybackdevice.h"
#include "ui/kit/kxwarningdialog.h"
#include "ui/kit/kxwarningwidget.h"
#include "ui/playback/playbackcloudstoragedelegate.h"
#include "ui/playback/playbackcloudstoragemodel.h"
#include "ui/videowall/videopagewidget.h"
#include "ui/videowall/zorvawindowcontroller.h"
#include "ui_playbackwidget.h"

// The playback page's cloud-storage event list: the service check's answer, the day's records
// as a grid of thumbnails by hour, playing one of them, batch checking and deleting.

namespace {

using Model = PlaybackCloudStorageModel;

// Pages of cloudStatusStackedWidget and recordControlStackedWidget.
constexpr int kRecordListPage = 0;
// The record list, empty and not-in-use pages belong to cloudStatusStackedWidget, the control and
// batch pages to recordControlStackedWidget. The numbers must match the order of the pages in the
// form.
constexpr int kCloudEmptyPage = 1;
constexpr int kCloudNotInUsePage = 3;
constexpr int kControlPage = 0;
constexpr int kBatchPage = 1;
// Service states of a device without an active cloud-storage service.
constexpr int32_t kServiceNotOpened = 0;
constexpr int32_t kServiceUnpaid = 5;
// The error kind of a request that timed out.
constexpr int kTimeoutKind = -2;
// The narrowest column of the grid.
constexpr int kMinColumnWidth = 166;
// Taken from the delegate, because loadVisibleThumbnails divides scroll offsets by it to find
// rows: a different height there would make it load the wrong tiles.
constexpr int kRowHeight = PlaybackCloudStorageDelegate::kRowHeight;
// Tested in a record's uEventType. It decides both what the filter lets through and whether the
// filter's check box is shown at all.
constexpr uint32_t kHumanDetectionBit = 0x200000;
// What a thumbnail download reports: the file is there, or it failed.
constexpr int kThumbDone = 5;
constexpr int kThumbFailed = 6;
constexpr int kPlayStateNone = 0;
constexpr int kPlayStatePlaying = 1;
constexpr int kPlayStatePaused = 2;
// The finish reason of a day whose recordings have all been played.
constexpr int kReasonDayPlayed = 54;
// Clip files of cloud recordings.
constexpr int kCloudClipType = 2;
// Size of the char buffers handed to the core for paths. The last byte is set to zero before a
// buffer is read as text, so a path that fills it still ends.
constexpr int kPathBufferSize = 512;
// Heights given to recordTypeStackedWidget by slotBtnExpandClicked: a checked button gives 152, an
// unchecked one 478.
constexpr int kExpandedHeight = 152;
constexpr int kFoldedHeight = 478;

const char kLoadingImage[] = ":/ZorvaUtility/Resources/Cloudvideo Loading.png";
const char kFailedImage[] = ":/ZorvaUtility/Resources/Cloudvideo Failed.png";
const char kRecordMenuStyle[] =
    "QMenu{background-color: white; width: 100px;}"
    "QMenu::item{font-size: 14px; color: #666666; height: 24px; padding-left: 12px;}"
    "QMenu::item:selected{color: white; background-color: #33A0FF;}"
    "QMenu::item:disabled{background-color: #80BFBFBF;}";

// What a refill keeps of a record's cell, by the record's start time.
using CellStates = QHash<qint64, QMap<int, QVariant>>;

ZorvaAppContext* appContext() {
    return ZorvaAppGlobals::instance()->appContext();
}

QString keyText(const char* key) {
    return ZorvaStringConstant::tr(key);
}

// Guards against invalid indexes and against the blank cells of the grid. A row breaks off where
// the hour changes, so 5 records of one hour in 4 columns leave 3 blank cells at the end of the
// second row.
bool holdsRecord(const QModelIndex& cell) {
    return cell.isValid() && cell.data(Model::kHasEventRole).toBool();
}

// Every cell of the grid, row by row.
template <typename Visit>
void forEachCell(const Model* model, Visit visit) {
    // Blank cells are visited too, so a visitor that needs a record has to test for one itself. A
    // visitor must not remove cells, as the walk goes on by row and column numbers;
    // slotDeleteEventsResult therefore collects first and removes afterwards.
    for (int row = 0; row < model->rowCount(); ++row) {
        for (int column = 0; column < model->columnCount(); ++column) {
            visit(model->index(row, column));
        }
    }
}

// Keyed by start time because a refill changes a record's row, column and event index, while its
// start stays. Cells with the same start share one entry, where the later cell's values replace
// the earlier one's.
CellStates keepStates(const Model* model, std::initializer_list<int> roles) {
    CellStates states;
    forEachCell(model, [&](const QModelIndex& cell) {
        if (!holdsRecord(cell)) {
            return;
        }
        QMap<int, QVariant>& kept = states[cell.data(Model::kStartMsRole).toLongLong()];
        for (int role : roles) {
            const QVariant value = cell.data(role);
            // A role that was never set is left out, so that restoreStates does not overwrite the
            // refill's starting value with an empty one.
            if (value.isValid()) {
                kept.insert(role, value);
            }
        }
    });
    return states;
}

// Belongs after showCloudEventList, which gives each cell its starting values; the kept ones are
// written over them. Records without an entry, such as those the filter hid before, keep the
// starting values.
void restoreStates(Model* model, const CellStates& states) {
    forEachCell(model, [&](const QModelIndex& cell) {
        if (!holdsRecord(cell)) {
            return;
        }
        const auto found = states.constFind(cell.data(Model::kStartMsRole).toLongLong());
        if (found == states.cend()) {
            return;
        }
        for (auto it = found->cbegin(); it != found->cend(); ++it) {
            model->setData(cell, it.value(), it.key());
        }
    });
}

}  // namespace

// Both menu actions lead to slotRecordActTriggered, which tells them apart by sender(), so the two
// action pointers must stay as set here. The menu is a child of this widget and goes with it.
void PlaybackWidget::initCloudEventList() {
    m_recordMenu = new QMenu(this);
    m_recordMenu->setObjectName(QStringLiteral("cloudRecordMenu"));
    m_recordMenu->setStyleSheet(QString::fromLatin1(kRecordMenuStyle));
    m_actDownloadRecord =
        m_recordMenu->addAction(keyText("ZORVAAPP_CLOUD_STORAGE_RECORD_DOWNLOAD"));
    m_actDownloadRecord->setObjectName(QStringLiteral("actDownloadRecord"));
    m_actDeleteRecord = m_recordMenu->addAction(keyText("ZORVAAPP_CLOUD_STORAGE_RECORD_DELETE"));
    m_actDeleteRecord->setObjectName(QStringLiteral("actDeleteRecord"));
    connect(m_actDownloadRecord, &QAction::triggered, this,
            &PlaybackWidget::slotRecordActTriggered);
    connect(m_actDeleteRecord, &QAction::triggered, this, &PlaybackWidget::slotRecordActTriggered);
    // A click makes a tile current without painting its whole row as selected over the tiles.
    ui->cloudStorageTreeView->setSelectionMode(QAbstractItemView::NoSelection);
    // Thumbnails are fetched just for the rows in sight, so each scroll step has to look for tiles
    // that came into view.
    connect(ui->cloudStorageTreeView->verticalScrollBar(), &QScrollBar::valueChanged, this,
            &PlaybackWidget::slotCloudStorageTreeViewScrolled);
}

// ---- the service check and the day's list ----

int PlaybackWidget::cloudServiceState() const {
    // Gives -1 when the state is unknown: no cache, no device chosen yet, no entry for the device
    // or an entry without services. The callers stop on the two inactive states alone, so an
    // unknown state lets the list request go out.
    ZorvaCloudStorageIndexCache* cache = ZorvaAppGetCloudStorageIndexCache(appContext());
    if (cache == nullptr || m_cloudDeviceId.isEmpty()) {
        return -1;
    }
    // The entry points into the cache, so it is read under the lock and the state is copied out
    // before the unlock. Using the pointer after Unlock could meet an entry that has changed.
    cache->Lock();
    const ZorvaCloudStorageDeviceEntry* entry =
        cache->GetDeviceEntry(m_cloudDeviceId.constData(), 0);
    const int state =
        entry != nullptr && !entry->services.empty() ? entry->services.front().iStorageStatus : -1;
    cache->Unlock();
    return state;
}

// First step of the chain: a good answer fixes the device whose recordings are shown, checks its
// service and goes on to requestCloudEventList. Each early return after endBusy turns the query
// controls back on, otherwise the page would stay locked.
void PlaybackWidget::slotGetServiceInfoResult(int iID, int iParam0, int iParam1,
                                              qlonglong llParam) {
    (void)llParam;
    // Zero means that no request is pending. Answers to other requests reach this slot too, so the
    // id has to match before anything is touched.
    if (m_serviceRequest == 0 || static_cast<uint32_t>(iID) != m_serviceRequest) {
        return;
    }
    // Cleared before the answer is handled, so a second answer with the same id is ignored.
    m_serviceRequest = 0;
    endBusy();
    if (iParam0 < 0) {
        int code = 0;
        int kind = 0;
        const QString text = ZorvaAppGlobals::instance()->errorText(iParam1, &code, &kind);
        showErrorToast(
            kind == kTimeoutKind ? keyText("ZORVAAPP_CLOUD_STORAGE_TIME_OUT_ERROR_MSG") : text,
            kToastMs);
        setQueryControlsEnabled(true);
        return;
    }
    // The checked devices are read when the answer comes, and the first of them is the one whose
    // events are listed. With nothing checked there is no device to ask about.
    KXArrayList<ZorvaPlaybackDevice_s>* devices = ui->deviceTreeWidget->getCheckedPlaybackDevices();
    if (devices == nullptr || devices->GetCount() == 0) {
        setQueryControlsEnabled(true);
        return;
    }
    // Later requests, downloads and deletes all use this copy of the id, so they stay with the
    // listed device even when the check marks in the tree change.
    m_cloudDeviceId = QByteArray(devices->Get(0)->DeviceID);
    m_cloudStorageId = QByteArray(devices->Get(0)->StorageID);
    const int state = cloudServiceState();
    if (state == kServiceNotOpened || state == kServiceUnpaid) {
        ui->cloudStatusStackedWidget->setCurrentIndex(kCloudNotInUsePage);
        setQueryControlsEnabled(true);
        return;
    }
    requestCloudEventList();
}

// Leaves batch mode first, because the check marks belong to the old list: boxes are cleared and
// hidden, the control page comes back and the hour boxes are disabled. Then it asks for the
// selected day's events, which slotGetCloudEventListResult receives.
void PlaybackWidget::requestCloudEventList() {
    uncheckAllCloudRecords();
    ui->recordControlStackedWidget->setCurrentIndex(kControlPage);
    forEachCell(m_cloudModel, [&](const QModelIndex& cell) {
        m_cloudModel->setData(cell, false, Model::kCheckBoxShownRole);
    });
    ui->timeIndicatorWidget->setAllEnabled(false);
    // Checked here as well, so that a call which did not come through slotGetServiceInfoResult
    // sends no request for a device without a service either.
    const int state = cloudServiceState();
    if (state == kServiceNotOpened || state == kServiceUnpaid) {
        setQueryControlsEnabled(true);
        return;
    }
    const QDate date = ui->calendarWidget->selectedDate();
    // Seconds become milliseconds here. The range includes both ends, hence the 1 taken off the
    // next midnight: a day of 24 hours ends at start + 86399999, one of 23 hours at start +
    // 82799999.
    const qint64 start = dayStart(date) * 1000;
    // The next local midnight, so that a day of a clock change keeps its real length.
    const qint64 end = dayStart(date.addDays(1)) * 1000 - 1;
    // Connected before the request goes out, so the answer finds its receiver.
    ZorvaAppGlobals::instance()->connectResponseSlot(
        0, this, SLOT(slotGetCloudEventListResult(int, int, int, qlonglong)));
    // The call writes the request's id into m_cloudEventRequest, which the answer is compared
    // with.
    const int result = ZorvaAppCloudGetEventListOneDay(appContext(), &m_cloudEventRequest,
                                                       m_cloudDeviceId.constData(), start, end);
    if (result < 0) {
        // Nothing will answer: the page shows what a failed answer shows.
        m_cloudEventRequest = 0;
        ui->cloudStatusStackedWidget->setCurrentIndex(kCloudEmptyPage);
        submitFailed(result);
        return;
    }
    // Shown just for a request that was accepted, because the endBusy that takes it away is in the
    // answer's slot.
    showBusy(false);
}

void PlaybackWidget::slotGetCloudEventListResult(int iID, int iParam0, int iParam1,
                                                 qlonglong llParam) {
    (void)llParam;
    // An answer that does not match the pending id belongs to another request, for example an
    // earlier one whose id has since been replaced, and must not refill the grid.
    if (m_cloudEventRequest == 0 || static_cast<uint32_t>(iID) != m_cloudEventRequest) {
        return;
    }
    m_cloudEventRequest = 0;
    endBusy();
    if (iParam0 < 0) {
        showErrorToast(ZorvaAppGlobals::instance()->errorText(iParam1, nullptr, nullptr), kToastMs);
        ui->cloudStatusStackedWidget->setCurrentIndex(kCloudEmptyPage);
        setQueryControlsEnabled(true);
        return;
    }
    // The answer itself carries no records: they are copied from the index cache. The range is
    // built by the same formula as in requestCloudEventList, so it covers the same span for the
    // same date.
    const QDate date = ui->calendarWidget->selectedDate();
    const qint64 start = dayStart(date) * 1000;
    const qint64 end = dayStart(date.addDays(1)) * 1000 - 1;
    // Emptied before the cache is asked, so without a cache the day counts as empty instead of
    // showing the previous records.
    m_cloudRecords.clear();
    if (ZorvaCloudStorageIndexCache* cache = ZorvaAppGetCloudStorageIndexCache(appContext())) {
        cache->CopyIndexes(&m_cloudRecords, m_cloudDeviceId.constData(), start, end, 0);
    }
    // The grid's hours run down the rows.
    ZorvaCloudStorageIndexCache::SortIndexes(&m_cloudRecords);
    m_cloudRecordCount = static_cast<int>(m_cloudRecords.size());
    // For example, a width of 700 gives 700 / 166 = 4 columns. The lower bound of 1 keeps a very
    // narrow view usable.
    if (m_cloudColumnCount < 1) {
        // The view has not been laid out yet: it holds as many columns as its width allows.
        m_cloudColumnCount = std::max(1, ui->cloudStorageTreeView->width() / kMinColumnWidth);
    }
    // Has to run before the check box line below, because the fill works out
    // m_humanDetectionPresent. The thumbnails and the hours follow, as both read the filled grid.
    showCloudEventList(m_cloudColumnCount);
    ui->humanDetectionChkBox->setVisible(m_humanDetectionPresent);
    loadVisibleThumbnails();
    updateCloudHours();
    // Tests the records and not the grid, so a filter that hides every record still leaves the
    // list page in place, with its check box to turn the filter off.
    if (m_cloudRecords.empty()) {
        ui->cloudStatusStackedWidget->setCurrentIndex(kCloudEmptyPage);
        ui->btnBatchEdit->setEnabled(false);
        setQueryControlsEnabled(true);
        return;
    }
    ui->cloudStatusStackedWidget->setCurrentIndex(kRecordListPage);
    ui->btnBatchEdit->setEnabled(true);
    // The day starts playing by itself from the first listed record.
    playCloudCell(firstCloudCell());
}

// ---- the grid ----

QString PlaybackWidget::cloudDownloadRoot() const {
    const char* external = ZorvaAppGetExternalDataPath(appContext());
    return QString::fromUtf8(external != nullptr ? external : "") + QStringLiteral("/cloud");
}

// The fill begins at row 0, column 0, so this cell holds a record whenever the grid shows one. For
// an empty grid playCloudCell does the checking.
QModelIndex PlaybackWidget::firstCloudCell() const {
    return m_cloudModel->index(0, 0);
}

// Builds the whole grid anew from m_cloudRecords and the current filter. Cells come out with a
// loading image, no check mark and no play or download state, so a caller that wants to keep those
// calls keepStates before and restoreStates after. Cell positions taken earlier no longer fit;
// callers find the current record again by its start time.
void PlaybackWidget::showCloudEventList(int columns) {
    columns = std::max(columns, 1);
    m_cloudModel->setColumnCount(columns);
    m_cloudModel->clear();
    QTreeView* view = ui->cloudStorageTreeView;
    // A view does not take ownership of its delegate, so each fill has to release the one it
    // replaces. The new one is set first, so the view is not left with a deleted delegate.
    auto* delegate = new PlaybackCloudStorageDelegate(view);
    view->setItemDelegate(delegate);
    if (m_cloudDelegate != nullptr) {
        // A mouse event of the old delegate may still be on the stack.
        m_cloudDelegate->disconnect(this);
        m_cloudDelegate->deleteLater();
    }
    m_cloudDelegate = delegate;
    connect(delegate, &PlaybackCloudStorageDelegate::signalCheckboxClick, this,
            &PlaybackWidget::slotCloudStorageCheckboxClick);
    connect(delegate, &PlaybackCloudStorageDelegate::signalRecordLeftClick, this,
            &PlaybackWidget::slotCloudStorageRecordLeftClick);
    connect(delegate, &PlaybackCloudStorageDelegate::signalRecordRightClick, this,
            &PlaybackWidget::slotCloudStorageRecordRightClick);
    connect(delegate, &PlaybackCloudStorageDelegate::signalNeedUpdate, this,
            &PlaybackWidget::slotCloudStorageRecordNeedUpdate);

    // The clip files are named after the first checked device.
    QByteArray deviceName(ZORVA_DEVICE_NAME_SIZE, '\0');
    // The buffer starts out zeroed, so without a device list or a checked device the name is
    // simply empty.
    if (ZorvaDeviceListContext* list = ZorvaAppGetDeviceListContext(appContext())) {
        KXArrayList<ZorvaPlaybackDevice_s>* devices =
            ui->deviceTreeWidget->getCheckedPlaybackDevices();
        if (devices != nullptr && devices->GetCount() > 0) {
            list->GetDeviceName(devices->Get(0)->DeviceID, deviceName.data());
        }
    }
    deviceName[deviceName.size() - 1] = '\0';
    ZorvaLocalAlbum* album = ZorvaAppGetLocalAlbum(appContext());
    const QByteArray root = cloudDownloadRoot().toUtf8();

    m_humanDetectionPresent = false;
    int row = -1;
    int column = 0;
    int lastHour = -1;
    // The index i counts hidden records too and is stored in kEventIndexRole as the position in
    // m_cloudRecords. With the filter on and only records 3 and 5 matching, the first two cells
    // hold 3 and 5, not 0 and 1.
    for (size_t i = 0; i < m_cloudRecords.size(); ++i) {
        const KXWCloudStorageEvent_s& record = m_cloudRecords[i];
        const bool human = (record.uEventType & kHumanDetectionBit) != 0;
        // Worked out before the filter skips a record, over the whole day, so the result does not
        // depend on the filter being on.
        m_humanDetectionPresent = m_humanDetectionPresent || human;
        if (m_humanDetectionFilter && !human) {
            continue;
        }
        const QDateTime start = QDateTime::fromMSecsSinceEpoch(record.lTimestamp);
        const int hour = start.time().hour();
        // A new row begins at the first record, at a later hour or when the row is full. With 3
        // columns, records at hours 9, 9, 9, 9 and 11 fill row 0, then take one cell of row 1 and
        // one of row 2. In sorted records a row thus holds a single hour, which updateCloudHours
        // and loadVisibleThumbnails rely on when they read column 0 alone.
        if (row < 0 || hour > lastHour || column >= columns) {
            ++row;
            column = 0;
        }
        lastHour = hour;
        // Time stamp and duration are in milliseconds. The end is summed before it is divided: a
        // start of 10900 and a duration of 5200 give the seconds 10 to 16, although the duration
        // by itself is shown as 5.
        const int seconds = record.iDuration / 1000;
        const qint64 startSecond = record.lTimestamp / 1000;
        const qint64 endSecond = (record.lTimestamp + record.iDuration) / 1000;
        char path[kPathBufferSize] = {};
        // Without an album the path stays empty, and so does the cell's download path.
        if (album != nullptr) {
            album->MakeClipFilePath(deviceName.constData(), kCloudClipType, startSecond, endSecond,
                                    static_cast<int>(record.uEventType), path, root.constData());
        }
        path[sizeof(path) - 1] = '\0';
        // Row and column are captured by reference, so each call writes to the cell the loop
        // stands at. The column must therefore not move on before the last value is set.
        auto set = [&](int role, const QVariant& value) {
            m_cloudModel->setItemData(row, column, role, value);
        };
        set(Model::kThumbnailRole, QString::fromLatin1(kLoadingImage));
        set(Model::kHasEventRole, true);
        set(Model::kCheckBoxShownRole, false);
        set(Model::kCheckedRole, false);
        set(Model::kStartTimeTextRole, start.time().toString());
        set(Model::kStartTextRole, start.toString(QStringLiteral("yyyy-MM-dd hh:mm:ss")));
        set(Model::kHourRole, hour);
        set(Model::kDurationTextRole,
            QTime(seconds / 3600, seconds % 3600 / 60, seconds % 60).toString());
        set(Model::kDurationRole, seconds);
        set(Model::kStartMsRole, static_cast<qlonglong>(record.lTimestamp));
        set(Model::kPlayStateRole, kPlayStateNone);
        set(Model::kEventIndexRole, static_cast<int>(i));
        set(Model::kSizeRole, static_cast<qlonglong>(record.lFileSize));
        set(Model::kEventTypeRole, static_cast<uint>(record.uEventType));
        set(Model::kDownloadPathRole, QString::fromUtf8(path));
        // Reached by shown records only, as the filter's continue comes earlier, so hidden records
        // leave no gaps.
        ++column;
    }
    // The model fills silently: the view reads the rows when it lays out after the reset.
    for (int c = 0; c < columns; ++c) {
        view->setColumnWidth(c, m_cloudColumnWidth);
    }
}

// Fits as many columns as the width allows and shares the width among them: 700 gives 4 columns of
// 175, 1000 gives 6 of 166, with the rest left over. Below 166 nothing changes, which also avoids
// a division by zero.
void PlaybackWidget::layoutCloudColumns(int width) {
    const int columns = width / kMinColumnWidth;
    if (columns < 1) {
        return;
    }
    // Set before a possible refill, because showCloudEventList applies this width to the columns.
    m_cloudColumnWidth = width / columns;
    // Just a different number of columns moves records to other cells. With the same number it is
    // enough to set the new widths below.
    if (columns != m_cloudColumnCount) {
        m_cloudColumnCount = columns;
        // A new row length moves every cell: what the cells show stays with their records.
        const QModelIndex current = m_currentCloudRecord;
        // The index is about to lose its meaning, so the start time is remembered to find the
        // record in the new grid; -1 stands for no current record.
        const qint64 currentStart =
            holdsRecord(current) ? current.data(Model::kStartMsRole).toLongLong() : -1;
        // Play state and check marks are kept here as well, because a resize must not disturb the
        // playing record or a selection in batch mode.
        const CellStates states = keepStates(
            m_cloudModel, {Model::kThumbnailRole, Model::kThumbnailSettledRole, Model::kCheckedRole,
                           Model::kCheckBoxShownRole, Model::kPlayStateRole,
                           Model::kDownloadStateRole, Model::kDownloadErrorRole});
        showCloudEventList(columns);
        restoreStates(m_cloudModel, states);
        // Points the current record at its new cell. Without this the next click would clear the
        // play state of whatever the old index refers to.
        forEachCell(m_cloudModel, [&](const QModelIndex& cell) {
            if (holdsRecord(cell) && cell.data(Model::kStartMsRole).toLongLong() == currentStart) {
                m_currentCloudRecord = cell;
            }
        });
    }
    m_cloudModel->setColumnCount(columns);
    for (int c = 0; c < columns; ++c) {
        ui->cloudStorageTreeView->setColumnWidth(c, m_cloudColumnWidth);
    }
    // Other columns or another view size bring other records into sight.
    loadVisibleThumbnails();
}

// Gives the time indicator the hours that have records in the grid as it is filtered now. Column 0
// is enough because a row holds one hour, and the set merges the rows of a long hour.
void PlaybackWidget::updateCloudHours() {
    QSet<int> hours;
    for (int row = 0; row < m_cloudModel->rowCount(); ++row) {
        const QModelIndex first = m_cloudModel->index(row, 0);
        if (holdsRecord(first)) {
            hours.insert(first.data(Model::kHourRole).toInt());
        }
    }
    ui->timeIndicatorWidget->setHours(hours);
}

// ---- thumbnails ----

void PlaybackWidget::slotCloudStorageTreeViewScrolled(int iValue) {
    (void)iValue;
    loadVisibleThumbnails();
}

// Fetches the images of the tiles in sight and tells the time indicator where the visible hours
// begin. For each tile it tries the snapshot already on disk, then a download whose answer goes to
// slotGetThumbResult, and last the failure image. It can be called as often as needed, since
// settled tiles and running requests are skipped.
void PlaybackWidget::loadVisibleThumbnails() {
    QTreeView* view = ui->cloudStorageTreeView;
    const int scroll = view->verticalScrollBar()->value();
    const int rows = m_cloudModel->rowCount();
    // The scroll value is taken as pixels. If a row were 100 high, a scroll of 250 in a view of
    // 400 would give rows 2 to (400 + 250 - 1) / 100 = 6. The last row may come out equal to the
    // row count, so the loop below tests against that count again.
    m_firstVisibleRow = scroll / kRowHeight;
    m_lastVisibleRow = std::min((view->viewport()->height() + scroll - 1) / kRowHeight, rows);
    // A request still running for a cell in sight is kept, so a quick scroll asks for each
    // thumbnail once; the others' answers are dropped.
    const QMap<int, QPersistentModelIndex> running = m_thumbRequests;
    // Rebuilt from the copy with the requests that still matter. A tile whose request is dropped
    // has not been settled, so it is asked for again when it scrolls back into view.
    m_thumbRequests.clear();
    QSet<QModelIndex> pending;
    for (auto it = running.cbegin(); it != running.cend(); ++it) {
        const int row = it.value().row();
        // The index is persistent and may have become invalid when the grid was refilled; such a
        // request has no tile left to update.
        if (it.value().isValid() && row >= m_firstVisibleRow && row <= m_lastVisibleRow) {
            m_thumbRequests.insert(it.key(), it.value());
            pending.insert(it.value());
        }
    }
    QMap<int, int> hourTops;
    for (int row = m_firstVisibleRow; row <= m_lastVisibleRow && row < rows; ++row) {
        const QModelIndex first = m_cloudModel->index(row, 0);
        if (!holdsRecord(first)) {
            continue;
        }
        const int hour = first.data(Model::kHourRole).toInt();
        // The first visible row of an hour gives the position of its label. The value is relative
        // to the viewport and is negative when that row is partly scrolled off at the top.
        if (!hourTops.contains(hour)) {
            hourTops.insert(hour, view->visualRect(first).top());
        }
        for (int column = 0; column < m_cloudModel->columnCount(); ++column) {
            const QModelIndex cell = m_cloudModel->index(row, column);
            // Settled means that the tile has its final image, loaded or failed, so a failed one
            // is not asked for again on every scroll.
            if (!holdsRecord(cell) || cell.data(Model::kThumbnailSettledRole).toBool() ||
                pending.contains(cell)) {
                continue;
            }
            const qint64 startMs = cell.data(Model::kStartMsRole).toLongLong();
            char path[kPathBufferSize] = {};
            // A result of 0 means that the snapshot is already on disk, and no request is needed.
            if (ZorvaAppGetCloudSnapshotPath(appContext(), m_cloudDeviceId.constData(), startMs,
                                             path, nullptr) == 0) {
                path[sizeof(path) - 1] = '\0';
                m_cloudModel->setData(cell, QString::fromUtf8(path), Model::kThumbnailRole);
                m_cloudModel->setData(cell, true, Model::kThumbnailSettledRole);
                view->update(cell);
                continue;
            }
            int32_t id = 0;
            if (ZorvaAppStartCloudClipDownload(appContext(), &id, m_cloudDeviceId.constData(),
                                               startMs, 0, 1, 0) >= 0) {
                // The answer brings nothing but this id, so the map is the sole way back from it
                // to the tile.
                m_thumbRequests.insert(id, cell);
            } else {
                // Nothing will answer a refused request: the tile shows the failure at once
                // instead of loading for ever, as a failed answer would.
                m_cloudModel->setData(cell, QString::fromLatin1(kFailedImage),
                                      Model::kThumbnailRole);
                m_cloudModel->setData(cell, true, Model::kThumbnailSettledRole);
                view->update(cell);
            }
        }
    }
    // Holds the visible hours alone, so hours that were scrolled away are not in it.
    ui->timeIndicatorWidget->showHours(hourTops);
}

// Ends one download started by loadVisibleThumbnails. States other than done and failed are passed
// over, and the request stays in the map until one of those two comes.
void PlaybackWidget::slotGetThumbResult(int iID, int iParam0, int iParam1, qlonglong llParam) {
    (void)iParam1;
    (void)llParam;
    if (iParam0 != kThumbDone && iParam0 != kThumbFailed) {
        return;
    }
    const auto found = m_thumbRequests.constFind(iID);
    if (found == m_thumbRequests.cend()) {
        return;
    }
    // Copied out before the entry is removed, because the iterator is not valid afterwards.
    const QModelIndex cell = found.value();
    m_thumbRequests.remove(iID);
    // The grid may have been refilled while the download ran, in which case there is no record
    // here to show an image for.
    if (!holdsRecord(cell)) {
        return;
    }
    // Failure is the starting assumption. It gives way when the download is reported done and the
    // snapshot's path can really be found, so a reported success without a file shows as failed
    // too.
    QString image = QString::fromLatin1(kFailedImage);
    char path[kPathBufferSize] = {};
    if (iParam0 == kThumbDone &&
        ZorvaAppGetCloudSnapshotPath(appContext(), m_cloudDeviceId.constData(),
                                     cell.data(Model::kStartMsRole).toLongLong(), path,
                                     nullptr) == 0) {
        path[sizeof(path) - 1] = '\0';
        image = QString::fromUtf8(path);
    }
    m_cloudModel->setData(cell, image, Model::kThumbnailRole);
    m_cloudModel->setData(cell, true, Model::kThumbnailSettledRole);
    ui->cloudStorageTreeView->update(cell);
}

void PlaybackWidget::slotCloudStorageRecordNeedUpdate(QModelIndex modelIndex) {
    ui->cloudStorageTreeView->update(modelIndex);
}

void PlaybackWidget::slotCloudStorageRecordNeedUpdateAll() {
    ui->cloudStorageTreeView->viewport()->update();
}

// ---- playing ----

void PlaybackWidget::closeFocusedWindow() {
    // Anything from ZORVA_WALL_WINDOWS up is not a window of the wall, so nothing is closed then.
    const uint focus = focusedWindow();
    ZorvaWindowController* controller = windowController();
    if (controller != nullptr && focus < ZORVA_WALL_WINDOWS) {
        controller->CloseWindow(focus);
    }
}

// Starts a cell's record and makes it the current one, or empties the play controls when the cell
// holds none. For a valid cell it does not close what already runs in the window, so
// slotHumanDetectionClicked and slotDeleteEventsResult call closeFocusedWindow first.
void PlaybackWidget::playCloudCell(const QModelIndex& cell) {
    // A cell without a record gives -1, and the range is tested because the index is used directly
    // on m_cloudRecords.
    const int index = holdsRecord(cell) ? cell.data(Model::kEventIndexRole).toInt() : -1;
    if (index < 0 || index >= static_cast<int>(m_cloudRecords.size())) {
        // Nothing listed (the filter may hide every record): nothing plays.
        closeFocusedWindow();
        m_currentCloudRecord = QModelIndex();
        ui->playControlWidget->reset();
        ui->playControlWidget->setTotalSeconds(0);
        return;
    }
    playCloudRecord(m_cloudDeviceId.constData(), m_cloudRecords[index].lTimestamp);
    setCloudPlayState(cell, kPlayStatePlaying);
    m_currentCloudRecord = cell;
    ui->playControlWidget->reset();
    ui->playControlWidget->setTotalSeconds(cell.data(Model::kDurationRole).toInt());
    ui->cloudStorageTreeView->scrollTo(cell);
}

// The tile's play state decides what the click does: a playing record is stopped, a paused one
// continues, any other replaces the current record. The first two cases do not write the state
// role here.
void PlaybackWidget::slotCloudStorageRecordLeftClick(QModelIndex modelIndex) {
    if (!holdsRecord(modelIndex)) {
        return;
    }
    setQueryControlsEnabled(false);
    ZorvaWindowController* controller = windowController();
    const uint focus = focusedWindow();
    switch (modelIndex.data(Model::kPlayStateRole).toInt()) {
        case kPlayStatePlaying:
            if (controller != nullptr) {
                controller->StopWindowPlayback(focus);
            }
            break;
        case kPlayStatePaused:
            if (controller != nullptr) {
                controller->StartWindowPlayback(focus);
            }
            break;
        default:
            closeFocusedWindow();
            // Done while m_currentCloudRecord still names the previous tile. After the assignment
            // below, that tile could no longer be found and would go on showing itself as playing.
            setCloudPlayState(m_currentCloudRecord, kPlayStateNone);
            playCloudRecord(m_cloudDeviceId.constData(),
                            modelIndex.data(Model::kStartMsRole).toLongLong());
            m_currentCloudRecord = modelIndex;
            m_cloudModel->setData(modelIndex, kPlayStatePlaying, Model::kPlayStateRole);
            ui->playControlWidget->reset();
            ui->playControlWidget->setTotalSeconds(modelIndex.data(Model::kDurationRole).toInt());
            break;
    }
    ui->cloudStorageTreeView->update(modelIndex);
}

// The slider counts from the beginning of the record, so the record's start is added: at slider
// position 30 the window seeks to start + 30. Without a current record there is no start to add
// to, and the move is ignored.
void PlaybackWidget::slotPlaySliderMoved(int iCururentSecond) {
    qint64 start = 0;
    qint64 duration = 0;
    ZorvaWindowController* controller = windowController();
    if (controller == nullptr || !cloudRecordSpan(m_currentCloudRecord, &start, &duration)) {
        return;
    }
    controller->SeekWindow(focusedWindow(), start + iCururentSecond);
}

void PlaybackWidget::slotHumanDetectionClicked() {
    // The play state is not among the roles kept below, because playing starts over with the first
    // record that the new filter shows.
    setCloudPlayState(m_currentCloudRecord, kPlayStateNone);
    m_humanDetectionFilter = ui->humanDetectionChkBox->isChecked();
    // Downloads and loaded thumbnails belong to the records, whatever the filter shows.
    const CellStates states =
        keepStates(m_cloudModel, {Model::kThumbnailRole, Model::kThumbnailSettledRole,
                                  Model::kDownloadStateRole, Model::kDownloadErrorRole});
    // Fills with the filter value set just above, so that assignment has to stay before this call.
    showCloudEventList(m_cloudColumnCount);
    restoreStates(m_cloudModel, states);
    updateCloudHours();
    loadVisibleThumbnails();
    // The old record may be hidden now, so its window is closed before the first shown record is
    // started.
    closeFocusedWindow();
    playCloudCell(firstCloudCell());
}

// ---- batch mode ----

void PlaybackWidget::slotBtnExpandClicked(bool bChecked) {
    ui->recordTypeStackedWidget->setFixedHeight(bChecked ? kExpandedHeight : kFoldedHeight);
    ui->btnExpand->setToolTip(bChecked ? keyText("ZORVAAPP_CLOUD_STORAGE_UNFOLD")
                                       : keyText("ZORVAAPP_CLOUD_STORAGE_FOLD"));
}

void PlaybackWidget::slotBtnBatchEditClicked() {
    ui->recordControlStackedWidget->setCurrentIndex(kBatchPage);
    // Blank cells get no check box. The loops for checking and counting test kCheckBoxShownRole
    // and so pass over blanks and, outside batch mode, over everything.
    forEachCell(m_cloudModel, [&](const QModelIndex& cell) {
        if (holdsRecord(cell)) {
            m_cloudModel->setData(cell, true, Model::kCheckBoxShownRole);
        }
    });
    ui->timeIndicatorWidget->setAllEnabled(true);
    recountCheckedCloudRecords();
    slotCloudStorageRecordNeedUpdateAll();
}

// Undoes slotBtnBatchEditClicked. The check marks are cleared along with the boxes, so entering
// batch mode again starts with nothing selected.
void PlaybackWidget::slotBtnCompleteClicked() {
    ui->recordControlStackedWidget->setCurrentIndex(kControlPage);
    uncheckAllCloudRecords();
    forEachCell(m_cloudModel, [&](const QModelIndex& cell) {
        m_cloudModel->setData(cell, false, Model::kCheckBoxShownRole);
    });
    ui->timeIndicatorWidget->setAllEnabled(false);
    slotCloudStorageRecordNeedUpdateAll();
}

void PlaybackWidget::slotBtnSelectAllRecordClicked(bool bChecked) {
    forEachCell(m_cloudModel, [&](const QModelIndex& cell) {
        // A shown check box means a record in batch mode, so blank cells are not marked.
        if (cell.data(Model::kCheckBoxShownRole).toBool()) {
            m_cloudModel->setData(cell, bChecked, Model::kCheckedRole);
        }
    });
    recountCheckedCloudRecords();
    slotCloudStorageRecordNeedUpdateAll();
    ui->timeIndicatorWidget->setAllChecked(bChecked);
}

// An hour's box passes its state on to the records of that hour. The select-all button then
// follows the hour boxes and is checked when all of them are.
void PlaybackWidget::slotSetRecordCheckedInHour(int iHour, bool bChecked) {
    forEachCell(m_cloudModel, [&](const QModelIndex& cell) {
        if (cell.data(Model::kCheckBoxShownRole).toBool() &&
            cell.data(Model::kHourRole).toInt() == iHour) {
            m_cloudModel->setData(cell, bChecked, Model::kCheckedRole);
        }
    });
    slotCloudStorageRecordNeedUpdateAll();
    recountCheckedCloudRecords();
    ui->btnSelectAllRecord->setChecked(ui->timeIndicatorWidget->isAllHoursChecked());
}

// Does not change the clicked cell's mark: it reads the marks from the model, so the new one has
// to be there before the signal is sent. From them it works out the hour's box and then the
// select-all button.
void PlaybackWidget::slotCloudStorageCheckboxClick(QModelIndex modelIndex) {
    ui->cloudStorageTreeView->update(modelIndex);
    const int hour = modelIndex.data(Model::kHourRole).toInt();
    bool all = true;
    forEachCell(m_cloudModel, [&](const QModelIndex& cell) {
        // One unchecked record is enough to clear the hour: with three records at 9 and two of
        // them checked, hour 9 is unchecked.
        if (cell.data(Model::kCheckBoxShownRole).toBool() &&
            cell.data(Model::kHourRole).toInt() == hour &&
            !cell.data(Model::kCheckedRole).toBool()) {
            all = false;
        }
    });
    // Comes before the next line, which asks whether all the hours are checked and needs this
    // hour's new value.
    ui->timeIndicatorWidget->setHourChecked(hour, all);
    ui->btnSelectAllRecord->setChecked(ui->timeIndicatorWidget->isAllHoursChecked());
    recountCheckedCloudRecords();
}

// Counts busy records too, so the label shows what the user checked. The part that can be deleted
// is worked out in slotBtnDeleteRecordClicked.
void PlaybackWidget::recountCheckedCloudRecords() {
    ui->labelSelectedNum->setText(keyText("ZORVAAPP_CLOUD_STORAGE_SELECTED_RECORD_NUM")
                                      .arg(checkedCloudRecords(false).size()));
}

// ---- the record menu and deleting ----

void PlaybackWidget::slotCloudStorageRecordRightClick(QPoint ptMouse) {
    QTreeView* view = ui->cloudStorageTreeView;
    // The record under the pointer becomes the view's current one: the menu acts on it.
    const QModelIndex at = view->indexAt(ptMouse);
    if (holdsRecord(at)) {
        // NoUpdate moves the current index without selecting anything. The index is what
        // slotRecordActTriggered later reads to know the record.
        view->selectionModel()->setCurrentIndex(at, QItemSelectionModel::NoUpdate);
    }
    const QModelIndex current = view->currentIndex();
    // A record with a busy download can be neither downloaded again nor deleted, so both actions
    // are disabled for it, as they are when no record is current.
    const bool idle = holdsRecord(current) && isIdleCloudRecord(current);
    m_actDownloadRecord->setEnabled(idle);
    m_actDeleteRecord->setEnabled(idle);
    m_recordMenu->popup(view->viewport()->mapToGlobal(ptMouse));
}

void PlaybackWidget::slotRecordActTriggered() {
    if (sender() == m_actDownloadRecord) {
        downloadCurrentCloudRecord();
        return;
    }
    if (sender() != m_actDeleteRecord) {
        return;
    }
    const QModelIndex current = ui->cloudStorageTreeView->currentIndex();
    // Tested again although the menu has disabled its actions: popup returns at once, and a
    // download may change state while the menu is open.
    if (!holdsRecord(current) || !isIdleCloudRecord(current)) {
        return;
    }
    // Start times are kept instead of indexes, since a refill moves the cells. The list stays
    // filled until the server's answer, which uses it to find the cells to remove, and is cleared
    // when the user declines.
    m_cloudDeleting = {current.data(Model::kStartMsRole).toLongLong()};
    if (confirmCloudDelete(keyText("ZORVAAPP_CLOUD_STORAGE_RECORD_DELETE_TEXT"), true)) {
        submitCloudDelete();
    } else {
        m_cloudDeleting.clear();
    }
}

// Splits the checked records into idle ones, which go into m_cloudDeleting, and busy ones, which
// are just counted. With 5 checked and 2 of them busy, the question names 2 and 3, and 3 are
// submitted.
void PlaybackWidget::slotBtnDeleteRecordClicked() {
    const QList<QModelIndex> checked = checkedCloudRecords(false);
    if (checked.isEmpty()) {
        return;
    }
    m_cloudDeleting.clear();
    int busy = 0;
    for (const QModelIndex& cell : checked) {
        if (isIdleCloudRecord(cell)) {
            m_cloudDeleting.append(cell.data(Model::kStartMsRole).toLongLong());
        } else {
            ++busy;
        }
    }
    const int idle = m_cloudDeleting.size();
    // Everything checked is busy. The dialog has a single button and merely informs, so its result
    // is not used.
    if (idle == 0) {
        confirmCloudDelete(keyText("ZORVAAPP_CLOUD_STORAGE_RECORD_BATCH_DELETE_TEXT2").arg(busy),
                           false);
        return;
    }
    const QString text =
        busy > 0 ? keyText("ZORVAAPP_CLOUD_STORAGE_RECORD_BATCH_DELETE_TEXT3").arg(busy).arg(idle)
                 : keyText("ZORVAAPP_CLOUD_STORAGE_RECORD_BATCH_DELETE_TEXT1").arg(idle);
    if (confirmCloudDelete(text, true)) {
        submitCloudDelete();
    } else {
        m_cloudDeleting.clear();
    }
}

// Only the dialog result 1 counts as consent; any other way of closing it gives false. Without a
// cancel button the dialog is a notice with one button.
bool PlaybackWidget::confirmCloudDelete(const QString& text, bool withCancel) {
    KXWarningDialog dialog(this, KXWarningWidget::kNoIcon, withCancel);
    dialog.setObjectName(QStringLiteral("cloudDeleteDialog"));
    if (withCancel) {
        dialog.setButtonTexts(keyText("ZORVAAPP_CLOUD_STORAGE_RECORD_DELETE_OK"),
                              keyText("ZORVAAPP_CLOUD_STORAGE_RECORD_DELETE_CANCEL"));
    } else {
        dialog.setButtonTexts(keyText("ZORVAAPP_CLOUD_STORAGE_RECORD_DELETE_KNOWN"), QString());
    }
    return dialog.showModal(keyText("ZORVAAPP_CLOUD_STORAGE_RECORD_DELETE_TITLE"), text,
                            QString()) == 1;
}

void PlaybackWidget::submitCloudDelete() {
    // The core call takes a plain array, so the times are copied into contiguous storage.
    const std::vector<int64_t> times(m_cloudDeleting.cbegin(), m_cloudDeleting.cend());
    ZorvaAppGlobals::instance()->connectResponseSlot(
        0, this, SLOT(slotDeleteEventsResult(int, int, int, qlonglong)));
    const int result =
        ZorvaAppCloudDeleteEvents(appContext(), &m_cloudDeleteRequest, m_cloudDeviceId.constData(),
                                  times.data(), static_cast<int>(times.size()));
    if (result < 0) {
        // Nothing will answer: no overlay, and the list forgets the records.
        m_cloudDeleteRequest = 0;
        m_cloudDeleting.clear();
        showErrorCode(result);
        return;
    }
    // Taken away again by hideLoading in slotDeleteEventsResult, so it is shown only when an
    // answer will come.
    showLoading(false);
}

// Brings the grid in line with a finished delete. It drops the refused records from the list,
// notes the current record, removes cells and records, and refills the grid. Then it finds the
// current record again or, if that one was deleted, plays the record now in its place. The order
// matters, as each removal and the refill make earlier indexes useless.
void PlaybackWidget::slotDeleteEventsResult(int iID, int iParam0, int iParam1, qlonglong llParam) {
    if (m_cloudDeleteRequest == 0 || static_cast<uint32_t>(iID) != m_cloudDeleteRequest) {
        return;
    }
    m_cloudDeleteRequest = 0;
    hideLoading();
    if (iParam0 < 0) {
        showErrorToast(ZorvaAppGlobals::instance()->errorText(iParam1, nullptr, nullptr), kToastMs);
        m_cloudDeleting.clear();
        return;
    }
    // A success may carry the number the server refused: the core keeps those in its index
    // cache, so they stay in the grid and only the others leave it.
    const qlonglong refused = std::max<qlonglong>(llParam, 0);
    // If 5 deletes were asked for and llParam is 2, the toast names 2, and the other 3 leave the
    // grid once keepRefusedCloudDeletes has taken the refused ones off the list.
    if (refused > 0) {
        keepRefusedCloudDeletes();
        showErrorToast(keyText("ZORVAAPP_CLOUD_STORAGE_RECORD_DELETE_FAILED_NUM").arg(refused),
                       kToastMs);
    } else {
        showSuccessToast(keyText("ZORVAAPP_CLOUD_STORAGE_RECORD_DELETE_SUCCESS"), kToastMs);
    }
    // Place, start time and play state are read before anything is removed. The place finds the
    // successor, the start time finds the record itself, and the state is set again after the
    // refill, which does not keep it.
    const QModelIndex oldCurrent = m_currentCloudRecord;
    const int oldRow = oldCurrent.row();
    const int oldColumn = oldCurrent.column();
    const qint64 currentStart =
        holdsRecord(oldCurrent) ? oldCurrent.data(Model::kStartMsRole).toLongLong() : -1;
    const int currentState = oldCurrent.data(Model::kPlayStateRole).toInt();
    setCloudPlayState(oldCurrent, kPlayStateNone);

    // Gathered in grid order, which is also the order of m_cloudRecords; the removal below depends
    // on that.
    QList<QModelIndex> deleted;
    forEachCell(m_cloudModel, [&](const QModelIndex& cell) {
        if (holdsRecord(cell) &&
            m_cloudDeleting.contains(cell.data(Model::kStartMsRole).toLongLong())) {
            deleted.append(cell);
        }
    });
    // Must be worked out before the records are erased. With 10 records, a first deleted index of
    // 9 means that the day's last record alone was deleted and nothing follows it.
    const bool firstWasDayEnd =
        !deleted.isEmpty() && deleted.first().data(Model::kEventIndexRole).toInt() ==
                                  static_cast<int>(m_cloudRecords.size()) - 1;
    bool currentDeleted = false;
    // From the last to the first, so the cells still to go keep their places.
    for (int i = deleted.size() - 1; i >= 0; --i) {
        // The index is made anew from row and column, because the stored one may not be used after
        // the model has changed.
        const QModelIndex cell = m_cloudModel->index(deleted[i].row(), deleted[i].column());
        currentDeleted =
            currentDeleted || cell.data(Model::kStartMsRole).toLongLong() == currentStart;
        // Read before removeItem, while the cell still has its data. Going backwards keeps the
        // remaining indexes right: erasing record 7 leaves record 3 at position 3, whereas erasing
        // 3 first would move 7 to 6.
        const int index = cell.data(Model::kEventIndexRole).toInt();
        m_cloudModel->removeItem(cell);
        if (index >= 0 && index < static_cast<int>(m_cloudRecords.size())) {
            m_cloudRecords.erase(m_cloudRecords.begin() + index);
        }
    }
    m_cloudRecordCount = static_cast<int>(m_cloudRecords.size());
    // Needed after the erasing, because the remaining cells still carry their old kEventIndexRole.
    // The refill numbers them anew and closes the gaps in the rows.
    relayoutCloudRecords();
    updateCloudHours();
    loadVisibleThumbnails();
    // A delete does not end batch mode, so the remaining records keep their check boxes and
    // further ones can be checked until slotBtnCompleteClicked.
    if (ui->recordControlStackedWidget->currentIndex() == kBatchPage) {
        forEachCell(m_cloudModel, [&](const QModelIndex& cell) {
            if (holdsRecord(cell)) {
                m_cloudModel->setData(cell, true, Model::kCheckBoxShownRole);
            }
        });
        ui->timeIndicatorWidget->setAllEnabled(true);
    }
    m_currentCloudRecord = QModelIndex();
    // The current record is still in the list, but perhaps in another cell, so it is looked up by
    // its start time and given back its play state.
    if (!currentDeleted) {
        forEachCell(m_cloudModel, [&](const QModelIndex& cell) {
            if (holdsRecord(cell) && cell.data(Model::kStartMsRole).toLongLong() == currentStart) {
                m_currentCloudRecord = cell;
                setCloudPlayState(cell, currentState);
            }
        });
    }
    ui->playControlWidget->setTotalSeconds(
        holdsRecord(m_currentCloudRecord) ? m_currentCloudRecord.data(Model::kDurationRole).toInt()
                                          : 0);
    recountCheckedCloudRecords();
    m_cloudDeleting.clear();
    // The playing record was not deleted, so its window goes on undisturbed.
    if (!currentDeleted) {
        return;
    }
    // The refill has moved later records up. With records in columns 0, 1 and 2 of a row and the
    // one in column 1 deleted, the former column 2 now stands in column 1 and is played next.
    const QModelIndex next = m_cloudModel->index(oldRow, oldColumn);
    if (!firstWasDayEnd && holdsRecord(next)) {
        closeFocusedWindow();
        playCloudCell(next);
        return;
    }
    ui->playControlWidget->setCurrentSecond(0);
    ui->playControlWidget->setTotalSeconds(0);
    const uint focus = focusedWindow();
    if (focus < ZORVA_WALL_WINDOWS) {
        // As if the window had failed with the day played to its end.
        showFailure(focus, kReasonDayPlayed, 0);
    }
}

// What the cache still holds after the answer was not deleted. Taking those start times off
// m_cloudDeleting leaves the records that really went.
void PlaybackWidget::keepRefusedCloudDeletes() {
    ZorvaCloudStorageIndexCache* cache = ZorvaAppGetCloudStorageIndexCache(appContext());
    if (cache == nullptr) {
        // Which ones were refused cannot be told: none leaves the grid.
        m_cloudDeleting.clear();
        return;
    }
    ZorvaCloudStorageEventList kept;
    cache->CopyEventIndexes(m_cloudDeviceId.constData(), &kept);
    for (const KXWCloudStorageEvent_s& record : kept) {
        m_cloudDeleting.removeAll(record.lTimestamp);
    }
}

// The play state is left out, since slotDeleteEventsResult clears it before and sets it again on
// the current record's new cell.
void PlaybackWidget::relayoutCloudRecords() {
    // The cells keep what they show; rows, places and vector positions are made anew.
    const CellStates states =
        keepStates(m_cloudModel, {Model::kThumbnailRole, Model::kThumbnailSettledRole,
                                  Model::kCheckedRole, Model::kCheckBoxShownRole,
                                  Model::kDownloadStateRole, Model::kDownloadErrorRole});
    showCloudEventList(m_cloudColumnCount);
    restoreStates(m_cloudModel, states);
}

// ---- what the downloads share ----

bool PlaybackWidget::isIdleCloudRecord(const QModelIndex& index) {
    // A cell without a download state reads as 0 and so counts as idle. States 1, 2 and 4 keep a
    // record from being deleted or downloaded through the menu.
    const int state = index.data(PlaybackCloudStorageModel::kDownloadStateRole).toInt();
    return state != 1 && state != 2 && state != 4;
}

// With idleOnly the busy records are left out. The counter and the batch delete pass false,
// because they deal with busy ones themselves. Both the box being shown and the mark are required,
// so the result is empty outside batch mode.
QList<QModelIndex> PlaybackWidget::checkedCloudRecords(bool idleOnly) const {
    QList<QModelIndex> cells;
    forEachCell(m_cloudModel, [&](const QModelIndex& cell) {
        if (cell.data(PlaybackCloudStorageModel::kCheckBoxShownRole).toBool() &&
            cell.data(PlaybackCloudStorageModel::kCheckedRole).toBool() &&
            (!idleOnly || isIdleCloudRecord(cell))) {
            cells << cell;
        }
    });
    return cells;
}

// Clears the marks on the cells, the hour boxes and the select-all button together, so the three
// do not contradict each other. The recount comes after the cells are cleared and therefore shows
// zero. The boxes stay visible; hiding them is left to the caller.
void PlaybackWidget::uncheckAllCloudRecords() {
    ui->btnSelectAllRecord->setChecked(false);
    forEachCell(m_cloudModel, [&](const QModelIndex& cell) {
        m_cloudModel->setData(cell, false, PlaybackCloudStorageModel::kCheckedRole);
    });
    ui->timeIndicatorWidget->setAllChecked(false);
    recountCheckedCloudRecords();
    ui->cloudStorageTreeView->viewport()->update();
}
