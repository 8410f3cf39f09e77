// Recording search on the management server: the days of a year that hold recordings of a set
// of devices, and the recordings of one day for one device or for several, page by page.

#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include "comm/server/kxwcommhlzorva.h"
#include "comm/engine/kxwcommunication.h"
#include "comm/server/kxwzorvareplyreader.h"
#include "util/base/kxwtimeutil.h"

namespace {

using zorvareply::appendKey;
using zorvareply::kResultList;

// Builds three recording-search requests and turns their replies into heap-allocated results. A
// search stores its parameters under a fresh commId and its method name, then hands submit a
// descriptor that names the parameter keys; the matching On handler reads the reply with the
// commId it is given and the same method name. Result codes are ORed throughout, so one negative
// code makes the total negative, while reply parsing still goes on to the remaining records.
// Stores have to come before submit, and keys, descriptor and method name must change together.
constexpr const char* kIdGroup = "id";
constexpr const char* kVideos = "videos";
// "%04d%02d%02d" and its terminator.
constexpr size_t kDayTextSize = 16;

// The "id" group of a search: every video device id, and the storage ids that are not empty.
// Sets `*anyStorage` when one was stored. The OR of the stores.
int storeSearchIds(KXWCOMMUNICATION* comm, int commId, const char* method,
                   const KXArrayList<KXWZorvaPlaybackID_s>* ids, bool* anyStorage) {
    int rc = 0;
    *anyStorage = false;
    // The loop ends at the first negative store, since ORing keeps the sign bit. Index i serves
    // both keys, so a device without a storage id leaves a gap and later storage ids stay beside
    // their own device: with storage ids "" and "S2", only index 1 gets one.
    for (int i = 0; i < ids->Count() && rc >= 0; ++i) {
        // Entries must be non-null, because each one is dereferenced at once.
        const KXWZorvaPlaybackID_s* id = ids->Get(i);
        rc |= comm->SetStringValueAt(commId, id->videoDevId, i, "videoDevId", kIdGroup, method);
        if (id->storageDevId[0] != '\0') {
            rc |= comm->SetStringValueAt(commId, id->storageDevId, i, "storageDevId", kIdGroup,
                                         method);
            *anyStorage = true;
        }
    }
    return rc;
}

// "searchDay", "startIdx" and "endIdx" of the day searches.
int storeDayPage(KXWCOMMUNICATION* comm, int commId, const char* method, int64_t day, int startIdx,
                 int endIdx) {
    char dayText[kDayTextSize];
    // The day is formatted before anything is stored, so a day without a calendar date adds none
    // of the three keys, and the negative result keeps the caller from submitting.
    if (KXWZorvaSearchDayText(dayText, sizeof(dayText), day) != 0) {
        return -1;
    }
    int rc = comm->SetStringValue(commId, dayText, "searchDay", method);
    rc |= comm->SetIntValue(commId, startIdx, "startIdx", method);
    rc |= comm->SetIntValue(commId, endIdx, "endIdx", method);
    return rc;
}

}  // namespace

// Writes a day as eight digits, year first: tm_year 124, tm_mon 0 and tm_mday 5 give 20240105.
// Returns 0 on success and -1 on failure; when the buffer is usable, a failure leaves it holding
// an empty string.
int KXWZorvaSearchDayText(char* out, size_t size, int64_t day) {
    if (out == nullptr || size == 0) {
        return -1;
    }
    out[0] = '\0';
    const struct tm* calendar = KXWGmTime8(&day);
    if (calendar == nullptr) {
        return -1;
    }
    const int length = std::snprintf(out, size, "%04d%02d%02d", calendar->tm_year + 1900,
                                     calendar->tm_mon + 1, calendar->tm_mday);
    // snprintf returns the length it wanted without the terminator, so a result equal to size
    // already means a cut text: 8 digits into 8 bytes returns 8. A cut date could pass for another
    // one, so it is erased.
    if (length < 0 || static_cast<size_t>(length) >= size) {
        out[0] = '\0';
        return -1;
    }
    return 0;
}

// ---- days of a year ----

int KXWCOMMHLZORVA::SearchYear(const KXArrayList<KXWZorvaPlaybackID_s>* ids, int year,
                               int /*sourceType*/, KXWMsgQueue* receiver) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr || ids == nullptr) {
        return -1;
    }
    const char* m = "searchYear";
    const int commId = KXWCOMMUNICATION::GenCommID();
    std::string descriptor;
    int rc = 0;
    // An empty id list is accepted here: no id group is stored or described, and the request
    // carries the year alone.
    if (ids->Count() > 0) {
        bool anyStorage = false;
        rc |= storeSearchIds(comm, commId, m, ids, &anyStorage);
        // The descriptor has to match what was stored, so storageDevId is named only when at least
        // one device had one.
        descriptor = anyStorage ? "id ( videoDevId storageDevId ) " : "id ( videoDevId ) ";
    }
    // The year travels as text. A 32-bit int needs at most 11 characters with its sign, plus the
    // terminator, so 16 bytes are enough.
    char yearText[16];
    std::snprintf(yearText, sizeof(yearText), "%d", year);
    rc |= comm->SetStringValue(commId, yearText, "year", m);
    descriptor.append("year");
    if (rc < 0) {
        return rc;
    }
    return submit("SearchYear", descriptor.c_str(), receiver, commId);
}

// Appends one result per reply entry that carries videoDevId, without clearing the list first.
// Reading goes on after a failed field, so a non-zero return can come with a partly filled list.
int KXWCOMMHLZORVA::OnSearchYear(int commId, KXArrayList<ZorvaSearchYearResult>* results) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr || results == nullptr) {
        return -1;
    }
    ZorvaReplyReader r(comm, commId, "searchYear");
    const int count = r.count("videoDevId", kResultList);
    int rc = 0;
    for (int i = 0; i < count; ++i) {
        auto* device = new ZorvaSearchYearResult();
        rc |= r.text(device->videoDevId, "videoDevId", kResultList, i);
        // Each device gets exactly the days of its own "dates" array, at most a year's.
        const int days = KXWZorvaClampCount(r.countAt(i, "dates", kResultList),
                                            KXWZORVA_MAX_YEAR_DAYS, "device has too many days\n");
        for (int j = 0; j < days; ++j) {
            auto* date = new ZorvaSearchYearDateResult_s();
            rc |= r.text(date->date, "dates", kResultList, i, j);
            // A non-zero Add means the date was not taken, so it is freed here; after a zero it is
            // left to the device.
            if (device->Add(date) != 0) {
                delete date;
                rc |= -1;
            }
        }
        if (results->Add(device) != 0) {
            delete device;
            rc |= -1;
        }
    }
    return rc;
}

// ---- recordings of one day, one device ----

int KXWCOMMHLZORVA::SearchVideo(const char (*ids)[64], int64_t day, int /*sourceType*/,
                                int startIdx, int endIdx, KXWMsgQueue* receiver) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr || ids == nullptr) {
        return -1;
    }
    const char* m = "searchVideo";
    // The pair may come from anywhere: never read past either 64-byte text.
    char videoDevId[64];
    char storageDevId[64];
    // At most 63 characters are taken from each id. The temporary string supplies the terminator
    // that the copy needs when all 64 bytes of the source are in use.
    KXWZorvaCopyText(videoDevId, std::string(ids[0], strnlen(ids[0], 63)).c_str());
    KXWZorvaCopyText(storageDevId, std::string(ids[1], strnlen(ids[1], 63)).c_str());
    const int commId = KXWCOMMUNICATION::GenCommID();
    std::string descriptor = "videoDevId ";
    int rc = comm->SetStringValue(commId, videoDevId, "videoDevId", m);
    // An empty storage id is left out of both the store and the descriptor, which then reads
    // "videoDevId searchDay startIdx endIdx".
    if (storageDevId[0] != '\0') {
        rc |= comm->SetStringValue(commId, storageDevId, "storageDevId", m);
        appendKey(&descriptor, "storageDevId");
    }
    rc |= storeDayPage(comm, commId, m, day, startIdx, endIdx);
    descriptor.append("searchDay startIdx endIdx");
    if (rc < 0) {
        return rc;
    }
    return submit("SearchVideo", descriptor.c_str(), receiver, commId);
}

int KXWCOMMHLZORVA::OnSearchVideo(int commId, KXArrayList<ZorvaSearchVideoResult>* results,
                                  int32_t* userId) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr || results == nullptr) {
        return -1;
    }
    ZorvaReplyReader r(comm, commId, "searchVideo");
    const int count = r.count("startTime", kVideos);
    int rc = 0;
    for (int i = 0; i < count; ++i) {
        auto* video = new ZorvaSearchVideoResult();
        rc |= r.i64(&video->startTime, "startTime", kVideos, i);
        rc |= r.i64(&video->endTime, "endTime", kVideos, i);
        rc |= r.i32(&video->size, "size", kVideos, i);
        rc |= r.i32(&video->sourceType, "sourceType", kVideos, i);
        rc |= r.text(video->sourceName, "sourceName", kVideos, i);
        rc |= r.text(video->sourceId, "sourceId", kVideos, i);
        // The clamp bounds j below KXWZORVA_MAX_VIDEO_TYPES, which the indexing of videoTypes
        // relies on.
        const int types =
            KXWZorvaClampCount(r.countAt(i, "videoType", kVideos), KXWZORVA_MAX_VIDEO_TYPES,
                               "recording has too many video types\n");
        for (int j = 0; j < types; ++j) {
            // Declared inside the loop so that each element starts from 0 and cannot carry over
            // the previous element's value.
            int64_t type = 0;
            rc |= r.i64At(&type, "videoType", kVideos, i, j);
            video->videoTypes[j] = static_cast<int32_t>(type);
        }
        if (results->Add(video) != 0) {
            delete video;
            rc |= -1;
        }
    }
    // The user id is optional: with a null pointer it is neither read nor counted in rc.
    if (userId != nullptr) {
        rc |= r.i32(userId, "userId");
    }
    return rc;
}

// ---- recordings of one day, several devices ----

int KXWCOMMHLZORVA::SearchVideoV3(const KXArrayList<KXWZorvaPlaybackID_s>* ids, int64_t day,
                                  int /*sourceType*/, int startIdx, int endIdx,
                                  KXWMsgQueue* receiver) {
    KXWCOMMUNICATION* comm = GetComm();
    // Unlike SearchYear, an empty list is refused, since the descriptor below always names the id
    // group.
    if (comm == nullptr || ids == nullptr || ids->Count() <= 0) {
        return -1;
    }
    const char* m = "v3/searchVideo";
    const int commId = KXWCOMMUNICATION::GenCommID();
    bool anyStorage = false;
    int rc = storeSearchIds(comm, commId, m, ids, &anyStorage);
    rc |= storeDayPage(comm, commId, m, day, startIdx, endIdx);
    if (rc < 0) {
        return rc;
    }
    return submit("SearchVideoV3", "id ( videoDevId storageDevId ) searchDay startIdx endIdx",
                  receiver, commId);
}

// Here an entry of "videos" is a device, not a recording: its startTime, endTime, size and
// videoType are parallel arrays, and index j across them makes up one recording.
int KXWCOMMHLZORVA::OnSearchVideoV3(int commId,
                                    KXArrayList<ZorvaSearchMultiDevVideoResult>* results,
                                    int32_t* total) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr || results == nullptr) {
        return -1;
    }
    ZorvaReplyReader r(comm, commId, "v3/searchVideo");
    const int count = r.count("videoDevId", kVideos);
    int rc = 0;
    for (int i = 0; i < count; ++i) {
        auto* device = new ZorvaSearchMultiDevVideoResult();
        rc |= r.text(device->videoDevId, "videoDevId", kVideos, i);
        rc |= r.text(device->storageDevId, "storageDevId", kVideos, i);
        rc |= r.i32(&device->errorCode, "errorCode", kVideos, i);
        // A device entry holds 500 recordings; a longer day is cut, with one log line. The
        // count is the length of the "startTime" array up to its last stored element, so a
        // recording whose start could not be read keeps its place and hides none after it.
        const int videos =
            KXWZorvaClampCount(r.countAt(i, "startTime", kVideos), KXWZORVA_MAX_DAY_VIDEOS,
                               "device has too many recordings in one day\n");
        for (int j = 0; j < videos; ++j) {
            ZorvaSearchVideoResult& video = device->videos[j];
            // Set back to 0 before each read because number() leaves its output alone on failure;
            // otherwise an unreadable endTime would take over the startTime just read.
            int64_t value = 0;
            rc |= r.number(&value, "startTime", kVideos, i, j);
            video.startTime = value;
            value = 0;
            rc |= r.number(&value, "endTime", kVideos, i, j);
            video.endTime = value;
            rc |= r.i32At(&video.size, "size", kVideos, i, j);
            value = 0;
            rc |= r.number(&value, "videoType", kVideos, i, j);
            video.videoType = static_cast<int32_t>(value);
        }
        // Only the slots below this count were filled from the reply; for 620 recordings it is
        // 500.
        device->count = videos;
        if (results->Add(device) != 0) {
            delete device;
            rc |= -1;
        }
    }
    if (total != nullptr) {
        rc |= r.i32(total, "total");
    }
    return rc;
}
