#pragma once

#include <QBasicTimer>
#include <QList>
#include <QPoint>
#include <QString>
#include <QTimer>
#include <QWidget>

namespace Ui {
class VideoCellWidget;
}
class QLabel;
class QMovie;

// What a cell shows, as its owner hands it over in one record (`VideoCellWidget::applyStatus`).
struct VideoCellStatus {
    int status = 0;
    QString message;
    bool recording = false;
    qint64 recordDuration = -1;  // seconds; −1 means none
    bool muted = false;
    int talkMode = 0;
    bool fullDuplex = false;
    int talkLevel = 0;  // 0 to 100
};

// A tip waiting for the one on screen to end.
struct VideoCellTip {
    QString text;
    int duration = 0;  // ms
};

// One window of the video wall. The inner video area (`videoViewWidget`) is a native child
// window into which a player renders; the status, name, tips, recording time, talk level, PTZ
// arrows and focus frame are child widgets over it. The area's native window makes Qt give its
// ancestors and their siblings native windows too, so the overlays are X windows stacked above
// the video area and what a player draws never covers them. The cell knows nothing of devices or players: its owner tells it what to
// show and reacts to its signals. GUI thread only.
class VideoCellWidget : public QWidget {
    Q_OBJECT

public:
    // The owners switch on these values; they are fixed.
    enum VideoCellEvent {
        EventVideoViewChanged = 0,
        EventRepaint = 1,
        EventPressed = 2,
        EventDoubleClicked = 3,
        EventCloseClicked = 4,
        EventRetryClicked = 5,
        EventCountdownOver = 6,
        EventZoomModeOff = 7,
        EventEnterPassword = 8,
        EventPasswordChanged = 9,
        EventCellResized = 10,
    };
    Q_ENUM(VideoCellEvent)

    enum CellStatus {
        StatusIdle = 0,
        StatusLoading = 1,
        StatusPlaying = 2,
        StatusPaused = 3,
        StatusFailed = 4,
        StatusNoRecord = 5,
        StatusTimeLimit = 6,
        StatusPasswordNeeded = 7,
        StatusPasswordChanged = 8,
    };

    explicit VideoCellWidget(QWidget* parent);
    ~VideoCellWidget() override;

    // Status.
    void setStatus(int status, bool retryEnabled, const QString& message);
    void applyStatus(const VideoCellStatus& record);
    int status() const;
    // The alias label: `text` HTML-escaped, kept on one line.
    void setTipText(const QString& text);

    // Recording, mute and talk.
    void setRecording(bool on);
    void setRecordDuration(qint64 seconds);
    void setMute(bool muted);
    void setTalkStatus(int mode, bool fullDuplex, int level);

    // Tips, names and time.
    void showTip(const QString& text, int ms);
    void setOsdTime(bool show, qint64 seconds);
    void setTimeVisible(bool on);
    void setNameVisible(bool on);
    void setName(const QString& name);

    // Look and behaviour switches.
    void setFocusFrame(bool focused);
    void setToolbarEnabled(bool enabled);
    void setDraggable(bool draggable);
    void setLocked(bool locked);
    void setZoomMode(bool on);
    void setFishEyeMode(bool on);
    void setFishEyeCursor(int kind);
    void setMouseTrackingEnabled(bool on);
    // A PTZ arrow (0 right, 1 up, 2 left, 3 down), its edge form when the motor is at its limit;
    // all arrows hide 1000 ms after the last call.
    void showEdgeIcon(int direction, bool atLimit);
    void setVideoVisible(bool visible);

    // Relay countdown.
    void startCountdown(qint64 seconds, bool restart);
    void stopCountdown();

    // Owner data.
    void setTag(bool tag);
    bool tag() const;
    void setWindowIndex(int index);
    int windowIndex() const;
    // The native window id of the video area, the player's render target.
    quintptr videoWinId();
    // Gives the video area and each overlay that shows a native window of its own and nothing
    // else (a wall's cells; called before the video window exists): children of the window of
    // `nativeRoot`, an ancestor that is made native first and that the cell never leaves.
    // Otherwise the cell, its frames and all its overlays become native with the video area,
    // some thirty windows, which a single cell in a dialog can afford.
    void setLoneNativeWindows(QWidget* nativeRoot);
    // Makes the video area a native window now, unless it is one already; with lone native
    // windows, the overlays shown get windows with it and the others as they show. A cell does
    // so when it first shows and its page does so for the cells it has not shown yet, a few at
    // a time, so no single turn of the event loop creates them all.
    void createVideoWindow();
    bool hasVideoWindow() const;
    // Stacks those windows above every other native window beside them (raise() restacks only
    // the cell's own place among its siblings, and the cell has no window).
    void raiseNativeWindows();
    int renderCapability() const;

    // Narrower than 207 px or lower than 151 px.
    bool isSmall() const;
    // The date-time label is never shown; its text is still kept current.
    bool canShowOsdTime() const;

signals:
    void signalCellEvent(VideoCellWidget::VideoCellEvent event);
    // The global cursor position and the activated link of the message label.
    void signalCellPopup(QPoint globalPos, QString link);
    // The global position where a drag ended.
    void signalCellMouseRelease(QPoint globalPos);
    // A drag may start.
    void signalCellMousePress();
    // Zoom and fisheye input: type (0 press, 1 move, 2 release, 3 click, 4 fisheye double click,
    // 5 wheel), position in the cell, value, button.
    void signalCellMouseEvent(int type, QPoint pos, int value, int button);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void timerEvent(QTimerEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void enterEvent(QEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void showEvent(QShowEvent* event) override;

private slots:
    void slotEdgeIconTimeout();
    void slotTipsTimeout();
    void slotSingleClickTimeout();
    void slotCloseBtnClick();
    void slotRetryBtnClick();
    void slotLinkActivated(QString link);
    void slotEnterPasswordClick();

private:
    void resetOverlays(bool hideVideo);
    // The widgets laid over the video area: the form's direct children beside the cell's frame.
    QList<QWidget*> overlayWidgets() const;
    // The video area and the overlays that have native windows, the video area first.
    QList<QWidget*> nativeWidgets() const;
    void makeOverlayWindow(QWidget* overlay);
    // Puts the native windows of the video area and the overlays where their widgets are now,
    // after the cell moved in its page.
    void placeNativeWindows();
    void layoutEdges();
    void layoutTopRight();
    void layoutCountdown();
    void layoutTalk();
    void layoutTip();
    void layoutCentre();
    void onDoubleClick();
    bool zoomHandling() const;
    bool fishEyeHandling() const;
    void applyHoverRule();
    void setRetryLook(int size);
    void setCountdownText();
    QCursor pixmapCursor(const QString& path) const;

    Ui::VideoCellWidget* m_ui;
    VideoCellStatus m_current;
    int m_windowIndex = 0;
    // Set for lone native windows; an ancestor, which outlives the cell.
    QWidget* m_nativeRoot = nullptr;
    int m_countdownTimerId = -1;
    int m_retryLookSize = 0;  // the retry button's look now set: 24, 48, or 0 before the first
    int m_brandLook = 0;      // the brand image's: 1 small, 2 large, 0 before the first
    qint64 m_countdownLeft = -2;
    bool m_zoomMode = false;
    bool m_fishEyeMode = false;
    bool m_timeVisible = false;
    bool m_locked = false;
    bool m_toolbarEnabled = true;
    bool m_nameVisible = false;
    bool m_draggable = true;
    int m_fishEyeCursor = 0;
    qint64 m_lastMoveTick = 0;
    qint64 m_lastRepaintTick = 0;
    QMovie* m_loadingMovie = nullptr;
    QTimer m_singleClickTimer;
    QTimer m_doubleClickTimer;
    QTimer m_tipTimer;
    QTimer m_edgeIconTimer;
    QList<VideoCellTip> m_tips;
    QPoint m_lastClickPos;
    int m_lastButton = 1;
    bool m_doubleClicked = false;
    bool m_pressed = false;
    bool m_dragging = false;
    QPoint m_pressGlobalPos;
    QPoint m_pressCellPos;
    unsigned char m_tag = 0;
};
