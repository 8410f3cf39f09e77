/*
 * Turns the manifest text into entries and checks an unpacked folder against them.
 * ParsePayloadManifest accepts the whole text or nothing; its entries then go to
 * CheckUnpackedFiles, which compares the lists of paths first and opens files only when those
 * agree. No state is kept between the two calls.
 */
#include "installer/app/manifest.h"

#include <sys/stat.h>

#include <algorithm>
#include <set>

#include "installer/app/installscope.h"
#include "util/crypto/kxwmd5.h"

namespace {

bool isLowerHex(const std::string& text) {
    return std::all_of(text.begin(), text.end(),
                       [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

bool parseSize(const std::string& text, int64_t* out) {
    if (text.empty() || text.size() > 18) {
        return false;  // 18 digits always fit in int64_t
    }
    int64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') {
            return false;
        }
        // For "42" the value goes 0, 4, 42; `out` is written only after the last digit has passed.
        value = value * 10 + (c - '0');
    }
    *out = value;
    return true;
}

bool parseLine(const std::string& line, ManifestEntry* entry) {
    const size_t first = line.find(' ');
    // Also rejects a line without a space, since npos is not 32 either.
    if (first != 32) {
        return false;
    }
    const size_t second = line.find(' ', first + 1);
    if (second == std::string::npos || second + 1 >= line.size()) {
        return false;
    }
    entry->md5 = line.substr(0, first);
    // Only the first two spaces separate fields, so a path may itself contain spaces.
    entry->path = line.substr(second + 1);
    return isLowerHex(entry->md5) &&
           parseSize(line.substr(first + 1, second - first - 1), &entry->size);
}

bool matchesFile(const std::string& folder, const ManifestEntry& entry) {
    std::string path;
    if (!JoinPath(folder, entry.path, &path)) {
        return false;
    }
    struct stat st {};
    // lstat does not follow a link, so a link in place of a file fails here. The size is compared
    // before the slower MD5 pass.
    if (lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size != entry.size) {
        return false;
    }
    char md5[33];
    return KXWMd5File(path.c_str(), md5) == 0 && entry.md5 == md5;
}

}  // namespace

bool ParsePayloadManifest(const std::string& text, std::vector<ManifestEntry>* out) {
    if (out == nullptr) {
        return false;
    }
    out->clear();
    std::set<std::string> seen;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) {
            end = text.size();
        }
        ManifestEntry entry;
        if (!parseLine(text.substr(start, end - start), &entry) ||
            !seen.insert(entry.path).second) {
            out->clear();
            return false;
        }
        out->push_back(std::move(entry));
        // A last line without a newline has end == text.size(), so start moves past the end and
        // the loop stops. A blank line fails in parseLine.
        start = end + 1;
    }
    return !out->empty();
}

bool CheckUnpackedFiles(const std::string& folder, const std::vector<ManifestEntry>& manifest,
                        std::vector<std::string> unpackedItems) {
    if (manifest.empty()) {
        return false;
    }
    std::vector<std::string> listed;
    listed.reserve(manifest.size());
    for (const ManifestEntry& entry : manifest) {
        listed.push_back(entry.path);
    }
    std::sort(listed.begin(), listed.end());
    // Sorting makes the order of unpacking irrelevant but keeps duplicates, so an item unpacked
    // twice makes the lists differ.
    std::sort(unpackedItems.begin(), unpackedItems.end());
    if (listed != unpackedItems) {
        return false;
    }
    return std::all_of(manifest.begin(), manifest.end(),
                       [&](const ManifestEntry& entry) { return matchesFile(folder, entry); });
}
