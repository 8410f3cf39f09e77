// The core's headers come before Qt's: Qt's `slots` macro renames a field of the comm engine.
#include "comm/device/kxwipcrecords.h"
#include "core/app/zorvaapp.h"
#include "core/store/zorvadevicelistcontext.h"
#include "records/ipcdevice.h"
#include "util/base/kxwclock.h"

#include "ui/preview/previewmotorcontroldialog.h"

#include <QCheckBox>
#include <QFocusEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QMouseEvent>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QStackedWidget>
#include <QVBoxLayout>

#include <cstring>
#include <vector>

#include "ui/account/zorvastringconstant.h"
#include "ui/app/zorvaappglobals.h"
#include "ui/kit/kxjoystickwidget.h"
#include "ui/kit/kxptztourlistitemwidget.h"
#include "ui/kit/kxtitlestyledialog.h"
#include "ui/preview/previewparksettingwidget.h"
#include "ui/preview/previewpopupwindowwithsharpcorner.h"
#include "ui/preview/previewpresetpointlistitemwidget.h"
#include "ui/preview/previewtourmanagewidget.h"
#include "ui/videowall/zorvawindowcontroller.h"

namespace {

// No window of the wall shows the device.
constexpr unsigned kNoWindow = 64;
// ZorvaAppGetPresetImagePath writes up to this many bytes.
constexpr int kPicturePathSize = 512;
// The schema check writes its message into this many bytes.
constexpr int kCheckTextSize = 512;
// Rows of the two lists and the popup's offset below a row.
constexpr int kPresetRowHeight = 40;
constexpr int kTourRowHeight = 56;

// One sheet for push buttons and check boxes alike. It is set on single widgets, so the type
// selectors reach the widget it is set on and nothing beside it.
const QString kTextButtonStyle = QStringLiteral(
    "QPushButton,QCheckBox{font-size:12px;color:#333333;border:1px solid #CCCCCC;"
    "background:#FFFFFF;}"
    "QPushButton:hover,QCheckBox:hover{color:#0CAEFF;border-color:#0CAEFF;}"
    "QPushButton:pressed,QCheckBox:pressed{color:#BFBFBF;border-color:#BFBFBF;}");
// Makes a radio button look like a tab: the round indicator shrinks to nothing and the checked one
// is marked by an underline. It is appended to the status bar frame's sheet and reaches both tab
// buttons from there.
const QString kTabStyle = QStringLiteral(
    "QRadioButton{font-size:12px;color:#666666;background:transparent;}"
    "QRadioButton::indicator{width:0px;height:0px;}"
    "QRadioButton:checked{color:#333333;border-bottom:2px solid #008AFF;}");
const QString kScrollBarStyle = QStringLiteral(
    "QScrollBar:vertical{width:9px;background:transparent;}"
    "QScrollBar::handle:vertical{background:#CCCCCC;border-radius:4px;min-height:20px;}"
    "QScrollBar::add-line,QScrollBar::sub-line{height:0px;}");

// Builds the sheet of a borderless icon button from three image paths. All three go in through one
// arg() call, so a path that itself contains something like "%2" is not substituted a second time.
QString iconButtonStyle(const QString& normal, const QString& hover, const QString& pressed) {
    return QStringLiteral(
               "QPushButton{border:none;background:transparent;image:url(%1);}"
               "QPushButton:hover{image:url(%2);}"
               "QPushButton:pressed{image:url(%3);}")
        .arg(normal, hover, pressed);
}

// Sets the object name and hands the same pointer back, so a widget can be made and named in one
// expression. The names are more than labels: selectors such as #motorPanelWidget and #widgetPark
// match on them, so renaming a widget here means changing its sheet too.
template <typename T>
T* named(T* made, const char* name) {
    made->setObjectName(QLatin1String(name));
    return made;
}

// Reads a fixed-size character field that may have no terminator. strnlen stops at the field's
// size, so a name that fills all of a 32-byte array gives 32 bytes and the read never runs past
// it; a shorter name ends at its zero byte.
QString utf8Text(const char* text, size_t size) {
    return QString::fromUtf8(text, static_cast<int>(strnlen(text, size)));
}

// The anchor's own position in its parent, mapped to global coordinates through the anchor.
QPoint anchorPoint(const QWidget* anchor) {
    return anchor->mapToGlobal(anchor->pos());
}

}  // namespace

// The form comes first, because every later step uses its widgets, and the popup must exist before
// its signals are connected. m_tick is the clock behind the key-repeat limit; it starts as the
// system tick count, and tickNow() uses the same count when the function is empty.
PreviewMotorControlDialog::PreviewMotorControlDialog(QWidget* parent)
    : KXBaseDialog(parent),
      m_controller(ZorvaAppGlobals::instance()->previewController()),
      m_tick([] { return static_cast<int64_t>(KXWGetTickCount()); }) {
    buildForm();
    initLoadingMovie(QStringLiteral(":/ZorvaUtility/Resources/Loading.gif"));
    // A tool window stays above its parent. It has no system frame, which is why the title bar and
    // the close button are drawn by the form and mousePressEvent does the dragging.
    setWindowFlags(Qt::Tool | Qt::FramelessWindowHint);
    // The arrow keys turn the camera in keyPressEvent. A list that took the focus would use them
    // to move its selection, so it refuses focus, and a click that no child claims gives the focus
    // to the dialog.
    presetPointListWidget->setFocusPolicy(Qt::NoFocus);
    setFocusPolicy(Qt::ClickFocus);
    createPopupWindow();
    stackedWidgetList->setCurrentIndex(kPresetListPage);
    btnPresetPage->setChecked(true);

    connect(btnMotorClose, &QPushButton::clicked, this, &QWidget::close);
    connect(joyStickWidget, &KXJoyStickWidget::signalTurnToDirection, this,
            &PreviewMotorControlDialog::slotMotorTurnToDirection);
    connect(btnPresetPointAdd, &QPushButton::clicked, this,
            &PreviewMotorControlDialog::slotEmitSignalPresetSnapShot);
    // Through the text form: the slot's defaults fill both flags, and the popup tells the reset
    // button by the sender.
    connect(btnMotorReset, SIGNAL(clicked()), this, SLOT(slotShowPopupWindow()));
    connect(presetPointListWidget, &QListWidget::itemClicked, this,
            &PreviewMotorControlDialog::slotGotoPresetPoint);
    connect(btnRefresh, &QPushButton::clicked, this, &PreviewMotorControlDialog::slotRefresh);
    // Both tabs share one slot, which tells them apart by sender(). The clicked signal comes from
    // the user only, so the setChecked calls elsewhere in this class do not run it.
    connect(btnPresetPage, &QRadioButton::clicked, this,
            &PreviewMotorControlDialog::slotButtonClick);
    connect(btnTourPage, &QRadioButton::clicked, this, &PreviewMotorControlDialog::slotButtonClick);
    connect(btnAddTour, &QPushButton::clicked, this, &PreviewMotorControlDialog::slotAddTour);
    connect(btnParkSetting, &QPushButton::clicked, this,
            &PreviewMotorControlDialog::slotSetParkConfig);
    connect(checkBoxPark, &QCheckBox::clicked, this, &PreviewMotorControlDialog::slotEnablePark);
    connect(m_popup, &PreviewPopupWindowWithSharpCorner::signalDeletePresetPoint, this,
            &PreviewMotorControlDialog::slotDeletePresetPoint);
    connect(m_popup, &PreviewPopupWindowWithSharpCorner::signalManualCalibrate, this,
            &PreviewMotorControlDialog::slotManualCalibrate);
    connect(m_popup, &PreviewPopupWindowWithSharpCorner::signalAddPresetPoint, this,
            &PreviewMotorControlDialog::slotAddPresetPoint);
    connect(m_popup, &PreviewPopupWindowWithSharpCorner::signalDeleteTour, this,
            &PreviewMotorControlDialog::slotDeleteTour);
}

// The child widgets are deleted by the base destructors, after this class's own part is gone.
// Cutting their connections here, while the object is still whole, keeps a signal sent during that
// teardown from calling a slot that no longer exists.
PreviewMotorControlDialog::~PreviewMotorControlDialog() {
    // The rows go with the lists; none of their signals may reach this object any more.
    for (QObject* part : findChildren<QObject*>()) {
        part->disconnect(this);
    }
}

// Places nearly everything by fixed coordinates that must add up. The title bar takes 32 pixels
// and the panel 524, together the full height of 556. Inside the panel the preset area starts at
// 208 and is 316 high, which again ends at 524. The show and layout methods move the same parts by
// hand, so a changed height has to be followed there.
void PreviewMotorControlDialog::buildForm() {
    setObjectName(QStringLiteral("PreviewMotorControlDialog"));
    setWindowTitle(QStringLiteral("KXMotorControlDialog"));
    // These limits hold only until a layout method runs: setFixedSize replaces both the minimum
    // and the maximum. That is how the compact layout can go down to 160 although 208 is the
    // minimum here.
    setMinimumSize(200, 208);
    setMaximumSize(200, 556);
    resize(200, 556);
    setSizeGripEnabled(false);
    setStyleSheet(QStringLiteral(
        "#PreviewMotorControlDialog{background:#FFFFFF;}"
        "QWidget{outline:none;}"
        "#motorPanelWidget{border:1px solid #CCCCCC;background:#FFFFFF;}"
        "#motorTitleFrame{border:1px solid #CCCCCC;border-bottom:none;background:#FFFFFF;}"));

    motorTitleFrame = named(new QFrame(this), "motorTitleFrame");
    motorTitleFrame->setGeometry(0, 0, 200, 32);
    labelMotorTitle = named(new QLabel(QStringLiteral("云台"), motorTitleFrame), "labelMotorTitle");
    labelMotorTitle->setGeometry(8, 8, 61, 16);
    labelMotorTitle->setStyleSheet(QStringLiteral("color:#333333;font-size:12px;border:none;"));
    btnRefresh = named(new QPushButton(motorTitleFrame), "btnRefresh");
    btnRefresh->setGeometry(150, 8, 16, 16);
    btnRefresh->setCursor(Qt::PointingHandCursor);
    btnRefresh->setStyleSheet(
        iconButtonStyle(QStringLiteral(":/ZorvaUtility/Resources/Common/refresh_nor.png"),
                        QStringLiteral(":/ZorvaUtility/Resources/Common/refresh_hover.png"),
                        QStringLiteral(":/ZorvaUtility/Resources/Common/refresh_dis.png")));
    btnMotorClose = named(new QPushButton(motorTitleFrame), "btnMotorClose");
    btnMotorClose->setGeometry(174, 8, 16, 16);
    btnMotorClose->setCursor(Qt::PointingHandCursor);
    btnMotorClose->setStyleSheet(
        iconButtonStyle(QStringLiteral(":/ZorvaUtility/Resources/statusbar_close_normal.png"),
                        QStringLiteral(":/ZorvaUtility/Resources/statusbar_close_hover.png"),
                        QStringLiteral(":/ZorvaUtility/Resources/statusbar_close_press.png")));

    motorPanelWidget = named(new QWidget(this), "motorPanelWidget");
    // Has the style sheet's border and background painted on a plain QWidget.
    motorPanelWidget->setAttribute(Qt::WA_StyledBackground);
    motorPanelWidget->setGeometry(0, 32, 200, 524);
    joyStickPanelFrame = named(new QFrame(motorPanelWidget), "joyStickPanelFrame");
    joyStickPanelFrame->setGeometry(5, 5, 190, 191);
    auto* padArea = named(new QWidget(joyStickPanelFrame), "joyStickArea");
    padArea->setGeometry(10, 0, 168, 130);
    auto* padColumn = new QVBoxLayout(padArea);
    padColumn->setContentsMargins(0, 11, 0, 0);
    joyStickWidget = named(new KXJoyStickWidget(padArea), "joyStickWidget");
    joyStickWidget->setFixedSize(104, 104);
    QFont padFont = joyStickWidget->font();
    padFont.setPointSize(4);
    joyStickWidget->setFont(padFont);
    padColumn->addWidget(joyStickWidget, 0, Qt::AlignTop | Qt::AlignHCenter);

    btnPresetPointAdd = named(new QPushButton(QStringLiteral("保存为预置点"), joyStickPanelFrame),
                              "btnPresetPointAdd");
    btnPresetPointAdd->setGeometry(7, 132, 176, 24);
    btnPresetPointAdd->setToolTip(
        QStringLiteral("<html><head/><body><p>将此角度保存为预置点</p></body></html>"));
    btnPresetPointAdd->setCursor(Qt::PointingHandCursor);
    btnPresetPointAdd->setStyleSheet(kTextButtonStyle);

    // The row shares its width between reset and park. The minimum widths fill it exactly, 72 + 8
    // spacing + 96 = 176, and each part may grow to 176, so when one of them is hidden the layout
    // gives the other the whole row.
    widgetMotorReset = named(new QWidget(joyStickPanelFrame), "widgetMotorReset");
    widgetMotorReset->setGeometry(7, 165, 176, 24);
    auto* resetRow = new QHBoxLayout(widgetMotorReset);
    resetRow->setContentsMargins(0, 0, 0, 0);
    resetRow->setSpacing(8);
    btnMotorReset =
        named(new QPushButton(QStringLiteral("云台复位"), widgetMotorReset), "btnMotorReset");
    btnMotorReset->setMinimumSize(72, 24);
    btnMotorReset->setMaximumSize(176, 24);
    btnMotorReset->setCursor(Qt::PointingHandCursor);
    btnMotorReset->setStyleSheet(kTextButtonStyle);
    widgetPark = named(new QWidget(widgetMotorReset), "widgetPark");
    widgetPark->setAttribute(Qt::WA_StyledBackground);
    widgetPark->setMinimumSize(96, 24);
    widgetPark->setMaximumSize(176, 24);
    widgetPark->setStyleSheet(QStringLiteral("#widgetPark{border:1px solid #CCCCCC;}"));
    // The contents need 1 + 60 + 4 + 1 + 4 + 16 + 4 = 90 pixels with margins and spacing, which
    // fits the minimum width of 96. A longer caption would not fit, since the check box has a
    // fixed width of 60.
    auto* parkRow = new QHBoxLayout(widgetPark);
    parkRow->setContentsMargins(1, 1, 4, 1);
    parkRow->setSpacing(4);
    checkBoxPark = named(new QCheckBox(QStringLiteral("开启守望"), widgetPark), "checkBoxPark");
    checkBoxPark->setFixedSize(60, 22);
    checkBoxPark->setCursor(Qt::PointingHandCursor);
    // The indicator has no size, so the box looks like a text button. Its checked state still
    // counts: slotEnablePark and slotSetParkConfig send it to the device, while updateParkButton
    // shows it through the caption.
    checkBoxPark->setStyleSheet(
        QStringLiteral("QCheckBox{font-size:12px;color:#333333;border:none;}"
                       "QCheckBox:hover{color:#0CAEFF;}QCheckBox:pressed{color:#BFBFBF;}"
                       "QCheckBox::indicator{width:0px;height:0px;}"));
    line = named(new QFrame(widgetPark), "line");
    line->setFixedSize(1, 12);
    line->setStyleSheet(QStringLiteral("background:#CCCCCC;border:none;"));
    btnParkSetting = named(new QPushButton(widgetPark), "btnParkSetting");
    btnParkSetting->setFixedSize(16, 16);
    btnParkSetting->setCursor(Qt::PointingHandCursor);
    btnParkSetting->setStyleSheet(
        iconButtonStyle(QStringLiteral(":/ZorvaUtility/Resources/System/setting_nor.png"),
                        QStringLiteral(":/ZorvaUtility/Resources/System/setting_hover.png"),
                        QStringLiteral(":/ZorvaUtility/Resources/System/setting_act.png")));
    parkRow->addWidget(checkBoxPark, 1, Qt::AlignCenter);
    parkRow->addWidget(line, 0, Qt::AlignCenter);
    parkRow->addWidget(btnParkSetting, 0, Qt::AlignCenter);
    resetRow->addWidget(btnMotorReset);
    resetRow->addWidget(widgetPark);

    presetPointPanelWidget = named(new QWidget(motorPanelWidget), "presetPointPanelWidget");
    presetPointPanelWidget->setGeometry(1, 208, 198, 316);
    presetPointListFrame = named(new QFrame(presetPointPanelWidget), "presetPointListFrame");
    presetPointListFrame->setGeometry(0, 0, 198, 316);
    presetPointStatusBarFrame =
        named(new QFrame(presetPointListFrame), "presetPointStatusBarFrame");
    presetPointStatusBarFrame->setGeometry(0, 1, 200, 32);
    presetPointStatusBarFrame->setStyleSheet(
        QStringLiteral("#presetPointStatusBarFrame{background:#F5F5F5;}") + kTabStyle);
    // Radio buttons with the same parent exclude each other, so checking one tab unchecks the
    // other. The code relies on this and never unchecks a tab itself.
    btnPresetPage = named(new QRadioButton(QStringLiteral("预置点"), presetPointStatusBarFrame),
                          "btnPresetPage");
    btnPresetPage->setGeometry(5, 0, 52, 32);
    btnPresetPage->setCursor(Qt::PointingHandCursor);
    btnTourPage = named(new QRadioButton(QStringLiteral("巡航扫描"), presetPointStatusBarFrame),
                        "btnTourPage");
    btnTourPage->setGeometry(57, 0, 64, 32);
    btnTourPage->setCursor(Qt::PointingHandCursor);

    // Creating a page with the stack as its parent does not make it a page; the addWidget calls
    // below do. Their order gives the indexes 0 for presets, 1 for the tip and 2 for tours, and
    // the page constants passed to setCurrentIndex have to agree with it.
    stackedWidgetList = named(new QStackedWidget(presetPointListFrame), "stackedWidgetList");
    stackedWidgetList->setGeometry(0, 33, 198, 280);
    auto* presetPage = named(new QWidget(stackedWidgetList), "presetPointListPage");
    presetPointListWidget = named(new QListWidget(presetPage), "presetPointListWidget");
    presetPointListWidget->setGeometry(0, 0, 200, 284);
    presetPointListWidget->setStyleSheet(
        QStringLiteral("QListWidget{border:none;background:#FFFFFF;}") + kScrollBarStyle);
    auto* tipsPage = named(new QWidget(stackedWidgetList), "presetPointTipsPage");
    // One label serves both lists. The preset and the tour results write their own text into it,
    // so whoever switches to this page must also set the text that belongs there.
    labelPresetPointListTips =
        named(new QLabel(QStringLiteral("加载失败"), tipsPage), "labelPresetPointListTips");
    labelPresetPointListTips->setGeometry(80, 140, 48, 12);
    labelPresetPointListTips->setStyleSheet(QStringLiteral("color:#333333;font-size:12px;"));
    auto* tourPage = named(new QWidget(stackedWidgetList), "tourListPage");
    tourListWidget = named(new QListWidget(tourPage), "tourListWidget");
    tourListWidget->setGeometry(0, 0, 198, 236);
    // The list is 236 high and a row 56, so four rows fit and a fifth shows 12 pixels. Scrolling
    // by pixel moves smoothly through rows this tall instead of jumping a whole row.
    tourListWidget->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    tourListWidget->setFocusPolicy(Qt::NoFocus);
    tourListWidget->setStyleSheet(
        QStringLiteral("QListWidget{border:none;background:#FFFFFF;}"
                       "QListWidget::item:selected{background:#E5F3FF;}"
                       "QListWidget::item:hover{border:1px solid #1785E6;}") +
        kScrollBarStyle);
    btnAddTour = named(new QPushButton(QStringLiteral("添加巡航路径"), tourPage), "btnAddTour");
    btnAddTour->setGeometry(12, 248, 176, 24);
    btnAddTour->setCursor(Qt::PointingHandCursor);
    btnAddTour->setStyleSheet(kTextButtonStyle);
    stackedWidgetList->addWidget(presetPage);
    stackedWidgetList->addWidget(tipsPage);
    stackedWidgetList->addWidget(tourPage);
}

// Makes the popup once and keeps it hidden. Adding, deleting and resetting all reuse this one
// object and change its page and corner before showing it.
void PreviewMotorControlDialog::createPopupWindow() {
    if (m_popup == nullptr) {
        m_popup = new PreviewPopupWindowWithSharpCorner(this);
        m_popup->hide();
    }
}

// ---------------------------------------------------------------------------------------------
// The device and its window

unsigned PreviewMotorControlDialog::window() const {
    // Looks the window up on each call, so a device moved to another window of the wall is found
    // where it is now. No controller, no device id and no matching window all give kNoWindow. The
    // capability tests below compare with it before they touch m_controller, which also keeps them
    // from using a null controller.
    if (m_controller == nullptr || m_deviceId.empty()) {
        return kNoWindow;
    }
    const int found = m_controller->FindWindowByDeviceID(m_deviceId.c_str());
    return found < 0 ? kNoWindow : static_cast<unsigned>(found);
}

// Like the other capability tests, this answers for the window that shows the device, not for the
// device record. A device that no window shows therefore supports nothing, and the panel falls
// back to the compact layout.
bool PreviewMotorControlDialog::presetSupported() const {
    const unsigned w = window();
    return w < kNoWindow && m_controller->IsWindowPresetSupported(w);
}

bool PreviewMotorControlDialog::tourListSupported() const {
    const unsigned w = window();
    return w < kNoWindow && m_controller->GetWindowTourListCapability(w);
}

bool PreviewMotorControlDialog::parkSupported() const {
    const unsigned w = window();
    return w < kNoWindow && m_controller->IsWindowParkSupported(w);
}

bool PreviewMotorControlDialog::resetSupported() const {
    const unsigned w = window();
    return w < kNoWindow && m_controller->IsWindowResetSupported(w);
}

// Chooses between the two ways of turning. The pad and the key handlers ask it on each event,
// because PTZ devices and other devices treat steps, holds and releases differently.
bool PreviewMotorControlDialog::ptzDevice() const {
    const unsigned w = window();
    return w < kNoWindow && m_controller->IsWindowPtzSupported(w);
}

bool PreviewMotorControlDialog::copyDevice(IPCDevice* out) const {
    // The executor rewrites the cached lists under the cache's lock, and a record that leaves
    // the cache is freed: only a copy taken under that lock is safe to read here.
    ZorvaDeviceListContext* devices =
        ZorvaAppGetDeviceListContext(ZorvaAppGlobals::instance()->appContext());
    // A null context or an empty id ends the test before CopyDevice is called. CopyDevice reports
    // success with 0.
    return devices != nullptr && !m_deviceId.empty() &&
           devices->CopyDevice(out, m_deviceId.c_str()) == 0;
}

bool PreviewMotorControlDialog::copyPresets(KXArrayList<IPCPRESET_s>* out) const {
    // The record's copy leaves its presets behind, and the core's preset copies drop the
    // read-only flag that decides the rows: whole copies, taken under the cache's lock.
    ZorvaDeviceListContext* devices =
        ZorvaAppGetDeviceListContext(ZorvaAppGlobals::instance()->appContext());
    // LockDevices returns 0 when it has the lock. Leaving here skips the unlock, which is right
    // only because the lock was not taken; after this point every path has to reach UnlockDevices.
    if (devices == nullptr || m_deviceId.empty() || devices->LockDevices() != 0) {
        return false;
    }
    // This pointer belongs to the cache and may be read only until the unlock. That is why each
    // preset is copied into a new record, and why the return below only compares the pointer with
    // null.
    IPCDevice* device = devices->GetDevice(m_deviceId.c_str(), 0, 0);
    if (device != nullptr) {
        const KXArrayList<IPCPRESET_s>* presets = device->GetPresetList();
        for (int i = 0; i < presets->GetCount(); ++i) {
            if (presets->Get(i) != nullptr) {
                // Entries are added to what the list already holds, so callers pass an empty one.
                // A device without presets still returns true with nothing added; false means the
                // device could not be reached in the cache.
                out->Add(new IPCPRESET_s(*presets->Get(i)));
            }
        }
    }
    devices->UnlockDevices();
    return device != nullptr;
}

int64_t PreviewMotorControlDialog::tickNow() const {
    return m_tick ? m_tick() : static_cast<int64_t>(KXWGetTickCount());
}

// ---------------------------------------------------------------------------------------------
// Showing and layouts

void PreviewMotorControlDialog::showForDevice(const char* deviceId) {
    // A null id becomes an empty one, for which every capability test says no. The limit counts
    // bytes of the string, so an id of 70 bytes keeps its first 64 when kDeviceIdChars is 64, and
    // such an id would then be looked up in its cut form.
    std::string id = deviceId != nullptr ? deviceId : "";
    if (id.size() > static_cast<size_t>(kDeviceIdChars)) {
        id.resize(kDeviceIdChars);
    }
    // The old rows must go here, not only with the next request: showEvent asks for presets only
    // when the device supports them, and a device without them would otherwise keep the rows of
    // the one before.
    if (id != m_deviceId) {
        presetPointListWidget->clear();
    }
    // The id has to be in place before show(), since showEvent uses it to choose the layout and to
    // address its requests.
    m_deviceId = id;
    show();
}

// Restores the full-size geometry without asking what the device supports. Which parts belong to
// the current device is settled by showEvent and the two layout methods it chooses from.
void PreviewMotorControlDialog::resetPanelLayout() {
    setFixedSize(200, 556);
    btnMotorReset->show();
    widgetMotorReset->setGeometry(7, 164, 176, 24);
    presetPointListFrame->show();
    presetPointPanelWidget->show();
    presetPointPanelWidget->setFixedSize(198, 314);
}

void PreviewMotorControlDialog::showPresetPanel() {
    slotShowPresetPointPanel();
}

// The full layout, which also undoes showCompactPanel: it brings back the add button, the preset
// area and the refresh button, moves the reset row below the add button again and restores the
// height of 556. Both methods must cover the same parts, or something hidden by one would stay
// hidden in the other.
void PreviewMotorControlDialog::slotShowPresetPointPanel() {
    btnPresetPointAdd->show();
    presetPointPanelWidget->show();
    btnRefresh->show();
    widgetMotorReset->setGeometry(7, 164, 176, 24);
    if (resetSupported()) {
        btnMotorReset->show();
    } else {
        btnMotorReset->hide();
        presetPointPanelWidget->setFixedSize(198, 314);
    }
    setFixedSize(200, 556);
    widgetPark->setVisible(parkSupported());
    // The window is activated before it takes the focus, because the keyboard goes to the focus
    // widget of the active window. Without both steps the arrow keys would keep going to the page
    // behind.
    activateWindow();
    setFocus(Qt::OtherFocusReason);
}

// The layout for a device without presets. The reset row moves up from 164 to 131, into the place
// of the hidden add button. It then ends at 32 + 5 + 131 + 24 = 192, which fits the height of 208.
void PreviewMotorControlDialog::showCompactPanel() {
    btnPresetPointAdd->hide();
    presetPointPanelWidget->hide();
    btnRefresh->hide();
    widgetMotorReset->setGeometry(7, 131, 176, 24);
    setFixedSize(200, 208);
    const bool reset = resetSupported();
    const bool park = parkSupported();
    btnMotorReset->setVisible(reset);
    widgetPark->setVisible(park);
    // With neither reset nor park the row is empty. The pad ends at 32 + 5 + 11 + 104 = 152, so a
    // height of 160 is enough.
    if (!reset && !park) {
        setFixedSize(200, 160);
    }
}

// Sends the list requests and then lays out the panel for what the device supports. The answers
// arrive later through the result slots, so the panel opens with empty lists that fill afterwards.
// Presets decide the layout, while tours decide only whether their tab is there.
void PreviewMotorControlDialog::showEvent(QShowEvent* event) {
    const bool presets = presetSupported();
    if (presets) {
        slotDevReqGetAllPresets();
    }
    if (tourListSupported()) {
        btnTourPage->show();
        slotDevReqGetAllTours();
    } else {
        btnTourPage->hide();
    }
    if (presets) {
        slotShowPresetPointPanel();
    } else {
        showCompactPanel();
    }
    // Shows the cached park state at once. Where tours are supported, the answer to the request
    // above runs this again with the record as it is then.
    if (parkSupported()) {
        updateParkButton();
    }
    activateWindow();
    setFocus(Qt::OtherFocusReason);
    setAttribute(Qt::WA_Mapped);
    // Not the base dialog's handler: it would centre the panel over the video grid, while the
    // page has placed it above its PTZ button.
    QDialog::showEvent(event);
}

void PreviewMotorControlDialog::resizeEvent(QResizeEvent* event) {
    // Called by hand because the base dialog's handler is passed over below; it fits the loading
    // overlay to the new size.
    resizeLoading();
    // The layouts resize the panel in place; the base dialog would centre it again.
    QDialog::resizeEvent(event);
}

// The window has no frame to drag, so a press that no child widget takes starts a native move of
// the whole panel. The event is then ignored, which lets it travel on as if it had not been
// handled.
void PreviewMotorControlDialog::mousePressEvent(QMouseEvent* event) {
    startNativeWindowMove(this, nullptr, event, winId());
    event->ignore();
}

// Tab would carry the focus to one of the buttons, and the arrow keys would no longer reach
// keyPressEvent first. For that reason alone the dialog takes the focus straight back; a focus
// lost by a click or to another window is let go.
void PreviewMotorControlDialog::focusOutEvent(QFocusEvent* event) {
    if (event->reason() == Qt::TabFocusReason) {
        activateWindow();
        setFocus(Qt::OtherFocusReason);
    }
    QDialog::focusOutEvent(event);
}

// Depends on sender(), so it works only when a tab's signal calls it; a direct call matches
// neither branch. An empty preset list opens the tip page, whose label says whether there are no
// presets or the loading failed.
void PreviewMotorControlDialog::slotButtonClick() {
    if (sender() == btnPresetPage) {
        stackedWidgetList->setCurrentIndex(presetPointListWidget->count() == 0 ? kTipsPage
                                                                               : kPresetListPage);
        btnPresetPage->setChecked(true);
    } else if (sender() == btnTourPage) {
        stackedWidgetList->setCurrentIndex(kTourListPage);
        btnTourPage->setChecked(true);
    }
}

// Support is tested again on each click, as the device may have moved to another window. The tour
// answer also redraws the park button, so one click brings all three up to date.
void PreviewMotorControlDialog::slotRefresh() {
    if (presetSupported()) {
        slotDevReqGetAllPresets();
    }
    if (tourListSupported()) {
        slotDevReqGetAllTours();
    }
}

// ---------------------------------------------------------------------------------------------
// Requests and results

void PreviewMotorControlDialog::bindSlot(const char* slot) {
    // The slot arrives as SLOT() text, so a wrong name or signature is noticed at run time and not
    // by the compiler. Every request here binds before it submits, so that a fast answer finds its
    // slot.
    ZorvaAppGlobals::instance()->connectResponseSlot(0, this, slot);
}

// Takes the return value of a submit together with the id that the same call filled in. A negative
// value is a refusal and also selects the text to show. Callers that changed the form beforehand,
// with an overlay or a disabled button, have to undo that when this returns false.
bool PreviewMotorControlDialog::acceptSubmit(int submitted, uint32_t* pending) {
    if (submitted < 0) {
        // A refused submit gets no result: nothing stays pending, and the user learns why.
        *pending = 0;
        showResultText(submitted);
        return false;
    }
    return true;
}

// A result slot may be called for requests that are not its own, so the id decides. Zero means
// nothing is waiting. Only the newest id is kept: if a refresh sent as 17 is followed by one sent
// as 18, the answer to 17 is dropped and 18 is taken. Clearing the id makes a second delivery of
// the same result harmless.
bool PreviewMotorControlDialog::takeResult(uint32_t* pending, int iID) {
    if (*pending == 0 || static_cast<uint32_t>(iID) != *pending) {
        return false;
    }
    *pending = 0;
    return true;
}

void PreviewMotorControlDialog::showText(const QString& text) {
    showToastFor(text, kToastMs);
}

// The text lookup also fills a code and a type, which are not needed for a toast.
void PreviewMotorControlDialog::showResultText(int textId) {
    int code = 0;
    int type = 0;
    showText(ZorvaAppGlobals::instance()->errorText(textId, &code, &type));
}

// ---------------------------------------------------------------------------------------------
// Turning

void PreviewMotorControlDialog::turnToDirection(int direction, bool continuous) {
    slotMotorTurnToDirection(direction, continuous);
}

// Ends a long move on a device that is not PTZ. The stop goes out first; it is not in
// m_pendingMoves, so the cancel that follows hits the moves alone. Emptying the map makes
// slotMotorTurnToDirectionCallBack ignore any answer that was already on its way.
void PreviewMotorControlDialog::stopAndCancelMoves() {
    ZorvaAppContext* app = ZorvaAppGlobals::instance()->appContext();
    ZorvaAppMotorStop(app, &m_motorRequest, m_deviceId.c_str());
    if (!m_pendingMoves.isEmpty()) {
        const QList<unsigned int> keys = m_pendingMoves.keys();
        std::vector<uint32_t> ids(keys.begin(), keys.end());
        ZorvaAppCancelHandlerTasks(app, ids.data(), static_cast<int>(ids.size()));
    }
    m_pendingMoves.clear();
}

// Takes every press, hold tick and release of the pad, and the key presses too. A short press
// sends one step to any device. A hold tick sends a further move to a device that is not PTZ and
// nothing to a PTZ one. A release stops a PTZ device after a short press and other devices after a
// long one; the remaining releases send nothing.
void PreviewMotorControlDialog::slotMotorTurnToDirection(int direction, bool continuous) {
    ZorvaAppContext* app = ZorvaAppGlobals::instance()->appContext();
    const bool ptz = ptzDevice();
    if (direction == kReleased) {
        // The pad's release says "short" whenever its hold timer still runs, which it does after
        // every hold: a hold tick since the press makes the release a long one.
        continuous = continuous || m_padHeld;
        // Cleared with the release, so the next short press is not taken for a hold.
        m_padHeld = false;
        if (ptz) {
            // A long press of a PTZ device ends without a stop.
            if (!continuous) {
                ZorvaAppMotorStop(app, &m_motorRequest, m_deviceId.c_str());
                emit signalUpdateTimeLimit();
            }
        } else {
            if (continuous) {
                stopAndCancelMoves();
            }
            emit signalUpdateTimeLimit();
        }
        return;
    }
    // Directions index kSteps below, so anything outside the four is dropped before it can read
    // past the table.
    if (direction < kRight || direction > kDown) {
        return;
    }
    // A press stores false and a hold tick stores true. This must come before the early return for
    // PTZ devices, because their release needs to know about the hold as well.
    m_padHeld = continuous;
    if (ptz && continuous) {
        return;
    }
    // Rows follow the direction numbers: right, up, left, down. Right and up are the positive
    // axes, so left is {-kMotorStep, 0}.
    static const int kSteps[4][2] = {
        {kMotorStep, 0}, {0, kMotorStep}, {-kMotorStep, 0}, {0, -kMotorStep}};
    bindSlot(SLOT(slotMotorTurnToDirectionCallBack(int, int, int, qlonglong)));
    int submitted = 0;
    if (!ptz && !continuous) {
        submitted = ZorvaAppMoveBy(app, &m_motorRequest, m_deviceId.c_str(), kSteps[direction][0],
                                   kSteps[direction][1]);
    } else {
        // The direction goes out as an angle, counted anticlockwise from the right: 0 is right, 1
        // gives 90 for up, 2 gives 180 for left and 3 gives 270 for down. PTZ devices get this for
        // a short press, other devices for each hold tick.
        submitted = ZorvaAppMoveStep(app, &m_motorRequest, m_deviceId.c_str(), direction * 90);
    }
    if (submitted < 0) {
        // Nothing will answer this move: it must not wait in the map for a cancel.
        m_motorRequest = 0;
        showResultText(submitted);
    } else {
        // Several moves can wait at once while a button is held, so each id is kept with its
        // direction instead of only the latest. The answer needs the direction to choose the
        // indicator, and stopAndCancelMoves needs the ids.
        m_pendingMoves.insert(m_motorRequest, direction);
    }
    emit signalUpdateTimeLimit();
}

// Accepts only ids still in m_pendingMoves, so stops and cancelled moves pass by unnoticed.
// Success shows the indicator of that direction, and a motor at its limit shows it with the flag
// set. A conflict shows a text, and any other failure stays silent so that a held key does not
// produce a row of toasts.
void PreviewMotorControlDialog::slotMotorTurnToDirectionCallBack(int iID, int iParam0, int iParam1,
                                                                 qlonglong llParam) {
    (void)iParam1;
    const unsigned int id = static_cast<unsigned int>(iID);
    if (!m_pendingMoves.contains(id)) {
        return;
    }
    // A later move may already have stored its own id here; only the id of this answer is cleared.
    if (m_motorRequest == id) {
        m_motorRequest = 0;
    }
    const int direction = m_pendingMoves.value(id);
    if (iParam0 == 0) {
        emit signalShowDirectionIndicator(direction, false);
    } else if (iParam0 == kDeviceError && llParam == kMotorAtLimit) {
        emit signalShowDirectionIndicator(direction, true);
    } else if (llParam == kRequestConflict) {
        showText(ZorvaStringConstant::tr("ZORVAAPP_MOTOR_CONTROL_MOVE_FAILED"));
    }
    // A move stops a running tour on the device: the list must show that.
    if (hasRunningTour()) {
        slotDevReqGetAllTours();
    }
    m_pendingMoves.remove(id);
}

// The first press of a key sends one step. While the key is held, the system's repeats become long
// moves, but no more often than one per kRepeatMs. Every other key ends here without reaching the
// base class, which would close the dialog on Escape.
void PreviewMotorControlDialog::keyPressEvent(QKeyEvent* event) {
    int direction = -1;
    switch (event->key()) {
        case Qt::Key_Left:
            direction = kLeft;
            break;
        case Qt::Key_Up:
            direction = kUp;
            break;
        case Qt::Key_Right:
            direction = kRight;
            break;
        case Qt::Key_Down:
            direction = kDown;
            break;
        default:
            // Every other key, Escape included, stays here: the panel closes only by its button.
            return;
    }
    if (!event->isAutoRepeat()) {
        slotMotorTurnToDirection(direction, false);
        return;
    }
    // m_lastRepeatTick is zero until the first repeat, so that one passes at once. After a move at
    // tick 10000, a repeat at exactly 10000 + kRepeatMs is still dropped and the next tick passes.
    // The stored tick also tells keyReleaseEvent that the key was held, so it is set for PTZ
    // devices too, although their long move sends nothing.
    const int64_t now = tickNow();
    if (now - m_lastRepeatTick > kRepeatMs) {
        slotMotorTurnToDirection(direction, true);
        m_lastRepeatTick = now;
    }
}

// Applies the same rule as the pad's release. After a hold, a device that is not PTZ is stopped
// and its waiting moves are cancelled, while a PTZ device gets nothing. After a short press, the
// PTZ device is stopped and the other one finishes its step by itself.
void PreviewMotorControlDialog::keyReleaseEvent(QKeyEvent* event) {
    const int key = event->key();
    if (key != Qt::Key_Left && key != Qt::Key_Up && key != Qt::Key_Right && key != Qt::Key_Down) {
        return;
    }
    // While a key is held, the system sends a release before each repeated press. Acting on those
    // would end the move again and again, so only the real release counts.
    if (event->isAutoRepeat()) {
        return;
    }
    const bool ptz = ptzDevice();
    if (m_lastRepeatTick > 0) {
        if (!ptz) {
            stopAndCancelMoves();
        }
        // Back to zero, so that the next key starts as a short press and its first repeat is not
        // held back.
        m_lastRepeatTick = 0;
    } else if (ptz) {
        ZorvaAppMotorStop(ZorvaAppGlobals::instance()->appContext(), &m_motorRequest,
                          m_deviceId.c_str());
    }
    emit signalUpdateTimeLimit();
}

// ---------------------------------------------------------------------------------------------
// Presets

void PreviewMotorControlDialog::slotDevReqGetAllPresets() {
    // The rows go before the request is sent, so the list stays empty while the device answers and
    // also after a refusal. The answer brings no rows itself; its slot reads the presets from the
    // cache.
    presetPointListWidget->clear();
    bindSlot(SLOT(slotReqGetAllPresetsCallBack(int, int, int, qlonglong)));
    acceptSubmit(ZorvaAppDeviceLoadTourInfos(ZorvaAppGlobals::instance()->appContext(),
                                             &m_presetListRequest, m_deviceId.c_str()),
                 &m_presetListRequest);
}

// Rebuilds the whole list from the given presets; null counts as an empty list. Presets with no
// valid id and read-only ones get no row.
void PreviewMotorControlDialog::fillPresetList(const KXArrayList<IPCPRESET_s>* presets) {
    presetPointListWidget->clear();
    int rows = 0;
    ZorvaAppContext* app = ZorvaAppGlobals::instance()->appContext();
    const int count = presets != nullptr ? presets->GetCount() : 0;
    for (int i = 0; i < count; ++i) {
        const IPCPRESET_s* preset = presets->Get(i);
        if (preset == nullptr || preset->id <= 0 || preset->readOnly != 0) {
            continue;
        }
        // The path lives in a zeroed buffer. When the lookup fails it is made empty, and the last
        // byte is set to zero in any case, so the row always receives a terminated string.
        char path[kPicturePathSize] = {};
        if (ZorvaAppGetPresetImagePath(app, path, m_deviceId.c_str(), preset->id, -1) < 0) {
            path[0] = '\0';
        }
        path[sizeof(path) - 1] = '\0';
        // An item made with the list as its parent is appended at once, and setItemWidget hands
        // the row widget to the list. Both are then removed by the list's clear().
        auto* item = new QListWidgetItem(presetPointListWidget);
        item->setSizeHint(QSize(190, kPresetRowHeight));
        auto* row = new PreviewPresetPointListItemWidget(preset, path, presetPointListWidget);
        presetPointListWidget->setItemWidget(item, row);
        // Counts shown rows and not presets: with presets 1, 2 and 3, of which 2 is read-only,
        // preset 3 gets index 1. The delete popup uses the index to find the row in the list, so
        // it must match the row's position.
        row->setIndex(rows);
        connect(row, &PreviewPresetPointListItemWidget::signalDeletePresetPointToDialog, this,
                &PreviewMotorControlDialog::slotDeletePresetPointFromItem);
        // Direct: the name is valid only while the row emits.
        connect(row, &PreviewPresetPointListItemWidget::signalRenamePresetPoint, this,
                &PreviewMotorControlDialog::slotRenamePresetPoint, Qt::DirectConnection);
        ++rows;
    }
    // Moves only away from the tip page. A user who is looking at the tours stays there when the
    // presets arrive.
    if (stackedWidgetList->currentIndex() == kTipsPage) {
        btnPresetPage->setChecked(true);
        stackedWidgetList->setCurrentIndex(rows == 0 ? kTipsPage : kPresetListPage);
    }
    // Set even when the tip is not showing, since slotButtonClick can open that page later and an
    // old failure text must not appear then.
    labelPresetPointListTips->setText(
        ZorvaStringConstant::tr("ZORVAAPP_MOTOR_CONTROL_PRESET_POINT_NONE"));
    presetPointListWidget->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    presetPointListWidget->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
}

void PreviewMotorControlDialog::reloadPresetList() {
    // A device that has left the cache shows no presets.
    KXArrayList<IPCPRESET_s> presets;
    if (!copyPresets(&presets)) {
        presets.Clear();
    }
    fillPresetList(&presets);
}

// The preset's id is read from the row widget of the clicked item, so an item without such a
// widget does nothing. A successful move is not reported; only a failure is handled in the result
// slot.
void PreviewMotorControlDialog::slotGotoPresetPoint(QListWidgetItem* item) {
    auto* row = item != nullptr ? qobject_cast<PreviewPresetPointListItemWidget*>(
                                      presetPointListWidget->itemWidget(item))
                                : nullptr;
    if (row == nullptr) {
        return;
    }
    const int presetId = row->presetInfo().id;
    bindSlot(SLOT(slotReqGotoPresetPointCallBack(int, int, int, qlonglong)));
    acceptSubmit(ZorvaAppDeviceGotoPreset(ZorvaAppGlobals::instance()->appContext(),
                                          &m_gotoPresetRequest, m_deviceId.c_str(), presetId, -1),
                 &m_gotoPresetRequest);
}

// The dialog does not take the picture itself. It asks for one with this signal, and the path
// comes back through showAddPresetPopup, which opens the name popup.
void PreviewMotorControlDialog::slotEmitSignalPresetSnapShot() {
    emit signalPresetSnapShot();
}

void PreviewMotorControlDialog::showAddPresetPopup(const char* snapshotPath) {
    // Kept until the user confirms a name, when slotAddPresetPoint sends the picture and the name
    // together. A null path becomes an empty one.
    m_snapshotPath = QString::fromUtf8(snapshotPath != nullptr ? snapshotPath : "");
    slotShowPopupWindow(true, false);
}

void PreviewMotorControlDialog::slotAddPresetPoint(QString name) {
    ZorvaAppContext* app = ZorvaAppGlobals::instance()->appContext();
    const QByteArray utf8 = name.toUtf8();
    char message[kCheckTextSize] = {};
    // The name is checked before anything is changed. On an error the popup stays open with the
    // reason shown as a toast, so the user can correct the name and try again.
    if (ZorvaAppSanityCheckDevice(app, utf8.constData(), "preset", "set_preset", "name", message) !=
        0) {
        message[sizeof(message) - 1] = '\0';
        showText(QString::fromUtf8(message));
        return;
    }
    m_popup->close();
    // Disabled until the answer comes, so one preset is not added twice. The result slot enables
    // it again, and so does the refusal branch below, because a refused request gets no answer.
    btnPresetPointAdd->setEnabled(false);
    const QByteArray path = m_snapshotPath.toUtf8();
    bindSlot(SLOT(slotReqAddPresetCallBack(int, int, int, qlonglong)));
    const int submitted = ZorvaAppDeviceAddPreset(app, &m_addPresetRequest, m_deviceId.c_str(),
                                                  utf8.constData(), path.constData(), -1);
    if (!acceptSubmit(submitted, &m_addPresetRequest)) {
        btnPresetPointAdd->setEnabled(true);
    }
}

void PreviewMotorControlDialog::slotRenamePresetPoint(int presetId, const char* name) {
    ZorvaAppContext* app = ZorvaAppGlobals::instance()->appContext();
    // Copies the name first, as the pointer lasts only while the row emits its signal. The bytes
    // are used as UTF-8 directly, without passing through QString.
    const QByteArray utf8(name != nullptr ? name : "");
    char message[kCheckTextSize] = {};
    if (ZorvaAppSanityCheckDevice(app, utf8.constData(), "preset", "set_preset", "name", message) !=
        0) {
        message[sizeof(message) - 1] = '\0';
        showText(QString::fromUtf8(message));
        return;
    }
    bindSlot(SLOT(slotReqRenamePresetCallBack(int, int, int, qlonglong)));
    acceptSubmit(ZorvaAppDeviceRenamePreset(app, &m_renamePresetRequest, m_deviceId.c_str(),
                                            presetId, utf8.constData(), 0, -1),
                 &m_renamePresetRequest);
}

// Stores what the popup needs before opening it: the index places it under the row, and the id is
// what slotDeletePresetPoint sends once the user confirms. Nothing is deleted until then.
void PreviewMotorControlDialog::slotDeletePresetPointFromItem(int presetId, int index) {
    m_deletePresetId = presetId;
    m_deletePresetIndex = index;
    slotShowPopupWindow(false, false);
}

void PreviewMotorControlDialog::slotDeletePresetPoint() {
    const int ids[1] = {m_deletePresetId};
    bindSlot(SLOT(slotReqDeletePresetCallBack(int, int, int, qlonglong)));
    acceptSubmit(
        ZorvaAppDeviceRemovePresets(ZorvaAppGlobals::instance()->appContext(),
                                    &m_deletePresetRequest, m_deviceId.c_str(), ids, 1, -1),
        &m_deletePresetRequest);
}

// Like the other list and preset results here, this reads iParam0 as the outcome, negative for
// failure, and iParam1 as the text to show. The presets are not part of the answer, so success
// redraws from the cached record. A failure opens the tip page on the preset tab with the text for
// a failed load.
void PreviewMotorControlDialog::slotReqGetAllPresetsCallBack(int iID, int iParam0, int iParam1,
                                                             qlonglong llParam) {
    (void)llParam;
    if (!takeResult(&m_presetListRequest, iID)) {
        return;
    }
    if (iParam0 >= 0) {
        reloadPresetList();
        return;
    }
    showResultText(iParam1);
    stackedWidgetList->setCurrentIndex(kTipsPage);
    btnPresetPage->setChecked(true);
    labelPresetPointListTips->setText(
        ZorvaStringConstant::tr("ZORVAAPP_MOTOR_CONTROL_PRESET_POINT_LOAD_FAILED"));
}

void PreviewMotorControlDialog::slotReqAddPresetCallBack(int iID, int iParam0, int iParam1,
                                                         qlonglong llParam) {
    if (!takeResult(&m_addPresetRequest, iID)) {
        return;
    }
    // Done before the outcome is looked at, so the button comes back after a failure as well.
    btnPresetPointAdd->setEnabled(true);
    if (iParam0 >= 0) {
        // Redrawn from the cache without another request. A moving motor gets its own text, since
        // the user can simply wait and try again.
        reloadPresetList();
    } else if (llParam == kMotorMoving) {
        showText(ZorvaStringConstant::tr("ZORVAAPP_MOTOR_CONTROL_ADD_PRESET_POINT_FAILED"));
    } else {
        showResultText(iParam1);
    }
}

void PreviewMotorControlDialog::slotReqRenamePresetCallBack(int iID, int iParam0, int iParam1,
                                                            qlonglong llParam) {
    if (!takeResult(&m_renamePresetRequest, iID)) {
        return;
    }
    if (iParam0 >= 0) {
        reloadPresetList();
    } else if (llParam == kMotorMoving) {
        showText(ZorvaStringConstant::tr("ZORVAAPP_MOTOR_CONTROL_RENAME_PRESET_POINT_FAILED"));
    } else {
        showResultText(iParam1);
    }
}

void PreviewMotorControlDialog::slotReqDeletePresetCallBack(int iID, int iParam0, int iParam1,
                                                            qlonglong llParam) {
    if (!takeResult(&m_deletePresetRequest, iID)) {
        return;
    }
    if (iParam0 >= 0) {
        reloadPresetList();
        return;
    }
    showResultText(iParam1);
    // The device no longer has this preset, so the shown list is out of date. Asking the device
    // again removes the row; the error is still shown first.
    if (llParam == kNoSuchPreset) {
        slotDevReqGetAllPresets();
    }
}

void PreviewMotorControlDialog::slotReqGotoPresetPointCallBack(int iID, int iParam0, int iParam1,
                                                               qlonglong llParam) {
    // The id test must stand first: it clears the pending id, and that has to happen for
    // successful results too, which then need nothing more.
    if (!takeResult(&m_gotoPresetRequest, iID) || iParam0 >= 0) {
        return;
    }
    if (llParam == kRequestConflict) {
        showText(ZorvaStringConstant::tr("ZORVAAPP_MOTOR_CONTROL_GO_TO_PRESET_POINT_FAILED"));
        return;
    }
    showResultText(iParam1);
    // A preset deleted elsewhere leaves the list.
    if (llParam == kNoSuchPreset) {
        slotDevReqGetAllPresets();
    }
}

// ---------------------------------------------------------------------------------------------
// Reset

void PreviewMotorControlDialog::slotManualCalibrate() {
    // The overlay is shown before the request and taken away either by the result slot or, after a
    // refusal, right below. Each way out has to end it, or the panel would stay covered.
    showLoading(false);
    bindSlot(SLOT(slotReqManualCalibrateCallBack(int, int, int, qlonglong)));
    const int submitted = ZorvaAppManualCalibrate(ZorvaAppGlobals::instance()->appContext(),
                                                  &m_calibrateRequest, m_deviceId.c_str());
    if (!acceptSubmit(submitted, &m_calibrateRequest)) {
        // No result will end the overlay.
        hideLoading();
    }
}

void PreviewMotorControlDialog::slotReqManualCalibrateCallBack(int iID, int iParam0, int iParam1,
                                                               qlonglong llParam) {
    if (!takeResult(&m_calibrateRequest, iID)) {
        return;
    }
    // Only after the id has matched: the result of some other request must not remove the overlay
    // while the reset is still running.
    hideLoading();
    if (iParam0 >= 0) {
        return;
    }
    if (llParam == kRequestConflict) {
        showText(ZorvaStringConstant::tr("ZORVAAPP_MOTOR_CONTROL_IS_RESETTING"));
    } else {
        showResultText(iParam1);
    }
}

// ---------------------------------------------------------------------------------------------
// Tours

void PreviewMotorControlDialog::slotDevReqGetAllTours() {
    // Works like the preset request: the list empties now and the result slot fills it from the
    // cache. The same answer leads to a redrawn park button, so the park result uses this request
    // as well.
    tourListWidget->clear();
    bindSlot(SLOT(slotReqGetAllToursCallBack(int, int, int, qlonglong)));
    acceptSubmit(ZorvaAppDevGetParkTourInfo(ZorvaAppGlobals::instance()->appContext(),
                                            &m_tourListRequest, m_deviceId.c_str()),
                 &m_tourListRequest);
}

// Rebuilds the tour list; null counts as empty. Unlike presets, no tours need no tip text, because
// the tour page also holds the button for adding one and stays in view.
void PreviewMotorControlDialog::fillTourList(const KXArrayList<KXWPTZTourInfo_s>* tours) {
    tourListWidget->clear();
    const int count = tours != nullptr ? tours->GetCount() : 0;
    for (int i = 0; i < count; ++i) {
        const KXWPTZTourInfo_s* tour = tours->Get(i);
        if (tour == nullptr) {
            continue;
        }
        auto* item = new QListWidgetItem(tourListWidget);
        item->setSizeHint(QSize(196, kTourRowHeight));
        auto* row = new KXPTZTourListItemWidget(tour, tourListWidget);
        tourListWidget->setItemWidget(item, row);
        row->setIndex(i);
        connect(row, &KXPTZTourListItemWidget::signalDeleteTour, this,
                &PreviewMotorControlDialog::slotDeleteTourFromItem);
        connect(row, &KXPTZTourListItemWidget::signalOperateTour, this,
                &PreviewMotorControlDialog::slotOperateTour);
        connect(row, &KXPTZTourListItemWidget::signalModifyTour, this,
                &PreviewMotorControlDialog::slotModifyTour);
    }
    if (stackedWidgetList->currentIndex() == kTipsPage) {
        btnTourPage->setChecked(true);
        stackedWidgetList->setCurrentIndex(kTourListPage);
    }
    tourListWidget->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
}

void PreviewMotorControlDialog::reloadTourList() {
    // The copy is taken fresh and lives until the rows are built. A device that has left the cache
    // gives an empty list.
    IPCDevice device;
    KXArrayList<KXWPTZTourInfo_s> none;
    fillTourList(copyDevice(&device) ? device.GetPtzTourList() : &none);
}

// Judges by the cached record, in which a status of 1 marks a running tour. An uncached device
// counts as having none, so a move's answer then starts no reload.
bool PreviewMotorControlDialog::hasRunningTour() {
    IPCDevice device;
    if (!copyDevice(&device)) {
        return false;
    }
    const KXArrayList<KXWPTZTourInfo_s>* tours = device.GetPtzTourList();
    for (int i = 0; i < tours->GetCount(); ++i) {
        const KXWPTZTourInfo_s* tour = tours->Get(i);
        if (tour != nullptr && tour->status == 1) {
            return true;
        }
    }
    return false;
}

void PreviewMotorControlDialog::slotAddTour() {
    IPCDevice device;
    KXArrayList<IPCPRESET_s> copied;
    KXArrayList<IPCPRESET_s>* presets = &copied;
    // Both copies have to succeed. They belong to this function and stay unchanged while the
    // editor is open, even if the cached record is rewritten in the meantime.
    const bool cached = copyDevice(&device) && copyPresets(presets);
    const KXArrayList<KXWPTZTourInfo_s>* tours = device.GetPtzTourList();
    if (!cached || presets->GetCount() == 0) {
        showText(ZorvaStringConstant::tr("ZORVAAPP_ADD_PTZTOUR_NO_PRESET_HINT"));
        return;
    }
    if (tours->GetCount() >= kMaxTours) {
        showText(ZorvaStringConstant::tr("ZORVAAPP_ADD_PTZTOUR_MAX_NUM_HINT"));
        return;
    }
    KXWPTZTourInfo_s tour{};
    // Picks the lowest free id: with tours 1, 2 and 4 in use, the new one gets 3. There are fewer
    // than kMaxTours tours at this point, so one of the ids from 1 to kMaxTours must be free. The
    // tour starts with id 0, and a nonzero id ends the loop.
    for (int id = 1; id <= kMaxTours && tour.id == 0; ++id) {
        bool used = false;
        for (int i = 0; i < tours->GetCount() && !used; ++i) {
            used = tours->Get(i) != nullptr && tours->Get(i)->id == id;
        }
        if (!used) {
            tour.id = id;
        }
    }
    // The editor runs its own event loop in exec(). The tour and the presets handed to its content
    // are locals of this function, so they outlive it.
    KXTitleStyleDialog editor(this);
    editor.setButtonVisible(false, false);
    editor.setTitle(ZorvaStringConstant::tr("ZORVAAPP_ADD_PTZTOUR_TITLE"));
    editor.setContentWidget(
        new PreviewTourManageWidget(m_deviceId.c_str(), -1, presets, true, &tour, &editor));
    if (editor.exec() != 1) {
        return;
    }
    // The new tour is not drawn from the editor's struct. The device is asked again, so the list
    // shows what it really stored.
    tourListWidget->clear();
    bindSlot(SLOT(slotReqGetAllToursCallBack(int, int, int, qlonglong)));
    acceptSubmit(ZorvaAppDevGetParkTourInfo(ZorvaAppGlobals::instance()->appContext(),
                                            &m_tourListRequest, m_deviceId.c_str()),
                 &m_tourListRequest);
}

void PreviewMotorControlDialog::slotModifyTour(int tourId) {
    IPCDevice device;
    KXArrayList<IPCPRESET_s> copied;
    KXArrayList<IPCPRESET_s>* presets = &copied;
    const bool cached = copyDevice(&device) && copyPresets(presets);
    if (!cached || presets->GetCount() == 0) {
        showText(ZorvaStringConstant::tr("ZORVAAPP_ADD_PTZTOUR_NO_PRESET_HINT"));
        return;
    }
    const KXArrayList<KXWPTZTourInfo_s>* tours = device.GetPtzTourList();
    // Points into the local device copy, which therefore has to live until the editor closes.
    const KXWPTZTourInfo_s* found = nullptr;
    for (int i = 0; i < tours->GetCount(); ++i) {
        if (tours->Get(i) != nullptr && tours->Get(i)->id == tourId) {
            found = tours->Get(i);
        }
    }
    // The tour may have left the cache since its row was drawn; there is then nothing to edit.
    if (found == nullptr) {
        return;
    }
    KXTitleStyleDialog editor(this);
    editor.setButtonVisible(false, false);
    editor.setTitle(ZorvaStringConstant::tr("ZORVAAPP_MODIFY_PTZTOUR_TITLE"));
    editor.setContentWidget(
        new PreviewTourManageWidget(m_deviceId.c_str(), -1, presets, false, found, &editor));
    // A changed tour is redrawn from the cache, without the request that adding one makes.
    if (editor.exec() == 1) {
        reloadTourList();
    }
}

// Starts or stops a tour. The row is not changed here; the result slot rebuilds the list from the
// cache, which shows the new state, or reports the failure.
void PreviewMotorControlDialog::slotOperateTour(int tourId, bool start) {
    bindSlot(SLOT(slotReqEnableTourCallBack(int, int, int, qlonglong)));
    acceptSubmit(
        ZorvaAppDevEnablePtzTour(ZorvaAppGlobals::instance()->appContext(), &m_enableTourRequest,
                                 start ? 1 : 0, m_deviceId.c_str(), tourId),
        &m_enableTourRequest);
}

// The tour counterpart of deleting a preset: the index finds the row for the popup, and the id
// waits for the confirmation.
void PreviewMotorControlDialog::slotDeleteTourFromItem(int tourId, int index) {
    m_deleteTourId = tourId;
    m_deleteTourIndex = index;
    slotShowPopupWindow(false, true);
}

void PreviewMotorControlDialog::slotDeleteTour() {
    showLoading(false);
    bindSlot(SLOT(slotReqDeleteTourCallBack(int, int, int, qlonglong)));
    const int submitted =
        ZorvaAppDevDeletePtzTour(ZorvaAppGlobals::instance()->appContext(), &m_deleteTourRequest,
                                 m_deleteTourId, m_deviceId.c_str());
    // A refused delete has no result slot to end the overlay, so it is ended here.
    if (!acceptSubmit(submitted, &m_deleteTourRequest)) {
        hideLoading();
    }
}

void PreviewMotorControlDialog::slotReqGetAllToursCallBack(int iID, int iParam0, int iParam1,
                                                           qlonglong llParam) {
    (void)llParam;
    if (!takeResult(&m_tourListRequest, iID)) {
        return;
    }
    if (iParam0 >= 0) {
        reloadTourList();
        // The park button follows the tours because its tooltip may name one of them, and a
        // renamed or deleted tour would otherwise remain in it.
        if (parkSupported()) {
            updateParkButton();
        }
        return;
    }
    showResultText(iParam1);
    // The tip page is shared, so the tour tab is checked explicitly to show which list failed.
    stackedWidgetList->setCurrentIndex(kTipsPage);
    btnTourPage->setChecked(true);
    labelPresetPointListTips->setText(
        ZorvaStringConstant::tr("ZORVAAPP_MOTOR_CONTROL_PRESET_POINT_LOAD_FAILED"));
}

void PreviewMotorControlDialog::slotReqDeleteTourCallBack(int iID, int iParam0, int iParam1,
                                                          qlonglong llParam) {
    (void)llParam;
    if (!takeResult(&m_deleteTourRequest, iID)) {
        return;
    }
    hideLoading();
    // The text is shown for success as well as failure, so the user gets a confirmation. Only a
    // success redraws the list.
    showResultText(iParam1);
    if (iParam0 >= 0) {
        reloadTourList();
    }
}

void PreviewMotorControlDialog::slotReqEnableTourCallBack(int iID, int iParam0, int iParam1,
                                                          qlonglong llParam) {
    (void)llParam;
    if (!takeResult(&m_enableTourRequest, iID)) {
        return;
    }
    if (iParam0 >= 0) {
        reloadTourList();
    } else {
        showResultText(iParam1);
    }
}

// ---------------------------------------------------------------------------------------------
// Park

void PreviewMotorControlDialog::updateParkButton() {
    // Draws the box from the cached record and sends nothing. When park is off or the device is
    // not cached, the box is unchecked, offers to enable it and has no tooltip. When park is on,
    // the tooltip names the preset or tour that the camera returns to.
    IPCDevice device;
    const bool cached = copyDevice(&device);
    const KXWParkConfig_s* config = device.GetParkConfig();
    if (!cached || config->enabled == 0) {
        // setChecked does not emit clicked, the signal slotEnablePark listens to, so redrawing the
        // box never sends a configuration back to the device.
        checkBoxPark->setChecked(false);
        checkBoxPark->setText(ZorvaStringConstant::tr("ZORVAAPP_ENABLE_PARK"));
        checkBoxPark->setToolTip(QString());
        return;
    }
    QString target;
    // The preset names need a separate copy, because the copied record comes without its presets.
    // Tours are part of the record and can be read directly. If the id matches nothing, the name
    // in the tooltip stays empty.
    if (config->action_mode == kParkToPreset) {
        KXArrayList<IPCPRESET_s> presets;
        copyPresets(&presets);
        for (int i = 0; i < presets.GetCount(); ++i) {
            const IPCPRESET_s* preset = presets.Get(i);
            if (preset != nullptr && preset->id == config->action_id) {
                target = utf8Text(preset->name, sizeof(preset->name));
                break;
            }
        }
    } else if (config->action_mode == kParkToTour) {
        const KXArrayList<KXWPTZTourInfo_s>* tours = device.GetPtzTourList();
        for (int i = 0; i < tours->GetCount(); ++i) {
            const KXWPTZTourInfo_s* tour = tours->Get(i);
            if (tour != nullptr && tour->id == config->action_id) {
                target = utf8Text(tour->name, sizeof(tour->name));
                break;
            }
        }
    }
    checkBoxPark->setChecked(true);
    checkBoxPark->setText(ZorvaStringConstant::tr("ZORVAAPP_DISABLE_PARK"));
    checkBoxPark->setToolTip(ZorvaStringConstant::tr("ZORVAAPP_BUTTON_PARK_TOOLTIP").arg(target));
}

// The one way out for park settings, used by the check box and by the settings dialog. The box is
// set again by the tour reload that follows the result, or right here when the request is refused.
void PreviewMotorControlDialog::sendParkConfig(bool enabled, int parkTime, int actionMode,
                                               int actionId) {
    bindSlot(SLOT(slotReqEnableParkCallBack(int, int, int, qlonglong)));
    const int submitted =
        ZorvaAppSetParkConfig(ZorvaAppGlobals::instance()->appContext(), &m_parkRequest,
                              enabled ? 1 : 0, parkTime, m_deviceId.c_str(), actionMode, actionId);
    if (!acceptSubmit(submitted, &m_parkRequest)) {
        // The click toggled the box; it goes back to what the device holds.
        updateParkButton();
    }
}

void PreviewMotorControlDialog::slotEnablePark() {
    IPCDevice device;
    copyDevice(&device);
    const KXWParkConfig_s* config = device.GetParkConfig();
    // The click has already toggled the box when this runs, so isChecked() is the state the user
    // wants: clicking an unchecked box sends enabled. Time and target come from the cached record,
    // as the click changes neither.
    sendParkConfig(checkBoxPark->isChecked(), config->park_time, config->action_mode,
                   config->action_id);
}

void PreviewMotorControlDialog::slotSetParkConfig() {
    KXTitleStyleDialog settings(this);
    settings.setButtonVisible(false, false);
    settings.setTitle(ZorvaStringConstant::tr("ZORVAAPP_SET_PARK_CONFIG"));
    // The panel belongs to the settings dialog, so its choice has to be read before that dialog
    // goes out of scope.
    auto* panel = new PreviewParkSettingWidget(m_deviceId.c_str(), -1, &settings);
    settings.setContentWidget(panel);
    if (settings.exec() != 1) {
        return;
    }
    // The panel leaves the cache alone and hands its choice back; that choice is what goes out.
    KXWParkConfig_s chosen{};
    if (panel->parkConfig(&chosen)) {
        // The box supplies the enabled flag, so saving a new time or target neither turns park on
        // nor off.
        sendParkConfig(checkBoxPark->isChecked(), chosen.park_time, chosen.action_mode,
                       chosen.action_id);
    }
}

void PreviewMotorControlDialog::slotReqEnableParkCallBack(int iID, int iParam0, int iParam1,
                                                          qlonglong llParam) {
    (void)llParam;
    if (!takeResult(&m_parkRequest, iID)) {
        return;
    }
    if (iParam0 < 0) {
        showResultText(iParam1);
    }
    // Also after a refusal: the box and its tooltip must show what the device holds.
    slotDevReqGetAllTours();
}

// ---------------------------------------------------------------------------------------------
// The bubble popup

void PreviewMotorControlDialog::slotShowPopupWindow(bool bIsAddPreset, bool bIsDeleteTour) {
    // Chooses one of four popup pages and its place. Adding is decided by the flag alone. The
    // reset button is recognised by sender(), and every other call comes from a row's delete
    // signal, where the sender is the row. The delete ids and indexes, or the snapshot path, must
    // be stored before the call.
    const int width = m_popup->width();
    const int height = m_popup->height();
    QPoint at;
    if (bIsAddPreset) {
        m_popup->setPage(PreviewPopupWindowWithSharpCorner::kAddPresetPage,
                         presetPointListWidget->count() + 1);
        m_popup->setCornerMode(PreviewPopupWindowWithSharpCorner::kCornerTopRight);
        const QPoint bar = anchorPoint(presetPointStatusBarFrame);
        // Lines up the right edges and puts the popup below the bar: with the bar at x 500 and 200
        // wide, a popup of width 160 starts at 540 and both end at 700.
        at = QPoint(bar.x() + presetPointStatusBarFrame->width() - width,
                    bar.y() + presetPointStatusBarFrame->height());
    } else if (sender() == btnMotorReset) {
        m_popup->setPage(PreviewPopupWindowWithSharpCorner::kResetPage, -1);
        m_popup->setCornerMode(PreviewPopupWindowWithSharpCorner::kCornerBottom);
        const QPoint button = anchorPoint(btnMotorReset);
        // Puts a point two thirds across the popup over the middle of the button. With the button
        // at x 500 and 72 wide, and a popup 150 wide, that is 500 + 36 - 100 = 436. Subtracting
        // the full height sets the popup's lower edge at the button's y.
        at = QPoint(button.x() + btnMotorReset->width() / 2 - (2 * width) / 3, button.y() - height);
    } else {
        QListWidget* list = bIsDeleteTour ? tourListWidget : presetPointListWidget;
        QListWidgetItem* row = list->item(bIsDeleteTour ? m_deleteTourIndex : m_deletePresetIndex);
        // The list may have been rebuilt since the index was stored. Without a row there is
        // nothing to point at, so no popup opens.
        if (row == nullptr) {
            return;
        }
        m_popup->setPage(bIsDeleteTour ? PreviewPopupWindowWithSharpCorner::kDeleteTourPage
                                       : PreviewPopupWindowWithSharpCorner::kDeletePresetPage,
                         -1);
        m_popup->setCornerMode(PreviewPopupWindowWithSharpCorner::kCornerTopRight);
        // The item's rectangle already accounts for scrolling, so the popup follows the row where
        // it is seen now. Adding the row height places it just under that row, which is why the
        // height must equal the size hint given when the list was filled.
        const QPoint top = list->mapToGlobal(list->visualItemRect(row).topLeft());
        at = QPoint(anchorPoint(list).x() + list->width() - width,
                    top.y() + (bIsDeleteTour ? kTourRowHeight : kPresetRowHeight));
    }
    // Moved first and shown second, so the reused popup does not appear briefly at its previous
    // place.
    m_popup->move(at);
    m_popup->show();
}
