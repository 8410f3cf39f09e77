/*
 * Keeps an album of the pictures and videos found in one root folder and its direct subfolders.
 * Each RequestX method packs its arguments into 256-byte records and submits them; SubmitRequest
 * sees that the working thread runs, and HandleRequest later unpacks the block in the handler for
 * its type. Handlers address items by section and item index, so an index holds until the next
 * scan or deletion rebuilds the sections. Thumbnail slots carry two flags, requested and
 * releaseRequested, through which callers and the working thread agree on who may free a picture.
 * Export and copy work keeps its state in two job objects, whose cancelled flag the copy loop
 * polls.
 */
#include "core/album/kxlocalalbum.h"

extern "C" {
#include <libavutil/frame.h>
}

#include <strings.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

#include "platform/filesystem.h"
#include "player/codec/kxplayercodec.h"
#include "player/container/kx_mp4_reader.h"
#include "player/container/kx_ts_demux.h"
#include "player/engine/kxplayerframequeue.h"
#include "player/kxmediaplayer.h"
#include "player/kxthumbnailgenerator.h"
#include "util/store/kxwfile.h"
#include "util/base/kxwclock.h"
#include "util/base/kxwtimeutil.h"

namespace {

// The root and its lock live until the process ends, so a late reader never sees them gone.
struct AlbumRoot {
    // Guards the text, which callers set while the working thread may be reading it.
    std::mutex lock;
    std::string text;
};

// The language runs the static's initialiser once, even when two threads make the first call
// together, so both get the same lock and text.
AlbumRoot& albumRoot() {
    static AlbumRoot* root = new AlbumRoot();
    return *root;
}

constexpr char kFileScheme[] = "file://";
// sizeof counts the terminating zero, so this is 8 - 1 = 7.
constexpr size_t kFileSchemeLength = sizeof(kFileScheme) - 1;
// The picture format a fresh thumbnail record starts with.
constexpr int32_t kThumbnailFormat = 10;
// Goes to both the same-day and the same-hour test, so the two groupings cut time in the same
// zone.
constexpr int kZoneHours = 8;

// The index counts records, not bytes: record 3 starts at byte 3 * 256 = 768. The value is copied
// out because the block is raw memory without a type. Nothing is checked here, so the caller must
// know that the block has that record.
int32_t recordInt(const void* data, int index) {
    int32_t value = 0;
    std::memcpy(&value, static_cast<const char*>(data) + KXALBUM_RECORD_SIZE * index,
                sizeof(value));
    return value;
}

// Writes the first bytes of the record and leaves the rest at the zeros newPayload put there. The
// same layout is read back by recordInt.
void setRecordInt(void* data, int index, int32_t value) {
    std::memcpy(static_cast<char*>(data) + KXALBUM_RECORD_SIZE * index, &value, sizeof(value));
}

// The block must come from the C heap, because SubmitRequest takes it over and frees it there.
// Null when memory is short, which callers test before packing.
void* newPayload(int records) {
    return std::calloc(static_cast<size_t>(records), KXALBUM_RECORD_SIZE);
}

// Takes the pointer by reference and nulls it, so a second call on the same slot does nothing. The
// frame goes first, as its address is lost with the slot; pixel buffers shared with another frame
// through av_frame_ref live on until their last reference is dropped.
void freePicture(KXPlayerFrameSlot*& picture) {
    if (picture != nullptr) {
        av_frame_free(&picture->frame);
        delete picture;
        picture = nullptr;
    }
}

// Returns a slot with an empty frame, or null; a slot whose frame could not be made is deleted, so
// callers need not test the frame. av_frame_alloc makes no pixel buffers, these come with the
// decoded picture.
KXPlayerFrameSlot* newPicture() {
    auto* picture = new (std::nothrow) KXPlayerFrameSlot();
    if (picture == nullptr) {
        return nullptr;
    }
    picture->format = kThumbnailFormat;
    picture->frame = av_frame_alloc();
    if (picture->frame == nullptr) {
        delete picture;
        return nullptr;
    }
    return picture;
}

// Both entries are directories: following them from the root would scan the root a second time and
// then its parent.
bool isDotEntry(const char* name) {
    return std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Item records

KXLocalAlbumItemInfo::~KXLocalAlbumItemInfo() {
    // The record owns its pictures. An item deletes its record through the virtual base
    // destructor, so purging an item or clearing a section also ends up here.
    for (int k = 0; k < KXLOCALALBUM_THUMB_SLOTS; ++k) {
        freePicture(thumbnails[k]);
    }
}

// Frees without looking at the requested flag. ReleaseThumbnails is the method that decides
// whether the working thread may still be writing to the slot.
void KXLocalAlbumItemInfo::FreeThumbnail(int slot) {
    if (slot >= 0 && slot < KXLOCALALBUM_THUMB_SLOTS) {
        freePicture(thumbnails[slot]);
    }
}

// Copies the listed fields and makes the thumbnails share pixel buffers by reference count instead
// of duplicating them. The name, the text, the values and the two request flags are not assigned:
// they keep what this record had, and a pending request stays with the record it was made for.
KXLocalAlbumItemInfo& KXLocalAlbumItemInfo::operator=(const KXLocalAlbumItemInfo& other) {
    if (this == &other) {
        return *this;
    }
    type = other.type;
    size = other.size;
    duration = other.duration;
    time = other.time;
    std::memcpy(path, other.path, sizeof(path));
    subtype = other.subtype;
    for (int k = 0; k < KXLOCALALBUM_THUMB_SLOTS; ++k) {
        const KXPlayerFrameSlot* from = other.thumbnails[k];
        if (from == nullptr) {
            // An empty slot is copied as an empty slot; otherwise the old file's picture would
            // stay beside the new path.
            freePicture(thumbnails[k]);
            continue;
        }
        if (thumbnails[k] == nullptr) {
            thumbnails[k] = newPicture();
            if (thumbnails[k] == nullptr) {
                continue;
            }
        } else {
            // av_frame_ref wants a destination that holds nothing; buffers still attached to it
            // would leak.
            av_frame_unref(thumbnails[k]->frame);
        }
        KXPlayerFrameSlot* to = thumbnails[k];
        to->kind = from->kind;
        to->format = from->format;
        to->width = from->width;
        to->height = from->height;
        to->stride = from->stride;
        // When no reference can be taken the slot is dropped altogether, so that it does not show
        // a width and height without pixels. The assignment itself goes on with the next slot.
        if (from->frame != nullptr && av_frame_ref(to->frame, from->frame) < 0) {
            freePicture(thumbnails[k]);
        }
    }
    return *this;
}

// ---------------------------------------------------------------------------------------------
// The album root and file names

int KXLocalAlbum::StoreAlbumRoot(const char* path) {
    // A path of exactly kMaxAlbumRoot bytes still passes. A refused path leaves the previous root
    // in place.
    if (path == nullptr || std::strlen(path) > static_cast<size_t>(kMaxAlbumRoot)) {
        return -1;
    }
    AlbumRoot& root = albumRoot();
    std::lock_guard<std::mutex> guard(root.lock);
    root.text = path;
    return 0;
}

// A return of 0 says that the path was stored; whether the folder could be made or the temporary
// one removed is not part of the result.
int KXLocalAlbum::SetAlbumRoot(const char* path) {
    if (StoreAlbumRoot(path) != 0) {
        return -1;
    }
    if (KXWPathExists(path) == 0) {
        KXWMakeDirs(path);
    }
    // Recordings left half-written by an earlier run are of no use to anyone.
    const std::string temp = std::string(path) + "/RecordTemp";
    // A path that would not fit the platform limit is left alone.
    if (temp.size() < static_cast<size_t>(KXW_MAX_PATH) && KXWPathExists(temp.c_str()) != 0) {
        KXWRemoveDir(temp.c_str());
    }
    return 0;
}

// Hands out a copy made under the lock, so a caller can go on using it while another thread sets a
// new root.
std::string KXLocalAlbum::GetAlbumRoot() {
    AlbumRoot& root = albumRoot();
    std::lock_guard<std::mutex> guard(root.lock);
    return root.text;
}

// Gives the text after the last dot: "a.b.jpg" yields "jpg", and "a." yields an empty text with 0.
// Without a dot the result is -1 and out keeps its content, so a caller that ignores the result
// must clear the buffer first. out needs KXALBUM_NAME_SIZE bytes.
int KXLocalAlbum::GetExtension(const char* name, char* out) {
    if (name == nullptr || out == nullptr) {
        return -1;
    }
    const char* dot = std::strrchr(name, '.');
    if (dot == nullptr) {
        return -1;
    }
    std::snprintf(out, KXALBUM_NAME_SIZE, "%s", dot + 1);
    return 0;
}

// Cuts at the last dot only: "clip.index.ts" gives "clip.index". out needs KXLOCALALBUM_PATH_SIZE
// bytes here, not the smaller buffer that is enough for GetExtension.
int KXLocalAlbum::GetNameWithoutExtension(const char* name, char* out) {
    if (name == nullptr || out == nullptr) {
        return -1;
    }
    const char* dot = std::strrchr(name, '.');
    if (dot == nullptr) {
        return -1;
    }
    std::snprintf(out, KXLOCALALBUM_PATH_SIZE, "%.*s", static_cast<int>(dot - name), name);
    return 0;
}

// 0 stands for a file that cannot be opened or whose header cannot be read; FillItemInfo later
// turns it into 1.
int64_t KXLocalAlbum::ReadMp4Duration(const char* path) {
    KXWFile file{};
    if (path == nullptr || KXWFileOpen(path, "r", KXW_FILE_KIND_STREAM, &file) != 0) {
        return 0;
    }
    KXMP4Reader reader;
    KXMP4ReaderInit(&reader);
    KXMP4ReaderSetFile(&file, &reader);
    int64_t seconds = 0;
    if (KXMP4ReaderReadHeader(&reader) == 0) {
        seconds = KXMP4ReaderLengthSeconds(&reader);
    }
    // The reader was given the file, so it is released while the file is still open.
    KXMP4ReaderFree(&reader);
    KXWFileClose(&file);
    return seconds;
}

int64_t KXLocalAlbum::ReadTsDuration(const char* path) {
    std::FILE* file = path != nullptr ? std::fopen(path, "rb") : nullptr;
    if (file == nullptr) {
        return 0;
    }
    // The private info is asked first; only when it gives 0 is the duration read from the stream
    // itself.
    int64_t seconds = kx_ts_read_private_info(file);
    if (seconds == 0) {
        // The first reader has moved the file position, and the second must start at the
        // beginning.
        std::rewind(file);
        seconds = kx_ts_read_duration(file);
    }
    std::fclose(file);
    return seconds;
}

// 0 means either that the file could not be opened or that the value read is 0; the caller cannot
// tell them apart.
int64_t KXLocalAlbum::ReadTsPrivateValue(const char* path) {
    std::FILE* file = path != nullptr ? std::fopen(path, "rb") : nullptr;
    if (file == nullptr) {
        return 0;
    }
    const int64_t value = kx_ts_read_private_value(file);
    std::fclose(file);
    return value;
}

// ---------------------------------------------------------------------------------------------
// Construction

KXLocalAlbum::KXLocalAlbum() : m_listing{} {
    // ScanFolder keeps this listing open between batches and the destructor closes it, so it must
    // be in a valid state before any scan has run.
    KXWDirInit(&m_listing);
    // Descending order puts the newest item at flat index 0, the end from which HandleRecent then
    // starts.
    SetSortOrder(KXALBUM_SORT_DESCENDING);
    SetGroupMode(KXALBUM_GROUP_DAY);
    // Both players pass this same album as user data, so the two separate handlers are what tells
    // an export event from a copy event.
    m_exportJob.player->SetEventCallback(&KXLocalAlbum::OnExportPlayerEvent);
    m_copyJob.player->SetEventCallback(&KXLocalAlbum::OnCopyPlayerEvent);
    for (KXLocalAlbumJob* job : {&m_exportJob, &m_copyJob}) {
        job->player->SetCallbackUserData(this);
        job->player->SetUnthrottledRead(1);
    }
}

KXLocalAlbum::~KXLocalAlbum() {
    // The working thread calls this album's hooks: it must be gone before they are.
    StopAndJoinThread();
    // A conversion still running is ended, and its media thread (which calls this album's
    // event handlers) joined before the album goes.
    for (KXLocalAlbumJob* job : {&m_exportJob, &m_copyJob}) {
        // The flag goes up before the outputs are stopped, so that code which reacts to the stop
        // already finds the job cancelled.
        job->cancelled = 1;
        if (job->converting.load() != 0) {
            job->player->StopAllOutputs();
        }
        StopPlayerThread(job);
    }
    KXWDirClose(&m_listing);
}

// ---------------------------------------------------------------------------------------------
// Thumbnails

int KXLocalAlbum::GenerateThumbnailFile(const char* url, const char* outputPath) {
    // Blocks the caller: the generator works on its own, and its state and result are asked for
    // only after Join has returned. An empty URL is refused before a generator is made.
    if (url == nullptr || url[0] == '\0' || outputPath == nullptr) {
        return -1;
    }
    KXThumbnailGenerator generator;
    generator.GenerateFromURL(url, outputPath);
    generator.Join();
    return generator.IsReady() != 0 && generator.GetSnapshotResult(-1) == 0 ? 0 : -1;
}

int KXLocalAlbum::MakeStreamThumbnail(uint32_t section, uint32_t item, int slot,
                                      const char* outputPath) {
    KXLocalAlbumItemInfo* record = LocalInfo(section, item);
    if (record == nullptr || (record->subtype != KXLOCALALBUM_SUBTYPE_TS &&
                              record->subtype != KXLOCALALBUM_SUBTYPE_SPECIAL)) {
        return -1;
    }
    char url[KXLOCALALBUM_PATH_SIZE + 8] = {};
    GetItemURL(url, slot, record);
    if (url[0] == '\0') {
        return -1;
    }
    return GenerateThumbnailFile(url, outputPath);
}

// Slot -1 means all slots, another value just that one. The result is 0 when at least one picture
// was freed by this call; a release that was only put off, or a slot that was empty, gives -1.
int KXLocalAlbum::ReleaseThumbnails(uint32_t section, uint32_t item, int slot) {
    KXLocalAlbumItemInfo* record = LocalInfo(section, item);
    if (record == nullptr || slot < -1 || slot >= KXLOCALALBUM_THUMB_SLOTS) {
        return -1;
    }
    const int first = slot < 0 ? 0 : slot;
    const int last = slot < 0 ? KXLOCALALBUM_THUMB_SLOTS - 1 : slot;
    bool freed = false;
    for (int k = first; k <= last; ++k) {
        if (record->requested[k] != 0) {
            // A request for this slot is pending and the working thread may be filling the
            // picture, so freeing it now would pull it away under the decoder. The mark makes
            // HandleThumbnail release it once it is done.
            record->releaseRequested[k] = 1;
            continue;
        }
        if (record->thumbnails[k] != nullptr) {
            record->FreeThumbnail(k);
            freed = true;
        }
        // Nothing is pending here, so an old mark must not survive: it would throw away the next
        // picture made for this slot.
        record->releaseRequested[k] = 0;
    }
    return freed ? 0 : -1;
}

// Chooses by the path: with ".jpg" or ".idxjpg" in it the file is decoded directly, anything else
// goes to the generator, which the caller waits for. The path must be writable, since an indexed
// picture's suffix is cut off in place.
int KXLocalAlbum::MakeThumbnail(char* path, KXPlayerFrameSlot* picture) {
    if (path == nullptr || picture == nullptr) {
        return -1;
    }
    // Needs a test of its own, as ".idxjpg" does not contain the text ".jpg".
    const bool indexedPicture = std::strstr(path, ".idxjpg") != nullptr;
    if (!indexedPicture && std::strstr(path, ".jpg") == nullptr) {
        KXThumbnailGenerator generator;
        generator.GenerateFromURLToPicture(path, picture);
        generator.Join();
        return generator.IsReady() != 0 && generator.GetPictureResult() == 0 ? 0 : -1;
    }
    if (indexedPicture) {
        // Drops only the last suffix: "/a/b.jpg.idxjpg" becomes "/a/b.jpg", the file that is then
        // decoded.
        char* dot = std::strrchr(path, '.');
        if (dot != nullptr) {
            *dot = '\0';
        }
    }
    const char* file = path;
    if (std::strncmp(file, kFileScheme, kFileSchemeLength) == 0) {
        file += kFileSchemeLength;
    }
    if (picture->frame == nullptr || kx_player_decode_jpeg_file(file, picture->frame) != 0) {
        return -1;
    }
    // The slot's description is taken from the decoded frame. The stride is the first plane's row
    // length in bytes, which may exceed the visible width because of padding, so rows must be
    // stepped by it.
    picture->format = kx_player_pixfmt_from_av(picture->frame->format);
    picture->width = picture->frame->width;
    picture->height = picture->frame->height;
    picture->stride = picture->frame->linesize[0];
    return 0;
}

// ---------------------------------------------------------------------------------------------
// Requests

int KXLocalAlbum::SubmitRequest(int32_t type, void* data, int32_t size, KXWMsgQueue* resultQueue,
                                bool cancelSameType, bool handleNow, bool errorsToHandler) {
    // Comes first because the base refuses requests once the thread has been stopped; with the
    // thread already running it changes nothing. This way the thread exists only from the first
    // request on.
    StartThread();
    return KXAlbum::SubmitRequest(type, data, size, resultQueue, cancelSameType, handleNow,
                                  errorsToHandler);
}

// Stores the request id through id and returns 0; the listing itself happens later on the working
// thread.
int KXLocalAlbum::RequestScan(int32_t* id, int32_t filter) {
    void* data = newPayload(1);
    if (data == nullptr) {
        return -1;
    }
    setRecordInt(data, 0, filter);
    // The block is not freed here when this fails, as SubmitRequest has already taken it over. The
    // three flags cancel earlier scans, ask for handling at once and keep error replies away from
    // HandleReply.
    const int rc = SubmitRequest(KXLOCALALBUM_REQUEST_SCAN, data, 1, nullptr, true, true, false);
    if (rc < 0) {
        return rc;
    }
    if (id != nullptr) {
        *id = rc;
    }
    return 0;
}

// Record 0 holds the count, then come all section indexes, then all item indexes. Deleting (0,4)
// and (2,1) takes 5 records: 2, 0, 2, 4, 1. The indexes mean the sections as they are when the
// request runs, not when it is made. A count of 0 is accepted and still runs the clean-up after a
// deletion.
int KXLocalAlbum::RequestDelete(int32_t* id, const uint32_t* sections, const uint32_t* items,
                                int count) {
    if (count < 0 || (count > 0 && (sections == nullptr || items == nullptr))) {
        return -1;
    }
    const int records = 2 * count + 1;
    void* data = newPayload(records);
    if (data == nullptr) {
        return -1;
    }
    setRecordInt(data, 0, count);
    for (int k = 0; k < count; ++k) {
        setRecordInt(data, 1 + k, static_cast<int32_t>(sections[k]));
        setRecordInt(data, 1 + count + k, static_cast<int32_t>(items[k]));
    }
    const int rc =
        SubmitRequest(KXLOCALALBUM_REQUEST_DELETE, data, records, nullptr, true, true, false);
    if (rc < 0) {
        return rc;
    }
    if (id != nullptr) {
        *id = rc;
    }
    return 0;
}

// On success this returns the request id itself, where RequestScan and RequestDelete return 0.
// Callers must therefore test for a negative value and not for non-zero.
int KXLocalAlbum::RequestRecent(int32_t* id, int count) {
    if (count <= 0) {
        return -1;
    }
    void* data = newPayload(1);
    if (data == nullptr) {
        return -1;
    }
    setRecordInt(data, 0, count);
    const int rc = SubmitRequest(KXLOCALALBUM_REQUEST_RECENT, data, 1, nullptr, true, true, false);
    if (rc >= 0 && id != nullptr) {
        *id = rc;
    }
    return rc;
}

// The four records hold the section, the item, the address of the picture and the slot. With a
// null picture the result goes into the item's own slot; a picture of the caller's must stay alive
// until the request has ended. Requests of this type do not cancel each other, so several can wait
// at once.
int KXLocalAlbum::RequestThumbnail(int32_t* id, uint32_t section, uint32_t item, int slot,
                                   KXPlayerFrameSlot* picture) {
    void* data = newPayload(4);
    if (data == nullptr) {
        return -1;
    }
    setRecordInt(data, 0, static_cast<int32_t>(section));
    setRecordInt(data, 1, static_cast<int32_t>(item));
    // Widened to 64 bits so that the record has the same form for any pointer size;
    // HandleThumbnail reads back the same 8 bytes.
    const uint64_t pointer = reinterpret_cast<uintptr_t>(picture);
    std::memcpy(static_cast<char*>(data) + 2 * KXALBUM_RECORD_SIZE, &pointer, sizeof(pointer));
    setRecordInt(data, 3, slot);
    // The flag is raised before the request can run: set afterwards, a request that the
    // working thread finished at once would leave the slot marked pending for good.
    KXLocalAlbumItemInfo* record = LocalInfo(section, item);
    // A bad index or slot is still submitted, but leaves no mark; HandleThumbnail then fails it,
    // and the caller learns of it through the result message.
    const bool mark = record != nullptr && slot >= 0 && slot < KXLOCALALBUM_THUMB_SLOTS;
    if (mark) {
        record->requested[slot] = 1;
    }
    const int rc =
        SubmitRequest(KXLOCALALBUM_REQUEST_THUMBNAIL, data, 4, nullptr, false, true, false);
    if (rc < 0) {
        if (mark) {
            // The request will never run, so the mark is taken back; otherwise ReleaseThumbnails
            // would put off freeing this slot for ever.
            record->requested[slot] = 0;
        }
        return rc;
    }
    if (id != nullptr) {
        *id = rc;
    }
    return 0;
}

int KXLocalAlbum::HandleRequest(KXAlbumRequest* entry, KXAlbumResult* result) {
    // Set before the handler runs, so that a job which has to wait can put the entry back to
    // queued and have that stand. The state found at the end is what gets returned.
    SetRequestState(entry, KXALBUM_REQUEST_DONE);
    result->result = -1;
    result->detail = -1;
    int rc = -1;
    switch (entry->type) {
        case KXLOCALALBUM_REQUEST_SCAN:
            rc = HandleScan(entry);
            break;
        case KXLOCALALBUM_REQUEST_DELETE:
            rc = HandleDelete(entry);
            break;
        case KXLOCALALBUM_REQUEST_RECENT:
            rc = HandleRecent(entry);
            break;
        case KXLOCALALBUM_REQUEST_THUMBNAIL:
            rc = HandleThumbnail(entry);
            break;
        case KXLOCALALBUM_REQUEST_EXPORT:
        case KXLOCALALBUM_REQUEST_COPY: {
            KXLocalAlbumJob* job =
                entry->type == KXLOCALALBUM_REQUEST_EXPORT ? &m_exportJob : &m_copyJob;
            rc = entry->type == KXLOCALALBUM_REQUEST_EXPORT ? HandleExport(entry)
                                                            : HandleCopyFiles(entry);
            if (LockedState(entry) != KXALBUM_REQUEST_QUEUED) {
                // Its work is over (a job waiting for a conversion comes back here).
                KXWMutexGuard guard(&job->lock);
                job->ended = 1;
            }
            // Jobs report their own code: -2 gives result -2 and detail -2, while 0 or more gives
            // detail 0. The other request types know just 0 and -1.
            result->result = rc;
            result->detail = rc < 0 ? rc : 0;
            if (rc == -2) {
                // What the cancel left undone counts as failed.
                const int32_t left =
                    job->pictureCount + job->videoCount - job->picturesDone - job->videosDone;
                // With 3 pictures and 2 videos in the job, of which 2 and 1 are done, 5 - 3 = 2
                // more files are counted as failed.
                if (left > 0) {
                    job->failed += left;
                }
            }
            return LockedState(entry);
        }
        default:
            break;
    }
    if (rc == 0) {
        result->result = 0;
        result->detail = 0;
    }
    return LockedState(entry);
}

// A queued entry takes the same path as a new one, which marks it done again at the start. A job
// that is still waiting must therefore set the queued state anew on each pass.
int KXLocalAlbum::HandleQueuedRequest(KXAlbumRequest* entry, KXAlbumResult* result) {
    return HandleRequest(entry, result);
}

// ---------------------------------------------------------------------------------------------
// Scan

bool KXLocalAlbum::AcceptFile(const char* name, int32_t filter) {
    // The extension is compared without regard to case, so "A.JPG" is a picture. A name without a
    // dot and an unknown filter value both accept nothing. The AcceptFileName hook has the last
    // word, and is asked only about files whose type has passed.
    char extension[KXALBUM_NAME_SIZE];
    if (GetExtension(name, extension) != 0) {
        return false;
    }
    const bool picture = strcasecmp(extension, "jpg") == 0;
    const bool video = strcasecmp(extension, "mp4") == 0 || strcasecmp(extension, "ts") == 0;
    bool accepted = false;
    switch (filter) {
        case KXLOCALALBUM_FILTER_ALL:
            accepted = picture || video;
            break;
        case KXLOCALALBUM_FILTER_PICTURES:
            accepted = picture;
            break;
        case KXLOCALALBUM_FILTER_VIDEOS:
            accepted = video;
            break;
        default:
            break;
    }
    return accepted && AcceptFileName(name);
}

// With measure set, a video is opened and read to find its length, which makes this the slow part
// of a scan. Of entry only the name, size and time are used, so a caller can build one by hand for
// a single file.
int KXLocalAlbum::FillItemInfo(KXLocalAlbumItemInfo* record, const KXWDirListRecord* entry,
                               const char* folder, bool measure) {
    // A file name has at most 255 bytes on the file systems we list; the path is cut at the
    // record's size like every path of the album.
    const std::string name = entry->name;
    const std::string path = std::string(folder) + "/" + name;
    std::snprintf(record->name, sizeof(record->name), "%s", name.c_str());
    std::snprintf(record->path, sizeof(record->path), "%s", path.c_str());
    // Cleared first, because GetExtension writes nothing for a name without a dot. Such a record
    // keeps the type it had.
    char extension[KXALBUM_NAME_SIZE] = {};
    GetExtension(entry->name, extension);
    if (strcasecmp(extension, "jpg") == 0) {
        record->type = KXALBUM_ITEM_PICTURE;
        record->subtype = KXLOCALALBUM_SUBTYPE_JPG;
    } else if (strcasecmp(extension, "mp4") == 0) {
        record->type = KXALBUM_ITEM_VIDEO;
        record->subtype = KXLOCALALBUM_SUBTYPE_MP4;
        if (measure) {
            record->duration = static_cast<int32_t>(ReadMp4Duration(record->path));
        }
    } else if (strcasecmp(extension, "ts") == 0) {
        record->type = KXALBUM_ITEM_VIDEO;
        record->subtype = KXLOCALALBUM_SUBTYPE_TS;
        if (measure) {
            record->duration = static_cast<int32_t>(ReadTsDuration(record->path));
        }
    }
    // Sets the lowest duration to 1 second: for pictures, for unmeasured videos and for those
    // whose reader returned 0.
    if (record->duration <= 0) {
        record->duration = 1;
    }
    record->size = entry->size;
    record->time = entry->time;
    return 0;
}

// Returns 0 both for a file that was added and for one the filter refused; -1 means that no record
// or item could be made. A caller that needs to know whether something was added compares the
// section's count.
int KXLocalAlbum::AddScannedFile(KXAlbumSection* scanned, const KXWDirListRecord* entry,
                                 const char* folder, int32_t filter) {
    if (!AcceptFile(entry->name, filter)) {
        return 0;
    }
    KXLocalAlbumItemInfo* record = NewItemInfo();
    // From this call on the section owns the record and has deleted it if the append failed, so
    // there is nothing to free on this path.
    if (record == nullptr || scanned->AddInfo(record) != 0) {
        return -1;
    }
    FillItemInfo(record, entry, folder, true);
    return 0;
}

// The pattern selects the files, the folder is what their paths are built from; both must name the
// same place. The listing lives in the album and is closed on both ways out, so the next folder
// starts afresh.
int KXLocalAlbum::ScanFolder(const char* pattern, KXAlbumSection* scanned,
                             KXWDirListRecord* records, int32_t filter, const char* folder) {
    int added = 0;
    // A full batch leaves the listing open and the next one continues it; a short (or empty)
    // batch ends the folder.
    for (;;) {
        const int n = KXWDirListFiles(pattern, records, kScanBatch, &m_listing);
        for (int k = 0; k < n; ++k) {
            // The count before and after shows whether the file was taken, as the return value
            // does not tell a refused file from an added one.
            const int before = scanned->GetCount();
            if (AddScannedFile(scanned, &records[k], folder, filter) != 0) {
                KXWDirClose(&m_listing);
                return added;
            }
            added += scanned->GetCount() - before;
        }
        if (n != kScanBatch) {
            break;
        }
    }
    KXWDirClose(&m_listing);
    return added;
}

// Works in three steps: all files go into one flat section, that section is dealt out into groups,
// then the groups are sorted. Running on the working thread, it replaces the whole contents of the
// album.
int KXLocalAlbum::HandleScan(KXAlbumRequest* entry) {
    const int32_t filter = entry->data != nullptr ? recordInt(entry->data, 0) : 0;
    KXAlbumList* sections = GetSections();
    // Happens before the folder is opened, so a scan that fails leaves the album empty. Record
    // pointers and indexes obtained earlier end here.
    sections->Clear();
    auto* records = static_cast<KXWDirListRecord*>(
        std::calloc(static_cast<size_t>(kScanBatch), sizeof(KXWDirListRecord)));
    if (records == nullptr) {
        return -1;
    }
    const std::string root = GetAlbumRoot();
    const std::string pattern = root + "/*";
    // The root needs a listing of its own, since ScanFolder uses the album's m_listing while this
    // one is still open.
    KXWDirEntry listing{};
    KXWDirInit(&listing);
    if (root.empty() || KXWDirFirst(pattern.c_str(), &listing) != 0) {
        std::free(records);
        return -1;
    }
    KXAlbumSection scanned;
    bool stop = false;
    do {
        if (isDotEntry(listing.name)) {
            // In a do-while loop this jumps to the condition, so the listing still moves on to the
            // next entry.
            continue;
        }
        if ((listing.attributes & KXW_ATTRIBUTE_DIRECTORY) != 0) {
            if (AcceptFolder(listing.name) && root.size() + std::strlen(listing.name) + 5 < 255) {
                const std::string folder = root + "/" + listing.name;
                ScanFolder((folder + "/*.*").c_str(), &scanned, records, filter, folder.c_str());
            }
            continue;
        }
        KXWDirListRecord file{};
        std::snprintf(file.name, sizeof(file.name), "%s", listing.name);
        file.size = listing.size;
        file.time = listing.time;
        stop = AddScannedFile(&scanned, &file, root.c_str(), filter) != 0;
    } while (!stop && KXWDirNext(pattern.c_str(), &listing) == 0);
    KXWDirEnd(&listing);
    // A subclass sees the flat list here, before grouping, so a time it changes still decides
    // which section the item joins.
    OnScanned(&scanned);

    // Each item goes to the first section of its day (or hour), or opens a section of its own.
    const int32_t grouping = sections->grouping;
    for (int32_t k = 0; k < scanned.count; ++k) {
        KXAlbumItem* item = scanned.items[k];
        const int64_t time = static_cast<KXAlbumItemInfo*>(item->info)->time;
        KXAlbumSection* target = nullptr;
        // With any other grouping value the search is skipped and each item opens a section of its
        // own.
        if (grouping == KXALBUM_GROUP_DAY || grouping == KXALBUM_GROUP_HOUR) {
            for (int32_t s = 0; s < sections->count && target == nullptr; ++s) {
                const int64_t sectionTime = sections->items[s]->time;
                const int same = grouping == KXALBUM_GROUP_DAY
                                     ? KXWIsSameDay(sectionTime, time, kZoneHours)
                                     : KXWIsSameHour(sectionTime, time, kZoneHours);
                if (same != 0) {
                    target = sections->items[s];
                }
            }
        }
        if (target == nullptr) {
            target = new (std::nothrow) KXAlbumSection();
            if (target == nullptr || sections->Add(target) != 0) {
                delete target;
                continue;  // the item stays with the scan section and is freed with it
            }
            // The first item's time stands for the whole section. Any moment of the day or hour
            // would do, since later items are tested for the same day or hour and not for equal
            // times.
            target->time = time;
        }
        if (target->Add(item) == 0) {
            // The item now has two lists pointing to it; clearing this one leaves it a single
            // owner. The count stays as it is until the loop is over, so the indexes keep their
            // meaning.
            scanned.items[k] = nullptr;
        }
    }
    // Moved items now belong to their sections; only the ones left behind are freed here.
    int32_t kept = 0;
    for (int32_t k = 0; k < scanned.count; ++k) {
        if (scanned.items[k] != nullptr) {
            // kept never runs ahead of k, so no unread entry is overwritten: null, x, null, y
            // becomes x, y with a count of 2.
            scanned.items[kept++] = scanned.items[k];
        }
    }
    scanned.count = kept;
    // Sections were opened in the order in which the folder was listed, which says nothing about
    // time.
    SortSections();
    std::free(records);
    return 0;
}

// An insertion sort by time. Items with equal times keep their order, and any order other than
// descending sorts ascending. A bad section index is not an error and returns 0.
int KXLocalAlbum::SortSectionItems(uint32_t section) {
    KXAlbumList* sections = GetSections();
    if (!IsSectionIndexValid(section)) {
        return 0;
    }
    KXAlbumSection* list = sections->items[section];
    const bool descending = sections->sortOrder == KXALBUM_SORT_DESCENDING;
    for (int32_t i = 1; i < list->count; ++i) {
        KXAlbumItem* item = list->items[i];
        const int64_t time = static_cast<KXAlbumItemInfo*>(item->info)->time;
        int32_t j = i;
        while (j > 0) {
            const int64_t before = static_cast<KXAlbumItemInfo*>(list->items[j - 1]->info)->time;
            // Stops at the first neighbour that already stands right. Descending, 10, 30, 20
            // becomes 30, 10, 20 and then 30, 20, 10: there 20 passes 10 and stops at 30.
            if (descending ? before >= time : before <= time) {
                break;
            }
            list->items[j] = list->items[j - 1];
            --j;
        }
        list->items[j] = item;
    }
    return 0;
}

// ---------------------------------------------------------------------------------------------
// Delete

int KXLocalAlbum::HandleDelete(KXAlbumRequest* entry) {
    // Items are only marked in the loop and removed together at the end. Removing item 0 at once
    // would shift item 1 into its place, and the next index of the request would hit the wrong
    // file. Pairs that no longer exist are skipped.
    if (entry->data == nullptr || entry->size < 1) {
        return -1;
    }
    const int32_t count = recordInt(entry->data, 0);
    // Computed in 64 bits so that a large count cannot overflow and pass the test. A count of 2
    // needs 2 * 2 + 1 = 5 records.
    if (count < 0 || 2 * static_cast<int64_t>(count) + 1 > entry->size) {
        return -1;
    }
    KXAlbumList* sections = GetSections();
    for (int32_t k = 0; k < count; ++k) {
        const auto section = static_cast<uint32_t>(recordInt(entry->data, 1 + k));
        const auto item = static_cast<uint32_t>(recordInt(entry->data, 1 + count + k));
        KXLocalAlbumItemInfo* record = LocalInfo(section, item);
        if (record == nullptr) {
            continue;
        }
        // Comes before the file is removed, so that a copy of it is dealt with while its source
        // still exists.
        StopCopyOf(record->path);
        DeleteItemFile(record);
        sections->items[section]->items[item]->deleted = 1;
    }
    // Called while the marked items are still in their sections, so a subclass can still look at
    // what is going away.
    OnItemsDeleted();
    if (m_removeEmptyFolders) {
        RemoveEmptyFolders();
    }
    sections->PurgeDeleted();
    return 0;
}

// Counts files and subfolders alike, without "." and "..". 0 means an existing folder with nothing
// in it, -1 one that cannot be listed; the caller must keep them apart.
int KXLocalAlbum::CountFolderEntries(const char* folder) {
    if (folder == nullptr) {
        return -1;
    }
    const std::string pattern = std::string(folder) + "/*";
    KXWDirEntry listing{};
    KXWDirInit(&listing);
    if (KXWDirFirst(pattern.c_str(), &listing) != 0) {
        // An empty folder matches nothing; one that is not there cannot be listed.
        return KXWPathExists(folder) != 0 ? 0 : -1;
    }
    int count = 0;
    do {
        if (!isDotEntry(listing.name)) {
            ++count;
        }
    } while (KXWDirNext(pattern.c_str(), &listing) == 0);
    KXWDirEnd(&listing);
    return count;
}

void KXLocalAlbum::RemoveEmptyFolders() {
    const std::string root = GetAlbumRoot();
    if (root.empty()) {
        return;
    }
    const std::string pattern = root + "/*";
    KXWDirEntry listing{};
    KXWDirInit(&listing);
    if (KXWDirFirst(pattern.c_str(), &listing) != 0) {
        return;
    }
    do {
        if (isDotEntry(listing.name) || (listing.attributes & KXW_ATTRIBUTE_DIRECTORY) == 0) {
            continue;
        }
        const std::string folder = root + "/" + listing.name;
        if (CountFolderEntries(folder.c_str()) == 0) {
            // rmdir refuses a folder that is not empty, so a file that arrives after the count
            // keeps its folder.
            rmdir(folder.c_str());
        }
    } while (KXWDirNext(pattern.c_str(), &listing) == 0);
    KXWDirEnd(&listing);
}

// ---------------------------------------------------------------------------------------------
// Recent items

int KXLocalAlbum::HandleRecent(KXAlbumRequest* entry) {
    // Fills a list of two fixed sections, 0 for pictures and 1 for videos, with up to the wanted
    // number of each, newest first. They are made on the first call and just emptied on later
    // ones. The entries are copies, so this list outlives a new scan or a deletion in the album.
    const int32_t wanted = entry->data != nullptr ? recordInt(entry->data, 0) : 0;
    if (m_recent.GetCount() > 0) {
        m_recent.ClearItems();
    } else {
        for (int32_t kind : {KXALBUM_ITEM_PICTURE, KXALBUM_ITEM_VIDEO}) {
            auto* section = new (std::nothrow) KXAlbumSection();
            if (section == nullptr || m_recent.Add(section) != 0) {
                delete section;
                return -1;
            }
            section->kind = kind;
        }
    }
    // Indexes 0 and 1 are used without a further test below, so both sections must exist.
    if (m_recent.GetCount() < 2) {
        return -1;
    }
    KXAlbumSection* pictures = m_recent.items[0];
    KXAlbumSection* videos = m_recent.items[1];
    KXAlbumList* sections = GetSections();
    const int32_t total = static_cast<int32_t>(GetTotalItemCount());
    const bool newestFirst = sections->sortOrder == KXALBUM_SORT_DESCENDING;
    for (int32_t n = 0; n < total; ++n) {
        if (pictures->count >= wanted && videos->count >= wanted) {
            break;
        }
        uint32_t s = 0;
        uint32_t i = 0;
        // Walks from the newest end whatever the sort order. With 10 items in ascending order, n =
        // 0 reads flat index 9 and n = 9 reads index 0.
        if (GetPosition(static_cast<uint32_t>(newestFirst ? n : total - 1 - n), &s, &i) != 0) {
            break;
        }
        const KXLocalAlbumItemInfo* from = LocalInfo(s, i);
        if (from == nullptr) {
            continue;
        }
        KXAlbumSection* target = from->type == KXALBUM_ITEM_PICTURE ? pictures
                                 : from->type == KXALBUM_ITEM_VIDEO ? videos
                                                                    : nullptr;
        // One kind may be full while the other still lacks items, so the walk goes on and passes
        // over the full one.
        if (target == nullptr || target->count >= wanted) {
            continue;
        }
        KXLocalAlbumItemInfo* copy = NewItemInfo();
        if (copy == nullptr) {
            return -1;
        }
        *copy = *from;
        // The assignment above does not carry the name, so it is copied on its own.
        std::memcpy(copy->name, from->name, sizeof(copy->name));
        // The copy belongs to the section from here on, and is already deleted if this fails.
        if (target->AddInfo(copy) != 0) {
            return -1;
        }
    }
    return 0;
}

// The index counts within one kind, and 0 is the newest. out needs KXLOCALALBUM_PATH_SIZE bytes
// and stays untouched when there is no such entry.
int KXLocalAlbum::GetRecentItemPath(int32_t kind, uint32_t index, char* out) const {
    if (out == nullptr) {
        return -1;
    }
    for (int32_t s = 0; s < m_recent.count; ++s) {
        const KXAlbumSection* section = m_recent.items[s];
        if (section->kind != kind || index >= static_cast<uint32_t>(section->count)) {
            continue;
        }
        const auto* record = static_cast<const KXLocalAlbumItemInfo*>(section->items[index]->info);
        std::snprintf(out, KXLOCALALBUM_PATH_SIZE, "%s", record->path);
        return 0;
    }
    return -1;
}

// ---------------------------------------------------------------------------------------------
// One thumbnail

int KXLocalAlbum::HandleThumbnail(KXAlbumRequest* entry) {
    if (entry->data == nullptr || entry->size < 4) {
        return -1;
    }
    const auto section = static_cast<uint32_t>(recordInt(entry->data, 0));
    const auto item = static_cast<uint32_t>(recordInt(entry->data, 1));
    uint64_t pointer = 0;
    std::memcpy(&pointer, static_cast<const char*>(entry->data) + 2 * KXALBUM_RECORD_SIZE,
                sizeof(pointer));
    const int32_t slot = recordInt(entry->data, 3);
    KXLocalAlbumItemInfo* record = LocalInfo(section, item);
    if (record == nullptr || slot < 0 || slot >= KXLOCALALBUM_THUMB_SLOTS) {
        return -1;
    }
    // The picture is already there, for instance from an earlier request for the same slot, so
    // nothing is decoded again.
    if (record->thumbnails[slot] != nullptr) {
        record->requested[slot] = 0;
        return 0;
    }
    char url[KXLOCALALBUM_PATH_SIZE + 8] = {};
    GetItemURL(url, slot, record);
    auto* target = reinterpret_cast<KXPlayerFrameSlot*>(static_cast<uintptr_t>(pointer));
    // Without a picture from the caller the item's own slot receives a new one, which the record
    // then owns.
    if (target == nullptr) {
        record->thumbnails[slot] = newPicture();
        target = record->thumbnails[slot];
        if (target == nullptr) {
            return -1;
        }
    }
    if (MakeThumbnail(url, target) != 0) {
        return -1;
    }
    record->requested[slot] = 0;
    // Someone asked for a release while the picture was being made. The requested mark had to be
    // cleared first, or ReleaseThumbnails would put the release off again. The -1 tells the
    // requester that no picture is left to show.
    if (record->releaseRequested[slot] != 0) {
        ReleaseThumbnails(section, item, -1);
        return -1;
    }
    return 0;
}

// ---------------------------------------------------------------------------------------------
// Hooks

int KXLocalAlbum::GetItemURL(char* out, int, const KXLocalAlbumItemInfo* record) {
    if (out == nullptr || record == nullptr) {
        return 0;
    }
    std::strcat(out, kFileScheme);
    std::strcat(out, record->path);
    return 0;
}

int KXLocalAlbum::DeleteItemFile(const KXLocalAlbumItemInfo* record) {
    return std::remove(record->path);
}

bool KXLocalAlbum::AcceptFolder(const char*) {
    return true;
}

bool KXLocalAlbum::AcceptFileName(const char*) {
    return true;
}

int KXLocalAlbum::OnScanned(KXAlbumSection*) {
    return 0;
}

int KXLocalAlbum::OnItemsDeleted() {
    return 0;
}

// The scan and the recent list make their records here, so a subclass can use a larger type. It
// must derive from KXLocalAlbumItemInfo, because LocalInfo casts without a check, and it must
// return null when memory is short.
KXLocalAlbumItemInfo* KXLocalAlbum::NewItemInfo() {
    return new (std::nothrow) KXLocalAlbumItemInfo();
}

// ---------------------------------------------------------------------------------------------
// Accessors

KXLocalAlbumItemInfo* KXLocalAlbum::LocalInfo(uint32_t section, uint32_t item) const {
    // The common gate of the accessors: null for a bad section or item index. No lock is taken,
    // and the pointer is good only as long as the item stays in the album.
    if (!IsItemIndexValid(section, item)) {
        return nullptr;
    }
    KXAlbumList* sections = const_cast<KXLocalAlbum*>(this)->GetSections();
    return static_cast<KXLocalAlbumItemInfo*>(sections->items[section]->items[item]->info);
}

int KXLocalAlbum::GetItemSubtype(uint32_t section, uint32_t item, int32_t* out) const {
    const KXLocalAlbumItemInfo* record = LocalInfo(section, item);
    if (record == nullptr || out == nullptr) {
        return -1;
    }
    *out = record->subtype;
    return 0;
}

int KXLocalAlbum::GetItemPath(uint32_t section, uint32_t item, char* out) const {
    const KXLocalAlbumItemInfo* record = LocalInfo(section, item);
    if (record == nullptr || out == nullptr) {
        return -1;
    }
    // Copies the whole array and not just the text, so out must be as large as the record's path
    // field.
    std::memcpy(out, record->path, sizeof(record->path));
    return 0;
}

int KXLocalAlbum::GetItemText(uint32_t section, uint32_t item, char* out) const {
    const KXLocalAlbumItemInfo* record = LocalInfo(section, item);
    if (record == nullptr || out == nullptr) {
        return -1;
    }
    std::memcpy(out, record->text, sizeof(record->text));
    return 0;
}

int KXLocalAlbum::GetItemValue(uint32_t section, uint32_t item, int32_t* out) const {
    const KXLocalAlbumItemInfo* record = LocalInfo(section, item);
    if (record == nullptr || out == nullptr) {
        return -1;
    }
    *out = record->value;
    return 0;
}

int KXLocalAlbum::GetItemValue64(uint32_t section, uint32_t item, int64_t* out) const {
    const KXLocalAlbumItemInfo* record = LocalInfo(section, item);
    if (record == nullptr || out == nullptr) {
        return -1;
    }
    *out = record->value64;
    return 0;
}

// The picture stays the record's own and must not be freed by the caller. A slot without a picture
// still returns 0, with null in out.
int KXLocalAlbum::GetItemThumbnail(uint32_t section, uint32_t item, int slot,
                                   KXPlayerFrameSlot** out) const {
    const KXLocalAlbumItemInfo* record = LocalInfo(section, item);
    if (record == nullptr || out == nullptr || slot < 0 || slot >= KXLOCALALBUM_THUMB_SLOTS) {
        return -1;
    }
    *out = record->thumbnails[slot];
    return 0;
}

int KXLocalAlbum::CountItemsByType(int32_t* pictures, int32_t* videos) const {
    if (pictures == nullptr || videos == nullptr) {
        return -1;
    }
    *pictures = 0;
    *videos = 0;
    const KXAlbumList* sections = const_cast<KXLocalAlbum*>(this)->GetSections();
    for (int32_t s = 0; s < sections->count; ++s) {
        const KXAlbumSection* section = sections->items[s];
        for (int32_t i = 0; i < section->count; ++i) {
            // Items of another type count for neither total, so the two need not add up to the
            // number of items.
            const int32_t type = section->items[i]->info->type;
            *pictures += type == KXALBUM_ITEM_PICTURE ? 1 : 0;
            *videos += type == KXALBUM_ITEM_VIDEO ? 1 : 0;
        }
    }
    return 0;
}

// ---------------------------------------------------------------------------------------------
// Export folder and file copies

namespace {

constexpr int kExportNameLimit = 255;
// 50 KiB, and also the size of the buffer used when the kernel cannot copy; the long call below is
// 200 * 51200 = 10,240,000 bytes.
constexpr size_t kCopyChunk = 51200;
// What the kernel moves in one call once the first chunk has gone: 200 chunks, a few
// milliseconds of copying. A call a chunk costs the kernel about a fifth more time.
constexpr size_t kKernelCopyLength = 200 * kCopyChunk;
constexpr uint64_t kProgressIntervalMs = 1000;

// Anything with that name counts, a folder as well as a file.
bool fileExists(const std::string& path) {
    return access(path.c_str(), F_OK) == 0;
}

// The text between the last '/' and the last '.' after it; false when either is missing.
bool baseNameOf(const char* path, std::string* out) {
    // "/a/clip.01.ts" gives "clip.01". In "/a.b/clip" the last dot lies before the last slash, so
    // there is no base name and the result is false.
    const char* slash = std::strrchr(path, '/');
    const char* dot = std::strrchr(path, '.');
    if (slash == nullptr || dot == nullptr || dot < slash) {
        return false;
    }
    out->assign(slash + 1, static_cast<size_t>(dot - slash - 1));
    return true;
}

}  // namespace

KXLocalAlbumJob::KXLocalAlbumJob() : player(std::make_unique<KXMediaPlayer>()) {
    KXWMutexCreate(&lock);
    KXWMutexCreate(&listLock);
}

KXLocalAlbumJob::~KXLocalAlbumJob() {
    // The player goes first, while both locks still exist, so that nothing it does while it ends
    // can meet a destroyed lock.
    player.reset();
    KXWMutexDestroy(&lock);
    KXWMutexDestroy(&listLock);
}

// Both jobs get the same folder, and a path that is refused changes neither of them.
int KXLocalAlbum::SetExportFolder(const char* path) {
    if (path == nullptr || std::strlen(path) >= static_cast<size_t>(KXLOCALALBUM_PATH_SIZE)) {
        return -1;
    }
    std::snprintf(m_exportJob.exportFolder, sizeof(m_exportJob.exportFolder), "%s", path);
    std::snprintf(m_copyJob.exportFolder, sizeof(m_copyJob.exportFolder), "%s", path);
    if (!fileExists(path)) {
        KXWMakeDirs(path);
    }
    return 0;
}

// Turns a file name into a free path in the export folder, with the extension changed to that of
// the exported form. "clip.ts" becomes "clip.mp4", or "clip(1).mp4" when that exists;
// "x.index.img" becomes "x.jpg". out is emptied first, so it holds an empty text after most
// failures.
int KXLocalAlbum::MakeExportPath(const char* name, char* out, KXLocalAlbumJob* job) {
    if (name == nullptr || out == nullptr || job == nullptr) {
        return -1;
    }
    out[0] = '\0';
    const std::string folder = job->exportFolder;
    if (folder.size() + std::strlen(name) >= static_cast<size_t>(kExportNameLimit)) {
        return -1;
    }
    const char* dot = std::strrchr(name, '.');
    // A name without a dot keeps its whole text as the base and gets no extension.
    std::string base = dot != nullptr ? std::string(name, static_cast<size_t>(dot - name)) : name;
    std::string extension = dot != nullptr ? dot + 1 : "";
    const auto cutAtIndex = [&base]() {
        // Cuts at the first ".index" and drops whatever follows it, so "a.index7" becomes "a".
        const size_t at = base.find(".index");
        if (at != std::string::npos) {
            base.resize(at);
        }
    };
    if (strcasecmp(extension.c_str(), "ts") == 0 || strcasecmp(extension.c_str(), "idx") == 0) {
        extension = "mp4";
    } else if (strcasecmp(extension.c_str(), "img") == 0) {
        cutAtIndex();
        extension = "jpg";
    } else if (strcasecmp(extension.c_str(), "video") == 0) {
        cutAtIndex();
        extension = "mp4";
    }
    const std::string tail = extension.empty() ? "" : "." + extension;
    std::string candidate = folder + "/" + base + tail;
    for (int n = 1; fileExists(candidate); ++n) {
        const std::string suffix = "(" + std::to_string(n) + ")";
        if (candidate.size() + suffix.size() >= static_cast<size_t>(kExportNameLimit)) {
            return -1;
        }
        // Built from the base again each time, so the third try is "clip(2).mp4" and not
        // "clip(1)(2).mp4".
        candidate = folder + "/" + base + suffix + tail;
    }
    if (candidate.size() >= static_cast<size_t>(KXLOCALALBUM_PATH_SIZE)) {
        return -1;
    }
    std::snprintf(out, KXLOCALALBUM_PATH_SIZE, "%s", candidate.c_str());
    return 0;
}

// Returns 0, -1 for a failure or -2 for a cancel, and removes the partial target in the last two
// cases once copying has begun. The size serves the progress figure alone: the copy ends where the
// source ends. A size of 0 is refused, as it would be divided by.
int KXLocalAlbum::CopyFileWithProgress(const char* source, const char* target, int64_t size,
                                       KXLocalAlbumJob* job) {
    if (source == nullptr || target == nullptr || job == nullptr || size <= 0) {
        return -1;
    }
    // Read-only: a picture on a read-only medium is copied all the same.
    const int in = platform::openDescriptor(source, false);
    // Created only after the source has opened, so a missing source leaves no empty target behind.
    const int out = in >= 0 ? platform::createDescriptor(target) : -1;
    char* buffer = static_cast<char*>(std::malloc(kCopyChunk));
    if (in < 0 || out < 0 || buffer == nullptr) {
        if (in >= 0) {
            platform::closeDescriptor(in);
        }
        if (out >= 0) {
            platform::closeDescriptor(out);
        }
        std::free(buffer);
        return -1;
    }
    int64_t copied = 0;
    bool reported = false;
    bool copyFailed = false;
    // The kernel moves the bytes from file to file where it can; the buffer takes them chunk by
    // chunk where it cannot. The first chunk goes alone, so that its progress comes as soon.
    bool inKernel = true;
    uint64_t lastReport = 0;
    // Looked at between blocks, so a cancel takes effect once the block under way is finished.
    while (job->cancelled.load() == 0) {
        const size_t length = inKernel && copied > 0 ? kKernelCopyLength : kCopyChunk;
        // inKernel goes in by address, so the call can turn it off; from then on the blocks shrink
        // to the size of the buffer.
        const int64_t n =
            platform::copyDescriptorBlock(in, out, length, buffer, kCopyChunk, &inKernel);
        if (n == 0) {
            break;
        }
        // A full or failing disk, or a source that cannot be read, must not pass for a
        // finished copy.
        if (n < 0) {
            copyFailed = true;
            break;
        }
        copied += n;
        const uint64_t now = KXWGetTickCount();
        // The last chunk always reports, so that a copy's progress ends at 100 %.
        if (reported && now - lastReport < kProgressIntervalMs && copied < size) {
            continue;
        }
        // After 51200 bytes of 1,000,000 the part is 0.0512 and 5 is posted. A source that has
        // grown since its size was read would pass 100, hence the limit at 1.0.
        const double part = static_cast<double>(copied) / static_cast<double>(size);
        if (PostJobMessage(job, KXLOCALALBUM_PROGRESS_MESSAGE,
                           static_cast<int32_t>((part < 1.0 ? part : 1.0) * 100.0), 0, nullptr,
                           8) == 0) {
            // The interval starts again only after a message was accepted; a refused one is tried
            // again with the next block.
            reported = true;
            lastReport = now;
        }
    }
    platform::closeDescriptor(in);
    // The close stands first in the expression, so it is carried out even when the copy has
    // already failed. Its result counts because a write error may show up only on closing.
    copyFailed = !platform::closeDescriptor(out) || copyFailed;
    std::free(buffer);
    // The cancel is tested before the failure, so a cancelled copy reports -2 even if a block
    // failed too. A cancel that arrives after the last block removes the finished file as well.
    if (job->cancelled.load() != 0) {
        std::remove(target);
        return -2;
    }
    if (copyFailed) {
        std::remove(target);
        return -1;
    }
    return 0;
}

// Builds for a single path the record a scan would make: "/a/b.ts" is split into the folder "/a"
// and the name "b.ts". A file of a type the album does not take returns 0 with the record
// unchanged, so 0 alone does not mean it was filled.
int KXLocalAlbum::FillInfoFromPath(const char* path, KXLocalAlbumItemInfo* record) {
    const char* slash = path != nullptr ? std::strrchr(path, '/') : nullptr;
    if (slash == nullptr || record == nullptr) {
        return -1;
    }
    const std::string folder(path, static_cast<size_t>(slash - path));
    const char* name = slash + 1;
    if (!AcceptFile(name, KXLOCALALBUM_FILTER_ALL)) {
        return 0;
    }
    KXWDirEntry status{};
    if (KXWPathStat(&status, path) != 0) {
        return -1;
    }
    KXWDirListRecord entry{};
    std::snprintf(entry.name, sizeof(entry.name), "%s", name);
    entry.size = status.size;
    entry.time = status.time;
    return FillItemInfo(record, &entry, folder.c_str(), true);
}

// Compares base names only, so "/a/clip.ts" is found when "/b/clip.mp4" is listed. A path without
// a slash or without a dot in its file name never matches.
bool KXLocalAlbum::IsInCopyList(const char* path) {
    std::string wanted;
    if (path == nullptr || !baseNameOf(path, &wanted)) {
        return false;
    }
    KXWMutexGuard guard(&m_copyJob.listLock);
    for (int32_t k = 0; k < m_copyJob.fileList.count; ++k) {
        std::string listed;
        if (baseNameOf(m_copyJob.fileList.items[k]->c_str(), &listed) && listed == wanted) {
            return true;
        }
    }
    return false;
}

void KXLocalAlbum::RemoveFromCopyList(const char* text) {
    if (text == nullptr) {
        return;
    }
    KXWMutexGuard guard(&m_copyJob.listLock);
    // Compares the whole text, unlike IsInCopyList. Of several equal entries the last one goes and
    // the others stay.
    for (int32_t k = m_copyJob.fileList.count - 1; k >= 0; --k) {
        if (*m_copyJob.fileList.items[k] == text) {
            m_copyJob.fileList.RemoveAt(k);
            return;
        }
    }
}

// The count can be out of date as soon as the lock is released, so it must not be used as an index
// into the list.
int KXLocalAlbum::GetCopyListCount() {
    KXWMutexGuard guard(&m_copyJob.listLock);
    return m_copyJob.fileList.count;
}

namespace {

int deleteInside(const char* path, const char* folder) {
    // An empty folder text, as before SetExportFolder was called, needs its own test: strstr finds
    // an empty text in every path, and any file could then be removed.
    if (path == nullptr || folder[0] == '\0' || std::strstr(path, folder) == nullptr) {
        return -1;
    }
    return std::remove(path) == 0 ? 0 : -1;
}

}  // namespace

int KXLocalAlbum::DeleteExportedFile(const char* path) {
    return deleteInside(path, m_exportJob.exportFolder);
}

int KXLocalAlbum::DeleteCopiedFile(const char* path) {
    return deleteInside(path, m_copyJob.exportFolder);
}
