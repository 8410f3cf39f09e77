#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>

#include "comm/server/kxwzorvarecords.h"
#include "ui/kit/kxbasedialog.h"

class QLabel;
class QMouseEvent;
class QMovie;
class QPushButton;
class QShowEvent;
class QStackedWidget;
class QWidget;
class IPCDevice;
class ZorvaDeviceListContext;

// What the client knows about the source of one alarm message: a camera, recorder or decoder
// from the cached device record, or a server from the management server's server details. It
// loads on every show (a loading page), and shows the details or a failure page with a retry.
// The message centre creates it with itself as parent, delete-on-close, hands it the source and
// runs it modally. GUI thread only.
class MessageDetailedInfoDialog : public KXBaseDialog {
    Q_OBJECT
public:
    enum SourceKind { kCamera = 0, kRecorder = 1, kDecoder = 2, kServer = 3 };
    enum Page { kPageIPC = 0, kPageNVR = 1, kPageServer = 2, kPageLoading = 3, kPageFailed = 4 };
    static constexpr int kWidth = 480;
    static constexpr int kShortHeight = 186;
    static constexpr int kDetailHeight = 360;
    static constexpr int kRecorderHeight = 440;

    explicit MessageDetailedInfoDialog(QWidget* parent = nullptr);
    ~MessageDetailedInfoDialog() override;

    // The source id (kept whole) and its kind text, compared without regard to case.
    void setMessageSource(QString strSourceID, QString strSourceType);

    QByteArray sourceId() const { return m_sourceId; }
    int sourceKind() const { return m_sourceKind; }
    int currentPage() const;

public slots:
    void slotActionBtnClicked();
    void slotBtnRetryClicked();
    void slotLoadDeviceInfo(int iID, int iParam0, int iParam1, long long llParam);
    void slotLoadServerInfo(int iID, int iParam0, int iParam1, long long llParam);

protected:
    void showEvent(QShowEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    void setupForm();
    void startLoading();
    void showCameraInfo();
    void showRecorderInfo();
    void showDecoderInfo();
    void showFailed();
    void showDetails(int page, int height);
    // Fills a page from the source's record in the device cache, under the cache's lock, and
    // shows it; the failure page when the source is not cached.
    void showCachedDevice(int page, int height,
                          const std::function<void(ZorvaDeviceListContext*, IPCDevice*)>& fill);

    QByteArray m_sourceId;
    int m_sourceKind = kCamera;
    uint32_t m_deviceInfoRequestId = 0;
    uint32_t m_serverInfoRequestId = 0;
    // The core fills the record on its own thread until the answer comes; a record is shared
    // with a keeper that holds it until then, so neither a retry nor a closed dialog leaves the
    // core writing into freed or shared memory.
    std::shared_ptr<KXWZorvaServerList_s> m_serverInfo;
    QMovie* m_loadingMovie = nullptr;

    // The form.
    QWidget* m_titleWidget = nullptr;
    QLabel* m_labelTitle = nullptr;
    QPushButton* m_btnExit = nullptr;
    QStackedWidget* m_stackedWidget = nullptr;
    QWidget* m_actionWidget = nullptr;
    QPushButton* m_btnOk = nullptr;
    QPushButton* m_btnRetry = nullptr;
    QLabel* m_labelIPCDeviceName = nullptr;
    QLabel* m_labelIPCDeviceType = nullptr;
    QLabel* m_labelBelongNVRHint = nullptr;
    QLabel* m_labelBelongNVR = nullptr;
    QLabel* m_labelIPCIPAddr = nullptr;
    QLabel* m_labelIPCDeviceModelHint = nullptr;
    QLabel* m_labelIPCDeviceModel = nullptr;
    QLabel* m_labelIPCMACAddr = nullptr;
    QLabel* m_labelNVRDeviceName = nullptr;
    QLabel* m_labelNVRChannelNum = nullptr;
    QLabel* m_labelNVRIPAddr = nullptr;
    QLabel* m_labelNVRVideoPort = nullptr;
    QLabel* m_labelNVRDeviceModel = nullptr;
    QLabel* m_labelNVRMACAddr = nullptr;
    QLabel* m_labelServerType = nullptr;
    QLabel* m_labelServerName = nullptr;
    QLabel* m_labelServerIPAddr = nullptr;
    QLabel* m_labelServerControlPort = nullptr;
    QLabel* m_labelServerSpecialPortHint = nullptr;
    QLabel* m_labelServerSpecialPort = nullptr;
    QWidget* m_multiIPWidget = nullptr;
    QLabel* m_labelServerLanIPAddr = nullptr;
    QLabel* m_labelServerWanIPAddr = nullptr;
    QLabel* m_labelLoadingMovie = nullptr;
};
