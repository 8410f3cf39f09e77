/*
 * Gives each test a freshly built, shown preview page and a cleared API double. A test posts
 * results with post(), which returns once the bus has handed them on, then reads the page's
 * widgets or the calls the double recorded. The application globals are shared by the whole
 * process and outlive each page, while the page and the widget pointers taken from it last for one
 * test.
 */
#pragma once

// The preview page on the stand-in of the application API, for its offscreen checks and its
// screenshots under Xvfb: the page shown, its video area, balance warning and device panel, and
// results posted through the bus.
#include <QApplication>
#include <QStackedWidget>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/appapidouble.h"
#include "support/eventually.h"
#include "tests/ui/client_resources.h"
#include "ui/account/insufficientbalancewarningwidget.h"
#include "ui/app/zorvaappglobals.h"
#include "ui/devicetree/zorvadevicemanager.h"
#include "ui/devicetree/zorvadevicetreewidget.h"
#include "ui/preview/previewwidget.h"
#include "ui/videowall/videopagewidget.h"
#include "util/queue/kxwmsgqueue.h"

namespace previewpagetest {

using uitest::AppApiDouble;

// Searches the whole subtree by object name and type. A miss only records a failure and returns
// null, so the caller still runs on.
template <class T = QWidget>
T* child(const QObject* parent, const char* name) {
    T* found = parent->findChild<T*>(QString::fromLatin1(name));
    EXPECT_NE(found, nullptr) << name;
    return found;
}

class PreviewPageTest : public testing::Test {
protected:
    static void SetUpTestSuite() {
        initClientResources();
        initClientTranslations();
        ZorvaAppGlobals* globals = ZorvaAppGlobals::instance();
        // Another suite in the same process may have initialised the globals already, so init()
        // runs only while there is no context.
        if (globals->appContext() == nullptr || *globals->appContext() == nullptr) {
            globals->init();
        }
    }
    void SetUp() override {
        // Cleared before the page is built, so calls made by its constructor stay recorded for the
        // test.
        api().reset();
        page_ = std::make_unique<PreviewWidget>();
        stack_ = child<QStackedWidget>(page_.get(), "videoAreaStackedWidget");
        warning_ =
            child<InsufficientBalanceWarningWidget>(page_.get(), "insufficientBalanceWarningPage");
        tree_ = child<ZorvaDeviceTreeWidget>(page_.get(), "deviceTreeWidget");
        page_->show();
        settle();
    }
    void TearDown() override {
        page_.reset();
        api().reset();
    }
    static AppApiDouble& api() { return AppApiDouble::instance(); }
    static ZorvaDeviceManager* manager() { return ZorvaAppGlobals::instance()->deviceManager(); }
    static void settle() {
        // Handling one event can queue another, hence several passes.
        for (int i = 0; i < 5; ++i) {
            QApplication::processEvents();
        }
    }
    // Posts a result and runs the loop until the bus has delivered it.
    void post(uint32_t id, int code, int type, long long value) {
        ASSERT_EQ(api().postResult(id, code, type, value), 0);
        // The marker is queued behind the result, so taking it off the bus shows the result's turn
        // has passed. Ids start at 0x7D000001 and differ for each post within a test.
        const uint32_t marker = 0x7D000000u + ++markers_;
        ASSERT_EQ(api().postResult(marker, 0, 0, 0), 0);
        ASSERT_TRUE(testenv::eventually([&] {
            QCoreApplication::processEvents();
            KXWMsgRecord record{};
            return ZorvaAppGlobals::instance()->takeBusMessage(static_cast<int>(marker),
                                                               &record.msg) == 0;
        }));
        settle();
    }
    std::vector<uitest::ApiCall> statusRequests() {
        return api().callsOf("ZorvaAppGetProjectServiceStatus");
    }
    bool ownerLineShown() const {
        // Relative to the warning page, so it holds even while the stack shows another page.
        return child(warning_, "ownProjectWidget")->isVisibleTo(warning_);
    }
    bool sharedLineShown() const {
        return child(warning_, "shareProjectWidget")->isVisibleTo(warning_);
    }

    std::unique_ptr<PreviewWidget> page_;
    // This and the next two pointers belong to the page and dangle once page_ is reset.
    QStackedWidget* stack_ = nullptr;
    InsufficientBalanceWarningWidget* warning_ = nullptr;
    ZorvaDeviceTreeWidget* tree_ = nullptr;
    uint32_t markers_ = 0;
};

}  // namespace previewpagetest
