#pragma once

#include <QByteArray>
#include <QString>
#include <QTimer>

#include <cstdint>
#include <map>
#include <memory>

#include "comm/server/kxwzorvaalarmrecords.h"
#include "comm/server/kxwzorvamediarecords.h"
#include "core/playback/zorvaplaybackid.h"
#include "ui/kit/kxbasedialog.h"
#include "ui/videowall/videocellwidget.h"
#include "util/container/kxarraylist.h"

namespace Ui {
class MessageCheckRecordDialog;
}
class KXMediaPlayer;
class SelectStoragePositionDialog;
class ZorvaDeviceListContext;
class ZorvaMediaPlayer;
class ZorvaPlayerEventGate;

// Plays the recording around one alarm message in a single video cell: a window of 300 s that
// starts 10 s before the alarm, from one of the storages that record the alarm's device (or a
// device linked to the alarm). The message centre creates it, calls setMessageTitle,
// loadAlarmRecord and setPrevNextEnabled, and runs it modally; previous and next repeat those
// calls on the same dialog.
//
// Per alarm the dialog runs a chain of requests: device information (skipped when the cached
// record is loaded), the device's storages (from the project tree, else from the server), the
// first storage, a player, the day's recordings, playback from the window's start. A failure
// stops the chain with the cell's failure or no-recording overlay; a failed device information
// closes the dialog.
//
// Threads: the player calls onPlayerEvent on its media thread, which only emits
// signalChannelStatus; that connection is queued, so everything else runs on the GUI thread. A
// player is stopped and its media thread joined before it is deleted, so no callback outlives it.
class MessageCheckRecordDialog : public KXBaseDialog {
    Q_OBJECT

public:
    static constexpr qint64 kWindowLength = 300;
    static constexpr qint64 kLeadSeconds = 10;
    static constexpr int kDefaultVolume = 10;
    static constexpr int kControlHideMs = 2000;

    explicit MessageCheckRecordDialog(QWidget* parent = nullptr);
    ~MessageCheckRecordDialog() override;

    void setMessageTitle(QString strSourceName, QString strAlarmName);
    void loadAlarmRecord(qint64 llAlarmTime, QString strDeviceID, bool bHasVideo,
                         qint64 llMessageID, QString strProjectID);
    void setPrevNextEnabled(bool bPrevious, bool bNext);

    // The play controls.
    void resetPlayControls();
    void setPlayPosition(qint64 llPosition);
    void updateDurationLabel();

    ZorvaMediaPlayer* player() const { return m_player; }
    qint64 position() const { return m_position; }
    qint64 searchDay() const { return m_searchDay; }
    qint64 windowStart() const { return m_windowStart; }
    QByteArray deviceId() const { return m_deviceId; }
    QByteArray storageId() const { return m_storageId; }
    SelectStoragePositionDialog* storageChooser() const { return m_storageChooser; }
    SelectStoragePositionDialog* unionChooser() const { return m_unionChooser; }
    bool isControlTimerActive() const { return m_controlTimer.isActive(); }

signals:
    void signalChannelStatus();
    void signalBtnPrevClicked();
    void signalBtnNextClicked();

public slots:
    void slotBtnExitClicked();
    void slotBtnCheckUnionRecordClicked();
    void slotBtnSelectStorageDeviceClicked();
    void slotBtnPlayClicked();
    void slotFullScreen(bool bChecked);
    void slotControlTimeOver();
    void slotMute(bool bChecked);
    void slotVolumeChanged(int iVolume);
    void slotSeek();
    void slotSeekToSecond(int iCururentSecond);
    void slotSliderPressed();
    void slotSliderReleased();
    void slotsCellEvent(VideoCellWidget::VideoCellEvent event);
    void slotChannelStatus();
    void slotSelectUnionDevice(QString strDeviceID, QString strUnionDeviceID);
    void slotSelectStorageDevice(QString strDeviceID, QString strStorageID);
    void slotLoadDeviceInfo(int iID, int iParam0, int iParam1, long long llParam);
    void slotGetStorageList(int iID, int iParam0, int iParam1, long long llParam);
    void slotGetUnionDeviceInfo(int iID, int iParam0, int iParam1, long long llParam);
    void slotSearchRecordResult(int iID, int iParam0, int iParam1, long long llParam);
    void slotSearchRecordResultVer3(int iID, int iParam0, int iParam1, long long llParam);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    using StorageLists = KXArrayList<KXWZorvaStorages_s>;
    using UnionDevices = KXArrayList<KXWZorvaRecordUnionDevice_s>;

    static int onPlayerEvent(unsigned code, unsigned program, KXMediaPlayer* player,
                             void* userData);

    void requestLinkedDevices();
    void loadDeviceInfo();
    void loadStorageList();
    void showStorageList();
    void createPlayer();
    void searchRecords();
    void onSearchAnswer(int iID, int iParam0);
    void startPlayback();
    void releasePlayer();
    void setCellStatus(int status, const QString& text = QString());
    int playState() const;
    bool handleFullScreenEvent(QObject* watched, QEvent* event);
    // Puts the cell and the bar back where the dialog's layout has them, once they are back in
    // the dialog.
    void relayoutEmbedded();
    void showChooserUnder(SelectStoragePositionDialog* chooser, QWidget* button);

    Ui::MessageCheckRecordDialog* m_ui;
    ZorvaDeviceListContext* m_devices = nullptr;
    ZorvaMediaPlayer* m_player = nullptr;
    // What the player's events pass through; closed when the player is handed to the reaper.
    std::shared_ptr<ZorvaPlayerEventGate> m_playerGate;
    uint32_t m_deviceInfoId = 0;
    uint32_t m_searchId = 0;
    uint32_t m_unionId = 0;
    uint32_t m_storageListId = 0;
    bool m_hasUnionRecord = false;
    qint64 m_messageId = 0;
    qint64 m_alarmTime = 0;
    qint64 m_searchDay = 0;
    qint64 m_windowStart = 0;
    qint64 m_windowLength = kWindowLength;
    qint64 m_position = 0;
    bool m_sliderHeld = false;
    ZorvaPlaybackID m_playbackId;
    // Held whole: a cut id would name another device.
    QByteArray m_deviceId;
    QByteArray m_storageId;
    QByteArray m_projectId;
    // The core appends into a request's list on its own thread until the result message, so
    // each request gets a list of its own that lives until its answer (or the dialog) ends.
    std::map<uint32_t, std::unique_ptr<UnionDevices>> m_unionLists;
    std::map<uint32_t, std::unique_ptr<StorageLists>> m_storageLists;
    // The lists of the last answered requests.
    std::unique_ptr<UnionDevices> m_linkedDevices;
    std::unique_ptr<StorageLists> m_storages;
    SelectStoragePositionDialog* m_storageChooser = nullptr;
    SelectStoragePositionDialog* m_unionChooser = nullptr;
    QTimer m_controlTimer;
};
