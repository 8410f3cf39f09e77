#pragma once

#include <QString>

#include "ui/kit/kxbasedialog.h"

class KXLoadingButton;
class QLabel;
class QLineEdit;
class QPushButton;
class ZorvaProjectTreeWidget;

// The private server's project popup under the main window's project button: the project tree
// with a title, a refresh button and a search field. Every showing reloads the project list and
// selects the stored project; a picked project is stored (id, name, path) and the main window is
// told; a selection that changed without a pick is applied when the popup hides. GUI thread only.
class SwitchProjectDialog : public KXBaseDialog {
    Q_OBJECT

public:
    explicit SwitchProjectDialog(QWidget* parent);
    ~SwitchProjectDialog() override;

    ZorvaProjectTreeWidget* projectTree() const { return m_projectTree; }
    QLineEdit* searchField() const { return m_searchLineEdit; }
    KXLoadingButton* refreshButton() const { return m_btnRefresh; }
    QPushButton* searchButton() const { return m_btnSearch; }
    QPushButton* clearButton() const { return m_btnCancel; }

signals:
    void signalClickProject();
    void signalRefreshProject();

public slots:
    void slotBtnSearchClick();
    void slotCancelSearchClick();
    void slotBtnRefreshClick();
    void slotSearchTextChanged(const QString& strSearchText);
    void slotProjectClicked(QString projectId, QString projectName, QString projectPath);
    void slotLoadProjectStart();
    void slotLoadProjectStop();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void setupForm();
    // Page 1 with the text when there is one, else page 0.
    void showSearchFor(const QString& text);
    enum RefreshAnswer { kRefreshUnasked, kRefreshAgreed, kRefreshRefused };
    // Asks first while playback windows hold devices.
    int confirmRefresh();

    QLabel* m_labelTitle = nullptr;
    KXLoadingButton* m_btnRefresh = nullptr;
    QPushButton* m_btnSearch = nullptr;
    QLineEdit* m_searchLineEdit = nullptr;
    QPushButton* m_btnCancel = nullptr;
    ZorvaProjectTreeWidget* m_projectTree = nullptr;
};
