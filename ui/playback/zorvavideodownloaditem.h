#pragma once

#include <QMetaType>
#include <QString>

// One row of the downloads popup; the main window fills it.
struct ZorvaVideoDownloadItem {
    int iState = 0;
    QString strFilePath;
    long long llStartValue = 0;
    QString strTimeText;
    int iProgress = 0;
    QString strText1;
    QString strSizeText;
    int iStateCode = 0;
    QString strText2;
    long long llSizeBytes = 0;
};
Q_DECLARE_METATYPE(ZorvaVideoDownloadItem)
