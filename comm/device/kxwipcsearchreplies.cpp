// Reply readers of device-side search: the days that hold recordings, recording events of a
// span, the media and event lists, the playback speeds and the face and people galleries.

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "comm/device/kxwcommhlipc.h"
#include "comm/device/kxwipcreplyreader.h"
#include "util/base/kxwstring.h"
#include "util/base/kxwtimeutil.h"

namespace {

// Time texts: decimal seconds or milliseconds, or "0x" hexadecimal.
constexpr int kTimeTextSize = 32;
constexpr int kDateTextSize = 256;

// A time text of a list element read whole into 64 bits; the field keeps its value when the
// element is missing or does not fit.
int readTimeElement(const IpcReplyReader& reader, const char* key, int i, int64_t* out) {
    // Zeroed so that the buffer is a valid empty string before the reader touches it.
    char text[kTimeTextSize] = {};
    const int r = reader.readElementText(key, i, text, kTimeTextSize);
    if (r == 0) {
        *out = KXWAtoi64(text);
    }
    return r;
}

// Step 1 of the face-media readers: the videos, at most `capacity` of them.
int readFaceMedia(KXWCOMMUNICATION* comm, int commId, int32_t* rest, KXWFaceMediaInfo_s* media,
                  int capacity, int32_t* kept) {
    const IpcReplyReader list{comm, commId, "face_media", -1, "face_gallery"};
    // A negative capacity is passed on as 0, so it asks for no videos instead of turning into a
    // bad bound.
    const int n =
        ipcreply::clampCount(list.count("start_time"), capacity < 0 ? 0 : capacity, "face_media");
    // The remaining count sits beside the media list, not inside it, hence the second reader
    // without a section. Its result is dropped: a reply lacking rest_num does not fail the call,
    // so the caller should preset the value.
    IpcReplyReader{comm, commId, nullptr, -1, "face_gallery"}.readInt("rest_num", rest);
    // Results are ORed, so one bad field does not stop the rest from being read. Non-zero means at
    // least one read failed, not which one.
    int r = 0;
    for (int i = 0; i < n; ++i) {
        r |= readTimeElement(list, "start_time", i, &media[i].start_time);
        r |= readTimeElement(list, "end_time", i, &media[i].end_time);
        r |= list.readElementText("thumbnail_path", i, media[i].thumbnail_path,
                                  sizeof media[i].thumbnail_path);
    }
    // Counts the entries walked, including those where a field failed to read.
    if (kept != nullptr) {
        *kept = n;
    }
    return r;
}

}  // namespace

int KXWCOMMHLIPC::OnGetSearchResultDate(int commId, int32_t element, int64_t* time,
                                        const void* companion) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr || time == nullptr || companion == nullptr) {
        return -1;
    }
    char text[kDateTextSize] = {};
    // The result can be ignored because a missing date leaves the text empty; sscanf then does not
    // return 3 and the time is untouched.
    IpcReplyReader{comm, commId, "search_results", -1}.readElementText("date", element, text,
                                                                       kDateTextSize);
    int year = 0;
    int month = 0;
    int day = 0;
    // A text that is no calendar day leaves the time as it was: the C library would carry
    // month 13 or day 32 into another day.
    if (std::sscanf(text, "%04d%02d%02d", &year, &month, &day) == 3 && day >= 1 &&
        day <= KXWDaysInMonth(year, month)) {
        // Noon stands for the whole day: "20240315" becomes 12:00:00 on 15 March 2024, and a shift
        // of less than 12 hours either way keeps that date. A result of -1 is taken as failure and
        // not stored.
        const int64_t t = KXWMakeTime(year, month, day, 12, 0, 0);
        if (t != -1) {
            *time = t;
        }
    }
    // 0 is returned even when no date was stored, so a caller that must tell the difference
    // presets the time.
    return 0;
}

int KXWCOMMHLIPC::OnGetEventListItem(int commId, int32_t element, int32_t* start, int32_t* end,
                                     int32_t* type, int32_t* channel) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr || start == nullptr || end == nullptr || type == nullptr ||
        channel == nullptr) {
        return -1;
    }
    // The four reads share one index, so together they describe one event. Their results are
    // dropped and the call still returns 0; preset the outs to notice a missing field.
    const IpcReplyReader list{comm, commId, "event_list", -1};
    list.readElementInt("start_time", element, start);
    list.readElementInt("end_time", element, end);
    list.readElementInt("event_type", element, type);
    list.readElementInt("channel", element, channel);
    return 0;
}

int KXWCOMMHLIPC::OnGetDeviceEvent(int commId, int32_t element, KXWDeviceEvent_s* event) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr || event == nullptr) {
        return -1;
    }
    // This reader is bound to the element itself, so the fields are read by plain key, unlike the
    // event list above, where the index goes with each key. Fields that were read stay filled even
    // if another one fails and the result is non-zero.
    const IpcReplyReader e{comm, commId, "events", element};
    int r = e.readText("event_id", event->event_id);
    r |= e.readInt("event_time", &event->event_time);
    r |= e.readInt("event_type", &event->event_type);
    r |= e.readInt("if_read", &event->if_read);
    return r;
}

int KXWCOMMHLIPC::OnGetDeviceEventCount(int commId, int32_t* count) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr || count == nullptr) {
        return -1;
    }
    // No section name: the key is looked up at the top of the reply. A failed read reaches the
    // caller here.
    return IpcReplyReader{comm, commId, nullptr, -1}.readInt("event_cnt", count);
}

int KXWCOMMHLIPC::OnGetMediaFile(int commId, int32_t element, KXWMediaFileInfo_s* file) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr || file == nullptr) {
        return -1;
    }
    // The file's fields lie under separate top-level keys, and the same element index picks the
    // matching entry from each. Both times arrive as text and go through readTimeElement to keep
    // 64 bits.
    const IpcReplyReader top{comm, commId, nullptr, -1};
    top.readElementText("file_id", element, file->file_id, sizeof file->file_id);
    readTimeElement(top, "start_time", element, &file->start_time);
    readTimeElement(top, "end_time", element, &file->end_time);
    top.readElementInt("size", element, &file->size);
    top.readElementInt("channel", element, &file->channel);
    top.readElementInt("event_type", element, &file->event_type);
    top.readElementInt("media_type", element, &file->media_type);
    top.readElementInt("index", element, &file->index);
    // Missing fields do not show in the result, so the struct should be initialised before the
    // call.
    return 0;
}

int KXWCOMMHLIPC::OnGetMediaRestNum(int commId, int32_t* rest) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr || rest == nullptr) {
        return -1;
    }
    return IpcReplyReader{comm, commId, nullptr, -1}.readInt("rest_num", rest);
}

int KXWCOMMHLIPC::OnGetMediaTotalNum(int commId, int32_t* total) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr || total == nullptr) {
        return -1;
    }
    return IpcReplyReader{comm, commId, nullptr, -1}.readInt("total_num", total);
}

int KXWCOMMHLIPC::OnGetPlaybackScaleCapability(int commId, KXWScaleCapability_s* out,
                                               int32_t* count) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr || out == nullptr || count == nullptr) {
        return -1;
    }
    const IpcReplyReader list{comm, commId, "scale_capability", -1, "playback"};
    // The bound is a constant, not a parameter: the caller's array must have room for
    // KXW_SCALE_CAPABILITY_COUNT entries. The count is stored before the entries are read and
    // stands even if one of them fails.
    const int n =
        ipcreply::clampCount(list.count("value"), KXW_SCALE_CAPABILITY_COUNT, "scale_capability");
    *count = n;
    int r = 0;
    for (int i = 0; i < n; ++i) {
        const IpcReplyReader item = list.at(i);
        r |= item.readText("value", out[i].value);
        r |= item.readInt("change_pts", &out[i].change_pts);
    }
    return r;
}

int KXWCOMMHLIPC::OnGetFaceMediaTimes(int32_t* rest, KXWFaceMediaInfo_s* media, int mediaCapacity,
                                      int32_t* mediaCount, int commId) {
    KXWCOMMUNICATION* comm = GetComm();
    // The media count may be null, as readFaceMedia checks it before writing; the other two outs
    // are required.
    if (comm == nullptr || rest == nullptr || media == nullptr) {
        return -1;
    }
    return readFaceMedia(comm, commId, rest, media, mediaCapacity, mediaCount);
}

int KXWCOMMHLIPC::OnGetFaceMediaList(int32_t* familyCount, int32_t* strangerCount, int32_t* rest,
                                     KXWFaceMediaInfo_s* media, int mediaCapacity,
                                     int32_t* mediaCount, KXWFaceInfo_s* family, int familyCapacity,
                                     KXWFaceInfo_s* strangers, int strangerCapacity, int commId) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr || familyCount == nullptr || strangerCount == nullptr || rest == nullptr ||
        media == nullptr || family == nullptr || strangers == nullptr) {
        return -1;
    }
    // Only this first step decides the returned value. Trouble in the face list below shows up as
    // missing faces, not as an error.
    const int r = readFaceMedia(comm, commId, rest, media, mediaCapacity, mediaCount);
    const IpcReplyReader list{comm, commId, "face_media", -1, "face_gallery"};
    const int n = list.count("face_list");
    int families = 0;
    int others = 0;
    int familyListed = 0;
    int strangerListed = 0;
    for (int k = 0; k < n; ++k) {
        char text[256] = {};
        // An unreadable entry is skipped and counted in neither group.
        if (list.readElementText("face_list", k, text, sizeof text) != 0) {
            continue;
        }
        int id = 0;
        KXWFaceInfo_s* face = nullptr;
        // The form of the text picks the group: "family_face_7" is family id 7, "12" is stranger
        // id 12, and a text matching neither is ignored.
        if (std::sscanf(text, "family_face_%d", &id) == 1) {
            ++familyListed;
            // Listed counts every match, while the array index moves only when there is room. With
            // a capacity of 2 and three family entries, familyListed ends at 3 and families at 2.
            // A negative capacity stores nothing.
            face = families < familyCapacity ? &family[families++] : nullptr;
        } else if (std::sscanf(text, "%d", &id) == 1) {
            ++strangerListed;
            face = others < strangerCapacity ? &strangers[others++] : nullptr;
        }
        if (face != nullptr) {
            face->face_id = id;
            // The path is looked up by k, the position in the reply's list, not by the slot in the
            // family or stranger array. If it cannot be read, the face still counts, with its id
            // set.
            list.readElementText("face_path", k, face->path, sizeof face->path);
        }
    }
    // The returned values are not needed, since the loop has already bounded what was stored;
    // these calls pass on how many were listed against the room given.
    ipcreply::clampCount(familyListed, familyCapacity < 0 ? 0 : familyCapacity, "face_list family");
    ipcreply::clampCount(strangerListed, strangerCapacity < 0 ? 0 : strangerCapacity,
                         "face_list stranger");
    *familyCount = families;
    *strangerCount = others;
    return r;
}

int KXWCOMMHLIPC::OnGetPeopleDateList(char** dates, int dateCount, int dateSize, int32_t* total,
                                      int32_t* rest, int commId) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr || dates == nullptr || total == nullptr || rest == nullptr ||
        dateSize <= 0) {
        return -1;
    }
    const IpcReplyReader list{comm, commId, "date_list", -1, "people_gallery"};
    const int n =
        ipcreply::clampCount(list.count("date"), dateCount < 0 ? 0 : dateCount, "date_list");
    int r = 0;
    for (int i = 0; i < n; ++i) {
        // A null slot ends the call at once: earlier dates stay written, but total and rest have
        // not been read yet.
        if (dates[i] == nullptr) {
            return -1;
        }
        // All buffers share one size. Slots past n are not touched, so buffers preset to empty
        // show which were filled.
        r |= list.readElementText("date", i, dates[i], dateSize);
    }
    r |= list.readInt("total_num", total);
    r |= list.readInt("rest_num", rest);
    return r;
}

int KXWCOMMHLIPC::OnGetPeopleLatestDay(char* day, int daySize, int32_t* total, int commId) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr || day == nullptr || total == nullptr || daySize <= 0) {
        return -1;
    }
    const IpcReplyReader latest{comm, commId, "latest_day", -1, "people_gallery"};
    // The total is read first because it decides whether a day is expected at all; if it cannot be
    // read, the day is not tried.
    const int r = latest.readInt("total_num", total);
    if (r != 0) {
        return r;
    }
    // No recorded day is a success, not an error: with a total of 0 the day buffer keeps its old
    // content, so check the total before using it.
    if (*total <= 0) {
        return 0;
    }
    return latest.readText("day", day, daySize);
}

int KXWCOMMHLIPC::OnGetSearchVideoResult(int commId, int instance, int32_t* start, int32_t* end,
                                         int32_t* type) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr || start == nullptr || end == nullptr || type == nullptr) {
        return -1;
    }
    // A missing instance leaves the outs as they were: the search reports its results one by
    // one and the caller stops at the count it was given.
    const IpcReplyReader result{comm, commId, "search_video_results", instance};
    result.readInt("startTime", start);
    result.readInt("endTime", end);
    result.readInt("vedio_type", type);  // spelled so on the wire
    // 0 says only that the arguments were usable, not that this instance was found.
    return 0;
}
