// The installer's payload unpacking: what ExtractFiles lets out of an archive. The input
// describes items (kind, name, content) that libarchive's own writer packs into a 7z file, so
// that hostile names — "..", absolute paths, links, links followed by files through them,
// odd bytes — reach the unpacking in well-formed archives. The archive is unpacked into a
// private folder that is removed again after each input; a refused archive must end with a
// negative status and leave nothing outside that folder.
//
// Raw archive bytes are not fed in: libarchive sizes its 7z buffers and item table from the
// counts and sizes a header declares (up to 100 million items), so a short hostile header costs
// it gigabytes and tens of seconds before it fails — its own limits, not a fault of this
// program's, and they would hide everything else. Broken archives have their rows in the unit
// test.
//
// Input: repeated [kind][name length][name][content length][content], lengths one byte each.
// Kinds (low two bits): 0 file, 1 folder, 2 symbolic link (content is the target), 3 hard link
// (content is the target; 7z stores it as an empty file).

#include <archive.h>
#include <archive_entry.h>
#include <dirent.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/archive.h"
#include "platform/filesystem.h"

namespace {

struct Workspace {
    std::string root;
    std::string archive;
    std::string output;
    std::string sentinel;  // beside the output folder: where "../x" would land
    Workspace() {
        char pattern[] = "/tmp/zorvaarchivefuzzXXXXXX";
        if (mkdtemp(pattern) == nullptr) {
            abort();
        }
        root = pattern;
        archive = root + "/in.7z";
        output = root + "/out/";
        sentinel = root + "/x";
    }
    ~Workspace() { platform::removeTree(root.c_str()); }
};

struct Item {
    int kind = 0;
    std::string name;
    std::string content;
};

std::vector<Item> readItems(const uint8_t* data, size_t size) {
    std::vector<Item> items;
    size_t at = 0;
    while (at + 2 <= size && items.size() < 16) {
        Item item;
        item.kind = data[at++] & 3;
        const size_t nameLength = data[at++];
        if (at + nameLength > size) {
            break;
        }
        item.name.assign(reinterpret_cast<const char*>(data + at), nameLength);
        at += nameLength;
        if (at < size) {
            const size_t contentLength = data[at++];
            if (at + contentLength > size) {
                break;
            }
            item.content.assign(reinterpret_cast<const char*>(data + at), contentLength);
            at += contentLength;
        }
        items.push_back(std::move(item));
    }
    return items;
}

// Packs the items with libarchive's writer; false when it refuses them (names it cannot
// store), which leaves nothing to unpack.
bool pack(const std::vector<Item>& items, const std::string& path) {
    struct archive* writer = archive_write_new();
    if (writer == nullptr) {
        abort();
    }
    // The default LZMA level sets up a 64 MiB dictionary for every archive; the unpacking's
    // checks do not depend on the coder, so the lowest level keeps the runs quick.
    bool ok = archive_write_set_format_7zip(writer) == ARCHIVE_OK &&
              archive_write_set_format_option(writer, "7zip", "compression-level", "0") ==
                  ARCHIVE_OK &&
              archive_write_open_filename(writer, path.c_str()) == ARCHIVE_OK;
    for (const Item& item : items) {
        if (!ok) {
            break;
        }
        struct archive_entry* entry = archive_entry_new();
        archive_entry_set_pathname(entry, item.name.c_str());
        archive_entry_set_perm(entry, 0644);
        switch (item.kind) {
            case 0:
                archive_entry_set_filetype(entry, AE_IFREG);
                archive_entry_set_size(entry, static_cast<la_int64_t>(item.content.size()));
                break;
            case 1:
                archive_entry_set_filetype(entry, AE_IFDIR);
                archive_entry_set_perm(entry, 0755);
                break;
            case 2:
                archive_entry_set_filetype(entry, AE_IFLNK);
                archive_entry_set_symlink(entry, item.content.c_str());
                break;
            default:
                archive_entry_set_filetype(entry, AE_IFREG);
                archive_entry_set_hardlink(entry, item.content.c_str());
                break;
        }
        ok = archive_write_header(writer, entry) == ARCHIVE_OK;
        if (ok && item.kind == 0 && !item.content.empty()) {
            ok = archive_write_data(writer, item.content.data(), item.content.size()) ==
                 static_cast<la_ssize_t>(item.content.size());
        }
        archive_entry_free(entry);
    }
    ok = archive_write_close(writer) == ARCHIVE_OK && ok;
    archive_write_free(writer);
    return ok;
}

// The names in the workspace's root: only the archive and the output folder may be there.
bool onlyOursInRoot(const std::string& root) {
    DIR* dir = opendir(root.c_str());
    if (dir == nullptr) {
        return false;
    }
    bool ok = true;
    while (struct dirent* e = readdir(dir)) {
        const char* n = e->d_name;
        if (std::strcmp(n, ".") != 0 && std::strcmp(n, "..") != 0 &&
            std::strcmp(n, "in.7z") != 0 && std::strcmp(n, "out") != 0) {
            ok = false;
        }
    }
    closedir(dir);
    return ok;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const Workspace ws;
    const std::vector<Item> items = readItems(data, size);
    if (items.empty() || !pack(items, ws.archive)) {
        unlink(ws.archive.c_str());
        return 0;
    }
    mkdir(ws.output.c_str(), 0700);
    size_t reported = 0;
    const int status = platform::ExtractFiles(ws.archive.c_str(), ws.output.c_str(),
                                              [&reported](const char* name) {
                                                  if (name == nullptr) {
                                                      __builtin_trap();
                                                  }
                                                  ++reported;
                                              });
    if (status > 0 || status < platform::kExtractNoLocale) {
        __builtin_trap();
    }
    // The writer keeps one item per name, so repeated names unpack once.
    if (status == platform::kExtractOk && (reported == 0 || reported > items.size())) {
        __builtin_trap();  // items unpacked unseen, or seen twice
    }
    // A symbolic link is never let out, so an archive holding one cannot unpack whole. (7z
    // has no hard links, and a link without a target reads back as an empty file.)
    for (const Item& item : items) {
        if (status == platform::kExtractOk && item.kind == 2 && item.content[0] != '\0') {
            __builtin_trap();
        }
    }
    struct stat st {};
    if (lstat(ws.sentinel.c_str(), &st) == 0 || !onlyOursInRoot(ws.root)) {
        __builtin_trap();  // written outside the output folder
    }
    platform::removeTree(ws.output.c_str());
    unlink(ws.archive.c_str());
    return 0;
}
