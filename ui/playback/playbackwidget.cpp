// The core's headers come before Qt's, whose keyword macros would rename fields of theirs.
#include "comm/server/kxwzorvarecords.h"
#include "core/app/zorvaapp.h"
#include "core/playback/zorvaplaybackcontext.h"
#include "core/store/zorvadevicelistcontext.h"
#include "core/store/zorvawindowconfig.h"
#include "records/ipcdevice.h"
#include "net/cloudstorage/zorvacloudstorageindexcache.h"
#include "util/queue/kxwmsgqueue.h"

#include "ui/playback/playbackwidget.h"

#include <QDate>
#include <QDateTime>
#include <QHideEvent>
#include <QLocale>
#include <QRadioButton>
#include <QSignalBlocker>
#include <QTimer>
#include <QTreeView>
#include <QResizeEvent>
#include <QShowEvent>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "ui/account/insufficientbalancewarningwidget.h"
#include "ui/account/zorvastringconstant.h"
#include "ui/app/zorvaappglobals.h"
#include "ui/devicetree/zorvadevicemanager.h"
#include "ui/devicetree/zorvadevicetreewidget.h"
#include "ui/devicetree/zorvaplaybackdevice.h"
#include "ui/kit/kxfisheyecontroldialog.h"
#include "ui/kit/kxlistselectdialog.h"
#include "ui/kit/kxtimelinedevicerow.h"
#include "ui/kit/kxtimelinewidget.h"
#include "ui/kit/zorvaprogressdialog.h"
#include "ui/playback/playbackcloudstoragemodel.h"
#include "ui/videowall/videopagewidget.h"
#include "ui/videowall/zorvawindowcontroller.h"
#include "ui_playbackwidget.h"

namespace {

// Pages of videoAreaStackedWidget. The constructor appends the arrears page behind what the form
// defines, so these numbers depend on the form bringing exactly one page of its own.
constexpr int kVideoPage = 0;
constexpr int kArrearsPage = 1;
// Pages of cloudStatusStackedWidget.
constexpr int kCloudEmptyPage = 1;
// Event-type bits of the first filter word.
constexpr int32_t kTimingBit = 1;
constexpr int32_t kMotionBit = 2;
// Shown types of the timeline.
constexpr int kShowTiming = 1;
constexpr int kShowMotion = 2;
// Used when both type boxes are checked. The shown types go to the timeline's sections and its
// filter; they are a separate scale from the event bits above, although the numbers 1 and 2 occur
// in both.
constexpr int kShowBoth = 3;
// A cell that failed, and the window index that addresses every window.
constexpr int kCellFailed = 4;
// Passed to SetWindowDevice in place of a single window, and also the exclusive upper bound when a
// window found for a failed device is checked.
constexpr int kAllWindows = 64;
// The search reply form whose one message answers for every device.
constexpr int32_t kSearchVideoVer3 = 3;
// The size below which a recording's size is not given.
constexpr qint64 kSpanWeight = 65536;
constexpr int kResultTextSize = 512;
constexpr double kWideRatio = 16.0 / 9.0;

// Window states of the wall controller.
constexpr int kStatusIdle = 0;
constexpr int kStatusOpening = 1;
constexpr int kStatusPlaying = 2;
constexpr int kStatusPaused = 3;
constexpr int kStatusFinished = 4;
constexpr int kStatusFailed = 5;
// Arrives for a reached play limit and also after the page itself stops a window at the end of its
// day; m_stoppedAtDayEnd tells the two apart.
constexpr int kStatusLimit = 6;
// The finish reason of a day whose recordings have all been played.
constexpr int kReasonDayPlayed = 54;
// Recording states of a window: ended (with its result) and running.
constexpr int kRecordEnded = 0;
constexpr int kRecordRunning = 1;
// End results whose file holds the recording: saved, and saved up to a full disk.
constexpr int kRecordSaved = 0;
constexpr int kRecordSavedDiskFull = 3;
// The windows whose devices make the stop button useful, and the cells the record button
// looks at for a recording elsewhere.
constexpr uint kFirstPageWindows = 16;
constexpr uint kRecordScanWindows = 25;
constexpr int kJumpSeconds = 30;
// A recording whose player writes no new second of video this long (at normal speed) has stopped
// receiving pictures (its file stays empty or stops growing while the button says it records):
// it is ended as failed.
constexpr int kRecordWatchMs = 15000;
constexpr int kUnmutedVolume = 10;
constexpr int kPlayStateNone = 0;
constexpr int kPlayStatePlaying = 1;
constexpr int kPlayStatePaused = 2;
// The channel filter of a cloud recording under the human-detection filter.
constexpr int kHumanDetectionChannel = 21;

// Speeds of cloud and distributed storage, slowest first.
constexpr std::pair<int, int> kCloudSpeeds[] = {{1, 16}, {1, 8}, {1, 4}, {1, 2}, {1, 1},
                                                {2, 1},  {4, 1}, {8, 1}, {16, 1}};

// How a failed window shows its finish reason: the cell status, whether the reason's text goes
// on the cell, and the retry button (the text's failure flag unless fixed).
enum class RetryButton { FromText, Off, On };
// One row of the lookup used by showFailure. The reason is the key, the other fields say what the
// cell shows for it.
struct FailureLook {
    int reason;
    int cellStatus;
    bool showText;
    RetryButton retry;
};
// Searched from the top, and the first row with the reason wins, so a reason belongs in one row.
// Reasons that are not listed take kOtherFailure: their text and a retry button.
constexpr FailureLook kFailureLooks[] = {
    {8, VideoCellWidget::StatusNoRecord, false, RetryButton::FromText},
    {29, VideoCellWidget::StatusFailed, true, RetryButton::Off},
    {30, VideoCellWidget::StatusPasswordChanged, false, RetryButton::FromText},
    {31, VideoCellWidget::StatusPasswordNeeded, false, RetryButton::FromText},
    {kReasonDayPlayed, VideoCellWidget::StatusFailed, true, RetryButton::FromText},
    {62, VideoCellWidget::StatusTimeLimit, true, RetryButton::On},
};
// The reason here is a filler: this row is reached by falling off the end of the table, not by
// comparing.
constexpr FailureLook kOtherFailure = {-1, VideoCellWidget::StatusFailed, true, RetryButton::On};

const char kSpeedIcon[] = ":/ZorvaUtility/Resources/%1speed_%2.png";
const char kSpeedListStyle[] =
    "QTreeWidget{border: none; margin-left: -8px; margin-bottom: -20px; color: #76787A;}"
    "QTreeView::item{height: 30px;}"
    "QScrollBar:vertical{background: white; width: 10px; margin: 0px;}"
    "QScrollBar::handle:vertical{background: rgb(195, 195, 195); min-height: 20px;"
    " border-radius: 3px;}"
    "QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical{height: 0px;}"
    "QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical{background: none;}";

// The value becomes part of the file name, so it must be spelled as the resources are: "0.5" with
// "hover" gives :/ZorvaUtility/Resources/0.5speed_hover.png. PlaybackSpeedOption::make produces
// that spelling.
QString speedIcon(const QString& value, const char* state) {
    return QString::fromLatin1(kSpeedIcon).arg(value, QLatin1String(state));
}

// A row of the speed list: the speed's icons as the radio indicator, the label only as a tip.
QString speedRowStyle(const QString& value) {
    // The four paths go into one arg() call, which fills the places in a single pass; chained
    // calls would look for place marks again in text already inserted.
    return QStringLiteral(
               "QRadioButton{color: transparent;}"
               "QRadioButton::indicator{width: 28px; height: 24px;}"
               "QRadioButton::indicator:unchecked{image: url(%1);}"
               "QRadioButton::indicator:unchecked:hover{image: url(%2);}"
               "QRadioButton::indicator:unchecked:pressed{image: url(%3);}"
               "QRadioButton::indicator:checked{image: url(%4);}")
        .arg(speedIcon(value, "normal"), speedIcon(value, "hover"), speedIcon(value, "press"),
             speedIcon(value, "active"));
}

const char kBusySprite[] = ":/ZorvaUtility/Resources/Toast_Loading_frame_by_frame.png";
const char kLoadingMovie[] = ":/ZorvaUtility/Resources/Loading.gif";

ZorvaAppContext* appContext() {
    return ZorvaAppGlobals::instance()->appContext();
}

// Can be null, which the callers below test for; a search without it is reported as failed with
// -1.
ZorvaPlaybackContext* playbackContext() {
    return ZorvaAppGetPlaybackContext(appContext());
}

bool isCloudAccount() {
    return ZorvaAppIsCloudAccount(appContext()) != 0;
}

// The UI text of a key (QObject::tr would shadow a plain name inside the class).
QString keyText(const char* key) {
    return ZorvaStringConstant::tr(key);
}

// The third version the server lists for "searchVideo" of its module "playback".
int searchVideoVersion() {
    // 0 covers a missing module entry and one with fewer than three versions. slotSearchRecord
    // compares the result with 3 alone, so 0 selects the form with one reply per device, as every
    // other value does.
    const KXWZorvaModuleSpec_s* spec = ZorvaAppGetPlatformModuleSpec(appContext());
    if (spec == nullptr || spec->iSearchVideoCount < 3) {
        return 0;
    }
    return spec->aiSearchVideo[2];
}

// Whether the account holds the menu right: every right without client permissions.
bool hasRight(bool restricted, const char* name) {
    return !restricted || ZorvaAppHasUserMenu(appContext(), name) == 0;
}

}  // namespace

// The label is what the user reads, the value is what names the icon files. 1 and 2 give "1/2x"
// and "0.5", 1 and 16 give "1/16x" and "0.0625", 16 and 1 give "16x" and "16". The shortest form
// avoids trailing zeros that would not match a file. The denominator must not be 0; buildSpeeds
// drops such pairs before they get here.
PlaybackSpeedOption PlaybackSpeedOption::make(int numerator, int denominator) {
    PlaybackSpeedOption option;
    option.numerator = numerator;
    option.denominator = denominator;
    option.label = denominator != 1 ? QStringLiteral("%1/%2x").arg(numerator).arg(denominator)
                                    : QStringLiteral("%1x").arg(numerator);
    // The division is done in floating point; as integers 1 / 2 would give 0 and the speeds below
    // normal would share one icon name.
    option.value = QString::number(static_cast<double>(numerator) / denominator, 'g',
                                   QLocale::FloatingPointShortest);
    return option;
}

PlaybackWidget::PlaybackWidget(QWidget* parent)
    : PlayAbstractWidget(parent), ui(std::make_unique<Ui::PlaybackWidget>()) {
    // The base makes a frameless window of its host; the page lives inside the main window.
    setWindowFlags(Qt::Widget);
    ui->setupUi(this);
    // The arrears notice has no parent argument, so the form cannot make it; it is the stacked
    // widget's second page.
    m_warningWidget = new InsufficientBalanceWarningWidget();
    m_warningWidget->setObjectName(QStringLiteral("insufficientBalanceWarningPage"));
    ui->videoAreaStackedWidget->addWidget(m_warningWidget);
    ui->videoAreaStackedWidget->setCurrentIndex(kVideoPage);

    // Has no parent: the unique_ptr owns it. Its filter lets eventFilter mirror the popup's
    // visibility in the checked state of btnMultiSpeedSel, however the popup gets closed.
    m_speedPopup = std::make_unique<KXListSelectDialog>(kSpeedPopupWidth, kSpeedPopupHeight);
    m_speedPopup->setObjectName(QStringLiteral("speedListDialog"));
    m_speedPopup->setListStyleSheet(QString::fromLatin1(kSpeedListStyle));
    m_speedPopup->hide();
    m_speedPopup->installEventFilter(this);

    initLoadingMovie(QString::fromLatin1(kLoadingMovie));
    const QString busyText = QStringLiteral("正在查询...");
    m_busyDialog = new ZorvaProgressDialog(this, QString::fromLatin1(kBusySprite), 16, busyText,
                                           busyText.length() - 2, 12);
    m_busyDialog->hide();

    // Made inside the widget whose layout holds it: a page of 64 cells made elsewhere and moved
    // there by the layout would have its whole tree styled again.
    m_videoPage = new VideoPageWidget(ui->playWidget);
    m_videoPage->setObjectName(QStringLiteral("videoPageWidget"));
    m_videoPage->setCellsDraggable(true);
    ui->playVLayout->insertWidget(0, m_videoPage);
    setVideoPage(m_videoPage);
    m_videoPage->installEventFilter(this);
    setWindowController(ZorvaAppGlobals::instance()->playbackController());

    // Needs the speed popup and the video page, since it resets the texts of the first and the
    // zoom mode of the second; that is why it waits until both exist.
    resetSpeedControls();
    // Nothing on this page shows the fisheye popup; it is made and watched all the same, so that
    // a fisheye view can never stay on after it closes.
    m_fishEyeDialog = new KXFishEyeControlDialog(m_videoPage, 1);
    m_fishEyeDialog->setObjectName(QStringLiteral("fishEyeControlDialog"));
    m_fishEyeDialog->hide();
    m_fishEyeDialog->installEventFilter(this);
    ui->deviceTreeWidget->setTreeMode(kTreeModeDeviceStorage);
    // Reads the focused window through the video page and its state through the controller, so
    // both were set further up.
    updateFeatureButtons();

    connect(ui->btnRecordType, &QAbstractButton::clicked, this, &PlaybackWidget::slotSearchRecord);
    // Queued, so the error texts are written after the search reply's handler has returned and the
    // windows it assigned can be looked up by device. Emitted directly, the texts would go on in
    // the middle of that handler.
    connect(this, &PlaybackWidget::signalUpdateErrorMsgOnCell, this,
            &PlaybackWidget::slotUpdateErrorMsgOnCell, Qt::QueuedConnection);
    connect(ui->deviceTreeWidget, &ZorvaDeviceTreeWidget::signalClickDevice, this,
            &PlaybackWidget::slotChangeFocusCell);
    connect(ui->playTimeWidget, &PlaybackTimeWidget::signalTimelineSeekTo, this,
            &PlaybackWidget::slotTimelineSeekTo);
    connect(ui->playTimeWidget, &PlaybackTimeWidget::signalCurrentSelectTimeline, this,
            &PlaybackWidget::slotChangeFocusCell);
    connect(ui->btnPlay, &QAbstractButton::clicked, this, &PlaybackWidget::slotBtnPlayClicked);
    connect(ui->btnStop, &QAbstractButton::clicked, this, &PlaybackWidget::slotBtnStopClicked);
    connect(ui->btn30sFastForward, &QAbstractButton::clicked, this,
            &PlaybackWidget::slotBtn30sFastForwardClicked);
    connect(ui->btnMultiSpeed, &QAbstractButton::clicked, this,
            &PlaybackWidget::slotBtnMultiSpeedClicked);
    connect(ui->btnMultiSpeedSel, &QAbstractButton::clicked, this,
            &PlaybackWidget::slotBtnMultiSpeedClicked);
    connect(ui->btnZoom, &QAbstractButton::clicked, this, &PlaybackWidget::slotBtnZoomClicked);
    connect(ui->btnScreenShot, &QAbstractButton::clicked, this,
            &PlaybackWidget::slotBtnScreenShotClicked);
    connect(ui->btnRecord, &QAbstractButton::clicked, this, &PlaybackWidget::slotBtnRecordClicked);
    connect(ui->btnMute, &QAbstractButton::clicked, this, &PlaybackWidget::slotBtnMuteClicked);
    connect(ui->btnEdit, &QAbstractButton::clicked, this, &PlaybackWidget::slotBtnEditClicked);
    // toggled also fires when code changes the check, and for the button that loses it.
    // slotChangeRecordType therefore tests the new state and asks sender() which button it was,
    // which works because it is reached through these signals.
    connect(ui->btnSDRecord, &QAbstractButton::toggled, this,
            &PlaybackWidget::slotChangeRecordType);
    connect(ui->btnCloudRecord, &QAbstractButton::toggled, this,
            &PlaybackWidget::slotChangeRecordType);
    connect(ui->playControlWidget, &PlaybackPlayControlWidget::signalSliderMoved, this,
            &PlaybackWidget::slotPlaySliderMoved);
    connect(ui->btnBatchEdit, &QAbstractButton::clicked, this,
            &PlaybackWidget::slotBtnBatchEditClicked);
    connect(ui->btnComplete, &QAbstractButton::clicked, this,
            &PlaybackWidget::slotBtnCompleteClicked);
    connect(ui->btnDownloadRecord, &QAbstractButton::clicked, this,
            &PlaybackWidget::slotBtnDownloadRecordClicked);
    connect(ui->btnDeleteRecord, &QAbstractButton::clicked, this,
            &PlaybackWidget::slotBtnDeleteRecordClicked);
    connect(ui->btnSelectAllRecord, &QAbstractButton::clicked, this,
            &PlaybackWidget::slotBtnSelectAllRecordClicked);
    connect(ui->btnExpand, &QAbstractButton::toggled, this, &PlaybackWidget::slotBtnExpandClicked);
    connect(ui->timeIndicatorWidget, &PlaybackTimeIndicatorWidget::signalSetRecordCheckedInHour,
            this, &PlaybackWidget::slotSetRecordCheckedInHour);
    connect(ui->humanDetectionChkBox, &QAbstractButton::clicked, this,
            &PlaybackWidget::slotHumanDetectionClicked);
    connect(ui->calendarWidget, &KXDateSelectWidget::signalCalendarMonthChanged, this,
            &PlaybackWidget::slotCalendarMonthChanged);
    // Queued, so that the cells are rearranged once the code that closed windows has finished, not
    // while it is still tidying its rows and buttons.
    connect(this, &PlaybackWidget::signalRearrange, this, &PlaybackWidget::slotRearrange,
            Qt::QueuedConnection);
    ZorvaDeviceManager* manager = ZorvaAppGlobals::instance()->deviceManager();
    connect(manager, &ZorvaDeviceManager::signalCurProjectChanged, this,
            &PlaybackWidget::slotCurProjectChanged);
    connect(manager, &ZorvaDeviceManager::signalGetProjectServiceStatus, this,
            &PlaybackWidget::slotGetProjectServiceStatus);
    // SLOT() names are text that the compiler does not check: after a change to a slot's name or
    // parameter types this still builds, but the replies no longer reach the slot. The same holds
    // for the other connectResponseSlot calls in this page.
    ZorvaAppGlobals::instance()->connectResponseSlot(
        0, this, SLOT(slotGetThumbResult(int, int, int, qlonglong)));
    ZorvaAppGlobals::instance()->connectResponseSlot(
        0, this, SLOT(slotDownloadProgress(int, int, int, qlonglong)));
    connect(m_speedPopup.get(), &KXListSelectDialog::signalBtnListClicked, this,
            &PlaybackWidget::slotSelectSpeed);
    connect(m_fishEyeDialog, &KXFishEyeControlDialog::signalFishEyeModeChanged, this,
            &PlaybackWidget::slotFishEyeModeChanged);
    m_cloudModel = new PlaybackCloudStorageModel(ui->cloudStorageTreeView);
    ui->cloudStorageTreeView->setModel(m_cloudModel);
    ui->cloudStorageTreeView->setUniformRowHeights(true);
    ui->cloudStorageTreeView->setDropIndicatorShown(false);
    ui->cloudStorageTreeView->installEventFilter(this);
    initCloudEventList();
    ui->playControlWidget->hide();
    ui->calendarWidget->setCalendarDelegate(this);

    setPlayLimitTimerCount(kMaxSearchDevices);
    createPlayLimitTimers();

    m_recordWatchMs = kRecordWatchMs;
    m_recordWatch = new QTimer(this);
    // Single shot: each second that is newly written starts it over through watchRecord, so it
    // fires only when a whole period passes without one.
    m_recordWatch->setSingleShot(true);
    connect(m_recordWatch, &QTimer::timeout, this, &PlaybackWidget::recordWroteNothing);
}

PlaybackWidget::~PlaybackWidget() {
    // The calendar outlives nothing of ours, but it must not ask a page being destroyed.
    ui->calendarWidget->setCalendarDelegate(nullptr);
    // The popups' last events must not reach a page that is half gone.
    m_speedPopup->removeEventFilter(this);
    // Without this the dialog, a child of the video page, would still send its hide or close event
    // through eventFilter while the widgets that handler uses are being destroyed.
    m_fishEyeDialog->removeEventFilter(this);
}

// ---- public operations ----

void PlaybackWidget::resetSearch(bool bToday) {
    // Cleared ahead of the stop, so that window reports arriving while the windows close no longer
    // change the play state of a cloud record.
    m_cloudRecordPlaying = false;
    slotBtnStopClicked();
    QStringList checked;
    // The identifiers are copied into a list of their own before anything is unchecked, because
    // unchecking changes the very set that is being read here.
    KXArrayList<ZorvaPlaybackDevice_s>* devices = ui->deviceTreeWidget->getCheckedPlaybackDevices();
    for (int i = 0; devices != nullptr && i < devices->GetCount(); ++i) {
        checked << QString::fromUtf8(devices->Get(i)->DeviceID);
    }
    ui->deviceTreeWidget->setDevicesChecked(checked, false);
    ui->motionChkBox->setChecked(true);
    ui->timingChkBox->setChecked(true);
    // A change of project goes back to today. A change of storage passes false and keeps the
    // chosen day, so the same day can be looked up in the other storage.
    if (bToday) {
        const QDate today = QDate::currentDate();
        ui->calendarWidget->setDate(today.year(), today.month(), today.day());
    }
}

// Tells whether the reason counts as a failure according to the failure flag, not whether a text
// was found. showFailure uses it as the retry button's default.
bool PlaybackWidget::hasPlayStatusText(int iReason, int iCode) {
    ZorvaWindowResultText text;
    ZorvaWindowController::GetFinishReasonText(iReason, iCode, &text);
    return text.failure != 0;
}

QString PlaybackWidget::playStatusText(int iReason, int iCode) {
    ZorvaWindowResultText text;
    ZorvaWindowController::GetFinishReasonText(iReason, iCode, &text);
    // The last byte is overwritten so that a text filling the whole array still ends; at worst its
    // last character is cut.
    text.text[sizeof(text.text) - 1] = '\0';
    return QString::fromUtf8(text.text);
}

// Answers for a single day. Cloud storage is asked about the first checked device alone, in
// keeping with the tree's single choice there; device storage answers yes when at least one of the
// checked devices has a recording. Nothing checked means no.
bool PlaybackWidget::queryRecordDays(int year, int month, int day) {
    ZorvaPlaybackID ids[kMaxSearchDevices];
    const int count = checkedIds(ids, kMaxSearchDevices);
    if (count == 0) {
        return false;
    }
    const QDate date(year, month, day);
    if (ui->btnCloudRecord->isChecked()) {
        ZorvaCloudStorageIndexCache* cache = ZorvaAppGetCloudStorageIndexCache(appContext());
        return cache != nullptr &&
               cache->HasDay(ids[0].videoDevId,
                             date.toString(QStringLiteral("yyyyMMdd")).toLatin1().constData()) != 0;
    }
    ZorvaPlaybackContext* playback = playbackContext();
    return playback != nullptr && playback->HasRecordOnDayAny(dayStart(date), ids, count);
}

// Local midnight in seconds since the epoch. For the end of a day callers take this of the
// following date and do not add 86400, because a day with a clock change lasts 82800 or 90000
// seconds where clocks move by an hour.
qint64 PlaybackWidget::dayStart(const QDate& date) {
    return QDateTime(date, QTime(0, 0), Qt::LocalTime).toSecsSinceEpoch();
}

// Builds a filter for everything but timed recording from the types that the day holds. A first
// word of 5 becomes 4 and one of 3 becomes 2. A word of 1 would become 0, so it is replaced by the
// motion bit, 2. A first word of 0 stays 0. The other words are copied unchanged, and both arrays
// must hold ZORVA_EVENT_TYPE_WORDS entries.
void PlaybackWidget::motionFilter(const int32_t* dayMask, int32_t* filter) {
    std::memcpy(filter, dayMask, sizeof(int32_t) * ZORVA_EVENT_TYPE_WORDS);
    filter[0] &= ~kTimingBit;
    if (filter[0] == 0 && dayMask[0] != 0) {
        filter[0] = kMotionBit;
    }
}

// A size of 0 or less counts as not given, and the length stands in for it at 65536 per second: a
// recording of 10 seconds gets 655360. Start and end are therefore expected in seconds;
// milliseconds would make the result a thousand times too large.
qint64 PlaybackWidget::sectionWeight(qint64 size, qint64 start, qint64 end) {
    return size >= 1 ? size : (end - start) * kSpanWeight;
}

int PlaybackWidget::distributedSectionType(uint32_t eventWord, bool timingOnly) {
    if (timingOnly) {
        return (eventWord & static_cast<uint32_t>(kMotionBit)) != 0 ? 1 : 2;
    }
    return eventWord == static_cast<uint32_t>(kMotionBit) ? 1 : 2;
}

// ---- storage modes ----

void PlaybackWidget::slotChangeRecordType(bool bChecked) {
    // One click toggles two buttons. Acting on the one being unchecked as well would run a second
    // switch for the same click.
    if (!bChecked) {
        return;
    }
    if (sender() == ui->btnSDRecord) {
        switchToDeviceStorage();
    } else if (sender() == ui->btnCloudRecord) {
        switchToCloudStorage();
    }
}

void PlaybackWidget::switchToDeviceStorage() {
    // Windows, rows and checked devices belong to the storage being left, so they go before the
    // tree changes its mode; the chosen date stays. The stop inside also enables the query
    // controls again.
    resetSearch(false);
    ui->recordTypeStackedWidget->setCurrentIndex(kDeviceRecordPage);
    ui->recordTypeStackedWidget->setFixedHeight(kRecordAreaHeight);
    ui->btnSDRecord->setVisible(true);
    // Matters when the switch is not started by this button. When it already has the check nothing
    // is emitted, so the call does not lead back into this method through toggled.
    ui->btnSDRecord->setChecked(true);
    ui->recordTypeSel->show();
    ui->recordTypeTitle->show();
    ui->playControlWidget->hide();
    ui->deviceTreeWidget->setTreeMode(kTreeModeDeviceStorage);
    // The tree admits a mode's rows only when it loads; without a reload the rows that the
    // single choice hid would stay hidden.
    ZorvaAppGlobals::instance()->deviceManager()->reloadRegionList();
}

void PlaybackWidget::switchToCloudStorage() {
    resetSearch(false);
    ui->btnCloudRecord->setChecked(true);
    ui->recordTypeStackedWidget->setFixedHeight(kRecordAreaHeight);
    // Cloud accounts get the event list and lose the type filter, which does not apply to it.
    // Other accounts reach distributed storage through the same button; that one shows its results
    // on the timeline, so it keeps the page and the type boxes of device storage.
    if (isCloudAccount()) {
        ui->recordTypeStackedWidget->setCurrentIndex(kCloudRecordPage);
        ui->btnExpand->setChecked(true);
        ui->btnExpand->setToolTip(keyText("ZORVAAPP_CLOUD_STORAGE_UNFOLD"));
        ui->recordTypeSel->hide();
        ui->recordTypeTitle->hide();
    } else {
        ui->recordTypeStackedWidget->setCurrentIndex(kDeviceRecordPage);
        ui->recordTypeSel->show();
        ui->recordTypeTitle->show();
    }
    ui->playControlWidget->hide();
    // Both searches behind this button look at the first checked device alone, so the tree allows
    // just one.
    ui->deviceTreeWidget->setTreeMode(kTreeModeSingleChoice);
    ZorvaAppGlobals::instance()->deviceManager()->reloadRegionList();
}

void PlaybackWidget::showEvent(QShowEvent* event) {
    ui->btnCloudRecord->setText(isCloudAccount() ? keyText("ZORVAAPP_CLOUD_STORAGE")
                                                 : keyText("ZORVAAPP_DISTRIBUTED_STORAGE"));
    // Results that were left on the page when it was hidden survive its return. Without results
    // the current mode is set up afresh, which also unchecks the devices and reloads the tree.
    if (!m_resultsShown) {
        if (ui->btnSDRecord->isChecked()) {
            switchToDeviceStorage();
        } else {
            switchToCloudStorage();
        }
    }
    // The loading picture covers the page while the base class handles the show event and goes
    // away straight after.
    showLoading(false);
    PlayAbstractWidget::showEvent(event);
    hideLoading();
}

void PlaybackWidget::hideEvent(QHideEvent* event) {
    PlayAbstractWidget::hideEvent(event);
    // A visible parent means that the user moved to another page of the window. If the parent is
    // hidden too, the windows are left as they are. With results the players stop but keep their
    // devices, so that showEvent finds something to go on with; without results the page goes
    // through the full stop.
    if (parentWidget() != nullptr && parentWidget()->isVisible()) {
        if (m_resultsShown) {
            if (ZorvaWindowController* controller = windowController()) {
                controller->StopPlaybackAll();
            }
        } else {
            slotBtnStopClicked();
        }
    }
    // Done on each of the ways above: a limit timer left running would put its notice on a page
    // that nobody sees.
    for (int w = 0; w < kMaxSearchDevices; ++w) {
        if (QTimer* timer = playLimitTimer(w)) {
            timer->stop();
        }
    }
}

void PlaybackWidget::resizeEvent(QResizeEvent* event) {
    PlayAbstractWidget::resizeEvent(event);
    // The overlay is in no layout, so its size has to follow the page by hand. showBusy sets it
    // once more for the case that no resize came before.
    m_busyDialog->setGeometry(0, 0, width(), height());
}

bool PlaybackWidget::eventFilter(QObject* watched, QEvent* event) {
    const QEvent::Type type = event->type();
    // Leaves fisheye mode when the dialog goes away, whether it was hidden or closed. Returning
    // true consumes the event, so the dialog's own handler does not receive it.
    if (watched == m_fishEyeDialog && (type == QEvent::Hide || type == QEvent::Close)) {
        m_videoPage->setFishEyeMode(false);
        return true;
    }
    if (watched == ui->cloudStorageTreeView && type == QEvent::Resize) {
        layoutCloudColumns(static_cast<QResizeEvent*>(event)->size().width());
    }
    // Keeps the arrow button pressed for as long as the list is open. The event is passed on,
    // since the popup has to handle it as well.
    if (watched == m_speedPopup.get()) {
        if (type == QEvent::Show) {
            ui->btnMultiSpeedSel->setChecked(true);
        } else if (type == QEvent::Hide) {
            ui->btnMultiSpeedSel->setChecked(false);
        }
    }
    return PlayAbstractWidget::eventFilter(watched, event);
}

void PlaybackWidget::updateVisibleWindows() {
    ZorvaWindowController* controller = windowController();
    if (controller == nullptr) {
        return;
    }
    // Every window of a shown page plays, whatever page of the grid is on screen: the
    // recordings of all devices keep one time.
    uint windows[ZORVA_WALL_WINDOWS];
    uint count = 0;
    // A hidden page passes an empty list, so none of the windows counts as visible then.
    if (isVisible()) {
        for (uint w = 0; w < ZORVA_WALL_WINDOWS; ++w) {
            windows[count++] = w;
        }
    }
    // Windows that open again keep the time the results play at; before any window has told
    // one, each opens from its own start rather than from a time of another day.
    controller->SetVisibleWindows(windows, count, resultsTimelineTime());
}

// Gives -1 when there are no results or when the timeline stands outside the results' day. The day
// is taken from m_resultsStart, so the answer does not depend on what the calendar has selected.
qint64 PlaybackWidget::resultsTimelineTime() const {
    if (m_resultsStart <= 0) {
        return -1;
    }
    const QDate day = QDateTime::fromSecsSinceEpoch(m_resultsStart).date();
    const qint64 shown = ui->playTimeWidget->currentTime();
    // Midnight itself is also the timeline's own start when today is searched, so it is not
    // taken for a told time: a window told nothing opens at its first recording of the day,
    // which is no earlier.
    return shown > dayStart(day) && shown < dayStart(day.addDays(1)) ? shown : -1;
}

// Estimates where a window plays before its player has told a time. The timeline's time comes
// first, then the start of the device's earliest recording within the day, then the start of the
// results. It gives -1 when no results are shown.
qint64 PlaybackWidget::assumedPlayTime(uint window) const {
    const qint64 shown = resultsTimelineTime();
    if (shown > 0 || m_resultsStart <= 0) {
        return shown;
    }
    const qint64 dayEnd = dayStart(QDateTime::fromSecsSinceEpoch(m_resultsStart).date().addDays(1));
    KXTimelineDeviceRow row;
    ui->playTimeWidget->getRow(windowDeviceId(window).constData(), row);
    qint64 first = -1;
    // The sections are not assumed to be in order, so the smallest start is kept. One that began
    // before the results start counts from there: with results starting at M, a recording from M -
    // 60 to M + 30 gives M, and one starting at M + 100 gives M + 100.
    for (const KXTimelineSection& section : row.sections) {
        if (section.end < m_resultsStart || section.start >= dayEnd) {
            continue;
        }
        const qint64 from = std::max(section.start, m_resultsStart);
        if (first < 0 || from < first) {
            first = from;
        }
    }
    return first > 0 ? first : m_resultsStart;
}

// ---- busy overlay and query controls ----

void PlaybackWidget::showBusy(bool enablePage) {
    // Passing false locks the whole page, not just the query controls, until endBusy has balanced
    // the last showBusy. Calls are counted because waits can overlap.
    setEnabled(enablePage);
    m_busyDialog->setGeometry(0, 0, width(), height());
    m_busyDialog->showProgress();
    m_busyDialog->raise();
    ++m_busyCount;
}

void PlaybackWidget::endBusy() {
    // After two showBusy calls the first endBusy leaves the count at 1 and the overlay in place.
    // The lower bound of 0 keeps an unmatched call from making a later wait end too early.
    m_busyCount = std::max(0, m_busyCount - 1);
    if (m_busyCount == 0) {
        m_busyDialog->hideProgress();
        setEnabled(true);
    }
}

// Covers the widgets that choose or start a query. A submitted search leaves them disabled while
// its results are shown, and the stop path enables them again; endBusy does not, because it
// handles the page as a whole.
void PlaybackWidget::setQueryControlsEnabled(bool enabled) {
    ui->calendarWidget->setEnabled(enabled);
    ui->deviceTreeWidget->setTreeEnabled(enabled);
    ui->recordTypeSel->setEnabled(enabled);
    ui->btnRecordType->setEnabled(enabled);
    ui->storageTypeSel->setEnabled(enabled);
}

// For a request that was refused on sending. No reply will follow, so the controls must come back
// here. The callers use it before showBusy, so there is no busy count to undo.
void PlaybackWidget::submitFailed(int code) {
    setQueryControlsEnabled(true);
    showErrorCode(code);
}

QString PlaybackWidget::formatErrorText(int code) {
    char text[kResultTextSize] = {};
    ZorvaAppFormatErrorText(appContext(), text, code);
    text[sizeof(text) - 1] = '\0';
    return QString::fromUtf8(text);
}

void PlaybackWidget::showErrorCode(int code) {
    showErrorToast(formatErrorText(code), kToastMs);
}

// ---- the stop path and the service status ----

void PlaybackWidget::slotBtnStopClicked() {
    // Reset first: from here on resultsTimelineTime gives -1, and windows asked about during the
    // close do not take up a time of the old results.
    m_resultsShown = false;
    m_resultsStart = -1;
    // The windows close with their recordings: none is left to watch.
    m_recordWatch->stop();
    m_recordWatchWindow = kNoWindow;
    m_recordWatchPaused = false;
    if (ZorvaWindowController* controller = windowController()) {
        // The speed belongs to the controller and would outlast the closed windows, so the next
        // results would open at it while the button, reset below, says 1x.
        controller->SetPlaySpeed(1, 1);
        controller->CloseAllWindows(1);
    }
    resetSpeedControls();
    m_videoPage->setLayoutIndex(0);
    m_videoPage->setPage(0);
    emit signalRearrange();
    ui->playTimeWidget->clearRows();
    hideLoading();
    // The next devices may offer other speeds.
    m_speeds.clear();
    setQueryControlsEnabled(true);
    resetCloudPanel();
    // Last in the stop path, because it derives the buttons from the state of the windows and has
    // to find them closed and the speed text reset.
    updateFeatureButtons();
}

void PlaybackWidget::slotGetProjectServiceStatus(int serviceOk, int isAdmin) {
    const bool ok = serviceOk != 0;
    // Without a working service the arrears page replaces the video, and the device tree and the
    // query area are locked, so no search can be started. A later good status undoes all of this.
    ui->videoAreaStackedWidget->setCurrentIndex(ok ? kVideoPage : kArrearsPage);
    ui->deviceTreeWidget->setTreeEnabled(ok);
    ui->recordTypeSel->setEnabled(ok);
    ui->recordTypeQuery->setEnabled(ok);
    m_warningWidget->setAdminView(isAdmin != 0);
}

void PlaybackWidget::slotCurProjectChanged(QString strID) {
    (void)strID;
    // Checked devices, rows and windows refer to devices of the previous project, so nothing of
    // them is kept and the date returns to today.
    resetSearch(true);
}

// ---- the record calendar ----

void PlaybackWidget::slotCalendarMonthChanged(int iYear, int iMonth) {
    ZorvaPlaybackContext* playback = playbackContext();
    if (playback != nullptr) {
        // Drops the marks of the earlier query first, so a year answered for other devices cannot
        // be mixed with this one.
        playback->ClearYearResults();
    }
    ZorvaPlaybackID ids[kMaxSearchDevices];
    const int count = checkedIds(ids, kMaxSearchDevices);
    // With no device there is nothing to ask; the redraw alone lets the old marks go.
    if (count == 0) {
        ui->calendarWidget->refreshCalendar();
        return;
    }
    const QDate first(iYear, iMonth, 1);
    const QDate last(iYear, iMonth, first.daysInMonth());
    // Connected before the request goes out, so a quick reply finds its slot.
    ZorvaAppGlobals::instance()->connectResponseSlot(
        0, this, SLOT(slotCalendarSearchYear(int, int, int, qlonglong)));
    int result = -1;
    // The two storages are asked for different spans: the cloud for the first to the last day of
    // the shown month and one device, device storage for the whole year and the checked devices
    // together.
    if (ui->btnCloudRecord->isChecked()) {
        result = ZorvaAppCloudStorageGetEventCalendar(
            appContext(), &m_calendarRequest, ids[0].videoDevId,
            first.toString(QStringLiteral("yyyyMMdd")).toLatin1().constData(),
            last.toString(QStringLiteral("yyyyMMdd")).toLatin1().constData());
    } else if (playback != nullptr) {
        int32_t request = 0;
        // The playback context writes a signed request number while the cloud call writes an
        // unsigned one. The member is unsigned, so this one passes through a local variable.
        result = playback->RequestSearchYear(&request, ids, count, iYear, 1, nullptr);
        m_calendarRequest = static_cast<uint32_t>(request);
    }
    if (result < 0) {
        // Nothing will answer; the calendar keeps the marks it has.
        m_calendarRequest = 0;
    }
}

void PlaybackWidget::slotCalendarSearchYear(int iID, int iParam0, int iParam1, qlonglong llParam) {
    (void)llParam;
    // 0 means that nothing is awaited. Turning the months quickly leaves replies to earlier
    // requests on their way; their numbers no longer match and they are dropped.
    if (m_calendarRequest == 0 || static_cast<uint32_t>(iID) != m_calendarRequest) {
        return;
    }
    m_calendarRequest = 0;
    // A negative first parameter marks a failed query, and the second then carries the code whose
    // text is shown.
    if (iParam0 < 0) {
        showErrorToast(ZorvaAppGlobals::instance()->errorText(iParam1, nullptr, nullptr), kToastMs);
        return;
    }
    ui->calendarWidget->refreshCalendar();
}

// ---- the search ----

qint64 PlaybackWidget::selectedDay() const {
    return dayStart(ui->calendarWidget->selectedDate());
}

// Copies at most max identifiers into the caller's array and returns how many were written;
// entries behind that count are left untouched. A missing list counts as nothing checked.
int PlaybackWidget::checkedIds(ZorvaPlaybackID* ids, int max) {
    KXArrayList<ZorvaPlaybackDevice_s>* devices = ui->deviceTreeWidget->getCheckedPlaybackDevices();
    const int count = devices != nullptr ? std::min<int>(devices->GetCount(), max) : 0;
    for (int i = 0; i < count; ++i) {
        const ZorvaPlaybackDevice_s* device = devices->Get(i);
        ids[i] = ZorvaPlaybackID(device->DeviceID, device->StorageID);
    }
    return count;
}

void PlaybackWidget::slotSearchRecord() {
    KXArrayList<ZorvaPlaybackDevice_s>* devices = ui->deviceTreeWidget->getCheckedPlaybackDevices();
    const int checked = devices != nullptr ? devices->GetCount() : 0;
    // A reply comes for each device actually searched, so the count must not exceed them.
    m_searchCount = std::min(checked, static_cast<int>(kMaxSearchDevices));
    m_classicReplies = 0;
    if (m_searchCount == 0) {
        showToastFor(keyText("PLAYBACK_SELECT_NO_DEVICE"), kToastMs);
        return;
    }
    // Off until a cloud record is opened by playCloudRecord; it decides whether reported times
    // move the cloud list or are tested against the end of the day.
    m_cloudRecordPlaying = false;
    if (ui->btnCloudRecord->isChecked()) {
        if (!isCloudAccount()) {
            searchDistributedStorage();
            return;
        }
        ui->cloudStatusStackedWidget->setCurrentIndex(kCloudEmptyPage);
        const ZorvaPlaybackDevice_s* first = devices->Get(0);
        ZorvaAppGlobals::instance()->connectResponseSlot(
            0, this, SLOT(slotGetServiceInfoResult(int, int, int, qlonglong)));
        const int result =
            ZorvaAppGetCloudStorage(appContext(), &m_serviceRequest, first->DeviceID);
        // A request number of 0 means that none is open, so it is put back when sending fails. The
        // busy overlay comes up after this test, because nothing would take it down again after a
        // failure.
        if (result < 0) {
            m_serviceRequest = 0;
            submitFailed(result);
            return;
        }
        showBusy(false);
        return;
    }
    if (!ui->timingChkBox->isChecked() && !ui->motionChkBox->isChecked()) {
        showToastFor(keyText("PLAYBACK_SELECT_NO_TYPE"), kToastMs);
        return;
    }
    // Clears the whole array, not just the first m_searchCount entries, so that a smaller search
    // leaves no identifiers of a larger one behind.
    for (ZorvaPlaybackID& id : m_searchIds) {
        id.Clear();
    }
    m_searchErrors.clear();
    m_noRecordDevices.clear();
    ui->playTimeWidget->clearRows();
    for (int i = 0; i < m_searchCount; ++i) {
        const ZorvaPlaybackDevice_s* device = devices->Get(i);
        m_searchIds[i] = ZorvaPlaybackID(device->DeviceID, device->StorageID);
        // A recording may lie on a storage device other than the camera, so the details of both
        // are loaded.
        loadDeviceInfo(device->DeviceID);
        loadDeviceInfo(device->StorageID);
    }
    const qint64 day = selectedDay();
    ZorvaPlaybackContext* playback = playbackContext();
    // Decides how the answer will be read: version 3 sends one message for the whole search, other
    // versions one for each device. The slot is connected before the request is sent, so that no
    // reply gets past it.
    if (searchVideoVersion() == kSearchVideoVer3) {
        ZorvaAppGlobals::instance()->connectResponseSlot(
            0, this, SLOT(slotSearchRecordResultVer3(int, int, int, qlonglong)));
    } else {
        ZorvaAppGlobals::instance()->connectResponseSlot(
            0, this, SLOT(slotSearchRecordResult(int, int, int, qlonglong)));
    }
    int32_t request = 0;
    int result = playback != nullptr ? playback->RequestSearch(&request, m_searchIds, m_searchCount,
                                                               day, 1, nullptr)
                                     : -1;
    // The call can succeed and still hand back a negative number in place of a request; that
    // number is then treated as the error code.
    if (result >= 0 && request < 0) {
        result = request;
    }
    if (result < 0) {
        m_searchRequest = 0;
        submitFailed(result);
        return;
    }
    m_searchRequest = request;
    // Two locks with different ends: the overlay goes when the replies are complete, the query
    // controls stay off until the results are stopped.
    setQueryControlsEnabled(false);
    showBusy(false);
}

// Sets which events of device number index the context reports for the day, and returns the
// matching type for the timeline. It has to run before addTimelineRow, which reads the events of
// the same device and day. Callers have made sure that at least one type box is checked.
int PlaybackWidget::applyEventFilter(int index, qint64 day) {
    ZorvaPlaybackContext* playback = playbackContext();
    const ZorvaPlaybackID& id = m_searchIds[index];
    const bool timing = ui->timingChkBox->isChecked();
    const bool motion = ui->motionChkBox->isChecked();
    if (timing && motion) {
        // With both types wanted, a filter left by an earlier search of this device and day has to
        // be removed, or events would still be missing.
        if (playback != nullptr) {
            playback->ClearDayEventFilter(id, day);
        }
        return kShowBoth;
    }
    int32_t filter[ZORVA_EVENT_TYPE_WORDS] = {};
    // Motion stands for every type other than timed recording, so the filter is made from the
    // types that the day really holds. Without a context the mask stays zero and so does the
    // filter.
    if (motion) {
        int32_t mask[ZORVA_EVENT_TYPE_WORDS] = {};
        if (playback != nullptr) {
            playback->GetDayEventTypeMask(id, day, mask, 0);
        }
        motionFilter(mask, filter);
    } else {
        filter[0] = kTimingBit;
    }
    if (playback != nullptr) {
        playback->SetDayEventFilter(filter, id, day);
    }
    return motion ? kShowMotion : kShowTiming;
}

int32_t PlaybackWidget::addTimelineRow(int index, qint64 day) {
    const ZorvaPlaybackID& id = m_searchIds[index];
    const QString deviceId = QString::fromUtf8(id.videoDevId);
    KXArrayList<ZorvaPlaybackEventInfo> events;
    int32_t result = -1;
    if (ZorvaPlaybackContext* playback = playbackContext()) {
        result = playback->GetDayEvents(&events, id, day);
    }
    // The device still gets a row, an empty one. Its name is remembered so that jumps and timeline
    // seeks pass over its window, which has nothing to play.
    if (events.GetCount() == 0) {
        m_noRecordDevices << deviceId;
    }
    KXTimelineDeviceRow row;
    for (int i = 0; i < events.GetCount(); ++i) {
        const ZorvaPlaybackEventInfo* event = events.Get(i);
        KXTimelineSection section;
        section.start = event->startTime;
        section.end = event->endTime;
        // An event carrying both bits, a first word of 3, counts as motion; without the motion bit
        // it is drawn as timed recording, whatever other bits are set.
        section.type = (event->eventTypes[0] & kMotionBit) != 0 ? kShowMotion : kShowTiming;
        section.size = sectionWeight(event->size, event->startTime, event->endTime);
        row.sections.append(section);
    }
    char name[ZORVA_DEVICE_NAME_SIZE] = {};
    if (ZorvaDeviceListContext* list = ZorvaAppGetDeviceListContext(appContext())) {
        list->GetDeviceName(id.videoDevId, name);
    }
    name[sizeof(name) - 1] = '\0';
    // The row shows a shortened name and keeps the full one as its tip. An unknown device leaves
    // the zeroed buffer, so both are empty.
    const QString fullName = QString::fromUtf8(name);
    row.name = KXTimelineWidget::elideName(fullName);
    row.toolTip = fullName;
    row.setDeviceId(id.videoDevId);
    ui->playTimeWidget->addRow(row);
    // The result of reading the events, or -1 without a context. The version 3 handler turns a
    // negative value into an error on the cell; the other handler has its error from the reply
    // itself and does not use this one.
    return result;
}

void PlaybackWidget::slotSearchRecordResult(int iID, int iParam0, int iParam1, qlonglong llParam) {
    (void)llParam;
    if (m_searchRequest == 0 || iID != m_searchRequest) {
        return;
    }
    KXWMsgRecord record{};
    ZorvaAppGlobals::instance()->takeBusMessage(iID, &record.msg);
    // One byte longer than the message's data and filled with zeros, so the identifier ends
    // properly even if it uses all the bytes.
    char device[sizeof(record.data) + 1] = {};
    std::memcpy(device, record.data, sizeof(record.data));
    const QString deviceId = QString::fromUtf8(device);
    // Kept by device and shown later: at this point the windows have not been assigned, so there
    // is no cell to write on.
    if (iParam0 < 0) {
        m_searchErrors.insert(deviceId,
                              ZorvaAppGlobals::instance()->errorText(iParam1, nullptr, nullptr));
    }
    // Failed replies count too; otherwise one failing device would keep the search from completing
    // and the page would stay locked.
    ++m_classicReplies;
    const qint64 day = selectedDay();
    ui->playTimeWidget->setDate(QDateTime::fromSecsSinceEpoch(day));
    int index = 0;
    for (int i = 0; i < m_searchCount; ++i) {
        if (deviceId == QString::fromUtf8(m_searchIds[i].videoDevId)) {
            index = i;
            break;
        }
    }
    // The filter comes first, since the row is built from the events it lets through.
    const int shown = applyEventFilter(index, day);
    addTimelineRow(index, day);
    ui->playTimeWidget->setRecordTypeFilter(shown);
    // With three devices the first two replies just add rows, and the third opens the windows for
    // all. The request number is shared by the replies, so it may be cleared only now; clearing it
    // earlier would drop the rest.
    if (m_classicReplies >= m_searchCount) {
        playSearchResults(m_searchIds, m_searchCount, day);
        emit signalUpdateErrorMsgOnCell();
        m_searchRequest = 0;
        endBusy();
    }
}

void PlaybackWidget::slotSearchRecordResultVer3(int iID, int iParam0, int iParam1,
                                                qlonglong llParam) {
    (void)iParam0;
    (void)iParam1;
    (void)llParam;
    if (m_searchRequest == 0 || iID != m_searchRequest) {
        return;
    }
    // The one message covers the whole search, so the number can be cleared at once and a repeated
    // message is ignored.
    m_searchRequest = 0;
    const qint64 day = selectedDay();
    ui->playTimeWidget->setDate(QDateTime::fromSecsSinceEpoch(day));
    int shown = kShowBoth;
    for (int i = 0; i < m_searchCount; ++i) {
        shown = applyEventFilter(i, day);
        const int32_t result = addTimelineRow(i, day);
        if (result < 0) {
            m_searchErrors.insert(QString::fromUtf8(m_searchIds[i].videoDevId),
                                  formatErrorText(result));
        }
    }
    // The returned type depends on the check boxes and not on the device, so the value left by the
    // last round holds for each row.
    ui->playTimeWidget->setRecordTypeFilter(shown);
    playSearchResults(m_searchIds, m_searchCount, day);
    emit signalUpdateErrorMsgOnCell();
    endBusy();
}

void PlaybackWidget::playSearchResults(const ZorvaPlaybackID* ids, int count, qint64 day) {
    // Set before the windows open, so that the code asking for the results' day during the opening
    // already gets the new one.
    m_resultsShown = true;
    m_resultsStart = day;
    ZorvaWindowConfig config;
    for (int i = 0; i < count; ++i) {
        ZorvaWindowInfo info;
        info.SetDeviceID(ids[i].videoDevId);
        std::snprintf(info.SecondID, sizeof(info.SecondID), "%s", ids[i].storageDevId);
        // The start of the day in seconds: device storage is asked from midnight on. The cloud and
        // distributed openings further down fill the same field with milliseconds.
        info.Value = day;
        info.DataLength = -1;
        // The list position is the window number, so device i of the search goes to window i.
        config.Requested.Append(info, i);
    }
    m_videoPage->setLayoutByWindowCount(count, true);
    m_videoPage->setPage(0);
    ZorvaWindowController* controller = windowController();
    if (controller != nullptr) {
        // The source is chosen before the devices are handed over, since the windows are filled
        // under it. The order is the same in the other two openings.
        controller->SetPlaybackSource(kSourceDevice);
        controller->SetWindowDevice(config, kAllWindows, true);
        const uint focus = controller->GetFocusWindow();
        const char* focusedDevice = controller->GetWindowDeviceID(focus);
        // An unassigned window has no identifier, and the empty string then stands in for the null
        // pointer.
        ui->playTimeWidget->selectRow(focusedDevice != nullptr ? focusedDevice : "");
        controller->SetFocusWindow(focus);
    }
    if (config.Requested.Count > 0) {
        m_videoPage->rearrange(1);
    }
}

void PlaybackWidget::slotUpdateErrorMsgOnCell() {
    ZorvaWindowController* controller = windowController();
    if (controller == nullptr) {
        return;
    }
    // Goes by device and not by position in the search, so a text lands on the window that has the
    // device now. Devices whose window has been closed in the meantime are passed over.
    for (auto it = m_searchErrors.cbegin(); it != m_searchErrors.cend(); ++it) {
        const int window = controller->FindWindowByDeviceID(it.key().toUtf8().constData());
        if (window >= 0 && window < kAllWindows) {
            m_videoPage->setCellStatus(window, kCellFailed, false, it.value());
        }
    }
}

void PlaybackWidget::slotRearrange() {
    m_videoPage->rearrange(0);
}

// ---- distributed storage ----

void PlaybackWidget::searchDistributedStorage() {
    ui->playTimeWidget->clearRows();
    m_noRecordDevices.clear();
    KXArrayList<ZorvaPlaybackDevice_s>* devices = ui->deviceTreeWidget->getCheckedPlaybackDevices();
    m_searchCount = devices != nullptr ? std::min<int>(devices->GetCount(), kMaxSearchDevices) : 0;
    if (m_searchCount == 0) {
        showToastFor(keyText("PLAYBACK_SELECT_NO_DEVICE"), kToastMs);
        return;
    }
    if (!ui->timingChkBox->isChecked() && !ui->motionChkBox->isChecked()) {
        showToastFor(keyText("PLAYBACK_SELECT_NO_TYPE"), kToastMs);
        return;
    }
    const ZorvaPlaybackDevice_s* first = devices->Get(0);
    for (ZorvaPlaybackID& id : m_searchIds) {
        id.Clear();
    }
    // Just the first entry is filled: a distributed search covers one device, and its reply
    // handler reads entry 0.
    m_searchIds[0] = ZorvaPlaybackID(first->DeviceID, first->StorageID);
    loadDeviceInfo(first->DeviceID);
    const QDate date = ui->calendarWidget->selectedDate();
    // This request counts in milliseconds, both ends included. The end is therefore the last
    // millisecond before the next midnight, and the factor 1000 has to be applied to both.
    const qint64 start = dayStart(date) * 1000;
    // The next local midnight, so that a day of a clock change keeps its real length.
    const qint64 end = dayStart(date.addDays(1)) * 1000 - 1;
    ZorvaAppGlobals::instance()->connectResponseSlot(
        0, this, SLOT(slotGetVCSEventListResult(int, int, int, qlonglong)));
    const int result = ZorvaAppCloudGetEventListOneDay(appContext(), &m_distributedRequest,
                                                       first->DeviceID, start, end);
    if (result < 0) {
        m_distributedRequest = 0;
        submitFailed(result);
        return;
    }
    setQueryControlsEnabled(false);
    showBusy(false);
}

void PlaybackWidget::slotGetVCSEventListResult(int iID, int iParam0, int iParam1,
                                               qlonglong llParam) {
    (void)llParam;
    if (m_distributedRequest == 0 || static_cast<uint32_t>(iID) != m_distributedRequest) {
        return;
    }
    // Both steps come before the tests below, so each early return leaves the page unlocked and no
    // request open.
    m_distributedRequest = 0;
    endBusy();
    if (iParam0 < 0) {
        showErrorToast(ZorvaAppGlobals::instance()->errorText(iParam1, nullptr, nullptr), kToastMs);
        // The stop path also turns the query controls back on, which the submit had switched off;
        // leaving here without it would block a new search.
        slotBtnStopClicked();
        return;
    }
    const QDate date = ui->calendarWidget->selectedDate();
    const qint64 day = dayStart(date);
    const qint64 dayStartMs = day * 1000;
    const qint64 dayEndMs = dayStart(date.addDays(1)) * 1000 - 1;
    ui->playTimeWidget->setDate(QDateTime::fromSecsSinceEpoch(day));
    const ZorvaPlaybackID& id = m_searchIds[0];
    ZorvaCloudStorageEventList records;
    if (ZorvaCloudStorageIndexCache* cache = ZorvaAppGetCloudStorageIndexCache(appContext())) {
        // The message only says that the query is over; the recordings are read from the index
        // cache, limited to the same milliseconds of the day as the request.
        cache->CopyIndexes(&records, id.videoDevId, dayStartMs, dayEndMs, 1);
    }
    if (records.empty()) {
        showToastFor(keyText("ZORVAAPP_CLOUD_STORAGE_NO_RECORD_TODAY"), kToastMs);
        slotBtnStopClicked();
        return;
    }
    const bool timing = ui->timingChkBox->isChecked();
    const bool motion = ui->motionChkBox->isChecked();
    const int shown = timing && motion ? kShowBoth : (motion ? kShowMotion : kShowTiming);
    // A single type is passed to the controller as a list of one. With both types the count of 0
    // below passes no entry, so no type is singled out.
    const bool single = !(timing && motion);
    const bool timingOnly = timing && !motion;

    KXTimelineDeviceRow row;
    for (const KXWCloudStorageEvent_s& record : records) {
        KXTimelineSection section;
        section.start = record.lTimestamp / 1000;
        // The sum is taken before dividing, so the fractions are not cut twice: a start of 5500 ms
        // with a duration of 2600 ms ends at 8100 / 1000 = 8, whereas cutting both first would
        // give 5 + 2 = 7.
        section.end = (record.lTimestamp + record.iDuration) / 1000;
        section.type = distributedSectionType(record.uEventType, timingOnly);
        section.size = sectionWeight(record.lFileSize, section.start, section.end);
        row.sections.append(section);
    }
    ZorvaWindowController* controller = windowController();
    char name[ZORVA_DEVICE_NAME_SIZE] = {};
    if (controller != nullptr) {
        controller->GetDeviceName(id.videoDevId, name);
    }
    name[sizeof(name) - 1] = '\0';
    const QString fullName = QString::fromUtf8(name);
    row.name = KXTimelineWidget::elideName(fullName);
    row.toolTip = fullName;
    row.setDeviceId(id.videoDevId);
    ui->playTimeWidget->addRow(row);
    ui->playTimeWidget->setRecordTypeFilter(shown);

    // A recording that began before midnight is played from midnight, so the window does not open
    // on the previous day. The empty list was dealt with above, so front() exists.
    const qint64 startMs = std::max<qint64>(records.front().lTimestamp, dayStartMs);
    m_resultsShown = true;
    m_resultsStart = startMs / 1000;
    ZorvaWindowConfig config;
    ZorvaWindowInfo info;
    info.SetDeviceID(id.videoDevId);
    std::snprintf(info.SecondID, sizeof(info.SecondID), "%s", id.storageDevId);
    info.Value = startMs;
    info.DataLength = -1;
    config.Requested.Append(info, 0);
    m_videoPage->setLayoutByWindowCount(1, true);
    m_videoPage->setPage(0);
    if (controller != nullptr) {
        const int filter[] = {shown};
        controller->SetPlaybackSource(kSourceDistributed);
        controller->SetChannelList(filter, single ? 1 : 0);
        controller->OpenDevice(config, 0, false);
        // Follows OpenDevice because it applies to the window that has the focus afterwards.
        setWindowScaleMode(static_cast<int>(controller->GetFocusWindow()), 1, kWideRatio);
    }
    ui->playTimeWidget->selectRow(id.videoDevId);
}

// ---- the tool row ----

uint PlaybackWidget::focusedWindow() const {
    // An index outside the wall becomes ZORVA_WALL_NO_WINDOW, so that a negative number is not
    // turned into a huge unsigned one on its way to the controller.
    const int focus = m_videoPage->focusWindow();
    return focus >= 0 && focus < static_cast<int>(ZORVA_WALL_WINDOWS) ? static_cast<uint>(focus)
                                                                      : ZORVA_WALL_NO_WINDOW;
}

// Returns a copy, which stays usable after the window is closed; slotWindowCellEvent depends on
// that. It is empty for a window without a device and when there is no controller.
QByteArray PlaybackWidget::windowDeviceId(uint window) const {
    ZorvaWindowController* controller = windowController();
    const char* id = controller != nullptr ? controller->GetWindowDeviceID(window) : nullptr;
    return id != nullptr ? QByteArray(id) : QByteArray();
}

// Checks the windows from first up to, but not including, last.
bool PlaybackWidget::anyWindowAssigned(uint first, uint last) const {
    ZorvaWindowController* controller = windowController();
    for (uint w = first; controller != nullptr && w < last; ++w) {
        if (controller->IsWindowAssigned(w)) {
            return true;
        }
    }
    return false;
}

// The upper right corner of the tool row in screen coordinates, the anchor for the notices about
// finished snapshots and recordings.
QPoint PlaybackWidget::toolRowCorner() const {
    return ui->controlMenuFrame->mapToGlobal(QPoint(ui->controlMenuFrame->width(), 0));
}

void PlaybackWidget::slotBtnPlayClicked() {
    ZorvaWindowController* controller = windowController();
    if (controller == nullptr) {
        return;
    }
    // The button has changed its check before clicked arrives, so the state read here is the
    // wanted one. It acts on the whole wall, not just the focused window.
    if (ui->btnPlay->isChecked()) {
        controller->StartPlaybackAll();
    } else {
        controller->StopPlaybackAll();
    }
}

void PlaybackWidget::slotBtn30sFastForwardClicked() {
    ZorvaWindowController* controller = windowController();
    if (controller == nullptr) {
        return;
    }
    const uint focus = focusedWindow();
    ZorvaPlayInfo info{};
    controller->GetWindowStatus(focus, &info, false);
    // A player that has not told its time yet reports none (0 or less); jumping from there
    // would send every window to the first minute of 1970. The timeline shows the time the
    // wall last reported, once a report has put it on the results' day; before that it still
    // shows a time of another day (its own start is today's midnight), and the window plays
    // from where its search put it.
    const qint64 t = info.currentTime > 0 ? info.currentTime : assumedPlayTime(focus);
    if (t <= 0) {
        return;
    }
    // One target, taken from the focused window, goes to each window with recordings, so they stay
    // on a common time even if one of them had drifted.
    const qint64 target = t + kJumpSeconds;
    for (uint w = 0; w < ZORVA_WALL_WINDOWS; ++w) {
        const QByteArray id = windowDeviceId(w);
        if (!id.isEmpty() && !m_noRecordDevices.contains(QString::fromUtf8(id))) {
            controller->SeekWindow(w, target);
        }
    }
    // Past midnight the timeline stays on its day, at the day's last second.
    const QDateTime before = QDateTime::fromSecsSinceEpoch(t);
    // Crossing midnight shows as a smaller hour: 23:59:50 plus 30 seconds is 00:00:20, and 0 is
    // less than 23, so the timeline gets 23:59:59 of the old day. The windows still receive the
    // real target.
    qint64 shown = target;
    if (QDateTime::fromSecsSinceEpoch(target).time().hour() < before.time().hour()) {
        shown = QDateTime(before.date(), QTime(23, 59, 59), Qt::LocalTime).toSecsSinceEpoch();
    }
    ui->playTimeWidget->setCurrentTime(shown, nullptr);
}

void PlaybackWidget::slotTimelineSeekTo(qlonglong llTime) {
    // Just the time of day is taken from the timeline and put on the calendar's date, so a seek
    // lands on the searched day even while the timeline shows another one.
    const QTime timeOfDay = QDateTime::fromSecsSinceEpoch(llTime).time();
    const qint64 target =
        QDateTime(ui->calendarWidget->selectedDate(), timeOfDay, Qt::LocalTime).toSecsSinceEpoch();
    if (ZorvaWindowController* controller = windowController()) {
        for (uint w = 0; w < ZORVA_WALL_WINDOWS; ++w) {
            const QByteArray id = windowDeviceId(w);
            if (!id.isEmpty() && !m_noRecordDevices.contains(QString::fromUtf8(id))) {
                controller->SeekWindow(w, target);
            }
        }
    }
    // Moves the mark at once; the next times that the windows report will set it again.
    ui->playTimeWidget->setCurrentTime(target, nullptr);
}

// Brings wall, tree and timeline to the same device, whether the click came from the tree or from
// a timeline row. A device without a window is still selected in the other two.
void PlaybackWidget::slotChangeFocusCell(QString strDeviceID) {
    const QByteArray id = strDeviceID.toUtf8();
    if (ZorvaWindowController* controller = windowController()) {
        const int window = controller->FindWindowByDeviceID(id.constData());
        if (window >= 0 && window < static_cast<int>(ZORVA_WALL_WINDOWS)) {
            // The focus is kept in two places, the video page and the controller, and both must be
            // told, or the tool buttons and the player calls would address different windows.
            m_videoPage->setFocusWindow(window, 1);
            controller->SetFocusWindow(static_cast<uint>(window));
        }
    }
    ui->deviceTreeWidget->selectDevice(strDeviceID);
    ui->playTimeWidget->selectRow(id.constData());
}

void PlaybackWidget::slotBtnZoomClicked() {
    m_videoPage->setZoomMode(ui->btnZoom->isChecked());
}

void PlaybackWidget::slotBtnScreenShotClicked() {
    if (ZorvaWindowController* controller = windowController()) {
        controller->TakeSnapshot(focusedWindow(), 0, nullptr);
    }
}

void PlaybackWidget::slotBtnRecordClicked() {
    ZorvaWindowController* controller = windowController();
    if (controller == nullptr) {
        return;
    }
    const uint window = focusedWindow();
    // Here too the check state is already the new one: checked means that a recording was asked
    // for.
    if (ui->btnRecord->isChecked()) {
        // No path: the controller names a new file in the album's playback folder.
        if (controller->StartRecord(window, nullptr) < 0) {
            // Nothing is recording, so the button goes back. The watch has not been armed yet and
            // needs no undoing.
            ui->btnRecord->setChecked(false);
            showToast(ZorvaStringConstant::tr("ZORVAAPP_PLAY_RECORD_UNKNOWN_FAILURE"));
            return;
        }
        // The player's output can start and still receive no picture, or stop receiving them
        // (seen after a pause and play again): each newly written second shows the file grows.
        m_recordWatchWindow = window;
        // Forgets an earlier failure. If its mark stayed, the end of this new recording could be
        // taken for the failed one and its result partly withheld.
        m_recordFailedWindow = kNoWindow;
        m_recordWatchPaused = false;
        m_recordWritten = 0;
        watchRecord();
    } else {
        // The watch follows one window. Stopping a recording in another window leaves it alone.
        if (window == m_recordWatchWindow) {
            m_recordWatch->stop();
            m_recordWatchWindow = kNoWindow;
            m_recordWatchPaused = false;
        }
        controller->StopRecord(window);
    }
}

void PlaybackWidget::watchRecord() {
    // Below normal speed a second of video takes longer than a second to play.
    int slower = 1;
    if (ZorvaWindowController* controller = windowController()) {
        const int numerator = controller->GetSpeedNumerator();
        const int denominator = controller->GetSpeedDenominator();
        if (numerator > 0 && denominator > numerator) {
            // Rounded up, so the wait is not too short: at 1/4 it is (4 + 1 - 1) / 1 = 4, that is
            // 60 seconds, and at 2/3 it is (3 + 2 - 1) / 2 = 2, that is 30 seconds. At normal
            // speed and above it stays 1.
            slower = (denominator + numerator - 1) / numerator;
        }
    }
    // Starting a running timer begins the period again, which is how each written second pushes
    // the deadline back.
    m_recordWatch->start(m_recordWatchMs * slower);
}

void PlaybackWidget::pauseRecordWatch() {
    // A paused window writes nothing, and that must not count as a failure. The window stays
    // noted, so the watch can be taken up again.
    if (m_recordWatchWindow != kNoWindow) {
        m_recordWatch->stop();
        m_recordWatchPaused = true;
    }
}

void PlaybackWidget::resumeRecordWatch() {
    // Needs the paused mark, so repeated playing reports do not stretch the deadline of a
    // recording that writes nothing. After a pause the full period starts again, not what was left
    // of it.
    if (m_recordWatchWindow != kNoWindow && m_recordWatchPaused) {
        m_recordWatchPaused = false;
        watchRecord();
    }
}

void PlaybackWidget::recordWroteNothing() {
    // The window is copied and the watch cleared first, so the end report caused by StopRecord
    // below finds nothing left to disarm.
    const uint window = m_recordWatchWindow;
    m_recordWatchWindow = kNoWindow;
    m_recordWatchPaused = false;
    ZorvaWindowController* controller = windowController();
    // A window closed meanwhile took its recording with it.
    if (controller == nullptr || window >= ZORVA_WALL_WINDOWS ||
        !controller->IsWindowAssigned(window)) {
        return;
    }
    // Marked before the stop, because slotRecordStatus uses it to tell this end from one that the
    // user asked for; marked later, a report arriving at once would be announced as an ordinary
    // one.
    m_recordFailedWindow = window;
    controller->StopRecord(window);
    m_videoPage->setCellRecording(static_cast<int>(window), false);
    // The record button belongs to the focused window. The cell mark above is set for whichever
    // window failed.
    if (window == focusedWindow()) {
        ui->btnRecord->setChecked(false);
    }
    showToast(ZorvaStringConstant::tr("ZORVAAPP_PLAY_RECORD_UNKNOWN_FAILURE"));
}

void PlaybackWidget::slotBtnMuteClicked() {
    if (ZorvaWindowController* controller = windowController()) {
        // Checked means muted. Switching the sound on again sets the fixed volume of 10; the
        // volume from before is not remembered.
        controller->SetWindowVolume(focusedWindow(), ui->btnMute->isChecked() ? 0 : kUnmutedVolume);
    }
}

void PlaybackWidget::slotBtnChannelInfoClicked(bool bChecked) {
    m_videoPage->setCellsNameVisible(bChecked);
}

// The form has no stretch or fisheye button; nothing connects these.
void PlaybackWidget::slotBtnStretchClicked() {}
void PlaybackWidget::slotBtnFishEyeClicked() {}

void PlaybackWidget::slotFishEyeModeChanged() {
    int mode = -1;
    int subMode = -1;
    m_fishEyeDialog->currentMode(&mode, &subMode);
}

// ---- speeds ----

QVector<std::pair<int, int>> PlaybackWidget::commonSpeeds(
    const QVector<QVector<std::pair<int, int>>>& lists) {
    // Keeps the speeds found in each list, in the order of the first: 1/2, 1, 2, 4 and 1, 2, 8
    // give 1, 2. Pairs are compared number by number, so 1/2 and 2/4 count as different. A single
    // empty list leaves nothing in common, and repeated pairs are taken once.
    QVector<std::pair<int, int>> common;
    if (lists.isEmpty()) {
        return common;
    }
    for (const std::pair<int, int>& speed : lists.first()) {
        const bool everywhere =
            std::all_of(lists.begin() + 1, lists.end(),
                        [&](const QVector<std::pair<int, int>>& l) { return l.contains(speed); });
        if (everywhere && !common.contains(speed)) {
            common.append(speed);
        }
    }
    return common;
}

void PlaybackWidget::buildSpeeds() {
    m_speeds.clear();
    // Cloud and distributed playback use a fixed table and do not ask the device, whose own scales
    // apply to its own storage.
    if (ui->btnCloudRecord->isChecked()) {
        for (const std::pair<int, int>& speed : kCloudSpeeds) {
            m_speeds.append(speed);
        }
        return;
    }
    KXArrayList<ZorvaPlaybackDevice_s>* devices = ui->deviceTreeWidget->getCheckedPlaybackDevices();
    ZorvaDeviceListContext* cache = ZorvaAppGetDeviceListContext(appContext());
    if (devices == nullptr || cache == nullptr) {
        return;
    }
    QVector<QVector<std::pair<int, int>>> lists;
    // The device pointers belong to the list, so the lock is held for as long as they are read.
    // The copied scales can be compared after it is released.
    cache->LockDevices();
    for (int i = 0; i < devices->GetCount(); ++i) {
        const IPCDevice* device = cache->GetDevice(devices->Get(i)->DeviceID, 0, 0);
        // A device the list does not know is left out and does not narrow the choice. A known
        // device without a usable scale does: its empty list leaves no common speed.
        if (device == nullptr) {
            continue;
        }
        QVector<std::pair<int, int>> scales;
        // Limited to the size of the array, so a larger count cannot read beyond it.
        const int count = std::min<int>(device->GetPlaybackScaleCount(), IPC_PLAYBACK_SCALES);
        for (int k = 0; k < count; ++k) {
            const int numerator = device->PlaybackScales[k][0];
            const int denominator = device->PlaybackScales[k][1];
            // A scale that did not parse would divide by zero; the device cannot play it.
            if (numerator > 0 && denominator > 0) {
                scales.append({numerator, denominator});
            }
        }
        lists.append(scales);
    }
    cache->UnlockDevices();
    m_speeds = commonSpeeds(lists);
}

void PlaybackWidget::slotBtnMultiSpeedClicked() {
    // Built at the first opening and then kept; the stop path empties the list, because the next
    // devices may differ. An empty result is worked out again at the next click.
    if (m_speeds.isEmpty()) {
        buildSpeeds();
    }
    // The options are filled in the order of the popup's rows, since slotSelectSpeed gets no more
    // than a row index back.
    m_speedOptions.clear();
    QStringList labels;
    QStringList styles;
    for (const std::pair<int, int>& speed : m_speeds) {
        const PlaybackSpeedOption option = PlaybackSpeedOption::make(speed.first, speed.second);
        m_speedOptions.append(option);
        labels << option.label;
        styles << speedRowStyle(option.value);
    }
    m_speedPopup->setItems(styles, labels, {});
    m_speedPopup->adjustHeight(m_speedOptions.size());
    // Marks the row whose label equals the button's text. The text is drawn transparent on the
    // button but still serves as the record of the current speed.
    m_speedPopup->setCurrentText(ui->btnMultiSpeed->text());
    const QPoint at = ui->btnMultiSpeed->mapToGlobal(QPoint(0, 0));
    // Frameless: its own size is its frame's.
    const QSize popup = m_speedPopup->size();
    m_speedPopup->move(at.x() + (ui->btnMultiSpeed->width() - popup.width()) / 2,
                       at.y() - popup.height() - kSpeedPopupGap);
    m_speedPopup->showAndActivate();
}

void PlaybackWidget::styleSpeedButton(const QString& value) {
    ui->btnMultiSpeed->setStyleSheet(
        QStringLiteral("QPushButton{color: transparent; border: none; image: url(%1);}"
                       "QPushButton:hover{image: url(%2);}"
                       "QPushButton:pressed{image: url(%3);}"
                       "QPushButton:disabled{image: url(%4);}")
            .arg(speedIcon(value, "normal"), speedIcon(value, "hover"), speedIcon(value, "press"),
                 speedIcon(value, "disable")));
}

void PlaybackWidget::slotSelectSpeed(int iSelectedSpeedIndex) {
    // Guards the lookup against an index that does not belong to the options built for the last
    // opening of the popup.
    if (iSelectedSpeedIndex < 0 || iSelectedSpeedIndex >= m_speedOptions.size()) {
        return;
    }
    const PlaybackSpeedOption option = m_speedOptions.at(iSelectedSpeedIndex);
    styleSpeedButton(option.value);
    ui->btnMultiSpeed->setText(option.label);
    // Sound plays only at the normal speed.
    const bool restricted = ZorvaAppHasAnyClientPermission(appContext()) != 0;
    ui->btnMute->setEnabled(option.numerator == 1 && option.denominator == 1 &&
                            hasRight(restricted, "audioVoice"));
    if (ZorvaWindowController* controller = windowController()) {
        // The speed is set for the whole wall, so windows playing side by side keep pace.
        controller->SetPlaySpeed(option.numerator, option.denominator);
    }
}

void PlaybackWidget::resetSpeedControls() {
    // Resets what the page shows; the controller's speed is not touched here. The callers that
    // close windows set it to 1/1 themselves.
    ui->btnPlay->setChecked(false);
    ui->btnZoom->setChecked(false);
    m_videoPage->setZoomMode(false);
    const PlaybackSpeedOption normal = PlaybackSpeedOption::make(1, 1);
    styleSpeedButton(normal.value);
    m_speedPopup->setCurrentText(normal.label);
    ui->btnMultiSpeed->setText(normal.label);
}

// ---- the cloud record in play ----

void PlaybackWidget::playCloudRecord(const char* deviceId, qint64 startMs) {
    // Set before the window opens, so that its first reports already count as those of a cloud
    // record.
    m_cloudRecordPlaying = true;
    m_resultsShown = true;
    // The caller's start is in milliseconds and goes to the window in that unit, while the
    // results' start is kept in seconds.
    m_resultsStart = startMs / 1000;
    ui->playControlWidget->show();
    setQueryControlsEnabled(false);
    const int filter[] = {kHumanDetectionChannel};
    // The one-entry filter is passed along with a count: 0 makes the controller ignore the entry,
    // so the array can stay the same in both cases.
    const int filterCount = ui->humanDetectionChkBox->isChecked() ? 1 : 0;
    ZorvaWindowConfig config;
    ZorvaWindowInfo info;
    info.SetDeviceID(deviceId);
    info.Value = startMs;
    info.DataLength = -1;
    config.Requested.Append(info, 0);
    m_videoPage->setLayoutByWindowCount(1, true);
    m_videoPage->setPage(0);
    if (ZorvaWindowController* controller = windowController()) {
        controller->SetPlaybackSource(kSourceCloud);
        controller->SetChannelList(filter, filterCount);
        controller->OpenDevice(config, 0, false);
        setWindowScaleMode(static_cast<int>(controller->GetFocusWindow()), 1, kWideRatio);
    }
    ui->playTimeWidget->selectRow(deviceId);
}

bool PlaybackWidget::cloudRecordSpan(const QModelIndex& index, qint64* start,
                                     qint64* duration) const {
    // Cells without an event exist in the grid as well; for those the method returns false and
    // leaves the outputs as they were. The start is converted from milliseconds to seconds, the
    // duration is handed on as stored, and followCloudRecord counts it in seconds.
    if (!index.isValid() || !index.data(PlaybackCloudStorageModel::kHasEventRole).toBool()) {
        return false;
    }
    *start = index.data(PlaybackCloudStorageModel::kStartMsRole).toLongLong() / 1000;
    *duration = index.data(PlaybackCloudStorageModel::kDurationRole).toLongLong();
    return true;
}

void PlaybackWidget::setCloudPlayState(const QModelIndex& index, int state) {
    if (!index.isValid()) {
        return;
    }
    // Stores the state in the model and then asks the view to repaint that cell. An invalid index,
    // such as before the first record plays, has been turned away above.
    m_cloudModel->setData(index, state, PlaybackCloudStorageModel::kPlayStateRole);
    ui->cloudStorageTreeView->update(index);
}

void PlaybackWidget::followCloudRecord(qint64 t) {
    // Maps a reported time to the event list. If the time has left the current record or that
    // record is not marked as playing, the matching record is looked up and becomes the current
    // one; after that the slider is set relative to its start.
    qint64 start = 0;
    qint64 duration = 0;
    // Both ends count as inside, so at a second shared by two neighbouring records the current one
    // is kept and the mark does not jump back and forth.
    const bool inside = cloudRecordSpan(m_currentCloudRecord, &start, &duration) && t >= start &&
                        t <= start + duration;
    const bool idle =
        !m_currentCloudRecord.isValid() ||
        m_currentCloudRecord.data(PlaybackCloudStorageModel::kPlayStateRole).toInt() ==
            kPlayStateNone;
    // The last cell with an event, going through the rows and within them the columns. It is
    // needed below to recognise the end of the list.
    QModelIndex last;
    for (int row = 0; row < m_cloudModel->rowCount(); ++row) {
        for (int column = 0; column < m_cloudModel->columnCount(); ++column) {
            const QModelIndex cell = m_cloudModel->index(row, column);
            if (cell.data(PlaybackCloudStorageModel::kHasEventRole).toBool()) {
                last = cell;
            }
        }
    }
    if (!inside || idle) {
        QModelIndex found;
        // Takes the first record that contains the time and leaves both loops. In a gap between
        // records nothing is found and the current one stays.
        for (int row = 0; row < m_cloudModel->rowCount() && !found.isValid(); ++row) {
            for (int column = 0; column < m_cloudModel->columnCount(); ++column) {
                const QModelIndex cell = m_cloudModel->index(row, column);
                qint64 s = 0;
                qint64 d = 0;
                if (cloudRecordSpan(cell, &s, &d) && s <= t && t <= s + d) {
                    found = cell;
                    break;
                }
            }
        }
        // Finding the current record again must not reset the slider, so just a different one
        // leads to a switch. The old mark goes first, so two cells are not shown as playing.
        if (found.isValid() && found != QModelIndex(m_currentCloudRecord)) {
            setCloudPlayState(m_currentCloudRecord, kPlayStateNone);
            setCloudPlayState(found, kPlayStatePlaying);
            m_currentCloudRecord = found;
            cloudRecordSpan(found, &start, &duration);
            ui->playControlWidget->reset();
            ui->playControlWidget->setTotalSeconds(static_cast<int>(duration));
        }
    }
    if (!cloudRecordSpan(m_currentCloudRecord, &start, &duration)) {
        return;
    }
    // With a start of 100 and a duration of 20, a time of 110 puts the slider at 10. A time of 120
    // gives 20, which reaches the duration: in the last record the slider goes to its end, in
    // others it is set to 20 and the next record takes over.
    const qint64 p = t - start;
    if (QModelIndex(m_currentCloudRecord) == last && p >= duration) {
        ui->playControlWidget->moveToEnd();
    } else {
        ui->playControlWidget->setCurrentSecond(static_cast<int>(p));
    }
}

void PlaybackWidget::resetCloudPanel() {
    ui->playControlWidget->hide();
    ui->recordControlStackedWidget->setCurrentIndex(0);
    // Takes batch editing back cell by cell: both the check and the visibility of the box live in
    // the model, and a check left behind would count again the next time the boxes are shown.
    for (int row = 0; row < m_cloudModel->rowCount(); ++row) {
        for (int column = 0; column < m_cloudModel->columnCount(); ++column) {
            const QModelIndex cell = m_cloudModel->index(row, column);
            m_cloudModel->setData(cell, false, PlaybackCloudStorageModel::kCheckedRole);
            m_cloudModel->setData(cell, false, PlaybackCloudStorageModel::kCheckBoxShownRole);
        }
    }
    ui->btnSelectAllRecord->setChecked(false);
    ui->timeIndicatorWidget->setAllEnabled(false);
    ui->cloudStatusStackedWidget->setCurrentIndex(kCloudEmptyPage);
    {
        // The blocker holds back the box's signals, so resetting it does not look like a change
        // made by the user.
        const QSignalBlocker blocker(ui->humanDetectionChkBox);
        ui->humanDetectionChkBox->setChecked(false);
    }
    ui->humanDetectionChkBox->hide();
    m_humanDetectionFilter = false;
}

// ---- what the wall reports ----

void PlaybackWidget::slotPlayingTime(uint uiWindowIndex, qlonglong llPlayingTime, int iStatus) {
    PlayAbstractWidget::slotPlayingTime(uiWindowIndex, llPlayingTime, iStatus);
    // Times in other states may be left over from a window that is opening or ending, and would
    // move the timeline to a wrong place.
    if (iStatus != kStatusPlaying && iStatus != kStatusPaused) {
        return;
    }
    const QDate date = ui->calendarWidget->selectedDate();
    const qint64 first = dayStart(date);
    // The next local midnight less a second, so that a day of a clock change keeps its length.
    const qint64 last = dayStart(date.addDays(1)) - 1;
    const QByteArray id = windowDeviceId(uiWindowIndex);
    // Players may report a time slightly outside the searched day; it is pulled to the day's first
    // or last second, so the timeline stays on its day.
    ui->playTimeWidget->setCurrentTime(std::clamp<qint64>(llPlayingTime, first, last),
                                       id.constData());
    // A cloud record is followed through the list and has no stop at the day's end here; the other
    // storages are stopped once the last second is reached.
    if (m_cloudRecordPlaying) {
        followCloudRecord(llPlayingTime);
    } else if (llPlayingTime >= last) {
        // The player would run on into the next day; the status 6 that its stop brings shows
        // the day as played rather than as a play limit.
        m_stoppedAtDayEnd = true;
        // The flag is already set when the stop goes out, so the status it causes finds it, even
        // if the report comes at once.
        if (ZorvaWindowController* controller = windowController()) {
            controller->StopWindowPlayer(uiWindowIndex);
        }
    }
}

void PlaybackWidget::showFailure(uint window, int reason, int code) {
    // Example: reason 29 shows its text without a retry button. Reason 31 shows the password
    // status without a text, and the button follows the failure flag. A reason not in the table
    // shows its text and a button.
    const FailureLook* look =
        std::find_if(std::begin(kFailureLooks), std::end(kFailureLooks),
                     [reason](const FailureLook& l) { return l.reason == reason; });
    if (look == std::end(kFailureLooks)) {
        look = &kOtherFailure;
    }
    bool retry = hasPlayStatusText(reason, code);
    if (look->retry != RetryButton::FromText) {
        retry = look->retry == RetryButton::On;
    }
    // The day has been played through, so the slider is put at its end, as the last reported time
    // may fall short of it.
    if (reason == kReasonDayPlayed) {
        ui->playControlWidget->moveToEnd();
    }
    m_videoPage->setCellStatus(static_cast<int>(window), look->cellStatus, retry,
                               look->showText ? playStatusText(reason, code) : QString());
}

void PlaybackWidget::slotWindowStatus(uint uiWindowIndex, int iStatus, int iFinishReason,
                                      int iFinishErrorCode) {
    PlayAbstractWidget::slotWindowStatus(uiWindowIndex, iStatus, iFinishReason, iFinishErrorCode);
    ZorvaWindowController* controller = windowController();
    if (controller == nullptr) {
        return;
    }
    // The tool row describes the focused window, so reports of other windows do not require it to
    // be worked out again.
    if (uiWindowIndex == focusedWindow()) {
        updateFeatureButtons();
    }
    const int window = static_cast<int>(uiWindowIndex);
    // A report can arrive after its window was closed. The cell is then set to idle, whatever the
    // report says, or a closed window would show a loading or failed state.
    if (!controller->IsWindowAssigned(uiWindowIndex)) {
        m_videoPage->setCellStatus(window, VideoCellWidget::StatusIdle, true, QString());
        return;
    }
    auto showDeviceName = [&] {
        char name[ZORVA_DEVICE_NAME_SIZE] = {};
        controller->GetWindowDeviceName(uiWindowIndex, name);
        name[sizeof(name) - 1] = '\0';
        m_videoPage->setCellTipText(window, QString::fromUtf8(name));
    };
    switch (iStatus) {
        case kStatusIdle:
            m_videoPage->setCellStatus(window, VideoCellWidget::StatusIdle, true, QString());
            break;
        case kStatusOpening:
            showDeviceName();
            m_videoPage->setCellStatus(window, VideoCellWidget::StatusLoading, true, QString());
            break;
        case kStatusPlaying:
            m_videoPage->setCellStatus(window, VideoCellWidget::StatusPlaying, true, QString());
            if (m_cloudRecordPlaying) {
                setCloudPlayState(m_currentCloudRecord, kPlayStatePlaying);
            }
            // Playing starts the window's play limit timer, and the paused case below stops it, so
            // time spent in pause does not run against the limit.
            slotStartVideoAllowTimer(window);
            // The playing report is the sign that the player writes again, so the watch that was
            // halted at the pause is taken up here.
            if (uiWindowIndex == m_recordWatchWindow) {
                resumeRecordWatch();
            }
            break;
        case kStatusPaused:
            m_videoPage->setCellStatus(window, VideoCellWidget::StatusPaused, true, QString());
            if (uiWindowIndex == m_recordWatchWindow) {
                pauseRecordWatch();
            }
            if (m_cloudRecordPlaying) {
                setCloudPlayState(m_currentCloudRecord, kPlayStatePaused);
            }
            if (QTimer* timer = playLimitTimer(window)) {
                timer->stop();
            }
            break;
        case kStatusFinished:
            if (m_cloudRecordPlaying && iFinishReason == kReasonDayPlayed) {
                ui->playControlWidget->moveToEnd();
            }
            showDeviceName();
            m_videoPage->setCellStatus(window, VideoCellWidget::StatusNoRecord, true, QString());
            break;
        case kStatusFailed:
            showFailure(uiWindowIndex, iFinishReason, iFinishErrorCode);
            break;
        case kStatusLimit:
            if (m_stoppedAtDayEnd) {
                showDeviceName();
                m_videoPage->setCellStatus(window, VideoCellWidget::StatusNoRecord, true,
                                           QString());
                // Used up by the first status it explains, so a real play limit reported later
                // shows its own notice.
                m_stoppedAtDayEnd = false;
            } else {
                updatePlayLimitNotice(window, keyText("ZORVAAPP_PLAYBACK_LIMIT_TIME_OVER"));
            }
            break;
        default:
            break;
    }
}

void PlaybackWidget::slotSnapshotStatus(uint uiWindowIndex, int iStatus, int iFinishReason,
                                        qlonglong llSnapshotExtraInfo, QString strSnapShotUrl) {
    PlayAbstractWidget::slotSnapshotStatus(uiWindowIndex, iStatus, iFinishReason,
                                           llSnapshotExtraInfo, strSnapShotUrl);
    showSnapshotResult(toolRowCorner(), strSnapShotUrl);
}

void PlaybackWidget::slotRecordStatus(uint uiWindowIndex, int iStatus, int iFinishReason,
                                      QString strRecordUrl) {
    PlayAbstractWidget::slotRecordStatus(uiWindowIndex, iStatus, iFinishReason, strRecordUrl);
    bool recording = false;
    if (iStatus != kRecordEnded) {
        // Of the statuses other than ended, only the running one marks the window as recording.
        recording = iStatus == kRecordRunning;
    } else {
        // The end can come without the button, for example from a full disk. The watch must stop
        // with it, or it would later report a failure for a recording that is long finished.
        if (uiWindowIndex == m_recordWatchWindow) {
            m_recordWatch->stop();
            m_recordWatchWindow = kNoWindow;
            m_recordWatchPaused = false;
        }
        // A recording the page ended as failed was told already. A file that holds the seconds
        // written before the pictures stopped stays in the album, so it is shown as any result
        // is; an end without a file (the player drops one that holds no picture) adds nothing.
        if (uiWindowIndex == m_recordFailedWindow) {
            m_recordFailedWindow = kNoWindow;
            if (iFinishReason == kRecordSaved || iFinishReason == kRecordSavedDiskFull) {
                showRecordEnd(iFinishReason, toolRowCorner(), strRecordUrl);
            }
        } else {
            showRecordEnd(iFinishReason, toolRowCorner(), strRecordUrl);
        }
    }
    m_videoPage->setCellRecording(static_cast<int>(uiWindowIndex), recording);
    ui->btnRecord->setChecked(recording);
}

void PlaybackWidget::slotRecordDuration(uint uiWindowIndex, qlonglong llRecordDuration) {
    PlayAbstractWidget::slotRecordDuration(uiWindowIndex, llRecordDuration);
    // Only a larger duration counts as progress: reports of 5, 5 and 5 seconds start the period
    // again once, at the first, and the timer then runs out if the file stays at that length.
    if (uiWindowIndex == m_recordWatchWindow && llRecordDuration > m_recordWritten) {
        m_recordWritten = llRecordDuration;
        // A second that the player wrote before its pause arrives after the pause's report:
        // the bound starts again when the window plays.
        if (!m_recordWatchPaused) {
            watchRecord();
        }
    }
    m_videoPage->setCellRecordDuration(static_cast<int>(uiWindowIndex), llRecordDuration);
}

void PlaybackWidget::slotWindowFocusChanged(uint uiFocusIndex) {
    ZorvaWindowController* controller = windowController();
    if (controller != nullptr) {
        const QByteArray id = windowDeviceId(uiFocusIndex);
        ui->playTimeWidget->selectRow(id.constData());
        ui->deviceTreeWidget->selectDevice(QString::fromUtf8(id));
        // The new window may have another volume and state than the previous one, so the mute
        // check and the speed buttons are read again from it.
        ZorvaPlayInfo info{};
        controller->GetWindowStatus(uiFocusIndex, &info, false);
        ui->btnMute->setChecked(info.volume == 0);
        ui->btnMultiSpeed->setEnabled(info.state == kStatusPlaying);
        ui->btnMultiSpeedSel->setEnabled(info.state == kStatusPlaying);
    }
    PlayAbstractWidget::slotWindowFocusChanged(uiFocusIndex);
}

void PlaybackWidget::slotWindowCellEvent(uint uiWindowIndex,
                                         VideoCellWidget::VideoCellEvent cellEvent) {
    ZorvaWindowController* controller = windowController();
    if (controller != nullptr && cellEvent == VideoCellWidget::EventCloseClicked) {
        // Read before the window is closed, because afterwards it no longer has a device; the
        // identifier is still needed for the tree and the timeline row.
        const QByteArray id = windowDeviceId(uiWindowIndex);
        controller->CloseWindow(uiWindowIndex);
        ui->deviceTreeWidget->setDevicesChecked({QString::fromUtf8(id)}, false);
        KXArrayList<ZorvaPlaybackDevice_s>* checked =
            ui->deviceTreeWidget->getCheckedPlaybackDevices();
        // Closing the last device by its cell has to end like the stop button: normal speed, no
        // cached speeds, query controls on and no results. Otherwise the page would stay locked
        // with nothing to stop. While other devices remain, just their neighbour's row disappears.
        if (checked == nullptr || checked->GetCount() == 0) {
            // The last window is gone: back to the idle query state.
            controller->SetPlaySpeed(1, 1);
            resetSpeedControls();
            m_speeds.clear();
            setQueryControlsEnabled(true);
            resetCloudPanel();
            m_resultsShown = false;
            m_resultsStart = -1;
        }
        ui->playTimeWidget->removeRow(id.constData());
        emit signalRearrange();
    } else if (controller != nullptr && cellEvent == VideoCellWidget::EventRetryClicked) {
        // Retry plays the window again with its device; the -1 gives no particular time.
        controller->PlayWindow(uiWindowIndex, -1);
    }
    PlayAbstractWidget::slotWindowCellEvent(uiWindowIndex, cellEvent);
}

void PlaybackWidget::updateFeatureButtons() {
    ZorvaWindowController* controller = windowController();
    const uint focus = focusedWindow();
    const bool assigned = controller != nullptr && controller->IsWindowAssigned(focus);
    ZorvaPlayInfo info{};
    if (controller != nullptr) {
        controller->GetWindowStatus(focus, &info, false);
    }
    // A window without a device counts as idle, so a state left from its last use cannot switch
    // buttons on.
    const int status = assigned ? info.state : kStatusIdle;
    const bool recording = info.outputState == 1;
    // Both a playing and a paused window accept jumps, zoom, editing and snapshots. Speed and
    // sound need a playing one and are tested separately.
    const bool live = assigned && (status == kStatusPlaying || status == kStatusPaused);
    const bool restricted = ZorvaAppHasAnyClientPermission(appContext()) != 0;
    const bool screenshotRight = hasRight(restricted, "screenshot");
    const bool recordRight = hasRight(restricted, "videoRecord");
    const bool audioRight = hasRight(restricted, "audioVoice");
    const bool firstPageUsed = anyWindowAssigned(0, kFirstPageWindows);

    ui->btnStop->setEnabled(firstPageUsed);
    ui->btnPlay->setChecked(status == kStatusPlaying);
    ui->btnPlay->setEnabled(live && status != kStatusFailed);
    ui->btn30sFastForward->setEnabled(live);
    ui->btnZoom->setEnabled(live);
    ui->btnEdit->setEnabled(live);
    ui->btnMultiSpeed->setEnabled(status == kStatusPlaying);
    ui->btnMultiSpeedSel->setEnabled(status == kStatusPlaying);

    ui->btnMute->setEnabled(live);
    ui->btnMute->setChecked(info.volume <= 0);
    // An account without the audio right gets the window silenced, not merely a disabled button. A
    // controller exists here, since a live window requires one.
    if (!audioRight && live) {
        ui->btnMute->setChecked(true);
        controller->SetWindowVolume(focus, 0);
    }
    // This has the last word on the button: sound needs a playing window, the right to it and
    // normal speed, which is recognised by the button's text being "1x". That text must therefore
    // keep the form PlaybackSpeedOption::make gives it.
    ui->btnMute->setEnabled(status == kStatusPlaying &&
                            ui->btnMultiSpeed->text() == PlaybackSpeedOption::make(1, 1).label &&
                            audioRight);

    // Looks for a recording in progress and ends at the first one. The focused window's own
    // recording is found too, which does no harm because it is allowed separately below.
    bool otherRecording = false;
    for (uint w = 0; controller != nullptr && w < kRecordScanWindows && !otherRecording; ++w) {
        ZorvaPlayInfo cell{};
        controller->GetWindowStatus(w, &cell, false);
        otherRecording = cell.outputState == 1;
    }
    ui->btnRecord->setChecked(recording);
    // One recording at a time: a running one in the focused window may be stopped, also while
    // paused, and a new one may start when the window plays and no recording was found. Both need
    // the right.
    ui->btnRecord->setEnabled((recording && recordRight) ||
                              (status == kStatusPlaying && recordRight && !otherRecording));

    // Editing is offered for device storage only. There a cloud account additionally needs the
    // window's download permission, while other accounts see the button in any case.
    if (ui->btnCloudRecord->isChecked()) {
        ui->btnEdit->setVisible(false);
    } else if (isCloudAccount()) {
        ui->btnEdit->setVisible(controller != nullptr &&
                                controller->IsWindowDownloadAllowed(focus));
    } else {
        ui->btnEdit->setVisible(true);
    }
    ui->btnScreenShot->setEnabled(live && screenshotRight);
    ui->multiSpeedWidget->setEnabled(assigned && status != kStatusFailed && firstPageUsed &&
                                     (status == kStatusPlaying || status == kStatusPaused));
}
