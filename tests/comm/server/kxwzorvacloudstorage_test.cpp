// Cloud-storage events, segment indexes and media keys (on the private and the hosted client),
// the hosted alarm-clip indexes, event deletion, file authorisations and media lists, device
// binding by code and the monitor list, offline.

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "comm/engine/engine_fixture.h"
#include "comm/server/kxwzorvamethods.h"
#include "comm/server/zorva_cloud_fixture.h"
#include "comm/server/zorva_fixture.h"
#include "support/log_capture.h"
#include "util/base/kxwlog.h"

namespace {

using commtest::sameJson;
using zorvacloudtest::keysOf;
using zorvacloudtest::member;
using zorvacloudtest::OfflineCloudClient;

std::string repeat(char c, size_t n) {
    // std::string takes the count first, while this helper takes the character first. Swapped
    // arguments would still compile, because char and size_t convert to each other.
    return std::string(n, c);
}

// The timeout a queued method waits for its reply.
int timeoutOf(OfflineCloudClient& c, int commId) {
    // A missing method gives -1, which equals none of the expected timeouts, so the caller's check
    // fails with a number and no null pointer is followed.
    CommMethod* m = c.method(commId);
    return m != nullptr ? m->iTimeout : -1;
}

}  // namespace

// The event page sends its times as decimal texts with a 15 s timeout, on either client.
TEST(ZorvaCloudStorage, EventPageRequestOnBothClients) {
    OfflineCloudClient c;
    // The -1 given as end time is not left out: it travels as the text "-1".
    const int id = c.client->GetEventListByPage("d-1", 1704067200000LL, -1, 10, nullptr);
    ASSERT_GE(id, 0);
    EXPECT_EQ(c.url(id), "/vurn/index/v1/getEventListByPage");
    EXPECT_EQ(timeoutOf(c, id), 15000);
    // Both times are quoted, but the limit is a plain number. The same text is compared for both
    // clients, so any difference between their builders shows up.
    const std::string expected =
        R"({"devId":"d-1","startTimestamp":"1704067200000","endTimestamp":"-1","limit":10})";
    std::string body = c.body(id);
    EXPECT_TRUE(sameJson(body, expected)) << body;
    // A limit of 101 is refused by the hosted client, and the check asks only for a negative
    // result.
    EXPECT_LT(c.client->GetEventListByPage("d-1", 0, -1, 101, nullptr), 0);

    // The private client has its own fixture and its own requests, so an id from one fixture must
    // not be used with the other.
    zorvatest::OfflineClient p;
    const int privateId = p.client->GetEventListByPage("d-1", 1704067200000LL, -1, 10, nullptr);
    ASSERT_GE(privateId, 0);
    body = p.body(privateId);
    EXPECT_TRUE(sameJson(body, expected)) << body;
    EXPECT_STREQ(p.head(privateId).szURL, "/vurn/index/v1/getEventListByPage");
}

// The event page reader: the next time and file size as 64-bit numbers, only event types 1-31
// become bits, a long base URL is cut to the record's field.
TEST(ZorvaCloudStorage, EventPageReader) {
    OfflineCloudClient c;
    const int id = c.client->GetEventListByPage("d-1", 0, -1, 10, nullptr);
    // 10 characters of prefix and 390 of filling make 400, well over the 255 that the record
    // keeps.
    const std::string longUrl = "https://x/" + repeat('u', 390);
    // Times and file size arrive as decimal texts, and 12345678901 does not fit in 32 bits. The
    // second entry has small, different values, so anything carried over from the first would be
    // visible.
    ASSERT_EQ(c.reply(id, R"({"code":0,"result":{"nextTimestamp":"1704067200123","eventList":[)"
                          R"({"timestamp":"1704067100000","fileSize":"12345678901","duration":)"
                          R"(15000,"eventType":[0,5,31,32],"baseUrl":")" +
                              longUrl +
                              R"(","snapshotUrl":"https://s/1.jpg","encryptionKey":"k-1"},)"
                              R"({"timestamp":"1704067000000","fileSize":"7","duration":1,)"
                              R"("eventType":[1],"baseUrl":"b","snapshotUrl":"s",)"
                              R"("encryptionKey":""}]}})"),
              0);
    std::vector<KXWCloudStorageEvent_s> events(2);
    // Both records start as zero bytes, so a field that is found filled later was filled by the
    // reader.
    std::memset(events.data(), 0, sizeof(KXWCloudStorageEvent_s) * events.size());
    // The 9 is planted after the zeroing; otherwise the later check for 0 would pass even if the
    // reader never touched this field.
    events[0].iReserved = 9;
    int64_t next = 0;
    EXPECT_EQ(c.client->OnGetEventListByPage(events.data(), 2, &next, id), 0);
    EXPECT_EQ(next, 1704067200123LL);
    EXPECT_EQ(events[0].lTimestamp, 1704067100000LL);
    EXPECT_EQ(events[0].lFileSize, 12345678901LL);
    EXPECT_EQ(events[0].iDuration, 15000);
    // Of 0, 5, 31 and 32 only 5 and 31 count, giving 0x20 + 0x80000000 = 0x80000020. Type 0 must
    // not set the lowest bit, and shifting a 32-bit value by 32 is undefined in C++, so the range
    // has to be checked before the shift.
    EXPECT_EQ(events[0].uEventType, (1u << 5) | (1u << 31));
    EXPECT_EQ(events[0].iReserved, 0);
    // 255 of the 400 characters remain, followed by the terminator; the next line checks that they
    // are the first ones.
    EXPECT_EQ(std::strlen(events[0].szBaseUrl), 255u);
    EXPECT_EQ(std::string(events[0].szBaseUrl), longUrl.substr(0, 255));
    EXPECT_STREQ(events[0].szSnapshotUrl, "https://s/1.jpg");
    EXPECT_STREQ(events[0].szEncryptionKey, "k-1");
    // The bits start from nothing for each event: the second record holds only type 1, with no
    // trace of 5 or 31.
    EXPECT_EQ(events[1].uEventType, 1u << 1);
    EXPECT_EQ(events[1].lFileSize, 7);
}

// After a failed read of the reply, later event-type elements set no bit.
TEST(ZorvaCloudStorage, EventTypesStopAfterAFailedRead) {
    OfflineCloudClient c;
    const int id = c.client->GetEventListByPage("d-1", 0, -1, 10, nullptr);
    // No "nextTimestamp": the first read fails.
    ASSERT_EQ(c.reply(id, R"({"code":0,"result":{"eventList":[{"timestamp":"1","fileSize":"2",)"
                          R"("duration":3,"eventType":[4],"baseUrl":"b","snapshotUrl":"s",)"
                          R"("encryptionKey":"k"}]}})"),
              0);
    // The record starts blank, so a type bit found later could only come from this read.
    KXWCloudStorageEvent_s event{};
    // 77 occurs nowhere in the reply. If it is still there after the call, the reader left the
    // output alone.
    int64_t next = 77;
    // The missing time makes the whole result negative, but the event is still visited. Its
    // timestamp is read as 1, while type 4, which would give 16, sets nothing. After a negative
    // result a record may thus be partly filled.
    EXPECT_LT(c.client->OnGetEventListByPage(&event, 1, &next, id), 0);
    EXPECT_EQ(next, 77);
    EXPECT_EQ(event.uEventType, 0u);
    EXPECT_EQ(event.lTimestamp, 1);
}

// Calendar, count of a day and the media key.
TEST(ZorvaCloudStorage, CalendarCountAndMediaKey) {
    OfflineCloudClient c;
    const int cal = c.client->GetEventCalendar("d-1", "2024-01-01", "2024-01-31", nullptr);
    ASSERT_GE(cal, 0);
    EXPECT_TRUE(sameJson(c.body(cal),
                         R"({"devId":"d-1","startDate":"2024-01-01","endDate":"2024-01-31"})"));
    // The second date is 11 characters plus 40 of filling, 51 in all, which is far more than one
    // row of the output keeps.
    ASSERT_EQ(c.reply(cal, R"({"code":0,"result":{"dateList":["2024-01-02","2024-01-03-)" +
                               repeat('x', 40) + R"("]}})"),
              0);
    // The rows are zeroed first, so the third one, for which the reply has no date, reads as an
    // empty text afterwards.
    char dates[3][KXWCLOUDSTORAGE_DATE_SIZE] = {};
    EXPECT_LT(c.client->OnGetEventCalendar(dates, 3, cal), 0);  // a third date is missing
    EXPECT_STREQ(dates[0], "2024-01-02");
    // The long date is cut to 15 characters and terminated, so it cannot run into the next row.
    EXPECT_EQ(std::strlen(dates[1]), 15u);
    EXPECT_STREQ(dates[2], "");

    const int count = c.client->GetEventCountOfDate("d-1", "2024-01-02", nullptr);
    ASSERT_GE(count, 0);
    EXPECT_TRUE(sameJson(c.body(count), R"({"devId":"d-1","date":"2024-01-02"})"));
    ASSERT_EQ(c.reply(count, R"({"code":0,"result":{"count":42}})"), 0);
    int32_t n = 0;
    EXPECT_EQ(c.client->OnGetEventCountOfDate(&n, count), 0);
    EXPECT_EQ(n, 42);

    const int key = c.client->GetDecryptKey("sk-1", nullptr);
    ASSERT_GE(key, 0);
    EXPECT_EQ(c.url(key), "/vurn/skm/v1/getDecryptKey");
    EXPECT_TRUE(sameJson(c.body(key), R"({"secretKeyId":"sk-1"})"));
    // An empty key id is refused when the request is built; nothing needs to be sent to find out.
    EXPECT_LT(c.client->GetDecryptKey("", nullptr), 0);
    // The initialisation vector is nested one level deeper than the key, inside "extraParams".
    ASSERT_EQ(
        c.reply(key, R"({"code":0,"result":{"type":2,"decryptKey":"00112233445566778899)"
                     R"(aabbccddeeff","extraParams":{"iv":"0f0e0d0c0b0a09080706050403020100"}}})"),
        0);
    KXWCloudStorageMediaKey_s media{};
    // The planted 5 must survive: the reader fills the type and the two texts but leaves the owner
    // to the caller. The event page reader behaves differently with its reserved field, which it
    // sets to 0.
    media.iOwner = 5;
    EXPECT_EQ(c.client->OnGetDecryptKey(&media, key), 0);
    EXPECT_EQ(media.iOwner, 5);
    EXPECT_EQ(media.iType, 2);
    EXPECT_STREQ(media.szDecryptKey, "00112233445566778899aabbccddeeff");
    EXPECT_STREQ(media.szIv, "0f0e0d0c0b0a09080706050403020100");
}

// Event indexes: "start" and "startTimestamp" only when not negative; the base segment reader
// and the hosted "nextIndex" reader both work on one reply.
TEST(ZorvaCloudStorage, EventIndexes) {
    OfflineCloudClient c;
    // The two -1 arguments are the start and the start time; both keys are missing from this body.
    int id = c.client->GetEventIndexesByPage("d-1", 1704067200000LL, -1, -1, 50, nullptr);
    ASSERT_GE(id, 0);
    std::string body = c.body(id);
    // The descriptor names exactly these, in this order.
    EXPECT_EQ(keysOf(body), (std::vector<std::string>{"devId", "timestamp", "limit"}));
    EXPECT_TRUE(sameJson(body, R"({"devId":"d-1","timestamp":"1704067200000","limit":50})"))
        << body;
    // With 3 and 4 both optional keys appear, and as plain numbers, although the main timestamp 5
    // is sent as a text.
    id = c.client->GetEventIndexesByPage("d-1", 5, 3, 4, 50, nullptr);
    body = c.body(id);
    EXPECT_TRUE(sameJson(
        body, R"({"devId":"d-1","timestamp":"5","limit":50,"start":3,"startTimestamp":4})"))
        << body;

    id = c.client->GetEventIndexesByPage("d-1", 5, -1, -1, 50, nullptr);
    // The reply holds parallel arrays: the elements with the same index in each of them together
    // describe one segment.
    ASSERT_EQ(c.reply(id, R"({"code":0,"result":{"nextIndex":2,"timestamps":[100,200],)"
                          R"("offsets":[0,4096],"sizes":[4096,512],"urls":["u0","u1"],)"
                          R"("frameTypes":["I","VI"],"auths":["a0",")" +
                              repeat('a', 256) + R"("]}})"),
              0);
    // The length of one array tells how many segments there are, which gives the valid indexes for
    // the reader below: 0 and 1.
    EXPECT_EQ(c.comm()->GetArrayCount("urls", id, "getEventIndexesByPage"), 2);
    KXWCloudStorageEventIndex_s entry{};
    // Index 1 picks the second element of each array: 200, 4096, 512, "u1", the frame type "VI",
    // which becomes 1, and the long authorisation.
    EXPECT_EQ(c.client->OnGetEventIndexesByPage(&entry, 1, id), 0);
    EXPECT_EQ(entry.iTimestamp, 200);
    EXPECT_EQ(entry.iOffset, 4096);
    EXPECT_EQ(entry.iSize, 512);
    EXPECT_EQ(entry.iFrameType, 1);
    EXPECT_STREQ(entry.szUrl, "u1");
    // All 256 characters arrive, so the field must have room for at least 257 bytes with the
    // terminator.
    EXPECT_EQ(std::string(entry.szAuth), repeat('a', 256));
    int32_t nextIndex = 0;
    // The pointer type selects the overload: an int32_t pointer reads "nextIndex", while a record
    // pointer together with an index reads a segment.
    EXPECT_EQ(c.client->OnGetEventIndexesByPage(&nextIndex, id), 0);
    EXPECT_EQ(nextIndex, 2);
}

// Alarm-clip indexes: the values sent, the alarm time whole as text, the reader's fixed event
// types and size even when its reads fail.
TEST(ZorvaCloudStorage, AlarmIndexes) {
    OfflineCloudClient c;
    // The largest offset, 20000, comes before the limit of 100 in the arguments, but the body
    // lists them the other way round. Swapping the two numbers would compile without complaint.
    int id = c.client->GetAlarmIndexesByPage("d-1", 5000000000123LL, -1, -1, 20000, 100, nullptr);
    ASSERT_GE(id, 0);
    EXPECT_EQ(c.url(id), "/vurn/index/v1/getAlarmIndexesByPage");
    std::string body = c.body(id);
    EXPECT_EQ(keysOf(body),
              (std::vector<std::string>{"devId", "alarmTimestamp", "limit", "maxOffset"}));
    EXPECT_TRUE(sameJson(body, R"({"devId":"d-1","alarmTimestamp":"5000000000123","limit":100,)"
                               R"("maxOffset":20000})"))
        << body;

    id = c.client->GetAlarmIndexesByPage("d-1", 1, -1, -1, 20000, 100, nullptr);
    // Only the timestamp is given, so the reads of the base URL, duration and key have nothing to
    // find.
    ASSERT_EQ(c.reply(id, R"({"code":0,"result":{"timestamp":"1"}})"), 0);
    KXWCloudStorageEvent_s event{};
    // The planted 6 and 99 must become 0 and -1 even though the call fails, so a reused record
    // cannot keep the types or size of an earlier event.
    event.uEventType = 6;
    event.lFileSize = 99;
    EXPECT_LT(c.client->OnGetAlarmIndexesByPage(&event, id), 0);
    EXPECT_EQ(event.uEventType, 0u);
    EXPECT_EQ(event.lFileSize, -1);

    id = c.client->GetAlarmIndexesByPage("d-1", 1, 0, 0, 20000, 100, nullptr);
    // This reply is complete, and three readers use it in turn: one for the event itself, one for
    // a segment by index, and one for the next index.
    ASSERT_EQ(c.reply(id, R"({"code":0,"result":{"timestamp":"1","baseUrl":"https://b",)"
                          R"("duration":9000,"encryptionKey":"ek","nextIndex":7,)"
                          R"("timestamps":[1],"offsets":[2],"sizes":[3],"urls":["u"],)"
                          R"("frameTypes":["VI"],"auths":["au"]}})"),
              0);
    EXPECT_EQ(c.client->OnGetAlarmIndexesByPage(&event, id), 0);
    EXPECT_STREQ(event.szBaseUrl, "https://b");
    EXPECT_EQ(event.iDuration, 9000);
    EXPECT_STREQ(event.szEncryptionKey, "ek");
    KXWCloudStorageEventIndex_s entry{};
    // As with the event segments, the index is the position in the parallel arrays; 0 is the only
    // one here.
    EXPECT_EQ(c.client->OnGetAlarmIndexesList(&entry, 0, id), 0);
    EXPECT_EQ(entry.iSize, 3);
    EXPECT_STREQ(entry.szAuth, "au");
    int32_t next = 0;
    EXPECT_EQ(c.client->OnGetAlarmIndexesNextIndex(&next, id), 0);
    EXPECT_EQ(next, 7);
}

// Deletion in windows of 100: each request holds exactly its window's timestamps, in order,
// numbered from 0; failed timestamps are read element by element.
TEST(ZorvaCloudStorage, DeleteEventsInWindows) {
    OfflineCloudClient c;
    std::vector<int64_t> timestamps;
    for (int i = 0; i < 250; ++i) {
        // The times are all different and rise by 1, so an element that is missing, repeated or
        // out of place changes the expected list.
        timestamps.push_back(1704067200000LL + i);
    }
    int remaining = 250;
    std::vector<std::string> bodies;
    // This is the loop a caller has to write: the first index is 250 minus what remains, and the
    // count is at most 100. It gives (0, 100), (100, 100) and (200, 50).
    while (remaining > 0) {
        const int first = 250 - remaining;
        const int count = remaining < 100 ? remaining : 100;
        // The whole array is passed each time together with the first index; the pointer itself is
        // not moved forward.
        const int id = c.client->DeleteEvents("d-1", timestamps.data(), first, count, nullptr);
        ASSERT_GE(id, 0);
        bodies.push_back(c.body(id));
        remaining -= count;
    }
    ASSERT_EQ(bodies.size(), 3u);
    // Each pair is a window with its end excluded, so 200 to 250 holds 50 timestamps.
    const int windows[3][2] = {{0, 100}, {100, 200}, {200, 250}};
    for (int w = 0; w < 3; ++w) {
        std::string list = "[";
        for (int i = windows[w][0]; i < windows[w][1]; ++i) {
            // The comma is written before each element except the first of the window. The list is
            // compared as text, so order, quotes and the absence of spaces all matter.
            list += (i > windows[w][0] ? ",\"" : "\"") + std::to_string(timestamps[i]) + "\"";
        }
        list += "]";
        EXPECT_EQ(member(bodies[w], {"timestampList"}), list) << w;
        EXPECT_EQ(member(bodies[w], {"devId"}), "\"d-1\"");
    }
    // A count of 0 is not refused. Each timestamp here begins with 1, so searching for a quote
    // followed by 1 shows that none was sent, without fixing how the empty list is written.
    const int none = c.client->DeleteEvents("d-1", timestamps.data(), 0, 0, nullptr);
    ASSERT_GE(none, 0);
    const std::string body = c.body(none);
    EXPECT_EQ(member(body, {"timestampList"}).find("\"1"), std::string::npos) << body;

    const int id = c.client->DeleteEvents("d-1", timestamps.data(), 0, 2, nullptr);
    ASSERT_EQ(c.reply(id, R"({"code":0,"result":{"failedTimestampList":["1704067200001"]}})"), 0);
    char failed[32] = {};
    // The reader copies one failed timestamp, chosen by index, into the caller's buffer, whose
    // size is passed along.
    EXPECT_EQ(c.client->OnDeleteEvents(failed, sizeof(failed), 0, id), 0);
    EXPECT_STREQ(failed, "1704067200001");
    // Index 1 lies past the single element and gives a negative result, so a caller can raise the
    // index until the result turns negative.
    EXPECT_LT(c.client->OnDeleteEvents(failed, sizeof(failed), 1, id), 0);
}

// Media lists and file authorisations.
TEST(ZorvaCloudStorage, MediaListAndFileAuths) {
    OfflineCloudClient c;
    const int32_t events[] = {1, 2};
    const int32_t media[] = {3};
    // The 0 is the storage type. The expected body has no "storageType" for it, while the second
    // request passes 2 and has the key. Each array is followed by its own count.
    int id = c.client->GetMediaList("v-1", "s-1", 0, 10, 20, events, 2, media, 1, nullptr);
    ASSERT_GE(id, 0);
    EXPECT_EQ(c.url(id), "/vurn/playback/v1/getMediaList");
    std::string body = c.body(id);
    EXPECT_TRUE(sameJson(body, R"({"videoDevIndex":"v-1","storageDevIndex":"s-1",)"
                               R"("startTimestamp":10,"endTimestamp":20,"eventType":[1,2],)"
                               R"("mediaType":[3]})"))
        << body;
    // The media count is 0 although the array has an element: the count decides, not the pointer.
    id = c.client->GetMediaList("v-1", "s-1", 2, 10, 20, events, 1, media, 0, nullptr);
    body = c.body(id);
    EXPECT_EQ(member(body, {"storageType"}), "2") << body;
    // An empty index and a null one are both refused with -1, so these texts are checked before
    // they are used.
    EXPECT_EQ(c.client->GetMediaList("", "s-1", 0, 10, 20, events, 1, media, 0, nullptr), -1);
    EXPECT_EQ(c.client->GetMediaList("v-1", nullptr, 0, 10, 20, events, 1, media, 0, nullptr), -1);
    // The refused calls did not touch the id, so this answers the second media list request.
    ASSERT_EQ(c.reply(id, R"({"code":0,"result":{"userId":31,"totalNum":0,"restNum":0}})"), 0);
    int32_t userId = 0;
    // A null output is allowed. The call after it, on the same reply, still gets 31.
    EXPECT_EQ(c.client->OnGetMediaList(id, nullptr), 0);
    EXPECT_EQ(c.client->OnGetMediaList(id, &userId), 0);
    EXPECT_EQ(userId, 31);

    const char* urls[] = {"https://f/1", "https://f/2"};
    id = c.client->GetFileAuths("d-1", urls, 2, nullptr);
    ASSERT_GE(id, 0);
    body = c.body(id);
    EXPECT_TRUE(sameJson(body, R"({"devId":"d-1","urls":["https://f/1","https://f/2"]})")) << body;
    ASSERT_EQ(c.reply(id, R"({"code":0,"result":{"auths":["x1","x2"]}})"), 0);
    // One row per URL, in the order the URLs were sent, so the second authorisation belongs to the
    // second URL.
    char auths[2][KXWCLOUDSTORAGE_AUTH_SIZE] = {};
    EXPECT_EQ(c.client->OnGetFileAuths(auths, 2, id), 0);
    EXPECT_STREQ(auths[1], "x2");
}

// Binding: timeouts, the QR code bound, both status readers alike, the monitor list's checks
// and its appending reader.
TEST(ZorvaCloudBinding, BindStatusAndMonitorList) {
    OfflineCloudClient c;
    // Four requests are open on one client at the same time. They are answered later in a
    // different order, each by its own id.
    const int qr = c.client->BindByQRCode("p-1", "QR123", "admin", "pw-9", nullptr);
    const int bar = c.client->BindByBarCode("p-1", "BAR1", "admin", "pw-9", nullptr);
    const int qrStatus = c.client->GetDeviceStatusByQRCode("p-1", "QR123", nullptr);
    const int barStatus = c.client->GetDeviceStatusByBarCode("p-1", "BAR1", nullptr);
    ASSERT_GE(qr, 0);
    ASSERT_GE(bar, 0);
    ASSERT_GE(qrStatus, 0);
    ASSERT_GE(barStatus, 0);
    // Both ways of binding wait 10000 ms, twice as long as the status queries.
    EXPECT_EQ(timeoutOf(c, qr), 10000);
    EXPECT_EQ(timeoutOf(c, bar), 10000);
    EXPECT_EQ(timeoutOf(c, qrStatus), 5000);
    EXPECT_EQ(timeoutOf(c, barStatus), 5000);
    EXPECT_EQ(c.url(qr), "/vurn/deviceManager/v1/bindByQRCode");
    EXPECT_TRUE(sameJson(c.body(qr), R"({"projectId":"p-1","qrCode":"QR123",)"
                                     R"("devUserName":"admin","devPassword":"pw-9"})"));
    // 18 characters are too many for a QR code, both when binding and when asking for the status.
    // The temporary string lives until the end of the full expression, so its pointer is valid for
    // the whole call.
    EXPECT_LT(c.client->BindByQRCode("p-1", repeat('Q', 18).c_str(), "admin", "pw", nullptr), 0);
    EXPECT_LT(c.client->GetDeviceStatusByQRCode("p-1", repeat('Q', 18).c_str(), nullptr), 0);

    // The bind status of -1 is a value, not an error: the readers must pass it on and still return
    // 0.
    const std::string status =
        R"({"code":0,"result":{"online":1,"bindStatus":-1,"deviceType":"ipc"}})";
    ASSERT_EQ(c.reply(qrStatus, status), 0);
    ASSERT_EQ(c.reply(barStatus, status), 0);
    // 9 differs from both values in the reply, so an output that was never written is noticed.
    int32_t online[2] = {9, 9}, bind[2] = {9, 9};
    char type[2][16] = {};
    EXPECT_EQ(c.client->OnGetDeviceStatusByQRCode(qrStatus, &online[0], &bind[0], type[0], 16), 0);
    EXPECT_EQ(c.client->OnGetDeviceStatusByBarCode(barStatus, &online[1], &bind[1], type[1], 16),
              0);
    EXPECT_EQ(online[0], 1);
    EXPECT_EQ(bind[0], -1);
    EXPECT_STREQ(type[0], "ipc");
    EXPECT_EQ(online[0], online[1]);
    EXPECT_EQ(bind[0], bind[1]);
    EXPECT_STREQ(type[0], type[1]);

    ASSERT_EQ(c.reply(qr, R"({"code":0,"result":{"devId":"dev-42"}})"), 0);
    // The buffer has 8 bytes and "dev-42" needs 7 with its terminator, so the text fits whole.
    char devId[8] = {};
    EXPECT_EQ(c.client->OnBindByQRCode(qr, devId, sizeof(devId)), 0);
    EXPECT_STREQ(devId, "dev-42");

    // Region 0 and a limit of 101 are each refused on their own, with the other arguments valid.
    EXPECT_LT(c.client->GetMonitorList("p-1", 0, 0, 20, nullptr), 0);
    EXPECT_LT(c.client->GetMonitorList("p-1", 1, 0, 101, nullptr), 0);
    const int empty = c.client->GetMonitorList("p-1", 1, 0, 20, nullptr);
    ASSERT_GE(empty, 0);
    EXPECT_TRUE(sameJson(c.body(empty),
                         R"({"start":0,"limit":20,"filterAnd":{"projectId":"p-1","regionId":1}})"));
    // The total is 3 while the page is empty: it is read from the reply and not counted from the
    // list.
    ASSERT_EQ(c.reply(empty, R"({"code":0,"result":{"total":3,"list":[]}})"), 0);
    KXArrayList<KXWZorvaDevice_s> devices;
    ASSERT_EQ(devices.Init(8), 0);
    // This entry stands for an earlier page. It is created with plain new and handed to the list,
    // and the test does not delete it itself.
    devices.Add(new KXWZorvaDevice_s());
    std::strcpy(devices.Get(0)->szDevId, "first");
    int32_t total = 0;
    EXPECT_EQ(c.client->OnGetMonitorList(empty, &devices, &total), 0);
    EXPECT_EQ(total, 3);
    // An empty page adds nothing and removes nothing, so the earlier entry is still the only one.
    EXPECT_EQ(devices.Count(), 1);

    const int page = c.client->GetMonitorList("p-1", 1, 1, 20, nullptr);
    ASSERT_EQ(
        c.reply(page, R"({"code":0,"result":{"total":3,"list":[{"devId":"d-2",)"
                      R"("deviceName":"Gate","protocol":"p","parentId":"n-1",)"
                      R"("ipAddress":"10.0.0.2","deviceStatus":"online","deviceType":"ipc",)"
                      R"("deviceModel":"M1","macAddress":"aa:bb"},{"devId":"d-3",)"
                      R"("deviceName":"Hall","deviceStatus":"offline","macAddress":"cc"}]}})"),
        0);
    EXPECT_EQ(c.client->OnGetMonitorList(page, &devices, &total), 0);
    // One earlier device plus two new ones gives 3, so a caller can collect page after page in a
    // single list.
    ASSERT_EQ(devices.Count(), 3);
    EXPECT_STREQ(devices.Get(0)->szDevId, "first");
    EXPECT_STREQ(devices.Get(1)->szDevId, "d-2");
    // The status text becomes a number: "online" gives 1 and "offline" gives 0, as the third
    // device shows.
    EXPECT_EQ(devices.Get(1)->iStatus, 1);
    EXPECT_STREQ(devices.Get(1)->szIp, "10.0.0.2");
    EXPECT_STREQ(devices.Get(1)->szParentId, "n-1");
    EXPECT_EQ(devices.Get(2)->iStatus, 0);
    EXPECT_STREQ(devices.Get(2)->szIp, "");
    devices.Clear();
}

// At log level 4 no media key, IV or device password reaches the log, while the requests and
// replies around them do.
TEST(ZorvaCloudStorage, SecretsNeverLogged) {
    OfflineCloudClient c;
    testenv::LogCapture log;
    // The global level, the module switch and the level of the communication object are all turned
    // up, so the log has the most chances to show a secret. At a quiet level its absence would
    // prove little.
    KXWLogSetLevel(4);
    KXWLogSetModule(1, 1);
    c.comm()->SetLogLevel(4);
    const int key = c.client->GetDecryptKey("sk-1", nullptr);
    // The returned text is dropped; the call is there so that the body is built while the capture
    // is running.
    c.body(key);
    // The secrets are long, unusual texts, so a match in the log can hardly come from anything
    // else.
    ASSERT_EQ(c.reply(key, R"({"code":0,"result":{"type":2,"decryptKey":"KEYTEXT0123456789",)"
                           R"("extraParams":{"iv":"IVTEXT9876543210"}}})"),
              0);
    KXWCloudStorageMediaKey_s media{};
    EXPECT_EQ(c.client->OnGetDecryptKey(&media, key), 0);
    const int events = c.client->GetEventListByPage("d-1", 0, -1, 10, nullptr);
    ASSERT_EQ(
        c.reply(events, R"({"code":0,"result":{"nextTimestamp":"1","eventList":[)"
                        R"({"timestamp":"1","fileSize":"1","duration":1,"eventType":[],)"
                        R"("baseUrl":"b","snapshotUrl":"s","encryptionKey":"EVENTKEY55"}]}})"),
        0);
    KXWCloudStorageEvent_s event{};
    int64_t next = 0;
    c.client->OnGetEventListByPage(&event, 1, &next, events);
    // The key must still reach the caller unchanged: keeping it out of the log may not alter the
    // value in the record.
    EXPECT_STREQ(event.szEncryptionKey, "EVENTKEY55");
    const int bind = c.client->BindByQRCode("p-1", "QR1", "admin", "DEVPASS777", nullptr);
    c.body(bind);
    const int bar = c.client->BindByBarCode("p-1", "B1", "admin", "DEVPASS888", nullptr);
    c.body(bar);
    // The text is taken after the last call, so a single search covers both key replies and both
    // binding requests.
    const std::string text = log.text();
    // The key name must be in the log. Without this check, an empty capture would pass all the
    // searches below.
    EXPECT_TRUE(log.contains("decryptKey")) << text;
    for (const char* secret :
         {"KEYTEXT0123456789", "IVTEXT9876543210", "EVENTKEY55", "DEVPASS777", "DEVPASS888"}) {
        EXPECT_EQ(text.find(secret), std::string::npos) << secret;
    }
    KXWLogSetLevel(1);
}

// Every reader given replies at and past their schema bounds writes nothing past its record
// (guard bytes after each output stay as they were) and always leaves its texts terminated.
TEST(ZorvaCloudStorage, OversizedRepliesStayInTheirFields) {
    // The guard value is not zero, so even a stray terminator written into the guard area would be
    // noticed.
    constexpr unsigned char kGuard = 0xA5;
    constexpr size_t kGuardSize = 64;
    // One reader with its replies. The function answers its own request, reads into the raw area,
    // and reports through the last argument how many bytes the output may occupy.
    struct Row {
        const char* name;
        std::function<void(OfflineCloudClient&, unsigned char*, size_t*)> run;
    };
    // 600 characters are used for the file authorisation and 2000 for the initialisation vector.
    // The rows capture these strings by reference, so both must exist until the loop at the end
    // has run.
    const std::string big = repeat('z', 600);
    const std::string huge = repeat('h', 2000);
    const Row rows[] = {
        {"event page",
         [&](OfflineCloudClient& c, unsigned char* out, size_t* used) {
             const int id = c.client->GetEventListByPage("d", 0, -1, 1, nullptr);
             // A number of 64 nines is far beyond 64 bits. The result of the read is not compared;
             // what counts is that each text stays inside its field.
             c.reply(id, R"({"code":0,"result":{"nextTimestamp":")" + repeat('9', 64) +
                             R"(","eventList":[{"timestamp":"1","fileSize":")" + repeat('9', 64) +
                             R"(","duration":1,"eventType":[1],"baseUrl":")" + repeat('b', 512) +
                             R"(","snapshotUrl":")" + repeat('s', 512) + R"(","encryptionKey":")" +
                             repeat('k', 64) + R"("}]}})");
             // The zeroed start of the area is used directly as the record, so a write past the
             // record lands in bytes that are checked afterwards.
             auto* e = reinterpret_cast<KXWCloudStorageEvent_s*>(out);
             int64_t next = 0;
             c.client->OnGetEventListByPage(e, 1, &next, id);
             *used = sizeof(KXWCloudStorageEvent_s);
             // Each field keeps one character less than its size: 512 are cut to 255 for the base
             // URL and to 511 for the snapshot, and 64 to 63 for the key.
             EXPECT_EQ(std::strlen(e->szBaseUrl), 255u);
             EXPECT_EQ(std::strlen(e->szSnapshotUrl), 511u);
             EXPECT_EQ(std::strlen(e->szEncryptionKey), 63u);
         }},
        {"alarm indexes",
         [&](OfflineCloudClient& c, unsigned char* out, size_t* used) {
             const int id = c.client->GetAlarmIndexesByPage("d", 1, -1, -1, 20000, 1, nullptr);
             // This reply has no timestamp, and yet the base URL must still be cut and terminated
             // properly.
             c.reply(id, R"({"code":0,"result":{"baseUrl":")" + repeat('b', 512) +
                             R"(","duration":1,"encryptionKey":")" + repeat('k', 64) + R"("}})");
             auto* e = reinterpret_cast<KXWCloudStorageEvent_s*>(out);
             c.client->OnGetAlarmIndexesByPage(e, id);
             *used = sizeof(KXWCloudStorageEvent_s);
             EXPECT_EQ(std::strlen(e->szBaseUrl), 255u);
         }},
        {"segment",
         [&](OfflineCloudClient& c, unsigned char* out, size_t* used) {
             const int id = c.client->GetEventIndexesByPage("d", 1, -1, -1, 1, nullptr);
             c.reply(id, R"({"code":0,"result":{"timestamps":[1],"offsets":[1],"sizes":[1],)"
                         R"("frameTypes":["I"],"urls":[")" +
                             repeat('u', 256) + R"("],"auths":[")" + repeat('a', 256) + R"("]}})");
             auto* s = reinterpret_cast<KXWCloudStorageEventIndex_s*>(out);
             EXPECT_EQ(c.client->OnGetEventIndexesByPage(s, 0, id), 0);
             *used = sizeof(KXWCloudStorageEventIndex_s);
             // The same 256 characters give two results: the URL loses one, and the authorisation
             // is kept whole because its field is larger.
             EXPECT_EQ(std::strlen(s->szUrl), 255u);
             EXPECT_EQ(std::strlen(s->szAuth), 256u);
         }},
        {"calendar",
         [&](OfflineCloudClient& c, unsigned char* out, size_t* used) {
             const int id = c.client->GetEventCalendar("d", "a", "b", nullptr);
             c.reply(id, R"({"code":0,"result":{"dateList":[")" + repeat('d', 64) + R"("]}})");
             auto* dates = reinterpret_cast<char(*)[KXWCLOUDSTORAGE_DATE_SIZE]>(out);
             c.client->OnGetEventCalendar(dates, 1, id);
             *used = KXWCLOUDSTORAGE_DATE_SIZE;
             // A date of 64 characters is cut to the 15 that fit in one row.
             EXPECT_EQ(std::strlen(dates[0]), 15u);
         }},
        {"media key",
         [&](OfflineCloudClient& c, unsigned char* out, size_t* used) {
             const int id = c.client->GetDecryptKey("k", nullptr);
             c.reply(id, R"({"code":0,"result":{"type":1,"decryptKey":")" + repeat('k', 1024) +
                             R"(","extraParams":{"iv":")" + huge + R"("}}})");
             auto* m = reinterpret_cast<KXWCloudStorageMediaKey_s*>(out);
             c.client->OnGetDecryptKey(m, id);
             *used = sizeof(KXWCloudStorageMediaKey_s);
             // 1024 characters lose one here, so an oversized key is shortened, while the vector
             // on the next line ends up empty.
             EXPECT_EQ(std::strlen(m->szDecryptKey), 1023u);
             EXPECT_EQ(std::strlen(m->szIv), 0u);  // longer than the schema allows: refused
         }},
        {"file auths",
         [&](OfflineCloudClient& c, unsigned char* out, size_t* used) {
             const char* urls[] = {"u"};
             const int id = c.client->GetFileAuths("d", urls, 1, nullptr);
             // No length is compared for this row; the scan of the bytes after the output is its
             // whole check.
             c.reply(id, R"({"code":0,"result":{"auths":[")" + big + R"("]}})");
             auto* auths = reinterpret_cast<char(*)[KXWCLOUDSTORAGE_AUTH_SIZE]>(out);
             c.client->OnGetFileAuths(auths, 1, id);
             *used = KXWCLOUDSTORAGE_AUTH_SIZE;
         }},
        {"failed timestamps",
         [&](OfflineCloudClient& c, unsigned char* out, size_t* used) {
             const int64_t t[] = {1};
             const int id = c.client->DeleteEvents("d", t, 0, 1, nullptr);
             c.reply(id, R"({"code":0,"result":{"failedTimestampList":[")" + repeat('1', 64) +
                             R"("]}})");
             // The limit here is the size passed by the caller, not that of a record: with 20
             // bytes, 19 of the 64 digits remain.
             c.client->OnDeleteEvents(reinterpret_cast<char*>(out), 20, 0, id);
             *used = 20;
             EXPECT_EQ(std::strlen(reinterpret_cast<char*>(out)), 19u);
         }},
        {"bind and status",
         [&](OfflineCloudClient& c, unsigned char* out, size_t* used) {
             const int id = c.client->BindByBarCode("p", "b", "u", "w", nullptr);
             c.reply(id, R"({"code":0,"result":{"devId":")" + repeat('i', 32) + R"("}})");
             // The two texts lie side by side in the area, the device id in bytes 0 to 7 and the
             // device type in bytes 8 to 15, and each reader is told that it has 8.
             c.client->OnBindByBarCode(id, reinterpret_cast<char*>(out), 8);
             const int st = c.client->GetDeviceStatusByBarCode("p", "b", nullptr);
             c.reply(st, R"({"code":0,"result":{"online":1,"bindStatus":0,"deviceType":")" +
                             repeat('t', 128) + R"("}})");
             int32_t online = 0, bind = 0;
             c.client->OnGetDeviceStatusByBarCode(st, &online, &bind,
                                                  reinterpret_cast<char*>(out) + 8, 8);
             *used = 16;
             // The type text follows directly after the id, so a missing terminator would make
             // this length run on past 7.
             EXPECT_EQ(std::strlen(reinterpret_cast<char*>(out)), 7u);
         }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        OfflineCloudClient c;
        // 4096 working bytes are followed by 64 guard bytes. Only the working part is zeroed on
        // the next line, so the records start blank and the guard keeps its value.
        std::vector<unsigned char> area(4096 + kGuardSize, kGuard);
        std::memset(area.data(), 0, 4096);
        size_t used = 0;
        row.run(c, area.data(), &used);
        // The size starts at 0, so a row that forgets to report it stops here, and one that
        // reports more than the working area stops on the next line.
        ASSERT_GT(used, 0u);
        ASSERT_LE(used, 4096u);
        std::vector<unsigned char> tail(area.begin() + static_cast<long>(used),
                                        area.begin() + static_cast<long>(used + kGuardSize));
        // Past the output the area was zero for the first bytes up to 4096; nothing was written.
        for (size_t i = used; i < 4096; ++i) {
            ASSERT_EQ(area[i], 0) << "written at " << i;
        }
        // The guard lies behind the working area and catches writes that run past all 4096 bytes.
        for (size_t i = 4096; i < area.size(); ++i) {
            ASSERT_EQ(area[i], kGuard);
        }
    }
}
