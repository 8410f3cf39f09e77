// The core's headers come before Qt's: Qt's "slots" macro would rename a field of them.
#include "core/app/zorvaapp.h"
#include "core/store/zorvadevicelistcontext.h"
#include "core/store/zorvaproject.h"
#include "core/store/zorvaregion.h"
#include "net/cloudstorage/zorvacloudstorageindexcache.h"
#include "ui/devicetree/zorvasearchbox.h"
#include "ui/devicetree/zorvadevicetreelock.h"

#include "ui/devicetree/zorvadevicetreewidget.h"

#include <QAction>
#include <QCursor>
#include <QEvent>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QScrollBar>
#include <QSpacerItem>
#include <QStackedWidget>
#include <QStandardItem>
#include <QTreeView>
#include <QVBoxLayout>
#include <cstdio>
#include <utility>
#include <vector>

#include "ui/account/zorvastringconstant.h"
#include "ui/app/zorvaappglobals.h"
#include "ui/devicetree/zorvadeviceitemdelegate.h"
#include "ui/devicetree/zorvadevicemanager.h"
#include "ui/devicetree/zorvadevicetreemodel.h"
#include "ui/kit/kxloadingbutton.h"
#include "ui/playback/selectstoragepositiondialog.h"

namespace {

constexpr int kTypeProject = 1;
constexpr int kTypeRegion = 2;
constexpr int kTypeDevice = 3;
// Both lie around the value 2, partly checked, which slotClickCheck compares as a bare number.
// Code that looks for picked rows compares with 3, so a partly checked region does not count as
// picked.
constexpr int kUnchecked = 1;
constexpr int kChecked = 3;
// Bits of the flags argument that comes with the manager's messages. The first three say what
// happened, the last two which kind of node the id names, so they are combined: 0x202 is one
// region that was asked for, 0x108 a project whose rows need syncing. The node kinds alone are
// also what slotClickDrop passes when it asks for a load.
constexpr int kWholeTree = 0x1;
constexpr int kOneNode = 0x2;
constexpr int kNodeUpdated = 0x8;
constexpr int kProjectNode = 0x100;
constexpr int kRegionNode = 0x200;
// A load that failed for some devices still delivered its node.
constexpr int kLoadPartlyFailed = -11;
// The node was handed to the load already running, whose messages bring it.
constexpr int kNodeLoadHandedOver = -3;

const char* const kTreeStyle =
    "QTreeView{font-size:13px;background:#F0F0F0;color:#333333;border:none;}"
    "QTreeView::item{height:32px;color:#333333;}"
    "QTreeView::branch{image:none;border-image:none;}"
    "QScrollBar:vertical{width:8px;background:#F0F0F0;margin:0px;}"
    "QScrollBar::handle:vertical{width:6px;background:#CCCCCC;border-radius:3px;}"
    "QScrollBar::add-line:vertical,QScrollBar::sub-line:vertical{height:0px;}"
    "QScrollBar::add-page:vertical,QScrollBar::sub-page:vertical{background:none;}";
const char* const kMenuStyle =
    "QMenu{background:#FFFFFF;border:1px solid #CCCCCC;border-radius:2px;}"
    "QMenu::item{font-family:'Microsoft YaHei';font-size:12px;color:#333333;height:32px;"
    "padding-left:12px;}"
    "QMenu::item:selected{background:#E5F3FF;}"
    "QMenu::item:disabled{color:#999999;background:#FFFFFF;}";

// Can be null, so callers test the pointer before they reach into the core's tree.
ZorvaDeviceListContext* deviceList() {
    return ZorvaAppGetDeviceListContext(ZorvaAppGlobals::instance()->appContext());
}

// The result has to be kept in a local for as long as its constData() is in use; the callers do so
// because the core's lookups take a plain char pointer.
QByteArray utf8(const QString& text) {
    return text.toUtf8();
}

// A null item, or one without the type role, gives 0, which equals none of the three row types, so
// callers need no null test of their own.
int typeOf(const QStandardItem* item) {
    return item != nullptr ? item->data(kDeviceTreeType).toInt() : 0;
}

// The field is taken as an array reference so that its size N comes from the type; a plain pointer
// does not compile here.
template <size_t N>
void copyText(char (&field)[N], const QString& value) {
    // Cuts the text to N - 1 bytes and still ends it with a zero. The size counts UTF-8 bytes, not
    // characters: in a field of 8, the id "12345678" would be stored as "1234567".
    std::snprintf(field, N, "%s", value.toUtf8().constData());
}

}  // namespace

ZorvaDeviceTreeWidget::ZorvaDeviceTreeWidget(QWidget* parent) : KXBaseWidget(parent) {
    m_menu = new QMenu(this);
    m_openAction = new QAction(ZorvaStringConstant::tr("PREVIEW_ALL_DEVICE_ACT_TEXT"), m_menu);
    m_closeAction = new QAction(ZorvaStringConstant::tr("STOP_ALL_DEVICE_ACT_TEXT"), m_menu);
    // Has to come before everything below: it creates the tree view, the buttons and the search
    // field that the following lines configure and connect. The menu and its actions stand apart
    // from the form.
    setupForm();

    m_delegate = new ZorvaDeviceItemDelegate(m_treeView);
    m_treeView->setItemDelegate(m_delegate);
    m_model = new ZorvaDeviceTreeModel(m_treeView);
    m_treeView->setModel(m_model);

    // The model emits this while it syncs a node, which is how rows that were open before a reload
    // get opened again; see slotExpandItem.
    connect(m_model, &ZorvaDeviceTreeModel::signalExpandItem, this,
            &ZorvaDeviceTreeWidget::slotExpandItem);
    ZorvaDeviceManager* manager = ZorvaAppGlobals::instance()->deviceManager();
    // A direct connection runs the slot inside the emit and in the emitting thread, so the signal
    // has to come from the GUI thread, as the slot touches widgets. The page and the spinner are
    // thus set before the emit returns.
    connect(manager, &ZorvaDeviceManager::signalLoadDeviceStart, this,
            &ZorvaDeviceTreeWidget::slotLoadRegionStart, Qt::DirectConnection);
    connect(manager, &ZorvaDeviceManager::signalLoadRegion, this,
            &ZorvaDeviceTreeWidget::slotLoadRegionList);
    connect(manager, &ZorvaDeviceManager::signalLoadDeviceStop, this,
            &ZorvaDeviceTreeWidget::slotLoadRegionStop);
    connect(manager, &ZorvaDeviceManager::signalSetSpecialRegion, this,
            &ZorvaDeviceTreeWidget::slotSetSpecialRegion);
    // Row clicks reach the panel through the delegate's signals, one for each part of a row:
    // arrow, check box, device and storage. The view's own clicked signal is not connected.
    connect(m_delegate, &ZorvaDeviceItemDelegate::signalClickDrop, this,
            &ZorvaDeviceTreeWidget::slotClickDrop);
    connect(m_delegate, &ZorvaDeviceItemDelegate::signalClickCheck, this,
            &ZorvaDeviceTreeWidget::slotClickCheck);
    connect(m_delegate, &ZorvaDeviceItemDelegate::signalClickDeviceItem, this,
            &ZorvaDeviceTreeWidget::slotClickTreeItem);
    connect(m_delegate, &ZorvaDeviceItemDelegate::signalClickStorage, this,
            &ZorvaDeviceTreeWidget::slotClickStorage);

    m_btnRefresh->setLoadingPixmap(
        QStringLiteral(":/ZorvaUtility/Resources/refresh_loading_all.png"));
    connect(m_btnRefresh, &QPushButton::clicked, this,
            &ZorvaDeviceTreeWidget::slotBtnRefreshClicked);
    connect(m_treeView, &QTreeView::customContextMenuRequested, this,
            &ZorvaDeviceTreeWidget::slotRightClick);
    m_btnAddDev->hide();

    m_menu->setStyleSheet(QString::fromLatin1(kMenuStyle));
    m_menu->setFixedWidth(198);
    m_menu->addAction(m_openAction);
    m_menu->addAction(m_closeAction);
    connect(m_openAction, &QAction::triggered, this, &ZorvaDeviceTreeWidget::slotQuickOperation);
    connect(m_closeAction, &QAction::triggered, this, &ZorvaDeviceTreeWidget::slotQuickOperation);

    m_storagePopup = new SelectStoragePositionDialog(this);
    // Lets eventFilter see the popup lose activation, which is what closes it.
    m_storagePopup->installEventFilter(this);
    connect(m_storagePopup, &SelectStoragePositionDialog::signalCurrentStorageChanged, this,
            &ZorvaDeviceTreeWidget::slotCurrentStorageChanged);

    connect(m_btnCancel, &QPushButton::clicked, this,
            &ZorvaDeviceTreeWidget::slotBtnClearSearchClicked);
    // Searches on every change of the text, so applySearch runs once per typed character and its
    // cost on a large tree matters.
    connect(m_searchLineEdit, &QLineEdit::textChanged, this,
            &ZorvaDeviceTreeWidget::slotSearchTextChanged);
    connect(m_btnSearch, &QPushButton::clicked, this, &ZorvaDeviceTreeWidget::slotBtnSearchClicked);
    m_btnCancel->hide();

    // For a cloud login this answer, not signalLoadDeviceStop, ends a refresh: slotLoadRegionStop
    // returns early and slotGetCloudStorageInfo does the rest.
    connect(manager, &ZorvaDeviceManager::signalGetCloudStorageInfo, this,
            &ZorvaDeviceTreeWidget::slotGetCloudStorageInfo);
}

// The delegate is taken off the view before it is deleted, so that the view holds no dangling
// pointer. The model and the popup have Qt parents; deleting them here removes them from those
// parents, so they are not deleted a second time.
ZorvaDeviceTreeWidget::~ZorvaDeviceTreeWidget() {
    m_checkedList.Clear();
    m_treeView->setItemDelegate(nullptr);
    delete m_delegate;
    delete m_model;
    delete m_storagePopup;
}

void ZorvaDeviceTreeWidget::setupForm() {
    setObjectName(QStringLiteral("ZorvaDeviceTreeWidget"));
    setWindowTitle(QStringLiteral("ZorvaDeviceTreeWidget"));
    resize(200, 733);
    setMinimumWidth(198);
    setMaximumWidth(200);
    // The two selectors match by object name. They work only as long as the title bar and the
    // search strip below keep the names deviceListTitle and searchWidget.
    setStyleSheet(
        QStringLiteral("*{font-family:'Microsoft YaHei';}"
                       "QWidget#deviceListTitle{background:#E6E6E6;}"
                       "QWidget#searchWidget{background:#F0F0F0;}"));
    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(0);
    layout->setContentsMargins(0, 0, 0, 0);

    m_titleBar = new QWidget(this);
    m_titleBar->setObjectName(QStringLiteral("deviceListTitle"));
    m_titleBar->setAttribute(Qt::WA_StyledBackground);
    m_titleBar->setFixedSize(198, 32);
    auto* titleLayout = new QHBoxLayout(m_titleBar);
    titleLayout->setSpacing(6);
    titleLayout->setContentsMargins(12, 0, 12, 0);
    m_title = new QLabel(QStringLiteral("设备"), m_titleBar);
    m_title->setObjectName(QStringLiteral("stTitle"));
    m_title->setFixedSize(148, 20);
    m_title->setStyleSheet(QStringLiteral("color:#666666;font-size:13px;"));
    titleLayout->addWidget(m_title);
    titleLayout->addStretch();
    m_btnAddDev = new QPushButton(QStringLiteral("PushButton"), m_titleBar);
    m_btnAddDev->setObjectName(QStringLiteral("btnAddDev"));
    titleLayout->addWidget(m_btnAddDev);
    m_stackedWidgetRefresh = new QStackedWidget(m_titleBar);
    m_stackedWidgetRefresh->setObjectName(QStringLiteral("stackedWidgetRefresh"));
    m_stackedWidgetRefresh->setFixedSize(16, 16);
    m_btnRefresh = new KXLoadingButton(m_stackedWidgetRefresh);
    m_btnRefresh->setObjectName(QStringLiteral("btnRefresh"));
    m_btnRefresh->setFixedSize(16, 16);
    m_btnRefresh->setCursor(Qt::PointingHandCursor);
    m_btnRefresh->setToolTip(QStringLiteral("刷新"));
    m_btnRefresh->setStyleSheet(QStringLiteral(
        "QPushButton{border-image:url(:/ZorvaUtility/Resources/Common/refresh_dis.png);}"
        "QPushButton:hover,QPushButton:pressed{"
        "border-image:url(:/ZorvaUtility/Resources/Common/refresh_hover.png);}"
        "QPushButton:disabled{"
        "border-image:url(:/ZorvaUtility/Resources/Common/refresh_dis.png);}"));
    m_stackedWidgetRefresh->addWidget(m_btnRefresh);
    titleLayout->addWidget(m_stackedWidgetRefresh);
    layout->addWidget(m_titleBar);

    m_searchWidget = new QWidget(this);
    m_searchWidget->setObjectName(QStringLiteral("searchWidget"));
    m_searchWidget->setAttribute(Qt::WA_StyledBackground);
    m_searchWidget->setFixedHeight(32);
    auto* searchLayout = new QHBoxLayout(m_searchWidget);
    searchLayout->setContentsMargins(0, 0, 0, 0);
    searchLayout->setSpacing(0);
    searchLayout->addSpacerItem(new QSpacerItem(12, 10, QSizePolicy::Fixed));
    // The box is built by a shared helper, and its four parts are kept as members because the
    // constructor connects the field and both buttons, and runSearch shows or hides the clear
    // button.
    const ZorvaSearchBox box =
        MakeZorvaSearchBox(m_searchWidget, "widget_3", "btnCancel", 8, "transparent");
    m_searchFrame = box.frame;
    m_btnSearch = box.search;
    m_searchLineEdit = box.field;
    m_btnCancel = box.clear;
    searchLayout->addWidget(m_searchFrame);
    searchLayout->addSpacerItem(new QSpacerItem(9, 10, QSizePolicy::Fixed));
    layout->addWidget(m_searchWidget);

    m_stackedWidget = new QStackedWidget(this);
    m_stackedWidget->setObjectName(QStringLiteral("stackedWidget"));
    m_stackedWidget->setFixedWidth(198);
    auto* pageTree = new QWidget(m_stackedWidget);
    pageTree->setObjectName(QStringLiteral("stackedWidgetPageHasDevice"));
    auto* pageTreeLayout = new QVBoxLayout(pageTree);
    pageTreeLayout->setContentsMargins(0, 0, 0, 0);
    m_treeView = new QTreeView(pageTree);
    m_treeView->setObjectName(QStringLiteral("deviceTreeView"));
    m_treeView->setFixedWidth(198);
    // Without this policy the view does not emit customContextMenuRequested, and slotRightClick
    // would not run.
    m_treeView->setContextMenuPolicy(Qt::CustomContextMenu);
    m_treeView->setFrameShape(QFrame::NoFrame);
    m_treeView->header()->hide();
    // With no root decoration, no indentation and no double-click expansion, the view offers the
    // mouse no way of its own to open a row. Opening goes through slotClickDrop, which can first
    // ask for rows that are not loaded yet.
    m_treeView->setRootIsDecorated(false);
    m_treeView->setIndentation(0);
    m_treeView->setExpandsOnDoubleClick(false);
    m_treeView->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_treeView->setDropIndicatorShown(false);
    m_treeView->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_treeView->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_treeView->setMouseTracking(true);
    m_treeView->setStyleSheet(QString::fromLatin1(kTreeStyle));
    pageTreeLayout->addWidget(m_treeView);
    // Becomes page 0, the tree; the empty notice added further down becomes page 1.
    // slotLoadRegionStart and slotLoadRegionStop select the pages by these numbers, so the order
    // of the two addWidget calls matters.
    m_stackedWidget->addWidget(pageTree);
    auto* pageEmpty = new QWidget(m_stackedWidget);
    pageEmpty->setObjectName(QStringLiteral("stackedWidgetPageNoDevice"));
    auto* emptyLayout = new QVBoxLayout(pageEmpty);
    emptyLayout->addStretch();
    auto* emptyRow = new QHBoxLayout;
    emptyRow->addStretch();
    m_emptyLabel = new QLabel(QStringLiteral("暂无监控区域"), pageEmpty);
    m_emptyLabel->setObjectName(QStringLiteral("label"));
    m_emptyLabel->setMinimumWidth(80);
    m_emptyLabel->setAlignment(Qt::AlignCenter);
    m_emptyLabel->setStyleSheet(QStringLiteral("font-size:12px;color:#666666;"));
    emptyRow->addWidget(m_emptyLabel);
    emptyRow->addStretch();
    emptyLayout->addLayout(emptyRow);
    emptyLayout->addStretch();
    m_stackedWidget->addWidget(pageEmpty);
    layout->addWidget(m_stackedWidget);
}

// A failed query counts as not logged in, whatever it may have written to the variable. The answer
// decides which roles the storage filter and the counts use.
bool ZorvaDeviceTreeWidget::loginCloud() const {
    int32_t cloud = 0;
    if (ZorvaAppGetIsLoginCloud(ZorvaAppGlobals::instance()->appContext(), &cloud) != 0) {
        cloud = 0;
    }
    return cloud != 0;
}

// Returns the rows in display order, a parent before its children, without recursion. Children are
// pushed last to first so that the first is popped first: with A holding A1 and A2, followed by B,
// the stack starts as B, A and the result is A, A1, A2, B.
QList<QStandardItem*> ZorvaDeviceTreeWidget::allRows() const {
    QList<QStandardItem*> out;
    if (m_model == nullptr) {
        return out;
    }
    std::vector<QStandardItem*> pending;
    QStandardItem* root = m_model->invisibleRootItem();
    for (int row = root->rowCount() - 1; row >= 0; --row) {
        pending.push_back(root->child(row));
    }
    while (!pending.empty()) {
        QStandardItem* item = pending.back();
        pending.pop_back();
        if (item == nullptr) {
            continue;
        }
        out.append(item);
        for (int row = item->rowCount() - 1; row >= 0; --row) {
            pending.push_back(item->child(row));
        }
    }
    return out;
}

// An invalid index is ignored, so callers can pass the result of a lookup straight in, found or
// not.
void ZorvaDeviceTreeWidget::toggleExpanded(const QModelIndex& index) {
    if (index.isValid()) {
        m_treeView->setExpanded(index, !m_treeView->isExpanded(index));
    }
}

// ---- public operations ----

void ZorvaDeviceTreeWidget::setTreeMode(int mode) {
    // The mode is kept twice, in the delegate and in the model, and both have to agree: the slots
    // here read the delegate's copy, while the model filters its rows by its own.
    m_delegate->setTreeMode(mode);
    m_model->setTreeMode(mode);
    // The region picker is the only mode that changes the layout. It replaces the fixed widths of
    // about 198 from setupForm, and each nested widget needs the new width too because each was
    // given a fixed one.
    if (mode == 2) {
        m_title->setText(QStringLiteral("监控区域"));
        m_btnAddDev->hide();
        setFixedHeight(448);
        setMinimumWidth(444);
        setMaximumWidth(444);
        m_titleBar->setFixedWidth(444);
        m_stackedWidget->setFixedWidth(444);
        m_treeView->setFixedWidth(444);
    }
    // The reset drops the view's expanded and hidden rows, so the storage filter has to run after
    // it; the other way round its hidden rows would show again.
    m_treeView->reset();
    filterCloudStorageDevices(mode);
}

// The view itself stays enabled, so the tree can still be scrolled. Clicks are held back by
// m_enabled, which slotClickTreeItem tests in preview mode and slotRightClick before it opens the
// menu.
void ZorvaDeviceTreeWidget::setTreeEnabled(bool enabled) {
    m_enabled = enabled;
    m_delegate->setEnabled(enabled);
    m_storagePopup->setEnabled(enabled);
    m_btnRefresh->setEnabled(enabled);
    update();
    m_treeView->viewport()->update();
}

// Rebuilds the list from the rows' check states at each call and returns the member itself, so a
// result is good only until the next call. Several slots here call it just for the count, which
// also refills the list.
KXArrayList<ZorvaPlaybackDevice_s>* ZorvaDeviceTreeWidget::getCheckedPlaybackDevices() {
    m_checkedList.Clear();
    for (QStandardItem* item : allRows()) {
        if (typeOf(item) != kTypeDevice || item->data(kDeviceTreeCheckState).toInt() != kChecked) {
            continue;
        }
        // The braces value-initialize the record; just the two ids are filled in here.
        auto* record = new ZorvaPlaybackDevice_s{};
        copyText(record->DeviceID, item->data(kDeviceTreeDeviceId).toString());
        copyText(record->StorageID, item->data(kDeviceTreeCurrentStorage).toString());
        m_checkedList.Add(record);
    }
    return &m_checkedList;
}

// Gives the first fully checked region in display order, or an empty string when there is none. A
// region that is only partly checked is passed over.
QString ZorvaDeviceTreeWidget::getCheckedRegionID() {
    for (QStandardItem* item : allRows()) {
        if (typeOf(item) == kTypeRegion && item->data(kDeviceTreeCheckState).toInt() == kChecked) {
            return item->data(kDeviceTreeRegionId).toString();
        }
    }
    return QString();
}

// The rows' opened marks are the only record of what is in preview on this side, so the size of
// this list is also what is held against kMaxPreview.
QStringList ZorvaDeviceTreeWidget::getOpenedDeviceIDs() {
    QStringList ids;
    for (QStandardItem* item : allRows()) {
        if (typeOf(item) == kTypeDevice && item->data(kDeviceTreeOpened).toBool()) {
            ids << item->data(kDeviceTreeDeviceId).toString();
        }
    }
    return ids;
}

// Changes only the mark and emits nothing. An id without a row gives an invalid index, for which
// itemFromIndex returns null, and is skipped.
void ZorvaDeviceTreeWidget::setDevicesOpened(const QStringList& ids, bool open) {
    for (const QString& id : ids) {
        QStandardItem* item = m_model->itemFromIndex(m_model->findDeviceIndex(id));
        if (item != nullptr) {
            item->setData(open, kDeviceTreeOpened);
        }
    }
}

// An empty or unknown id clears the current row, since an invalid index is what setCurrentIndex
// then gets.
void ZorvaDeviceTreeWidget::selectDevice(const QString& id) {
    const QModelIndex index = id.isEmpty() ? QModelIndex() : m_model->findDeviceIndex(id);
    m_treeView->setCurrentIndex(index);
    if (index.isValid()) {
        m_treeView->expand(index);
    }
}

void ZorvaDeviceTreeWidget::setDevicesChecked(const QStringList& ids, bool check) {
    if (ids.isEmpty()) {
        return;
    }
    // Unchecking cannot exceed the limit, so it needs no count and returns before the checks
    // below.
    if (!check) {
        for (const QString& id : ids) {
            const QModelIndex index = m_model->findDeviceIndex(id);
            if (index.isValid()) {
                m_model->setItemCheckState(index, kUnchecked);
            }
        }
        return;
    }
    // Counted once and then carried along, as each call walks the whole tree. With two places left
    // and three unchecked devices given, the first two are checked and the third brings the toast
    // and ends the loop.
    int checked = getCheckedPlaybackDevices()->GetCount();
    for (const QString& id : ids) {
        if (checked >= kMaxPlayback) {
            showErrorToast(ZorvaStringConstant::tr("PLAYBACK_MAXIMUM_TOAST").arg(kMaxPlayback));
            return;
        }
        const QModelIndex index = m_model->findDeviceIndex(id);
        if (index.isValid()) {
            m_model->setItemCheckState(index, kChecked);
        }
        ++checked;
    }
}

void ZorvaDeviceTreeWidget::setItemHidden(QStandardItem* item, bool hidden) {
    if (item == nullptr) {
        return;
    }
    // The view hides a row by its number under a parent index. A top row has no parent item, and
    // the invalid index stands for the root.
    const QModelIndex parent = item->parent() != nullptr ? item->parent()->index() : QModelIndex();
    m_treeView->setRowHidden(item->row(), parent, hidden);
}

// Works only in the cloud-storage playback mode, and there it only hides rows and shows none.
// Whoever wants rows back has to unhide them first and call this last, as applySearch does.
void ZorvaDeviceTreeWidget::filterCloudStorageDevices(int mode) {
    if (mode != 3) {
        return;
    }
    const bool cloud = loginCloud();
    for (QStandardItem* item : allRows()) {
        if (typeOf(item) != kTypeDevice) {
            continue;
        }
        // With a cloud login a device stays when its cloud storage status is 1; otherwise it stays
        // when it has a storage of type 4.
        const bool hide = cloud ? item->data(kDeviceTreeCloudStorage).toInt() != 1
                                : !item->data(kDeviceTreeHasStorageType4).toBool();
        if (hide) {
            setItemHidden(item, true);
        }
    }
}

// Recounts, for every row above a device, how many flagged devices lie below it and how many of
// those are online. The flag roles must be up to date before the call, which is why
// slotGetCloudStorageInfo writes the status of all devices first.
void ZorvaDeviceTreeWidget::refreshCloudStorageRoles() {
    const bool cloud = loginCloud();
    m_delegate->setLoginCloud(cloud);
    const int flagRole = cloud ? kDeviceTreeCloudStorage : kDeviceTreeHasStorageType4;
    const int onlineRole = cloud ? kDeviceTreeCloudOnline : kDeviceTreeType4Online;
    const int totalRole = cloud ? kDeviceTreeCloudTotal : kDeviceTreeType4Total;
    const QList<QStandardItem*> rows = allRows();
    // Kept rows carry the counts of the previous load: start every count afresh.
    for (QStandardItem* item : rows) {
        // Relies on the four count roles having consecutive numbers, 283 to 286; a role placed
        // between them would be zeroed as well.
        for (int role = kDeviceTreeCloudOnline; role <= kDeviceTreeType4Total; ++role) {
            item->setData(0, role);
        }
    }
    for (QStandardItem* item : rows) {
        // A flag stored as a bool reads as 1 through toInt when true, so one test serves both flag
        // roles.
        if (item->data(flagRole).toInt() != 1) {
            continue;
        }
        const bool online = item->data(kDeviceTreeDeviceStatus).toInt() == 1;
        // Each flagged device adds itself to all its ancestors. For a project with one region that
        // holds two flagged devices, one of them online, both the region and the project end with
        // a total of 2 and an online count of 1.
        for (QStandardItem* up = item->parent(); up != nullptr; up = up->parent()) {
            up->setData(up->data(totalRole).toInt() + 1, totalRole);
            if (online) {
                up->setData(up->data(onlineRole).toInt() + 1, onlineRole);
            }
        }
    }
}

// Returns how many rows match, also counting those the storage filter then hides, and 0 for an
// empty text.
int ZorvaDeviceTreeWidget::applySearch(const QString& text, int role) {
    if (m_model == nullptr) {
        return 0;
    }
    const int mode = m_delegate->treeMode();
    // An empty text ends the search: every row is shown again before the storage filter hides its
    // own. Which rows are expanded is left as the search set it.
    if (text.isEmpty()) {
        for (QStandardItem* item : allRows()) {
            setItemHidden(item, false);
        }
        filterCloudStorageDevices(mode);
        return 0;
    }
    // Both passes decide from what the rows match, so one walk down (ancestors) and one walk up
    // (descendants) over the rows in model order find the same outcome without searching a
    // subtree per row: a tree of 20 000 devices stays quick to search as one types. The rows
    // in model order, each with its parent's position.
    // Each row's place in its parent and the index of each row that has rows of its own are
    // kept from the walk, so that showing or hiding a row does not look them up again.
    struct Pending {
        QStandardItem* item;
        int parent;
        int row;
    };
    QList<QStandardItem*> order;
    std::vector<int> parentOf;
    std::vector<int> rowOf;
    std::vector<QModelIndex> indexOf;
    std::vector<Pending> pending;
    QStandardItem* root = m_model->invisibleRootItem();
    for (int row = root->rowCount() - 1; row >= 0; --row) {
        // A top row has no parent position, marked by -1, and the loops below test p >= 0 for that
        // reason.
        pending.push_back({root->child(row), -1, row});
    }
    while (!pending.empty()) {
        const Pending next = pending.back();
        pending.pop_back();
        if (next.item == nullptr) {
            continue;
        }
        // The position in this list identifies the row in all the arrays below. A parent is
        // appended before its children are pushed, so its position is smaller than theirs, and
        // both later walks depend on that.
        const int at = order.size();
        order.append(next.item);
        parentOf.push_back(next.parent);
        rowOf.push_back(next.row);
        const int rows = next.item->rowCount();
        // Rows without children get an invalid index. That is enough, because indexOf is read only
        // for a parent, for a row to fold and for a row with a match below, and all of these have
        // children.
        indexOf.push_back(rows > 0 ? next.item->index() : QModelIndex());
        for (int row = rows - 1; row >= 0; --row) {
            pending.push_back({next.item->child(row), at, row});
        }
    }
    const int n = order.size();
    std::vector<char> match(n, 0);
    std::vector<char> isDevice(n, 0);
    int count = 0;
    for (int i = 0; i < n; ++i) {
        QStandardItem* item = order.at(i);
        match[i] = item->data(role).toString().contains(text, Qt::CaseInsensitive) ? 1 : 0;
        isDevice[i] = typeOf(item) == kTypeDevice ? 1 : 0;
        count += match[i];
    }
    // An ancestor of the row matches.
    std::vector<char> ancestorMatch(n, 0);
    // Runs forward so that the parent's entry is final when its children read it; one look at the
    // parent then covers the whole chain above.
    for (int i = 0; i < n; ++i) {
        const int p = parentOf[i];
        ancestorMatch[i] = p >= 0 && (match[p] || ancestorMatch[p]) ? 1 : 0;
    }
    // Some row, or some device row, below the row matches.
    std::vector<char> rowBelow(n, 0);
    std::vector<char> deviceBelow(n, 0);
    // Runs backward: all rows below row i have larger positions and have already passed their
    // result up, so rowBelow[i] is final before it is handed to the parent. The values are 0 or 1,
    // so the bitwise operators act as logical ones.
    for (int i = n - 1; i >= 0; --i) {
        const int p = parentOf[i];
        if (p >= 0) {
            rowBelow[p] |= rowBelow[i] | match[i];
            deviceBelow[p] |= deviceBelow[i] | (isDevice[i] & match[i]);
        }
    }
    // First pass: a match shows itself and its path, every row above a match opens. Second
    // pass: a row still hidden comes back when no device below its parent matches but a row
    // above it does, and its parent then folds.
    std::vector<char> hidden(n, 0);
    std::vector<char> fold(n, 0);
    for (int i = 0; i < n; ++i) {
        hidden[i] = match[i] || rowBelow[i] ? 0 : 1;
    }
    for (int i = 0; i < n; ++i) {
        const int p = parentOf[i];
        // Take a project with a region that holds two devices, and a text that matches only the
        // region. The first pass shows project and region and hides both devices. Here the region
        // has no matching device below and the devices have a matching ancestor, so they come back
        // and the region is folded. If one device matched too, deviceBelow would be 1 for the
        // region and the other device would stay hidden.
        if (hidden[i] && p >= 0 && !deviceBelow[p] && ancestorMatch[i]) {
            hidden[i] = 0;
            fold[p] = 1;
        }
    }
    for (int i = 0; i < n; ++i) {
        const int p = parentOf[i];
        m_treeView->setRowHidden(rowOf[i], p >= 0 ? indexOf[p] : QModelIndex(), hidden[i] != 0);
        // Only a row with rows below folds or opens.
        if (fold[i]) {
            m_treeView->collapse(indexOf[i]);
        } else if (rowBelow[i]) {
            m_treeView->expand(indexOf[i]);
        }
    }
    // Has to follow the loop above, which sets the hidden state of every row and would otherwise
    // bring filtered devices back.
    filterCloudStorageDevices(mode);
    return count;
}

// ---- loading ----

void ZorvaDeviceTreeWidget::slotLoadRegionStart() {
    // Goes back to the tree page, in case the last load ended on the empty notice. The old rows
    // stay until the whole-tree message replaces them.
    m_stackedWidget->setCurrentIndex(0);
    m_btnRefresh->setLoading(true, true, true);
}

// Brings the rows in line with one message of a running load. The tree lock is held for the whole
// slot because the model reads the core's nodes during the sync. The kinds are tried in order, so
// a message with the whole-tree bit is not looked at for single nodes.
void ZorvaDeviceTreeWidget::slotLoadRegionList(const QString& id, int result, int flags,
                                               long long value) {
    Q_UNUSED(result);
    Q_UNUSED(value);
    m_btnAddDev->hide();
    ZorvaDeviceListContext* context = deviceList();
    ZorvaDeviceTreeLock lock(context);
    if (context == nullptr) {
        return;
    }
    const QByteArray key = utf8(id);
    if (flags & kWholeTree) {
        // The expanded ids must be collected before the model is cleared, as the expansion goes
        // with the rows. While the tree is rebuilt, slotExpandItem uses the two lists to open the
        // same nodes; ids of nodes that arrive later wait in the lists.
        m_expandedRegions.clear();
        m_expandedProjects.clear();
        for (QStandardItem* item : allRows()) {
            if (!m_treeView->isExpanded(item->index())) {
                continue;
            }
            if (typeOf(item) == kTypeRegion) {
                m_expandedRegions << item->data(kDeviceTreeRegionId).toString();
            } else if (typeOf(item) == kTypeProject) {
                m_expandedProjects << item->data(kDeviceTreeProjectId).toString();
            }
        }
        m_model->clear();
        // The counts stay off while rows are still arriving. slotLoadRegionStop or
        // slotGetCloudStorageInfo turns them on after computing them.
        m_delegate->setShowDeviceCount(false);
        m_model->setTopNodes(context->GetChildProjects(), true);
    } else if (flags & kOneNode) {
        KXTreeNode* node = nullptr;
        QModelIndex index;
        if (flags & kProjectNode) {
            node = context->FindProject(key.constData(), 0);
        } else if (flags & kRegionNode) {
            node = context->FindRegion(key.constData(), 0);
        }
        if (node == nullptr) {
            return;
        }
        // The index is looked up only after the sync, because the sync can add or move rows.
        m_model->updateNode(node, false);
        index =
            (flags & kProjectNode) ? m_model->findProjectIndex(id) : m_model->findRegionIndex(id);
        toggleExpanded(index);
        // Takes back the mark that slotClickDrop set, for a node whose load was handed over to the
        // one already running.
        m_model->setData(index, false, kDeviceTreeLoading);
    } else if (flags & kNodeUpdated) {
        // A plain update syncs the node's rows but leaves its expansion and its loading mark as
        // they are.
        KXTreeNode* node = nullptr;
        if (flags & kProjectNode) {
            node = context->FindProject(key.constData(), 0);
        } else if (flags & kRegionNode) {
            node = context->FindRegion(key.constData(), 0);
        }
        if (node != nullptr) {
            m_model->updateNode(node, false);
        }
    }
}

// Opens a row if its id was noted as expanded before the reload. Devices are not noted and are
// ignored.
void ZorvaDeviceTreeWidget::slotExpandItem(QModelIndex index) {
    const int type = index.data(kDeviceTreeType).toInt();
    QStringList* list = nullptr;
    QString id;
    if (type == kTypeRegion) {
        list = &m_expandedRegions;
        id = index.data(kDeviceTreeRegionId).toString();
    } else if (type == kTypeProject) {
        list = &m_expandedProjects;
        id = index.data(kDeviceTreeProjectId).toString();
    } else {
        return;
    }
    // The id is used up when its row opens. A later sync of the same node emits the signal again,
    // and the row then stays as the user left it.
    if (list->removeAll(id) > 0) {
        m_treeView->expand(index);
    }
}

void ZorvaDeviceTreeWidget::slotLoadRegionStop(bool bSuccess) {
    Q_UNUSED(bSuccess);
    const bool cloud = loginCloud();
    m_delegate->setLoginCloud(cloud);
    // With a cloud login the storage states are still to come; slotGetCloudStorageInfo then stops
    // the spinner, counts and filters.
    if (cloud) {
        return;
    }
    m_btnRefresh->setLoading(false, true, true);
    // A tree without any top row shows the empty notice instead.
    m_stackedWidget->setCurrentIndex(m_model->rowCount() == 0 ? 1 : 0);
    refreshCloudStorageRoles();
    m_model->updateDeviceCounts();
    // The order matters: the roles are counted first, the display is turned on once they hold the
    // new values, and the filter reads the flags last.
    m_delegate->setShowDeviceCount(true);
    filterCloudStorageDevices(m_delegate->treeMode());
}

// Gives each device row its cloud storage status and then finishes the refresh with the same steps
// as slotLoadRegionStop. It does not depend on success: a failed answer still stops the spinner.
void ZorvaDeviceTreeWidget::slotGetCloudStorageInfo(int result, int status) {
    Q_UNUSED(status);
    m_btnRefresh->setLoading(false, true, true);
    ZorvaCloudStorageIndexCache* cache =
        ZorvaAppGetCloudStorageIndexCache(ZorvaAppGlobals::instance()->appContext());
    // The cache is filled by the core's tasks meanwhile: its entries are read under its lock.
    const bool locked = result >= 0 && cache != nullptr && cache->Lock() == 0;
    for (QStandardItem* item : allRows()) {
        if (typeOf(item) != kTypeDevice) {
            continue;
        }
        // 1 is the status that the filter keeps. When the answer failed, the cache could not be
        // locked, or the device has no entry or no service in it, the device therefore stays
        // visible and is counted.
        int storage = 1;
        if (locked) {
            const QByteArray id = utf8(item->data(kDeviceTreeDeviceId).toString());
            ZorvaCloudStorageDeviceEntry* entry = cache->GetDeviceEntry(id.constData(), 0);
            if (entry != nullptr && !entry->services.empty()) {
                // Only the first service of the entry decides.
                storage = entry->services.front().iStorageStatus;
            }
        }
        item->setData(storage, kDeviceTreeCloudStorage);
    }
    // Unlocked only if the lock was really taken, and before the recounting, which needs nothing
    // from the cache.
    if (locked) {
        cache->Unlock();
    }
    refreshCloudStorageRoles();
    m_model->updateDeviceCounts();
    m_delegate->setShowDeviceCount(true);
    filterCloudStorageDevices(m_delegate->treeMode());
}

void ZorvaDeviceTreeWidget::slotSetSpecialRegion(const QString& id, int result, int flags,
                                                 long long value) {
    Q_UNUSED(value);
    // A load that failed for some devices goes on like a good one, since its node has been
    // delivered; any other negative result ends here.
    if (result < 0 && result != kLoadPartlyFailed) {
        // A failed answer carries the core's text id where a good one has the node's kind.
        failNodeLoad(id, flags);
        return;
    }
    // Declared outside the block so that the lock is released before the row is opened and its
    // mark cleared; neither step needs the core's nodes.
    QModelIndex index;
    {
        ZorvaDeviceListContext* context = deviceList();
        ZorvaDeviceTreeLock lock(context);
        if (context != nullptr) {
            const QByteArray key = utf8(id);
            KXTreeNode* node = nullptr;
            if (flags & kProjectNode) {
                node = context->FindProject(key.constData(), 0);
            } else if (flags & kRegionNode) {
                node = context->FindRegion(key.constData(), 0);
            }
            if (node != nullptr) {
                m_model->updateNode(node, false);
            }
        }
        // Looked up after updateNode, which can add or move rows and so make an earlier index
        // stale.
        index =
            (flags & kProjectNode) ? m_model->findProjectIndex(id) : m_model->findRegionIndex(id);
    }
    // Every tree hears every node's answer; only the tree whose row asked for it opens the row.
    if (!index.isValid() || !index.data(kDeviceTreeLoading).toBool()) {
        return;
    }
    // The row was not loaded when it was clicked, so it is still closed and the toggle opens it.
    toggleExpanded(index);
    m_model->setData(index, false, kDeviceTreeLoading);
}

void ZorvaDeviceTreeWidget::slotBtnRefreshClicked() {
    ZorvaDeviceListContext* context = deviceList();
    QByteArray id;
    if (context != nullptr) {
        ZorvaDeviceTreeLock lock(context);
        // The id is copied while the lock is held, so the sync below can be started without the
        // lock and without a pointer into the core's tree.
        id = QByteArray(context->GetCurrentProject()->projectId);
    }
    ZorvaAppGlobals::instance()->deviceManager()->syncDeviceInfo(id.constData());
}

// ---- clicks ----

void ZorvaDeviceTreeWidget::slotClickTreeItem(const QModelIndex& index) {
    const int type = index.data(kDeviceTreeType).toInt();
    // A click on a region row does the same as a click on its arrow. Project rows do not react
    // here.
    if (type == kTypeRegion) {
        slotClickDrop(index);
        return;
    }
    if (type != kTypeDevice) {
        return;
    }
    const QString id = index.data(kDeviceTreeDeviceId).toString();
    // Outside the preview mode the click is just passed on, with no mark, no limit and no test of
    // m_enabled.
    if (m_delegate->treeMode() != 1) {
        emit signalClickDevice(id);
        return;
    }
    if (!m_enabled) {
        return;
    }
    // A device already in preview takes up no further place, so the limit does not apply and the
    // click is only reported.
    if (index.data(kDeviceTreeOpened).toBool()) {
        emit signalClickDevice(id);
        return;
    }
    if (getOpenedDeviceIDs().size() >= kMaxPreview) {
        showErrorToast(ZorvaStringConstant::tr("PREVIEW_MAXIMUM_TOAST").arg(kMaxPreview));
        return;
    }
    // Marked before the signal goes out, so that a receiver that asks for the opened devices
    // already finds this one.
    m_model->setData(index, true, kDeviceTreeOpened);
    emit signalClickDevice(id);
}

// A loaded row opens or closes at once. One that is not loaded is asked for first and opens when
// the answer reaches slotSetSpecialRegion, or slotLoadRegionList if a running load took the node
// over.
void ZorvaDeviceTreeWidget::slotClickDrop(const QModelIndex& index) {
    if (!index.isValid()) {
        return;
    }
    if (index.data(kDeviceTreeLoaded).toBool()) {
        toggleExpanded(index);
        return;
    }
    const int type = index.data(kDeviceTreeType).toInt();
    if (type != kTypeProject && type != kTypeRegion) {
        return;
    }
    // Set before the request, because slotSetSpecialRegion opens only a row that carries this
    // mark.
    m_model->setData(index, true, kDeviceTreeLoading);
    const QString nodeId = type == kTypeProject ? index.data(kDeviceTreeProjectId).toString()
                                                : index.data(kDeviceTreeRegionId).toString();
    const QByteArray id = utf8(nodeId);
    const int submitted = ZorvaAppGlobals::instance()->deviceManager()->setUserSpecifiedRegionList(
        id.constData(), type == kTypeProject ? kProjectNode : kRegionNode);
    // A handed-over node also gives a negative code, but an answer will still come for it, so its
    // spinner keeps running.
    if (submitted < 0 && submitted != kNodeLoadHandedOver) {
        // Nothing will answer a load that was not taken: the spinner stops at once.
        m_model->setData(index, false, kDeviceTreeLoading);
        showNodeLoadFailure(submitted);
    }
}

void ZorvaDeviceTreeWidget::failNodeLoad(const QString& id, int textId) {
    // The row stops spinning and stays unloaded, so that its arrow asks again. Every tree hears
    // the failure: only one whose row waited for that node tells the user.
    bool waited = false;
    // A failed answer does not tell the kind of node, so the id is tried as a region and as a
    // project. Rows that do not carry the loading mark are left alone.
    for (const QModelIndex& index : {m_model->findRegionIndex(id), m_model->findProjectIndex(id)}) {
        if (index.isValid() && index.data(kDeviceTreeLoading).toBool()) {
            m_model->setData(index, false, kDeviceTreeLoading);
            waited = true;
        }
    }
    if (waited) {
        showNodeLoadFailure(textId);
    }
}

// Takes either the core's text id, from failNodeLoad, or the negative code of a request that was
// not accepted, from slotClickDrop.
void ZorvaDeviceTreeWidget::showNodeLoadFailure(int textId) {
    showErrorToast(ZorvaDeviceManager::nodeLoadFailureText(textId));
}

void ZorvaDeviceTreeWidget::slotClickCheck(const QModelIndex& index) {
    if (!index.isValid()) {
        return;
    }
    const int state = index.data(kDeviceTreeCheckState).toInt();
    // A click on a partly checked box clears it instead of filling it up, so unchecking comes
    // before the limit is looked at.
    if (state == 2 || state == kChecked) {
        m_model->setItemCheckState(index, kUnchecked);
        return;
    }
    const int type = index.data(kDeviceTreeType).toInt();
    // The region picker has no device rows: a click on a region's box picks that region.
    if (m_delegate->treeMode() == 2) {
        if (type == kTypeRegion) {
            m_model->setItemCheckState(index, kChecked);
        }
        return;
    }
    int checked = getCheckedPlaybackDevices()->GetCount();
    if (type == kTypeDevice) {
        if (checked < kMaxPlayback) {
            m_model->setItemCheckState(index, kChecked);
        } else {
            showErrorToast(ZorvaStringConstant::tr("PLAYBACK_MAXIMUM_TOAST").arg(kMaxPlayback));
        }
        return;
    }
    // Checks the devices below a region or project one by one up to the limit. With two places
    // left and five unchecked devices, the first two are checked and stay so, and the third brings
    // the toast and ends the loop. Devices already checked are part of the count and are skipped.
    for (QStandardItem* device : m_model->getDeviceItems(index, true)) {
        if (device->data(kDeviceTreeCheckState).toInt() == kChecked) {
            continue;
        }
        if (checked + 1 > kMaxPlayback) {
            showErrorToast(ZorvaStringConstant::tr("PLAYBACK_MAXIMUM_TOAST").arg(kMaxPlayback));
            return;
        }
        m_model->setItemCheckState(device->index(), kChecked);
        ++checked;
    }
}

void ZorvaDeviceTreeWidget::slotClickStorage(const QModelIndex& index) {
    // The popup learns its device before it is shown, and it opens at the mouse pointer because
    // the click on the row brought it up.
    m_storagePopup->setDeviceIndex(index);
    m_storagePopup->show();
    m_storagePopup->move(QCursor::pos());
}

void ZorvaDeviceTreeWidget::slotCurrentStorageChanged(const QString& deviceId,
                                                      const QString& storageId) {
    const QModelIndex index = m_model->findDeviceIndex(deviceId);
    if (!index.isValid()) {
        return;
    }
    // The storage choice checks the device, so it keeps to the check box's limit.
    if (index.data(kDeviceTreeCheckState).toInt() != kChecked &&
        getCheckedPlaybackDevices()->GetCount() >= kMaxPlayback) {
        showErrorToast(ZorvaStringConstant::tr("PLAYBACK_MAXIMUM_TOAST").arg(kMaxPlayback));
        return;
    }
    m_model->setData(index, storageId, kDeviceTreeCurrentStorage);
    m_model->setItemCheckState(index, kChecked);
}

// Closes the storage popup as soon as another window becomes active. The event is only observed
// here; the base class decides whether it goes further.
bool ZorvaDeviceTreeWidget::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_storagePopup && event->type() == QEvent::WindowDeactivate) {
        m_storagePopup->hide();
    }
    return KXBaseWidget::eventFilter(watched, event);
}

// ---- menu ----

void ZorvaDeviceTreeWidget::slotRightClick(const QPoint& pt) {
    // The menu starts and stops previews, so it exists only in the preview mode and while the tree
    // is enabled.
    if (m_delegate->treeMode() != 1 || !m_enabled) {
        return;
    }
    const QModelIndex index = m_treeView->indexAt(pt);
    if (!index.isValid()) {
        return;
    }
    // slotQuickOperation reads the current row when an action fires, so the row under the pointer
    // has to become the current one before the menu opens.
    m_treeView->setCurrentIndex(index);
    const int type = index.data(kDeviceTreeType).toInt();
    if (type == kTypeDevice) {
        m_openAction->setText(ZorvaStringConstant::tr("PREVIEW_DEVICE_ACT_TEXT"));
        m_closeAction->setText(ZorvaStringConstant::tr("STOP_DEVICE_ACT_TEXT"));
    } else if (type == kTypeRegion) {
        m_openAction->setText(ZorvaStringConstant::tr("PREVIEW_ALL_DEVICE_ACT_TEXT"));
        m_closeAction->setText(ZorvaStringConstant::tr("STOP_ALL_DEVICE_ACT_TEXT"));
    }
    // The same query as in slotQuickOperation, so the actions are enabled only when there are
    // devices for them to work on.
    const bool any = !m_model->getDeviceItems(index, false).isEmpty();
    m_openAction->setEnabled(any);
    m_closeAction->setEnabled(any);
    // The point comes in the viewport's coordinates, not the view's, and has to be mapped from
    // there.
    m_menu->popup(m_treeView->viewport()->mapToGlobal(pt));
}

// One slot for both actions, told apart by sender(), so it does its work only when it is called
// through their signals. It collects the devices whose state really changes and reports them in
// one signal.
void ZorvaDeviceTreeWidget::slotQuickOperation() {
    const QList<QStandardItem*> devices =
        m_model->getDeviceItems(m_treeView->currentIndex(), false);
    QStringList ids;
    if (sender() == m_openAction) {
        int opened = getOpenedDeviceIDs().size();
        for (QStandardItem* device : devices) {
            if (device->data(kDeviceTreeOpened).toBool()) {
                continue;
            }
            if (opened >= kMaxPreview) {
                showErrorToast(ZorvaStringConstant::tr("PREVIEW_MAXIMUM_TOAST").arg(kMaxPreview));
                // Devices marked before the limit was reached still go out, so that marks and
                // previews agree. With one place left and three closed devices, the list holds one
                // id.
                emit signalPlayDeviceByBatch(ids);
                return;
            }
            device->setData(true, kDeviceTreeOpened);
            ids << device->data(kDeviceTreeDeviceId).toString();
            ++opened;
        }
        // Tells the user when there was nothing to do: devices exist, but all were open already.
        // The signal below is sent even then, with an empty list.
        if (!devices.isEmpty() && ids.isEmpty()) {
            showSuccessToast(ZorvaStringConstant::tr("PREVIEW_ALREADY_OPEN"));
        }
        emit signalPlayDeviceByBatch(ids);
    } else if (sender() == m_closeAction) {
        for (QStandardItem* device : devices) {
            // Closing has no limit to respect; devices that are not open are passed over so that
            // only real changes are reported.
            if (!device->data(kDeviceTreeOpened).toBool()) {
                continue;
            }
            device->setData(false, kDeviceTreeOpened);
            ids << device->data(kDeviceTreeDeviceId).toString();
        }
        if (!devices.isEmpty() && ids.isEmpty()) {
            showSuccessToast(ZorvaStringConstant::tr("PREVIEW_ALREADY_CLOSE"));
        }
        emit signalCloseDeviceByBatch(ids);
    }
}

// ---- search ----

void ZorvaDeviceTreeWidget::runSearch(const QString& text) {
    // All three ways to search end here, which keeps the hidden rows, the clear button and the
    // delegate's keyword on the same text. The repaint is asked for so that rows which stay
    // visible are also drawn with the new keyword.
    applySearch(text, kDeviceTreeName);
    m_btnCancel->setVisible(!text.isEmpty());
    m_delegate->setKeyword(text);
    m_treeView->viewport()->update();
}

void ZorvaDeviceTreeWidget::slotSearchTextChanged(const QString& strSearchText) {
    runSearch(strSearchText);
}

void ZorvaDeviceTreeWidget::slotBtnSearchClicked() {
    // Applies the present text again, which reaches rows that were loaded after the last search.
    runSearch(m_searchLineEdit->text());
}

void ZorvaDeviceTreeWidget::slotBtnClearSearchClicked() {
    // Clearing a field that holds text already runs the search through textChanged. The call below
    // also covers a field that was empty, for which no signal is sent.
    m_searchLineEdit->clear();
    runSearch(m_searchLineEdit->text());
}
