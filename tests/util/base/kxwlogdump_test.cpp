#include "util/base/kxwlogdump.h"

#include <gtest/gtest.h>

#include <string>

#include "support/log_capture.h"

namespace {

const uint8_t kBytes[] = {0xA5, 0x00, 0xFF, 0x01};

// Each dumper prints its rows through the log, bits most significant first, as values or maps
// under their headings; rows of bits follow each other without padding.
TEST(KxwLogDumpTest, DumpersPrintBitsAndBytes) {
    struct Case {
        const char* name;
        void (*dump)();
        const char* expected;
    };
    const Case cases[] = {
        {"bits", []() { KXWLogPrintBits(0, 2, kBytes, 10); }, "1 0 1 0 0 1 0 1 0 0 \n"},
        {"bit rows", []() { KXWLogPrintBitRows(0, 2, kBytes, 3, 3); }, "1 0 1 \n0 0 1 \n0 1 0 \n"},
        {"bytes", []() { KXWLogPrintBytes(0, 2, kBytes, 4); }, "165 0 255 1 \n"},
        {"byte rows", []() { KXWLogPrintByteRows(0, 2, kBytes, 2, 2); }, "165 0 \n255 1 \n"},
        {"bitmap", []() { KXWLogPrintBitmap(0, 2, kBytes, 4, 4); },
         "Bitmap\n*.*.\n.*.*\n....\n....\n"},
        {"charmap", []() { KXWLogPrintCharmap(0, 2, kBytes, 2, 2); }, "Charmap\n*.\n**\n"},
    };
    for (const Case& c : cases) {
        testenv::LogCapture log;
        c.dump();
        EXPECT_EQ(log.text(), c.expected) << c.name;
    }
}

// The log's filter applies: level 3 of a module outside the mask prints nothing, and so do a
// null buffer and empty sizes.
TEST(KxwLogDumpTest, FilteredAndEmptyDumpsPrintNothing) {
    testenv::LogCapture log;
    KXWLogPrintBitmap(7, 3, kBytes, 4, 4);
    KXWLogPrintBytes(0, 2, nullptr, 4);
    KXWLogPrintBits(0, 2, kBytes, 0);
    KXWLogPrintCharmap(0, 2, kBytes, 2, -1);
    EXPECT_EQ(log.text(), "");
    KXWLogSetModule(1, 7);
    KXWLogSetLevel(3);
    KXWLogPrintCharmap(7, 3, kBytes, 4, 1);
    EXPECT_EQ(log.text(), "Charmap\n*.**\n");
}

}  // namespace
