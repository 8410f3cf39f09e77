// Cloud-storage events and media keys of the management client (module "index", and
// "getDecryptKey" of "skm"): the calendar of days with events, the count of a day's events,
// the paged event list, the segment index of an event and the key that decrypts a recording.

#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "comm/engine/kxwcommunication.h"
#include "comm/server/kxwcommhlzorva.h"
#include "comm/server/kxwzorvareplyreader.h"

namespace {

// Names the reply group that holds one entry per event; the reader calls in OnGetEventListByPage
// pass it together with the index of the event.
constexpr const char* kEventList = "eventList";
// Decimal texts of ms times: "%lld" of any int64 fits.
constexpr size_t kTimeTextSize = 24;

// Taking the array by reference keeps its size, so sizeof(out) is 24 here and not the size of a
// pointer. The longest result, -9223372036854775808, needs 20 characters and the terminator. The
// cast makes the argument match "%lld" on platforms where int64_t is a plain long.
void timeText(char (&out)[kTimeTextSize], int64_t value) {
    std::snprintf(out, sizeof(out), "%lld", static_cast<long long>(value));
}

}  // namespace

// The request methods here share one pattern: take a fresh commId, store each value under that id
// and the method name, then submit with a descriptor that names the stored keys. The id ties the
// values to the request, so it must be the same in every call. If a value is refused, its negative
// result is returned and nothing is submitted.
int KXWCOMMHLZORVA::GetEventCalendar(const char* devId, const char* startDate, const char* endDate,
                                     KXWMsgQueue* receiver) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr) {
        return -1;
    }
    const char* m = "getEventCalendar";
    const int commId = KXWCOMMUNICATION::GenCommID();
    // Results are joined with OR, which keeps the sign bit, so one negative result makes rc
    // negative for good. The joined number can differ from each single code: -4 | -6 gives -2.
    // Test it for its sign and don't read it as a particular error.
    int rc = comm->SetStringValue(commId, devId, "devId", m);
    rc |= comm->SetStringValue(commId, startDate, "startDate", m);
    rc |= comm->SetStringValue(commId, endDate, "endDate", m);
    if (rc < 0) {
        return rc;
    }
    return submit("GetEventCalendar", "devId startDate endDate", receiver, commId);
}

// The caller supplies the buffer and the number of dates to read. A null buffer is accepted when
// count is 0, in which case the loop doesn't run and the result is 0. A failed element doesn't
// stop the loop; the later dates are still tried.
int KXWCOMMHLZORVA::OnGetEventCalendar(char (*dates)[KXWCLOUDSTORAGE_DATE_SIZE], int count,
                                       int commId) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr || (dates == nullptr && count > 0)) {
        return -1;
    }
    ZorvaReplyReader r(comm, commId, "getEventCalendar");
    int rc = 0;
    for (int i = 0; i < count; ++i) {
        rc |= r.arrayText(dates[i], KXWCLOUDSTORAGE_DATE_SIZE, "dateList", i);
    }
    return rc;
}

int KXWCOMMHLZORVA::GetEventCountOfDate(const char* devId, const char* date,
                                        KXWMsgQueue* receiver) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr) {
        return -1;
    }
    const char* m = "getEventCountOfDate";
    const int commId = KXWCOMMUNICATION::GenCommID();
    int rc = comm->SetStringValue(commId, devId, "devId", m);
    rc |= comm->SetStringValue(commId, date, "date", m);
    if (rc < 0) {
        return rc;
    }
    return submit("GetEventCountOfDate", "devId date", receiver, commId);
}

int KXWCOMMHLZORVA::OnGetEventCountOfDate(int32_t* count, int commId) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr || count == nullptr) {
        return -1;
    }
    ZorvaReplyReader r(comm, commId, "getEventCountOfDate");
    return r.i32(count, "count");
}

// Both times are sent as decimal text because they are 64-bit values, while limit goes out as an
// int. The local text buffers have to stay alive until they have been stored.
int KXWCOMMHLZORVA::GetEventListByPage(const char* devId, int64_t startTime, int64_t endTime,
                                       int32_t limit, KXWMsgQueue* receiver) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr) {
        return -1;
    }
    const char* m = "getEventListByPage";
    const int commId = KXWCOMMUNICATION::GenCommID();
    char start[kTimeTextSize];
    char end[kTimeTextSize];
    timeText(start, startTime);
    timeText(end, endTime);
    int rc = comm->SetStringValue(commId, devId, "devId", m);
    rc |= comm->SetStringValue(commId, start, "startTimestamp", m);
    rc |= comm->SetStringValue(commId, end, "endTimestamp", m);
    rc |= comm->SetIntValue(commId, limit, "limit", m);
    if (rc < 0) {
        return rc;
    }
    return submit("GetEventListByPage", "devId startTimestamp endTimestamp limit", receiver,
                  commId);
}

int KXWCOMMHLZORVA::OnGetEventListByPage(KXWCloudStorageEvent_s* events, int count,
                                         int64_t* nextTime, int commId) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr || nextTime == nullptr || (events == nullptr && count > 0)) {
        return -1;
    }
    ZorvaReplyReader r(comm, commId, "getEventListByPage");
    // The null group and the two -1 indexes address a value of the reply itself, outside the event
    // list. It is read once, before the events.
    int rc = r.number(nextTime, "nextTimestamp", nullptr, -1, -1);
    for (int i = 0; i < count; ++i) {
        KXWCloudStorageEvent_s& event = events[i];
        rc |= r.number(&event.lTimestamp, "timestamp", kEventList, i, -1);
        rc |= r.text(event.szBaseUrl, "baseUrl", kEventList, i);
        rc |= r.text(event.szSnapshotUrl, "snapshotUrl", kEventList, i);
        rc |= r.i32(&event.iDuration, "duration", kEventList, i);
        // The mask is built with |=, so it must start at 0; otherwise bits from an earlier use of
        // the caller's array would stay set.
        event.uEventType = 0;
        // The event types form an array inside each event, so their number is asked for event i
        // and may differ from one event to the next.
        const int types = r.countAt(i, "eventType", kEventList);
        for (int j = 0; j < types; ++j) {
            int32_t type = 0;
            rc |= r.i32At(&type, "eventType", kEventList, i, j);
            // After a failed read the rest of the reply is not trusted for the type bits.
            if (rc >= 0 && type > 0 && type < 32) {
                // Each type number sets the bit of the same position: types 3 and 5 give 0x08 |
                // 0x20 = 0x28. Zero and negative numbers set no bit, and numbers from 32 up are
                // skipped because shifting a 32-bit value that far is undefined.
                event.uEventType |= 1u << type;
            }
        }
        rc |= r.text(event.szEncryptionKey, "encryptionKey", kEventList, i);
        rc |= r.number(&event.lFileSize, "fileSize", kEventList, i, -1);
        event.iReserved = 0;
    }
    return rc;
}

// A negative start or startTimestamp means "not given": the key is then neither stored nor named
// in the descriptor, and the two must stay in step. With start 0 and startTimestamp -1 the
// descriptor is "devId timestamp limit start", since 0 is a valid value.
int KXWCOMMHLZORVA::GetEventIndexesByPage(const char* devId, int64_t time, int32_t start,
                                          int32_t startTimestamp, int32_t limit,
                                          KXWMsgQueue* receiver) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr) {
        return -1;
    }
    const char* m = "getEventIndexesByPage";
    const int commId = KXWCOMMUNICATION::GenCommID();
    char timestamp[kTimeTextSize];
    timeText(timestamp, time);
    std::string descriptor = "devId timestamp limit";
    int rc = comm->SetStringValue(commId, devId, "devId", m);
    rc |= comm->SetStringValue(commId, timestamp, "timestamp", m);
    rc |= comm->SetIntValue(commId, limit, "limit", m);
    if (start >= 0) {
        rc |= comm->SetIntValue(commId, start, "start", m);
        descriptor += " start";
    }
    if (startTimestamp >= 0) {
        rc |= comm->SetIntValue(commId, startTimestamp, "startTimestamp", m);
        descriptor += " startTimestamp";
    }
    if (rc < 0) {
        return rc;
    }
    return submit("GetEventIndexesByPage", descriptor.c_str(), receiver, commId);
}

// Reads one segment per call; element is its position in the arrays of the reply, so a caller
// walks through a page by raising element.
int KXWCOMMHLZORVA::OnGetEventIndexesByPage(KXWCloudStorageEventIndex_s* entry, int element,
                                            int commId) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr || entry == nullptr) {
        return -1;
    }
    return KXWZorvaReadSegment(comm, commId, "getEventIndexesByPage", entry, element);
}

int KXWCOMMHLZORVA::GetDecryptKey(const char* secretKeyId, KXWMsgQueue* receiver) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr) {
        return -1;
    }
    const char* m = "getDecryptKey";
    const int commId = KXWCOMMUNICATION::GenCommID();
    const int rc = comm->SetStringValue(commId, secretKeyId, "secretKeyId", m);
    if (rc < 0) {
        return rc;
    }
    return submit("GetDecryptKey", "secretKeyId", receiver, commId);
}

int KXWCOMMHLZORVA::OnGetDecryptKey(KXWCloudStorageMediaKey_s* key, int commId) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr || key == nullptr) {
        return -1;
    }
    ZorvaReplyReader r(comm, commId, "getDecryptKey");
    int rc = r.i32(&key->iType, "type");
    rc |= r.text(key->szDecryptKey, "decryptKey");
    // The iv sits one level down, in the group "extraParams". The index -1 goes with a group that
    // isn't read as a list, unlike the event reads, which pass an element number.
    rc |= r.text(key->szIv, "iv", "extraParams", -1);
    return rc;
}

// The reply keeps a segment as parallel arrays, so the same element index must be used for each
// key to get values that belong together. Both comm and entry are used without a check, so the
// caller has to rule out null first, as OnGetEventIndexesByPage does.
int KXWZorvaReadSegment(KXWCOMMUNICATION* comm, int commId, const char* method,
                        KXWCloudStorageEventIndex_s* entry, int element) {
    ZorvaReplyReader r(comm, commId, method);
    // The six values of a segment are read within microseconds: one clock reading serves them.
    CommValuePage::ClockHold clock(&comm->m_responseValues);
    int value = 0;
    int rc = 0;
    int one = comm->GetIntArrayValue(&value, element, "timestamps", commId, method);
    // value is shared by the integer reads and may still hold the number from the previous array.
    // Copying it on a result of 0 alone keeps, for example, an offset from ending up as the size.
    // After a failure the field keeps what the caller had in it.
    if (one == 0) {
        entry->iTimestamp = value;
    }
    rc |= one;
    rc |= r.arrayText(entry->szUrl, sizeof(entry->szUrl), "urls", element);
    one = comm->GetIntArrayValue(&value, element, "offsets", commId, method);
    if (one == 0) {
        entry->iOffset = value;
    }
    rc |= one;
    one = comm->GetIntArrayValue(&value, element, "sizes", commId, method);
    if (one == 0) {
        entry->iSize = value;
    }
    rc |= one;
    one = comm->GetIntArrayValue(&value, element, "frameTypes", commId, method);
    if (one == 0) {
        entry->iFrameType = value;
    }
    rc |= one;
    rc |= r.arrayText(entry->szAuth, sizeof(entry->szAuth), "auths", element);
    return rc;
}
