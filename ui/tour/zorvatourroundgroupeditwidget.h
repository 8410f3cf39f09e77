#pragma once

#include <QList>
#include <QModelIndex>
#include <QString>

#include "ui/kit/kxbasewidget.h"

class QStandardItem;
class ZorvaDeviceItemDelegate;
class ZorvaTourGroupDetailDelegate;
class ZorvaTourGroupDetailHeaderView;
class ZorvaTourGroupDetailModel;
class ZorvaTourGroupDeviceTreeModel;
struct KXWZorvaTourGroupDevice_s;
namespace Ui {
class ZorvaTourRoundGroupEditWidget;
}

// The form that creates a tour group (mode 0) or edits one (mode 1): its name, window count,
// interval, and the ordered device list picked from the current project's region tree. Saving
// writes the group into the device list store's tour-group list and tells the page; the page
// talks to the server. GUI thread only.
class ZorvaTourRoundGroupEditWidget : public KXBaseWidget {
    Q_OBJECT

public:
    // The window counts offered, in the order of the choice.
    static constexpr int kWindowCounts[] = {1, 4, 8, 9, 13, 16, 25, 32, 36, 48, 64};
    static constexpr int kWindowCountTotal = 11;
    // The most devices a group holds: those added plus those waiting to be moved in.
    static constexpr int kMaxDevices = 256;

    explicit ZorvaTourRoundGroupEditWidget(QWidget* parent = nullptr);
    ~ZorvaTourRoundGroupEditWidget() override;

    void beginEdit(int mode, int groupId);

    int mode() const { return m_mode; }
    int interval() const { return m_interval; }
    ZorvaTourGroupDetailModel* addedModel() const { return m_addedModel; }
    ZorvaTourGroupDetailHeaderView* addedHeader() const { return m_addedHeader; }
    ZorvaTourGroupDetailDelegate* addedDelegate() const { return m_addedDelegate; }
    ZorvaTourGroupDeviceTreeModel* treeModel() const { return m_treeModel; }
    ZorvaDeviceItemDelegate* treeDelegate() const { return m_treeDelegate; }

    // The tree devices waiting to be moved in: checked, not yet in the added list, in the
    // order of a search of the tree from the top (each row, then its children).
    QList<QStandardItem*> collectCheckedDevices() const;

signals:
    void signalCancel();
    void signalSave(int iType);

public slots:
    void slotClickControl();
    void slotTourIntervalSliderValueChanged(int iValue);
    void slotTourIntervalLineEditChanged();
    void slotGroupNameTextChanged();
    void slotAddedHeaderCheckBoxClick(int iStatus);
    void slotAddedItemCheckBoxClick(QModelIndex index);
    void slotToAddItemDropClick(QModelIndex index);
    void slotToAddItemCheckClick(QModelIndex index);
    void slotToAddItemClick(QModelIndex index);
    void slotToAddItemHide(QModelIndex itemIndex, QModelIndex parentIndex);
    void slotLoadRegionList(QString id, int iParam0, int flags, long long llParam);
    void slotLoadRegionStop(bool bSuccess);
    // The answer to a node load asked for by an expand arrow (kind in the third argument).
    void slotSetSpecialRegion(QString id, int iParam0, int flags, long long llParam);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void fillWindowCounts();
    void setupDeviceLists();
    void save();
    void addCheckedDevices();
    void removeCheckedDevices();
    void moveCheckedUp();
    void moveCheckedDown();
    void afterMove(bool changesRows);
    void updateButtons();
    void updateCounts();
    void updateSaveButton();
    void selectWindowCount(int count);
    void toggleExpanded(const QModelIndex& index);
    void syncNode(const QString& id, int flags, bool toggle);
    void showNodeLoadFailure(int textId);
    QList<QStandardItem*> makeAddedRowItems(const KXWZorvaTourGroupDevice_s& device) const;
    QList<QStandardItem*> makeDeviceRowItems(const QString& devId, const QString& name,
                                             const QString& projectText, const QString& regionText,
                                             int order) const;
    QList<int> checkedRows() const;

    Ui::ZorvaTourRoundGroupEditWidget* m_ui;
    ZorvaTourGroupDetailModel* m_addedModel = nullptr;
    ZorvaTourGroupDetailHeaderView* m_addedHeader = nullptr;
    ZorvaTourGroupDetailDelegate* m_addedDelegate = nullptr;
    ZorvaTourGroupDeviceTreeModel* m_treeModel = nullptr;
    ZorvaDeviceItemDelegate* m_treeDelegate = nullptr;
    int m_interval = 60;
    int m_mode = 0;
};
