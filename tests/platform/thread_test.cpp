/*
 * Checks how long thread names are shortened to the 15 characters Linux keeps, first as plain
 * string work on a table, then on a live thread. That thread names itself, reads the name back
 * from /proc and leaves both results in a NameProbe, which the test looks at only after the join.
 */
#include "platform/thread.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>

namespace {

TEST(PlatformThreadTest, ShortNamesFollowOneRule) {
    // Names that fit stay; bracketed names keep the prefix start and the inner end; others are cut.
    struct Row {
        const char* name;
        const char* expected;
    };
    // Up to five characters from the end of the bracketed part are kept, and the prefix gets the
    // rest of the 15: 8 + 1 + 5 + 1 for "mediaThr[01e40]", but 10 + 1 + 3 + 1 for
    // "writeThrea[0x1]".
    const Row rows[] = {
        {"", ""},
        {"Render", "Render"},
        {"RenderComponent", "RenderComponent"},  // exactly 15
        {"mediaThread[0x7f3a5c001e40]", "mediaThr[01e40]"},
        {"readThread[0x7f3a5c001e40]", "readThre[01e40]"},
        {"TranscodeThread[0x55aa]", "Transcod[x55aa]"},
        {"writeThread[0x1]", "writeThrea[0x1]"},
        {"playerCondThread[0x7f3a5c001e40]", "playerCo[01e40]"},
        {"aVeryLongThreadNameWithoutBrackets", "aVeryLongThread"},
        {"[0x7f3a5c001e40abc]", "[0x7f3a5c001e40"},  // no prefix: cut like any other name
        {"x[0123456789abcdef]", "x[bcdef]"},
    };
    for (const Row& row : rows) {
        char out[platform::kThreadNameMax + 1];
        // Without a zero byte in the buffer, a missing terminator would show in the comparison.
        std::memset(out, 'z', sizeof(out));
        platform::shortThreadName(row.name, out);
        EXPECT_STREQ(out, row.expected) << row.name;
        EXPECT_LE(std::strlen(out), static_cast<size_t>(platform::kThreadNameMax));
    }
    char out[platform::kThreadNameMax + 1] = "junk";
    platform::shortThreadName(nullptr, out);
    EXPECT_STREQ(out, "");
}

struct NameProbe {
    const char* name;
    bool applied = false;
    std::string seen;
};

void nameAndRead(void* arg) {
    auto* probe = static_cast<NameProbe*>(arg);
    probe->applied = platform::setCurrentThreadName(probe->name);
    // The path names this thread's own id, because /proc/self/comm would give the main thread's
    // name.
    std::ifstream comm("/proc/self/task/" + std::to_string(platform::currentThreadId()) + "/comm");
    std::getline(comm, probe->seen);
}

TEST(PlatformThreadTest, LongNameIsAppliedShortened) {
    // The system sees the shortened form of a name longer than 15 characters.
    NameProbe probe;
    probe.name = "mediaThread[0x7f3a5c001e40]";
    platform::ThreadHandle handle = 0;
    ASSERT_TRUE(platform::startThread(nameAndRead, &probe, &handle, nullptr));
    ASSERT_TRUE(platform::joinThread(handle));
    EXPECT_TRUE(probe.applied);
    EXPECT_EQ(probe.seen, "mediaThr[01e40]");
    EXPECT_FALSE(platform::setCurrentThreadName(nullptr));
}

}  // namespace
