// The main of Qt test programs: the test HOME as in zorva_test_main, then a QApplication on the
// offscreen platform (or on the X server that xvfb-run-test.sh started, which sets xcb), with
// the font substitutes that both programs install. A test listing needs no display, so no
// application is made for it.
#include <QApplication>
#include <QByteArray>
#include <cstdlib>
#include <cstring>
#include <memory>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/qt/fontsubstitutes.h"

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
    if (!listing) {
        app = std::make_unique<QApplication>(argc, argv);
        platform::installFontSubstitutes();
    }
    const int rc = RUN_ALL_TESTS();
    app.reset();
    testenv::tearDownHome();
    return rc;
}
