// The list pieces on a real X server, driven by clicks and typing and kept as screenshots for
// review: the select-all header in its three states with a sort arrow, the pager on each page of
// 45 items, the open page-size drop-down, a typed IP address and the list-select popup with icon
// and with text rows.
#include <QAbstractItemView>
#include <QApplication>
#include <QFontMetrics>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QTranslator>
#include <QTreeView>
#include <QVBoxLayout>
#include <memory>

#include <gtest/gtest.h>

#include "support/qt_screenshots.h"
#include "tests/ui/client_resources.h"
#include "ui/kit/kxbasetreemodel.h"
#include "ui/kit/kxcombobox.h"
#include "ui/kit/kxheaderview.h"
#include "ui/kit/kxiplineedit.h"
#include "ui/kit/kxlistpagecontrolwidget.h"
#include "ui/kit/kxlistselectdialog.h"
#include "ui/kit/kxtreecolumnwidths.h"

namespace {

const QColor kAccent(0x17, 0x85, 0xE6);
const QColor kArrowIdle(0x99, 0x99, 0x99);

QImage grabOnScreen(QWidget* widget) {
    QApplication::processEvents();
    const QPoint origin = widget->mapToGlobal(QPoint(0, 0));
    return testenv::grabScreen().copy(QRect(origin, widget->size()));
}

// Share of pixels of the rectangle that are not near white: something is drawn there.
double inkShare(const QImage& image, const QRect& rect) {
    return 1.0 - testenv::colorShare(image, rect, QColor(0xFF, 0xFF, 0xFF), 40);
}

class KitListKitXvfbTest : public testing::Test {
protected:
    static void SetUpTestSuite() {
        initClientResources();
        initClientTranslations();
    }
    void SetUp() override {
        m_translator = std::make_unique<QTranslator>();
        ASSERT_TRUE(m_translator->load(QStringLiteral("ZorvaUtility_zh.qm"),
                                       QStringLiteral(":/ZorvaUtility"), QString(), QString()));
        QCoreApplication::installTranslator(m_translator.get());
    }
    void TearDown() override { QCoreApplication::removeTranslator(m_translator.get()); }

    std::unique_ptr<QTranslator> m_translator;
};

TEST_F(KitListKitXvfbTest, HeaderInItsThreeStatesWithASortArrow) {
    // Rows checked by clicks on the header and by the model: none, some, all; the alarm-time
    // arrow idle grey, then blue after a click.
    QTreeView view;
    view.setStyleSheet(QStringLiteral("QTreeView{background: white;}"));
    auto* model = new KXBaseTreeModel(&view);
    model->setColumnCount(4);
    const char* titles[] = {"", "Device", "Type", "Alarm time"};
    for (int i = 0; i < 4; ++i) {
        model->setHeaderData(i, Qt::Horizontal, QString::fromLatin1(titles[i]), Qt::DisplayRole);
    }
    for (int row = 0; row < 4; ++row) {
        model->setCellData(row, 0, KXBaseTreeModel::kRoleCheckable, true);
        model->setCellText(row, 1, QStringLiteral("Camera %1").arg(row + 1));
        model->setCellText(row, 2, QStringLiteral("Motion"));
        model->setCellText(row, 3, QStringLiteral("2026-12-16 00:0%1").arg(row));
    }
    view.setModel(model);
    auto* header = new KXHeaderView(0, Qt::Horizontal, &view);
    view.setHeader(header);
    header->setFixedHeight(40);
    // The screens' header texts are 12 px, as the arrow's placement assumes.
    QFont headerFont = header->font();
    headerFont.setPixelSize(12);
    header->setFont(headerFont);
    header->setSortColumns({3});
    QObject::connect(model, &KXBaseTreeModel::signalHeaderCheckboxChanged, header,
                     QOverload<int>::of(&KXHeaderView::setCheckEx));
    QObject::connect(header, &KXHeaderView::signalStateChanged, model,
                     &KXBaseTreeModel::setAllRowsChecked);
    view.resize(600, 220);
    view.move(40, 40);
    setTreeColumnWidths(&view, 4, 600, {{0, 60}});
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));

    QFont font;
    font.setPixelSize(12);
    font.setFamily(QStringLiteral("Microsoft YaHei"));
    const QRect arrow(header->sectionViewportPosition(3) +
                          QFontMetrics(font).horizontalAdvance(QStringLiteral("Alarm time")) + 12,
                      12, 16, 16);
    const QImage none = grabOnScreen(header);
    testenv::saveShot(grabOnScreen(&view), QStringLiteral("none"));
    EXPECT_GT(testenv::colorShare(none, arrow, kArrowIdle, 8), 0.4);

    model->setCellData(2, 0, KXBaseTreeModel::kRoleChecked, true);
    EXPECT_EQ(header->checkState(), static_cast<int>(QStyle::State_NoChange));
    const QImage some = grabOnScreen(header);
    testenv::saveShot(grabOnScreen(&view), QStringLiteral("some"));

    QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, QPoint(20, 20));
    EXPECT_EQ(model->checkedRowCount(), 4);
    QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, arrow.center());
    const QImage all = grabOnScreen(header);
    testenv::saveShot(grabOnScreen(&view), QStringLiteral("all-sorted-up"));
    EXPECT_GT(testenv::colorShare(all, arrow, kAccent, 8), 0.4);
    // The box's pixels differ between the three states.
    const QRect box(0, 8, 30, 24);
    EXPECT_NE(none.copy(box), some.copy(box));
    EXPECT_NE(some.copy(box), all.copy(box));
    EXPECT_NE(none.copy(box), all.copy(box));
}

TEST_F(KitListKitXvfbTest, PagerOnEachPageOfFortyFive) {
    // Page 1, then 2 and 3 by clicks on "next": the buttons' disabled and normal images change.
    QWidget window;
    window.setStyleSheet(QStringLiteral("QWidget#host{background: white;}"));
    window.setObjectName(QStringLiteral("host"));
    window.setAttribute(Qt::WA_StyledBackground);
    auto* layout = new QVBoxLayout(&window);
    auto* pager = new KXListPageControlWidget;
    layout->addWidget(pager);
    window.resize(760, 60);
    window.move(40, 40);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    pager->setTotalCount(45);
    auto* next = pager->findChild<QPushButton*>(QStringLiteral("btnNextPage"));
    auto* first = pager->findChild<QPushButton*>(QStringLiteral("btnFirstPage"));
    ASSERT_NE(next, nullptr);
    ASSERT_NE(first, nullptr);
    const QColor disabledGrey(0xCC, 0xCC, 0xCC);
    for (int page = 1; page <= 3; ++page) {
        if (page > 1) {
            QTest::mouseClick(next, Qt::LeftButton);
        }
        EXPECT_EQ(pager->currentPage(), page);
        testenv::saveShot(grabOnScreen(&window), QStringLiteral("page%1").arg(page));
        const QImage firstShot = grabOnScreen(first);
        // The first-page button shows its disabled image on page 1 only.
        EXPECT_EQ(testenv::colorShare(firstShot, firstShot.rect(), disabledGrey, 8) > 0.4,
                  page == 1)
            << "page " << page;
    }
}

TEST_F(KitListKitXvfbTest, PageSizeDropDownOpenBelowItsBox) {
    // A click opens the list 4 px under the box with the tick on "20条/页".
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* pager = new KXListPageControlWidget;
    layout->addWidget(pager);
    layout->addStretch();
    window.resize(760, 220);
    window.move(40, 40);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    auto* combo = pager->findChild<KXComboBox*>(QStringLiteral("comboBoxNumPerpage"));
    ASSERT_NE(combo, nullptr);
    QTest::mouseClick(combo, Qt::LeftButton);
    QWidget* popup = combo->view()->window();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(popup));
    QApplication::processEvents();
    EXPECT_EQ(popup->geometry().top(), combo->mapToGlobal(QPoint(0, 0)).y() + 24 + 4);
    const QPoint origin = window.mapToGlobal(QPoint(0, 0));
    const QImage shot = testenv::grabScreen().copy(QRect(origin, window.size()));
    testenv::saveShot(shot, QStringLiteral("open"));
    // The tick (a mark in the accent colour on a clear square) on the second entry, 24 px from
    // its right edge, and on no other entry.
    QAbstractItemView* list = combo->view();
    const QRect row = list->visualRect(list->model()->index(1, 0));
    const QPoint rowOrigin = list->viewport()->mapToGlobal(row.topLeft()) - origin;
    const QRect tick(rowOrigin.x() + row.width() - 1 - 24, rowOrigin.y() + (row.height() - 16) / 2,
                     16, 16);
    EXPECT_GT(testenv::colorShare(shot, tick, kAccent, 8), 0.05);
    for (int other : {0, 2, 3}) {
        const QRect otherRow = list->visualRect(list->model()->index(other, 0));
        EXPECT_EQ(
            testenv::colorShare(shot, tick.translated(0, otherRow.top() - row.top()), kAccent, 8),
            0.0)
            << "entry " << other;
    }
    EXPECT_EQ(combo->itemText(1), QStringLiteral("20条/页"));
    combo->hidePopup();
}

TEST_F(KitListKitXvfbTest, TypedIpAddress) {
    // 192.168.1.10 typed with the full stops: the fields fill one after another.
    KXIPLineEdit edit;
    edit.setStyleSheet(QStringLiteral("background: white;"));
    edit.resize(320, 32);
    edit.move(40, 40);
    edit.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&edit));
    edit.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&edit));
    edit.setFieldFocus(0);
    for (const QString& part : {QStringLiteral("192"), QStringLiteral("168."), QStringLiteral("1."),
                                QStringLiteral("10")}) {
        QTest::keyClicks(QApplication::focusWidget(), part);
    }
    EXPECT_EQ(edit.text(), QStringLiteral("192.168.1.10"));
    const QImage shot = grabOnScreen(&edit);
    testenv::saveShot(shot, QStringLiteral("filled"));
    for (int i = 0; i < 4; ++i) {
        const QRect field = edit.field(i)->geometry().adjusted(4, 4, -4, -4);
        EXPECT_GT(inkShare(shot, field), 0.02) << "field " << i;
    }
}

TEST_F(KitListKitXvfbTest, ListSelectWithIconRowsAndWithTextRows) {
    // The window-count picker's shape (icon rows) and the speed picker's (text rows), each with
    // its current choice checked.
    KXListSelectDialog icons(48, 152);
    struct Row {
        int id;
        const char* normal;
        const char* checked;
    };
    const Row rows[] = {
        {36, "36screen_normal", "36screen_press"}, {32, "32screen_normal", "32screen_press"},
        {25, "25screen_normal", "25screen_press"}, {16, "16screen_normal", "16screen_press"},
        {13, "13screen_normal", "13screen_press"}, {9, "9screen_nor", "9screen_act"},
        {4, "4screen_nor", "4screen_act"}};
    QList<int> ids;
    QStringList styles;
    QStringList tips;
    for (const Row& row : rows) {
        ids << row.id;
        tips << QString::number(row.id);
        styles << QStringLiteral(
                      "QRadioButton::indicator{width: 24px; height: 24px;"
                      " image: url(:/ZorvaUtility/Resources/ToolBar/%1.png);}"
                      "QRadioButton::indicator:checked{"
                      " image: url(:/ZorvaUtility/Resources/ToolBar/%2.png);}")
                      .arg(QString::fromLatin1(row.normal), QString::fromLatin1(row.checked));
    }
    icons.setItems(styles, tips, ids);
    icons.adjustHeight(ids.size());
    icons.setCheckedIndex(25);
    icons.move(40, 40);
    icons.showAndActivate();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&icons));
    const QImage iconShot = grabOnScreen(&icons);
    testenv::saveShot(iconShot, QStringLiteral("icons"));
    EXPECT_EQ(iconShot.height(), 210);
    // The checked row (25, the third) in the accent colour, the others in grey.
    for (int row = 0; row < 7; ++row) {
        const QRect band(0, row * 30, 48, 30);
        EXPECT_EQ(testenv::colorShare(iconShot, band, kAccent, 8) > 0.05, row == 2) << row;
        EXPECT_EQ(testenv::colorShare(iconShot, band, kArrowIdle, 8) > 0.05, row != 2) << row;
    }

    KXListSelectDialog texts(80, 100);
    texts.setMultiSelect(false, QStringLiteral("QRadioButton{color: #333333; font-size: 12px;}"));
    texts.setItemTexts({QStringLiteral("1/4X"), QStringLiteral("1X"), QStringLiteral("A&B")});
    texts.setCurrentText(QStringLiteral("1X"));
    texts.move(140, 40);
    texts.showAndActivate();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&texts));
    const QImage textShot = grabOnScreen(&texts);
    testenv::saveShot(textShot, QStringLiteral("texts"));
    EXPECT_EQ(textShot.height(), 90);
    for (int row = 0; row < 3; ++row) {
        EXPECT_GT(inkShare(textShot, QRect(0, row * 30 + 4, 80, 22)), 0.01) << "row " << row;
    }
}

}  // namespace
