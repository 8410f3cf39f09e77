// The TV-wall web page against nginx on loopback (a self-signed certificate, the Cookie header
// in its access log), on the stand-in of the application API, under Xvfb.
// The comm headers come before Qt's: Qt's "slots" keyword would rewrite a field of them.
#include "comm/engine/commconfig.h"
#include "comm/engine/commschematext.h"
#include "comm/server/kxwcommhlzorva.h"
#include "comm/server/kxwzorvaschema.h"

#include <QApplication>
#include <QPointer>
#include <QFile>
#include <QLabel>
#include <QSignalSpy>
#include <QSslCertificate>
#include <QStackedWidget>
#include <QTest>
#include <QTranslator>
#include <QWebChannel>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineView>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/stat.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/store/zorvaapploginhistory.h"
#include "peers/process.h"
#include "peers/servers.h"
#include "support/appapidouble.h"
#include "support/eventually.h"
#include "support/qt_screenshots.h"
#include "support/test_env.h"
#include "tests/ui/client_resources.h"
#include "ui/kit/kxprogressdialog.h"
#include "ui/app/zorvaappglobals.h"
#include "ui/mainwindow/zorvamainwindow.h"
#include "ui/mainwindow/zorvawebwidget.h"
#include "util/net/kxsslcontextstore.h"
#include "support/gui_stall_detector.h"

using uitest::AppApiDouble;

namespace {

// ---- the token split ----

struct TokenRow {
    const char* token;
    bool cookie;
    const char* name;
    const char* value;
};

// The stored token becomes the cookie split at its first "=" only; text that is no
// name=value pair makes no cookie.
TEST(ZorvaWebWidgetTokenTest, SplitsAtTheFirstEqualsSignOnly) {
    const TokenRow rows[] = {
        {"SID=abc==", true, "SID", "abc=="},
        {"SID=abc", true, "SID", "abc"},
        {"SID=", true, "SID", ""},
        {"a=b=c=d", true, "a", "b=c=d"},
        {"SID==", true, "SID", "="},
        {"SIDabc", false, "", ""},
        {"", false, "", ""},
        {"=abc", false, "", ""},
    };
    for (const TokenRow& row : rows) {
        QByteArray name = "untouched";
        QByteArray value = "untouched";
        EXPECT_EQ(row.cookie, splitLoginToken(QByteArray(row.token), &name, &value)) << row.token;
        if (row.cookie) {
            EXPECT_EQ(QByteArray(row.name), name) << row.token;
            EXPECT_EQ(QByteArray(row.value), value) << row.token;
        } else {
            EXPECT_EQ(QByteArray("untouched"), name) << row.token;
            EXPECT_EQ(QByteArray("untouched"), value) << row.token;
        }
    }
}

// ---- nginx ----

std::string readFile(const std::string& path) {
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

std::string replaceAll(std::string text, const std::string& from, const std::string& to) {
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at)) {
        text.replace(at, from.size(), to);
        at += to.size();
    }
    return text;
}

// The server's web console: nginx from the fixture's configuration, serving the fixture page
// and the web-channel script of the Qt library the client links.
class TvWallServer {
public:
    TvWallServer() : m_dir(testenv::makeTempDir("tvwall")) {
        m_root = m_dir + "/root";
        ::mkdir(m_root.c_str(), 0755);
        m_awayPort = peers::unusedLoopbackPort();
    }

    bool writeSite() {
        QFile script(QStringLiteral(":/qtwebchannel/qwebchannel.js"));
        if (!script.open(QIODevice::ReadOnly)) {
            return false;
        }
        std::ofstream(m_root + "/qwebchannel.js") << script.readAll().toStdString();
        std::ofstream(m_root + "/index.html")
            << replaceAll(readFile(ZORVA_WEB_FIXTURE_DIR "/index.html"), "@AWAY_PORT@",
                          std::to_string(m_awayPort));
        return true;
    }

    // Starts on `port` (0: a free one) with that certificate.
    bool start(const peers::CertFiles& cert, int port = 0) {
        m_port = port != 0 ? port : peers::unusedLoopbackPort();
        std::string config = readFile(ZORVA_WEB_FIXTURE_DIR "/nginx.conf.in");
        config = replaceAll(config, "@DIR@", m_dir);
        config = replaceAll(config, "@ROOT@", m_root);
        config = replaceAll(config, "@CERT@", cert.cert);
        config = replaceAll(config, "@KEY@", cert.key);
        config = replaceAll(config, "@AWAY_PORT@", std::to_string(m_awayPort));
        config = replaceAll(config, "@PORT@", std::to_string(m_port));
        std::ofstream(m_dir + "/nginx.conf") << config;
        if (!m_process.start({"/usr/sbin/nginx", "-p", m_dir, "-c", m_dir + "/nginx.conf", "-e",
                              m_dir + "/error.log"})) {
            return false;
        }
        return testenv::eventually(
            [&] { return peers::acceptsOn(m_port) && peers::acceptsOn(m_awayPort); }, 60000);
    }
    void stop() { m_process.stop(); }

    int port() const { return m_port; }
    std::string log() const { return readFile(m_dir + "/access.log"); }
    std::string url(const std::string& path = "/#/utilityTvWall") const {
        return "https://127.0.0.1:" + std::to_string(m_port) + path;
    }

private:
    std::string m_dir;
    std::string m_root;
    int m_port = 0;
    int m_awayPort = 0;
    peers::Process m_process;
};

class ZorvaWebWidgetTest : public testing::Test {
protected:
    static void SetUpTestSuite() {
        // These tests are about the page itself. They run as root in CI, where the web engine
        // refuses to start with its sandbox: run as root, they switch the sandbox off as such a
        // user must himself (QTWEBENGINE_DISABLE_SANDBOX, which the engine honours). There is
        // no GPU under Xvfb. Both are read when the first page is made.
        if (geteuid() == 0) {
            qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
        }
        qputenv("QTWEBENGINE_CHROMIUM_FLAGS", "--disable-gpu");
        initClientResources();
        initClientTranslations();
        static QTranslator translator;
        translator.load(QStringLiteral("ZorvaUtility_zh.qm"), QStringLiteral(":/ZorvaUtility"));
        QCoreApplication::installTranslator(&translator);
        QApplication::setQuitOnLastWindowClosed(false);
        ZorvaAppGlobals* globals = ZorvaAppGlobals::instance();
        if (globals->appContext() == nullptr || *globals->appContext() == nullptr) {
            globals->init();
        }
        s_pki = new peers::OpensslPki("tvwallpki");
        s_certA = new peers::CertFiles;
        s_certB = new peers::CertFiles;
        ASSERT_TRUE(s_pki->makeSelfSigned("wallA", "IP:127.0.0.1", s_certA));
        ASSERT_TRUE(s_pki->makeSelfSigned("wallB", "IP:127.0.0.1", s_certB));
    }

    void SetUp() override {
        // Each test's first showing of a web view makes the engine's GL surface and
        // compositor on the GUI thread, through Mesa's software OpenGL under Xvfb.
        testenv::allowStall(1000, "the web view's GL surface made at its first showing",
                            "ZorvaWebWidgetWindow");
        testenv::allowStall(1000, "the web view's GL surface made at its first showing",
                            "tvWallWidgetWindow");
        // A load's end shows the view's page in place of the overlay: its first showing.
        testenv::allowStall(1000, "the web view's page shown for the first time",
                            "ZorvaWebWidget::slotLoadFinished");
        api().reset();
        ZorvaAppLoginHistory_s record{};
        std::snprintf(record.Account, sizeof(record.Account), "%s", "admin");
        std::snprintf(record.Token, sizeof(record.Token), "%s", "SID=abc==");
        api().coreObjects().privateHistory = {record};
        ASSERT_TRUE(m_server.writeSite());
        ASSERT_TRUE(m_server.start(*s_certA));
    }

    void TearDown() override {
        KXSSLContextStore::Get()->UnpinCertificate("127.0.0.1", m_server.port());
        m_server.stop();
    }

    static AppApiDouble& api() { return AppApiDouble::instance(); }

    void pin(const peers::CertFiles& cert) {
        ASSERT_EQ(0, KXSSLContextStore::Get()->PinCertificate(
                         "127.0.0.1", m_server.port(),
                         peers::OpensslPki::fingerprint(cert.cert).c_str()));
    }

    static bool pumpUntil(const std::function<bool()>& condition, uint64_t limitMs = 60000) {
        return testenv::eventually(
            [&] {
                QApplication::processEvents(QEventLoop::AllEvents, 20);
                return condition();
            },
            limitMs);
    }

    // A widget signed in as the first private history entry, shown at a screen-shot size.
    std::unique_ptr<ZorvaWebWidget> makeWidget() {
        auto widget = std::make_unique<ZorvaWebWidget>();
        widget->resize(640, 420);
        ZorvaAppLoginHistory_s entry = api().coreObjects().privateHistory.front();
        widget->setLoginCookie("127.0.0.1", m_server.port(), &entry);
        widget->show();
        return widget;
    }

    // The number of requests the access log holds for that request-line part.
    int requests(const std::string& part) const {
        const std::string log = m_server.log();
        int count = 0;
        for (size_t at = log.find(part); at != std::string::npos; at = log.find(part, at + 1)) {
            ++count;
        }
        return count;
    }

    static peers::OpensslPki* s_pki;
    static peers::CertFiles* s_certA;
    static peers::CertFiles* s_certB;
    TvWallServer m_server;
};

peers::OpensslPki* ZorvaWebWidgetTest::s_pki = nullptr;
peers::CertFiles* ZorvaWebWidgetTest::s_certA = nullptr;
peers::CertFiles* ZorvaWebWidgetTest::s_certB = nullptr;

// Run as root with the sandbox as it is (the switch of the suite below not yet set, or taken
// back for this test), the widget makes no web view, page or profile: it shows why the page is
// unavailable, and its loads and sign-in do nothing. The program goes on.
TEST(ZorvaWebWidgetNoSandboxTest, RootWithoutTheSwitchShowsWhyAndMakesNoEngineObject) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "the web engine's sandbox runs for this user";
    }
    const QByteArray disable = qgetenv("QTWEBENGINE_DISABLE_SANDBOX");
    const bool disableSet = qEnvironmentVariableIsSet("QTWEBENGINE_DISABLE_SANDBOX");
    const QByteArray flags = qgetenv("QTWEBENGINE_CHROMIUM_FLAGS");
    qunsetenv("QTWEBENGINE_DISABLE_SANDBOX");
    qputenv("QTWEBENGINE_CHROMIUM_FLAGS", "--disable-gpu");
    initClientResources();
    {
        ZorvaWebWidget widget;
        widget.resize(640, 420);
        ZorvaAppLoginHistory_s entry{};
        std::snprintf(entry.Account, sizeof(entry.Account), "%s", "admin");
        widget.setLoginCookie("127.0.0.1", 9, &entry);
        widget.loadUrl(QStringLiteral("https://127.0.0.1:9/#/utilityTvWall"));
        widget.reload();
        widget.recreateView();
        widget.show();
        QApplication::processEvents();
        EXPECT_FALSE(widget.engineAvailable());
        EXPECT_EQ(nullptr, widget.view());
        EXPECT_EQ(nullptr, widget.channel());
        EXPECT_TRUE(widget.findChildren<QWebEngineView*>().empty());
        EXPECT_TRUE(widget.findChildren<QWebEngineProfile*>().empty());
        EXPECT_TRUE(widget.findChildren<QWebEnginePage*>().empty());
        EXPECT_EQ(0, widget.loadingCount());
        EXPECT_EQ(1, widget.currentPageIndex());
        const auto* label = widget.findChild<QLabel*>(QStringLiteral("webEngineUnavailableLabel"));
        ASSERT_NE(nullptr, label);
        EXPECT_TRUE(label->isVisible());
        EXPECT_EQ(QString::fromUtf8(ZorvaWebWidget::kEngineUnavailableText), label->text());
        EXPECT_TRUE(label->text().contains(QStringLiteral("root")));
    }
    if (disableSet) {
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", disable);
    }
    qputenv("QTWEBENGINE_CHROMIUM_FLAGS", flags);
}

// "tvWall" in the platform's menu list shows tab 3 with the server's TV-wall page, signed in
// with the whole token as cookie; the page's script reads the stored project through the
// channel. Without the entry the tab stays hidden and no page is made.
TEST_F(ZorvaWebWidgetTest, MenuEntryShowsTheSignedInTvWallTab) {
    testenv::allowStall(
        2000, "the web engine makes the TV-wall page's profile and page and starts its load",
        "ZorvaWebWidget");
    pin(*s_certA);
    api().coreObjects().serverAddressStored = true;
    api().coreObjects().serverAddress = "127.0.0.1";
    api().coreObjects().serverPort = m_server.port();
    api().coreObjects().projectIdStored = true;
    api().coreObjects().projectId = "p-42";

    ZorvaMainWindow window;
    window.resize(1280, 800);
    window.show();
    window.tabButtonWidget()->setTabVisible(3, false);

    window.showTvWallPage();
    EXPECT_EQ(nullptr, window.webWidget());
    EXPECT_FALSE(window.tabs()[3].bVisible);

    api().coreObjects().platformMenus = {"videoWall", "tvWall"};
    window.showTvWallPage();
    ASSERT_NE(nullptr, window.webWidget());
    EXPECT_TRUE(window.tabs()[3].bVisible);
    const QUrl tvWall(QString::fromStdString(m_server.url()));
    EXPECT_TRUE(pumpUntil([&] { return window.webWidget()->view()->url() == tvWall; }))
        << window.webWidget()->view()->url().toString().toStdString();
    ASSERT_TRUE(pumpUntil([&] { return window.webWidget()->view()->title() == "project:p-42"; }))
        << m_server.log();
    EXPECT_EQ(1, window.webWidget()->currentPageIndex());
    EXPECT_EQ(0, window.webWidget()->loadingCount());
    EXPECT_NE(std::string::npos, m_server.log().find("GET / HTTP/1.1 200 \"SID=abc==\""))
        << m_server.log();

    // The fourth box of the tab bar. Clicking it shows the page: the web engine makes its
    // view's window then.
    testenv::allowStall(1000, "the web engine makes its view's window at the page's first show",
                        "ZorvaTabButtonWidget");
    QTest::mouseClick(
        window.tabButtonWidget(), Qt::LeftButton, Qt::NoModifier,
        QPoint(3 * ZorvaTabButtonWidget::kTabWidth + ZorvaTabButtonWidget::kTabWidth / 2,
               ZorvaTabButtonWidget::kTabHeight / 2));
    ASSERT_TRUE(pumpUntil([&] { return window.currentPage() == 3; }));
    // The page's own background fills the page once the view has drawn it.
    ZorvaWebWidget* page = window.webWidget();
    ASSERT_TRUE(pumpUntil([&] {
        const QRect area(page->mapToGlobal(QPoint(0, 0)), page->size());
        return testenv::colorShare(testenv::grabScreen(), area, QColor(0x1b, 0x24, 0x33), 8) > 0.3;
    })) << "the page never showed";
    testenv::saveShot(testenv::grabScreen(), QStringLiteral("loaded"));

    // A second offer replaces the page.
    ZorvaWebWidget* first = window.webWidget();
    QPointer<ZorvaWebWidget> watch(first);
    window.showTvWallPage();
    EXPECT_TRUE(watch.isNull());
    EXPECT_NE(nullptr, window.webWidget());
}

// The page's cookie is the platform's live session token when that session is the history
// record's account, whether or not the record keeps a token (it keeps one only with
// auto-login); the record's token otherwise.
TEST_F(ZorvaWebWidgetTest, CookieIsTheLiveSessionOfTheRecordsAccount) {
    pin(*s_certA);
    CommConfig schema;
    ASSERT_EQ(0, CommConfigLoadFromText(&schema, commschema::zorvaServerSchema(),
                                        commschema::zorvaServerMessages()));
    struct Row {
        const char* what;
        const char* sessionUser;  // null: no platform comm
        const char* storedToken;
        const char* cookie;  // what the page's request carries
    };
    const Row rows[] = {
        {"signed in without auto-login", "admin", "", "SID=live-1"},
        {"signed in with auto-login", "admin", "SID=stored-1", "SID=live-1"},
        {"the session of another account", "guest", "SID=stored-1", "SID=stored-1"},
        {"no platform session", nullptr, "SID=stored-1", "SID=stored-1"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        KXWCOMMHLZORVA comm(&schema, "127.0.0.1", m_server.port(), "");
        ASSERT_EQ(0, comm.SetUserName(row.sessionUser != nullptr ? row.sessionUser : ""));
        ASSERT_EQ(0, comm.SetToken("SID=live-1"));
        api().coreObjects().platformComm = row.sessionUser != nullptr ? &comm : nullptr;
        std::snprintf(api().coreObjects().privateHistory.front().Token,
                      sizeof(ZorvaAppLoginHistory_s::Token), "%s", row.storedToken);
        const int before = requests("GET / HTTP/1.1 200");
        auto widget = makeWidget();
        widget->loadUrl(QString::fromStdString(m_server.url()));
        ASSERT_TRUE(pumpUntil([&] { return requests("GET / HTTP/1.1 200") > before; }))
            << m_server.log();
        const std::string log = m_server.log();
        const std::string last = log.substr(log.rfind("GET / HTTP/1.1 200"));
        EXPECT_EQ(0u, last.find(std::string("GET / HTTP/1.1 200 \"") + row.cookie + "\"")) << last;
        widget.reset();
        api().coreObjects().platformComm = nullptr;
    }
}

// The stored project id reaches the page through reqGetCurrentProjectID, or "" when none is
// stored.
TEST_F(ZorvaWebWidgetTest, PageReadsTheStoredProjectOrNothing) {
    pin(*s_certA);
    auto widget = makeWidget();
    widget->loadUrl(QString::fromStdString(m_server.url()));
    ASSERT_TRUE(pumpUntil([&] { return widget->view()->title() == "project:"; }))
        << widget->view()->title().toStdString();

    api().coreObjects().projectIdStored = true;
    api().coreObjects().projectId = "0123456789abcdef";
    widget->loadUrl(QString::fromStdString(m_server.url()));
    ASSERT_TRUE(pumpUntil([&] { return widget->view()->title() == "project:0123456789abcdef"; }))
        << widget->view()->title().toStdString();
}

// A certificate error is accepted only for the pinned certificate of this address and port:
// without the pin nothing is requested, with it the page loads, and another certificate on the
// same port is refused although the old pin stays.
TEST_F(ZorvaWebWidgetTest, CertificateErrorsAreAcceptedOnlyForThePin) {
    {
        auto widget = makeWidget();
        QSignalSpy finished(widget->view(), &QWebEngineView::loadFinished);
        widget->loadUrl(QString::fromStdString(m_server.url()));
        ASSERT_TRUE(pumpUntil([&] { return finished.count() >= 1; }));
        EXPECT_FALSE(finished.first().first().toBool());
        EXPECT_EQ(0, widget->currentPageIndex());
        EXPECT_EQ(1, widget->loadingCount());
        EXPECT_EQ(0, requests("GET /")) << m_server.log();
    }
    pin(*s_certA);
    {
        auto widget = makeWidget();
        widget->loadUrl(QString::fromStdString(m_server.url()));
        ASSERT_TRUE(pumpUntil([&] { return widget->currentPageIndex() == 1; }));
        EXPECT_EQ(0, widget->loadingCount());
        EXPECT_EQ(1, requests("GET / HTTP/1.1 200")) << m_server.log();
    }
    const int port = m_server.port();
    m_server.stop();
    ASSERT_TRUE(m_server.start(*s_certB, port));
    {
        auto widget = makeWidget();
        QSignalSpy finished(widget->view(), &QWebEngineView::loadFinished);
        widget->loadUrl(QString::fromStdString(m_server.url()));
        ASSERT_TRUE(pumpUntil([&] { return finished.count() >= 1; }));
        EXPECT_FALSE(finished.first().first().toBool());
        EXPECT_EQ(0, widget->currentPageIndex());
        EXPECT_EQ(1, requests("GET / HTTP/1.1 200")) << m_server.log();
    }
}

// The certificate decision itself: the pinned certificate is accepted for its host and port
// only; another certificate, another port, another host, plain http and an empty chain are
// refused, and so is everything once the pin is gone.
TEST_F(ZorvaWebWidgetTest, CertificateDecisionAcceptsOnlyThePinnedLeafOfItsHostAndPort) {
    pin(*s_certA);
    const int port = m_server.port();
    const QList<QSslCertificate> chainA =
        QSslCertificate::fromPath(QString::fromStdString(s_certA->cert), QSsl::Pem,
                                  QSslCertificate::PatternSyntax::FixedString);
    const QList<QSslCertificate> chainB =
        QSslCertificate::fromPath(QString::fromStdString(s_certB->cert), QSsl::Pem,
                                  QSslCertificate::PatternSyntax::FixedString);
    ASSERT_EQ(1, chainA.size());
    ASSERT_EQ(1, chainB.size());
    const QString server = QStringLiteral("https://127.0.0.1:%1/").arg(port);
    struct Row {
        const char* what;
        QString host;
        int port;
        QString url;
        QList<QSslCertificate> chain;
        bool accepted;
    };
    const Row rows[] = {
        {"the pinned certificate", "127.0.0.1", port, server, chainA, true},
        {"the pinned leaf before another certificate", "127.0.0.1", port, server, chainA + chainB,
         true},
        {"another certificate", "127.0.0.1", port, server, chainB, false},
        {"another certificate before the pinned one", "127.0.0.1", port, server, chainB + chainA,
         false},
        {"another port of the page", "127.0.0.1", port + 1,
         QStringLiteral("https://127.0.0.1:%1/").arg(port + 1), chainA, false},
        {"an address of another port", "127.0.0.1", port,
         QStringLiteral("https://127.0.0.1:%1/").arg(port + 1), chainA, false},
        {"another host", "127.0.0.1", port, QStringLiteral("https://127.0.0.2:%1/").arg(port),
         chainA, false},
        {"plain http", "127.0.0.1", port, QStringLiteral("http://127.0.0.1:%1/").arg(port), chainA,
         false},
        {"an empty chain", "127.0.0.1", port, server, {}, false},
        {"no server set", "", 0, server, chainA, false},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(row.accepted,
                  acceptsPinnedCertificate(row.host, row.port, QUrl(row.url), row.chain))
            << row.what;
    }
    KXSSLContextStore::Get()->UnpinCertificate("127.0.0.1", port);
    EXPECT_FALSE(acceptsPinnedCertificate(QStringLiteral("127.0.0.1"), port, QUrl(server), chainA))
        << "accepted without a pin";
}

// loginExpire from the page announces the expiry, then closes a holding dialog with OK.
TEST_F(ZorvaWebWidgetTest, LoginExpireFromThePageAnnouncesThenCloses) {
    pin(*s_certA);
    auto widget = makeWidget();
    std::vector<std::string> order;
    QObject::connect(widget.get(), &ZorvaWebWidget::webPageLoginExpire,
                     [&] { order.push_back("webPageLoginExpire"); });
    QObject::connect(widget.get(), &ZorvaWebWidget::signalSimulateDone, [&](int code) {
        order.push_back("signalSimulateDone " + std::to_string(code));
    });
    widget->loadUrl(QString::fromStdString(m_server.url()));
    ASSERT_TRUE(pumpUntil([&] { return widget->view()->title().startsWith("project:"); }));
    widget->view()->page()->runJavaScript(QStringLiteral("window.zorva.loginExpire();"));
    ASSERT_TRUE(pumpUntil([&] { return order.size() >= 2; }));
    EXPECT_EQ((std::vector<std::string>{"webPageLoginExpire", "signalSimulateDone 1"}), order);
}

// With the server down the page is tried again after 1 s, 2 s, 4 s...: at most 5 attempts in
// 10 s, under an overlay that stays.
TEST_F(ZorvaWebWidgetTest, StoppedServerIsRetriedWithGrowingWaits) {
    pin(*s_certA);
    m_server.stop();
    auto widget = makeWidget();
    QSignalSpy started(widget->view(), &QWebEngineView::loadStarted);
    QSignalSpy finished(widget->view(), &QWebEngineView::loadFinished);
    widget->loadUrl(QString::fromStdString(m_server.url()));
    ASSERT_TRUE(pumpUntil([&] { return finished.count() >= 1; }));
    // An observation window, not a wait for a condition: the count over 10 s is the check.
    QTest::qWait(10000);
    EXPECT_GE(started.count(), 3) << "the page is not tried again";
    EXPECT_LE(started.count(), 5);
    EXPECT_EQ(0, widget->currentPageIndex());
    EXPECT_EQ(1, widget->loadingCount());
    EXPECT_TRUE(widget->loadingOverlay()->isVisible());
    EXPECT_TRUE(widget->retryPending());
    // The overlay is a window of its own over the widget: the screen shows both.
    testenv::saveShot(testenv::grabScreen(), QStringLiteral("overlay"));
}

// The overlay is a window of its own: a widget that loads while it is hidden (the TV wall loads
// while its tab is not the current one) keeps it hidden, or it would float at the screen's
// corner over the other pages. It shows over the widget once the widget shows, and hides with it.
TEST_F(ZorvaWebWidgetTest, OverlayShowsOnlyWithTheWidget) {
    pin(*s_certA);
    // The page never loads: the overlay stays held by the retries.
    m_server.stop();
    auto widget = std::make_unique<ZorvaWebWidget>();
    widget->resize(640, 420);
    ZorvaAppLoginHistory_s entry = api().coreObjects().privateHistory.front();
    widget->setLoginCookie("127.0.0.1", m_server.port(), &entry);
    widget->loadUrl(QString::fromStdString(m_server.url()));
    EXPECT_EQ(1, widget->loadingCount());
    EXPECT_FALSE(widget->loadingOverlay()->isVisible());
    QSignalSpy finished(widget->view(), &QWebEngineView::loadFinished);
    ASSERT_TRUE(pumpUntil([&] { return finished.count() >= 1; }));
    EXPECT_EQ(1, widget->loadingCount());
    EXPECT_FALSE(widget->loadingOverlay()->isVisible()) << "a failed load showed it";
    widget->show();
    ASSERT_TRUE(pumpUntil([&] { return widget->loadingOverlay()->isVisible(); }));
    EXPECT_EQ(widget->size(), widget->loadingOverlay()->size());
    testenv::saveShot(testenv::grabScreen(), QStringLiteral("overlay-with-widget"));
    widget->hide();
    EXPECT_FALSE(widget->loadingOverlay()->isVisible());
    EXPECT_EQ(1, widget->loadingCount());
}

// Two loads before the first finishes hold the overlay twice; it goes once both are done.
TEST_F(ZorvaWebWidgetTest, TwoQuickLoadsHoldTheOverlayTwice) {
    pin(*s_certA);
    auto widget = makeWidget();
    widget->loadUrl(QString::fromStdString(m_server.url()));
    widget->loadUrl(QString::fromStdString(m_server.url("/index.html#/utilityTvWall")));
    EXPECT_EQ(2, widget->loadingCount());
    EXPECT_FALSE(widget->isEnabled());
    ASSERT_TRUE(pumpUntil([&] {
        return widget->loadingCount() == 0 && widget->currentPageIndex() == 1;
    })) << widget->loadingCount();
    EXPECT_FALSE(widget->loadingOverlay()->isVisible());
    EXPECT_TRUE(widget->isEnabled());
}

// The page stays on the server: addresses of another origin are ignored by loadUrl, and a link
// to another origin is not followed while a link on the server is.
TEST_F(ZorvaWebWidgetTest, OtherOriginsAreNotLoaded) {
    pin(*s_certA);
    auto widget = makeWidget();
    widget->loadUrl(QStringLiteral("https://127.0.0.2:%1/").arg(m_server.port()));
    widget->loadUrl(QStringLiteral("http://127.0.0.1:%1/").arg(m_server.port()));
    EXPECT_EQ(0, widget->loadingCount());
    EXPECT_TRUE(widget->view()->url().isEmpty());

    widget->loadUrl(QString::fromStdString(m_server.url()));
    ASSERT_TRUE(pumpUntil([&] { return widget->view()->title().startsWith("project:"); }));
    widget->view()->page()->runJavaScript(
        QStringLiteral("document.getElementById('away').click();"));
    // A window in which the refused navigation would have reached the other server.
    for (int i = 0; i < 40; ++i) {
        QTest::qWait(50);
        ASSERT_EQ(0, requests("GET /away")) << m_server.log();
    }
    EXPECT_EQ(QUrl(QString::fromStdString(m_server.url())), widget->view()->url());

    widget->view()->page()->runJavaScript(
        QStringLiteral("document.getElementById('near').click();"));
    ASSERT_TRUE(pumpUntil([&] { return requests("GET /index.html?near") == 1; })) << m_server.log();
    EXPECT_EQ(0, requests("GET /away"));
}

}  // namespace
