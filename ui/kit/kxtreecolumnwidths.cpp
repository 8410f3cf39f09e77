/*
 * Sets the fixed widths first, then splits the rest: five columns in 500 with two fixed at 100 and
 * 50 leave 350 / 3 = 116 each.
 */
#include "ui/kit/kxtreecolumnwidths.h"

#include <QTreeView>

void setTreeColumnWidths(QTreeView* view, int columnCount, int totalWidth,
                         const QMap<int, int>& widths) {
    if (view == nullptr) {
        return;
    }
    int fixed = 0;
    for (auto it = widths.constBegin(); it != widths.constEnd(); ++it) {
        if (it.key() < 0 || it.key() >= columnCount) {
            continue;
        }
        view->setColumnWidth(it.key(), it.value());
        totalWidth -= it.value();
        ++fixed;
    }
    // Also keeps the divisor below above zero, for instance when columnCount is 0.
    if (fixed >= columnCount) {
        return;
    }
    const int share = totalWidth / (columnCount - fixed);
    for (int column = 0; column < columnCount; ++column) {
        if (!widths.contains(column)) {
            view->setColumnWidth(column, share);
        }
    }
}
