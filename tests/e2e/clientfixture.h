#pragma once

// The fixture of the client's end-to-end tests: the demo site started, the built client started
// with the probe, and the steps a user takes that several screens' tests share (signing in,
// expanding the tree, playing cameras, switching tabs, closing the client).
#include <pwd.h>
#include <unistd.h>

#include <QDate>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QImage>
#include <QTest>
#include <QTime>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>

#include <cjson/cJSON.h>
#include <gtest/gtest.h>

#include "clientsession.h"
#include "support/gui_stall_detector.h"
#include "support/peer_process.h"
#include "support/qt_screenshots.h"
#include "support/simulated_site.h"
#include "support/test_env.h"

namespace e2e {

// Lets a test pass with stalls of a client's GUI thread up to `ms` long held by the product
// object or call named `covers`; a row naming a kind of event or a Qt class fails the test.
inline void allowClientStall(testenv::StallAllowances& allowances, int64_t ms, const char* reason,
                             const char* covers) {
    const std::string refused = allowances.allow(ms, reason, covers);
    if (!refused.empty()) {
        ADD_FAILURE() << "a client stall allowance refused: " << refused;
        return;
    }
    std::printf("[ STALL OK ] the client may stall up to %lld ms held by %s: %s\n",
                static_cast<long long>(ms), covers, reason);
}

// The allowance every client of the tests needs: the rows of every test, and the web engine's.
inline void allowWebEngineStart(testenv::StallAllowances& allowances) {
    testenv::allowStanding(&allowances);
    for (const std::string& row : allowances.rows()) {
        std::printf("[ STALL OK ] the client may stall held by %s\n", row.c_str());
    }
    allowClientStall(allowances, 2000, "the web engine's first start (its GL share context)",
                     "ZorvaWebWidget");
    allowClientStall(allowances, 1000,
                     "the web engine makes the TV-wall page's profile and page and starts its load",
                     "ZorvaWebWidget");
}

// Prints each of a client's stalls and fails the running test for those that no row allows;
// whether any failed.
inline bool checkClientStalls(const std::vector<ClientStall>& stalls,
                              const testenv::StallAllowances& allowances) {
    const testing::TestInfo* test = testing::UnitTest::GetInstance()->current_test_info();
    std::string failing;
    for (const ClientStall& stall : stalls) {
        const std::vector<std::string> reasons = allowances.reasonsFor(stall.stall);
        if (!reasons.empty()) {
            std::string why;
            for (const std::string& reason : reasons) {
                why += (why.empty() ? "" : "; ") + reason;
            }
            std::printf("[ STALL OK ] %s.%s: client: %s; allowed: %s\n", test->test_suite_name(),
                        test->name(), stall.text.toStdString().c_str(), why.c_str());
        } else if (stall.ms > testenv::GuiStallDetector::kThresholdMs) {
            std::printf("[ STALL    ] %s.%s: client: %s\n", test->test_suite_name(), test->name(),
                        stall.text.toStdString().c_str());
            if (stall.ms > testenv::stallFailMs()) {
                failing += "\n  " + stall.text.toStdString();
            }
        }
    }
    std::fflush(stdout);
    if (!failing.empty() && !testenv::stallsReportOnly()) {
        ADD_FAILURE() << "the client's GUI thread stalled over " << testenv::stallFailMs()
                      << " ms:" << failing;
    }
    return !failing.empty();
}

inline QString textOf(const cJSON* item, const char* key) {
    const cJSON* value = cJSON_GetObjectItemCaseSensitive(item, key);
    return cJSON_IsString(value) ? QString::fromUtf8(value->valuestring) : QString();
}

// The names of the site file's items of a list ("regions", "devices").
inline std::vector<QString> namesOf(const testenv::SimulatedSite& site, const char* list) {
    std::vector<QString> names;
    const cJSON* item = nullptr;
    cJSON_ArrayForEach(item, cJSON_GetObjectItemCaseSensitive(site.content(), list)) {
        names.push_back(textOf(item, "name"));
    }
    return names;
}

// What the client logs once for a picture that plays without sound.
constexpr const char* kPlaysWithoutSound = "the program plays without sound";

// How often `part` stands in `text`.
inline size_t countOf(const std::string& text, const std::string& part) {
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        ++count;
    }
    return count;
}

// Whether the machine has sound cards (ALSA's devices); without them the client has no sound
// device but a sound server's.
inline bool hasSoundCards() {
    return testenv::pathExists("/dev/snd");
}

class ClientE2eTest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(site.start()) << site.output();
        // The web engine's first start in the process makes its GL share context on the GUI
        // thread, once, through Mesa's software OpenGL under Xvfb.
        allowWebEngineStart(clientStallAllowances);
        // The cases of one test program share the client's data folder, and so its log.
        m_logStart = client.logText().size();
        ASSERT_TRUE(client.start(clientEnvironment)) << client.errorOutput();
    }

    // What the client logged since this case started it.
    std::string caseLogText() const {
        const std::string log = client.logText();
        return log.size() >= m_logStart ? log.substr(m_logStart) : log;
    }
    void TearDown() override {
        // Whatever a screen asked, the site answered and the client could send.
        EXPECT_EQ(unservedRequests(), std::vector<std::string>{});
        EXPECT_FALSE(client.logText().empty()) << "the client wrote no log";
        EXPECT_EQ(unsentDeviceRequests(), std::vector<std::string>{});
        checkClientStalls();
        if (HasFailure()) {
            testenv::saveShot(testenv::grabScreen(), QStringLiteral("failure"));
            const std::string log = client.errorOutput();
            std::printf("client output (last 4000 bytes):\n%s\n",
                        log.substr(log.size() > 4000 ? log.size() - 4000 : 0).c_str());
        }
    }

    // Lets the running test pass with stalls of the client's GUI thread up to `ms` long held by
    // the product object or call named `covers`.
    void allowClientStall(int64_t ms, const char* reason, const char* covers) {
        e2e::allowClientStall(clientStallAllowances, ms, reason, covers);
    }

    // The client's GUI thread never stalled over the threshold, unless the test allowed it.
    void checkClientStalls() {
        const std::optional<std::vector<ClientStall>> stalls = client.stalls();
        if (!stalls) {
            std::printf("[ STALL    ] the client's probe gave no list of its stalls\n");
            if (!testenv::stallsReportOnly()) {
                ADD_FAILURE() << "the client's probe gave no list of its stalls";
            }
            return;
        }
        if (e2e::checkClientStalls(*stalls, clientStallAllowances)) {
            printClientStallStacks();
        }
    }

    // The GUI thread's stacks the client's detector took during its long stalls
    // (ZORVA_STALL_STACKS=1): they are in its standard error, which the test keeps to itself.
    void printClientStallStacks() const {
        std::istringstream output(client.errorOutput());
        bool inStacks = false;
        for (std::string line; std::getline(output, line);) {
            if (line.rfind("stall detector: ", 0) == 0) {
                inStacks = true;
            } else if (line.rfind("  ", 0) != 0) {
                inStacks = false;
            }
            if (inStacks) {
                std::printf("client %s\n", line.c_str());
            }
        }
    }

    // The methods of the requests the site logged as unserved, in order.
    std::vector<std::string> unservedRequests() const {
        std::vector<std::string> methods;
        for (const std::shared_ptr<cJSON>& entry : site.requests()) {
            if (cJSON_IsTrue(cJSON_GetObjectItemCaseSensitive(entry.get(), "unserved"))) {
                methods.push_back(textOf(entry.get(), "method").toStdString());
            }
        }
        return methods;
    }

    // The client's log lines of device requests that never went out: a key the schema does
    // not know, a request that could not be built or sent.
    std::vector<std::string> unsentDeviceRequests() const {
        std::vector<std::string> lines;
        std::istringstream log(client.logText());
        for (std::string line; std::getline(log, line);) {
            for (const char* fault :
                 {"Could not get comidx", "Gen tag failed", "Failed to send command"}) {
                if (line.find(fault) != std::string::npos) {
                    lines.push_back(line);
                    break;
                }
            }
        }
        return lines;
    }

    // Signs in and expands the tree; the rows of the device tree.
    std::vector<Row> signInAndExpand() {
        EXPECT_TRUE(e2e::signIn(client, site));
        return e2e::expandTree(client, namesOf(site, "devices"));
    }

    // Double-clicks the device row of this name in the shown device tree.
    bool playDevice(const QString& name) {
        const std::optional<Widget> view = client.screen().find(QStringLiteral("deviceTreeView"));
        if (!view) {
            return false;
        }
        for (const Row& row : client.rows(view->id)) {
            if (e2e::rowName(row) == name && !row.rect.isEmpty()) {
                e2e::click(row.rect.center(), 1, 2);
                return true;
            }
        }
        return false;
    }

    // Whether the cell's picture moves and (live) is not black: two screenshots a second apart.
    // The shots are kept with the tag. The site's recordings show a ball on black.
    ::testing::AssertionResult cellPlays(const Widget& cell, const QString& tag, bool live = true) {
        const std::optional<Widget> picture = e2e::pictureOf(client, cell);
        if (!picture) {
            return ::testing::AssertionFailure() << "no picture area in the cell";
        }
        const QImage first = testenv::grabScreen();
        QTest::qWait(1000);
        const QImage second = testenv::grabScreen();
        testenv::saveShot(first.copy(picture->rect), tag + QStringLiteral("-a"));
        testenv::saveShot(second.copy(picture->rect), tag + QStringLiteral("-b"));
        const double black =
            std::max(e2e::blackShare(first, picture->rect), e2e::blackShare(second, picture->rect));
        if (!e2e::picturesDiffer(first, second, picture->rect)) {
            return ::testing::AssertionFailure() << "the picture did not change in a second";
        }
        if (live && black > 0.05) {
            return ::testing::AssertionFailure() << "black share " << black;
        }
        return ::testing::AssertionSuccess();
    }

    // Waits until the cell plays (its picture moves and, live, is not black).
    bool waitPlaying(const Widget& cell, const QString& tag, bool live = true, int ms = 60000) {
        return e2e::waitUntil([&] { return bool(cellPlays(cell, tag, live)); }, ms);
    }

    // Clicks the tab of this page (0 live, 1 playback, 2 tours, 3 TV wall) in the main window's
    // tab bar, whose tabs are each 88 pixels wide (ZorvaTabButtonWidget::kTabWidth) side by side:
    // the bar grows with the TV-wall tab, which an account with that page gets.
    void clickTab(int page) {
        constexpr int kTabWidth = 88;
        const std::optional<Widget> bar = client.screen().find(QStringLiteral("tabButtonWidget"));
        ASSERT_TRUE(bar.has_value());
        ASSERT_LT(page * kTabWidth, bar->rect.width()) << "no tab " << page << " in the bar";
        e2e::click(
            QPoint(bar->rect.x() + kTabWidth * page + kTabWidth / 2, bar->rect.center().y()));
    }

    // The video cells of the live page after the cameras of these names were double-clicked.
    std::vector<Widget> playLive(const std::vector<QString>& names) {
        for (const QString& name : names) {
            EXPECT_TRUE(playDevice(name)) << name.toStdString();
            QTest::qWait(500);
        }
        return e2e::videoCells(client);
    }

    // A point of a shown widget moved to where the X server has the widget's window (see
    // e2e::serverPointOf).
    QPoint serverPointOf(const Widget& widget, QPoint point) {
        const Screen now = client.screen();
        QString id = widget.id;
        for (int depth = 0; depth < 64 && !id.isEmpty(); ++depth) {
            std::optional<Widget> found;
            for (const Widget& candidate : now.all()) {
                if (candidate.id == id) {
                    found = candidate;
                }
            }
            if (!found) {
                break;
            }
            if (!found->wid.isEmpty()) {
                return e2e::serverPointOf(*found, point);
            }
            id = found->parent;
        }
        return point;
    }

    // Ends the client as a user does: the title bar's close button, then OK at the question.
    void closeClient() {
        const Screen now = client.screen();
        const std::optional<Widget> main = now.find(QStringLiteral("ZorvaMainWindowClass"));
        ASSERT_TRUE(main.has_value());
        std::optional<Widget> close;
        for (const Widget& widget : now.all()) {
            if (widget.name == QStringLiteral("btnClose") && now.inside(widget, main->id) &&
                (!close || widget.rect.y() < close->rect.y())) {
                close = widget;
            }
        }
        ASSERT_TRUE(close.has_value());
        e2e::click(close->rect.center());
        // The question's OK, clicked once the window manager has placed the question (its
        // place read twice alike), and again while the question stays. While no question
        // shows, the close button is clicked again now and then: a click that a loaded machine
        // lost asks nothing, and one that comes while the question is up only meets its block.
        // The bound only keeps a broken client from hanging the test: a sanitized client that
        // plays video on a loaded machine answers the probe slowly.
        std::optional<Widget> placed;
        bool clicked = false;
        int unasked = 0;
        ASSERT_TRUE(e2e::waitUntil(
            [&] {
                if (!client.running()) {
                    return clicked;
                }
                const QString modal = client.modal();
                const Screen now = client.screen();
                const std::optional<Widget> ok =
                    modal.isEmpty() ? std::nullopt : now.findIn(modal, QStringLiteral("btnOK"));
                if (!ok) {
                    if (!clicked && !placed && ++unasked % 10 == 0) {
                        e2e::click(close->rect.center());
                    }
                    return clicked;
                }
                if (placed && placed->rect == ok->rect) {
                    if (!clicked) {
                        testenv::saveShot(testenv::grabScreen(), QStringLiteral("exit-question"));
                    }
                    // Where the server has the question: Qt's record of its place may be
                    // the window manager's first one.
                    QPoint at = ok->rect.center();
                    for (const Widget& window : now.all()) {
                        if (window.id == modal) {
                            at = e2e::serverPointOf(window, at);
                        }
                    }
                    e2e::click(at);
                    clicked = true;
                    QTest::qWait(500);
                }
                placed = ok;
                return false;
            },
            120000))
            << (clicked ? "the question stayed after its OK" : "no question with an OK button");
    }

    testenv::SimulatedSite site;
    ClientProcess client;
    // What the desktop adds to the client's environment (NAME=value), set before SetUp starts it.
    QStringList clientEnvironment;
    testenv::StallAllowances clientStallAllowances;

private:
    size_t m_logStart = 0;
};

// A client run as an ordinary user, as on a user's desktop: the tests run as root in CI, so the
// test makes a user of its own, hands it the test's home and runs the client as that user (on
// the same X server, which takes local clients of any user, from the same build tree). The user
// is removed once its client has ended.
class ClientAsUserE2eTest : public ClientE2eTest {
protected:
    // Makes the user and has the client start as it; only root can, so the caller checks.
    void runClientAsNewUser() {
        ASSERT_EQ(geteuid(), 0u) << "only root makes users";
        m_user = "zorvae2e" + std::to_string(getpid());
        const testenv::ProcessResult made = testenv::runProcess(
            {"useradd", "--system", "--user-group", "--no-create-home", "--home-dir",
             "/nonexistent", "--shell", "/usr/sbin/nologin", m_user});
        ASSERT_EQ(made.exitCode, 0) << made.out << made.err;
        const passwd* entry = getpwnam(m_user.c_str());
        ASSERT_NE(entry, nullptr) << m_user;
        m_uid = entry->pw_uid;
        const gid_t gid = entry->pw_gid;
        namespace fs = std::filesystem;
        const fs::path home(testenv::homeDir());
        ASSERT_EQ(lchown(home.c_str(), m_uid, gid), 0);
        for (const fs::directory_entry& item : fs::recursive_directory_iterator(home)) {
            ASSERT_EQ(lchown(item.path().c_str(), m_uid, gid), 0) << item.path();
        }
        client.runAs(m_uid, gid);
    }
    // The started client runs as the user: /proc/<pid> belongs to the process's user.
    void expectClientRunsAsUser() {
        EXPECT_EQ(QFileInfo(QStringLiteral("/proc/%1").arg(client.pid())).ownerId(), m_uid)
            << "the client does not run as " << m_user;
    }
    bool runsAsUser() const { return !m_user.empty(); }
    void TearDown() override {
        ClientE2eTest::TearDown();
        if (!m_user.empty()) {
            // The client ends first: a user with a process cannot be removed.
            client.stop();
            const testenv::ProcessResult removed = testenv::runProcess({"userdel", m_user});
            EXPECT_EQ(removed.exitCode, 0) << removed.err;
        }
    }

private:
    std::string m_user;
    uid_t m_uid = 0;
};

}  // namespace e2e
