#pragma once

#include <QRect>
#include <QString>

class QWidget;

// A dialog's template is a set of plain child widgets, each marked with its control id. A
// skinned control takes the place of the template control of its id (it is "subclassed"
// onto it), or is created directly at a rectangle with an id.

// Window-style bits that controls created directly look at.
enum : unsigned {
    WS_VISIBLE = 0x10000000,
    WS_DISABLED = 0x08000000,
};

void SetDlgItemId(QWidget* control, int id);
// The control's id; -1 when it has none.
int GetDlgItemId(const QWidget* control);
// The direct child of `parent` with that id, or null.
QWidget* FindDlgItem(const QWidget* parent, int id);

// Puts `control` in the place of the template control `id` of `parent`: its geometry,
// visibility, enabled state, place in the stacking order and id; the template control is then
// deleted. Its text (the "text" property, else the window title) goes to *templateText when
// that is not null. False, with nothing changed, when `parent` is null or has no such control.
bool AdoptDlgItem(QWidget* control, int id, QWidget* parent, QString* templateText);

// Makes `control` a child of `parent` at `rect` with the id; visible with WS_VISIBLE,
// disabled with WS_DISABLED. False when `parent` is null.
bool PlaceDlgItem(QWidget* control, unsigned style, const QRect& rect, QWidget* parent, int id);
