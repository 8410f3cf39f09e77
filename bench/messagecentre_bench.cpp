// The message centre's list refresh (ZorvaMessageDialog::refreshMessageList, the dialog's hot
// path: every tab, page, search and filter change runs it) over 10 000 and 100 000 alarm
// messages held by the running core's alert-message manager, beside the SQLite library
// answering the same question from alertmessage.db holding the same rows, with an index on
// (ProjectId, MessageTime, MessageId): the first unread page of the project newest first, the
// number of its unread messages (the pager's total) and the unread messages of every project
// (the badge).
//
// The dialog runs offscreen on a core started in a data folder of its own. The library runs in
// this process, each statement prepared, stepped and every column read as the sqlite3 shell
// does, so no process start is counted on either side. The two sides run in turn, kRuns rounds,
// and the fastest run of each and their ratio (ours / library, time per refresh) are printed.
#include "core/store/zorvaalertmessagedao.h"
// The core's headers come before Qt's: Qt's "slots" macro would rename a field of them.
#include "core/alert/alertmessagemanager.h"
#include "core/app/zorvaapp.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTranslator>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ui/app/zorvaappglobals.h"
#include "ui/kit/kxbasetreemodel.h"
#include "ui/message/zorvamessagedialog.h"
#include "bench_peer_start.h"
#include "bench_ratio.h"
#include "bench_sqlite.h"
#include "bench_turns.h"

namespace {

constexpr int kRuns = 9;
constexpr int kRefreshesPerRun = 20;
constexpr int kDevices = 50;
constexpr int kPageSize = 20;
constexpr int64_t kStart = 1700000000000LL;
// The library does less than a refresh: it answers the three queries, while the refresh also
// builds the page's rows into the list model (a row object, its texts and icons per message)
// and updates the tabs' and pager's texts. But the manager holds its messages in memory, while
// the library reads its file's pages (from the page cache) and steps its index: the goal is to
// be ahead.
constexpr double kGoal = 1.0;

// The project the dialog shows holds `count` messages, a third of them read; a second project
// holds a tenth as many, which only the badge counts.
std::vector<AlertMessage> messages(int count) {
    std::vector<AlertMessage> out;
    const int other = count / 10;
    out.reserve(static_cast<size_t>(count + other));
    for (int i = 0; i < count + other; ++i) {
        const std::string project = i < count ? "P" : "Q";
        out.emplace_back(3, i, kStart + i * 1000LL, false, i % 3 == 0, false, project,
                         "source-" + std::to_string(i % kDevices),
                         i % 4 == 0 ? "Camera at the gate" : "Camera in the yard",
                         "Motion detection", "Video point", "Monitor", "IPC", "Motion in area 1");
    }
    return out;
}

// A data folder of our own (no '.' in its name), made before the application object reads it.
std::string makeHome() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "zorva_messagecentre_XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) {
        return std::string();
    }
    for (const char* sub : {"data", "config", "cache", "documents"}) {
        std::filesystem::create_directories(pattern + "/" + sub);
    }
    setenv("HOME", pattern.c_str(), 1);
    setenv("XDG_DATA_HOME", (pattern + "/data").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (pattern + "/config").c_str(), 1);
    setenv("XDG_CACHE_HOME", (pattern + "/cache").c_str(), 1);
    setenv("XDG_DOCUMENTS_DIR", (pattern + "/documents").c_str(), 1);
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    return pattern;
}

// The same rows in a file of the client's schema, indexed as the paged query needs.
bool writeDatabase(const std::string& path, const std::vector<AlertMessage>& rows) {
    std::filesystem::remove(path);
    {
        ZorvaAlertMessageDAO dao;
        if (dao.Open(path.c_str()) != 0 || dao.createAlertMsgTableForUser("bench", false) != 0 ||
            dao.UpdateMessages(rows) != 0) {
            return false;
        }
    }
    bench::SqlitePeer peer(path);
    return peer.run(
        "CREATE INDEX IF NOT EXISTS alert_page ON alert_message_data_table(ProjectId, "
        "MessageTime, MessageId); ANALYZE;");
}

// The library's three queries of a refresh: the page, the pager's total and the badge.
std::string peerScript() {
    std::ostringstream sql;
    sql << "SELECT * FROM alert_message_data_table WHERE ProjectId = 'P' AND "
           "HasReadMark = 0 ORDER BY MessageTime DESC, MessageId DESC LIMIT "
        << kPageSize
        << " OFFSET 0;\n"
           "SELECT COUNT(*) FROM alert_message_data_table WHERE ProjectId = 'P' AND "
           "HasReadMark = 0;\n"
           "SELECT COUNT(*) FROM alert_message_data_table WHERE HasReadMark = 0;\n";
    return sql.str();
}

// The library's time per refresh over one run of kRefreshesPerRun.
double peerRunMs(bench::SqlitePeer* peer, const std::string& script) {
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < kRefreshesPerRun; ++i) {
        const long long before = peer->rows();
        // The page's rows and the two counts.
        if (!peer->run(script) || peer->rows() - before != kPageSize + 2) {
            std::fprintf(stderr, "the SQLite library failed or listed other rows\n");
            std::exit(1);
        }
    }
    const std::chrono::duration<double, std::milli> spent =
        std::chrono::steady_clock::now() - start;
    return spent.count() / kRefreshesPerRun;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string home = makeHome();
    if (home.empty()) {
        std::fprintf(stderr, "no data folder\n");
        return 1;
    }
    QApplication app(argc, argv);
    Q_INIT_RESOURCE(zorvautility);
    Q_INIT_RESOURCE(zorvautility_i18n);
    // The client's texts: the dialog builds its filters and rows from them.
    QTranslator texts;
    if (!texts.load(QStringLiteral("ZorvaUtility_zh.qm"), QStringLiteral(":/ZorvaUtility"))) {
        std::fprintf(stderr, "no text table\n");
        return 1;
    }
    QCoreApplication::installTranslator(&texts);
    ZorvaAppGlobals* globals = ZorvaAppGlobals::instance();
    globals->init();
    uint32_t id = 0;
    if (ZorvaAppStart(globals->appContext(), &id, 1) != 0) {
        std::fprintf(stderr, "the core did not start\n");
        return 1;
    }
    globals->attachWindowControllers();
    AlertMessageManager* manager = ZorvaAppGetAlertMessageManager(globals->appContext());
    ZorvaAppSetCurrentProjectPath(globals->appContext(), "P");

    std::printf("%-10s %16s %16s %8s\n", "messages", "ours ms/refresh", "SQLite ms/query", "ratio");
    for (const int count : {10000, 100000}) {
        const std::vector<AlertMessage> rows = messages(count);
        const std::string path = home + "/alertmessage_" + std::to_string(count) + ".db";
        if (manager == nullptr || manager->mergeAlertMessages(rows) != 0 ||
            !writeDatabase(path, rows)) {
            std::fprintf(stderr, "the data of %d messages was not made\n", count);
            return 1;
        }
        // A new dialog opens on the unread tab, page 1, newest first.
        auto dialog = std::make_unique<ZorvaMessageDialog>(nullptr);
        dialog->refreshMessageList();
        if (dialog->listModel()->rowCount() != kPageSize) {
            std::fprintf(stderr, "the refresh listed %d rows, not %d\n",
                         dialog->listModel()->rowCount(), kPageSize);
            return 1;
        }
        const std::string script = peerScript();
        bench::SqlitePeer peer(path);
        // Our refresh and the library's queries in turn, the fastest run of each kept.
        const bench::Fastest fastest = bench::fastestInTurn(
            kRuns,
            [&] {
                QElapsedTimer timer;
                timer.start();
                for (int i = 0; i < kRefreshesPerRun; ++i) {
                    dialog->refreshMessageList();
                }
                const double ms =
                    static_cast<double>(timer.nsecsElapsed()) / 1e6 / kRefreshesPerRun;
                // The released delegates go between runs, as the event loop lets them go.
                QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
                return ms;
            },
            [&] { return peerRunMs(&peer, script); });
        const double ours = fastest.ours;
        const double tool = fastest.peer;
        dialog.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        const double ratio = tool > 0 ? ours / tool : 0.0;
        std::printf("%-10d %16.3f %16.3f %8.2f\n", count, ours, tool, ratio);
        // SQLite runs as a library here: no program start is in its time.
        bench::printRatioOf({"messagecentre_refresh_" + std::to_string(count), bench::Kind::Ratio,
                             kGoal, false, bench::kNoStart},
                            ours, tool);
        // The next size starts from an empty manager (the stop empties the alarms).
        manager->stopTask();
    }

    ZorvaAppStop(globals->appContext(), &id, 1);
    globals->releaseWindowControllers();
    ZorvaAppDestroyContext(globals->appContext());
    std::filesystem::remove_all(home);
    return 0;
}
