/*
 * Holds the paging state of a list (page, page size, totals) and mirrors it in the buttons, the
 * page input and the summary text. Changes of page, size or total pass through refreshPager, which
 * recomputes the page count and brings the page into range. User actions then emit a signal
 * without arguments, so the listener reads currentPage and itemsPerPage, loads the rows and
 * reports the count through setTotalCount.
 */
#include "ui/kit/kxlistpagecontrolwidget.h"

#include <QAbstractItemView>
#include <QIntValidator>

#include "ui/account/zorvastringconstant.h"
#include "ui/kit/kxselectlistdelegate.h"
#include "ui/kit/ui_kxlistpagecontrolwidget.h"

namespace {

const int kPerPageChoices[] = {10, 20, 50, 100};
// Stores the page size as a number beside the item's text. It must differ from
// KXSelectListDelegate::kRoleChosen, which is set on the same items.
const int kRolePerPage = Qt::UserRole + 2;
const int kPopupOffset = 4;

QString number(int value) {
    return QString::number(value, 10);
}

}  // namespace

// The parent goes to the base, so that a pager made with a parent but kept out of a layout is
// still owned and shown inside it.
KXListPageControlWidget::KXListPageControlWidget(QWidget* parent)
    : KXBaseWidget(parent), m_ui(new Ui::KXListPageControlWidget) {
    m_ui->setupUi(this);
    connect(m_ui->btnPrevPage, &QPushButton::clicked, this,
            &KXListPageControlWidget::slotPageBtnClick);
    connect(m_ui->btnNextPage, &QPushButton::clicked, this,
            &KXListPageControlWidget::slotPageBtnClick);
    connect(m_ui->btnFirstPage, &QPushButton::clicked, this,
            &KXListPageControlWidget::slotPageBtnClick);
    connect(m_ui->btnLastPage, &QPushButton::clicked, this,
            &KXListPageControlWidget::slotPageBtnClick);
    // editingFinished comes on Return and also when the input loses the focus, so the slot must
    // cope with an unchanged number.
    connect(m_ui->numLineEdit, &QLineEdit::editingFinished, this,
            &KXListPageControlWidget::slotNumLineEditChange);
    // Must come before refreshPager, which divides by the page size read here.
    initNumPerPageComboBox();
    refreshPager();
}

KXListPageControlWidget::~KXListPageControlWidget() {
    // QWidget's destructor takes the focus from the page input, whose editingFinished would then
    // reach this half-destroyed pager.
    m_ui->numLineEdit->disconnect(this);
    delete m_ui;
}

int KXListPageControlWidget::currentPage() const {
    return m_currentPage;
}

int KXListPageControlWidget::itemsPerPage() const {
    return m_itemsPerPage;
}

// The page is limited by the total known at this moment: with a total of 0 a call with 3 ends at
// page 1. Set the total first. No signal is emitted.
void KXListPageControlWidget::setCurrentPage(int page) {
    m_currentPage = page;
    refreshPager();
}

void KXListPageControlWidget::setTotalCount(int total) {
    m_totalCount = total;
    // Remembered to detect a correction by refreshPager. On page 3 with 10 rows a page, a total
    // falling from 21 to 20 leaves two pages, so the page becomes 2 and a reload is requested.
    const int page = m_currentPage;
    refreshPager();
    if (m_currentPage != page) {
        // The list shrank under the page shown (rows deleted on the last page): the screen
        // loads the last page that is left. Queued, since the screen gives the total from
        // inside its own reload.
        QMetaObject::invokeMethod(this, &KXListPageControlWidget::signalSwitchPageIndex,
                                  Qt::QueuedConnection);
    }
}

// Needs only the summary, as the selection does not affect the page count. A refresh with a total
// of 0 resets this number.
void KXListPageControlWidget::setSelectedCount(int n) {
    m_selectedCount = n;
    updateSummary();
}

void KXListPageControlWidget::initNumPerPageComboBox() {
    KXComboBox* combo = m_ui->comboBoxNumPerpage;
    combo->setPopupOffset(kPopupOffset);
    combo->setItemDelegate(new KXSelectListDelegate(combo->view()));
    const QString format = ZorvaStringConstant::tr("LIST_PAGE_CONTROL_NUM_PERPAGE");
    for (int perPage : kPerPageChoices) {
        combo->addItem(format.arg(perPage, 0, 10, QLatin1Char(' ')));
        const int item = combo->count() - 1;
        combo->setItemData(item, perPage, kRolePerPage);
        combo->setItemData(item, false, KXSelectListDelegate::kRoleChosen);
    }
    // The current item, its chosen mark and the page size are all taken from m_comboIndex, so they
    // agree from the start.
    combo->setCurrentIndex(m_comboIndex);
    combo->setItemData(m_comboIndex, true, KXSelectListDelegate::kRoleChosen);
    m_itemsPerPage = combo->currentData(kRolePerPage).toInt();
    // activated fires only on a user's choice, so setting the index from code does not trigger a
    // reload.
    connect(combo, QOverload<int>::of(&QComboBox::activated), this,
            &KXListPageControlWidget::slotComboBoxActivited);
}

// Brings state and controls in line without emitting anything. The page count is rounded up: 45
// rows at 20 a page give 45 / 20 = 2, plus 1 for the remaining 5, so 3. An empty list counts as
// one page, which disables all four buttons.
void KXListPageControlWidget::refreshPager() {
    if (m_totalCount == 0) {
        m_currentPage = 1;
        m_pageCount = 1;
        m_selectedCount = 0;
        m_ui->numLineEdit->setEnabled(false);
    } else {
        // A page size the drop-down lacks counts as one page for everything.
        m_pageCount = m_itemsPerPage > 0 ? m_totalCount / m_itemsPerPage +
                                               (m_totalCount % m_itemsPerPage != 0 ? 1 : 0)
                                         : 1;
        if (m_validator == nullptr) {
            m_validator = new QIntValidator(this);
        }
        // 0 is allowed so that editingFinished still fires for it and slotNumLineEditChange can
        // put the current number back.
        m_validator->setRange(0, m_pageCount);
        m_ui->numLineEdit->setValidator(m_validator);
        m_ui->numLineEdit->setEnabled(true);
        // Never a page past the last: "page 3 of 1" would offer a next page that is empty.
        m_currentPage = qBound(1, m_currentPage, m_pageCount);
    }
    m_ui->currentPageLabel->setText(number(m_currentPage));
    updateSummary();
    const bool notFirst = m_currentPage != 1;
    const bool notLast = m_currentPage != m_pageCount;
    m_ui->btnFirstPage->setEnabled(notFirst);
    m_ui->btnPrevPage->setEnabled(notFirst);
    m_ui->btnNextPage->setEnabled(notLast);
    m_ui->btnLastPage->setEnabled(notLast);
}

// The order of the arguments is fixed: total, page, page count, selected. They fill the text's
// numbered places from the lowest up, so a translation may rearrange the places but not renumber
// them.
void KXListPageControlWidget::updateSummary() {
    const QLatin1Char blank(' ');
    m_ui->pageInfoLabel->setText(ZorvaStringConstant::tr("LIST_PAGE_CONTROL_SELECTED_NUM_TIPS")
                                     .arg(m_totalCount, 0, 10, blank)
                                     .arg(m_currentPage, 0, 10, blank)
                                     .arg(m_pageCount, 0, 10, blank)
                                     .arg(m_selectedCount, 0, 10, blank));
}

// The signal goes out last, so a listener already reads the page after refreshPager has limited
// it.
void KXListPageControlWidget::goToPage(int page) {
    m_currentPage = page;
    refreshPager();
    emit signalSwitchPageIndex();
}

// One slot for four buttons, told apart by sender(), so it depends on being called through their
// signals. A previous or next click at the edge falls to the last branch, which asks for a reload
// of the same page.
void KXListPageControlWidget::slotPageBtnClick() {
    const QObject* button = sender();
    if (button == m_ui->btnPrevPage && m_currentPage != 1) {
        goToPage(m_currentPage - 1);
    } else if (button == m_ui->btnNextPage && m_currentPage != m_pageCount) {
        goToPage(m_currentPage + 1);
    } else if (button == m_ui->btnFirstPage) {
        goToPage(1);
    } else if (button == m_ui->btnLastPage) {
        goToPage(m_pageCount);
    } else {
        emit signalSwitchPageIndex();
    }
}

void KXListPageControlWidget::slotNumLineEditChange() {
    const int page = m_ui->numLineEdit->text().toInt();
    // Empty or non-numeric text also converts to 0. In these cases the input shows the current
    // page again and nothing is reloaded.
    if (page == 0 || page == m_currentPage) {
        m_ui->numLineEdit->setText(number(m_currentPage));
        return;
    }
    goToPage(page);
}

void KXListPageControlWidget::slotComboBoxActivited(int iIndex) {
    // activated also fires when the same item is picked again. Returning here avoids a needless
    // reload and keeps the two marks below from hitting one item, which would end up unmarked.
    if (iIndex == m_comboIndex) {
        return;
    }
    KXComboBox* combo = m_ui->comboBoxNumPerpage;
    combo->setItemData(iIndex, true, KXSelectListDelegate::kRoleChosen);
    combo->setItemData(m_comboIndex, false, KXSelectListDelegate::kRoleChosen);
    // Replaced only now, since the line above still needs the old index to clear its mark.
    m_comboIndex = iIndex;
    m_itemsPerPage = combo->currentData(kRolePerPage).toInt();
    // Under another page size the old page number would point at different rows, so the list
    // starts over.
    m_currentPage = 1;
    refreshPager();
    emit signalSwitchNumPerpage();
}
