// The record's header comes before Qt's: Qt's `slots` macro renames a field of the comm
// engine.
#include "records/ipcdevice.h"

#include "ui/kit/kxpresetintourtoadd.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>

#include <cstring>

#include "ui/kit/kxptzrowlooks.h"

// The record is allocated even for a null preset, so the rest of the class reads m_preset without
// a check.
KXPresetInTourToAdd::KXPresetInTourToAdd(const IPCPRESET_s* preset, const char* snapshotPath,
                                         QWidget* parent)
    : QWidget(parent), m_preset(std::make_unique<IPCPRESET_s>()) {
    if (preset != nullptr) {
        *m_preset = *preset;
    }
    setObjectName(QStringLiteral("KXPresetInTourToAdd"));
    setFixedSize(278, 40);
    setStyleSheet(QStringLiteral("background-color:none;"));

    auto* row = new QHBoxLayout(this);
    row->setSpacing(0);
    row->setContentsMargins(0, 0, 16, 0);
    auto* infoBox = new QWidget(this);
    infoBox->setObjectName(QStringLiteral("widgetPresetInfo"));
    infoBox->setFixedSize(188, 40);
    labelPreviewCover = makePresetThumbnail(infoBox);
    labelPreviewCover->move(10, 6);
    // The length is bounded by the array size because the name field may be full and have no
    // terminator.
    labelName = makePresetNameLabel(
        infoBox, QString::fromUtf8(m_preset->name, static_cast<int>(strnlen(
                                                       m_preset->name, sizeof(m_preset->name)))));
    row->addWidget(infoBox);
    row->addStretch(1);
    btnAdd = new QPushButton(this);
    btnAdd->setObjectName(QStringLiteral("btnAdd"));
    btnAdd->setFixedSize(16, 16);
    btnAdd->setCursor(Qt::PointingHandCursor);
    btnAdd->setStyleSheet(ptzRowButtonStyle("Common/add_normal.png", "Common/add_hover.png",
                                            "Common/add_disable.png", "Common/add_normal.png"));
    row->addWidget(btnAdd);

    // A null path becomes an empty string, which loadPresetThumbnail answers with a blank label.
    loadPresetThumbnail(labelPreviewCover,
                        snapshotPath != nullptr ? QString::fromUtf8(snapshotPath) : QString());
    connect(btnAdd, &QPushButton::clicked, this,
            &KXPresetInTourToAdd::slotEmitAddPresetToTourSignal);
}

// Defined here because unique_ptr needs the complete IPCPRESET_s to delete it, and the header only
// declares that type.
KXPresetInTourToAdd::~KXPresetInTourToAdd() = default;

// Sends the id from the row's own copy. The button stays enabled, so a second click sends the same
// id again and the receiver decides what a repeat means.
void KXPresetInTourToAdd::slotEmitAddPresetToTourSignal() {
    emit signalAddPresetToTour(m_preset->id);
}
