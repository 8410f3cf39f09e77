#pragma once

#include <QMap>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <QStringList>
#include <QWidget>

#include <memory>
#include <vector>

#include "ui/preview/previewkeyboardptz.h"
#include "ui/preview/previewtourroundcontrolwidget.h"
#include "ui/videowall/playabstractwidget.h"

class InsufficientBalanceWarningWidget;
class KXFishEyeControlDialog;
class KXListSelectDialog;
class KXVolumeSettingWidget;
class PreviewImageSettingDialog;
class PreviewMotorControlDialog;
class PreviewTourRoundRateWidget;
class PreviewVoiceCallDialog;
class QAbstractButton;
class QButtonGroup;
class QCheckBox;
class QFrame;
class QGridLayout;
class QHBoxLayout;
class QPushButton;
class QRadioButton;
class QStackedWidget;
class QTimer;
class QVBoxLayout;
class VideoPageWidget;
class ZorvaDeviceTreeWidget;
struct ZorvaWindowConfig;

// Page 0 of the main window: live preview. The device panel (preview mode) sits on the left;
// on the right the video wall, which gives way to the balance warning while the enterprise's
// cloud service is in arrears, above the tool bar. The page decides which window gets a device,
// opens and closes devices singly, by batch and all at once, follows each window's state
// (loading, playing, failed and retried, time limit), keeps the tool bar in step with the focused
// window and the account's rights, runs full screen and hands the arrow keys to the PTZ dialog.
// The players are the preview controller's; the page only asks it to place, open, close and
// focus windows. GUI thread only.
class PreviewWidget : public PlayAbstractWidget {
    Q_OBJECT

public:
    static constexpr int kWindowCount = 64;
    // A failed stream is tried again after this long.
    static constexpr int kRetryMs = 30000;
    // The tool bar of the full screen hides after this long without the pointer near it.
    static constexpr int kToolBarHideMs = 2000;
    static constexpr int kTipMs = 1500;
    // The list popups float this far above their buttons.
    static constexpr int kListGap = 12;

    explicit PreviewWidget(QWidget* parent = nullptr);
    ~PreviewWidget() override;

    // Closes the PTZ dialog; reason 0 to 9 says who asked.
    void closeMotorControlDialog(int iReason);
    void closeFishEyeControl();
    void hideImageSettingDialog();
    // Tours the devices on iWinNum windows, iInterval seconds a round.
    void startGroupTour(const QStringList& listDevId, int iWinNum, int iInterval);

    // Whether the current project's service may be used (false while it is in arrears).
    bool serviceAvailable() const { return m_serviceAvailable; }
    // The stream a window gets unless the user chose one (0 main, 1 sub), by the wall's layout:
    // main for 1 and 4 windows, and for the large first cell of each 8-window page; sub for
    // everything smaller, and while no layout is set.
    static int defaultQualityFor(int layoutIndex, int window);
    int defaultQuality(int window) const;
    // Where a list popup goes: centred over its button, its bottom kListGap above it.
    static QPoint listPopupPosition(const QPoint& anchorGlobal, const QSize& anchor,
                                    const QSize& popup);
    // A popup centred over its button, its frame's bottom kListGap above it.
    static void placeAboveButton(QWidget* popup, QWidget* button);
    // Two popups that overlap are moved apart: the second to the right of a visible first,
    // else the first to the left of the second, bottoms aligned. Null counts as hidden.
    static void movePopupsApart(QWidget* first, QWidget* second);
    // Where the full-screen tool bar goes on a screen: its bottom edge, the screen's width.
    static QRect fullScreenBarGeometry(const QRect& screen, int barHeight);

    // The page's parts that the main window and the checks reach.
    QTimer* retryTimer(int window) const;
    QTimer* toolBarHideTimer() const { return m_toolBarHideTimer; }
    KXListSelectDialog* layoutListDialog() const { return m_layoutList; }
    KXListSelectDialog* pageListDialog() const { return m_pageList; }
    PreviewMotorControlDialog* motorControlDialog() const { return m_motorDialog; }
    PreviewTourRoundControlWidget* tourRoundControlWidget() const { return m_tourControl; }
    bool isTourRoundMode() const { return m_tourMode; }
    bool isGroupTourMode() const { return m_groupTourMode; }
    QTimer* tourTimer() const { return m_tourTimer; }
    QTimer* controlBarCollapseTimer() const { return m_controlBarCollapseTimer; }
    int tourInterval() const { return m_tourInterval; }
    using PlayAbstractWidget::playLimitTimer;

signals:
    void signalSetPreviewTourRoundMode(bool bOn);
    void signalBackToTourGroupTab();

public slots:
    void slotClickControl();
    void slotClickTreeItem(const QString& strDeviceID);
    void slotPlayDevByBatch(const QStringList& listDev);
    void slotCloseDevByBatch(const QStringList& listDev);
    void slotCloseAllDev();
    void slotSelectCell(int id);
    void slotSelectPage(int page);
    void slotVolumeChanged(int volume);
    void slotTimeOver();
    void slotTourRoundTimeOver();
    void slotTourRoundControlTimeOver();
    void slotTourRoundControlButtonClick(PreviewTourRoundControlWidget::ButtonType type);
    void slotDoPresetSnapShot();
    void slotMotorStatusChanged(int iDirection, bool bIsMaximum);
    void slotToggleSpeech(bool bStart);
    void slotFishEyeModeChanged();
    void slotRetryPlayTimeOver();
    void slotGetProjectServiceStatus(int available, int isOwner);
    void slotBroadcastEventHandler(int iID, int iParam0, int iParam1, long long llParam);
    void slotUpdateTimeLimit();
    void slotSetScaleMode(int iRotateType);

protected slots:
    void slotWindowStatus(uint uiWindowIndex, int iStatus, int iFinishReason,
                          int iFinishErrorCode) override;
    void slotMicrophoneStatus(uint uiWindowIndex, bool bFullDuplex, int iStatus, int iFinishReason,
                              int iFinishErrorCode) override;
    void slotMicrophoneVolumeStatus(uint uiWindowIndex, int iRecordVolume,
                                    bool bFullDuplex) override;
    void slotSnapshotStatus(uint uiWindowIndex, int iStatus, int iFinishReason,
                            qlonglong llSnapshotExtraInfo, QString strSnapShotUrl) override;
    void slotRecordStatus(uint uiWindowIndex, int iStatus, int iFinishReason,
                          QString strRecordUrl) override;
    void slotRecordDuration(uint uiWindowIndex, qlonglong llRecordDuration) override;
    void slotLayoutChanged(int iCellNum, int iPageNum) override;
    void slotWindowFocusChanged(uint iFocusIndex) override;
    void slotWindowExchange(uint iWindow1, uint iWindow2) override;
    void slotWindowCellEvent(uint uiWindowIndex, VideoCellWidget::VideoCellEvent event) override;
    void updateFeatureButtons() override;

private slots:
    // A region-list load has ended: after a good one on a cloud login the current project's
    // service status is asked for, since nothing else would ever ask and the warning could not
    // appear.
    void slotRegionListLoaded(bool bSuccess);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void buildForm();
    void buildToolBar();
    void createMotorControlDialog();
    void createFishEyeControlDialog();
    void createTourRoundWidgets();
    void createImageSettingDialog();
    void initLayoutActions();

    // Whether input is refused: signed in to the cloud while the service is in arrears.
    bool inputBlocked() const;
    void releaseWindow(int window);
    // The devices of every window that has one, in window order.
    QStringList openDevices() const;
    // The device tree's shown marks brought in step with the wall's windows, once the events
    // of this turn are handled: the wall also closes and reloads windows by itself.
    void syncTreeMarksLater();
    void syncTreeMarks();
    // Appends the listed devices to the request while it holds fewer than 64; false (with the
    // toast) when it was full already.
    bool appendWindowRequests(ZorvaWindowConfig* request, int count, const QStringList& listDev);
    void updatePageLabel();
    void restoreLayout();
    void showListPopup(KXListSelectDialog* popup, QWidget* anchor);
    void showPageList();
    void enterPageFullScreen();
    void exitPageFullScreen();
    bool fullScreenFilter(QObject* watched, QEvent* event, bool* consumed);
    void stopAllRetryTimers();
    void stopAllPlayLimitTimers();
    void updateTourButton();
    void showMotorClosedToast();
    // The wall's focused window, 64 when none.
    uint focusedWindow() const;
    // The tool bar's actions on the focused window.
    void clickDeviceTool(QObject* from);
    void clickMotorControl();
    void clickImageSetting();
    void clickHalfDuplexTalk();
    void clickFullDuplexTalk();
    void showVolumePopup();
    // False, with the toast, when no microphone can be opened.
    bool microphoneReady();
    // The tool bar's top-right corner on screen, where the result popups go.
    QPoint toolBarCorner() const;

    // Tour round: the page tour cycles through the pages holding devices, the group tour fills
    // the wall with a tour group's devices a page at a time.
    void startPageTour();
    void pageTourStep(int delta);
    void groupTourNext();
    void groupTourPrevious();
    void playNextTourPage();
    void leaveTourRound();
    void enterTourFullScreen();
    void exitTourFullScreen();
    void placeTourRoundControlBar();
    void showTourRateWidget(bool show);
    // The bar's expansion and, in full screen, the Escape key and the pointer near the bar.
    bool tourFilter(QObject* watched, QEvent* event, bool* consumed);
    // The frameless main window follows a press on the bar as on its own title.
    void dragByTourBar(QObject* watched, QEvent* event);

    // Form.
    QGridLayout* gridLayout = nullptr;
    QFrame* deviceListFrame = nullptr;
    ZorvaDeviceTreeWidget* deviceTreeWidget = nullptr;
    QStackedWidget* videoAreaStackedWidget = nullptr;
    // Page 0 of the video area ("videoPage"), holding the wall.
    QWidget* videoPageContainer = nullptr;
    QVBoxLayout* PlayWidgetLayout = nullptr;
    InsufficientBalanceWarningWidget* insufficientBalanceWarningPage = nullptr;
    QWidget* controlMenuWidget = nullptr;
    QHBoxLayout* controlMenuLayout = nullptr;
    QPushButton* btnSubPage = nullptr;
    QPushButton* btnPageNum = nullptr;
    QPushButton* btnAddPage = nullptr;
    QWidget* widgetCellNumControl = nullptr;
    QRadioButton* radioButtonCell1 = nullptr;
    QRadioButton* radioButtonCell4 = nullptr;
    QRadioButton* radioButtonCell8 = nullptr;
    QRadioButton* radioButtonCell9 = nullptr;
    QCheckBox* checkBoxCellOther = nullptr;
    QCheckBox* btnCellIndicator = nullptr;
    QCheckBox* btnImage = nullptr;
    QPushButton* btnScreenShot = nullptr;
    QCheckBox* btnRecord = nullptr;
    QCheckBox* btnZoom = nullptr;
    QPushButton* btnMute = nullptr;
    QCheckBox* checkBoxQualitySelect = nullptr;
    QCheckBox* btnMotorControl = nullptr;
    QCheckBox* btnVoiceCallHalfDuplex = nullptr;
    QCheckBox* btnVoiceCallFullDuplex = nullptr;
    QCheckBox* btnFishEyeControl = nullptr;
    QCheckBox* btnCruise = nullptr;
    QPushButton* btnTourRound = nullptr;
    QCheckBox* btnTourRoundTime = nullptr;
    QPushButton* btnFullScreen = nullptr;
    QPushButton* btnCloseAll = nullptr;

    VideoPageWidget* m_videoPage = nullptr;

    // Popups.
    PreviewMotorControlDialog* m_motorDialog = nullptr;
    PreviewImageSettingDialog* m_imageDialog = nullptr;
    KXFishEyeControlDialog* m_fishEyeDialog = nullptr;
    KXVolumeSettingWidget* m_volumeWidget = nullptr;
    PreviewTourRoundRateWidget* m_tourRateWidget = nullptr;
    PreviewTourRoundControlWidget* m_tourControl = nullptr;
    // No parent: floating popups, deleted with the page.
    KXListSelectDialog* m_layoutList = nullptr;
    KXListSelectDialog* m_pageList = nullptr;
    PreviewVoiceCallDialog* m_voiceDialog = nullptr;

    QMap<int, QString> m_layoutStyles;
    QStringList m_layoutTexts;
    QButtonGroup* m_layoutGroup = nullptr;

    QTimer* m_toolBarHideTimer = nullptr;
    QTimer* m_tourTimer = nullptr;
    QTimer* m_controlBarCollapseTimer = nullptr;
    std::vector<QTimer*> m_retryTimers;

    bool m_serviceAvailable = true;
    bool m_treeMarksSyncPending = false;
    PreviewKeyboardPtz m_keyboardPtz;

    // Tour round (driven by the tour-round mode).
    bool m_tourMode = false;
    bool m_groupTourMode = false;
    QList<int> m_tourPages;
    int m_tourIndex = -1;
    int m_tourInterval = 30000;
    QStringList m_groupDevices;
    int m_groupOffset = 0;
    std::unique_ptr<ZorvaWindowConfig> m_savedWindows;
};
