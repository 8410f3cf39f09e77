#include "platform/archive.h"

#include <archive.h>
#include <archive_entry.h>
#include <locale.h>
#include <sys/stat.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

namespace platform {
namespace {

// 7z stores names in UTF-16; libarchive converts them to the thread's locale and skips an item
// whose name the locale cannot hold ("C" holds no non-ASCII name). This thread decodes under
// C.UTF-8 for the call, whatever the process's locale is.
class Utf8LocaleScope {
public:
    Utf8LocaleScope() : locale_(newlocale(LC_ALL_MASK, "C.UTF-8", locale_t(0))) {
        if (locale_ != locale_t(0)) {
            previous_ = uselocale(locale_);
        }
    }
    ~Utf8LocaleScope() {
        if (locale_ != locale_t(0)) {
            uselocale(previous_);
            freelocale(locale_);
        }
    }
    Utf8LocaleScope(const Utf8LocaleScope&) = delete;
    Utf8LocaleScope& operator=(const Utf8LocaleScope&) = delete;
    bool active() const { return locale_ != locale_t(0); }

private:
    locale_t locale_;
    locale_t previous_ = locale_t(0);
};

struct ReadCloser {
    void operator()(struct archive* a) const { archive_read_free(a); }
};
struct WriteCloser {
    void operator()(struct archive* a) const { archive_write_free(a); }
};

// A name that stays inside the output folder: relative, and no component is "..". libarchive's
// own refusal of absolute paths cannot be used, since the output folder is put before the name.
bool isSafeItemName(const char* name) {
    if (name == nullptr || name[0] == '\0' || name[0] == '/') {
        return false;
    }
    const char* part = name;
    for (;;) {
        const char* end = std::strchr(part, '/');
        const size_t length = end != nullptr ? static_cast<size_t>(end - part) : std::strlen(part);
        if (length == 2 && part[0] == '.' && part[1] == '.') {
            return false;
        }
        if (end == nullptr) {
            return true;
        }
        part = end + 1;
    }
}

int copyData(struct archive* reader, struct archive* writer) {
    for (;;) {
        const void* block = nullptr;
        size_t size = 0;
        la_int64_t offset = 0;
        const int r = archive_read_data_block(reader, &block, &size, &offset);
        if (r == ARCHIVE_EOF) {
            return kExtractOk;
        }
        if (r != ARCHIVE_OK) {
            return kExtractReadFailed;
        }
        if (archive_write_data_block(writer, block, size, offset) != ARCHIVE_OK) {
            return kExtractWriteFailed;
        }
    }
}

}  // namespace

int ExtractFiles(const char* archivePath, const char* outputFolder,
                 const ExtractItemCallback& onItem) {
    if (archivePath == nullptr || archivePath[0] == '\0' || outputFolder == nullptr ||
        outputFolder[0] == '\0') {
        return kExtractBadArgument;
    }
    // The folder's own path without links, so that the writer's refusal of links on the way to
    // an item applies only to what lies inside it.
    char resolved[PATH_MAX];
    if (realpath(outputFolder, resolved) == nullptr) {
        return kExtractBadArgument;
    }
    struct stat st {};
    if (stat(resolved, &st) != 0 || !S_ISDIR(st.st_mode)) {
        return kExtractBadArgument;
    }
    std::string base(resolved);
    if (base.back() != '/') {
        base += '/';
    }

    Utf8LocaleScope locale;
    if (!locale.active()) {
        return kExtractNoLocale;
    }
    std::unique_ptr<struct archive, ReadCloser> reader(archive_read_new());
    std::unique_ptr<struct archive, WriteCloser> writer(archive_write_disk_new());
    if (!reader || !writer) {
        return kExtractOpenFailed;
    }
    archive_read_support_format_7zip(reader.get());
    // No "..", no writing through a link on the way; times, owners and special permission bits
    // are not restored, so files get the umask's modes.
    archive_write_disk_set_options(
        writer.get(), ARCHIVE_EXTRACT_SECURE_NODOTDOT | ARCHIVE_EXTRACT_SECURE_SYMLINKS);
    if (archive_read_open_filename(reader.get(), archivePath, 1 << 16) != ARCHIVE_OK) {
        return kExtractOpenFailed;
    }
    int status = kExtractOk;
    for (;;) {
        struct archive_entry* entry = nullptr;
        const int r = archive_read_next_header(reader.get(), &entry);
        if (r == ARCHIVE_EOF) {
            break;
        }
        // A warning here is a name the locale could not hold: the item would be lost.
        if (r != ARCHIVE_OK) {
            status = kExtractReadFailed;
            break;
        }
        const char* name = archive_entry_pathname(entry);
        if (onItem) {
            onItem(name != nullptr ? name : "");
        }
        const mode_t type = archive_entry_filetype(entry);
        if (!isSafeItemName(name) || (type != AE_IFREG && type != AE_IFDIR) ||
            archive_entry_hardlink(entry) != nullptr) {
            status = kExtractUnsafeItem;
            break;
        }
        archive_entry_set_pathname(entry, (base + name).c_str());
        if (archive_write_header(writer.get(), entry) != ARCHIVE_OK) {
            status = kExtractWriteFailed;
            break;
        }
        status = type == AE_IFREG ? copyData(reader.get(), writer.get()) : kExtractOk;
        if (archive_write_finish_entry(writer.get()) != ARCHIVE_OK && status == kExtractOk) {
            status = kExtractWriteFailed;
        }
        if (status != kExtractOk) {
            break;
        }
    }
    if (archive_write_close(writer.get()) != ARCHIVE_OK && status == kExtractOk) {
        status = kExtractWriteFailed;
    }
    archive_read_close(reader.get());
    return status;
}

}  // namespace platform
