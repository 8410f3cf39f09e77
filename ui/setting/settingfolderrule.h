#pragma once

#include <QByteArray>
#include <QString>

class QWidget;

// The rule that every folder edit of the settings screens and of the clip download follows. A
// folder goes to the core as UTF-8, whatever the process locale, so the byte limit counts the
// same on every machine: 150 bytes are 150 ASCII or 50 CJK characters.
namespace settingfolder {

constexpr int kMaxPathBytes = 150;

// The folder as the core takes it.
QByteArray pathBytes(const QString& path);
// Whether the folder stays within kMaxPathBytes.
bool pathFits(const QString& path);
// Creates every missing folder along the path. An empty path creates nothing and succeeds; the
// screens decide themselves whether they accept it. 0, or -1 when a folder cannot be made.
int makeFolders(const QString& path);

// Runs the modal folder chooser of the screens at the start folder; the chosen folder, with '/'
// as separator, or an empty text when the user cancels.
QString chooseFolder(QWidget* parent, const QString& startFolder);

// The edit styles of the folder edits, which differ only in the border colour.
QString normalEditStyle();
QString errorEditStyle();

}  // namespace settingfolder
