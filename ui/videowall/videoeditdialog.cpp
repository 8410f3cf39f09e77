// Core headers first: Qt's keyword macros must not reach the comm engine's fields.
#include "core/album/zorvalocalalbum.h"
#include "core/app/zorvaapp.h"
#include "core/playback/zorvaplaybackcontext.h"
#include "core/playback/zorvaplaybackid.h"
#include "core/store/zorvaappconfig.h"
#include "core/store/zorvadevicelistcontext.h"
#include "core/store/zorvawindowconfig.h"
#include "streamservice/zorvaplayerreaper.h"
#include "records/zorvaregiondevice.h"
#include "util/store/kxwdir.h"

#include "ui/videowall/videoeditdialog.h"

#include <QDateTime>
#include <QKeyEvent>
#include <QLabel>
#include <QPointer>
#include <QTime>

#include <cstring>

#include "ui/account/zorvastringconstant.h"
#include "ui/app/zorvaappglobals.h"
#include "ui/kit/kxtitlestyledialog.h"
#include "ui/kit/kxwarningwidget.h"
#include "ui/playback/playbackdownloadmodedialog.h"
#include "ui/playback/playbacktimewidget.h"
#include "ui_videoeditdialog.h"
#include "ui/videowall/videoeditclip.h"
#include "ui/videowall/zorvawindowcontroller.h"

namespace {

// The two duration styles differ in the text colour; updateClipDuration picks the second once the
// clip is over the limit.
constexpr const char* kDurationStyle =
    "QDateTimeEdit{font-family: MicrosoftYaHei;background-color: #FFFFFF;font-size: 12px;border: "
    "none;color: #333333; letter-spacing: 0; line-height: 20px;}";
constexpr const char* kDurationOverStyle =
    "QDateTimeEdit{font-family: MicrosoftYaHei;background-color: #FFFFFF;font-size: 12px;border: "
    "none;color: #EB5E54;letter-spacing: 0;line-height: 20px;}";
constexpr const char* kWarningTitleStyle =
    "QWidget{background-color: #FFFFFF;}QLabel{font-family: MicrosoftYaHei;font: bold;font-size: "
    "14px;color: #333333;letter-spacing: 0;text-align: center;line-height: "
    "20px;}#titleWidget{border-bottom: 1px solid #CCCCCC;}";
constexpr const char* kTipStyle =
    "QLabel{color:#1C1C1C;background-color:#AAAAAA;font:11px;padding:5px;}";
// The event type arrays here have this length, and slotBtnDownloadClicked copies one whole into
// the download record.
constexpr int kEventTypeCount = ZORVA_DOWNLOAD_EVENT_TYPES;
constexpr int kAlbumPathSize = 260;

ZorvaAppContext* context() {
    return ZorvaAppGlobals::instance()->appContext();
}

QDateTime localTime(qint64 seconds) {
    return QDateTime::fromSecsSinceEpoch(seconds);
}

}  // namespace

// Takes device, position and fisheye state from the wall's focused window, then sets up a player
// of its own for the clip. The order matters: initPlayer needs m_window, and initEditRange needs
// both m_position and m_sections. Nothing here starts playback; that waits for the cell's first
// resize event.
VideoEditDialog::VideoEditDialog(QDate date, const KXTimelineDeviceRow& row, QWidget* parent)
    : KXBaseDialog(parent), m_ui(new Ui::VideoEditDialog) {
    m_ui->setupUi(this);
    setFramelessWindow();
    // The record stays all zero until slotBtnDownloadClicked has a usable path and fills it.
    std::memset(&downloadItem, 0, sizeof(downloadItem));

    ZorvaWindowController* wall = controller();
    ZorvaPlayInfo info;
    // Without a wall the current time stays 0, which the clamp below turns into the start of the
    // day.
    std::memset(&info, 0, sizeof(info));
    if (wall != nullptr) {
        m_window = wall->GetFocusWindow();
        wall->GetWindowStatus(m_window, &info, false);
    }
    m_dayStart = QDateTime(date, QTime(0, 0, 0)).toSecsSinceEpoch();
    // This is the last second of the day and belongs to it, so a clamped time never reads as
    // midnight of the next day.
    m_dayEnd = QDateTime(date, QTime(23, 59, 59)).toSecsSinceEpoch();
    m_position = videoedit::clampToDay(info.currentTime, m_dayStart, m_dayEnd);
    if (wall != nullptr) {
        const char* id = wall->GetWindowDeviceID(m_window);
        std::strncpy(m_deviceId, id != nullptr ? id : "", sizeof(m_deviceId) - 1);
        m_fishEye = wall->IsWindowFishEye(m_window);
    }

    initPlayer();

    PlaybackTimeWidget* strip = m_ui->playTimeWidget;
    strip->setEditMode(true);
    strip->setSelectionVisible(false);
    strip->addRow(row);
    strip->selectRow(m_deviceId);
    strip->setDate(QDateTime(date, QTime(0, 0, 0)));
    // updateClipDuration counts recorded seconds from this copy, first from within initEditRange,
    // so it must be set before that call.
    m_sections = row.sections;

    m_ui->videoWidget->setDraggable(false);
    m_ui->videoWidget->setTimeVisible(m_fishEye);
    m_ui->videoWidget->setToolbarEnabled(false);

    initTipPopup();
    initEditRange();
    initLoadingMovie(QStringLiteral(":/ZorvaUtility/Resources/Loading.gif"));

    // Last, so that the edits' initial values reach no slot.
    connect(this, &VideoEditDialog::signalChannelStatus, this, &VideoEditDialog::slotChannelStatus,
            Qt::QueuedConnection);
    connect(m_ui->videoWidget, &VideoCellWidget::signalCellEvent, this,
            &VideoEditDialog::slotsCellEvent);
    connect(m_ui->videoWidget, &VideoCellWidget::signalCellPopup, this,
            &VideoEditDialog::slotsCellPopup);
    connect(strip, &PlaybackTimeWidget::signalTimelineSeekTo, this,
            &VideoEditDialog::slotCurrentTimeSeekTo);
    connect(strip, &PlaybackTimeWidget::signalEditTimeSeekTo, this,
            &VideoEditDialog::slotEditTimeSeekTo);
    // clicked, unlike toggled, is not emitted by setChecked, so slotChannelStatus can update the
    // button without triggering a play action.
    connect(m_ui->btnPlay, &QCheckBox::clicked, this, &VideoEditDialog::slotBtnPlayClicked);
    connect(m_ui->btnDownload, &QPushButton::clicked, this,
            &VideoEditDialog::slotBtnDownloadClicked);
    connect(m_ui->btnExit, &QPushButton::clicked, this, &VideoEditDialog::slotBtnCancelClicked);
    // These two signals serve edits made by the user; changes that come from the strip are written
    // with the signals blocked.
    connect(m_ui->startDateTimeEdit, &QDateTimeEdit::dateTimeChanged, this,
            &VideoEditDialog::slotStartTimeChanged);
    connect(m_ui->endDataTimeEdit, &QDateTimeEdit::dateTimeChanged, this,
            &VideoEditDialog::slotEndTimeChanged);
}

VideoEditDialog::~VideoEditDialog() {
    // No event may be delivered to a dialog being destroyed, and none comes from a deleted player.
    disconnect(this, &VideoEditDialog::signalChannelStatus, this,
               &VideoEditDialog::slotChannelStatus);
    releasePlayer();
    // The popup has no parent, so no other widget deletes it; its label goes with it.
    delete m_tipPopup;
    delete m_ui;
}

// Runs when a download is accepted and again in the destructor, so it must bear a second call as
// well as a dialog that never got a player.
void VideoEditDialog::releasePlayer() {
    // Past the closed gate no event of the player reaches this dialog; the reaper stops, joins
    // and deletes it, so a stalled stream never holds the dialog's close.
    ZorvaPlayerReaper::Shared().RetireBehindGate(m_player, m_playerGate, "clip edit dialog");
}

// The cast gives null when there is no controller or it is of another type, so callers check the
// result before use.
ZorvaWindowController* VideoEditDialog::controller() const {
    return dynamic_cast<ZorvaWindowController*>(ZorvaAppGetPlaybackWindowController(context()));
}

// Fills the id and day from the playback configuration of the dialog's window. When it returns
// false both are untouched, and the callers carry on with the default id and day 0 they passed in.
bool VideoEditDialog::playbackId(ZorvaPlaybackID* id, qint64* day, bool lockDevices) const {
    ZorvaWindowConfig config;
    // The range check comes first because m_window indexes the configuration's window items below.
    if (m_window >= ZORVA_WALL_WINDOWS ||
        ZorvaAppCopyPlaybackWindowConfig(context(), &config) != 0) {
        return false;
    }
    const ZorvaWindowInfo& info = config.Windows.Items[m_window];
    *id = ZorvaPlaybackID(info.DeviceID, info.SecondID);
    *day = info.Value;
    ZorvaDeviceListContext* devices = ZorvaAppGetDeviceListContext(context());
    if (devices != nullptr) {
        if (lockDevices) {
            devices->LockDevices();
        }
        // The entry belongs to the device list, so it is read before the lock is given back and
        // not kept. A device that is not found leaves the flag at 0.
        ZorvaRegionDevice* entry = devices->FindRegionDevice(info.DeviceID, 0);
        id->flag = entry != nullptr && entry->IsPipeVersion2Supported() != 0 ? 1 : 0;
        if (lockDevices) {
            devices->UnlockDevices();
        }
    }
    return true;
}

// Leaves m_player null when there is no wall or no player can be created; the slots that use the
// player check for that, and the rest of the dialog still works on the strip and the edits.
void VideoEditDialog::initPlayer() {
    ZorvaWindowController* wall = controller();
    if (wall == nullptr) {
        return;
    }
    ZorvaPlaybackID id;
    qint64 day = 0;
    playbackId(&id, &day, false);
    m_player = wall->CreatePlayerForWindow(m_window, false);
    if (m_player == nullptr) {
        return;
    }
    if (ZorvaPlaybackContext* playback = ZorvaAppGetPlaybackContext(context())) {
        m_player->SetOpenArgument(playback->GetSearchVideoUserId(id));
    }
    // The gate carries the callback and the dialog pointer. It is shared because releasePlayer
    // hands it to the reaper together with the player.
    m_playerGate = std::make_shared<ZorvaPlayerEventGate>(&VideoEditDialog::onPlayerEvent, this);
    m_playerGate->Attach(m_player);
    m_player->SetDecodeMode(ZorvaAppGetDecodeMode(context()));
}

// Passes on only the fact that something happened, not the event's code. The signal is connected
// as queued, so whatever thread this runs on, slotChannelStatus runs later in the dialog's own
// thread and asks the player for its state at that time.
int VideoEditDialog::onPlayerEvent(unsigned code, unsigned program, KXMediaPlayer* player,
                                   void* userData) {
    (void)code;
    (void)program;
    (void)player;
    if (auto* dialog = static_cast<VideoEditDialog*>(userData)) {
        emit dialog->signalChannelStatus();
    }
    return 0;
}

void VideoEditDialog::emitChannelStatus() {
    emit signalChannelStatus();
}

// Qt::Popup makes a click outside close the window. The label covers the whole 313 by 111 area,
// which slotsCellPopup relies on to find it at the centre.
void VideoEditDialog::initTipPopup() {
    m_tipPopup = new QDialog(nullptr, Qt::Popup | Qt::FramelessWindowHint);
    m_tipPopup->setFixedSize(313, 111);
    auto* label = new QLabel(m_tipPopup);
    label->setFixedSize(313, 111);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    label->setWordWrap(true);
    label->setStyleSheet(QString::fromLatin1(kTipStyle));
}

// Proposes a clip that starts at the current position: 14:10:00 gives 14:10:00 to 15:10:00. The
// signals are not connected yet, so the strip, both edits and the duration are each set here by
// hand.
void VideoEditDialog::initEditRange() {
    const qint64 end = videoedit::initialClipEnd(m_position);
    PlaybackTimeWidget* strip = m_ui->playTimeWidget;
    strip->setCurrentTime(m_position, nullptr);
    strip->setEditStart(m_position);
    strip->setEditEnd(end);
    strip->updateScrollRange();
    m_ui->startDateTimeEdit->setDateTime(localTime(m_position));
    m_ui->endDataTimeEdit->setDateTime(localTime(end));
    // The limits are set after both edits hold their times, as each takes its limit from the other
    // and would otherwise be bound by a default value.
    m_ui->startDateTimeEdit->setMaximumDateTime(m_ui->endDataTimeEdit->dateTime());
    m_ui->endDataTimeEdit->setMinimumDateTime(m_ui->startDateTimeEdit->dateTime());
    updateClipDuration();
}

// Points the player at the cell's video area and opens the day's recording at m_position. It is
// called for the cell's resize event, which is also what starts the first playback.
void VideoEditDialog::startPlayback() {
    if (m_player == nullptr) {
        return;
    }
    m_player->ClearDisplayWindows();
    const int32_t ids[1] = {-1};
    void* handles[1] = {reinterpret_cast<void*>(m_ui->videoWidget->videoWinId())};
    m_player->SetDisplayWindows(ids, handles, 1);

    ZorvaPlaybackID id;
    qint64 day = 0;
    playbackId(&id, &day, false);
    int32_t types[kEventTypeCount] = {};
    int count = 0;
    int64_t first = 0;
    int64_t last = 0;
    if (ZorvaPlaybackContext* playback = ZorvaAppGetPlaybackContext(context())) {
        count = playback->GetDayEventTypeMask(id, day, types, 1);
        first = playback->GetDayFirstRecordTime(id, day);
        last = playback->GetDayLastRecordTime(id, day);
    }
    // StartPlayback gets the bounds of the day's recording rather than a position, so the Seek
    // after it brings the picture to m_position. A negative type count is passed as 0.
    m_player->StartPlayback(id.storageDevId, types, count < 0 ? 0 : count, first, last, "1/1");
    m_player->Seek(m_position);
}

void VideoEditDialog::slotsCellEvent(VideoCellWidget::VideoCellEvent event) {
    if (event == VideoCellWidget::EventCellResized) {
        startPlayback();
    } else if (event == VideoCellWidget::EventRetryClicked && m_player != nullptr) {
        // Retry resumes at the time the strip shows, which follows the player, and not at the
        // clip's start.
        m_player->RestartFrom(m_ui->playTimeWidget->currentTime());
    } else if (event == VideoCellWidget::EventVideoViewChanged && m_player != nullptr) {
        // The video area gets its size only once it shows (it is hidden while loading), after
        // the player took it as its display: the picture is laid out again over the whole area.
        m_player->ResetDisplayZoom(m_player->GetProgramId());
    }
}

// Brings the button, strip and cell in line with the player. It reads the state afresh on each
// call, so several queued events in a row just repeat the latest state.
void VideoEditDialog::slotChannelStatus() {
    if (m_player == nullptr) {
        return;
    }
    ZorvaPlayInfo info;
    std::memset(&info, 0, sizeof(info));
    m_player->GetPlayInfo(&info);
    m_ui->btnPlay->setChecked(info.state == 2);
    // States 2 and 3 are the ones shown as playing and paused; in any other state, such as loading
    // or failed, the button cannot be used.
    m_ui->btnPlay->setEnabled(info.state == 2 || info.state == 3);
    // The qualified name calls KXMediaPlayer's own version even if a derived class overrides it.
    // The strip gets the value held within the day, the cell's time gets it as it is.
    const qint64 shown = m_player->KXMediaPlayer::GetStartTime();
    m_ui->playTimeWidget->setCurrentTime(videoedit::clampToDay(shown, m_dayStart, m_dayEnd),
                                         nullptr);

    const int status = videoedit::cellStatusForState(info.state);
    QString text;
    // While loading, the cell's alias label gets the device name. The buffer is zeroed, so without
    // a wall the label is set to an empty text.
    if (info.state == 1) {
        char name[256] = {};
        if (ZorvaWindowController* wall = controller()) {
            wall->GetWindowDeviceName(m_window, name);
        }
        m_ui->videoWidget->setTipText(QString::fromUtf8(name));
    } else if (info.state == 5) {
        ZorvaWindowResultText result;
        ZorvaWindowController::GetFinishReasonText(info.errorIndex, info.errorCode, &result);
        text = QString::fromUtf8(result.text);
    }
    if (status >= 0) {
        m_ui->videoWidget->setStatus(status, true, text);
    }
    m_ui->videoWidget->setOsdTime(m_fishEye, shown);
}

void VideoEditDialog::slotBtnPlayClicked() {
    if (m_player == nullptr) {
        return;
    }
    ZorvaPlayInfo info;
    std::memset(&info, 0, sizeof(info));
    // The state may have changed since the button was last updated, so it is asked for again here.
    m_player->GetPlayInfo(&info);
    // The click has already toggled the button, so isChecked is the state the user wants:
    // unchecked stops, checked resumes from state 3 or else seeks.
    switch (videoedit::playButtonAction(m_ui->btnPlay->isChecked(), info.state)) {
        case videoedit::PlayAction::Stop:
            m_player->StopPlay();
            break;
        case videoedit::PlayAction::Start:
            m_player->StartPlay();
            break;
        case videoedit::PlayAction::Seek:
            // Seeks to the start of the chosen clip, not to the time the strip shows.
            m_player->Seek(m_ui->startDateTimeEdit->dateTime().toSecsSinceEpoch());
            break;
    }
}

void VideoEditDialog::slotCurrentTimeSeekTo(qlonglong llTime) {
    if (m_player != nullptr) {
        m_player->Seek(llTime);
    }
}

// The two times may arrive in either order, so the smaller becomes the start. The start is set
// first because setEndEditTime takes its minimum from it and then renews the start's maximum. The
// setters block the edits' signals, so the duration is updated here.
void VideoEditDialog::slotEditTimeSeekTo(qlonglong llStartTime, qlonglong llEndTime) {
    setStartEditTime(qMin(llStartTime, llEndTime));
    setEndEditTime(qMax(llStartTime, llEndTime));
    updateClipDuration();
}

void VideoEditDialog::setStartEditTime(qint64 time) {
    QDateTimeEdit* edit = m_ui->startDateTimeEdit;
    // With the signals blocked, slotStartTimeChanged does not write the time back to the strip it
    // came from. The earlier blocking state is restored at the end, not simply switched off.
    const bool blocked = edit->blockSignals(true);
    edit->clearMinimumDateTime();
    edit->clearMaximumDateTime();
    edit->setDateTime(localTime(time));
    edit->setMaximumDateTime(m_ui->endDataTimeEdit->dateTime());
    edit->blockSignals(blocked);
}

void VideoEditDialog::setEndEditTime(qint64 time) {
    QDateTimeEdit* edit = m_ui->endDataTimeEdit;
    const bool blocked = edit->blockSignals(true);
    // The edit would hold the new time within its old limits: with a minimum of 10:00 left in
    // place, an end of 09:00 would turn into 10:00.
    edit->clearMinimumDateTime();
    edit->clearMaximumDateTime();
    edit->setDateTime(localTime(time));
    edit->setMinimumDateTime(m_ui->startDateTimeEdit->dateTime());
    edit->blockSignals(blocked);
    // The start's maximum was set while the end still held its old value.
    const bool startBlocked = m_ui->startDateTimeEdit->blockSignals(true);
    m_ui->startDateTimeEdit->setMaximumDateTime(edit->dateTime());
    m_ui->startDateTimeEdit->blockSignals(startBlocked);
}

// Carries a typed start over to the strip and makes it the end's minimum. The start's maximum is
// the end, so this minimum never exceeds the end's value and does not move it.
void VideoEditDialog::slotStartTimeChanged(const QDateTime& dateTime) {
    m_ui->playTimeWidget->setEditStart(dateTime.toSecsSinceEpoch());
    m_ui->endDataTimeEdit->setMinimumDateTime(dateTime);
    updateClipDuration();
}

// Mirrors slotStartTimeChanged: the end becomes the start's maximum, which keeps the two in order.
void VideoEditDialog::slotEndTimeChanged(const QDateTime& dateTime) {
    m_ui->playTimeWidget->setEditEnd(dateTime.toSecsSinceEpoch());
    m_ui->startDateTimeEdit->setMaximumDateTime(dateTime);
    updateClipDuration();
}

// Must run after each change of either edit, since slotBtnDownloadClicked checks the stored
// duration and keyPressEvent relies on the button state set here.
void VideoEditDialog::updateClipDuration() {
    const qint64 s = m_ui->startDateTimeEdit->dateTime().toSecsSinceEpoch();
    const qint64 e = m_ui->endDataTimeEdit->dateTime().toSecsSinceEpoch();
    // Counts recording, not the span between the edits: 10:00 to 12:00 with recordings from 10:00
    // to 10:30 and 11:30 to 12:00 gives 3600 seconds, shown as 01:00:00 and still within the
    // limit.
    m_clipDuration = videoedit::recordedSeconds(m_sections, s, e);
    const qint64 d = m_clipDuration;
    // A clip over the limit is at most a day long, so the hours stay below 24.
    m_ui->limitDateTimeEdit->setTime(QTime(
        static_cast<int>(d / 3600), static_cast<int>((d % 3600) / 60), static_cast<int>(d % 60)));
    m_ui->limitDateTimeEdit->setStyleSheet(
        QString::fromLatin1(d > videoedit::kMaxClipSeconds ? kDurationOverStyle : kDurationStyle));
    m_ui->btnDownload->setEnabled(d != 0);
}

void VideoEditDialog::showWarning(const char* textKey) {
    // exec runs an event loop in which the dialog can be destroyed along with its parent. The
    // pointer then becomes null, and deleting null does nothing.
    QPointer<KXTitleStyleDialog> dialog = new KXTitleStyleDialog(this);
    dialog->setButtonVisible(true, false);
    dialog->setTitle(ZorvaStringConstant::tr("VIDEO_DOWNLOAD_WARNING_TITLE"));
    dialog->setTitleStyleSheet(QString::fromLatin1(kWarningTitleStyle));
    auto* content = new KXWarningWidget(nullptr, KXWarningWidget::kNoIcon);
    content->setTexts(ZorvaStringConstant::tr(textKey), QString());
    dialog->setContentWidget(content);
    dialog->exec();
    delete dialog.data();
}

double VideoEditDialog::overlapRatio(qlonglong sectionStart, qlonglong sectionEnd,
                                     qlonglong clipStart, qlonglong clipEnd) {
    return videoedit::overlapRatio(sectionStart, sectionEnd, clipStart, clipEnd);
}

// Checks the clip, asks for a folder, builds the file path, and only then gives up the player and
// fills downloadItem. Each early return before that leaves the dialog open and usable.
void VideoEditDialog::slotBtnDownloadClicked() {
    const qint64 s = m_ui->startDateTimeEdit->dateTime().toSecsSinceEpoch();
    const qint64 e = m_ui->endDataTimeEdit->dateTime().toSecsSinceEpoch();
    // Exactly 3600 recorded seconds pass and 3601 are refused.
    if (s >= e || m_clipDuration > videoedit::kMaxClipSeconds) {
        showWarning("VIDEO_DOWNLOAD_WARNING_TEXT");
        return;
    }

    // The configuration hands over its whole path field, whatever the path's length.
    char folder[ZORVA_CONFIG_PATH_SIZE] = {};
    ZorvaAppGetDownloadLocalPath(context(), folder);
    QPointer<PlaybackDownloadModeDialog> folderDialog = new PlaybackDownloadModeDialog(this);
    folderDialog->setLocalPath(QString::fromLocal8Bit(folder));
    const int answer = folderDialog->exec();
    // A null pointer means the folder dialog was deleted while exec ran, perhaps with this dialog
    // as its parent, so the return touches no member.
    if (folderDialog.isNull()) {
        return;
    }
    const QByteArray chosen = folderDialog->localPath().toLocal8Bit();
    delete folderDialog.data();
    // Any answer but 1 ends here, before the configured folder is changed.
    if (answer != 1) {
        return;
    }
    ZorvaAppSetDownloadLocalPath(context(), chosen.constData());

    // The path first: a folder whose clip name cannot be built keeps the dialog and its player
    // as they are, and an unfilled path is never handed on.
    char name[256] = {};
    ZorvaWindowController* wall = controller();
    if (wall != nullptr) {
        wall->GetWindowDeviceName(m_window, name);
    }
    ZorvaPlaybackID id;
    qint64 day = 0;
    playbackId(&id, &day, true);
    int32_t types[kEventTypeCount] = {};
    int count = 0;
    if (ZorvaPlaybackContext* playback = ZorvaAppGetPlaybackContext(context())) {
        count = playback->GetDayEventTypeMask(id, day, types, 1);
    }
    // The name takes the types as one number with their bits combined: 1 and 4 give 5. Entries
    // left at zero add nothing.
    int number = 0;
    for (int32_t type : types) {
        number |= type;
    }
    // The record keeps 63 characters of each id, as the download list's columns do.
    const int idWidth = static_cast<int>(sizeof(downloadItem.DeviceID)) - 1;
    char deviceId[sizeof(downloadItem.DeviceID)] = {};
    std::snprintf(deviceId, sizeof(deviceId), "%.*s", idWidth, id.videoDevId);
    KXTimelineDeviceRow row;
    m_ui->playTimeWidget->getRow(deviceId, row);
    const videoedit::DownloadTotals totals = videoedit::downloadTotals(row.sections, s, e);
    // The download ends with the last recorded second inside the clip; a name with the chosen
    // end would promise a span past the recording that the file never holds.
    char clipPath[kAlbumPathSize] = {};
    char uniquePath[KXW_MAX_PATH] = {};
    ZorvaLocalAlbum* album = ZorvaAppGetLocalAlbum(context());
    // The checks run in order and stop at the first failure, so uniquePath is built only from a
    // finished clipPath. The length test uses >= because the field also needs room for the
    // terminating zero: 100 bytes hold 99 characters.
    if (album == nullptr ||
        album->MakeClipFilePath(name, 2, s, totals.lastTime, number, clipPath, chosen.constData()) <
            0 ||
        KXWMakeUniquePath(clipPath, uniquePath) < 0 ||
        std::strlen(uniquePath) >= sizeof(downloadItem.FilePath)) {
        showWarning("ZORVAAPP_PATH_TOO_LONG_ERROR_MESSAGE");
        return;
    }

    // The clip is downloaded by a job of its own: the player ends off this thread.
    releasePlayer();
    hide();

    std::snprintf(downloadItem.DeviceID, sizeof(downloadItem.DeviceID), "%s", deviceId);
    std::snprintf(downloadItem.StorageID, sizeof(downloadItem.StorageID), "%.*s", idWidth,
                  id.storageDevId);
    downloadItem.StartTime = s;
    downloadItem.EndTime = e;
    // Copies the whole array, whose unused entries are zero; EventNum carries the count.
    std::memcpy(downloadItem.EventTypes, types, sizeof(types));
    downloadItem.EventNum = count;

    downloadItem.DownloadSize = totals.size;
    downloadItem.CloudEvent.iDuration = totals.duration;
    // Replaces the chosen end set above with the one used in the file name: a clip from 10:00 to
    // 11:00 whose recording stops at 10:40 ends at 10:40.
    downloadItem.EndTime = totals.lastTime;
    std::snprintf(downloadItem.FilePath, sizeof(downloadItem.FilePath), "%s", uniquePath);
    downloadItem.DownloadMode = 1;
    // Ends the dialog's exec with this result, so the record has to be complete by now.
    done(kResultDownload);
}

void VideoEditDialog::slotBtnCancelClicked() {
    done(kResultExit);
}

// The cell sends the activated link of its message label, and that link's text is what the popup
// shows; an empty one opens nothing.
void VideoEditDialog::slotsCellPopup(QPoint ptShow, QString strTip) {
    if (strTip.isEmpty()) {
        return;
    }
    // The label has no member of its own and is found as the child at the popup's centre. This
    // stops working if the label no longer covers that point.
    QWidget* child = m_tipPopup->childAt(m_tipPopup->width() / 2, m_tipPopup->height() / 2);
    if (auto* label = qobject_cast<QLabel*>(child)) {
        label->setText(strTip);
    }
    m_tipPopup->move(ptShow);
    m_tipPopup->show();
}

// The window is frameless, so the title widget serves as the area to drag it by.
void VideoEditDialog::mousePressEvent(QMouseEvent* event) {
    startNativeWindowMove(this, m_ui->titleWidget, event, winId());
}

void VideoEditDialog::showEvent(QShowEvent* event) {
    KXBaseDialog::showEvent(event);
    if (!m_shownOnce) {
        m_shownOnce = true;
        // The strip had no width while the dialog was built, so its one-hour page was empty;
        // now that it is laid out the page around the position can be set.
        m_ui->playTimeWidget->updateScrollRange();
    }
}

// The base class is not called, so QDialog's own handling of Enter and Escape does not run: Enter
// presses no default button, and Escape ends with kResultExit just as the exit button does.
void VideoEditDialog::keyPressEvent(QKeyEvent* event) {
    switch (event->key()) {
        case Qt::Key_Return:
        case Qt::Key_Enter:
            // The button's state decides: a clip without recorded seconds is not submitted.
            if (m_ui->btnDownload->isEnabled()) {
                slotBtnDownloadClicked();
            }
            break;
        case Qt::Key_Escape:
            done(kResultExit);
            break;
        default:
            break;
    }
}
