#pragma once

#include <QWidget>

#include "ui/preview/presetintour.h"

class QLabel;
class QPushButton;
class QSpinBox;

// One preset inside the tour being edited: position number, thumbnail, name, stay time, speed
// and the move and delete buttons. The owning editor reorders and rebuilds the list.
class KXPresetInTourAdded : public QWidget {
    Q_OBJECT

public:
    KXPresetInTourAdded(const PresetInTour_s* preset, int index, QWidget* parent);

    void getValues(int* presetId, int* stayTime, int* speed) const;
    void setSpinRange(int min, int max);
    // true disables the move-up button, false the move-down button.
    void disableMoveButton(bool up);
    // The row's place in the tour (from 0), shown from 1, after a row above it went.
    void setIndex(int index);

    QLabel* labelIndex = nullptr;
    QLabel* labelPreviewCover = nullptr;
    QLabel* labelName = nullptr;
    QSpinBox* spinBoxTime = nullptr;
    QSpinBox* spinBoxSpeed = nullptr;
    QPushButton* btnMoveDown = nullptr;
    QPushButton* btnMoveUp = nullptr;
    QPushButton* btnDelete = nullptr;

signals:
    void signalPresetMoveUp(int iIndex);
    void signalPresetMoveDown(int iIndex);
    void signalPresetDelete(int iIndex);

private slots:
    void slotEmitPresetDeleteSignal();
    void slotEmitPresetMoveDownSignal();
    void slotEmitPresetMoveUpSignal();

private:
    PresetInTour_s m_preset{};
    int m_index = 0;
};
