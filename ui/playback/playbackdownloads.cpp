// The core's headers come before Qt's, whose keyword macros would rename fields of theirs.
#include "comm/server/kxwcloudstoragerecords.h"
#include "core/app/zorvaapp.h"
#include "core/app/zorvaappdownloads.h"
#include "core/download/zorvadownloaditem.h"
#include "core/store/zorvawindowconfig.h"

#include "ui/playback/playbackwidget.h"

#include <QDateTime>
#include <QMetaObject>
#include <QPointer>
#include <QSet>
#include <QTreeView>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <new>
#include <utility>
#include <vector>

#include "ui/account/zorvastringconstant.h"
#include "ui/app/zorvaappglobals.h"
#include "ui/kit/kxtimelinedevicerow.h"
#include "ui/kit/kxwarningdialog.h"
#include "ui/kit/kxwarningwidget.h"
#include "ui/playback/playbackcloudstoragemodel.h"
#include "ui/playback/playbacktimewidget.h"
#include "ui/videowall/videoeditdialog.h"
#include "ui/videowall/zorvawindowcontroller.h"
#include "ui_playbackwidget.h"

// The playback page's downloads: device clips cut in the clip editor and whole cloud recordings
// of the event list, submitted to the core's download list; the bus's progress becomes the
// popup's rows.

namespace {

// The core's downloaders of device and of cloud recordings.
constexpr int kDeviceRecordKind = 2;
constexpr int kCloudRecordKind = 6;

// Progress message kinds.
constexpr int kProgressRunning = 2;
constexpr int kProgressStopped = 4;
constexpr int kProgressSucceeded = 5;
constexpr int kProgressFailed = 6;
// The service turns the download away: too many clients watch.
constexpr int kTooManyRequests = -32;

// Row statuses (the popup's) and the cells' download states.
constexpr int kRowWaiting = 1;
constexpr int kRowDownloading = 2;
constexpr int kRowSucceeded = 3;
constexpr int kRowStopped = 4;
constexpr int kRowFailed = 5;
constexpr int kCellIdle = 0;

constexpr double kBytesPerMB = 1048576.0;

ZorvaAppContext* downloadContext() {
    return ZorvaAppGlobals::instance()->appContext();
}

QString downloadText(const char* key) {
    return ZorvaStringConstant::tr(key);
}

QString megabytes(qint64 bytes) {
    return QString::number(static_cast<double>(bytes) / kBytesPerMB, 'f', 2);
}

QString clipName(const QDateTime& start, const QDateTime& end) {
    const QString format = QStringLiteral("yyyyMMddhhmmss");
    return start.toString(format) + QLatin1Char('-') + end.toString(format);
}

// The row of a device clip from its download-list entry, waiting.
ZorvaVideoDownloadItem deviceClipRow(const ZorvaDownloadItem_s& entry) {
    ZorvaVideoDownloadItem row;
    row.llStartTime = entry.StartTime;
    row.strName = clipName(QDateTime::fromSecsSinceEpoch(entry.StartTime),
                           QDateTime::fromSecsSinceEpoch(entry.EndTime));
    row.iProgress = 0;
    row.strSizeText = QStringLiteral("0MB");
    row.strInitialSizeText = row.strSizeText;
    row.iStatus = kRowWaiting;
    row.strFilePath = QString::fromLocal8Bit(entry.FilePath);
    row.llTotalSize = 0;
    return row;
}

// The row of a cloud recording, waiting: start in ms, duration in ms, size in bytes.
ZorvaVideoDownloadItem cloudRecordRow(const QString& path, qint64 startMs, qint64 durationMs,
                                      qint64 size) {
    ZorvaVideoDownloadItem row;
    row.llStartTime = startMs;
    row.strName = clipName(QDateTime::fromMSecsSinceEpoch(startMs),
                           QDateTime::fromMSecsSinceEpoch(startMs + durationMs));
    row.iProgress = 0;
    row.strSizeText = QStringLiteral("0MB/%1MB").arg(megabytes(size));
    row.strInitialSizeText = row.strSizeText;
    row.iStatus = kRowWaiting;
    row.strFilePath = path;
    row.llTotalSize = size;
    return row;
}

// A copy that the list owns, or none when the list could not take it.
void addCopy(ZorvaDownloadList* list, const ZorvaDownloadItem_s& entry) {
    auto* copy = new (std::nothrow) ZorvaDownloadItem_s(entry);
    if (copy != nullptr && list->Add(copy) != 0) {
        delete copy;
    }
}

// The account's download-list entries of the listed paths, split into device clips and cloud
// recordings; paths that the list does not hold are skipped.
void splitListedEntries(const QList<QString>& paths, int withoutFinished, ZorvaDownloadList* device,
                        ZorvaDownloadList* cloud) {
    ZorvaDownloadList all;
    ZorvaAppGetDownloadList(downloadContext(), &all, withoutFinished);
    for (int32_t i = 0; i < all.Count(); ++i) {
        const ZorvaDownloadItem_s* entry = all.Get(i);
        if (entry == nullptr || !paths.contains(QString::fromLocal8Bit(entry->FilePath))) {
            continue;
        }
        addCopy(entry->IsCloudRecord != 0 ? cloud : device, *entry);
    }
}

// The paths of `part` that the account's download list still holds after a refused request:
// with `jobsOnly`, only those whose job is still queued or running (a stop), otherwise every
// one still listed (a delete). The core answers a request as a whole, while the rows of a
// refusal may be partly done; what the list holds afterwards says which are.
QSet<QString> stillListed(const ZorvaDownloadList& part, int withoutFinished, bool jobsOnly) {
    QSet<QString> asked;
    for (int32_t i = 0; i < part.Count(); ++i) {
        asked.insert(QString::fromLocal8Bit(part.Get(i)->FilePath));
    }
    ZorvaDownloadList all;
    ZorvaAppGetDownloadList(downloadContext(), &all, withoutFinished);
    QSet<QString> kept;
    for (int32_t i = 0; i < all.Count(); ++i) {
        const ZorvaDownloadItem_s* entry = all.Get(i);
        if (entry == nullptr || (jobsOnly && entry->Status != 0 && entry->Status != 1)) {
            continue;
        }
        const QString path = QString::fromLocal8Bit(entry->FilePath);
        if (asked.contains(path)) {
            kept.insert(path);
        }
    }
    return kept;
}

// Takes the paths whose request was not carried out out of the popup's list: the popup acts
// only on the paths left in it once its signal returns.
void keepOnlyDone(QList<QString>& paths, const QSet<QString>& kept) {
    paths.erase(std::remove_if(paths.begin(), paths.end(),
                               [&kept](const QString& path) { return kept.contains(path); }),
                paths.end());
}

}  // namespace

void PlaybackWidget::slotBtnEditClicked() {
    ZorvaWindowController* controller = windowController();
    const uint window = focusedWindow();
    if (controller == nullptr || window >= ZORVA_WALL_WINDOWS) {
        ui->btnEdit->setChecked(false);
        return;
    }
    // The clip editor cuts from the wall's focus window.
    controller->SetFocusWindow(window);
    controller->StopWindowPlayer(window);
    ZorvaPlayInfo info{};
    controller->GetWindowStatus(window, &info, false);
    // A player that has told no time yet reports 0 (or less), which is no time to play again
    // from (it is the first second of 1970): -1 opens the window again from its own start.
    const qint64 resumeAt = info.currentTime > 0 ? info.currentTime : -1;

    KXTimelineDeviceRow row;
    ui->playTimeWidget->getRow(windowDeviceId(window).constData(), row);
    QPointer<VideoEditDialog> dialog =
        new VideoEditDialog(ui->calendarWidget->selectedDate(), row, this);
    const int result = dialog->exec();
    ZorvaDownloadItem_s entry;
    std::memset(&entry, 0, sizeof(entry));
    if (!dialog.isNull()) {
        entry = dialog->downloadItem;
        delete dialog.data();
    }

    if (result == VideoEditDialog::kResultDownload) {
        ZorvaDownloadList list;
        addCopy(&list, entry);
        ZorvaVideoDownloadItem clip = deviceClipRow(entry);
        int32_t taskId = 0;
        const int code = ZorvaAppStartDeviceRecordDownloads(downloadContext(), &taskId, &list);
        if (code < 0) {
            showDownloadSubmitFailure(code, ZORVA_DEVICE_RECORD_DOWNLOAD_LIMIT);
        } else {
            clip.iTaskID = taskId;
            m_downloadRows.insert(static_cast<uint>(taskId), clip);
            QList<ZorvaVideoDownloadItem> rows{clip};
            emit signalUpdateDownloadItem(rows);
        }
    }
    controller->PlayWindow(window, resumeAt);
    ui->btnEdit->setChecked(false);
}

bool PlaybackWidget::addDownloadItems(const QList<QModelIndex>& cells) {
    if (cells.isEmpty()) {
        return false;
    }
    ZorvaDownloadList list;
    QList<ZorvaVideoDownloadItem> rows;
    QList<QModelIndex> submitted;
    for (const QModelIndex& cell : cells) {
        bool known = false;
        const int at = cell.data(PlaybackCloudStorageModel::kEventIndexRole).toInt(&known);
        // A cell of a day that has been replaced meanwhile names no record of this one.
        if (!known || at < 0 || static_cast<size_t>(at) >= m_cloudRecords.size()) {
            continue;
        }
        const KXWCloudStorageEvent_s& record = m_cloudRecords[static_cast<size_t>(at)];
        const QString path = cell.data(PlaybackCloudStorageModel::kDownloadPathRole).toString();
        const QByteArray localPath = path.toLocal8Bit();
        ZorvaDownloadItem_s entry;
        std::memset(&entry, 0, sizeof(entry));
        std::snprintf(entry.DeviceID, sizeof(entry.DeviceID), "%s", m_cloudDeviceId.constData());
        entry.DownloadMode = 1;
        entry.DownloadSize = record.lFileSize;
        std::snprintf(entry.FilePath, sizeof(entry.FilePath), "%s", localPath.constData());
        // The downloader fetches the recording by the record's addresses and key.
        entry.CloudEvent = record;
        addCopy(&list, entry);

        const qint64 startMs = cell.data(PlaybackCloudStorageModel::kStartMsRole).toLongLong();
        rows << cloudRecordRow(path, startMs, record.iDuration, record.lFileSize);
        submitted << cell;
        setCloudDownloadState(cell, kRowWaiting);
    }
    if (list.Count() == 0) {
        return true;
    }

    std::vector<int32_t> taskIds(static_cast<size_t>(list.Count()), 0);
    const int code = ZorvaAppStartCloudRecordDownloads(downloadContext(), taskIds.data(), &list);
    if (code < 0) {
        for (const QModelIndex& cell : submitted) {
            setCloudDownloadState(cell, kCellIdle);
        }
        showDownloadSubmitFailure(code, ZORVA_CLOUD_RECORD_DOWNLOAD_LIMIT);
        return true;
    }
    for (int i = 0; i < rows.size(); ++i) {
        rows[i].iTaskID = taskIds[static_cast<size_t>(i)];
        m_downloadRows.insert(static_cast<uint>(rows[i].iTaskID), rows[i]);
    }
    emit signalUpdateDownloadItem(rows);
    return true;
}

void PlaybackWidget::slotBtnDownloadRecordClicked() {
    if (addDownloadItems(checkedCloudRecords(true))) {
        uncheckAllCloudRecords();
    }
}

void PlaybackWidget::downloadCurrentCloudRecord() {
    const QModelIndex current = ui->cloudStorageTreeView->currentIndex();
    if (current.isValid() && isIdleCloudRecord(current)) {
        addDownloadItems({current});
    }
}

void PlaybackWidget::showDownloadSubmitFailure(int code, int limit) {
    QPointer<KXWarningDialog> dialog = new KXWarningDialog(this, KXWarningWidget::kNoIcon, false);
    dialog->setObjectName(QStringLiteral("downloadSubmitFailureDialog"));
    dialog->setButtonTexts(downloadText("VIDEO_DOWNLOAD_DELETE_KNOWN"),
                           downloadText("VIDEO_DOWNLOAD_DELETE_CANCEL"));
    if (code == ZORVA_EC_DOWNLOAD_LIMIT) {
        dialog->showModal(downloadText("VIDEO_DOWNLOAD_SUBMIT_FULL_TITLE"),
                          downloadText("VIDEO_DOWNLOAD_SUBMIT_FULL_TEXT").arg(limit), QString());
    } else {
        dialog->showModal(downloadText("VIDEO_DOWNLOAD_SUBMIT_FAIL_TITLE"),
                          downloadText("VIDEO_DOWNLOAD_SUBMIT_FAIL_TEXT"), QString());
    }
    delete dialog.data();
}

QModelIndex PlaybackWidget::cloudCellOfDownload(const QString& path) const {
    if (path.isEmpty()) {
        return QModelIndex();
    }
    for (int row = 0; row < m_cloudModel->rowCount(); ++row) {
        for (int column = 0; column < m_cloudModel->columnCount(); ++column) {
            const QModelIndex cell = m_cloudModel->index(row, column);
            if (cell.data(PlaybackCloudStorageModel::kDownloadPathRole).toString() == path) {
                return cell;
            }
        }
    }
    return QModelIndex();
}

void PlaybackWidget::setCloudDownloadState(const QModelIndex& cell, int state) {
    if (!cell.isValid()) {
        return;
    }
    m_cloudModel->setData(cell, state, PlaybackCloudStorageModel::kDownloadStateRole);
    ui->cloudStorageTreeView->update(cell);
}

void PlaybackWidget::slotDownloadProgress(int iID, int iStatus, int iReasonProgress,
                                          qlonglong llParam) {
    const auto found = m_downloadRows.find(static_cast<uint>(iID));
    if (found == m_downloadRows.end()) {
        return;
    }
    ZorvaVideoDownloadItem row = found.value();
    const QModelIndex cell = cloudCellOfDownload(row.strFilePath);
    switch (iStatus) {
        case kProgressRunning:
            row.iStatus = kRowDownloading;
            // The file is complete only when the success message says so.
            row.iProgress = qMin(iReasonProgress, 99);
            // A report without a byte count keeps what was received so far.
            if (llParam > 0) {
                row.strSizeText = row.llTotalSize <= 0
                                      ? QStringLiteral("%1MB").arg(megabytes(llParam))
                                      : QStringLiteral("%1MB/%2MB")
                                            .arg(megabytes(llParam), megabytes(row.llTotalSize));
                found.value().llDownloadedSize = llParam;
            }
            setCloudDownloadState(cell, kRowDownloading);
            break;
        case kProgressStopped:
            row.iStatus = kRowStopped;
            setCloudDownloadState(cell, kRowStopped);
            break;
        case kProgressSucceeded:
            row.iStatus = kRowSucceeded;
            if (found.value().llDownloadedSize > 0) {
                row.llTotalSize = found.value().llDownloadedSize;
            }
            setCloudDownloadState(cell, kRowSucceeded);
            m_downloadRows.erase(found);
            break;
        case kProgressFailed:
            row.iStatus = kRowFailed;
            row.strErrorText = iReasonProgress == kTooManyRequests
                                   ? downloadText("VIDEO_DOWNLOAD_FAILED_TOO_MANY_REQ")
                                   : ZorvaAppGlobals::instance()->errorText(
                                         static_cast<int>(llParam), nullptr, nullptr);
            if (cell.isValid()) {
                m_cloudModel->setData(cell, row.strErrorText,
                                      PlaybackCloudStorageModel::kDownloadErrorRole);
            }
            setCloudDownloadState(cell, kRowFailed);
            break;
        default:
            if (cell.isValid()) {
                ui->cloudStorageTreeView->update(cell);
            }
            return;
    }
    QList<ZorvaVideoDownloadItem> rows{row};
    emit signalUpdateDownloadItem(rows);
}

void PlaybackWidget::slotStopDownloadItem(QList<QString>& listItem, bool bDeleteItem) {
    if (listItem.isEmpty()) {
        return;
    }
    ZorvaDownloadList device;
    ZorvaDownloadList cloud;
    splitListedEntries(listItem, 1, &device, &cloud);
    ZorvaAppContext* context = downloadContext();
    QSet<QString> kept;
    // A device clip's file stays where the user put it; a cloud recording's partial file goes.
    for (auto part :
         {std::make_pair(&device, kDeviceRecordKind), std::make_pair(&cloud, kCloudRecordKind)}) {
        if (part.first->Count() == 0) {
            continue;
        }
        const int deleteFiles = part.second == kCloudRecordKind ? 1 : 0;
        const int code =
            bDeleteItem ? ZorvaAppDeleteDownloads(context, part.first, deleteFiles, 1, part.second)
                        : ZorvaAppStopDownloads(context, part.first, part.second);
        if (code < 0) {
            kept += stillListed(*part.first, bDeleteItem ? 0 : 1, !bDeleteItem);
        }
        if (bDeleteItem) {
            showDeleteResult(code);
        } else if (code < 0) {
            showErrorCode(code);
        }
    }
    // Only the cells of the recordings that the request reached change.
    for (int32_t i = 0; i < cloud.Count(); ++i) {
        const QString path = QString::fromLocal8Bit(cloud.Get(i)->FilePath);
        if (!kept.contains(path)) {
            setCloudDownloadState(cloudCellOfDownload(path), bDeleteItem ? kCellIdle : kRowStopped);
        }
    }
    keepOnlyDone(listItem, kept);
    if (!bDeleteItem) {
        return;
    }
    // The popup drops the rows left in the list: a late message of a cancelled job must not
    // bring one back. A row kept stays, and its job's messages still reach it.
    for (auto it = m_downloadRows.begin(); it != m_downloadRows.end();) {
        it = listItem.contains(it.value().strFilePath) ? m_downloadRows.erase(it) : std::next(it);
    }
}

void PlaybackWidget::slotRestartDownloadItem(QList<QString>& listItem) {
    if (listItem.isEmpty()) {
        return;
    }
    ZorvaDownloadList device;
    ZorvaDownloadList cloud;
    splitListedEntries(listItem, 1, &device, &cloud);
    ZorvaAppContext* context = downloadContext();
    // The popup shows the restarted rows as waiting once this returns; rows whose submit was
    // refused are set back to stopped afterwards, so that none waits for a job that never runs.
    QList<ZorvaVideoDownloadItem> refused;
    int refusal = 0;
    int refusalLimit = 0;

    // Each part's jobs start anew under new task ids, or all of its rows are refused.
    auto restart = [&](ZorvaDownloadList* part, const QList<ZorvaVideoDownloadItem>& made,
                       int (*start)(ZorvaAppContext*, int32_t*, ZorvaDownloadList*), int limit) {
        QList<ZorvaVideoDownloadItem> rows = made;
        std::vector<int32_t> taskIds(static_cast<size_t>(part->Count()), 0);
        const int code = start(context, taskIds.data(), part);
        for (int j = 0; j < rows.size(); ++j) {
            if (code >= 0) {
                rows[j].iTaskID = taskIds[static_cast<size_t>(j)];
                m_downloadRows.insert(static_cast<uint>(rows[j].iTaskID), rows[j]);
            } else {
                rows[j].iStatus = kRowStopped;
                refused << rows[j];
            }
        }
        if (code < 0) {
            refusal = code;
            refusalLimit = limit;
        }
    };
    if (device.Count() > 0) {
        QList<ZorvaVideoDownloadItem> rows;
        for (int32_t j = 0; j < device.Count(); ++j) {
            rows << deviceClipRow(*device.Get(j));
        }
        restart(&device, rows, &ZorvaAppStartDeviceRecordDownloads,
                ZORVA_DEVICE_RECORD_DOWNLOAD_LIMIT);
    }
    if (cloud.Count() > 0) {
        QList<ZorvaVideoDownloadItem> rows;
        for (int32_t j = 0; j < cloud.Count(); ++j) {
            const ZorvaDownloadItem_s* entry = cloud.Get(j);
            rows << cloudRecordRow(QString::fromLocal8Bit(entry->FilePath),
                                   entry->CloudEvent.lTimestamp, entry->CloudEvent.iDuration,
                                   entry->CloudEvent.lFileSize);
        }
        restart(&cloud, rows, &ZorvaAppStartCloudRecordDownloads,
                ZORVA_CLOUD_RECORD_DOWNLOAD_LIMIT);
    }
    if (refused.isEmpty()) {
        return;
    }
    QPointer<PlaybackWidget> self(this);
    QMetaObject::invokeMethod(
        this,
        [self, refused, refusal, refusalLimit]() mutable {
            if (self.isNull()) {
                return;
            }
            emit self->signalUpdateDownloadItem(refused);
            self->showDownloadSubmitFailure(refusal, refusalLimit);
        },
        Qt::QueuedConnection);
}

void PlaybackWidget::slotDeleteSuccessItem(QList<QString>& listItem) {
    if (listItem.isEmpty()) {
        return;
    }
    ZorvaDownloadList device;
    ZorvaDownloadList cloud;
    splitListedEntries(listItem, 0, &device, &cloud);
    ZorvaAppContext* context = downloadContext();
    QSet<QString> kept;
    for (auto part :
         {std::make_pair(&device, kDeviceRecordKind), std::make_pair(&cloud, kCloudRecordKind)}) {
        if (part.first->Count() > 0) {
            const int code = ZorvaAppDeleteDownloads(context, part.first, 1, 0, part.second);
            if (code < 0) {
                kept += stillListed(*part.first, 0, false);
            }
            showDeleteResult(code);
        }
    }
    // The popup drops only the rows left in the list.
    keepOnlyDone(listItem, kept);
}

void PlaybackWidget::showDeleteResult(int result) {
    // A file the core could not delete keeps its entry: the user hears of it, not "deleted".
    if (result < 0) {
        showErrorCode(result);
        return;
    }
    showToastFor(downloadText("VIDEO_DOWNLOAD_DELETE_TOAST"), kToastMs);
}
