// The built client as a process, on an X server of its own, under the test HOME.
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <algorithm>
#include <cstdlib>
#include <map>
#include <utility>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "support/peer_process.h"
#include "support/simulated_site.h"
#include "support/test_env.h"

namespace {

std::string dataFolder() {
    return std::string(std::getenv("XDG_DATA_HOME")) + "/Quendra/ZorvaUtility/";
}

// The sanitizers' suppressions of system-library reports reach the client through the
// environment, as the test programs load them themselves.
void passSuppressions() {
    for (const auto& [name, file] :
         {std::pair<const char*, const char*>{"ASAN_OPTIONS", ZORVA_ASAN_SUPP},
          {"LSAN_OPTIONS", ZORVA_LSAN_SUPP}}) {
        const char* old = std::getenv(name);
        std::string value = old != nullptr ? std::string(old) + ":" : std::string();
        value += std::string("suppressions=") + file;
        setenv(name, value.c_str(), 1);
    }
}

// One session of client_session.sh under the X server runner, with these NAME=value settings
// added to its environment; its key=value lines.
std::map<std::string, std::string> runSession(const std::string& shot, bool second,
                                              const std::vector<std::string>& environment = {}) {
    std::vector<std::string> argv = {"env"};
    argv.insert(argv.end(), environment.begin(), environment.end());
    for (const char* arg : {"bash", ZORVA_XVFB_RUNNER, "--wm", "--", "bash", ZORVA_CLIENT_SESSION,
                            ZORVA_CLIENT_PROGRAM}) {
        argv.push_back(arg);
    }
    argv.push_back(shot);
    if (second) {
        argv.push_back("second");
    }
    const testenv::ProcessResult result = testenv::runProcess(argv, {}, 240000);
    EXPECT_TRUE(result.started);
    EXPECT_FALSE(result.timedOut) << result.out << result.err;
    std::map<std::string, std::string> values;
    std::istringstream lines(result.out);
    std::string line;
    while (std::getline(lines, line)) {
        const size_t eq = line.find('=');
        if (eq != std::string::npos) {
            values[line.substr(0, eq)] = line.substr(eq + 1);
        }
    }
    EXPECT_EQ(values["first_exit"], "0") << result.out << result.err;
    return values;
}

std::string storedGuid() {
    return testenv::runProcess({"sqlite3", dataFolder() + "config.db",
                                "SELECT StringValue FROM KXNVRAM WHERE KXKEY='GUID';"})
        .out;
}

TEST(ZorvaUtilityProcessTest, FirstStartThenSecondCopy) {
    // A fresh HOME gets log/, cache/, a log named after version and time and a stored upper-case
    // client id; the program opens with its sign-in dialog, and cancelling that ends it with 0
    // without an event loop; the next start reads the same id, and a second copy beside it
    // shows only its warning, ends with 0 when the warning is closed and leaves no log of its
    // own.
    passSuppressions();
    const std::string shotDir = ZORVA_TEST_SHOTS;
    QDir().mkpath(QString::fromStdString(shotDir));
    std::map<std::string, std::string> first =
        runSession(shotDir + "/ZorvaUtilityProcessTest.FirstStart.png", false);
    // The sign-in dialog, not the main window (1280x768), which stays hidden until signed in.
    EXPECT_EQ(first["window_size"], "570x482");
    const QDir logs(QString::fromStdString(dataFolder() + "log"));
    ASSERT_TRUE(logs.exists());
    EXPECT_TRUE(QDir(QString::fromStdString(dataFolder() + "cache")).exists());
    // The core's start-up ran: its configuration database exists.
    EXPECT_TRUE(QFile::exists(QString::fromStdString(dataFolder() + "database/appconfig.db")));
    const QStringList names = logs.entryList({"ZorvaUtility_*.log"}, QDir::Files);
    ASSERT_EQ(names.size(), 1);
    const QRegularExpression form(
        QStringLiteral("^ZorvaUtility_x64_2\\.3\\.4\\.95_\\d{8}_\\d{6}\\.log$"));
    EXPECT_TRUE(form.match(names.front()).hasMatch()) << names.front().toStdString();
    const std::string guid = storedGuid();
    const QRegularExpression guidForm(
        QStringLiteral("^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-"
                       "[0-9A-F]{4}-[0-9A-F]{12}\\n$"));
    EXPECT_TRUE(guidForm.match(QString::fromStdString(guid)).hasMatch()) << guid;

    std::map<std::string, std::string> next =
        runSession(shotDir + "/ZorvaUtilityProcessTest.SecondCopy.png", true);
    EXPECT_EQ(next["logs_after_first"], "2");
    EXPECT_EQ(next["second_windows"], "1");
    // The warning's title comes from the program's own translation file.
    EXPECT_EQ(next["second_title"], "提示");
    EXPECT_EQ(next["second_exit"], "0");
    EXPECT_EQ(next["logs_after_second"], "2");
    EXPECT_EQ(storedGuid(), guid);
}

TEST(ZorvaUtilityProcessTest, SignedInOverHttpsThenClosedLeavesNoLeak) {
    // The client signs in to the management server on loopback over HTTPS through its own core
    // (the sign-in driver plugin, while the sign-in dialog is open), then the dialog is
    // cancelled, which ends it: the exit code is 0 and LeakSanitizer reports nothing, so the
    // core's threads, which made the TLS requests, ended before OpenSSL's exit handler ran.
    passSuppressions();
    testenv::SimulatedSite site;
    ASSERT_TRUE(site.start()) << site.output();
    const std::string work = testenv::makeTempDir("signinsession");
    const std::string ready = work + "/signin-result";
    const std::string clientErr = work + "/client-stderr";
    const std::string shotDir = ZORVA_TEST_SHOTS;
    QDir().mkpath(QString::fromStdString(shotDir));
    std::map<std::string, std::string> values = runSession(
        shotDir + "/ZorvaUtilityProcessTest.SignedIn.png", false,
        {std::string("QT_PLUGIN_PATH=") + ZORVA_SIGNIN_PLUGIN_DIR,
         "QT_QPA_GENERIC_PLUGINS=zorvasignin",
         "ZORVA_SIGNIN_PORT=" + std::to_string(site.httpsPort()),
         "ZORVA_SIGNIN_FINGERPRINT=" + site.fingerprint(), "ZORVA_SIGNIN_ACCOUNT=" + site.account(),
         "ZORVA_SIGNIN_PASSWORD=" + site.password(), "ZORVA_SIGNIN_RESULT=" + ready,
         "CLIENT_READY_FILE=" + ready, "CLIENT_STDERR=" + clientErr});
    const std::string err = testenv::readFile(clientErr);
    EXPECT_EQ(values["ready"], "login=0") << err;
    const std::vector<std::string> methods = site.requestMethods();
    EXPECT_NE(std::find(methods.begin(), methods.end(), "login"), methods.end())
        << site.requestLogText();
    EXPECT_EQ(err.find("LeakSanitizer"), std::string::npos) << err;
}

}  // namespace
