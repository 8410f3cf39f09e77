/*
 * Checks the command schema, the refusal of out-of-range values and the client's parsing of
 * replies and notifications. The reader tests feed a JSON text to a client through replyTo or
 * notification, which returns the comm id that the Parse methods then take to find that message's
 * values. Results come back through caller-owned lists, arrays and counts, so much of the checking
 * concerns what is left in slots the message did not fill. Some values are used up by their first
 * read, so the order of the Parse calls matters.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "command_fixture.h"

using streamtest::CommandClient;

namespace {

struct KeyRow {
    const char* group;  // null: a top-level key
    const char* key;
    int access;
    int type;
};

// Every key the builders write and the readers read is in the schema with its access and type
// (the two "id" records of "upload" are checked by the reader test below).
TEST(NetServiceSchema, LoadsWithEveryBuilderAndReaderKey) {
    const CommConfig* schema = streamtest::playerSchema();
    const int comm = schema->GetCommIndex(ZORVANETSERVICE_COMM);
    ASSERT_EQ(comm, 0);
    ASSERT_NE(schema->GetComm(comm), nullptr);
    EXPECT_EQ(schema->GetComm(comm)->iProtocolType, 2);
    constexpr int C = KXWCOMM_ENTRY_TYPE_C;
    constexpr int E = KXWCOMM_ENTRY_TYPE_E;
    constexpr int I = KXWCOMM_ENTRY_TYPE_I;
    constexpr int T = KXWCOMM_ENTRY_TYPE_T;
    const KeyRow rows[] = {
        {nullptr, "stop", 1, C},
        {nullptr, "remove_channels", 1, I},
        {nullptr, "playback_add_channels", 1, I},
        {nullptr, "session_id", 2, I},
        {nullptr, "channels_offline", 2, I},
        {nullptr, "channels_invalid", 2, I},
        {nullptr, "event_type", 3, E},
        {nullptr, "status", 2, E},
        {nullptr, "channels", 3, I},
        {nullptr, "resolutions", 3, E},
        {nullptr, "error_code", 3, I},
        {nullptr, "reason", 3, E},
        {nullptr, "enabled", 3, E},
        {nullptr, "in", 2, C},
        {nullptr, "out", 2, C},
        {nullptr, "timestamp", 2, C},
        {nullptr, "total_num", 2, I},
        {nullptr, "type", 2, I},
        {nullptr, "x", 2, I},
        {nullptr, "y", 2, I},
        {nullptr, "width", 2, I},
        {nullptr, "height", 2, I},
        {"av_config", "channel", 2, I},
        {"av_config", "video_codec", 2, E},
        {"av_config", "audio_codec", 2, E},
        {"av_config", "audio_sampling_rate", 2, E},
        {"av_config", "audio_bitwidth", 2, C},
        {"av_config", "audio_channels", 2, C},
        {"interleaved", "channel", 2, I},
        {"interleaved", "interleaved_id", 2, C},
        {"share_info", "share_id", 1, C},
        {"share_info", "seq_num", 1, I},
        {"extra_data", "share_info", 1, T},
        {"preview", "channels", 1, I},
        {"preview", "resolutions", 1, E},
        {"preview", "audio", 1, E},
        {"playback", "client_id", 1, I},
        {"playback", "channels", 1, I},
        {"playback", "scale", 1, C},
        {"playback", "type", 1, I},
        {"playback", "event_type", 1, I},
        {"playback", "start_time", 1, C},
        {"preview_add_channels", "channels", 1, I},
        {"preview_add_channels", "resolutions", 1, E},
        {"change_resolutions", "channels", 1, I},
        {"change_resolutions", "resolutions", 1, E},
        {"download", "client_id", 1, I},
        {"download", "channels", 1, I},
        {"download", "start_time", 1, C},
        {"download", "end_time", 1, C},
        {"download", "file_id", 1, C},
        {"download", "event_type", 1, C},
        {"download", "media_type", 1, I},
        {"download", "range", 1, C},
        {"download", "interval", 1, C},
        {"talk", "mode", 1, E},
        {"talk", "channel", 1, I},
        {"play", "start_time", 1, C},
        {"play", "end_time", 1, C},
        {"play", "scale", 1, C},
        {"panorama", "channels", 1, I},
        {"upload", "for", 1, C},
        {"upload", "id", 3, C},
        {"upload", "types", 1, C},
        {"photo", "channel", 1, I},
        {"photo", "path", 1, C},
        {"vurn_multitrans_connect", "session_id", 1, C},
        {"vurn_multitrans_connect", "user_type", 1, C},
    };
    for (const KeyRow& row : rows) {
        SCOPED_TRACE(std::string(row.group != nullptr ? row.group : "") + "." + row.key);
        // A grouped key has to be looked up with its group: channel exists under av_config with
        // access 2 and under talk with access 1.
        const CommEntry* entry =
            row.group != nullptr ? schema->GetSubkeyByName(row.key, row.group, ZORVANETSERVICE_COMM)
                                 : schema->GetEntryByName(row.key, ZORVANETSERVICE_COMM);
        ASSERT_NE(entry, nullptr);
        EXPECT_EQ(entry->iAccess, row.access);
        EXPECT_EQ(entry->iType, row.type);
    }
    // The enumerations travel as their names, in the order the readers index them.
    const CommEntry* event = schema->GetEntryByName("event_type", ZORVANETSERVICE_COMM);
    ASSERT_NE(event, nullptr);
    EXPECT_EQ(event->iMax, 11);
    // The words are indexed by the same constants the readers return, so a word moved in the
    // schema without its constant would make a notice report the wrong event.
    EXPECT_STREQ(event->aszWords[NETSERVICE_NOTIFY_STREAM_FINISH], "stream_finish");
    EXPECT_STREQ(event->aszWords[NETSERVICE_NOTIFY_DETECTION_REGION], "detection_region");
    const CommEntry* reason = schema->GetEntryByName("reason", ZORVANETSERVICE_COMM);
    ASSERT_NE(reason, nullptr);
    EXPECT_STREQ(reason->aszWords[NETSERVICE_REASON_PERMISSION_DENY], "permission_deny");
    EXPECT_STREQ(reason->aszWords[NETSERVICE_REASON_CHANNEL_TALK_BUSY], "channel_talk_busy");
}

// A value outside the schema's bounds fails the builder with the store's negative result and
// nothing reaches the request ring.
TEST(NetServiceCommands, RefusedValueSendsNothing) {
    // Channel 1 is within bounds, so the refusals below come from client id 300 and, for Photo,
    // from channel 64.
    const int32_t channel = 1;
    const uint32_t types[] = {1};
    CommandClient playback;
    EXPECT_LT(playback.client->Playback(&channel, 1, 300, types, 1, 5, "1/1", 0, nullptr, 0), 0);
    CommandClient download;
    EXPECT_LT(download.client->Download(&channel, 1, 300, nullptr, 0, 5, -1, 0, -1, "", nullptr,
                                        nullptr, 0),
              0);
    CommandClient photo;
    EXPECT_LT(photo.client->Photo(64, "p"), 0);
    // Each refused call has its own client, so an empty ring can be tied to that call; the step
    // gives a half-built command the chance to show up.
    for (CommandClient* c : {&playback, &download, &photo}) {
        c->step();
        EXPECT_EQ(MBUFFERSYSBufferDataSize(&c->request), 0);
    }
}

// av_config: codec names map to the engine's codec ids, codecs the engine lacks stay -1, and
// the bit width and channel count are read from their texts.
TEST(NetServiceReaders, AvConfig) {
    CommandClient c;
    const int id = c.replyTo(R"({"error_code":0,"av_config":[
        {"channel":1,"video_codec":"H264","audio_codec":"AAC","audio_sampling_rate":"8",
         "audio_bitwidth":"16","audio_channels":"1"},
        {"channel":2,"video_codec":"H265","audio_codec":"G711alaw"},
        {"channel":3,"audio_codec":"G711ulaw"},
        {"channel":4,"audio_codec":"G726"},
        {"channel":5,"audio_codec":"AC3"}]})");
    ASSERT_GT(id, 0);
    KXArrayList<ZORVANETSERVICEAVCONFIG> list;
    EXPECT_EQ(c.client->ParseAvConfig(&list, id), 0);
    ASSERT_EQ(list.GetCount(), 5);
    struct Row {
        int channel, video, audio;
    };
    // In the codec columns -1 covers two cases: channel 3 names no video codec at all, while
    // channel 5 names AC3, which gets no id.
    const Row rows[] = {{1, 100, 200}, {2, 101, 210}, {3, -1, 211}, {4, -1, 231}, {5, -1, -1}};
    for (int i = 0; i < 5; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(list.Get(i)->iChannel, rows[i].channel);
        EXPECT_EQ(list.Get(i)->iVideoCodec, rows[i].video);
        EXPECT_EQ(list.Get(i)->iAudioCodec, rows[i].audio);
    }
    EXPECT_EQ(list.Get(0)->iSampleRate, 11);  // "8" is the twelfth rate of the list
    EXPECT_EQ(list.Get(0)->iBitWidth, 16);
    EXPECT_EQ(list.Get(0)->iChannels, 1);
    // A missing sampling rate is -1 rather than 0, since 0 is itself a position in the rate list.
    EXPECT_EQ(list.Get(1)->iSampleRate, -1);
    list.Clear();
}

// Interleaved ids: "a-b" gives both ends, a single number gives it twice, anything else makes
// the result negative while the entries already read stay.
TEST(NetServiceReaders, Interleaved) {
    struct Case {
        const char* id;
        int result, first, last;
    };
    // The id "7-" has a readable first number, yet both ends become -1, so a caller does not see a
    // half-filled range.
    const Case cases[] = {{"3-6", 0, 3, 6},
                          {"4", 0, 4, 4},
                          {"a-b", -1, -1, -1},
                          {"7-", -1, -1, -1},
                          {"x", -1, -1, -1}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.id);
        CommandClient c;
        const int id = c.replyTo(std::string(R"({"error_code":0,"interleaved":[{"channel":2,)") +
                                 R"("interleaved_id":")" + k.id + R"("}]})");
        ASSERT_GT(id, 0);
        KXArrayList<ZORVANETSERVICEINTERLEAVEDID> list;
        const int result = c.client->ParseInterleaved(&list, id);
        // Only the sign of a failure is fixed, so any negative result is folded to -1 before
        // comparing.
        EXPECT_EQ(result < 0 ? -1 : result, k.result);
        // The entry is in the list even when its id is malformed, with its channel kept, so a
        // caller must look at the result or the ends and not at the count.
        ASSERT_EQ(list.GetCount(), 1);
        EXPECT_EQ(list.Get(0)->iChannel, 2);
        EXPECT_EQ(list.Get(0)->iFirst, k.first);
        EXPECT_EQ(list.Get(0)->iLast, k.last);
        list.Clear();
    }
}

// The session id, the greeter's int "id" (beside the text record of the same name) and the
// channel error lists of a reply.
TEST(NetServiceReaders, SessionIdGreeterIdAndChannelErrors) {
    CommandClient c;
    const int id = c.replyTo(R"({"error_code":0,"session_id":77,"upload":{"id":9001},
        "channels_offline":[1,2,3],"channels_invalid":[9]})");
    ASSERT_GT(id, 0);
    int session = -1;
    EXPECT_EQ(c.client->ParseSessionId(&session, id), 0);
    EXPECT_EQ(session, 77);
    int fileId = -1;
    EXPECT_EQ(c.client->ParseId(&fileId, id), 0);
    EXPECT_EQ(fileId, 9001);
    EXPECT_EQ(c.client->ParseId(&fileId, id), -1);  // read once
    int32_t offline[2] = {0, 0};
    int32_t invalid[4] = {0, 0, 0, 0};
    // Both counts work in two directions: the room in the array on entry, the number stored on
    // return.
    int offlineCount = 2;
    int invalidCount = 4;
    EXPECT_EQ(c.client->ParseChannelErrors(offline, &offlineCount, invalid, &invalidCount, id), 0);
    // The surplus channel 3 is dropped and the call still returns 0, so the result does not tell a
    // caller that the list was cut.
    EXPECT_EQ(offlineCount, 2);  // three sent, room for two
    EXPECT_EQ(offline[0], 1);
    EXPECT_EQ(offline[1], 2);
    EXPECT_EQ(invalidCount, 1);
    EXPECT_EQ(invalid[0], 9);
    int missing = 0;
    // The first read above used up the session id as well; a caller has to keep the value it got.
    EXPECT_EQ(c.client->ParseSessionId(&missing, id), -1);
}

// Caller-side storage for a notification's lists. The members have no initial values and are
// reused from one notice to the next, so the -1 or 0 expected for absent entries has to come from
// the parser.
struct NoticeArrays {
    static constexpr int kRoom = 8;
    int32_t channels[kRoom], resolutions[kRoom], status[kRoom], enabled[kRoom], direction[kRoom];
    // These need 64 bits: the test sends 5000000000, above the int32 limit of 2147483647.
    int64_t in[kRoom], out[kRoom], timestamp[kRoom];
    int32_t type[kRoom], x[kRoom], y[kRoom], width[kRoom], height[kRoom];
    // Returns pointers into this object, so it must outlive the ParseNotification call that gets
    // them.
    ZorvaNetServiceNotifyLists lists() {
        ZorvaNetServiceNotifyLists l;
        l.channels = channels;
        l.resolutions = resolutions;
        l.status = status;
        l.enabled = enabled;
        l.direction = direction;
        l.in = in;
        l.out = out;
        l.timestamp = timestamp;
        l.type = type;
        l.x = x;
        l.y = y;
        l.width = width;
        l.height = height;
        return l;
    }
};

// Notifications: the event type decides which lists are read and which count they take.
TEST(NetServiceReaders, NotificationsByEventType) {
    CommandClient c;
    NoticeArrays a;
    int event = -1;
    int count = NoticeArrays::kRoom;
    int error = 0;
    int reason = -1;

    int id = c.notification(4, R"({"event_type":"stream_finish","reason":"permission_deny"})");
    ASSERT_GT(id, 0);
    EXPECT_EQ(c.client->ParseNotification(id, &event, &count, a.lists(), &error, &reason), 0);
    EXPECT_EQ(event, NETSERVICE_NOTIFY_STREAM_FINISH);
    EXPECT_EQ(reason, NETSERVICE_REASON_PERMISSION_DENY);
    EXPECT_EQ(count, NoticeArrays::kRoom);  // left as given

    id = c.notification(4, R"({"event_type":"internal_error","error_code":-12})");
    EXPECT_EQ(c.client->ParseNotification(id, &event, &count, a.lists(), &error, &reason), 0);
    EXPECT_EQ(event, NETSERVICE_NOTIFY_INTERNAL_ERROR);
    EXPECT_EQ(error, -12);

    id = c.notification(5, R"({"event_type":"stream_status","status":["normal","finished"]})");
    count = NoticeArrays::kRoom;
    EXPECT_EQ(c.client->ParseNotification(id, &event, &count, a.lists(), &error, &reason), 0);
    EXPECT_EQ(event, NETSERVICE_NOTIFY_STREAM_STATUS);
    // The notice has no channels, so the count is that of its two status names.
    ASSERT_EQ(count, 2);
    EXPECT_EQ(a.status[0], 1);
    EXPECT_EQ(a.status[1], NETSERVICE_STATUS_FINISHED);
    EXPECT_EQ(a.channels[0], -1);  // absent lists keep -1

    id = c.notification(5, R"({"event_type":"channel_preview_params","channels":[3],
                              "resolutions":["THIRD"]})");
    // The count still holds 2 from the last notice; without this reset the parser would be told
    // that the arrays have room for only two entries.
    count = NoticeArrays::kRoom;
    EXPECT_EQ(c.client->ParseNotification(id, &event, &count, a.lists(), &error, &reason), 0);
    EXPECT_EQ(event, NETSERVICE_NOTIFY_CHANNEL_PREVIEW_PARAMS);
    ASSERT_EQ(count, 1);
    EXPECT_EQ(a.channels[0], 3);
    // THIRD is read as 2, the same number that the ChangeResolutions builder sends out as THIRD.
    EXPECT_EQ(a.resolutions[0], 2);

    id = c.notification(5, R"({"event_type":"channel_passenger_flow_info","channels":[1,2],
                              "in":["5000000000","7"],"out":["3"],"timestamp":["1700000000123"]})");
    count = NoticeArrays::kRoom;
    EXPECT_EQ(c.client->ParseNotification(id, &event, &count, a.lists(), &error, &reason), 0);
    // The count is 2, as for channels and in, although out and timestamp bring one entry each.
    ASSERT_EQ(count, 2);
    EXPECT_EQ(a.in[0], 5000000000LL);
    EXPECT_EQ(a.in[1], 7);
    EXPECT_EQ(a.out[0], 3);
    // An unfilled slot of this list holds 0, not the -1 of the int32 lists, so a caller cannot
    // tell it from a zero that was sent.
    EXPECT_EQ(a.out[1], 0);  // absent: 0
    EXPECT_EQ(a.timestamp[0], 1700000000123LL);

    id = c.notification(5, R"({"event_type":"channel_motor_status","channels":[6],
                              "status":["moving"]})");
    count = NoticeArrays::kRoom;
    EXPECT_EQ(c.client->ParseNotification(id, &event, &count, a.lists(), &error, &reason), 0);
    EXPECT_EQ(event, NETSERVICE_NOTIFY_CHANNEL_MOTOR_STATUS);
    ASSERT_EQ(count, 1);
    EXPECT_EQ(a.status[0], 4);
    // The notice sends no direction for the moving channel, which shows as -1.
    EXPECT_EQ(a.direction[0], -1);
}

// A detection_region notice announcing 1,000 regions fills only the room the caller gave (the
// arrays here are exactly that large, so AddressSanitizer catches any write past them).
TEST(NetServiceReaders, DetectionRegionCountIsClampedToTheArrays) {
    CommandClient c;
    std::string xs;
    // Three sizes differ in this test: 1000 regions announced, 20 coordinates sent and room for 3.
    // The list runs from 0 to 19, so a filled slot's value equals its index.
    for (int i = 0; i < 20; ++i) {
        xs += (i > 0 ? "," : "") + std::to_string(i);
    }
    const int id =
        c.notification(5, R"({"event_type":"detection_region","total_num":1000,"channels":[)" + xs +
                              R"(],"type":[1],"x":[)" + xs + R"(],"y":[)" + xs +
                              R"(],"width":[10],"height":[20]})");
    ASSERT_GT(id, 0);
    constexpr int kRoom = 3;
    // Each list is its own heap block, so the first element past kRoom lies outside it; in
    // NoticeArrays such a write could land in the neighbouring member and go unseen.
    auto channels = std::make_unique<int32_t[]>(kRoom);
    auto type = std::make_unique<int32_t[]>(kRoom);
    auto x = std::make_unique<int32_t[]>(kRoom);
    auto y = std::make_unique<int32_t[]>(kRoom);
    auto width = std::make_unique<int32_t[]>(kRoom);
    auto height = std::make_unique<int32_t[]>(kRoom);
    ZorvaNetServiceNotifyLists lists;
    lists.channels = channels.get();
    lists.type = type.get();
    lists.x = x.get();
    lists.y = y.get();
    lists.width = width.get();
    lists.height = height.get();
    int event = -1;
    int count = kRoom;
    EXPECT_EQ(c.client->ParseNotification(id, &event, &count, lists, nullptr, nullptr), 0);
    EXPECT_EQ(event, NETSERVICE_NOTIFY_DETECTION_REGION);
    // The announced total is cut to the count passed in, min(1000, 3) = 3, so on return the count
    // is a valid limit for a loop over the arrays.
    EXPECT_EQ(count, kRoom);
    EXPECT_EQ(x[2], 2);
    EXPECT_EQ(type[0], 1);
    // One type was sent for three regions, so the remaining slots hold -1.
    EXPECT_EQ(type[1], -1);
    EXPECT_EQ(width[0], 10);
    EXPECT_EQ(height[0], 20);
}

// A notification of no known event type reads as stream_status; its result is that of reading
// event_type, so a notice without one fails.
TEST(NetServiceReaders, NotificationWithoutEventType) {
    CommandClient c;
    const int id = c.notification(1, R"({"status":["finished"]})");
    ASSERT_GT(id, 0);
    int event = -1;
    int count = 2;
    // Only the status list is given, since a notice without an event type is read as
    // stream_status.
    int32_t status[2] = {0, 0};
    ZorvaNetServiceNotifyLists lists;
    lists.status = status;
    EXPECT_LT(c.client->ParseNotification(id, &event, &count, lists, nullptr, nullptr), 0);
    // The variable also starts at -1, so this shows that no event number was reported, not that
    // the parser wrote -1.
    EXPECT_EQ(event, -1);
}

}  // namespace
