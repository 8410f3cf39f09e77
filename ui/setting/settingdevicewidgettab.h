#pragma once

#include <QList>
#include <QMap>
#include <QStringList>

#include "ui/kit/kxbasewidget.h"

class KXHeaderView;
class QLineEdit;
class QTreeView;
class SettingDeviceTreeModel;
class SettingScanningDeviceDelegate;

namespace Ui {
class SettingDeviceWidgetTab;
}

// The add-device panel. "添加设备" scans the LAN through the device manager and lists what it
// finds; each row's add button binds that device by IP address and HTTP port with the devices'
// default credentials and then shows the result in the row. "将监控点移入区域" shows the added
// devices beside the region picker of the current project. The device-ID pages (2 and 3) are
// reached from the scan page. Results come back through the event bus and are matched by request
// id. GUI thread only.
class SettingDeviceWidgetTab : public KXBaseWidget {
    Q_OBJECT

public:
    // The panel's pages (control and list stacks together).
    enum Page { kPageMove = 0, kPageScan = 1, kPageIdEntry = 2, kPageIdList = 3 };

    explicit SettingDeviceWidgetTab(QWidget* parent = nullptr);
    ~SettingDeviceWidgetTab() override;

    Ui::SettingDeviceWidgetTab* form() const { return m_ui; }
    SettingDeviceTreeModel* addedModel() const { return m_addedModel; }
    SettingDeviceTreeModel* scannedModel() const { return m_scannedModel; }
    SettingScanningDeviceDelegate* scannedDelegate() const { return m_scannedDelegate; }
    KXHeaderView* addedHeader() const { return m_addedHeader; }
    KXHeaderView* scannedHeader() const { return m_scannedHeader; }
    QWidget* statusWarningBar() const { return m_statusWarningBar; }
    unsigned bindRequestId() const { return m_bindRequestId; }
    const QMap<unsigned, int>& bindRows() const { return m_bindRows; }
    // The id the last "移入" read.
    const QString& lastMoveRegionId() const { return m_lastMoveRegionId; }
    // The device-ID edits in the order of their rows; only the last one is enabled.
    const QList<QLineEdit*>& deviceIdEditList() const { return deviceIdEdits; }
    SettingDeviceTreeModel* deviceIdModel() const { return m_deviceIdModel; }
    KXHeaderView* deviceIdHeader() const { return m_deviceIdHeader; }
    SettingScanningDeviceDelegate* deviceIdDelegate() const { return m_deviceIdDelegate; }

    void initAddedList(bool refresh);
    void initScannedListModel();
    void initStatusWarningBar();
    void refreshCurrentList();
    // The device-ID entry: a new row whose edit takes the focus, the previous one disabled.
    void addDeviceIdEdit();
    // Puts a space at `position` of `text` unless the text is not that long or already has one
    // there; the result goes into the last edit and is returned.
    QString insertIdSpace(const QString& text, int position);
    // The typed ids without their spaces, empty rows skipped, in row order.
    QStringList collectDeviceIds() const;
    void initDeviceIdListModel();
    void fillDeviceIdList();

public slots:
    void slotUserModeAboutToChange();
    void slotUserModeChange();
    void slotListAddDevice(int row);
    void slotBindScanDevcice(int iID, int iParam0, int iParam1, long long llParam);
    void slotListResetPass(int row);
    void slotLoadScannedDeviceList();
    void slotShowWaiting();
    void slotLoadDeviceList();
    void slotDevListHeaderStateChanged(bool checked);
    void slotScannedListHeaderStateChanged(bool checked);
    void slotActionButtonClick();
    void slotUpdateCheckState(int row);
    void slotStatusWarningButtonClicked();
    void slotConnectWarningShow(int row);
    void slotIDChanged(QString text);
    void slotAutoScroll(int min, int max);
    void slotDevIdListHeaderStateChanged(bool checked);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void setPage(int page);
    void startScan();
    QTreeView* currentListView() const;
    void setUpListHeader(QTreeView* view, SettingDeviceTreeModel* model, KXHeaderView* header,
                         Qt::Alignment alignment);
    void setTitles(SettingDeviceTreeModel* model, KXHeaderView* header, const QStringList& titles);
    void applyColumnWidths();

    Ui::SettingDeviceWidgetTab* m_ui;
    QStringList m_privateAddedTitles;
    QStringList m_cloudAddedTitles;
    QStringList m_scannedTitles;
    QStringList m_deviceIdTitles;
    unsigned m_bindRequestId = 0;
    QMap<unsigned, int> m_bindRows;
    SettingDeviceTreeModel* m_addedModel = nullptr;
    SettingDeviceTreeModel* m_scannedModel = nullptr;
    SettingScanningDeviceDelegate* m_scannedDelegate = nullptr;
    KXHeaderView* m_addedHeader = nullptr;
    KXHeaderView* m_scannedHeader = nullptr;
    QWidget* m_statusWarningBar = nullptr;
    QString m_lastMoveRegionId;
    QList<QLineEdit*> deviceIdEdits;
    SettingDeviceTreeModel* m_deviceIdModel = nullptr;
    KXHeaderView* m_deviceIdHeader = nullptr;
    SettingScanningDeviceDelegate* m_deviceIdDelegate = nullptr;
};
