#pragma once

#include <QByteArray>
#include <QList>
#include <QSslCertificate>
#include <QString>
#include <QTimer>
#include <QUrl>
#include <QWebEnginePage>

#include "ui/kit/kxtitleabstractwidget.h"

class QWebChannel;
class QWebEngineProfile;
class QWebEngineView;
struct ZorvaAppLoginHistory_s;

namespace Ui {
class ZorvaWebWidget;
}

// A stored login token "name=value" as the session cookie's name and value. The token is split
// at its first "=" only, so the value keeps any "=" of its own ("SID=abc==" gives "SID" and
// "abc=="). False, and nothing written, for text without "=" or with an empty name: such text
// is no cookie the server issued.
bool splitLoginToken(const QByteArray& token, QByteArray* name, QByteArray* value);

// The certificate decision of IgnoreAuthenPage: true only for an https address of `host`:`port`
// whose chain's leaf has the SHA-256 fingerprint pinned for that host and port
// (KXSSLContextStore); everything else is refused.
bool acceptsPinnedCertificate(const QString& host, int port, const QUrl& url,
                              const QList<QSslCertificate>& chain);

// The page of the private server's web console. It accepts a certificate error only for the
// server's own https://host:port, and only when the leaf certificate's SHA-256 equals the pin
// the user granted for that address and port (KXSSLContextStore). Its main frame never leaves
// that origin, so the "ZorvaUtility" object it carries is offered to the server's pages only.
class IgnoreAuthenPage : public QWebEnginePage {
    Q_OBJECT

public:
    IgnoreAuthenPage(QWebEngineProfile* profile, QObject* parent);

    // The server whose certificate and origin the page accepts.
    void setServer(const QString& host, int port);

protected:
    bool certificateError(const QWebEngineCertificateError& error) override;
    bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) override;

private:
    QString m_host;
    int m_port = 0;
};

// The TV-wall page of a private management server in an embedded web view, signed in with the
// session cookie of the current login. The page's scripts reach this widget as the web-channel
// object "ZorvaUtility". Loads run under the loading overlay; a failed load is tried again after
// 1 s, the wait doubling up to 30 s, while the overlay stays. Where the web engine cannot start
// (platform/websandbox.h) the widget makes no view, page or profile and shows
// kEngineUnavailableText instead; its loads then do nothing. GUI thread only.
class ZorvaWebWidget : public KXTitleAbstractWidget {
    Q_OBJECT

public:
    static constexpr int kFirstRetryMs = 1000;
    static constexpr int kMaxRetryMs = 30000;
    // Room of the "/currentProjectID" key's text.
    static constexpr int kProjectIdSize = 64;
    // Shown in place of the page where the web engine's sandbox does not run (as root).
    static constexpr const char* kEngineUnavailableText =
        "网页不可用：网页引擎需要它的安全沙箱，而沙箱不能以 root 身份运行。"
        "请以普通用户身份运行本程序。";

    // `parent` is not used: the widget takes its parent from the layout it goes into.
    explicit ZorvaWebWidget(QWidget* parent = nullptr);
    ~ZorvaWebWidget() override;

    // Prepares the view for a signed-in session on https://host:port: for the private
    // login-history record of the same account as `entry` (null: none), the cookie of that
    // account's live session in the core (the record's stored token when there is none), the
    // page that accepts that server's pinned certificate and carries the web channel. Call
    // before the first load.
    void setLoginCookie(const char* host, int port, const ZorvaAppLoginHistory_s* entry);
    // Stops the view and makes a fresh one with a fresh channel.
    void recreateView();

    // Null where the engine cannot start.
    QWebEngineView* view() const { return m_view; }
    bool engineAvailable() const { return m_engineAvailable; }
    QWebChannel* channel() const { return m_channel; }
    // The stack's page: 0 while loading, 1 once a load succeeded.
    int currentPageIndex() const;
    // The wait before the next reload after a failure.
    int retryDelayMs() const { return m_retryDelayMs; }
    bool retryPending() const { return m_retryTimer.isActive(); }

signals:
    void setCurrentProject(QString projectID);
    void webPageLoginExpire();

public slots:
    void loadUrl(QString strURL);
    void reload();
    void slotProjectChanged(QString strID);
    void finishServerInit(QString strToken);
    void loginExpire();
    void reqGetCurrentProjectID();

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private slots:
    void slotLoadFinished(bool bSuccess);
    void slotRetry();

private:
    void createView();
    void showEngineUnavailable();
    // The loading overlay is a window of its own: it shows only while this widget shows (the
    // TV wall loads while its tab is hidden), over the widget's place on the screen.
    void placeLoading();
    // One more load under way: the overlay counted and placed as above.
    void showPageLoading();
    // True for an address of the server's origin (scheme https, the host and port given to
    // setLoginCookie).
    bool isServerUrl(const QUrl& url) const;

    Ui::ZorvaWebWidget* m_ui;
    QWebEngineView* m_view = nullptr;
    QWebChannel* m_channel = nullptr;
    IgnoreAuthenPage* m_page = nullptr;
    QWebEngineProfile* m_profile = nullptr;
    QString m_host;
    int m_port = 0;
    QTimer m_retryTimer;
    int m_retryDelayMs = kFirstRetryMs;
    bool m_engineAvailable = false;
};
