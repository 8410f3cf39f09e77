// The playback page against the simulated site with two cameras of different codecs (Gate East
// H.264, Hall North H.265), as a user works it: both play after the day search, each window's
// time runs on its timeline row, no packet is dropped on the way to the players, and the
// 30-second jump from the H.265 window moves both sessions of the site on by 30 s of today. What
// the user sees is on the screenshots, what reached the site is in its request log.
#include <QDateTime>
#include <QElapsedTimer>

#include <cstring>
#include <map>
#include <set>

#include "clientfixture.h"

namespace {

using e2e::ClientE2eTest;
using e2e::namesOf;
using e2e::Row;
using e2e::Screen;
using e2e::shownPlayTime;
using e2e::textOf;
using e2e::Widget;

qint64 todayStart() {
    return QDateTime(QDate::currentDate(), QTime(0, 0, 0)).toSecsSinceEpoch();
}

// The site's device of this name: its id and today's recording, in seconds of the day.
struct Camera {
    QString name;
    QString id;
    int start = -1;
    int end = -1;
};

Camera cameraNamed(const testenv::SimulatedSite& site, const QString& name) {
    Camera camera{name, {}, -1, -1};
    const cJSON* item = nullptr;
    cJSON_ArrayForEach(item, cJSON_GetObjectItemCaseSensitive(site.content(), "devices")) {
        if (textOf(item, "name") == name) {
            camera.id = textOf(item, "id");
        }
    }
    cJSON_ArrayForEach(item, cJSON_GetObjectItemCaseSensitive(site.content(), "recordings")) {
        if (textOf(item, "device") == camera.id &&
            cJSON_GetObjectItemCaseSensitive(item, "day")->valueint == 0 && camera.start < 0) {
            camera.start = QTime::fromString(textOf(item, "start"), QStringLiteral("HH:mm:ss"))
                               .msecsSinceStartOfDay() /
                           1000;
            camera.end = QTime::fromString(textOf(item, "end"), QStringLiteral("HH:mm:ss"))
                             .msecsSinceStartOfDay() /
                         1000;
        }
    }
    return camera;
}

// The start times of the "setPlaybackCfg" requests from the `from`th on, per video device id.
std::vector<std::pair<QString, qint64>> seeksSince(const testenv::SimulatedSite& site, size_t from,
                                                   size_t* total = nullptr) {
    std::vector<std::pair<QString, qint64>> out;
    size_t n = 0;
    for (const std::shared_ptr<cJSON>& request : site.requests()) {
        const cJSON* method = cJSON_GetObjectItemCaseSensitive(request.get(), "method");
        if (!cJSON_IsString(method) || std::strcmp(method->valuestring, "setPlaybackCfg") != 0) {
            continue;
        }
        if (n++ < from) {
            continue;
        }
        const cJSON* body = cJSON_GetObjectItemCaseSensitive(request.get(), "body");
        const cJSON* start = cJSON_GetObjectItemCaseSensitive(body, "startTime");
        if (!cJSON_IsNumber(start)) {
            continue;
        }
        const cJSON* group = cJSON_GetObjectItemCaseSensitive(body, "id");
        const cJSON* entry = nullptr;
        if (cJSON_IsArray(group)) {
            cJSON_ArrayForEach(entry, group) {
                out.emplace_back(textOf(entry, "videoDevId"),
                                 static_cast<qint64>(start->valuedouble));
            }
        } else {
            out.emplace_back(textOf(group, "videoDevId"), static_cast<qint64>(start->valuedouble));
        }
    }
    if (total != nullptr) {
        *total = n;
    }
    return out;
}

TEST_F(ClientE2eTest, PlaybackOfH264AndH265TellsBothTimesAndJumpsOnTheDay) {
    signInAndExpand();
    clickTab(1);
    ASSERT_TRUE(client.waitFor(QStringLiteral("playbackWidget"), QString(), 10000).has_value());
    const Camera gate = cameraNamed(site, QStringLiteral("Gate East"));
    const Camera hall = cameraNamed(site, QStringLiteral("Hall North"));
    ASSERT_FALSE(gate.id.isEmpty() || hall.id.isEmpty());
    ASSERT_TRUE(gate.start >= 0 && hall.start >= 0);
    const std::vector<QString> chosen = {gate.name, hall.name};
    const std::vector<Row> rows = e2e::expandTree(client, chosen);
    const std::optional<Widget> view = client.screen().find(QStringLiteral("deviceTreeView"));
    ASSERT_TRUE(view.has_value());
    ASSERT_TRUE(e2e::checkDevices(client, *view, rows, chosen));
    ASSERT_TRUE(client.clickOn(QStringLiteral("btnRecordType")));
    std::vector<Widget> cells;
    ASSERT_TRUE(e2e::waitUntil(
        [&] {
            cells = e2e::videoCells(client);
            return cells.size() >= 2;
        },
        10000));
    for (size_t i = 0; i < 2; ++i) {
        ASSERT_TRUE(waitPlaying(cells[i], QStringLiteral("playing%1").arg(i), false)) << i;
    }

    // Each cell, clicked, selects its camera's row: the cursor label shows that camera's play
    // time, inside its recording of today. The H.265 camera's time comes as the H.264 one's.
    auto inside = [](const Camera& c, int t) { return t >= c.start && t <= c.end; };
    std::optional<Widget> hallCell;
    std::map<QString, int> times;
    for (size_t i = 0; i < 2; ++i) {
        const std::optional<Widget> picture = e2e::pictureOf(client, cells[i]);
        ASSERT_TRUE(picture.has_value());
        e2e::click(picture->rect.center());
        int shown = -1;
        e2e::waitUntil(
            [&] {
                shown = shownPlayTime(client.screen());
                return inside(gate, shown) || inside(hall, shown);
            },
            30000);
        if (inside(gate, shown)) {
            times[gate.name] = shown;
        } else {
            // Not Gate East's time: this is the other camera's window, whatever it shows.
            hallCell = cells[i];
            times[hall.name] = shown;
        }
    }
    ASSERT_TRUE(hallCell.has_value()) << "both cells show Gate East's times";
    ASSERT_TRUE(times.count(gate.name)) << "no cell shows Gate East's time";
    const std::optional<Widget> hallPicture = e2e::pictureOf(client, *hallCell);
    ASSERT_TRUE(hallPicture.has_value());
    e2e::click(hallPicture->rect.center());
    int first = -1;
    EXPECT_TRUE(e2e::waitUntil(
        [&] {
            first = shownPlayTime(client.screen());
            return inside(hall, first);
        },
        30000))
        << "Hall North's row shows " << first << " s of the day, its recording is " << hall.start
        << ".." << hall.end;
    // Its time runs with its picture.
    int later = first;
    EXPECT_TRUE(e2e::waitUntil(
        [&] {
            later = shownPlayTime(client.screen());
            return later >= first + 3;
        },
        20000))
        << "Hall North's time stayed at " << first << " (now " << later << ")";
    testenv::saveShot(testenv::grabScreen(), QStringLiteral("h265-time-runs"));
    // No packet of either stream was dropped on the way to its player: the receive session
    // logs each one it drops for a full frame ring.
    const std::string log = client.logText();
    size_t dropped = 0;
    for (size_t at = log.find("es buffer is full"); at != std::string::npos;
         at = log.find("es buffer is full", at + 1)) {
        ++dropped;
    }
    EXPECT_EQ(dropped, 0u) << "packets dropped for a full frame ring while both windows played";

    // The 30-second jump with the H.265 window in focus: both sessions go on by 30 s of today,
    // none to the first minute of 1970.
    size_t seeksBefore = 0;
    seeksSince(site, 0, &seeksBefore);
    const int before = shownPlayTime(client.screen());
    ASSERT_TRUE(client.clickOn(QStringLiteral("btn30sFastForward")));
    std::vector<std::pair<QString, qint64>> seeks;
    EXPECT_TRUE(e2e::waitUntil(
        [&] {
            seeks = seeksSince(site, seeksBefore);
            return seeks.size() >= 2;
        },
        30000))
        << seeks.size() << " seeks reached the site: " << site.requestLogText();
    std::set<QString> sought;
    for (const auto& [device, start] : seeks) {
        sought.insert(device);
        EXPECT_GE(start, todayStart()) << device.toStdString() << " sought to " << start;
        EXPECT_LT(start, todayStart() + 86400) << device.toStdString() << " sought to " << start;
        if (device == hall.id && before >= 0) {
            EXPECT_GE(start - todayStart(), before + 30) << start;
            EXPECT_LE(start - todayStart(), before + 45) << start;
        }
    }
    EXPECT_EQ(sought, (std::set<QString>{gate.id, hall.id}));
    int after = -1;
    EXPECT_TRUE(e2e::waitUntil(
        [&] {
            after = shownPlayTime(client.screen());
            return before >= 0 && after >= before + 30 && after <= before + 45;
        },
        15000))
        << "the timeline went from " << before << " to " << after << " s of the day";
    testenv::saveShot(testenv::grabScreen(), QStringLiteral("forward-30s-h265"));
    // The H.264 window still plays a picture of today, not six days back.
    const std::optional<Widget> gateCell = cells[0].id == hallCell->id ? cells[1] : cells[0];
    EXPECT_TRUE(waitPlaying(*gateCell, QStringLiteral("gate-after-jump"), false, 30000));
}

TEST_F(ClientE2eTest, PlaybackWithoutASoundDeviceKeepsMovingForNinetySeconds) {
    // A recording played for 90 s on a machine without a sound device: its picture and its
    // timeline's time move on all along, never standing for more than 5 s, the time keeps up
    // with the clock, and the log says once that the picture plays without sound.
    if (e2e::hasSoundCards()) {
        GTEST_SKIP() << "this machine has sound cards (/dev/snd); the case needs a machine "
                        "without a sound device";
    }
    constexpr int kStallMs = 5000;
    constexpr qint64 kPlayMs = 90000;
    signInAndExpand();
    clickTab(1);
    ASSERT_TRUE(client.waitFor(QStringLiteral("playbackWidget"), QString(), 10000).has_value());
    const Camera gate = cameraNamed(site, QStringLiteral("Gate East"));
    ASSERT_FALSE(gate.id.isEmpty());
    ASSERT_GE(gate.start, 0);
    const std::vector<Row> rows = e2e::expandTree(client, {gate.name});
    const std::optional<Widget> view = client.screen().find(QStringLiteral("deviceTreeView"));
    ASSERT_TRUE(view.has_value());
    ASSERT_TRUE(e2e::checkDevices(client, *view, rows, {gate.name}));
    ASSERT_TRUE(client.clickOn(QStringLiteral("btnRecordType")));
    std::vector<Widget> cells;
    ASSERT_TRUE(e2e::waitUntil(
        [&] {
            cells = e2e::videoCells(client);
            return !cells.empty();
        },
        10000));
    ASSERT_TRUE(waitPlaying(cells.front(), QStringLiteral("playing"), false));
    const std::optional<Widget> picture = e2e::pictureOf(client, cells.front());
    ASSERT_TRUE(picture.has_value());
    // The cell, clicked, selects its row: the timeline shows its play time.
    e2e::click(picture->rect.center());
    int time = -1;
    ASSERT_TRUE(e2e::waitUntil(
        [&] {
            time = shownPlayTime(client.screen());
            return time >= gate.start && time <= gate.end;
        },
        30000))
        << "the timeline shows " << time << " s of the day, the recording is " << gate.start << ".."
        << gate.end;

    const int firstTime = time;
    QImage shot = testenv::grabScreen();
    QElapsedTimer played;
    played.start();
    int samples = 0;
    while (played.elapsed() < kPlayMs) {
        // Each sample waits until the picture has changed and the time has gone on since the
        // last one.
        bool moved = false;
        bool ticked = false;
        const bool both = e2e::waitUntil(
            [&] {
                const QImage now = testenv::grabScreen();
                if (!moved && e2e::picturesDiffer(shot, now, picture->rect)) {
                    moved = true;
                    shot = now;
                }
                if (moved && !ticked) {
                    const int shown = shownPlayTime(client.screen());
                    if (shown > time) {
                        ticked = true;
                        time = shown;
                    }
                }
                return moved && ticked;
            },
            kStallMs);
        if (!both) {
            testenv::saveShot(shot.copy(picture->rect), QStringLiteral("stalled"));
        }
        ASSERT_TRUE(both) << "after " << played.elapsed() / 1000 << " s of playing the "
                          << (moved ? "time stood at " + std::to_string(time) : "picture stood")
                          << " for over " << kStallMs / 1000 << " s";
        ++samples;
    }
    testenv::saveShot(testenv::grabScreen(), QStringLiteral("after-90s"));
    const qint64 seconds = played.elapsed() / 1000;
    std::printf("%d samples in %lld s; the time went from %d to %d\n", samples,
                static_cast<long long>(seconds), firstTime, time);
    // The recording's time keeps up with the clock: playback at normal speed.
    EXPECT_GE(time - firstTime, seconds - 15);
    EXPECT_LE(time - firstTime, seconds + 15);
    EXPECT_TRUE(client.running());
    // The one picture played without sound, which the log says once.
    EXPECT_EQ(e2e::countOf(caseLogText(), e2e::kPlaysWithoutSound), 1u);
}

}  // namespace
