#pragma once

#include <QWidget>

#include <memory>

// Declared only: the record's header must come before Qt's, whose `slots` macro renames a
// field of the comm engine.
struct IPCPRESET_s;

class QLabel;
class QPushButton;

// One preset of the device that can be added to the tour being edited: thumbnail, name and an
// add button.
class KXPresetInTourToAdd : public QWidget {
    Q_OBJECT

public:
    KXPresetInTourToAdd(const IPCPRESET_s* preset, const char* snapshotPath, QWidget* parent);
    ~KXPresetInTourToAdd() override;

    QLabel* labelPreviewCover = nullptr;
    QLabel* labelName = nullptr;
    QPushButton* btnAdd = nullptr;

signals:
    void signalAddPresetToTour(int iPresetID);

private slots:
    void slotEmitAddPresetToTourSignal();

private:
    std::unique_ptr<IPCPRESET_s> m_preset;
};
