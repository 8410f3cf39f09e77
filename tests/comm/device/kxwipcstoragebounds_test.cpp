/*
 * Builds replies whose texts and lists are as long as, or longer than, the records they are read
 * into, then runs the client's readers on them. Each row pairs a builder for the reply's members
 * with a function that reads them; filed joins the two by sending a request and handing the client
 * the reply under that request's id. The readers write into guarded records, whose surroundings
 * are checked afterwards. The same overrun n goes to builder and reader, so the reader knows
 * whether the texts still fit.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <unordered_map>

#include "comm/device/guarded_record.h"
#include "comm/device/ipc_fixture.h"
#include "comm/device/kxwcommhlipc.h"

// Bounds of the storage, recording and search readers: every reader fed texts at and past each
// field and lists past each capacity; guard bytes on both sides of each record stay untouched.

namespace {

using namespace guardtest;
using ipctest::IpcClient;

// The length must not be negative: the cast would turn it into a huge size.
std::string t(int length) {
    return std::string(static_cast<size_t>(length), '7');
}
// The quotes come on top of length, so q(31) is a text of 31 characters. Digits need no escaping.
std::string q(int length) {
    return "\"" + t(length) + "\"";
}
// A top-level or section list of `count` copies of `element`.
std::string list(int count, const std::string& element) {
    std::string out = "[";
    for (int i = 0; i < count; ++i) {
        out += (i > 0 ? "," : "") + element;
    }
    return out + "]";
}
// A list section of `count` instances numbered from 1, each holding `members`.
std::string instances(const char* section, int count, const std::string& members) {
    std::string out = std::string("\"") + section + "\":[";
    for (int i = 0; i < count; ++i) {
        out += (i > 0 ? "," : "") + std::string("{\"") + section + "_" + std::to_string(i + 1) +
               "\":{" + members + "}}";
    }
    return out + "]";
}

// Goes through a real request because the readers look replies up by id. Failures are reported
// with EXPECT, since ASSERT cannot be used in a function that returns a value.
int filed(IpcClient& ipc, const char* module, const char* descriptor, const std::string& members) {
    const int id =
        ipc.client->SendRequest(KXWIPC_KIND_GET, descriptor, 5000, module, &ipc.queue, -1,
                                KXWDirectRoute(), nullptr, nullptr, 0, nullptr, 0, nullptr);
    EXPECT_GE(id, 0);
    const std::string json = std::string(R"({"error_code":0,")") + module + "\":{" + members + "}}";
    // Even an oversized reply must be accepted here; holding to the field sizes is left to the
    // readers.
    EXPECT_EQ(ipc.reply(id, json), 0);
    return id;
}

// One row is run for several overruns, so both functions must cope with n of 0, where the texts
// just fit, as well as with larger values.
struct BoundsRow {
    const char* name;
    const char* module;
    const char* descriptor;
    // The module's members with texts `n` characters past what their field holds.
    std::function<std::string(int n)> members;
    std::function<void(IpcClient&, int id, int n)> read;
};

TEST(IpcStorageBounds, OversizedRepliesStayInTheirRecords) {
    // Ends in the middle of a member, right after the disk_name key, so whatever is appended must
    // begin with the name's value.
    const std::string disk = R"("rw_attr":"rw","status":"normal","type":"local","disk_name":)";
    const BoundsRow rows[] = {
        {"disk list", "harddisk_manage", "hd_info",
         [disk](int n) {
             // Forty disks meet room for three, so the list is too long even at n of 0, when the
             // texts themselves fit.
             return instances("hd_info", 40,
                              disk + q(31 + n) + R"(,"free_space":)" + q(15 + n) +
                                  R"(,"total_space":)" + q(15 + n) + R"(,"uuid":)" + q(39 + n) +
                                  R"(,"record_duration":)" + q(31 + n));
         },
         [](IpcClient& c, int id, int n) {
             auto g = guarded<KXWHardDiskInfo_s[3]>();
             int32_t count = -1;
             c.client->OnGetHardDiskList(id, g->record, 3, &count);
             expectIntact(*g);
             // A disk name past its field refuses the disk: nothing is cut into a wrong one.
             EXPECT_EQ(count, n == 0 ? 3 : 0);
             // Checked at each n, including those where no disk is accepted and the count is 0.
             expectTerminated(g->record[2].uuid);
         }},
        {"one disk", "harddisk_manage", "hd_info",
         [disk](int n) {
             // Name, free space and total space keep fitting lengths here. Only video_free_space
             // and uuid grow, so the disk itself is still accepted and the handling of those two
             // fields can be seen.
             return instances("hd_info", 1,
                              disk + q(31) + R"(,"free_space":)" + q(15) + R"(,"total_space":)" +
                                  q(15) + R"(,"video_free_space":)" + q(15 + n) + R"(,"uuid":)" +
                                  q(39 + n));
         },
         [](IpcClient& c, int id, int n) {
             auto g = guarded<KXWHardDiskInfo_s>();
             EXPECT_EQ(c.client->OnGetHardDiskInfo(id, 0, &g->record), 0);
             expectIntact(*g);
             // The two overlong fields are treated differently: a uuid of 40 characters or more
             // comes out empty, while video_free_space is cut to its first 15.
             EXPECT_EQ(std::strlen(g->record.uuid), n == 0 ? 39u : 0u);
             EXPECT_EQ(std::strlen(g->record.video_free_space), 15u);
         }},
        {"SD cards", "sd_manage", "sd_info",
         [](int n) {
             return instances("sd_info", 9,
                              R"("rw_attr":"rw","status":"normal","disk_name":)" + q(31 + n) +
                                  R"(,"free_space":)" + q(15 + n) + R"(,"total_space":)" +
                                  q(15 + n));
         },
         [](IpcClient& c, int id, int) {
             // The call takes no capacity, so the reader must stop at three by itself although
             // nine cards are sent. Unlike in the disk list, an overlong name does not drop the
             // card: the count is 3 for each n.
             auto g = guarded<KXWHardDiskInfo_s[3]>();
             int32_t count = -1;
             c.client->OnGetSdInfo(id, g->record, &count);
             expectIntact(*g);
             EXPECT_EQ(count, 3);
             expectTerminated(g->record[2].disk_name);
         }},
        {"disk capability", "harddisk_manage", "capability",
         [](int n) {
             // The capability is JSON inside a JSON string, hence the escaped quotes. Unescaped,
             // the inner text is 12 + 2030 + 2 = 2044 characters at n of 0.
             return R"("capability":{"harddisk_capability":"{\"version\":\")" + t(2030 + n) +
                    R"(\"}"})";
         },
         [](IpcClient& c, int id, int) {
             // The four flags sit side by side in one guarded block, so a write beyond the last
             // one reaches a guard.
             auto flags = guarded<bool[4]>();
             std::string version;
             c.client->OnGetHardDiskCapability(id, &version, &flags->record[0], &flags->record[1],
                                               &flags->record[2], &flags->record[3]);
             expectIntact(*flags);
         }},
        {"record plan", "record_plan", "chn1_channel",
         [](int n) {
             // Sunday has far too many periods and monday a single overlong one, so list length
             // and text length are both tried in one reply.
             return R"("chn1_channel":{"enabled":"on","sunday":)" + list(200, "\"0800-0900:1\"") +
                    R"(,"monday":[)" + q(1021 + n) + "]}";
         },
         [](IpcClient& c, int id, int) {
             auto g = guarded<KXWRecordPlan_s>();
             // Index 0 stands for chn1_channel, the section the reply holds.
             const int32_t indexes[] = {0};
             c.client->OnGetRecordPlan(id, indexes, 1, &g->record);
             expectIntact(*g);
             EXPECT_LE(g->record.astDays[0].iCount, 10);
         }},
        {"USB disks", "harddisk_manage", "usb_disk_info_list",
         [](int n) {
             return instances("usb_disk_info_list", 3, R"("ud_id":1,"uuid":)" + q(63 + n));
         },
         [](IpcClient& c, int id, int n) {
             std::unordered_map<int32_t, KXWUsbDiskInfo_s> disks;
             c.client->OnGetUsbDiskList(id, &disks);
             // All three entries carry ud_id 1 and the map is keyed by it, so they collapse into
             // one. Stopping here on another size matters, as disks[1] would insert a blank entry
             // if the key were absent.
             ASSERT_EQ(disks.size(), 1u);
             EXPECT_EQ(disks[1].uuid.size(), n == 0 ? 63u : 0u);
         }},
        {"upload strategy", "cloud_storage", "upload_strategy",
         [](int n) {
             return instances("upload_strategy", 5,
                              R"("upload_mode":1,"idle_hours":)" + list(12, q(9 + n)));
         },
         [](IpcClient& c, int id, int) {
             auto modes = guarded<int32_t[2]>();
             // The call is told 2, and fourteen plans make seven for each of the two. The reply
             // has five strategies with twelve idle hours each.
             auto idle = guarded<KXWPlan_s[14]>();
             c.client->OnGetUploadStrategy(modes->record, idle->record, 2, id);
             expectIntact(*modes);
             expectIntact(*idle);
         }},
        {"search dates", "playback", "search_results",
         [](int n) { return R"("search_results":{"date":[)" + q(255 + n) + "]}"; },
         [](IpcClient& c, int id, int) {
             auto time = guarded<int64_t>();
             // A marker value: the call still returns 0 for a date it cannot parse, and must leave
             // the caller's time as it was.
             time->record = 5;
             const int companion = 0;
             EXPECT_EQ(c.client->OnGetSearchResultDate(id, 0, &time->record, &companion), 0);
             expectIntact(*time);
             EXPECT_EQ(time->record, 5);  // "7777..." is no date
         }},
        {"device events", "event_push", "events",
         [](int n) { return instances("events", 2, R"("event_time":1,"event_id":)" + q(64 + n)); },
         [](IpcClient& c, int id, int n) {
             auto g = guarded<KXWDeviceEvent_s>();
             // Index 1 is the last of the two events. Its id may fill 64 characters; at 65 it
             // comes back empty, not shortened.
             c.client->OnGetDeviceEvent(id, 1, &g->record);
             expectIntact(*g);
             EXPECT_EQ(std::strlen(g->record.event_id), n == 0 ? 64u : 0u);
         }},
        {"media files", "media", "get_media_list",
         [](int n) {
             return R"("file_id":)" + list(3, q(63 + n)) + R"(,"start_time":)" +
                    list(3, q(31 + n)) + R"(,"end_time":)" + list(3, q(31 + n));
         },
         [](IpcClient& c, int id, int n) {
             auto g = guarded<KXWMediaFileInfo_s>();
             // The lists run in parallel, and index 2 takes the last entry of each. An overlong
             // file id empties that field without failing the call.
             EXPECT_EQ(c.client->OnGetMediaFile(id, 2, &g->record), 0);
             expectIntact(*g);
             EXPECT_EQ(std::strlen(g->record.file_id), n == 0 ? 63u : 0u);
         }},
        {"playback speeds", "playback", "scale_capability",
         [](int n) {
             return instances("scale_capability", 40, R"("change_pts":1,"value":)" + q(15 + n));
         },
         [](IpcClient& c, int id, int) {
             auto g = guarded<KXWScaleCapability_s[KXW_SCALE_CAPABILITY_COUNT]>();
             int32_t count = 0;
             // No capacity is passed, so the reader itself must stop at KXW_SCALE_CAPABILITY_COUNT
             // of the forty entries.
             c.client->OnGetPlaybackScaleCapability(id, g->record, &count);
             expectIntact(*g);
             EXPECT_EQ(count, KXW_SCALE_CAPABILITY_COUNT);
             expectTerminated(g->record[15].value);
         }},
        {"face media", "face_gallery", "face_media",
         [](int n) {
             // The face list mixes three family_face_ names with three bare numbers, so each kind
             // overflows its room for two. The six paths match the six faces by position.
             return R"("rest_num":0,"face_media":{"start_time":)" + list(9, q(31 + n)) +
                    R"(,"end_time":)" + list(9, "\"1\"") + R"(,"thumbnail_path":)" +
                    list(9, q(255 + n)) +
                    R"(,"face_list":["family_face_1","family_face_2","family_face_3","2","3","4"])" +
                    R"(,"face_path":)" + list(6, q(255 + n)) + "}";
         },
         [](IpcClient& c, int id, int) {
             auto media = guarded<KXWFaceMediaInfo_s[2]>();
             auto family = guarded<KXWFaceInfo_s[2]>();
             auto strangers = guarded<KXWFaceInfo_s[2]>();
             int32_t families = 0, others = 0, rest = 0, kept = 0;
             c.client->OnGetFaceMediaList(&families, &others, &rest, media->record, 2, &kept,
                                          family->record, 2, strangers->record, 2, id);
             expectIntact(*media);
             expectIntact(*family);
             expectIntact(*strangers);
             EXPECT_EQ(kept, 2);
             EXPECT_EQ(families, 2);
             expectTerminated(family->record[1].path);
         }},
        {"people days", "people_gallery", "date_list latest_day",
         [](int n) {
             return R"("date_list":{"total_num":9,"rest_num":0,"date":)" + list(9, q(31 + n)) +
                    R"(},"latest_day":{"total_num":1,"day":)" + q(31 + n) + "}";
         },
         [](IpcClient& c, int id, int) {
             auto dates = guarded<char[2][32]>();
             // The reader wants an array of row pointers, so the addresses of the two rows in the
             // guarded block are listed out; nine dates compete for them.
             char* buffers[] = {dates->record[0], dates->record[1]};
             int32_t total = 0, rest = 0;
             c.client->OnGetPeopleDateList(buffers, 2, 32, &total, &rest, id);
             expectIntact(*dates);
             auto day = guarded<char[32]>();
             // Reads the second section of the same reply under the same id, so the earlier read
             // must not have used the reply up.
             c.client->OnGetPeopleLatestDay(day->record, 32, &total, id);
             expectIntact(*day);
             expectTerminated(day->record);
         }},
        {"recorder replies", "chm", "get_recover_string_result",
         [](int n) {
             return R"("get_recover_string_result":{"status":1,"recover_string":)" + q(128 + n) +
                    "}";
         },
         [](IpcClient& c, int id, int) {
             auto text = guarded<char[KXW_RECOVER_STRING_SIZE]>();
             int32_t status = 0;
             c.client->OnGetRecoverStringResult(id, &status, text->record);
             expectIntact(*text);
             expectTerminated(text->record);
         }},
        {"condensed video", "download_capability", "condense_video",
         [](int n) { return R"("condense_video":{"interval":)" + list(6 + n % 64, "5") + "}"; },
         [](IpcClient& c, int id, int) {
             // The list has 6, 7 or 62 entries for n of 0, 1 and 3000, because 3000 % 64 is 56.
             // Here the overrun lies in the number of values, not in the length of a text.
             auto g = guarded<int32_t[KXW_CONDENSE_INTERVAL_COUNT]>();
             c.client->OnGetCondenseVideoCapability(g->record, id);
             expectIntact(*g);
         }},
        {"event images", "event_push", "images",
         [](int n) {
             return instances("images", 1,
                              R"("status":1,"event_id":)" + q(64 + n) + R"(,"url":)" + q(256 + n));
         },
         [](IpcClient& c, int id, int) {
             // Event id and url have separate guards, so an overrun of one cannot hide in the
             // other.
             auto event = guarded<char[KXW_IMAGES_EVENT_ID_SIZE]>();
             auto url = guarded<char[KXW_IMAGES_URL_SIZE]>();
             int32_t status = 0, progress = 0;
             c.client->OnGetImagesUploadStatus(id, 0, event->record, url->record, &status,
                                               &progress);
             expectIntact(*event);
             expectIntact(*url);
             expectTerminated(event->record);
             expectTerminated(url->record);
         }},
    };
    for (const BoundsRow& row : rows) {
        // 0 fills each field exactly, 1 is the smallest overrun and catches an off-by-one at the
        // terminator, and 3000 goes far beyond the record.
        for (int n : {0, 1, 3000}) {
            SCOPED_TRACE(std::string(row.name) + ", " + std::to_string(n) + " past the field");
            IpcClient ipc;
            // The arguments are evaluated before read is entered, so the reply is already filed
            // under the id that read receives.
            row.read(ipc, filed(ipc, row.module, row.descriptor, row.members(n)), n);
        }
    }
}

}  // namespace
