#pragma once

#include <QString>

namespace platform {

// Shows a file selected in the desktop's file manager, without waiting for it: asks
// org.freedesktop.FileManager1.ShowItems on the session bus and, when no file manager answers
// there, opens the file's folder through the desktop's URL opener instead. Returns false and
// does nothing when no file exists at the path.
bool showFileInFolder(const QString& filePath);

}  // namespace platform
