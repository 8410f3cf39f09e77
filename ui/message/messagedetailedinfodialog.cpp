// Core headers first: Qt's keyword macros must not reach the comm engine's fields.
#include "core/app/zorvaapp.h"
#include "core/store/zorvadevicelistcontext.h"
#include "records/ipcdevice.h"

#include "ui/message/messagedetailedinfodialog.h"
#include "ui/message/messagedialogtitle.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QMovie>
#include <QPushButton>
#include <QSpacerItem>
#include <QStackedWidget>
#include <QVBoxLayout>
#include <cstring>
#include <map>

#include "ui/account/zorvastringconstant.h"
#include "ui/app/zorvaappglobals.h"
#include "ui/kit/kxqteventbus.h"

namespace {

// Shared by every button that makePrimaryButton builds, so a change here shows on both OK and
// retry.
const char kPrimaryButtonStyle[] =
    "QPushButton { font-size: 13px; color: #FFFFFF; background: #1785E6; border: none;"
    " border-radius: 2px; }"
    "QPushButton:hover { background: #1476CC; }"
    "QPushButton:pressed { background: #0F5999; }"
    "QPushButton:disabled { background: rgba(23, 134, 230, 50%); }";
const char kCaptionStyle[] = "font-size: 12px; color: #666666;";
const char kValueStyle[] = "font-size: 12px; color: #333333;";
// Shown in a value label from construction until a load writes real text over it.
const char kPlaceholder[] = "--";

// Ties a source's kind text to the kind value that later picks the request in startLoading and the
// detail page in slotLoadDeviceInfo.
struct KindEntry {
    const char* text;
    int kind;
    const char* titleKey;  // null: the title stays
};
// Kind texts of a message's source; any other text keeps the kind it had.
constexpr KindEntry kKinds[] = {
    {"IPC", MessageDetailedInfoDialog::kCamera, "MESSAGE_VIDEO_POINT_INFO"},
    {"NVR", MessageDetailedInfoDialog::kRecorder, "MESSAGE_MONITOR_DEVICE_INFO"},
    {"SERVER", MessageDetailedInfoDialog::kServer, "MESSAGE_SERVER_INFO"},
    {"DECODER", MessageDetailedInfoDialog::kDecoder, nullptr},
};

// The port is a pointer to member, so one loop can read a different field for each type: a
// "stream-manager" entry makes info.*entry.port read iRtspPort.
struct ServerTypeEntry {
    const char* prefix;
    const char* typeKey;
    const char* portKey;
    int32_t KXWZorvaServerList_s::*port;
};
// Server type prefixes, compared without regard to case, with their texts and special port.
const ServerTypeEntry kServerTypes[] = {
    {"device-access", "DEVICE_ACCESS_SERVER", "DEVICE_ACCESS_PORT",
     &KXWZorvaServerList_s::iLocalServerPort},
    {"stream-manager", "STREAM_MEDIA_SERVER", "STREAM_MEDIA_PORT",
     &KXWZorvaServerList_s::iRtspPort},
    {"message-center", "MESSAGE_MANAGE_CENTER_SERVER", "MESSAGE_MANAGE_REPORT_PORT",
     &KXWZorvaServerList_s::iMsgReportPort},
};

ZorvaAppContext* appContext() {
    return ZorvaAppGlobals::instance()->appContext();
}

// Holds every server record that a request may still write into, until that request's result
// has been delivered.
class PendingServerRecords {
public:
    // The constructor connects to the bus, so the first call must come before the request whose
    // answer should release a record.
    static PendingServerRecords& instance() {
        // Never destroyed: the bus it listens to outlives every static of this file.
        static PendingServerRecords* keeper = new PendingServerRecords;
        return *keeper;
    }
    // Adds a second owner beside the dialog's m_serverInfo. If the dialog is closed or retried
    // while the request is open, the memory being written stays valid. The map has no lock, so
    // call this on the thread the event bus lives in.
    void keep(uint32_t id, std::shared_ptr<KXWZorvaServerList_s> record) {
        m_records[id] = std::move(record);
    }

private:
    // Sees every response on the bus, not just those for server records. Erasing an id that is not
    // in the map does nothing, so answers to other requests pass through harmlessly. With the bus
    // as context object, the lambda runs in the bus's thread.
    PendingServerRecords() {
        KXQtEventBus* bus = ZorvaAppGlobals::instance()->eventBus();
        QObject::connect(
            bus, &KXQtEventBus::signalMessageResponse, bus,
            [this](int iID, int, int, long long) { m_records.erase(static_cast<uint32_t>(iID)); });
    }
    // Keyed by request id, not by dialog: a retry adds a second entry, and each entry goes when
    // its own answer arrives.
    std::map<uint32_t, std::shared_ptr<KXWZorvaServerList_s>> m_records;
};

// A null name leaves the label without an object name. The size is fixed, so a long text is cut at
// the label's edge and does not widen the dialog.
QLabel* makeLabel(QWidget* parent, const char* name, const QString& text, const char* style, int w,
                  int h) {
    auto* label = new QLabel(text, parent);
    if (name != nullptr) {
        label->setObjectName(QLatin1String(name));
    }
    label->setStyleSheet(QLatin1String(style));
    label->setFixedSize(w, h);
    return label;
}

QPushButton* makePrimaryButton(QWidget* parent, const char* name, const QString& text) {
    auto* button = new QPushButton(text, parent);
    button->setObjectName(QLatin1String(name));
    button->setFixedSize(100, 32);
    button->setCursor(Qt::PointingHandCursor);
    // Push buttons inside a QDialog are auto-default unless told otherwise, and Enter would then
    // click one of them.
    button->setAutoDefault(false);
    button->setStyleSheet(QLatin1String(kPrimaryButtonStyle));
    return button;
}

// One page of caption/value rows; a row's caption object name may be null.
struct Row {
    // The pointers in a row are addresses of the caller's label variables. makeDetailPage writes
    // them while it builds the page, so they need to be valid only during that call.
    const char* captionName;
    const char* caption;
    QLabel** value;
    const char* valueName;
    const char* valueText;
    QLabel** captionOut;
};

// Builds the rows from top to bottom in list order and hands each value label back through its
// row. The page has no parent yet; the caller passes it to the stacked widget, which takes
// ownership.
QWidget* makeDetailPage(const char* name, std::initializer_list<Row> rows) {
    auto* page = new QWidget;
    page->setObjectName(QLatin1String(name));
    auto* grid = new QGridLayout(page);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setHorizontalSpacing(16);
    grid->setVerticalSpacing(0);
    int line = 0;
    for (const Row& row : rows) {
        QLabel* caption =
            makeLabel(page, row.captionName, QString::fromUtf8(row.caption), kCaptionStyle, 72, 32);
        caption->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        QLabel* value =
            makeLabel(page, row.valueName, QString::fromUtf8(row.valueText), kValueStyle, 260, 32);
        grid->addWidget(caption, line, 0);
        grid->addWidget(value, line, 1);
        *row.value = value;
        // Only rows whose caption is later hidden or reworded ask for the caption label, such as
        // the recorder row or the server's special port.
        if (row.captionOut != nullptr) {
            *row.captionOut = caption;
        }
        ++line;
    }
    // Column 2 holds no widgets and absorbs the spare width, which keeps captions (72 px) and
    // values (260 px) packed to the left. The row after the last one absorbs the spare height in
    // the same way.
    grid->setColumnStretch(2, 1);
    grid->setRowStretch(line, 1);
    return page;
}

// A null pointer becomes empty text, so a device field that is missing blanks its label.
QString utf8(const char* text) {
    return QString::fromUtf8(text != nullptr ? text : "");
}

}  // namespace

MessageDetailedInfoDialog::MessageDetailedInfoDialog(QWidget* parent) : KXBaseDialog(parent) {
    // Has to come first: the movie label and the buttons used below are created in there.
    setupForm();
    setFramelessWindow();
    m_loadingMovie =
        new QMovie(QStringLiteral(":/ZorvaUtility/Resources/Toast_Loading.gif"), {}, this);
    m_loadingMovie->setScaledSize(QSize(16, 16));
    m_labelLoadingMovie->setMovie(m_loadingMovie);
    // Starts the animation over if the GIF runs out of loops while a request is still open.
    // QMovie::stop() does not emit finished, so showDetails and showFailed can still end it.
    connect(m_loadingMovie, &QMovie::finished, m_loadingMovie, &QMovie::start);
    connect(m_btnExit, &QPushButton::clicked, this,
            &MessageDetailedInfoDialog::slotActionBtnClicked);
    connect(m_btnOk, &QPushButton::clicked, this, &MessageDetailedInfoDialog::slotActionBtnClicked);
    connect(m_btnRetry, &QPushButton::clicked, this,
            &MessageDetailedInfoDialog::slotBtnRetryClicked);
}

MessageDetailedInfoDialog::~MessageDetailedInfoDialog() = default;

// Creates the title bar, the stack of pages and the action bar. The stacked pages are later
// selected by index, so the order of the addWidget calls has to match the kPage constants: camera,
// recorder, server, loading, failed.
void MessageDetailedInfoDialog::setupForm() {
    setObjectName(QStringLiteral("MessageDetailedInfoDialog"));
    setWindowTitle(QStringLiteral("Dialog"));
    resize(kWidth, 524);
    setFixedWidth(kWidth);
    // The selector uses the object name set above; if only one of the two is renamed, the dialog
    // loses its background and border.
    setStyleSheet(QStringLiteral(
        "QDialog#MessageDetailedInfoDialog { background: #FFFFFF; border: 1px solid #CCCCCC; }"));
    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(0);
    layout->setContentsMargins(0, 0, 0, 0);

    // Made before the title bar because makeMessageDialogTitle takes it as an argument.
    // setMessageSource replaces this text for kinds that have a title key.
    m_labelTitle = new QLabel(QStringLiteral("监控点详情"), this);
    m_labelTitle->setObjectName(QStringLiteral("labelTitle"));
    m_labelTitle->setMinimumSize(400, 20);
    m_labelTitle->setMaximumHeight(20);
    m_labelTitle->setStyleSheet(QStringLiteral("font-size: 14px; color: #333333;"));
    const MessageDialogTitle title = makeMessageDialogTitle(this, kWidth, m_labelTitle);
    m_titleWidget = title.widget;
    m_btnExit = title.exit;
    layout->addWidget(m_titleWidget);
    layout->addSpacerItem(new QSpacerItem(20, 24, QSizePolicy::Minimum, QSizePolicy::Fixed));

    m_stackedWidget = new QStackedWidget(this);
    m_stackedWidget->setObjectName(QStringLiteral("stackedWidget"));
    m_stackedWidget->setFixedWidth(kWidth);
    m_stackedWidget->addWidget(makeDetailPage(
        "pageIPC",
        {{nullptr, "设备名称", &m_labelIPCDeviceName, "labelIPCDeviceName", kPlaceholder, nullptr},
         {nullptr, "设备类型", &m_labelIPCDeviceType, "labelIPCDeviceType", "网络摄像机", nullptr},
         {"labelBelongNVRHint", "所属NVR", &m_labelBelongNVR, "labelBelongNVR", kPlaceholder,
          &m_labelBelongNVRHint},
         {nullptr, "IP地址", &m_labelIPCIPAddr, "labelIPCIPAddr", kPlaceholder, nullptr},
         {"labelIPCDeviceModelHint", "设备型号", &m_labelIPCDeviceModel, "labelIPCDeviceModel",
          kPlaceholder, &m_labelIPCDeviceModelHint},
         {nullptr, "MAC地址", &m_labelIPCMACAddr, "labelIPCMACAddr", kPlaceholder, nullptr}}));
    // The recorder's type text is fixed, so its label is not needed after construction and a local
    // variable is enough to receive it.
    QLabel* nvrType = nullptr;
    m_stackedWidget->addWidget(makeDetailPage(
        "pageNVR",
        {{nullptr, "设备名称", &m_labelNVRDeviceName, "labelNVRDeviceName", kPlaceholder, nullptr},
         {nullptr, "设备类型", &nvrType, "labelNVRDeviceType", "网络硬盘录像机", nullptr},
         {nullptr, "通道数", &m_labelNVRChannelNum, "labelNVRChannelNum", kPlaceholder, nullptr},
         {nullptr, "IP地址", &m_labelNVRIPAddr, "labelNVRIPAddr", kPlaceholder, nullptr},
         {nullptr, "视频端口输入", &m_labelNVRVideoPort, "labelNVRVideoPort", kPlaceholder,
          nullptr},
         {nullptr, "设备型号", &m_labelNVRDeviceModel, "labelNVRDeviceModel", kPlaceholder,
          nullptr},
         {nullptr, "MAC地址", &m_labelNVRMACAddr, "labelNVRMACAddr", kPlaceholder, nullptr}}));

    // The last row's caption is kept as a member because slotLoadServerInfo rewords it to suit the
    // server type.
    QWidget* serverPage = makeDetailPage(
        "pageServer",
        {{nullptr, "服务器类型", &m_labelServerType, "labelServerType", kPlaceholder, nullptr},
         {nullptr, "服务器名称", &m_labelServerName, "labelServerName", kPlaceholder, nullptr},
         {nullptr, "IP地址", &m_labelServerIPAddr, "labelServerIPAddr", kPlaceholder, nullptr},
         {nullptr, "控制端口", &m_labelServerControlPort, "labelServerControlPort", kPlaceholder,
          nullptr},
         {"labelServerSpecialPortHint", "视频端口", &m_labelServerSpecialPort,
          "labelServerSpecialPort", kPlaceholder, &m_labelServerSpecialPortHint}});
    // A block of four rows: a heading and an address for the local network in rows 0 and 1, then
    // the same for the wide area network in rows 2 and 3.
    m_multiIPWidget = new QWidget(serverPage);
    m_multiIPWidget->setObjectName(QStringLiteral("multiIPWidget"));
    auto* multiGrid = new QGridLayout(m_multiIPWidget);
    multiGrid->setContentsMargins(0, 0, 0, 0);
    multiGrid->setSpacing(0);
    multiGrid->addWidget(
        makeLabel(m_multiIPWidget, nullptr, QStringLiteral("局域网"), kCaptionStyle, 72, 32), 0, 0);
    multiGrid->addWidget(
        makeLabel(m_multiIPWidget, nullptr, QStringLiteral("IP地址"), kCaptionStyle, 72, 32), 1, 0);
    m_labelServerLanIPAddr = makeLabel(m_multiIPWidget, "labelServerLanIPAddr",
                                       QLatin1String(kPlaceholder), kValueStyle, 260, 32);
    multiGrid->addWidget(m_labelServerLanIPAddr, 1, 1);
    multiGrid->addWidget(
        makeLabel(m_multiIPWidget, nullptr, QStringLiteral("广域网"), kCaptionStyle, 72, 32), 2, 0);
    multiGrid->addWidget(
        makeLabel(m_multiIPWidget, nullptr, QStringLiteral("IP地址"), kCaptionStyle, 72, 32), 3, 0);
    m_labelServerWanIPAddr = makeLabel(m_multiIPWidget, "labelServerWanIPAddr",
                                       QLatin1String(kPlaceholder), kValueStyle, 260, 32);
    multiGrid->addWidget(m_labelServerWanIPAddr, 3, 1);
    // The cast holds because makeDetailPage gives every page a QGridLayout. The five rows above
    // occupy grid rows 0 to 4, so row 5 is the first free one; adding a row to the server page
    // means moving this number too.
    static_cast<QGridLayout*>(serverPage->layout())->addWidget(m_multiIPWidget, 5, 0, 1, 2);
    m_stackedWidget->addWidget(serverPage);

    auto* loadingPage = new QWidget;
    loadingPage->setObjectName(QStringLiteral("pageLoading"));
    auto* loadingRow = new QHBoxLayout(loadingPage);
    loadingRow->setContentsMargins(0, 0, 0, 0);
    loadingRow->setSpacing(0);
    loadingRow->addStretch(1);
    m_labelLoadingMovie = new QLabel(loadingPage);
    m_labelLoadingMovie->setObjectName(QStringLiteral("labelLoadingMovie"));
    m_labelLoadingMovie->setFixedSize(16, 16);
    loadingRow->addWidget(m_labelLoadingMovie);
    loadingRow->addSpacing(4);
    loadingRow->addWidget(makeLabel(loadingPage, "labelLoading", QStringLiteral("正在加载..."),
                                    kValueStyle, 120, 20));
    loadingRow->addStretch(1);
    m_stackedWidget->addWidget(loadingPage);

    auto* failedPage = new QWidget;
    failedPage->setObjectName(QStringLiteral("pageFailed"));
    auto* failedColumn = new QVBoxLayout(failedPage);
    failedColumn->setContentsMargins(0, 0, 24, 0);
    failedColumn->setSpacing(8);
    auto* failedRow = new QHBoxLayout;
    failedRow->addStretch(1);
    auto* failedIcon = new QLabel(failedPage);
    failedIcon->setObjectName(QStringLiteral("labelFailedIcon"));
    failedIcon->setFixedSize(16, 16);
    failedIcon->setPixmap(QPixmap(QStringLiteral(":/ZorvaUtility/Resources/warning.png"))
                              .scaled(16, 16, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    failedRow->addWidget(failedIcon);
    failedRow->addSpacing(4);
    failedRow->addWidget(
        makeLabel(failedPage, "labelFailed", QStringLiteral("加载失败"), kValueStyle, 80, 20));
    failedRow->addStretch(1);
    failedColumn->addLayout(failedRow);
    auto* retryRow = new QHBoxLayout;
    retryRow->addStretch(1);
    // Retry sits on the failure page itself because showFailed hides the action bar that holds the
    // OK button.
    m_btnRetry = makePrimaryButton(failedPage, "btnRetry", QStringLiteral("重试"));
    retryRow->addWidget(m_btnRetry);
    failedColumn->addLayout(retryRow);
    m_stackedWidget->addWidget(failedPage);
    m_stackedWidget->setCurrentIndex(kPageIPC);
    layout->addWidget(m_stackedWidget);
    layout->addSpacerItem(new QSpacerItem(20, 16, QSizePolicy::Minimum, QSizePolicy::Fixed));

    m_actionWidget = new QWidget(this);
    m_actionWidget->setObjectName(QStringLiteral("actionWidget"));
    m_actionWidget->setFixedSize(kWidth, 80);
    auto* actionRow = new QHBoxLayout(m_actionWidget);
    actionRow->setContentsMargins(0, 0, 24, 0);
    actionRow->addStretch(1);
    m_btnOk = makePrimaryButton(m_actionWidget, "btnOk", QStringLiteral("确定"));
    actionRow->addWidget(m_btnOk);
    layout->addWidget(m_actionWidget);
}

// Only stores the source and sets the title; loading starts when the dialog is shown, so call this
// before showing it. Matching ignores case but needs the whole text: "ipc" selects the camera
// kind, "IPC2" matches nothing and leaves kind and title as they were. A decoder changes the kind
// but not the title.
void MessageDetailedInfoDialog::setMessageSource(QString strSourceID, QString strSourceType) {
    m_sourceId = strSourceID.toLocal8Bit();
    for (const KindEntry& entry : kKinds) {
        if (strSourceType.compare(QLatin1String(entry.text), Qt::CaseInsensitive) == 0) {
            m_sourceKind = entry.kind;
            if (entry.titleKey != nullptr) {
                m_labelTitle->setText(ZorvaStringConstant::tr(entry.titleKey));
            }
            return;
        }
    }
}

int MessageDetailedInfoDialog::currentPage() const {
    return m_stackedWidget->currentIndex();
}

// Shows the loading page, then sends one request: a server's record is written into a buffer
// supplied here, while any other source is loaded into the device cache. The matching slot ends
// the loading page when the answer arrives. Runs on show and on retry; storing the new id makes
// the slots ignore an older answer, so with 7 open and 8 sent, the answer to 7 is dropped.
void MessageDetailedInfoDialog::startLoading() {
    m_loadingMovie->start();
    m_stackedWidget->setCurrentIndex(kPageLoading);
    m_actionWidget->hide();
    setFixedHeight(kShortHeight);
    adjustSize();
    ZorvaAppGlobals* globals = ZorvaAppGlobals::instance();
    if (m_sourceKind == kServer) {
        // Each request gets a fresh zeroed record. An earlier request that is still open goes on
        // writing into its own record, and fields an answer does not fill read as empty or 0.
        m_serverInfo = std::make_shared<KXWZorvaServerList_s>();
        std::memset(m_serverInfo.get(), 0, sizeof(KXWZorvaServerList_s));
        // The keeper listens before the request goes out, so that a quick answer still frees
        // the record.
        PendingServerRecords& pending = PendingServerRecords::instance();
        globals->connectResponseSlot(0, this, SLOT(slotLoadServerInfo(int, int, int, long long)));
        uint32_t id = 0;
        if (ZorvaAppPivateGetServerInfo(appContext(), &id, m_sourceId.constData(),
                                        m_serverInfo.get()) != 0) {
            // Nothing went out, so no answer will end the loading page.
            m_serverInfoRequestId = 0;
            showFailed();
            return;
        }
        // The id is known only after the call returns, so both the slot's check and the keeper's
        // entry are set up here.
        m_serverInfoRequestId = id;
        pending.keep(id, m_serverInfo);
    } else {
        // A device needs no buffer of its own: the answer only signals that the cache can be read.
        globals->connectResponseSlot(0, this, SLOT(slotLoadDeviceInfo(int, int, int, long long)));
        uint32_t id = 0;
        if (ZorvaAppLoadDeviceInfo(appContext(), &id, m_sourceId.constData()) != 0) {
            m_deviceInfoRequestId = 0;
            showFailed();
            return;
        }
        m_deviceInfoRequestId = id;
    }
}

// Serves both the title bar's exit button and OK. A modal caller gets 1 from exec() either way and
// cannot tell which was clicked.
void MessageDetailedInfoDialog::slotActionBtnClicked() {
    done(1);
}

void MessageDetailedInfoDialog::slotBtnRetryClicked() {
    startLoading();
}

void MessageDetailedInfoDialog::slotLoadDeviceInfo(int iID, int iParam0, int iParam1,
                                                   long long llParam) {
    Q_UNUSED(iParam0);
    Q_UNUSED(iParam1);
    Q_UNUSED(llParam);
    // An id of 0 means that no request is open. The bus carries ids as int, so the cast back to
    // unsigned is needed for large ones: -1 stands for 4294967295.
    if (m_deviceInfoRequestId == 0 || static_cast<uint32_t>(iID) != m_deviceInfoRequestId) {
        return;
    }
    // Cleared before anything is shown, so a second delivery of the same answer is ignored.
    m_deviceInfoRequestId = 0;
    // The answer's code is not read: what counts is whether the device is cached now.
    switch (m_sourceKind) {
        case kRecorder:
            showRecorderInfo();
            break;
        case kDecoder:
            showDecoderInfo();
            break;
        // Cameras land here, as does any kind without a case of its own. Servers normally take the
        // other request and are answered in slotLoadServerInfo.
        default:
            showCameraInfo();
            break;
    }
    adjustSize();
}

// Looks the source up in the device cache and runs fill on it, then shows the given page, or the
// failure page if there is no device list or the device is not cached. fill runs with the device
// list locked, so it should only read the device, set labels and keep no pointer to it.
void MessageDetailedInfoDialog::showCachedDevice(
    int page, int height, const std::function<void(ZorvaDeviceListContext*, IPCDevice*)>& fill) {
    ZorvaDeviceListContext* devices = ZorvaAppGetDeviceListContext(appContext());
    bool found = false;
    if (devices != nullptr) {
        devices->LockDevices();
        if (IPCDevice* device = devices->GetDevice(m_sourceId.constData(), 0, 1)) {
            found = true;
            fill(devices, device);
        }
        devices->UnlockDevices();
    }
    // Switching pages waits until the list is unlocked, which keeps the lock down to the lookup
    // and the label texts.
    if (found) {
        showDetails(page, height);
    } else {
        showFailed();
    }
}

void MessageDetailedInfoDialog::showCameraInfo() {
    showCachedDevice(kPageIPC, kDetailHeight, [this](ZorvaDeviceListContext* devices,
                                                     IPCDevice* device) {
        m_labelIPCDeviceName->setText(utf8(device->GetAlias()));
        m_labelIPCIPAddr->setText(utf8(device->GetAddress()));
        m_labelIPCMACAddr->setText(utf8(device->GetMac()));
        // A recorder's channel shows the recorder it belongs to in place of a model; a standalone
        // camera shows its model and no recorder. Captions and values are switched together so
        // that no half row remains.
        const bool channel = device->IsChannelOfRecorder();
        m_labelIPCDeviceModelHint->setVisible(!channel);
        m_labelIPCDeviceModel->setVisible(!channel);
        m_labelBelongNVRHint->setVisible(channel);
        m_labelBelongNVR->setVisible(channel);
        if (channel) {
            // Copied into a QByteArray, so the id does not depend on the device's own storage
            // during the second lookup. That lookup runs under the lock showCachedDevice already
            // holds.
            const QByteArray parentId(device->GetParentID());
            // The parent may be missing from the cache even when the channel is there; the label
            // is then left untouched.
            if (IPCDevice* recorder = devices->GetDevice(parentId.constData(), 0, 1)) {
                m_labelBelongNVR->setText(utf8(recorder->GetAlias()));
            }
        } else {
            m_labelIPCDeviceModel->setText(utf8(device->GetModel()));
        }
    });
}

void MessageDetailedInfoDialog::showRecorderInfo() {
    showCachedDevice(kPageNVR, kRecorderHeight, [this](ZorvaDeviceListContext*, IPCDevice* device) {
        m_labelNVRDeviceName->setText(utf8(device->GetAlias()));
        m_labelNVRIPAddr->setText(utf8(device->GetAddress()));
        m_labelNVRMACAddr->setText(utf8(device->GetMac()));
        m_labelNVRDeviceModel->setText(utf8(device->GetModel()));
        m_labelNVRChannelNum->setText(QString::number(device->GetChannelNum()));
        m_labelNVRVideoPort->setText(QString::number(device->GetPort()));
    });
}

// Borrows the camera page: the recorder row is hidden, and the type text, which setupForm fills in
// for a camera, is replaced with the decoder's.
void MessageDetailedInfoDialog::showDecoderInfo() {
    showCachedDevice(kPageIPC, kDetailHeight, [this](ZorvaDeviceListContext*, IPCDevice* device) {
        m_labelIPCDeviceName->setText(utf8(device->GetAlias()));
        m_labelIPCIPAddr->setText(utf8(device->GetAddress()));
        m_labelIPCMACAddr->setText(utf8(device->GetMac()));
        m_labelIPCDeviceModel->setText(utf8(device->GetModel()));
        m_labelBelongNVRHint->hide();
        m_labelBelongNVR->hide();
        m_labelIPCDeviceType->setText(ZorvaStringConstant::tr("ZORVAAPP_DEVICE_TYPE_DECODER"));
    });
}

// Fills the server page from the record that startLoading handed to the request. Unlike the device
// slot it reads the answer's code, since a negative one is the only sign that the record was not
// filled.
void MessageDetailedInfoDialog::slotLoadServerInfo(int iID, int iParam0, int iParam1,
                                                   long long llParam) {
    Q_UNUSED(iParam1);
    Q_UNUSED(llParam);
    if (m_serverInfoRequestId == 0 || static_cast<uint32_t>(iID) != m_serverInfoRequestId) {
        return;
    }
    m_serverInfoRequestId = 0;
    // m_serverInfo is the dialog's own share of the record, so it stays readable even if the
    // keeper has already dropped its share for this answer.
    if (iParam0 < 0 || !m_serverInfo) {
        showFailed();
        adjustSize();
        return;
    }
    const KXWZorvaServerList_s& info = *m_serverInfo;
    // The text fields are fixed-size arrays. qstrnlen stops at the array's end, so a name that
    // fills its field without a terminator is not read past it.
    m_labelServerName->setText(
        QString::fromUtf8(info.szName, qstrnlen(info.szName, sizeof(info.szName))));
    m_labelServerIPAddr->setText(
        QString::fromUtf8(info.szIp, qstrnlen(info.szIp, sizeof(info.szIp))));
    m_labelServerControlPort->setText(QString::number(info.iPort));
    m_labelServerLanIPAddr->setText(QString::fromUtf8(
        info.szLocalServerIp, qstrnlen(info.szLocalServerIp, sizeof(info.szLocalServerIp))));
    m_labelServerWanIPAddr->setText(QString::fromUtf8(
        info.szRemoteServerIp, qstrnlen(info.szRemoteServerIp, sizeof(info.szRemoteServerIp))));
    const QString type = QString::fromUtf8(info.szType, qstrnlen(info.szType, sizeof(info.szType)));
    for (const ServerTypeEntry& entry : kServerTypes) {
        // Only the start of the type has to match, so "Stream-Manager-01" picks the second entry
        // and shows iRtspPort. A type that matches no entry leaves the type and special port
        // labels as they are.
        if (type.startsWith(QLatin1String(entry.prefix), Qt::CaseInsensitive)) {
            m_labelServerType->setText(ZorvaStringConstant::tr(entry.typeKey));
            m_labelServerSpecialPortHint->setText(ZorvaStringConstant::tr(entry.portKey));
            m_labelServerSpecialPort->setText(QString::number(info.*entry.port));
            break;
        }
    }
    m_multiIPWidget->hide();
    showDetails(kPageServer, kDetailHeight);
    adjustSize();
}

// Ends the loading state on success. The height is passed in because pages have different row
// counts, and it replaces the short fixed height set by startLoading.
void MessageDetailedInfoDialog::showDetails(int page, int height) {
    m_actionWidget->show();
    m_loadingMovie->stop();
    m_stackedWidget->setCurrentIndex(page);
    setFixedHeight(height);
}

// Ends the loading state on failure, both for a request that could not be sent and for an answer
// without usable data. The action bar goes, leaving retry and the title bar's exit button.
void MessageDetailedInfoDialog::showFailed() {
    m_actionWidget->hide();
    m_loadingMovie->stop();
    m_stackedWidget->setCurrentIndex(kPageFailed);
    setFixedHeight(kShortHeight);
}

// Loads anew whenever the dialog is shown, so a reused dialog picks up the source last set.
// Loading starts before the base class handles the event, which therefore already finds the short
// loading height.
void MessageDetailedInfoDialog::showEvent(QShowEvent* event) {
    startLoading();
    KXBaseDialog::showEvent(event);
}

// Hands the press over together with the title widget and the native window handle; the base
// class's handler is not called.
void MessageDetailedInfoDialog::mousePressEvent(QMouseEvent* event) {
    startNativeWindowMove(this, m_titleWidget, event, winId());
}
