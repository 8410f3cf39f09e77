#pragma once

// The main window's sign-in and project tests on the recording stand-in of the application API:
// the window runs its real sign-in dialog, notices and pickers modally, and a driver answers
// each modal window as it comes; results reach the window through the real event bus.
// The core's headers come before Qt's: Qt's "slots" macro would rename a field of them.
#include "core/app/zorvaaccountcontext.h"
#include "core/store/zorvaproject.h"
#include "core/store/zorvaprojectlistcache.h"
#include "comm/server/kxwzorvarecords.h"

#include <QApplication>
#include <QEventLoop>
#include <QLabel>
#include <QPointer>
#include <QTimer>
#include <QTranslator>
#include <cstdio>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "devicetree/projecttree_fixture.h"
#include "support/appapidouble.h"
#include "support/eventually.h"
#include "support/qt_screenshots.h"
#include "support/toasts.h"
#include "tests/ui/client_resources.h"
#include "ui/account/accountlogindialog.h"
#include "ui/account/zorvastringconstant.h"
#include "ui/app/zorvaappglobals.h"
#include "ui/devicetree/zorvaselectenterpriseprojectdialog.h"
#include "ui/kit/kxtitlestyledialog.h"
#include "ui/kit/kxwarningwidget.h"
#include "ui/mainwindow/zorvamainwindow.h"

namespace signintest {

using uitest::AppApiDouble;

inline AppApiDouble& api() {
    return AppApiDouble::instance();
}

// What a modal window was, as the driver saw it: "login", "notice:<text>", "picker" or the
// class name of anything else.
struct ModalDriver {
    // The sign-in dialog's results, in order; an empty list cancels (0).
    std::deque<int> loginResults;
    // Runs inside the modal loop of each sign-in dialog and picker, before it is answered. The
    // driver's own timer does not fire again while these run.
    std::function<void(QWidget*)> onLogin;
    std::function<void(QWidget*)> onPicker;
    int pickerResult = 0;
    // Leaves the picker open (for what closes it by itself).
    bool leavePickerOpen = false;
    std::vector<std::string> seen;

    ModalDriver() {
        QObject::connect(&m_poll, &QTimer::timeout, [this] { answer(); });
        m_poll.start(20);
    }

    int count(const std::string& kind) const {
        int n = 0;
        for (const std::string& s : seen) {
            n += s.rfind(kind, 0) == 0 ? 1 : 0;
        }
        return n;
    }

private:
    void answer() {
        QWidget* modal = QApplication::activeModalWidget();
        if (modal == nullptr || !modal->isVisible() || m_answered.contains(modal)) {
            return;
        }
        m_answered.append(modal);
        if (auto* login = qobject_cast<AccountLoginDialog*>(modal)) {
            seen.push_back("login");
            if (onLogin) {
                onLogin(login);
            }
            const int result = loginResults.empty() ? 0 : loginResults.front();
            if (!loginResults.empty()) {
                loginResults.pop_front();
            }
            login->done(result);
        } else if (auto* picker = qobject_cast<ZorvaSelectEnterpriseProjectDialog*>(modal)) {
            seen.push_back("picker");
            if (onPicker) {
                onPicker(picker);
            }
            if (!leavePickerOpen && picker->isVisible()) {
                picker->done(pickerResult);
            }
        } else if (auto* dialog = qobject_cast<KXTitleStyleDialog*>(modal)) {
            QString text;
            for (QLabel* label : dialog->findChildren<QLabel*>()) {
                if (label->objectName() == QLatin1String("labelText") ||
                    label->objectName() == QLatin1String("labelMainContent")) {
                    text = label->text();
                }
            }
            seen.push_back("notice:" + text.toStdString());
            if (m_noticeShot) {
                m_noticeShot(dialog);
            }
            dialog->done(KXTitleStyleDialog::kOk);
        } else {
            seen.push_back(modal->metaObject()->className());
            if (onOther) {
                onOther(modal);
            }
            modal->close();
        }
    }

public:
    // Called with each notice before it is answered (a screenshot, say).
    std::function<void(QWidget*)> m_noticeShot;
    // Called with any other modal window before it is closed.
    std::function<void(QWidget*)> onOther;

private:
    QTimer m_poll;
    QList<QPointer<QWidget>> m_answered;
};

class SignInTest : public testing::Test {
protected:
    static void SetUpTestSuite() {
        initClientResources();
        // As in the client: a window closing is no reason to quit.
        QApplication::setQuitOnLastWindowClosed(false);
        initClientTranslations();
        ZorvaAppGlobals* globals = ZorvaAppGlobals::instance();
        if (globals->appContext() == nullptr || *globals->appContext() == nullptr) {
            globals->init();
        }
    }
    void SetUp() override {
        api().reset();
        translator = std::make_unique<QTranslator>();
        ASSERT_TRUE(translator->load(QStringLiteral("ZorvaUtility_zh.qm"),
                                     QStringLiteral(":/ZorvaUtility"), QString(), QString()));
        QCoreApplication::installTranslator(translator.get());
        api().coreObjects().account = &account;
        api().coreObjects().projectList = &tree.cache;
        uitest::dropToasts();
    }
    void TearDown() override {
        uitest::dropToasts();
        QCoreApplication::removeTranslator(translator.get());
        api().reset();
    }

    static bool pumpUntil(const std::function<bool()>& condition) {
        return testenv::eventually([&] {
            QCoreApplication::processEvents();
            return condition();
        });
    }
    static std::string tr(const char* key) { return ZorvaStringConstant::tr(key).toStdString(); }
    static void addHistory(std::vector<ZorvaAppLoginHistory_s>* list, const char* account) {
        ZorvaAppLoginHistory_s record{};
        std::snprintf(record.Account, sizeof(record.Account), "%s", account);
        list->push_back(record);
    }
    void setEnterprises(const std::vector<std::pair<int, const char*>>& list) {
        account.Lock();
        KXArrayList<KXWZorvaEnterprise_s>* entries = account.GetEnterpriseList();
        entries->Clear();
        for (const auto& [id, name] : list) {
            auto* entry = new KXWZorvaEnterprise_s();
            entry->iEnterpriseId = id;
            std::snprintf(entry->szEnterpriseName, sizeof(entry->szEnterpriseName), "%s", name);
            entries->Add(entry);
        }
        account.Unlock();
    }
    void storeProject(const char* id, const char* name, const char* path) {
        AppApiDouble::CoreObjects& objects = api().coreObjects();
        objects.projectIdStored = true;
        objects.projectId = id;
        objects.projectNameStored = true;
        objects.projectName = name;
        objects.projectPathStored = true;
        objects.projectPath = path;
    }
    // The number of calls of one function since the last clearCalls.
    static size_t calls(const std::string& function) { return api().callsOf(function).size(); }
    // The arguments of the last call of one function ("" when none), joined by ",".
    static std::string lastArgs(const std::string& function) {
        const std::vector<uitest::ApiCall> list = api().callsOf(function);
        if (list.empty()) {
            return std::string();
        }
        std::string out;
        for (size_t i = 0; i < list.back().arguments.size(); ++i) {
            out += (i == 0 ? "" : ",") + list.back().arguments[i];
        }
        return out;
    }
    // Signs the window in with that dialog result; true when login() said so.
    bool signIn(ZorvaMainWindow& window, ModalDriver& driver, int result) {
        driver.loginResults.push_back(result);
        return window.login(0);
    }

    std::unique_ptr<QTranslator> translator;
    ZorvaAccountContext account;
    projecttreetest::ProjectTreeBuilder tree;
};

}  // namespace signintest
