#pragma once

#include <QString>

// Copies a text file, reading and writing it in the text codec named `codecName` (a codec Qt
// does not know leaves the streams' default). 0, or −1 when the source cannot be opened for
// reading or the target for writing.
int reencodeTextFile(const QString& sourcePath, const QString& targetPath,
                     const QString& codecName);
