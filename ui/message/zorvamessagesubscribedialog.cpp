// Core headers first: Qt's keyword macros must not reach the core's fields.
#include "core/alert/alertmessagemanager.h"
#include "core/app/zorvaapp.h"

#include "ui/message/zorvamessagesubscribedialog.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QSpacerItem>
#include <QTreeView>
#include <QVBoxLayout>
#include <algorithm>
#include <string>

#include "ui/account/zorvastringconstant.h"
#include "ui/app/zorvaappglobals.h"
#include "ui/devicetree/zorvadevicemanager.h"
#include "ui/devicetree/zorvaprojecttreewidget.h"
#include "ui/kit/kxbasetreemodel.h"
#include "ui/kit/kxheaderview.h"
#include "ui/kit/kxtreecolumnwidths.h"
#include "ui/message/messagedialogtitle.h"
#include "ui/message/zorvamessagesubscribedelegate.h"

namespace {

using Roles = ZorvaMessageSubscribeDelegate;

// Ties a model row to the server's number for it. An entry's position in kRows is its row in the
// model, and fillSubscribeTypes and collectCheckedTypes both walk the table in order, so loading
// and saving stay in step. serverType is unique only within one list: 4 occurs for a camera row
// and for a recorder row, so it needs the recorder flag beside it.
struct TypeRow {
    int type;            // the dialog's number, column 1 role 274
    bool recorder;       // false: the camera list
    int32_t serverType;  // the number in the server's list
};
// The eight rows in order. The recorder's offline type is 8 here but 4 in the server's
// recorder list, both ways.
constexpr TypeRow kRows[ZorvaMessageSubscribeDialog::kTypeCount] = {
    {1, false, 1}, {2, false, 2}, {3, false, 3}, {4, false, 4},
    {5, true, 5},  {6, true, 6},  {7, true, 7},  {8, true, 4},
};

const char kDialogStyle[] = "QDialog { background: #FFFFFF; border: 1px solid #CCCCCC; }";
// Set on the right-hand widget, from where it reaches the tree, its header and the delegate's
// hidden check box. The 40px header and item heights are part of the tree's fixed height in
// setupForm. Selected items stay transparent so that a click leaves no highlight.
const char kRightStyle[] =
    "QCheckBox::indicator:unchecked { image: "
    "url(:/ZorvaUtility/Resources/checkbox_uncheck_nor.png); }"
    "QCheckBox::indicator:unchecked:hover { image: "
    "url(:/ZorvaUtility/Resources/checkbox_uncheck_hover.png); }"
    "QCheckBox::indicator:unchecked:disabled { image: "
    "url(:/ZorvaUtility/Resources/checkbox_uncheck_dis.png); }"
    "QCheckBox::indicator:checked { image: url(:/ZorvaUtility/Resources/checkbox_check_nor.png); }"
    "QCheckBox::indicator:checked:hover { image: "
    "url(:/ZorvaUtility/Resources/checkbox_check_hover.png); }"
    "QCheckBox::indicator:checked:disabled { image: "
    "url(:/ZorvaUtility/Resources/checkbox_check_dis.png); }"
    "QCheckBox::indicator:indeterminate { image: "
    "url(:/ZorvaUtility/Resources/checkbox_halfcheck_nor.png); }"
    "QCheckBox::indicator:indeterminate:hover { image: "
    "url(:/ZorvaUtility/Resources/checkbox_halfcheck_hover.png); }"
    "QCheckBox::indicator:indeterminate:disabled { image: "
    "url(:/ZorvaUtility/Resources/checkbox_halfcheck_dis.png); }"
    "QHeaderView::section { height: 40px; font-size: 12px; color: #666666; background: #F5F5F5;"
    " padding-left: 8px; border: none; }"
    "QTreeView::item { height: 40px; padding-left: 8px; color: #333333; background: transparent; }"
    "QTreeView::item:selected { background: transparent; }";
const char kSecondaryButtonStyle[] =
    "QPushButton { font-size: 13px; color: #333333; background: #FFFFFF;"
    " border: 1px solid #CCCCCC; border-radius: 2px; }"
    "QPushButton:hover { color: #1786E6; }"
    "QPushButton:pressed { color: #1786E6; background: #F5F5F5; }"
    "QPushButton:disabled { color: #999999; }";
const char kPrimaryButtonStyle[] =
    "QPushButton { font-size: 13px; color: #FFFFFF; background: #1785E6; border: none;"
    " border-radius: 2px; }"
    "QPushButton:hover { background: #1476CC; }"
    "QPushButton:pressed { background: #0F5999; }"
    "QPushButton:disabled { background: rgba(23, 134, 230, 50%); }";

ZorvaAppContext* appContext() {
    return ZorvaAppGlobals::instance()->appContext();
}

bool contains(const std::vector<int32_t>& list, int32_t value) {
    return std::find(list.begin(), list.end(), value) != list.end();
}

}  // namespace

// setupForm has to run first: it creates the layout, the buttons and the project tree that the
// following lines use. initTypeTree needs the tree view from it too. No rows are filled here; that
// waits for the first good answer after the dialog is shown.
ZorvaMessageSubscribeDialog::ZorvaMessageSubscribeDialog(QWidget* parent) : KXBaseDialog(parent) {
    setupForm();
    setFramelessWindow();
    // Replaces the zero margins from setupForm, so that the child widgets do not cover the 1px
    // border drawn by kDialogStyle.
    layout()->setContentsMargins(1, 1, 1, 1);
    setStyleSheet(QLatin1String(kDialogStyle));
    connect(m_btnExit, &QPushButton::clicked, this,
            &ZorvaMessageSubscribeDialog::slotBtnExitClicked);
    connect(m_btnSave, &QPushButton::clicked, this,
            &ZorvaMessageSubscribeDialog::slotBtnSaveClicked);
    connect(m_btnSubscribeAll, &QPushButton::clicked, this,
            &ZorvaMessageSubscribeDialog::slotBtnSubscribeAllClicked);
    connect(m_projectTreeWidget, &ZorvaProjectTreeWidget::signalProjectClicked, this,
            &ZorvaMessageSubscribeDialog::slotProjectClicked);
    connect(ZorvaAppGlobals::instance()->deviceManager(),
            &ZorvaDeviceManager::signalLoadProjectStop, this,
            &ZorvaMessageSubscribeDialog::slotLoadProjectStop);
    initTypeTree();
}

// Takes the delegate off the view before deleting it, so the view holds no pointer to a dead
// delegate while the base class destructors tear down the child widgets. The delegate is still
// null if the rows were never filled, and the delete then does nothing.
ZorvaMessageSubscribeDialog::~ZorvaMessageSubscribeDialog() {
    m_msgTypeTreeView->setItemDelegate(nullptr);
    delete m_delegate;
    m_delegate = nullptr;
}

// Builds the widgets by hand with fixed sizes that depend on each other. The columns are 180 + 460
// = 640 wide, and the 536 high body leaves 40 of the 576 for the title row. A change to one size
// has to be carried through to the others.
void ZorvaMessageSubscribeDialog::setupForm() {
    setObjectName(QStringLiteral("ZorvaMessageSubscribeDialog"));
    setWindowTitle(QStringLiteral("ZorvaMessageSubscribeDialog"));
    setFixedSize(640, 576);
    auto* grid = new QGridLayout(this);
    grid->setSpacing(0);
    grid->setContentsMargins(0, 0, 0, 0);

    auto* titleLabel = new QLabel(QStringLiteral("消息订阅"), this);
    titleLabel->setObjectName(QStringLiteral("labelTitle"));
    titleLabel->setFixedHeight(20);
    titleLabel->setAlignment(Qt::AlignCenter);
    titleLabel->setStyleSheet(
        QStringLiteral("font-size: 14px; font-weight: bold; color: #333333;"));
    const MessageDialogTitle title = makeMessageDialogTitle(this, 640, titleLabel);
    // Both parts are kept: the title widget is passed on when the window is dragged, and the exit
    // button is connected in the constructor.
    m_titleWidget = title.widget;
    m_btnExit = title.exit;
    grid->addWidget(m_titleWidget, 0, 0, 1, 2);

    auto* left = new QWidget(this);
    left->setObjectName(QStringLiteral("leftWidget"));
    left->setFixedSize(180, 536);
    auto* leftColumn = new QVBoxLayout(left);
    leftColumn->setContentsMargins(0, 8, 0, 8);
    leftColumn->setSpacing(0);
    m_projectTreeWidget = new ZorvaProjectTreeWidget(left);
    m_projectTreeWidget->setObjectName(QStringLiteral("projectTreeWidget"));
    m_projectTreeWidget->setStyleSheet(QStringLiteral("QWidget { background: #F5F5F5; }"));
    leftColumn->addWidget(m_projectTreeWidget);
    grid->addWidget(left, 1, 0);

    auto* right = new QWidget(this);
    right->setObjectName(QStringLiteral("rightWidget"));
    right->setFixedSize(460, 536);
    right->setStyleSheet(QLatin1String(kRightStyle));
    auto* rightColumn = new QVBoxLayout(right);
    rightColumn->setContentsMargins(24, 0, 24, 0);
    rightColumn->setSpacing(0);
    auto* subscribeAll = new QWidget(right);
    subscribeAll->setObjectName(QStringLiteral("subscribeAllWidget"));
    subscribeAll->setFixedHeight(72);
    auto* subscribeRow = new QHBoxLayout(subscribeAll);
    subscribeRow->setContentsMargins(0, 24, 0, 16);
    m_btnSubscribeAll = new QPushButton(QStringLiteral("订阅所有设备"), subscribeAll);
    m_btnSubscribeAll->setObjectName(QStringLiteral("btnSubscribeAll"));
    m_btnSubscribeAll->setFixedSize(110, 32);
    m_btnSubscribeAll->setCursor(Qt::PointingHandCursor);
    // Push buttons in a QDialog are auto-default unless told otherwise, and Enter could then
    // trigger this one.
    m_btnSubscribeAll->setAutoDefault(false);
    m_btnSubscribeAll->setStyleSheet(QLatin1String(kSecondaryButtonStyle));
    subscribeRow->addWidget(m_btnSubscribeAll);
    subscribeRow->addStretch(1);
    rightColumn->addWidget(subscribeAll);
    m_msgTypeTreeView = new QTreeView(right);
    m_msgTypeTreeView->setObjectName(QStringLiteral("msgTypeTreeView"));
    // The width is the 460 of the right side less its two 24 margins. The height is the 40 header
    // plus eight rows of 40, which makes 360. The scroll bars are switched off below, so a ninth
    // row would need a larger height here.
    m_msgTypeTreeView->setFixedSize(412, 360);
    // Without tracking, move events arrive only while a button is held, and the delegate could not
    // change the cursor on hover.
    m_msgTypeTreeView->setMouseTracking(true);
    m_msgTypeTreeView->setFrameShape(QFrame::NoFrame);
    m_msgTypeTreeView->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_msgTypeTreeView->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_msgTypeTreeView->setAutoScroll(false);
    // No editor opens on a click; the delegate still gets the mouse events through editorEvent.
    m_msgTypeTreeView->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_msgTypeTreeView->setRootIsDecorated(false);
    rightColumn->addWidget(m_msgTypeTreeView);
    auto* operation = new QWidget(right);
    operation->setObjectName(QStringLiteral("operationWidget"));
    operation->setFixedHeight(80);
    auto* operationRow = new QHBoxLayout(operation);
    operationRow->setContentsMargins(0, 0, 0, 0);
    operationRow->addStretch(1);
    m_btnSave = new QPushButton(QStringLiteral("保存"), operation);
    m_btnSave->setObjectName(QStringLiteral("btnSave"));
    m_btnSave->setFixedSize(100, 32);
    m_btnSave->setCursor(Qt::PointingHandCursor);
    m_btnSave->setAutoDefault(false);
    m_btnSave->setStyleSheet(QLatin1String(kPrimaryButtonStyle));
    operationRow->addWidget(m_btnSave);
    rightColumn->addWidget(operation);
    rightColumn->addStretch(1);
    grid->addWidget(right, 1, 1);
}

// Sets up the model, header and columns once; later fills replace only the rows and the delegate.
// The model gets its column count before the header texts are written, since each text belongs to
// an existing column. The first text is empty because that column holds the check boxes.
void ZorvaMessageSubscribeDialog::initTypeTree() {
    m_headerTexts = QStringList{QString(), ZorvaStringConstant::tr("MESSAGE_LIST_MESSAGE_TYPE"),
                                ZorvaStringConstant::tr("MESSAGE_BELONG_DEVICE_TYPE")};
    m_model = new KXBaseTreeModel(m_msgTypeTreeView);
    m_msgTypeTreeView->setModel(m_model);
    m_model->setColumnCount(m_headerTexts.size());
    m_header = new KXHeaderView(0, Qt::Horizontal, m_msgTypeTreeView);
    m_header->setCheckBoxLeft(0);
    m_header->setVisible(true);
    m_msgTypeTreeView->setHeader(m_header);
    m_header->setSectionResizeMode(QHeaderView::Fixed);
    m_msgTypeTreeView->setHeaderHidden(false);
    m_msgTypeTreeView->setRootIsDecorated(false);
    for (int column = 0; column < m_headerTexts.size(); ++column) {
        m_model->setHeaderData(column, Qt::Horizontal, m_headerTexts.at(column), Qt::DisplayRole);
    }
    // The two connections run in opposite directions: a change made in the header goes to the
    // rows, and a header state worked out by the model goes back to the header.
    connect(m_header, &KXHeaderView::signalStateChanged, this,
            &ZorvaMessageSubscribeDialog::slotHeaderStateChanged);
    connect(m_model, &KXBaseTreeModel::signalHeaderCheckboxChanged, m_header,
            QOverload<int>::of(&KXHeaderView::setCheckEx));
    // The widths 40 + 240 + 132 add up to the view's 412, so the columns fill it exactly.
    setTreeColumnWidths(m_msgTypeTreeView, m_model->columnCount(), m_msgTypeTreeView->width(),
                        {{0, 40}, {1, 240}, {2, 132}});
}

// Asks for the selected project's subscription types and returns at once;
// slotGetCurProjectSubscribeInfo takes the answer. Without a manager nothing is sent and the rows
// stay as they are.
void ZorvaMessageSubscribeDialog::requestSubscribeInfo() {
    AlertMessageManager* manager = ZorvaAppGetAlertMessageManager(appContext());
    if (manager == nullptr) {
        return;
    }
    const std::string projectId =
        m_projectTreeWidget->getSelectedProjectID().toUtf8().toStdString();
    // Connected before the request is made, so that the answer cannot come ahead of the
    // connection.
    ZorvaAppGlobals::instance()->connectResponseSlot(
        0, this, SLOT(slotGetCurProjectSubscribeInfo(int, int, int, long long)));
    uint32_t id = 0;
    manager->requestProjectSubscriptionTypes(&id, projectId);
    // A newer request overwrites the id, so when projects are clicked in quick succession an
    // answer to an earlier request no longer matches and is dropped. The id stays 0, meaning
    // nothing is awaited, if the call does not set it.
    m_infoRequestId = id;
}

void ZorvaMessageSubscribeDialog::slotGetCurProjectSubscribeInfo(int iID, int iParam0, int iParam1,
                                                                 long long llParam) {
    Q_UNUSED(iParam1);
    Q_UNUSED(llParam);
    // Answers to other requests can arrive here too, so the id decides. It is compared unsigned
    // because an id above the int range arrives as a negative number and matches only after the
    // cast.
    if (m_infoRequestId == 0 || static_cast<uint32_t>(iID) != m_infoRequestId) {
        return;
    }
    m_infoRequestId = 0;
    // A failed answer leaves the rows as they were.
    if (iParam0 < 0) {
        return;
    }
    fillSubscribeTypes();
}

// Rebuilds all eight rows from the types the manager now holds, so ticks that were not saved are
// lost. The delegate is replaced as well, and its click signal has to be connected again because
// the old connection ended with the old delegate.
void ZorvaMessageSubscribeDialog::fillSubscribeTypes() {
    m_model->clear();
    m_header->headerDataChanged(Qt::Horizontal, 0, 0);
    delete m_delegate;
    m_delegate = new ZorvaMessageSubscribeDelegate(m_msgTypeTreeView, m_msgTypeTreeView);
    m_msgTypeTreeView->setItemDelegate(m_delegate);
    connect(m_delegate, &ZorvaMessageSubscribeDelegate::signalCheckboxClick, this,
            &ZorvaMessageSubscribeDialog::slotUpdateCheckState);

    ProjectSubscriptionTypes types;
    if (AlertMessageManager* manager = ZorvaAppGetAlertMessageManager(appContext())) {
        // -1 with both lists empty: every row stays unchecked.
        manager->getProjectSubscribeTypes(types);
    }
    int row = 0;
    for (const TypeRow& entry : kRows) {
        // The same number means different rows in the two lists. With 4 in the camera list row 3
        // is checked; with 4 and 7 in the recorder list rows 7 and 6 are checked.
        const std::vector<int32_t>& list =
            entry.recorder ? types.nvrSubscribeTypes : types.ipcSubscribeTypes;
        m_model->setCellData(row, 0, Roles::kRoleEnabled, true);
        m_model->setCellData(row, 0, Roles::kRoleChecked, contains(list, entry.serverType));
        // Only the number is stored; the delegate turns it into the icon and name when it paints.
        m_model->setCellData(row, 1, Roles::kRoleTypeNumber, entry.type);
        m_model->setCellText(row, 2,
                             entry.recorder ? QStringLiteral("NVR") : QStringLiteral("IPC"));
        ++row;
    }
    // Comes after the loop, so that the header state is worked out from the finished rows and not
    // from a half-filled list.
    m_model->updateHeaderCheckState();
    m_msgTypeTreeView->reset();
}

// Announces every cell as changed and then repaints the view. With eight rows the range runs from
// (0, 0) to (7, 2). An empty model is left out because its last row would be -1, which gives no
// valid index.
void ZorvaMessageSubscribeDialog::repaintTypeTree() {
    const int rows = m_model->rowCount();
    if (rows > 0) {
        emit m_model->dataChanged(m_model->index(0, 0),
                                  m_model->index(rows - 1, m_model->columnCount() - 1));
    }
    m_msgTypeTreeView->viewport()->update();
}

void ZorvaMessageSubscribeDialog::slotHeaderStateChanged(bool bChecked) {
    m_model->setAllRowsChecked(bChecked);
    repaintTypeTree();
}

// Changes only the rows on screen. Nothing goes to the server until the save button is clicked,
// and then for the selected project.
void ZorvaMessageSubscribeDialog::slotBtnSubscribeAllClicked() {
    m_model->setAllRowsChecked(true);
    repaintTypeTree();
}

// The delegate has already written the new state into the model, so this only announces that one
// cell as changed.
void ZorvaMessageSubscribeDialog::slotUpdateCheckState(int iIndex) {
    const QModelIndex cell = m_model->index(iIndex, 0);
    emit m_model->dataChanged(cell, cell);
}

// Turns the checked rows back into the server's numbers, the reverse of fillSubscribeTypes. With
// rows 0 and 7 checked the camera list is {1} and the recorder list {4}; with every row checked
// they are {1, 2, 3, 4} and {5, 6, 7, 4}.
void ZorvaMessageSubscribeDialog::collectCheckedTypes() {
    m_cameraTypes.clear();
    m_recorderTypes.clear();
    int row = 0;
    for (const TypeRow& entry : kRows) {
        if (m_model->cellData(row, 0, Roles::kRoleChecked).toBool()) {
            (entry.recorder ? m_recorderTypes : m_cameraTypes).push_back(entry.serverType);
        }
        ++row;
    }
}

// Sends the checked rows for the selected project and leaves the dialog open. The result is shown
// later by slotSetCurProjectSubscribeType, except when the submit itself fails, which is reported
// right away.
void ZorvaMessageSubscribeDialog::slotBtnSaveClicked() {
    AlertMessageManager* manager = ZorvaAppGetAlertMessageManager(appContext());
    const std::string projectId =
        m_projectTreeWidget->getSelectedProjectID().toUtf8().toStdString();
    collectCheckedTypes();
    uint32_t id = 0;
    // Starts as a failure, so that a null manager ends in the error branch below as well.
    int submit = -1;
    if (manager != nullptr) {
        ZorvaAppGlobals::instance()->connectResponseSlot(
            0, this, SLOT(slotSetCurProjectSubscribeType(int, int, int, long long)));
        // Having nothing checked means the subscription is removed, not saved with two empty
        // lists.
        if (m_cameraTypes.empty() && m_recorderTypes.empty()) {
            submit = manager->requestDeleteSubscription(&id, projectId, 0);
        } else {
            submit = manager->requestSubscribe(&id, projectId, 0, m_cameraTypes, m_recorderTypes);
        }
    }
    // A request that never went out has no answer to wait for.
    if (submit != 0) {
        // Also stops an answer to an earlier save from showing its own toast after this error.
        m_saveRequestId = 0;
        showErrorToast(ZorvaStringConstant::tr("MESSAGE_SUBSCRIBE_SAVE_FAIL"));
        return;
    }
    m_saveRequestId = id;
}

void ZorvaMessageSubscribeDialog::slotSetCurProjectSubscribeType(int iID, int iParam0, int iParam1,
                                                                 long long llParam) {
    Q_UNUSED(iParam1);
    Q_UNUSED(llParam);
    // The save has an id of its own, apart from m_infoRequestId, so loading a project's types and
    // saving can overlap without one taking the other's answer.
    if (m_saveRequestId == 0 || static_cast<uint32_t>(iID) != m_saveRequestId) {
        return;
    }
    m_saveRequestId = 0;
    // Zero and above count as success, only negative values as failure, the same rule as for the
    // loaded types.
    if (iParam0 >= 0) {
        showSuccessToast(ZorvaStringConstant::tr("MESSAGE_SUBSCRIBE_SAVE_SUCCESS"));
    } else {
        showErrorToast(ZorvaStringConstant::tr("MESSAGE_SUBSCRIBE_SAVE_FAIL"));
    }
}

void ZorvaMessageSubscribeDialog::slotBtnExitClicked() {
    // Closes with result 1, the value of QDialog::Accepted, whether or not anything was saved. A
    // caller cannot tell from the result that a save took place.
    done(1);
}

// The arguments are not needed because requestSubscribeInfo reads the project from the tree
// widget. This relies on the widget having updated its selection before it emits the signal.
void ZorvaMessageSubscribeDialog::slotProjectClicked(QString projectId, QString projectName,
                                                     QString projectPath) {
    Q_UNUSED(projectId);
    Q_UNUSED(projectName);
    Q_UNUSED(projectPath);
    requestSubscribeInfo();
}

// Reports only the end of a load that showEvent started. The flag is cleared at the first stop
// signal, so later ones are ignored until the dialog is shown again.
void ZorvaMessageSubscribeDialog::slotLoadProjectStop(bool bSuccess) {
    if (!m_projectLoadPending) {
        return;
    }
    m_projectLoadPending = false;
    // The project tree shows no load error of its own: a tree left short or empty would look
    // like an account without projects.
    if (!bSuccess) {
        showErrorToast(ZorvaStringConstant::tr("MESSAGE_OPERATION_FAILED"));
    }
}

// Runs on every show, so a reopened dialog asks for the projects and types again. Qt also sends
// this event when a minimised window is restored.
void ZorvaMessageSubscribeDialog::showEvent(QShowEvent* event) {
    // Set first: a refused submit ends the load before the call returns.
    m_projectLoadPending = true;
    ZorvaAppGlobals::instance()->deviceManager()->loadProjectList();
    m_projectTreeWidget->loadCurrentProjectPath();
    // Comes after the tree has been told to load its current project path, since the request takes
    // its project id from the tree's selection.
    requestSubscribeInfo();
    KXBaseDialog::showEvent(event);
}

// A frameless window has no system title bar to drag, so the press is handed on with the title
// widget as the area that moves the window.
void ZorvaMessageSubscribeDialog::mousePressEvent(QMouseEvent* event) {
    startNativeWindowMove(this, m_titleWidget, event, winId());
}
