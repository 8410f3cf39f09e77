// The built client against the simulated site, as a user works it: signed in by typing, the
// device tree expanded by clicks, cameras played by double clicks, recordings searched on the
// playback page, and the site killed under it. Every step is on the screenshots.
#include "clientfixture.h"

#include <QProcess>

#include "soundserver.h"

namespace {

using e2e::ClientE2eTest;
using e2e::ClientProcess;
using e2e::namesOf;
using e2e::Row;
using e2e::Screen;
using e2e::textOf;
using e2e::Widget;

// The desktops that the main road runs on: the test's own (root in CI, no sound device), an
// ordinary user's, and one with a sound device.
enum class Desktop { kTestUser, kOrdinaryUser, kSoundDevice };

// The lines of the client's log about its sound, for a failure's message.
std::string soundLines(const std::string& log) {
    std::istringstream lines(log);
    std::string out;
    for (std::string line; std::getline(lines, line);) {
        const QString text = QString::fromStdString(line);
        if (text.contains(QStringLiteral("sound"), Qt::CaseInsensitive) ||
            text.contains(QStringLiteral("audio"), Qt::CaseInsensitive)) {
            out += line + "\n";
        }
    }
    return out;
}

class ClientDesktopE2eTest : public e2e::ClientAsUserE2eTest,
                             public testing::WithParamInterface<Desktop> {
protected:
    void SetUp() override {
        if (GetParam() == Desktop::kOrdinaryUser) {
            if (geteuid() != 0) {
                GTEST_SKIP() << "the test does not run as root, so it cannot make the ordinary "
                                "user to run the client as";
            }
            runClientAsNewUser();
            if (HasFatalFailure()) {
                return;
            }
        }
        if (GetParam() == Desktop::kSoundDevice) {
            ASSERT_TRUE(sound.start()) << "the sound server did not start:\n" << sound.output();
            clientEnvironment = sound.clientEnvironment();
        }
        ClientE2eTest::SetUp();
        if (runsAsUser()) {
            expectClientRunsAsUser();
        }
    }
    void TearDown() override {
        if (IsSkipped()) {
            return;
        }
        ClientAsUserE2eTest::TearDown();
        // The client ends before its sound server.
        client.stop();
        if (GetParam() == Desktop::kSoundDevice && HasFailure()) {
            std::printf("sound server output:\n%s\n", sound.output().c_str());
        }
    }

    // While a picture plays: with the sound device the client's sound opened (its stream plays
    // into the sink, which runs, and its log never says a picture plays without sound); on a
    // machine without one the log says so.
    void checkSound() {
        if (GetParam() == Desktop::kSoundDevice) {
            EXPECT_TRUE(e2e::waitUntil(
                [&] {
                    return sound.streamsOf(client.pid()) > 0 &&
                           sound.sinkState() == QStringLiteral("RUNNING");
                },
                30000))
                << "the client plays nothing into the sound server's sink (its state "
                << sound.sinkState().toStdString() << "):\n"
                << sound.streams() << "the client's log:\n"
                << soundLines(caseLogText());
            EXPECT_EQ(e2e::countOf(caseLogText(), e2e::kPlaysWithoutSound), 0u)
                << soundLines(caseLogText());
        } else if (!e2e::hasSoundCards()) {
            EXPECT_TRUE(e2e::waitUntil(
                [&] { return e2e::countOf(caseLogText(), e2e::kPlaysWithoutSound) > 0; }, 30000))
                << "no sound device, and the client's log does not say it plays without sound:\n"
                << soundLines(caseLogText());
        }
    }

    e2e::SoundServer sound;
};

TEST_P(ClientDesktopE2eTest, SignInShowsTheDemoProjectRegionsAndCameras) {
    // The demo account typed, the certificate trusted once at the question: the main window
    // opens on the live page, whose tree, expanded by clicks on its arrows, holds the site's
    // project, its two regions and six cameras.
    const std::vector<Row> rows = signInAndExpand();
    testenv::saveShot(testenv::grabScreen(), QStringLiteral("tree"));
    ASSERT_FALSE(rows.empty());
    std::map<int, std::vector<QString>> byType;
    for (const Row& row : rows) {
        byType[row.roles.value(QStringLiteral("257")).toString().toInt()].push_back(
            e2e::rowName(row));
    }
    const QString project =
        textOf(cJSON_GetObjectItemCaseSensitive(site.content(), "project"), "name");
    EXPECT_EQ(byType[1], std::vector<QString>{project});
    std::vector<QString> regions = byType[2];
    std::vector<QString> devices = byType[3];
    std::vector<QString> siteRegions = namesOf(site, "regions");
    std::vector<QString> siteDevices = namesOf(site, "devices");
    for (auto* list : {&regions, &devices, &siteRegions, &siteDevices}) {
        std::sort(list->begin(), list->end());
    }
    EXPECT_EQ(regions.size(), 2u);
    EXPECT_EQ(devices.size(), 6u);
    EXPECT_EQ(regions, siteRegions);
    EXPECT_EQ(devices, siteDevices);
    // Every row is shown once expanded.
    for (const Row& row : rows) {
        EXPECT_FALSE(row.rect.isEmpty()) << e2e::rowName(row).toStdString();
    }
    // The certificate is trusted from now on: the sign-in asked it once.
    const std::vector<std::string> methods = site.requestMethods();
    EXPECT_EQ(std::count(methods.begin(), methods.end(), "login"), 1);
    // The password reaches neither the client's log files nor its standard error.
    const QDir logs(QString::fromLocal8Bit(qgetenv("XDG_DATA_HOME")) +
                    QStringLiteral("/Quendra/ZorvaUtility/log"));
    const QStringList files = logs.entryList({QStringLiteral("*.log")}, QDir::Files);
    ASSERT_FALSE(files.isEmpty());
    for (const QString& file : files) {
        const std::string text = testenv::readFile(logs.filePath(file).toStdString());
        EXPECT_FALSE(text.empty());
        EXPECT_EQ(text.find(site.password()), std::string::npos) << file.toStdString();
    }
    EXPECT_EQ(client.errorOutput().find(site.password()), std::string::npos);
}

// The X ids of the client's shown top-level windows.
QStringList shownWindowsOf(qint64 pid) {
    QProcess search;
    search.start(QStringLiteral("xdotool"),
                 {QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                  QStringLiteral("--pid"), QString::number(pid)});
    if (!search.waitForFinished(5000)) {
        search.kill();
        search.waitForFinished(1000);
    }
    return QString::fromLatin1(search.readAllStandardOutput())
        .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

TEST_F(ClientE2eTest, MainWindowShowsAtOnceAfterSignIn) {
    // Signed in again after a session that left four cameras playing (the stored project's
    // permission is asked then): the main window maps and draws its frame and loading state as
    // soon as the sign-in dialog goes, instead of nothing on the screen for seconds, then fills.
    signInAndExpand();
    const std::vector<QString> devices = namesOf(site, "devices");
    const std::vector<Widget> cells =
        playLive({devices.at(0), devices.at(1), devices.at(2), devices.at(3)});
    ASSERT_EQ(cells.size(), 4u);
    EXPECT_TRUE(waitPlaying(cells.back(), QStringLiteral("cell3")));
    closeClient();
    EXPECT_EQ(client.waitForExit(30000), 0) << client.errorOutput();
    ASSERT_TRUE(client.start()) << client.errorOutput();
    // The sign-in dialog's window, known before the click: the main window may take its place
    // before the click's call returns.
    ASSERT_TRUE(
        client.waitFor(QStringLiteral("AccountLoginDialog"), QString(), 180000).has_value());
    QStringList dialog;
    ASSERT_TRUE(e2e::waitUntil(
        [&] {
            dialog = shownWindowsOf(client.pid());
            return !dialog.isEmpty();
        },
        30000))
        << "waited for the sign-in dialog's window on the X server";
    ASSERT_TRUE(e2e::typeSignIn(client, QStringLiteral("127.0.0.1"), site.httpsPort(),
                                QString::fromStdString(site.account()),
                                QString::fromStdString(site.password())));
    QElapsedTimer sinceClick;
    sinceClick.start();
    // Watched from the X server alone: the client may not answer its probe meanwhile.
    QElapsedTimer sinceGone;
    QString mainId;
    ASSERT_TRUE(e2e::waitUntil(
        [&] {
            const QStringList shown = shownWindowsOf(client.pid());
            if (!sinceGone.isValid() && !shown.contains(dialog.front())) {
                sinceGone.start();
            }
            for (const QString& id : shown) {
                if (!dialog.contains(id) && e2e::windowGeometry(id).width() > 800) {
                    mainId = id;
                    return sinceGone.isValid();
                }
            }
            return false;
        },
        180000))
        << "waited for the dialog to go and the main window to map";
    const qint64 mappedAfter = sinceGone.elapsed();
    const qint64 mappedAfterClick = sinceClick.elapsed();
    // From its mapping on: the first screenshot in which the window is not mostly black.
    QElapsedTimer sinceMapped;
    sinceMapped.start();
    qint64 drawnAfter = -1;
    QImage drawn;
    e2e::waitUntil(
        [&] {
            const QImage screen = testenv::grabScreen();
            if (e2e::blackShare(screen, e2e::windowGeometry(mainId)) < 0.2) {
                drawnAfter = sinceMapped.elapsed();
                drawn = screen;
                return true;
            }
            return false;
        },
        30000);
    std::printf(
        "the main window mapped %lld ms after the dialog went (%lld ms after the click), "
        "drawn %lld ms later\n",
        static_cast<long long>(mappedAfter), static_cast<long long>(mappedAfterClick),
        static_cast<long long>(drawnAfter));
    testenv::saveShot(drawn.isNull() ? testenv::grabScreen() : drawn,
                      QStringLiteral("first_drawn"));
    // Beside a busy thread per core (scripts/test.sh --loaded) the X server and Mesa's software
    // drawing are starved as well: there the window was drawn 1.5-2.2 s after it mapped (three
    // loaded runs, against 0.1 s in a plain one), so those runs allow three times as long.
    const qint64 factor = qEnvironmentVariableIntValue("ZORVA_TEST_LOADED") == 1 ? 3 : 1;
    EXPECT_LT(mappedAfter, 1500 * factor)
        << "nothing on the screen between the sign-in and the window";
    // The click's round trip to the site is in this one, sanitized on a loaded machine.
    EXPECT_LT(mappedAfterClick, 4000 * factor)
        << "the main window came long after the sign-in click";
    ASSERT_GE(drawnAfter, 0) << "the main window stayed mostly black for 30 s";
    EXPECT_LT(drawnAfter, 1500 * factor) << "the main window stayed black after it mapped";
    // Then it fills: the live page's tree with the site's project, the loading state gone.
    EXPECT_TRUE(client.waitFor(QStringLiteral("deviceTreeView"), QString(), 120000).has_value());
    EXPECT_TRUE(e2e::waitUntil(
        [&] {
            const Screen now = client.screen();
            const std::optional<Widget> project = now.find(QStringLiteral("btnSwitchProject"));
            return project &&
                   project->text ==
                       textOf(cJSON_GetObjectItemCaseSensitive(site.content(), "project"), "name");
        },
        60000))
        << "waited for the project's name on the switch button";
    testenv::saveShot(testenv::grabScreen(), QStringLiteral("filled"));
}

TEST_F(ClientE2eTest, WrongPasswordShowsTheSiteErrorAndTheDialogStays) {
    ASSERT_TRUE(e2e::typeSignIn(client, QStringLiteral("127.0.0.1"), site.httpsPort(),
                                QString::fromStdString(site.account()),
                                QStringLiteral("not-the-password")));
    // The certificate question comes first; then the site refuses the password.
    std::optional<Widget> error;
    bool asked = false;
    ASSERT_TRUE(e2e::waitUntil(
        [&] {
            const Screen now = client.screen();
            const std::optional<Widget> question =
                now.find(QStringLiteral("trustCertificateDialog"));
            if (question) {
                const std::optional<Widget> ok = now.findIn(question->id, QStringLiteral("btnOK"));
                if (ok && !asked) {
                    asked = true;
                    e2e::click(ok->rect.center());
                }
                return false;
            }
            const std::optional<Widget> dialog = now.find(QStringLiteral("AccountLoginDialog"));
            for (const Widget& widget : now.all()) {
                // The site's text for its code, then the tries left.
                if (dialog && widget.text.startsWith(QStringLiteral("用户名或密码错误")) &&
                    now.inside(widget, dialog->id)) {
                    error = widget;
                    return true;
                }
            }
            return false;
        },
        60000));
    testenv::saveShot(testenv::grabScreen(), QStringLiteral("refused"));
    EXPECT_TRUE(asked);
    EXPECT_EQ(error->text, QStringLiteral("用户名或密码错误，您还有5次机会"));
    const Screen after = client.screen();
    EXPECT_TRUE(after.find(QStringLiteral("AccountLoginDialog")).has_value());
    EXPECT_FALSE(after.find(QStringLiteral("deviceTreeView")).has_value());
    const std::vector<std::shared_ptr<cJSON>> requests = site.requests();
    ASSERT_FALSE(requests.empty());
    const cJSON* last = requests.back().get();
    EXPECT_STREQ(cJSON_GetObjectItemCaseSensitive(last, "method")->valuestring, "login");
    EXPECT_EQ(cJSON_GetObjectItemCaseSensitive(last, "error_code")->valueint, -80100);
    // The password never reaches the client's log.
    EXPECT_EQ(client.errorOutput().find("not-the-password"), std::string::npos);
    EXPECT_EQ(client.errorOutput().find(site.password()), std::string::npos);
}

TEST_P(ClientDesktopE2eTest, DoubleClickedCameraPlaysLive) {
    // A double click on a camera of the tree plays it in the wall's first cell: its picture
    // moves and is not black.
    signInAndExpand();
    const std::vector<QString> devices = namesOf(site, "devices");
    const std::vector<Widget> cells = playLive({devices.front()});
    ASSERT_EQ(cells.size(), 4u);
    EXPECT_TRUE(waitPlaying(cells.front(), QStringLiteral("cell0")));
    testenv::saveShot(testenv::grabScreen(), QStringLiteral("playing"));
    closeClient();
    EXPECT_EQ(client.waitForExit(15000), 0) << client.errorOutput();
}

TEST_F(ClientE2eTest, FourCamerasPlayInTheFourCells) {
    // Four cameras double-clicked in turn fill the 2x2 wall, and every cell plays.
    signInAndExpand();
    const std::vector<QString> devices = namesOf(site, "devices");
    const std::vector<Widget> cells =
        playLive({devices.at(0), devices.at(1), devices.at(2), devices.at(3)});
    ASSERT_EQ(cells.size(), 4u);
    for (size_t i = 0; i < cells.size(); ++i) {
        EXPECT_TRUE(waitPlaying(cells[i], QStringLiteral("cell%1").arg(i))) << "cell " << i;
    }
    testenv::saveShot(testenv::grabScreen(), QStringLiteral("wall"));
}

// The site file's recordings of a device today, as [start, end) seconds of the day.
std::vector<std::pair<int, int>> todaysRecordings(const testenv::SimulatedSite& site,
                                                  const QString& deviceName) {
    QString deviceId;
    const cJSON* item = nullptr;
    cJSON_ArrayForEach(item, cJSON_GetObjectItemCaseSensitive(site.content(), "devices")) {
        if (textOf(item, "name") == deviceName) {
            deviceId = textOf(item, "id");
        }
    }
    std::vector<std::pair<int, int>> spans;
    cJSON_ArrayForEach(item, cJSON_GetObjectItemCaseSensitive(site.content(), "recordings")) {
        if (textOf(item, "device") != deviceId ||
            cJSON_GetObjectItemCaseSensitive(item, "day")->valueint != 0) {
            continue;
        }
        spans.emplace_back(QTime::fromString(textOf(item, "start"), QStringLiteral("HH:mm:ss"))
                                   .msecsSinceStartOfDay() /
                               1000,
                           QTime::fromString(textOf(item, "end"), QStringLiteral("HH:mm:ss"))
                                   .msecsSinceStartOfDay() /
                               1000);
    }
    return spans;
}

// The day's axis of the timeline as the screen shows it: the scale's tick marks, every two
// hours, in the row above its bottom; the first is 00:00 and the last 24:00.
bool dayAxis(const QImage& screen, const QRect& scale, int* zero, int* day) {
    std::vector<int> ticks;
    const int y = scale.bottom() - 3;
    // The scale's own right border is no tick.
    for (int x = scale.left(); x < scale.right() - 2; ++x) {
        const QColor color = screen.pixelColor(x, y);
        if (testenv::colorNear(color, QColor(204, 204, 204), 8)) {
            ticks.push_back(x);
        }
    }
    if (ticks.size() != 13) {
        ADD_FAILURE() << ticks.size() << " tick marks on the time scale";
        return false;
    }
    *zero = ticks.front();
    *day = ticks.back() - ticks.front();
    return true;
}

TEST_P(ClientDesktopE2eTest, PlaybackDaySearchFindsTheRecordingsAndPlaysThem) {
    // On the playback page two cameras are checked in the tree; the date fields show today; the
    // query button's day search draws one timeline row per camera with a span at each of its
    // recordings of the site's file, and both windows play.
    // The live page's tree loads the project's devices after the sign-in; the playback page is
    // opened once they are there.
    signInAndExpand();
    clickTab(1);
    ASSERT_TRUE(client.waitFor(QStringLiteral("playbackWidget"), QString(), 10000).has_value());
    const std::vector<QString> devices = namesOf(site, "devices");
    const std::vector<QString> chosen = {devices.at(0), devices.at(1)};
    const std::vector<Row> rows = e2e::expandTree(client, chosen);
    const QDate today = QDate::currentDate();
    Screen page = client.screen();
    EXPECT_EQ(page.find(QStringLiteral("etYear"))->text, QString::number(today.year()));
    EXPECT_EQ(page.find(QStringLiteral("etMonth"))->text, QString::number(today.month()));
    EXPECT_EQ(page.find(QStringLiteral("etDay"))->text, QString::number(today.day()));

    // Two cameras, checked by their boxes (16 pixels wide, 24 into the row's indent).
    const std::optional<Widget> view = page.find(QStringLiteral("deviceTreeView"));
    ASSERT_TRUE(view.has_value());
    ASSERT_TRUE(e2e::checkDevices(client, *view, rows, chosen));
    testenv::saveShot(testenv::grabScreen(), QStringLiteral("checked"));
    ASSERT_TRUE(client.clickOn(QStringLiteral("btnRecordType")));

    // Both windows play.
    std::vector<Widget> cells;
    ASSERT_TRUE(e2e::waitUntil(
        [&] {
            cells = e2e::videoCells(client);
            return cells.size() >= 2;
        },
        10000));
    for (size_t i = 0; i < 2; ++i) {
        EXPECT_TRUE(waitPlaying(cells[i], QStringLiteral("cell%1").arg(i), false)) << "cell " << i;
    }
    checkSound();
    const QImage shot = testenv::grabScreen();
    testenv::saveShot(shot, QStringLiteral("found"));

    // The timeline: every recording of the two cameras is a span on its camera's row, and the
    // rows are two.
    page = client.screen();
    const std::optional<Widget> scale = page.find(QStringLiteral("timescaleWidget"));
    const std::optional<Widget> timeline =
        page.find(QStringLiteral("timelineWidget"), QStringLiteral("KXTimelineWidget"));
    ASSERT_TRUE(scale && timeline);
    int zero = 0;
    int day = 0;
    ASSERT_TRUE(dayAxis(shot, scale->rect, &zero, &day));
    const QColor spanColor(51, 160, 255);
    auto xAt = [&](int seconds) { return zero + static_cast<int>(qint64(day) * seconds / 86400); };
    // The rows whose line at x shows a span: the tops of the runs of span-coloured pixels.
    auto spanRowsAt = [&](int x) {
        std::vector<int> tops;
        bool inSpan = false;
        for (int y = timeline->rect.top(); y <= timeline->rect.bottom(); ++y) {
            const bool span = testenv::colorNear(shot.pixelColor(x, y), spanColor, 12);
            if (span && !inSpan) {
                tops.push_back(y);
            }
            inSpan = span;
        }
        return tops;
    };
    std::set<int> rowsSeen;
    for (const QString& name : chosen) {
        const std::vector<std::pair<int, int>> spans = todaysRecordings(site, name);
        ASSERT_FALSE(spans.empty()) << name.toStdString();
        std::set<int> rowsOfCamera;
        for (const auto& [start, end] : spans) {
            // Inside the span, a little off its ends (the play cursor's label sits at its time).
            const int inside = xAt(start + (end - start) * 3 / 4);
            const std::vector<int> at = spanRowsAt(inside);
            EXPECT_EQ(at.size(), 1u) << name.toStdString() << " " << start << "-" << end;
            rowsOfCamera.insert(at.begin(), at.end());
            // Half an hour before it and after it the row is empty.
            for (int outside : {xAt(start - 1800), xAt(end + 1800)}) {
                for (int top : at) {
                    EXPECT_FALSE(
                        testenv::colorNear(shot.pixelColor(outside, top + 1), spanColor, 12))
                        << name.toStdString() << " at x " << outside;
                }
            }
        }
        EXPECT_EQ(rowsOfCamera.size(), 1u) << name.toStdString();
        rowsSeen.insert(rowsOfCamera.begin(), rowsOfCamera.end());
    }
    EXPECT_EQ(rowsSeen.size(), 2u);
}

TEST_F(ClientE2eTest, SiteKilledWhilePlayingFailsTheCellsAndTheWindowAnswers) {
    // Two cameras play when the site is killed: each cell shows its connection failure within
    // 35 s, the window still moves and switches tabs within 2 s, and closing it ends the client.
    signInAndExpand();
    const std::vector<QString> devices = namesOf(site, "devices");
    const std::vector<Widget> cells = playLive({devices.at(0), devices.at(1)});
    ASSERT_EQ(cells.size(), 4u);
    for (size_t i = 0; i < 2; ++i) {
        ASSERT_TRUE(waitPlaying(cells[i], QStringLiteral("before%1").arg(i))) << "cell " << i;
    }
    ASSERT_EQ(kill(-site.pid(), SIGKILL), 0);
    QElapsedTimer sinceKill;
    sinceKill.start();
    site.wait(5000);

    // The failure texts of a network failure: the connection's, with its code, then the
    // retry's once the client has tried again.
    std::map<size_t, QString> shown;
    const bool failed = e2e::waitUntil(
        [&] {
            const Screen now = client.screen();
            for (size_t i = 0; i < 2; ++i) {
                const std::optional<Widget> error =
                    now.findIn(cells[i].id, QStringLiteral("labelError"));
                if (error && (error->text.startsWith(QStringLiteral("连接失败(")) ||
                              error->text == QStringLiteral("加载失败，点击重试"))) {
                    shown.emplace(i, error->text);
                }
            }
            return shown.size() == 2;
        },
        35000);
    testenv::saveShot(testenv::grabScreen(), QStringLiteral("failed"));
    ASSERT_TRUE(failed) << shown.size() << " cells show a failure";
    std::printf("failure texts after %lld ms: %s / %s\n",
                static_cast<long long>(sinceKill.elapsed()), shown[0].toStdString().c_str(),
                shown[1].toStdString().c_str());

    // The window answers: a move through the window manager, and a tab switch.
    const std::optional<Widget> main = client.screen().find(QStringLiteral("ZorvaMainWindowClass"));
    ASSERT_TRUE(main.has_value());
    const QPoint target = main->rect.topLeft() + QPoint(-120, -60);
    e2e::click(main->rect.topLeft() + QPoint(200, 20));
    ASSERT_TRUE(e2e::xdotool({QStringLiteral("getactivewindow"), QStringLiteral("windowmove"),
                              QString::number(target.x()), QString::number(target.y())}));
    QElapsedTimer answer;
    answer.start();
    EXPECT_TRUE(e2e::waitUntil(
        [&] {
            const std::optional<Widget> moved =
                client.screen().find(QStringLiteral("ZorvaMainWindowClass"));
            return moved && moved->rect.topLeft() != main->rect.topLeft();
        },
        2000))
        << "the window did not move within 2 s";
    clickTab(1);
    EXPECT_TRUE(e2e::waitUntil(
        [&] { return client.screen().find(QStringLiteral("playbackWidget")).has_value(); }, 2000))
        << "the playback tab did not open within 2 s";
    std::printf("moved and switched in %lld ms\n", static_cast<long long>(answer.elapsed()));
    testenv::saveShot(testenv::grabScreen(), QStringLiteral("switched"));

    closeClient();
    QElapsedTimer closing;
    closing.start();
    EXPECT_EQ(client.waitForExit(30000), 0) << client.errorOutput();
    std::printf("ended %lld ms after the question's OK\n",
                static_cast<long long>(closing.elapsed()));
    EXPECT_LE(closing.elapsed(), 5000);
}

INSTANTIATE_TEST_SUITE_P(, ClientDesktopE2eTest,
                         testing::Values(Desktop::kTestUser, Desktop::kOrdinaryUser,
                                         Desktop::kSoundDevice),
                         [](const testing::TestParamInfo<Desktop>& info) {
                             switch (info.param) {
                                 case Desktop::kOrdinaryUser:
                                     return std::string("OrdinaryUser");
                                 case Desktop::kSoundDevice:
                                     return std::string("SoundDevice");
                                 case Desktop::kTestUser:
                                     break;
                             }
                             return std::string("TestUserNoSound");
                         });

}  // namespace
