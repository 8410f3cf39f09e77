// The main window's fourth page: the private server's TV-wall web page, added when the server's
// menu list offers it.
#include <QHBoxLayout>
#include <QMetaObject>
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
    m_ui->tvWallWidget->layout()->addWidget(m_webWidget);
    m_ui->tabButtonWidget->setTabVisible(kTvWallTab, true);
    // The web engine makes the page's profile and page and starts its load in a call of the
    // widget's own, after this answer: the window's sign-in work does not wait behind the
    // engine's. A widget replaced before then takes its call with it.
    const bool signedIn = history.GetCount() > 0 && history.GetAt(0) != nullptr;
    ZorvaAppLoginHistory_s entry{};
    if (signedIn) {
        entry = *history.GetAt(0);
    }
    const std::string host(address);
    const QString url =
        QStringLiteral("https://%1:%2/#/utilityTvWall").arg(QString::fromUtf8(address)).arg(port);
    ZorvaWebWidget* web = m_webWidget;
    QMetaObject::invokeMethod(
        web,
        [web, host, port, signedIn, entry, url] {
            web->setLoginCookie(host.c_str(), port, signedIn ? &entry : nullptr);
            web->loadUrl(url);
        },
        Qt::QueuedConnection);
}
