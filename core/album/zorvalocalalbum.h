#pragma once

#include <cstdint>

#include "core/album/kxlocalalbum.h"
#include "core/store/zorvalocalalbumiteminfo.h"
#include "util/base/kxwmutex.h"

class ZorvaAppContextInternal;
class ZorvaLocalAlbumDAO;

// The album's item record: the file's own record and, beside it, the stored row of the local
// album table that carries the same name (source and fisheye settings).
struct ZorvaLocalAlbumItemRecord : KXLocalAlbumItemInfo, ZorvaLocalAlbumItemInfo {
    // Clears the set of display modes and sets the bit of every mode of 1..31 in the array.
    void SetSupportDisplayModes(const int32_t* modes, int count);
};

// The application's local album: the media folder under which snapshots, recordings,
// downloaded clips and preset pictures are written, the names of all those files, and the
// stored rows of the album's items. The naming operations read only the album root and the
// clock, so any thread may call them.
class ZorvaLocalAlbum : public KXLocalAlbum {
public:
    ZorvaLocalAlbum();
    ~ZorvaLocalAlbum() override;

    // Opens "<dataPath>/database/account.db", sets the root and starts serving results on the
    // core's album queue. A failure of the first two steps leaves the album not initialised.
    void Open(ZorvaAppContextInternal* core, const char* dataPath, const char* mediaPath);
    // 0, or -1 for a path of 260 characters or more (the old root stays); creates the folder.
    int SetRootPath(const char* path);

    // ---- file names (out paths hold 260 bytes) ----
    // type 1 picture, 2 mp4, 3 ts: "<root>/Picture|Video/<prefix name> <date time.ms>.<ext>".
    // -1 for an unknown type or a path that would reach 260 characters.
    int MakeCaptureFilePath(int type, char* out, const char* prefix, const char* name);
    int MakeClipFilePath(const char* deviceName, int type, int64_t start, int64_t end, int number,
                         char* out, const char* folder);
    int MakeDayFolder(const char* subFolder, char* out, int64_t timeMs, const char* root);
    int MakeClipFileName(const char* prefix, const char* subFolder, int type, int64_t start,
                         int64_t end, int number, char* out, const char* root);
    // The device name (at most 255 bytes) without the characters no file name may hold, after
    // the prefix and a blank. A null name leaves `out` untouched. 0.
    static int MakeNamePrefix(const char* deviceName, const char* prefix, char* out);
    int GetPresetFolder(char* out);
    int GetPresetImagePath(char* out, const char* deviceId, int channel, int preset);
    int DeletePresetImage(const char* deviceId, int channel, int preset);
    int MakePresetSnapshotPath(char* out);
    // The path with "_thumb" before its last extension; -1 without a '.'.
    static int MakeThumbPath(const char* path, char* out);
    int MakeRecordFilePath(const char* prefix, const char* subFolder, int type, char* out,
                           char* thumbOut, int64_t timeMs);
    int MakeRecordFileStem(const char* prefix, const char* subFolder, char* out, int64_t timeMs);
    // 1 when b is earlier than a, -1 when a is earlier, 0 when equal or unreadable.
    static int CompareSnapshotNames(const char* a, const char* b);

    // ---- downloads and the cache ----
    int DownloadFile(int32_t* id, const char* url);
    int LoadThumbnail(int32_t* id, const char* path, int32_t option);
    int LookupDownloadedFile(const char* url, char* out);
    int LookupCachedFile(const char* key, char* out);

    // ---- item fields (section, item, out; -1 for bad indexes or a null out) ----
    int GetItemSubType(uint32_t section, uint32_t item, int32_t* out) const;
    int GetItemDisplayMode(uint32_t section, uint32_t item, int32_t* out) const;
    int GetItemInstallStyle(uint32_t section, uint32_t item, int32_t* out) const;
    int GetItemInterval(uint32_t section, uint32_t item, int32_t* out) const;
    int GetItemOSDStartTime(uint32_t section, uint32_t item, int64_t* out) const;
    int GetItemOSDEndTime(uint32_t section, uint32_t item, int64_t* out) const;
    int GetItemInvalidPixelRatio(uint32_t section, uint32_t item, float* out) const;
    int GetItemVideoTypeCircle(uint32_t section, uint32_t item, int32_t* out) const;
    int GetItemCenterCalibration(uint32_t section, uint32_t item, int32_t* out) const;
    int GetItemCircleCenterX(uint32_t section, uint32_t item, float* out) const;
    int GetItemCircleCenterY(uint32_t section, uint32_t item, float* out) const;
    int GetItemRadius(uint32_t section, uint32_t item, float* out) const;
    int GetItemThumbPath(uint32_t section, uint32_t item, char* out) const;
    // `modes` holds 32 entries.
    int GetItemDisplayModes(uint32_t section, uint32_t item, int32_t* modes, int32_t* count) const;
    int GetItemDisplayModesA(uint32_t section, uint32_t item, int32_t* modes, int32_t* count) const;
    int GetItemDisplayModesB(uint32_t section, uint32_t item, int32_t* modes, int32_t* count) const;
    int ItemSupportsDisplayMode(uint32_t section, uint32_t item, int mode) const;

    // ---- hooks ----
    bool MakeResultMessage(KXWMsg* message, KXAlbumResult* result, KXAlbumRequest* entry) override;
    bool AcceptFileName(const char* name) override;
    int OnScanned(KXAlbumSection* scanned) override;
    int OnItemsDeleted() override;
    KXLocalAlbumItemInfo* NewItemInfo() override;

    ZorvaLocalAlbumDAO* GetDAO() { return m_dao; }

private:
    const ZorvaLocalAlbumItemRecord* Record(uint32_t section, uint32_t item) const;
    int ListModes(uint32_t section, uint32_t item, const int32_t* wanted, int wantedCount,
                  int32_t* modes, int32_t* count) const;
    int SubmitDownload(int32_t* slot, int32_t* id, const char* url, const char* path,
                       int32_t option, bool thumbnail);

    ZorvaAppContextInternal* m_core = nullptr;
    ZorvaLocalAlbumDAO* m_dao = nullptr;
    int32_t m_fileTaskId = 0;
    int32_t m_thumbTaskId = 0;
    KXWMutex m_lock = nullptr;
};
