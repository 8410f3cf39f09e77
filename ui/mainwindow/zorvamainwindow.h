#pragma once

#include <QFontMetrics>
#include <QMainWindow>
#include <QMap>
#include <QPoint>
#include <QPointer>
#include <QThreadPool>
#include <QStringList>
#include <QSystemTrayIcon>
#include <QTimer>

#include "core/download/zorvadownloaditem.h"
#include "ui/kit/kxtitlestyledialog.h"
#include "ui/devicetree/zorvaselectenterpriseprojectdialog.h"
#include "ui/kit/zorvatabbuttonwidget.h"
#include "ui/playback/zorvamultivideodownloadwidget.h"

class AccountLoginDialog;
class KXBadgeNumToolTip;
class QAction;
class QMenu;
class SwitchProjectDialog;
class ZorvaPerformancePopupDialog;
class ZorvaWebWidget;

namespace Ui {
class ZorvaMainWindowClass;
}

// The client's only top-level window: frameless, drawn by the client, with its title bar, tab
// bar and the stack of the four pages. A drag on its passive areas moves it, a drag on its
// 8-pixel edge bands resizes it.
class ZorvaMainWindow : public QMainWindow {
    Q_OBJECT

public:
    // Edge regions of hitTestEdge.
    enum Edge {
        kEdgeNone = 0,
        kEdgeTop = 1,
        kEdgeBottom = 2,
        kEdgeLeft = 3,
        kEdgeRight = 4,
        kEdgeTopLeft = 5,
        kEdgeTopRight = 6,
        kEdgeBottomLeft = 7,
        kEdgeBottomRight = 8,
    };
    static constexpr int kEdgeBand = 8;
    static constexpr int kTabCount = 4;
    // The performance popup's refresh while the pointer rests on the CPU button.
    static constexpr int kPerformanceIntervalMs = 1000;
    // A badge sits this far right of and above its button's own position.
    static constexpr int kBadgeOffsetX = 11;
    static constexpr int kBadgeOffsetY = -5;
    static constexpr int kBadgePixelSize = 8;
    static constexpr int kBadgeWeight = 63;
    // How long the message button's refusal shows.
    static constexpr int kNoAuthorityToastMs = 1500;
    // The version states.
    enum VersionState {
        kVersionUnchecked = 0,
        kVersionChecking = 1,
        kVersionChecked = 2,
        kVersionDownloading = 4,
        kVersionDownloadEnded = 6,
    };
    // What the version check sends: the package name and this build's version code.
    static constexpr const char* kPackageName = "com.quendra.zorva";
    static constexpr int kOwnVersionCode = 11;
    static constexpr int kForcedUpgradeLevel = 2000;
    // The download's result kinds and the reason of a cancelled one.
    static constexpr int kDownloadFinished = 181;
    static constexpr int kDownloadProgress = 183;
    static constexpr int kDownloadCancelled = 194;
    // The sign-in dialog's results of a signed-in private server and cloud account.
    static constexpr int kSignedInPrivate = 1;
    static constexpr int kSignedInCloud = 5;
    // The prefix of the core's broadcast ids.
    static constexpr int kBroadcastPrefix = 0xFF;
    // How long the account broadcasts' notices stay.
    static constexpr int kAccountToastMs = 2000;
    // The longest interval a timer takes; a later login expiry is asked again at this point.
    static constexpr int kMaxTimerMs = 2147483647;
    // The width the project button's text takes at most.
    static constexpr int kProjectTextWidth = 156;

    explicit ZorvaMainWindow(QWidget* parent = nullptr);
    ~ZorvaMainWindow() override;

    void initTabButtons();
    // The edge region of a global point over the frame rectangle.
    int hitTestEdge(const QPoint& globalPos) const;
    // The region of a frame rectangle (left, top, width, height) for a point: the table of
    // hitTestEdge, also for frames that are not this window's.
    static int hitTestEdge(const QRect& frame, const QPoint& globalPos);
    // The geometry that a drag by delta from region `region` of `start` gives, kept at least
    // `minimum` in size with the opposite edges fixed (region 0 moves the whole frame).
    static QRect dragGeometry(const QRect& start, int region, const QPoint& delta,
                              const QSize& minimum);
    // The cursor of the edge region under a global point.
    void setEdgeCursor(const QPoint& globalPos);
    void refreshTourTabVisibility();
    void closePreviewFishEye();

    // The tray icon, its menu and what closing does (run once by the constructor).
    void initSysTray();
    // Hides the window into the tray for the rest of this run.
    void hideToTray();

    // The two number badges over the download and message buttons.
    void createDownloadBadge();
    void createMessageBadge();
    void placeDownloadBadge();
    void placeMessageBadge();
    void updateMessageBadge();
    // Fills the downloads popup from the account's stored download list, read off the GUI
    // thread; signalDownloadListLoaded follows.
    void loadDownloadList();
    void requestMenuAuthority();
    // The rows of a stored download list as the downloads popup takes them.
    static QList<ZorvaVideoDownloadItem> downloadItems(const ZorvaDownloadList& list);

    // The version panel in a fresh version dialog, one page each.
    void recreateVersionDialog();
    void showVersionCheckPanel();
    void showVersionUpdatePanel();
    void showVersionDownloadingPanel(int percent);
    void showVersionDownloadedPanel(int code, QString text);
    // The page of the version state, once the downloaded installer has been checked.
    void showVersionPanelFor(bool downloaded);
    // Starts the checked installer, else asks to download it again.
    void installVerified(bool downloaded, const QString& installer);
    // Closes the window and quits when the newest version must be installed.
    void quitIfForcedUpdate();

    // The TV-wall page (tab 3): when the platform's menu list offers "tvWall", a fresh web page
    // of the private server, signed in with the login's cookie, in place of the previous one.
    void showTvWallPage();
    ZorvaWebWidget* webWidget() const { return m_webWidget; }

    // Sign-in: firstLogin runs it at start (main() runs the event loop only when it is true);
    // login runs the sign-in dialog in a mode and sets up the signed-in window.
    bool firstLogin();
    bool login(int mode);
    void initAccountMenu();
    // Project and enterprise selection after sign-in and on every switch.
    void loadProjectSelection(bool loadRegions);
    void updateProjectButtonText();
    void createSwitchProjectPopup();
    void showEmptyProjectNotice(bool enterprise);
    // The project button's text for these names within kProjectTextWidth of the metrics.
    static QString projectButtonText(const QFontMetrics& metrics, bool cloud,
                                     const QString& enterprise, const QString& project);

    ZorvaTabButtonWidget* tabButtonWidget() const;
    AccountLoginDialog* loginDialog() const { return m_loginDialog; }
    QMenu* accountMenu() const { return m_accountMenu; }
    QAction* modifyPasswordAction() const { return m_modifyPasswordAction; }
    QAction* logoutAction() const { return m_logoutAction; }
    QTimer* expiryTimer() { return &m_expiryTimer; }
    unsigned logoutRequest() const { return m_logoutRequest; }
    unsigned projectPermissionRequest() const { return m_projectPermissionRequest; }
    unsigned accountInfoRequest() const { return m_accountInfoRequest; }
    // The pending request of the server's web pages (0 none): its answer's slot clears it.
    unsigned supportedPageRequest() const { return m_supportedPageRequest; }
    void setSupportedPageRequest(unsigned id) { m_supportedPageRequest = id; }
    bool projectPathStored() const { return m_projectPath; }
    SwitchProjectDialog* switchProjectPopup() const { return m_switchProjectPopup; }
    ZorvaSelectEnterpriseProjectDialog* enterprisePicker() const { return m_enterprisePicker; }
    int versionState() const { return m_versionState; }
    void setVersionState(int state) { m_versionState = state; }
    unsigned versionCheckRequest() const { return m_versionCheckRequest; }
    unsigned versionDownloadRequest() const { return m_versionDownloadRequest; }
    KXTitleStyleDialog* versionDialog() const { return m_versionDialog; }
    // The private folder the installer download passes through (empty before the first).
    QString updateTempFolder() const { return m_updateTempFolder; }
    QSystemTrayIcon* trayIcon() const { return m_trayIcon; }
    QMenu* trayMenu() const { return m_trayMenu; }
    int closeToTray() const { return m_closeToTray; }
    void setCloseToTray(int closeToTray) { m_closeToTray = closeToTray; }
    bool messagePermission() const { return m_messagePermission; }
    // The pending user-menu-list request: the project step of the sign-in stores its id here so
    // that slotGetUserMenuList takes its answer.
    unsigned userMenuListRequest() const { return m_userMenuListRequest; }
    void setUserMenuListRequest(unsigned id) { m_userMenuListRequest = id; }
    void setMessagePermission(bool allowed) { m_messagePermission = allowed; }
    ZorvaPerformancePopupDialog* performancePopup() const { return m_performancePopup; }
    QTimer* performanceTimer() { return &m_performanceTimer; }
    KXBadgeNumToolTip* downloadBadge() const { return m_downloadBadge; }
    KXBadgeNumToolTip* messageBadge() const { return m_messageBadge; }
    ZorvaMultiVideoDownloadWidget* downloadWidget() { return &m_downloadWidget; }
    int currentPage() const;
    QMap<int, ZorvaTabInfo>& tabs() { return m_tabs; }

signals:
    void signalCheckNewestVersionFinished(int code, QString text);
    void signalNewestVersionDownloadProgress(int percent);
    // The account's stored download list has reached the downloads popup.
    void signalDownloadListLoaded();

public slots:
    // Closes the window and ends the event loop.
    bool close();
    void slotTabButtonClick(int index);
    void slotSetButtonClick();
    void slotCloseButtonClick();
    void slotMaxButtonClick();
    void slotRestoreButtonClick();
    void slotActivatedSysTrayIcon(QSystemTrayIcon::ActivationReason reason);
    void slotTimerTooltipOver();
    void slotAutoLogin();
    void slotMemoryReachLimit();
    void slotUserAccountLogout();
    void slotUserAccountLogin(QString strTitle, QString strTips, bool bLoadList);
    void slotLogout(int iID, int iParam0, int iParam1, long long llParam);
    void slotPopupAccountMenu();
    void slotBroadcastEventHandler(int iID, int iParam0, int iParam1, long long llParam);
    void slotAccountActTriggered();
    void slotSwitchProjectClick();
    void slotCurProjectChanged(QString strID);
    void slotReqGetEnterpriseList(int iID, int iParam0, int iParam1, long long llParam);
    void slotLoadProjectlist(QString text, int iParam0, int iParam1, long long llParam);
    void slotLoadProjectStop(bool bSuccess);
    void slotLoadDeviceStop(bool bSuccess);
    void slotSetCurrentProjectPermission(int iID, int iParam0, int iParam1, long long llParam);
    void slotSwitchProject();
    void slotRefreshProject();
    void slotGetCurrentUser(int iID, int iParam0, int iParam1, long long llParam);
    void slotGetSessionExpireTime();
    void slotGetSessionExpireTimeResult(int iID, int iParam0, int iParam1, long long llParam);
    void slotGetSupportedZorvaPage(int iID, int iParam0, int iParam1, long long llParam);
    void slotSetPreviewTourRoundMode(bool on);
    void slotStartGroupTour(QStringList listDevId, int iWinNum, int iInterval);
    void slotBackToTourGroupTab();
    void slotOpenFileButtonClick();
    void slotMessageButtonClick();
    void slotDownloadButtonClick();
    void slotGetUserMenuList(int iID, int iParam0, int iParam1, long long llParam);
    void slotGetMenuAuthority(int iID, int iParam0, int iParam1, long long llParam);
    void slotUpdateDownloadNumTooltipNum();
    void slotHelpButtonClick();
    void slotCheckNewestAppVersionStart();
    void slotCheckNewestAppVersionResponse(int iID, int iParam0, int iParam1, long long llParam);
    void slotNewestAppVersionDownloadStart();
    void slotNewestAppVersionDownloading(int iID, int iParam0, int iParam1, long long llParam);
    void slotCancelNewestAppVersionDownload();
    void slotExcuteNewestAppVersionInstall();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    Ui::ZorvaMainWindowClass* m_ui;
    // The drag in progress: its region (-1 none), where the press was and the frame then.
    int m_dragRegion = -1;
    QPoint m_pressGlobal;
    QRect m_pressGeometry;
    QMap<int, ZorvaTabInfo> m_tabs;

    bool m_firstShow = true;
    unsigned m_userMenuListRequest = 0;
    unsigned m_menuAuthorityRequest = 0;
    bool m_messagePermission = false;
    bool m_menuAuthority2 = false;
    bool m_menuAuthority4 = false;
    QSystemTrayIcon* m_trayIcon = nullptr;
    QAction* m_emptyAction = nullptr;
    QAction* m_settingAction = nullptr;
    QAction* m_quitAction = nullptr;
    QMenu* m_trayMenu = nullptr;
    // 1: closing hides the window into the tray instead of quitting.
    int m_closeToTray = 0;
    QPointer<KXTitleStyleDialog> m_settingDialog;
    KXBadgeNumToolTip* m_messageBadge = nullptr;
    KXBadgeNumToolTip* m_downloadBadge = nullptr;
    QTimer m_performanceTimer;
    QTimer m_autoLoginTimer;
    QPointer<KXTitleStyleDialog> m_versionDialog;
    int m_versionState = kVersionUnchecked;
    // A help click is waiting for the installer check: later clicks add nothing.
    bool m_versionPanelPending = false;
    // The stored download list's reader, and the number of its newest read.
    QThreadPool m_downloadListReader;
    unsigned m_downloadListLoad = 0;
    unsigned m_versionCheckRequest = 0;
    unsigned m_versionDownloadRequest = 0;
    QString m_updateTempFolder;
    ZorvaPerformancePopupDialog* m_performancePopup = nullptr;
    ZorvaMultiVideoDownloadWidget m_downloadWidget;

    // Sign-in and sign-out.
    void signOutLocally();
    void requestAccountInfo();
    void startProjectListLoad();
    void showAccountNotice(const QString& text);
    AccountLoginDialog* m_loginDialog = nullptr;
    QAction* m_modifyPasswordAction = nullptr;
    QAction* m_logoutAction = nullptr;
    // Without a parent: a menu is a window of its own.
    QMenu* m_accountMenu = nullptr;
    unsigned m_logoutRequest = 0;
    unsigned m_projectPermissionRequest = 0;
    unsigned m_accountInfoRequest = 0;
    unsigned m_supportedPageRequest = 0;
    QTimer m_expiryTimer;
    // Project selection.
    bool m_projectPath = false;
    SwitchProjectDialog* m_switchProjectPopup = nullptr;
    QPointer<ZorvaSelectEnterpriseProjectDialog> m_enterprisePicker;
    // The TV-wall web page, null until the server offers it; a child of tvWallWidget.
    ZorvaWebWidget* m_webWidget = nullptr;
};
