#pragma once

// The preview popups on the real core's tasks (devicetasks::DeviceTaskPeerTest: the
// management-server peer in front of the python device peer), with the client's pictures and
// Chinese texts, and the application object's bus bound to that core while a case runs.
// The comm engine's headers come before Qt's, whose "slots" macro would rename one of their fields.
#include "core/tasks/device_tasks_fixture.h"

#include <QApplication>
#include <QCoreApplication>
#include <QTranslator>
#include <functional>

#include <gtest/gtest.h>

#include "support/eventually.h"
#include "tests/ui/client_resources.h"
#include "ui/app/zorvaappglobals.h"
#include "ui/kit/kxqteventbus.h"

namespace previewtest {

class PreviewPeerTest : public devicetasks::DeviceTaskPeerTest {
protected:
    static void SetUpTestSuite() {
        initClientResources();
        initClientTranslations();
        static QTranslator translator;
        if (translator.isEmpty()) {
            translator.load(QStringLiteral("ZorvaUtility_zh.qm"), QStringLiteral(":/ZorvaUtility"),
                            QString(), QString());
            QCoreApplication::installTranslator(&translator);
        }
    }

    // Puts the harness's core into the application object's cell and binds the bus to its
    // queues, so that a popup's requests and results take the client's own road.
    void bindAppToCore() {
        ZorvaAppGlobals* globals = ZorvaAppGlobals::instance();
        if (globals->appContext() == nullptr) {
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
    // Gives the cell back the core it held, and destroys that one where bindAppToCore made it;
    // the harness's own core goes with the harness. For TearDown, after the popup went.
    void releaseAppCore() {
        if (cell_ != nullptr) {
            *cell_ = saved_;
            if (madeCore_) {
                ZorvaAppDestroyContext(cell_);
            }
        }
    }

    // Runs the GUI thread's events until `done` holds; false when it did not within 40 s.
    bool settledWith(const std::function<bool()>& done) {
        return testenv::eventually(
            [&] {
                QApplication::processEvents();
                return done();
            },
            40000);
    }

    ZorvaAppContext* cell_ = nullptr;
    ZorvaAppContextInternal* saved_ = nullptr;
    bool madeCore_ = false;
};

}  // namespace previewtest
