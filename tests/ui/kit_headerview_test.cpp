// The select-all header with its sort arrows, the shared column widths, the row-button delegate
// base and the text file re-encoder, offscreen.
#include <QApplication>
#include <QFile>
#include <QFontMetrics>
#include <QMouseEvent>
#include <QPointer>
#include <QProxyStyle>
#include <QSignalSpy>
#include <QStyleFactory>
#include <QStyleOptionButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTextCodec>
#include <QTreeView>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "tests/ui/client_resources.h"
#include "ui/kit/kxbasetreemodel.h"
#include "ui/kit/kxheaderview.h"
#include "ui/kit/kxreencodetextfile.h"
#include "ui/kit/kxtreecolumnwidths.h"
#include "ui/kit/kxtreedelegate.h"

namespace {

const int kOn = QStyle::State_On;
const int kOff = QStyle::State_Off;
const int kSome = QStyle::State_NoChange;

// Records the state of every check box the header asks the style to draw.
class RecordingStyle : public QProxyStyle {
public:
    RecordingStyle() : QProxyStyle(QStyleFactory::create(QStringLiteral("Fusion"))) {}
    void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                       const QWidget* widget) const override {
        if (element == PE_IndicatorCheckBox) {
            boxStates.push_back(static_cast<int>(option->state));
            boxRects.push_back(option->rect);
        }
        QProxyStyle::drawPrimitive(element, option, painter, widget);
    }
    int lastBoxState() const { return boxStates.empty() ? -1 : boxStates.back(); }
    mutable std::vector<int> boxStates;
    mutable std::vector<QRect> boxRects;
};

// Counts the paint events of a widget.
class PaintCounter : public QObject {
public:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint) {
            ++paints;
        }
        return QObject::eventFilter(watched, event);
    }
    int paints = 0;
};

// A list of six columns whose header has the box in column 0 and an arrow on section 5.
struct HeaderedList {
    HeaderedList() {
        initClientResources();
        view.resize(900, 200);
        model = new KXBaseTreeModel(&view);
        model->setColumnCount(6);
        const char* titles[] = {"", "Device", "Channel", "Type", "State", "Alarm time"};
        for (int i = 0; i < 6; ++i) {
            model->setHeaderData(i, Qt::Horizontal, QString::fromLatin1(titles[i]),
                                 Qt::DisplayRole);
        }
        view.setModel(model);
        header = new KXHeaderView(0, Qt::Horizontal, &view);
        header->setStyle(&style);
        view.setHeader(header);
        header->setFixedHeight(40);
        header->setStretchLastSection(false);
        for (int i = 0; i < 6; ++i) {
            header->resizeSection(i, 140);
        }
        header->setCheckBoxLeft(0);
        header->setSortColumns({5});
    }
    void show() {
        view.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&view));
        QApplication::processEvents();
    }
    // The arrow's rectangle as the header places it: after the title in a 12 px font.
    QRect arrowRect(int section) const {
        QFont font;
        font.setPixelSize(12);
        font.setFamily(QStringLiteral("Microsoft YaHei"));
        const QString text = model->headerData(section, Qt::Horizontal).toString();
        const int left = header->sectionViewportPosition(section);
        return QRect(left + QFontMetrics(font).horizontalAdvance(text) + 12, 12, 16, 16);
    }
    void click(QPoint at) { QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, at); }

    RecordingStyle style;
    QTreeView view;
    KXBaseTreeModel* model = nullptr;
    KXHeaderView* header = nullptr;
};

TEST(KitHeaderViewTest, ClicksOnTheBoxToggleAndPaintOnThenOff) {
    // A fresh header paints state 0; the first click emits true and paints 32, the second
    // emits false and paints 8.
    HeaderedList list;
    list.show();
    ASSERT_FALSE(list.style.boxStates.empty());
    EXPECT_EQ(list.style.lastBoxState() & (kOn | kOff | kSome), 0);
    EXPECT_EQ(list.header->checkState(), 0);
    QSignalSpy state(list.header, &KXHeaderView::signalStateChanged);

    list.click(QPoint(8, 20));
    ASSERT_EQ(state.count(), 1);
    EXPECT_TRUE(state.last().at(0).toBool());
    EXPECT_EQ(list.header->checkState(), kOn);
    QApplication::processEvents();
    EXPECT_EQ(list.style.lastBoxState() & (kOn | kOff | kSome), kOn);
    EXPECT_TRUE(list.style.lastBoxState() & QStyle::State_Enabled);

    list.click(QPoint(8, 20));
    ASSERT_EQ(state.count(), 2);
    EXPECT_FALSE(state.last().at(0).toBool());
    EXPECT_EQ(list.header->checkState(), kOff);
    QApplication::processEvents();
    EXPECT_EQ(list.style.lastBoxState() & (kOn | kOff | kSome), kOff);
    // The box has the style's indicator size at the left edge given, centred in the 40 px
    // section, not the whole section's rectangle.
    const QRect box = list.style.boxRects.back();
    EXPECT_EQ(box.left(), 0);
    EXPECT_EQ(box.width(), list.style.pixelMetric(QStyle::PM_IndicatorWidth));
    EXPECT_EQ(box.height(), list.style.pixelMetric(QStyle::PM_IndicatorHeight));
    EXPECT_LT(box.height(), 40);
    EXPECT_EQ(box.top() + box.height() / 2, 20);

    // toggleCheck does what the press does.
    list.header->toggleCheck();
    EXPECT_EQ(state.count(), 3);
    EXPECT_EQ(list.header->checkState(), kOn);
}

TEST(KitHeaderViewTest, MovedSectionsAnswerByTheirLogicalNumber) {
    // With the check column moved to the third place, a click there toggles the box and a click
    // on the first place (now another section) does not.
    HeaderedList list;
    list.header->moveSection(0, 2);
    list.show();
    QSignalSpy state(list.header, &KXHeaderView::signalStateChanged);
    list.click(QPoint(list.header->sectionViewportPosition(1) + 8, 20));
    EXPECT_EQ(state.count(), 0);
    list.click(QPoint(list.header->sectionViewportPosition(0) + 8, 20));
    EXPECT_EQ(state.count(), 1);
    // The arrow of section 5 moved with its section as well.
    list.header->moveSection(list.header->visualIndex(5), 0);
    QApplication::processEvents();
    QSignalSpy sort(list.header, &KXHeaderView::signalSortClicked);
    list.click(list.arrowRect(5).center());
    EXPECT_EQ(sort.count(), 1);
}

TEST(KitHeaderViewTest, ModelStateRepaintsWithoutTouchingTheFlag) {
    // setCheckEx(16) paints the partial box and keeps the flag, so the next click still checks;
    // setCheckEx(true) twice repaints once and emits nothing.
    HeaderedList list;
    list.show();
    QSignalSpy state(list.header, &KXHeaderView::signalStateChanged);
    PaintCounter counter;
    list.header->viewport()->installEventFilter(&counter);

    list.header->setCheckEx(kSome);
    QApplication::processEvents();
    EXPECT_EQ(list.header->checkState(), kSome);
    EXPECT_EQ(list.style.lastBoxState() & (kOn | kOff | kSome), kSome);
    list.click(QPoint(8, 20));
    ASSERT_EQ(state.count(), 1);
    EXPECT_TRUE(state.last().at(0).toBool());

    list.header->setCheckEx(false);
    QApplication::processEvents();
    counter.paints = 0;
    list.header->setCheckEx(true);
    QApplication::processEvents();
    EXPECT_EQ(counter.paints, 1);
    EXPECT_EQ(list.header->checkState(), kOn);
    list.header->setCheckEx(true);
    QApplication::processEvents();
    EXPECT_EQ(counter.paints, 1);
    EXPECT_EQ(state.count(), 1);
}

TEST(KitHeaderViewTest, ModelDrivesTheHeaderThroughItsSignal) {
    // The wiring of the screens: model state → header box; header click → select all.
    HeaderedList list;
    QObject::connect(list.model, &KXBaseTreeModel::signalHeaderCheckboxChanged, list.header,
                     QOverload<int>::of(&KXHeaderView::setCheckEx));
    QObject::connect(list.header, &KXHeaderView::signalStateChanged, list.model,
                     &KXBaseTreeModel::setAllRowsChecked);
    list.show();
    for (int row = 0; row < 3; ++row) {
        list.model->setCellData(row, 0, KXBaseTreeModel::kRoleCheckable, true);
    }
    list.model->setCellData(1, 0, KXBaseTreeModel::kRoleChecked, true);
    EXPECT_EQ(list.header->checkState(), kSome);
    list.click(QPoint(8, 20));
    EXPECT_EQ(list.model->checkedRowCount(), 3);
    EXPECT_EQ(list.header->checkState(), kOn);
    list.click(QPoint(8, 20));
    EXPECT_EQ(list.model->checkedRowCount(), 0);
    EXPECT_EQ(list.header->checkState(), kOff);
}

TEST(KitHeaderViewTest, ArrowClicksCycleAndOtherClicksDoNothing) {
    // Three clicks on section 5's arrow: (5,1), (5,2), (5,0); beside the arrow nothing.
    HeaderedList list;
    list.show();
    QSignalSpy sort(list.header, &KXHeaderView::signalSortClicked);
    QSignalSpy state(list.header, &KXHeaderView::signalStateChanged);
    const QRect arrow = list.arrowRect(5);
    const int expected[] = {1, 2, 0};
    for (int i = 0; i < 3; ++i) {
        list.click(arrow.center());
        ASSERT_EQ(sort.count(), i + 1);
        EXPECT_EQ(sort.last().at(0).toInt(), 5);
        EXPECT_EQ(sort.last().at(1).toInt(), expected[i]);
    }
    // On the title, right of the arrow, and just past its corner.
    const int left = list.header->sectionViewportPosition(5);
    for (const QPoint at : {QPoint(left + 3, 20), QPoint(arrow.right() + 6, 20),
                            QPoint(arrow.right() + 1, arrow.bottom() + 1)}) {
        list.click(at);
    }
    EXPECT_EQ(sort.count(), 3);
    // The arrow's edges still hit.
    list.click(arrow.topLeft());
    list.click(arrow.bottomRight());
    EXPECT_EQ(sort.count(), 5);
    EXPECT_EQ(state.count(), 0);
}

TEST(KitHeaderViewTest, ClickingOneArrowResetsTheOthers) {
    // Sections 3 and 5 sort; a click on 3 puts 5 back to none, so 5 starts again at up.
    HeaderedList list;
    list.header->setSortColumns({3, 5});
    list.show();
    QSignalSpy sort(list.header, &KXHeaderView::signalSortClicked);
    list.click(list.arrowRect(5).center());
    list.click(list.arrowRect(3).center());
    list.click(list.arrowRect(5).center());
    ASSERT_EQ(sort.count(), 3);
    EXPECT_EQ(sort.at(1).at(0).toInt(), 3);
    EXPECT_EQ(sort.at(1).at(1).toInt(), 1);
    EXPECT_EQ(sort.at(2).at(1).toInt(), 1);
}

TEST(KitHeaderViewTest, NoArrowHitsBeforeItWasPainted) {
    // The arrow's rectangle is stored while painting: a header never shown has none.
    HeaderedList list;
    QSignalSpy sort(list.header, &KXHeaderView::signalSortClicked);
    const QPoint at = list.arrowRect(5).center();
    QMouseEvent press(QEvent::MouseButtonPress, at, list.header->viewport()->mapToGlobal(at),
                      Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(list.header->viewport(), &press);
    EXPECT_EQ(sort.count(), 0);
    // Once painted, the same press hits.
    list.show();
    QMouseEvent again(QEvent::MouseButtonPress, at, list.header->viewport()->mapToGlobal(at),
                      Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(list.header->viewport(), &again);
    EXPECT_EQ(sort.count(), 1);
}

TEST(KitHeaderViewTest, PointerShapeFollowsTheBoxAndTheArrow) {
    // Hand over the box column and the arrow; arrow elsewhere, also on section 5's title.
    HeaderedList list;
    list.show();
    const QRect arrow = list.arrowRect(5);
    struct Case {
        QPoint at;
        Qt::CursorShape shape;
    };
    const std::vector<Case> cases = {
        {QPoint(30, 20), Qt::PointingHandCursor},
        {QPoint(list.header->sectionViewportPosition(2) + 20, 20), Qt::ArrowCursor},
        {arrow.center(), Qt::PointingHandCursor},
        {QPoint(list.header->sectionViewportPosition(5) + 3, 20), Qt::ArrowCursor},
    };
    for (const Case& c : cases) {
        QMouseEvent move(QEvent::MouseMove, c.at, list.header->viewport()->mapToGlobal(c.at),
                         Qt::NoButton, Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(list.header->viewport(), &move);
        EXPECT_EQ(list.view.cursor().shape(), c.shape) << c.at.x() << "," << c.at.y();
    }
}

TEST(KitTreeColumnWidthsTest, FixedColumnsAndSharedRest) {
    // Fixed widths where given, the truncated share elsewhere; keys outside the columns are
    // ignored; with every column fixed no share is set.
    struct Case {
        int columns;
        int total;
        QMap<int, int> widths;
        std::vector<int> expected;
    };
    const std::vector<Case> cases = {
        {4, 400, {{0, 40}, {2, 100}}, {40, 130, 100, 130}},
        {3, 300, {{0, 40}, {9, 50}}, {40, 130, 130, 77}},
        {3, 301, {{0, 40}}, {40, 130, 130, 77}},
        {2, 500, {{0, 40}, {1, 60}}, {40, 60, 77, 77}},
    };
    for (const Case& c : cases) {
        QTreeView view;
        KXBaseTreeModel model;
        model.setColumnCount(4);
        view.setModel(&model);
        view.header()->setStretchLastSection(false);
        for (int i = 0; i < 4; ++i) {
            view.setColumnWidth(i, 77);
        }
        view.setColumnHidden(1, true);
        setTreeColumnWidths(&view, c.columns, c.total, c.widths);
        // A hidden section reports no size; shown again it has the width it was given.
        view.setColumnHidden(1, false);
        std::vector<int> widths;
        for (int i = 0; i < 4; ++i) {
            widths.push_back(view.header()->sectionSize(i));
        }
        EXPECT_EQ(widths, c.expected) << c.columns << " columns of " << c.total;
    }
    setTreeColumnWidths(nullptr, 3, 300, {});
}

TEST(KitTreeDelegateTest, OptionsForButtonsAndCheckBoxes) {
    // A flat enabled button in the colour; disabling makes it read-only in the disabled colour;
    // a check state is replaced whole, and a disabled box never shows checked.
    KXTreeDelegate delegate;
    QStyleOptionButton* button = nullptr;
    const QColor blue(0x17, 0x85, 0xE6);
    const QColor grey(0xCC, 0xCC, 0xCC);
    delegate.createButtonOption(button, QStringLiteral("Delete"), blue);
    ASSERT_NE(button, nullptr);
    std::unique_ptr<QStyleOptionButton> owned(button);
    EXPECT_EQ(button->text, QStringLiteral("Delete"));
    EXPECT_TRUE(button->state & QStyle::State_Enabled);
    EXPECT_TRUE(button->features & QStyleOptionButton::Flat);
    for (auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        EXPECT_EQ(button->palette.brush(group, QPalette::ButtonText).color(), blue);
        EXPECT_EQ(button->palette.brush(group, QPalette::ButtonText).style(), Qt::SolidPattern);
    }
    delegate.setButtonOptionEnabled(button, false, grey);
    EXPECT_FALSE(button->state & QStyle::State_Enabled);
    EXPECT_TRUE(button->state & QStyle::State_ReadOnly);
    for (auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        EXPECT_EQ(button->palette.brush(group, QPalette::ButtonText).color(), grey);
    }
    delegate.setButtonOptionEnabled(button, true, blue);
    EXPECT_TRUE(button->state & QStyle::State_Enabled);
    EXPECT_FALSE(button->state & QStyle::State_ReadOnly);

    struct Case {
        bool enabled;
        bool checked;
        int state;
    };
    const std::vector<Case> cases = {
        {true, true, 33},
        {true, false, 9},
        {false, true, QStyle::State_Off | QStyle::State_ReadOnly},
        {false, false, QStyle::State_Off | QStyle::State_ReadOnly},
    };
    for (const Case& c : cases) {
        QStyleOptionViewItem option;
        option.state = QStyle::State_Selected | QStyle::State_HasFocus | QStyle::State_On;
        delegate.setCheckOptionState(&option, c.enabled, c.checked);
        EXPECT_EQ(static_cast<int>(option.state), c.state) << c.enabled << c.checked;
    }
}

TEST(KitReencodeTextFileTest, CopiesThroughTheNamedCodec) {
    // GBK text read and written as GBK comes out byte for byte; read as UTF-8 its bytes are not
    // valid and come out replaced; missing source or unwritable target give −1.
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QByteArray gbk =
        QTextCodec::codecForName("GBK")->fromUnicode(QStringLiteral("共计45条\n第2页\n"));
    const QString source = dir.filePath(QStringLiteral("source"));
    {
        QFile file(source);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(gbk);
    }
    auto readAll = [](const QString& path) {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    };
    const QString same = dir.filePath(QStringLiteral("same"));
    EXPECT_EQ(reencodeTextFile(source, same, QStringLiteral("GBK")), 0);
    EXPECT_EQ(readAll(same), gbk);
    const QString utf8 = dir.filePath(QStringLiteral("utf8"));
    EXPECT_EQ(reencodeTextFile(source, utf8, QStringLiteral("UTF-8")), 0);
    EXPECT_NE(readAll(utf8), gbk);
    EXPECT_TRUE(readAll(utf8).contains(QByteArray("\xEF\xBF\xBD")));
    // The target is truncated, not appended to.
    EXPECT_EQ(reencodeTextFile(source, utf8, QStringLiteral("GBK")), 0);
    EXPECT_EQ(readAll(utf8), gbk);

    EXPECT_EQ(
        reencodeTextFile(dir.filePath(QStringLiteral("missing")), same, QStringLiteral("GBK")), -1);
    EXPECT_EQ(reencodeTextFile(source, dir.filePath(QStringLiteral("no/such/dir")),
                               QStringLiteral("GBK")),
              -1);
}

}  // namespace
