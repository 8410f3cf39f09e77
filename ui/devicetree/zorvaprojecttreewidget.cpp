// The core's headers come before Qt's: Qt's "slots" macro would rename a field of them.
#include "core/app/zorvaapp.h"
#include "core/store/zorvaproject.h"
#include "ui/devicetree/zorvaprojectlistcachelock.h"

#include "ui/devicetree/zorvaprojecttreewidget.h"

#include <QGridLayout>
#include <QHeaderView>
#include <QStackedWidget>
#include <QStandardItem>
#include <QVBoxLayout>
#include <functional>

#include "ui/app/zorvaappglobals.h"
#include "ui/devicetree/zorvadevicemanager.h"
#include "ui/devicetree/zorvaprojecttreedelegate.h"
#include "ui/devicetree/zorvaprojecttreemodel.h"
#include "ui/devicetree/zorvaprojecttreeview.h"

namespace {

// The node-type bits of a project-list load's messages.
constexpr int kRootProjects = 0x1;
// All three of these add the node's missing children. The first also toggles the row and stops its
// spinner, the second renews the path marks, and the last does nothing more.
constexpr int kAskedChildren = 0x2;
constexpr int kPathChildren = 0x4;
constexpr int kOtherChildren = 0x8;
// The load tasks' code for a load that ended with some nodes failed: a good answer.
constexpr int kLoadPartlyFailed = -11;

// The branch images are switched off because the tree's own arrows are not used: arrow clicks
// arrive through the delegate's signalClickDrop.
const char* const kStackStyle =
    "QTreeView{font-size:13px;color:#333333;border:none;background:#FFFFFF;}"
    "QTreeView::item{height:32px;color:#333333;}"
    "QTreeView::branch{image:none;border-image:none;}"
    "QScrollBar:vertical{width:9px;background:#FFFFFF;margin:0px;}"
    "QScrollBar::handle:vertical{background:#CCCCCC;border-radius:4px;min-height:20px;}"
    "QScrollBar::add-line:vertical,QScrollBar::sub-line:vertical{height:0px;}"
    "QScrollBar::add-page:vertical,QScrollBar::sub-page:vertical{background:none;}"
    "QScrollBar:horizontal{height:9px;background:#FFFFFF;margin:0px;}"
    "QScrollBar::handle:horizontal{background:#CCCCCC;border-radius:4px;min-width:20px;}"
    "QScrollBar::add-line:horizontal,QScrollBar::sub-line:horizontal{width:0px;}"
    "QScrollBar::add-page:horizontal,QScrollBar::sub-page:horizontal{background:none;}";

ZorvaAppContext* context() {
    return ZorvaAppGlobals::instance()->appContext();
}

}  // namespace

// The order matters: setupForm creates the stack and the views, the models and delegates are then
// attached to them, and the manager's signals come last because their slots use both models.
ZorvaProjectTreeWidget::ZorvaProjectTreeWidget(QWidget* parent) : KXBaseWidget(parent) {
    setupForm();
    m_stack->setCurrentIndex(0);

    m_treeDelegate = new ZorvaProjectTreeDelegate(m_treeView);
    // setModel does not take ownership, so the view is passed as the parent and deletes the model
    // with itself.
    m_treeModel = new ZorvaProjectTreeModel(m_treeView);
    m_treeView->setItemDelegate(m_treeDelegate);
    m_treeView->setModel(m_treeModel);
    connect(m_treeModel, &ZorvaProjectTreeModel::signalExpandItem, this,
            &ZorvaProjectTreeWidget::slotExpandItem);
    connect(m_treeDelegate, &ZorvaProjectTreeDelegate::signalClickDrop, this,
            &ZorvaProjectTreeWidget::slotClickDrop);
    connect(m_treeDelegate, &ZorvaProjectTreeDelegate::signalClickProjectItem, this,
            &ZorvaProjectTreeWidget::slotClickProjectItem);
    connect(m_treeDelegate, &ZorvaProjectTreeDelegate::signalMouseButtonDblClick, this,
            &ZorvaProjectTreeWidget::slotMouseButtonDblClick);

    // Needs m_treeModel, which receives the path, and must run before projects arrive, because new
    // items take their marks from the current path.
    loadCurrentProjectPath();

    m_searchDelegate = new ZorvaProjectTreeDelegate(m_searchView);
    m_searchDelegate->setSearchMode(true);
    m_searchModel = new ZorvaProjectTreeModel(m_searchView);
    m_searchView->setItemDelegate(m_searchDelegate);
    m_searchView->setModel(m_searchModel);
    // Only the arrow has a slot of its own for the search tree, one that does not request a load.
    // Clicks and double clicks on a row share the main tree's slots, which therefore receive
    // indexes of either model.
    connect(m_searchDelegate, &ZorvaProjectTreeDelegate::signalClickDrop, this,
            &ZorvaProjectTreeWidget::slotClickSearchDrop);
    connect(m_searchDelegate, &ZorvaProjectTreeDelegate::signalClickProjectItem, this,
            &ZorvaProjectTreeWidget::slotClickProjectItem);
    connect(m_searchDelegate, &ZorvaProjectTreeDelegate::signalMouseButtonDblClick, this,
            &ZorvaProjectTreeWidget::slotMouseButtonDblClick);

    ZorvaDeviceManager* manager = ZorvaAppGlobals::instance()->deviceManager();
    connect(manager, &ZorvaDeviceManager::signalLoadProjectStop, this,
            &ZorvaProjectTreeWidget::slotLoadProjectStop);
    connect(manager, &ZorvaDeviceManager::signalLoadProject, this,
            &ZorvaProjectTreeWidget::slotLoadProjectlist);
    connect(manager, &ZorvaDeviceManager::signalSetSpecialProject, this,
            &ZorvaProjectTreeWidget::slotSetSpecifiedProject);
}

ZorvaProjectTreeWidget::~ZorvaProjectTreeWidget() = default;

ZorvaProjectTreeView* ZorvaProjectTreeWidget::makeView(const char* objectName) {
    // Created without a parent: the page's layout adopts the view when setupForm adds it.
    auto* view = new ZorvaProjectTreeView();
    view->setObjectName(QLatin1String(objectName));
    view->setFrameShape(QFrame::NoFrame);
    view->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    view->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    view->setSizeAdjustPolicy(QAbstractScrollArea::AdjustToContents);
    view->setContextMenuPolicy(Qt::CustomContextMenu);
    view->setEditTriggers(QAbstractItemView::NoEditTriggers);
    view->setDropIndicatorShown(false);
    view->setSelectionBehavior(QAbstractItemView::SelectItems);
    view->setAutoExpandDelay(-1);
    view->setIndentation(0);
    view->setRootIsDecorated(false);
    view->setHeaderHidden(true);
    // A double click picks the project through slotMouseButtonDblClick, so it must not toggle the
    // row as well.
    view->setExpandsOnDoubleClick(false);
    view->header()->setDefaultSectionSize(100);
    // The column is widened past the view for a long name, which the scroll bar then reaches.
    view->header()->setStretchLastSection(false);
    view->setMouseTracking(true);
    return view;
}

void ZorvaProjectTreeWidget::setupForm() {
    setObjectName(QStringLiteral("ZorvaProjectTreeWidget"));
    setWindowTitle(QStringLiteral("ZorvaProjectTreeWidget"));
    resize(222, 463);
    m_layout = new QGridLayout(this);
    m_layout->setObjectName(QStringLiteral("gridLayout"));
    m_layout->setSpacing(0);
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_stack = new QStackedWidget(this);
    m_stack->setObjectName(QStringLiteral("stackedWidget"));
    // Set on the stack, the style sheet cascades to the views of both pages.
    m_stack->setStyleSheet(QString::fromLatin1(kStackStyle));

    auto* originPage = new QWidget();
    originPage->setObjectName(QStringLiteral("originPage"));
    auto* originLayout = new QVBoxLayout(originPage);
    originLayout->setSpacing(0);
    originLayout->setContentsMargins(0, 0, 0, 0);
    m_treeView = makeView("projectTreeView");
    originLayout->addWidget(m_treeView);
    // The order of the addWidget calls gives the page numbers: the tree becomes index 0 and the
    // search result index 1, which setCurrentPage and currentPage rely on.
    m_stack->addWidget(originPage);

    auto* searchPage = new QWidget();
    searchPage->setObjectName(QStringLiteral("searchResultPage"));
    auto* searchLayout = new QVBoxLayout(searchPage);
    searchLayout->setSpacing(0);
    searchLayout->setContentsMargins(0, 0, 0, 0);
    m_searchView = makeView("searchResultTreeView");
    searchLayout->addWidget(m_searchView);
    m_stack->addWidget(searchPage);

    m_layout->addWidget(m_stack, 0, 0);
}

int ZorvaProjectTreeWidget::currentPage() const {
    return m_stack->currentIndex();
}

// Read from the main tree even while the search page is showing; selectProjectIndex keeps the
// marks of both models in step.
QString ZorvaProjectTreeWidget::getSelectedProjectPath() const {
    return m_treeModel->projectPath();
}

void ZorvaProjectTreeWidget::loadCurrentProjectPath() {
    char path[kStoredPathSize] = {};
    ZorvaAppGetCurrentProjectPath(context(), kStoredPathSize, path);
    // Guarantees a terminator at the last byte, so fromUtf8 reads at most 127 bytes whatever the
    // call wrote.
    path[kStoredPathSize - 1] = '\0';
    const QString text = QString::fromUtf8(path);
    // An empty value is an empty path, not a path of one empty id.
    const QStringList ids =
        text.isEmpty() ? QStringList()
                       : text.split(QLatin1Char(','), Qt::KeepEmptyParts, Qt::CaseSensitive);
    // The last id is the selected project: "a,b,c" gives the path a, b, c and the selection "c".
    // Empty parts are kept, so "a,,c" still has three entries. No item is marked here; the path
    // takes effect as items are added.
    m_treeModel->setCurrentPath(ids);
    m_selectedProjectId = ids.isEmpty() ? QString() : ids.last();
}

// The keyword is stored for either page, because slotLoadProjectStop refills the search model with
// it. For page 1 the result is built and expanded before the page is shown; for page 0 the search
// model is left as it was.
void ZorvaProjectTreeWidget::setCurrentPage(int page, QString keyword) {
    m_keyword = keyword;
    if (page == 1) {
        ZorvaProjectTreeModel::fillSearchModel(m_searchModel, m_treeModel, m_keyword);
        m_searchView->expandAllAndFit();
    }
    m_stack->setCurrentIndex(page);
}

// The index may belong to either model, so the project is carried over by its id and marked in
// both. No signal is emitted, so a selection made by selectFirstRoot is not announced to the host.
void ZorvaProjectTreeWidget::selectProjectIndex(const QModelIndex& index) {
    m_selectedProjectId = index.data(kProjectTreeId).toString();
    m_treeModel->markSelectedProject(m_selectedProjectId);
    m_searchModel->markSelectedProject(m_selectedProjectId);
}

// With an empty tree this does nothing and the former selection stays.
void ZorvaProjectTreeWidget::selectFirstRoot() {
    const QModelIndex first = m_treeModel->index(0, 0);
    if (first.isValid()) {
        selectProjectIndex(first);
    }
}

// Refills the search result from the finished tree, even if page 0 is showing, and then checks
// that the selected project still exists. The refill works on the two models, so the cache is
// locked only for the check.
void ZorvaProjectTreeWidget::slotLoadProjectStop() {
    ZorvaProjectTreeModel::fillSearchModel(m_searchModel, m_treeModel, m_keyword);
    m_searchView->expandAllAndFit();
    ZorvaProjectListCache* cache = ZorvaAppGetProjectListCache(context());
    ZorvaProjectListCacheLock lock(cache);
    if (!lock.locked()) {
        return;
    }
    const QByteArray selected = m_selectedProjectId.toUtf8();
    // Falls back to the first root only when the cache holds projects but not the selected one. An
    // empty cache leaves the selection alone, so a load that brought nothing does not lose it.
    if (cache->GetProjects()->count > 0 && cache->FindProject(selected.constData(), 0) == nullptr) {
        selectFirstRoot();
    }
}

// Brings the tree in line with the cache after a load, whatever the error code. The bits are
// tested in order and only the first match runs: 0x6 is handled as asked children (0x2), and its
// path bit (0x4) is ignored. The lock is held to the end because the model reads project records,
// including while signalExpandItem is handled.
void ZorvaProjectTreeWidget::slotLoadProjectlist(const QString& projectId, int errorCode,
                                                 int nodeType, long long param) {
    Q_UNUSED(errorCode);
    Q_UNUSED(param);
    ZorvaProjectListCache* cache = ZorvaAppGetProjectListCache(context());
    ZorvaProjectListCacheLock lock(cache);
    if (!lock.locked()) {
        return;
    }
    const QByteArray id = projectId.toUtf8();
    if ((nodeType & kRootProjects) != 0) {
        // A root load rebuilds the whole tree, which loses the expansion state. The ids of the
        // expanded rows are gathered first, and slotExpandItem reopens each one when its project
        // is updated.
        m_expandedIds.clear();
        // A std::function, so that the lambda can call itself by name. It descends into collapsed
        // rows too, so an expanded row below a collapsed parent is also remembered.
        std::function<void(const QModelIndex&)> remember = [&](const QModelIndex& parent) {
            for (int row = 0; row < m_treeModel->rowCount(parent); ++row) {
                const QModelIndex index = m_treeModel->index(row, 0, parent);
                if (m_treeView->isExpanded(index)) {
                    m_expandedIds << index.data(kProjectTreeId).toString();
                }
                remember(index);
            }
        };
        remember(QModelIndex());
        // Invalidates the indexes into the tree, which is why the rows are remembered by id and
        // before this call.
        m_treeModel->clear();
        KXArrayList<ZorvaProject>* projects = cache->GetProjects();
        m_treeModel->setProjects(projects);
        // Only an empty selection is filled here. One that is set but no longer exists is handled
        // in slotLoadProjectStop.
        if (m_selectedProjectId.isEmpty() && projects->count > 0) {
            selectFirstRoot();
        }
    } else if ((nodeType & kAskedChildren) != 0) {
        m_treeModel->updateProjectNode(cache->FindProject(id.constData(), 0));
        const QModelIndex index = m_treeModel->findProjectIndex(projectId);
        if (index.isValid()) {
            // Finishes the arrow click that slotClickDrop left waiting: a collapsed row opens now
            // that its children have been added.
            m_treeView->setExpandedAndFit(index, !m_treeView->isExpanded(index));
            m_treeModel->setData(index, false, kProjectTreeLoading);
        }
    } else if ((nodeType & kPathChildren) != 0) {
        m_treeModel->updateProjectNode(cache->FindProject(id.constData(), 0));
        const QModelIndex index = m_treeModel->findProjectIndex(projectId);
        if (index.isValid()) {
            m_treeModel->setData(index, true, kProjectTreeOnPath);
        }
        // The selected project is marked only when its direct parent is the node just loaded. With
        // the path a, b, c, loading a marks a as on the path; loading b marks b, and also c with
        // its check mark. A root has no valid parent and is skipped, since its missing parent id
        // would read as an empty string.
        const QModelIndex selected = m_treeModel->findProjectIndex(m_selectedProjectId);
        if (selected.isValid() && selected.parent().isValid() &&
            selected.parent().data(kProjectTreeId).toString() == projectId) {
            m_treeModel->setData(selected, true, kProjectTreeSelected);
            m_treeModel->setData(selected, true, kProjectTreeOnPath);
        }
    } else if ((nodeType & kOtherChildren) != 0) {
        m_treeModel->updateProjectNode(cache->FindProject(id.constData(), 0));
    }
}

void ZorvaProjectTreeWidget::slotSetSpecifiedProject(const QString& projectId, int errorCode,
                                                     int nodeType, long long param) {
    Q_UNUSED(nodeType);
    Q_UNUSED(param);
    const QModelIndex index = m_treeModel->findProjectIndex(projectId);
    // The spinner stops before the error check, so a failed load does not leave the row spinning.
    // This touches only the model and needs no lock.
    if (index.isValid()) {
        m_treeModel->setData(index, false, kProjectTreeLoading);
    }
    // A code of -11 passes and the children that did load are added; another negative code such as
    // -5 stops here.
    if (errorCode < 0 && errorCode != kLoadPartlyFailed) {
        // The panel shows no load error: the row is idle again, and its arrow asks once more.
        return;
    }
    ZorvaProjectListCache* cache = ZorvaAppGetProjectListCache(context());
    ZorvaProjectListCacheLock lock(cache);
    if (!lock.locked()) {
        return;
    }
    const QByteArray id = projectId.toUtf8();
    m_treeModel->updateProjectNode(cache->FindProject(id.constData(), 0));
}

// Called while updateProjectNode runs, to restore a row that was open before the last root load.
// The id is removed on use, so a later update of the same project does not reopen a row the user
// has since collapsed.
void ZorvaProjectTreeWidget::slotExpandItem(QModelIndex index) {
    const QString id = index.data(kProjectTreeId).toString();
    if (m_expandedIds.contains(id)) {
        m_expandedIds.removeAll(id);
        m_treeView->expand(index);
    }
}

// A loaded project is simply toggled. Otherwise the children are requested and the row is left as
// it is, until the asked-children branch of slotLoadProjectlist toggles it.
void ZorvaProjectTreeWidget::slotClickDrop(const QModelIndex& index) {
    if (index.data(kProjectTreeLoaded).toBool()) {
        m_treeView->setExpandedAndFit(index, !m_treeView->isExpanded(index));
        return;
    }
    // Set before the request, so that it cannot overwrite the reset that comes with the answer.
    m_treeModel->setData(index, true, kProjectTreeLoading);
    ZorvaAppGlobals::instance()->deviceManager()->loadProjectChildren(index);
}

// Rows whose children are not loaded ignore the click, as the search tree shows only what the main
// tree already holds.
void ZorvaProjectTreeWidget::slotClickSearchDrop(const QModelIndex& index) {
    if (index.data(kProjectTreeLoaded).toBool()) {
        m_searchView->setExpandedAndFit(index, !m_searchView->isExpanded(index));
    }
}

void ZorvaProjectTreeWidget::slotClickProjectItem(const QModelIndex& index) {
    const QString name = index.data(kProjectTreeName).toString();
    selectProjectIndex(index);
    // Must follow selectProjectIndex, which updates both the id and the marks that projectPath is
    // built from. The path comes from the main tree even for a click in the search result.
    emit signalProjectClicked(m_selectedProjectId, name, m_treeModel->projectPath());
}

void ZorvaProjectTreeWidget::slotMouseButtonDblClick(const QModelIndex& index) {
    // Selected before the signal, which carries no data: a host that reads the id and path in its
    // handler gets the new project.
    selectProjectIndex(index);
    emit signalMouseButtonDblClick();
}
