// The core's headers come before Qt's, whose keyword macros would rename fields of theirs.
#include "comm/server/kxwzorvarecords.h"
#include "core/app/zorvaaccountcontext.h"
#include "core/app/zorvaapp.h"
#include "core/store/zorvadevicelistcontext.h"
#include "records/ipcdevice.h"

#include "ui/videowall/playabstractwidget.h"

#include <QDesktopServices>
#include <QEvent>
#include <QFile>
#include <QFont>
#include <QFontMetrics>
#include <QLabel>
#include <QPainter>
#include <QPixmap>
#include <QPointer>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>

#include "ui/account/zorvastringconstant.h"
#include "ui/app/zorvaappglobals.h"
#include "ui/kit/kxenterpassworddialog.h"
#include "ui/videowall/videopagewidget.h"
#include "ui/videowall/zorvawindowcontroller.h"

namespace {

// How an ended recording is reported, by its finish reason.
struct RecordOutcome {
    // Compared with the finish reason in showRecordEnd, which takes the first row that matches.
    int result;
    const char* toastKey;  // null: no toast
    bool showResult;       // the result popup with the file
};
// Reasons 1, 2 and 4 give a toast alone, 0 gives the popup alone, and 3 gives both, because the
// disk filled up but a file was still kept. A reason with no row here falls to the unknown-failure
// toast.
constexpr RecordOutcome kRecordOutcomes[] = {
    {0, nullptr, true},
    {1, "ZORVAAPP_PLAY_RECORD_TOO_SHORT", false},
    {2, "ZORVAAPP_PLAY_RECORD_FULL_DISK", false},
    {3, "ZORVAAPP_PLAY_RECORD_END_WITH_FULL_DISK", true},
    {4, "ZORVAAPP_PLAY_RECORD_UNSUPPORT_FORMAT", false},
};

// The width is used up exactly: labels of 176 plus side margins of 12 and 12 make 200. The height
// has 16 to spare: 36 + 128 for the labels and 8 + 12 for the margins make 184. Widening a label
// or a margin means changing this too.
constexpr int kPopupSize = 200;
constexpr int kPopupGap = 4;
// Twice the break position below, so a name that is not shortened fits on two lines of at most 24
// characters.
constexpr int kLongNameLength = 48;
constexpr int kNameBreakAt = 24;
// The mouse event type that zooms a window here; slotWindowMouseEvent forwards the other types to
// the controller.
constexpr int kMouseWheel = 5;
// The window state in which a focus change asks for the device's information.
constexpr int kPlayingStatus = 2;
constexpr int kMsPerMinute = 60000;

const char kPasswordLabelStyle[] =
    "QWidget {     background: #FFFFFF;     border-bottom: 1px solid #CCCCCC;}     QLabel{     "
    "border: none;     background: #FFFFFF;     color: #333333;     font: 14px; }";
const char kPopupStyle[] =
    "QWidget{     background: #FFFFFF;     border: 1px solid #CCCCCC;}     QLabel {     "
    "background: transparent;     font: 12px;     color: #333333;     border: 0;}";
// An array rather than a pointer, because localPathOf takes its length with sizeof.
const char kFileScheme[] = "file://";

// The local path of a result: the part after "file://" when the text holds one.
QString localPathOf(const QString& path) {
    const int at = path.indexOf(QLatin1String(kFileScheme));
    return at >= 0 ? path.mid(at + static_cast<int>(sizeof(kFileScheme)) - 1) : path;
}

// At most the kept length of a path, in local 8-bit bytes (UTF-8 here).
QByteArray keptPath(const QString& path) {
    return path.toLocal8Bit().left(PlayAbstractWidget::kResultPathSize);
}

ZorvaAppContext* appContext() {
    return ZorvaAppGlobals::instance()->appContext();
}

}  // namespace

PlayAbstractWidget::PlayAbstractWidget(QWidget* parent) : KXBaseWidget(parent) {
    setFramelessWindow();
    // Qualified with the class name, since a subclass's version could not run during construction
    // anyway. The popup must exist before a result is shown, as the show methods use its labels
    // and timer without checking them.
    PlayAbstractWidget::initResultPopup();
    connect(ZorvaAppGlobals::instance()->deviceManager(), &ZorvaDeviceManager::signalLoadDeviceStop,
            this, &PlayAbstractWidget::slotListInited);
}

PlayAbstractWidget::~PlayAbstractWidget() {
    // A controller outlives its pages: it must not ask a page that is gone for its windows.
    if (m_controller != nullptr) {
        disconnect(m_controller.data(), nullptr, this, nullptr);
        m_controller->SetDelegate(nullptr);
    }
    // The timers have no Qt parent and are owned by this list, so clearing it deletes them and
    // ends their countdowns.
    m_playLimitTimers.clear();
    m_playLimitFlags.clear();
    m_pendingDeviceInfo.clear();
    // The popup is a top-level widget without a parent, so Qt does not delete it along with the
    // page. Its labels and layout are its children and go with it. The timer has no parent either
    // and needs its own delete.
    delete m_resultPopup;
    m_resultPopup = nullptr;
    delete m_resultTimer;
    m_resultTimer = nullptr;
}

// ---- binding ---------------------------------------------------------------------------------

void PlayAbstractWidget::setVideoPage(VideoPageWidget* page) {
    // Dropping the old connections first also covers setting the same page again: without it each
    // signal would be connected twice and its slot would run twice.
    if (m_videoPage != nullptr) {
        disconnect(m_videoPage.data(), nullptr, this, nullptr);
    }
    m_videoPage = page;
    // Null detaches the page. The methods that use the page check for this, and getWindowHandles
    // then answers 0 for each window.
    if (page == nullptr) {
        return;
    }
    connect(page, &VideoPageWidget::signalLayoutChanged, this,
            &PlayAbstractWidget::slotLayoutChanged);
    connect(page, &VideoPageWidget::signalWindowFocusChanged, this,
            &PlayAbstractWidget::slotWindowFocusChanged);
    connect(page, &VideoPageWidget::signalWindowExchange, this,
            &PlayAbstractWidget::slotWindowExchange);
    connect(page, &VideoPageWidget::signalWindowCellEvent, this,
            &PlayAbstractWidget::slotWindowCellEvent);
    connect(page, &VideoPageWidget::signalWindowMouseEvent, this,
            &PlayAbstractWidget::slotWindowMouseEvent);
}

void PlayAbstractWidget::setWindowController(ZorvaWindowController* controller) {
    if (m_controller != nullptr) {
        disconnect(m_controller.data(), nullptr, this, nullptr);
        // The old controller outlives this page too: left pointing here, it would ask a page
        // that may be gone for a window's native handle.
        if (m_controller != controller) {
            m_controller->SetDelegate(nullptr);
        }
    }
    m_controller = controller;
    if (controller == nullptr) {
        return;
    }
    controller->SetDelegate(this);
    // Queued: the controller also emits it inside the closing and placing calls made here.
    connect(controller, &ZorvaWindowController::signalWindowStatus, this,
            &PlayAbstractWidget::slotWindowStatus, Qt::QueuedConnection);
    // These use the default connection, so a signal emitted on this object's thread runs its slot
    // at once, inside the controller's call. Only the window status above waits for the event
    // loop.
    connect(controller, &ZorvaWindowController::signalMicrophoneStatus, this,
            &PlayAbstractWidget::slotMicrophoneStatus);
    connect(controller, &ZorvaWindowController::signalMicrophoneVolumeStatus, this,
            &PlayAbstractWidget::slotMicrophoneVolumeStatus);
    connect(controller, &ZorvaWindowController::signalSnapshotStatus, this,
            &PlayAbstractWidget::slotSnapshotStatus);
    connect(controller, &ZorvaWindowController::signalRecordStatus, this,
            &PlayAbstractWidget::slotRecordStatus);
    connect(controller, &ZorvaWindowController::signalRecordDuration, this,
            &PlayAbstractWidget::slotRecordDuration);
    connect(controller, &ZorvaWindowController::signalPlayingTime, this,
            &PlayAbstractWidget::slotPlayingTime);
}

VideoPageWidget* PlayAbstractWidget::videoPage() const {
    return m_videoPage.data();
}

ZorvaWindowController* PlayAbstractWidget::windowController() const {
    return m_controller.data();
}

void PlayAbstractWidget::setWindowScaleMode(int window, int mode, double ratio) {
    if (m_controller != nullptr) {
        m_controller->SetWindowScaleMode(static_cast<uint>(window), mode, ratio);
    }
}

void PlayAbstractWidget::getWindowHandles(quintptr* handles, const int* windows, uint count) {
    if (handles == nullptr || windows == nullptr) {
        return;
    }
    for (uint i = 0; i < count; ++i) {
        // Each entry is written even when there is no page, so the controller does not read
        // leftover values from its array.
        handles[i] = m_videoPage != nullptr ? m_videoPage->cellVideoWinId(windows[i]) : 0;
    }
}

// ---- visibility ------------------------------------------------------------------------------

void PlayAbstractWidget::showEvent(QShowEvent* event) {
    KXBaseWidget::showEvent(event);
    // Qt already reports the page as visible when this event arrives, so the refresh lists the
    // grid's windows.
    updateVisibleWindows();
}

void PlayAbstractWidget::hideEvent(QHideEvent* event) {
    KXBaseWidget::hideEvent(event);
    // On an ordinary hide isVisible() is already false here, so the same refresh passes an empty
    // list and the controller learns that no window is on view.
    updateVisibleWindows();
}

void PlayAbstractWidget::updateVisibleWindows() {
    if (m_controller == nullptr) {
        return;
    }
    int written[VideoPageWidget::kWindowCount];
    // -1 marks the entries the grid did not write. Should it write 4, 5 and 6, the fourth entry
    // still holds -1 and the loop below stops with a count of 3. A hidden page or a missing grid
    // leaves them all at -1, which gives a count of 0.
    std::fill(std::begin(written), std::end(written), -1);
    if (m_videoPage != nullptr && isVisible()) {
        m_videoPage->visibleWindows(written);
    }
    // The grid answers the layout's count, which on a last, partly filled page is more than the
    // windows it wrote: only the written entries are passed on.
    uint windows[VideoPageWidget::kWindowCount];
    uint count = 0;
    for (int w : written) {
        if (w < 0 || w >= VideoPageWidget::kWindowCount) {
            // The first value out of range ends the list instead of being skipped, so the grid has
            // to write its windows without gaps.
            break;
        }
        windows[count++] = static_cast<uint>(w);
    }
    m_controller->SetVisibleWindows(windows, count, -1);
}

void PlayAbstractWidget::slotLayoutChanged(int iCellNum, int iPageNum) {
    (void)iCellNum;
    (void)iPageNum;
    // The arguments are not needed, because the grid is asked afresh for what it shows.
    updateVisibleWindows();
}

// ---- focus and device information -------------------------------------------------------------

void PlayAbstractWidget::slotWindowFocusChanged(uint iFocusIndex) {
    if (m_controller == nullptr) {
        updateFeatureButtons();
        return;
    }
    // The controller learns of the new focus before the buttons are refreshed, so a refresh that
    // asks the controller about the focused window gets the new one.
    m_controller->SetFocusWindow(iFocusIndex);
    updateFeatureButtons();
    if (!m_controller->IsWindowAssigned(iFocusIndex)) {
        return;
    }
    ZorvaPlayInfo info{};
    // A result of 0 means the status was filled in, so the state is read only after that test. A
    // window that is assigned but not playing asks for nothing.
    if (m_controller->GetWindowStatus(iFocusIndex, &info, false) == 0 &&
        info.state == kPlayingStatus) {
        const char* deviceId = m_controller->GetWindowDeviceID(iFocusIndex);
        if (deviceId != nullptr && deviceId[0] != '\0') {
            // A copy: the window's record may change while the device list is locked.
            const QByteArray id(deviceId);
            loadDeviceInfo(id.constData());
        }
    }
}

void PlayAbstractWidget::loadDeviceInfo(const char* deviceId) {
    if (deviceId == nullptr || deviceId[0] == '\0') {
        return;
    }
    ZorvaAppContext* context = appContext();
    ZorvaDeviceListContext* devices = ZorvaAppGetDeviceListContext(context);
    if (devices == nullptr) {
        return;
    }
    // The lookup and the request are made under one lock, and both ways out below release it. A
    // new return in between must do the same.
    devices->LockDevices();
    const IPCDevice* device = devices->GetDevice(deviceId, 0, 0);
    if (device != nullptr && device->IsDeviceInfoLoaded()) {
        // Released before the buttons are refreshed, so that whatever the refresh calls does not
        // run with the device list locked.
        devices->UnlockDevices();
        updateFeatureButtons();
        return;
    }
    // Connected before the request is sent, so the answer has a slot to reach. A device that is
    // not in the list gets this far too and is still asked for.
    ZorvaAppGlobals::instance()->connectResponseSlot(
        0, this, SLOT(slotLoadDeviceInfo(int, int, int, long long)));
    uint32_t requestId = 0;
    // A negative result or an id of 0 means that no request is under way, so nothing is recorded.
    // The next time a window playing this device takes the focus, it is tried again.
    if (ZorvaAppLoadDeviceInfo(context, &requestId, deviceId) >= 0 && requestId != 0) {
        m_pendingDeviceInfo.insert(requestId, QString::fromUtf8(deviceId));
    }
    devices->UnlockDevices();
}

void PlayAbstractWidget::slotLoadDeviceInfo(int iID, int iParam0, int iParam1, long long llParam) {
    (void)iParam0;
    (void)iParam1;
    (void)llParam;
    // An id that is not in the map was not asked for by this page, or has been answered already,
    // and is ignored.
    const auto found = m_pendingDeviceInfo.find(static_cast<uint>(iID));
    if (found == m_pendingDeviceInfo.end()) {
        return;
    }
    const QString deviceId = found.value();
    // Whatever the result, the request is answered.
    m_pendingDeviceInfo.erase(found);
    if (m_controller == nullptr || m_videoPage == nullptr) {
        return;
    }
    const char* focused =
        m_controller->GetWindowDeviceID(static_cast<uint>(m_videoPage->focusWindow()));
    // The focus may have moved while the answer was on its way. The buttons describe the focused
    // window, so an answer for another device changes nothing on them.
    if (focused != nullptr && deviceId == QString::fromUtf8(focused)) {
        updateFeatureButtons();
    }
}

// ---- forwarding ------------------------------------------------------------------------------

void PlayAbstractWidget::slotListInited(bool bSuccess) {
    // After a failed load the list may be incomplete, so a device missing from it is no reason to
    // clear its window.
    if (bSuccess && m_controller != nullptr) {
        m_controller->RemoveMissingDevices();
    }
}

void PlayAbstractWidget::slotWindowExchange(uint iWindow1, uint iWindow2) {
    if (m_controller != nullptr) {
        m_controller->ExchangeWindows(iWindow1, iWindow2);
    }
}

void PlayAbstractWidget::slotWindowMouseEvent(uint uiWindowIndex, int iType, QPoint point,
                                              int iValue1, int iValue2) {
    if (m_controller == nullptr) {
        return;
    }
    // The two branches use different values: the zoom takes iValue1 and leaves iValue2 out, while
    // a forwarded event takes iValue2 and leaves iValue1 out.
    if (iType == kMouseWheel) {
        m_controller->ZoomWindowAt(uiWindowIndex, point.x(), point.y(), iValue1);
    } else {
        m_controller->SendWindowMouseEvent(uiWindowIndex, iType, point.x(), point.y(), iValue2);
    }
}

void PlayAbstractWidget::slotWindowCellEvent(uint uiWindowIndex,
                                             VideoCellWidget::VideoCellEvent event) {
    if (m_controller == nullptr) {
        return;
    }
    switch (event) {
        case VideoCellWidget::EventVideoViewChanged:
            m_controller->ResetWindowZoom(uiWindowIndex);
            break;
        case VideoCellWidget::EventRepaint:
            m_controller->RedrawWindow(uiWindowIndex);
            break;
        case VideoCellWidget::EventZoomModeOff:
            m_controller->FitWindowDisplay(uiWindowIndex);
            break;
        case VideoCellWidget::EventEnterPassword:
        case VideoCellWidget::EventPasswordChanged:
            promptPassword(uiWindowIndex, event);
            break;
        default:
            break;
    }
}

// The caller must have checked m_controller, which is used here without a test. This blocks until
// the dialog closes, though its event loop keeps delivering other events to the page meanwhile.
void PlayAbstractWidget::promptPassword(uint window, VideoCellWidget::VideoCellEvent event) {
    const char* current = m_controller->GetWindowDeviceID(window);
    if (current == nullptr || current[0] == '\0') {
        return;
    }
    // Copied because the dialog's event loop can change the window's record, and the id is needed
    // again after it closes.
    const QByteArray deviceId(current);
    // Verify mode: the set-password mode would show a confirmation row and send nothing on OK.
    QPointer<KXEnterPasswordDialog> dialog(
        new KXEnterPasswordDialog(deviceId.constData(), 1, 0, this));
    dialog->setFixedSize(460, 268);
    dialog->setLabelStyleSheet(QString::fromLatin1(kPasswordLabelStyle));
    dialog->setTitleText(ZorvaStringConstant::tr("ZORVAAPP_ENCRYPT_ENTER_PASSWORD_TITLE"));
    dialog->setTipText(
        event == VideoCellWidget::EventEnterPassword
            ? ZorvaStringConstant::tr("ZORVAAPP_ENCRYPT_ENTER_PASSWORD_VERIFY_ONE_TIP")
            : ZorvaStringConstant::tr("ZORVAAPP_ENCRYPT_ENTER_PASSWORD_PWD_CHANGED_TIP"));
    // Watches this page across exec(): if the page is destroyed meanwhile, this becomes null and
    // no member may be touched afterwards.
    QPointer<PlayAbstractWidget> self(this);
    const int result = dialog->exec();
    // The dialog is a child of the page, so if the page went, the dialog went with it. The guarded
    // pointer is then null and the delete does nothing.
    delete dialog.data();
    // The page may have gone while the dialog ran its own event loop.
    if (self.isNull() || result != 1 || m_controller == nullptr) {
        return;
    }
    // Recorded before playing starts again, so the new attempt already finds the device marked as
    // authenticated.
    ZorvaAppSetAuthenticationCompleted(appContext(), 1, deviceId.constData());
    m_controller->PlayWindow(window, -1);
}

// ---- the result popup ------------------------------------------------------------------------

void PlayAbstractWidget::initResultPopup() {
    // A second call keeps the existing popup, so the widgets and the timer connection are made
    // once.
    if (m_resultPopup != nullptr) {
        return;
    }
    m_resultPopup = new QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint);
    m_resultPopup->setFixedSize(kPopupSize, kPopupSize);
    // The popup is a plain QWidget, so its mouse events are handled in eventFilter. The labels do
    // not handle clicks on a picture or plain text, so those pass up to the popup and are seen
    // there too.
    m_resultPopup->installEventFilter(this);
    // The timer repeats by default; slotRecordResultTimeOver stops it at its first timeout.
    m_resultTimer = new QTimer();
    connect(m_resultTimer, &QTimer::timeout, this, &PlayAbstractWidget::slotRecordResultTimeOver);
    m_nameLabel = new QLabel(m_resultPopup);
    m_nameLabel->setFixedSize(176, 36);
    m_pictureLabel = new QLabel(m_resultPopup);
    m_pictureLabel->setFixedSize(176, 128);
    m_pictureLabel->setCursor(Qt::PointingHandCursor);
    auto* layout = new QVBoxLayout(m_resultPopup);
    layout->setContentsMargins(12, 8, 12, 12);
    layout->setSpacing(0);
    layout->addWidget(m_nameLabel, 0, Qt::AlignHCenter);
    layout->addWidget(m_pictureLabel, 0, Qt::AlignHCenter);
    m_resultPopup->setStyleSheet(QString::fromLatin1(kPopupStyle));
    m_resultPopup->hide();
}

void PlayAbstractWidget::showSnapshotResult(const QPoint& at, QString path) {
    // Forgets a recording's picture that is still being made, so its late answer cannot replace
    // the snapshot in the popup they share.
    m_thumbnailRequest = 0;
    m_resultPath = keptPath(path);
    showResultPopup(at, path, path);
}

void PlayAbstractWidget::showRecordEnd(int finishReason, const QPoint& at, const QString& path) {
    const RecordOutcome* outcome =
        std::find_if(std::begin(kRecordOutcomes), std::end(kRecordOutcomes),
                     [finishReason](const RecordOutcome& o) { return o.result == finishReason; });
    // A reason of 9, say, matches no row and ends here with the general toast and no popup.
    if (outcome == std::end(kRecordOutcomes)) {
        showToast(ZorvaStringConstant::tr("ZORVAAPP_PLAY_RECORD_UNKNOWN_FAILURE"));
        return;
    }
    if (outcome->toastKey != nullptr) {
        showToast(ZorvaStringConstant::tr(outcome->toastKey));
    }
    if (outcome->showResult) {
        showRecordResult(at, path);
    }
}

void PlayAbstractWidget::showRecordResult(const QPoint& at, QString path) {
    // A newer recording takes the popup: the answer for an older one fills nothing.
    m_thumbnailRequest = 0;
    m_resultPath = keptPath(path);
    QString folder = QString::fromLocal8Bit(ZorvaAppGetExternalDataPath(appContext()));
    // Adds the separator when it is missing: "/data" and "/data/" both lead to "/data/temp.jpg".
    // The name is the same for each recording, so a new picture replaces the one before.
    if (!folder.isEmpty() && !folder.endsWith(QLatin1Char('/'))) {
        folder += QLatin1Char('/');
    }
    m_thumbnailPath = keptPath(folder + QStringLiteral("temp.jpg"));
    // The popup shows at once and its picture follows: the picture of a file cut short by a
    // full disk can take the generator's whole job limit, which the GUI thread never waits for.
    m_resultTimer->stop();
    // With the timer stopped, a countdown left from an earlier result cannot hide this one. The
    // old picture is cleared so that it is not taken for this recording's while the new one is
    // being made.
    m_pictureLabel->setPixmap(QPixmap());
    placeResultPopup(at, path);
    // The generator gets a plain path without the scheme, whereas m_resultPath keeps the text as
    // it came and is stripped when the popup is clicked.
    const QByteArray video = localPathOf(path).toLocal8Bit();
    ZorvaAppGlobals::instance()->connectResponseSlot(
        0, this, SLOT(slotVideoThumbnailMade(int, int, int, long long)));
    uint32_t requestId = 0;
    if (ZorvaAppMakeVideoThumbnail(appContext(), &requestId, video.constData(),
                                   m_thumbnailPath.constData()) < 0 ||
        requestId == 0) {
        // Shows the placeholder and, just as important, starts the countdown: without this call a
        // popup with no request under way would not close by itself.
        fillRecordPicture(false);
        return;
    }
    // From here until the answer comes no countdown runs, so the popup stays up unless the mouse
    // dismisses it.
    m_thumbnailRequest = requestId;
}

void PlayAbstractWidget::slotVideoThumbnailMade(int iID, int iParam0, int iParam1,
                                                long long llParam) {
    (void)iParam1;
    (void)llParam;
    // 0 means that nothing is awaited. It is set when a newer result takes the popup or the popup
    // closes, so answers to older requests stop here.
    if (m_thumbnailRequest == 0 || static_cast<uint32_t>(iID) != m_thumbnailRequest) {
        return;
    }
    m_thumbnailRequest = 0;
    // The request is already cleared at this point, so an answer that finds the popup hidden is
    // used up without starting the timer.
    if (m_resultPopup == nullptr || !m_resultPopup->isVisible()) {
        return;
    }
    fillRecordPicture(iParam0 == 0);
}

void PlayAbstractWidget::fillRecordPicture(bool made) {
    // A picture reported as made but not readable also gives a null pixmap, and so ends with the
    // placeholder as a failure does.
    const QPixmap pixmap = made ? QPixmap(QString::fromLocal8Bit(m_thumbnailPath)) : QPixmap();
    m_pictureLabel->setPixmap(pixmap.isNull()
                                  ? recordPicturePlaceholder(m_pictureLabel->size())
                                  : pixmap.scaled(m_pictureLabel->size(), Qt::IgnoreAspectRatio,
                                                  Qt::SmoothTransformation));
    // Started when the picture is filled in and not when the popup appears, so the viewer has the
    // full time to look at it however long it took to make.
    m_resultTimer->start(kResultPopupMs);
}

QPixmap PlayAbstractWidget::recordPicturePlaceholder(const QSize& size) {
    QPixmap placeholder(size);
    placeholder.fill(QColor(0xF2, 0xF2, 0xF2));
    const QPixmap mark(QStringLiteral(":/ZorvaUtility/Resources/VideoCell/play_disable.png"));
    if (!mark.isNull()) {
        QPainter painter(&placeholder);
        // Centres the mark: for a 176 by 128 label, a mark of 32 by 32 is drawn at (72, 48). If
        // the resource does not load, the plain grey area is returned.
        painter.drawPixmap((size.width() - mark.width()) / 2, (size.height() - mark.height()) / 2,
                           mark);
    }
    return placeholder;
}

void PlayAbstractWidget::placeResultPopup(const QPoint& at, const QString& path) {
    // The file's name: what follows the last separator of either kind.
    const int cut =
        std::max(path.lastIndexOf(QLatin1Char('/')), path.lastIndexOf(QLatin1Char('\\')));
    // Without a separator the cut is -1 and the whole text is the name. With both kinds present
    // the later one counts, so "C:\clips/a.mp4" gives "a.mp4".
    QString name = path.mid(cut + 1);
    // A longer name is shortened to one line that ends in an ellipsis. Others are broken in two:
    // 30 characters become 24 and 6, while a name of 10 gets 14 blanks before the break and leaves
    // the second line empty.
    if (name.length() > kLongNameLength) {
        const QFont font(ZorvaStringConstant::tr("ZORVAAPP_FONT_NAME"), 12);
        m_nameLabel->setFont(font);
        name = QFontMetrics(font).elidedText(name, Qt::ElideRight, m_nameLabel->width());
    } else {
        // Pads a shorter name with blanks up to the break.
        name.insert(kNameBreakAt, QLatin1Char('\n'));
    }
    m_nameLabel->setText(name);
    // The popup's lower right corner ends up 4 pixels left of and above the point. It is a
    // top-level window, so the point must be in screen coordinates: (1000, 800) places it at (796,
    // 596).
    m_resultPopup->move(at.x() - m_resultPopup->width() - kPopupGap,
                        at.y() - m_resultPopup->height() - kPopupGap);
    m_resultPopup->show();
}

void PlayAbstractWidget::showResultPopup(const QPoint& at, QString path, QString picture) {
    // The picture is read at once on this thread. One that cannot be loaded leaves the label
    // blank, but the popup still appears with the file's name.
    const QPixmap pixmap(localPathOf(picture));
    m_pictureLabel->setPixmap(pixmap.isNull()
                                  ? QPixmap()
                                  : pixmap.scaled(m_pictureLabel->size(), Qt::IgnoreAspectRatio,
                                                  Qt::SmoothTransformation));
    placeResultPopup(at, path);
    // Starting a running timer begins its time again, so a second snapshot taken soon after the
    // first is shown for the full time.
    m_resultTimer->start(kResultPopupMs);
}

void PlayAbstractWidget::slotRecordResultTimeOver() {
    // The one place where the popup is closed, whether by the timer, a click or a mouse move.
    // Removing the temporary picture here is harmless to the display, as the label holds its own
    // pixmap.
    if (!m_thumbnailPath.isEmpty()) {
        QFile::remove(QString::fromLocal8Bit(m_thumbnailPath));
    }
    m_thumbnailPath.clear();
    m_resultPath.clear();
    m_thumbnailRequest = 0;
    if (m_resultPopup != nullptr) {
        m_resultPopup->hide();
    }
    if (m_resultTimer != nullptr) {
        m_resultTimer->stop();
    }
}

bool PlayAbstractWidget::eventFilter(QObject* object, QEvent* event) {
    if (object == m_resultPopup && m_resultPopup != nullptr) {
        if (event->type() == QEvent::MouseButtonRelease) {
            // Taken before slotRecordResultTimeOver, which clears m_resultPath. Calling that first
            // would leave nothing to open.
            const QString path = localPathOf(QString::fromLocal8Bit(m_resultPath));
            QDesktopServices::openUrl(QUrl::fromLocalFile(path));
            slotRecordResultTimeOver();
            return true;
        }
        // Qt sends moves without a pressed button only to widgets with mouse tracking, which
        // initResultPopup does not turn on; a drag therefore closes the popup. Returning false
        // lets the event continue to the popup.
        if (event->type() == QEvent::MouseMove) {
            slotRecordResultTimeOver();
            return false;
        }
    }
    return KXBaseWidget::eventFilter(object, event);
}

QString PlayAbstractWidget::snapshotResultText(int result) {
    // Zero and positive results both count as success.
    return result < 0 ? ZorvaStringConstant::tr("ZORVAAPP_PLAY_SNAPSHOT_FAIL")
                      : ZorvaStringConstant::tr("ZORVAAPP_PLAY_SNAPSHOT_SUCCESS");
}

// ---- the play-time limit ---------------------------------------------------------------------

void PlayAbstractWidget::createPlayLimitTimers() {
    // Keeps the count between 0 and the grid's number of windows: a negative setting gives no
    // timers, and one that is too large is cut down.
    const int count = std::max(0, std::min(m_playLimitTimerCount, VideoPageWidget::kWindowCount));
    m_playLimitTimers.clear();
    // Flags and timers get the same length, and position i in both stands for window i. Calling
    // this again drops running countdowns and limits not yet reported.
    m_playLimitFlags.assign(static_cast<size_t>(count), 0);
    for (int i = 0; i < count; ++i) {
        auto timer = std::make_unique<QTimer>();
        connect(timer.get(), &QTimer::timeout, this, &PlayAbstractWidget::slotPlayLimitTimeOut);
        m_playLimitTimers.push_back(std::move(timer));
    }
}

QTimer* PlayAbstractWidget::playLimitTimer(int window) const {
    // Null for a window without a timer, which callers take to mean that no limit applies to it.
    return window >= 0 && window < static_cast<int>(m_playLimitTimers.size())
               ? m_playLimitTimers[static_cast<size_t>(window)].get()
               : nullptr;
}

bool PlayAbstractWidget::playLimitFlag(int window) const {
    return window >= 0 && window < static_cast<int>(m_playLimitFlags.size()) &&
           m_playLimitFlags[static_cast<size_t>(window)] != 0;
}

int PlayAbstractWidget::allowedMinutes() const {
    ZorvaAccountContext* account = ZorvaAppGetAccountContext(appContext());
    // Without an account the answer is -1, which slotStartVideoAllowTimer treats like 0: no limit.
    return account != nullptr ? account->GetCurrentAccountInfo()->previewAllowTime : -1;
}

void PlayAbstractWidget::stopPlayLimitTimer(int window) {
    if (QTimer* timer = playLimitTimer(window)) {
        timer->stop();
    }
}

void PlayAbstractWidget::slotStartVideoAllowTimer(int uiWindowIndex) {
    QTimer* timer = playLimitTimer(uiWindowIndex);
    if (timer == nullptr) {
        return;
    }
    const int minutes = allowedMinutes();
    // No limit also stops a countdown that an earlier playback in this window may have left
    // running.
    if (minutes <= 0) {
        timer->stop();
        return;
    }
    // Calling this for a window that is already counting starts the time again from the beginning.
    // An allowance of 30 minutes gives 1,800,000 milliseconds.
    timer->start(minutes * kMsPerMinute);
}

void PlayAbstractWidget::slotPlayLimitTimeOut() {
    // The timers share this slot, so the sender is looked up in the list, and its position is the
    // number of the window to stop.
    const QObject* source = sender();
    for (size_t i = 0; i < m_playLimitTimers.size(); ++i) {
        if (m_playLimitTimers[i].get() != source) {
            continue;
        }
        if (m_controller != nullptr) {
            m_controller->StopWindowPlayer(static_cast<uint>(i));
        }
        // Set after the stop and still in time: the window status is connected as queued, so
        // slotWindowStatus runs only once this slot has returned, and updatePlayLimitNotice can
        // then tell a reached limit from an ordinary end.
        m_playLimitFlags[i] = 1;
        // The timer repeats by default; without this it would stop the window again after another
        // full allowance, even if something new were playing there.
        m_playLimitTimers[i]->stop();
        return;
    }
}

void PlayAbstractWidget::updatePlayLimitNotice(int window, QString text) {
    if (window < 0 || window >= static_cast<int>(m_playLimitFlags.size())) {
        return;
    }
    if (m_videoPage != nullptr) {
        // The flag is used up by one notice, so the next ordinary end of this window goes back to
        // the idle look. With an allowance of 30, "%1" in the text becomes "30".
        if (m_playLimitFlags[static_cast<size_t>(window)] != 0) {
            m_playLimitFlags[static_cast<size_t>(window)] = 0;
            m_videoPage->setCellStatus(
                window, VideoCellWidget::StatusFailed, true,
                text.replace(QLatin1String("%1"), QString::number(allowedMinutes())));
        } else {
            m_videoPage->setCellStatus(window, VideoCellWidget::StatusIdle, true, QString());
        }
    } else {
        // Without a page there is nowhere to show the notice, and the flag is dropped so that it
        // does not appear on a later, unrelated end.
        m_playLimitFlags[static_cast<size_t>(window)] = 0;
    }
    // Reached with or without a notice, so that a countdown from the finished playback cannot cut
    // short the next one.
    stopPlayLimitTimer(window);
}

// ---- the controller's signals: the pages act on them -------------------------------------------

void PlayAbstractWidget::slotWindowStatus(uint uiWindowIndex, int iStatus, int iFinishReason,
                                          int iFinishErrorCode) {
    (void)uiWindowIndex;
    (void)iStatus;
    (void)iFinishReason;
    (void)iFinishErrorCode;
}

void PlayAbstractWidget::slotMicrophoneStatus(uint uiWindowIndex, bool bFullDuplex, int iStatus,
                                              int iFinishReason, int iFinishErrorCode) {
    (void)uiWindowIndex;
    (void)bFullDuplex;
    (void)iStatus;
    (void)iFinishReason;
    (void)iFinishErrorCode;
}

void PlayAbstractWidget::slotMicrophoneVolumeStatus(uint uiWindowIndex, int iRecordVolume,
                                                    bool bFullDuplex) {
    (void)uiWindowIndex;
    (void)iRecordVolume;
    (void)bFullDuplex;
}

// Shows nothing by itself: a page that wants the popup for a snapshot has to call
// showSnapshotResult with a position of its own.
void PlayAbstractWidget::slotSnapshotStatus(uint uiWindowIndex, int iStatus, int iFinishReason,
                                            qlonglong llSnapshotExtraInfo, QString strSnapShotUrl) {
    (void)uiWindowIndex;
    (void)iStatus;
    (void)iFinishReason;
    (void)llSnapshotExtraInfo;
    (void)strSnapShotUrl;
}

// The finish reason is not interpreted here; a page passes it to showRecordEnd to get the matching
// toast or popup.
void PlayAbstractWidget::slotRecordStatus(uint uiWindowIndex, int iStatus, int iFinishReason,
                                          QString strRecordUrl) {
    (void)uiWindowIndex;
    (void)iStatus;
    (void)iFinishReason;
    (void)strRecordUrl;
}

void PlayAbstractWidget::slotRecordDuration(uint uiWindowIndex, qlonglong llRecordDuration) {
    (void)uiWindowIndex;
    (void)llRecordDuration;
}

void PlayAbstractWidget::slotPlayingTime(uint uiWindowIndex, qlonglong llPlayingTime, int iStatus) {
    (void)uiWindowIndex;
    (void)llPlayingTime;
    (void)iStatus;
}
