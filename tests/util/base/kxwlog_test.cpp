#include "util/base/kxwlog.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/debug_output.h"
#include "support/test_env.h"
#include "support/scoped_timezone.h"

namespace {

std::vector<std::string> gDebuggerLines;
void captureDebugger(const char* text) {
    gDebuggerLines.emplace_back(text);
}

int64_t gFixedWallMs = 0;
int64_t fixedWallClock() {
    return gFixedWallMs;
}

// 2023-12-31 23:30:00 UTC
constexpr int64_t kNewYearsEveUtc = 1704065400;

class KxwLogTest : public testing::Test {
protected:
    void SetUp() override {
        KXWLogReset();
        gDebuggerLines.clear();
        platform::setDebugOutputHandler(captureDebugger);
        dir_ = testenv::makeTempDir("log");
    }
    void TearDown() override {
        KXWLogCloseFile();
        KXWLogSetOutput(KXW_LOG_STDOUT);
        KXWLogReset();
        platform::setDebugOutputHandler(nullptr);
        platform::setWallClockSource(nullptr);
    }
    std::string dir_;
};

using testenv::ScopedTimeZone;

TEST_F(KxwLogTest, FilterFollowsLevelsMaskAndMaximum) {
    // Levels 1 and 2 pass always; others need the module's mask bit and level <= maximum.
    struct Row {
        int module;
        int level;
        bool written;
    };
    const Row withoutMask[] = {
        {0, 1, true},  {0, 2, true},  {31, 2, true},  {0, 3, false},
        {0, 4, false}, {0, 0, false}, {0, -1, false},
    };
    KXWLogSetDebuggerOutput();
    for (const Row& row : withoutMask) {
        gDebuggerLines.clear();
        KXWLogPrint(row.module, row.level, "m%d l%d\n", row.module, row.level);
        EXPECT_EQ(gDebuggerLines.size(), row.written ? 1u : 0u)
            << "mask 0, module " << row.module << " level " << row.level;
    }

    EXPECT_EQ(KXWLogSetModule(1, 5), 1u << 5);
    KXWLogSetLevel(3);
    const Row withModule5[] = {
        {5, 3, true}, {5, 4, false}, {37, 3, true}, {37, 4, false}, {6, 3, false},
        {5, 0, true}, {5, -3, true}, {6, 0, false}, {6, -1, false}, {38, 2, true},
    };
    for (const Row& row : withModule5) {
        gDebuggerLines.clear();
        KXWLogPrint(row.module, row.level, "x\n");
        EXPECT_EQ(gDebuggerLines.size(), row.written ? 1u : 0u)
            << "mask bit 5, max 3, module " << row.module << " level " << row.level;
    }
    // Module 37 folds onto bit 5, so clearing through it clears module 5.
    EXPECT_EQ(KXWLogSetModule(0, 37), 0u);
    gDebuggerLines.clear();
    KXWLogPrint(5, 3, "x\n");
    EXPECT_TRUE(gDebuggerLines.empty());
}

TEST_F(KxwLogTest, FileLinesCarryTheUtc8CalendarInAnyTimeZone) {
    // A mode-4 file entry at 23:30 UTC on 31 December carries 07:30 of 1 January, whatever TZ.
    gFixedWallMs = kNewYearsEveUtc * 1000 + 250;
    platform::setWallClockSource(fixedWallClock);
    for (const char* zone : {"UTC", "America/New_York"}) {
        ScopedTimeZone tz(zone);
        const std::string path = dir_ + "/run_" + (zone[0] == 'U' ? "utc" : "ny") + ".log";
        KXWLogSetTimestamp(1);
        KXWLogSetTimestampMode(4);
        KXWLogSetLevel(2);
        ASSERT_EQ(KXWLogOpenFile(path.c_str()), 0);
        KXWLogPrint(12, 2, "ZorvaAppContext:: App exiting %d\n", 7);
        // Each entry is flushed at once: visible before the file is closed.
        EXPECT_EQ(testenv::readFile(path), "2024-01-01 07:30:00 ZorvaAppContext:: App exiting 7\n")
            << zone;
        KXWLogPrint(12, 3, "filtered\n");
        KXWLogPrint(3, 1, "second\n");
        EXPECT_EQ(testenv::readFile(path),
                  "2024-01-01 07:30:00 ZorvaAppContext:: App exiting 7\n"
                  "2024-01-01 07:30:00 second\n")
            << zone;
        KXWLogCloseFile();
    }
}

TEST_F(KxwLogTest, FilePrefixNeedsTimestampSwitchAndMode4) {
    // Without the switch, or in another mode, file lines carry the message alone.
    gFixedWallMs = kNewYearsEveUtc * 1000;
    platform::setWallClockSource(fixedWallClock);
    const struct {
        int on;
        int mode;
        const char* expected;
    } rows[] = {
        {0, 4, "msg\n"},
        {1, 1, "msg\n"},
        {1, 0, "msg\n"},
        {1, 4, "2024-01-01 07:30:00 msg\n"},
    };
    int n = 0;
    for (const auto& row : rows) {
        const std::string path = dir_ + "/p" + std::to_string(n++) + ".log";
        KXWLogSetTimestamp(row.on);
        KXWLogSetTimestampMode(row.mode);
        ASSERT_EQ(KXWLogOpenFile(path.c_str()), 0);
        KXWLogPrint(0, 2, "msg\n");
        KXWLogCloseFile();
        EXPECT_EQ(testenv::readFile(path), row.expected) << row.on << "/" << row.mode;
    }
}

TEST_F(KxwLogTest, OpenFileTruncatesAndFailsCleanly) {
    // Opening truncates an old log; an unopenable path gives -1 and later entries are skipped.
    const std::string path = dir_ + "/trunc.log";
    ASSERT_EQ(KXWLogOpenFile(path.c_str()), 0);
    KXWLogPrint(0, 2, "old entry\n");
    KXWLogCloseFile();
    ASSERT_EQ(KXWLogOpenFile(path.c_str()), 0);
    KXWLogPrint(0, 2, "new\n");
    KXWLogCloseFile();
    EXPECT_EQ(testenv::readFile(path), "new\n");

    EXPECT_EQ(KXWLogOpenFile((dir_ + "/missing/dir/x.log").c_str()), -1);
    KXWLogPrint(0, 2, "goes nowhere\n");
    KXWLogSetDebuggerOutput();
    KXWLogPrint(0, 2, "debugger only\n");
    ASSERT_EQ(gDebuggerLines.size(), 1u);
}

TEST_F(KxwLogTest, FileDescriptorWritesAfterTheLinesAndGoesWithTheFile) {
    // Raw writes through the handed-out descriptor land after the logged lines; the descriptor
    // is -1 without a file and is not inherited by started programs.
    EXPECT_EQ(KXWLogFileDescriptor(), -1);
    const std::string path = dir_ + "/raw.log";
    ASSERT_EQ(KXWLogOpenFile(path.c_str()), 0);
    const int fd = KXWLogFileDescriptor();
    ASSERT_GE(fd, 0);
    EXPECT_NE(fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
    KXWLogPrint(0, 2, "line\n");
    ASSERT_EQ(write(fd, "raw\n", 4), 4);
    KXWLogPrint(0, 2, "after\n");
    KXWLogCloseFile();
    EXPECT_EQ(KXWLogFileDescriptor(), -1);
    EXPECT_EQ(fcntl(fd, F_GETFD), -1) << "closed with the file";
    EXPECT_EQ(testenv::readFile(path), "line\nraw\nafter\n");
    EXPECT_EQ(KXWLogOpenFile((dir_ + "/missing/dir/x.log").c_str()), -1);
    EXPECT_EQ(KXWLogFileDescriptor(), -1);
}

TEST_F(KxwLogTest, NativeLogFileIsNamedAfterNowInItsNewFolder) {
    // The folder is made when missing and the file is named after now on the UTC+8 calendar.
    gFixedWallMs = kNewYearsEveUtc * 1000;
    platform::setWallClockSource(fixedWallClock);
    ScopedTimeZone tz("America/New_York");
    const std::string folder = dir_ + "/native/logs";
    ASSERT_EQ(KXWLogFileOpenNative(folder.c_str()), 0);
    KXWLogPrint(0, 2, "native entry\n");
    KXWLogCloseFile();
    EXPECT_EQ(testenv::readFile(folder + "/native_20240101_073000.log"), "native entry\n");

    // A folder that leaves no room for the name is refused rather than cut into another path.
    const std::string deep = dir_ + "/" + std::string(230, 'd');
    EXPECT_EQ(KXWLogFileOpenNative(deep.c_str()), -1);
    EXPECT_EQ(KXWLogFileOpenNative(nullptr), -1);
}

TEST_F(KxwLogTest, SinkSelectorsReplaceTheFlagsWord) {
    // OpenFile and SetDebuggerOutput each select their sink alone; SetOutput combines.
    const std::string path = dir_ + "/sel.log";
    KXWLogSetDebuggerOutput();
    ASSERT_EQ(KXWLogOpenFile(path.c_str()), 0);
    KXWLogPrint(0, 2, "file only\n");
    EXPECT_TRUE(gDebuggerLines.empty());
    KXWLogSetOutput(KXW_LOG_FILE | KXW_LOG_DEBUGGER);
    KXWLogPrint(0, 2, "both\n");
    ASSERT_EQ(gDebuggerLines.size(), 1u);
    EXPECT_EQ(gDebuggerLines[0], "both\n");
    KXWLogCloseFile();
    EXPECT_EQ(testenv::readFile(path), "file only\nboth\n");
}

TEST_F(KxwLogTest, StandardOutputPrefixesSecondsInMode1) {
    // Mode 1 puts "%ld " seconds before standard-output entries; other modes do not.
    gFixedWallMs = kNewYearsEveUtc * 1000 + 999;
    platform::setWallClockSource(fixedWallClock);
    KXWLogSetTimestamp(1);
    KXWLogSetTimestampMode(1);
    testing::internal::CaptureStdout();
    KXWLogPrint(0, 2, "hello %s\n", "there");
    KXWLogSetTimestampMode(4);
    KXWLogPrint(0, 2, "plain\n");
    fflush(stdout);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "1704065400 hello there\nplain\n");
}

TEST_F(KxwLogTest, EveryEntryEndsItsLine) {
    // An entry whose message leaves its line open is ended by the log, so the next entry starts
    // a line of its own, with its own time; a message that ends its line is written unchanged.
    gFixedWallMs = kNewYearsEveUtc * 1000;
    platform::setWallClockSource(fixedWallClock);
    const std::string longText(600, 'w');  // longer than the writer's buffer on the stack
    const struct {
        const char* what;
        std::vector<std::string> messages;
        std::vector<std::string> lines;  // each entry as written after its time prefix
    } rows[] = {
        {"open line, then an entry",
         {"PullAlertMessagesTask::  OnTaskStop() called ...", "next\n"},
         {"PullAlertMessagesTask::  OnTaskStop() called ...\n", "next\n"}},
        {"two open lines", {"first", "second"}, {"first\n", "second\n"}},
        {"ended line stays as it is", {"first\n", "next\n"}, {"first\n", "next\n"}},
        {"carriage return and newline end the line",
         {"CreateVideoSurface Fail hr=-5\r\n", "next\n"},
         {"CreateVideoSurface Fail hr=-5\r\n", "next\n"}},
        {"line left open after an inner newline",
         {"startTask() List of projIds to PULL: \n ", "Project: p1 \n"},
         {"startTask() List of projIds to PULL: \n \n", "Project: p1 \n"}},
        {"empty message", {"", "next\n"}, {"\n", "next\n"}},
        {"long open line", {longText, "next\n"}, {longText + "\n", "next\n"}},
    };
    const struct {
        const char* sink;
        int timestamp;
        int mode;  // 4 prefixes file entries, 1 standard-output entries
        const char* prefix;
    } sinks[] = {
        {"file", 1, 4, "2024-01-01 07:30:00 "},
        {"file", 0, 4, ""},
        {"stdout", 1, 1, "1704065400 "},
        {"stdout", 0, 1, ""},
    };
    int n = 0;
    for (const auto& sink : sinks) {
        for (const auto& row : rows) {
            KXWLogReset();
            KXWLogSetTimestamp(sink.timestamp);
            KXWLogSetTimestampMode(sink.mode);
            const bool toFile = std::string(sink.sink) == "file";
            const std::string path = dir_ + "/end" + std::to_string(n++) + ".log";
            if (toFile) {
                ASSERT_EQ(KXWLogOpenFile(path.c_str()), 0);
            } else {
                testing::internal::CaptureStdout();
            }
            std::string expected;
            for (size_t i = 0; i < row.messages.size(); ++i) {
                KXWLogPrint(0, 2, "%s", row.messages[i].c_str());
                // An empty message without a prefix writes nothing, so there is no line to end.
                if (!row.messages[i].empty() || sink.prefix[0] != '\0') {
                    expected += sink.prefix + row.lines[i];
                }
            }
            std::string written;
            if (toFile) {
                KXWLogCloseFile();
                written = testenv::readFile(path);
            } else {
                fflush(stdout);
                written = testing::internal::GetCapturedStdout();
            }
            EXPECT_EQ(written, expected)
                << row.what << ", " << sink.sink << " with prefix \"" << sink.prefix << "\"";
        }
    }
}

TEST_F(KxwLogTest, LongMessageReachesDebuggerWhole) {
    // A message longer than 255 characters goes through the heap buffer, unabridged.
    KXWLogSetDebuggerOutput();
    const std::string text(300, 'q');
    KXWLogPrint(0, 2, "%s|%d", text.c_str(), 42);
    ASSERT_EQ(gDebuggerLines.size(), 1u);
    EXPECT_EQ(gDebuggerLines[0], text + "|42");
    KXWLogPrint(0, 2, "%s", std::string(255, 'z').c_str());
    ASSERT_EQ(gDebuggerLines.size(), 2u);
    EXPECT_EQ(gDebuggerLines[1].size(), 255u);
}

TEST_F(KxwLogTest, MemoryLogKeepsItsOldestEntries) {
    // Two entries of three integers fill 40 bytes; the third entry is dropped.
    ASSERT_EQ(KXWLogInitMemory(2, 3), 0);
    KXWLogPrint(0, 2, "%d %d %d", 1, 2, 3);
    KXWLogPrint(0, 2, "%d %d %d", -4, 5, 6);
    KXWLogPrint(0, 2, "%d %d %d", 7, 8, 9);
    testing::internal::CaptureStdout();
    EXPECT_EQ(KXWLogPrintMemory(nullptr), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Memory Log Numbers = 2\n"
              "Time = 0: 0; LogInfo = 1, 2, 3, \n"
              "Time = 0: 0; LogInfo = -4, 5, 6, \n");
}

TEST_F(KxwLogTest, MemoryLogTimestampsAndRawDump) {
    // Mode 0 stores second and millisecond; mode 1 the seconds; the dump is the raw records.
    gFixedWallMs = kNewYearsEveUtc * 1000 + 17 * 1000 + 123;  // second 17, millisecond 123
    platform::setWallClockSource(fixedWallClock);
    ASSERT_EQ(KXWLogInitMemory(3, 1), 0);
    KXWLogSetTimestamp(1);
    KXWLogSetTimestampMode(0);
    KXWLogPrint(0, 2, "%d", 0x01020304);
    KXWLogSetTimestampMode(1);
    KXWLogPrint(0, 2, "%d", 5);
    KXWLogSetTimestampMode(3);
    KXWLogPrint(0, 2, "%d", 6);

    const std::string dump = dir_ + "/mem.bin";
    ASSERT_EQ(KXWLogDumpMemoryToFile(dump.c_str()), 0);
    const std::string raw = testenv::readFile(dump);
    ASSERT_EQ(raw.size(), 36u);
    const unsigned char first[] = {0, 0, 0, 17, 0, 0, 0, 123, 1, 2, 3, 4};
    EXPECT_EQ(raw.substr(0, 12), std::string(reinterpret_cast<const char*>(first), 12));

    const std::string text = dir_ + "/mem.txt";
    ASSERT_EQ(KXWLogPrintMemory(text.c_str()), 0);
    EXPECT_EQ(testenv::readFile(text),
              "Memory Log Numbers = 3\n"
              "Time = 123: 17; LogInfo = 16909060, \n"
              "Time = 1704065417: 0; LogInfo = 5, \n"
              "Time = 0: 0; LogInfo = 6, \n");
}

TEST_F(KxwLogTest, MemoryOperationsNeedTheMemorySinkAlone) {
    // Printing or dumping the memory log with other sinks selected is refused.
    ASSERT_EQ(KXWLogInitMemory(2, 1), 0);
    KXWLogSetOutput(KXW_LOG_MEMORY | KXW_LOG_STDOUT);
    EXPECT_EQ(KXWLogPrintMemory(nullptr), -1);
    EXPECT_EQ(KXWLogDumpMemoryToFile((dir_ + "/x.bin").c_str()), -1);
    KXWLogSetOutput(KXW_LOG_MEMORY);
    EXPECT_EQ(KXWLogPrintMemory((dir_ + "/no/such/dir.txt").c_str()), -1);
    EXPECT_EQ(KXWLogInitMemory(-1, 2), -1);
}

TEST(KxwLogRedactTest, SecretsOfUrlsAreMasked) {
    // Passwords, login tokens and credential parameters never reach the log text.
    const struct {
        const char* url;
        const char* expected;
    } rows[] = {
        {"http://192.168.1.10/stok=abc123/ds", "http://192.168.1.10/stok=***/ds"},
        {"rtsp://admin:secret@10.0.0.2:554/stream1", "rtsp://admin:***@10.0.0.2:554/stream1"},
        {"rtsp://admin@10.0.0.2/s", "rtsp://admin@10.0.0.2/s"},
        // The password holds '@': the host starts after the last one.
        {"rtsp://admin:p@ss@host/", "rtsp://admin:***@host/"},
        {"rtsp://admin:a@b@c@10.0.0.2:554/s?u=x@y", "rtsp://admin:***@10.0.0.2:554/s?u=x@y"},
        {"https://h/api?token=T0K&page=2&Password=p#frag",
         "https://h/api?token=***&page=2&Password=***#frag"},
        {"https://h/a?keyword=cam&sign=ff", "https://h/a?keyword=cam&sign=***"},
        {"/stok=zz", "/stok=***"},
        {"", ""},
    };
    for (const auto& row : rows) {
        char out[128];
        EXPECT_STREQ(KXWLogRedactUrl(row.url, out, sizeof(out)), row.expected) << row.url;
    }
    char small[12];
    EXPECT_STREQ(KXWLogRedactUrl("http://u:pw@host/x", small, sizeof(small)), "http://u:**");
    char one[1];
    EXPECT_STREQ(KXWLogRedactUrl("http://x", one, sizeof(one)), "");
    char nul[8];
    EXPECT_STREQ(KXWLogRedactUrl(nullptr, nul, sizeof(nul)), "");
}

}  // namespace
