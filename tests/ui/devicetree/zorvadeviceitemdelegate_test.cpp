// The device tree's row delegate offscreen: the rectangles it records and hit-tests, the colours
// it paints, its count texts, the keyword highlight, the spinner frame, the four release signals
// and the storage tooltip.
#include "devicetree/devicetreepanel_fixture.h"

#include <QHelpEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QSignalSpy>
#include <QTest>
#include <QToolTip>

namespace {

using devicetreetest::PanelTest;
using devicetreetest::Storage;

const QColor kSelected(0xD1, 0xE7, 0xFA);
const QColor kAccent(0x17, 0x85, 0xE6);
const QColor kHover(0xE6, 0xE6, 0xE6);
const QColor kGrey(0x99, 0x99, 0x99);
const QColor kDark(0x33, 0x33, 0x33);

class DeviceItemDelegateTest : public PanelTest {
protected:
    void SetUp() override {
        PanelTest::SetUp();
        p1 = tree.project("p1", 1, 1);
        r1 = tree.region("r1", p1, 1, 1);
        tree.device(r1, "d1", 3, 1, {{1, "sa", "A"}, {1, "sb", "B"}, {4, "sc", "C"}});
        tree.device(r1, "d2", 3, 0, {{1, "sa", "A"}});
        r2 = tree.region("r2", p1, 2, 1);
        tree.region("r3", p1, 1, 2, 3, r2);
    }

    // Paints one row into an image with the given option state.
    QImage paintRow(const QModelIndex& index, QStyle::State state, int width = 198) {
        QImage image(width, 32, QImage::Format_ARGB32);
        image.fill(Qt::white);
        QPainter painter(&image);
        QStyleOptionViewItem option;
        option.rect = QRect(0, 0, width, 32);
        option.state = state | QStyle::State_Enabled;
        delegate()->paint(&painter, option, index);
        painter.end();
        return image;
    }

    ZorvaProject* p1 = nullptr;
    ZorvaRegion* r1 = nullptr;
    ZorvaRegion* r2 = nullptr;
};

TEST_F(DeviceItemDelegateTest, GeometryPerModeFromTheRecordedRectangles) {
    // Row rectangle left = 12 * level - 12; the arrow only on rows with children or devices;
    // the check box, radio button and right-hand box where each mode puts them.
    for (const int mode : {0, 1, 2, 3}) {
        SCOPED_TRACE(mode);
        panel->setTreeMode(mode);
        loadAll();
        showAndPaint();
        const QList<QModelIndex> rows = {project("p1"), region("r1"), region("r2"), region("r3"),
                                         device("d1")};
        for (const QModelIndex& index : rows) {
            if (!index.isValid()) {
                continue;  // mode 2 has no device rows
            }
            const QRect option = view()->visualRect(index);
            const bool isDevice = index.data(kDeviceTreeType).toInt() == 3;
            const int level = isDevice ? index.parent().data(kDeviceTreeDepth).toInt() + 1
                                       : index.data(kDeviceTreeDepth).toInt();
            const int left = 12 * level - 12;
            const bool arrow = index.data(kDeviceTreeHasChildren).toBool() ||
                               index.data(kDeviceTreeDeviceRowCount).toInt() > 0;
            if (arrow) {
                EXPECT_EQ(delegate()->dropRect(index), QRect(left + 8, option.top() + 6, 16, 16));
            } else {
                EXPECT_TRUE(delegate()->dropRect(index).isNull());
            }
            const QRect check = delegate()->checkRect(index);
            if (mode == 0) {
                EXPECT_EQ(check, QRect(left + 24, option.top() + 6, 16, 16));
                EXPECT_EQ(delegate()->textRect(index).left(), left + 44 + 20);
            } else if (mode == 3 && isDevice) {
                EXPECT_EQ(check, QRect(left + 24, option.top() + 6, 16, 16));
                EXPECT_EQ(delegate()->textRect(index).left(), left + 44 + 20);
            } else if (mode == 2) {
                EXPECT_EQ(check, QRect(option.right() - 30, option.top() + 8, 16, 16));
            } else {
                EXPECT_TRUE(check.isNull());
                EXPECT_EQ(delegate()->textRect(index).left(), left + 24 + 20);
            }
        }
    }
    // Region r3 sits one level below r2.
    EXPECT_EQ(region("r3").data(kDeviceTreeDepth).toInt(),
              region("r2").data(kDeviceTreeDepth).toInt() + 1);
}

TEST_F(DeviceItemDelegateTest, OpenDeviceShowsPreviewingAndItsTextEndsBeforeIt) {
    // Mode 1: "previewing.png" at R.right - 24; the text rectangle ends before it.
    panel->setTreeMode(1);
    loadAll();
    panel->setDevicesOpened({"d1"}, true);
    const QImage shot = showAndPaint();
    const QModelIndex d1 = device("d1");
    const QRect option = view()->visualRect(d1);
    EXPECT_LE(delegate()->textRect(d1).right(), option.right() - 24);
    EXPECT_TRUE(testenv::hasColorAt(shot, QPoint(option.right() - 24 + 8, option.top() + 14),
                                    QColor(0x0C, 0xAC, 0x88), 8));
    const QModelIndex d2 = device("d2");
    EXPECT_GT(delegate()->textRect(d2).right(), view()->visualRect(d2).right() - 24);
}

TEST_F(DeviceItemDelegateTest, SelectedAndHoveredBackgrounds) {
    // Selected rows: #D1E7FA with a 3-pixel #1785E6 strip from x 0; hovered rows: #E6E6E6.
    panel->setTreeMode(1);
    loadAll();
    const QImage selected = paintRow(region("r2"), QStyle::State_Selected);
    for (int x : {0, 1, 2}) {
        EXPECT_TRUE(testenv::hasColorAt(selected, QPoint(x, 16), kAccent)) << x;
    }
    EXPECT_TRUE(testenv::hasColorAt(selected, QPoint(3, 16), kSelected));
    EXPECT_TRUE(testenv::hasColorAt(selected, QPoint(190, 2), kSelected));
    const QImage hovered = paintRow(region("r2"), QStyle::State_MouseOver);
    EXPECT_TRUE(testenv::hasColorAt(hovered, QPoint(1, 16), kHover));
    EXPECT_TRUE(testenv::hasColorAt(hovered, QPoint(190, 2), kHover));
    const QImage plain = paintRow(region("r2"), QStyle::State_None);
    EXPECT_TRUE(testenv::hasColorAt(plain, QPoint(1, 16), Qt::white));
}

TEST_F(DeviceItemDelegateTest, OfflineDeviceIsGreyOnlyInPreviewMode) {
    // Status 0: "ipc_offline.png" and #999999 text in mode 1; the normal icon in the others.
    loadAll();
    for (const int mode : {1, 0}) {
        SCOPED_TRACE(mode);
        delegate()->setTreeMode(mode);
        const QModelIndex d2 = device("d2");
        const QImage image = paintRow(d2, QStyle::State_None);
        const int level = d2.parent().data(kDeviceTreeDepth).toInt() + 1;
        const int iconX = 12 * level - 12 + (mode == 0 ? 44 : 24);
        const QColor icon = testenv::colorAt(image, QPoint(iconX + 8, 14));
        const QRect text = delegate()->textRect(d2);
        const double greyInk = testenv::colorShare(image, text, kGrey, 40);
        const double darkInk = testenv::colorShare(image, text, kDark, 40);
        if (mode == 1) {
            EXPECT_TRUE(testenv::colorNear(icon, kGrey, 8)) << icon.name().toStdString();
            EXPECT_GT(greyInk, 0.0);
            EXPECT_EQ(darkInk, 0.0);
        } else {
            EXPECT_TRUE(testenv::colorNear(icon, kDark, 8)) << icon.name().toStdString();
            EXPECT_GT(darkInk, 0.0);
        }
    }
}

TEST_F(DeviceItemDelegateTest, CountTexts) {
    // Project "(online/total)"; a region with device rows and no total "(rows)" except in mode 3;
    // mode 3 counts from 283/284 on a cloud login and 285/286 on a private one; none when off.
    loadAll();
    QStandardItem* p = model()->itemFromIndex(project("p1"));
    QStandardItem* r = model()->itemFromIndex(region("r1"));
    p->setData(3, kDeviceTreeOnline);
    p->setData(5, kDeviceTreeTotal);
    r->setData(4, kDeviceTreeDeviceRowCount);
    r->setData(0, kDeviceTreeOnline);
    r->setData(0, kDeviceTreeTotal);
    r->setData(1, kDeviceTreeCloudOnline);
    r->setData(2, kDeviceTreeCloudTotal);
    r->setData(7, kDeviceTreeType4Online);
    r->setData(8, kDeviceTreeType4Total);
    struct Case {
        int mode;
        bool cloud;
        bool counts;
        QModelIndex index;
        QString expected;
    };
    const Case cases[] = {
        {1, false, true, p->index(), "(3/5)"}, {0, false, true, r->index(), "(4)"},
        {1, false, true, r->index(), "(4)"},   {3, true, true, r->index(), "(1/2)"},
        {3, false, true, r->index(), "(7/8)"}, {1, false, false, p->index(), ""},
        {1, false, true, device("d1"), ""},
    };
    for (const Case& c : cases) {
        delegate()->setTreeMode(c.mode);
        delegate()->setLoginCloud(c.cloud);
        delegate()->setShowDeviceCount(c.counts);
        EXPECT_EQ(delegate()->countText(c.index), c.expected)
            << c.mode << c.cloud << c.counts << c.expected.toStdString();
    }
    // With a server total the region shows both numbers.
    r->setData(2, kDeviceTreeOnline);
    r->setData(4, kDeviceTreeTotal);
    delegate()->setTreeMode(1);
    delegate()->setShowDeviceCount(true);
    EXPECT_EQ(delegate()->countText(r->index()), "(2/4)");
    // Switched off, the project row paints nothing right of its name.
    delegate()->setShowDeviceCount(false);
    const QImage off = paintRow(p->index(), QStyle::State_None);
    delegate()->setShowDeviceCount(true);
    const QImage on = paintRow(p->index(), QStyle::State_None);
    EXPECT_NE(off, on);
}

TEST_F(DeviceItemDelegateTest, KeywordIsDrawnInTheAccentAndLongNamesEndInAnEllipsis) {
    // "xABy" with "ab": only "AB" is #1785E6; a name wider than the rectangle is cut with "…".
    QFont font(QStringLiteral("Microsoft YaHei"));
    font.setPixelSize(24);
    QFontMetrics metrics(font);
    auto draw = [&](const QString& text, const QString& keyword, const QRect& rect) {
        QImage image(400, 40, QImage::Format_ARGB32);
        image.fill(Qt::white);
        QPainter painter(&image);
        painter.setFont(font);
        painter.setPen(Qt::black);
        delegate()->setKeyword(keyword);
        delegate()->paintKeywordText(&painter, text, rect);
        painter.end();
        return image;
    };
    const QRect wide(10, 0, 380, 40);
    const QImage marked = draw("xABy", "ab", wide);
    const int abLeft = 10 + metrics.horizontalAdvance("x");
    const int abRight = 10 + metrics.horizontalAdvance("xAB");
    EXPECT_GT(testenv::colorShare(marked, QRect(abLeft, 0, abRight - abLeft, 40), kAccent, 60),
              0.02);
    EXPECT_EQ(testenv::colorShare(marked, QRect(0, 0, abLeft - 1, 40), kAccent, 60), 0.0);
    EXPECT_EQ(testenv::colorShare(marked, QRect(abRight + 1, 0, 390 - abRight, 40), kAccent, 60),
              0.0);
    EXPECT_EQ(testenv::colorShare(draw("xABy", "", wide), wide, kAccent, 60), 0.0);

    // Cut: the same pixels as the toolkit's own right-elided text in that width.
    const QString name = QStringLiteral("abcdefghijklmnopqrstuvwxyz0123456789");
    const QRect narrow(10, 0, 150, 40);
    const QImage cut = draw(name, "zz-none", narrow);
    QImage expected(400, 40, QImage::Format_ARGB32);
    expected.fill(Qt::white);
    {
        QPainter painter(&expected);
        painter.setFont(font);
        painter.setPen(Qt::black);
        const QString elided = metrics.elidedText(name, Qt::ElideRight, narrow.width());
        ASSERT_TRUE(elided.endsWith(QChar(0x2026)));
        painter.drawText(QRect(10, 0, metrics.horizontalAdvance(elided), 40),
                         Qt::AlignLeft | Qt::AlignVCenter, elided);
    }
    EXPECT_EQ(cut, expected);
    delegate()->setKeyword(QString());
}

TEST_F(DeviceItemDelegateTest, SpinnerFrameWrapsAfterTwelveTicks) {
    // The frame advances once per 166 ms tick and comes back to 0 after 12.
    ZorvaDeviceItemDelegate fresh;
    EXPECT_EQ(fresh.timer()->interval(), 166);
    EXPECT_TRUE(fresh.timer()->isActive());
    EXPECT_EQ(fresh.frame(), 0);
    for (int i = 1; i <= 12; ++i) {
        fresh.slotTimeOut();
        EXPECT_EQ(fresh.frame(), i % 12);
    }
    // A busy row draws the sprite instead of the arrow.
    loadAll();
    delegate()->setTreeMode(1);
    QStandardItem* r = model()->itemFromIndex(region("r1"));
    const QImage idle = paintRow(r->index(), QStyle::State_None);
    r->setData(true, kDeviceTreeLoading);
    const QImage busy = paintRow(r->index(), QStyle::State_None);
    const QRect arrow = delegate()->dropRect(r->index());
    EXPECT_GT(testenv::colorShare(busy, arrow, kAccent, 10), 0.2);
    EXPECT_EQ(testenv::colorShare(idle, arrow, kAccent, 10), 0.0);
}

TEST_F(DeviceItemDelegateTest, ReleasesBecomeTheFourSignals) {
    // Arrow -> Drop; box -> Check (DeviceItem while disabled); the name of a device with two
    // storages in mode 0 -> Storage, with one -> DeviceItem; an unpainted index -> DeviceItem.
    panel->setTreeMode(0);
    loadAll();
    showAndPaint();
    QSignalSpy drop(delegate(), &ZorvaDeviceItemDelegate::signalClickDrop);
    QSignalSpy check(delegate(), &ZorvaDeviceItemDelegate::signalClickCheck);
    QSignalSpy item(delegate(), &ZorvaDeviceItemDelegate::signalClickDeviceItem);
    QSignalSpy storage(delegate(), &ZorvaDeviceItemDelegate::signalClickStorage);
    auto click = [&](const QRect& rect) {
        QTest::mouseClick(view()->viewport(), Qt::LeftButton, Qt::NoModifier, rect.center());
        QApplication::processEvents();
    };
    auto counts = [&] {
        return QList<int>{drop.count(), check.count(), item.count(), storage.count()};
    };

    click(delegate()->dropRect(region("r1")));
    EXPECT_EQ(counts(), (QList<int>{1, 0, 0, 0}));
    // The arrow folded r1: open it again so that its devices are under the mouse.
    showAndPaint();
    click(delegate()->checkRect(device("d2")));
    EXPECT_EQ(counts(), (QList<int>{1, 1, 0, 0}));
    click(delegate()->textRect(device("d1")));
    EXPECT_EQ(counts(), (QList<int>{1, 1, 0, 1}));
    panel->storagePopup()->hide();
    click(delegate()->textRect(device("d2")));
    EXPECT_EQ(counts(), (QList<int>{1, 1, 1, 1}));

    panel->setTreeEnabled(false);
    click(delegate()->checkRect(device("d2")));
    EXPECT_EQ(counts(), (QList<int>{1, 1, 2, 1}));
    click(delegate()->textRect(device("d1")));
    EXPECT_EQ(counts(), (QList<int>{1, 1, 3, 1}));
    panel->setTreeEnabled(true);

    // A right button or a release outside the row does nothing.
    QStyleOptionViewItem option;
    option.rect = view()->visualRect(device("d1"));
    QMouseEvent right(QEvent::MouseButtonRelease, delegate()->textRect(device("d1")).center(),
                      Qt::RightButton, Qt::RightButton, Qt::NoModifier);
    EXPECT_FALSE(delegate()->editorEvent(&right, model(), option, device("d1")));
    // An index never painted has no rectangles: the release is a plain row click.
    delegate()->setTreeMode(0);
    EXPECT_EQ(delegate()->rectCount(), 0);
    QMouseEvent left(QEvent::MouseButtonRelease, option.rect.topLeft() + QPoint(32, 14),
                     Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    EXPECT_TRUE(delegate()->editorEvent(&left, model(), option, device("d1")));
    EXPECT_EQ(counts(), (QList<int>{1, 1, 4, 1}));
}

TEST_F(DeviceItemDelegateTest, StorageTooltipInModeZero) {
    // Checked: the name and the current storage only; unchecked: every storage, numbered.
    panel->setTreeMode(0);
    loadAll();
    showAndPaint();
    const QModelIndex d1 = device("d1");
    model()->setData(d1, QStringLiteral("sa"), kDeviceTreeCurrentStorage);
    model()->setData(d1, 3, kDeviceTreeCheckState);
    EXPECT_EQ(delegate()->tooltipText(d1), QStringLiteral("D d1\n当前回放存储位置:A"));
    model()->setData(d1, 1, kDeviceTreeCheckState);
    EXPECT_EQ(delegate()->tooltipText(d1), QStringLiteral("D d1\n存储位置1 : A\n存储位置2 : B"));
    // Mode 1 shows the name only.
    delegate()->setTreeMode(1);
    EXPECT_EQ(delegate()->tooltipText(d1), QStringLiteral("D d1"));
    delegate()->setTreeMode(0);
    showAndPaint();

    // The tooltip event over the name shows the escaped lines; elsewhere it hides.
    model()->setData(d1, QStringLiteral("D <d1>"), kDeviceTreeName);
    showAndPaint(false);
    const QRect text = delegate()->textRect(d1);
    QStyleOptionViewItem option;
    option.rect = view()->visualRect(d1);
    QHelpEvent over(QEvent::ToolTip, text.center(), view()->viewport()->mapToGlobal(text.center()));
    EXPECT_TRUE(delegate()->helpEvent(&over, view(), option, d1));
    EXPECT_EQ(
        QToolTip::text(),
        QStringLiteral("<p style='white-space:pre'>D &lt;d1&gt;\n存储位置1 : A\n存储位置2 : B"));
    QHelpEvent away(QEvent::ToolTip, QPoint(1, option.rect.top() + 1), QPoint(1, 1));
    EXPECT_TRUE(delegate()->helpEvent(&away, view(), option, d1));
    for (int i = 0; i < 100 && QToolTip::isVisible(); ++i) {
        QTest::qWait(20);
    }
    EXPECT_FALSE(QToolTip::isVisible());
    QHelpEvent other(QEvent::WhatsThis, text.center(), QPoint(1, 1));
    EXPECT_TRUE(delegate()->helpEvent(&other, view(), option, d1));
    EXPECT_FALSE(delegate()->helpEvent(nullptr, view(), option, d1));
}

TEST_F(DeviceItemDelegateTest, RectangleMapsFollowTheRows) {
    // A paint replaces the index's rectangles and drops those it no longer draws; a model reset
    // and a row removal empty the maps.
    panel->setTreeMode(1);
    loadAll();
    showAndPaint();
    QStandardItem* r = model()->itemFromIndex(region("r1"));
    ASSERT_FALSE(delegate()->dropRect(r->index()).isNull());
    r->setData(0, kDeviceTreeDeviceRowCount);
    r->setData(false, kDeviceTreeHasChildren);
    paintRow(r->index(), QStyle::State_None);
    EXPECT_TRUE(delegate()->dropRect(r->index()).isNull());

    showAndPaint();
    const int before = delegate()->rectCount();
    ASSERT_GT(before, 0);
    model()->itemFromIndex(region("r2"))->removeRow(0);
    EXPECT_EQ(delegate()->rectCount(), 0);
    showAndPaint();
    EXPECT_GT(delegate()->rectCount(), 0);
    // A full reload resets the model: nothing of the old rows stays.
    emit manager()->signalLoadRegion(QString(), 0, devicetreetest::kWholeTree, 0);
    EXPECT_EQ(delegate()->rectCount(), 0);
    // Repeated reloads and paints do not let the maps grow.
    showAndPaint();
    const int once = delegate()->rectCount();
    for (int i = 0; i < 5; ++i) {
        emit manager()->signalLoadRegion(QString(), 0, devicetreetest::kWholeTree, 0);
        showAndPaint();
    }
    EXPECT_EQ(delegate()->rectCount(), once);
}

}  // namespace
