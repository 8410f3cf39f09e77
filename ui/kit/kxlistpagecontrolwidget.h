#pragma once

#include "ui/kit/kxbasewidget.h"

namespace Ui {
class KXListPageControlWidget;
}
class QIntValidator;

// The pager strip under a paged list: the summary (total, page, page count, selected), the
// page size drop-down (10, 20, 50 or 100), first/previous/next/last buttons, the current page
// and an input to jump to a page. The owning screen gives the total and selected counts and
// reads the page and page size back; the two signals tell it that the user changed either.
// GUI thread only.
class KXListPageControlWidget : public KXBaseWidget {
    Q_OBJECT

public:
    explicit KXListPageControlWidget(QWidget* parent = nullptr);
    ~KXListPageControlWidget() override;

    int currentPage() const;
    int itemsPerPage() const;
    // The page is held within 1 and the page count.
    void setCurrentPage(int page);
    // When the total no longer reaches the current page, the pager moves to the last page
    // and asks for it with signalSwitchPageIndex, after the caller returned.
    void setTotalCount(int total);
    // Rewrites only the summary.
    void setSelectedCount(int n);

signals:
    void signalSwitchPageIndex();
    void signalSwitchNumPerpage();

private slots:
    void slotPageBtnClick();
    void slotNumLineEditChange();
    void slotComboBoxActivited(int iIndex);

private:
    void initNumPerPageComboBox();
    void refreshPager();
    void updateSummary();
    void goToPage(int page);

    QIntValidator* m_validator = nullptr;
    Ui::KXListPageControlWidget* m_ui = nullptr;
    int m_currentPage = 1;
    int m_totalCount = 0;
    int m_itemsPerPage = 1;
    int m_pageCount = 1;
    int m_selectedCount = 0;
    int m_comboIndex = 1;
};
