// The client's media tools against the simulated site, as a user works them: a snapshot and a
// recording of a live camera into the album, and on the playback page the speed list, a speed
// change, the 30-second jump and a clip download. What the user sees is on the screenshots, what
// the client wrote is read back with ffprobe, and what reached the site is in its request log.
#include <QDateTime>
#include <QDirIterator>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>

#include <cstring>

#include "clientfixture.h"
#include "support/peer_process.h"

namespace {

using e2e::ClientE2eTest;
using e2e::namesOf;
using e2e::Row;
using e2e::Screen;
using e2e::shownPlayTime;
using e2e::textOf;
using e2e::Widget;

// The album: the media folder the client makes in the user's documents folder.
QString albumRoot() {
    return QString::fromLocal8Bit(qgetenv("XDG_DOCUMENTS_DIR")) +
           QStringLiteral("/Quendra/ZorvaUtility");
}

// The files below a folder whose names end in one of the suffixes (lower case), sorted.
QStringList filesIn(const QString& root, const QStringList& suffixes) {
    QStringList found;
    QDirIterator it(root, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        if (suffixes.contains(QFileInfo(path).suffix().toLower())) {
            found << path;
        }
    }
    found.sort();
    return found;
}

// What ffprobe reads of a media file: its streams' kinds and the container's duration.
struct Probed {
    bool read = false;
    QStringList kinds;
    double seconds = 0;
    std::string output;
};

Probed probe(const QString& path) {
    const testenv::ProcessResult run = testenv::runProcess(
        {"ffprobe", "-v", "error", "-show_entries",
         "stream=codec_type,codec_name,start_time,duration,nb_frames:format=start_time,duration",
         "-of", "json", path.toStdString()},
        {}, 60000);
    Probed out;
    out.output = run.out + run.err;
    if (run.exitCode != 0) {
        return out;
    }
    const QJsonObject root = QJsonDocument::fromJson(QByteArray::fromStdString(run.out)).object();
    for (const QJsonValue& stream : root.value(QStringLiteral("streams")).toArray()) {
        out.kinds << stream.toObject().value(QStringLiteral("codec_type")).toString();
    }
    out.seconds = root.value(QStringLiteral("format"))
                      .toObject()
                      .value(QStringLiteral("duration"))
                      .toString()
                      .toDouble();
    out.read = true;
    return out;
}

// The result popup of a snapshot or a recording: a visible label showing the file's name (the
// popup breaks a short name into two lines).
std::optional<Widget> resultLabel(const Screen& screen, const QString& path) {
    const QString name = QFileInfo(path).fileName();
    for (const Widget& widget : screen.all()) {
        if (widget.cls == QStringLiteral("QLabel") && !widget.text.isEmpty() &&
            QString(widget.text).remove(QLatin1Char('\n')) == name) {
            return widget;
        }
    }
    return std::nullopt;
}

// Waits until the widget of this name (inside `inside`, when given) is shown and enabled.
std::optional<Widget> waitEnabled(e2e::ClientProcess& client, const QString& name, int ms,
                                  const QString& inside = QString()) {
    std::optional<Widget> found;
    e2e::waitUntil(
        [&] {
            found = client.screen().findIn(inside, name);
            return found && found->enabled;
        },
        ms);
    return found && found->enabled ? found : std::nullopt;
}

TEST_F(ClientE2eTest, SnapshotAndRecordWriteFilesToTheAlbum) {
    // A camera plays live; the tool bar's snapshot button writes a picture of it into the album
    // and shows its result popup; the record button, pressed and after five seconds pressed
    // again, writes a recording of about five seconds with a video stream, and its result popup
    // shows the recording's name.
    signInAndExpand();
    const std::vector<QString> devices = namesOf(site, "devices");
    const std::vector<Widget> cells = playLive({devices.front()});
    ASSERT_EQ(cells.size(), 4u);
    ASSERT_TRUE(waitPlaying(cells.front(), QStringLiteral("live")));
    // The cell in focus is the one the tools act on.
    const std::optional<Widget> picture = e2e::pictureOf(client, cells.front());
    ASSERT_TRUE(picture.has_value());
    e2e::click(picture->rect.center());
    const QString album = albumRoot();
    ASSERT_TRUE(filesIn(album, {QStringLiteral("jpg"), QStringLiteral("mp4")}).isEmpty())
        << album.toStdString();

    // The snapshot.
    const std::optional<Widget> shot = waitEnabled(client, QStringLiteral("btnScreenShot"), 30000);
    ASSERT_TRUE(shot.has_value()) << "the snapshot button is not enabled for a playing camera";
    e2e::click(shot->rect.center());
    QStringList pictures;
    std::optional<Widget> popup;
    ASSERT_TRUE(e2e::waitUntil(
        [&] {
            pictures = filesIn(album, {QStringLiteral("jpg")});
            if (pictures.size() == 1 && !popup) {
                popup = resultLabel(client.screen(), pictures.front());
                if (popup) {
                    testenv::saveShot(testenv::grabScreen(), QStringLiteral("snapshot-popup"));
                }
            }
            return pictures.size() == 1 && popup;
        },
        30000))
        << pictures.size() << " pictures in " << album.toStdString()
        << (popup ? "" : ", no result popup with the picture's name");
    const QImage taken(pictures.front());
    ASSERT_FALSE(taken.isNull()) << pictures.front().toStdString();
    testenv::saveShot(taken, QStringLiteral("snapshot-file"));
    const cJSON* camera =
        cJSON_GetArrayItem(cJSON_GetObjectItemCaseSensitive(site.content(), "devices"), 0);
    EXPECT_EQ(taken.width(), cJSON_GetObjectItemCaseSensitive(camera, "width")->valueint);
    EXPECT_EQ(taken.height(), cJSON_GetObjectItemCaseSensitive(camera, "height")->valueint);
    // A live camera's picture: the ball on slate blue, never black.
    EXPECT_LT(e2e::blackShare(taken.convertToFormat(QImage::Format_RGB32), taken.rect()), 0.05);
    const Probed jpeg = probe(pictures.front());
    EXPECT_TRUE(jpeg.read) << jpeg.output;
    EXPECT_EQ(jpeg.kinds, QStringList{QStringLiteral("video")}) << jpeg.output;

    // The recording: five seconds as the cell's record clock counts them.
    const std::optional<Widget> record = waitEnabled(client, QStringLiteral("btnRecord"), 10000);
    ASSERT_TRUE(record.has_value());
    e2e::click(record->rect.center());
    std::optional<Widget> clock;
    ASSERT_TRUE(e2e::waitUntil(
        [&] {
            clock = client.screen().findIn(cells.front().id, QStringLiteral("labelRecordTime"));
            return clock && clock->text >= QStringLiteral("00:00:05");
        },
        60000))
        << "the record clock shows " << (clock ? clock->text.toStdString() : "nothing");
    testenv::saveShot(testenv::grabScreen(), QStringLiteral("recording"));
    const std::optional<Widget> pressed = client.screen().find(QStringLiteral("btnRecord"));
    ASSERT_TRUE(pressed.has_value());
    EXPECT_TRUE(pressed->checked);
    e2e::click(pressed->rect.center());
    QStringList videos;
    popup.reset();
    ASSERT_TRUE(e2e::waitUntil(
        [&] {
            videos = filesIn(album, {QStringLiteral("mp4"), QStringLiteral("ts")});
            if (videos.size() == 1 && !popup) {
                popup = resultLabel(client.screen(), videos.front());
                if (popup) {
                    testenv::saveShot(testenv::grabScreen(), QStringLiteral("record-popup"));
                }
            }
            return videos.size() == 1 && popup;
        },
        30000))
        << videos.size() << " recordings in " << album.toStdString()
        << (popup ? "" : ", no result popup with the recording's name");
    const Probed clip = probe(videos.front());
    ASSERT_TRUE(clip.read) << clip.output;
    EXPECT_TRUE(clip.kinds.contains(QStringLiteral("video"))) << clip.output;
    EXPECT_GE(clip.seconds, 4.0) << clip.output;
    EXPECT_LE(clip.seconds, 7.5) << clip.output;
    // The record button is up again and the cell's clock is gone.
    EXPECT_TRUE(e2e::waitUntil(
        [&] {
            const Screen now = client.screen();
            const std::optional<Widget> button = now.find(QStringLiteral("btnRecord"));
            return button && !button->checked &&
                   !now.findIn(cells.front().id, QStringLiteral("labelRecordTime"));
        },
        10000));
    testenv::saveShot(testenv::grabScreen(), QStringLiteral("recorded"));
}

// The requests of a method that reached the site, in order.
std::vector<const cJSON*> requestsOf(const std::vector<std::shared_ptr<cJSON>>& requests,
                                     const char* method) {
    std::vector<const cJSON*> found;
    for (const std::shared_ptr<cJSON>& request : requests) {
        const cJSON* name = cJSON_GetObjectItemCaseSensitive(request.get(), "method");
        if (cJSON_IsString(name) && std::strcmp(name->valuestring, method) == 0) {
            found.push_back(request.get());
        }
    }
    return found;
}

const cJSON* bodyOf(const cJSON* request) {
    return cJSON_GetObjectItemCaseSensitive(request, "body");
}

// Local midnight of today, in seconds since 1970.
qint64 todayStart() {
    return QDateTime(QDate::currentDate(), QTime(0, 0, 0)).toSecsSinceEpoch();
}

// The speeds every camera of the site offers, slowest first, as the list labels them.
const QStringList kSiteSpeeds = {
    QStringLiteral("1/16x"), QStringLiteral("1/8x"), QStringLiteral("1/4x"),
    QStringLiteral("1/2x"),  QStringLiteral("1x"),   QStringLiteral("2x"),
    QStringLiteral("4x"),    QStringLiteral("8x"),   QStringLiteral("16x")};

TEST_F(ClientE2eTest, PlaybackSpeedsForwardAndDownload) {
    // On the playback page a camera's recording plays after the day search. The speed list
    // holds the camera's speeds; 2x is sent to the site; the 30-second jump moves the play time
    // by 30 s and the site's session with it; a clip cut in the clip dialog downloads into the
    // chosen folder, reads as video in ffprobe and shows as a finished download.
    signInAndExpand();
    clickTab(1);
    ASSERT_TRUE(client.waitFor(QStringLiteral("playbackWidget"), QString(), 10000).has_value());
    const std::vector<QString> devices = namesOf(site, "devices");
    const QString chosen = devices.at(0);
    const cJSON* camera =
        cJSON_GetArrayItem(cJSON_GetObjectItemCaseSensitive(site.content(), "devices"), 0);
    const QString cameraId = textOf(camera, "id");
    const std::vector<Row> rows = e2e::expandTree(client, {chosen});
    Screen page = client.screen();
    const std::optional<Widget> view = page.find(QStringLiteral("deviceTreeView"));
    ASSERT_TRUE(view.has_value());
    for (const Row& row : rows) {
        if (e2e::rowName(row) == chosen) {
            e2e::click(QPoint(row.rect.x() + 12 * row.depth + 32, row.rect.y() + 14));
        }
    }
    ASSERT_TRUE(e2e::waitUntil(
        [&] {
            for (const Row& row : client.rows(view->id)) {
                if (e2e::rowName(row) == chosen &&
                    row.roles.value(QStringLiteral("271")).toString() == "3") {
                    return true;
                }
            }
            return false;
        },
        5000));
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
    e2e::click(picture->rect.center());
    testenv::saveShot(testenv::grabScreen(), QStringLiteral("played"));

    // The speed list: one row per speed of the camera, each row's tip its label.
    const std::optional<Widget> speedButton =
        waitEnabled(client, QStringLiteral("btnMultiSpeed"), 30000);
    ASSERT_TRUE(speedButton.has_value()) << "the speed button is not enabled while playing";
    EXPECT_EQ(speedButton->text, QStringLiteral("1x"));
    e2e::click(speedButton->rect.center());
    std::vector<Widget> speedRows;
    ASSERT_TRUE(e2e::waitUntil(
        [&] {
            const Screen now = client.screen();
            const std::optional<Widget> list = now.find(QStringLiteral("speedListDialog"));
            speedRows.clear();
            for (const Widget& widget :
                 list ? now.ofClass(QStringLiteral("QRadioButton")) : std::vector<Widget>{}) {
                if (now.inside(widget, list->id)) {
                    speedRows.push_back(widget);
                }
            }
            return !speedRows.empty();
        },
        10000))
        << "no speed list";
    testenv::saveShot(testenv::grabScreen(), QStringLiteral("speeds"));
    // The rows' tips, as a user reads them by resting the pointer on each row's icon.
    QStringList tips;
    for (const Widget& row : speedRows) {
        const QPoint icon(row.rect.x() + 14, row.rect.center().y());
        QString tip;
        e2e::waitUntil(
            [&] {
                e2e::xdotool({QStringLiteral("mousemove"), QString::number(icon.x()),
                              QString::number(icon.y())});
                for (const Widget& widget : client.screen().ofClass(QStringLiteral("QTipLabel"))) {
                    tip = widget.text;
                }
                return !tip.isEmpty() && !tips.contains(tip);
            },
            10000);
        tips << tip;
    }
    EXPECT_EQ(tips, kSiteSpeeds);
    const int twice = static_cast<int>(kSiteSpeeds.indexOf(QStringLiteral("2x")));
    ASSERT_EQ(speedRows.size(), static_cast<size_t>(kSiteSpeeds.size()));
    e2e::click(QPoint(speedRows[twice].rect.x() + 14, speedRows[twice].rect.center().y()));
    ASSERT_TRUE(e2e::waitUntil(
        [&] {
            const std::optional<Widget> button =
                client.screen().find(QStringLiteral("btnMultiSpeed"));
            return button && button->text == QStringLiteral("2x");
        },
        10000));
    // The site's session plays at 2x: the scale reached it.
    const cJSON* scaled = nullptr;
    EXPECT_TRUE(e2e::waitUntil(
        [&] {
            const std::vector<std::shared_ptr<cJSON>> requests = site.requests();
            for (const char* method : {"setPlaybackCfg", "setPlaybackFlowRate"}) {
                for (const cJSON* request : requestsOf(requests, method)) {
                    if (textOf(bodyOf(request), "scale") == QStringLiteral("2/1")) {
                        scaled = request;
                    }
                }
            }
            return scaled != nullptr;
        },
        30000))
        << "no scale 2/1 reached the site: " << site.requestLogText();
    testenv::saveShot(testenv::grabScreen(), QStringLiteral("speed-2x"));

    // The 30-second jump: the play time the timeline shows moves on by 30 s (plus the moments
    // the jump takes), and the site's session is moved to that time of today.
    int before = -1;
    ASSERT_TRUE(e2e::waitUntil(
        [&] {
            before = shownPlayTime(client.screen());
            return before >= 0;
        },
        10000))
        << "the timeline shows no play time";
    const size_t seeksBefore = requestsOf(site.requests(), "setPlaybackCfg").size();
    ASSERT_TRUE(client.clickOn(QStringLiteral("btn30sFastForward")));
    int after = -1;
    EXPECT_TRUE(e2e::waitUntil(
        [&] {
            after = shownPlayTime(client.screen());
            return after >= before + 30;
        },
        10000))
        << "the play time went from " << before << " to " << after << " s of the day";
    EXPECT_LE(after, before + 45) << before << " -> " << after;
    testenv::saveShot(testenv::grabScreen(), QStringLiteral("forward-30s"));
    qint64 moved = 0;
    EXPECT_TRUE(e2e::waitUntil(
        [&] {
            const std::vector<std::shared_ptr<cJSON>> requests = site.requests();
            const std::vector<const cJSON*> seeks = requestsOf(requests, "setPlaybackCfg");
            for (size_t i = seeksBefore; i < seeks.size(); ++i) {
                const cJSON* start =
                    cJSON_GetObjectItemCaseSensitive(bodyOf(seeks[i]), "startTime");
                if (cJSON_IsNumber(start)) {
                    moved = static_cast<qint64>(start->valuedouble);
                }
            }
            return moved != 0;
        },
        30000))
        << "no seek reached the site";
    EXPECT_GE(moved - todayStart(), before + 30) << moved;
    EXPECT_LE(moved - todayStart(), before + 45) << moved;

    // The clip: the clip dialog of the focused window from its play time to 15 s later,
    // downloaded into a folder of the test.
    ASSERT_TRUE(client.clickOn(QStringLiteral("btnEdit")));
    std::optional<Widget> startEdit;
    ASSERT_TRUE(e2e::waitUntil(
        [&] {
            startEdit = client.screen().find(QStringLiteral("startDateTimeEdit"));
            return startEdit.has_value();
        },
        30000))
        << "no clip dialog";
    testenv::saveShot(testenv::grabScreen(), QStringLiteral("clip-dialog"));
    const Screen dialog = client.screen();
    QString startText;
    for (const Widget& widget : dialog.ofClass(QStringLiteral("QLineEdit"))) {
        if (dialog.inside(widget, startEdit->id)) {
            startText = widget.text;
        }
    }
    const QTime clipStart = QTime::fromString(startText, QStringLiteral("HH:mm:ss"));
    ASSERT_TRUE(clipStart.isValid()) << startText.toStdString();
    // The end starts an hour after the start: its hour stepped down once gives the start, and
    // its seconds stepped up give the clip's length (kept within the minute).
    const int length = std::min(15, 59 - clipStart.second());
    ASSERT_GE(length, 8) << startText.toStdString();
    const QString endText = clipStart.addSecs(length).toString(QStringLiteral("HH:mm:ss"));
    const std::optional<Widget> endEdit = dialog.find(QStringLiteral("endDataTimeEdit"));
    ASSERT_TRUE(endEdit.has_value());
    auto endShownText = [&] {
        const Screen now = client.screen();
        for (const Widget& widget : now.ofClass(QStringLiteral("QLineEdit"))) {
            if (now.inside(widget, endEdit->id)) {
                return widget.text;
            }
        }
        return QString();
    };
    e2e::click(endEdit->rect.center());
    e2e::key(QStringLiteral("Home"));
    e2e::key(QStringLiteral("Down"));
    e2e::key(QStringLiteral("End"));
    for (int i = 0; i < length; ++i) {
        e2e::key(QStringLiteral("Up"));
    }
    QString endShown;
    ASSERT_TRUE(e2e::waitUntil(
        [&] {
            endShown = endShownText();
            return endShown == endText;
        },
        10000))
        << "the end edit shows " << endShown.toStdString() << ", not " << endText.toStdString();
    testenv::saveShot(testenv::grabScreen(), QStringLiteral("clip-range"));
    // The dialog's own download button (the main window has one of that name too).
    const std::vector<Widget> clipDialogs =
        client.screen().ofClass(QStringLiteral("VideoEditDialog"));
    ASSERT_EQ(clipDialogs.size(), 1u);
    ASSERT_TRUE(client.clickOn(QStringLiteral("btnDownload"), clipDialogs.front().id));
    const std::string folder = testenv::makeTempDir("clips");
    ASSERT_TRUE(client.waitFor(QStringLiteral("localPathEdit"), QString(), 30000).has_value());
    ASSERT_TRUE(client.fill(QStringLiteral("localPathEdit"), QString::fromStdString(folder)));
    testenv::saveShot(testenv::grabScreen(), QStringLiteral("clip-folder"));
    ASSERT_TRUE(client.clickOn(QStringLiteral("btnOk")));

    // The site opens the download channel for the clip's range and closes it at the end.
    QStringList clips;
    EXPECT_TRUE(e2e::waitUntil(
        [&] {
            clips = filesIn(QString::fromStdString(folder),
                            {QStringLiteral("mp4"), QStringLiteral("ts")});
            const std::vector<std::shared_ptr<cJSON>> requests = site.requests();
            return !clips.isEmpty() && !requestsOf(requests, "deleteDownloadFileChn").empty();
        },
        120000))
        << clips.size() << " clips in " << folder << "; site: " << site.requestLogText();
    // A sanitizer report of the client is shown from its start (the fixture shows its end).
    const std::string log = client.errorOutput();
    const size_t report = log.find("ERROR: AddressSanitizer");
    EXPECT_EQ(report, std::string::npos)
        << log.substr(report == std::string::npos ? 0 : report, 6000);
    const std::vector<std::shared_ptr<cJSON>> requests = site.requests();
    const std::vector<const cJSON*> added = requestsOf(requests, "addDownloadFileChn");
    ASSERT_EQ(added.size(), 1u) << site.requestLogText();
    EXPECT_EQ(textOf(bodyOf(added.front()), "videoDevId"), cameraId);
    const cJSON* from = cJSON_GetObjectItemCaseSensitive(bodyOf(added.front()), "startTime");
    const cJSON* to = cJSON_GetObjectItemCaseSensitive(bodyOf(added.front()), "endTime");
    ASSERT_TRUE(cJSON_IsNumber(from) && cJSON_IsNumber(to));
    EXPECT_EQ(static_cast<qint64>(from->valuedouble) - todayStart(),
              clipStart.msecsSinceStartOfDay() / 1000);
    EXPECT_EQ(static_cast<qint64>(to->valuedouble - from->valuedouble), length);
    EXPECT_EQ(requestsOf(requests, "getDownLoadUrl").size(), 1u);
    ASSERT_EQ(clips.size(), 1);
    const Probed clip = probe(clips.front());
    ASSERT_TRUE(clip.read) << clip.output;
    EXPECT_TRUE(clip.kinds.contains(QStringLiteral("video"))) << clip.output;
    // The file holds the whole clip: its last picture may fall a frame or so short of the end.
    EXPECT_GE(clip.seconds, length - 1.0) << clip.output;
    EXPECT_LE(clip.seconds, length + 0.5) << clip.output;

    // The downloads popup counts it among the finished ones.
    ASSERT_TRUE(client.clickOn(QStringLiteral("btnDownload"),
                               client.screen().find(QStringLiteral("ZorvaMainWindowClass"))->id));
    std::optional<Widget> succeeded;
    EXPECT_TRUE(e2e::waitUntil(
        [&] {
            succeeded = client.screen().find(QStringLiteral("btnDownloadSuccess"));
            return succeeded && succeeded->text.contains(QStringLiteral("(1)"));
        },
        30000))
        << (succeeded ? succeeded->text.toStdString() : "no downloads popup");
    testenv::saveShot(testenv::grabScreen(), QStringLiteral("downloads"));
}

}  // namespace
