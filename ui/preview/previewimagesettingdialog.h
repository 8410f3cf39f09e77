#pragma once

#include <QMap>
#include <QString>

#include <cstdint>
#include <string>

#include "ui/kit/kxbasedialog.h"

class IPCDevice;
class KXDayNightSwitchTimelineWidget;
class KXSliderEdit;
class QComboBox;
class QPushButton;
class QResizeEvent;
class QScrollArea;
class QShowEvent;
struct KXWImageSettings_s;
struct KXWImageSwitch_s;

// The preview page's image popup for the camera of the selected window: lens (zoom, focus,
// iris while a button is held), corridor mode, day/night switching with its schedule, luma,
// contrast, saturation and sharpness of the current scene, and a reset of the image settings.
// Every change goes to the device at once; the dialog then reads the settings back and redraws
// from the cached device record, so the form shows what the device holds. GUI thread only.
class PreviewImageSettingDialog : public KXBaseDialog {
    Q_OBJECT

public:
    // The longest device id kept; the cache's ids are no longer.
    static constexpr int kDeviceIdChars = 64;
    static constexpr int kScheduleStepSeconds = 1800;

    // The scene whose image options a switch mode uses: "subdivided" devices keep separate
    // day and night scenes per mode.
    static int sceneKindFor(int switchMode, bool subdivided, bool day);

    explicit PreviewImageSettingDialog(QWidget* parent);
    ~PreviewImageSettingDialog() override;

    void setDeviceId(const QString& deviceId);
    const std::string& deviceId() const { return m_deviceId; }
    // Of the copied record of the device, the mode's scene, by btnDaySetting.
    int imageSceneKind(int switchMode);
    // Redraws the form from the cached record.
    void updateView();

signals:
    void signaleUpdateRotateType(int iRotateType);
    void signalUpdateTimeLimit();

public slots:
    void slotImageSwitchChanged();
    void slotImageOptionChanged();
    void slotBtnDayNightClick();
    void slotResetButtonClick();
    void slotStartZoom();
    void slotStopZoom();
    void slotStartFocus();
    void slotStopFocus();
    void slotStartIris();
    void slotStopIris();
    void slotGetImageSwitch(int iID, int iParam0, int iParam1, long long llParam);
    void slotSetImageSwitch(int iID, int iParam0, int iParam1, long long llParam);
    void slotGetImageOption(int iID, int iParam0, int iParam1, long long llParam);
    void slotSetImageOption(int iID, int iParam0, int iParam1, long long llParam);
    void sloResetImageConfig(int iID, int iParam0, int iParam1, long long llParam);
    void slotStartZoomResult(int iID, int iParam0, int iParam1, long long llParam);
    void slotStartFocusResult(int iID, int iParam0, int iParam1, long long llParam);
    void slotStartIrisResult(int iID, int iParam0, int iParam1, long long llParam);

protected:
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    enum Request {
        kGetSwitch,
        kSetSwitch,
        kGetOptions,
        kSetOptions,
        kReset,
        kZoom,
        kFocus,
        kIris,
        kRequestCount
    };

    void buildForm();
    int copyDevice(IPCDevice* device) const;
    void fillImageSwitch(KXWImageSwitch_s* block, const IPCDevice& device) const;
    void fillImageOption(KXWImageSettings_s* block) const;
    int sceneKindOf(const IPCDevice& device, int switchMode) const;
    // Binds a result slot; called before the request, since an answer that comes before the
    // bind is lost.
    void bindSlot(const char* slot);
    // A request that was refused gets no result, so its id is dropped, the overlay goes and the
    // core's text shows.
    void failIfRefused(Request request, int submitted, bool loading);
    // True when the result belongs to the request, whose id is then cleared.
    bool takeResult(Request request, int iID);
    void showErrorOf(int textId);
    // The switch read and the option read that follows it, under one overlay: `overlayHeld`
    // when the caller's overlay (a write's) carries over to it.
    void beginReadBack(bool overlayHeld);
    bool readBackPending() const;
    void dropReadBack();
    void requestImageSwitch();
    void requestImageOption(int sceneKind);
    void lensResult(Request request, int iID, int iParam0);

    std::string m_deviceId;
    bool m_updating = false;
    // The user picked a corridor entry since the last read-back: only then does the switch
    // block carry the combo's rotation instead of the device's own.
    bool m_corridorPicked = false;
    uint32_t m_requestIds[kRequestCount] = {};
    QMap<int, int> rotateTypeByIndex;

    QWidget* m_title = nullptr;
    QScrollArea* m_scroll = nullptr;
    QWidget* m_lensGroup = nullptr;
    QWidget* m_zoomGroup = nullptr;
    QWidget* m_focusGroup = nullptr;
    QWidget* m_irisGroup = nullptr;
    QPushButton* m_zoomOut = nullptr;
    QPushButton* m_zoomIn = nullptr;
    QPushButton* m_focusFar = nullptr;
    QPushButton* m_focusNear = nullptr;
    QPushButton* m_irisMinus = nullptr;
    QPushButton* m_irisPlus = nullptr;
    QWidget* m_corridorGroup = nullptr;
    QComboBox* m_corridor = nullptr;
    QWidget* m_switchGroup = nullptr;
    QComboBox* m_switchMode = nullptr;
    QWidget* m_scheduleGroup = nullptr;
    KXDayNightSwitchTimelineWidget* m_timeline = nullptr;
    QPushButton* m_daySetting = nullptr;
    QPushButton* m_nightSetting = nullptr;
    QWidget* m_colorGroup = nullptr;
    KXSliderEdit* m_luma = nullptr;
    KXSliderEdit* m_contrast = nullptr;
    KXSliderEdit* m_saturation = nullptr;
    KXSliderEdit* m_sharpness = nullptr;
    QWidget* m_resetGroup = nullptr;
    QPushButton* m_reset = nullptr;
};
