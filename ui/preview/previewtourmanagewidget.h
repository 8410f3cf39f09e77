#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ui/kit/kxtitleabstractwidget.h"
#include "ui/preview/presetintour.h"

// Declared only: the records' headers must come before Qt's, whose `slots` macro renames a
// field of the comm engine.
struct IPCPRESET_s;
struct KXWPTZTourInfo_s;
template <typename T>
class KXArrayList;

class KXPresetInTourAdded;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;

// The editor of one PTZ tour: the device's presets that can be added on the left, the tour's
// spots in order on the right, each with its stay time and speed; the user names the tour, adds,
// moves and deletes spots, and saves it as a new tour or as a change of the one given. It keeps
// copies of the presets, the tour and the device record taken when it opens, never pointers into
// the device cache. Save ends the titled dialog with 1 once the device took the tour, Cancel
// with 2. GUI thread only.
class PreviewTourManageWidget : public KXTitleAbstractWidget {
    Q_OBJECT

public:
    // The records and the requests hold this many spots.
    static constexpr int kMaxSpots = 32;
    static constexpr int kNameChars = 16;
    static constexpr int kNewSpotStay = 15;
    static constexpr int kNewSpotSpeed = 30;
    // Speeds 1..40 travel as fractions of the device's full speed.
    static constexpr int kSpeedSteps = 40;

    // `tour`: the tour to change, or for a new one a record whose only filled value is its
    // number. Both lists are copied; the caller's may change after.
    PreviewTourManageWidget(const char* deviceId, int channel,
                            const KXArrayList<IPCPRESET_s>* presetList, bool add,
                            const KXWPTZTourInfo_s* tour, QWidget* parent);
    ~PreviewTourManageWidget() override;

    // The speed row value of a stored fraction, rounded: truncation lost a step at every edit.
    static int speedOfFraction(float fraction);

    void fillTourPresets();
    // How many spots the tour may hold: 32, or fewer when the device says so.
    int spotLimit() const { return m_spotLimit; }
    const std::vector<PresetInTour_s>& spots() const { return m_spots; }
    bool hasDevice() const { return m_hasDevice; }
    // The caller's channel (-1 from the PTZ dialog); the picture paths use -1 whatever it is.
    int channel() const { return m_channel; }
    KXPresetInTourAdded* spotRow(int index) const;

    QLineEdit* lineEdit = nullptr;
    QListWidget* listWidgetPresetToAdd = nullptr;
    QListWidget* listWidgetPresetAdded = nullptr;
    QPushButton* btnCancel = nullptr;
    QPushButton* btnSave = nullptr;

public slots:
    void slotAddPresetToTour(int presetId);
    void slotPresetMoveUp(int index);
    void slotPresetMoveDown(int index);
    void slotPresetDelete(int index);
    void slotSaveModifyTour();
    void slotClose();
    void slotLineEditTextChanged(const QString& text);
    void slotReqSetPtzTourInfoCallBack(int iID, int iParam0, int iParam1, long long llParam);
    void slotReqAddPtzTourInfoCallBack(int iID, int iParam0, int iParam1, long long llParam);

private:
    // The row of the spot at `index` added at the end of the list.
    void addSpotRow(int index);
    struct Copy;

    void buildForm();
    void fillPresetsToAdd();
    void loadTour();
    PresetInTour_s makeSpot(int presetId) const;
    // What the user typed into the rows goes back into the spots before they change.
    void readRowsBack();
    void updateAddButtons();
    void updateSaveButton();
    // True when the result belongs to the pending save, which is then over.
    bool takeResult(uint32_t* pending, int iID);
    void showResultText(int textId);

    std::string m_deviceId;
    int m_channel = -1;
    bool m_add = true;
    bool m_hasDevice = false;
    int m_spotLimit = kMaxSpots;
    int m_stayMin = 0;
    int m_stayMax = 0;
    std::vector<PresetInTour_s> m_spots;
    uint32_t m_setRequestId = 0;
    uint32_t m_addRequestId = 0;
    std::unique_ptr<Copy> m_copy;
};
