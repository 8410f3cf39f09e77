/*
 * Keeps the single column at least as wide as the view and wide enough for the rows it measures.
 * Expansion and resizing refit at once, while inserted rows and model resets go through
 * scheduleFit, which merges them into one queued fit. Both routes end in fitColumnWidth, which
 * reads each row's name and level from the model.
 */
#include "ui/devicetree/zorvaprojecttreeview.h"

#include <QFontMetrics>
#include <QResizeEvent>

#include "ui/devicetree/zorvaprojecttreedelegate.h"
#include "ui/devicetree/zorvaprojecttreemodel.h"

ZorvaProjectTreeView::ZorvaProjectTreeView(QWidget* parent) : QTreeView(parent) {
    setIndentation(0);
}

void ZorvaProjectTreeView::expandAllAndFit() {
    expandAll();
    fitColumnWidth();
}

void ZorvaProjectTreeView::setExpandedAndFit(const QModelIndex& index, bool expanded) {
    setExpanded(index, expanded);
    fitColumnWidth();
}

void ZorvaProjectTreeView::resizeEvent(QResizeEvent* event) {
    QTreeView::resizeEvent(event);
    fitColumnWidth();
}

void ZorvaProjectTreeView::rowsInserted(const QModelIndex& parent, int start, int end) {
    QTreeView::rowsInserted(parent, start, end);
    scheduleFit();
}

void ZorvaProjectTreeView::reset() {
    QTreeView::reset();
    scheduleFit();
}

void ZorvaProjectTreeView::scheduleFit() {
    // A load inserts its rows one by one: one fit once they are all in.
    if (m_fitPending) {
        return;
    }
    m_fitPending = true;
    // With the view as the context object, a queued fit is dropped if the view is destroyed first.
    QMetaObject::invokeMethod(
        this,
        [this] {
            m_fitPending = false;
            fitColumnWidth();
        },
        Qt::QueuedConnection);
}

void ZorvaProjectTreeView::fitColumnWidth() {
    // Starting again from the view's width lets the column shrink once a long name is gone.
    setColumnWidth(0, width());
    if (model() == nullptr) {
        return;
    }
    const QFontMetrics metrics(ZorvaProjectTreeDelegate::nameFont());
    QModelIndex row = indexAt(QPoint(0, 0));
    if (!row.isValid()) {
        row = model()->index(0, 0, rootIndex());
    }
    for (; row.isValid(); row = indexBelow(row)) {
        // A name 150 px wide at level 3 needs 150 + 36 + 45 = 231, so a 222 px view gets a 231 px
        // column.
        const int needed = metrics.horizontalAdvance(row.data(kProjectTreeName).toString()) +
                           kLevelIndent * row.data(kProjectTreeLevel).toInt() + kRowExtra;
        if (needed > columnWidth(0)) {
            setColumnWidth(0, needed);
        }
    }
}
