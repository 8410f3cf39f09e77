#include "ui/playback/playbackwidget.h"

PlaybackWidget::PlaybackWidget(QWidget* parent) : QWidget(parent) {}

void PlaybackWidget::resetSearch(bool bToday) {
    (void)bToday;
}

void PlaybackWidget::slotStopDownloadItem(QList<QString>& listIds, bool bDelete) {
    (void)listIds;
    (void)bDelete;
}

void PlaybackWidget::slotRestartDownloadItem(QList<QString>& listIds) {
    (void)listIds;
}

void PlaybackWidget::slotDeleteSuccessItem(QList<QString>& listIds) {
    (void)listIds;
}
