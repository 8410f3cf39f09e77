// The built client against a site that fails on purpose: for each screen, every request that the
// screen sent on its happy road (read from the site's request log, never listed here) is failed
// in each of the site's four ways (an error code, a reply after the client's time-out, the
// connection closed mid-reply, a body cut short). Each time the user must see the failure as the
// screen shows failures, no success, no spinner or disabled control left behind, and once the
// rule is cleared the same step must work. The client's GUI thread is watched all along. Each
// screen's case prints its table of screen, request, fault and outcome.
#include <QDateTime>

#include <functional>
#include <set>

#include "clientfixture.h"

namespace {

using e2e::ClientE2eTest;
using e2e::Row;
using e2e::Screen;
using e2e::Widget;

// The four ways to fail (tools/sim/README.md, "Fault rules"). The delay is the site's default,
// longer than any time-out the client gives a request to the management server.
const char* const kFaults[] = {"error=-2", "delay", "close", "cut"};

// How long a screen may take to show the outcome of a step: the client's longest request
// time-out (30 s, the playback searches) with room for a sanitized client on a loaded machine.
constexpr int kOutcomeBoundMs = 60000;

// One request of the site's log.
struct Logged {
    std::string method;
    std::string fault;
    double at = 0;
};

std::vector<Logged> loggedSince(const testenv::SimulatedSite& site, size_t from) {
    std::vector<Logged> out;
    const std::vector<std::shared_ptr<cJSON>> all = site.requests();
    for (size_t i = from; i < all.size(); ++i) {
        Logged entry;
        entry.method = e2e::textOf(all[i].get(), "method").toStdString();
        entry.fault = e2e::textOf(all[i].get(), "fault").toStdString();
        const cJSON* at = cJSON_GetObjectItemCaseSensitive(all[i].get(), "at");
        entry.at = cJSON_IsNumber(at) ? at->valuedouble : 0;
        out.push_back(entry);
    }
    return out;
}

double nowSeconds() {
    return static_cast<double>(QDateTime::currentMSecsSinceEpoch()) / 1000.0;
}

// The methods of the log from `from` on that were answered before `until` (seconds since 1970;
// 0: any time), each once, in the order they first came; "page" (the web pages) left out.
std::vector<std::string> methodsOf(const testenv::SimulatedSite& site, size_t from,
                                   double until = 0) {
    std::vector<std::string> methods;
    for (const Logged& entry : loggedSince(site, from)) {
        if ((until > 0 && entry.at > until) || entry.method == "page") {
            continue;
        }
        if (std::find(methods.begin(), methods.end(), entry.method) == methods.end()) {
            methods.push_back(entry.method);
        }
    }
    return methods;
}

std::string joined(const std::vector<std::string>& parts) {
    std::string out;
    for (const std::string& part : parts) {
        out += (out.empty() ? "" : ", ") + part;
    }
    return out.empty() ? "<none>" : out;
}

// What a screen shows after a step.
enum class Outcome { kNothingYet, kBusy, kFailed, kSucceeded };

const char* nameOf(Outcome outcome) {
    switch (outcome) {
        case Outcome::kNothingYet:
            return "nothing yet";
        case Outcome::kBusy:
            return "busy";
        case Outcome::kFailed:
            return "failed";
        case Outcome::kSucceeded:
            return "succeeded";
    }
    return "?";
}

// One screen of the sweep: how to bring it to its step, take the step, read what it shows, and
// take the step again once the site serves again.
struct ScreenDrive {
    std::string name;
    // Brings the client to where the step starts; false when it cannot.
    std::function<bool()> ready;
    // The user's step.
    std::function<bool()> act;
    // What the screen shows now.
    std::function<Outcome()> outcome;
    // The user's step again after a failure (the same step, or the screen's retry).
    std::function<bool()> retry;
    // For a step after which other screens start their requests at once: waits until the step
    // has ended and gives the time (seconds since 1970); the happy road's requests are those
    // answered before it.
    std::function<double()> stepEnded;
    // For a step that another screen's step opens (the tree's load after the sign-in): when the
    // other step ended (seconds since 1970) once act() has returned. The screen's requests are
    // those answered after it, less the methods that came before (the other screen's, which its
    // own sweep fails).
    std::function<double()> openedAt;
    // A screen that shows no failure of its own (the device tree: Failure handling of its
    // panel): a failed step shows its idle state again, with what it showed before.
    bool idleShowsFailure = false;
    // Whether the failure shown is the one this screen's failures look like, beyond its state
    // (a toast); empty text when it is, else what is missing.
    std::function<std::string()> failureExtras;
};

struct SweepRow {
    std::string screen;
    std::string method;
    std::string fault;
    std::string seen;
    bool passed = false;
    bool notSent = false;
};

class FaultSweepE2eTest : public ClientE2eTest {
protected:
    void TearDown() override {
        printTable();
        EXPECT_TRUE(!site.started() || site.clearFaultRules());
        ClientE2eTest::TearDown();
    }

    int failedParts() const {
        const testing::TestResult* result =
            testing::UnitTest::GetInstance()->current_test_info()->result();
        int failed = 0;
        for (int i = 0; i < result->total_part_count(); ++i) {
            failed += result->GetTestPartResult(i).failed();
        }
        return failed;
    }

    void printTable() const {
        std::printf("\n%-14s %-40s %-9s %-7s %s\n", "screen", "request", "fault", "passed", "seen");
        for (const SweepRow& row : m_rows) {
            std::printf("%-14s %-40s %-9s %-7s %s\n", row.screen.c_str(), row.method.c_str(),
                        row.fault.c_str(),
                        row.notSent  ? "n/a"
                        : row.passed ? "yes"
                                     : "NO",
                        row.seen.c_str());
        }
        const auto count = [&](auto&& which) {
            return std::count_if(m_rows.begin(), m_rows.end(), which);
        };
        std::printf(
            "%zu rows: %ld passed, %ld failed, %ld not sent again\n", m_rows.size(),
            static_cast<long>(count([](const SweepRow& r) { return !r.notSent && r.passed; })),
            static_cast<long>(count([](const SweepRow& r) { return !r.notSent && !r.passed; })),
            static_cast<long>(count([](const SweepRow& r) { return r.notSent; })));
        std::fflush(stdout);
    }

    // Waits until the screen shows something other than busy or nothing; the last outcome.
    Outcome settled(const ScreenDrive& drive, int ms = kOutcomeBoundMs) {
        Outcome now = Outcome::kNothingYet;
        e2e::waitUntil(
            [&] {
                now = drive.outcome();
                return now == Outcome::kFailed || now == Outcome::kSucceeded;
            },
            ms);
        return now;
    }

    // Waits until the site has logged no request for two seconds (bounded): the loads that a
    // step started are done.
    void waitQuiet() {
        size_t count = site.requests().size();
        QElapsedTimer still;
        still.start();
        e2e::waitUntil(
            [&] {
                const size_t now = site.requests().size();
                if (now != count) {
                    count = now;
                    still.restart();
                }
                return still.elapsed() >= 2000;
            },
            20000);
    }

    // The screen's happy road once: its requests, read from the log. `until` tells when the step
    // was seen to end, for a screen after which others start requests at once (0: no bound).
    std::vector<std::string> happyRoad(const ScreenDrive& drive) {
        EXPECT_TRUE(drive.ready()) << drive.name << ": not ready for the happy road";
        const size_t from = site.requests().size();
        EXPECT_TRUE(drive.act()) << drive.name << ": the happy road's step";
        const double actEnded = drive.openedAt ? drive.openedAt() : 0;
        double until = drive.stepEnded ? drive.stepEnded() : 0;
        Outcome outcome = Outcome::kNothingYet;
        EXPECT_TRUE(e2e::waitUntil(
            [&] {
                outcome = drive.outcome();
                return outcome == Outcome::kSucceeded;
            },
            kOutcomeBoundMs))
            << drive.name << ": the happy road showed " << nameOf(outcome);
        if (drive.openedAt) {
            // The step has no end of its own to see: its loads are done once the site is quiet.
            waitQuiet();
        }
        if (until == 0) {
            until = nowSeconds();
        }
        std::vector<std::string> methods = methodsOf(site, from, until);
        if (drive.openedAt) {
            const std::vector<std::string> before = methodsOf(site, from, actEnded);
            std::vector<std::string> after;
            for (const Logged& entry : loggedSince(site, from)) {
                if (entry.at > actEnded && entry.method != "page" &&
                    std::find(before.begin(), before.end(), entry.method) == before.end() &&
                    std::find(after.begin(), after.end(), entry.method) == after.end()) {
                    after.push_back(entry.method);
                }
            }
            std::printf("[ SWEEP    ] %s: the step before it sent %s\n", drive.name.c_str(),
                        joined(before).c_str());
            methods = after;
        }
        std::printf("[ SWEEP    ] %s: the happy road sent %s\n", drive.name.c_str(),
                    joined(methods).c_str());
        std::fflush(stdout);
        return methods;
    }

    // Every request of the screen's happy road, failed in each way in turn.
    void sweep(const ScreenDrive& drive) {
        const std::vector<std::string> methods = happyRoad(drive);
        ASSERT_FALSE(methods.empty()) << drive.name << ": the happy road sent nothing";
        for (const std::string& method : methods) {
            for (const char* fault : kFaults) {
                ASSERT_TRUE(client.running()) << "the client ended:\n" << client.errorOutput();
                // A screen that did not work again once served again has nothing more to show:
                // its remaining rows would each wait out their bounds.
                ASSERT_TRUE(sweepRow(drive, method, fault))
                    << drive.name << " did not work again after " << method << " " << fault
                    << "; its remaining rows are not run";
            }
        }
    }

    // One row; whether the screen worked again afterwards.
    bool sweepRow(const ScreenDrive& drive, const std::string& method, const char* fault) {
        SCOPED_TRACE(drive.name + " " + method + " " + fault);
        const int failedBefore = failedParts();
        SweepRow row{drive.name, method, fault, "", false};
        std::string seen;
        bool usable = true;
        if (!drive.ready()) {
            ADD_FAILURE() << "the screen could not be brought to its step";
            seen = "not ready";
            usable = false;
        } else {
            // Until cleared: a client that sends the request again meets the same fault.
            const std::string rule = method + " " + fault;
            EXPECT_TRUE(site.setFaultRules({rule})) << site.appliedFaultRules();
            const size_t from = site.requests().size();
            EXPECT_TRUE(drive.act());
            // The rule took the request (a delayed one is logged as its delay begins).
            const bool taken = e2e::waitUntil(
                [&] {
                    for (const Logged& entry : loggedSince(site, from)) {
                        if (entry.method == method && !entry.fault.empty()) {
                            return true;
                        }
                    }
                    return false;
                },
                20000);
            if (!taken) {
                // The step did not send the request again (the client keeps its answer from the
                // happy road): there is nothing to fail, and the row says so.
                seen = "not sent again; sent " + joined(methodsOf(site, from));
                row.notSent = true;
            } else {
                Outcome outcome = settled(drive);
                if (drive.idleShowsFailure && outcome == Outcome::kSucceeded) {
                    // Idle again, keeping what it showed before the failed load.
                    outcome = Outcome::kFailed;
                }
                seen = nameOf(outcome);
                EXPECT_EQ(Outcome::kFailed, outcome)
                    << "the screen showed " << nameOf(outcome) << " within "
                    << kOutcomeBoundMs / 1000 << " s; sent " << joined(methodsOf(site, from));
                if (outcome == Outcome::kFailed && drive.failureExtras) {
                    const std::string missing = drive.failureExtras();
                    EXPECT_EQ("", missing);
                    if (!missing.empty()) {
                        seen += " (" + missing + ")";
                    }
                }
            }
            testenv::saveShot(testenv::grabScreen(),
                              QString::fromStdString(drive.name + "-" + method + "-" + fault)
                                  .replace(QLatin1Char('='), QLatin1Char('_')));
            // Served again, the same step works (one that did not need the request has worked
            // already, or works on its own).
            EXPECT_TRUE(site.clearFaultRules()) << site.appliedFaultRules();
            const size_t retried = site.requests().size();
            if (!row.notSent) {
                EXPECT_TRUE(drive.retry());
            }
            // What the failure left may show until the step's new outcome replaces it.
            Outcome again = Outcome::kNothingYet;
            e2e::waitUntil(
                [&] {
                    again = drive.outcome();
                    return again == Outcome::kSucceeded;
                },
                kOutcomeBoundMs);
            EXPECT_EQ(Outcome::kSucceeded, again)
                << "after the rule was cleared the step showed " << nameOf(again);
            if (again != Outcome::kSucceeded) {
                seen += std::string("; again ") + nameOf(again) + ", sent " +
                        joined(methodsOf(site, retried));
                usable = false;
            }
        }
        row.passed = failedParts() == failedBefore;
        row.seen = seen;
        m_rows.push_back(row);
        std::printf("[ SWEEP    ] %s %s %s: %s, %s\n", drive.name.c_str(), method.c_str(), fault,
                    seen.c_str(), row.passed ? "passed" : "FAILED");
        std::fflush(stdout);
        return usable;
    }

    // -- the account's steps

    // The main window with its device tree shown and no sign-in dialog.
    bool signedIn() {
        const Screen now = client.screen();
        return now.find(QStringLiteral("deviceTreeView")).has_value() &&
               !now.find(QStringLiteral("AccountLoginDialog")).has_value();
    }

    // Signs out through the account menu's second entry; true once the sign-in dialog shows. A
    // menu that stays after its keys (a loaded machine lost them) is closed and opened again, so
    // that the keys always count from its top.
    bool signOut() {
        bool keyed = false;
        return e2e::waitUntil(
            [&] {
                const Screen now = client.screen();
                if (now.find(QStringLiteral("AccountLoginDialog"))) {
                    return true;
                }
                if (now.find(QStringLiteral("modifyPasswordDialog"))) {
                    e2e::key(QStringLiteral("Escape"));
                } else if (now.find(QStringLiteral("accountMenu"))) {
                    if (keyed) {
                        e2e::key(QStringLiteral("Escape"));
                    } else {
                        e2e::key(QStringLiteral("Down"));
                        e2e::key(QStringLiteral("Down"));
                        e2e::key(QStringLiteral("Return"));
                    }
                    keyed = !keyed;
                } else {
                    keyed = false;
                    client.clickOn(QStringLiteral("btnAccountMenu"));
                }
                QTest::qWait(500);
                return false;
            },
            120000);
    }

    // Signed in with the site's account (the certificate trusted before).
    bool ensureSignedIn() {
        if (signedIn()) {
            return true;
        }
        if (!e2e::typeSignIn(client, QStringLiteral("127.0.0.1"), site.httpsPort(),
                             QString::fromStdString(site.account()),
                             QString::fromStdString(site.password()))) {
            return false;
        }
        return e2e::waitUntil([&] { return signedIn(); }, kOutcomeBoundMs);
    }

    // What the sign-in dialog shows: busy while its overlay is up or it is disabled; failed when
    // its error row shows a text and its sign-in button takes clicks; succeeded once the main
    // window's tree shows without it.
    Outcome signInOutcome() {
        const Screen now = client.screen();
        const std::optional<Widget> dialog = now.find(QStringLiteral("AccountLoginDialog"));
        if (!dialog) {
            return now.find(QStringLiteral("deviceTreeView")) ? Outcome::kSucceeded
                                                              : Outcome::kNothingYet;
        }
        if (!dialog->enabled || !now.ofClass(QStringLiteral("KXProgressDialog")).empty()) {
            return Outcome::kBusy;
        }
        const std::optional<Widget> error =
            now.findIn(dialog->id, QStringLiteral("stAccountErrorMsg"));
        const std::optional<Widget> button = now.findIn(dialog->id, QStringLiteral("btnLogin"));
        if (error && !error->text.isEmpty() && button && button->enabled) {
            return Outcome::kFailed;
        }
        return Outcome::kNothingYet;
    }

    // Waits until the sign-in dialog has closed; the time it was last seen up. The probe
    // answers on the client's GUI thread, which closes the dialog and then builds the main
    // window and starts its requests before it answers again: the dialog was up when the last
    // question that found it was sent, and every request answered before then is the sign-in's.
    // The active modal window is asked back to back (a cheap question); while it is the dialog
    // or a window inside it (its overlay) the dialog is up. The screen is read only when the
    // modal window changes (the main window's loading overlay may be modal too).
    double signInDialogClosed() {
        std::set<QString> dialogs;
        QElapsedTimer timer;
        timer.start();
        double lastUp = nowSeconds();
        while (timer.elapsed() < kOutcomeBoundMs) {
            const double asked = nowSeconds();
            const QString modal = client.modal();
            if (modal.isEmpty() || dialogs.count(modal) == 0) {
                const Screen now = client.screen();
                const std::optional<Widget> dialog = now.find(QStringLiteral("AccountLoginDialog"));
                if (!dialog) {
                    return lastUp;
                }
                // The modal window is the dialog or lies in it, or the probe did not answer.
                for (const Widget& widget : now.all()) {
                    if (!modal.isEmpty() && widget.id == modal &&
                        (widget.id == dialog->id || now.inside(widget, dialog->id))) {
                        dialogs.insert(modal);
                    }
                }
            }
            lastUp = asked;
            QCoreApplication::processEvents();
        }
        return nowSeconds();
    }

    bool typeSignIn() {
        return e2e::typeSignIn(client, QStringLiteral("127.0.0.1"), site.httpsPort(),
                               QString::fromStdString(site.account()),
                               QString::fromStdString(site.password()));
    }

    ScreenDrive signInScreen() {
        ScreenDrive drive;
        drive.name = "sign-in";
        drive.ready = [this] {
            if (client.screen().find(QStringLiteral("AccountLoginDialog"))) {
                return true;
            }
            return signOut();
        };
        drive.act = [this] { return typeSignIn(); };
        drive.outcome = [this] { return signInOutcome(); };
        drive.retry = [this] { return typeSignIn(); };
        // The main window starts its loads as soon as the dialog has closed: the dialog's end is
        // watched closely (the probe's cheap question), not at the tree's pace.
        drive.stepEnded = [this] { return signInDialogClosed(); };
        // A failed sign-in shows the error toast "登录失败" as well.
        drive.failureExtras = [this] {
            return client.toastsShown().contains(QStringLiteral("登录失败"))
                       ? std::string()
                       : std::string("no toast 登录失败");
        };
        return drive;
    }

    // -- the device tree

    std::vector<Row> treeRows() {
        const std::optional<Widget> view = client.screen().find(QStringLiteral("deviceTreeView"));
        return view ? client.rows(view->id) : std::vector<Row>{};
    }

    static int typeOf(const Row& row) {
        return row.roles.value(QStringLiteral("257")).toString().toInt();
    }

    // -- the main window's start after the sign-in: the project's permission, the user, the
    // pages and menus, the project tree

    // Whether the tree holds the project and every region of the site file (rows of closed
    // nodes included).
    bool treeHoldsTheSite() {
        std::set<QString> regions;
        bool project = false;
        for (const Row& row : treeRows()) {
            project |= typeOf(row) == 1;
            if (typeOf(row) == 2) {
                regions.insert(e2e::rowName(row));
            }
        }
        for (const QString& name : e2e::namesOf(site, "regions")) {
            if (regions.count(name) == 0) {
                return false;
            }
        }
        return project;
    }

    // The tree panel shows no error of its own for a failed load: its refresh button stops
    // turning and takes clicks again, and the tree keeps what it held (the stored tree of the
    // last sign-in) or lacks what did not load. The window's loading overlay, up until the
    // project's permission has come, is gone either way.
    Outcome treeLoadOutcome() {
        if (!signedIn()) {
            return Outcome::kNothingYet;
        }
        const Screen now = client.screen();
        const std::optional<Widget> refresh = now.find(QStringLiteral("btnRefresh"));
        if (!refresh) {
            return Outcome::kNothingYet;
        }
        if (!refresh->enabled || !now.ofClass(QStringLiteral("KXProgressDialog")).empty()) {
            return Outcome::kBusy;
        }
        return treeHoldsTheSite() ? Outcome::kSucceeded : Outcome::kFailed;
    }

    ScreenDrive treeLoadScreen() {
        ScreenDrive drive;
        drive.name = "main-window";
        drive.ready = [this] {
            if (client.screen().find(QStringLiteral("AccountLoginDialog"))) {
                return true;
            }
            return signOut();
        };
        // The sign-in, until its dialog has closed: the main window loads its tree then.
        drive.act = [this] {
            if (!typeSignIn()) {
                return false;
            }
            m_dialogClosedAt = signInDialogClosed();
            return !client.screen().find(QStringLiteral("AccountLoginDialog"));
        };
        drive.openedAt = [this] { return m_dialogClosedAt; };
        drive.idleShowsFailure = true;
        drive.outcome = [this] { return treeLoadOutcome(); };
        // The panel's refresh button loads the tree again.
        drive.retry = [this] { return client.clickOn(QStringLiteral("btnRefresh")); };
        return drive;
    }

    // -- live video

    // The camera the live rows open: the site's first device.
    QString liveCamera() const { return e2e::namesOf(site, "devices").front(); }

    // The window that shows the camera: the sweep opens no other, so a window that loads,
    // plays or offers its retry is the camera's even where its name label is hidden.
    std::optional<Widget> openCell() {
        const Screen now = client.screen();
        for (const Widget& cell : now.ofClass(QStringLiteral("VideoCellWidget"))) {
            for (const Widget& widget : now.all()) {
                if (now.inside(widget, cell.id) &&
                    (widget.text.contains(liveCamera()) ||
                     widget.name == QStringLiteral("videoViewWidget") ||
                     widget.name == QStringLiteral("btnRetry") ||
                     widget.name == QStringLiteral("labelLoading"))) {
                    return cell;
                }
            }
        }
        return std::nullopt;
    }

    // The live page with the tree expanded and no cell showing the camera. Only a camera's
    // first opening on the client's data folder loads its details and asks the camera (the
    // client keeps them, a sign-in again included): those requests are not sent again.
    bool liveReady() {
        if (!ensureSignedIn()) {
            return false;
        }
        e2e::expandTree(client, {liveCamera()});
        return noCellOpen();
    }

    // Closes the cell that shows the camera, by its close button; true once none does.
    bool noCellOpen() {
        return e2e::waitUntil(
            [&] {
                const std::optional<Widget> cell = openCell();
                if (!cell) {
                    return true;
                }
                // The cell's close button shows while the pointer is over it.
                e2e::xdotool({QStringLiteral("mousemove"), QString::number(cell->rect.center().x()),
                              QString::number(cell->rect.center().y())});
                const std::optional<Widget> close =
                    client.screen().findIn(cell->id, QStringLiteral("btnClose"));
                if (close) {
                    e2e::click(close->rect.center());
                }
                QTest::qWait(300);
                return false;
            },
            60000);
    }

    // A failed window shows its retry button and no loading animation; a playing one moves (a
    // recording's picture is a ball on black).
    Outcome cellOutcome(bool live) {
        const std::optional<Widget> cell = openCell();
        if (!cell) {
            return Outcome::kNothingYet;
        }
        const Screen now = client.screen();
        if (now.findIn(cell->id, QStringLiteral("labelLoading"))) {
            return Outcome::kBusy;
        }
        if (now.findIn(cell->id, QStringLiteral("btnRetry"))) {
            return Outcome::kFailed;
        }
        return cellPlays(*cell, QStringLiteral("cell-sweep"), live) ? Outcome::kSucceeded
                                                                    : Outcome::kNothingYet;
    }

    ScreenDrive liveScreen() {
        ScreenDrive drive;
        drive.name = "live";
        drive.ready = [this] { return liveReady(); };
        drive.act = [this] { return playDevice(liveCamera()); };
        drive.outcome = [this] { return cellOutcome(true); };
        drive.retry = [this] {
            const std::optional<Widget> cell = openCell();
            return cell && client.clickOn(QStringLiteral("btnRetry"), cell->id);
        };
        return drive;
    }

    // -- playback

    // The playback page with the camera checked in its tree and no window of it open.
    bool playbackReady() {
        if (!ensureSignedIn()) {
            return false;
        }
        if (!client.screen().find(QStringLiteral("playbackWidget"))) {
            clickTab(1);
            if (!client.waitFor(QStringLiteral("playbackWidget"), QString(), 10000)) {
                return false;
            }
        }
        // A window closed first: closing a playback window may uncheck its camera.
        if (!noCellOpen()) {
            return false;
        }
        const std::vector<Row> rows = e2e::expandTree(client, {liveCamera()});
        const std::optional<Widget> view = client.screen().find(QStringLiteral("deviceTreeView"));
        if (!view) {
            return false;
        }
        bool checked = false;
        for (const Row& row : rows) {
            // The check state role: 3 is checked.
            checked |= e2e::rowName(row) == liveCamera() &&
                       row.roles.value(QStringLiteral("271")).toString() == QStringLiteral("3");
        }
        return checked || e2e::checkDevices(client, *view, rows, {liveCamera()});
    }

    ScreenDrive playbackScreen() {
        ScreenDrive drive;
        drive.name = "playback";
        drive.ready = [this] { return playbackReady(); };
        // The query button: the day search of the checked camera, whose window then plays.
        drive.act = [this] { return client.clickOn(QStringLiteral("btnRecordType")); };
        drive.outcome = [this] { return cellOutcome(false); };
        // The query controls stay off while results are shown, a failed search's included,
        // until the stop button's stop path: then the user searches again.
        drive.retry = [this] {
            if (!client.clickOn(QStringLiteral("btnStop"))) {
                return false;
            }
            const bool enabled = e2e::waitUntil(
                [&] {
                    const std::optional<Widget> query =
                        client.screen().find(QStringLiteral("btnRecordType"));
                    return query && query->enabled;
                },
                10000);
            return enabled && client.clickOn(QStringLiteral("btnRecordType"));
        };
        return drive;
    }

    // -- the toasts of a step

    // The toasts the client shows from now on are the step's.
    void markToasts() { m_toastsBefore = client.toastsShown().size(); }

    // The toasts shown since markToasts().
    QStringList newToasts() {
        const QStringList all = client.toastsShown();
        return all.mid(std::min<int>(m_toastsBefore, all.size()));
    }

    // -- the message centre: opening it, which reloads its project tree and lists the messages
    // the client holds

    std::optional<Widget> messageDialog() {
        return client.screen().find(QStringLiteral("ZorvaMessageDialog"));
    }

    // The site's alarms not read before the run: what the unread tab lists.
    size_t unreadAlarms() const {
        size_t count = 0;
        const cJSON* item = nullptr;
        cJSON_ArrayForEach(item, cJSON_GetObjectItemCaseSensitive(site.content(), "alarms")) {
            count += !cJSON_IsTrue(cJSON_GetObjectItemCaseSensitive(item, "read"));
        }
        return count;
    }

    // Signed in, the message permission come (the message button's badge beside the download
    // button's) and the centre closed by its exit button.
    bool messageCentreReady() {
        if (!ensureSignedIn()) {
            return false;
        }
        if (!e2e::waitUntil(
                [&] {
                    return client.screen().ofClass(QStringLiteral("KXBadgeNumToolTip")).size() == 2;
                },
                kOutcomeBoundMs)) {
            return false;
        }
        return e2e::waitUntil(
            [&] {
                const std::optional<Widget> dialog = messageDialog();
                if (!dialog) {
                    return true;
                }
                client.clickOn(QStringLiteral("btnExit"), dialog->id);
                QTest::qWait(300);
                return false;
            },
            30000);
    }

    // Busy while the centre is disabled or under an overlay. Its project tree shows no load
    // error of its own (it fills only from the load that the opening starts): a failed load
    // shows the centre's failure toast. Done once the tree shows the site's project and the
    // unread tab its unread alarms.
    Outcome messageCentreOutcome() {
        const Screen now = client.screen();
        const std::optional<Widget> dialog = now.find(QStringLiteral("ZorvaMessageDialog"));
        if (!dialog) {
            return Outcome::kNothingYet;
        }
        if (!dialog->enabled) {
            return Outcome::kBusy;
        }
        for (const Widget& overlay : now.ofClass(QStringLiteral("KXProgressDialog"))) {
            if (now.inside(overlay, dialog->id)) {
                return Outcome::kBusy;
            }
        }
        const std::optional<Widget> projects =
            now.findIn(dialog->id, QStringLiteral("projectTreeView"));
        const std::optional<Widget> list =
            now.findIn(dialog->id, QStringLiteral("messageTreeView"));
        if (!newToasts().isEmpty()) {
            return Outcome::kFailed;
        }
        if (!projects || !list) {
            return Outcome::kNothingYet;
        }
        const QString project =
            e2e::textOf(cJSON_GetObjectItemCaseSensitive(site.content(), "project"), "name");
        bool hasProject = false;
        for (const Row& row : client.rows(projects->id)) {
            // The project tree's name role.
            hasProject |=
                row.text == project || row.roles.value(QStringLiteral("262")).toString() == project;
        }
        return hasProject && client.rows(list->id).size() == unreadAlarms() ? Outcome::kSucceeded
                                                                            : Outcome::kNothingYet;
    }

    bool openMessageCentre() {
        markToasts();
        return client.clickOn(QStringLiteral("btnMessage"));
    }

    ScreenDrive messageCentreScreen() {
        ScreenDrive drive;
        drive.name = "message-centre";
        drive.ready = [this] { return messageCentreReady(); };
        drive.act = [this] { return openMessageCentre(); };
        // The centre lists what the client holds at once: its loads are done once the site is
        // quiet.
        drive.stepEnded = [this] {
            waitQuiet();
            return nowSeconds();
        };
        drive.outcome = [this] { return messageCentreOutcome(); };
        // Opened again, the centre loads its tree again.
        drive.retry = [this] { return messageCentreReady() && openMessageCentre(); };
        return drive;
    }

    // -- the tour page: its group list and the chosen group's devices

    std::optional<Widget> tourPage() {
        return client.screen().find(QStringLiteral("tourRoundWidget"));
    }

    size_t tourGroupCount() const {
        return static_cast<size_t>(
            cJSON_GetArraySize(cJSON_GetObjectItemCaseSensitive(site.content(), "tourGroups")));
    }

    // Signed in on any page: the main window's tab bar without the sign-in dialog (the tour
    // page hides the device tree).
    bool signedInOnAnyPage() {
        const Screen now = client.screen();
        return now.find(QStringLiteral("tabButtonWidget")).has_value() &&
               !now.find(QStringLiteral("AccountLoginDialog")).has_value();
    }

    // Signed in and the tour page shown (its tab clicked once; it loads its list when it first
    // shows).
    bool tourPageReady() {
        if (!signedInOnAnyPage() && !ensureSignedIn()) {
            return false;
        }
        if (!tourPage()) {
            clickTab(2);
        }
        return client.waitFor(QStringLiteral("tourRoundWidget"), QString(), 10000).has_value();
    }

    // The page's overlay over it, or the page disabled.
    bool tourPageBusy(const Screen& now, const Widget& page) {
        if (!page.enabled) {
            return true;
        }
        for (const Widget& overlay : now.ofClass(QStringLiteral("KXProgressDialog"))) {
            if (now.inside(overlay, page.id)) {
                return true;
            }
        }
        return false;
    }

    // A failed load shows an error toast (and the picture page); a good one lists the site's
    // groups with the chosen group's details.
    Outcome tourPageOutcome() {
        const Screen now = client.screen();
        const std::optional<Widget> page = now.find(QStringLiteral("tourRoundWidget"));
        if (!page) {
            return Outcome::kNothingYet;
        }
        if (tourPageBusy(now, *page)) {
            return Outcome::kBusy;
        }
        if (!newToasts().isEmpty()) {
            return Outcome::kFailed;
        }
        return tourPageShowsGroups(now, *page) ? Outcome::kSucceeded : Outcome::kNothingYet;
    }

    // The page lists the site's groups and shows the chosen group's details with its devices.
    bool tourPageShowsGroups(const Screen& now, const Widget& page) {
        const std::optional<Widget> groups =
            now.findIn(page.id, QStringLiteral("treeViewTourGroup"));
        const std::optional<Widget> name = now.findIn(page.id, QStringLiteral("labelInfoName"));
        const std::optional<Widget> members =
            now.findIn(page.id, QStringLiteral("treeViewGroupInfo"));
        return groups && name && members && client.rows(groups->id).size() == tourGroupCount() &&
               !name->text.isEmpty() && !client.rows(members->id).empty();
    }

    ScreenDrive tourPageScreen() {
        ScreenDrive drive;
        drive.name = "tour-page";
        // The main window's loads after the sign-in are done first: they are not the page's.
        drive.ready = [this] {
            if (!signedInOnAnyPage() && !ensureSignedIn()) {
                return false;
            }
            waitQuiet();
            return true;
        };
        // The tab on the first step; the page's refresh button once it shows.
        drive.act = [this] {
            markToasts();
            if (!tourPage()) {
                clickTab(2);
                return client.waitFor(QStringLiteral("tourRoundWidget"), QString(), 10000)
                    .has_value();
            }
            return client.clickOn(QStringLiteral("btnRefresh"), tourPage()->id);
        };
        drive.outcome = [this] { return tourPageOutcome(); };
        drive.retry = [this] {
            markToasts();
            const std::optional<Widget> page = tourPage();
            return page && client.clickOn(QStringLiteral("btnRefresh"), page->id);
        };
        return drive;
    }

    // -- the tour editor: opened on the first group, it loads the whole project tree

    // The tour page showing a group's details, the editor closed by its cancel button. A page
    // whose list did not load shows its picture page: its refresh button loads the list again.
    bool tourEditorReady() {
        if (!tourPageReady()) {
            return false;
        }
        QElapsedTimer sinceRefresh;
        sinceRefresh.start();
        return e2e::waitUntil(
            [&] {
                const Screen now = client.screen();
                const std::optional<Widget> editor = now.find(QStringLiteral("widgetGroupEdit"));
                if (editor) {
                    client.clickOn(QStringLiteral("btnCancel"), editor->id);
                    QTest::qWait(300);
                    return false;
                }
                const std::optional<Widget> page = now.find(QStringLiteral("tourRoundWidget"));
                if (!page || tourPageBusy(now, *page)) {
                    return false;
                }
                if (tourPageShowsGroups(now, *page)) {
                    const std::optional<Widget> edit = now.find(QStringLiteral("btnEditGroup"));
                    return edit && edit->enabled;
                }
                if (sinceRefresh.elapsed() > 5000) {
                    client.clickOn(QStringLiteral("btnRefresh"), page->id);
                    sinceRefresh.restart();
                }
                return false;
            },
            kOutcomeBoundMs);
    }

    // Whether the editor's tree holds the project and every region of the site file.
    bool editorTreeHoldsTheSite(const Screen& now, const Widget& editor) {
        const std::optional<Widget> view = now.findIn(editor.id, QStringLiteral("treeViewToAdd"));
        if (!view) {
            return false;
        }
        std::set<QString> regions;
        bool project = false;
        for (const Row& row : client.rows(view->id)) {
            project |= typeOf(row) == 1;
            if (typeOf(row) == 2) {
                regions.insert(e2e::rowName(row));
            }
        }
        for (const QString& name : e2e::namesOf(site, "regions")) {
            if (regions.count(name) == 0) {
                return false;
            }
        }
        return project;
    }

    // Busy while its tree column is disabled (the load runs); a failed load frees the column
    // and shows an error toast; a good one shows the site's tree.
    Outcome tourEditorOutcome() {
        const Screen now = client.screen();
        const std::optional<Widget> editor = now.find(QStringLiteral("widgetGroupEdit"));
        if (!editor) {
            return Outcome::kNothingYet;
        }
        const std::optional<Widget> column = now.findIn(editor->id, QStringLiteral("widgetToAdd"));
        if (!column || !column->enabled) {
            return Outcome::kBusy;
        }
        if (!newToasts().isEmpty()) {
            return Outcome::kFailed;
        }
        return editorTreeHoldsTheSite(now, *editor) ? Outcome::kSucceeded : Outcome::kNothingYet;
    }

    bool openTourEditor() {
        markToasts();
        return client.clickOn(QStringLiteral("btnEditGroup"));
    }

    ScreenDrive tourEditorScreen() {
        ScreenDrive drive;
        drive.name = "tour-editor";
        drive.ready = [this] { return tourEditorReady(); };
        drive.act = [this] { return openTourEditor(); };
        drive.outcome = [this] { return tourEditorOutcome(); };
        // Cancelled and opened again, the editor loads its tree again.
        drive.retry = [this] { return tourEditorReady() && openTourEditor(); };
        return drive;
    }

    // -- a tour group saved from the editor: the page sends it and reloads its list

    // The editor open on the first group with its tree loaded, its save button taking clicks.
    bool tourSaveReady() {
        if (!tourEditorReady() || !openTourEditor()) {
            return false;
        }
        return e2e::waitUntil(
            [&] {
                const std::optional<Widget> save = client.screen().find(QStringLiteral("btnSave"));
                return tourEditorOutcome() == Outcome::kSucceeded && save && save->enabled;
            },
            kOutcomeBoundMs);
    }

    // A failed save or reload shows an error toast; a good one the toast "保存成功" and the saved
    // group's details once the list has come again (the editor's page stays until then).
    Outcome tourSaveOutcome() {
        const Screen now = client.screen();
        const std::optional<Widget> page = now.find(QStringLiteral("tourRoundWidget"));
        if (!page) {
            return Outcome::kNothingYet;
        }
        if (tourPageBusy(now, *page)) {
            return Outcome::kBusy;
        }
        const QStringList toasts = newToasts();
        for (const QString& toast : toasts) {
            if (toast != QStringLiteral("保存成功")) {
                return Outcome::kFailed;
            }
        }
        if (toasts.contains(QStringLiteral("保存成功")) &&
            !now.find(QStringLiteral("widgetGroupEdit")) && tourPageShowsGroups(now, *page)) {
            return Outcome::kSucceeded;
        }
        return Outcome::kNothingYet;
    }

    bool saveTourGroup() {
        markToasts();
        return client.clickOn(QStringLiteral("btnSave"));
    }

    ScreenDrive tourSaveScreen() {
        ScreenDrive drive;
        drive.name = "tour-save";
        drive.ready = [this] { return tourSaveReady(); };
        drive.act = [this] { return saveTourGroup(); };
        drive.outcome = [this] { return tourSaveOutcome(); };
        // The group edited and saved again.
        drive.retry = [this] { return tourSaveReady() && saveTourGroup(); };
        return drive;
    }

    // -- a tour group played: the live page opens the group's cameras page by page

    // The tour page showing the first group's details, no tour running (one that runs is left
    // by its control bar's exit button).
    bool tourPlayReady() {
        const bool stopped = e2e::waitUntil(
            [&] {
                const std::optional<Widget> bar =
                    client.screen().find(QStringLiteral("PreviewTourRoundControlWidget"));
                if (!bar) {
                    return true;
                }
                client.clickOn(QStringLiteral("btnExit"), bar->id);
                QTest::qWait(500);
                return false;
            },
            30000);
        return stopped && noCellOpenOnTheWall() && tourEditorReady();
    }

    // No cell of the live page shows a camera: every open cell closed by its close button.
    bool noCellOpenOnTheWall() {
        if (!signedIn()) {
            // The tour page: the live page's cells are not shown.
            return true;
        }
        return noCellOpen();
    }

    // A failed camera's cell shows its retry button and no loading animation; the tour plays
    // once its first cell's picture moves with no cell failed or loading.
    Outcome tourPlayOutcome() {
        if (!client.screen().find(QStringLiteral("PreviewTourRoundControlWidget"))) {
            return Outcome::kNothingYet;
        }
        const std::vector<Widget> cells = e2e::videoCells(client);
        if (cells.empty()) {
            return Outcome::kNothingYet;
        }
        const Screen now = client.screen();
        bool loading = false;
        for (const Widget& cell : cells) {
            if (now.findIn(cell.id, QStringLiteral("btnRetry"))) {
                return Outcome::kFailed;
            }
            loading |= now.findIn(cell.id, QStringLiteral("labelLoading")).has_value();
        }
        if (loading) {
            return Outcome::kBusy;
        }
        return cellPlays(cells.front(), QStringLiteral("tour-sweep")) ? Outcome::kSucceeded
                                                                      : Outcome::kNothingYet;
    }

    ScreenDrive tourPlayScreen() {
        ScreenDrive drive;
        drive.name = "tour-play";
        drive.ready = [this] { return tourPlayReady(); };
        drive.act = [this] { return client.clickOn(QStringLiteral("btnStartTour")); };
        drive.outcome = [this] { return tourPlayOutcome(); };
        // The tour left and started again.
        drive.retry = [this] {
            return tourPlayReady() && client.clickOn(QStringLiteral("btnStartTour"));
        };
        return drive;
    }

    std::vector<SweepRow> m_rows;
    double m_dialogClosedAt = 0;
    int m_toastsBefore = 0;
};

TEST_F(FaultSweepE2eTest, SignInShowsEveryFailedRequest) {
    // The first sign-in trusts the site's certificate; the sweep's sign-ins are not asked.
    ASSERT_TRUE(e2e::signIn(client, site));
    ASSERT_TRUE(signOut());
    sweep(signInScreen());
}

TEST_F(FaultSweepE2eTest, MainWindowStartShowsEveryFailedRequest) {
    ASSERT_TRUE(e2e::signIn(client, site));
    ASSERT_TRUE(signOut());
    sweep(treeLoadScreen());
}

TEST_F(FaultSweepE2eTest, LiveOpenShowsEveryFailedRequest) {
    ASSERT_TRUE(e2e::signIn(client, site));
    sweep(liveScreen());
}

TEST_F(FaultSweepE2eTest, PlaybackSearchShowsEveryFailedRequest) {
    ASSERT_TRUE(e2e::signIn(client, site));
    sweep(playbackScreen());
}

TEST_F(FaultSweepE2eTest, MessageCentreOpenShowsEveryFailedRequest) {
    const char* const opening =
        "the message centre makes its dialog and its first page of messages as it opens";
    allowClientStall(600, opening, "ZorvaMessageDialog::ZorvaMessageDialog");
    allowClientStall(600, opening, "ZorvaMessageDialog::refreshMessageList");
    allowClientStall(600, opening, "btnMessage");
    ASSERT_TRUE(e2e::signIn(client, site));
    // The main window's loads after the sign-in are not the screen's.
    waitQuiet();
    sweep(messageCentreScreen());
}

TEST_F(FaultSweepE2eTest, TourPageLoadShowsEveryFailedRequest) {
    ASSERT_TRUE(e2e::signIn(client, site));
    sweep(tourPageScreen());
}

TEST_F(FaultSweepE2eTest, TourEditorOpenShowsEveryFailedRequest) {
    ASSERT_TRUE(e2e::signIn(client, site));
    // The main window's loads after the sign-in are not the screen's.
    waitQuiet();
    sweep(tourEditorScreen());
}

TEST_F(FaultSweepE2eTest, TourGroupSaveShowsEveryFailedRequest) {
    ASSERT_TRUE(e2e::signIn(client, site));
    // The main window's loads after the sign-in are not the screen's.
    waitQuiet();
    sweep(tourSaveScreen());
}

TEST_F(FaultSweepE2eTest, TourGroupPlayShowsEveryFailedRequest) {
    ASSERT_TRUE(e2e::signIn(client, site));
    // The main window's loads after the sign-in are not the screen's.
    waitQuiet();
    sweep(tourPlayScreen());
}

}  // namespace
