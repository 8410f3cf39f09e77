// The album's reading of one entry of the media folder: the fuzzer's first line is the file
// name (in the root or, by the first byte, in a day folder), the rest the file's bytes. The
// entry goes through the album's filter and record filling, which measure MP4 and TS files, and
// a picture name through the thumbnail reader's name rules and JPEG decoding.

extern "C" {
#include <libavutil/frame.h>
}

#include <stdlib.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "core/album/kxlocalalbum.h"
#include "fuzz_support.h"
#include "player/engine/kxplayerframequeue.h"
#include "util/store/kxwdir.h"

namespace {

const std::string& fuzzRoot() {
    static const std::string root = [] {
        char dir[] = "/tmp/zorvaalbumitemXXXXXX";
        const char* made = mkdtemp(dir);
        const std::string path = made != nullptr ? made : "/tmp";
        KXWMakeDirs((path + "/20240101").c_str());
        return path;
    }();
    return root;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    zorvafuzz::quietLogs();
    if (size < 2) {
        return 0;
    }
    const bool dayFolder = (data[0] & 1) != 0;
    const char* text = reinterpret_cast<const char*>(data + 1);
    const size_t rest = size - 1;
    const void* newline = std::memchr(text, '\n', rest);
    const size_t nameLength =
        newline != nullptr ? static_cast<size_t>(static_cast<const char*>(newline) - text) : rest;
    std::string name(text, nameLength < 100 ? nameLength : 100);
    // A file name holds neither a separator nor a NUL, and is not a folder entry of its own.
    for (char& c : name) {
        if (c == '/' || c == '\0') {
            c = '_';
        }
    }
    if (name.empty() || name == "." || name == "..") {
        return 0;
    }
    const size_t bodyAt = newline != nullptr ? nameLength + 1 : rest;
    const std::string folder = fuzzRoot() + (dayFolder ? "/20240101" : "");
    const std::string path = folder + "/" + name;
    FILE* out = std::fopen(path.c_str(), "wb");
    if (out == nullptr) {
        return 0;
    }
    std::fwrite(text + bodyAt, 1, rest - bodyAt, out);
    std::fclose(out);

    // One album for the whole run: making one (with its two converting players) per input
    // would cost more than reading the entry.
    static KXLocalAlbum& album = *new KXLocalAlbum();
    KXWDirListRecord entry{};
    std::snprintf(entry.name, sizeof(entry.name), "%s", name.c_str());
    entry.size = static_cast<int64_t>(rest - bodyAt);
    for (int32_t filter = KXLOCALALBUM_FILTER_ALL; filter <= KXLOCALALBUM_FILTER_VIDEOS; ++filter) {
        album.AcceptFile(entry.name, filter);
    }
    KXLocalAlbumItemInfo* record = album.NewItemInfo();
    album.FillItemInfo(record, &entry, folder.c_str(), true);
    // Only picture paths: anything else would start a player.
    if (name.find(".jpg") != std::string::npos || name.find(".idxjpg") != std::string::npos) {
        char url[KXLOCALALBUM_PATH_SIZE + 8] = {};
        album.GetItemURL(url, 0, record);
        KXPlayerFrameSlot picture{};
        picture.frame = av_frame_alloc();
        album.MakeThumbnail(url, &picture);
        av_frame_free(&picture.frame);
    }
    delete record;
    std::remove(path.c_str());
    return 0;
}
