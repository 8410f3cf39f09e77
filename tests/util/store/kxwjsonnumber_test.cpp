#include "util/store/kxwjsonnumber.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>

namespace {

struct TreeDeleter {
    void operator()(cJSON* item) const { cJSON_Delete(item); }
};
using Tree = std::unique_ptr<cJSON, TreeDeleter>;

std::string print(const cJSON* item) {
    char* text = cJSON_PrintUnformatted(item);
    std::string out = text == nullptr ? std::string() : text;
    cJSON_free(text);
    return out;
}

TEST(KxwJsonNumberTest, ParsedIntegersReadExactly) {
    // Integers beyond a double's 53 bits keep every digit; others go through the double.
    struct Case {
        const char* json;
        int64_t expected;
    };
    const Case cases[] = {
        {"9007199254740993", 9007199254740993LL},
        {"-9223372036854775808", INT64_MIN},
        {"9223372036854775807", INT64_MAX},
        {"0", 0},
        {"-0", 0},
        {"-1", -1},
        {"1.9", 1},
        {"-1.9", -1},
        {"1e3", 1000},
        {"1e300", INT64_MAX},
        {"-1e300", INT64_MIN},
        // Too large for 64 bits: the text is not used, the double is clamped.
        {"18446744073709551615", INT64_MAX},
    };
    for (const Case& c : cases) {
        Tree root(KXWJsonParse(c.json));
        ASSERT_NE(root, nullptr) << c.json;
        int64_t value = 42;
        EXPECT_TRUE(KXWJsonGetInt64(root.get(), &value)) << c.json;
        EXPECT_EQ(value, c.expected) << c.json;
    }
}

TEST(KxwJsonNumberTest, NumbersLineUpWithTheirTexts) {
    // Strings holding digits, quotes, escapes and minus signs do not shift the numbers.
    const char* json = R"({"s":"12 \"34\" -5 \\","a":[9007199254740993,{"b":-9223372036854775808,)"
                       R"("c":"7"},2.5,[1,-2]],"t":true,"n":null,"last":9007199254740995})";
    Tree root(KXWJsonParse(json));
    ASSERT_NE(root, nullptr);
    cJSON* a = cJSON_GetObjectItem(root.get(), "a");
    int64_t v = 0;
    ASSERT_TRUE(KXWJsonGetInt64(cJSON_GetArrayItem(a, 0), &v));
    EXPECT_EQ(v, 9007199254740993LL);
    ASSERT_TRUE(KXWJsonGetInt64(cJSON_GetObjectItem(cJSON_GetArrayItem(a, 1), "b"), &v));
    EXPECT_EQ(v, INT64_MIN);
    ASSERT_TRUE(KXWJsonGetInt64(cJSON_GetArrayItem(a, 2), &v));
    EXPECT_EQ(v, 2);
    EXPECT_EQ(KXWJsonIntegerText(cJSON_GetArrayItem(a, 2)), nullptr);
    ASSERT_TRUE(KXWJsonGetInt64(cJSON_GetArrayItem(cJSON_GetArrayItem(a, 3), 1), &v));
    EXPECT_EQ(v, -2);
    ASSERT_TRUE(KXWJsonGetInt64(cJSON_GetObjectItem(root.get(), "last"), &v));
    EXPECT_EQ(v, 9007199254740995LL);
    // The string is untouched and still a string; non-numbers are refused.
    cJSON* s = cJSON_GetObjectItem(root.get(), "s");
    EXPECT_STREQ(cJSON_GetStringValue(s), "12 \"34\" -5 \\");
    v = 7;
    EXPECT_FALSE(KXWJsonGetInt64(s, &v));
    EXPECT_FALSE(KXWJsonGetInt64(cJSON_GetObjectItem(root.get(), "t"), &v));
    EXPECT_FALSE(KXWJsonGetInt64(nullptr, &v));
    EXPECT_EQ(v, 7);
}

TEST(KxwJsonNumberTest, TextTravelsWithDuplicateAndPrintStaysValid) {
    // A duplicated tree keeps the exact values, and printing still gives valid JSON.
    Tree root(KXWJsonParse(R"({"id":9007199254740993})"));
    ASSERT_NE(root, nullptr);
    Tree copy(cJSON_Duplicate(root.get(), 1));
    int64_t v = 0;
    ASSERT_TRUE(KXWJsonGetInt64(cJSON_GetObjectItem(copy.get(), "id"), &v));
    EXPECT_EQ(v, 9007199254740993LL);
    Tree reparsed(cJSON_Parse(print(root.get()).c_str()));
    EXPECT_NE(reparsed, nullptr);
    EXPECT_TRUE(cJSON_IsNumber(cJSON_GetObjectItem(reparsed.get(), "id")));
}

TEST(KxwJsonNumberTest, StaleTextGivesWayToANewValue) {
    // A number changed through cJSON reads as its new value; KXWJsonSetInt64 keeps it exact.
    Tree root(KXWJsonParse(R"({"id":9007199254740993})"));
    cJSON* id = cJSON_GetObjectItem(root.get(), "id");
    cJSON_SetNumberValue(id, 5);
    int64_t v = 0;
    ASSERT_TRUE(KXWJsonGetInt64(id, &v));
    EXPECT_EQ(v, 5);
    ASSERT_TRUE(KXWJsonSetInt64(id, -9007199254740993LL));
    ASSERT_TRUE(KXWJsonGetInt64(id, &v));
    EXPECT_EQ(v, -9007199254740993LL);
    EXPECT_EQ(id->valuedouble, -9007199254740992.0);
    EXPECT_FALSE(KXWJsonSetInt64(cJSON_GetObjectItem(root.get(), "none"), 1));
}

TEST(KxwJsonNumberTest, WrittenNumbersPrintExactlyAndReadBack) {
    // Raw 64-bit items print every digit and parse back to the same values.
    Tree root(cJSON_CreateObject());
    ASSERT_NE(KXWJsonAddInt64ToObject(root.get(), "big", 9007199254740993LL), nullptr);
    ASSERT_NE(KXWJsonAddInt64ToObject(root.get(), "min", INT64_MIN), nullptr);
    cJSON* list = cJSON_AddArrayToObject(root.get(), "list");
    ASSERT_NE(KXWJsonAddInt64ToArray(list, INT64_MAX), nullptr);
    cJSON_AddItemToObject(root.get(), "u", KXWJsonCreateUInt64(UINT64_MAX));
    std::string text = print(root.get());
    EXPECT_EQ(text, R"({"big":9007199254740993,"min":-9223372036854775808,)"
                    R"("list":[9223372036854775807],"u":18446744073709551615})");
    int64_t v = 0;
    // Read straight from the built tree (raw items) and from the parsed text.
    ASSERT_TRUE(KXWJsonGetInt64(cJSON_GetObjectItem(root.get(), "big"), &v));
    EXPECT_EQ(v, 9007199254740993LL);
    Tree back(KXWJsonParse(text.c_str()));
    ASSERT_TRUE(KXWJsonGetInt64(cJSON_GetObjectItem(back.get(), "big"), &v));
    EXPECT_EQ(v, 9007199254740993LL);
    ASSERT_TRUE(KXWJsonGetInt64(cJSON_GetObjectItem(back.get(), "min"), &v));
    EXPECT_EQ(v, INT64_MIN);
    ASSERT_TRUE(
        KXWJsonGetInt64(cJSON_GetArrayItem(cJSON_GetObjectItem(back.get(), "list"), 0), &v));
    EXPECT_EQ(v, INT64_MAX);
    EXPECT_EQ(KXWJsonAddInt64ToObject(nullptr, "x", 1), nullptr);
    EXPECT_EQ(KXWJsonAddInt64ToObject(root.get(), nullptr, 1), nullptr);
}

TEST(KxwJsonNumberTest, ParseOptionsAndMismatches) {
    // Trailing text is ignored (or refused on request); a foreign text attaches nothing.
    const char* end = nullptr;
    Tree top(KXWJsonParseWithOpts("123-456", &end, false));
    ASSERT_NE(top, nullptr);
    int64_t v = 0;
    ASSERT_TRUE(KXWJsonGetInt64(top.get(), &v));
    EXPECT_EQ(v, 123);
    EXPECT_STREQ(end, "-456");
    EXPECT_EQ(KXWJsonParseWithOpts("[1] x", nullptr, true), nullptr);
    EXPECT_EQ(KXWJsonParse("not json"), nullptr);
    EXPECT_EQ(KXWJsonParse(nullptr), nullptr);

    Tree plain(cJSON_Parse("[1,2]"));
    const char* other = "[1]";
    EXPECT_EQ(KXWJsonAttachNumberTexts(plain.get(), other, other + 3), -1);
    EXPECT_EQ(KXWJsonIntegerText(cJSON_GetArrayItem(plain.get(), 0)), nullptr);
    const char* same = "[1,2]";
    EXPECT_EQ(KXWJsonAttachNumberTexts(plain.get(), same, same + 5), 2);
    EXPECT_STREQ(KXWJsonIntegerText(cJSON_GetArrayItem(plain.get(), 1)), "2");
}

}  // namespace
