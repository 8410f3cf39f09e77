#pragma once

#include <QDate>
#include <QList>
#include <QPoint>
#include <QString>

#include <memory>

#include "core/download/zorvadownloaditem.h"
#include "ui/kit/kxbasedialog.h"
#include "ui/kit/kxtimelinedevicerow.h"
#include "ui/videowall/videocellwidget.h"

namespace Ui {
class VideoEditDialog;
}  // namespace Ui
class KXMediaPlayer;
class QDateTimeEdit;
class QLabel;
class ZorvaMediaPlayer;
class ZorvaPlayerEventGate;
class ZorvaWindowController;
struct ZorvaPlaybackID;

// Cuts a clip out of the recording of the focused playback window and prepares its download.
// It plays the same recording in a cell of its own with a player of its own, shows the window's
// row on a one-row timeline in edit mode, and counts only recorded seconds of the clip. On
// download it asks for the folder, stops its player, fills `downloadItem` and closes with 1;
// the exit button and Escape close with 2.
//
// Threads: the player's events arrive on its media thread and only emit signalChannelStatus,
// which reaches slotChannelStatus queued on the GUI thread; everything else runs there.
class VideoEditDialog : public KXBaseDialog {
    Q_OBJECT

public:
    static constexpr int kResultDownload = 1;
    static constexpr int kResultExit = 2;

    VideoEditDialog(QDate date, const KXTimelineDeviceRow& row, QWidget* parent = nullptr);
    ~VideoEditDialog() override;

    // The ratio of the download step for one section.
    static double overlapRatio(qlonglong sectionStart, qlonglong sectionEnd, qlonglong clipStart,
                               qlonglong clipEnd);
    void emitChannelStatus();

    qint64 clipDuration() const { return m_clipDuration; }
    qint64 position() const { return m_position; }
    ZorvaMediaPlayer* player() const { return m_player; }
    QDialog* tipPopup() const { return m_tipPopup; }

    // Filled by the download step; the caller reads it after a result of 1.
    ZorvaDownloadItem_s downloadItem;

signals:
    void signalChannelStatus();

public slots:
    void slotBtnPlayClicked();
    void slotBtnDownloadClicked();
    void slotBtnCancelClicked();
    void slotStartTimeChanged(const QDateTime& dateTime);
    void slotEndTimeChanged(const QDateTime& dateTime);
    void slotCurrentTimeSeekTo(qlonglong llTime);
    void slotEditTimeSeekTo(qlonglong llStartTime, qlonglong llEndTime);
    void slotChannelStatus();
    void slotsCellEvent(VideoCellWidget::VideoCellEvent event);
    void slotsCellPopup(QPoint ptShow, QString strTip);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    static int onPlayerEvent(unsigned code, unsigned program, KXMediaPlayer* player,
                             void* userData);

    ZorvaWindowController* controller() const;
    // The focused window's video and storage ids, its day, and the pipe flag of its device.
    bool playbackId(ZorvaPlaybackID* id, qint64* day, bool lockDevices) const;
    void initPlayer();
    // Hands the player to the reaper; none is left.
    void releasePlayer();
    void initTipPopup();
    void initEditRange();
    void startPlayback();
    void setStartEditTime(qint64 time);
    void setEndEditTime(qint64 time);
    void updateClipDuration();
    void showWarning(const char* textKey);

    Ui::VideoEditDialog* m_ui;
    ZorvaMediaPlayer* m_player = nullptr;
    // What the player's events pass through; closed when the player is handed to the reaper.
    std::shared_ptr<ZorvaPlayerEventGate> m_playerGate;
    uint m_window = 0;
    qint64 m_position = 0;
    qint64 m_clipDuration = 0;
    char m_deviceId[KXTimelineDeviceRow::kDeviceIdCapacity] = {};
    bool m_fishEye = false;
    qint64 m_dayStart = 0;
    qint64 m_dayEnd = 0;
    QList<KXTimelineSection> m_sections;
    QDialog* m_tipPopup = nullptr;
    bool m_shownOnce = false;
};
