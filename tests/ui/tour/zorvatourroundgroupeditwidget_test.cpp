// The tour-group editor offscreen over the stand-in and a seeded store: defaults, the interval,
// the step-by-step tree load and the arrow's node load, the 256-device cap, the moves, and the
// save into the store's list.
#include "tour/tourgroup_fixture.h"

#include <QComboBox>
#include <QFocusEvent>
#include <QSignalSpy>
#include <QSlider>
#include <QTest>
#include <QValidator>
#include <cstring>
#include <initializer_list>

#include "support/eventually.h"
#include "support/log_capture.h"

namespace {

using tourtest::EditorTest;
using tourtest::kNodeUpdated;
using tourtest::kOneNode;
using tourtest::kProjectNode;
using tourtest::kRegionNode;
using tourtest::kWholeTree;
using tourtest::seedGroup;
using uitest::AppApiDouble;

// Tests drive the editor from beginEdit(mode, id), where mode 0 with id -1 starts a new group and
// mode 1 edits the stored group with that id. Devices are put into the fixture's tree, and load
// signals, or results posted through the API double, make the editor copy them into its tree
// model. Checked devices then go into the added table, and Save writes that table to the context's
// tour-group list and emits signalSave. The list is shared with the editor, so tests read it
// between LockTourGroups and UnlockTourGroups. Toasts and API calls belong to shared instances, so
// tests clear them before counting.
const char kEditorMissing[] =
    "ZorvaTourRoundGroupEditWidget:: can not find current KXWZorvaTourGroup.\n";

// The region and project pointers stay null until buildTree runs, so a test that uses A or C
// directly has to call it first. Afterwards the tree has five loaded devices, two in A and three
// in B.
class TourEditorTest : public EditorTest {
protected:
    // P { A { a0 a1, B { b0 b1 b2 } } }, Q { C (not loaded) }
    void buildTree() {
        P = tree.project("P", 1, 1);
        A = tree.region("A", P, 1, 1);
        tree.device(A, "a0");
        tree.device(A, "a1");
        // Passing A as the last argument nests B inside A. The region text "R A/R B/" expected for
        // B's devices depends on this nesting.
        B = tree.region("B", P, 1, 2, 3, A);
        for (const char* id : {"b0", "b1", "b2"}) {
            tree.device(B, id);
        }
        Q = tree.project("Q", 2, 1);
        C = tree.region("C", Q, 1, 1, 3, nullptr, false);
        // C has no devices of its own yet but reports that it has children. That is the state in
        // which a click on its arrow must ask for a load instead of just opening the row.
        C->HasChildren = 1;
    }
    // Calls the slot directly, so the row needs no painted check box. The device must already be
    // in the tree model, which means a load has to come before this.
    void checkDevice(const char* id) { editor->slotToAddItemCheckClick(device(id)); }
    // Checks the devices in the given order and moves them as one batch. The batch matters: a
    // second call appends below the rows of the first, while inside one batch the order of the ids
    // here has no effect on the result.
    void moveIn(std::initializer_list<const char*> ids) {
        for (const char* id : ids) {
            checkDevice(id);
        }
        QTest::mouseClick(button("btnMoveIn"), Qt::LeftButton);
    }
    QStringList addedIds() {
        QStringList ids;
        for (int row = 0; row < added()->rowCount(); ++row) {
            ids << addedId(row);
        }
        return ids;
    }
    // Reads the order number stored in the rows, which can differ from the row's position. A
    // seeded group may hold 1 and 5, and a move renumbers only the rows it touches.
    QList<int> orders() {
        QList<int> out;
        for (int row = 0; row < added()->rowCount(); ++row) {
            out << addedOrder(row);
        }
        return out;
    }
    // Copies the count out and unlocks before returning, so callers can assert on it without
    // holding the lock.
    int storedGroups() {
        tree.context.LockTourGroups();
        const int n = tree.context.GetTourGroupList()->count;
        tree.context.UnlockTourGroups();
        return n;
    }

    ZorvaProject* P = nullptr;
    ZorvaProject* Q = nullptr;
    ZorvaRegion* A = nullptr;
    ZorvaRegion* B = nullptr;
    ZorvaRegion* C = nullptr;
};

TEST_F(TourEditorTest, NewGroupDefaults) {
    auto* combo = child<QComboBox>("comboBoxWinNum");
    const int counts[] = {1, 4, 8, 9, 13, 16, 25, 32, 36, 48, 64};
    ASSERT_EQ(combo->count(), 11);
    for (int i = 0; i < 11; ++i) {
        EXPECT_EQ(combo->itemText(i), QString::number(counts[i]) + QStringLiteral("画面"));
    }
    // Dirties the form first. Index 0 is the 1-screen entry, so the 4-screen choice and the empty
    // name expected below can only come from beginEdit resetting both.
    combo->setCurrentIndex(0);
    nameField()->setText(QStringLiteral("left over"));
    editor->beginEdit(0, -1);
    EXPECT_EQ(combo->currentText(), QStringLiteral("4画面"));
    EXPECT_EQ(editor->interval(), 60);
    EXPECT_EQ(intervalField()->text(), QStringLiteral("60"));
    EXPECT_EQ(child<QSlider>("sliderTimeInterval")->value(), 60);
    EXPECT_TRUE(nameField()->text().isEmpty());
    // isVisible is true only when the whole parent chain is shown, so the window has to be shown
    // before the error labels are checked.
    editor->show();
    EXPECT_TRUE(child<QLabel>("labelErrorNameEmpty")->isVisible());
    EXPECT_EQ(label("labelErrorNameEmpty"), QStringLiteral("请输入分组名称"));
    // Page 1 is the one shown while the added table is empty; after a move in, another test
    // expects page 0.
    EXPECT_EQ(page(), 1);
    EXPECT_TRUE(child<QLabel>("labelErrorAddedEmpty")->isVisible());
    EXPECT_EQ(label("labelErrorAddedEmpty"), QStringLiteral("请至少选择一个监控点"));
    EXPECT_FALSE(button("btnSave")->isEnabled());
    // beginEdit leaves the column to add from and the move buttons disabled until the tree load
    // ends, and no load has been answered here.
    EXPECT_FALSE(child<QWidget>("widgetToAdd")->isEnabled());
    EXPECT_FALSE(child<QWidget>("widgetInOutBtnGroup")->isEnabled());
    testenv::saveShot(testenv::grabWidget(editor.get()), QStringLiteral("new_group"));
}

TEST_F(TourEditorTest, EditedGroupWithUnknownCountKeepsTheChoiceAndVanishedGroupTakesFour) {
    // The screen count 7 is not among the combo's eleven entries, so no entry matches it. The
    // device orders 1 and 5 leave a gap on purpose, to show that loading keeps the stored numbers.
    seedGroup(&tree.context, 8, QStringLiteral("北门").toStdString(), 7, 120,
              {{"x1", "D x1", 1}, {"x2", "D x2", 5}});
    auto* combo = child<QComboBox>("comboBoxWinNum");
    // Index 6 is the 25-screen entry, which differs from the default of 4, so an editor that fell
    // back to the default would be noticed.
    combo->setCurrentIndex(6);
    editor->beginEdit(1, 8);
    EXPECT_EQ(combo->currentIndex(), 6);
    EXPECT_EQ(nameField()->text(), QStringLiteral("北门"));
    EXPECT_EQ(intervalField()->text(), QStringLiteral("120"));
    ASSERT_EQ(added()->rowCount(), 2);
    EXPECT_EQ(addedOrder(1), 5);
    EXPECT_EQ(added()->item(1, 2)->text(), QStringLiteral("D x2"));
    EXPECT_EQ(added()->item(1, 3)->text(), QStringLiteral("P p1/"));
    EXPECT_TRUE(button("btnSave")->isEnabled());
    EXPECT_EQ(label("labelAddedNum"), QStringLiteral("轮巡分组内的监控点（2）"));

    testenv::LogCapture log;
    // Id 99 is not in the store. Beyond the log line, the rows of group 8 must go too, or the
    // table would show devices of a group that is no longer being edited.
    editor->beginEdit(1, 99);
    EXPECT_NE(log.text().find(kEditorMissing), std::string::npos);
    EXPECT_EQ(combo->currentText(), QStringLiteral("4画面"));
    EXPECT_EQ(added()->rowCount(), 0);
}

TEST_F(TourEditorTest, IntervalFieldValidatorFocusOutAndSlider) {
    editor->beginEdit(0, -1);
    QLineEdit* field = intervalField();
    const QValidator* validator = field->validator();
    ASSERT_NE(validator, nullptr);
    struct Case {
        const char* text;
        QValidator::State state;
    };
    // Only Acceptable against not Acceptable is compared, so the Invalid rows also pass if the
    // validator answers Intermediate. That leaves room for a short value such as 5, which must be
    // typeable on the way to 50. The accepted range is 30 to 300, and empty text is accepted as
    // well.
    for (const Case& c : {Case{"301", QValidator::Invalid}, Case{"0", QValidator::Invalid},
                          Case{"300", QValidator::Acceptable}, Case{"30", QValidator::Acceptable},
                          Case{"", QValidator::Acceptable}, Case{"29", QValidator::Invalid}}) {
        // validate takes its text and cursor position by non-const reference, so both need to be
        // local variables.
        QString text = QString::fromLatin1(c.text);
        int pos = 0;
        EXPECT_EQ(validator->validate(text, pos) == QValidator::Acceptable,
                  c.state == QValidator::Acceptable)
            << c.text;
    }
    // Typed: a refused character never lands.
    field->clear();
    QTest::keyClicks(field, QStringLiteral("301"));
    EXPECT_NE(field->text(), QStringLiteral("301"));

    field->clear();
    QTest::keyClicks(field, QStringLiteral("5"));
    // The window is not shown in this test and cannot hold real focus, so the focus-out event is
    // sent to the field by hand.
    QFocusEvent out(QEvent::FocusOut, Qt::TabFocusReason);
    QApplication::sendEvent(field, &out);
    // 5 is below the minimum and is raised to 30. The field, the stored interval and the slider
    // must all agree after the correction.
    EXPECT_EQ(field->text(), QStringLiteral("30"));
    EXPECT_EQ(editor->interval(), 30);
    EXPECT_EQ(child<QSlider>("sliderTimeInterval")->value(), 30);

    child<QSlider>("sliderTimeInterval")->setValue(150);
    EXPECT_EQ(field->text(), QStringLiteral("150"));
    EXPECT_EQ(editor->interval(), 150);
    // Empty text passes the validator, so it is the focus-out handling that has to put the last
    // interval, 150, back into the field.
    field->clear();
    QApplication::sendEvent(field, &out);
    EXPECT_EQ(field->text(), QStringLiteral("150"));
}

TEST_F(TourEditorTest, LoadStepsBuildTheTreeAndTheStopEnablesTheColumn) {
    buildTree();
    editor->beginEdit(0, -1);
    EXPECT_FALSE(child<QWidget>("widgetToAdd")->isEnabled());
    // The signals are emitted by hand here, which lets the test look at the tree between the steps
    // of a load. This step fills the tree but does not enable the column; that waits for the stop
    // signal.
    emit manager()->signalLoadRegionForTourGroup(QString(), 0, kWholeTree, 0);
    ASSERT_TRUE(project("P").isValid());
    ASSERT_TRUE(device("b2").isValid());
    // 0x2 with 0x200: sync, toggle, clear the loading mark.
    treeModel()->setData(region("A"), true, kDeviceTreeLoading);
    // a2 is added to the store after the model was filled, so finding it in the model after the
    // signal proves that A was synced again.
    tree.device(A, "a2");
    // The signal toggles the row instead of setting it open, so the state before is kept and
    // compared.
    const bool open = treeView()->isExpanded(region("A"));
    emit manager()->signalLoadRegionForTourGroup("A", 0, kOneNode | kRegionNode, 0);
    EXPECT_TRUE(device("a2").isValid());
    EXPECT_NE(treeView()->isExpanded(region("A")), open);
    EXPECT_FALSE(region("A").data(kDeviceTreeLoading).toBool());
    // 0x8 only syncs.
    tree.device(A, "a3");
    // Taken again because the previous step toggled A. This time the same value is expected after
    // the signal.
    const bool openNow = treeView()->isExpanded(region("A"));
    emit manager()->signalLoadRegionForTourGroup("A", 0, kNodeUpdated | kRegionNode, 0);
    EXPECT_TRUE(device("a3").isValid());
    EXPECT_EQ(treeView()->isExpanded(region("A")), openNow);
    // A missing node is skipped.
    emit manager()->signalLoadRegionForTourGroup("gone", 0, kOneNode | kRegionNode, 0);
    emit manager()->signalLoadDeviceForTourGroupStop(false);
    EXPECT_TRUE(child<QWidget>("widgetToAdd")->isEnabled());
    EXPECT_TRUE(child<QWidget>("widgetInOutBtnGroup")->isEnabled());
    EXPECT_TRUE(editor->treeDelegate()->showDeviceCount());
    // 0x1 rebuilds the top level.
    emit manager()->signalLoadRegionForTourGroup(QString(), 0, kWholeTree, 0);
    // The two rows are P and Q. A rebuild that added to the old top level instead of replacing it
    // would give four.
    EXPECT_EQ(treeModel()->rowCount(), 2);
}

TEST_F(TourEditorTest, ArrowOnUnloadedRegionLoadsAndOnlyItsOwnAnswerOpensIt) {
    buildTree();
    editor->beginEdit(0, -1);
    loadTree();
    editor->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(editor.get()));
    // C must be on screen to be clicked: everything is closed, only its parent Q is opened, and
    // the viewport is painted before the delegate is asked where the arrow lies.
    treeView()->collapseAll();
    treeView()->expand(project("Q"));
    QApplication::processEvents();
    treeView()->viewport()->repaint();
    AppApiDouble::instance().clearCalls();
    const QModelIndex c = region("C");
    ASSERT_TRUE(c.isValid());
    // Stops the test before a click at the centre of a null rectangle, which would miss the arrow
    // and make the later failures hard to read.
    ASSERT_FALSE(editor->treeDelegate()->dropRect(c).isNull());
    QTest::mouseClick(treeView()->viewport(), Qt::LeftButton, Qt::NoModifier,
                      editor->treeDelegate()->dropRect(c).center());
    EXPECT_TRUE(region("C").data(kDeviceTreeLoading).toBool());
    const auto calls = AppApiDouble::instance().callsOf("ZorvaAppLoadUserSpecifiedRegions");
    ASSERT_EQ(calls.size(), 1u);
    ASSERT_GE(calls[0].arguments.size(), 2u);
    EXPECT_EQ(calls[0].arguments[0], "C");
    // The double records arguments as text, so the flag is compared in decimal: 0x200 becomes
    // "512".
    EXPECT_EQ(calls[0].arguments[1], std::to_string(0x200));

    // An answer for a node this editor did not mark changes nothing.
    tree.device(A, "a9");
    // A carries no loading mark, since only C's arrow was clicked. The answer must therefore
    // neither toggle A nor bring in a9, although a9 is already in the store.
    const bool aOpen = treeView()->isExpanded(region("A"));
    emit manager()->signalSetSpecialRegion("A", 0, kRegionNode, 0);
    EXPECT_EQ(treeView()->isExpanded(region("A")), aOpen);
    EXPECT_FALSE(device("a9").isValid());

    // A failed load (its third value a text id, which may hold the kind's bits): the row
    // stops spinning, stays closed and unloaded, and its arrow asks again.
    const bool closedBefore = treeView()->isExpanded(region("C"));
    emit manager()->signalSetSpecialRegion("C", -2, kRegionNode | kProjectNode | 7, 0);
    EXPECT_FALSE(region("C").data(kDeviceTreeLoading).toBool());
    EXPECT_EQ(treeView()->isExpanded(region("C")), closedBefore);
    EXPECT_FALSE(region("C").data(kDeviceTreeLoaded).toBool());
    AppApiDouble::instance().clearCalls();
    QTest::mouseClick(treeView()->viewport(), Qt::LeftButton, Qt::NoModifier,
                      editor->treeDelegate()->dropRect(region("C")).center());
    EXPECT_EQ(AppApiDouble::instance().callsOf("ZorvaAppLoadUserSpecifiedRegions").size(), 1u);
    EXPECT_TRUE(region("C").data(kDeviceTreeLoading).toBool());

    // The store is changed before the answer is sent, because the editor reads the node's children
    // from the store when the signal arrives.
    tree.device(C, "c0");
    C->HasLoaded = 1;
    const bool wasOpen = treeView()->isExpanded(region("C"));
    emit manager()->signalSetSpecialRegion("C", 0, kRegionNode, 0);
    // With its loading mark set and result 0, C is synced and toggled, so it ends up in the
    // opposite state to the one before.
    EXPECT_NE(treeView()->isExpanded(region("C")), wasOpen);
    EXPECT_FALSE(region("C").data(kDeviceTreeLoading).toBool());
    EXPECT_TRUE(device("c0").isValid());
}

TEST_F(TourEditorTest, RefusedOrFailedNodeLoadStopsTheSpinnerAndSaysWhy) {
    // The arrow of the unloaded C whose load fails (answered -2 through the manager) or is not
    // taken (-4): the spinner stops, the failure shows in a toast, the node stays unloaded and
    // its arrow asks again. A load handed to the running one (-3) keeps spinning, silently.
    struct Row {
        const char* name;
        int submitted;  // what the submit returns
        int answered;   // the node load's result, when one comes
        bool spinsOn;
    };
    // A submit value of 0 means the load was taken and a result follows, so only the first row
    // uses its answered value. The other two are settled by the submit's return value alone.
    const Row rows[] = {{"answered -2", 0, -2, false},
                        {"refused -4", -4, 0, false},
                        {"handed over -3", -3, 0, true}};
    buildTree();
    editor->beginEdit(0, -1);
    loadTree();
    editor->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(editor.get()));
    treeView()->collapseAll();
    treeView()->expand(project("Q"));
    QApplication::processEvents();
    treeView()->viewport()->repaint();
    AppApiDouble& api = AppApiDouble::instance();
    // Stores the failure text under id 41, the id that the posted result below carries, so the
    // toast can be checked for exactly this text.
    api.storeText(41, -2, 0, "网络连接失败");
    int code = 0;
    int type = 0;
    // A refused submit has no posted text. The expected text is looked up through the same globals
    // the application uses, with the general failure text when that lookup gives nothing.
    QString refusedText = ZorvaAppGlobals::instance()->errorText(-4, &code, &type);
    if (refusedText.isEmpty()) {
        refusedText = QStringLiteral("加载失败");
    }
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        dropToasts();
        api.clearCalls();
        // The scripted return value must be in place before the click, because the click itself
        // submits the load.
        if (row.submitted != 0) {
            api.scriptSubmit("ZorvaAppLoadUserSpecifiedRegions", row.submitted, 0x01BB0001u);
        }
        const bool wasOpen = treeView()->isExpanded(region("C"));
        ASSERT_FALSE(editor->treeDelegate()->dropRect(region("C")).isNull());
        QTest::mouseClick(treeView()->viewport(), Qt::LeftButton, Qt::NoModifier,
                          editor->treeDelegate()->dropRect(region("C")).center());
        ASSERT_EQ(api.callsOf("ZorvaAppLoadUserSpecifiedRegions").size(), 1u);
        if (row.submitted == 0) {
            EXPECT_TRUE(region("C").data(kDeviceTreeLoading).toBool());
            ASSERT_EQ(api.postResult(api.lastRequestId(), row.answered, 41, -1, "C"), 0);
            // The posted result reaches the editor through the event loop, so the predicate
            // processes events on every poll.
            ASSERT_TRUE(testenv::eventually([&] {
                QApplication::processEvents();
                return !region("C").data(kDeviceTreeLoading).toBool();
            })) << "the spinner of C still runs after its failed load";
            EXPECT_TRUE(toastShows(QStringLiteral("网络连接失败")));
        } else if (!row.spinsOn) {
            EXPECT_FALSE(region("C").data(kDeviceTreeLoading).toBool());
            EXPECT_TRUE(toastShows(refusedText));
        } else {
            EXPECT_TRUE(region("C").data(kDeviceTreeLoading).toBool());
            QApplication::processEvents();
            // Both the visible toast and the queue are checked, since a message waiting behind
            // another one would not be visible yet.
            EXPECT_FALSE(KXToastDialog::instance()->isVisible());
            EXPECT_EQ(KXToastDialog::instance()->queuedCount(), 0);
            // The running load brings the node later; here it is given up by hand.
            treeModel()->setData(region("C"), false, kDeviceTreeLoading);
        }
        EXPECT_EQ(treeView()->isExpanded(region("C")), wasOpen);
        EXPECT_FALSE(region("C").data(kDeviceTreeLoaded).toBool());
        api.clearCalls();
        // Asks for C again through the slot to show that the earlier outcome did not block it. The
        // calls were cleared just before, so the count of one belongs to this request.
        editor->slotToAddItemDropClick(region("C"));
        EXPECT_EQ(api.callsOf("ZorvaAppLoadUserSpecifiedRegions").size(), 1u);
        EXPECT_TRUE(region("C").data(kDeviceTreeLoading).toBool());
        // No answer is posted for this second request, so the mark is removed by hand. Otherwise
        // the next row would begin with C still loading.
        treeModel()->setData(region("C"), false, kDeviceTreeLoading);
    }
    // The toast dialog is a single shared instance, so messages left here could show up in a later
    // test.
    dropToasts();
}

TEST_F(TourEditorTest, FailedWholeTreeLoadSaysSoAndFreesTheColumn) {
    // The editor's whole-tree load answered with a failure through the manager (-2) or not
    // taken at all (-4): the column takes clicks again and an error toast says the load failed;
    // a load that ends well shows no toast.
    struct Row {
        const char* name;
        int submitted;  // what the submit returns
        int answered;   // the load's result, when one comes
        bool fails;
    };
    // The successful load comes last, after two failures, so it also shows that no earlier error
    // toast is carried over.
    const Row rows[] = {
        {"answered -2", 0, -2, true}, {"refused -4", -4, 0, true}, {"answered 0", 0, 0, false}};
    buildTree();
    editor->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(editor.get()));
    AppApiDouble& api = AppApiDouble::instance();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        dropToasts();
        api.clearCalls();
        if (row.submitted != 0) {
            api.scriptSubmit("ZorvaAppLoadProjectRegion", row.submitted, 0x01BB0002u);
        }
        // beginEdit submits the whole-tree load itself, so a scripted refusal has to be set before
        // this call.
        editor->beginEdit(0, -1);
        ASSERT_EQ(api.callsOf("ZorvaAppLoadProjectRegion").size(), 1u);
        if (row.submitted == 0) {
            // Checked only for a load that was taken. A refused one has no later message to wait
            // for, so its column may already be enabled here.
            EXPECT_FALSE(child<QWidget>("widgetToAdd")->isEnabled());
            const uint32_t id = api.lastRequestId();
            // A good load takes two messages under the same request id: the tree step first and
            // the end message after it. A failure is a single message.
            if (row.answered == 0) {
                ASSERT_EQ(api.postResult(id, 0, kWholeTree, 0), 0);
            }
            // The last message of the load (0x10) ends it, a failure's with its text id.
            ASSERT_EQ(api.postResult(id, row.answered, row.answered < 0 ? 41 : 0x10, -1), 0);
        }
        ASSERT_TRUE(testenv::eventually([&] {
            QApplication::processEvents();
            return child<QWidget>("widgetToAdd")->isEnabled();
        })) << "the column stays disabled after the load ended";
        EXPECT_TRUE(child<QWidget>("widgetInOutBtnGroup")->isEnabled());
        if (row.fails) {
            // Both failures expect the same general text, unlike the node load, where the toast
            // shows the text stored for the result.
            EXPECT_TRUE(toastShows(QStringLiteral("加载失败")));
        } else {
            QApplication::processEvents();
            EXPECT_FALSE(KXToastDialog::instance()->isVisible());
            EXPECT_EQ(KXToastDialog::instance()->queuedCount(), 0);
        }
    }
    dropToasts();
}

TEST_F(TourEditorTest, CheckingStopsAtTheCap) {
    ZorvaProject* p = tree.project("P", 1, 1);
    ZorvaRegion* r1 = tree.region("r1", p, 1, 1);
    ZorvaRegion* r2 = tree.region("r2", p, 2, 1);
    for (int i = 0; i < 300; ++i) {
        // The first 150 devices go to r1 and the other 150 to r2, so the cap falls inside r2. The
        // numbers are padded to three digits, which makes text order and number order the same.
        tree.device(i < 150 ? r1 : r2,
                    QStringLiteral("d%1").arg(i, 3, 10, QChar('0')).toStdString());
    }
    editor->beginEdit(0, -1);
    loadTree();
    showAndPaint();
    ASSERT_FALSE(editor->treeDelegate()->checkRect(project("P")).isNull());
    QTest::mouseClick(treeView()->viewport(), Qt::LeftButton, Qt::NoModifier,
                      editor->treeDelegate()->checkRect(project("P")).center());
    const QList<QStandardItem*> waiting = editor->collectCheckedDevices();
    // One click on the project fills up to the cap: all 150 devices of r1 and then 106 of r2, d150
    // to d255.
    ASSERT_EQ(waiting.size(), 256);
    EXPECT_EQ(waiting.first()->data(kDeviceTreeDeviceId).toString(), QStringLiteral("d000"));
    EXPECT_EQ(waiting.last()->data(kDeviceTreeDeviceId).toString(), QStringLiteral("d255"));
    // State 3 is fully checked and 1 is unchecked. The test asks only that the first device past
    // the cap is not 3.
    EXPECT_NE(device("d256").data(kDeviceTreeCheckState).toInt(), 3);
    EXPECT_TRUE(button("btnMoveIn")->isEnabled());
    testenv::saveShot(testenv::grabWidget(editor.get()), QStringLiteral("check_cap"));
    // A later click on an unchecked device adds none.
    editor->slotToAddItemCheckClick(device("d299"));
    EXPECT_EQ(editor->collectCheckedDevices().size(), 256);
    EXPECT_NE(device("d299").data(kDeviceTreeCheckState).toInt(), 3);
}

TEST_F(TourEditorTest, HiddenDevicesUnderAClickedRowAreCheckedButNotMovedInAgain) {
    buildTree();
    seedGroup(&tree.context, 4, "g", 4, 60, {{"b1", "D b1", 1}});
    editor->beginEdit(1, 4);
    loadTree();
    EXPECT_TRUE(hidden(device("b1")));
    // The five are a0, a1, b0, b1 and b2. The hidden b1 still counts, and the unloaded C adds
    // nothing.
    EXPECT_EQ(label("labelToAddNum"), QStringLiteral("可选监控点（5）"));
    editor->slotToAddItemCheckClick(region("B"));
    EXPECT_EQ(device("b1").data(kDeviceTreeCheckState).toInt(), 3);
    // Three devices of B are checked, but b1 is already in the group, so only b0 and b2 are
    // waiting to be moved in.
    EXPECT_EQ(editor->collectCheckedDevices().size(), 2);
    QTest::mouseClick(button("btnMoveIn"), Qt::LeftButton);
    // The seeded row stays first and the new ones follow in tree order, with b1 present only once.
    EXPECT_EQ(addedIds(), (QStringList{"b1", "b0", "b2"}));
}

TEST_F(TourEditorTest, MoveInTextsAndOrderThenMoveOutAndUpDown) {
    buildTree();
    editor->beginEdit(0, -1);
    loadTree();
    EXPECT_FALSE(button("btnMoveIn")->isEnabled());
    // Checked in the order b2, b0, b1, but the rows arrive as b0, b1, b2: a batch follows the
    // order of the tree. The next batch lands below it, although a0 and a1 stand above B in the
    // tree.
    moveIn({"b2", "b0", "b1"});
    moveIn({"a0", "a1"});
    ASSERT_EQ(addedIds(), (QStringList{"b0", "b1", "b2", "a0", "a1"}));
    EXPECT_EQ(orders(), (QList<int>{1, 2, 3, 4, 5}));
    // Role 263 on column 0 holds the region path and role 262 the project text. Columns 4 and 3
    // display the same two values.
    EXPECT_EQ(added()->index(0, 0).data(263).toString(), QStringLiteral("R A/R B/"));
    EXPECT_EQ(added()->index(0, 0).data(262).toString(), QStringLiteral("P P/"));
    EXPECT_EQ(added()->item(0, 4)->text(), QStringLiteral("R A/R B/"));
    EXPECT_EQ(added()->item(0, 3)->text(), QStringLiteral("P P/"));
    EXPECT_EQ(added()->index(3, 0).data(263).toString(), QStringLiteral("R A/"));
    EXPECT_TRUE(hidden(device("b0")));
    EXPECT_EQ(device("b0").data(kDeviceTreeTourMark).toInt(), 1);
    // Moving a device in hides its row, marks it and also unchecks it. If it stayed checked, it
    // could be counted again and Move in would stay enabled.
    EXPECT_EQ(device("b0").data(kDeviceTreeCheckState).toInt(), 1);
    EXPECT_FALSE(button("btnMoveIn")->isEnabled());
    EXPECT_EQ(page(), 0);
    EXPECT_EQ(label("labelAddedNum"), QStringLiteral("轮巡分组内的监控点（5）"));

    // Move up rows 2 and 3: they land at 1 and 2; only the touched rows are renumbered.
    added()->setData(added()->index(4, 0), 9, 261);
    checkAdded(2);
    checkAdded(3);
    EXPECT_TRUE(button("btnMoveUp")->isEnabled());
    QTest::mouseClick(button("btnMoveUp"), Qt::LeftButton);
    // b2 and a0 each rise one place as a block, and b1, which stood above them, drops to row 3.
    EXPECT_EQ(addedIds(), (QStringList{"b0", "b2", "a0", "b1", "a1"}));
    EXPECT_EQ(orders(), (QList<int>{1, 2, 3, 4, 9}));
    // The checks travel with the rows, so pressing the button again would move the same two
    // devices.
    EXPECT_EQ(added()->checkedItems().size(), 2);
    EXPECT_EQ(added()->checkedItems().first()->row(), 1);

    // Row 0 checked disables Move up; the last row checked disables Move down.
    added()->setAllChecked(false);
    checkAdded(0);
    editor->slotAddedItemCheckBoxClick(added()->index(0, 0));
    EXPECT_FALSE(button("btnMoveUp")->isEnabled());
    EXPECT_TRUE(button("btnMoveDown")->isEnabled());
    added()->setAllChecked(false);
    checkAdded(4);
    editor->slotAddedItemCheckBoxClick(added()->index(4, 0));
    EXPECT_TRUE(button("btnMoveUp")->isEnabled());
    EXPECT_FALSE(button("btnMoveDown")->isEnabled());

    // Move down row 3 of five: below row 4.
    added()->setAllChecked(false);
    checkAdded(3);
    editor->slotAddedItemCheckBoxClick(added()->index(3, 0));
    QTest::mouseClick(button("btnMoveDown"), Qt::LeftButton);
    EXPECT_EQ(addedIds(), (QStringList{"b0", "b2", "a0", "a1", "b1"}));
    // b1 and a1 trade places, so both rows are renumbered and the 9 that a1 carried becomes 4.
    EXPECT_EQ(orders(), (QList<int>{1, 2, 3, 4, 5}));

    // Move out rows 1 and 3: the rest renumbered 1-3, the devices back in the tree.
    added()->setAllChecked(false);
    checkAdded(1);
    checkAdded(3);
    editor->slotAddedItemCheckBoxClick(added()->index(3, 0));
    QTest::mouseClick(button("btnMoveOut"), Qt::LeftButton);
    // Rows 1 and 3 are b2 and a1. Both must be taken from the table as it was before the move;
    // removing row 1 first shifts a1 to row 2.
    EXPECT_EQ(addedIds(), (QStringList{"b0", "a0", "b1"}));
    EXPECT_EQ(orders(), (QList<int>{1, 2, 3}));
    EXPECT_FALSE(hidden(device("b2")));
    EXPECT_FALSE(hidden(device("a1")));
    EXPECT_TRUE(hidden(device("b0")));
    EXPECT_EQ(device("b2").data(kDeviceTreeTourMark).toInt(), 0);
    EXPECT_EQ(device("a1").data(kDeviceTreeTourMark).toInt(), 0);
    // The checked rows are gone, so the header's check box has to return to unchecked.
    EXPECT_EQ(editor->addedHeader()->checkState(), 0);
}

TEST_F(TourEditorTest, DeviceOfAProjectWithoutRegionGetsAnEmptyRegionText) {
    buildTree();
    editor->beginEdit(0, -1);
    loadTree();
    // A device row put straight under the project row, as a project's own devices show.
    auto* row = new QStandardItem;
    // The item gets only the roles set here. Type 3 marks it as a device row, and the type is what
    // tells devices from the project and region rows above them.
    row->setData(3, kDeviceTreeType);
    row->setData(QStringLiteral("pd"), kDeviceTreeDeviceId);
    // 60 three-byte characters: more than the record's 128 bytes.
    const QString longName = QString(60, QChar(0x6C34));
    row->setData(longName, kDeviceTreeName);
    row->setData(1, kDeviceTreeCheckState);
    // The model takes ownership of the item, so the test does not delete it. The index used on the
    // next line is valid only once the item is in the model.
    treeModel()->itemFromIndex(project("P"))->appendRow(row);
    editor->slotToAddItemCheckClick(row->index());
    QTest::mouseClick(button("btnMoveIn"), Qt::LeftButton);
    ASSERT_EQ(addedIds(), (QStringList{"pd"}));
    // No region lies between the device and its project, so the region text is empty while the
    // project text is still filled.
    EXPECT_EQ(added()->index(0, 0).data(263).toString(), QString());
    EXPECT_EQ(added()->index(0, 0).data(262).toString(), QStringLiteral("P P/"));

    // Saved, the name is cut at a character boundary: 42 whole characters, 126 bytes.
    nameField()->setText(QStringLiteral("g"));
    QSignalSpy saved(editor.get(), &ZorvaTourRoundGroupEditWidget::signalSave);
    QTest::mouseClick(button("btnSave"), Qt::LeftButton);
    ASSERT_EQ(saved.count(), 1);
    tree.context.LockTourGroups();
    KXWZorvaTourGroup_s* g = tree.context.GetTourGroupList()->Get(0);
    ASSERT_NE(g, nullptr);
    ASSERT_EQ(g->devices.count, 1);
    // The 128 bytes include the closing zero, which leaves 127 for text. 42 characters of three
    // bytes take 126, and a 43rd would need 129.
    EXPECT_EQ(std::strlen(g->devices.Get(0)->deviceName), 126u);
    EXPECT_EQ(QString::fromUtf8(g->devices.Get(0)->deviceName), longName.left(42));
    EXPECT_STREQ(g->devices.Get(0)->regionName, "");
    tree.context.UnlockTourGroups();
}

TEST_F(TourEditorTest, SaveRefusesBlankNameAndWritesNewAndEditedGroups) {
    buildTree();
    editor->beginEdit(0, -1);
    loadTree();
    moveIn({"a0", "b0", "b1"});
    editor->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(editor.get()));
    QTest::keyClicks(nameField(), QStringLiteral("   "));
    // Spaces are enough to enable Save; the blank-name check happens only when the button is
    // pressed.
    ASSERT_TRUE(button("btnSave")->isEnabled());
    QSignalSpy saved(editor.get(), &ZorvaTourRoundGroupEditWidget::signalSave);
    QTest::mouseClick(button("btnSave"), Qt::LeftButton);
    EXPECT_TRUE(toastShows(QStringLiteral("名称不能全是空格")));
    // Gives the toast time to appear on screen before the screenshot is taken.
    QTest::qWait(300);
    testenv::saveShot(testenv::grabScreen(), QStringLiteral("blank_name_toast"));
    dropToasts();
    EXPECT_EQ(saved.count(), 0);
    EXPECT_EQ(storedGroups(), 0);

    // A new group: id -1 appended, then signalSave(0).
    nameField()->clear();
    nameField()->insert(QStringLiteral("东区巡检路线一二三四"));
    // Index 3 is the 9-screen entry, which is the screenCount expected in the record.
    child<QComboBox>("comboBoxWinNum")->setCurrentIndex(3);
    QTest::mouseClick(button("btnSave"), Qt::LeftButton);
    ASSERT_EQ(saved.count(), 1);
    // takeFirst also empties the spy, so the next save can again be checked against a count of
    // one. The argument is the mode: 0 for a new group, 1 for an edited one.
    EXPECT_EQ(saved.takeFirst().at(0).toInt(), 0);
    ASSERT_EQ(storedGroups(), 1);
    {
        tree.context.LockTourGroups();
        KXWZorvaTourGroup_s* g = tree.context.GetTourGroupList()->Get(0);
        EXPECT_EQ(g->deviceGroupId, -1);
        EXPECT_EQ(g->screenCount, 9);
        EXPECT_EQ(g->touringInterval, 60);
        EXPECT_EQ(g->deviceGroupSize, 3);
        EXPECT_EQ(QString::fromUtf8(g->deviceGroupName), QStringLiteral("东区巡检路线一二三四"));
        ASSERT_EQ(g->devices.count, 3);
        EXPECT_STREQ(g->devices.Get(2)->devId, "b1");
        // Order numbers start at 1 and follow the rows, so the third device has 3.
        EXPECT_EQ(g->devices.Get(2)->orderId, 3);
        EXPECT_STREQ(g->devices.Get(1)->regionName, "R A/R B/");
        // A new group is stored with id -1. The test gives it id 11 by hand, so that beginEdit and
        // FindTourGroup can find it below.
        g->deviceGroupId = 11;
        tree.context.UnlockTourGroups();
    }

    // An edit: the record overwritten in place.
    editor->beginEdit(1, 11);
    loadTree();
    ASSERT_EQ(added()->rowCount(), 3);
    checkAdded(0);
    editor->slotAddedItemCheckBoxClick(added()->index(0, 0));
    // Removes a0, the first row. The saved record must then hold two devices and begin with b0.
    QTest::mouseClick(button("btnMoveOut"), Qt::LeftButton);
    nameField()->setText(QStringLiteral("west"));
    child<QSlider>("sliderTimeInterval")->setValue(200);
    QTest::mouseClick(button("btnSave"), Qt::LeftButton);
    ASSERT_EQ(saved.count(), 1);
    EXPECT_EQ(saved.takeFirst().at(0).toInt(), 1);
    // The count is still one, which shows that the edit changed the existing record and did not
    // append another.
    ASSERT_EQ(storedGroups(), 1);
    {
        tree.context.LockTourGroups();
        KXWZorvaTourGroup_s* g = tree.context.FindTourGroup(11);
        ASSERT_NE(g, nullptr);
        EXPECT_STREQ(g->deviceGroupName, "west");
        EXPECT_EQ(g->touringInterval, 200);
        EXPECT_EQ(g->deviceGroupSize, 2);
        ASSERT_EQ(g->devices.count, 2);
        EXPECT_STREQ(g->devices.Get(0)->devId, "b0");
        tree.context.UnlockTourGroups();
    }

    // A vanished group: the log line and no signal.
    tree.context.ClearTourGroups(1);
    // The capture has to exist before the click to see the log line. The editor still refers to
    // group 11, and Save looks it up again in the list, which is now empty.
    testenv::LogCapture log;
    QTest::mouseClick(button("btnSave"), Qt::LeftButton);
    EXPECT_EQ(saved.count(), 0);
    EXPECT_NE(log.text().find(kEditorMissing), std::string::npos);
}

}  // namespace
