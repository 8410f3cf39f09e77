#pragma once

#include <QDialog>

class SettingDeviceWidgetTab;

namespace Ui {
class SettingAddDeviceDialog;
}

// The add-device dialog: a frame around the add-device panel, opened modally by the device
// tree's add button and destroyed when it closes. It keeps no state of its own.
class SettingAddDeviceDialog : public QDialog {
    Q_OBJECT

public:
    explicit SettingAddDeviceDialog(QWidget* parent = nullptr);
    ~SettingAddDeviceDialog() override;

    SettingDeviceWidgetTab* panel() const;

private:
    Ui::SettingAddDeviceDialog* m_ui;
};
