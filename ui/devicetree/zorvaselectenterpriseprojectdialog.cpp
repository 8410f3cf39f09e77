// The core's headers come before Qt's: Qt's "slots" macro would rename a field of them.
#include "comm/server/kxwzorvarecords.h"
#include "core/app/zorvaaccountcontext.h"
#include "core/app/zorvaapp.h"
#include "core/app/zorvaappdownloads.h"
#include "core/store/zorvaproject.h"
#include "ui/devicetree/zorvasearchbox.h"
#include "ui/devicetree/zorvaprojectlistcachelock.h"

#include "ui/devicetree/zorvaselectenterpriseprojectdialog.h"

#include <QDesktopServices>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QSpacerItem>
#include <QStackedWidget>
#include <QStandardItemModel>
#include <QTreeView>
#include <QUrl>
#include <QVBoxLayout>
#include <cstring>
#include <vector>

#include "ui/account/zorvastringconstant.h"
#include "ui/app/zorvaappglobals.h"
#include "ui/app/zorvacloudplatform.h"
#include "ui/devicetree/zorvadevicemanager.h"
#include "ui/devicetree/zorvaenterpriseitemdelegate.h"
#include "ui/devicetree/zorvaprojecttreewidget.h"
#include "ui/kit/kxloadingbutton.h"

namespace {

const char* const kLinkStyle =
    "QPushButton{border:none;background:transparent;font-size:12px;color:#1785E6;}";
const char* const kSaveStyle =
    "QPushButton{border:none;background-color:#1785E6;border-radius:2px;color:#FFFFFF;}"
    "QPushButton::hover{background-color:#1476CC;}"
    "QPushButton::pressed{background-color:#0F5999;}"
    "QPushButton::disabled{background-color:rgba(23, 133, 230, 50);}";
// The hover rule changes the text colour here and leaves the background as it is.
const char* const kCancelStyle =
    "QPushButton{border:none;background-color:#E6E6E6;border-radius:2px;color:#333333;}"
    "QPushButton::hover{color:#33A0FF;}";
const char* const kRefreshStyle =
    "QPushButton{border-image:url(:/ZorvaUtility/Resources/Common/refresh_dis.png);}"
    "QPushButton:hover,QPushButton:pressed{"
    "border-image:url(:/ZorvaUtility/Resources/Common/refresh_hover.png);}"
    "QPushButton:disabled{border-image:url(:/ZorvaUtility/Resources/Common/refresh_dis.png);}";

ZorvaAppContext* context() {
    return ZorvaAppGlobals::instance()->appContext();
}

ZorvaDeviceManager* manager() {
    return ZorvaAppGlobals::instance()->deviceManager();
}

QLabel* label(QWidget* parent, const char* name, const QString& text, int width, int height,
              const char* style) {
    auto* l = new QLabel(text, parent);
    l->setObjectName(QLatin1String(name));
    l->setFixedSize(width, height);
    l->setStyleSheet(QLatin1String(style));
    return l;
}

// autoDefault is off because a QPushButton inside a QDialog has it on by default: Enter could then
// press this button, while keyPressEvent uses Enter for the search.
QPushButton* linkButton(QWidget* parent, const char* name) {
    auto* b = new QPushButton(QStringLiteral("官方平台"), parent);
    b->setObjectName(QLatin1String(name));
    b->setFixedSize(48, 16);
    b->setCursor(Qt::PointingHandCursor);
    b->setAutoDefault(false);
    b->setStyleSheet(QLatin1String(kLinkStyle));
    return b;
}

// Builds both the title bar's refresh button and the failed page's retry button. NoFocus keeps a
// click from taking the keyboard focus away from the search field.
KXLoadingButton* makeRefreshButton(QWidget* parent, const char* name) {
    auto* b = new KXLoadingButton(parent);
    b->setObjectName(QLatin1String(name));
    b->setFixedSize(16, 16);
    b->setCursor(Qt::PointingHandCursor);
    b->setFocusPolicy(Qt::NoFocus);
    b->setAutoDefault(false);
    b->setToolTip(QStringLiteral("刷新"));
    b->setStyleSheet(QLatin1String(kRefreshStyle));
    return b;
}

// Reads a fixed-size char array that may lack a terminator: strnlen stops at the first zero byte
// or at the array's size. A 4-byte field holding "ab" and two zeros gives 2 characters, and one
// filled with "abcd" gives 4 without reading past its end. Pass sizeof of the array itself, not of
// a pointer to it.
QString fieldText(const char* field, size_t size) {
    return QString::fromUtf8(field, static_cast<int>(strnlen(field, size)));
}

}  // namespace

// Sets the dialog up once; no list is requested here. The loading starts in showEvent, whose
// refresh leads through the enterprise list reply to selectEnterprise and the project load. The
// answers come back through the connections made below.
ZorvaSelectEnterpriseProjectDialog::ZorvaSelectEnterpriseProjectDialog(QWidget* parent)
    : KXBaseDialog(parent) {
    // Has to run first: the lines below use the widgets it creates, and the member pointers are
    // null until then.
    setupForm();
    setFramelessWindow();
    setShadowEffect();
    initLoadingMovie(QStringLiteral(":/ZorvaUtility/Resources/Loading.gif"));
    // The search field starts empty, so there is nothing to clear yet. From here on
    // slotSearchTextChanged shows and hides this button.
    m_btnCancelSearch->hide();
    m_btnRefresh->setLoadingPixmap(
        QStringLiteral(":/ZorvaUtility/Resources/refresh_loading_all.png"));

    connect(m_searchLineEdit, &QLineEdit::textChanged, this,
            &ZorvaSelectEnterpriseProjectDialog::slotSearchTextChanged);
    connect(m_btnSearch, &QPushButton::clicked, this,
            &ZorvaSelectEnterpriseProjectDialog::slotBtnSearchClick);
    connect(m_btnCancelSearch, &QPushButton::clicked, this,
            &ZorvaSelectEnterpriseProjectDialog::slotCancelSearchClick);
    connect(m_btnSave, &QPushButton::clicked, this,
            &ZorvaSelectEnterpriseProjectDialog::slotBtnSaveClicked);
    connect(m_btnCancel, &QPushButton::clicked, this,
            &ZorvaSelectEnterpriseProjectDialog::slotBtnCancelClicked);
    connect(m_btnExit, &QPushButton::clicked, this,
            &ZorvaSelectEnterpriseProjectDialog::slotBtnCancelClicked);
    connect(m_btnRefresh, &QPushButton::clicked, this,
            &ZorvaSelectEnterpriseProjectDialog::slotBtnRefresh);
    connect(m_btnRetry, &QPushButton::clicked, this,
            &ZorvaSelectEnterpriseProjectDialog::slotBtnRefresh);
    connect(m_btnOfficialPlatform, &QPushButton::clicked, this,
            &ZorvaSelectEnterpriseProjectDialog::slotBtnOfficialPlatform);
    connect(m_btnOfficialPlatformEmpty, &QPushButton::clicked, this,
            &ZorvaSelectEnterpriseProjectDialog::slotBtnOfficialPlatform);
    // A double click in the project tree takes the same path as Save, with its unchanged check and
    // its wait for the server.
    connect(m_projectTree, &ZorvaProjectTreeWidget::signalMouseButtonDblClick, this,
            &ZorvaSelectEnterpriseProjectDialog::slotBtnSaveClicked);

    // QAbstractItemView does not take ownership of a delegate, so the view is passed as the parent
    // to have it deleted with the view. The model below needs its parent for the same reason.
    m_enterpriseDelegate = new ZorvaEnterpriseItemDelegate(m_enterpriseView);
    connect(m_enterpriseDelegate, &ZorvaEnterpriseItemDelegate::signalEnterpriseClick, this,
            &ZorvaSelectEnterpriseProjectDialog::slotEnterpriseItemClick);
    connect(manager(), &ZorvaDeviceManager::signalGetEnterpriseList, this,
            &ZorvaSelectEnterpriseProjectDialog::slotReqGetEnterpriseList);
    // The flag is dropped, so the refresh button is released however the load ended. Passing this
    // as the context ends the connection when the dialog is destroyed.
    connect(manager(), &ZorvaDeviceManager::signalLoadProjectStop, this,
            [this](bool) { slotLoadProjectStop(); });
    // SLOT() matches by text at run time: renaming the slot or changing its parameter types still
    // compiles, but the connection would fail.
    ZorvaAppGlobals::instance()->connectResponseSlot(
        0, this, SLOT(slotGetThumbResult(int, int, int, long long)));

    m_enterpriseModel = new QStandardItemModel(m_enterpriseView);
    m_enterpriseView->setItemDelegate(m_enterpriseDelegate);
    m_enterpriseView->setModel(m_enterpriseModel);
}

ZorvaSelectEnterpriseProjectDialog::~ZorvaSelectEnterpriseProjectDialog() = default;

// Lays out a grid of two columns: the title bar spans both in row 0, and row 1 holds the
// enterprise pane and the project pane. The two make functions also fill in the member pointers
// that the constructor connects.
void ZorvaSelectEnterpriseProjectDialog::setupForm() {
    setObjectName(QStringLiteral("ZorvaSelectEnterpriseProjectDialog"));
    setWindowTitle(QStringLiteral("ZorvaSelectEnterpriseProjectDialog"));
    resize(640, 480);
    setStyleSheet(
        QStringLiteral("QDialog#ZorvaSelectEnterpriseProjectDialog{background-color:#FFFFFF;}"));
    auto* grid = new QGridLayout(this);
    grid->setSpacing(0);
    grid->setContentsMargins(0, 0, 0, 0);

    m_titleWidget = new QWidget(this);
    m_titleWidget->setObjectName(QStringLiteral("titleWidget"));
    m_titleWidget->setAttribute(Qt::WA_StyledBackground);
    m_titleWidget->setFixedHeight(40);
    m_titleWidget->setStyleSheet(QStringLiteral(
        "QWidget#titleWidget{background-color:#FFFFFF;border-bottom:1px solid #CCCCCC;}"));
    auto* titleLayout = new QHBoxLayout(m_titleWidget);
    titleLayout->setContentsMargins(0, 0, 0, 0);
    titleLayout->setSpacing(0);
    titleLayout->addSpacerItem(new QSpacerItem(24, 10, QSizePolicy::Fixed));
    auto* title = new QLabel(QStringLiteral("选择企业和项目"), m_titleWidget);
    title->setObjectName(QStringLiteral("labelTitle"));
    title->setAlignment(Qt::AlignCenter);
    title->setStyleSheet(QStringLiteral("font-size:14px;font-weight:bold;color:#333333;"));
    titleLayout->addWidget(title);
    titleLayout->addSpacerItem(new QSpacerItem(40, 10, QSizePolicy::Expanding));
    m_btnRefresh = makeRefreshButton(m_titleWidget, "btnRefresh");
    titleLayout->addWidget(m_btnRefresh);
    titleLayout->addSpacerItem(new QSpacerItem(12, 10, QSizePolicy::Fixed));
    m_btnExit = new QPushButton(m_titleWidget);
    m_btnExit->setObjectName(QStringLiteral("btnExit"));
    m_btnExit->setFixedSize(24, 24);
    m_btnExit->setIconSize(QSize(16, 16));
    m_btnExit->setAutoDefault(false);
    m_btnExit->setCursor(Qt::PointingHandCursor);
    m_btnExit->setStyleSheet(QStringLiteral(
        "QPushButton{border:none;image:url(:/ZorvaUtility/Resources/statusbar_close_normal.png);}"
        "QPushButton:hover{image:url(:/ZorvaUtility/Resources/statusbar_close_hover.png);}"));
    titleLayout->addWidget(m_btnExit);
    titleLayout->addSpacerItem(new QSpacerItem(16, 10, QSizePolicy::Fixed));
    grid->addWidget(m_titleWidget, 0, 0, 1, 2);
    grid->addWidget(makeLeftPane(), 1, 0);
    grid->addWidget(makeRightPane(), 1, 1);
}

// Builds the enterprise pane. The stack's pages are addressed by the LeftPage values, so they must
// be added in that order: loading 0, tree 1, failed 2, empty 3. A page inserted between them
// shifts the later indexes and the enum has to follow.
QWidget* ZorvaSelectEnterpriseProjectDialog::makeLeftPane() {
    auto* left = new QWidget(this);
    left->setObjectName(QStringLiteral("leftWidget"));
    left->setAttribute(Qt::WA_StyledBackground);
    left->setFixedWidth(240);
    left->setStyleSheet(QStringLiteral("QWidget#leftWidget{border-right:1px solid #CCCCCC;}"));
    auto* layout = new QVBoxLayout(left);
    // The one pixel on the right is kept free for the pane's border: 240 wide less 1 leaves the
    // 239 that the header, the stack and the footer are fixed to.
    layout->setContentsMargins(0, 0, 1, 0);
    layout->setSpacing(0);

    auto* header = new QWidget(left);
    header->setObjectName(QStringLiteral("widgetEnterprise"));
    header->setAttribute(Qt::WA_StyledBackground);
    header->setFixedSize(239, 40);
    header->setStyleSheet(QStringLiteral("QWidget#widgetEnterprise{background:#F5F5F5;}"));
    auto* headerLayout = new QHBoxLayout(header);
    headerLayout->setContentsMargins(16, 0, 0, 0);
    m_labelEnterprise = label(header, "labelEnterprise", QStringLiteral("企业"), 60, 20,
                              "font-size:13px;color:#666666;");
    headerLayout->addWidget(m_labelEnterprise);
    headerLayout->addStretch();
    layout->addWidget(header);

    m_leftStack = new QStackedWidget(left);
    m_leftStack->setObjectName(QStringLiteral("leftStackedWidget"));
    m_leftStack->setFixedWidth(239);

    auto* loadingPage = new QWidget(m_leftStack);
    loadingPage->setObjectName(QStringLiteral("loadingPage"));
    auto* loadingLayout = new QGridLayout(loadingPage);
    loadingLayout->addWidget(label(loadingPage, "labelLoading", QStringLiteral("正在加载…"), 58, 18,
                                   "font-size:12px;color:#666666;"),
                             0, 0, Qt::AlignCenter);
    m_leftStack->addWidget(loadingPage);

    auto* treePage = new QWidget(m_leftStack);
    treePage->setObjectName(QStringLiteral("enterpriseTreePage"));
    auto* treeLayout = new QVBoxLayout(treePage);
    treeLayout->setContentsMargins(0, 0, 0, 0);
    treeLayout->setSpacing(0);
    m_enterpriseView = new QTreeView(treePage);
    m_enterpriseView->setObjectName(QStringLiteral("enterpriseTreeView"));
    m_enterpriseView->setMinimumSize(239, 200);
    m_enterpriseView->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_enterpriseView->setDropIndicatorShown(false);
    // The list is flat, so the tree's indentation is removed and the cards start at the left edge.
    m_enterpriseView->setIndentation(0);
    m_enterpriseView->setHeaderHidden(true);
    m_enterpriseView->setFrameShape(QFrame::NoFrame);
    // The transparent rules for selected and hovered items keep the style sheet from painting its
    // own highlight behind the cards.
    m_enterpriseView->setStyleSheet(
        QStringLiteral("QTreeView{border:none;font-size:13px;outline:0px;}"
                       "QTreeView::item{height:80px;width:240px;}"
                       "QTreeView::item:selected,QTreeView::item:hover{background:transparent;}"
                       "QScrollBar:vertical{width:9px;}QScrollBar:horizontal{height:9px;}"));
    treeLayout->addWidget(m_enterpriseView);
    auto* footer = new QWidget(treePage);
    footer->setFixedSize(239, 40);
    auto* footerLayout = new QHBoxLayout(footer);
    footerLayout->setContentsMargins(16, 0, 0, 0);
    footerLayout->setSpacing(0);
    footerLayout->addWidget(label(footer, "labelCreate",
                                  QStringLiteral("如需创建、编辑企业，请前往"), 156, 16,
                                  "font-size:12px;color:#666666;"));
    m_btnOfficialPlatform = linkButton(footer, "btnOfficialPlatform");
    footerLayout->addWidget(m_btnOfficialPlatform);
    footerLayout->addStretch();
    treeLayout->addWidget(footer);
    m_leftStack->addWidget(treePage);

    auto* failedPage = new QWidget(m_leftStack);
    failedPage->setObjectName(QStringLiteral("failedPage"));
    auto* failedLayout = new QHBoxLayout(failedPage);
    failedLayout->addStretch();
    // Shares slotBtnRefresh with the title bar's button. setRefreshing does not touch this one; it
    // goes out of sight when the stack leaves the failed page.
    m_btnRetry = makeRefreshButton(failedPage, "btnRetry");
    failedLayout->addWidget(m_btnRetry);
    failedLayout->addSpacing(4);
    failedLayout->addWidget(label(failedPage, "labelFailed", QStringLiteral("加载失败"), 48, 18,
                                  "font-size:12px;color:#666666;"));
    failedLayout->addStretch();
    m_leftStack->addWidget(failedPage);

    auto* emptyPage = new QWidget(m_leftStack);
    emptyPage->setObjectName(QStringLiteral("emptyPage"));
    auto* emptyGrid = new QGridLayout(emptyPage);
    auto* box = new QWidget(emptyPage);
    box->setFixedSize(158, 32);
    auto* boxLayout = new QGridLayout(box);
    boxLayout->setContentsMargins(0, 0, 0, 0);
    boxLayout->setSpacing(4);
    auto* none = label(box, "labelEmpty", QStringLiteral("账号下无企业"), 158, 12,
                       "font-size:12px;color:#666666;");
    none->setAlignment(Qt::AlignCenter);
    boxLayout->addWidget(none, 0, 0, 1, 2);
    boxLayout->addWidget(label(box, "labelGoCreate", QStringLiteral("要创建企业请先前往"), 108, 16,
                               "font-size:12px;color:#666666;"),
                         1, 0);
    m_btnOfficialPlatformEmpty = linkButton(box, "btnOfficialPlatformEmpty");
    boxLayout->addWidget(m_btnOfficialPlatformEmpty, 1, 1);
    emptyGrid->addWidget(box, 0, 0, Qt::AlignCenter);
    m_leftStack->addWidget(emptyPage);
    // The page before the first load; showEvent switches to the loading page through
    // slotBtnRefresh.
    m_leftStack->setCurrentIndex(kFailedPage);
    layout->addWidget(m_leftStack);
    return left;
}

// Builds the project pane: the search row on top, the tree, and the action row below. The tree has
// the stretch factor, so it takes the height left over by the other two.
QWidget* ZorvaSelectEnterpriseProjectDialog::makeRightPane() {
    auto* right = new QWidget(this);
    right->setObjectName(QStringLiteral("rightWidget"));
    auto* layout = new QVBoxLayout(right);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto* header = new QWidget(right);
    header->setObjectName(QStringLiteral("projectTitleWidget"));
    header->setMinimumSize(400, 40);
    auto* headerLayout = new QHBoxLayout(header);
    headerLayout->setContentsMargins(16, 0, 24, 0);
    headerLayout->addWidget(label(header, "labelProject", QStringLiteral("项目"), 26, 20,
                                  "font-size:13px;color:#666666;"));
    headerLayout->addStretch();
    // The parts of the search box are kept as members because the constructor connects them and
    // keyPressEvent reads the field and the search button.
    const ZorvaSearchBox box =
        MakeZorvaSearchBox(header, "searchWidget", "btnCancelSearch", 4, "#FFFFFF");
    m_btnSearch = box.search;
    m_searchLineEdit = box.field;
    m_btnCancelSearch = box.clear;
    headerLayout->addWidget(box.frame);
    layout->addWidget(header);

    m_projectTree = new ZorvaProjectTreeWidget(right);
    m_projectTree->setObjectName(QStringLiteral("projectTreeWidget"));
    m_projectTree->setMinimumSize(400, 320);
    layout->addWidget(m_projectTree, 1);

    auto* actions = new QWidget(right);
    actions->setObjectName(QStringLiteral("actionWidget"));
    actions->setMinimumSize(400, 80);
    auto* actionLayout = new QHBoxLayout(actions);
    actionLayout->setContentsMargins(0, 0, 24, 0);
    actionLayout->setSpacing(0);
    actionLayout->addStretch();
    m_btnCancel = new QPushButton(QStringLiteral("取消"), actions);
    m_btnCancel->setObjectName(QStringLiteral("btnCancel"));
    m_btnCancel->setFixedSize(100, 32);
    m_btnCancel->setAutoDefault(false);
    m_btnCancel->setStyleSheet(QLatin1String(kCancelStyle));
    actionLayout->addWidget(m_btnCancel);
    actionLayout->addSpacing(8);
    m_btnSave = new QPushButton(QStringLiteral("确定"), actions);
    m_btnSave->setObjectName(QStringLiteral("btnSave"));
    m_btnSave->setFixedSize(100, 32);
    m_btnSave->setAutoDefault(false);
    m_btnSave->setStyleSheet(QLatin1String(kSaveStyle));
    actionLayout->addWidget(m_btnSave);
    layout->addWidget(actions);
    return right;
}

// Locks the refresh button while a load runs, so that a second click cannot send another request.
// Each call with true needs a later one with false: the failed and the empty list release it at
// once, a filled list leaves that to slotLoadProjectStop.
void ZorvaSelectEnterpriseProjectDialog::setRefreshing(bool refreshing) {
    m_btnRefresh->setEnabled(!refreshing);
    m_btnRefresh->setLoading(refreshing, true, false);
}

// Starts a reload. The reply arrives in slotReqGetEnterpriseList, which appends to the model
// without clearing it, so the model has to be emptied here. The search text and the project tree
// are not touched.
void ZorvaSelectEnterpriseProjectDialog::slotBtnRefresh() {
    manager()->reqGetEnterpriseList();
    showLoading(false);
    m_enterpriseModel->clear();
    // The old list's downloads may still answer: their results must find no entry here.
    m_thumbRequests.clear();
    m_leftStack->setCurrentIndex(kLoadingPage);
    setRefreshing(true);
}

// Turns the reply into one of three pages: a negative code gives the failed page, no entries the
// empty page, and otherwise the cards are built, one is made current and its projects are loaded.
// The list itself is not in the arguments but is read from the account context.
void ZorvaSelectEnterpriseProjectDialog::slotReqGetEnterpriseList(int iID, int iErrCode,
                                                                  int iParam1, long long llParam) {
    (void)iID;
    (void)iParam1;
    (void)llParam;
    hideLoading();
    if (iErrCode < 0) {
        m_leftStack->setCurrentIndex(kFailedPage);
        setRefreshing(false);
        return;
    }
    // Copied under the account's lock: the next list reply frees the entries.
    std::vector<KXWZorvaEnterprise_s> enterprises;
    // A missing account or a missing list leaves the vector empty and ends on the empty page, the
    // same as an account without enterprises. Null entries are skipped, so the count shown in the
    // label is that of the entries copied.
    if (ZorvaAccountContext* account = ZorvaAppGetAccountContext(context())) {
        account->Lock();
        if (KXArrayList<KXWZorvaEnterprise_s>* list = account->GetEnterpriseList()) {
            for (int32_t i = 0; i < list->Count(); ++i) {
                if (const KXWZorvaEnterprise_s* entry = list->Get(i)) {
                    enterprises.push_back(*entry);
                }
            }
        }
        account->Unlock();
    }
    m_labelEnterprise->setText(
        ZorvaStringConstant::tr("ENTERPRISE_NUMBER")
            .replace(QStringLiteral("%1"), QString::number(enterprises.size())));
    // This return also guards the code below, which falls back to entry 0 and needs at least one.
    if (enterprises.empty()) {
        m_leftStack->setCurrentIndex(kEmptyPage);
        setRefreshing(false);
        return;
    }

    // Starts at -1 because the call's result is not checked: if no id is written, -1 is what the
    // cards are compared with.
    int32_t currentId = -1;
    ZorvaAppGetCurrentEnterpriseID(context(), &currentId);
    const QString base = ZorvaCloudPlatformUrl();
    int currentRow = -1;
    for (size_t i = 0; i < enterprises.size(); ++i) {
        const KXWZorvaEnterprise_s& e = enterprises[i];
        auto* item = new QStandardItem();
        item->setData(e.iEnterpriseId, kEnterpriseId);
        item->setData(fieldText(e.szEnterpriseCode, sizeof(e.szEnterpriseCode)), kEnterpriseCode);
        item->setData(fieldText(e.szEnterpriseName, sizeof(e.szEnterpriseName)), kEnterpriseName);
        // The role holds true when iOwner is 0 and false for other values, so the field's sense is
        // reversed here.
        item->setData(e.iOwner == 0, kEnterpriseOwner);
        const QString picture = fieldText(e.szPictureUrl, sizeof(e.szPictureUrl));
        // Without the platform's address there is nothing to fetch the picture from.
        if (!base.isEmpty() && !picture.isEmpty()) {
            // The two parts are joined as they are, with no slash added. The same bytes serve as
            // the key for the file look-up and as the address of the download, which lets
            // slotGetThumbResult find the file again from the stored url.
            const QByteArray url = (base + picture).toUtf8();
            char path[kPathSize] = {};
            // A result of 0 means the picture is already on disk: the card gets its path at once
            // and needs no request. Such a card has no kEnterpriseThumbUrl, so later download
            // results pass it by.
            if (ZorvaAppGetDownloadedFilePath(context(), url.constData(), path) == 0) {
                // Ends the string at index 511 even if the look-up filled the whole buffer.
                path[kPathSize - 1] = '\0';
                item->setData(QString::fromUtf8(path), kEnterpriseThumb);
            } else {
                int32_t requestId = 0;
                // The url and the map entry are stored only for a request that was accepted. If it
                // fails, the card stays without a picture until a refresh tries again.
                if (ZorvaAppDownloadFile(context(), &requestId, url.constData(), nullptr) == 0) {
                    item->setData(QString::fromUtf8(url), kEnterpriseThumbUrl);
                    m_thumbRequests.insert(requestId, e.iEnterpriseId);
                }
            }
        }
        m_enterpriseModel->appendRow(item);
        // The loop index serves as the row number, which holds because each entry adds one row to
        // an emptied model. The test on currentRow keeps the first match if an id occurs twice.
        if (e.iEnterpriseId == currentId && currentRow < 0) {
            currentRow = static_cast<int>(i);
        }
    }
    // The stored enterprise may no longer be in the list. With cards 7, 9 and 12, a current id of
    // 9 gives row 1, while 20 matches none and gives row 0, so 7 becomes current.
    if (currentRow < 0) {
        currentRow = 0;
    }
    // Save reads the enterprise from the view's current index, while the client's own state is set
    // by selectEnterprise. Both must be given the same row.
    m_enterpriseView->setCurrentIndex(m_enterpriseModel->index(currentRow, 0));
    selectEnterprise(enterprises[static_cast<size_t>(currentRow)].iEnterpriseId);
    m_leftStack->setCurrentIndex(kEnterpriseTreePage);
    // The refresh button spins on until the project load ends.
}

// Puts a downloaded picture on its cards. The result carries no path, so the way leads from the
// request id to the enterprise id, from there to the card's url, and from the url to the file on
// disk. If request 31 belongs to enterprise 7, and enterprises 7 and 9 wait for the same url,
// result 31 sets the picture on both.
void ZorvaSelectEnterpriseProjectDialog::slotGetThumbResult(int iID, int iParam0, int iParam1,
                                                            long long llParam) {
    (void)iParam1;
    (void)llParam;
    const auto request = m_thumbRequests.constFind(iID);
    // Ids not in the map belong to other requests or to a list already replaced. Other statuses of
    // a known request are passed over, and its entry stays in the map, so the finished result is
    // still recognised when it comes.
    if (request == m_thumbRequests.constEnd() || iParam0 != kDownloadFinished) {
        return;
    }
    QString url;
    for (int row = 0; row < m_enterpriseModel->rowCount(); ++row) {
        const QModelIndex index = m_enterpriseModel->index(row, 0);
        if (index.data(kEnterpriseId).toInt() == request.value()) {
            url = index.data(kEnterpriseThumbUrl).toString();
            break;
        }
    }
    // No card has this enterprise id any more, or its card has no download url.
    if (url.isEmpty()) {
        return;
    }
    const QByteArray bytes = url.toUtf8();
    char path[kPathSize] = {};
    if (ZorvaAppGetDownloadedFilePath(context(), bytes.constData(), path) != 0) {
        return;
    }
    path[kPathSize - 1] = '\0';
    const QString file = QString::fromUtf8(path);
    // Every card that waits for the same picture gets it.
    for (int row = 0; row < m_enterpriseModel->rowCount(); ++row) {
        QStandardItem* item = m_enterpriseModel->item(row, 0);
        if (item->data(kEnterpriseThumbUrl).toString() == url) {
            item->setData(file, kEnterpriseThumb);
        }
    }
}

// Used for the card chosen when the list arrives and for a click on a card. The refresh button is
// not locked here; the end of the load releases it in either case.
void ZorvaSelectEnterpriseProjectDialog::selectEnterprise(int enterpriseId) {
    // Comes before FindCurrentEnterprise, which looks up whichever enterprise is current: in the
    // other order the name of the previous one would be stored.
    ZorvaAppSetCurrentEnterprise(context(), enterpriseId, 0);
    KXWZorvaEnterprise_s current{};
    ZorvaAccountContext* account = ZorvaAppGetAccountContext(context());
    if (account != nullptr && account->FindCurrentEnterprise(&current) == 0) {
        // The copy is bounded by the array's size, and QByteArray adds the terminating zero that
        // the name setter's plain char pointer needs.
        const QByteArray name(
            current.szEnterpriseName,
            static_cast<int>(strnlen(current.szEnterpriseName, sizeof(current.szEnterpriseName))));
        ZorvaAppSetCurrentEnterpriseName(context(), name.constData());
    }
    manager()->loadProjectList();
}

void ZorvaSelectEnterpriseProjectDialog::slotEnterpriseItemClick(int iEnterpriseID) {
    selectEnterprise(iEnterpriseID);
}

// Saves in two steps: the enterprise is stored here and the project is sent to the server, then
// slotSetCurrentProjectPermission finishes and closes the dialog. If the dialog was shown with
// enterprise 7 and project "A", saving 7 and "A" closes it straight away, while 9 and "A" or 7 and
// "B" goes on to the request.
void ZorvaSelectEnterpriseProjectDialog::slotBtnSaveClicked() {
    const QModelIndex index = m_enterpriseView->currentIndex();
    const int enterpriseId = index.data(kEnterpriseId).toInt();
    const QByteArray name = index.data(kEnterpriseName).toString().toUtf8();
    const QString projectId = m_projectTree->getSelectedProjectID();
    // Nothing changed since the dialog was shown: nothing to store and nothing to tell.
    if (index.isValid() && enterpriseId == m_enterpriseId && projectId == m_projectIdAtShow) {
        done(1);
        return;
    }
    // The enterprise is written now, whereas the project's id, name and path wait for the server's
    // answer.
    ZorvaAppSetCurrentEnterpriseID(context(), enterpriseId);
    ZorvaAppSetCurrentEnterpriseName(context(), name.constData());
    // Kept in a variable so that the bytes behind constData() live through the request call below.
    const QByteArray project = projectId.toUtf8();
    ZorvaAppGlobals::instance()->connectResponseSlot(
        0, this, SLOT(slotSetCurrentProjectPermission(int, int, int, long long)));
    uint32_t requestId = 0;
    if (ZorvaAppSetCurrentProjectPermission(context(), &requestId, project.constData()) != 0) {
        // No result will come: the dialog stays open and Save can be pressed again.
        m_permissionRequestId = 0;
        return;
    }
    // A further Save replaces the id, so just the latest request counts: after requests 40 and 41,
    // the answer to 40 is ignored and the answer to 41 is taken.
    m_permissionRequestId = requestId;
}

void ZorvaSelectEnterpriseProjectDialog::slotSetCurrentProjectPermission(int iID, int iParam0,
                                                                         int iParam1,
                                                                         long long llParam) {
    (void)llParam;
    // Answers to other requests reach this slot too and are told apart by id. The test for 0 is
    // needed because 0 stands for no pending request, and an answer with id 0 would otherwise
    // match it.
    if (m_permissionRequestId == 0 || static_cast<unsigned>(iID) != m_permissionRequestId) {
        return;
    }
    // Cleared before the outcome is looked at, so a repeated delivery of this answer is dropped
    // and Save can start afresh after a refusal.
    m_permissionRequestId = 0;
    if (iParam0 < 0) {
        // The server refused the project: the client stays where it is.
        showErrorToast(ZorvaAppGlobals::instance()->errorText(iParam1, nullptr, nullptr));
        return;
    }
    const QByteArray id = m_projectTree->getSelectedProjectID().toUtf8();
    ZorvaAppSetCurrentProjectID(context(), id.constData());
    {
        // The project found belongs to the cache, so its pointer is used only while the lock is
        // held; the braces release the lock before the path is stored and the dialog closes. If
        // the cache cannot be locked or lacks the project, the stored name is left unchanged.
        ZorvaProjectListCache* cache = ZorvaAppGetProjectListCache(context());
        ZorvaProjectListCacheLock lock(cache);
        ZorvaProject* project = lock.locked() ? cache->FindProject(id.constData(), 0) : nullptr;
        if (project != nullptr) {
            // One byte longer than the field and zeroed, so the copy is terminated even when the
            // project's name fills its whole array.
            char name[sizeof(ZorvaProject::ProjectName) + 1] = {};
            std::memcpy(name, project->ProjectName, sizeof(project->ProjectName));
            ZorvaAppSetCurrentProjectName(context(), name);
        }
    }
    const QByteArray path = m_projectTree->getSelectedProjectPath().toUtf8();
    ZorvaAppSetCurrentProjectPath(context(), path.constData());
    // Comes last, so that whoever waits for the result 1 finds the new project's id and path
    // already stored.
    done(1);
}

void ZorvaSelectEnterpriseProjectDialog::slotBtnCancelClicked() {
    done(0);
}

// Chooses the tree's page by the text: empty text gives page 0, anything else page 1 with that
// text as the search. The search button and the text change share it, so pressing the button after
// typing repeats the search for the same text.
void ZorvaSelectEnterpriseProjectDialog::showSearchFor(const QString& text) {
    if (text.isEmpty()) {
        m_projectTree->setCurrentPage(0, QString());
    } else {
        m_projectTree->setCurrentPage(1, text);
    }
}

void ZorvaSelectEnterpriseProjectDialog::slotBtnSearchClick() {
    showSearchFor(m_searchLineEdit->text());
}

void ZorvaSelectEnterpriseProjectDialog::slotCancelSearchClick() {
    m_searchLineEdit->clear();
    // clear() emits textChanged only if there was text, and that already switches the page. This
    // call covers a field that was empty before.
    m_projectTree->setCurrentPage(0, QString());
}

// Runs on each change of the text, whether typed or set by code, so the search follows the typing
// without Enter or the button.
void ZorvaSelectEnterpriseProjectDialog::slotSearchTextChanged(const QString& strSearchText) {
    m_btnCancelSearch->setVisible(!strSearchText.isEmpty());
    showSearchFor(strSearchText);
}

// Ends what slotBtnRefresh began: a load that got as far as the projects keeps the refresh button
// locked until this point.
void ZorvaSelectEnterpriseProjectDialog::slotLoadProjectStop() {
    setRefreshing(false);
}

void ZorvaSelectEnterpriseProjectDialog::slotBtnOfficialPlatform() {
    const QString url = ZorvaCloudPlatformUrl();
    // Without a configured address the click does nothing.
    if (!url.isEmpty()) {
        QDesktopServices::openUrl(QUrl(url));
    }
}

// The window is frameless and has no system title bar to drag, so the press is passed on together
// with the title widget as the drag area.
void ZorvaSelectEnterpriseProjectDialog::mousePressEvent(QMouseEvent* event) {
    startNativeWindowMove(this, m_titleWidget, event, winId());
}

// Enter does what the search button would, provided that button is enabled. With an empty field it
// returns to page 0 and the key stops here; with text it searches and the key still goes on to the
// base class, as do other keys such as Escape.
void ZorvaSelectEnterpriseProjectDialog::keyPressEvent(QKeyEvent* event) {
    const bool enterKey = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    if (enterKey && m_btnSearch->isEnabled()) {
        const QString text = m_searchLineEdit->text();
        if (text.isEmpty()) {
            m_projectTree->setCurrentPage(0, QString());
            event->accept();
            return;
        }
        m_projectTree->setCurrentPage(1, text);
    }
    KXBaseDialog::keyPressEvent(event);
}

void ZorvaSelectEnterpriseProjectDialog::resizeEvent(QResizeEvent* event) {
    resizeLoading();
    KXBaseDialog::resizeEvent(event);
}

void ZorvaSelectEnterpriseProjectDialog::showEvent(QShowEvent* event) {
    activateWindow();
    setFocus();
    KXBaseDialog::showEvent(event);
    // Both starting values are taken before slotBtnRefresh, because the reload ends in
    // selectEnterprise, which loads projects anew. slotBtnSaveClicked compares against them to see
    // whether anything changed.
    m_projectIdAtShow = m_projectTree->getSelectedProjectID();
    int32_t stored = -1;
    // A failed read counts as none stored and gives -1, whatever the call may have left in the
    // variable.
    m_enterpriseId = ZorvaAppGetCurrentEnterpriseID(context(), &stored) == 0 ? stored : -1;
    slotBtnRefresh();
}
