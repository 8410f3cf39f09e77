#pragma once

#include <QModelIndex>
#include <QString>
#include <QStringList>

#include "ui/devicetree/zorvaplaybackdevice.h"
#include "ui/kit/kxbasewidget.h"
#include "util/container/kxarraylist.h"

class KXLoadingButton;
class QAction;
class QLabel;
class QLineEdit;
class QMenu;
class QPushButton;
class QStackedWidget;
class QStandardItem;
class QTreeView;
class SelectStoragePositionDialog;
class ZorvaDeviceItemDelegate;
class ZorvaDeviceTreeModel;

// The device panel of the preview (mode 1), playback (modes 0 and 3) and add-device (mode 2)
// screens: the projects, regions and devices of the current project as a tree, with search,
// checking, the storage choice and the open/close menu. It requests nothing itself: the program's
// device manager loads, and its signals drive the panel. GUI thread only; the core's tree is read
// only under its tree lock.
class ZorvaDeviceTreeWidget : public KXBaseWidget {
    Q_OBJECT

public:
    static constexpr int kMaxPreview = 64;
    static constexpr int kMaxPlayback = 16;

    explicit ZorvaDeviceTreeWidget(QWidget* parent = nullptr);
    ~ZorvaDeviceTreeWidget() override;

    void setTreeMode(int mode);
    void setTreeEnabled(bool enabled);
    bool isTreeEnabled() const { return m_enabled; }
    // The panel's own list, refilled on every call; the caller frees nothing.
    KXArrayList<ZorvaPlaybackDevice_s>* getCheckedPlaybackDevices();
    QString getCheckedRegionID();
    QStringList getOpenedDeviceIDs();
    void setDevicesOpened(const QStringList& ids, bool open);
    void selectDevice(const QString& id);
    void setDevicesChecked(const QStringList& ids, bool check);

    // The number of matching rows; 0 for an empty text.
    int applySearch(const QString& text, int role);
    void filterCloudStorageDevices(int mode);
    void refreshCloudStorageRoles();
    void setItemHidden(QStandardItem* item, bool hidden);

    QTreeView* treeView() const { return m_treeView; }
    ZorvaDeviceTreeModel* model() const { return m_model; }
    ZorvaDeviceItemDelegate* delegate() const { return m_delegate; }
    KXLoadingButton* refreshButton() const { return m_btnRefresh; }
    QPushButton* addDeviceButton() const { return m_btnAddDev; }
    QLineEdit* searchLineEdit() const { return m_searchLineEdit; }
    QPushButton* searchButton() const { return m_btnSearch; }
    QPushButton* clearButton() const { return m_btnCancel; }
    QStackedWidget* stackedWidget() const { return m_stackedWidget; }
    QLabel* titleLabel() const { return m_title; }
    QWidget* titleBar() const { return m_titleBar; }
    QMenu* contextMenu() const { return m_menu; }
    QAction* openAction() const { return m_openAction; }
    QAction* closeAction() const { return m_closeAction; }
    SelectStoragePositionDialog* storagePopup() const { return m_storagePopup; }

signals:
    void signalClickDevice(const QString& strDeviceID);
    void signalPlayDeviceByBatch(const QStringList& listStrDeviceID);
    void signalCloseDeviceByBatch(const QStringList& listStrDeviceID);

public slots:
    void slotLoadRegionList(const QString& id, int result, int flags, long long value);
    void slotExpandItem(QModelIndex index);
    void slotSetSpecialRegion(const QString& id, int result, int flags, long long value);
    void slotClickDrop(const QModelIndex& index);
    void slotClickCheck(const QModelIndex& index);
    void slotClickTreeItem(const QModelIndex& index);
    void slotBtnRefreshClicked();
    void slotLoadRegionStart();
    void slotLoadRegionStop(bool bSuccess);
    void slotRightClick(const QPoint& pt);
    void slotQuickOperation();
    void slotClickStorage(const QModelIndex& index);
    void slotCurrentStorageChanged(const QString& deviceId, const QString& storageId);
    void slotSearchTextChanged(const QString& strSearchText);
    void slotBtnClearSearchClicked();
    void slotBtnSearchClicked();
    void slotGetCloudStorageInfo(int result, int status);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void setupForm();
    // Every item, depth first, parents before their children.
    QList<QStandardItem*> allRows() const;
    void runSearch(const QString& text);
    void toggleExpanded(const QModelIndex& index);
    // A node load that failed: the node's row ends loading and the failure shows.
    void failNodeLoad(const QString& id, int textId);
    void showNodeLoadFailure(int textId);
    bool loginCloud() const;

    ZorvaDeviceItemDelegate* m_delegate = nullptr;
    ZorvaDeviceTreeModel* m_model = nullptr;
    KXArrayList<ZorvaPlaybackDevice_s> m_checkedList;
    QMenu* m_menu = nullptr;
    QAction* m_openAction = nullptr;
    QAction* m_closeAction = nullptr;
    SelectStoragePositionDialog* m_storagePopup = nullptr;
    QStringList m_expandedRegions;
    QStringList m_expandedProjects;
    bool m_enabled = true;

    QWidget* m_titleBar = nullptr;
    QLabel* m_title = nullptr;
    QStackedWidget* m_stackedWidgetRefresh = nullptr;
    KXLoadingButton* m_btnRefresh = nullptr;
    QPushButton* m_btnAddDev = nullptr;
    QWidget* m_searchWidget = nullptr;
    QWidget* m_searchFrame = nullptr;
    QPushButton* m_btnSearch = nullptr;
    QLineEdit* m_searchLineEdit = nullptr;
    QPushButton* m_btnCancel = nullptr;
    QStackedWidget* m_stackedWidget = nullptr;
    QTreeView* m_treeView = nullptr;
    QLabel* m_emptyLabel = nullptr;
};
