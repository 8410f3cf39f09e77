#pragma once

#include <QByteArray>
#include <QMap>
#include <QPoint>
#include <QPointer>
#include <QString>

#include <memory>
#include <vector>

#include "ui/kit/kxbasewidget.h"
#include "ui/videowall/iwindowcontrollerdelegate.h"
#include "ui/videowall/videocellwidget.h"

class QLabel;
class QPixmap;
class QSize;
class QTimer;
class VideoPageWidget;
class ZorvaWindowController;

// The common base of the pages that show video (preview and playback). It binds a grid to a
// wall controller: the controller learns which windows are on screen (following this widget's
// visibility and the grid's layout and page) and which has the focus, gets the grid's
// exchanges, zoom and fisheye mouse input, and asks this widget for the cells' native windows.
// The controller's seven signals arrive in the virtual slots below, which the pages override.
//
// It also owns what both pages share: the popup that shows a snapshot or recording just made,
// the per-window play-time limit of the account, and the password prompt of encrypted video.
//
// GUI thread only. signalWindowStatus is connected queued, because the controller also emits it
// inside the calls this widget makes (closing and placing windows); the other signals arrive
// directly from the GUI thread and queued from the players' threads.
class PlayAbstractWidget : public KXBaseWidget, public IWindowControllerDelegate {
    Q_OBJECT

public:
    // The longest result and thumbnail path kept, in local 8-bit bytes.
    static constexpr int kResultPathSize = 259;
    // How long the result popup stays.
    static constexpr int kResultPopupMs = 3000;

    explicit PlayAbstractWidget(QWidget* parent = nullptr);
    // The controller and the grid are not owned.
    ~PlayAbstractWidget() override;

    // Binds the grid (not owned); the previous grid's connections are removed.
    void setVideoPage(VideoPageWidget* page);
    // Binds the controller (not owned), makes this widget its delegate and connects its signals;
    // the previous controller's connections are removed.
    void setWindowController(ZorvaWindowController* controller);
    void setWindowScaleMode(int window, int mode, double ratio);
    // Refreshes the pages' buttons when the device's information is cached, otherwise asks the
    // core to load it and refreshes them when it arrives.
    void loadDeviceInfo(const char* deviceId);
    // The text of a snapshot's result: failure for a negative result, success otherwise.
    static QString snapshotResultText(int result);
    // What the result popup shows for a recording the core made no picture of.
    static QPixmap recordPicturePlaceholder(const QSize& size);

    // IWindowControllerDelegate: the native window of each listed window's cell.
    void getWindowHandles(quintptr* handles, const int* windows, uint count) override;

    VideoPageWidget* videoPage() const;
    ZorvaWindowController* windowController() const;
    // Set by the page before createPlayLimitTimers.
    void setPlayLimitTimerCount(int count) { m_playLimitTimerCount = count; }

protected:
    bool eventFilter(QObject* object, QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

    virtual void updateVisibleWindows();
    virtual void initResultPopup();
    // An ended recording told by its finish reason: a toast, the result popup at `at`, or both.
    void showRecordEnd(int finishReason, const QPoint& at, const QString& path);
    virtual void showRecordResult(const QPoint& at, QString path);
    virtual void showSnapshotResult(const QPoint& at, QString path);
    virtual void showResultPopup(const QPoint& at, QString path, QString picture);
    virtual void createPlayLimitTimers();
    virtual void updatePlayLimitNotice(int window, QString text);

    // The popup's parts, for the pages and their checks.
    QWidget* resultPopup() const { return m_resultPopup; }
    QLabel* resultNameLabel() const { return m_nameLabel; }
    QLabel* resultPictureLabel() const { return m_pictureLabel; }
    QTimer* resultTimer() const { return m_resultTimer; }
    // The window's play-limit timer; null outside the created ones.
    QTimer* playLimitTimer(int window) const;
    bool playLimitFlag(int window) const;

protected slots:
    virtual void slotListInited(bool bSuccess);
    virtual void slotWindowStatus(uint uiWindowIndex, int iStatus, int iFinishReason,
                                  int iFinishErrorCode);
    virtual void slotMicrophoneStatus(uint uiWindowIndex, bool bFullDuplex, int iStatus,
                                      int iFinishReason, int iFinishErrorCode);
    virtual void slotMicrophoneVolumeStatus(uint uiWindowIndex, int iRecordVolume,
                                            bool bFullDuplex);
    virtual void slotSnapshotStatus(uint uiWindowIndex, int iStatus, int iFinishReason,
                                    qlonglong llSnapshotExtraInfo, QString strSnapShotUrl);
    virtual void slotRecordStatus(uint uiWindowIndex, int iStatus, int iFinishReason,
                                  QString strRecordUrl);
    virtual void slotRecordDuration(uint uiWindowIndex, qlonglong llRecordDuration);
    virtual void slotPlayingTime(uint uiWindowIndex, qlonglong llPlayingTime, int iStatus);
    virtual void slotLayoutChanged(int iCellNum, int iPageNum);
    virtual void slotWindowFocusChanged(uint iFocusIndex);
    virtual void slotWindowExchange(uint iWindow1, uint iWindow2);
    virtual void slotWindowCellEvent(uint uiWindowIndex, VideoCellWidget::VideoCellEvent event);
    virtual void slotWindowMouseEvent(uint uiWindowIndex, int iType, QPoint point, int iValue1,
                                      int iValue2);
    virtual void slotRecordResultTimeOver();
    virtual void slotLoadDeviceInfo(int iID, int iParam0, int iParam1, long long llParam);
    // The core's answer to the thumbnail of the recording in the popup.
    void slotVideoThumbnailMade(int iID, int iParam0, int iParam1, long long llParam);
    // Each page enables its own tool buttons.
    virtual void updateFeatureButtons() = 0;
    virtual void slotPlayLimitTimeOut();
    virtual void slotStartVideoAllowTimer(int uiWindowIndex);

private:
    // Opens the enter-password dialog for the window's device; on success marks the device
    // authenticated and plays the window again.
    void promptPassword(uint window, VideoCellWidget::VideoCellEvent event);
    // "previewAllowTime" of the signed-in account (minutes; -1 when unknown).
    int allowedMinutes() const;
    void stopPlayLimitTimer(int window);
    // Names the file in the popup, places it at `at` and shows it; the picture and the timer are
    // the caller's.
    void placeResultPopup(const QPoint& at, const QString& path);
    // The recording's picture into the popup (the placeholder when none was made), and the
    // popup's time starts.
    void fillRecordPicture(bool made);

    // Guarded: either may go before this widget.
    QPointer<ZorvaWindowController> m_controller;
    QPointer<VideoPageWidget> m_videoPage;
    QByteArray m_resultPath;
    QByteArray m_thumbnailPath;
    // The thumbnail request whose answer fills the popup; 0 when none is awaited. A popup
    // closed or taken by a newer result clears it, so an older answer fills nothing.
    uint32_t m_thumbnailRequest = 0;
    QWidget* m_resultPopup = nullptr;
    QLabel* m_nameLabel = nullptr;
    QLabel* m_pictureLabel = nullptr;
    QTimer* m_resultTimer = nullptr;
    QMap<uint, QString> m_pendingDeviceInfo;
    int m_playLimitTimerCount = 0;
    std::vector<std::unique_ptr<QTimer>> m_playLimitTimers;
    std::vector<char> m_playLimitFlags;
};
