// The core's headers come before Qt's: Qt's `slots` macro renames a field of the comm engine.
#include "comm/device/kxwipcrecords.h"
#include "core/app/zorvaapp.h"
#include "core/store/zorvadevicelistcontext.h"
#include "records/ipcdevice.h"

#include "ui/preview/previewimagesettingdialog.h"

#include <QComboBox>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QResizeEvent>
#include <QScrollArea>
#include <QShowEvent>
#include <QVBoxLayout>

#include <cstring>

#include "ui/account/zorvastringconstant.h"
#include "ui/app/zorvaappglobals.h"
#include "ui/kit/kxdaynightswitchtimelinewidget.h"
#include "ui/kit/kxslideredit.h"

// The device record keeps the image options of the scene read last as one opaque block of the
// settings record's size.
static_assert(sizeof(IPCImageOption_s) == sizeof(KXWImageSettings_s),
              "the record's image option block holds one settings record");

namespace {

// Anchored at both ends, so the whole text has to be a number from 0 to 100: "7", "42", "05" and
// "100" match, while "101", "-1" and an empty text do not. It goes with the numeric range given to
// setRange in the constructor and has to change together with it.
constexpr char kSliderPattern[] = "^([0-9]|[0-9]\\d|100)$";
constexpr int kErrorToastMs = 1500;

// Builds the three-state image style of a lens button from the common start of its image names.
// The name ends in an underscore that joins it to the state: "lens-_" gives "lens-_normal.png",
// "lens-_hover.png" and "lens-_disable.png". QString::arg fills all three %1 marks in one call.
QString lensButtonStyle(const QString& name) {
    const QString base = QStringLiteral(":/ZorvaUtility/Resources/Tool/") + name;
    return QStringLiteral(
               "QPushButton{border:none;background:transparent;"
               "image:url(%1normal.png);}"
               "QPushButton:hover,QPushButton:pressed{image:url(%1hover.png);}"
               "QPushButton:disabled{image:url(%1disable.png);}")
        .arg(base);
}

const QString kComboStyle = QStringLiteral(
    "QComboBox{font-size:12px;color:#333333;border:1px solid #CCCCCC;border-radius:2px;"
    "padding-left:8px;background:#FFFFFF;}"
    "QComboBox:disabled{background:#F0F0F0;color:#999999;}"
    "QComboBox QAbstractItemView::item{min-height:24px;}");

const QString kSceneButtonStyle = QStringLiteral(
    "QPushButton{font-size:12px;color:#666666;background:#F5F5F5;border:none;border-radius:2px;}"
    "QPushButton:checked{color:#1785E6;background:#FFFFFF;border:1px solid #E6E6E6;}");

// The width of 72 is part of the row arithmetic in buildForm: 72 for the label, 12 for the gap and
// 164 for the control make the 248 of a full row.
QLabel* rowLabel(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setFixedSize(72, 20);
    label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    label->setStyleSheet(QStringLiteral("color:#666666;font-size:12px;"));
    return label;
}

// Returns the widget it was given, so that buildForm can create and name one in a single
// expression. The name has to equal the one in the widget's "#name" style selector, or that style
// no longer applies.
QWidget* named(QWidget* widget, const char* name) {
    widget->setObjectName(QString::fromLatin1(name));
    return widget;
}

}  // namespace

// Picks the scene whose image options are read or written. For switch mode 1 at night a subdivided
// device gives 4 and any other device gives 2; for mode 2 by day the results are 5 and 1.
int PreviewImageSettingDialog::sceneKindFor(int switchMode, bool subdivided, bool day) {
    // Scene names on the wire: 0 common, 1 day, 2 night, 3 autoday, 4 autonight, 5 shedday,
    // 6 shednight.
    struct Row {
        int mode;
        // Subdivided devices keep a separate day and night scene for each switching mode, so these
        // two columns differ between the rows.
        int subdividedDay;
        int subdividedNight;
        // Without subdivision both switching modes share one day and one night scene, which is why
        // these columns hold 1 and 2 in both rows.
        int plainDay;
        int plainNight;
    };
    static constexpr Row kScenes[] = {{1, 3, 4, 1, 2}, {2, 5, 6, 1, 2}};
    for (const Row& row : kScenes) {
        if (row.mode == switchMode) {
            if (subdivided) {
                return day ? row.subdividedDay : row.subdividedNight;
            }
            return day ? row.plainDay : row.plainNight;
        }
    }
    // Mode 0 has no row and ends here with the common scene, whichever of the day and night
    // buttons is checked. An unknown mode does the same.
    return 0;
}

// buildForm has to run first, because everything after it uses the widgets it creates. The
// connections are made once here, while the response slots are bound per request through bindSlot.
PreviewImageSettingDialog::PreviewImageSettingDialog(QWidget* parent) : KXBaseDialog(parent) {
    buildForm();
    setWindowFlags(Qt::Tool | Qt::FramelessWindowHint);
    initLoadingMovie(QStringLiteral(":/ZorvaUtility/Resources/Loading.gif"));
    // The lens and corridor rows stay hidden until updateView has a device record that says
    // whether they are supported.
    m_lensGroup->hide();
    m_corridorGroup->hide();
    for (KXSliderEdit* edit : {m_luma, m_contrast, m_saturation, m_sharpness}) {
        edit->setRange(0, 100, QString::fromLatin1(kSliderPattern));
        // The slot listens to the signal for a finished change, and its result handler calls
        // updateView, which sets the sliders again. Setters called there run under m_updating, so
        // they do not start another write.
        connect(edit, &KXSliderEdit::signalValueChangedStop, this,
                &PreviewImageSettingDialog::slotImageOptionChanged);
    }
    // Only a user's pick counts: the read-back writes the combo while the updating flag is set.
    connect(m_corridor, QOverload<int>::of(&QComboBox::currentIndexChanged), this, [this] {
        if (!m_updating) {
            m_corridorPicked = true;
        }
    });
    // This connection has to stay after the lambda above. Qt calls slots in the order they were
    // connected, and slotImageSwitchChanged ends in fillImageSwitch, which reads m_corridorPicked;
    // in the reverse order the user's pick would be left out of the block sent to the device.
    connect(m_corridor, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            &PreviewImageSettingDialog::slotImageSwitchChanged);
    connect(m_switchMode, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            &PreviewImageSettingDialog::slotImageSwitchChanged);
    connect(m_timeline, &KXDayNightSwitchTimelineWidget::signalTimelineUpdate, this,
            &PreviewImageSettingDialog::slotImageSwitchChanged);
    connect(m_daySetting, &QPushButton::clicked, this,
            &PreviewImageSettingDialog::slotBtnDayNightClick);
    connect(m_nightSetting, &QPushButton::clicked, this,
            &PreviewImageSettingDialog::slotBtnDayNightClick);
    connect(m_reset, &QPushButton::clicked, this, &PreviewImageSettingDialog::slotResetButtonClick);
    for (QPushButton* button : {m_zoomOut, m_zoomIn}) {
        // The lens buttons work by press and hold: pressed starts the movement and released stops
        // it. Qt also emits released when the pointer is dragged off a held button, so the
        // movement is stopped then too.
        connect(button, &QPushButton::pressed, this, &PreviewImageSettingDialog::slotStartZoom);
        connect(button, &QPushButton::released, this, &PreviewImageSettingDialog::slotStopZoom);
    }
    for (QPushButton* button : {m_focusFar, m_focusNear}) {
        connect(button, &QPushButton::pressed, this, &PreviewImageSettingDialog::slotStartFocus);
        connect(button, &QPushButton::released, this, &PreviewImageSettingDialog::slotStopFocus);
    }
    for (QPushButton* button : {m_irisMinus, m_irisPlus}) {
        connect(button, &QPushButton::pressed, this, &PreviewImageSettingDialog::slotStartIris);
        connect(button, &QPushButton::released, this, &PreviewImageSettingDialog::slotStopIris);
    }
    // Maps a corridor entry to the rotate_type sent to the device; the third entry, off, is sent
    // as 3, not 2. updateView does the reverse by showing any value other than 0 and 1 as entry 2,
    // so both places and the order of the combo's entries have to agree.
    rotateTypeByIndex.insert(0, 0);
    rotateTypeByIndex.insert(1, 1);
    rotateTypeByIndex.insert(2, 3);
}

PreviewImageSettingDialog::~PreviewImageSettingDialog() {
    // The base hides the window while it is destroyed, and a slider box losing the focus then
    // announces its edit: no signal of the form may reach this object any more.
    for (QObject* part : findChildren<QObject*>()) {
        // findChildren searches the whole tree below the dialog, so nested widgets such as the
        // sliders are covered. Only connections that end at this dialog are cut; those inside the
        // child widgets stay.
        part->disconnect(this);
    }
}

// Builds the widget tree and sets the member pointers, without reading the device or connecting
// the controls that change settings. The fixed sizes depend on each other: the title's 32 and the
// scroll area's 288 fill the height of 320.
void PreviewImageSettingDialog::buildForm() {
    setObjectName(QStringLiteral("PreviewImageSettingDialog"));
    setWindowTitle(QStringLiteral("Dialog"));
    setFixedSize(280, 320);
    setAttribute(Qt::WA_StyledBackground);
    setStyleSheet(QStringLiteral("#PreviewImageSettingDialog{background:#FFFFFF;}"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    m_title = named(new QWidget(this), "widgetTitle");
    m_title->setFixedSize(280, 32);
    m_title->setAttribute(Qt::WA_StyledBackground);
    m_title->setStyleSheet(QStringLiteral("#widgetTitle{border-bottom:1px solid #CCCCCC;}"));
    auto* titleRow = new QHBoxLayout(m_title);
    titleRow->setContentsMargins(12, 0, 8, 0);
    auto* title = new QLabel(QStringLiteral("图像"), m_title);
    title->setObjectName(QStringLiteral("labelMotorTitle"));
    title->setStyleSheet(QStringLiteral("color:#333333;font-size:12px;"));
    auto* close = new QPushButton(m_title);
    close->setObjectName(QStringLiteral("btnClose"));
    close->setFixedSize(16, 16);
    close->setStyleSheet(QStringLiteral(
        "QPushButton{border:none;image:url(:/ZorvaUtility/Resources/Common/Close_nor.png);}"
        "QPushButton:hover{image:url(:/ZorvaUtility/Resources/Common/Close_act.png);}"));
    connect(close, &QPushButton::clicked, this, &QWidget::close);
    titleRow->addWidget(title);
    titleRow->addStretch();
    titleRow->addWidget(close);
    column->addWidget(m_title);

    // The contents below are at least 272 wide, which is the area's 280 less the 8 of the vertical
    // scroll bar, so the bar does not cover the rows. Horizontal scrolling is off, so a wider row
    // would be cut.
    m_scroll = new QScrollArea(this);
    m_scroll->setObjectName(QStringLiteral("scrollArea"));
    m_scroll->setFixedSize(280, 288);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->setWidgetResizable(true);
    m_scroll->setStyleSheet(QStringLiteral(
        "QScrollArea{background:#FFFFFF;}"
        "QScrollBar:vertical{width:8px;background:transparent;}"
        "QScrollBar::handle:vertical{background:#CCCCCC;border-radius:4px;min-height:20px;}"
        "QScrollBar::add-line,QScrollBar::sub-line{height:0px;}"));
    auto* contents = named(new QWidget, "scrollAreaWidgetContents");
    contents->setMinimumWidth(272);
    contents->setAttribute(Qt::WA_StyledBackground);
    contents->setStyleSheet(QStringLiteral("#scrollAreaWidgetContents{background:#FFFFFF;}"));
    auto* body = new QVBoxLayout(contents);
    body->setContentsMargins(16, 16, 6, 0);
    body->setSpacing(0);

    // Lens: three boxes of two press-and-hold buttons.
    m_lensGroup = named(new QWidget(contents), "widgetManualOperation");
    m_lensGroup->setFixedWidth(248);
    auto* lensColumn = new QVBoxLayout(m_lensGroup);
    lensColumn->setContentsMargins(0, 0, 0, 24);
    auto* lensRow = new QHBoxLayout;
    lensRow->setSpacing(10);
    lensRow->setContentsMargins(0, 0, 0, 0);
    // Makes one bordered box with two buttons and a divider, and hands the buttons back through a
    // and b. Three boxes of 74 and two gaps of 10 take 242 of the group's 248.
    auto box = [this](const char* name, const char* first, const QString& firstImage,
                      const char* second, const QString& secondImage, QPushButton** a,
                      QPushButton** b) {
        QWidget* group = named(new QWidget(m_lensGroup), name);
        group->setFixedSize(74, 32);
        group->setAttribute(Qt::WA_StyledBackground);
        // The selector names this one box; a border without it would be inherited by the buttons
        // and the divider inside. WA_StyledBackground makes the plain widget paint the styled
        // background.
        group->setStyleSheet(QStringLiteral("#%1{border:1px solid #CCCCCC;border-radius:2px;}")
                                 .arg(QString::fromLatin1(name)));
        auto* row = new QHBoxLayout(group);
        row->setContentsMargins(1, 1, 1, 1);
        row->setSpacing(0);
        *a = new QPushButton(group);
        (*a)->setObjectName(QString::fromLatin1(first));
        (*a)->setFixedSize(35, 30);
        (*a)->setStyleSheet(lensButtonStyle(firstImage));
        auto* split = new QFrame(group);
        split->setFixedSize(1, 16);
        split->setStyleSheet(QStringLiteral("background:#CCCCCC;border:none;"));
        *b = new QPushButton(group);
        (*b)->setObjectName(QString::fromLatin1(second));
        (*b)->setFixedSize(35, 30);
        (*b)->setStyleSheet(lensButtonStyle(secondImage));
        row->addWidget(*a);
        row->addWidget(split, 0, Qt::AlignVCenter);
        row->addWidget(*b);
        return group;
    };
    m_zoomGroup = box("widgetZoom", "btnZoomOut", QStringLiteral("lens-_"), "btnZoomIn",
                      QStringLiteral("lens+_"), &m_zoomOut, &m_zoomIn);
    m_focusGroup = box("widgetFocus", "btnFocusFar", QStringLiteral("focus-_"), "btnFocusNear",
                       QStringLiteral("focus+_"), &m_focusFar, &m_focusNear);
    m_irisGroup = box("widgetIris", "btnIrisMinus", QStringLiteral("aperture-_"), "btnIrisPlus",
                      QStringLiteral("aperture+_"), &m_irisMinus, &m_irisPlus);
    lensRow->addWidget(m_zoomGroup);
    lensRow->addWidget(m_focusGroup);
    lensRow->addWidget(m_irisGroup);
    lensRow->addStretch();
    lensColumn->addLayout(lensRow);
    body->addWidget(m_lensGroup);

    // Makes one labelled row and hands the combo back through the last parameter. The combo is
    // filled before the constructor connects its signals, so adding the entries does not send
    // anything to the device.
    auto comboRow = [contents](const char* name, const char* labelName, const QString& text,
                               const char* comboName, const QStringList& entries,
                               QComboBox** combo) {
        QWidget* row = named(new QWidget(contents), name);
        row->setFixedSize(248, 40);
        auto* layout = new QHBoxLayout(row);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(12);
        QLabel* label = rowLabel(text, row);
        label->setObjectName(QString::fromLatin1(labelName));
        *combo = new QComboBox(row);
        (*combo)->setObjectName(QString::fromLatin1(comboName));
        (*combo)->setFixedSize(164, 32);
        (*combo)->setStyleSheet(kComboStyle);
        (*combo)->addItems(entries);
        layout->addWidget(label);
        layout->addWidget(*combo);
        return row;
    };
    // The order of the entries is part of the data exchange: rotateTypeByIndex and updateView both
    // work with these positions. Moving or inserting an entry means changing both.
    m_corridorGroup = comboRow(
        "widgetCorridorMode", "labelCorridorMode", QStringLiteral("走廊模式"),
        "comboBoxCorridorMode",
        {QStringLiteral("顺时针旋转90°"), QStringLiteral("逆时针旋转90°"), QStringLiteral("关闭")},
        &m_corridor);
    body->addWidget(m_corridorGroup);
    // The position of an entry is the switch_mode value itself: 0 common, 1 automatic, 2 by
    // schedule. fillImageSwitch sends the index without a mapping, and sceneKindFor and updateView
    // compare against the same numbers.
    m_switchGroup =
        comboRow("widgetSwitchMode", "label_3", QStringLiteral("模式"), "comboBoxSwitchMode",
                 {QStringLiteral("日夜通用"), QStringLiteral("日夜自动切换"),
                  QStringLiteral("日夜定时切换")},
                 &m_switchMode);
    // Without keyboard focus the arrow keys cannot step through the modes, where each step would
    // be sent to the device.
    m_switchMode->setFocusPolicy(Qt::NoFocus);
    body->addWidget(m_switchGroup);

    m_scheduleGroup = named(new QWidget(contents), "widgetScheduleSwitch");
    auto* schedule = new QVBoxLayout(m_scheduleGroup);
    schedule->setContentsMargins(0, 0, 0, 0);
    schedule->setSpacing(0);
    m_timeline = new KXDayNightSwitchTimelineWidget(m_scheduleGroup);
    m_timeline->setObjectName(QStringLiteral("widgetDayNightSwitch"));
    m_timeline->setFixedSize(248, 52);
    // Lets the timeline receive mouse moves while no button is held.
    m_timeline->setMouseTracking(true);
    auto* scenes = named(new QWidget(m_scheduleGroup), "widgetDayNightSetting");
    scenes->setFixedSize(248, 40);
    auto* sceneRow = new QHBoxLayout(scenes);
    // The left margin of 84 is a label's 72 plus the gap of 12, which lines the buttons up with
    // the combos above. 84 + 76 + 12 + 76 gives the full 248.
    sceneRow->setContentsMargins(84, 0, 0, 0);
    sceneRow->setSpacing(12);
    auto sceneButton = [scenes](const char* name, const QString& text) {
        auto* button = new QPushButton(text, scenes);
        button->setObjectName(QString::fromLatin1(name));
        button->setFixedSize(76, 32);
        button->setCheckable(true);
        // Auto-exclusive buttons with the same parent form one group, so checking one unchecks the
        // other. That lets sceneKindOf ask the day button alone; another such button under this
        // parent would join the group and break that.
        button->setAutoExclusive(true);
        button->setFlat(true);
        button->setCursor(Qt::PointingHandCursor);
        button->setStyleSheet(kSceneButtonStyle);
        return button;
    };
    m_daySetting = sceneButton("btnDaySetting", QStringLiteral("日间设置"));
    m_nightSetting = sceneButton("btnNightSetting", QStringLiteral("夜间设置"));
    // A group starts with nothing checked, which sceneKindOf would take for night, so the day
    // button is checked from the start.
    m_daySetting->setChecked(true);
    sceneRow->addWidget(m_daySetting);
    sceneRow->addWidget(m_nightSetting);
    sceneRow->addStretch();
    schedule->addWidget(m_timeline);
    schedule->addWidget(scenes);
    body->addWidget(m_scheduleGroup);

    m_colorGroup = named(new QWidget(contents), "widgetImageColor");
    m_colorGroup->setFixedSize(248, 168);
    auto* grid = new QGridLayout(m_colorGroup);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setHorizontalSpacing(12);
    grid->setVerticalSpacing(8);
    // Holds the address of the member pointer, so that the loop below can create each slider and
    // store it where the rest of the class finds it.
    struct SliderRow {
        const char* name;
        QString text;
        KXSliderEdit** edit;
    };
    const SliderRow rows[] = {{"widgetLuma", QStringLiteral(" 亮度"), &m_luma},
                              {"widgetContrast", QStringLiteral("对比度"), &m_contrast},
                              {"widgetSaturation", QStringLiteral("饱和度"), &m_saturation},
                              {"widgetSharpness", QStringLiteral("锐度"), &m_sharpness}};
    for (int i = 0; i < 4; ++i) {
        *rows[i].edit = new KXSliderEdit(m_colorGroup);
        (*rows[i].edit)->setObjectName(QString::fromLatin1(rows[i].name));
        (*rows[i].edit)->setFixedSize(164, 32);
        grid->addWidget(rowLabel(rows[i].text, m_colorGroup), i, 0);
        grid->addWidget(*rows[i].edit, i, 1);
    }
    body->addWidget(m_colorGroup);

    m_resetGroup = named(new QWidget(contents), "widgetReset");
    m_resetGroup->setFixedSize(248, 64);
    auto* resetRow = new QHBoxLayout(m_resetGroup);
    resetRow->setContentsMargins(0, 12, 0, 12);
    resetRow->addStretch();
    m_reset = new QPushButton(QStringLiteral("恢复默认"), m_resetGroup);
    m_reset->setObjectName(QStringLiteral("btnResetOption"));
    m_reset->setFixedSize(100, 32);
    m_reset->setStyleSheet(QStringLiteral(
        "QPushButton{background:#E6E6E6;border:none;border-radius:2px;font-size:13px;"
        "color:#333333;}"
        "QPushButton:hover{background:#CCCCCC;}QPushButton:pressed{background:#B3B3B3;}"
        "QPushButton:disabled{color:#999999;}"));
    resetRow->addWidget(m_reset);
    body->addWidget(m_resetGroup);
    // Takes up the height that hidden groups leave free, so the visible rows stay together at the
    // top.
    body->addStretch();

    // The contents were created without a parent; setWidget makes the scroll area their owner. Qt
    // asks for the layout to be in place before this call, so it stays at the end.
    m_scroll->setWidget(contents);
    column->addWidget(m_scroll);
}

// Cuts the id to kDeviceIdChars bytes of UTF-8; a shorter id is kept whole. It has to be set
// before the dialog is shown, because showEvent already looks the device up by it.
void PreviewImageSettingDialog::setDeviceId(const QString& deviceId) {
    m_deviceId = deviceId.toStdString().substr(0, kDeviceIdChars);
}

// Fills the caller's record from the app's device list and returns 0 on success, which is what the
// callers test before they use the record. Without a device list it returns -6 and leaves the
// record as it was.
int PreviewImageSettingDialog::copyDevice(IPCDevice* device) const {
    ZorvaDeviceListContext* devices =
        ZorvaAppGetDeviceListContext(ZorvaAppGlobals::instance()->appContext());
    if (devices == nullptr) {
        return -6;
    }
    return devices->CopyDevice(device, m_deviceId.c_str());
}

// A multi-sensor device counts as subdivided even when its module record does not say so. Day or
// night comes from the button checked at this moment, so the button has to be set before the call.
int PreviewImageSettingDialog::sceneKindOf(const IPCDevice& device, int switchMode) const {
    const bool subdivided =
        device.IsMultiSensor() != 0 || device.ModuleSpec.daynight_subdivision != 0;
    return sceneKindFor(switchMode, subdivided, m_daySetting->isChecked());
}

// For callers without a record at hand. If the device cannot be copied, the scene is chosen as for
// a device without subdivision, so a request can still be made.
int PreviewImageSettingDialog::imageSceneKind(int switchMode) {
    IPCDevice device;
    if (copyDevice(&device) != 0) {
        return sceneKindFor(switchMode, false, m_daySetting->isChecked());
    }
    return sceneKindOf(device, switchMode);
}

void PreviewImageSettingDialog::showEvent(QShowEvent* event) {
    activateWindow();
    setFocus(Qt::OtherFocusReason);
    setAttribute(Qt::WA_Mapped);
    KXBaseDialog::showEvent(event);
    IPCDevice device;
    // Worked out again on each show, and the groups are enabled as well as disabled, so a dialog
    // shown for one limited device is usable again for the next one. If the record cannot be
    // copied, the device counts as not limited and the read-back is tried.
    const bool limited = copyDevice(&device) == 0 && device.IsLimitedChannel();
    for (QWidget* group :
         {m_corridorGroup, m_switchGroup, m_scheduleGroup, m_colorGroup, m_resetGroup}) {
        group->setEnabled(!limited);
    }
    if (limited) {
        // Another make's camera behind a recorder: its settings cannot be changed from here,
        // only shown as cached; the lens still works.
        updateView();
        return;
    }
    beginReadBack(false);
}

void PreviewImageSettingDialog::resizeEvent(QResizeEvent* event) {
    resizeLoading();
    KXBaseDialog::resizeEvent(event);
}

// The slot is passed as the text made by SLOT(), which Qt matches at run time. A renamed slot or
// changed parameter list still compiles, so the text and the declaration have to be changed
// together. Callers bind before they submit, so the slot is in place when the answer comes.
void PreviewImageSettingDialog::bindSlot(const char* slot) {
    ZorvaAppGlobals::instance()->connectResponseSlot(0, this, slot);
}

// Ends a request that was not accepted, which a negative submit result marks. The loading flag
// says that the request holds an overlay to be released here, since no result slot will do it; the
// lens requests show none and pass false.
void PreviewImageSettingDialog::failIfRefused(Request request, int submitted, bool loading) {
    if (submitted >= 0) {
        return;
    }
    // Without this a refused read could leave readBackPending true, and the next read-back would
    // count on an overlay that is already gone.
    m_requestIds[request] = 0;
    if (loading) {
        hideLoading();
    }
    if (request == kZoom || request == kFocus || request == kIris) {
        showErrorToast(ZorvaStringConstant::tr("SETTING_IMAGE_OPERATION_FAILED"), kErrorToastMs);
    } else {
        // For these requests the negative submit result is itself the number that errorText turns
        // into a message.
        showErrorOf(submitted);
    }
    if (request == kSetSwitch || request == kSetOptions) {
        // Nothing reached the device: the form shows what it holds.
        updateView();
    }
}

// Tells whether an answer belongs to the latest request of its kind, and takes it if so. An answer
// to a replaced or dropped request does not match, and the caller has to return without touching
// the overlay. Clearing the id also keeps the same answer from being taken twice.
bool PreviewImageSettingDialog::takeResult(Request request, int iID) {
    if (static_cast<uint32_t>(iID) != m_requestIds[request]) {
        return false;
    }
    m_requestIds[request] = 0;
    return true;
}

void PreviewImageSettingDialog::showErrorOf(int textId) {
    // errorText also reports a code and a type; only its text is used here.
    int code = 0;
    int type = 0;
    showErrorToast(ZorvaAppGlobals::instance()->errorText(textId, &code, &type), kErrorToastMs);
}

// A read-back is two requests in a row, first the switch block and then the options of one scene,
// so it is still running while either id is set.
bool PreviewImageSettingDialog::readBackPending() const {
    return m_requestIds[kGetSwitch] != 0 || m_requestIds[kGetOptions] != 0;
}

// Nothing is cancelled at the device: the answers may still come, but takeResult no longer accepts
// them. The overlay stays up, and the caller has to hand it on or release it.
void PreviewImageSettingDialog::dropReadBack() {
    m_requestIds[kGetSwitch] = 0;
    m_requestIds[kGetOptions] = 0;
}

// With overlayHeld the caller passes on the overlay of its finished write. If a read-back is also
// out, two overlays are up: one is hidden here, and the other goes when slotGetImageOption ends
// the new read-back. With neither, a first one is shown.
void PreviewImageSettingDialog::beginReadBack(bool overlayHeld) {
    // One overlay covers one read-back. A read-back still out (the dialog hidden and shown
    // again, or a write answered meanwhile) is superseded: its late answers are ignored, and
    // the overlay it holds is the new one's, so the count comes back to 0 when this one ends.
    if (readBackPending()) {
        dropReadBack();
        if (overlayHeld) {
            hideLoading();
        }
    } else if (!overlayHeld) {
        showLoading(false);
    }
    requestImageSwitch();
}

// Expects an overlay to be up already, which it passes on to slotGetImageSwitch or releases if the
// request is refused.
void PreviewImageSettingDialog::requestImageSwitch() {
    bindSlot(SLOT(slotGetImageSwitch(int, int, int, long long)));
    const int submitted = ZorvaAppDeviceGetImageSwitch(
        ZorvaAppGlobals::instance()->appContext(), &m_requestIds[kGetSwitch], m_deviceId.c_str());
    failIfRefused(kGetSwitch, submitted, true);
}

// The second half of a read-back, also used alone when the user changes between day and night. It
// too expects an overlay to be up, and slotGetImageOption releases it.
void PreviewImageSettingDialog::requestImageOption(int sceneKind) {
    bindSlot(SLOT(slotGetImageOption(int, int, int, long long)));
    const int submitted =
        ZorvaAppDeviceGetImageOption(ZorvaAppGlobals::instance()->appContext(),
                                     &m_requestIds[kGetOptions], m_deviceId.c_str(), sceneKind);
    failIfRefused(kGetOptions, submitted, true);
}

void PreviewImageSettingDialog::slotGetImageSwitch(int iID, int iParam0, int iParam1,
                                                   long long llParam) {
    (void)llParam;
    if (!takeResult(kGetSwitch, iID)) {
        return;
    }
    if (iParam0 < 0) {
        // The chain stops here, so the overlay has to be released on this path and the next one;
        // on success it stays up for the options request.
        hideLoading();
        showErrorOf(iParam1);
        return;
    }
    IPCDevice device;
    if (copyDevice(&device) != 0) {
        hideLoading();
        return;
    }
    // The answer itself carries only a result; the mode is read from the device record, copied
    // again after the answer came.
    const int mode = device.GetImageSwitch()->switch_mode;
    int scene = 0;
    if (mode != 0) {
        // A read-back in mode 1 or 2 starts from the day scene, even if night was checked before.
        // setChecked does not emit clicked, so slotBtnDayNightClick does not send a second
        // request.
        m_daySetting->setChecked(true);
        scene = sceneKindOf(device, mode);
    }
    requestImageOption(scene);
}

void PreviewImageSettingDialog::slotGetImageOption(int iID, int iParam0, int iParam1,
                                                   long long llParam) {
    (void)llParam;
    if (!takeResult(kGetOptions, iID)) {
        return;
    }
    hideLoading();
    if (iParam0 < 0) {
        showErrorOf(iParam1);
        return;
    }
    updateView();
}

void PreviewImageSettingDialog::slotSetImageOption(int iID, int iParam0, int iParam1,
                                                   long long llParam) {
    (void)llParam;
    if (!takeResult(kSetOptions, iID)) {
        return;
    }
    hideLoading();
    if (iParam0 < 0) {
        showErrorOf(iParam1);
    }
    // After a failure too: the sliders go back to the values the device holds, which the
    // cached record keeps, rather than stay at the value that was never applied.
    updateView();
}

// Sets the whole form from the cached record without asking the device. It serves after a
// read-back, after a failed write and for limited channels. If the record cannot be copied, the
// form stays as it is.
void PreviewImageSettingDialog::updateView() {
    IPCDevice device;
    if (copyDevice(&device) != 0) {
        return;
    }
    const bool zoom = device.IsZoomSupported();
    const bool focus = device.IsFocusSupported();
    const bool iris = device.IsIrisSupported() != 0;
    m_zoomGroup->setVisible(zoom);
    m_focusGroup->setVisible(focus);
    m_irisGroup->setVisible(iris);
    m_lensGroup->setVisible(zoom || focus || iris);

    // The setters up to the end of this method emit the same change signals as the user's edits.
    // While the flag is set the change slots return at once; a setter moved outside would write
    // the values just read back to the device.
    m_updating = true;
    const KXWImageSwitch_s& block = *device.GetImageSwitch();
    if (device.IsCorridorModeSupported() != 0) {
        m_corridorGroup->show();
        // Values 0 and 1 are their own entries and everything else shows as off: a rotate_type of
        // 3 selects entry 2, which rotateTypeByIndex turns into 3 again.
        m_corridor->setCurrentIndex(
            block.rotate_type == 0 || block.rotate_type == 1 ? block.rotate_type : 2);
        // Passes on the device's own value, not the index of the entry.
        emit signaleUpdateRotateType(block.rotate_type);
    } else {
        m_corridorGroup->hide();
    }
    // The corridor combo now shows what the record holds, so an earlier pick no longer counts for
    // the next write.
    m_corridorPicked = false;
    m_switchMode->setCurrentIndex(block.switch_mode);
    m_timeline->setRange(block.schedule_start_time, block.schedule_end_time, true);
    m_timeline->update();
    const int mode = m_switchMode->currentIndex();
    // Modes 1 and 2 both need the day and night buttons in this group; the timeline inside it is
    // for mode 2 alone.
    m_scheduleGroup->setVisible(mode != 0);
    m_timeline->setVisible(mode == 2);
    KXWImageSettings_s options;
    // The record's option block has another type, so its bytes are copied into a settings record;
    // the static_assert at the top guarantees that the sizes match.
    std::memcpy(&options, device.GetImageOption(), sizeof(options));
    m_luma->setValue(options.luma);
    m_contrast->setValue(options.contrast);
    m_saturation->setValue(options.saturation);
    m_sharpness->setValue(options.sharpness);
    adjustSize();
    m_updating = false;
}

// Expects a block that already holds the device's current values and overwrites only what the form
// may change. In modes 0 and 1 the schedule times therefore go back as they were.
void PreviewImageSettingDialog::fillImageSwitch(KXWImageSwitch_s* block,
                                                const IPCDevice& device) const {
    // The device's own rotation goes back unless the user picked another corridor entry: a
    // hidden corridor row, or a change of the mode alone, must not rotate the picture.
    if (m_corridorPicked && device.IsCorridorModeSupported() != 0) {
        block->rotate_type = rotateTypeByIndex.value(m_corridor->currentIndex(), 0);
    }
    block->switch_mode = m_switchMode->currentIndex();
    if (block->switch_mode == 2) {
        qlonglong start = 0;
        qlonglong end = 0;
        m_timeline->range(start, end);
        // The integer division drops the remainder, so a time is rounded down to a whole step:
        // with a step of 60, 3659 / 60 * 60 gives 3600. The end time is treated the same way.
        block->schedule_start_time =
            static_cast<int32_t>(start / kScheduleStepSeconds * kScheduleStepSeconds);
        block->schedule_end_time =
            static_cast<int32_t>(end / kScheduleStepSeconds * kScheduleStepSeconds);
    }
}

// Serves the corridor combo, the mode combo and the timeline together, because all three are parts
// of one block that is written as a whole.
void PreviewImageSettingDialog::slotImageSwitchChanged() {
    if (m_updating) {
        return;
    }
    IPCDevice device;
    if (copyDevice(&device) != 0) {
        return;
    }
    // Starts from the cached block so that fields the form does not show are sent back unchanged.
    KXWImageSwitch_s block = *device.GetImageSwitch();
    fillImageSwitch(&block, device);
    showLoading(false);
    bindSlot(SLOT(slotSetImageSwitch(int, int, int, long long)));
    const int submitted =
        ZorvaAppDeviceSetImageSwitch(ZorvaAppGlobals::instance()->appContext(),
                                     &m_requestIds[kSetSwitch], m_deviceId.c_str(), &block);
    failIfRefused(kSetSwitch, submitted, true);
}

void PreviewImageSettingDialog::slotSetImageSwitch(int iID, int iParam0, int iParam1,
                                                   long long llParam) {
    (void)llParam;
    if (!takeResult(kSetSwitch, iID)) {
        return;
    }
    if (iParam0 < 0) {
        hideLoading();
        showErrorOf(iParam1);
        // The device kept its mode: the form shows it again, not the one that failed.
        updateView();
        return;
    }
    // The write's overlay is handed to the read-back, so it stays up until the new mode and the
    // options of its scene have arrived.
    beginReadBack(true);
}

void PreviewImageSettingDialog::sloResetImageConfig(int iID, int iParam0, int iParam1,
                                                    long long llParam) {
    (void)llParam;
    if (!takeResult(kReset, iID)) {
        return;
    }
    if (iParam0 < 0) {
        hideLoading();
        showErrorOf(iParam1);
        return;
    }
    // A reset can change the switch block as well as the options, so both are read again under the
    // overlay that the reset has shown.
    beginReadBack(true);
}

// Overwrites the four values with a slider and leaves the rest of the block alone, so the caller
// has to fill the block first.
void PreviewImageSettingDialog::fillImageOption(KXWImageSettings_s* block) const {
    block->luma = m_luma->value();
    block->contrast = m_contrast->value();
    block->saturation = m_saturation->value();
    block->sharpness = m_sharpness->value();
}

void PreviewImageSettingDialog::slotImageOptionChanged() {
    if (m_updating) {
        return;
    }
    IPCDevice device;
    if (copyDevice(&device) != 0) {
        return;
    }
    KXWImageSettings_s block;
    // The copied block is that of the scene read last, the one the sliders show. The scene sent
    // along below is worked out from the same mode and day button, so the values go back to where
    // they came from.
    std::memcpy(&block, device.GetImageOption(), sizeof(block));
    fillImageOption(&block);
    showLoading(false);
    const int scene = sceneKindOf(device, m_switchMode->currentIndex());
    bindSlot(SLOT(slotSetImageOption(int, int, int, long long)));
    const int submitted =
        ZorvaAppDeviceSetImageOption(ZorvaAppGlobals::instance()->appContext(),
                                     &m_requestIds[kSetOptions], m_deviceId.c_str(), &block, scene);
    failIfRefused(kSetOptions, submitted, true);
}

// The mode stays the same, so only the options of the other scene are read. A running read-back is
// replaced and its overlay reused; otherwise one is shown. clicked comes after the button's check
// state has changed, so imageSceneKind already sees the new choice.
void PreviewImageSettingDialog::slotBtnDayNightClick() {
    if (readBackPending()) {
        dropReadBack();
    } else {
        showLoading(false);
    }
    requestImageOption(imageSceneKind(m_switchMode->currentIndex()));
}

// The overlay shown here is released by failIfRefused on a refusal, by sloResetImageConfig on a
// failure, and otherwise at the end of the read-back that follows.
void PreviewImageSettingDialog::slotResetButtonClick() {
    showLoading(false);
    bindSlot(SLOT(sloResetImageConfig(int, int, int, long long)));
    // Kind 0: the device restores its "image" configuration.
    const int submitted = ZorvaAppDevRecoverIPCConfig(ZorvaAppGlobals::instance()->appContext(),
                                                      &m_requestIds[kReset], m_deviceId.c_str(), 0);
    failIfRefused(kReset, submitted, true);
}

// One slot serves both zoom buttons and tells them apart by sender(), which is valid only while a
// signal is being delivered. Called directly, it would take the branch of the zoom-in button.
void PreviewImageSettingDialog::slotStartZoom() {
    ZorvaAppContext* context = ZorvaAppGlobals::instance()->appContext();
    bindSlot(SLOT(slotStartZoomResult(int, int, int, long long)));
    const int submitted =
        sender() == m_zoomOut
            ? ZorvaAppMoveStepCode9(context, &m_requestIds[kZoom], m_deviceId.c_str())
            : ZorvaAppMoveStepCode10(context, &m_requestIds[kZoom], m_deviceId.c_str());
    failIfRefused(kZoom, submitted, false);
}

void PreviewImageSettingDialog::slotStopZoom() {
    // The stop takes the start's place: a start result that comes after the release is
    // ignored, and the stop's own result reaches the start's result slot.
    bindSlot(SLOT(slotStartZoomResult(int, int, int, long long)));
    const int submitted = ZorvaAppMotorStop(ZorvaAppGlobals::instance()->appContext(),
                                            &m_requestIds[kZoom], m_deviceId.c_str());
    failIfRefused(kZoom, submitted, false);
    // Emitted on release even if the stop was refused; the focus and iris stops do the same.
    emit signalUpdateTimeLimit();
}

void PreviewImageSettingDialog::slotStartFocus() {
    // The far button gives -1 and any other sender gives 1.
    const int direction = sender() == m_focusFar ? -1 : 1;
    bindSlot(SLOT(slotStartFocusResult(int, int, int, long long)));
    const int submitted =
        ZorvaAppDevStartFocus(ZorvaAppGlobals::instance()->appContext(), &m_requestIds[kFocus],
                              m_deviceId.c_str(), direction);
    failIfRefused(kFocus, submitted, false);
}

// Shares the request id with slotStartFocus, as the zoom pair does: once the stop has stored its
// id, a late answer to the start no longer matches and shows no message.
void PreviewImageSettingDialog::slotStopFocus() {
    bindSlot(SLOT(slotStartFocusResult(int, int, int, long long)));
    const int submitted = ZorvaAppDevStopFocus(ZorvaAppGlobals::instance()->appContext(),
                                               &m_requestIds[kFocus], m_deviceId.c_str());
    failIfRefused(kFocus, submitted, false);
    emit signalUpdateTimeLimit();
}

void PreviewImageSettingDialog::slotStartIris() {
    // The minus button gives -1 and any other sender gives 1.
    const int direction = sender() == m_irisMinus ? -1 : 1;
    bindSlot(SLOT(slotStartIrisResult(int, int, int, long long)));
    const int submitted = ZorvaAppDevStartIris(ZorvaAppGlobals::instance()->appContext(),
                                               &m_requestIds[kIris], m_deviceId.c_str(), direction);
    failIfRefused(kIris, submitted, false);
}

void PreviewImageSettingDialog::slotStopIris() {
    bindSlot(SLOT(slotStartIrisResult(int, int, int, long long)));
    const int submitted = ZorvaAppDevStopIris(ZorvaAppGlobals::instance()->appContext(),
                                              &m_requestIds[kIris], m_deviceId.c_str());
    failIfRefused(kIris, submitted, false);
    emit signalUpdateTimeLimit();
}

// Common end of the zoom, focus and iris requests. They show no overlay, so there is none to
// release, and a success changes nothing in the form; only a failure of the latest request is
// reported.
void PreviewImageSettingDialog::lensResult(Request request, int iID, int iParam0) {
    if (!takeResult(request, iID)) {
        return;
    }
    if (iParam0 < 0) {
        showErrorToast(ZorvaStringConstant::tr("SETTING_IMAGE_OPERATION_FAILED"), kErrorToastMs);
    }
}

void PreviewImageSettingDialog::slotStartZoomResult(int iID, int iParam0, int iParam1,
                                                    long long llParam) {
    (void)iParam1;
    (void)llParam;
    lensResult(kZoom, iID, iParam0);
}

void PreviewImageSettingDialog::slotStartFocusResult(int iID, int iParam0, int iParam1,
                                                     long long llParam) {
    (void)iParam1;
    (void)llParam;
    lensResult(kFocus, iID, iParam0);
}

void PreviewImageSettingDialog::slotStartIrisResult(int iID, int iParam0, int iParam1,
                                                    long long llParam) {
    (void)iParam1;
    (void)llParam;
    lensResult(kIris, iID, iParam0);
}
