#pragma once

#include <QModelIndex>
#include <QString>
#include <QStringList>

#include "ui/kit/kxbasewidget.h"

class QGridLayout;
class QStackedWidget;
class ZorvaProjectTreeDelegate;
class ZorvaProjectTreeModel;
class ZorvaProjectTreeView;

// The project picker panel of the project switcher and the other project dialogs: the account's
// projects from the core's project cache as a tree (page 0) and the search result for a keyword
// (page 1). Children load when the user opens a project whose children are not loaded yet; the
// panel asks the device manager and follows its signals, and never writes the configuration:
// its host reads the selected id and path. GUI thread only.
class ZorvaProjectTreeWidget : public KXBaseWidget {
    Q_OBJECT

public:
    // The buffer the stored path is read into: a longer path is cut to one less.
    static constexpr int kStoredPathSize = 128;

    explicit ZorvaProjectTreeWidget(QWidget* parent = nullptr);
    ~ZorvaProjectTreeWidget() override;

    QString getSelectedProjectID() const { return m_selectedProjectId; }
    QString getSelectedProjectPath() const;
    // The current path and the selected id from "/currentProjectPath"; opens nothing.
    void loadCurrentProjectPath();
    // Page 0 the whole tree, page 1 the search result for the keyword.
    void setCurrentPage(int page, QString keyword);
    void selectProjectIndex(const QModelIndex& index);

    int currentPage() const;
    QString keyword() const { return m_keyword; }
    const QStringList& expandedIds() const { return m_expandedIds; }
    ZorvaProjectTreeView* treeView() const { return m_treeView; }
    ZorvaProjectTreeView* searchView() const { return m_searchView; }
    ZorvaProjectTreeModel* treeModel() const { return m_treeModel; }
    ZorvaProjectTreeModel* searchModel() const { return m_searchModel; }
    ZorvaProjectTreeDelegate* treeDelegate() const { return m_treeDelegate; }
    ZorvaProjectTreeDelegate* searchDelegate() const { return m_searchDelegate; }

signals:
    void signalProjectClicked(QString projectId, QString projectName, QString projectPath);
    void signalMouseButtonDblClick();

public slots:
    void slotLoadProjectStop();
    void slotLoadProjectlist(const QString& projectId, int errorCode, int nodeType,
                             long long param);
    void slotExpandItem(QModelIndex index);
    void slotSetSpecifiedProject(const QString& projectId, int errorCode, int nodeType,
                                 long long param);
    void slotClickDrop(const QModelIndex& index);
    void slotClickSearchDrop(const QModelIndex& index);
    void slotClickProjectItem(const QModelIndex& index);
    void slotMouseButtonDblClick(const QModelIndex& index);

private:
    void setupForm();
    ZorvaProjectTreeView* makeView(const char* objectName);
    void selectFirstRoot();

    QString m_selectedProjectId;
    QStringList m_expandedIds;
    QString m_keyword;
    QGridLayout* m_layout = nullptr;
    QStackedWidget* m_stack = nullptr;
    ZorvaProjectTreeView* m_treeView = nullptr;
    ZorvaProjectTreeView* m_searchView = nullptr;
    ZorvaProjectTreeModel* m_treeModel = nullptr;
    ZorvaProjectTreeModel* m_searchModel = nullptr;
    ZorvaProjectTreeDelegate* m_treeDelegate = nullptr;
    ZorvaProjectTreeDelegate* m_searchDelegate = nullptr;
};
