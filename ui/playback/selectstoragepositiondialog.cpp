#include "ui/playback/selectstoragepositiondialog.h"

#include <QListWidget>
#include <QVBoxLayout>

namespace {

// The device tree's roles that the popup reads.
constexpr int kRoleDeviceId = 270;
constexpr int kRoleCurrentStorage = 273;
constexpr int kRoleStorageIds = 274;
constexpr int kRoleStorageNames = 275;

}  // namespace

SelectStoragePositionDialog::SelectStoragePositionDialog(QWidget* parent)
    : QWidget(parent, Qt::Popup | Qt::FramelessWindowHint), m_list(new QListWidget(this)) {
    setObjectName(QStringLiteral("SelectStoragePositionDialog"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_list);
    setFixedWidth(160);
    connect(m_list, &QListWidget::currentRowChanged, this,
            &SelectStoragePositionDialog::slotRowChanged);
}

void SelectStoragePositionDialog::setDeviceIndex(const QModelIndex& index) {
    m_filling = true;
    m_list->clear();
    m_deviceId = index.data(kRoleDeviceId).toString();
    m_storageIds = index.data(kRoleStorageIds).toStringList();
    const QStringList names = index.data(kRoleStorageNames).toStringList();
    const QString current = index.data(kRoleCurrentStorage).toString();
    m_selected = -1;
    for (int i = 0; i < m_storageIds.size(); ++i) {
        m_list->addItem(names.value(i));
        if (m_storageIds.at(i) == current) {
            m_selected = i;
        }
    }
    m_list->setCurrentRow(m_selected);
    setFixedHeight(qMax(1, m_storageIds.size()) * 32 + 2);
    m_filling = false;
}

void SelectStoragePositionDialog::slotRowChanged(int row) {
    if (m_filling || row < 0 || row >= m_storageIds.size()) {
        return;
    }
    const QString before = m_selected >= 0 ? m_storageIds.value(m_selected) : QString();
    m_selected = row;
    if (m_storageIds.at(row) != before) {
        emit signalCurrentStorageChanged(m_deviceId, m_storageIds.at(row));
    }
}
