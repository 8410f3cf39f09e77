#include "util/base/kxerrormessagestash.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "util/base/kxwidgenerator.h"

namespace {

// A stash whose providers say who answered.
class TestStash : public KXERRORMESSAGESTASH {
public:
    int GetCodeText(char* text, int code) override {
        ++codeCalls;
        lastCode = code;
        std::snprintf(text, KXW_STASH_TEXT_SIZE, "code %d", code);
        return 100 + code;
    }
    int GetMissingRecordText(char* text, int* code) override {
        ++missingCalls;
        std::strcpy(text, "gone");
        *code = -1;
        return 55;  // ignored: a missing record always gives -3
    }
    int codeCalls = 0;
    int lastCode = 0;
    int missingCalls = 0;
};

TEST(ErrorMessageStashTest, InitChecksCapacityAndTextSize) {
    // Capacity must be positive and the text size at most 512.
    const struct {
        int capacity;
        int maxText;
        int result;
    } rows[] = {
        {0, 512, -1}, {-3, 512, -1}, {2, 513, -1}, {2, -1, -1},
        {2, 512, 0},  {32, 512, 0},  {1, 1, 0},
    };
    for (const auto& row : rows) {
        TestStash stash;
        EXPECT_EQ(stash.Init(row.capacity, row.maxText), row.result)
            << row.capacity << "/" << row.maxText;
    }
}

TEST(ErrorMessageStashTest, TextWithTerminatorMustFitTheMaximum) {
    // A text of maximum - 1 characters fits with its terminator; one more is refused with -1.
    TestStash stash;
    ASSERT_EQ(stash.Init(4, 16), 0);
    const std::string fits(15, 'x');
    const std::string tooLong(16, 'x');
    const int id = stash.PutMessage(1, 2, fits.c_str());
    EXPECT_GE(id, 0);
    EXPECT_EQ(stash.PutMessage(1, 2, tooLong.c_str()), -1);
    EXPECT_EQ(stash.PutMessage(1, 2, nullptr), -1);
    char text[KXW_STASH_TEXT_SIZE] = {};
    ASSERT_EQ(stash.GetMessage(nullptr, nullptr, text, id), 0);
    EXPECT_EQ(std::string(text), fits);

    TestStash uninitialised;
    EXPECT_EQ(uninitialised.PutMessage(0, 0, ""), -1);
    EXPECT_EQ(uninitialised.GetMessage(nullptr, nullptr, text, id), -3);
}

TEST(ErrorMessageStashTest, FullStashOverwritesItsOldestRecord) {
    // Capacity 2: three puts succeed; the first id then answers through the missing-record
    // provider with -3, and the third can be read any number of times.
    TestStash stash;
    ASSERT_EQ(stash.Init(2, 512), 0);
    const int first = stash.PutMessage(-10, 7, "first");
    const int second = stash.PutMessage(-2, 8, "second");
    const int third = stash.PutMessage(0, 9, "third");
    ASSERT_GE(first, 0);
    ASSERT_GE(second, 0);
    ASSERT_GE(third, 0);
    EXPECT_NE(first, second);
    EXPECT_NE(second, third);
    EXPECT_EQ(KXWIdGetPrefix(first), 1);

    int code = 99;
    int type = 99;
    char text[KXW_STASH_TEXT_SIZE] = {};
    EXPECT_EQ(stash.GetMessage(&code, &type, text, first), -3);
    EXPECT_EQ(std::string(text), "gone");
    EXPECT_EQ(code, -1);
    EXPECT_EQ(type, 0);
    EXPECT_EQ(stash.missingCalls, 1);

    for (int read = 0; read < 2; ++read) {
        std::memset(text, 0, sizeof(text));
        code = type = 0;
        ASSERT_EQ(stash.GetMessage(&code, &type, text, third), 0) << read;
        EXPECT_EQ(std::string(text), "third");
        EXPECT_EQ(code, 0);
        EXPECT_EQ(type, 9);
    }
    ASSERT_EQ(stash.GetMessage(&code, &type, text, second), 0);
    EXPECT_EQ(std::string(text), "second");
    EXPECT_EQ(code, -2);
    EXPECT_EQ(type, 8);
    EXPECT_EQ(stash.missingCalls, 1);
}

TEST(ErrorMessageStashTest, NegativeIdAsksTheCodeTextProvider) {
    // A negative id is a result code: the provider fills the text and its result is returned.
    TestStash stash;
    ASSERT_EQ(stash.Init(2, 512), 0);
    int code = 5;
    int type = 6;
    char text[KXW_STASH_TEXT_SIZE] = {};
    EXPECT_EQ(stash.GetMessage(&code, &type, text, -13), 87);
    EXPECT_EQ(std::string(text), "code -13");
    EXPECT_EQ(stash.lastCode, -13);
    EXPECT_EQ(code, 5);
    EXPECT_EQ(type, 6);
}

TEST(ErrorMessageStashTest, NullOutputsAreSkipped) {
    // Any output may be null, for found, missing and negative ids alike.
    TestStash stash;
    ASSERT_EQ(stash.Init(2, 512), 0);
    const int id = stash.PutMessage(3, 4, "kept");
    int code = 0;
    EXPECT_EQ(stash.GetMessage(&code, nullptr, nullptr, id), 0);
    EXPECT_EQ(code, 3);
    EXPECT_EQ(stash.GetMessage(nullptr, nullptr, nullptr, id + 1000), -3);
    EXPECT_EQ(stash.GetMessage(nullptr, nullptr, nullptr, -2), 98);
}

}  // namespace
