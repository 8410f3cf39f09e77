// The balance warning on the stand-in of the application API under Xvfb: the owner's and the
// shared user's variants, the link to the cloud platform's site (set and unset), and the
// recheck ("点击这里") with its request, its answers as toasts, and its end when no answer comes.
#include <QApplication>
#include <QDesktopServices>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QTranslator>
#include <QUrl>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/appapidouble.h"
#include "support/eventually.h"
#include "support/qt_screenshots.h"
#include "support/toasts.h"
#include "tests/ui/client_resources.h"
#include "ui/account/insufficientbalancewarningwidget.h"
#include "ui/app/zorvaappglobals.h"
#include "ui/app/zorvacloudplatform.h"
#include "ui/kit/kxprogressdialog.h"
#include "ui/kit/kxtoastdialog.h"
#include "util/queue/kxwmsgqueue.h"

namespace {

using uitest::AppApiDouble;

const QString kRechargeFailed = QString::fromUtf8("未查到充值信息");
const QString kRechargeDone = QString::fromUtf8("充值成功，感谢使用");

// Takes the addresses that the widget hands to the desktop.
class UrlCatcher : public QObject {
    Q_OBJECT

public:
    QStringList urls;

public slots:
    void open(const QUrl& url) { urls << url.toString(); }
};

template <class T = QWidget>
T* child(const QObject* parent, const char* name) {
    T* found = parent->findChild<T*>(QString::fromLatin1(name));
    EXPECT_NE(found, nullptr) << name;
    return found;
}

class BalanceWarningTest : public testing::Test {
protected:
    static void SetUpTestSuite() {
        initClientResources();
        initClientTranslations();
        translator().load(QStringLiteral("ZorvaUtility_zh.qm"), QStringLiteral(":/ZorvaUtility"),
                          QString(), QString());
        QCoreApplication::installTranslator(&translator());
        ZorvaAppGlobals* globals = ZorvaAppGlobals::instance();
        if (globals->appContext() == nullptr || *globals->appContext() == nullptr) {
            globals->init();
        }
    }
    static void TearDownTestSuite() { QCoreApplication::removeTranslator(&translator()); }
    static QTranslator& translator() {
        static QTranslator t;
        return t;
    }
    void SetUp() override {
        api().reset();
        widget_ = std::make_unique<InsufficientBalanceWarningWidget>();
        widget_->resize(640, 360);
        widget_->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(widget_.get()));
        retry_ = child<QPushButton>(widget_.get(), "btnRetry");
        site_ = child<QPushButton>(widget_.get(), "btnWebSize");
    }
    void TearDown() override {
        widget_.reset();
        uitest::dropToasts();
        ZorvaSetCloudPlatformUrlForTest(nullptr);
        api().reset();
    }
    static AppApiDouble& api() { return AppApiDouble::instance(); }
    static void settle() {
        for (int i = 0; i < 5; ++i) {
            QApplication::processEvents();
        }
    }
    // Posts a result and runs the loop until the bus has delivered it (a marker posted after it
    // has arrived).
    void post(uint32_t id, int code, int type, long long value) {
        ASSERT_EQ(api().postResult(id, code, type, value), 0);
        const uint32_t marker = 0x7E000000u + ++markers_;
        ASSERT_EQ(api().postResult(marker, 0, 0, 0), 0);
        ASSERT_TRUE(testenv::eventually([&] {
            QCoreApplication::processEvents();
            KXWMsgRecord record{};
            return ZorvaAppGlobals::instance()->takeBusMessage(static_cast<int>(marker),
                                                               &record.msg) == 0;
        }));
        settle();
    }
    void storePath(const std::string& path) {
        api().coreObjects().projectPathStored = true;
        api().coreObjects().projectPath = path;
    }
    std::vector<uitest::ApiCall> statusRequests() {
        return api().callsOf("ZorvaAppGetProjectServiceStatus");
    }
    bool waiting() const {
        return !widget_->isEnabled() && widget_->loadingOverlay() != nullptr &&
               widget_->loadingOverlay()->isVisible();
    }
    bool idle() const {
        return widget_->isEnabled() && widget_->loadingCount() == 0 &&
               (widget_->loadingOverlay() == nullptr || !widget_->loadingOverlay()->isVisible());
    }

    std::unique_ptr<InsufficientBalanceWarningWidget> widget_;
    QPushButton* retry_ = nullptr;
    QPushButton* site_ = nullptr;
    uint32_t markers_ = 0;
};

// Each variant shows only its own line; the recheck line shows in both. Before any call both
// variant rows are there.
TEST_F(BalanceWarningTest, OwnerAndSharedVariants) {
    QWidget* own = child(widget_.get(), "ownProjectWidget");
    QWidget* shared = child(widget_.get(), "shareProjectWidget");
    QWidget* recheck = child(widget_.get(), "widget");
    EXPECT_TRUE(own->isVisible());
    EXPECT_TRUE(shared->isVisible());
    EXPECT_EQ(QString::fromUtf8("官方平台"), site_->text());
    EXPECT_EQ(QString::fromUtf8("点击这里"), retry_->text());

    struct Case {
        bool owner;
        const char* shot;
    };
    for (const Case& c : {Case{true, "owner"}, Case{false, "shared"}, Case{true, "owner_again"}}) {
        SCOPED_TRACE(c.shot);
        widget_->setAdminView(c.owner);
        settle();
        EXPECT_EQ(c.owner, own->isVisible());
        EXPECT_EQ(c.owner, site_->isVisible());
        EXPECT_EQ(!c.owner, shared->isVisible());
        EXPECT_TRUE(recheck->isVisible());
        EXPECT_TRUE(retry_->isVisible());
        if (c.owner) {
            EXPECT_EQ(QString::fromUtf8("您的企业安防账户已欠费，请尽快前往 "),
                      child<QLabel>(own, "label_2")->text());
        } else {
            EXPECT_EQ(
                QString::fromUtf8("该企业安防账户已欠费，请联系企业管理员尽快充值，以免影响使用"),
                child<QLabel>(shared, "label_4")->text());
        }
        EXPECT_FALSE(
            testenv::saveShot(testenv::grabWidget(widget_.get()), QString::fromLatin1(c.shot))
                .isEmpty());
    }
}

// The site's link opens the configured address; with none set it opens nothing.
TEST_F(BalanceWarningTest, OfficialSiteLink) {
    UrlCatcher catcher;
    QDesktopServices::setUrlHandler(QStringLiteral("https"), &catcher, "open");
    QDesktopServices::setUrlHandler(QStringLiteral("http"), &catcher, "open");
    widget_->setAdminView(true);
    settle();

    const QString none;
    ZorvaSetCloudPlatformUrlForTest(&none);
    QTest::mouseClick(site_, Qt::LeftButton);
    settle();
    EXPECT_TRUE(catcher.urls.isEmpty());

    const QString address = QStringLiteral("https://127.0.0.1:9/recharge");
    ZorvaSetCloudPlatformUrlForTest(&address);
    QTest::mouseClick(site_, Qt::LeftButton);
    settle();
    EXPECT_EQ(QStringList{address}, catcher.urls);
    // Opening the site asks nothing of the cloud.
    EXPECT_TRUE(statusRequests().empty());
    QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
    QDesktopServices::unsetUrlHandler(QStringLiteral("http"));
}

// Without a current project the recheck does nothing at all.
TEST_F(BalanceWarningTest, RecheckWithoutProjectDoesNothing) {
    api().coreObjects().loginCloud = 1;
    QTest::mouseClick(retry_, Qt::LeftButton);
    settle();
    EXPECT_TRUE(statusRequests().empty());
    EXPECT_TRUE(idle());
    EXPECT_FALSE(widget_->recheckTimer()->isActive());
}

// On a cloud login the recheck asks for the last id of the path and waits; each answer ends the
// wait with its toast, and the widget listens only while it waits.
TEST_F(BalanceWarningTest, RecheckOnCloudAsksForLastIdAndShowsAnswer) {
    api().coreObjects().loginCloud = 1;
    storePath("a,b,c");
    struct Case {
        int status;
        const QString& toast;
    };
    for (const Case& c : {Case{0, kRechargeFailed}, Case{1, kRechargeDone}}) {
        SCOPED_TRACE(c.status);
        api().clearCalls();
        QTest::mouseClick(retry_, Qt::LeftButton);
        settle();
        ASSERT_EQ(1u, statusRequests().size());
        EXPECT_EQ(std::vector<std::string>{"c"}, statusRequests()[0].arguments);
        EXPECT_TRUE(waiting());
        EXPECT_TRUE(widget_->recheckTimer()->isActive());
        EXPECT_EQ(InsufficientBalanceWarningWidget::kRecheckWaitMs,
                  widget_->recheckTimer()->interval());
        post(api().lastRequestId(), 0, c.status, 1);
        EXPECT_TRUE(uitest::toastShows(c.toast));
        EXPECT_TRUE(idle());
        EXPECT_FALSE(widget_->recheckTimer()->isActive());
        if (c.status == 0) {
            testenv::saveShot(testenv::grabScreen(), QStringLiteral("not_found"));
        }
        uitest::dropToasts();
    }
    // Once answered the widget no longer listens: a later status from the manager shows nothing.
    emit ZorvaAppGlobals::instance()->deviceManager()->signalGetProjectServiceStatus(0, 1);
    settle();
    EXPECT_FALSE(KXToastDialog::instance()->isVisible());
    EXPECT_EQ(0, KXToastDialog::instance()->queuedCount());
}

// On a private server the manager answers at once: success, and no wait is left behind.
TEST_F(BalanceWarningTest, RecheckOnPrivateServerSucceedsAtOnce) {
    api().coreObjects().loginCloud = 0;
    storePath("p1");
    QTest::mouseClick(retry_, Qt::LeftButton);
    EXPECT_TRUE(uitest::toastShows(kRechargeDone));
    EXPECT_TRUE(statusRequests().empty());
    EXPECT_TRUE(idle());
    EXPECT_FALSE(widget_->recheckTimer()->isActive());
}

// A failed request sends nothing: when the wait runs out the widget is usable again and says
// that no recharge was found; an answer that comes later is not shown.
TEST_F(BalanceWarningTest, RecheckWithoutAnswerEndsAfterItsWait) {
    api().coreObjects().loginCloud = 1;
    storePath("a,b,c");
    QTest::mouseClick(retry_, Qt::LeftButton);
    settle();
    ASSERT_EQ(1u, statusRequests().size());
    const uint32_t id = api().lastRequestId();
    ASSERT_TRUE(waiting());
    ASSERT_TRUE(widget_->recheckTimer()->isActive());
    EXPECT_EQ(InsufficientBalanceWarningWidget::kRecheckWaitMs,
              widget_->recheckTimer()->interval());
    // The test does not wait 15 s: it lets the same timer run out at once.
    widget_->recheckTimer()->start(0);
    ASSERT_TRUE(testenv::eventually(
        [&] {
            QCoreApplication::processEvents();
            return idle();
        },
        10000));
    EXPECT_TRUE(uitest::toastShows(kRechargeFailed));
    uitest::dropToasts();
    post(id, 0, 1, 1);
    EXPECT_FALSE(KXToastDialog::instance()->isVisible());
    EXPECT_EQ(0, KXToastDialog::instance()->queuedCount());
    EXPECT_TRUE(idle());
}

}  // namespace

#include "insufficientbalancewarningwidget_test.moc"
