/*
 * Builds one row of a tour under edit from a copy of the preset record and lets the user change
 * its stay time and speed. The constructor puts the record's values into the spin boxes once;
 * after that the spin boxes hold the current values and getValues reads them back, while the id
 * still comes from the copy. The buttons change nothing in the row: each click goes out as a
 * signal with the row's current index. The receiver does the move or delete and keeps the indexes
 * right through setIndex.
 */
#include "ui/kit/kxpresetintouradded.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>

#include <cstring>

#include "ui/kit/kxptzrowlooks.h"

namespace {

// The range is left to the caller, who must set it before the value: a new QSpinBox only accepts 0
// to 99 and would cut a longer stay time.
QSpinBox* makeSpinBox(QWidget* parent, const char* name) {
    auto* spin = new QSpinBox(parent);
    spin->setObjectName(QLatin1String(name));
    spin->setFixedSize(72, 24);
    // No arrows: the values are typed or wheeled.
    spin->setStyleSheet(
        QStringLiteral("QSpinBox\n{\n\tcolor: #333333;\n\tborder: 1px solid #CCCCCC;\n}"
                       "QSpinBox::up-button{width: 0px; height: 0px;}"
                       "QSpinBox::down-button{width: 0px; height: 0px;}"));
    return spin;
}

QPushButton* makeIconButton(QWidget* parent, const char* name, const QString& style) {
    auto* button = new QPushButton(parent);
    button->setObjectName(QLatin1String(name));
    button->setFixedSize(16, 16);
    button->setStyleSheet(style);
    return button;
}

}  // namespace

// A null preset leaves the zeroed record from the header, so the row shows no name or picture, and
// the spin boxes show their lowest values, 15 and 1.
KXPresetInTourAdded::KXPresetInTourAdded(const PresetInTour_s* preset, int index, QWidget* parent)
    : QWidget(parent), m_index(index) {
    if (preset != nullptr) {
        // A byte copy frees the row from the caller's record, but it requires PresetInTour_s to
        // stay plain data without owning members.
        std::memcpy(&m_preset, preset, sizeof(m_preset));
    }
    setObjectName(QStringLiteral("KXPresetInTourAdded"));
    setFixedSize(534, 40);
    setStyleSheet(QStringLiteral("background-color:none;"));

    auto* row = new QHBoxLayout(this);
    row->setSpacing(8);
    row->setContentsMargins(8, 0, 18, 0);
    labelIndex = new QLabel(this);
    labelIndex->setObjectName(QStringLiteral("labelIndex"));
    labelIndex->setFixedSize(32, 18);
    labelIndex->setStyleSheet(QStringLiteral("color: #333333;"));
    row->addWidget(labelIndex);

    auto* presetBox = new QWidget(this);
    presetBox->setObjectName(QStringLiteral("widgetPreset"));
    presetBox->setFixedSize(216, 40);
    labelPreviewCover = makePresetThumbnail(presetBox);
    labelPreviewCover->move(8, 6);
    // strnlen stops at the end of the array, so a name that fills the field without a terminator
    // is not read past it.
    labelName = makePresetNameLabel(
        presetBox, QString::fromUtf8(m_preset.name, static_cast<int>(strnlen(
                                                        m_preset.name, sizeof(m_preset.name)))));
    row->addWidget(presetBox);

    spinBoxTime = makeSpinBox(this, "spinBoxTime");
    // Set before the value below, because setValue clamps: a stored stay time of 5 shows as 15,
    // and getValues then returns 15.
    spinBoxTime->setRange(15, 3600);
    row->addWidget(spinBoxTime);
    row->addSpacing(1);
    spinBoxSpeed = makeSpinBox(this, "spinBoxSpeed");
    spinBoxSpeed->setRange(1, 40);
    spinBoxSpeed->setValue(30);
    row->addWidget(spinBoxSpeed);
    row->addSpacing(1);

    btnMoveDown =
        makeIconButton(this, "btnMoveDown",
                       ptzRowButtonStyle("PTZ/move_down_normal.png", "PTZ/move_down_hover.png",
                                         "PTZ/move_down_disable.png", "PTZ/move_down_disable.png"));
    btnMoveUp =
        makeIconButton(this, "btnMoveUp",
                       ptzRowButtonStyle("PTZ/move_up_normal.png", "PTZ/move_up_hover.png",
                                         "PTZ/move_up_disable.png", "PTZ/move_up_disable.png"));
    btnDelete =
        makeIconButton(this, "btnDelete",
                       ptzRowButtonStyle("Common/delete_normal.png", "Common/delete_hover.png",
                                         "Common/delete_disable.png", "Common/delete_disable.png"));
    row->addWidget(btnMoveDown);
    row->addWidget(btnMoveUp);
    row->addWidget(btnDelete);

    labelIndex->setText(QString::number(m_index + 1));
    const int pathLength =
        static_cast<int>(strnlen(m_preset.snapshotPath, sizeof(m_preset.snapshotPath)));
    loadPresetThumbnail(labelPreviewCover, QString::fromUtf8(m_preset.snapshotPath, pathLength));
    spinBoxTime->setValue(m_preset.stayTime);
    spinBoxSpeed->setValue(m_preset.speed);

    // The slots read m_index at click time, so a renumbered row needs no new connections.
    connect(btnDelete, &QPushButton::clicked, this,
            &KXPresetInTourAdded::slotEmitPresetDeleteSignal);
    connect(btnMoveDown, &QPushButton::clicked, this,
            &KXPresetInTourAdded::slotEmitPresetMoveDownSignal);
    connect(btnMoveUp, &QPushButton::clicked, this,
            &KXPresetInTourAdded::slotEmitPresetMoveUpSignal);
}

// Any pointer may be null when the caller does not want that value.
void KXPresetInTourAdded::getValues(int* presetId, int* stayTime, int* speed) const {
    if (presetId != nullptr) {
        *presetId = m_preset.presetId;
    }
    if (stayTime != nullptr) {
        *stayTime = spinBoxTime->value();
    }
    if (speed != nullptr) {
        *speed = spinBoxSpeed->value();
    }
}

// Acts on the stay time only. A current value outside the new range moves to its nearest end, so
// 20 becomes 30 under 30 to 3600, and widening the range later does not bring 20 back.
void KXPresetInTourAdded::setSpinRange(int min, int max) {
    spinBoxTime->setRange(min, max);
}

void KXPresetInTourAdded::disableMoveButton(bool up) {
    (up ? btnMoveUp : btnMoveDown)->setEnabled(false);
}

// Affects the shown number and the signals sent from now on; the move buttons keep their enabled
// state, which the owner must adjust separately.
void KXPresetInTourAdded::setIndex(int index) {
    m_index = index;
    labelIndex->setText(QString::number(index + 1));
}

// With a direct connection the receiver runs inside the delete button's own click, so it must put
// off destroying this row, for example with deleteLater.
void KXPresetInTourAdded::slotEmitPresetDeleteSignal() {
    emit signalPresetDelete(m_index);
}

// The index is where the row is now, not where it should go, and the end of the list is not
// checked here.
void KXPresetInTourAdded::slotEmitPresetMoveDownSignal() {
    emit signalPresetMoveDown(m_index);
}

void KXPresetInTourAdded::slotEmitPresetMoveUpSignal() {
    emit signalPresetMoveUp(m_index);
}
