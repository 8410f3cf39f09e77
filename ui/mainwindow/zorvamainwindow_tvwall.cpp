// The main window's fourth page: the private server's TV-wall web page, added when the server's
// menu list offers it.
#include <QHBoxLayout>
#include <string>
#include <vector>

#include "core/app/zorvaapp.h"
#include "core/store/zorvaapploginhistory.h"
#include "ui/app/zorvaappglobals.h"
#include "ui/mainwindow/zorvamainwindow.h"
#include "ui/mainwindow/zorvawebwidget.h"
#include "ui_zorvamainwindow.h"

namespace {

// The page's tab and the menu entry that offers it.
constexpr int kTvWallTab = 3;
constexpr const char* kTvWallMenu = "tvWall";
constexpr int kServerAddressSize = 512;

}  // namespace

void ZorvaMainWindow::showTvWallPage() {
    ZorvaAppContext* context = ZorvaAppGlobals::instance()->appContext();
    std::vector<std::string> menus;
    ZorvaAppGetPlatformMenuList(context, &menus);
    ZorvaAppLoginHistoryList history;
    ZorvaAppGetLoginHistoryList(context, &history, 0);
    bool offered = false;
    for (const std::string& menu : menus) {
        offered = offered || menu == kTvWallMenu;
    }
    if (!offered) {
        return;
    }
    delete m_webWidget;
    m_webWidget = nullptr;
    if (m_ui->tvWallWidget->layout() == nullptr) {
        auto* layout = new QHBoxLayout(m_ui->tvWallWidget);
        layout->setContentsMargins(0, 0, 0, 0);
    }
    char address[kServerAddressSize] = {};
    int32_t port = 0;
    ZorvaAppGetServerAddress(context, address, kServerAddressSize, &port);
    address[kServerAddressSize - 1] = '\0';
    m_webWidget = new ZorvaWebWidget(this);
    m_webWidget->setLoginCookie(address, port, history.GetCount() > 0 ? history.GetAt(0) : nullptr);
    m_webWidget->loadUrl(
        QStringLiteral("https://%1:%2/#/utilityTvWall").arg(QString::fromUtf8(address)).arg(port));
    m_ui->tvWallWidget->layout()->addWidget(m_webWidget);
    m_ui->tabButtonWidget->setTabVisible(kTvWallTab, true);
}
