#pragma once

#include <cstdint>
#include <functional>

#include <QList>
#include <QModelIndex>
#include <QStringList>

#include "ui/kit/kxbasewidget.h"

class QAction;
class QLabel;
class QMenu;
class QPushButton;
class QStackedWidget;
class QStandardItem;
class QStandardItemModel;
class QTreeView;
class ZorvaTourGroupItemDelegate;
class ZorvaTourRoundGroupEditWidget;
struct KXWZorvaTourGroupDevice_s;

// The widgets of the page's form, made in code under the form's object names.
struct Ui_TourRoundTabWidget;

// Page 2 of the main window: the account's tour groups. It lists them, shows the devices of the
// selected one, adds, edits, copies and deletes groups through the application API, and starts a
// group's tour on the preview page. The list lives in the device list store and is read and
// changed only under its tour-group lock. GUI thread only.
class TourRoundTabWidget : public KXBaseWidget {
    Q_OBJECT

public:
    // The group list's roles, on column 0.
    static constexpr int kRoleGroupName = 257;
    static constexpr int kRoleGroupId = 258;
    static constexpr int kRoleGroupSize = 259;
    static constexpr int kRoleScreenCount = 260;
    static constexpr int kRoleInterval = 261;
    // The detail list's roles, on column 0.
    static constexpr int kRoleDeviceName = 257;
    static constexpr int kRoleDeviceId = 258;
    static constexpr int kRoleOrderId = 261;
    static constexpr int kRoleProjectName = 262;
    static constexpr int kRoleRegionName = 263;

    explicit TourRoundTabWidget(QWidget* parent = nullptr);
    ~TourRoundTabWidget() override;

    void refreshTourGroupList();

    QStandardItemModel* groupModel() const { return m_groupModel; }
    QStandardItemModel* detailModel() const { return m_detailModel; }
    QTreeView* groupView() const;
    ZorvaTourGroupItemDelegate* groupDelegate() const { return m_groupDelegate; }
    ZorvaTourRoundGroupEditWidget* editWidget() const;
    QMenu* contextMenu() const { return m_menu; }
    QAction* copyAction() const { return m_copyAction; }
    QAction* editAction() const { return m_editAction; }
    QAction* deleteAction() const { return m_deleteAction; }
    int currentGroupId() const { return m_currentGroupId; }
    bool isLoaded() const { return m_loaded; }
    bool startPending() const { return m_startPending; }
    bool copyPending() const { return m_copyPending; }

signals:
    // iLayoutIndex carries the group's window count: the preview page picks the layout with that
    // many windows.
    void signalStartGroupTour(QStringList listDevId, int iLayoutIndex, int iInterval);

public slots:
    void slotGroupPlayClick(QModelIndex index);
    void slotGroupItemClick(QModelIndex index, bool bDoubleClick);
    void slotClickControl();
    void slotGetTourGroupList(int iID, int iParam0, int iParam1, long long llParam);
    void slotGetDeviceListInGroup(int iID, int iParam0, int iParam1, long long llParam);
    void slotModifyTourGroup(int iID, int iParam0, int iParam1, long long llParam);
    void slotGroupEditCancel();
    void slotGroupEditSave(int iType);
    void slotRightClick(const QPoint& pt);
    void slotQuickOperation();

protected:
    void showEvent(QShowEvent* event) override;

private:
    enum class Request { kList, kDevices, kModify };

    void setupForm();
    bool showGroupDetail(const QModelIndex& index);
    void reloadGroupList();
    QStandardItem* fillGroupItem(int id, const QString& name, int size, int screens,
                                 int interval) const;
    QList<QStandardItem*> makeDetailRowItems(const KXWZorvaTourGroupDevice_s& device) const;
    void startTour(int groupId);
    void copyGroup(int groupId);
    void confirmDeleteGroup(const QModelIndex& index);
    // Shows the overlay and submits one request of that kind; a refused submit is handled as a
    // failed answer, since none will come. False when refused.
    bool submit(Request kind, const std::function<int(uint32_t*)>& call);
    void listFailed(const QString& text);
    void devicesFailed(const QString& text);
    void modifyFailed(const QString& text);
    QString failureText(int code) const;
    void showBothInitPages();

    Ui_TourRoundTabWidget* m_ui;
    QStandardItemModel* m_groupModel = nullptr;
    QStandardItemModel* m_detailModel = nullptr;
    ZorvaTourGroupItemDelegate* m_groupDelegate = nullptr;
    QMenu* m_menu = nullptr;
    QAction* m_copyAction = nullptr;
    QAction* m_editAction = nullptr;
    QAction* m_deleteAction = nullptr;
    bool m_loaded = false;
    unsigned m_listRequestId = 0;
    unsigned m_devicesRequestId = 0;
    unsigned m_modifyRequestId = 0;
    int m_currentGroupId = 0;
    bool m_startPending = false;
    bool m_copyPending = false;
    QModelIndex m_menuIndex;
};
