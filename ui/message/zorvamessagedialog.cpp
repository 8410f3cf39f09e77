/*
 * Shows alarm messages as a paged, filterable table beside a project tree, and lets the user mark
 * them read, look up their source or play their recording. Tabs, search, filters, sorting, paging
 * and project clicks lead to refreshMessageList, which reads the conditions from the widgets at
 * that moment, fetches one page from the alert message manager and rebuilds the rows. Later
 * actions work from the item roles that fillRows stored in the model's cells, not from the
 * messages themselves. Mark-as-read requests are answered later through response slots, which act
 * only on the request id stored at submit. The constructor prepares the form and tables, and
 * showEvent loads the first page.
 */
#include "ui/message/zorvamessagedialog.h"

#include <climits>

#include <QDateTime>
#include <QEvent>
#include <QFont>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMouseEvent>
#include <QPushButton>
#include <QSpacerItem>
#include <QStandardItemModel>
#include <QTreeView>
#include <QVBoxLayout>
#include <string>
#include <vector>

#include "core/alert/alertmessagemanager.h"
#include "core/app/zorvaapp.h"
#include "ui/account/zorvastringconstant.h"
#include "ui/app/zorvaappglobals.h"
#include "ui/devicetree/zorvadevicemanager.h"
#include "ui/devicetree/zorvaprojecttreewidget.h"
#include "ui/kit/kxbackgroundtextwidget.h"
#include "ui/kit/kxbadgebutton.h"
#include "ui/kit/kxbasetreemodel.h"
#include "ui/kit/kxcombobox.h"
#include "ui/kit/kxdateedit.h"
#include "ui/kit/kxheaderview.h"
#include "ui/kit/kxlistpagecontrolwidget.h"
#include "ui/kit/kxtreecolumnwidths.h"
#include "ui/message/messagecheckrecorddialog.h"
#include "ui/message/messagedetailedinfodialog.h"
#include "ui/message/zorvamessagelistdelegate.h"
#include "ui/message/zorvamessagesubscribedialog.h"
#include "util/base/kxwidgenerator.h"
#include "util/base/kxwtimeutil.h"

namespace {

using Roles = ZorvaMessageListDelegate;

constexpr int kColumnCount = 8;
constexpr int kListWidth = 764;
constexpr int kRowHeight = 40;
// Below ten rows the list grows with its content; from ten on it stays at 440 px, a 40 px header
// plus 10 times 40, and the view scrolls.
constexpr int kMaxShownRows = 10;
constexpr int kEmptyListHeight = 104;
// Lies above Qt::UserRole so that it cannot clash with Qt's own item roles. markChosen sets it on
// the picked entry of a filter combo box.
constexpr int kChosenRole = Qt::UserRole + 1;
constexpr int kAlignLeftCentred = Qt::AlignLeft | Qt::AlignVCenter;

// 142 characters, runs of blanks included.
const char kDialogStyle[] =
    "QDialog {                                         background-color:white;                     "
    "                    border: 1px solid #CCCCCC; }";
// sizeof counts the terminating zero too, hence 143 for 142 characters. An edit that changes the
// length stops the build.
static_assert(sizeof(kDialogStyle) == 143, "the dialog style is 142 characters");

// Pairs a message subtype with a translation key. The key is turned into text in
// initAlarmNameMaps, so these tables themselves hold no language.
struct NameEntry {
    int type;
    const char* key;
};

// Cloud message type 1 (events) by MessageSubType.
constexpr NameEntry kEventTypeNames[] = {
    {2, "ALARM_NAME_VIDEO_MOTION_DETECTION"}, {3, "ALARM_NAME_VIDEO_OCCLUSION"},
    {4, "ALARM_NAME_LINE_DETECTION"},         {5, "ALARM_NAME_INTRUSION_DETECTION"},
    {17, "ALARM_NAME_FACE_DETECTION"},        {19, "ALARM_NAME_VIDEO_LOSS"},
};
// Every other cloud message type (device logs) by MessageSubType.
constexpr NameEntry kLogTypeNames[] = {
    {3, "ALARM_NAME_DISK_MISSING"},
    {4, "ALARM_NAME_DISK_FULL"},
    {5, "ALARM_NAME_DEVICE_OFFLINE"},
    {7, "ALARM_NAME_DISK_ABNORMAL"},
};

// Entry 0 has to stay the "all" choice, because fillRows, the filter reset and the empty hint take
// index 0 as no filter. The other keys each stand in one of the two name tables above, which lets
// fillRows turn the picked text back into a type and subtype; a new key needs an entry there as
// well.
constexpr const char* kCloudTypeKeys[] = {
    "ZORVAAPP_ALL",          "ALARM_NAME_VIDEO_MOTION_DETECTION", "ALARM_NAME_VIDEO_OCCLUSION",
    "ALARM_NAME_VIDEO_LOSS", "ALARM_NAME_DEVICE_OFFLINE",         "ALARM_NAME_DISK_MISSING",
    "ALARM_NAME_DISK_FULL",  "ALARM_NAME_DISK_ABNORMAL",
};
// For accounts that are not cloud accounts. The translated text of the picked entry is itself the
// query condition here, so these keys need no entry in the name tables; index 0 again means no
// filter.
constexpr const char* kPrivateTypeKeys[] = {
    "ZORVAAPP_ALL",
    "ALARM_NAME_VIDEO_MOTION_DETECTION",
    "ALARM_NAME_VIDEO_OCCLUSION",
    "ALARM_NAME_VIDEO_LOSS",
    "ALARM_NAME_DEVICE_OFFLINE",
    "ALARM_NAME_FACE_DETECTION",
    "ALARM_NAME_INTRUSION_DETECTION",
    "ALARM_NAME_LINE_DETECTION",
    "ALARM_NAME_DISK_MISSING",
    "ALARM_NAME_DISK_FULL",
    "ALARM_NAME_DISK_ABNORMAL",
    "ALARM_NAME_SERVER_OFFLINE",
    "ALARM_NAME_SERVER_BUSY",
    "ALARM_NAME_RAID_INVALID",
    "ALARM_NAME_RAID_DEGRADE",
    "ALARM_NAME_RAID_DISK_ABNORMAL",
    "ALARM_NAME_RAID_SPARE_DISK_ABNORMAL",
    "ALARM_NAME_RAID_ALL_SPARE_DISK_ABNORMAL",
    "ALARM_NAME_INSUFFICIENT_QUOTA",
};

// The position in this array is the column number that fillRows and the click slots use, so a
// moved entry means changing those numbers too. An empty key gives a blank heading.
constexpr const char* kHeaderKeys[kColumnCount] = {
    "",
    "MESSAGE_LIST_MESSAGE_STATUS",
    "MESSAGE_LIST_MESSAGE_TYPE",
    "MESSAGE_LIST_BELONG_PROJECT",
    "MESSAGE_LIST_BELONG_SYSTEM",
    "MESSAGE_LIST_ALARM_TIME",
    "MESSAGE_LIST_OPERATION",
    "",
};

// The process-wide cloud name tables, rebuilt by each dialog.
QMap<int, QString>& eventTypeNames() {
    // Constructed at first use and kept until the process ends. The returned reference lets
    // initAlarmNameMaps replace the whole content.
    static QMap<int, QString> table;
    return table;
}
QMap<int, QString>& logTypeNames() {
    static QMap<int, QString> table;
    return table;
}

ZorvaAppContext* appContext() {
    return ZorvaAppGlobals::instance()->appContext();
}

// Asked anew at each call, not remembered. A result of zero or below counts as not cloud, which
// selects the other type list, the other query and the other mark-as-read request.
bool isCloudMode() {
    return ZorvaAppIsCloudAccount(appContext()) > 0;
}

// Takes seconds, so fillRows divides the message's milliseconds by 1000 first. The buffer starts
// zeroed and therefore reads as an empty text if nothing is written into it.
QString alarmTimeText(qint64 seconds) {
    char text[64] = {};
    KXWFormatTime(seconds, "%c", text);
    return QString::fromUtf8(text);
}

// Push buttons in a QDialog are auto-default unless told otherwise, and Return in the search field
// would then click one of them. Switching that off leaves Return to the search.
QPushButton* makeButton(QWidget* parent, const char* name, const QString& text, int w, int h) {
    auto* button = new QPushButton(text, parent);
    button->setObjectName(QLatin1String(name));
    button->setFixedSize(w, h);
    button->setAutoDefault(false);
    return button;
}

QLabel* makeLabel(QWidget* parent, const char* name, const QString& text, int w, int h) {
    auto* label = new QLabel(text, parent);
    label->setObjectName(QLatin1String(name));
    label->setFixedSize(w, h);
    return label;
}

// Moves the chosen flag from the old entry to the new one: going from 0 to 3 sets it on item 3 and
// clears it on item 0. With equal indexes it only sets the flag, since clearing afterwards would
// undo it. Indexes without an item are skipped, and so is a combo box whose model is not a
// QStandardItemModel.
void markChosen(KXComboBox* combo, int newIndex, int oldIndex) {
    auto* model = qobject_cast<QStandardItemModel*>(combo->model());
    if (model == nullptr) {
        return;
    }
    if (QStandardItem* item = model->item(newIndex)) {
        item->setData(true, kChosenRole);
    }
    if (oldIndex != newIndex) {
        if (QStandardItem* item = model->item(oldIndex)) {
            item->setData(false, kChosenRole);
        }
    }
}

// Clearing the combo box drops the flags along with the items, so the current entry is marked
// again here. setCurrentIndex does not emit activated, so no selection slot runs while filling.
void fillCombo(KXComboBox* combo, const QStringList& texts, int current) {
    combo->clear();
    combo->addItems(texts);
    combo->setCurrentIndex(current);
    markChosen(combo, current, current);
    if (combo->view() != nullptr) {
        combo->view()->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    }
}

}  // namespace

// setupForm has to come first, since the rest works on the widgets and the layout it creates.
// Nothing is queried here: the first page and the project list are loaded by showEvent, so a
// dialog that is built but not shown asks for no messages.
ZorvaMessageDialog::ZorvaMessageDialog(QWidget* parent) : KXBaseDialog(parent) {
    setupForm();
    setFramelessWindow();
    // Leaves one pixel free on each side for the border in the dialog's style sheet, which the
    // child widgets would otherwise cover.
    layout()->setContentsMargins(1, 1, 1, 1);
    setStyleSheet(QString::fromLatin1(kDialogStyle));

    QFont tabFont(QStringLiteral("Microsoft Yahei"));
    tabFont.setPixelSize(14);
    tabFont.setWeight(63);
    m_btnUnreadMessage->setFont(tabFont);
    m_btnAllMessage->setFont(tabFont);
    // Stays disabled until initMessageTypeFilter has put entries into the combo boxes.
    m_btnFilter->setEnabled(false);
    m_btnClearSearch->hide();
    m_filterWidget->hide();
    m_labelAlertInfo->hide();

    // An invalid date stands for an open end of the time range in refreshMessageList, so both
    // fields start out cleared.
    m_dateEditStartTime->clear();
    m_dateEditEndTime->clear();
    // eventFilter watches the two date fields to take the date warning away when the mouse enters
    // one.
    m_dateEditStartTime->installEventFilter(this);
    m_dateEditEndTime->installEventFilter(this);

    // Cloud rows all get the same system name in fillRows, so a system filter would have nothing
    // to tell apart there. The subscription button is offered to cloud accounts only.
    if (isCloudMode()) {
        m_labelMsgSystem->hide();
        m_comboBoxMsgSystem->hide();
    } else {
        m_btnMsgSubscribe->hide();
    }
    // Decided once per dialog; a permission that changes later shows up when a new dialog is
    // built.
    m_btnMarkAllAsRead->setVisible(ZorvaAppHasAnyClientPermission(appContext()) > 0);

    QFont badgeFont(QStringLiteral("Arial"));
    badgeFont.setPixelSize(8);
    m_btnUnreadMessage->setBadgeStyle(true, 10, 2, 5, 4, 75, 4, badgeFont, QColor("#FFFFFF"),
                                      QColor("#EB5E54"));
    m_messageListWidget->setTextTop(66);
    m_messageListWidget->setPixelSize(12);
    m_messageListWidget->setTextColor(QColor("#999999"));

    connect(m_btnExit, &QPushButton::clicked, this, &ZorvaMessageDialog::slotBtnExitClicked);
    connect(m_searchLineEdit, &QLineEdit::editingFinished, this,
            &ZorvaMessageDialog::slotSearchTextConfirmed);
    connect(m_btnClearSearch, &QPushButton::clicked, this,
            &ZorvaMessageDialog::slotBtnClearSearchClicked);
    connect(m_btnMarkAsRead, &QPushButton::clicked, this,
            &ZorvaMessageDialog::slotBtnMarkAsReadClicked);
    connect(m_btnMarkAllAsRead, &QPushButton::clicked, this,
            &ZorvaMessageDialog::slotBtnMarkAllAsReadClicked);
    connect(m_btnFilter, &QPushButton::toggled, this, &ZorvaMessageDialog::slotBtnFilterToggled);
    // activated reports the user's own choices, not setCurrentIndex from code. The filter reset
    // therefore has to move the mark and the remembered index itself.
    connect(m_comboBoxMsgSystem, QOverload<int>::of(&QComboBox::activated), this,
            &ZorvaMessageDialog::slotComboBoxMsgSystemActivited);
    connect(m_pageControl, &KXListPageControlWidget::signalSwitchPageIndex, this,
            &ZorvaMessageDialog::slotSwitchPageIndex);
    connect(m_pageControl, &KXListPageControlWidget::signalSwitchNumPerpage, this,
            &ZorvaMessageDialog::slotSwitchNumPerpage);
    connect(m_btnConfirmFilter, &QPushButton::clicked, this,
            &ZorvaMessageDialog::slotBtnConfirmFilterClicked);
    connect(m_btnFilterReset, &QPushButton::clicked, this,
            &ZorvaMessageDialog::slotBtnFilterResetClicked);
    connect(m_btnUnreadMessage, &QPushButton::clicked, this,
            &ZorvaMessageDialog::slotBtnTabClicked);
    connect(m_btnAllMessage, &QPushButton::clicked, this, &ZorvaMessageDialog::slotBtnTabClicked);
    connect(m_btnMsgSubscribe, &QPushButton::clicked, this,
            &ZorvaMessageDialog::slotBtnMsgSubscribeClicked);
    // The slot is handed response ids of many kinds and picks out the broadcasts by the id's
    // prefix.
    ZorvaAppGlobals::instance()->connectResponseSlot(
        0, this, SLOT(slotBroadcastEventHandler(int, int, int, long long)));
    connect(ZorvaAppGlobals::instance()->deviceManager(),
            &ZorvaDeviceManager::signalLoadProjectStop, this,
            &ZorvaMessageDialog::slotLoadProjectStop);
    connect(m_projectTreeWidget, &ZorvaProjectTreeWidget::signalProjectClicked, this,
            &ZorvaMessageDialog::slotProjectClicked);

    // initSystemFilter comes last because it ends by filling both combo boxes and enabling the
    // filter button.
    initAlarmNameMaps();
    initMessageListView();
    initSystemFilter();
}

ZorvaMessageDialog::~ZorvaMessageDialog() {
    // QDialog's destructor hides the window, and the search field losing its focus then would
    // call a slot of this part of the object, already gone.
    disconnect(m_searchLineEdit, nullptr, this, nullptr);
    // A follow-up dialog still set is one whose modal run has not returned.
    delete m_recordDialog;
    m_recordDialog = nullptr;
    delete m_detailDialog;
    m_detailDialog = nullptr;
    // Deleting a QObject takes it out of its parent's list of children, so the tree view does not
    // delete the delegate or the model a second time when it goes.
    delete m_delegate;
    m_delegate = nullptr;
    delete m_model;
    m_model = nullptr;
}

// Lays out a grid: the top bar across both columns, the project tree on the left, and on the right
// the operation row, the filter panel, the list and the pager, from top to bottom. The numbers
// depend on each other: a 40 px bar over a 680 px left column makes 720, and 960 less the 196 of
// that column gives kListWidth, 764.
void ZorvaMessageDialog::setupForm() {
    setObjectName(QStringLiteral("ZorvaMessageDialog"));
    setWindowTitle(QStringLiteral("Dialog"));
    resize(960, 720);
    setMinimumSize(960, 720);

    auto* grid = new QGridLayout(this);
    grid->setSpacing(0);
    grid->setContentsMargins(0, 0, 0, 0);

    m_topWidget = new QWidget(this);
    m_topWidget->setObjectName(QStringLiteral("topWidget"));
    m_topWidget->setStyleSheet(QStringLiteral(
        "QWidget#topWidget { background: #F5F5F5; border-bottom: 1px solid #CCCCCC; }"));
    auto* top = new QHBoxLayout(m_topWidget);
    top->setSpacing(0);
    top->setContentsMargins(0, 0, 0, 0);
    m_btnUnreadMessage = new KXBadgeButton(m_topWidget);
    m_btnUnreadMessage->setObjectName(QStringLiteral("btnUnreadMessage"));
    m_btnUnreadMessage->setText(QStringLiteral("未读消息"));
    m_btnUnreadMessage->setFixedSize(104, 40);
    m_btnUnreadMessage->setCheckable(true);
    // The unread tab is the one that starts checked, so the first refresh asks for unread messages
    // only.
    m_btnUnreadMessage->setChecked(true);
    // Auto-exclusive buttons exclude each other when they share a parent. Both tabs sit in
    // m_topWidget, so checking one unchecks the other, and refreshMessageList needs to look at
    // this button alone.
    m_btnUnreadMessage->setAutoExclusive(true);
    m_btnUnreadMessage->setAutoDefault(false);
    m_btnUnreadMessage->setCursor(Qt::PointingHandCursor);
    const QString tabStyle = QStringLiteral(
        "QPushButton { color: #666666; background: #F5F5F5; border: none; border-bottom: 1px "
        "solid #CCCCCC; } QPushButton:checked { color: #333333; background: #FFFFFF; border: "
        "none; }");
    m_btnUnreadMessage->setStyleSheet(tabStyle);
    m_btnAllMessage = makeButton(m_topWidget, "btnAllMessage", QStringLiteral("全部消息"), 104, 40);
    m_btnAllMessage->setCheckable(true);
    m_btnAllMessage->setAutoExclusive(true);
    m_btnAllMessage->setStyleSheet(QStringLiteral(
        "QPushButton { color: #666666; background: #F5F5F5; border: none; border-bottom: 1px "
        "solid #CCCCCC; border-left: 1px solid #CCCCCC; } QPushButton:checked { color: #333333; "
        "background: #FFFFFF; border: none; border-left: 1px solid #CCCCCC; border-right: 1px "
        "solid #CCCCCC; }"));
    m_btnMsgSubscribe = makeButton(m_topWidget, "btnMsgSubscribe", QString(), 16, 16);
    m_btnMsgSubscribe->setStyleSheet(QStringLiteral(
        "QPushButton { border-image: url(:/ZorvaUtility/Resources/Msg/subscribe_normal.png); } "
        "QPushButton:hover, QPushButton:pressed { border-image: "
        "url(:/ZorvaUtility/Resources/Msg/subscribe_hover.png); } QPushButton:disabled { "
        "border-image: url(:/ZorvaUtility/Resources/Msg/subscribe_disable.png); }"));
    m_btnExit = makeButton(m_topWidget, "btnExit", QString(), 16, 16);
    m_btnExit->setStyleSheet(QStringLiteral(
        "QPushButton { border-image: url(:/ZorvaUtility/Resources/Common/Close_nor.png); } "
        "QPushButton:hover, QPushButton:pressed { border-image: "
        "url(:/ZorvaUtility/Resources/Common/Close_act.png); } QPushButton:disabled { "
        "border-image: url(:/ZorvaUtility/Resources/Common/Close_dis.png); }"));
    top->addWidget(m_btnUnreadMessage);
    top->addWidget(m_btnAllMessage);
    top->addItem(new QSpacerItem(61, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    top->addWidget(m_btnMsgSubscribe);
    top->addItem(new QSpacerItem(8, 20, QSizePolicy::Fixed, QSizePolicy::Minimum));
    top->addWidget(m_btnExit);
    top->addItem(new QSpacerItem(16, 20, QSizePolicy::Fixed, QSizePolicy::Minimum));
    grid->addWidget(m_topWidget, 0, 0, 1, 2);

    m_leftWidget = new QWidget(this);
    m_leftWidget->setObjectName(QStringLiteral("leftWidget"));
    m_leftWidget->setFixedSize(196, 680);
    auto* left = new QVBoxLayout(m_leftWidget);
    left->setSpacing(0);
    left->setContentsMargins(16, 16, 0, 16);
    m_projectTreeWidget = new ZorvaProjectTreeWidget(m_leftWidget);
    m_projectTreeWidget->setObjectName(QStringLiteral("projectTreeWidget"));
    m_projectTreeWidget->setStyleSheet(QStringLiteral("QWidget\n{\nbackground: #F5F5F5;\n}"));
    left->addWidget(m_projectTreeWidget);
    grid->addWidget(m_leftWidget, 1, 0);

    m_rightWidget = new QWidget(this);
    m_rightWidget->setObjectName(QStringLiteral("rightWidget"));
    auto* right = new QVBoxLayout(m_rightWidget);
    right->setSpacing(0);
    right->setContentsMargins(0, 0, 0, 0);

    auto* operation = new QWidget(m_rightWidget);
    operation->setObjectName(QStringLiteral("operationWidget"));
    auto* ops = new QHBoxLayout(operation);
    ops->setSpacing(0);
    ops->setContentsMargins(24, 24, 24, 16);
    const QString opStyle = QStringLiteral(
        "QPushButton { font-size: 13px; color: #333333; background: #FFFFFF; border: 1px solid "
        "#CCCCCC; border-radius: 2px; } QPushButton:hover { color: #1786E6; border-color: "
        "#1786E6; } QPushButton:pressed { color: #1786E6; border-color: #1786E6; background: "
        "#F5F5F5; } QPushButton:disabled { color: #999999; }");
    m_btnMarkAsRead = makeButton(operation, "btnMarkAsRead", QStringLiteral("标为已读"), 84, 32);
    m_btnMarkAsRead->setStyleSheet(opStyle);
    m_btnMarkAllAsRead =
        makeButton(operation, "btnMarkAllAsRead", QStringLiteral("全部标为已读"), 110, 32);
    m_btnMarkAllAsRead->setStyleSheet(opStyle);
    m_searchWidget = new QWidget(operation);
    m_searchWidget->setObjectName(QStringLiteral("searchWidget"));
    m_searchWidget->setFixedSize(200, 32);
    m_searchWidget->setAttribute(Qt::WA_StyledBackground);
    m_searchWidget->setStyleSheet(QStringLiteral(
        "QWidget#searchWidget { background: white; border: 1px solid #CCCCCC; border-radius: "
        "2px; } QWidget#searchWidget:hover { border-color: #1785E6; }"));
    auto* search = new QHBoxLayout(m_searchWidget);
    search->setSpacing(8);
    search->setContentsMargins(8, 0, 8, 0);
    m_btnSearch = makeButton(m_searchWidget, "btnSearch", QString(), 16, 16);
    m_btnSearch->setStyleSheet(QStringLiteral(
        "QPushButton { border-image: url(:/ZorvaUtility/Resources/search_nor.png); } "
        "QPushButton:hover, QPushButton:pressed { border-image: "
        "url(:/ZorvaUtility/Resources/search_hover.png); } QPushButton:disabled { border-image: "
        "url(:/ZorvaUtility/Resources/search_dis.png); }"));
    m_searchLineEdit = new QLineEdit(m_searchWidget);
    m_searchLineEdit->setObjectName(QStringLiteral("searchLineEdit"));
    m_searchLineEdit->setMinimumSize(136, 20);
    m_searchLineEdit->setMaximumSize(16777215, 20);
    m_searchLineEdit->setPlaceholderText(QStringLiteral("搜索"));
    m_searchLineEdit->setMaxLength(32);
    m_searchLineEdit->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    // The built-in clear button would empty the field without a new query. m_btnClearSearch takes
    // its place and refreshes the list as well.
    m_searchLineEdit->setClearButtonEnabled(false);
    m_searchLineEdit->setStyleSheet(
        QStringLiteral("QLineEdit { font-size: 13px; color: #333333; border: none; }"));
    m_btnClearSearch = makeButton(m_searchWidget, "btnClearSearch", QString(), 16, 16);
    m_btnClearSearch->setStyleSheet(
        QStringLiteral("QPushButton { border-image: url(:/ZorvaUtility/Resources/clear.png); }"));
    search->addWidget(m_btnSearch);
    search->addWidget(m_searchLineEdit);
    search->addWidget(m_btnClearSearch);
    m_btnFilter = makeButton(operation, "btnFilter", QStringLiteral("筛选"), 88, 32);
    m_btnFilter->setCheckable(true);
    // A click on the filter button leaves the keyboard focus where it is, so opening the panel
    // does not make the search field lose focus and emit editingFinished.
    m_btnFilter->setFocusPolicy(Qt::NoFocus);
    m_btnFilter->setStyleSheet(QStringLiteral(
        "QPushButton { font-size: 12px; color: #333333; background: transparent; border: none; "
        "} QPushButton:checked { color: #1785E6; }"));
    m_btnFilter->setIcon(QIcon(QStringLiteral(":/ZorvaUtility/Resources/Common/Unfold_nor.png")));
    // With the direction reversed, the unfold icon stands to the right of the text.
    m_btnFilter->setLayoutDirection(Qt::RightToLeft);
    ops->addWidget(m_btnMarkAsRead);
    ops->addItem(new QSpacerItem(8, 20, QSizePolicy::Fixed, QSizePolicy::Minimum));
    ops->addWidget(m_btnMarkAllAsRead);
    ops->addItem(new QSpacerItem(406, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    ops->addWidget(m_searchWidget);
    ops->addItem(new QSpacerItem(16, 20, QSizePolicy::Fixed, QSizePolicy::Minimum));
    ops->addWidget(m_btnFilter);
    right->addWidget(operation);

    m_filterWidget = new QWidget(m_rightWidget);
    m_filterWidget->setObjectName(QStringLiteral("filterWidget"));
    auto* filter = new QHBoxLayout(m_filterWidget);
    filter->setSpacing(0);
    filter->setContentsMargins(24, 0, 24, 0);
    auto* center = new QWidget(m_filterWidget);
    center->setObjectName(QStringLiteral("filterCenterWidget"));
    center->setAttribute(Qt::WA_StyledBackground);
    center->setStyleSheet(QStringLiteral(
        "QWidget#filterCenterWidget { border-top: 1px solid #E6E6E6; } QLabel { font-size: "
        "12px; color: #666666; } QComboBox { font-size: 12px; }"));
    auto* centerLayout = new QVBoxLayout(center);
    centerLayout->setSpacing(0);
    centerLayout->setContentsMargins(0, 0, 0, 0);
    centerLayout->addItem(new QSpacerItem(20, 16, QSizePolicy::Minimum, QSizePolicy::Fixed));
    auto* typeRow = new QWidget(center);
    typeRow->setObjectName(QStringLiteral("typeFilterWidget"));
    auto* typeLayout = new QHBoxLayout(typeRow);
    typeLayout->setSpacing(0);
    typeLayout->setContentsMargins(0, 0, 0, 8);
    m_labelMsgType = makeLabel(typeRow, "labelMsgType", QStringLiteral("消息类型"), 48, 24);
    m_comboBoxMsgType = new KXComboBox(typeRow);
    m_comboBoxMsgType->setObjectName(QStringLiteral("comboBoxMsgType"));
    m_comboBoxMsgType->setFixedSize(200, 24);
    m_comboBoxMsgType->setEditable(false);
    m_comboBoxMsgType->setFocusPolicy(Qt::NoFocus);
    m_labelMsgSystem = makeLabel(typeRow, "labelMsgSystem", QStringLiteral("所属系统"), 48, 24);
    m_comboBoxMsgSystem = new KXComboBox(typeRow);
    m_comboBoxMsgSystem->setObjectName(QStringLiteral("comboBoxMsgSystem"));
    m_comboBoxMsgSystem->setFixedSize(200, 24);
    m_comboBoxMsgSystem->setEditable(false);
    m_comboBoxMsgSystem->setFocusPolicy(Qt::NoFocus);
    const QString smallStyle = QStringLiteral(
        "QPushButton { font-size: 12px; color: #333333; background: #FFFFFF; border: 1px solid "
        "#CCCCCC; border-radius: 2px; } QPushButton:hover { color: #1786E6; border-color: "
        "#1786E6; }");
    m_btnConfirmFilter = makeButton(typeRow, "btnConfirmFilter", QStringLiteral("筛选"), 72, 24);
    m_btnConfirmFilter->setStyleSheet(smallStyle);
    m_btnFilterReset = makeButton(typeRow, "btnFilterReset", QStringLiteral("重置"), 72, 24);
    m_btnFilterReset->setStyleSheet(smallStyle);
    typeLayout->addWidget(m_labelMsgType);
    typeLayout->addWidget(m_comboBoxMsgType);
    typeLayout->addWidget(m_labelMsgSystem);
    typeLayout->addWidget(m_comboBoxMsgSystem);
    typeLayout->addItem(new QSpacerItem(304, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    typeLayout->addWidget(m_btnConfirmFilter);
    typeLayout->addWidget(m_btnFilterReset);
    centerLayout->addWidget(typeRow);
    auto* timeRow = new QWidget(center);
    timeRow->setObjectName(QStringLiteral("timeFilterWidget"));
    auto* timeLayout = new QHBoxLayout(timeRow);
    timeLayout->setSpacing(0);
    timeLayout->setContentsMargins(0, 0, 0, 0);
    m_labelAlarmTime = makeLabel(timeRow, "labelAlarmTime", QStringLiteral("报警时间"), 48, 24);
    m_dateEditStartTime = new KXDateEdit(timeRow);
    m_dateEditStartTime->setObjectName(QStringLiteral("dateEditStartTime"));
    m_dateEditStartTime->setFixedSize(200, 24);
    auto* dash = new QFrame(timeRow);
    dash->setObjectName(QStringLiteral("line"));
    dash->setFrameShape(QFrame::HLine);
    dash->setFixedWidth(8);
    m_dateEditEndTime = new KXDateEdit(timeRow);
    m_dateEditEndTime->setObjectName(QStringLiteral("dateEditEndTime"));
    m_dateEditEndTime->setFixedSize(200, 24);
    // Hidden by the constructor; refreshMessageList shows it when the end date lies before the
    // start date, and eventFilter hides it again.
    m_labelAlertInfo =
        makeLabel(timeRow, "labelAlertInfo", QStringLiteral("结束日期不能早于开始日期"), 160, 24);
    m_labelAlertInfo->setAlignment(Qt::AlignCenter);
    m_labelAlertInfo->setStyleSheet(QStringLiteral(
        "QLabel { font-size: 12px; color: #EB5E54; background: #FAECEB; border-radius: 2px; }"));
    timeLayout->addWidget(m_labelAlarmTime);
    timeLayout->addWidget(m_dateEditStartTime);
    timeLayout->addWidget(dash);
    timeLayout->addWidget(m_dateEditEndTime);
    timeLayout->addWidget(m_labelAlertInfo);
    timeLayout->addStretch();
    centerLayout->addWidget(timeRow);
    centerLayout->addItem(new QSpacerItem(20, 16, QSizePolicy::Minimum, QSizePolicy::Fixed));
    filter->addWidget(center);
    right->addWidget(m_filterWidget);

    m_messageListWidget = new KXBackgroundTextWidget(m_rightWidget);
    m_messageListWidget->setObjectName(QStringLiteral("messageListWidget"));
    // The tree view is transparent so that it does not cover the hint text of the widget around it
    // when the list is empty. The 40 px for header and items match kRowHeight, from which
    // updateEmptyHint works out the list's height; change them together.
    m_messageListWidget->setStyleSheet(QStringLiteral(
        "QTreeView { background: transparent; } QHeaderView::section { height: 40px; font-size: "
        "12px; color: #666666; background: "
        "#F5F5F5; padding-left: 8px; border: none; } QTreeView::item { height: 40px; color: "
        "#333333; background: transparent; } QTreeView::item:selected { background: "
        "transparent; } "
        "QCheckBox::indicator:unchecked { image: "
        "url(:/ZorvaUtility/Resources/checkbox_uncheck_nor.png); } "
        "QCheckBox::indicator:unchecked:hover { image: "
        "url(:/ZorvaUtility/Resources/checkbox_uncheck_hover.png); } "
        "QCheckBox::indicator:unchecked:disabled { image: "
        "url(:/ZorvaUtility/Resources/checkbox_uncheck_dis.png); } "
        "QCheckBox::indicator:checked { image: "
        "url(:/ZorvaUtility/Resources/checkbox_check_nor.png); } "
        "QCheckBox::indicator:checked:hover { image: "
        "url(:/ZorvaUtility/Resources/checkbox_check_hover.png); } "
        "QCheckBox::indicator:checked:disabled { image: "
        "url(:/ZorvaUtility/Resources/checkbox_check_dis.png); } "
        "QCheckBox::indicator:indeterminate { image: "
        "url(:/ZorvaUtility/Resources/checkbox_halfcheck_nor.png); }"));
    auto* listLayout = new QHBoxLayout(m_messageListWidget);
    listLayout->setSpacing(0);
    listLayout->setContentsMargins(24, 0, 24, 0);
    m_messageTreeView = new QTreeView(m_messageListWidget);
    m_messageTreeView->setObjectName(QStringLiteral("messageTreeView"));
    m_messageTreeView->setFrameShape(QFrame::NoFrame);
    m_messageTreeView->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_messageTreeView->setAutoScroll(false);
    m_messageTreeView->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_messageTreeView->setDropIndicatorShown(false);
    m_messageTreeView->setRootIsDecorated(false);
    // Mouse moves reach the view with no button pressed, which hover effects in the cells depend
    // on.
    m_messageTreeView->setMouseTracking(true);
    listLayout->addWidget(m_messageTreeView);
    right->addWidget(m_messageListWidget);

    auto* pagerRow = new QHBoxLayout();
    pagerRow->setContentsMargins(24, 0, 24, 0);
    m_pageControl = new KXListPageControlWidget(m_rightWidget);
    m_pageControl->setObjectName(QStringLiteral("listPageControlWidget"));
    m_pageControl->setFixedHeight(40);
    pagerRow->addWidget(m_pageControl);
    right->addLayout(pagerRow);
    // Takes up the spare height, so the pager stays directly under the list while the list's
    // height changes between 80 px for one row and 440 px for ten or more.
    right->addItem(new QSpacerItem(20, 236, QSizePolicy::Minimum, QSizePolicy::Expanding));
    grid->addWidget(m_rightWidget, 1, 1);
}

// A subtype has a meaning only together with its type: subtype 3 is video occlusion for type 1 but
// a missing disk for the other types. A subtype without an entry gives an empty text.
QString ZorvaMessageDialog::cloudAlarmName(int messageType, int messageSubType) {
    const QMap<int, QString>& table = messageType == 1 ? eventTypeNames() : logTypeNames();
    return table.value(messageSubType);
}

// Fills local maps and then assigns them whole, so entries of an earlier dialog do not linger. The
// texts are those of the language in force at this moment. fillRows looks them up in both
// directions, by number for the rows and by text for the type filter.
void ZorvaMessageDialog::initAlarmNameMaps() {
    QMap<int, QString> events;
    for (const NameEntry& entry : kEventTypeNames) {
        events.insert(entry.type, ZorvaStringConstant::tr(entry.key));
    }
    QMap<int, QString> logs;
    for (const NameEntry& entry : kLogTypeNames) {
        logs.insert(entry.type, ZorvaStringConstant::tr(entry.key));
    }
    eventTypeNames() = events;
    logTypeNames() = logs;
}

// Sets up the model first, with its eight columns, then puts in the custom header with its check
// box and sort arrow. The model lives as long as the dialog: a refresh empties and refills it, and
// the header connections made here stay valid. The delegate is different and comes with each
// refresh.
void ZorvaMessageDialog::initMessageListView() {
    m_headerLabels.clear();
    for (const char* key : kHeaderKeys) {
        // Columns without a key keep an empty label; the empty key is not passed to the
        // translation.
        m_headerLabels << (*key != '\0' ? ZorvaStringConstant::tr(key) : QString());
    }

    m_model = new KXBaseTreeModel(m_messageTreeView);
    m_messageTreeView->setModel(m_model);
    m_model->setColumnCount(m_headerLabels.size());

    m_header = new KXHeaderView(0, Qt::Horizontal, m_messageTreeView);
    m_header->setCheckBoxLeft(0);
    m_header->setVisible(true);
    m_messageTreeView->setHeader(m_header);
    m_header->setSectionResizeMode(QHeaderView::Fixed);
    m_header->setMinimumSectionSize(25);
    m_messageTreeView->setRootIsDecorated(false);
    m_messageTreeView->setHeaderHidden(false);
    // The alarm time is the one sortable column, which is why slotSortList can ignore the column
    // it is given.
    m_header->setSortColumns({5});
    for (int column = 0; column < m_headerLabels.size(); ++column) {
        m_model->setHeaderData(column, Qt::Horizontal, m_headerLabels.at(column), Qt::DisplayRole);
    }
    connect(m_header, &KXHeaderView::signalSortClicked, this, &ZorvaMessageDialog::slotSortList);
    connect(m_header, &KXHeaderView::signalStateChanged, this,
            &ZorvaMessageDialog::slotHeaderStateChanged);
    // Carries changes the other way: when ticks in the rows alter the overall state, the model
    // tells the header's check box what to show.
    connect(m_model, &KXBaseTreeModel::signalHeaderCheckboxChanged, m_header,
            QOverload<int>::of(&KXHeaderView::setCheckEx));
    // Hidden from the user but still needed: its cells carry the project id that
    // slotBtnProjectClick and openRecordOfRow read.
    m_messageTreeView->setColumnHidden(3, true);
    // The visible widths add up to 716, which is kListWidth, 764, less the 24 px margins on both
    // sides of the list. The 160 of hidden column 3 are not part of that sum, so showing the
    // column means taking the space from others.
    setTreeColumnWidths(
        m_messageTreeView, m_model->columnCount(), width(),
        {{0, 40}, {1, 64}, {2, 240}, {3, 160}, {4, 92}, {5, 160}, {6, 40}, {7, 80}});
    m_header->setCheckEx(true);
    m_header->setCheckEx(false);
}

// Has to set the texts before initMessageTypeFilter runs, since that method fills the system combo
// box as well. As with the types, index 0 means no filter, and the text of another entry goes into
// the query as it stands.
void ZorvaMessageDialog::initSystemFilter() {
    m_systemFilterTexts =
        QStringList{ZorvaStringConstant::tr("ZORVAAPP_ALL"),
                    ZorvaStringConstant::tr("MESSAGE_SYSTEM_TYPE_MONITOR"), QStringLiteral("--")};
    initMessageTypeFilter();
}

// Chooses the type list by account kind and restores the remembered choices, so it can be run
// again without losing them.
void ZorvaMessageDialog::initMessageTypeFilter() {
    m_typeFilterTexts.clear();
    if (isCloudMode()) {
        for (const char* key : kCloudTypeKeys) {
            m_typeFilterTexts << ZorvaStringConstant::tr(key);
        }
    } else {
        for (const char* key : kPrivateTypeKeys) {
            m_typeFilterTexts << ZorvaStringConstant::tr(key);
        }
    }
    fillCombo(m_comboBoxMsgType, m_typeFilterTexts, m_currentTypeIndex);
    // Qt::UniqueConnection keeps a repeated run from connecting the slot twice.
    connect(m_comboBoxMsgType, QOverload<int>::of(&QComboBox::activated), this,
            &ZorvaMessageDialog::slotComboBoxMsgTypeActivited, Qt::UniqueConnection);
    fillCombo(m_comboBoxMsgSystem, m_systemFilterTexts, m_currentSystemIndex);
    m_btnFilter->setEnabled(true);
}

// Reads page, dates, tab and search text from the widgets, throws the old rows away and fills in
// the requested page. Ticks go with the old rows, so the callers set the pager's selected count to
// 0 beforehand, except showEvent. Widget values count as soon as they are set: a type picked but
// not yet confirmed already applies to a refresh that comes from elsewhere.
void ZorvaMessageDialog::refreshMessageList() {
    const int page = m_pageControl->currentPage();
    const int pageSize = m_pageControl->itemsPerPage();
    const QDate startDate = m_dateEditStartTime->date();
    const QDate endDate = m_dateEditEndTime->date();
    // Midnight local time, in milliseconds since the epoch; -1 leaves the range open at this end.
    const qint64 startMs =
        startDate.isValid()
            ? QDateTime(startDate, QTime(0, 0, 0), Qt::LocalTime).toSecsSinceEpoch() * 1000
            : -1;
    // The end date counts with its whole day up to 23:59:59. The same date in both fields
    // therefore gives a range of 86399 seconds, or 86399000 ms, on a day without a clock change.
    const qint64 endMs =
        endDate.isValid()
            ? QDateTime(endDate, QTime(23, 59, 59), Qt::LocalTime).toSecsSinceEpoch() * 1000
            : -1;
    // Compared only when both ends are set, since -1 would otherwise look like an early end.
    // Leaving here, before anything is cleared, keeps the previous rows, badge and page count on
    // screen next to the warning.
    if (startMs >= 0 && endMs >= 0 && endMs < startMs) {
        m_labelAlertInfo->show();
        return;
    }
    const bool unreadOnly = m_btnUnreadMessage->isChecked();
    const QString search = m_searchLineEdit->text();

    m_model->clear();
    // New rows start unticked, so the header's box has to as well.
    m_header->setCheckEx(false);

    // A refresh can come (through a broadcast) while a slot of the old delegate's signal still
    // runs a modal dialog further up the stack, so the old one goes once control is back in
    // the event loop.
    if (m_delegate != nullptr) {
        m_delegate->deleteLater();
    }
    // setItemDelegate does not take ownership, so replacing the delegate does not free the old
    // one; that is what the deleteLater above is for. The signals connected below carry a row
    // number, valid for the rows as they are until the next refresh.
    m_delegate = new ZorvaMessageListDelegate(m_messageTreeView, m_messageTreeView);
    m_messageTreeView->setItemDelegate(m_delegate);
    connect(m_delegate, &ZorvaMessageListDelegate::signalCheckboxClick, this,
            &ZorvaMessageDialog::slotUpdateCheckState);
    connect(m_delegate, &ZorvaMessageListDelegate::signalBtnProjectClick, this,
            &ZorvaMessageDialog::slotBtnProjectClick);
    connect(m_delegate, &ZorvaMessageListDelegate::signalBtnDetailedInfoClick, this,
            &ZorvaMessageDialog::slotBtnDetailedInfoClick);
    connect(m_delegate, &ZorvaMessageListDelegate::signalBtnCheckRecordClick, this,
            &ZorvaMessageDialog::slotBtnCheckRecordClick);

    // The first count is for the unread badge, the second is the number of matching messages for
    // the pager. Both stay 0 when there is no manager, and the dialog then shows an empty list.
    quint64 counts[2] = {0, 0};
    fillRows(page - 1, pageSize, startMs, endMs, unreadOnly, search, counts);

    // Limits the 64-bit count before it is narrowed to int: 250000 unread messages become 100000,
    // where a plain cast could turn a huge count into a negative one. The total below is limited
    // to INT_MAX for the same reason.
    m_btnUnreadMessage->setBadgeNum(static_cast<int>(qMin<quint64>(counts[0], 100000)));
    m_pageControl->setTotalCount(static_cast<int>(qMin<quint64>(counts[1], INT_MAX)));
    updateEmptyHint();
    // Makes the view drop its selection and scroll state and lay itself out from the refilled
    // model.
    m_messageTreeView->reset();
}

// Queries one page and writes it into the emptied model. Cloud and other accounts have different
// message types and queries, but both pass their fields to addCommon, so the roles in the cells
// are the same and the slots need not know the account kind. pageIndex counts from 0 while the
// pager counts from 1, hence the page - 1 in the caller.
void ZorvaMessageDialog::fillRows(int pageIndex, int pageSize, qint64 startMs, qint64 endMs,
                                  bool unreadOnly, const QString& search, quint64 counts[2]) {
    AlertMessageManager* manager = ZorvaAppGetAlertMessageManager(appContext());
    if (manager == nullptr) {
        return;
    }
    const std::string projectId =
        m_projectTreeWidget->getSelectedProjectID().toUtf8().toStdString();
    const std::string searchText = search.toUtf8().toStdString();
    // Index 0 is the "all" entry. Its text must not reach the query as a condition, so it is
    // replaced by an empty one.
    const QString typeText =
        m_comboBoxMsgType->currentIndex() != 0 ? m_comboBoxMsgType->currentText() : QString();
    const QString systemText =
        m_comboBoxMsgSystem->currentIndex() != 0 ? m_comboBoxMsgSystem->currentText() : QString();
    // A sort type of 1 means oldest first; any other value gives newest first.
    const bool ascending = m_sortType == 1;
    uint64_t managerCounts[2] = {0, 0};
    const QString read = ZorvaStringConstant::tr("MESSAGE_READ");
    const QString unread = ZorvaStringConstant::tr("MESSAGE_UNREAD");
    // Lays down where later code finds a row's data. kRoleActive depends on the column: in column
    // 0 it means the message is still unread, in column 7 that it has a recording.
    // collectCheckedMessages relies on the first and updatePrevNextRows on the second.
    auto addCommon = [&](int row, qint64 id, bool isRead, const QString& source,
                         const QString& alarm, const QString& sourceId, const QString& kind,
                         const QString& project, const QString& system, qint64 timeMs,
                         bool hasRecord, bool videoMark) {
        m_model->setCellData(row, 0, Roles::kRoleMessageId, id);
        m_model->setCellData(row, 0, Roles::kRoleActive, !isRead);
        m_model->setCellText(row, 1, isRead ? read : unread);
        m_model->setCellAlignment(row, 1, kAlignLeftCentred);
        m_model->setCellData(row, 1, Roles::kRoleReadMark, isRead);
        m_model->setCellData(row, 2, Roles::kRoleSourceName, source);
        m_model->setCellData(row, 2, Roles::kRoleAlarmName, alarm);
        m_model->setCellData(row, 2, Roles::kRoleSourceId, sourceId);
        m_model->setCellData(row, 2, Roles::kRoleSourceKind, kind);
        m_model->setCellData(row, 3, Roles::kRoleProjectId, project);
        m_model->setCellText(row, 4, system);
        m_model->setCellAlignment(row, 4, kAlignLeftCentred);
        // Message times are in milliseconds. The integer division drops the fraction, so
        // 1700000000999 becomes 1700000000, and the same seconds are shown as text and handed to
        // the recording dialog.
        const qint64 seconds = timeMs / 1000;
        m_model->setCellText(row, 5, alarmTimeText(seconds));
        m_model->setCellAlignment(row, 5, kAlignLeftCentred);
        m_model->setCellData(row, 5, Roles::kRoleAlarmSeconds, seconds);
        // Details can be opened for every row, with or without a recording.
        m_model->setCellData(row, 6, Roles::kRoleActive, true);
        m_model->setCellData(row, 7, Roles::kRoleActive, hasRecord);
        m_model->setCellData(row, 7, Roles::kRoleVideoMark, videoMark);
    };

    if (isCloudMode()) {
        // The pair -1, -1 means no type condition. A picked text is looked up backwards in the
        // name tables, events first: the text for a full disk is no event name but stands under 4
        // in the log table, so the query gets category 2 and subtype 4. This works because combo
        // box and tables are translated from the same keys.
        int32_t category = -1;
        int32_t subType = -1;
        if (m_comboBoxMsgType->currentIndex() != 0) {
            const QList<int> events = eventTypeNames().keys(typeText);
            const QList<int> logs = logTypeNames().keys(typeText);
            if (!events.isEmpty()) {
                category = 1;
                subType = events.first();
            } else if (!logs.isEmpty()) {
                category = 2;
                subType = logs.first();
            }
        }
        std::vector<AlertMessagePB> page;
        manager->getPBMessagePage(page, managerCounts, projectId, pageIndex, pageSize, ascending,
                                  startMs, endMs, category, subType, unreadOnly, searchText);
        const QString monitor = ZorvaStringConstant::tr("MESSAGE_SYSTEM_TYPE_MONITOR");
        int row = 0;
        for (const AlertMessagePB& message : page) {
            // Only type 1 messages, the events, count as having a recording. Device logs leave
            // column 7 inactive, and the previous and next buttons pass over them.
            addCommon(row, message.LogId, message.HasReadMark,
                      QString::fromStdString(message.DeviceName),
                      cloudAlarmName(message.MessageType, message.MessageSubType),
                      QString::fromStdString(message.DeviceId),
                      QString::fromStdString(message.DeviceType),
                      QString::fromStdString(message.ProjectId), monitor, message.LogTime,
                      message.MessageType == 1, message.HasVideoMark);
            ++row;
        }
    } else {
        std::vector<AlertMessage> page;
        // This query takes the type and system as the texts shown in the combo boxes, with an
        // empty text for no condition, where the cloud query takes numbers.
        manager->getMessagePage(page, managerCounts, projectId, pageIndex, pageSize, ascending,
                                startMs, endMs, typeText.toUtf8().toStdString(),
                                systemText.toUtf8().toStdString(), unreadOnly, searchText);
        // Decides which rows have a recording: the message's source type must equal this
        // translated text exactly.
        const QString videoPoint = ZorvaStringConstant::tr("MESSAGE_VIDEO_POINT_ALARM");
        int row = 0;
        for (const AlertMessage& message : page) {
            addCommon(row, message.MessageId, message.HasReadMark,
                      QString::fromStdString(message.AlarmObjectName),
                      QString::fromStdString(message.AlarmName),
                      QString::fromStdString(message.AlarmSourceId),
                      QString::fromStdString(message.TriggerSourceType),
                      QString::fromStdString(message.ProjectId),
                      QString::fromStdString(message.SystemType), message.MessageTime,
                      QString::fromStdString(message.AlarmSourceType) == videoPoint,
                      message.HasVideoMark);
            ++row;
        }
    }
    // uint64_t and quint64 are different types on some platforms, so the manager fills an array of
    // its own type and the values are copied over.
    counts[0] = managerCounts[0];
    counts[1] = managerCounts[1];
}

// Fits the list's height to its rows and picks the hint for an empty one. Has to run after the
// rows are filled in, since it goes by the model's row count.
void ZorvaMessageDialog::updateEmptyHint() {
    const int rows = m_model->rowCount();
    if (rows > 0) {
        m_hintText.clear();
        m_messageListWidget->setTextVisible(false);
        // Header plus rows: 3 rows give 40 + 3 * 40 = 160 px, 9 rows give 400, and from 10 on the
        // height stays at 440.
        m_messageListWidget->setFixedHeight(rows < kMaxShownRows ? kRowHeight + kRowHeight * rows
                                                                 : 440);
    } else {
        m_messageListWidget->setFixedHeight(kEmptyListHeight);
        // Tested before the tab, because an active search, type, system or date condition explains
        // the empty list better than a lack of messages. The selected project is not counted as a
        // filter here.
        const bool filtered =
            !m_searchLineEdit->text().isEmpty() || m_comboBoxMsgType->currentIndex() != 0 ||
            m_comboBoxMsgSystem->currentIndex() != 0 || m_dateEditStartTime->date().isValid() ||
            m_dateEditEndTime->date().isValid();
        const char* key = filtered                          ? "MESSAGE_LIST_NO_RESULT"
                          : m_btnUnreadMessage->isChecked() ? "MESSAGE_LIST_NO_UNREAD_LOG"
                                                            : "MESSAGE_LIST_NO_LOG";
        m_hintText = ZorvaStringConstant::tr(key);
        m_messageListWidget->setText(m_hintText);
        m_messageListWidget->setTextVisible(true);
    }
    m_messageListWidget->setFixedWidth(kListWidth);
    m_messageListWidget->adjustSize();
}

// For changes that alter which messages match or how they are ordered. The old page number has no
// meaning for the new result: page 5 may not exist once a filter leaves 12 messages. The ticked
// count goes to 0 because the refresh rebuilds the rows unticked.
void ZorvaMessageDialog::goToFirstPage() {
    m_pageControl->setSelectedCount(0);
    m_pageControl->setCurrentPage(1);
    refreshMessageList();
}

void ZorvaMessageDialog::slotBtnExitClicked() {
    done(1);
}

void ZorvaMessageDialog::slotSearchTextConfirmed() {
    // editingFinished also fires when the field loses the focus; only Return searches.
    if (!m_searchLineEdit->hasFocus()) {
        return;
    }
    // The clear button is offered once there is a search to clear. Return in an empty field hides
    // it and brings back the unfiltered list.
    m_btnClearSearch->setVisible(!m_searchLineEdit->text().isEmpty());
    goToFirstPage();
}

// QLineEdit::clear does not emit editingFinished, so the refresh has to be started here.
void ZorvaMessageDialog::slotBtnClearSearchClicked() {
    m_searchLineEdit->clear();
    goToFirstPage();
}

// Folding the panel away changes its visibility and nothing else: conditions set in it stay in
// force, since refreshMessageList reads the widgets whether they are shown or not.
void ZorvaMessageDialog::slotBtnFilterToggled(bool bChecked) {
    m_filterWidget->setVisible(bChecked);
}

// Moves the mark but starts no query; the confirm button does that. activated also fires when the
// current entry is picked again, and the test for an equal index ends that case early.
void ZorvaMessageDialog::slotComboBoxMsgTypeActivited(int iIndex) {
    if (iIndex == m_currentTypeIndex) {
        return;
    }
    markChosen(m_comboBoxMsgType, iIndex, m_currentTypeIndex);
    m_currentTypeIndex = iIndex;
}

// Works as the type slot does, for the system filter.
void ZorvaMessageDialog::slotComboBoxMsgSystemActivited(int iIndex) {
    if (iIndex == m_currentSystemIndex) {
        return;
    }
    markChosen(m_comboBoxMsgSystem, iIndex, m_currentSystemIndex);
    m_currentSystemIndex = iIndex;
}

// The pager already holds the new page when this runs, so the page must not be set back as
// goToFirstPage would do.
void ZorvaMessageDialog::slotSwitchPageIndex() {
    m_pageControl->setSelectedCount(0);
    refreshMessageList();
}

// Another page size moves the page borders: message 45 is on page 3 with 20 to a page but on page
// 1 with 50. Starting over at page 1 avoids a page beyond the end.
void ZorvaMessageDialog::slotSwitchNumPerpage() {
    goToFirstPage();
}

void ZorvaMessageDialog::slotBtnConfirmFilterClicked() {
    goToFirstPage();
}

// Clears the conditions of the filter panel and queries once at the end. The search text, the tab,
// the sort order and the selected project are left as they are.
void ZorvaMessageDialog::slotBtnFilterResetClicked() {
    if (m_comboBoxMsgType->currentIndex() != 0) {
        m_comboBoxMsgType->setCurrentIndex(0);
        // setCurrentIndex emits no activated signal, so the mark and the remembered index are
        // brought into line by hand. Otherwise the old entry would stay marked, and picking it
        // again would be taken for no change.
        markChosen(m_comboBoxMsgType, 0, m_currentTypeIndex);
        m_currentTypeIndex = 0;
    }
    if (m_comboBoxMsgSystem->currentIndex() != 0) {
        m_comboBoxMsgSystem->setCurrentIndex(0);
        markChosen(m_comboBoxMsgSystem, 0, m_currentSystemIndex);
        m_currentSystemIndex = 0;
    }
    m_dateEditStartTime->clear();
    m_dateEditEndTime->clear();
    goToFirstPage();
}

// Serves both tabs. A button's checked state has changed by the time clicked is emitted, so the
// refresh already sees the new tab.
void ZorvaMessageDialog::slotBtnTabClicked() {
    goToFirstPage();
}

// The direction is kept in a member because refreshes from other causes have to keep the order
// too.
void ZorvaMessageDialog::slotSortList(int iClickColumnIndex, int iSortType) {
    Q_UNUSED(iClickColumnIndex);
    m_sortType = iSortType;
    goToFirstPage();
}

// The arguments are not needed: fillRows asks the tree for its selected project, so the tree's
// selection has to be up to date when this signal is emitted.
void ZorvaMessageDialog::slotProjectClicked(QString projectId, QString projectName,
                                            QString projectPath) {
    Q_UNUSED(projectId);
    Q_UNUSED(projectName);
    Q_UNUSED(projectPath);
    goToFirstPage();
}

// Rebuilds the map from row to message id from the model and returns its size. With rows 0, 2 and
// 5 ticked and row 2 already read, the map holds rows 0 and 5 and the result is 2. Callers use it
// for the count as well as for the map, so calling it has an effect even where the result is
// dropped.
int ZorvaMessageDialog::collectCheckedMessages() {
    m_checkedMessages.clear();
    const int rows = m_model->rowCount();
    for (int row = 0; row < rows; ++row) {
        // A checked row whose message is read already does not count.
        if (m_model->cellData(row, 0, Roles::kRoleChecked).toBool() &&
            m_model->cellData(row, 0, Roles::kRoleActive).toBool()) {
            m_checkedMessages.insert(row,
                                     m_model->cellData(row, 0, Roles::kRoleMessageId).toLongLong());
        }
    }
    return m_checkedMessages.size();
}

// Announces the change for the whole check column in one signal. An empty model is left out
// because rows - 1 would be -1, which makes no valid index.
void ZorvaMessageDialog::repaintCheckColumn() {
    const int rows = m_model->rowCount();
    if (rows > 0) {
        emit m_model->dataChanged(m_model->index(0, 0), m_model->index(rows - 1, 0));
    }
}

// Repaints the one cell and counts anew. Ticking a message that is already read does not raise the
// count, as collectCheckedMessages leaves it out.
void ZorvaMessageDialog::slotUpdateCheckState(int iIndex) {
    const QModelIndex cell = m_model->index(iIndex, 0);
    emit m_model->dataChanged(cell, cell);
    m_pageControl->setSelectedCount(collectCheckedMessages());
}

void ZorvaMessageDialog::slotHeaderStateChanged(bool bChecked) {
    m_model->setAllRowsChecked(bChecked);
    repaintCheckColumn();
    // Runs for unticking too, since the map has to be emptied along with the rows' ticks.
    const int checked = collectCheckedMessages();
    m_pageControl->setSelectedCount(bChecked ? checked : 0);
}

// Submits the ids of the ticked unread messages and remembers the request. The rows stay unchanged
// until slotSetLogReadWithIDs gets the answer, so a refused request needs nothing undone.
void ZorvaMessageDialog::slotBtnMarkAsReadClicked() {
    if (collectCheckedMessages() == 0) {
        showWarningToast(ZorvaStringConstant::tr("MESSAGE_LIST_SELECT_LOG_HINT"));
        return;
    }
    // The map's values come in ascending row order.
    const QList<qint64> ids = m_checkedMessages.values();
    const std::vector<int64_t> idList(ids.begin(), ids.end());
    const std::string projectId =
        m_projectTreeWidget->getSelectedProjectID().toUtf8().toStdString();
    AlertMessageManager* manager = ZorvaAppGetAlertMessageManager(appContext());
    uint32_t id = 0;
    // Starts as a failure, so a missing manager takes the same way out as a refused submit.
    int submit = -1;
    if (manager != nullptr) {
        // Connected before the request goes out, so that a quick answer finds the slot in place.
        ZorvaAppGlobals::instance()->connectResponseSlot(
            0, this, SLOT(slotSetLogReadWithIDs(int, int, int, long long)));
        submit = isCloudMode() ? manager->requestSetLogRead(&id, projectId, std::string(), idList)
                               : manager->requestMarkMessagesRead(&id, projectId, idList);
    }
    if (submit != 0) {
        // Nothing went out, so no answer will come.
        m_markReadRequestId = 0;
        m_markReadIds.clear();
        showErrorToast(ZorvaStringConstant::tr("MESSAGE_OPERATION_FAILED"));
        return;
    }
    // The stored id is what ties the answer to this request; 0 means that none is pending. The
    // cast is there because response slots receive the id as an int.
    m_markReadRequestId = static_cast<int>(id);
    // A copy of its own, because m_checkedMessages is rebuilt whenever ticks change and may hold
    // other messages by the time the answer comes.
    m_markReadIds = ids;
}

// Handles the answer to the request above. Success is shown by changing the affected rows in
// place, without a query, so in the unread tab the messages just read remain visible until the
// next refresh. Failure reloads the page instead.
void ZorvaMessageDialog::slotSetLogReadWithIDs(int iID, int iParam0, int iParam1,
                                               long long llParam) {
    Q_UNUSED(iParam1);
    Q_UNUSED(llParam);
    // Responses to other requests arrive here too and are passed over. The test for 0 keeps a
    // response with id 0 from matching when nothing is pending.
    if (m_markReadRequestId == 0 || iID != m_markReadRequestId) {
        return;
    }
    m_markReadRequestId = 0;
    const QList<qint64> ids = m_markReadIds;
    m_markReadIds.clear();
    // Here a negative result means failure and zero or more means success, unlike
    // slotSetAllLogAsRead, where any value but 0 is a failure.
    if (iParam0 < 0) {
        showErrorToast(ZorvaStringConstant::tr("MESSAGE_OPERATION_FAILED"));
        m_pageControl->setSelectedCount(0);
        refreshMessageList();
        return;
    }
    // The rows are found by message id: a refresh since the click may have moved the messages
    // to other rows, or off the page.
    const QString read = ZorvaStringConstant::tr("MESSAGE_READ");
    const int rows = m_model->rowCount();
    for (int row = 0; row < rows; ++row) {
        if (!ids.contains(m_model->cellData(row, 0, Roles::kRoleMessageId).toLongLong())) {
            continue;
        }
        // Unticked and no longer active, the row drops out of collectCheckedMessages, so the count
        // below no longer includes it and a second click does not send it again.
        m_model->setCellData(row, 0, Roles::kRoleChecked, false);
        m_model->setCellData(row, 0, Roles::kRoleActive, false);
        m_model->setCellText(row, 1, read);
        m_model->setCellData(row, 1, Roles::kRoleReadMark, true);
        // Only columns 0 and 1 were changed, so only they are announced.
        emit m_model->dataChanged(m_model->index(row, 0), m_model->index(row, 1));
    }
    m_pageControl->setSelectedCount(collectCheckedMessages());
    if (AlertMessageManager* manager = ZorvaAppGetAlertMessageManager(appContext())) {
        // The manager is asked for the count again instead of subtracting the ids, with the same
        // limit as in refreshMessageList.
        m_btnUnreadMessage->setBadgeNum(
            static_cast<int>(qMin<int64_t>(manager->getUnreadMsgCount(false), 100000)));
    }
}

void ZorvaMessageDialog::slotBtnMarkAllAsReadClicked() {
    // Kept in a local variable so that the pointer from constData() stays valid during the call
    // below.
    const QByteArray projectId = m_projectTreeWidget->getSelectedProjectID().toUtf8();
    ZorvaAppGlobals::instance()->connectResponseSlot(
        0, this, SLOT(slotSetAllLogAsRead(int, int, int, long long)));
    // Follows the same pattern as marking single messages, with an id of its own, so both kinds of
    // request can be pending at once.
    uint32_t id = 0;
    const int submit = ZorvaAppAlertMessageReadStatus(appContext(), &id, projectId.constData(), 0);
    if (submit != 0) {
        m_markAllRequestId = 0;
        showErrorToast(ZorvaStringConstant::tr("MESSAGE_OPERATION_FAILED"));
        return;
    }
    m_markAllRequestId = static_cast<int>(id);
}

// Reloads the list whether the request succeeded or not. After a success it goes back to page 1,
// since the unread tab may have no later pages left; after a failure the user stays on the current
// page.
void ZorvaMessageDialog::slotSetAllLogAsRead(int iID, int iParam0, int iParam1, long long llParam) {
    Q_UNUSED(iParam1);
    Q_UNUSED(llParam);
    if (m_markAllRequestId == 0 || iID != m_markAllRequestId) {
        return;
    }
    m_markAllRequestId = 0;
    if (iParam0 != 0) {
        showErrorToast(ZorvaStringConstant::tr("MESSAGE_OPERATION_FAILED"));
    } else {
        m_pageControl->setCurrentPage(1);
    }
    m_pageControl->setSelectedCount(0);
    refreshMessageList();
}

void ZorvaMessageDialog::slotBroadcastEventHandler(int iID, int iParam0, int iParam1,
                                                   long long llParam) {
    Q_UNUSED(iParam0);
    Q_UNUSED(iParam1);
    Q_UNUSED(llParam);
    // Any broadcast of the core may bring new messages; while a recording plays, the rows that
    // its previous and next buttons walk must stay where they are.
    if ((KXWIdGetPrefix(iID) & 0xFF) != 0xFF || m_recordDialog != nullptr) {
        return;
    }
    // The page is kept, so new messages do not throw the user back to the start. Ticks are lost
    // with the old rows, which is why the count is cleared.
    m_pageControl->setSelectedCount(0);
    refreshMessageList();
}

// exec runs an event loop of its own, so broadcasts may refresh the list while the dialog is open.
// That does no harm to the details, which were given their source before and do not come back to
// the row.
void ZorvaMessageDialog::slotBtnDetailedInfoClick(int iIndex) {
    if (m_detailDialog == nullptr) {
        m_detailDialog = new MessageDetailedInfoDialog(this);
        m_detailDialog->setAttribute(Qt::WA_DeleteOnClose);
    }
    // Has to come before exec, because the dialog starts loading its source as soon as it is
    // shown.
    showDetailOfRow(iIndex);
    m_detailDialog->exec();
    // The dialog deleted itself as its run ended.
    m_detailDialog = nullptr;
}

void ZorvaMessageDialog::showDetailOfRow(int row) {
    if (m_detailDialog == nullptr) {
        return;
    }
    // The id goes whole: cut short it would name another device.
    m_detailDialog->setMessageSource(m_model->cellData(row, 2, Roles::kRoleSourceId).toString(),
                                     m_model->cellData(row, 2, Roles::kRoleSourceKind).toString());
}

// From the moment m_recordDialog is set, slotBroadcastEventHandler stops refreshing, so the row
// numbers stay valid for the whole modal run. The previous and next buttons come back through the
// two slots connected here.
void ZorvaMessageDialog::slotBtnCheckRecordClick(int iIndex) {
    if (m_recordDialog == nullptr) {
        m_recordDialog = new MessageCheckRecordDialog(this);
        m_recordDialog->setAttribute(Qt::WA_DeleteOnClose);
        connect(m_recordDialog, &MessageCheckRecordDialog::signalBtnPrevClicked, this,
                &ZorvaMessageDialog::slotLoadPrevVideo);
        connect(m_recordDialog, &MessageCheckRecordDialog::signalBtnNextClicked, this,
                &ZorvaMessageDialog::slotLoadNextVideo);
    }
    openRecordOfRow(iIndex);
    updatePrevNextRows(iIndex);
    m_recordDialog->exec();
    // Null again lets broadcasts refresh the list. Messages that came in during playback appear
    // with the next refresh.
    m_recordDialog = nullptr;
}

// Gathers what the recording dialog needs from five cells of the row: message id, names and source
// id, project id from the hidden column, time in seconds, and video mark. Used for the first
// recording and for each step to a neighbour.
void ZorvaMessageDialog::openRecordOfRow(int row) {
    if (m_recordDialog == nullptr) {
        return;
    }
    const qint64 messageId = m_model->cellData(row, 0, Roles::kRoleMessageId).toLongLong();
    const QString alarmName = m_model->cellData(row, 2, Roles::kRoleAlarmName).toString();
    const QString sourceName = m_model->cellData(row, 2, Roles::kRoleSourceName).toString();
    const qint64 alarmSeconds = m_model->cellData(row, 5, Roles::kRoleAlarmSeconds).toLongLong();
    // This is the video mark, not the active flag of the same column, by which updatePrevNextRows
    // finds rows with a recording.
    const bool hasVideo = m_model->cellData(row, 7, Roles::kRoleVideoMark).toBool();
    // Both ids go whole: cut short they would name another device or project.
    const QString sourceId = m_model->cellData(row, 2, Roles::kRoleSourceId).toString();
    const QString projectId = m_model->cellData(row, 3, Roles::kRoleProjectId).toString();
    m_recordDialog->setMessageTitle(sourceName, alarmName);
    m_recordDialog->loadAlarmRecord(alarmSeconds, sourceId, hasVideo, messageId, projectId);
}

// Searches from the row outwards for the nearest recordings and enables the buttons to match. With
// recordings in rows 1, 4 and 7, row 4 gets 1 and 7, while row 7 gets 4 and -1, so its next button
// is disabled. The search stays within the loaded page.
void ZorvaMessageDialog::updatePrevNextRows(int row) {
    auto hasRecording = [this](int r) {
        return m_model->cellData(r, 7, Roles::kRoleActive).toBool();
    };
    m_prevRecordRow = -1;
    for (int r = row - 1; r >= 0; --r) {
        if (hasRecording(r)) {
            m_prevRecordRow = r;
            break;
        }
    }
    m_nextRecordRow = -1;
    const int rows = m_model->rowCount();
    for (int r = row + 1; r < rows; ++r) {
        if (hasRecording(r)) {
            m_nextRecordRow = r;
            break;
        }
    }
    if (m_recordDialog != nullptr) {
        m_recordDialog->setPrevNextEnabled(m_prevRecordRow >= 0, m_nextRecordRow >= 0);
    }
}

void ZorvaMessageDialog::slotLoadPrevVideo() {
    if (m_prevRecordRow < 0) {
        return;
    }
    // Read before the calls below, because updatePrevNextRows overwrites the member with the
    // neighbour of the new row.
    const int row = m_prevRecordRow;
    openRecordOfRow(row);
    updatePrevNextRows(row);
}

// The counterpart of slotLoadPrevVideo. The neighbours are worked out again after loading, so
// repeated clicks walk on through the page.
void ZorvaMessageDialog::slotLoadNextVideo() {
    if (m_nextRecordRow < 0) {
        return;
    }
    const int row = m_nextRecordRow;
    openRecordOfRow(row);
    updatePrevNextRows(row);
}

void ZorvaMessageDialog::slotBtnMsgSubscribeClicked() {
    ZorvaMessageSubscribeDialog dialog(this);
    dialog.exec();
}

// The id is read and the signal sent while the dialog is still running; closing it comes last, so
// that the receiver can switch pages first.
void ZorvaMessageDialog::slotBtnProjectClick(int iIndex) {
    const QString projectId = m_model->cellData(iIndex, 3, Roles::kRoleProjectId).toString();
    emit signalJumpToConfigurePage(projectId);
    done(1);
}

// The device manager is shared and may report project loads that this dialog did not start. The
// flag set in showEvent limits the error message to the dialog's own load and to one report for
// each.
void ZorvaMessageDialog::slotLoadProjectStop(bool bSuccess) {
    if (!m_projectLoadPending) {
        return;
    }
    m_projectLoadPending = false;
    // The project tree shows no load error of its own: a tree left short or empty would look
    // like a server without projects.
    if (!bSuccess) {
        showErrorToast(ZorvaStringConstant::tr("MESSAGE_OPERATION_FAILED"));
    }
}

// Takes the date warning away as soon as the mouse goes to one of the fields to correct it. The
// event is passed on to the base class, so the fields still react to it as usual.
bool ZorvaMessageDialog::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::Enter &&
        (watched == m_dateEditStartTime || watched == m_dateEditEndTime)) {
        m_labelAlertInfo->hide();
    }
    return KXBaseDialog::eventFilter(watched, event);
}

// A frameless window has no title bar to drag, so a press on the dialog's own area starts the
// move.
void ZorvaMessageDialog::mousePressEvent(QMouseEvent* event) {
    startNativeWindowMove(this, nullptr, event, winId());
}

// Calls QDialog directly and so goes past KXBaseDialog's handling of a resize.
void ZorvaMessageDialog::resizeEvent(QResizeEvent* event) {
    QDialog::resizeEvent(event);
}

// Runs on each show, so a dialog that is shown again gets current messages and projects. The
// refresh does not wait for the project list: it uses the project that the tree has selected at
// this moment.
void ZorvaMessageDialog::showEvent(QShowEvent* event) {
    setFixedSize(960, 720);
    adjustSize();
    KXBaseDialog::showEvent(event);
    // Set first: a refused submit ends the load before the call returns.
    m_projectLoadPending = true;
    ZorvaAppGlobals::instance()->deviceManager()->loadProjectList();
    m_projectTreeWidget->loadCurrentProjectPath();
    refreshMessageList();
}
