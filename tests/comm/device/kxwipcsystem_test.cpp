/*
 * Checks how the client's system readers turn device replies into records: schedules, reboot
 * plans, firmware notices, login parameters, system logs, recorder results, diagnosis and small
 * settings. Apart from the schedule parser, which takes plain text, a reader gets the id that
 * fileGetReply returned for a reply filed with the same client. The first tests compare values and
 * show which outputs survive a missing or malformed member. The last test feeds readers texts and
 * lists at and past their limits, with the outputs placed between guard bytes.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "comm/device/guarded_record.h"
#include "comm/device/ipc_fixture.h"
#include "comm/device/kxwcommhlipc.h"
#include "support/log_capture.h"
#include "util/base/kxwlog.h"

namespace {

using ipctest::IpcClient;

using ipctest::fileGetReply;

// The process log at level 2 and above of module 1, for the lines readers write.
class LoggedTest : public ::testing::Test {
protected:
    // Runs before each test body, as GoogleTest builds a new fixture per test, so a test never
    // depends on the log level an earlier one left behind.
    LoggedTest() {
        KXWLogSetLevel(4);
        KXWLogSetModule(1, 1);
    }
    testenv::LogCapture log_;
};

// Counts matches by searching again one character after the last hit, so overlapping matches count
// too: "aa" occurs twice in "aaa". An empty part would match at every position and give the text's
// length plus one.
size_t occurrences(const std::string& text, const std::string& part) {
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        ++count;
    }
    return count;
}

// Builds a JSON list of half-hour tokens, one per hour. The hour wraps at 24, so a 25th entry is a
// valid "0000-0030" again and can be rejected for its position but not for its form.
std::string scheduleOf(int entries) {
    std::string text = "[";
    for (int i = 0; i < entries; ++i) {
        // A quoted token such as "0800-0830" takes 11 characters and a terminator, which fits in
        // 16.
        char entry[16];
        std::snprintf(entry, sizeof(entry), "\"%02d00-%02d30\"", i % 24, i % 24);
        // The explicit std::string makes the plus sign join texts; two plain character pointers
        // could not be added.
        text += (i > 0 ? "," : "") + std::string(entry);
    }
    return text + "]";
}

using ScheduleTest = LoggedTest;

// Runs the parser over a table for counts and log lines, then once more on a fixed text to check
// the hours and minutes themselves.
TEST_F(ScheduleTest, SplitsADayIntoSlots) {
    // Slots in order, the overflow line once the 24th is filled, bad tokens logged and skipped.
    struct Row {
        std::string text;
        int filled;
        size_t overflowLines;
        const char* parseError;  // a token the error line names, or null
    };
    // The overflow line depends on the last slot being taken, not on an entry being lost: 24
    // entries log it just as 25 do, while 23 do not. The row with "bad" still fills two slots, so
    // a rejected token uses up no slot.
    const Row rows[] = {
        {R"(["0800-1200","1300-1800"])", 2, 0, nullptr},
        {scheduleOf(25), 24, 1, nullptr},
        {scheduleOf(24), 24, 1, nullptr},
        {scheduleOf(23), 23, 0, nullptr},
        {R"(["0800-1200", "bad","1300-1800"])", 2, 0, "schedule parse error, [\"bad\"]\n"},
        {"", 0, 0, nullptr},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        // Log lines are counted per row, so what earlier rows logged has to go first.
        log_.clear();
        // The parser is handed a writable, terminated copy, because the row's string is const. For
        // the empty row this is a buffer holding just the terminator.
        std::vector<char> text(row.text.begin(), row.text.end());
        text.push_back('\0');
        // One slot more than a day has, so that a 25th entry written by mistake lands in the guard
        // and not outside the array.
        KXWScheduleSlot_s slots[KXW_SCHEDULE_DAY_SLOTS + 1] = {};
        slots[KXW_SCHEDULE_DAY_SLOTS].start_hour = 77;  // guard past the day's slots
        EXPECT_EQ(KXWCOMMHLIPC::ParseScheduleText(text.data(), slots), row.filled);
        EXPECT_EQ(slots[KXW_SCHEDULE_DAY_SLOTS].start_hour, 77);
        EXPECT_EQ(occurrences(log_.text(), "schedule index overflow, stop\n"), row.overflowLines);
        if (row.parseError != nullptr) {
            EXPECT_TRUE(log_.contains(row.parseError)) << log_.text();
        }
    }
    char text[] = R"(["0800-1200","1300-1800"])";
    KXWScheduleSlot_s slots[KXW_SCHEDULE_DAY_SLOTS] = {};
    ASSERT_EQ(KXWCOMMHLIPC::ParseScheduleText(text, slots), 2);
    EXPECT_EQ(slots[0].start_hour, 8);
    EXPECT_EQ(slots[0].start_minute, 0);
    EXPECT_EQ(slots[0].end_hour, 12);
    EXPECT_EQ(slots[0].end_minute, 0);
    EXPECT_EQ(slots[1].start_hour, 13);
    EXPECT_EQ(slots[1].end_hour, 18);
    // Null text counts as no schedule: the result is 0 slots, not an error code.
    EXPECT_EQ(KXWCOMMHLIPC::ParseScheduleText(nullptr, slots), 0);
}

TEST(IpcSystemReplies, RebootTimes) {
    // The time is rebuilt from the text's start, middle and end; a short text or any failed
    // read gives midnight.
    struct Row {
        const char* members;
        const char* time;
        int result;
    };
    // The pieces are characters 0 and 1, characters 3 and 4, and the last two. "08:30:00Z" has
    // nine characters, so its last two are "0Z" and the result is "08:30:0Z". "8:30:00" is one
    // character short and falls back to midnight without failing the call, whereas a missing "day"
    // gives midnight and -1.
    const Row rows[] = {
        {R"("enabled":"on","day":"3","time":"08:30:00")", "08:30:00", 0},
        {R"("enabled":"on","day":"3","time":"8:30:00")", "00:00:00", 0},
        {R"("enabled":"on","day":"3","time":"0830")", "00:00:00", 0},
        {R"("enabled":"on","time":"08:30:00")", "00:00:00", -1},
        {R"("enabled":"on","day":"3","time":"08:30:00Z")", "08:30:0Z", 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.members);
        IpcClient ipc;
        const int id = fileGetReply(ipc, "timing_reboot", "reboot",
                                    std::string(R"("reboot":{)") + row.members + "}");
        KXWRebootPlan_s plan{};
        // Fills the time with a text no row expects, so the midnight fallback has to be written
        // and cannot be left over from a zeroed record.
        std::memcpy(plan.time, "xxxxxxxx", 9);
        EXPECT_EQ(ipc.client->OnGetRebootPlan(id, &plan), row.result);
        EXPECT_STREQ(plan.time, row.time);
        // Holds for the failing row as well: "enabled" is stored before the missing "day" ends the
        // read, so a result of -1 does not mean an untouched record.
        EXPECT_EQ(plan.enabled, 1);
    }
    // Channel 3 of a recorder: its own section of "system_auto_reboot".
    IpcClient ipc;
    // The two sections differ in every member, so reading channel 1 in place of channel 3 would
    // show in the day and the time.
    const int id = fileGetReply(ipc, "system_auto_reboot", "chn3_reboot",
                                R"("chn1_reboot":{"enabled":"off","day":"1","time":"01:00:00"},
                            "chn3_reboot":{"enabled":"on","day":"7","time":"23:15:00"})");
    KXWRebootPlan_s plan{};
    EXPECT_EQ(ipc.client->OnGetChannelRebootPlan(id, 3, &plan), 0);
    EXPECT_EQ(plan.day, 7);
    EXPECT_STREQ(plan.time, "23:15:00");
    // Channel 257 is refused although the reply is a valid one.
    EXPECT_EQ(ipc.client->OnGetChannelRebootPlan(id, 257, &plan), -1);
    EXPECT_EQ(ipc.client->OnGetRebootPlan(id, nullptr), -1);
}

// Checks that the upgrade description is read when "fw_new_notify" is set and left alone
// otherwise, and then how the release log is normalised and cut.
TEST(IpcSystemReplies, FirmwareNotice) {
    // No notice leaves the description alone.
    {
        IpcClient ipc;
        // The reply does carry a version, so the text below survives because of the notify flag
        // and not for want of data.
        const int id = fileGetReply(ipc, "cloud_config", "new_firmware upgrade_info",
                                    R"("new_firmware":{"fw_update_type":"1","not_show":"0",
                                "fw_new_notify":"0"},"upgrade_info":{"version":"2.0"}})");
        KXWFirmwareNotice_s notice{};
        KXWUpgradeInfo_s info{};
        std::strcpy(info.version, "untouched");
        EXPECT_EQ(ipc.client->OnGetNewFirmwareInfo(id, &notice, &info), 0);
        EXPECT_EQ(notice.fw_update_type, 1);
        EXPECT_STREQ(info.version, "untouched");
    }
    // Line breaks of every form become line feeds; a 500-character URL arrives whole.
    {
        IpcClient ipc;
        // The address before the filler has 18 characters, and 18 + 482 gives 500.
        const std::string url = "http://fw.example/" + std::string(482, 'u');
        // The release log mixes two kinds of break. "\\n" in the JSON decodes to a backslash and
        // an n, while "\r\n" decodes to a real carriage return and line feed. The reader has to
        // turn both kinds into a line feed, and a pair into one, not two.
        const int id =
            fileGetReply(ipc, "cloud_config", "new_firmware upgrade_info",
                         R"("new_firmware":{"fw_update_type":"0","not_show":"0",
                                "fw_new_notify":"1"},"upgrade_info":{"type":"full",
                                "release_date":"2026-01-02","version":"2.0","location":"cn",
                                "release_log_url":"http://log","download_url":")" +
                             url + R"(","release_log":"One.\\nTwo.\r\nThree.\\r\\nFour."})");
        KXWFirmwareNotice_s notice{};
        KXWUpgradeInfo_s info{};
        EXPECT_EQ(ipc.client->OnGetNewFirmwareInfo(id, &notice, &info), 0);
        EXPECT_EQ(notice.fw_new_notify, 1);
        EXPECT_STREQ(info.release_log, "One.\nTwo.\nThree.\nFour.");
        EXPECT_EQ(std::string(info.download_url), url);
        EXPECT_STREQ(info.version, "2.0");
        EXPECT_STREQ(info.release_log_url, "http://log");
    }
    // A long log keeps 1,023 bytes and never half a character.
    {
        IpcClient ipc;
        std::string log;
        // The log is made of four-byte groups: a, b and the two bytes of "é". 1,023 bytes are 255
        // groups and three bytes more, so a plain cut would keep the first byte of an "é" without
        // its second.
        while (log.size() < 3000) {
            log += "ab\xC3\xA9";  // "abé"
        }
        const int id = fileGetReply(ipc, "cloud_config", "new_firmware upgrade_info",
                                    R"("new_firmware":{"fw_update_type":"0","not_show":"0",
                                "fw_new_notify":"1"},"upgrade_info":{"release_log":")" +
                                        log + R"("})");
        KXWFirmwareNotice_s notice{};
        KXWUpgradeInfo_s info{};
        ipc.client->OnGetNewFirmwareInfo(id, &notice, &info);
        // 1,023 bytes would end inside the last "é": the cut backs off to 1,022.
        EXPECT_EQ(std::strlen(info.release_log), 1022u);
        EXPECT_EQ(std::string(info.release_log), log.substr(0, 1022));
        // The counterpart in single-byte characters: nothing can be split, so the full 1,023 bytes
        // are kept.
        std::string ascii(3000, 'x');
        IpcClient plain;
        const int id2 = fileGetReply(plain, "cloud_config", "new_firmware upgrade_info",
                                     R"("new_firmware":{"fw_update_type":"0","not_show":"0",
                                 "fw_new_notify":"1"},"upgrade_info":{"release_log":")" +
                                         ascii + R"("})");
        plain.client->OnGetNewFirmwareInfo(id2, &notice, &info);
        EXPECT_EQ(std::strlen(info.release_log), 1023u);
    }
}

// Reads the offered types from a fresh client per row, because the client remembers what it has
// seen and a later login depends on it.
TEST(IpcSystemReplies, EncryptTypes) {
    // The highest offered type; 1 for an empty list. A type 2 seen here keeps the link from
    // ever logging in with the reversible type 1.
    struct Row {
        const char* list;
        int type;
    };
    // The first list is out of order, so taking the first or the last entry would give 1 or 2
    // instead of 3.
    const Row rows[] = {{R"(["1","3","2"])", 3}, {"[]", 1}, {R"(["1","2"])", 2}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.list);
        IpcClient ipc;
        const int id = fileGetReply(
            ipc, "user_management", "null ( get_encrypt_info )",
            std::string(R"("encrypt_type":)") + row.list + R"(,"key":"PEM","nonce":"n1")");
        int type = 0;
        char key[KXWIPC_LOGIN_KEY_SIZE] = {};
        char nonce[KXWIPC_LOGIN_NONCE_SIZE] = {};
        EXPECT_EQ(ipc.client->OnGetEncryptInfo(id, &type, key, nonce), 0);
        EXPECT_EQ(type, row.type);
        EXPECT_STREQ(key, "PEM");
        EXPECT_STREQ(nonce, "n1");
        if (row.type >= 2) {
            // The queue length is noted before the login, so the comparison afterwards shows that
            // the refused call put no request in the queue.
            const int queued = IpcClient::queued(ipc.client->GetComm());
            EXPECT_EQ(
                ipc.client->LoginWithPassword("admin", "secret12", 1, &ipc.queue, KXWDirectRoute()),
                -1);
            EXPECT_EQ(IpcClient::queued(ipc.client->GetComm()), queued);
        }
    }
    IpcClient ipc;
    int type = 0;
    char key[KXWIPC_LOGIN_KEY_SIZE] = {};
    // Called with an id of 0 and no room for the nonce; the expected answer is -1.
    EXPECT_EQ(ipc.client->OnGetEncryptInfo(0, &type, key, nullptr), -1);
}

TEST(IpcSystemReplies, WaitTimes) {
    // The lenient form takes the misspelt key when the right one is missing.
    IpcClient ipc;
    const int id = fileGetReply(ipc, "cloud_config", "wait_time", R"("wati_time":"42")");
    int32_t wait = 0;
    EXPECT_EQ(ipc.client->OnGetWaitTimeLenient(id, &wait), 0);
    EXPECT_EQ(wait, 42);
    // With both spellings present the correct one counts: 7 and not 42.
    const int id2 =
        fileGetReply(ipc, "cloud_config", "wait_time", R"("wait_time":"7","wati_time":"42")");
    EXPECT_EQ(ipc.client->OnGetWaitTime(id2, &wait), 0);
    EXPECT_EQ(wait, 7);
    EXPECT_EQ(ipc.client->OnGetWaitTime(id2, static_cast<int32_t*>(nullptr)), -1);
    const int id3 = fileGetReply(ipc, "cloud_config", "wait_time", R"("wait_time":"9")");
    // An overload with the output first and the id second; it has to read the reply in the same
    // way.
    EXPECT_EQ(ipc.client->OnGetWaitTime(&wait, id3), 0);
    EXPECT_EQ(wait, 9);
}

using SyslogTest = LoggedTest;

// A log entry is a text that itself holds a JSON object. The reader takes the value of the
// object's first member whatever its key, here "a", "b" and "c", and drops an entry that does not
// parse.
TEST_F(SyslogTest, EntriesAreTheFirstMemberOfEachObject) {
    IpcClient ipc;
    // Far longer than a line holds; the entry is kept and cut to 1,023 characters, unlike "not
    // json", which is skipped.
    const std::string longEntry(3000, 'L');
    const int id =
        fileGetReply(ipc, "system", "read_logs",
                     R"("total":"4","syslog":["{\"a\":\"boot\"}","not json","{\"b\":\"x\"}",
                            "{\"c\":\")" +
                         longEntry + R"(\"}"])");
    int32_t total = 0;
    KXArrayList<KXWSysLogLine_s> lines;
    EXPECT_EQ(ipc.client->OnGetSyslog(id, &total, &lines), 0);
    // The total is the device's own figure. It stays 4 although three lines could be used, so it
    // must not serve as the length of the list.
    EXPECT_EQ(total, 4);
    // Stops the test on a wrong count, since the lines below fetch three entries by index.
    ASSERT_EQ(lines.Count(), 3);
    EXPECT_STREQ(lines.Get(0)->text, "boot");
    EXPECT_STREQ(lines.Get(1)->text, "x");
    EXPECT_EQ(std::string(lines.Get(2)->text), std::string(1023, 'L'));
    EXPECT_TRUE(log_.contains("syslog")) << log_.text();

    // A total of 0 is the result; the list is not touched.
    const int empty =
        fileGetReply(ipc, "system", "read_logs", R"("total":"0","syslog":["{\"a\":\"late\"}"])");
    EXPECT_EQ(ipc.client->OnGetSyslog(empty, &total, &lines), 0);
    EXPECT_EQ(total, 0);
    EXPECT_EQ(lines.Count(), 3);
    // A missing "total" is an error, in contrast to a total of 0, which succeeds.
    const int missing = fileGetReply(ipc, "system", "read_logs", R"("syslog":[])");
    EXPECT_EQ(ipc.client->OnGetSyslog(missing, &total, &lines), -1);
    EXPECT_EQ(ipc.client->OnGetSyslog(missing, &total, nullptr), -1);
}

// Covers the recorder's time text and the result list, which several readers share while taking
// different fields from it. The result readers that take no count use the first entry.
TEST(IpcSystemReplies, RecorderResultsAndTimes) {
    IpcClient ipc;
    // "0830-1730,1" is split into 8, 30, 17, 30 and the value 1 after the comma. The reply names
    // no id, so the 99 set below must remain.
    const int id =
        fileGetReply(ipc, "chm", "time enabled", R"("time":"0830-1730,1","enabled":"on")");
    KXWChmTime_s time{};
    time.id = 99;
    int32_t enabled = -1;
    EXPECT_EQ(ipc.client->OnGetChmTime(id, &time, &enabled), 0);
    EXPECT_EQ(time.id, 99);
    EXPECT_EQ(time.start_hour, 8);
    EXPECT_EQ(time.start_minute, 30);
    EXPECT_EQ(time.end_hour, 17);
    EXPECT_EQ(time.end_minute, 30);
    EXPECT_EQ(time.value, 1);
    EXPECT_EQ(enabled, 1);
    const int bad = fileGetReply(ipc, "chm", "time enabled", R"("time":"later","enabled":"off")");
    EXPECT_EQ(ipc.client->OnGetChmTime(bad, &time, &enabled), -1);
    // The time text did not parse, so the record keeps the start hour from the successful read
    // before it.
    EXPECT_EQ(time.start_hour, 8);

    // Results: error and conflict readers each fill their own field and leave chn_id.
    const std::string results =
        R"("result":[{"result_1":{"chn_id":"4","error_code":"-3","conflict":"1","uuid":"u1",
            "ip":"10.0.0.1"}},{"result_2":{"chn_id":"5","error_code":"0","conflict":"0",
            "uuid":"u2","ip":"10.0.0.2"}}])";
    // Three records for a reply with two results, so that asking for three reaches past the end of
    // the list.
    KXWChmResult_s rows[3] = {};
    for (KXWChmResult_s& r : rows) {
        r.chn_id = 77;
        r.conflict = 55;
    }
    const int errors = fileGetReply(ipc, "chm", "result", results);
    // The caller's count is read, not the reply's: a third entry is asked for and missing.
    EXPECT_EQ(ipc.client->OnGetChmResultErrors(errors, rows, 3), -1);
    // The call returned -1, yet the results before the missing one have been stored. A caller
    // cannot take a failure to mean that the array is unchanged.
    EXPECT_EQ(rows[0].error_code, -3);
    EXPECT_STREQ(rows[1].uuid, "u2");
    // The reply does carry "chn_id" and "conflict" for this result; the error reader leaves both
    // alone.
    EXPECT_EQ(rows[0].chn_id, 77);
    EXPECT_EQ(rows[0].conflict, 55);
    const int conflicts = fileGetReply(ipc, "chm", "result", results);
    EXPECT_EQ(ipc.client->OnGetChmResultConflicts(conflicts, rows, 2), 0);
    EXPECT_EQ(rows[0].conflict, 1);
    EXPECT_EQ(rows[1].conflict, 0);

    const int first = fileGetReply(ipc, "chm", "result", results);
    int32_t code = 0;
    char ip[KXWIPC_CHM_IP_SIZE] = {};
    EXPECT_EQ(ipc.client->OnGetChmResultError(first, &code, ip), 0);
    EXPECT_EQ(code, -3);
    EXPECT_STREQ(ip, "10.0.0.1");
    const int pair = fileGetReply(ipc, "chm", "result", results);
    char uuid[KXWIPC_CHM_UUID_SIZE] = {};
    EXPECT_EQ(ipc.client->OnGetChmResult(pair, uuid, ip), 0);
    EXPECT_STREQ(uuid, "u1");
    EXPECT_EQ(ipc.client->OnGetChmResult(pair, nullptr, ip), -1);
}

// Runs through readers of one or a few values. They differ in whether the output or the reply id
// comes first, so each call has to follow its own signature.
TEST(IpcSystemReplies, SmallSwitchesAndSettings) {
    IpcClient ipc;
    int32_t value = -1;
    EXPECT_EQ(ipc.client->OnGetDlnaConfig(
                  &value, fileGetReply(ipc, "dlna", "config", R"("config":{"enable":"on"})")),
              0);
    EXPECT_EQ(value, 1);
    EXPECT_EQ(ipc.client->OnGetLedConfig(
                  fileGetReply(ipc, "led", "config", R"("config":{"enabled":"off"})"), &value),
              0);
    EXPECT_EQ(value, 0);
    EXPECT_EQ(ipc.client->OnGetAudioCommand(
                  &value, fileGetReply(ipc, "audio_command", "audio_command_info",
                                       R"("audio_command_info":{"enabled":"on"})")),
              0);
    EXPECT_EQ(value, 1);
    EXPECT_EQ(
        ipc.client->OnGetFactoryDefault(
            fileGetReply(ipc, "system", "basic", R"("basic":{"factory_default":"yes"})"), &value),
        0);
    EXPECT_EQ(value, 1);
    EXPECT_EQ(
        ipc.client->OnCheckFirmwareVersion(fileGetReply(ipc, "cloud_status", "check_fw_ver",
                                                        R"("check_fw_ver":{"action_status":"4"})"),
                                           &value),
        0);
    EXPECT_EQ(value, 4);

    // The record is put together from three sections of one reply: "clock_status", "basic" and
    // "ntp". The word "manual" becomes 1.
    KXWTimeSettings_s clock{};
    const int settings = fileGetReply(ipc, "system", "clock_status basic ntp",
                                      R"("clock_status":{"seconds_from_1970":"1700000000"},
                                  "basic":{"timing_mode":"manual"},"ntp":{"server":"pool.ntp"})");
    EXPECT_EQ(ipc.client->OnGetTimeSettings(settings, &clock, 0), 0);
    EXPECT_EQ(clock.seconds_from_1970, 1700000000);
    EXPECT_EQ(clock.timing_mode, 1);
    EXPECT_STREQ(clock.server, "pool.ntp");

    // The times do not fit in 32 bits, hence the 64-bit outputs. The first is "last_time" and the
    // second "current_time".
    uint64_t times[2] = {};
    EXPECT_EQ(
        ipc.client->OnGetDiagnosisTime(
            times, fileGetReply(ipc, "diagnose", "status",
                                R"("last_time":"1700000000000","current_time":"1700000005000")")),
        0);
    EXPECT_EQ(times[0], 1700000000000ULL);
    EXPECT_EQ(times[1], 1700000005000ULL);

    // Shows a reader that goes on after a bad member: the call reports -1, but the address, the
    // port and the alarm id that follow "enabled" are still filled in.
    KXWGb28181Info_s gb{};
    gb.enabled = 1;
    const int gbId = fileGetReply(ipc, "gb28181", "device_info",
                                  R"("device_info":{"enabled":"7","sip_server_ip":"192.168.0.9",
                              "sip_server_port":"5060","alarm_input_id_1":"3402",
                              "sip_auth_password":"pw"})");
    // "7" is no enum word: the read fails and the switch stays.
    EXPECT_EQ(ipc.client->OnGetGb28181Info(gbId, &gb), -1);
    EXPECT_EQ(gb.enabled, 1);
    // The address is packed with its first number in the top byte: 192, 168, 0 and 9 are C0, A8,
    // 00 and 09.
    EXPECT_EQ(gb.sip_server_ip, 0xC0A80009u);
    EXPECT_EQ(gb.sip_server_port, 5060);
    EXPECT_STREQ(gb.alarm_input_id_1, "3402");

    KXWVurnInfo_s vurn{};
    const int vurnId =
        fileGetReply(ipc, "vurn_config", "vurn_info",
                     R"("vurn_info":{"enable":"on","server":"relay.example","port":"7000",
                                "mfrs_id":"m1","comment":"first"})");
    EXPECT_EQ(ipc.client->OnGetVurnInfo(vurnId, &vurn, 1), 0);
    EXPECT_EQ(vurn.enable, 1);
    EXPECT_EQ(vurn.port, 7000);
    EXPECT_STREQ(vurn.comment, "first");

    KXWOsdItem_s item{};
    const int osd = fileGetReply(ipc, "OSD", "date",
                                 R"("date":{"x_coor":"120","y_coor":"9000","enabled":"on"})");
    // The last argument names the section to read, so it has to match the "date" of the reply.
    EXPECT_EQ(ipc.client->OnGetOsdItem(osd, &item, "date"), 0);
    EXPECT_EQ(item.enabled, 1);
    EXPECT_EQ(item.x_coor, 120);
    EXPECT_EQ(item.y_coor, 9000);

    char text[KXWIPC_DIAGNOSIS_TEXT_SIZE] = {};
    EXPECT_EQ(ipc.client->OnStartDiagnosis(
                  text, fileGetReply(ipc, "diagnose", "status", R"("diagnosis_id":"d-17")")),
              0);
    EXPECT_STREQ(text, "d-17");
    EXPECT_EQ(ipc.client->OnGetDiagnosisStatus(nullptr, 0), -1);

    int32_t result = 0;
    int32_t percent = 0;
    EXPECT_EQ(ipc.client->OnGetProgress(fileGetReply(ipc, "harddisk_manage", "percent result",
                                                     R"("percent":"40","result":"0")"),
                                        &result, &percent),
              0);
    EXPECT_EQ(percent, 40);
}

// The count passed in limits the read even when the reply holds more: two plug-ins are listed, one
// is asked for, and the second record keeps its preset id.
TEST(IpcSystemReplies, PluginsReadTheCallersCount) {
    IpcClient ipc;
    const std::string list =
        R"("get_plugins_update_info":[{"get_plugins_update_info_1":{"plugin_id":"p1",
            "plugin_ver":"1.0","plugin_name":"Face","release_log":"a%2520b%250Ac"}},
            {"get_plugins_update_info_2":{"plugin_id":"p2","plugin_ver":"2.0",
            "plugin_name":"Car","release_log":"x"}}])";
    // The device encodes the log twice: the engine undoes one, the reader the other.
    KXWPluginInfo_s plugins[2] = {};
    std::strcpy(plugins[1].plugin_id, "kept");
    const int id = fileGetReply(ipc, "plugin_manager", "get_plugins_update_info", list);
    EXPECT_EQ(ipc.client->OnGetPluginsUpdateInfo(id, 1, plugins), 0);
    EXPECT_STREQ(plugins[0].plugin_id, "p1");
    EXPECT_STREQ(plugins[0].plugin_name, "Face");
    // "a%2520b%250Ac" becomes "a%20b%0Ac" after the first decoding and "a b", a line feed and "c"
    // after the second.
    EXPECT_STREQ(plugins[0].release_log, "a b\nc");
    EXPECT_STREQ(plugins[1].plugin_id, "kept");
    EXPECT_EQ(ipc.client->OnGetPlugins(id, 1, nullptr), -1);
}

// ---- bounds: every reader of these replies fed texts at and past each field and lists past
// each capacity; guard bytes on both sides of each record stay untouched ----

using namespace guardtest;

// Filler text without quotes, percent signs or multi-byte characters, so neither escaping,
// decoding nor character borders change its length. The length must not be negative, as the cast
// would turn it into a huge size.
std::string t(int length) {
    return std::string(static_cast<size_t>(length), 'a');
}
// The same filler as a complete JSON string, ready to stand after a colon.
std::string q(int length) {
    return "\"" + t(length) + "\"";
}

// A list section of `count` named instances, each holding `members`.
std::string instances(const char* section, int count, const std::string& members) {
    // Instances are numbered from 1, as in {"result_1":{...}},{"result_2":{...}}. A count of 0
    // gives an empty list.
    std::string list = std::string("\"") + section + "\":[";
    for (int i = 0; i < count; ++i) {
        list += (i > 0 ? "," : "") + std::string("{\"") + section + "_" + std::to_string(i + 1) +
                "\":{" + members + "}}";
    }
    return list + "]";
}

// One reader and the reply that strains it. The module and descriptor are passed to fileGetReply
// together with the members built for the current n, and the id it returns goes to read.
struct BoundsRow {
    const char* name;
    const char* module;
    const char* descriptor;
    // The module's members with texts `n` characters past what their field holds.
    std::function<std::string(int n)> members;
    std::function<void(IpcClient&, int id)> read;
};

// Outside the encryption row the return codes are not compared, because an oversized text may be
// cut or refused depending on the field. What has to hold is that the guard bytes are intact and
// the checked texts end inside their fields.
TEST(IpcSystemReplies, OversizedRepliesStayInTheirRecords) {
    // The opening shared by the per-channel diagnosis lists. It stops after the colon of "ip", so
    // a quoted text has to follow.
    const std::string channel = R"("chn_id":"1","ip":)";
    // The number in front of n is the longest text a field is meant to hold, so n = 0 is an exact
    // fit. List rows also offer more instances than the array passed in has records.
    const BoundsRow rows[] = {
        {"time settings", "system", "clock_status basic ntp",
         [](int n) { return R"("ntp":{"server":)" + q(64 + n) + "}"; },
         [](IpcClient& c, int id) {
             auto g = guarded<KXWTimeSettings_s>();
             c.client->OnGetTimeSettings(id, &g->record, 0);
             expectIntact(*g);
             expectTerminated(g->record.server);
         }},
        {"reboot plan", "timing_reboot", "reboot",
         [](int n) { return R"("reboot":{"enabled":"on","day":"1","time":)" + q(8 + n) + "}"; },
         [](IpcClient& c, int id) {
             auto g = guarded<KXWRebootPlan_s>();
             c.client->OnGetRebootPlan(id, &g->record);
             expectIntact(*g);
             // The length is 8 at every n, since the time is either rebuilt from pieces of the
             // text or replaced by midnight.
             EXPECT_EQ(std::strlen(g->record.time), 8u);
         }},
        {"channel reboot plan", "system_auto_reboot", "chn2_reboot",
         [](int n) { return R"("chn2_reboot":{"day":"1","time":)" + q(8 + n) + "}"; },
         [](IpcClient& c, int id) {
             // The channel number has to match the "chn2_reboot" section built above, or the long
             // text would never reach the reader.
             auto g = guarded<KXWRebootPlan_s>();
             c.client->OnGetChannelRebootPlan(id, 2, &g->record);
             expectIntact(*g);
             EXPECT_EQ(std::strlen(g->record.time), 8u);
         }},
        {"firmware description", "cloud_config", "new_firmware upgrade_info",
         [](int n) {
             // The notify flag must be "1" here: with "0" the reader leaves the description alone
             // and the long texts would go untested.
             return R"("new_firmware":{"fw_update_type":"0","not_show":"0","fw_new_notify":"1"},
                 "upgrade_info":{"type":)" +
                    q(255 + n) + R"(,"release_date":)" + q(255 + n) + R"(,"version":)" +
                    q(255 + n) + R"(,"location":)" + q(255 + n) + R"(,"download_url":)" +
                    q(512 + n) + R"(,"release_log_url":)" + q(512 + n) + R"(,"release_log":)" +
                    q(1023 + n) + "}";
         },
         [](IpcClient& c, int id) {
             auto notice = guarded<KXWFirmwareNotice_s>();
             auto g = guarded<KXWUpgradeInfo_s>();
             c.client->OnGetNewFirmwareInfo(id, &notice->record, &g->record);
             expectIntact(*notice);
             expectIntact(*g);
             // The filler is single-byte, so the cut never has to back off and the length is 1,023
             // for all three values of n.
             EXPECT_EQ(std::strlen(g->record.release_log), 1023u);
             expectTerminated(g->record.download_url);
             expectTerminated(g->record.type);
         }},
        {"plug-ins", "plugin_manager", "plugins",
         [](int n) {
             // Three instances for two records: a reader that ignored the caller's count would
             // write the third one over the guard.
             return instances("plugins", 3,
                              R"("plugin_name":)" + q(255 + n) + R"(,"plugin_id":)" + q(255 + n) +
                                  R"(,"plugin_ver":)" + q(255 + n));
         },
         [](IpcClient& c, int id) {
             auto g = guarded<KXWPluginInfo_s[2]>();
             c.client->OnGetPlugins(id, 2, g->record);
             expectIntact(*g);
             expectTerminated(g->record[1].plugin_name);
         }},
        {"plug-in updates", "plugin_manager", "get_plugins_update_info",
         [](int n) {
             return instances("get_plugins_update_info", 3,
                              R"("plugin_name":)" + q(255 + n) + R"(,"plugin_id":)" + q(255 + n) +
                                  R"(,"plugin_ver":)" + q(255 + n) + R"(,"release_log":)" +
                                  q(1280 + n));
         },
         [](IpcClient& c, int id) {
             auto g = guarded<KXWPluginInfo_s[2]>();
             c.client->OnGetPluginsUpdateInfo(id, 2, g->record);
             expectIntact(*g);
             // The last record within the room is checked. Its log is cut to 1,280 characters, and
             // as the filler has no percent signs, decoding does not shorten it.
             EXPECT_EQ(std::strlen(g->record[1].release_log), 1280u);
         }},
        {"relay settings", "vurn_config", "vurn_info",
         [](int n) {
             return R"("vurn_info":{"enable":"on","server":)" + q(255 + n) + R"(,"mfrs_id":)" +
                    q(255 + n) + R"(,"comment":)" + q(32 + n) + "}";
         },
         [](IpcClient& c, int id) {
             auto g = guarded<KXWVurnInfo_s>();
             c.client->OnGetVurnInfo(id, &g->record, 1);
             expectIntact(*g);
             // The schema allows 32 characters: a longer comment is no valid value.
             EXPECT_LE(std::strlen(g->record.comment), 32u);
         }},
        {"encryption parameters", "user_management", "null ( get_encrypt_info )",
         [](int n) {
             // Also offers 300 encryption types, so the length of that list is put to the test
             // along with the texts.
             std::string types = "[";
             for (int i = 0; i < 300; ++i) {
                 types += (i > 0 ? ",\"2\"" : "\"2\"");
             }
             return R"("encrypt_type":)" + types + R"(],"key":)" + q(512 + n) + R"(,"nonce":)" +
                    q(64 + n);
         },
         [](IpcClient& c, int id) {
             auto key = guarded<char[KXWIPC_LOGIN_KEY_SIZE]>();
             auto nonce = guarded<char[KXWIPC_LOGIN_NONCE_SIZE]>();
             int type = 0;
             // Oversized keys and nonces do not fail this call; the highest type is still found.
             EXPECT_EQ(c.client->OnGetEncryptInfo(id, &type, key->record, nonce->record), 0);
             EXPECT_EQ(type, 2);
             expectIntact(*key);
             expectIntact(*nonce);
         }},
        {"diagnosis id and status", "diagnose", "status",
         [](int n) { return R"("diagnosis_id":)" + q(32 + n) + R"(,"status":)" + q(32 + n); },
         [](IpcClient& c, int id) {
             auto started = guarded<char[KXWIPC_DIAGNOSIS_TEXT_SIZE]>();
             auto status = guarded<char[KXWIPC_DIAGNOSIS_TEXT_SIZE]>();
             // Both readers use the same reply, one taking "diagnosis_id" and the other "status",
             // and write to separate guarded buffers.
             c.client->OnStartDiagnosis(started->record, id);
             c.client->OnGetDiagnosisStatus(status->record, id);
             expectIntact(*started);
             expectIntact(*status);
         }},
        {"GB28181", "gb28181", "device_info",
         [](int n) {
             // The members have different limits, from 32 up to 511 characters, so one reply
             // probes the edge of several fields at once.
             return R"("device_info":{"enabled":"on","gb28181_dev_id":)" + q(32 + n) +
                    R"(,"sip_server_id":)" + q(255 + n) + R"(,"sip_server_domain":)" + q(255 + n) +
                    R"(,"sip_auth_password":)" + q(255 + n) + R"(,"alarm_input_id_1":)" +
                    q(511 + n) + R"(,"gb28181_auth_id":)" + q(32 + n) + "}";
         },
         [](IpcClient& c, int id) {
             auto g = guarded<KXWGb28181Info_s>();
             c.client->OnGetGb28181Info(id, &g->record);
             expectIntact(*g);
             expectTerminated(g->record.alarm_input_id_1);
         }},
        {"system log", "system", "read_logs",
         [](int n) {
             return R"("total":"2","syslog":["{\"k\":\")" + t(1023 + n) +
                    R"(\"}","{\"k\":\"short\"}"])";
         },
         [](IpcClient& c, int id) {
             KXArrayList<KXWSysLogLine_s> lines;
             auto total = guarded<int32_t>();
             c.client->OnGetSyslog(id, &total->record, &lines);
             expectIntact(*total);
             // The overlong entry has to be kept and cut, not dropped, so both entries of the
             // reply arrive.
             ASSERT_EQ(lines.Count(), 2);
             EXPECT_EQ(std::strlen(lines.Get(0)->text), 1023u);
         }},
        {"channel results", "chm", "result",
         [](int n) {
             // Four results against room for two. Both readers then fill the same records, so an
             // overrun by either one shows in the same guard.
             return instances("result", 4,
                              R"("chn_id":"1","error_code":"-1","conflict":"1","uuid":)" +
                                  q(255 + n) + R"(,"ip":)" + q(255 + n));
         },
         [](IpcClient& c, int id) {
             auto g = guarded<KXWChmResult_s[2]>();
             c.client->OnGetChmResultErrors(id, g->record, 2);
             c.client->OnGetChmResultConflicts(id, g->record, 2);
             expectIntact(*g);
             expectTerminated(g->record[1].uuid);
         }},
        {"first channel result", "chm", "result",
         [](int n) {
             return instances(
                 "result", 2,
                 R"("error_code":"-1","uuid":)" + q(255 + n) + R"(,"ip":)" + q(255 + n));
         },
         [](IpcClient& c, int id) {
             auto uuid = guarded<char[KXWIPC_CHM_UUID_SIZE]>();
             auto ip = guarded<char[KXWIPC_CHM_IP_SIZE]>();
             // Plain numbers are guarded too, which would catch a reader storing something wider
             // than 32 bits.
             auto code = guarded<int32_t>();
             c.client->OnGetChmResult(id, uuid->record, ip->record);
             c.client->OnGetChmResultError(id, &code->record, ip->record);
             expectIntact(*uuid);
             expectIntact(*ip);
             expectIntact(*code);
         }},
        {"recorder time", "chm", "time enabled",
         [](int n) { return R"("time":")" + std::string("0830-1730,1") + t(53 + n) + "\""; },
         [](IpcClient& c, int id) {
             auto g = guarded<KXWChmTime_s>();
             auto enabled = guarded<int32_t>();
             c.client->OnGetChmTime(id, &g->record, &enabled->record);
             expectIntact(*g);
             expectIntact(*enabled);
         }},
        {"OSD item", "OSD", "date",
         [](int n) { return R"("date":{"x_coor":"1","y_coor":"2","text":)" + q(127 + n) + "}"; },
         [](IpcClient& c, int id) {
             auto g = guarded<KXWOsdItem_s>();
             c.client->OnGetOsdItem(id, &g->record, "date");
             expectIntact(*g);
         }},
        {"diagnosis result", "diagnose", "get_diagnosis_result",
         [channel](int n) {
             // Channel lists share this opening, so the address and the name are stretched
             // together in each of them.
             const std::string head = channel + q(31 + n) + R"(,"name":)" + q(127 + n);
             // Offers 300 instances to the channel lists and 20 to two of the disk lists, above
             // the 256 and 16 that the record can hold.
             std::string m =
                 instances("chn_network_status", 300,
                           head + R"(,"delay":"1","lost":"2","level":"3")") +
                 "," + instances("chn_conn_status", 300, head + R"(,"conn_status":"1")") + "," +
                 instances("harddisk_status", 20, R"("id":"1","smart_status":"1")") + "," +
                 instances("harddisk_disconnect_status", 20, R"("id":"1","time":"5")") + "," +
                 instances("harddisk_unformat_status", 300, R"("id":"1")") + "," +
                 instances("chn_osd_status", 300, head) + "," +
                 instances("chn_record_plan_status", 300, head) + "," +
                 instances("chn_codec_status", 300, head) + "," +
                 instances("chn_security_status", 300, head) + "," +
                 instances("chn_firmware_status", 300,
                           head + R"(,"firmware_version":)" + q(128 + n)) +
                 R"(,"ip_conflict_status":{"conflict_status":"1","nvr_ip":)" + q(31 + n) +
                 R"(},"monitor_status":{"current_resolution":)" + q(15 + n) +
                 R"(,"optimized_resolution":)" + q(15 + n) +
                 R"(},"firmware_status":{"firmware_version":)" + q(128 + n) + "}";
             return m;
         },
         [](IpcClient& c, int id) {
             auto g = guarded<KXWDiagnosisResult_s>();
             c.client->OnGetDiagnosisResult("1111111111111111", &g->record, id);
             expectIntact(*g);
             // The counts stop at the capacity and not at what the reply offered, so code that
             // loops up to a count stays inside its array.
             EXPECT_EQ(g->record.network_count, 256);
             EXPECT_EQ(g->record.disk_count, 16);
             EXPECT_EQ(g->record.disconnect_count, 16);
             EXPECT_EQ(g->record.codec_count, 256);
             EXPECT_EQ(g->record.firmware_count, 256);
             // Index 255 is the last of the 256 records kept, the one next to the end of its
             // array.
             expectTerminated(g->record.network[255].chn.name);
             expectTerminated(g->record.nvr_firmware_version);
         }},
    };
    for (const BoundsRow& row : rows) {
        // An exact fit, the smallest possible overrun, and one far past any field.
        for (int n : {0, 1, 3000}) {
            SCOPED_TRACE(std::string(row.name) + ", " + std::to_string(n) + " past the field");
            // A new client per run keeps replies and remembered state, such as the encryption
            // type, from reaching the next run.
            IpcClient ipc;
            row.read(ipc, fileGetReply(ipc, row.module, row.descriptor, row.members(n)));
        }
    }
}

}  // namespace
