#pragma once

#include <QMap>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "ui/kit/kxbasedialog.h"

// Declared only: the records' headers must come before Qt's, whose `slots` macro renames a
// field of the comm engine.
class IPCDevice;
struct IPCPRESET_s;
struct KXWPTZTourInfo_s;
template <typename T>
class KXArrayList;

class KXJoyStickWidget;
class PreviewPopupWindowWithSharpCorner;
class QCheckBox;
class QFocusEvent;
class QFrame;
class QKeyEvent;
class QLabel;
class QListWidget;
class QListWidgetItem;
class QMouseEvent;
class QPushButton;
class QRadioButton;
class QResizeEvent;
class QShowEvent;
class QStackedWidget;
class QWidget;
class ZorvaWindowController;

// The live-preview page's PTZ panel for the device of the focused window: the direction pad and
// the arrow keys turn it, and it lists and manages the device's presets, tours and park action
// and resets its motor. A PTZ device is turned by moves that start and stop, any other motor by
// relative steps and by held moves that are stopped and cancelled on release. Every device
// operation is a request whose result comes back on the UI event bus; the lists are rebuilt from
// a copy of the cached device record, never from pointers into the cache. GUI thread only.
class PreviewMotorControlDialog : public KXBaseDialog {
    Q_OBJECT

public:
    // Direction codes of the pad, the keys and the pending moves.
    enum Direction { kRight = 0, kUp = 1, kLeft = 2, kDown = 3, kReleased = 4 };
    enum Page { kPresetListPage = 0, kTipsPage = 1, kTourListPage = 2 };
    // A relative step of a motor device, in the device's units.
    static constexpr int kMotorStep = 10;
    // A held key repeats its move at most this often.
    static constexpr int kRepeatMs = 500;
    // Tours carry the ids 1 to kMaxTours.
    static constexpr int kMaxTours = 8;
    // Device ids are at most this long; a longer text names no device.
    static constexpr int kDeviceIdChars = 64;
    static constexpr int kToastMs = 1500;
    // The device's answers the dialog tells apart.
    static constexpr long long kRequestConflict = -64303;
    static constexpr long long kMotorAtLimit = -64304;
    static constexpr long long kMotorMoving = -64305;
    static constexpr long long kNoSuchPreset = -64321;
    // The result code of a request that the device answered with an error code.
    static constexpr int kDeviceError = -10;
    static constexpr int kParkToPreset = 4;
    static constexpr int kParkToTour = 3;

    explicit PreviewMotorControlDialog(QWidget* parent);
    ~PreviewMotorControlDialog() override;

    void showForDevice(const char* deviceId);
    void resetPanelLayout();
    void showPresetPanel();
    void showCompactPanel();
    void turnToDirection(int direction, bool continuous);
    void showAddPresetPopup(const char* snapshotPath);
    void fillPresetList(const KXArrayList<IPCPRESET_s>* presets);
    void reloadPresetList();
    void fillTourList(const KXArrayList<KXWPTZTourInfo_s>* tours);
    void reloadTourList();
    void updateParkButton();
    void createPopupWindow();
    // Whether a tour of the cached list is running.
    bool hasRunningTour();

    const std::string& deviceId() const { return m_deviceId; }
    // The wall whose window questions decide the panels (the application's preview wall unless
    // the page hands another).
    void setWindowController(ZorvaWindowController* controller) { m_controller = controller; }
    // The millisecond clock of the key repeat (the system tick unless replaced).
    void setTickSource(std::function<int64_t()> tick) { m_tick = std::move(tick); }
    // The request ids of the moves whose result is still awaited, with their directions.
    const QMap<unsigned int, int>& pendingMoves() const { return m_pendingMoves; }
    PreviewPopupWindowWithSharpCorner* popupWindow() const { return m_popup; }
    QString lastSnapshotPath() const { return m_snapshotPath; }

    QFrame* motorTitleFrame = nullptr;
    QLabel* labelMotorTitle = nullptr;
    QPushButton* btnRefresh = nullptr;
    QPushButton* btnMotorClose = nullptr;
    QWidget* motorPanelWidget = nullptr;
    QFrame* joyStickPanelFrame = nullptr;
    KXJoyStickWidget* joyStickWidget = nullptr;
    QPushButton* btnPresetPointAdd = nullptr;
    QWidget* widgetMotorReset = nullptr;
    QPushButton* btnMotorReset = nullptr;
    QWidget* widgetPark = nullptr;
    QCheckBox* checkBoxPark = nullptr;
    QFrame* line = nullptr;
    QPushButton* btnParkSetting = nullptr;
    QWidget* presetPointPanelWidget = nullptr;
    QFrame* presetPointListFrame = nullptr;
    QFrame* presetPointStatusBarFrame = nullptr;
    QRadioButton* btnPresetPage = nullptr;
    QRadioButton* btnTourPage = nullptr;
    QStackedWidget* stackedWidgetList = nullptr;
    QListWidget* presetPointListWidget = nullptr;
    QLabel* labelPresetPointListTips = nullptr;
    QListWidget* tourListWidget = nullptr;
    QPushButton* btnAddTour = nullptr;

signals:
    void signalPresetSnapShot();
    void signalShowDirectionIndicator(int direction, bool atLimit);
    void signalUpdateTimeLimit();

public slots:
    void slotShowPresetPointPanel();
    void slotRefresh();
    void slotAddPresetPoint(QString name);
    void slotEmitSignalPresetSnapShot();
    void slotDeletePresetPoint();
    void slotDeletePresetPointFromItem(int presetId, int index);
    void slotRenamePresetPoint(int presetId, const char* name);
    void slotShowPopupWindow(bool bIsAddPreset = false, bool bIsDeleteTour = false);
    void slotManualCalibrate();
    void slotGotoPresetPoint(QListWidgetItem* item);
    void slotDevReqGetAllPresets();
    void slotDevReqGetAllTours();
    void slotMotorTurnToDirection(int direction, bool continuous);
    void slotDeleteTour();
    void slotDeleteTourFromItem(int tourId, int index);
    void slotOperateTour(int tourId, bool start);
    void slotModifyTour(int tourId);
    void slotAddTour();
    void slotButtonClick();
    void slotSetParkConfig();
    void slotEnablePark();

    void slotReqGetAllPresetsCallBack(int iID, int iParam0, int iParam1, qlonglong llParam);
    void slotReqGetAllToursCallBack(int iID, int iParam0, int iParam1, qlonglong llParam);
    void slotReqDeletePresetCallBack(int iID, int iParam0, int iParam1, qlonglong llParam);
    void slotReqRenamePresetCallBack(int iID, int iParam0, int iParam1, qlonglong llParam);
    void slotReqAddPresetCallBack(int iID, int iParam0, int iParam1, qlonglong llParam);
    void slotReqManualCalibrateCallBack(int iID, int iParam0, int iParam1, qlonglong llParam);
    void slotReqGotoPresetPointCallBack(int iID, int iParam0, int iParam1, qlonglong llParam);
    void slotMotorTurnToDirectionCallBack(int iID, int iParam0, int iParam1, qlonglong llParam);
    void slotReqDeleteTourCallBack(int iID, int iParam0, int iParam1, qlonglong llParam);
    void slotReqEnableTourCallBack(int iID, int iParam0, int iParam1, qlonglong llParam);
    void slotReqEnableParkCallBack(int iID, int iParam0, int iParam1, qlonglong llParam);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void buildForm();
    // The wall's window that shows the device (64: none).
    unsigned window() const;
    bool presetSupported() const;
    bool tourListSupported() const;
    bool parkSupported() const;
    bool resetSupported() const;
    bool ptzDevice() const;
    // A copy of the cached record, taken under the cache's lock; false when the device is not
    // cached (the lists are then empty).
    bool copyDevice(IPCDevice* out) const;
    // Copies of the cached presets (channel -1), taken under the cache's lock.
    bool copyPresets(KXArrayList<IPCPRESET_s>* out) const;
    // Sends the park action with these values.
    void sendParkConfig(bool enabled, int parkTime, int actionMode, int actionId);
    // A motor stop, then every pending move cancelled at once and forgotten.
    void stopAndCancelMoves();
    // Binds a result slot; called before the request, since an answer that comes before the
    // bind is lost.
    void bindSlot(const char* slot);
    // For a refused submit forgets the request and shows the core's text of the code; true when
    // a result will come.
    bool acceptSubmit(int submitted, uint32_t* pending);
    // True when the result belongs to the pending request, which is then over.
    static bool takeResult(uint32_t* pending, int iID);
    void showText(const QString& text);
    void showResultText(int textId);
    int64_t tickNow() const;

    uint32_t m_presetListRequest = 0;
    uint32_t m_deletePresetRequest = 0;
    uint32_t m_renamePresetRequest = 0;
    uint32_t m_addPresetRequest = 0;
    uint32_t m_calibrateRequest = 0;
    uint32_t m_gotoPresetRequest = 0;
    uint32_t m_motorRequest = 0;
    uint32_t m_tourListRequest = 0;
    uint32_t m_deleteTourRequest = 0;
    uint32_t m_enableTourRequest = 0;
    uint32_t m_parkRequest = 0;
    // Kept whole: ids are up to 64 characters.
    std::string m_deviceId;
    int m_deletePresetId = 0;
    int m_deletePresetIndex = -1;
    int m_deleteTourId = 0;
    int m_deleteTourIndex = -1;
    int64_t m_lastRepeatTick = 0;
    // A hold tick came since the last press of a direction.
    bool m_padHeld = false;
    QString m_snapshotPath;
    QMap<unsigned int, int> m_pendingMoves;
    PreviewPopupWindowWithSharpCorner* m_popup = nullptr;
    ZorvaWindowController* m_controller = nullptr;
    std::function<int64_t()> m_tick;
};
