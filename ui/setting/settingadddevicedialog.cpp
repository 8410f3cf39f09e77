/*
 * Builds the dialog from its generated form and hands out the panel embedded in it, which remains
 * owned by the dialog's widget tree.
 */
#include "ui/setting/settingadddevicedialog.h"

#include "ui/setting/settingdevicewidgettab.h"
#include "ui_settingadddevicedialog.h"

SettingAddDeviceDialog::SettingAddDeviceDialog(QWidget* parent)
    : QDialog(parent, Qt::WindowFlags()), m_ui(new Ui::SettingAddDeviceDialog) {
    m_ui->setupUi(this);
}

SettingAddDeviceDialog::~SettingAddDeviceDialog() {
    delete m_ui;
}

SettingDeviceWidgetTab* SettingAddDeviceDialog::panel() const {
    return m_ui->widget;
}
