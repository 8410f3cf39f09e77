// The project switcher on an X server with a window manager, over the stand-in of the
// application API: what each showing, pick and hiding stores, the search keys typed with
// xdotool, the refresh question while playback windows hold devices, and a screenshot of each
// state (loading, the tree with a selected project, a search result, the refresh question).
#include "support/case_scope.h"
#include "devicetree/projecttree_fixture.h"
#include "core/store/zorvaappconfig.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include "tests/ui/xdotool_drive.h"
#include "ui/devicetree/switchprojectdialog.h"
#include "ui/kit/kxloadingbutton.h"
#include "ui/kit/kxtitlestyledialog.h"
#include "ui/videowall/zorvawindowcontroller.h"

namespace {

using projecttreetest::api;
using projecttreetest::idsWith;
using projecttreetest::kOtherBit;
using projecttreetest::kRootBit;
using projecttreetest::manager;

const QColor kBlue(0x17, 0x85, 0xE6);

// The calls that store the current project, in order, as "function(argument)".
std::vector<std::string> stores() {
    std::vector<std::string> out;
    for (const uitest::ApiCall& call : api().calls()) {
        if (call.function.rfind("ZorvaAppSetCurrentProject", 0) == 0) {
            out.push_back(call.function.substr(25) + "(" + call.arguments.at(0) + ")");
        }
    }
    return out;
}

size_t loads() {
    return api().callsOf("ZorvaAppLoadProjects").size();
}

class SwitchProjectDialogTest : public projecttreetest::ProjectTreeTest {
protected:
    void SetUp() override {
        ProjectTreeTest::SetUp();
        // Away from where an earlier case left the pointer, so that a move there is a real one.
        uidrive::xdotool({"mousemove", "1", "1"});
        // The stand-in's reset forgot the walls the application object registered.
        api().coreObjects().playbackWall = ZorvaAppGlobals::instance()->playbackController();
        ZorvaProject* a = tree.root("a", 1, "Alpha");
        ZorvaProject* a1 = tree.add("a1", a, 1, true, true, "Alpha one");
        tree.add("a11", a1, 1, false, true, "Cab yard");
        tree.add("a2", a, 2, false, true, "Alpha two");
        tree.root("b", 2, "Bravo", false);
        host = std::make_unique<QWidget>();
        host->resize(900, 700);
        host->move(40, 40);
        host->show();
    }
    void TearDown() override {
        if (ZorvaWindowController* wall = ZorvaAppGlobals::instance()->playbackController()) {
            wall->SetAppConfig(nullptr);
        }
        dialog.reset();
        host.reset();
        ProjectTreeTest::TearDown();
    }
    void storeCurrent(const std::string& id, const std::string& path) {
        api().coreObjects().projectIdStored = true;
        api().coreObjects().projectId = id;
        storePath(path);
    }
    void makeDialog() {
        dialog = std::make_unique<SwitchProjectDialog>(host.get());
        QObject::connect(dialog.get(), &SwitchProjectDialog::signalClickProject,
                         [this] { events << "click project"; });
    }
    void showDialog() {
        dialog->move(host->mapToGlobal(QPoint(100, 40)));
        dialog->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog.get()));
    }
    // The whole load the manager announces after a showing: roots, the path's children, end.
    void answerLoad() {
        emit manager()->signalLoadProject(QStringLiteral("root"), 0, kRootBit, 0);
        emit manager()->signalLoadProject(QStringLiteral("a"), 0, kOtherBit, 0);
        emit manager()->signalLoadProject(QStringLiteral("a1"), 0, kOtherBit, 0);
        emit manager()->signalLoadProjectStop(true);
        QApplication::processEvents();
    }
    ZorvaProjectTreeWidget* panel() { return dialog->projectTree(); }
    QModelIndex item(const QString& id) { return panel()->treeModel()->findProjectIndex(id); }
    QImage shot(const QString& tag, QWidget* window) {
        QApplication::processEvents();
        const QImage image = testenv::grabScreen().copy(
            QRect(window->mapToGlobal(QPoint(0, 0)), window->frameGeometry().size()));
        EXPECT_FALSE(testenv::saveShot(image, tag).isEmpty());
        return image;
    }
    // The centre of a row's name, on the screen.
    QPoint rowPoint(const QString& id) {
        ZorvaProjectTreeView* view = panel()->treeView();
        return view->viewport()->mapToGlobal(panel()->treeDelegate()->textRect(item(id)).center());
    }

    std::unique_ptr<QWidget> host;
    std::unique_ptr<SwitchProjectDialog> dialog;
    QStringList events;
};

TEST_F(SwitchProjectDialogTest, Form) {
    // The popup's names, size, flags and the start state of its buttons.
    makeDialog();
    EXPECT_EQ(dialog->objectName(), QStringLiteral("SwitchProjectDialog"));
    EXPECT_EQ(dialog->windowTitle(), QStringLiteral("SettingProjectSwitchDialog"));
    EXPECT_TRUE(dialog->windowFlags().testFlag(Qt::Tool));
    EXPECT_TRUE(dialog->windowFlags().testFlag(Qt::FramelessWindowHint));
    EXPECT_EQ(panel()->objectName(), QStringLiteral("projectTreeWidget"));
    EXPECT_EQ(dialog->refreshButton()->objectName(), QStringLiteral("btnRefresh"));
    EXPECT_EQ(dialog->refreshButton()->focusPolicy(), Qt::NoFocus);
    EXPECT_FALSE(dialog->searchButton()->isDefault());
    EXPECT_EQ(dialog->searchField()->placeholderText(), QStringLiteral("搜索"));
    EXPECT_TRUE(dialog->clearButton()->isHidden());
    EXPECT_FALSE(dialog->isVisible());
    EXPECT_EQ(loads(), 0u);
}

TEST_F(SwitchProjectDialogTest, EachShowingClearsTheSearchReloadsAndSelectsTheStoredPath) {
    // A showing empties the search, shows the whole tree, starts a load (spinning until it
    // ends) and selects the stored path; the next showing does it all again.
    storeCurrent("a1", "a,a1");
    makeDialog();
    dialog->searchField()->setText(QStringLiteral("Alpha"));
    EXPECT_EQ(panel()->currentPage(), 1);
    EXPECT_FALSE(dialog->clearButton()->isHidden());
    showDialog();
    EXPECT_EQ(dialog->searchField()->text(), QString());
    EXPECT_TRUE(dialog->clearButton()->isHidden());
    EXPECT_EQ(panel()->currentPage(), 0);
    EXPECT_EQ(loads(), 1u);
    EXPECT_TRUE(dialog->refreshButton()->isLoading());
    EXPECT_FALSE(dialog->refreshButton()->isEnabled());
    EXPECT_EQ(panel()->getSelectedProjectID(), QStringLiteral("a1"));
    QTest::qWait(400);
    shot("loading", dialog.get());

    answerLoad();
    EXPECT_FALSE(dialog->refreshButton()->isLoading());
    EXPECT_TRUE(dialog->refreshButton()->isEnabled());
    panel()->treeView()->expandAll();
    EXPECT_EQ(idsWith(*panel()->treeModel(), kProjectTreeOnPath), QStringList({"a", "a1"}));
    EXPECT_EQ(idsWith(*panel()->treeModel(), kProjectTreeSelected), QStringList({"a1"}));
    const QImage image = shot("tree-selected", dialog.get());
    const QPoint origin = dialog->mapToGlobal(QPoint(0, 0));
    ZorvaProjectTreeView* view = panel()->treeView();
    const QRect a1Text(
        view->viewport()->mapToGlobal(panel()->treeDelegate()->textRect(item("a1")).topLeft()) -
            origin,
        panel()->treeDelegate()->textRect(item("a1")).size());
    EXPECT_GT(testenv::colorShare(image, a1Text, kBlue, 40), 0.02);
    const QRect a1Row = view->visualRect(item("a1"));
    const QRect mark(
        view->viewport()->mapToGlobal(QPoint(view->width() - 25, a1Row.top() + 6)) - origin,
        QSize(16, 16));
    EXPECT_GT(testenv::colorShare(image, mark, kBlue, 60), 0.05);

    dialog->hide();
    dialog->searchField()->setText(QStringLiteral("Bra"));
    showDialog();
    EXPECT_EQ(dialog->searchField()->text(), QString());
    EXPECT_EQ(panel()->currentPage(), 0);
    EXPECT_EQ(loads(), 2u);
}

TEST_F(SwitchProjectDialogTest, APickStoresTheProjectTellsTheMainWindowAndHides) {
    // A click on a row stores id, name and path, emits signalClickProject and hides; hiding
    // after it changes nothing more. Picking the current project applies it again.
    storeCurrent("a1", "a,a1");
    makeDialog();
    showDialog();
    answerLoad();
    panel()->treeView()->expandAll();
    QApplication::processEvents();
    api().clearCalls();
    ASSERT_TRUE(
        uidrive::clickUntil([&] { return rowPoint("a2"); }, [&] { return !dialog->isVisible(); }));
    EXPECT_EQ(stores(), (std::vector<std::string>{"ID(a2)", "Name(Alpha two)", "Path(a,a2)"}));
    EXPECT_EQ(events, QStringList({"click project"}));
    EXPECT_EQ(api().coreObjects().projectId, "a2");

    // The current project picked again is applied again.
    showDialog();
    answerLoad();
    panel()->treeView()->expandAll();
    QApplication::processEvents();
    api().clearCalls();
    events.clear();
    QTest::mouseClick(panel()->treeView()->viewport(), Qt::LeftButton, {},
                      panel()->treeDelegate()->textRect(item("a2")).center());
    EXPECT_FALSE(dialog->isVisible());
    EXPECT_EQ(stores(), (std::vector<std::string>{"ID(a2)", "Name(Alpha two)", "Path(a,a2)"}));
    EXPECT_EQ(events, QStringList({"click project"}));

    // An empty path is not stored.
    api().clearCalls();
    dialog->slotProjectClicked(QStringLiteral("b"), QStringLiteral("Bravo"), QString());
    EXPECT_EQ(stores(), (std::vector<std::string>{"ID(b)", "Name(Bravo)"}));
}

TEST_F(SwitchProjectDialogTest, HidingAppliesAChangedSelectionWithTheCachesName) {
    // The stored project is gone: the load end selects the first root, and hiding (Escape)
    // stores it with the cache's name and the path, then tells the main window.
    storeCurrent("gone", "gone");
    makeDialog();
    showDialog();
    answerLoad();
    EXPECT_EQ(panel()->getSelectedProjectID(), QStringLiteral("a"));
    api().clearCalls();
    dialog->activateWindow();
    ASSERT_TRUE(uidrive::waitUntil([&] { return dialog->isActiveWindow(); }));
    uidrive::xdotool({"key", "Escape"});
    ASSERT_TRUE(uidrive::waitUntil([&] { return !dialog->isVisible(); }));
    EXPECT_EQ(stores(), (std::vector<std::string>{"ID(a)", "Name(Alpha)", "Path(a)"}));
    EXPECT_EQ(events, QStringList({"click project"}));

    // Without the project in the cache: the id and the path, no name.
    api().clearCalls();
    events.clear();
    showDialog();
    answerLoad();
    panel()->selectProjectIndex(item("b"));
    tree.cache.ForgetProject("b", 1);
    dialog->hide();
    EXPECT_EQ(stores(), (std::vector<std::string>{"ID(b)", "Path(b)"}));
    EXPECT_EQ(events, QStringList({"click project"}));
}

TEST_F(SwitchProjectDialogTest, HidingWithNothingSelectedAppliesNothing) {
    // Closed before the first load ended, with a stored id but no stored path: nothing is
    // stored and the main window is not told.
    api().coreObjects().projectIdStored = true;
    api().coreObjects().projectId = "a";
    makeDialog();
    showDialog();
    EXPECT_EQ(panel()->getSelectedProjectID(), QString());
    dialog->hide();
    EXPECT_TRUE(stores().empty());
    EXPECT_TRUE(events.isEmpty());
    EXPECT_EQ(api().coreObjects().projectId, "a");
}

TEST_F(SwitchProjectDialogTest, ReturnShowsTheTreeOrTheSearchResult) {
    // Typed with xdotool: text searches as it is typed; Return with text shows the result and
    // goes on to the dialog; Return in an empty field shows the whole tree and stops there.
    makeDialog();
    auto* probe = new QPushButton(QStringLiteral("probe"), dialog.get());
    probe->setDefault(true);
    probe->setFocusPolicy(Qt::NoFocus);
    probe->setGeometry(4, 440, 60, 24);
    int probeClicks = 0;
    QObject::connect(probe, &QPushButton::clicked, [&] { ++probeClicks; });
    showDialog();
    answerLoad();
    QLineEdit* field = dialog->searchField();
    ASSERT_TRUE(uidrive::clickUntil([&] { return field->mapToGlobal(field->rect().center()); },
                                    [&] { return field->hasFocus() && dialog->isActiveWindow(); }));
    uidrive::xdotool({"type", "--delay", "60", "ab"});
    ASSERT_TRUE(uidrive::waitUntil([&] { return field->text() == QStringLiteral("ab"); }));
    EXPECT_EQ(panel()->currentPage(), 1);
    EXPECT_FALSE(dialog->clearButton()->isHidden());
    QTest::qWait(200);
    const QImage image = shot("search", dialog.get());
    ZorvaProjectTreeModel* search = panel()->searchModel();
    EXPECT_TRUE(search->findProjectIndex("a11").isValid());
    EXPECT_FALSE(search->findProjectIndex("b").isValid());
    // "Cab yard" shows its "ab" in blue.
    ZorvaProjectTreeView* view = panel()->searchView();
    const QRect text = panel()->searchDelegate()->textRect(search->findProjectIndex("a11"));
    const QRect onShot(
        view->viewport()->mapToGlobal(text.topLeft()) - dialog->mapToGlobal(QPoint(0, 0)),
        text.size());
    EXPECT_GT(testenv::colorShare(image, onShot, kBlue, 40), 0.01);

    panel()->setCurrentPage(0, QString());
    uidrive::xdotool({"key", "Return"});
    ASSERT_TRUE(uidrive::waitUntil([&] { return panel()->currentPage() == 1; }));
    EXPECT_EQ(panel()->keyword(), QStringLiteral("ab"));
    ASSERT_TRUE(uidrive::waitUntil([&] { return probeClicks == 1; }));

    uidrive::xdotool({"key", "ctrl+a", "BackSpace"});
    ASSERT_TRUE(uidrive::waitUntil([&] { return field->text().isEmpty(); }));
    EXPECT_TRUE(dialog->clearButton()->isHidden());
    panel()->setCurrentPage(1, QStringLiteral("x"));
    uidrive::xdotool({"key", "Return"});
    ASSERT_TRUE(uidrive::waitUntil([&] { return panel()->currentPage() == 0; }));
    QTest::qWait(200);
    EXPECT_EQ(probeClicks, 1);
    EXPECT_TRUE(dialog->isVisible());
}

TEST_F(SwitchProjectDialogTest, ClearAndSearchButtons) {
    // The clear button empties the field and shows the tree; the search button searches the
    // field's text.
    makeDialog();
    showDialog();
    answerLoad();
    dialog->searchField()->setText(QStringLiteral("Bra"));
    panel()->setCurrentPage(0, QString());
    QTest::mouseClick(dialog->searchButton(), Qt::LeftButton);
    EXPECT_EQ(panel()->currentPage(), 1);
    EXPECT_EQ(panel()->keyword(), QStringLiteral("Bra"));
    QTest::mouseClick(dialog->clearButton(), Qt::LeftButton);
    EXPECT_EQ(dialog->searchField()->text(), QString());
    EXPECT_EQ(panel()->currentPage(), 0);
    EXPECT_TRUE(dialog->clearButton()->isHidden());
}

// Answers the next refresh question with OK or Cancel once it shows (after a screenshot).
class QuestionAnswerer {
public:
    QuestionAnswerer(bool ok, QString tag) : m_ok(ok), m_tag(std::move(tag)) { poll(); }
    bool asked() const { return m_asked && m_exposed; }
    QString text() const { return m_text; }

private:
    void poll() {
        QTimer::singleShot(50, testenv::caseScope(), [this] {
            auto* question = qobject_cast<KXTitleStyleDialog*>(QApplication::activeModalWidget());
            if (question == nullptr || !question->isVisible()) {
                poll();
                return;
            }
            m_asked = true;
            for (QLabel* label : question->findChildren<QLabel*>()) {
                m_text += label->text() + QLatin1Char('|');
            }
            // The window manager may still be placing and painting it.
            m_exposed = QTest::qWaitForWindowExposed(question) &&
                        uidrive::waitUntil([question] { return question->isActiveWindow(); });
            QTest::qWait(500);
            const QImage image = testenv::grabScreen().copy(
                QRect(question->mapToGlobal(QPoint(0, 0)), question->size()));
            testenv::saveShot(image, m_tag);
            if (m_ok) {
                question->slotButtonOKClick();
            } else {
                question->slotButtonCancelClick();
            }
        });
    }

    bool m_ok;
    QString m_tag;
    bool m_asked = false;
    bool m_exposed = false;
    QString m_text;
};

TEST_F(SwitchProjectDialogTest, RefreshAsksFirstWhilePlaybackWindowsHoldDevices) {
    // No device on the playback wall: reload at once. With one: Cancel leaves everything, OK
    // tells the main window first and then reloads.
    ZorvaWindowController* wall = ZorvaAppGlobals::instance()->playbackController();
    ASSERT_NE(wall, nullptr);
    auto config = std::make_unique<ZorvaAppConfig>();
    wall->SetAppConfig(config.get());
    makeDialog();
    showDialog();
    answerLoad();
    size_t before = loads();
    QTest::mouseClick(dialog->refreshButton(), Qt::LeftButton);
    EXPECT_EQ(loads(), before + 1);
    emit manager()->signalLoadProjectStop(true);

    std::snprintf(config->playback.Windows.Items[3].DeviceID,
                  sizeof(config->playback.Windows.Items[3].DeviceID), "%s", "cam-7");
    ASSERT_TRUE(wall->HasAnyWindowDevice());
    std::vector<size_t> loadsAtRefreshSignal;
    QObject::connect(dialog.get(), &SwitchProjectDialog::signalRefreshProject,
                     [&] { loadsAtRefreshSignal.push_back(loads()); });
    before = loads();
    {
        QuestionAnswerer cancel(false, QStringLiteral("refresh-question"));
        QTest::mouseClick(dialog->refreshButton(), Qt::LeftButton);
        EXPECT_TRUE(cancel.asked());
        EXPECT_TRUE(cancel.text().contains(QStringLiteral("刷新项目会停止回放，确定要刷新吗？")))
            << cancel.text().toStdString();
        EXPECT_TRUE(cancel.text().contains(QStringLiteral("提示")));
    }
    EXPECT_EQ(loads(), before);
    EXPECT_TRUE(loadsAtRefreshSignal.empty());
    {
        QuestionAnswerer ok(true, QStringLiteral("refresh-question-ok"));
        QTest::mouseClick(dialog->refreshButton(), Qt::LeftButton);
        EXPECT_TRUE(ok.asked());
    }
    EXPECT_EQ(loadsAtRefreshSignal, std::vector<size_t>{before});
    EXPECT_EQ(loads(), before + 1);
}

TEST_F(SwitchProjectDialogTest, ALoadStartedElsewhereSpinsTheRefreshButton) {
    // The main window's load spins and disables the button until it ends.
    makeDialog();
    showDialog();
    answerLoad();
    ASSERT_TRUE(dialog->refreshButton()->isEnabled());
    manager()->loadProjectList();
    EXPECT_TRUE(dialog->refreshButton()->isLoading());
    EXPECT_FALSE(dialog->refreshButton()->isEnabled());
    emit manager()->signalLoadProjectStop(false);
    EXPECT_FALSE(dialog->refreshButton()->isLoading());
    EXPECT_TRUE(dialog->refreshButton()->isEnabled());
}

}  // namespace
