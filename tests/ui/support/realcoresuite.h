#pragma once

// A suite of screens on the real core (realcore.h) as a user sees them: the client's pictures and
// its Chinese texts. The core runs for the whole suite, the texts are installed for each case.
// The core's headers come before Qt's: Qt's "slots" macro would rename a field of them.
#include "ui/support/realcore.h"

#include <QCoreApplication>
#include <QTranslator>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "support/eventually.h"
#include "tests/ui/client_resources.h"

namespace uitest {

class RealCoreSuite : public testing::Test {
protected:
    static void SetUpTestSuite() {
        initClientResources();
        initClientTranslations();
        ASSERT_EQ(startRealCore(), 0);
    }
    void SetUp() override {
        ASSERT_TRUE(translator.load(QStringLiteral("ZorvaUtility_zh.qm"),
                                    QStringLiteral(":/ZorvaUtility"), QString(), QString()));
        QCoreApplication::installTranslator(&translator);
    }
    void TearDown() override { QCoreApplication::removeTranslator(&translator); }
    static void TearDownTestSuite() { EXPECT_EQ(stopRealCore(), 0); }
    static ZorvaAppContext* context() { return ZorvaAppGlobals::instance()->appContext(); }

    // Runs the GUI thread's events until `condition` holds; false when it never came to.
    static bool pumpUntil(const std::function<bool()>& condition) {
        return testenv::eventually([&] {
            QCoreApplication::processEvents();
            return condition();
        });
    }

    // Signs in to the private server: the result's code from the bus (1 while none came), or -1
    // when the core would not send the request.
    int signIn(const std::string& user, const std::string& password) {
        uint32_t id = 0;
        if (ZorvaAppLoginPrivate(context(), &id, user.c_str(), password.c_str(), 0, 0) != 0) {
            return -1;
        }
        int code = 1;
        testenv::eventually([&] {
            KXWMsgRecord record{};
            if (ZorvaAppGlobals::instance()->takeBusMessage(static_cast<int>(id), &record.msg) ==
                0) {
                code = record.msg.iParam0;
                return true;
            }
            return false;
        });
        return code;
    }

    QTranslator translator;
};

}  // namespace uitest
