#include "ui/preview/previewwidget.h"

#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QStackedWidget>
#include <QVBoxLayout>

#include <cstdint>

#include "core/app/zorvaapp.h"
#include "ui/account/insufficientbalancewarningwidget.h"
#include "ui/app/zorvaappglobals.h"
#include "ui/devicetree/zorvadevicemanager.h"
#include "ui/devicetree/zorvadevicetreewidget.h"
#include "ui/videowall/videopagewidget.h"

namespace {

// The device panel in its preview mode.
constexpr int kTreeModePreview = 1;
constexpr int kVideoPageIndex = 0;
constexpr int kWarningPageIndex = 1;

bool isCloudLogin() {
    int32_t cloud = 0;
    return ZorvaAppGetIsLoginCloud(ZorvaAppGlobals::instance()->appContext(), &cloud) == 0 &&
           cloud != 0;
}

}  // namespace

PreviewWidget::PreviewWidget(QWidget* parent) : QWidget(parent) {
    buildForm();
    deviceTreeWidget->setTreeMode(kTreeModePreview);
    ZorvaDeviceManager* manager = ZorvaAppGlobals::instance()->deviceManager();
    connect(manager, SIGNAL(signalGetProjectServiceStatus(int, int)), this,
            SLOT(slotGetProjectServiceStatus(int, int)));
    connect(manager, &ZorvaDeviceManager::signalLoadDeviceStop, this,
            &PreviewWidget::slotRegionListLoaded);
}

void PreviewWidget::buildForm() {
    setObjectName(QStringLiteral("PreviewWidget"));
    setWindowTitle(QStringLiteral("PreviewWidget"));
    resize(1345, 767);
    gridLayout = new QGridLayout(this);
    gridLayout->setObjectName(QStringLiteral("gridLayout"));
    gridLayout->setSpacing(0);
    gridLayout->setContentsMargins(0, 0, 0, 0);

    deviceListFrame = new QFrame(this);
    deviceListFrame->setObjectName(QStringLiteral("deviceListFrame"));
    deviceListFrame->setFixedWidth(200);
    deviceListFrame->setStyleSheet(
        QStringLiteral("QFrame#deviceListFrame{\n    border: 1px solid #CCCCCC;\n}"));
    auto* frameLayout = new QVBoxLayout(deviceListFrame);
    frameLayout->setSpacing(0);
    frameLayout->setContentsMargins(1, 1, 1, 1);
    deviceTreeWidget = new ZorvaDeviceTreeWidget(deviceListFrame);
    deviceTreeWidget->setObjectName(QStringLiteral("deviceTreeWidget"));
    deviceTreeWidget->setFixedWidth(198);
    deviceTreeWidget->setContextMenuPolicy(Qt::CustomContextMenu);
    frameLayout->addWidget(deviceTreeWidget);
    gridLayout->addWidget(deviceListFrame, 0, 0, 2, 1);

    videoAreaStackedWidget = new QStackedWidget(this);
    videoAreaStackedWidget->setObjectName(QStringLiteral("videoAreaStackedWidget"));
    videoAreaStackedWidget->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    videoAreaStackedWidget->setMinimumWidth(500);
    videoAreaStackedWidget->setStyleSheet(
        QStringLiteral("QStackedWidget#videoAreaStackedWidget{background: #D9D9D9;}"));
    videoPage = new QWidget(videoAreaStackedWidget);
    videoPage->setObjectName(QStringLiteral("videoPage"));
    PlayWidgetLayout = new QVBoxLayout(videoPage);
    PlayWidgetLayout->setObjectName(QStringLiteral("PlayWidgetLayout"));
    PlayWidgetLayout->setSpacing(0);
    PlayWidgetLayout->setContentsMargins(0, 0, 0, 0);
    m_videoPage = new VideoPageWidget(videoPage);
    m_videoPage->setObjectName(QStringLiteral("videoPageWidget"));
    PlayWidgetLayout->addWidget(m_videoPage);
    videoAreaStackedWidget->addWidget(videoPage);
    insufficientBalanceWarningPage = new InsufficientBalanceWarningWidget();
    insufficientBalanceWarningPage->setObjectName(QStringLiteral("insufficientBalanceWarningPage"));
    videoAreaStackedWidget->addWidget(insufficientBalanceWarningPage);
    videoAreaStackedWidget->setCurrentIndex(kVideoPageIndex);
    gridLayout->addWidget(videoAreaStackedWidget, 0, 1);

    controlMenuWidget = new QWidget(this);
    controlMenuWidget->setObjectName(QStringLiteral("controlMenuWidget"));
    controlMenuWidget->setMinimumHeight(48);
    controlMenuWidget->setAttribute(Qt::WA_StyledBackground, true);
    controlMenuWidget->setStyleSheet(
        QStringLiteral("QWidget#controlMenuWidget{background: #FFFFFF;}"));
    auto* barLayout = new QHBoxLayout(controlMenuWidget);
    barLayout->setSpacing(16);
    barLayout->setContentsMargins(0, 0, 20, 0);
    gridLayout->addWidget(controlMenuWidget, 1, 1);
}

void PreviewWidget::closeMotorControlDialog(int iReason) {
    (void)iReason;
}

void PreviewWidget::closeFishEyeControl() {}

void PreviewWidget::hideImageSettingDialog() {}

void PreviewWidget::startGroupTour(const QStringList& listDevId, int iWinNum, int iInterval) {
    (void)listDevId;
    (void)iWinNum;
    (void)iInterval;
}

int PreviewWidget::defaultQualityFor(int layoutIndex, int window) {
    constexpr int kMain = 0;
    constexpr int kSub = 1;
    switch (layoutIndex) {
        case 0:
        case 1:
            return kMain;
        case 2:
            // Eight windows a page, the first of them large.
            return window % 8 == 0 ? kMain : kSub;
        default:
            return kSub;
    }
}

int PreviewWidget::defaultQuality(int window) const {
    return defaultQualityFor(m_videoPage->layoutIndex(), window);
}

void PreviewWidget::slotGetProjectServiceStatus(int available, int isOwner) {
    m_serviceAvailable = available != 0;
    videoAreaStackedWidget->setCurrentIndex(m_serviceAvailable ? kVideoPageIndex
                                                               : kWarningPageIndex);
    insufficientBalanceWarningPage->setAdminView(isOwner != 0);
    deviceTreeWidget->setTreeEnabled(m_serviceAvailable);
}

void PreviewWidget::slotRegionListLoaded(bool bSuccess) {
    if (!bSuccess || !isCloudLogin()) {
        return;
    }
    QString projectId;
    if (!InsufficientBalanceWarningWidget::currentProjectId(&projectId)) {
        return;
    }
    ZorvaAppGlobals::instance()->deviceManager()->reqProjectServiceStatus(projectId);
}
