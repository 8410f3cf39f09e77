// The local album's two jobs that put files into the export folder: the export of chosen items
// (request type 4) and the copy of a list of files (request type 6). Pictures and MP4 files are
// copied byte for byte; other videos (and every video when re-encoding is asked for) are
// converted to MP4 by the job's player. A job runs on the album thread; while a conversion runs
// its request waits queued, and the player's end-of-output event counts the file and lets the
// next pass go on.

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "core/album/kxlocalalbum.h"
#include "player/kxmediaplayer.h"
#include "util/store/kxwdir.h"

namespace {

// Room left on the export folder's volume beyond the file itself.
constexpr int64_t kFreeSpaceMargin = 50LL * 1024 * 1024;
constexpr int32_t kContainerTs = 1;
constexpr int32_t kContainerMp4 = 2;
constexpr int32_t kVideoH264 = 100;
constexpr int32_t kVideoSourceCodec = -2;
constexpr int32_t kAudioNone = -1;
constexpr int32_t kNoAudioProgram = -1;
// A conversion reports at most 98 %: the file is finished only once the output has ended.
constexpr double kConversionShare = 0.98;
constexpr char kFileScheme[] = "file://";
// sizeof counts the terminating zero as well, so the length is 8 - 1 = 7 characters.
constexpr size_t kFileSchemeLength = sizeof(kFileScheme) - 1;

// A request's payload is an array of records of KXALBUM_RECORD_SIZE bytes, and only the first four
// bytes of a record carry its number. memcpy keeps the access valid for any alignment. The index
// is not checked here, so the caller must have compared it with the size of the request.
int32_t recordInt(const void* data, int index) {
    int32_t value = 0;
    std::memcpy(&value, static_cast<const char*>(data) + KXALBUM_RECORD_SIZE * index,
                sizeof(value));
    return value;
}

// Writes the first four bytes of a record and leaves the rest as it was, which is zero in the
// payloads that come from calloc.
void setRecordInt(void* data, int index, int32_t value) {
    std::memcpy(static_cast<char*>(data) + KXALBUM_RECORD_SIZE * index, &value, sizeof(value));
}

// The margin is added to the size of the file, so 1,000,000 bytes need 53,428,800 free bytes. A
// negative answer about the free space counts as no room, and both jobs then end with -3.
bool enoughRoom(const KXLocalAlbumJob* job, int64_t size) {
    const int64_t free = KXWDiskFreeBytes(job->exportFolder);
    return free >= 0 && free >= size + kFreeSpaceMargin;
}

// Leaves the converting flag, the picture count and the video count alone: the callers set the two
// counts after this call, and only the export clears the flag. The index of -1 makes the first
// pass over the videos start at pair 0.
void resetCounts(KXLocalAlbumJob* job, int32_t id, int transcode) {
    job->cancelled = 0;
    job->ended = 0;
    job->picturesDone = 0;
    job->videosDone = 0;
    job->failed = 0;
    job->processed = 0;
    job->currentVideoIndex = -1;
    job->requestId = id;
    job->transcode = transcode != 0 ? 1 : 0;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Messages and the players

int KXLocalAlbum::PostJobMessage(KXLocalAlbumJob* job, int32_t param0, int32_t param1,
                                 int64_t param, const void* payload, int32_t length) {
    // The request is looked up by its id under the table lock, and only its queue pointer is taken
    // out, so the message is built and put after the lock is released. A request without a result
    // queue still gives 0; -1 means only that no entry in use has the id.
    const int32_t id = job->requestId.load();
    bool found = false;
    KXWMsgQueue* queue = nullptr;
    LockTable();
    for (int i = 0; i < KXALBUM_REQUEST_COUNT; ++i) {
        const KXAlbumRequest* entry = GetRequest(i);
        if (entry->id == id && entry->state != KXALBUM_REQUEST_FREE) {
            found = true;
            queue = entry->resultQueue;
            break;
        }
    }
    UnlockTable();
    if (!found) {
        return -1;
    }
    if (queue != nullptr) {
        KXWMsgRecord message{};
        message.msg.iID = id;
        message.msg.iParam0 = param0;
        message.msg.iParam1 = param1;
        message.msg.llParam = param;
        // A payload longer than the message can hold is cut, and a negative length becomes 0.
        const int32_t bytes =
            length < 0 ? 0 : (length > KXW_MSG_MAX_PAYLOAD ? KXW_MSG_MAX_PAYLOAD : length);
        if (payload != nullptr && bytes > 0) {
            std::memcpy(message.data, payload, static_cast<size_t>(bytes));
        }
        // The length is announced even when the payload is null: the progress report passes null
        // and 8, and so sends a data length of 8 without copying anything into the data.
        message.msg.iDataLen = bytes;
        KXWMsgQueuePutNoDrop(&message.msg, queue);
    }
    return 0;
}

// The qualified call picks the Stop of the thread base class, whatever the player itself declares
// under that name. Join then waits until the media thread has ended, so no player event can run in
// it afterwards.
void KXLocalAlbum::StopPlayerThread(KXLocalAlbumJob* job) {
    job->player->KXPlayerCondThread::Stop();
    job->player->Join();
}

void KXLocalAlbum::PrepareConversion(KXLocalAlbumJob* job) {
    KXMediaPlayer* player = job->player.get();
    // The media thread must be stopped and joined first, because it could still be using the
    // engine that is destroyed next.
    StopPlayerThread(job);
    // A fresh engine for every file: nothing of the last conversion carries over.
    player->DestroyEngine();
    player->CreateEngine();
    // The event handlers cast this pointer back to KXLocalAlbum, so it must be the album itself.
    player->SetCallbackUserData(this);
    player->SetUnthrottledRead(1);
    player->KXPlayerCondThread::Start();
    const KXPlayerAudioFormat audio{kAudioNone, 0, 0, 0};
    // With the transcode flag set the video is encoded as H.264; otherwise the format asks for the
    // codec of the source, so the pictures of a TS file go into the MP4 container as they are.
    const KXPlayerVideoFormat video{job->transcode.load() != 0 ? kVideoH264 : kVideoSourceCodec, 0,
                                    0};
    player->SetOutputFormat(&audio, &video);
    // The engine reads codec -1 as its default sound codec: the sound is left out by selecting
    // no program for it.
    player->SetProgramFilter(kNoAudioProgram);
}

int KXLocalAlbum::StartConversion(KXMediaPlayer* player, const KXLocalAlbumItemInfo* record,
                                  const char* target) {
    player->ClearPrograms();
    const std::string input = std::string(kFileScheme) + record->path;
    if (record->subtype == KXLOCALALBUM_SUBTYPE_MP4) {
        player->OpenURL(input.c_str(), kContainerMp4);
    } else if (record->subtype == KXLOCALALBUM_SUBTYPE_TS) {
        player->OpenURL(input.c_str(), kContainerTs);
    }
    const std::string output = std::string(kFileScheme) + target;
    player->StartTranscode(output.c_str(), kContainerMp4, -1, -1);
    return 0;
}

int KXLocalAlbum::ExportSpecialItem(const KXLocalAlbumItemInfo*, const char*) {
    return 0;
}

// Reached from the player events. It settles a conversion once: the file is either counted and
// reported, or its output is removed after a cancel. The job lock is held from the test of the
// converting flag until the flag is cleared, and the table lock and the list lock are taken inside
// it, so code that holds one of those two must not wait for the job lock.
bool KXLocalAlbum::EndConversion(KXLocalAlbumJob* job) {
    KXMediaPlayer* player = job->player.get();
    char url[kKXPlayerUrlSize] = {};
    player->GetOutputURL(-1, url, sizeof(url));
    const int32_t flags = player->GetOutputFlags(-1);
    const char* output = std::strlen(url) >= kFileSchemeLength ? url + kFileSchemeLength : url;
    bool counted = false;
    KXWMutexGuard guard(&job->lock);
    // The output's end is announced more than once, and a delete may have taken the file over
    // already: only the first end of a running conversion counts.
    if (job->converting.load() == 0) {
        return false;
    }
    // Negative output flags mark the file as failed, but it still counts as done and processed, so
    // the totals move on after a failure too. The flags also travel as the first parameter of the
    // message. The removal below needs a set export folder, because strstr finds an empty text in
    // every path.
    if (job->cancelled.load() == 0 && FindRequest(job->requestId.load()) >= 0) {
        if (flags < 0) {
            ++job->failed;
        }
        const int32_t done = ++job->videosDone;
        ++job->processed;
        PostJobMessage(job, flags, done, KXALBUM_ITEM_VIDEO, output,
                       static_cast<int32_t>(std::strlen(output)));
        counted = true;
    } else if (job->cancelled.load() != 0 && job->exportFolder[0] != '\0' &&
               std::strstr(output, job->exportFolder) != nullptr) {
        std::remove(output);
    }
    if (counted && job == &m_copyJob) {
        // The name is copied under the list lock, and the lock is released before
        // RemoveFromCopyList works on the list.
        std::string current;
        {
            KXWMutexGuard list(&job->listLock);
            current = job->currentFile;
        }
        RemoveFromCopyList(current.c_str());
    }
    if (job == &m_copyJob) {
        KXWMutexGuard list(&job->listLock);
        job->currentFile.clear();
    }
    // Cleared last: the album thread reads this flag without the job lock, and a 0 lets its next
    // pass look for another file. Cleared before the list entry was removed, that pass could find
    // the finished file again and convert it a second time.
    job->converting = 0;
    return counted;
}

int KXLocalAlbum::OnExportPlayerEvent(unsigned code, unsigned, KXMediaPlayer* player, void* user) {
    auto* album = static_cast<KXLocalAlbum*>(user);
    if (album == nullptr || player == nullptr) {
        return 0;
    }
    KXLocalAlbumJob* job = &album->m_exportJob;
    // An output state of 0 is the end of the output; the other states are passed over.
    if (code == kKXEventOutputState && player->GetOutputState(-1) == 0) {
        album->EndConversion(job);
    } else if (code == kKXEventRateReport) {
        const int64_t size = job->currentSize.load();
        // A size of 0 would make the division meaningless, so nothing is reported for it. With a
        // quarter of the file received the result is 0.25 * 0.98 * 100 = 24.5, sent as 24. More
        // received bytes than the file's size are held at a share of 1, which gives 98.
        if (size > 0 && album->FindRequest(job->requestId.load()) >= 0) {
            double part =
                static_cast<double>(player->GetReceivedBytes()) / static_cast<double>(size);
            part = part < 1.0 ? part : 1.0;
            album->PostJobMessage(job, KXLOCALALBUM_PROGRESS_MESSAGE,
                                  static_cast<int32_t>(part * kConversionShare * 100.0), 0, nullptr,
                                  8);
        }
    }
    return 0;
}

int KXLocalAlbum::OnCopyPlayerEvent(unsigned code, unsigned, KXMediaPlayer* player, void* user) {
    auto* album = static_cast<KXLocalAlbum*>(user);
    if (album != nullptr && player != nullptr && code == kKXEventOutputState &&
        player->GetOutputState(-1) == 0) {
        album->EndConversion(&album->m_copyJob);
    }
    return 0;
}

// ---------------------------------------------------------------------------------------------
// The export job

int KXLocalAlbum::RequestExport(int32_t* id, const uint32_t* sections, const uint32_t* items,
                                int count, int transcode) {
    if (count < 0 || (count > 0 && (sections == nullptr || items == nullptr))) {
        return -1;
    }
    // One export at a time: the request is refused while any entry in use has the export type,
    // whether it is queued or being worked.
    bool busy = false;
    LockTable();
    for (int i = 0; i < KXALBUM_REQUEST_COUNT && !busy; ++i) {
        const KXAlbumRequest* entry = GetRequest(i);
        busy = entry->state != KXALBUM_REQUEST_FREE && entry->type == KXLOCALALBUM_REQUEST_EXPORT;
    }
    UnlockTable();
    if (busy) {
        return -1;
    }
    int32_t pictures = 0;
    for (int k = 0; k < count; ++k) {
        const KXLocalAlbumItemInfo* record = LocalInfo(sections[k], items[k]);
        if (record == nullptr) {
            continue;
        }
        // A file that still waits in the copy job is not exported as well. One such item refuses
        // the whole request, before anything is allocated or submitted.
        if (GetCopyListCount() > 0 && IsInCopyList(record->path)) {
            return -4;
        }
        pictures += record->type == KXALBUM_ITEM_PICTURE ? 1 : 0;
    }
    // Record 0 stays zero, record 1 holds the count, then come all sections and after them all
    // items. For 3 pairs that makes 8 records, with the sections in 2 to 4 and the items in 5 to
    // 7. HandleExport reads the same layout, so both must change together.
    const int records = 2 * count + 2;
    void* data = std::calloc(static_cast<size_t>(records), KXALBUM_RECORD_SIZE);
    if (data == nullptr) {
        return -1;
    }
    setRecordInt(data, 1, count);
    for (int k = 0; k < count; ++k) {
        setRecordInt(data, 2 + k, static_cast<int32_t>(sections[k]));
        setRecordInt(data, 2 + count + k, static_cast<int32_t>(items[k]));
    }
    KXLocalAlbumJob* job = &m_exportJob;
    // The request may be handled as soon as it is in the table: the handler waits for this
    // lock, so it never works with the counters of the last export.
    KXWMutexGuard guard(&job->lock);
    const int rc =
        SubmitRequest(KXLOCALALBUM_REQUEST_EXPORT, data, records, nullptr, true, true, false);
    if (rc < 0 || id == nullptr) {
        return rc;
    }
    *id = rc;
    job->converting = 0;
    resetCounts(job, rc, transcode);
    job->pictureCount = pictures;
    // Pairs that name no item fall into this number: of 5 pairs with 3 pictures, 1 video and 1 bad
    // pair, it is 2. It can therefore be higher than the number of videos ever finished.
    job->videoCount = count - pictures;
    return pictures;
}

int KXLocalAlbum::CancelExport(int32_t requestId) {
    if (FindRequest(requestId) < 0) {
        return -1;
    }
    // Only the flag is set here, and the work stops where HandleExport or the file copy next looks
    // at it. The lock keeps the flag from changing in the middle of EndConversion, which decides
    // by it whether to count the output or remove it, and from being wiped by the reset of a
    // starting export.
    KXWMutexGuard guard(&m_exportJob.lock);
    if (m_exportJob.requestId.load() == requestId && m_exportJob.ended.load() != 0) {
        return -1;
    }
    m_exportJob.cancelled = 1;
    return 0;
}

// Runs once per pass, and the progress between passes lives in the job: the counters say whether
// pictures are left, and currentVideoIndex says where the videos go on. It gives 1 when the export
// is finished, 0 when it is put back to wait for a running conversion, -2 for a cancel and -3 for
// a full volume.
int KXLocalAlbum::HandleExport(KXAlbumRequest* entry) {
    KXLocalAlbumJob* job = &m_exportJob;
    { KXWMutexGuard barrier(&job->lock); }
    if (entry->data == nullptr || entry->size < 2) {
        return -1;
    }
    const int32_t n = recordInt(entry->data, 1);
    // The sum is made in 64 bits, since 2 * n + 2 can exceed 32 bits: a count of 1,500,000,000
    // would need 3,000,000,002 records. Without this check the reads below could run past the
    // payload.
    if (n < 0 || 2 * static_cast<int64_t>(n) + 2 > entry->size) {
        return -1;
    }
    // Pair k has its section in record 2 + k and its item in record 2 + n + k: for n = 3 and k = 1
    // these are records 3 and 6. The result is null when the pair names no item.
    const auto recordOf = [&](int32_t k) {
        return LocalInfo(static_cast<uint32_t>(recordInt(entry->data, 2 + k)),
                         static_cast<uint32_t>(recordInt(entry->data, 2 + n + k)));
    };
    char target[KXLOCALALBUM_PATH_SIZE] = {};
    int rc = 0;
    // Failed pictures are counted as done too, so once the first pass has gone through the
    // pictures, later passes skip this block.
    if (job->picturesDone < job->pictureCount) {
        for (int32_t k = 0; k < n; ++k) {
            if (job->cancelled.load() != 0) {
                return -2;
            }
            const KXLocalAlbumItemInfo* record = recordOf(k);
            if (record == nullptr || record->type != KXALBUM_ITEM_PICTURE) {
                continue;
            }
            target[0] = '\0';
            if (!enoughRoom(job, record->size)) {
                rc = -3;
            } else if (MakeExportPath(record->name, target, job) != 0) {
                rc = -1;
            } else if (record->subtype == KXLOCALALBUM_SUBTYPE_SPECIAL) {
                rc = ExportSpecialItem(record, target);
            } else {
                rc = CopyFileWithProgress(record->path, target, record->size, job);
            }
            if (rc < 0) {
                ++job->failed;
            }
            const int32_t done = ++job->picturesDone;
            ++job->processed;
            // A cancel or a full volume ends the whole export, so the code is returned without a
            // message for this file. A plain -1 concerns only this picture: it is reported and the
            // next one follows.
            if (rc == -2 || rc == -3) {
                return rc;
            }
            PostJobMessage(job, rc, done, KXALBUM_ITEM_PICTURE, target,
                           static_cast<int32_t>(std::strlen(target)));
            if (job->cancelled.load() != 0) {
                return -2;
            }
        }
    }
    if (job->cancelled.load() != 0) {
        // The converting flag stays set here on purpose: EndConversion ignores an end that finds
        // it at 0, and would then leave the partial output in the export folder.
        if (job->converting.load() != 0) {
            job->player->StopOutput(0, -1);
        }
        return -2;
    }
    if (job->converting.load() != 0) {
        SetRequestState(entry, KXALBUM_REQUEST_QUEUED);
        return 0;
    }
    bool started = false;
    // Goes on behind the last video taken up. The index is stored before the file is worked on, so
    // a video that fails is not tried again by the next pass.
    for (int32_t k = job->currentVideoIndex + 1; k < n; ++k) {
        const KXLocalAlbumItemInfo* record = recordOf(k);
        if (record == nullptr || record->type != KXALBUM_ITEM_VIDEO) {
            continue;
        }
        if (job->cancelled.load() != 0) {
            StopPlayerThread(job);
            return -2;
        }
        target[0] = '\0';
        if (!enoughRoom(job, record->size)) {
            rc = -3;
        } else {
            job->currentVideoIndex = k;
            if (record->subtype == KXLOCALALBUM_SUBTYPE_MP4 && job->transcode.load() == 0) {
                rc = MakeExportPath(record->name, target, job) != 0
                         ? -1
                         : CopyFileWithProgress(record->path, target, record->size, job);
            } else if (MakeExportPath(record->name, target, job) == 0) {
                // Set before the player starts, because the end may be announced from the media
                // thread at once. If it found 0, EndConversion would count nothing, and the flag
                // set afterwards would keep the request waiting.
                job->converting = 1;
                job->currentSize = record->size;
                PrepareConversion(job);
                StartConversion(job->player.get(), record, target);
                // The file is not counted here; EndConversion does that when the output ends, and
                // the next pass takes the following video.
                started = true;
                break;
            } else {
                rc = -1;
            }
        }
        if (rc < 0) {
            ++job->failed;
        }
        const int32_t done = ++job->videosDone;
        ++job->processed;
        if (rc == -2) {
            return -2;
        }
        if (rc == -3) {
            StopPlayerThread(job);
            return -3;
        }
        PostJobMessage(job, rc, done, KXALBUM_ITEM_VIDEO, target,
                       static_cast<int32_t>(std::strlen(target)));
        if (job->cancelled.load() != 0) {
            return -2;
        }
    }
    // The request waits only while a conversion runs: pairs that name no item are never
    // counted, so waiting for every pair to be counted would wait for ever.
    if (started) {
        SetRequestState(entry, KXALBUM_REQUEST_QUEUED);
        return rc;
    }
    StopPlayerThread(job);
    return 1;
}

// ---------------------------------------------------------------------------------------------
// The copy job

int KXLocalAlbum::RequestCopyFiles(int32_t* id, const char* const* paths, int count,
                                   int transcode) {
    // Null entries among the paths are skipped, and a count of 0 adds nothing but still submits or
    // extends the request.
    if (count < 0 || (count > 0 && paths == nullptr)) {
        return -1;
    }
    KXLocalAlbumJob* job = &m_copyJob;
    // Held to the end of the method. HandleCopyFiles takes this lock before its first look at the
    // list, so it starts only with the full list and the counters set below.
    KXWMutexGuard guard(&job->listLock);
    const bool running = job->fileList.count > 0;
    for (int k = 0; k < count; ++k) {
        if (paths[k] != nullptr) {
            auto* copy = new (std::nothrow) std::string(paths[k]);
            // The list keeps the pointer when Add gives 0; a string it did not take must be freed
            // here.
            if (copy != nullptr && job->fileList.Add(copy) != 0) {
                delete copy;
            }
        }
    }
    void* data = std::calloc(2, KXALBUM_RECORD_SIZE);
    if (data == nullptr) {
        return -1;
    }
    static_cast<uint8_t*>(data)[0] = 1;
    setRecordInt(data, 1, job->fileList.count);
    int rc = -1;
    bool extended = false;
    if (running) {
        // The running request takes the longer list over.
        LockTable();
        for (int i = 0; i < KXALBUM_REQUEST_COUNT; ++i) {
            KXAlbumRequest* entry = GetRequest(i);
            if (entry->state != KXALBUM_REQUEST_FREE && entry->id == job->requestId.load()) {
                // The old payload is released with free, so a payload must come from malloc or
                // calloc, as in both request methods.
                std::free(entry->data);
                entry->data = data;
                entry->size = 2;
                rc = entry->id;
                extended = true;
                break;
            }
        }
        UnlockTable();
    }
    // Also reached when the list still held files but their request has left the table: a new
    // request then works the remaining files together with the added ones.
    if (!extended) {
        rc = SubmitRequest(KXLOCALALBUM_REQUEST_COPY, data, 2, nullptr, true, true, false);
    }
    if (rc < 0 || id == nullptr) {
        return rc;
    }
    *id = rc;
    // When a running request is extended, its counters start again from 0, matching the totals
    // below, which are made from what is still listed. The converting flag is not touched, so a
    // conversion under way is still counted when it ends. The new transcode flag applies to every
    // file not yet started.
    resetCounts(job, rc, transcode);
    int32_t pictures = 0;
    for (int32_t k = 0; k < job->fileList.count; ++k) {
        // A record of its own for every entry: one that is no media file stays unfilled.
        KXLocalAlbumItemInfo* scratch = NewItemInfo();
        if (scratch == nullptr) {
            break;
        }
        if (FillInfoFromPath(job->fileList.items[k]->c_str(), scratch) == 0 &&
            scratch->type == KXALBUM_ITEM_PICTURE) {
            ++pictures;
        }
        delete scratch;
    }
    job->pictureCount = pictures;
    // Everything that is not a picture is counted here, also files of other kinds: two ".jpg", one
    // ".ts" and one ".txt" give 2 pictures and 2 videos.
    job->videoCount = job->fileList.count - pictures;
    return pictures;
}

void KXLocalAlbum::StopCopyOf(const char* path) {
    KXLocalAlbumJob* job = &m_copyJob;
    std::string current;
    {
        KXWMutexGuard list(&job->listLock);
        current = job->currentFile;
    }
    // The path is compared as exact text and must not be null while a file is being converted.
    if (current.empty() || current != path) {
        return;
    }
    {
        // Taken over from the end-of-output event, which then counts nothing.
        KXWMutexGuard guard(&job->lock);
        if (job->converting.load() == 0) {
            return;
        }
        // Cleared before the outputs are stopped, so the end event this may cause finds 0 and does
        // not count the file a second time. The lock is released before StopAllOutputs, since that
        // event needs it in EndConversion.
        job->converting = 0;
    }
    RemoveFromCopyList(current.c_str());
    job->player->StopAllOutputs();
    if (++job->processed == job->videoCount) {
        job->cancelled = 1;
    }
    KXWMutexGuard list(&job->listLock);
    job->currentFile.clear();
}

int KXLocalAlbum::HandleCopyFiles(KXAlbumRequest* entry) {
    KXLocalAlbumJob* job = &m_copyJob;
    // RequestCopyFiles resets the counters under the list lock after the request is in the
    // table: wait for it.
    { KXWMutexGuard barrier(&job->listLock); }
    std::vector<std::string> listed;
    // Works on a copy of the texts, because entries are removed from the list while the copy is
    // walked, and callers may add more in the meantime.
    const auto readList = [&]() {
        KXWMutexGuard guard(&job->listLock);
        listed.clear();
        for (int32_t k = 0; k < job->fileList.count; ++k) {
            listed.push_back(*job->fileList.items[k]);
        }
    };
    // The next entry of a kind (1 pictures, 2 videos) with its filled record; entries that
    // are gone or are no media files are finished on the way. Null when there is none.
    const auto nextOfKind = [&](int32_t kind, std::string* text) -> KXLocalAlbumItemInfo* {
        // Read afresh for every file, so paths added during the job are found too. The caller owns
        // the returned record and must delete it. Entries of the other kind stay in the list for
        // their own loop.
        readList();
        for (const std::string& path : listed) {
            KXLocalAlbumItemInfo* record = NewItemInfo();
            if (record == nullptr) {
                return nullptr;
            }
            const char* slash = std::strrchr(path.c_str(), '/');
            if (KXWPathExists(path.c_str()) == 0 || FillInfoFromPath(path.c_str(), record) != 0) {
                RemoveFromCopyList(path.c_str());
                delete record;
                continue;
            }
            if (slash == nullptr || !AcceptFile(slash + 1, KXLOCALALBUM_FILTER_ALL)) {
                // Counted among the other files when the request was made: finished, failed.
                RemoveFromCopyList(path.c_str());
                ++job->failed;
                const int32_t done = ++job->videosDone;
                ++job->processed;
                PostJobMessage(job, -1, done, KXALBUM_ITEM_VIDEO, nullptr, 0);
                delete record;
                continue;
            }
            if (record->type == kind) {
                *text = path;
                return record;
            }
            delete record;
        }
        return nullptr;
    };
    char target[KXLOCALALBUM_PATH_SIZE] = {};
    int rc = 0;
    // Every listed picture is copied, also one that was not there yet when the pictures were
    // counted: the job ends only with an empty list.
    // A file taken from the list is counted, taken off it and reported; 0 goes on with the
    // next, else the job's end (-3 a full medium, -2 a cancel).
    const auto endCopiedFile = [&](int rc, std::atomic<int32_t>* counter, int32_t kind,
                                   const std::string& text) -> int {
        // A file that fails with -1 still leaves the list and counts as done. With -3 it stays
        // listed and no message is sent for it. A cancelled copy is taken off the list and
        // reported before the job ends with -2.
        if (rc < 0) {
            ++job->failed;
        }
        const int32_t done = ++*counter;
        ++job->processed;
        if (rc == -3) {
            StopPlayerThread(job);
            return -3;
        }
        RemoveFromCopyList(text.c_str());
        PostJobMessage(job, rc, done, kind, target, static_cast<int32_t>(std::strlen(target)));
        return rc == -2 ? -2 : 0;
    };
    // The loop ends because each picture it handles leaves the list or ends the job; an entry left
    // behind would be found again at the next turn.
    for (;;) {
        std::string text;
        KXLocalAlbumItemInfo* record = nextOfKind(KXALBUM_ITEM_PICTURE, &text);
        if (record == nullptr) {
            break;
        }
        target[0] = '\0';
        if (!enoughRoom(job, record->size)) {
            rc = -3;
        } else if (MakeExportPath(record->name, target, job) != 0) {
            rc = -1;
        } else {
            rc = CopyFileWithProgress(record->path, target, record->size, job);
        }
        delete record;
        if (const int end = endCopiedFile(rc, &job->picturesDone, KXALBUM_ITEM_PICTURE, text)) {
            return end;
        }
    }
    if (job->cancelled.load() != 0) {
        if (job->converting.load() != 0) {
            job->player->StopOutput(0, -1);
        }
        return -2;
    }
    if (job->converting.load() != 0) {
        SetRequestState(entry, KXALBUM_REQUEST_QUEUED);
        return 0;
    }
    for (;;) {
        std::string text;
        KXLocalAlbumItemInfo* record = nextOfKind(KXALBUM_ITEM_VIDEO, &text);
        if (record == nullptr) {
            break;
        }
        target[0] = '\0';
        if (!enoughRoom(job, record->size)) {
            rc = -3;
        } else if (record->subtype == KXLOCALALBUM_SUBTYPE_MP4 && job->transcode.load() == 0) {
            rc = MakeExportPath(record->name, target, job) != 0
                     ? -1
                     : CopyFileWithProgress(record->path, target, record->size, job);
        } else if (MakeExportPath(record->name, target, job) == 0) {
            {
                // Names the file before the converting flag is set, so that StopCopyOf and
                // EndConversion can tell which entry belongs to the conversion. The text stays in
                // the list until one of them removes it.
                KXWMutexGuard list(&job->listLock);
                job->currentFile = text;
            }
            // As in the export, the flag must be up before the player starts, or an early end
            // would be ignored.
            job->converting = 1;
            job->currentSize = record->size;
            PrepareConversion(job);
            StartConversion(job->player.get(), record, target);
            delete record;
            SetRequestState(entry, KXALBUM_REQUEST_QUEUED);
            return rc;
        } else {
            rc = -1;
        }
        delete record;
        if (const int end = endCopiedFile(rc, &job->videosDone, KXALBUM_ITEM_VIDEO, text)) {
            return end;
        }
    }
    // The video loop passes over pictures, so a picture added while videos were copied is still
    // listed here. The request is queued again and the next pass copies it.
    if (GetCopyListCount() > 0) {
        SetRequestState(entry, KXALBUM_REQUEST_QUEUED);
        return rc;
    }
    StopPlayerThread(job);
    return 1;
}
