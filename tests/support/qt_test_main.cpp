// The main of Qt test programs: the test HOME as in zorva_test_main, then a QApplication on the
// offscreen platform (or on the X server that xvfb-run-test.sh started, which sets xcb), with
// the font substitutes that both programs install. A test listing needs no display, so no
// application is made for it.
//
// Every test is watched for stalls of the GUI thread (support/gui_stall_detector.h): a test
// fails when an event's delivery held the thread longer than the threshold, unless the test
// allowed that stall with a reason. ZORVA_STALL_REPORT_ONLY=1 prints the stalls without failing.
#include <QApplication>
#include <QByteArray>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/qt/fontsubstitutes.h"
#include "support/case_scope.h"
#include "support/gui_stall_detector.h"

// The suppressions of system-library reports, for every run of these programs (directly, from
// CTest or from scripts/test.sh); options given in ASAN_OPTIONS and LSAN_OPTIONS still apply.
extern "C" const char* __asan_default_options() {
    return "suppressions=" ZORVA_ASAN_SUPPRESSIONS;
}
extern "C" const char* __lsan_default_options() {
    return "suppressions=" ZORVA_LSAN_SUPPRESSIONS;
}

namespace testenv {
void setUpHome();
void tearDownHome();
}  // namespace testenv

namespace {

testenv::GuiStallDetector* g_detector = nullptr;
testenv::StallAllowances g_allowances;
QObject* g_caseScope = nullptr;

// Reports each delivery on the GUI thread to the stall detector.
class TestApplication : public QApplication {
public:
    using QApplication::QApplication;

    bool notify(QObject* receiver, QEvent* event) override {
        testenv::GuiStallDetector* detector = g_detector;
        if (detector == nullptr) {
            return QApplication::notify(receiver, event);
        }
        detector->eventStarted(receiver, event);
        const bool done = QApplication::notify(receiver, event);
        detector->eventFinished();
        return done;
    }
};

class StallListener : public testing::EmptyTestEventListener {
public:
    void OnTestStart(const testing::TestInfo& /*test*/) override {
        printUnowned("before this test");
        g_allowances.clear();
        g_caseScope = new QObject;
    }

    // Runs before the result printer's (listeners end in reverse order), so a failure added
    // here still belongs to the test and is printed with it.
    void OnTestEnd(const testing::TestInfo& test) override {
        const std::vector<testenv::GuiStall> stalls = testenv::takeGuiStalls();
        std::string failing;
        for (const testenv::GuiStall& stall : stalls) {
            const std::string text = testenv::GuiStallDetector::describe(stall).toStdString();
            const std::string* reason = g_allowances.reasonFor(stall);
            if (reason != nullptr) {
                std::printf("[ STALL OK ] %s.%s: %s; allowed: %s\n", test.test_suite_name(),
                            test.name(), text.c_str(), reason->c_str());
            } else {
                std::printf("[ STALL    ] %s.%s: %s\n", test.test_suite_name(), test.name(),
                            text.c_str());
                failing += "\n  " + text;
            }
        }
        std::fflush(stdout);
        g_allowances.clear();
        // The case's pending timers and connections go with it.
        delete g_caseScope;
        g_caseScope = nullptr;
        if (!failing.empty() && !testenv::stallsReportOnly()) {
            ADD_FAILURE() << "the GUI thread stalled over "
                          << testenv::GuiStallDetector::kThresholdMs << " ms:" << failing;
        }
    }

    void OnTestProgramEnd(const testing::UnitTest& /*unit*/) override {
        printUnowned("after the last test");
    }

private:
    // Stalls outside any test (suite set-up, deferred deletes between tests) are shown, but
    // belong to no test to fail.
    static void printUnowned(const char* when) {
        for (const testenv::GuiStall& stall : testenv::takeGuiStalls()) {
            std::printf("[ STALL    ] %s: %s\n", when,
                        testenv::GuiStallDetector::describe(stall).toStdString().c_str());
        }
    }
};

}  // namespace

namespace testenv {

QObject* caseScope() {
    return g_caseScope;
}

GuiStallDetector* guiStallDetector() {
    return g_detector;
}

std::vector<GuiStall> takeGuiStalls() {
    return g_detector != nullptr ? g_detector->takeStalls() : std::vector<GuiStall>{};
}

void allowStall(int64_t ms, const char* reason, const char* delivering) {
    std::printf("[ STALL OK ] this test allows stalls up to %lld ms%s%s: %s\n",
                static_cast<long long>(ms), *delivering != '\0' ? " delivering " : "", delivering,
                reason);
    g_allowances.allow(ms, reason, delivering);
}

void allowSoftwareGlStalls() {
    allowStall(2000, "Mesa's software OpenGL under Xvfb compiles shaders and rasterises",
               "OpenGLWidget");
}

}  // namespace testenv

int main(int argc, char** argv) {
    bool listing = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--gtest_list_tests") == 0) {
            listing = true;
        }
    }
    testing::InitGoogleMock(&argc, argv);
    testenv::setUpHome();
    // Without a session bus named, libdbus starts one for Qt's accessibility bridge by forking
    // this process, threads and all; under AddressSanitizer the child could stop for good in an
    // allocator lock that another thread held at the fork, and the GUI thread waited for it.
    // A test that needs a bus starts its own and names it.
    if (qgetenv("DBUS_SESSION_BUS_ADDRESS").isEmpty()) {
        qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/zorva-test-session-bus");
    }
    if (qgetenv("QT_QPA_PLATFORM") != "xcb") {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    std::unique_ptr<QApplication> app;
    std::unique_ptr<testenv::GuiStallDetector> detector;
    if (!listing) {
        app = std::make_unique<TestApplication>(argc, argv);
        platform::installFontSubstitutes();
        detector = std::make_unique<testenv::GuiStallDetector>(
            testenv::GuiStallDetector::Mode::Deliveries);
        g_detector = detector.get();
        testing::UnitTest::GetInstance()->listeners().Append(new StallListener);
    }
    const int rc = RUN_ALL_TESTS();
    g_detector = nullptr;
    detector.reset();
    app.reset();
    testenv::tearDownHome();
    return rc;
}
