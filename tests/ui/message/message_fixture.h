#pragma once

// The message centre's tests over the recording stand-in of the application API, with the
// core's own alert-message manager (in memory) answering the page queries, and the compiled UI
// texts installed.

// The core's headers come before Qt's: Qt's "slots" macro would rename a field of them.
#include "support/case_scope.h"
#include "core/alert/alertmessagemanager.h"

#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QTest>
#include <QTimer>
#include <QTranslator>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/appapidouble.h"
#include "support/qt_screenshots.h"
#include "tests/ui/client_resources.h"
#include "ui/account/zorvastringconstant.h"
#include "ui/app/zorvaappglobals.h"
#include "ui/kit/kxbasetreemodel.h"
#include "ui/kit/kxqteventbus.h"
#include "ui/message/zorvamessagedialog.h"
#include "ui/message/zorvamessagelistdelegate.h"

namespace messagetest {

inline uitest::AppApiDouble& api() {
    return uitest::AppApiDouble::instance();
}

inline QString tr(const char* key) {
    return ZorvaStringConstant::tr(key);
}

// A private-server alarm with the fields the list shows.
inline AlertMessage alarm(const std::string& project, int64_t id, int64_t timeMs, bool read,
                          const std::string& object = "Gate camera",
                          const std::string& alarmName = std::string(),
                          const std::string& sourceType = "t",
                          const std::string& system = std::string(),
                          const std::string& kind = "IPC") {
    return AlertMessage(
        3, id, timeMs, false, read, false, project, "src" + std::to_string(id), object,
        alarmName.empty() ? tr("ALARM_NAME_VIDEO_MOTION_DETECTION").toStdString() : alarmName,
        sourceType, system.empty() ? tr("MESSAGE_SYSTEM_TYPE_MONITOR").toStdString() : system, kind,
        "content");
}

// A cloud device log of the given (MessageType, MessageSubType).
inline AlertMessagePB deviceLog(const std::string& project, int64_t id, int64_t timeMs, int type,
                                int subType, bool read = false,
                                const std::string& name = "Hall camera") {
    AlertMessagePB m;
    m.assign(id, timeMs, timeMs, type, subType, false, read, false, project,
             "dev" + std::to_string(id), name, "IPC", {});
    return m;
}

// Posts a message on the bus and runs the GUI thread's events until the bus's signal for it has
// been delivered here. The bus keeps its copy on the flinger thread before Qt queues the signal,
// so the copy alone does not say that the slots have run; a receiver connected now is served
// after every slot bound before it.
inline bool deliver(uint32_t id, int param0, int param1 = 0, int64_t value = 0) {
    bool seen = false;
    QObject scope;
    QObject::connect(
        ZorvaAppGlobals::instance()->eventBus(), &KXQtEventBus::signalMessageResponse, &scope,
        [&](int iID, int, int, long long) { seen = seen || static_cast<uint32_t>(iID) == id; });
    if (uitest::AppApiDouble::instance().postResult(id, param0, param1, value) != 0) {
        return false;
    }
    QElapsedTimer timer;
    timer.start();
    while (!seen && timer.elapsed() < 60000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    // The bus's copy is not wanted by anyone here.
    KXWMsg copy{};
    ZorvaAppGlobals::instance()->takeBusMessage(static_cast<int>(id), &copy);
    return seen;
}

// Ends the next modal run once it has started: the row buttons open their dialogs modally.
// Gives up after about 10 s without one.
inline void closeNextModal(int attemptsLeft = 1000) {
    QTimer::singleShot(10, testenv::caseScope(), [attemptsLeft] {
        if (auto* modal = qobject_cast<QDialog*>(QApplication::activeModalWidget())) {
            modal->done(0);
        } else if (attemptsLeft > 0) {
            closeNextModal(attemptsLeft - 1);
        }
    });
}

class MessageDialogTest : public testing::Test {
protected:
    static void SetUpTestSuite() {
        initClientResources();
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
        manager = std::make_unique<AlertMessageManager>();
        api().coreObjects().alerts = manager.get();
        api().coreObjects().projectPathStored = true;
        api().coreObjects().projectPath = "root,P";
    }
    void TearDown() override {
        dialog.reset();
        // Delegates released with deleteLater go before the manager does.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        api().reset();
        manager.reset();
        QCoreApplication::removeTranslator(translator.get());
    }
    void setCloud(bool cloud) { api().coreObjects().loginKind = cloud ? 2 : 1; }
    // A dialog shown and refreshed once (the show refreshes).
    ZorvaMessageDialog* open() {
        dialog = std::make_unique<ZorvaMessageDialog>(nullptr);
        dialog->show();
        // The search acts only while its field holds the focus, which needs an active window.
        QApplication::setActiveWindow(dialog.get());
        EXPECT_TRUE(QTest::qWaitForWindowActive(dialog.get(), 5000));
        QApplication::processEvents();
        return dialog.get();
    }
    template <typename T>
    T* child(const char* name) {
        T* found = dialog->findChild<T*>(QLatin1String(name));
        EXPECT_NE(found, nullptr) << name;
        return found;
    }
    KXBaseTreeModel* model() { return dialog->listModel(); }
    int rows() { return model()->rowCount(); }
    QVariant cell(int row, int column, int role) { return model()->cellData(row, column, role); }
    // Column 2's source names, in row order.
    QStringList sources() {
        QStringList names;
        for (int row = 0; row < rows(); ++row) {
            names << cell(row, 2, ZorvaMessageListDelegate::kRoleSourceName).toString();
        }
        return names;
    }

    std::unique_ptr<QTranslator> translator;
    std::unique_ptr<AlertMessageManager> manager;
    std::unique_ptr<ZorvaMessageDialog> dialog;
};

}  // namespace messagetest
