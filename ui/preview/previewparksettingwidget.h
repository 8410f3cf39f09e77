#pragma once

#include <memory>
#include <string>

#include "ui/kit/kxtitleabstractwidget.h"

// Declared only: the records' headers must come before Qt's, whose `slots` macro renames a
// field of the comm engine.
struct IPCPRESET_s;
struct KXWPTZTourInfo_s;
struct KXWParkConfig_s;

class QComboBox;
class QLabel;
class QPushButton;
class QSpinBox;

// The content of the "set park" titled dialog: the park mode (go to a preset or run a tour)
// that the device supports, its target, and the wait time. It works on a copy of the device
// record taken when it opens, and Save only hands the chosen values back (parkConfig); the PTZ
// dialog sends them and the cache changes once the device has taken them. Save ends the dialog
// with 1, Cancel with 2. GUI thread only.
class PreviewParkSettingWidget : public KXTitleAbstractWidget {
    Q_OBJECT

public:
    // Park action modes.
    static constexpr int kModeTour = 3;
    static constexpr int kModePreset = 4;
    // Presets above this id are no park targets.
    static constexpr int kMaxPresetTarget = 32;
    // The wait time when the device gives no range of its own.
    static constexpr int kDefaultMinTime = 5;
    static constexpr int kDefaultMaxTime = 720;

    PreviewParkSettingWidget(const char* deviceId, int channel, QWidget* parent);
    ~PreviewParkSettingWidget() override;

    void fillParkActions();
    void fillPresetChoices();
    void fillTourChoices();
    // The configuration as the device record held it, with the mode, target and wait time of
    // the last Save; false before a Save.
    bool parkConfig(KXWParkConfig_s* out) const;
    // Whether the device was in the cache when the panel opened.
    bool hasDevice() const { return m_hasDevice; }
    const std::string& deviceId() const { return m_deviceId; }

    QLabel* label = nullptr;
    QLabel* label_11 = nullptr;
    QComboBox* comboBoxParkMode = nullptr;
    QLabel* labelParkID = nullptr;
    QComboBox* comboBoxParkID = nullptr;
    QLabel* label_13 = nullptr;
    QSpinBox* spinBoxTime = nullptr;
    QLabel* label_14 = nullptr;
    QLabel* label_2 = nullptr;
    QPushButton* btnCancel = nullptr;
    QPushButton* btnSave = nullptr;

public slots:
    void slotParkModeChanged(int iMode);
    void slotSaveParkConfig();
    void slotClose();

private:
    struct Copy;

    void buildForm();
    void selectData(QComboBox* box, int value);

    std::string m_deviceId;
    int m_channel = -1;
    bool m_hasDevice = false;
    bool m_saved = false;
    std::unique_ptr<Copy> m_copy;
};
