#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "core/album/kxalbum.h"
#include "util/base/kxwmutex.h"
#include "util/container/kxarraylist.h"
#include "util/store/kxwdir.h"

class KXMediaPlayer;
struct KXPlayerFrameSlot;

// The local album of media files on the disk: pictures (".jpg") and recordings (".mp4", ".ts")
// under one album root, directly in it or one level of day folders deep. It serves its
// requests on the album working thread: a scan that rebuilds the sections (one per day of the
// UTC+8 calendar, newest first), the deletion of items, a recent-items list, one thumbnail, and
// the export and copy jobs that put files into an export folder (kxlocalalbumjobs.cpp).
//
// The album root is one text of the whole process that every local album shares: the folder
// under which the client's pictures and recordings live, and which the deletion of downloads
// puts before each stored file name.

constexpr int KXLOCALALBUM_PATH_SIZE = 260;
constexpr int KXLOCALALBUM_THUMB_SLOTS = 4;

// Subtypes of a local item.
enum : int32_t {
    KXLOCALALBUM_SUBTYPE_NONE = 0,
    KXLOCALALBUM_SUBTYPE_JPG = 1,
    KXLOCALALBUM_SUBTYPE_MP4 = 2,
    KXLOCALALBUM_SUBTYPE_TS = 3,
    KXLOCALALBUM_SUBTYPE_SPECIAL = 6,
};

// Request types of the local album.
enum : int32_t {
    KXLOCALALBUM_REQUEST_SCAN = 1,
    KXLOCALALBUM_REQUEST_DELETE = 2,
    KXLOCALALBUM_REQUEST_RECENT = 3,
    KXLOCALALBUM_REQUEST_EXPORT = 4,
    KXLOCALALBUM_REQUEST_THUMBNAIL = 5,
    KXLOCALALBUM_REQUEST_COPY = 6,
};

// Filters of a scan and of AcceptFile.
enum : int32_t {
    KXLOCALALBUM_FILTER_ALL = 1,
    KXLOCALALBUM_FILTER_PICTURES = 2,
    KXLOCALALBUM_FILTER_VIDEOS = 3,
};

// The record of one file of the album; owned by its album item.
struct KXLocalAlbumItemInfo : KXAlbumItemInfo {
    KXLocalAlbumItemInfo() = default;
    // Frees the thumbnails (each frame, then its record).
    ~KXLocalAlbumItemInfo() override;
    KXLocalAlbumItemInfo(const KXLocalAlbumItemInfo&) = delete;
    // Copies type, size, duration, time, path, subtype and the thumbnails (each copied picture
    // shares the source frame's buffers); not the name, the text or the values.
    KXLocalAlbumItemInfo& operator=(const KXLocalAlbumItemInfo& other);

    // Frees the picture of one slot, if any.
    void FreeThumbnail(int slot);

    int32_t subtype = KXLOCALALBUM_SUBTYPE_NONE;
    char path[KXLOCALALBUM_PATH_SIZE] = {};  // folder, '/', name
    KXPlayerFrameSlot* thumbnails[KXLOCALALBUM_THUMB_SLOTS] = {};
    char text[64] = {};
    int32_t value = 0;
    int64_t value64 = 0;
    uint8_t requested[KXLOCALALBUM_THUMB_SLOTS] = {};         // a thumbnail request is pending
    uint8_t releaseRequested[KXLOCALALBUM_THUMB_SLOTS] = {};  // free as soon as it ends
};

// The state of one job that puts files into an export folder (the export of chosen items, or
// the copy of a list of files). The album thread works the job; the player's media thread ends
// its conversions (the event handlers), and callers cancel it. The lock serialises the end of a
// conversion against a cancel; the list lock guards the file list and the current file. The
// counters are atomics because the handlers and the event handlers both count.
struct KXLocalAlbumJob {
    KXLocalAlbumJob();
    // The player's media thread must have been stopped and joined.
    ~KXLocalAlbumJob();
    KXLocalAlbumJob(const KXLocalAlbumJob&) = delete;
    KXLocalAlbumJob& operator=(const KXLocalAlbumJob&) = delete;

    // Converts the job's videos to MP4 (one at a time).
    std::unique_ptr<KXMediaPlayer> player;
    KXWMutex lock = nullptr;
    std::atomic<uint8_t> cancelled{0};
    // Set once the job's work is over, before its final result is posted: a cancel that comes
    // after the result was read finds nothing to cancel.
    std::atomic<uint8_t> ended{0};
    std::atomic<uint8_t> converting{0};
    std::atomic<int32_t> videoCount{0};
    std::atomic<int32_t> pictureCount{0};
    std::atomic<int32_t> failed{0};
    int32_t currentVideoIndex = -1;
    std::atomic<int32_t> videosDone{0};
    std::atomic<int32_t> picturesDone{0};
    std::atomic<int32_t> processed{0};
    std::atomic<int32_t> requestId{-1};
    std::atomic<int64_t> currentSize{0};
    char exportFolder[KXLOCALALBUM_PATH_SIZE] = {};
    std::atomic<uint8_t> transcode{0};
    KXArrayList<std::string> fileList;
    std::string currentFile;
    KXWMutex listLock = nullptr;
};

// Kinds of the progress messages of the jobs (iParam0).
constexpr int32_t KXLOCALALBUM_PROGRESS_MESSAGE = 2;

class KXLocalAlbum : public KXAlbum {
public:
    // The longest root, in characters.
    static constexpr int kMaxAlbumRoot = 259;
    // Files listed from a day folder at once.
    static constexpr int kScanBatch = 50;

    KXLocalAlbum();
    // The owner stops and joins the working thread first (as for every album).
    ~KXLocalAlbum() override;

    // ---- the album root ----
    // Stores the root, creates its folders when missing and removes a left-over "RecordTemp"
    // folder under it: 0, or -1 for a null root or one longer than kMaxAlbumRoot characters
    // (the old root stays).
    static int SetAlbumRoot(const char* path);
    // A copy of the root, empty until one is set. Any thread; the root is read under its lock.
    static std::string GetAlbumRoot();
    // Only stores the root (length checked as above), without touching the disk.
    static int StoreAlbumRoot(const char* path);

    // ---- names and files ----
    // The text after the last '.' (0), or -1 when the name has none. `out` holds 256 bytes.
    static int GetExtension(const char* name, char* out);
    // The text before the last '.' (0), or -1 when the name has none. `out` holds 260 bytes.
    static int GetNameWithoutExtension(const char* name, char* out);
    // Seconds of an MP4 recording (duration over time scale, rounded); 0 when unreadable.
    static int64_t ReadMp4Duration(const char* path);
    // Seconds of a TS recording: its own stored length, else its PTS span; 0 when unreadable.
    static int64_t ReadTsDuration(const char* path);
    // The time of a TS recording's first key-frame marker; 0 when none or unreadable.
    static int64_t ReadTsPrivateValue(const char* path);

    // ---- thumbnails ----
    // A JPEG snapshot of a URL into a file: 0, or -1 (also for an empty URL).
    static int GenerateThumbnailFile(const char* url, const char* outputPath);
    // The same for an item of subtype 3 or 6 only.
    int MakeStreamThumbnail(uint32_t section, uint32_t item, int slot, const char* outputPath);
    // Frees the thumbnail of a slot (or of all slots for -1); a slot whose request is pending
    // is only marked. 0 when at least one picture was freed, else -1.
    int ReleaseThumbnails(uint32_t section, uint32_t item, int slot);

    // ---- requests (each starts the working thread; 0 and the id, or a negative code) ----
    int RequestScan(int32_t* id, int32_t filter);
    int RequestDelete(int32_t* id, const uint32_t* sections, const uint32_t* items, int count);
    // Returns the id as its result; -1 for a count of 0 or less.
    int RequestRecent(int32_t* id, int count);
    int RequestThumbnail(int32_t* id, uint32_t section, uint32_t item, int slot,
                         KXPlayerFrameSlot* picture);
    // Exports chosen items into the export folder (pictures first, then videos; videos copied
    // when they are MP4 files and `transcode` is 0, else converted to MP4). The number of chosen
    // pictures; -1 while an export is in the table or when the request cannot be made, -4 when
    // a chosen item is in the copy job's list; a refused submission's code.
    int RequestExport(int32_t* id, const uint32_t* sections, const uint32_t* items, int count,
                      int transcode);
    // Stops the export of that request: 0, or -1 when no entry holds the id.
    int CancelExport(int32_t requestId);
    // Adds the files to the copy job's list and starts the job (or extends the running one).
    // The number of listed pictures; -1 when the request cannot be made; a refused submission's
    // code. Without an out pointer the id is the result.
    int RequestCopyFiles(int32_t* id, const char* const* paths, int count, int transcode);

    // ---- accessors (section, item, out; -1 for bad indexes or a null out; no lock) ----
    int GetItemSubtype(uint32_t section, uint32_t item, int32_t* out) const;
    // `out` holds KXLOCALALBUM_PATH_SIZE bytes.
    int GetItemPath(uint32_t section, uint32_t item, char* out) const;
    // `out` holds 64 bytes.
    int GetItemText(uint32_t section, uint32_t item, char* out) const;
    int GetItemValue(uint32_t section, uint32_t item, int32_t* out) const;
    int GetItemValue64(uint32_t section, uint32_t item, int64_t* out) const;
    int GetItemThumbnail(uint32_t section, uint32_t item, int slot, KXPlayerFrameSlot** out) const;
    int CountItemsByType(int32_t* pictures, int32_t* videos) const;
    // The path of item `index` of the first recent section of that kind (1 pictures, 2 videos)
    // that holds so many items; -1 when none.
    int GetRecentItemPath(int32_t kind, uint32_t index, char* out) const;
    KXAlbumList* GetRecentList() { return &m_recent; }

    // ---- export folder and file copies ----
    // Both jobs' export folder, created when missing: 0, or -1 for 260 characters or more.
    int SetExportFolder(const char* path);
    // The target of an item in the job's export folder: recordings named for MP4, pictures of
    // an index named ".jpg", and "(1)", "(2)" ... before the extension while the name is taken.
    // 0, or -1 (the path emptied) when it would reach 255 characters.
    static int MakeExportPath(const char* name, char* out, KXLocalAlbumJob* job);
    // Copies a file of `size` bytes (the source opened read-only), posting a progress message
    // at most once a second, and for the last chunk, to the job's request: 0; -1 for a file
    // that cannot be opened, read or written (the target removed) or a size of 0 or less; -2
    // when the job was cancelled (the target removed).
    int CopyFileWithProgress(const char* source, const char* target, int64_t size,
                             KXLocalAlbumJob* job);
    // Fills the record from a path holding a '/' (an accepted media file is measured): 0, or -1.
    int FillInfoFromPath(const char* path, KXLocalAlbumItemInfo* record);
    // Whether a listed file has the path's base name (between the last '/' and the last '.').
    bool IsInCopyList(const char* path);
    // Removes the last list entry equal to the text.
    void RemoveFromCopyList(const char* text);
    int GetCopyListCount();
    int GetExportPictureCount() const { return m_exportJob.pictureCount; }
    int GetExportVideoCount() const { return m_exportJob.videoCount; }
    // Remove a file inside the job's export folder: 0, or -1.
    int DeleteExportedFile(const char* path);
    int DeleteCopiedFile(const char* path);
    KXLocalAlbumJob* GetExportJob() { return &m_exportJob; }
    const KXLocalAlbumJob* GetExportJob() const { return &m_exportJob; }
    KXLocalAlbumJob* GetCopyJob() { return &m_copyJob; }

    void SetRemoveEmptyFolders(bool on) { m_removeEmptyFolders = on; }
    // Removes the subfolders of the root that hold nothing.
    void RemoveEmptyFolders();
    // Files and folders in a folder (not "." and ".."), or -1 when it cannot be listed.
    static int CountFolderEntries(const char* folder);

    // The export job's player events (the album as user data): the end of a conversion and
    // its progress.
    static int OnExportPlayerEvent(unsigned code, unsigned program, KXMediaPlayer* player,
                                   void* album);
    // The copy job's: the end of a conversion only.
    static int OnCopyPlayerEvent(unsigned code, unsigned program, KXMediaPlayer* player,
                                 void* album);

    // ---- the album's hooks ----
    int SubmitRequest(int32_t type, void* data, int32_t size, KXWMsgQueue* resultQueue,
                      bool cancelSameType, bool handleNow, bool errorsToHandler) override;
    int HandleRequest(KXAlbumRequest* entry, KXAlbumResult* result) override;
    int HandleQueuedRequest(KXAlbumRequest* entry, KXAlbumResult* result) override;
    int SortSectionItems(uint32_t section) override;

    // Decodes a picture (or, for a video, its first picture) into the record: 0 or -1. A path
    // ending in ".idxjpg" is cut at its last '.' in place first.
    virtual int MakeThumbnail(char* path, KXPlayerFrameSlot* picture);
    virtual bool AcceptFile(const char* name, int32_t filter);
    // Fills the record of a file found in `folder`; 0.
    virtual int FillItemInfo(KXLocalAlbumItemInfo* record, const KXWDirListRecord* entry,
                             const char* folder, bool measure);
    // Appends "file://" and the item's path to `out` (KXLOCALALBUM_PATH_SIZE + 8 bytes).
    virtual int GetItemURL(char* out, int slot, const KXLocalAlbumItemInfo* record);
    virtual int DeleteItemFile(const KXLocalAlbumItemInfo* record);
    // Opens the record's file in the player and starts its MP4 output to the target: 0.
    virtual int StartConversion(KXMediaPlayer* player, const KXLocalAlbumItemInfo* record,
                                const char* target);
    // Writes an item of subtype 6 to the target; the base writes nothing: 0.
    virtual int ExportSpecialItem(const KXLocalAlbumItemInfo* record, const char* target);
    virtual bool AcceptFolder(const char* name);
    virtual bool AcceptFileName(const char* name);
    virtual int OnScanned(KXAlbumSection* scanned);
    virtual int OnItemsDeleted();
    virtual KXLocalAlbumItemInfo* NewItemInfo();

protected:
    KXLocalAlbumItemInfo* LocalInfo(uint32_t section, uint32_t item) const;
    int HandleScan(KXAlbumRequest* entry);
    int ScanFolder(const char* pattern, KXAlbumSection* scanned, KXWDirListRecord* records,
                   int32_t filter, const char* folder);
    int HandleDelete(KXAlbumRequest* entry);
    int HandleRecent(KXAlbumRequest* entry);
    int HandleThumbnail(KXAlbumRequest* entry);
    int HandleExport(KXAlbumRequest* entry);
    int HandleCopyFiles(KXAlbumRequest* entry);
    // Restarts the job's player for one conversion, with the output format that the job's
    // transcode flag asks for.
    void PrepareConversion(KXLocalAlbumJob* job);
    // Posts a message with `payload` to the job's request: 0, or -1 when it is not in the table.
    int PostJobMessage(KXLocalAlbumJob* job, int32_t param0, int32_t param1, int64_t param,
                       const void* payload, int32_t length);
    // The end of a conversion: counts the file (unless the job was cancelled, whose output
    // is removed instead); true when it was counted.
    bool EndConversion(KXLocalAlbumJob* job);
    // A delete of the copy job's current file stops its conversion and counts it finished.
    void StopCopyOf(const char* path);
    // Stops and joins the job's player's media thread.
    static void StopPlayerThread(KXLocalAlbumJob* job);
    // Appends a new record for an accepted entry and fills it; -1 when it cannot be appended.
    int AddScannedFile(KXAlbumSection* scanned, const KXWDirListRecord* entry, const char* folder,
                       int32_t filter);

    bool m_removeEmptyFolders = false;
    KXLocalAlbumJob m_exportJob;
    KXLocalAlbumJob m_copyJob;
    KXAlbumList m_recent;
    // Keeps a day folder's listing open between batches.
    KXWDirEntry m_listing;
};
