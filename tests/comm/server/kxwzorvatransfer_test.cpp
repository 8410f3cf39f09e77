/*
 * Drives the client's download, upload, PTZ, preset and record requests, plus the readers of many
 * other replies, without a server. A request method returns an id, negative when it refuses, and
 * that id then ties everything together: the timeout, URL and body are read back under it, a reply
 * text is fed in under it, and the matching On... reader is called with it. A reader therefore has
 * to run after its reply was fed. Two table runners cover the accepted and the refused requests,
 * and a last test captures the log while requests carrying passwords pass through.
 */
#include <gtest/gtest.h>

#include <clocale>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "comm/engine/engine_fixture.h"
#include "comm/server/kxwcommhlzorva.h"
#include "comm/server/zorva_fixture.h"
#include "support/log_capture.h"
#include "util/base/kxwlog.h"
#include "util/queue/kxwmsgqueue.h"

using commtest::sameJson;
using zorvatest::OfflineClient;

namespace {

// One request that must be accepted. The URL is compared character for character, the body through
// sameJson, so the body texts below may be split over several literals as long as they join to
// valid JSON.
struct BuilderCase {
    const char* what;
    // A std::function rather than a plain function pointer, because two record cases capture a
    // local id array by reference. That array must outlive the expectBuilt call, which it does as
    // a local of the test.
    std::function<int(KXWCOMMHLZORVA&)> build;
    const char* url;
    std::string body;
};

// Gives each case its own client, so that an id or a queued message of one case cannot reach the
// next. ASSERT_GE returns from this helper alone: the cases after a refused one are skipped, but
// the calling test goes on.
void expectBuilt(const std::vector<BuilderCase>& cases) {
    for (const BuilderCase& c : cases) {
        SCOPED_TRACE(c.what);
        OfflineClient offline;
        const int id = c.build(*offline.client);
        ASSERT_GE(id, 0);
        // The timeout is fixed here for the whole table, so a request with another timeout cannot
        // be added to these cases without giving BuilderCase a field for it.
        EXPECT_EQ(offline.method(id)->iTimeout, 5000);
        EXPECT_STREQ(offline.head(id).szURL, c.url);
        EXPECT_TRUE(sameJson(offline.body(id), c.body));
    }
}

// One request that must be turned down. It holds no URL or body, since a refused call returns no
// id under which they could be read.
struct RefusalCase {
    const char* what;
    std::function<int(KXWCOMMHLZORVA&)> build;
};

// Each refusal is negative and leaves nothing queued.
void expectRefused(const std::vector<RefusalCase>& cases) {
    for (const RefusalCase& c : cases) {
        SCOPED_TRACE(c.what);
        OfflineClient offline;
        EXPECT_LT(c.build(*offline.client), 0);
        // The client is fresh for this case, so anything but idle can come only from the refused
        // call itself.
        EXPECT_EQ(offline.comm()->IsIdle(), 1);
    }
}

// Fills the three fields that each upload case here starts from; the others keep the defaults of
// the struct. Those defaults mean "not given": the body of the upload without URL or type names
// neither of them, nor a storage device. The caller changes single fields afterwards.
KXWZorvaUploadToServerReq_s uploadRequest(const char* password) {
    KXWZorvaUploadToServerReq_s request;
    std::strcpy(request.videoDevId, "101");
    std::strcpy(request.username, "ftp");
    std::strcpy(request.password, password);
    return request;
}

// Bytes around a record that no reader may touch.
constexpr unsigned char kGuard = 0x5A;
// Puts a caller's record between two runs of known bytes, so that a reader writing outside it is
// noticed. The records used here are int32_t and char arrays, which leave no padding after 16
// bytes, so the very first byte past the record already falls into the guard.
template <typename T>
struct Guarded {
    unsigned char before[16];
    T record;
    unsigned char after[16];
    // The record is value-initialised, so a number starts at 0 and a text starts empty. A check
    // for 0 or for an empty text afterwards therefore also holds when the reader stored nothing at
    // all.
    Guarded() : record() {
        std::memset(before, kGuard, sizeof(before));
        std::memset(after, kGuard, sizeof(after));
    }
    // One index serves both runs because they have the same size. An overrun that wrote 0x5A
    // itself would go unnoticed, but the reply texts here are made of other letters, and a
    // terminating zero differs too.
    bool intact() const {
        for (size_t i = 0; i < sizeof(before); ++i) {
            if (before[i] != kGuard || after[i] != kGuard) {
                return false;
            }
        }
        return true;
    }
};

}  // namespace

// Download channels and uploads: the download always names its types (stored ones only, in
// order), leaves out negative times; the upload names a type only when it stores one and always
// sends the target's user and password, even without a URL.
TEST(ZorvaTransfer, BuildersUrlAndBody) {
    expectBuilt({
        {"download with types {1,-1,3}",
         [](KXWCOMMHLZORVA& c) {
             // The count of 3 bounds what is read and the sign decides what is kept: from
             // {1,-1,3,9} the -1 is dropped and the 9 never looked at, which gives [1,3]. The end
             // time is left at its default and so is missing from the body.
             KXWZorvaDownloadChanReq_s request;
             std::strcpy(request.videoDevId, "101");
             std::strcpy(request.storageType, "nvr");
             request.videoType[0] = 1;
             request.videoType[1] = -1;
             request.videoType[2] = 3;
             request.videoType[3] = 9;  // beyond the count: not sent
             request.videoTypeCount = 3;
             request.startTime = 1704038400;
             return c.AddDownloadFileChn(&request, nullptr);
         },
         "/vurn/playback/v2/addDownloadFileChn",
         R"({"videoDevId":"101","storageType":"nvr","videoType":[1,3],"startTime":1704038400})"},
        {"download without types",
         [](KXWCOMMHLZORVA& c) {
             // The type count stays at its default, yet the body still carries "videoType" as an
             // empty list. The end time of 0 is sent, because only negative times count as not
             // given; the untouched start time is left out.
             KXWZorvaDownloadChanReq_s request;
             std::strcpy(request.videoDevId, "101");
             std::strcpy(request.storageDevId, "900");
             request.endTime = 0;
             return c.AddDownloadFileChn(&request, nullptr);
         },
         "/vurn/playback/v2/addDownloadFileChn",
         R"({"videoDevId":"101","storageDevId":"900","videoType":[],"endTime":0})"},
        {"delete channel",
         [](KXWCOMMHLZORVA& c) { return c.DeleteDownloadFileChn("101", "", nullptr, "s1", nullptr); },
         "/vurn/playback/v1/deleteDownloadFileChn", R"({"videoDevId":"101","sessionId":"s1"})"},
        {"flow rate",
         [](KXWCOMMHLZORVA& c) {
             // All three optional texts are filled here, so the body shows each of them; the
             // delete and suspend cases pass empty or null ones, and those members vanish instead
             // of going out empty.
             return c.SetVideoDownloadFlowRate("101", "900", "nvr", "s1", "2/1", nullptr);
         },
         "/vurn/playback/v1/setVideoDownloadFlowRate",
         R"({"videoDevId":"101","storageDevId":"900","storageType":"nvr","sessionId":"s1",)"
         R"("scale":"2/1"})"},
        {"suspend",
         [](KXWCOMMHLZORVA& c) { return c.SuspendDownloadFile("101", "", "", "s1", 1, nullptr); },
         "/vurn/playback/v1/suspendDownloadFile",
         R"({"videoDevId":"101","sessionId":"s1","suspendOrNot":1})"},
        {"suspend with a bad flag",
         [](KXWCOMMHLZORVA& c) { return c.SuspendDownloadFile("101", "", "", "s1", 2, nullptr); },
         "/vurn/playback/v1/suspendDownloadFile", R"({"videoDevId":"101","sessionId":"s1"})"},
        {"upload without URL or type",
         [](KXWCOMMHLZORVA& c) {
             // The times 10 and 20 are sent as given, while "downloadInfo" holds just the user and
             // password. The object itself stays even though there is no URL to put into it.
             KXWZorvaUploadToServerReq_s request = uploadRequest("Up#Load77");
             request.startTime = 10;
             request.endTime = 20;
             return c.UploadToServer(&request, nullptr);
         },
         "/vurn/playback/v1/uploadToServer",
         R"({"videoDevId":"101","startTime":10,"endTime":20,)"
         R"("downloadInfo":{"username":"ftp","password":"Up#Load77"}})"},
        {"upload with URL and type",
         [](KXWCOMMHLZORVA& c) {
             KXWZorvaUploadToServerReq_s request = uploadRequest("Up#Load77");
             std::strcpy(request.storageDevId, "900");
             std::strcpy(request.url, "ftp://10.0.0.9/in");
             // Type 0 is a real value and must appear in the body. A test for "non-zero" in the
             // builder would drop it, just as the case above drops the unset default.
             request.videoType = 0;
             return c.UploadToServer(&request, nullptr);
         },
         "/vurn/playback/v1/uploadToServer",
         R"({"videoDevId":"101","storageDevId":"900","videoType":0,)"
         R"("downloadInfo":{"url":"ftp://10.0.0.9/in","username":"ftp","password":"Up#Load77"}})"},
        {"cancel upload", [](KXWCOMMHLZORVA& c) { return c.CancelUploadToServer("u1", nullptr); },
         "/vurn/playback/v1/cancelUploadToServer", R"({"sessionId":"u1"})"},
        {"upload progress",
         [](KXWCOMMHLZORVA& c) { return c.GetUploadToServerProcess("u1", nullptr); },
         "/vurn/playback/v1/getUploadToServerProcess", R"({"sessionId":"u1"})"},
        {"check target",
         [](KXWCOMMHLZORVA& c) {
             // The empty user name is simply left out here and the request goes out. This differs
             // from UploadToServer, which refuses an upload whose user name is empty.
             return c.CheckUploadServerAvailable("ftp://h", "", "Chk#Pass1", nullptr);
         },
         "/vurn/playback/v1/checkUploadServerAvailable",
         R"({"url":"ftp://h","password":"Chk#Pass1"})"},
    });
    // Most cases differ from an accepted request in a single point, so that the refusal can be
    // traced to that point.
    expectRefused({
        {"null download", [](KXWCOMMHLZORVA& c) { return c.AddDownloadFileChn(nullptr, nullptr); }},
        {"download without video device",
         [](KXWCOMMHLZORVA& c) {
             // The second assignment to the count is the one that matters: it is one above the
             // largest number of types allowed, so a builder trusting it would go past that limit
             // when reading the types.
             KXWZorvaDownloadChanReq_s request;
             request.videoTypeCount = 0;
             std::strcpy(request.storageDevId, "900");
             // Not stored when empty: the request would go out without it, so the count check
             // is what refuses here.
             request.videoTypeCount = KXWZORVA_MAX_VIDEO_TYPES + 1;
             return c.AddDownloadFileChn(&request, nullptr);
         }},
        {"null upload", [](KXWCOMMHLZORVA& c) { return c.UploadToServer(nullptr, nullptr); }},
        {"upload password of five",
         [](KXWCOMMHLZORVA& c) {
             // An upload with these same other fields and a nine-character password is accepted
             // elsewhere in these tests, so the five-character password is what refuses this one.
             KXWZorvaUploadToServerReq_s request = uploadRequest("12345");
             return c.UploadToServer(&request, nullptr);
         }},
        {"upload without user",
         [](KXWCOMMHLZORVA& c) {
             KXWZorvaUploadToServerReq_s request = uploadRequest("Up#Load77");
             // Clears the name that uploadRequest filled in, leaving the valid password, so the
             // missing user alone causes the refusal.
             request.username[0] = '\0';
             return c.UploadToServer(&request, nullptr);
         }},
        {"cancel without session",
         [](KXWCOMMHLZORVA& c) { return c.CancelUploadToServer(nullptr, nullptr); }},
    });
}

// Session ids are cut to the caller's field; the progress is read as the server gives it.
TEST(ZorvaTransfer, SessionReplies) {
    // One client carries all the exchanges of this test. Each reply belongs to the id of the
    // request just made, so id is assigned anew before the next reply is fed.
    OfflineClient offline;
    KXWCOMMHLZORVA& c = *offline.client;
    KXWZorvaDownloadChanReq_s request;
    std::strcpy(request.videoDevId, "101");
    int id = c.AddDownloadFileChn(&request, nullptr);
    // With 100 characters the id is longer than the 64-byte field below, which leaves room for 63
    // of them and the terminator. The cut is no error: the reader still returns 0.
    const std::string session(100, 's');
    ASSERT_EQ(offline.reply(id, R"({"error_code":0,"result":{"sessionId":")" + session + R"("}})"),
              0);
    Guarded<char[64]> field;
    EXPECT_EQ(c.OnAddDownloadFileChn(id, field.record, sizeof(field.record)), 0);
    EXPECT_EQ(std::string(field.record), std::string(63, 's'));
    EXPECT_TRUE(field.intact());
    // The reply is still there and was read well a moment ago, so the -1 comes from the null
    // target alone.
    EXPECT_EQ(c.OnAddDownloadFileChn(id, nullptr), -1);

    KXWZorvaUploadToServerReq_s upload = uploadRequest("Up#Load77");
    id = c.UploadToServer(&upload, nullptr);
    ASSERT_EQ(offline.reply(id, R"({"error_code":0,"result":{"sessionId":"up-1"}})"), 0);
    // The size argument is left out of the call below, so the buffer is declared with the session
    // id constant instead of a freely chosen length.
    char sessionId[KXWZORVA_SESSION_ID_SIZE] = "";
    EXPECT_EQ(c.OnUploadToServer(id, sessionId), 0);
    EXPECT_STREQ(sessionId, "up-1");

    id = c.GetUploadToServerProcess("up-1", nullptr);
    ASSERT_EQ(offline.reply(id, R"({"error_code":0,"result":{"process":640}})"), 0);
    // The 640 in the reply is above 100, so a reader that limited the value to a percentage would
    // be caught here.
    int32_t process = 0;
    EXPECT_EQ(c.OnGetUploadToServerProcess(id, &process), 0);
    EXPECT_EQ(process, 640);
    id = c.GetUploadToServerProcess("up-1", nullptr);
    ASSERT_EQ(offline.reply(id, R"({"error_code":0,"result":{}})"), 0);
    // A reply can report success and still lack the member. That counts as a failure, and the
    // variable keeps the 640 of the reply before it, so a caller must look at the return value to
    // know whether the number is new.
    EXPECT_LT(c.OnGetUploadToServerProcess(id, &process), 0);
    EXPECT_EQ(process, 640);
    EXPECT_EQ(c.OnGetUploadToServerProcess(id, nullptr), -1);
}

// PTZ through the server: the speed as six decimals with a point under any process locale, the
// direction within the schema's 0-12, a null device refused.
TEST(ZorvaPtz, MotionCtrlSpeedText) {
    struct Case {
        const char* what;
        int32_t direction;
        int32_t startOrNot;
        float speed;
        const char* text;
    };
    // The expected texts are rounded, not cut: 4/7 is 0.5714285..., which becomes "0.571429" at
    // six decimals. The negative speed shows that the sign passes through without a check, unlike
    // the direction and the start flag.
    const Case cases[] = {
        {"start", 1, 1, 4.0f / 7.0f, "0.571429"},
        {"stop", 0, 0, 0.0f, "0.000000"},
        {"one half", 5, 1, 0.5f, "0.500000"},
        {"no sign check", 3, 1, -1.25f, "-1.250000"},
    };
    // The text setlocale returns may be overwritten by the next setlocale call, so it is copied
    // into a string before the loop changes the locale.
    const char* saved = std::setlocale(LC_ALL, nullptr);
    const std::string previous = saved != nullptr ? saved : "C";
    // The German locale writes a decimal comma, so a speed formatted with the plain printf family
    // would come out as "0,571429" there. The "C" locale gives the reference result.
    for (const char* locale : {"C", "de_DE.UTF-8"}) {
        if (std::setlocale(LC_ALL, locale) == nullptr) {
            // A missing locale is a failure and not a skip: without it the comma case would not
            // have been tried, and the test would pass without having shown anything.
            ADD_FAILURE() << "locale " << locale << " missing (locales-all)";
            continue;
        }
        for (const Case& k : cases) {
            SCOPED_TRACE(std::string(locale) + " " + k.what);
            // The client is created and the request built after the locale switch, so the whole
            // path from the float to the body text runs under the locale being tried.
            OfflineClient offline;
            const int id =
                offline.client->MotionCtrl("cam-1", k.direction, k.startOrNot, k.speed, nullptr);
            ASSERT_GE(id, 0);
            EXPECT_STREQ(offline.head(id).szURL, "/vurn/ptz/v1/motionCtrl");
            // The direction and flag are JSON numbers, whereas the speed stands in quotes: it
            // travels as text, which is why its exact digits matter.
            EXPECT_TRUE(sameJson(offline.body(id), R"({"id":"cam-1","direction":)" +
                                                       std::to_string(k.direction) +
                                                       R"(,"startOrNot":)" +
                                                       std::to_string(k.startOrNot) +
                                                       R"(,"speed":")" + k.text + R"("})"));
        }
    }
    // The locale belongs to the whole process, so it is put back before the remaining checks and
    // before other tests run.
    std::setlocale(LC_ALL, previous.c_str());
    OfflineClient offline;
    // The values are one step outside their ranges: 13 for a direction of at most 12, and 2 for a
    // flag of 0 or 1. For these any negative result will do, while the null device ids below must
    // give exactly -1.
    EXPECT_LT(offline.client->MotionCtrl("cam-1", 13, 1, 0.5f, nullptr), 0);
    EXPECT_LT(offline.client->MotionCtrl("cam-1", 1, 2, 0.5f, nullptr), 0);
    EXPECT_EQ(offline.client->MotionCtrl(nullptr, 1, 1, 0.5f, nullptr), -1);
    EXPECT_EQ(offline.client->Reset(nullptr, nullptr), -1);
    EXPECT_EQ(offline.client->GetAllPresets(nullptr, nullptr), -1);
    EXPECT_EQ(offline.client->OperatePreset(nullptr, "1", "a", 0, nullptr), -1);
    // All the refusals above went through this one client, so a single idle check covers them
    // together.
    EXPECT_EQ(offline.comm()->IsIdle(), 1);
}

// Presets and record configuration: their paths and bodies, and the schema's refusals.
TEST(ZorvaPtz, BuildersUrlAndBody) {
    // The count passed with the array decides how much of it is sent: the delete case passes 2 and
    // sends [4,5], the change case passes 1 and sends [4].
    const int32_t ids[] = {4, 5};
    expectBuilt({
        {"reset", [](KXWCOMMHLZORVA& c) { return c.Reset("cam-1", nullptr); },
         "/vurn/ptz/v1/reset", R"({"id":"cam-1"})"},
        {"presets", [](KXWCOMMHLZORVA& c) { return c.GetAllPresets("cam-1", nullptr); },
         "/vurn/ptz/v1/getAllPresets", R"({"id":"cam-1"})"},
        {"operate preset",
         [](KXWCOMMHLZORVA& c) { return c.OperatePreset("cam-1", "12", "gate", 2, nullptr); },
         "/vurn/ptz/v1/operatePreset",
         R"({"id":"cam-1","presetId":"12","presetName":"gate","operation":2})"},
        {"add configuration without devices",
         [](KXWCOMMHLZORVA& c) { return c.AddRecordCfgs({}, 1, 0, 3, 2, "st-1", nullptr); },
         "/vurn/record/v1/addRecordCfgs",
         R"({"devIds":[],"storageList":[{"recordSwitch":1,"streamType":0,"recordPlanId":3,)"
         R"("storageType":2,"storageDevId":"st-1"}]})"},
        {"add configuration of two devices",
         [](KXWCOMMHLZORVA& c) {
             // An empty storage device id is sent as "" in this request. The download and upload
             // requests leave an empty one out, so the two ways of building must not be merged.
             return c.AddRecordCfgs({"d1", "d2"}, 0, 1, 7, 0, "", nullptr);
         },
         "/vurn/record/v1/addRecordCfgs",
         R"({"devIds":["d1","d2"],"storageList":[{"recordSwitch":0,"streamType":1,)"
         R"("recordPlanId":7,"storageType":0,"storageDevId":""}]})"},
        {"delete configurations",
         [&](KXWCOMMHLZORVA& c) { return c.DelRecordCfgs(ids, 2, nullptr); },
         "/vurn/record/v1/delRecordCfgs", R"({"ids":[4,5]})"},
        {"delete no configuration",
         [](KXWCOMMHLZORVA& c) { return c.DelRecordCfgs(nullptr, 0, nullptr); },
         "/vurn/record/v1/delRecordCfgs", R"({"ids":[]})"},
        {"configurations page",
         [](KXWCOMMHLZORVA& c) { return c.GetRecordCfgs(0, 20, "p1", 6, nullptr); },
         "/vurn/record/v1/getRecordCfgs",
         R"({"start":0,"limit":20,"filterAnd":{"projectId":"p1","regionId":6}})"},
        {"change configurations",
         [&](KXWCOMMHLZORVA& c) { return c.SetRecordCfgs(ids, 1, 1, 9, 0, nullptr); },
         "/vurn/record/v1/setRecordCfgs",
         R"({"ids":[4],"recordSwitch":1,"recordPlanId":9,"streamType":0})"},
        {"plans", [](KXWCOMMHLZORVA& c) { return c.GetAllRecordPlans(nullptr); },
         "/vurn/record/v1/getAllRecordPlans", "{}"},
    });
    // Several of these sit next to an accepted case above: a page of 20 passes and 21 does not,
    // preset id "12" passes and "1234" does not. Null ids are refused with a count of 2, but with
    // a count of 0 they give an empty list.
    expectRefused({
        {"page of 21", [](KXWCOMMHLZORVA& c) { return c.GetRecordCfgs(0, 21, "p1", 6, nullptr); }},
        {"preset id of four digits",
         [](KXWCOMMHLZORVA& c) { return c.OperatePreset("cam-1", "1234", "a", 0, nullptr); }},
        {"preset operation 4",
         [](KXWCOMMHLZORVA& c) { return c.OperatePreset("cam-1", "1", "a", 4, nullptr); }},
        {"preset name of blanks",
         [](KXWCOMMHLZORVA& c) { return c.OperatePreset("cam-1", "1", "  ", 0, nullptr); }},
        {"ids missing", [](KXWCOMMHLZORVA& c) { return c.SetRecordCfgs(nullptr, 2, 1, 1, 1, nullptr); }},
    });
}

// Preset, plan and configuration replies: presets by their number, 0 even without a maximum;
// configurations from the entries the page holds, each with its first "expand" row.
TEST(ZorvaPtz, Replies) {
    OfflineClient offline;
    KXWCOMMHLZORVA& c = *offline.client;
    int id = c.GetAllPresets("cam-1", nullptr);
    ASSERT_EQ(offline.reply(id, R"({"error_code":0,"result":{"ids":["1","12"],)"
                                R"("presetNames":["door","gate"]}})"),
              0);
    KXArrayList<KXWZorvaPreset_s> presets;
    // An odd start value that no reply here contains, so it can be seen whether the reader wrote
    // to it.
    int32_t maxNumber = -7;
    // The reply has no "presetMaxNumber", yet the result is 0 and maxNumber keeps its -7. A caller
    // has to set the variable beforehand if it wants a usable value in that case. Ids and names
    // are paired by their position in the two lists.
    EXPECT_EQ(c.OnGetAllPresets(id, &presets, &maxNumber), 0);
    ASSERT_EQ(presets.Count(), 2);
    EXPECT_EQ(presets.Get(0)->presetId, 1);
    EXPECT_EQ(presets.Get(1)->presetId, 12);
    EXPECT_STREQ(presets.Get(1)->presetName, "gate");
    EXPECT_EQ(maxNumber, -7);
    id = c.GetAllPresets("cam-1", nullptr);
    ASSERT_EQ(offline.reply(id, R"({"error_code":0,"result":{"ids":["3"],"presetNames":[],)"
                                R"("presetMaxNumber":255}})"),
              0);
    // The same list is passed again and grows from two presets to three: the reader appends and
    // does not clear. A caller that reuses a list must empty it first, or old entries stay in
    // front of the new ones.
    EXPECT_EQ(c.OnGetAllPresets(id, &presets, &maxNumber), 0);
    ASSERT_EQ(presets.Count(), 3);
    EXPECT_EQ(presets.Get(2)->presetId, 3);
    // The reply names one id but no name at that position. The preset is kept with an empty name
    // instead of being dropped.
    EXPECT_STREQ(presets.Get(2)->presetName, "");
    EXPECT_EQ(maxNumber, 255);
    EXPECT_EQ(c.OnGetAllPresets(id, nullptr, &maxNumber), -1);

    id = c.GetRecordCfgs(0, 20, "p1", 1, nullptr);
    ASSERT_EQ(offline.reply(id, R"({"error_code":0,"result":{"total":3,"list":[)"
                                R"({"devId":"d1","devName":"cam","parentId":"n1","ip":"10.0.0.2",)"
                                R"("storageNum":1,"devStorageType":-1,"expand":[{"id":31,)"
                                R"("isParent":0,"recordSwitch":1,"streamType":1,"recordPlanId":2,)"
                                R"("recordPlanName":"all day","storageType":3,)"
                                R"("storageDevId":"st","storageDevName":"store"},{"id":99}]},)"
                                R"({"devId":"d2","devName":"cam2","parentId":"","ip":"",)"
                                R"("storageNum":2,"devStorageType":0,"expand":[{"id":32,)"
                                R"("isParent":1,"recordSwitch":0,"streamType":0,"recordPlanId":4,)"
                                R"("recordPlanName":"night","storageType":0,"storageDevId":"",)"
                                R"("storageDevName":""}]}]}})"),
              0);
    KXArrayList<KXWZorvaRecordCfg_s> configs;
    // The reply says "total" 3 but holds two entries, and this is a success with two records. The
    // total is thus no measure for the length of the list.
    EXPECT_EQ(c.OnGetRecordCfgs(id, &configs), 0);
    ASSERT_EQ(configs.Count(), 2);
    EXPECT_STREQ(configs.Get(0)->ip, "10.0.0.2");
    EXPECT_EQ(configs.Get(0)->devStorageType, -1);
    // The first entry has two "expand" rows, with ids 31 and 99. The record takes its id, plan and
    // storage from the first and ignores the second, so one device gives one record.
    EXPECT_EQ(configs.Get(0)->id, 31);
    EXPECT_EQ(configs.Get(0)->storageType, 3);
    EXPECT_STREQ(configs.Get(0)->recordPlanName, "all day");
    EXPECT_STREQ(configs.Get(0)->storageDevName, "store");
    EXPECT_EQ(configs.Get(1)->id, 32);
    EXPECT_EQ(configs.Get(1)->isParent, 1);
    EXPECT_STREQ(configs.Get(1)->recordPlanName, "night");
    EXPECT_EQ(c.OnGetRecordCfgs(id, nullptr), -1);

    id = c.GetAllRecordPlans(nullptr);
    ASSERT_EQ(offline.reply(id, R"({"error_code":0,"result":{"result":[{"recordPlanId":2,)"
                                R"("userDefinedSign":0,"planName":"all day"},{"recordPlanId":5,)"
                                R"("userDefinedSign":1}]}})"),
              0);
    KXArrayList<KXWZorvaRecordPlan_s> plans;
    // The second plan has no "planName", which makes the result negative, but both plans are
    // already in the list with the values that could be read. A negative result therefore does not
    // mean an empty list.
    EXPECT_LT(c.OnGetAllRecordPlans(id, &plans), 0);
    ASSERT_EQ(plans.Count(), 2);
    EXPECT_STREQ(plans.Get(0)->planName, "all day");
    EXPECT_EQ(plans.Get(1)->recordPlanId, 5);
    EXPECT_EQ(plans.Get(1)->userDefinedSign, 1);
    EXPECT_EQ(c.OnGetAllRecordPlans(id, nullptr), -1);
}

// Every reader of these requests against a reply far larger than its records: texts over their
// fields, long lists, values out of range. Guard bytes around each caller's record stay intact.
TEST(ZorvaOperations, OversizedRepliesStayInTheirRecords) {
    // At 70000 characters this is above 65535, so a length kept in 16 bits would wrap. The
    // 2000-character text below is also longer than the fields it is aimed at, but far smaller,
    // and some readers treat the two differently: see the two session cases.
    const std::string huge(70000, 'x');
    const std::string big(2000, 'y');
    // Joins n copies of an item with commas between them and none at the end, so that the result
    // can be put straight between the brackets of a JSON list. Calls may be nested, as the
    // configurations case does.
    auto entries = [](int n, const std::string& item) {
        std::string out;
        for (int i = 0; i < n; ++i) {
            out += (i ? "," : "") + item;
        }
        return out;
    };
    // Here read returns its verdict instead of using EXPECT macros, so the loop at the end reports
    // a failure under the name of its case. The readers' own return values are mostly ignored,
    // because a damaged reply may rightly give an error.
    struct Case {
        const char* what;
        std::function<int(KXWCOMMHLZORVA&)> build;
        std::string body;
        std::function<bool(KXWCOMMHLZORVA&, int)> read;  // true when the guards held
    };
    Case cases[] = {
        {"group list", [](KXWCOMMHLZORVA& c) { return c.GetDeviceGroupList(nullptr); },
         R"({"error_code":0,"result":{"deviceGroupList":[)" +
             entries(300, R"({"deviceGroupId":1,"deviceGroupName":")" + big +
                              R"(","screenCount":99999999999,"deviceGroupSize":9999})") +
             "]}}",
         [](KXWCOMMHLZORVA& c, int id) {
             // All 300 entries have to arrive, each with a name cut to fewer than 36 characters
             // from the 2000 sent. The screen count of 99999999999 does not fit into 32 bits and
             // must do no harm either.
             KXArrayList<KXWZorvaTourGroup_s> groups;
             c.OnGetDeviceGroupList(id, &groups);
             return groups.Count() == 300 && std::strlen(groups.Get(0)->deviceGroupName) < 36;
         }},
        {"group devices",
         [](KXWCOMMHLZORVA& c) { return c.GetDeviceListInGroup(1, 0, 10, nullptr); },
         R"({"error_code":0,"result":{"currentOrderId":")" + big + R"(","deviceList":[)" +
             entries(50, R"({"devId":")" + big + R"(","deviceName":")" + huge +
                             R"(","projectName":")" + big + R"(","regionName":")" + big + R"("})") +
             "]}}",
         [](KXWCOMMHLZORVA& c, int id) {
             KXArrayList<KXWZorvaTourGroupDevice_s> devices;
             // The reply gives 2000 letters where a number is expected. What ends up in the record
             // is left open; just its neighbours are checked.
             Guarded<int32_t> current;
             c.OnGetDeviceListInGroup(id, &devices, &current.record);
             return current.intact() && devices.Count() == 50;
         }},
        {"group id", [](KXWCOMMHLZORVA& c) { return c.AddDeviceGroup("a", 1, 1, nullptr, 0, nullptr); },
         R"({"error_code":0,"result":{"deviceGroupId":")" + huge + R"("}})",
         [](KXWCOMMHLZORVA& c, int id) {
             // A text of 70000 letters is no number, so the id must still be 0 afterwards.
             Guarded<int32_t> groupId;
             c.OnAddDeviceGroup(id, &groupId.record);
             return groupId.intact() && groupId.record == 0;
         }},
        {"changed group id",
         [](KXWCOMMHLZORVA& c) {
             return c.UpdateDeviceGroup(1, "a", 1, 1, nullptr, 0, nullptr);
         },
         R"({"error_code":0,"result":{"deviceGroupId":)" + std::string(400, '9') + "}}",
         [](KXWCOMMHLZORVA& c, int id) {
             // The id is a number of 400 digits, far beyond any integer type. The delete reader
             // then runs on the same reply and returns 0, which shows that it does not depend on
             // that id.
             Guarded<int32_t> groupId;
             c.OnUpdateDeviceGroup(id, &groupId.record);
             return groupId.intact() && c.OnDeleteDeviceGroup(id) == 0;
         }},
        {"alarm log",
         [](KXWCOMMHLZORVA& c) {
             return c.CommReqToGetAlertMessages(0, 20, {{"projectId", "p"}}, {}, {}, {}, nullptr);
         },
         R"({"error_code":0,"result":{"total":1,"list":[)" +
             entries(40, R"({"logId":1,"projectId":")" + big + R"(","alarmObj":")" + huge +
                             R"(","alarmContent":")" + big + R"(","systemType":")" + big + R"("})") +
             "]}}",
         [](KXWCOMMHLZORVA& c, int id) {
             // The request asked for 20 messages and the reply claims a total of 1, but 40 entries
             // are in the list and 40 must be read. The strings are std::string and could hold the
             // full text, so the length checks show that the reader still cuts them.
             std::vector<AlertMessageData> messages;
             Guarded<int32_t> count;
             Guarded<int32_t> total;
             c.OnQueryAlarmLog(&messages, &count.record, &total.record, id);
             // The unread-count reader is run on this alarm log reply, which was not made for it;
             // it has to leave the bytes around its record alone whatever it returns.
             Guarded<int32_t> unread;
             c.OnGetUnReadMsgCount(&unread.record, id);
             return unread.intact() && count.intact() && total.intact() && messages.size() == 40 &&
                    messages[0].projectId.size() < 64 && messages[0].systemType.size() < 64;
         }},
        {"utility log",
         [](KXWCOMMHLZORVA& c) {
             // Both are static so that the queue outlives this lambda, whose request was given a
             // pointer to it. The queue is zeroed first, then the initialiser of made sets it up,
             // once, at the first call.
             static KXWMsgQueue queue{};
             static const int made = KXWMsgQueueInit(1, 0, 4, 0, &queue);
             (void)made;
             return c.CommReqToGetZorvaMessages(0, 10, "p", 0, &queue);
         },
         R"({"error_code":0,"result":{"list":[)" +
             entries(40, R"({"logId":1,"projectName":")" + big + R"(","regionName":")" + huge +
                             R"(","sourceId":")" + big + R"("})") +
             "]}}",
         [](KXWCOMMHLZORVA& c, int id) {
             // Again the reply holds more entries than the 10 asked for. The project name has a
             // larger limit than the source id, so the same 2000 letters are cut at different
             // lengths.
             std::vector<ZorvaMessageHL> messages;
             c.OnQueryAlarmLogForUtility(&messages, id);
             return messages.size() == 40 && messages[0].projectName.size() < 1024 &&
                    messages[0].sourceId.size() < 64;
         }},
        {"distinct values",
         [](KXWCOMMHLZORVA& c) { return c.QueryAlarmMsgDistinctValue("p", 1, nullptr); },
         R"({"error_code":0,"result":{"distinctValues":[)" + entries(500, "\"" + big + "\"") +
             "]}}",
         [](KXWCOMMHLZORVA& c, int id) {
             std::vector<std::string> values;
             c.OnQueryAlarmMsgDistinctValue(id, &values);
             return values.size() == 500 && values[0].size() < 128;
         }},
        {"recording device",
         [](KXWCOMMHLZORVA& c) { return c.GetRecordUnionDeviceInfo("p", 1, nullptr); },
         R"({"error_code":0,"result":[)" +
             entries(100, R"({"unionDevId":"u","unionDevName":")" + huge + R"("})") + "]}",
         [](KXWCOMMHLZORVA& c, int id) {
             // In this reply "result" is the list itself and not an object around it, so the case
             // also covers that form with 100 overlong names.
             KXArrayList<KXWZorvaRecordUnionDevice_s> devices;
             c.OnGetRecordUnionDeviceInfo(id, &devices);
             return devices.Count() == 100 && std::strlen(devices.Get(0)->unionDevName) < 128;
         }},
        {"download session",
         [](KXWCOMMHLZORVA& c) {
             KXWZorvaDownloadChanReq_s request;
             std::strcpy(request.videoDevId, "v");
             return c.AddDownloadFileChn(&request, nullptr);
         },
         R"({"error_code":0,"result":{"sessionId":")" + huge + R"("}})",
         [](KXWCOMMHLZORVA& c, int id) {
             // Longer than any reply text the reader takes: refused, the field left empty.
             Guarded<char[64]> field;
             c.OnAddDownloadFileChn(id, field.record, sizeof(field.record));
             return field.intact() && field.record[0] == '\0';
         }},
        {"upload session",
         [](KXWCOMMHLZORVA& c) {
             KXWZorvaUploadToServerReq_s request = uploadRequest("Up#Load77");
             return c.UploadToServer(&request, nullptr);
         },
         R"({"error_code":0,"result":{"sessionId":")" + big + R"("}})",
         [](KXWCOMMHLZORVA& c, int id) {
             // The field is 16 bytes, and the 2000-character id is cut to 15 plus the terminator.
             // In the download case the 70000-character id was refused instead, so cutting applies
             // to a text the reader can still take in whole.
             Guarded<char[16]> field;
             c.OnUploadToServer(id, field.record, sizeof(field.record));
             return field.intact() && std::strlen(field.record) == 15;
         }},
        {"upload progress",
         [](KXWCOMMHLZORVA& c) { return c.GetUploadToServerProcess("u", nullptr); },
         R"({"error_code":0,"result":{"process":")" + huge + R"("}})",
         [](KXWCOMMHLZORVA& c, int id) {
             Guarded<int32_t> process;
             c.OnGetUploadToServerProcess(id, &process.record);
             return process.intact();
         }},
        {"presets", [](KXWCOMMHLZORVA& c) { return c.GetAllPresets("cam", nullptr); },
         R"({"error_code":0,"result":{"ids":[)" + entries(400, R"("99999")") +
             R"(],"presetNames":[)" + entries(400, "\"" + big + "\"") +
             R"(],"presetMaxNumber":99999}})",
         [](KXWCOMMHLZORVA& c, int id) {
             // Ids and names come from separate lists of 400 items each, and all 400 presets must
             // be built from them. The maximum of 99999 is checked through its guards alone, not
             // by value.
             KXArrayList<KXWZorvaPreset_s> presets;
             Guarded<int32_t> maxNumber;
             c.OnGetAllPresets(id, &presets, &maxNumber.record);
             return maxNumber.intact() && presets.Count() == 400 &&
                    std::strlen(presets.Get(0)->presetName) < 276;
         }},
        {"configurations",
         [](KXWCOMMHLZORVA& c) { return c.GetRecordCfgs(0, 20, "p", 1, nullptr); },
         R"({"error_code":0,"result":{"total":99999,"list":[)" +
             entries(60, R"({"devId":")" + big + R"(","ip":")" + big + R"(","expand":[)" +
                             entries(20, R"({"id":1,"recordPlanName":")" + big +
                                             R"(","storageDevName":")" + big + R"("})") +
                             "]}") +
             "]}}",
         [](KXWCOMMHLZORVA& c, int id) {
             // The page was asked for 20 entries, claims 99999 and holds 60, so 60 is the right
             // count. Each entry brings 20 "expand" rows, which must not multiply the records.
             KXArrayList<KXWZorvaRecordCfg_s> configs;
             c.OnGetRecordCfgs(id, &configs);
             return configs.Count() == 60 && std::strlen(configs.Get(0)->ip) < 48 &&
                    std::strlen(configs.Get(0)->recordPlanName) < 128;
         }},
        {"plans", [](KXWCOMMHLZORVA& c) { return c.GetAllRecordPlans(nullptr); },
         R"({"error_code":0,"result":{"result":[)" +
             entries(300, R"({"recordPlanId":1,"planName":")" + huge + R"("})") + "]}}",
         [](KXWCOMMHLZORVA& c, int id) {
             KXArrayList<KXWZorvaRecordPlan_s> plans;
             c.OnGetAllRecordPlans(id, &plans);
             return plans.Count() == 300;
         }},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        OfflineClient offline;
        const int id = k.build(*offline.client);
        ASSERT_GE(id, 0);
        // A zero here means that the oversized reply was taken in. Were it rejected at this point,
        // the reader would have nothing to work on and its guards would hold without proving
        // anything.
        ASSERT_EQ(offline.reply(id, k.body), 0);
        EXPECT_TRUE(k.read(*offline.client, id));
    }
}

// At log level 4 the upload target's password reaches the log neither while the requests are
// stored and built nor when the schema refuses one.
TEST(ZorvaTransfer, UploadPasswordsNeverLogged) {
    // The capture has to exist before the level is raised and the first request is made; lines
    // written earlier would be missing from the search at the end.
    testenv::LogCapture log;
    KXWLogSetLevel(4);
    KXWLogSetModule(1, 1);
    OfflineClient offline;
    // The level is set twice, once for the log as a whole and once for this client's comm object,
    // so that neither of the two holds back lines that might show a password.
    offline.comm()->SetLogLevel(4);
    KXWCOMMHLZORVA& c = *offline.client;
    KXWZorvaUploadToServerReq_s upload = uploadRequest("Upl#Secret9");
    const int sent = c.UploadToServer(&upload, nullptr);
    const int check = c.CheckUploadServerAvailable("ftp://h", "ftp", "Chk#Secret8", nullptr);
    ASSERT_GE(sent, 0);
    ASSERT_GE(check, 0);
    // The blank in this password gets the request refused. It is tried because an error line often
    // quotes the value it complains about, a path that the two accepted requests never take.
    KXWZorvaUploadToServerReq_s bad = uploadRequest("Bad Secret7");
    EXPECT_LT(c.UploadToServer(&bad, nullptr), 0);
    // Called just for what they may log while the head and body are produced; the results are
    // dropped.
    for (int id : {sent, check}) {
        offline.head(id);
        offline.body(id);
    }
    // This guards the checks below: if nothing were logged or captured, no password would be found
    // either, and the test would pass without having looked at anything.
    EXPECT_TRUE(log.contains("uploadToServer")) << log.text();
    for (const char* secret : {"Upl#Secret9", "Chk#Secret8", "Bad Secret7"}) {
        EXPECT_FALSE(log.contains(secret)) << secret << "\n" << log.text();
    }
}
