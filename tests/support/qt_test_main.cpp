// The main of Qt test programs: the test HOME as in zorva_test_main, then a QApplication on the
// offscreen platform (or on the X server that xvfb-run-test.sh started, which sets xcb), with
// the font substitutes that both programs install. A test listing needs no display, so no
// application is made for it.
//
// Every test is watched for stalls of the GUI thread (support/gui_stall_detector.h): a test
// fails when the product held the thread longer than the threshold without returning to the
// event loop, in a delivery or in a call the test's body made, unless the test allowed that
// stall with a row naming what it covers and why. ZORVA_STALL_REPORT_ONLY=1 prints the stalls
// without failing.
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
#include "support/peer_process.h"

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

// A test's wait for an outside program (testenv::runProcess) is the test's time, not the
// product's: it is set aside while it lasts.
void ownWait(bool started) {
    thread_local std::vector<std::unique_ptr<testenv::GuiStallDetector::Excluded>> open;
    if (started) {
        open.push_back(std::make_unique<testenv::GuiStallDetector::Excluded>(g_detector));
    } else if (!open.empty()) {
        open.pop_back();
    }
}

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
        testenv::allowStanding(&g_allowances);
        g_caseScope = new QObject;
        // From here on the test's own calls on the GUI thread count as the product's time.
        if (g_detector != nullptr && testenv::testBodiesWatched()) {
            g_detector->watchBody(true);
        }
    }

    // Runs before the result printer's (listeners end in reverse order), so a failure added
    // here still belongs to the test and is printed with it.
    void OnTestEnd(const testing::TestInfo& test) override {
        if (g_detector != nullptr) {
            g_detector->watchBody(false);
        }
        const std::vector<testenv::GuiStall> stalls = testenv::takeGuiStalls();
        std::string failing;
        for (const testenv::GuiStall& stall : stalls) {
            const std::string text = testenv::GuiStallDetector::describe(stall).toStdString();
            const std::vector<std::string> reasons = g_allowances.reasonsFor(stall);
            if (!reasons.empty()) {
                std::string why;
                for (const std::string& reason : reasons) {
                    why += (why.empty() ? "" : "; ") + reason;
                }
                std::printf("[ STALL OK ] %s.%s: %s; allowed: %s\n", test.test_suite_name(),
                            test.name(), text.c_str(), why.c_str());
            } else {
                std::printf("[ STALL    ] %s.%s: %s\n", test.test_suite_name(), test.name(),
                            text.c_str());
                if (stall.ms > testenv::stallFailMs()) {
                    failing += "\n  " + text;
                }
            }
        }
        std::fflush(stdout);
        g_allowances.clear();
        // The case's pending timers and connections go with it.
        delete g_caseScope;
        g_caseScope = nullptr;
        if (!failing.empty() && !testenv::stallsReportOnly()) {
            ADD_FAILURE() << "the GUI thread stalled over " << testenv::stallFailMs()
                          << " ms:" << failing;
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

void allowStall(int64_t ms, const char* reason, const char* covers) {
    const std::string refused = g_allowances.allow(ms, reason, covers);
    if (!refused.empty()) {
        ADD_FAILURE() << "a stall allowance refused: " << refused;
        return;
    }
    std::printf("[ STALL OK ] this test allows stalls up to %lld ms held by %s: %s\n",
                static_cast<long long>(ms), covers, reason);
}

void allowSoftwareGlStalls() {
    // Inside the product's build and draw calls: Mesa compiles each new program's shaders and
    // rasterises the picture on the GUI thread.
    const char* mesa = "Mesa's software OpenGL under Xvfb compiles shaders and rasterises";
    allowStall(2000, mesa, "KXPlayerGLProgram::DrawProgram");
    allowStall(2000, mesa, "KXPlayerGLProgram::Draw");
    allowStall(2000, mesa, "KXPlayerGLProgram::BuildProgram");
    // Qt composes a GL widget's picture into its window through Mesa too, on the window's
    // first exposure (the widgets of these tests have no name of their own).
    const char* compose = "Qt composes the GL widget's picture into its window through Mesa";
    allowStall(1000, compose, "KXOpenGLWidgetClassWindow");
    allowStall(1000, compose, "QOpenGLWidgetClassWindow");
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
        testenv::g_ownWaitHook = ownWait;
        testing::UnitTest::GetInstance()->listeners().Append(new StallListener);
        testenv::StallAllowances standing;
        testenv::allowStanding(&standing);
        for (const std::string& row : standing.rows()) {
            std::printf("[ STALL OK ] every test allows stalls held by %s\n", row.c_str());
        }
    }
    const int rc = RUN_ALL_TESTS();
    testenv::g_ownWaitHook = nullptr;
    g_detector = nullptr;
    detector.reset();
    app.reset();
    testenv::tearDownHome();
    return rc;
}
