#pragma once

#include <QMap>
#include <QString>

#include "ui/kit/kxbasedialog.h"

class KXLoadingButton;
class QLabel;
class QLineEdit;
class QPushButton;
class QStackedWidget;
class QStandardItemModel;
class QTreeView;
class ZorvaEnterpriseItemDelegate;
class ZorvaProjectTreeWidget;

// The cloud account's picker of the enterprise and, inside it, the current project: the
// enterprises as cards on the left, the project tree with its search on the right. Every show,
// refresh or retry loads the enterprise list again; a card click makes that enterprise current
// and loads its projects; Save (or a double click on a project) stores the enterprise, tells the
// server which project is current and, once the server agreed, switches the client to it and
// closes with 1. Cancel, close and Escape give 0. GUI thread only.
class ZorvaSelectEnterpriseProjectDialog : public KXBaseDialog {
    Q_OBJECT

public:
    // Pages of the left stack.
    enum LeftPage { kLoadingPage = 0, kEnterpriseTreePage = 1, kFailedPage = 2, kEmptyPage = 3 };
    // The download status of a finished picture.
    static constexpr int kDownloadFinished = 5;
    // The picture path buffer of the file cache's look-up.
    static constexpr int kPathSize = 512;

    explicit ZorvaSelectEnterpriseProjectDialog(QWidget* parent);
    ~ZorvaSelectEnterpriseProjectDialog() override;

    QStandardItemModel* enterpriseModel() const { return m_enterpriseModel; }
    QTreeView* enterpriseView() const { return m_enterpriseView; }
    ZorvaEnterpriseItemDelegate* enterpriseDelegate() const { return m_enterpriseDelegate; }
    ZorvaProjectTreeWidget* projectTree() const { return m_projectTree; }
    QStackedWidget* leftStack() const { return m_leftStack; }
    QLabel* enterpriseLabel() const { return m_labelEnterprise; }
    QLineEdit* searchField() const { return m_searchLineEdit; }
    QPushButton* searchButton() const { return m_btnSearch; }
    QPushButton* clearSearchButton() const { return m_btnCancelSearch; }
    KXLoadingButton* refreshButton() const { return m_btnRefresh; }
    KXLoadingButton* retryButton() const { return m_btnRetry; }
    QPushButton* saveButton() const { return m_btnSave; }
    QPushButton* cancelButton() const { return m_btnCancel; }
    QPushButton* exitButton() const { return m_btnExit; }
    QWidget* titleWidget() const { return m_titleWidget; }
    // The pending picture downloads: request id to the enterprise id of the card.
    const QMap<int, int>& thumbRequests() const { return m_thumbRequests; }

public slots:
    void slotReqGetEnterpriseList(int iID, int iErrCode, int iParam1, long long llParam);
    void slotGetThumbResult(int iID, int iParam0, int iParam1, long long llParam);
    void slotEnterpriseItemClick(int iEnterpriseID);
    void slotBtnSaveClicked();
    void slotSetCurrentProjectPermission(int iID, int iParam0, int iParam1, long long llParam);
    void slotBtnCancelClicked();
    void slotBtnSearchClick();
    void slotCancelSearchClick();
    void slotSearchTextChanged(const QString& strSearchText);
    void slotBtnRefresh();
    void slotLoadProjectStop();
    void slotBtnOfficialPlatform();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void setupForm();
    QWidget* makeLeftPane();
    QWidget* makeRightPane();
    void showSearchFor(const QString& text);
    void setRefreshing(bool refreshing);
    // Makes the enterprise current (kept out of "/currentEnterpriseID"), stores its name when
    // the account knows it, and loads its projects.
    void selectEnterprise(int enterpriseId);

    QWidget* m_titleWidget = nullptr;
    KXLoadingButton* m_btnRefresh = nullptr;
    QPushButton* m_btnExit = nullptr;
    QLabel* m_labelEnterprise = nullptr;
    QStackedWidget* m_leftStack = nullptr;
    QTreeView* m_enterpriseView = nullptr;
    QPushButton* m_btnOfficialPlatform = nullptr;
    KXLoadingButton* m_btnRetry = nullptr;
    QPushButton* m_btnOfficialPlatformEmpty = nullptr;
    QPushButton* m_btnSearch = nullptr;
    QLineEdit* m_searchLineEdit = nullptr;
    QPushButton* m_btnCancelSearch = nullptr;
    ZorvaProjectTreeWidget* m_projectTree = nullptr;
    QPushButton* m_btnCancel = nullptr;
    QPushButton* m_btnSave = nullptr;
    ZorvaEnterpriseItemDelegate* m_enterpriseDelegate = nullptr;

    // Owned by the enterprise view.
    QStandardItemModel* m_enterpriseModel = nullptr;
    // A result is matched to its card by the enterprise id, never by a row: the list is rebuilt
    // at every refresh, and the map is emptied with it.
    QMap<int, int> m_thumbRequests;
    // "/currentEnterpriseID" as it was stored when the dialog was shown (-1: none stored).
    int m_enterpriseId = -1;
    // The project selected when the dialog was shown.
    QString m_projectIdAtShow;
    // The pending project-permission request (0: none).
    unsigned m_permissionRequestId = 0;
};
