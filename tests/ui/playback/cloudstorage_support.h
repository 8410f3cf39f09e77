#pragma once

// Shared helpers of the cloud event grid's tests: the compiled text table and the pictures,
// thumbnails made by ffmpeg, and the tiles of a grid filled as the playback page fills it.
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTranslator>

#include <gtest/gtest.h>

#include "support/peer_process.h"
#include "tests/ui/client_resources.h"
#include "ui/playback/playbackcloudstoragemodel.h"

namespace cloudtest {

using Model = PlaybackCloudStorageModel;

// The compiled text table, installed for the life of the object.
class Texts {
public:
    Texts() {
        initClientResources();
        initClientTranslations();
        EXPECT_TRUE(m_translator.load(QStringLiteral("ZorvaUtility_zh.qm"),
                                      QStringLiteral(":/ZorvaUtility"), QString(), QString()));
        QCoreApplication::installTranslator(&m_translator);
    }
    ~Texts() { QCoreApplication::removeTranslator(&m_translator); }

private:
    QTranslator m_translator;
};

// A folder of ffmpeg test pictures (640x360 colour bars): "still.png", the same PNG named
// "png-as.jpg", and a real JPEG per name asked for. The folder has no '.' in its name.
class Thumbnails {
public:
    Thumbnails() : m_dir(QDir::tempPath() + QStringLiteral("/cloudthumbsXXXXXX")) {}
    bool makePng() {
        if (!ffmpeg(path("still.png"))) {
            return false;
        }
        return QFile::copy(path("still.png"), path("png-as.jpg"));
    }
    bool makeJpeg(const QString& name) { return ffmpeg(path(name)); }
    QString path(const QString& name) const { return m_dir.filePath(name); }

private:
    static bool ffmpeg(const QString& out) {
        // The outside program's run is the test's own wait.
        const testenv::OwnWait ownWait;
        QProcess process;
        process.start(QStringLiteral("ffmpeg"),
                      {"-nostdin", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                       "testsrc=size=640x360", "-frames:v", "1", out});
        return process.waitForFinished(60000) && process.exitStatus() == QProcess::NormalExit &&
               process.exitCode() == 0 && QFile::exists(out);
    }
    QTemporaryDir m_dir;
};

// One tile as the page writes it.
inline void putTile(Model& model, int row, int column, int hour, const QString& thumbnail,
                    const QString& start, qint64 startMs = 1700000000000LL) {
    model.setItemData(row, column, Model::kHasEventRole, true);
    model.setItemData(row, column, Model::kHourRole, hour);
    model.setItemData(row, column, Model::kStartMsRole, startMs);
    model.setItemData(row, column, Model::kThumbnailRole, thumbnail);
    model.setItemData(row, column, Model::kStartTimeTextRole, start);
    model.setItemData(row, column, Model::kDurationTextRole, QStringLiteral("00:00:30"));
    model.setItemData(row, column, Model::kPlayStateRole, 0);
    model.setItemData(row, column, Model::kDownloadStateRole, 0);
}

}  // namespace cloudtest
