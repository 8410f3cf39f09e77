#pragma once

#include <QList>
#include <QString>
#include <QWidget>

#include "ui/playback/zorvavideodownloaditem.h"

// Page 1 of the main window: playback and downloads.
class PlaybackWidget : public QWidget {
    Q_OBJECT

public:
    explicit PlaybackWidget(QWidget* parent = nullptr);

    // Starts the search again; true moves the calendar to today.
    void resetSearch(bool bToday);

signals:
    void signalUpdateDownloadItem(QList<ZorvaVideoDownloadItem>& listItems);

public slots:
    void slotStopDownloadItem(QList<QString>& listIds, bool bDelete);
    void slotRestartDownloadItem(QList<QString>& listIds);
    void slotDeleteSuccessItem(QList<QString>& listIds);
};
