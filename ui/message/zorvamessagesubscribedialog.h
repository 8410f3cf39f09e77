#pragma once

#include <QString>
#include <QStringList>

#include <cstdint>
#include <vector>

#include "ui/kit/kxbasedialog.h"

class QMouseEvent;
class QPushButton;
class QShowEvent;
class QTreeView;
class KXBaseTreeModel;
class KXHeaderView;
class ZorvaMessageSubscribeDelegate;
class ZorvaProjectTreeWidget;

// Which alarm message types a cloud account subscribes to for one project: the project picked
// in the tree on the left, eight types on the right (four of cameras, four of recorders) with
// check boxes. It loads the project's types from the server on show and on every project click
// and saves the checked ones as one batch. The message centre runs it modally. GUI thread only.
class ZorvaMessageSubscribeDialog : public KXBaseDialog {
    Q_OBJECT
public:
    static constexpr int kTypeCount = 8;

    explicit ZorvaMessageSubscribeDialog(QWidget* parent = nullptr);
    ~ZorvaMessageSubscribeDialog() override;

    KXBaseTreeModel* typeModel() const { return m_model; }
    QTreeView* typeTreeView() const { return m_msgTypeTreeView; }
    KXHeaderView* headerView() const { return m_header; }
    ZorvaMessageSubscribeDelegate* typeDelegate() const { return m_delegate; }
    ZorvaProjectTreeWidget* projectTree() const { return m_projectTreeWidget; }
    // The pending requests (0: none).
    uint32_t infoRequestId() const { return m_infoRequestId; }
    uint32_t saveRequestId() const { return m_saveRequestId; }
    // The lists of the last save, in the server's numbers.
    const std::vector<int32_t>& cameraTypes() const { return m_cameraTypes; }
    const std::vector<int32_t>& recorderTypes() const { return m_recorderTypes; }

public slots:
    void slotBtnExitClicked();
    void slotBtnSaveClicked();
    void slotBtnSubscribeAllClicked();
    void slotProjectClicked(QString projectId, QString projectName, QString projectPath);
    void slotHeaderStateChanged(bool bChecked);
    void slotUpdateCheckState(int iIndex);
    void slotGetCurProjectSubscribeInfo(int iID, int iParam0, int iParam1, long long llParam);
    void slotSetCurProjectSubscribeType(int iID, int iParam0, int iParam1, long long llParam);
    // The end of the project-list load that the showing started.
    void slotLoadProjectStop(bool bSuccess);

protected:
    void showEvent(QShowEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    void setupForm();
    void initTypeTree();
    void requestSubscribeInfo();
    void fillSubscribeTypes();
    void collectCheckedTypes();
    void repaintTypeTree();

    uint32_t m_infoRequestId = 0;
    uint32_t m_saveRequestId = 0;
    // The showing's project-list load has not ended yet.
    bool m_projectLoadPending = false;
    QStringList m_headerTexts;
    KXBaseTreeModel* m_model = nullptr;
    KXHeaderView* m_header = nullptr;
    ZorvaMessageSubscribeDelegate* m_delegate = nullptr;
    std::vector<int32_t> m_cameraTypes;
    std::vector<int32_t> m_recorderTypes;

    // The form.
    QWidget* m_titleWidget = nullptr;
    QPushButton* m_btnExit = nullptr;
    ZorvaProjectTreeWidget* m_projectTreeWidget = nullptr;
    QPushButton* m_btnSubscribeAll = nullptr;
    QTreeView* m_msgTypeTreeView = nullptr;
    QPushButton* m_btnSave = nullptr;
};
