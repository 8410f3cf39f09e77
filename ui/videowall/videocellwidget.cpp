/*
 * Shows one cell of a video wall: a native area for a player to render into, with labels and
 * buttons laid over it. A status change goes through applyStatus, which stores it in m_current,
 * clears the overlays, shows those the status needs and re-applies recording, mute and talk from
 * the same record. Mouse input leaves as signals: picture control while zoom or fisheye is active,
 * otherwise presses, double clicks and drags of the cell itself. A native root, if used, must be
 * set before the first show, because showEvent creates the video window.
 */
#include "ui/videowall/videocellwidget.h"

#include <QCoreApplication>
#include <QCursor>
#include <QDateTime>
#include <QEvent>
#include <QMouseEvent>
#include <QMoveEvent>
#include <QMovie>
#include <QPixmap>
#include <QResizeEvent>
#include <QTime>
#include <QTimerEvent>
#include <QWheelEvent>
#include <QWindow>

#include "platform/clock.h"
#include "ui/account/zorvastringconstant.h"
#include "ui/kit/kxvolumeindicatorwidget.h"
#include "ui/videowall/ui_videocellwidget.h"
#include "util/base/kxwlog.h"

namespace {

// The wall's trace lines (status changes, rearranging) go to the log at its debug level: on the
// terminal a wall of cells buried every other line.
constexpr int kLogModule = 19;
constexpr int kTraceLevel = 4;

// A cell narrower than 207 or lower than 151 counts as small in isSmall: it gets the 24-pixel
// retry button and shows a failure's text only as that button's tooltip. At exactly 207 by 151 it
// is not small.
constexpr int kSmallWidth = 207;
constexpr int kSmallHeight = 151;
constexpr int kBrandSmallWidth = 180;
// The interval of both click timers. m_doubleClickTimer starts at a press and, while active, turns
// the next press into a double click; m_singleClickTimer starts at a release and holds the click
// back so that a second press can still cancel it.
constexpr int kClickWindowMs = 250;
constexpr int kEdgeIconMs = 1000;
constexpr qint64 kRepaintGapMs = 100;
constexpr qint64 kMoveGapMs = 30;
// Means that no remaining time is held, so the next startCountdown takes its argument. It differs
// from 0, which is a countdown that has run out but has not yet reported its end.
constexpr qint64 kCountdownUnset = -2;

const char kImages[] = ":/ZorvaUtility/Resources/VideoCell/";

// %1 is the image folder shared by the four button states; the file names fill %2 to %5.
QString buttonLook(const char* normal, const char* hover, const char* pressed,
                   const char* disabled) {
    const QString base = QString::fromLatin1(kImages);
    return QStringLiteral(
               "QPushButton{border-image: url(%1%2);}QPushButton:hover{border-image: "
               "url(%1%3);}QPushButton:pressed{border-image: url(%1%4);}QPushButton:disabled{"
               "border-image: url(%1%5);}")
        .arg(base, QLatin1String(normal), QLatin1String(hover), QLatin1String(pressed),
             QLatin1String(disabled));
}

// The selector names cellWidget so that only this widget gets the border; a rule without one would
// frame the widgets inside it too.
QString frameLook(const char* colour) {
    return QStringLiteral(
               "QWidget#cellWidget{     border-style: solid;     border-width: 1px;     "
               "border-color: %1;}")
        .arg(QLatin1String(colour));
}

}  // namespace

VideoCellWidget::VideoCellWidget(QWidget* parent) : QWidget(parent), m_ui(new Ui::VideoCellWidget) {
    // The event travels in signals that owners may queue.
    static const int eventType =
        qRegisterMetaType<VideoCellWidget::VideoCellEvent>("VideoCellWidget::VideoCellEvent");
    Q_UNUSED(eventType);
    m_ui->setupUi(this);
    connect(&m_tipTimer, &QTimer::timeout, this, &VideoCellWidget::slotTipsTimeout);
    connect(m_ui->btnClose, &QPushButton::clicked, this, &VideoCellWidget::slotCloseBtnClick);
    connect(m_ui->btnRetry, &QPushButton::clicked, this, &VideoCellWidget::slotRetryBtnClick);
    connect(&m_edgeIconTimer, &QTimer::timeout, this, &VideoCellWidget::slotEdgeIconTimeout);
    connect(&m_singleClickTimer, &QTimer::timeout, this, &VideoCellWidget::slotSingleClickTimeout);
    connect(m_ui->btnEnterPassword, &QAbstractButton::clicked, this,
            &VideoCellWidget::slotEnterPasswordClick);

    m_ui->labelTips->hide();
    for (QLabel* arrow :
         {m_ui->labelIndicator_up, m_ui->labelIndicator_down, m_ui->labelIndicator_left,
          m_ui->labelIndicator_right, m_ui->labelIndicator_up_edge, m_ui->labelIndicator_down_edge,
          m_ui->labelIndicator_left_edge, m_ui->labelIndicator_right_edge}) {
        arrow->hide();
    }
    m_ui->recordTimeWidget->hide();

    KXVolumeIndicatorStyle level;
    level.kind = KXVolumeIndicatorWidget::kKindSegments;
    level.fillColor = QColor(0x00, 0x8A, 0xFF);
    level.backColor = QColor(0xD9, 0xD9, 0xD9);
    level.segmentCount = 5;
    level.segmentWidth = 0;
    m_ui->volumeIndicator->setStyle(level);

    resetOverlays(true);
    stopCountdown();

    // The filter on cellWidget fits the video area to its container at each resize; the one on the
    // video area reports the area's own size changes.
    m_ui->cellWidget->installEventFilter(this);
    m_ui->videoViewWidget->installEventFilter(this);
    // The overlays (labelError among them) get their own windows as they show.
    for (QWidget* overlay : overlayWidgets()) {
        overlay->installEventFilter(this);
    }
    connect(m_ui->labelError, &QLabel::linkActivated, this, &VideoCellWidget::slotLinkActivated);

    // Owned by the cell as its parent, because QLabel::setMovie does not take the movie over.
    m_loadingMovie = new QMovie(
        QStringLiteral(":/ZorvaUtility/Resources/VideoCell/video_loading.gif"), QByteArray(), this);
    m_loadingMovie->setScaledSize(QSize(16, 16));
    // Each loop starts the movie again: kept frames spare a wall of loading cells from reading
    // and decoding the file anew on the GUI thread every time round.
    m_loadingMovie->setCacheMode(QMovie::CacheAll);
    // A missing file ends the movie at once on every start; restarting it from its own signal
    // would then recurse without end.
    if (m_loadingMovie->isValid()) {
        connect(m_loadingMovie, &QMovie::finished, m_loadingMovie, &QMovie::start);
    }
    m_ui->labelLoading->setMovie(m_loadingMovie);

    // The player renders into the video area's own window; it is made when the cell first shows
    // or when its page gets to it (createVideoWindow), not here: marked now, every cell of both
    // walls would become some twenty X windows in the one call that first shows the main window,
    // which then stays off the screen for seconds after the sign-in.
    setMouseTrackingEnabled(true);
}

VideoCellWidget::~VideoCellWidget() {
    delete m_ui;
}

// ---- status -------------------------------------------------------------------------------

void VideoCellWidget::setStatus(int status, bool retryEnabled, const QString& message) {
    // Starting from a copy of m_current keeps the recording, mute and talk fields across the
    // change; only the status and its message are replaced.
    VideoCellStatus record = m_current;
    record.status = status;
    record.message = message;
    applyStatus(record);
    // Set after applyStatus, since resetOverlays enables the button again and would undo a
    // disabled state set earlier.
    m_ui->btnRetry->setEnabled(retryEnabled);
}

void VideoCellWidget::applyStatus(const VideoCellStatus& record) {
    // Stored before anything else: resetOverlays, the layout functions and setTalkStatus read
    // m_current, not the argument.
    m_current = record;
    // A pause leaves the overlays and the video area as they are. Any other status starts from
    // cleared overlays, and all but playing hide the video area as well.
    if (record.status != StatusPaused) {
        resetOverlays(record.status != StatusPlaying);
    }
    KXWLogPrint(kLogModule, kTraceLevel, "cell update status to window=%d, status=%d\n",
                m_windowIndex, record.status);
    switch (record.status) {
        case StatusIdle:
            // Stopping the timer matters as much as emptying the queue: showTip takes an active
            // timer to mean that a tip is on screen and would only queue the next one.
            m_tipTimer.stop();
            m_tips.clear();
            m_ui->labelTips->hide();
            m_current.recording = false;
            m_current.muted = false;
            stopCountdown();
            m_ui->labelOSD->clear();
            m_ui->labelBrandImage->show();
            layoutCentre();
            break;
        case StatusLoading:
            m_ui->labelError->setText(ZorvaStringConstant::tr("ZORVAAPP_PLAY_LOADING_TEXT"));
            m_ui->labelError->show();
            m_ui->labelDeviceAlias->show();
            m_ui->labelLoading->show();
            layoutCentre();
            m_loadingMovie->start();
            break;
        case StatusPlaying:
            m_ui->videoViewWidget->show();
            emit signalCellEvent(EventVideoViewChanged);
            break;
        case StatusFailed: {
            const QString message = record.message.isEmpty()
                                        ? ZorvaStringConstant::tr("ZORVAAPP_PLAY_FAILD")
                                        : record.message;
            m_ui->labelError->setText(message);
            // A small cell has no room for the text, so it is left to the retry button's tooltip
            // set below.
            m_ui->labelError->setVisible(!isSmall());
            m_ui->labelDeviceAlias->show();
            m_ui->btnRetry->show();
            m_ui->btnRetry->setToolTip(message);
            layoutCentre();
            stopCountdown();
            m_ui->labelOSD->clear();
            break;
        }
        case StatusNoRecord:
            m_ui->labelError->setText(ZorvaStringConstant::tr("ZORVAAPP_PLAY_NO_STREAM_TEXT"));
            m_ui->labelDeviceAlias->show();
            m_ui->labelError->show();
            layoutCentre();
            m_ui->labelOSD->clear();
            break;
        case StatusTimeLimit:
            m_ui->btnRetry->setStyleSheet(buttonLook("play_normal.png", "play_hover.png",
                                                     "play_press.png", "play_disable.png"));
            m_retryLookSize = 0;  // no longer the size's look: the next resize sets that again
            m_ui->labelError->setText(ZorvaStringConstant::tr("ZORVAAPP_PLAY_TIME_LIMIT_TEXT"));
            m_ui->labelError->show();
            m_ui->btnRetry->show();
            layoutCentre();
            m_ui->labelOSD->clear();
            break;
        case StatusPasswordNeeded:
        case StatusPasswordChanged:
            m_ui->btnEnterPassword->show();
            layoutCentre();
            m_ui->labelOSD->clear();
            break;
        default:
            break;
    }
    // A duration of -1 means that no recording is being timed. If one is marked as running without
    // a duration, the clock starts at 00:00:00; if none is, setRecordDuration puts -1 back.
    if (m_current.recordDuration < 0) {
        setRecordDuration(0);
    }
    if (!m_current.recording) {
        m_current.recordDuration = -1;
        m_ui->recordTimeWidget->hide();
    }
    layoutTopRight();
    m_ui->labelMute->setVisible(m_current.muted);
    layoutTopRight();
    m_ui->labelOSD->setVisible(
        (m_current.status == StatusPlaying || m_current.status == StatusPaused) &&
        canShowOsdTime());
    // Run again with the stored values, so that a talk in progress gets back its widgets, position
    // and volume level under the new status.
    setTalkStatus(m_current.talkMode, m_current.fullDuplex, m_current.talkLevel);
    m_ui->labelChannelInfo->setVisible(m_nameVisible && m_current.status != StatusIdle);
}

int VideoCellWidget::status() const {
    return m_current.status;
}

void VideoCellWidget::setTipText(const QString& text) {
    // The text is escaped, so a name containing < or & shows as typed instead of being read as
    // markup; the pre style keeps runs of spaces, which rich text would otherwise collapse.
    m_ui->labelDeviceAlias->setText(QStringLiteral("<p style='white-space:pre'>") +
                                    text.toHtmlEscaped());
    m_ui->labelDeviceAlias->adjustSize();
}

// Hides what an earlier status may have shown, so applyStatus only has to show what the new one
// needs. The recording clock, the countdown and the tip are not touched: they follow their own
// state, not the status alone.
void VideoCellWidget::resetOverlays(bool hideVideo) {
    m_ui->btnClose->hide();
    m_ui->btnRetry->hide();
    m_ui->btnRetry->setEnabled(true);
    m_ui->labelError->hide();
    m_ui->labelImage->hide();
    m_ui->labelLoading->hide();
    m_ui->labelRecord->hide();
    m_ui->labelMute->hide();
    m_ui->labelOSD->hide();
    m_ui->labelChannelInfo->hide();
    m_ui->btnEnterPassword->hide();
    m_ui->labelDeviceAlias->hide();
    // Reads the stored status, so m_current has to hold the new one before this is called.
    m_ui->labelBrandImage->setVisible(m_current.status == StatusIdle);
    // In modes 1 and 2 a talk is on, and its widgets stay through a change of the video's status.
    if (m_current.talkMode != 1 && m_current.talkMode != 2) {
        m_ui->labelVoiceCallHalfDuplex->hide();
        m_ui->voiceCallFullDuplexWidget->hide();
    }
    if (hideVideo) {
        m_ui->videoViewWidget->hide();
    }
}

// ---- recording, mute and talk ----------------------------------------------------------------

void VideoCellWidget::setRecording(bool on) {
    m_current.recording = on;
    // A recording that already has a duration keeps it when it is marked as on again; only an
    // untimed one starts from zero.
    if (m_current.recordDuration < 0) {
        setRecordDuration(0);
    }
    if (!on) {
        m_current.recordDuration = -1;
        m_ui->recordTimeWidget->hide();
    }
    layoutTopRight();
}

// Shows the time as a clock that wraps after a day: 90061 seconds leave 3661 and read 01:01:01.
// The value is kept only while recording is on, so setRecording(true) has to come before the
// durations.
void VideoCellWidget::setRecordDuration(qint64 seconds) {
    m_current.recordDuration = seconds;
    m_ui->recordTimeWidget->setVisible(m_current.recording);
    m_ui->labelRecordTime->setText(QTime(0, 0, 0, 0)
                                       .addSecs(static_cast<int>(seconds % 86400))
                                       .toString(QStringLiteral("hh:mm:ss")));
    // Back to -1, so that layoutTopRight reserves no place for the clock and the next recording
    // starts from zero.
    if (!m_current.recording) {
        m_current.recordDuration = -1;
    }
    layoutTopRight();
}

void VideoCellWidget::setMute(bool muted) {
    m_current.muted = muted;
    m_ui->labelMute->setVisible(muted);
    layoutTopRight();
}

void VideoCellWidget::setTalkStatus(int mode, bool fullDuplex, int level) {
    // Modes 0 and 4 remove both talk displays. Mode 1 shows the one for the talk's kind, with the
    // loading sign for full duplex, and mode 2 swaps that sign for the volume level. Mode 2 does
    // not show voiceCallFullDuplexWidget itself, so it relies on mode 1 having come first. Other
    // modes are stored and change nothing on screen.
    m_current.talkMode = mode;
    m_current.fullDuplex = fullDuplex;
    m_current.talkLevel = level;
    switch (mode) {
        case 0:
        case 4:
            m_ui->labelVoiceCallHalfDuplex->hide();
            m_ui->voiceCallFullDuplexWidget->hide();
            break;
        case 1:
            m_ui->labelVoiceCallHalfDuplex->setVisible(!fullDuplex);
            m_ui->voiceCallFullDuplexWidget->setVisible(fullDuplex);
            // The position depends on fullDuplex, which may have changed since the last resize, so
            // it is worked out anew here.
            layoutTalk();
            if (fullDuplex) {
                m_ui->labelVoiceCallLoading->show();
                m_ui->volumeIndicator->hide();
            }
            break;
        case 2:
            if (fullDuplex) {
                m_ui->labelVoiceCallLoading->hide();
                m_ui->volumeIndicator->show();
                m_ui->volumeIndicator->setVolume(level);
            }
            break;
        default:
            break;
    }
}

// ---- tips, names and time ------------------------------------------------------------------

void VideoCellWidget::showTip(const QString& text, int ms) {
    // An active timer means that a tip is on screen. A further one then waits in m_tips with its
    // own duration, and slotTipsTimeout shows the waiting tips one at a time in the order they
    // came.
    if (!m_tipTimer.isActive()) {
        m_ui->labelTips->setText(text);
        layoutTip();
        m_ui->labelTips->show();
        // Besides lifting the label above its siblings, raising makes it the last child, so
        // overlayWidgets lists it last and raiseNativeWindows leaves its window on top.
        m_ui->labelTips->raise();
        m_tipTimer.start(ms);
    } else {
        m_tips.append(VideoCellTip{text, ms});
    }
}

void VideoCellWidget::slotTipsTimeout() {
    if (m_tips.isEmpty()) {
        m_ui->labelTips->hide();
        m_tipTimer.stop();
        return;
    }
    const VideoCellTip next = m_tips.takeFirst();
    m_ui->labelTips->setText(next.text);
    layoutTip();
    // Starting the running timer again gives the next tip its full duration in place of the
    // previous one's.
    m_tipTimer.start(next.duration);
}

void VideoCellWidget::setOsdTime(bool show, qint64 seconds) {
    // A negative time leaves the text alone, so a caller can change the visibility without having
    // a time at hand.
    if (seconds >= 0) {
        m_ui->labelOSD->setText(QDateTime::fromSecsSinceEpoch(seconds).toString(
            QStringLiteral("yyyy-MM-dd dddd hh:mm:ss")));
    }
    m_ui->labelOSD->setVisible(show && canShowOsdTime());
}

void VideoCellWidget::setTimeVisible(bool on) {
    m_timeVisible = on;
    if (!on) {
        m_ui->labelOSD->hide();
    }
}

void VideoCellWidget::setNameVisible(bool on) {
    m_nameVisible = on;
    // An idle cell shows no name even when names are on; applyStatus applies the same test when
    // the status changes.
    m_ui->labelChannelInfo->setVisible(on && m_current.status != StatusIdle);
}

void VideoCellWidget::setName(const QString& name) {
    m_ui->labelChannelInfo->setText(name);
}

bool VideoCellWidget::canShowOsdTime() const {
    return false;
}

// ---- switches ------------------------------------------------------------------------------

void VideoCellWidget::setFocusFrame(bool focused) {
    m_ui->cellWidget->setStyleSheet(frameLook(focused ? "#006AFF" : "#C7C7C7"));
}

void VideoCellWidget::setToolbarEnabled(bool enabled) {
    // Takes effect at the next mouse move or enter, when applyHoverRule reads it; a close button
    // already shown stays until the mouse leaves or the overlays are reset.
    m_toolbarEnabled = enabled;
}

void VideoCellWidget::setDraggable(bool draggable) {
    m_draggable = draggable;
}

void VideoCellWidget::setLocked(bool locked) {
    // A locked cell offers no close button on hover, does not report a double click as
    // EventDoubleClicked, and keeps its remaining countdown time when the countdown stops.
    m_locked = locked;
}

void VideoCellWidget::setZoomMode(bool on) {
    m_zoomMode = on;
    if (!on) {
        // Sent each time the mode is set to off, even if it was off already, so receivers have to
        // accept repeats.
        emit signalCellEvent(EventZoomModeOff);
    }
}

void VideoCellWidget::setFishEyeMode(bool on) {
    m_fishEyeMode = on;
}

void VideoCellWidget::setFishEyeCursor(int kind) {
    // Only stored here: enterEvent picks the cursor, so a new kind shows when the mouse next
    // enters the cell.
    m_fishEyeCursor = kind;
}

void VideoCellWidget::setMouseTrackingEnabled(bool on) {
    // Qt decides on tracking widget by widget, so each layer under the mouse needs it. Without it,
    // moves with no button held would not arrive and applyHoverRule would run only on entering the
    // cell.
    m_ui->videoViewWidget->setAttribute(Qt::WA_MouseTracking, on);
    m_ui->cellWidget->setAttribute(Qt::WA_MouseTracking, on);
    m_ui->container->setAttribute(Qt::WA_MouseTracking, on);
    setAttribute(Qt::WA_MouseTracking, on);
}

// Shows the arrow for a direction, 0 right, 1 up, 2 left and 3 down, 4 pixels inside that edge and
// centred along it; atLimit picks the edge variant. In a cell 400 wide, a 20-pixel right arrow
// starts at x 376. Any other direction shows nothing.
void VideoCellWidget::showEdgeIcon(int direction, bool atLimit) {
    const int w = width();
    const int h = height();
    QLabel* label = nullptr;
    QPoint at;
    switch (direction) {
        case 0:
            label = atLimit ? m_ui->labelIndicator_right_edge : m_ui->labelIndicator_right;
            at = QPoint(w - label->width() - 4, (h - label->height()) / 2);
            break;
        case 1:
            label = atLimit ? m_ui->labelIndicator_up_edge : m_ui->labelIndicator_up;
            at = QPoint((w - label->width()) / 2, 4);
            break;
        case 2:
            label = atLimit ? m_ui->labelIndicator_left_edge : m_ui->labelIndicator_left;
            at = QPoint(4, (h - label->height()) / 2);
            break;
        case 3:
            label = atLimit ? m_ui->labelIndicator_down_edge : m_ui->labelIndicator_down;
            at = QPoint((w - label->width()) / 2, h - label->height() - 4);
            break;
        default:
            break;
    }
    if (label != nullptr) {
        label->show();
        label->move(at);
    }
    if (m_edgeIconTimer.isActive()) {
        m_edgeIconTimer.stop();
    }
    // All arrows share this timer, and a new one does not hide those before it: two directions in
    // quick succession stay together until a second after the later call.
    m_edgeIconTimer.start(kEdgeIconMs);
}

void VideoCellWidget::slotEdgeIconTimeout() {
    m_edgeIconTimer.stop();
    for (QLabel* arrow :
         {m_ui->labelIndicator_up, m_ui->labelIndicator_down, m_ui->labelIndicator_left,
          m_ui->labelIndicator_right, m_ui->labelIndicator_up_edge, m_ui->labelIndicator_down_edge,
          m_ui->labelIndicator_left_edge, m_ui->labelIndicator_right_edge}) {
        arrow->hide();
    }
}

void VideoCellWidget::setVideoVisible(bool visible) {
    m_ui->videoViewWidget->setVisible(visible);
}

// ---- countdown -----------------------------------------------------------------------------

void VideoCellWidget::setCountdownText() {
    // The text is minutes and seconds: 90 seconds left read 01:30.
    m_ui->labelTimer->setText(QTime(0, 0, 0, 0)
                                  .addSecs(static_cast<int>(m_countdownLeft % 86400))
                                  .toString(QStringLiteral("mm:ss")));
}

void VideoCellWidget::startCountdown(qint64 seconds, bool restart) {
    if (m_countdownTimerId != -1) {
        KXWLogPrint(kLogModule, kTraceLevel, "cell timer exist, reset to start action, %d\n",
                    m_windowIndex);
        killTimer(m_countdownTimerId);
        m_countdownTimerId = -1;
    }
    // Called over a running countdown, this goes on from the time left, unless a restart is asked
    // for or the cell is locked. With 40 of 60 seconds left, startCountdown(60, false) continues
    // at 40 and startCountdown(60, true) goes back to 60.
    if (restart || m_locked || m_countdownLeft == kCountdownUnset) {
        m_countdownLeft = seconds;
    }
    setCountdownText();
    m_ui->timerWidget->show();
    m_countdownTimerId = startTimer(1000, Qt::CoarseTimer);
    // Has to follow startTimer, because layoutCountdown does nothing while the timer id is -1.
    layoutCountdown();
}

void VideoCellWidget::stopCountdown() {
    if (m_countdownTimerId != -1) {
        killTimer(m_countdownTimerId);
        m_countdownTimerId = -1;
    }
    m_ui->timerWidget->hide();
    // Forgetting the time left makes the next start of an unlocked cell begin with the full time
    // it is given.
    if (!m_locked) {
        m_countdownLeft = kCountdownUnset;
    }
}

void VideoCellWidget::timerEvent(QTimerEvent* event) {
    // Other timers of this object go to the base class. The test for -1 keeps the method from
    // acting when no countdown runs.
    if (event->timerId() != m_countdownTimerId || m_countdownTimerId == -1) {
        QWidget::timerEvent(event);
        return;
    }
    // The end is reported one tick after the text reaches 00:00. A countdown of 3 shows 00:02,
    // 00:01 and 00:00 on its first three ticks and sends EventCountdownOver on the fourth.
    if (m_countdownLeft <= 0) {
        emit signalCellEvent(EventCountdownOver);
        killTimer(m_countdownTimerId);
        m_countdownTimerId = -1;
        m_ui->timerWidget->hide();
        if (!m_locked) {
            m_countdownLeft = kCountdownUnset;
        }
        return;
    }
    // isHidden tells only whether the label itself was hidden, so a cell that is off the screen
    // because its page is not shown still counts down.
    if (m_ui->labelTimer->isHidden()) {
        KXWLogPrint(kLogModule, kTraceLevel, "cell timer label is hidden, ignore timer event, %d\n",
                    m_windowIndex);
        return;
    }
    --m_countdownLeft;
    setCountdownText();
}

// ---- owner data ----------------------------------------------------------------------------

void VideoCellWidget::setTag(bool tag) {
    m_tag = tag ? 1 : 0;
}

bool VideoCellWidget::tag() const {
    return m_tag != 0;
}

void VideoCellWidget::setWindowIndex(int index) {
    m_windowIndex = index;
}

int VideoCellWidget::windowIndex() const {
    return m_windowIndex;
}

quintptr VideoCellWidget::videoWinId() {
    // winId() creates the window if there is none. With a native root set, createVideoWindow has
    // to come first: it returns at once for an area that already has a window, and the visible
    // overlays would not get theirs.
    return static_cast<quintptr>(m_ui->videoViewWidget->winId());
}

namespace {

// Puts a native widget's window where the widget is in the native ancestor that holds the
// window. Qt moves such a window with the widget itself, but not when only an ancestor without
// a window of its own moves, as a cell being dragged does.
void placeNativeWindow(QWidget* widget) {
    QWidget* nativeParent = widget->nativeParentWidget();
    // internalWinId() is asked first because, unlike winId(), it does not create a window: this
    // function must only move windows that exist.
    QWindow* window = widget->internalWinId() != 0 ? widget->windowHandle() : nullptr;
    if (nativeParent == nullptr || window == nullptr) {
        return;
    }
    // A native child's geometry counts from its native parent, which may be several widgets up, so
    // the position is mapped through all the levels between.
    const QRect place(widget->mapTo(nativeParent, QPoint(0, 0)), widget->size());
    // Every geometry set on a native window costs the X server a configure and a size-hints
    // property, each flushed at once, even when nothing changed.
    if (window->geometry() != place) {
        window->setGeometry(place);
    }
}

// Makes `widget` a native window of its own and nothing else: by default Qt would make its
// ancestors native as well, and every sibling of each of them, some thirty X windows a cell,
// which the X server then moves, maps and clips on every layout switch.
void makeLoneNativeWindow(QWidget* widget) {
    widget->setAttribute(Qt::WA_DontCreateNativeAncestors);
    // The attribute belongs to the whole application, so its earlier value is put back once this
    // window is made; otherwise native widgets created elsewhere would change their behaviour too.
    const bool kept = QCoreApplication::testAttribute(Qt::AA_DontCreateNativeWidgetSiblings);
    QCoreApplication::setAttribute(Qt::AA_DontCreateNativeWidgetSiblings, true);
    widget->winId();
    QCoreApplication::setAttribute(Qt::AA_DontCreateNativeWidgetSiblings, kept);
    // Qt places the new window by the widget's place in its parent, not in the native ancestor
    // the window is a child of; it corrects that only at the widget's next move.
    placeNativeWindow(widget);
}

}  // namespace

void VideoCellWidget::setLoneNativeWindows(QWidget* nativeRoot) {
    // Chooses between two ways of making windows: with a root, the video area and each shown
    // overlay get single windows under it; with null, Qt's default applies. It must be set before
    // createVideoWindow first runs, which creates the video window only once.
    m_nativeRoot = nativeRoot;
}

void VideoCellWidget::createVideoWindow() {
    if (hasVideoWindow()) {
        return;
    }
    if (m_nativeRoot == nullptr) {
        // Qt then makes the area's ancestors and their siblings native too, so the overlays
        // are native windows stacked above it in the form's order.
        m_ui->videoViewWidget->winId();
        return;
    }
    // The windows hang on the root's: a native child whose native parent lies above an
    // ancestor without a window is not carried along when that ancestor changes parent, and
    // is left holding a window its old parent deleted.
    m_nativeRoot->winId();
    makeLoneNativeWindow(m_ui->videoViewWidget);
    for (QWidget* overlay : overlayWidgets()) {
        // Those of a cell not on the screen get theirs from their show event: made now, the
        // window would be mapped where the hidden cell last was.
        if (overlay->isVisible()) {
            makeOverlayWindow(overlay);
        }
    }
}

// Lists the widgets that have a window now, without creating any. The video area comes first and
// the overlays follow in child order, and raiseNativeWindows depends on this order.
QList<QWidget*> VideoCellWidget::nativeWidgets() const {
    QList<QWidget*> natives;
    QList<QWidget*> candidates = overlayWidgets();
    candidates.prepend(m_ui->videoViewWidget);
    for (QWidget* widget : candidates) {
        if (widget->internalWinId() != 0 && widget->windowHandle() != nullptr) {
            natives.append(widget);
        }
    }
    return natives;
}

void VideoCellWidget::placeNativeWindows() {
    for (QWidget* widget : nativeWidgets()) {
        placeNativeWindow(widget);
    }
}

void VideoCellWidget::raiseNativeWindows() {
    for (QWidget* widget : nativeWidgets()) {
        // Each raise puts a window on top of the previous ones, so the video area ends at the
        // bottom and the last overlay at the top.
        widget->windowHandle()->raise();
    }
}

// The overlays are the cell's direct children apart from cellWidget. They are looked up at each
// call, so one added to the form is found without a list to keep up, and their order follows later
// raise() calls.
QList<QWidget*> VideoCellWidget::overlayWidgets() const {
    QList<QWidget*> overlays;
    for (QObject* child : children()) {
        QWidget* widget = qobject_cast<QWidget*>(child);
        if (widget != nullptr && widget != m_ui->cellWidget && !widget->isWindow()) {
            overlays.append(widget);
        }
    }
    return overlays;
}

// The player draws straight into the video area's window, over whatever Qt painted beneath it:
// an overlay shown above the picture needs a window of its own, stacked above the video's. Only
// the overlays that show get one, when they first show.
void VideoCellWidget::makeOverlayWindow(QWidget* overlay) {
    if (overlay->internalWinId() != 0) {
        return;
    }
    makeLoneNativeWindow(overlay);
    if (QWindow* window = overlay->windowHandle()) {
        window->raise();
    }
}

bool VideoCellWidget::hasVideoWindow() const {
    return m_ui->videoViewWidget->internalWinId() != 0;
}

void VideoCellWidget::moveEvent(QMoveEvent* event) {
    QWidget::moveEvent(event);
    // With lone windows the cell has no window of its own, so Qt does not carry its children's
    // windows along; without this the picture would stay behind while the cell is dragged.
    if (m_nativeRoot != nullptr) {
        placeNativeWindows();
    }
}

void VideoCellWidget::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Runs at each show, but after the first one createVideoWindow finds the window and returns.
    createVideoWindow();
}

int VideoCellWidget::renderCapability() const {
    return 0;
}

bool VideoCellWidget::isSmall() const {
    return width() < kSmallWidth || height() < kSmallHeight;
}

// ---- slots ---------------------------------------------------------------------------------

void VideoCellWidget::slotCloseBtnClick() {
    // Cleared before the signal, so a receiver called directly already reads tag() as false.
    m_tag = 0;
    emit signalCellEvent(EventCloseClicked);
}

void VideoCellWidget::slotRetryBtnClick() {
    // Forgets the time left, so a countdown started after the retry begins with its full time even
    // if the old one is still running.
    m_countdownLeft = kCountdownUnset;
    emit signalCellEvent(EventRetryClicked);
}

void VideoCellWidget::slotLinkActivated(QString link) {
    // Ends the press that led to the link, so the next mouse move is not taken for a drag.
    m_pressed = false;
    emit signalCellPopup(QCursor::pos(), link);
}

void VideoCellWidget::slotEnterPasswordClick() {
    // One button serves both password statuses; the status decides which event tells the owner
    // what to ask for.
    if (m_current.status == StatusPasswordNeeded) {
        emit signalCellEvent(EventEnterPassword);
    } else if (m_current.status == StatusPasswordChanged) {
        emit signalCellEvent(EventPasswordChanged);
    }
}

// ---- layout --------------------------------------------------------------------------------

void VideoCellWidget::setRetryLook(int size) {
    if (size == m_retryLookSize) {
        return;
    }
    m_retryLookSize = size;
    m_ui->btnRetry->setFixedSize(size, size);
    if (size == 24) {
        m_ui->btnRetry->setStyleSheet(buttonLook("retry24.png", "retry24_hover.png",
                                                 "retry24_press.png", "retry24_disable.png"));
    } else {
        m_ui->btnRetry->setStyleSheet(buttonLook("retry48.png", "retry48_hover.png",
                                                 "retry48_press.png", "retry48_disable.png"));
    }
}

void VideoCellWidget::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // Resizing cellWidget sets off the filter in eventFilter, which fits the video area to its
    // container and emits EventCellResized; a changed video area then emits EventVideoViewChanged.
    m_ui->cellWidget->setFixedSize(size());
    m_ui->cellWidget->move(0, 0);
    // A style sheet set again, even the same one, polishes the widget anew and loads its
    // images again: on a layout switch that was a good part of every cell's resize.
    const int brandLook = width() <= kBrandSmallWidth ? 1 : 2;
    if (brandLook != m_brandLook) {
        m_brandLook = brandLook;
        m_ui->labelBrandImage->setStyleSheet(
            brandLook == 1
                ? QStringLiteral("QLabel{border-image: "
                                 "url(:/ZorvaUtility/Resources/VideoCell/Quendra_min.png);}")
                : QStringLiteral("QLabel{border-image: "
                                 "url(:/ZorvaUtility/Resources/VideoCell/Quendra_max.png);}"));
    }
    setRetryLook(isSmall() ? 24 : 48);
    layoutEdges();
}

void VideoCellWidget::layoutEdges() {
    // The close button is placed first because layoutTopRight measures from its position, whether
    // or not it is shown.
    m_ui->btnClose->move(width() - m_ui->btnClose->width() - 4, 4);
    m_ui->labelOSD->move(4, 4);
    m_ui->labelChannelInfo->move(4, 4);
    layoutTopRight();
    layoutTalk();
    if (m_tipTimer.isActive()) {
        layoutTip();
    }
    layoutCentre();
}

// Lines up the countdown, the recording clock and the mute sign from right to left, skipping those
// not in use. In a cell 400 wide with a 20-pixel close button at x 376, a countdown 60 wide goes
// to 312, a clock 80 wide to 232 and a mute sign 20 wide to 208.
void VideoCellWidget::layoutTopRight() {
    int anchor = m_ui->btnClose->x() - 4;
    if (m_countdownTimerId != -1) {
        layoutCountdown();
        anchor = m_ui->timerWidget->x();
    }
    if (m_current.recording && m_current.recordDuration >= 0) {
        QWidget* record = m_ui->recordTimeWidget;
        record->move(anchor - record->width(), 4);
        anchor = record->x() - 4;
    }
    if (m_current.muted) {
        m_ui->labelMute->move(anchor - m_ui->labelMute->width(), 4);
        anchor -= m_ui->labelMute->width();
    }
}

void VideoCellWidget::layoutCountdown() {
    if (m_countdownTimerId == -1) {
        return;
    }
    // The 8 pixels are the close button's margin of 4 plus a gap of 4, which matches the anchor
    // layoutTopRight uses when no countdown runs.
    m_ui->timerWidget->move(width() - m_ui->btnClose->width() - m_ui->timerWidget->width() - 8, 4);
}

void VideoCellWidget::layoutTalk() {
    const int w = width();
    const int h = height();
    QWidget* full = m_ui->voiceCallFullDuplexWidget;
    if (m_current.fullDuplex) {
        full->move(w - full->width() - 12, h - full->height() - 12);
    } else {
        QLabel* half = m_ui->labelVoiceCallHalfDuplex;
        half->move(w - half->width() - 12, h - full->height() - 12);
    }
}

void VideoCellWidget::layoutTip() {
    QLabel* tip = m_ui->labelTips;
    // The width follows the text and is needed for centring, so the text must be set before this
    // call. The height is then fixed at 24, with 16 pixels below: in a cell 300 high the tip
    // starts at y 260.
    tip->adjustSize();
    tip->setFixedHeight(24);
    tip->move((width() - tip->width()) / 2, height() - 24 - 16);
}

void VideoCellWidget::layoutCentre() {
    const int cx = width() / 2;
    const int cy = height() / 2;
    QLabel* alias = m_ui->labelDeviceAlias;
    QPushButton* retry = m_ui->btnRetry;
    // For statuses with a message, the text goes below the device name and the loading sign to the
    // left of the text. The name must therefore be placed first. While loading in a cell 200 high,
    // a name 20 high goes to y 80 and the message to y 102.
    bool messageRule = true;
    switch (m_current.status) {
        case StatusIdle: {
            QLabel* brand = m_ui->labelBrandImage;
            brand->move(cx - brand->width() / 2, cy - brand->height() / 2);
            break;
        }
        case StatusLoading:
            alias->move(cx - alias->width() / 2, cy - alias->height());
            break;
        case StatusFailed:
            retry->move(cx - retry->width() / 2, cy - retry->height());
            alias->move(cx - alias->width() / 2, cy + 4);
            break;
        case StatusNoRecord:
            alias->move(cx - alias->width() / 2, cy - 7 - alias->height());
            break;
        case StatusTimeLimit:
            retry->move(cx - retry->width() / 2, cy - retry->height());
            break;
        case StatusPasswordNeeded:
        case StatusPasswordChanged: {
            QWidget* button = m_ui->btnEnterPassword;
            button->move((width() - button->width()) / 2, (height() - button->height()) / 2);
            messageRule = false;
            break;
        }
        default:
            messageRule = false;
            break;
    }
    if (messageRule) {
        QLabel* message = m_ui->labelError;
        message->adjustSize();
        message->move(cx - message->width() / 2, alias->y() + alias->height() + 2);
        m_ui->labelLoading->move(message->x() - m_ui->labelLoading->width(), message->y());
    }
}

// ---- mouse ---------------------------------------------------------------------------------

bool VideoCellWidget::zoomHandling() const {
    // Zoom also works on a paused picture, while fisheye control in fishEyeHandling needs the
    // video to be playing.
    return m_zoomMode && (m_current.status == StatusPlaying || m_current.status == StatusPaused);
}

bool VideoCellWidget::fishEyeHandling() const {
    return m_fishEyeMode && m_current.status == StatusPlaying;
}

QCursor VideoCellWidget::pixmapCursor(const QString& path) const {
    const QPixmap pixmap(path);
    // The hot spot is the middle of the image, so the cursor's centre marks the point that is
    // acted on.
    return QCursor(pixmap, pixmap.width() / 2, pixmap.height() / 2);
}

void VideoCellWidget::applyHoverRule() {
    // Called on every move as well as on entering: a status change hides the close button through
    // resetOverlays, and the next move brings it back without the mouse having to leave the cell.
    if (m_toolbarEnabled && m_current.status != StatusIdle && !m_locked) {
        m_ui->btnClose->show();
    }
}

void VideoCellWidget::mousePressEvent(QMouseEvent* event) {
    setFocus(Qt::OtherFocusReason);
    if (event->button() != Qt::LeftButton || !rect().contains(event->pos())) {
        return;
    }
    // Both positions are kept so that a drag is worked out from where it began, not from the
    // previous move.
    m_pressCellPos = pos();
    m_pressGlobalPos = event->globalPos();
    if (m_draggable) {
        emit signalCellMousePress();
    }
    emit signalCellEvent(EventPressed);
    // Qt's default handling of a double click calls mousePressEvent again, so the second press
    // arrives here. It returns before m_pressed is set, so it cannot begin a drag.
    if (m_doubleClickTimer.isActive()) {
        onDoubleClick();
        return;
    }
    m_pressed = true;
    if (zoomHandling() || fishEyeHandling()) {
        // The first argument tells the kind of input: 0 press, 1 move, 2 release, 3 click, 4
        // double click, 5 wheel. The last is the button, 1 for left and 2 for right, or 0 for the
        // wheel.
        emit signalCellMouseEvent(0, event->pos(), 0, 1);
    }
    m_doubleClicked = false;
    m_lastClickPos = event->pos();
    m_doubleClickTimer.start(kClickWindowMs);
}

void VideoCellWidget::onDoubleClick() {
    // Stopping this timer drops the click still held back from the first press, which would
    // otherwise be reported besides the double click.
    m_singleClickTimer.stop();
    m_doubleClickTimer.stop();
    // Stays set until the next ordinary press, so the release that follows does not start another
    // single click.
    m_doubleClicked = true;
    if (fishEyeHandling()) {
        emit signalCellMouseEvent(4, m_lastClickPos, 0, 1);
    } else if (zoomHandling()) {
        // Zoom has no double click of its own: the two clicks are sent one after the other, both
        // at the place of the first.
        emit signalCellMouseEvent(3, m_lastClickPos, 0, 1);
        emit signalCellMouseEvent(3, m_lastClickPos, 0, 1);
    } else if (!m_locked) {
        emit signalCellEvent(EventDoubleClicked);
    }
}

void VideoCellWidget::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        m_lastButton = 1;
        // A release ending a drag or a double click is not a click. Any other is held back by the
        // timer, and slotSingleClickTimeout reports it if no second press comes.
        if (!m_dragging && !m_doubleClicked) {
            m_lastClickPos = event->pos();
            m_singleClickTimer.start(kClickWindowMs);
        }
        if (zoomHandling()) {
            setCursor(
                pixmapCursor(QStringLiteral(":/ZorvaUtility/Resources/ToolBar/sizeup_normal.png")));
        }
        if (zoomHandling() || fishEyeHandling()) {
            emit signalCellMouseEvent(2, event->pos(), 0, 1);
        } else if (m_dragging && m_draggable) {
            // The global position is given because the cell has moved with the mouse, so a point
            // inside it would not tell where on the wall it was dropped.
            emit signalCellMouseRelease(event->globalPos());
        }
        m_pressed = false;
        m_dragging = false;
    } else if (event->button() == Qt::RightButton) {
        m_lastButton = 2;
        if (!m_dragging) {
            m_lastClickPos = event->pos();
            m_singleClickTimer.start(kClickWindowMs);
        }
    }
    QWidget::mouseReleaseEvent(event);
}

void VideoCellWidget::slotSingleClickTimeout() {
    m_singleClickTimer.stop();
    // Once the click counts as a single one, the double-click wait ends too, so a later press
    // starts afresh.
    m_doubleClickTimer.stop();
    if (zoomHandling() || fishEyeHandling()) {
        emit signalCellMouseEvent(3, m_lastClickPos, 0, m_lastButton);
    }
}

void VideoCellWidget::mouseMoveEvent(QMouseEvent* event) {
    applyHoverRule();
    if (m_pressed && event->buttons() != Qt::NoButton) {
        // Any move with the button held counts as a drag, even in a cell that cannot be dragged,
        // so its release is not reported as a click.
        m_dragging = true;
        m_doubleClickTimer.stop();
        if (zoomHandling()) {
            setCursor(Qt::PointingHandCursor);
        }
        if (zoomHandling() || fishEyeHandling()) {
            const qint64 now = platform::monotonicMs();
            // Moves are passed on only when more than 30 ms have gone by since the last one sent:
            // of moves at 0, 10, 20 and 31 ms, the first and the last go out. Dropped moves are
            // not sent later, but the release carries the final position.
            if (now - m_lastMoveTick > kMoveGapMs) {
                m_lastMoveTick = now;
                emit signalCellMouseEvent(1, event->pos(), 0, 1);
            }
            return;
        }
        if (m_draggable) {
            // The cell moves by the mouse's way since the press. Pressed at global (500, 300) with
            // the cell at (100, 50), a mouse at (520, 310) puts it at (120, 60).
            move(event->globalPos() - m_pressGlobalPos + m_pressCellPos);
        }
        return;
    }
    // No button is held although a press is noted, so the release went elsewhere. The press is
    // dropped here; otherwise a later move with a button held would carry on the old drag.
    if (m_pressed) {
        m_pressed = false;
        m_dragging = false;
        m_doubleClickTimer.stop();
    }
    QWidget::mouseMoveEvent(event);
}

void VideoCellWidget::wheelEvent(QWheelEvent* event) {
    if (zoomHandling() || fishEyeHandling()) {
        // Qt gives the wheel in eighths of a degree, 120 for a usual notch, so 240 is sent as 2
        // and -120 as -1.
        emit signalCellMouseEvent(5, event->position().toPoint(), event->angleDelta().y() / 120, 0);
    }
    QWidget::wheelEvent(event);
}

void VideoCellWidget::enterEvent(QEvent* event) {
    QWidget::enterEvent(event);
    applyHoverRule();
    if (zoomHandling()) {
        setCursor(
            pixmapCursor(QStringLiteral(":/ZorvaUtility/Resources/ToolBar/sizeup_normal.png")));
    } else if (fishEyeHandling()) {
        setCursor(pixmapCursor(m_fishEyeCursor == 1
                                   ? QStringLiteral(":/ZorvaUtility/Resources/cursor_sizewe.png")
                                   : QStringLiteral(":/ZorvaUtility/Resources/cursor_move.png")));
    }
}

void VideoCellWidget::leaveEvent(QEvent* event) {
    QWidget::leaveEvent(event);
    m_ui->btnClose->hide();
    // Undoes the zoom or fisheye cursor; enterEvent chooses again by the mode in force when the
    // mouse returns.
    setCursor(Qt::ArrowCursor);
}

bool VideoCellWidget::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_ui->cellWidget && event->type() == QEvent::Resize) {
        m_ui->videoViewWidget->setFixedSize(m_ui->container->size());
        emit signalCellEvent(EventCellResized);
    } else if (watched == m_ui->labelError && event->type() == QEvent::MouseButtonPress) {
        // A press on the message does not reach mousePressEvent, so it is reported from here.
        // Returning true ends it at the filter, and no drag or click begins from it.
        emit signalCellEvent(EventPressed);
        return true;
    } else if (watched == m_ui->videoViewWidget && event->type() == QEvent::Resize) {
        emit signalCellEvent(EventVideoViewChanged);
    } else if (event->type() == QEvent::Show && m_nativeRoot != nullptr && hasVideoWindow() &&
               watched != m_ui->cellWidget && watched->parent() == this) {
        // Reached when an overlay shows after the video window exists. Those shown earlier are
        // handled by createVideoWindow, so an overlay's window is always created after the video's
        // and raised above it.
        makeOverlayWindow(static_cast<QWidget*>(watched));
    }
    return QWidget::eventFilter(watched, event);
}

void VideoCellWidget::paintEvent(QPaintEvent* event) {
    QWidget::paintEvent(event);
    if (m_current.status == StatusPlaying || m_current.status == StatusPaused) {
        const qint64 now = platform::monotonicMs();
        // At most one EventRepaint goes out per 100 ms, however often Qt repaints the cell, and
        // none unless there is a playing or paused picture to draw again.
        if (now - m_lastRepaintTick > kRepaintGapMs) {
            m_lastRepaintTick = now;
            emit signalCellEvent(EventRepaint);
        }
    }
}
