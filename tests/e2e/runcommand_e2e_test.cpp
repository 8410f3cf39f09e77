// The README's run command, scripts/run.sh, as a newcomer runs it on this X server: with the
// Release client of build/release built, it starts the demo site (or uses the server named),
// keeps the client's data under build/release/sim/home/, and ends the site with the client.
// These tests share the checkout's build/release/sim/ folder, so they never run at once.
#include <QDir>
#include <QDateTime>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTest>

#include <csignal>
#include <map>
#include <string>
#include <vector>

#include <dirent.h>
#include <sys/types.h>

#include <gtest/gtest.h>

#include "clientfixture.h"
#include "clientsession.h"
#include "support/peer_process.h"
#include "support/qt_screenshots.h"
#include "support/simulated_site.h"
#include "support/test_env.h"

namespace {

const QString kRoot = QStringLiteral(ZORVA_SOURCE_ROOT);
const QString kSim = kRoot + QStringLiteral("/build/release/sim");
const QString kReleaseClient = kRoot + QStringLiteral("/build/release/bin/ZorvaUtility");

// The processes whose command line holds every one of these texts.
std::vector<pid_t> processesWith(const std::vector<std::string>& texts) {
    std::vector<pid_t> found;
    DIR* proc = opendir("/proc");
    if (proc == nullptr) {
        return found;
    }
    while (dirent* entry = readdir(proc)) {
        const pid_t pid = static_cast<pid_t>(std::atoi(entry->d_name));
        if (pid <= 0) {
            continue;
        }
        std::string line = testenv::readFile("/proc/" + std::string(entry->d_name) + "/cmdline");
        for (char& c : line) {
            c = c == '\0' ? ' ' : c;
        }
        bool all = !line.empty();
        for (const std::string& text : texts) {
            all = all && line.find(text) != std::string::npos;
        }
        if (all) {
            found.push_back(pid);
        }
    }
    closedir(proc);
    return found;
}

std::vector<pid_t> demoSites() {
    return processesWith({"tools/sim/site.py", (kSim + QStringLiteral("/state")).toStdString()});
}

std::vector<pid_t> releaseClients() {
    return processesWith({kReleaseClient.toStdString()});
}

bool gone(pid_t pid) {
    return kill(pid, 0) != 0;
}

// Every file and folder under a folder with its size and time, to tell that nothing changed.
std::map<QString, QString> listing(const QString& folder) {
    std::map<QString, QString> entries;
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QFileInfo info(it.next());
        entries[info.filePath()] = QString::number(info.size()) + QLatin1Char(' ') +
                                   info.lastModified().toString(Qt::ISODateWithMs);
    }
    return entries;
}

// What each run command of the running test printed of its client's GUI stalls: the probe,
// loaded into the Release client as into the test build's, writes each stall to the client's
// standard error, which the script's output carries.
struct WatchedRun {
    bool clientStarted = false;
    bool probeLoaded = false;
    std::vector<e2e::ClientStall> stalls;
};
std::vector<WatchedRun> g_watchedRuns;

// The run command as a process of its own session, as a terminal starts it: Ctrl-C there is a
// SIGINT to the whole group.
class RunCommand {
public:
    ~RunCommand() {
        if (m_process.state() != QProcess::NotRunning) {
            kill(-static_cast<pid_t>(m_process.processId()), SIGTERM);
            m_process.waitForFinished(10000);
        }
        const QString said = output();
        g_watchedRuns.push_back(
            {said.contains(QStringLiteral("run: the client's data for this run: ")),
             said.contains(QStringLiteral("zorva-probe: watching the GUI thread")),
             e2e::stallsInOutput(said)});
    }

    void start(const QStringList& arguments, const QStringList& environment) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // The user's own folders: HOME's defaults, which the demo must leave alone.
        for (const char* name : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME",
                                 "XDG_STATE_HOME", "XDG_DOCUMENTS_DIR", "JOBS"}) {
            env.remove(QString::fromLatin1(name));
        }
        for (const QString& setting : environment) {
            const int eq = setting.indexOf(QLatin1Char('='));
            if (eq < 0) {
                env.remove(setting);
            } else {
                env.insert(setting.left(eq), setting.mid(eq + 1));
            }
        }
        // The probe, as the other end-to-end tests load it into their client: it watches the
        // client's GUI thread for stalls.
        const QString socket =
            QString::fromStdString(testenv::makeTempDir("run")) + QStringLiteral("/probe.sock");
        env.insert(QStringLiteral("QT_PLUGIN_PATH"), QStringLiteral(ZORVA_PLAIN_PROBE_PLUGIN_DIR));
        env.insert(QStringLiteral("QT_QPA_GENERIC_PLUGINS"), QStringLiteral("zorvaprobe"));
        env.insert(QStringLiteral("ZORVA_PROBE_SOCKET"), socket);
        m_process.setProcessEnvironment(env);
        m_process.setProcessChannelMode(QProcess::MergedChannels);
        m_process.start(
            QStringLiteral("setsid"),
            QStringList{QStringLiteral("bash"), kRoot + QStringLiteral("/scripts/run.sh")} +
                arguments);
        ASSERT_TRUE(m_process.waitForStarted(10000));
    }

    // Everything the script printed so far.
    QString output() {
        m_output += QString::fromUtf8(m_process.readAll());
        return m_output;
    }
    // Waits for a line of the output that matches; its captures.
    QStringList waitForLine(const QString& pattern, int ms) {
        const QRegularExpression form(pattern, QRegularExpression::MultilineOption);
        QStringList captures;
        e2e::waitUntil(
            [&] {
                const QRegularExpressionMatch match = form.match(output());
                if (match.hasMatch()) {
                    captures = match.capturedTexts();
                }
                return match.hasMatch() || m_process.state() == QProcess::NotRunning;
            },
            ms);
        return captures;
    }
    bool finished(int ms) {
        e2e::waitUntil([&] { return m_process.state() == QProcess::NotRunning; }, ms);
        output();
        return m_process.state() == QProcess::NotRunning;
    }
    int exitCode() const { return m_process.exitCode(); }
    pid_t pid() const { return static_cast<pid_t>(m_process.processId()); }

private:
    QProcess m_process;
    QString m_output;
};

// The visible window of the sign-in dialog ("Zorva系统"), its X id; empty when none came.
QString waitForSignInWindow(int ms) {
    QString window;
    e2e::waitUntil(
        [&] {
            QProcess search;
            search.start(QStringLiteral("xdotool"),
                         {QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                          QStringLiteral("--name"), QStringLiteral("Zorva")});
            search.waitForFinished(5000);
            window =
                QString::fromUtf8(search.readAllStandardOutput()).split('\n').value(0).trimmed();
            return !window.isEmpty();
        },
        ms);
    return window;
}

std::string storedPort() {
    const std::string config =
        (kSim + QStringLiteral("/home/.local/share/Quendra/ZorvaUtility/database/appconfig.db"))
            .toStdString();
    const testenv::ProcessResult read = testenv::runProcess(
        {"sqlite3", config, "SELECT IntValue FROM KXNVRAM WHERE KXKEY='server/port';"});
    return read.out;
}

class RunCommandTest : public testing::Test {
protected:
    void SetUp() override {
        // The client of build/release, built by the test script before the UI tests (or by an
        // earlier run of the command).
        ASSERT_TRUE(QFileInfo::exists(kReleaseClient))
            << "build/release holds no client: run scripts/run.sh or scripts/test.sh first";
        ASSERT_TRUE(demoSites().empty()) << "a demo site runs already";
        ASSERT_TRUE(releaseClients().empty()) << "a demo client runs already";
        home = QString::fromStdString(testenv::homeDir());
        QDir().mkpath(home + QStringLiteral("/.local/share/own-app"));
        testenv::writeFile((home + QStringLiteral("/.local/share/own-app/settings")).toStdString(),
                           "mine");
        g_watchedRuns.clear();
        e2e::allowWebEngineStart(clientStallAllowances);
    }

    // Every client that a run started was watched, and its GUI thread never stalled over the
    // threshold unless the test allowed it.
    void TearDown() override {
        std::vector<e2e::ClientStall> stalls;
        for (const WatchedRun& run : g_watchedRuns) {
            EXPECT_TRUE(!run.clientStarted || run.probeLoaded)
                << "a client of the run command started without the probe";
            stalls.insert(stalls.end(), run.stalls.begin(), run.stalls.end());
        }
        g_watchedRuns.clear();
        e2e::checkClientStalls(stalls, clientStallAllowances);
    }

    QString home;
    testenv::StallAllowances clientStallAllowances;
};

TEST_F(RunCommandTest, DemoSiteStartsAndEndsWithTheClient) {
    // The site starts and its account is printed, the client's sign-in window maps with the
    // site's address preset, and the close button ends the client, the site and the script
    // within 5 s; the user's own data folder is left as it was.
    // The user's own folders where the client would keep its data, settings and files.
    const QStringList own = {home + QStringLiteral("/.local/share"),
                             home + QStringLiteral("/.config"),
                             home + QStringLiteral("/Documents")};
    std::map<QString, std::map<QString, QString>> before;
    for (const QString& folder : own) {
        before[folder] = listing(folder);
    }
    RunCommand run;
    run.start({}, {});
    const QStringList serves = run.waitForLine(
        QStringLiteral("^run: the demo site serves https://127\\.0\\.0\\.1:(\\d+)"), 240000);
    ASSERT_EQ(serves.size(), 2) << run.output().toStdString();
    const QStringList account = run.waitForLine(
        QStringLiteral("^run: sign in with the account '([^']+)' and the password '([^']+)'"),
        5000);
    ASSERT_EQ(account.size(), 3) << run.output().toStdString();
    EXPECT_EQ(account[1], QStringLiteral("operator"));
    const std::vector<pid_t> sites = demoSites();
    ASSERT_EQ(sites.size(), 1u);

    const QString window = waitForSignInWindow(60000);
    ASSERT_FALSE(window.isEmpty()) << run.output().toStdString();
    const std::vector<pid_t> clients = releaseClients();
    ASSERT_EQ(clients.size(), 1u);
    QTest::qWait(1000);
    testenv::saveShot(testenv::grabScreen(), QStringLiteral("signin"));
    EXPECT_EQ(storedPort(), serves[1].toStdString() + "\n");

    // The dialog's close button: 24 pixels square, 8 from its top and 13 from its right.
    const QRect dialog = e2e::windowGeometry(window);
    e2e::click(QPoint(dialog.right() - 13 - 12, dialog.top() + 8 + 12));
    QElapsedTimer closing;
    closing.start();
    ASSERT_TRUE(run.finished(5000)) << run.output().toStdString();
    EXPECT_EQ(run.exitCode(), 0) << run.output().toStdString();
    EXPECT_TRUE(e2e::waitUntil([&] { return gone(clients[0]) && gone(sites[0]); },
                               static_cast<int>(std::max<qint64>(0, 5000 - closing.elapsed()))));
    std::printf("client, site and script ended %lld ms after the click\n",
                static_cast<long long>(closing.elapsed()));

    // The demo's data went to its own folder, and nothing of it into the user's.
    EXPECT_TRUE(
        QFileInfo::exists(kSim + QStringLiteral("/home/.local/share/Quendra/ZorvaUtility/log")));
    for (const QString& folder : own) {
        EXPECT_EQ(listing(folder), before[folder]) << folder.toStdString();
    }
    EXPECT_FALSE(QFileInfo::exists(home + QStringLiteral("/.local/share/Quendra")));
}

TEST_F(RunCommandTest, DemoSiteKeepsItsPortAcrossRuns) {
    // The client trusts the site's certificate for its address and port: a second run serves on
    // the port of the first, so the trust given then still holds. While another program holds
    // that port, the run says so, takes a free one and keeps that one for the next run.
    const auto oneRun = [](const char* tag, QString* said) {
        RunCommand run;
        run.start({}, {});
        const QStringList serves = run.waitForLine(
            QStringLiteral("^run: the demo site serves https://127\\.0\\.0\\.1:(\\d+)"), 240000);
        EXPECT_EQ(serves.size(), 2) << tag << ": " << run.output().toStdString();
        EXPECT_FALSE(waitForSignInWindow(60000).isEmpty())
            << tag << ": " << run.output().toStdString();
        const int port = serves.size() == 2 ? serves[1].toInt() : 0;
        EXPECT_EQ(storedPort(), std::to_string(port) + "\n") << tag;
        EXPECT_EQ(kill(-run.pid(), SIGINT), 0);
        EXPECT_TRUE(run.finished(10000)) << tag << ": " << run.output().toStdString();
        EXPECT_TRUE(
            e2e::waitUntil([] { return demoSites().empty() && releaseClients().empty(); }, 10000))
            << tag << ": waited for the site and the client to end";
        *said = run.output();
        return port;
    };
    QString said;
    const int first = oneRun("first run", &said);
    ASSERT_GT(first, 0);
    const int second = oneRun("second run", &said);
    EXPECT_EQ(second, first) << said.toStdString();
    EXPECT_FALSE(said.contains(QStringLiteral("is taken"))) << said.toStdString();

    // Another program on that port: the site goes elsewhere, and says the question comes again.
    QTcpServer other;
    ASSERT_TRUE(other.listen(QHostAddress::LocalHost, static_cast<quint16>(first)))
        << other.errorString().toStdString();
    const int third = oneRun("port taken", &said);
    EXPECT_GT(third, 0);
    EXPECT_NE(third, first);
    EXPECT_TRUE(said.contains(QStringLiteral("port %1 of the last run is taken").arg(first)))
        << said.toStdString();
    other.close();
    const int fourth = oneRun("after the taken port", &said);
    EXPECT_EQ(fourth, third) << said.toStdString();
}

TEST_F(RunCommandTest, NamedServerStartsNoSiteAndCtrlCEndsTheClient) {
    // A server named in the environment or on the command line: the script starts no site,
    // presets the client's configuration to that server, and Ctrl-C in its terminal (SIGINT to
    // its process group) ends the client and the script within 5 s.
    testenv::SimulatedSite site;
    ASSERT_TRUE(site.start()) << site.output();
    const QString server = QStringLiteral("127.0.0.1:%1").arg(site.httpsPort());
    const struct {
        const char* how;
        QStringList arguments;
        QStringList environment;
    } cases[] = {
        {"ZORVA_SERVER", {}, {QStringLiteral("ZORVA_SERVER=") + server}},
        {"--server", {QStringLiteral("--server"), server}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.how);
        RunCommand run;
        run.start(c.arguments, c.environment);
        const QStringList data = run.waitForLine(
            QStringLiteral("^run: the client's data for this run: .* \\(server ([0-9.:]+)\\)"),
            240000);
        ASSERT_EQ(data.size(), 2) << run.output().toStdString();
        EXPECT_EQ(data[1], server);
        ASSERT_FALSE(waitForSignInWindow(60000).isEmpty()) << run.output().toStdString();
        const std::vector<pid_t> clients = releaseClients();
        ASSERT_EQ(clients.size(), 1u);
        EXPECT_TRUE(demoSites().empty());
        EXPECT_EQ(run.output().indexOf(QStringLiteral("demo site")), -1)
            << run.output().toStdString();
        EXPECT_TRUE(site.running());
        EXPECT_EQ(storedPort(), std::to_string(site.httpsPort()) + "\n");
        testenv::saveShot(testenv::grabScreen(), QString::fromLatin1(c.how).remove('-'));

        ASSERT_EQ(kill(-run.pid(), SIGINT), 0);
        QElapsedTimer stopping;
        stopping.start();
        ASSERT_TRUE(run.finished(5000)) << run.output().toStdString();
        EXPECT_EQ(run.exitCode(), 130);
        EXPECT_TRUE(gone(clients[0]));
        std::printf("%s: ended %lld ms after Ctrl-C\n", c.how,
                    static_cast<long long>(stopping.elapsed()));
    }
    // The site the test started is not the script's to end.
    EXPECT_TRUE(site.running());
}

TEST_F(RunCommandTest, RefusesBadInputBeforeStartingAnything) {
    // Without a desktop session, or with a malformed server, the script says so and ends
    // before it installs, builds or starts anything.
    const struct {
        QStringList arguments;
        QStringList environment;
        int exitCode;
        const char* says;
    } cases[] = {
        {{},
         {QStringLiteral("DISPLAY"), QStringLiteral("WAYLAND_DISPLAY")},
         1,
         "needs a desktop session"},
        {{QStringLiteral("--server"), QStringLiteral("no-port")}, {}, 2, "HOST:PORT"},
        {{QStringLiteral("--server"), QStringLiteral("127.0.0.1:70000")}, {}, 2, "HOST:PORT"},
        {{}, {QStringLiteral("ZORVA_SERVER=a-host-name-too-long:80")}, 2, "HOST:PORT"},
        {{QStringLiteral("--server")}, {}, 2, "--server wants HOST:PORT"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.says);
        RunCommand run;
        run.start(c.arguments, c.environment);
        ASSERT_TRUE(run.finished(10000));
        EXPECT_EQ(run.exitCode(), c.exitCode) << run.output().toStdString();
        EXPECT_TRUE(run.output().contains(QString::fromLatin1(c.says)))
            << run.output().toStdString();
        EXPECT_FALSE(run.output().contains(QStringLiteral("install-deps")));
        EXPECT_TRUE(demoSites().empty());
        EXPECT_TRUE(releaseClients().empty());
    }
}

TEST_F(RunCommandTest, SecondRunWhileTheDemoRunsStartsNothing) {
    // While a demo run holds the demo's folder, another run says so and starts neither a site
    // nor a client that would share the first one's data and site state.
    QDir().mkpath(kSim);
    // flock says "held" once it holds the lock, and keeps it while its cat reads the test's
    // pipe: the pipe ends with the test, and so does the holder. With -o the lock is flock's
    // own, not inherited by what it runs.
    QProcess holder;
    holder.start(QStringLiteral("flock"),
                 {QStringLiteral("-n"), QStringLiteral("-o"), kSim + QStringLiteral("/run.lock"),
                  QStringLiteral("sh"), QStringLiteral("-c"),
                  QStringLiteral("echo held && exec cat >/dev/null")});
    ASSERT_TRUE(holder.waitForStarted(30000));
    ASSERT_TRUE(e2e::waitUntil(
        [&] { return holder.canReadLine() || holder.state() == QProcess::NotRunning; }, 30000));
    ASSERT_EQ(holder.readLine().trimmed(), QByteArray("held"))
        << holder.readAllStandardError().toStdString();
    ASSERT_EQ(holder.state(), QProcess::Running);
    RunCommand run;
    run.start({}, {});
    ASSERT_TRUE(run.finished(240000));
    EXPECT_EQ(run.exitCode(), 1) << run.output().toStdString();
    EXPECT_TRUE(run.output().contains(QStringLiteral("another run of the demo is in progress")))
        << run.output().toStdString();
    EXPECT_TRUE(demoSites().empty());
    EXPECT_TRUE(releaseClients().empty());
    holder.closeWriteChannel();
    EXPECT_TRUE(holder.waitForFinished(30000));
}

}  // namespace
