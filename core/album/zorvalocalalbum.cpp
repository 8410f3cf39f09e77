/*
 * Builds the paths under which captures, clips, recordings, preset images and thumbnails are
 * stored, and ties the album's scanning and deleting to a database row per file. Open sets the
 * database, then the root folder, then starts the event-driven base, whose hooks at the end of the
 * code create item records, pass their rows to the DAO and shape result messages. The path makers
 * return 0 or -1 and build on the album root or on a folder the caller gives. Item getters read
 * the same records whose rows the scan hook hands to the DAO. Downloads go through executor tasks
 * found again by an id kept in a member slot, with m_lock guarding their creation.
 */
#include "core/album/zorvalocalalbum.h"

#include <unistd.h>

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <new>
#include <string>

#include "core/app/zorvaappcontextinternal.h"
#include "core/app/zorvabasetask.h"
#include "core/app/zorvamessagetexts.h"
#include "core/download/zorvadownloadexecutortask.h"
#include "core/store/zorvalocalalbumdao.h"
#include "core/store/zorvastaticdata.h"
#include "records/zorvaresultmessage.h"
#include "util/base/kxwclock.h"
#include "util/base/kxwcodepage.h"
#include "util/base/kxwlog.h"
#include "util/base/kxwtimeutil.h"
#include "util/queue/kxwexecutor.h"

namespace {

// No path maker takes a buffer size: each assumes that the caller's out buffer has this many
// bytes, so a smaller one would be overrun.
constexpr int kPathSize = KXLOCALALBUM_PATH_SIZE;
// The device name is cleaned within this many bytes.
constexpr int kNameBytes = 255;
constexpr int kLogModule = 12;
// Windows refuses these characters in file names, and a '/' inside a device name would start
// another folder level on other systems too.
constexpr char kForbidden[] = "\\/:*?\"<>|";

// Covers captures and clips only; MakeRecordFilePath has its own table with two more types. An
// unknown type gives null, which callers must turn into a failure before formatting.
const char* mediaExtension(int type) {
    switch (type) {
        case 1:
            return "jpg";
        case 2:
            return "mp4";
        case 3:
            return "ts";
        default:
            return nullptr;
    }
}

// localtime_r fills the caller's struct, so threads share no static buffer. It gives null when the
// year does not fit, and then out must not be read.
bool localTime(int64_t seconds, struct tm* out) {
    const time_t t = static_cast<time_t>(seconds);
    return localtime_r(&t, out) != nullptr;
}

// The result of creating the folder is not reported, so a failure only shows once the caller tries
// to write a file there.
void makeFolder(const char* path) {
    if (access(path, F_OK) != 0) {
        KXWMakeDirs(path);
    }
}

// Formats into `out` (kPathSize bytes): false when the text would not fit.
template <typename... Args>
bool formatPath(char* out, const char* format, Args... args) {
    const int n = std::snprintf(out, kPathSize, format, args...);
    // snprintf returns the length the whole text needs without its terminator, so n equal to
    // kPathSize is already one byte too long. On false, out may hold a cut text and must not be
    // used.
    return n >= 0 && n < kPathSize;
}

}  // namespace

// Stores mode m as bit m, so {1, 3} gives 2 + 8 = 10. Modes outside 1 to 31 are skipped and
// duplicates change nothing; a null list clears the set. The shift is unsigned because mode 31
// lands on the sign bit.
void ZorvaLocalAlbumItemRecord::SetSupportDisplayModes(const int32_t* modes, int count) {
    SupportDisplayMode = 0;
    for (int k = 0; modes != nullptr && k < count; ++k) {
        if (modes[k] >= 1 && modes[k] <= 31) {
            SupportDisplayMode |= static_cast<int32_t>(1u << modes[k]);
        }
    }
}

ZorvaLocalAlbum::ZorvaLocalAlbum() : m_dao(new ZorvaLocalAlbumDAO()) {
    KXWMutexCreate(&m_lock);
    SetRemoveEmptyFolders(true);
}

ZorvaLocalAlbum::~ZorvaLocalAlbum() {
    // The working thread calls the hooks of this class, which use the database.
    StopAndJoinThread();
    // Must stay after the join, because the hooks running on that thread use m_dao.
    delete m_dao;
    KXWMutexDestroy(&m_lock);
}

// The steps run in order and any failure returns before InitEventDriven, so the base is not
// started without a database and a root. m_core is set first and stays set in that case. A null
// core is accepted: the base then gets no queue and no error stash.
void ZorvaLocalAlbum::Open(ZorvaAppContextInternal* core, const char* dataPath,
                           const char* mediaPath) {
    m_core = core;
    char database[kPathSize];
    if (dataPath == nullptr ||
        !formatPath(database, "%s/%s/%s", dataPath, "database", "account.db") ||
        m_dao->Open(database) != 0) {
        return;
    }
    if (SetRootPath(mediaPath) != 0) {
        return;
    }
    InitEventDriven(nullptr, core != nullptr ? core->GetAlbumQueue(0) : nullptr,
                    ZorvaAlbumIdGenerator(),
                    core != nullptr ? core->GetErrorMessageStash() : nullptr);
}

// A path that is null or leaves no room for its terminator is refused before the stored root
// changes, so the former root stays in force.
int ZorvaLocalAlbum::SetRootPath(const char* path) {
    if (path == nullptr || std::strlen(path) >= static_cast<size_t>(kPathSize)) {
        return -1;
    }
    StoreAlbumRoot(path);
    makeFolder(path);
    return 0;
}

// ---------------------------------------------------------------------------------------------
// File names

int ZorvaLocalAlbum::MakeNamePrefix(const char* deviceName, const char* prefix, char* out) {
    // A null device name counts as success but leaves out untouched, so callers pass a zeroed
    // buffer.
    if (deviceName == nullptr || out == nullptr) {
        return 0;
    }
    char name[kNameBytes + 1] = {};
    std::snprintf(name, sizeof(name), "%s", deviceName);
    KXWUtf8ToAnsiInPlace(name);
    size_t kept = 0;
    // Compacts the name in place: kept never runs ahead of k, so no character is overwritten
    // before it is read. "Door:1" becomes "Door1", and with prefix "Cam" the result is "Cam
    // Door1".
    for (size_t k = 0; name[k] != '\0'; ++k) {
        if (std::strchr(kForbidden, name[k]) == nullptr) {
            name[kept++] = name[k];
        }
    }
    name[kept] = '\0';
    const char* head = prefix != nullptr ? prefix : "";
    // A name made up only of forbidden characters ends up empty, and the prefix then stands alone
    // without a trailing space.
    if (kept == 0) {
        std::snprintf(out, kPathSize, "%s", head);
    } else if (head[0] == '\0') {
        std::snprintf(out, kPathSize, "%s", name);
    } else {
        std::snprintf(out, kPathSize, "%s %s", head, name);
    }
    return 0;
}

// Pictures go to Picture and both video types to Video under the album root. Type 1 with name
// "Door" gives a file such as "Door YYYY-MM-DD 14.05.09.123.jpg", where the last three digits are
// ms % 1000. The path is built locally, so out is unchanged on failure.
int ZorvaLocalAlbum::MakeCaptureFilePath(int type, char* out, const char* prefix,
                                         const char* name) {
    if (out == nullptr) {
        return -1;
    }
    const int64_t ms = KXWGetPerfTimeMs();
    struct tm now {};
    if (!localTime(static_cast<int64_t>(std::time(nullptr)), &now)) {
        return -1;
    }
    const char* extension = mediaExtension(type);
    if (extension == nullptr) {
        return -1;
    }
    char head[kPathSize] = {};
    MakeNamePrefix(name, prefix != nullptr ? prefix : "", head);
    // MakeNamePrefix writes nothing for a null name, so the prefix has to be copied here or it
    // would be lost.
    if (name == nullptr && prefix != nullptr) {
        std::snprintf(head, sizeof(head), "%s", prefix);
    }
    const std::string root = GetAlbumRoot();
    char folder[kPathSize];
    char path[kPathSize];
    // A path that would not fit the callers' buffers is refused rather than cut.
    if (!formatPath(folder, "%s/%s", root.c_str(), type == 1 ? "Picture" : "Video") ||
        !formatPath(path, "%s/%s %04d-%02d-%02d %02d.%02d.%02d.%03llu.%s", folder, head,
                    now.tm_year + 1900, now.tm_mon + 1, now.tm_mday, now.tm_hour, now.tm_min,
                    now.tm_sec, static_cast<unsigned long long>(ms % 1000), extension)) {
        return -1;
    }
    // Done only once the full path is known to fit, so a refused call leaves no new folder behind.
    makeFolder(folder);
    // Copies the whole array and not just the text, so out must really have kPathSize bytes.
    std::memcpy(out, path, sizeof(path));
    return 0;
}

// Without a root the folder is album root, then day, then subFolder, as in root/YYYYMMDD/Download.
// A given root replaces both the album root and the day level. timeMs is in milliseconds, and zero
// or less means the current time.
int ZorvaLocalAlbum::MakeDayFolder(const char* subFolder, char* out, int64_t timeMs,
                                   const char* root) {
    if (out == nullptr) {
        return -1;
    }
    struct tm day {};
    const int64_t seconds = timeMs > 0 ? timeMs / 1000 : static_cast<int64_t>(std::time(nullptr));
    if (!localTime(seconds, &day)) {
        return -1;
    }
    std::string base;
    std::string part;
    if (root == nullptr || root[0] == '\0') {
        char date[48];
        std::snprintf(date, sizeof(date), "%04d%02d%02d", day.tm_year + 1900, day.tm_mon + 1,
                      day.tm_mday);
        part = date;
        base = GetAlbumRoot();
    } else {
        base = root;
    }
    if (subFolder != nullptr && subFolder[0] != '\0') {
        part = part.empty() ? std::string(subFolder) : part + "/" + subFolder;
    }
    // The 2 stands for the separator and the terminator. Checking before formatting keeps a cut
    // path from being created as a folder.
    if (base.size() + part.size() + 2 >= static_cast<size_t>(kPathSize)) {
        return -1;
    }
    // A given root with no part is the folder itself: no separator is left at its end.
    const std::string folder = part.empty() ? base : base + "/" + part;
    std::snprintf(out, kPathSize, "%s", folder.c_str());
    makeFolder(out);
    return 0;
}

// start and end are in seconds, unlike the milliseconds MakeDayFolder takes. A clip "Door" with
// number 2 is named Door_, start stamp, '-', end stamp, then _2 and the extension. out serves as
// working space, so after a late failure it may hold just the folder.
int ZorvaLocalAlbum::MakeClipFileName(const char* prefix, const char* subFolder, int type,
                                      int64_t start, int64_t end, int number, char* out,
                                      const char* root) {
    // Time 0 selects today's folder: a dated clip folder follows the day of the call, not the
    // clip's own start.
    if (MakeDayFolder(subFolder, out, 0, root) != 0) {
        return -1;
    }
    struct tm from {};
    struct tm to {};
    if (!localTime(start, &from) || !localTime(end, &to)) {
        return -1;
    }
    char name[kPathSize * 2];
    std::snprintf(name, sizeof(name), "%s_%04d%02d%02d%02d%02d%02d-%04d%02d%02d%02d%02d%02d_%d",
                  prefix != nullptr ? prefix : "", from.tm_year + 1900, from.tm_mon + 1,
                  from.tm_mday, from.tm_hour, from.tm_min, from.tm_sec, to.tm_year + 1900,
                  to.tm_mon + 1, to.tm_mday, to.tm_hour, to.tm_min, to.tm_sec, number);
    const char* extension = mediaExtension(type);
    if (extension == nullptr) {
        return -1;
    }
    // The two added ones are the '/' and the '.'; using >= leaves room for the terminator.
    if (std::strlen(out) + 1 + std::strlen(name) + 1 + std::strlen(extension) >=
        static_cast<size_t>(kPathSize)) {
        return -1;
    }
    // Joined in a separate string because out is both the source and the target, and snprintf must
    // not read from the buffer it writes.
    const std::string path = std::string(out) + "/" + name + "." + extension;
    std::snprintf(out, kPathSize, "%s", path.c_str());
    return 0;
}

// A null folder puts the clip under the day folder's Download level, while a given one receives
// the file directly. An empty string is not null: MakeDayFolder then falls back to the day folder,
// without the Download level.
int ZorvaLocalAlbum::MakeClipFilePath(const char* deviceName, int type, int64_t start, int64_t end,
                                      int number, char* out, const char* folder) {
    char prefix[kPathSize] = {};
    MakeNamePrefix(deviceName, "", prefix);
    if (folder == nullptr) {
        return MakeClipFileName(prefix, "Download", type, start, end, number, out, nullptr);
    }
    return MakeClipFileName(prefix, nullptr, type, start, end, number, out, folder);
}

// The result ends in '/', so callers append the file name directly. The folder is not created
// here; MakePresetSnapshotPath does that itself.
int ZorvaLocalAlbum::GetPresetFolder(char* out) {
    if (out == nullptr) {
        return -1;
    }
    return formatPath(out, "%s/preset/", GetAlbumRoot().c_str()) ? 0 : -1;
}

// The name depends only on its arguments, so DeletePresetImage can rebuild it: device "AB",
// channel 0, preset 3 gives AB_0_3.jpg.
int ZorvaLocalAlbum::GetPresetImagePath(char* out, const char* deviceId, int channel, int preset) {
    char folder[kPathSize];
    if (out == nullptr || deviceId == nullptr || GetPresetFolder(folder) != 0) {
        return -1;
    }
    return formatPath(out, "%s%s_%d_%d.jpg", folder, deviceId, channel, preset) ? 0 : -1;
}

// Returns 0 whether or not a file was there, so the result does not tell if anything was removed.
int ZorvaLocalAlbum::DeletePresetImage(const char* deviceId, int channel, int preset) {
    char path[kPathSize];
    if (GetPresetImagePath(path, deviceId, channel, preset) == 0) {
        std::remove(path);
    }
    return 0;
}

int ZorvaLocalAlbum::MakePresetSnapshotPath(char* out) {
    char folder[kPathSize];
    if (out == nullptr || GetPresetFolder(folder) != 0) {
        return -1;
    }
    makeFolder(folder);
    const int64_t now = static_cast<int64_t>(std::time(nullptr));
    const struct tm* day = KXWGmTime8(&now);
    if (day == nullptr) {
        return -1;
    }
    return formatPath(out, "%s%04d%02d%02d_%02d.%02d.%02d.%03lld.jpg", folder, day->tm_year + 1900,
                      day->tm_mon + 1, day->tm_mday, day->tm_hour, day->tm_min, day->tm_sec,
                      static_cast<long long>(KXWGetTickCount()))
               ? 0
               : -1;
}

// Puts "_thumb" before the last dot and keeps the extension: "a/b.jpg" becomes "a/b_thumb.jpg". A
// path without a dot is refused. AcceptFileName relies on this same marker.
int ZorvaLocalAlbum::MakeThumbPath(const char* path, char* out) {
    if (path == nullptr || out == nullptr) {
        return -1;
    }
    const char* dot = std::strrchr(path, '.');
    if (dot == nullptr) {
        return -1;
    }
    return formatPath(out, "%.*s_thumb%s", static_cast<int>(dot - path), path, dot) ? 0 : -1;
}

// Gives folder and name without an extension, so that a recording and its companion files can
// share one stem. At 14:05:09 and 123 ms the name ends in 140509_123, and the leading '_' appears
// only when there is a prefix.
int ZorvaLocalAlbum::MakeRecordFileStem(const char* prefix, const char* subFolder, char* out,
                                        int64_t timeMs) {
    if (out == nullptr) {
        return -1;
    }
    int64_t ms = timeMs;
    if (ms <= 0) {
        struct timespec now {};
        clock_gettime(CLOCK_REALTIME, &now);
        ms = static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
    }
    struct tm at {};
    if (!localTime(ms / 1000, &at)) {
        return -1;
    }
    char part[kPathSize * 2];
    const bool named = prefix != nullptr && prefix[0] != '\0';
    const int n = std::snprintf(part, sizeof(part), "%s%s%04d%02d%02d%02d%02d%02d_%03lld",
                                named ? prefix : "", named ? "_" : "", at.tm_year + 1900,
                                at.tm_mon + 1, at.tm_mday, at.tm_hour, at.tm_min, at.tm_sec,
                                static_cast<long long>(ms % 1000));
    // part is larger than this limit, so an overlong name is caught here instead of being cut. The
    // extension is not yet counted.
    if (n < 0 || n >= 255) {
        return -1;
    }
    char folder[kPathSize];
    // Passes ms, not timeMs, so that name and folder come from one clock reading; a second reading
    // around midnight could put the file under another day.
    if (MakeDayFolder(subFolder, folder, ms, nullptr) != 0) {
        return -1;
    }
    return formatPath(out, "%s/%s", folder, part) ? 0 : -1;
}

// Types 1 to 5 index the table through type - 1, so the range check and the table must change
// together. thumbOut is optional; if the thumbnail path may not fit, it is left untouched and the
// call still returns 0, so callers should clear it first.
int ZorvaLocalAlbum::MakeRecordFilePath(const char* prefix, const char* subFolder, int type,
                                        char* out, char* thumbOut, int64_t timeMs) {
    static const char* const kExtensions[] = {"jpg", "mp4", "ts", "idx", "seg"};
    if (out == nullptr || type < 1 || type > 5) {
        return -1;
    }
    char stem[kPathSize];
    if (MakeRecordFileStem(prefix, subFolder, stem, timeMs) != 0) {
        return -1;
    }
    if (!formatPath(out, "%s.%s", stem, kExtensions[type - 1])) {
        return -1;
    }
    // "_thumb.jpg" is ten characters.
    if (thumbOut != nullptr && std::strlen(out) + 10 < static_cast<size_t>(kPathSize)) {
        const std::string thumb = std::string(stem) + "_thumb.jpg";
        std::snprintf(thumbOut, kPathSize, "%s", thumb.c_str());
    }
    return 0;
}

// Orders names by the time written in them, older first, returning -1, 0 or 1. Zero also means
// that one of the names could not be parsed.
int ZorvaLocalAlbum::CompareSnapshotNames(const char* a, const char* b) {
    auto toMs = [](const char* name, int64_t* out) {
        const char* last = name != nullptr ? std::strrchr(name, '_') : nullptr;
        if (last == nullptr) {
            return false;
        }
        // Steps back from the last '_' to just after the one before it. In
        // "Cam_YYYYMMDD_14.05.09.123.jpg" that is the date's first digit, while the time starts
        // after the last '_'. A name with a single '_' is refused.
        const char* before = last;
        while (before > name && *(before - 1) != '_') {
            --before;
        }
        if (before == name) {
            return false;
        }
        int year = 0, month = 0, mday = 0, hour = 0, minute = 0, second = 0;
        long long ms = 0;
        if (std::sscanf(before, "%04d%02d%02d", &year, &month, &mday) != 3 ||
            std::sscanf(last + 1, "%02d.%02d.%02d.%03lld.", &hour, &minute, &second, &ms) != 4) {
            return false;
        }
        struct tm at {};
        at.tm_year = year - 1900;
        at.tm_mon = month - 1;
        at.tm_mday = mday;
        at.tm_hour = hour;
        at.tm_min = minute;
        at.tm_sec = second;
        // Minus one lets mktime work out whether daylight saving time applies to that date.
        at.tm_isdst = -1;
        *out = static_cast<int64_t>(mktime(&at)) * 1000 + ms;
        return true;
    };
    int64_t first = 0;
    int64_t second = 0;
    if (!toMs(a, &first) || !toMs(b, &second)) {
        return 0;
    }
    return second < first ? 1 : first < second ? -1 : 0;
}

// ---------------------------------------------------------------------------------------------
// Downloads and the cache

int ZorvaLocalAlbum::SubmitDownload(int32_t* slot, int32_t* id, const char* url, const char* path,
                                    int32_t option, bool thumbnail) {
    // Reuses the task whose id is in slot, or creates one when the slot is 0 or its task is no
    // longer found, then adds the request to it. Without a core or an executor it fails before
    // taking a lock.
    KXEXECUTORTHREAD* executor = m_core != nullptr ? m_core->GetExecutor() : nullptr;
    if (executor == nullptr) {
        return -1;
    }
    // The executor's task lock first, then ours: no path takes them the other way round.
    executor->LockTasks();
    // Held over both lookup and creation, so two callers cannot each create a task for the same
    // slot.
    KXWMutexLock(&m_lock);
    auto* task = *slot != 0 ? static_cast<ZorvaDownloadExecutorTask*>(
                                  executor->FindTask(static_cast<uint32_t>(*slot)))
                            : nullptr;
    int rc = 0;
    if (task == nullptr) {
        KXWLogPrint(kLogModule, 3, "Creating Downloader task\n");
        task = new (std::nothrow) ZorvaDownloadExecutorTask(slot, m_core);
        if (task == nullptr) {
            rc = -1;
        } else {
            task->Setup("", 6, 256);
            // A refused task is deleted here and its slot cleared, so the next call starts afresh.
            // An accepted one is not deleted here and must not be.
            rc = executor->SubmitTask(task, 1, 0);
            if (rc != 0) {
                KXWLogPrint(kLogModule, 2, "Failed to create Downloader\n");
                delete task;
                task = nullptr;
                *slot = 0;
            } else {
                task->Start();
            }
        }
    }
    // Reached by both a found and a new task; if creation failed, rc keeps that error.
    if (task != nullptr) {
        rc = thumbnail ? task->SubmitLocalThumb(id, path, option)
                       : task->SubmitFile(id, url, "", nullptr, 1);
    }
    KXWMutexUnlock(&m_lock);
    executor->UnlockTasks();
    return rc;
}

// Files and thumbnails use separate slots, so each kind has its own task.
int ZorvaLocalAlbum::DownloadFile(int32_t* id, const char* url) {
    return SubmitDownload(&m_fileTaskId, id, url, nullptr, 0, false);
}

int ZorvaLocalAlbum::LoadThumbnail(int32_t* id, const char* path, int32_t option) {
    return SubmitDownload(&m_thumbTaskId, id, nullptr, path, option, true);
}

int ZorvaLocalAlbum::LookupCachedFile(const char* key, char* out) {
    ZorvaFileCache* cache = m_core != nullptr ? m_core->GetFileCache() : nullptr;
    if (cache == nullptr || key == nullptr || out == nullptr) {
        return -1;
    }
    return cache->Lookup(out, key) == 0 ? 0 : -1;
}

// Turns the address into its cache name first, then looks that name up, so a failure in either
// step gives -1.
int ZorvaLocalAlbum::LookupDownloadedFile(const char* url, char* out) {
    char key[ZORVA_CACHE_NAME_SIZE] = {};
    if (m_core == nullptr || url == nullptr || m_core->MakeDownloadAnyFileName(url, key) != 0) {
        return -1;
    }
    return LookupCachedFile(key, out);
}

// ---------------------------------------------------------------------------------------------
// Item fields

const ZorvaLocalAlbumItemRecord* ZorvaLocalAlbum::Record(uint32_t section, uint32_t item) const {
    // The cast is unchecked and holds because NewItemInfo creates items as
    // ZorvaLocalAlbumItemRecord. A null from LocalInfo stays null, which the getters test for.
    return static_cast<const ZorvaLocalAlbumItemRecord*>(LocalInfo(section, item));
}

// Each generated getter writes out only on success and returns -1 for a missing record or a null
// out. Type must match what the header declares for that getter.
#define ZORVA_ALBUM_FIELD_GETTER(Getter, Field, Type)                               \
    int ZorvaLocalAlbum::Getter(uint32_t section, uint32_t item, Type* out) const { \
        const ZorvaLocalAlbumItemRecord* record = Record(section, item);            \
        if (record == nullptr || out == nullptr) {                                  \
            return -1;                                                              \
        }                                                                           \
        *out = record->Field;                                                       \
        return 0;                                                                   \
    }

ZORVA_ALBUM_FIELD_GETTER(GetItemSubType, SubType, int32_t)
ZORVA_ALBUM_FIELD_GETTER(GetItemDisplayMode, DisplayMode, int32_t)
ZORVA_ALBUM_FIELD_GETTER(GetItemInstallStyle, InstallStyle, int32_t)
ZORVA_ALBUM_FIELD_GETTER(GetItemInterval, Interval, int32_t)
ZORVA_ALBUM_FIELD_GETTER(GetItemOSDStartTime, OSDStartTime, int64_t)
ZORVA_ALBUM_FIELD_GETTER(GetItemOSDEndTime, OSDEndTime, int64_t)
ZORVA_ALBUM_FIELD_GETTER(GetItemInvalidPixelRatio, InvalidPixelRatio, float)
ZORVA_ALBUM_FIELD_GETTER(GetItemVideoTypeCircle, VideoTypeCircle, int32_t)
ZORVA_ALBUM_FIELD_GETTER(GetItemCenterCalibration, CenterCalibration, int32_t)
ZORVA_ALBUM_FIELD_GETTER(GetItemCircleCenterX, CircleCenterX, float)
ZORVA_ALBUM_FIELD_GETTER(GetItemCircleCenterY, CircleCenterY, float)
ZORVA_ALBUM_FIELD_GETTER(GetItemRadius, Radius, float)

#undef ZORVA_ALBUM_FIELD_GETTER

int ZorvaLocalAlbum::GetItemThumbPath(uint32_t section, uint32_t item, char* out) const {
    const ZorvaLocalAlbumItemRecord* record = Record(section, item);
    if (record == nullptr || out == nullptr) {
        return -1;
    }
    return MakeThumbPath(record->path, out);
}

// Lists the set bits in rising order, whatever the order of wanted; a null wanted lists them all,
// so modes may need up to 32 entries. With 18, bits 1 and 4 are set: the full list is {1, 4},
// variant A gives {1} and variant B gives {4}.
int ZorvaLocalAlbum::ListModes(uint32_t section, uint32_t item, const int32_t* wanted,
                               int wantedCount, int32_t* modes, int32_t* count) const {
    const ZorvaLocalAlbumItemRecord* record = Record(section, item);
    if (record == nullptr || modes == nullptr || count == nullptr) {
        return -1;
    }
    *count = 0;
    const auto set = static_cast<uint32_t>(record->SupportDisplayMode);
    for (int bit = 0; bit < 32; ++bit) {
        if ((set & (1u << bit)) == 0) {
            continue;
        }
        bool listed = wanted == nullptr;
        for (int k = 0; !listed && k < wantedCount; ++k) {
            listed = wanted[k] == bit;
        }
        if (listed) {
            modes[(*count)++] = bit;
        }
    }
    return 0;
}

int ZorvaLocalAlbum::GetItemDisplayModes(uint32_t section, uint32_t item, int32_t* modes,
                                         int32_t* count) const {
    return ListModes(section, item, nullptr, 0, modes, count);
}

// This list and the one in GetItemDisplayModesB share no mode and together cover 1 to 8; higher
// modes show up only in GetItemDisplayModes. The count passed to ListModes is a literal and must
// follow the array's length.
int ZorvaLocalAlbum::GetItemDisplayModesA(uint32_t section, uint32_t item, int32_t* modes,
                                          int32_t* count) const {
    static const int32_t kModes[] = {1, 2, 3, 6, 7};
    return ListModes(section, item, kModes, 5, modes, count);
}

int ZorvaLocalAlbum::GetItemDisplayModesB(uint32_t section, uint32_t item, int32_t* modes,
                                          int32_t* count) const {
    static const int32_t kModes[] = {4, 5, 8};
    return ListModes(section, item, kModes, 3, modes, count);
}

// A missing item and a mode out of range both answer 0, the same as unsupported. The range check
// also keeps the shift below 32 bits.
int ZorvaLocalAlbum::ItemSupportsDisplayMode(uint32_t section, uint32_t item, int mode) const {
    const ZorvaLocalAlbumItemRecord* record = Record(section, item);
    if (record == nullptr || mode < 1 || mode > 31) {
        return 0;
    }
    return (static_cast<uint32_t>(record->SupportDisplayMode) & (1u << mode)) != 0 ? 1 : 0;
}

// ---------------------------------------------------------------------------------------------
// Hooks

bool ZorvaLocalAlbum::MakeResultMessage(KXWMsg* message, KXAlbumResult* result,
                                        KXAlbumRequest* entry) {
    if (entry->type == KXLOCALALBUM_REQUEST_EXPORT) {
        // The export's end: its result, the files left and the files done.
        const KXLocalAlbumJob* job = GetExportJob();
        // With 5 files in the job and 3 done, iParam1 becomes 2 and llParam 3. These fields
        // therefore mean something else for an export than for the requests handled below.
        const int32_t done = job->picturesDone + job->videosDone;
        message->iParam0 = result->result;
        message->iParam1 = job->pictureCount + job->videoCount - done;
        message->llParam = done;
        return false;
    }
    // Only scans, deletions and thumbnails get a success or failure text; other requests pass an
    // empty one on.
    char text[ZORVA_RESULT_TEXT_SIZE] = {};
    if (entry->type == KXLOCALALBUM_REQUEST_SCAN || entry->type == KXLOCALALBUM_REQUEST_DELETE ||
        entry->type == KXLOCALALBUM_REQUEST_THUMBNAIL) {
        ZorvaGetMessageText(text, result->result == 0 ? ZORVA_TEXT_SUCCESS : ZORVA_TEXT_FAILURE);
    }
    ZorvaResultMessage filled{};
    filled.InitFromStash(GetErrorStash(), result->result, result->detail, text);
    message->iParam0 = filled.msg.iParam0;
    message->iParam1 = filled.msg.iParam1;
    message->llParam = filled.msg.llParam;
    return false;
}

// Keeps thumbnails from being listed as album items of their own. The marker counts anywhere in
// the name, not just before the extension.
bool ZorvaLocalAlbum::AcceptFileName(const char* name) {
    return name != nullptr && std::strstr(name, "_thumb") == nullptr;
}

namespace {

// The stored-row part of an item's record, keyed by the item's file name.
ZorvaLocalAlbumItemInfo* rowOf(KXAlbumItem* item) {
    // Valid only for items whose info came from NewItemInfo. The row returned lies inside the
    // record, so it lives no longer than the item does.
    auto& record =
        static_cast<ZorvaLocalAlbumItemRecord&>(static_cast<KXLocalAlbumItemInfo&>(*item->info));
    ZorvaLocalAlbumItemInfo& row = record;
    std::snprintf(row.Name, sizeof(row.Name), "%s", record.name);
    return &row;
}

}  // namespace

int ZorvaLocalAlbum::OnScanned(KXAlbumSection* scanned) {
    // The list points at the scanned records' row parts and must not delete them.
    ZorvaLocalAlbumItemList rows;
    // The rows are pointers and not copies, so whatever SelectAll writes to them lands in the
    // records the item getters read.
    for (int32_t k = 0; k < scanned->count; ++k) {
        rows.Add(rowOf(scanned->items[k]));
    }
    if (rows.count > 0) {
        m_dao->SelectAll(&rows);
    }
    rows.Free(false);
    return 0;
}

// Collects the items marked deleted in all sections and removes their rows in one call. The items
// must still be in their sections at this point, because the rows point into their records.
int ZorvaLocalAlbum::OnItemsDeleted() {
    ZorvaLocalAlbumItemList rows;
    KXAlbumList* sections = GetSections();
    for (int32_t s = 0; s < sections->count; ++s) {
        KXAlbumSection* section = sections->items[s];
        for (int32_t i = 0; i < section->count; ++i) {
            if (section->items[i]->deleted != 1) {
                continue;
            }
            rows.Add(rowOf(section->items[i]));
        }
    }
    if (rows.count > 0) {
        m_dao->Delete(&rows);
    }
    rows.Free(false);
    return 0;
}

// Gives the base the derived record that rowOf and Record cast to; returning another type would
// break both. When memory runs out the result is null, not an exception.
KXLocalAlbumItemInfo* ZorvaLocalAlbum::NewItemInfo() {
    return new (std::nothrow) ZorvaLocalAlbumItemRecord();
}
