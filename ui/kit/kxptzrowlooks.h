#pragma once

#include <QString>

class QLabel;
class QWidget;

// Looks shared by the PTZ tour and preset rows.

// The preset rows' thumbnail: a 48x28 label that shows the snapshot, scaled to fill it. The path
// keeps its "/" separators; a path that does not load leaves the label blank.
QLabel* makePresetThumbnail(QWidget* parent);
void loadPresetThumbnail(QLabel* label, const QString& path);
// The preset rows' name label at (80, 2), 91x32.
QLabel* makePresetNameLabel(QWidget* parent, const QString& name);
// A 16x16 icon button's style from pictures under the client's resource folder (paths relative
// to it), plain, hovered, pressed and disabled.
QString ptzRowButtonStyle(const char* normal, const char* hover, const char* pressed,
                          const char* disabled);
