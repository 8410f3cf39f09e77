/*
 * Carries the payload from the program's resources to checked files on disk, and removes files
 * again. CreateUnpackDir must come first: it sets gUnPackDirPath, and UnpackResources and
 * ExtractSetupFiles refuse to work while that is empty. UnpackResources queues the files in an
 * UnPackFromRes list and writes them; ExtractSetupFiles then opens the archive written there and
 * compares the result with the manifest. The deletion and free-space helpers depend on no earlier
 * call, except delTempFile, which takes the same global path.
 */
#include "installer/app/payload.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <utility>
#include <vector>

#include "installer/app/installscope.h"
#include "installer/app/manifest.h"
#include "installer/app/setupstate.h"
#include "platform/archive.h"
#include "platform/filesystem.h"

std::string gUnPackDirPath;

const char* const kUnpackDirStem = "Quendra_Zorva_TEMP";

namespace {

// The files written into the temporary folder, in order.
struct PayloadFile {
    ResourceType type;
    uint16_t id;
    const char* fileName;
};

constexpr PayloadFile kPayloadFiles[] = {
    {kResourceTypeHtml, kLicencePageResourceId, "Quendra_Zorva_EULA.html"},
    {kResourceTypeSetupFiles, kSetupArchiveResourceId, "SetupFiles.7z"},
};

// Must equal the archive's name in kPayloadFiles, because ExtractSetupFiles opens the file that
// UnpackResources wrote under it.
constexpr const char* kArchiveFileName = "SetupFiles.7z";
constexpr int32_t kExtractPercent = 11;

// write may take fewer bytes than asked, so the loop goes on from where it stopped: if 4 of 10
// bytes are taken, data moves on by 4 and 6 remain.
bool writeAll(int fd, const uint8_t* data, size_t size) {
    while (size > 0) {
        const ssize_t written = write(fd, data, size);
        if (written < 0) {
            // A signal came before any byte was written; the same range is tried again.
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        data += written;
        size -= static_cast<size_t>(written);
    }
    return true;
}

// True when a component of the entry's path inside the tree (its own name excepted for a file)
// is a folder whose name begins with a full stop: the installer never showed what lies there.
bool underDotFolder(const platform::TreeEntry& entry) {
    // `start` is the first character of the current component. For "a/.b/c" it is 0, then 2, where
    // the full stop gives true. The last component counts only for a folder, so a file ".x" gives
    // false.
    size_t start = 0;
    for (;;) {
        const size_t slash = entry.path.find('/', start);
        if (slash == std::string::npos) {
            return entry.isDirectory && entry.path[start] == '.';
        }
        if (entry.path[start] == '.') {
            return true;
        }
        start = slash + 1;
    }
}

}  // namespace

void CreateUnpackDir() {
    // Cleared first, so that every early return below leaves the path empty, which the later steps
    // test for.
    gUnPackDirPath.clear();
    const std::string base = TempBaseFolder();
    std::string pattern;
    if (!JoinPath(base.empty() ? std::string("/") : base, std::string(kUnpackDirStem) + ".XXXXXX",
                  &pattern)) {
        return;
    }
    // mkdtemp replaces the six X characters in place, so it needs a writable copy with a
    // terminator.
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (mkdtemp(buffer.data()) == nullptr) {
        return;
    }
    // mkdtemp makes it 0700; open it without following a link before widening it to 0755.
    const int fd = open(buffer.data(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    // fchmod works on the opened folder itself, whatever its path may name by then.
    const bool widened = fd >= 0 && fchmod(fd, 0755) == 0;
    if (fd >= 0) {
        close(fd);
    }
    // The folder is still empty, so rmdir is enough, and its path is never published.
    if (!widened) {
        rmdir(buffer.data());
        return;
    }
    gUnPackDirPath = buffer.data();
}

bool UnpackResources() {
    if (gUnPackDirPath.empty()) {
        return false;
    }
    UnPackFromRes writer(ProgramResources());
    writer.ClearList();
    for (const PayloadFile& file : kPayloadFiles) {
        auto item = std::make_unique<UnPackItem>();
        // Nothing has been written yet at this point; the writer's destructor frees the items
        // already queued.
        if (!JoinPath(gUnPackDirPath, file.fileName, &item->filePath)) {
            return false;
        }
        item->resourceId = file.id;
        item->resourceType = file.type;
        writer.AddToList(std::move(item));
    }
    return writer.UnPackFromList();
}

bool UnPackFromRes::ClearList() {
    // One entry at a time: a long chain of unique_ptr would otherwise free itself recursively.
    while (first_) {
        // The assignment detaches the rest of the chain before it frees the old head, whose `next`
        // is then null.
        first_ = std::move(first_->next);
    }
    last_ = nullptr;
    count_ = 0;
    return true;
}

bool UnPackFromRes::AddToList(std::unique_ptr<UnPackItem> item) {
    if (!item) {
        return false;
    }
    // Drops any chain the item brings along; otherwise last_ and count_ would no longer match the
    // list.
    item->next.reset();
    // Taken before the moves below, which leave `item` null.
    UnPackItem* added = item.get();
    if (last_ == nullptr) {
        first_ = std::move(item);
    } else {
        last_->next = std::move(item);
    }
    last_ = added;
    ++count_;
    return true;
}

bool UnPackFromRes::UnPackFromList() {
    if (!first_) {
        return false;
    }
    for (UnPackItem* item = first_.get(); item != nullptr; item = item->next.get()) {
        if (!UnPackToFile(item->resourceType, item->resourceId, item->filePath)) {
            return false;
        }
    }
    return true;
}

bool UnPackFromRes::UnPackToFile(const ResourceType& type, uint16_t id,
                                 const std::string& filePath) {
    ResourceData resource;
    if (module_ == nullptr || !module_->find(type, id, &resource) || resource.size == 0) {
        return false;
    }
    const int fd =
        open(filePath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) {
        return false;
    }
    // The result is held back rather than returned at once, so that the descriptor is closed on
    // failure too.
    const bool written = writeAll(fd, resource.data, resource.size);
    // A full disk may show only when the file is closed.
    const bool closed = close(fd) == 0;
    if (!written || !closed) {
        unlink(filePath.c_str());
        return false;
    }
    return true;
}

bool ExtractSetupFiles() {
    std::string archive;
    if (gUnPackDirPath.empty() || !JoinPath(gUnPackDirPath, kArchiveFileName, &archive)) {
        return false;
    }
    std::string manifestText;
    std::vector<ManifestEntry> manifest;
    // The manifest is read before the archive is touched, so a bad one fails before anything is
    // unpacked.
    if (!GetPayloadManifest(&manifestText) || !ParsePayloadManifest(manifestText, &manifest)) {
        return false;
    }
    std::vector<std::string> items;
    const std::string output = gUnPackDirPath + "/";
    const int status =
        platform::ExtractFiles(archive.c_str(), output.c_str(), [&items](const char* name) {
            // Each name is both shown and collected; the collected list is what CheckUnpackedFiles
            // compares with the manifest.
            ExtractProgressCallback(name);
            items.emplace_back(name);
        });
    // Files unpacked before a failure stay in the folder until it is deleted.
    if (status != platform::kExtractOk) {
        return false;
    }
    return CheckUnpackedFiles(gUnPackDirPath, manifest, std::move(items));
}

void ExtractProgressCallback(const char* itemName) {
    SetProgress(kExtractPercent, itemName != nullptr ? itemName : "");
}

std::string TempBaseFolder() {
    const char* tmp = getenv("TMPDIR");
    // An empty TMPDIR counts as unset.
    std::string base = tmp != nullptr && tmp[0] != '\0' ? tmp : P_tmpdir;
    // "/tmp/" becomes "/tmp", while "/" becomes empty; CreateUnpackDir turns that back into "/".
    RemoveTrailingBackslash(&base);
    return base;
}

bool delTempFile() {
    return ShellDeletePath(gUnPackDirPath);
}

void DeleteDirectory(const std::string& folder) {
    DeleteDirectoryWith(folder, nullptr);
}

void DeleteDirectoryWith(const std::string& folder,
                         const std::function<void(const std::string& entryPath)>& beforeEntry) {
    if (folder.empty()) {
        return;
    }
    platform::removeTree(folder.c_str(), [&beforeEntry](const platform::TreeEntry& entry) {
        // Folders go without a status text. A file ".a" at the top is shown, but ".cache/a" is
        // not.
        if (!entry.isDirectory && !underDotFolder(entry)) {
            const std::string text = "正在删除文件" + entry.name;
            gProgress.setText(text.c_str());
        }
        // The function may be empty, as from DeleteDirectory, and calling an empty std::function
        // throws.
        if (beforeEntry) {
            beforeEntry(entry.path);
        }
    });
}

bool ShellDeletePath(const std::string& path) {
    return !path.empty() && platform::removeTree(path.c_str());
}

void RemoveTrailingBackslash(std::string* text) {
    // Despite the name it is "/" that goes, and only one: "a//" becomes "a/".
    if (text != nullptr && !text->empty() && text->back() == '/') {
        text->pop_back();
    }
}

bool HasEnoughFreeSpace(const std::string& folder) {
    return HasEnoughFreeSpaceWith(folder, platform::volumeFreeBytes);
}

bool HasEnoughFreeSpaceWith(const std::string& folder,
                            const std::function<int64_t(const char*)>& freeBytes) {
    if (!freeBytes) {
        return false;
    }
    const int64_t bytes = freeBytes(folder.c_str());
    // A failed query's -1 is below the limit, so it needs no case of its own.
    return bytes >= kRequiredFreeBytes;
}
