#pragma once

#include <QMap>

class QTreeView;

// Gives the columns named in `widths` (by column number) their fixed width and shares what is
// left of `totalWidth` equally (truncated) among the other columns below `columnCount`. Keys
// outside 0..columnCount − 1 are ignored; hidden columns count like any other.
void setTreeColumnWidths(QTreeView* view, int columnCount, int totalWidth,
                         const QMap<int, int>& widths);
