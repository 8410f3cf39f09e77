// The comm headers come before any of Qt's: Qt's "slots" keyword would rewrite the comm value
// store's field of that name.
#include "comm/engine/kxwcommunication.h"
#include "comm/server/kxwcommhlzorva.h"
#include "ui/mainwindow/zorvawebwidget.h"

#include <QCryptographicHash>
#include <QHBoxLayout>
#include <QLabel>
#include <QNetworkCookie>
#include <QSslCertificate>
#include <QWebChannel>
#include <QWebEngineCertificateError>
#include <QWebEngineCookieStore>
#include <QWebEngineProfile>
#include <QWebEngineView>
#include <algorithm>
#include <cstring>

#include "core/app/zorvaapp.h"
#include "core/store/zorvaapploginhistory.h"
#include "platform/websandbox.h"
#include "ui/app/zorvaappglobals.h"
#include "ui/kit/kxprogressdialog.h"
#include "ui_zorvawebwidget.h"
#include "util/base/kxwlog.h"
#include "util/net/kxsslcontextstore.h"

namespace {

constexpr int kLogModule = 19;

ZorvaAppContext* appContext() {
    return ZorvaAppGlobals::instance()->appContext();
}

// "AB:CD:..." or "abcd..." as bare upper-case hex digits.
QByteArray bareHex(const QByteArray& text) {
    QByteArray out;
    out.reserve(text.size());
    for (const char c : text) {
        if (c != ':') {
            out.append(c);
        }
    }
    return out.toUpper();
}

// The session token of the platform's live sign-in when that session is `account`'s, else
// empty. It is read from the core's session in memory: the login history keeps a token only
// for an account that signs in by itself next time, and the page needs it after every sign-in.
QByteArray liveSessionToken(const QByteArray& account) {
    KXWCOMMHLZORVA* comm = ZorvaAppGetPlatformComm(appContext());
    if (comm == nullptr || account.isEmpty()) {
        return {};
    }
    char user[KXWCOMM_TEXT_SIZE] = {};
    char token[KXWCOMM_TOKEN_SIZE] = {};
    QByteArray out;
    if (comm->GetUserName(user) == 0 && account == user && comm->GetToken(token) == 0) {
        out = QByteArray(token);
    }
    std::memset(token, 0, sizeof(token));
    return out;
}

}  // namespace

bool splitLoginToken(const QByteArray& token, QByteArray* name, QByteArray* value) {
    const int at = token.indexOf('=');
    if (at <= 0) {
        return false;
    }
    *name = token.left(at);
    *value = token.mid(at + 1);
    return true;
}

IgnoreAuthenPage::IgnoreAuthenPage(QWebEngineProfile* profile, QObject* parent)
    : QWebEnginePage(profile, parent) {}

void IgnoreAuthenPage::setServer(const QString& host, int port) {
    m_host = host;
    m_port = port;
}

bool acceptsPinnedCertificate(const QString& hostName, int port, const QUrl& url,
                              const QList<QSslCertificate>& chain) {
    // The server's certificate does not verify (a self-hosted server signs its own); it is
    // trusted only where the user pinned it, for this very address and port.
    if (hostName.isEmpty() || url.scheme() != QLatin1String("https") ||
        url.host().compare(hostName, Qt::CaseInsensitive) != 0 || url.port(443) != port ||
        chain.isEmpty()) {
        KXWLogPrint(kLogModule, 2, "web page: certificate error refused for another address");
        return false;
    }
    char pin[KXSSL_FINGERPRINT_TEXT_SIZE] = {};
    const QByteArray host = hostName.toUtf8();
    if (KXSSLContextStore::Get()->GetPinnedCertificate(host.constData(), port, pin) != 1) {
        KXWLogPrint(kLogModule, 2, "web page: certificate error refused, no pin for %s:%d",
                    host.constData(), port);
        return false;
    }
    const QByteArray leaf = chain.first().digest(QCryptographicHash::Sha256).toHex().toUpper();
    if (leaf != bareHex(QByteArray(pin))) {
        KXWLogPrint(kLogModule, 2,
                    "web page: certificate of %s:%d refused, it is not the pinned one",
                    host.constData(), port);
        return false;
    }
    return true;
}

bool IgnoreAuthenPage::certificateError(const QWebEngineCertificateError& error) {
    return acceptsPinnedCertificate(m_host, m_port, error.url(), error.certificateChain());
}

bool IgnoreAuthenPage::acceptNavigationRequest(const QUrl& url, NavigationType type,
                                               bool isMainFrame) {
    // The page carries the "ZorvaUtility" object: another site in the main frame would get it.
    if (isMainFrame &&
        !(url.scheme() == QLatin1String("https") && !m_host.isEmpty() &&
          url.host().compare(m_host, Qt::CaseInsensitive) == 0 && url.port(443) == m_port)) {
        KXWLogPrint(kLogModule, 2, "web page: navigation to another origin refused (%s)",
                    url.host().toUtf8().constData());
        return false;
    }
    return QWebEnginePage::acceptNavigationRequest(url, type, isMainFrame);
}

ZorvaWebWidget::ZorvaWebWidget(QWidget* parent)
    : KXTitleAbstractWidget(), m_ui(new Ui::ZorvaWebWidget) {
    Q_UNUSED(parent);
    m_ui->setupUi(this);
    initLoadingMovie(QStringLiteral(":/ZorvaUtility/Resources/Loading.gif"));
    m_retryTimer.setSingleShot(true);
    connect(&m_retryTimer, &QTimer::timeout, this, &ZorvaWebWidget::slotRetry);
    // The engine ends the whole program where its sandbox cannot run, at the first view, page
    // or profile: asked first, the widget then says why it has no page and the client goes on.
    m_engineAvailable = platform::webEngineCanStart();
    if (!m_engineAvailable) {
        showEngineUnavailable();
        return;
    }
    createView();
}

void ZorvaWebWidget::showEngineUnavailable() {
    KXWLogPrint(kLogModule, 2,
                "web page: unavailable, the web engine's sandbox does not run as root");
    auto* label = new QLabel(QString::fromUtf8(kEngineUnavailableText), m_ui->pageWeb);
    label->setObjectName(QStringLiteral("webEngineUnavailableLabel"));
    label->setAlignment(Qt::AlignCenter);
    label->setWordWrap(true);
    auto* layout = new QHBoxLayout(m_ui->pageWeb);
    layout->addWidget(label);
    m_ui->stackedWidget->setCurrentIndex(1);
}

ZorvaWebWidget::~ZorvaWebWidget() {
    m_retryTimer.stop();
    if (m_channel != nullptr) {
        m_channel->deregisterObject(this);
    }
    // The view goes before the form: the page must not outlive the view it is bound to.
    delete m_view;
    delete m_ui;
}

void ZorvaWebWidget::createView() {
    if (!m_engineAvailable) {
        return;
    }
    if (m_view == nullptr) {
        m_view = new QWebEngineView(this);
        m_view->setContextMenuPolicy(Qt::PreventContextMenu);
        auto* layout = new QHBoxLayout(m_ui->pageWeb);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(m_view);
        connect(m_view, &QWebEngineView::loadFinished, this, &ZorvaWebWidget::slotLoadFinished);
    }
    if (m_channel == nullptr) {
        m_channel = new QWebChannel(m_view);
        m_channel->registerObject(QStringLiteral("ZorvaUtility"), this);
    }
}

void ZorvaWebWidget::recreateView() {
    if (!m_engineAvailable) {
        return;
    }
    if (m_retryTimer.isActive()) {
        m_retryTimer.stop();
        hideLoading();
    }
    if (m_view != nullptr) {
        m_view->stop();
        disconnect(m_view, &QWebEngineView::loadFinished, this, &ZorvaWebWidget::slotLoadFinished);
    }
    if (m_channel != nullptr) {
        m_channel->deregisterObject(this);
    }
    // The whole view goes: a view kept would stay without its load results, and its overlay
    // would never go.
    delete m_view;
    m_view = nullptr;
    m_channel = nullptr;
    m_page = nullptr;
    delete m_ui->pageWeb->layout();
    createView();
}

bool ZorvaWebWidget::isServerUrl(const QUrl& url) const {
    return !m_host.isEmpty() && url.scheme() == QLatin1String("https") &&
           url.host().compare(m_host, Qt::CaseInsensitive) == 0 && url.port(443) == m_port;
}

int ZorvaWebWidget::currentPageIndex() const {
    return m_ui->stackedWidget->currentIndex();
}

void ZorvaWebWidget::setLoginCookie(const char* host, int port,
                                    const ZorvaAppLoginHistory_s* entry) {
    // Without the engine no profile may be made: a profile starts the engine too.
    if (host == nullptr || !m_engineAvailable) {
        return;
    }
    m_host = QString::fromUtf8(host);
    m_port = port;
    ZorvaAppLoginHistoryList history;
    ZorvaAppGetLoginHistoryList(appContext(), &history, 0);
    const QUrl origin(QStringLiteral("https://%1:%2").arg(m_host).arg(port));
    bool pageMade = false;
    for (int i = 0; entry != nullptr && i < history.GetCount(); ++i) {
        const ZorvaAppLoginHistory_s* record = history.GetAt(i);
        if (record == nullptr ||
            std::strncmp(record->Account, entry->Account, sizeof(record->Account)) != 0) {
            continue;
        }
        if (!pageMade) {
            // A profile of this widget's own, kept in memory: the session cookie is never
            // written to disk, and the certificate the page accepted is not trusted beyond this
            // widget (the web engine remembers such decisions per profile).
            if (m_profile == nullptr) {
                m_profile = new QWebEngineProfile(this);
            }
            // A fresh page per sign-in: the page of an earlier server must not keep its
            // address or channel.
            IgnoreAuthenPage* old = m_page;
            m_page = new IgnoreAuthenPage(m_profile, m_view);
            m_page->setServer(m_host, port);
            m_view->setPage(m_page);
            m_page->setWebChannel(m_channel);
            delete old;
            pageMade = true;
        }
        // The live session's token first; the stored one where there is no live session of
        // this account (it is there only when the user chose to sign in by himself).
        QByteArray token = liveSessionToken(QByteArray(
            record->Account, static_cast<int>(strnlen(record->Account, sizeof(record->Account)))));
        if (token.isEmpty()) {
            token = QByteArray(record->Token,
                               static_cast<int>(strnlen(record->Token, sizeof(record->Token))));
        }
        QByteArray name;
        QByteArray value;
        if (!splitLoginToken(token, &name, &value)) {
            KXWLogPrint(kLogModule, 2, "web page: the login token is no name=value text");
            continue;
        }
        m_page->profile()->cookieStore()->setCookie(QNetworkCookie(name, value), origin);
        token.fill('\0');
    }
}

void ZorvaWebWidget::loadUrl(QString strURL) {
    if (!m_engineAvailable) {
        return;
    }
    if (!strURL.isEmpty() && !isServerUrl(QUrl(strURL))) {
        // Also a call from the page's scripts: the view stays on the server's own pages.
        KXWLogPrint(kLogModule, 2, "web page: address outside the server ignored");
        return;
    }
    if (!strURL.isEmpty() && m_retryTimer.isActive()) {
        // This load takes the place of the pending retry and of its overlay.
        m_retryTimer.stop();
        hideLoading();
    }
    showPageLoading();
    if (!strURL.isEmpty()) {
        m_ui->stackedWidget->setCurrentIndex(0);
        m_view->load(QUrl(strURL));
    }
}

void ZorvaWebWidget::reload() {
    if (!m_engineAvailable) {
        return;
    }
    if (m_retryTimer.isActive()) {
        m_retryTimer.stop();
        hideLoading();
    }
    showPageLoading();
    m_ui->stackedWidget->setCurrentIndex(0);
    m_view->reload();
}

void ZorvaWebWidget::slotLoadFinished(bool bSuccess) {
    // The view reports only the last of the loads that followed each other quickly, so one
    // result ends every load that still holds the overlay.
    while (loadingCount() > 0) {
        hideLoading();
    }
    if (bSuccess) {
        m_retryTimer.stop();
        m_ui->stackedWidget->setCurrentIndex(1);
        m_retryDelayMs = kFirstRetryMs;
        return;
    }
    m_ui->stackedWidget->setCurrentIndex(0);
    showPageLoading();
    if (m_retryTimer.isActive()) {
        return;
    }
    // A server that is down is asked again later, never in a loop.
    m_retryTimer.start(m_retryDelayMs);
    m_retryDelayMs = std::min(m_retryDelayMs * 2, kMaxRetryMs);
}

void ZorvaWebWidget::slotRetry() {
    m_ui->stackedWidget->setCurrentIndex(0);
    m_view->reload();
}

void ZorvaWebWidget::slotProjectChanged(QString strID) {
    emit setCurrentProject(strID);
}

void ZorvaWebWidget::finishServerInit(QString strToken) {
    Q_UNUSED(strToken);
    onSimulateClick(1);
}

void ZorvaWebWidget::loginExpire() {
    emit webPageLoginExpire();
    onSimulateClick(1);
}

void ZorvaWebWidget::reqGetCurrentProjectID() {
    char id[kProjectIdSize] = {};
    ZorvaAppGetCurrentProjectID(appContext(), kProjectIdSize, id);
    id[kProjectIdSize - 1] = '\0';
    emit setCurrentProject(QString::fromUtf8(id));
}

void ZorvaWebWidget::showEvent(QShowEvent* event) {
    KXTitleAbstractWidget::showEvent(event);
    placeLoading();
}

void ZorvaWebWidget::hideEvent(QHideEvent* event) {
    KXTitleAbstractWidget::hideEvent(event);
    placeLoading();
}

void ZorvaWebWidget::showPageLoading() {
    showLoading(false);
    placeLoading();
}

void ZorvaWebWidget::placeLoading() {
    KXProgressDialog* overlay = loadingOverlay();
    if (overlay == nullptr || loadingCount() == 0) {
        return;
    }
    if (!isVisible()) {
        overlay->hideProgress();
        return;
    }
    resizeLoading();
    overlay->showProgress();
    overlay->raise();
}
