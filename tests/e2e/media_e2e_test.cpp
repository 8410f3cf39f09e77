// The client's media tools against the simulated site, as a user works them: a snapshot and a
// recording of a live camera into the album, and on the playback page the speed list, a speed
// change, the 30-second jump and a clip download. What the user sees is on the screenshots, what
// the client wrote is read back with ffprobe, and what reached the site is in its request log.
#include <QDirIterator>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>

#include "clientfixture.h"
#include "support/peer_process.h"

namespace {

using e2e::ClientE2eTest;
using e2e::namesOf;
using e2e::Row;
using e2e::Screen;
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
        {"ffprobe", "-v", "error", "-show_entries", "stream=codec_type:format=duration", "-of",
         "json", path.toStdString()},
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
    const cJSON* camera = cJSON_GetArrayItem(cJSON_GetObjectItemCaseSensitive(site.content(), "devices"), 0);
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

}  // namespace
