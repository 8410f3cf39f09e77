// The core's headers come before Qt's: Qt's `slots` macro renames a field of the comm engine.
#include "comm/device/kxwipcrecords.h"
#include "core/app/zorvaapp.h"
#include "core/store/zorvadevicelistcontext.h"
#include "records/ipcdevice.h"

#include "ui/preview/previewtourmanagewidget.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "ui/account/zorvastringconstant.h"
#include "ui/app/zorvaappglobals.h"
#include "ui/kit/kxpresetintouradded.h"
#include "ui/kit/kxpresetintourtoadd.h"

namespace {

constexpr int kToastMs = 1500;
// ZorvaAppGetPresetImagePath writes up to this many bytes.
constexpr int kPicturePathSize = 512;
// Upper bound, in UTF-8 bytes, of the name handed to a save request. The name field admits
// kNameChars (16) UTF-16 units of at most three bytes each, so 48 bytes at most, and the cut only
// matters if that limit is raised above 85.
constexpr int kTourNameBytes = 255;

const QString kListStyle = QStringLiteral(
    "QListWidget{border:1px solid #CCCCCC;background:#FFFFFF;outline:none;}"
    "QListWidget::item{height:40px;border-bottom:1px solid #CCCCCC;}"
    "QListWidget::item:selected{background:#FFFFFF;}"
    "QScrollBar:vertical{width:9px;background:transparent;}"
    "QScrollBar::handle:vertical{background:#CCCCCC;border-radius:4px;min-height:20px;}"
    "QScrollBar::add-line,QScrollBar::sub-line{height:0px;}");
// There is no selector, so the rules reach the header widget and the labels inside it; the labels
// get their grey text and 12 px font from here.
const QString kHeaderStyle = QStringLiteral("background:#F5F5F5;color:#666666;font-size:12px;");

// The parent owns the label. A width of zero or less leaves the size to the layout.
QLabel* textLabel(QWidget* parent, const char* name, const QString& text, int width = -1) {
    auto* made = new QLabel(text, parent);
    made->setObjectName(QLatin1String(name));
    if (width > 0) {
        made->setFixedWidth(width);
    }
    return made;
}

// The fixed height of 320 fits the columns built in buildForm: a 40 px header, the list and a 1 px
// margin above and below make 362. Changing one of these means changing the column's fixed size
// too.
QListWidget* spotList(QWidget* parent, const char* name, int width) {
    auto* list = new QListWidget(parent);
    list->setObjectName(QLatin1String(name));
    list->setFixedSize(width, 320);
    list->setStyleSheet(kListStyle);
    list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    list->setSelectionMode(QAbstractItemView::NoSelection);
    list->setFocusPolicy(Qt::NoFocus);
    return list;
}

// Reads a fixed-size char array of a record. strnlen stops at the array's end, so a text that
// fills the array without a terminator is still read within bounds.
QString utf8Text(const char* text, size_t size) {
    return QString::fromUtf8(text, static_cast<int>(strnlen(text, size)));
}

}  // namespace

// What the editor keeps of the device for its run: copies, never the cache's own lists.
struct PreviewTourManageWidget::Copy {
    // Filled in the constructor and not changed afterwards, so pointers to its elements stay valid
    // as long as the editor lives.
    std::vector<IPCPRESET_s> presets;
    // For a new tour only the id matters; the save request passes it on. With no tour given, the
    // record stays zeroed.
    KXWPTZTourInfo_s tour{};
};

// The order matters: the copies come first because the rows are made from them, then the form
// because everything after it uses its widgets, then the device's limits because filling the rows
// needs them. The signals are connected last, so setting the name here does not run the text slot
// and updateSaveButton is called directly.
PreviewTourManageWidget::PreviewTourManageWidget(const char* deviceId, int channel,
                                                 const KXArrayList<IPCPRESET_s>* presetList,
                                                 bool add, const KXWPTZTourInfo_s* tour,
                                                 QWidget* parent)
    : m_deviceId(deviceId != nullptr ? deviceId : ""),
      m_channel(channel),
      m_add(add),
      m_copy(std::make_unique<Copy>()) {
    if (parent != nullptr) {
        setParent(parent);
    }
    if (m_deviceId.size() > 64) {
        m_deviceId.resize(64);
    }
    if (presetList != nullptr) {
        for (int i = 0; i < presetList->GetCount(); ++i) {
            m_copy->presets.push_back(*presetList->Get(i));
        }
    }
    if (tour != nullptr) {
        m_copy->tour = *tour;
    }
    buildForm();
    initLoadingMovie(QStringLiteral(":/ZorvaUtility/Resources/Loading.gif"));

    // The stay range and the spot limit come from a copy of the device record taken now, under
    // the cache's lock: an evicted record is freed while the editor still runs.
    IPCDevice device;
    ZorvaDeviceListContext* devices =
        ZorvaAppGetDeviceListContext(ZorvaAppGlobals::instance()->appContext());
    // Without a device record the preset list stays empty, a given tour is not loaded and Save
    // stays disabled; the dialog can then only be cancelled.
    m_hasDevice = devices != nullptr && devices->CopyDevice(&device, m_deviceId.c_str()) == 0;
    if (m_hasDevice) {
        const KXWPTZCapability_s* capability = device.GetPtzCapability();
        // The capability gives milliseconds while the rows work in whole seconds: a range of 5000
        // to 60000 becomes 5 to 60.
        m_stayMin = capability->tour_stay_time_range[0] / 1000;
        m_stayMax = capability->tour_stay_time_range[1] / 1000;
        const int deviceMax = capability->tour_spots_number_max;
        // A device maximum of zero or less counts as not stated and gives 32. Otherwise the
        // smaller value wins: 16 gives 16, and 64 gives 32 because the records have no room for
        // more.
        m_spotLimit = deviceMax > 0 ? std::min(kMaxSpots, deviceMax) : kMaxSpots;
        fillPresetsToAdd();
        if (!m_add) {
            lineEdit->setText(utf8Text(m_copy->tour.name, sizeof(m_copy->tour.name)));
            loadTour();
        }
    }
    fillTourPresets();
    updateSaveButton();
    connect(btnSave, &QPushButton::clicked, this, &PreviewTourManageWidget::slotSaveModifyTour);
    connect(btnCancel, &QPushButton::clicked, this, &PreviewTourManageWidget::slotClose);
    connect(lineEdit, &QLineEdit::textChanged, this,
            &PreviewTourManageWidget::slotLineEditTextChanged);
}

PreviewTourManageWidget::~PreviewTourManageWidget() {
    // The rows go with the lists; none of their signals may reach this object any more.
    for (QObject* part : findChildren<QObject*>()) {
        // The child widgets are deleted by the QWidget base destructor, when m_spots and m_copy
        // are already gone, so a slot run at that point would touch destroyed members.
        // findChildren searches the whole tree, which includes the rows inside the lists.
        part->disconnect(this);
    }
}

// Inverse of the division done when saving. Speed 28 is stored as 28/40, which as a float is
// slightly below 0.7; times 40 that is just under 28, and rounding brings 28 back. The result is
// not clamped to the speed range.
int PreviewTourManageWidget::speedOfFraction(float fraction) {
    return static_cast<int>(std::lround(static_cast<double>(fraction) * kSpeedSteps));
}

// Only creates and lays out the widgets; filling the lists and connecting the buttons is left to
// the constructor. The public widget pointers are null until this has run.
void PreviewTourManageWidget::buildForm() {
    setObjectName(QStringLiteral("PreviewTourManageWidget"));
    setFixedSize(880, 546);
    setStyleSheet(QStringLiteral("#PreviewTourManageWidget{background:#FFFFFF;}"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(16);

    auto* nameRow = new QHBoxLayout;
    nameRow->setSpacing(12);
    QLabel* nameLabel = textLabel(this, "label", QStringLiteral("名称"));
    nameLabel->setStyleSheet(QStringLiteral("color:#666666;font-size:12px;"));
    // The default name is not empty, so a new tour can be saved without typing one.
    lineEdit = new QLineEdit(QStringLiteral("巡航路径"), this);
    lineEdit->setObjectName(QStringLiteral("lineEdit"));
    lineEdit->setFixedSize(240, 32);
    // The limit also applies to setText, so a longer name loaded from a tour is shortened to 16
    // characters in the field, and a save sends that shortened text.
    lineEdit->setMaxLength(kNameChars);
    lineEdit->setStyleSheet(QStringLiteral(
        "QLineEdit{border:1px solid #CCCCCC;font-size:12px;color:#333333;padding-left:8px;}"));
    nameRow->addWidget(nameLabel);
    nameRow->addWidget(lineEdit);
    nameRow->addStretch(1);
    column->addLayout(nameRow);

    auto* lists = new QHBoxLayout;
    lists->setSpacing(14);
    auto* left = new QVBoxLayout;
    left->setSpacing(8);
    left->addWidget(textLabel(this, "label_2", QStringLiteral("预置点列表"), 80));
    auto* presetColumn = new QWidget(this);
    presetColumn->setObjectName(QStringLiteral("widgetPreset"));
    presetColumn->setFixedSize(282, 362);
    auto* presetBox = new QVBoxLayout(presetColumn);
    presetBox->setContentsMargins(1, 1, 1, 1);
    presetBox->setSpacing(0);
    auto* presetHeader = new QWidget(presetColumn);
    presetHeader->setObjectName(QStringLiteral("widget_6"));
    presetHeader->setFixedSize(280, 40);
    presetHeader->setAttribute(Qt::WA_StyledBackground);
    presetHeader->setStyleSheet(kHeaderStyle);
    auto* presetHeaderRow = new QHBoxLayout(presetHeader);
    presetHeaderRow->setContentsMargins(16, 0, 16, 0);
    presetHeaderRow->addWidget(textLabel(presetHeader, "label_4", QStringLiteral("预置点")));
    presetHeaderRow->addStretch(1);
    presetHeaderRow->addWidget(textLabel(presetHeader, "label_5", QStringLiteral("添加")));
    listWidgetPresetToAdd = spotList(presetColumn, "listWidgetPresetToAdd", 280);
    presetBox->addWidget(presetHeader);
    presetBox->addWidget(listWidgetPresetToAdd);
    left->addWidget(presetColumn);
    left->addStretch(1);

    auto* right = new QVBoxLayout;
    right->setSpacing(8);
    right->addWidget(textLabel(this, "label_3", QStringLiteral("巡航路径"), 68));
    auto* pathColumn = new QWidget(this);
    pathColumn->setObjectName(QStringLiteral("widgetPath"));
    pathColumn->setFixedSize(538, 362);
    auto* pathBox = new QVBoxLayout(pathColumn);
    pathBox->setContentsMargins(1, 1, 1, 1);
    pathBox->setSpacing(0);
    auto* pathHeader = new QWidget(pathColumn);
    pathHeader->setObjectName(QStringLiteral("widget_7"));
    pathHeader->setFixedSize(536, 40);
    pathHeader->setAttribute(Qt::WA_StyledBackground);
    pathHeader->setStyleSheet(kHeaderStyle);
    auto* pathHeaderRow = new QHBoxLayout(pathHeader);
    pathHeaderRow->setContentsMargins(8, 0, 8, 0);
    pathHeaderRow->setSpacing(8);
    pathHeaderRow->addWidget(textLabel(pathHeader, "label_7", QStringLiteral("顺序"), 32));
    pathHeaderRow->addWidget(textLabel(pathHeader, "label_6", QStringLiteral("预置点"), 200));
    pathHeaderRow->addWidget(textLabel(pathHeader, "label_8", QStringLiteral("停留时间(秒)"), 72));
    pathHeaderRow->addWidget(textLabel(pathHeader, "label_9", QStringLiteral("速度"), 72));
    pathHeaderRow->addWidget(textLabel(pathHeader, "label_10", QStringLiteral("操作")));
    listWidgetPresetAdded = spotList(pathColumn, "listWidgetPresetAdded", 536);
    pathBox->addWidget(pathHeader);
    pathBox->addWidget(listWidgetPresetAdded);
    right->addWidget(pathColumn);
    right->addStretch(1);
    lists->addLayout(left);
    lists->addLayout(right);
    lists->addStretch(1);
    column->addLayout(lists);

    auto* buttonRow = new QWidget(this);
    buttonRow->setObjectName(QStringLiteral("widget_5"));
    auto* buttons = new QHBoxLayout(buttonRow);
    buttons->setContentsMargins(0, 0, 0, 0);
    buttons->setSpacing(8);
    buttons->addStretch(1);
    btnCancel = new QPushButton(QStringLiteral("取消"), buttonRow);
    btnCancel->setObjectName(QStringLiteral("btnCancel"));
    btnCancel->setFixedSize(96, 32);
    btnCancel->setStyleSheet(
        QStringLiteral("QPushButton{background:#E6E6E6;color:#333333;font-size:13px;border:none;"
                       "border-radius:2px;}"));
    btnSave = new QPushButton(QStringLiteral("保存"), buttonRow);
    btnSave->setObjectName(QStringLiteral("btnSave"));
    btnSave->setFixedSize(96, 32);
    btnSave->setStyleSheet(
        QStringLiteral("QPushButton{background:#1785E6;color:#FFFFFF;font-size:13px;border:none;"
                       "border-radius:2px;}"
                       "QPushButton:disabled{background:rgba(23,133,230,50);}"));
    buttons->addWidget(btnCancel);
    buttons->addWidget(btnSave);
    column->addWidget(buttonRow);
}

// Builds a spot from the copied presets and the picture path. Stay time and speed are not set
// here; each caller fills them in. If the id matches no copied preset, as with a tour that refers
// to a removed one, the spot is still returned, without a name being copied.
PresetInTour_s PreviewTourManageWidget::makeSpot(int presetId) const {
    PresetInTour_s spot;
    spot.presetId = presetId;
    for (const IPCPRESET_s& preset : m_copy->presets) {
        if (preset.id == presetId) {
            // At most one byte less than the destination is copied and no terminator is written,
            // so the name's end rests on how PresetInTour_s initialises itself.
            const size_t length =
                std::min(strnlen(preset.name, sizeof(preset.name)), sizeof(spot.name) - 1);
            std::memcpy(spot.name, preset.name, length);
            break;
        }
    }
    char path[kPicturePathSize] = {};
    if (ZorvaAppGetPresetImagePath(ZorvaAppGlobals::instance()->appContext(), path,
                                   m_deviceId.c_str(), presetId, -1) == 0) {
        // A path that does not fit would name another file: none then.
        if (std::strlen(path) < sizeof(spot.snapshotPath)) {
            // The extra byte is the terminator; the strict comparison above guarantees room for
            // it.
            std::memcpy(spot.snapshotPath, path, std::strlen(path) + 1);
        }
    }
    return spot;
}

// Makes one row with an Add button for each preset that has a positive id and is not read-only.
// Presets left out here still stay in the copy, so makeSpot finds their names when a loaded tour
// uses them.
void PreviewTourManageWidget::fillPresetsToAdd() {
    listWidgetPresetToAdd->clear();
    for (const IPCPRESET_s& preset : m_copy->presets) {
        if (preset.id <= 0 || preset.readOnly != 0) {
            continue;
        }
        const PresetInTour_s spot = makeSpot(preset.id);
        // The path lies in the local spot and is gone after this iteration, so the row must not
        // hold on to the pointer. The preset pointer leads into m_copy and stays valid.
        auto* row = new KXPresetInTourToAdd(&preset, spot.snapshotPath, nullptr);
        auto* item = new QListWidgetItem(listWidgetPresetToAdd);
        item->setSizeHint(QSize(row->width(), row->height()));
        // The row was made without a parent; the list takes ownership of it here. The item must
        // already belong to the list, which its constructor saw to.
        listWidgetPresetToAdd->setItemWidget(item, row);
        connect(row, &KXPresetInTourToAdd::signalAddPresetToTour, this,
                &PreviewTourManageWidget::slotAddPresetToTour);
    }
}

void PreviewTourManageWidget::loadTour() {
    const KXWPTZTourInfo_s& tour = m_copy->tour;
    // The clamp to 0..32 keeps a wrong count in the record from reading past the spot arrays. The
    // device's own limit is not applied: with a limit of 8, a tour of 10 spots loads completely,
    // and adding is possible again only below 8.
    const int count = std::max(0, std::min(tour.spot_count, kMaxSpots));
    for (int i = 0; i < count; ++i) {
        PresetInTour_s spot = makeSpot(tour.spot_id[i]);
        // Converts to the units of the rows: 15000 ms becomes 15 s, and a pan speed of 0.75
        // becomes 30. The editor has one speed for each spot and takes it from the pan value.
        spot.stayTime = tour.spot_stay_time[i] / 1000;
        spot.speed = speedOfFraction(tour.spot_speed_pan[i]);
        m_spots.push_back(spot);
    }
}

// Gives null for an index outside the list, since QListWidget::item does so, and for an item
// without such a row; callers check for it.
KXPresetInTourAdded* PreviewTourManageWidget::spotRow(int index) const {
    QListWidgetItem* item = listWidgetPresetAdded->item(index);
    return item != nullptr
               ? qobject_cast<KXPresetInTourAdded*>(listWidgetPresetAdded->itemWidget(item))
               : nullptr;
}

// Pairs row i with spot i, so it has to run while both are still in the same order. Called after a
// swap or an erase, it would write the typed values into the wrong spots.
void PreviewTourManageWidget::readRowsBack() {
    for (int i = 0; i < static_cast<int>(m_spots.size()); ++i) {
        const KXPresetInTourAdded* row = spotRow(i);
        if (row != nullptr) {
            row->getValues(nullptr, &m_spots[static_cast<size_t>(i)].stayTime,
                           &m_spots[static_cast<size_t>(i)].speed);
        }
    }
}

// Throws away all rows and makes them again from m_spots. Values typed into the rows are lost
// unless readRowsBack ran first, as both move slots make sure.
void PreviewTourManageWidget::fillTourPresets() {
    listWidgetPresetAdded->clear();
    const int count = static_cast<int>(m_spots.size());
    for (int i = 0; i < count; ++i) {
        addSpotRow(i);
    }
    updateAddButtons();
}

// Appends at the end of the list, so index must equal the number of rows already there; otherwise
// row and spot numbers no longer match and spotRow returns the wrong row.
void PreviewTourManageWidget::addSpotRow(int index) {
    // The row keeps a copy of its spot: the list may grow under it.
    auto* row = new KXPresetInTourAdded(&m_spots[static_cast<size_t>(index)], index, nullptr);
    // Without a range of the device the row keeps its own.
    if (m_stayMax > 0 && m_stayMin <= m_stayMax) {
        row->setSpinRange(m_stayMin, m_stayMax);
    }
    // The first spot cannot move up and the last cannot move down. A single spot is both, so both
    // calls run for it.
    if (index == 0) {
        row->disableMoveButton(true);
    }
    if (index == static_cast<int>(m_spots.size()) - 1) {
        row->disableMoveButton(false);
    }
    auto* item = new QListWidgetItem(listWidgetPresetAdded);
    item->setSizeHint(QSize(row->width(), row->height()));
    listWidgetPresetAdded->setItemWidget(item, row);
    connect(row, &KXPresetInTourAdded::signalPresetMoveUp, this,
            &PreviewTourManageWidget::slotPresetMoveUp);
    connect(row, &KXPresetInTourAdded::signalPresetMoveDown, this,
            &PreviewTourManageWidget::slotPresetMoveDown);
    connect(row, &KXPresetInTourAdded::signalPresetDelete, this,
            &PreviewTourManageWidget::slotPresetDelete);
}

// Switches all Add buttons together, as the limit concerns the whole tour. With a limit of 32 they
// go off at 32 spots and come back at 31. A preset already in the tour stays available, so it can
// be added more than once.
void PreviewTourManageWidget::updateAddButtons() {
    const bool room = static_cast<int>(m_spots.size()) < m_spotLimit;
    for (int i = 0; i < listWidgetPresetToAdd->count(); ++i) {
        auto* row = qobject_cast<KXPresetInTourToAdd*>(
            listWidgetPresetToAdd->itemWidget(listWidgetPresetToAdd->item(i)));
        if (row != nullptr) {
            row->btnAdd->setEnabled(room);
        }
    }
}

// An empty tour does not disable Save; slotSaveModifyTour answers that case with a hint instead.
void PreviewTourManageWidget::updateSaveButton() {
    btnSave->setEnabled(m_hasDevice && !lineEdit->text().isEmpty());
}

void PreviewTourManageWidget::slotAddPresetToTour(int presetId) {
    // The disabled buttons normally prevent this, but the slot is public and the limit has to hold
    // for other callers too.
    if (static_cast<int>(m_spots.size()) >= m_spotLimit) {
        return;
    }
    readRowsBack();
    PresetInTour_s spot = makeSpot(presetId);
    // A new spot starts with 15 seconds and speed 30, which is sent as 30/40 = 0.75.
    spot.stayTime = kNewSpotStay;
    spot.speed = kNewSpotSpeed;
    m_spots.push_back(spot);
    // Only the new row is made: making every row anew held the GUI thread longer with each
    // spot of a tour that grows to 32. The row that was last can now move down.
    const int count = static_cast<int>(m_spots.size());
    // Spots are numbered from 0, so after a third spot is added the former last row is 3 - 2 = 1.
    // The very first spot has no row before it.
    if (count >= 2) {
        if (KXPresetInTourAdded* previous = spotRow(count - 2)) {
            previous->btnMoveDown->setEnabled(true);
        }
    }
    addSpotRow(count - 1);
    updateAddButtons();
}

// Swaps the spot with the one above and makes the rows again, which also renews their numbers and
// the disabled buttons at both ends. The first spot and an index out of range are ignored.
void PreviewTourManageWidget::slotPresetMoveUp(int index) {
    const int count = static_cast<int>(m_spots.size());
    if (index <= 0 || index >= count) {
        return;
    }
    readRowsBack();
    std::swap(m_spots[static_cast<size_t>(index)], m_spots[static_cast<size_t>(index - 1)]);
    fillTourPresets();
}

void PreviewTourManageWidget::slotPresetMoveDown(int index) {
    const int count = static_cast<int>(m_spots.size());
    // The last spot has nothing below it: with 4 spots, index 3 is refused because 3 + 1 reaches
    // the count.
    if (index < 0 || index + 1 >= count) {
        return;
    }
    readRowsBack();
    std::swap(m_spots[static_cast<size_t>(index)], m_spots[static_cast<size_t>(index + 1)]);
    fillTourPresets();
}

void PreviewTourManageWidget::slotPresetDelete(int index) {
    if (index < 0 || index >= static_cast<int>(m_spots.size())) {
        return;
    }
    // Has to come before the erase, while each row still stands at the index of its spot.
    readRowsBack();
    m_spots.erase(m_spots.begin() + index);
    // Only the deleted row goes and the rows below it are numbered again: making every row anew
    // held the GUI thread a fifth of a second a click in a full tour. (The view deletes the
    // row's widget later, so the row may be the one whose button sent this.)
    delete listWidgetPresetAdded->takeItem(index);
    const int count = static_cast<int>(m_spots.size());
    // Rows send their own index with each signal, so a stale number would move or delete the wrong
    // spot. Deleting index 1 of 4 turns rows 2 and 3 into 1 and 2.
    for (int i = index; i < count; ++i) {
        if (KXPresetInTourAdded* row = spotRow(i)) {
            row->setIndex(i);
        }
    }
    // Deleting an end spot makes its neighbour the new first or last, which must lose the matching
    // move button. If an inner spot was deleted, the calls only repeat what already holds.
    if (count > 0) {
        if (KXPresetInTourAdded* first = spotRow(0)) {
            first->disableMoveButton(true);
        }
        if (KXPresetInTourAdded* last = spotRow(count - 1)) {
            last->disableMoveButton(false);
        }
    }
    updateAddButtons();
}

void PreviewTourManageWidget::slotLineEditTextChanged(const QString& text) {
    (void)text;
    updateSaveButton();
}

// Checks the tour, collects the spots into parallel arrays, puts up the loading overlay and
// submits an add or a modify request. The slot does not wait: the dialog stays open until the
// matching callback slot receives the result.
void PreviewTourManageWidget::slotSaveModifyTour() {
    if (m_spots.empty()) {
        showToastFor(ZorvaStringConstant::tr("ZORVAAPP_ADD_PTZTOUR_NO_PRESET_HINT"), kToastMs);
        return;
    }
    if (!m_hasDevice) {
        return;
    }
    // Values typed since the last add, move or delete exist only in the rows until this call.
    readRowsBack();
    QByteArray name = lineEdit->text().toUtf8();
    if (name.size() > kTourNameBytes) {
        name.truncate(kTourNameBytes);
    }
    const int count = static_cast<int>(m_spots.size());
    std::vector<int> ids;
    std::vector<int> stays;
    std::vector<float> speeds;
    // Back to the units of the request: 15 s becomes 15000 ms and speed 30 becomes 0.75. Each loop
    // adds one entry to all three vectors, so they share the length passed as count.
    for (const PresetInTour_s& spot : m_spots) {
        ids.push_back(spot.presetId);
        stays.push_back(spot.stayTime * 1000);
        speeds.push_back(static_cast<float>(spot.speed) / kSpeedSteps);
    }
    showLoading(false);
    ZorvaAppContext* app = ZorvaAppGlobals::instance()->appContext();
    // The submit call gets this pointer for the request id, and takeResult later compares results
    // with the same field. Adding and changing have separate fields because they have separate
    // callbacks.
    uint32_t* pending = m_add ? &m_addRequestId : &m_setRequestId;
    int submitted = 0;
    if (m_add) {
        // The response slot is connected before the submit, so it is in place when the result
        // comes.
        ZorvaAppGlobals::instance()->connectResponseSlot(
            0, this, SLOT(slotReqAddPtzTourInfoCallBack(int, int, int, long long)));
        submitted = ZorvaAppAddPtzTourInfo(app, pending, ids.data(), stays.data(), count, 0, 0,
                                           m_deviceId.c_str(), nullptr, m_copy->tour.id,
                                           name.constData(), speeds.data(), speeds.data());
    } else {
        ZorvaAppGlobals::instance()->connectResponseSlot(
            0, this, SLOT(slotReqSetPtzTourInfoCallBack(int, int, int, long long)));
        submitted = ZorvaAppModifyPtzTourInfo(app, pending, ids.data(), stays.data(), count,
                                              m_deviceId.c_str(), m_copy->tour.id, name.constData(),
                                              speeds.data(), speeds.data());
    }
    if (submitted < 0) {
        // A refused submit gets no result: nothing stays pending and the overlay goes.
        *pending = 0;
        hideLoading();
        showResultText(submitted);
    }
}

// Zero means that nothing is pending. Results of other requests are refused, and the id is cleared
// on a match: with 7 pending, the first result 7 is accepted and a second one is not.
bool PreviewTourManageWidget::takeResult(uint32_t* pending, int iID) {
    if (*pending == 0 || static_cast<uint32_t>(iID) != *pending) {
        return false;
    }
    *pending = 0;
    return true;
}

// Serves refused submits and finished requests alike. errorText also fills in a code and a type,
// which are not used here.
void PreviewTourManageWidget::showResultText(int textId) {
    int code = 0;
    int type = 0;
    showToastFor(ZorvaAppGlobals::instance()->errorText(textId, &code, &type), kToastMs);
}

// iParam0 decides the outcome, negative meaning failure, while iParam1 selects the message shown
// in either case. After a failure the dialog stays open with the user's spots, so the save can be
// tried again.
void PreviewTourManageWidget::slotReqSetPtzTourInfoCallBack(int iID, int iParam0, int iParam1,
                                                            long long llParam) {
    (void)llParam;
    if (!takeResult(&m_setRequestId, iID)) {
        return;
    }
    hideLoading();
    showResultText(iParam1);
    if (iParam0 >= 0) {
        onSimulateClick(1);
    }
}

void PreviewTourManageWidget::slotReqAddPtzTourInfoCallBack(int iID, int iParam0, int iParam1,
                                                            long long llParam) {
    (void)llParam;
    // Checked before anything else, so a result that belongs to another request neither removes
    // the overlay nor closes the dialog.
    if (!takeResult(&m_addRequestId, iID)) {
        return;
    }
    hideLoading();
    showResultText(iParam1);
    if (iParam0 >= 0) {
        onSimulateClick(1);
    }
}

void PreviewTourManageWidget::slotClose() {
    onSimulateClick(2);
}
