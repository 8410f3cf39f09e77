// The project tree panel offscreen over the stand-in of the application API: the loads the
// device manager announces (by node-type bit), the stored path, clicks and double clicks on the
// rows, and the painting of a row (arrow, name, path colour, check mark, tooltip, column width).
#include "devicetree/projecttree_fixture.h"

#include <QFontMetrics>
#include <QHelpEvent>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QToolTip>

#include "support/eventually.h"

namespace {

using projecttreetest::api;
using projecttreetest::childIds;
using projecttreetest::idsWith;
using projecttreetest::kAskedBit;
using projecttreetest::kOtherBit;
using projecttreetest::kPathBit;
using projecttreetest::kRootBit;
using projecttreetest::manager;

const QColor kBlue(0x17, 0x85, 0xE6);

class ProjectTreeWidgetTest : public projecttreetest::ProjectTreeTest {
protected:
    void TearDown() override {
        panel.reset();
        ProjectTreeTest::TearDown();
    }
    void makePanel() {
        panel = std::make_unique<ZorvaProjectTreeWidget>();
        panel->resize(222, 463);
    }
    ZorvaProjectTreeModel* model() { return panel->treeModel(); }
    ZorvaProjectTreeView* view() { return panel->treeView(); }
    ZorvaProjectTreeDelegate* delegate() { return panel->treeDelegate(); }
    QModelIndex item(const QString& id) { return model()->findProjectIndex(id); }
    static void load(const QString& id, int bits) {
        emit manager()->signalLoadProject(id, 0, bits, 0);
    }
    // Shows the panel and paints its tree once, so that the delegate holds every visible row's
    // rectangles.
    QImage showAndPaint() {
        panel->show();
        QApplication::processEvents();
        return testenv::grabWidget(view()->viewport());
    }
    // Root "a" (children "a1" > "a11", and "a2"), root "b" without children.
    void buildTwoRoots() {
        ZorvaProject* a = tree.root("a", 1, "Alpha");
        ZorvaProject* a1 = tree.add("a1", a, 1, true, true, "Alpha one");
        tree.add("a11", a1, 1, false, true, "Alpha one one");
        tree.add("a2", a, 2, false, true, "Alpha two");
        tree.root("b", 2, "Bravo", false);
    }

    std::unique_ptr<ZorvaProjectTreeWidget> panel;
};

TEST_F(ProjectTreeWidgetTest, FormAndStartState) {
    // Two pages of one view each, both views set up alike; nothing is loaded at the start.
    makePanel();
    EXPECT_EQ(panel->objectName(), QStringLiteral("ZorvaProjectTreeWidget"));
    EXPECT_EQ(panel->currentPage(), 0);
    for (ZorvaProjectTreeView* v : {panel->treeView(), panel->searchView()}) {
        EXPECT_EQ(v->indentation(), 0);
        EXPECT_TRUE(v->isHeaderHidden());
        EXPECT_FALSE(v->rootIsDecorated());
        EXPECT_FALSE(v->expandsOnDoubleClick());
        EXPECT_EQ(v->editTriggers(), QAbstractItemView::NoEditTriggers);
    }
    EXPECT_EQ(panel->treeView()->objectName(), QStringLiteral("projectTreeView"));
    EXPECT_EQ(panel->searchView()->objectName(), QStringLiteral("searchResultTreeView"));
    EXPECT_FALSE(panel->treeDelegate()->searchMode());
    EXPECT_TRUE(panel->searchDelegate()->searchMode());
    EXPECT_TRUE(api().callsOf("ZorvaAppLoadProjects").empty());
    EXPECT_EQ(model()->rowCount(), 0);
}

TEST_F(ProjectTreeWidgetTest, StoredPathIsCutAndAnEmptyOneSelectsNothing) {
    // A stored path is read into 128 bytes (127 characters kept); an empty one selects nothing
    // until the first full reload selects the first root.
    std::string longPath;
    for (int i = 0; longPath.size() < 200; ++i) {
        longPath += (i == 0 ? "" : ",") + std::string("proj") + std::to_string(1000 + i);
    }
    storePath(longPath);
    makePanel();
    const QString cut = QString::fromStdString(longPath.substr(0, 127));
    EXPECT_EQ(model()->currentPath().join(','), cut);
    EXPECT_EQ(panel->getSelectedProjectID(), cut.split(',').last());
    ASSERT_FALSE(api().callsOf("ZorvaAppGetCurrentProjectPath").empty());
    EXPECT_EQ(api().callsOf("ZorvaAppGetCurrentProjectPath").back().arguments,
              std::vector<std::string>{"128"});

    storePath("");
    panel->loadCurrentProjectPath();
    EXPECT_TRUE(model()->currentPath().isEmpty());
    EXPECT_EQ(panel->getSelectedProjectID(), QString());
    buildTwoRoots();
    load("root", kRootBit);
    EXPECT_EQ(panel->getSelectedProjectID(), QStringLiteral("a"));
    EXPECT_EQ(idsWith(*model(), kProjectTreeSelected), QStringList({"a"}));
    EXPECT_EQ(panel->getSelectedProjectPath(), QStringLiteral("a"));
}

TEST_F(ProjectTreeWidgetTest, FullReloadReopensEachRememberedNodeOnce) {
    // Bit 1 rebuilds the roots and keeps the stored selection; the nodes that were open open
    // again once their children are back, once.
    buildTwoRoots();
    storePath("b");
    makePanel();
    load("root", kRootBit);
    EXPECT_EQ(childIds(*model()), QStringList({"a", "b"}));
    EXPECT_FALSE(item("a1").isValid());
    EXPECT_EQ(panel->getSelectedProjectID(), QStringLiteral("b"));
    EXPECT_EQ(idsWith(*model(), kProjectTreeSelected), QStringList({"b"}));
    load("a", kOtherBit);
    EXPECT_EQ(childIds(*model(), item("a")), QStringList({"a1", "a2"}));
    EXPECT_EQ(childIds(*model(), item("a1")), QStringList({"a11"}));
    view()->expand(item("a"));
    view()->expand(item("a1"));

    load("root", kRootBit);
    EXPECT_EQ(panel->expandedIds(), QStringList({"a", "a1"}));
    EXPECT_FALSE(item("a1").isValid());
    load("a", kOtherBit);
    EXPECT_TRUE(view()->isExpanded(item("a")));
    EXPECT_TRUE(view()->isExpanded(item("a1")));
    EXPECT_TRUE(panel->expandedIds().isEmpty());
    // Once: a later update of the same node leaves it as the user left it.
    view()->collapse(item("a"));
    load("a", kOtherBit);
    EXPECT_FALSE(view()->isExpanded(item("a")));
}

TEST_F(ProjectTreeWidgetTest, AskedChildrenOpenTheNodeAndStopTheSpinner) {
    // Bit 2: the children are added, the node toggles open (and closed on a second one), the
    // spinner stops.
    buildTwoRoots();
    makePanel();
    load("root", kRootBit);
    model()->setData(item("a"), true, kProjectTreeLoading);
    load("a", kAskedBit);
    EXPECT_EQ(childIds(*model(), item("a")), QStringList({"a1", "a2"}));
    EXPECT_TRUE(view()->isExpanded(item("a")));
    EXPECT_FALSE(item("a").data(kProjectTreeLoading).toBool());
    load("a", kAskedBit);
    EXPECT_FALSE(view()->isExpanded(item("a")));
}

TEST_F(ProjectTreeWidgetTest, PathAndOtherBitsMarkOrOnlyUpdate) {
    // Bit 4 marks the loaded project and, when it is the parent of the selected one, that one;
    // bit 8 only adds children; a message with no bit, or no cache, changes nothing.
    buildTwoRoots();
    storePath("a,a1");
    makePanel();
    load("root", kRootBit);
    load("a", kPathBit);
    EXPECT_EQ(childIds(*model(), item("a")), QStringList({"a1", "a2"}));
    for (const char* id : {"a", "a1"}) {
        model()->setData(item(id), false, kProjectTreeOnPath);
        model()->setData(item(id), false, kProjectTreeSelected);
    }
    // Bit 8 refills the project's own roles (its id is on the stored path) and nothing more.
    load("a", kOtherBit);
    EXPECT_EQ(idsWith(*model(), kProjectTreeOnPath), QStringList({"a"}));
    EXPECT_TRUE(idsWith(*model(), kProjectTreeSelected).isEmpty());
    load("a", kPathBit);
    EXPECT_EQ(idsWith(*model(), kProjectTreeOnPath), QStringList({"a", "a1"}));
    EXPECT_EQ(idsWith(*model(), kProjectTreeSelected), QStringList({"a1"}));

    const QStringList before = childIds(*model());
    tree.root("c", 3, "Charlie", false);
    load("root", 0);
    load("root", 0x10);
    EXPECT_EQ(childIds(*model()), before);
    api().coreObjects().projectList = nullptr;
    load("root", kRootBit);
    emit manager()->signalLoadProjectStop(true);
    EXPECT_EQ(childIds(*model()), before);
    EXPECT_EQ(panel->getSelectedProjectID(), QStringLiteral("a1"));
}

TEST_F(ProjectTreeWidgetTest, ChildrenOfAnArrowLoadStayClosed) {
    // An arrow click on a project without loaded children spins and asks the manager; the
    // result through signalSetSpecialProject adds the children, stops the spinner and leaves
    // the node closed; the next click only toggles.
    ZorvaProject* a = tree.root("a", 1, "Alpha", true, false);
    tree.add("a1", a, 1, false, true, "Alpha one");
    makePanel();
    load("root", kRootBit);
    showAndPaint();
    const QRect arrow = delegate()->arrowRect(item("a"));
    ASSERT_FALSE(arrow.isNull());
    QTest::mouseClick(view()->viewport(), Qt::LeftButton, {}, arrow.center());
    EXPECT_TRUE(item("a").data(kProjectTreeLoading).toBool());
    const auto asked = api().callsOf("ZorvaAppLoadUserSpecifiedProjects");
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].arguments.at(0), "a");
    EXPECT_FALSE(view()->isExpanded(item("a")));

    a->HasLoaded = 1;
    emit manager()->signalSetSpecialProject(QStringLiteral("a"), 0, kAskedBit, 0);
    EXPECT_FALSE(item("a").data(kProjectTreeLoading).toBool());
    EXPECT_EQ(childIds(*model(), item("a")), QStringList({"a1"}));
    EXPECT_FALSE(view()->isExpanded(item("a")));
    QApplication::processEvents();
    QTest::mouseClick(view()->viewport(), Qt::LeftButton, {},
                      delegate()->arrowRect(item("a")).center());
    EXPECT_TRUE(view()->isExpanded(item("a")));
    EXPECT_EQ(api().callsOf("ZorvaAppLoadUserSpecifiedProjects").size(), 1u);
}

TEST_F(ProjectTreeWidgetTest, FailedChildrenLoadStopsTheSpinnerAndTheArrowAsksAgain) {
    // The arrow of a project whose children are not loaded, through the program's device
    // manager: a submit the core refuses (-4) stops the spinner at once, an answer of -2 when it
    // comes; the row stays closed and unloaded, and the next click asks again. Two rows asked
    // one after the other each stop on their own answer.
    struct Row {
        const char* name;
        int submitted;
    };
    const Row rows[] = {{"refused -4", -4}, {"answered -2", 0}};
    tree.root("a", 1, "Alpha", true, false);
    tree.root("b", 2, "Bravo", true, false);
    makePanel();
    load("root", kRootBit);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        api().clearCalls();
        if (row.submitted != 0) {
            api().scriptSubmit("ZorvaAppLoadUserSpecifiedProjects", row.submitted, 0x01DD0001u);
        }
        panel->slotClickDrop(item("a"));
        ASSERT_EQ(api().callsOf("ZorvaAppLoadUserSpecifiedProjects").size(), 1u);
        if (row.submitted == 0) {
            EXPECT_TRUE(item("a").data(kProjectTreeLoading).toBool());
            ASSERT_EQ(api().postResult(api().lastRequestId(), -2, 41, -1), 0);
        }
        ASSERT_TRUE(testenv::eventually([&] {
            QApplication::processEvents();
            return !item("a").data(kProjectTreeLoading).toBool();
        })) << "the spinner of a still runs after its failed load";
        EXPECT_FALSE(view()->isExpanded(item("a")));
        EXPECT_FALSE(item("a").data(kProjectTreeLoaded).toBool());
        panel->slotClickDrop(item("a"));
        EXPECT_EQ(api().callsOf("ZorvaAppLoadUserSpecifiedProjects").size(), 2u);
        EXPECT_TRUE(item("a").data(kProjectTreeLoading).toBool());
        model()->setData(item("a"), false, kProjectTreeLoading);
    }

    // a, then b, before either answered: each answer ends its own row.
    panel->slotClickDrop(item("a"));
    const uint32_t first = api().lastRequestId();
    panel->slotClickDrop(item("b"));
    const uint32_t second = api().lastRequestId();
    ASSERT_NE(first, second);
    ASSERT_EQ(api().postResult(first, -2, 41, -1), 0);
    ASSERT_EQ(api().postResult(second, -2, 41, -1), 0);
    ASSERT_TRUE(testenv::eventually([&] {
        QApplication::processEvents();
        return !item("a").data(kProjectTreeLoading).toBool() &&
               !item("b").data(kProjectTreeLoading).toBool();
    })) << "a spins: "
        << item("a").data(kProjectTreeLoading).toBool()
        << ", b spins: " << item("b").data(kProjectTreeLoading).toBool();
}

TEST_F(ProjectTreeWidgetTest, LoadEndAfterTheSelectedProjectWentSelectsTheFirstRoot) {
    // The stored project is no longer in the cache: the end of the load selects the first root
    // and refills the search result with the current keyword.
    buildTwoRoots();
    storePath("gone");
    makePanel();
    load("root", kRootBit);
    EXPECT_EQ(panel->getSelectedProjectID(), QStringLiteral("gone"));
    panel->setCurrentPage(1, QStringLiteral("Bra"));
    tree.root("c", 3, "Brave new", false);
    load("root", kRootBit);
    emit manager()->signalLoadProjectStop(true);
    EXPECT_EQ(panel->getSelectedProjectID(), QStringLiteral("a"));
    EXPECT_EQ(idsWith(*model(), kProjectTreeSelected), QStringList({"a"}));
    EXPECT_EQ(childIds(*panel->searchModel()), QStringList({"b", "c"}));
    // A selected project that is still there stays selected.
    panel->selectProjectIndex(item("b"));
    emit manager()->signalLoadProjectStop(true);
    EXPECT_EQ(panel->getSelectedProjectID(), QStringLiteral("b"));
}

TEST_F(ProjectTreeWidgetTest, DoubleClickGivesTwoClicksAndOneDoubleClick) {
    // The events of a double click: press, release, press, double click, release.
    buildTwoRoots();
    makePanel();
    load("root", kRootBit);
    showAndPaint();
    QStringList order;
    QObject::connect(panel.get(), &ZorvaProjectTreeWidget::signalProjectClicked,
                     [&](QString id, QString name, QString path) {
                         order << QStringLiteral("click %1 %2 %3").arg(id, name, path);
                     });
    QObject::connect(panel.get(), &ZorvaProjectTreeWidget::signalMouseButtonDblClick,
                     [&] { order << QStringLiteral("double"); });
    const QPoint at = delegate()->textRect(item("b")).center();
    QWidget* viewport = view()->viewport();
    QTest::mousePress(viewport, Qt::LeftButton, {}, at);
    QTest::mouseRelease(viewport, Qt::LeftButton, {}, at);
    QTest::mousePress(viewport, Qt::LeftButton, {}, at);
    QTest::mouseDClick(viewport, Qt::LeftButton, {}, at);
    QTest::mouseRelease(viewport, Qt::LeftButton, {}, at);
    EXPECT_EQ(order, QStringList({"click b Bravo b", "double", "click b Bravo b"}));
    EXPECT_EQ(panel->getSelectedProjectID(), QStringLiteral("b"));
    // A right button does nothing.
    order.clear();
    QTest::mouseClick(viewport, Qt::RightButton, {}, delegate()->textRect(item("a")).center());
    EXPECT_TRUE(order.isEmpty());
}

TEST_F(ProjectTreeWidgetTest, ShortNamesAreNotCut) {
    // The switcher's projects arrive while it is hidden or after it is laid out: either way the
    // column spans the view and a short name is drawn whole, its last letters included.
    tree.root("h", 1, "Harbour Depot");
    for (const bool loadFirst : {true, false}) {
        SCOPED_TRACE(loadFirst ? "loaded before the first show" : "loaded once shown");
        makePanel();
        if (loadFirst) {
            load("root", kRootBit);
        } else {
            showAndPaint();
            load("root", kRootBit);
        }
        const QImage image = showAndPaint();
        testenv::saveShot(image, loadFirst ? "loaded-hidden" : "loaded-shown");
        const QModelIndex index = item("h");
        ASSERT_TRUE(index.isValid());
        const QRect text = delegate()->textRect(index);
        const QRect row = view()->visualRect(index);
        EXPECT_GE(view()->columnWidth(0), view()->viewport()->width());
        EXPECT_LE(text.right(), row.right()) << "the name ends past its row and is cut";
        // Ink in the name's last letter.
        const QRect end(text.right() - 5, text.top(), 6, text.height());
        EXPECT_GT(testenv::colorShare(image, end, kBlue, 60) +
                      testenv::colorShare(image, end, QColor(0x33, 0x33, 0x33), 60),
                  0.02);
        panel.reset();
    }
}

TEST_F(ProjectTreeWidgetTest, RowPainting) {
    // Arrow at 12 x (level - 1) + 8, name at + 24 and + 3, the path in blue, the check mark at
    // the view's width - 25, the other rows grey.
    buildTwoRoots();
    storePath("a,a1");
    makePanel();
    load("root", kRootBit);
    load("a", kOtherBit);
    view()->expandAll();
    const QImage image = showAndPaint();
    testenv::saveShot(image, "tree");
    for (const char* id : {"a", "a1", "a11"}) {
        SCOPED_TRACE(id);
        const QModelIndex index = item(id);
        const QRect row = view()->visualRect(index);
        const int level = index.data(kProjectTreeLevel).toInt();
        const int left = row.left() + 12 * (level - 1);
        const QRect text = delegate()->textRect(index);
        EXPECT_EQ(text.topLeft(), QPoint(left + 24, row.top() + 3));
        EXPECT_EQ(text.height(), 20);
        const QRect arrow = delegate()->arrowRect(index);
        if (index.data(kProjectTreeHasChildren).toBool()) {
            EXPECT_EQ(arrow, QRect(left + 8, row.top() + 6, 16, 16));
        } else {
            EXPECT_TRUE(arrow.isNull());
        }
    }
    // Blue names on the path, grey elsewhere.
    for (const char* id : {"a", "a1"}) {
        EXPECT_GT(testenv::colorShare(image, delegate()->textRect(item(id)), kBlue, 40), 0.02)
            << id;
    }
    for (const char* id : {"a11", "a2", "b"}) {
        EXPECT_EQ(testenv::colorShare(image, delegate()->textRect(item(id)), kBlue, 40), 0.0) << id;
    }
    // The check mark of the selected row only.
    const QRect a1Row = view()->visualRect(item("a1"));
    const QRect mark(view()->width() - 25, a1Row.top() + 6, 16, 16);
    EXPECT_GT(testenv::colorShare(image, mark, kBlue, 60), 0.05);
    const QRect bRow = view()->visualRect(item("b"));
    EXPECT_EQ(testenv::colorShare(image, QRect(mark.left(), bRow.top() + 6, 16, 16), kBlue, 60),
              0.0);

    // A removed row takes its rectangles along.
    EXPECT_GT(delegate()->rectCount(), 0);
    model()->removeRow(item("b").row());
    EXPECT_EQ(delegate()->rectCount(), 0);
}

TEST_F(ProjectTreeWidgetTest, SearchViewHighlightsTheKeywordInItsOwnCase) {
    // "ab" lists "Cab" and "ABC"; only "Cab" shows blue letters.
    ZorvaProject* s = tree.root("s", 1, "Site");
    tree.add("cab", s, 1, false, true, "Cab");
    ZorvaProject* o = tree.root("o", 2, "Other");
    tree.add("abc", o, 1, false, true, "ABC");
    makePanel();
    load("root", kRootBit);
    load("s", kOtherBit);
    load("o", kOtherBit);
    panel->setCurrentPage(1, QStringLiteral("ab"));
    EXPECT_EQ(panel->currentPage(), 1);
    panel->show();
    QApplication::processEvents();
    const QImage image = testenv::grabWidget(panel->searchView()->viewport());
    testenv::saveShot(image, "search");
    ZorvaProjectTreeModel* search = panel->searchModel();
    ZorvaProjectTreeDelegate* painter = panel->searchDelegate();
    const QRect cab = painter->textRect(search->findProjectIndex("cab"));
    const QRect abc = painter->textRect(search->findProjectIndex("abc"));
    ASSERT_FALSE(cab.isNull());
    ASSERT_FALSE(abc.isNull());
    EXPECT_GT(testenv::colorShare(image, cab, kBlue, 40), 0.02);
    // The blue letters are the last two of "Cab".
    QFont font(QStringLiteral("Microsoft YaHei"));
    font.setPixelSize(13);
    const int cWidth = QFontMetrics(font).horizontalAdvance(QStringLiteral("C"));
    EXPECT_EQ(testenv::colorShare(image, QRect(cab.left(), cab.top(), cWidth - 1, cab.height()),
                                  kBlue, 40),
              0.0);
    EXPECT_EQ(testenv::colorShare(image, abc, kBlue, 40), 0.0);
    EXPECT_EQ(
        testenv::colorShare(image, painter->textRect(search->findProjectIndex("s")), kBlue, 40),
        0.0);
    panel->setCurrentPage(0, QString());
    EXPECT_EQ(panel->currentPage(), 0);
}

TEST_F(ProjectTreeWidgetTest, TooltipShowsTheEscapedName) {
    // Over the name: the full name, HTML-escaped; elsewhere on the row: no tooltip.
    tree.root("t", 1, "<b>R&D</b> site", false);
    makePanel();
    load("root", kRootBit);
    showAndPaint();
    const QModelIndex index = item("t");
    const QPoint at = delegate()->textRect(index).center();
    QHelpEvent over(QEvent::ToolTip, at, view()->viewport()->mapToGlobal(at));
    QApplication::sendEvent(view()->viewport(), &over);
    EXPECT_TRUE(QTest::qWaitFor([] { return QToolTip::isVisible(); }));
    EXPECT_EQ(QToolTip::text(),
              QStringLiteral("<p style='white-space:pre'>&lt;b&gt;R&amp;D&lt;/b&gt; site"));
    const QPoint off(view()->viewport()->width() - 3, at.y());
    QHelpEvent away(QEvent::ToolTip, off, view()->viewport()->mapToGlobal(off));
    QApplication::sendEvent(view()->viewport(), &away);
    EXPECT_TRUE(QTest::qWaitFor([] { return !QToolTip::isVisible(); }));
}

TEST_F(ProjectTreeWidgetTest, LongNameWidensTheColumn) {
    // The column is the view's width until a name needs more: its width + 12 x level + 45.
    const std::string longName(60, 'W');
    ZorvaProject* r = tree.root("r", 1, "Root");
    tree.add("long", r, 1, false, true, longName);
    makePanel();
    load("root", kRootBit);
    showAndPaint();
    view()->fitColumnWidth();
    EXPECT_EQ(view()->columnWidth(0), view()->width());
    load("r", kOtherBit);
    view()->expandAllAndFit();
    QFont font(QStringLiteral("Microsoft YaHei"));
    font.setPixelSize(13);
    const int expected =
        QFontMetrics(font).horizontalAdvance(QString::fromStdString(longName)) + 12 * 2 + 45;
    ASSERT_GT(expected, view()->width());
    EXPECT_EQ(view()->columnWidth(0), expected);
    view()->setExpandedAndFit(item("r"), false);
    EXPECT_EQ(view()->columnWidth(0), view()->width());
}

}  // namespace
