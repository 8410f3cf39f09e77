// The pager strip: its summary with the compiled UI texts, page counts and the buttons' states,
// the page buttons, the page input and the page-size drop-down, driven by clicks and typing.
#include <QAbstractItemView>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTranslator>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "tests/ui/client_resources.h"
#include "ui/kit/kxcombobox.h"
#include "ui/kit/kxlistpagecontrolwidget.h"
#include "ui/kit/kxselectlistdelegate.h"

namespace {

class KitListPagerTest : public testing::Test {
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
        m_pager = std::make_unique<KXListPageControlWidget>();
        m_pager->resize(742, 40);
        m_pager->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(m_pager.get()));
    }
    void TearDown() override {
        m_pager.reset();
        QCoreApplication::removeTranslator(m_translator.get());
    }

    template <typename T>
    T* part(const char* name) const {
        T* found = m_pager->findChild<T*>(QString::fromLatin1(name));
        EXPECT_NE(found, nullptr) << name;
        return found;
    }
    QString summary() const { return part<QLabel>("pageInfoLabel")->text(); }
    QString pageLabel() const { return part<QLabel>("currentPageLabel")->text(); }
    // first, previous, next, last
    std::vector<bool> buttonsEnabled() const {
        return {part<QPushButton>("btnFirstPage")->isEnabled(),
                part<QPushButton>("btnPrevPage")->isEnabled(),
                part<QPushButton>("btnNextPage")->isEnabled(),
                part<QPushButton>("btnLastPage")->isEnabled()};
    }
    void clickButton(const char* name) {
        QTest::mouseClick(part<QPushButton>(name), Qt::LeftButton);
    }
    void typePage(const QString& text) {
        QLineEdit* input = part<QLineEdit>("numLineEdit");
        QTest::mouseClick(input, Qt::LeftButton);
        input->selectAll();
        QTest::keyClick(input, Qt::Key_Delete);
        QTest::keyClicks(input, text);
        QTest::keyClick(input, Qt::Key_Return);
    }
    // Opens the drop-down and clicks the entry.
    void choosePerPage(int item) {
        auto* combo = part<KXComboBox>("comboBoxNumPerpage");
        QTest::mouseClick(combo, Qt::LeftButton);
        QAbstractItemView* list = combo->view();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(list->window()));
        // A release soon after the press that opened the list is taken as part of that press.
        QTest::qWait(QApplication::doubleClickInterval() + 200);
        const QRect rect = list->visualRect(list->model()->index(item, 0));
        QTest::mouseMove(list->viewport(), rect.center());
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, rect.center());
        QTRY_VERIFY_WITH_TIMEOUT(!list->window()->isVisible(), 5000);
    }

    std::unique_ptr<QTranslator> m_translator;
    std::unique_ptr<KXListPageControlWidget> m_pager;
};

TEST_F(KitListPagerTest, NewPagerShowsPageOneWithEverythingDisabled) {
    // "1", the translated summary with two blanks and a full-width colon, every button and the
    // input disabled, 20 per page chosen and ticked.
    EXPECT_EQ(pageLabel(), QStringLiteral("1"));
    EXPECT_EQ(summary(), QStringLiteral("共计0条 第1/1页  已选：0"));
    EXPECT_EQ(buttonsEnabled(), std::vector<bool>({false, false, false, false}));
    EXPECT_FALSE(part<QLineEdit>("numLineEdit")->isEnabled());
    EXPECT_EQ(m_pager->currentPage(), 1);
    EXPECT_EQ(m_pager->itemsPerPage(), 20);
    auto* combo = part<KXComboBox>("comboBoxNumPerpage");
    ASSERT_EQ(combo->count(), 4);
    const int sizes[] = {10, 20, 50, 100};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(combo->itemText(i), QStringLiteral("%1条/页").arg(sizes[i]));
        EXPECT_EQ(combo->itemData(i, Qt::UserRole + 2).toInt(), sizes[i]);
        EXPECT_EQ(combo->itemData(i, Qt::UserRole + 1).toBool(), i == 1);
    }
    EXPECT_EQ(combo->currentIndex(), 1);
    EXPECT_NE(qobject_cast<KXSelectListDelegate*>(combo->itemDelegate()), nullptr);
    EXPECT_EQ(m_pager->height(), 40);
}

TEST_F(KitListPagerTest, PageButtonsWalkFortyFiveItemsInThreePages) {
    // 45 at 20 per page: 3 pages; on 1 only next and last, on 2 all four, on 3 only first and
    // previous; each step emits once.
    m_pager->setTotalCount(45);
    QSignalSpy page(m_pager.get(), &KXListPageControlWidget::signalSwitchPageIndex);
    EXPECT_EQ(summary(), QStringLiteral("共计45条 第1/3页  已选：0"));
    EXPECT_EQ(buttonsEnabled(), std::vector<bool>({false, false, true, true}));
    EXPECT_TRUE(part<QLineEdit>("numLineEdit")->isEnabled());

    clickButton("btnNextPage");
    EXPECT_EQ(m_pager->currentPage(), 2);
    EXPECT_EQ(pageLabel(), QStringLiteral("2"));
    EXPECT_EQ(summary(), QStringLiteral("共计45条 第2/3页  已选：0"));
    EXPECT_EQ(buttonsEnabled(), std::vector<bool>({true, true, true, true}));
    clickButton("btnNextPage");
    EXPECT_EQ(m_pager->currentPage(), 3);
    EXPECT_EQ(buttonsEnabled(), std::vector<bool>({true, true, false, false}));
    EXPECT_EQ(page.count(), 2);

    clickButton("btnPrevPage");
    EXPECT_EQ(m_pager->currentPage(), 2);
    clickButton("btnFirstPage");
    EXPECT_EQ(m_pager->currentPage(), 1);
    clickButton("btnLastPage");
    EXPECT_EQ(m_pager->currentPage(), 3);
    EXPECT_EQ(page.count(), 5);
    // A disabled button takes no click.
    clickButton("btnNextPage");
    EXPECT_EQ(page.count(), 5);
}

TEST_F(KitListPagerTest, PageCountRoundsUpOnlyForARemainder) {
    // 40 → 2 pages, 41 → 3, 20 → 1; 0 after selections resets the page and the selection.
    struct Case {
        int total;
        int pages;
    };
    for (const Case& c : {Case{40, 2}, Case{41, 3}, Case{20, 1}, Case{1, 1}}) {
        m_pager->setTotalCount(c.total);
        EXPECT_EQ(summary(),
                  QStringLiteral("共计%1条 第1/%2页  已选：0").arg(c.total).arg(c.pages));
    }
    m_pager->setTotalCount(45);
    m_pager->setCurrentPage(2);
    m_pager->setSelectedCount(4);
    m_pager->setTotalCount(0);
    EXPECT_EQ(m_pager->currentPage(), 1);
    EXPECT_EQ(summary(), QStringLiteral("共计0条 第1/1页  已选：0"));
    EXPECT_FALSE(part<QLineEdit>("numLineEdit")->isEnabled());
}

TEST_F(KitListPagerTest, TypedPageJumpsOnceAndOtherInputIsRewritten) {
    // 2 + Enter → page 2 with one signal; 0 or the current page only rewrite the input; Enter on
    // a page above the count does nothing.
    m_pager->setTotalCount(45);
    QSignalSpy page(m_pager.get(), &KXListPageControlWidget::signalSwitchPageIndex);
    typePage(QStringLiteral("2"));
    EXPECT_EQ(m_pager->currentPage(), 2);
    EXPECT_EQ(page.count(), 1);
    EXPECT_EQ(pageLabel(), QStringLiteral("2"));

    for (const QString& typed : {QStringLiteral("0"), QStringLiteral("2")}) {
        typePage(typed);
        EXPECT_EQ(part<QLineEdit>("numLineEdit")->text(), QStringLiteral("2"))
            << typed.toStdString();
        EXPECT_EQ(page.count(), 1);
    }
    typePage(QStringLiteral("0"));
    EXPECT_EQ(part<QLineEdit>("numLineEdit")->text(), QStringLiteral("2"));
    // 4 is not a page of 3: Enter on it is not taken.
    typePage(QStringLiteral("4"));
    EXPECT_EQ(m_pager->currentPage(), 2);
    EXPECT_EQ(page.count(), 1);
    typePage(QStringLiteral("3"));
    EXPECT_EQ(m_pager->currentPage(), 3);
    EXPECT_EQ(page.count(), 2);
}

TEST_F(KitListPagerTest, ChoosingAPageSizeGoesBackToPageOne) {
    // 50 from the drop-down: 50 per page, page 1, one size signal and no page signal; the tick
    // moves; the chosen entry again does nothing.
    m_pager->setTotalCount(120);
    m_pager->setCurrentPage(4);
    QSignalSpy size(m_pager.get(), &KXListPageControlWidget::signalSwitchNumPerpage);
    QSignalSpy page(m_pager.get(), &KXListPageControlWidget::signalSwitchPageIndex);
    choosePerPage(2);
    EXPECT_EQ(m_pager->itemsPerPage(), 50);
    EXPECT_EQ(m_pager->currentPage(), 1);
    EXPECT_EQ(size.count(), 1);
    EXPECT_EQ(page.count(), 0);
    EXPECT_EQ(summary(), QStringLiteral("共计120条 第1/3页  已选：0"));
    auto* combo = part<KXComboBox>("comboBoxNumPerpage");
    EXPECT_TRUE(combo->itemData(2, Qt::UserRole + 1).toBool());
    EXPECT_FALSE(combo->itemData(1, Qt::UserRole + 1).toBool());

    m_pager->setCurrentPage(2);
    choosePerPage(2);
    EXPECT_EQ(size.count(), 1);
    EXPECT_EQ(m_pager->currentPage(), 2);
}

TEST_F(KitListPagerTest, SelectedCountChangesOnlyTheSummary) {
    // 7 selected: the summary says so; the page label and the buttons stay.
    m_pager->setTotalCount(45);
    m_pager->setCurrentPage(2);
    const std::vector<bool> before = buttonsEnabled();
    m_pager->setSelectedCount(7);
    EXPECT_EQ(summary(), QStringLiteral("共计45条 第2/3页  已选：7"));
    EXPECT_EQ(pageLabel(), QStringLiteral("2"));
    EXPECT_EQ(buttonsEnabled(), before);
}

TEST_F(KitListPagerTest, ShrinkingTotalMovesToTheLastPageAndAsksForIt) {
    // Rows deleted under the page shown: the pager never says "page 3 of 1"; it moves to the
    // last page left, its buttons follow, and the screen is asked (once, after it returned)
    // to load that page. A total that still reaches the page changes nothing.
    struct Row {
        int total;
        int page;    // the page before the total changes
        int shrunk;  // the new total
        int landed;  // the page after
        const char* text;
        std::vector<bool> buttons;
        int asked;
    };
    const Row rows[] = {
        {45, 3, 5, 1, "共计5条 第1/1页  已选：0", {false, false, false, false}, 1},
        {100, 5, 61, 4, "共计61条 第4/4页  已选：0", {true, true, false, false}, 1},
        {45, 3, 41, 3, "共计41条 第3/3页  已选：0", {true, true, false, false}, 0},
        {45, 2, 21, 2, "共计21条 第2/2页  已选：0", {true, true, false, false}, 0},
        {45, 3, 0, 1, "共计0条 第1/1页  已选：0", {false, false, false, false}, 1},
    };
    for (const Row& row : rows) {
        m_pager->setTotalCount(row.total);
        m_pager->setCurrentPage(row.page);
        QApplication::processEvents();
        QSignalSpy asked(m_pager.get(), &KXListPageControlWidget::signalSwitchPageIndex);
        m_pager->setTotalCount(row.shrunk);
        EXPECT_EQ(asked.count(), 0) << row.shrunk << ": asked from inside the caller's reload";
        EXPECT_EQ(m_pager->currentPage(), row.landed) << row.shrunk;
        EXPECT_EQ(summary(), QString::fromUtf8(row.text)) << row.shrunk;
        EXPECT_EQ(pageLabel(), QString::number(row.landed)) << row.shrunk;
        EXPECT_EQ(buttonsEnabled(), row.buttons) << row.shrunk;
        QApplication::processEvents();
        EXPECT_EQ(asked.count(), row.asked) << row.shrunk;
    }
    // Next on the last page stays there.
    m_pager->setTotalCount(45);
    m_pager->setCurrentPage(3);
    m_pager->setTotalCount(5);
    clickButton("btnNextPage");
    EXPECT_EQ(m_pager->currentPage(), 1);
}

TEST_F(KitListPagerTest, CurrentPageIsHeldWithinThePages) {
    // A page past the last, or below the first, is shown as the nearest page there is.
    m_pager->setTotalCount(45);
    m_pager->setCurrentPage(7);
    EXPECT_EQ(m_pager->currentPage(), 3);
    EXPECT_EQ(summary(), QStringLiteral("共计45条 第3/3页  已选：0"));
    m_pager->setCurrentPage(0);
    EXPECT_EQ(m_pager->currentPage(), 1);
    EXPECT_EQ(buttonsEnabled(), std::vector<bool>({false, false, true, true}));
}

TEST_F(KitListPagerTest, PagerMadeWithAParentBelongsToIt) {
    // A pager made inside a page but kept out of its layout is still the page's child.
    QWidget page;
    auto* pager = new KXListPageControlWidget(&page);
    EXPECT_EQ(pager->parentWidget(), &page);
    EXPECT_FALSE(pager->isWindow());
}

}  // namespace
