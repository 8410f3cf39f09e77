/*
 * Shows a page with the list of tour groups on the left and the chosen group's picture, details or
 * editor on the right. User actions go through submit(), which raises the loading overlay, sends
 * the request and remembers its id; the matching slot then takes the answer and drops the others.
 * The records themselves live in the shared device list store, read here under ZorvaTourGroupLock
 * and copied into two item models. A list answer selects a group, which in turn asks for that
 * group's devices, and a start or a copy may wait on that second answer through a pending flag.
 * Changes to groups end in a new list request, so the view follows the store after each one.
 */
#include "comm/server/kxwzorvarecords.h"
#include "core/app/zorvaapp.h"
#include "core/store/zorvadevicelistcontext.h"

#include "ui/tour/tourroundtabwidget.h"

#include <QAction>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QMenu>
#include <QPixmap>
#include <QPointer>
#include <QPushButton>
#include <QStackedWidget>
#include <QStandardItem>
#include <QStandardItemModel>
#include <QTreeView>
#include <QVBoxLayout>
#include <cstring>

#include "ui/account/zorvastringconstant.h"
#include "ui/app/zorvaappglobals.h"
#include "ui/kit/kxtitlestyledialog.h"
#include "ui/kit/zorvatitledialogtextwidget.h"
#include "ui/tour/zorvatourgroupitemdelegate.h"
#include "ui/tour/zorvatourgrouplock.h"
#include "ui/tour/zorvatourroundgroupeditwidget.h"

// Plain pointers into the widget tree that setupForm() builds. The struct owns none of them: the
// widgets belong to their Qt parents, and deleting the struct frees only the pointers.
struct Ui_TourRoundTabWidget {
    QWidget* widget = nullptr;
    QWidget* widgetGroupHeader = nullptr;
    QLabel* labelGroupTitle = nullptr;
    QPushButton* btnRefresh = nullptr;
    QPushButton* btnAddGroup = nullptr;
    QStackedWidget* stackedWidgetGroupTree = nullptr;
    QWidget* widgetInit = nullptr;
    QLabel* label = nullptr;
    QPushButton* btnInitAddGroup = nullptr;
    QTreeView* treeViewTourGroup = nullptr;
    QStackedWidget* stackedWidgetInfo = nullptr;
    QLabel* labelInfoInit = nullptr;
    QLabel* labelInfoName = nullptr;
    QLabel* labelInfoWinNum = nullptr;
    QLabel* labelInfoInterval = nullptr;
    QPushButton* btnStartTour = nullptr;
    QPushButton* btnEditGroup = nullptr;
    QPushButton* btnDeleteGroup = nullptr;
    QLabel* labelInfoDevNum = nullptr;
    QTreeView* treeViewGroupInfo = nullptr;
    ZorvaTourRoundGroupEditWidget* widgetGroupEdit = nullptr;
};

namespace {

// The room of a group name on the server: 32 bytes of UTF-8 and the terminating NUL.
constexpr size_t kNameRoom = 33;
// Width in pixels of the order number column, the one column of the device table that does not
// stretch.
constexpr int kDetailFirstColumn = 46;

// Page indexes of the two stacked widgets. They hold only as long as setupForm() adds the pages in
// this order: hint, then tree on the left; picture, detail, then editor on the right. kInitPage
// serves both stacks.
constexpr int kInitPage = 0;
constexpr int kTreePage = 1;
constexpr int kDetailPage = 1;
constexpr int kEditPage = 2;

constexpr char kLoadingGif[] = ":/ZorvaUtility/Resources/Loading.gif";

// The selectors match widgets by object name, so each name here must equal the one set in
// setupForm(). A widget renamed on one side only silently loses its look.
constexpr char kPageStyle[] =
    "QWidget#TourRoundTabWidget{font-family: \"Microsoft YaHei\";}"
    "QPushButton#btnStartTour,QPushButton#btnInitAddGroup{color: #FFFFFF;font-size: 13px;"
    "background: #1785E6;border: none;border-radius: 2px;}"
    "QPushButton#btnStartTour:hover,QPushButton#btnInitAddGroup:hover{background: #1476CC;}"
    "QPushButton#btnStartTour:pressed,QPushButton#btnInitAddGroup:pressed{background: #0F5999;}"
    "QPushButton#btnStartTour:disabled,QPushButton#btnInitAddGroup:disabled{"
    "background: rgba(23, 133, 230, 50);}"
    "QPushButton#btnEditGroup,QPushButton#btnDeleteGroup{color: #333333;font-size: 13px;"
    "background: #E6E6E6;border: none;border-radius: 2px;}"
    "QPushButton#btnEditGroup:hover,QPushButton#btnDeleteGroup:hover{background: #D9D9D9;}"
    "QPushButton#btnEditGroup:pressed,QPushButton#btnDeleteGroup:pressed{background: #CCCCCC;}"
    "QPushButton#btnEditGroup:disabled,QPushButton#btnDeleteGroup:disabled{"
    "background: #E6E6E6;color: #999999;}"
    "QWidget#widgetGroupHeader{background: #E6E6E6;}"
    "QLabel#labelGroupTitle{font-size: 13px;color: #666666;}"
    "QPushButton#btnRefresh{border: none;"
    "image: url(:/ZorvaUtility/Resources/Common/refresh_nor.png);}"
    "QPushButton#btnRefresh:hover,QPushButton#btnRefresh:pressed{"
    "image: url(:/ZorvaUtility/Resources/Common/refresh_hover.png);}"
    "QPushButton#btnAddGroup{border: none;"
    "image: url(:/ZorvaUtility/Resources/Common/add_normal.png);}"
    "QPushButton#btnAddGroup:hover{image: url(:/ZorvaUtility/Resources/Common/add_hover.png);}"
    "QPushButton#btnAddGroup:pressed{image: url(:/ZorvaUtility/Resources/Common/add_disable.png);}"
    "QStackedWidget#stackedWidgetGroupTree,QTreeView#treeViewTourGroup{background: #F0F0F0;"
    "border: none;}"
    "QTreeView#treeViewTourGroup::item{height: 32px;}"
    "QLabel#label{font-size: 12px;color: #666666;}"
    "QLabel#labelInfoName{font-size: 16px;color: #333333;}"
    "QLabel#labelInfoWinNum,QLabel#labelInfoInterval,QLabel#labelInfoDevNum{font-size: 12px;"
    "color: #666666;}"
    "QTreeView#treeViewGroupInfo{border: none;}"
    "QTreeView#treeViewGroupInfo::item{height: 40px;border-bottom: 1px solid #E6E6E6;}"
    "QTreeView#treeViewGroupInfo QHeaderView::section{height: 40px;font-size: 12px;"
    "color: #666666;background: #F5F5F5;border: none;}";

constexpr char kMenuStyle[] =
    "QMenu{background: #FFFFFF;border: 1px solid #CCCCCC;border-radius: 2px;width: 198px;}"
    "QMenu::item{font-size: 12px;color: #333333;height: 32px;padding-left: 16px;}"
    "QMenu::item:selected{background: #E5F3FF;}"
    "QMenu::item:disabled{color: #999999;}";

constexpr char kDialogTitleStyle[] =
    "QLabel{font: bold 14px \"Microsoft YaHei\";}"
    "QWidget#titleWidget{background: #FFFFFF;min-height: 38px;max-height: 38px;"
    "border-bottom: 1px solid #CCCCCC;}";

// Gives the store shared with the code that loads it. Callers take a ZorvaTourGroupLock before
// reading its groups and keep no record pointer once the lock is gone.
ZorvaDeviceListContext* deviceList() {
    return ZorvaAppGetDeviceListContext(ZorvaAppGlobals::instance()->appContext());
}

// A text field of a server record: UTF-8 up to its NUL or the field's end.
template <size_t N>
QString fieldText(const char (&field)[N]) {
    // N comes from the array type, so the read is bounded by the real field: a 33-byte field
    // without a NUL yields 33 bytes and no more. A bare char pointer does not compile here, which
    // keeps the bound from getting lost.
    return QString::fromUtf8(field, static_cast<int>(qstrnlen(field, N)));
}

// The object name is what ties the button to its rules in kPageStyle. The parent owns the button,
// so callers never delete it.
QPushButton* makeButton(QWidget* parent, const char* name, const QString& text, int width,
                        int height) {
    auto* button = new QPushButton(text, parent);
    button->setObjectName(QString::fromLatin1(name));
    button->setFixedSize(width, height);
    button->setCursor(Qt::PointingHandCursor);
    return button;
}

// Fixes the height only; the width stays with the layout, unless the caller sets it as for
// labelInfoDevNum.
QLabel* makeLabel(QWidget* parent, const char* name, const QString& text, int height) {
    auto* label = new QLabel(text, parent);
    label->setObjectName(QString::fromLatin1(name));
    label->setFixedHeight(height);
    return label;
}

}  // namespace

// The order matters: setupForm() has to fill m_ui before the connections, the delegate and the
// models can use its widgets. No data is requested here; the first load comes from showEvent().
TourRoundTabWidget::TourRoundTabWidget(QWidget* parent)
    : KXBaseWidget(parent), m_ui(new Ui_TourRoundTabWidget) {
    m_menu = new QMenu(this);
    m_menu->setStyleSheet(QString::fromLatin1(kMenuStyle));
    m_copyAction = m_menu->addAction(ZorvaStringConstant::tr("TOUR_GROUP_COPY_GROUP_ACT_TEXT"));
    m_editAction = m_menu->addAction(ZorvaStringConstant::tr("TOUR_GROUP_EDIT_GROUP_ACT_TEXT"));
    m_deleteAction = m_menu->addAction(ZorvaStringConstant::tr("TOUR_GROUP_DELETE_GROUP_ACT_TEXT"));

    setupForm();
    initLoadingMovie(QString::fromLatin1(kLoadingGif));

    // The buttons share one slot, which tells them apart by sender(). A new button needs an entry
    // here and a branch in slotClickControl().
    for (QPushButton* button : {m_ui->btnAddGroup, m_ui->btnInitAddGroup, m_ui->btnStartTour,
                                m_ui->btnEditGroup, m_ui->btnDeleteGroup, m_ui->btnRefresh}) {
        connect(button, &QPushButton::clicked, this, &TourRoundTabWidget::slotClickControl);
    }
    connect(m_ui->widgetGroupEdit, &ZorvaTourRoundGroupEditWidget::signalCancel, this,
            &TourRoundTabWidget::slotGroupEditCancel);
    connect(m_ui->widgetGroupEdit, &ZorvaTourRoundGroupEditWidget::signalSave, this,
            &TourRoundTabWidget::slotGroupEditSave);

    QTreeView* groups = m_ui->treeViewTourGroup;
    // A view does not take ownership of its delegate or its model, so the view is also passed as
    // their parent, which frees them along with it.
    m_groupDelegate = new ZorvaTourGroupItemDelegate(groups);
    groups->setItemDelegate(m_groupDelegate);
    connect(m_groupDelegate, &ZorvaTourGroupItemDelegate::signalPlayClick, this,
            &TourRoundTabWidget::slotGroupPlayClick);
    connect(m_groupDelegate, &ZorvaTourGroupItemDelegate::signalItemClick, this,
            &TourRoundTabWidget::slotGroupItemClick);

    m_groupModel = new QStandardItemModel(groups);
    groups->setModel(m_groupModel);
    // Four columns, matching the four header labels below and the four items that
    // makeDetailRowItems() returns for a row.
    m_detailModel = new QStandardItemModel(0, 4, m_ui->treeViewGroupInfo);
    m_ui->treeViewGroupInfo->setModel(m_detailModel);
    connect(groups, &QTreeView::customContextMenuRequested, this,
            &TourRoundTabWidget::slotRightClick);

    m_detailModel->setHorizontalHeaderLabels(
        {ZorvaStringConstant::tr("TOUR_GROUP_INFO_HEADER_ORDER"),
         ZorvaStringConstant::tr("TOUR_GROUP_INFO_HEADER_DEVICE"),
         ZorvaStringConstant::tr("TOUR_GROUP_INFO_HEADER_PROJECT"),
         ZorvaStringConstant::tr("TOUR_GROUP_INFO_HEADER_REGION")});
    QHeaderView* header = m_ui->treeViewGroupInfo->header();
    // Stretch is set for the whole header first and then overridden for column 0; the other way
    // round, the general call would undo the fixed width. The per-column call also needs the
    // column to exist, so the model must already be attached.
    header->setSectionResizeMode(QHeaderView::Stretch);
    header->setSectionResizeMode(0, QHeaderView::Fixed);
    header->resizeSection(0, kDetailFirstColumn);
    header->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);

    // As with the buttons, slotQuickOperation() recognises the action by sender().
    for (QAction* action : {m_copyAction, m_editAction, m_deleteAction}) {
        connect(action, &QAction::triggered, this, &TourRoundTabWidget::slotQuickOperation);
    }
}

TourRoundTabWidget::~TourRoundTabWidget() {
    // Frees the pointer table only. The widgets go later, when the base class destroys its
    // children.
    delete m_ui;
}

QTreeView* TourRoundTabWidget::groupView() const {
    return m_ui->treeViewTourGroup;
}

ZorvaTourRoundGroupEditWidget* TourRoundTabWidget::editWidget() const {
    return m_ui->widgetGroupEdit;
}

// Builds the widget tree by hand and stores the widgets needed later in m_ui. Object names must
// match kPageStyle, and pages must be added in the order of the page constants. The pages are
// created without a parent because addWidget() on the stack takes them over.
void TourRoundTabWidget::setupForm() {
    setObjectName(QStringLiteral("TourRoundTabWidget"));
    setWindowTitle(QStringLiteral("TourRoundTabWidget"));
    resize(990, 680);
    setStyleSheet(QString::fromLatin1(kPageStyle));
    Ui_TourRoundTabWidget& ui = *m_ui;

    auto* pageLayout = new QHBoxLayout(this);
    pageLayout->setContentsMargins(0, 0, 0, 0);
    pageLayout->setSpacing(0);

    // The left panel: its header bar and the group list or the hint without groups.
    ui.widget = new QWidget(this);
    ui.widget->setObjectName(QStringLiteral("widget"));
    ui.widget->setFixedWidth(200);
    auto* leftLayout = new QVBoxLayout(ui.widget);
    leftLayout->setContentsMargins(0, 0, 0, 0);
    leftLayout->setSpacing(0);
    ui.widgetGroupHeader = new QWidget(ui.widget);
    ui.widgetGroupHeader->setObjectName(QStringLiteral("widgetGroupHeader"));
    // Lets the style sheet paint the background of this plain QWidget, giving the header bar its
    // colour.
    ui.widgetGroupHeader->setAttribute(Qt::WA_StyledBackground);
    ui.widgetGroupHeader->setFixedHeight(32);
    auto* headerLayout = new QHBoxLayout(ui.widgetGroupHeader);
    headerLayout->setContentsMargins(12, 0, 12, 0);
    headerLayout->setSpacing(12);
    ui.labelGroupTitle = new QLabel(QStringLiteral("轮巡分组"), ui.widgetGroupHeader);
    ui.labelGroupTitle->setObjectName(QStringLiteral("labelGroupTitle"));
    ui.btnRefresh = makeButton(ui.widgetGroupHeader, "btnRefresh", QString(), 16, 16);
    ui.btnAddGroup = makeButton(ui.widgetGroupHeader, "btnAddGroup", QString(), 16, 16);
    headerLayout->addWidget(ui.labelGroupTitle);
    headerLayout->addStretch();
    headerLayout->addWidget(ui.btnRefresh);
    headerLayout->addWidget(ui.btnAddGroup);
    leftLayout->addWidget(ui.widgetGroupHeader);

    ui.stackedWidgetGroupTree = new QStackedWidget(ui.widget);
    ui.stackedWidgetGroupTree->setObjectName(QStringLiteral("stackedWidgetGroupTree"));
    auto* pageGroupInit = new QWidget;
    pageGroupInit->setObjectName(QStringLiteral("pageGroupInit"));
    auto* initLayout = new QVBoxLayout(pageGroupInit);
    // Groups the hint and its button so that both can be disabled with one call while the editor
    // is open.
    ui.widgetInit = new QWidget(pageGroupInit);
    ui.widgetInit->setObjectName(QStringLiteral("widgetInit"));
    auto* widgetInitLayout = new QVBoxLayout(ui.widgetInit);
    widgetInitLayout->setSpacing(12);
    ui.label = makeLabel(ui.widgetInit, "label", QStringLiteral("无轮巡分组"), 18);
    ui.label->setAlignment(Qt::AlignCenter);
    ui.btnInitAddGroup =
        makeButton(ui.widgetInit, "btnInitAddGroup", QStringLiteral("添加"), 100, 32);
    widgetInitLayout->addWidget(ui.label);
    widgetInitLayout->addWidget(ui.btnInitAddGroup, 0, Qt::AlignHCenter);
    initLayout->addStretch();
    initLayout->addWidget(ui.widgetInit);
    initLayout->addStretch();
    ui.stackedWidgetGroupTree->addWidget(pageGroupInit);

    auto* pageGroupTree = new QWidget;
    pageGroupTree->setObjectName(QStringLiteral("pageGroupTree"));
    auto* treeLayout = new QVBoxLayout(pageGroupTree);
    treeLayout->setContentsMargins(0, 0, 0, 0);
    ui.treeViewTourGroup = new QTreeView(pageGroupTree);
    ui.treeViewTourGroup->setObjectName(QStringLiteral("treeViewTourGroup"));
    QTreeView* groups = ui.treeViewTourGroup;
    groups->setFrameShape(QFrame::NoFrame);
    groups->setHeaderHidden(true);
    groups->setIndentation(0);
    groups->setRootIsDecorated(false);
    groups->setEditTriggers(QAbstractItemView::NoEditTriggers);
    groups->setDropIndicatorShown(false);
    // The user's clicks do not select rows in this mode. The selection is set from code, in
    // showGroupDetail(), so the marked row and the details change together.
    groups->setSelectionMode(QAbstractItemView::NoSelection);
    groups->setMouseTracking(true);
    // The delegate draws the play icon on the row under the mouse, which needs hover events.
    groups->viewport()->setAttribute(Qt::WA_Hover);
    // Makes the view emit customContextMenuRequested, which slotRightClick() answers with the
    // menu.
    groups->setContextMenuPolicy(Qt::CustomContextMenu);
    groups->setFocusPolicy(Qt::NoFocus);
    treeLayout->addWidget(groups);
    ui.stackedWidgetGroupTree->addWidget(pageGroupTree);
    leftLayout->addWidget(ui.stackedWidgetGroupTree);
    pageLayout->addWidget(ui.widget);

    // The right side: the picture, the detail page or the editor.
    ui.stackedWidgetInfo = new QStackedWidget(this);
    ui.stackedWidgetInfo->setObjectName(QStringLiteral("stackedWidgetInfo"));
    auto* pageInfoInit = new QWidget;
    pageInfoInit->setObjectName(QStringLiteral("pageInfoInit"));
    auto* pictureLayout = new QVBoxLayout(pageInfoInit);
    ui.labelInfoInit = new QLabel(pageInfoInit);
    ui.labelInfoInit->setObjectName(QStringLiteral("labelInfoInit"));
    ui.labelInfoInit->setFixedSize(120, 120);
    ui.labelInfoInit->setPixmap(
        QPixmap(QStringLiteral(":/ZorvaUtility/Resources/Device/dummy_status.png")));
    pictureLayout->addWidget(ui.labelInfoInit, 0, Qt::AlignCenter);
    ui.stackedWidgetInfo->addWidget(pageInfoInit);

    auto* pageInfoDetail = new QWidget;
    pageInfoDetail->setObjectName(QStringLiteral("pageInfoDetail"));
    auto* detailLayout = new QVBoxLayout(pageInfoDetail);
    detailLayout->setContentsMargins(16, 16, 16, 16);
    detailLayout->setSpacing(12);
    // The texts of this label and of the three value labels below are placeholders until
    // showGroupDetail() writes a group's values over them.
    ui.labelInfoName = makeLabel(pageInfoDetail, "labelInfoName", QStringLiteral("分组名字"), 24);
    detailLayout->addWidget(ui.labelInfoName);
    auto* valuesLayout = new QHBoxLayout;
    valuesLayout->setSpacing(24);
    ui.labelInfoWinNum =
        makeLabel(pageInfoDetail, "labelInfoWinNum", QStringLiteral("画面数：00画面"), 18);
    ui.labelInfoInterval =
        makeLabel(pageInfoDetail, "labelInfoInterval", QStringLiteral("轮巡时间间隔：00秒"), 18);
    valuesLayout->addWidget(ui.labelInfoWinNum);
    valuesLayout->addWidget(ui.labelInfoInterval);
    valuesLayout->addStretch();
    detailLayout->addLayout(valuesLayout);
    auto* buttonsLayout = new QHBoxLayout;
    buttonsLayout->setSpacing(8);
    ui.btnStartTour =
        makeButton(pageInfoDetail, "btnStartTour", QStringLiteral("开始轮巡"), 100, 32);
    ui.btnEditGroup = makeButton(pageInfoDetail, "btnEditGroup", QStringLiteral("编辑"), 100, 32);
    ui.btnDeleteGroup =
        makeButton(pageInfoDetail, "btnDeleteGroup", QStringLiteral("删除"), 100, 32);
    buttonsLayout->addWidget(ui.btnStartTour);
    buttonsLayout->addWidget(ui.btnEditGroup);
    buttonsLayout->addWidget(ui.btnDeleteGroup);
    buttonsLayout->addStretch();
    detailLayout->addLayout(buttonsLayout);
    ui.labelInfoDevNum =
        makeLabel(pageInfoDetail, "labelInfoDevNum", QStringLiteral("轮巡组内的监控点（0）"), 18);
    ui.labelInfoDevNum->setFixedWidth(150);
    detailLayout->addWidget(ui.labelInfoDevNum);
    ui.treeViewGroupInfo = new QTreeView(pageInfoDetail);
    ui.treeViewGroupInfo->setObjectName(QStringLiteral("treeViewGroupInfo"));
    ui.treeViewGroupInfo->setFrameShape(QFrame::NoFrame);
    ui.treeViewGroupInfo->setEditTriggers(QAbstractItemView::NoEditTriggers);
    ui.treeViewGroupInfo->setSelectionMode(QAbstractItemView::NoSelection);
    ui.treeViewGroupInfo->setIndentation(0);
    ui.treeViewGroupInfo->setRootIsDecorated(false);
    ui.treeViewGroupInfo->setFocusPolicy(Qt::NoFocus);
    detailLayout->addWidget(ui.treeViewGroupInfo);
    ui.stackedWidgetInfo->addWidget(pageInfoDetail);

    auto* pageInfoEdit = new QWidget;
    pageInfoEdit->setObjectName(QStringLiteral("pageInfoEdit"));
    auto* editLayout = new QVBoxLayout(pageInfoEdit);
    editLayout->setContentsMargins(0, 0, 0, 0);
    ui.widgetGroupEdit = new ZorvaTourRoundGroupEditWidget(pageInfoEdit);
    ui.widgetGroupEdit->setObjectName(QStringLiteral("widgetGroupEdit"));
    editLayout->addWidget(ui.widgetGroupEdit);
    ui.stackedWidgetInfo->addWidget(pageInfoEdit);
    // The stretch factor of 1 gives the extra width to this side, while the left panel keeps its
    // fixed 200 pixels.
    pageLayout->addWidget(ui.stackedWidgetInfo, 1);

    // Starting pages until the first list answer, or its failure, picks others.
    ui.stackedWidgetGroupTree->setCurrentIndex(kTreePage);
    ui.stackedWidgetInfo->setCurrentIndex(kDetailPage);
}

// ---- requests ----

bool TourRoundTabWidget::submit(Request kind, const std::function<int(uint32_t*)>& call) {
    // Sends one request and keeps one id per kind, so a list, a devices and a modify request may
    // wait side by side, while a second one of the same kind replaces the first. Returns false
    // when the request was refused at once; the failure handler for its kind has then already run,
    // so callers need no error path of their own.
    unsigned* stored = &m_listRequestId;
    // SLOT() turns the signature into text, so the compiler does not notice a slot that was
    // renamed or given other parameters. These strings must be changed together with the
    // declarations.
    const char* slot = SLOT(slotGetTourGroupList(int, int, int, long long));
    if (kind == Request::kDevices) {
        stored = &m_devicesRequestId;
        slot = SLOT(slotGetDeviceListInGroup(int, int, int, long long));
    } else if (kind == Request::kModify) {
        stored = &m_modifyRequestId;
        slot = SLOT(slotModifyTourGroup(int, int, int, long long));
    }
    // A request still waiting is replaced and its answer will be ignored: the overlay it showed
    // goes now, or the page would stay disabled behind it.
    if (*stored != 0) {
        *stored = 0;
        hideLoading();
    }
    showLoading(false);
    // Connected before the call, so that the slot is in place by the time an answer can come.
    ZorvaAppGlobals::instance()->connectResponseSlot(0, this, slot);
    // Copied to *stored only after the call has succeeded. Until then *stored is 0 and the slot
    // would ignore an answer, so the answer has to be delivered after this method has stored the
    // id.
    uint32_t requestId = 0;
    const int code = call(&requestId);
    // The overlay is hidden before the handler runs because the handler may raise a new one:
    // modifyFailed() starts a list request, whose overlay must stay.
    if (code < 0) {
        // Never queued, so never answered: the overlay goes and the failure shows now.
        hideLoading();
        const QString text = failureText(code);
        if (kind == Request::kList) {
            listFailed(text);
        } else if (kind == Request::kDevices) {
            devicesFailed(text);
        } else {
            modifyFailed(text);
        }
        return false;
    }
    *stored = requestId;
    return true;
}

// errorText() also fills two output values, which are not needed for a toast and are dropped.
QString TourRoundTabWidget::failureText(int code) const {
    int errorCode = 0;
    int type = 0;
    return ZorvaAppGlobals::instance()->errorText(code, &errorCode, &type);
}

void TourRoundTabWidget::refreshTourGroupList() {
    // Cleared before the visibility test, so a hidden page remembers that its list is out of date
    // and showEvent() loads it later. Only a successful list answer sets it again.
    m_loaded = false;
    // A refresh may come while the editor is open, which had disabled the hint and its button.
    m_ui->widgetInit->setEnabled(true);
    // A hidden page loads when it is shown (showEvent), so nothing is asked for a page nobody
    // sees.
    if (!isVisible()) {
        return;
    }
    ZorvaAppContext* context = ZorvaAppGlobals::instance()->appContext();
    submit(Request::kList,
           [context](uint32_t* id) { return ZorvaAppGetTourGroupList(context, id); });
}

void TourRoundTabWidget::showEvent(QShowEvent* event) {
    KXBaseWidget::showEvent(event);
    // m_loaded stays false after a failed load, so showing the page again retries it. It is also
    // false while a request is still waiting; submit() then replaces that one, and only the newer
    // answer counts.
    if (!m_loaded) {
        refreshTourGroupList();
    }
}

// Takes the answer to a list request, refills the left list from the store and selects a group
// again. On failure iParam0 is negative and iParam1 holds the error code.
void TourRoundTabWidget::slotGetTourGroupList(int iID, int iParam0, int iParam1,
                                              long long llParam) {
    Q_UNUSED(llParam);
    // 0 means that nothing is waiting. The id is compared because answers to replaced requests can
    // still arrive here, and acting on one would end the wait for the newer request.
    if (m_listRequestId == 0 || static_cast<unsigned>(iID) != m_listRequestId) {
        return;
    }
    m_listRequestId = 0;
    // Must come before showGroupDetail(), which raises the overlay again for its own request.
    hideLoading();
    if (iParam0 < 0) {
        listFailed(failureText(iParam1));
        return;
    }
    m_loaded = true;
    reloadGroupList();
    // The model's rows are counted, not the store's records. A store holding nothing but an
    // unsaved group gives 0 rows, as does a failed lock, and both end on the hint page.
    const int rows = m_groupModel->rowCount();
    if (rows == 0) {
        showBothInitPages();
        return;
    }
    // Keeps the user's group across a refresh, with row 0 as the fallback. With groups 4, 7 and 9
    // and current id 7, row 1 is chosen; if 7 has been deleted, the loop finds nothing and row 0,
    // group 4, is shown. An id of -1 goes straight to row 0.
    int chosen = 0;
    if (m_currentGroupId != -1) {
        for (int row = 0; row < rows; ++row) {
            if (m_groupModel->item(row, 0)->data(kRoleGroupId).toInt() == m_currentGroupId) {
                chosen = row;
                break;
            }
        }
    }
    showGroupDetail(m_groupModel->index(chosen, 0));
}

// Changes the right side only; the groups already listed on the left stay. m_loaded is still false
// here, so the next showEvent() asks again.
void TourRoundTabWidget::listFailed(const QString& text) {
    m_ui->stackedWidgetInfo->setCurrentIndex(kInitPage);
    showErrorToast(text);
}

void TourRoundTabWidget::showBothInitPages() {
    m_ui->stackedWidgetGroupTree->setCurrentIndex(kInitPage);
    m_ui->stackedWidgetInfo->setCurrentIndex(kInitPage);
}

// Rebuilds the left list from the store. The rows are removed first, so when the lock fails or the
// store is empty the model is left empty too.
void TourRoundTabWidget::reloadGroupList() {
    m_groupModel->removeRows(0, m_groupModel->rowCount());
    ZorvaDeviceListContext* context = deviceList();
    // Held until the method returns, because the loop reads records that a load may free. The rows
    // receive copies of the values, so the model needs no lock afterwards.
    ZorvaTourGroupLock lock(context);
    KXArrayList<KXWZorvaTourGroup_s>* list = lock.locked() ? context->GetTourGroupList() : nullptr;
    if (list == nullptr || list->Count() <= 0) {
        showBothInitPages();
        return;
    }
    m_ui->stackedWidgetGroupTree->setCurrentIndex(kTreePage);
    for (int32_t i = 0; i < list->Count(); ++i) {
        const KXWZorvaTourGroup_s* group = list->Get(i);
        // Id -1 marks a group not saved yet: the server has not listed it.
        if (group == nullptr || group->deviceGroupId == -1) {
            continue;
        }
        m_groupModel->appendRow(
            fillGroupItem(group->deviceGroupId, fieldText(group->deviceGroupName),
                          group->deviceGroupSize, group->screenCount, group->touringInterval));
    }
}

// Packs a group's values into a single item under separate roles, from which showGroupDetail() and
// the actions read them without going back to the store. The caller passes the item to
// appendRow(), which takes ownership.
QStandardItem* TourRoundTabWidget::fillGroupItem(int id, const QString& name, int size, int screens,
                                                 int interval) const {
    auto* item = new QStandardItem;
    item->setData(name, kRoleGroupName);
    item->setData(id, kRoleGroupId);
    item->setData(size, kRoleGroupSize);
    item->setData(screens, kRoleScreenCount);
    item->setData(interval, kRoleInterval);
    return item;
}

// Selects a group, shows its values from the model at once and asks for its devices, which fill
// the table later. Returns whether the row exists, not whether the request went out: if that is
// refused, submit() has already called devicesFailed(), which switches the page and clears the
// pending flags.
bool TourRoundTabWidget::showGroupDetail(const QModelIndex& index) {
    QStandardItem* item = index.isValid() ? m_groupModel->item(index.row(), 0) : nullptr;
    if (item == nullptr) {
        return false;
    }
    const QModelIndex row = item->index();
    QItemSelectionModel* selection = m_ui->treeViewTourGroup->selectionModel();
    selection->select(row, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    // The Delete button works on the view's current index, so it has to move together with the
    // selection. NoUpdate keeps this call from changing the selection just made.
    selection->setCurrentIndex(row, QItemSelectionModel::NoUpdate);

    m_ui->stackedWidgetInfo->setCurrentIndex(kDetailPage);
    m_ui->labelInfoName->setText(item->data(kRoleGroupName).toString());
    m_ui->labelInfoWinNum->setText(ZorvaStringConstant::tr("TOUR_GROUP_INFO_DETAIL_WIN_NUM")
                                       .arg(item->data(kRoleScreenCount).toInt()));
    m_ui->labelInfoInterval->setText(ZorvaStringConstant::tr("TOUR_GROUP_INFO_DETAIL_INTERVAL")
                                         .arg(item->data(kRoleInterval).toInt()));
    m_ui->labelInfoDevNum->setText(ZorvaStringConstant::tr("TOUR_GROUP_INFO_DETAIL_DEV_NUM")
                                       .arg(item->data(kRoleGroupSize).toInt()));
    // Set before the request, since slotGetDeviceListInGroup() fills the table only when the
    // answer's group equals this id.
    m_currentGroupId = item->data(kRoleGroupId).toInt();

    ZorvaAppContext* context = ZorvaAppGlobals::instance()->appContext();
    const int groupId = m_currentGroupId;
    submit(Request::kDevices, [context, groupId](uint32_t* id) {
        return ZorvaAppGetTourDeviceInGroup(context, id, groupId);
    });
    return true;
}

// Takes the answer to a devices request, made either to show a group or to copy one. On success
// iParam1 is the group id, on failure it is the error code.
void TourRoundTabWidget::slotGetDeviceListInGroup(int iID, int iParam0, int iParam1,
                                                  long long llParam) {
    Q_UNUSED(llParam);
    if (m_devicesRequestId == 0 || static_cast<unsigned>(iID) != m_devicesRequestId) {
        return;
    }
    m_devicesRequestId = 0;
    hideLoading();
    if (iParam0 < 0) {
        devicesFailed(failureText(iParam1));
        return;
    }
    // A copy from the menu can ask for a group other than the one on show. With group 4 shown and
    // group 7 being copied, the answer carries 7, so the table for 4 is left alone and only the
    // copy below runs.
    if (iParam1 == m_currentGroupId) {
        m_ui->stackedWidgetInfo->setCurrentIndex(kDetailPage);
        // Stays false if the lock fails or the group has left the store, and the picture page then
        // replaces the details. A group without devices still counts as found and shows an empty
        // table.
        bool found = false;
        {
            ZorvaDeviceListContext* context = deviceList();
            // The inner block ends this lock before startTour() or copyGroup() takes its own.
            ZorvaTourGroupLock lock(context);
            m_detailModel->removeRows(0, m_detailModel->rowCount());
            const KXWZorvaTourGroup_s* group =
                lock.locked() ? context->FindTourGroup(iParam1) : nullptr;
            if (group != nullptr) {
                found = true;
                for (int32_t i = 0; i < group->devices.Count(); ++i) {
                    if (const KXWZorvaTourGroupDevice_s* device = group->devices.Get(i)) {
                        m_detailModel->appendRow(makeDetailRowItems(*device));
                    }
                }
            }
        }
        if (!found) {
            m_ui->stackedWidgetInfo->setCurrentIndex(kInitPage);
        }
    }
    // The group's devices are in the store only now, which is why a start or a copy waits for this
    // answer. Each flag is cleared before its action runs, so one click leads to one start or one
    // copy.
    if (m_startPending) {
        m_startPending = false;
        startTour(iParam1);
    }
    if (m_copyPending) {
        m_copyPending = false;
        copyGroup(iParam1);
    }
}

void TourRoundTabWidget::devicesFailed(const QString& text) {
    m_ui->stackedWidgetInfo->setCurrentIndex(kInitPage);
    // No answer will follow, so a flag left set would start or copy whatever group is loaded next.
    m_startPending = false;
    m_copyPending = false;
    showErrorToast(text);
}

// Builds one table row. The first item shows the order number and also carries the device's values
// under the roles; the other three hold display text only. The model takes ownership when the row
// is appended.
QList<QStandardItem*> TourRoundTabWidget::makeDetailRowItems(
    const KXWZorvaTourGroupDevice_s& device) const {
    const QString name = fieldText(device.deviceName);
    const QString project = fieldText(device.projectName);
    const QString region = fieldText(device.regionName);
    auto* first = new QStandardItem(QString::number(device.orderId));
    first->setData(fieldText(device.devId), kRoleDeviceId);
    first->setData(name, kRoleDeviceName);
    first->setData(device.orderId, kRoleOrderId);
    first->setData(project, kRoleProjectName);
    first->setData(region, kRoleRegionName);
    return {first, new QStandardItem(name), new QStandardItem(project), new QStandardItem(region)};
}

// ---- start, copy, delete ----

void TourRoundTabWidget::startTour(int groupId) {
    // Copies what the signal needs into locals while the lock is held. The devices are passed in
    // the store's list order, not sorted by orderId. A group that cannot be found, or a lock that
    // fails, ends the start without a signal.
    QStringList devices;
    int screens = 0;
    int interval = 0;
    {
        ZorvaDeviceListContext* context = deviceList();
        ZorvaTourGroupLock lock(context);
        const KXWZorvaTourGroup_s* group =
            lock.locked() ? context->FindTourGroup(groupId) : nullptr;
        if (group == nullptr) {
            return;
        }
        for (int32_t i = 0; i < group->devices.Count(); ++i) {
            if (const KXWZorvaTourGroupDevice_s* device = group->devices.Get(i)) {
                devices.append(fieldText(device->devId));
            }
        }
        screens = group->screenCount;
        interval = group->touringInterval;
    }
    // Emitted after the lock is released: the preview page reads the store as it starts.
    emit signalStartGroupTour(devices, screens, interval);
}

// Appends a duplicate of the group to the store under id -1 and then sends that record to the
// server. The group's devices must already be loaded, which is why slotQuickOperation() requests
// them first and this runs from the answer.
void TourRoundTabWidget::copyGroup(int groupId) {
    const QString suffix = ZorvaStringConstant::tr("TOUR_GROUP_COPY_NAME_SUFFIX_TEXT");
    bool appended = false;
    {
        // One hold for the lookup, the copy and the append: the executor's load clears and
        // refills the list, so a source read outside the lock may already be freed.
        ZorvaDeviceListContext* context = deviceList();
        ZorvaTourGroupLock lock(context);
        const KXWZorvaTourGroup_s* source =
            lock.locked() ? context->FindTourGroup(groupId) : nullptr;
        if (source == nullptr) {
            return;
        }
        auto* copy = new KXWZorvaTourGroup_s;
        // Marks the record as not yet saved. reloadGroupList() skips this id, so the copy appears
        // in the list only under the id the server gives it.
        copy->deviceGroupId = -1;
        copy->screenCount = source->screenCount;
        copy->touringInterval = source->touringInterval;
        copy->deviceGroupSize = source->deviceGroupSize;
        for (int32_t i = 0; i < source->devices.Count(); ++i) {
            if (const KXWZorvaTourGroupDevice_s* device = source->devices.Get(i)) {
                // Each device is duplicated so that the two groups share no entries. A result of 0
                // from Add() means the list has taken the entry; otherwise it still belongs here
                // and is deleted.
                auto* entry = new KXWZorvaTourGroupDevice_s(*device);
                if (copy->devices.Add(entry) != 0) {
                    delete entry;
                }
            }
        }
        const QString sourceName = fieldText(source->deviceGroupName);
        QByteArray name = (sourceName + suffix).toUtf8();
        // The limit counts UTF-8 bytes, not characters, and is 33 - 1 = 32. Ten Chinese characters
        // take 30 bytes, so a suffix of two more makes 36 and the copy keeps the plain source
        // name. A result of exactly 32 bytes still fits. Falling back to the whole source name
        // avoids cutting a character in half.
        if (name.size() > static_cast<int>(kNameRoom) - 1) {
            name = sourceName.toUtf8();
        }
        std::memset(copy->deviceGroupName, 0, sizeof(copy->deviceGroupName));
        KXWZorvaCopyText(copy->deviceGroupName, kNameRoom, name.constData());
        KXArrayList<KXWZorvaTourGroup_s>* list = context->GetTourGroupList();
        // Once appended, the record belongs to the store; if not, it is deleted here and no
        // request is sent.
        if (list != nullptr && list->Add(copy) == 0) {
            appended = true;
        } else {
            delete copy;
        }
    }
    if (!appended) {
        return;
    }
    // Sent after the block has released the lock. Id -1 names the record just appended.
    ZorvaAppContext* context = ZorvaAppGlobals::instance()->appContext();
    submit(Request::kModify,
           [context](uint32_t* id) { return ZorvaAppModifyTourGroup(context, id, -1); });
}

// Asks the user and then sends the deletion. The row disappears only with the list reload that
// follows the answer, so a refused deletion leaves nothing to put back.
void TourRoundTabWidget::confirmDeleteGroup(const QModelIndex& index) {
    QStandardItem* item = index.isValid() ? m_groupModel->item(index.row(), 0) : nullptr;
    if (item == nullptr) {
        return;
    }
    // Name and id are copied before the dialog opens: a list answer handled during its event loop
    // can remove the rows and free this item.
    const QString name = item->data(kRoleGroupName).toString();
    const int groupId = item->data(kRoleGroupId).toInt();

    // Both pointers turn null if their object is destroyed while the dialog runs. If the page
    // goes, it takes the dialog, its child, with it; deleting the null pointer then does nothing,
    // and the test below returns before any member is touched.
    QPointer<TourRoundTabWidget> self(this);
    QPointer<KXTitleStyleDialog> dialog = new KXTitleStyleDialog(this);
    dialog->setTitleStyleSheet(QString::fromLatin1(kDialogTitleStyle));
    dialog->setButtonVisible(true, true);
    dialog->setTitle(ZorvaStringConstant::tr("ZORVAAPP_TITLE_TIPS"));
    auto* content = new ZorvaTitleDialogTextWidget;
    content->setText(ZorvaStringConstant::tr("TOUR_GROUP_DELETE_CONFIRM_TIPS").arg(name));
    dialog->setContentWidget(content);
    const int code = dialog->exec();
    delete dialog.data();
    // The dialog's loop runs everything else: the page may have gone meanwhile.
    if (self.isNull() || code != KXTitleStyleDialog::kOk) {
        return;
    }
    ZorvaAppContext* context = ZorvaAppGlobals::instance()->appContext();
    submit(Request::kModify, [context, groupId](uint32_t* id) {
        return ZorvaAppModifyTourGroupMode2(context, id, groupId);
    });
}

// ---- the user's actions ----

void TourRoundTabWidget::slotGroupPlayClick(QModelIndex index) {
    // Set before the request goes out, so that a refusal inside showGroupDetail() can clear it
    // through devicesFailed(). The reset below covers a row that does not exist, where no request
    // is made.
    m_startPending = true;
    if (!showGroupDetail(index)) {
        m_startPending = false;
    }
}

// A double click does the same as the play icon: it shows the group and starts its tour once the
// devices have arrived.
void TourRoundTabWidget::slotGroupItemClick(QModelIndex index, bool bDoubleClick) {
    if (bDoubleClick) {
        slotGroupPlayClick(index);
        return;
    }
    showGroupDetail(index);
}

void TourRoundTabWidget::slotClickControl() {
    QObject* from = sender();
    if (from == m_ui->btnAddGroup || from == m_ui->btnInitAddGroup) {
        m_ui->stackedWidgetInfo->setCurrentIndex(kEditPage);
        // Keeps the hint's own add button from being pressed again while the editor is open.
        // Cancelling, saving and refreshing enable it again.
        m_ui->widgetInit->setEnabled(false);
        // 0 with id -1 opens the editor for a new group, 1 with an id for an existing one.
        // m_currentGroupId does not change here, so cancelling returns to the group shown before.
        m_ui->widgetGroupEdit->beginEdit(0, -1);
    } else if (from == m_ui->btnEditGroup) {
        m_ui->stackedWidgetInfo->setCurrentIndex(kEditPage);
        m_ui->widgetGroupEdit->beginEdit(1, m_currentGroupId);
    } else if (from == m_ui->btnStartTour) {
        // Needs no new request, because the devices of the group on show were asked for when it
        // was selected.
        startTour(m_currentGroupId);
    } else if (from == m_ui->btnDeleteGroup) {
        confirmDeleteGroup(m_ui->treeViewTourGroup->currentIndex());
    } else if (from == m_ui->btnRefresh) {
        refreshTourGroupList();
    }
}

void TourRoundTabWidget::slotRightClick(const QPoint& pt) {
    QTreeView* view = m_ui->treeViewTourGroup;
    // Remembered because popup() returns at once, and the chosen action reaches
    // slotQuickOperation() later. A click below the last row gives an invalid index and no menu.
    m_menuIndex = view->indexAt(pt);
    if (!m_menuIndex.isValid() || m_groupModel->item(m_menuIndex.row(), 0) == nullptr) {
        return;
    }
    // The position comes in viewport coordinates, so it is the viewport, not the view, that maps
    // it to the screen.
    m_menu->popup(view->viewport()->mapToGlobal(pt));
}

void TourRoundTabWidget::slotQuickOperation() {
    QObject* from = sender();
    if (from == m_copyAction) {
        // Set before submit(), which clears it again through devicesFailed() if the request is
        // refused. The devices are requested directly rather than through showGroupDetail(), so
        // the group on show and m_currentGroupId stay as they are.
        m_copyPending = true;
        QStandardItem* item =
            m_menuIndex.isValid() ? m_groupModel->item(m_menuIndex.row(), 0) : nullptr;
        if (item == nullptr) {
            // No answer will come to take the flag back.
            m_copyPending = false;
            return;
        }
        ZorvaAppContext* context = ZorvaAppGlobals::instance()->appContext();
        const int groupId = item->data(kRoleGroupId).toInt();
        submit(Request::kDevices, [context, groupId](uint32_t* id) {
            return ZorvaAppGetTourDeviceInGroup(context, id, groupId);
        });
    } else if (from == m_editAction) {
        showGroupDetail(m_menuIndex);
    } else if (from == m_deleteAction) {
        confirmDeleteGroup(m_menuIndex);
    }
}

// ---- the editor ----

void TourRoundTabWidget::slotGroupEditCancel() {
    m_ui->widgetInit->setEnabled(true);
    // Goes back to the picture when there is no group whose details could be shown. The detail
    // page still holds the last selected group, so nothing has to be loaded again.
    m_ui->stackedWidgetInfo->setCurrentIndex(m_groupModel->rowCount() == 0 ? kInitPage
                                                                           : kDetailPage);
}

// Sends what the editor has saved: iType 1 updates the current group, iType 0 creates a new one.
// The hint is enabled again first, whatever the request's outcome.
void TourRoundTabWidget::slotGroupEditSave(int iType) {
    m_ui->widgetInit->setEnabled(true);
    ZorvaAppContext* context = ZorvaAppGlobals::instance()->appContext();
    if (iType == 1) {
        const int groupId = m_currentGroupId;
        submit(Request::kModify, [context, groupId](uint32_t* id) {
            return ZorvaAppModifyTourGroupMode1(context, id, groupId);
        });
    } else if (iType == 0) {
        // The new group has no id yet. If the request fails, the reload finds -1 here and selects
        // the first row; if it succeeds, slotModifyTourGroup() puts the real id in.
        m_currentGroupId = -1;
        submit(Request::kModify,
               [context](uint32_t* id) { return ZorvaAppModifyTourGroup(context, id, -1); });
    }
}

// Takes the answer to a save, a copy or a deletion and then reloads the list. On success iParam1
// tells the kinds apart: 2 gives the deletion text, and 0 brings an id in llParam.
void TourRoundTabWidget::slotModifyTourGroup(int iID, int iParam0, int iParam1, long long llParam) {
    if (m_modifyRequestId == 0 || static_cast<unsigned>(iID) != m_modifyRequestId) {
        return;
    }
    m_modifyRequestId = 0;
    hideLoading();
    if (iParam0 < 0) {
        modifyFailed(failureText(iParam1));
        return;
    }
    showSuccessToast(ZorvaStringConstant::tr(iParam1 == 2 ? "TOUR_GROUP_DELETE_SUCCESS"
                                                          : "TOUR_GROUP_SAVE_SUCCESS"));
    // Makes the reload below select the group just created. If llParam is 12, m_currentGroupId
    // becomes 12 and slotGetTourGroupList() picks the row with that id. After a deletion the old
    // id stays, is not found if that was the group removed, and row 0 is taken.
    if (iParam1 == 0) {
        m_currentGroupId = static_cast<int>(llParam);
    }
    refreshTourGroupList();
}

// Reached from a refused request as well as from a failed answer. The reload cannot loop back
// here, since a list request that fails ends in listFailed(), which sends nothing.
void TourRoundTabWidget::modifyFailed(const QString& text) {
    showErrorToast(text);
    // The server's list replaces the store's, which drops a copy or new group left with id -1.
    refreshTourGroupList();
}
