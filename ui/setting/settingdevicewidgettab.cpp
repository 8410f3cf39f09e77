/*
 * Drives a panel with three device lists: added devices, scanned devices and typed device IDs,
 * each a tree view with its own model and check-box header. Button clicks meet in one slot, which
 * switches the control and list stacks together and starts scans. A scan's result comes back
 * through the device manager's signals and refills the scanned model; a row's add click then
 * submits a bind by IP, and its answer is matched to the row by request id. The models announce no
 * cell writes, so the slots repaint or reset the view after writing.
 */
#include "ui/setting/settingdevicewidgettab.h"

#include <QEvent>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegExp>
#include <QRegExpValidator>
#include <QRegularExpression>
#include <QResizeEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QShowEvent>
#include <QTreeView>

#include "core/app/zorvaapp.h"
#include "core/store/zorvaproject.h"
#include "core/store/zorvaprojectlistcache.h"
#include "ui/app/zorvaappglobals.h"
#include "ui/devicetree/zorvadevicemanager.h"
#include "ui/devicetree/zorvadevicetreewidget.h"
#include "ui/kit/kxheaderview.h"
#include "ui/kit/kxprogressdialog.h"
#include "ui/kit/kxtreecolumnwidths.h"
#include "ui/setting/settingdevicetreemodel.h"
#include "ui/setting/settingscanningdevicedelegate.h"
#include "ui_settingdevicewidgettab.h"
#include "util/crypto/kxwbuiltinsecrets.h"

namespace {

constexpr int kRegionPickerMode = 2;
// The size includes the terminator, so at most 63 bytes of an id are kept.
constexpr int kProjectIdSize = 64;
constexpr int kStatusBarHeight = 18;
constexpr int kScannedColumns = 6;
constexpr int kPrivateAddedColumns = 7;
constexpr int kCloudAddedColumns = 3;
// Account kinds above this one are cloud accounts.
constexpr int kPrivateServerKind = 1;
const char kDefaultRegionId[] = "1";
const char kDefaultUser[] = "admin";

ZorvaAppContext* context() {
    return ZorvaAppGlobals::instance()->appContext();
}

ZorvaDeviceManager* deviceManager() {
    return ZorvaAppGlobals::instance()->deviceManager();
}

}  // namespace

SettingDeviceWidgetTab::SettingDeviceWidgetTab(QWidget* parent)
    : KXBaseWidget(parent), m_ui(new Ui::SettingDeviceWidgetTab) {
    m_ui->setupUi(this);
    m_ui->listStackedWidget->setCurrentIndex(kPageMove);
    m_ui->controlStackedWidget->setCurrentIndex(kPageMove);
    m_ui->stackedWidget->setCurrentIndex(0);

    initLoadingMovie(QStringLiteral(":/ZorvaUtility/Resources/Loading.gif"));

    m_privateAddedTitles = QStringList{QString(),
                                       QStringLiteral("序号"),
                                       QStringLiteral("设备名称"),
                                       QString(),
                                       QString(),
                                       QString(),
                                       QString()};
    m_cloudAddedTitles = QStringList{QString(), QStringLiteral("序号"), QStringLiteral("设备名称")};
    m_scannedTitles = QStringList{QString(),
                                  QStringLiteral("序号"),
                                  QStringLiteral("设备名称"),
                                  QStringLiteral("设备类型"),
                                  QStringLiteral("IP地址"),
                                  QStringLiteral("操作")};
    m_deviceIdTitles = QStringList{QString(), QStringLiteral("序号"), QStringLiteral("设备ID"),
                                   QString(), QString()};

    m_ui->regionTreeWidget->setTreeMode(kRegionPickerMode);
    // The picker's mode change loads nothing, and the panel opens on this page: ask for the
    // regions here as the tab button does.
    deviceManager()->reloadRegionList();

    // Stays off until slotIDChanged sees the first non-empty text.
    m_ui->btnDevIdAdd->setEnabled(false);

    ZorvaDeviceManager* manager = deviceManager();
    connect(manager, &ZorvaDeviceManager::signalLoadScannedStop, this,
            &SettingDeviceWidgetTab::slotLoadScannedDeviceList);
    connect(manager, &ZorvaDeviceManager::signalLoadScannedStart, this,
            &SettingDeviceWidgetTab::slotShowWaiting);
    connect(manager, &ZorvaDeviceManager::signalLoadDeviceStop, this,
            &SettingDeviceWidgetTab::slotLoadDeviceList);
    // The shared slot tells these buttons apart by sender(), so a button added here also needs a
    // branch there.
    for (QAbstractButton* button : std::initializer_list<QAbstractButton*>{
             static_cast<QAbstractButton*>(m_ui->btnAddedDevice), m_ui->btnUnaddedDevice,
             m_ui->btnScanRefresh, m_ui->btnBatchAdd, m_ui->btnAddByID, m_ui->btnInputDevId,
             m_ui->btnDevIdAdd, m_ui->btnReturnScannedPage, m_ui->btnDevMove}) {
        connect(button, &QAbstractButton::clicked, this,
                &SettingDeviceWidgetTab::slotActionButtonClick);
    }

    // The scroll range grows only once the layout has placed a new edit, so scrolling hangs on
    // this signal instead of being done in addDeviceIdEdit.
    connect(m_ui->scrollArea->verticalScrollBar(), &QScrollBar::rangeChanged, this,
            &SettingDeviceWidgetTab::slotAutoScroll);

    // The added list is built before the scanned one. setTitles therefore skips the column widths
    // on this first call, because applyColumnWidths dereferences both models.
    initAddedList(false);
    initScannedListModel();
    initDeviceIdListModel();
    initStatusWarningBar();

    // Creates the first edit, so deviceIdEdits.last() has something to return from here on. The
    // filter sits on devIdWidget, the edits' parent, where an unhandled Return key arrives.
    addDeviceIdEdit();
    m_ui->devIdWidget->installEventFilter(this);
}

// The warning bar is created without a parent, so nothing else would free it. Deleting m_ui frees
// just the struct of pointers; the widgets themselves go with this widget as their parent.
SettingDeviceWidgetTab::~SettingDeviceWidgetTab() {
    delete m_scannedDelegate;
    delete m_statusWarningBar;
    delete m_ui;
}

// The model goes in before the header because QTreeView::setHeader hands the view's current model
// to a header that has none. The connection made here runs from model to header; the caller
// connects the other direction, from header click to rows, to its own slot.
void SettingDeviceWidgetTab::setUpListHeader(QTreeView* view, SettingDeviceTreeModel* model,
                                             KXHeaderView* header, Qt::Alignment alignment) {
    view->setModel(model);
    view->setHeader(header);
    header->setVisible(true);
    header->setSectionResizeMode(QHeaderView::Fixed);
    header->setDefaultAlignment(alignment);
    view->setRootIsDecorated(false);
    connect(model, &SettingDeviceTreeModel::signalHeaderCheckboxChanged, header,
            qOverload<bool>(&KXHeaderView::setCheckEx));
}

// Needs setUpListHeader to have run first. The column count is set before the header reset, since
// the reset makes the header ask the model how many sections there are. A column with an empty
// title still counts as a column.
void SettingDeviceWidgetTab::setTitles(SettingDeviceTreeModel* model, KXHeaderView* header,
                                       const QStringList& titles) {
    model->setColumnCount(titles.size());
    for (int column = 0; column < titles.size(); ++column) {
        model->setHeaderData(column, Qt::Horizontal, titles[column], Qt::DisplayRole);
    }
    // The model announces no column changes, so the header learns its sections here.
    header->reset();
    if (m_addedModel != nullptr && m_scannedModel != nullptr) {
        applyColumnWidths();
    }
}

// Must run once with refresh false, which creates the model and header that later calls with true
// reuse. Login kind 1 or lower gets the seven private titles, kind 2 or higher the three cloud
// ones. A refresh compares the column counts, so a change from one cloud kind to another returns
// early and leaves the header alone.
void SettingDeviceWidgetTab::initAddedList(bool refresh) {
    const bool cloud = ZorvaAppGetLoginKind(context()) > kPrivateServerKind;
    const QStringList& titles = cloud ? m_cloudAddedTitles : m_privateAddedTitles;
    if (refresh) {
        if (m_addedModel->columnCount() == titles.size()) {
            return;
        }
        m_addedHeader->reset();
    } else {
        m_addedModel = new SettingDeviceTreeModel(m_ui->deviceTreeView);
        m_addedHeader = new KXHeaderView(0, Qt::Horizontal, m_ui->deviceTreeView);
        setUpListHeader(m_ui->deviceTreeView, m_addedModel, m_addedHeader,
                        Qt::AlignHCenter | Qt::AlignVCenter);
        connect(m_addedHeader, &KXHeaderView::signalStateChanged, this,
                &SettingDeviceWidgetTab::slotDevListHeaderStateChanged);
    }
    setTitles(m_addedModel, m_addedHeader, titles);
    // During construction the panel is still hidden, so Qt holds the resize event back until it is
    // shown. By then m_scannedModel, which resizeEvent relies on, exists too.
    adjustSize();
}

void SettingDeviceWidgetTab::initScannedListModel() {
    m_scannedModel = new SettingDeviceTreeModel(m_ui->scanningTreeView);
    m_scannedHeader = new KXHeaderView(0, Qt::Horizontal, m_ui->scanningTreeView);
    setUpListHeader(m_ui->scanningTreeView, m_scannedModel, m_scannedHeader, Qt::AlignLeft);
    connect(m_scannedHeader, &KXHeaderView::signalStateChanged, this,
            &SettingDeviceWidgetTab::slotScannedListHeaderStateChanged);
    setTitles(m_scannedModel, m_scannedHeader, m_scannedTitles);
}

// Builds the bar as a top-level window of its own, so it is placed in screen coordinates and can
// lose activation separately from the panel; eventFilter uses that loss to hide it.
void SettingDeviceWidgetTab::initStatusWarningBar() {
    m_statusWarningBar = new QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint);
    m_statusWarningBar->setObjectName(QStringLiteral("statusWarningBar"));
    m_statusWarningBar->setFixedHeight(40);
    m_statusWarningBar->setStyleSheet(QStringLiteral(
        "QWidget#statusWarningBar { background-color: #FFFFFF; border: 1px solid #CCCCCC; }"
        "QLabel { background: transparent; font-size: 12px; color: #24262A; border: none; }"
        "QPushButton { font-size: 12px; color: #1492FF; border: none; }"));
    auto* layout = new QHBoxLayout(m_statusWarningBar);
    layout->setSpacing(0);
    auto* label = new QLabel(m_statusWarningBar);
    label->setFixedHeight(kStatusBarHeight);
    auto* button = new QPushButton(m_statusWarningBar);
    button->setFixedHeight(kStatusBarHeight);
    button->setCursor(Qt::PointingHandCursor);
    layout->addWidget(label, 0, Qt::AlignVCenter);
    layout->addWidget(button, 0, Qt::AlignVCenter);
    connect(button, &QPushButton::clicked, this,
            &SettingDeviceWidgetTab::slotStatusWarningButtonClicked);
    m_statusWarningBar->installEventFilter(this);
}

bool SettingDeviceWidgetTab::eventFilter(QObject* watched, QEvent* event) {
    // The edit leaves Return to its parent: only the main Return key opens a row, not the
    // keypad's Enter, and the key goes on as it would.
    if (watched == m_ui->devIdWidget && event->type() == QEvent::KeyPress &&
        static_cast<QKeyEvent*>(event)->key() == Qt::Key_Return) {
        addDeviceIdEdit();
    }
    if (watched == m_statusWarningBar) {
        // The bar has to become the active window when it appears. Without that, a click elsewhere
        // would bring no WindowDeactivate and the bar would stay up.
        if (event->type() == QEvent::Show) {
            m_statusWarningBar->raise();
            m_statusWarningBar->activateWindow();
        } else if (event->type() == QEvent::WindowDeactivate) {
            m_statusWarningBar->hide();
        }
    }
    return KXBaseWidget::eventFilter(watched, event);
}

// Both stacks share the same page numbers and must move together: currentListView reads the list
// stack, while slotUserModeChange and showEvent read the control stack.
void SettingDeviceWidgetTab::setPage(int page) {
    m_ui->controlStackedWidget->setCurrentIndex(page);
    m_ui->listStackedWidget->setCurrentIndex(page);
}

void SettingDeviceWidgetTab::startScan() {
    // Rows are about to be replaced: a bind still outstanding must not mark the new rows.
    m_bindRows.clear();
    // m_bindRequestId is left as it is, so a late answer still passes the id check in
    // slotBindScanDevcice and takes the overlay down before it finds no row.
    deviceManager()->scanDevices();
}

// Gives null for a page without a list, such as the ID entry page, so callers have to check the
// result.
QTreeView* SettingDeviceWidgetTab::currentListView() const {
    switch (m_ui->listStackedWidget->currentIndex()) {
        case kPageMove:
            return m_ui->deviceTreeView;
        case kPageScan:
            return m_ui->scanningTreeView;
        case kPageIdList:
            return m_ui->devIdTreeView;
        default:
            return nullptr;
    }
}

// Repaints the visible list after silent model writes. With three rows the range runs from row 0
// to row 3, one past the end, which index() permits. Because its two ends differ, the view
// repaints the whole viewport, so columns other than 0 are redrawn as well.
void SettingDeviceWidgetTab::refreshCurrentList() {
    QTreeView* view = currentListView();
    if (view == nullptr || view->model() == nullptr) {
        return;
    }
    QAbstractItemModel* model = view->model();
    view->dataChanged(model->index(0, 0), model->index(model->rowCount(), 0));
}

void SettingDeviceWidgetTab::slotUserModeAboutToChange() {
    m_ui->stackedWidget->setCurrentIndex(0);
}

// The added list's columns follow the new login kind first. A scan is started again only if the
// scan page is the one open; on the other pages nothing is scanned here.
void SettingDeviceWidgetTab::slotUserModeChange() {
    initAddedList(true);
    m_ui->stackedWidget->setCurrentIndex(0);
    if (m_ui->controlStackedWidget->currentIndex() == kPageScan) {
        startScan();
    }
}

// Submits a bind for one scanned device and returns without waiting; slotBindScanDevcice handles
// the answer. The row indexes the device manager's list directly, so it stands for the right
// device as long as the model still shows that same list in the same order. A missing cache or a
// row out of range ends the call before anything is sent.
void SettingDeviceWidgetTab::slotListAddDevice(int row) {
    ZorvaProjectListCache* cache = ZorvaAppGetProjectListCache(context());
    if (cache == nullptr) {
        return;
    }
    QList<DiscoverResult>& devices = deviceManager()->scannedDeviceList();
    if (row < 0 || row >= devices.size()) {
        return;
    }
    // The id is copied to a local buffer while the lock is held, so the project pointer is not
    // used after Unlock. If there is no project the buffer stays empty, and the request goes out
    // with an empty id.
    char projectId[kProjectIdSize] = {};
    cache->Lock();
    if (ZorvaProject* first = cache->GetProjects()->Get(0)) {
        qstrncpy(projectId, first->ProjectID, sizeof(projectId));
    }
    cache->Unlock();

    const DiscoverResult& device = devices[row];
    // One byte longer than szIP, so an address that fills the whole field keeps its last character
    // and still has room for the terminator.
    char ip[sizeof(device.szIP) + 1] = {};
    qstrncpy(ip, device.szIP, sizeof(ip));
    // The slot is connected before the request is submitted, so that an early answer finds it in
    // place.
    ZorvaAppGlobals::instance()->connectResponseSlot(
        0, this, SLOT(slotBindScanDevcice(int, int, int, long long)));
    uint32_t requestId = 0;
    // The password is read where it is used and never kept, logged or shown.
    const int submit =
        ZorvaAppBindByIP(context(), &requestId, projectId, kDefaultRegionId, ip, device.iPort,
                         kDefaultUser, KXWGetBuiltinSecret(KXW_SECRET_DEFAULT_DEVICE_PASSWORD));
    // One bind is tracked at a time. If a second is submitted while the first is outstanding, its
    // id replaces the first one's, and the first answer is then dropped by the id check in
    // slotBindScanDevcice.
    m_bindRequestId = requestId;
    m_bindRows.clear();
    if (submit < 0) {
        // No result will ever come for a refused submit: end the wait here and show why in the
        // row, instead of leaving the overlay up.
        m_bindRequestId = 0;
        m_scannedModel->setCellData(row, 0, SettingDeviceTreeModel::kRoleEnabled, false);
        m_scannedModel->setCellData(row, 5, SettingDeviceTreeModel::kRoleEnabled, false);
        m_scannedModel->setCellData(
            row, 5, SettingDeviceTreeModel::kRoleResultText,
            ZorvaAppGlobals::instance()->errorText(submit, nullptr, nullptr));
        refreshCurrentList();
        m_scannedHeader->setCheckEx(false);
        return;
    }
    m_bindRows.insert(requestId, row);
    showLoading(true);
}

// Takes the answer to a bind: iID is the request id, a negative iParam0 means failure, and iParam1
// is then the code turned into the row's error text. The row is marked not enabled after success
// and failure alike, and stays so until a new scan refills the list. An id of 0 stands for no bind
// outstanding, so it is turned away first.
void SettingDeviceWidgetTab::slotBindScanDevcice(int iID, int iParam0, int iParam1,
                                                 long long llParam) {
    Q_UNUSED(llParam);
    if (m_bindRequestId == 0 || static_cast<unsigned>(iID) != m_bindRequestId) {
        return;
    }
    // Cleared before anything else, so the same result delivered a second time stops at the check
    // above.
    m_bindRequestId = 0;
    hideLoading();
    // A rescan while the bind was outstanding cleared the rows it was made for; its result
    // belongs to no row of the new list.
    auto found = m_bindRows.constFind(static_cast<unsigned>(iID));
    if (found == m_bindRows.constEnd()) {
        return;
    }
    const int row = found.value();
    m_scannedModel->setCellData(row, 0, SettingDeviceTreeModel::kRoleEnabled, false);
    m_scannedModel->setCellData(row, 5, SettingDeviceTreeModel::kRoleEnabled, false);
    if (iParam0 < 0) {
        m_scannedModel->setCellData(
            row, 5, SettingDeviceTreeModel::kRoleResultText,
            ZorvaAppGlobals::instance()->errorText(iParam1, nullptr, nullptr));
    }
    refreshCurrentList();
    m_scannedHeader->setCheckEx(false);
}

void SettingDeviceWidgetTab::slotListResetPass(int row) {
    // No list paints a forgot-password button yet, so there is no reset flow to start.
    Q_UNUSED(row);
}

// Rebuilds the scanned list from the device manager's results. The old rows go first, then the
// delegate is replaced and the rows are written in the manager's order, because slotListAddDevice
// uses the row number as an index into that same list.
void SettingDeviceWidgetTab::slotLoadScannedDeviceList() {
    hideLoading();
    m_scannedModel->clear();
    m_scannedHeader->setCheckEx(false);

    const QList<DiscoverResult>& devices = deviceManager()->scannedDeviceList();
    // A view does not own its item delegate, so the previous one has to be deleted here or each
    // scan would leave one behind.
    delete m_scannedDelegate;
    m_scannedDelegate = new SettingScanningDeviceDelegate(m_ui->scanningTreeView);
    m_ui->scanningTreeView->setItemDelegate(m_scannedDelegate);
    connect(m_scannedDelegate, &SettingScanningDeviceDelegate::signalBtnAddClick, this,
            &SettingDeviceWidgetTab::slotListAddDevice);
    connect(m_scannedDelegate, &SettingScanningDeviceDelegate::signalBtnForgetPasswordClick, this,
            &SettingDeviceWidgetTab::slotListResetPass);
    connect(m_scannedDelegate, &SettingScanningDeviceDelegate::signalCheckboxClick, this,
            &SettingDeviceWidgetTab::slotUpdateCheckState);

    const int alignment = Qt::AlignLeft | Qt::AlignVCenter;
    for (int i = 0; i < devices.size(); ++i) {
        // Both text fields are measured with qstrnlen against their array size, so a field filled
        // to the end without a terminator is not read past its bounds.
        const DiscoverResult& device = devices[i];
        // Discovery's text at this place is the device's name; the record has no type text.
        const QString name = QString::fromUtf8(
            device.szTypeText, int(qstrnlen(device.szTypeText, sizeof(device.szTypeText))));
        const QString ip =
            QString::fromUtf8(device.szIP, int(qstrnlen(device.szIP, sizeof(device.szIP))));
        const QString typeText;
        m_scannedModel->setCellData(i, 0, SettingDeviceTreeModel::kRoleRowKey,
                                    QVariant::fromValue<quint64>(device.llMac));
        m_scannedModel->setCellData(i, 0, SettingDeviceTreeModel::kRoleTypeText, typeText);
        // kRoleChecked is not written: a missing value reads as false, so each row of a new scan
        // starts unchecked.
        m_scannedModel->setCellData(i, 0, SettingDeviceTreeModel::kRoleEnabled, true);
        m_scannedModel->setCellText(i, 1, QString::asprintf("%d", i + 1));
        m_scannedModel->setCellAlignment(i, 1, alignment);
        m_scannedModel->setCellText(i, 2, name);
        m_scannedModel->setCellToolTip(i, 2, name);
        m_scannedModel->setCellAlignment(i, 2, alignment);
        m_scannedModel->setCellText(i, 3, typeText);
        m_scannedModel->setCellToolTip(i, 3, typeText);
        m_scannedModel->setCellAlignment(i, 3, alignment);
        m_scannedModel->setCellText(i, 4, ip);
        m_scannedModel->setCellAlignment(i, 4, alignment);
        for (int column : {5, 6}) {
            m_scannedModel->setCellData(i, column, SettingDeviceTreeModel::kRoleEnabled, true);
            m_scannedModel->setCellData(i, column, SettingDeviceTreeModel::kRoleTypeText, typeText);
        }
    }
    // The model emits no row signals while filling: the view learns of the rows here, and the
    // header's reset gives the columns back their fixed widths.
    m_ui->scanningTreeView->reset();
    applyColumnWidths();
}

// Shows the overlay when a scan starts; slotLoadScannedDeviceList takes it down when the results
// are in.
void SettingDeviceWidgetTab::slotShowWaiting() {
    showLoading(false);
}

void SettingDeviceWidgetTab::slotLoadDeviceList() {
    hideLoading();
}

void SettingDeviceWidgetTab::slotDevListHeaderStateChanged(bool checked) {
    m_addedModel->setAllChecked(checked);
    refreshCurrentList();
}

// The click travels from header to rows here, and the model's recount travels back to the same
// header through the connection made in setUpListHeader.
void SettingDeviceWidgetTab::slotScannedListHeaderStateChanged(bool checked) {
    m_scannedModel->setAllChecked(checked);
    refreshCurrentList();
}

// Relies on sender(), so it has to be reached through a signal; a direct call from ordinary code
// would find no matching button.
void SettingDeviceWidgetTab::slotActionButtonClick() {
    QObject* from = sender();
    if (from == m_ui->btnAddedDevice) {
        deviceManager()->reloadRegionList();
        // Takes down an overlay that a scan still running may have put up, since the user is
        // leaving for the added list.
        hideLoading();
        setPage(kPageMove);
    } else if (from == m_ui->btnUnaddedDevice) {
        startScan();
        setPage(kPageScan);
    } else if (from == m_ui->btnScanRefresh) {
        startScan();
    } else if (from == m_ui->btnAddByID || from == m_ui->btnInputDevId) {
        setPage(kPageIdEntry);
    } else if (from == m_ui->btnReturnScannedPage) {
        setPage(kPageScan);
    } else if (from == m_ui->btnDevIdAdd) {
        // The IDs are collected afresh on each click, so going back, typing more and clicking
        // again rebuilds the list from all the edits.
        setPage(kPageIdList);
        fillDeviceIdList();
    } else if (from == m_ui->btnDevMove) {
        // Moving the checked devices has no request yet: only the target region is read.
        m_lastMoveRegionId = m_ui->regionTreeWidget->getCheckedRegionID();
    }
    // btnBatchAdd: adding the checked rows at once has no request yet.
}

// Passing the same index twice limits the repaint to one cell, the row's check box, where
// refreshCurrentList redraws the whole list.
void SettingDeviceWidgetTab::slotUpdateCheckState(int row) {
    QTreeView* view = currentListView();
    if (view == nullptr || view->model() == nullptr) {
        return;
    }
    const QModelIndex index = view->model()->index(row, 0);
    view->dataChanged(index, index);
}

void SettingDeviceWidgetTab::slotStatusWarningButtonClicked() {
    m_statusWarningBar->hide();
}

void SettingDeviceWidgetTab::slotConnectWarningShow(int row) {
    Q_UNUSED(row);
    const QModelIndex current = m_ui->deviceTreeView->currentIndex();
    const QRect rect = m_ui->deviceTreeView->visualRect(current);
    // visualRect answers in viewport coordinates and the bar is a top-level window, so the point
    // is mapped to the screen from the viewport, not from the view with its header.
    m_statusWarningBar->move(m_ui->deviceTreeView->viewport()->mapToGlobal(rect.topLeft()));
}

// ---- device-ID entry ----

void SettingDeviceWidgetTab::addDeviceIdEdit() {
    // Just the newest edit may take typing. slotIDChanged and insertIdSpace write to
    // deviceIdEdits.last(), so text typed in an older edit would land in the wrong field.
    if (!deviceIdEdits.isEmpty()) {
        deviceIdEdits.last()->setEnabled(false);
    }
    auto* edit = new QLineEdit(m_ui->devIdWidget);
    deviceIdEdits.append(edit);
    // The edit is already in the list at this point, so the numbering in the labels starts at 1.
    m_ui->formLayout->addRow(QStringLiteral("设备ID %1").arg(deviceIdEdits.size()), edit);
    edit->setFocus();
    // The space must be allowed because slotIDChanged puts spaces into the text; a validator
    // without it would refuse further typing. Lower case passes too and is raised to upper case
    // afterwards.
    edit->setValidator(
        new QRegExpValidator(QRegExp(QStringLiteral("([0-9a-zA-Z ]+)"), Qt::CaseSensitive), edit));
    connect(edit, &QLineEdit::textEdited, this, &SettingDeviceWidgetTab::slotIDChanged);
}

// Adds a space only when there is a character at that position to push along. "ABCDE" with
// position 5 stays as it is, so no trailing space appears, while "ABCDEF" becomes "ABCDE F".
QString SettingDeviceWidgetTab::insertIdSpace(const QString& text, int position) {
    QString spaced = text;
    if (position < spaced.size() && spaced.at(position) != QLatin1Char(' ')) {
        spaced.insert(position, QLatin1Char(' '));
    }
    deviceIdEdits.last()->setText(spaced);
    return spaced;
}

// Reformats the newest edit after each user change. All whitespace is stripped first so that the
// grouping starts from the bare ID, whatever was typed or pasted. The positions count the spaces
// already inserted, which gives groups of 5, 4, 4 and the rest: "abcdefghijklmnopq" ends up as
// "ABCDE FGHI JKLM NOPQ".
void SettingDeviceWidgetTab::slotIDChanged(QString text) {
    if (deviceIdEdits.isEmpty()) {
        return;
    }
    if (!text.isEmpty()) {
        m_ui->btnDevIdAdd->setEnabled(true);
    }
    QLineEdit* last = deviceIdEdits.last();
    // Texts set here emit no textEdited, so the slot never runs on its own output.
    QString id = text;
    id.remove(QRegularExpression(QStringLiteral("\\s")));
    last->setText(id);
    for (int position : {5, 10, 15}) {
        id = insertIdSpace(id, position);
    }
    last->setText(id.toUpper());
}

// Runs on every range change, so a resize that alters the range also moves the view to the bottom,
// not just a newly added edit.
void SettingDeviceWidgetTab::slotAutoScroll(int min, int max) {
    Q_UNUSED(min);
    m_ui->scrollArea->verticalScrollBar()->setValue(max);
}

// Reads the disabled older edits as well as the newest one and undoes the grouping: "ABCDE FGHI"
// gives "ABCDEFGHI". Blank edits are skipped, so list positions need not match the edit labels,
// and the result is empty when every edit is blank.
QStringList SettingDeviceWidgetTab::collectDeviceIds() const {
    QStringList ids;
    for (const QLineEdit* edit : deviceIdEdits) {
        QString id = edit->text();
        id.remove(QLatin1Char(' '));
        if (!id.isEmpty()) {
            ids.append(id);
        }
    }
    return ids;
}

void SettingDeviceWidgetTab::initDeviceIdListModel() {
    m_deviceIdModel = new SettingDeviceTreeModel(m_ui->devIdTreeView);
    m_deviceIdHeader = new KXHeaderView(0, Qt::Horizontal, m_ui->devIdTreeView);
    setUpListHeader(m_ui->devIdTreeView, m_deviceIdModel, m_deviceIdHeader,
                    Qt::AlignHCenter | Qt::AlignVCenter);
    connect(m_deviceIdHeader, &KXHeaderView::signalStateChanged, this,
            &SettingDeviceWidgetTab::slotDevIdListHeaderStateChanged);
    setTitles(m_deviceIdModel, m_deviceIdHeader, m_deviceIdTitles);
}

// Rebuilds the list from the edits, so check marks set earlier are lost. The rows have to be
// written before the view's reset, which is what makes them known to it.
void SettingDeviceWidgetTab::fillDeviceIdList() {
    m_deviceIdModel->clear();
    m_deviceIdHeader->setCheckEx(false);
    const QStringList ids = collectDeviceIds();

    // The old painter may still be delivering the click that led here: it goes once that is
    // done.
    if (m_deviceIdDelegate != nullptr) {
        m_deviceIdDelegate->deleteLater();
    }
    m_deviceIdDelegate = new SettingScanningDeviceDelegate(m_ui->devIdTreeView);
    m_ui->devIdTreeView->setItemDelegate(m_deviceIdDelegate);
    connect(m_deviceIdDelegate, &SettingScanningDeviceDelegate::signalBtnAddClick, this,
            &SettingDeviceWidgetTab::slotListAddDevice);
    connect(m_deviceIdDelegate, &SettingScanningDeviceDelegate::signalBtnForgetPasswordClick, this,
            &SettingDeviceWidgetTab::slotListResetPass);
    connect(m_deviceIdDelegate, &SettingScanningDeviceDelegate::signalCheckboxClick, this,
            &SettingDeviceWidgetTab::slotUpdateCheckState);

    const int alignment = Qt::AlignHCenter | Qt::AlignVCenter;
    for (int i = 0; i < ids.size(); ++i) {
        const QString& id = ids[i];
        // The row key is the id's decimal value; letters, or a value beyond 64 bits, give 0.
        bool decimal = false;
        // "12345" gives the key 12345 and "12AB" gives 0. Keys are therefore not unique: IDs with
        // letters share the 0, and the text in column 2 is what tells such rows apart.
        const qlonglong key = id.toLongLong(&decimal, 10);
        m_deviceIdModel->setCellData(i, 0, SettingDeviceTreeModel::kRoleRowKey, decimal ? key : 0);
        m_deviceIdModel->setCellData(i, 0, SettingDeviceTreeModel::kRoleEnabled, true);
        m_deviceIdModel->setCellText(i, 1, QString::asprintf("%d", i + 1));
        m_deviceIdModel->setCellAlignment(i, 1, alignment);
        m_deviceIdModel->setCellText(i, 2, id);
        m_deviceIdModel->setCellToolTip(i, 2, id);
        m_deviceIdModel->setCellAlignment(i, 2, alignment);
    }
    // Nothing is sent for the ids yet: the list only shows them.
    m_ui->devIdTreeView->reset();
    applyColumnWidths();
}

void SettingDeviceWidgetTab::slotDevIdListHeaderStateChanged(bool checked) {
    m_deviceIdModel->setAllChecked(checked);
    refreshCurrentList();
}

// The widths are computed from the panel's own width, so they have to be worked out again whenever
// it changes.
void SettingDeviceWidgetTab::resizeEvent(QResizeEvent* event) {
    applyColumnWidths();
    KXBaseWidget::resizeEvent(event);
}

// One map serves all three trees and is altered between the calls, so their order matters. Columns
// 0 and 1 keep 40 and 64 throughout, while column 2 goes from 324 to 440 to 280. The ID list's 368
// for column 3 is replaced by 160 before the scanned list is sized. Both m_addedModel and
// m_scannedModel must exist.
void SettingDeviceWidgetTab::applyColumnWidths() {
    QMap<int, int> widths{{0, 40}, {1, 64}, {2, 324}};
    setTreeColumnWidths(m_ui->deviceTreeView, m_addedModel->columnCount(), width(), widths);
    widths.insert(2, 440);
    widths.insert(3, 368);
    // The ID tree has no model yet when the scanned list's titles are set during construction.
    if (QAbstractItemModel* idModel = m_ui->devIdTreeView->model()) {
        setTreeColumnWidths(m_ui->devIdTreeView, idModel->columnCount(), width(), widths);
    }
    widths.insert(2, 280);
    widths.insert(3, 160);
    widths.insert(4, 184);
    widths.insert(5, 184);
    setTreeColumnWidths(m_ui->scanningTreeView, m_scannedModel->columnCount(), width(), widths);
}

// hideLoading runs here only on the added-device page and only while no overlay is visible, so
// showing the panel again leaves an overlay raised for a scan or a bind in place.
void SettingDeviceWidgetTab::showEvent(QShowEvent* event) {
    KXProgressDialog* overlay = loadingOverlay();
    if ((overlay == nullptr || !overlay->isVisible()) &&
        m_ui->controlStackedWidget->currentIndex() == kPageMove) {
        hideLoading();
    }
    QWidget::showEvent(event);
}
