// The tour-group lists offscreen: the added model's row moves and header state, the check-box
// header and row delegate under QTest clicks, the group-row delegate's icon and clicks, and the
// region tree model's group lookup and hiding.
#include "tour/tourgroup_fixture.h"

#include <QListView>
#include <QPainter>
#include <QSignalSpy>
#include <QStandardItemModel>
#include <QTest>

#include "support/log_capture.h"
#include "ui/tour/zorvatourgroupdetaildelegate.h"
#include "ui/tour/zorvatourgroupdetailheaderview.h"
#include "ui/tour/zorvatourgroupitemdelegate.h"

namespace {

using tourtest::EditorTest;
using tourtest::kWholeTree;
using tourtest::seedGroup;

// Five rows named a..e on column 0's display text.
void fillFive(ZorvaTourGroupDetailModel* model) {
    model->setColumnCount(5);
    for (const char* name : {"a", "b", "c", "d", "e"}) {
        // Every cell gets an item of its own, even the blank ones: item(row, 4) is null for a cell
        // without one, so the move test can tell a row moved whole from a row that lost cells on
        // the way.
        model->appendRow({new QStandardItem(QString::fromLatin1(name)), new QStandardItem,
                          new QStandardItem, new QStandardItem, new QStandardItem});
    }
}

// Joins column 0 from top to bottom into one string, so that a whole row order is compared at
// once, as "abdce". It needs an item in column 0 of each row, since the pointer is used unchecked.
QString order(const ZorvaTourGroupDetailModel& model) {
    QString out;
    for (int row = 0; row < model.rowCount(); ++row) {
        out += model.item(row, 0)->text();
    }
    return out;
}

TEST(TourGroupDetailModelTest, MoveRowLandsBeforeTheDestinationCountedBeforeTheMove) {
    struct Case {
        int source;
        int destination;
        bool accepted;
        const char* result;
    };
    // The destination is the row to land in front of, counted with the source still in place: 2 to
    // 4 puts c before e, "abdce", and 5, the row count, means the end. Refused are moves that
    // would change nothing (2 to 2, and 2 to 3, as c already stands before d) and rows out of
    // range (source -1 or 5, destination 6).
    const Case cases[] = {
        {2, 1, true, "acbde"},  {2, 4, true, "abdce"},  {2, 2, false, "abcde"},
        {2, 3, false, "abcde"}, {5, 1, false, "abcde"}, {1, 6, false, "abcde"},
        {0, 5, true, "bcdea"},  {4, 0, true, "eabcd"},  {-1, 0, false, "abcde"},
    };
    for (const Case& c : cases) {
        ZorvaTourGroupDetailModel model;
        fillFive(&model);
        QSignalSpy moved(&model, &QAbstractItemModel::rowsMoved);
        // An accepted move must arrive as one rowsMoved. A model that took the row out and
        // inserted it again would give the same order but report a removal, and persistent indexes
        // on the row would be lost.
        QSignalSpy removed(&model, &QAbstractItemModel::rowsRemoved);
        EXPECT_EQ(model.moveRow(QModelIndex(), c.source, QModelIndex(), c.destination), c.accepted)
            << c.source << "->" << c.destination;
        EXPECT_EQ(order(model), QString::fromLatin1(c.result)) << c.source << "->" << c.destination;
        EXPECT_EQ(moved.count(), c.accepted ? 1 : 0);
        EXPECT_EQ(removed.count(), 0);
        for (int row = 0; row < model.rowCount(); ++row) {
            EXPECT_EQ(model.columnCount(), 5);
            ASSERT_NE(model.item(row, 4), nullptr);
        }
    }
}

// The header state is 0 for no row checked, 1 for some and 2 for all. An empty list gives 0,
// although "all of its rows" would hold there too. Each takeLast() also proves that the step
// before it left a signal to take.
TEST(TourGroupDetailModelTest, HeaderStateFollowsTheRows) {
    ZorvaTourGroupDetailModel model;
    QSignalSpy header(&model, &ZorvaTourGroupDetailModel::signalHeaderCheckboxChanged);
    model.updateHeaderCheckState();
    ASSERT_EQ(header.count(), 1);
    EXPECT_EQ(header.takeLast().at(0).toInt(), 0);  // empty list
    fillFive(&model);
    // Role 260 on column 0 holds the row's check state, with 2 for checked and 0 for unchecked.
    // One row of five makes the header 1.
    model.setData(model.index(1, 0), 2, 260);
    EXPECT_EQ(header.takeLast().at(0).toInt(), 1);
    EXPECT_EQ(model.checkedItems().size(), 1);
    EXPECT_EQ(model.checkedItems().first()->row(), 1);
    model.setAllChecked(true);
    EXPECT_EQ(header.takeLast().at(0).toInt(), 2);
    EXPECT_EQ(model.checkedItems().size(), 5);
    model.setData(model.index(3, 0), 0, 260);
    EXPECT_EQ(header.takeLast().at(0).toInt(), 1);
    model.setAllChecked(false);
    EXPECT_EQ(header.takeLast().at(0).toInt(), 0);
    EXPECT_TRUE(model.checkedItems().isEmpty());
    // Other roles leave the header alone.
    const int before = header.count();
    model.setData(model.index(0, 0), 7, 261);
    // Compared with the count from just before, not with zero: takeLast() removes only the newest
    // signal, so older ones may still be in the spy.
    EXPECT_EQ(header.count(), before);
}

TEST_F(EditorTest, HeaderBoxChecksAllAndRowBoxTogglesOnlyOnItsSquare) {
    seedGroup(&tree.context, 5, "g", 4, 60,
              {{"d1", "D d1", 1}, {"d2", "D d2", 2}, {"d3", "D d3", 3}});
    editor->beginEdit(1, 5);
    emit manager()->signalLoadDeviceForTourGroupStop(true);
    ASSERT_EQ(added()->rowCount(), 3);
    showAndPaint();
    ZorvaTourGroupDetailHeaderView* header = editor->addedHeader();
    EXPECT_EQ(header->checkState(), 0);

    // A release on row 1's box at (+12, +12) toggles it; a release beside it does nothing.
    const QRect cell = addedView()->visualRect(added()->index(1, 0));
    // The point (20, 20) lies 8 pixels inside the box on both axes. The next click, at (32, 20),
    // keeps the height and goes 20 pixels along from the box's left edge, which misses it.
    QTest::mouseClick(addedView()->viewport(), Qt::LeftButton, Qt::NoModifier,
                      cell.topLeft() + QPoint(20, 20));
    EXPECT_EQ(added()->index(1, 0).data(260).toInt(), 2);
    EXPECT_EQ(header->checkState(), 1);
    EXPECT_TRUE(button("btnMoveOut")->isEnabled());
    QTest::mouseClick(addedView()->viewport(), Qt::LeftButton, Qt::NoModifier,
                      cell.topLeft() + QPoint(32, 20));
    EXPECT_EQ(added()->index(1, 0).data(260).toInt(), 2);
    const QRect other = addedView()->visualRect(added()->index(1, 2));
    // The same offset that hit the box in column 0, now in column 2: the position within a cell is
    // not enough, the column counts too.
    QTest::mouseClick(addedView()->viewport(), Qt::LeftButton, Qt::NoModifier,
                      other.topLeft() + QPoint(20, 20));
    EXPECT_EQ(added()->index(1, 0).data(260).toInt(), 2);
    // One pixel inside the box's top left corner still hits, and the second toggle takes the row
    // from 2 back to 0. The header and the move-out button follow.
    QTest::mouseClick(addedView()->viewport(), Qt::LeftButton, Qt::NoModifier,
                      cell.topLeft() + QPoint(13, 13));
    EXPECT_EQ(added()->index(1, 0).data(260).toInt(), 0);
    EXPECT_EQ(header->checkState(), 0);
    EXPECT_FALSE(button("btnMoveOut")->isEnabled());

    // Partly checked, a click on the header box checks all.
    checkAdded(0);
    EXPECT_EQ(header->checkState(), 1);
    QApplication::processEvents();
    // repaint() paints at once, so the box's rectangle is asked for only after a paint. The check
    // for null matters because the centre of a null rectangle is a point at the viewport's corner,
    // and the click would go astray.
    header->viewport()->repaint();
    ASSERT_FALSE(header->checkBoxRect().isNull());
    EXPECT_EQ(header->checkBoxRect().size(), QSize(16, 16));
    QTest::mouseClick(header->viewport(), Qt::LeftButton, Qt::NoModifier,
                      header->checkBoxRect().center());
    EXPECT_EQ(header->checkState(), 2);
    EXPECT_EQ(added()->checkedItems().size(), 3);
    // From partly checked the first click went to all, 1 to 2; only from all checked does a click
    // clear the rows, 2 to 0.
    QTest::mouseClick(header->viewport(), Qt::LeftButton, Qt::NoModifier,
                      header->checkBoxRect().center());
    EXPECT_EQ(header->checkState(), 0);
    EXPECT_TRUE(added()->checkedItems().isEmpty());
}

TEST(TourGroupItemDelegateTest, PlayIconUnderTheMouseAndClicks) {
    QListView view;
    QStandardItemModel model;
    auto* row = new QStandardItem;
    row->setData(QStringLiteral("front"), 257);
    row->setData(3, 259);
    model.appendRow(row);
    view.setModel(&model);
    view.resize(300, 100);
    ZorvaTourGroupItemDelegate delegate(&view);
    view.setItemDelegate(&delegate);

    QStyleOptionViewItem option;
    option.initFrom(&view);
    option.rect = QRect(0, 0, 300, 32);
    option.widget = &view;
    // Paints the row on a white image without the view. The option is copied, and the two
    // renderings differ only in the State_MouseOver flag, so any difference between the images
    // comes from the hover.
    auto render = [&](bool hover) {
        QImage image(300, 32, QImage::Format_ARGB32);
        image.fill(Qt::white);
        QPainter painter(&image);
        QStyleOptionViewItem o = option;
        o.state = QStyle::State_Enabled | (hover ? QStyle::State_MouseOver : QStyle::State_None);
        delegate.paint(&painter, o, model.index(0, 0));
        return image;
    };
    const QImage plain = render(false);
    const QImage hovered = render(true);
    // The icon's square: left at 48 + the text width (300 - 40 - 32 = 228), top 8.
    const QRect icon(276, 8, 16, 16);
    bool differs = false;
    bool plainBlank = true;
    // QRect's right() and bottom() are the last pixels inside, hence <=: x runs from 276 to 291
    // and y from 8 to 23.
    for (int y = icon.top(); y <= icon.bottom(); ++y) {
        for (int x = icon.left(); x <= icon.right(); ++x) {
            plainBlank = plainBlank && plain.pixel(x, y) == QColor(Qt::white).rgb();
            // Compared with the grey and not with the plain image: a background that merely turned
            // grey under the mouse would differ from white without any icon being drawn.
            differs = differs || (hovered.pixel(x, y) != QColor(0xE6, 0xE6, 0xE6).rgb());
        }
    }
    EXPECT_TRUE(plainBlank);
    EXPECT_TRUE(differs);

    QSignalSpy play(&delegate, &ZorvaTourGroupItemDelegate::signalPlayClick);
    QSignalSpy item(&delegate, &ZorvaTourGroupItemDelegate::signalItemClick);
    auto send = [&](QEvent::Type type, QPoint at) {
        QMouseEvent event(type, at, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
        // The delegate must return false even for clicks it answers with a signal, which leaves
        // the event to the view's own handling.
        EXPECT_FALSE(delegate.editorEvent(&event, &model, option, model.index(0, 0)));
    };
    // The icon's centre, (283, 15), gives the play signal alone; a click there must not count as a
    // click on the row as well.
    send(QEvent::MouseButtonRelease, icon.center());
    EXPECT_EQ(play.count(), 1);
    EXPECT_EQ(item.count(), 0);
    send(QEvent::MouseButtonRelease, QPoint(50, 16));
    ASSERT_EQ(item.count(), 1);
    // The second argument of signalItemClick tells a double click (true) from a single one
    // (false).
    EXPECT_FALSE(item.last().at(1).toBool());
    send(QEvent::MouseButtonDblClick, QPoint(50, 16));
    ASSERT_EQ(item.count(), 2);
    EXPECT_TRUE(item.last().at(1).toBool());
    EXPECT_EQ(play.count(), 1);
    send(QEvent::MouseMove, icon.center());
    EXPECT_EQ(view.cursor().shape(), Qt::PointingHandCursor);
    // The hand must not stick: a move off the icon, still within the row, has to bring the arrow
    // back.
    send(QEvent::MouseMove, QPoint(50, 16));
    EXPECT_EQ(view.cursor().shape(), Qt::ArrowCursor);
    // Outside the row nothing happens.
    send(QEvent::MouseButtonRelease, QPoint(50, 60));
    // The point's y of 60 is below the row's 0 to 31, so the count stays at the 2 from the click
    // and the double click.
    EXPECT_EQ(item.count(), 2);
}

TEST_F(EditorTest, TreeModelLogsAnUnknownGroupOnceAndHidesTheGroupsDevices) {
    {
        testenv::LogCapture log;
        treeModel()->setTourGroup(42);
        const std::string text = log.text();
        const std::string line =
            "ZorvaTourGroupDetailModel:: can not find current KXWZorvaTourGroup.\n";
        const size_t first = text.find(line);
        ASSERT_NE(first, std::string::npos) << text;
        // Searching on from one character past the first match shows that the line was logged once
        // only.
        EXPECT_EQ(text.find(line, first + 1), std::string::npos);
        // The unknown id is kept all the same, with no devices behind it.
        EXPECT_EQ(treeModel()->tourGroupId(), 42);
        EXPECT_FALSE(treeModel()->containsDevice("a1"));
    }
    ZorvaProject* p1 = tree.project("p1", 1, 1);
    ZorvaRegion* r1 = tree.region("r1", p1, 1, 1);
    for (const char* id : {"a1", "a2", "a3"}) {
        tree.device(r1, id);
    }
    seedGroup(&tree.context, 3, "g", 4, 60, {{"a2", "D a2", 1}});
    // The group is set before the regions are loaded, as its devices are hidden while the rows
    // come in. Of a1, a2 and a3 only a2 is in group 3, so one signalHideItem is due, carrying the
    // device's index and then its region's.
    treeModel()->setTourGroup(3);
    EXPECT_TRUE(treeModel()->containsDevice("a2"));
    QSignalSpy hide(treeModel(), &ZorvaTourGroupDeviceTreeModel::signalHideItem);
    emit manager()->signalLoadRegionForTourGroup(QString(), 0, kWholeTree, 0);
    ASSERT_EQ(hide.count(), 1);
    EXPECT_EQ(hide.first().at(0).toModelIndex(), device("a2"));
    EXPECT_EQ(hide.first().at(1).toModelIndex(), region("r1"));
    // Hiding leaves the row in the model: a2 is still found and still counted, so both
    // deviceCount() and the label below give 3, not 2.
    EXPECT_EQ(treeModel()->deviceCount(), 3);
    EXPECT_TRUE(hidden(device("a2")));
    EXPECT_EQ(device("a2").data(kDeviceTreeTourMark).toInt(), 1);
    EXPECT_FALSE(hidden(device("a1")));
    emit manager()->signalLoadDeviceForTourGroupStop(true);
    EXPECT_EQ(label("labelToAddNum"), QStringLiteral("可选监控点（3）"));
}

}  // namespace
