/*
 * Exercises the Sys services: crash reports, the single-instance lock, automatic start, folders,
 * system queries and text formatting. What would end or block the test process happens in a child,
 * which is this same program started again with a filter for SysChild.Run. Environment variables
 * tell the child what to do, and its parent test judges it by the files it leaves, its output and
 * its exit code. Query results are compared with the processor's own answer or with system tools
 * such as df and free.
 */
#include "core/app/zorvasysutils.h"

#include <gtest/gtest.h>
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "platform/sysinfo.h"
#include "support/peer_process.h"
#include "support/test_env.h"
#include "util/base/kxwlog.h"
#include "util/base/kxwthread.h"

// Crashes on purpose; exported so that the crash report can name it.
extern "C" __attribute__((visibility("default"), noinline)) void ZorvaSysTestCrashHere(int* p) {
    *static_cast<volatile int*>(p) = 1;
}

// Recurses until the thread's stack runs out; the frame's bytes are used after the call, so the
// recursion cannot become a loop.
extern "C" __attribute__((visibility("default"), noinline)) int ZorvaSysTestRecurse(int depth) {
    if (depth == -1) {
        return 0;  // never: the depth only grows
    }
    volatile char frame[256];
    frame[depth % sizeof(frame)] = static_cast<char>(depth);
    return ZorvaSysTestRecurse(depth + 1) + frame[(depth * 7) % sizeof(frame)];
}

namespace {

// A file that can't be opened gives an empty string, so the caller's text searches fail rather
// than this helper.
std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Names that begin with a dot are left out, which also drops the "." and ".." entries. A missing
// folder gives an empty list, the same as an empty one, and the order is whatever readdir
// delivers.
std::vector<std::string> listDir(const std::string& dir) {
    std::vector<std::string> names;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d)) {
            if (e->d_name[0] != '.') {
                names.push_back(e->d_name);
            }
        }
        closedir(d);
    }
    return names;
}

// The child side: run by the parent tests below through this same program.
TEST(SysChild, Run) {
    // In an ordinary run of the whole program the variable is unset and the test skips itself.
    // With a mode set, runChild has also set the folder variable read next.
    const char* mode = std::getenv("ZORVA_SYS_CHILD");
    if (mode == nullptr) {
        GTEST_SKIP() << "runs only as a child of the other tests";
    }
    const std::string dir = std::getenv("ZORVA_SYS_CHILD_DIR");
    if (std::strcmp(mode, "lock") == 0) {
        // The parent uses the same folder as its data home, so both processes ask about the same
        // lock.
        setenv("XDG_DATA_HOME", dir.c_str(), 1);
        std::printf("running=%d\n", SysIsAlreadyRunning(std::getenv("ZORVA_SYS_CHILD_NAME")));
        // _Exit does not flush stdio buffers, so without this flush the line the parent searches
        // for could be lost in the pipe.
        std::fflush(stdout);
        std::_Exit(0);
    }
    // The order matters: the log is opened and given one line before the handler is installed, so
    // the parent can check that the report is added after existing text. Dump path and tag are set
    // before the crash because the file name is built from them.
    ASSERT_EQ(0, KXWLogOpenFile((dir + "/native.log").c_str()));
    KXWLogPrint(0, 2, "before the crash\n");
    SysSetDumpPath((dir + "/log/crash.dmp").c_str());
    SysSetDumpTag(std::getenv("ZORVA_SYS_CHILD_TAG"));
    ASSERT_EQ(0, SysInstallCrashHandler());
    if (std::strcmp(mode, "segv") == 0) {
        // Address 16 is not mapped, so the write raises SIGSEGV, and the parent finds the same
        // number in the report as pcAddress 00000010.
        ZorvaSysTestCrashHere(reinterpret_cast<int*>(static_cast<uintptr_t>(16)));
    } else if (std::strcmp(mode, "overflow") == 0) {
        // A worker made through the base library's thread wrapper, as the core makes its own.
        KXWThread worker{};
        ASSERT_EQ(0, KXWThreadStart([](void*) -> intptr_t { return ZorvaSysTestRecurse(0); },
                                    nullptr, 0, &worker));
        // Waiting here keeps the process alive until the worker has used up its stack and the
        // signal arrives.
        KXWThreadJoin(&worker);
    } else {
        // Any mode other than those tested above ends here with SIGABRT; the parent's table uses
        // "abort".
        std::abort();
    }
}

// The 48 bytes of the processor's brand leaves 0x80000002 to 0x80000004, or empty when it lacks
// them.
std::string cpuidBrandLeaves() {
    auto cpuid = [](uint32_t leaf, uint32_t regs[4]) {
        __asm__ volatile("cpuid"
                         : "=a"(regs[0]), "=b"(regs[1]), "=c"(regs[2]), "=d"(regs[3])
                         : "a"(leaf), "c"(0u));
    };
    uint32_t regs[4] = {};
    // Leaf 0x80000000 answers with the highest extended leaf in EAX. Below 0x80000004 the three
    // brand leaves are not all there.
    cpuid(0x80000000u, regs);
    if (regs[0] < 0x80000004u) {
        return std::string();
    }
    std::string text;
    for (uint32_t leaf = 0x80000002u; leaf <= 0x80000004u; ++leaf) {
        cpuid(leaf, regs);
        // EAX, EBX, ECX and EDX hold the text in that order, 16 bytes for each leaf. Appending by
        // length keeps the zero bytes, which the brand test needs to see.
        text.append(reinterpret_cast<const char*>(regs), sizeof(regs));
    }
    return text;
}

std::string selfPath() {
    // readlink writes no terminator; the zeroed buffer and the size less one leave room for it. On
    // failure the result is empty.
    char self[4096] = {};
    return readlink("/proc/self/exe", self, sizeof(self) - 1) > 0 ? self : "";
}

// Variables are passed through env, so this process's own environment stays as it is. The extra
// pair carries the one value that differs by mode: the dump tag for crashes, the lock's name for
// "lock". The handle_ options keep the sanitizer from taking the signals that the installed
// handler is meant to get.
testenv::ProcessResult runChild(const std::string& mode, const std::string& dir,
                                const std::string& extraName, const std::string& extraValue) {
    return testenv::runProcess(
        {"env",
         // The sanitizer's own signal stacks for every thread would hide a thread without one.
         "ASAN_OPTIONS=handle_segv=0:handle_sigbus=0:handle_sigfpe=0:handle_sigill=0:"
         "handle_abort=0:detect_leaks=0:use_sigaltstack=0",
         "ZORVA_SYS_CHILD=" + mode, "ZORVA_SYS_CHILD_DIR=" + dir, extraName + "=" + extraValue,
         selfPath(), "--gtest_filter=SysChild.Run"},
        {}, 60000);
}

// The mode selects the branch in SysChild.Run. The error code is the signal number as eight hex
// digits: SIGSEGV is 11, so 0000000B, and SIGABRT is 6, so 00000006. An empty tag drops its
// underscore from the file name too.
struct CrashCase {
    const char* mode;
    const char* tag;
    const char* errorCode;
    const char* namePattern;
};

// A child that faults, aborts or overflows a worker thread's stack leaves one crash file named
// by the pattern, and the log holds the report with the faulting function among the frames.
TEST(SysCrashTest, ChildLeavesCrashFileAndLog) {
    const CrashCase cases[] = {
        {"segv", "1.2.3.4", "0000000B",
         R"(crash_x64_1\.2\.3\.4_\d{4}-\d{2}-\d{2} \d{2}-\d{2}-\d{2}\.dmp)"},
        {"segv", "", "0000000B", R"(crash_x64_\d{4}-\d{2}-\d{2} \d{2}-\d{2}-\d{2}\.dmp)"},
        {"overflow", "", "0000000B", R"(crash_x64_\d{4}-\d{2}-\d{2} \d{2}-\d{2}-\d{2}\.dmp)"},
        {"abort", "9.9.9.9", "00000006",
         R"(crash_x64_9\.9\.9\.9_\d{4}-\d{2}-\d{2} \d{2}-\d{2}-\d{2}\.dmp)"},
    };
    int n = 0;
    for (const CrashCase& c : cases) {
        // A fresh folder for each case keeps the count of crash files at one. The log lies one
        // level above the "log" folder, so listDir does not count it.
        const std::string dir = testenv::makeTempDir("syscrash" + std::to_string(n++));
        ASSERT_EQ(0, mkdir((dir + "/log").c_str(), 0700));
        const testenv::ProcessResult r = runChild(c.mode, dir, "ZORVA_SYS_CHILD_TAG", c.tag);
        ASSERT_TRUE(r.started);
        EXPECT_NE(0, r.exitCode) << c.mode;
        const std::vector<std::string> files = listDir(dir + "/log");
        ASSERT_EQ(1u, files.size()) << c.mode << " " << r.err;
        EXPECT_TRUE(std::regex_match(files[0], std::regex(c.namePattern))) << files[0];
        const std::string log = readFile(dir + "/native.log");
        const std::string dump = readFile(dir + "/log/" + files[0]);
        // The same report has to be in the log and in the crash file, so both texts go through the
        // same searches.
        for (const std::string& text : {log, dump}) {
            EXPECT_NE(std::string::npos, text.find("CrashInfo: \r\n")) << text;
            EXPECT_NE(std::string::npos, text.find(std::string("ErrorCode: ") + c.errorCode + "\r\n"))
                << text;
            EXPECT_NE(std::string::npos, text.find("pcAddress: ")) << text;
            EXPECT_NE(std::string::npos, text.find("Flags: ")) << text;
            EXPECT_NE(std::string::npos, text.find("CallStack: \r\n")) << text;
            EXPECT_NE(std::string::npos, text.find("(File: N/A @Line N/A)\r\n")) << text;
        }
        EXPECT_EQ(0u, log.find("before the crash\n")) << "the report follows the log's lines";
        // The function name can be checked because the crashing function is exported; the address
        // is the 16 that the child wrote to.
        if (std::strcmp(c.mode, "segv") == 0) {
            EXPECT_NE(std::string::npos, log.find("ZorvaSysTestCrashHere() : [")) << log;
            EXPECT_NE(std::string::npos, log.find("pcAddress: 00000010\r\n")) << log;
        }
        if (std::strcmp(c.mode, "overflow") == 0) {
            EXPECT_NE(std::string::npos, log.find("ZorvaSysTestRecurse() : [")) << log;
        }
    }
}

TEST(SysCrashTest, DumpNameAndAddressFormat) {
    char name[512];
    // 2024-01-31 08:15:00 as local seconds.
    const int64_t t = 1706688900;
    ASSERT_EQ(0, platform::formatCrashDumpName(name, sizeof(name), "/d/log/crash.dmp", "x64",
                                               "1.0.0.1", t));
    EXPECT_STREQ("/d/log/crash_x64_1.0.0.1_2024-01-31 08-15-00.dmp", name);
    ASSERT_EQ(0, platform::formatCrashDumpName(name, sizeof(name), "/d/log/crash.dmp", "x64", "", t));
    EXPECT_STREQ("/d/log/crash_x64_2024-01-31 08-15-00.dmp", name);
    // The dot in the folder name must not be taken for the start of an extension. The file has
    // none, so .dmp is added at the end.
    ASSERT_EQ(0, platform::formatCrashDumpName(name, sizeof(name), "/d.x/crash", "x64", "", 0));
    EXPECT_STREQ("/d.x/crash_x64_1970-01-01 00-00-00.dmp", name);
    // The name needs 40 characters and a terminator, so a buffer of 20 is refused instead of
    // getting a shortened name.
    EXPECT_EQ(-1, platform::formatCrashDumpName(name, 20, "/d/log/crash.dmp", "x64", "", t));

    platform::CrashSignal info;
    info.signal = 11;
    // Wider than eight hex digits on purpose: the text keeps the low 32 bits, so 0x1234ABCDEF
    // becomes 34ABCDEF.
    info.address = 0x1234ABCDEF;
    info.code = 1;
    char code[32];
    char address[32];
    char flags[32];
    SysFormatAddress(code, address, flags, &info);
    EXPECT_STREQ("0000000B", code);
    EXPECT_STREQ("34ABCDEF", address);
    EXPECT_STREQ("00000001", flags);
    SysFormatAddress(code, address, flags, nullptr);
    EXPECT_STREQ("N/A", code);

    const std::vector<SysStackFrame> frames = SysCollectCallStack();
    ASSERT_FALSE(frames.empty());
    EXPECT_STREQ("N/A", frames[0].file);
    EXPECT_STREQ("N/A", frames[0].line);
    char tag[8];
    SysGetPlatformTag(tag);
    EXPECT_STREQ("x64", tag);
}

// A second process sees the lock while this one holds it, and not after its holder ended.
TEST(SysServicesTest, SingleInstance) {
    const std::string dir = testenv::makeTempDir("syslock");
    // The setting stays for the rest of the process; later tests read the variable again instead
    // of assuming a value.
    setenv("XDG_DATA_HOME", dir.c_str(), 1);
    ASSERT_EQ(0, SysIsAlreadyRunning("ZorvaUtilityTest"));
    EXPECT_EQ(0, SysIsAlreadyRunning("ZorvaUtilityTest")) << "the holder asking again";
    testenv::ProcessResult r = runChild("lock", dir, "ZORVA_SYS_CHILD_NAME", "ZorvaUtilityTest");
    EXPECT_NE(std::string::npos, r.out.find("running=1")) << r.out << r.err;
    // Another name: the first child holds it and ends, the next one finds it free.
    r = runChild("lock", dir, "ZORVA_SYS_CHILD_NAME", "Other");
    EXPECT_NE(std::string::npos, r.out.find("running=0")) << r.out << r.err;
    r = runChild("lock", dir, "ZORVA_SYS_CHILD_NAME", "Other");
    EXPECT_NE(std::string::npos, r.out.find("running=0")) << r.out << r.err;
}

TEST(SysServicesTest, AutoStartOnAndOff) {
    const char* name = "Quendra Zorva Utility";
    EXPECT_EQ(0, SysGetAutoStart(name));
    // The command argument does not reach the entry: the Exec line checked below names the running
    // program's own path.
    ASSERT_EQ(0, SysSetAutoStart(name, "ignored", 1));
    EXPECT_EQ(1, SysGetAutoStart(name));
    const std::string entry =
        readFile(std::string(std::getenv("XDG_CONFIG_HOME")) + "/autostart/" + name + ".desktop");
    char self[4096] = {};
    ASSERT_GT(readlink("/proc/self/exe", self, sizeof(self) - 1), 0);
    EXPECT_NE(std::string::npos, entry.find(std::string("Exec=") + self)) << entry;
    ASSERT_EQ(0, SysSetAutoStart(name, "ignored", 0));
    EXPECT_EQ(0, SysGetAutoStart(name));
    EXPECT_TRUE(listDir(std::string(std::getenv("XDG_CONFIG_HOME")) + "/autostart").empty());
    // The name becomes a file name under autostart, so one with a slash is refused.
    EXPECT_EQ(-1, SysSetAutoStart("a/b", "", 1));
    EXPECT_EQ(0, SysKeepAwake());
    EXPECT_EQ(0, SysTimeBeginPeriod(1));
    EXPECT_EQ(0, SysTimeEndPeriod(1));
    SysRestoreScreenSaver();
}

TEST(SysServicesTest, FoldersAndVersion) {
    char path[SYS_TEXT_SIZE];
    // Backslashes are turned into slashes, a trailing one is kept, and the folder is created on
    // the way, which the stat below confirms.
    ASSERT_EQ(0, SysGetFolderPath(path, "\\Zorva\\Utility\\", SYS_FOLDER_APPDATA));
    EXPECT_EQ(std::string(std::getenv("XDG_DATA_HOME")) + "/Zorva/Utility/", path);
    struct stat st {};
    EXPECT_EQ(0, stat(path, &st));
    ASSERT_EQ(0, SysGetFolderPath(path, "/Zorva", SYS_FOLDER_DOCUMENTS));
    EXPECT_EQ(std::string(std::getenv("XDG_DOCUMENTS_DIR")) + "/Zorva", path);
    // An unknown folder number, a null buffer and a 300-character suffix are each answered with
    // -1.
    EXPECT_EQ(-1, SysGetFolderPath(path, "", 0x7777));
    EXPECT_EQ(-1, SysGetFolderPath(nullptr, "", SYS_FOLDER_APPDATA));
    EXPECT_EQ(-1, SysGetFolderPath(path, std::string(300, 'x').c_str(), SYS_FOLDER_APPDATA));
    char version[SYS_VERSION_TEXT_SIZE];
    SysGetFileVersion(version);
    // Either four numbers joined by dots or the fixed fallback text is accepted, since a test
    // program need not carry a version.
    EXPECT_TRUE(std::regex_match(std::string(version), std::regex(R"(\d+\.\d+\.\d+\.\d+)")) ||
                std::string(version) == "Unknow Soft Version")
        << version;
}

TEST(SysServicesTest, SystemQueriesAgreeWithTheSystemTools) {
    // The brand is what the processor itself answers, read here with the instruction: the
    // kernel's model name may differ from it under a hypervisor. The brand leaves hold 48
    // characters, padded with blanks or zeros on either side.
    char brand[49];
    SysGetCpuBrand(brand);
    const std::string leaves = cpuidBrandLeaves();
    ASSERT_FALSE(leaves.empty()) << "this processor has no brand leaves";
    EXPECT_STRNE("Unknown", brand);
    EXPECT_NE('\0', brand[0]);
    const size_t at = leaves.find(brand);
    ASSERT_NE(std::string::npos, at) << "brand \"" << brand << "\", leaves \"" << leaves << "\"";
    // Cutting the brand out of the 48 bytes must leave nothing but padding; a shortened brand
    // would leave letters behind. The explicit length 2 is needed to get the zero byte into the
    // search set.
    const std::string around = leaves.substr(0, at) + leaves.substr(at + std::strlen(brand));
    EXPECT_EQ(std::string::npos, around.find_first_not_of(std::string(" \0", 2)))
        << "brand \"" << brand << "\" is not the whole text of \"" << leaves << "\"";

    const std::string dir = testenv::makeTempDir("sysdisk");
    const uint64_t ours = SysGetDiskFree(dir.c_str());
    const testenv::ProcessResult df = testenv::runProcess({"df", "-B1", "--output=avail", dir});
    ASSERT_EQ(0, df.exitCode) << df.err;
    // df prints a heading line first, so the number starts after the first line break.
    const double theirs = std::strtod(df.out.substr(df.out.find('\n') + 1).c_str(), nullptr);
    // Other programs may write to the disk between the two readings, hence the tolerance of one
    // percent.
    EXPECT_NEAR(static_cast<double>(ours), theirs, theirs * 0.01 + 1);
    EXPECT_EQ(0u, SysGetDiskFree("/no/such/folder"));

    const testenv::ProcessResult free = testenv::runProcess({"free", "-b"});
    ASSERT_EQ(0, free.exitCode) << free.err;
    std::istringstream lines(free.out);
    std::string line;
    std::getline(lines, line);
    // The second line read is the memory row; the first holds the column titles.
    std::getline(lines, line);
    std::istringstream fields(line);
    std::string label;
    double total = 0;
    double used = 0;
    double freeBytes = 0;
    double shared = 0;
    double cache = 0;
    double available = 0;
    fields >> label >> total >> used >> freeBytes >> shared >> cache >> available;
    ASSERT_GT(total, 0);
    // Load counts what is not available, rather than the "used" column: with a total of 1000 and
    // 250 available it is 75. Two points of difference allow for changes between the readings.
    EXPECT_NEAR((total - available) * 100 / total, SysGetMemoryLoad(), 2.0);
    EXPECT_NEAR(total / 1048576.0, static_cast<double>(SysGetTotalMemoryMB()), 1.0);
    EXPECT_GT(SysGetProcessMemory(), 0u);

    char text[SYS_NAME_TEXT_SIZE];
    SysGetOSName(text);
    EXPECT_TRUE(std::regex_match(std::string(text), std::regex(R"(.+ x(64|86))"))) << text;
    SysGetOSVersion(text);
    EXPECT_TRUE(std::regex_match(std::string(text), std::regex(R"(\d+\.\d+)"))) << text;
    SysGetOSBuild(text);
    EXPECT_TRUE(std::regex_match(std::string(text), std::regex(R"(\d+)"))) << text;
    const int usage = SysGetCpuUsage();
    EXPECT_GE(usage, 0);
    EXPECT_LE(usage, 100);
    char processor[SYS_NAME_TEXT_SIZE];
    char system[SYS_NAME_TEXT_SIZE];
    char adapters[SYS_MAX_DISPLAY_ADAPTERS][SYS_NAME_TEXT_SIZE];
    // Starting at -1 shows that the call really sets the count, even where there are no adapters
    // and it must be 0.
    int count = -1;
    SysGetCpuName(7, processor, system, adapters, &count);
    EXPECT_EQ(platform::cpuModelName(), processor);
    EXPECT_EQ(SysGetDisplayAdapterCount() < 8 ? SysGetDisplayAdapterCount() : 8, count);
    char names[4][64];
    EXPECT_GE(SysGetDisplayAdapterName(names, 4), 1);
}

TEST(SysServicesTest, CpuUsageFormulaAndFormatting) {
    struct Case {
        uint64_t busy0, idle0, busy1, idle1;
        int usage;
    };
    // The busy figures include the idle time, so usage is the busy growth less the idle growth,
    // over the busy growth. In the second case busy grows by 100 and idle by 50, giving 50; in the
    // third, 400 and 100 give 75. The first case has no growth at all and answers 100 instead of
    // dividing by zero.
    const Case cases[] = {{100, 50, 100, 50, 100}, {100, 50, 200, 100, 50}, {0, 0, 400, 100, 75},
                          {100, 50, 200, 50, 100}, {100, 50, 200, 150, 0}};
    for (const Case& c : cases) {
        EXPECT_EQ(c.usage, platform::cpuUsagePercent(c.busy0, c.idle0, c.busy1, c.idle1));
    }
    char buffer[8];
    EXPECT_EQ(3, SysFormatString(buffer, sizeof(buffer), 10, "%d", 123));
    // Two limits apply, the buffer's size and the character count, and the smaller wins. Here 8
    // bytes leave room for 7 characters and the terminator although 10 are allowed; in the next
    // call the count of 2 cuts "abc" to "ab". The return value is the number of characters kept,
    // not the untruncated length.
    EXPECT_EQ(7, SysFormatString(buffer, sizeof(buffer), 10, "%s", "truncated here"));
    EXPECT_STREQ("truncat", buffer);
    EXPECT_EQ(2, SysFormatString(buffer, sizeof(buffer), 2, "%s", "abc"));
    EXPECT_STREQ("ab", buffer);
    EXPECT_EQ(-1, SysFormatString(nullptr, 4, 4, "x"));
}

}  // namespace
