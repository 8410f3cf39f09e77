/*
 * Builds or changes one tour group from two lists: a region tree to pick devices from and the
 * added list in touring order. beginEdit fills the form and asks for the tree, whose answers come
 * through the device manager's signals; save writes the result to the store and emits signalSave.
 * A tree row whose device is in the added list stays in the model, hidden and with
 * kDeviceTreeTourMark at 1, so that it can come back when the device is removed. Groups are
 * reached under the tour-group lock, tree nodes under the tree lock.
 */
#include "comm/server/kxwzorvarecords.h"
#include "core/app/zorvaapp.h"
#include "core/store/zorvadevicelistcontext.h"
#include "util/base/kxwlog.h"

#include "ui/tour/zorvatourroundgroupeditwidget.h"

#include <QEvent>
#include <cstring>
#include <QRegExp>
#include <QRegExpValidator>
#include <QStandardItem>
#include <vector>

#include "ui/account/zorvastringconstant.h"
#include "ui/app/zorvaappglobals.h"
#include "ui/devicetree/zorvadeviceitemdelegate.h"
#include "ui/devicetree/zorvadevicemanager.h"
#include "ui/devicetree/zorvadevicetreelock.h"
#include "ui/tour/zorvatourgroupdetaildelegate.h"
#include "ui/tour/zorvatourgroupdetailheaderview.h"
#include "ui/tour/zorvatourgroupdetailmodel.h"
#include "ui/tour/zorvatourgroupdevicetreemodel.h"
#include "ui/tour/zorvatourgrouplock.h"
#include "ui_zorvatourroundgroupeditwidget.h"

namespace {

constexpr int kLogModule = 12;
constexpr int kToastMs = 1500;
constexpr int kMessageSize = 512;
constexpr int kDefaultInterval = 60;
constexpr int kMinInterval = 30;
constexpr int kMaxInterval = 300;
constexpr int kDefaultWindowCount = 4;
// The name's room: the server's schema allows 32 bytes, whatever the record's field holds.
constexpr size_t kNameRoom = 33;

// The added list's roles, on column 0.
constexpr int kRoleDevName = 257;
constexpr int kRoleDevId = 258;
constexpr int kRoleCheck = 260;
constexpr int kRoleOrder = 261;
constexpr int kRoleProject = 262;
constexpr int kRoleRegion = 263;

constexpr int kTypeProject = 1;
constexpr int kTypeRegion = 2;
constexpr int kTypeDevice = 3;
// The tree's check states run from 1 to 3, while the added list's kRoleCheck uses 0 for off and 2
// for checked, so the two must not be mixed.
constexpr int kUnchecked = 1;
constexpr int kPartly = 2;
constexpr int kChecked = 3;

// Bits of a load answer: 0x202, for instance, is one node that is a region, and 0x102 one that is
// a project.
constexpr int kWholeTree = 0x1;
constexpr int kOneNode = 0x2;
constexpr int kNodeUpdated = 0x8;
constexpr int kProjectNode = 0x100;
constexpr int kRegionNode = 0x200;
// A load that failed for some devices still delivered its node.
constexpr int kLoadPartlyFailed = -11;
// A node asked for while the whole tree still loads rides on that load, which answers it.
constexpr int kNodeLoadHandedOver = -3;

constexpr int kHintPage = 1;
constexpr int kListPage = 0;

ZorvaDeviceListContext* deviceList() {
    return ZorvaAppGetDeviceListContext(ZorvaAppGlobals::instance()->appContext());
}

void logMissingGroup() {
    KXWLogPrint(kLogModule, 2,
                "ZorvaTourRoundGroupEditWidget:: can not find current KXWZorvaTourGroup.\n");
}

// Fills a device entry from a row of the added list; texts longer than their fields are cut at
// a character boundary.
KXWZorvaTourGroupDevice_s* makeDeviceEntry(const QStandardItem* item) {
    // The braces zero the fields, so whatever is not copied below starts as 0. The caller owns the
    // entry until a group's device list takes it.
    auto* entry = new KXWZorvaTourGroupDevice_s{};
    KXWZorvaCopyText(entry->devId, item->data(kRoleDevId).toString().toUtf8().constData());
    KXWZorvaCopyText(entry->deviceName, item->data(kRoleDevName).toString().toUtf8().constData());
    KXWZorvaCopyText(entry->projectName, item->data(kRoleProject).toString().toUtf8().constData());
    KXWZorvaCopyText(entry->regionName, item->data(kRoleRegion).toString().toUtf8().constData());
    entry->orderId = item->data(kRoleOrder).toInt();
    return entry;
}

void collectWaiting(const QStandardItem* parent, QList<QStandardItem*>* out) {
    for (int row = 0; row < parent->rowCount(); ++row) {
        QStandardItem* child = parent->child(row, 0);
        if (child == nullptr) {
            continue;
        }
        // The walk is depth first in tree order. A device whose tour mark is 1 is already in the
        // added list and is passed over even if its state reads checked.
        if (child->data(kDeviceTreeType).toInt() == kTypeDevice &&
            child->data(kDeviceTreeCheckState).toInt() == kChecked &&
            child->data(kDeviceTreeTourMark).toInt() != 1) {
            out->append(child);
        }
        collectWaiting(child, out);
    }
}

}  // namespace

// Gives the array storage outside the class, which language versions before C++17 require because
// the range loop in fillWindowCounts binds a reference to it.
constexpr int ZorvaTourRoundGroupEditWidget::kWindowCounts[];

ZorvaTourRoundGroupEditWidget::ZorvaTourRoundGroupEditWidget(QWidget* parent)
    : KXBaseWidget(parent), m_ui(new Ui::ZorvaTourRoundGroupEditWidget) {
    m_ui->setupUi(this);
    m_interval = kDefaultInterval;

    // Accepts 30 to 99, 100 to 299, 300 or nothing. The empty choice lets the user clear the
    // field; slotTourIntervalLineEditChanged then puts the last interval back.
    m_ui->lineEditTimeInterval->setValidator(new QRegExpValidator(
        QRegExp(QStringLiteral("(300|[1-2][0-9][0-9]|[3-9][0-9]|^$)"), Qt::CaseSensitive),
        m_ui->lineEditTimeInterval));
    m_ui->lineEditTimeInterval->installEventFilter(this);

    fillWindowCounts();

    for (QPushButton* button : {m_ui->btnMoveUp, m_ui->btnMoveDown, m_ui->btnMoveIn,
                                m_ui->btnMoveOut, m_ui->btnSave, m_ui->btnCancel}) {
        connect(button, &QPushButton::clicked, this,
                &ZorvaTourRoundGroupEditWidget::slotClickControl);
    }
    connect(m_ui->sliderTimeInterval, &QSlider::valueChanged, this,
            &ZorvaTourRoundGroupEditWidget::slotTourIntervalSliderValueChanged);
    connect(m_ui->lineEditTimeInterval, &QLineEdit::editingFinished, this,
            &ZorvaTourRoundGroupEditWidget::slotTourIntervalLineEditChanged);
    connect(m_ui->lineEditGroupName, &QLineEdit::textChanged, this,
            &ZorvaTourRoundGroupEditWidget::slotGroupNameTextChanged);

    ZorvaDeviceManager* manager = ZorvaAppGlobals::instance()->deviceManager();
    connect(manager, &ZorvaDeviceManager::signalLoadRegionForTourGroup, this,
            &ZorvaTourRoundGroupEditWidget::slotLoadRegionList);
    connect(manager, &ZorvaDeviceManager::signalLoadDeviceForTourGroupStop, this,
            &ZorvaTourRoundGroupEditWidget::slotLoadRegionStop);
    // Without the answer to an arrow's load the node would keep its spinner for ever.
    connect(manager, &ZorvaDeviceManager::signalSetSpecialRegion, this,
            &ZorvaTourRoundGroupEditWidget::slotSetSpecialRegion);

    setupDeviceLists();
    m_ui->stackedWidgetEdit->setCurrentIndex(kListPage);
    updateButtons();
}

ZorvaTourRoundGroupEditWidget::~ZorvaTourRoundGroupEditWidget() {
    delete m_ui;
}

void ZorvaTourRoundGroupEditWidget::fillWindowCounts() {
    m_ui->comboBoxWinNum->clear();
    const QString unit = ZorvaStringConstant::tr("ZORVAAPP_PLAY_PICTURE");
    // Entry i of the box stands for kWindowCounts[i]; selectWindowCount and save rely on the two
    // having the same order.
    for (int count : kWindowCounts) {
        m_ui->comboBoxWinNum->addItem(QString::number(count) + unit);
    }
}

void ZorvaTourRoundGroupEditWidget::setupDeviceLists() {
    QTreeView* added = m_ui->treeViewAdded;
    m_addedModel = new ZorvaTourGroupDetailModel(added);
    // The columns must exist before initSections runs below, since it fixes the widths of sections
    // 0 and 1 only if the header counts them.
    m_addedModel->setColumnCount(5);
    m_addedModel->setHorizontalHeaderLabels(
        {QString(), ZorvaStringConstant::tr("TOUR_GROUP_INFO_HEADER_ORDER"),
         ZorvaStringConstant::tr("TOUR_GROUP_INFO_HEADER_DEVICE"),
         ZorvaStringConstant::tr("TOUR_GROUP_INFO_HEADER_PROJECT"),
         ZorvaStringConstant::tr("TOUR_GROUP_INFO_HEADER_REGION")});
    m_addedHeader = new ZorvaTourGroupDetailHeaderView(Qt::Horizontal, added);
    added->setHeader(m_addedHeader);
    added->setModel(m_addedModel);
    m_addedHeader->initSections();
    m_addedDelegate = new ZorvaTourGroupDetailDelegate(added);
    added->setItemDelegate(m_addedDelegate);

    QTreeView* tree = m_ui->treeViewToAdd;
    tree->setDropIndicatorShown(false);
    m_treeModel = new ZorvaTourGroupDeviceTreeModel(tree);
    m_treeModel->setTreeMode(1);
    tree->setModel(m_treeModel);
    m_treeDelegate = new ZorvaDeviceItemDelegate(tree);
    m_treeDelegate->setTreeMode(0);
    tree->setItemDelegate(m_treeDelegate);

    // The header and the model form a loop that ends by itself: a header click sets every row,
    // each row's change makes the model report a state, and the header takes that state without
    // emitting again.
    connect(m_addedHeader, &ZorvaTourGroupDetailHeaderView::signalCheckChange, this,
            &ZorvaTourRoundGroupEditWidget::slotAddedHeaderCheckBoxClick);
    connect(m_addedDelegate, &ZorvaTourGroupDetailDelegate::signalCheckBoxClick, this,
            &ZorvaTourRoundGroupEditWidget::slotAddedItemCheckBoxClick);
    connect(m_addedModel, &ZorvaTourGroupDetailModel::signalHeaderCheckboxChanged, m_addedHeader,
            &ZorvaTourGroupDetailHeaderView::slotCheckboxStatusChanged);
    connect(m_treeModel, &ZorvaTourGroupDeviceTreeModel::signalHideItem, this,
            &ZorvaTourRoundGroupEditWidget::slotToAddItemHide);
    connect(m_treeDelegate, &ZorvaDeviceItemDelegate::signalClickDrop, this,
            &ZorvaTourRoundGroupEditWidget::slotToAddItemDropClick);
    connect(m_treeDelegate, &ZorvaDeviceItemDelegate::signalClickCheck, this,
            &ZorvaTourRoundGroupEditWidget::slotToAddItemCheckClick);
    connect(m_treeDelegate, &ZorvaDeviceItemDelegate::signalClickDeviceItem, this,
            &ZorvaTourRoundGroupEditWidget::slotToAddItemClick);
}

// ---- opening ----

void ZorvaTourRoundGroupEditWidget::beginEdit(int mode, int groupId) {
    // Mode 1 makes save change the group that groupId names; with another mode save adds a new
    // group. The values shown depend on groupId alone: a negative one gives an empty form with the
    // defaults, and a stored id gives that group's values, so mode 0 with a stored id starts a new
    // group from an existing one.
    m_mode = mode;
    m_addedModel->removeRows(0, m_addedModel->rowCount());
    // Both stay disabled until slotLoadRegionStop, which enables them after a failed load too.
    m_ui->widgetInOutBtnGroup->setEnabled(false);
    m_ui->widgetToAdd->setEnabled(false);
    ZorvaAppGlobals::instance()->deviceManager()->loadRegionListForTourGroup();
    // Takes the tour-group lock itself and has released it before the lookup below.
    m_treeModel->setTourGroup(groupId);

    int windowCount = kDefaultWindowCount;
    if (groupId < 0) {
        m_ui->lineEditGroupName->clear();
        m_ui->btnSave->setEnabled(false);
        m_interval = kDefaultInterval;
    } else {
        // The name is copied under the lock and put in the field after its release, because
        // setText runs slotGroupNameTextChanged at once.
        QString name;
        bool found = false;
        {
            ZorvaTourGroupLock lock(deviceList());
            KXWZorvaTourGroup_s* group =
                lock.locked() ? deviceList()->FindTourGroup(groupId) : nullptr;
            if (group != nullptr) {
                found = true;
                name =
                    QString::fromUtf8(group->deviceGroupName,
                                      static_cast<int>(qstrnlen(group->deviceGroupName,
                                                                sizeof(group->deviceGroupName))));
                m_interval = group->touringInterval;
                windowCount = group->screenCount;
                for (int i = 0; i < group->devices.count; ++i) {
                    if (const KXWZorvaTourGroupDevice_s* device = group->devices.Get(i)) {
                        m_addedModel->appendRow(makeAddedRowItems(*device));
                    }
                }
            }
        }
        if (found) {
            m_ui->lineEditGroupName->setText(name);
        } else {
            logMissingGroup();
        }
    }
    selectWindowCount(windowCount);
    {
        // A slider clamps values to its range and reports the result; with its signal blocked,
        // m_interval and the field keep the stored interval.
        const QSignalBlocker blocker(m_ui->sliderTimeInterval);
        m_ui->sliderTimeInterval->setValue(m_interval);
    }
    m_ui->lineEditTimeInterval->setText(QString::number(m_interval));
    // Worked out here as well, because textChanged stays silent when the name in the field did not
    // change.
    const bool nameEmpty = m_ui->lineEditGroupName->text().isEmpty();
    m_ui->labelErrorNameEmpty->setVisible(nameEmpty);
    m_ui->btnSave->setEnabled(m_addedModel->rowCount() > 0 && !nameEmpty);
    updateCounts();
}

void ZorvaTourRoundGroupEditWidget::selectWindowCount(int count) {
    for (int i = 0; i < kWindowCountTotal; ++i) {
        if (kWindowCounts[i] == count) {
            m_ui->comboBoxWinNum->setCurrentIndex(i);
            return;
        }
    }
}

// ---- buttons and settings ----

void ZorvaTourRoundGroupEditWidget::slotClickControl() {
    // One slot serves the six buttons and tells them apart by sender(), so it must be reached
    // through their signals. Moving in or out changes the row count and with it whether Save is
    // allowed; moving up or down does not.
    QObject* from = sender();
    if (from == m_ui->btnSave) {
        save();
    } else if (from == m_ui->btnCancel) {
        emit signalCancel();
    } else if (from == m_ui->btnMoveIn) {
        addCheckedDevices();
        afterMove(true);
    } else if (from == m_ui->btnMoveOut) {
        removeCheckedDevices();
        afterMove(true);
    } else if (from == m_ui->btnMoveUp) {
        moveCheckedUp();
        afterMove(false);
    } else if (from == m_ui->btnMoveDown) {
        moveCheckedDown();
        afterMove(false);
    }
}

void ZorvaTourRoundGroupEditWidget::afterMove(bool changesRows) {
    updateButtons();
    if (changesRows) {
        updateSaveButton();
    }
    // Appending and removing rows does not pass through the model's setData, so the header is
    // recounted here: with 2 of 2 rows checked, one new unchecked row turns its box from 2 to 1.
    m_addedModel->updateHeaderCheckState();
}

void ZorvaTourRoundGroupEditWidget::slotTourIntervalSliderValueChanged(int iValue) {
    m_interval = iValue;
    m_ui->lineEditTimeInterval->setText(QString::number(iValue));
}

void ZorvaTourRoundGroupEditWidget::slotTourIntervalLineEditChanged() {
    QLineEdit* field = m_ui->lineEditTimeInterval;
    // Leaves a number from 30 to 300 in the field whatever was typed: an empty field takes back
    // m_interval, and 5 becomes 30.
    if (field->text().isEmpty()) {
        field->setText(QString::number(m_interval));
    }
    const int value = field->text().toInt();
    if (value < kMinInterval) {
        field->setText(QString::number(kMinInterval));
    } else if (value > kMaxInterval) {
        field->setText(QString::number(kMaxInterval));
    }
    m_interval = field->text().toInt();
    // A changed value runs the slider's slot, which sets the field with setText; that does not
    // emit editingFinished, so it does not come back here.
    m_ui->sliderTimeInterval->setValue(m_interval);
}

void ZorvaTourRoundGroupEditWidget::slotGroupNameTextChanged() {
    m_ui->labelErrorNameEmpty->setVisible(m_ui->lineEditGroupName->text().isEmpty());
    updateSaveButton();
}

bool ZorvaTourRoundGroupEditWidget::eventFilter(QObject* watched, QEvent* event) {
    // editingFinished is not emitted while the validator finds the text incomplete, as with a lone
    // 2, so leaving the field is watched too; otherwise such text would stay in the field and be
    // read by save.
    if (watched == m_ui->lineEditTimeInterval && event->type() == QEvent::FocusOut) {
        slotTourIntervalLineEditChanged();
    }
    return KXBaseWidget::eventFilter(watched, event);
}

void ZorvaTourRoundGroupEditWidget::showEvent(QShowEvent* event) {
    KXBaseWidget::showEvent(event);
}

// ---- saving ----

void ZorvaTourRoundGroupEditWidget::save() {
    // The name is checked before anything else happens. If the check fails, its message is shown,
    // nothing is stored and no signal is sent, so the form keeps its content.
    const QByteArray name = m_ui->lineEditGroupName->text().toUtf8();
    char message[kMessageSize] = {};
    if (ZorvaAppSanityCheckPrivate(ZorvaAppGlobals::instance()->appContext(), name.constData(),
                                   "addDeviceGroup", nullptr, "deviceGroupName", message) < 0) {
        message[sizeof(message) - 1] = '\0';
        showToastFor(QString::fromUtf8(message), kToastMs);
        return;
    }
    const int choice = m_ui->comboBoxWinNum->currentIndex();
    const int windowCount =
        choice >= 0 && choice < kWindowCountTotal ? kWindowCounts[choice] : kDefaultWindowCount;
    const int interval = m_ui->lineEditTimeInterval->text().toInt();
    const int rows = m_addedModel->rowCount();

    // The entries are made before the lock is taken, so the lock is held only for the store.
    std::vector<KXWZorvaTourGroupDevice_s*> entries;
    entries.reserve(static_cast<size_t>(rows));
    for (int row = 0; row < rows; ++row) {
        entries.push_back(makeDeviceEntry(m_addedModel->item(row, 0)));
    }
    auto fill = [&](KXWZorvaTourGroup_s* group) {
        std::memset(group->deviceGroupName, 0, sizeof(group->deviceGroupName));
        KXWZorvaCopyText(group->deviceGroupName, kNameRoom, name.constData());
        group->screenCount = windowCount;
        group->touringInterval = interval;
        group->deviceGroupSize = rows;
        group->devices.Clear();
        for (KXWZorvaTourGroupDevice_s*& entry : entries) {
            // Add returns 0 when the list took the entry. Its pointer is then cleared, which
            // leaves in entries only what save still owns.
            if (group->devices.Add(entry) == 0) {
                entry = nullptr;
            }
        }
    };

    ZorvaDeviceListContext* context = deviceList();
    bool stored = false;
    if (m_mode == 1) {
        // The group is looked up again by id instead of keeping a pointer from beginEdit, as it
        // may have left the store in between.
        const int groupId = m_treeModel->tourGroupId();
        ZorvaTourGroupLock lock(context);
        KXWZorvaTourGroup_s* group = lock.locked() ? context->FindTourGroup(groupId) : nullptr;
        if (group != nullptr) {
            fill(group);
            stored = true;
        }
    } else {
        auto* group = new KXWZorvaTourGroup_s;
        group->deviceGroupId = -1;
        fill(group);
        ZorvaTourGroupLock lock(context);
        KXArrayList<KXWZorvaTourGroup_s>* list =
            lock.locked() ? context->GetTourGroupList() : nullptr;
        if (list != nullptr && list->Add(group) == 0) {
            stored = true;
        } else {
            delete group;
        }
    }
    // Deletes what no group took; for entries passed on, the pointer is null and delete does
    // nothing.
    for (KXWZorvaTourGroupDevice_s* entry : entries) {
        delete entry;
    }
    if (!stored) {
        if (m_mode == 1) {
            logMissingGroup();
        }
        return;
    }
    emit signalSave(m_mode == 1 ? 1 : 0);
}

// ---- the added list ----

QList<QStandardItem*> ZorvaTourRoundGroupEditWidget::makeAddedRowItems(
    const KXWZorvaTourGroupDevice_s& device) const {
    // The stored texts sit in fixed arrays. qstrnlen stops at the array's size, so a field filled
    // to its last byte without a terminator is still read within its bounds.
    const QString devId = QString::fromUtf8(
        device.devId, static_cast<int>(qstrnlen(device.devId, sizeof(device.devId))));
    const QString name =
        QString::fromUtf8(device.deviceName,
                          static_cast<int>(qstrnlen(device.deviceName, sizeof(device.deviceName))));
    const QString project = QString::fromUtf8(
        device.projectName,
        static_cast<int>(qstrnlen(device.projectName, sizeof(device.projectName))));
    const QString region =
        QString::fromUtf8(device.regionName,
                          static_cast<int>(qstrnlen(device.regionName, sizeof(device.regionName))));
    return makeDeviceRowItems(devId, name, project, region, device.orderId);
}

QList<QStandardItem*> ZorvaTourRoundGroupEditWidget::makeDeviceRowItems(const QString& devId,
                                                                        const QString& name,
                                                                        const QString& projectText,
                                                                        const QString& regionText,
                                                                        int order) const {
    // The row's data sits in roles of the first item, and the other four are there for display.
    // Column 1 stays blank because the delegate draws the order from kRoleOrder. No check state is
    // set, so it reads as 0, unchecked. The items belong to the caller until appendRow takes them.
    auto* first = new QStandardItem;
    first->setData(devId, kRoleDevId);
    first->setData(name, kRoleDevName);
    first->setData(order, kRoleOrder);
    first->setData(projectText, kRoleProject);
    first->setData(regionText, kRoleRegion);
    return {first, new QStandardItem, new QStandardItem(name), new QStandardItem(projectText),
            new QStandardItem(regionText)};
}

QList<int> ZorvaTourRoundGroupEditWidget::checkedRows() const {
    // The rows come in ascending order, because checkedItems walks from the top; updateButtons
    // takes the first and last from it, and the two move methods depend on it.
    QList<int> rows;
    for (QStandardItem* item : m_addedModel->checkedItems()) {
        rows.append(item->row());
    }
    return rows;
}

QList<QStandardItem*> ZorvaTourRoundGroupEditWidget::collectCheckedDevices() const {
    QList<QStandardItem*> out;
    collectWaiting(m_treeModel->invisibleRootItem(), &out);
    return out;
}

void ZorvaTourRoundGroupEditWidget::addCheckedDevices() {
    for (QStandardItem* item : collectCheckedDevices()) {
        // From here on collectWaiting passes the row over. removeCheckedDevices later undoes both
        // the mark and the hiding.
        m_treeModel->setData(item->index(), 1, kDeviceTreeTourMark);
        const QModelIndex parentIndex =
            item->parent() != nullptr ? item->parent()->index() : QModelIndex();
        m_ui->treeViewToAdd->setRowHidden(item->row(), parentIndex, true);
        // Cleared so that the device returns unchecked if it is removed from the added list later.
        m_treeModel->setItemCheckState(item->index(), kUnchecked);
        QString projectText;
        QString regionText;
        // Walks from the device to the root and prepends, so outer names come first: a device in
        // region East, inside region North of project Plant, gets North/East/ as region text and
        // Plant/ as project text.
        for (QStandardItem* up = item->parent(); up != nullptr; up = up->parent()) {
            const QString segment = up->data(kDeviceTreeName).toString() + QLatin1Char('/');
            const int type = up->data(kDeviceTreeType).toInt();
            if (type == kTypeRegion) {
                regionText.prepend(segment);
            } else if (type == kTypeProject) {
                projectText.prepend(segment);
            }
        }
        // The order is the new row's position counted from 1: with three rows present it gets 4.
        m_addedModel->appendRow(makeDeviceRowItems(
            item->data(kDeviceTreeDeviceId).toString(), item->data(kDeviceTreeName).toString(),
            projectText, regionText, m_addedModel->rowCount() + 1));
    }
    updateCounts();
}

void ZorvaTourRoundGroupEditWidget::removeCheckedDevices() {
    const QList<QStandardItem*> checked = m_addedModel->checkedItems();
    if (checked.isEmpty()) {
        updateCounts();
        return;
    }
    // Taken before the loop, because removeRow deletes the items that checked points to.
    const int firstRow = checked.first()->row();
    for (int i = checked.size() - 1; i >= 0; --i) {
        QStandardItem* row = checked.at(i);
        const QModelIndex treeIndex =
            m_treeModel->findDeviceIndex(row->data(kRoleDevId).toString());
        if (treeIndex.isValid()) {
            m_ui->treeViewToAdd->setRowHidden(treeIndex.row(), treeIndex.parent(), false);
            m_treeModel->setData(treeIndex, 0, kDeviceTreeTourMark);
        }
        m_addedModel->removeRow(row->row());
    }
    updateCounts();
    // Rows above the first removed one keep their numbers. Removing the second and fourth of five
    // rows leaves three, and the loop renumbers the last two as 2 and 3.
    for (int row = firstRow; row < m_addedModel->rowCount(); ++row) {
        m_addedModel->setData(m_addedModel->index(row, 0), row + 1, kRoleOrder);
    }
}

void ZorvaTourRoundGroupEditWidget::moveCheckedUp() {
    // Goes from the top down, so neighbouring checked rows move as a block: with rows 2 and 3
    // checked, 2 goes to 1 first and 3 then takes its place at 2.
    for (int r : checkedRows()) {
        if (r <= 0 || !m_addedModel->moveRow(QModelIndex(), r, QModelIndex(), r - 1)) {
            continue;
        }
        // The two rows that changed places get new numbers: for r = 2 the one pushed down gets 3
        // and the moved one 2.
        m_addedModel->setData(m_addedModel->index(r, 0), r + 1, kRoleOrder);
        m_addedModel->setData(m_addedModel->index(r - 1, 0), r, kRoleOrder);
    }
}

void ZorvaTourRoundGroupEditWidget::moveCheckedDown() {
    const QList<int> rows = checkedRows();
    const int last = m_addedModel->rowCount() - 1;
    // Goes from the bottom up, so that a lower checked row has made room before the one above it
    // moves. The destination is r + 2 because moveRow counts it before the move: row 1 lands
    // before row 3, which makes it row 2.
    for (int i = rows.size() - 1; i >= 0; --i) {
        const int r = rows.at(i);
        if (r >= last || !m_addedModel->moveRow(QModelIndex(), r, QModelIndex(), r + 2)) {
            continue;
        }
        m_addedModel->setData(m_addedModel->index(r, 0), r + 1, kRoleOrder);
        m_addedModel->setData(m_addedModel->index(r + 1, 0), r + 2, kRoleOrder);
    }
}

void ZorvaTourRoundGroupEditWidget::slotAddedHeaderCheckBoxClick(int iStatus) {
    m_addedModel->setAllChecked(iStatus == 2);
    updateButtons();
}

void ZorvaTourRoundGroupEditWidget::slotAddedItemCheckBoxClick(QModelIndex index) {
    Q_UNUSED(index);
    updateButtons();
}

void ZorvaTourRoundGroupEditWidget::updateButtons() {
    const int rows = m_addedModel->rowCount();
    m_ui->stackedWidgetEdit->setCurrentIndex(rows == 0 ? kHintPage : kListPage);
    const QList<int> checked = checkedRows();
    m_ui->btnMoveOut->setEnabled(!checked.isEmpty());
    // Up is off while the top row is checked, and Down while the bottom one is. The move methods
    // could still shift other checked rows then, which would close the gaps between them.
    m_ui->btnMoveUp->setEnabled(!checked.isEmpty() && checked.first() != 0);
    m_ui->btnMoveDown->setEnabled(!checked.isEmpty() && checked.last() != rows - 1);
    m_ui->btnMoveIn->setEnabled(!collectCheckedDevices().isEmpty());
}

void ZorvaTourRoundGroupEditWidget::updateCounts() {
    const int rows = m_addedModel->rowCount();
    m_ui->labelAddedNum->setText(
        ZorvaStringConstant::tr("TOUR_GROUP_INFO_DETAIL_DEV_NUM").arg(rows));
    m_ui->stackedWidgetEdit->setCurrentIndex(rows > 0 ? kListPage : kHintPage);
    m_ui->labelErrorAddedEmpty->setVisible(rows == 0);
}

void ZorvaTourRoundGroupEditWidget::updateSaveButton() {
    // A group needs a name and at least one device. Changes of the name field and moves that alter
    // the rows both lead here.
    m_ui->btnSave->setEnabled(m_addedModel->rowCount() > 0 &&
                              !m_ui->lineEditGroupName->text().isEmpty());
}

// ---- the region tree ----

void ZorvaTourRoundGroupEditWidget::toggleExpanded(const QModelIndex& index) {
    m_ui->treeViewToAdd->setExpanded(index, !m_ui->treeViewToAdd->isExpanded(index));
}

// Refreshes one node from the store. With toggle set, the node's row is also opened or closed and
// its loading mark cleared; without it the method stops after the refresh.
void ZorvaTourRoundGroupEditWidget::syncNode(const QString& id, int flags, bool toggle) {
    QModelIndex index;
    {
        ZorvaDeviceListContext* context = deviceList();
        ZorvaDeviceTreeLock lock(context);
        if (!lock.locked()) {
            return;
        }
        const QByteArray key = id.toUtf8();
        KXTreeNode* node = nullptr;
        if (flags & kProjectNode) {
            node = context->FindProject(key.constData(), 0);
        } else if (flags & kRegionNode) {
            node = context->FindRegion(key.constData(), 0);
        }
        if (node == nullptr) {
            return;
        }
        // The node belongs to the store and is used just inside the lock's scope; index is all
        // that leaves it.
        m_treeModel->updateNode(node, true);
        if (!toggle) {
            return;
        }
        index = (flags & kProjectNode) ? m_treeModel->findProjectIndex(id)
                                       : m_treeModel->findRegionIndex(id);
    }
    if (index.isValid()) {
        toggleExpanded(index);
        m_treeModel->setData(index, false, kDeviceTreeLoading);
    }
}

void ZorvaTourRoundGroupEditWidget::slotLoadRegionList(QString id, int iParam0, int flags,
                                                       long long llParam) {
    Q_UNUSED(iParam0);
    Q_UNUSED(llParam);
    // The first matching bit decides, so a whole-tree answer never reaches syncNode even if it
    // carries a node bit.
    if (flags & kWholeTree) {
        ZorvaDeviceListContext* context = deviceList();
        ZorvaDeviceTreeLock lock(context);
        m_treeModel->removeRows(0, m_treeModel->rowCount());
        // Counts stay hidden until slotLoadRegionStop has had them worked out.
        m_treeDelegate->setShowDeviceCount(false);
        if (lock.locked()) {
            m_treeModel->setTopNodes(context->GetChildProjects(), true);
        }
    } else if (flags & kOneNode) {
        syncNode(id, flags, true);
    } else if (flags & kNodeUpdated) {
        syncNode(id, flags, false);
    }
}

void ZorvaTourRoundGroupEditWidget::slotSetSpecialRegion(QString id, int iParam0, int flags,
                                                         long long llParam) {
    Q_UNUSED(llParam);
    if (iParam0 < 0 && iParam0 != kLoadPartlyFailed) {
        // A failed node load (its third value is then a text id, not the node's kind): the
        // row this tree marked stops spinning and stays unloaded, so that its arrow asks again.
        // The other trees' loads are answered here too: only a row of this one says why.
        bool ours = false;
        // The node's kind is unknown here, so the id is tried both as a region and as a project.
        for (const QModelIndex& index :
             {m_treeModel->findRegionIndex(id), m_treeModel->findProjectIndex(id)}) {
            if (index.isValid() && index.data(kDeviceTreeLoading).toBool()) {
                m_treeModel->setData(index, false, kDeviceTreeLoading);
                ours = true;
            }
        }
        if (ours) {
            showNodeLoadFailure(flags);
        }
        return;
    }
    if ((flags & (kProjectNode | kRegionNode)) == 0) {
        return;
    }
    // The signal also answers the loads of the other trees: only a node this tree marked as
    // loading is taken.
    const QModelIndex index = (flags & kProjectNode) ? m_treeModel->findProjectIndex(id)
                                                     : m_treeModel->findRegionIndex(id);
    if (!index.isValid() || !index.data(kDeviceTreeLoading).toBool()) {
        return;
    }
    // syncNode clears the loading mark, so a second answer for the same node is turned away by the
    // test above.
    syncNode(id, flags, true);
}

void ZorvaTourRoundGroupEditWidget::slotLoadRegionStop(bool bSuccess) {
    if (!bSuccess) {
        // A tree that did not load looks like a project without devices: say why it is short.
        // The end of the load brings no text of its own, so the tree's text for a load that
        // failed without one is shown, as for a node of the tree.
        showErrorToast(ZorvaStringConstant::tr("ZORVAAPP_MOTOR_CONTROL_PRESET_POINT_LOAD_FAILED"));
    }
    m_ui->widgetInOutBtnGroup->setEnabled(true);
    m_ui->widgetToAdd->setEnabled(true);
    // deviceCount includes the devices that are hidden because the group already holds them.
    m_ui->labelToAddNum->setText(ZorvaStringConstant::tr("TOUR_GROUP_INFO_DETAIL_AVAILABLE_NUM")
                                     .arg(m_treeModel->deviceCount()));
    m_treeModel->updateDeviceCounts();
    m_treeDelegate->setShowDeviceCount(true);
}

void ZorvaTourRoundGroupEditWidget::slotToAddItemDropClick(QModelIndex index) {
    if (!index.isValid()) {
        return;
    }
    // A loaded node just opens or closes. Another one is requested first, and syncNode opens it
    // when the answer comes.
    if (index.data(kDeviceTreeLoaded).toBool()) {
        toggleExpanded(index);
        return;
    }
    const int type = index.data(kDeviceTreeType).toInt();
    if (type != kTypeProject && type != kTypeRegion) {
        return;
    }
    // Marked before the request, because slotSetSpecialRegion takes an answer only for a row that
    // carries the mark.
    m_treeModel->setData(index, true, kDeviceTreeLoading);
    const QByteArray id =
        (type == kTypeProject ? index.data(kDeviceTreeProjectId) : index.data(kDeviceTreeRegionId))
            .toString()
            .toUtf8();
    const int submitted = ZorvaAppGlobals::instance()->deviceManager()->setUserSpecifiedRegionList(
        id.constData(), type == kTypeProject ? kProjectNode : kRegionNode);
    if (submitted < 0 && submitted != kNodeLoadHandedOver) {
        // Nothing will answer a load that was not taken: the spinner stops at once.
        m_treeModel->setData(index, false, kDeviceTreeLoading);
        showNodeLoadFailure(submitted);
    }
}

void ZorvaTourRoundGroupEditWidget::showNodeLoadFailure(int textId) {
    showErrorToast(ZorvaDeviceManager::nodeLoadFailureText(textId));
}

void ZorvaTourRoundGroupEditWidget::slotToAddItemClick(QModelIndex index) {
    if (index.data(kDeviceTreeType).toInt() == kTypeRegion) {
        slotToAddItemDropClick(index);
    }
}

void ZorvaTourRoundGroupEditWidget::slotToAddItemCheckClick(QModelIndex index) {
    if (!index.isValid()) {
        return;
    }
    const int state = index.data(kDeviceTreeCheckState).toInt();
    // A partly checked node is cleared first, so a further click is needed to check the devices
    // under it.
    if (state == kPartly || state == kChecked) {
        m_treeModel->setItemCheckState(index, kUnchecked);
    } else {
        // Counts what would end up in the group: devices checked and waiting plus those already
        // added. With 3 waiting and 10 added it starts at 13, and checking stops at kMaxDevices,
        // leaving the remaining devices as they are.
        int n = collectCheckedDevices().size() + m_addedModel->rowCount();
        for (QStandardItem* item : m_treeModel->getDeviceItems(index, true)) {
            if (n >= kMaxDevices) {
                break;
            }
            if (item->data(kDeviceTreeCheckState).toInt() != kChecked) {
                m_treeModel->setItemCheckState(item->index(), kChecked);
                ++n;
            }
        }
    }
    updateButtons();
}

void ZorvaTourRoundGroupEditWidget::slotToAddItemHide(QModelIndex itemIndex,
                                                      QModelIndex parentIndex) {
    // The row is hidden in the view but stays in the model, so removeCheckedDevices can find and
    // show it again. The mark keeps collectWaiting from offering the device a second time.
    m_ui->treeViewToAdd->setRowHidden(itemIndex.row(), parentIndex, true);
    m_treeModel->setData(itemIndex, 1, kDeviceTreeTourMark);
}
