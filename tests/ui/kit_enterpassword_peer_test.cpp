// The enter-password dialog on the real core: the core's password rule while the user types,
// and the device check end to end through the management-server peer, which passes it on to the
// python device peer.
// The comm engine's headers come before Qt's, whose "slots" macro would rename one of their fields.
#include "core/tasks/device_tasks_fixture.h"
#include "support/realcore.h"

#include <QApplication>
#include <QInputMethodEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QTranslator>

#include <cstdio>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "records/zorvaregiondevice.h"
#include "support/eventually.h"
#include "support/qt_screenshots.h"
#include "tests/ui/client_resources.h"
#include "ui/app/zorvaappglobals.h"
#include "ui/kit/kxenterpassworddialog.h"
#include "ui/kit/kxpasswordlineedit.h"

namespace {

constexpr char kDevice[] = "cam-0123456789abcdef";

template <class T = QWidget>
T* child(const QObject* parent, const char* name) {
    T* found = parent->findChild<T*>(QString::fromLatin1(name));
    EXPECT_NE(found, nullptr) << name;
    return found;
}

void loadTexts() {
    initClientResources();
    initClientTranslations();
    static QTranslator translator;
    if (translator.isEmpty()) {
        translator.load(QStringLiteral("ZorvaUtility_zh.qm"), QStringLiteral(":/ZorvaUtility"),
                        QString(), QString());
        QCoreApplication::installTranslator(&translator);
    }
}

void openDialog(KXEnterPasswordDialog& dialog) {
    dialog.show();
    dialog.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    (void)QTest::qWaitForWindowActive(&dialog, 2000);
}

// Typed as a user types: a click into the field, then the keys; text outside the keyboard's
// letters arrives committed by the input method.
void typeInto(QLineEdit* edit, const QString& keys, const QString& committed = QString()) {
    QTest::mouseClick(edit, Qt::LeftButton, Qt::NoModifier, QPoint(20, 18));
    QTest::keyClicks(edit, keys);
    if (!committed.isEmpty()) {
        QInputMethodEvent event;
        event.setCommitString(committed);
        QApplication::sendEvent(edit, &event);
    }
}

class EnterPasswordRuleTest : public testing::Test {
protected:
    static void SetUpTestSuite() {
        loadTexts();
        ASSERT_EQ(uitest::startRealCore(), 0);
    }
    static void TearDownTestSuite() { EXPECT_EQ(uitest::stopRealCore(), 0); }
};

TEST_F(EnterPasswordRuleTest, TypedPasswordIsCheckedByTheCoresRule) {
    // Each field state shows the rule's text (or none), and OK by click or Enter starts no
    // check while the text is refused.
    struct Row {
        const char* what;
        QString keys;
        QString committed;
        bool enter;
        QString message;  // empty: the row is hidden
    };
    const Row rows[] = {
        {"five characters", QStringLiteral("abcde"), QString(), false,
         QString::fromUtf8("密码长度不足，请输入6–32位字符")},
        {"empty with Enter", QString(), QString(), true, QString::fromUtf8("请输入密码")},
        {"33 characters", QString(33, QLatin1Char('a')), QString(), false,
         QString::fromUtf8("最多输入32位字符，密码过长")},
        {"a character outside the rule", QStringLiteral("abcdef"), QString::fromUtf8("中"), false,
         QString::fromUtf8("密码中不能包含特殊字符")},
        {"six valid characters", QStringLiteral("abc123"), QString(), false, QString()},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        KXEnterPasswordDialog dialog(kDevice, 1, 0, nullptr);
        openDialog(dialog);
        auto* password = child<KXPasswordLineEdit>(&dialog, "passwordEdit");
        auto* message = child<QLabel>(&dialog, "labelMessage");
        typeInto(password, row.keys, row.committed);
        if (row.enter) {
            QTest::keyClick(password, Qt::Key_Return);
        }
        if (row.message.isEmpty()) {
            EXPECT_FALSE(message->isVisible());
            continue;
        }
        EXPECT_TRUE(message->isVisible());
        EXPECT_EQ(message->text(), row.message);
        QTest::mouseClick(child<QPushButton>(&dialog, "btnOK"), Qt::LeftButton);
        QTest::keyClick(password, Qt::Key_Enter);
        EXPECT_EQ(dialog.verifyRequestId(), 0u);
        EXPECT_FALSE(dialog.isLoading());
        EXPECT_TRUE(dialog.isEnabled());
        EXPECT_EQ(message->text(), row.message);
    }
}

// The device check through the core, with the application object's context cell pointing at a
// core whose platform comm reaches the management-server peer; that peer passes the device's
// requests to the device peer.
class EnterPasswordPeerTest : public devicetasks::DeviceTaskPeerTest {
protected:
    static void SetUpTestSuite() { loadTexts(); }

    void SetUp() override {
        start("{}");
        if (HasFatalFailure()) {
            return;
        }
        ASSERT_EQ(0, context_->SetupCloudComm());
        auto* region = new ZorvaRegion();
        std::snprintf(region->RegionID, sizeof(region->RegionID), "r-1");
        ASSERT_EQ(0, devices()->AddRegion(region, nullptr, 1));
        auto* entry = new ZorvaRegionDevice();
        std::snprintf(entry->pcDeviceID, sizeof(entry->pcDeviceID), "%s", kDevice);
        std::snprintf(entry->pcParentID, sizeof(entry->pcParentID), "0");
        ASSERT_EQ(0, devices()->AddDevice(entry, region, 1));
        addDevice(kDevice);

        ZorvaAppGlobals* globals = ZorvaAppGlobals::instance();
        if (globals->appContext() == nullptr) {
            // The cell comes with the application object's init; its own core stays unstarted.
            globals->init();
            madeCore_ = true;
        }
        cell_ = globals->appContext();
        ASSERT_NE(cell_, nullptr);
        saved_ = *cell_;
        *cell_ = context_;
        ASSERT_EQ(0, ZorvaAppRegisterMessageCallback(cell_, &KXQtEventBus::onQueueEvent, nullptr,
                                                     globals->eventBus()));
    }
    void TearDown() override {
        if (cell_ != nullptr) {
            *cell_ = saved_;
            if (madeCore_) {
                ZorvaAppDestroyContext(cell_);
            }
        }
    }

    // Types the password and presses OK from the dialog's event loop, then waits until the
    // dialog ends or shows an answer; `seen` runs on the answer before the dialog is closed
    // with -1.
    int runCheck(KXEnterPasswordDialog& dialog, const QString& password,
                 const std::function<void()>& seen) {
        QTimer::singleShot(0, &dialog, [&] {
            typeInto(child<KXPasswordLineEdit>(&dialog, "passwordEdit"), password);
            QTest::mouseClick(child<QPushButton>(&dialog, "btnOK"), Qt::LeftButton);
            EXPECT_NE(dialog.verifyRequestId(), 0u);
            EXPECT_TRUE(dialog.isLoading());
        });
        QTimer poll;
        bool answered = false;
        QObject::connect(&poll, &QTimer::timeout, &dialog, [&] {
            if (!answered && dialog.isVisible() && dialog.verifyRequestId() == 0 &&
                !dialog.isLoading() && child<QLabel>(&dialog, "labelMessage")->isVisible()) {
                answered = true;
                seen();
                dialog.done(-1);
            }
        });
        poll.start(50);
        QTimer::singleShot(45000, &dialog, [&dialog] {
            if (dialog.isVisible()) {
                dialog.done(-100);
            }
        });
        return dialog.exec();
    }

    ZorvaAppContext* cell_ = nullptr;
    ZorvaAppContextInternal* saved_ = nullptr;
    bool madeCore_ = false;
};

TEST_F(EnterPasswordPeerTest, RightPasswordEndsWithOne) {
    // The device accepts its password: the dialog ends with 1.
    KXEnterPasswordDialog dialog(kDevice, 1, 0, nullptr);
    const int result = runCheck(dialog, QString::fromLatin1(devicepeer::kPassword), [] {});
    EXPECT_EQ(result, 1);
    bool checked = false;
    for (const std::string& body : innerRequests()) {
        checked = checked || body.find("check_user_info") != std::string::npos;
    }
    EXPECT_TRUE(checked);
}

TEST_F(EnterPasswordPeerTest, WrongPasswordShowsTheDevicesTextAndStaysOpen) {
    // The device refuses: the core's text of the refusal shows, and the dialog stays open and
    // usable for another try.
    KXEnterPasswordDialog dialog(kDevice, 1, 0, nullptr);
    QString shown;
    const int result = runCheck(dialog, QStringLiteral("wrong-pass"), [&] {
        auto* message = child<QLabel>(&dialog, "labelMessage");
        shown = message->toolTip();
        EXPECT_FALSE(shown.isEmpty());
        EXPECT_TRUE(message->text() == shown || message->text().endsWith(QChar(0x2026)));
        EXPECT_TRUE(dialog.isEnabled());
        EXPECT_TRUE(child<QPushButton>(&dialog, "btnOK")->isEnabled());
        testenv::saveShot(testenv::grabWidget(&dialog), QStringLiteral("refused"));
    });
    EXPECT_EQ(result, -1) << "the dialog did not stay open with the device's answer";
    std::printf("device refusal shown as: %s\n", shown.toStdString().c_str());
    bool checked = false;
    for (const std::string& body : innerRequests()) {
        checked = checked || body.find("check_user_info") != std::string::npos;
    }
    EXPECT_TRUE(checked);
}

}  // namespace
