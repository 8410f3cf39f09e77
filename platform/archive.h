#pragma once

#include <functional>

namespace platform {

// Unpacking of the installer's payload: archives of the published 7z format (solid, LZMA behind
// the x86 BCJ filter), decoded by libarchive.

// Called once per item, in archive order, on the unpacking thread, with the item's path inside
// the archive ('/'-separated, UTF-8), before the item is written.
using ExtractItemCallback = std::function<void(const char* itemName)>;

// Results of ExtractFiles.
enum ExtractStatus : int {
    kExtractOk = 0,
    kExtractBadArgument = -1,  // a null or empty path, or an output folder that does not exist
    kExtractOpenFailed = -2,   // the archive cannot be opened or is not a 7z archive
    kExtractReadFailed = -3,   // the archive is damaged or cut short
    kExtractUnsafeItem = -4,   // an item that is not a plain file or folder inside the output
                               // folder: an absolute path, a ".." component, a link
    kExtractWriteFailed = -5,  // an item could not be written (full disk, no rights, a link in
                               // its way)
    kExtractNoLocale = -6,     // the UTF-8 locale for the item names is missing
};

// Unpacks every item of the archive under the output folder (which ends in "/" or not) at its
// item path: '/' separates folders, missing folders are created and existing files replaced.
// Item names are decoded as UTF-8 whatever the process locale. The first item that cannot be
// read or written ends the unpacking with its status; what came before it stays. Nothing is
// written outside the output folder, and never through a link.
int ExtractFiles(const char* archivePath, const char* outputFolder,
                 const ExtractItemCallback& onItem);

}  // namespace platform
