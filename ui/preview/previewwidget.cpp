// The core's headers come before Qt's, whose keyword macros would rename fields of theirs.
#include "core/app/zorvaapp.h"
#include "core/store/zorvawindowconfig.h"
#include "streamservice/zorvamediaplayer.h"
#include "util/base/kxwidgenerator.h"

#include "ui/preview/previewwidget.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QEvent>
#include <QFrame>
#include <QGridLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QSet>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>
#include <QWindow>

#include <algorithm>
#include <cstdint>

#include "player/audio/kxdirectsoundin.h"
#include "ui/account/insufficientbalancewarningwidget.h"
#include "ui/account/zorvastringconstant.h"
#include "ui/app/zorvaappglobals.h"
#include "ui/devicetree/zorvadevicemanager.h"
#include "ui/devicetree/zorvadevicetreewidget.h"
#include "ui/kit/kxfisheyecontroldialog.h"
#include "ui/kit/kxlistselectdialog.h"
#include "ui/kit/kxtitlestyledialog.h"
#include "ui/kit/kxvolumesettingwidget.h"
#include "ui/kit/kxwarningwidget.h"
#include "ui/preview/previewimagesettingdialog.h"
#include "ui/preview/previewmotorcontroldialog.h"
#include "ui/preview/previewtourroundratewidget.h"
#include "ui/preview/previewvoicecalldialog.h"
#include "ui/videowall/videocellwidget.h"
#include "ui/videowall/videopagewidget.h"
#include "ui/videowall/zorvawindowcontroller.h"

namespace {

// The device panel in its preview mode.
constexpr int kTreeModePreview = 1;
constexpr int kVideoPageIndex = 0;
constexpr int kWarningPageIndex = 1;
// One past the last valid window index, 63. focusedWindow() returns it when no window has the
// focus, and checks of the form focus < kNoWindow rely on it being larger than each real index.
constexpr uint kNoWindow = 64;
// Being zero, this is also what a zeroed ZorvaPlayInfo holds in its quality field. Code that shows
// the quality must therefore test the result of GetWindowStatus first, or a window without a
// stream would look like one on the main stream.
constexpr int kMainStream = 0;
constexpr int kSubStream = 1;

// Talk states of the controller, and what a cell shows of a call.
constexpr int kTalkEnded = 0;
constexpr int kTalkConnecting = 1;
constexpr int kTalkConnected = 2;
constexpr int kTalkFailed = 5;
constexpr int kTalkStopped = 6;
constexpr int kTalkHidden = 0;
constexpr int kTalkShowIcons = 1;
constexpr int kTalkShowLevel = 2;
// A snapshot the PTZ dialog asked for, to become a preset's picture.
constexpr int kPresetSnapshot = 1;
// Recording states.
constexpr int kRecordEnded = 0;
constexpr int kRecordRunning = 1;

// Window states of the controller.
constexpr int kStatusOpening = 1;
constexpr int kStatusPlaying = 2;
constexpr int kStatusFinished = 5;
constexpr int kStatusStopped = 6;
// Cell states of the wall.
constexpr int kCellIdle = 0;
constexpr int kCellLoading = 1;
constexpr int kCellPlaying = 2;
constexpr int kCellFailed = 4;
constexpr int kCellTimeLimit = 6;
constexpr int kCellPasswordNeeded = 7;
constexpr int kCellPasswordWrong = 8;
// Finish reasons the page tells apart.
constexpr int kReasonDeviceUnbound = 11;
constexpr int kReasonNoSuchDevice = 18;
constexpr int kReasonPasswordWrong = 30;
constexpr int kReasonPasswordNeeded = 31;
constexpr int kReasonPlayTimeLimit = 62;

// Account events that end every stream.
constexpr int kBroadcastPrefix = 0xFF;
constexpr int kEventSignInExpired = 1;
constexpr int kEventClientLimit = 7;
constexpr int kEventOutsideSignInTime = 8;
constexpr int kEventPermissionsUpdated = 9;

// The first layout of the list popup; below it the radio buttons.
constexpr int kFirstListLayout = 4;
constexpr int kPageListVisibleRows = 9;

const char kToolBarImages[] = ":/ZorvaUtility/Resources/ToolBar/";
const char kLayoutListStyle[] =
    "QTreeWidget{border: 1px solid #CCCCCC; background: #FFFFFF; outline: 0;}"
    "QTreeWidget::item{height: 30px;}"
    "QScrollBar:vertical{width: 10px; background: #FFFFFF; border: 0;}"
    "QScrollBar::handle:vertical{background: #CCCCCC; border-radius: 4px; min-height: 20px;}"
    "QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical{height: 0;}";
const char kPageRowStyle[] =
    "QRadioButton{font-size: 14px; color: #8A8C8E; padding-left: 12px;}"
    "QRadioButton:hover{color: #FFFFFF; background: #33A0FF;}"
    "QRadioButton:checked{color: #1C1E20;}"
    "QRadioButton::indicator{width: 0; height: 0;}";
const char kCloseAllTextStyle[] = "QLabel{font-size:14px;color:#333333;}";

// The look of a tool-bar button from its images under the tool bar's folder.
QString buttonStyle(const QString& object, const QString& image, const char* type) {
    const QString base = QString::fromLatin1(kToolBarImages) + image;
    return QStringLiteral(
               "%1#%2{border: none; border-image: url(%3_normal.png);}"
               "%1#%2:hover{border-image: url(%3_hover.png);}"
               "%1#%2:pressed{border-image: url(%3_press.png);}"
               "%1#%2:disabled{border-image: url(%3_disable.png);}")
        .arg(QLatin1String(type), object, base);
}

// A check box drawn by its indicator: one image unchecked, another checked.
QString checkStyle(const QString& object, const QString& unchecked, const QString& checked) {
    const QString base = QString::fromLatin1(kToolBarImages);
    // The first arg call fills %1 to %3 together; the later ones each fill the lowest number still
    // left, first the width as %4, then the checked image as %5. The order of the calls is
    // therefore part of the format. The quality box alone has a 40 px wide picture.
    return QStringLiteral(
               "QCheckBox#%1{spacing: 0;}"
               "QCheckBox#%1::indicator{width: %4px; height: 24px;}"
               "QCheckBox#%1::indicator:unchecked{image: url(%2%3_normal.png);}"
               "QCheckBox#%1::indicator:unchecked:hover{image: url(%2%3_hover.png);}"
               "QCheckBox#%1::indicator:unchecked:disabled{image: url(%2%3_disable.png);}"
               "QCheckBox#%1::indicator:checked{image: url(%2%5_normal.png);}"
               "QCheckBox#%1::indicator:checked:hover{image: url(%2%5_hover.png);}"
               "QCheckBox#%1::indicator:checked:disabled{image: url(%2%5_disable.png);}")
        .arg(object, base, unchecked)
        .arg(object == QLatin1String("checkBoxQualitySelect") ? 40 : 24)
        .arg(checked);
}

// These images end in _nor and _act, unlike the _normal and _press of the push buttons. Hovering
// shows the same picture as being checked.
QString radioStyle(const QString& object, const QString& image) {
    const QString base = QString::fromLatin1(kToolBarImages) + image;
    return QStringLiteral(
               "QRadioButton#%1::indicator{width: 24px; height: 24px;}"
               "QRadioButton#%1::indicator:unchecked{image: url(%2_nor.png);}"
               "QRadioButton#%1::indicator:checked{image: url(%2_act.png);}"
               "QRadioButton#%1::indicator:hover{image: url(%2_act.png);}")
        .arg(object, base);
}

ZorvaAppContext* appContext() {
    return ZorvaAppGlobals::instance()->appContext();
}

// A failed query counts as not being a cloud sign-in, and inputBlocked() then lets the input
// through.
bool isCloudLogin() {
    int32_t cloud = 0;
    return ZorvaAppGetIsLoginCloud(appContext(), &cloud) == 0 && cloud != 0;
}

// Whether the account holds the right: every right without client permissions.
bool hasRight(bool restricted, const char* name) {
    // Zero from ZorvaAppHasUserMenu means that the right is held, while
    // ZorvaAppHasAnyClientPermission is read the other way round, as nonzero for yes.
    return !restricted || ZorvaAppHasUserMenu(appContext(), name) == 0;
}

}  // namespace

PreviewWidget::PreviewWidget(QWidget* parent) : PlayAbstractWidget(parent) {
    // The base makes a frameless window of its host; the page lives inside the main window.
    setWindowFlags(Qt::Widget);
    // 1. Timers, the tour state, the layout group, the form and the loading overlay.
    m_toolBarHideTimer = new QTimer(this);
    m_tourTimer = new QTimer(this);
    m_controlBarCollapseTimer = new QTimer(this);
    m_retryTimers.reserve(kWindowCount);
    for (int w = 0; w < kWindowCount; ++w) {
        auto* timer = new QTimer(this);
        timer->setSingleShot(true);
        // All these timers share one slot, which finds its window through this property. The
        // position in m_retryTimers is the same number, so the vector must stay in window order.
        timer->setProperty("window", w);
        m_retryTimers.push_back(timer);
    }
    // Milliseconds. It equals the 30 seconds the interval popup starts with, so the tour and the
    // slider agree before the popup has been opened once.
    m_tourInterval = 30000;
    m_layoutGroup = new QButtonGroup(this);
    m_layoutGroup->setExclusive(true);
    m_savedWindows = std::make_unique<ZorvaWindowConfig>();
    // From here on the widgets exist. The steps below build on one another: the wall needs its
    // container from the form, and the motor, fish-eye and image dialogs take the wall as their
    // parent.
    buildForm();
    initLoadingMovie(QStringLiteral(":/ZorvaUtility/Resources/Loading.gif"));

    // 2. The wall and its controller.
    // Made inside the widget whose layout holds it: a page of 64 cells made elsewhere and moved
    // there by the layout would have its whole tree styled again.
    m_videoPage = new VideoPageWidget(videoPageContainer);
    m_videoPage->setObjectName(QStringLiteral("videoPageWidget"));
    PlayWidgetLayout->addWidget(m_videoPage);
    setVideoPage(m_videoPage);
    // Set before the popups are made, since createTourRoundWidgets already asks windowController()
    // whether the wall holds a device.
    setWindowController(ZorvaAppGlobals::instance()->previewController());
    m_videoPage->installEventFilter(this);
    controlMenuWidget->installEventFilter(this);
    videoAreaStackedWidget->installEventFilter(this);
    btnRecord->show();
    btnFishEyeControl->hide();
    btnVoiceCallHalfDuplex->hide();
    btnVoiceCallFullDuplex->hide();
    btnCruise->hide();

    // 3. Buttons, timers, the tree and the device manager.
    for (QAbstractButton* button : std::initializer_list<QAbstractButton*>{
             btnAddPage, btnSubPage, btnCellIndicator, checkBoxCellOther, btnPageNum, btnScreenShot,
             btnRecord, btnZoom, btnFullScreen, btnMute, btnMotorControl, btnFishEyeControl,
             btnVoiceCallHalfDuplex, btnVoiceCallFullDuplex, btnCruise, btnTourRound,
             btnTourRoundTime, checkBoxQualitySelect, btnImage}) {
        // One slot serves these buttons and tells them apart by sender(). A new tool button needs
        // an entry in this list and a branch in slotClickControl or clickDeviceTool.
        connect(button, &QAbstractButton::clicked, this, &PreviewWidget::slotClickControl);
    }
    // Connected on its own and so not subject to the inputBlocked() test in slotClickControl: the
    // wall can be cleared while the other buttons do nothing.
    connect(btnCloseAll, &QAbstractButton::clicked, this, &PreviewWidget::slotCloseAllDev);
    connect(m_toolBarHideTimer, &QTimer::timeout, this, &PreviewWidget::slotTimeOver);
    connect(m_tourTimer, &QTimer::timeout, this, &PreviewWidget::slotTourRoundTimeOver);
    connect(m_controlBarCollapseTimer, &QTimer::timeout, this,
            &PreviewWidget::slotTourRoundControlTimeOver);
    for (QTimer* timer : m_retryTimers) {
        connect(timer, &QTimer::timeout, this, &PreviewWidget::slotRetryPlayTimeOver);
    }
    connect(deviceTreeWidget, &ZorvaDeviceTreeWidget::signalClickDevice, this,
            &PreviewWidget::slotClickTreeItem);
    connect(deviceTreeWidget, &ZorvaDeviceTreeWidget::signalPlayDeviceByBatch, this,
            &PreviewWidget::slotPlayDevByBatch);
    connect(deviceTreeWidget, &ZorvaDeviceTreeWidget::signalCloseDeviceByBatch, this,
            &PreviewWidget::slotCloseDevByBatch);
    ZorvaDeviceManager* manager = ZorvaAppGlobals::instance()->deviceManager();
    // Connected by name: the slot is looked up at run time, so renaming it or changing its
    // parameters still compiles and merely leaves the signal unconnected. The same goes for
    // slotBroadcastEventHandler below.
    connect(manager, SIGNAL(signalGetProjectServiceStatus(int, int)), this,
            SLOT(slotGetProjectServiceStatus(int, int)));
    connect(manager, &ZorvaDeviceManager::signalLoadDeviceStop, this,
            &PreviewWidget::slotRegionListLoaded);

    // 4 to 7. The popups.
    createMotorControlDialog();
    createFishEyeControlDialog();
    createTourRoundWidgets();
    createImageSettingDialog();
    // 8 to 11.
    updateFeatureButtons();
    initLayoutActions();
    m_volumeWidget = new KXVolumeSettingWidget(this);
    m_volumeWidget->hide();
    connect(m_volumeWidget, &KXVolumeSettingWidget::signalVolumeChanged, this,
            &PreviewWidget::slotVolumeChanged);
    deviceTreeWidget->setTreeMode(kTreeModePreview);
    setPlayLimitTimerCount(kWindowCount);
    createPlayLimitTimers();
    // Comes last, so that an account event finds the page completely built.
    ZorvaAppGlobals::instance()->connectResponseSlot(
        0, this, SLOT(slotBroadcastEventHandler(int, int, int, long long)));
}

// These two lists are made without a parent and have to be deleted here. The other popups are
// children of the page or of the wall and go with them.
PreviewWidget::~PreviewWidget() {
    delete m_layoutList;
    delete m_pageList;
}

// ---- form ------------------------------------------------------------------------------------

void PreviewWidget::buildForm() {
    setObjectName(QStringLiteral("PreviewWidget"));
    setWindowTitle(QStringLiteral("PreviewWidget"));
    resize(1345, 767);
    gridLayout = new QGridLayout(this);
    gridLayout->setObjectName(QStringLiteral("gridLayout"));
    gridLayout->setSpacing(0);
    gridLayout->setContentsMargins(0, 0, 0, 0);

    deviceListFrame = new QFrame(this);
    deviceListFrame->setObjectName(QStringLiteral("deviceListFrame"));
    // The tree's 198 plus the layout's margin of 1 on both sides, which leaves room for the
    // border.
    deviceListFrame->setFixedWidth(200);
    deviceListFrame->setStyleSheet(
        QStringLiteral("QFrame#deviceListFrame{\n    border: 1px solid #CCCCCC;\n}"));
    auto* frameLayout = new QVBoxLayout(deviceListFrame);
    frameLayout->setSpacing(0);
    frameLayout->setContentsMargins(1, 1, 1, 1);
    deviceTreeWidget = new ZorvaDeviceTreeWidget(deviceListFrame);
    deviceTreeWidget->setObjectName(QStringLiteral("deviceTreeWidget"));
    deviceTreeWidget->setFixedWidth(198);
    deviceTreeWidget->setContextMenuPolicy(Qt::CustomContextMenu);
    frameLayout->addWidget(deviceTreeWidget);
    gridLayout->addWidget(deviceListFrame, 0, 0, 2, 1);

    videoAreaStackedWidget = new QStackedWidget(this);
    videoAreaStackedWidget->setObjectName(QStringLiteral("videoAreaStackedWidget"));
    videoAreaStackedWidget->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    videoAreaStackedWidget->setMinimumWidth(500);
    videoAreaStackedWidget->setStyleSheet(
        QStringLiteral("QStackedWidget#videoAreaStackedWidget{background: #D9D9D9;}"));
    videoPageContainer = new QWidget(videoAreaStackedWidget);
    videoPageContainer->setObjectName(QStringLiteral("videoPage"));
    PlayWidgetLayout = new QVBoxLayout(videoPageContainer);
    PlayWidgetLayout->setObjectName(QStringLiteral("PlayWidgetLayout"));
    PlayWidgetLayout->setSpacing(0);
    PlayWidgetLayout->setContentsMargins(0, 0, 0, 0);
    // The order of the two addWidget calls decides the indexes: this page has to come first to
    // match kVideoPageIndex, and the warning second to match kWarningPageIndex.
    videoAreaStackedWidget->addWidget(videoPageContainer);
    // Made without a parent; addWidget hands it to the stack, which then owns it.
    insufficientBalanceWarningPage = new InsufficientBalanceWarningWidget();
    insufficientBalanceWarningPage->setObjectName(QStringLiteral("insufficientBalanceWarningPage"));
    videoAreaStackedWidget->addWidget(insufficientBalanceWarningPage);
    videoAreaStackedWidget->setCurrentIndex(kVideoPageIndex);
    gridLayout->addWidget(videoAreaStackedWidget, 0, 1);

    controlMenuWidget = new QWidget(this);
    controlMenuWidget->setObjectName(QStringLiteral("controlMenuWidget"));
    controlMenuWidget->setMinimumHeight(48);
    controlMenuWidget->setAttribute(Qt::WA_StyledBackground, true);
    controlMenuWidget->setStyleSheet(
        QStringLiteral("QWidget#controlMenuWidget{background: #FFFFFF;}"));
    controlMenuLayout = new QHBoxLayout(controlMenuWidget);
    controlMenuLayout->setSpacing(16);
    controlMenuLayout->setContentsMargins(0, 0, 20, 0);
    buildToolBar();
    gridLayout->addWidget(controlMenuWidget, 1, 1);
}

void PreviewWidget::buildToolBar() {
    QWidget* bar = controlMenuWidget;
    // The object name goes into the style's selector as well, so a button renamed after this call
    // would lose its pictures. The check helper below works in the same way.
    auto push = [bar](const char* name, int width, const QString& tip, const QString& image) {
        auto* button = new QPushButton(bar);
        button->setObjectName(QLatin1String(name));
        button->setFixedSize(width, 24);
        button->setToolTip(tip);
        button->setCursor(Qt::PointingHandCursor);
        button->setFlat(true);
        button->setStyleSheet(buttonStyle(button->objectName(), image, "QPushButton"));
        return button;
    };
    auto check = [bar](const char* name, int width, const QString& tip, const QString& image,
                       const QString& checkedImage) {
        auto* box = new QCheckBox(bar);
        box->setObjectName(QLatin1String(name));
        box->setFixedSize(width, 24);
        box->setToolTip(tip);
        box->setCursor(Qt::PointingHandCursor);
        box->setStyleSheet(checkStyle(box->objectName(), image, checkedImage));
        return box;
    };

    btnSubPage = push("btnSubPage", 24, QStringLiteral("上一页"), QStringLiteral("pageup"));
    controlMenuLayout->addSpacing(24 - controlMenuLayout->spacing());
    controlMenuLayout->addWidget(btnSubPage);
    btnPageNum = new QPushButton(bar);
    btnPageNum->setObjectName(QStringLiteral("btnPageNum"));
    btnPageNum->setFixedSize(52, 24);
    btnPageNum->setToolTip(QStringLiteral("页数"));
    btnPageNum->setCursor(Qt::PointingHandCursor);
    btnPageNum->setStyleSheet(
        QStringLiteral("QPushButton#btnPageNum{font-size: 13px; color: #333333; border: none;"
                       "border-image: url(%1page_frame.png);}")
            .arg(QLatin1String(kToolBarImages)));
    controlMenuLayout->addWidget(btnPageNum);
    btnAddPage = push("btnAddPage", 24, QStringLiteral("下一页"), QStringLiteral("pagedown"));
    controlMenuLayout->addWidget(btnAddPage);

    widgetCellNumControl = new QWidget(bar);
    widgetCellNumControl->setObjectName(QStringLiteral("widgetCellNumControl"));
    auto* cells = new QHBoxLayout(widgetCellNumControl);
    cells->setContentsMargins(0, 0, 0, 0);
    cells->setSpacing(0);
    auto radio = [this, cells](const char* name, const char* image, bool spacer) {
        auto* button = new QRadioButton(widgetCellNumControl);
        button->setObjectName(QLatin1String(name));
        button->setFixedSize(24, 24);
        button->setStyleSheet(radioStyle(button->objectName(), QLatin1String(image)));
        if (spacer) {
            cells->addSpacerItem(new QSpacerItem(24, 20, QSizePolicy::Fixed, QSizePolicy::Minimum));
        }
        cells->addWidget(button);
        return button;
    };
    radioButtonCell1 = radio("radioButtonCell1", "1screen", false);
    radioButtonCell4 = radio("radioButtonCell4", "4screen", true);
    radioButtonCell8 = radio("radioButtonCell8", "8screen", true);
    radioButtonCell9 = radio("radioButtonCell9", "9screen", true);
    cells->addSpacerItem(new QSpacerItem(24, 20, QSizePolicy::Fixed, QSizePolicy::Minimum));
    checkBoxCellOther = new QCheckBox(widgetCellNumControl);
    checkBoxCellOther->setObjectName(QStringLiteral("checkBoxCellOther"));
    checkBoxCellOther->setFixedSize(24, 24);
    // Not checkable while one of the four radio layouts is current, so a click just opens the
    // list. updatePageLabel makes it checkable once a layout from the list is in use.
    checkBoxCellOther->setCheckable(false);
    checkBoxCellOther->setStyleSheet(checkStyle(
        checkBoxCellOther->objectName(), QStringLiteral("16screen"), QStringLiteral("16screen")));
    cells->addWidget(checkBoxCellOther);
    btnCellIndicator = new QCheckBox(widgetCellNumControl);
    btnCellIndicator->setObjectName(QStringLiteral("btnCellIndicator"));
    btnCellIndicator->setFixedSize(16, 24);
    btnCellIndicator->setToolTip(QStringLiteral("画面数"));
    btnCellIndicator->setCursor(Qt::PointingHandCursor);
    btnCellIndicator->setStyleSheet(
        QStringLiteral("QCheckBox#btnCellIndicator::indicator{width: 16px; height: 24px;"
                       "image: url(%1triangle_normal.png);}")
            .arg(QLatin1String(kToolBarImages)));
    cells->addWidget(btnCellIndicator);
    controlMenuLayout->addWidget(widgetCellNumControl);
    controlMenuLayout->addSpacerItem(
        new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));

    btnImage =
        check("btnImage", 24, QString(), QStringLiteral("image"), QStringLiteral("image_active"));
    controlMenuLayout->addWidget(btnImage);
    btnScreenShot = push("btnScreenShot", 24, QStringLiteral("截图"), QStringLiteral("screenshot"));
    controlMenuLayout->addWidget(btnScreenShot);
    btnRecord = check("btnRecord", 24, QStringLiteral("录像"), QStringLiteral("record"),
                      QStringLiteral("record_active"));
    controlMenuLayout->addWidget(btnRecord);
    btnZoom = check("btnZoom", 24, QStringLiteral("电子放大"), QStringLiteral("sizeup"),
                    QStringLiteral("sizeup_active"));
    controlMenuLayout->addWidget(btnZoom);
    btnMute = push("btnMute", 24, QStringLiteral("静音"), QStringLiteral("volume"));
    btnMute->setFlat(false);
    controlMenuLayout->addWidget(btnMute);
    checkBoxQualitySelect = check("checkBoxQualitySelect", 40, QString(),
                                  QStringLiteral("quality_fluency"), QStringLiteral("quality_hd"));
    checkBoxQualitySelect->setCursor(Qt::ArrowCursor);
    controlMenuLayout->addWidget(checkBoxQualitySelect);
    btnMotorControl = check("btnMotorControl", 24, QStringLiteral("云台"), QStringLiteral("ptz"),
                            QStringLiteral("ptz_active"));
    controlMenuLayout->addWidget(btnMotorControl);
    btnVoiceCallHalfDuplex =
        check("btnVoiceCallHalfDuplex", 24, QStringLiteral("对讲"),
              QStringLiteral("talkback_panel"), QStringLiteral("talkback_panel_active"));
    controlMenuLayout->addWidget(btnVoiceCallHalfDuplex);
    btnVoiceCallFullDuplex = check("btnVoiceCallFullDuplex", 24, QStringLiteral("电话"),
                                   QStringLiteral("phone"), QStringLiteral("phone_active"));
    controlMenuLayout->addWidget(btnVoiceCallFullDuplex);
    btnFishEyeControl = check("btnFishEyeControl", 32, QStringLiteral("全景"),
                              QStringLiteral("fisheye"), QStringLiteral("fisheye_active"));
    btnFishEyeControl->setFixedSize(32, 32);
    controlMenuLayout->addWidget(btnFishEyeControl);
    btnCruise = check("btnCruise", 32, QStringLiteral("巡航"), QStringLiteral("cruise"),
                      QStringLiteral("cruise_active"));
    btnCruise->setFixedSize(32, 32);
    controlMenuLayout->addWidget(btnCruise);
    controlMenuLayout->addSpacerItem(
        new QSpacerItem(40, 32, QSizePolicy::Fixed, QSizePolicy::Minimum));
    btnTourRound = push("btnTourRound", 24, QStringLiteral("轮巡"), QStringLiteral("tour_round"));
    controlMenuLayout->addWidget(btnTourRound);
    btnTourRoundTime = new QCheckBox(bar);
    btnTourRoundTime->setObjectName(QStringLiteral("btnTourRoundTime"));
    btnTourRoundTime->setFixedSize(16, 24);
    btnTourRoundTime->setToolTip(QStringLiteral("轮巡时间间隔"));
    btnTourRoundTime->setCursor(Qt::PointingHandCursor);
    btnTourRoundTime->setStyleSheet(
        QStringLiteral("QCheckBox#btnTourRoundTime::indicator{width: 16px; height: 24px;"
                       "image: url(%1triangle_normal.png);}")
            .arg(QLatin1String(kToolBarImages)));
    controlMenuLayout->addWidget(btnTourRoundTime);
    btnFullScreen =
        push("btnFullScreen", 24, QStringLiteral("全屏"), QStringLiteral("toolbar_fullscreen"));
    controlMenuLayout->addWidget(btnFullScreen);
    btnCloseAll = push("btnCloseAll", 24, QStringLiteral("关闭全部"), QStringLiteral("close_all"));
    controlMenuLayout->addWidget(btnCloseAll);
    // The buttons are drawn from images alone. The page number is the exception and gets its text
    // later from updatePageLabel.
    for (QAbstractButton* button : bar->findChildren<QAbstractButton*>()) {
        button->setText(QString());
    }
}

void PreviewWidget::createMotorControlDialog() {
    btnMotorControl->hide();
    // Made once and afterwards only shown and hidden, which is why the rest of the page calls it
    // without a null test. The voice popup is different: it is created for a call and destroyed on
    // closing.
    m_motorDialog = new PreviewMotorControlDialog(m_videoPage);
    m_motorDialog->hide();
    // The filter unchecks the tool button when the dialog hides or closes, whichever way that
    // happens. The code that closes the dialog therefore need not do it.
    m_motorDialog->installEventFilter(this);
    connect(m_motorDialog, &PreviewMotorControlDialog::signalPresetSnapShot, this,
            &PreviewWidget::slotDoPresetSnapShot);
    connect(m_motorDialog, &PreviewMotorControlDialog::signalShowDirectionIndicator, this,
            &PreviewWidget::slotMotorStatusChanged);
    connect(m_motorDialog, &PreviewMotorControlDialog::signalUpdateTimeLimit, this,
            &PreviewWidget::slotUpdateTimeLimit);
}

void PreviewWidget::createFishEyeControlDialog() {
    btnFishEyeControl->hide();
    btnCruise->hide();
    m_fishEyeDialog = new KXFishEyeControlDialog(m_videoPage, 0);
    m_fishEyeDialog->hide();
    m_fishEyeDialog->installEventFilter(this);
    connect(m_fishEyeDialog, &KXFishEyeControlDialog::signalFishEyeModeChanged, this,
            &PreviewWidget::slotFishEyeModeChanged);
}

void PreviewWidget::createTourRoundWidgets() {
    updateTourButton();
    m_tourRateWidget = new PreviewTourRoundRateWidget(this);
    // Installed so that the page learns of the popup's closing, which is when eventFilter takes
    // over the chosen interval.
    m_tourRateWidget->installEventFilter(this);
    m_tourRateWidget->hide();
    m_tourControl = new PreviewTourRoundControlWidget(this);
    m_tourControl->installEventFilter(this);
    m_tourControl->hide();
    connect(m_tourControl, &PreviewTourRoundControlWidget::signalTourRoundControlButtonClick, this,
            &PreviewWidget::slotTourRoundControlButtonClick);
    m_tourMode = false;
}

void PreviewWidget::createImageSettingDialog() {
    btnImage->hide();
    m_imageDialog = new PreviewImageSettingDialog(m_videoPage);
    m_imageDialog->hide();
    m_imageDialog->installEventFilter(this);
    connect(m_imageDialog, &PreviewImageSettingDialog::signaleUpdateRotateType, this,
            &PreviewWidget::slotSetScaleMode);
    connect(m_imageDialog, &PreviewImageSettingDialog::signalUpdateTimeLimit, this,
            &PreviewWidget::slotUpdateTimeLimit);
}

// Sets up the choice of layouts, numbered 0 to 10. The radio buttons take 0 to 3 for 1, 4, 8 and 9
// pictures, and the list goes on from kFirstListLayout, so its first row, 13 pictures, is layout 4
// and its last, 64 pictures, is layout 10. The arrays of images and counts are read with the same
// index and must keep the same order.
void PreviewWidget::initLayoutActions() {
    static const char* const kImages[] = {"13screen", "16screen", "25screen", "32screen",
                                          "36screen", "48sreen",  "64sreen"};
    static const char* const kCounts[] = {"13", "16", "25", "32", "36", "48", "64"};
    const QString unit = ZorvaStringConstant::tr("ZORVAAPP_PLAY_PICTURE");
    QStringList styles;
    QList<int> ids;
    for (int i = 0; i < 7; ++i) {
        const int layout = kFirstListLayout + i;
        const QString base = QString::fromLatin1(kToolBarImages) + QLatin1String(kImages[i]);
        // Kept by layout number for updatePageLabel, which gives the check box the picture of the
        // layout in use.
        m_layoutStyles.insert(
            layout, QStringLiteral("QCheckBox::indicator, QRadioButton::indicator{width: 24px; "
                                   "height: 24px; image: url(%1_normal.png);}"
                                   "QCheckBox::indicator:hover, QRadioButton::indicator:hover"
                                   "{image: url(%1_hover.png);}"
                                   "QCheckBox::indicator:checked, QRadioButton::indicator:checked"
                                   "{image: url(%1_press.png);}")
                        .arg(base));
        m_layoutTexts << QLatin1String(kCounts[i]) + unit;
        styles << m_layoutStyles.value(layout);
        ids << layout;
    }
    m_layoutGroup->addButton(radioButtonCell1, 0);
    m_layoutGroup->addButton(radioButtonCell4, 1);
    m_layoutGroup->addButton(radioButtonCell8, 2);
    m_layoutGroup->addButton(radioButtonCell9, 3);
    // idClicked comes from a user's click and not from setChecked, so updatePageLabel can check a
    // radio button without choosing the layout a second time.
    connect(m_layoutGroup, &QButtonGroup::idClicked, this, &PreviewWidget::slotSelectCell);

    m_layoutList = new KXListSelectDialog(48, 152);
    m_layoutList->setObjectName(QStringLiteral("layoutListDialog"));
    m_layoutList->addItems(styles, m_layoutTexts, ids);
    m_layoutList->adjustHeight(7);
    m_layoutList->setListStyleSheet(QString::fromLatin1(kLayoutListStyle));
    m_layoutList->hide();
    connect(m_layoutList, &KXListSelectDialog::signalBtnListClicked, this,
            &PreviewWidget::slotSelectCell);

    m_pageList = new KXListSelectDialog(116, 270);
    m_pageList->setObjectName(QStringLiteral("pageListDialog"));
    m_pageList->setMultiSelect(false, QString::fromLatin1(kPageRowStyle));
    m_pageList->setListStyleSheet(QString::fromLatin1(kLayoutListStyle));
    m_pageList->hide();
    connect(m_pageList, &KXListSelectDialog::signalBtnListClicked, this,
            &PreviewWidget::slotSelectPage);
    m_layoutList->installEventFilter(this);
}

// ---- operations of the main window -----------------------------------------------------------

void PreviewWidget::closeMotorControlDialog(int iReason) {
    if (iReason == 0 || iReason == 9) {
        btnMotorControl->hide();
    }
    // Has to be read before close(), after which the dialog is no longer visible. The toast
    // appears only if the user really loses an open dialog, and not for reason 5 or a reason
    // outside 0 to 9.
    const bool wasVisible = m_motorDialog->isVisible();
    m_motorDialog->close();
    if (wasVisible && iReason >= 0 && iReason <= 9 && iReason != 5) {
        showMotorClosedToast();
    }
}

// Hiding an open dialog already ends the fish-eye mode through eventFilter. A dialog that is
// hidden already sends no Hide event, so the mode is ended here as well.
void PreviewWidget::closeFishEyeControl() {
    m_fishEyeDialog->hide();
    m_fishEyeDialog->clearCurrentMode();
    m_videoPage->setFishEyeMode(false);
}

void PreviewWidget::hideImageSettingDialog() {
    m_imageDialog->hide();
}

// ---- small helpers ---------------------------------------------------------------------------

int PreviewWidget::defaultQualityFor(int layoutIndex, int window) {
    // Depends on the window's index on the whole wall, not on its place on the page. In layout 2,
    // windows 0, 8 and 16 get the main stream and window 17 the sub stream. From layout 3 on, each
    // window starts with the sub stream.
    switch (layoutIndex) {
        case 0:
        case 1:
            return kMainStream;
        case 2:
            // Eight windows a page, the first of them large.
            return window % 8 == 0 ? kMainStream : kSubStream;
        default:
            return kSubStream;
    }
}

int PreviewWidget::defaultQuality(int window) const {
    return defaultQualityFor(m_videoPage->layoutIndex(), window);
}

// Centres the popup on the anchor and puts it kListGap above, all in screen coordinates. For a
// popup 48 wide and an anchor 24 wide at x 500, the left edge is 500 - (48 - 24) / 2 = 488. A
// popup narrower than its anchor gives a negative difference and moves to the right instead.
QPoint PreviewWidget::listPopupPosition(const QPoint& anchorGlobal, const QSize& anchor,
                                        const QSize& popup) {
    return QPoint(anchorGlobal.x() - (popup.width() - anchor.width()) / 2,
                  anchorGlobal.y() - popup.height() - kListGap);
}

// For a screen at y 1080 with a height of 1080, a bar of 48 starts at y 2112. QRect::bottom()
// would be one pixel short here, because it is y + height - 1.
QRect PreviewWidget::fullScreenBarGeometry(const QRect& screen, int barHeight) {
    // The screen's own bottom edge: a screen below another starts at its own y.
    return QRect(screen.x(), screen.y() + screen.height() - barHeight, screen.width(), barHeight);
}

// Returns null for an index outside the wall, so callers need no range check of their own but must
// test the result.
QTimer* PreviewWidget::retryTimer(int window) const {
    return window >= 0 && window < kWindowCount ? m_retryTimers[static_cast<size_t>(window)]
                                                : nullptr;
}

// True only in a cloud sign-in whose project service is reported as unavailable. Opening devices
// and the tool buttons ask this first, while the closing slots do not, so a blocked page can still
// be emptied.
bool PreviewWidget::inputBlocked() const {
    return !m_serviceAvailable && isCloudLogin();
}

// The list follows the order of the windows. slotCloseDevByBatch depends on that: the devices that
// remain keep their order on the wall.
QStringList PreviewWidget::openDevices() const {
    QStringList out;
    ZorvaWindowController* controller = windowController();
    if (controller == nullptr) {
        return out;
    }
    for (uint w = 0; w < static_cast<uint>(kWindowCount); ++w) {
        if (!controller->IsWindowAssigned(w)) {
            continue;
        }
        const char* id = controller->GetWindowDeviceID(w);
        if (id != nullptr && id[0] != '\0') {
            out << QString::fromUtf8(id);
        }
    }
    return out;
}

// Many calls in one turn of the event loop end in a single sync. Passing this as the timer's
// context drops the pending call if the page is destroyed before it runs.
void PreviewWidget::syncTreeMarksLater() {
    if (m_treeMarksSyncPending) {
        return;
    }
    m_treeMarksSyncPending = true;
    // A project made current closes every window and reloads its stored ones in one call, each
    // window reporting as it goes: the marks follow what the wall holds at the end of it.
    QTimer::singleShot(0, this, [this] {
        // Cleared before the sync, so that a report arriving while it runs can ask for another
        // one.
        m_treeMarksSyncPending = false;
        syncTreeMarks();
    });
}

void PreviewWidget::syncTreeMarks() {
    // The tree reads its marks from the wall when it builds its rows; the sign-in's load then
    // makes the project current, which closes and reloads the wall's windows behind them.
    const QStringList shownList = openDevices();
    // Only the differences are sent to the tree. With A and B marked and B and C on the wall, A is
    // unmarked, C is marked and B is not touched.
    const QSet<QString> shown(shownList.begin(), shownList.end());
    const QStringList markedList = deviceTreeWidget->getOpenedDeviceIDs();
    const QSet<QString> marked(markedList.begin(), markedList.end());
    const QSet<QString> gone = marked - shown;
    const QSet<QString> added = shown - marked;
    if (!gone.isEmpty()) {
        deviceTreeWidget->setDevicesOpened(QStringList(gone.begin(), gone.end()), false);
    }
    if (!added.isEmpty()) {
        deviceTreeWidget->setDevicesOpened(QStringList(added.begin(), added.end()), true);
    }
}

// A tour needs something to show, so the button depends on the wall holding at least one device.
// Call this after a change to the windows, not before it.
void PreviewWidget::updateTourButton() {
    ZorvaWindowController* controller = windowController();
    btnTourRound->setEnabled(controller != nullptr && controller->HasAnyWindowDevice());
}

void PreviewWidget::showMotorClosedToast() {
    showToast(ZorvaStringConstant::tr("ZORVAAPP_MOTOR_CONTROL_MODE_CLOSED"));
}

// Tidies up around a window that is about to lose its device: closes the dialogs that act on it
// and clears its mark in the tree. It does not close the window itself. Call it while the
// controller still has the device, since the ID is read from there; after the window is closed or
// given another device, the old mark could no longer be found.
void PreviewWidget::releaseWindow(int window) {
    ZorvaWindowController* controller = windowController();
    if (controller == nullptr) {
        return;
    }
    const bool focused = controller->GetFocusWindow() == static_cast<uint>(window);
    if (focused && m_motorDialog->isVisible()) {
        btnMotorControl->hide();
        showMotorClosedToast();
        m_motorDialog->close();
    }
    if (focused) {
        m_imageDialog->hide();
    }
    const char* id = controller->GetWindowDeviceID(static_cast<uint>(window));
    if (id != nullptr && id[0] != '\0') {
        deviceTreeWidget->setDevicesOpened(QStringList{QString::fromUtf8(id)}, false);
    }
    deviceTreeWidget->selectDevice(QString());
}

// ---- opening and closing ---------------------------------------------------------------------

void PreviewWidget::slotClickTreeItem(const QString& strDeviceID) {
    ZorvaWindowController* controller = windowController();
    if (controller == nullptr || inputBlocked()) {
        return;
    }
    const QByteArray id = strDeviceID.toUtf8();
    // A device gets no second window by a click: if it is on the wall already, its window takes
    // the focus and shows a short tip.
    const int shown = controller->FindWindowByDeviceID(id.constData());
    if (shown >= 0 && shown < kWindowCount) {
        m_videoPage->setFocusWindow(shown, 1);
        m_videoPage->showCellTip(shown, ZorvaStringConstant::tr("ZORVAAPP_PLAY_PREVIEW_EXIST"),
                                 kTipMs);
        return;
    }
    loadDeviceInfo(id.constData());
    const int focus = m_videoPage->focusWindow();
    // Clears the mark of the device this window has shown so far, before OpenDevice replaces it.
    releaseWindow(focus);
    auto request = std::make_unique<ZorvaWindowConfig>();
    ZorvaWindowInfo entry;
    entry.SetDeviceID(id.constData());
    // The window's index and the current layout choose the stream, so the same device can open
    // with a different quality in another window.
    entry.Quality = defaultQuality(focus);
    request->Requested.Append(entry, focus);
    controller->OpenDevice(*request, static_cast<uint>(focus), true);
    // Moves on to the next window, so that clicking several devices one after another fills the
    // wall instead of replacing the same picture.
    m_videoPage->setFocusWindow(focus + 1, 0);
    btnTourRound->setEnabled(true);
}

// Adds the devices to the request from position count on, until the wall is full. If it is full at
// the start, a toast says so and false tells the caller to drop the request. If it fills up on the
// way, the rest of the list is left out and the result is still true: with room for two more, five
// devices give two entries.
bool PreviewWidget::appendWindowRequests(ZorvaWindowConfig* request, int count,
                                         const QStringList& listDev) {
    if (count >= kWindowCount) {
        showToast(ZorvaStringConstant::tr("ZORVAAPP_DEVICE_GROUP_CELL_NUM_LIMIT_TOAST"));
        return false;
    }
    for (const QString& dev : listDev) {
        if (count >= kWindowCount) {
            break;
        }
        ZorvaWindowInfo entry;
        entry.SetDeviceID(dev.toUtf8().constData());
        // The position in the request decides the stream, not the window it finally gets.
        entry.Quality = defaultQuality(count);
        request->Requested.Append(entry, count);
        ++count;
    }
    return true;
}

// Describes the whole wall in one request: first the devices already open, then the new ones. Gaps
// close up in the process, so with devices in windows 0 and 3 the open ones take positions 0 and 1
// and the first new device position 2. The request is sent only if at least one position was free.
void PreviewWidget::slotPlayDevByBatch(const QStringList& listDev) {
    ZorvaWindowController* controller = windowController();
    if (controller == nullptr || listDev.isEmpty() || inputBlocked()) {
        return;
    }
    const int focus = m_videoPage->focusWindow();
    auto request = std::make_unique<ZorvaWindowConfig>();
    int count = 0;
    for (uint w = 0; w < static_cast<uint>(kWindowCount); ++w) {
        const char* id =
            controller->IsWindowAssigned(w) ? controller->GetWindowDeviceID(w) : nullptr;
        if (id == nullptr || id[0] == '\0') {
            continue;
        }
        // A device already shown keeps its window and its stream.
        ZorvaWindowInfo entry;
        // No quality is set for these entries, unlike for the new devices in appendWindowRequests.
        entry.SetDeviceID(id);
        request->Requested.Append(entry, count);
        ++count;
    }
    for (const QString& dev : listDev) {
        loadDeviceInfo(dev.toUtf8().constData());
    }
    if (!appendWindowRequests(request.get(), count, listDev)) {
        return;
    }
    controller->SetWindowDevice(*request, focus, true);
    updateTourButton();
}

// Closes devices by sending the list of those that stay. With A, B and C open and B to be closed,
// the request holds A at position 0 and C at position 1. When nothing stays, the request is empty,
// which is how slotCloseAllDev clears the wall.
void PreviewWidget::slotCloseDevByBatch(const QStringList& listDev) {
    ZorvaWindowController* controller = windowController();
    if (controller == nullptr) {
        return;
    }
    QStringList open = openDevices();
    for (const QString& dev : listDev) {
        const QByteArray id = dev.toUtf8();
        const int w = controller->FindWindowByDeviceID(id.constData());
        // The test against open also covers a device named twice in the list: its window is
        // released the first time and skipped the second.
        if (w >= 0 && w < kWindowCount && open.contains(dev)) {
            releaseWindow(w);
            open.removeOne(dev);
        }
    }
    auto request = std::make_unique<ZorvaWindowConfig>();
    int count = 0;
    for (const QString& dev : open) {
        ZorvaWindowInfo entry;
        entry.SetDeviceID(dev.toUtf8().constData());
        request->Requested.Append(entry, count++);
    }
    // No window is put forward for the focus here, unlike in slotPlayDevByBatch.
    controller->SetWindowDevice(*request, static_cast<int>(kNoWindow), true);
    updateTourButton();
}

void PreviewWidget::slotCloseAllDev() {
    // During a tour the devices are closed without asking. Otherwise nothing happens until the
    // user has confirmed.
    if (!m_tourMode) {
        // The dialog is a child of the page's parent and could be deleted with it while exec()
        // runs. The guarded pointer is then null, and deleting null does nothing.
        QPointer<KXTitleStyleDialog> dialog = new KXTitleStyleDialog(parentWidget());
        auto* content = new KXWarningWidget(nullptr, KXWarningWidget::kNoIcon);
        content->setObjectName(QStringLiteral("closeAllQuestion"));
        content->setTexts(ZorvaStringConstant::tr("CONFIRM_CLOSE_ALL_DEV_TEXT"), QString());
        content->setStyleSheets(QString::fromLatin1(kCloseAllTextStyle), QString());
        content->setFixedSize(480, 82);
        dialog->setContentWidget(content);
        dialog->setButtonVisible(true, true);
        dialog->setTitle(ZorvaStringConstant::tr("PROJECT_LIST_REFRESH_TITLE"));
        QPointer<PreviewWidget> self(this);
        const int code = dialog->exec();
        delete dialog.data();
        // The question's own loop runs everything else meanwhile: the page may have gone.
        if (self.isNull() || code != KXTitleStyleDialog::kOk) {
            return;
        }
    }
    slotCloseDevByBatch(openDevices());
}

// ---- layout and paging -----------------------------------------------------------------------

void PreviewWidget::slotSelectCell(int id) {
    m_videoPage->clearSingleViewLayout();
    m_videoPage->setLayoutIndex(id);
}

void PreviewWidget::slotSelectPage(int page) {
    m_videoPage->setPage(page);
}

// The lists have no parent and are windows of their own, so the anchor's place is first turned
// into screen coordinates.
void PreviewWidget::showListPopup(KXListSelectDialog* popup, QWidget* anchor) {
    popup->move(
        listPopupPosition(anchor->mapToGlobal(QPoint(0, 0)), anchor->size(), popup->size()));
    popup->showAndActivate();
}

void PreviewWidget::showPageList() {
    // Rounds 64 windows up to whole pages: with 9 a page 63 / 9 + 1 = 8, with 13 it is 4 + 1 = 5,
    // and with 64 it is 0 + 1 = 1. Taking at least 1 keeps the division valid. updatePageLabel
    // uses the same sum, so the two must change together.
    const int pages = 63 / std::max(1, m_videoPage->windowCount()) + 1;
    if (m_pageList->itemCount() != pages) {
        QStringList texts;
        for (int p = 1; p <= pages; ++p) {
            texts << QString::number(p);
        }
        m_pageList->setItemTexts(texts);
        m_pageList->adjustHeight(std::min(pages, kPageListVisibleRows));
        m_pageList->setCurrentText(QString::number(m_videoPage->currentPage() + 1));
    }
    showListPopup(m_pageList, btnPageNum);
}

// Sorts the clicks by sender(): paging, popups, full screen and tour are handled here, and the
// rest goes on to clickDeviceTool. While inputBlocked() holds, none of them gets through.
void PreviewWidget::slotClickControl() {
    if (inputBlocked()) {
        return;
    }
    QObject* from = sender();
    if (from == btnAddPage) {
        m_videoPage->nextPage();
    } else if (from == btnSubPage) {
        m_videoPage->previousPage();
    } else if (from == btnCellIndicator || from == checkBoxCellOther) {
        showListPopup(m_layoutList, checkBoxCellOther);
    } else if (from == btnPageNum) {
        showPageList();
    } else if (from == btnFullScreen) {
        if (m_videoPage->isFullScreen()) {
            exitPageFullScreen();
        } else {
            enterPageFullScreen();
        }
    } else if (from == btnTourRound) {
        startPageTour();
    } else if (from == btnTourRoundTime) {
        showTourRateWidget(btnTourRoundTime->isChecked());
    } else {
        clickDeviceTool(from);
    }
}

// Brings the tool bar in line with the wall. With 9 windows a page and the third page showing, the
// label reads "3/8". A layout with a radio button checks that button; a layout from the list
// unchecks all four and shows its own picture in the check box.
void PreviewWidget::updatePageLabel() {
    const int windows = std::max(1, m_videoPage->windowCount());
    btnPageNum->setText(
        QStringLiteral("%1/%2").arg(m_videoPage->currentPage() + 1).arg(63 / windows + 1));
    const int layout = m_videoPage->layoutIndex();
    m_layoutList->setCheckedIndex(layout);
    if (QAbstractButton* radio = m_layoutGroup->button(layout)) {
        checkBoxCellOther->setChecked(false);
        checkBoxCellOther->setCheckable(false);
        radio->setChecked(true);
        return;
    }
    checkBoxCellOther->setStyleSheet(m_layoutStyles.value(layout));
    // setChecked has no effect on a button that is not checkable, so this line has to come before
    // the next one.
    checkBoxCellOther->setCheckable(true);
    checkBoxCellOther->setChecked(true);
    // An exclusive group keeps one button checked: it lets go only while not exclusive.
    m_layoutGroup->setExclusive(false);
    if (QAbstractButton* checked = m_layoutGroup->checkedButton()) {
        checked->setChecked(false);
    }
    m_layoutGroup->setExclusive(true);
}

// Runs after the layout or the page has changed. A window that is no longer on the visible page
// has its pending retry stopped, so that streams nobody sees are not opened again. A hidden page
// skips this step, as hideEvent has stopped the retries already.
void PreviewWidget::slotLayoutChanged(int iCellNum, int iPageNum) {
    updatePageLabel();
    PlayAbstractWidget::slotLayoutChanged(iCellNum, iPageNum);
    if (isVisible()) {
        int visible[kWindowCount];
        // The array starts as -1 throughout, so the first entry visibleWindows leaves alone ends
        // the loop below.
        std::fill(std::begin(visible), std::end(visible), -1);
        m_videoPage->visibleWindows(visible);
        int first = kWindowCount;
        int last = -1;
        for (int w : visible) {
            if (w < 0 || w >= kWindowCount) {
                break;
            }
            first = std::min(first, w);
            last = std::max(last, w);
        }
        // The page is taken as one unbroken range. With four windows a page, the second page gives
        // 4 to 7, and the timers below 4 and above 7 stop. If no window was reported, first lies
        // above last and all the timers stop.
        for (int w = 0; w < kWindowCount; ++w) {
            if (w < first || w > last) {
                m_retryTimers[static_cast<size_t>(w)]->stop();
            }
        }
    }
    if (ZorvaWindowController* controller = windowController()) {
        controller->SaveLayout(m_videoPage->layoutIndex());
    }
}

void PreviewWidget::restoreLayout() {
    ZorvaWindowController* controller = windowController();
    int layout = controller != nullptr ? controller->GetSavedLayout() : -1;
    int focus = controller != nullptr ? controller->GetSavedFocusWindow() : -1;
    // A negative value stands for nothing saved, or for no controller; four windows and the first
    // window in focus are the start then.
    if (layout < 0 || focus < 0) {
        m_videoPage->setLayoutByWindowCount(4, false);
        focus = 0;
    } else {
        m_videoPage->setLayoutIndex(layout);
        // The layout has to be set first, because the page is worked out from its window count.
        // With 9 windows a page, a saved focus on window 20 gives page 20 / 9 = 2, the third one.
        m_videoPage->setPage(focus / std::max(1, m_videoPage->windowCount()));
        m_videoPage->setFocusWindow(focus, 0);
    }
    if (controller != nullptr) {
        controller->SetFocusWindow(static_cast<uint>(focus));
    }
    updatePageLabel();
}

// ---- window state ----------------------------------------------------------------------------

void PreviewWidget::slotWindowStatus(uint uiWindowIndex, int iStatus, int iFinishReason,
                                     int iFinishErrorCode) {
    ZorvaWindowController* controller = windowController();
    if (controller == nullptr || uiWindowIndex >= static_cast<uint>(kWindowCount)) {
        return;
    }
    const int window = static_cast<int>(uiWindowIndex);
    // Asked for before the status is looked at, since each kind of report may mean that the wall
    // holds other devices than before.
    syncTreeMarksLater();
    if (controller->GetFocusWindow() == uiWindowIndex) {
        updateFeatureButtons();
    }
    // A report can concern a window that no longer has a device. Its cell is set to idle whatever
    // the status says, and no retry is started.
    if (!controller->IsWindowAssigned(uiWindowIndex)) {
        m_videoPage->setCellStatus(window, kCellIdle, true, QString());
        return;
    }
    switch (iStatus) {
        case kStatusOpening: {
            char name[128] = {};
            controller->GetWindowDeviceName(uiWindowIndex, name);
            // Ends the text even if the name filled the whole buffer; fromUtf8 reads up to the
            // first zero.
            name[sizeof(name) - 1] = '\0';
            m_videoPage->setCellTipText(window, QString::fromUtf8(name));
            m_videoPage->setCellStatus(window, kCellLoading, true, QString());
            break;
        }
        case kStatusPlaying: {
            ZorvaPlayInfo info{};
            // Without this test the zeroed info would read as the main stream after a failed call.
            const bool known = controller->GetWindowStatus(uiWindowIndex, &info, false) == 0;
            checkBoxQualitySelect->setChecked(known && info.quality == kMainStream);
            m_videoPage->setCellStatus(window, kCellPlaying, true, QString());
            slotStartVideoAllowTimer(window);
            break;
        }
        case kStatusFinished: {
            if (m_motorDialog->isVisible()) {
                showMotorClosedToast();
            }
            m_motorDialog->close();
            m_imageDialog->hide();
            ZorvaWindowResultText result;
            ZorvaWindowController::GetFinishReasonText(iFinishReason, iFinishErrorCode, &result);
            // The two password results have cell states of their own and get no retry, as
            // repeating the request would not change the password.
            if (iFinishReason == kReasonPasswordNeeded) {
                m_videoPage->setCellStatus(window, kCellPasswordNeeded, result.failure != 0,
                                           QString());
            } else if (iFinishReason == kReasonPasswordWrong) {
                m_videoPage->setCellStatus(window, kCellPasswordWrong, result.failure != 0,
                                           QString());
            } else {
                const bool limit = iFinishReason == kReasonPlayTimeLimit;
                m_videoPage->setCellStatus(window, limit ? kCellTimeLimit : kCellFailed, true,
                                           QString::fromUtf8(result.text));
                // A retry is started only where another attempt may help, so not after the time
                // limit or for a device that is unbound or unknown. Starting a timer that is
                // running sets it back, so several reports for one window still lead to one retry.
                if (!limit && iFinishReason != kReasonDeviceUnbound &&
                    iFinishReason != kReasonNoSuchDevice) {
                    m_retryTimers[uiWindowIndex]->start(kRetryMs);
                }
            }
            break;
        }
        case kStatusStopped:
            updatePlayLimitNotice(window,
                                  ZorvaStringConstant::tr("ZORVAAPP_PREVIEW_LIMIT_TIME_OVER"));
            break;
        default:
            break;
    }
}

// Plays the window whose timer ran out. If that attempt finishes with an error worth retrying,
// slotWindowStatus starts the timer again, so the attempts go on until the stream plays, the
// window leaves the visible page or the page is hidden.
void PreviewWidget::slotRetryPlayTimeOver() {
    auto* timer = qobject_cast<QTimer*>(sender());
    if (timer == nullptr) {
        return;
    }
    timer->stop();
    const int window = timer->property("window").toInt();
    if (ZorvaWindowController* controller = windowController()) {
        controller->PlayWindow(static_cast<uint>(window), -1);
    }
}

void PreviewWidget::slotWindowCellEvent(uint uiWindowIndex, VideoCellWidget::VideoCellEvent event) {
    ZorvaWindowController* controller = windowController();
    if (controller != nullptr && uiWindowIndex < static_cast<uint>(kWindowCount)) {
        if (event == VideoCellWidget::EventCloseClicked) {
            // The order matters: releaseWindow needs the device ID that CloseWindow gives up, and
            // updateTourButton has to see the wall without this window.
            releaseWindow(static_cast<int>(uiWindowIndex));
            controller->CloseWindow(uiWindowIndex);
            updateTourButton();
        } else if (event == VideoCellWidget::EventRetryClicked) {
            controller->PlayWindow(uiWindowIndex, -1);
        }
    }
    PlayAbstractWidget::slotWindowCellEvent(uiWindowIndex, event);
}

// After two windows have changed places, each takes the quality that fits its position. In layout
// 2, for instance, the default is the main stream in window 8 and the sub stream in window 9. The
// tag that prevents this is set in clickDeviceTool when the user clicks the quality box.
void PreviewWidget::slotWindowExchange(uint iWindow1, uint iWindow2) {
    PlayAbstractWidget::slotWindowExchange(iWindow1, iWindow2);
    ZorvaWindowController* controller = windowController();
    if (controller == nullptr || iWindow1 == iWindow2) {
        return;
    }
    for (uint w : {iWindow1, iWindow2}) {
        // A stream the user chose by hand stays with its window.
        if (!m_videoPage->cellTag(static_cast<int>(w))) {
            controller->SetWindowQuality(w, defaultQuality(static_cast<int>(w)));
        }
    }
}

// The quality box and the tree's selection follow iFocusIndex. The dialogs and the talk belong to
// the window being worked with until now, so they are closed and stopped. The talk's window is
// looked up with GetFocusWindow() before the base handles the change.
void PreviewWidget::slotWindowFocusChanged(uint iFocusIndex) {
    ZorvaWindowController* controller = windowController();
    if (controller != nullptr) {
        ZorvaPlayInfo info{};
        checkBoxQualitySelect->setChecked(controller->GetWindowStatus(iFocusIndex, &info, false) ==
                                              0 &&
                                          info.quality == kMainStream);
        const char* id = controller->GetWindowDeviceID(iFocusIndex);
        deviceTreeWidget->selectDevice(id != nullptr ? QString::fromUtf8(id) : QString());
    }
    if (m_motorDialog->isVisible()) {
        showMotorClosedToast();
    }
    m_motorDialog->close();
    m_imageDialog->hide();
    if (controller != nullptr) {
        controller->StopTalk(controller->GetFocusWindow());
    }
    PlayAbstractWidget::slotWindowFocusChanged(iFocusIndex);
}

// Sets the tool buttons for the focused window in two steps: what the device supports decides
// which are visible, then the playing state and the account's rights decide which are enabled.
// Without a device, the device buttons are hidden or disabled and unchecked. It changes no stream,
// except that it mutes the window when the audio right is missing.
void PreviewWidget::updateFeatureButtons() {
    ZorvaWindowController* controller = windowController();
    const uint focus = controller != nullptr ? controller->GetFocusWindow() : kNoWindow;
    ZorvaPlayInfo info{};
    if (controller != nullptr && focus < kNoWindow) {
        // If this call fails, info stays zeroed, and state 0 is not kStatusPlaying, so the tools
        // below end up disabled.
        controller->GetWindowStatus(focus, &info, false);
    }
    updateTourButton();
    const bool hasDevice =
        controller != nullptr && focus < kNoWindow && controller->IsWindowAssigned(focus);
    if (!hasDevice) {
        btnImage->setEnabled(false);
        btnImage->setChecked(false);
        for (QAbstractButton* button : std::initializer_list<QAbstractButton*>{
                 btnMute, btnVoiceCallHalfDuplex, btnVoiceCallFullDuplex, btnMotorControl,
                 btnFishEyeControl, btnCruise}) {
            button->hide();
            button->setChecked(false);
        }
        btnScreenShot->setEnabled(false);
        btnRecord->setEnabled(false);
        btnRecord->setChecked(false);
        return;
    }
    btnImage->setVisible(controller->IsWindowZoomSupported(focus));
    btnMute->setVisible(controller->HasWindowSpeaker(focus));
    const bool talk = controller->IsWindowTwoWayAudioSupported(focus);
    const bool fullDuplex = controller->IsWindowFullDuplexTalkSupported(focus);
    // A device that can talk shows exactly one of the two buttons, and one that cannot shows
    // neither.
    btnVoiceCallHalfDuplex->setVisible(talk && !fullDuplex);
    btnVoiceCallFullDuplex->setVisible(talk && fullDuplex);
    btnMotorControl->setVisible(controller->IsWindowMotorControllable(focus) ||
                                controller->IsWindowPtzSupported(focus));
    btnFishEyeControl->hide();
    btnCruise->hide();
    btnRecord->setChecked(info.outputState == 1);

    const bool restricted = ZorvaAppHasAnyClientPermission(appContext()) != 0;
    const bool screenshot = hasRight(restricted, "screenshot");
    const bool record = hasRight(restricted, "videoRecord");
    const bool audio = hasRight(restricted, "audioVoice");
    const bool major = hasRight(restricted, "majorStream");
    const bool minor = hasRight(restricted, "minorStream");

    const bool playing = info.state == kStatusPlaying;
    btnMute->setEnabled(playing && audio);
    // Without the audio right the button shows the muted picture, whatever volume the window
    // reports.
    const bool silent = !audio || info.volume == 0;
    btnMute->setStyleSheet(buttonStyle(btnMute->objectName(),
                                       silent ? QStringLiteral("mute") : QStringLiteral("volume"),
                                       "QPushButton"));
    btnMute->setProperty("muted", silent);
    // Disabling the button alone would leave the sound on, so the volume itself is set to 0 at
    // each refresh.
    if (!audio) {
        controller->SetWindowVolume(focus, 0);
    }
    btnScreenShot->setEnabled(playing && screenshot);
    btnRecord->setEnabled(playing && record);
    btnVoiceCallHalfDuplex->setEnabled(playing && audio);
    btnVoiceCallFullDuplex->setEnabled(playing && audio);
    btnMotorControl->setEnabled(playing);
    btnFishEyeControl->setEnabled(playing);
    btnImage->setEnabled(playing);
    // Only an account with both rights can choose the stream. With one right the box is fixed to
    // that stream, and with none it keeps its state and is disabled. setChecked does not emit
    // clicked, so these lines change the picture of the box and not the stream.
    if (major && minor) {
        checkBoxQualitySelect->setEnabled(true);
    } else if (major) {
        checkBoxQualitySelect->setChecked(true);
        checkBoxQualitySelect->setEnabled(false);
    } else if (minor) {
        checkBoxQualitySelect->setChecked(false);
        checkBoxQualitySelect->setEnabled(false);
    } else {
        checkBoxQualitySelect->setEnabled(false);
    }
}

// ---- the device tools (their actions are the tool bar's) --------------------------------------

void PreviewWidget::slotMicrophoneStatus(uint uiWindowIndex, bool bFullDuplex, int iStatus,
                                         int iFinishReason, int iFinishErrorCode) {
    PlayAbstractWidget::slotMicrophoneStatus(uiWindowIndex, bFullDuplex, iStatus, iFinishReason,
                                             iFinishErrorCode);
    ZorvaWindowController* controller = windowController();
    VideoCellWidget* cell = m_videoPage->cell(static_cast<int>(uiWindowIndex));
    if (controller == nullptr || cell == nullptr) {
        return;
    }
    // Connecting, connected and unknown states return from inside the switch. Failed, ended and
    // stopped leave it and reach the clean-up below, so a new state that ends the call must use
    // break and not return.
    switch (iStatus) {
        case kTalkConnecting:
            if (!bFullDuplex && m_voiceDialog != nullptr) {
                m_voiceDialog->setTip(ZorvaStringConstant::tr("ZORVAAPP_VOICECALL_LOADING"));
            }
            cell->setTalkStatus(kTalkShowIcons, bFullDuplex, 0);
            return;
        case kTalkConnected:
            // A call without a capture device would send nothing: end it.
            if (!controller->IsCaptureOpen()) {
                showToast(ZorvaStringConstant::tr("ZORVAAPP_VOICECALL_NO_MICROPHONE"));
                controller->StopTalk(uiWindowIndex);
                return;
            }
            // A full-duplex call starts sending at once. A half-duplex call waits for the popup's
            // button, which reaches slotToggleSpeech.
            if (bFullDuplex) {
                controller->StartTalkOnWindow(focusedWindow());
            } else if (m_voiceDialog != nullptr) {
                m_voiceDialog->setTip(ZorvaStringConstant::tr("ZORVAAPP_VOICECALL_HOLD_TO_TALK"));
            }
            cell->setTalkStatus(kTalkShowLevel, bFullDuplex, 0);
            return;
        case kTalkFailed: {
            ZorvaWindowResultText result;
            ZorvaWindowController::GetFinishReasonText(iFinishReason, iFinishErrorCode, &result);
            showToast(QString::fromUtf8(result.text));
            break;
        }
        case kTalkEnded:
        case kTalkStopped:
            break;
        default:
            return;
    }
    if (m_voiceDialog != nullptr && m_voiceDialog->isVisible()) {
        // Closing runs eventFilter, which sets m_voiceDialog to null, unchecks the half-duplex
        // button and stops the talk. The pointer must therefore not be used after this line, and
        // only the full-duplex button is left to uncheck.
        m_voiceDialog->close();
    }
    btnVoiceCallFullDuplex->setChecked(false);
    cell->setTalkStatus(kTalkHidden, bFullDuplex, 0);
}

void PreviewWidget::slotMicrophoneVolumeStatus(uint uiWindowIndex, int iRecordVolume,
                                               bool bFullDuplex) {
    PlayAbstractWidget::slotMicrophoneVolumeStatus(uiWindowIndex, iRecordVolume, bFullDuplex);
    // The popup exists only during a half-duplex call, while the cell shows the level for both
    // kinds.
    if (m_voiceDialog != nullptr) {
        m_voiceDialog->setVolume(iRecordVolume);
    }
    if (VideoCellWidget* cell = m_videoPage->cell(static_cast<int>(uiWindowIndex))) {
        cell->setTalkStatus(kTalkShowLevel, bFullDuplex, iRecordVolume);
    }
}

// Snapshots come back here whoever asked for them, and the extra value tells them apart: the tool
// button passes 0 and slotDoPresetSnapShot passes kPresetSnapshot. A preset's picture goes to the
// motor dialog and gets no result message.
void PreviewWidget::slotSnapshotStatus(uint uiWindowIndex, int iStatus, int iFinishReason,
                                       qlonglong llSnapshotExtraInfo, QString strSnapShotUrl) {
    PlayAbstractWidget::slotSnapshotStatus(uiWindowIndex, iStatus, iFinishReason,
                                           llSnapshotExtraInfo, strSnapShotUrl);
    if (llSnapshotExtraInfo == kPresetSnapshot) {
        // The converted path is a temporary that ends with this statement, so the pointer is valid
        // only during the call.
        m_motorDialog->showAddPresetPopup(strSnapShotUrl.toLocal8Bit().constData());
        return;
    }
    showSnapshotResult(toolBarCorner(), strSnapShotUrl);
}

void PreviewWidget::slotRecordStatus(uint uiWindowIndex, int iStatus, int iFinishReason,
                                     QString strRecordUrl) {
    PlayAbstractWidget::slotRecordStatus(uiWindowIndex, iStatus, iFinishReason, strRecordUrl);
    const int window = static_cast<int>(uiWindowIndex);
    // Of the states other than ended, only kRecordRunning counts as recording. The cell's mark and
    // the button are set from the same test and so agree.
    if (iStatus != kRecordEnded) {
        const bool recording = iStatus == kRecordRunning;
        m_videoPage->setCellRecording(window, recording);
        btnRecord->setChecked(recording);
        return;
    }
    showRecordEnd(iFinishReason, toolBarCorner(), strRecordUrl);
    m_videoPage->setCellRecording(window, false);
    btnRecord->setChecked(false);
}

void PreviewWidget::slotRecordDuration(uint uiWindowIndex, qlonglong llRecordDuration) {
    PlayAbstractWidget::slotRecordDuration(uiWindowIndex, llRecordDuration);
    m_videoPage->setCellRecordDuration(static_cast<int>(uiWindowIndex), llRecordDuration);
}

// Changes the button's picture straight away, without waiting for the next updateFeatureButtons.
// Both places choose between the same two images, so a change to one belongs in the other too.
void PreviewWidget::slotVolumeChanged(int volume) {
    btnMute->setStyleSheet(buttonStyle(
        btnMute->objectName(), volume != 0 ? QStringLiteral("volume") : QStringLiteral("mute"),
        "QPushButton"));
    btnMute->setProperty("muted", volume == 0);
    if (ZorvaWindowController* controller = windowController()) {
        controller->SetWindowVolume(focusedWindow(), volume);
    }
}

void PreviewWidget::slotDoPresetSnapShot() {
    if (ZorvaWindowController* controller = windowController()) {
        controller->TakeSnapshot(focusedWindow(), kPresetSnapshot, nullptr);
    }
}

void PreviewWidget::slotMotorStatusChanged(int iDirection, bool bIsMaximum) {
    if (VideoCellWidget* cell = m_videoPage->cell(m_videoPage->focusWindow())) {
        cell->showEdgeIcon(iDirection, bIsMaximum);
    }
}

// Starts and stops the sending of speech inside a running call. The call itself is opened by
// clickHalfDuplexTalk and ended when the popup closes.
void PreviewWidget::slotToggleSpeech(bool bStart) {
    ZorvaWindowController* controller = windowController();
    if (controller == nullptr) {
        return;
    }
    if (bStart) {
        controller->StartTalkOnWindow(focusedWindow());
    } else {
        controller->StopTalkOnWindow(focusedWindow());
    }
}

void PreviewWidget::slotFishEyeModeChanged() {}

void PreviewWidget::slotUpdateTimeLimit() {
    if (ZorvaWindowController* controller = windowController()) {
        controller->KeepWindowStreamAlive(focusedWindow());
    }
}

void PreviewWidget::slotSetScaleMode(int iRotateType) {
    ZorvaWindowController* controller = windowController();
    if (controller == nullptr) {
        return;
    }
    // Rotate types 0 and 1 keep the picture's own shape; the corridor views fill the window.
    const int mode = iRotateType == 0 || iRotateType == 1 ? 1 : 0;
    setWindowScaleMode(static_cast<int>(controller->GetFocusWindow()), mode, 0.0);
}

// ---- the tool bar's device tools ---------------------------------------------------------------

uint PreviewWidget::focusedWindow() const {
    // The wall gives a signed index. Casting a negative one to uint would make a huge number, so
    // values out of range become kNoWindow.
    const int focus = m_videoPage->focusWindow();
    return focus >= 0 && focus < kWindowCount ? static_cast<uint>(focus) : kNoWindow;
}

void PreviewWidget::clickDeviceTool(QObject* from) {
    ZorvaWindowController* controller = windowController();
    if (controller == nullptr) {
        return;
    }
    // A check box has already toggled when its click arrives, so isChecked() in the branches below
    // means the state the user wants, not the one before the click.
    const uint focus = focusedWindow();
    if (from == btnScreenShot) {
        controller->TakeSnapshot(focus, 0, nullptr);
    } else if (from == btnRecord) {
        if (!btnRecord->isChecked()) {
            controller->StopRecord(focus);
        } else if (controller->StartRecord(focus, nullptr) != 0) {
            // No recording began and no state will come to uncheck the button.
            btnRecord->setChecked(false);
        }
    } else if (from == btnZoom) {
        m_videoPage->setZoomMode(btnZoom->isChecked());
    } else if (from == checkBoxQualitySelect) {
        controller->SetWindowQuality(focus,
                                     checkBoxQualitySelect->isChecked() ? kMainStream : kSubStream);
        // Remembers that this stream was chosen by hand, so slotWindowExchange does not put the
        // default back.
        m_videoPage->setCellTag(static_cast<int>(focus), true);
    } else if (from == btnMute) {
        showVolumePopup();
    } else if (from == btnMotorControl) {
        clickMotorControl();
    } else if (from == btnImage) {
        clickImageSetting();
    } else if (from == btnVoiceCallHalfDuplex) {
        clickHalfDuplexTalk();
    } else if (from == btnVoiceCallFullDuplex) {
        clickFullDuplexTalk();
    }
}

void PreviewWidget::showVolumePopup() {
    ZorvaPlayInfo info{};
    // Uses the controller without a test, because clickDeviceTool has returned already if there is
    // none. The motor, image and talk helpers below rely on this too. A failed call leaves the
    // volume in the popup at 0.
    windowController()->GetWindowStatus(focusedWindow(), &info, false);
    const QPoint at = btnMute->mapToGlobal(QPoint(0, 0));
    m_volumeWidget->move(at.x() - kListGap, at.y() - m_volumeWidget->height() - kListGap);
    m_volumeWidget->setVolume(info.volume);
    m_volumeWidget->showAndActivate();
}

void PreviewWidget::clickMotorControl() {
    if (m_motorDialog->isVisible()) {
        m_motorDialog->hide();
        return;
    }
    ZorvaWindowController* controller = windowController();
    const uint focus = focusedWindow();
    // The panel is chosen before the dialog is placed, because the place is worked out from the
    // dialog's size. It is shown last, once it has moved clear of the voice popup.
    m_motorDialog->resetPanelLayout();
    if (controller->IsWindowPresetSupported(focus)) {
        m_motorDialog->showPresetPanel();
    } else {
        m_motorDialog->showCompactPanel();
    }
    placeAboveButton(m_motorDialog, btnMotorControl);
    movePopupsApart(m_motorDialog, m_voiceDialog);
    const char* id = controller->GetWindowDeviceID(focus);
    m_motorDialog->showForDevice(id != nullptr ? id : "");
}

void PreviewWidget::clickImageSetting() {
    if (!m_imageDialog->isHidden()) {
        m_imageDialog->hide();
        return;
    }
    const char* id = windowController()->GetWindowDeviceID(focusedWindow());
    m_imageDialog->setDeviceId(id != nullptr ? QString::fromUtf8(id) : QString());
    // Shown first and placed afterwards, so that placeAboveButton measures the window as it
    // appears on the screen.
    m_imageDialog->show();
    placeAboveButton(m_imageDialog, btnImage);
}

// Also tells the user when there is no capture device, so a caller only has to uncheck its button.
bool PreviewWidget::microphoneReady() {
    if (KXDirectSoundIn::IsCaptureDeviceAvailable() != 0) {
        return true;
    }
    showToast(ZorvaStringConstant::tr("ZORVAAPP_VOICECALL_NO_MICROPHONE"));
    return false;
}

void PreviewWidget::clickHalfDuplexTalk() {
    if (!btnVoiceCallHalfDuplex->isChecked()) {
        // The event filter ends the call once the popup has closed.
        if (m_voiceDialog != nullptr) {
            m_voiceDialog->close();
        }
        return;
    }
    if (!microphoneReady()) {
        btnVoiceCallHalfDuplex->setChecked(false);
        return;
    }
    // Closing destroys the popup and eventFilter clears the pointer, so each call gets a new one.
    // The filter is installed before the popup can be shown, so no closing is missed.
    if (m_voiceDialog == nullptr) {
        m_voiceDialog = new PreviewVoiceCallDialog(m_videoPage);
        m_voiceDialog->installEventFilter(this);
        connect(m_voiceDialog, &PreviewVoiceCallDialog::signalToggleSpeech, this,
                &PreviewWidget::slotToggleSpeech);
    }
    placeAboveButton(m_voiceDialog, btnVoiceCallHalfDuplex);
    // The popup to be opened is moved while it is still hidden: the first call takes it away from
    // an open motor dialog, the second compares it with the fish-eye dialog.
    movePopupsApart(m_motorDialog, m_voiceDialog);
    movePopupsApart(m_voiceDialog, m_fishEyeDialog);
    m_voiceDialog->show();
    // The call starts after the popup exists, so that the connection states arriving in
    // slotMicrophoneStatus have a tip line to write to.
    windowController()->StartTalk(focusedWindow(), nullptr);
}

void PreviewWidget::clickFullDuplexTalk() {
    ZorvaWindowController* controller = windowController();
    // There is no popup for a full-duplex call, so the button itself starts and ends it.
    if (!btnVoiceCallFullDuplex->isChecked()) {
        controller->StopTalk(focusedWindow());
        return;
    }
    if (!microphoneReady()) {
        btnVoiceCallFullDuplex->setChecked(false);
        return;
    }
    controller->StartTalk(focusedWindow(), nullptr);
}

// The top right corner of the tool bar in screen coordinates, where the results of snapshots and
// recordings are shown.
QPoint PreviewWidget::toolBarCorner() const {
    return controlMenuWidget->mapToGlobal(QPoint(controlMenuWidget->width(), 0));
}

void PreviewWidget::placeAboveButton(QWidget* popup, QWidget* button) {
    const QSize frame = popup->frameGeometry().size();
    popup->move(listPopupPosition(button->mapToGlobal(QPoint(0, 0)), button->size(), frame));
}

// Leaves a visible popup where it is and moves the other one beside it with the bottoms lined up.
// If both are visible, the first one stays. With the first at (100, 300), 200 wide and 400 high, a
// second one 186 high goes to x 299 and y 699 - 186 = 513. A hidden popup counts as well, as it is
// about to be shown.
void PreviewWidget::movePopupsApart(QWidget* first, QWidget* second) {
    const bool firstShown = first != nullptr && first->isVisible();
    const bool secondShown = second != nullptr && second->isVisible();
    if (!firstShown && !secondShown) {
        return;
    }
    // A popup that does not exist has no place to overlap.
    if (first == nullptr || second == nullptr ||
        !first->frameGeometry().intersects(second->frameGeometry())) {
        return;
    }
    const QRect a = first->frameGeometry();
    const QRect b = second->frameGeometry();
    if (firstShown) {
        second->move(a.right(), a.bottom() - b.height());
    } else {
        first->move(b.left() - a.width(), b.bottom() - a.height());
    }
}

// ---- full screen -----------------------------------------------------------------------------

void PreviewWidget::enterPageFullScreen() {
    m_videoPage->enterFullScreen();
    setMouseTracking(true);
    // Moves without a pressed button are reported only while tracking is on, and fullScreenFilter
    // needs them to bring the tool bar back.
    m_videoPage->setMouseTrackingEnabled(true);
    // Makes the bar a window of its own over the wall. Changing the flags hides a widget, which is
    // why show() follows further down.
    controlMenuWidget->setWindowFlags(Qt::Tool | Qt::FramelessWindowHint);
    // X11 window managers stack a full-screen window over the tool windows of other top-levels:
    // the bar belongs to the full-screen wall so that it stays above it.
    controlMenuWidget->winId();
    if (QWindow* bar = controlMenuWidget->windowHandle()) {
        bar->setTransientParent(m_videoPage->windowHandle());
    }
    // winId() marked the bar native; unmarked, leaving full screen ends its top-level window
    // instead of moving that window into the page. A window manager still taking in the bar
    // shown a moment before would otherwise frame it after the move and keep it on the screen
    // as a window of its own.
    controlMenuWidget->setAttribute(Qt::WA_NativeWindow, false);
    QScreen* screen =
        QGuiApplication::screenAt(m_videoPage->mapToGlobal(m_videoPage->rect().center()));
    if (screen == nullptr) {
        screen = QGuiApplication::primaryScreen();
    }
    if (screen != nullptr) {
        controlMenuWidget->setGeometry(
            fullScreenBarGeometry(screen->geometry(), controlMenuWidget->height()));
    }
    controlMenuWidget->show();
    controlMenuWidget->raise();
    // The popups go above the bar that has just been raised, or it could cover them.
    m_motorDialog->raise();
    m_fishEyeDialog->raise();
    if (m_voiceDialog != nullptr) {
        m_voiceDialog->raise();
    }
    m_toolBarHideTimer->start(kToolBarHideMs);
}

void PreviewWidget::exitPageFullScreen() {
    m_videoPage->exitFullScreen();
    // Qt::SubWindow is not a type of top-level window, so the bar becomes a child of the page
    // again and the grid gives it its place back. The change hides it, and showNormal() brings it
    // back.
    controlMenuWidget->setWindowFlags(Qt::SubWindow);
    controlMenuWidget->showNormal();
    // Both lists are windows of their own, placed above the bar where it was in full screen; they
    // would stay there otherwise.
    m_layoutList->hide();
    m_pageList->hide();
    // If the timer ran on, slotTimeOver would hide the tool bar on the normal page.
    m_toolBarHideTimer->stop();
    setMouseTracking(false);
    m_videoPage->setMouseTrackingEnabled(false);
}

void PreviewWidget::slotTimeOver() {
    controlMenuWidget->hide();
    // The timer is not single-shot and would go on firing every kToolBarHideMs.
    m_toolBarHideTimer->stop();
}

// Returns whether the event was dealt with here, and consumed then holds what eventFilter has to
// return. Escape leaves full screen. A move over the lowest strip, as high as the tool bar, shows
// the bar and stops the countdown: on a wall 1080 high with a bar of 48, that is below y 1032. A
// move elsewhere starts the countdown again, so the bar goes away kToolBarHideMs after the last
// one.
bool PreviewWidget::fullScreenFilter(QObject* watched, QEvent* event, bool* consumed) {
    *consumed = false;
    if (event->type() == QEvent::KeyPress &&
        static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
        exitPageFullScreen();
        *consumed = true;
        return true;
    }
    if (watched == m_videoPage && event->type() == QEvent::MouseMove) {
        const auto* move = static_cast<QMouseEvent*>(event);
        if (move->pos().y() > m_videoPage->height() - controlMenuWidget->height()) {
            controlMenuWidget->show();
            controlMenuWidget->raise();
            m_toolBarHideTimer->stop();
            *consumed = true;
        } else {
            m_toolBarHideTimer->start(kToolBarHideMs);
        }
        return true;
    }
    return false;
}

bool PreviewWidget::eventFilter(QObject* watched, QEvent* event) {
    const QEvent::Type type = event->type();
    // hide() sends Hide alone, while close() sends Close and then Hide, so a branch below can run
    // twice for one closing and must bear that.
    const bool hideOrClose = type == QEvent::Hide || type == QEvent::Close;
    // The branches are tried from the top and the first match wins. Tour mode comes before plain
    // full screen, so during a tour Escape and mouse moves on the wall go to tourFilter and not to
    // fullScreenFilter.
    if (watched == m_tourControl && !m_videoPage->isFullScreen() &&
        (type == QEvent::MouseButtonPress || type == QEvent::MouseButtonRelease)) {
        dragByTourBar(watched, event);
        return false;
    }
    // The tour's bar is a separate window and does not follow the main window by itself. showEvent
    // installs the filter on that window.
    if (watched == window() && watched != this && type == QEvent::Move && m_tourMode) {
        placeTourRoundControlBar();
        return false;
    }
    if ((watched == m_videoPage || watched == m_tourControl) && m_tourMode) {
        bool consumed = false;
        if (tourFilter(watched, event, &consumed)) {
            return consumed;
        }
    }
    if ((watched == m_videoPage || watched == controlMenuWidget) && m_videoPage->isFullScreen() &&
        !m_tourMode) {
        bool consumed = false;
        if (fullScreenFilter(watched, event, &consumed)) {
            return consumed;
        }
        return PlayAbstractWidget::eventFilter(watched, event);
    }
    // Returning true keeps the event from the dialog itself, so a hideEvent or closeEvent handler
    // of its own would not run.
    if (watched == m_motorDialog && hideOrClose) {
        btnMotorControl->setChecked(false);
        return true;
    }
    if (m_voiceDialog != nullptr && watched == m_voiceDialog && hideOrClose) {
        // Cleared first, because the popup deletes itself after closing. The Hide that follows a
        // Close then no longer matches this branch, and the talk is stopped once.
        m_voiceDialog = nullptr;
        btnVoiceCallHalfDuplex->setChecked(false);
        if (ZorvaWindowController* controller = windowController()) {
            controller->StopTalk(controller->GetFocusWindow());
        }
        return true;
    }
    if (watched == m_fishEyeDialog && hideOrClose) {
        btnFishEyeControl->setChecked(false);
        m_videoPage->setFishEyeMode(false);
        return true;
    }
    if (watched == m_tourRateWidget && hideOrClose) {
        btnTourRoundTime->setChecked(false);
        // The filter runs before the popup's own hideEvent, which is no problem, as value() reads
        // the slider and that is within 30 to 300 already. A leftover "12" in the field gives 30 *
        // 1000 = 30000 ms.
        m_tourInterval = m_tourRateWidget->value() * 1000;
        // Unlike the dialogs above and below, the popup must still get this event: its hideEvent
        // puts the number field in order.
        return false;
    }
    if (watched == m_layoutList) {
        if (type == QEvent::Show) {
            btnCellIndicator->setChecked(true);
        } else if (type == QEvent::Hide) {
            btnCellIndicator->setChecked(false);
        }
        return PlayAbstractWidget::eventFilter(watched, event);
    }
    if (watched == m_imageDialog && hideOrClose) {
        btnImage->setChecked(false);
        return true;
    }
    return PlayAbstractWidget::eventFilter(watched, event);
}

// ---- keyboard PTZ ----------------------------------------------------------------------------

void PreviewWidget::keyPressEvent(QKeyEvent* event) {
    // While the motor dialog is open, the direction keys turn the camera. m_keyboardPtz decides
    // from the key and its auto-repeat whether a command is due. A direction key is swallowed even
    // when nothing is sent, so that repeats do not reach the base as ordinary keys.
    if (!m_motorDialog->isHidden()) {
        const PreviewKeyboardPtz::Command command =
            m_keyboardPtz.press(event->key(), event->isAutoRepeat());
        if (command.send) {
            m_motorDialog->turnToDirection(command.direction, command.continuous);
        }
        if (PreviewKeyboardPtz::directionOf(event->key()) >= 0) {
            return;
        }
    }
    PlayAbstractWidget::keyPressEvent(event);
}

// The counterpart of keyPressEvent, with the same test on the dialog: releases go through
// m_keyboardPtz as well, which decides whether a command follows.
void PreviewWidget::keyReleaseEvent(QKeyEvent* event) {
    if (!m_motorDialog->isHidden()) {
        const PreviewKeyboardPtz::Command command =
            m_keyboardPtz.release(event->key(), event->isAutoRepeat());
        if (command.send) {
            m_motorDialog->turnToDirection(command.direction, command.continuous);
        }
        if (PreviewKeyboardPtz::directionOf(event->key()) >= 0) {
            return;
        }
    }
    PlayAbstractWidget::keyReleaseEvent(event);
}

// ---- service status and account events -------------------------------------------------------

void PreviewWidget::slotGetProjectServiceStatus(int available, int isOwner) {
    // inputBlocked() reads this flag, so the tree and the tool buttons are blocked or freed from
    // here on in a cloud sign-in. The stack shows the wall or the warning page accordingly, and
    // the running play limit timers are stopped in both cases.
    m_serviceAvailable = available != 0;
    videoAreaStackedWidget->setCurrentIndex(m_serviceAvailable ? kVideoPageIndex
                                                               : kWarningPageIndex);
    insufficientBalanceWarningPage->setAdminView(isOwner != 0);
    deviceTreeWidget->setTreeEnabled(m_serviceAvailable);
    stopAllPlayLimitTimers();
}

// Asks for the service status after the devices have loaded, in a cloud sign-in with a current
// project. The answer comes later, through signalGetProjectServiceStatus, to
// slotGetProjectServiceStatus.
void PreviewWidget::slotRegionListLoaded(bool bSuccess) {
    if (!bSuccess || !isCloudLogin()) {
        return;
    }
    QString projectId;
    if (!InsufficientBalanceWarningWidget::currentProjectId(&projectId)) {
        return;
    }
    ZorvaAppGlobals::instance()->deviceManager()->reqProjectServiceStatus(projectId);
}

void PreviewWidget::slotBroadcastEventHandler(int iID, int iParam0, int iParam1,
                                              long long llParam) {
    (void)iParam1;
    (void)llParam;
    // The slot receives other IDs too; only those with the broadcast prefix carry an account event
    // in iParam0.
    if (KXWIdGetPrefix(iID) != kBroadcastPrefix) {
        return;
    }
    switch (iParam0) {
        case kEventSignInExpired:
        case kEventClientLimit:
        case kEventOutsideSignInTime:
        case kEventPermissionsUpdated:
            if (ZorvaWindowController* controller = windowController()) {
                // The four events share one result: the players stop, but the page itself closes
                // no window and changes no layout.
                controller->StopAllPlayers();
            }
            break;
        default:
            break;
    }
}

// ---- visibility ------------------------------------------------------------------------------

void PreviewWidget::stopAllRetryTimers() {
    for (QTimer* timer : m_retryTimers) {
        timer->stop();
    }
}

void PreviewWidget::stopAllPlayLimitTimers() {
    for (int w = 0; w < kWindowCount; ++w) {
        // The base may have no timer for a window, so the pointer is tested.
        if (QTimer* timer = playLimitTimer(w)) {
            timer->stop();
        }
    }
}

// The filter on the main window is renewed at each showing, since the page may sit in another
// window by then. Installing it twice does no harm: Qt keeps one entry per filter object.
void PreviewWidget::showEvent(QShowEvent* event) {
    if (QWidget* top = window(); top != this) {
        top->installEventFilter(this);
    }
    PlayAbstractWidget::showEvent(event);
    // During a tour the saved layout is left alone, as restoring it would replace the page the
    // tour is showing. Only the bar is put in place again.
    if (!m_tourMode) {
        restoreLayout();
        updateFeatureButtons();
    } else {
        placeTourRoundControlBar();
    }
}

// Undoes what showEvent installed and stops the retry and play limit timers, so that no window is
// reopened while the page is out of sight. The base runs before the timers are stopped.
void PreviewWidget::hideEvent(QHideEvent* event) {
    if (QWidget* top = window(); top != this) {
        top->removeEventFilter(this);
    }
    PlayAbstractWidget::hideEvent(event);
    btnCruise->setChecked(false);
    stopAllRetryTimers();
    stopAllPlayLimitTimers();
}

void PreviewWidget::resizeEvent(QResizeEvent* event) {
    PlayAbstractWidget::resizeEvent(event);
    // The tour's bar lies in a window outside the page's layout, so a change of size has to place
    // it by hand.
    if (m_tourMode) {
        placeTourRoundControlBar();
    }
}
