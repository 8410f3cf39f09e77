// Cloud-storage alarm-clip indexes, event deletion, file authorisations and media lists of the
// hosted service.

#include <cstdio>
#include <string>

#include "comm/engine/kxwcommunication.h"
#include "comm/server/kxwcommhlzorvacloud.h"
#include "comm/server/kxwzorvareplyreader.h"

namespace {

// The longest 64-bit value, -9223372036854775808, has 20 characters; with the terminator that
// makes 21, so 24 bytes hold any timestamp uncut.
constexpr size_t kTimeTextSize = 24;

// Taking the array by reference keeps its size in the type. With a plain pointer, sizeof would
// give the size of the pointer and cut the text.
void timeText(char (&out)[kTimeTextSize], int64_t value) {
    // The cast is needed because int64_t is long on some platforms and long long on others, while
    // the format expects long long.
    std::snprintf(out, sizeof(out), "%lld", static_cast<long long>(value));
}

}  // namespace

// The device, the alarm time and the limit are always sent. For start, startTimestamp and
// maxOffset a negative value means "not given", while 0 is a real value and is sent. The reply is
// taken apart by OnGetAlarmIndexesByPage, OnGetAlarmIndexesList and OnGetAlarmIndexesNextIndex.
int KXWCOMMHLZORVACLOUD::GetAlarmIndexesByPage(const char* devId, int64_t alarmTime, int32_t start,
                                               int32_t startTimestamp, int32_t maxOffset,
                                               int32_t limit, KXWMsgQueue* receiver) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr) {
        return -1;
    }
    const char* m = "getAlarmIndexesByPage";
    const int commId = KXWCOMMUNICATION::GenCommID();
    char alarm[kTimeTextSize];
    // The alarm time travels as decimal text, unlike startTimestamp, which is sent as an integer.
    timeText(alarm, alarmTime);
    std::string descriptor = "devId alarmTimestamp limit";
    int rc = comm->SetStringValue(commId, devId, "devId", m);
    rc |= comm->SetStringValue(commId, alarm, "alarmTimestamp", m);
    rc |= comm->SetIntValue(commId, limit, "limit", m);
    // The value and its name in the descriptor are added together, so the text names exactly what
    // was stored. With start = 0 and the other two at -1 it reads "devId alarmTimestamp limit
    // start".
    if (start >= 0) {
        rc |= comm->SetIntValue(commId, start, "start", m);
        descriptor += " start";
    }
    if (startTimestamp >= 0) {
        rc |= comm->SetIntValue(commId, startTimestamp, "startTimestamp", m);
        descriptor += " startTimestamp";
    }
    if (maxOffset >= 0) {
        rc |= comm->SetIntValue(commId, maxOffset, "maxOffset", m);
        descriptor += " maxOffset";
    }
    if (rc < 0) {
        return rc;
    }
    return submitHosted("GetAlarmIndexesByPage", descriptor.c_str(), receiver, commId);
}

// Sends the part of the array that begins at first and is count long, so a caller can split a long
// list over several requests. The array must hold at least first + count elements; this cannot be
// checked here. A null array is accepted only with a count of 0.
int KXWCOMMHLZORVACLOUD::DeleteEvents(const char* devId, const int64_t* timestamps, int first,
                                      int count, KXWMsgQueue* receiver) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr || first < 0 || count < 0 || (timestamps == nullptr && count > 0)) {
        return -1;
    }
    const char* m = "deleteEvents";
    const int commId = KXWCOMMUNICATION::GenCommID();
    int rc = comm->SetStringValue(commId, devId, "devId", m);
    // Each request numbers its window from 0, so it carries exactly these timestamps in order.
    for (int i = 0; i < count && rc >= 0; ++i) {
        char text[kTimeTextSize];
        // With first = 100 and count = 50 this reads elements 100 to 149 and stores them at
        // positions 0 to 49.
        timeText(text, timestamps[first + i]);
        rc |= comm->SetStringArrayValue(commId, text, i, "timestampList", m);
    }
    if (rc < 0) {
        return rc;
    }
    return submitHosted("DeleteEvents", "devId timestampList", receiver, commId);
}

// The position of a url in the request is its index in the array. A count of 0 is allowed and
// sends the device alone.
int KXWCOMMHLZORVACLOUD::GetFileAuths(const char* devId, const char* const* urls, int count,
                                      KXWMsgQueue* receiver) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr || count < 0 || (urls == nullptr && count > 0)) {
        return -1;
    }
    const char* m = "getFileAuths";
    const int commId = KXWCOMMUNICATION::GenCommID();
    int rc = comm->SetStringValue(commId, devId, "devId", m);
    for (int i = 0; i < count && rc >= 0; ++i) {
        rc |= comm->SetStringArrayValue(commId, urls[i], i, "urls", m);
    }
    if (rc < 0) {
        return rc;
    }
    return submitHosted("GetFileAuths", "devId urls", receiver, commId);
}

// Both device indexes must be non-empty. The type arrays may be null as long as their count is not
// positive, in which case no element is stored for them although the descriptor still names them.
int KXWCOMMHLZORVACLOUD::GetMediaList(const char* videoDevIndex, const char* storageDevIndex,
                                      int32_t storageType, int64_t startTime, int64_t endTime,
                                      const int32_t* eventTypes, int eventTypeCount,
                                      const int32_t* mediaTypes, int mediaTypeCount,
                                      KXWMsgQueue* receiver) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr || zorvareply::isEmpty(videoDevIndex) ||
        zorvareply::isEmpty(storageDevIndex) || (eventTypes == nullptr && eventTypeCount > 0) ||
        (mediaTypes == nullptr && mediaTypeCount > 0)) {
        return -1;
    }
    const char* m = "getMediaList";
    const int commId = KXWCOMMUNICATION::GenCommID();
    std::string descriptor = "videoDevIndex storageDevIndex ";
    int rc = comm->SetStringValue(commId, videoDevIndex, "videoDevIndex", m);
    rc |= comm->SetStringValue(commId, storageDevIndex, "storageDevIndex", m);
    // Zero or a negative storage type is left out of both the request and the descriptor.
    if (storageType > 0) {
        rc |= comm->SetIntValue(commId, storageType, "storageType", m);
        descriptor += "storageType ";
    }
    // The time range goes out as two longs, not as text like the alarm time in
    // GetAlarmIndexesByPage. Their order is not checked.
    rc |= comm->SetLongValue(commId, startTime, "startTimestamp", m);
    rc |= comm->SetLongValue(commId, endTime, "endTimestamp", m);
    for (int i = 0; i < eventTypeCount && rc >= 0; ++i) {
        rc |= comm->SetIntArrayValue(commId, eventTypes[i], i, "eventType", m);
    }
    for (int i = 0; i < mediaTypeCount && rc >= 0; ++i) {
        rc |= comm->SetIntArrayValue(commId, mediaTypes[i], i, "mediaType", m);
    }
    // Appended after the optional storageType so that the names follow the order of the stores.
    descriptor += "startTimestamp endTimestamp eventType mediaType";
    if (rc < 0) {
        return rc;
    }
    return submitHosted("GetMediaList", descriptor.c_str(), receiver, commId);
}

// Reads the values that the page has once: base url, duration and encryption key. The single
// segments come from OnGetAlarmIndexesList on the same reply.
int KXWCOMMHLZORVACLOUD::OnGetAlarmIndexesByPage(KXWCloudStorageEvent_s* event, int commId) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr || event == nullptr) {
        return -1;
    }
    ZorvaReplyReader r(comm, commId, "getAlarmIndexesByPage");
    int rc = r.text(event->szBaseUrl, "baseUrl");
    rc |= r.i32(&event->iDuration, "duration");
    rc |= r.text(event->szEncryptionKey, "encryptionKey");
    // An alarm clip has no event types and no known size.
    event->uEventType = 0;
    // Set regardless of the reads above, so both fields are defined even when the result is
    // negative. The -1 keeps an unknown size apart from an empty file.
    event->lFileSize = -1;
    return rc;
}

// Reads one segment per call; the caller moves element forward itself. The field reading is left
// to KXWZorvaReadSegment, which is told by the method name which reply to use.
int KXWCOMMHLZORVACLOUD::OnGetAlarmIndexesList(KXWCloudStorageEventIndex_s* entry, int element,
                                               int commId) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr || entry == nullptr) {
        return -1;
    }
    return KXWZorvaReadSegment(comm, commId, "getAlarmIndexesByPage", entry, element);
}

// Reads the index from the same reply as the segments, so it has to be called with the commId of
// that page.
int KXWCOMMHLZORVACLOUD::OnGetAlarmIndexesNextIndex(int32_t* nextIndex, int commId) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr || nextIndex == nullptr) {
        return -1;
    }
    ZorvaReplyReader r(comm, commId, "getAlarmIndexesByPage");
    return r.i32(nextIndex, "nextIndex");
}

// Differs from OnGetAlarmIndexesNextIndex only in the method name, so the two cannot stand in for
// each other: each finds the value only in its own reply.
int KXWCOMMHLZORVACLOUD::OnGetEventIndexesByPage(int32_t* nextIndex, int commId) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr || nextIndex == nullptr) {
        return -1;
    }
    ZorvaReplyReader r(comm, commId, "getEventIndexesByPage");
    return r.i32(nextIndex, "nextIndex");
}

// Returns one entry of the failed timestamps as text. The caller asks for element after element,
// and the result of the array read is passed back unchanged.
int KXWCOMMHLZORVACLOUD::OnDeleteEvents(char* out, size_t size, int element, int commId) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr || out == nullptr || size == 0) {
        return -1;
    }
    ZorvaReplyReader r(comm, commId, "deleteEvents");
    return r.arrayText(out, size, "failedTimestampList", element);
}

// The caller provides count rows of KXWCLOUDSTORAGE_AUTH_SIZE bytes, and element i of the reply
// goes to row i.
int KXWCOMMHLZORVACLOUD::OnGetFileAuths(char (*auths)[KXWCLOUDSTORAGE_AUTH_SIZE], int count,
                                        int commId) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr || (auths == nullptr && count > 0)) {
        return -1;
    }
    ZorvaReplyReader r(comm, commId, "getFileAuths");
    int rc = 0;
    for (int i = 0; i < count; ++i) {
        // A failed element does not end the loop, so later rows are still filled; the merged
        // result then tells only that some row failed.
        rc |= r.arrayText(auths[i], KXWCLOUDSTORAGE_AUTH_SIZE, "auths", i);
    }
    return rc;
}

int KXWCOMMHLZORVACLOUD::OnGetMediaList(int commId, int32_t* userId) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr) {
        return -1;
    }
    // A caller that does not want the user id may pass null and gets 0. The check comes after the
    // one for the communication object, so a missing connection still gives -1.
    if (userId == nullptr) {
        return 0;
    }
    ZorvaReplyReader r(comm, commId, "getMediaList");
    return r.i32(userId, "userId");
}
