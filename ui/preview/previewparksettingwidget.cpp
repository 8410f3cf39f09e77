// The core's headers come before Qt's: Qt's `slots` macro renames a field of the comm engine.
#include "comm/device/kxwipcrecords.h"
#include "core/app/zorvaapp.h"
#include "core/store/zorvadevicelistcontext.h"
#include "records/ipcdevice.h"

#include "ui/preview/previewparksettingwidget.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

#include <cstring>

#include "ui/account/zorvastringconstant.h"
#include "ui/app/zorvaappglobals.h"
#include "ui/preview/previewptzbuttonstyles.h"

namespace {

const QString kFieldLabelStyle = QStringLiteral("font-size:12px;color:#666666;");

// The label gets the parent at once, so Qt deletes it with the form. The fixed 88 px width and the
// right alignment make the captions of all three rows end at the same x, next to their fields.
QLabel* fieldLabel(QWidget* parent, const char* name, const QString& text) {
    auto* made = new QLabel(text, parent);
    made->setObjectName(QLatin1String(name));
    made->setFixedSize(88, 20);
    made->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    made->setStyleSheet(kFieldLabelStyle);
    return made;
}

QComboBox* choiceBox(QWidget* parent, const char* name) {
    auto* made = new QComboBox(parent);
    made->setObjectName(QLatin1String(name));
    made->setFixedSize(236, 34);
    return made;
}

}  // namespace

// What the panel keeps of the device for its run: copies, never the cache's own lists.
struct PreviewParkSettingWidget::Copy {
    // Both fill methods and slotSaveParkConfig read the stored park configuration from here, so a
    // change in the cache after opening does not reach the form.
    IPCDevice device;
    KXArrayList<IPCPRESET_s> presets;
    // True only when the device supports the preset mode and the preset list was fetched with
    // result 0; otherwise fillPresetChoices returns without touching the target box.
    bool presetsKept = false;
    // Follows the capability alone: the tours are part of the device copy, so there is no fetch
    // that could fail.
    bool toursKept = false;
    // Written by slotSaveParkConfig and handed out by parkConfig, which looks at it only once
    // m_saved is set.
    KXWParkConfig_s chosen{};
};

// The steps depend on each other: m_copy must exist and buildForm must have made the widgets
// before fillParkActions uses both. A null id becomes an empty string, because std::string must
// not be built from a null pointer.
PreviewParkSettingWidget::PreviewParkSettingWidget(const char* deviceId, int channel,
                                                   QWidget* parent)
    : m_deviceId(deviceId != nullptr ? deviceId : ""),
      m_channel(channel),
      m_copy(std::make_unique<Copy>()) {
    if (parent != nullptr) {
        setParent(parent);
    }
    // Device ids are at most 64 characters; a longer text names no cached device.
    if (m_deviceId.size() > 64) {
        m_deviceId.resize(64);
    }
    buildForm();
    fillParkActions();
    // Filled first, connected after: the filling triggers no slot.
    connect(comboBoxParkMode, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            &PreviewParkSettingWidget::slotParkModeChanged);
    connect(btnSave, &QPushButton::clicked, this, &PreviewParkSettingWidget::slotSaveParkConfig);
    connect(btnCancel, &QPushButton::clicked, this, &PreviewParkSettingWidget::slotClose);
}

// Defaulted here and not in the header, because unique_ptr needs the complete Copy type to delete
// it and the header only declares that type.
PreviewParkSettingWidget::~PreviewParkSettingWidget() = default;

// Runs once, from the constructor. It gives the wait time its default range and leaves both combo
// boxes empty; the device's values come later from fillParkActions.
void PreviewParkSettingWidget::buildForm() {
    setObjectName(QStringLiteral("PreviewParkSettingWidget"));
    setWindowTitle(QStringLiteral("PreviewParkSettingWidget"));
    setFixedSize(480, 300);
    setStyleSheet(QStringLiteral(
        "QComboBox{font-size:12px;color:#333333;padding-left:8px;background-color:#FFFFFF;"
        "border:1px solid #CCCCCC;min-width:226px;min-height:32px;max-height:32px;}"
        "QComboBox QAbstractItemView::item{height:30px;}"
        "QComboBox::down-arrow{image:url(:/ZorvaUtility/Resources/Common/gradedown_normal.png);}"
        "QComboBox::drop-down{border:none;width:24px;}"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(0);

    label = new QLabel(
        QStringLiteral("守望就是让云台在无人操作，默认执行某一动作。比如守望模式是预置点，云台"
                       "可以被操作者临时调整到别的监控位置，在操作者停止操作后，经过“守望等待"
                       "时间”，云台会自动回归到原先设定的预置点。"),
        this);
    label->setObjectName(QStringLiteral("label"));
    // 432 is the form's width of 480 less the two side margins of 24.
    label->setFixedSize(432, 60);
    label->setWordWrap(true);
    label->setStyleSheet(QStringLiteral("font-size:13px;color:#333333;"));
    column->addWidget(label);
    column->addSpacing(16);

    auto* modeRow = new QHBoxLayout;
    modeRow->setSpacing(0);
    label_11 = fieldLabel(this, "label_11", QStringLiteral("守望模式"));
    comboBoxParkMode = choiceBox(this, "comboBoxParkMode");
    modeRow->addWidget(label_11);
    modeRow->addSpacing(12);
    modeRow->addWidget(comboBoxParkMode);
    // The row needs 88 + 12 + 236 = 336 px of the 432; the stretch takes the other 96 on the
    // right, so label and box stay together at the left.
    modeRow->addStretch(1);
    column->addLayout(modeRow);
    column->addSpacing(8);

    auto* targetRow = new QHBoxLayout;
    targetRow->setSpacing(0);
    labelParkID = fieldLabel(this, "labelParkID", QStringLiteral("守望预置点"));
    comboBoxParkID = choiceBox(this, "comboBoxParkID");
    targetRow->addWidget(labelParkID);
    targetRow->addSpacing(12);
    targetRow->addWidget(comboBoxParkID);
    targetRow->addStretch(1);
    column->addLayout(targetRow);
    column->addSpacing(8);

    auto* timeRow = new QHBoxLayout;
    timeRow->setSpacing(0);
    label_13 = fieldLabel(this, "label_13", QStringLiteral("守望等待时间"));
    spinBoxTime = new QSpinBox(this);
    spinBoxTime->setObjectName(QStringLiteral("spinBoxTime"));
    spinBoxTime->setFixedSize(100, 32);
    spinBoxTime->setRange(kDefaultMinTime, kDefaultMaxTime);
    spinBoxTime->setValue(kDefaultMinTime);
    spinBoxTime->setStyleSheet(
        QStringLiteral("QSpinBox{padding-left:8px;font-size:12px;color:#333333;"
                       "border:1px solid #CCCCCC;}"
                       "QSpinBox::up-button,QSpinBox::down-button{width:0px;}"));
    label_14 = new QLabel(QStringLiteral("秒"), this);
    label_14->setObjectName(QStringLiteral("label_14"));
    label_14->setStyleSheet(kFieldLabelStyle);
    label_2 = new QLabel(QStringLiteral("(5-720)"), this);
    label_2->setObjectName(QStringLiteral("label_2"));
    label_2->setMinimumWidth(65);
    label_2->setAlignment(Qt::AlignCenter);
    label_2->setStyleSheet(QStringLiteral("font-size:12px;color:#999999;"));
    timeRow->addWidget(label_13);
    timeRow->addSpacing(12);
    timeRow->addWidget(spinBoxTime);
    timeRow->addSpacing(8);
    timeRow->addWidget(label_14);
    timeRow->addWidget(label_2);
    timeRow->addStretch(1);
    // The time row sits in a widget of its own, which fixes its height at 32. setLayout makes that
    // widget the parent of the row's labels and spin box, although they were created with the form
    // as parent.
    auto* timeBox = new QWidget(this);
    timeBox->setObjectName(QStringLiteral("widgetTime"));
    timeBox->setFixedHeight(32);
    // A layout set on a widget takes the style's margins unless told otherwise, and these would
    // eat into the 32 px height.
    timeRow->setContentsMargins(0, 0, 0, 0);
    timeBox->setLayout(timeRow);
    column->addWidget(timeBox);
    column->addSpacing(32);

    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    buttons->addStretch(1);
    btnCancel = new QPushButton(QStringLiteral("取消"), this);
    btnCancel->setObjectName(QStringLiteral("btnCancel"));
    btnCancel->setFixedSize(96, 32);
    btnCancel->setStyleSheet(ptzGreyButtonStyle());
    btnSave = new QPushButton(QStringLiteral("保存"), this);
    btnSave->setObjectName(QStringLiteral("btnSave"));
    btnSave->setFixedSize(96, 32);
    btnSave->setStyleSheet(ptzBlueButtonStyle());
    buttons->addWidget(btnCancel);
    buttons->addWidget(btnSave);
    column->addLayout(buttons);
    column->addStretch(1);
}

// Rebuilds everything from a fresh copy of the device. The lists are emptied and both flags
// lowered before the copy is tried, so after a failure the fill methods return at once and no old
// target is offered.
void PreviewParkSettingWidget::fillParkActions() {
    comboBoxParkMode->clear();
    comboBoxParkID->clear();
    m_copy->presets.Clear();
    m_copy->presetsKept = false;
    m_copy->toursKept = false;
    ZorvaAppContext* app = ZorvaAppGlobals::instance()->appContext();
    ZorvaDeviceListContext* devices = ZorvaAppGetDeviceListContext(app);
    // A copy taken under the cache's lock: the executor rewrites the cached lists, and an
    // evicted record is freed while this panel still runs.
    m_hasDevice =
        devices != nullptr && devices->CopyDevice(&m_copy->device, m_deviceId.c_str()) == 0;
    // Without a record there is no configuration to start from, so Save is disabled;
    // slotSaveParkConfig checks the same flag again.
    btnSave->setEnabled(m_hasDevice);
    if (!m_hasDevice) {
        return;
    }
    const KXWPTZCapability_s* capability = m_copy->device.GetPtzCapability();
    // The capability array is indexed by the mode number itself, and non-zero means supported.
    // Each item carries its mode number as data, because its row depends on what the device
    // supports: tours are in row 1 after presets, but in row 0 when presets are missing.
    if (capability->park_support_modes[kModePreset] != 0) {
        comboBoxParkMode->addItem(ZorvaStringConstant::tr("ZORVAAPP_MOTOR_CONTROL_PRESET"),
                                  kModePreset);
        m_copy->presetsKept =
            ZorvaAppDevGetPresetList(app, &m_copy->presets, m_deviceId.c_str(), 0, m_channel) == 0;
    }
    if (capability->park_support_modes[kModeTour] != 0) {
        comboBoxParkMode->addItem(ZorvaStringConstant::tr("ZORVAAPP_MOTOR_CONTROL_TOUR"),
                                  kModeTour);
        m_copy->toursKept = true;
    }
    // range[0] is the minimum and range[1] the maximum. A pair of 10 and 300 is taken over; 0 and
    // 0 fails the first test and 30 and 10 the second, so both end with 5 to 720.
    const int* range = capability->park_time_range;
    // Without a usable range of the device the form's own range stands.
    if (range[1] > 0 && range[0] <= range[1]) {
        spinBoxTime->setRange(range[0], range[1]);
    } else {
        spinBoxTime->setRange(kDefaultMinTime, kDefaultMaxTime);
    }
    const KXWParkConfig_s* config = m_copy->device.GetParkConfig();
    // Must come after setRange, because the spin box clamps the value to the range in force: with
    // 5 to 720, a stored time of 0 is shown as 5.
    spinBoxTime->setValue(config->park_time);
    // findData returns -1 for a stored mode that is not in the list, and the box then shows no
    // selection.
    comboBoxParkMode->setCurrentIndex(comboBoxParkMode->findData(config->action_mode));
    if (config->action_mode == kModePreset || config->action_id == 0) {
        fillPresetChoices();
    } else if (config->action_mode == kModeTour) {
        fillTourChoices();
    }
}

// Looks for the item's data, not its row. With ids 1, 5 and 9 in the box, 5 selects row 1; an id
// of 7 is not found and leaves the selection alone, which after a refill is the first item.
void PreviewParkSettingWidget::selectData(QComboBox* box, int value) {
    const int found = box->findData(value);
    if (found >= 0) {
        box->setCurrentIndex(found);
    }
}

void PreviewParkSettingWidget::fillPresetChoices() {
    if (!m_copy->presetsKept) {
        return;
    }
    labelParkID->setText(ZorvaStringConstant::tr("ZORVAAPP_PARK_FOR_PRESET"));
    comboBoxParkID->clear();
    for (int i = 0; i < m_copy->presets.GetCount(); ++i) {
        const IPCPRESET_s* preset = m_copy->presets.Get(i);
        // The limit itself still counts: id 32 is offered, id 33 is left out.
        if (preset->id <= kMaxPresetTarget) {
            // strnlen stops at the size of the field, so a name that fills it without a
            // terminating zero is not read past its end.
            comboBoxParkID->addItem(
                QString::fromUtf8(preset->name,
                                  static_cast<int>(strnlen(preset->name, sizeof(preset->name)))),
                preset->id);
        }
    }
    selectData(comboBoxParkID, m_copy->device.GetParkConfig()->action_id);
}

// Takes the tours from the device copy and, unlike the presets, offers them without an upper limit
// on the id.
void PreviewParkSettingWidget::fillTourChoices() {
    if (!m_copy->toursKept) {
        return;
    }
    labelParkID->setText(ZorvaStringConstant::tr("ZORVAAPP_PARK_FOR_TOUR"));
    comboBoxParkID->clear();
    const KXArrayList<KXWPTZTourInfo_s>* tours = m_copy->device.GetPtzTourList();
    for (int i = 0; i < tours->GetCount(); ++i) {
        const KXWPTZTourInfo_s* tour = tours->Get(i);
        comboBoxParkID->addItem(QString::fromUtf8(tour->name, static_cast<int>(strnlen(
                                                                  tour->name, sizeof(tour->name)))),
                                tour->id);
    }
    selectData(comboBoxParkID, m_copy->device.GetParkConfig()->action_id);
}

void PreviewParkSettingWidget::slotParkModeChanged(int iMode) {
    (void)iMode;
    // The row passed in says nothing about the mode, so the item's data is read. With no selection
    // it converts to 0, which matches neither mode and leaves the targets as they are.
    const int mode = comboBoxParkMode->currentData().toInt();
    if (mode == kModePreset) {
        fillPresetChoices();
    } else if (mode == kModeTour) {
        fillTourChoices();
    }
}

// Starts from the stored configuration and replaces three fields, so the others go back to the
// caller as the device had them.
void PreviewParkSettingWidget::slotSaveParkConfig() {
    if (!m_hasDevice) {
        return;
    }
    // Nothing goes into the cache here: the PTZ dialog sends these values, and a value the
    // device refused must not stay behind in the record.
    KXWParkConfig_s chosen = *m_copy->device.GetParkConfig();
    chosen.action_mode = comboBoxParkMode->currentData().toInt();
    // An empty target list gives id 0.
    chosen.action_id = comboBoxParkID->count() > 0 ? comboBoxParkID->currentData().toInt() : 0;
    chosen.park_time = spinBoxTime->value();
    // The values and m_saved must be in place before the click is simulated, since that ends the
    // dialog and the caller may then ask parkConfig.
    m_copy->chosen = chosen;
    m_saved = true;
    onSimulateClick(1);
}

// Leaves m_saved alone, so after a plain Cancel parkConfig still returns false.
void PreviewParkSettingWidget::slotClose() {
    onSimulateClick(2);
}

// On false the caller's structure is left untouched.
bool PreviewParkSettingWidget::parkConfig(KXWParkConfig_s* out) const {
    if (!m_saved || out == nullptr) {
        return false;
    }
    *out = m_copy->chosen;
    return true;
}
