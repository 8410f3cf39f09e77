#pragma once

#include <QList>
#include <QMetaType>
#include <QString>

// One clip download as the playback page, the main window and the downloads popup exchange it.
// When a record updates an existing row, -1 in a number field and an empty text mean
// "unchanged"; the task id and the received byte count are never merged into a row.
struct ZorvaVideoDownloadItem {
    int iTaskID = 0;
    QString strFilePath;  // the row's key in every list, compared exactly (case included)
    qint64 llStartTime = -1;
    QString strName;
    int iProgress = -1;
    QString strSizeText;
    qint64 llDownloadedSize = -1;
    QString strInitialSizeText;
    int iStatus = -1;  // 1 waiting, 2 downloading, 3 succeeded, 4 stopped, 5 failed
    QString strErrorText;
    qint64 llTotalSize = -1;
};
Q_DECLARE_METATYPE(ZorvaVideoDownloadItem)

// Registers the record and its list with the meta-type system, for signals that carry them.
inline void registerZorvaVideoDownloadItemTypes() {
    qRegisterMetaType<ZorvaVideoDownloadItem>("ZorvaVideoDownloadItem");
    qRegisterMetaType<QList<ZorvaVideoDownloadItem>>("QList<ZorvaVideoDownloadItem>");
}
