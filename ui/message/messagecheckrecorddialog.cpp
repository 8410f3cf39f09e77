// Core headers first: Qt's keyword macros must not reach the comm engine's fields.
#include "core/app/zorvaapp.h"
#include "core/playback/zorvaplaybackcontext.h"
#include "core/store/zorvadevicelistcontext.h"
#include "streamservice/zorvaplayerreaper.h"
#include "records/ipcdevice.h"
#include "records/zorvaregiondevice.h"
#include "records/zorvastorage.h"
#include "util/base/kxwtimeutil.h"

#include "ui/message/messagecheckrecorddialog.h"

#include <QFontMetrics>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QScreen>
#include <QTime>
#include <QToolTip>
#include <QWindow>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "ui/account/zorvastringconstant.h"
#include "ui/app/zorvaappglobals.h"
#include "ui/kit/kxchildwindowguard.h"
#include "ui/playback/selectstoragepositiondialog.h"
#include "ui/videowall/zorvawindowcontroller.h"
#include "ui_messagecheckrecorddialog.h"

namespace {

constexpr int kErrorToastMs = 1500;
// Storages of this type are skipped in showStorageList, both from the region tree and from the
// server's answer, so a device with no other kind ends in the failed state.
constexpr int kStorageTypeLeftOut = 4;
// Time after letting go of the slider during which playback positions still do not move its
// handle.
constexpr int kSliderReleaseMs = 1000;
constexpr int kEventTypeWords = ZORVA_EVENT_TYPE_WORDS;
// The window flags of the full-screen cell, the full-screen control bar and both in the dialog.
constexpr Qt::WindowFlags kFullScreenCellFlags = Qt::Window | Qt::FramelessWindowHint;
constexpr Qt::WindowFlags kFullScreenBarFlags = Qt::Tool | Qt::FramelessWindowHint;
constexpr Qt::WindowFlags kEmbeddedFlags = Qt::SubWindow;

ZorvaAppContext* context() {
    return ZorvaAppGlobals::instance()->appContext();
}

// The id as a decimal 64-bit number; false for anything else (empty, signs, other characters,
// overflow), which would otherwise ask for device 0 or for the device its leading digits name.
bool decimalDeviceId(const QByteArray& id, long long* value) {
    if (id.isEmpty()) {
        return false;
    }
    for (char c : id) {
        // strtoll itself would skip leading blanks and accept a sign, so each character is checked
        // before parsing.
        if (c < '0' || c > '9') {
            return false;
        }
    }
    // strtoll sets errno on overflow but never clears it, so an older error would make a good id
    // look bad. With the digits already checked, 9223372036854775808 is turned down here because
    // it is one above the largest 64-bit value.
    errno = 0;
    char* end = nullptr;
    const long long parsed = std::strtoll(id.constData(), &end, 10);
    if (errno != 0 || end == nullptr || *end != '\0') {
        return false;
    }
    *value = parsed;
    return true;
}

// The format has no hours: 75 gives 01:15, but 3605 gives 00:05. It suits positions inside a
// window shorter than an hour.
QString minutesSeconds(qint64 seconds) {
    return QTime(0, 0).addSecs(static_cast<int>(seconds)).toString(QStringLiteral("mm:ss"));
}

// One chooser entry: an id and a name in the channel record's layout.
void appendEntry(KXArrayList<KXWZorvaChannel_s>* list, const char* id, const char* name) {
    auto* entry = new KXWZorvaChannel_s();
    // snprintf cuts text that is longer than the record's fixed field and still ends it with a
    // zero.
    std::snprintf(entry->szDevId, sizeof(entry->szDevId), "%s", id);
    std::snprintf(entry->szDeviceName, sizeof(entry->szDeviceName), "%s", name);
    list->Add(entry);
}

}  // namespace

// Creates the form and wires it up; nothing is loaded until loadAlarmRecord is called. The two
// choosers are created later, when there is first a list to put in them.
MessageCheckRecordDialog::MessageCheckRecordDialog(QWidget* parent)
    : KXBaseDialog(parent), m_ui(new Ui::MessageCheckRecordDialog) {
    m_ui->setupUi(this);
    setFramelessWindow();

    // The filters on the cell and the bar serve full screen (Escape, mouse moves) and undo late
    // window moves; the one on the slider drives the time tooltip.
    m_ui->videoWidget->installEventFilter(this);
    m_ui->controlWidget->installEventFilter(this);
    m_ui->playerSlider->installEventFilter(this);
    // Without tracking, move events arrive only while a mouse button is held, and the tooltip
    // would not follow a hovering pointer.
    m_ui->playerSlider->setMouseTracking(true);

    // May be null; each use below tests it first and then does without the device tree.
    m_devices = ZorvaAppGetDeviceListContext(context());
    m_ui->videoWidget->setDraggable(false);
    m_ui->videoWidget->setTimeVisible(false);
    m_ui->videoWidget->setToolbarEnabled(false);

    connect(m_ui->btnPrevious, &QPushButton::clicked, this,
            &MessageCheckRecordDialog::signalBtnPrevClicked);
    connect(m_ui->btnNext, &QPushButton::clicked, this,
            &MessageCheckRecordDialog::signalBtnNextClicked);
    connect(m_ui->btnExit, &QPushButton::clicked, this,
            &MessageCheckRecordDialog::slotBtnExitClicked);
    connect(m_ui->btnCheckUnionRecord, &QPushButton::clicked, this,
            &MessageCheckRecordDialog::slotBtnCheckUnionRecordClicked);
    connect(m_ui->btnSelectStorageDevice, &QPushButton::clicked, this,
            &MessageCheckRecordDialog::slotBtnSelectStorageDeviceClicked);
    // clicked() is emitted for user clicks and not for setChecked(), so code that corrects the
    // check state does not start another full-screen switch. The play and mute buttons rely on the
    // same rule.
    connect(m_ui->btnFullScreen, &QCheckBox::clicked, this,
            &MessageCheckRecordDialog::slotFullScreen);
    connect(&m_controlTimer, &QTimer::timeout, this,
            &MessageCheckRecordDialog::slotControlTimeOver);
    connect(m_ui->videoWidget, &VideoCellWidget::signalCellEvent, this,
            &MessageCheckRecordDialog::slotsCellEvent);
    connect(m_ui->playerSlider, &QSlider::sliderPressed, this,
            &MessageCheckRecordDialog::slotSliderPressed);
    connect(m_ui->playerSlider, &QSlider::sliderReleased, this,
            &MessageCheckRecordDialog::slotSeek);
    connect(m_ui->playerSlider, &KXSlider::signalKXSliderPress, this,
            &MessageCheckRecordDialog::slotSeekToSecond);
    // Queued, so that slotChannelStatus runs on the dialog's own thread from its event loop,
    // whichever thread the player reports on.
    connect(this, &MessageCheckRecordDialog::signalChannelStatus, this,
            &MessageCheckRecordDialog::slotChannelStatus, Qt::QueuedConnection);
    connect(m_ui->btnPlay, &QCheckBox::clicked, this,
            &MessageCheckRecordDialog::slotBtnPlayClicked);
    connect(m_ui->btnMute, &QCheckBox::clicked, this, &MessageCheckRecordDialog::slotMute);
    // valueChanged() also fires when code sets a new value, so slotMute and resetPlayControls
    // reach slotVolumeChanged through the slider.
    connect(m_ui->volumeSlider, &QSlider::valueChanged, this,
            &MessageCheckRecordDialog::slotVolumeChanged);
}

MessageCheckRecordDialog::~MessageCheckRecordDialog() {
    // No queued status may reach a dialog being destroyed.
    disconnect(this, &MessageCheckRecordDialog::signalChannelStatus, this,
               &MessageCheckRecordDialog::slotChannelStatus);
    m_searchId = 0;
    releasePlayer();
    // Deleted while m_ui still exists: this dialog filters the choosers' events, and eventFilter
    // reads m_ui.
    delete m_storageChooser;
    m_storageChooser = nullptr;
    delete m_unionChooser;
    m_unionChooser = nullptr;
    m_controlTimer.stop();
    // The cell and the bar may be top-level windows still; as children they go with the form.
    delete m_ui;
}

// ---- public operations ----

void MessageCheckRecordDialog::setMessageTitle(QString strSourceName, QString strAlarmName) {
    // The alarm name is shown whole and the source name is shortened to fit in what it leaves of
    // 200 pixels. The tooltip keeps both in full.
    QFont font = m_ui->labelTitle->font();
    font.setPixelSize(14);
    font.setWeight(63);
    m_ui->labelTitle->setFont(font);
    const QFontMetrics metrics(font);
    const QString tail = QLatin1Char(' ') + strAlarmName;
    // An alarm name that takes 60 pixels with its leading space leaves 140 for the source name.
    // The metrics must come from the font just set, or the widths would not match the label.
    const int room = 200 - metrics.horizontalAdvance(tail);
    m_ui->labelTitle->setText(metrics.elidedText(strSourceName, Qt::ElideRight, room) + tail);
    m_ui->labelTitle->setToolTip(strSourceName + tail);
}

// Starts the whole chain for one alarm: device info, storage list, player, record search,
// playback. Each step starts the next, either directly or from the slot that gets its answer, and
// each slot drops answers whose id is not the current one.
void MessageCheckRecordDialog::loadAlarmRecord(qint64 llAlarmTime, QString strDeviceID,
                                               bool bHasVideo, qint64 llMessageID,
                                               QString strProjectID) {
    // Zero means no search is pending, so a late answer for the previous alarm is dropped in
    // onSearchAnswer and cannot start playback for this one.
    m_searchId = 0;
    releasePlayer();
    if (m_storageChooser != nullptr) {
        m_storageChooser->clearStorageList();
    }
    // Comes after releasePlayer, because the reset shows the loading overlay only when m_player is
    // null.
    resetPlayControls();
    m_ui->btnCheckUnionRecord->setEnabled(false);

    m_alarmTime = llAlarmTime;
    // The playback context and the server count days on the UTC+8 calendar.
    m_searchDay = KXWDayStart(llAlarmTime, 8);
    // The zero point of the slider and of m_position: both count seconds from here, and seeks add
    // this value back to get an absolute time.
    m_windowStart = llAlarmTime - kLeadSeconds;
    m_deviceId = strDeviceID.toUtf8();

    // A first assumption from the message; requestLinkedDevices or its answer can still clear it
    // when no list can be had.
    m_hasUnionRecord = bHasVideo;
    if (bHasVideo) {
        m_messageId = llMessageID;
        m_projectId = strProjectID.toUtf8();
        requestLinkedDevices();
    }
    m_ui->btnCheckUnionRecord->setEnabled(true);
    // Comes last: with the device info already loaded, this call may run on through the storage
    // list and the player up to the search request before it returns.
    loadDeviceInfo();
}

void MessageCheckRecordDialog::setPrevNextEnabled(bool bPrevious, bool bNext) {
    m_ui->btnPrevious->setEnabled(bPrevious);
    m_ui->btnNext->setEnabled(bNext);
}

// ---- the chain ----

void MessageCheckRecordDialog::requestLinkedDevices() {
    // The engine fills this list after the call has returned, so it lives on the heap and is kept
    // until the answer for its request arrives.
    auto list = std::make_unique<UnionDevices>();
    // Connected before the request is made, so that a quick answer already finds its slot.
    ZorvaAppGlobals::instance()->connectResponseSlot(
        0, this, SLOT(slotGetUnionDeviceInfo(int, int, int, long long)));
    uint32_t id = 0;
    const int rc = ZorvaAppGetRecordUnionDeviceInfo(context(), &id, m_projectId.constData(),
                                                    m_messageId, list.get());
    if (rc != 0) {
        // Nothing will answer: the button offers no list.
        m_unionId = 0;
        m_hasUnionRecord = false;
        return;
    }
    m_unionId = id;
    // Filed by request id, so a newer request does not free a list that an older one may still be
    // filling.
    m_unionLists[id] = std::move(list);
}

void MessageCheckRecordDialog::slotGetUnionDeviceInfo(int iID, int iParam0, int iParam1,
                                                      long long llParam) {
    (void)iParam1;
    (void)llParam;
    const uint32_t id = static_cast<uint32_t>(iID);
    // The list leaves the map even when its request is outdated; it is then freed on return, and
    // the map does not grow with dropped answers.
    auto pending = m_unionLists.find(id);
    std::unique_ptr<UnionDevices> list;
    if (pending != m_unionLists.end()) {
        list = std::move(pending->second);
        m_unionLists.erase(pending);
    }
    // An answer counts only while a request is pending and its id matches; zero stands for no
    // request.
    if (m_unionId == 0 || id != m_unionId) {
        return;
    }
    m_unionId = 0;
    // Any non-zero result is a failure here, whereas the storage list and the record search fail
    // only on negative values.
    if (iParam0 != 0 || list == nullptr) {
        m_hasUnionRecord = false;
    } else {
        m_hasUnionRecord = true;
        // Kept after the chooser is filled, because slotSelectUnionDevice looks up the chosen
        // device's name in it.
        m_linkedDevices = std::move(list);
        // The chooser is created once and refilled for later answers, so its signal is connected a
        // single time.
        if (m_unionChooser == nullptr) {
            m_unionChooser = new SelectStoragePositionDialog(this);
            m_unionChooser->installEventFilter(this);
            connect(m_unionChooser, &SelectStoragePositionDialog::signalCurrentStorageChanged, this,
                    &MessageCheckRecordDialog::slotSelectUnionDevice);
        }
        m_unionChooser->setStorageList(*m_linkedDevices);
    }
    m_ui->btnCheckUnionRecord->setEnabled(true);
}

void MessageCheckRecordDialog::loadDeviceInfo() {
    bool loaded = false;
    if (m_devices != nullptr) {
        // The device pointer is used only under the lock; just the resulting flag is carried out
        // of it.
        m_devices->LockDevices();
        IPCDevice* device = m_devices->GetDevice(m_deviceId.constData(), 0, 1);
        loaded = device != nullptr && device->IsDeviceInfoLoaded();
        m_devices->UnlockDevices();
    }
    if (loaded) {
        loadStorageList();
        return;
    }
    ZorvaAppGlobals::instance()->connectResponseSlot(
        0, this, SLOT(slotLoadDeviceInfo(int, int, int, long long)));
    uint32_t id = 0;
    if (ZorvaAppLoadDeviceInfo(context(), &id, m_deviceId.constData()) != 0) {
        m_deviceInfoId = 0;
        // The request failed at once, so the answer slot is called by hand. Id 0 equals the
        // m_deviceInfoId just cleared, and -1 leads to its error branch: toast, then close.
        slotLoadDeviceInfo(0, -1, 0, 0);
        return;
    }
    m_deviceInfoId = id;
}

void MessageCheckRecordDialog::slotLoadDeviceInfo(int iID, int iParam0, int iParam1,
                                                  long long llParam) {
    (void)iParam1;
    (void)llParam;
    // There is no extra test for zero as in the other answer slots, since loadDeviceInfo reports
    // its own failure with id 0.
    if (static_cast<uint32_t>(iID) != m_deviceInfoId) {
        return;
    }
    m_deviceInfoId = 0;
    if (iParam0 >= 0) {
        loadStorageList();
        return;
    }
    showErrorToast(ZorvaStringConstant::tr("ZORVAAPP_PLAY_FAILD"), kErrorToastMs);
    // Without device info there is nothing to play, so the dialog closes with the same result code
    // as the exit button gives.
    done(1);
}

// The region tree decides when it knows the device, even if it lists no storage; the server is
// asked only for a device outside the tree.
void MessageCheckRecordDialog::loadStorageList() {
    bool inTree = false;
    int storages = 0;
    if (m_devices != nullptr) {
        m_devices->LockTree();
        if (ZorvaRegionDevice* entry = m_devices->FindRegionDevice(m_deviceId.constData(), 0)) {
            inTree = true;
            storages = entry->storageList.count;
        }
        m_devices->UnlockTree();
    }
    if (inTree) {
        if (storages > 0) {
            showStorageList();
        } else {
            setCellStatus(VideoCellWidget::StatusFailed);
        }
        return;
    }

    // Drops the list of an earlier device, so that showStorageList cannot offer its storages for
    // this one.
    m_storages.reset();
    long long number = 0;
    if (!decimalDeviceId(m_deviceId, &number)) {
        m_storageListId = 0;
        setCellStatus(VideoCellWidget::StatusFailed);
        return;
    }
    // Written out again from the number, so an id such as 007 is requested as 7. The local array
    // must outlive the call that takes its pointer.
    const QByteArray decimal = QByteArray::number(number);
    const char* ids[1] = {decimal.constData()};
    auto list = std::make_unique<StorageLists>();
    ZorvaAppGlobals::instance()->connectResponseSlot(
        0, this, SLOT(slotGetStorageList(int, int, int, long long)));
    uint32_t id = 0;
    if (ZorvaAppGetStorageList(context(), &id, ids, 1, list.get()) != 0) {
        m_storageListId = 0;
        setCellStatus(VideoCellWidget::StatusFailed);
        return;
    }
    m_storageListId = id;
    // The request keeps writing to the list it was given, so the list stays here under its id
    // until slotGetStorageList takes it out.
    m_storageLists[id] = std::move(list);
}

void MessageCheckRecordDialog::slotGetStorageList(int iID, int iParam0, int iParam1,
                                                  long long llParam) {
    (void)iParam1;
    (void)llParam;
    const uint32_t id = static_cast<uint32_t>(iID);
    auto pending = m_storageLists.find(id);
    std::unique_ptr<StorageLists> list;
    if (pending != m_storageLists.end()) {
        list = std::move(pending->second);
        m_storageLists.erase(pending);
    }
    if (m_storageListId == 0 || id != m_storageListId) {
        return;
    }
    m_storageListId = 0;
    m_storages = std::move(list);
    // A failed request, a list that is no longer held and an empty answer all end the chain in the
    // failed state, where the cell's retry can start it again.
    if (iParam0 < 0 || m_storages == nullptr || m_storages->count == 0) {
        setCellStatus(VideoCellWidget::StatusFailed);
        return;
    }
    showStorageList();
}

// Builds the chooser's entries from the tree or, failing that, from the server's answer, then
// selects the first one and goes on to the player.
void MessageCheckRecordDialog::showStorageList() {
    KXArrayList<KXWZorvaChannel_s> entries;
    bool fromTree = false;
    if (m_devices != nullptr) {
        // The tree is looked up again because the lock was released after loadStorageList counted
        // the storages, and the device may have changed or gone since.
        m_devices->LockTree();
        ZorvaRegionDevice* entry = m_devices->FindRegionDevice(m_deviceId.constData(), 0);
        if (entry != nullptr && entry->storageList.count > 0) {
            fromTree = true;
            for (int i = 0; i < entry->storageList.count; ++i) {
                const ZorvaStorage_s* storage = entry->storageList.Get(i);
                if (storage != nullptr && storage->iStorageType != kStorageTypeLeftOut) {
                    appendEntry(&entries, storage->pcStorageId, storage->pcStorageName);
                }
            }
        }
        m_devices->UnlockTree();
    }
    if (!fromTree && m_storages != nullptr) {
        // The request named a single device, so its storages are in the first element.
        if (const KXWZorvaStorages_s* first = m_storages->Get(0)) {
            for (int i = 0; i < first->storages.count; ++i) {
                const KXWZorvaStorage_s* storage = first->storages.Get(i);
                if (storage == nullptr || storage->storageType == kStorageTypeLeftOut) {
                    continue;
                }
                const QByteArray id =
                    QByteArray::number(static_cast<qlonglong>(storage->storageDevId));
                appendEntry(&entries, id.constData(), storage->storageDevName);
            }
        }
    }
    // Can be empty although storages were counted, when each of them is of the left-out type.
    if (entries.count == 0) {
        setCellStatus(VideoCellWidget::StatusFailed);
        return;
    }
    if (m_storageChooser == nullptr) {
        m_storageChooser = new SelectStoragePositionDialog(this);
        m_storageChooser->installEventFilter(this);
        connect(m_storageChooser, &SelectStoragePositionDialog::signalCurrentStorageChanged, this,
                &MessageCheckRecordDialog::slotSelectStorageDevice);
    }
    m_storageChooser->setStorageList(entries);
    m_storageChooser->setItemSelected(0, true);
    // QByteArray copies the text, which is needed because the entries list ends with this method.
    m_storageId = QByteArray(entries.Get(0)->szDevId);
    createPlayer();
}

void MessageCheckRecordDialog::createPlayer() {
    // The cast gives null both when there is no controller and when it is of another class; either
    // way no player can be made.
    auto* wall =
        dynamic_cast<ZorvaWindowController*>(ZorvaAppGetPlaybackWindowController(context()));
    if (wall == nullptr) {
        setCellStatus(VideoCellWidget::StatusFailed);
        return;
    }
    wall->SetPlaybackSource(0);
    // The default mask, used when the device is not in the tree.
    int mask = 3;
    if (m_devices != nullptr) {
        m_devices->LockTree();
        if (ZorvaRegionDevice* entry = m_devices->FindRegionDevice(m_deviceId.constData(), 0)) {
            mask = entry->GetPlaybackMask(3);
        }
        m_devices->UnlockTree();
    }
    m_player = wall->CreatePlayer(m_deviceId.constData(), mask, m_storageId.constData(), false);
    if (m_player == nullptr) {
        // Without a player nothing would ever leave the loading overlay.
        setCellStatus(VideoCellWidget::StatusFailed);
        return;
    }
    // The gate passes the player's events to onPlayerEvent with this dialog as user data. It is
    // kept next to the player because releasePlayer needs both together.
    m_playerGate =
        std::make_shared<ZorvaPlayerEventGate>(&MessageCheckRecordDialog::onPlayerEvent, this);
    m_playerGate->Attach(m_player);
    m_player->SetDecodeMode(ZorvaAppGetDecodeMode(context()));
    searchRecords();
}

void MessageCheckRecordDialog::searchRecords() {
    // A member and not a local, because onSearchAnswer reads the day's events with the same id
    // that was searched.
    m_playbackId.Clear();
    std::snprintf(m_playbackId.videoDevId, sizeof(m_playbackId.videoDevId), "%s",
                  m_deviceId.constData());
    std::snprintf(m_playbackId.storageDevId, sizeof(m_playbackId.storageDevId), "%s",
                  m_storageId.constData());
    ZorvaPlaybackContext* playback = ZorvaAppGetPlaybackContext(context());
    const KXWZorvaModuleSpec_s* spec = ZorvaAppGetPlatformModuleSpec(context());
    // The third entry is read only when the count says it exists; without a spec the plain result
    // slot is used. Both slots end in onSearchAnswer.
    const bool version3 =
        spec != nullptr && spec->iSearchVideoCount > 2 && spec->aiSearchVideo[2] == 3;
    ZorvaAppGlobals::instance()->connectResponseSlot(
        0, this,
        version3 ? SLOT(slotSearchRecordResultVer3(int, int, int, long long))
                 : SLOT(slotSearchRecordResult(int, int, int, long long)));
    int32_t id = 0;
    // The tests run left to right, so a null context is never called. An id of zero or less counts
    // as failure too, because zero in m_searchId means that nothing is pending.
    if (playback == nullptr ||
        playback->RequestSearch(&id, &m_playbackId, 1, m_searchDay, 1, nullptr) != 0 || id <= 0) {
        m_searchId = 0;
        setCellStatus(VideoCellWidget::StatusFailed);
        return;
    }
    m_searchId = static_cast<uint32_t>(id);
}

void MessageCheckRecordDialog::slotSearchRecordResult(int iID, int iParam0, int iParam1,
                                                      long long llParam) {
    (void)iParam1;
    (void)llParam;
    onSearchAnswer(iID, iParam0);
}

void MessageCheckRecordDialog::slotSearchRecordResultVer3(int iID, int iParam0, int iParam1,
                                                          long long llParam) {
    (void)iParam1;
    (void)llParam;
    onSearchAnswer(iID, iParam0);
}

void MessageCheckRecordDialog::onSearchAnswer(int iID, int iParam0) {
    if (m_searchId == 0 || static_cast<uint32_t>(iID) != m_searchId) {
        return;
    }
    m_searchId = 0;
    if (iParam0 < 0) {
        setCellStatus(VideoCellWidget::StatusFailed);
        return;
    }
    const ZorvaPlaybackID id(m_playbackId);
    ZorvaPlaybackContext* playback = ZorvaAppGetPlaybackContext(context());
    KXArrayList<ZorvaPlaybackEventInfo> events;
    // Starts as a failure, so a null playback context ends in the no-record state below.
    int32_t rc = -1;
    if (playback != nullptr) {
        // Cleared before the events are read, so that a filter set earlier for this day does not
        // narrow the result.
        playback->ClearDayEventFilter(id, m_searchDay);
        rc = playback->GetDayEvents(&events, id, m_searchDay);
    }
    // The search itself succeeded, so an empty day is shown as having no record, not as a failure.
    if (rc < 0 || events.count == 0) {
        setCellStatus(VideoCellWidget::StatusNoRecord,
                      ZorvaStringConstant::tr("ZORVAAPP_PLAY_NO_STREAM_TEXT"));
        return;
    }
    startPlayback();
}

// Binds the player to the video cell, opens it on the whole recorded span of the day and then
// seeks to the alarm's window.
void MessageCheckRecordDialog::startPlayback() {
    if (m_player == nullptr) {
        return;
    }
    // The cell is registered under index -1, the same index the volume, zoom and redraw calls use.
    const int32_t windows[1] = {-1};
    void* handles[1] = {reinterpret_cast<void*>(m_ui->videoWidget->videoWinId())};
    m_player->SetDisplayWindows(windows, handles, 1);

    ZorvaPlaybackID id(m_deviceId.constData(), m_storageId.constData());
    if (m_devices != nullptr) {
        m_devices->LockTree();
        ZorvaRegionDevice* entry = m_devices->FindRegionDevice(m_deviceId.constData(), 0);
        // Reads as (entry found and version 2 supported) ? 1 : 0, since && binds tighter than the
        // conditional operator.
        id.flag = entry != nullptr && entry->IsPipeVersion2Supported() != 0 ? 1 : 0;
        m_devices->UnlockTree();
    }
    // Zeroed together with the count and times, so that without a playback context StartPlayback
    // gets defined values.
    int32_t types[kEventTypeWords] = {};
    int count = 0;
    int64_t first = 0;
    int64_t last = 0;
    ZorvaPlaybackContext* playback = ZorvaAppGetPlaybackContext(context());
    if (playback != nullptr) {
        count = playback->GetDayEventTypeMask(id, m_searchDay, types, 1);
        first = playback->GetDayFirstRecordTime(id, m_searchDay);
        last = playback->GetDayLastRecordTime(id, m_searchDay);
        if (ZorvaAppIsCloudAccount(context()) != 0) {
            m_player->SetOpenArgument(playback->GetSearchVideoUserId(id));
        }
    }
    // A negative count from the mask query is passed on as zero.
    m_player->StartPlayback(m_storageId.constData(), types, count < 0 ? 0 : count, first, last,
                            "1/1");
    // StartPlayback was given the day's first and last record times, so this seek is what brings
    // playback to the window around the alarm.
    m_player->Seek(m_windowStart);
}

void MessageCheckRecordDialog::releasePlayer() {
    // Past the closed gate no event of the player reaches this dialog; the reaper stops, joins
    // and deletes it, so a stalled recording server never holds the dialog.
    ZorvaPlayerReaper::Shared().RetireBehindGate(m_player, m_playerGate, "alarm record dialog");
}

int MessageCheckRecordDialog::onPlayerEvent(unsigned code, unsigned program, KXMediaPlayer* player,
                                            void* userData) {
    (void)code;
    (void)program;
    (void)player;
    // The event's code is ignored: the signal only says that something changed, and
    // slotChannelStatus asks the player for its current state. No widget is touched here.
    if (auto* dialog = static_cast<MessageCheckRecordDialog*>(userData)) {
        emit dialog->signalChannelStatus();
    }
    return 0;
}

void MessageCheckRecordDialog::slotBtnExitClicked() {
    done(1);
}

// ---- choosers ----

void MessageCheckRecordDialog::showChooserUnder(SelectStoragePositionDialog* chooser,
                                                QWidget* button) {
    // For a button 30 pixels high, the chooser's corner goes to (0, 34) from the button's corner,
    // leaving a gap of four pixels.
    chooser->move(button->mapToGlobal(QPoint(0, button->height() + 4)));
    chooser->show();
}

void MessageCheckRecordDialog::slotBtnSelectStorageDeviceClicked() {
    if (m_storageChooser != nullptr) {
        showChooserUnder(m_storageChooser, m_ui->btnSelectStorageDevice);
    }
}

void MessageCheckRecordDialog::slotBtnCheckUnionRecordClicked() {
    if (!m_hasUnionRecord) {
        showErrorToast(ZorvaStringConstant::tr("MESSAGE_NO_UNION_RECORD"), kErrorToastMs);
        return;
    }
    // Before the first answer there is no list to offer yet.
    if (m_unionChooser != nullptr) {
        showChooserUnder(m_unionChooser, m_ui->btnCheckUnionRecord);
    }
}

void MessageCheckRecordDialog::slotSelectStorageDevice(QString strDeviceID, QString strStorageID) {
    (void)strDeviceID;
    m_storageChooser->hide();
    m_storageId = strStorageID.toLocal8Bit();
    // A change of storage keeps the device and the time window, so the chain restarts at
    // createPlayer. The old search is forgotten and the old player released before the new one is
    // made.
    m_searchId = 0;
    releasePlayer();
    resetPlayControls();
    createPlayer();
}

void MessageCheckRecordDialog::slotSelectUnionDevice(QString strDeviceID,
                                                     QString strUnionDeviceID) {
    (void)strDeviceID;
    m_unionChooser->hide();
    // The alarm's search day and window start stay as they are, so the linked device plays the
    // same stretch of time.
    m_deviceId = strUnionDeviceID.toUtf8();
    if (m_linkedDevices != nullptr) {
        for (int i = 0; i < m_linkedDevices->count; ++i) {
            const KXWZorvaRecordUnionDevice_s* device = m_linkedDevices->Get(i);
            // Ids are compared without regard to case; if none matches, the old title stays.
            if (device != nullptr && QString::fromUtf8(device->unionDevId)
                                             .compare(strUnionDeviceID, Qt::CaseInsensitive) == 0) {
                m_ui->labelTitle->setText(QString::fromUtf8(device->unionDevName));
            }
        }
    }
    m_ui->btnCheckUnionRecord->hide();
    m_ui->btnPrevious->hide();
    m_ui->btnNext->hide();
    m_searchId = 0;
    releasePlayer();
    resetPlayControls();
    if (m_storageChooser != nullptr) {
        m_storageChooser->clearStorageList();
    }
    loadDeviceInfo();
}

// ---- play controls ----

void MessageCheckRecordDialog::setCellStatus(int status, const QString& text) {
    m_ui->videoWidget->setStatus(status, true, text);
}

// The states as slotChannelStatus shows them: 0 and 6 idle, 1 loading, 2 playing, 3 paused, 4 no
// record, 5 failed. The zeroed struct makes a null player report 0.
int MessageCheckRecordDialog::playState() const {
    ZorvaPlayInfo info;
    std::memset(&info, 0, sizeof(info));
    if (m_player != nullptr) {
        m_player->GetPlayInfo(&info);
    }
    return info.state;
}

// Puts the controls back to the start of the window, with playing and seeking disabled until the
// player reports state 2 or 3.
void MessageCheckRecordDialog::resetPlayControls() {
    m_position = 0;
    m_ui->btnPlay->setChecked(false);
    m_ui->btnPlay->setEnabled(false);
    m_ui->playerSlider->setRange(0, static_cast<int>(m_windowLength));
    m_ui->playerSlider->setValue(0);
    m_ui->playerSlider->setEnabled(false);
    m_ui->btnMute->setChecked(false);
    // May call slotVolumeChanged at once; the play button was unchecked above, so the volume is
    // not sent to a player.
    m_ui->volumeSlider->setValue(kDefaultVolume);
    updateDurationLabel();
    if (m_player == nullptr) {
        setCellStatus(VideoCellWidget::StatusLoading);
    }
}

void MessageCheckRecordDialog::updateDurationLabel() {
    m_ui->labelDuration->setText(
        QStringLiteral("%1/%2").arg(minutesSeconds(m_position), minutesSeconds(m_windowLength)));
}

// Takes seconds from the window start and ends playback at the window's end. With a length of 60,
// a position of 61 is stored as 60 and the player stopped, and a following state 3 then shows the
// replay prompt.
void MessageCheckRecordDialog::setPlayPosition(qint64 llPosition) {
    m_position = llPosition;
    if (m_player != nullptr && llPosition >= m_windowLength) {
        m_position = m_windowLength;
        m_player->StopPlay();
    }
    updateDurationLabel();
    // While the user drags the handle, the label still advances but the handle is left alone.
    if (!m_sliderHeld) {
        m_ui->playerSlider->setValue(static_cast<int>(m_position));
    }
}

void MessageCheckRecordDialog::slotChannelStatus() {
    // A status queued before the player was released can still arrive afterwards.
    if (m_player == nullptr) {
        return;
    }
    const int state = playState();
    m_ui->btnPlay->setChecked(state == 2);
    m_ui->btnPlay->setEnabled(state == 2 || state == 3);
    m_ui->playerSlider->setEnabled(state == 2 || state == 3);
    switch (state) {
        case 0:
        case 6:
            setCellStatus(VideoCellWidget::StatusIdle);
            break;
        case 1:
            m_ui->videoWidget->setTipText(QString());
            setCellStatus(VideoCellWidget::StatusLoading);
            break;
        case 2:
            setCellStatus(VideoCellWidget::StatusPlaying);
            // The qualified call runs the KXMediaPlayer version even if the player's class
            // overrides it. Subtracting the window start turns the time into a slider position.
            setPlayPosition(m_player->KXMediaPlayer::GetStartTime() - m_windowStart);
            break;
        case 3:
            // State 3 has two meanings: a pause inside the window, or the stop made by
            // setPlayPosition at its end. The position tells them apart.
            if (m_position < m_windowLength) {
                setCellStatus(VideoCellWidget::StatusPaused);
            } else {
                // The failed state is used for its retry click: slotsCellEvent sees the position
                // at the window's end and plays the window again. The controls are disabled so
                // that this is the way on.
                setCellStatus(VideoCellWidget::StatusFailed,
                              ZorvaStringConstant::tr("MESSAGE_VIDEO_REPLAY"));
                m_ui->btnPlay->setChecked(false);
                m_ui->btnPlay->setEnabled(false);
                m_ui->playerSlider->setEnabled(false);
            }
            break;
        case 4:
            setCellStatus(VideoCellWidget::StatusNoRecord);
            break;
        case 5:
            setCellStatus(VideoCellWidget::StatusFailed);
            break;
        default:
            break;
    }
    m_ui->videoWidget->setOsdTime(false, m_player->KXMediaPlayer::GetStartTime());
}

void MessageCheckRecordDialog::slotBtnPlayClicked() {
    if (m_player == nullptr) {
        return;
    }
    const int state = playState();
    // The button has already changed its check state when clicked() arrives, so unchecked means
    // the user asked to pause.
    if (!m_ui->btnPlay->isChecked()) {
        m_player->StopPlay();
    } else if (state == 3) {
        m_player->StartPlay();
    } else {
        // In any state other than paused there may be no stream to resume, so playback is sought
        // to the remembered position.
        m_player->Seek(m_windowStart + m_position);
    }
}

void MessageCheckRecordDialog::slotSliderPressed() {
    m_sliderHeld = true;
}

void MessageCheckRecordDialog::slotSeek() {
    if (m_player != nullptr) {
        m_player->Seek(m_windowStart + m_ui->playerSlider->value());
    }
    // The hold outlasts the release, because positions reported before the seek takes effect would
    // pull the handle back to the old place.
    QTimer::singleShot(kSliderReleaseMs, this, &MessageCheckRecordDialog::slotSliderReleased);
}

void MessageCheckRecordDialog::slotSliderReleased() {
    m_sliderHeld = false;
}

void MessageCheckRecordDialog::slotSeekToSecond(int iCururentSecond) {
    if (m_player != nullptr) {
        m_player->Seek(m_windowStart + iCururentSecond + 1);
    }
}

void MessageCheckRecordDialog::slotVolumeChanged(int iVolume) {
    // Keeps the mute button in step however the volume changed: dragging to zero checks it, and
    // raising the volume clears it.
    m_ui->btnMute->setChecked(iVolume == 0);
    if (m_ui->btnPlay->isChecked() && m_player != nullptr) {
        m_player->SetVolume(-1, static_cast<float>(iVolume));
    }
}

void MessageCheckRecordDialog::slotMute(bool bChecked) {
    // Works through the slider, whose change signal passes the volume to the player. Unmuting goes
    // to the default volume, not to the one set before muting.
    m_ui->volumeSlider->setValue(bChecked ? 0 : kDefaultVolume);
}

void MessageCheckRecordDialog::slotsCellEvent(VideoCellWidget::VideoCellEvent event) {
    switch (event) {
        case VideoCellWidget::EventVideoViewChanged:
            if (m_player != nullptr) {
                m_player->ResetDisplayZoom(-1);
            }
            break;
        case VideoCellWidget::EventRepaint:
            if (m_player != nullptr) {
                m_player->RedrawDisplay(-1);
            }
            break;
        case VideoCellWidget::EventRetryClicked:
            // The chain failed before there was a player, so it is run again from the device info.
            if (m_player == nullptr) {
                loadDeviceInfo();
            } else if (m_position < m_windowLength) {
                m_player->RestartFrom(m_windowStart + m_ui->playerSlider->value());
            } else {
                setCellStatus(VideoCellWidget::StatusLoading);
                // Sets the position back to zero before the seek; otherwise a state 3 report would
                // still look like the window's end. With a player present the reset does not show
                // the loading overlay, hence the call above it.
                resetPlayControls();
                m_player->Seek(m_windowStart);
            }
            break;
        default:
            break;
    }
}

// ---- full screen ----

void MessageCheckRecordDialog::slotFullScreen(bool bChecked) {
    // Full screen turns the cell and the bar into two separate top-level windows; leaving it makes
    // both child widgets of the dialog again.
    VideoCellWidget* cell = m_ui->videoWidget;
    QWidget* bar = m_ui->controlWidget;
    if (bChecked) {
        // The screen that holds the dialog, for the cell as for the bar.
        QScreen* screen = this->screen();
        const QRect area = screen != nullptr ? screen->geometry() : QRect(0, 0, 1920, 1080);
        // setWindowFlags hides the widget, so each flag change here needs a show call after it.
        cell->setWindowFlags(kFullScreenCellFlags);
        cell->showFullScreen();
        cell->setGeometry(area.x(), area.y(), area.width(), area.height() + 1);
        setMouseTracking(true);
        cell->setMouseTrackingEnabled(true);
        bar->setWindowFlags(kFullScreenBarFlags);
        // The bar belongs to the full-screen cell, so window managers keep it above the cell.
        bar->winId();
        // windowHandle() is null until a native window exists, which the winId() call has just
        // forced.
        if (bar->windowHandle() != nullptr) {
            bar->windowHandle()->setTransientParent(cell->windowHandle());
        }
        // Along the bottom edge: on a screen 1080 high at y 0, a bar of 60 starts at y 1020.
        bar->setGeometry(area.x(), area.y() + area.height() - bar->height(), area.width(),
                         bar->height());
        bar->show();
        bar->raise();
        m_controlTimer.start(kControlHideMs);
    } else {
        // The bar's window is taken off the screen and out of the cell's family before both go
        // back into the dialog; otherwise the window manager keeps it as a window of its own.
        bar->hide();
        if (bar->windowHandle() != nullptr) {
            bar->windowHandle()->setTransientParent(nullptr);
        }
        cell->setWindowFlags(kEmbeddedFlags);
        bar->setWindowFlags(kEmbeddedFlags);
        cell->showNormal();
        bar->show();
        // A window manager still busy with the full-screen windows may unmap them or move them
        // to the root after they are children again.
        KXKeepChildWindowInPlace(cell);
        KXKeepChildWindowInPlace(bar);
        m_controlTimer.stop();
        setMouseTracking(false);
        cell->setMouseTrackingEnabled(false);
        // The geometries were set by hand for full screen, so the layout has to place both widgets
        // anew.
        if (layout() != nullptr) {
            layout()->invalidate();
            layout()->activate();
        }
    }
}

void MessageCheckRecordDialog::slotControlTimeOver() {
    m_ui->controlWidget->hide();
    m_controlTimer.stop();
}

// Called from eventFilter while the full-screen button is checked; true means that the event is
// used up.
bool MessageCheckRecordDialog::handleFullScreenEvent(QObject* watched, QEvent* event) {
    VideoCellWidget* cell = m_ui->videoWidget;
    QWidget* bar = m_ui->controlWidget;
    if (event->type() == QEvent::KeyPress && (watched == cell || watched == bar) &&
        static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
        // Called directly because setChecked() does not emit clicked(); the button is then brought
        // in line.
        slotFullScreen(false);
        m_ui->btnFullScreen->setChecked(false);
        return true;
    }
    if (event->type() == QEvent::MouseMove && watched == cell) {
        const int y = static_cast<QMouseEvent*>(event)->pos().y();
        // With a cell 1081 high and a bar of 60, moves down to y 1021 just restart the hide
        // countdown. Lower ones bring the bar up and stop the countdown, so it stays while the
        // pointer is there.
        if (y <= cell->height() - bar->height()) {
            m_controlTimer.start(kControlHideMs);
            return false;
        }
        bar->show();
        bar->raise();
        m_controlTimer.stop();
        return true;
    }
    return false;
}

bool MessageCheckRecordDialog::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_ui->playerSlider && event->type() == QEvent::MouseMove &&
        m_ui->btnPlay->isChecked()) {
        auto* move = static_cast<QMouseEvent*>(event);
        // Avoids a division by zero for a slider that has no width yet.
        const int width = qMax(1, m_ui->playerSlider->width());
        // With a width of 300 and a maximum of 60, x 150 gives second 30, shown as 00:00:30. That
        // is the offset in the window, not the time of day.
        const int s =
            qRound(static_cast<double>(move->pos().x()) / width * m_ui->playerSlider->maximum());
        QToolTip::showText(move->globalPos(),
                           QTime(0, 0).addSecs(s).toString(QStringLiteral("HH:mm:ss")));
    }
    // A chooser closes like a menu once the user activates another window.
    if (event->type() == QEvent::WindowDeactivate &&
        (watched == m_storageChooser || watched == m_unionChooser)) {
        static_cast<QWidget*>(watched)->hide();
    }
    if (m_ui->btnFullScreen->isChecked() && handleFullScreenEvent(watched, event)) {
        return true;
    }
    // The window manager may answer a request about the bar's or the cell's full-screen window
    // after both went back into the dialog, and then moves that window where its frame had it:
    // the bar came back at the dialog's top-left corner, a screen wide, with its buttons off the
    // screen. Only the window system moves them on its own, so such a move is undone.
    if (!m_ui->btnFullScreen->isChecked() && event->spontaneous() &&
        (event->type() == QEvent::Move || event->type() == QEvent::Resize) &&
        (watched == m_ui->videoWidget || watched == m_ui->controlWidget)) {
        // Queued, so that the unwanted move or resize is fully handled before the layout puts the
        // widget back.
        QMetaObject::invokeMethod(this, &MessageCheckRecordDialog::relayoutEmbedded,
                                  Qt::QueuedConnection);
    }
    return KXBaseDialog::eventFilter(watched, event);
}

void MessageCheckRecordDialog::relayoutEmbedded() {
    // Checked again because this runs later from the event loop, and the user may have entered
    // full screen in the meantime.
    if (m_ui->btnFullScreen->isChecked() || layout() == nullptr) {
        return;
    }
    // A layout that believes it is up to date does nothing on activate(), so it is marked dirty
    // first.
    layout()->invalidate();
    layout()->activate();
}

void MessageCheckRecordDialog::mousePressEvent(QMouseEvent* event) {
    // The dialog is frameless and has no system title bar to drag, so presses are handed on
    // together with the title widget.
    startNativeWindowMove(this, m_ui->titleWidget, event, winId());
}
