#pragma once

// Picks a layout from the live page's layout list as a user does: a click on the cell indicator
// opens the list, a click on the row chooses it, each clicked again until the page answers.
#include <QAbstractButton>
#include <QPoint>
#include <QWidget>

#include <functional>

#include "tests/ui/xdotool_drive.h"
#include "ui/kit/kxlistselectdialog.h"
#include "ui/preview/previewwidget.h"

namespace previewwalltest {

// Row `row` of the list (0 is the 13-window layout); true once `chosen` holds.
inline bool pickFromLayoutList(PreviewWidget* page, int row, const std::function<bool()>& chosen) {
    auto* indicator = page->findChild<QWidget*>(QStringLiteral("btnCellIndicator"));
    KXListSelectDialog* layouts = page->layoutListDialog();
    if (indicator == nullptr || layouts == nullptr ||
        !uidrive::clickUntil([&] { return indicator->mapToGlobal(indicator->rect().center()); },
                             [&] { return layouts->isVisible(); })) {
        return false;
    }
    QAbstractButton* button = layouts->rowButton(row);
    return button != nullptr &&
           uidrive::clickUntil(
               [&] { return button->mapToGlobal(QPoint(12, button->height() / 2)); }, chosen);
}

}  // namespace previewwalltest
