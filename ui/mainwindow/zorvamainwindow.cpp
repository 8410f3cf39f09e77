/*
 * Runs the client's frameless main window: page tabs, tray, badges, version update, sign-in and
 * the choice of a project. Work for the core is submitted with a request id that is kept in a
 * member; the answer arrives later in a response slot, which compares the ids and ignores what is
 * not its own, with 0 meaning that nothing is open. Many steps run dialogs with exec(), so other
 * slots can run in the middle of a method. A sign-in ends in loadProjectSelection, and
 * m_projectPath then steers how the enterprise, project and device answers are handled.
 */
#include "ui/mainwindow/zorvamainwindow.h"

#include <QAction>
#include <QCheckBox>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QDateTime>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QScreen>
#include <QUrl>
#include <QVBoxLayout>
#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <thread>

#include "core/alert/alertmessagemanager.h"
#include "core/app/zorvaaccountcontext.h"
#include "core/app/zorvaapp.h"
#include "core/app/zorvaappcontextinternal.h"
#include "core/app/zorvaappdownloads.h"
#include "core/app/zorvasysutils.h"
#include "core/store/zorvaproject.h"
#include "util/base/kxwclock.h"
#include "util/base/kxwidgenerator.h"
#include "core/app/zorvawindowcontrollerbase.h"
#include "ui/account/accountlogindialog.h"
#include "ui/account/accountmodifypasswordwidget.h"
#include "ui/account/zorvastringconstant.h"
#include "ui/app/zorvaappglobals.h"
#include "ui/devicetree/switchprojectdialog.h"
#include "ui/devicetree/zorvaprojectlistcachelock.h"
#include "ui/kit/kxbadgebutton.h"
#include "ui/kit/kxbadgenumtooltip.h"
#include "ui/kit/kxtitleabstractwidget.h"
#include "ui/kit/kxtitlestyledialog.h"
#include "ui/kit/kxtoastdialog.h"
#include "ui/kit/kxwarningdialog.h"
#include "ui/kit/kxwarningwidget.h"
#include "ui/kit/zorvatitledialogtextwidget.h"
#include "ui/mainwindow/ui_zorvamainwindow.h"
#include "ui/mainwindow/zorvaperformancepopupdialog.h"
#include "ui/message/zorvamessagedialog.h"
#include "ui/setting/settingversioncheckwidget.h"
#include "ui/setting/settingoptionwidget.h"

namespace {

// Whether a result answers the request whose id `pending` holds; the id is cleared when it does.
bool takeAnswer(unsigned* pending, int id) {
    // The test for 0 keeps a message with id 0 from matching when no request is open. With 7
    // pending, id 5 leaves the 7 in place, id 7 clears it and returns true, and a second message
    // with id 7 is refused.
    if (*pending == 0 || static_cast<unsigned>(id) != *pending) {
        return false;
    }
    *pending = 0;
    return true;
}

// Starts `path` with no arguments in a session of its own, so that it outlives the client. A
// vfork-style spawn copies none of the client's address space, which a fork of a client with
// dozens of players would do on the GUI thread; a waiting thread reaps the child should the
// client stay up.
void startInstallerProcess(const QByteArray& path) {
    posix_spawnattr_t attributes;
    // The flag has to be in the attributes before the spawn reads them; the attributes can be
    // destroyed as soon as posix_spawn has returned, whether or not it succeeded.
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
    // By convention argv[0] is the program's own path, and the list must end with a null pointer.
    // The cast is needed because posix_spawn takes non-const strings.
    char* argv[] = {const_cast<char*>(path.constData()), nullptr};
    pid_t pid = 0;
    const int error = posix_spawn(&pid, path.constData(), nullptr, &attributes, argv, environ);
    posix_spawnattr_destroy(&attributes);
    // posix_spawn returns the error number itself instead of setting errno, and pid is meaningful
    // only after a 0. The thread copies pid, since the local variable is gone by the time waitpid
    // returns.
    if (error == 0) {
        std::thread([pid] { waitpid(pid, nullptr, 0); }).detach();
    }
}

// The frame allowance that lowers the minimum height: the window system draws no frame around
// a frameless window here, so there is none.
constexpr int kFrameAllowance = 0;

const char* const kIconFolder = ":/ZorvaUtility/Resources/Common/";

// One default tab. The index serves both as the key in m_tabs and as the page number in the
// stacked widget, so a row with a new index needs a page at that position.
struct TabRow {
    int index;
    const char* iconName;
    const char* textKey;
};
constexpr TabRow kTabRows[] = {
    {0, "preview", "PREVIEW_BUTTON"},
    {1, "playback", "PLAYBACK_BUTTON"},
    {2, "tour round", "TOUR_ROUND_BUTTON"},
    {3, "tv wall", "TVWALL_BUTTON"},
};

// Shared by the tray menu and the account menu.
const char* const kMenuStyle =
    "QMenu{ background: #FFFFFF;     border: 1px solid #CCCCCC; width: 64px;     padding-top: "
    "4px;}     QMenu:pressed{ background: #E5F3FF;}     QMenu::item{ font-size: 12px;height: "
    "32px; width:55px;     color: #333333; padding-left:7px;}     QMenu::item:selected{ "
    "background: #E5F3FF;width: 50px;}";
const char* const kCheckBoxStyle =
    "QCheckBox{ font: 14px; padding-left: 23px;}"
    "QCheckBox::indicator{ width: 16px; height: 16px;}"
    "QCheckBox::indicator:unchecked{ image: url(:/ZorvaUtility/Resources/checkbox_unchecked.png);}"
    "QCheckBox::indicator:checked{ image: url(:/ZorvaUtility/Resources/checkbox_checked.png);}";
// The three values are joined into one mask for the request (1 | 2 | 4 = 7) and queried one at a
// time when the answer comes, so each must stay a separate bit.
constexpr int kMessagePermissionMenuBit = 1;
constexpr int kMenuAuthorityBit2 = 2;
constexpr int kMenuAuthorityBit4 = 4;

// Both badges take their font from here, so their numbers look alike.
QFont badgeFont() {
    QFont font(QStringLiteral("Arial"));
    font.setPixelSize(ZorvaMainWindow::kBadgePixelSize);
    font.setWeight(ZorvaMainWindow::kBadgeWeight);
    return font;
}

const char* const kAlertHelpStyle =
    "QPushButton{     border-image:url(:/ZorvaUtility/Resources/System/info alert_nor.png); }     "
    "QPushButton:hover{     border-image:url(:/ZorvaUtility/Resources/System/info "
    "alert_act.png); }     QPushButton:pressed{     "
    "border-image:url(:/ZorvaUtility/Resources/System/info alert_act.png); }";
const char* const kMinimizeCloseStyle =
    "QPushButton{     border-image:url(:/ZorvaUtility/Resources/System/minimize_nor.png); }     "
    "QPushButton:hover{     border-image:url(:/ZorvaUtility/Resources/System/minimize_hover.png); "
    "}     QPushButton:pressed{     "
    "border-image:url(:/ZorvaUtility/Resources/System/minimize_min_press.png); }";

ZorvaAppContext* appContext() {
    return ZorvaAppGlobals::instance()->appContext();
}

// "yyyyMMddhhmmss" of an instant given in milliseconds since the epoch.
QString timeText(qint64 ms) {
    // The conversion uses local time, so the same instant reads differently in another time zone;
    // 0 gives 19700101000000 where local time is UTC. In the pattern MM is the month and mm the
    // minute.
    return QDateTime::fromMSecsSinceEpoch(ms).toString(QStringLiteral("yyyyMMddhhmmss"));
}

}  // namespace

// The actions and menus are created first because initSysTray and initAccountMenu fill and connect
// them further down, and setupUi has to run before the first use of a form widget. Objects given
// this window as parent are deleted by Qt; the account menu has no parent and is deleted in the
// destructor.
ZorvaMainWindow::ZorvaMainWindow(QWidget* parent)
    : QMainWindow(parent), m_ui(new Ui::ZorvaMainWindowClass), m_downloadWidget(nullptr) {
    m_trayIcon = new QSystemTrayIcon(this);
    m_emptyAction = new QAction(this);
    m_settingAction = new QAction(ZorvaStringConstant::tr("ZORVAAPP_SYSTEM_SETTING"), this);
    m_quitAction = new QAction(ZorvaStringConstant::tr("ZORVAAPP_QUIT"), this);
    m_trayMenu = new QMenu(this);
    m_modifyPasswordAction =
        new QAction(ZorvaStringConstant::tr("ZORVAAPP_ACCOUNT_MODIFY_PASSWORD"), this);
    m_logoutAction = new QAction(ZorvaStringConstant::tr("ZORVAAPP_ACCOUNT_LOGOUT"), this);
    m_accountMenu = new QMenu();
    m_accountMenu->setObjectName(QStringLiteral("accountMenu"));
    m_ui->setupUi(this);
    m_ui->btnUserAndRole->hide();
    m_ui->btnPowerOff->hide();

    // Toasts without a parent show over this window, white on translucent black.
    KXToastDialog::setDefaultParent(this);
    KXToastDialog::instance()->setStyle(
        QStringLiteral(
            ".QWidget{     border-radius:5px;     background-color: rgba(0, 0, 0, 0.7);}"),
        QStringLiteral(
            "QLabel{     padding-left: 16px;     padding-right: 16px;     color: #ffffff;     "
            "font: 11pt \"微软雅黑\";}"),
        QStringLiteral(":/ZorvaUtility/Resources/Msg/Suc.png"),
        QStringLiteral(":/ZorvaUtility/Resources/Msg/Error.png"),
        QStringLiteral(":/ZorvaUtility/Resources/Msg/Warning.png"));

    setWindowFlags(Qt::FramelessWindowHint | Qt::WindowMinimizeButtonHint |
                   Qt::WindowMaximizeButtonHint);
    // Edge cursors follow the pointer: the window and its frame margin track moves.
    setMouseTracking(true);
    m_ui->centralWidget->setMouseTracking(true);

    QScreen* screen = this->screen();
    if (screen != nullptr) {
        const QRect available = screen->availableGeometry();
        int width = this->width();
        int height = this->height();
        int minWidth = minimumWidth();
        int minHeight = minimumHeight();
        // A screen smaller than the designed minimum lowers the minimum itself, or the resize
        // below would be held at the old one. With a minimum height of 800 and 768 pixels
        // available, both the minimum and the height become 691 (90 percent, cut to a whole
        // number). The width is handled in the same way.
        if (available.height() < minHeight) {
            minHeight = static_cast<int>(available.height() * 0.9);
            height = minHeight;
        }
        if (available.width() < minWidth) {
            minWidth = static_cast<int>(available.width() * 0.9);
            width = minWidth;
        }
        setMinimumSize(minWidth, minHeight - kFrameAllowance);
        resize(width, height);
    }
    m_ui->btnRestore->hide();
    m_ui->btnCPU->installEventFilter(this);
    m_ui->labelAccount->installEventFilter(this);
    // Hover events reach the filter only from a widget that asks for them.
    m_ui->btnCPU->setAttribute(Qt::WA_Hover);

    initSysTray();
    initAccountMenu();
    createSwitchProjectPopup();
    int32_t trayOnClose = 0;
    // A failed read counts as a switched-off option, because the flag is raised only when the call
    // returns 0 and the stored value is exactly 1.
    if (ZorvaAppGetTrayOnClose(appContext(), &trayOnClose) == 0 && trayOnClose == 1) {
        m_closeToTray = 1;
    }

    m_ui->stackedWidget->setCurrentIndex(0);

    connect(m_ui->tabButtonWidget, &ZorvaTabButtonWidget::signalCurrentTabPage, this,
            &ZorvaMainWindow::slotTabButtonClick);
    connect(m_ui->btnHelp, &QPushButton::clicked, this, &ZorvaMainWindow::slotHelpButtonClick);
    connect(m_ui->btnSet, &QPushButton::clicked, this, &ZorvaMainWindow::slotSetButtonClick);
    connect(m_ui->btnClose, &QPushButton::clicked, this, &ZorvaMainWindow::slotCloseButtonClick);
    connect(m_ui->btnMax, &QPushButton::clicked, this, &ZorvaMainWindow::slotMaxButtonClick);
    connect(m_ui->btnRestore, &QPushButton::clicked, this,
            &ZorvaMainWindow::slotRestoreButtonClick);
    connect(m_ui->btnOpenFile, &QPushButton::clicked, this,
            &ZorvaMainWindow::slotOpenFileButtonClick);
    connect(m_ui->btnDownload, &QPushButton::clicked, this,
            &ZorvaMainWindow::slotDownloadButtonClick);
    connect(m_ui->btnMessage, &QPushButton::clicked, this,
            &ZorvaMainWindow::slotMessageButtonClick);
    connect(m_ui->btnAccountMenu, &QPushButton::clicked, this,
            &ZorvaMainWindow::slotPopupAccountMenu);
    // One expiry wait at a time: the timeout asks for the account data again, and the answer in
    // slotGetSessionExpireTimeResult arms the timer anew.
    m_expiryTimer.setSingleShot(true);
    connect(&m_expiryTimer, &QTimer::timeout, this, &ZorvaMainWindow::slotGetSessionExpireTime);
    connect(&m_performanceTimer, &QTimer::timeout, this, &ZorvaMainWindow::slotTimerTooltipOver);
    connect(&m_autoLoginTimer, &QTimer::timeout, this, &ZorvaMainWindow::slotAutoLogin);
    connect(m_ui->previewWidget, &PreviewWidget::signalSetPreviewTourRoundMode, this,
            &ZorvaMainWindow::slotSetPreviewTourRoundMode);
    connect(m_ui->previewWidget, &PreviewWidget::signalBackToTourGroupTab, this,
            &ZorvaMainWindow::slotBackToTourGroupTab);
    // The core's broadcasts (id 0 binds every message; the slot takes those of prefix 0xFF).
    ZorvaAppGlobals::instance()->connectResponseSlot(
        0, this, SLOT(slotBroadcastEventHandler(int, int, int, long long)));
    connect(m_ui->btnSwitchProject, &QPushButton::clicked, this,
            &ZorvaMainWindow::slotSwitchProjectClick);
    connect(ZorvaAppGlobals::instance()->deviceManager(),
            &ZorvaDeviceManager::signalCurProjectChanged, this,
            &ZorvaMainWindow::slotCurProjectChanged);
    // Item updates flow from the playback page to the download list, while stop, restart and
    // delete requests flow back. The two widgets know nothing of each other beyond these
    // connections.
    connect(m_ui->playbackWidget, &PlaybackWidget::signalUpdateDownloadItem, &m_downloadWidget,
            &ZorvaMultiVideoDownloadWidget::slotUpdateItem);
    connect(&m_downloadWidget, &ZorvaMultiVideoDownloadWidget::signalStopDownloadItem,
            m_ui->playbackWidget, &PlaybackWidget::slotStopDownloadItem);
    connect(&m_downloadWidget, &ZorvaMultiVideoDownloadWidget::signalRestartDownloadItem,
            m_ui->playbackWidget, &PlaybackWidget::slotRestartDownloadItem);
    connect(&m_downloadWidget, &ZorvaMultiVideoDownloadWidget::signalDeleteSuccessItem,
            m_ui->playbackWidget, &PlaybackWidget::slotDeleteSuccessItem);
    m_downloadWidget.hide();
    connect(m_ui->tourRoundWidget, &TourRoundTabWidget::signalStartGroupTour, this,
            &ZorvaMainWindow::slotStartGroupTour);

    // No panel is opened for this check. If it finds a newer version, the help button changes its
    // look, and a version panel that the user has opened in the meantime is replaced.
    slotCheckNewestAppVersionStart();

    connect(&m_downloadWidget, &ZorvaMultiVideoDownloadWidget::signalDownloadNumChanged, this,
            &ZorvaMainWindow::slotUpdateDownloadNumTooltipNum);
    // setTabs emits no signal, so no page switch follows from it. The bar starts with tab 0 as
    // current, which agrees with page 0 chosen above.
    initTabButtons();
}

ZorvaMainWindow::~ZorvaMainWindow() {
    // The popup is a child: it goes before the form it hangs under.
    delete m_performancePopup;
    m_performancePopup = nullptr;
    // The menu was created without a parent, so nothing else would delete it. Deleting m_ui frees
    // the struct of pointers; the form's widgets are children of the window and go with it.
    delete m_accountMenu;
    delete m_ui;
}

void ZorvaMainWindow::initTabButtons() {
    for (const TabRow& row : kTabRows) {
        ZorvaTabInfo info;
        info.iPageIndex = row.index;
        info.bVisible = true;
        // The resource path is put together from the row's name: "preview" becomes the folder plus
        // "preview_act.png" for the current tab and "preview_nor.png" for the others.
        info.strActiveIcon = QString::fromLatin1(kIconFolder) + row.iconName + "_act.png";
        info.strNormalIcon = QString::fromLatin1(kIconFolder) + row.iconName + "_nor.png";
        info.strTextKey = QString::fromLatin1(row.textKey);
        // The map is keyed by page index, so a tab reported by the bar can be used directly as a
        // page number. The bar keeps a pointer to this map, and setTabVisible writes its flags
        // here.
        m_tabs.insert(row.index, info);
    }
    m_ui->tabButtonWidget->setTabs(&m_tabs);
}

ZorvaTabButtonWidget* ZorvaMainWindow::tabButtonWidget() const {
    return m_ui->tabButtonWidget;
}

int ZorvaMainWindow::currentPage() const {
    return m_ui->stackedWidget->currentIndex();
}

int ZorvaMainWindow::hitTestEdge(const QPoint& globalPos) const {
    return hitTestEdge(frameGeometry(), globalPos);
}

// Works on plain numbers so that it can be used without a window. The bands lie inside the frame
// and include its outermost pixel: with a frame from 100, a width of 200 and a band of 5, the left
// band is x 100 to 104 and the right one 295 to 299. A point outside the frame falls into no band.
int ZorvaMainWindow::hitTestEdge(const QRect& frame, const QPoint& globalPos) {
    const int left = frame.left();
    const int top = frame.top();
    const int right = left + frame.width() - 1;
    const int bottom = top + frame.height() - 1;
    const int x = globalPos.x();
    const int y = globalPos.y();
    const bool inLeft = left <= x && x < left + kEdgeBand;
    const bool inRight = right - kEdgeBand < x && x <= right;
    const bool inTop = top <= y && y < top + kEdgeBand;
    const bool inBottom = bottom - kEdgeBand < y && y <= bottom;
    // Corners are tested before sides, since a corner point lies in two bands and would otherwise
    // be taken for a plain side. The top right corner is settled inside the right-hand branch.
    if (inRight && inBottom) {
        return kEdgeBottomRight;
    }
    if (inLeft && inTop) {
        return kEdgeTopLeft;
    }
    if (inLeft && inBottom) {
        return kEdgeBottomLeft;
    }
    if (inRight) {
        return inTop ? kEdgeTopRight : kEdgeRight;
    }
    if (inBottom) {
        return kEdgeBottom;
    }
    if (inTop) {
        return kEdgeTop;
    }
    if (inLeft) {
        return kEdgeLeft;
    }
    return kEdgeNone;
}

// The cursor shows the direction in which a drag from this point would resize: the two corners on
// one diagonal share a shape. The default case matters as much as the others, because it brings
// the arrow back once the pointer has left the edge.
void ZorvaMainWindow::setEdgeCursor(const QPoint& globalPos) {
    switch (hitTestEdge(globalPos)) {
        case kEdgeTop:
        case kEdgeBottom:
            setCursor(Qt::SizeVerCursor);
            break;
        case kEdgeLeft:
        case kEdgeRight:
            setCursor(Qt::SizeHorCursor);
            break;
        case kEdgeTopLeft:
        case kEdgeBottomRight:
            setCursor(Qt::SizeFDiagCursor);
            break;
        case kEdgeTopRight:
        case kEdgeBottomLeft:
            setCursor(Qt::SizeBDiagCursor);
            break;
        default:
            setCursor(Qt::ArrowCursor);
            break;
    }
}

void ZorvaMainWindow::refreshTourTabVisibility() {}

void ZorvaMainWindow::closePreviewFishEye() {
    m_ui->previewWidget->closeFishEyeControl();
}

// QWidget::close is not virtual, so this version runs when it is called on this class; login goes
// to the base version directly. quit() only asks the event loop to end and returns, which lets a
// caller such as installVerified do more work after close().
bool ZorvaMainWindow::close() {
    // The close event must not hide the window into the tray on this path.
    m_closeToTray = 0;
    const bool closed = QMainWindow::close();
    QCoreApplication::quit();
    return closed;
}

void ZorvaMainWindow::initSysTray() {
    m_trayIcon->setIcon(QIcon(QStringLiteral(":/ZorvaUtility/Resources/kx_cam_logo.png")));
    m_trayIcon->setToolTip(ZorvaStringConstant::tr("ZORVAAPP_NAME_CN"));
    m_trayMenu->addAction(m_settingAction);
    m_trayMenu->addAction(m_quitAction);
    m_trayMenu->setStyleSheet(QString::fromLatin1(kMenuStyle));
    connect(m_settingAction, &QAction::triggered, this, &ZorvaMainWindow::slotSetButtonClick);
    // The tray's quit entry leads to close(), which clears the tray flag first, so it really ends
    // the client even when the close button is set to hide the window.
    connect(m_quitAction, &QAction::triggered, this, &ZorvaMainWindow::close);
    connect(m_emptyAction, &QAction::triggered, this, &ZorvaMainWindow::slotHelpButtonClick);
    m_trayIcon->setContextMenu(m_trayMenu);
    connect(m_trayIcon, &QSystemTrayIcon::activated, this,
            &ZorvaMainWindow::slotActivatedSysTrayIcon);
    // The icon belongs to a signed-in session: login shows it after a successful sign-in and
    // signOutLocally hides it again.
    m_trayIcon->hide();
}

void ZorvaMainWindow::hideToTray() {
    // The flag is set even though the caller has often tested it already: the exit question comes
    // here with the flag at 0, and from then on every ordinary close in this run should go to the
    // tray too.
    m_closeToTray = 1;
    // Without a tray host a hidden window could never be reached again, and a new start is
    // refused as a second instance: the window goes to the task bar instead.
    if (!QSystemTrayIcon::isSystemTrayAvailable()) {
        showMinimized();
        return;
    }
    hide();
    // Tells the rest of the client that the window is in the tray; showEvent sets it back to 0.
    ZorvaAppGlobals::instance()->setHiddenToTray(1);
}

void ZorvaMainWindow::slotActivatedSysTrayIcon(QSystemTrayIcon::ActivationReason reason) {
    // Just a plain click on the icon brings the window back; other reasons, such as the request
    // for the context menu or a double click, are left alone.
    if (reason != QSystemTrayIcon::Trigger) {
        return;
    }
    show();
    // Only the minimised bit is removed, so a window that was maximised before it was minimised
    // comes back maximised.
    setWindowState((windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
    activateWindow();
}

void ZorvaMainWindow::closeEvent(QCloseEvent* event) {
    // Ignoring the event keeps Qt from closing the window, and hideToTray then hides or minimises
    // it. close() sets the flag to 0 beforehand and so always reaches the accepting branch below.
    if (m_closeToTray == 1) {
        event->ignore();
        hideToTray();
        return;
    }
    event->accept();
    QCoreApplication::quit();
}

void ZorvaMainWindow::showEvent(QShowEvent* event) {
    // The timer is started by the first show alone; later shows, for example from the tray or
    // after another sign-in, skip this block.
    if (m_firstShow) {
        m_firstShow = false;
        m_autoLoginTimer.setSingleShot(true);
        m_autoLoginTimer.start(100);
    }
    setAttribute(Qt::WA_Mapped);
    ZorvaAppGlobals::instance()->setHiddenToTray(0);
    // A badge is missing until its create method has run and after a sign-out. It is not part of a
    // layout, so it is shown and put in place by hand.
    if (m_messageBadge != nullptr) {
        m_messageBadge->show();
        placeMessageBadge();
    }
    if (m_downloadBadge != nullptr) {
        m_downloadBadge->show();
        placeDownloadBadge();
    }
    QMainWindow::showEvent(event);
}

void ZorvaMainWindow::resizeEvent(QResizeEvent* event) {
    QMainWindow::resizeEvent(event);
    // The buttons can move with the window's size, and the badges do not follow them by
    // themselves. Both methods return at once when their badge does not exist.
    placeMessageBadge();
    placeDownloadBadge();
}

// Serves the performance button, the account label, the project popup and the two badges, all of
// which had this filter installed. Just the press on the account label is consumed; the other
// events go on to their widgets after the reaction here.
bool ZorvaMainWindow::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_ui->btnCPU) {
        if (event->type() == QEvent::HoverEnter) {
            // The first reading is shown at once, and the timer then repeats it while the pointer
            // stays on the button.
            slotTimerTooltipOver();
            m_performanceTimer.start(kPerformanceIntervalMs);
        } else if (event->type() == QEvent::HoverLeave) {
            // The timer stops before the popup goes, since a further tick would create a new popup
            // with no pointer on the button.
            m_performanceTimer.stop();
            if (m_performancePopup != nullptr) {
                m_performancePopup->hide();
                delete m_performancePopup;
                m_performancePopup = nullptr;
            }
        }
    } else if (watched == m_ui->labelAccount && event->type() == QEvent::MouseButtonPress) {
        m_ui->previewWidget->closeMotorControlDialog(2);
        slotPopupAccountMenu();
        // A consumed press does not travel up to the window, where mousePressEvent would take it
        // for the start of a drag.
        return true;
    } else if (watched == m_switchProjectPopup && event->type() == QEvent::WindowDeactivate) {
        // The button's own click toggles the popup: a deactivation by that click is left to it.
        QPushButton* button = m_ui->btnSwitchProject;
        if (!button->rect().contains(button->mapFromGlobal(QCursor::pos()))) {
            m_switchProjectPopup->hide();
        }
    } else if (event->type() == QEvent::MouseButtonRelease) {
        // A badge is a widget of its own, so a click on it never reaches the button beside it; the
        // release is passed on as that button's click.
        if (watched == m_downloadBadge) {
            slotDownloadButtonClick();
        } else if (watched == m_messageBadge) {
            slotMessageButtonClick();
        }
    }
    return QMainWindow::eventFilter(watched, event);
}

void ZorvaMainWindow::slotTimerTooltipOver() {
    // The popup is created on the first call of a hover and reused by the ticks that follow, which
    // change nothing but the two readings.
    if (m_performancePopup == nullptr) {
        m_performancePopup = new ZorvaPerformancePopupDialog(this);
        m_performancePopup->setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint);
        // Without this the popup could take the pointer from the button, which would end the hover
        // and remove the popup again.
        m_performancePopup->setAttribute(Qt::WA_TransparentForMouseEvents);
        m_performancePopup->show();
        QPushButton* button = m_ui->btnCPU;
        // Centres the popup below the button: for a button of 30 and a popup of 200 the offset is
        // (30 - 200) / 2 = -85. show() comes first because a widget that was never shown may not
        // have its final width yet.
        m_performancePopup->move(button->mapToGlobal(
            QPoint((button->width() - m_performancePopup->width()) / 2, button->height())));
    }
    m_performancePopup->setUsage(SysGetCpuUsage(), SysGetMemoryLoad());
}

void ZorvaMainWindow::slotOpenFileButtonClick() {
    m_ui->btnOpenFile->clearBadgeNum();
    const char* path = ZorvaAppGetExternalDataPath(appContext());
    if (path == nullptr) {
        return;
    }
    QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromLocal8Bit(path)));
}

void ZorvaMainWindow::slotDownloadButtonClick() {
    QPushButton* button = m_ui->btnDownload;
    const QPoint global = button->mapToGlobal(QPoint(0, 0));
    // The list is a window of its own, hence global coordinates. A button at x = 500 with a width
    // of 30 and a list 330 wide put the list at 500 - 150 = 350, centred under the button.
    m_downloadWidget.move(global.x() - (m_downloadWidget.width() - button->width()) / 2,
                          global.y() + button->height());
    m_downloadWidget.showAndActivate();
}

void ZorvaMainWindow::slotMessageButtonClick() {
    if (!m_messagePermission) {
        m_ui->centralWidget->showErrorToast(
            ZorvaStringConstant::tr("ZORVAAPP_NO_OPERATION_AUTHORITY"), kNoAuthorityToastMs);
        return;
    }
    // The centre plays message clips itself: the playback page's players give way meanwhile.
    const bool onPlayback = m_ui->stackedWidget->currentIndex() == 1;
    // The pointer doubles as the note that the players were stopped. It is fetched once, so the
    // resume below matches the stop even if the current page changes while the dialog runs.
    ZorvaWindowControllerBase* playback =
        onPlayback ? ZorvaAppGetPlaybackWindowController(appContext()) : nullptr;
    if (playback != nullptr) {
        playback->StopAllPlayers();
    }
    {
        // The inner block destroys the dialog, and whatever it still holds, before the badge is
        // refreshed and the playback page's players start again.
        ZorvaMessageDialog dialog(this);
        dialog.exec();
    }
    updateMessageBadge();
    if (playback != nullptr) {
        playback->PlayAllWindows();
    }
}

void ZorvaMainWindow::slotSetButtonClick() {
    m_ui->previewWidget->closeMotorControlDialog(3);
    m_ui->previewWidget->hideImageSettingDialog();
    if (m_settingDialog != nullptr) {
        m_settingDialog->close();
        m_settingDialog->deleteLater();
    }
    m_settingDialog = new KXTitleStyleDialog(this);
    m_settingDialog->setButtonVisible(false, false);
    auto* content = new SettingOptionWidget(nullptr);
    // The page receives the flag of this run, which hideToTray may have set to 1 without changing
    // the stored option. After OK the page's choice becomes the new flag; any other result leaves
    // it as it was.
    content->setTrayOnClose(m_closeToTray);
    m_settingDialog->setContentWidget(content);
    m_settingDialog->setTitle(ZorvaStringConstant::tr("ZORVAAPP_SETTING_APP_SETTING_TITLE"));
    const int result = m_settingDialog->exec();
    if (result == KXTitleStyleDialog::kOk && m_settingDialog != nullptr) {
        m_closeToTray = content->isTrayOnClose() ? 1 : 0;
    }
}

void ZorvaMainWindow::createDownloadBadge() {
    // Every sign-in calls this, so an earlier badge is removed first; otherwise a second one would
    // lie on top of it.
    if (m_downloadBadge != nullptr) {
        m_downloadBadge->close();
        delete m_downloadBadge;
    }
    m_downloadBadge = new KXBadgeNumToolTip(this);
    m_downloadBadge->setNumFont(badgeFont());
    m_downloadBadge->setNum(0);
    m_downloadBadge->setCursor(Qt::PointingHandCursor);
    m_downloadBadge->installEventFilter(this);
    m_downloadBadge->show();
    placeDownloadBadge();
    // The real count comes last, once the badge has its font and place; later changes arrive
    // through slotUpdateDownloadNumTooltipNum.
    m_downloadBadge->setNum(m_downloadWidget.downloadingCount());
}

void ZorvaMainWindow::createMessageBadge() {
    // Without the permission an existing badge is removed too, which matters when the rights
    // change during a session. Deleting a null pointer does nothing, and the null left behind is
    // what the place and update methods test for.
    if (!m_messagePermission) {
        delete m_messageBadge;
        m_messageBadge = nullptr;
        return;
    }
    if (m_messageBadge != nullptr) {
        m_messageBadge->close();
        delete m_messageBadge;
    }
    m_messageBadge = new KXBadgeNumToolTip(this);
    m_messageBadge->setNumFont(badgeFont());
    m_messageBadge->setNum(0);
    m_messageBadge->setCursor(Qt::PointingHandCursor);
    m_messageBadge->installEventFilter(this);
    m_messageBadge->show();
    placeMessageBadge();
    updateMessageBadge();
}

void ZorvaMainWindow::placeDownloadBadge() {
    if (m_downloadBadge == nullptr) {
        return;
    }
    // A widget's pos() is relative to its parent, so the button's position is translated from
    // operationWidget into window coordinates. With that widget at (700, 10) and the button at
    // (50, 4), the badge goes to (750, 14) plus the fixed offset.
    m_downloadBadge->move(m_ui->operationWidget->mapTo(this, m_ui->btnDownload->pos()) +
                          QPoint(kBadgeOffsetX, kBadgeOffsetY));
}

void ZorvaMainWindow::placeMessageBadge() {
    if (m_messageBadge == nullptr) {
        return;
    }
    m_messageBadge->move(m_ui->operationWidget->mapTo(this, m_ui->btnMessage->pos()) +
                         QPoint(kBadgeOffsetX, kBadgeOffsetY));
}

void ZorvaMainWindow::updateMessageBadge() {
    if (m_messageBadge == nullptr) {
        return;
    }
    AlertMessageManager* manager = ZorvaAppGetAlertMessageManager(appContext());
    // Without a message manager the badge shows 0 instead of keeping an old number.
    m_messageBadge->setNum(manager != nullptr ? manager->getUnreadMsgCount(0) : 0);
}

void ZorvaMainWindow::slotUpdateDownloadNumTooltipNum() {
    if (m_downloadBadge != nullptr) {
        m_downloadBadge->setNum(m_downloadWidget.downloadingCount());
    }
}

void ZorvaMainWindow::slotGetUserMenuList(int iID, int iParam0, int iParam1, long long llParam) {
    (void)iParam1;
    (void)llParam;
    if (!takeAnswer(&m_userMenuListRequest, iID)) {
        return;
    }
    // A failed query leaves the permission and the badge as they are; the request still counts as
    // answered, since takeAnswer has cleared its id.
    if (iParam0 != 0) {
        return;
    }
    // Mind the sense of the result: here 0 grants the permission, whereas slotGetMenuAuthority
    // takes a non-zero value for it.
    m_messagePermission = ZorvaAppHasUserMenu(appContext(), "queryAlarmLog") == 0;
    createMessageBadge();
}

void ZorvaMainWindow::requestMenuAuthority() {
    m_ui->btnUserAndRole->setEnabled(false);
    m_ui->btnMessage->setEnabled(false);
    m_ui->btnSet->setEnabled(false);
    // The slot is bound before the request is sent, so there is already a receiver when the answer
    // comes. The other requests of this window keep the same order.
    ZorvaAppGlobals::instance()->connectResponseSlot(
        0, this, SLOT(slotGetMenuAuthority(int, int, int, long long)));
    uint32_t id = 0;
    if (ZorvaAppCheckUserMenuAuthority(
            appContext(), &id, 0,
            kMessagePermissionMenuBit | kMenuAuthorityBit2 | kMenuAuthorityBit4) < 0) {
        return;
    }
    m_menuAuthorityRequest = id;
}

void ZorvaMainWindow::slotGetMenuAuthority(int iID, int iParam0, int iParam1, long long llParam) {
    (void)iParam1;
    (void)llParam;
    if (m_menuAuthorityRequest == 0 || static_cast<unsigned>(iID) != m_menuAuthorityRequest ||
        iParam0 != 0) {
        return;
    }
    m_menuAuthorityRequest = 0;
    ZorvaAppContext* context = appContext();
    // The answer itself carries no rights; it says that they can now be read from the context, one
    // bit per call.
    m_messagePermission = ZorvaAppHasMenuAuthority(context, kMessagePermissionMenuBit) != 0;
    m_menuAuthority2 = ZorvaAppHasMenuAuthority(context, kMenuAuthorityBit2) != 0;
    m_menuAuthority4 = ZorvaAppHasMenuAuthority(context, kMenuAuthorityBit4) != 0;
    m_ui->btnUserAndRole->setEnabled(true);
    m_ui->btnMessage->setEnabled(true);
    m_ui->btnSet->setEnabled(true);
    createMessageBadge();
}

// Turns the core's entries into rows for the download list. Null entries are skipped, so the
// result can be shorter than the count. It touches no member, which is why loadDownloadList may
// call it on its worker.
QList<ZorvaVideoDownloadItem> ZorvaMainWindow::downloadItems(const ZorvaDownloadList& list) {
    QList<ZorvaVideoDownloadItem> items;
    for (int32_t i = 0; i < list.GetCount(); ++i) {
        const ZorvaDownloadItem_s* entry = list.Get(i);
        if (entry == nullptr) {
            continue;
        }
        ZorvaVideoDownloadItem item;
        QString sizeText;
        qint64 size = 0;
        qint64 startMs = 0;
        qint64 endMs = 0;
        // Cloud entries give their start and duration in milliseconds; the others give start and
        // end in seconds, which are multiplied by 1000 for timeText, so 1700000000 becomes
        // 1700000000000. llStartTime keeps the unit of its source.
        if (entry->IsCloudRecord != 0) {
            item.llStartTime = entry->CloudEvent.lTimestamp;
            startMs = entry->CloudEvent.lTimestamp;
            endMs = startMs + entry->CloudEvent.iDuration;
            size = entry->CloudEvent.lFileSize;
            // 1048576 bytes count as one MB: a size of 3145728 reads "0MB/3.00MB". Entries that
            // are not cloud records start with "0MB" and no total.
            sizeText =
                QStringLiteral("0MB/%1MB").arg(static_cast<double>(size) / 1048576.0, 0, 'f', 2);
        } else {
            item.llStartTime = entry->StartTime;
            startMs = entry->StartTime * 1000;
            endMs = entry->EndTime * 1000;
            size = entry->DownloadSize;
            sizeText = QStringLiteral("0MB");
        }
        item.strFilePath = QString::fromLocal8Bit(entry->FilePath);
        item.strName = timeText(startMs) + QLatin1Char('-') + timeText(endMs);
        item.iProgress = 0;
        item.strSizeText = sizeText;
        item.strInitialSizeText = sizeText;
        // Stored rows come back either as finished (3) or as 4, whatever other status the core had
        // for them.
        item.iStatus = entry->Status == ZORVA_DOWNLOAD_STATUS_FINISHED ? 3 : 4;
        item.llTotalSize = size;
        items.append(item);
    }
    return items;
}

void ZorvaMainWindow::loadDownloadList() {
    // The list is read on a worker: the read waits for the core's task lock and opens the
    // account's store, either of which can take long while downloads run. Only the newest
    // read's rows are shown, so a sign-in that follows another drops the earlier account's.
    const unsigned load = ++m_downloadListLoad;
    ZorvaAppContext* context = appContext();
    QPointer<ZorvaMainWindow> self(this);
    m_downloadListReader.start([self, context, load] {
        ZorvaDownloadList list;
        ZorvaAppGetDownloadList(context, &list, 0);
        QList<ZorvaVideoDownloadItem> items = downloadItems(list);
        // The result goes back to the GUI thread through the application object, since the window
        // may already be gone and cannot serve as the target. The pointer and the counter are
        // therefore looked at on the GUI thread only. If load 1 arrives after load 2 was started,
        // 1 differs from 2 and its rows are dropped.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, load, items]() mutable {
                if (self == nullptr || self->m_downloadListLoad != load) {
                    return;
                }
                self->m_downloadWidget.slotUpdateItem(items);
                emit self->signalDownloadListLoaded();
            },
            Qt::QueuedConnection);
    });
}

void ZorvaMainWindow::slotTabButtonClick(int index) {
    // Leaving page 0 closes the floating dialogs of the preview, which would otherwise stay open
    // over the other page.
    if (index == 1 || index == 2 || index == 3) {
        m_ui->previewWidget->closeMotorControlDialog(0);
        m_ui->previewWidget->hideImageSettingDialog();
    }
    m_ui->stackedWidget->setCurrentIndex(index);
}

void ZorvaMainWindow::slotCloseButtonClick() {
    m_ui->previewWidget->closeMotorControlDialog(5);
    m_ui->previewWidget->closeFishEyeControl();
    // There are four ways out of here: the tray flag hides the window without asking; anything but
    // OK keeps the client running; OK with the box ticked hides it to the tray; OK alone goes to
    // close(), which ends the client.
    if (m_closeToTray == 1) {
        hideToTray();
        return;
    }
    KXTitleStyleDialog dialog(this);
    auto* content = new KXTitleAbstractWidget();
    content->setObjectName(QStringLiteral("exitQuestion"));
    content->setStyleSheet(QStringLiteral("QWidget{ background: white;}"));
    content->setFixedSize(430, 120);
    auto* layout = new QVBoxLayout(content);
    auto* label = new QLabel(ZorvaStringConstant::tr("ZORVAAPP_CONFIRM_EXIT"), content);
    label->setStyleSheet(QStringLiteral("QLabel{ font: 14px; padding-left: 23px;}"));
    auto* box = new QCheckBox(ZorvaStringConstant::tr("ZORVAAPP_MINIMIZE"), content);
    box->setObjectName(QStringLiteral("checkBoxMinimize"));
    box->setStyleSheet(QString::fromLatin1(kCheckBoxStyle));
    layout->addWidget(label);
    layout->addWidget(box);
    dialog.setContentWidget(content);
    dialog.setTitle(ZorvaStringConstant::tr("ZORVAAPP_EXIT"));
    // The box belongs to the dialog's content. The guarded pointer turns null if that content was
    // deleted while the dialog ran, and the answer then counts as not ticked.
    QPointer<QCheckBox> guard(box);
    const int result = dialog.exec();
    if (result != KXTitleStyleDialog::kOk) {
        return;
    }
    if (guard != nullptr && guard->isChecked()) {
        // For this run only: the stored option stays as it is.
        hideToTray();
        return;
    }
    close();
}

void ZorvaMainWindow::slotMaxButtonClick() {
    m_ui->btnMax->hide();
    m_ui->btnRestore->show();
    showMaximized();
}

void ZorvaMainWindow::slotRestoreButtonClick() {
    // The buttons are switched here at once; changeEvent sets them again from the window's real
    // state when the change arrives.
    showNormal();
    m_ui->btnMax->show();
    m_ui->btnRestore->hide();
}

void ZorvaMainWindow::slotAutoLogin() {}

void ZorvaMainWindow::slotMemoryReachLimit() {}

void ZorvaMainWindow::slotUserAccountLogout() {}

void ZorvaMainWindow::slotUserAccountLogin(QString strTitle, QString strTips, bool bLoadList) {
    (void)strTitle;
    (void)strTips;
    (void)bLoadList;
}

void ZorvaMainWindow::slotSetPreviewTourRoundMode(bool on) {
    m_ui->topWidget->setVisible(!on);
    m_ui->naviWidget->setVisible(!on);
}

void ZorvaMainWindow::slotStartGroupTour(QStringList listDevId, int iWinNum, int iInterval) {
    // Making the tab current emits the signal that leads to slotTabButtonClick, so the preview
    // page is already in front when its tour starts.
    m_ui->tabButtonWidget->setCurrentTab(0);
    m_ui->previewWidget->startGroupTour(listDevId, iWinNum, iInterval);
}

void ZorvaMainWindow::slotBackToTourGroupTab() {
    m_ui->tabButtonWidget->setCurrentTab(2);
}

// The window follows the pointer itself rather than through QWindow::startSystemMove and
// startSystemResize: on xcb those take the top-level window's last pointer position, which the
// events of native child windows (the wall's players and overlays) never update, so
// the window manager's move loop started from a stale point and the window jumped under the
// pointer.
void ZorvaMainWindow::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        const int region = hitTestEdge(event->globalPos());
        // A maximised window keeps its place and size until it is restored.
        m_dragRegion = isMaximized() ? -1 : region;
        // The pointer and the geometry of the press are kept for the whole drag. Each move is
        // worked out from them and not from the previous step, so hitting the minimum size does
        // not let the edge drift away from the pointer.
        m_pressGlobal = event->globalPos();
        m_pressGeometry = geometry();
        event->accept();
        return;
    }
    if (event->button() == Qt::RightButton) {
        return;
    }
    QMainWindow::mousePressEvent(event);
}

void ZorvaMainWindow::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        // -1 means that no drag is running. kEdgeNone is a real region, namely a press inside the
        // window, and stands for moving it.
        m_dragRegion = -1;
    }
    QMainWindow::mouseReleaseEvent(event);
}

// Gives the window's rectangle for a pointer that has moved by delta since the press. A corner
// sets two of the four flags and so moves two sides; the opposite sides stay where they were. The
// minimum size limits the moving side, never the fixed one.
QRect ZorvaMainWindow::dragGeometry(const QRect& start, int region, const QPoint& delta,
                                    const QSize& minimum) {
    if (region == kEdgeNone) {
        return start.translated(delta);
    }
    QRect rect = start;
    const bool left = region == kEdgeLeft || region == kEdgeTopLeft || region == kEdgeBottomLeft;
    const bool right =
        region == kEdgeRight || region == kEdgeTopRight || region == kEdgeBottomRight;
    const bool top = region == kEdgeTop || region == kEdgeTopLeft || region == kEdgeTopRight;
    const bool bottom =
        region == kEdgeBottom || region == kEdgeBottomLeft || region == kEdgeBottomRight;
    if (left) {
        // QRect::right() is left + width - 1, hence the + 1. For a start at x = 100 with a width
        // of 400 and a minimum of 200, a pull of 250 to the right gives min(350, 499 + 1 - 200) =
        // 300, which leaves exactly 200.
        rect.setLeft(std::min(start.left() + delta.x(), start.right() + 1 - minimum.width()));
    }
    if (right) {
        // The mirror case: with the same start, a pull of 300 to the left gives max(499 - 300, 100
        // + 200 - 1) = 299, again a width of 200. Without the limit the window would be pushed
        // along or turned inside out.
        rect.setRight(std::max(start.right() + delta.x(), start.left() + minimum.width() - 1));
    }
    if (top) {
        // The vertical sides follow the same sums with the heights: the top may not go below
        // bottom + 1 - minimum, nor the bottom above top + minimum - 1.
        rect.setTop(std::min(start.top() + delta.y(), start.bottom() + 1 - minimum.height()));
    }
    if (bottom) {
        rect.setBottom(std::max(start.bottom() + delta.y(), start.top() + minimum.height() - 1));
    }
    return rect;
}

void ZorvaMainWindow::mouseDoubleClickEvent(QMouseEvent* event) {
    // The first press of the double click has started a drag. Ending it here keeps a small
    // movement with the button still down from pulling the window out of its new state.
    m_dragRegion = -1;
    if (isMaximized()) {
        showNormal();
        m_ui->btnMax->show();
        m_ui->btnRestore->hide();
    } else {
        showMaximized();
        m_ui->btnMax->hide();
        m_ui->btnRestore->show();
    }
    event->ignore();
}

void ZorvaMainWindow::mouseMoveEvent(QMouseEvent* event) {
    // Moves without a button arrive because the constructor switched mouse tracking on; they do
    // nothing but choose the cursor.
    if (event->buttons() == Qt::NoButton) {
        setEdgeCursor(event->globalPos());
    } else if ((event->buttons() & Qt::LeftButton) && m_dragRegion >= 0) {
        const QRect next = dragGeometry(m_pressGeometry, m_dragRegion,
                                        event->globalPos() - m_pressGlobal, minimumSize());
        // A move changes the position alone. move() places the frame while the kept geometry
        // leaves the frame out, and the two agree because the window has no frame.
        if (m_dragRegion == kEdgeNone) {
            move(next.topLeft());
        } else {
            setGeometry(next);
        }
        event->accept();
        return;
    }
    QMainWindow::mouseMoveEvent(event);
}

void ZorvaMainWindow::changeEvent(QEvent* event) {
    if (event->type() == QEvent::WindowStateChange) {
        // Covers changes that did not come from the two buttons, such as a maximise by the window
        // manager: exactly one of them is visible afterwards.
        m_ui->btnRestore->setVisible(isMaximized());
        m_ui->btnMax->setVisible(!isMaximized());
    }
}

namespace {

const ZorvaNewestVersion* newestVersion() {
    return ZorvaAppGetVersionInfo(appContext());
}

int newestVersionCode() {
    const ZorvaNewestVersion* newest = newestVersion();
    // Without version information the code is 0, which hasUpdate does not take for something newer
    // as long as the client's own code is not negative.
    return newest != nullptr ? newest->iVersionCode : 0;
}

bool updateIsForced() {
    const ZorvaNewestVersion* newest = newestVersion();
    // With no version information an update counts as optional, so a missing record can never end
    // the client.
    return newest != nullptr && newest->iUpgradeLevel == ZorvaMainWindow::kForcedUpgradeLevel;
}

bool hasUpdate() {
    return newestVersionCode() > ZorvaMainWindow::kOwnVersionCode;
}

void recordReminder() {
    // Notes which version the user was told about and when, in seconds since the epoch.
    ZorvaAppSetVersionRemindInfo(appContext(), newestVersionCode(), nullptr,
                                 static_cast<int32_t>(std::time(nullptr)));
}

// A folder of our own for the installer's partial file: in the shared temporary folder another
// user could plant or swap the predictable "<name><seconds>.tmp" before it is renamed.
QString makePrivateTempFolder() {
    // The cache folder comes from the environment, or is .cache in the home folder when the
    // variable is unset or empty. Every failure returns an empty string, which the download start
    // treats like a refused request.
    QString base = qEnvironmentVariable("XDG_CACHE_HOME");
    if (base.isEmpty()) {
        base = QDir::homePath() + QStringLiteral("/.cache");
    }
    if (!QDir().mkpath(base)) {
        return QString();
    }
    // mkdtemp replaces the six X in place, so it needs a writable buffer, and that same buffer
    // holds the finished folder name afterwards.
    QByteArray pattern = QFile::encodeName(base + QStringLiteral("/zorva-update-XXXXXX"));
    // mkdtemp makes the folder with mode 0700.
    if (mkdtemp(pattern.data()) == nullptr) {
        return QString();
    }
    return QFile::decodeName(pattern) + QLatin1Char('/');
}

}  // namespace

void ZorvaMainWindow::slotCheckNewestAppVersionStart() {
    // One check at a time. The state changes only after the request was accepted, so a check that
    // could not be sent can be tried again at once.
    if (m_versionState == kVersionChecking) {
        return;
    }
    ZorvaAppGlobals::instance()->connectResponseSlot(
        0, this, SLOT(slotCheckNewestAppVersionResponse(int, int, int, long long)));
    uint32_t id = 0;
    const int code = ZorvaAppCheckAppVersion(appContext(), &id, kPackageName, kOwnVersionCode);
    if (code < 0) {
        emit signalCheckNewestVersionFinished(
            code, ZorvaStringConstant::tr("ZORVAAPP_VERSION_CHECK_ERROR"));
        return;
    }
    m_versionCheckRequest = id;
    m_versionState = kVersionChecking;
}

void ZorvaMainWindow::slotCheckNewestAppVersionResponse(int iID, int iParam0, int iParam1,
                                                        long long llParam) {
    if (m_versionCheckRequest == 0 || static_cast<unsigned>(iID) != m_versionCheckRequest) {
        return;
    }
    // A failed check ends in this state as well; otherwise the guard in
    // slotCheckNewestAppVersionStart would block every later attempt.
    m_versionState = kVersionChecked;
    m_versionCheckRequest = 0;
    if (iParam0 < 0) {
        // With -10 the code to report travels in llParam: -10 with 403 reports 403, while -3
        // reports -3 itself.
        const int code = iParam0 == -10 ? static_cast<int>(llParam) : iParam0;
        emit signalCheckNewestVersionFinished(
            code, ZorvaAppGlobals::instance()->errorText(iParam1, nullptr, nullptr));
        return;
    }
    // An open check panel listens to this signal and learns here that the check is over; code 0
    // with an empty text stands for success.
    emit signalCheckNewestVersionFinished(0, QString());
    if (!hasUpdate()) {
        return;
    }
    m_ui->btnHelp->setStyleSheet(QString::fromLatin1(kAlertHelpStyle));
    // If a version panel is on the screen, the help button's path is taken again: the state is now
    // checked and an update is known, so it chooses the update or the downloaded panel instead.
    if (m_versionDialog != nullptr && m_versionDialog->isVisible() &&
        qobject_cast<SettingVersionCheckWidget*>(m_versionDialog->contentWidget()) != nullptr) {
        slotHelpButtonClick();
    }
}

void ZorvaMainWindow::slotHelpButtonClick() {
    m_ui->previewWidget->closeMotorControlDialog(4);
    m_ui->previewWidget->closeFishEyeControl();
    // The installer's digest is read off this thread; the panel opens with its answer, once
    // for clicks that come while it is read.
    if (m_versionPanelPending) {
        return;
    }
    m_versionPanelPending = true;
    ZorvaAppGlobals::instance()->verifyDownloadedUpdate(
        this, [this](bool downloaded, const QString&) {
            // The flag is cleared before the panel opens, because showing it can block in exec()
            // for as long as the user leaves it open, and clicks during that time must not be
            // lost.
            m_versionPanelPending = false;
            showVersionPanelFor(downloaded);
        });
}

// Chooses the panel from the state and from whether a verified installer is on the disk. A
// finished check without a newer version, and any state without a case, gives the check panel; a
// running download gives the progress panel, whose 0 percent is replaced by the next progress
// signal; otherwise the installer decides between installing and downloading.
void ZorvaMainWindow::showVersionPanelFor(bool downloaded) {
    switch (m_versionState) {
        case kVersionChecked:
            if (!hasUpdate()) {
                showVersionCheckPanel();
            } else if (downloaded) {
                showVersionDownloadedPanel(0, QString());
            } else {
                showVersionUpdatePanel();
            }
            break;
        case kVersionDownloading:
            showVersionDownloadingPanel(0);
            break;
        case kVersionDownloadEnded:
            if (downloaded) {
                showVersionDownloadedPanel(0, QString());
            } else {
                showVersionUpdatePanel();
            }
            break;
        default:
            showVersionCheckPanel();
            break;
    }
}

void ZorvaMainWindow::recreateVersionDialog() {
    if (m_versionDialog != nullptr) {
        m_versionDialog->close();
        // Deletion waits for the event loop, as the old dialog may still be inside its own exec()
        // or be the sender of the signal that led here.
        m_versionDialog->deleteLater();
    }
    m_versionDialog = new KXTitleStyleDialog(this);
    m_versionDialog->setObjectName(QStringLiteral("versionDialog"));
    m_versionDialog->setReturnButtonVisible(false);
    m_versionDialog->setButtonVisible(false, false);
    m_versionDialog->setTitle(ZorvaStringConstant::tr("ZORVAAPP_VERSION_UPDATE_TITLE"));
}

namespace {

// Null when there is no dialog or when it shows some other content; callers use this to tell a
// version panel apart from anything else.
SettingVersionCheckWidget* panelOf(KXTitleStyleDialog* dialog) {
    return dialog != nullptr ? qobject_cast<SettingVersionCheckWidget*>(dialog->contentWidget())
                             : nullptr;
}

}  // namespace

void ZorvaMainWindow::showVersionCheckPanel() {
    // A version panel that is already open stays, whatever its state, and its exec() is not nested
    // a second time.
    if (m_versionDialog != nullptr && m_versionDialog->isVisible() &&
        panelOf(m_versionDialog) != nullptr) {
        return;
    }
    recordReminder();
    recreateVersionDialog();
    m_versionDialog->setCloseButtonVisible(true);
    auto* panel = new SettingVersionCheckWidget();
    connect(this, &ZorvaMainWindow::signalCheckNewestVersionFinished, panel,
            &SettingVersionCheckWidget::slotCheckNewestVersionFinished);
    connect(panel, &SettingVersionCheckWidget::singleCheckNewestVersion, this,
            &ZorvaMainWindow::slotCheckNewestAppVersionStart);
    panel->setVersionState(SettingVersionCheckWidget::kCheckPage);
    m_versionDialog->setContentWidget(panel);
    // While exec() runs, another slot may put a new dialog into m_versionDialog and have the old
    // one deleted. The local guarded pointer stays with the dialog that was started here.
    QPointer<KXTitleStyleDialog> dialog = m_versionDialog;
    dialog->exec();
}

void ZorvaMainWindow::showVersionUpdatePanel() {
    recreateVersionDialog();
    // Read once, so the close button and the decision after exec() follow the same value even if
    // the version information changes meanwhile.
    const bool forced = updateIsForced();
    m_versionDialog->setCloseButtonVisible(!forced);
    recordReminder();
    auto* panel = new SettingVersionCheckWidget();
    connect(panel, &SettingVersionCheckWidget::signalInstallNewestVersion, this,
            &ZorvaMainWindow::slotExcuteNewestAppVersionInstall);
    connect(panel, &SettingVersionCheckWidget::signalDownloadNewestVersion, this,
            &ZorvaMainWindow::slotNewestAppVersionDownloadStart);
    panel->setVersionState(SettingVersionCheckWidget::kUpdateAvailable);
    m_versionDialog->setContentWidget(panel);
    QPointer<KXTitleStyleDialog> dialog = m_versionDialog;
    const int result = dialog->exec();
    // A forced update offers no way around it: leaving the panel by exit or cancel ends the
    // client, while for an optional one the panel simply closes.
    if (forced && (result == KXTitleStyleDialog::kExit || result == KXTitleStyleDialog::kCancel)) {
        close();
    }
}

void ZorvaMainWindow::showVersionDownloadingPanel(int percent) {
    SettingVersionCheckWidget* current = panelOf(m_versionDialog);
    // A visible progress panel is brought to the front and kept, so the progress it has reached is
    // not set back to the given percentage.
    if (m_versionDialog != nullptr && m_versionDialog->isVisible() && current != nullptr &&
        current->versionState() == SettingVersionCheckWidget::kDownloading) {
        m_versionDialog->raise();
        return;
    }
    recreateVersionDialog();
    auto* panel = new SettingVersionCheckWidget();
    panel->setVersionState(SettingVersionCheckWidget::kDownloading);
    panel->slotGetDownloadingProgress(percent);
    connect(panel, &SettingVersionCheckWidget::signalNewestVersionDownloadCancelClicked, this,
            &ZorvaMainWindow::slotCancelNewestAppVersionDownload);
    // Progress travels from slotNewestAppVersionDownloading through this signal to the panel. Qt
    // drops the connection when the panel is deleted, so a download can go on without one.
    connect(this, &ZorvaMainWindow::signalNewestVersionDownloadProgress, panel,
            &SettingVersionCheckWidget::slotGetDownloadingProgress);
    m_versionDialog->setContentWidget(panel);
    if (!updateIsForced()) {
        // The user keeps working while an optional download runs: closing only hides it.
        m_versionDialog->setCloseButtonStyle(QString::fromLatin1(kMinimizeCloseStyle),
                                             QSize(28, 20));
        m_versionDialog->setModal(false);
        m_versionDialog->show();
        return;
    }
    // A forced update gets a modal panel without a close button, so the rest of the client cannot
    // be used until the download is over.
    m_versionDialog->setCloseButtonVisible(false);
    QPointer<KXTitleStyleDialog> dialog = m_versionDialog;
    if (dialog->exec() == KXTitleStyleDialog::kExit) {
        close();
    }
}

// Shows the end of a download, good or bad: code 0 stands for a finished one, and a failure brings
// its own code and text. From here the user can start the installation or download again.
void ZorvaMainWindow::showVersionDownloadedPanel(int code, QString text) {
    SettingVersionCheckWidget* current = panelOf(m_versionDialog);
    if (m_versionDialog != nullptr && m_versionDialog->isVisible() && current != nullptr &&
        current->versionState() == SettingVersionCheckWidget::kDownloaded) {
        m_versionDialog->raise();
        return;
    }
    recreateVersionDialog();
    auto* panel = new SettingVersionCheckWidget();
    panel->setVersionState(SettingVersionCheckWidget::kDownloaded);
    panel->setDownloadResult(code, text);
    connect(panel, &SettingVersionCheckWidget::signalDownloadNewestVersion, this,
            &ZorvaMainWindow::slotNewestAppVersionDownloadStart);
    connect(panel, &SettingVersionCheckWidget::signalInstallNewestVersion, this,
            &ZorvaMainWindow::slotExcuteNewestAppVersionInstall);
    m_versionDialog->setContentWidget(panel);
    QPointer<KXTitleStyleDialog> dialog = m_versionDialog;
    if (dialog->exec() == KXTitleStyleDialog::kExit && updateIsForced()) {
        close();
    }
}

void ZorvaMainWindow::quitIfForcedUpdate() {
    if (updateIsForced()) {
        close();
    }
}

void ZorvaMainWindow::slotNewestAppVersionDownloadStart() {
    // The target folder is the client's own data folder, made here if it is missing; the partial
    // file goes to the private folder below.
    char target[ZorvaAppGlobals::kPathSize] = {};
    SysGetFolderPath(target, ZorvaAppGlobals::kDataFolderSuffix, SYS_FOLDER_APPDATA);
    QDir().mkpath(QFile::decodeName(target));
    // The private folder is kept for further attempts in this run and made anew only if it has
    // vanished.
    if (m_updateTempFolder.isEmpty() || !QDir(m_updateTempFolder).exists()) {
        m_updateTempFolder = makePrivateTempFolder();
    }
    const ZorvaNewestVersion* newest = newestVersion();
    uint32_t id = 0;
    // The code starts as a failure, so missing version information or a missing private folder
    // ends in the same error panel as a request that the core refuses.
    int code = -1;
    if (newest != nullptr && !m_updateTempFolder.isEmpty()) {
        ZorvaAppGlobals::instance()->connectResponseSlot(
            0, this, SLOT(slotNewestAppVersionDownloading(int, int, int, long long)));
        code = ZorvaAppNewestVersionDownload(appContext(), &id, newest->szAppUrl, target,
                                             QFile::encodeName(m_updateTempFolder).constData(),
                                             newest->szMd5);
    }
    if (code < 0) {
        showVersionDownloadedPanel(code,
                                   ZorvaStringConstant::tr("ZORVAAPP_VERSION_DOWNLOAD_ERROR"));
        return;
    }
    // State and id are stored before the panel opens: for a forced update the panel blocks in
    // exec(), and the progress messages that arrive meanwhile are matched against this id.
    m_versionState = kVersionDownloading;
    m_versionDownloadRequest = id;
    showVersionDownloadingPanel(0);
}

void ZorvaMainWindow::slotNewestAppVersionDownloading(int iID, int iParam0, int iParam1,
                                                      long long llParam) {
    if (m_versionDownloadRequest == 0 || static_cast<unsigned>(iID) != m_versionDownloadRequest) {
        return;
    }
    // One request sends many messages, so the id is not cleared by a progress report; iParam1
    // holds the percentage.
    if (iParam0 == kDownloadProgress) {
        emit signalNewestVersionDownloadProgress(iParam1);
        return;
    }
    m_versionState = kVersionDownloadEnded;
    if (iParam0 == kDownloadFinished) {
        char fileName[ZorvaAppGlobals::kPathSize] = {};
        ZorvaAppGetDownloadedInstallerPath(appContext(), fileName);
        // Version code, file and MD5 are recorded together, so that the installer can later be
        // matched with the version it belongs to.
        const ZorvaNewestVersion* newest = newestVersion();
        ZorvaAppSetVersionDownloadInfo(appContext(), newestVersionCode(), nullptr, fileName,
                                       newest != nullptr ? newest->szMd5 : "");
        // A forced update goes straight on to the installation; an optional one waits for the
        // user's click in the panel.
        if (updateIsForced()) {
            slotExcuteNewestAppVersionInstall();
            return;
        }
        showVersionDownloadedPanel(0, ZorvaStringConstant::tr("ZORVAAPP_VERSION_DOWNLOAD_FINISH"));
        return;
    }
    // The user asked for this end, so no error panel follows.
    if (iParam1 == kDownloadCancelled) {
        return;
    }
    char text[512] = {};
    int code = 0;
    int type = 0;
    // The failure text was put aside by the core and is fetched with the number in llParam. The
    // buffer is zeroed, so the panel gets an empty text if nothing is written to it. The code
    // shown is iParam1, not the one fetched here.
    ZorvaAppGetStashedMessage(appContext(), text, &code, &type, static_cast<int>(llParam));
    showVersionDownloadedPanel(iParam1, QString::fromUtf8(text));
}

void ZorvaMainWindow::slotCancelNewestAppVersionDownload() {
    // This only asks the core to stop. The state changes when the request's closing message
    // reaches slotNewestAppVersionDownloading.
    const uint32_t ids[1] = {m_versionDownloadRequest};
    ZorvaAppCancelExecutorTasks(appContext(), ids, 1);
}

void ZorvaMainWindow::slotExcuteNewestAppVersionInstall() {
    if (m_versionDialog != nullptr) {
        m_versionDialog->close();
    }
    // The file is checked again right before it is started, since time may have passed after the
    // panel was opened. The result comes back later in installVerified.
    ZorvaAppGlobals::instance()->verifyDownloadedUpdate(
        this, [this](bool downloaded, const QString& path) { installVerified(downloaded, path); });
}

void ZorvaMainWindow::installVerified(bool downloaded, const QString& installer) {
    if (downloaded) {
        // Our own installer, verified by its MD5 just now: it is made executable for its owner
        // and started straight, with no shell and no desktop handler in between.
        QFile file(installer);
        // The owner's execute right is added to the existing rights instead of replacing them.
        file.setPermissions(file.permissions() | QFileDevice::ExeOwner);
        // close() returns after asking for the quit, so the start below still runs; the installer
        // has its own session and does not end with the client.
        close();
        startInstallerProcess(QFile::encodeName(installer));
        return;
    }
    // Kind 3: no icon.
    KXWarningDialog warning(this, 3, true);
    warning.setObjectName(QStringLiteral("installWarning"));
    warning.setButtonTexts(ZorvaStringConstant::tr("ZORVAAPP_VERSION_ACTION_REDOWNLOAD"),
                           ZorvaStringConstant::tr("ZORVAAPP_VERSION_ACTION_CANCEL"));
    const int result =
        warning.showModal(ZorvaStringConstant::tr("ZORVAAPP_VERSION_TITLE_TIPS"),
                          ZorvaStringConstant::tr("ZORVAAPP_VERSION_INSTALL_WARNING"), QString());
    // Result 1 is the button labelled for a new download: the help path verifies once more and
    // then offers the fitting panel. Any other answer ends the client if the update is forced and
    // otherwise changes nothing.
    if (result == 1) {
        slotHelpButtonClick();
        return;
    }
    quitIfForcedUpdate();
}

// ---- sign-in and sign-out ----

namespace {

const char* const kTitleBarStyle =
    "QLabel{     border: none;     font-family: Microsoft YaHei;     font: 14px;     "
    "font-weight: Bold; }     QWidget#titleWidget{     max-height:38px;     min-height:38px;     "
    "border: 1px solid  rgba(255, 255, 255, 0);     border-bottom-color: #CCCCCC;     "
    "background-color: #FFFFFF; } ";
const char* const kNoticeTextStyle = "QLabel{font-size:13px;color:#000000;}";
constexpr int kNoticeWidth = 480;
// Sizes of the configuration texts the window reads.
constexpr int kProjectIdSize = 64;
// These sizes leave out the terminating zero; the buffers that use them are one byte longer.
constexpr int kProjectTextSize = 128;

bool isCloudLogin() {
    int32_t cloud = 0;
    // A failed read counts as a private sign-in, so both the call's result and the value have to
    // agree before the cloud paths are taken.
    return ZorvaAppGetIsLoginCloud(appContext(), &cloud) == 0 && cloud != 0;
}

QString currentProjectId() {
    // Zero-filled and one byte longer than the size passed on, so the text is terminated even at
    // full length, and an untouched buffer reads as an empty id.
    char id[kProjectIdSize + 1] = {};
    ZorvaAppGetCurrentProjectID(appContext(), kProjectIdSize, id);
    return QString::fromUtf8(id);
}

// The first project of the cache, copied under its lock: its id and name (empty without one).
void firstCachedProject(QByteArray* id, QByteArray* name) {
    ZorvaProjectListCache* cache = ZorvaAppGetProjectListCache(appContext());
    ZorvaProjectListCacheLock hold(cache);
    // When the lock is not obtained, the caller's arrays stay as they were. They have to be passed
    // in empty for an empty id to mean that there is no project.
    if (!hold.locked()) {
        return;
    }
    KXArrayList<ZorvaProject>* projects = cache->GetProjects();
    const ZorvaProject* first = projects != nullptr ? projects->Get(0) : nullptr;
    if (first != nullptr) {
        *id = QByteArray(first->ProjectID);
        *name = QByteArray(first->ProjectName);
    }
}

// The cached project of that id, copied under the cache's lock; false when the cache is empty
// or lacks it.
bool findCachedProject(const QByteArray& id, QByteArray* name) {
    ZorvaProjectListCache* cache = ZorvaAppGetProjectListCache(appContext());
    ZorvaProjectListCacheLock hold(cache);
    if (!hold.locked()) {
        return false;
    }
    KXArrayList<ZorvaProject>* projects = cache->GetProjects();
    // An empty cache is reported like a missing project, so callers need not tell a list that was
    // never loaded from one that lacks the id.
    if (projects == nullptr || projects->GetCount() == 0) {
        return false;
    }
    ZorvaProject* project = cache->FindProject(id.constData(), 0);
    if (project == nullptr) {
        return false;
    }
    // A null name is allowed and turns the call into a plain test for presence.
    if (name != nullptr) {
        *name = QByteArray(project->ProjectName);
    }
    return true;
}

}  // namespace

bool ZorvaMainWindow::firstLogin() {
    return login(0);
}

// Hides the window, runs the sign-in dialog and, when it succeeds, rebuilds what depends on the
// account: tabs, account label, project, download list and badges. It returns false when a sign-in
// is already running, and also when the user leaves the dialog, which ends the client. It blocks
// until the dialog is done; the project data arrive later through slots.
bool ZorvaMainWindow::login(int mode) {
    hide();
    // The pointer is also the guard against a second sign-in: a broadcast that arrives during the
    // dialog's exec() may call login again. It stays set until the end of the method.
    if (m_loginDialog != nullptr) {
        return false;
    }
    m_loginDialog = new AccountLoginDialog(nullptr, mode);
    const int result = m_loginDialog->exec();
    if (result != kSignedInPrivate && result != kSignedInCloud) {
        QMainWindow::close();
        QCoreApplication::quit();
        delete m_loginDialog;
        m_loginDialog = nullptr;
        return false;
    }
    ZorvaAppContext* context = appContext();

    m_ui->tabButtonWidget->setTabVisible(2, ZorvaAppHasAnyClientPermission(context) != 0);
    // Page 2 may have just lost its tab, so a new session does not start there; setCurrentTab
    // switches the page through its signal.
    if (m_ui->stackedWidget->currentIndex() == 2) {
        m_ui->tabButtonWidget->setCurrentTab(0);
    }

    ZorvaAppLoginHistoryList history;
    ZorvaAppGetLoginHistoryList(context, &history, result == kSignedInCloud ? 1 : 0);
    // The label takes the first entry of the history that matches the kind of sign-in, and stays
    // empty if there is none.
    const ZorvaAppLoginHistory_s* newest = history.GetCount() > 0 ? history.GetAt(0) : nullptr;
    m_ui->labelAccount->setText(newest != nullptr ? QString::fromUtf8(newest->Account) : QString());
    m_ui->labelAccount->adjustSize();

    const QByteArray projectId = currentProjectId().toUtf8();
    // Without a stored project there are no permissions to fetch, and the selection starts at
    // once. With one, its permissions are requested first, and slotSetCurrentProjectPermission
    // loads the selection when the answer comes.
    if (projectId.isEmpty()) {
        loadProjectSelection(false);
        show();
    } else {
        ZorvaAppGlobals::instance()->connectResponseSlot(
            0, this, SLOT(slotSetCurrentProjectPermission(int, int, int, long long)));
        uint32_t id = 0;
        if (ZorvaAppSetCurrentProjectPermission(context, &id, projectId.constData()) < 0) {
            // No answer will come: the window goes on as the answer would have it.
            loadProjectSelection(false);
            show();
        } else {
            // A sign-out before the last answer came left its loading state up.
            const bool loadingShown = m_projectPermissionRequest != 0;
            m_projectPermissionRequest = id;
            // The frame shows now, under a loading state until the answer fills it: the answer
            // can take seconds while the core is busy right after the sign-in. The pages stay
            // enabled beneath it, since turning the whole window off and on touches every
            // widget of both walls.
            show();
            if (!loadingShown) {
                m_ui->centralWidget->showLoading(true);
            }
        }
    }

    m_trayIcon->show();
    // Tab 3 starts hidden in every session. The page request below can lead to showTvWallPage;
    // without a good answer the tab stays hidden.
    m_ui->tabButtonWidget->setTabVisible(3, false);

    // Other accounts ask for their account information here. For a cloud account this waits until
    // slotReqGetEnterpriseList has settled the enterprise.
    if (ZorvaAppIsCloudAccount(context) == 0) {
        requestAccountInfo();
        if (ZorvaAppSupportsBrowserPage(context) != 0) {
            ZorvaAppGlobals::instance()->connectResponseSlot(
                0, this, SLOT(slotGetSupportedZorvaPage(int, int, int, long long)));
            uint32_t id = 0;
            if (ZorvaAppGetUtilityBrowserPage(context, &id) >= 0) {
                m_supportedPageRequest = id;
            }
        }
    }

    // The former account's rows go first, then the new list is read in the background. The badge
    // created next starts from the emptied list and follows as the rows come in.
    m_downloadWidget.clearAll();
    loadDownloadList();
    createDownloadBadge();

    int overLimit = 0;
    int allowedClients = 0;
    // The limit is read from the dialog, so the dialog has to live until here although its exec()
    // returned long before.
    m_loginDialog->getLoginLimitInfo(&overLimit, &allowedClients);
    if (overLimit == 1) {
        showAccountNotice(
            ZorvaStringConstant::tr("ZORVAAPP_ACCOUNT_LOGIN_BUT_OVER_LIMIT").arg(allowedClients));
    }

    delete m_loginDialog;
    m_loginDialog = nullptr;
    return true;
}

void ZorvaMainWindow::showAccountNotice(const QString& text) {
    KXTitleStyleDialog notice(this);
    notice.setObjectName(QStringLiteral("accountNotice"));
    notice.setButtonVisible(true, false);
    notice.setTitle(ZorvaStringConstant::tr("ZORVAAPP_TITLE_TIPS"));
    // The plain notice reuses the warning content without an icon and without a detail text;
    // exec() holds the caller until the user has read it.
    auto* content = new KXWarningWidget(nullptr, KXWarningWidget::kNoIcon);
    content->setTexts(text, QString());
    content->setStyleSheets(QString::fromLatin1(kNoticeTextStyle), QString());
    content->setFixedWidth(kNoticeWidth);
    notice.setContentWidget(content);
    notice.exec();
}

void ZorvaMainWindow::requestAccountInfo() {
    ZorvaAppGlobals::instance()->connectResponseSlot(
        0, this, SLOT(slotGetSessionExpireTimeResult(int, int, int, long long)));
    uint32_t id = 0;
    if (ZorvaAppReqCurrentAccountInfo(appContext(), &id, 1) < 0) {
        return;
    }
    // A newer request replaces the id, so the answer to an earlier one no longer matches and is
    // ignored. The sign-in, the expiry timer and the choice of an enterprise all come through
    // here.
    m_accountInfoRequest = id;
}

void ZorvaMainWindow::initAccountMenu() {
    m_accountMenu->addAction(m_modifyPasswordAction);
    m_accountMenu->addAction(m_logoutAction);
    m_accountMenu->setStyleSheet(QString::fromLatin1(kMenuStyle));
    m_accountMenu->adjustSize();
    // Both actions share one slot, which tells them apart by the sender.
    connect(m_modifyPasswordAction, &QAction::triggered, this,
            &ZorvaMainWindow::slotAccountActTriggered);
    connect(m_logoutAction, &QAction::triggered, this, &ZorvaMainWindow::slotAccountActTriggered);
}

void ZorvaMainWindow::slotPopupAccountMenu() {
    QPushButton* button = m_ui->btnAccountMenu;
    // Lines the menu's right edge up with the button's: a button 30 wide and a menu of 64 give x =
    // 29 - 64 = -35, and y lies 4 pixels below the button's last row.
    const QPoint at(button->rect().right() - m_accountMenu->sizeHint().width(),
                    button->rect().bottom() + 4);
    m_accountMenu->exec(button->mapToGlobal(at));
    m_ui->previewWidget->closeMotorControlDialog(1);
}

void ZorvaMainWindow::slotAccountActTriggered() {
    // sender() is valid only while the slot is being run by a signal, so it is read at the very
    // start, before any dialog runs its own event loop.
    QObject* action = sender();
    if (action == m_modifyPasswordAction) {
        KXTitleStyleDialog dialog(this);
        dialog.setObjectName(QStringLiteral("modifyPasswordDialog"));
        dialog.setButtonVisible(false, false);
        dialog.setTitleStyleSheet(QString::fromLatin1(kTitleBarStyle));
        dialog.setContentWidget(new AccountModifyPasswordWidget(nullptr));
        dialog.setTitle(ZorvaStringConstant::tr("ZORVAAPP_ACCOUNT_MODIFY_PASSWORD_TITLE"));
        // A changed password requires a new sign-in; a cancelled dialog leaves the session as it
        // is.
        if (dialog.exec() == KXTitleStyleDialog::kOk) {
            login(2);
        }
        return;
    }
    if (action != m_logoutAction) {
        return;
    }
    // Record downloads belong to the account that signs out, so they are cancelled before the
    // sign-out is sent.
    ZorvaAppCancelRecordDownloads(appContext(), 1);
    ZorvaAppGlobals::instance()->connectResponseSlot(0, this,
                                                     SLOT(slotLogout(int, int, int, long long)));
    uint32_t id = 0;
    const int submitted = ZorvaAppLogout(appContext(), &id);
    m_ui->playbackWidget->resetSearch(true);
    if (submitted < 0) {
        // No result will come to finish the sign-out: the user is signed out here and now.
        signOutLocally();
        return;
    }
    m_logoutRequest = id;
}

void ZorvaMainWindow::slotLogout(int iID, int iParam0, int iParam1, long long llParam) {
    (void)iParam0;
    (void)iParam1;
    (void)llParam;
    // The result itself is not looked at: even when the server reports an error, the user asked to
    // leave and is signed out on this side.
    if (!takeAnswer(&m_logoutRequest, iID)) {
        return;
    }
    signOutLocally();
}

// Takes the window back to its state before a sign-in and then starts the next one. The window is
// hidden first, so the user does not see the page change; the badges are deleted and set to null,
// and login creates new ones. login blocks in its dialog, so it has to be the last step.
void ZorvaMainWindow::signOutLocally() {
    hide();
    if (!m_ui->tabButtonWidget->isCurrentTab(0)) {
        m_ui->tabButtonWidget->setCurrentTab(0);
    }
    m_trayIcon->hide();
    m_ui->previewWidget->hideImageSettingDialog();
    delete m_messageBadge;
    m_messageBadge = nullptr;
    delete m_downloadBadge;
    m_downloadBadge = nullptr;
    login(0);
}

void ZorvaMainWindow::slotBroadcastEventHandler(int iID, int iParam0, int iParam1,
                                                long long llParam) {
    (void)llParam;
    // The slot is bound to every message, so the prefix is what separates broadcasts from answers
    // to requests.
    if (KXWIdGetPrefix(iID) != kBroadcastPrefix) {
        return;
    }
    switch (iParam0) {
        // These four end the session and lead to login(2). They differ in what the user is told: 1
        // and 9 show a toast, 8 does so only while the window is not hidden, and 7 has no toast
        // but a notice naming the limit from iParam1. An empty text means no toast.
        case 1:
        case 7:
        case 8:
        case 9: {
            QString text;
            if (iParam0 == 1) {
                text = ZorvaStringConstant::tr("ZORVAAPP_ACCOUNT_LOGIN_EXPIRE");
            } else if (iParam0 == 8 && !isHidden()) {
                text = ZorvaStringConstant::tr("ZORVAAPP_ACCOUNT_INVALID_LOGIN_TIME");
            } else if (iParam0 == 9) {
                text = ZorvaStringConstant::tr("ZORVAAPP_ACCOUNT_PERMISSION_UPDATE");
            }
            ZorvaTabButtonWidget* tabs = m_ui->tabButtonWidget;
            if (tabs->isCurrentTab(0)) {
                if (!text.isEmpty()) {
                    m_ui->previewWidget->showToastFor(text, kAccountToastMs);
                }
            } else if (tabs->isCurrentTab(1)) {
                if (!text.isEmpty()) {
                    KXToastDialog::instance()->showText(m_ui->playbackWidget, text,
                                                        kAccountToastMs);
                }
                // The search of the playback page is reset even without a text, as its results
                // belong to the session that has ended.
                m_ui->playbackWidget->resetSearch(true);
            } else if (tabs->isCurrentTab(2)) {
                if (!text.isEmpty()) {
                    m_ui->tourRoundWidget->showToastFor(text, kAccountToastMs);
                }
            }
            // The picker runs its own exec() in slotSwitchProjectClick; accepting it takes it off
            // the screen before the sign-in dialog opens.
            if (m_enterprisePicker != nullptr) {
                m_enterprisePicker->accept();
            }
            m_ui->previewWidget->closeMotorControlDialog(2);
            if (iParam0 == 7) {
                showAccountNotice(ZorvaStringConstant::tr("ZORVAAPP_ACCOUNT_LOGOUT_BY_CLIENT_LIMIT")
                                      .arg(iParam1));
            }
            login(2);
            break;
        }
        // All of these have the same effect: the number of unread messages is read again.
        case 2:
        case 3:
        case 4:
        case 5:
        case 6:
        case 13:
        case 14:
            updateMessageBadge();
            break;
        default:
            break;
    }
}

void ZorvaMainWindow::startProjectListLoad() {
    ZorvaDeviceManager* manager = ZorvaAppGlobals::instance()->deviceManager();
    // This runs again and again in a session, and UniqueConnection keeps a slot that is still
    // connected from being called twice for one signal. The connections are made before the load
    // starts, so its first signal is not missed.
    connect(manager, &ZorvaDeviceManager::signalLoadProject, this,
            &ZorvaMainWindow::slotLoadProjectlist, Qt::UniqueConnection);
    connect(manager, &ZorvaDeviceManager::signalLoadProjectStop, this,
            &ZorvaMainWindow::slotLoadProjectStop, Qt::UniqueConnection);
    manager->loadProjectList();
}

void ZorvaMainWindow::slotGetSessionExpireTimeResult(int iID, int iParam0, int iParam1,
                                                     long long llParam) {
    (void)iParam1;
    (void)llParam;
    if (!takeAnswer(&m_accountInfoRequest, iID)) {
        return;
    }
    // The projects are loaded even if the account request failed, which is why this stands before
    // the test of iParam0. In a cloud session slotReqGetEnterpriseList starts the load instead.
    if (!isCloudLogin()) {
        startProjectListLoad();
    }
    if (iParam0 < 0) {
        return;
    }
    ZorvaAccountContext* account = ZorvaAppGetAccountContext(appContext());
    const KXWZorvaUser_s* user = account != nullptr ? account->GetCurrentAccountInfo() : nullptr;
    if (user == nullptr) {
        return;
    }
    // Both times are in seconds. A session that has already expired arms no timer; ending it is
    // left to the core's broadcast.
    const int64_t difference = user->sessionExpireAt - KXWTime();
    if (difference <= 0) {
        return;
    }
    // A timer takes at most kMaxTimerMs; a later expiry is asked again then, which re-arms it.
    const int64_t ms = std::min<int64_t>(difference * 1000, kMaxTimerMs);
    // The product is taken in 64 bits: 30 days are 2592000000 ms, more than an int can hold. After
    // the limit by kMaxTimerMs the value fits the timer.
    m_expiryTimer.start(static_cast<int>(ms));
}

void ZorvaMainWindow::slotGetSessionExpireTime() {
    requestAccountInfo();
}

void ZorvaMainWindow::slotGetSupportedZorvaPage(int iID, int iParam0, int iParam1,
                                                long long llParam) {
    (void)iParam1;
    (void)llParam;
    if (!takeAnswer(&m_supportedPageRequest, iID)) {
        return;
    }
    if (iParam0 == 0) {
        showTvWallPage();
    }
}

void ZorvaMainWindow::slotGetCurrentUser(int iID, int iParam0, int iParam1, long long llParam) {
    (void)iParam0;
    (void)iParam1;
    (void)llParam;
    // Shares its request id with slotGetSessionExpireTimeResult: whichever slot gets the answer
    // first clears the id, so the project load is not started twice for it.
    if (!takeAnswer(&m_accountInfoRequest, iID)) {
        return;
    }
    if (!isCloudLogin()) {
        startProjectListLoad();
    }
}

// ---- project and enterprise selection ----

void ZorvaMainWindow::createSwitchProjectPopup() {
    m_switchProjectPopup = new SwitchProjectDialog(this);
    m_switchProjectPopup->setObjectName(QStringLiteral("switchProjectPopup"));
    m_switchProjectPopup->hide();
    // Through this filter the window learns that the popup has lost the activation, and
    // eventFilter hides it then.
    m_switchProjectPopup->installEventFilter(this);
    connect(m_switchProjectPopup, &SwitchProjectDialog::signalClickProject, this,
            &ZorvaMainWindow::slotSwitchProject);
    connect(m_switchProjectPopup, &SwitchProjectDialog::signalRefreshProject, this,
            &ZorvaMainWindow::slotRefreshProject);
}

void ZorvaMainWindow::slotSwitchProjectClick() {
    m_ui->previewWidget->closeMotorControlDialog(0);
    m_ui->previewWidget->hideImageSettingDialog();
    if (isCloudLogin()) {
        // A second click while the picker runs must not open another one. The member also lets the
        // broadcast handler end a running picker, so it is set before exec() and cleared before
        // the object is deleted.
        if (m_enterprisePicker != nullptr) {
            return;
        }
        auto* picker = new ZorvaSelectEnterpriseProjectDialog(this);
        m_enterprisePicker = picker;
        const int result = picker->exec();
        m_enterprisePicker = nullptr;
        delete picker;
        if (result == 1) {
            loadProjectSelection(false);
        }
        return;
    }
    // The button works as a switch: a visible popup is hidden, a hidden one is placed below the
    // button and shown.
    if (m_switchProjectPopup->isVisible()) {
        m_switchProjectPopup->hide();
        return;
    }
    QPushButton* button = m_ui->btnSwitchProject;
    m_switchProjectPopup->move(button->mapToGlobal(QPoint(-4, button->height())));
    m_switchProjectPopup->show();
}

void ZorvaMainWindow::slotSwitchProject() {
    loadProjectSelection(true);
}

void ZorvaMainWindow::slotRefreshProject() {
    m_ui->playbackWidget->resetSearch(true);
}

// Starts loading the data for the stored project. m_projectPath notes whether a path is stored,
// and the later slots use it to choose between keeping that project and picking the first one. A
// cloud session asks for the enterprises in both cases. A private one loads the regions when
// loadRegions is set; without a path it waits for the project list, from which slotLoadProjectlist
// takes the first.
void ZorvaMainWindow::loadProjectSelection(bool loadRegions) {
    char path[kProjectTextSize + 1] = {};
    ZorvaAppGetCurrentProjectPath(appContext(), kProjectTextSize, path);
    m_ui->tourRoundWidget->refreshTourGroupList();
    const bool cloud = isCloudLogin();
    m_projectPath = false;
    ZorvaDeviceManager* manager = ZorvaAppGlobals::instance()->deviceManager();
    if (path[0] != '\0') {
        m_projectPath = true;
        updateProjectButtonText();
        if (cloud) {
            // slotReqGetEnterpriseList disconnects itself on its first call, so the connection is
            // made anew for every request.
            connect(manager, &ZorvaDeviceManager::signalGetEnterpriseList, this,
                    &ZorvaMainWindow::slotReqGetEnterpriseList, Qt::UniqueConnection);
            manager->reqGetEnterpriseList();
        } else if (loadRegions) {
            manager->loadRegionList(currentProjectId());
        }
        return;
    }
    if (cloud) {
        connect(manager, &ZorvaDeviceManager::signalGetEnterpriseList, this,
                &ZorvaMainWindow::slotReqGetEnterpriseList, Qt::UniqueConnection);
        manager->reqGetEnterpriseList();
    }
}

QString ZorvaMainWindow::projectButtonText(const QFontMetrics& metrics, bool cloud,
                                           const QString& enterprise, const QString& project) {
    if (!cloud) {
        return metrics.elidedText(project, Qt::ElideMiddle, kProjectTextWidth);
    }
    const QString slash = QStringLiteral("/");
    // The enterprise may take half of what the slash leaves: with 200 pixels in all and a slash of
    // 6, that is 97. A shorter name leaves the rest to the project, because the last step limits
    // only the joined text.
    const int enterpriseWidth = (kProjectTextWidth - metrics.horizontalAdvance(slash)) / 2;
    const QString shortEnterprise = metrics.elidedText(enterprise, Qt::ElideRight, enterpriseWidth);
    return metrics.elidedText(shortEnterprise + slash + project, Qt::ElideRight, kProjectTextWidth);
}

void ZorvaMainWindow::updateProjectButtonText() {
    char project[kProjectTextSize + 1] = {};
    ZorvaAppGetCurrentProjectName(appContext(), kProjectTextSize, project);
    QString enterprise;
    const bool cloud = isCloudLogin();
    if (cloud) {
        char name[kProjectTextSize + 1] = {};
        ZorvaAppGetCurrentEnterpriseName(appContext(), kProjectTextSize, name);
        enterprise = QString::fromUtf8(name);
    }
    // The text is measured with the button's own font, or the cut would not match what is drawn.
    const QFontMetrics metrics(m_ui->btnSwitchProject->font());
    m_ui->btnSwitchProject->setText(
        projectButtonText(metrics, cloud, enterprise, QString::fromUtf8(project)));
}

void ZorvaMainWindow::slotReqGetEnterpriseList(int iID, int iParam0, int iParam1,
                                               long long llParam) {
    (void)iID;
    (void)iParam1;
    (void)llParam;
    ZorvaDeviceManager* manager = ZorvaAppGlobals::instance()->deviceManager();
    // One request, one answer: a later signal meant for another listener must not start this
    // selection again.
    disconnect(manager, &ZorvaDeviceManager::signalGetEnterpriseList, this,
               &ZorvaMainWindow::slotReqGetEnterpriseList);
    ZorvaAppContext* context = appContext();
    ZorvaAccountContext* account = ZorvaAppGetAccountContext(context);
    // The list is copied under the account's lock: the next reply frees its entries.
    std::vector<KXWZorvaEnterprise_s> enterprises;
    if (account != nullptr && account->Lock() == 0) {
        KXArrayList<KXWZorvaEnterprise_s>* list = account->GetEnterpriseList();
        for (int32_t i = 0; list != nullptr && i < list->GetCount(); ++i) {
            if (const KXWZorvaEnterprise_s* entry = list->Get(i)) {
                enterprises.push_back(*entry);
            }
        }
        account->Unlock();
    }
    // Without a stored project, a failed or empty list leaves nothing to choose from: the regions
    // are cleared and the picker opens. With a stored project, a failure simply keeps the present
    // selection.
    if (!m_projectPath) {
        if (iParam0 < 0 || enterprises.empty()) {
            manager->loadRegionList(QString());
            m_ui->btnSwitchProject->setText(ZorvaStringConstant::tr("ENTERPRISE_EMPTY_NAME"));
            slotSwitchProjectClick();
            return;
        }
    } else if (iParam0 < 0) {
        return;
    }
    int32_t storedId = 0;
    const bool stored = ZorvaAppGetCurrentEnterpriseID(context, &storedId) == 0;
    // The stored enterprise wins if it is still in the list. With 10 and 20 in the list, a stored
    // 20 is kept; a stored 30 gives 10 when no project is stored, and the notice when one is,
    // since that project's enterprise is gone.
    const auto found = std::find_if(
        enterprises.begin(), enterprises.end(),
        [&](const KXWZorvaEnterprise_s& e) { return stored && e.iEnterpriseId == storedId; });
    if (found != enterprises.end()) {
        ZorvaAppSetCurrentEnterprise(context, found->iEnterpriseId, 0);
    } else if (!m_projectPath) {
        ZorvaAppSetCurrentEnterprise(context, enterprises.front().iEnterpriseId, 1);
    } else {
        showEmptyProjectNotice(true);
        return;
    }
    // The account information is asked for after the enterprise has been set, so that the request
    // is made under the new choice.
    requestAccountInfo();
    KXWZorvaEnterprise_s current{};
    if (account != nullptr && account->FindCurrentEnterprise(&current) == 0) {
        // The name is a fixed array, and the forced zero at its end keeps the next call from
        // reading past it.
        current.szEnterpriseName[sizeof(current.szEnterpriseName) - 1] = '\0';
        ZorvaAppSetCurrentEnterpriseName(context, current.szEnterpriseName);
    }
    startProjectListLoad();
}

void ZorvaMainWindow::slotLoadProjectlist(QString text, int iParam0, int iParam1,
                                          long long llParam) {
    (void)text;
    (void)iParam0;
    (void)llParam;
    ZorvaDeviceManager* manager = ZorvaAppGlobals::instance()->deviceManager();
    // A stored project has priority over the first one in the list, so this slot then has nothing
    // to do and removes itself.
    if (m_projectPath) {
        disconnect(manager, &ZorvaDeviceManager::signalLoadProject, this,
                   &ZorvaMainWindow::slotLoadProjectlist);
        return;
    }
    // Signals without the lowest bit in iParam1 are passed over and the slot stays connected for a
    // later one: 3 goes on, 2 does not.
    if ((iParam1 & 1) == 0) {
        return;
    }
    QByteArray id;
    QByteArray name;
    firstCachedProject(&id, &name);
    ZorvaAppContext* context = appContext();
    // Id, path and name are stored together, and before the button's text is refreshed, because
    // that method reads the name back from the context. With an empty cache all three become
    // empty.
    ZorvaAppSetCurrentProjectID(context, id.constData());
    ZorvaAppSetCurrentProjectPath(context, id.constData());
    ZorvaAppSetCurrentProjectName(context, name.constData());
    updateProjectButtonText();
    disconnect(manager, &ZorvaDeviceManager::signalLoadProject, this,
               &ZorvaMainWindow::slotLoadProjectlist);
    manager->loadRegionList(QString::fromUtf8(id));
}

// Ends a load of the project list. After a success the rights for the message centre are
// requested, and a stored project is checked against the new list. After a failure a stored
// project is left alone; without one the regions are cleared and the picker opens.
void ZorvaMainWindow::slotLoadProjectStop(bool bSuccess) {
    ZorvaDeviceManager* manager = ZorvaAppGlobals::instance()->deviceManager();
    disconnect(manager, &ZorvaDeviceManager::signalLoadProjectStop, this,
               &ZorvaMainWindow::slotLoadProjectStop);
    if (bSuccess) {
        const QByteArray projectId = currentProjectId().toUtf8();
        ZorvaAppGlobals::instance()->connectResponseSlot(
            0, this, SLOT(slotGetUserMenuList(int, int, int, long long)));
        uint32_t id = 0;
        if (ZorvaAppQueryUserMenuList(appContext(), &id, projectId.constData()) >= 0) {
            setUserMenuListRequest(id);
        }
        if (m_projectPath) {
            // The stored project may have been removed since the last session. Its regions are
            // loaded only if the fresh list still has it; otherwise the user is told and asked to
            // choose.
            if (findCachedProject(projectId, nullptr)) {
                connect(manager, &ZorvaDeviceManager::signalLoadDeviceStop, this,
                        &ZorvaMainWindow::slotLoadDeviceStop, Qt::UniqueConnection);
                manager->loadRegionList(QString::fromUtf8(projectId));
            } else {
                showEmptyProjectNotice(false);
            }
        }
        return;
    }
    if (!m_projectPath) {
        manager->loadRegionList(QString());
        m_ui->btnSwitchProject->setText(ZorvaStringConstant::tr("ENTERPRISE_EMPTY_NAME"));
        slotSwitchProjectClick();
    }
}

void ZorvaMainWindow::slotLoadDeviceStop(bool bSuccess) {
    disconnect(ZorvaAppGlobals::instance()->deviceManager(),
               &ZorvaDeviceManager::signalLoadDeviceStop, this,
               &ZorvaMainWindow::slotLoadDeviceStop);
    if (!bSuccess) {
        return;
    }
    // The name is taken from the cache once the devices are there, so a project that was renamed
    // shows its present name. If the project has left the cache meanwhile, the stored values stay.
    const QByteArray projectId = currentProjectId().toUtf8();
    QByteArray name;
    if (!findCachedProject(projectId, &name)) {
        return;
    }
    ZorvaAppSetCurrentProjectName(appContext(), name.constData());
    updateProjectButtonText();
    ZorvaAppSetCurrentProjectID(appContext(), projectId.constData());
}

void ZorvaMainWindow::slotCurProjectChanged(QString strID) {
    // An id that the cache does not know leaves the button's text unchanged.
    if (findCachedProject(strID.toUtf8(), nullptr)) {
        updateProjectButtonText();
    }
}

void ZorvaMainWindow::slotSetCurrentProjectPermission(int iID, int iParam0, int iParam1,
                                                      long long llParam) {
    (void)iParam0;
    (void)iParam1;
    (void)llParam;
    if (m_projectPermissionRequest == 0 ||
        static_cast<unsigned>(iID) != m_projectPermissionRequest) {
        return;
    }
    // The result is not looked at: with or without permissions the loading state has to go and the
    // selection has to start, or the window would stay covered.
    m_projectPermissionRequest = 0;
    m_ui->centralWidget->hideLoading();
    loadProjectSelection(false);
    show();
}

void ZorvaMainWindow::showEmptyProjectNotice(bool enterprise) {
    ZorvaAppGlobals::instance()->deviceManager()->loadRegionList(QString());
    m_ui->btnSwitchProject->setText(ZorvaStringConstant::tr("ENTERPRISE_EMPTY_NAME"));
    {
        // The inner block destroys the notice before the picker opens, so the two dialogs are
        // never on the screen together.
        KXTitleStyleDialog notice(this);
        notice.setObjectName(QStringLiteral("emptyProjectNotice"));
        notice.setTitleStyleSheet(QString::fromLatin1(kTitleBarStyle));
        notice.setButtonVisible(true, false);
        notice.setTitle(ZorvaStringConstant::tr("ZORVAAPP_TITLE_TIPS"));
        auto* content = new ZorvaTitleDialogTextWidget();
        content->setText(
            ZorvaStringConstant::tr(enterprise ? "ENTERPRISE_EMPTY_TIPS" : "PROJECT_EMPTY_TIPS"));
        notice.setContentWidget(content);
        notice.exec();
    }
    slotSwitchProjectClick();
}
